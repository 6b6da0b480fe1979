#include "xsec/dispersion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "xsec/bessel.h"
#include "xsec/layer_kernel.h"
#include "xsec/roots.h"
#include "xsec/solver_context.h"

namespace xsec {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kLight = 2.99792458e8;
const Cvalue j(0.0, 1.0);

// Eight-point Gauss-Legendre nodes and weights on [-1, 1] (positive half).
constexpr double kNode[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267, 0.9602898564975363};
constexpr double kWeight[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};

size_t level_pair(int n, int a, int b)
{
    if (a > b)
        std::swap(a, b);
    return (size_t)(a * n - a * (a - 1) / 2 + (b - a));
}

// K0 of a complex argument from the Hankel function of the second kind:
// K0(x) = -j (pi/2) H0(2)(-j x).
Cvalue K0(Cvalue x) { return -j * (M_PI / 2.0) * Hankel20(-j * x); }

// The spectral samples of one pair of levels: nodes kx, and per node the
// quadrature weight times the Gme and Gee remainders over u, divided by 2 pi.
struct RemainderSamples {
    std::vector<double> kx;
    std::vector<Cvalue> gme, gee;
};

struct DynamicSolver {
    SolverContext context;
    LayerKernel kernel;
    std::vector<DynamicImageSet> dynamic;
    double k0 = 0.0;

    int set_up(const std::function<int(SolverContext *)> &build, double frequency, SolverReport *report)
    {
        context.report = report;
        k0 = kTwoPi * frequency / kLight;
        if (!(k0 >= kStaticWavenumber))
            return context.fail("The dispersion solve needs a frequency of 1 kHz or more.");
        if (int status = build(&context))
            return status;
        if (int status = set_pipes(&context))
            return status;
        context.with_dielectrics = true;
        return set_static_images(&context, 2, true);
    }

    // The remainder after both image sets for the pair (ia <= ib) on a
    // quadrature fine enough for the pair's largest lateral distance.
    int remainder(int ia, int ib, Cvalue neff, double reach, RemainderSamples *out)
    {
        const int n = (int)context.metals.size();
        const StaticImageSet &S = context.images[level_pair(n, ia, ib)];
        const DynamicImageSet &D = dynamic[level_pair(n, ia, ib)];
        std::vector<ImageTerm> gee = S.thin;
        gee.insert(gee.end(), S.phi.begin(), S.phi.end());
        kernel.src = context.metals[(size_t)ia].height;
        kernel.fld = context.metals[(size_t)ib].height;
        // The whole complex index: a lossy or leaky mode carries
        // exp(-j beta x) with beta = k0 neff off the real axis.
        const Cvalue beta = k0 * neff;
        double er_max = 1.0;
        for (const Stratum &s : context.strata)
            if (s.er < 1e5)
                er_max = std::max(er_max, s.er);
        const double gamma = std::max(Cabs(k0 * Csqrt(neff * neff - kernel.eps[(size_t)kernel.layer_of(kernel.fld)])), 1e-3 * k0);
        const double end = std::max(20.0 * S.trunc, 30.0 * k0 * std::sqrt(er_max));
        // Geometric intervals from a hundredth of the branch scale, then
        // steps short enough for the cosine of the largest distance.
        const double step = 2.0 / std::max(reach, 1e-12);
        std::vector<double> edges{0.0};
        for (double e = 0.01 * gamma; e < end; ) {
            edges.push_back(e);
            e = std::min(e * 1.5, e + step);
        }
        edges.push_back(end);
        out->kx.clear(), out->gme.clear(), out->gee.clear();
        for (size_t k = 0; k + 1 < edges.size(); ++k) {
            const double mid = 0.5 * (edges[k] + edges[k + 1]), half = 0.5 * (edges[k + 1] - edges[k]);
            for (int q = 0; q < 8; ++q) {
                const double x = mid + (q < 4 ? -kNode[q] : kNode[q - 4]) * half, weight = kWeight[q % 4] * half;
                const Cvalue z = Csqrt(x * x + beta * beta) / k0;
                Cvalue A, B, w;
                Sdf1_dyn(&kernel, S.vec, gee, D, z, &A, &B, &w);
                const Cvalue u = k0 * w;
                if (kernel.failed || Cabs(u) == 0.0)
                    return context.fail("The dynamic Green's function of a pair of strip levels failed.");
                out->kx.push_back(x);
                out->gme.push_back(Cdiv(A, u) * (weight / kTwoPi));
                out->gee.push_back(Cdiv(B, u) * (weight / kTwoPi));
            }
        }
        return 0;
    }

    // C (charge, Gee) and C_A (current, Gme) of the lines at neff.
    int matrices(Cvalue neff, std::vector<Cvalue> *C, std::vector<Cvalue> *C_A)
    {
        if (int status = set_dynamic_images(&context, &kernel, k0, neff.real(), &dynamic))
            return status;
        const int pipes = (int)context.pipes.size(), levels = (int)context.metals.size();
        double reach = 0.0;
        for (const Pipe &a : context.pipes)
            for (const Pipe &b : context.pipes)
                reach = std::max(reach, std::fabs(a.x - b.x));
        std::vector<RemainderSamples> samples((size_t)levels * (levels + 1) / 2);
        for (int a = 0; a < levels; ++a)
            for (int b = a; b < levels; ++b)
                if (kernel.interacts(context.metals[(size_t)a].height, context.metals[(size_t)b].height))
                    if (int status = remainder(a, b, neff, reach, &samples[level_pair(levels, a, b)]))
                        return status;
        ComplexMatrix Pe(pipes), Pm(pipes);
        for (int p = 0; p < pipes; ++p)
            for (int q = p; q < pipes; ++q) {
                const Pipe &a = context.pipes[(size_t)p], &b = context.pipes[(size_t)q];
                const int la = std::min(a.level, b.level), lb = std::max(a.level, b.level);
                const size_t pair = level_pair(levels, la, lb);
                const double d = std::fabs(b.x - a.x), near = a.width + b.width;
                kernel.src = context.metals[(size_t)la].height;
                kernel.fld = context.metals[(size_t)lb].height;
                Cvalue ge = 0.0, gm = 0.0;
                if (kernel.interacts(kernel.src, kernel.fld)) {
                    const Cvalue eps_f = kernel.eps[(size_t)kernel.layer_of(kernel.fld)];
                    Cvalue gamma = k0 * Csqrt(neff * neff - eps_f);
                    if (gamma.real() < 0.0)
                        gamma = -gamma;
                    auto images = [&](const std::vector<ImageTerm> &series) {
                        Cvalue g = 0.0;
                        for (const ImageTerm &term : series) {
                            Cvalue rho = Csqrt(term.alpha * term.alpha + d * d);
                            if (Cabs(rho) < near)
                                rho = Csqrt(0.75 * rho * rho + near * near / 4.0);
                            g += term.A * K0(gamma * rho) / kTwoPi;
                        }
                        return g;
                    };
                    const StaticImageSet &S = context.images[pair];
                    const DynamicImageSet &D = dynamic[pair];
                    ge = images(S.phi) + images(S.thin) + images(D.gee);
                    ge = Cdiv(ge, eps_f);
                    gm = images(S.vec) + images(D.gme);
                    const RemainderSamples &r = samples[pair];
                    for (size_t k = 0; k < r.kx.size(); ++k) {
                        const double c = std::cos(r.kx[k] * d);
                        ge += r.gee[k] * c;
                        gm += r.gme[k] * c;
                    }
                }
                Pe(p, q) = Pe(q, p) = ge;
                Pm(p, q) = Pm(q, p) = gm;
            }
        if (int status = line_sums(Pe, C))
            return status;
        return line_sums(Pm, C_A);
    }

    // The lines' totals of the pipe solutions for a unit potential on each line.
    int line_sums(const ComplexMatrix &P, std::vector<Cvalue> *out)
    {
        const int pipes = P.n, n = context.line_count();
        LuFactors lu;
        if (!LU_decomp(P, &lu))
            return context.fail("The moment matrix of the cross-section is singular.");
        out->assign((size_t)n * n, Cvalue(0.0));
        std::vector<Cvalue> x((size_t)pipes);
        int col = 0;
        for (const GeoCell &excited : context.cells) {
            if (excited.partial_ground)
                continue;
            std::fill(x.begin(), x.end(), Cvalue(0.0));
            for (int p = 0; p < excited.pipe_count; ++p)
                x[(size_t)(excited.first_pipe + p)] = 1.0;
            Zgesl(lu, x.data());
            int row = 0;
            for (const GeoCell &line : context.cells) {
                if (line.partial_ground)
                    continue;
                Cvalue q = 0.0;
                for (int p = 0; p < line.pipe_count; ++p)
                    q += x[(size_t)(line.first_pipe + p)];
                if (!std::isfinite(q.real()) || !std::isfinite(q.imag()))
                    return context.fail("The moment matrix of the cross-section is singular.");
                (*out)[(size_t)row * n + col] = q;
                ++row;
            }
            ++col;
        }
        return 0;
    }
};

// The eigenvalues of C_A^-1 C, the squared effective indices of the modes,
// as those of the pencil C v = lambda C_A v (C_A is not inverted).
int mode_values(int n, const std::vector<Cvalue> &C, const std::vector<Cvalue> &C_A, std::vector<Cvalue> *values)
{
    ComplexMatrix a(n), c(n), vectors;
    for (int k = 0; k < n * n; ++k)
        a.a[(size_t)k] = C_A[(size_t)k], c.a[(size_t)k] = C[(size_t)k];
    return ceigv_pencil(c, a, values, &vectors);
}

// The stack's own guided waves seen from its metal levels: the poles of the
// TM and TE kernels (source and field on one level) on the real axis of z,
// each a surface or parallel-plate wave of index z. The kernels are taken
// without loss, so that the poles lie on the axis; the bisection finder
// scans the segment from the open region's index (or from 0.01 in a closed
// stack) up to the largest dielectric index, on the reciprocal of the
// kernel normalised by its value at the segment's middle.
struct GuidedLimits {
    double open = 0.0;     // index of the open half-space, 0 when the stack is closed
    double surface = 0.0;  // largest index of the stack's own waves, 0 when none
};

GuidedLimits guided_limits(const SolverContext &context, double k0)
{
    GuidedLimits limits;
    LayerKernel kernel;
    kernel.load(context.strata, true);
    kernel.k0 = k0;
    double top = 0.0;
    const int regions = kernel.regions();
    for (int i = 0; i < regions; ++i) {
        kernel.eps[(size_t)i] = kernel.eps[(size_t)i].real();
        if (kernel.conductor(i))
            continue;
        const double index = std::sqrt((kernel.eps[(size_t)i] * kernel.mu[(size_t)i]).real());
        top = std::max(top, index);
        if (i == 0 || i == regions - 1)
            limits.open = std::max(limits.open, index);
    }
    const double low = limits.open > 0.0 ? limits.open : 0.01;
    if (!(top > low))
        return limits;
    const double margin = 1e-7 * top;
    for (const MetalLevel &level : context.metals)
        for (int em : {1, 2}) {
            kernel.src = kernel.fld = level.height;
            kernel.em_type = em;
            kernel.src_type = 1;
            auto value = [&](Cvalue z) {
                kernel.set_dynamic_wavenumbers(z);
                return kernel.t_multi();
            };
            const Cvalue middle = value(0.5 * (low + top));
            if (kernel.failed || Cabs(middle) == 0.0)
                continue;
            auto reciprocal = [&](Cvalue z) { return Cdiv(middle, value(z)); };
            for (Cvalue pole : Bisection(low + margin, top - margin, 400, 1e-12, 1e-10, reciprocal, 100))
                limits.surface = std::max(limits.surface, pole.real());
        }
    return limits;
}

std::string index_text(Cvalue v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6g%+.6gj", v.real(), v.imag());
    return text;
}

// A mode below the index of the open region radiates into it, one below
// a guided wave of the stack leaks into that wave: the spectral integrals
// along the real axis then stand for neither, so the root is refused.
int check_bound(SolverContext *context, const GuidedLimits &limits, int mode, Cvalue neff)
{
    char limit[32];
    if (limits.open > 0.0 && !(neff.real() > limits.open)) {
        std::snprintf(limit, sizeof limit, "%.6g", limits.open);
        return context->fail("Mode " + std::to_string(mode) + " is below cutoff: its effective index " +
                             index_text(neff) + " does not exceed the open region's index " + limit + ".");
    }
    if (limits.surface > 0.0 && !(neff.real() > limits.surface)) {
        std::snprintf(limit, sizeof limit, "%.6g", limits.surface);
        return context->fail("Mode " + std::to_string(mode) + " is leaky: its effective index " + index_text(neff) +
                             " lies below the index " + limit + " of a wave the stack guides by itself.");
    }
    return 0;
}

}  // namespace

namespace {

std::function<int(SolverContext *)> strip_builder(const StripStack &stack)
{
    return [&stack](SolverContext *context) { return build_strip_stack(context, stack); };
}

std::function<int(SolverContext *)> board_builder(const BoardStack &board)
{
    return [&board](SolverContext *context) {
        std::vector<double> Fs;
        return build_board_stack(context, board, &Fs);
    };
}

// The modes of the geometry that build makes, from its static lines.
int dispersion(const std::function<int(SolverContext *)> &build, const LineParameters &lines, double frequency,
               std::vector<Cvalue> *neff, SolverReport *report)
{
    const int n = lines.n;
    std::vector<Cvalue> C((size_t)n * n), C0((size_t)n * n), start;
    for (int k = 0; k < n * n; ++k)
        C[(size_t)k] = lines.C[(size_t)k], C0[(size_t)k] = lines.C0[(size_t)k];
    DynamicSolver solver;
    if (int status = solver.set_up(build, frequency, report))
        return status;
    if (mode_values(n, C, C0, &start) != 0)
        return solver.context.fail("The static modes of the cross-section cannot be found.");
    std::sort(start.begin(), start.end(), [](Cvalue a, Cvalue b) { return a.real() > b.real(); });
    neff->assign((size_t)n, Cvalue(0.0));
    // One dielectric everywhere: every mode is TEM at sqrt(er) at any
    // frequency (and the field region's branch point lies on the root).
    bool homogeneous = true;
    const Stratum *first = nullptr;
    for (const Stratum &s : solver.context.strata)
        if (std::hypot(s.er, s.er_loss) < 1e5) {
            first = first ? first : &s;
            homogeneous = homogeneous && s.er == first->er && s.er_loss == first->er_loss;
        }
    if (homogeneous && first) {
        for (Cvalue &v : *neff)
            v = Csqrt(Cvalue(first->er, -first->er_loss));
        return 0;
    }
    const GuidedLimits limits = guided_limits(solver.context, solver.k0);
    for (int m = 0; m < n; ++m) {
        // Each evaluation follows the mode whose eigenvalue lies nearest to
        // the trial's own square.
        bool failed = false;
        ComplexFunction f = [&](Cvalue nu) -> Cvalue {
            std::vector<Cvalue> Cd, Ca, values;
            if (failed || solver.matrices(nu, &Cd, &Ca) != 0 || mode_values(n, Cd, Ca, &values) != 0) {
                failed = true;
                return Cvalue(NAN, NAN);
            }
            Cvalue best = values[0];
            for (Cvalue v : values)
                if (Cabs(v - nu * nu) < Cabs(best - nu * nu))
                    best = v;
            return nu * nu - best;
        };
        Cvalue root = std::sqrt(start[(size_t)m]);
        // A static mode below a wave of the stack leaks from the start.
        if (int refused = check_bound(&solver.context, limits, m + 1, root))
            return refused;
        const int status = Muller(&root, 50, 1e-5, 1e-5, f);
        if (failed)
            return solver.context.fail("The dynamic line matrices of mode " + std::to_string(m + 1) +
                                       " have no modes.");
        if (status != 0) {
            // The root finder's own account, then the reason.
            if (status == 1)
                solver.context.warn("Maximum iterations exceeded in <muller>");
            char text[80];
            std::snprintf(text, sizeof text, "root = %e + j %e", root.real(), root.imag());
            solver.context.warn(text);
            return solver.context.fail("The dispersion solve of mode " + std::to_string(m + 1) +
                                       " does not converge.");
        }
        if (int refused = check_bound(&solver.context, limits, m + 1, root))
            return refused;
        (*neff)[(size_t)m] = root;
    }
    return 0;
}

}  // namespace

int XSV2_dynamic_matrices(const StripStack &stack, double frequency, Cvalue neff, std::vector<Cvalue> *C,
                          std::vector<Cvalue> *C_A, SolverReport *report)
{
    DynamicSolver solver;
    if (int status = solver.set_up(strip_builder(stack), frequency, report))
        return status;
    return solver.matrices(neff, C, C_A);
}

int XSV2_guided_waves(const StripStack &stack, double frequency, double *open_index, double *surface_index,
                      SolverReport *report)
{
    DynamicSolver solver;
    if (int status = solver.set_up(strip_builder(stack), frequency, report))
        return status;
    const GuidedLimits limits = guided_limits(solver.context, solver.k0);
    *open_index = limits.open;
    *surface_index = limits.surface;
    return 0;
}

int XSV2_dispersion(const StripStack &stack, double frequency, std::vector<Cvalue> *neff, SolverReport *report)
{
    LineParameters lines;
    if (int status = XSV2(stack, &lines, report))
        return status;
    return dispersion(strip_builder(stack), lines, frequency, neff, report);
}

int XSV2_FOR_PCB_dispersion(const BoardStack &board, double frequency, std::vector<Cvalue> *neff,
                            SolverReport *report)
{
    LineParameters lines;
    if (int status = XSV2_FOR_PCB(board, &lines, report))
        return status;
    return dispersion(board_builder(board), lines, frequency, neff, report);
}

}  // namespace xsec
