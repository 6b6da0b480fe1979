// The field solution into the computed block and its conversion to Y, for
// every coupled-line kind the cross-section solver serves.
#include <algorithm>
#include <cmath>

#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/distributed/coupled_lines.h"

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
    const int status = xsec::XSV2_RLGCtoY(lines, length, e.w / (2.0 * M_PI), e.Y, &report, lossless ? &modes : nullptr);
    report_solver(e.instance, report);
    if (status) {
        PrintErrorMessages(kLevelError, nullptr, "    The line matrices of instance `%s' cannot be converted.\n",
                           devices::instance_path(e.instance));
        throw ElementEscape{};
    }
}

} // namespace distributed
