// The field solution into the computed block and its conversion to Y, for
// every coupled-line kind the cross-section solver serves.
#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/distributed/coupled_lines.h"
#include "devices/line_element.h"

namespace distributed {

namespace {

void report_solver(const InstKnot *instance, const xsec::SolverReport &report)
{
    for (const std::string &warning : report.warnings)
        PrintError(1, "%s", warning.c_str());
    if (!report.error.empty())
        PrintErrorMessages(kLevelError, nullptr, "    The cross-section solution of instance `%s' failed:\n      %s\n",
                           devices::instance_path(instance), report.error.c_str());
}

} // namespace

void refuse_range(const std::string &text)
{
    enterwarninfo(5, text.c_str());
    throw ElementEscape{};
}

void solve_into_block(Evaluation &e, int n, const xsec::StripStack &stack, double fs)
{
    const CoupledBlock k{n};
    xsec::LineParameters lines;
    xsec::SolverReport report;
    const int status = xsec::XSV2(stack, &lines, &report);
    report_solver(e.instance, report);
    if (status || lines.n != n)
        throw ElementEscape{};
    double *block = e.computed;
    std::fill(block, block + k.size(), 0.0);
    std::copy(lines.C.begin(), lines.C.end(), block + k.c());
    std::copy(lines.C0.begin(), lines.C0.end(), block + k.c0());
    std::copy(lines.R.begin(), lines.R.end(), block + k.r());
    std::copy(lines.G.begin(), lines.G.end(), block + k.g());
    std::fill(block + k.fs(), block + k.fs() + n, fs);
    xsec::SectionModes modes;
    if (xsec::lossless_modes(lines, &modes) == 0) {
        double *m = block + k.modes();
        *m++ = 1.0;
        auto put = [&m](xsec::Cvalue z) {
            *m++ = z.real();
            *m++ = z.imag();
        };
        for (xsec::Cvalue q : modes.q)
            put(q);
        for (xsec::Cvalue w : modes.W.a)
            put(w);
        for (xsec::Cvalue t : modes.Tinv.a)
            put(t);
    }
}

namespace {

// The lossless modes kept in the block, if any.
bool kept_modes(const double *block, int n, xsec::SectionModes *modes)
{
    const double *m = block + CoupledBlock{n}.modes();
    if (*m++ != 1.0)
        return false;
    auto get = [&m]() {
        xsec::Cvalue z(m[0], m[1]);
        m += 2;
        return z;
    };
    modes->n = n;
    modes->q.resize((size_t)n);
    for (xsec::Cvalue &q : modes->q)
        q = get();
    modes->W = xsec::ComplexMatrix(n);
    for (xsec::Cvalue &w : modes->W.a)
        w = get();
    modes->Tinv = xsec::ComplexMatrix(n);
    for (xsec::Cvalue &t : modes->Tinv.a)
        t = get();
    return true;
}

[[noreturn]] void refuse_line_form(const InstKnot *instance, const char *why, double w)
{
    PrintErrorMessages(kLevelError, nullptr, "    The line form of instance `%s' at %g Hz: %s.\n",
                       devices::instance_path(instance), w / (2.0 * M_PI), why);
    throw ElementEscape{};
}

// The line form at e.w of the lines: their modes there, in the order of the
// first line form of these matrices, fitted to their own admittance. The
// delay bound is the longest phase delay of the modes at e.w.
void line_form(Evaluation &e, int n, const xsec::LineParameters &lines, const xsec::SectionModes *modes,
               double length)
{
    const double f = e.w / (2.0 * M_PI);
    std::vector<xsec::Cvalue> modal, y;
    xsec::SolverReport report;
    if (xsec::XSV2_RLGCtoModal(lines, length, f, &modal))
        refuse_line_form(e.instance, "the modes of its lines cannot be formed", e.w);
    const int status = xsec::XSV2_RLGCtoY_for_PCB(lines, length, f, false, &y, &report, modes);
    report_solver(e.instance, report);
    if (status)
        refuse_line_form(e.instance, "the admittance of its lines cannot be formed", e.w);
    double *order = e.computed + CoupledBlock{n}.mode_order();
    if (order[0] != 1.0) {
        mode_order_of(n, modal, order + 1);
        order[0] = 1.0;
    } else if (!follow_mode_order(n, order + 1, &modal)) {
        refuse_line_form(e.instance, "its modes cannot be followed from one frequency to the next", e.w);
    }
    double tau_max = 0.0;
    for (int m = 0; m < n; ++m)
        tau_max = std::max(tau_max, modal[(size_t)m].imag() / e.w);
    if (!(tau_max > 0.0) || !std::isfinite(tau_max))
        refuse_line_form(e.instance, "its lines have no delay", e.w);
    switch (coupled_line_record(n, &modal, y, tau_max, 0, e.line)) {
    case kCoupledLineDone:
        return;
    case kCoupledLineNoModes:
        refuse_line_form(e.instance, "the propagation of its modes cannot be formed", e.w);
    default:
        refuse_line_form(e.instance, "the modal matrix of its lines is singular", e.w);
    }
}

} // namespace

void convert_block(Evaluation &e, int n, double length)
{
    const CoupledBlock k{n};
    const double *block = e.computed;
    xsec::LineParameters lines;
    lines.n = n;
    lines.C.assign(block + k.c(), block + k.c0());
    lines.C0.assign(block + k.c0(), block + k.r());
    lines.R.assign(block + k.r(), block + k.r() + (size_t)2 * n * n);
    lines.G.assign(block + k.g(), block + k.fs());
    lines.Fs.assign(block + k.fs(), block + k.fs() + n);
    xsec::SolverReport report;
    xsec::SectionModes modes;
    const bool lossless = kept_modes(block, n, &modes);
    if (e.line)
        return line_form(e, n, lines, lossless ? &modes : nullptr, length);
    const int status = xsec::XSV2_RLGCtoY(lines, length, e.w / (2.0 * M_PI), e.Y, &report, lossless ? &modes : nullptr);
    report_solver(e.instance, report);
    if (status) {
        PrintErrorMessages(kLevelError, nullptr, "    The line matrices of instance `%s' cannot be converted.\n",
                           devices::instance_path(e.instance));
        throw ElementEscape{};
    }
}

void mode_order_of(int n, const std::vector<xsec::Cvalue> &modal, double *reference)
{
    for (size_t k = 0; k < (size_t)n * n; ++k)
        reference[k] = modal[2 * (size_t)n + k].real();
}

void exange_mode_i_j(int n, int i, int j, std::vector<xsec::Cvalue> *modal)
{
    auto at = [&](int r, int c) -> xsec::Cvalue & { return (*modal)[static_cast<size_t>(r) * n + c]; };
    std::swap(at(0, i), at(0, j));
    std::swap(at(1, i), at(1, j));
    for (int k = 0; k < n; ++k) {
        std::swap(at(2 + i, k), at(2 + j, k));         // rows of T^T
        std::swap(at(n + 2 + k, i), at(n + 2 + k, j)); // columns of (T^-1)^T
        std::swap(at(2 * n + 2 + i, k), at(2 * n + 2 + j, k)); // rows of T^-1
        std::swap(at(3 * n + 2 + k, i), at(3 * n + 2 + k, j)); // columns of T
    }
}

namespace {

// |x.y| > 0.5 |x| |y|: two mode vectors that describe one mode.
bool mode_i_j_correlate(int n, const double *x, const double *y)
{
    double dot = 0.0, xx = 0.0, yy = 0.0;
    for (int k = 0; k < n; ++k) {
        dot += x[k] * y[k];
        xx += x[k] * x[k];
        yy += y[k] * y[k];
    }
    return std::fabs(dot) > 0.5 * std::sqrt(xx) * std::sqrt(yy);
}

} // namespace

bool follow_mode_order(int n, const double *reference, std::vector<xsec::Cvalue> *modal)
{
    std::vector<double> y(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        int found = -1;
        for (int j = i; j < n && found < 0; ++j) {
            for (int k = 0; k < n; ++k)
                y[static_cast<size_t>(k)] = (*modal)[static_cast<size_t>(2 + j) * n + k].real();
            if (mode_i_j_correlate(n, reference + static_cast<size_t>(i) * n, y.data()))
                found = j;
        }
        if (found < 0)
            return false;
        if (found != i)
            exange_mode_i_j(n, i, found, modal);
    }
    return true;
}

// U is taken from the lines' own admittance at w, so that the form gives
// back that admittance: a mode of propagation gamma l has coth(gamma l) on
// its own end and -csch(gamma l) across, Y11 T = U diag(coth) and
// -Y12 T = U diag(csch). Column m of U is the least-squares solution of the
// two, (conj(coth) Y11 T + conj(csch) (-Y12 T)) / (|coth|^2 + |csch|^2),
// finite at every length as coth^2 - csch^2 = 1 never lets both vanish.
// The modal impedances alone (U = (T^-1)^T diag(1 / Z)) hold only where
// T^T Y' T is diagonal: for lines in one dielectric, whose modes share one
// propagation constant, the eigenvectors are an arbitrary basis and that
// form missed the lines' coupling (a pair of unequal strips in stripline
// settled 4.5 % off their own response in envelope analysis).
int coupled_line_record(int n, std::vector<xsec::Cvalue> *modal, const std::vector<xsec::Cvalue> &y,
                        double tau_max, int variant, ArbConv *record)
{
    const int N = n;
    auto at = [&](int r, int c) -> xsec::Cvalue & { return (*modal)[static_cast<size_t>(r) * N + c]; };
    auto Y = [&](int r, int c) { return y[static_cast<size_t>(r) * 2 * N + c]; };
    for (int m = 0; m < N; ++m) {
        const xsec::Cvalue e = std::exp(at(0, m)), inverse = 1.0 / e, sh = e - inverse;
        if (!(std::abs(sh) > 0.0) || !std::isfinite(std::abs(e)))
            return kCoupledLineNoModes;
        const xsec::Cvalue csch = 2.0 / sh, coth = (e + inverse) / sh;
        const double norm = std::norm(coth) + std::norm(csch);
        for (int k = 0; k < N; ++k) {
            xsec::Cvalue own = 0.0, across = 0.0;
            for (int j = 0; j < N; ++j) {
                const xsec::Cvalue t = at(3 * N + 2 + j, m); // T(j, m)
                own += Y(k, j) * t;
                across -= Y(k, N + j) * t;
            }
            at(N + 2 + k, m) = (std::conj(coth) * own + std::conj(csch) * across) / norm;
        }
        at(0, m) = -at(0, m);
    }
    if (!corva::NTLtoArbConv(N, &at(0, 0), tau_max, &at(N + 2, 0), &at(2 * N + 2, 0), record, variant))
        return kCoupledLineSingular;
    return kCoupledLineDone;
}

} // namespace distributed
