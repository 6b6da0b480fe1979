// The rectangular waveguide against the TE10 mode of a filled guide (phase
// constant, cut-off, power-voltage impedance, the textbook wall loss) and its
// line-calculator slots; the PIN diodes against their lumped networks and
// their rational forms.
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "devices/corva/corva.h"
#include "devices/line_element.h"
#include "devices/line_calculator.h"
#include "tran/arbconv.h"
#include "utils/utils.h"

namespace {

using namespace corva;

std::vector<UserParamValue> defaults(const USER_MODEL &m)
{
    std::vector<UserParamValue> v(static_cast<size_t>(m.parameter_count));
    for (int i = 0; i < m.parameter_count; ++i) {
        v[i].type = USER_REAL;
        v[i].value.real = m.params[i].default_value;
    }
    return v;
}
void set(const USER_MODEL &m, std::vector<UserParamValue> &v, const char *name, double x)
{
    for (int i = 0; i < m.parameter_count; ++i)
        if (std::strcmp(m.params[i].name, name) == 0) {
            v[i].value.real = x;
            return;
        }
    ADD_FAILURE() << name;
}
std::vector<cplx> eval(const USER_MODEL &m, std::vector<UserParamValue> &v, double w, int *status = nullptr)
{
    const int n = m.number_of_ports;
    std::vector<double> out(2 * static_cast<size_t>(n) * n, 0.0);
    const int result = m.eval("W1", kModeChanged, w, out.data(), n, v.data(), nullptr, nullptr);
    if (status)
        *status = result;
    std::vector<cplx> y(static_cast<size_t>(n) * n);
    for (size_t k = 0; k < y.size(); ++k)
        y[k] = {out[2 * k], out[2 * k + 1]};
    return y;
}

// A 22.86 x 10.16 mm air-filled guide (cut-off 6.557 GHz) of 0.1 m.
struct Guide {
    double a = 22.86e-3, b = 10.16e-3, len = 0.1;
    double kc() const { return kPi / a; }
    std::vector<UserParamValue> values(double rho = 0) const
    {
        std::vector<UserParamValue> v = defaults(u_rwg);
        set(u_rwg, v, "A", a);
        set(u_rwg, v, "B", b);
        set(u_rwg, v, "L", len);
        set(u_rwg, v, "Rho", rho);
        return v;
    }
};

TEST(CorvaWaveguide, Te10AboveAndBelowCutOff)
{
    const Guide g;
    for (double f : {4e9, 6e9, 8e9, 10e9, 12e9}) {
        std::vector<UserParamValue> v = g.values();
        const double w = kTwoPi * f, k = w / kLightSpeed;
        const std::vector<cplx> y = eval(u_rwg, v, w);
        // Above cut-off beta = sqrt(k^2 - kc^2) and Zc = 2 (B/A) w mu0 / beta;
        // below it gamma = sqrt(kc^2 - k^2) and Zc = 2 (B/A) j w mu0 / gamma.
        cplx gamma, zc;
        if (k > g.kc()) {
            gamma = cplx(0, std::sqrt(k * k - g.kc() * g.kc()));
            zc = 2 * (g.b / g.a) * w * kMu0 / gamma.imag();
        } else {
            gamma = std::sqrt(g.kc() * g.kc() - k * k);
            zc = cplx(0, 2 * (g.b / g.a) * w * kMu0 / gamma.real());
        }
        const cplx gl = gamma * g.len;
        const cplx y11 = std::cosh(gl) / std::sinh(gl) / zc, y12 = -1.0 / std::sinh(gl) / zc;
        EXPECT_NEAR(std::abs(y[0] / y11 - 1.0), 0.0, 1e-6) << f;
        EXPECT_NEAR(std::abs(y[1] / y12 - 1.0), 0.0, 1e-6) << f;
    }
}

TEST(CorvaWaveguide, WallLossIsTheTextbookTe10Loss)
{
    // alpha_c = Rs (1 + (2b/a)(fc/f)^2) / (eta b sqrt(1 - (fc/f)^2)), with
    // Rs = sqrt(w mu0 rho / 2) for copper; A_DB = 8.686 alpha L.
    const Guide g;
    const double rho = 1.724e-8, f = 10e9, w = kTwoPi * f, fc = kLightSpeed / (2 * g.a);
    const double rs = std::sqrt(w * kMu0 * rho / 2), eta = 376.7303664;
    const double alpha = rs * (1 + 2 * g.b / g.a * (fc / f) * (fc / f)) / (eta * g.b * std::sqrt(1 - (fc / f) * (fc / f)));
    std::vector<UserParamValue> v = g.values(1.0);
    reinit_vadozeda_slots();
    SetVadoZedaSuppressError(1);
    ASSERT_EQ(u_rwg.eval("W1", 0x11, w, nullptr, 2, v.data(), nullptr, nullptr), 1);
    const double beta = std::sqrt(w * w / (kLightSpeed * kLightSpeed) - g.kc() * g.kc());
    EXPECT_NEAR(VadoZedaSlotValue(4) / (alpha * g.len * 8.685889638), 1.0, 1e-4);
    EXPECT_NEAR(VadoZedaSlotValue(3), beta * g.len * 180 / kPi, 1e-3);
    // K_Eff = (beta c / w)^2 = 1 - (fc/f)^2 for an air guide.
    EXPECT_NEAR(VadoZedaSlotValue(8), 1 - (fc / f) * (fc / f), 1e-6);
    EXPECT_NEAR(VadoZedaSlotValue(0), 2 * (g.b / g.a) * w * kMu0 / beta, 1e-3);
    // Below cut-off: no phase, the evanescent loss in A_DB unclamped.
    reinit_vadozeda_slots();
    SetVadoZedaSuppressError(1);
    std::vector<UserParamValue> lossless = g.values();
    set(u_rwg, lossless, "L", 10.0);
    const double w4 = kTwoPi * 4e9, k4 = w4 / kLightSpeed, a4 = std::sqrt(g.kc() * g.kc() - k4 * k4);
    ASSERT_EQ(u_rwg.eval("W1", 0x11, w4, nullptr, 2, lossless.data(), nullptr, nullptr), 1);
    EXPECT_EQ(VadoZedaSlotValue(3), 0.0);
    EXPECT_EQ(VadoZedaSlotValue(8), 0.0);
    EXPECT_NEAR(VadoZedaSlotValue(4), a4 * 10 * 8.685889638, 1e-6);
    EXPECT_GT(a4 * 10, 87.0);
    SetVadoZedaSuppressError(0);
    reinit_vadozeda_slots();
    // The matrix holds the loss at 87 nepers: finite entries.
    const std::vector<cplx> y = eval(u_rwg, lossless, w4);
    for (const cplx &e : y)
        EXPECT_TRUE(std::isfinite(e.real()) && std::isfinite(e.imag()));
}

TEST(CorvaWaveguide, SidesChecksAndTermination)
{
    // B > A: the sides are exchanged (RWG, RWGT); Er below 1 is refused.
    const Guide g;
    std::vector<UserParamValue> v = g.values(), swapped = g.values();
    set(u_rwg, swapped, "A", g.b);
    set(u_rwg, swapped, "B", g.a);
    EXPECT_EQ(eval(u_rwg, v, kTwoPi * 9e9), eval(u_rwg, swapped, kTwoPi * 9e9));
    int status = 0;
    gError = 0;
    set(u_rwg, v, "Er", 0.9);
    eval(u_rwg, v, kTwoPi * 9e9, &status);
    EXPECT_EQ(status, kEvalFailed);
    std::vector<UserParamValue> t = defaults(u_rwgt);
    set(u_rwgt, t, "A", g.a);
    set(u_rwgt, t, "B", g.b);
    set(u_rwgt, t, "Rho", 0);
    set(u_rwgt, t, "Er", 1.0);
    const double w = kTwoPi * 10e9, beta = std::sqrt(w * w / (kLightSpeed * kLightSpeed) - g.kc() * g.kc());
    EXPECT_NEAR(std::abs(eval(u_rwgt, t, w)[0] * (2 * (g.b / g.a) * w * kMu0 / beta) - 1.0), 0.0, 1e-9);
    // At DC the termination is nearly a short: 1 / 1e-4.
    EXPECT_NEAR(eval(u_rwgt, t, 1.0)[0].real(), 1e4, 1e-6);
    set(u_rwgt, t, "Er", 0.5);
    eval(u_rwgt, t, w, &status);
    EXPECT_EQ(status, kEvalFailed);
    gError = 0;
    // The fin: a finite, reciprocal, symmetric two-port.
    std::vector<UserParamValue> fin = defaults(u_rwgindf);
    set(u_rwgindf, fin, "A", g.a);
    set(u_rwgindf, fin, "B", g.b);
    set(u_rwgindf, fin, "L", 5e-3);
    const std::vector<cplx> yf = eval(u_rwgindf, fin, kTwoPi * 15e9, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(yf[0], yf[3]);
    EXPECT_EQ(yf[1], yf[2]);
    EXPECT_TRUE(std::isfinite(std::abs(yf[0])));
}

// Zs = Rs + jwLs + 1/(1/Rj + jwCj); PIN2 = 1/Zs + jwCp, PIN = 1/(Zs + 1/(jwCb)) + jwCg.
cplx zs(double cj, double rj, double rs, double ls, double w)
{
    return rs + cplx(0, w * ls) + 1.0 / (1.0 / rj + cplx(0, w * cj));
}

TEST(CorvaPin, AdmittancesAreTheLumpedNetworksAndTheirRationalForms)
{
    const double cj = 0.2e-12, rj = 5e3, rs = 1.5, ls = 0.8e-9, cp = 0.1e-12, cb = 10e-12, cg = 0.05e-12;
    std::vector<UserParamValue> p2 = defaults(u_pin2), p = defaults(u_pin);
    for (auto [name, x] : {std::pair{"Cj", cj}, {"Rj", rj}, {"Rs", rs}, {"Ls", ls}}) {
        set(u_pin2, p2, name, x);
        set(u_pin, p, name, x);
    }
    set(u_pin2, p2, "Cp", cp);
    set(u_pin, p, "Cb", cb);
    set(u_pin, p, "Cg", cg);
    for (double f : {1e6, 1e8, 1e9, 5e9}) {
        const double w = kTwoPi * f;
        const cplx want2 = 1.0 / zs(cj, rj, rs, ls, w) + cplx(0, w * cp);
        const cplx want = 1.0 / (zs(cj, rj, rs, ls, w) + 1.0 / cplx(0, w * cb)) + cplx(0, w * cg);
        const std::vector<cplx> y2 = eval(u_pin2, p2, w), y = eval(u_pin, p, w);
        EXPECT_NEAR(std::abs(y2[0] / want2 - 1.0), 0.0, 1e-12) << f;
        EXPECT_EQ(y2[1], -y2[0]);
        EXPECT_NEAR(std::abs(y[0] / want - 1.0), 0.0, 1e-12) << f;
        for (const USER_MODEL *m : {&u_pin, &u_pin2}) {
            ArbConv *arb = CreateArbConv(kArbLaplace, 2, false);
            std::vector<UserParamValue> &v = m == &u_pin ? p : p2;
            ASSERT_EQ(m->eval("D1", kModeLaplace, w, reinterpret_cast<double *>(arb), 2, v.data(), nullptr, nullptr),
                      1);
            cplx value = 0, *entry[4] = {&value, nullptr, nullptr, nullptr};
            EvalArbConvDevice("D1", entry, arb, 2, false, w, 0.0);
            EXPECT_NEAR(std::abs(value / (m == &u_pin ? want : want2) - 1.0), 0.0, 1e-9) << m->name << " " << f;
            FreeArbConv(&arb);
        }
    }
    // PIN2 at DC: 1/(Rs + Rj); PIN: an open (the by-pass capacitor).
    EXPECT_NEAR(eval(u_pin2, p2, 0.0)[0].real(), 1.0 / (rs + rj), 1e-15);
    EXPECT_EQ(eval(u_pin, p, 0.0)[0], cplx(0, 0));
    // PIN at w Cb Im Zs = 1: y = 1/Re Zs + jwCg. With Cj = 0 Zs = Rs + Rj + jwLs.
    std::vector<UserParamValue> series = p;
    set(u_pin, series, "Cj", 0);
    const double w0 = 1.0 / std::sqrt(ls * cb);
    const cplx y0 = eval(u_pin, series, w0)[0];
    EXPECT_NEAR(std::abs(y0 - (1.0 / (rs + rj) + cplx(0, w0 * cg))), 0.0, 1e-12);
}

} // namespace

namespace {

// unicap: at the series resonance 1 / sqrt(Ls Cnom) the branch is Rlead
// alone; a series land gains its open-end, step and internal capacitances
// over a shunt one; the saved block follows a change (mode bit 0x1).
TEST(CorvaSmt, SeriesResonanceLandsAndRefreshedBlock)
{
    std::vector<UserParamValue> v(15);
    const double values[13] = {1e-9, 4.3, 31, 0.05, 300, 100, 10, 60, 40, 30, 60, 30, 20};
    for (int i = 0; i < 13; ++i) {
        v[i].type = USER_REAL;
        v[i].value.real = values[i];
    }
    char series_text[] = "series", shunt_text[] = "shunt";
    v[13].type = v[14].type = USER_STRING;
    v[13].value.text = shunt_text;
    v[14].value.text = series_text;
    void *saved = nullptr;
    auto y = [&](double w, int mode) {
        std::vector<double> out(8);
        EXPECT_EQ(u_unicap.eval("C1", mode, w, out.data(), 2, v.data(), nullptr, &saved), 1);
        return std::vector<cplx>{{out[0], out[1]}, {out[2], out[3]}, {out[4], out[5]}, {out[6], out[7]}};
    };
    // The line under the part (Er 4.3, H 31 mil, W 60 mil, u = H/W) per mil:
    //   C' = (W (0.23/H + 0.0015) + (1.9729/H + 0.3346))
    //        ((Er - 1)/(2 sqrt(12u + 1)) + (Er + 1)/2) 1e-15
    //      = 0.93340323 x 3.26491869 x 1e-15 = 3.0474856e-15 F,
    //   L' = ((3.7225 - 0.00307 W)(g + 0.184 g^2 + 0.011 g^3 - 0.012 g^4 - 0.0089 g^5)
    //        + 5.58108) 1e-12 with g = ln(pi u) = 0.48437253,
    //      = 7.4489282e-12 H.
    const double er = 4.3, h = 31, w = 60, u = h / w, g = std::log(M_PI * u);
    const double cp = (w * (0.23 / h + 0.0015) + (1.9729 / h + 0.3346)) *
                      ((er - 1) / (2 * std::sqrt(12 * u + 1)) + (er + 1) / 2) * 1e-15;
    const double lp =
        ((3.7225 - 0.00307 * w) * (g + 0.184 * g * g + 0.011 * std::pow(g, 3) - 0.012 * std::pow(g, 4) -
                                   0.0089 * std::pow(g, 5)) +
         5.58108) *
        1e-12;
    EXPECT_NEAR(cp, 3.0474856e-15, 1e-22);
    EXPECT_NEAR(lp, 7.4489282e-12, 1e-19);
    // Ls = L' (LenLand1 + LenLand2) + 1e-12 (Lsa + Lsb ln(H + Lsc)).
    const double ls = lp * 60 + 1e-12 * (300 + 100 * std::log(41.0));
    const double w0 = 1 / std::sqrt(ls * 1e-9);
    const std::vector<cplx> at = y(w0, kModeChanged);
    EXPECT_NEAR(std::abs(-at[1] - 1.0 / 0.05), 0.0, 1e-6);
    // Land 1 (shunt): C' LenLand1 + 3e-18; land 2 (series, onto a 20 mil line)
    // more than its land alone.
    EXPECT_NEAR((at[0] + at[1]).imag() / w0, cp * 30 + 3e-18, 1e-20);
    EXPECT_GT((at[3] + at[2]).imag() / w0, cp * 30 + 1e-16);
    // Both shunt after a change: the block is recomputed.
    v[14].value.text = shunt_text;
    const std::vector<cplx> again = y(w0, kModeChanged);
    EXPECT_NEAR((again[3] + again[2]).imag() / w0, cp * 30 + 3e-18, 1e-20);
    element_dispose(&saved);
    EXPECT_EQ(saved, nullptr);
}

} // namespace
