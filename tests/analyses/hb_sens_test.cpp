// Harmonic-balance derivatives with respect to a resistor: a port drives a
// cubic conductance through the resistor, and the derivative spectra of the
// node between them equal the central difference of two more solves with
// the resistor moved; the normalised sensitivities follow.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../parser/fresh_parse.h"
#include "admin/admin.h"
#include "analyses/analyses.h"
#include "analyses/dc.h"
#include "analyses/hb_sens.h"
#include "hb_sens_variable.h"
#include "analyses/hb_solve.h"
#include "devices/devices.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "sym/sym.h"

namespace {

using Cx = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;

struct HbSens : ::testing::Test {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_fresh_parse()); }
    void TearDown() override
    {
        spectral_release(&system);
        release_parsed_circuit();
        reinit_dc();
        reinit_sdd();
        end_fresh_parse();
    }
    SpectralSystem system;
    SpectralNewtonSettings settings;
    std::string output;

    bool solve()
    {
        SpectralNewtonResult result;
        return spectral_solve(&system, settings, &result) == 0 && result.converged;
    }
    std::vector<Cx> spectrum(int row) const
    {
        std::vector<Cx> values;
        for (int k = 0; k < system.count; ++k)
            values.emplace_back(gCircuit->SolutionSpectrumList[row][k].Re, gCircuit->SolutionSpectrumList[row][k].Im);
        return values;
    }
};

int row_of(const char *node)
{
    for (int k = 1; k <= gCircuit->NumNetlistNodes; ++k)
        if (std::string(ip_number_to_name(k)) == node)
            return k;
    return 0;
}

} // namespace

TEST_F(HbSens, NodeSpectrumDerivativeEqualsTheDifferenceOfTwoSolves)
{
    const char *text = "Port:p1 1 0 Num=1 Z=50 P[1]=0.02\nR:r1 1 2 R=100\n"
                       "SDD:d1 2 0 I[1,0]=1e-3*_v1+4e-3*_v1*_v1*_v1 UseFiniteDiff=yes\nHB:hb1 Freq=1e6 Order=7\n";
    ASSERT_EQ(parse_and_flatten(text, &output, 1, true), 0) << output;
    ASSERT_LT(dcFindOpPoint("hb1", 1, nullptr, 0.0, nullptr), 4);
    SpectralPlan plan;
    plan.name = "hb1";
    plan.max_order = 7;
    plan.fundamentals = {{kTwoPi * 1e6, 7, 1.0}};
    ASSERT_EQ(spectral_set_up(plan, &system), 0);
    settings.reltol = 1e-12;
    settings.vabstol = 1e-15;
    settings.iabstol = 1e-18;
    settings.max_iters = 50;
    ASSERT_TRUE(solve());
    const int node = row_of("2");
    ASSERT_GT(node, 0);
    ceh_id resistance = id_of_name("r1.R");
    ASSERT_NE(resistance.kind, CEH_UNKNOWN);

    SpectralPath path;
    path.matrix = gCircuit->Matrix;
    path.unknowns = system.unknowns;
    path.count = system.count;
    path.load = spectral_load_circuit;
    path.update = system.update.data();
    path.settings = settings;
    std::vector<SpectralDerivatives> derivatives;
    ASSERT_EQ(spDoDerivatives(path, {&resistance}, {node}, &derivatives), 1);
    ASSERT_EQ(derivatives.size(), 1u);
    const std::vector<Cx> solved = spectrum(node);

    // Two more solves at R (1 +- d): their central difference.
    const double r = 100, d = 1e-4;
    set_circuit_variable(resistance, r * (1 + d));
    ASSERT_TRUE(solve());
    std::vector<Cx> up = spectrum(node);
    set_circuit_variable(resistance, r * (1 - d));
    ASSERT_TRUE(solve());
    std::vector<Cx> down = spectrum(node);
    set_circuit_variable(resistance, r);
    double largest = 0;
    for (int k = 0; k < system.count; ++k)
        largest = std::max(largest, std::abs((up[k] - down[k]) / (2 * r * d)));
    ASSERT_GT(largest, 1e-5); // the node moves with the resistor
    for (int k = 0; k < system.count; ++k) {
        Cx difference = (up[k] - down[k]) / (2 * r * d);
        Cx derivative(derivatives[0].rows[0][k].Re, derivatives[0].rows[0][k].Im);
        EXPECT_NEAR(std::abs(derivative - difference), 0.0, 1e-5 * largest) << "harmonic " << k;
    }

    // Sensitivities R X'/X at the odd harmonics (the even ones and DC are
    // zero: the cubic is odd and the drive has no DC).
    ASSERT_TRUE(solve());
    std::vector<SpectralDerivatives> sensitivities = derivatives;
    spConvertDerivativesToSensitivities({&resistance}, {node}, &sensitivities);
    for (int k = 1; k < system.count; k += 2) {
        Cx expected = r * Cx(derivatives[0].rows[0][k].Re, derivatives[0].rows[0][k].Im) / solved[(size_t)k];
        Cx got(sensitivities[0].rows[0][k].Re, sensitivities[0].rows[0][k].Im);
        EXPECT_NEAR(std::abs(got - expected), 0.0, 1e-9 * std::abs(expected)) << "harmonic " << k;
    }
    // The second harmonic is exactly zero: no sensitivity, a warning and the
    // value 1e300 instead.
    EXPECT_EQ(solved[2], Cx(0.0, 0.0));
    EXPECT_EQ(sensitivities[0].rows[0][2].Re, 1e300);
    EXPECT_EQ(sensitivities[0].rows[0][2].Im, 1e300);
    EXPECT_EQ(GetHarmonicString(2, 1), "[2]");
}
