// The element records of the transmission-line and lumped families,
// evaluated through their entries: each admittance matrix against the closed
// form of its physics written here (the ideal line's ABCD matrix, the coupled
// coupler's even/odd superposition, the coaxial line, the exact distributed
// RC line, the quality-factor laws), the DC shorts, the failed checks, the
// line-calculator slots and the rational and line time-domain forms.
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "devices/corva/corva.h"
#include "quality_laws.h"
#include "devices/line_element.h"
#include "devices/line_calculator.h"
#include "tran/arbconv.h"
#include "utils/utils.h"

namespace {

using namespace corva;
using Matrix = std::vector<cplx>;

// The instance's values: every parameter at its default, then the given ones.
struct Values {
    std::vector<UserParamValue> v;
    const USER_MODEL *model;
    explicit Values(const USER_MODEL &m) : v(static_cast<size_t>(m.parameter_count)), model(&m)
    {
        for (int i = 0; i < m.parameter_count; ++i) {
            const ModelParamDef &d = m.params[i];
            v[i].type = static_cast<unsigned char>(d.type & 0xff);
            if (v[i].type == USER_INTEGER)
                v[i].value.integer = static_cast<int>(d.default_value);
            else
                v[i].value.real = d.default_value;
        }
    }
    Values &set(const char *name, double x)
    {
        for (int i = 0; i < model->parameter_count; ++i)
            if (std::strcmp(model->params[i].name, name) == 0) {
                if (v[i].type == USER_INTEGER)
                    v[i].value.integer = static_cast<int>(x);
                else
                    v[i].value.real = x;
                v[i].given = 1;
                return *this;
            }
        ADD_FAILURE() << "no parameter " << name;
        return *this;
    }
};

// The model's Y at w; status through *status.
Matrix evaluate(const USER_MODEL &m, Values &values, double w, int *status = nullptr, int mode = kModeChanged)
{
    const int n = m.number_of_ports;
    std::vector<double> out(2 * static_cast<size_t>(n) * n, -777.0);
    void *saved = nullptr;
    const int result = m.eval("T1", mode, w, out.data(), n, values.v.data(), nullptr, &saved);
    if (status)
        *status = result;
    else
        EXPECT_NE(result, kEvalFailed);
    m.dispose(&saved);
    Matrix y(static_cast<size_t>(n) * n);
    for (size_t k = 0; k < y.size(); ++k)
        y[k] = {out[2 * k], out[2 * k + 1]};
    return y;
}

// The inverse of a small complex matrix by Gauss-Jordan elimination.
Matrix inverse(Matrix a, int n)
{
    Matrix b(static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        b[i * n + i] = 1.0;
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::abs(a[r * n + c]) > std::abs(a[p * n + c]))
                p = r;
        for (int k = 0; k < n; ++k) {
            std::swap(a[c * n + k], a[p * n + k]);
            std::swap(b[c * n + k], b[p * n + k]);
        }
        const cplx d = a[c * n + c];
        for (int k = 0; k < n; ++k) {
            a[c * n + k] /= d;
            b[c * n + k] /= d;
        }
        for (int r = 0; r < n; ++r)
            if (r != c) {
                const cplx f = a[r * n + c];
                for (int k = 0; k < n; ++k) {
                    a[r * n + k] -= f * a[c * n + k];
                    b[r * n + k] -= f * b[c * n + k];
                }
            }
    }
    return b;
}

// S = (I - Z0 Y)(I + Z0 Y)^-1 at z0 on every port.
Matrix y_to_s(const Matrix &y, int n, double z0 = 50.0)
{
    Matrix minus(y.size()), plus(y.size());
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const cplx e = z0 * y[i * n + j];
            minus[i * n + j] = (i == j ? 1.0 : 0.0) - e;
            plus[i * n + j] = (i == j ? 1.0 : 0.0) + e;
        }
    const Matrix inv = inverse(plus, n);
    Matrix s(y.size(), 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                s[i * n + j] += minus[i * n + k] * inv[k * n + j];
    return s;
}

// The two-port S of a line of impedance z, electrical angle theta and loss
// a (nepers) from its ABCD matrix, referred to z0.
Matrix line_s(cplx z, cplx gl, double z0 = 50.0)
{
    const cplx A = std::cosh(gl), B = z * std::sinh(gl), C = std::sinh(gl) / z, D = A;
    const cplx den = A + B / z0 + C * z0 + D;
    return {(A + B / z0 - C * z0 - D) / den, 2.0 / den, 2.0 / den, (-A + B / z0 - C * z0 + D) / den};
}

void expect_near(const Matrix &a, const Matrix &b, double tol, const char *what)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_TRUE(std::isfinite(a[k].real()) && std::isfinite(a[k].imag())) << what << " entry " << k;
        EXPECT_NEAR(std::abs(a[k] - b[k]), 0.0, tol) << what << " entry " << k << ": " << a[k] << " vs " << b[k];
    }
}

TEST(CorvaTransline, IdealLineAgainstItsAbcdMatrix)
{
    // TLIN Z=70 E=90 F=1 GHz at f: theta = 90 f / 1 GHz degrees.
    for (double f : {0.3e9, 1e9, 1.7e9, 2e9, 2.6e9}) {
        Values v(u_tlin);
        v.set("Z", 70).set("E", 90).set("F", 1e9);
        const double w = kTwoPi * f, theta = kPi / 2 * f / 1e9;
        const Matrix s = y_to_s(evaluate(u_tlin, v, w), 2);
        if (std::fabs(std::sin(theta)) > 1e-3) {
            expect_near(s, line_s(70, cplx(0, theta)), 1e-9, "TLIN");
        } else {
            // At the half wave sin theta is held at 1e-5: a through line.
            expect_near(s, line_s(70, cplx(0, theta)), 1e-4, "TLIN half wave");
        }
    }
    // The quarter wave: Y11 = 0, Y12 = j / Z.
    Values v(u_tlin);
    v.set("Z", 50).set("E", 90).set("F", 1e9);
    const Matrix y = evaluate(u_tlin, v, kTwoPi * 1e9);
    EXPECT_NEAR(std::abs(y[0]), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(y[1] - cplx(0, 1.0 / 50)), 0.0, 1e-15);
}

TEST(CorvaTransline, FourTerminalLineIsTheLineBetweenItsPairs)
{
    // Ports 1-2 and 3-4: with terminals 2 and 4 grounded the two-port between
    // 1 and 3 is the ideal line.
    Values v(u_tlin4);
    v.set("Z", 35).set("E", 60).set("F", 1e9);
    const Matrix y = evaluate(u_tlin4, v, kTwoPi * 1e9);
    const Matrix y13 = {y[0 * 4 + 0], y[0 * 4 + 2], y[2 * 4 + 0], y[2 * 4 + 2]};
    expect_near(y_to_s(y13, 2), line_s(35, cplx(0, kPi / 3)), 1e-12, "TLIN4");
    // Each row sums to zero: the line floats.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(std::abs(y[i * 4] + y[i * 4 + 1] + y[i * 4 + 2] + y[i * 4 + 3]), 0.0, 1e-15);
}

TEST(CorvaTransline, IdealLinesAreShortsAtDc)
{
    struct Case {
        const USER_MODEL *model;
        std::vector<std::pair<int, int>> shorts;
    } cases[] = {{&u_tlin, {{0, 1}}}, {&u_tlin4, {{0, 2}, {1, 3}}}, {&u_clin, {{0, 3}, {1, 2}}}};
    for (const Case &c : cases) {
        Values v(*c.model);
        const int n = c.model->number_of_ports;
        const Matrix y = evaluate(*c.model, v, 1.0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                cplx expected = i == j ? 1e6 : 0.0;
                for (auto [a, b] : c.shorts)
                    if ((i == a && j == b) || (i == b && j == a))
                        expected = -1e6;
                EXPECT_EQ(y[i * n + j], expected) << c.model->name << " " << i << j;
            }
        // Just above 1 rad/s the line matrix is written.
        const Matrix above = evaluate(*c.model, v, 1.0001);
        EXPECT_NE(above[0], cplx(1e6, 0)) << c.model->name;
    }
}

TEST(CorvaTransline, CoupledPairAgainstEvenOddSuperposition)
{
    // Ze = 100, Zo = 25 on 50 ohm (sqrt(Ze Zo)): coupling C = (Ze - Zo)/(Ze + Zo)
    // = 0.6; the coupled port is 2 (same end), the through port 4 (line a runs
    // 1-4), the isolated port 3:
    //   S21 = j C sin t / (sqrt(1 - C^2) cos t + j sin t),
    //   S41 = sqrt(1 - C^2) / (sqrt(1 - C^2) cos t + j sin t), S11 = S31 = 0.
    const double c = 0.6, k = std::sqrt(1 - c * c);
    for (double f : {0.25e9, 1e9, 1.4e9}) {
        Values v(u_clin);
        v.set("Ze", 100).set("Zo", 25).set("E", 90).set("F", 1e9);
        const double t = kPi / 2 * f / 1e9;
        const Matrix s = y_to_s(evaluate(u_clin, v, kTwoPi * f), 4);
        const cplx den(k * std::cos(t), std::sin(t));
        EXPECT_NEAR(std::abs(s[0]), 0.0, 1e-12) << f;
        EXPECT_NEAR(std::abs(s[1 * 4 + 0] - cplx(0, c * std::sin(t)) / den), 0.0, 1e-12) << f;
        EXPECT_NEAR(std::abs(s[2 * 4 + 0]), 0.0, 1e-12) << f;
        EXPECT_NEAR(std::abs(s[3 * 4 + 0] - k / den), 0.0, 1e-12) << f;
        // Line b mirrors line a.
        EXPECT_NEAR(std::abs(s[2 * 4 + 1] - s[3 * 4 + 0]), 0.0, 1e-12) << f;
    }
}

TEST(CorvaTransline, LossyCoupledPairReducesToTwoLines)
{
    // Equal modes (Ze = Zo = 50, Ke = Ko) are two uncoupled lines: 1-4 and 2-3.
    Values v(u_clinp);
    v.set("Ze", 50).set("Zo", 50).set("L", 0.1).set("Ke", 4).set("Ko", 4).set("Ae", 0.5).set("Ao", 0.5);
    const double w = kTwoPi * 0.9e9;
    const Matrix y = evaluate(u_clinp, v, w);
    const Matrix y14 = {y[0], y[3], y[12], y[15]};
    const double alpha = 0.5 * 0.115129255 * 0.1, beta = w * 2 / kLightSpeed * 0.1;
    // The even and odd halves are lines of 2 Ze each: together one 50 ohm line.
    expect_near(y_to_s(y14, 2), line_s(50, cplx(alpha, beta)), 1e-9, "CLINP");
    EXPECT_NEAR(std::abs(y[1]), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(y[2]), 0.0, 1e-15);
}

TEST(CorvaTransline, PhysicalLineQuarterWaveAndLossGrowingAsRootF)
{
    // K = 4: a quarter wave at 1 GHz is c / (4 f sqrt(K)) long.
    const double f0 = 1e9, len = kLightSpeed / (4 * f0 * 2);
    Values lossless(u_tlinp);
    lossless.set("Z", 50).set("L", len).set("K", 4).set("A", 0).set("F", f0);
    const Matrix y = evaluate(u_tlinp, lossless, kTwoPi * f0);
    EXPECT_NEAR(std::abs(y[0]), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(y[1] - cplx(0, 1.0 / 50)), 0.0, 1e-12);
    // A = 1 dB/m at F = 1 GHz on a 2 m line: the series resistance 2 Z alpha(f)
    // with alpha(f) = 0.115129255 sqrt(f/F) Np/m, on the telegrapher's line of
    // L' = Z/c, C' = 1/(Z c); its loss is close to 2 sqrt(f/F) dB.
    for (double f : {1e9, 4e9, 0.25e9}) {
        Values v(u_tlinp);
        v.set("Z", 50).set("L", 2).set("K", 1).set("A", 1).set("F", 1e9);
        const double w = kTwoPi * f, alpha = 0.115129255 * std::sqrt(f / 1e9);
        const cplx Z(2 * 50 * alpha, w * 50 / kLightSpeed), Y(1e-20, w / (50 * kLightSpeed));
        const Matrix s = y_to_s(evaluate(u_tlinp, v, w), 2);
        expect_near(s, line_s(std::sqrt(Z / Y), std::sqrt(Z * Y) * 2.0), 1e-9, "TLINP");
        EXPECT_NEAR(20 * std::log10(std::abs(s[1])), -2 * std::sqrt(f / 1e9), 0.01) << f;
    }
    // F = 0: the attenuation unscaled at every frequency.
    Values flat(u_tlinp);
    flat.set("Z", 50).set("L", 2).set("K", 1).set("A", 1).set("F", 0);
    EXPECT_NEAR(20 * std::log10(std::abs(y_to_s(evaluate(u_tlinp, flat, kTwoPi * 9e9), 2)[1])), -2.0, 1e-3);
}

TEST(CorvaTransline, PhysicalFourTerminalLineAtDcIsItsResistanceNetwork)
{
    // A = 0 and no dielectric conductance: R = 1e-6, G = 0; terminals 1-3 are
    // 1e6 S, 2-4 the 1e6 S shorts, 1-2 unconnected.
    Values v(u_tlinp4);
    v.set("A", 0);
    const Matrix y = evaluate(u_tlinp4, v, 0.5);
    EXPECT_NEAR(y[0].real(), 1e6, 1e-3);
    EXPECT_NEAR(y[2].real(), -1e6, 1e-3);
    EXPECT_NEAR(y[5].real(), 0.5e6, 1e-3);
    EXPECT_NEAR(y[7].real(), -0.5e6, 1e-3);
    EXPECT_EQ(y[1], cplx(0, 0));
}

TEST(CorvaTransline, FailedChecksFailTheEvaluation)
{
    struct Case {
        const USER_MODEL *model;
        const char *parameter;
        double value;
        bool fails;
    } cases[] = {
        {&u_tlin, "Z", 0, true},     {&u_tlin, "F", 0, true},     {&u_tlin4, "Z", 0, true},
        {&u_tlinp, "K", 0.5, true},  {&u_tlinp, "K", 1, false},   {&u_tlinp, "Z", 0, true},
        {&u_tlinp4, "K", 0.5, true}, {&u_clin, "Ze", 0, true},    {&u_clin, "Zo", 200, false},
        {&u_clin, "E", 0, true},     {&u_coax, "Di", 0, true},    {&u_coax, "Do", 36, true},
        {&u_coax, "Er", 0, true},    {&u_coax, "Rho", -1, true},  {&u_coax, "Rho", 0, false},
        {&u_rclin, "R", 0, true},
    };
    for (const Case &c : cases) {
        Values v(*c.model);
        v.set(c.parameter, c.value);
        int status = 0;
        gError = 0;
        evaluate(*c.model, v, kTwoPi * 1e6, &status);
        EXPECT_EQ(status == kEvalFailed, c.fails) << c.model->name << " " << c.parameter << "=" << c.value;
        EXPECT_EQ(gError >= 4, c.fails) << c.model->name << " " << c.parameter;
    }
    gError = 0;
}

TEST(CorvaTransline, CoaxImpedanceAndLineCalculatorSlots)
{
    // Lossless: Z0 = (eta0 / (2 pi sqrt(Er))) ln(Do/Di), beta = w sqrt(Er)/c.
    const double eta0 = std::sqrt(kMu0 / kEpsilon0), er = 2.1, di = 1e-3, dO = 3.5e-3, len = 0.2, f = 3e9;
    const double z0 = eta0 / (kTwoPi * std::sqrt(er)) * std::log(dO / di);
    Values v(u_coax);
    v.set("Di", di).set("Do", dO).set("L", len).set("Er", er).set("TanD", 0).set("Rho", 0);
    const double w = kTwoPi * f, beta = w * std::sqrt(er * kMu0 * kEpsilon0);
    const Matrix y = evaluate(u_coax, v, w);
    const Matrix y13 = {y[0], y[2], y[8], y[10]};
    expect_near(y_to_s(y13, 2), line_s(z0, cplx(0, beta * len)), 1e-6, "COAX");

    reinit_vadozeda_slots();
    SetVadoZedaSuppressError(1);
    int status = 0;
    EXPECT_EQ(u_coax.eval("T1", 0x11, w, nullptr, 4, v.v.data(), nullptr, nullptr), 1);
    EXPECT_NEAR(VadoZedaSlotValue(0), z0, 1e-4);
    EXPECT_NEAR(VadoZedaSlotValue(3), beta * len * 180 / kPi, 1e-6);
    EXPECT_NEAR(VadoZedaSlotValue(4), 0.0, 1e-9);
    EXPECT_FALSE(VadoZedaSlotValid(1));
    // At a line-calculator frequency of 0: the lossless impedance, no phase,
    // and the DC loss of the inner conductor (copper, 1.724e-8 ohm m).
    reinit_vadozeda_slots();
    SetVadoZedaSuppressError(1);
    v.set("Rho", 1);
    EXPECT_EQ(u_coax.eval("T1", 0x11, 0.0, nullptr, 4, v.v.data(), nullptr, nullptr), 1);
    const double z_dc = 376.7303664 * std::log(dO / di) / (kTwoPi * std::sqrt(er));
    const double r_dc = 1.724e-8 / (kPi * di * di / 4);
    EXPECT_NEAR(VadoZedaSlotValue(0), z_dc, 1e-9);
    EXPECT_EQ(VadoZedaSlotValue(3), 0.0);
    EXPECT_NEAR(VadoZedaSlotValue(4), r_dc / (2 * z_dc) * len * 8.685889638, 1e-9);
    // A failed check is silent there but still fails the evaluation.
    SetVadoZedaSuppressError(1);
    gError = 0;
    v.set("Do", 0.5e-3);
    status = u_coax.eval("T1", 0x11, w, nullptr, 4, v.v.data(), nullptr, nullptr);
    EXPECT_EQ(status, kEvalFailed);
    EXPECT_EQ(gError, 0);
    SetVadoZedaSuppressError(0);
    reinit_vadozeda_slots();
}

TEST(CorvaTransline, CoaxDefaultsNearFiftyOhms)
{
    // Di 36, Do 121, Er 2.1: (60 / sqrt(2.1)) ln(121/36) = 50.2 ohm.
    Values v(u_coax);
    reinit_vadozeda_slots();
    SetVadoZedaSuppressError(1);
    EXPECT_EQ(u_coax.eval("T1", 0x11, kTwoPi * 1e10, nullptr, 4, v.v.data(), nullptr, nullptr), 1);
    EXPECT_NEAR(VadoZedaSlotValue(0), 59.9585 / std::sqrt(2.1) * std::log(121.0 / 36.0), 0.05);
    SetVadoZedaSuppressError(0);
}

TEST(CorvaTransline, RcLineAgainstTheExactDistributedLine)
{
    // Z0 = sqrt(R / (jwC)), gamma = sqrt(jwRC): Y11 = coth(gamma l)/Z0,
    // Y12 = -csch(gamma l)/Z0.
    const double R = 100, C = 1e-9, len = 0.05;
    for (double f : {1e4, 1e6, 1e8}) {
        Values v(u_rclin);
        v.set("R", R).set("C", C).set("L", len);
        const double w = kTwoPi * f;
        const Matrix y = evaluate(u_rclin, v, w);
        const cplx z0 = std::sqrt(R / cplx(0, w * C)), gl = std::sqrt(cplx(0, w * R * C)) * len;
        EXPECT_NEAR(std::abs(y[0] / (std::cosh(gl) / std::sinh(gl) / z0) - 1.0), 0.0, 1e-10) << f;
        EXPECT_NEAR(std::abs(y[1] / (-1.0 / std::sinh(gl) / z0) - 1.0), 0.0, 1e-10) << f;
    }
    // At DC: a series resistance R L between the terminals.
    Values v(u_rclin);
    v.set("R", R).set("C", C).set("L", len);
    const Matrix y = evaluate(u_rclin, v, 1.0);
    EXPECT_NEAR(y[0].real(), 1.0 / (R * len), 1e-9);
    EXPECT_NEAR(y[1].real(), -1.0 / (R * len), 1e-9);
}

TEST(CorvaTransline, LineTimeDomainFormsCarryImpedanceAndDelay)
{
    // TLIN: delay E / (360 F), one mode of admittance 1/Z.
    Values v(u_tlin);
    v.set("Z", 75).set("E", 180).set("F", 1e9);
    ArbConv line;
    EXPECT_EQ(u_tlin.eval("T1", kModeLineForm, 0.0, reinterpret_cast<double *>(&line), 2, v.v.data(), nullptr,
                          nullptr),
              1);
    ASSERT_EQ(line.delays.size(), 1u);
    EXPECT_DOUBLE_EQ(line.delays[0], 180.0 / (360.0 * 1e9));
    EXPECT_NEAR(std::abs(line.modal_admittance[0] - 1.0 / 75.0), 0.0, 1e-15);
    EXPECT_EQ(line.propagation[0], cplx(0, 0));
    EXPECT_EQ(line.time_domain_flags, 1);
    // CLIN: two modes with weights 1/2 and modal admittances 1/Ze, 1/Zo.
    Values c(u_clin);
    c.set("F", 1e9);
    ArbConv pair;
    EXPECT_EQ(u_clin.eval("T1", kModeLineForm | kModeChanged, kTwoPi * 1e9, reinterpret_cast<double *>(&pair), 4,
                          c.v.data(), nullptr, nullptr),
              1);
    ASSERT_EQ(pair.modal_admittance.size(), 4u);
    EXPECT_EQ(pair.modal_transform, (std::vector<cplx>{0.5, 0.5, 0.5, -0.5}));
    EXPECT_NEAR(std::abs(pair.modal_admittance[0] - 1.0 / 100), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(pair.modal_admittance[3] + 1.0 / 25), 0.0, 1e-15);
    EXPECT_DOUBLE_EQ(pair.delays[1], 0.25e-9);
    EXPECT_NEAR(std::abs(pair.propagation[0] - cplx(0, -kTwoPi * 1e9 * 0.25e-9)), 0.0, 1e-12);
    // A record of kind 12 (wave form line set) holds impedances.
    ArbConv wave;
    wave.kind = 12;
    CTLtoArbConv(100.0, 25.0, 0.0, 0.0, 1e-9, 1e-9, &wave, 1);
    EXPECT_EQ(wave.modal_admittance, (std::vector<cplx>{50.0, 50.0, 12.5, -12.5}));
    TLStubtoArbConv(50.0, 0.0, 1e-9, &wave, 1);
    EXPECT_EQ(wave.line_variant, 1);
    EXPECT_EQ(wave.modal_admittance[0], cplx(50.0, 0.0));
}

// NTLtoArbConv stores m modes of one delay with the caller's propagation
// terms, modal transformation and modal admittances; a wave-form line set
// (kind 12) holds the inverse, impedances; a singular admittance matrix
// leaves the record as it was.
TEST(CorvaTransline, CoupledLineSetBuilderStoresItsModes)
{
    const cplx prop[3] = {cplx(-0.1, -1.0), cplx(-0.2, -1.1), cplx(-0.3, -1.2)};
    const cplx y[9] = {0.02, 0.005, 0.0, 0.005, 0.02, 0.005, 0.0, 0.005, 0.02};
    const cplx t[9] = {1.0, 1.0, 1.0, 1.0, 0.0, -1.0, 1.0, -2.0, 1.0};
    ArbConv admittances;
    ASSERT_EQ(NTLtoArbConv(3, prop, 2e-9, y, t, &admittances, 1), 1);
    EXPECT_EQ(admittances.propagation, (std::vector<cplx>(prop, prop + 3)));
    EXPECT_EQ(admittances.delays, (std::vector<double>(3, 2e-9)));
    EXPECT_EQ(admittances.modal_transform, (std::vector<cplx>(t, t + 9)));
    EXPECT_EQ(admittances.modal_admittance, (std::vector<cplx>(y, y + 9)));
    EXPECT_EQ(admittances.line_variant, 1);
    ArbConv wave;
    wave.kind = 12;
    ASSERT_EQ(NTLtoArbConv(3, prop, 2e-9, y, t, &wave, 0), 1);
    ASSERT_EQ(wave.modal_admittance.size(), 9u);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            cplx product = 0;
            for (int j = 0; j < 3; ++j)
                product += y[i * 3 + j] * wave.modal_admittance[j * 3 + k];
            EXPECT_LT(std::abs(product - (i == k ? 1.0 : 0.0)), 1e-12) << i << k;
        }
    const cplx singular[4] = {1.0, 2.0, 2.0, 4.0}, two[2] = {0.0, 0.0}, identity[4] = {1.0, 0.0, 0.0, 1.0};
    ArbConv kept;
    kept.kind = 12;
    EXPECT_EQ(NTLtoArbConv(2, two, 1e-9, singular, identity, &kept, 0), 0);
    EXPECT_TRUE(kept.modal_admittance.empty());
    EXPECT_TRUE(kept.propagation.empty());
}

// ---- Lumped elements with Q ----------------------------------------------------------

cplx series_y(const Matrix &y)
{
    EXPECT_EQ(y[0], y[3]);
    EXPECT_EQ(y[1], -y[0]);
    EXPECT_EQ(y[2], -y[0]);
    return y[0];
}

TEST(CorvaLumped, CapacitorLossModesAtFAndFourF)
{
    // G at f: mode 1 wq C / Q, mode 2 sqrt(w wq) C / Q, mode 3 w C / Q.
    const double C = 1e-12, Q = 100, F = 1e9, wq = kTwoPi * F;
    for (int mode = 1; mode <= 3; ++mode)
        for (double f : {F, 4 * F}) {
            Values v(u_capq);
            v.set("C", C).set("Q", Q).set("F", F).set("Mode", mode);
            const double w = kTwoPi * f;
            const double g = mode == 1 ? wq * C / Q : mode == 2 ? std::sqrt(w * wq) * C / Q : w * C / Q;
            const cplx y = series_y(evaluate(u_capq, v, w));
            EXPECT_NEAR(y.real(), g, 1e-18) << mode << " " << f;
            EXPECT_NEAR(y.imag(), w * C, 1e-15) << mode << " " << f;
        }
    Values zero(u_capq);
    zero.set("Q", 0);
    EXPECT_EQ(series_y(evaluate(u_capq, zero, 1e10)).real(), 1e-9);
}

TEST(CorvaLumped, InductorLossModesAtFAndFourF)
{
    // The laws of quality_laws.h; mode 3 with Rdc = Rq / 2.
    const double L = 10e-9, Q = 40, F = 1e8, wq = kTwoPi * F, rq = wq * L / Q;
    for (int mode = 1; mode <= 3; ++mode)
        for (double ratio : {1.0, 4.0}) {
            Values v(u_indq);
            const double rdc = mode == 3 ? rq / 2 : 0.0;
            v.set("L", L).set("Q", Q).set("F", F).set("Mode", mode).set("Rdc", rdc);
            const double w = wq * ratio;
            const cplx z = inductor_loss_law(mode, ratio, rq, w * L, rdc);
            const double R = z.real(), X = z.imag();
            const cplx y = series_y(evaluate(u_indq, v, w));
            EXPECT_NEAR(std::abs(y * cplx(R, X) - 1.0), 0.0, 1e-12) << mode << " " << ratio;
        }
    // Mode 1 at DC: X = 0, y = 1 / Rq.
    Values v(u_indq);
    v.set("L", L).set("Q", Q).set("F", F).set("Mode", 1);
    EXPECT_NEAR(std::abs(series_y(evaluate(u_indq, v, 1.0)) - 1.0 / rq), 0.0, 1e-12);
}

TEST(CorvaLumped, ParallelAndSeriesPairsCombineTheirParts)
{
    const double L = 50e-9, C = 2e-12, Ql = 30, Qc = 200, F = 5e8;
    const double wq = kTwoPi * F, rl = wq * L / Ql, gc = wq * C / Qc;
    for (double f : {F, 4 * F}) {
        const double w = kTwoPi * f;
        const cplx yc(gc, w * C), zl(rl, w * L);
        Values p(u_plcq), s(u_slcq);
        for (Values *v : {&p, &s})
            v->set("L", L).set("Ql", Ql).set("Fl", F).set("C", C).set("Qc", Qc).set("Fc", F);
        EXPECT_NEAR(std::abs(series_y(evaluate(u_plcq, p, w)) - (yc + 1.0 / zl)), 0.0, 1e-14) << f;
        EXPECT_NEAR(std::abs(series_y(evaluate(u_slcq, s, w)) - 1.0 / (zl + 1.0 / yc)), 0.0, 1e-14) << f;
    }
}

TEST(CorvaLumped, RationalFormsMatchTheAdmittance)
{
    // N(s)/D(s) of each element at s = jw equals its mode-1 admittance at w,
    // and at s = 0 the DC values: PLCQ (1 + R G)/R, SLCQ G/(1 + R G).
    const double w = kTwoPi * 3e8;
    for (const USER_MODEL *m : {&u_capq, &u_indq, &u_plcq, &u_slcq}) {
        Values v(*m);
        ArbConv *arb = CreateArbConv(kArbLaplace, 2, false);
        ASSERT_EQ(m->eval("T1", kModeLaplace, w, reinterpret_cast<double *>(arb), 2, v.v.data(), nullptr, nullptr), 1);
        cplx value = 0, *entry[4] = {&value, nullptr, nullptr, nullptr};
        EvalArbConvDevice("T1", entry, arb, 2, false, w, 0.0);
        const cplx y = series_y(evaluate(*m, v, w));
        EXPECT_NEAR(std::abs(value / y - 1.0), 0.0, 1e-12) << m->name;
        FreeArbConv(&arb);
    }
    const double L = 2e-6, C = 2e-6, R = kTwoPi * 3e8 * L / 50, G = kTwoPi * 3e8 * C / 50;
    struct Case {
        const USER_MODEL *m;
        double dc;
    } cases[] = {{&u_plcq, (1 + R * G) / R}, {&u_slcq, G / (1 + R * G)}};
    for (const Case &c : cases) {
        Values v(*c.m);
        ArbConv *arb = CreateArbConv(kArbLaplace, 2, false);
        ASSERT_EQ(c.m->eval("T1", kModeLaplace, 0.0, reinterpret_cast<double *>(arb), 2, v.v.data(), nullptr, nullptr),
                  1);
        cplx value = 0, *entry[4] = {&value, nullptr, nullptr, nullptr};
        EvalArbConvDevice("T1", entry, arb, 2, false, 0.0, 0.0);
        EXPECT_NEAR(value.real() / c.dc, 1.0, 1e-12) << c.m->name;
        FreeArbConv(&arb);
    }
}

TEST(CorvaLumped, WarningsDoNotFailTheEvaluation)
{
    Values v(u_indq);
    v.set("L", -1e-9).set("Q", -1).set("Mode", 7).set("Rdc", -1);
    int status = 0;
    gError = 0;
    evaluate(u_indq, v, kTwoPi * 1e8, &status);
    EXPECT_EQ(status, 1);
    EXPECT_LT(gError, 4);
    EXPECT_EQ(generic_recip2(nullptr)[1], 1);
    EXPECT_EQ(generic_recip4(nullptr)[4], 1);
}

} // namespace

namespace {

TEST(CorvaFramework, WrongValueTypeFailsTheEvaluationAndTheProgramGoesOn)
{
    // RCLIN confirms its values are reals; an integer slot is a model fault
    // that fails this evaluation (it used to end the program).
    Values v(corva::u_rclin);
    v.v[0].type = USER_INTEGER;
    v.v[0].value.integer = 3;
    int status = 0;
    gError = 0;
    evaluate(corva::u_rclin, v, 1e6, &status);
    EXPECT_EQ(status, corva::kEvalFailed);
    EXPECT_GE(gError, 4);
    gError = 0;
}

TEST(CorvaFramework, ModelReportsAreQuietUnderTheLineCalculator)
{
    gError = 0;
    SetVadoZedaSuppressError(1);
    PrintError(2, "an error of a trial geometry\n");
    EXPECT_EQ(gError, 0);
    SetVadoZedaSuppressError(0);
    PrintError(2, "an error\n");
    EXPECT_EQ(gError, 4);
    gError = 0;
}

} // namespace
