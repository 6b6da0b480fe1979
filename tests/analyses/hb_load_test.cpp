// The harmonic-balance load cycle with nonlinear kinds: waveforms from the
// node spectra, junctions evaluated sample by sample, their current and
// charge spectra and conversion matrices, and the residual and update tests.
// Expected values come from closed forms: modified Bessel functions for an
// exponential under a cosine, a pointwise-solved resistive waveform and its
// discrete Fourier series, and the small-signal admittance at the bias.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "analyses/hb/hb_load.h"
#include "analyses/hb/hb_solve.h"
#include "hb_plan.h"
#include "../diode_waveform.h"
#include "../devices/device_fixture.h"
#include "devices/junction/junction.h"
#include "devices/network/netdevices.h"
#include "fourier/fourier.h"

namespace {

using cplx = std::complex<double>;
constexpr double kPi = 3.141592653589793;
constexpr double kBoltzmann = 1.380658e-23, kCharge = 1.60217733e-19;

// A solve of the fixture's circuit over the plan's own frequency set.
struct Solve {
    DeviceCircuit &c;
    SpectralSystem system;
    SpectralNewtonResult result;
    explicit Solve(DeviceCircuit &circuit) : c(circuit)
    {
        c.data().OmegaList = c.data().OmegaListInUse = nullptr;
        c.data().MaxSpectralSize = 256;
        c.data().V_RelTol = c.data().I_RelTol = 1e-9;
    }
    ~Solve() { spectral_release(&system); }
    bool run(const SpectralPlan &plan, int max_iters = 50)
    {
        if (spectral_set_up(plan, &system) != 0)
            return false;
        SpectralNewtonSettings settings;
        settings.max_iters = max_iters;
        settings.reltol = 1e-9;
        settings.vabstol = 1e-12;
        settings.iabstol = 1e-18;
        return spectral_solve(&system, settings, &result) == 0 && result.converged;
    }
    cplx at(int row, int k) const
    {
        return {system.solution[(size_t)row][k].Re, system.solution[(size_t)row][k].Im};
    }
};

// 1 mA from ground into node 1, 1 kOhm from node 1 to ground.
void one_milliamp_into_1k(DeviceCircuit &c)
{
    c.add(&gResistorDescriptor, "R1", {1, 0}, {real(1, "R", 1e3)});
    c.add(&gCurrentSourceDescriptor, "I1", {0, 1}, {real(1, "Idc", 1e-3)});
    c.set_up();
}

double thermal_voltage() { return kBoltzmann * 298.15 / kCharge; }

// The node spectra become time samples: DC alone gives a constant, the
// two-sided 0.5 at the fundamental a cosine of amplitude 1, and the forward
// transform gives the spectrum back.
TEST(SpectralLoadCycle, SpectraBecomeSamplesAndBack)
{
    DeviceCircuit c(1);
    c.add(&gResistorDescriptor, "R1", {1, 0}, {real(1, "R", 1e3)});
    c.set_up();
    Solve s(c);
    ASSERT_EQ(spectral_set_up(one_tone(1000.0, 3), &s.system), 0);
    int size = c.data().NumTimePoints;
    ASSERT_GE(size, 8);
    std::vector<double> spectrum(2 * (size_t)s.system.count, 0.0), samples((size_t)size + 2);
    spectrum[0] = 1.5;
    spectrum[2] = 0.5;  // harmonic 1, real
    spectrum[5] = -0.25; // harmonic 2, imaginary: 0.5 sin(2 theta)
    TransformToTime(spectrum.data(), samples.data());
    for (int n = 0; n < size; ++n) {
        double theta = 2.0 * kPi * n / size;
        EXPECT_NEAR(samples[(size_t)n], 1.5 + std::cos(theta) + 0.5 * std::sin(2.0 * theta), 1e-14) << n;
    }
    TransformToFreq(samples.data());
    for (int k = 0; k < s.system.count; ++k) {
        EXPECT_NEAR(samples[2 * (size_t)k], spectrum[2 * (size_t)k], 1e-15) << k;
        EXPECT_NEAR(samples[2 * (size_t)k + 1], spectrum[2 * (size_t)k + 1], 1e-15) << k;
    }
}

// A diode straight across V0 + V1 cos(wt): i(t) = Is (e^(v/Vt) - 1) + 1e-12 v
// (the minimum conductance of a junction without recombination). With
// e^(x cos) = I_0(x) + 2 sum I_k(x) cos(k theta), the two-sided current
// harmonics are Is e^(V0/Vt) I_k(V1/Vt), less Is at DC, plus the shunt's
// share. The source's branch carries minus the diode current.
TEST(SpectralLoadCycle, DiodeUnderDcAndCosineGivesBesselHarmonics)
{
    const double V0 = 0.5, V1 = 0.05, Is = 1e-14;
    DeviceCircuit c(1);
    ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm", {});
    c.add(&gDiodeDescriptor, "D1", {1, 0}, {}, model);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", V0), real(5, "V", V1, {1})});
    c.set_up();
    Solve s(c);
    ASSERT_TRUE(s.run(one_tone(2e6 * kPi, 15))) << s.result.iterations;
    const double Vt = thermal_voltage(), x = V1 / Vt, scale = Is * std::exp(V0 / Vt);
    const int branch = 2;
    for (int k = 0; k < s.system.count; ++k) {
        double expected = scale * std::cyl_bessel_i((double)k, x);
        if (k == 0)
            expected += -Is + 1e-12 * V0;
        if (k == 1)
            expected += 1e-12 * V1 / 2.0;
        EXPECT_NEAR(std::abs(s.at(branch, k) + expected), 0.0, 1e-9 * scale) << "harmonic " << k;
    }
    EXPECT_NEAR(s.at(1, 1).real(), V1 / 2.0, 1e-15);
}

// The same diode behind R: at every instant v solves v + R Is (e^(v/Vt) - 1)
// + R 1e-12 v = Vs(t) (no charge, so the waveform is pointwise).
TEST(SpectralLoadCycle, DiodeBehindResistorMatchesPointwiseWaveform)
{
    const double V0 = 0.6, V1 = 0.3, R = 1e3, Is = 1e-14;
    DeviceCircuit c(2);
    ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm", {});
    c.add(&gDiodeDescriptor, "D1", {2, 0}, {}, model);
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", R)});
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", V0), real(5, "V", V1, {1})});
    c.set_up();
    Solve s(c);
    ASSERT_TRUE(s.run(one_tone(2e6 * kPi, 31), 100)) << s.result.iterations;

    const auto expected = diode_behind_resistor_harmonics(V0, V1, R, Is, thermal_voltage(), 8);
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(std::abs(s.at(2, k) - expected[(size_t)k]), 0.0, 1e-7) << "harmonic " << k;
}

// A junction with depletion and transit-time charge at a tiny tone: the
// fundamental is the AC response at the bias, V2 = V1 / (1 + R (gd + j w Cd)),
// with the bias solved from V0 = Vd + R Id and gd, Cd from the junction
// equations. The same with the spectral mode off, where the junction is
// linear at its DC bias by design.
TEST(SpectralLoadCycle, TinyToneOnChargedDiodeEqualsSmallSignal)
{
    const double V0 = 1.0, V1 = 1e-6, R = 1e3, Is = 1e-14, Cjo = 2e-12, Vj = 0.8, Tt = 1e-9;
    const double w = 2e6 * kPi;
    for (int mode : {1, 0}) {
        DeviceCircuit c(2);
        ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm",
                                       {real(1005, "Cjo", Cjo), real(1006, "Vj", Vj), real(1004, "Tt", Tt),
                                        real(1012, "Fc", 0.9)});
        c.add(&gDiodeDescriptor, "D1", {2, 0}, {integer(6, "Mode", mode)}, model);
        c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", R)});
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", V0), real(5, "V", V1, {1})});
        c.set_up();
        Solve s(c);
        ASSERT_TRUE(s.run(one_tone(w, 7), 100)) << mode;

        const double Vt = thermal_voltage();
        double d = 0.5;
        for (int it = 0; it < 100; ++it) {
            double e = Is * std::exp(d / Vt);
            d -= (d + R * (e - Is + 1e-12 * d) - V0) / (1.0 + R * (e / Vt + 1e-12));
        }
        const double e = Is * std::exp(d / Vt), gd = e / Vt + 1e-12;
        const double cd = Tt * e / Vt + Cjo / std::sqrt(1.0 - d / Vj); // d below Fc Vj
        const cplx expected = (V1 / 2.0) / (1.0 + R * cplx(gd, w * cd));
        EXPECT_NEAR(s.at(2, 0).real(), d, 1e-9) << mode;
        EXPECT_NEAR(std::abs(s.at(2, 1) - expected), 0.0, 1e-6 * std::abs(expected)) << mode;
    }
}

// Two tones on the diode across its source, v = V0 + V1 cos(w1 t) + V2 cos(w2 t),
// on the box map (no packing): i = Is e^(V0/Vt) e^(x1 cos) e^(x2 cos), so the
// two-sided product at m1 w1 + m2 w2 is Is e^(V0/Vt) I_m1(x1) I_m2(x2) for
// every sign of m1 and m2 (the 1 pS shunt adds to the tones themselves).
TEST(SpectralLoadCycle, TwoTonesOnADiodeGiveProductsOfBesselFunctions)
{
    const double V0 = 0.5, V1 = 0.02, V2 = 0.01, Is = 1e-14, w1 = 2e6 * kPi, w2 = 2.2e6 * kPi;
    DeviceCircuit c(1);
    ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm", {});
    c.add(&gDiodeDescriptor, "D1", {1, 0}, {}, model);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0},
          {real(1, "Vdc", V0), real(5, "V", V1, {1, 0}), real(5, "V", V2, {0, 1})});
    c.set_up();
    Solve s(c);
    SpectralPlan plan;
    plan.name = "HB2";
    plan.max_order = 8;
    plan.pack_fft = 0;
    plan.fundamentals = {{w1, 6, 1.0}, {w2, 6, 1.0}};
    ASSERT_TRUE(s.run(plan)) << s.result.iterations;
    const double Vt = thermal_voltage(), scale = Is * std::exp(V0 / Vt);
    struct Product {
        int m1, m2;
    } products[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {1, -1}, {2, 0}, {2, -1}, {2, 1}, {1, -2}, {3, 0}, {2, -2}};
    for (const Product &p : products) {
        double omega = std::fabs(p.m1 * w1 + p.m2 * w2);
        int k = FindIndexClosestToFreq(omega);
        ASSERT_GE(k, 0) << p.m1 << "," << p.m2;
        ASSERT_NEAR(std::fabs(c.data().OmegaList[k]), omega, 1e-6 * omega + 1.0);
        double expected = scale * std::cyl_bessel_i(std::abs(p.m1), V1 / Vt) * std::cyl_bessel_i(std::abs(p.m2), V2 / Vt);
        if (k == 0)
            expected += -Is + 1e-12 * V0;
        if (p.m1 + p.m2 == 1 && p.m1 * p.m2 == 0)
            expected += 1e-12 * (p.m1 ? V1 : V2) / 2.0;
        EXPECT_NEAR(std::abs(s.at(2, k)), expected, 1e-8 * scale) << p.m1 << "," << p.m2;
    }
}

// Newton solves each step in place in the residual spectra: the pool gives
// no third set of spectra (the update table stays empty), also where the
// voltage source's branch puts rows and columns in different orders, and the
// steps still reach the divider's closed form. V0 + V1 cos(wt) through 1 kOhm
// into 3 kOhm: node 2 holds 3/4 of the source (V1/2 two-sided at the
// fundamental), and the branch carries minus V/4 kOhm.
TEST(SpectralLoadCycle, NewtonStepsAreSolvedInTheResidualSpectra)
{
    const double V0 = 1.0, V1 = 0.5;
    DeviceCircuit c(2);
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 1e3)});
    c.add(&gResistorDescriptor, "R2", {2, 0}, {real(1, "R", 3e3)});
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", V0), real(5, "V", V1, {1})});
    c.set_up();
    Solve s(c);
    ASSERT_TRUE(s.run(one_tone(1000.0, 3)));
    for (SpectralVector *row : s.system.update)
        EXPECT_EQ(row, nullptr);
    const SparseMatrix *matrix = c.data().Matrix;
    bool reordered = false;
    for (int i = 1; i <= matrix->Size; ++i)
        reordered = reordered || matrix->IntToExtRow[i] != matrix->IntToExtCol[i];
    EXPECT_TRUE(reordered);
    const int branch = 3;
    const cplx source[] = {V0, V1 / 2.0};
    for (int k = 0; k < s.system.count; ++k) {
        cplx v = k < 2 ? source[k] : 0.0;
        EXPECT_NEAR(std::abs(s.at(1, k) - v), 0.0, 1e-12) << k;
        EXPECT_NEAR(std::abs(s.at(2, k) - 0.75 * v), 0.0, 1e-12) << k;
        EXPECT_NEAR(std::abs(s.at(branch, k) + v / 4e3), 0.0, 1e-15) << k;
    }
}

// The Krylov solve's update straight from its flat vector (the DC real part,
// then real and imaginary part of each frequency above): the solution gains
// the same spectrum a spectral update would give, and the measure is the
// same sum of |Re| + |Im|. From a zero solution every step is its own size,
// so node 1 fails V_RelTol and node 2 is added unmeasured; on a large
// solution both pass and the larger step is node 2's.
TEST(SpectralLoadCycle, FlatUpdateAddsTheSpectrumItHolds)
{
    DeviceCircuit c(2);
    c.add(&gResistorDescriptor, "R1", {1, 0}, {real(1, "R", 1e3)});
    c.add(&gResistorDescriptor, "R2", {1, 2}, {real(1, "R", 1e3)});
    c.set_up();
    Solve s(c);
    ASSERT_EQ(spectral_set_up(one_tone(1000.0, 2), &s.system), 0);
    CircuitData &data = c.data();
    const int n = s.system.count;
    ASSERT_EQ(n, 3);
    data.V_RelTol = 1e-3;
    data.V_AbsTol = 0.0;
    // Node 1: DC 0.25, fundamental 0.5 - 0.125 j, second 0; node 2: DC -1, second 2 j.
    const double flat[] = {0.25, 0.5, -0.125, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 2.0};
    struct Case {
        double start; // DC of both solutions before
        int converged;
        double delta_norm;
    } cases[] = {{0.0, 0, 0.25 + 0.625}, {1e4, 1, 1.0 + 2.0}};
    for (const Case &cs : cases) {
        for (int i = 1; i <= 2; ++i)
            for (int k = 0; k < n; ++k)
                s.system.solution[(size_t)i][k] = {k == 0 ? cs.start : 0.0, 0.0};
        double delta_norm = -1.0;
        EXPECT_EQ(UpdateSolutionsFromFlat(1, &delta_norm, flat), cs.converged) << cs.start;
        EXPECT_EQ(delta_norm, cs.delta_norm) << cs.start;
        EXPECT_EQ(s.at(1, 0), cplx(cs.start + 0.25, 0.0));
        EXPECT_EQ(s.at(1, 1), cplx(0.5, -0.125));
        EXPECT_EQ(s.at(1, 2), cplx(0.0, 0.0));
        EXPECT_EQ(s.at(2, 0), cplx(cs.start - 1.0, 0.0));
        EXPECT_EQ(s.at(2, 1), cplx(0.0, 0.0));
        EXPECT_EQ(s.at(2, 2), cplx(0.0, 2.0));
    }
}

// The residual and update tests: equality passes the current test; an update
// that starts unconverged is applied whole and measures nothing; a residual
// that is not finite fails the load; Gmin adds gmin V to the right-hand side.
TEST(SpectralLoadCycle, ResidualUpdateAndFinitenessTests)
{
    DeviceCircuit c(1);
    one_milliamp_into_1k(c);
    Solve s(c);
    ASSERT_EQ(spectral_set_up(one_tone(1000.0, 2), &s.system), 0);
    CircuitData &data = c.data();
    data.I_RelTol = 1e-3;
    data.I_AbsTol = 1e-12;
    s.system.solution[1][0].Re = 0.5; // 0.5 mA short of balance
    ASSERT_EQ(DoSpectralLoad(1, 0), 0);
    EXPECT_NEAR(s.system.rhs[1][0].Re, 0.5e-3, 1e-18);
    double norm = 0.0;
    EXPECT_EQ(KCL_Satisfied(&norm), 0);
    EXPECT_NEAR(norm, 0.5e-3, 1e-18);
    // The scale holds |1 mA| + |0.5 mA|; a tolerance of exactly the residual passes.
    EXPECT_NEAR(data.CurrentScale[1], 1.5e-3, 1e-18);
    data.I_RelTol = 0.0;
    data.I_AbsTol = norm;
    EXPECT_EQ(KCL_Satisfied(&norm), 1);

    std::vector<SpectralVector> step((size_t)s.system.count, SpectralVector{0.0, 0.0});
    step[0].Re = 0.5;
    std::vector<SpectralVector *> delta = {nullptr, step.data()};
    double delta_norm = -1.0;
    EXPECT_EQ(UpdateSolutions(0, &delta_norm, delta.data()), 0);
    EXPECT_EQ(delta_norm, 0.0);
    EXPECT_EQ(s.system.solution[1][0].Re, 1.0);
    ASSERT_EQ(DoSpectralLoad(0, 0), 0);
    EXPECT_EQ(KCL_Satisfied(&norm), 1);
    EXPECT_EQ(RecoverFromBadStep(0, delta.data()), 0);
    EXPECT_EQ(s.system.solution[1][0].Re, 0.5);

    data.Gmin = 1e-6;
    ASSERT_EQ(DoSpectralLoad(0, 0), 0);
    EXPECT_NEAR(s.system.rhs[1][0].Re, 0.5e-3 - 0.5e-6, 1e-18);
    data.Gmin = 0.0;

    s.system.solution[1][1].Re = std::numeric_limits<double>::infinity();
    EXPECT_EQ(SpectralLoad(1, 0, 1), kSpectralLoadNotFinite);
}

} // namespace
