// MBSTUB: the butterfly stub, two circular sectors of outer radius Ro and
// total angle Angle inserted a depth D into a feed line of width W, as the
// two-port of the feed's two sides with the stub's shunt impedance between
// them. The stub is a radial resonator: a sum over nine radial modes of the
// annular sector, each with its eigenvalue from the Bessel cross product,
// its coupling to the feed, its effective permittivity from the static
// fringing capacitances with a dispersion law, and its quality factor
// (radiation, dielectric and conductor loss).
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

// Computes the two-port admittance of a feed line with a sector stub across it. The entry passes
// the substrate, a kept block and a recompute flag to u_mbstub_func, which derives the radii and
// static line values on each call but refills the block only on a recompute. The refill has a
// fixed order: the roots first, then couplings and permittivities from the roots, then losses from
// both. The sum over modes at the given frequency then reads the block, and its impedance is
// joined to the two ports.
ModelParamDef u_mbstub_params[] = {
    ml_real("W", "Width of Feed Line", 25.0),
    ml_real("Ro", "Outer Radius of Circular Sector", 60.0),
    {"Angle", "Angle subtended by Circular Sector", "deg", kDesign, USER_REAL, 1e-20, 45.0, 0.0, nullptr, nullptr},
    ml_real("D", "Insertion depth of Circular Sector in Feed Line", 3.0),
    ml_subst(),
    ml_temp(),
};
// The order follows the rows of the table above; the four geometry reals come first so that
// kGeometryValues can serve as the bound of the type check.
enum { kW, kRo, kAngle, kD, kGeometryValues };

constexpr int kNoLimit = 6;
// The mode sum reads modes 3 and 4 by index, so this cannot go below 4.
constexpr int kModes = 9;
constexpr double kEps0 = 8.854185331e-12, kMu0Stub = 1.256637062e-6, kEta0 = 376.7303664;

// Per mode (index 1..9; 0 is not a mode): the eigenvalues for the
// effective radii (M) and the physical ones (N), the couplings, the mode
// permittivities and the inverse quality factors.
struct ButterflyBlock {
    double m[kModes + 1], n[kModes + 1], p[kModes + 1], e[kModes + 1], qinv[kModes + 1];
};

// ---- Bessel functions of order 0 and 1 by their polynomial approximations ----

double poly(double t, std::initializer_list<double> c)
{
    // Coefficients run from the constant term upwards: t = 2 with {1, 3} gives 1 + 3 * 2 = 7.
    double sum = 0.0, power = 1.0;
    for (double k : c) {
        sum += k * power;
        power *= t;
    }
    return sum;
}

// Gives J and Y of one order together, since Y below 3 needs J for its logarithmic term. Up to x =
// 3 it uses a series in (x/3)^2, beyond it an amplitude and a phase in 3/x. A bad order or a
// negative argument prints an error and leaves both results 0.
void bess_neu(int m, double x, double *J, double *Y)
{
    *J = *Y = 0.0;
    if (m < 0 || m > 1) {
        PrintError(2, "<bess_neu>: M = %d out-of-range\n", m);
        return;
    }
    if (x < 0.0) {
        PrintError(2, "negative argument not allowed\n");
        return;
    }
    if (x <= 3.0) {
        const double t2 = (x / 3.0) * (x / 3.0);
        if (m == 0) {
            *J = poly(t2, {1.0, -2.249997, 1.2656208, -0.3163866, 0.0444479, -0.0039444, 0.00021});
            // Y has a logarithmic pole at 0, so at x = 0 it keeps the 0 set at the top.
            if (x > 0.0)
                *Y = (2.0 / kPi) * std::log(x / 2.0) * *J +
                     poly(t2, {0.36746691, 0.60559366, -0.74350384, 0.25300117, -0.04261214, 0.00427916, -0.00024846});
        } else {
            *J = x * poly(t2, {0.5, -0.56249985, 0.21093573, -0.03954289, 0.00443319, -0.00031761, 0.00001109});
            if (x > 0.0)
                *Y = (2.0 / kPi) * std::log(x / 2.0) * *J +
                     poly(t2, {-0.6366198, 0.2212091, 2.1682709, -1.31648, 0.3123951, -0.0400976, 0.0027873}) / x;
        }
        return;
    }
    const double s = 3.0 / x;
    double f, th;
    if (m == 0) {
        f = poly(s, {0.79788456, -7.7e-7, -0.0055274, -0.00009512, 0.00137237, -0.00072805, 0.00014476});
        th = x + poly(s, {-0.78539816, -0.04166397, -0.00003954, 0.00262573, -0.00054125, -0.00029333, 0.00013558});
    } else {
        f = poly(s, {0.79788456, 1.56e-6, 0.01659667, 0.00017105, -0.00249511, 0.00113653, -0.00020033});
        th = x + poly(s, {-2.35619449, 0.12499612, 0.0000565, -0.00637879, 0.00074348, 0.00079824, -0.00029166});
    }
    *J = f / std::sqrt(x) * std::cos(th);
    *Y = f / std::sqrt(x) * std::sin(th);
}
double J(int m, double x)
{
    double j, y;
    bess_neu(m, x, &j, &y);
    return j;
}
double Y(int m, double x)
{
    double j, y;
    bess_neu(m, x, &j, &y);
    return y;
}

// J0 and Y0 have the slopes -J1 and -Y1, so a zero of this cross product is an x for which a
// radial mode has zero slope at both the inner radius (x) and the outer one (k x).
double det_j1n1(double x, double k) { return J(1, x) * Y(1, k * x) - Y(1, x) * J(1, k * x); }

// The first `count` roots of det_j1n1(x, r_out/r_in) = 0 by a scan in steps
// of 0.1 and false position. The scan and the refinement are bounded (a
// ratio of radii near 1 spaces the roots by about pi/(k - 1)); false when a
// bound is reached.
bool find_eigen_vals(int count, double r_in, double r_out, double *roots)
{
    constexpr double kLargestRoot = 1e5;
    constexpr int kMostRefinements = 1000;
    const double k = r_out / r_in;
    // Roots are stored from index 1, so the array needs count + 1 places.
    roots[0] = 0.0;
    double x = 0.1, previous = det_j1n1(x, k);
    const auto small = [](double d) { return d > -0.001 && d < 0.001; };
    for (int r = 1; r <= count; ++r) {
        double d;
        for (;;) {
            x += 0.1;
            // This bound also ends the scan when the ratio of radii is not a number, as no test on
            // d holds then. Nine roots spaced by pi/(k - 1) reach 1e5 at k of about 1.00028.
            if (!(x <= kLargestRoot))
                return false;
            d = det_j1n1(x, k);
            if ((small(previous) && small(d)) || (previous > 0 && d < 0) || (previous < 0 && d > 0))
                break;
            previous = d;
        }
        // A scan point where the determinant is already within 0.001 of zero is taken as the root;
        // only a sign change between two larger values goes on to the refinement.
        if (small(previous)) {
            roots[r] = x - 0.1;
        } else if (small(d)) {
            roots[r] = x;
        } else {
            double left = x - 0.1, right = x, dl = previous, dr = d;
            const double first_left = previous;
            int step = 0;
            for (;; ++step) {
                if (step == kMostRefinements)
                    return false;
                // The two end values differ in sign, so the fraction lies between 0 and 1 and the
                // point stays inside the bracket. With dl = 0.03 and dr = -0.01 it is 0.03 / 0.04
                // = 0.75 of the way from left.
                const double point = left + std::fabs((right - left) * dl / (dr - dl));
                const double dp = det_j1n1(point, k);
                if (small(dp)) {
                    roots[r] = point;
                    break;
                }
                // The end whose sign matches the new value is replaced, which keeps the root
                // between left and right.
                if ((dp > 0) == (first_left > 0)) {
                    left = point;
                    dl = dp;
                } else {
                    right = point;
                    dr = dp;
                }
            }
        }
        // The next scan goes on from the scan point x and its value, not from the refined root.
        previous = d;
    }
    return true;
}

// Coupling of mode n to the feed: the mode's field at the inner radius, C, divided by a norm built
// from the field at both radii. It takes the roots for the effective radii. A norm that is zero or
// not a number sets *infinite and returns 0, and the caller must then give up.
double func_p0n(int n, double r1, double R2, const double *M, bool *infinite)
{
    const double x = M[n], m = (R2 / r1) * x;
    const double C = J(0, x) * Y(1, m) - J(1, m) * Y(0, x);
    const double Hn = (J(0, m) * Y(1, m) - J(1, m) * Y(0, m)) * R2;
    const double K = std::fabs(Hn * Hn - (C * r1) * (C * r1));
    *infinite = !(K > 0.0);
    return *infinite ? 0.0 : C / std::sqrt(K);
}

// Mode permittivity as the capacitance over the dielectric divided by that over air, each a
// fringing part plus a plate part weighted by the mode's field. R is the field at ri relative to
// that at Ro. theta is half the sector's angle, so theta * Ro^2 is the full sector's area. Without
// fringing the ratio would be er.
double func_e_560_860(int n, double theta, double ri, double Ro, double cf_air, double cf_diel, double er, double H,
                      const double *N)
{
    const double x = N[n], m = (Ro / ri) * x, q = J(1, m) / Y(1, m);
    const double R = (J(0, x) - q * Y(0, x)) / (J(0, m) - q * Y(0, m));
    const double cp = std::fabs(theta * kEps0 * (Ro * Ro - (R * ri) * (R * ri)) / H);
    return (cf_diel + er * cp) / (cf_air + cp);
}

// Fills the inverse quality factor of each mode at that mode's own resonant frequency fn, so the
// result does not depend on the frequency being evaluated.
void losses(double r1, double R2, double G, double fp, double er, double H, double rho, double tand, const double *M,
            const double *eps, double *qinv)
{
    const double k = R2 / r1;
    for (int n = 1; n <= kModes; ++n) {
        double mn = M[n], en = eps[n];
        // Roots from 25 up are replaced by even steps on from the first two, with mode 2's
        // permittivity. Roots of 3.2 and 6.3 give mode 9 the value 6.3 + 7 * 3.1 = 28.
        if (mn >= 25.0) {
            mn = M[2] + (n - 2) * (M[2] - M[1]);
            en = eps[2];
        }
        const double fn = mn * kLightSpeed / (kTwoPi * r1 * std::sqrt(en));
        // Skin depth at fn over the substrate height.
        const double conductor = std::sqrt(rho / (kMu0Stub * kPi * fn)) / H;
        double S = 0.0;
        // Radiation integral over the polar angle in steps of 10 degrees, hence the factor pi/18
        // below; the term at 0 degrees is zero and is left out.
        for (int degrees = 10; degrees <= 180; degrees += 10) {
            const double st = std::sin(degrees * kPi / 180.0), j1 = J(1, kTwoPi * fn * R2 * st / kLightSpeed);
            S += j1 * j1 * st;
        }
        S *= kPi / 18.0;
        const double x = mn;
        const double Dn = (J(0, x) * Y(1, x) - J(1, x) * Y(0, x)) / (J(0, k * x) * Y(1, x) - J(1, x) * Y(0, k * x));
        const double F = (1.0 + Dn / k) * (1.0 - Dn / k);
        const double ef = er - (er - en) / (G * (fn / fp) * (fn / fp) + 1.0);
        // Inverse quality factors add, so the radiation, dielectric and conductor parts are
        // summed.
        qinv[n] = kTwoPi * fn * H * S / (kLightSpeed * ef * F) + tand + conductor;
    }
}

// Width of the strip with its fringing field included. The two forms nearly meet at w = h: 2.98 h
// from the wide one and 2.978 h from the narrow one.
double eff_width(double w, double h)
{
    const double r = w / h;
    return r > 1.0 ? w + h * (2.42 - 0.44 / r + std::pow(1.0 - 1.0 / r, 6)) : kTwoPi * h / std::log(8.0 / r + r / 4.0);
}
double eps_eff(double w, double er, double h) { return ((er - 1.0) / std::sqrt(1.0 + 10.0 * h / w) + er + 1.0) / 2.0; }
double imped(double w, double e, double h)
{
    const double r = w / h;
    return w >= h ? (60.0 / std::sqrt(e)) * kTwoPi / (r + 1.393 + 0.667 * std::log(r + 1.444))
                  : (60.0 / std::sqrt(e)) * std::log(8.0 / r + r / 4.0);
}
// Impedance in air by the wide-strip form at any ratio, unlike imped, which changes form below w =
// h.
double z_0(double w, double h)
{
    const double r = w / h;
    return kEta0 / (r + 1.393 + 0.667 * std::log(r + 1.444));
}

bool values_real(const UserParamValue *v)
{
    for (int i = 0; i < kGeometryValues; ++i)
        if (verify_parameter(&v[i], USER_REAL))
            return false;
    return true;
}

// The feed's width recommended within 0.01 to 100 H and positive, the angle
// within 0 and 90 degrees (both excluded), and the radius beyond the
// distance D over cos(angle / 2) (kMbstubInnermost), where the sector
// starts.
constexpr int kMbstubInnermost = kMlDerived;
constexpr RangeRow kMbstubRanges[] = {
    {"W", kW, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"Angle", kAngle, kNoLimit, {}, {}, 2, {0.0}, 1, {90.0}, 1},
    {"Ro", kRo, kNoLimit, {}, {}, 0, {1.0, kMbstubInnermost}, 1, {0.0}, 0},
};

int mbstub_calc(const char *name, const UserParamValue *v, const MlSubstrate &s)
{
    // The types are checked first because the angle and the range check below read the values as
    // reals. For D = 3 and an angle of 45 degrees the bound on Ro is 3 / cos(22.5 deg), about
    // 3.25.
    if (!values_real(v))
        return 0;
    const double angle = v[kAngle].value.real;
    return ml_check_ranges(name, kMbstubRanges, s, v,
                           [v, angle](int) { return v[kD].value.real / std::cos(angle * kPi / 360.0); }) &&
           ml_conductivity_ok(name, s);
}

void through(double *out, double g)
{
    clear_matrix(out, 2);
    series_two_port(out, g);
}

bool u_mbstub_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s,
                   ButterflyBlock &b, bool recompute)
{
    // Makes w exactly 0 for the comparison further down.
    if (at_dc(w))
        w = 0.0;
    if (recompute && !mbstub_calc(name, v, s))
        return false;
    // Needed without a recompute too, as the geometry is read from v on every call.
    if (!values_real(v))
        return false;
    const double f = w / kTwoPi, H = s.h, er = s.er;
    const double W = v[kW].value.real, Ro = v[kRo].value.real, angle = v[kAngle].value.real * kPi / 180.0;
    double D = v[kD].value.real;
    // Keeps ri above zero, since it divides Ro in the root search. Ro = 60 and W = 25 give a least
    // D of 0.0025.
    if (D < 0.0001 * std::min(Ro, W)) {
        PrintError(1, "In component `%s': D is too small, D set to be 0.0001 * Min(Ro,W)", name);
        D = 0.0001 * std::min(Ro, W);
    }
    const double th = angle / 2.0, ri = D / std::cos(th);
    // dW is the feed's fringing extension on one side, and a the sector's arc where it crosses
    // that extended edge.
    const double dW = (eff_width(W, H) - W) / 2.0, rA = (dW + D) / std::cos(th), a = rA * angle;
    const double dA = (eff_width(a, H) - a) / 2.0;
    // Moving both straight sides out by dA shifts their meeting point back by dA / sin(th). r1 and
    // R2 are both measured from that shifted point, so both carry the term.
    const double r1 = (dA / std::sin(th) + dW + D) / std::cos(th);
    const double Fr = 1.0 + (H / (kPi / 2.0) / Ro) * (std::log(Ro * (kPi / 2.0) / H) + 1.7726);
    const double R2 = std::sqrt(Fr) * Ro + dA / std::sin(th);
    // Two sets of roots: those for the effective radii serve the couplings, losses and resonances,
    // those for the physical radii only the mode permittivities.
    if (recompute && (!find_eigen_vals(kModes, r1, R2, b.m) || !find_eigen_vals(kModes, ri, Ro, b.n))) {
        PrintError(2, "In component `%s': the stub's radial eigenvalues are not found (the sector's radii %g m to "
                      "%g m are too close).",
                   name, ri, Ro);
        return false;
    }
    const double w1 = (ri + Ro) * th, w2 = Ro - ri;
    const double e1 = eps_eff(w1, er, H), e2 = eps_eff(w2, er, H);
    const double c1 = e1 / (z_0(w1, H) * kLightSpeed), c2 = e2 / (z_0(w2, H) * kLightSpeed);
    // Line capacitance less its plate part is the fringing of two edges. Times half the outer arc,
    // th * Ro, it gives the one outer edge; times the radial length w2 it gives the two straight
    // sides.
    const double cf_diel = (c2 - w2 * er * kEps0 / H) * th * Ro + (c1 - w1 * er * kEps0 / H) * w2;
    const double cf_air = (1.0 / (z_0(w2, H) * kLightSpeed) - w2 * kEps0 / H) * th * Ro +
                          (1.0 / (z_0(w1, H) * kLightSpeed) - w1 * kEps0 / H) * w2;
    if (recompute)
        for (int n = 1; n <= kModes; ++n) {
            bool infinite;
            b.p[n] = func_p0n(n, r1, R2, b.m, &infinite);
            if (infinite) {
                PrintError(2, "In component `%s': <func_p0n>: Infinite coupling of mode %d at %g Hz.", name, n, f);
                return false;
            }
            b.e[n] = func_e_560_860(n, th, ri, Ro, cf_air, cf_diel, er, H, b.n);
        }
    const double wf = 2.0 * std::sin(th) * ((eff_width(W, H) - W) / 2.0 + D) / std::cos(th);
    const double wfe = eff_width(wf, H), ef = eps_eff(wf, er, H), zf = imped(wf, ef, H);
    const double em = eps_eff(w1, er, H), zm = imped(w1, em, H);
    // The floor of 5.005 keeps the square root real for very wide sectors. fp is zm / (2 mu0 H) in
    // Hz.
    const double G = std::sqrt((std::max(zm, 5.005) - 5.0) / 60.0) + 0.004 * zm, fp = zm * 1e7 / (8.0 * kPi * H);
    // Must follow the loop above, whose permittivities it reads, and precede the return at DC:
    // otherwise a first evaluation at DC would leave the block without losses for later calls.
    if (recompute)
        losses(r1, R2, G, fp, er, H, s.rho, s.tand, b.m, b.e, b.qinv);
    // At DC the stub is open and the feed passes straight through; the terms below divide by k0.
    if (w == 0.0) {
        through(out, kShort);
        return true;
    }
    const double P = std::sqrt(ef) * wfe / th, k0 = w / kLightSpeed, dd = 1.0 + G * (f / fp) * (f / fp);
    cplx S = 0.0;
    for (int n = 1; n <= kModes; ++n) {
        double mn = b.m[n], pn = b.p[n], en0 = b.e[n];
        if (mn >= 25.0) {
            // The same limit of 25 as in losses, but here the steps go on from modes 3 and 4, and
            // mode 4's coupling and permittivity are used.
            mn = b.m[4] + (n - 4) * (b.m[4] - b.m[3]);
            pn = b.p[4];
            en0 = b.e[4];
        }
        // The permittivity rises from its static value towards er with frequency: er = 10, en0 = 8
        // and dd = 2 give 9.
        const double kn = mn / r1, en = er - (er - en0) / dd;
        double re = kn * kn * b.qinv[n], im = en * k0 * k0 - kn * kn;
        if (!c_recip(&re, &im)) {
            through(out, kShort);
            return true;
        }
        S += pn * pn * cplx(re, im);
    }
    const double emf = er - (er - em) / dd;
    const cplx z = (zf / 2.0) * P *
                   cplx(s.tand / (k0 * k0 * emf) + k0 * S.real(), k0 * S.imag() - 1.0 / ((R2 * R2 - r1 * r1) * emf * k0));
    // The stub sits at a node joined to both ports by 2e6 S.
    const cplx num = -2e6 * z, den = 2.0 * z + 5e-7;
    double qr, qi;
    const double nr = num.real(), ni = num.imag(), dr = den.real(), di = den.imag();
    if (!c_div(&nr, &ni, &dr, &di, &qr, &qi)) {
        through(out, 2.0 * kShort);
        return true;
    }
    const cplx q(qr, qi);
    // With g = 2e6 S to each port, eliminating the node gives q = -g z / (2 z + 1/g). At z = 0 it
    // is 0 and the ports are isolated; for a very large z it tends to -1e6 S, the two links in
    // series.
    put(out, 2, 0, 0, 2.0 * kShort + q);
    put(out, 2, 1, 1, 2.0 * kShort + q);
    put(out, 2, 0, 1, q);
    put(out, 2, 1, 0, q);
    return true;
}

int u_mbstub_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                  void **saved)
{
    return ml_evaluate<ButterflyBlock>(name, "MBSTUB", mode, data, saved,
                                       [&](const MlSubstrate &s, ButterflyBlock &b, bool recompute) {
                                           return u_mbstub_func(w, name, v, out, s, b, recompute);
                                       });
}

} // namespace

USER_MODEL u_mbstub = {1, "MBSTUB", "Microstrip Butterfly Stub", 2, u_mbstub_params, 6, 0xe, u_mbstub_eval,
                       element_query, element_dispose};

} // namespace corva
