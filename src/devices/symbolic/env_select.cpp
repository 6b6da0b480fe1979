// Fit selection and data preparation of envelope model synthesis.
#include "devices/symbolic/env_select.h"
#include "devices/symbolic/env_poly.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

using cplx = EnvSelectComplex;

// Decides which sampled matrix entries are worth a rational fit and prepares their data.
// ComputeMinMaxPeak must run first, as DecideWhichParamsToFit reads the extremes and the extrema
// count it leaves in each candidate; RemoveDCPole may then rewrite the listed samples, and
// RemoveUndesiredPts judges the values it leaves. An offset of 0 in the shared grid x marks a
// point to skip. EnvScatteringNumerators stands apart and converts a finished fit. The helper here
// sums the magnitudes of both parts, which lies between |z| and sqrt(2) |z|.
double size1(cplx z) { return std::fabs(z.real()) + std::fabs(z.imag()); }

// a * p + b * q, right-aligned.
Poly combine(cplx a, const Poly &p, cplx b, const Poly &q)
{
    std::vector<cplx> cp = EnvCoefficients(p), cq = EnvCoefficients(q);
    // Highest power first means that the constant terms must line up at the end: 1, 2, 3 plus 4, 5
    // gives 1, 6, 8.
    size_t n = std::max(cp.size(), cq.size());
    std::vector<cplx> r(n, cplx(0.0));
    for (size_t i = 0; i < cp.size(); ++i)
        r[n - cp.size() + i] += a * cp[i];
    for (size_t i = 0; i < cq.size(); ++i)
        r[n - cq.size() + i] += b * cq[i];
    return PolyFromCoeffs(r, true);
}

} // namespace

// With n = 3 and upper storage, (1, 1) lands at 3 + 1 - 1 = 3 and (2, 2) at 6 + 2 - 3 = 5, the
// last of six.
int DataIndex(int i, int j, int n, bool upper) { return upper ? i * n + j - i * (i + 1) / 2 : i * n + j; }

int FitDataIndex(int i, int j, int n, bool upper, bool reciprocal, bool symmetrical)
{
    if (reciprocal && j < i)
        std::swap(i, j);
    if (symmetrical) {
        // Both halves of the ports are taken as alike. With n = 4, (2, 3) moves to (0, 1), and (1,
        // 2) in the coupling block becomes its mirror (0, 3).
        int h = n / 2;
        if (i >= h) {
            i -= h;
            j -= h;
        } else if (j >= h && j - h < i) {
            int row = j - h;
            j = h + i;
            i = row;
        }
    }
    return DataIndex(i, j, n, upper);
}

bool IsThisAnEnvTL(const std::string &kind_name)
{
    std::string lower = kind_name;
    // The unsigned char parameter matters: tolower is undefined for negative char values other
    // than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    for (const char *part : {"tl", "lin", "drc", "coax", "pcslanted", "taper"})
        if (lower.find(part) != std::string::npos)
            return true;
    return false;
}

void ComputeMinMaxPeak(const EnvSelection &s, std::vector<EnvFitCandidate> &entries)
{
    for (EnvFitCandidate &e : entries) {
        e.extrema = 0;
        if (!e.data || s.points < 1)
            continue;
        const cplx *v = e.data;
        double max_re = v[0].real(), min_re = v[0].real(), max_im = v[0].imag(), min_im = v[0].imag();
        bool rising_re = s.points > 1 && v[1].real() > v[0].real();
        bool rising_im = s.points > 1 && v[1].imag() > v[0].imag();
        auto track = [&](double now, double before, double *largest, double *smallest, bool *rising) {
            double d = now - before;
            if (d > 0.0) {
                *largest = std::max(*largest, now);
                // A step of 1e-6 or less turns the direction without being counted as an extremum.
                if (d > 1e-6 && !*rising)
                    ++e.extrema;
                *rising = true;
            } else {
                *smallest = std::min(*smallest, now);
                if (d < -1e-6 && *rising)
                    ++e.extrema;
                *rising = false;
            }
        };
        for (int k = 1; k < s.points; ++k) {
            if (s.x[k] == 0.0)
                continue;
            track(v[k].real(), v[k - 1].real(), &max_re, &min_re, &rising_re);
            track(v[k].imag(), v[k - 1].imag(), &max_im, &min_im, &rising_im);
        }
        // Real and imaginary parts are tracked separately, so these are corners of the box around
        // the samples and need not be samples themselves.
        e.maxima = cplx(max_re, max_im);
        e.minima = cplx(min_re, min_im);
    }
}

void DecideWhichParamsToFit(EnvSelection *s, std::vector<EnvFitCandidate> &entries, std::vector<int> *list)
{
    int n = s->ports;
    bool scattering = s->data_kind == kEnvScattering;
    int matrix_entries = (int)entries.size() - (scattering ? n : 0);
    for (int r = matrix_entries; r < (int)entries.size(); ++r) {
        entries[(size_t)r].fit_kind = 0;
        entries[(size_t)r].selected = 0;
    }
    s->selected_count = 0;
    s->extrema_total = 0;
    for (int i = 0; i < n; ++i)
        for (int j = s->upper ? i : 0; j < n; ++j) {
            int p = FitDataIndex(i, j, n, s->upper, s->reciprocal, s->symmetrical);
            if (p < 0 || p >= matrix_entries)
                continue;
            EnvFitCandidate &e = entries[(size_t)p];
            e.row = i;
            e.column = j;
            // Several (i, j) can share one position, and the selected test counts it once.
            // Candidates must arrive with selected at 0, or they are listed below without being
            // judged.
            if ((s->really_one_port && i != j) || e.rational_mark || e.selected)
                continue;
            double spread = std::abs(e.maxima - e.minima);
            double big = std::max(std::abs(e.maxima), std::abs(e.minima));
            // Only a large entry that varies little counts as overflowing. Real admittances from
            // 5800 to 6000 give small = 5800 and are left out; from 100 to 6000 the spread exceeds
            // half of big, so small is 0 and the entry can be fitted.
            double small = spread <= 0.5 * big ? std::min(std::abs(e.maxima), std::abs(e.minima)) : 0.0;
            double threshold = (s->abs_trunc + s->rel_trunc * big) / 10.0;
            bool overflowing = (s->data_kind == kEnvAdmittance && small > 5000.0) ||
                               (s->data_kind == kEnvImpedance && small > 1e6);
            if (spread > threshold && !overflowing) {
                e.selected = 1;
                e.fit_kind = 4;
                e.positive_real = i == j && (s->data_kind == kEnvAdmittance || s->data_kind == kEnvImpedance);
                s->extrema_total += e.extrema;
                ++s->selected_count;
            } else
                e.fit_kind = 0;
        }
    list->clear();
    for (int p = 0; p < (int)entries.size(); ++p)
        if (entries[(size_t)p].selected)
            list->push_back(p);
    s->done = s->selected_count == 0;
    s->joint = s->extrema_total < 21;
}

bool RemoveDCPole(const EnvSelection &s, int harmonic, cplx *const *samples, int count)
{
    if (harmonic != 0 || s.data_kind != kEnvAdmittance || s.done || count < 1 || s.points < 1)
        return false;
    int m = s.points / 2;
    if (size1(samples[0][m]) < 7500.0)
        return false;
    int j = m;
    while (j < s.points && s.x[j] == 0.0)
        ++j;
    for (int e = 0; e < count; ++e) {
        cplx *v = samples[e];
        for (int k = 0; k < s.points; ++k)
            v[k] = cplx(-s.x[k] * v[k].imag(), s.x[k] * v[k].real());
        // The product with j x is 0 at a centre offset of 0, so the centre takes the real part of
        // the next point above it with a nonzero offset.
        if (j < s.points)
            v[m] = cplx(v[j].real(), 0.0);
    }
    return true;
}

void RemoveUndesiredPts(const EnvSelection &s, double *x, const cplx *const *samples, int count)
{
    if (s.data_kind != kEnvAdmittance)
        return;
    // The grid is shared, so one large sample drops the point for every listed entry.
    for (int e = 0; e < count; ++e)
        for (int k = 0; k < s.points; ++k)
            if (size1(samples[e][k]) > 1e4)
                x[k] = 0.0;
}

void EnvScatteringNumerators(const Poly &den, const Poly &N, cplx Zr, cplx Zc, bool diagonal, int harmonic, Poly *D,
                             Poly *B)
{
    if (harmonic == 0) {
        Zr = cplx(Zr.real(), 0.0);
        Zc = cplx(Zc.real(), 0.0);
    }
    if (diagonal) {
        // D = 1 - S, B = -(conj Zr + S Zr).
        *D = combine(1.0, den, -1.0, N);
        // Zr * c equals -conj Zr. For a real Zr, c is -1 and B becomes -Zr (den + N).
        cplx c = Zr.imag() == 0.0 ? cplx(-1.0) : -std::conj(Zr) / Zr;
        *B = combine(Zr * c, den, -Zr, N);
        return;
    }
    // With Zr = 50 and Zc = 200, w is 0.5, D is -0.5 N and B is -100 N.
    double w = std::sqrt(Zr.real() / Zc.real());
    *D = combine(-w, N, 0.0, N);
    *B = combine(Zc * -w, N, 0.0, N);
}
