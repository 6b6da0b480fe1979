// The quasi-static model of symmetric coupled coplanar waveguides: two
// centre conductors between two ground planes on a substrate of finite
// height (cup2), and four centre conductors on a thick substrate (cup4).
// The partial capacitances come from conformal maps on complete and
// incomplete elliptic integrals and Jacobi's sn; where three or more
// conductors lie on one line the map has a free point, found by a short
// parabolic search (thrcon). Positions are measured from the centre line;
// capacitances are normalised to the permittivity of free space.
#include <algorithm>
#include <cmath>

#include "devices/corva/coplanar/cpw_lib.h"
#include "utils/utils.h"

namespace corva {

namespace {

constexpr double kEta0 = 376.7303664;

// F(arcsin x, k), the incomplete elliptic integral of the first kind, by
// Landen's transformation; 0 for x > 1.
int fk(double x, double k, double *result)
{
    if (x > 1.0) {
        PrintError(2, "<FK>: VARIABLE AND MODULUS MUST BE LESS THAN 1.0");
        *result = 1.0;
        return 0;
    }
    double phi = std::asin(x), kappa = k, p = 1.0;
    for (int i = 1; i <= 100; ++i) {
        const double kc = std::sqrt(1.0 - kappa * kappa);
        double psi = std::atan(kc * std::tan(phi));
        if (psi < 0.0)
            psi += kPi;
        // phi grows by about its own size each step: the adjustment is a
        // few additions at most.
        while (phi - psi > kPi / 2.0)
            psi += kPi;
        kappa = (1.0 - kc) / (1.0 + kc);
        p *= (1.0 + kappa) / 2.0;
        phi += psi;
        if (i == 100)
            PrintError(2, "<fk>:  RESULT PROBABLY NOT ACCURATE\n");
        if (std::fabs(kappa) < 1e-8)
            break;
    }
    *result = p * phi;
    return 1;
}

// sn(u, k) for the modulus whose complement kc is given, by the descending
// Landen transformation.
double snkp(double u, double kc)
{
    double moduli[9];
    double c = kc;
    moduli[0] = (1.0 - c) / (1.0 + c);
    double v = u / (1.0 + moduli[0]);
    int n = 1;
    for (int i = 1; i <= 8; ++i) {
        c = 2.0 * std::sqrt(c) / (1.0 + c);
        const double k = (1.0 - c) / (1.0 + c);
        v /= 1.0 + k;
        moduli[n++] = k;
        if (i == 8)
            PrintError(1, "<SNKP> RESULT MAY NOT BE ACCURATE\n");
        if (k < 1e-5)
            break;
    }
    double s = std::sin(v);
    for (int i = n - 1; i >= 0; --i)
        s = (1.0 + moduli[i]) * s / (1.0 + moduli[i] * s * s);
    return s;
}

// K(k)/K'(k) with its status.
int ratio(double k, double *r)
{
    int status = 1;
    *r = kokp(k, &status);
    return status;
}

// The capacitance ratio of one rectangle of the map.
int rectob1(int type, double a, double b, double c, double d, double *result)
{
    int status = 1;
    double k1c;
    const double k1 = sk(c / d, &k1c, &status);
    if (!status)
        return 0;
    const double K1 = ceint1(k1, &status);
    if (!status)
        return 0;
    const double sa = snkp(K1 * a / c, k1c), sb = snkp(K1 * b / c, k1c);
    const double A = sa * sa, B = sb * sb;
    double q;
    switch (type) {
    case 1:
        q = (1.0 - A / B) / (1.0 - A);
        break;
    case 5:
        q = k1 * k1 * (B - A) / (1.0 - k1 * k1 * A);
        break;
    case 7:
        q = (B - A) / (1.0 - A);
        break;
    default:
        PrintError(2, "<rectob1>: it = %x must be 1, 5 or 7", static_cast<unsigned>(type));
        *result = 0.0;
        return 0;
    }
    if (q < 0.0) {
        PrintError(1, "<rectob1>: sk2sq = %15.8e must not be < 0\n", q);
        *result = 1.0;
        return 0;
    }
    if (k1 < 1e-12 || std::sqrt(q) > 0.999999999999) {
        PrintError(1, "<rectob1>: sk1 = %15.8e not in range (0,1)\n", k1);
        *result = 1.0;
        return 0;
    }
    return ratio(std::sqrt(q), result);
}

// The vertex of the parabola through three points (index 1 ... 3).
double top(const double *z, const double *f)
{
    const double d1 = (f[2] - f[1]) / (z[2] - z[1]);
    const double d2 = ((f[3] - f[2]) / (z[3] - z[2]) - d1) / (z[3] - z[1]);
    // A flat or straight set of values gives the midpoint of the newest two.
    if (std::fabs(d1) < 1e-8 || !(std::fabs(d2) > 0.0))
        return (z[1] + z[2]) / 2.0;
    return (z[1] + z[2] - d1 / d2) / 2.0;
}

void sorto(double *f, double *z, int n)
{
    for (int i = 1; i < n; ++i)
        for (int j = i + 1; j <= n; ++j)
            if (f[j] > f[i]) {
                std::swap(f[i], f[j]);
                std::swap(z[i], z[j]);
            }
}

void revord1(double *z, double *f, int n)
{
    for (int i = 1; i <= n / 2; ++i) {
        std::swap(z[i], z[n - i + 1]);
        std::swap(f[i], f[n - i + 1]);
    }
}

// The capacitance of three conductors on one line of the map: the free
// point z between x2 and x3 searched for the maximum (m = 0) or the
// minimum (m = 1) of the sum of two rectangles.
int thrcon(double x1, double x2, double x3, double p4, double p5, double p6, int m, double *result)
{
    if (m != 0 && m != 1) {
        PrintError(2, "<thrcon>: m = %x must be 0 or 1\n", static_cast<unsigned>(m));
        *result = 1.0;
        return 0;
    }
    const int t1 = m == 0 ? 5 : 1, t2 = m == 0 ? 5 : 7;
    const auto f = [&](double z, double *value) {
        double a, b;
        if (!rectob1(t1, x1, x2, z, p6, &a) || !rectob1(t2, p5 - p4, p5 - x3, p5 - z, p6, &b))
            return false;
        *value = a + b;
        return true;
    };
    double z[4] = {0.0, x2 + 0.1 * (x3 - x2), x2 + 0.5 * (x3 - x2), x2 + 0.9 * (x3 - x2)};
    double v[4] = {0.0, 0.0, 0.0, 0.0};
    for (int pass = 1; pass <= 5; ++pass) {
        for (int i = 1; i <= (pass == 1 ? 3 : 1); ++i)
            if (!f(z[i], &v[i]))
                return 0;
        const double step = (z[1] - z[2]) / (x3 - x2);
        if ((step > -5e-7 && step < 5e-7) || pass == 5)
            break;
        const double next = top(z, v);
        sorto(v, z, 3);
        if (m == 1)
            revord1(z, v, 3);
        z[3] = z[2];
        z[2] = z[1];
        z[1] = next;
        v[3] = v[2];
        v[2] = v[1];
    }
    *result = v[1];
    return 1;
}

// ---- Two conductors -----------------------------------------------------------------

int airc2(double x1, double x2, double x3, double *ae, double *ao)
{
    const double k0 = x2 / x3;
    int status = 1;
    const double K0 = ceint1(k0, &status);
    double F1;
    if (!status || !fk(x1 / x2, k0, &F1))
        return 0;
    const double s = sn(K0 - F1, k0);
    double re, ro;
    if (!ratio(k0 * s, &re) || !ratio(s, &ro))
        return 0;
    *ae = 2.0 * re;
    *ao = 2.0 * ro;
    return 1;
}

int polev(double t1, double t2, double t3, double d, double *result)
{
    const double e = t1 * t1;
    double A = (t2 * t2 - e) * ((d - e) - (t3 * t3 - e));
    const double B = (d - e) * ((t3 * t3 - e) - (t2 * t2 - e));
    if (std::fabs(A) < 1e-15)
        A = A < 0.0 ? -1e-15 : 1e-15;
    const double m = B / A, k = 1.0 + (2.0 / m) * (1.0 - std::sqrt(1.0 + m));
    double r;
    if (!ratio(k, &r))
        return 0;
    *result = 0.5 / r;
    return 1;
}

int polod(double t1, double t2, double t3, double *result)
{
    const double a = 1.0 - t1 * t1, b = 1.0 - t2 * t2, c = 1.0 - t3 * t3;
    const double u = std::sqrt((a - b) * (1.0 - c) / ((1.0 - b) * (a - c)));
    const double v = std::sqrt((a - c) / (a * (1.0 - c))), w = std::sqrt((a - c) / (1.0 - c));
    double Fw, Fv;
    if (!fk(w, u, &Fw) || !fk(v, u, &Fv))
        return 0;
    int status = 1;
    const double K = ceint1(u, &status);
    if (!status)
        return 0;
    const double Kc = ceint1(std::sqrt(1.0 - u * u), &status);
    if (!status)
        return 0;
    return thrcon(0.0, Fw, Fv, K, K, Kc, 0, result);
}

int ftsub(double x1, double x2, double x3, double H, double *se, double *so)
{
    const double t1 = std::tanh(kPi * x1 / (2.0 * H)), t2 = std::tanh(kPi * x2 / (2.0 * H)),
                 t3 = std::tanh(kPi * x3 / (2.0 * H));
    return polev(t1, t2, t3, 1.0, se) && polod(t1, t2, t3, so);
}

// The thickness terms of an edge g = T / gap: g + 0.05785 g^0.635.
double edge(double g) { return 0.05785 * zexp(0.635 * std::log(g)); }

struct Thickness {
    double te, fe, to, fo;
};
Thickness thic2(double x1, double x2, double x3, double T)
{
    const double gG = T / (x3 - x2), gS = T / (2.0 * x1), fG = edge(gG), fS = edge(gS);
    return {gG + fG, fG, gG + fG + 2.0 * (gS + fS), fG + 2.0 * fS};
}

CpwPair mode_sum(double ae, double ao, double ce, double co, const Thickness &t)
{
    CpwPair p{};
    p.ee = ce / (ae + t.te + t.fe);
    p.ze = kEta0 * std::sqrt(p.ee) / ce;
    p.eo = co / (ao + t.to + t.fo);
    p.zo = kEta0 * std::sqrt(p.eo) / co;
    return p;
}

CpwPair zesum(double ae, double ao, double se, double so, const Thickness &t, double er)
{
    return mode_sum(ae, ao, ae + t.te + (er - 1.0) * se + er * t.fe, ao + t.to + (er - 1.0) * so + er * t.fo, t);
}

CpwPair zsum(double ae, double ao, const Thickness &t, double er)
{
    return mode_sum(ae, ao, ae * (er + 1.0) / 2.0 + t.te + er * t.fe, ao * (er + 1.0) / 2.0 + t.to + er * t.fo, t);
}

// The loss factors by incremental inductance from the pair recomputed with
// every edge receded by delta.
void loss_factors(const CpwPair &p, const CpwPair &r, double delta, CpwPair *out)
{
    const auto factor = [delta](double z, double e, double zr, double er) {
        return (std::sqrt(e) / 753.4607328) * ((zr * std::sqrt(er) - z * std::sqrt(e)) / (z * std::sqrt(e))) / delta;
    };
    out->ke = factor(p.ze, p.ee, r.ze, r.ee);
    out->ko = factor(p.zo, p.eo, r.zo, r.eo);
}

int airc4(const double *x, double *ae, double *ao)
{
    const double k = x[4] / x[5], kc = std::sqrt(1.0 - k * k);
    double F1, F2, F3;
    if (!fk(x[1] / x[4], k, &F1) || !fk(x[2] / x[4], k, &F2) || !fk(x[3] / x[4], k, &F3))
        return 0;
    int status = 1;
    const double K = ceint1(k, &status);
    if (!status)
        return 0;
    const double Kc = ceint1(kc, &status);
    if (!status || !thrcon(F1, F2, F3, K, K, Kc, 0, ae) || !thrcon(F1, F2, F3, K, K, Kc, 1, ao))
        return 0;
    *ae *= 2.0;
    *ao *= 2.0;
    return 1;
}

Thickness thic4(const double *x, double T)
{
    const double gG = T / (x[5] - x[4]), gS = T / (x[3] - x[2]), gI = T / (2.0 * x[1]);
    const double fG = edge(gG), fS = edge(gS), fI = edge(gI);
    return {gG + fG, fG, gG + fG + 4.0 * (gS + fS) + 2.0 * (gI + fI), fG + 4.0 * fS + 2.0 * fI};
}

} // namespace

int cup2(double H, double er, double T, double G, double S, double W, CpwPair *p)
{
    const double x1 = S / 2.0, x2 = x1 + W, x3 = x2 + G;
    double ae, ao, se, so;
    if (!airc2(x1, x2, x3, &ae, &ao))
        return 0;
    if (H > 1e-10 && H < 250.0 * x3 && er - 1.0 > 1e-10) {
        if (!ftsub(x1, x2, x3, H, &se, &so))
            return 0;
    } else {
        se = ae / 2.0;
        so = ao / 2.0;
    }
    const Thickness t = T > 1e-10 ? thic2(x1, x2, x3, T) : Thickness{0, 0, 0, 0};
    const double e = H > 1e-10 ? er : 1.0;
    *p = zesum(ae, ao, se, so, t, e);
    if (!(T > 1e-10))
        return 1;
    const double d = 0.01 * T;
    const double y1 = x1 + d, y2 = x2 - d, y3 = x3 + d;
    double ae2, ao2, se2, so2;
    if (!airc2(y1, y2, y3, &ae2, &ao2) || !ftsub(y1, y2, y3, H, &se2, &so2))
        return 0;
    loss_factors(*p, zesum(ae2, ao2, se2, so2, thic2(y1, y2, y3, T - 2.0 * d), e), d, p);
    return 1;
}

int cup4(double er, double T, double G, double S, double W, double SI, double WI, CpwPair *p)
{
    double x[6];
    x[1] = SI / 2.0;
    x[2] = x[1] + WI;
    x[3] = x[2] + S;
    x[4] = x[3] + W;
    x[5] = x[4] + G;
    double ae, ao;
    if (!airc4(x, &ae, &ao))
        return 0;
    const Thickness t = T > 1e-10 ? thic4(x, T) : Thickness{0, 0, 0, 0};
    *p = zsum(ae, ao, t, er);
    if (!(T > 1e-10))
        return 1;
    const double d = 0.01 * T;
    double y[6];
    for (int i = 1; i <= 5; ++i)
        y[i] = x[i] + (i % 2 ? d : -d);
    double ae2, ao2;
    if (!airc4(y, &ae2, &ao2))
        return 0;
    loss_factors(*p, zsum(ae2, ao2, thic4(y, T - 2.0 * d), er), d, p);
    return 1;
}

void datt_pair(double er, double tand, double ee, double eo, double w, double *ade, double *ado)
{
    *ade = *ado = 0.0;
    if (std::fabs(tand) < 1e-6 || std::fabs(er - 1.0) < 1e-6)
        return;
    const double e = tand * w * 1.6678202423342811e-9 / (1.0 - 1.0 / er);
    *ade = std::sqrt(ee) * (1.0 - 1.0 / ee) * e;
    *ado = std::sqrt(eo) * (1.0 - 1.0 / eo) * e;
}

} // namespace corva
