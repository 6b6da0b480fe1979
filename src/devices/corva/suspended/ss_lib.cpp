// The suspended-substrate family's shared routines (see ss_lib.h).
#include "devices/corva/suspended/ss_lib.h"

#include <algorithm>
#include <cmath>

#include "devices/distributed/distributed.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "utils/utils.h"

namespace corva {

namespace {

// 1 / c: an impedance from the capacitances with and without the dielectric.
constexpr double kInverseLight = 3.3356404846685622e-9;
constexpr double kHalfPi = 1.5707963267948966;

// Impedance and permittivity that a line can have: finite, positive, and a
// permittivity of at least 1.
bool usable(const SsLineConstants &c) { return std::isfinite(c.z0) && c.z0 > 0.0 && std::isfinite(c.keff) && c.keff >= 1.0 - 1e-9; }
int unusable(const char *instance)
{
    PrintError(2, "%s: the line constants of this geometry cannot be computed.", instance ? instance : "");
    return 0;
}

double elliptic_k(double k)
{
    int status = 1;
    return ceint1(k, &status);
}

} // namespace

bool ss_substrate(const char *instance, const char *model, const void *data, SsSubstrate *out)
{
    using namespace distributed;
    const SubstrateData *s = model_substrate(instance, model, const_cast<void *>(data));
    if (!s)
        return false;
    if (s->kind != kSubSuspended && s->kind != kSubGeneric) {
        PrintError(2, "In component `%s': the %s needs a suspended substrate (SSSUB), not `%s'.",
                   instance ? instance : "", model, s->name.c_str());
        return false;
    }
    *out = {getsubstdata(s, kEr), getsubstdata(s, kMur), getsubstdata(s, kH),
            getsubstdata(s, kHu), getsubstdata(s, kHl),  getsubstdata(s, kCond)};
    return true;
}

namespace {

// The suspended substrate's values its range table reads.
enum SssubKey { kSsEr, kSsH, kSsHu, kSsHl };
// Er legal from 1 and recommended from 1.3; the cover at least H above the
// board; the lower spacing within 0.01 to 100 H.
constexpr RangeRow kSssubRanges[] = {
    {"Er", kSsEr, 0, {1.3}, {0.0}, 0, {1.0}, 0, {0.0}, 0},
    {"Hu", kSsHu, 7, {}, {}, 0, {1.0, kSsH}, 0, {0.0}, 0},
    {"Hl", kSsHl, 7, {}, {}, 2, {0.01, kSsH}, 0, {100.0, kSsH}, 0},
};

} // namespace

int check_sssub_values(const char *instance, double er, double h, double hu, double hl)
{
    const double values[] = {er, h, hu, hl};
    return check_ranges(instance, kSssubRanges, [&values](int key) { return values[key]; });
}

double gn(double a, double c, double d) { return d * std::tanh(a) / std::tanh(c) + 1.0; }

double gd(double a, double b, double c, double d)
{
    const double ta = std::tanh(a), tb = std::tanh(b), tc = std::tanh(c);
    return 1.0 / tb + d / tc + d * ta * (1.0 / (tb * tc) + d);
}

double phi(double a, double b, double c, double d) { return gn(a, c, d) / gd(a, b, c, d) - std::tanh(a + c) / (d + 1.0); }

int fringe(int ic, double W, double X, double Hl, double H, double Hu, double er, double *result)
{
    if (ic < 0 || ic > 2) {
        PrintError(1, "fringe: IC = %d out-of-range [0,2]\n", ic);
        return 0;
    }
    // Odd harmonics for an edge whose far boundary is an electric wall,
    // even ones for the magnetic wall of the even mode.
    const int first_harmonic = ic == 2 ? 2 : 1, last_harmonic = ic == 0 ? 51 : 200, points = ic == 0 ? 19 : 29;
    double Wp = std::min(W, 5.0 * H);
    const double Hup = std::min(Hu, 7.0 * H), h = Hl + H;
    const double target = 2.0 * h / (Wp + X);

    // The modulus k of the map whose ratio K(k')/K(k) is the target.
    double k = -0.0979, step = 0.1;
    bool small_modulus = false, found = false;
    for (int trial = 0; trial < 100 && !found && !small_modulus; ++trial) {
        k += step;
        if (k < 0.0) {
            small_modulus = true;
            break;
        }
        if (k >= 0.999998) {
            k -= step;
            step /= 5.0;
            if (step <= 1e-6) {
                // The boundary is too far to matter: the map takes its
                // largest modulus and the boundary moves to match it.
                k = 0.999998;
                X = 4.0 * elliptic_k(0.999998) * h / kPi - Wp;
                found = true;
            }
            continue;
        }
        const double kp = std::sqrt((1.0 - k) * (1.0 + k));
        if (kp >= 0.999998) {
            small_modulus = true;
            break;
        }
        const double rho = elliptic_k(kp) / elliptic_k(k);
        if (rho > target + 0.001)
            continue;
        if (rho >= target - 0.001) {
            found = true;
            break;
        }
        k -= step;
        step /= 3.0;
    }
    if (!found && !small_modulus) {
        PrintError(1, "<fringe>: Root not found in %d trials:", 100);
        PrintError(1, "<fringe>:  x = %10.7e  dx = %14.7e\n", k, step);
        return 0;
    }
    if (small_modulus) {
        if (ic == 2) {
            k = 0.002;
            Wp = kPi * h / elliptic_k(std::sqrt(0.999996)) - X;
        } else {
            k = 0.0;
        }
    }

    const double Kk = elliptic_k(k), Hn = Kk / kHalfPi, J = Wp * Kk / (X + Wp), L = sn(J, k);
    const double q = ic <= 1 ? L : k * L, qp = std::sqrt((1.0 - q) * (1.0 + q));
    const double Kq = elliptic_k(q), Kqp = elliptic_k(qp), P = 4.0 * Kq / Kqp;
    const double Q = kPi * Wp / (X + Wp), R = Q * X / Wp;
    const double hl = Q * Hl / Wp, hs = Q * H / Wp, hu = Q * Hup / Wp;

    // The charge density across the strip at the sample points of
    // Simpson's rule (v[1] = 1 at the centre).
    const int N = points - 1;
    const double delta = J / N;
    double v[30];
    for (int j = 1; j <= N; ++j) {
        const double s = sn((j - 1) * delta, k);
        const double a = ((1.0 - k) * ic + 2.0 * k - 1.0) * s, b = s / L;
        v[j] = std::sqrt((1.0 + a) * (1.0 - a) / ((1.0 - b) * (1.0 + b)));
    }
    double sum = 0.0;
    for (int n = first_harmonic; n <= last_harmonic; n += 2) {
        const double weight = phi(n * hl, n * hu, n * hs, er);
        if (std::fabs(weight / (er + 1.0)) < 1e-5)
            break;
        const double c0 = std::cos(n * J / Hn);
        const auto c = [&](int j) { return std::cos(n * (j - 1) * delta / Hn); };
        double I = (1.0 - c0) + 4.0 * (c(N) - c0) * v[N];
        for (int i = 2; i <= points - 3; i += 2)
            I += 4.0 * (c(i) - c0) * v[i] + 2.0 * (c(i + 1) - c0) * v[i + 1];
        const double an = (c0 * Kq * L + I * delta / 3.0) * 8.0 / (kPi * L * Kqp);
        sum += an * an * weight / n;
    }
    const double parallel = Q / (hs / er + hl) + Q / hu;
    sum *= kHalfPi / (P * P);
    const double G = ic <= 1 ? 2.0 / ((er + 1.0) * P)
                             : 2.0 * (1.0 / P - (hs + hl) / (2.0 * kPi)) / (er + 1.0) + Q / ((R + Q) * parallel);
    *result = kEpsilon0 * (1.0 / (G + sum) - parallel) / 4.0;
    return 1;
}

void ze(double u, double Hl, double H, double Hu, double eeff, double *z0, double *keff)
{
    const double f = std::pow(30.666 / u, 0.7528);
    const double F1 = 6.0 + 0.28318 * zexp(-f);
    const double Z1 = 60.0 * std::log(F1 / u + std::sqrt(4.0 / (u * u) + 1.0));
    const double r = 1.0 + Hu / (Hl + H);
    const double E = zexp(2.0 * (0.706 * std::sqrt(r) + 1.192 - 1.389 / r));
    const double uu = u * ((0.177 - 0.027 * u) * u + 0.12) / (r * r);
    const double Fs = std::log((1.0 + uu) / (1.0 - uu));
    const double A = 1.0 / Z1, D = 1.0 / (Z1 - (540.0 / (E + 1.0)) * (1.0109 - Fs / 2.0)) - A;
    *keff = (A * eeff + D) / (A + D);
    *z0 = 1.0 / std::sqrt((A * eeff + D) * (A + D));
}

int sslin_constants(const char *instance, double W, const SsSubstrate &s, SsLineConstants *out)
{
    const double er = s.er, H = s.h, Hl = s.hl, Hu = s.hu;
    const double u = W / (H + Hl), K = Hl > 0.0 ? H / Hl : 1e37;
    bool in_closed_form = er >= 2.0 && er <= 10.0 && K <= 1.0;
    SsLineConstants closed{0.0, 0.0};
    if (in_closed_form) {
        const double er1 = K == 0.0 ? 1.0 : er, K1 = K == 0.0 ? 1e-5 : K;
        const double a = std::pow(0.8621 - 0.1251 * std::log(K1), 4.0);
        const double b = std::pow(0.4986 - 0.1397 * std::log(K1), 4.0);
        const double root = 1.0 + K1 * (a - b * std::log(W / Hl)) * (1.0 / std::sqrt(er1) - 1.0);
        ze(u, Hl, H, Hu, 1.0 / (root * root), &closed.z0, &closed.keff);
        if (!usable(closed)) {
            // The cover correction's logarithm has no value for a wide strip
            // under a near cover (its argument turns negative): the
            // capacitance method, which holds for any channel, takes over.
            PrintError(1, "In component `%s': the closed form does not hold for W/(H + Hl) = %g under the cover "
                          "Hu = %g; the line is computed from its capacitances.",
                       instance ? instance : "", u, Hu);
            in_closed_form = false;
            closed = {0.0, 0.0};
        } else if (K <= 0.8 && er >= 2.5 && er <= 8.0) {
            *out = closed;
            return 1;
        }
    }
    // The capacitance method: the strip's capacitance with the sheet and in
    // air, each its parallel-plate part and four edge fringes.
    double hs = H, hg = Hl, er2 = er;
    if (H == 0.0) {
        hs = Hl / 2.0;
        hg = Hl / 2.0;
        er2 = 1.0001;
    }
    double f_dielectric, f_air;
    if (!fringe(0, W, 500.0 * W, hg, hs, Hu, er2, &f_dielectric) || !fringe(0, W, 500.0 * W, hg, hs, Hu, 1.0, &f_air)) {
        PrintError(2, "%s: the fringing capacitance of the strip could not be found.", instance ? instance : "");
        return 0;
    }
    const double C = 4.0 * f_dielectric + kEpsilon0 * W * (1.0 / (hs / er2 + hg) + 1.0 / Hu);
    const double C0 = 4.0 * f_air + kEpsilon0 * W * (1.0 / (hs + hg) + 1.0 / Hu);
    const double en = C / C0, zn = kInverseLight / std::sqrt(C * C0);

    // Blending weights of the closed form and the capacitance method across
    // the borders of the closed form's range.
    double wc, wn;
    if (!in_closed_form || er <= 2.0 || er >= 10.0 || K >= 1.0) {
        wc = 0.0;
        wn = 1.0;
    } else if (er < 2.5 && K <= 0.8) {
        wc = er - 2.0;
        wn = 2.5 - er;
    } else if (er > 8.0 && K <= 0.8) {
        wc = 10.0 - er;
        wn = er - 8.0;
    } else if (er >= 2.5 && er <= 8.0 && K > 0.8) {
        wc = 1.0 - K;
        wn = K - 0.8;
    } else if (er < 2.5 && K > 0.8) {
        const double a = 2.5 - er, b = K - 0.8, d = std::sqrt(a * a + b * b);
        wn = d;
        wc = d / (2.0 * a) < std::sqrt(0.29) ? d / (2.0 * a) - d : (1.0 - K) * d / b;
    } else if (er > 8.0 && K > 0.8) {
        const double a = er - 8.0, b = K - 0.8, d = std::sqrt(a * a + b * b), t = a / d;
        wn = d;
        wc = t > 1.0 / std::sqrt(1.01) ? (10.0 - er) / t : (1.0 - K) * d / b;
    } else {
        PrintError(2, "%s: Interpolation problem u1 = %lf  er = %lf", instance ? instance : "", K, er);
        return 0;
    }
    out->keff = (wc * closed.keff + wn * en) / (wc + wn);
    out->z0 = (wc * closed.z0 + wn * zn) / (wc + wn);
    return usable(*out) ? 1 : unusable(instance);
}

int ssclin_constants(const char *instance, double W, double S, const SsSubstrate &s, SsPairConstants *out)
{
    const double er = s.er, H = s.h, Hl = s.hl, Hu = s.hu;
    const double Ga = kEpsilon0 * W * (1.0 / Hu + 1.0 / (H + Hl));
    const double Gd = kEpsilon0 * W * (1.0 / (Hl + H / er) + 1.0 / Hu);
    // Outer edges (far wall), inner edges of the odd mode (electric wall
    // between the strips) and of the even mode (magnetic wall), each with
    // the sheet and in air.
    double Fo, Foa, F1, F1a, F2, F2a;
    if (!fringe(1, W, 1000.0 * W, Hl, H, Hu, er, &Fo) || !fringe(1, W, 1000.0 * W, Hl, H, Hu, 1.0, &Foa) ||
        !fringe(1, W, S, Hl, H, Hu, er, &F1) || !fringe(1, W, S, Hl, H, Hu, 1.0, &F1a) ||
        !fringe(2, W, S, Hl, H, Hu, er, &F2) || !fringe(2, W, S, Hl, H, Hu, 1.0, &F2a)) {
        PrintError(2, "%s: the fringing capacitance of the strips could not be found.", instance ? instance : "");
        return 0;
    }
    const double Cox = Gd + 2.0 * (Fo + F1), Coa = Ga + 2.0 * (Foa + F1a);
    const double Cex = Gd + 2.0 * (Fo + F2), Cea = Ga + 2.0 * (Foa + F2a);
    out->zo = kInverseLight / std::sqrt(Cox * Coa);
    out->ko = Cox / Coa;
    out->ze = kInverseLight / std::sqrt(Cex * Cea);
    out->ke = Cex / Cea;
    if (!usable({out->zo, out->ko}) || !usable({out->ze, out->ke}))
        return unusable(instance);
    if (S / W > 7.0) {
        // Far apart the pair's even mode is drawn to its odd mode (both tend
        // to the single strip), where the even-mode wall is too far for the map.
        const double g = 1.0 / std::sqrt(S / W - 6.0);
        out->ze = out->zo + (out->ze - out->zo) * g;
        out->ke = out->ko + g * (out->ke - out->ko);
    }
    return 1;
}

double ss_skin_depth(double w, double mur, double cond)
{
    return 1.0 / std::max(std::sqrt(w * 1.2566370614359173e-6 * mur * cond / 2.0), 1e-6);
}

} // namespace corva
