// The line builders of the linear line models against the textbook line:
// Y11 = Yc coth(gamma l), Y12 = -Yc csch(gamma l) with Yc = sqrt(Ys / Zs) and
// gamma = sqrt(Zs Ys), its S from the chain matrix at the reference
// impedance, and the coupled pair as the half sum and difference of its even
// and odd lines.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "devices/distributed/lm_line_builders.h"
#include "devices/distributed/line_math.h"

namespace {

using cplx = std::complex<double>;
using distributed::at;
using distributed::kRow;
constexpr double kC = 299792458.0, kPi = 3.141592653589793;

struct TwoPort {
    cplx m11, m12, m21, m22;
};

// The line of series zs and shunt ys per metre over length l.
TwoPort line_y(cplx zs, cplx ys, double l)
{
    const cplx yc = std::sqrt(ys / zs), x = std::sqrt(zs * ys) * l;
    return {yc / std::tanh(x), -yc / std::sinh(x), -yc / std::sinh(x), yc / std::tanh(x)};
}

// S at zr of the same line from its chain matrix.
TwoPort line_s(cplx zs, cplx ys, double l, double zr)
{
    const cplx zc = std::sqrt(zs / ys), x = std::sqrt(zs * ys) * l;
    const cplx A = std::cosh(x), B = zc * std::sinh(x), C = std::sinh(x) / zc, D = A;
    const cplx den = A + B / zr + C * zr + D;
    const cplx s11 = (A + B / zr - C * zr - D) / den, s21 = 2.0 / den;
    return {s11, s21, s21, s11};
}

void expect_two_port(const cplx *M, const TwoPort &want, double tolerance, const char *what)
{
    const cplx got[4] = {at(M, 0, 0), at(M, 0, 1), at(M, 1, 0), at(M, 1, 1)};
    const cplx expected[4] = {want.m11, want.m12, want.m21, want.m22};
    for (int k = 0; k < 4; ++k)
        EXPECT_LE(std::abs(got[k] - expected[k]), tolerance * (1 + std::abs(expected[k])))
            << what << " entry " << k << ": " << got[k] << " vs " << expected[k];
}

} // namespace

// Lossless and lossy ideal lines, lengths from a tenth of a wave to several
// waves and negative ones beyond half a wave (which reduce by their
// magnitude, as a positive length does).
TEST(LmLineBuilders, IdealLineFollowsTheTextbookLine)
{
    const double z = 35, v = 0.6, f = 3e9, w = 2 * kPi * f, wavelength = v * kC / f;
    struct Case {
        double r, g, freq, length;
    } cases[] = {
        {0, 0, 0, 0.1}, {0, 0, 0, 0.37}, {0, 0, 0, 2.71}, {0, 0, 0, -0.3}, {0, 0, 0, -0.8}, {0, 0, 0, -1.7},
        {3, 0, 0, 0.37}, {3, 0.002, 0, -0.8}, {0, 0.004, 0, 2.71}, {5, 0, 1e9, 0.6}, {5, 0, 1e9, -1.3},
    };
    for (const Case &c : cases) {
        const double l = c.length * wavelength;
        double rs = c.r, xs = 0;
        if (c.freq > 0) {
            // The skin law of a slab, u = 2 sqrt(f / f0):
            // r sqrt(f / f0) (sinh u +- sin u) / (cosh u - cos u).
            const double t = std::sqrt(f / c.freq), u = 2 * t, d = std::cosh(u) - std::cos(u);
            rs = c.r * t * (std::sinh(u) + std::sin(u)) / d;
            xs = c.r * t * (std::sinh(u) - std::sin(u)) / d;
        }
        const cplx zs(rs, w * z / (v * kC) + xs), ys(c.g, w / (z * v * kC));
        cplx Y[kRow * 2] = {}, S[kRow * 2] = {};
        distributed::Y_TL(w, l, z, v, c.r, c.freq, c.g, Y);
        distributed::S_TL(w, l, z, v, c.r, c.freq, c.g, S);
        SCOPED_TRACE(testing::Message() << "r " << c.r << " g " << c.g << " length " << c.length);
        const double tolerance = 1e-9;
        expect_two_port(Y, line_y(zs, ys, l), tolerance, "Y");
        expect_two_port(S, line_s(zs, ys, l, z), tolerance, "S");
    }
}

// A line of no length, lossless or lossy, or a lossless line of a whole
// number of half waves keeps a finite admittance: about 1e10 S, a short the
// solve takes, with the opposite signs that make Y11 + Y12 a tiny shunt.
TEST(LmLineBuilders, ZeroAndHalfWaveLengthsStayFinite)
{
    const double z = 50, w = 2 * kPi * 1e9;
    const struct {
        double r, l;
    } cases[] = {{0, 0}, {0, 0.5 * kC / 1e9}, {0, -kC / 1e9}, {2, 0}};
    for (const auto &c : cases) {
        cplx Y[kRow * 2] = {};
        distributed::Y_TL(w, c.l, z, 1, c.r, 0, 0, Y);
        SCOPED_TRACE(testing::Message() << "r " << c.r << " l " << c.l);
        EXPECT_TRUE(std::isfinite(std::abs(at(Y, 0, 0))) && std::isfinite(std::abs(at(Y, 0, 1))));
        EXPECT_GT(std::abs(at(Y, 0, 1)), 1e6);
        EXPECT_LT(std::abs(at(Y, 0, 1)), 1e12);
    }
    cplx Y[kRow * 2] = {};
    distributed::YM_SingleLine(w, 0, 0, 250e-9, 0, 100e-12, Y);
    EXPECT_NEAR(std::abs(at(Y, 0, 1)) * 1e-10, std::sqrt(100e-12 / 250e-9), 1e-12);
    EXPECT_LT(std::abs(at(Y, 0, 0) + at(Y, 0, 1)), 1e-3);
}

// The R, L, G, C line with S referred to an impedance other than its own:
// the renormalisation from sqrt(L / C) to zr must give the chain matrix's S.
TEST(LmLineBuilders, SingleLineRenormalisesToItsReference)
{
    const double L = 300e-9, C = 110e-12, w = 2 * kPi * 2.4e9;
    struct Case {
        double r, g, length, zr;
    } cases[] = {
        {0, 0, 0.031, 50}, {0, 0, -0.2, 75}, {4, 0, 0.031, 50}, {4, 0.01, 0.2, 25}, {0.5, 0, -0.13, 100},
        {4, 0, 0.031, std::sqrt(L / C)},
    };
    for (const Case &c : cases) {
        const cplx zs(c.r, w * L), ys(c.g, w * C);
        cplx Y[kRow * 2] = {}, S[kRow * 2] = {};
        distributed::YM_SingleLine(w, c.length, c.r, L, c.g, C, Y);
        distributed::SM_SingleLine(w, c.length, c.r, L, c.g, C, c.zr, S);
        SCOPED_TRACE(testing::Message() << "r " << c.r << " g " << c.g << " length " << c.length << " zr " << c.zr);
        expect_two_port(Y, line_y(zs, ys, c.length), 1e-9, "Y");
        expect_two_port(S, line_s(zs, ys, c.length, c.zr), 1e-9, "S");
    }
}

// The coupled pair: its even mode drives both strips alike, its odd mode
// against each other, so the four-port is the half sum and difference of the
// two mode lines; S at sqrt(Ze Zo).
TEST(LmLineBuilders, CoupledPairIsTheSumOfItsModes)
{
    const double ze = 70, zo = 36, ve = 0.55, vo = 0.62, w = 2 * kPi * 1.8e9, l = 0.047;
    for (double loss : {0.0, 1.0}) {
        const double re = 4 * loss, ro = 6 * loss, ge = 0.002 * loss, go = 0.001 * loss;
        const cplx zse(re, w * ze / (ve * kC)), yse(ge, w / (ze * ve * kC));
        const cplx zso(ro, w * zo / (vo * kC)), yso(go, w / (zo * vo * kC));
        const double r0 = std::sqrt(ze * zo);
        const TwoPort ye = line_y(zse, yse, l), yo = line_y(zso, yso, l);
        const TwoPort se = line_s(zse, yse, l, r0), so = line_s(zso, yso, l, r0);
        cplx Y[kRow * 4] = {}, S[kRow * 4] = {};
        distributed::ctlsY_CTL(w, ze, zo, l, ve, vo, re, ro, 0, ge, go, Y);
        distributed::ctlsS_CTL(w, ze, zo, l, ve, vo, re, ro, 0, ge, go, S);
        auto check = [](const cplx *M, const TwoPort &e, const TwoPort &o, const char *what) {
            const cplx a = (e.m11 + o.m11) / 2.0, b = (e.m11 - o.m11) / 2.0, c = (e.m12 - o.m12) / 2.0,
                       d = (e.m12 + o.m12) / 2.0;
            const cplx want[4][4] = {{a, b, c, d}, {b, a, d, c}, {c, d, a, b}, {d, c, b, a}};
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    EXPECT_LE(std::abs(at(M, i, j) - want[i][j]), 1e-9 * (1 + std::abs(want[i][j])))
                        << what << " (" << i + 1 << "," << j + 1 << ")";
        };
        SCOPED_TRACE(testing::Message() << "loss " << loss);
        check(Y, ye, yo, "Y");
        check(S, se, so, "S");
    }
}

// Equal mode velocities and R0 = sqrt(Ze Zo): the lossless pair is a matched
// coupler with an isolated port at every frequency.
TEST(LmLineBuilders, LosslessPairIsAMatchedIsolatedCoupler)
{
    for (double f : {0.3e9, 1e9, 2.5e9, 7.1e9}) {
        cplx S[kRow * 4] = {};
        distributed::ctlsS_CTL(2 * kPi * f, 80, 31, 0.03, 0.7, 0.7, 0, 0, 0, 0, 0, S);
        for (int i = 0; i < 4; ++i)
            EXPECT_LT(std::abs(at(S, i, i)), 1e-12) << f;
        EXPECT_LT(std::abs(at(S, 0, 2)), 1e-12) << f;
        // Lossless: the through and coupled waves carry all the power.
        EXPECT_NEAR(std::norm(at(S, 0, 1)) + std::norm(at(S, 0, 3)), 1.0, 1e-12) << f;
    }
}
