// MCURVE2: a microstrip bend along a circular arc as a curved planar
// waveguide. The strip's dispersive impedance and permittivity give an
// effective guide width, radius and angle; the parallel-plate modes of the
// straight feeds are matched to the curved guide's modes (perturbed to
// second order in 1/R, overlaps and norms by Gauss-Legendre quadrature) at
// both junctions, and the dense complex system gives the fundamental mode's
// reflection and transmission, which conductor and dielectric loss
// attenuate before they become the two-port Y.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"
#include "linpackz/linpackz.h"
#include "utils/utils.h"

namespace corva {

namespace {

ModelParamDef u_mcurve2_params[] = {
    ml_real("W", "Conductor Width", 25.0),
    {"Angle", "Angle of Bend", "deg", kDesign, USER_REAL, 1e-20, 90.0, 0.0, nullptr, nullptr},
    ml_real("Radius", "Radius (measured to strip centerline)", 100.0),
    {"Nmode", "Number of Nodes", nullptr, kModeWord, USER_INTEGER, 0, 0, 0.0, nullptr, nullptr},
    ml_subst(),
    ml_temp(),
};
enum { kW, kAngle, kRadius, kNmode };

constexpr int kNoLimit = 6;
// The highest mode index accepted: the system has 2 Nmode + 2 unknowns and
// (Nmode + 1)^2 overlap integrals at every frequency.
constexpr int kMostModes = 100;

// The static line and what one evaluation of the instance works with: its
// mode count and the frequency after the low-frequency limit (kept in the
// instance, so instances never share them).
struct Curve2Block {
    double eps_t, z0s, acn;
    int num_modes;
    double fr_local, wr_local;
};

// The curved planar guide: width, radius and wave number.
struct Guide {
    double we, re, k;
};

double phi(int m, double x, double we)
{
    return std::cos(m * kPi / we * (x - we / 2.0));
}
double phid(int m, double x, double we)
{
    const double a = m * kPi / we;
    return -a * std::sin(a * (x - we / 2.0));
}
double pf1(int m, double x, const Guide &g)
{
    const double k2 = g.k * g.k, we = g.we;
    if (m < 1)
        return k2 * x * (we * we / 4.0 - x * x / 3.0);
    const double a = m * kPi / we, a2 = a * a;
    return (1.0 / (2.0 * a2)) * (((k2 - a2) * (x * x - we * we / 4.0) - k2 / a2) * phid(m, x, we) - k2 * x * phi(m, x, we));
}
double pf2(int m, double x, const Guide &g)
{
    const double k2 = g.k * g.k, we = g.we, x2 = x * x, we2 = we * we;
    if (m < 1)
        return (k2 * x2 / 6.0) * ((2.0 * x2 - we2) + (k2 / 60.0) * (6.0 * we2 * we2 - 15.0 * we2 * x2 + 8.0 * x2 * x2));
    const double a = m * kPi / we, a2 = a * a;
    const double e = k2 * (7.0 * k2 / a2 - 4.0), v = k2 - a2;
    return (x2 / (8.0 * a2)) * (v * v * (we2 / 2.0 - x2) + e) * phi(m, x, we) +
           (x / (48.0 * a2 * a2)) * (12.0 * e + v * (we - 2.0 * x) * (we + 2.0 * x) * (9.0 * k2 - 4.0 * v)) *
               phid(m, x, we);
}
// The curved guide's mode m across the guide.
double psi(int m, double x, const Guide &g)
{
    return phi(m, x, g.we) + pf1(m, x, g) / g.re + pf2(m, x, g) / (g.re * g.re);
}

// The integrand of a norm (kind 1, mode m2) or an overlap (kind 2, straight
// mode m1 with curved mode m2).
double integrand(int kind, int m1, int m2, double x, const Guide &g)
{
    if (kind == 1) {
        const double p = psi(m2, x, g);
        return p * p / (1.0 + x / g.re);
    }
    return psi(m2, x, g) * phi(m1, x, g.we);
}

// The composite 10-point Gauss-Legendre rule over [a, b], doubling no
// further than needed: 2 subintervals, then 2 more per pass until two passes
// agree to 1e-6. An integral that is 0 (or not a number) never meets that
// test: the passes also stop when their difference is rounding against the
// integrand's magnitude, and fail after kMostPasses. False on failure.
bool qgauss(int kind, double a, double b, int m1, int m2, const Guide &g, double *result)
{
    static const double kNodes[5] = {0.148874338981631, 0.433395394129247, 0.679409568299024, 0.865063366688985,
                                     0.973906528517172};
    static const double kWeights[5] = {0.295524224714753, 0.269266719309996, 0.219086362515982, 0.149451349150581,
                                       0.066671344308688};
    constexpr int kMostPasses = 200;
    double previous = 0.0;
    for (int pass = 0, s = 2; pass < kMostPasses; ++pass, s += 2) {
        const double h = (b - a) / s;
        double total = 0.0, magnitude = 0.0;
        for (int j = 0; j < s; ++j) {
            const double mid = (2.0 * a + (2 * j + 1) * h) / 2.0;
            for (int k = 0; k < 5; ++k) {
                const double f1 = integrand(kind, m1, m2, mid + h / 2.0 * kNodes[k], g);
                const double f2 = integrand(kind, m1, m2, mid - h / 2.0 * kNodes[k], g);
                total += kWeights[k] * (f1 + f2);
                magnitude += kWeights[k] * (std::fabs(f1) + std::fabs(f2));
            }
        }
        const double current = h / 2.0 * total;
        if (!std::isfinite(current))
            return false;
        if (s > 2) {
            const double change = 1.0 - previous / current;
            if ((change > -1e-6 && change < 1e-6) || std::fabs(current - previous) <= 1e-13 * h / 2.0 * magnitude) {
                *result = current;
                return true;
            }
        }
        previous = current;
    }
    return false;
}

double gamsq(int m, const Guide &g)
{
    return (m * kPi / g.we - g.k) * (m * kPi / g.we + g.k);
}
double eps_factor(int m, int n)
{
    return m != 0 && n != 0 ? 2.0 : (m != 0 || n != 0 ? std::sqrt(2.0) : 1.0);
}
// The magnitude of curved mode i's propagation constant; *evanescent when
// its square is negative.
double betan(int i, const Guide &g, bool *evanescent)
{
    const double k2 = g.k * g.k;
    double b2;
    if (i == 0) {
        const double r = g.we / g.re, kw = g.k * g.we;
        b2 = k2 * (1.0 - r * r * (1.0 - 0.4 * kw * kw) / 12.0);
    } else {
        const double a = g.k * g.we / kPi, B = (i * kPi) * (i * kPi);
        const double p = kPi / g.re;
        b2 = k2 * (1.0 - i / a) * (1.0 + i / a) +
             (p * p / 6.0) * (i * i + a * a * (6.0 / B - 0.5 - ((B + 21.0) / 2.0 / (i * i) / B) * a * a));
    }
    *evanescent = b2 < 0.0;
    return std::sqrt(std::fabs(b2));
}

// The mode-matching system of the bend, solved: norms and overlaps by
// quadrature, the self (F) and transfer (G) admittances of the curved
// section, M = [[F - I, G], [G, F - I]], and M x = (first column of M) + 2 e1.
// 0, or the status of the part that failed (1 a quadrature, 2 a singular
// system, 3 memory).
int matrix(const Guide &g, double theta_e, int modes, std::vector<cplx> *solution)
{
    const int count = modes + 1, n = 2 * count;
    try {
        std::vector<double> norms(count), beta(count);
        std::vector<char> evanescent(count);
        std::vector<double> overlap(static_cast<size_t>(count) * count);
        for (int m = 0; m < count; ++m) {
            if (!qgauss(1, -g.we / 2.0, g.we / 2.0, 0, m, g, &norms[m]))
                return 1;
            bool flag;
            beta[m] = betan(m, g, &flag);
            evanescent[m] = flag;
            for (int i = 0; i < count; ++i)
                if (!qgauss(2, -g.we / 2.0, g.we / 2.0, m, i, g, &overlap[static_cast<size_t>(m) * count + i]))
                    return 1;
        }
        // Per curved mode: cot or -coth, and 1/sin or -1/sinh, of its phase.
        std::vector<double> self(count), transfer(count);
        for (int i = 0; i < count; ++i) {
            const double p = beta[i] * g.re * theta_e;
            if (evanescent[i]) {
                self[i] = -(1.0 + 2.0 / (zexp(2.0 * p) - 1.0));
                transfer[i] = -1.0 / ((zexp(p) - zexp(-p)) / 2.0);
            } else {
                self[i] = 1.0 / std::tan(p);
                transfer[i] = 1.0 / std::sin(p);
            }
        }
        std::vector<doublecomplex> a(static_cast<size_t>(n) * n);
        const auto at = [&](int row, int column) -> doublecomplex & {
            return a[static_cast<size_t>(column) * n + row];
        };
        for (int m = 0; m < count; ++m)
            for (int q = 0; q < count; ++q) {
                double f = 0.0, t = 0.0;
                for (int i = 0; i < count; ++i) {
                    const double w = overlap[static_cast<size_t>(m) * count + i] *
                                     overlap[static_cast<size_t>(q) * count + i] / norms[i] / beta[i];
                    f += w * self[i];
                    t += w * transfer[i];
                }
                const double gm = gamsq(m, g), gn = gamsq(q, g), h = std::pow(std::fabs(gm * gn), 0.25);
                const cplx scale = gm * gn < 0.0 ? h * cplx(1.0, 1.0) / std::sqrt(2.0)
                                                 : (gm >= 0.0 && gn >= 0.0 ? cplx(h, 0.0) : cplx(0.0, h));
                const cplx factor = scale * (eps_factor(m, q) / g.we);
                const cplx F = factor * f - (m == q ? 1.0 : 0.0), G = factor * t;
                at(m, q) = {F.real(), F.imag()};
                at(count + m, count + q) = {F.real(), F.imag()};
                at(m, count + q) = {G.real(), G.imag()};
                at(count + m, q) = {G.real(), G.imag()};
            }
        std::vector<doublecomplex> b(static_cast<size_t>(n));
        for (int r = 0; r < n; ++r)
            b[r] = at(r, 0);
        b[0].r += 2.0;
        std::vector<int> pivots(static_cast<size_t>(n));
        int lda = n, order = n, info = 0, job = 0;
        zgefa(a.data(), &lda, &order, pivots.data(), &info);
        if (info != 0)
            return 2;
        zgesl(a.data(), &lda, &order, pivots.data(), b.data(), &job);
        solution->assign(static_cast<size_t>(n), 0.0);
        for (int r = 0; r < n; ++r)
            (*solution)[r] = {b[r].r, b[r].i};
    } catch (const std::bad_alloc &) {
        return 3;
    }
    return 0;
}

// The bilinear map (a, b) -> ((1 - a^2 + b^2) / D, -2 b / D), D = (1 + a)^2 - b^2,
// of a symmetric two-port pair.
void bilinear(cplx a, cplx b, cplx *first, cplx *second)
{
    const cplx d = (1.0 + a) * (1.0 + a) - b * b;
    *first = (1.0 - a * a + b * b) / d;
    *second = -2.0 * b / d;
}

// W legal within 0.01 to 100 H, the angle strictly within +-360 degrees,
// the radius from the width to below 100 H; no recommended ranges.
constexpr RangeRow kWtMcurveRanges[] = {
    {"W", kW, kNoLimit, {0.0}, {0.0}, 2, {0.01, kSubstH}, 0, {100.0, kSubstH}, 0},
    {"Angle", kAngle, kNoLimit, {0.0}, {0.0}, 2, {-360.0}, 1, {360.0}, 1},
    {"Radius", kRadius, kNoLimit, {0.0}, {0.0}, 2, {1.0, kW}, 0, {100.0, kSubstH}, 1},
};

int wt_mcurve_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, Curve2Block *b)
{
    const double W = real_at(v, kW), H = s.h;
    if (!ml_check_ranges(name, kWtMcurveRanges, s, v) || !ml_conductivity_ok(name, s))
        return 0;
    const int modes = integer_at(v, kNmode);
    if (modes < 0 || modes > kMostModes) {
        PrintError(2, "In component `%s': Nmode = %d: the bend needs 0 to %d higher modes.", name, modes, kMostModes);
        return 0;
    }
    const double u = W / H, t = s.t / H;
    const double du1 = hjdelu1(u, t), u1 = u + du1, ur = u + du1 * hjdelur(s.er);
    const double eps = epse(ur, s.er);
    b->z0s = kFreeSpaceImpedance * hjz01(ur) / std::sqrt(eps);
    b->eps_t = eps * std::pow(hjz01(u1) / hjz01(ur), 2);
    b->acn = s.rho > 0.0 ? mlacn(u1, u, t) : 0.0;
    return 1;
}

bool u_mcurve2_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s,
                    Curve2Block &b, int mode)
{
    if (mode & kModeLineForm)
        w = std::fabs(w) < 1e8 ? 1e8 : w;
    else if (at_dc(w))
        w = 0.0;
    b.num_modes = integer_at(v, kNmode);
    const double W = real_at(v, kW), R = real_at(v, kRadius), H = s.h, u = W / H;
    const double len = R * std::fabs(real_at(v, kAngle)) * kPi / 180.0, f = w / kTwoPi;
    if (w == 0.0) {
        double G = kShort;
        if (s.rho > 1e-100) {
            const double a = mlin_loss(mlalphc(b.z0s, b.acn, 0.0, H, s.rho, s.rough), b.z0s, W, s.t, s.rho, 0.0);
            // A bend of no length keeps the short.
            if (a >= 1e-100 && len > 0.0)
                G = 0.5 / (a * len * b.z0s);
        }
        clear_matrix(out, 2);
        series_two_port(out, G);
        return true;
    }
    b.fr_local = f;
    b.wr_local = w;
    if (f < 1e6) {
        PrintError(1, "%s limiting f = %18.7e to %18.7e\n", name, f, 1e6);
        b.fr_local = 1e6;
        b.wr_local = 6283185.307179586;
    }
    const double eeff = mlepsf(u, b.eps_t, s.er, H, b.fr_local);
    const double Z = b.z0s * func_zf(u, b.eps_t, eeff, s.er, H, b.fr_local);
    Guide g;
    g.we = H * kFreeSpaceImpedance / Z / std::sqrt(eeff);
    g.k = b.wr_local / kLightSpeed * std::sqrt(eeff);
    const double dW = g.we - W;
    const double C = (W + (dW / 2.0) * (1.0 + (R - W / 2.0) / (R + W / 2.0))) / (W + dW);
    g.re = (R + std::sqrt(R * R + dW * g.we)) / 2.0;
    const double theta_e = (len / g.re) * std::sqrt(C), kd = w * std::sqrt(eeff) / kLightSpeed, le = g.re * theta_e;
    std::vector<cplx> x;
    const int status = matrix(g, theta_e, b.num_modes, &x);
    if (status != 0) {
        static const char *const kWhy[] = {"", "an overlap integral of the modes does not converge",
                                           "the mode-matching system is singular", "memory is exhausted"};
        PrintError(2, "In component `%s': the bend has no solution at %g Hz: %s.", name, b.fr_local, kWhy[status]);
        return false;
    }
    const cplx x1 = 1.0 + x[0], x2 = x[static_cast<size_t>(b.num_modes) + 1];
    const cplx d = x1 * x1 - x2 * x2;
    double qr = d.real(), qi = d.imag();
    if (!c_recip(&qr, &qi))
        PrintError(1, "%s  f = %18.7e  Accuracy in doubt\n", name, b.fr_local);
    const cplx q(qr, qi);
    const cplx s1 = 2.0 * x1 * q - 1.0, t1 = -2.0 * x2 * q;
    cplx sr, tr;
    bilinear(s1, t1, &sr, &tr);
    const double p = std::norm(sr) + std::norm(tr);
    if (p > 1.0) {
        sr /= p;
        tr /= p;
    }
    if (s.rho > 1e-100 || s.tand > 1e-100) {
        const double ac =
            s.rho > 1e-100 ? std::fabs(mlin_loss(mlalphc(Z, b.acn, w, H, s.rho, s.rough), Z, W, s.t, s.rho, w)) : 0.0;
        const double ad = s.tand > 1e-100 && s.er - 1.0 > 0.0
                              ? std::fabs(0.5 * s.tand * (1.0 - 1.0 / eeff) * (s.er / (s.er - 1.0)) * kd)
                              : 0.0;
        const double e = zexp((ac + ad) * le);
        if (e > 1.0)
            tr /= e;
    }
    cplx y11, y21;
    bilinear(sr, tr, &y11, &y21);
    y11 /= Z;
    y21 /= Z;
    if (!std::isfinite(y11.real() + y11.imag() + y21.real() + y21.imag())) {
        PrintError(2, "In component `%s': the bend has no finite admittance at %g Hz.", name, b.fr_local);
        return false;
    }
    if (mode & kModeLineForm) {
        double z0[2], lg[2];
        const double y11p[2] = {y11.real(), y11.imag()}, y21p[2] = {y21.real(), y21.imag()};
        YtoTL(z0, lg, y11p, y21p);
        TLtoArbConv1(cplx(z0[0], z0[1]), cplx(lg[0], lg[1]), std::sqrt(eeff) * len / kLightSpeed,
                     reinterpret_cast<ArbConv *>(out), kMlDelayGiven);
        return true;
    }
    put(out, 2, 0, 0, y11);
    put(out, 2, 1, 1, y11);
    put(out, 2, 0, 1, y21);
    put(out, 2, 1, 0, y21);
    return true;
}

int u_mcurve2_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                   void **saved)
{
    return ml_evaluate<Curve2Block>(name, "MCURVE2", mode, data, saved,
                                    [&](const MlSubstrate &s, Curve2Block &b, bool recompute) {
                                        if (recompute && !wt_mcurve_calc(name, v, s, &b))
                                            return false;
                                        return u_mcurve2_func(w, name, v, out, s, b, mode);
                                    });
}

} // namespace

USER_MODEL u_mcurve2 = {1, "MCURVE2", "Microstrip Curved Bend (preferred to MCURVE)", 2, u_mcurve2_params, 6,
                        kMlStubFlags, u_mcurve2_eval, element_query, element_dispose};

} // namespace corva
