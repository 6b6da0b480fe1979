// The MSCTL linear model: its even and odd modes read back from the 4 x 4 Y
// against the Kirschning-Jansen fits of coupled_microstrip_closed_forms.h,
// its symmetry, and its S against its own Y converted at the reference
// impedance it reports.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "ardent_objects/userdefs.h"
#include "coupled_microstrip_closed_forms.h"
#include "devices/distributed/distributed.h"
#include "model_substrate.h"

extern USER_MODEL u_msctls;

namespace {

using cplx = std::complex<double>;
using hj::kLight;
using hj::kPi;

struct Pair {
    UserParamValue values[4] = {};
    void *saved = nullptr;
    Pair(double W, double S, double L)
    {
        values[0].type = USER_SUBSTRATE;
        for (int k = 1; k < 4; ++k)
            values[k].type = USER_REAL;
        values[1].value.real = W;
        values[2].value.real = S;
        values[3].value.real = L;
    }
    ~Pair() { u_msctls.dispose(&saved); }
    // M[i][j], then (s) the reference impedances in M[4].
    void eval(double w, distributed::SubstrateData &sub, bool s, cplx M[5][4])
    {
        double raw[40] = {};
        ASSERT_EQ(u_msctls.eval("c1", USER_MODE_CHANGED | (s ? USER_MODE_S : 0), w, raw, 4, values, &sub, &saved), 1);
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 4; ++j)
                M[i][j] = {raw[2 * (4 * i + j)], raw[2 * (4 * i + j) + 1]};
    }
};

// A lossless mode line's impedance and permittivity from its self and
// transfer admittances y = -j cot(theta) / Z, t = j / (Z sin(theta)).
void mode_of(cplx y, cplx t, double w, double L, double *z, double *eps)
{
    const double theta = std::acos(-y.imag() / t.imag());
    *z = 1 / (std::sin(theta) * t.imag());
    const double v = w * L / theta;
    *eps = (kLight / v) * (kLight / v);
}

// The inverse of a 4 x 4 complex matrix by Gauss-Jordan with pivoting.
void invert(cplx a[4][4], cplx inv[4][4])
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            inv[i][j] = i == j ? 1.0 : 0.0;
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c]))
                p = r;
        std::swap(a[p], a[c]);
        std::swap(inv[p], inv[c]);
        const cplx d = a[c][c];
        for (int j = 0; j < 4; ++j) {
            a[c][j] /= d;
            inv[c][j] /= d;
        }
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                const cplx f = a[r][c];
                for (int j = 0; j < 4; ++j) {
                    a[r][j] -= f * a[c][j];
                    inv[r][j] -= f * inv[c][j];
                }
            }
    }
}

} // namespace

// Ports 1 and 4 on one strip, 1 and 2 at one end: Y11 + Y12 and Y14 + Y13
// are the even mode's self and transfer admittances, Y11 - Y12 and
// Y14 - Y13 the odd mode's.
TEST(Msctl, ModesFollowKirschningJansen)
{
    const double H = 0.635e-3, Er = 9.8;
    for (double u : {0.3, 1.0, 3.0})
        for (double g : {0.2, 1.0, 4.0}) {
            distributed::SubstrateData sub = model_substrate(Er, H);
            const kj::Modes m = kj::static_modes(u, g, Er);
            for (double fn : {0.01, 5.0, 15.0}) {
                const double f = fn / (H * 1e3) * 1e9, w = 2 * kPi * f;
                const kj::Modes want = kj::dispersed(u, g, Er, fn, m);
                // Shorter than half a wavelength of either mode.
                const double L = 0.3 * kLight / (f * std::sqrt(want.ee));
                Pair pair(u * H, g * H, L);
                cplx Y[5][4];
                pair.eval(w, sub, false, Y);
                double ze, zo, ee, eo;
                mode_of(Y[0][0] + Y[0][1], Y[0][3] + Y[0][2], w, L, &ze, &ee);
                mode_of(Y[0][0] - Y[0][1], Y[0][3] - Y[0][2], w, L, &zo, &eo);
                EXPECT_NEAR(ze, want.ze, 1e-6 * want.ze) << u << " " << g << " " << fn;
                EXPECT_NEAR(zo, want.zo, 1e-6 * want.zo) << u << " " << g << " " << fn;
                EXPECT_NEAR(ee, want.ee, 1e-6 * want.ee) << u << " " << g << " " << fn;
                EXPECT_NEAR(eo, want.eo, 1e-6 * want.eo) << u << " " << g << " " << fn;
                // Reciprocal, and unchanged by exchanging ports 1 with 2 and
                // 3 with 4 (the strips) or 1 with 4 and 2 with 3 (the ends).
                const int strips[4] = {1, 0, 3, 2}, ends[4] = {3, 2, 1, 0};
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j) {
                        EXPECT_EQ(Y[i][j], Y[j][i]);
                        EXPECT_EQ(Y[i][j], Y[strips[i]][strips[j]]);
                        EXPECT_EQ(Y[i][j], Y[ends[i]][ends[j]]);
                    }
            }
        }
}

// S is referred to sqrt(Ze Zo) of the static modes at every port and is the
// Y converted there, (1 - z Y)(1 + z Y)^-1, with and without loss.
TEST(Msctl, ScatteringIsTheAdmittanceAtTheReferenceImpedance)
{
    const double H = 0.635e-3, Er = 9.8, u = 1, g = 0.5;
    const kj::Modes m = kj::static_modes(u, g, Er);
    for (bool lossy : {false, true}) {
        distributed::SubstrateData sub = lossy ? model_substrate(Er, H, 5e-6, 5.8e7, 2e-3, 1e-6) : model_substrate(Er, H);
        Pair pair(u * H, g * H, 8e-3);
        for (double f : {1e8, 4e9, 2e10}) {
            const double w = 2 * kPi * f;
            cplx Y[5][4], S[5][4];
            pair.eval(w, sub, false, Y);
            pair.eval(w, sub, true, S);
            const double z = S[4][0].real();
            if (!lossy) {
                EXPECT_NEAR(z, std::sqrt(m.ze * m.zo), 1e-6 * z);
            }
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(S[4][k], cplx(z, 0));
            cplx a[4][4], inv[4][4];
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    a[i][j] = (i == j ? 1.0 : 0.0) + z * Y[i][j];
            invert(a, inv);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    cplx s = 0;
                    for (int k = 0; k < 4; ++k)
                        s += ((i == k ? 1.0 : 0.0) - z * Y[i][k]) * inv[k][j];
                    EXPECT_NEAR(std::abs(S[i][j] - s), 0, 1e-9) << lossy << " " << f << " " << i << j;
                }
        }
    }
}

// Far apart, the two strips are two single lines: each mode is the single
// strip, and the lossy strip end to end has the DC resistance of one strip,
// 1 / (Cond T W) per metre, at low frequency.
TEST(Msctl, DistantStripsAreSingleLines)
{
    const double H = 0.635e-3, Er = 9.8, W = 0.6e-3, L = 0.05, T = 5e-6, cond = 5.8e7;
    distributed::SubstrateData sub = model_substrate(Er, H, T, cond);
    Pair pair(W, 100 * H, L);
    cplx Y[5][4];
    // At 1 rad/s the line is its series resistance for current from port 1
    // to port 4: Y14 = -1 / (R L) to first order.
    pair.eval(1.0, sub, false, Y);
    const double r = 1 / (cond * T * W);
    EXPECT_NEAR(-1 / Y[0][3].real(), r * L, 1e-3 * r * L);
    EXPECT_NEAR(std::abs(Y[0][1]) / std::abs(Y[0][0]), 0, 1e-3);
}

// Without a substrate the evaluation fails instead of leaving the matrix of
// the instance evaluated before.
TEST(Msctl, NoSubstrateFails)
{
    Pair pair(1e-4, 1e-4, 1e-3);
    double raw[40] = {};
    EXPECT_EQ(u_msctls.eval("c1", USER_MODE_CHANGED, 1e9, raw, 4, pair.values, nullptr, &pair.saved), 5);
}
