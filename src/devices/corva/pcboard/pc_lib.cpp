// The printed-circuit family's shared routines (see pc_lib.h): the board
// substrate, the grid of a cross-section, its network-analog solution and
// the coupled-line 2n-port.
#include "devices/corva/pcboard/pc_lib.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "devices/distributed/distributed.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "utils/utils.h"

namespace corva {

namespace {

constexpr double kOmega0Eps0 = 0.055632487178784225; // 2 pi 1e9 x eps0
constexpr double kFreeSpaceImpedance = 376.7303664;
constexpr double kCopper = 1.724e-8;
constexpr double kOpenHeight = 1e6;
constexpr double kZeroPivot = 1e-30;

const char *text(const char *instance) { return instance ? instance : ""; }

// One homogeneous layer of the solver's stack, counted from the top.
struct SolverLayer {
    double height; // metres; unused when open
    bool open;
    double er, sigma;
};

// In-place LU factor with partial pivoting of the m x m row-major matrix a,
// then the solution of a x = b for `columns` right-hand sides (b is m x
// columns, row-major, overwritten by x). False after the zero-pivot message.
bool lu_solve(const char *instance, int m, std::vector<cplx> &a, std::vector<cplx> &b, int columns)
{
    const size_t M = static_cast<size_t>(m), C = static_cast<size_t>(columns);
    const auto norm1 = [](cplx z) { return std::fabs(z.real()) + std::fabs(z.imag()); };
    for (size_t k = 0; k < M; ++k) {
        SimCheck();
        size_t pivot = k;
        for (size_t r = k + 1; r < M; ++r)
            if (norm1(a[r * M + k]) > norm1(a[pivot * M + k]))
                pivot = r;
        if (!(norm1(a[pivot * M + k]) >= kZeroPivot)) {
            PrintError(2, "%s: Matrix appears singular (zero pivot)", text(instance));
            return false;
        }
        if (pivot != k) {
            std::swap_ranges(a.begin() + static_cast<std::ptrdiff_t>(k * M),
                             a.begin() + static_cast<std::ptrdiff_t>(k * M + M),
                             a.begin() + static_cast<std::ptrdiff_t>(pivot * M));
            std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(k * C),
                             b.begin() + static_cast<std::ptrdiff_t>(k * C + C),
                             b.begin() + static_cast<std::ptrdiff_t>(pivot * C));
        }
        const cplx inverse = 1.0 / a[k * M + k];
        for (size_t r = k + 1; r < M; ++r) {
            const cplx factor = a[r * M + k] * inverse;
            if (factor == cplx(0.0, 0.0))
                continue;
            a[r * M + k] = factor;
            cplx *row = &a[r * M], *top = &a[k * M];
            for (size_t c = k + 1; c < M; ++c)
                row[c] -= factor * top[c];
            for (size_t c = 0; c < C; ++c)
                b[r * C + c] -= factor * b[k * C + c];
        }
    }
    for (size_t k = M; k-- > 0;) {
        const cplx inverse = 1.0 / a[k * M + k];
        for (size_t c = 0; c < C; ++c) {
            cplx sum = b[k * C + c];
            for (size_t j = k + 1; j < M; ++j)
                sum -= a[k * M + j] * b[j * C + c];
            b[k * C + c] = sum * inverse;
        }
    }
    return true;
}

// The inverse of the m x m matrix a (row-major), false after the message.
bool invert(const char *instance, int m, std::vector<cplx> a, std::vector<cplx> *inverse)
{
    inverse->assign(static_cast<size_t>(m) * static_cast<size_t>(m), cplx(0.0, 0.0));
    for (int i = 0; i < m; ++i)
        (*inverse)[static_cast<size_t>(i * m + i)] = 1.0;
    return lu_solve(instance, m, a, *inverse, m);
}

std::vector<cplx> multiply(int m, const std::vector<cplx> &a, const std::vector<cplx> &b)
{
    std::vector<cplx> c(static_cast<size_t>(m * m));
    for (int i = 0; i < m; ++i)
        for (int k = 0; k < m; ++k) {
            const cplx x = a[static_cast<size_t>(i * m + k)];
            for (int j = 0; j < m; ++j)
                c[static_cast<size_t>(i * m + j)] += x * b[static_cast<size_t>(k * m + j)];
        }
    return c;
}

// exp(a) of an m x m matrix by scaling and squaring of its (8, 8) Pade
// approximant; the scaled norm is at most 1/2, where the approximant's
// error is below the rounding of a double.
bool matrix_exponential(const char *instance, int m, std::vector<cplx> a, std::vector<cplx> *result)
{
    double norm = 0.0;
    for (int j = 0; j < m; ++j) {
        double column = 0.0;
        for (int i = 0; i < m; ++i)
            column += std::abs(a[static_cast<size_t>(i * m + j)]);
        norm = std::max(norm, column);
    }
    if (!std::isfinite(norm)) {
        PrintError(2, "%s: the line's per-length matrices are not finite", text(instance));
        return false;
    }
    int squarings = 0;
    if (norm > 0.5)
        squarings = std::min(1000, static_cast<int>(std::ceil(std::log2(norm / 0.5))));
    const double scale = std::ldexp(1.0, -squarings);
    for (cplx &x : a)
        x *= scale;
    const size_t size = static_cast<size_t>(m * m);
    std::vector<cplx> power(size), numerator(size), denominator(size);
    for (int i = 0; i < m; ++i)
        power[static_cast<size_t>(i * m + i)] = 1.0;
    double c = 1.0;
    for (int k = 0; k <= 8; ++k) {
        if (k > 0) {
            c *= static_cast<double>(8 - k + 1) / static_cast<double>(k * (16 - k + 1));
            power = multiply(m, power, a);
        }
        const double sign = (k % 2) ? -1.0 : 1.0;
        for (size_t i = 0; i < size; ++i) {
            numerator[i] += c * power[i];
            denominator[i] += sign * c * power[i];
        }
    }
    if (!lu_solve(instance, m, denominator, numerator, m))
        return false;
    for (int k = 0; k < squarings; ++k)
        numerator = multiply(m, numerator, numerator);
    *result = std::move(numerator);
    return true;
}

// The stack of solver layers (a top air layer when Hu > 0, the
// dielectrics, a bottom air layer when Hl > 0; above 1e6 m an air layer is
// open).
std::vector<SolverLayer> solver_layers(const PcStack &s)
{
    std::vector<SolverLayer> layers;
    const double sigma = s.sigma >= 0.0 ? s.sigma : 0.0;
    if (s.hu > 0.0)
        layers.push_back({s.hu, s.hu > kOpenHeight, 1.0, 0.0});
    for (double h : s.h)
        layers.push_back({h, false, s.er, sigma});
    if (s.hl > 0.0)
        layers.push_back({s.hl, s.hl > kOpenHeight, 1.0, 0.0});
    return layers;
}

// One pass of the network analog over the strip nodes: the per-length
// admittance matrix (row-major n x n, solver order) with the layers'
// link admittances y.
struct GridNodes {
    int columns;
    std::vector<int> interface_of_strip; // solver order
    std::vector<int> first, last;        // columns, solver order
    std::vector<int> conductor_interfaces;
    std::vector<double> rows; // per solver layer, -1 open
    std::vector<bool> open;
    bool top_bounded, bottom_bounded;
};

bool network_analog(const char *instance, const GridNodes &g, const std::vector<cplx> &y, int n,
                    std::array<cplx, kPcMaxStrips * kPcMaxStrips> *result)
{
    const int count = static_cast<int>(y.size()), ncol = g.columns, period = 2 * (ncol + 1);
    const int nics = static_cast<int>(g.conductor_interfaces.size());
    std::vector<double> cosine(static_cast<size_t>(period));
    for (int m = 0; m < period; ++m)
        cosine[static_cast<size_t>(m)] = std::cos(m * kPi / (ncol + 1));
    // Green values G_ab(l) of the mode ladders, between conductor interfaces.
    std::vector<cplx> green(static_cast<size_t>(nics * nics) * static_cast<size_t>(ncol));
    const int nodes = count - 1; // the interfaces inside the stack
    std::vector<cplx> diag(static_cast<size_t>(std::max(nodes, 1))), off(diag.size()), work(diag.size()),
        x(diag.size());
    for (int l = 1; l <= ncol; ++l) {
        SimCheck();
        const double half = std::sin(l * kPi / (2.0 * (ncol + 1)));
        const double lambda = 4.0 * half * half, theta = 2.0 * std::asinh(half);
        const double open_factor = 2.0 / (1.0 + std::sqrt(1.0 + 4.0 / lambda));
        std::fill(diag.begin(), diag.end(), cplx(0.0, 0.0));
        std::fill(off.begin(), off.end(), cplx(0.0, 0.0));
        for (int i = 0; i < count; ++i) {
            // Layer i lies between interface i (above) and i + 1 (below);
            // interface k is node k - 1 when 1 <= k <= count - 1. A uniform
            // ladder of N links has the two-port admittances
            // y (1 - U(N-1)/U(N)) at each end and -y / U(N) across, with
            // U(N) = sinh(N theta) / sinh(theta), cosh(theta) = 1 + lambda/2.
            const cplx yi = y[static_cast<size_t>(i)];
            cplx self, across;
            if (g.open[static_cast<size_t>(i)]) {
                self = yi * open_factor;
            } else {
                const double N = g.rows[static_cast<size_t>(i)];
                const double q = std::exp(-theta);
                const double den = -std::expm1(-2.0 * N * theta);
                const double ratio = q * (-std::expm1(-2.0 * (N - 1.0) * theta)) / den;
                const double inverse_u = std::sinh(theta) * 2.0 * std::exp(-N * theta) / den;
                self = yi * (1.0 - ratio);
                across = -yi * inverse_u;
            }
            if (i >= 1)
                diag[static_cast<size_t>(i - 1)] += self + lambda * 0.5 * yi;
            if (i + 1 <= nodes) {
                diag[static_cast<size_t>(i)] += self + lambda * 0.5 * yi;
                if (i >= 1)
                    off[static_cast<size_t>(i - 1)] = across;
            }
        }
        // Unit current into each conductor interface: the tridiagonal system
        // of the interface nodes (diagonally dominant: no pivoting needed).
        for (int a = 0; a < nics; ++a) {
            const int source = g.conductor_interfaces[static_cast<size_t>(a)] - 1;
            for (int k = 0; k < nodes; ++k)
                x[static_cast<size_t>(k)] = k == source ? 1.0 : 0.0;
            cplx pivot = diag[0];
            x[0] /= pivot;
            for (int k = 1; k < nodes; ++k) {
                work[static_cast<size_t>(k)] = off[static_cast<size_t>(k - 1)] / pivot;
                pivot = diag[static_cast<size_t>(k)] - off[static_cast<size_t>(k - 1)] * work[static_cast<size_t>(k)];
                x[static_cast<size_t>(k)] =
                    (x[static_cast<size_t>(k)] - off[static_cast<size_t>(k - 1)] * x[static_cast<size_t>(k - 1)]) /
                    pivot;
            }
            for (int k = nodes - 2; k >= 0; --k)
                x[static_cast<size_t>(k)] -= work[static_cast<size_t>(k + 1)] * x[static_cast<size_t>(k + 1)];
            for (int b = 0; b < nics; ++b)
                green[(static_cast<size_t>(a * nics + b)) * static_cast<size_t>(ncol) + static_cast<size_t>(l - 1)] =
                    x[static_cast<size_t>(g.conductor_interfaces[static_cast<size_t>(b)] - 1)];
        }
    }
    // The sine-transform sums as functions of the column index: a node pair
    // (xp, xq) has Z = T(|xp - xq|) - T(xp + xq), T(m) the cosine sum of G.
    const int span = 2 * ncol + 1;
    std::vector<cplx> table(static_cast<size_t>(nics * nics) * static_cast<size_t>(span));
    for (int pair = 0; pair < nics * nics; ++pair) {
        const int a = pair / nics, b = pair % nics;
        if (b < a)
            continue;
        const cplx *G = &green[static_cast<size_t>(pair) * static_cast<size_t>(ncol)];
        for (int m = 0; m < span; ++m) {
            SimCheck();
            cplx sum(0.0, 0.0);
            int index = 0;
            for (int l = 1; l <= ncol; ++l) {
                index += m;
                if (index >= period)
                    index %= period;
                sum += cosine[static_cast<size_t>(index)] * G[l - 1];
            }
            sum /= static_cast<double>(ncol + 1);
            table[static_cast<size_t>(a * nics + b) * static_cast<size_t>(span) + static_cast<size_t>(m)] = sum;
            table[static_cast<size_t>(b * nics + a) * static_cast<size_t>(span) + static_cast<size_t>(m)] = sum;
        }
    }
    // The node impedance matrix over every strip node; the strip admittances
    // are the sums of its inverse over the nodes of two strips, taken as the
    // solutions for a unit current pattern on each strip's nodes.
    std::vector<int> node_column, node_pair_row, node_strip;
    for (int k = 0; k < n; ++k) {
        const int a = static_cast<int>(std::find(g.conductor_interfaces.begin(), g.conductor_interfaces.end(),
                                                 g.interface_of_strip[static_cast<size_t>(k)]) -
                                       g.conductor_interfaces.begin());
        for (int c = g.first[static_cast<size_t>(k)]; c <= g.last[static_cast<size_t>(k)]; ++c) {
            node_column.push_back(c);
            node_pair_row.push_back(a);
            node_strip.push_back(k);
        }
    }
    const size_t P = node_column.size();
    std::vector<cplx> Z, rhs;
    try {
        Z.resize(P * P);
        rhs.assign(P * static_cast<size_t>(n), cplx(0.0, 0.0));
    } catch (const std::bad_alloc &) {
        PrintError(2, "%s: no memory for the board grid's %zu node matrix", text(instance), P);
        return false;
    }
    for (size_t p = 0; p < P; ++p) {
        SimCheck();
        for (size_t q = p; q < P; ++q) {
            const cplx *T = &table[static_cast<size_t>(node_pair_row[p] * nics + node_pair_row[q]) *
                                   static_cast<size_t>(span)];
            const int xp = node_column[p], xq = node_column[q];
            const cplx value = T[std::abs(xp - xq)] - T[xp + xq];
            Z[p * P + q] = value;
            Z[q * P + p] = value;
        }
        rhs[p * static_cast<size_t>(n) + static_cast<size_t>(node_strip[p])] = 1.0;
    }
    if (!lu_solve(instance, static_cast<int>(P), Z, rhs, n))
        return false;
    result->fill(cplx(0.0, 0.0));
    for (size_t p = 0; p < P; ++p)
        for (int s = 0; s < n; ++s)
            (*result)[static_cast<size_t>(node_strip[p] * n + s)] += rhs[p * static_cast<size_t>(n) + static_cast<size_t>(s)];
    return true;
}

} // namespace

bool pc_substrate(const char *instance, const char *model, const void *data, PcStack *out)
{
    using namespace distributed;
    const SubstrateData *s = model_substrate(instance, model, const_cast<void *>(data));
    if (!s)
        return false;
    if (s->kind != kSubPcb && s->kind != kSubGeneric) {
        PrintError(2, "In component `%s': the %s needs a printed circuit substrate (PCSUB), not `%s'.", text(instance),
                   model, s->name.c_str());
        return false;
    }
    const int N = s->layer_count;
    if (N - 1 > 7) {
        PrintError(2, "Number of Layers cannot be > 7");
        PrintError(2, "In component `%s': the substrate `%s' has %d metal layers.", text(instance), s->name.c_str(), N);
        return false;
    }
    if (N < 2) {
        PrintError(2, "In component `%s': the substrate `%s' needs N of at least 2 metal layers.", text(instance),
                   s->name.c_str());
        return false;
    }
    out->metal_layers = N;
    out->h.assign(static_cast<size_t>(N - 1), getsubstdata(s, kH));
    for (int i = 0; i + 1 < N; ++i)
        if (static_cast<size_t>(i) < s->layers[kH].size())
            out->h[static_cast<size_t>(i)] = s->layers[kH][static_cast<size_t>(i)];
    out->er = getsubstdata(s, kEr);
    out->hu = getsubstdata(s, kHu);
    out->hl = getsubstdata(s, kHl);
    out->t = getsubstdata(s, kT);
    out->rho_rel = 1.0 / (getsubstdata(s, kCond) * kCopper);
    const double sigma = getsubstdata(s, kSigma);
    out->sigma = sigma >= 0.0 ? sigma : 0.0;
    out->wall = getsubstdata(s, kW);
    return true;
}

double pc_round(double x)
{
    const double f = std::floor(x);
    return x - f <= 0.5 ? f : std::ceil(x);
}

int pc_solve(const char *instance, const PcStack &stack, const std::vector<PcStrip> &strips, bool coupled_path,
             PcPerLength *out, PcGrid *grid)
{
    const int n = static_cast<int>(strips.size());
    if (n < 1 || n > kPcMaxStrips) {
        PrintError(2, "%s: %d strips (1 to %d are solved)", text(instance), n, kPcMaxStrips);
        return 0;
    }
    std::vector<SolverLayer> layers = solver_layers(stack);
    const int count = static_cast<int>(layers.size());
    const bool top_open = stack.hu > kOpenHeight, bottom_open = stack.hl > kOpenHeight;
    if (coupled_path && count > 1) {
        bool homogeneous = true;
        for (const SolverLayer &l : layers)
            homogeneous = homogeneous && l.er == layers[0].er;
        // Equal permittivities throughout would give the modal analysis
        // equal eigenvalues: every second layer is raised by 0.1 %.
        if (homogeneous)
            for (size_t i = 1; i < layers.size(); i += 2)
                layers[i].er += 0.001 * layers[i].er;
    }
    // Interfaces: k is the bottom of solver layer k (0 the top boundary).
    const int shift = stack.hu > 0.0 ? 0 : -1;
    std::vector<int> order(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        order[static_cast<size_t>(k)] = k;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const PcStrip &x = strips[static_cast<size_t>(a)], &y = strips[static_cast<size_t>(b)];
        return x.layer != y.layer ? x.layer < y.layer : x.s < y.s;
    });
    bool bad_layer = false;
    for (int k : order) {
        const int face = strips[static_cast<size_t>(k)].layer + shift;
        if (face <= 0) {
            PrintError(2, "%s: Conductor %i contacts cover", text(instance), k + 1);
            bad_layer = true;
        } else if (face >= count) {
            PrintError(2, "%s: Conductor %i contacts bottom", text(instance), k + 1);
            bad_layer = true;
        }
    }
    if (bad_layer) {
        PrintError(2, "%s: Invalid layer number", text(instance));
        return 0;
    }
    // The smallest clearance: to the left wall, to the right wall, between
    // neighbours on one layer, and the offsets of strips on other layers.
    double clearance = HUGE_VAL, width = HUGE_VAL;
    for (size_t i = 0; i < order.size(); ++i) {
        const PcStrip &a = strips[static_cast<size_t>(order[i])];
        width = std::min(width, a.w);
        clearance = std::min(clearance, a.s);
        if (!(a.s > 0.0))
            PrintError(1, "%s: S%i = %lf must be > 0.0", text(instance), order[i] + 1, a.s);
        const double right = stack.wall - a.s - a.w;
        if (!(right > 0.0))
            PrintError(1, "%s: Conductor %i intersects right wall", text(instance), order[i] + 1);
        clearance = std::min(clearance, right);
        if (i + 1 < order.size()) {
            const PcStrip &b = strips[static_cast<size_t>(order[i + 1])];
            if (b.layer == a.layer) {
                const double gap = b.s - a.s - a.w;
                if (!(gap > 0.0))
                    PrintError(1, "%s: Conductors %i and %i overlap", text(instance), order[i] + 1, order[i + 1] + 1);
                clearance = std::min(clearance, gap);
            } else {
                clearance = std::min(clearance, b.s);
            }
        }
    }
    if (!(clearance > 0.0)) {
        PrintError(2, "%s: Invalid min spacing", text(instance));
        return 0;
    }
    double hmin = HUGE_VAL, height_sum = 0.0;
    for (double h : stack.h) {
        hmin = std::min(hmin, h);
        height_sum += h;
    }
    // The air up to the cover costs the solution nothing (each uniform layer
    // is solved in closed form), so it does not enter the grid's size
    // estimate: the default cover 1000 m above the board would otherwise
    // leave one cell per critical dimension.
    if (!top_open && stack.hu > 0.0) {
        hmin = std::min(hmin, stack.hu);
    } else if (top_open && !coupled_path) {
        height_sum += -1e10; // the single trace's marker of an open top: the columns decide alone
    }
    if (!bottom_open && stack.hl > 0.0)
        hmin = std::min(hmin, stack.hl);
    const double crit = std::min({clearance, width, hmin});
    if (!(crit > 0.0) || !std::isfinite(crit) || !(stack.wall > 0.0)) {
        PrintError(2, "%s: crit_dim[mM] = %13.6e, min(W[mM]) = %13.6e, min(H[mM]) = %13.6e", text(instance),
                   crit * 1000.0, width * 1000.0, hmin * 1000.0);
        return 0;
    }
    const double g = 10.0 / (crit * 1000.0);
    const double estimate = std::max(pc_round(g * stack.wall * 1000.0), pc_round(g * height_sum * 1000.0));
    double cells = estimate <= 1500.0 ? pc_round(crit * 1000.0 * g) : pc_round(crit * 1000.0 * g * 1500.0 / estimate);
    cells = std::max(cells, 1.0);
    const double columns = pc_round(stack.wall / crit * cells);
    GridNodes nodes;
    double node_total = 0.0;
    for (int k : order) {
        const PcStrip &a = strips[static_cast<size_t>(k)];
        const double first = pc_round(cells * a.s / crit), last = first + pc_round(cells * a.w / crit);
        node_total += last - first + 1.0;
        if (first < 1.0 || last > columns) {
            PrintError(2, "%s: conductor %i does not lie inside the walls on the grid", text(instance), k + 1);
            return 0;
        }
        nodes.first.push_back(static_cast<int>(first));
        nodes.last.push_back(static_cast<int>(last));
        nodes.interface_of_strip.push_back(a.layer + shift);
    }
    if (grid) {
        grid->crit = crit;
        grid->cells = static_cast<int>(cells);
        grid->columns = columns > kPcMaxColumns ? -1 : static_cast<int>(columns);
        grid->nodes = node_total > kPcMaxNodes ? -1 : static_cast<int>(node_total);
    }
    if (columns > kPcMaxColumns || node_total > kPcMaxNodes) {
        PrintError(2,
                   "%s: the board grid of %.0f columns and %.0f strip nodes is too large to solve (at most %d "
                   "columns and %d nodes): the walls are too far apart for the narrowest strip, gap or layer",
                   text(instance), columns, node_total, kPcMaxColumns, kPcMaxNodes);
        return 0;
    }
    nodes.columns = static_cast<int>(columns);
    for (const SolverLayer &l : layers) {
        const double rows = l.open ? -1.0 : pc_round(cells * l.height / crit);
        if (!l.open && rows < 1.0) {
            PrintError(2, "%s: a layer of the board is thinner than half a grid cell", text(instance));
            return 0;
        }
        nodes.rows.push_back(rows);
        nodes.open.push_back(l.open);
    }
    if (grid)
        grid->rows = nodes.rows;
    for (int face : nodes.interface_of_strip)
        if (std::find(nodes.conductor_interfaces.begin(), nodes.conductor_interfaces.end(), face) ==
            nodes.conductor_interfaces.end())
            nodes.conductor_interfaces.push_back(face);
    std::sort(nodes.conductor_interfaces.begin(), nodes.conductor_interfaces.end());
    std::vector<cplx> yd, ya(layers.size(), cplx(0.0, kOmega0Eps0));
    for (const SolverLayer &l : layers)
        yd.emplace_back(l.sigma, kOmega0Eps0 * l.er);
    out->n = n;
    out->order.fill(0);
    for (int k = 0; k < n; ++k)
        out->order[static_cast<size_t>(k)] = order[static_cast<size_t>(k)];
    return network_analog(instance, nodes, yd, n, &out->yd) && network_analog(instance, nodes, ya, n, &out->ya);
}

double pc_strip_resistance(double W, double T, double rho, double w)
{
    if (!(rho > 0.0) || !(T > 0.0))
        return 0.0;
    const double dc = rho / (W * T);
    if (w == 0.0)
        return dc;
    const double a = std::fabs(w) * kMu0 / 2.0, Rs = std::sqrt(rho * a), u = T * std::sqrt(a / rho);
    const cplx gamma = cplx(kFreeSpaceImpedance - Rs, -Rs) / cplx(kFreeSpaceImpedance + Rs, Rs);
    const cplx E1 = std::exp(-std::min(u, 700.0)) * cplx(std::cos(u), -std::sin(u)), E2 = E1 * E1;
    const cplx ratio = (1.0 + gamma * E2) / (1.0 - E1 + gamma * (E1 - E2));
    return dc * u * (ratio.real() - ratio.imag());
}

PcLineAt pc_single_line(const PcPerLength &p, double r, double w)
{
    const double f = w * 1e-9 / kTwoPi, k0 = w / kLightSpeed;
    const cplx Y(p.yd[0].real(), f * p.yd[0].imag()), Ya(p.ya[0].real(), f * p.ya[0].imag());
    const cplx Z = r - k0 * k0 / Ya, gamma = std::sqrt(Z * Y);
    return {gamma / Y, gamma, p.yd[0].imag() / p.ya[0].imag()};
}

int pc_line_matrix(const char *instance, const PcPerLength &p, const std::vector<double> &r, double length,
                   double w, std::vector<cplx> *y)
{
    const int n = p.n, m = 2 * n;
    y->assign(static_cast<size_t>(m * m), cplx(0.0, 0.0));
    const auto at = [&](int i, int j) -> cplx & { return (*y)[static_cast<size_t>(i * m + j)]; };
    std::vector<cplx> ys(static_cast<size_t>(n * n)), ym(ys.size());
    if (at_dc(w)) {
        for (int i = 0; i < n; ++i) {
            const double resistance = std::max(length * r[static_cast<size_t>(i)], 1e-6);
            ys[static_cast<size_t>(i * n + i)] = 1.0 / resistance;
            ym[static_cast<size_t>(i * n + i)] = -1.0 / resistance;
        }
    } else {
        const double f = w * 1e-9 / kTwoPi, k0 = w / kLightSpeed;
        // The matrices at w from their values at 1 GHz (the conductance
        // part, from Sigma, does not scale), read symmetric from the upper
        // triangle.
        std::vector<cplx> Y(static_cast<size_t>(n * n)), Ya(Y.size());
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const size_t k = static_cast<size_t>(std::min(i, j) * n + std::max(i, j));
                Y[static_cast<size_t>(i * n + j)] = cplx(p.yd[k].real(), f * p.yd[k].imag());
                Ya[static_cast<size_t>(i * n + j)] = cplx(p.ya[k].real(), f * p.ya[k].imag());
            }
        // Z = R + j w L, with L = mu0 eps0 C0^-1 from the vacuum matrix.
        std::vector<cplx> Z;
        if (!invert(instance, n, Ya, &Z))
            return 0;
        for (cplx &z : Z)
            z *= -k0 * k0;
        for (int i = 0; i < n; ++i)
            Z[static_cast<size_t>(i * n + i)] += r[static_cast<size_t>(i)];
        if (n == 1) {
            const PcLineAt line = pc_single_line(p, r[0], w);
            const cplx gl = line.gamma * length;
            if (gl.real() < 300.0) {
                const cplx d = line.zc * std::sinh(gl);
                double re = d.real(), im = d.imag();
                c_recip(&re, &im);
                ym[0] = -cplx(re, im);
                ys[0] = std::cosh(gl) * cplx(re, im);
            } else {
                ys[0] = 1.0 / line.zc;
            }
        } else {
            // The chain matrix exp(-[[0, Z], [Y, 0]] length) of the coupled
            // lines, with the currents scaled by z0 so that both blocks have
            // one size; then I1 = Phi12^-1 (V2 - Phi11 V1) / z0.
            double zn = 0.0, yn = 0.0;
            for (size_t k = 0; k < Z.size(); ++k) {
                zn += std::norm(Z[k]);
                yn += std::norm(Y[k]);
            }
            const double z0 = std::sqrt(std::sqrt(zn / yn));
            std::vector<cplx> M(static_cast<size_t>(m * m)), phi;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    M[static_cast<size_t>(i * m + n + j)] = -length * Z[static_cast<size_t>(i * n + j)] / z0;
                    M[static_cast<size_t>((n + i) * m + j)] = -length * Y[static_cast<size_t>(i * n + j)] * z0;
                }
            if (!matrix_exponential(instance, m, M, &phi))
                return 0;
            std::vector<cplx> phi11(static_cast<size_t>(n * n)), phi12(phi11.size());
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    phi11[static_cast<size_t>(i * n + j)] = phi[static_cast<size_t>(i * m + j)];
                    phi12[static_cast<size_t>(i * n + j)] = phi[static_cast<size_t>(i * m + n + j)];
                }
            // Solve Phi12 [X | W] = [Phi11 | I]: Ys = -X / z0, Ym = W / z0.
            std::vector<cplx> rhs(static_cast<size_t>(2 * n * n));
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j)
                    rhs[static_cast<size_t>(i * 2 * n + j)] = phi11[static_cast<size_t>(i * n + j)];
                rhs[static_cast<size_t>(i * 2 * n + n + i)] = 1.0;
            }
            if (!lu_solve(instance, n, phi12, rhs, 2 * n))
                return 0;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    ys[static_cast<size_t>(i * n + j)] = -rhs[static_cast<size_t>(i * 2 * n + j)] / z0;
                    ym[static_cast<size_t>(i * n + j)] = rhs[static_cast<size_t>(i * 2 * n + n + j)] / z0;
                }
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const cplx s = ys[static_cast<size_t>(i * n + j)], u = ym[static_cast<size_t>(i * n + j)];
            at(i, j) = s;
            at(n + i, n + j) = s;
            at(i, n + j) = u;
            at(n + j, i) = u;
        }
    return 1;
}

} // namespace corva
