// The interdigital-capacitor formulas (see ml_interdigital.h).
#include "devices/corva/microstrip/ml_interdigital.h"

#include <cmath>

#include "ardent_objects/userdefs.h"
#include "devices/corva/microstrip/ml_formulas.h"
#include "utils/utils.h"

namespace corva {

namespace {

// The filling function of the effective permittivity.
double filling(double u)
{
    // The narrow-strip addition is zero at u = 1, so the two ranges join without a step.
    double f = 1.0 / std::sqrt(1.0 + 12.0 / u);
    if (u < 1.0)
        f += 0.04 * (1.0 - u) * (1.0 - u);
    return f;
}

// The thickness-corrected width ratio of a strip of width w (metres).
double ueff(double u, double w, double T, double H, bool thick)
{
    if (!thick)
        return u;
    // The threshold is 1 / (2 pi). For u = w / H both choices give 2 H there, so x is continuous.
    const double x = u >= 0.15915494309189535 ? 2.0 * H : 4.0 * kPi * w;
    return u + (1.25 * T / (kPi * H)) * (1.0 + std::log(x / T));
}

// Capacitance ratios of a finger grid of period p. cInf does not depend on H, while cT and cD do
// through k1. On false the outputs may be partly written, so callers have to discard them.
bool quad(double H, double p, double W, bool direct_sine, double *cD, double *cInf, double *cT)
{
    // sn at modulus 0 is the sine, so direct_sine selects another route to the same quantity.
    const double eta = W / p;
    int status;
    *cInf = kokp(direct_sine ? std::sin(eta * kPi / 2.0) : sn(eta * kPi / 2.0, 0.0), &status);
    if (!status)
        return false;
    double kprime;
    const double k1 = sk(p / (2.0 * H), &kprime, &status);
    if (!status)
        return false;
    const double K1 = ceint1(k1, &status);
    if (!status)
        return false;
    const double t = sn(K1 * eta, k1);
    *cT = kokp(t, &status);
    if (!status)
        return false;
    *cD = kokp(k1 * t, &status);
    return status != 0;
}

// The inductance of a strip's junction, h = 8H/w + w/(4H), m = Wt/H, per H.
double junction_form(double H, double w, double Wt)
{
    const double h = 8.0 * H / w + w / (4.0 * H), m = Wt / H;
    // Dimensionless. endind scales it by 200 H and jcnind by 0.2 s H, which agree at s = 1000.
    return 0.34 * m * std::log(h) + 1.0 / (8.0 / m + m / 4.0) + 1.0 / h - 2.0;
}

} // namespace

bool dquadcap(double H, double p, double W, double *cD, double *cInf, double *cT)
{
    return quad(H, p, W, false, cD, cInf, cT);
}
bool d_dquadcap(double H, double p, double W, double *cD, double *cInf, double *cT)
{
    return quad(H, p, W, true, cD, cInf, cT);
}

// Treats all nf fingers as one wide strip and shares what exceeds its parallel-plate capacitance
// between 2 nf edges.
void evcap(double W, double G, double H, double T, double er, int nf, double *c_edge, double *eps_edge)
{
    // nf fingers have nf - 1 gaps between them: four fingers with W = G = 1 span 7.
    const double wtot = nf * (W + G) - G, u = wtot / H;
    const double ue = ueff(u, wtot, T, H, T / wtot > 1e-7);
    const double cair = u >= 1.0 ? ue + 1.393 + 0.667 * std::log(ue + 1.444) : 2.0 * kPi / std::log(8.0 / ue + ue / 4.0);
    // The last term lowers the permittivity for thickness. Below, u * er is the plate part, taken
    // out of cair * eps so that eps_edge describes the fringing field alone.
    const double eps = (er + 1.0) / 2.0 + (er - 1.0) / 2.0 * filling(u) - (er - 1.0) * (T / H) / (4.6 * std::sqrt(u));
    *eps_edge = (cair * eps - u * er) / (cair - u);
    *c_edge = (cair - u) / (2.0 * nf);
}

void wthik(double er, double G, double H, double T, double W, double *ct1, double *ct2)
{
    // A vanishing T must leave here, because x / T goes into the logarithm.
    if (T <= 1e-8) {
        *ct1 = *ct2 = 0.0;
        return;
    }
    const double x = W / H >= 0.15915494309189535 ? 2.0 * H : 4.0 * kPi * W;
    // a is the widening of the finger due to its thickness. ct1 derives from it, whereas ct2 is
    // the parallel-plate term T / G of facing finger sides.
    const double a = (1.0 + std::log(x / T)) * T / kPi;
    *ct1 = (1.0 - zexp(-0.35 * a * G * er / (2.0 * H * T))) * a / H;
    *ct2 = 4.0 * T / G;
}

void evodcap(double c_edge, double eps_edge, double cD, double cInf, double cT, double ct1, double ct2, double er,
             double *ce, double *co, double *eps_e, double *eps_o)
{
    // The even mode consists of the edge part at eps_edge and the substrate part b at er; eps_e is
    // their capacitance-weighted mean.
    const double a = 2.0 * c_edge, b = 2.0 * cD + ct1;
    *ce = a + b;
    *eps_e = (b * er + a * eps_edge) / *ce;
    // In the odd mode c is the air side, which counts with permittivity 1, and d is the substrate
    // side at er. ct2 appears here alone because facing fingers differ in potential just in this
    // mode.
    const double c = 2.0 * cInf + ct2, d = 2.0 * cT + ct1;
    *co = c + d;
    *eps_o = (d * er + c) / *co;
}

// Finds the conductor loss from how the capacitances change when the metal surfaces recede
// slightly. ce and co must come from the same formulas at the undisturbed dimensions, and T must
// not be 0 because delta divides the result.
bool ra_attn(int nf, double er, double G, double H, double p, double W, double rho_cu, double T, double ce, double co,
             double *ac_e, double *ac_o)
{
    const double delta = 0.01 * T;
    double cD, cInf, cT, c_edge, eps_edge, ct1, ct2, ce2, co2, eps_e, eps_o;
    // W shrinks by as much as G grows, so the period p stays the same.
    if (!dquadcap(H + 2.0 * delta, p, W - 2.0 * delta, &cD, &cInf, &cT))
        return false;
    evcap(W - 2.0 * delta, G + 2.0 * delta, H + 2.0 * delta, T - 2.0 * delta, er, nf, &c_edge, &eps_edge);
    wthik(er, G + 2.0 * delta, H + 2.0 * delta, T - 2.0 * delta, W - 2.0 * delta, &ct1, &ct2);
    evodcap(c_edge, eps_edge, cD, cInf, cT, ct1, ct2, er, &ce2, &co2, &eps_e, &eps_o);
    // The loss is left without its frequency dependence; zyline multiplies by the square root of
    // the frequency. The minus sign below makes a capacitance that falls with receding metal give
    // a positive loss.
    const double k = 1.09548e-5 * std::sqrt(rho_cu);
    *ac_e = -k * 2.0 * (ce2 - ce) / (ce * delta);
    *ac_o = -k * 2.0 * (co2 - co) / (co * delta);
    return true;
}

void di_attn(double er, double tand, double eps_e, double eps_o, double *ad_e, double *ad_o)
{
    // At er = 1 the divisor 1 - 1 / er below would be zero.
    if (std::fabs(er - 1.0) < 1e-7) {
        *ad_e = *ad_o = 0.0;
        return;
    }
    const double k = 10.48 * tand;
    *ad_e = k * (1.0 - 1.0 / eps_e) / (1.0 - 1.0 / er);
    *ad_o = k * (1.0 - 1.0 / eps_o) / (1.0 - 1.0 / er);
}

void zyline(double fG, double c, double eps, double ac, double ad, cplx *Z, cplx *Y)
{
    // b is half the free-space phase constant for fG in GHz; the factor 2 sits in the constants of
    // Z and Y. In their product c cancels, leaving a phase constant of 2 b sqrt(eps).
    const double b = fG * 1e9 * kPi / 2.997925e8;
    *Z = (753.4607328 / c) * cplx(std::sqrt(std::fabs(fG)) * ac, b);
    *Y = (2.0 * c * eps / 376.7303664) * cplx(std::fabs(fG) * ad, b);
}

// The quotient needs a nonzero Y, and zyline gives Y = 0 at fG = 0.
void zogam(cplx Z, cplx Y, cplx *z0, cplx *gamma)
{
    *z0 = cmpsqrt(cmpquot(Z, Y));
    *gamma = cmpsqrt(cmpprod(Z, Y));
}

double endind(double, double H, double W, double Wt) { return 200.0 * H * junction_form(H, W, Wt); }

bool endcap(double er, double G, double Ge, double T, double W, double *c_end)
{
    // The lengths are scaled by 1000, from metres to millimetres, to suit the constants below.
    const double g = 1000.0 * G, ge = 1000.0 * Ge, w = 1000.0 * W;
    int status;
    const double ratio = kokp(std::sin(kPi / (2.0 * (w / g + 1.0))), &status);
    if (!status)
        return false;
    // The result adds the plate capacitance of the finger's end face, w by T across ge, to the
    // fringing terms p1, p2 and p3. ge must not be 0, as it divides the first part and x.
    const double m = 0.5 / ratio;
    const double A = ge / (4.0 * w), B = std::sqrt(A * A + 1.0), x = ge / g;
    const double p1 = -(w + g) * (1.0 - zexp(-kPi * m)) / (4.0 * kPi);
    const double p2 = w * (std::log((B + 1.0) / A) + A - B) / (2.0 * kPi);
    const double p3 = g * m * (x - (2.0 / kPi) * (std::atan(x) * (x - 1.0 / x) - std::log(4.0 / (x + 1.0 / x))));
    *c_end = 0.008854 * w * (1000.0 * T) / ge + (er + 1.0) / 2.0 * (2.0 * p1 + p2 + p3) * 0.2 / 35.481;
    return true;
}

double jcnind(double s, double H, double Wf, double Wt) { return junction_form(H, Wf, Wt) * H * 0.2 * s; }

// Gauss-Jordan inversion with full pivoting on a local copy: *out is written after success alone,
// and in and *out may be the same matrix.
bool cminvw(const Cmat4 &in, Cmat4 *out)
{
    constexpr int n = 4;
    Cmat4 a = in;
    // ipiv marks the columns already reduced; indxr and indxc record the exchanges for undoing at
    // the end.
    int ipiv[n] = {0, 0, 0, 0}, indxr[n], indxc[n];
    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        int irow = -1, icol = -1;
        for (int k = 0; k < n; ++k) {
            if (ipiv[k] != 0)
                continue;
            for (int j = 0; j < n; ++j) {
                if (ipiv[j] == 1)
                    continue;
                const double size = std::norm(a[j][k]);
                // The first candidate is taken whatever its size, so irow and icol are set even if
                // the remaining entries are zero.
                if (irow < 0 || size > big) {
                    big = size;
                    irow = j;
                    icol = k;
                }
            }
        }
        if (irow < 0 || big == 0.0) {
            PrintError(2, "MICAP:  singular matrix");
            return false;
        }
        ++ipiv[icol];
        // Exchanging rows brings the pivot onto the diagonal.
        if (irow != icol)
            std::swap(a[irow], a[icol]);
        indxr[i] = irow;
        indxc[i] = icol;
        const cplx pivinv = 1.0 / a[icol][icol];
        // The pivot's reciprocal must be taken first: writing 1 here lets the row scaling leave
        // the inverse's entry in place. The same holds for dum and the 0 below.
        a[icol][icol] = 1.0;
        for (int l = 0; l < n; ++l)
            a[icol][l] *= pivinv;
        for (int ll = 0; ll < n; ++ll)
            if (ll != icol) {
                const cplx dum = a[ll][icol];
                a[ll][icol] = 0.0;
                for (int l = 0; l < n; ++l)
                    a[ll][l] -= a[icol][l] * dum;
            }
    }
    // Row exchanges of the input become column exchanges of the inverse, undone in reverse order.
    for (int l = n - 1; l >= 0; --l)
        if (indxr[l] != indxc[l])
            for (int k = 0; k < n; ++k)
                std::swap(a[k][indxr[l]], a[k][indxc[l]]);
    *out = a;
    return true;
}

bool ra_mat(double fG, double L, cplx z0e, cplx gamma_e, cplx z0o, cplx gamma_o, double l_end, double c_end,
            cplx *ys, cplx *ym)
{
    const cplx te = gamma_e * L, to = gamma_o * L;
    const cplx ce = z0e * cmpcoth(te), co = z0o * cmpcoth(to), se = z0e * cmpcsch(te), so = z0o * cmpcsch(to);
    // The open-circuit impedances of the symmetric pair with its ends
    // numbered round it: 1 finger a's root and 2 finger b's tip at one
    // terminal strip, 3 finger b's root and 4 finger a's tip at the other.
    // Ends on the same side of the pair couple through the difference of
    // the modes' coth terms, the two ends of one finger through the sum of
    // their csch terms, the opposite corners through their difference.
    const cplx zs = (ce + co) / 2.0, zd = (ce - co) / 2.0, bd = (se - so) / 2.0, bs = (se + so) / 2.0;
    Cmat4 m = {{{zs, zd, bd, bs}, {zd, zs, bs, bd}, {bd, bs, zs, zd}, {bs, bd, zd, zs}}};
    // Each root meets its strip through the end inductance, each tip faces
    // the other strip across the end gap's capacitance.
    const double f_end = std::fabs(fG) < 1e-6 ? 1e-6 : fG;
    // The units fit GHz, nH and pF: 1 GHz with 0.01 pF gives a tip reactance of about -15.9
    // kilohm. The tip term uses f_end because frequency divides there; the root term simply goes
    // to 0.
    const cplx root(0.0, kTwoPi * fG * l_end), tip(0.0, -1000.0 / (kTwoPi * f_end * c_end));
    m[0][0] += root;
    m[2][2] += root;
    m[1][1] += tip;
    m[3][3] += tip;
    Cmat4 y;
    // Ends on one strip share a voltage and their currents add, so each two-by-two block of the
    // inverse is summed: ys from the block of ends 1 and 2, ym from the block linking them to 3
    // and 4.
    if (!cminvw(m, &y))
        return false;
    *ys = y[0][0] + y[0][1] + y[1][0] + y[1][1];
    *ym = y[0][2] + y[0][3] + y[1][2] + y[1][3];
    return true;
}

void ms_zce(double s, double er, double H, double rho_cu, double T, double tand, double Wt, double *eps_t,
            double *c_t, double *ac_t, double *ad_t)
{
    const double u = Wt / H;
    *eps_t = (er + 1.0) / 2.0 + (er - 1.0) / 2.0 * filling(u) - (er - 1.0) * (T / H) / (4.6 * std::sqrt(u));
    const bool thick = T / Wt > 1e-7;
    const double ue = ueff(u, Wt, T, H, thick);
    // z is the air-filled impedance over that of free space, so its reciprocal c_t is the
    // capacitance relative to that of vacuum.
    const double z = u >= 1.0 ? 1.0 / (ue + 1.393 + 0.667 * std::log(ue + 1.444)) : std::log(ue / 4.0 + 8.0 / ue) / kTwoPi;
    *c_t = 1.0 / z;
    // Has to guard the loss formula, which takes the logarithm of 2 B / T.
    if (!thick)
        *ac_t = 0.0;
    else {
        const double B = u >= 0.15915494309189535 ? H : kTwoPi * Wt;
        const double q = 1.0 + (1.0 + 1.25 * std::log(2.0 * B / T) / kPi) / ue;
        const double k = 1.09548e-5 * std::sqrt(rho_cu);
        *ac_t = u >= 1.0 ? 2.0 * k * q * z * (ue + 0.667 * ue / (ue + 1.444)) / H
                         : k * q * (32.0 - ue * ue) / ((32.0 + ue * ue) * z * H * kPi);
    }
    *ad_t = er > 1.0000001 ? (1.0 - 1.0 / *eps_t) * s * 0.01048 * tand / (1.0 - 1.0 / er) : 0.0;
}

// Spreads the admittance of a finger pair over its length 2 p along the strips. The strips'
// voltages are equal in the even mode, so ym adds, and opposite in the odd mode, so it subtracts.
void lodlin(double p, cplx ys, cplx ym, cplx yt, cplx *yl_e, cplx *yl_o)
{
    *yl_e = yt + (ys + ym) / (2.0 * p);
    *yl_o = yt + (ys - ym) / (2.0 * p);
}

// The ys part of lodlin's loading, without ym, for a single strip whose partner has no voltage.
cplx glodlin(double p, cplx ys, cplx yt) { return yt + ys / (2.0 * p); }

cplx case3(double s, int nf, double fG, double H, double p, double Wf, double Wt, cplx z0, cplx gamma)
{
    // The strip is fed at its middle: each half is an open-ended line of length nf * p / 2, and
    // the two halves in parallel give 2 / zc.
    const cplx zc = z0 * cmpcoth(gamma * (nf * p / 2.0));
    cplx y0 = 2.0 / zc;
    // Keeps the reciprocal below finite; z gets the same floor after the junction inductance is
    // added.
    if (std::abs(y0) < 1e-8)
        y0 = 1e-8;
    cplx z = 1.0 / y0 + cplx(0.0, kTwoPi * fG * jcnind(s, H, Wf, Wt));
    if (std::abs(z) < 1e-8)
        z = 1e-8;
    return 1.0 / z;
}

void case4(int nf, double p, cplx z0, cplx gamma, cplx *y11, cplx *y12)
{
    // The strip is fed at its ends, so the line has the full length nf * p and the usual two-port
    // admittances.
    const cplx theta = gamma * (nf * p);
    *y11 = cmpcoth(theta) / z0;
    *y12 = -cmpcsch(theta) / z0;
}

void case6(double fG, double s, int nf, double H, double p, double Wf, double Wt, cplx z0e, cplx gamma_e, cplx z0o,
           cplx gamma_o, cplx *y11, cplx *y12)
{
    const cplx ze = z0e * cmpcoth(gamma_e * (nf * p / 2.0)), zo = z0o * cmpcoth(gamma_o * (nf * p / 2.0));
    // Each mode sees two half lines in parallel, and self and mutual terms are half the sum and
    // half the difference of the modes, hence the division by 4. The symmetric two-by-two matrix
    // of S and D is then inverted.
    const cplx S = (ze + zo) / 4.0 + cplx(0.0, kTwoPi * fG * jcnind(s, H, Wf, Wt)), D = (ze - zo) / 4.0;
    const cplx det = S * S - D * D;
    *y11 = S / det;
    *y12 = -D / det;
}

void case8(int nf, double p, cplx z0e, cplx gamma_e, cplx z0o, cplx gamma_o, cplx *y1, cplx *y2, cplx *y3, cplx *y4)
{
    const cplx te = gamma_e * (nf * p), to = gamma_o * (nf * p);
    // y1 is the input's own term and y2 couples to the other strip at the same end; y3 reaches the
    // other strip and y4 the same strip at the far end.
    const cplx ae = cmpcoth(te) / z0e, ao = cmpcoth(to) / z0o, be = cmpcsch(te) / z0e, bo = cmpcsch(to) / z0o;
    *y1 = (ae + ao) / 2.0;
    *y2 = (ae - ao) / 2.0;
    *y3 = -(be - bo) / 2.0;
    *y4 = -(be + bo) / 2.0;
}

// Lumped values for the finger section, taking the whole array as one microstrip of width l. G
// must be positive or W + G exceed W, so that the ratio w is above 1.
FingerLumps tran_fingers(double er, double H, double T, double rho, int np, double W, double G, double L)
{
    const int nf = 2 * np;
    const double l = nf * (W + G);
    const double eps = (er + 1.0) / 2.0 + (er - 1.0) / (2.0 * std::sqrt(1.0 + 10.0 * H / l));
    const double o = l / H;
    const double z = o >= 1.0 ? (376.99111843077515 / std::sqrt(eps)) / (o + 1.393 + 0.667 * std::log(o + 1.444))
                              : (60.0 / std::sqrt(eps)) * std::log(8.0 / o + o / 4.0);
    // Capacitance per length of that strip; c * z * z in l1 is the matching inductance per length.
    const double c = std::sqrt(eps) / (z * 2.997925e8);
    const double w = (W + G) / W, lw = std::log(w);
    const double x = (15.5 * lw + 25.5) / (12.6 * lw * lw + 48.7 * lw + 37.3);
    FingerLumps f;
    f.c1 = c * L / 2.0;
    f.c2 = (nf / 2.0) * 0.5 * L * ((1.0 - x / nf) * (er + 1.0) * kPi * 8.854185331e-12 / std::log(8.0 * w / kPi) - c / nf);
    f.l1 = (4.0 / 3.0) * c * z * z * L;
    // Without metal thickness the resistance is taken as 0, which avoids dividing by T.
    f.r1 = T != 0.0 ? (4.0 / 3.0) * L * rho / (W * T * nf) : 0.0;
    return f;
}

StripLumps tran_termstrip(double er, double H, double T, double rho, int np, double W, double G, double Wt)
{
    const int nf = 2 * np;
    LineStatics st;
    // With flag 0 mlzedc takes its plain branch, which returns 1, so the result needs no test and
    // the zero distances are not used.
    mlzedc(0, Wt / H, T / H, er, H, 0.0, 0.0, 0.0, &st);
    const double lt = nf * W + (nf - 1) * G, root = std::sqrt(st.eps0);
    // Total inductance and capacitance follow from the delay root * lt / c0, multiplied and
    // divided by the impedance.
    return {T != 0.0 ? rho * lt / (T * Wt) : 0.0, root * lt * st.z0 / 2.997925e8, root * lt / (2.997925e8 * st.z0)};
}

} // namespace corva
