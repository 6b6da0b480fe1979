// The divergence test of the harmonic-balance Newton and the grace count an
// envelope step gives it. A one-node "circuit" (a unit conductance to ground)
// whose residual follows a script whatever the solution is shows at which
// load the solve is ended: without grace at the third load whose residual
// exceeds 1.6 times the best of the second load on, with the envelope's
// grace of 4 one load later, and never without the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "analyses/hb/envelope_stepping.h"
#include "analyses/hb/spectral_newton.h"
#include "sparse/block_loads.h"
#include "hb_solve_fixture.h"

namespace {

struct Scripted {
    ElementTemplate conductance;
    std::vector<double> residuals; // per load; the last repeats
    int loads = 0;
    static int Load(void *context, int load_matrix)
    {
        auto *p = static_cast<Scripted *>(context);
        if (load_matrix)
            spbLoadRealQuartet(1.0, &p->conductance);
        const size_t at = std::min((size_t)p->loads, p->residuals.size() - 1);
        gCircuit->RHS_SpectrumList[1][0].Re = p->residuals[at];
        ++p->loads;
        return 0;
    }
};

TEST_F(SpectralSolve, DivergenceTestEndsARisingResidualAfterTheGraceCount)
{
    const int n = 4;
    ASSERT_NO_FATAL_FAILURE(Start(n, 8, 1));
    ASSERT_NO_FATAL_FAILURE(Pool(1));
    Scripted circuit;
    spGetAdmittance(matrix, 1, 0, &circuit.conductance);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);

    const std::vector<double> rising = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048};
    // Rises once by 2 (past 1.6 of the best) and falls back below it.
    const std::vector<double> bump = {1, 2, 4, 3, 2.5, 2.5};
    struct Case {
        const char *name;
        const std::vector<double> *residuals;
        int grace;
        bool diverged;
        int loads; // at the end of the solve
    };
    const Case cases[] = {
        {"no divergence test: MaxIters factorisations and the last residual", &rising, -1, false, 11},
        {"no grace: the third load", &rising, 0, true, 3},
        {"the envelope's grace: the fourth load", &rising, kEnvelopeNewtonGrace, true, 4},
        {"a rise within the grace is tolerated", &bump, kEnvelopeNewtonGrace, false, 11},
        {"the same rise without grace diverges", &bump, 0, true, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        circuit.residuals = *c.residuals;
        circuit.loads = 0;
        SpectralNewtonSettings settings;
        settings.max_iters = 10;
        settings.grace = c.grace;
        SpectralNewtonResult result;
        ASSERT_EQ(spectral_newton(matrix, 1, n, Scripted::Load, &circuit, update.data(), settings, &result), 0);
        EXPECT_FALSE(result.converged);
        EXPECT_EQ(result.diverged, c.diverged);
        EXPECT_EQ(circuit.loads, c.loads);
        EXPECT_EQ(result.residual, (*c.residuals)[(size_t)std::min(c.loads, (int)c.residuals->size()) - 1]);
    }
    // Outside an envelope walk there is no grace and no divergence test.
    EXPECT_EQ(envelope_newton_grace(), -1);
}

} // namespace
