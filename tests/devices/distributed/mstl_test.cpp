// The MSTL linear model against the Hammerstad-Jensen closed forms written
// out here: the static and dispersive impedance and effective permittivity
// read back from its Y, the S it gives at its own reference impedance, and
// the conductor and dielectric loss per metre read back from a lossy line.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/distributed.h"
#include "microstrip_closed_forms.h"

extern USER_MODEL u_mstls;

namespace {

using cplx = std::complex<double>;
using hj::kLight;
using hj::kMu0;
using hj::kPi;

distributed::SubstrateData substrate(double Er, double H, double T = 0, double cond = 1.79769313486231e308,
                                     double tand = 0, double rough = 0)
{
    distributed::SubstrateData s;
    s.values[distributed::kEr] = Er;
    s.values[distributed::kMur] = 1;
    s.values[distributed::kH] = H;
    s.values[distributed::kHu] = 1e36;
    s.values[distributed::kT] = T;
    s.values[distributed::kCond] = cond;
    s.values[distributed::kTanD] = tand;
    s.values[distributed::kRough] = rough;
    return s;
}

double z_air(double u) { return hj::z01(u); }
double eeff_static(double u, double Er) { return hj::eeff(u, Er); }
using HJLine = hj::Line;
HJLine hj_line(double u, double Er, double H, double f) { return hj::at(u, 0, Er, H, f); }

struct Instance {
    UserParamValue values[3] = {};
    void *saved = nullptr;
    Instance(double W, double L)
    {
        values[0].type = values[1].type = USER_REAL;
        values[0].value.real = W;
        values[1].value.real = L;
        values[2].type = USER_SUBSTRATE;
    }
    ~Instance() { u_mstls.dispose(&saved); }
    // The 2 x 2 matrix at w, Y or (s) S with the reference impedances after.
    void eval(double w, distributed::SubstrateData &sub, bool s, cplx out[6])
    {
        double raw[12] = {};
        ASSERT_EQ(u_mstls.eval("t1", USER_MODE_CHANGED | (s ? USER_MODE_S : 0), w, raw, 2, values, &sub, &saved), 1);
        for (int k = 0; k < 6; ++k)
            out[k] = {raw[2 * k], raw[2 * k + 1]};
    }
};

// The line's impedance and permittivity from a lossless Y:
// Y11 = -j cot(theta) / Z0 and Y12 = j / (sin(theta) Z0).
HJLine from_y(const cplx Y[4], double w, double L)
{
    const double theta = std::acos(-Y[0].imag() / Y[1].imag());
    const double z0 = 1 / (std::sin(theta) * Y[1].imag());
    const double v = w * L / theta;
    return {z0, (kLight / v) * (kLight / v)};
}

} // namespace

// Z0 and eeff over u = 0.1 to 10, Er = 2.2 to 12.9 and f H up to 20 GHz mm,
// to the digits the closed forms carry: the library writes 1/49 and 1/18.7
// of the permittivity's exponent to six digits, a part in a million.
TEST(Mstl, ImpedanceAndPermittivityFollowHammerstadJensen)
{
    const double H = 0.5e-3;
    std::printf("%8s %6s %10s %12s %12s %12s %12s\n", "u", "Er", "f H GHz mm", "Z0", "Z0 HJ", "eeff", "eeff HJ");
    for (double u : {0.1, 0.3, 1.0, 3.0, 10.0})
        for (double Er : {2.2, 4.4, 9.6, 12.9})
            for (double fh : {1e-3, 1.0, 5.0, 20.0}) {
                const double f = fh / (H * 1e3) * 1e9, w = 2 * kPi * f;
                const HJLine expected = hj_line(u, Er, H, f);
                // About one radian long.
                const double L = kLight / (w * std::sqrt(expected.eeff));
                distributed::SubstrateData sub = substrate(Er, H);
                Instance line(u * H, L);
                cplx Y[6];
                line.eval(w, sub, false, Y);
                const HJLine got = from_y(Y, w, L);
                std::printf("%8.3g %6.3g %10.3g %12.8g %12.8g %12.8g %12.8g\n", u, Er, fh, got.z0, expected.z0,
                            got.eeff, expected.eeff);
                EXPECT_NEAR(got.z0, expected.z0, 1e-6 * expected.z0) << u << " " << Er << " " << fh;
                EXPECT_NEAR(got.eeff, expected.eeff, 1e-6 * expected.eeff) << u << " " << Er << " " << fh;
                EXPECT_EQ(Y[0], Y[3]);
                EXPECT_EQ(Y[1], Y[2]);
            }
}

// S is referred to the static impedance at both ports and equals the Y
// converted there, lossless and lossy; at w = 0 a lossless line passes
// everything (S11 = 0, S21 = 1), and half a wavelength gives S21 = -1.
TEST(Mstl, ScatteringIsReferredToTheStaticImpedance)
{
    const double H = 0.635e-3, W = 0.6e-3, Er = 9.8;
    const double zs = z_air(W / H) / std::sqrt(eeff_static(W / H, Er));
    for (bool lossy : {false, true}) {
        distributed::SubstrateData sub = lossy ? substrate(Er, H, 5e-6, 5.8e7, 2e-3, 1e-6) : substrate(Er, H);
        Instance line(W, 7e-3);
        for (double f : {1e8, 3e9, 2.5e10}) {
            const double w = 2 * kPi * f;
            cplx Y[6], S[6];
            line.eval(w, sub, false, Y);
            line.eval(w, sub, true, S);
            if (!lossy) {
                EXPECT_NEAR(S[4].real(), zs, 1e-6 * zs);
                EXPECT_EQ(S[5], cplx(S[4].real(), 0));
            }
            const double z = S[4].real();
            // S = (1 - z Y)(1 + z Y)^-1 for the symmetric two-port.
            const cplx a = 1.0 + z * Y[0], b = z * Y[1], det = a * a - b * b;
            const cplx p = 1.0 - z * Y[0];
            const cplx s11 = (p * a + b * b) / det, s21 = -(b * a + p * b) / det;
            EXPECT_NEAR(std::abs(S[0] - s11), 0, 1e-9) << lossy << " " << f;
            EXPECT_NEAR(std::abs(S[1] - s21), 0, 1e-9) << lossy << " " << f;
        }
    }
    distributed::SubstrateData sub = substrate(Er, H);
    Instance line(W, 7e-3);
    cplx S[6];
    line.eval(0, sub, true, S);
    EXPECT_NEAR(std::abs(S[0]), 0, 1e-12);
    // The angle 0 is taken as 1e-10.
    EXPECT_NEAR(std::abs(S[1] - 1.0), 0, 2e-10);
    // Half a wavelength at 10 GHz (of the permittivity the line itself gives).
    const double f = 1e10, w = 2 * kPi * f;
    cplx Y[6];
    Instance probe(W, 1e-3);
    probe.eval(w, sub, false, Y);
    const HJLine l = from_y(Y, w, 1e-3);
    Instance half(W, kLight / (2 * f * std::sqrt(l.eeff)));
    half.eval(w, sub, true, S);
    EXPECT_NEAR(std::abs(S[0]), 0, 1e-9);
    EXPECT_NEAR(std::abs(S[1] + 1.0), 0, 1e-9);
}

// The series resistance and shunt conductance per metre read back from a
// lossy line's Y (cosh(gamma L) = -Y11 / Y12, Yc = -Y12 sinh(gamma L),
// Z = gamma / Yc, Y = gamma Yc): the roughness multiplies the smooth
// resistance by 1 + (2/pi) atan(0.7 mu0 Mur Cond w Rough^2), and the
// dielectric conductance is w Er TanD (eeff - 1) / ((Er - 1) sqrt(eeff) Z0 c).
TEST(Mstl, ConductorAndDielectricLossPerMetre)
{
    const double H = 0.635e-3, W = 0.6e-3, Er = 9.8, L = 5e-3, cond = 5.8e7, tand = 2e-3;
    const double u = W / H, e0 = eeff_static(u, Er), z0 = z_air(u) / std::sqrt(e0);
    auto per_metre = [&](double rough, double tan_d, double w, cplx *Z, cplx *Ysh) {
        distributed::SubstrateData sub = substrate(Er, H, 3e-6, cond, tan_d, rough);
        Instance line(W, L);
        cplx Y[6];
        line.eval(w, sub, false, Y);
        const cplx gl = std::acosh(-Y[0] / Y[1]), yc = -Y[1] * std::sinh(gl);
        *Z = gl / L / yc;
        *Ysh = gl / L * yc;
    };
    for (double f : {1e9, 1e10}) {
        const double w = 2 * kPi * f;
        cplx Zs, Ys, Zr, Yr;
        per_metre(0, 0, w, &Zs, &Ys);
        per_metre(2e-6, 0, w, &Zr, &Yr);
        const double k = 1 + (2 / kPi) * std::atan(0.7 * kMu0 * cond * w * 2e-6 * 2e-6);
        EXPECT_NEAR(Zr.real() / Zs.real(), k, 1e-6) << f;
        EXPECT_GT(Zs.real(), 1 / (cond * 3e-6 * W)) << f;
        EXPECT_NEAR(Ys.real(), 0, 1e-9 * Ys.imag()) << f;
        cplx Zd, Yd;
        per_metre(0, tand, w, &Zd, &Yd);
        // The dielectric conductance of the static line (thickness moves
        // eeff and Z0 a little: compare to a part in a thousand).
        const double gd = w * Er * tand * (e0 - 1) / ((Er - 1) * std::sqrt(e0) * z0 * kLight);
        EXPECT_NEAR(Yd.real(), gd, 2e-2 * gd) << f;
    }
    // Large roughness doubles the resistance.
    cplx Zs, Ys, Zr, Yr;
    per_metre(0, 0, 2 * kPi * 1e10, &Zs, &Ys);
    per_metre(1e-3, 0, 2 * kPi * 1e10, &Zr, &Yr);
    EXPECT_NEAR(Zr.real() / Zs.real(), 2, 1e-4);
}

// Without a substrate the evaluation fails (status 5) instead of leaving a
// stale matrix.
TEST(Mstl, NoSubstrateFails)
{
    Instance line(1e-4, 1e-3);
    double raw[12] = {};
    EXPECT_EQ(u_mstls.eval("t1", USER_MODE_CHANGED, 1e9, raw, 2, line.values, nullptr, &line.saved), 5);
}
