// Compiled elements with a nonlinear definition in harmonic balance: the
// element evaluates at every time sample of the period, its conductances and
// capacitances load conversion matrices and its currents and charges the
// right-hand side, its linear part loads at every harmonic. The cubic law
// i = g v + k v³ + c dv/dt driven by a cosine gives its harmonics in closed
// form; a diode with charge written as an element solves as the built-in
// junction diode of the same equations does.
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../analyses/hb_plan.h"
#include "../devices/device_fixture.h"
#include "analyses/noise/spectral_noise.h"
#include "compiled_elements.h"
#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/junction/junction.h"
#include "devices/spectral_support.h"

namespace {

constexpr auto param = real_param;
constexpr double kTwoPi = 6.283185307179586;

int pair_y(ArdentInfo *info, int p, int n, ArdentComplex y)
{
    const ArdentComplex minus{-y.real, -y.imag};
    return add_lin_y(info, p, p, y) && add_lin_y(info, n, n, y) && add_lin_y(info, p, n, minus) &&
           add_lin_y(info, n, p, minus);
}
int pair_gc(ArdentInfo *info, int p, int n, double g, double c)
{
    return add_nl_gc(info, p, p, g, c) && add_nl_gc(info, n, n, g, c) && add_nl_gc(info, p, n, -g, -c) &&
           add_nl_gc(info, n, p, -g, -c);
}
int pair_iq(ArdentInfo *info, int p, int n, double i, double q)
{
    return add_nl_iq(info, p, i, q) && add_nl_iq(info, n, -i, -q);
}

// The cubic law between pins 0 and 1: G in the linear part, K v³ and the
// charge C v in the nonlinear one.
ARDENT_PARAM CubicParams[] = {{"G", ARDENT_REAL}, {"K", ARDENT_REAL}, {"C", ARDENT_REAL}};
int cubic_lin(ArdentInfo *info, double, int) { return pair_y(info, 0, 1, {param(info, 0), 0}); }
int cubic_nl(ArdentInfo *info, double *v)
{
    const double k = param(info, 1), c = param(info, 2), u = v[0] - v[1];
    return pair_iq(info, 0, 1, k * u * u * u, c * u) && pair_gc(info, 0, 1, 3 * k * u * u, c);
}
ARDENT_NL_DEF CubicDefinition = {0, cubic_lin, cubic_nl, nullptr, nullptr, nullptr};

// The junction diode of the built-in kind at M = 0 (a constant depletion
// capacitance CJ) with transit time TT: pin 0 the anode, pin 1 the cathode,
// pin 2 the internal anode behind RS (in the linear part), with the
// built-in kind's linear continuation below -10 N Vt.
ARDENT_PARAM DiodeParams[] = {{"IS", ARDENT_REAL}, {"NVT", ARDENT_REAL}, {"RS", ARDENT_REAL},
                              {"TT", ARDENT_REAL}, {"CJ", ARDENT_REAL}};
int diode_lin(ArdentInfo *info, double, int) { return pair_y(info, 0, 2, {1 / param(info, 2), 0}); }
int diode_nl(ArdentInfo *info, double *v)
{
    const double is = param(info, 0), nvt = param(info, 1), tt = param(info, 3), cj = param(info, 4);
    const double u = v[2] - v[1];
    double i, g;
    if (u >= -10 * nvt) {
        const double e = std::exp(u / nvt);
        i = is * (e - 1);
        g = is * e / nvt;
    } else {
        g = is * std::exp(-10.0) / nvt;
        i = (u + 10 * nvt) * g + (std::exp(-10.0) - 1) * is;
    }
    return pair_iq(info, 2, 1, i, tt * i + cj * u) && pair_gc(info, 2, 1, g, tt * g + cj);
}
// Its noise as the built-in kind gives it: shot noise 2 q |I| across the
// junction, thermal noise 4 k T / RS across the series resistance, T the
// fixture's 298.15 K; in units of 4 k T0.
constexpr double kFourKT0 = 1.6015632800000003e-20, kTwoQ = 3.20435466e-19, kFourK = 5.522632e-23;
int diode_ac_n(ArdentInfo *info, double *v, double)
{
    const double is = param(info, 0), nvt = param(info, 1), u = v[2] - v[1];
    const double shot = kTwoQ * std::fabs(is * (std::exp(u / nvt) - 1)) / kFourKT0;
    const double thermal = kFourK * 298.15 / param(info, 2) / kFourKT0;
    return add_lin_n(info, 2, 2, {shot, 0}) && add_lin_n(info, 1, 1, {shot, 0}) &&
           add_lin_n(info, 2, 1, {-shot, 0}) && add_lin_n(info, 1, 2, {-shot, 0}) &&
           add_lin_n(info, 0, 0, {thermal, 0}) && add_lin_n(info, 2, 2, {thermal, 0}) &&
           add_lin_n(info, 0, 2, {-thermal, 0}) && add_lin_n(info, 2, 0, {-thermal, 0});
}
ARDENT_NL_DEF DiodeDefinition = {1, diode_lin, diode_nl, nullptr, nullptr, diode_ac_n};

// A conductance G on its own voltage delayed by TAU (get_delay_v), beside a
// linear conductance GL. Its conductance stamp is the undelayed one; with
// its voltage held by a source Newton needs no more.
ARDENT_PARAM DelayParams[] = {{"G", ARDENT_REAL}, {"TAU", ARDENT_REAL}, {"GL", ARDENT_REAL}};
int delay_lin(ArdentInfo *info, double, int) { return pair_y(info, 0, 1, {param(info, 2), 0}); }
int delay_nl(ArdentInfo *info, double *)
{
    double v = 0;
    const double g = param(info, 0);
    return get_delay_v(info, 0, 1, param(info, 1), &v) && pair_iq(info, 0, 1, g * v, 0) && pair_gc(info, 0, 1, g, 0);
}
ARDENT_NL_DEF DelayDefinition = {0, delay_lin, delay_nl, nullptr, nullptr, nullptr};

ARDENT_ELEMENT HbElements[] = {
    {"UM_HB_DELAY", 2, 3, DelayParams, nullptr, nullptr, nullptr, nullptr, &DelayDefinition, nullptr, nullptr},
    {"UM_HB_CUBIC", 2, 3, CubicParams, nullptr, nullptr, nullptr, nullptr, &CubicDefinition, nullptr, nullptr},
    {"UM_HB_DIODE", 2, 5, DiodeParams, nullptr, nullptr, nullptr, nullptr, &DiodeDefinition, nullptr, nullptr},
};

class NonlinearElementHb : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(register_elements(HbElements), 1); }
};

// The harmonic-balance solution of the fixture's circuit (set up and solved
// at DC already): the spectrum of every row, [row][harmonic].
std::vector<std::vector<cplx>> solve_hb(DeviceCircuit &c, double w, int order, bool *converged,
                                        std::string *printed, const std::function<void()> &while_solved = {})
{
    CircuitData &data = c.data();
    data.OmegaList = data.OmegaListInUse = nullptr;
    data.MaxSpectralSize = 64;
    data.MaxWarnings = 100;
    data.V_RelTol = data.I_RelTol = 1e-9;
    SpectralSystem system;
    EXPECT_EQ(spectral_set_up(one_tone(w, order), &system), 0);
    SpectralNewtonSettings settings;
    settings.max_iters = 200;
    settings.reltol = 1e-10;
    settings.vabstol = 1e-14;
    settings.iabstol = 1e-18;
    SpectralNewtonResult result;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = spectral_solve(&system, settings, &result);
    *printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << *printed;
    *converged = result.converged;
    std::vector<std::vector<cplx>> spectra(static_cast<size_t>(c.unknowns) + 1);
    for (int row = 1; row <= c.unknowns; ++row)
        for (int k = 0; k < system.count; ++k)
            spectra[static_cast<size_t>(row)].emplace_back(system.solution[static_cast<size_t>(row)][k].Re,
                                                           system.solution[static_cast<size_t>(row)][k].Im);
    if (while_solved)
        while_solved();
    spectral_release(&system);
    return spectra;
}

TEST_F(NonlinearElementHb, TheCubicLawDrivenByACosineGivesItsHarmonicsInClosedForm)
{
    // v = A cos(wt) across the element (source V1 at node 1, the element
    // from node 1 to node 2, V2 = 0 V from node 2 to ground as the ammeter):
    //   g v + k v³ + c dv/dt = (g A + 3/4 k A³) cos(wt) - w c A sin(wt)
    //                          + 1/4 k A³ cos(3wt),
    // held two-sided at half amplitude: I(1) = (g A + 3/4 k A³ + j w c A) / 2,
    // I(3) = k A³ / 8, nothing at DC or at the even harmonics.
    const double A = 2, g = 1e-3, k = 5e-4, cap = 1e-12, w = kTwoPi * 1e8;
    DeviceCircuit c(2);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 0.0), real(5, "V", A, {1})});
    ASSERT_NE(c.add(registered_kind("UM_HB_CUBIC"), "x1", {1, 2}, {real(0, "G", g), real(1, "K", k), real(2, "C", cap)}),
              nullptr)
        << c.error();
    c.add(&gVoltageSourceDescriptor, "V2", {2, 0}, {real(1, "Vdc", 0.0)});
    c.set_up();
    ASSERT_GT(c.solve_dc(), 0);
    ASSERT_EQ(c.unknowns, 4); // two nodes and the two sources' branches
    bool converged = false;
    std::string printed;
    const auto spectra = solve_hb(c, w, 5, &converged, &printed);
    ASSERT_TRUE(converged) << printed;
    EXPECT_EQ(printed.find("cannot take part"), std::string::npos) << printed;
    // The ammeter's branch carries the element's current; its sign is the
    // branch's convention, the same at every harmonic.
    const std::vector<cplx> &I = spectra[4];
    const cplx I1 = cplx(g * A + 0.75 * k * A * A * A, w * cap * A) / 2.0, I3 = k * A * A * A / 8;
    const double sign = I[1].real() < 0 ? -1 : 1;
    EXPECT_NEAR(std::abs(sign * I[1] - I1), 0, 1e-9 * std::abs(I1));
    EXPECT_NEAR(std::abs(sign * I[3] - I3), 0, 1e-9 * std::abs(I1));
    for (int h : {0, 2, 4})
        EXPECT_NEAR(std::abs(I[static_cast<size_t>(h)]), 0, 1e-12 * std::abs(I1)) << h;
    // Node 1 is the source's cosine alone.
    EXPECT_NEAR(std::abs(spectra[1][1] - A / 2), 0, 1e-12);
}

TEST_F(NonlinearElementHb, ADiodeWithChargeSolvesAsTheBuiltInJunctionDiode)
{
    // 0.55 V DC and a 0.3 V cosine behind 200 ohm into the diode (Is, N,
    // Rs, Tt, a constant Cjo at M = 0), once as the built-in kind and once
    // as the compiled element with the same equations: every harmonic of
    // the anode, the internal anode and the source's current agree.
    const double Is = 1e-14, N = 1.1, Rs = 5, Tt = 2e-10, Cj = 1e-12, w = kTwoPi * 1e8;
    const double Vt = 298.15 * 1.380658e-23 / 1.60217733e-19;
    auto circuit = [&](DeviceCircuit &c, bool compiled) {
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 0.55), real(5, "V", 0.3, {1})});
        c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 200), integer(6, "Noise", 0)});
        if (compiled) {
            EXPECT_NE(c.add(registered_kind("UM_HB_DIODE"), "x1", {2, 0},
                            {real(0, "IS", Is), real(1, "NVT", N * Vt), real(2, "RS", Rs), real(3, "TT", Tt),
                             real(4, "CJ", Cj)}),
                      nullptr)
                << c.error();
        } else {
            ModelKnot *m = c.add_model(&gDiodeDescriptor, "dm",
                                       {real(1001, "Is", Is), real(1002, "Rs", Rs), real(1003, "N", N),
                                        real(1004, "Tt", Tt), real(1005, "Cjo", Cj), real(1007, "M", 0.0)});
            c.add(&gDiodeDescriptor, "D1", {2, 0}, {}, m);
        }
        c.set_up();
    };
    std::vector<std::vector<cplx>> spectra[2];
    for (int compiled = 0; compiled < 2; ++compiled) {
        SCOPED_TRACE(compiled ? "compiled element" : "built-in diode");
        DeviceCircuit c(2);
        circuit(c, compiled != 0);
        // Rows: nodes 1 and 2, the internal anode (3), V1's branch (4).
        ASSERT_EQ(c.unknowns, 4);
        ASSERT_GT(c.solve_dc(200), 0);
        bool converged = false;
        std::string printed;
        spectra[compiled] = solve_hb(c, w, 7, &converged, &printed);
        ASSERT_TRUE(converged) << printed;
    }
    // The built-in kind numbers its internal anode and V1's branch the same
    // way (internal nodes first): compare rows 2 and 3, and the current.
    const double scale[] = {0, 1, 1, 1, 1e-3};
    for (int row = 2; row <= 4; ++row)
        for (size_t h = 0; h < spectra[0][static_cast<size_t>(row)].size(); ++h)
            EXPECT_NEAR(std::abs(spectra[1][static_cast<size_t>(row)][h] - spectra[0][static_cast<size_t>(row)][h]),
                        0, 1e-7 * scale[row])
                << "row " << row << " harmonic " << h;
    // The diode distorts: the second harmonic of the anode is not small.
    EXPECT_GT(std::abs(spectra[1][2][2]), 1e-3);
}

TEST_F(NonlinearElementHb, GetDelayVTurnsEachHarmonicBackByItsDelay)
{
    // v = D + A cos(wt) + B cos(3wt) across the element (pin 1 on ground),
    // the source's harmonic list:
    // i = G v(t - tau) + GL v, so the source's current at harmonic h is
    // (G e^(-j h w tau) + GL) V(h), V(h) the two-sided phasor, and the DC
    // current (G + GL) D whatever the delay. tau = 0 reads the present
    // sample. The linear part reaches the ground pin's entries, which have
    // no element.
    const double D = 0.5, A = 1.0, B = 0.25, G = 0.01, GL = 0.003, w = kTwoPi * 1e8;
    for (double tau : {0.0, 1.3e-9, 7e-9}) {
        SCOPED_TRACE(tau);
        DeviceCircuit c(1);
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0},
              {real_array(9, "HarmList", {D, A, 0, B})});
        ASSERT_NE(c.add(registered_kind("UM_HB_DELAY"), "x1", {1, 0}, {real(0, "G", G), real(1, "TAU", tau), real(2, "GL", GL)}),
                  nullptr)
            << c.error();
        c.set_up();
        ASSERT_EQ(c.unknowns, 2);
        ASSERT_GT(c.solve_dc(), 0);
        bool converged = false;
        std::string printed;
        const auto spectra = solve_hb(c, w, 4, &converged, &printed);
        ASSERT_TRUE(converged) << printed;
        ASSERT_EQ(spectra[1].size(), 5u);
        const cplx V[5] = {D, A / 2, 0, B / 2, 0};
        const std::vector<cplx> &I = spectra[2];
        const double sign = I[0].real() < 0 ? -1 : 1;
        for (int h = 0; h < 5; ++h)
            EXPECT_NEAR(std::abs(sign * I[static_cast<size_t>(h)] - (G * std::polar(1.0, -h * w * tau) + GL) * V[h]),
                        0, 1e-9 * G)
                << "harmonic " << h;
    }
}

TEST(NonlinearElementHbQueries, GetVtDelayOfTwoGroundsIsZeroAndFirstFrequencyFollowsTheIndex)
{
    std::vector<double> out(8, 1.0);
    DeviceCircuit c(1);
    c.data().NumTimePoints = 6;
    ASSERT_EQ(get_vt_delay(0, 0, 1e-9, out.data()), 1);
    for (int s = 0; s < 6; ++s)
        EXPECT_EQ(out[static_cast<size_t>(s)], 0.0) << s;
    EXPECT_EQ(out[6], 1.0); // beyond the period nothing is written
    c.data().CurrentFreqIndex = 0;
    EXPECT_EQ(first_frequency(), 1);
    c.data().CurrentFreqIndex = 2;
    EXPECT_EQ(first_frequency(), 0);
    c.data().CurrentFreqIndex = 0;
}

TEST_F(NonlinearElementHb, PumpedNoiseOfTheDiodeElementIsTheBuiltInDiodesAtEachSideband)
{
    // The diode of the test above pumped by 0.4 V at 100 MHz about 0.55 V:
    // at a noise offset of 1 MHz, an output that sees sideband s alone
    // through transfers t2 (anode) and t3 (internal anode) receives the
    // shot noise averaged over the period, 2 q <|I(t)|> |t3|², and the
    // series resistance's 4 k T / Rs |t2 - t3|². The built-in kind's
    // cyclostationary noise gives the same for one sideband; the element's
    // is written from the time samples here as well. An oscillator's FM
    // noise through a sensitivity at one harmonic is the same sum (the
    // built-in kind's only at the DC entry, below).
    const double Is = 1e-14, N = 1.1, Rs = 5, w = kTwoPi * 1e8;
    const double Vt = 298.15 * 1.380658e-23 / 1.60217733e-19;
    const int sidebands = 5;
    const cplx t2(0.3, -0.2), t3(-0.5, 0.7);
    double noise[2][sidebands] = {}, fm_noise[2][3] = {};
    double averaged_shot[sidebands] = {};
    for (int compiled = 0; compiled < 2; ++compiled) {
        SCOPED_TRACE(compiled ? "compiled element" : "built-in diode");
        DeviceCircuit c(2);
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 0.55), real(5, "V", 0.4, {1})});
        c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 200), integer(6, "Noise", 0)});
        DeviceDescriptor *kind = nullptr;
        if (compiled) {
            kind = registered_kind("UM_HB_DIODE");
            ASSERT_NE(c.add(kind, "x1", {2, 0},
                            {real(0, "IS", Is), real(1, "NVT", N * Vt), real(2, "RS", Rs), real(3, "TT", 0.0),
                             real(4, "CJ", 0.0)}),
                      nullptr)
                << c.error();
        } else {
            kind = &gDiodeDescriptor;
            ModelKnot *m = c.add_model(&gDiodeDescriptor, "dm",
                                       {real(1001, "Is", Is), real(1002, "Rs", Rs), real(1003, "N", N)});
            c.add(&gDiodeDescriptor, "D1", {2, 0}, {}, m);
        }
        c.set_up();
        ASSERT_EQ(c.unknowns, 4);
        ASSERT_GT(c.solve_dc(200), 0);
        bool converged = false;
        std::string printed;
        solve_hb(c, w, 7, &converged, &printed, [&] {
            CircuitData &data = c.data();
            std::vector<double> list(sidebands);
            SetUpNoiseOmegaArray(sidebands, 1e6, list.data());
            double *saved_list = data.OmegaList;
            const int saved_count = data.NumSmallSignalFreqs;
            data.OmegaList = list.data();
            data.NumSmallSignalFreqs = sidebands;
            for (int s = 0; s < sidebands; ++s) {
                std::vector<std::vector<SpectralVector>> rows(static_cast<size_t>(c.unknowns) + 1,
                                                              std::vector<SpectralVector>(sidebands, {0, 0}));
                rows[2][static_cast<size_t>(s)] = {t2.real(), t2.imag()};
                rows[3][static_cast<size_t>(s)] = {t3.real(), t3.imag()};
                std::vector<SpectralVector *> slot;
                for (auto &row : rows)
                    slot.push_back(row.data());
                SpectralVector **adjoint[1] = {slot.data()};
                ComplexPair out[1] = {{0, 0}};
                ComplexPair *correlation[1] = {out};
                EXPECT_EQ(kind->analysisTable->SpectralNoise(c.anchor(kind), adjoint, correlation, 1, 0, 0), 0);
                noise[compiled][s] = out[0].re;
                EXPECT_NEAR(out[0].im, 0, 1e-12 * std::fabs(out[0].re));
            }
            data.OmegaList = saved_list;
            data.NumSmallSignalFreqs = saved_count;
            // An oscillator's FM noise through a sensitivity at one harmonic
            // of the large-signal solution takes the same sum there.
            for (int h = 0; h < 3; ++h) {
                std::vector<std::vector<SpectralVector>> rows(static_cast<size_t>(c.unknowns) + 1,
                                                              std::vector<SpectralVector>(8, {0, 0}));
                rows[2][static_cast<size_t>(h)] = {t2.real(), t2.imag()};
                rows[3][static_cast<size_t>(h)] = {t3.real(), t3.imag()};
                std::vector<SpectralVector *> sensitivity;
                for (auto &row : rows)
                    sensitivity.push_back(row.data());
                double total = 0;
                EXPECT_EQ(kind->analysisTable->FM_Noise(c.anchor(kind), sensitivity.data(), 1e3, &total), 0);
                fm_noise[compiled][h] = total;
            }
            if (compiled) {
                // <|I(t)|> over the samples of the internal anode's waveform.
                double sum = 0;
                const int S = data.NumTimePoints;
                for (int k = 0; k < S; ++k)
                    sum += std::fabs(Is * (std::exp(devices::spectral_waveform(3)[k] / (N * Vt)) - 1));
                for (int s = 0; s < sidebands; ++s)
                    averaged_shot[s] = kTwoQ * sum / S;
            }
        });
        ASSERT_TRUE(converged) << printed;
    }
    for (int s = 0; s < sidebands; ++s) {
        const double expected = averaged_shot[s] * std::norm(t3) + kFourK * 298.15 / Rs * std::norm(t2 - t3);
        EXPECT_NEAR(noise[1][s], expected, 1e-9 * expected) << "sideband " << s;
        EXPECT_NEAR(noise[0][s], noise[1][s], 1e-6 * expected) << "sideband " << s;
    }
    for (int h = 0; h < 3; ++h) {
        const double expected = averaged_shot[0] * std::norm(t3) + kFourK * 298.15 / Rs * std::norm(t2 - t3);
        EXPECT_NEAR(fm_noise[1][h], expected, 1e-9 * expected) << "harmonic " << h;
    }
    // At the DC entry the built-in kind's FM noise is the same; at a harmonic
    // it also correlates the harmonic's two sidebands through |I|'s twice
    // higher harmonic, which the element's averaged noise leaves out.
    EXPECT_NEAR(fm_noise[0][0], fm_noise[1][0], 1e-6 * fm_noise[1][0]);
    // The pump raises the mean shot noise far above the noise at the bias:
    // the junction conducts hard on the crests.
    const double at_bias = kTwoQ * Is * (std::exp(0.55 / (N * Vt)) - 1);
    EXPECT_GT(averaged_shot[0], 2 * at_bias);
}

} // namespace
