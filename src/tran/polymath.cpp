// Polynomial arithmetic, substitutions, Sturm tests and Laguerre roots for the
// rational models of the convolution library.
#include "tran/polymath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "utils/param_words.h"
#include "utils/utils.h"

namespace {

using cplx = std::complex<double>;

// ln(n!) for n = 2..100, computed once.
double gFactorialLogs[101];

// The scaled complex quotient: dividing by the larger part first keeps it
// from overflowing.
cplx divide(cplx a, cplx b)
{
    double r, d;
    // Choosing the larger part of b as divisor keeps the ratio r within -1..1, so neither d nor
    // the numerators form b's squares.
    if (std::fabs(b.real()) >= std::fabs(b.imag())) {
        r = b.imag() / b.real();
        d = b.real() + r * b.imag();
        return {(a.real() + r * a.imag()) / d, (a.imag() - r * a.real()) / d};
    }
    r = b.real() / b.imag();
    d = b.imag() + r * b.real();
    return {(a.real() * r + a.imag()) / d, (a.imag() * r - a.real()) / d};
}

// Overwrites r with n zero coefficients of the given kind.
void reset(Poly *r, int n, bool complex)
{
    r->complex = complex;
    r->count = std::max(n, 0);
    r->storage.assign((size_t)r->count * (complex ? 2 : 1), 0.0);
}

// Takes a snapshot of the coefficients. The functions below compute in such a copy and write back
// through assign, which lets their result be one of their own operands.
std::vector<cplx> coefficients(const Poly *p)
{
    std::vector<cplx> c(std::max(p->count, 0));
    for (int i = 0; i < p->count; ++i)
        c[i] = p->at(i);
    return c;
}

void assign(Poly *r, const std::vector<cplx> &c, bool complex)
{
    reset(r, (int)c.size(), complex);
    for (size_t i = 0; i < c.size(); ++i)
        r->put((int)i, c[i]);
}

// Root mean square of the coefficients, so the figure does not grow merely with their count. An
// empty polynomial gives 0.
double magnitude(const Poly *p)
{
    if (p->count <= 0)
        return 0.0;
    double sum = 0.0;
    for (int i = 0; i < p->count; ++i)
        sum += std::norm(p->at(i));
    return std::sqrt(sum / p->count);
}

// Σ c_k·T_k with T_k built by the caller for each power k of p.
template <typename Term>
void substitute(Poly *r, const Poly *p, Term term)
{
    // r is wiped before p is read, so p must not be r; the callers pass a copy of their source. r
    // keeps its own kind, and PolyScaleAdd lengthens it as longer terms arrive.
    bool complex = r->complex;
    reset(r, 1, complex);
    Poly t;
    for (int i = 0; i < p->count; ++i) {
        int k = p->count - 1 - i;
        term(k, &t);
        PolyScaleAdd(r, &t, p->at(i));
    }
}

// |x(jw)|^2 as a real polynomial in w.
Poly squared_magnitude(const Poly *x)
{
    // For real w, a becomes the conjugate of x(jw) and b becomes x(jw) itself. With x = s + 1
    // these are -jw + 1 and jw + 1, and their product is w^2 + 1.
    Poly a, b, r;
    PolyCopy(&a, x);
    PolyCopy(&b, x);
    PolyConjugate(&a);
    PolyStoW(&b);
    r.complex = true;
    PolyMpy(&r, &a, &b);
    return r;
}

Poly real_part(const Poly *p)
{
    Poly r;
    reset(&r, p->count, false);
    for (int i = 0; i < p->count; ++i)
        r.put(i, p->at(i).real());
    return r;
}

// The drop in Sturm sign changes between two points counts the distinct real roots between them.
// Returns 0 when P has no sign-changing root found within ±1000, -1 when a root lies between -1
// and 1, and 1 when roots lie only further out.
int passivity_verdict(const Poly *P)
{
    static const double kPoints[4] = {-1000.0, -1.0, 1.0, 1000.0};
    int changes[4];
    double values[4];
    int rc = EvalSturm(P, 4, kPoints, changes, values);
    if (changes[0] == changes[3])
        return 0;
    // A single root of even multiplicity touches zero without crossing it. For (w-1)^2 the changes
    // are 1 and 0 at the outer points, and EvalSturm returns 1, the degree of the factor shared
    // with the derivative, so the verdict is still 0.
    if (std::abs(changes[0] - changes[3]) == 1 && rc % 2 == 1)
        return 0;
    return changes[1] != changes[2] ? -1 : 1;
}

} // namespace

std::vector<Poly> PolyAlloc(int n, bool complex, int k)
{
    std::vector<Poly> records(std::max(k, 0));
    for (Poly &p : records) {
        p.complex = complex;
        p.count = n;
        if (n > 0)
            p.storage.assign((size_t)n * (complex ? 2 : 1), 0.0);
    }
    return records;
}

void PolyArrayAlloc(Poly *p)
{
    if (p->count >= 1 && p->storage.empty())
        p->storage.assign((size_t)p->count * (p->complex ? 2 : 1), 0.0);
}

// Only grows the storage; count is left alone, and values already stored stay in place.
void PolyReserve(Poly *p, int n)
{
    size_t need = (size_t)std::max(n, 0) * (p->complex ? 2 : 1);
    if (p->storage.size() < need)
        p->storage.resize(need, 0.0);
}

void PolyResize(Poly *p, int n)
{
    int old = std::max(p->count, 0);
    PolyReserve(p, n);
    p->count = std::max(n, 0);
    // Coefficients run from the highest power down, so adding zeros at the end multiplies by a
    // power of s: {1, 2} resized to 3 is s^2 + 2s. The explicit zeros also overwrite stale values
    // left in storage by an earlier, longer use.
    for (int i = old; i < p->count; ++i)
        p->put(i, 0.0);
}

Poly PolyFromCoeffs(const std::vector<PolyComplex> &c, bool complex)
{
    Poly p;
    assign(&p, c, complex);
    return p;
}

void PolyClear(Poly *p)
{
    PolyReserve(p, p->count);
    for (int i = 0; i < p->count; ++i)
        p->put(i, 0.0);
}

void PolyCopy(Poly *r, const Poly *p)
{
    if (r == p)
        return;
    // A count of -1 marks a result whose kind is still open, and it takes p's kind. Otherwise the
    // kind set in r beforehand stands.
    if (r->count == -1)
        r->complex = p->complex;
    assign(r, coefficients(p), r->complex);
}

void PolyAdd(Poly *r, const Poly *p, const Poly *q)
{
    // The constant terms sit at the end, so the shorter operand is shifted right by the difference
    // in length: {1, 0, 1} + {1, 1} gives {1, 1, 2}. Unlike PolyMpy, the result's kind comes from
    // the operands.
    int n = std::max(p->count, q->count);
    std::vector<cplx> c(std::max(n, 0));
    for (int i = 0; i < p->count; ++i)
        c[n - p->count + i] += p->at(i);
    for (int i = 0; i < q->count; ++i)
        c[n - q->count + i] += q->at(i);
    assign(r, c, p->complex || q->complex);
}

void PolyMpy(Poly *r, const Poly *p, const Poly *q)
{
    if (p->count <= 0 || q->count <= 0) {
        r->count = 0;
        return;
    }
    std::vector<cplx> c((size_t)(p->count + q->count - 1));
    for (int i = 0; i < p->count; ++i)
        for (int k = 0; k < q->count; ++k)
            c[i + k] += p->at(i) * q->at(k);
    // The product is stored in the kind r already has, so the caller sets r->complex before the
    // call.
    assign(r, c, r->complex);
}

void PolyScale(Poly *p, PolyComplex c)
{
    for (int i = 0; i < p->count; ++i)
        p->put(i, p->complex ? p->at(i) * c : p->at(i) * c.real());
}

// Adds c·p to r. When p is longer, r first gains zeros at the high-power end so that equal powers
// line up.
void PolyScaleAdd(Poly *r, const Poly *p, PolyComplex c)
{
    std::vector<cplx> sum = coefficients(r);
    if (p->count > (int)sum.size())
        sum.insert(sum.begin(), p->count - sum.size(), 0.0);
    int n = (int)sum.size();
    for (int i = 0; i < p->count; ++i)
        sum[n - p->count + i] += c * p->at(i);
    assign(r, sum, r->complex);
}

void PolyNegate(Poly *p) { PolyScale(p, -1.0); }

void PolyDifferentiate(Poly *r, const Poly *p)
{
    std::vector<cplx> c(std::max(p->count - 1, 0));
    for (int i = 0; i + 1 < p->count; ++i)
        c[i] = p->at(i) * double(p->count - 1 - i);
    // Entry i belongs to the power count - 1 - i: {3, 2, 1} becomes {6, 2}. A constant becomes an
    // empty polynomial, not a single zero.
    assign(r, c, p->complex);
}

void PolyMpyByS(Poly *p) { PolyMpyBySN(p, 1); }

void PolyMpyBySN(Poly *p, int n) { PolyResize(p, std::max(p->count, 0) + std::max(n, 0)); }

void PolyReverse(Poly *p)
{
    std::vector<cplx> c = coefficients(p);
    std::reverse(c.begin(), c.end());
    assign(p, c, p->complex);
}

void StripLeadingZeros(Poly *p)
{
    int lead = 0;
    // Only exact zeros are dropped, and the last coefficient stays, so an all-zero polynomial ends
    // with count 1.
    while (p->count - lead > 1 && p->at(lead) == cplx(0.0, 0.0))
        ++lead;
    if (lead == 0)
        return;
    std::vector<cplx> c = coefficients(p);
    c.erase(c.begin(), c.begin() + lead);
    assign(p, c, p->complex);
}

// Puts s = jw into p by multiplying each coefficient by j^k, which repeats every four powers; s^2
// becomes -w^2. The result is a complex polynomial in w.
void PolyStoW(Poly *p)
{
    static const cplx kPowers[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    std::vector<cplx> c = coefficients(p);
    for (int i = 0; i < p->count; ++i)
        c[i] *= kPowers[(p->count - 1 - i) % 4];
    assign(p, c, true);
}

void PolyConjugate(Poly *p)
{
    static const cplx kPowers[4] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
    std::vector<cplx> c = coefficients(p);
    for (int i = 0; i < p->count; ++i)
        c[i] = std::conj(c[i]) * kPowers[(p->count - 1 - i) % 4];
    assign(p, c, true);
}

// Horner's scheme. A nonzero order reads the first coefficient as the highest power, and zero
// reads it as the constant: {1, 2} at x = 3 gives 5 or 7. An empty polynomial gives 0.
PolyComplex PolyEvaluate(const Poly *p, PolyComplex x, int order)
{
    cplx sum = 0.0;
    for (int i = 0; i < p->count; ++i)
        sum = sum * x + p->at(order ? i : p->count - 1 - i);
    return sum;
}

void PolyEvaluateFreqArray(const Poly *p, PolyComplex *out, const double *w, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = PolyEvaluate(p, cplx(0.0, w[i]), 1);
}

// Expands (a·s + b)^n; the coefficient of s^k goes to index n - k. n must not be negative.
void PolyGenBinomial(Poly *r, int n, PolyComplex a, PolyComplex b)
{
    std::vector<cplx> c((size_t)n + 1);
    const bool unit = a == cplx(1.0, 0.0);
    for (int k = 0; k <= n; ++k) {
        cplx term = bico(n, k) * std::pow(b, n - k);
        if (!unit)
            term *= std::pow(a, k);
        c[n - k] = term;
    }
    assign(r, c, r->complex);
}

// Forms p(a·s + b); note that b comes before a in the arguments. For p = s^2, b = 1 and a = 2 the
// result is {4, 4, 1}.
void PolyLinXform(Poly *r, const Poly *p, PolyComplex b, PolyComplex a)
{
    if (p->count <= 0) {
        r->count = 0;
        return;
    }
    if (b == cplx(0.0, 0.0) && a == cplx(1.0, 0.0)) {
        assign(r, coefficients(p), r->count == -1 ? p->complex : r->complex);
        return;
    }
    if (r->count == -1)
        r->complex = p->complex;
    Poly source = *p;
    substitute(r, &source, [&](int k, Poly *t) {
        t->complex = true;
        PolyGenBinomial(t, k, a, b);
    });
}

// Forms p(a(s-1)/(s+1)) multiplied by (s+1)^N, which clears the fractions. N must be at least the
// degree of p, and a numerator and denominator need the same N for the factor to cancel in their
// ratio.
void PolyBilXform(Poly *r, const Poly *p, PolyComplex a, int N)
{
    r->complex = p->complex;
    Poly source = *p;
    Poly minus, plus;
    substitute(r, &source, [&](int k, Poly *t) {
        t->complex = true;
        minus.complex = plus.complex = true;
        PolyGenBinomial(&minus, k, 1.0, -1.0);
        PolyScale(&minus, std::pow(a, k));
        if (N - k > 0) {
            PolyGenBinomial(&plus, N - k, 1.0, 1.0);
            PolyMpy(t, &minus, &plus);
        } else
            PolyCopy(t, &minus);
    });
}

void PolyBandpassXform(Poly *r, const Poly *p, double w0, int N)
{
    if (p->count <= 0) {
        r->count = 0;
        return;
    }
    Poly source = *p;
    substitute(r, &source, [&](int k, Poly *t) {
        t->complex = true;
        PolyGenBinomial(t, k, 1.0, w0 * w0); // (u + w0^2)^k in u = s^2
        // Forms p((s^2 + w0^2)/s)·s^N. Spacing the entries by two turns powers of u into powers of
        // s^2, and the N - k zeros left at the end supply s^(N-k). With k = 1, N = 2 and w0 = 3
        // the term is {1, 0, 9, 0}. N must not be below the degree of p.
        std::vector<cplx> c((size_t)2 * k + 1 + (size_t)(N - k));
        for (int i = 0; i <= k; ++i)
            c[2 * i] = t->at(i);
        assign(t, c, true);
    });
}

void PolyInverseXform(Poly *r, const Poly *p, int N)
{
    if (p->count <= 0) {
        r->count = 0;
        return;
    }
    // Forms s^N·p(1/s): {1, 2} with N = 2 becomes {2, 1, 0}. An N below the degree of p cuts
    // nothing off.
    std::vector<cplx> c = coefficients(p);
    std::reverse(c.begin(), c.end());
    if ((int)c.size() < N + 1)
        c.resize((size_t)N + 1, 0.0);
    assign(r, c, r->count == -1 ? p->complex : r->complex);
}

PolyComplex EvalRatPolyAtInf(const Poly *n, const Poly *d)
{
    if (!n || n->count <= 0)
        return 0.0;
    // The counts stand for the degrees, so leading zeros must be stripped beforehand. 1e10 stands
    // in for an infinite limit; equal degrees give the ratio of the leading coefficients.
    if (n->count > d->count)
        return 1e10;
    if (n->count < d->count)
        return 0.0;
    return divide(n->at(0), d->at(0)).real();
}

void ConMinPoly(Poly *r, const Poly *p, const Poly *q, PolyComplex c)
{
    Poly scaled, negated;
    if (q) {
        assign(&scaled, coefficients(q), true);
        if (c != cplx(1.0, 0.0))
            PolyScale(&scaled, c);
    } else
        scaled = PolyFromCoeffs({c}, true);
    assign(&negated, coefficients(p), true);
    PolyNegate(&negated);
    // Forms c·q - p, or c - p when q is null. p's kind is read before the sum is written because r
    // may be p; the complex working result is then stored in that kind.
    bool complex = p->complex;
    PolyAdd(r, &scaled, &negated);
    assign(r, coefficients(r), complex);
}

void ConPlusPoly(Poly *r, const Poly *p, const Poly *q, PolyComplex c)
{
    Poly negated;
    assign(&negated, coefficients(p), p->complex);
    PolyNegate(&negated);
    ConMinPoly(r, &negated, q, c);
}

// One step of long division: subtracts the multiple of q that cancels p's leading term and drops
// that term, whatever rounding left in it. {1, 3, 2} by {1, 1} gives a quotient of 1 and leaves
// {2, 2}.
void SimplePolyDivide(Poly *p, const Poly *q, PolyComplex *quot)
{
    cplx ratio = p->complex ? divide(p->at(0), q->at(0)) : cplx(p->at(0).real() / q->at(0).real(), 0.0);
    *quot = ratio;
    std::vector<cplx> c = coefficients(p);
    for (int i = 0; i < q->count && i < (int)c.size(); ++i)
        c[i] -= ratio * q->at(i);
    c.erase(c.begin());
    assign(p, c, p->complex);
}

void SturmPolyDivide(Poly *r, Poly *d, double *scale)
{
    // The threshold is relative to the incoming scale. Negligible leading coefficients of d are
    // removed first, since dividing by them would blow up the quotients.
    const double floor_value = *scale * 9.4e-8 / 100;
    while (d->count > 1 && std::abs(d->at(0)) < floor_value) {
        std::vector<cplx> c = coefficients(d);
        c.erase(c.begin());
        assign(d, c, d->complex);
    }
    cplx quot;
    for (int steps = r->count - d->count + 1; steps > 0; --steps)
        SimplePolyDivide(r, d, &quot);
    // The Sturm sequence needs the negated remainder. A scale of 0 on return tells EvalSturm that
    // the remainder vanished and the sequence is over.
    PolyNegate(r);
    double m = magnitude(r);
    *scale = m < floor_value ? 0.0 : m;
}

int EvalSturm(const Poly *p, int n, const double *x, int *changes, double *values)
{
    for (int i = 0; i < n; ++i) {
        values[i] = PolyEvaluate(p, x[i], 1).real();
        changes[i] = 0;
    }
    Poly w1, w2;
    PolyDifferentiate(&w1, p);
    w1 = real_part(&w1);
    w2 = real_part(p);
    double scale = magnitude(&w1);
    if (scale == 0.0)
        return 0;
    for (;;) {
        for (int i = 0; i < n; ++i) {
            double v = PolyEvaluate(&w1, x[i], 1).real();
            // values holds the last nonzero value at each point. A zero is skipped, so it counts
            // as no change and the next member is compared with the one before it.
            if (v != 0.0) {
                if (v * values[i] < 0)
                    ++changes[i];
                values[i] = v;
            }
        }
        if (w1.count <= 1)
            return 0;
        SturmPolyDivide(&w2, &w1, &scale);
        // A vanished remainder means that p and its derivative share the last divisor. The
        // remainder's count is one less than the divisor's, which equals the degree of that common
        // factor.
        if (scale == 0.0)
            return w2.count;
        std::swap(w1, w2);
    }
}

int PolyGTOne(const Poly *num, const Poly *den)
{
    // P(w) = |num|^2 - 1.01·|den|^2, so P > 0 where the squared ratio exceeds 1.01. The sample at
    // w = 0.1 settles the sign there; after it only crossings matter. For 1/(s+1), P = -1.01w^2 -
    // 0.01 has no real root and the result is 0.
    Poly n2 = squared_magnitude(num), d2 = squared_magnitude(den), P;
    PolyScale(&d2, -1.01);
    P.complex = true;
    PolyAdd(&P, &n2, &d2);
    P = real_part(&P);
    if (PolyEvaluate(&P, 0.1, 1).real() > 0)
        return -1;
    return passivity_verdict(&P);
}

int PolyLTZero(const Poly *num, const Poly *den)
{
    Poly a, b, P;
    assign(&a, coefficients(num), true);
    assign(&b, coefficients(den), true);
    // num times the conjugate of den has the same sign of real part as num/den, because the two
    // differ only by the positive factor |den|^2.
    PolyStoW(&a);
    PolyConjugate(&b);
    P.complex = true;
    PolyMpy(&P, &a, &b);
    P = real_part(&P);
    if (PolyEvaluate(&P, 0.0, 1).real() < 0)
        return -1;
    return passivity_verdict(&P);
}

void my_laguer(const PolyComplex *a, int m, PolyComplex *x, double eps, int polish)
{
    double dxold = std::abs(*x);
    for (int iteration = 1; iteration <= 100; ++iteration) {
        // Here a[0] is the constant term, the reverse of Poly's order. After the loop b is the
        // value at x, d the first derivative and f half the second, while err bounds the rounding
        // error in b.
        cplx b = a[m], d = 0.0, f = 0.0;
        double err = std::abs(b);
        const double abx = std::abs(*x);
        for (int j = m - 1; j >= 0; --j) {
            f = *x * f + d;
            d = *x * d + b;
            b = *x * b + a[j];
            err = std::abs(b) + abx * err;
        }
        if (std::abs(b) <= 6e-12 * err)
            return;
        cplx g = d / b, g2 = g * g, h = g2 - 2.0 * f / b;
        cplx sq = std::sqrt(double(m - 1) * (double(m) * h - g2));
        cplx gp = g + sq, gm = g - sq;
        // The larger denominator gives the smaller step, towards the nearer root.
        if (std::abs(gp) < std::abs(gm))
            gp = gm;
        cplx dx = double(m) / gp;
        cplx x1 = *x - dx;
        if (x1 == *x)
            return;
        *x = x1;
        double cdx = std::abs(dx);
        // After six rounds a step that no longer shrinks means rounding has taken over. Polishing
        // relies on this and the other exact tests, not on eps.
        if (iteration > 6 && cdx >= dxold)
            return;
        dxold = cdx;
        if (!polish && cdx <= eps * std::abs(*x))
            return;
    }
    PrintErrorMessages(kLevelWarning, nullptr, "\n <laguer> Too many iterations.");
}

void my_zroots(const PolyComplex *a, int m, PolyComplex *roots, int polish)
{
    std::vector<cplx> work(a, a + m + 1);
    for (int j = m; j >= 1; --j) {
        cplx x(2e-12, 0.0);
        // Starting near zero tends to find small roots first, which keeps the deflation stable.
        my_laguer(work.data(), j, &x, 2e-12, 0);
        if (std::fabs(x.imag()) <= 4e-12 * std::fabs(x.real()))
            x.imag(0.0);
        roots[j] = x;
        // Deflation by (s - x), synthetic division from the top.
        cplx b = work[j];
        // With {2, -3, 1} and root 1 this leaves {-2, 1}, that is s - 2; the final b is the
        // remainder and is discarded.
        for (int jj = j - 1; jj >= 0; --jj) {
            cplx c = work[jj];
            work[jj] = b;
            b = x * b + c;
        }
        work.resize(j);
    }
    // Polishing uses the original coefficients, since those in work carry the errors of each
    // deflation.
    if (polish)
        for (int j = 1; j <= m; ++j)
            my_laguer(a, m, &roots[j], 2e-12, 1);
    // Insertion sort by ascending real part. Roots occupy indices 1 to m, so the array needs m + 1
    // entries.
    for (int j = 2; j <= m; ++j) {
        cplx x = roots[j];
        int i = j - 1;
        for (; i >= 1 && roots[i].real() > x.real(); --i)
            roots[i + 1] = roots[i];
        roots[i + 1] = x;
    }
}

void PolyFactor(PolyComplex *roots, const Poly *p, int polish, int reverse)
{
    if (p->count <= 1)
        return;
    const int m = p->count - 1;
    std::vector<cplx> a((size_t)m + 1);
    // my_zroots expects the constant term first, so a nonzero reverse yields p's own roots. For
    // {1, -2} that is 2; without it the result is the reciprocal, 0.5.
    for (int i = 0; i <= m; ++i)
        a[i] = p->at(reverse ? m - i : i);
    my_zroots(a.data(), m, roots, polish);
}

double factln(int n)
{
    if (n < 0)
        PrintErrorMessages(kLevelError, nullptr, "    Negative factorial.");
    if (n <= 1)
        return 0.0;
    if (n > 100)
        return std::lgamma(n + 1.0);
    // Zero marks an entry not yet computed, which is unambiguous because ln(n!) is positive from n
    // = 2 on.
    if (gFactorialLogs[n] == 0.0)
        gFactorialLogs[n] = std::lgamma(n + 1.0);
    return gFactorialLogs[n];
}

// Working in logarithms avoids huge factorials, and rounding restores the whole number: bico(4, 2)
// is exp(ln 24 - 2 ln 2), rounded to 6.
double bico(int n, int k) { return std::floor(std::exp(factln(n) - factln(k) - factln(n - k)) + 0.5); }

void reinit_polymath() { std::fill(std::begin(gFactorialLogs), std::end(gFactorialLogs), 0.0); }
