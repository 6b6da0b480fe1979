// Sparse LU benchmark: 2-D grid conductance matrices of about 10k and 100k
// unknowns and a random circuit-like matrix, stamped as devices stamp them,
// factored and solved by this package and by KLU on the same values. Reports
// times, fill-in and our time over KLU's; asserts nothing.
//
// Usage: bench_sparse [repeats [grid10k | circuit | grid100k]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <klu.h>

#include "sparse/sparse.h"

namespace {

using Clock = std::chrono::steady_clock;

// steady_clock never goes backwards, so a system time adjustment during a run cannot give a
// negative or stretched interval.
double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A circuit as the benchmark stamps it: two-terminal conductances, voltage
// sources (branch equations with ones) and voltage-controlled current sources.
struct Circuit {
    std::string name;
    // Nodes are numbered 1 to nodes and 0 is ground. Unknowns adds one branch current per voltage
    // source, numbered after the nodes.
    int nodes = 0;
    int unknowns = 0;
    struct Conductance {
        int a, b;
        double g;
    };
    struct Source {
        int pos, neg;
    };
    // A current of gm times (v(in_pos) - v(in_neg)) flows from out_pos to out_neg. Entries land in
    // the output rows and input columns, so the matrix loses its symmetry.
    struct Transconductance {
        int out_pos, out_neg, in_pos, in_neg;
        double gm;
    };
    std::vector<Conductance> conductances;
    std::vector<Source> sources;
    std::vector<Transconductance> controlled;
};

Circuit grid(int nx, int ny, unsigned seed)
{
    Circuit c;
    c.name = "grid " + std::to_string(nx) + "x" + std::to_string(ny);
    c.nodes = nx * ny;
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> spread(0.5, 2.0);
    // Row by row numbering from 1, leaving 0 for ground: in the 100x100 grid node(50, 50) is 50 *
    // 100 + 50 + 1 = 5051.
    auto node = [nx](int i, int j) { return j * nx + i + 1; };
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++) {
            // Each node links only to its right and upper neighbour, so every grid edge is created
            // once. The 100x100 grid gets 19,800 edges.
            if (i + 1 < nx)
                c.conductances.push_back({node(i, j), node(i + 1, j), spread(generator)});
            if (j + 1 < ny)
                c.conductances.push_back({node(i, j), node(i, j + 1), spread(generator)});
        }
    // Grounded through the four corners, driven at the centre.
    for (int corner : {node(0, 0), node(nx - 1, 0), node(0, ny - 1), node(nx - 1, ny - 1)})
        c.conductances.push_back({corner, 0, 1.0});
    c.sources.push_back({node(nx / 2, ny / 2), 0});
    c.unknowns = c.nodes + static_cast<int>(c.sources.size());
    return c;
}

// Mostly local connections with a few long ones (0.2 %), 1 % voltage sources and 5 %
// transconductances (unsymmetric, as transistors make the matrix).
Circuit random_circuit(int nodes, unsigned seed)
{
    Circuit c;
    c.name = "circuit " + std::to_string(nodes);
    c.nodes = nodes;
    // A fixed seed repeats the same circuit from run to run with the same standard library. The
    // draws come from one generator, so adding or reordering a draw changes everything generated
    // after it.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> spread(0.1, 10.0);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<int> local(-40, 40), anywhere(1, nodes);
    for (int n = 1; n <= nodes; n++) {
        // Truncation gives 1, 2 or 3 links with probabilities 0.4, 0.4 and 0.2, before the
        // out-of-range ones are dropped.
        int links = 1 + static_cast<int>(chance(generator) * 2.5);
        for (int k = 0; k < links; k++) {
            // Local offsets may leave the circuit or hit the node itself: n = 5 with offset -12
            // gives -7, which is skipped, so nodes near either end have fewer links. The same pair
            // can be drawn twice; the two conductances then add up in load().
            int other = chance(generator) < 0.002 ? anywhere(generator) : n + local(generator);
            if (other < 1 || other > nodes || other == n)
                continue;
            c.conductances.push_back({n, other, spread(generator)});
        }
        // A weak path to ground, 1e-4 to 1e-2, at every node. A node whose links were all skipped
        // still gets a diagonal value from it.
        c.conductances.push_back({n, 0, 1e-3 * spread(generator)});
        if (chance(generator) < 0.05) {
            int a = std::clamp(n + local(generator), 1, nodes);
            int b = std::clamp(n + local(generator), 1, nodes);
            c.controlled.push_back({n, 0, a, b, 0.1 * spread(generator)});
        }
        if (chance(generator) < 0.01)
            c.sources.push_back({n, chance(generator) < 0.5 ? 0 : anywhere(generator)});
    }
    c.unknowns = c.nodes + static_cast<int>(c.sources.size());
    return c;
}

struct Stamped {
    SparseMatrix *matrix = nullptr;
    // Parallel to the vectors of the Circuit: entry k holds the matrix addresses for device k.
    // load() pairs them by index, so both must keep the same order and length.
    std::vector<ElementTemplate> conductance, source, controlled;
};

// Creates the elements once and keeps their addresses, so that later loads write values without
// searching the matrix. The caller owns the returned matrix and releases it with spDestroy.
Stamped set_up(const Circuit &c)
{
    Stamped s;
    int status;
    s.matrix = spCreate(c.unknowns, 1, &status);
    spSetReal(s.matrix);
    for (const auto &g : c.conductances) {
        ElementTemplate t;
        spGetAdmittance(s.matrix, g.a, g.b, &t);
        s.conductance.push_back(t);
    }
    for (size_t k = 0; k < c.sources.size(); k++) {
        ElementTemplate t;
        // Source k takes branch equation nodes + 1 + k: with 20,000 nodes the third source (k = 2)
        // uses row and column 20,003. The unknown count passed to spCreate already includes these.
        spGetOnes(s.matrix, c.sources[k].pos, c.sources[k].neg, c.nodes + 1 + static_cast<int>(k), &t);
        s.source.push_back(t);
    }
    for (const auto &vccs : c.controlled) {
        ElementTemplate t;
        spGetQuartet(s.matrix, vccs.out_pos, vccs.out_neg, vccs.in_pos, vccs.in_neg, &t);
        s.controlled.push_back(t);
    }
    // Source branch equations have no diagonal entry of their own. Preordering exchanges columns
    // to bring their ones onto the diagonal, so it needs all stamps in place and must come before
    // the first factorisation.
    spMNA_Preorder(s.matrix);
    return s;
}

// One Newton-like load: every value scaled a little differently per round.
void load(const Circuit &c, Stamped &s, double scale)
{
    // Stamps are added with +=, because several devices share an element, so the old contents must
    // go first. After a factorisation those contents are the factors, which is why each further
    // factorisation needs a new load().
    spClear(s.matrix);
    for (size_t k = 0; k < c.conductances.size(); k++) {
        double g = c.conductances[k].g * scale;
        ElementTemplate &t = s.conductance[k];
        // All four addresses are written whatever the terminals are, so a device with a terminal
        // at node 0 needs writable addresses for its ground entries too.
        t.Plus1->Real += g;
        t.Plus2->Real += g;
        t.Minus1->Real -= g;
        t.Minus2->Real -= g;
    }
    for (ElementTemplate &t : s.source) {
        t.Plus1->Real += 1.0;
        t.Plus2->Real += 1.0;
        t.Minus1->Real -= 1.0;
        t.Minus2->Real -= 1.0;
    }
    for (size_t k = 0; k < c.controlled.size(); k++) {
        // Runs against the conductances: at scale 1.03 they grow by 3 % while gm shrinks by 3 %.
        // The rounds therefore change the ratios between entries and not just a common factor.
        double gm = c.controlled[k].gm * (2.0 - scale);
        ElementTemplate &t = s.controlled[k];
        t.Plus1->Real += gm;
        t.Plus2->Real += gm;
        t.Minus1->Real -= gm;
        t.Minus2->Real -= gm;
    }
}

// The loaded matrix in compressed columns, external numbering from 0, taken
// before the first ordering so that it holds the circuit's own entries and no
// fill-ins; refresh() re-reads the values of a later load.
struct Csc {
    int n = 0;
    std::vector<int> start, row;
    std::vector<double> value;
    // The element behind each value. This relies on reordering relinking elements without moving
    // them, so that an address keeps standing for the same external row and column.
    std::vector<SparseElement *> source;
    // Call between load() and the factorisation; afterwards the elements hold L and U instead of
    // the circuit's values.
    void refresh()
    {
        for (size_t p = 0; p < source.size(); p++)
            value[p] = source[p]->Real;
    }
};

Csc to_csc(SparseMatrix *matrix, int unknowns)
{
    std::vector<std::vector<std::pair<int, SparseElement *>>> columns(unknowns);
    int size = spGetSize(matrix, 0);
    for (int col = 1; col <= size; col++) {
        // Preordering may already have exchanged columns, so internal positions are translated
        // back to external ones. KLU and residual() then see the circuit's own numbering.
        int external_col = matrix->IntToExtCol[col];
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
            columns[external_col - 1].push_back({matrix->IntToExtRow[e->Row] - 1, e});
    }
    Csc csc;
    csc.n = unknowns;
    csc.start.push_back(0);
    for (auto &column : columns) {
        // The lists follow internal row order, which need not be the external one; sorting makes
        // the rows ascend within each column.
        std::sort(column.begin(), column.end());
        for (auto [r, e] : column) {
            csc.row.push_back(r);
            csc.source.push_back(e);
        }
        csc.start.push_back(static_cast<int>(csc.row.size()));
    }
    csc.value.resize(csc.row.size());
    csc.refresh();
    return csc;
}

// Multiply-adds of one refactorisation: each upper entry (r, k) updates
// column k with the lower part of column r.
double refactor_flops(SparseMatrix *matrix)
{
    int size = spGetSize(matrix, 0);
    std::vector<double> below(size + 1, 0.0);
    for (int col = 1; col <= size; col++)
        for (SparseElement *e = matrix->DiagElems[col]->ColNext; e; e = e->ColNext)
            below[col]++;
    double flops = 0.0;
    for (int col = 1; col <= size; col++)
        for (SparseElement *e = matrix->ColHeads[col]; e && e->Row < col; e = e->ColNext)
            flops += below[e->Row];
    return flops;
}

// Takes a copy, so the caller's samples keep their order, and needs at least one. Seven samples
// give the fourth smallest; an even count gives the upper of the two middle ones.
double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Largest component of Ax - b divided by |A| |x| + |b| in the maximum norms. The division makes
// the figure independent of the scaling of the system, so values near double rounding can be
// expected from a stable solve.
double residual(const Csc &a, const std::vector<double> &x, const std::vector<double> &b)
{
    // x and b in external numbering from 1.
    std::vector<double> ax(a.n, 0.0);
    double a_norm = 0.0;
    std::vector<double> row_sum(a.n, 0.0);
    for (int j = 0; j < a.n; j++)
        for (int p = a.start[j]; p < a.start[j + 1]; p++) {
            ax[a.row[p]] += a.value[p] * x[j + 1];
            row_sum[a.row[p]] += std::abs(a.value[p]);
        }
    double worst = 0.0, x_norm = 0.0, b_norm = 0.0;
    for (int i = 0; i < a.n; i++) {
        worst = std::max(worst, std::abs(ax[i] - b[i + 1]));
        a_norm = std::max(a_norm, row_sum[i]);
        x_norm = std::max(x_norm, std::abs(x[i + 1]));
        b_norm = std::max(b_norm, std::abs(b[i + 1]));
    }
    return worst / (a_norm * x_norm + b_norm);
}

void run(const Circuit &c, int repeats)
{
    Stamped s = set_up(c);
    SparseMatrix *m = s.matrix;
    int n = c.unknowns;
    std::vector<double> b(n + 1, 0.0), x(n + 1, 0.0);
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int i = 1; i <= n; i++)
        b[i] = uniform(generator);

    load(c, s, 1.0);
    // Counted before the ordering, while there are no fill-ins yet; the count printed later as L+U
    // entries includes them.
    int original = spElementCount(m);
    Csc csc = to_csc(m, n);
    auto start = Clock::now();
    int code = spOrderAndFactor(m, nullptr, 1e-3, 0.0, 1);
    double order_time = seconds_since(start);
    // The same ordering again, alternating: as built, with the singleton
    // search scanning every product, and with the quick diagonal search
    // scanning them too (the reference searches); the pivots must not change.
    // Medians of at least three rounds, as the first ordering of a process
    // also pays for touching fresh memory.
    std::vector<double> variant_time[3];
    bool same_pivots = true;
    for (int round = 0; round < std::max(repeats, 3); round++)
        for (int variant = 0; variant < 3; variant++) {
            // A new matrix for every sample, since an already ordered one would keep its pivots
            // and skip the search being timed. Setup and load stay outside the timer.
            Stamped again = set_up(c);
            again.matrix->ScanForSingletons = variant >= 1;
            again.matrix->ScanDiagonalProducts = variant == 2;
            load(c, again, 1.0);
            start = Clock::now();
            spOrderAndFactor(again.matrix, nullptr, 1e-3, 0.0, 1);
            variant_time[variant].push_back(seconds_since(start));
            // Equal row and column maps at every step mean the same pivot sequence. One mismatch
            // in any round or variant leaves the flag false.
            for (int k = 1; k <= n; k++)
                same_pivots = same_pivots && again.matrix->IntToExtRow[k] == m->IntToExtRow[k] &&
                              again.matrix->IntToExtCol[k] == m->IntToExtCol[k];
            spDestroy(again.matrix);
        }
    if (code > 3) {
        std::printf("%s: ordering failed with %d\n", c.name.c_str(), code);
        spDestroy(m);
        return;
    }

    std::vector<double> compiled_factor, plain_factor, kept_order, solve, klu_refactor_time, klu_solve_time;
    std::vector<double> klu_same_order_time;
    double worst_ours = 0.0, worst_klu = 0.0;
    klu_common common;
    klu_defaults(&common);
    klu_symbolic *symbolic = nullptr;
    klu_numeric *numeric = nullptr;
    double klu_first = 0.0;
    // KLU again on our own pivot order (no block triangular form, so that the
    // given order is the one it factors in): the refactorisations then do the
    // same eliminations and compare as kernels.
    klu_common same_common;
    klu_defaults(&same_common);
    same_common.btf = 0;
    std::vector<int> row_order(n), col_order(n);
    // Internal position k holds the k-th pivot, which is the permutation KLU expects, counted from
    // 0: IntToExtRow[1] = 57 becomes row_order[0] = 56.
    for (int k = 1; k <= n; k++) {
        row_order[k - 1] = m->IntToExtRow[k] - 1;
        col_order[k - 1] = m->IntToExtCol[k] - 1;
    }
    klu_symbolic *same_symbolic = nullptr;
    klu_numeric *same_numeric = nullptr;
    for (int round = 0; round < repeats; round++) {
        // Cycles through 1.00 to 1.06, so the default seven rounds use each scale once.
        double scale = 1.0 + 0.01 * (round % 7);
        load(c, s, scale);
        csc.refresh();
        // KLU chooses its pivots here, on the first load; later rounds only refactor with them.
        // The analysis on our order is outside the timer, and if it fails that comparison is left
        // out.
        if (round == 0) {
            start = Clock::now();
            symbolic = klu_analyze(n, csc.start.data(), csc.row.data(), &common);
            numeric = klu_factor(csc.start.data(), csc.row.data(), csc.value.data(), symbolic, &common);
            klu_first = seconds_since(start);
            same_symbolic = klu_analyze_given(n, csc.start.data(), csc.row.data(), row_order.data(),
                                              col_order.data(), &same_common);
            same_numeric = same_symbolic ? klu_factor(csc.start.data(), csc.row.data(), csc.value.data(),
                                                      same_symbolic, &same_common)
                                         : nullptr;
        }
        // The kept order through spOrderAndFactor, as the Newton iterations
        // after the first call it (pivot test included).
        start = Clock::now();
        code = spOrderAndFactor(m, nullptr, 1e-3, 0.0, 1);
        kept_order.push_back(seconds_since(start));
        // The factorisation just timed overwrote the elements, so the same values are stamped
        // again for the next one.
        load(c, s, scale);
        // Element-list refactorisation on the same load, once: it is the slow
        // reference.
        if (round == 0) {
            m->UseCompiledFactor = 0;
            start = Clock::now();
            code = spFactor(m);
            plain_factor.push_back(seconds_since(start));
            load(c, s, scale);
        }
        // Set after the element-list run, so the solve and residual below use the compiled
        // factorisation in every round, including the first.
        m->UseCompiledFactor = 1;
        start = Clock::now();
        code = spFactor(m);
        compiled_factor.push_back(seconds_since(start));
        start = Clock::now();
        spSolve(m, b.data(), x.data());
        solve.push_back(seconds_since(start));
        worst_ours = std::max(worst_ours, residual(csc, x, b));

        start = Clock::now();
        klu_refactor(csc.start.data(), csc.row.data(), csc.value.data(), symbolic, numeric, &common);
        klu_refactor_time.push_back(seconds_since(start));
        if (same_numeric) {
            start = Clock::now();
            klu_refactor(csc.start.data(), csc.row.data(), csc.value.data(), same_symbolic, same_numeric,
                         &same_common);
            klu_same_order_time.push_back(seconds_since(start));
        }
        // klu_solve overwrites its right-hand side with the solution, so it gets a copy, without
        // the unused slot 0. It is shifted back to numbering from 1 for residual().
        std::vector<double> y(b.begin() + 1, b.end());
        start = Clock::now();
        klu_solve(symbolic, numeric, n, 1, y.data(), &common);
        klu_solve_time.push_back(seconds_since(start));
        std::vector<double> yk(n + 1, 0.0);
        std::copy(y.begin(), y.end(), yk.begin() + 1);
        worst_klu = std::max(worst_klu, residual(csc, yk, b));
    }
    // KLU counts the diagonal in both L and U, so n is taken off once; nzoff adds the entries
    // outside the diagonal blocks. With n = 3, lnz = 5, unz = 6 and nzoff = 1 the total is 9.
    long klu_lu = static_cast<long>(numeric->lnz + numeric->unz - n + numeric->nzoff);
    std::printf("\n%s: %d unknowns, %d elements loaded\n", c.name.c_str(), n, original);
    std::printf("  ours: ordering + first factor %.3f s, fill-ins %d, L+U entries %d, %.3g multiply-adds\n",
                order_time, spFillinCount(m), spElementCount(m), refactor_flops(m));
    std::printf("  ours: ordering again %.3f s; with the singleton search scanning all products %.3f s, "
                "with the diagonal search scanning too %.3f s (%s pivots)\n",
                median(variant_time[0]), median(variant_time[1]), median(variant_time[2]),
                same_pivots ? "same" : "DIFFERENT");
    std::printf("  ours: refactor %.2f ms (element lists %.2f ms), solve %.2f ms, residual %.1e, code %d\n",
                1e3 * median(compiled_factor), 1e3 * median(plain_factor), 1e3 * median(solve),
                worst_ours, code);
    // Stores its count in common.flops, so it must run before the line that prints it.
    klu_flops(symbolic, numeric, &common);
    std::printf("  KLU:  analyze + first factor %.3f s, L+U entries %ld, %.3g multiply-adds\n", klu_first,
                klu_lu, common.flops);
    std::printf("  KLU:  refactor %.2f ms, solve %.2f ms, residual %.1e\n", 1e3 * median(klu_refactor_time),
                1e3 * median(klu_solve_time), worst_klu);
    std::printf("  ours / KLU: refactor %.2f, solve %.2f, fill %.2f\n",
                median(compiled_factor) / median(klu_refactor_time), median(solve) / median(klu_solve_time),
                static_cast<double>(spElementCount(m)) / klu_lu);
    std::printf("  ours: kept-order spOrderAndFactor %.2f ms\n", 1e3 * median(kept_order));
    if (!klu_same_order_time.empty())
        std::printf("  KLU on our order: refactor %.2f ms; ours / KLU on our order: refactor %.2f, kept order "
                    "%.2f\n",
                    1e3 * median(klu_same_order_time), median(compiled_factor) / median(klu_same_order_time),
                    median(kept_order) / median(klu_same_order_time));
    if (same_numeric)
        klu_free_numeric(&same_numeric, &same_common);
    if (same_symbolic)
        klu_free_symbolic(&same_symbolic, &same_common);
    klu_free_numeric(&numeric, &common);
    klu_free_symbolic(&symbolic, &common);
    spDestroy(m);
}

} // namespace

int main(int argc, char **argv)
{
    int repeats = argc > 1 ? std::atoi(argv[1]) : 7;
    std::string only = argc > 2 ? argv[2] : "";
    // Line buffering shows each result as it is ready, even when the output goes to a pipe or
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (only.empty() || only == "grid10k")
        run(grid(100, 100, 1), repeats);
    if (only.empty() || only == "circuit")
        run(random_circuit(20000, 2), repeats);
    if (only.empty() || only == "grid100k")
        run(grid(316, 316, 3), repeats);
    // Runs only when named; an empty selection covers the three larger cases.
    if (only == "small")
        run(grid(30, 30, 1), repeats);
    return 0;
}
