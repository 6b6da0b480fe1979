// The older linear element library's shared mathematics and line formulas.
#include "devices/corva/lib_func.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ardent_objects/userdefs.h"
#include "devices/line_calculator.h"
#include "utils/utils.h"

namespace corva {

namespace {

// A real or imaginary part of at most this size counts as zero in c_recip, c_div and the pivot
// test of lu_dcmp. The cmp functions compare with exact zero instead, so the two families treat a
// tiny divisor differently.
constexpr double kTinyPart = 1e-15;
// Stands in for infinity where a divisor is zero, so that a formula goes on with a large finite
// number instead of an infinity or a NaN.
constexpr double kHugeQuotient = 1e15;

// Silences only the message. The functions that ask it still return their fallback values and set
// their status when it is true.
bool quiet() { return VadoZedaSuppressError() != 0; }

// Smith's method for a / b, dividing by the larger part of b (ties by the
// imaginary part).
cplx smith(cplx a, cplx b)
{
    // The divisor must not be zero in both parts, since the ratio r would then be 0 / 0. The cmp
    // functions test for this before they call.
    const double ar = a.real(), ai = a.imag(), br = b.real(), bi = b.imag();
    if (std::fabs(br) > std::fabs(bi)) {
        const double r = bi / br, d = br + bi * r;
        return {(ar + ai * r) / d, (ai - ar * r) / d};
    }
    // Scaling by the larger part avoids squaring the divisor, which could overflow or underflow.
    // For 1 / (3 + 4j): r = 0.75 and d = 6.25, which gives 0.12 - 0.16j.
    const double r = br / bi, d = br * r + bi;
    return {(ar * r + ai) / d, (ai * r - ar) / d};
}

// Halves go up, not away from zero: 2.5 gives 3 and -2.5 gives -2.
double nearest_integer(double x) { return std::floor(x + 0.5); }

} // namespace

// ---- Complex helpers ----------------------------------------------------------------

int c_recip(double *re, double *im)
{
    // Copies are taken first because the results overwrite the input in place.
    const double a = *re, b = *im;
    if (std::fabs(a) > kTinyPart || std::fabs(b) > kTinyPart) {
        if (std::fabs(a) >= std::fabs(b)) {
            const double r = b / a, d = a + b * r;
            *re = 1.0 / d;
            *im = -r / d;
        } else {
            const double r = a / b, d = a * r + b;
            *re = r / d;
            *im = -1.0 / d;
        }
        return 1;
    }
    // Both parts are tiny: the larger one gets a magnitude of 1e15 with the sign its reciprocal
    // would have, and the other follows in proportion. Equal parts, zero included, both get 1e15,
    // so 0 + 0j gives 1e15 - 1e15j.
    if (std::fabs(a) > std::fabs(b)) {
        *re = a >= 0.0 ? kHugeQuotient : -kHugeQuotient;
        *im = -(b / a) * *re;
    } else if (std::fabs(a) < std::fabs(b)) {
        *im = b >= 0.0 ? -kHugeQuotient : kHugeQuotient;
        *re = -(a / b) * *im;
    } else {
        *re = a >= 0.0 ? kHugeQuotient : -kHugeQuotient;
        *im = b >= 0.0 ? -kHugeQuotient : kHugeQuotient;
    }
    return 0;
}

int c_div(const double *are, const double *aim, const double *bre, const double *bim, double *qre, double *qim)
{
    const double br = *bre, bi = *bim;
    // A divisor that counts as zero leaves the quotient unwritten, so a caller has to set it or
    // test the result, as lu_bksb does.
    if (std::fabs(br) <= kTinyPart && std::fabs(bi) <= kTinyPart)
        return 0;
    const double ar = *are, ai = *aim;
    if (std::fabs(br) >= std::fabs(bi)) {
        const double r = bi / br, d = br + bi * r;
        *qre = (ar + ai * r) / d;
        *qim = (ai - ar * r) / d;
    } else {
        const double r = br / bi, d = br * r + bi;
        *qre = (ar * r + ai) / d;
        *qim = (ai * r - ar) / d;
    }
    return 1;
}

void cdmlt(double are, double aim, double bre, double bim, double *pre, double *pim)
{
    *pre = are * bre - aim * bim;
    *pim = are * bim + aim * bre;
}

double *c_mult(double *are, double *aim, const double *bre, const double *bim)
{
    // Both parts are formed before either is stored, so the factor b may be the same number as a.
    const double re = *are * *bre - *aim * *bim;
    const double im = *are * *bim + *aim * *bre;
    *are = re;
    *aim = im;
    return are;
}

void cddiv(double are, double aim, double bre, double bim, double *qre, double *qim)
{
    // Takes over cmpquot's rules for zero: 0 / 0 gives 0, and any other number over zero gives
    // 1e15.
    const cplx q = cmpquot({are, aim}, {bre, bim});
    *qre = q.real();
    *qim = q.imag();
}

cplx cmpsum(cplx a, cplx b) { return {a.real() + b.real(), a.imag() + b.imag()}; }
cplx cmpdiff(cplx a, cplx b) { return {a.real() - b.real(), a.imag() - b.imag()}; }
cplx cmpprod(cplx a, cplx b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

cplx cmpquot(cplx a, cplx b)
{
    // The numerator is tested first, so 0 / 0 is 0 and not 1e15. In z0_gamma this makes the
    // impedance zero when the series term vanishes.
    if (a.real() == 0.0 && a.imag() == 0.0)
        return {0.0, 0.0};
    // The substitute is real and positive whatever the sign or phase of the numerator.
    if (b.real() == 0.0 && b.imag() == 0.0)
        return {kHugeQuotient, 0.0};
    return smith(a, b);
}

cplx cmprecip(cplx a)
{
    // A purely real or purely imaginary number is inverted directly, which keeps the other part
    // exactly zero. Zero itself gives 1e15.
    if (a.imag() == 0.0)
        return {a.real() == 0.0 ? kHugeQuotient : 1.0 / a.real(), 0.0};
    if (a.real() == 0.0)
        return {0.0, -1.0 / a.imag()};
    return smith({1.0, 0.0}, a);
}

cplx cmpsqrt(cplx a)
{
    const double r = std::hypot(a.real(), a.imag());
    // The root with the real part not negative is taken, and its imaginary part has the sign of
    // the input's. For 3 + 4j: r = 5, so the parts are sqrt(4) = 2 and sqrt(1) = 1. The lines rely
    // on this for an attenuation that is not negative. The maximum with 0 catches a sum that
    // rounding leaves just below zero.
    const double re = std::sqrt(std::max(0.0, (a.real() + r) / 2.0));
    const double im = std::sqrt(std::max(0.0, (r - a.real()) / 2.0));
    return {re, a.imag() < 0.0 ? -im : im};
}

cplx cmpexp(cplx a)
{
    const double m = zexp(a.real());
    return {m * std::cos(a.imag()), m * std::sin(a.imag())};
}

cplx cmpcoth(cplx a)
{
    // coth a = (e^a + e^-a) / (e^a - e^-a). Where the difference is exactly zero, cmpquot gives
    // 1e15 instead of a division by zero.
    const cplx e = cmpexp(a), r = cmprecip(e);
    return cmpquot(cmpsum(e, r), cmpdiff(e, r));
}

cplx cmpcsch(cplx a)
{
    // csch a = 1 / ((e^a - e^-a) / 2), and cmprecip turns a zero difference into 1e15.
    const cplx e = cmpexp(a), r = cmprecip(e);
    const cplx d = cmpdiff(e, r);
    return cmprecip({d.real() / 2.0, d.imag() / 2.0});
}

// ---- Real helpers -------------------------------------------------------------------

double xsqrt(double x) { return x >= 0.0 ? std::sqrt(x) : 0.0; }
// Zero and negative arguments are taken as 1e-30 too, so the result is not below about -69.08.
double xlog(double x) { return std::log(x < 1e-30 ? 1e-30 : x); }
double xlog10(double x)
{
    // Zero and negative arguments also end here. The result is held within -23 ... 23.
    if (x < 1e-23)
        return -23.0;
    if (x > 1e23)
        return 23.0;
    return std::log10(x);
}
// The clamp takes an argument that rounding has pushed just past 1 or -1, for which the library
// function would return a NaN.
double xasin(double x) { return std::asin(std::clamp(x, -1.0, 1.0)); }
double xacos(double x) { return std::acos(std::clamp(x, -1.0, 1.0)); }

double int_pwr(double x, int n)
{
    // Tested before the exponent, so a zero base gives 0 for every n: 0 to the power 0 is 0 here,
    // and a negative power of 0 does not divide by zero.
    if (x == 0.0)
        return 0.0;
    if (n == 0)
        return 1.0;
    // The magnitude is formed in unsigned arithmetic because negating the lowest int as an int
    // would overflow.
    unsigned long m = n < 0 ? 0ul - static_cast<unsigned long>(static_cast<long>(n)) : static_cast<unsigned long>(n);
    double result = 1.0, base = x;
    // Binary powering: base runs through x, x^2, x^4, ... and is multiplied in where n has a bit
    // set. For 2^10, bits 1 and 3 give 4 * 256 = 1024.
    while (m) {
        if (m & 1ul)
            result *= base;
        base *= base;
        m >>= 1;
    }
    return n < 0 ? 1.0 / result : result;
}

double real_pwr(double x, double y)
{
    // The exponent is held to 87 either way, so the result stays between about 1.6e-38 and 6.1e37.
    if (x > 0.0)
        return zexp(std::clamp(y * std::log(x), -87.0, 87.0));
    const double n = nearest_integer(y);
    // A zero or negative base has a real power only for a whole exponent: (-2)^3 gives -8, while
    // (-2)^0.5 gives 0. The size test must come before the cast to int below, which has no defined
    // result for a larger value.
    if (y != n || std::fabs(n) > 2147483647.0)
        return 0.0;
    return int_pwr(x, static_cast<int>(n));
}

double low_limit(double a, double b)
{
    // Keeps a value away from zero without changing its sign, for a positive b: with b = 1e-6,
    // -1e-9 becomes -1e-6, and 0 becomes +1e-6.
    if (a > b || a < -b)
        return a;
    return a >= 0.0 ? b : -b;
}

// ---- Split complex LU ---------------------------------------------------------------

int lu_dcmp(std::vector<double> &re, std::vector<double> &im, int n, std::vector<int> &pivot, int *sign)
{
    // Matrices are stored by rows, with real and imaginary parts in separate arrays. The factors
    // replace the input: U on and above the diagonal, and below it the multipliers of L, whose
    // diagonal of ones is not stored.
    auto at = [n](int i, int j) { return static_cast<size_t>(i) * n + j; };
    std::vector<double> scale(static_cast<size_t>(n));
    pivot.assign(static_cast<size_t>(n), 0);
    *sign = 1;
    bool zero_row = false;
    for (int i = 0; i < n; ++i) {
        double largest = 0.0;
        for (int j = 0; j < n; ++j)
            largest = std::max(largest, std::fabs(re[at(i, j)]) + std::fabs(im[at(i, j)]));
        if (largest == 0.0)
            zero_row = true;
        else
            scale[i] = 1.0 / largest;
    }
    // Status 1: a row of zeros makes the matrix singular. The matrix has not been changed yet at
    // this point.
    if (zero_row)
        return 1;
    // a(i, j) -= the sum over k < upto of a(i, k) a(k, j), in complex products.
    auto reduce = [&](int i, int j, int upto) {
        double sr = re[at(i, j)], si = im[at(i, j)];
        for (int k = 0; k < upto; ++k) {
            sr -= re[at(i, k)] * re[at(k, j)] - im[at(i, k)] * im[at(k, j)];
            si -= re[at(i, k)] * im[at(k, j)] + im[at(i, k)] * re[at(k, j)];
        }
        re[at(i, j)] = sr;
        im[at(i, j)] = si;
    };
    int status = 0;
    // Columns must go from left to right, because reduce reads the finished entries of the columns
    // before j and the rows above i in column j.
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i)
            reduce(i, j, i);
        // Starting below zero lets even a column of zeros choose a row. With >=, the lowest of
        // equally good rows wins.
        double largest = -1.0;
        int row = j;
        for (int i = j; i < n; ++i) {
            reduce(i, j, j);
            const double sr = re[at(i, j)], si = im[at(i, j)];
            // Each candidate is measured against the largest entry of its own row, so a row
            // multiplied by a large factor gains no advantage as pivot.
            const double size = scale[i] * (std::fabs(sr) + std::fabs(si));
            if (size >= largest) {
                largest = size;
                row = i;
            }
        }
        if (row != j) {
            // The whole row moves, multipliers included, so that L matches the interchanges that
            // lu_bksb repeats on the right side.
            for (int k = 0; k < n; ++k) {
                std::swap(re[at(row, k)], re[at(j, k)]);
                std::swap(im[at(row, k)], im[at(j, k)]);
            }
            *sign = -*sign;
            // A one-way copy is enough: the scale of row j is not read again once column j is
            // done.
            scale[row] = scale[j];
        }
        pivot[j] = row;
        // Status 2: the pivot counts as zero. The factoring still runs to the end, but lu_invert
        // refuses the result.
        if (std::fabs(re[at(j, j)]) <= kTinyPart && std::fabs(im[at(j, j)]) <= kTinyPart)
            status = 2;
        if (j < n - 1) {
            double pr = re[at(j, j)], pi = im[at(j, j)];
            if (c_recip(&pr, &pi)) {
                for (int i = j + 1; i < n; ++i) {
                    double ar = re[at(i, j)], ai = im[at(i, j)];
                    c_mult(&ar, &ai, &pr, &pi);
                    re[at(i, j)] = ar;
                    im[at(i, j)] = ai;
                }
            } else {
                status = 2;
            }
        }
    }
    return status;
}

void lu_bksb(const std::vector<double> &re, const std::vector<double> &im, int n, const std::vector<int> &pivot,
             std::vector<double> &bre, std::vector<double> &bim)
{
    auto at = [n](int i, int j) { return static_cast<size_t>(i) * n + j; };
    int first = -1;
    for (int i = 0; i < n; ++i) {
        // Forward substitution, applying the row interchanges on the way in the order in which
        // lu_dcmp recorded them.
        const int p = pivot[i];
        double sr = bre[p], si = bim[p];
        bre[p] = bre[i];
        bim[p] = bim[i];
        // Until a nonzero entry turns up there is nothing to subtract, so the leading zeros are
        // skipped. This saves work for the unit vectors of lu_invert.
        if (first >= 0) {
            for (int j = first; j < i; ++j) {
                sr -= re[at(i, j)] * bre[j] - im[at(i, j)] * bim[j];
                si -= re[at(i, j)] * bim[j] + im[at(i, j)] * bre[j];
            }
        } else if (sr != 0.0 || si != 0.0) {
            first = i;
        }
        bre[i] = sr;
        bim[i] = si;
    }
    // Back substitution from the last row up. Here the diagonal belongs to U and has to be divided
    // out.
    for (int i = n - 1; i >= 0; --i) {
        double sr = bre[i], si = bim[i];
        for (int j = i + 1; j < n; ++j) {
            sr -= re[at(i, j)] * bre[j] - im[at(i, j)] * bim[j];
            si -= re[at(i, j)] * bim[j] + im[at(i, j)] * bre[j];
        }
        double qr = 0.0, qi = 0.0;
        // A pivot that counts as zero sets its unknown to 0 rather than to a huge number.
        if (!c_div(&sr, &si, &re[at(i, i)], &im[at(i, i)], &qr, &qi))
            qr = qi = 0.0;
        bre[i] = qr;
        bim[i] = qi;
    }
}

int lu_invert(std::vector<double> &re, std::vector<double> &im, int n)
{
    // The factoring works on copies, so re and im keep the caller's matrix when a nonzero status
    // is returned.
    std::vector<double> lr = re, li = im;
    std::vector<int> pivot;
    int sign = 1;
    if (int status = lu_dcmp(lr, li, n, pivot, &sign))
        return status;
    std::vector<double> br(static_cast<size_t>(n)), bi(static_cast<size_t>(n));
    // Solving for the unit vector j gives column j of the inverse. Both vectors are cleared each
    // time because lu_bksb leaves the solution in them.
    for (int j = 0; j < n; ++j) {
        std::fill(br.begin(), br.end(), 0.0);
        std::fill(bi.begin(), bi.end(), 0.0);
        br[j] = 1.0;
        lu_bksb(lr, li, n, pivot, br, bi);
        for (int i = 0; i < n; ++i) {
            re[static_cast<size_t>(i) * n + j] = br[i];
            im[static_cast<size_t>(i) * n + j] = bi[i];
        }
    }
    return 0;
}

// ---- TEM lines ----------------------------------------------------------------------

void temliny(double z0re, double z0im, double al, double bl, double *y11re, double *y11im, double *y12re,
             double *y12im)
{
    // al is the attenuation of the whole line in nepers and bl its phase in radians. The limit
    // keeps e and 1 / e finite.
    al = std::clamp(al, -100.0, 100.0);
    const double e = zexp(al);
    const double sh = (e - 1.0 / e) / 2.0, ch = (e + 1.0 / e) / 2.0;
    const double sb = std::sin(bl), cb = std::cos(bl);
    // s is sinh(al + j bl), and the numerator of y11 below is the matching cosh: y11 = cosh / (z0
    // sinh) and y12 = -1 / (z0 sinh). A lossless 50 ohm line a quarter wave long has s = j, so y11
    // is nearly 0 and y12 = 0.02j.
    const cplx s(sh * cb, ch * sb);
    const cplx D = cmpprod({z0re, z0im}, s);
    // std::norm is the squared magnitude, so the limit is |D| = 1e-6. Below it, as for a line of
    // no length, the ends are joined by the admittance kShort.
    if (std::norm(D) >= 1e-12) {
        const cplx y12 = -cmprecip(D);
        const cplx y11 = cmpquot({ch * cb, sh * sb}, D);
        *y11re = y11.real();
        *y11im = y11.imag();
        *y12re = y12.real();
        *y12im = y12.imag();
    } else {
        *y11re = kShort;
        *y11im = 0.0;
        *y12re = -kShort;
        *y12im = 0.0;
    }
}

LineResult temlin(double z0re, double z0im, double al, double bl)
{
    double a, b, c, d;
    temliny(z0re, z0im, al, bl, &a, &b, &c, &d);
    return {{a, b}, {c, d}};
}

std::vector<cplx> temlin2(double z0re, double z0im, double al, double bl)
{
    const LineResult line = temlin(z0re, z0im, al, bl);
    // The 2 x 2 matrix by rows. The line is symmetric and reciprocal, so two values fill four
    // places.
    return {line.y11, line.y12, line.y12, line.y11};
}

int tem_z_gl(double Lp, double Cp, double Rp, double Gp, double length, double w, double *z0re, double *z0im,
             double *al, double *bl)
{
    // The floors keep Z and Y from vanishing at w = 0, where Y = 0 would send the quotient to
    // 1e15. With both Rp and Gp at the floor, z0 comes out as 1 there.
    if (std::fabs(Rp) < 1e-20)
        Rp = 1e-20;
    if (std::fabs(Gp) < 1e-20)
        Gp = 1e-20;
    const cplx Z(Rp, w * Lp), Y(Gp, w * Cp);
    // z0 = sqrt(Z / Y) and the propagation constant is sqrt(Z Y), both per unit length. Only al
    // and bl are multiplied by the length.
    const cplx z0 = cmpsqrt(cmpquot(Z, Y));
    const cplx gamma = cmpsqrt(cmpprod(Z, Y));
    *z0re = z0.real();
    *z0im = z0.imag();
    *al = gamma.real() * length;
    *bl = gamma.imag() * length;
    return 1;
}

void z0_gamma(double z0, double eeff, double ac, double ad, double w, double *z0re, double *z0im, double *alpha,
              double *beta)
{
    // The phase constant of the lossless line. Conductor loss ac goes into the series arm and
    // dielectric loss ad into the shunt arm, each doubled, so that for small losses the
    // attenuation is close to ac + ad.
    const double b = w * std::sqrt(eeff) / kLightSpeed;
    // Without a floor the shunt arm would be zero at w = 0. The series arm has none: with ac = 0
    // the impedance is then 0, which temliny turns into kShort.
    if (ad < 1e-20)
        ad = 1e-20;
    const cplx series(2.0 * ac, b), shunt(2.0 * ad, b);
    const cplx z = z0 * cmpsqrt(cmpquot(series, shunt));
    const cplx gamma = cmpsqrt(cmpprod(series, shunt));
    *z0re = z.real();
    *z0im = z.imag();
    *alpha = gamma.real();
    *beta = gamma.imag();
}

namespace {

CoupledTerms combine(const LineResult &even, const LineResult &odd)
{
    // The mean of the two modes for the strip itself and half their difference for the coupling.
    // The halves do not appear because the callers pass doubled impedances. Equal modes cancel in
    // B and C, which leaves two separate lines.
    return {even.y11 + odd.y11, even.y11 - odd.y11, even.y12 - odd.y12, even.y12 + odd.y12};
}

void spread(const CoupledTerms &t, double *out)
{
    // The order of the ports follows from the rows: 0 and 3 are the ends of one strip, 1 and 2
    // those of the other, and 0 and 1 lie at the same end. Every row holds the same four terms, as
    // the symmetry demands.
    const cplx rows[4][4] = {{t.A, t.B, t.C, t.D}, {t.B, t.A, t.D, t.C}, {t.C, t.D, t.A, t.B}, {t.D, t.C, t.B, t.A}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            put(out, 4, i, j, rows[i][j]);
}

} // namespace

CoupledTerms symcplin_y_par(double ze, double zo, double ee, double eo, double ae, double ao, double length, double w)
{
    const double l = length * w / kLightSpeed;
    // The mode impedance is doubled here to supply the half that combine leaves out. The
    // impedances are real, so the losses act on the propagation alone.
    const LineResult even = temlin(2.0 * ze, 0.0, ae * length, std::sqrt(ee) * l);
    const LineResult odd = temlin(2.0 * zo, 0.0, ao * length, std::sqrt(eo) * l);
    return combine(even, odd);
}

CoupledTerms symcplin_y_par2(double ze, double zo, double ee, double eo, double ace, double aco, double ade,
                             double ado, double length, double w)
{
    double zer, zei, ae, be, zor, zoi, ao, bo;
    // Unlike symcplin_y_par, this gives each mode a complex impedance that agrees with its losses.
    // z0_gamma returns values per unit length, so the length is applied in the calls below.
    z0_gamma(ze, ee, ace, ade, w, &zer, &zei, &ae, &be);
    z0_gamma(zo, eo, aco, ado, w, &zor, &zoi, &ao, &bo);
    const LineResult even = temlin(2.0 * zer, 2.0 * zei, ae * length, be * length);
    const LineResult odd = temlin(2.0 * zor, 2.0 * zoi, ao * length, bo * length);
    return combine(even, odd);
}

void symcplin(double ze, double zo, double ee, double eo, double ae, double ao, double length, double w, double *out)
{
    spread(symcplin_y_par(ze, zo, ee, eo, ae, ao, length, w), out);
}

void symcplin_2(double ze, double zo, double ee, double eo, double ace, double aco, double ade, double ado,
                double length, double w, double *out)
{
    spread(symcplin_y_par2(ze, zo, ee, eo, ace, aco, ade, ado, length, w), out);
}

void permute_n(int *index) { std::swap(index[1], index[2]); }

int tem_to_y(const LineResult &line, int n, int permute, double *out)
{
    // A code of 1 stands for y11 and 3 for y12, with the sign to apply. For n = 2 only the upper
    // left corner is read, the plain two-port. For n = 4 the line floats: terminals 2 and 3 are
    // the returns of 0 and 1, with every sign reversed. n must not exceed 4.
    static const int kTable[4][4] = {{1, 3, -1, -3}, {3, 1, -3, -1}, {-1, -3, 1, 3}, {-3, -1, 3, 1}};
    int order[4] = {0, 1, 2, 3};
    if (permute && n == 4)
        permute_n(order);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            const int code = kTable[i][k];
            const cplx v = std::abs(code) == 1 ? line.y11 : line.y12;
            put(out, n, order[i], order[k], code < 0 ? -v : v);
        }
    return n;
}

void stub_to_y(const LineResult &line, int n, int open, double *out)
{
    cplx y = line.y11;
    // The far end is shorted unless open is set, which leaves y11. With the far end open its
    // current is zero, and eliminating its voltage gives y11 - y12^2 / y11. For 50 ohms at 45
    // degrees: -0.02j + 0.04j = 0.02j.
    if (open) {
        double rr = line.y11.real(), ri = line.y11.imag();
        // At a quarter wave y11 vanishes. The capped reciprocal then gives a very large
        // admittance, as an open stub of that length should have, and the test result is not
        // needed.
        c_recip(&rr, &ri);
        y = line.y11 - line.y12 * line.y12 * cplx(rr, ri);
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            put(out, n, i, j, i == j ? y : -y);
}

void YtoTL(double *z0, double *lg, const double *y11, const double *y12)
{
    const cplx Y11(y11[0], y11[1]), Y12(y12[0], y12[1]);
    // The inverse of temliny: r = -cosh of the line's propagation. smith does not test its
    // divisor, so y12 must not be zero.
    const cplx r = smith(Y11, Y12);
    const Complex root = CmplxSqrt(Complex{(r * r - 1.0).real(), (r * r - 1.0).imag()}, 0);
    const cplx w(root.re, root.im);
    // The two roots of z^2 + 2 r z + 1 = 0 have the product 1. The one of magnitude at most 1 is
    // kept, the wave that decays along the line, so the sign of the square root does not matter.
    cplx z = -(r + w);
    if (std::abs(z) > 1.0)
        z = -(r - w);
    cplx Z0 = -z / ((z * r + 1.0) * Y12);
    // On a line with almost no loss both roots have a magnitude near 1, which cannot tell them
    // apart. The sign of the resistance decides instead: the reciprocal root reverses the sign of
    // Z0.
    if (Z0.real() < 0.0 && std::norm(z) > 0.99999999906) {
        z = 1.0 / z;
        Z0 = -Z0;
    }
    const Complex l = cln(Complex{z.real(), z.imag()});
    z0[0] = Z0.real();
    z0[1] = Z0.imag();
    lg[0] = l.re;
    lg[1] = l.im;
}

void casy2p(const cplx *first, const cplx *second, cplx *out)
{
    auto div = [](cplx a, cplx b) {
        double re, im;
        cddiv(a.real(), a.imag(), b.real(), b.imag(), &re, &im);
        return cplx(re, im);
    };
    // Port 2 of the first two-port meets port 1 of the second, and the inner node is eliminated.
    // Two series admittances of 0.02 give d = 0.04 and y11 = 0.02 - 0.0004 / 0.04 = 0.01.
    const cplx d = first[3] + second[0];
    const cplx y11 = first[0] - div(first[1] * first[2], d);
    const cplx y12 = -div(first[1] * second[1], d);
    const cplx y21 = -div(second[2] * first[2], d);
    const cplx y22 = second[3] - div(second[2] * second[1], d);
    // Stored only after the four terms are complete, so out may be the same array as first or
    // second.
    out[0] = y11;
    out[1] = y12;
    out[2] = y21;
    out[3] = y22;
}

// ---- Elliptic integrals -------------------------------------------------------------

double ceint1(double k, int *status)
{
    k = std::fabs(k);
    // Written as a negation so that a NaN is refused too.
    if (!(k < 1.0)) {
        *status = 0;
        if (!quiet())
            PrintError(1, "<ceint1>: k = %18.7e exceeds upper limit = 1.0\n", k);
        return 1e37;
    }
    *status = 1;
    // The factored form keeps its digits near k = 1, where 1 - k * k would lose them.
    const double m1 = (1.0 - k) * (1.0 + k);
    // Close to 1 the integral grows like ln(4 / k'), and this is the same with m1 = k'^2. At the
    // other end, k = 0 gives pi / 2 from the polynomial.
    if (k >= 0.999999999)
        return std::log(16.0 / m1) / 2.0;
    const double a = 1.38629436112 +
                     m1 * (0.09666344259 + m1 * (0.03590092383 + m1 * (0.03742563713 + m1 * 0.01451196212)));
    const double b = 0.5 + m1 * (0.12498593597 + m1 * (0.06880248576 + m1 * (0.03328355346 + m1 * 0.00441787012)));
    return a - std::log(m1) * b;
}

double kpk(double k)
{
    // Gives K(k') / K(k). The formula is accurate for a large modulus, so below 0.7071 it is
    // applied to k' and the result inverted. At the change-over the logarithm is very nearly pi,
    // so the two branches meet at 1.
    const bool large = k >= 0.707106781;
    double q = large ? std::sqrt(k) : std::sqrt(std::sqrt(std::max(0.0, 1.0 - k * k)));
    // Keeps the logarithm finite at k = 0 and k = 1, where the result stops at about 5.57 and
    // 0.18.
    q = std::min(q, 0.9999999);
    const double g = kPi / std::log(2.0 * (1.0 + q) / (1.0 - q));
    return large ? g : 1.0 / g;
}

double kokp(double k, int *status)
{
    // Gives K(k) / K(k'), the reciprocal of the ratio in kpk. Outside the range, or for a NaN, the
    // result is 1 with status 0, so the status has to be read.
    if (!(k >= 1e-150) || k > 0.9999999999999999) {
        *status = 0;
        return 1.0;
    }
    *status = 1;
    if (k <= 0.02) {
        double q = k * k / 16.0;
        // Below 1e-16 the higher terms of the series are lost in rounding, so they are left out.
        if (q > 1e-16)
            q = q * (84.0 * q * q + 8.0 * q + 1.0);
        return -kPi / std::log(q);
    }
    auto L = [](double m) {
        const double a = std::sqrt(1.0 + m), b = std::sqrt(std::sqrt(4.0 * m));
        return std::log(2.0 * (a + b) / (a - b));
    };
    // L is applied to k' below the middle and to k above it. At k = 0.7071 it is very nearly 2 pi,
    // so both forms give 1.
    if (k < 0.7071067814)
        return 2.0 * kPi / L(std::sqrt(1.0 - k * k));
    if (k < 0.9999)
        return L(k) / (2.0 * kPi);
    const double a = (1.0 - k * k) / 16.0;
    return -std::log(a * (8.0 * a + 1.0)) / kPi;
}

double sk(double r, double *kprime, int *status)
{
    double k, kp;
    // The inverse of kokp: finds k from the ratio r. The outer ranges use the exponential limits,
    // the inner ones the inverted logarithm. For r = 1: e = 23.14, g = 0.841 and kp = 0.7071,
    // equal to k. The small modulus comes straight from an exponential where it can, since the
    // difference from 1 would lose digits.
    if (r > 0.0 && r <= 0.1) {
        k = 4.0 * zexp(-kPi / (2.0 * r));
        kp = std::sqrt(1.0 - k * k);
    } else if (r > 0.1 && r <= 1.0) {
        const double e = zexp(kPi / r);
        const double g = (e - 2.0) / (e + 2.0);
        kp = g * g;
        k = std::sqrt(1.0 - kp * kp);
    } else if (r > 1.0 && r < 5.0) {
        const double e = zexp(kPi * r);
        const double m = (e - 2.0) / (e + 2.0);
        k = m * m;
        kp = std::sqrt(1.0 - k * k);
    } else if (r >= 5.0) {
        kp = 4.0 * zexp(-kPi * r / 2.0);
        k = std::sqrt(1.0 - kp * kp);
    } else {
        if (!quiet())
            PrintError(2, "<sk>: kokp = %15.8e must be > 0\n", r);
        *status = 0;
        // kprime is left unwritten here, so it may be read only when the status is 1.
        return 1.0;
    }
    *kprime = kp;
    *status = 1;
    return k;
}

double sn(double u, double k)
{
    double ks[9], us[9];
    double kp = std::sqrt(std::max(0.0, 1.0 - k * k));
    // Landen's transformation: each step replaces the modulus by a much smaller one and shrinks u
    // to match, until sn is practically the sine.
    ks[0] = (1.0 - kp) / (1.0 + kp);
    us[0] = u / (1.0 + ks[0]);
    int last = 8;
    bool converged = false;
    for (int j = 1; j <= 8; ++j) {
        kp = 2.0 * std::sqrt(kp) / (1.0 + kp);
        ks[j] = (1.0 - kp) / (1.0 + kp);
        us[j] = us[j - 1] / (1.0 + ks[j]);
        if (ks[j] < 1e-5) {
            last = j;
            converged = true;
            break;
        }
    }
    // At k = 1 the reduced modulus stays 1, so the eight steps end without converging. The value
    // is still returned, with only a message.
    if (!converged && !quiet())
        PrintError(1, "\n sn[u, sk] result may not be accurate");
    double s = std::sin(us[last]);
    // The steps are undone in reverse order, from the smallest modulus back to the one given.
    for (int j = last; j >= 0; --j)
        s = (1.0 + ks[j]) * s / (1.0 + ks[j] * s * s);
    return s;
}

// ---- Stripline, conductors, coils ---------------------------------------------------

void wheelsl(double wb, double tb, double er, double b, double *z0er, double *loss)
{
    const double w = wb;
    // The limits keep the logarithms of x finite and 1 - x away from zero, by which several terms
    // divide.
    const double x = std::clamp(tb, 1e-10, 0.99);
    const double e = w + 1.1 * x;
    const double h = 2.0 * (1.0 - x) / (1.0 - x / 3.0);
    // The power (0.0796 x / e)^h, written through the logarithm.
    const double r = std::exp(h * std::log(0.0796 * x / e));
    const double o = (x / (2.0 - x)) * (x / (2.0 - x));
    const double u = r + o;
    const double lnu = xlog(u);
    const double v = (kPi * w + x * (1.0 - lnu / 2.0)) / (8.0 * (1.0 - x));
    const double C = v * v, D = std::sqrt(1.0 + 6.27 * C), E = D + 1.0, F = 1.0 + E / (2.0 * C);
    // Z is the logarithm from which the impedance follows. It is used again in the loss, so both
    // results rest on the same effective width.
    const double Z = std::log(F);
    *z0er = 30.0 * Z;
    const double inner = (h * r * (x * std::log(r) / (3.0 * (1.0 - x) * (1.0 - x)) - w / e)) / 2.0 - 2.0 * o / (2.0 - x);
    const double H = ((8.0 * v + 1.0) - lnu / 2.0 + inner / u) * (x + 1.0) + (w + 1.0) * (x * r * h / (2.0 * e * u) + kPi);
    double lambda = (E / C - 3.135 / D) * H / v;
    lambda = lambda * std::exp(-Z) / Z;
    lambda = lambda / (b * (1.0 - x));
    // The loss depends on neither frequency nor conductivity here, since neither is passed in.
    lambda = lambda * std::sqrt(er) * 2.630054658e-7 * std::sqrt(2.0 / 1.256637062e-6);
    *loss = std::fabs(lambda);
}

void slz(double wb, double tb, double er, double b, double *z0, double *loss)
{
    double z;
    if (tb > 0.0) {
        wheelsl(wb, tb, er, b, &z, loss);
    } else {
        // t equals tanh(pi wb / 2), the modulus of a strip without thickness. Such a strip has no
        // loss value, so 0 is reported.
        const double t = 1.0 - 2.0 / (zexp(kPi * wb) + 1.0);
        z = 94.1825916 * kpk(t);
        *loss = 0.0;
    }
    *z0 = z / std::sqrt(er);
}

double lbr_hbrgh(double w, double rho, double delta)
{
    // A zero resistivity would divide by zero below and gives 0, although the formula itself runs
    // from 1 for a smooth surface towards 2 for a rough one.
    if (rho == 0.0)
        return 0.0;
    return 1.0 + (2.0 / kPi) * std::atan(8.796459433999999e-7 * delta * delta * std::fabs(w / rho));
}

double surface_res(double w, double rho) { return std::sqrt(std::fabs(w * rho * 6.28318531e-7)); }

double func_k_long(const char *name, double x, int *status)
{
    static const double T[21] = {0.995769, 0.979092, 0.958807, 0.939141, 0.920093, 0.901649, 0.883803,
                                 0.866542, 0.849853, 0.833723, 0.818136, 0.803075, 0.788525, 0.774467,
                                 0.760886, 0.747762, 0.735079, 0.722821, 0.710969, 0.699509, 0.688423};
    // The first table value belongs to x = 0.01 and the second to 0.05. Below 0.01 the line runs
    // to 1 at x = 0.
    if (x <= 0.01)
        return 1.0 - 100.0 * x * (1.0 - T[0]);
    if (x < 0.05)
        return T[0] - 25.0 * (x - 0.01) * (T[0] - T[1]);
    // From here entry i belongs to x = 0.05 i. For x = 0.12, k = 2.4, and 0.4 of the way from
    // 0.958807 to 0.939141 is 0.950941.
    const double k = 20.0 * x;
    const double lo = std::floor(k), hi = std::ceil(k);
    if (lo > 0.0 && hi <= 20.0) {
        const int i = static_cast<int>(lo), j = static_cast<int>(hi);
        return i == j ? T[i] : T[i] - (T[i] - T[j]) * (k - i);
    }
    *status = -1;
    if (!quiet())
        PrintError(1, "\n<%s>: D/L = %13.6e\n    k_idx = %13.6e i_low = %i i_high = %i\n", name ? name : "", x, k,
                   static_cast<int>(std::clamp(lo, -1e9, 1e9)), static_cast<int>(std::clamp(hi, -1e9, 1e9)));
    return 1.0;
}

double func_k_short(const char *name, double dl, int *status)
{
    static const double S[11] = {0.52515,  0.54862,  0.569691, 0.588976, 0.606689, 0.623011,
                                 0.638094, 0.65207,  0.665054, 0.677142, 0.688423};
    // The table runs over the reciprocal of D / L, from 0.5 to 1 in steps of 0.05; longer ratios
    // use the series. For dl = 1.6, y = 0.625 and k = 2.5, halfway between 0.569691 and 0.588976.
    const double y = 1.0 / dl;
    if (y < 0.5) {
        const double f = std::log(4.0 / y);
        const double y2 = y * y;
        return (2.0 * y / kPi) * ((f - 0.5) + y2 * (f + 0.125) / 8.0 - y2 * y2 * (f - 0.6666666666666666) / 64.0 +
                                  5.0 * y2 * y2 * y2 * (f - 0.9083333333333333) / 1024.0);
    }
    const double k = 20.0 * (y - 0.5);
    const double lo = std::floor(k), hi = std::ceil(k);
    if (lo >= 0.0 && hi <= 10.0) {
        const int i = static_cast<int>(lo), j = static_cast<int>(hi);
        return i == j ? S[i] : S[i] + (S[j] - S[i]) * (k - i);
    }
    *status = -1;
    if (!quiet())
        PrintError(1, "\n<%s>: D/L = %13.6e k_indx = %13.6e\n", name ? name : "", dl, k);
    return 1.0;
}

double func_k(const char *name, double dl, int *status)
{
    if (dl > 1.0)
        return func_k_short(name, dl, status);
    // Both tables end in this value, so the two branches join without a step.
    if (dl == 1.0)
        return 0.688423;
    return func_k_long(name, dl, status);
}

double func_phi(double a, double b)
{
    static const double kRows[12][10] = {
        {1.02, 1.07, 1.16, 1.26, 1.44, 1.74, 2.12, 2.74, 3.73, 5.31},
        {1.02, 1.08, 1.19, 2.29, 1.48, 1.77, 2.2, 2.83, 3.84, 5.45},
        {1.03, 1.08, 1.21, 1.33, 1.54, 1.83, 2.28, 2.97, 3.99, 5.65},
        {1.03, 1.1, 1.22, 1.38, 1.6, 1.89, 2.38, 3.1, 4.11, 5.8},
        {1.03, 1.1, 1.23, 1.42, 1.64, 1.92, 2.44, 3.2, 4.17, 5.8},
        {1.03, 1.1, 1.24, 1.45, 1.67, 1.94, 2.47, 3.17, 4.1, 5.55},
        {1.04, 1.13, 1.28, 1.5, 1.74, 1.98, 2.32, 2.74, 3.36, 4.1},
        {1.04, 1.15, 1.32, 1.54, 1.78, 2.01, 2.27, 2.6, 3.01, 3.54},
        {1.04, 1.16, 1.34, 1.56, 1.8, 2.03, 2.29, 2.6, 2.92, 3.31},
        {1.04, 1.16, 1.34, 1.57, 1.81, 2.08, 2.34, 2.62, 2.9, 3.2},
        {1.04, 1.17, 1.35, 1.58, 1.83, 2.1, 2.37, 2.65, 2.93, 3.23},
        {1.05, 1.19, 1.4, 1.65, 1.93, 2.22, 2.51, 2.81, 3.11, 3.41},
    };
    static const double kB[11] = {0, 0.2, 0.4, 0.6, 0.8, 1, 2, 4, 6, 8, 10};
    // Columns belong to a = 0.1 ... 1.0; the table's indices are held inside
    // it at both ends (a at most 0.1 reads the first column alone, a above
    // 1 the last), so no value is read outside the table.
    const double ac = std::isnan(a) ? 0.1 : std::clamp(a, 0.1, 1.0);
    // The small allowance keeps a product that rounding left just above a whole number from moving
    // on to the next column.
    const int n = std::clamp(static_cast<int>(std::ceil(10.0 * ac - 1e-12)), 1, 10);
    auto row_value = [&](int row) {
        if (n == 1)
            return kRows[row][0];
        const double x0 = (n - 1) / 10.0;
        return kRows[row][n - 2] + (kRows[row][n - 1] - kRows[row][n - 2]) * (ac - x0) * 10.0;
    };
    if (!(b > 0.0))
        return row_value(0);
    int lo, hi;
    if (b < 0.2) {
        // Between the rows for b = 0 and b = 0.2.
        lo = 0;
        hi = 1;
    } else if (b > 10.0) {
        lo = 9;
        hi = 10;
    } else {
        lo = 1;
        hi = 10;
        // Bisection for neighbouring rows around b. For b = 3 it tries 1, 4 and 2 and ends between
        // 2 and 4, with a weight of 0.5.
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            if (kB[mid] > b)
                hi = mid;
            else
                lo = mid;
        }
        if (kB[lo] == b)
            return row_value(lo);
        if (kB[hi] == b)
            return row_value(hi);
    }
    const double v0 = row_value(lo), v1 = row_value(hi);
    return v0 + (v1 - v0) * (b - kB[lo]) / (kB[hi] - kB[lo]);
}

double awg_table(int gauge)
{
    static const double kDiameters[38] = {
        0.1144,  0.1019,   0.09074, 0.08081, 0.07196,  0.06408,  0.05707,  0.05082, 0.04526, 0.0403,
        0.03589, 0.03196,  0.02846, 0.02535, 0.02257,  0.0201,   0.0179,   0.01594, 0.0142,  0.01264,
        0.01126, 0.01003,  0.008928, 0.00795, 0.00708, 0.006305, 0.005615, 0.005,   0.004453, 0.003965,
        0.003531, 0.003145, 0.0028,  0.00249, 0.00222,  0.00197,  0.00176,  0.00157};
    // The table starts at gauge 9 and has 38 entries, so 46 is the last index inside it. 0 tells
    // the caller that the gauge is not listed.
    if (gauge < 9 || gauge > 46)
        return 0.0;
    return kDiameters[gauge - 9];
}

// ---- Parameter checks ---------------------------------------------------------------

int within_tol(double a, double b, double relative, double absolute)
{
    const double d = std::fabs(a - b);
    // Meeting one of the three limits is enough. The relative one is tried against both values, so
    // swapping a and b does not change the answer.
    return (d <= std::fabs(b * relative) || d <= std::fabs(a * relative) || d <= std::fabs(absolute)) ? 1 : 0;
}

int check_range(const char *element, const char *parameter, double value, int recommended_kind,
                double recommended_min, double recommended_max, int legal_kind, double legal_min, int min_excluded,
                double legal_max, int max_excluded)
{
    // Every line is checked at every evaluation: the quiet flag and the
    // integer test are asked for only where a message may follow.
    const char *p = parameter ? parameter : "";
    const char *e = element ? element : "";
    // The limits themselves are legal unless the matching excluded flag is exactly 1.
    const bool below = value < legal_min || (value == legal_min && min_excluded == 1);
    const bool above = value > legal_max || (value == legal_max && max_excluded == 1);
    const auto integral = [value] { return within_tol(value, nearest_integer(value), 0.0, 1e-5) != 0; };
    auto fail = [&](const char *format, auto... args) {
        if (!quiet())
            PrintError(2, format, args...);
        return 0;
    };
    // Kind 0 checks the minimum, 1 the maximum, 2 both, 3 both and a whole number, 4 a whole
    // number alone, 5 a value other than zero. Another kind checks nothing. Failing here is the
    // only way to a return of 0.
    switch (legal_kind) {
    case 0:
        if (below)
            return fail("UserValue(%f) <= MinLegalValue(%f) for %s in %s\n", value, legal_min, p, e);
        break;
    case 1:
        if (above)
            return fail("Value(%f) >= MaxLegalValue(%f) for %s in %s\n", value, legal_max, p, e);
        break;
    case 2:
        if (below || above)
            return fail("Value(%f) >= MinLegalValue(%f) OR Value <= MaxLegalValue(%f) for %s in %s\n", value, legal_min,
                        legal_max, p, e);
        break;
    case 3:
        if (below || above)
            return fail("Value(%f) >= MinLegalValue(%f)OR Value <= MaxLegalValue(%f) for %s in %s\n", value, legal_min,
                        legal_max, p, e);
        if (!integral())
            return fail("Value(%f) not within tolerance for %s in %s\n", value, p, e);
        break;
    case 4:
        if (!integral())
            return fail("Value(%f) not within tolerance for %s in %s\n", value, p, e);
        break;
    case 5:
        if (value == 0.0)
            return fail("Value(%f) cannot be zero for %s in %s\n", value, p, e);
        break;
    default:
        break;
    }
    const bool low = value < recommended_min, high = value > recommended_max;
    // Kinds 3 and 4 go on even inside the range, because their test for a whole number is still to
    // come.
    const bool may_warn = (recommended_kind == 0 && low) || (recommended_kind == 1 && high) ||
                          ((recommended_kind == 2 || recommended_kind == 3) && (low || high)) ||
                          recommended_kind == 3 || recommended_kind == 4;
    if (!may_warn || quiet())
        return 1;
    // Advice only: the value is legal, so the result is 1 whether or not a message is printed.
    switch (recommended_kind) {
    case 0:
        if (low)
            PrintError(1, "UserValue(%f) < MinRecommendValue(%f) for %s in %s\n", value, recommended_min, p, e);
        break;
    case 1:
        if (high)
            PrintError(1, "UserValue(%f) > MaxRecommendValue(%f) for %s in %s\n", value, recommended_max, p, e);
        break;
    case 2:
    case 3:
        if (low || high)
            PrintError(1, "UserValue(%f) < MinRecommendValue(%f) OR UserValue > MaxRecommendValue(%f) for %s in %s\n",
                       value, recommended_min, recommended_max, p, e);
        else if (recommended_kind == 3 && !integral())
            PrintError(1, "UserValue(%f) is not within tolerance limits for %s in %s\n", value, p, e);
        break;
    case 4:
        if (!integral())
            PrintError(1, "UserValue(%f) is not within tolerance limits for %s in %s\n", value, p, e);
        break;
    default:
        break;
    }
    return 1;
}

// ---- The output matrix --------------------------------------------------------------

void clear_matrix(double *out, int n) { std::fill(out, out + 2 * static_cast<size_t>(n) * n, 0.0); }

void series_two_port(double *out, cplx y)
{
    // An admittance y between the two ports: each row adds up to zero, so equal voltages at both
    // ports drive no current.
    put(out, 2, 0, 0, y);
    put(out, 2, 1, 1, y);
    put(out, 2, 0, 1, -y);
    put(out, 2, 1, 0, -y);
}

} // namespace corva
