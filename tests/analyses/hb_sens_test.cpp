// Harmonic-balance derivatives with respect to resistors: a port drives a
// cubic conductance through a series resistor, beside a shunt one, and the
// derivative spectra of both nodes equal the central difference of two more
// solves with each resistor moved; the normalised sensitivities follow.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../parser/fresh_parse.h"
#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "analyses/dc/dc.h"
#include "analyses/hb/hb_sens.h"
#include "hb_sens_variable.h"
#include "analyses/hb/hb_solve.h"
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
    const char *text = "Port:p1 1 0 Num=1 Z=50 P[1]=0.02\nR:r1 1 2 R=100\nR:r2 2 0 R=400\n"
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
    const int node = row_of("2"), input = row_of("1");
    ASSERT_GT(node, 0);
    ASSERT_GT(input, 0);
    ceh_id resistance = id_of_name("r1.R"), shunt = id_of_name("r2.R");
    ASSERT_NE(resistance.kind, CEH_UNKNOWN);
    ASSERT_NE(shunt.kind, CEH_UNKNOWN);

    SpectralPath path;
    path.matrix = gCircuit->Matrix;
    path.unknowns = system.unknowns;
    path.count = system.count;
    path.load = spectral_load_circuit;
    path.update = system.update.data();
    path.settings = settings;
    // Two variables and two nodes: four derivative spectra, each variable's
    // from its own change of the residual.
    std::vector<SpectralDerivatives> derivatives;
    ASSERT_EQ(spDoDerivatives(path, {&resistance, &shunt}, {node, input}, &derivatives), 1);
    ASSERT_EQ(derivatives.size(), 2u);
    const std::vector<Cx> solved = spectrum(node), solved_input = spectrum(input);

    // For each: two more solves at R (1 +- d), their central difference.
    const ceh_id *variables[] = {&resistance, &shunt};
    const double values[] = {100, 400}, d = 1e-4;
    for (int v = 0; v < 2; ++v) {
        const double r = values[v];
        set_circuit_variable(*variables[v], r * (1 + d));
        ASSERT_TRUE(solve());
        std::vector<Cx> up[] = {spectrum(node), spectrum(input)};
        set_circuit_variable(*variables[v], r * (1 - d));
        ASSERT_TRUE(solve());
        std::vector<Cx> down[] = {spectrum(node), spectrum(input)};
        set_circuit_variable(*variables[v], r);
        ASSERT_EQ(derivatives[(size_t)v].rows.size(), 2u);
        for (int row = 0; row < 2; ++row) {
            double largest = 0;
            for (int k = 0; k < system.count; ++k)
                largest = std::max(largest, std::abs((up[row][k] - down[row][k]) / (2 * r * d)));
            ASSERT_GT(largest, 1e-6) << v << " " << row; // the node moves with the resistor
            for (int k = 0; k < system.count; ++k) {
                Cx difference = (up[row][k] - down[row][k]) / (2 * r * d);
                const SpectralVector &value = derivatives[(size_t)v].rows[(size_t)row][k];
                EXPECT_NEAR(std::abs(Cx(value.Re, value.Im) - difference), 0.0, 1e-5 * largest)
                    << "variable " << v << " row " << row << " harmonic " << k;
            }
        }
    }

    // Sensitivities R X'/X at the odd harmonics (the even ones and DC are
    // zero: the cubic is odd and the drive has no DC).
    ASSERT_TRUE(solve());
    std::vector<SpectralDerivatives> sensitivities = derivatives;
    spConvertDerivativesToSensitivities({&resistance, &shunt}, {node, input}, &sensitivities);
    for (int k = 1; k < system.count; k += 2) {
        Cx expected = 100.0 * Cx(derivatives[0].rows[0][k].Re, derivatives[0].rows[0][k].Im) / solved[(size_t)k];
        Cx got(sensitivities[0].rows[0][k].Re, sensitivities[0].rows[0][k].Im);
        EXPECT_NEAR(std::abs(got - expected), 0.0, 1e-9 * std::abs(expected)) << "harmonic " << k;
        // The shunt's sensitivity of the input node, from its own derivative.
        expected = 400.0 * Cx(derivatives[1].rows[1][k].Re, derivatives[1].rows[1][k].Im) / solved_input[(size_t)k];
        got = Cx(sensitivities[1].rows[1][k].Re, sensitivities[1].rows[1][k].Im);
        EXPECT_NEAR(std::abs(got - expected), 0.0, 1e-9 * std::abs(expected)) << "harmonic " << k;
    }
    // The second harmonic is exactly zero: no sensitivity, a warning and the
    // value 1e300 instead.
    EXPECT_EQ(solved[2], Cx(0.0, 0.0));
    EXPECT_EQ(sensitivities[0].rows[0][2].Re, 1e300);
    EXPECT_EQ(sensitivities[0].rows[0][2].Im, 1e300);
    EXPECT_EQ(GetHarmonicString(2, 1), "[2]");

    // The same through a hand-built request: derivatives of nodes 2 and 1
    // with respect to both resistors (slot 5, variable by variable, node by
    // node), the sensitivity of node 2 to r1 (slot 11), no frequencies
    // without an oscillator.
    ceh_id nodes[2] = {};
    nodes[0].kind = nodes[1].kind = CEH_NODE;
    nodes[0].number = node;
    nodes[1].number = input;
    ceh_id *derivativeVariables[] = {&resistance, &shunt}, *sensitivityVariables[] = {&resistance};
    ceh_sensitivity_descriptor request{};
    request.lists[1] = {2, derivativeVariables};
    request.lists[0] = {1, sensitivityVariables};
    request.solution.slots[5] = {2, nodes};
    request.solution.slots[11] = {1, nodes};
    EXPECT_TRUE(spSensitivityAnalysisIsRequired(&request));
    SpectralSensitivityResults results;
    ASSERT_EQ(DoSpectralSensitivity(path, &request, &results), 1);
    EXPECT_EQ(results.counts[5], 4);
    EXPECT_EQ(results.counts[11], 1);
    EXPECT_EQ(results.counts[6] + results.counts[10] + results.counts[12] + results.counts[16], 0);
    ASSERT_EQ(results.spectra[5].size(), 4u);
    ASSERT_EQ(results.spectra[11].size(), 1u);
    for (int v = 0; v < 2; ++v)
        for (int o = 0; o < 2; ++o)
            for (int k = 0; k < system.count; ++k) {
                const SpectralVector &got = results.spectra[5][(size_t)(2 * v + o)][(size_t)k];
                const SpectralVector &want = derivatives[(size_t)v].rows[(size_t)o][(size_t)k];
                EXPECT_NEAR(std::abs(Cx(got.Re - want.Re, got.Im - want.Im)), 0.0, 1e-6 * (1e-12 + std::abs(Cx(want.Re, want.Im))))
                    << v << " " << o << " " << k;
            }
    for (int k = 1; k < system.count; k += 2) {
        const SpectralVector &got = results.spectra[11][0][(size_t)k];
        Cx want(sensitivities[0].rows[0][k].Re, sensitivities[0].rows[0][k].Im);
        EXPECT_NEAR(std::abs(Cx(got.Re, got.Im) - want), 0.0, 1e-6 * std::abs(want)) << k;
    }
    ceh_sensitivity_descriptor empty{};
    EXPECT_FALSE(spSensitivityAnalysisIsRequired(&empty));
}
