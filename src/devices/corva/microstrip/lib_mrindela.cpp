// The elevated and bridged rectangular inductor model (mm, nH, nF, GHz).
// The spiral's partial inductances are Grover's filaments at the strips'
// equivalent distances less their images in the ground plane; the skin
// effect adds each segment's internal impedance; the capacitances are the
// conformal-map forms of a strip and of periodic strips in a two-layer
// dielectric (the spiral on the upper layer), split half and half between
// each segment's end nodes. The segment-and-node network is reduced to the
// two-port between the outer and the inner end.
#include "devices/corva/microstrip/lib_mrindela.h"

#include <algorithm>
#include <cmath>

#include "ardent_objects/userdefs.h"
#include "devices/corva/lib_func.h"
#include "devices/corva/microstrip/ml_bridge.h"
#include "devices/corva/microstrip/ml_mrind.h"

namespace corva::mrindela {

namespace {

constexpr double kEps0 = 8.854e-6;   // nF/mm
constexpr double kSigmaCu = 58000.0; // S/mm

// The two-layer form needs Hb above zero and no higher than Hs, a gap h2 = Hs - Hb above 1e-7 and
// differing permittivities. Hs = 0.5 and Hb = 0.3 give h2 = 0.2; Hb = Hs gives h2 = 0 and false,
// so that the callers never divide by it.
bool layered(const Inputs &in, double *h2)
{
    *h2 = in.Hb > 1e-7 && in.Hb <= in.Hs ? in.Hs - in.Hb : 0.0;
    return *h2 > 1e-7 && std::fabs(in.Er1 - in.Er2) > 1e-7;
}

// c (Td, 1): a capacitance c with loss tangent Td as the pair (loss, cap).
cplx lossy(double c, double td) { return {c * td, c}; }

// The series combination 1 / (sum 1 / c); a pair that has no reciprocal
// sets *status after the message naming the routine and the term.
cplx series(const char *routine, std::initializer_list<std::pair<const char *, cplx>> terms, int *status)
{
    cplx sum = 0.0;
    for (const auto &[label, c] : terms) {
        if (std::fabs(c.real()) <= 1e-15 && std::fabs(c.imag()) <= 1e-15) {
            *status = 1;
            PrintError(1, "\n<%s>: Divide-by-zero", routine);
            PrintError(1, "\n %s = (%13.6e, %13.6e)\n", label, c.real(), c.imag());
            // The loop goes on after a bad term so that further bad terms are reported too. The
            // sum then lacks a term, so the result counts only while *status is still 0.
            continue;
        }
        sum += 1.0 / c;
    }
    if (std::fabs(sum.real()) <= 1e-15 && std::fabs(sum.imag()) <= 1e-15) {
        *status = 1;
        return 0.0;
    }
    return 1.0 / sum;
}

void sknadj(double x, double y, double *k, double *S1, double *S2, int *status)
{
    double kp = 0.0;
    *k = get_sk(1.0 / x, &kp);
    const double K = ckceb(kp);
    *S1 = snab(y * K, *k, kp, status);
    *S2 = snab((1.0 - y) * K, *k, kp, status);
}

double mutsp(double g, double W, double T, double d, int *status)
{
    const double s = d - W;
    const double Q = cip(T / s, status) + T / s + 1.0 / dkokpb((d - W) / (d + W), status);
    // With m = 1 - 1/A the root equals sqrt(1 - 1/A^2), so the result is g sinh(pi/Q). The centre
    // distance d must exceed W, since the gap d - W is a divisor, and cip fails once T is larger
    // than that gap.
    const double A = std::cosh(kPi / Q), m = 1.0 - 1.0 / A;
    return g * A * std::sqrt(m * (2.0 - m));
}

double mutfc(double g, double W, double T, double d)
{
    const double F = std::log(4.0 * d / W + W / (2.0 * d)), t = T / d;
    // The test on t keeps log(0) out for a strip without thickness. Then h = 0 and the result is g
    // sinh(F): d = W gives F = ln 4.5 and (4.5 - 1/4.5) / 2 = 2.139 times g.
    const double h = t >= 1e-10 ? ((t + 1.0) * std::log(t + 1.0) - t * std::log(t)) / kPi : 0.0;
    const double A = std::cosh(kPi / (h + kPi / F)), m = 1.0 - 1.0 / A;
    return g * A * std::sqrt(m * (2.0 - m));
}

double filrd(const Geometry &geo, double d, double g, double W, double T, int i, int j, int *status)
{
    // Strips closer than five widths get an equivalent distance in place of the centre distance. W
    // = 10 and d = 50 are just corrected; at d = 60 the filaments keep their centre distance.
    if (W / d >= 0.2)
        d = mutsp(g, W, T, d, status);
    return mutual(geo.el3(i, j), geo.El[i], geo.El[j], d);
}

double facrd(const Geometry &geo, double d, double g, double W, double T, int i, int j)
{
    // The face-to-face form wants the distance between facing surfaces, so one thickness comes off
    // the centre distance. For a segment and its own image, 2 Hs + Ts becomes 2 Hs.
    double e = d - T;
    if (W / d >= 0.2)
        e = mutfc(g, W, T, e);
    return mutual(geo.el3(i, j), geo.El[i], geo.El[j], e);
}

// The even- and odd-mode capacitances of periodic strips (pitch P).
struct Periodic {
    double epe, tde, A38, A50;
    cplx E, O;
};

Periodic dquadcab(bool two, double h2, double H, double P, double W, const Inputs &in, int *status)
{
    Periodic r{};
    r.A38 = 0.0;
    // This part is never multiplied by a permittivity, which is why its loss partner A38 stays
    // zero.
    r.A50 = dkokpb(std::sin(kPi * W / (2.0 * P)), status);
    double Ae, Be;
    skquad(2.0 * H / P, W / P, &Ae, &Be, status);
    const double s = dkokpb(Ae, status), so = dkokpb(Be, status);
    if (!two) {
        r.epe = in.Er1;
        r.tde = in.Td1;
        r.E = lossy(s * in.Er1, in.Td1);
        r.O = lossy(so * in.Er1, in.Td1);
        return r;
    }
    double A2, B2;
    skquad(2.0 * h2 / P, W / P, &A2, &B2, status);
    const double o = dkokpb(A2, status);
    // The lower layer's share is what remains of the full-height value s once the upper layer's o
    // is taken out in series. With s = 2 and o = 5 it is 1 / (0.5 - 0.2) = 3.33, and equal
    // permittivities of 1 lead back to 2.
    r.E = series("dquadcab",
                 {{"y1e", lossy(1.0 / (1.0 / s - 1.0 / o) * in.Er1, in.Td1)}, {"y2e", lossy(o * in.Er2, in.Td2)}},
                 status);
    r.epe = r.E.imag() / s;
    r.tde = r.E.real() / r.E.imag();
    // Once the upper layer is thicker than half a pitch, the odd mode is taken to lie wholly in
    // it. Otherwise gp is the part that stays in the upper layer and is added in parallel, while
    // only the rest passes through both layers in series.
    if (2.0 * h2 / P > 1.0)
        r.O = lossy(so * in.Er2, in.Td2);
    else {
        double A3, B3;
        skquad(2.0 * h2 / P, 1.0 - W / P, &A3, &B3, status);
        const double gp = 1.0 / dkokpb(B3, status), hq = dkokpb(B2, status) - gp;
        r.O = series("dquadcab",
                     {{"y1o", lossy(1.0 / (1.0 / (so - gp) - 1.0 / hq) * in.Er1, in.Td1)},
                      {"y2o", lossy(hq * in.Er2, in.Td2)}},
                     status) +
              lossy(gp * in.Er2, in.Td2);
    }
    if (*status)
        PrintError(2, "\n%s: Arithmetic Error Occured", "dquadcab");
    return r;
}

// The coupling of strips two pitches apart (normalized).
cplx adcapb(bool two, double h2, double H, double P, double W, const Inputs &in, int *status)
{
    // The arguments are those of dquadcab with the pitch doubled: 2 H / (2 P) = H / P and W / (2
    // P).
    double k, S1, S2;
    sknadj(H / P, W / (2.0 * P), &k, &S1, &S2, status);
    const double hh = dkokpb(S1 / S2, status);
    if (!two)
        return lossy(hh * in.Er1, in.Td1);
    double k2, T1, T2;
    sknadj(h2 / P, W / (2.0 * P), &k2, &T1, &T2, status);
    const double K2 = dkokpb(T1 / T2, status);
    // W < P makes T1 smaller than T2, hence u smaller than t and the modulus sqrt(u / t) below 1.
    // When u vanishes, so does w, the part that stays in the upper layer; dkokpb would reject a
    // modulus of zero.
    const double u = 1.0 / (T2 * T2) - k2 * k2, t = 1.0 / (T1 * T1) - k2 * k2;
    const double w = u > 1e-7 ? dkokpb(std::sqrt(u / t), status) : 0.0;
    const cplx y2 = lossy((K2 - w) * in.Er2, in.Td2);
    double B = 0.0;
    // The exact comparisons keep zeros out of the reciprocals below.
    if (hh != w) {
        B = hh - w;
        if (K2 - w != 0.0)
            B = 1.0 / (1.0 / B - 1.0 / (K2 - w));
    } else if (K2 - w != 0.0)
        B = K2 - w;
    const cplx y1 = lossy(B * in.Er1, in.Td1);
    // A zero y1 or y2 means no coupling through both layers. It is tested here because series
    // would treat it as an error and make carrayb fail.
    cplx d = 0.0;
    if (y1 != cplx(0.0) && y2 != cplx(0.0))
        d = series("adcapb", {{"y1", y1}, {"y2", y2}}, status);
    d += lossy(w * in.Er2, in.Td2);
    if (*status)
        PrintError(2, "%s: Arithmetic Error Occured\n", "adcapb");
    return d;
}

} // namespace

double G(double x, int *status)
{
    // For large x, 1 / cosh tends to 2 exp(-pi x / 4) and the elliptic ratio reduces to x + 4 ln 2
    // / pi, which is the constant used. At x = 10 both branches give 10.8825, so the switch leaves
    // no step.
    return x > 10.0 ? x + 0.8825424 : 2.0 / dkokpb(1.0 / std::cosh(kPi * x / 4.0), status);
}

void skquad(double x, double y, double *A, double *B, int *status)
{
    double kp = 0.0;
    const double k = get_sk(1.0 / x, &kp);
    *B = snab(y * ckceb(kp), k, kp, status);
    *A = k * *B;
}

cplx algo3(bool two, double h2, double W, double H, double T, const Inputs &in, int *status)
{
    double eeff, Cn;
    zoee(W, H, T, in.Er1, &eeff, &Cn);
    if (!two) {
        const double cap = eeff * Cn;
        double loss = cap * in.Td1;
        // The loss is scaled by the share of the field in the dielectric: Er1 = 10 and eeff = 7
        // give 0.857 / 0.9 = 0.952. With Er1 near 1 the divisor would vanish, so the factor is
        // left out.
        if (in.Er1 - 1.0 > 1e-7)
            loss *= (1.0 - 1.0 / eeff) / (1.0 - 1.0 / in.Er1);
        return {loss, cap};
    }
    const double d = G(W / H, status), g = G(W / h2, status);
    // The negative term takes out the top h2 as if it were filled with Er1, and the third puts it
    // back with Er2. With equal layers these two cancel and Er1 d remains.
    const cplx y1 = series("algo3",
                           {{"y1h", lossy(in.Er1 * d, in.Td1)},
                            {"y1d", lossy(-in.Er1 * g, in.Td1)},
                            {"y2d", lossy(in.Er2 * g, in.Td2)}},
                           status);
    const double o = Cn - d, t = (eeff * Cn - in.Er1 * d) / o;
    // Here o is the capacitance beyond d and t its effective permittivity. As t nears 1 the
    // divisor 1 - 1/t goes to zero, hence the second form.
    const double u = t - 1.0 > 1e-7 ? o * (1.0 - 1.0 / in.Er1) / (1.0 - 1.0 / t) : o / (W / H + 1.0);
    const cplx y3 = series("algo3",
                           {{"y3a", cplx(0.0, o * u / (u - o))},
                            {"y3d", lossy(u * H * in.Er2 / h2, in.Td2)},
                            {"y3hd", lossy(-u * H * in.Er1 / (H - h2), in.Td1)}},
                           status);
    if (*status)
        PrintError(2, "\n%s: Arithmetic Error Occured", "algo3");
    return y1 + y3;
}

// Odd segments run along U and even ones along V, so the spacing is read from the other
// coordinate. It is meaningful only for i and j of equal parity.
double Geometry::asp(int i, int j) const { return i % 2 ? std::fabs(V[j] - V[i]) : std::fabs(U[j] - U[i]); }

double Geometry::el3(int i, int j) const
{
    // The offset runs from the start of segment i, along its own direction, to the end of segment
    // j that comes first in that direction: node j if both run the same way, node j + 1 if
    // opposed. Directions repeat every four segments as +U, +V, -U, -V. For i = 1 and j = 3 it is
    // U[4] - U[1] = L1 - L3, so -1 for L1 = 3 and L3 = 4. Perpendicular pairs give 0.
    const int d = j - i;
    int k;
    if (d % 4 == 0)
        k = j;
    else if ((d + 2) % 4 == 0)
        k = j + 1;
    else
        return 0.0;
    switch (i % 4) {
    case 1:
        return U[k] - U[i];
    case 3:
        return U[i] - U[k];
    case 2:
        return V[k] - V[i];
    default:
        return V[i] - V[k];
    }
}

double dkokpb(double k, int *status)
{
    if (k < 1e-150) {
        *status = 1;
        PrintError(1, "\n<%s>: W/P OR P/H TOO LARGE OR TOO SMALL\n", "dkokp");
        return 0.0;
    }
    if (k <= 0.02) {
        const double b = k * k / 16.0;
        const double q = b > 1e-16 ? b * (1.0 + 8.0 * b + 84.0 * b * b) : b;
        return -kPi / std::log(q);
    }
    // The floor on b keeps the logarithm finite at k = 1, where the ratio comes out as about
    // 12.33. Near both ends of the range the series replaces the closed forms because a - c would
    // be a difference of nearly equal numbers. The closed forms meet at k = 0.7071, where the
    // ratio is 1.
    const double b = std::max((1.0 - k * k) / 16.0, 1.5e-17);
    if (k >= 0.9999)
        return std::log(b * (8.0 * b + 1.0)) / -kPi;
    if (k >= 0.7071067814) {
        const double a = std::sqrt(1.0 + k), c = std::pow(4.0 * k, 0.25);
        return std::log(2.0 * (a + c) / (a - c)) / kTwoPi;
    }
    const double kp = std::sqrt(1.0 - k * k), a = std::sqrt(1.0 + kp), c = std::pow(4.0 * kp, 0.25);
    return kTwoPi / std::log(2.0 * (a + c) / (a - c));
}

double cip(double tau, int *status)
{
    if (tau == 0.0)
        return 0.0;
    // The two fits nearly meet at tau = 0.1, with 0.0266 from the power law and 0.0269 from the
    // cubic. Values below 0 or above 1 set *status.
    if (tau > 0.0 && tau < 0.1)
        return 0.1 * std::pow(tau, 0.575);
    if (tau >= 0.1 && tau <= 1.0)
        return ((0.065045 * tau - 0.14108) * tau + 0.099641) * tau + 0.018288;
    *status = 1;
    PrintError(1, "\n<%s>: TOS = %lf must be > 0.0 and < 1.0\n", "cip", tau);
    PrintError(2, "\n%s: Arithmetic Error Occured", "cip");
    return 0.0;
}

double dia(double a, double b) { return mrind::dia(std::max(a, b), std::min(a, b)); }

// The filament forms are homogeneous of degree one in the lengths: the
// metre forms (100 nH/m) give nH from millimetres after a factor 1e-3.
double rdin(double d, double l) { return 1e-3 * mrind::rdind(d, l); }
double mutual(double e, double li, double lj, double d) { return 1e-3 * mrind::parallel_mutual(e, li, lj, d); }

bool zints(double sigma, double r, double delta, double W, double T, double dL, double *R, double *X)
{
    *R = *X = 0.0;
    // A conductor of zero resistivity arrives with delta = 0 and counts as lossless, which is a
    // success with R = X = 0.
    if (delta == 0.0)
        return true;
    // dL / mu0 (1.2566371 nH/mm) is the inverse of an effective current-carrying width, so W T dL
    // / mu0 is an effective depth, and x measures it in skin depths. A zero x makes the reciprocal
    // below non-finite and the call fails.
    const double x = (dL / 1.2566371) * W * T / delta;
    // coth((1 + j) x): the internal impedance of a conductor of depth x skin depths.
    const cplx th = std::tanh(cplx(x, x));
    const cplx q = 1.0 / th;
    if (!std::isfinite(q.real()) || !std::isfinite(q.imag())) {
        PrintError(1, "\n<%s>: Divide-by-zero", "zints");
        PrintError(2, "\n %s: Arithmetic Error Occured\n", "zints");
        return false;
    }
    // For small x, coth((1 + j) x) is about (1 - j) / (2 x), so R tends to the dc value r / (sigma
    // W T) and X to 0: W = 0.1, T = 0.01 and r = 1 give 0.0172 ohm/mm. For large x the coth tends
    // to 1 and R = X = p.
    const double p = x * r / (sigma * W * T);
    *R = p * (q.real() - q.imag());
    *X = p * (q.real() + q.imag());
    return true;
}

void zoee(double W, double H, double T, double Er, double *eeff, double *Cn)
{
    const double u = W / H;
    double F = 1.0 / std::sqrt(1.0 + 12.0 / u);
    if (u < 1.0)
        F += 0.04 * (1.0 - u) * (1.0 - u);
    *eeff = Er > 1e-7 ? (Er + 1.0) / 2.0 + (Er - 1.0) / 2.0 * F - (Er - 1.0) * (T / H) / (4.6 * std::sqrt(u)) : 1.0;
    double ue = u;
    if (T / W > 1e-7) {
        // The two choices of B agree at W / H = 1 / (2 pi), where 4 pi W = 2 H. The max below
        // keeps a thick strip, whose logarithm can turn negative, from becoming narrower than W.
        const double B = u >= 0.159154943 ? 2.0 * H : 12.566370614359172 * W;
        ue = std::max(u, u + 1.25 * T * (1.0 + std::log(B / T)) / (kPi * H));
    }
    *Cn = u >= 1.0 ? ue + 1.393 + 0.667 * std::log(ue + 1.444) : 1.0 / (0.159154943 * std::log(8.0 / ue + ue / 4.0));
}

double get_sk(double q, double *kp)
{
    // In each range the modulus that is close to zero, or an expression free of cancellation, is
    // computed first and the other follows from k^2 + k'^2 = 1. At q = 1, r = 0.8409 and both
    // moduli are 0.7071.
    if (q > 0.0 && q <= 0.1) {
        const double k = 4.0 * std::exp(-kPi / (2.0 * q));
        *kp = std::sqrt(1.0 - k * k);
        return k;
    }
    if (q > 0.1 && q <= 1.0) {
        const double a = std::exp(kPi / q), r = (a - 2.0) / (a + 2.0);
        *kp = r * r;
        return std::sqrt(1.0 - *kp * *kp);
    }
    if (q > 1.0 && q < 5.0) {
        const double a = std::exp(kPi * q), r = (a - 2.0) / (a + 2.0), k = r * r;
        *kp = std::sqrt(1.0 - k * k);
        return k;
    }
    if (q >= 5.0) {
        *kp = 4.0 * std::exp(-kPi * q / 2.0);
        return std::sqrt(1.0 - *kp * *kp);
    }
    // A q that is zero, negative or not a number ends here with *kp untouched, which is why the
    // callers set kp to 0 beforehand.
    return 0.0;
}

double ckceb(double kp)
{
    // For tiny kp the polynomial form reduces to ln 4 + ln(1 / kp), so the two forms join. At the
    // other end, kp = 1, the coefficients of a add up to pi / 2.
    if (kp < 3.3e-16)
        return std::log(4.0 / kp);
    const double m = kp * kp;
    const double a = (((0.01451196212 * m + 0.03742563713) * m + 0.03590092383) * m + 0.09666344259) * m + 1.38629436112;
    const double b = (((0.00441787012 * m + 0.03328355346) * m + 0.06880248576) * m + 0.12498593597) * m + 0.5;
    return a + b * std::log(1.0 / m);
}

double snab(double u, double k, double kp, int *status)
{
    (void)k;
    double ks[21] = {}, c = kp;
    // Only kp drives the steps, because k may already have rounded to 1 while kp still holds
    // digits. Each step shrinks the modulus ks[n] and rescales u until sn is practically sin; kp =
    // 0.7071 takes N = 4. With kp = 0 the modulus stays at 1, nothing converges and *status is
    // set.
    ks[1] = (1.0 - c) / (1.0 + c);
    u /= 1.0 + ks[1];
    int N = 0;
    for (int n = 2; n <= 20; ++n) {
        c = 2.0 * std::sqrt(c) / (1.0 + c);
        ks[n] = (1.0 - c) / (1.0 + c);
        u /= 1.0 + ks[n];
        if (ks[n] < 0.00001) {
            N = n;
            break;
        }
    }
    if (N == 0) {
        *status = 1;
        PrintError(1, "\n<%s>: Accuracy in doubt, ss(%2i)=%13.6e\n", "snab", 20, ks[20]);
        PrintError(2, "\n%s: Arithmetic Error Occured", "snab");
        return 0.0;
    }
    double s = std::sin(u);
    // The steps are undone from the last to the first, so the stored ks values are needed in
    // reverse order.
    for (int n = N; n >= 1; --n)
        s = s * (1.0 + ks[n]) / (1.0 + ks[n] * s * s);
    return s;
}

bool nodes(const char *name, const Inputs &in, Geometry *g)
{
    const int Ns = in.Ns;
    const double P = in.P;
    if (Ns > 3) {
        // Ln may not exceed the room left on its side: with Ns = 6 the limit is L2 - 2 P, with Ns
        // = 5 it is L3 - P.
        const double Lmax = Ns % 2 == 0 ? in.L2 - P * (Ns / 2 - 1) : in.L3 - P * ((Ns - 1) / 2 - 1);
        if (!check_range(name, "Ln", in.Ln / 1000.0, 7, 0, 0, 1, 0.0, 0, Lmax / 1000.0, 0)) {
            PrintError(1, "\n<%s>: %s INNERMOST SEGMENT(S) TOO LONG\n", "nodes", name);
            return false;
        }
    }
    g->Ns = Ns;
    g->U.assign(Ns + 3, 0.0);
    g->V.assign(Ns + 3, 0.0);
    std::vector<double> &U = g->U, &V = g->V;
    // The origin is chosen so that corner 4 lies at U = P and segment 1 at V = 0. Corners 1 to 4
    // are written whatever Ns is, so the arrays of Ns + 3 entries need Ns of at least 2.
    U[1] = P + in.L3 - in.L1;
    V[1] = 0.0;
    U[2] = U[1] + in.L1;
    V[2] = 0.0;
    U[3] = U[2];
    V[3] = in.L2;
    U[4] = P;
    V[4] = in.L2;
    for (int i = 5; i <= Ns + 1; ++i) {
        // Each corner lies one pitch inside the corner four places earlier, and s gives the inward
        // sign: V[5] = V[1] + P, U[6] = U[2] - P, V[7] = V[3] - P, U[8] = U[4] + P. A given Ln
        // instead places the last corner at that distance from corner Ns.
        const double s = (i / 2) % 2 == 0 ? 1.0 : -1.0;
        const bool last = i == Ns + 1 && in.Ln > 1e-7;
        if (i % 2 == 0) {
            U[i] = last ? U[Ns] - s * in.Ln : U[i - 4] + s * P;
            V[i] = V[i - 1];
        } else {
            U[i] = U[i - 1];
            V[i] = last ? V[Ns] - s * in.Ln : V[i - 4] + s * P;
        }
    }
    return true;
}

bool segleng(const Inputs &in, Geometry *g)
{
    const int Ns = in.Ns;
    std::vector<double> &El = g->El;
    El.assign(Ns + 2, 0.0);
    El[1] = in.L1;
    El[2] = in.L2;
    El[3] = in.L3;
    // These lengths come from the corner coordinates, so nodes must have filled g first.
    for (int i = 4; i <= Ns; ++i)
        El[i] = i % 2 == 0 ? std::fabs(g->V[i + 1] - g->V[i]) : std::fabs(g->U[i + 1] - g->U[i]);
    for (int i = 4; i < Ns; ++i)
        if (in.P > El[i]) {
            PrintError(1, "MRIND_TOOMANY_T\n");
            return false;
        }
    if (Ns >= 4 && !check_range("", "Ln", El[Ns] * 0.001, 7, 0, 0, 0, in.P * 0.0005, 0, 0, 0))
        return false;
    if (in.Ln > 1e-7)
        El[Ns] = in.Ln;
    return true;
}

bool farray(const Inputs &in, Network *net)
{
    const Geometry &geo = net->geo;
    const int Ns = in.Ns;
    const double W = in.W, Ts = in.Ts, g = dia(W, Ts);
    net->amut.resize(Ns);
    net->slf.assign(Ns + 1, 0.0);
    Mat<double> &a = net->amut;
    int status = 0;
    // slf keeps the self inductance without any image, because intern later subtracts it from that
    // of a slightly smaller conductor.
    for (int i = 1; i <= Ns; ++i)
        a(i, i) = net->slf[i] = rdin(g, geo.El[i]);
    // Parallel segments: the same direction adds, the opposite subtracts;
    // perpendicular ones do not couple.
    for (int i = 1; i + 2 <= Ns; ++i)
        for (int j = i + 2; j <= Ns; j += 2) {
            const double s = ((j - i) / 2) % 2 ? -1.0 : 1.0;
            a(i, j) = a(j, i) = s * filrd(geo, geo.asp(i, j), g, W, Ts, i, j, &status);
        }
    // The images in the ground plane, each segment's own included.
    const double D = 2.0 * in.Hs + Ts;
    for (int i = 1; i <= Ns; ++i)
        for (int j = i; j <= Ns; j += 2) {
            const double o = j == i ? 0.0 : geo.asp(i, j), t = std::sqrt(D * D + o * o);
            // The distance to the image is slanted. If the sideways offset o exceeds the vertical
            // D, the pair is treated as side by side, otherwise as face to face. The image current
            // runs backwards, so the signs are the reverse of those above.
            const double Mi = D < o ? filrd(geo, t, g, W, Ts, i, j, &status) : facrd(geo, t, g, W, Ts, i, j);
            a(i, j) += (j - i) % 4 == 0 ? -Mi : Mi;
            a(j, i) = a(i, j);
        }
    return status == 0;
}

bool intern(double f, const Inputs &in, Network *net)
{
    const Geometry &geo = net->geo;
    const int Ns = in.Ns;
    // amut is copied and never altered, so this can be repeated for another frequency after one
    // farray. f must be above zero.
    net->bmut = net->amut;
    net->br.assign(Ns + 1, 0.0);
    const double W = in.W, Ts = in.Ts;
    // gs belongs to the strip with each face moved in by dn = 0.01 Ts, so both sides lose 0.02 Ts.
    // The growth of inductance per unit of dn gives dL, and since dn is a divisor Ts must be above
    // zero. delta is 2.09 um for copper at 1 GHz.
    const double gs = dia(W - 0.02 * Ts, 0.98 * Ts), dn = 0.01 * Ts, delta = 0.00209 * std::sqrt(in.rs / f);
    for (int i = 1; i <= Ns; ++i) {
        const double dL = (rdin(gs, geo.El[i]) - net->slf[i]) / dn / geo.El[i];
        double R, X;
        if (!zints(kSigmaCu, in.rs, delta, W, Ts, dL, &R, &X))
            return false;
        net->br[i] = R * geo.El[i];
        // Ohms divided by 2 pi times GHz are nH, so X turns into an inductance that adds directly.
        net->bmut(i, i) = net->amut(i, i) + X / (kTwoPi * f) * geo.El[i];
    }
    return true;
}

bool carrayb(const Inputs &in, Network *net)
{
    const Geometry &geo = net->geo;
    const std::vector<double> &El = geo.El, &U = geo.U;
    const int Ns = in.Ns;
    const double W = in.W, P = in.P, Hs = in.Hs, Ts = in.Ts;
    double h2;
    const bool two = layered(in, &h2);
    int status = 0;
    Mat<cplx> seg;
    seg.resize(Ns + 1);
    // The edges of the outermost and innermost segment of each side.
    const cplx S = kEps0 * algo3(two, h2, W, Hs, Ts, in, &status);
    for (int i = 1; i <= std::min(Ns, 4); ++i) {
        // n counts the further segments on the same side. With Ns = 6, segments 1 and 5, and 2 and
        // 6, take half of S each, having one outer edge; 3 and 4 stand alone and take all of it.
        const int n = (Ns - i) / 4;
        if (n > 0) {
            seg(i, i) = S * (W + El[i]) / 2.0;
            seg(i + 4 * n, i + 4 * n) = S * (W + El[i + 4 * n]) / 2.0;
        } else
            seg(i, i) = S * (W + El[i]);
    }
    cplx c1 = 0.0, c2 = 0.0;
    if (Ns > 4) {
        const Periodic q = dquadcab(two, h2, Hs, P, W, in, &status);
        // Thickness: the even mode's addition and the side walls.
        cplx Eadd = 0.0;
        double side = 0.0;
        if (Ts > 1e-7) {
            const double s = P - W, e = two ? q.epe : in.Er1, r = 2.0 * Hs * Ts / (s * e);
            const double B = W / Hs < 0.15915494309189535 ? 12.566370614359172 * W : 2.0 * Hs;
            const double v = Ts * (1.0 + std::log(B / Ts)) / kPi;
            const double cap = q.epe * v * (1.0 - std::exp(-0.35 * v / r)) / (2.0 * Hs);
            Eadd = {q.tde * cap, cap};
            side = Ts / s;
        }
        // Ground capacitance of the stacked segments of each side.
        const cplx gnd = kEps0 * (q.E + Eadd);
        for (int i = 1; i <= 4; ++i) {
            const int n = (Ns - i) / 4;
            if (n == 0)
                break;
            // A segment between two neighbours gets the periodic share twice, the outermost and
            // innermost once. With Ns = 9, segment 5 is doubled while 1 and 9 are not.
            for (int j = i; j <= i + 4 * n; j += 4)
                seg(j, j) += gnd * (W + El[j]) * (j != i && j != i + 4 * n ? 2.0 : 1.0);
        }
        if (Ns > 8) {
            const cplx D = adcapb(two, h2, Hs, P, W, in, &status);
            const double A88 = dkokpb(std::tan(kPi * W / (4.0 * P)), &status), A98 = 0.0;
            const double loss = (D.real() - (q.O.real() + q.E.real()) / 2.0) / 2.0 + (A98 - q.A38 / 2.0) / 2.0;
            const double cap = (D.imag() - (q.O.imag() + q.E.imag()) / 2.0) / 2.0 + (A88 - q.A50 / 2.0) / 2.0;
            c2 = kEps0 * cplx(std::max(loss, 0.0), cap);
        }
        // Coupling is half the difference of the odd- and even-mode values. The loss part is held
        // at zero or above so that a branch never acts as a source.
        const double loss = (q.O.real() - q.E.real()) / 2.0 + q.A38 / 2.0;
        const double cap = (q.O.imag() - q.E.imag()) / 2.0 + q.A50 / 2.0 + side;
        c1 = kEps0 * cplx(std::max(loss, 0.0), cap);
        // Couplings one and two turns apart over their overlap.
        for (int i = 1; i <= Ns - 4; ++i) {
            // Neighbours overlap over the inner one's length, except that segment 1 may start
            // further along. With P = 0.2, U[1] = 0.5 and U[6] = 2, segment 5 is 1.8 long but only
            // 1.5 of it faces segment 1.
            const double ov = i > 1 ? El[i + 4] : U[1] <= P ? El[5] : U[1] <= U[6] ? U[6] - U[1] : 0.0;
            seg(i, i + 4) = seg(i + 4, i) = c1 * ov;
        }
        for (int j = 1; j <= Ns - 8; ++j) {
            const double ov = j > 1 ? El[j + 8] : 2.0 * P > U[1] ? El[9] : U[1] <= U[10] ? U[10] - U[1] : 0.0;
            seg(j, j + 8) = seg(j + 8, j) = c2 * ov;
        }
    }
    // The status collected from the calls above is tested before cckt is touched, so a failure
    // leaves the network's capacitances as they were.
    if (status)
        return false;
    // From segments to nodes, each segment's share at its two ends.
    Mat<cplx> &c = net->cckt;
    c.resize(geo.nodes());
    c(1, 1) = seg(1, 1) / 2.0;
    for (int i = 2; i <= Ns + 1; ++i)
        c(i, i) = (seg(i - 1, i - 1) + (i <= Ns ? seg(i, i) : cplx(0.0))) / 2.0;
    for (int step : {4, 8})
        if (Ns > step) {
            // Half of each segment coupling goes to the pair of start nodes and half to the pair
            // of end nodes. With Ns = 5, seg(1, 5) is shared by node pairs (1, 5) and (2, 6).
            auto set = [&](int a, int b, cplx v) { c(a, b) = c(b, a) = v; };
            set(1, 1 + step, seg(1, 1 + step) / 2.0);
            for (int j = 2; j <= Ns - step; ++j)
                set(j, j + step, (seg(j - 1, j + step - 1) + seg(j, j + step)) / 2.0);
            set(Ns + 1 - step, Ns + 1, seg(Ns - step, Ns) / 2.0);
        }
    // The corners.
    if (Ns > 4) {
        const double x = 0.27936 * P;
        for (int i = 5; i <= Ns + 1; ++i)
            c(i - 4, i) = c(i, i - 4) = c(i - 4, i) + x * c1;
        for (int i = 9; i <= Ns + 1; ++i)
            c(i - 8, i) = c(i, i - 8) = c(i - 8, i) + 2.0 * x * c2;
    }
    return true;
}

bool postcp(const Inputs &in, cplx *c)
{
    int status = 0;
    // Hb must lie above zero and below Hs, since both Hb and Hs - Hb are divisors here.
    const double g = in.W / in.Hb;
    const double C = kEps0 * in.Er1 * in.W * (2.0 * G(g, &status) - g) /
                     (1.0 + in.Hb * in.Er2 / (in.Er1 * (in.Hs - in.Hb)));
    *c = lossy(C, in.Td1);
    return status == 0;
}

void postds(const Inputs &in, cplx post, Network *net)
{
    Mat<cplx> &c = net->cckt;
    const std::vector<double> &El = net->geo.El;
    for (int i = 2; i <= in.Ns; ++i)
        c(i, i) += in.Cc * post;
    for (int i = 1; i <= in.Ns && in.Sx < El[i]; ++i) {
        // The quotient is cut to whole posts, and half of them go to each end node: a length of 5
        // with Sx = 2 gives two posts, one per node. Sx must be above zero. The posts add to cckt,
        // so carrayb has to run first.
        const int n = static_cast<int>(El[i] / in.Sx);
        const cplx add = post * in.Cs * static_cast<double>(n) / 2.0;
        c(i, i) += add;
        c(i + 1, i + 1) += add;
    }
}

bool cminv(Mat<cplx> &a)
{
    // Gauss-Jordan on [a | I] with row pivoting on the largest |Re| + |Im|.
    const int n = a.n;
    Mat<cplx> inv;
    inv.resize(n);
    for (int i = 1; i <= n; ++i)
        inv(i, i) = 1.0;
    auto mag = [](cplx z) { return std::fabs(z.real()) + std::fabs(z.imag()); };
    for (int k = 1; k <= n; ++k) {
        int p = k;
        for (int r = k + 1; r <= n; ++r)
            if (mag(a(r, k)) > mag(a(p, k)))
                p = r;
        // Written as a negation so that a NaN pivot is refused as well as a zero one. On this exit
        // a is left partly reduced.
        if (!(mag(a(p, k)) > 0.0)) {
            PrintError(1, "%s: SINGULAR MATRIX\n", "cminv");
            return false;
        }
        if (p != k)
            for (int j = 1; j <= n; ++j) {
                std::swap(a(p, j), a(k, j));
                std::swap(inv(p, j), inv(k, j));
            }
        const cplx d = 1.0 / a(k, k);
        for (int j = 1; j <= n; ++j) {
            a(k, j) *= d;
            inv(k, j) *= d;
        }
        for (int r = 1; r <= n; ++r) {
            // The factor is copied because the loop below overwrites a(r, k) on its way along the
            // row.
            const cplx m = a(r, k);
            if (r == k || m == cplx(0.0))
                continue;
            for (int j = 1; j <= n; ++j) {
                a(r, j) -= m * a(k, j);
                inv(r, j) -= m * inv(k, j);
            }
        }
    }
    a = std::move(inv);
    return true;
}

bool reduce_spiral(const Network &net, double f, cplx y[4], const BridgeY *bridge)
{
    const int Ns = net.geo.Ns, n = bridge ? net.geo.nodes() : Ns + 1;
    const double w = kTwoPi * f;
    // Branch admittances: the x- and y-directed segments form two blocks.
    Mat<cplx> yb;
    yb.resize(Ns);
    // Perpendicular segments have no mutual inductance, so the odd- and even-numbered segments can
    // be inverted as two smaller matrices. br and bmut must come from intern at the same f.
    for (int parity = 1; parity >= 0; --parity) {
        std::vector<int> idx;
        for (int i = 2 - parity; i <= Ns; i += 2)
            idx.push_back(i);
        Mat<cplx> z;
        z.resize(static_cast<int>(idx.size()));
        for (int a = 1; a <= z.n; ++a)
            for (int b = 1; b <= z.n; ++b) {
                const int i = idx[a - 1], j = idx[b - 1];
                z(a, b) = cplx(i == j ? net.br[i] : 0.0, w * net.bmut(i, j));
            }
        if (z.n && !cminv(z))
            return false;
        for (int a = 1; a <= z.n; ++a)
            for (int b = 1; b <= z.n; ++b)
                yb(idx[a - 1], idx[b - 1]) = z(a, b);
    }
    // Segment k joins node k to node k + 1: Yn = A Yb A^T; then the capacitances.
    Mat<cplx> yn;
    yn.resize(n);
    // Indices outside 1 .. Ns read as zero, which lets one formula cover the end nodes: yn(1, 1)
    // is just yb(1, 1), while yn(2, 2) collects segments 1 and 2.
    auto B = [&](int i, int j) { return i >= 1 && i <= Ns && j >= 1 && j <= Ns ? yb(i, j) : cplx(0.0); };
    for (int a = 1; a <= n; ++a)
        for (int j = 1; j <= n; ++j)
            yn(a, j) = B(a, j) - B(a - 1, j) - B(a, j - 1) + B(a - 1, j - 1);
    for (int i = 1; i <= Ns + 1; ++i)
        for (int j = 1; j <= Ns + 1; ++j) {
            // An entry is stored as (loss, capacitance), so multiplying by w already yields
            // conductance plus j times susceptance. The diagonal of cckt is capacitance to ground
            // and the rest is between nodes: 2 to ground and 1 to a neighbour give 3 on the
            // diagonal and -1 beside it.
            const cplx v = w * net.cckt(i, j);
            yn(i, i) += v;
            if (j != i)
                yn(i, j) -= v;
        }
    if (bridge)
        brgload(net, w, *bridge, &yn);
    // Ports at node 1 and node n (the inner end, or the bridge's last
    // node); the nodes between are eliminated.
    const int port[2] = {1, n}, m = n - 2;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            y[2 * a + b] = yn(port[a], port[b]);
    if (m > 0) {
        // The inner nodes 2 .. n - 1 carry no external current, so their voltages can be
        // eliminated: Y = Ypp - Ypi Yii^-1 Yip. The bridge has to be loaded before this step, as
        // its nodes are among those removed.
        Mat<cplx> bb;
        bb.resize(m);
        for (int i = 1; i <= m; ++i)
            for (int j = 1; j <= m; ++j)
                bb(i, j) = yn(i + 1, j + 1);
        if (!cminv(bb))
            return false;
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b) {
                cplx sum = 0.0;
                for (int i = 1; i <= m; ++i)
                    for (int j = 1; j <= m; ++j)
                        sum += yn(port[a], i + 1) * bb(i, j) * yn(j + 1, port[b]);
                y[2 * a + b] -= sum;
            }
    }
    return true;
}

} // namespace corva::mrindela
