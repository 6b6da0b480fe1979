// MACLIN's transmission-line description in its admittance form (the
// record a Y-form instance hands to the transient: mode delays, the modal
// transform T and the modal admittance M) against the four-port admittance
// of the same asymmetric pair computed here by multiconductor line theory:
// per-metre capacitances in the dielectric and in air from the
// Kirschning-Jansen symmetric pair of each width, L = (C in air)^-1 / c^2,
// the modes the eigenvectors of L C, and for modal voltages Vm = T V and
// modal currents in M the line's Y11 = M coth(gamma l) T and
// Y12 = -M csch(gamma l) T.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "../devices/corva/ml_closed_forms.h"
#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/distributed/distributed.h"
#include "tran/arbconv.h"

namespace {

using Cx = std::complex<double>;
using Y4 = std::vector<std::vector<Cx>>;
constexpr double kPi = 3.141592653589793, kC0 = 299792458.0;
constexpr double kH = 0.635e-3, kEr = 9.8;

struct M2 {
    double a[2][2];
};
M2 mul(const M2 &x, const M2 &y)
{
    M2 r{};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            r.a[i][j] = x.a[i][0] * y.a[0][j] + x.a[i][1] * y.a[1][j];
    return r;
}
M2 inverse(const M2 &x)
{
    const double d = x.a[0][0] * x.a[1][1] - x.a[0][1] * x.a[1][0];
    return {{{x.a[1][1] / d, -x.a[0][1] / d}, {-x.a[1][0] / d, x.a[0][0] / d}}};
}

// The strips' terminals: strip 1 from terminal 1 to 4, strip 2 from 2 to 3.
constexpr int kNear[2] = {0, 1}, kFar[2] = {3, 2};

// The four-port from the near-end block A (2 x 2, complex) and the through
// block B of a symmetric line.
Y4 four_port(const Cx A[2][2], const Cx B[2][2])
{
    Y4 y(4, std::vector<Cx>(4));
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            y[kNear[i]][kNear[j]] = y[kFar[i]][kFar[j]] = A[i][j];
            y[kNear[i]][kFar[j]] = y[kFar[i]][kNear[j]] = B[i][j];
        }
    return y;
}

// The lossless pair of widths W1, W2 at spacing S, length l, at w, by its
// capacitances (times c0) and the eigen-modes of L C; also the modes'
// effective permittivities.
Y4 pair_by_modes(double W1, double W2, double S, double l, double w, double eps[2])
{
    M2 C{}, Ca{};
    const double widths[2] = {W1, W2};
    for (int k = 0; k < 2; ++k) {
        const ml_paper::Pair p = ml_paper::coupled_statics(widths[k] / kH, S / kH, kEr);
        const double ce = std::sqrt(p.eps_e) / p.ze, co = std::sqrt(p.eps_o) / p.zo;
        C.a[k][k] = (ce + co) / 2;
        Ca.a[k][k] = (ce / p.eps_e + co / p.eps_o) / 2;
        C.a[0][1] -= (co - ce) / 4;
        Ca.a[0][1] -= (co / p.eps_o - ce / p.eps_e) / 4;
    }
    C.a[1][0] = C.a[0][1];
    Ca.a[1][0] = Ca.a[0][1];
    // (L c0)(C c0) E = E diag(eps): the columns of E the modes' voltages.
    const M2 A = mul(inverse(Ca), C);
    const double half = (A.a[0][0] + A.a[1][1]) / 2, det = A.a[0][0] * A.a[1][1] - A.a[0][1] * A.a[1][0];
    const double root = std::sqrt(half * half - det);
    eps[0] = half + root;
    eps[1] = half - root;
    M2 E{};
    for (int k = 0; k < 2; ++k) {
        E.a[0][k] = A.a[0][1];
        E.a[1][k] = eps[k] - A.a[0][0];
    }
    const M2 Ei = inverse(E);
    // A forward mode k of voltages E_k carries the currents sqrt(eps_k)
    // (C c0 in air) E_k.
    Cx near[2][2] = {}, through[2][2] = {};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) {
                const double theta = w * std::sqrt(eps[k]) * l / kC0;
                const double yk = (Ca.a[i][0] * E.a[0][k] + Ca.a[i][1] * E.a[1][k]) * std::sqrt(eps[k]) * Ei.a[k][j];
                near[i][j] += yk * Cx(0, -1 / std::tan(theta));
                through[i][j] += -yk * Cx(0, -1 / std::sin(theta));
            }
    return four_port(near, through);
}

// The four-port a line description stands for: Y11 = M coth(gamma l) T,
// Y12 = -M csch(gamma l) T, gamma l = -propagation (no loss: j w tau).
Y4 from_line_set(const ArbConv &arb)
{
    Cx near[2][2] = {}, through[2][2] = {};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) {
                const Cx gl = -arb.propagation[k], m = arb.modal_admittance[2 * i + k], t = arb.modal_transform[2 * k + j];
                near[i][j] += m * std::cosh(gl) / std::sinh(gl) * t;
                through[i][j] += -m / std::sinh(gl) * t;
            }
    return four_port(near, through);
}

distributed::SubstrateData alumina()
{
    distributed::SubstrateData s;
    s.values[distributed::kEr] = kEr;
    s.values[distributed::kMur] = 1;
    s.values[distributed::kH] = kH;
    s.values[distributed::kHu] = 1000;
    s.values[distributed::kT] = 0;
    s.values[distributed::kCond] = 1e12;
    s.values[distributed::kTanD] = 0;
    return s;
}

std::vector<UserParamValue> maclin_values(double W1, double W2, double S, double L)
{
    const USER_MODEL &model = corva::u_maclin;
    std::vector<UserParamValue> v(model.parameter_count);
    for (int i = 0; i < model.parameter_count; ++i) {
        v[i].type = model.params[i].type & 0xff;
        v[i].value.real = model.params[i].default_value;
    }
    const double given[4] = {W1, W2, S, L};
    for (int i = 0; i < 4; ++i)
        v[i].value.real = given[i];
    return v;
}

double largest(const Y4 &y)
{
    double m = 0;
    for (const auto &row : y)
        for (const Cx &e : row)
            m = std::fmax(m, std::abs(e));
    return m;
}

// Unequal widths (0.6 and 0.3 mm at 0.2 mm, and 0.5 and 0.1 mm at 0.1 mm)
// 10 cm long on alumina: at 10 MHz, where the modes do not yet disperse,
// the line description's four-port is the pair's by its modes, and its mode
// delays are l sqrt(eps)/c0 of the c and pi modes; at 10 MHz and 3 GHz it is
// the element's own admittance matrix at that frequency. The widths differ
// enough that the voltage ratios of the modes are far from +1 and -1.
TEST(MaclinAdmittanceForm, LineSetIsThePairOfItsModes)
{
    const struct {
        double W1, W2, S;
    } pairs[] = {{0.6e-3, 0.3e-3, 0.2e-3}, {0.5e-3, 0.1e-3, 0.1e-3}};
    const double l = 0.1;
    distributed::SubstrateData substrate = alumina();
    for (const auto &p : pairs) {
        std::vector<UserParamValue> v = maclin_values(p.W1, p.W2, p.S, l);
        for (double f : {10e6, 3e9}) {
            const double w = 2 * kPi * f;
            ArbConv arb;
            arb.kind = kArbLineSet;
            const int mode = corva::kModeChanged | corva::kModeLineForm;
            ASSERT_EQ(corva::u_maclin.eval("A1", mode, w, reinterpret_cast<double *>(&arb), 4, v.data(), &substrate,
                                           nullptr),
                      1);
            ASSERT_EQ(arb.propagation.size(), 2u);
            ASSERT_EQ(arb.modal_transform.size(), 4u);
            ASSERT_EQ(arb.modal_admittance.size(), 4u);
            const Y4 lines = from_line_set(arb);
            // The element's own matrix at w (row-major, complex).
            std::vector<double> out(2 * 16);
            ASSERT_EQ(corva::u_maclin.eval("A1", corva::kModeChanged, w, out.data(), 4, v.data(), &substrate, nullptr),
                      1);
            const double scale = largest(lines);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    const Cx own(out[2 * (4 * i + j)], out[2 * (4 * i + j) + 1]);
                    EXPECT_LE(std::abs(lines[i][j] - own), 1e-9 * scale)
                        << p.W2 << " at " << f << " Y" << i + 1 << j + 1 << " " << lines[i][j] << " " << own;
                }
            if (f > 1e8)
                continue;
            double eps[2];
            const Y4 want = pair_by_modes(p.W1, p.W2, p.S, l, w, eps);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    EXPECT_LE(std::abs(lines[i][j] - want[i][j]), 1e-5 * scale)
                        << p.W2 << " Y" << i + 1 << j + 1 << " " << lines[i][j] << " " << want[i][j];
            // The c mode is the slower: its delay the larger.
            const double tc = std::fmax(arb.delays[0], arb.delays[1]), tpi = std::fmin(arb.delays[0], arb.delays[1]);
            EXPECT_NEAR(tc, l * std::sqrt(eps[0]) / kC0, 1e-5 * tc) << p.W2;
            EXPECT_NEAR(tpi, l * std::sqrt(eps[1]) / kC0, 1e-5 * tpi) << p.W2;
        }
    }
}

} // namespace
