// MRIND: a rectangular spiral inductor of one microstrip conductor of width
// W wound inwards at spacing S, from its outer end (port 1) to its inner end
// (port 2). The spiral is cut into straight segments; the partial self and
// mutual inductances of the segments (Grover's filaments at the strips'
// geometric mean distances, less their images in the ground plane) with the
// skin-effect internal impedance form the branch impedances, the segments'
// capacitances to ground and between turns (the conformal maps of periodic
// strips that the interdigital capacitor uses) the node admittances, and the
// whole segment-and-node network is reduced to the two-port at its ends.
// The geometry, inductance and capacitance matrices depend on the
// parameters only and are kept per instance; each frequency builds and
// reduces the network.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/microstrip/ml_interdigital.h"
#include "devices/corva/microstrip/ml_mrind.h"
#include "devices/corva/microstrip/ml_parts.h"
#include "utils/utils.h"

namespace corva {

namespace mrind {

double dia(double W, double T)
{
    static const double c[12] = {0.500227, 1.286277, -7.534688, 68.53456,  -399.2291, 1498.071,
                                 -3705.438, 6090.963, -6576.409, 4476.833, -1741.375, 294.9767};
    const double r = T / W;
    double s;
    if (r <= 0.01)
        s = 1.295 * r + 0.5;
    else {
        s = c[11];
        for (int k = 10; k >= 0; --k)
            s = s * r + c[k];
    }
    return W * s;
}

double rdind(double g, double len)
{
    const double u = g / len, q = std::sqrt(u * u + 4.0);
    return 100.0 * len * (2.0 * std::log((q + 2.0) / u) + u - q);
}

bool nodes_seglen(double P, double a, double b, double c, int nseg, Geometry *geo)
{
    geo->x.assign(nseg + 1, -1.0);
    geo->y.assign(nseg + 1, -1.0);
    geo->len.assign(nseg, -1.0);
    std::vector<double> &x = geo->x, &y = geo->y, &len = geo->len;
    x[0] = c + P - a;
    y[0] = 0.0;
    len[0] = a;
    x[1] = x[0] + a;
    y[1] = 0.0;
    if (nseg > 1) {
        len[1] = b;
        x[2] = x[1];
        y[2] = b;
        b -= P;
    }
    if (nseg > 2) {
        len[2] = c;
        x[3] = x[2] - c;
        y[3] = y[2];
        c -= P;
    }
    for (int k = 4; k <= nseg; ++k) {
        x[k] = x[k - 1];
        y[k] = y[k - 1];
        switch ((k - 4) % 4) {
        case 0:
            if (c >= 0.0) {
                y[k] -= b;
                len[k - 1] = b;
                b -= P;
            }
            break;
        case 1:
            if (b >= 0.0) {
                x[k] += c;
                len[k - 1] = c;
                c -= P;
            }
            break;
        case 2:
            if (c >= 0.0) {
                y[k] += b;
                len[k - 1] = b;
                b -= P;
            }
            break;
        default:
            if (b >= 0.0) {
                x[k] -= c;
                len[k - 1] = c;
                c -= P;
            }
            break;
        }
    }
    int m = 0;
    while (m < nseg && len[m] > 0.0)
        ++m;
    if (m < nseg || len[nseg - 1] <= 0.0) {
        PrintError(2, "MRIND:  DIMENSIONS ALLOW %d SEGMENTS MAX -- %d SPECIFIED\n\n", m, nseg);
        return false;
    }
    return true;
}

namespace {

double asp(int i, int j, const Geometry &g)
{
    return i % 2 == 0 ? std::fabs(g.y[j] - g.y[i]) : std::fabs(g.x[j] - g.x[i]);
}

double el3(int i, int j, const Geometry &g)
{
    const int k = i % 4 == j % 4 ? j : j + 1;
    switch (i % 4) {
    case 0:
        return g.x[k] - g.x[i];
    case 1:
        return g.y[k] - g.y[i];
    case 2:
        return g.x[i] - g.x[k];
    default:
        return g.y[i] - g.y[k];
    }
}

double cip(double z)
{
    return z < 0.1 ? 0.1 * std::pow(z, 0.575) : 0.018288 + 0.099641 * z - 0.14108 * z * z + 0.065045 * z * z * z;
}

// The equivalent distance of two wide strips at centre distance d.
bool mutsp(double g, double W, double T, double d, double *out)
{
    int status;
    const double kr = kokp((d - W) / (d + W), &status);
    if (!status || kr == 0.0) {
        PrintError(2, "<mutsp>: <kokp> = %lf", kr);
        return false;
    }
    const double z = T / (d - W), A = 1.0 / kr + cip(z) + z;
    const double bc = g * std::cosh(kPi / A), v = 1.0 - g / bc;
    *out = bc * std::sqrt(v * (2.0 - v));
    return true;
}

double mutfc(double g, double W, double T, double e)
{
    const double f = std::log(4.0 * e / W + 0.5 * W / e), q = T / e;
    const double h = q >= 1e-10 ? ((q + 1.0) * std::log(q + 1.0) - q * std::log(q)) / kPi : 0.0;
    const double bc = g * std::cosh(kPi / (kPi / f + h)), v = 1.0 - g / bc;
    return bc * std::sqrt(v * (2.0 - v));
}

} // namespace

double parallel_mutual(double e, double li, double lj, double D)
{
    const auto F = [D](double t) {
        const double s = std::sqrt(t * t + D * D);
        return t * std::log(t + s) - s;
    };
    return 100.0 * (F(e - li) - F(e + lj - li) + F(e + lj) - F(e));
}

namespace {

double filrd(double d, double g, double W, double T, int i, int j, const Geometry &geo, bool *ok)
{
    double D = d;
    if (W / d >= 0.2 && !mutsp(g, W, T, d, &D)) {
        *ok = false;
        return 0.0;
    }
    return parallel_mutual(el3(i, j, geo), geo.len[i], geo.len[j], D);
}

double facrd(double d, double g, double W, double T, int i, int j, const Geometry &geo, bool *ok)
{
    const double D = W / d >= 0.2 ? mutfc(g, W, T, d - T) : d - T;
    const double e = el3(i, j, geo), li = geo.len[i], lj = geo.len[j];
    const double t[4] = {e - li, e + lj - li, e + lj, e};
    for (int k = 0; k < 4; ++k) {
        const double sum = t[k] + std::sqrt(t[k] * t[k] + D * D);
        if (sum <= 0.0) {
            PrintError(2, "<facrd>: kk = %d  k = %d  l = %d", k, i, j);
            PrintError(2, "  t1 = %lf", sum);
            *ok = false;
            return 0.0;
        }
    }
    return parallel_mutual(e, li, lj, D);
}

} // namespace

bool farray_mrind(double H, double T, double W, const Geometry &geo, std::vector<double> *lm, std::vector<double> *lself)
{
    const int n = static_cast<int>(geo.len.size());
    lm->assign(static_cast<size_t>(n) * n, 0.0);
    lself->assign(n, 0.0);
    const double g = dia(W, T);
    auto at = [&](int i, int j) -> double & { return (*lm)[static_cast<size_t>(i) * n + j]; };
    for (int i = 0; i < n; ++i)
        at(i, i) = (*lself)[i] = rdind(g, geo.len[i]);
    bool ok = true;
    // Parallel segments: the same direction adds, the opposite subtracts;
    // segments at right angles do not couple.
    for (int i = 0; i < n && ok; ++i)
        for (int j = i + 2; j < n && ok; j += 2) {
            const double sign = ((j - i) / 2) % 2 ? -1.0 : 1.0;
            at(i, j) = at(j, i) = sign * filrd(asp(i, j, geo), g, W, T, i, j, geo, &ok);
        }
    const double dg = 2.0 * H + T;
    for (int i = 0; i < n && ok; ++i)
        for (int j = i; j < n && ok; j += 2) {
            const double a = asp(i, j, geo), r = std::sqrt(dg * dg + a * a);
            const double image = a <= dg ? facrd(r, g, W, T, i, j, geo, &ok) : filrd(r, g, W, T, i, j, geo, &ok);
            const double sign = ((j - i) / 2) % 2 ? -1.0 : 1.0;
            at(i, j) -= sign * image;
            if (j != i)
                at(j, i) = at(i, j);
        }
    return ok;
}

namespace {

// The normalised air capacitance and effective permittivity of one strip.
void ms_zce1(double er, double H, double T, double W, double *eps, double *cn)
{
    const double u = W / H;
    double f = 1.0 / std::sqrt(1.0 + 12.0 / u);
    if (u < 1.0)
        f += 0.04 * (1.0 - u) * (1.0 - u);
    *eps = (er + 1.0) / 2.0 + (er - 1.0) / 2.0 * f - (er - 1.0) * (T / H) / (4.6 * std::sqrt(u));
    double ue = u;
    if (T / W >= 1e-6) {
        const double x = u >= 0.15915494309189535 ? 2.0 * H : 4.0 * kPi * W;
        ue = u + 1.25 * T * (1.0 + std::log(x / T)) / (kPi * H);
    }
    *cn = u >= 1.0 ? ue + 1.393 + 0.667 * std::log(ue + 1.444) : kTwoPi / std::log(ue / 4.0 + 8.0 / ue);
}

bool adcap(double H, double P, double W, double *a1, double *a2)
{
    const double e = W / (2.0 * P);
    int status;
    *a1 = kokp(std::tan(kPi * e / 2.0), &status);
    if (!status)
        return false;
    double kprime;
    const double k = sk(P / H, &kprime, &status);
    if (!status)
        return false;
    const double K = ceint1(k, &status);
    if (!status)
        return false;
    *a2 = kokp(sn(K * e, k) / sn((1.0 - e) * K, k), &status);
    return status != 0;
}

} // namespace

bool carray(double er, double H, double P, double T, double W, double tand, const Geometry &geo, Capacitances *c)
{
    const int n = static_cast<int>(geo.len.size()), m = n + 1;
    const std::vector<double> &len = geo.len, &x = geo.x;
    c->eps.assign(static_cast<size_t>(m) * m, 0.0);
    c->air.assign(static_cast<size_t>(m) * m, 0.0);
    auto E = [&](int i, int j) -> double & { return c->eps[static_cast<size_t>(i) * m + j]; };
    auto A = [&](int i, int j) -> double & { return c->air[static_cast<size_t>(i) * m + j]; };
    double eps, cn, cD, cInf, cT, a1, a2;
    ms_zce1(er, H, T, W, &eps, &cn);
    if (!d_dquadcap(H, P, W, &cD, &cInf, &cT) || !adcap(H, P, W, &a1, &a2))
        return false;
    // The outer and inner edges of each side.
    for (int k = 1; k <= 4; ++k) {
        const int q = std::abs(n - k) / 4;
        if (q == 0 && k <= n) {
            E(k - 1, k - 1) = eps;
            A(k - 1, k - 1) = (W + len[k - 1]) * kEpsilon0 * cn;
        } else if (q > 0)
            for (int i : {k - 1, k - 1 + 4 * q}) {
                E(i, i) = eps;
                A(i, i) = (W + len[i]) * kEpsilon0 * cn / 2.0;
            }
    }
    // Side walls of thick strips.
    double t1 = 0.0, t2 = 0.0;
    if (T > 1e-8) {
        const double xx = W / H >= 0.15915494309189535 ? 2.0 * H : 4.0 * kPi * W;
        const double a = (1.0 + std::log(xx / T)) * T / kPi;
        t1 = (1.0 - std::exp(-0.35 * a * er * (P - W) / (2.0 * H * T))) * a / H / 2.0;
        t2 = T / (P - W);
    }
    // The ground capacitance of segments with neighbours on their side.
    for (int k = 1; k <= 4; ++k) {
        const int q = std::abs(n - k) / 4;
        if (q == 0)
            continue;
        for (int mm = k; mm <= k + 4 * q; mm += 4) {
            const int i = mm - 1;
            double cg = (W + len[i]) * (cD + t1) * kEpsilon0;
            if (mm != k && mm != k + 4 * q)
                cg *= 2.0;
            const double total = A(i, i) + cg;
            E(i, i) = (A(i, i) * E(i, i) + cg * er) / total;
            A(i, i) = total;
        }
    }
    // Coupling to the next turn and to the turn after.
    const double d1 = cInf / 2.0 + t2, d2 = (cT - cD) / 2.0;
    const double c1e = (d1 + d2) * kEpsilon0, eps1 = (er * d2 + d1) / (d1 + d2);
    const double d3 = (a1 - cInf / 2.0) / 2.0, d4 = (a2 - (cT + cD) / 2.0) / 2.0;
    const double c2e = (d3 + d4) * kEpsilon0, eps2 = (er * d4 + d3) / (d3 + d4);
    for (int i = 0; i + 4 < n; ++i) {
        double ov = len[i + 4];
        if (i == 0)
            ov = x[0] < P ? len[4] : std::max(x[5] - x[0], 0.0);
        E(i, i + 4) = E(i + 4, i) = eps1;
        A(i, i + 4) = A(i + 4, i) = ov * c1e;
    }
    if (n > 8)
        for (int i = 0; i + 8 < n; ++i) {
            E(i, i + 8) = E(i + 8, i) = eps2;
            A(i, i + 8) = A(i + 8, i) = len[i + 8] * c2e;
        }
    // Dielectric loss: the permittivity becomes the loss conductance over
    // omega, the air capacitance the capacitance.
    {
        const bool air = std::fabs(er - 1.0) <= 1e-7;
        const double tl = air ? 0.0 : tand / (1.0 - 1.0 / er);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const double e = E(i, j), cc = A(i, j);
                if (std::fabs(e) > 1e-7 || std::fabs(cc) > 1e-7) {
                    const double g = air ? 0.0 : (1.0 - 1.0 / e) * tl * cc, cap = air ? cc : e * cc;
                    E(i, j) = E(j, i) = g;
                    A(i, j) = A(j, i) = cap;
                }
            }
    }
    // From segments to nodes: each segment's share at its two ends.
    for (std::vector<double> *mat : {&c->eps, &c->air}) {
        std::vector<double> &v = *mat;
        const std::vector<double> seg = v;
        auto S = [&](int i, int j) { return seg[static_cast<size_t>(i) * m + j]; };
        std::fill(v.begin(), v.end(), 0.0);
        auto V = [&](int i, int j) -> double & { return v[static_cast<size_t>(i) * m + j]; };
        V(0, 0) = S(0, 0) / 2.0;
        for (int i = 1; i <= n; ++i)
            V(i, i) = (S(i - 1, i - 1) + S(i, i)) / 2.0;
        for (int step : {4, 8})
            if (n > step) {
                V(0, step) = V(step, 0) = S(0, step) / 2.0;
                for (int i = 1; i + step <= n; ++i)
                    V(i, i + step) = V(i + step, i) = (S(i - 1, i + step - 1) + S(i, i + step)) / 2.0;
            }
    }
    // Corner capacitances, air matrix only.
    const double corner = ((er + 1.0) / 2.0) * kEpsilon0 * 0.13968 * P;
    if (n > 3)
        for (int i = 0; i + 4 <= n; ++i) {
            A(i, i + 4) += corner * cInf;
            A(i + 4, i) = A(i, i + 4);
        }
    if (n > 7)
        for (int i = 0; i + 8 <= n; ++i) {
            A(i, i + 8) += 2.0 * corner * a1;
            A(i + 8, i) = A(i, i + 8);
        }
    return true;
}

namespace {

// Complex products written out: the library's std::complex product checks
// for infinities and NaNs through a call, which dominates these small dense
// solves; the values here are finite.
inline cplx times(cplx a, cplx b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline cplx reciprocal(cplx a)
{
    const double d = std::norm(a);
    return {a.real() / d, -a.imag() / d};
}

// Solves a x = b in place for nrhs right-hand sides (b row-major, n x
// nrhs) by LU decomposition with partial pivoting; a is overwritten. False,
// after the message with the matrix, when a pivot vanishes.
bool lu_solve(std::vector<cplx> &a, int n, cplx *b, int nrhs)
{
    auto at = [&](int r, int c) -> cplx & { return a[static_cast<size_t>(r) * n + c]; };
    for (int k = 0; k < n; ++k) {
        int p = k;
        double big = std::norm(at(k, k));
        for (int r = k + 1; r < n; ++r)
            if (std::norm(at(r, k)) > big) {
                big = std::norm(at(r, k));
                p = r;
            }
        if (big == 0.0) {
            PrintError(2, "<cminv>: singular matrix  N = %d", n);
            return false;
        }
        if (p != k) {
            for (int c = 0; c < n; ++c)
                std::swap(at(p, c), at(k, c));
            for (int c = 0; c < nrhs; ++c)
                std::swap(b[static_cast<size_t>(p) * nrhs + c], b[static_cast<size_t>(k) * nrhs + c]);
        }
        const cplx pivot = reciprocal(at(k, k));
        for (int r = k + 1; r < n; ++r) {
            const cplx m = times(at(r, k), pivot);
            if (m == cplx(0.0, 0.0))
                continue;
            for (int c = k + 1; c < n; ++c)
                at(r, c) -= times(m, at(k, c));
            for (int c = 0; c < nrhs; ++c)
                b[static_cast<size_t>(r) * nrhs + c] -= times(m, b[static_cast<size_t>(k) * nrhs + c]);
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        const cplx pivot = reciprocal(at(k, k));
        for (int c = 0; c < nrhs; ++c) {
            cplx v = b[static_cast<size_t>(k) * nrhs + c];
            for (int j = k + 1; j < n; ++j)
                v -= times(at(k, j), b[static_cast<size_t>(j) * nrhs + c]);
            b[static_cast<size_t>(k) * nrhs + c] = times(v, pivot);
        }
    }
    return true;
}

} // namespace

bool cminv(std::vector<cplx> &a, int n)
{
    std::vector<cplx> inverse(static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        inverse[static_cast<size_t>(i) * n + i] = 1.0;
    if (!lu_solve(a, n, inverse.data(), n))
        return false;
    a.swap(inverse);
    return true;
}

namespace {

// Inverse of a complex symmetric n x n matrix (row-major, in place) by the
// factorisation a = L D L' without pivoting: about a third of the work of
// the pivoting LU inverse. A branch impedance matrix R + jwL has a positive
// definite imaginary part, so none of its leading minors vanishes; a pivot
// that is small against its diagonal entry (or not finite) hands the matrix
// to the pivoting inverse instead. work holds n x n + 2n scratch values.
bool symmetric_inverse(std::vector<cplx> &a, int n, std::vector<cplx> &work)
{
    work.assign(static_cast<size_t>(n) * n + 2 * static_cast<size_t>(n), 0.0);
    cplx *l = work.data(), *d = l + static_cast<size_t>(n) * n, *ld = d + n;
    auto A = [&](int r, int c) -> cplx & { return a[static_cast<size_t>(r) * n + c]; };
    auto L = [&](int r, int c) -> cplx & { return l[static_cast<size_t>(r) * n + c]; };
    bool stable = true;
    for (int j = 0; j < n && stable; ++j) {
        // ld(k) = L(j, k) d(k) for k < j.
        cplx dj = A(j, j);
        for (int k = 0; k < j; ++k) {
            ld[k] = times(L(j, k), d[k]);
            dj -= times(L(j, k), ld[k]);
        }
        if (!(std::norm(dj) > 1e-24 * std::norm(A(j, j))) || !std::isfinite(dj.real()) || !std::isfinite(dj.imag())) {
            stable = false;
            break;
        }
        d[j] = dj;
        const cplx inv = reciprocal(dj);
        for (int i = j + 1; i < n; ++i) {
            cplx v = A(i, j);
            for (int k = 0; k < j; ++k)
                v -= times(L(i, k), ld[k]);
            L(i, j) = times(v, inv);
        }
    }
    if (!stable)
        return cminv(a, n);
    // X = L^-1 (unit lower triangular), built row by row over the
    // upper triangle of l, which the factor leaves unused: X(i, k) for k < i
    // at l[k * n + i].
    auto X = [&](int r, int c) -> cplx & { return l[static_cast<size_t>(c) * n + r]; };
    for (int i = 1; i < n; ++i)
        for (int k = 0; k < i; ++k) {
            cplx v = -L(i, k);
            for (int m = k + 1; m < i; ++m)
                v -= times(L(i, m), X(m, k));
            X(i, k) = v;
        }
    // a^-1 = X' D^-1 X: entry (i, j), i <= j, sums X(k, i) X(k, j) / d(k) over k >= j.
    for (int k = 0; k < n; ++k)
        d[k] = reciprocal(d[k]);
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            cplx sum = (i == j ? cplx(1.0, 0.0) : X(j, i)) * d[j];
            for (int k = j + 1; k < n; ++k)
                sum += times(times(X(k, i), X(k, j)), d[k]);
            A(i, j) = sum;
            A(j, i) = sum;
        }
    return true;
}

// The per-evaluation matrices of reduce, kept between calls so that a
// frequency sweep allocates nothing.
struct ReduceScratch {
    std::vector<cplx> yb, z, yn, yii, x, work;
    std::vector<int> idx;
};

} // namespace

bool reduce(const Network &net, double w, cplx out[4])
{
    thread_local ReduceScratch scratch;
    const int n = static_cast<int>(net.geo.len.size()), m = n + 1;
    // Branch admittances: the even (horizontal) and odd (vertical) segments
    // do not couple, so each set's impedance matrix is inverted alone.
    std::vector<cplx> &yb = scratch.yb;
    yb.assign(static_cast<size_t>(n) * n, 0.0);
    for (int parity = 0; parity < 2; ++parity) {
        std::vector<int> &idx = scratch.idx;
        idx.clear();
        for (int i = parity; i < n; i += 2)
            idx.push_back(i);
        const int k = static_cast<int>(idx.size());
        if (k == 0)
            continue;
        std::vector<cplx> &z = scratch.z;
        z.resize(static_cast<size_t>(k) * k);
        for (int a = 0; a < k; ++a)
            for (int b = 0; b < k; ++b) {
                const int i = idx[a], j = idx[b];
                z[static_cast<size_t>(a) * k + b] =
                    cplx(i == j ? net.r[i] : 0.0, w * 1e-9 * net.lint[static_cast<size_t>(i) * n + j]);
            }
        if (!symmetric_inverse(z, k, scratch.work))
            return false;
        for (int a = 0; a < k; ++a)
            for (int b = 0; b < k; ++b)
                yb[static_cast<size_t>(idx[a]) * n + idx[b]] = z[static_cast<size_t>(a) * k + b];
    }
    // Node admittances: branch c runs from node c to node c + 1, so
    // Yn = A Yb A^T with A[c][c] = 1, A[c + 1][c] = -1; then the capacitances.
    std::vector<cplx> &yn = scratch.yn;
    yn.assign(static_cast<size_t>(m) * m, 0.0);
    auto Y = [&](int i, int j) -> cplx & { return yn[static_cast<size_t>(i) * m + j]; };
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            const cplx v = yb[static_cast<size_t>(a) * n + b];
            if (v == cplx(0.0, 0.0))
                continue;
            Y(a, b) += v;
            Y(a + 1, b + 1) += v;
            Y(a, b + 1) -= v;
            Y(a + 1, b) -= v;
        }
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            const size_t k = static_cast<size_t>(i) * m + j;
            const cplx v(w * net.caps.eps[k], w * net.caps.air[k]);
            Y(i, i) += v;
            if (j != i)
                Y(i, j) -= v;
        }
    // The ports are the outer end (node 0) and the inner end (node n); the
    // nodes between them are eliminated.
    const int inner = m - 2;
    const int port[2] = {0, n};
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            out[2 * a + b] = Y(port[a], port[b]);
    if (inner > 0) {
        // Ypp - Ypi Yii^-1 Yip, with Yii^-1 Yip solved for the two port columns.
        std::vector<cplx> &yii = scratch.yii, &x = scratch.x;
        yii.resize(static_cast<size_t>(inner) * inner);
        x.resize(static_cast<size_t>(inner) * 2);
        for (int a = 0; a < inner; ++a) {
            for (int b = 0; b < inner; ++b)
                yii[static_cast<size_t>(a) * inner + b] = Y(a + 1, b + 1);
            for (int b = 0; b < 2; ++b)
                x[static_cast<size_t>(a) * 2 + b] = Y(a + 1, port[b]);
        }
        if (!lu_solve(yii, inner, x.data(), 2))
            return false;
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b) {
                cplx sum = 0.0;
                for (int k = 0; k < inner; ++k)
                    sum += times(Y(port[a], k + 1), x[static_cast<size_t>(k) * 2 + b]);
                out[2 * a + b] -= sum;
            }
    }
    return true;
}

void intern(double W, double T, double w, double rho, Network *net)
{
    const int n = static_cast<int>(net->geo.len.size());
    net->lint = net->lm;
    net->r.assign(n, 0.0);
    const double g = dia(W - 0.02 * T, T - 0.02 * T), ds = std::sqrt(2.0 * rho / (std::fabs(w) * kMu0));
    for (int i = 0; i < n; ++i) {
        const double len = net->geo.len[i];
        const double d = ((rdind(g, len) - net->lself[i]) / T / 0.01) * 1e-9 / kMu0;
        const double x = d * 1000.0 * W * T / ds;
        const double e = 2.0 * x >= 38.0 * std::log(10.0) ? 1e38 : std::exp(2.0 * x);
        const double ch = 2.0 / (e - 1.0) + 1.0;
        const double q = d * rho * ch / ((std::cos(x) * std::cos(x) + std::sin(x) * std::sin(x) * ch * ch) * ds);
        const double s = 2.0 * std::sin(2.0 * x) / (e - 1.0 / e);
        net->r[i] = 1000.0 * len * (1.0 + s) * q;
        net->lint[static_cast<size_t>(i) * n + i] += 1e12 * len * (1.0 - s) * q / w;
    }
}

} // namespace mrind

namespace {

ModelParamDef u_mrind_params[] = {
    ml_ratio("N", "Number of Turns (need not be an integer)", 3.0),
    ml_real("L1", "Length of Second Outermost Segment", 30.0),
    ml_real("L2", "Length of Outermost Segment", 20.0),
    ml_real("W", "Conductor Width", 1.0),
    ml_real("S", "Conductor Spacing", 1.0),
    ml_subst(),
    ml_temp(),
};

// The values the range table checks beyond the parameters: the number of
// turns and the thickness as the model takes them (at least a quarter turn,
// at most 0.85 of the narrower of W and S), the pitch W + S, and that
// thickness bound.
enum MrindKey { kMrindTurns = kMlDerived, kMrindPitch = kMlDerived - 1, kMrindThickness = kMlDerived - 2,
                kMrindThickest = kMlDerived - 3 };
constexpr int kNoCheck = 7;

// All legal ranges, nothing merely recommended: N up to 8 turns, the two
// outer segments longer than the width, W and S positive, a pitch of at
// least 0.01 H, a positive height and a thickness up to its bound.
constexpr RangeRow kMrindRanges[] = {
    {"N", kMrindTurns, kNoCheck, {}, {}, 2, {0.0}, 1, {8.0}, 0},
    {"L1", 1, kNoCheck, {}, {}, 0, {1.0, 3}, 1, {0.0}, 0},
    {"L2", 2, kNoCheck, {}, {}, 0, {1.0, 3}, 1, {0.0}, 0},
    {"W", 3, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"S", 4, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"W + S", kMrindPitch, kNoCheck, {}, {}, 0, {0.01, kSubstH}, 0, {0.0}, 0},
    {"Subst H", kSubstH, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"Subst T", kMrindThickness, kNoCheck, {}, {}, 2, {0.0}, 1, {1.0, kMrindThickest}, 0},
};

int u_mrind_dispose(void **saved)
{
    if (saved && *saved) {
        delete static_cast<mrind::Network *>(*saved);
        *saved = nullptr;
    }
    return 0;
}

// The inputs of one reduction (frequency, geometry, substrate) and its two-port.
struct SharedReduction {
    double key[11];
    cplx y[4];
    bool valid = false;
};

bool u_mrind_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s,
                  mrind::Network &net, bool recompute)
{
    const bool dc = at_dc(w);
    if (dc)
        w = 0.0;
    double N = real_at(v, 0);
    const double L1 = real_at(v, 1), L2 = real_at(v, 2), W = real_at(v, 3), S = real_at(v, 4), P = W + S;
    const double tmax = 0.85 * std::min(W, S), rho_cu = s.rho / 1.724e-8;
    double T = s.t;
    if (recompute) {
        if (T > tmax)
            PrintError(1, "In component `%s': T set 0.85 (W or S) for model acccuracy.", name);
        if (N < 0.25000000025)
            PrintError(1, "In component `%s': N set minimum 1/4 tern.", name);
    }
    if (T > tmax)
        T = tmax * 0.999999999;
    N = std::max(N, 0.25000000025);
    if (recompute) {
        const auto derived = [&](int key) {
            switch (key) {
            case kMrindTurns:
                return N;
            case kMrindPitch:
                return P;
            case kMrindThickness:
                return T;
            default:
                return tmax;
            }
        };
        if (!ml_check_ranges(name, kMrindRanges, s, v, derived))
            return false;
        net.valid = false;
    }
    const int nseg = static_cast<int>(std::lround(N * 4.0));
    if (!check_range(name, "First Segment Length", L2 - W, 7, 0, 0, 0, 0.0, 1, 0, 0))
        return false;
    if (!net.valid) {
        if (!mrind::nodes_seglen(P, L2 - W, L1 - W, L2 - W, nseg, &net.geo) ||
            !mrind::farray_mrind(s.h, T, W, net.geo, &net.lm, &net.lself) ||
            !mrind::carray(s.er, s.h, P, T, W, s.tand, net.geo, &net.caps))
            return false;
        net.valid = true;
    }
    if (dc) {
        double total = 0.0;
        for (double l : net.geo.len)
            total += l;
        series_two_port(out, s.rho > 0.0 ? W * T / (s.rho * total) : kShort);
        return true;
    }
    // Instances of one geometry on one substrate reduce the same network at
    // each frequency: the reduction is kept for the last such set and
    // frequency, so a ladder of equal spirals reduces once a point.
    const double key[] = {w, W, S, L1, L2, N, T, s.h, s.er, s.tand, s.rho};
    static_assert(sizeof key == sizeof SharedReduction::key, "the key fills the kept one");
    thread_local SharedReduction last;
    cplx y[4];
    if (last.valid && std::memcmp(last.key, key, sizeof key) == 0)
        std::copy(last.y, last.y + 4, y);
    else {
        last.valid = false;
        if (T / W < 1e-6 || rho_cu < 1e-6) {
            net.lint = net.lm;
            net.r.assign(net.geo.len.size(), 0.0);
        } else
            mrind::intern(W, T, w, s.rho, &net);
        if (!mrind::reduce(net, w, y))
            return false;
        std::memcpy(last.key, key, sizeof key);
        std::copy(y, y + 4, last.y);
        last.valid = true;
    }
    for (int k = 0; k < 4; ++k)
        put(out, 2, k / 2, k % 2, y[k]);
    return true;
}

int u_mrind_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    // The C-R-L-C network fitted at 50 MHz.
    if (mode & kModeLaplace)
        return ml_fitted_form(u_mrind_eval, name, mode, 314159265.3589793, v, data, saved, out);
    MlSubstrate s;
    if (!ml_substrate(name, "MRIND", data, &s))
        return kEvalFailed;
    mrind::Network local;
    mrind::Network *net = &local;
    bool recompute = true;
    if (saved) {
        if (!*saved) {
            *saved = new (std::nothrow) mrind::Network;
            if (!*saved) {
                PrintError(2, "%s: Unable to allocate memory for SavedData.", name);
                return kEvalFailed;
            }
        } else
            recompute = mode & kModeChanged;
        net = static_cast<mrind::Network *>(*saved);
        recompute = recompute || !net->checked;
    }
    if (!u_mrind_func(w, name, v, out, s, *net, recompute)) {
        net->checked = false;
        net->valid = false;
        return kEvalFailed;
    }
    net->checked = true;
    return 1;
}

} // namespace

USER_MODEL u_mrind = {1, "MRIND", "Microstrip Rectangular Inductor", 2, u_mrind_params, 7, 0x8100e, u_mrind_eval,
                      element_query, u_mrind_dispose};

} // namespace corva
