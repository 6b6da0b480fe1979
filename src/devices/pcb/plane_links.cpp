// The plane links' line parameters (see plane_links.h). A link is a line of
// length c / sqrt(2) whose impedance is sqrt(2) times that of the cell-wide
// strip: the transmission-line-matrix form in which a 2-D mesh of such links
// carries the plane's wave at the speed of light in its dielectric.
#include "devices/pcb/plane_links.h"

#include <algorithm>
#include <cmath>

namespace pcb::plane {

namespace {

constexpr double kEps0 = 8.854187817620389e-12;
constexpr double kC0Squared = 8.987551787368176e16;
constexpr double kC0 = 299792458.0;
constexpr double kPiMu0 = 3.947841760435743e-06;
constexpr double kSqrt2 = 1.414213562;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kPerfect = 1e150; // a conductivity at or above this is a perfect conductor

// The root of z whose imaginary part is not negative.
cplx upper_root(cplx z)
{
    const cplx r = std::sqrt(z);
    return r.imag() < 0 ? -r : r;
}

// coth and csch of z (Re z >= 0) without overflow, and without losing the
// small argument's digits in 1 - exp(-2z).
void coth_csch(cplx z, cplx *coth, cplx *csch)
{
    const double x = z.real(), y = z.imag();
    if (x > 340.0) {
        *coth = 1.0;
        *csch = 0.0;
        return;
    }
    const double e2 = std::exp(-2.0 * x), s = std::sin(y);
    const cplx one_minus(-std::expm1(-2.0 * x) * std::cos(2.0 * y) + 2.0 * s * s, e2 * std::sin(2.0 * y));
    const cplx e2z = std::polar(e2, -2.0 * y), ez = std::polar(std::exp(-x), -y);
    *coth = (1.0 + e2z) / one_minus;
    *csch = 2.0 * ez / one_minus;
}

// The line angle reduced into (-pi, pi], with its sine kept at least `tiny`
// away from zero (at a whole number of half wavelengths).
void guarded_angle(double theta, double tiny, double *s, double *c)
{
    double a = std::fabs(theta);
    if (a > kTwoPi)
        a -= kTwoPi * std::trunc(a / kTwoPi);
    double phi;
    if (a <= kPi)
        phi = theta <= 0 ? -a : a;
    else
        phi = theta <= 0 ? kTwoPi - a : a - kTwoPi;
    *s = std::sin(phi);
    *c = std::cos(phi);
    if (std::fabs(phi) < tiny) {
        *s = phi < 0 ? -tiny : tiny;
        *c = 1.0;
    } else if (kPi - std::fabs(phi) < tiny) {
        *s = phi < 0 ? -tiny : tiny;
        *c = -1.0;
    }
}

// The conductor's surface impedance factors (1 + j) / (1 - exp(-(1 + j) x))
// for the ratio x of thickness to skin depth: R and X parts, each 1/x at a
// thin conductor's low frequency (its DC resistance) and 1 at a high one.
void thickness_factors(double x, double *r, double *i)
{
    const double y = x - kTwoPi * std::floor(x / kTwoPi + 0.5);
    const double ex = std::exp(-std::min(x, 700.0));
    const double D = 1.0 / (1.0 - 2.0 * ex * std::cos(y) + ex * ex);
    *r = (1.0 - ex * (std::cos(y) - std::sin(y))) * D;
    *i = (1.0 - ex * (std::sin(y) + std::cos(y))) * D;
}

// A plane's sheet resistance and its surface resistance over sqrt(f) times
// 1/mu0 (0 and 0 for a perfect or infinitely thin plane).
void sheet(double T, double sigma, double *rdc, double *q)
{
    if (T <= 0 || sigma >= kPerfect) {
        *rdc = *q = 0.0;
        return;
    }
    *rdc = 1.0 / (sigma * T);
    *q = std::sqrt(2500000.0) / std::sqrt(sigma);
}

void invmx2(double a, double b, double c, double d, double out[4])
{
    const double det = a * d - b * c;
    out[0] = d / det;
    out[1] = -b / det;
    out[2] = -c / det;
    out[3] = a / det;
}

} // namespace

PlaneStatics statictlpar(double er, double T, double sigma, double d, double c)
{
    PlaneStatics s{};
    const double g = 1.0 / std::sqrt(er);
    s.Z = g * d * 532.7827693160361 / c;
    s.Z2 = 2.0 * s.Z;
    s.vf = g * kSqrt2;
    if (T > 0 && sigma < kPerfect) {
        s.Rdc = 2.0 / (T * sigma * c);
        s.fdelta = 1.0 / (T * T * sigma * kPiMu0);
        s.Ks = 2.0 * std::sqrt(kPiMu0 / sigma) / c;
    }
    return s;
}

void tlypar(double w, double c, double T, double sigma, const PlaneStatics &s, LinkAdmittance *interior,
            LinkAdmittance *edge)
{
    const double v = s.vf * kC0;
    if (!(w > 1.0))
        w = 1.0;
    if (s.Rdc == 0.0) {
        double sn, cs;
        guarded_angle(w * c / v, 1e-10, &sn, &cs);
        *interior = {cplx(1e-150, -(cs / sn) / s.Z), cplx(1e-150, 1.0 / (sn * s.Z))};
        *edge = {cplx(1e-150, -(cs / sn) / s.Z2), cplx(1e-150, 1.0 / (sn * s.Z2))};
        return;
    }
    double R = 0.0, X = 0.0;
    if (s.fdelta != 0.0) {
        const double sf = std::sqrt(w / kTwoPi);
        double r, i;
        thickness_factors(std::sqrt(sigma * kPiMu0) * sf * T, &r, &i);
        R = r * sf * s.Ks;
        X = i * sf * s.Ks;
    }
    auto link = [&](double Zl) {
        const double B = w / (Zl * v), Xp = w * Zl / v + X;
        cplx gl = std::sqrt(cplx(-Xp * B, B * R)) * c;
        if (std::fabs(gl.imag() * Zl) < 1e-10)
            gl.imag(1e-10 / Zl);
        const cplx y0 = std::sqrt(cplx(0.0, B) / cplx(R, Xp));
        cplx coth, csch;
        coth_csch(gl, &coth, &csch);
        return LinkAdmittance{y0 * coth, -y0 * csch};
    };
    *interior = link(s.Z);
    *edge = link(s.Z2);
}

void leval(double c, double d, double hu, double hl, double *L11, double *L22, double *L12)
{
    const double e = kEps0 * c, cu = e / hu, cl = e / hl, cp = e / d;
    const double k = 1.0 / ((cl * cu + (cl + cu) * cp) * kC0Squared);
    *L11 = (cp + cl) * k;
    *L22 = (cp + cu) * k;
    *L12 = cp * k;
}

void rsyeigen(double a, double b, double e, double *l1, double *l2, double v1[2], double v2[2])
{
    if (!(std::fabs(e) > 1e-13 * (std::fabs(a) + std::fabs(b)))) {
        // Diagonal already (a homogeneous dielectric gives that for the
        // scaled capacitance): the axes are the eigenvectors.
        const bool first = a >= b;
        *l1 = first ? a : b;
        *l2 = first ? b : a;
        v1[0] = first ? 1.0 : 0.0;
        v1[1] = first ? 0.0 : 1.0;
        v2[0] = first ? 0.0 : 1.0;
        v2[1] = first ? 1.0 : 0.0;
        return;
    }
    const double s = a + b, r = std::sqrt(4.0 * e * e + (a - b) * (a - b));
    *l1 = (s + r) / 2.0;
    *l2 = (s - r) / 2.0;
    const double p = (*l1 - a) / e, q = (*l2 - b) / e, n = std::sqrt(1.0 / std::fabs(1.0 - q * p));
    v1[0] = n;
    v1[1] = n * p;
    v2[0] = n * q;
    v2[1] = n;
}

PlanePairStatics staticctlpar(PlanePairGeometry g, double c)
{
    PlanePairStatics s{};
    const double e = kEps0 * c, E = e * e;
    auto stiffness = [&](double er, double h) { return E * er / (h * h); };
    const double Xp = stiffness(g.epg, g.d);
    double Xu = stiffness(g.eu, g.hu), Xl = stiffness(g.el, g.hl);
    const double rho = Xu / Xl;
    // An outer region far softer than the plane pair is made stiffer, so
    // that the modal solution below stays well conditioned.
    auto both_upper_first = [&] {
        g.hu = std::sqrt(E * g.eu / (Xp * 0.0004));
        Xu = stiffness(g.eu, g.hu);
        g.hl = std::sqrt(E * g.el / (Xu * 0.0025));
    };
    auto both_lower_first = [&] {
        g.hl = std::sqrt(E * g.el / (Xp * 0.0004));
        Xl = stiffness(g.el, g.hl);
        g.hu = std::sqrt(E * g.eu / (Xl * 0.0025));
    };
    if (rho > 400.0) {
        if (Xu / Xp >= 0.0004)
            g.hl = std::sqrt(E * g.el / (Xu * 0.0025));
        else
            both_upper_first();
    } else if (rho < 0.0025) {
        if (Xl / Xp >= 0.0004)
            g.hu = std::sqrt(E * g.eu / (Xl * 0.0025));
        else
            both_lower_first();
    } else if (rho > 1.0) {
        if (Xu / Xp < 0.0004)
            both_upper_first();
    } else if (Xl / Xp < 0.0004) {
        both_lower_first();
    }
    const double cu = e / g.hu, cl = e / g.hl, cp = e / g.d;
    const double Cu = cu * g.eu, Cl = cl * g.el, Cp = cp * g.epg;
    leval(c, g.d, g.hu, g.hl, &s.L11, &s.L22, &s.L12);

    // Modal form: T diagonalises C (T' C T) and L (V L V', V = inverse of T)
    // at once, through the inverse square root M of the air capacitance.
    const double C11 = Cp + Cu, C22 = Cp + Cl, C12 = -Cp;
    const double root = std::sqrt(4.0 * Cp * Cp + (C11 - C22) * (C11 - C22));
    const double k1 = (C11 + C22 + root) / 2.0, k2 = (C11 + C22 - root) / 2.0;
    double a1, a2, u[2], v[2];
    rsyeigen(cu + cp, cl + cp, -cp, &a1, &a2, u, v);
    double M[2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            M[i][j] = u[i] * u[j] / std::sqrt(a1) + v[i] * v[j] / std::sqrt(a2);
    const double C[2][2] = {{C11, C12}, {C12, C22}};
    double MC[2][2] = {}, P[2][2] = {};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                MC[i][j] += M[i][k] * C[k][j];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                P[i][j] += MC[i][k] * M[k][j];
    double m1, m2, y1[2], y2[2];
    rsyeigen(P[0][0], P[1][1], P[0][1], &m1, &m2, y1, y2);
    const double sc1 = std::sqrt(k1 / m1), sc2 = std::sqrt(k2 / m2);
    double T[2][2];
    for (int i = 0; i < 2; ++i) {
        T[i][0] = (M[i][0] * y1[0] + M[i][1] * y1[1]) * sc1;
        T[i][1] = (M[i][0] * y2[0] + M[i][1] * y2[1]) * sc2;
    }
    double V[4];
    invmx2(T[0][0], T[0][1], T[1][0], T[1][1], V);
    s.V11 = V[0];
    s.V12 = V[1];
    s.V21 = V[2];
    s.V22 = V[3];
    const double L[2][2] = {{s.L11, s.L12}, {s.L12, s.L22}};
    double Cm[2] = {}, Lm[2] = {};
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                Cm[k] += T[i][k] * C[i][j] * T[j][k];
                Lm[k] += V[2 * k + i] * L[i][j] * V[2 * k + j];
            }
    s.Cm1 = Cm[0];
    s.Cm2 = Cm[1];
    s.Lm1 = Lm[0];
    s.Lm2 = Lm[1];

    double r1, q1, r2, q2, ru, qu, rl, ql;
    sheet(g.T1, g.s1, &r1, &q1);
    sheet(g.T2, g.s2, &r2, &q2);
    sheet(g.Tu, g.su, &ru, &qu);
    sheet(g.Tl, g.sl, &rl, &ql);
    s.R1dc = ru + r1;
    s.R2dc = rl + r2;
    if (s.R1dc == 0.0 && s.R2dc == 0.0)
        return s;
    // Incremental inductance: each wall's surface resistance times the
    // change of the inductances as that wall recedes into its conductor.
    double base[3] = {s.L11, s.L22, s.L12}, du[3], dl[3], dd[3];
    leval(c, g.d, 1.001 * g.hu, g.hl, &du[0], &du[1], &du[2]);
    leval(c, g.d, g.hu, 1.001 * g.hl, &dl[0], &dl[1], &dl[2]);
    leval(c, 1.001 * g.d, g.hu, g.hl, &dd[0], &dd[1], &dd[2]);
    double W[3];
    for (int k = 0; k < 3; ++k) {
        const double Du = (du[k] - base[k]) / (0.001 * g.hu), Dl = (dl[k] - base[k]) / (0.001 * g.hl),
                     Dd = (dd[k] - base[k]) / (0.001 * g.d);
        W[k] = Dl * ql + Du * qu + (Dd + Dl) * q2 + (Dd + Du) * q1;
    }
    s.W11 = W[0];
    s.W22 = W[1];
    s.W12 = W[2];
    s.fc1 = s.W11 != 0.0 ? (s.R1dc / s.W11) * (s.R1dc / s.W11) : 0.0;
    s.fc2 = s.W22 != 0.0 ? (s.R2dc / s.W22) * (s.R2dc / s.W22) : 0.0;
    return s;
}

// The series resistances and internal reactances per length of the two
// current paths of a cell-wide strip. At a high frequency each is its
// incremental-inductance value sqrt(f) W; at a low one the path's DC
// resistance R1dc / c of the strip, through the factor of a conductor whose
// thickness nears the skin depth (x, the ratio of the two resistances).
SkinTerms skineff(double w, const PlanePairStatics &s, double c)
{
    SkinTerms t{};
    if (!(w >= 1.0))
        w = 1.0;
    const double sf = std::sqrt(w / kTwoPi);
    if (s.R1dc == 0.0 && s.R2dc == 0.0)
        return t;
    auto path = [&](double Rdc, double Wkk, double *a, double *b) {
        if (Rdc == 0.0 || Wkk == 0.0) {
            *a = *b = sf * Wkk;
            return;
        }
        double r, i;
        thickness_factors(sf * Wkk * c / Rdc, &r, &i);
        *a = sf * Wkk * r;
        *b = sf * Wkk * i;
    };
    path(s.R1dc, s.W11, &t.R11a, &t.R11b);
    path(s.R2dc, s.W22, &t.R22a, &t.R22b);
    t.R12a = t.R12b = sf * s.W12;
    return t;
}

void ctlypar(double w, double c, const PlanePairStatics &s, const SkinTerms &r, PairAdmittance *interior,
             PairAdmittance *edge)
{
    if (!(w >= 1.0))
        w = 1.0;
    const double V[2][2] = {{s.V11, s.V12}, {s.V21, s.V22}};
    cplx ys[2][2], yt[2][2]; // [interior, edge][mode]
    if (s.R1dc == 0.0 && s.R2dc == 0.0) {
        const double Lm[2] = {s.Lm1, s.Lm2}, Cm[2] = {s.Cm1, s.Cm2};
        for (int k = 0; k < 2; ++k) {
            const double theta = w * c * std::sqrt(Lm[k] * Cm[k]) / kSqrt2;
            const double Z = std::sqrt(Lm[k] / Cm[k]) * kSqrt2;
            double sn, cs;
            guarded_angle(theta, 1e-32, &sn, &cs);
            for (int form = 0; form < 2; ++form) {
                const double Zf = form ? 2.0 * Z : Z;
                ys[form][k] = cplx(1e-150, -(cs / sn) / Zf);
                yt[form][k] = cplx(1e-150, 1.0 / (Zf * sn));
            }
        }
    } else {
        const double Ra[2][2] = {{r.R11a, r.R12a}, {r.R12a, r.R22a}};
        const double X[2][2] = {{w * s.L11 + r.R11b, w * s.L12 + r.R12b}, {w * s.L12 + r.R12b, w * s.L22 + r.R22b}};
        const double Cm[2] = {s.Cm1, s.Cm2}, l = c / kSqrt2;
        for (int k = 0; k < 2; ++k) {
            double Rk = 0.0, Xk = 0.0;
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) {
                    Rk += V[k][i] * Ra[i][j] * V[k][j];
                    Xk += V[k][i] * X[i][j] * V[k][j];
                }
            const double Bk = w * Cm[k];
            const cplx gamma = upper_root(cplx(-Bk * Xk, Bk * Rk));
            const cplx y0 = std::sqrt(cplx(0.0, Bk) / cplx(Rk, Xk)) / kSqrt2;
            cplx coth, csch;
            coth_csch(gamma * l, &coth, &csch);
            ys[0][k] = y0 * coth;
            yt[0][k] = -y0 * csch;
            ys[1][k] = ys[0][k] / 2.0;
            yt[1][k] = yt[0][k] / 2.0;
        }
    }
    for (int form = 0; form < 2; ++form) {
        PairAdmittance &y = form ? *edge : *interior;
        const cplx *a = ys[form], *b = yt[form];
        y.A = V[0][0] * V[0][0] * a[0] + V[1][0] * V[1][0] * a[1];
        y.B = V[0][0] * V[0][1] * a[0] + V[1][0] * V[1][1] * a[1];
        y.E = V[0][1] * V[0][1] * a[0] + V[1][1] * V[1][1] * a[1];
        y.D = V[0][0] * V[0][0] * b[0] + V[1][0] * V[1][0] * b[1];
        y.C = V[0][0] * V[0][1] * b[0] + V[1][0] * V[1][1] * b[1];
        y.F = V[0][1] * V[0][1] * b[0] + V[1][1] * V[1][1] * b[1];
    }
}

} // namespace pcb::plane
