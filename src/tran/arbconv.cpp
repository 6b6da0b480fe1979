// Rational time-domain models of n-ports, their evaluation at one frequency,
// the rational-form and convolution-setting parameters, and the transient
// records of line sets.
#include "tran/arbconv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sym/sym.h"
#include "utils/param_messages.h"
#include "utils/param_words.h"
#include "utils/utils.h"

namespace {

using cplx = std::complex<double>;

constexpr double kTwoPi = 6.283185307179586;

// EvalArbConvDevice skips the division when |Re D| + |Im D| falls below this.
constexpr double kTinyDenominator = 2.22507385850721e-308;

// Dividing by the larger component first avoids squaring either one, which could overflow or
// underflow for large or small d. For 3 + 4j, r = 0.75 and den = 6.25, giving 0.12 - 0.16j.
cplx scaled_reciprocal(cplx d)
{
    double r, den;
    if (std::fabs(d.real()) >= std::fabs(d.imag())) {
        r = d.imag() / d.real();
        den = d.real() + r * d.imag();
        return {1.0 / den, -r / den};
    }
    r = d.real() / d.imag();
    den = d.imag() + r * d.real();
    return {r / den, -1.0 / den};
}

bool is_scalar_number(const ip_pvalue *value)
{
    return value && value->ndims == 0 && (value->type == SYM_INTEGER || value->type == SYM_REAL);
}

// Call it after is_scalar_number has accepted the value: it tests neither for null nor for an
// array, and reads each type but SYM_INTEGER as a real.
double scalar_number(const ip_pvalue *value)
{
    return value->type == SYM_INTEGER ? double(value->value.i) : value->value.r;
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
long rounded(double x) { return (long)(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5)); }

} // namespace

int ArbConvEntryCount(int n, bool recip) { return recip ? n * (n + 1) / 2 : n * n; }

ArbConv *CreateArbConv(int kind, int n, bool recip)
{
    ArbConv *arb = new ArbConv;
    arb->kind = kind;
    arb->numerators.assign((size_t)ArbConvEntryCount(n, recip), Poly{});
    return arb;
}

void FreeArbConv(ArbConv **arb)
{
    delete *arb;
    *arb = nullptr;
}

// A reciprocal model stores the upper triangle row by row, and (i, k) and (k, i) share a slot. For
// n = 3 the rows start at 0, 3 and 5, so (1, 2) and (2, 1) both give 3 + 2 - 1 = 4.
int GetRecipIndex(int n, int i, int k, bool recip)
{
    if (!recip)
        return i * n + k;
    int low = std::min(i, k), high = std::max(i, k);
    return n * low + high - low * (low + 1) / 2;
}

void GetRowColFromIndex(int n, int *i, int *k, bool recip, int index)
{
    if (!recip) {
        *i = index / n;
        *k = index % n;
        return;
    }
    // Row r holds the n - r entries from GetRecipIndex(n, r, r).
    int row = 0;
    // For n = 3 and index 4, row 1 starts at 3 and row 2 at 5, so the search stops at row 1 and
    // the column is 1 + 4 - 3 = 2.
    while (row + 1 < n && GetRecipIndex(n, row + 1, row + 1, true) <= index)
        ++row;
    *i = row;
    *k = row + index - GetRecipIndex(n, row, row, true);
}

// Drops leading zeros, so {0, 0, 2, 5} is stored as {2, 5} and the first coefficient of a
// non-empty result is nonzero. An array of zeros gives an empty polynomial, or the constant 1 when
// force is set.
int CopyCoeffs(Poly *p, int count, double *c, int negate, int force)
{
    int first = 0;
    while (first < count && c[first] == 0.0)
        ++first;
    if (first == count) {
        if (!force || count <= 0) {
            p->complex = false;
            p->count = 0;
            return 0;
        }
        // This writes into the caller's array, which therefore changes when an all-zero polynomial
        // is forced to 1.
        c[count - 1] = 1.0;
        first = count - 1;
    }
    p->complex = false;
    PolyResize(p, count - first);
    for (int i = first; i < count; ++i)
        p->put(i - first, negate ? -c[i] : c[i]);
    return 0;
}

// The polynomials arrive as k arrays with the denominator last. It is copied with force, so a
// denominator of zeros becomes 1, whereas numerators of zeros become empty and evaluate to 0.
int CoeffsToArbConv(int n, int k, double **c, const int *counts, ArbConv *arb)
{
    if (CopyCoeffs(&arb->denominator, counts[k - 1], c[k - 1], 0, 1))
        return 0;
    // The entries are numbered row by row over the full n by n matrix, not by the reciprocal
    // triangle; a larger existing list is not shortened.
    if ((int)arb->numerators.size() < n * n)
        arb->numerators.resize((size_t)n * n);
    if (n == 2 && k == 2) {
        // A series element: the same admittance with the signs of a branch.
        for (int e = 0; e < 4; ++e)
            CopyCoeffs(&arb->numerators[e], counts[0], c[0], e == 1 || e == 2, 0);
    } else
        for (int e = 0; e < n * n; ++e)
            CopyCoeffs(&arb->numerators[e], counts[e], c[e], 0, 0);
    // The number of impedances is kept, but each goes back to 50 ohms.
    if (!arb->reference_impedances.empty())
        arb->reference_impedances.assign(arb->reference_impedances.size(), cplx(50.0, 0.0));
    return 1;
}

void LaplaceYtoArbConv(int n, int k, double **c, const int *counts, ArbConv *arb, int approx)
{
    arb->approximate = approx;
    if (CoeffsToArbConv(n, k, c, counts, arb))
        arb->kind = kArbLaplace;
}

namespace {

// Where a record is evaluated at angular frequency w: x = j w/scale for the
// s-domain (through the low-pass to band-pass map with a shift, -1/x with
// the inverse flag), e^(-j w' T) for the z-domain; w' is the frequency of the
// delays. A band-pass model at w = 0 (no inverse) takes its value at
// infinity instead.
struct EvaluationPoint {
    cplx x;
    double w_delay;
    int order; // 1 highest power first (s-domain), 0 lowest first
    bool at_infinity;
};

EvaluationPoint evaluation_point(const ArbConv *arb, double w, double timestep)
{
    EvaluationPoint p{0.0, w, 1, false};
    if (arb->kind & kArbLaplace) {
        // From here W is relative to frequency_scale, the unit in which the s-domain coefficients
        // are expressed.
        double W = w / arb->frequency_scale;
        if (arb->frequency_shift != 0.0) {
            // The map W - W0²/W has no finite value at zero, so the callers evaluate the ratio at
            // infinity instead of using x.
            if (w == 0.0 && !arb->inverse) {
                p.at_infinity = true;
                return p;
            }
            // The shift is an ordinary frequency, hence the 2π. With W0 = 1, W = 2 maps to 1.5,
            // and W = W0 maps to 0, so the band centre takes the low-pass model's value at zero
            // frequency.
            double W0 = kTwoPi * arb->frequency_shift / arb->frequency_scale;
            if (w != 0.0)
                W = W - W0 * W0 / W;
        }
        p.x = cplx(0.0, W);
        if (arb->inverse)
            p.x = cplx(0.0, -1.0 / W);
        return p;
    }
    // A record without a time step of its own uses the caller's.
    const double T = arb->time_step != 0.0 ? arb->time_step : timestep;
    // At zero frequency the point is moved off z = 1 by a phase of 9.4e-8 radians, whatever T is.
    // A denominator such as 1 - z^-1 would be exactly 0 at z = 1; here its magnitude is about
    // 9.4e-8. A zero T is left out because it would divide by zero.
    if (w == 0.0 && T != 0.0)
        p.w_delay = 9.4e-8 / T;
    p.x = cplx(std::cos(-p.w_delay * T), std::sin(-p.w_delay * T));
    p.order = 0;
    return p;
}

// Takes the frequency from the evaluation point, so that at zero frequency in the z-domain the
// delay uses the same small offset as z.
cplx delay_factor(const ArbConv *arb, int e, double w_delay)
{
    return !arb->delays.empty() && arb->delays[(size_t)e] != 0.0 ? std::polar(1.0, -w_delay * arb->delays[(size_t)e])
                                                                  : cplx(1.0);
}

// D(x), or 1 for a record without a denominator.
cplx denominator_at(const ArbConv *arb, const EvaluationPoint &p)
{
    return arb->denominator.count > 0 ? PolyEvaluate(&arb->denominator, p.x, p.order) : cplx(1.0);
}

Poly one_polynomial() { return PolyFromCoeffs({1.0}, false); }

} // namespace

// out is an n by n table of pointers, row by row; entries with a null pointer are skipped. With
// recip set the loop visits k >= i, so pointers below the diagonal are not looked at and their
// targets stay unchanged.
void EvalArbConvDevice(const char *instance, cplx **out, const ArbConv *arb, int n, bool recip, double w,
                       double timestep)
{
    auto for_each_entry = [&](auto action) {
        for (int i = 0; i < n; ++i)
            for (int k = recip ? i : 0; k < n; ++k)
                if (out[i * n + k])
                    action(i, k, GetRecipIndex(n, i, k, recip));
    };
    const EvaluationPoint p = evaluation_point(arb, w, timestep);
    // The value at infinity is written without a delay factor.
    if (p.at_infinity) {
        for_each_entry([&](int i, int k, int e) {
            *out[i * n + k] = EvalRatPolyAtInf(&arb->numerators[e], &arb->denominator);
        });
        return;
    }
    cplx inverse_d = 1.0;
    if (arb->denominator.count > 0) {
        cplx D = denominator_at(arb, p);
        // On a vanishing denominator inverse_d keeps its value of 1, so the entries become the
        // bare numerators times their delay factors and the run continues after the warning.
        if (std::fabs(D.real()) + std::fabs(D.imag()) < kTinyDenominator)
            PrintErrorMessages(kLevelWarning, nullptr, "    Denominator equals 0.0 in instance `%s' at %f GHz.\n",
                               instance ? instance : "", p.w_delay * 1e-9 / kTwoPi);
        else
            inverse_d = scaled_reciprocal(D);
    }
    for_each_entry([&](int i, int k, int e) {
        const Poly &num = arb->numerators[e];
        cplx y = num.count > 0 ? PolyEvaluate(&num, p.x, p.order) * inverse_d : cplx(0.0);
        y *= delay_factor(arb, e, p.w_delay);
        // The response at zero frequency is real; the small phase offset of the z-domain point
        // would otherwise leave an imaginary part.
        if (w == 0.0)
            y.imag(0.0);
        *out[i * n + k] = y;
    });
}

// Since N/D is linear in N, its change is dN/D times the entry's delay factor. Returns a message
// if the value is no usable array, and then leaves out untouched.
const char *EvalArbConvDevice_dNum(cplx *out, const ArbConv *arb, const ip_pvalue *value, int e, double w,
                                   double timestep)
{
    Poly dN;
    const char *message = nullptr;
    CopyPolynomialArray(value, &dN, &message);
    if (message)
        return message;
    // Arrays come lowest power first while s-domain polynomials are evaluated highest first: {1,
    // 2, 3} must become {3, 2, 1}. In the z-domain the array order already fits.
    if (arb->kind & kArbLaplace)
        PolyReverse(&dN);
    const Poly one = one_polynomial();
    const Poly &D = arb->denominator.count > 0 ? arb->denominator : one;
    const EvaluationPoint p = evaluation_point(arb, w, timestep);
    if (p.at_infinity) {
        *out = EvalRatPolyAtInf(&dN, &D);
        return nullptr;
    }
    *out = PolyEvaluate(&dN, p.x, p.order) / PolyEvaluate(&D, p.x, p.order) * delay_factor(arb, e, p.w_delay);
    return nullptr;
}

// Quotient rule: the change is -N·dD/D² times the delay factor; N = 2, D = 4 and dD = 1 give
// -0.125. dD must already be in the record's coefficient order, as nothing is reversed here,
// unlike in EvalArbConvDevice_dNum.
void EvalArbConvDevice_dDen(cplx *out, const ArbConv *arb, const Poly *dD, int e, double w, double timestep)
{
    const Poly &N = arb->numerators[(size_t)e];
    const Poly one = one_polynomial();
    const Poly &D = arb->denominator.count > 0 ? arb->denominator : one;
    const EvaluationPoint p = evaluation_point(arb, w, timestep);
    // The same rule, split into -(N/D)·(dD/D) so that each ratio can be taken at infinity.
    if (p.at_infinity) {
        *out = -EvalRatPolyAtInf(&N, &D) * EvalRatPolyAtInf(dD, &D);
        return;
    }
    const cplx d = PolyEvaluate(&D, p.x, p.order);
    *out = -PolyEvaluate(&N, p.x, p.order) * PolyEvaluate(dD, p.x, p.order) / (d * d) * delay_factor(arb, e, p.w_delay);
}

int CreateConvControlParms(ConvControlParms **p)
{
    *p = new ConvControlParms{};
    return 0;
}

void FreeConvControlParms(ConvControlParms **p)
{
    delete *p;
    *p = nullptr;
}

namespace {

// The integer form of a setting's whole-number value. A real setting such as
// the maximum frequency can lie far outside int, so the conversion clamps
// rather than leaving the result undefined; only the integer settings read it.
int setting_integer(double whole)
{
    const double limit = 2147483647.0;
    // NaN needs its own test because clamp passes it through, and converting it to int is
    // undefined.
    return std::isnan(whole) ? 0 : static_cast<int>(std::clamp(whole, -limit, limit));
}

// Stores one setting by id and marks it given (integers as the caller
// converted them).
void store_setting(ConvControlParms *c, int id, double x, int integer)
{
    // The given bit set with each value is what keeps TRAN_SetUpImpParms from replacing it with
    // the analysis' setting.
    switch (id) {
    case 100:
        c->noncausal_length = integer;
        c->given |= kGivenImpNoncausalLength;
        break;
    case 101:
        c->mode = integer;
        c->given |= kGivenImpMode;
        break;
    case 102:
        c->max_frequency = x;
        c->given |= kGivenImpMaxFreq;
        break;
    case 103:
        c->frequency_step = x;
        c->given |= kGivenImpDeltaFreq;
        break;
    case 104:
        c->max_points = integer;
        c->given |= kGivenImpMaxPts;
        break;
    case 105:
        c->window = integer;
        c->given |= kGivenImpWindow;
        break;
    case 106:
        c->relative_truncation = x;
        c->given |= kGivenImpRelTrunc;
        break;
    // This takes 107 but would also catch an id out of range, so both callers check for 100 to 107
    // first.
    default:
        c->absolute_truncation = x;
        c->given |= kGivenImpAbsTrunc;
    }
}

} // namespace

// The value is stored before its range is checked, so a returned message does not mean that the
// old setting was kept. Ids outside 100 to 107 return null without the value being looked at.
const char *ParseConvControlParms(ConvControlParms **p, int id, const ip_pvalue *value)
{
    if (!*p)
        CreateConvControlParms(p);
    ConvControlParms *c = *p;
    if (id < 100 || id > 107)
        return nullptr;
    if (!is_scalar_number(value))
        return kExpectedNumber;
    const double x = scalar_number(value);
    // Reals are rounded to the nearest integer here, 2.6 to 3, whereas ModifyConvControl truncates
    // it to 2.
    const int integer = value->type == SYM_INTEGER ? value->value.i : setting_integer(rounded(x));
    store_setting(c, id, x, integer);
    switch (id) {
    case 100:
        // A zero length counts as not given: the analysis' value replaces it.
        if (integer == 0)
            c->given &= (unsigned char)~kGivenImpNoncausalLength;
        return integer < 0 ? kExpectedPositive : nullptr;
    case 101:
        // Mode 0 is accepted but counts as not given, so the analysis' mode applies; a negative
        // mode is dropped the same way and also reported.
        if (integer <= 0)
            c->given &= (unsigned char)~kGivenImpMode;
        return integer < 0 ? kExpectedPositive : nullptr;
    case 102:
    case 106:
    case 107:
        return x <= 0 ? kExpectedPositive : nullptr;
    // Unlike the maximum frequency and the truncations, a frequency step of 0 is allowed.
    case 103:
        return x < 0 ? kExpectedPositive : nullptr;
    case 104:
        return integer <= 0 ? kExpectedPositive : nullptr;
    default:
        return integer < 0 ? kExpectedPositive : nullptr;
    }
}

// Stores without a range check and leaves the given bit set even for zero: a length or mode of 0
// set here stays in force, whereas through ParseConvControlParms it would yield to the analysis.
void ModifyConvControl(ConvControlParms **p, double x, int id)
{
    if (id < 100 || id > 107)
        return;
    if (!*p)
        CreateConvControlParms(p);
    store_setting(*p, id, x, setting_integer(std::trunc(x)));
}

// On failure message is set and p is left as it was; on success message is null. Trailing zeros
// are cut, so {1, 2, 0} keeps two coefficients and an array of zeros succeeds with count 0, which
// the evaluators read as D = 1 when it is the denominator.
void CopyPolynomialArray(const ip_pvalue *value, Poly *p, const char **message)
{
    *message = nullptr;
    if (!value || value->ndims == 0 ||
        (value->type != SYM_INTEGER && value->type != SYM_REAL && value->type != SYM_COMPLEX)) {
        *message = kExpectedNumericArray;
        return;
    }
    if (value->ndims > 1) {
        *message = kExpectedOneDimensionalArray;
        return;
    }
    // Missing dimensions count as length 0 and so end in the message for an empty array.
    const int count = value->dims ? value->dims[0] : 0;
    if (count <= 0) {
        *message = kExpectedNonEmptyArray;
        return;
    }
    p->complex = value->type == SYM_COMPLEX;
    PolyResize(p, count);
    for (int i = 0; i < count; ++i) {
        cplx c;
        // Complex arrays hold pairs of doubles, so element i has its real part at 2i and its
        // imaginary part at 2i + 1.
        if (value->type == SYM_INTEGER)
            c = static_cast<const int *>(value->value.array)[i];
        else if (value->type == SYM_REAL)
            c = static_cast<const double *>(value->value.array)[i];
        else
            c = {static_cast<const double *>(value->value.array)[2 * i],
                 static_cast<const double *>(value->value.array)[2 * i + 1]};
        p->put(i, c);
    }
    // The highest powers come last in an array: trailing zeros go.
    while (p->count > 0 && p->at(p->count - 1) == cplx(0.0))
        --p->count;
}

// Returns null or a message, some with a placeholder for the parameter name that the caller has to
// fill in. The numeric settings 112 to 115 are stored before domain and range are checked, so they
// change even when a message comes back.
const char *ParseArbConvParms(ArbConv *arb, int n, int id, const ip_pvalue *value, const int *indices,
                              int index_count, bool recip)
{
    if (!arb)
        return "Parameter %s not supported with domain set to frequency.\n";
    const bool zdomain = (arb->kind & kArbZDomain) != 0;
    static const char *const kNotInS = "Parameter %s not supported in S domain mode.\n";
    static const char *const kNotInZ = "Parameter %s not supported in Z domain mode.\n";
    // The domain is merely validated; the record's kind is already fixed by the time it gets here.
    if (id == 110)
        return value && value->ndims == 0 && value->type == SYM_INTEGER && (value->value.i == 1 || value->value.i == 2)
                   ? nullptr
                   : "Domain must be integer 1 or 2.\n";
    if (id == 116) {
        const char *message;
        CopyPolynomialArray(value, &arb->denominator, &message);
        // In the z-domain coefficient 0 is the constant term, by which GenArbPolys divides to
        // normalise the record.
        if (!message && zdomain && arb->denominator.count > 0 && arb->denominator.at(0) == cplx(0.0))
            return "Leading denominator coefficient cannot be 0.\n";
        return message;
    }
    if (id < 112 || id > 115)
        return nullptr;
    if (!is_scalar_number(value))
        return kExpectedNumber;
    const double x = scalar_number(value);
    switch (id) {
    case 112:
        arb->time_step = x;
        if (!zdomain)
            return kNotInS;
        return x < 0 ? kExpectedNonnegative : nullptr;
    case 113: {
        // Without indices the delay goes to the entry of row 2, column 1, or to the single entry
        // of a one-port. Given indices count from 1.
        int i = n > 1 ? 1 : 0, k = 0;
        if (index_count > 0) {
            if (index_count != 2)
                return "Expected a pair of numbers for parameter `%s'.\n";
            if (indices[0] < 1 || indices[0] > n || indices[1] < 1 || indices[1] > n)
                return kExpectedPositiveIndex;
            i = indices[0] - 1;
            k = indices[1] - 1;
        }
        // The list is created with the first delay, one zero per numerator, because an empty list
        // means no delays to the readers. In a reciprocal model (1, 2) and (2, 1) set the same
        // slot.
        if (arb->delays.empty())
            arb->delays.assign(arb->numerators.size(), 0.0);
        arb->delays[(size_t)GetRecipIndex(n, i, k, recip)] = x;
        return zdomain ? kNotInZ : nullptr;
    }
    case 114:
        arb->frequency_scale = x;
        if (zdomain)
            return kNotInZ;
        return x <= 0 ? kExpectedPositive : nullptr;
    default:
        arb->frequency_shift = x;
        return zdomain ? kNotInZ : nullptr;
    }
}

int GetMaxPolySize(const ArbConv *arb, int n, bool recip)
{
    int size = std::max(arb->denominator.count, 0);
    const int entries = ArbConvEntryCount(n, recip);
    for (int e = 0; e < entries && e < (int)arb->numerators.size(); ++e)
        size = std::max(size, arb->numerators[e].count);
    return size;
}

// Returns the numerators in entry order, then the denominator at index entries, followed by five
// spare polynomials. The scaled variable is s/(w0·frequency_scale), so the caller must use w0
// together with the result.
std::vector<Poly> GenArbPolys(const ArbConv *arb, int n, bool recip, double *w0, bool bandpass)
{
    const int entries = ArbConvEntryCount(n, recip);
    const int c = GetMaxPolySize(arb, n, recip);
    const bool bandpass_form = !(arb->kind & kArbZDomain) && arb->frequency_shift != 0.0;
    std::vector<Poly> polys = PolyAlloc(0, true, entries + 6);
    const Poly &d = arb->denominator;
    // A frequency normalisation from the denominator keeps the scaled
    // coefficients near one.
    double q = 1.0;
    // Coefficient 0 is the highest power here. For D = {1, 10, 400} the candidates are 10 and √400
    // = 20, so q is 20; with x = 20x' the monic form is {1, 0.5, 1}.
    if (!(arb->kind & kArbZDomain) && d.count >= 2 && std::abs(d.at(0)) != 0.0) {
        q = std::abs(d.at(1) / d.at(0));
        if (d.count >= 3)
            q = std::max(q, std::sqrt(std::abs(d.at(2) / d.at(0))));
    }
    // q does not go below 1, and in the z-domain it is exactly 1, so the taps are not rescaled.
    q = std::max(q, 1.0);
    if (bandpass_form)
        q += kTwoPi * arb->frequency_shift / arb->frequency_scale;
    *w0 = arb->inverse ? 1.0 / q : q;
    auto normalise = [&](const Poly &source, Poly *target) {
        if (source.count <= 0) {
            target->count = 0;
            return;
        }
        PolyLinXform(target, &source, 0.0, q);
        // The substitutions run outermost first: x is the inverse of the band-pass variable, as in
        // evaluation_point, so the inverse comes before the band-pass map. Both use the common
        // degree c - 1, so numerators and denominator gain the same power factor and it cancels in
        // the ratio.
        if (arb->inverse) {
            Poly copy = *target;
            PolyInverseXform(target, &copy, c - 1);
        }
        if (bandpass_form && bandpass) {
            Poly copy = *target;
            PolyBandpassXform(target, &copy, kTwoPi * arb->frequency_shift / (arb->frequency_scale * *w0), c - 1);
        }
    };
    for (int e = 0; e < entries; ++e)
        if (e < (int)arb->numerators.size())
            normalise(arb->numerators[e], &polys[e]);
    Poly &den = polys[entries];
    normalise(d, &den);
    // Leading entries are the highest powers in the s-domain, so zeros there can go. In the
    // z-domain they are the earliest taps, and removing one would shift the rest in time.
    if (!(arb->kind & kArbZDomain))
        StripLeadingZeros(&den);
    if (den.count > 0) {
        cplx lead = den.at(0);
        if (lead != cplx(0.0)) {
            // The loop includes the denominator, so each ratio is unchanged. The lead is then set
            // to exactly 1, as the division may leave a rounding error.
            for (int e = 0; e <= entries; ++e)
                PolyScale(&polys[e], 1.0 / lead);
            den.put(0, 1.0);
        }
    }
    return polys;
}

void reinit_arbconv() {}

// A set of four ports has two modes; one and two ports share a single mode.
int LineSetModes(int nports) { return nports <= 2 ? 1 : nports / 2; }

namespace {

// The signed magnitude of a modal matrix entry.
double signed_magnitude(std::complex<double> z) { return z.real() < 0 ? -std::abs(z) : std::abs(z); }

// The largest transmission a line keeps: a lossless mode would never decay.
constexpr double kLargestTransmission = 0.999999906;

} // namespace

// Returns null if any list is too short for the modes; otherwise the caller owns the set and
// releases it with FreeTLS. Unless time_domain_flags is 1, the delays are unfinished and
// StoreArbConvTranTLS2 must complete them.
TransientLineSet *StoreArbConvTranTLS1(const ArbConv *arb, int nports, double *max_delay)
{
    *max_delay = 0.0;
    const size_t m = (size_t)LineSetModes(nports);
    if (arb->propagation.size() < m || arb->delays.size() < m || arb->modal_transform.size() < m * m ||
        arb->modal_admittance.size() < m * m)
        return nullptr;
    auto *tls = new TransientLineSet;
    tls->factors.resize(m);
    tls->delays.resize(m);
    const bool given = arb->time_domain_flags == 1;
    for (size_t i = 0; i < m; ++i) {
        if (given) {
            tls->delays[i] = arb->delays[i];
        } else {
            // For now this slot holds the phase at the first frequency, not a time;
            // StoreArbConvTranTLS2 subtracts the phase at the second one from it.
            tls->delays[i] = arb->propagation[i].imag();
            *max_delay = std::max(*max_delay, arb->delays[i]);
        }
        const double t = std::min(std::exp(arb->propagation[i].real()), kLargestTransmission);
        // A one-port sees the wave after a round trip, so the transmission is squared, 0.9
        // becoming 0.81, and a given delay doubles. A delay still to be derived is doubled in
        // StoreArbConvTranTLS2.
        if (nports == 1) {
            tls->factors[i] = t * t;
            if (given)
                tls->delays[i] *= 2;
        } else {
            tls->factors[i] = t;
        }
    }
    // For a one-port a nonzero variant is absorbed into the sign of the factor, and the stored
    // variant becomes 0.
    if (nports == 1) {
        if (arb->line_variant != 0)
            tls->factors[0] = -tls->factors[0];
        tls->variant = 0;
    } else {
        tls->variant = arb->line_variant;
    }
    // The transient set is real, so each complex element keeps its magnitude and the sign of its
    // real part: -3 + 4j becomes -5.
    for (size_t e = 0; e < m * m; ++e) {
        tls->transform.push_back(signed_magnitude(arb->modal_transform[e]));
        tls->admittance.push_back(signed_magnitude(arb->modal_admittance[e]));
    }
    return tls;
}

// Call it once, after StoreArbConvTranTLS1 at f0 and with arb evaluated again at f0 + df; the
// phases held in tls->delays are overwritten by delays in seconds.
double StoreArbConvTranTLS2(const ArbConv *arb, int nports, TransientLineSet *tls, double f0, double df)
{
    constexpr double kTwoPi = 6.283185307179586;
    const size_t m = std::min(tls->delays.size(), arb->propagation.size());
    double residual = 0.0;
    for (size_t i = 0; i < m; ++i) {
        const double phase = arb->propagation[i].imag();
        // The group delay is the phase drop over 2π·df: a drop of 0.0628 radians over 10 MHz gives
        // 1 ns. A zero df gives a delay of 0 instead of a division by zero.
        double gd = df != 0.0 ? (tls->delays[i] - phase) / (kTwoPi * df) : 0.0;
        // A negative result for a one-port is taken as a phase wrapped by π, which corresponds to
        // 1/(2·df) in time.
        if (nports == 1 && gd < 0 && df != 0.0)
            gd += 1 / (2 * df);
        gd = std::max(gd, 0.0);
        tls->delays[i] = nports == 1 ? 2 * gd : gd;
        // With more than one port, a pure delay has the phase -2πfτ and adds nothing, so the sum
        // measures how far the modes depart from that.
        residual += std::fabs(phase + kTwoPi * (f0 + df) * tls->delays[i]);
    }
    return residual;
}

void FreeTLS(TransientLineSet *tls) { delete tls; }

// Turns a single-mode line into a two-mode one, with the list sizes StoreArbConvTranTLS1 needs for
// four ports. Returns 0 and changes nothing unless each list has exactly one element, so a second
// call has no effect.
int TL_FloatArbConv(ArbConv *arb)
{
    if (!arb || arb->propagation.size() != 1 || arb->delays.size() != 1 || arb->modal_transform.size() != 1 ||
        arb->modal_admittance.size() != 1)
        return 0;
    // The scalars are taken out first because the assignments below replace the lists they come
    // from.
    const std::complex<double> p = arb->propagation[0], y = arb->modal_admittance[0];
    const double delay = arb->delays[0];
    arb->propagation = {p, p};
    arb->delays = {delay, delay};
    arb->modal_transform = {1.0, -1.0, 1.0, -1.0};
    arb->modal_admittance = {y, 0.0, 0.0, -y};
    arb->line_variant = 0;
    return 1;
}
