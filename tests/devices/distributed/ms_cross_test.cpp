// The microstrip cross (MSCROSS, MCROS): its Y against the same lumped
// circuit solved here by nodal elimination, the symmetric cross's element
// values from the fits at W = H, the 1 % window that matches a pair's
// widths, the rotation symmetry of four equal arms, and the two names.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/microstrip/ms_cross.h"
#include "devices/distributed/microstrip/ms_formulas.h"
#include "microstrip_closed_forms.h"
#include "model_substrate.h"

extern USER_MODEL u_mscrosss, u_mcros;

using namespace distributed;

namespace {

constexpr double kHeight = 0.635e-3, kPermittivity = 9.8;

// Y of the circuit by nodal analysis: ports 1..4 (nodes 0..3), the inner
// node of arms 1 and 3 (4), of arms 2 and 4 (5), the middle node (6); Lm from
// each inner node to the middle, Cc from the middle to ground, C13 and C24
// at the ports. The internal nodes are eliminated: Y = Ypp - Ypi Yii^-1 Yip.
void nodal_y(double w, const CrossCircuit &c, cplx Y[4][4])
{
    cplx G[7][7] = {};
    auto branch = [&](int a, int b, cplx y) {
        G[a][a] += y;
        G[b][b] += y;
        G[a][b] -= y;
        G[b][a] -= y;
    };
    const cplx j(0, 1);
    const int inner[4] = {4, 5, 4, 5};
    for (int k = 0; k < 4; ++k) {
        branch(k, inner[k], 1.0 / (j * w * c.L[k]));
        G[k][k] += j * w * (k % 2 == 0 ? c.C13 : c.C24);
    }
    branch(4, 6, 1.0 / (j * w * c.Lm));
    branch(5, 6, 1.0 / (j * w * c.Lm));
    G[6][6] += j * w * c.Cc;
    // Gaussian elimination of nodes 6, 5, 4 in turn.
    for (int p = 6; p >= 4; --p)
        for (int a = 0; a < p; ++a)
            for (int b = 0; b < p; ++b)
                if (a != p && b != p)
                    G[a][b] -= G[a][p] * G[p][b] / G[p][p];
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            Y[a][b] = G[a][b];
}

void model_y(USER_MODEL *m, const double W[4], double w, cplx Y[4][4])
{
    UserParamValue values[5] = {};
    for (int k = 0; k < 4; ++k) {
        values[k].type = USER_REAL;
        values[k].value.real = W[k];
    }
    values[4].type = USER_SUBSTRATE;
    SubstrateData sub = model_substrate(kPermittivity, kHeight);
    void *saved = nullptr;
    double raw[32] = {};
    ASSERT_EQ(m->eval("x1", USER_MODE_CHANGED, w, raw, 4, values, &sub, &saved), 1);
    m->dispose(&saved);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            Y[i][k] = {raw[2 * (4 * i + k)], raw[2 * (4 * i + k) + 1]};
}

} // namespace

// The closed-form columns equal the eliminated nodal circuit, for crosses
// symmetric on average and of a narrow and a wide pair, matched and not.
TEST(MsCross, AdmittanceIsTheLumpedCircuit)
{
    const double widths[][4] = {{0.6e-3, 0.6e-3, 0.6e-3, 0.6e-3},
                                {0.2e-3, 0.6e-3, 0.3e-3, 1e-3},
                                {0.2e-3, 1e-3, 0.2e-3, 1e-3},
                                {0.5e-3, 0.3e-3, 0.45e-3, 0.8e-3}};
    const SubstrateData sub = model_substrate(kPermittivity, kHeight);
    for (const auto &W : widths)
        for (double f : {1e8, 3e9, 1.2e10}) {
            const double w = 2 * hj::kPi * f;
            const CrossCircuit c = cross_circuit(W, &sub);
            cplx want[4][4], got[4][4];
            nodal_y(w, c, want);
            model_y(&u_mscrosss, W, w, got);
            for (int i = 0; i < 4; ++i)
                for (int k = 0; k < 4; ++k) {
                    EXPECT_NEAR(std::abs(got[i][k] - want[i][k]), 0, 1e-9 * std::abs(want[i][i])) << W[0] << " " << f;
                    EXPECT_EQ(got[i][k].real(), 0);
                }
        }
}

// Four arms of W = H: L = funsl1(1) Lu, Lm = m1(1) Lu, Cc = cm(1) Cu with
// Lu = Za W / (2 c0), Cu = eps0 e D^2 / H, D = eta0 H / (sqrt(e) Z), and the
// fits' polynomials at x = 1: funsl1 = 0.13528879 + 1.0228499 + 0.20908202
// - 0.73468095, m1 = 0.0015644772 + 0.1733553 - 0.69876238 - 0.028290946,
// cm = 0.04508865 + 0.02389595 + 0.48168916 - 0.00032217307; the port
// capacitance from the low-e fit of 0.7 < x <= 2.125. Rotating the ports by
// one leaves Y unchanged.
TEST(MsCross, SymmetricCrossElementsAndRotation)
{
    const double W = kHeight, Wa[4] = {W, W, W, W};
    const SubstrateData sub = model_substrate(kPermittivity, kHeight);
    const CrossCircuit c = cross_circuit(Wa, &sub);
    const double e = ExRel(W, kHeight, kPermittivity), z = Zmicrostrip(W, kHeight, e);
    const double Lu = hj::z01(1.0) * W / (2 * hj::kLight), D = hj::kEta0 * kHeight / (std::sqrt(e) * z);
    const double Cu = 8.854187817620389e-12 * e * D * D / kHeight;
    const double sc = -0.24346774 + 0.02786683 * e - 0.0034162702 * e * e + 0.049010294 + 0.0035270846 * e - 0.011241007;
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(c.L[k], (0.13528879 + 1.0228499 + 0.20908202 - 0.73468095) * Lu, 1e-6 * Lu);
    EXPECT_NEAR(c.Lm, (0.0015644772 + 0.1733553 - 0.69876238 - 0.028290946) * Lu, 1e-6 * Lu);
    EXPECT_NEAR(c.Cc, (0.04508865 + 0.02389595 + 0.48168916 - 0.00032217307) * Cu, 1e-6 * Cu);
    EXPECT_NEAR(c.C13, sc * Cu, 1e-6 * Cu);
    EXPECT_EQ(c.C13, c.C24);
    cplx Y[4][4];
    model_y(&u_mscrosss, Wa, 2 * hj::kPi * 5e9, Y);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(std::abs(Y[i][k] - Y[(i + 1) % 4][(k + 1) % 4]), 0, 1e-12 * std::abs(Y[0][0])) << i << k;
}

// A pair within 1 % counts as matched and takes one inductance on both arms;
// outside it the pair shares twice that in proportion to the arms' air
// impedances.
TEST(MsCross, MatchedPairsWithinOnePercent)
{
    const SubstrateData sub = model_substrate(kPermittivity, kHeight);
    const double close[4] = {0.603e-3, 0.6e-3, 0.6e-3, 0.6e-3};
    const CrossCircuit a = cross_circuit(close, &sub);
    EXPECT_EQ(a.L[0], a.L[2]);
    const double apart[4] = {0.612e-3, 0.6e-3, 0.6e-3, 0.6e-3};
    const CrossCircuit b = cross_circuit(apart, &sub);
    const double za = Zmicrostrip(apart[0], kHeight, 1.0), zc = Zmicrostrip(apart[2], kHeight, 1.0);
    EXPECT_NEAR(b.L[0] / b.L[2], za / zc, 1e-12);
    EXPECT_NEAR(b.L[0] + b.L[2], 2 * b.L[1], 1e-3 * b.L[1]);
}

// MSCROSS and MCROS are one model; below 1 rad/s (and at DC) it is taken
// at 1 rad/s; very narrow and very wide strips stay finite.
TEST(MsCross, NamesFrequencyFloorAndClamps)
{
    const double W[4] = {0.2e-3, 0.6e-3, 0.3e-3, 1e-3};
    cplx a[4][4], b[4][4], c[4][4];
    model_y(&u_mscrosss, W, 2e9, a);
    model_y(&u_mcros, W, 2e9, b);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(a[i][k], b[i][k]);
    model_y(&u_mscrosss, W, 0, a);
    model_y(&u_mscrosss, W, 1, b);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(a[i][k], b[i][k]);
    const double extreme[4] = {1e-7, 5e-2, 1e-7, 5e-2};
    model_y(&u_mscrosss, extreme, 2e9, c);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE(std::isfinite(c[i][k].imag())) << i << k;
}
