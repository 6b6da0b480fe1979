// Derivatives of an oscillation: the van der Pol oscillator solved in
// process, and the derivative of its frequency with respect to the tank
// capacitance against omega0 = 1/sqrt(L C) (d omega / d C = -omega / 2C) and
// against the difference of two more oscillator solves.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../parser/fresh_parse.h"
#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "admin/load_context.h"
#include "analyses/analyses.h"
#include "analyses/dc/dc.h"
#include "analyses/hb/hb.h"
#include "analyses/hb/hb_osc.h"
#include "analyses/hb/hb_sens.h"
#include "hb_sens_variable.h"
#include "devices/devices.h"
#include "utils/dq.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "sym/sym.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
// This is the capacitance that resonates with 1 uH at 1 MHz: 1 / ((2 pi 1e6)^2 * 1e-6) = 25.33e-9
// F. The netlist in start() gives the same value as 25.33...n, and the two must stay equal,
// because the expected slope and the changed capacitances are worked out from this constant.
constexpr double kC = 25.330295910584444e-9;

// The DC solution in the DC entries, nothing at the harmonics.
int dc_guess(void *context)
{
    // The context is the SpectralSystem handed over beside this function in solve(). Unknowns
    // count from 1, in step with gCircuit->Solution; without a DC solution the guess is zero
    // throughout.
    auto *system = static_cast<SpectralSystem *>(context);
    for (int i = 1; i <= system->unknowns; ++i) {
        std::fill(system->solution[(size_t)i], system->solution[(size_t)i] + system->count, SpectralVector{0, 0});
        system->solution[(size_t)i][0].Re = gCircuit->Solution ? gCircuit->Solution[i] : 0.0;
    }
    return 0;
}

int source_level(void *, double value)
{
    // The level goes into the shared load context, so the context argument is not needed and
    // solve() passes null for it.
    load_context()->spectral_source_level = value;
    return 0;
}

struct OscSens : ::testing::Test {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_fresh_parse()); }
    void TearDown() override
    {
        // The oscillator run was set up with a pointer to the system, and the system from the
        // parsed circuit, so they are released in the reverse order of their making.
        osc_clean_up(&osc);
        spectral_release(&system);
        release_parsed_circuit();
        reinit_dc();
        reinit_sdd();
        end_fresh_parse();
    }
    SpectralAnalysis *hb = nullptr;
    OscillatorRun osc;
    SpectralPlan plan;
    SpectralSystem system;
    SpectralContinuation c;
    std::string output;

    void start()
    {
        // For small signals the SDD's -1.1 mS outweighs the 1 mS of r1, so the oscillation grows.
        // With nodes 1 and 2 at the same voltage, the cubic term balances it where 0.75 *
        // 1.3333e-4 * A^2 = 1e-4, that is at A = 1 V, which is also the port's starting V.
        const char *text = "L:l1 1 0 L=1u\nC:c1 1 0 C=25.330295910584444n\nR:r1 1 0 R=1k\nOscPort:o1 1 2 V=1\n"
                           "SDD:d1 2 0 I[1,0]=-1.1e-3*_v1+1.3333333333333333e-4*_v1*_v1*_v1 UseFiniteDiff=yes\n"
                           "HB:hb1 Freq=1e6 Order=5 OscPortName=\"yes\"\n";
        ASSERT_EQ(parse_and_flatten(text, &output, 1, true), 0) << output;
        for (dq_node *n = gCircuit->AnalysisQueue->head; n; n = n->next) {
            auto *analysis = static_cast<Analysis *>(n->item);
            if (analysis->descriptor == &gSpectralDescriptor)
                hb = static_cast<SpectralAnalysis *>(analysis->private_record);
        }
        ASSERT_NE(hb, nullptr);
        // The operating point comes before the guess, as dc_guess() copies the DC solution into
        // the spectral unknowns.
        ASSERT_LT(dcFindOpPoint("hb1", 1, nullptr, 0.0, nullptr), 4);
        ASSERT_EQ(osc_resolve_port(hb, "hb1", &osc), 1);
        plan.name = "hb1";
        plan.max_order = 5;
        // Funds[0].Omega is already in rad/s, so it enters the plan without another factor of 2
        // pi.
        plan.fundamentals = {{hb->Funds[0].Omega, 5, 1.0}};
        ASSERT_EQ(spectral_set_up(plan, &system), 0);
        ASSERT_EQ(osc_set_up(&osc, &plan, &system), 0);
        SpectralPath path;
        // The path points at the circuit's matrix and at the system's update buffer, so both have
        // to be set up before this and must outlive the continuation.
        path.matrix = gCircuit->Matrix;
        path.unknowns = system.unknowns;
        path.count = system.count;
        path.load = spectral_load_circuit;
        path.update = system.update.data();
        path.settings.max_iters = 30;
        // The later difference quotient needs these tight tolerances. The two solves differ by
        // only about 1e-5 of omega, so an error of 1e-10 in omega is about 1e-5 of the slope,
        // below the 1e-4 that the test allows.
        path.settings.reltol = 1e-10;
        path.settings.vabstol = 1e-13;
        path.settings.iabstol = 1e-16;
        continuation_init(c, path, nullptr, nullptr, "", {}, ContinuationLimits{});
        dc_guess(&system);
    }
    double solve()
    {
        FirstPointServices first{dc_guess, &system, source_level, nullptr};
        // EXPECT is used because ASSERT can only return from a void function. The solved frequency
        // is then read from the analysis record, not from the return value.
        EXPECT_EQ(osc_solve_point(&osc, c, first, 0.0), 1);
        return hb->Funds[0].Omega;
    }
};

} // namespace

TEST_F(OscSens, FrequencyDerivativeFollowsTheTank)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const double omega = solve();
    EXPECT_NEAR(omega / kTwoPi, 1e6, 1e-4 * 1e6);
    ceh_id capacitance = id_of_name("c1.C");
    ASSERT_NE(capacitance.kind, CEH_UNKNOWN);
    std::vector<SpectralDerivatives> derivatives;
    // The derivative belongs to the point just solved, so it is taken before the capacitance is
    // changed below.
    ASSERT_EQ(osc_derivatives(&osc, c, {&capacitance}, {1}, &derivatives), 1);
    ASSERT_EQ(derivatives.size(), 1u);
    // The expected size is -6.283e6 / (2 * 25.33e-9), about -1.24e14 rad/s per farad.
    const double slope = derivatives[0].omega;
    // First-order theory: omega = 1/sqrt(L C).
    EXPECT_NEAR(slope, -omega / (2 * kC), 1e-3 * omega / (2 * kC));
    // Two more oscillator solves at C (1 +- d).
    const double d = 1e-5;
    // A step of 1e-5 in C moves omega by half that share, about 31 rad/s each way, so up - down is
    // near -63 rad/s. The larger capacitance gives the lower frequency.
    set_circuit_variable(capacitance, kC * (1 + d));
    const double up = solve();
    set_circuit_variable(capacitance, kC * (1 - d));
    const double down = solve();
    set_circuit_variable(capacitance, kC);
    EXPECT_NEAR(slope, (up - down) / (2 * kC * d), 1e-4 * std::fabs(slope));
    // Every analysis frequency moves with its harmonic number.
    ASSERT_EQ(derivatives[0].frequencies.size(), (size_t)system.count);
    // Entry 0 is DC and must not move at all; entry 5 moves five times as fast as the fundamental.
    for (int k = 0; k < system.count; ++k)
        EXPECT_DOUBLE_EQ(derivatives[0].frequencies[(size_t)k], k * slope);
}
