// The single microstrip line's closed forms (see ml_formulas.h).
#include "devices/corva/microstrip/ml_formulas.h"

#include <algorithm>
#include <cmath>

#include "ardent_objects/userdefs.h"
#include "devices/corva/value_memo.h"
#include "devices/line_element.h"
#include "utils/utils.h"

namespace corva {

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kFourE = 10.873127312; // 4 e of the thickness correction

double square(double x) { return x * x; }

// The F of the air-filled impedance: the full form above u = 0.6 (at or
// above it for the derivative), 6 below.
double hj_f(double d) { return 6.0 * (1.0 + 0.04719755119659763 / zexp(d)); }

// 10 ln g, blended into its constant end 10 ln(knee) above 10 knee.
double knee_log(double g, double knee)
{
    // Below a tenth of the knee, x would be under 1e-10 and the blend equals 10 ln g, so the power
    // is skipped.
    if (g < knee / 10.0)
        return 10.0 * std::log(g);
    if (g <= knee * 10.0) {
        // For small x the last logarithm tends to 10 ln(g / knee), which joins the 10 ln g branch;
        // for large x it tends to 0, which joins the constant. At g = knee, x is 1 and the result
        // is 10 ln(knee) - ln 2.
        const double x = ml_pow(g / knee, 10.0);
        return 10.0 * std::log(knee) + std::log(x / (1.0 + x));
    }
    return 10.0 * std::log(knee);
}

} // namespace

// x has to be positive because it passes through the logarithm; mlepsf, for one, tests its v
// before calling.
double ml_pow(double x, double y) { return zexp(y * std::log(x)); }

double hja(double u)
{
    const double u4 = u * u * u * u;
    return 1.0 + std::log((u4 + square(u / 52.0)) / (u4 + 0.432)) / 49.0 +
           std::log(1.0 + ml_pow(u / 18.1, 3.0)) / 18.7;
}

// er has to exceed 0.9, or the base is not positive and ml_pow has no logarithm to take.
double hjb(double er) { return 0.564 * ml_pow((er - 0.9) / (er + 3.0), 0.053); }

double epse(double u, double er)
{
    // The power falls to 1 for very wide strips, giving er, and grows without bound for narrow
    // ones, leaving the mean (er + 1) / 2. With er = 1 the second term drops out and the result is
    // 1.
    return ((er + 1.0) + (er - 1.0) / ml_pow(1.0 + 10.0 / u, hja(u) * hjb(er))) / 2.0;
}

// The result is a fraction of kFreeSpaceImpedance, which callers multiply in. For u = 1 it is
// ln(8.236) / (2 pi) = 0.3356, about 126.4 ohm. u must be positive.
double hjz01(double u)
{
    // hj_f runs from 6 for a large argument to 2 pi for an argument of 0. At u = 0.6 the argument
    // is about 19.3, so the omitted term is near 1e-9 and the switch leaves no practical step.
    const double f = u > 0.6 ? hj_f(ml_pow(30.666 / u, 0.7528)) : 6.0;
    return std::log((f + 2.0 * std::sqrt(1.0 + u * u / 4.0)) / u) / kTwoPi;
}

// Returns the same value as hjz01 and puts its derivative by u in *d, both from one evaluation of
// f and r.
double z_dz_du(double u, double *d)
{
    const double r = std::sqrt(u * u + 4.0);
    const double dd = ml_pow(30.666 / u, 0.7528);
    double f = 6.0, e = 0.0;
    if (u >= 0.6) {
        f = hj_f(dd);
        // e is u times df/du. The derivative of r contributes u * u / r, and u * u / r - r = -4 /
        // r, which is how the next expression gets its last term over the common divisor u (f +
        // r).
        e = (f - 6.0) * 0.7528 * dd;
    }
    *d = (e - f - 4.0 / r) / (kTwoPi * u * (f + r));
    return std::log((f + r) / u) / kTwoPi;
}

// Widening of the strip, in units of H, that stands for its thickness. For u = 1 and t = 0.01, s
// is 2.553, k is 0.976 and the result is about 0.022.
double hjdelu1(double u, double t)
{
    // Zero thickness must leave here, since t divides inside the logarithm below.
    if (t <= 0.0)
        return 0.0;
    double k = 1.0;
    if (u <= 100.0) {
        const double s = std::sqrt(6.517 * u);
        const double c = zexp(2.0 * s) + zexp(-2.0 * s);
        // With c the sum of the two exponentials, this quotient is tanh(s) squared. Past u = 100,
        // s exceeds 25 and the square is 1 to double precision, so k keeps its initial value.
        k = (c - 2.0) / (c + 2.0);
    }
    return (t / kPi) * std::log(1.0 + kFourE * k / t);
}

// Equals (1 + sech(s)) / 2: 1 at er = 1, falling towards 0.5 for high er. er below 1 would put a
// negative number under the root.
double hjdelur(double er)
{
    const double s = std::sqrt(er - 1.0);
    return 0.5 + 1.0 / (zexp(s) + zexp(-s));
}

double mlacn(double u1, double u, double t)
{
    double d = 0.0, f = 6.0;
    if (u1 > 0.6) {
        d = ml_pow(30.666 / u1, 0.7528);
        f = hj_f(d);
    }
    // Has to come before t is used as a divisor.
    if (t == 0.0)
        return 0.0;
    const double s = 2.0 * std::sqrt(6.517 * u);
    double a = kFourE / t, k = 0.0;
    // s is twice the s of hjdelu1, so the factor applied to a is the same tanh squared, and k is s
    // / sinh(s), the part that comes from its slope. From s = 20 on, the factor is practically 1
    // and k practically 0.
    if (s < 20.0) {
        const double e = zexp(s);
        a *= (e + 1.0 / e - 2.0) / (e + 1.0 / e + 2.0);
        k = 2.0 * s / (e - 1.0 / e);
    }
    const double b = a * (1.0 + t - t * (1.0 + 1.0 / u) * k) / (1.0 + a);
    const double c = (std::log(1.0 + a) - b) / kPi + u1 + 1.0;
    const double r = std::sqrt(u1 * u1 + 4.0);
    // The bracket over kTwoPi * u1 * (f + r) is minus the derivative that z_dz_du computes, taken
    // at u1; c scales it by the growth of the strip with its thickness.
    const double acn = (4.0 / r + f - (f - 6.0) * 0.7528 * d) * c / (kTwoPi * u1 * (f + r));
    // A negative factor is reported but still returned, so the caller's calculation goes on with
    // it.
    if (acn < 0.0)
        PrintError(1, "\n  <mlacn>: acn = %lf\n", acn);
    return acn;
}

// g must be positive, because knee_log and the powers take its logarithm; get_eo_q10 returns
// before the call when its spacing is 0.
void kjq4q10(double u, double g, double *q4, double *q10)
{
    g = std::min(g, 10000.0);
    const double q1 = 0.8695 * ml_pow(u, 0.194);
    const double q2 = 1.0 + 0.7519 * g + 0.189 * ml_pow(g, 2.31);
    // One curve, (16.6 + (8.4 / g)^6)^-0.387, in three ranges. For small g the sixth power swamps
    // 16.6 and the exponent becomes 6 * 0.387 = 2.322; from g = 250 the sixth power is about 1e-9
    // and is dropped.
    double p;
    if (g < 0.1)
        p = ml_pow(g / 8.4, 2.322);
    else if (g < 250.0)
        p = ml_pow(16.6 + int_pwr(8.4 / g, 6), -0.387);
    else
        p = ml_pow(16.6, -0.387);
    const double q3 = 0.1975 + p + knee_log(g, 3.4) / 241.0;
    const double big_g = g < 85.0 ? zexp(-g) : 0.0;
    *q4 = (q1 / q2) * ml_pow(u, q3) / (1.0 - (big_g / 2.0) * (1.0 - ml_pow(u, 2.0 * q3)));
    double q5 = 1.794;
    if (g < 1e-7)
        q5 = 1.794 + 1.14 * std::log(1.0 + 0.638 / g);
    else if (g < 1e7)
        q5 = 1.794 + 1.14 * std::log(1.0 + 0.638 / (g + 0.517 * ml_pow(g, 2.43)));
    const double q6 = 0.2305 + knee_log(g, 5.8) / 281.3 + std::log(1.0 + 0.598 * ml_pow(g, 1.154)) / 5.1;
    // For large g the quotient tends to 190 / (82.3 g), which is the 2.3086 / g of the first
    // branch.
    const double q7 = g > 100.0 ? 2.3086269744835968 / g : (10.0 + 190.0 * g * g) / (1.0 + 82.3 * g * g * g);
    // The inner exponential is (g / 0.15)^5. At g = 0.3 it is 32, which already makes q8 about
    // 6e-17, so it is set to 0 beyond.
    const double q8 =
        g <= 0.3 ? zexp(-(0.95 * std::log(g) + 6.5 + zexp(5.0 * std::log(g) + 9.485599925))) : 0.0;
    const double q9 = std::log(q7) * (q8 + 0.06060606060606061);
    *q10 = *q4 - (q5 / q2) * zexp(std::min(80.0, std::log(u) * q6 * ml_pow(u, -q9)));
}

int mlzedc(int flag, double u, double t, double er, double h, double wall1, double wall2, double hu, LineStatics *out)
{
    const double du1 = hjdelu1(u, t);
    const double u1 = u + du1, ur = u + hjdelur(er) * du1;
    // A distance of 0 also passes this test. In the covered branch it then has no effect: hu = 0
    // skips the cover terms, and a wall at 0 gets a zero Q10 from get_eo_q10.
    if (flag != 0 && (100.0 * h >= hu || 100.0 * h >= wall1 || 100.0 * h >= wall2))
        return mlzedc_cov_wal(u, t, u1, ur, er, h, wall1, wall2, hu, out);
    const double eps_r = epse(ur, er);
    out->z0 = kFreeSpaceImpedance * hjz01(ur) / std::sqrt(eps_r);
    // The squared ratio moves the thickness correction from ur to u1. With t = 0 or er = 1 the two
    // widths coincide and eps0 is eps_r.
    out->eps0 = eps_r * square(hjz01(u1) / hjz01(ur));
    out->acn = t > 0.0 ? mlacn(u1, u, t) : 0.0;
    out->kz = 1.0;
    out->ke = 1.0;
    return 1;
}

void get_eo_q10(double x, double u, double er, double *eps_odd, double *q10)
{
    // The wall acts like the mirror image of the strip, so the spacing of the equivalent pair is
    // twice the distance x and the odd-mode values apply.
    const double gg = 2.0 * x, e1 = epse(u, er);
    if (gg == 0.0) {
        *eps_odd = e1;
        *q10 = 0.0;
        return;
    }
    const double a0 = 0.7287 * (e1 - (er + 1.0) / 2.0) * (1.0 - zexp(-0.179 * u));
    const double b0 = 0.747 * er / (er + 0.15);
    const double c0 = b0 - (b0 - 0.207) * zexp(-0.414 * u);
    const double d0 = 0.593 + 0.694 * zexp(-0.562 * u);
    // s grows with the spacing, moving the odd-mode permittivity from (er + 1) / 2 + a0 for a very
    // near wall to the lone strip's e1 for a distant one.
    const double s = c0 * ml_pow(gg, d0);
    *eps_odd = s >= 87.5 ? e1 : ((er + 1.0) / 2.0 + a0 - e1) * zexp(-s) + e1;
    double q4;
    kjq4q10(u, gg, &q4, q10);
}

// epse with a factor k on its er - 1 term: k = 1 gives epse itself, k = 0 gives (er + 1) / 2.
double cov_epse(double u, double er, double k)
{
    return (er + 1.0 + (er - 1.0) * k / ml_pow(1.0 + 10.0 / u, hja(u) * hjb(er))) / 2.0;
}

int mlzedc_cov_wal(double u, double t, double u1, double ur, double er, double h, double wall1, double wall2,
                   double hu, LineStatics *out)
{
    const double x1 = wall1 / h, x2 = wall2 / h;
    const double xj = std::max(x1, x2), xk = std::min(x1, x2);
    const double l = epse(u, er), m = hjz01(u);
    double ek, qk, ej, qj;
    get_eo_q10(xk, u, er, &ek, &qk);
    get_eo_q10(xj, u, er, &ej, &qj);
    // Air-filled capacitances per length: c1 for the strip alone, cj and ck for it with the
    // farther and the nearer distance. A zero Q10 makes either equal to c1.
    const double cj = kEpsilon0 * (1.0 - m * qj) / m, ck = kEpsilon0 * (1.0 - m * qk) / m, c1 = kEpsilon0 / m;
    // Both forms give 0.5 at u = 0.5, so the weight is continuous. It is 0.11 at u = 0.25 and 0.8
    // at u = 1.
    const double weight = u < 0.5 ? 1.0 / (1.0 + ml_pow(0.5 / u, 3.0)) : 1.0 / (1.0 + square(0.5 / u));
    const double eps_w = (ck * ek + weight * (cj * ej - c1 * l)) / (ck + weight * (cj - c1));
    // Written as a negated comparison so that a NaN also takes the failure path.
    if (!(eps_w >= 0.0)) {
        PrintError(2, "\n <mlzedc_cov_wal>:  eeff = %18.7f -- must be positive\n", eps_w);
        return 0;
    }
    double ratio_z = (1.0 / ((ck + cj - c1) * kLightSpeed)) / std::sqrt(eps_w) / m * std::sqrt(l) / kFreeSpaceImpedance;
    double ratio_eps = eps_w / l;
    const double x = hu / h;
    double ec;
    if (x == 0.0) {
        ec = epse(ur, er);
    } else {
        const double rise = 2.0 * (1.0 - eps_w / l) / (x * x + 1.0);
        ratio_z += rise;
        ratio_eps += rise;
        const double arg = 0.121 * x + 1.043 - 1.164 / x;
        // With k = 1 cov_epse reduces to epse, so a distant cover leaves the permittivity alone.
        ec = cov_epse(ur, er, arg > 87.5 ? 1.0 : std::tanh(arg));
    }
    out->kz = ratio_z;
    out->ke = ratio_eps;
    double za = kFreeSpaceImpedance * hjz01(ur);
    if (x != 0.0) {
        const double hx = x + 1.0;
        const double c2 = 0.706 * std::sqrt(hx) + 1.192 - 1.389 / hx;
        if (c2 < 87.5) {
            const double q = ur * (ur * (0.177 - 0.027 * ur) + 0.012) / (hx * hx);
            // The logarithm below is the inverse hyperbolic tangent of q, defined just for q
            // between -1 and 1. kz and ke have been stored by the time this failure returns.
            if (q >= 1.0 || q <= -1.0) {
                PrintError(1, "Cover height too small");
                return 0;
            }
            za -= 270.0 * (1.0 - std::tanh(c2)) * (1.0109 - std::log((1.0 + q) / (1.0 - q)) / 2.0);
        }
    }
    out->z0 = za / std::sqrt(ec);
    out->eps0 = square(hjz01(u1) / hjz01(ur)) * ec;
    out->acn = t > 0.0 ? mlacn(u1, u, t) : 0.0;
    return 1;
}

MlDispersion ml_dispersion(double u, double er)
{
    MlDispersion d;
    d.u = u;
    d.er = er;
    d.p1_narrow = 0.065683 * zexp(-8.7513 * u);
    d.p2 = 0.33622 * (1.0 - zexp(-0.03442 * er));
    d.p3_factor = 0.0363 * zexp(-4.6 * u);
    // At er = 22 the exponential is about 2e-6, so the high-er branch uses the limit 1 + 2.751.
    d.p4 = er <= 22.0 ? 1.0 + 2.751 * (1.0 - zexp(-ml_pow(er / 15.916, 8.0))) : 3.751;
    const double r3 = 4.766 * zexp(-3.228 * ml_pow(u, 0.641));
    d.r3_er = -0.004625 * r3 * real_pwr(er, 1.674);
    d.r4 = 0.016 + real_pwr(0.0514 * er, 4.524);
    const double r6 = 22.2 * ml_pow(u, 1.92);
    const double e6 = int_pwr(er - 1.0, 6);
    d.r9_factor = 5.086 * d.r4;
    // Numerator and divisor stay separate so that func_zf multiplies and divides in a fixed order;
    // one stored quotient could round differently.
    d.r9_base = e6;
    d.r9_divisor = 1.0 + 10.0 * e6;
    d.r9_rest = zexp(-r6);
    const double r1 = 0.03891 * ml_pow(er, 1.4), r2 = 0.267 * ml_pow(u, 7.0);
    d.r7 = 1.206 - 0.3144 * zexp(-r1) * (1.0 - zexp(-r2));
    const double r10 = 0.00044 * ml_pow(er, 2.136) + 0.0184;
    d.r15_factor = 0.707 * r10;
    d.r16_factor = 0.0503 * er * er;
    d.r16_width = 1.0 - zexp(-ml_pow(u / 15.0, 6.0));
    d.r12 = 1.0 / (1.0 + 0.00245 * u * u);
    return d;
}

double mlepsf(const MlDispersion &d, double eps0, double h, double f)
{
    const double u = d.u, er = d.er;
    const double fn = std::fabs(f * h * 1e-6);
    if (f == 0.0)
        return eps0;
    double p1 = 0.27488 + (0.6315 + 0.525 * ml_pow(1.0 + 0.0157 * fn, -20.0)) * u;
    if (u < 5.0)
        p1 -= d.p1_narrow;
    // Outside these limits the term is negligible: at u = 10 the stored factor is already below
    // 1e-20.
    const double p3 = (fn >= 3.87e-6 && u <= 10.0) ? d.p3_factor * (1.0 - zexp(-ml_pow(fn / 38.7, 4.97))) : 0.0;
    const double v = (0.1844 + p3 * d.p4) * fn;
    // A v of 0 must not reach the logarithm in ml_pow; it gives p = 0 and so eps0. A NaN is passed
    // on.
    const double p = v > 0.0 ? p1 * d.p2 * ml_pow(v, 1.5763) : v;
    // Goes from eps0 at p = 0 towards er as p grows; p = 1 gives the midpoint.
    return er - (er - eps0) / (1.0 + p);
}

const MlDispersion &ml_dispersion_of(double u, double er)
{
    thread_local ValueMemo<2, MlDispersion> memo;
    const ValueMemo<2, MlDispersion>::Key key{u, er};
    if (const MlDispersion *kept = memo.find(key))
        return *kept;
    return memo.keep(key, ml_dispersion(u, er));
}

double mlepsf(double u, double eps0, double er, double h, double f)
{
    // Tested before the lookup, so a zero frequency leaves the thread's memo untouched.
    if (f == 0.0)
        return eps0;
    return mlepsf(ml_dispersion_of(u, er), eps0, h, f);
}

double func_qo_r17(const MlDispersion &d, double fn)
{
    // fn must be positive. r11 levels off at 1 / 0.0962, about 10.4, as the frequency rises.
    const double f6 = ml_pow(fn / 19.47, 6.0);
    const double r11 = f6 / (1.0 + 0.0962 * f6);
    const double r15 = d.r15_factor * ml_pow(fn / 12.3, 1.097);
    const double r16 = 1.0 + d.r16_factor * r11 * d.r16_width;
    return d.r7 * (1.0 - 1.1241 * (d.r12 / r16) * zexp(-0.026 * ml_pow(fn, 1.15656) - r15));
}

double func_qo_r17(double u, double fn, double er) { return func_qo_r17(ml_dispersion_of(u, er), fn); }

double func_zf(const MlDispersion &d, double eps0, double eeff, double h, double f)
{
    if (f == 0.0)
        return 1.0;
    const double fn = std::fabs(f * h * 1e-6);
    // r3_er is negative, so the exponent r8 rises from 1 at low frequency towards 2.275.
    const double r8 = 1.0 + 1.275 * (1.0 - zexp(d.r3_er * real_pwr(fn / 18.365, 2.745)));
    const double r5 = int_pwr(fn / 28.843, 12);
    const double r9 =
        d.r9_factor * r5 * d.r9_base / d.r9_divisor * d.r9_rest / ((0.3838 + 0.386 * d.r4) * (1.0 + 1.2992 * r5));
    const double r13 = 0.9408 * real_pwr(eeff, r8) - 0.9603;
    const double r14 = (0.9408 - r9) * real_pwr(eps0, r8) - 0.9603;
    return real_pwr(r13 / r14, func_qo_r17(d, fn));
}

double func_zf(double u, double eps0, double eeff, double er, double h, double f)
{
    if (f == 0.0)
        return 1.0;
    return func_zf(ml_dispersion_of(u, er), eps0, eeff, h, f);
}

double mlzf(double z, double eps0, double eeff, double er)
{
    // In air the correction below would be 0 / 0. For er above 1 and eeff equal to eps0 it reduces
    // to 1 and z comes back unchanged.
    if (er <= 1.0)
        return z;
    return z * std::sqrt(eeff / eps0) * (1.0 - eps0 / er) / (2.0 - eeff / er - eps0 / eeff);
}

double hbrgh(double w, double rho, double rough)
{
    if (rho <= 1e-10)
        return 0.0;
    // The constant is 0.7 kLossMu0, so the argument is 1.4 times the square of roughness over skin
    // depth. The factor runs from 1 for a smooth surface towards 2.
    return 1.0 + std::atan(8.796459434e-7 * rough * rough * std::fabs(w / rho)) / kHalfPi;
}

double mlalphc(double z, double acn, double w, double h, double rho, double rough)
{
    if (rho <= 1e-10)
        return 0.0;
    double rs = std::sqrt(std::fabs(rho * w * 0.5 * kLossMu0));
    if (rough != 0.0)
        rs *= hbrgh(w, rho, rough);
    return rs * acn / (z * h);
}

double mlin_loss(double ac, double z, double width, double thickness, double rho, double w, bool *reported)
{
    if (rho <= 1e-10 || thickness < 1e-9)
        return 0.0;
    // Keeps the skin depth finite at zero frequency.
    if (w > -1.0 && w < 1.0)
        w = 1.0;
    const double d = std::sqrt(std::fabs(2.0 * rho / (w * kLossMu0)));
    const double x = thickness / (2.0 * d);
    const double g = (1.0 - zexp(-x)) / x;
    if (g > 0.0) {
        // k and x * x * k add up to 1 and blend the two losses: the series-resistance loss rules
        // for a thin strip, ac for a thick one. With x = 1 each counts half; with x = 3 the shares
        // are 0.1 and 0.9.
        const double k = 1.0 / (1.0 + x * x);
        return k * 0.5 * (rho / (width * thickness * g)) / z + x * x * k * ac;
    }
    PrintError(2, "<mlin_loss>: omega = %lf  r_temp = %lf", w, g);
    PrintError(2, "  tsub = %lf  delta = %lf  t_2delta = %lf", thickness, d, x);
    if (reported)
        *reported = true;
    return 0.0;
}

double ml_dielectric_loss(double beta, double eeff, double er, double tand)
{
    if (tand == 0.0 || !(er - 1.0 > 0.0))
        return 0.0;
    // eeff = er makes the two fractions cancel, leaving 0.5 * tand * beta; eeff = 1 gives no loss.
    return 0.5 * tand * beta * (er / (er - 1.0)) * (1.0 - 1.0 / eeff);
}

namespace {

double open_end_x4(double u, double er)
{
    return 1.0 + 0.0377 * std::atan(0.067 * real_pwr(u, 1.456)) * (6.0 - 5.0 * zexp(0.036 * (1.0 - er)));
}
double open_end_x2(double u, double er) { return 1.0 + real_pwr(u, 0.371) / (2.358 * er + 1.0); }

} // namespace

MlOpenEnd ml_open_end(double u, double er)
{
    // In the third term, from u = 2 the exponential part is below 1e-7 and is dropped.
    const double un = ml_pow(u, 0.8544);
    return {0.434907 * (un + 0.236) / (un + 0.87), 0.5274 * std::atan(0.084 * ml_pow(u, 1.9413 / open_end_x2(u, er))),
            u < 2.0 ? 1.0 - 0.218 * zexp(-7.5 * u) : 1.0, open_end_x4(u, er)};
}

double dlh(const MlOpenEnd &t, double eeff)
{
    const double en = ml_pow(eeff, 0.81);
    const double x1 = t.x1_width * (en + 0.26) / (en - 0.189);
    const double x3 = 1.0 + t.x3_width / ml_pow(eeff, 0.9236);
    return x1 * x3 * t.x5 / t.x4;
}

double dlh(double u, double eeff, double er)
{
    thread_local ValueMemo<2, MlOpenEnd> memo;
    const ValueMemo<2, MlOpenEnd>::Key key{u, er};
    const MlOpenEnd *kept = memo.find(key);
    return dlh(kept ? *kept : memo.keep(key, ml_open_end(u, er)), eeff);
}

// *a gathers the factors dlh calls x1_width, x5 and x4, and *b is its x3_width, so dldynamic can
// finish the extension for each eeff without recomputing them.
void dlstatic(double er, double u, double *a, double *b)
{
    const double un = real_pwr(u, 0.8544);
    *a = 0.434907 * (un + 0.236) / (un + 0.87) * (1.0 - 0.218 * zexp(-7.5 * u)) / open_end_x4(u, er);
    *b = 0.5274 * std::atan(0.084 * real_pwr(u, 1.9413 / open_end_x2(u, er)));
}

double dldynamic(double eeff, double a, double b)
{
    const double en = real_pwr(eeff, 0.81);
    return a * (en + 0.26) / (en - 0.189) * (1.0 + b / real_pwr(eeff, 0.9236));
}

void bend_0(double *out) { series_two_port(out, cplx(1e4, 0.0)); }

int step_0(const char *instance, double *out, int mode)
{
    if (mode & kModeLaplace)
        return series_rational_form(instance, {1e4}, {1.0}, out) == 1 ? 1 : kEvalFailed;
    bend_0(out);
    return 1;
}

LineResult r_t_tem(double u, double length, double z0s, double eps0, double acn, double er, double h, double t,
                   double rho, double rough, double tand, double w)
{
    // The order matters: z needs eeff, the conductor loss needs the dispersed z, and mlin_loss
    // takes the skin-effect loss as an input and replaces it with the blended one.
    const double eeff = mlepsf(u, eps0, er, h, w / kTwoPi);
    const double beta = std::sqrt(eeff) * w / kLightSpeed;
    const double z = mlzf(z0s, eps0, eeff, er);
    double ac = mlalphc(z, acn, w, h, rho, rough);
    ac = mlin_loss(ac, z, u * h, t, rho, w);
    const double ad = ml_dielectric_loss(beta, eeff, er, tand);
    double zr, zi, alpha, b;
    z0_gamma(z, eeff, ac, ad, w, &zr, &zi, &alpha, &b);
    return temlin(zr, zi, alpha * length, b * length);
}

} // namespace corva
