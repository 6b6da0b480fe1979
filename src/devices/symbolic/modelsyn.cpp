// Lumped fits of frequency-domain devices for their time-domain forms.
#include "devices/symbolic/modelsyn.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tran/arbconv.h"
#include "utils/utils.h"

namespace {

using cplx = std::complex<double>;

} // namespace

int FitMeWithCRLC(YResponse response, void *instance, const char *, int flags, double w, ArbConv *arb)
{
    cplx Y[4];
    if (response(w, Y, instance, flags & ~8192) == 5)
        return 0;
    cplx y1 = Y[0] + Y[1], y2 = Y[3] + Y[1], Z = -1.0 / Y[1];
    double C1, C2, L, R = Z.real(), X = Z.imag();
    const bool lumped = (flags & 1024) != 0;
    if (lumped) {
        C1 = y1.imag() / w;
        C2 = y2.imag() / w;
        L = X / w;
        y1 = y2 = 0.0;
        X = 0.0;
    } else {
        // Slopes over a small step give the elements; the values at w stay
        // as constant terms.
        const double dw = std::fabs(w) * 9.4e-8;
        cplx Yd[4];
        if (response(w + dw, Yd, instance, flags & ~8192) == 5)
            return 0;
        const cplx y1d = Yd[0] + Yd[1], y2d = Yd[3] + Yd[1], Zd = -1.0 / Yd[1];
        C1 = (y1d.imag() - y1.imag()) / dw;
        C2 = (y2d.imag() - y2.imag()) / dw;
        L = (Zd.imag() - X) / dw;
    }
    status_printf("Freq:%g C1:%g C2:%g L:%g R:%g\n", w / 6.283185307179586, C1, C2, L, R);
    bool inexact = false;
    if (L < 0) {
        inexact = inexact || std::fabs(w) * L < -1e-6;
        L = 0;
    }
    if (R < 0) {
        inexact = inexact || R < -1e-6;
        R = 0;
        if (L == 0 && X == 0)
            R = 1e-4;
    }
    if (C1 < 0 || C2 < 0) {
        const double mean = (C1 + C2) / 2;
        inexact = inexact || std::fabs(w) * (C1 + C2) < -1e-6;
        C1 = C2 = mean >= 0 ? mean : 0;
    }
    const cplx z = lumped ? cplx(R, 0.0) : cplx(R, X);
    // Common denominator L s + Z; Y11 = (L C1 s^2 + (C1 Z + L y1) s + 1 + y1 Z)/D.
    arb->approximate = inexact ? 1 : 0;
    arb->denominator = PolyFromCoeffs({L, z}, true);
    if (arb->numerators.size() < 4)
        arb->numerators.resize(4);
    arb->numerators[0] = PolyFromCoeffs({L * C1, C1 * z + L * y1, 1.0 + y1 * z}, true);
    arb->numerators[1] = PolyFromCoeffs({-1.0}, true);
    arb->numerators[2] = PolyFromCoeffs({-1.0}, true);
    arb->numerators[3] = PolyFromCoeffs({L * C2, C2 * z + L * y2, 1.0 + y2 * z}, true);
    for (Poly &p : arb->numerators)
        StripLeadingZeros(&p);
    StripLeadingZeros(&arb->denominator);
    arb->kind = lumped ? kArbLaplace : (kArbLaplace | kArbPerFrequency);
    return 1;
}

namespace {

// Real polynomials of the passive synthesis, lowest power first.
using Coeffs = std::vector<double>;

struct SimpleRatPoly {
    Coeffs numerator, denominator;
};

Coeffs Product(const Coeffs &p, const Coeffs &q)
{
    if (p.empty() || q.empty())
        return {};
    Coeffs r(p.size() + q.size() - 1, 0.0);
    for (size_t i = 0; i < p.size(); ++i)
        for (size_t k = 0; k < q.size(); ++k)
            r[i + k] += p[i] * q[k];
    return r;
}

Coeffs Sum(const Coeffs &p, const Coeffs &q)
{
    Coeffs r(std::max(p.size(), q.size()), 0.0);
    for (size_t i = 0; i < p.size(); ++i)
        r[i] += p[i];
    for (size_t i = 0; i < q.size(); ++i)
        r[i] += q[i];
    return r;
}

// N/D with both divided by their largest coefficient magnitude.
void Simplify(SimpleRatPoly &r)
{
    double largest = 0.0;
    for (const Coeffs *p : {&r.numerator, &r.denominator})
        for (double c : *p)
            largest = std::max(largest, std::fabs(c));
    if (largest == 0.0)
        return;
    for (Coeffs *p : {&r.numerator, &r.denominator})
        for (double &c : *p)
            c /= largest;
}

// N' = N a + D b, D' = N c + D d: a section around the rest N/D.
SimpleRatPoly Combine(const SimpleRatPoly &rest, const Coeffs &a, const Coeffs &b, const Coeffs &c, const Coeffs &d)
{
    SimpleRatPoly r{Sum(Product(rest.numerator, a), Product(rest.denominator, b)),
                    Sum(Product(rest.numerator, c), Product(rest.denominator, d))};
    Simplify(r);
    return r;
}

// The kind of sample a section is extracted at: DC, infinity or a finite
// frequency.
enum class SectionKind { Dc, Infinity, General };

struct Section {
    SectionKind kind;
    double w;
    cplx Z;
};

SectionKind kind_of(double w) { return w == 0.0 ? SectionKind::Dc : w == -1.0 ? SectionKind::Infinity : SectionKind::General; }

// The constants of the section at a finite frequency.
struct GeneralSection {
    double o, t, u, v;
    explicit GeneralSection(double w, cplx Z)
    {
        const double e = Z.imag() / w;
        double g = e > 0 ? 1.5 : -1.0;
        if (e < 0.5 && std::fabs(e) > 2.22507385850721e-308)
            g /= std::fabs(e);
        const double m = (1 + (g - 1) * e) * w * w;
        o = (1 + g * e) / m;
        t = e * e / (1 + g * e);
        u = 1 / m;
        v = 1 / (o * w * w * w * w);
    }
};

// The value a remaining sample (wi, value) has once the section is taken out.
cplx transfer(const Section &s, double wi, cplx value)
{
    const double R = s.Z.real(), ri = value.real(), xi = value.imag(), d = ri - R;
    switch (s.kind) {
    case SectionKind::Dc: {
        if (wi == -1.0)
            return {d, 0.0};
        const double h = wi, q = d * d + xi * xi - 2 * xi * h + h * h;
        return {d * h * h / q, -h * (d * d + xi * (xi - h)) / q};
    }
    case SectionKind::Infinity: {
        if (wi == 0.0)
            return {d, 0.0};
        const double g2 = wi * ((R - ri) * (R - ri) + xi * xi), f = wi * (g2 + 2 * xi) + 1;
        return {d / f, (xi + g2) / f};
    }
    case SectionKind::General: {
        const GeneralSection k(s.w, s.Z);
        if (wi == 0.0)
            return {d, 0.0};
        if (wi == -1.0)
            return {d * k.v / k.o, 0.0};
        const double a = 1 - k.o * wi * wi + wi * xi * k.u, b = -k.u * wi * d;
        const double c = xi * (1 - wi * wi * k.v) - wi * k.t, f = (1 - wi * wi * k.v) * d, q = b * b + a * a;
        return {(c * b + a * f) / q, (a * c - b * f) / q};
    }
    }
    return value;
}

SimpleRatPoly combine(const Section &s, const SimpleRatPoly &rest)
{
    const double R = s.Z.real();
    switch (s.kind) {
    case SectionKind::Dc: return Combine(rest, {R, 1}, {0, R}, {1}, {0, 1});
    case SectionKind::Infinity: return Combine(rest, {1, R}, {R}, {0, 1}, {1});
    case SectionKind::General: {
        const GeneralSection k(s.w, s.Z);
        return Combine(rest, {1, R * k.u, k.o}, {R, k.t, R * k.v}, {0, k.u}, {1, 0, k.v});
    }
    }
    return rest;
}

// A positive-real N/D through every sample (w: 0 DC, -1 infinity), one
// section per sample at the smallest resistance; false when a resistance
// turns negative (the data are not positive-real). The sections are taken
// in a loop and combined from the last one back, so the depth does not grow
// with the sample count.
bool PositiveReal(std::vector<double> w, std::vector<cplx> values, SimpleRatPoly *result)
{
    std::vector<Section> sections;
    while (!values.empty()) {
        size_t pick = 0;
        for (size_t k = 1; k < values.size(); ++k)
            if (values[k].real() < values[pick].real())
                pick = k;
        if (values[pick].real() < 0)
            return false;
        Section s{kind_of(w[pick]), w[pick], values[pick]};
        w[pick] = w.back();
        values[pick] = values.back();
        w.pop_back();
        values.pop_back();
        for (size_t k = 0; k < values.size(); ++k)
            values[k] = transfer(s, w[k], values[k]);
        sections.push_back(s);
    }
    if (sections.empty())
        return false;
    const Section &last = sections.back();
    result->numerator =
        CreateSimpleRatPoly(last.kind == SectionKind::General ? last.w : 0.0, last.Z, &result->denominator);
    for (size_t k = sections.size() - 1; k-- > 0;)
        *result = combine(sections[k], *result);
    // A section around a zero rest leaves a factor s in both polynomials,
    // which would make the model 0/0 at DC: it is cancelled.
    while (result->numerator.size() > 1 && result->denominator.size() > 1 && result->numerator[0] == 0.0 &&
           result->denominator[0] == 0.0) {
        result->numerator.erase(result->numerator.begin());
        result->denominator.erase(result->denominator.begin());
    }
    return true;
}

// (N - D)/(N + D): the reflection of a normalised impedance N/D.
SimpleRatPoly P2BFunc(const SimpleRatPoly &r)
{
    Coeffs minus_d = r.denominator;
    for (double &c : minus_d)
        c = -c;
    SimpleRatPoly b{Sum(r.numerator, minus_d), Sum(r.numerator, r.denominator)};
    Simplify(b);
    return b;
}

Poly highest_first(const Coeffs &c)
{
    std::vector<PolyComplex> reversed(c.rbegin(), c.rend());
    Poly p = PolyFromCoeffs(reversed, false);
    StripLeadingZeros(&p);
    return p;
}

} // namespace

std::vector<double> CreateSimpleRatPoly(double w, cplx Z, std::vector<double> *denominator)
{
    double R = Z.real();
    const double X = Z.imag();
    if (R < 1e-7)
        R = std::fabs(X) * 0.001;
    SimpleRatPoly r;
    if (w == 0.0 || w == -1.0 || X == 0.0)
        r = {{R}, {1}};
    else if (X > 0)
        r = {{R, X / w}, {1}};
    else {
        const double g = 1 / (std::fabs(X) * w);
        r = {{1, R * g}, {0, g}};
    }
    Simplify(r);
    *denominator = r.denominator;
    return r.numerator;
}

double FindBestScale(int count, double *w)
{
    int first = -1;
    for (int i = 0; i < std::min(count, 3) && first < 0; ++i)
        if (w[i] > 0)
            first = i;
    if (first < 0)
        return 1.0;
    double lo = w[first], hi = w[first];
    for (int i = 0; i < count; ++i)
        if (w[i] > 0) {
            lo = std::min(lo, w[i]);
            hi = std::max(hi, w[i]);
        }
    const double scale = std::sqrt(lo * hi);
    for (int i = 0; i < count; ++i)
        if (w[i] > 0)
            w[i] /= scale;
    return scale;
}

int FitMeWithRational(int nports, int flags, const cplx *values, double *w, ArbConv *arb, const char *, int count)
{
    if (count < 1 || nports < 1)
        return 0;
    const double scale = FindBestScale(count, w);
    std::vector<double> frequencies(w, w + count);
    std::vector<cplx> data(values, values + count);
    SimpleRatPoly r;
    if (flags & 4) {
        if (!(flags & 1) && !(flags & 2))
            return 0;
        if (!(flags & 1))
            for (cplx &v : data)
                v = 1.0 / v;
        if (!PositiveReal(frequencies, data, &r))
            return 0;
        if (flags & 1)
            r = P2BFunc(r);
    } else if (flags & 16) {
        if (!(flags & 1))
            return 0;
        // Reflections S become the impedances (1 + S)/(1 - S) that the
        // reflection map (Z - 1)/(Z + 1) returns to S.
        for (cplx &v : data)
            v = (1.0 + v) / (1.0 - v);
        if (!PositiveReal(frequencies, data, &r))
            return 0;
        r = P2BFunc(r);
    } else
        return 0;
    arb->approximate = 0;
    arb->denominator = highest_first(r.denominator);
    if (arb->numerators.empty())
        arb->numerators.resize(1);
    arb->numerators[0] = highest_first(r.numerator);
    if (flags & 1)
        arb->reference_impedances.assign((size_t)nports, cplx(1.0, 0.0));
    arb->frequency_scale = scale;
    arb->frequency_shift = 0.0;
    arb->inverse = 0;
    arb->kind = kArbLaplace;
    return 1;
}
