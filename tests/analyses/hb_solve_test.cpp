// The harmonic-balance solve on circuits built through the kinds: linear
// networks under a DC value and a cosine match their phasors at every
// harmonic; a kind the solve has no model for is refused, never solved,
// and a tone at no analysis frequency is turned off with a warning.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "analyses/hb/hb_solve.h"
#include "hb_plan.h"
#include "../devices/device_fixture.h"
#include "devices/network/netdevices.h"


namespace {

// The frequency set is the solve's own: the fixture's fixed frequency goes.
struct Solved {
    DeviceCircuit &c;
    SpectralSystem system;
    explicit Solved(DeviceCircuit &circuit) : c(circuit)
    {
        c.data().OmegaList = c.data().OmegaListInUse = nullptr;
        c.data().MaxSpectralSize = 64; // the circuit's default
    }
    ~Solved() { spectral_release(&system); }
    std::complex<double> at(int row, int k) const
    {
        return {system.solution[(size_t)row][k].Re, system.solution[(size_t)row][k].Im};
    }
};

// V1 = 0.5 V + 1 V cos(w t) at node 1; R1 1 k from 1 to 2 and C1 1 uF to
// ground (w R C = 2); L1 0.5 H from 1 to 3 and R2 1 k to ground (w L = R2).
TEST(SpectralSolveOfKinds, RcLowPassAndRlBranchMatchTheirPhasors)
{
    const double w = 2000.0;
    DeviceCircuit c(3);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 0.5), real(5, "V", 1.0, {1})});
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 1e3)});
    c.add(&gCapacitorDescriptor, "C1", {2, 0}, {real(1, "C", 1e-6)});
    c.add(&gInductorDescriptor, "L1", {1, 3}, {real(1, "L", 0.5)});
    c.add(&gResistorDescriptor, "R2", {3, 0}, {real(1, "R", 1e3)});
    c.set_up();
    Solved s(c);
    SpectralPlan hb = one_tone(w, 3);
    ASSERT_EQ(spectral_refuse_unsupported(), 0);
    ASSERT_EQ(spectral_set_up(hb, &s.system), 0);
    ASSERT_EQ(s.system.count, 4);
    SpectralNewtonResult result;
    ASSERT_EQ(spectral_solve(&s.system, SpectralNewtonSettings{}, &result), 0);
    EXPECT_TRUE(result.converged);

    // Two-sided spectra: the cosine of amplitude 1 is 0.5 at harmonic 1.
    EXPECT_NEAR(s.at(1, 0).real(), 0.5, 1e-12);
    EXPECT_NEAR(s.at(2, 0).real(), 0.5, 1e-12); // C open at DC
    EXPECT_NEAR(s.at(3, 0).real(), 0.5, 1e-12); // L short at DC
    std::complex<double> v2 = 0.5 / std::complex<double>(1.0, 2.0);
    std::complex<double> v3 = 0.5 / std::complex<double>(1.0, 1.0);
    EXPECT_NEAR(std::abs(s.at(1, 1) - 0.5), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(s.at(2, 1) - v2), 0.0, 1e-12); // 0.1 - 0.2 j
    EXPECT_NEAR(std::abs(s.at(3, 1) - v3), 0.0, 1e-12); // 0.25 - 0.25 j
    EXPECT_NEAR(std::abs(s.at(2, 1)), 0.5 / std::sqrt(5.0), 1e-12);
    for (int k = 2; k < 4; ++k)
        for (int row = 1; row <= 3; ++row)
            EXPECT_NEAR(std::abs(s.at(row, k)), 0.0, 1e-12) << row << " " << k;
}

// A current source of 1 mA DC and 2 mA cos(w t) into node 1 through R1 1 k
// and C1 1 uF in parallel: V = I / (1/R + j w C) with w R C = 1.
TEST(SpectralSolveOfKinds, CurrentSourceIntoParallelRc)
{
    DeviceCircuit c(1);
    c.add(&gCurrentSourceDescriptor, "I1", {0, 1}, {real(1, "Idc", 1e-3), real(5, "I", 2e-3, {1})});
    c.add(&gResistorDescriptor, "R1", {1, 0}, {real(1, "R", 1e3)});
    c.add(&gCapacitorDescriptor, "C1", {1, 0}, {real(1, "C", 1e-6)});
    c.set_up();
    Solved s(c);
    SpectralPlan hb = one_tone(1000.0, 2);
    ASSERT_EQ(spectral_set_up(hb, &s.system), 0);
    SpectralNewtonResult result;
    ASSERT_EQ(spectral_solve(&s.system, SpectralNewtonSettings{}, &result), 0);
    EXPECT_TRUE(result.converged);
    EXPECT_NEAR(s.at(1, 0).real(), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(s.at(1, 1) - 1.0 / std::complex<double>(1.0, 1.0)), 0.0, 1e-12);
}

// A floating source stacks on a grounded one: V2 = 1 V DC at node 2 and
// V1 = 1 V cos(w t) from node 1 to node 2, loaded by 1 k from node 1; the
// stacked sources carry the load current 1 mA DC and 1 mA cos(w t).
TEST(SpectralSolveOfKinds, FloatingSourceAddsToTheNodeBelowIt)
{
    DeviceCircuit c(2);
    c.add(&gVoltageSourceDescriptor, "V2", {2, 0}, {real(1, "Vdc", 1.0)});
    c.add(&gVoltageSourceDescriptor, "V1", {1, 2}, {real(5, "V", 1.0, {1})});
    c.add(&gResistorDescriptor, "R1", {1, 0}, {real(1, "R", 1e3)});
    c.set_up();
    Solved s(c);
    SpectralPlan hb = one_tone(1000.0, 2);
    ASSERT_EQ(spectral_set_up(hb, &s.system), 0);
    SpectralNewtonResult result;
    ASSERT_EQ(spectral_solve(&s.system, SpectralNewtonSettings{}, &result), 0);
    EXPECT_TRUE(result.converged);
    EXPECT_NEAR(std::abs(s.at(1, 0) - 1.0), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(s.at(1, 1) - 0.5), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(s.at(2, 0) - 1.0), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(s.at(2, 1)), 0.0, 1e-12);
    // Both branch rows carry the load current, -1 mA DC and -0.5 mA two-sided,
    // leaving each source's positive node.
    for (int row = 3; row <= 4; ++row) {
        EXPECT_NEAR(std::abs(s.at(row, 0) + 1e-3), 0.0, 1e-15) << row;
        EXPECT_NEAR(std::abs(s.at(row, 1) + 0.5e-3), 0.0, 1e-15) << row;
    }
}

// A resistance below MinNodalR is solved through its branch row: 1 mohm in
// series with 1 k divides the cosine by 1 + 1e-6.
TEST(SpectralSolveOfKinds, BranchFormResistorDivides)
{
    DeviceCircuit c(2);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(5, "V", 1.0, {1})});
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 1e-3)});
    c.add(&gResistorDescriptor, "R2", {2, 0}, {real(1, "R", 1e3)});
    c.set_up();
    Solved s(c);
    SpectralPlan hb = one_tone(1000.0, 2);
    ASSERT_EQ(spectral_set_up(hb, &s.system), 0);
    ASSERT_EQ(s.system.unknowns, 4); // two nodes and two branch rows
    SpectralNewtonResult result;
    ASSERT_EQ(spectral_solve(&s.system, SpectralNewtonSettings{}, &result), 0);
    EXPECT_TRUE(result.converged);
    EXPECT_NEAR(s.at(2, 1).real(), 0.5 / (1.0 + 1e-6), 1e-14);
    EXPECT_NEAR(s.at(2, 1).imag(), 0.0, 1e-14);
}

TEST(SpectralSolveOfKinds, WhatTheSolveCannotRepresentIsRefused)
{
    // A kind without a harmonic-balance load is named: every built-in kind
    // with a small-signal stamp has one now, so the test-only kind of
    // tests/devices/recipe_kind_test.cpp shows it.
    {
        // A tone above the analysis's highest harmonic is turned off with a
        // warning naming the source; the rest of the source still drives.
        DeviceCircuit c(1);
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 2.0), real(5, "V", 1.0, {5})});
        c.add(&gResistorDescriptor, "R1", {1, 0}, {real(1, "R", 1e3)});
        c.set_up();
        Solved s(c);
        SpectralPlan hb = one_tone(1000.0, 3);
        ASSERT_EQ(spectral_set_up(hb, &s.system), 0);
        SpectralNewtonResult result;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(spectral_solve(&s.system, SpectralNewtonSettings{}, &result), 0);
        std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("source `V1' has a tone at no frequency of the analysis"), std::string::npos) << said;
        EXPECT_TRUE(result.converged);
        EXPECT_NEAR(s.at(1, 0).real(), 2.0, 1e-12);
        for (int k = 1; k < s.system.count; ++k)
            EXPECT_NEAR(std::abs(s.at(1, k)), 0.0, 1e-15) << k;
    }
}

} // namespace
