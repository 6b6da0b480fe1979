// Line forms fitted from an element's responses, against lines whose
// admittance matrices are written here in closed form: Y11 = Yc coth(theta),
// Y12 = -Yc csch(theta) per mode, theta = alpha + j w tau.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "devices/symbolic/line_fits.h"
#include "tran/arbconv.h"

namespace {

using cplx = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLargestTransmission = 0.999999906;

// One mode of a line: its characteristic impedance, loss (nepers) and delay.
struct Mode {
    double z0, loss, tau;
    cplx theta(double w) const { return cplx(loss, w * tau); }
    cplx y11(double w) const { return 1.0 / (z0 * std::tanh(theta(w))); }
    cplx y12(double w) const { return -1.0 / (z0 * std::sinh(theta(w))); }
};

// A symmetric coupled pair of even and odd modes (or one line when odd is
// unset), its far ends numbered forwards (m + c) or backwards (n - 1 - c);
// every frequency it was asked for is kept.
struct FakeLine {
    Mode even, odd;
    bool pair = false;
    bool reversed = false;
    bool fail = false;
    std::vector<double> asked;
};

int fake_eval(const char *, int mode, double w, double *out, int n, UserParamValue *, void *data, void **)
{
    FakeLine *line = static_cast<FakeLine *>(data);
    line->asked.push_back(w);
    if (line->fail || (mode & 0x1000))
        return 5;
    cplx *Y = reinterpret_cast<cplx *>(out);
    if (!line->pair) {
        Y[0] = Y[3] = line->even.y11(w);
        Y[1] = Y[2] = line->even.y12(w);
        return 1;
    }
    // Line quantities of the pair: (even +- odd) / 2 on and off the diagonal.
    const cplx s11 = (line->even.y11(w) + line->odd.y11(w)) / 2.0, d11 = (line->even.y11(w) - line->odd.y11(w)) / 2.0;
    const cplx s12 = (line->even.y12(w) + line->odd.y12(w)) / 2.0, d12 = (line->even.y12(w) - line->odd.y12(w)) / 2.0;
    const int far[2] = {line->reversed ? 3 : 2, line->reversed ? 2 : 3};
    for (int k = 0; k < 16; ++k)
        Y[k] = 0.0;
    auto put = [&](int i, int j, cplx v) { Y[i * n + j] = v; };
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
            const cplx self = a == b ? s11 : d11, across = a == b ? s12 : d12;
            put(a, b, self);
            put(far[a], far[b], self);
            put(a, far[b], across);
            put(far[a], b, across);
        }
    return 1;
}

ArbConv line_record(bool impedances, int modes)
{
    ArbConv arb;
    arb.kind = kArbLineSet | (impedances ? kArbWaveForm : 0);
    arb.delays.assign(static_cast<size_t>(modes), 0.0);
    arb.propagation.assign(static_cast<size_t>(modes), 0.0);
    arb.modal_transform.assign(static_cast<size_t>(modes * modes), 0.0);
    arb.modal_admittance.assign(static_cast<size_t>(modes * modes), 0.0);
    return arb;
}

// The principal phase of exp(-theta).
double principal_phase(double phase) { return std::atan2(std::sin(phase), std::cos(phase)); }

TEST(LineFits, MaxDelayTakesTheLargestPermittivity)
{
    const double er[] = {4.3, 2.2};
    EXPECT_NEAR(MaxDelay(er, 2, 0.1), std::sqrt(4.3) * 0.1 / 2.997925e8, 1e-24);
    EXPECT_NEAR(MaxDelay(er, 2, 0.1), 6.917e-10, 1e-13);
    EXPECT_EQ(MaxDelay(er, 0, 0.1), 0.0);
}

// A single line recovers its impedance, loss and delay: lossless, lossy,
// a phase that wraps through +-pi inside the run, and a request at w = 0
// (moved above the run's lowest frequency), each in both record kinds.
TEST(LineFits, SingleLineRecoversItsImpedanceLossAndDelay)
{
    struct Case {
        const char *what;
        Mode line;
        double f;
        int mode;
    };
    const Case cases[] = {
        {"lossless", {50.0, 0.0, 0.4e-9}, 1e9, 0},
        {"lossy", {75.0, 0.05, 0.3e-9}, 2e9, 0},
        {"wrap inside the run", {50.0, 0.0, 0.51e-9}, 1e9, 0},
        {"w = 0", {50.0, 0.0, 0.4e-9}, 0.0, 0},
        {"w = 0, baseband", {50.0, 0.0, 0.4e-9}, 0.0, 0x400},
    };
    for (const Case &c : cases)
        for (bool impedances : {false, true}) {
            SCOPED_TRACE(c.what);
            FakeLine line;
            line.even = c.line;
            ArbConv arb = line_record(impedances, 1);
            const double tau_max = 0.6e-9;
            ASSERT_EQ(FitMeWithTL(fake_eval, "T1", c.mode | 0x1000, kTwoPi * c.f, &arb, 2, nullptr, &line, nullptr,
                                  tau_max),
                      0);
            ASSERT_EQ(line.asked.size(), 12u);
            const double dw = 0.08726646259978629 / (2 * tau_max);
            const double w = c.f > 0 ? kTwoPi * c.f : 13 * dw;
            EXPECT_DOUBLE_EQ(line.asked.back(), w);
            EXPECT_NEAR(line.asked[10], w - 11 * dw, 1e-6 * w);
            for (double asked : line.asked)
                EXPECT_GT(asked, 0.0);
            EXPECT_NEAR(arb.delays[0], c.line.tau, 1e-9 * c.line.tau);
            const double magnitude = std::min(std::exp(-c.line.loss), kLargestTransmission);
            EXPECT_NEAR(arb.propagation[0].real(), std::log(magnitude), 1e-9);
            EXPECT_NEAR(arb.propagation[0].imag(), principal_phase(-w * c.line.tau), 1e-9);
            const cplx expected = impedances ? cplx(c.line.z0) : cplx(1.0 / c.line.z0);
            EXPECT_NEAR(std::abs(arb.modal_admittance[0] - expected), 0.0, 1e-9 * std::abs(expected));
            EXPECT_EQ(arb.modal_transform[0], cplx(1.0));
            EXPECT_EQ(arb.time_domain_flags & 1, 1);
            EXPECT_EQ(arb.line_variant, 0);
        }
}

// A symmetric coupled pair: two modes whose rows of the modal
// transformation are the even (1, 1) and odd (1, -1) combinations, each
// with its own delay, and whose modal matrices relate the voltages and
// currents of each mode's forward wave: M V - Z I = 0 (impedance record),
// or M V = (M Mi-applied) likewise for the admittance record.
TEST(LineFits, SymmetricPairRecoversItsEvenAndOddModes)
{
    for (bool reversed : {false, true})
        for (bool impedances : {true, false})
            for (double loss : {0.0, 0.02}) {
                SCOPED_TRACE(std::string(reversed ? "far ends backwards" : "far ends forwards") +
                             (impedances ? ", impedances" : ", admittances") + (loss > 0 ? ", lossy" : ""));
                FakeLine line;
                line.pair = true;
                line.reversed = reversed;
                line.even = {70.0, loss, 0.427e-9};
                line.odd = {35.0, loss, 0.353e-9};
                ArbConv arb = line_record(impedances, 2);
                const double w = kTwoPi * 1.5e9;
                ASSERT_EQ(FitMeWithNTL(fake_eval, "P1", 0x1000, w, &arb, 4, nullptr, &line, nullptr,
                                       reversed ? kFitFarReversed : 0, 0.5e-9),
                          0);
                // Lossless modes take the eleven-point run, lossy ones five.
                EXPECT_EQ(line.asked.size(), loss > 0 ? 6u : 12u);
                EXPECT_EQ(arb.line_variant, reversed ? 1 : 0);
                EXPECT_EQ(arb.time_domain_flags & 1, 1);
                ASSERT_EQ(arb.delays.size(), 2u);
                for (int j = 0; j < 2; ++j) {
                    const cplx a = arb.modal_transform[j * 2], b = arb.modal_transform[j * 2 + 1];
                    const bool even = std::abs(a - b) < 1e-6 * std::abs(a);
                    ASSERT_TRUE(even || std::abs(a + b) < 1e-6 * std::abs(a));
                    const Mode &mode = even ? line.even : line.odd;
                    EXPECT_NEAR(arb.delays[j], mode.tau, 1e-6 * mode.tau);
                    const double magnitude = std::min(std::exp(-mode.loss), kLargestTransmission);
                    EXPECT_NEAR(arb.propagation[j].real(), std::log(magnitude), 1e-7);
                    EXPECT_NEAR(arb.propagation[j].imag(), principal_phase(-w * mode.tau), 1e-7);
                }
                // Forward waves of each mode: V = (1, +-1), I = V / Z.
                const double sign[2] = {1.0, -1.0};
                const Mode *modes[2] = {&line.even, &line.odd};
                for (int k = 0; k < 2; ++k) {
                    const cplx V[2] = {1.0, sign[k]};
                    const cplx I[2] = {1.0 / modes[k]->z0, sign[k] / modes[k]->z0};
                    for (int j = 0; j < 2; ++j) {
                        const cplx mv = arb.modal_transform[j * 2] * V[0] + arb.modal_transform[j * 2 + 1] * V[1];
                        cplx balance;
                        if (impedances) {
                            balance = mv - (arb.modal_admittance[j * 2] * I[0] + arb.modal_admittance[j * 2 + 1] * I[1]);
                        } else {
                            // Mi maps modal voltages to line currents: I = Mi (M V).
                            const cplx mv0 = arb.modal_transform[0] * V[0] + arb.modal_transform[1] * V[1];
                            const cplx mv1 = arb.modal_transform[2] * V[0] + arb.modal_transform[3] * V[1];
                            balance = arb.modal_admittance[j * 2] * mv0 + arb.modal_admittance[j * 2 + 1] * mv1 - I[j];
                            balance *= modes[k]->z0;
                        }
                        EXPECT_LT(std::abs(balance), 1e-6) << "mode wave " << k << ", row " << j;
                    }
                }
            }
}

// A three-line bundle of identical uncoupled lines: A is diagonal, the
// eigen-solver gets a trace of coupling, and every mode takes the line's
// delay.
TEST(LineFits, UncoupledLinesAllTakeTheLineDelay)
{
    struct Bundle {
        Mode line;
    };
    static Bundle bundle{{50.0, 0.0, 0.3e-9}};
    auto eval = [](const char *, int, double w, double *out, int n, UserParamValue *, void *, void **) {
        cplx *Y = reinterpret_cast<cplx *>(out);
        for (int k = 0; k < n * n; ++k)
            Y[k] = 0.0;
        const int m = n / 2;
        for (int c = 0; c < m; ++c) {
            Y[c * n + c] = Y[(m + c) * n + m + c] = bundle.line.y11(w);
            Y[c * n + m + c] = Y[(m + c) * n + c] = bundle.line.y12(w);
        }
        return 1;
    };
    ArbConv arb = line_record(true, 3);
    ASSERT_EQ(FitMeWithNTL(eval, "B1", 0x1000, kTwoPi * 1e9, &arb, 6, nullptr, nullptr, nullptr, 0, 0.4e-9), 0);
    for (double tau : arb.delays)
        EXPECT_NEAR(tau, 0.3e-9, 1e-6 * 0.3e-9);
}

TEST(LineFits, RefusalsAndFailures)
{
    FakeLine line;
    line.even = {50.0, 0.0, 0.4e-9};
    ArbConv arb = line_record(true, 2);
    const ArbConv before = arb;
    auto untouched = [&] {
        EXPECT_EQ(arb.delays, before.delays);
        EXPECT_EQ(arb.modal_admittance, before.modal_admittance);
        EXPECT_EQ(arb.time_domain_flags, 0);
    };
    const double w = kTwoPi * 1e9;
    // Too few ports, an odd count, a single-line fit of four ports.
    EXPECT_EQ(FitMeWithNTL(fake_eval, "X", 0x1000, w, &arb, 1, nullptr, &line, nullptr, 0, 1e-9), 5);
    EXPECT_EQ(FitMeWithNTL(fake_eval, "X", 0x1000, w, &arb, 3, nullptr, &line, nullptr, 0, 1e-9), 5);
    EXPECT_EQ(FitMeWithTLDip(fake_eval, "X", 0x1000, w, &arb, 4, nullptr, &line, nullptr, 1e-9, 0), 5);
    EXPECT_TRUE(line.asked.empty());
    untouched();
    // An element that fails fails the fit.
    line.fail = true;
    EXPECT_EQ(FitMeWithTL(fake_eval, "X", 0x1000, w, &arb, 2, nullptr, &line, nullptr, 1e-9), 5);
    line.pair = true;
    EXPECT_EQ(FitMeWithNTL(fake_eval, "X", 0x1000, w, &arb, 4, nullptr, &line, nullptr, 0, 1e-9), 5);
    untouched();
    // Buffers beyond memory: 9, the element never asked.
    line.asked.clear();
    EXPECT_EQ(FitMeWithNTL(fake_eval, "X", 0x1000, w, &arb, 1 << 22, nullptr, &line, nullptr, 0, 1e-9), 9);
    EXPECT_TRUE(line.asked.empty());
    untouched();
    // n = 2 is the single-line fit.
    line.fail = false;
    line.pair = false;
    ArbConv one = line_record(true, 1), two = line_record(true, 1);
    ASSERT_EQ(FitMeWithNTL(fake_eval, "X", 0x1000, w, &one, 2, nullptr, &line, nullptr, 0, 1e-9), 0);
    ASSERT_EQ(FitMeWithTLDip(fake_eval, "X", 0x1000, w, &two, 2, nullptr, &line, nullptr, 1e-9, 0), 0);
    EXPECT_EQ(one.delays, two.delays);
    EXPECT_EQ(one.modal_admittance, two.modal_admittance);
}

TEST(LineFits, PhaseSlopeSkipsTheWrapOutlier)
{
    // Phase -(1 + 0.1 k) ... through -pi: the step across the wrap is the
    // outlier and the slope stays the true -0.1 per step.
    std::vector<cplx> run;
    const double at_w = 3.1;
    for (int k = 1; k <= 11; ++k)
        run.push_back(std::polar(1.0, -(at_w - 0.1 * k)));
    double slope;
    cplx fitted;
    line_fit::EstimatePhaseDelay(&slope, &fitted, std::polar(1.0, -at_w), run.data(), 11, 1);
    EXPECT_NEAR(slope, -0.1, 1e-12);
    EXPECT_NEAR(fitted.imag(), -at_w, 1e-12);
    // Past pi at w: the phase reads +(2 pi - 3.2), folded back from the
    // run's -(3.2 - 0.1 k).
    for (int k = 1; k <= 11; ++k)
        run[static_cast<size_t>(k - 1)] = std::polar(1.0, -(3.2 - 0.1 * k));
    line_fit::EstimatePhaseDelay(&slope, &fitted, std::polar(1.0, -3.2), run.data(), 11, 1);
    EXPECT_NEAR(slope, -0.1, 1e-12);
    EXPECT_NEAR(fitted.imag(), principal_phase(-3.2), 1e-12);
    cplx Y0, z;
    const Mode m{50.0, 0.0, 1e-10};
    const cplx Y[4] = {m.y11(1e9), m.y12(1e9), m.y12(1e9), m.y11(1e9)};
    line_fit::FindY0Gamma(&Y0, &z, Y);
    EXPECT_NEAR(std::abs(Y0 - 0.02), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(z - std::exp(cplx(0, -0.1))), 0.0, 1e-12);
    EXPECT_EQ(line_fit::ComplexLog(0.0).imag(), 0.0);
}

} // namespace

// A two-port whose ends differ: Y11 = 2 y11, Y22 = y11 / 2 of a line's own
// (y11, y12) (the line behind ideal transformers of turns sqrt 2 and
// 1 / sqrt 2, which keep the transfer). Its line keeps the transfer and the
// geometric mean sqrt(Y11 Y22) = y11 of the ends: the line itself. A line
// short at w (0.05 rad: the run of eleven 5-degree steps over 2 tau would
// reach below 0) is fitted with smaller steps so that the fit stays at w.
struct EndsApart {
    Mode line;
};

int ends_apart_eval(const char *, int mode, double w, double *out, int, UserParamValue *, void *data, void **)
{
    const EndsApart *e = static_cast<const EndsApart *>(data);
    if (mode & 0x1000)
        return 5;
    cplx *Y = reinterpret_cast<cplx *>(out);
    Y[0] = 2.0 * e->line.y11(w);
    Y[3] = 0.5 * e->line.y11(w);
    Y[1] = Y[2] = e->line.y12(w);
    return 1;
}

TEST(LineFits, TwoPortLineFormKeepsTheTransferAndTheMeanOfTheEnds)
{
    struct Case {
        const char *what;
        Mode line;
        double f;
    };
    for (const Case &c : {Case{"long", {40.0, 0.02, 0.4e-9}, 1e9}, Case{"short", {40.0, 0.0, 8e-12}, 1e9}}) {
        SCOPED_TRACE(c.what);
        EndsApart e{c.line};
        ArbConv arb = line_record(false, 1);
        const double w = kTwoPi * c.f;
        ASSERT_EQ(FitTwoPortLineForm(ends_apart_eval, "T1", "TEST", 0x1000, w, &arb, nullptr, &e, nullptr,
                                     c.line.tau, kFitMeanEnds),
                  1);
        const double magnitude = std::min(std::exp(-c.line.loss), kLargestTransmission);
        EXPECT_NEAR(arb.propagation[0].real(), std::log(magnitude), 1e-9);
        EXPECT_NEAR(arb.propagation[0].imag(), principal_phase(-w * c.line.tau), 1e-9);
        EXPECT_NEAR(std::abs(arb.modal_admittance[0] - 1.0 / c.line.z0), 0.0, 1e-9 / c.line.z0);
        EXPECT_NEAR(arb.delays[0], c.line.tau, 1e-6 * c.line.tau);
    }
    // Without a delay there is no line form.
    EndsApart e{{40.0, 0.0, 0.4e-9}};
    ArbConv arb = line_record(false, 1);
    EXPECT_EQ(FitTwoPortLineForm(ends_apart_eval, "T1", "TEST", 0x1000, 1e9, &arb, nullptr, &e, nullptr, 0.0, 0), 5);
}

// The resistive line of a conductance g: z = e^-x, Y0 = g sinh x with
// x = 1e-3, so Y12 = -2 Y0 z / (1 - z^2) = -g and Y11 = Y0 (1 + z^2) /
// (1 - z^2) = g cosh x; in the impedance record the modal value is 1 / Y0.
TEST(LineFits, ResistiveLineHoldsItsConductance)
{
    const double g = 0.02;
    for (bool impedances : {false, true}) {
        ArbConv arb = line_record(impedances, 1);
        ASSERT_EQ(ResistiveLineForm(&arb, g), 1);
        ASSERT_EQ(arb.delays.size(), 1u);
        EXPECT_EQ(arb.delays[0], 0.0);
        const cplx z = std::exp(arb.propagation[0]);
        const cplx y0 = impedances ? 1.0 / arb.modal_admittance[0] : arb.modal_admittance[0];
        EXPECT_NEAR(std::abs(-2.0 * y0 * z / (1.0 - z * z) + g), 0.0, 1e-12 * g);
        EXPECT_NEAR(std::abs(y0 * (1.0 + z * z) / (1.0 - z * z) - g * std::cosh(1e-3)), 0.0, 1e-12 * g);
        EXPECT_EQ(arb.time_domain_flags & 1, 1);
    }
}
