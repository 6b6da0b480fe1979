// Line forms fitted from an element's own responses (see line_fits.h).
#include "devices/symbolic/line_fits.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "devices/device_support.h"
#include "tran/arbconv.h"
#include "utils/param_words.h"
#include "utils/utils.h"
#include "xsec/dense.h"

namespace {

using cplx = std::complex<double>;
using xsec::ComplexMatrix;

constexpr double kFivePhaseDegrees = 0.08726646259978629; // 5 degrees, in radians
constexpr double kLargestTransmission = 0.999999906;     // a lossless mode is kept just below 1
constexpr double kLightSpeed = 2.997925e8;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSameVector = 9.4e-8;
constexpr int kModeLine = 0x1000;
constexpr int kModeChanged = 0x1;
constexpr int kModeBaseband = 0x400;
constexpr int kElementFailed = -2; // the element did not answer: the fit fails

bool holds_impedances(const ArbConv *arb) { return (arb->kind & kArbWaveForm) && (arb->kind & kArbLineSet); }

// The element at one frequency, with the line-form bit cleared so that it
// answers its matrix: Y (n x n) directly, or S with reference impedances
// converted to Y.
struct ElementCall {
    LineFitEval fn;
    const char *name;
    int mode;
    int n;
    UserParamValue *values;
    void *substrate;
    void **saved;
    int fit_mode;
    std::vector<cplx> s; // n x n + n, S-answering elements only

    const char *instance() const { return name ? name : ""; }
};

// Y = Yr^1/2 (I - S) (I + S)^-1 Yr^1/2 with Yr the reciprocal reference
// impedances; false when I + S is singular.
bool s_to_y(int n, const cplx *S, const cplx *z, cplx *Y)
{
    ComplexMatrix plus(n), inverse(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            plus(i, j) = S[i * n + j] + (i == j ? 1.0 : 0.0);
    if (!xsec::Cmatrix_inversion(plus, &inverse))
        return false;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            cplx sum = 0.0;
            for (int k = 0; k < n; ++k)
                sum += ((i == k ? 1.0 : 0.0) - S[i * n + k]) * inverse(k, j);
            Y[i * n + j] = sum / std::sqrt(z[i] * z[j]);
        }
    return true;
}

// 0, or 5 when the element failed or its S could not be converted.
int GetYParam(ElementCall &call, double w, cplx *Y)
{
    const int mode = call.mode & ~kModeLine;
    const bool s_form = (call.fit_mode & kFitSParameters) != 0;
    double *out = reinterpret_cast<double *>(s_form ? call.s.data() : Y);
    const int result = call.fn(call.name, mode, w, out, call.n, call.values, call.substrate, call.saved);
    if (result == 0 || result == kRefused)
        return kRefused;
    // The element has taken any change of its parameters: the rest of the
    // run reuses what it set up.
    call.mode &= ~kModeChanged;
    const size_t nn = static_cast<size_t>(call.n) * call.n;
    if (s_form && !s_to_y(call.n, call.s.data(), call.s.data() + nn, Y)) {
        PrintErrorMessages(kLevelError, "envelope analysis TL fitting", "    The S to Y parameter conversion failed.\n%s\n%s",
                           call.instance(), "    The matrix I + S is singular.\n");
        return kRefused;
    }
    if ((call.fit_mode & kFitMeanEnds) && call.n == 2 && Y[0] != Y[3]) {
        // The root nearer the ends' mean: a passive two-port's diagonal
        // admittances lie in the same half-plane.
        cplx mean = std::sqrt(Y[0] * Y[3]);
        if (std::real(mean * std::conj(Y[0] + Y[3])) < 0.0)
            mean = -mean;
        Y[0] = Y[3] = mean;
    }
    return 0;
}

double phase_of(cplx z) { return z == cplx(0.0, 0.0) ? 0.0 : std::fabs(std::atan2(z.imag(), z.real())); }

// The frequency run: the step, and the requested frequency moved up when
// the run would reach zero or below (the elements' formulas do not hold at
// negative frequencies).
double run_step(double delay_span) { return delay_span > 0.0 ? kFivePhaseDegrees / delay_span : 0.0; }
double run_start(double w, double dw) { return w < 11.0 * dw ? 13.0 * dw : w; }

// e^-theta from an eigenvalue -cosh(theta) of Y12^-1 Y11: the root of
// magnitude at most 1.
cplx CoshToExp(cplx lambda)
{
    const cplx x = -lambda, root = std::sqrt(x * x - 1.0);
    cplx r = x + root;
    if (std::norm(r) > 1.0)
        r = x - root;
    return r;
}

// The coupled-line work record of one fit.
struct NtlWork {
    int n, m;
    std::vector<cplx> Y;
    ComplexMatrix Y11, Y12, A, V;
    std::vector<cplx> lambda;
};

// The modes at one frequency: V and lambda, left as they were when the
// frequency gives no eigen form (singular Y12, no convergence).
int CalculateEigenForm(ElementCall &call, NtlWork &work, double w)
{
    if (GetYParam(call, w, work.Y.data()))
        return kElementFailed;
    const int m = work.m, n = work.n;
    const bool reversed = (call.fit_mode & kFitFarReversed) != 0;
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c) {
            work.Y11(r, c) = work.Y[static_cast<size_t>(r) * n + c];
            work.Y12(r, c) = work.Y[static_cast<size_t>(r) * n + (reversed ? n - 1 - c : m + c)];
        }
    xsec::LuFactors lu;
    if (!xsec::LU_decomp(work.Y12, &lu))
        return -1;
    std::vector<cplx> column(static_cast<size_t>(m));
    for (int c = 0; c < m; ++c) {
        for (int r = 0; r < m; ++r)
            column[static_cast<size_t>(r)] = work.Y11(r, c);
        xsec::Zgesl(lu, column.data());
        for (int r = 0; r < m; ++r)
            work.A(r, c) = column[static_cast<size_t>(r)];
    }
    // Uncoupled lines give a diagonal A; a trace of coupling gives the
    // eigen-solver well-defined vectors.
    bool diagonal = true;
    for (int r = 0; r < m && diagonal; ++r) {
        const double d = std::fabs(work.A(r, r).real()) + std::fabs(work.A(r, r).imag());
        for (int c = 0; c < m; ++c)
            if (c != r && std::fabs(work.A(r, c).real()) + std::fabs(work.A(r, c).imag()) > 1e-12 * d)
                diagonal = false;
    }
    if (diagonal)
        for (int r = 0; r < m; ++r) {
            const double d = std::fabs(work.A(r, r).real()) + std::fabs(work.A(r, r).imag());
            for (int c = 0; c < m; ++c)
                if (c != r)
                    work.A(r, c) = cplx(1e-12 * d, 0.0);
        }
    std::vector<cplx> values;
    ComplexMatrix vectors;
    if (xsec::ceigv(work.A, &values, &vectors) >= 3)
        return -1;
    for (int c = 0; c < m; ++c) {
        double norm = 0.0;
        for (int r = 0; r < m; ++r)
            norm += std::norm(vectors(r, c));
        if (norm == 0.0)
            return kRefused;
        norm = std::sqrt(norm);
        for (int r = 0; r < m; ++r)
            vectors(r, c) /= norm;
    }
    work.V = vectors;
    for (int k = 0; k < m; ++k)
        work.lambda[static_cast<size_t>(k)] = CoshToExp(values[static_cast<size_t>(k)]);
    return 0;
}

// The column of V nearest the reference vector (the first on a tie; the
// first closer than kSameVector at once), among the columns not taken yet
// by an earlier reference: modes of equal factors (identical uncoupled
// lines) have no distinct vectors, and each mode must keep a column of its
// own.
int TrackEigenVector(int m, const ComplexMatrix &V, const std::vector<cplx> &reference, std::vector<bool> &taken)
{
    int best = -1;
    double best_distance = 0.0;
    for (int c = 0; c < m; ++c) {
        if (taken[static_cast<size_t>(c)])
            continue;
        double d = 0.0;
        for (int r = 0; r < m; ++r)
            d += std::norm(V(r, c) - reference[static_cast<size_t>(r)]);
        d = std::sqrt(d);
        if (d < kSameVector) {
            best = c;
            break;
        }
        if (best < 0 || d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    taken[static_cast<size_t>(best)] = true;
    return best;
}

std::vector<cplx> column_of(int m, const ComplexMatrix &V, int c)
{
    std::vector<cplx> v(static_cast<size_t>(m));
    for (int r = 0; r < m; ++r)
        v[static_cast<size_t>(r)] = V(r, c);
    return v;
}

bool size_fits(int n)
{
    // n x n + n complex values, with room to spare for the blocks, within
    // half the machine's memory.
    return static_cast<double>(n) * n * sizeof(cplx) * 4.0 <= machine_memory_bytes() / 2;
}

} // namespace

namespace line_fit {

void FindY0Gamma(cplx *Y0, cplx *z, const cplx *Y)
{
    const cplx y11 = Y[0], y12 = Y[1];
    *Y0 = std::sqrt(y11 * y11 - y12 * y12);
    *z = (*Y0 - y11) / y12;
}

cplx ComplexLog(cplx z)
{
    if (z == cplx(0.0, 0.0))
        return cplx(std::log(0.0), 0.0);
    return cplx(std::log(std::abs(z)), std::atan2(z.imag(), z.real()));
}

void EstimatePhaseDelay(double *slope, cplx *at_w, cplx z, const cplx *values, int count, int stride)
{
    const double a0 = phase_of(z);
    std::vector<double> p(static_cast<size_t>(count) + 1), e(static_cast<size_t>(count) + 1);
    p[0] = a0;
    for (int k = 1; k <= count; ++k)
        p[static_cast<size_t>(k)] = phase_of(values[static_cast<size_t>(k - 1) * stride]);
    for (int k = 1; k <= count; ++k)
        e[static_cast<size_t>(k)] = p[static_cast<size_t>(k - 1)] - p[static_cast<size_t>(k)];
    // Which way the phase runs: a change of direction inside the run, or
    // the direction of its last step.
    int which = 0;
    for (int k = 2; k <= count && !which; ++k)
        if ((e[static_cast<size_t>(k)] > 0) != (e[static_cast<size_t>(k - 1)] > 0))
            which = e[static_cast<size_t>(k)] <= 0 ? 2 : 4;
    if (!which)
        which = e[static_cast<size_t>(count)] <= 0 ? 1 : 3;
    double sum = 0.0;
    for (int k = 1; k <= count; ++k)
        sum += std::fabs(e[static_cast<size_t>(k)]);
    const double mean = -sum / count;
    int outlier = 1;
    for (int k = 2; k <= count; ++k)
        if (std::fabs(std::fabs(e[static_cast<size_t>(k)]) + mean) >
            std::fabs(std::fabs(e[static_cast<size_t>(outlier)]) + mean))
            outlier = k;
    const double worst = std::fabs(e[static_cast<size_t>(outlier)]);
    *slope = count > 1 ? (worst + count * mean) / (count - 1) : mean;
    if (outlier == 1) {
        if (which == 1 && std::fabs((a0 + p[1]) + *slope) < std::fabs(worst + *slope))
            which = 2;
        else if (which == 3 && std::fabs(std::fabs((kTwoPi - a0) - p[1]) + *slope) < std::fabs(worst + *slope))
            which = 4;
    }
    const double phase = (which == 1 || which == 4) ? a0 : -a0;
    *at_w = cplx(std::abs(z), phase);
}

} // namespace line_fit

double MaxDelay(const double *permittivities, int count, double length)
{
    double largest = 0.0;
    for (int i = 0; i < count; ++i)
        largest = std::max(largest, permittivities[i]);
    return std::sqrt(largest) * length / kLightSpeed;
}

namespace {

// Y0 and e^-gamma L of a two-port line at w. A near-lossless line a whole
// number of half waves long has admittances that grow without bound there
// (|Y12| / |Y0| = 1 / |sinh gamma L|), and Y11^2 - Y12^2 cancels away Y0's
// digits: where |Y12| exceeds 1e5 |Y0| (or either is not finite) both are
// the means of the values at w (1 -+ 1e-5), which meet the limit at w to
// the second order of the offset. 0, or 5 when the element fails.
int y0_gamma_at(ElementCall &call, double w, cplx *Y0, cplx *z)
{
    constexpr double kIllConditioned = 1e5, kBeside = 1e-5;
    cplx Y[4];
    if (GetYParam(call, w, Y))
        return kRefused;
    line_fit::FindY0Gamma(Y0, z, Y);
    auto finite = [](cplx v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); };
    if (w == 0.0 || (finite(*Y0) && finite(*z) && std::abs(Y[1]) <= kIllConditioned * std::abs(*Y0)))
        return 0;
    cplx mean_y0 = 0.0, mean_z = 0.0;
    for (double offset : {-kBeside, kBeside}) {
        cplx side_y0, side_z;
        if (GetYParam(call, w * (1.0 + offset), Y))
            return kRefused;
        line_fit::FindY0Gamma(&side_y0, &side_z, Y);
        mean_y0 += 0.5 * side_y0;
        mean_z += 0.5 * side_z;
    }
    *Y0 = mean_y0;
    *z = mean_z;
    return 0;
}

} // namespace

int FitMeWithTLDip(LineFitEval fn, const char *name, int mode, double w, ArbConv *record, int n,
                   UserParamValue *values, void *substrate, void **saved, double tau_max, int fit_mode)
{
    if (n != 2 || !record)
        return kRefused;
    ElementCall call{fn, name, mode, n, values, substrate, saved, fit_mode, {}};
    if (fit_mode & kFitSParameters)
        call.s.assign(6, 0.0);
    constexpr int kPoints = 11;
    const double dw = run_step(2.0 * tau_max);
    w = run_start(w, dw);
    cplx Y[4], Y0, z, run[kPoints];
    for (int k = 1; k <= kPoints; ++k) {
        if (GetYParam(call, w - k * dw, Y))
            return kRefused;
        line_fit::FindY0Gamma(&Y0, &run[k - 1], Y);
    }
    if (y0_gamma_at(call, w, &Y0, &z))
        return kRefused;
    double slope;
    cplx at_w;
    line_fit::EstimatePhaseDelay(&slope, &at_w, z, run, kPoints, 1);
    double tau = dw > 0.0 ? -slope / dw : 0.0;
    if (tau < 0.0) {
        status_printf("TL delay is negative. %e.\n", tau);
        tau = 0.0;
    }
    const double magnitude = std::min(at_w.real(), kLargestTransmission);
    const double phi = at_w.imag();
    record->propagation.assign(1, line_fit::ComplexLog(std::polar(magnitude, phi)));
    record->delays.assign(1, tau);
    record->line_variant = 0;
    record->modal_transform.assign(1, cplx(1.0, 0.0));
    record->modal_admittance.assign(1, holds_impedances(record) ? 1.0 / Y0 : Y0);
    record->time_domain_flags |= 1;
    return 0;
}

int FitTwoPortLineForm(LineFitEval fn, const char *name, const char *model, int mode, double w, ArbConv *record,
                       UserParamValue *values, void *substrate, void **saved, double tau, int fit_mode)
{
    const char *shown = name ? name : "";
    if (!(tau > 0.0) || !std::isfinite(tau)) {
        PrintError(2, "In component `%s': the %s has no line form without a delay.", shown, model);
        return kRefused;
    }
    constexpr int kModeS = 0x4000;
    const int asked = (fit_mode & kFitSParameters) ? mode : mode & ~kModeS;
    // The run below w spans eleven steps of 5 degrees over 2 tau: a line
    // short at w would move the run, and the fit, above w. Its steps shrink
    // instead (the delay comes from the phase slope whatever the step), so
    // that the line holds the element's response at w itself.
    const double span = w > 0.0 ? std::max(tau, 12.0 * kFivePhaseDegrees / (2.0 * w)) : tau;
    if (FitMeWithTLDip(fn, name, asked, w, record, 2, values, substrate, saved, span, fit_mode)) {
        PrintError(2, "In component `%s': the line form of the %s cannot be fitted.", shown, model);
        return kRefused;
    }
    return 1;
}

int ResistiveLineForm(ArbConv *record, double g)
{
    constexpr double x = 1e-3;
    const cplx y0 = g * std::sinh(x);
    record->propagation.assign(1, cplx(-x, 0.0));
    record->delays.assign(1, 0.0);
    record->line_variant = 0;
    record->modal_transform.assign(1, cplx(1.0, 0.0));
    record->modal_admittance.assign(1, holds_impedances(record) ? 1.0 / y0 : y0);
    record->time_domain_flags |= 1;
    return 1;
}

double RcLineGroupDelay(double r, double c, double length, double w)
{
    return std::fabs(length) * std::sqrt(std::fabs(r * c) / (8.0 * std::max(w, 1.0)));
}

int FitMeWithTL(LineFitEval fn, const char *name, int mode, double w, ArbConv *record, int n, UserParamValue *values,
                void *substrate, void **saved, double tau_max)
{
    return FitMeWithTLDip(fn, name, mode, w, record, n, values, substrate, saved, tau_max, 0);
}

int FitMeWithNTL(LineFitEval fn, const char *name, int mode, double w, ArbConv *record, int n,
                 UserParamValue *values, void *substrate, void **saved, int fit_mode, double tau_max)
{
    if (n < 2 || !record)
        return kRefused;
    if (n == 2)
        return FitMeWithTLDip(fn, name, mode, w, record, n, values, substrate, saved, tau_max, fit_mode);
    // The work record is laid out for the near and far ends of n / 2 lines.
    if (n % 2)
        return kRefused;
    const int m = n / 2;
    ElementCall call{fn, name, mode, n, values, substrate, saved, fit_mode, {}};
    NtlWork work;
    work.n = n;
    work.m = m;
    try {
        if (!size_fits(n))
            throw std::bad_alloc();
        const size_t nn = static_cast<size_t>(n) * n;
        if (fit_mode & kFitSParameters)
            call.s.assign(nn + n, 0.0);
        work.Y.assign(nn, 0.0);
        work.Y11 = ComplexMatrix(m);
        work.Y12 = ComplexMatrix(m);
        work.A = ComplexMatrix(m);
        work.V = ComplexMatrix::identity(m);
        work.lambda.assign(static_cast<size_t>(m), 0.0);
    } catch (const std::bad_alloc &) {
        devices::raise_memory_error();
        return kLevelMemory;
    } catch (const std::length_error &) {
        devices::raise_memory_error();
        return kLevelMemory;
    }
    const double dw = run_step(tau_max);
    w = run_start(w, dw);
    if (CalculateEigenForm(call, work, w - dw) == kElementFailed)
        return kRefused;
    // Nearly lossless modes take the longer run.
    int points = 5;
    for (const cplx &l : work.lambda)
        if (std::norm(l) >= kLargestTransmission)
            points = 11;
    // stored[r * points + k]: mode r's factor at w - (k + 1) dw, modes
    // followed by their vectors from frequency to frequency.
    std::vector<cplx> stored(static_cast<size_t>(m) * points);
    std::vector<std::vector<cplx>> references(static_cast<size_t>(m));
    for (int r = 0; r < m; ++r) {
        stored[static_cast<size_t>(r) * points] = work.lambda[static_cast<size_t>(r)];
        references[static_cast<size_t>(r)] = column_of(m, work.V, r);
    }
    for (int k = 2; k <= points; ++k) {
        if (CalculateEigenForm(call, work, w - k * dw) == kElementFailed)
            return kRefused;
        std::vector<bool> taken(static_cast<size_t>(m), false);
        for (int r = 0; r < m; ++r) {
            const int i = TrackEigenVector(m, work.V, references[static_cast<size_t>(r)], taken);
            stored[static_cast<size_t>(r) * points + (k - 1)] = work.lambda[static_cast<size_t>(i)];
            references[static_cast<size_t>(r)] = column_of(m, work.V, i);
        }
    }
    if (CalculateEigenForm(call, work, w) == kElementFailed)
        return kRefused;
    // Each mode's delay from its phase slope over the run, in the order of
    // the eigenvectors at w.
    std::vector<cplx> fitted(static_cast<size_t>(m)), propagation(static_cast<size_t>(m));
    std::vector<double> delays(static_cast<size_t>(m), 0.0);
    std::vector<bool> taken(static_cast<size_t>(m), false);
    std::vector<int> at_w(static_cast<size_t>(m));
    for (int r = 0; r < m; ++r) {
        const int i = at_w[static_cast<size_t>(r)] = TrackEigenVector(m, work.V, references[static_cast<size_t>(r)], taken);
        double slope;
        cplx fit;
        line_fit::EstimatePhaseDelay(&slope, &fit, work.lambda[static_cast<size_t>(i)],
                                     &stored[static_cast<size_t>(r) * points], points, 1);
        delays[static_cast<size_t>(i)] = std::max(dw > 0.0 ? -slope / dw : 0.0, 0.0);
        fitted[static_cast<size_t>(r)] = std::polar(std::min(fit.real(), kLargestTransmission), fit.imag());
    }
    for (int r = 0; r < m; ++r)
        work.lambda[static_cast<size_t>(at_w[static_cast<size_t>(r)])] = fitted[static_cast<size_t>(r)];
    // The modal matrices: Mi = Y12 Mv diag((lambda - 1/lambda) / 2), the
    // line currents of unit modal voltages, and Mv^-1.
    ComplexMatrix Mi = xsec::Mat_x_mat(work.Y12, work.V), Mv_inverse(m);
    for (int j = 0; j < m; ++j) {
        const cplx l = work.lambda[static_cast<size_t>(j)];
        const cplx factor = (l - 1.0 / l) / 2.0;
        for (int r = 0; r < m; ++r)
            Mi(r, j) *= factor;
        propagation[static_cast<size_t>(j)] = line_fit::ComplexLog(l);
    }
    if (!xsec::Cmatrix_inversion(work.V, &Mv_inverse))
        return kRefused;
    if (holds_impedances(record)) {
        ComplexMatrix Zi(m);
        if (!xsec::Cmatrix_inversion(Mi, &Zi))
            return kRefused;
        Mi = Zi;
    }
    if (mode & kModeBaseband)
        for (size_t e = 0; e < Mi.a.size(); ++e) {
            Mi.a[e] = Mi.a[e].real();
            Mv_inverse.a[e] = Mv_inverse.a[e].real();
        }
    record->propagation = std::move(propagation);
    record->delays = std::move(delays);
    record->modal_transform = std::move(Mv_inverse.a);
    record->modal_admittance = std::move(Mi.a);
    record->time_domain_flags |= 1;
    record->line_variant = fit_mode & kFitFarReversed;
    return 0;
}
