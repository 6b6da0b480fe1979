// Rational functions of frequency with a delay: exp(-j2πfτ)·N(f)/D(f) with
// complex coefficients, highest power first.
#include <cmath>
#include <cstring>

#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// Links all live Rats through their next fields. FreeRat looks a pointer up here before it touches
// it, and FreeAllRats empties the list.
Rat *rat_head = nullptr;
constexpr double two_pi = 6.283185307179586;

using Cpx = double[2];

// The results go through temporaries, so out may be the same array as a or b. ScaleRat and
// scale_powers multiply in place this way.
void cmul(const double a[2], const double b[2], double out[2])
{
    double re = a[0] * b[0] - a[1] * b[1];
    double im = a[0] * b[1] + a[1] * b[0];
    out[0] = re;
    out[1] = im;
}

// Smith's scaled division avoids overflow for large or small coefficients.
void creciprocal(const double z[2], double out[2])
{
    double a = z[0], b = z[1];
    // Dividing the smaller part by the larger keeps |e| at most 1 and avoids squaring either part.
    // For 3 + 4j the second branch gives e = 0.75 and d = 6.25, hence 0.12 - 0.16j. The input must
    // not be zero.
    if (std::fabs(a) >= std::fabs(b)) {
        double e = b / a, d = a + b * e;
        out[0] = 1.0 / d;
        out[1] = -e / d;
    } else {
        double e = a / b, d = a * e + b;
        out[0] = e / d;
        out[1] = -1.0 / d;
    }
}

void cdiv(const double a[2], const double b[2], double out[2])
{
    double r[2];
    creciprocal(b, r);
    cmul(a, r, out);
}

// Returns 1 on success and 0 without memory, in which case the fields of poly are unchanged.
// Pointers into the old coefficients must not be used after a successful call, since the block may
// have moved.
int grow(RatPoly *poly, int needed)
{
    if (needed <= poly->allocated)
        return 1;
    int size = NextMaxSize(needed, poly->allocated > 0 ? poly->allocated : 4);
    auto *grown = static_cast<Cpx *>(MMrealloc(poly->coefficients, size * sizeof(Cpx)));
    if (!grown)
        return 0;
    // The new slots are cleared because the reallocation leaves their contents undefined.
    std::memset(grown + poly->allocated, 0, (size - poly->allocated) * sizeof(Cpx));
    poly->coefficients = grown;
    poly->allocated = size;
    return 1;
}

void free_poly(RatPoly *poly)
{
    MMfree(poly->coefficients);
    poly->coefficients = nullptr;
    poly->allocated = poly->used = 0;
}

// The Rat is linked before it has any coefficients, so the constructors below can give a
// half-built one to FreeRat when an allocation fails.
Rat *new_rat()
{
    auto *rat = static_cast<Rat *>(MMcalloc(1, sizeof(Rat)));
    if (!rat)
        return nullptr;
    rat->marker = SYM_RAT_MARKER;
    rat->next = rat_head;
    rat_head = rat;
    return rat;
}

// Multiplies every coefficient of power p by factor^(p - degree_reference).
void scale_powers(RatPoly *poly, const double factor[2], int reference)
{
    // Index 0 holds the highest power, so index i stands for power used - 1 - i. With three
    // coefficients and reference 2 the exponents are 0, -1 and -2: the leading one is unchanged
    // and the others are divided by factor and its square.
    for (int i = 0; i < poly->used; ++i) {
        int power = poly->used - 1 - i - reference;
        double term[2] = {1.0, 0.0};
        double base[2] = {factor[0], factor[1]};
        // Negative exponents multiply by the reciprocal instead, so factor must not be zero here.
        if (power < 0) {
            creciprocal(factor, base);
            power = -power;
        }
        for (int k = 0; k < power; ++k)
            cmul(term, base, term);
        cmul(poly->coefficients[i], term, poly->coefficients[i]);
    }
}

// Needs storage for at least one coefficient, as it reuses what is there and does not allocate.
void set_one(RatPoly *poly)
{
    std::memset(poly->coefficients, 0, poly->allocated * sizeof(Cpx));
    poly->used = 1;
    poly->coefficients[0][0] = 1.0;
}

}  // namespace

// Doubles size until it holds needed: 9 slots from a size of 4 gives 16. Sizes below 1 start from
// 1, as doubling zero would loop forever.
int NextMaxSize(int needed, int size)
{
    if (size < 1)
        size = 1;
    while (size < needed)
        size *= 2;
    return size;
}

// Returns 0 on success and 1 on failure, as CopyPoly does. This is the reverse of grow, MpyPoly
// and the Rat functions, so check the sense when combining them.
int InitPoly(RatPoly *poly, const double c[2])
{
    poly->coefficients = static_cast<Cpx *>(MMcalloc(4, sizeof(Cpx)));
    if (!poly->coefficients)
        return 1;
    poly->allocated = 4;
    poly->used = 1;
    poly->coefficients[0][0] = c[0];
    poly->coefficients[0][1] = c[1];
    return 0;
}

// Overwrites the target's pointer without freeing it, so the target must not own coefficients yet.
int CopyPoly(RatPoly *to, const RatPoly *from)
{
    to->coefficients = static_cast<Cpx *>(MMcalloc(from->allocated, sizeof(Cpx)));
    if (!to->coefficients)
        return 1;
    to->allocated = from->allocated;
    to->used = from->used;
    std::memcpy(to->coefficients, from->coefficients, from->used * sizeof(Cpx));
    return 0;
}

// An exact test, so rounding residue counts as an imaginary part; CheckRealRat_S runs CleanPoly
// first for that reason.
int IsPolyReal(const RatPoly *poly)
{
    for (int i = 0; i < poly->used; ++i)
        if (poly->coefficients[i][1] != 0.0)
            return 0;
    return 1;
}

int IsPolyOne(const RatPoly *poly)
{
    return poly->used == 1 && poly->coefficients[0][0] == 1.0 && poly->coefficients[0][1] == 0.0;
}

// Removes leading zeros so that coefficient 0 is the true leading one: {0, 0, 3, 1} becomes {3,
// 1}. A polynomial of zeros ends with used at 0, which callers that read coefficient 0 must test
// for.
void StripPoly(RatPoly *poly)
{
    int lead = 0;
    while (lead < poly->used &&
           std::fabs(poly->coefficients[lead][0]) + std::fabs(poly->coefficients[lead][1]) == 0.0)
        ++lead;
    if (lead == 0)
        return;
    std::memmove(poly->coefficients, poly->coefficients + lead, (poly->used - lead) * sizeof(Cpx));
    std::memset(poly->coefficients + (poly->used - lead), 0, lead * sizeof(Cpx));
    poly->used -= lead;
}

// Clears a real or imaginary part that is negligible beside the other part of the same
// coefficient, so 1 + 1e-16j becomes 1. Small coefficients as a whole are kept, since each is
// measured against itself.
void CleanPoly(RatPoly *poly)
{
    for (int i = 0; i < poly->used; ++i) {
        double *c = poly->coefficients[i];
        double x = (std::fabs(c[0]) + std::fabs(c[1])) * 8.9e-15;
        if (std::fabs(c[1]) < x)
            c[1] = 0.0;
        else if (std::fabs(c[0]) < x)
            c[0] = 0.0;
    }
}

void AddPoly(RatPoly *a, RatPoly *b)
{
    // The longer one must receive the sum. The swap exchanges the storage as well, so b may come
    // back holding a's old coefficients; each is still freed through its own struct.
    if (a->used < b->used)
        std::swap(*a, *b);
    // Constant terms line up at the end of the arrays: {1, 2, 3} + {5, 7} has offset 1 and gives
    // {1, 7, 10}. Leading terms may cancel, hence the strip afterwards.
    int offset = a->used - b->used;
    for (int i = 0; i < b->used; ++i) {
        a->coefficients[offset + i][0] += b->coefficients[i][0];
        a->coefficients[offset + i][1] += b->coefficients[i][1];
    }
    StripPoly(a);
}

// Returns 1 on success and 0 without memory, leaving a's value as it was. The two operands must be
// different objects, because a's coefficients are cleared while b's are still being read.
int MpyPoly(RatPoly *a, const RatPoly *b)
{
    // An empty polynomial stands for zero, so the product is empty too and counts as success.
    if (a->used == 0 || b->used == 0) {
        a->used = 0;
        return 1;
    }
    // Keep the first operand's coefficients aside; short ones fit on the stack.
    Cpx local[32];
    Cpx *saved = local;
    int a_used = a->used;
    if (a_used > 32) {
        saved = static_cast<Cpx *>(MMalloc(a_used * sizeof(Cpx)));
        if (!saved)
            return 0;
    }
    std::memcpy(saved, a->coefficients, a_used * sizeof(Cpx));
    // The degrees add, so the length is one less than the sum of the lengths. {1, 2} times {1, 3}
    // fills three slots with {1, 5, 6}; indexes counted from the highest power add up just as the
    // powers do.
    int used = a_used + b->used - 1;
    if (!grow(a, used)) {
        if (saved != local)
            MMfree(saved);
        return 0;
    }
    std::memset(a->coefficients, 0, used * sizeof(Cpx));
    for (int i = 0; i < a_used; ++i)
        for (int k = 0; k < b->used; ++k) {
            double term[2];
            cmul(saved[i], b->coefficients[k], term);
            a->coefficients[i + k][0] += term[0];
            a->coefficients[i + k][1] += term[1];
        }
    a->used = used;
    if (saved != local)
        MMfree(saved);
    return 1;
}

int CpxToRat(Rat **result, const double c[2])
{
    static const double one[2] = {1.0, 0.0};
    Rat *rat = new_rat();
    if (!rat)
        return 0;
    if (InitPoly(&rat->numerator, c) || InitPoly(&rat->denominator, one)) {
        FreeRat(rat);
        return 0;
    }
    *result = rat;
    return 1;
}

int VarToRat(Rat **result)
{
    static const double one[2] = {1.0, 0.0};
    Rat *rat = nullptr;
    if (!CpxToRat(&rat, one))
        return 0;
    // InitPoly leaves cleared slots after the constant, so counting one more turns {1} into {1,
    // 0}, which is f.
    rat->numerator.used = 2;   // 1·f + 0
    *result = rat;
    return 1;
}

int CopyRat(Rat **result, const Rat *from)
{
    Rat *rat = new_rat();
    if (!rat)
        return 0;
    rat->delay = from->delay;
    if (CopyPoly(&rat->numerator, &from->numerator) ||
        CopyPoly(&rat->denominator, &from->denominator)) {
        FreeRat(rat);
        return 0;
    }
    *result = rat;
    return 1;
}

// Searches the list by address without reading through rat, so null or a pointer that is not on
// the list is ignored.
void FreeRat(Rat *rat)
{
    Rat **slot = &rat_head;
    while (*slot && *slot != rat)
        slot = &(*slot)->next;
    if (!*slot)
        return;
    *slot = rat->next;
    free_poly(&rat->numerator);
    free_poly(&rat->denominator);
    MMfree(rat);
}

void FreeAllRats()
{
    while (rat_head)
        FreeRat(rat_head);
}

void NegateRat(Rat *rat)
{
    for (int i = 0; i < rat->numerator.used; ++i) {
        rat->numerator.coefficients[i][0] = -rat->numerator.coefficients[i][0];
        rat->numerator.coefficients[i][1] = -rat->numerator.coefficients[i][1];
    }
}

void ScaleRat(Rat *rat, const double c[2])
{
    for (int i = 0; i < rat->numerator.used; ++i)
        cmul(rat->numerator.coefficients[i], c, rat->numerator.coefficients[i]);
}

// Swapping the polynomials moves their storage along with them. The delay changes sign because
// 1/exp(x) is exp(-x).
void InvertRat(Rat *rat)
{
    std::swap(rat->numerator, rat->denominator);
    rat->delay = -rat->delay;
}

// On failure a may already have its numerator multiplied but not its denominator, so its value
// must not be used then.
int MpyRat(Rat *a, const Rat *b)
{
    if (!MpyPoly(&a->numerator, &b->numerator) || !MpyPoly(&a->denominator, &b->denominator))
        return 0;
    a->delay += b->delay;
    return 1;
}

int AddRat(Rat *a, Rat *b)
{
    // Terms with different delays have no common form exp()·N/D, so they are refused. The result 0
    // is the same as for lack of memory.
    if (a->delay != b->delay)
        return 0;
    if (IsPolyOne(&a->denominator) && IsPolyOne(&b->denominator)) {
        // AddPoly may swap the two numerators, so on this path b's value can change.
        AddPoly(&a->numerator, &b->numerator);
        return 1;
    }
    // Over the product of the denominators; b is left as it was.
    RatPoly nb{};
    if (CopyPoly(&nb, &b->numerator))
        return 0;
    // The order matters: nb needs a's denominator before it is multiplied by b's. For 1/f +
    // 1/(f+1), nb becomes f, a's numerator f+1 and its denominator f²+f, giving (2f+1)/(f²+f).
    // Common factors are not cancelled.
    if (!MpyPoly(&nb, &a->denominator) || !MpyPoly(&a->numerator, &b->denominator) ||
        !MpyPoly(&a->denominator, &b->denominator)) {
        free_poly(&nb);
        return 0;
    }
    AddPoly(&a->numerator, &nb);
    free_poly(&nb);
    return 1;
}

int PowerRat(Rat *rat, int n)
{
    if (n == 0) {
        rat->delay = 0.0;
        set_one(&rat->numerator);
        set_one(&rat->denominator);
        return 1;
    }
    if (n < 0) {
        InvertRat(rat);
        n = -n;
    }
    // The factor is kept in a copy because rat changes with each product, and MpyPoly can't
    // multiply a polynomial by itself. For n = 3 the loop runs twice.
    Rat *copy = nullptr;
    if (!CopyRat(&copy, rat))
        return 0;
    rat->delay *= n;
    int ok = 1;
    for (int i = 1; i < n && ok; ++i)
        ok = MpyPoly(&rat->numerator, &copy->numerator) && MpyPoly(&rat->denominator, &copy->denominator);
    FreeRat(copy);
    return ok;
}

int ExpRat(Rat *rat)
{
    // The exponent must be a·f + b over a constant, without a delay of its own; anything else has
    // no form as a Rat. Refusals return 0 before rat is changed.
    if (rat->delay != 0.0 || rat->denominator.used != 1 || rat->numerator.used > 2)
        return 0;
    double scale[2];
    double a1[2] = {0.0, 0.0}, b[2] = {0.0, 0.0};
    creciprocal(rat->denominator.coefficients[0], scale);
    if (rat->numerator.used == 2) {
        cmul(rat->numerator.coefficients[0], scale, a1);
        cmul(rat->numerator.coefficients[1], scale, b);
    } else if (rat->numerator.used == 1) {
        cmul(rat->numerator.coefficients[0], scale, b);
    }
    // A real part in a would make the magnitude vary exponentially with f, which a delay can't
    // express.
    if (a1[0] != 0.0)
        return 0;
    // Matches exp(a·f) with exp(-j2πfτ): a = -j6π gives a delay of 3. The factor exp(b) becomes
    // the constant numerator.
    rat->delay = a1[1] / -two_pi;
    rat->numerator.used = 1;
    if (b[0] == 0.0 && b[1] == 0.0) {
        rat->numerator.coefficients[0][0] = 1.0;
        rat->numerator.coefficients[0][1] = 0.0;
    } else {
        double m = std::exp(b[0]);
        rat->numerator.coefficients[0][0] = m * std::cos(b[1]);
        rat->numerator.coefficients[0][1] = m * std::sin(b[1]);
    }
    set_one(&rat->denominator);
    return 1;
}

// Does one step of long division: it returns the leading quotient term and leaves the rest in the
// numerator, one coefficient shorter. For (2f+3)/(f+1) the quotient is 2 and the numerator becomes
// 1. A numerator of lower degree gives 0 and is left alone.
void DivRat(Rat *rat, double quotient[2])
{
    RatPoly &n = rat->numerator, &d = rat->denominator;
    if (n.used < d.used || d.used == 0) {
        quotient[0] = quotient[1] = 0.0;
        return;
    }
    double q[2];
    cdiv(n.coefficients[0], d.coefficients[0], q);
    // Subtracts and shifts in one pass. The leading term is dropped rather than subtracted, so no
    // rounding residue of it remains. The result may still start with a zero, as it is not
    // stripped.
    for (int i = 1; i < n.used; ++i) {
        double term[2] = {0.0, 0.0};
        if (i < d.used)
            cmul(q, d.coefficients[i], term);
        n.coefficients[i - 1][0] = n.coefficients[i][0] - term[0];
        n.coefficients[i - 1][1] = n.coefficients[i][1] - term[1];
    }
    n.coefficients[n.used - 1][0] = n.coefficients[n.used - 1][1] = 0.0;
    --n.used;
    quotient[0] = q[0];
    quotient[1] = q[1];
}

void NormRat(Rat *rat, double *scale)
{
    RatPoly &d = rat->denominator;
    *scale = 1.0;
    if (d.used < 2)
        return;
    double c0 = d.coefficients[0][0];
    // Uses just the real parts of the denominator's first three coefficients, and the leading real
    // part must not be zero. For {1, 100, 400} the candidates are 100 and 20, so s is 100 and the
    // denominator becomes {1, 1, 0.04}.
    double s = std::fabs(d.coefficients[1][0] / c0);
    if (d.used >= 3)
        s = std::fmax(s, std::sqrt(std::fabs(d.coefficients[2][0] / c0)));
    s = std::fmax(s, 1.0);
    double factor[2] = {s, 0.0};
    // Both polynomials use the denominator's degree as reference, so they are divided by the same
    // power of s and the ratio N/D holds with f/s as its variable.
    int m = d.used - 1;
    scale_powers(&rat->numerator, factor, m);
    scale_powers(&rat->denominator, factor, m);
    *scale = s;
}

// Rewrites N/D in s in place, then returns 1 if the coefficients are real and the degrees
// acceptable. The polynomials stay rewritten even when a later test returns 0.
int CheckRealRat_S(Rat *rat)
{
    StripPoly(&rat->numerator);
    StripPoly(&rat->denominator);
    RatPoly &n = rat->numerator, &d = rat->denominator;
    if (d.used == 0)
        return 0;
    double m0[2];
    // Taken before the scaling, which leaves D's leading coefficient as it is, so multiplying by
    // m0 makes that coefficient 1. For 1/(1 + j2πf), the scaling gives N = {j2π} and D = {j2π,
    // j2π}, and m0 turns this into 1/(s + 1).
    creciprocal(d.coefficients[0], m0);
    // f = s / (j2π): a coefficient of power p gains (j2π)^(deg D - p), and all gain m0.
    double inverse_j_two_pi[2] = {0.0, -1.0 / two_pi};
    int degree = d.used - 1;
    scale_powers(&n, inverse_j_two_pi, degree);
    scale_powers(&d, inverse_j_two_pi, degree);
    for (int i = 0; i < n.used; ++i)
        cmul(n.coefficients[i], m0, n.coefficients[i]);
    for (int i = 0; i < d.used; ++i)
        cmul(d.coefficients[i], m0, d.coefficients[i]);
    CleanPoly(&n);
    CleanPoly(&d);
    int degree_n = n.used - 1, degree_d = d.used - 1;
    // N may exceed D by one degree at most, and then just without a delay. A zero numerator has
    // degree -1 here and passes both tests.
    if (degree_n > degree_d + 1)
        return 0;
    if (degree_n == degree_d + 1 && rat->delay != 0.0)
        return 0;
    if (!IsPolyReal(&n) || !IsPolyReal(&d))
        return 0;
    return 1;
}

void PrintRat(const Rat *rat)
{
    status_printf("\nDelay =  %g\n", rat->delay);
    const char *titles[2] = {"Numerator:\n", "Denominator:\n"};
    const RatPoly *polys[2] = {&rat->numerator, &rat->denominator};
    for (int k = 0; k < 2; ++k) {
        status_printf("%s", titles[k]);
        // The number printed is the index, not the power, so 0 labels the highest power.
        for (int i = 0; i < polys[k]->used; ++i) {
            double re = polys[k]->coefficients[i][0], im = polys[k]->coefficients[i][1];
            if (re != 0.0 && im != 0.0)
                status_printf("    %d:  %g j*%g\n", i, re, im);
            else if (im != 0.0)
                status_printf("    %d:j*%g\n", i, im);
            else
                status_printf("    %d:  %g\n", i, re);
        }
    }
}

void EvalRat(const Rat *rat, double frequency, double out[2])
{
    // The frequency is real, so the real and imaginary parts can be evaluated separately without
    // complex products. An empty polynomial evaluates to zero.
    auto horner = [frequency](const RatPoly &poly, double value[2]) {
        value[0] = value[1] = 0.0;
        for (int i = 0; i < poly.used; ++i) {
            value[0] = value[0] * frequency + poly.coefficients[i][0];
            value[1] = value[1] * frequency + poly.coefficients[i][1];
        }
    };
    double n[2], d[2], q[2];
    horner(rat->numerator, n);
    horner(rat->denominator, d);
    cdiv(n, d, q);
    // The delay changes just the phase, as this factor has magnitude 1. A delay of 0.01 at
    // frequency 25 gives a phase of -π/2, which multiplies by -j.
    double phase = -two_pi * frequency * rat->delay;
    double delay[2] = {std::cos(phase), std::sin(phase)};
    cmul(q, delay, out);
}
