// MSTAPER against the lines it is cut into: a taper of equal ends is the
// uniform Hammerstad-Jensen line, a long taper agrees with a fine cascade of
// uniform pieces (chain matrices written here), and turning it round
// exchanges its reflections.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "../../analyses/two_port_chain.h"
#include "ardent_objects/userdefs.h"
#include "microstrip_closed_forms.h"
#include "model_substrate.h"

extern USER_MODEL u_mstapers;

namespace {

using namespace two_port;
constexpr double kHeight = 0.635e-3, kPermittivity = 9.8;

struct S {
    Cx s11, s12, s21, s22;
    double z1, z2;
};

S taper(double W1, double W2, double L, double w)
{
    UserParamValue values[4] = {};
    const double v[3] = {W1, W2, L};
    for (int k = 0; k < 3; ++k) {
        values[k].type = USER_REAL;
        values[k].value.real = v[k];
    }
    values[3].type = USER_SUBSTRATE;
    distributed::SubstrateData sub = model_substrate(kPermittivity, kHeight);
    void *saved = nullptr;
    double raw[12] = {};
    EXPECT_EQ(u_mstapers.eval("t1", USER_MODE_S, w, raw, 2, values, &sub, &saved), 1);
    return {{raw[0], raw[1]}, {raw[2], raw[3]}, {raw[4], raw[5]}, {raw[6], raw[7]}, raw[8], raw[10]};
}

// The chain matrix of n uniform pieces of a linear taper, each the
// dispersive line of its middle width.
Abcd cascade(double W1, double W2, double L, double f, int n)
{
    Abcd t{1.0, 0.0, 0.0, 1.0};
    for (int k = 0; k < n; ++k) {
        const double W = W1 + (W2 - W1) * (k + 0.5) / n;
        const hj::Line l = hj::at(W / kHeight, 0, kPermittivity, kHeight, f);
        const double theta = 2 * hj::kPi * f * std::sqrt(l.eeff) / hj::kLight * L / n;
        t = t * Abcd{std::cos(theta), Cx(0, l.z0 * std::sin(theta)), Cx(0, std::sin(theta) / l.z0), std::cos(theta)};
    }
    return t;
}

double static_impedance(double W) { return hj::z01(W / kHeight) / std::sqrt(hj::eeff(W / kHeight, kPermittivity)); }

} // namespace

// Equal ends: the uniform line of the strip between ports of its static
// impedance.
TEST(MsTaper, EqualEndsAreTheUniformLine)
{
    const double W = 0.6e-3, L = 7e-3;
    for (double f : {1e8, 5e9, 1.5e10}) {
        const S got = taper(W, W, L, 2 * hj::kPi * f);
        const double z = static_impedance(W);
        EXPECT_NEAR(got.z1, z, 1e-6 * z);
        EXPECT_EQ(got.z1, got.z2);
        const S2 want = abcd_to_s(cascade(W, W, L, f, 1), got.z1, got.z2);
        EXPECT_NEAR(std::abs(got.s11 - want.s11), 0, 1e-5) << f;
        EXPECT_NEAR(std::abs(got.s21 - want.s21), 0, 1e-5) << f;
        EXPECT_NEAR(std::abs(got.s22 - want.s22), 0, 1e-5) << f;
        EXPECT_EQ(got.s12, got.s21);
    }
}

// A 0.2 to 1 mm taper 20 mm long against 4000 uniform pieces, both between
// ports of sqrt(Zs(W1) Zs(W2)); turned round, its reflections change places.
TEST(MsTaper, LongTaperIsTheFineCascade)
{
    const double W1 = 0.2e-3, W2 = 1e-3, L = 20e-3;
    const double zref = std::sqrt(static_impedance(W1) * static_impedance(W2));
    for (double f : {2e9, 6e9, 1.2e10}) {
        const double w = 2 * hj::kPi * f;
        const S got = taper(W1, W2, L, w);
        EXPECT_NEAR(got.z1, zref, 1e-6 * zref);
        const S2 want = abcd_to_s(cascade(W1, W2, L, f, 4000), zref, zref);
        EXPECT_NEAR(std::abs(got.s11 - want.s11), 0, 3e-3) << f;
        EXPECT_NEAR(std::abs(got.s22 - want.s22), 0, 3e-3) << f;
        EXPECT_NEAR(std::abs(got.s21 - want.s21), 0, 3e-3) << f;
        const S round = taper(W2, W1, L, w);
        EXPECT_EQ(round.s11, got.s22);
        EXPECT_EQ(round.s22, got.s11);
        EXPECT_EQ(round.s21, got.s21);
    }
    // Below 1 rad/s (DC included) it is taken at 1 rad/s.
    const S zero = taper(W1, W2, L, 0), one = taper(W1, W2, L, 1);
    EXPECT_EQ(zero.s11, one.s11);
    EXPECT_EQ(zero.s21, one.s21);
}

// An electrically enormous taper fails the evaluation rather than cutting
// it into billions of sections.
TEST(MsTaper, EnormousTaperFails)
{
    UserParamValue values[4] = {};
    const double v[3] = {0.2e-3, 1e-3, 1e6};
    for (int k = 0; k < 3; ++k) {
        values[k].type = USER_REAL;
        values[k].value.real = v[k];
    }
    distributed::SubstrateData sub = model_substrate(kPermittivity, kHeight);
    void *saved = nullptr;
    double raw[12] = {};
    EXPECT_EQ(u_mstapers.eval("t1", USER_MODE_S, 2 * hj::kPi * 1e10, raw, 2, values, &sub, &saved), 5);
    EXPECT_EQ(u_mstapers.eval("t1", USER_MODE_S, 1e9, raw, 2, values, nullptr, &saved), 5);
}
