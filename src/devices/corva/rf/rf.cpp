// The single-layer air-core solenoid of round wire: Nagaoka's inductance of
// the coil at its mean diameter, the wire's resistance with skin and
// proximity effect, and its self-capacitance in parallel (the coil's
// self-resonance).
#include <algorithm>
#include <cmath>
#include <vector>

#include "devices/corva/corva.h"
#include "devices/line_element.h"
#include "devices/corva/lib_func.h"
#include "utils/utils.h"

namespace corva {

namespace {

// Turns coil and spiral dimensions into inductance, resistance and capacitance, and from these
// builds the admittance matrix of a two- or three-pin element. An evaluator calls its func
// routine, which checks the ranges, computes the static values, applies the loss at the given w
// and writes to `out`. In Laplace mode `out` receives a rational-form record instead of matrix
// entries. Nothing is kept between calls, so the static part is worked out again at each
// frequency. The parameter tables, the range rows and the `real_at` reads are tied together by
// position alone.
constexpr double kCopperResistivity = 1.724e-8;
constexpr double kSolenoid = 1.9739208811039306e-6; // pi mu0 / 2

constexpr ModelParamDef param(const char *name, const char *description, const char *unit, double def)
{
    return {name, description, unit, kDesign, USER_REAL, 1e-20, def, 0.0, nullptr, nullptr};
}

// A row's position is its index in `v`: N is 0, D 1, L 2, WD 3 and Rho 4. Reordering or inserting
// a row means changing the range keys and the `real_at` calls to match.
ModelParamDef u_airind1_params[] = {
    param("N", "Number of turns", nullptr, 10),
    param("D", "Diameter of form", "m", 210),
    param("L", "Length of form", "m", 400),
    param("WD", "Wire diameter", "m", 32),
    param("Rho", "Conductor resistivity (rel. to copper)", nullptr, 1),
    {"Temp", "Physical temperature", "C", kTempAttr, kTempType, 1e-20, 27, 0.0, nullptr, nullptr},
};

// The ranges of a coil, each made and reported before the coil fails: its
// turns at least 1 (recommended and legal), the form's diameter above 0, its
// length at least the turns' wire diameters (the derived key kCoilLength),
// the wire above 0 and its resistivity not below 0.
constexpr int kCoilLength = -1;
constexpr RangeRow turns_row(const char *label, int key) { return {label, key, 0, {1.0}, {}, 0, {1.0}, 0, {0.0}, 0}; }
constexpr RangeRow positive_row(const char *label, int key)
{
    return {label, key, 7, {}, {}, 0, {0.0}, 1, {0.0}, 0};
}
// The L row's bound is a factor and a key, here 1.0 times the derived length. With N = 10 and WD =
// 32 the least length is 320 in the same unit, so the default 400 passes.
constexpr RangeRow kAirind1Ranges[] = {
    turns_row("N", 0),
    positive_row("D", 1),
    {"L", 2, 0, {1.0, kCoilLength}, {}, 0, {1.0, kCoilLength}, 0, {0.0}, 0},
    positive_row("WD", 3),
    {"Rho", 4, 7, {}, {}, 0, {0.0}, 0, {0.0}, 0},
};
// Both turn counts must be at least 1, which also keeps the per-section divisions by n1 and n2 in
// `tapind_calc` away from zero.
constexpr RangeRow kTapind1Ranges[] = {
    turns_row("N1", 0),
    turns_row("N2", 1),
    positive_row("D", 2),
    {"L", 3, 0, {1.0, kCoilLength}, {}, 0, {1.0, kCoilLength}, 0, {0.0}, 0},
    positive_row("WD", 4),
    {"Rho", 5, 7, {}, {}, 0, {0.0}, 0, {0.0}, 0},
};
// The rectangular spiral: each dimension above 0, its resistivity not below
// 0; the first rejection fails it.
constexpr RangeRow kRindRanges[] = {
    positive_row("N", 0), positive_row("L1", 1), positive_row("L2", 2), positive_row("W", 3),
    positive_row("S", 4), positive_row("T", 5),  {"Rho", 6, 7, {}, {}, 0, {0.0}, 0, {0.0}, 0},
};

// A coil's range table on its values, `length` the least length of its form
// (its turns times the wire diameter).
template <size_t N> bool coil_ranges(const char *name, const RangeRow (&rows)[N], const UserParamValue *v, double length)
{
    // The derived key is negative so that it cannot clash with a parameter index; other keys are
    // read straight from `v`.
    return check_every_range(name, rows, [v, length](int key) { return key == kCoilLength ? length : real_at(v, key); }) !=
           0;
}

// Values that do not depend on frequency. `rdc` and `phi` are both 0 for a lossless wire, and
// `coil_resistance` adds the skin effect later.
struct Coil {
    double inductance, rdc, phi, capacitance;
};

// Every check of the coil is made and reported before it fails.
bool u_airind1_calc(const char *name, const UserParamValue *v, Coil *coil)
{
    const double n = real_at(v, 0), form = real_at(v, 1), len = real_at(v, 2), wd = real_at(v, 3);
    const double rho = real_at(v, 4) * kCopperResistivity;
    if (!coil_ranges(name, kAirind1Ranges, v, n * wd))
        return false;
    // The mean diameter runs from wire centre to wire centre, hence form plus one wire diameter; k
    // is diameter over length.
    const double d = form + wd, r = d / 2.0, k = d / len;
    int status = 1;
    // The product equals mu0 n^2 (pi d^2 / 4) / len, the long-solenoid inductance, times the end
    // correction from `func_k`.
    coil->inductance = kSolenoid * func_k(name, k, &status) * k * r * n * n;
    coil->rdc = coil->phi = 0.0;
    if (rho != 0.0) {
        // h is the pitch over the circumference of a turn, so sqrt(1 + h^2) stretches the wire
        // from flat circles to the true helix. The resistance is then rho times that length over
        // the area pi wd^2 / 4, where pi cancels.
        const double h = 1.0 / (k * n * kPi);
        coil->rdc = 4.0 * rho * n * d * std::sqrt(1.0 + h * h) / (wd * wd);
        // The arguments are the wire diameter over the pitch and the coil's length over its
        // diameter.
        coil->phi = func_phi(n * wd / len, 1.0 / k);
    }
    // The bracket is in pF per centimetre of diameter; 1e-10 turns that into farads for a diameter
    // in metres.
    coil->capacitance = (0.27 * std::sqrt(k) + 0.1126 / k + 0.08) * form * 1e-10;
    return true;
}

// The wire's resistance at w: its d.c. value times the proximity factor
// times (a / (2 delta) + 1/4) for the wire radius a and skin depth delta.
double coil_resistance(const Coil &coil, double wd, double rho, double w)
{
    // A lossless wire leaves here, before rho is used as a divisor.
    if (rho == 0.0)
        return 0.0;
    // x is sqrt(2) times the wire radius over the skin depth, so x / sqrt(2) below is the plain
    // ratio a / delta.
    const double x = (wd / 2.0) * std::sqrt(w * kMu0 / rho);
    return coil.rdc * coil.phi * (x / std::sqrt(2.0) + 0.5) * 0.5;
}

int u_airind1_func(double w, const char *name, const UserParamValue *v, double *out, int mode)
{
    Coil coil;
    if (!u_airind1_calc(name, v, &coil))
        return 0;
    const double rho = real_at(v, 4) * kCopperResistivity;
    double r = coil_resistance(coil, real_at(v, 3), rho, w);
    const double l = coil.inductance, c = coil.capacitance;
    if (mode & kModeLaplace) {
        // A rational form has constant coefficients, so the resistance must be frozen at one
        // value: the d.c. one in this mode, otherwise the one at the w passed in.
        if (mode & kModeExactTran)
            r = coil.rdc;
        // Coefficients run from the highest power of s down: Y(s) = (l c s^2 + r c s + 1) / (l s +
        // r), the series r and l with c across them.
        if (series_rational_form(name, {l * c, r * c, 1.0}, {l, r}, out) != 1)
            return 0;
        reinterpret_cast<ArbConv *>(out)->kind = kArbLaplace;
        return 1;
    }
    // At d.c. the coil becomes the fixed near-short, so a lossless coil does not need the
    // reciprocal of zero.
    if (at_dc(w)) {
        series_two_port(out, kShort);
        return 1;
    }
    // `c_recip` works in place on r + jwl, which is why the message below prints r and w * l again
    // rather than yr and yi.
    double yr = r, yi = w * l;
    if (!c_recip(&yr, &yi)) {
        PrintError(2, "<%s>: 1/Z = (%13.6e, %13.6e)\n", name, r, w * l);
        return 0;
    }
    // The capacitance lies in parallel, so its susceptance w * c simply adds to the imaginary
    // part.
    series_two_port(out, cplx(yr, yi + w * c));
    return 1;
}

int u_airind1_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return u_airind1_func(w, name, v, out, mode) ? 1 : kEvalFailed;
}

// ---- TAPIND1 ------------------------------------------------------------------------

ModelParamDef u_tapind1_params[] = {
    param("N1", "Number of turns between pins 1 and 3", nullptr, 5),
    param("N2", "Number of turns between pins 2 and 3", nullptr, 5),
    param("D", "Diameter of coil", "m", 210),
    param("L", "Length of coil", "m", 400),
    param("WD", "Wire diameter", "m", 32),
    param("Rho", "Conductor resistivity (rel. to copper)", nullptr, 1),
    {"Temp", "Physical temperature", "C", kTempAttr, kTempType, 1e-20, 27, 0.0, nullptr, nullptr},
};

// The two sections of a tapped coil (1-3 and 3-2, wound on in one sense) and
// their mutual inductance: each section a coil of its share of the length.
struct TappedCoil {
    // Suffix 1 is the section between pins 1 and 3, suffix 2 the one between pins 3 and 2, and `m`
    // their mutual inductance. `r1` and `r2` are d.c. values; the skin factor is applied in
    // `u_tapind1_func`.
    double m, l1, r1, phi1, c1, l2, r2, phi2, c2;
};

bool tapind_calc(const UserParamValue *v, const char *name, TappedCoil *coil)
{
    const double n1 = real_at(v, 0), n2 = real_at(v, 1), form = real_at(v, 2), len = real_at(v, 3);
    const double wd = real_at(v, 4), rho = real_at(v, 5) * kCopperResistivity, n = n1 + n2;
    if (!coil_ranges(name, kTapind1Ranges, v, n * wd))
        return false;
    const double d = form + wd, r = d / 2.0, pitch = len / n;
    int status = 1;
    auto inductance = [&](double turns, double k) { return kSolenoid * func_k(name, k, &status) * k * r * turns * turns; };
    // A section has the coil's diameter but only its turns' share of the length. With N1 = N2 = 5,
    // L = 400 and d = 242 the pitch is 40, each section is 200 long, k is 0.605 and k1 = k2 =
    // 1.21.
    const double k = d / len, k1 = d / (pitch * n1), k2 = d / (pitch * n2);
    coil->l1 = inductance(n1, k1);
    coil->l2 = inductance(n2, k2);
    // The whole coil is both sections in series aiding, L = l1 + l2 + 2m, so m follows from the
    // three inductances.
    coil->m = (inductance(n, k) - coil->l1 - coil->l2) / 2.0;
    auto section = [&](double turns, double ks, double *rdc, double *phi) {
        *rdc = *phi = 0.0;
        if (rho != 0.0) {
            const double h = 1.0 / (ks * turns * kPi);
            *rdc = 4.0 * rho * turns * d * std::sqrt(1.0 + h * h) / (wd * wd);
            *phi = func_phi(turns * wd / len, 1.0 / ks);
        }
    };
    section(n1, k1, &coil->r1, &coil->phi1);
    section(n2, k2, &coil->r2, &coil->phi2);
    coil->c1 = (0.27 * std::sqrt(k1) + 0.1126 / k1 + 0.08) * form * 1e-10;
    coil->c2 = (0.27 * std::sqrt(k2) + 0.1126 / k2 + 0.08) * form * 1e-10;
    return true;
}

int u_tapind1_func(double w, const char *name, const UserParamValue *v, double *out, int mode)
{
    TappedCoil coil;
    if (!tapind_calc(v, name, &coil))
        return 0;
    const double n1 = real_at(v, 0), n2 = real_at(v, 1), n = n1 + n2, wd = real_at(v, 4);
    const double rho = real_at(v, 5) * kCopperResistivity;
    double m = 0.0;
    // Both sections are of the same wire and share one skin factor, a / (2 delta) + 1/4. It stays
    // 0 for a lossless wire, which avoids dividing by rho.
    if (rho != 0.0)
        m = ((wd / 2.0) * std::sqrt(w * kMu0 / rho) / std::sqrt(2.0) + 0.5) * 0.5;
    const double r1 = coil.r1 * coil.phi1 * m, r2 = coil.r2 * coil.phi2 * m;
    const double l1 = coil.l1, l2 = coil.l2, mm = coil.m, c1 = coil.c1, c2 = coil.c2;
    if (mode & kModeLaplace) {
        // The determinant of the sections' impedance matrix is det s^2 + mid s + r1 r2; it becomes
        // the common denominator p[9].
        const double det = l1 * l2 - mm * mm, mid = r2 * l1 + r1 * l2;
        std::vector<double> p[10];
        // Entries 0 to 8 are the 3 by 3 numerators row by row, highest power first. This one is c1
        // s times the denominator plus section 2's impedance r2 + l2 s.
        p[0] = {c1 * det, c1 * mid, l2 + c1 * r1 * r2, r2};
        p[1] = {mm, 0.0};
        p[4] = {c2 * det, c2 * mid, l1 + c2 * r1 * r2, r1};
        p[3] = p[1];
        // The tap's entries: minus the sums of their rows' entries.
        p[2] = {-p[0][0], -p[0][1], -(p[0][2] + mm), -p[0][3]};
        p[5] = {-p[4][0], -p[4][1], -(p[4][2] + mm), -p[4][3]};
        p[6] = p[2];
        p[7] = p[5];
        p[8] = {(c1 + c2) * det, (c1 + c2) * mid, (c1 + c2) * r1 * r2 + l1 + l2 + 2.0 * mm, r1 + r2};
        p[9] = {det, mid, r1 * r2};
        double *coefficients[10];
        int counts[10];
        // The pointers refer to the vectors in `p`, which must therefore stay unchanged until the
        // conversion returns. The counts are passed along because the polynomials differ in
        // length.
        for (int i = 0; i < 10; ++i) {
            coefficients[i] = p[i].data();
            counts[i] = static_cast<int>(p[i].size());
        }
        ArbConv *arb = reinterpret_cast<ArbConv *>(out);
        if (!CoeffsToArbConv(3, 10, coefficients, counts, arb)) {
            refuse_time_domain(name, "rational");
            return 0;
        }
        arb->kind = kArbLaplace;
        return 1;
    }
    // The d.c. branch writes nothing between pins 1 and 2, so those entries rely on this clearing.
    clear_matrix(out, 3);
    if (at_dc(w)) {
        // Each near-short is scaled by its share of the turns so that the two in series give
        // `kShort` from pin 1 to pin 2. With 5 and 5 turns each is 2 `kShort`.
        const double g1 = kShort * n / n1, g2 = kShort * n / n2;
        put(out, 3, 0, 0, g1);
        put(out, 3, 1, 1, g2);
        put(out, 3, 0, 2, -g1);
        put(out, 3, 2, 0, -g1);
        put(out, 3, 1, 2, -g2);
        put(out, 3, 2, 1, -g2);
        put(out, 3, 2, 2, g1 + g2);
        return 1;
    }
    const cplx z1(r1, w * l1), z2(r2, w * l2);
    // The mutual impedance is jwM, and subtracting its square adds w^2 M^2.
    const cplx delta = z1 * z2 + w * w * mm * mm;
    double dr = delta.real(), di = delta.imag();
    if (!c_recip(&dr, &di)) {
        PrintError(2, "<%s>: 1/DET = (%13.6e, %13.6e)\n", name, delta.real(), delta.imag());
        return 0;
    }
    const cplx inv(dr, di);
    // The transfer term is positive because current entering pin 2 runs against the winding sense
    // that current entering pin 1 follows.
    const cplx y11 = z2 * inv + cplx(0.0, w * c1), y22 = z1 * inv + cplx(0.0, w * c2), ym = cplx(0.0, w * mm) * inv;
    put(out, 3, 0, 0, y11);
    put(out, 3, 1, 1, y22);
    put(out, 3, 0, 1, ym);
    put(out, 3, 1, 0, ym);
    // The tap's entries make each row and column sum to zero, so a voltage common to all three
    // pins drives no current.
    put(out, 3, 0, 2, -(y11 + ym));
    put(out, 3, 2, 0, -(y11 + ym));
    put(out, 3, 1, 2, -(y22 + ym));
    put(out, 3, 2, 1, -(y22 + ym));
    put(out, 3, 2, 2, y11 + y22 + 2.0 * ym);
    return 1;
}

int u_tapind1_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return u_tapind1_func(w, name, v, out, mode) ? 1 : kEvalFailed;
}

// ---- RIND ---------------------------------------------------------------------------

ModelParamDef u_rind_params[] = {
    param("N", "Number of turns", nullptr, 3),
    param("L1", "Length of second outermost segment", "m", 30),
    param("L2", "Length of outermost segment", "m", 20),
    param("W", "Conductor width", "m", 1),
    param("S", "Conductor spacing", "m", 1),
    param("T", "Conductor thickness", "m", 0.2),
    param("Rho", "Conductor resistivity (rel. to copper)", nullptr, 1),
    param("FR", "Resonant frequency", "Hz", 10),
    {"Temp", "Physical temperature", "C", kTempAttr, kTempType, 1e-20, 27, 0.0, nullptr, nullptr},
};

// Length of segment k (from 1) of the spiral: the outermost segments b, a,
// b, then each one pitch shorter than the segment two before it.
double l_seg(int k, double pitch, double a, double b)
{
    // Segment 1 needs this case, since the formula below would make it b + pitch. With a = 29, b =
    // 19 and pitch 2 the lengths run 19, 29, 19, 27, 17, 25.
    if (k == 1 || k == 3)
        return b;
    if (k == 2)
        return a;
    return (k % 2 ? b : a) - (k / 2 - 1) * pitch;
}

// Self inductance of a straight bar of length l and perimeter share wt.
double s_ind(double l, double wt) { return l * (std::log(2.0 * l / wt) + 0.50049 + wt / (3.0 * l)); }

// Mutual inductance of two parallel bars of length l, d apart, width w.
double m_ind(double l, double d, double w)
{
    // A zero or negative length adds nothing, so two segments of equal length have no difference
    // term, and d is never a zero divisor.
    if (l <= 0.0 || d <= 0.0)
        return 0.0;
    // The series corrects the centre distance for the strip width: d / q is the geometric mean
    // distance. For w = 1 and d = 2, q is about 1.022 and the distance about 1.957.
    const double t = (w / d) * (w / d);
    const double q = zexp(t / 12.0 + t * t / 60.0 + t * t * t / 168.0 + t * t * t * t / 360.0 +
                          t * t * t * t * t / 660.0);
    const double r = l * q / d, root = std::sqrt(r * r + 1.0);
    return 2e-7 * l * (std::log(root + r) - (root - 1.0) / r);
}

// The static inductance and conductor length of the spiral of n = 4 N
// segments (quarter turns); false when its turns do not fit inside it.
bool stat_c(const char *name, double turns, double l1, double l2, double w, double s, double t, double *length,
            double *inductance)
{
    // Turns are rounded to the nearest quarter: N = 2.6 gives 10 segments.
    const double count = std::floor(4.0 * turns + 0.5);
    // Written as a negation so that a NaN count is refused too; the upper limit keeps the cast to
    // int and the vector's size in range.
    if (!(count >= 1.0) || count > 4e6) {
        PrintError(2, "<stat_c>: Max turns in %s = %f", name, count / 4.0);
        return false;
    }
    const int n = static_cast<int>(count);
    // a and b are centre-line lengths, hence one conductor width less than the outer dimensions.
    const double pitch = w + s, a = l1 - w, b = l2 - w;
    std::vector<double> seg(static_cast<size_t>(n) + 1);
    double self = 0.0, total = 0.0;
    for (int k = 1; k <= n; ++k) {
        seg[k] = l_seg(k, pitch, a, b);
        // Only the last segment may be shorter than a pitch; the factor just under 1 forgives
        // rounding. With a = 29, b = 19 and pitch 2, segment 21 is 1 long, so 5.25 turns fit and
        // 5.5 are refused.
        if (k < n && seg[k] < 0.99999999 * pitch) {
            PrintError(2, "<stat_c>: Max turns in %s = %f", name, n / 4.0);
            return false;
        }
        if (seg[k] > 0.0) {
            total += seg[k];
            self += s_ind(seg[k], w + t);
        }
    }
    // `s_ind` leaves out the factor 2e-7, while `m_ind` includes it, so only the self part is
    // scaled here.
    self *= 2e-7;
    // Pairs on the same side carry current in the same direction and add; pairs on facing sides
    // oppose and subtract. Each pair is visited once, and the factor 2 in the result accounts for
    // both orders.
    double same = 0.0, opposite = 0.0;
    for (int i = 1; i <= 4; ++i)
        for (int k = i; k <= n; k += 4)
            for (int m = k + 4; m <= n; m += 4) {
                // Segments four apart lie on the same side, one pitch further in per turn.
                const double d = ((m - k) / 4) * pitch;
                same += m_ind((seg[k] + seg[m]) / 2.0, d, w) - m_ind((seg[k] - seg[m]) / 2.0, d, w);
            }
    for (int i = 1; i <= 2; ++i)
        for (int k = i; k <= n; k += 4)
            for (int m = i + 2; m <= n; m += 4) {
                // Here k and m lie on facing sides. Segments 1 and 3 are a apart and 2 and 4 are b
                // apart; each turn inwards on either side takes off one pitch.
                const double d = i == 1 ? a - ((m + k - 4) / 4) * pitch : b - ((m + k - 6) / 4) * pitch;
                opposite += m_ind((seg[k] + seg[m]) / 2.0, d, w) + m_ind((seg[k] - seg[m]) / 2.0, d, w);
            }
    *length = total;
    *inductance = self + 2.0 * (same - opposite);
    return true;
}

int u_rind_func(double w, const char *name, const UserParamValue *v, double *out, int mode)
{
    // FR has no range row: a value of 0 or below means no resonance and gives zero capacitance.
    if (!check_ranges(name, kRindRanges, [v](int key) { return real_at(v, key); }))
        return 0;
    const double width = real_at(v, 3), thick = real_at(v, 5), rho = real_at(v, 6) * kCopperResistivity;
    const double fr = real_at(v, 7);
    double length, l;
    if (!stat_c(name, real_at(v, 0), real_at(v, 1), real_at(v, 2), width, real_at(v, 4), thick, &length, &l))
        return 0;
    const double rdc = rho * length / (width * thick);
    // The constant is (2 pi)^2, so c is the capacitance that resonates with l at FR.
    const double c = fr > 0.0 ? 1.0 / (39.47841760435743 * fr * fr * l) : 0.0;
    const double g = fr > 0.0 ? (w / kTwoPi) / fr : 0.0;
    // The surface resistance sqrt(rho w mu0 / 2) over the conductor width, times the length; the
    // larger of this and the d.c. value is used.
    const double rac = rho != 0.0 ? length * std::sqrt(rho * w * 6.28318531e-7) / width : 0.0;
    const double r = std::max(rac, rdc);
    if (mode & kModeLaplace) {
        if (series_rational_form(name, {l * c, r * c, 1.0}, {l, r}, out) != 1)
            return 0;
        reinterpret_cast<ArbConv *>(out)->kind = kArbLaplace;
        return 1;
    }
    // The near-short stands unless the division below succeeds, so a failed division does not fail
    // the element.
    cplx y = kShort;
    // For a positive l this tests w > 1 rad/s.
    if (w * l > l) {
        // This is 1 / (r + jwl) + jwc over one denominator, with w^2 l c written as g^2. At
        // resonance g = 1 and the numerator's real part vanishes.
        const double nr = 1.0 - g * g, ni = g * g * r / (w * l), dr = r, di = w * l;
        double yr, yi;
        if (c_div(&nr, &ni, &dr, &di, &yr, &yi))
            y = cplx(yr, yi);
    }
    series_two_port(out, y);
    return 1;
}

int u_rind_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return u_rind_func(w, name, v, out, mode) ? 1 : kEvalFailed;
}

} // namespace

// The number after the table is its row count and must follow any change to it; the count before
// it is the number of pins, which fixes the size of the matrix the evaluator writes.
USER_MODEL u_rind = {1, "RIND", "Rectangular Inductor", 2, u_rind_params, 9, 0x51002, u_rind_eval, element_query,
                     element_dispose};

USER_MODEL u_tapind1 = {1, "TAPIND1", "Tapped Aircore Inductor (Wire Diameter)", 3, u_tapind1_params, 7, 0x51002,
                        u_tapind1_eval, element_query, element_dispose};

USER_MODEL u_airind1 = {1, "AIRIND1", "Aircore Inductor (Wire Diameter)", 2, u_airind1_params, 6, 0x51002,
                        u_airind1_eval, element_query, element_dispose};

} // namespace corva
