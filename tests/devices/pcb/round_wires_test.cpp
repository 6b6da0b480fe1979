// The flat cable's strips and stack: a wire of 1 mm at 0.5 mm from the
// next is a strip of pi/4 mm at the same centre distance (1.5 mm); the
// signal layer's thickness is its first wire's strip width; the heights
// split the stack around the wire region; the substrate itself is left as
// it was; too few layers and a wire off the stack are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "devices/pcb/round_wires.h"
#include "utils/utils.h"

namespace {

distributed::SubstrateData cable(int layers)
{
    distributed::SubstrateData s;
    s.name = "flat";
    s.kind = distributed::kSubMultilayer;
    s.layer_count = layers;
    s.layer_types.assign(static_cast<size_t>(layers), 1);
    if (layers >= 3)
        s.layer_types[2] = 2;
    for (auto &table : s.layers)
        table.assign(static_cast<size_t>(layers), 0.0);
    s.layers[distributed::kH].assign(static_cast<size_t>(layers), 0.1e-3);
    if (layers >= 2) {
        s.layers[distributed::kH][0] = 3e-3; // the stack
        s.layers[distributed::kH][1] = 1.5e-3; // the wire region
    }
    s.layers[distributed::kT].assign(static_cast<size_t>(layers), 35e-6);
    return s;
}

TEST(RoundWires, StripsOfEqualAreaOnTheDerivedStack)
{
    const distributed::SubstrateData s = cable(4);
    const double d[] = {1e-3, 0.8e-3, 1e-3}, gap[] = {0.5e-3, 0.2e-3, 0}, lay[] = {3.7, 3, 3};
    pcb::RoundWireSection section;
    ASSERT_TRUE(pcb::round_wire_section("C1", s, 3, d, gap, lay, &section));
    const double pi4 = std::atan(1.0);
    EXPECT_NEAR(section.width[0], 0.785398e-3, 1e-9);
    EXPECT_NEAR(section.spacing[0], 0.714602e-3, 1e-9);
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(section.width[i], pi4 * d[i]);
        // The centre distance to the next wire is kept.
        EXPECT_NEAR(section.spacing[i] + section.width[i], gap[i] + d[i], 1e-15);
        EXPECT_EQ(section.layer[i], 3);
    }
    const double T3 = pi4 * 1e-3;
    ASSERT_EQ(section.T.size(), 4u);
    EXPECT_EQ(section.T[0], 0.0);
    EXPECT_DOUBLE_EQ(section.T[2], T3);
    EXPECT_DOUBLE_EQ(section.H[0], 0.75e-3);
    EXPECT_DOUBLE_EQ(section.H[1], (1.5e-3 + T3) / 2);
    EXPECT_DOUBLE_EQ(section.H[2], (1.5e-3 - T3) / 2);
    EXPECT_DOUBLE_EQ(section.H[3], 0.75e-3);
    // The substrate's own tables are unchanged.
    EXPECT_EQ(s.layers[distributed::kH][0], 3e-3);
    EXPECT_EQ(s.layers[distributed::kT][2], 35e-6);
}

TEST(RoundWires, TooFewLayersOrAWireOffTheStackAreRefused)
{
    const double d[] = {1e-3}, gap[] = {0}, off[] = {5}, none[] = {0.5};
    pcb::RoundWireSection section;
    gError = 0;
    EXPECT_FALSE(pcb::round_wire_section("C2", cable(3), 1, d, gap, d, &section));
    EXPECT_FALSE(pcb::round_wire_section("C3", cable(4), 1, d, gap, off, &section));
    EXPECT_FALSE(pcb::round_wire_section("C4", cable(4), 1, d, gap, none, &section));
    EXPECT_GE(gError, 4);
    gError = 0;
}

// One lossless wire of 1 mm in a uniform Er = 3 insulation between the
// cable's planes: a TEM line, so whatever the strip's impedance, its
// electrical length is 2 pi f sqrt(Er) len / c (the solver's c = 3e8),
// read from the chain matrix of the wire ends' S (A = cos theta); C/C0 =
// Er (both to the solver's discretisation, 1e-4 here); a second frequency and a second cable on the same substrate do not
// solve again, a changed insulation does.
TEST(RoundWires, AWireInUniformInsulationIsItsTemLine)
{
    distributed::SubstrateData s = cable(4);
    s.layers[distributed::kEr].assign(4, 3.0);
    s.layers[distributed::kMur].assign(4, 1.0);
    s.layers[distributed::kCond].assign(4, 1e21);
    s.layers[distributed::kTanD].assign(4, 0.0);
    const double d[] = {1e-3}, gap[] = {0}, lay[] = {3}, length = 0.1;
    pcb::PcbLinesBlock block, other;
    std::vector<xsec::Cvalue> S;
    const long before = xsec::field_solution_count();
    for (double f : {0.2e9, 0.7e9}) {
        ASSERT_EQ(pcb::RoundWires("W1", 2 * M_PI * f, s, 1, d, gap, lay, length, &block, &S), 0);
        ASSERT_EQ(S.size(), 6u);
        const xsec::Cvalue A = ((1.0 + S[0]) * (1.0 - S[3]) + S[1] * S[2]) / (2.0 * S[2]);
        const double theta = 2 * M_PI * f * std::sqrt(3.0) * length / 3e8;
        EXPECT_NEAR(A.real(), std::cos(theta), 1e-4) << f;
        EXPECT_NEAR(A.imag(), 0.0, 1e-6) << f;
        EXPECT_NEAR(std::norm(S[0]) + std::norm(S[2]), 1.0, 1e-6) << f;
        EXPECT_EQ(S[4], xsec::Cvalue(50.0, 0.0));
    }
    EXPECT_NEAR(block.lines.C[0] / block.lines.C0[0], 3.0, 3e-4);
    const long solved = xsec::field_solution_count();
    EXPECT_GT(solved, before);
    // A second cable of its own block gives the same wire, the substrate's
    // tables as they were.
    std::vector<xsec::Cvalue> S2;
    ASSERT_EQ(pcb::RoundWires("W2", 2 * M_PI * 0.7e9, s, 1, d, gap, lay, length, &other, &S2), 0);
    for (size_t k = 0; k < S.size(); ++k)
        EXPECT_EQ(S2[k], S[k]) << k;
    EXPECT_EQ(s.layers[distributed::kH][0], 3e-3);
    EXPECT_EQ(s.layers[distributed::kT][2], 35e-6);
    const long twice = xsec::field_solution_count();
    s.layers[distributed::kEr].assign(4, 4.0);
    ASSERT_EQ(pcb::RoundWires("W1", 1e9, s, 1, d, gap, lay, length, &block, &S), 0);
    EXPECT_GT(xsec::field_solution_count(), twice);
    EXPECT_NEAR(block.lines.C[0] / block.lines.C0[0], 4.0, 4e-4);
}

} // namespace
