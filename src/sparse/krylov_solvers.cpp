// Krylov solvers of A x = b with a product callback A and a preconditioner
// solve M, all left-preconditioned: convergence is measured by
// ||M^-1 (b - A x)|| / ||M^-1 b||. Result codes: 0 converged, 1 stopped on
// the loose criterion, 2 iteration limit, 3 insufficient rate of
// convergence (Gram-Schmidt GMRES only).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <utility>
#include <vector>

#include "sparse/block_math.h"
#include "qcl/qcl.h"
#include "sparse/flex_block.h"
#include "sparse/krylov.h"
#include "utils/utils.h"

namespace {

// The Householder update solves for at most this many coefficients.
constexpr int kHouseCoefficients = 1023;

// Path the current solve writes its basis to, null when nothing is to be written. spkDoKrylovSolve
// sets it before a method runs, Update and HouseUpdate read it, and reinit_krylov frees it. The
// text is a malloc copy, so it goes back through std::free and not qcl_free.
char *gArnoldiFile = nullptr;
// Stays open across solves: the first solve that can open it writes the table of names, later ones
// append their ratios, until spkCloseKrylovFiles or reinit_krylov closes it.
FILE *gRatioFile = nullptr;

// A count of 0 still asks for one element, so a null result means that the allocation failed and
// not that the vector was empty. The memory is released with std::free.
template <typename T> T *zeroed(size_t count) { return static_cast<T *>(std::calloc(count ? count : 1, sizeof(T))); }

// The record is handed to its own function, which can so reach the state kept beside it. The
// result comes first and the input last, and both may be the same vector when the preconditioner
// solves in place.
void apply(KrylovCallback *c, double *out, double *in) { c->Function(out, c, in); }

// out = M^-1 (b - A x), using Work1 for A x (out itself when M solves in
// place).
void preconditioned_residual(GmresArrays *g, int n, KrylovCallback *a, KrylovCallback *m, double *out)
{
    double *work = m->SolvesInPlace ? out : g->Work1;
    apply(a, work, g->Solution);
    // The source is called with 1 where the product is already in `work` and the residual is
    // wanted, and with 0 in preconditioned_rhs_norm, where b itself is wanted. With a source,
    // g->Rhs is not read here.
    if (g->RhsSource)
        g->RhsSource(work, 1, g->RhsData);
    else
        for (int i = 0; i < n; ++i)
            work[i] = g->Rhs[i] - work[i];
    apply(m, out, work);
}

// ||M^-1 b|| (1 when it is 0), M^-1 b made in `work` (Work2 when null).
double preconditioned_rhs_norm(GmresArrays *g, int n, KrylovCallback *m, double *work = nullptr)
{
    work = work ? work : g->Work2;
    double *rhs = g->Rhs;
    if (g->RhsSource) {
        // b is made where M reads it: in `work` itself when M solves in place.
        rhs = m->SolvesInPlace ? work : g->Work1;
        g->RhsSource(rhs, 0, g->RhsData);
    }
    apply(m, work, rhs);
    double norm = l2norm(work, n);
    // A zero right-hand side gives 1, which turns the relative tests of the callers into absolute
    // ones instead of dividing by zero. A NaN or infinite norm is handed on unchanged.
    return norm == 0.0 || !std::isfinite(norm) ? (norm == 0.0 ? 1.0 : norm) : norm;
}

// Finds cs and sn so that the rotation turns (dx, dy) into (r, 0). The smaller entry is divided by
// the larger, which keeps |t| at most 1 and its square from overflowing. For dx = 3, dy = 4: t =
// 0.75, sn = 1 / 1.25 = 0.8, cs = 0.6, and the rotated pair is (5, 0).
void GeneratePlaneRotation(double dx, double dy, double *cs, double *sn)
{
    if (dy == 0.0) {
        *cs = 1.0;
        *sn = 0.0;
    } else if (std::fabs(dx) < std::fabs(dy)) {
        double t = dx / dy;
        *sn = 1.0 / std::sqrt(1.0 + t * t);
        *cs = t * *sn;
    } else {
        double t = dy / dx;
        *cs = 1.0 / std::sqrt(1.0 + t * t);
        *sn = t * *cs;
    }
}

void ApplyPlaneRotation(double *dx, double *dy, double cs, double sn)
{
    // The new first entry waits in t because the second line still needs the old *dx.
    double t = cs * *dx + sn * *dy;
    *dy = -sn * *dx + cs * *dy;
    *dx = t;
}

// Writes one row per unknown and one column per basis vector, v_0 to v_k inclusive. Mode "w"
// replaces the file, so when a solve updates its solution several times, the last basis written is
// the one that remains.
void WriteArnoldiVectors(int k, int n, double **v, const char *file)
{
    status_printf("Writing Arnoldi file %s\n", file);
    FILE *f = std::fopen(file, "w");
    if (!f)
        return;
    for (int t = 0; t < n; ++t) {
        for (int j = 0; j <= k; ++j)
            std::fprintf(f, "%e ", v[j][t]);
        std::fprintf(f, "\n");
    }
    std::fclose(f);
}

// y = H^-1 s over the leading k + 1 rows (upper triangle).
void back_substitute(GmresArrays *g, int k, double *y)
{
    for (int j = 0; j <= k; ++j)
        y[j] = g->LsRhs[j];
    // Works by columns: once y[j] is final, its share is taken out of the rows above. The diagonal
    // must be non-zero, which is why spkGMRES drops the last column on a breakdown with a zero
    // diagonal. LsRhs is copied first and stays as it was.
    for (int j = k; j >= 0; --j) {
        y[j] /= g->Hessenberg[j][j];
        for (int l = j - 1; l >= 0; --l)
            y[l] -= g->Hessenberg[l][j] * y[j];
    }
}

// x + sum_j y_j v_j formed in v_0, each entry summed in the same order as
// x += y_j v_j for j = 0..k would sum it; v_0's storage then becomes
// Solution and x's the first basis vector. Nothing reads v_0 after an
// update (a new cycle makes its residual there), and x is only read, so the
// pages of a zero start that were never touched stay so.
void Update(GmresArrays *g, int n, int k)
{
    if (k < 0)
        return;
    // The k + 1 coefficients in a vector of their own: Work1 stays untouched
    // (and so never resident) when the preconditioner solves in place.
    std::vector<double> y((size_t)k + 1);
    back_substitute(g, k, y.data());
    // The basis as it stands, before v_0 takes the sum.
    if (gArnoldiFile)
        WriteArnoldiVectors(k, n, g->Basis, gArnoldiFile);
    double *sum = g->Basis[0];
    const double *x = g->Solution;
    // `sum` is v_0 itself, so its own term has to be taken in this first pass, while the old entry
    // is still there. The vectors from v_1 on can follow in any later pass.
    for (int i = 0; i < n; ++i)
        sum[i] = x[i] + y[0] * sum[i];
    for (int j = 1; j <= k; ++j)
        for (int i = 0; i < n; ++i)
            sum[i] += y[(size_t)j] * g->Basis[j][i];
    // Only the pointers change places. A copy of Solution or Basis[0] taken before the call now
    // names the other vector and has to be read again, as spkGMRES does with r.
    std::swap(g->Solution, g->Basis[0]);
}

// Rotations of column k of H and of s; the residual estimate |s[k+1]|.
double rotate_column(GmresArrays *g, int k)
{
    double **h = g->Hessenberg;
    for (int j = 0; j < k; ++j)
        ApplyPlaneRotation(&h[j][k], &h[j + 1][k], g->Cos[j], g->Sin[j]);
    GeneratePlaneRotation(h[k][k], h[k + 1][k], &g->Cos[k], &g->Sin[k]);
    ApplyPlaneRotation(&h[k][k], &h[k + 1][k], g->Cos[k], g->Sin[k]);
    ApplyPlaneRotation(&g->LsRhs[k], &g->LsRhs[k + 1], g->Cos[k], g->Sin[k]);
    return std::fabs(g->LsRhs[k + 1]);
}

void print_step(int level, int i, int k, double value)
{
    if (level >= 4) {
        status_printf("   GMRES(%3d,%3d) = %e\n", i, k, value);
        status_fflush(stdout);
    }
}

// ---- Householder vectors and their store ------------------------------------------

double ComputeHouseholderVector(double *u, const double *x, int len)
{
    double sum = 0.0;
    for (int i = 1; i < len; ++i)
        sum += x[i] * x[i];
    double alpha = std::sqrt(x[0] * x[0] + sum);
    // Both forms equal x[0] - alpha. For positive x[0] the plain difference would cancel digits
    // when the tail is small, so it is rewritten: with x = (3, 4), -16 / (3 + 5) = -2 = 3 - 5.
    u[0] = x[0] <= 0.0 ? x[0] - alpha : -sum / (x[0] + alpha);
    for (int i = 1; i < len; ++i)
        u[i] = x[i];
    double norm = l2norm(u, len);
    // A zero vector reflects nothing: it stays zero (the breakdown is seen
    // through the zero subdiagonal), never a division by zero.
    if (norm > 0.0 && std::isfinite(norm))
        for (int i = 0; i < len; ++i)
            u[i] /= norm;
    else
        std::fill(u, u + len, 0.0);
    return alpha;
}

// Stores vector j sparsely. A segment is a list of positions shared by its vectors, with one row
// of values per vector. Entries at known positions are moved out first, then what is left above
// PackThresh gets new positions, in free slots or in a new segment. The input is used up: stored
// entries are set to zero in v, and entries at or below the threshold outside the known positions
// are not kept.
void spkPackGMRES_Vector(GmresArrays *g, double *v, int j, int n)
{
    int m = g->Restart;
    // Known positions are stored whatever the size of the entry, and zeroing them in v keeps the
    // count below from giving the same position a second slot. Segments with FirstVector above j
    // have no row for vector j and are passed over.
    for (GmresSegment *s = g->Segments; s; s = s->Next)
        if (s->FirstVector <= j)
            for (int t = 0; t < s->Used; ++t) {
                s->Values[j][t] = v[s->Positions[t]];
                v[s->Positions[t]] = 0.0;
            }
    int remaining = 0;
    for (int i = 0; i < n; ++i)
        if (std::fabs(v[i]) > g->PackThresh)
            ++remaining;
    if (remaining == 0)
        return;
    // The scan position is shared by all the calls of fill, so each segment goes on where the one
    // before it ran full. Going back would be of no use, since the entries already taken are zero.
    int scan = 0;
    auto fill = [&](GmresSegment *s) {
        while (s->Used < s->Capacity && remaining > 0) {
            while (scan < n && !(std::fabs(v[scan]) > g->PackThresh))
                ++scan;
            if (scan >= n)
                return;
            s->Positions[s->Used] = scan;
            // Earlier vectors hold 0 in this slot, because their rows started as zeros or were
            // cleared by spkGMRES_VectorRestart. That is the right value for them: the entry was
            // at or below the threshold when they were packed.
            s->Values[j][s->Used] = v[scan];
            v[scan] = 0.0;
            ++s->Used;
            --remaining;
        }
    };
    for (GmresSegment *s = g->Segments; s && remaining > 0; s = s->Next)
        if (s->FirstVector <= j)
            fill(s);
    if (remaining == 0)
        return;
    auto *s = zeroed<GmresSegment>(1);
    if (!s)
        return;
    // The segment has exactly as many slots as there are entries left, so it is full at once in
    // this cycle. It gains free slots when a restart empties it.
    s->Capacity = remaining;
    s->LastVector = m;
    s->FirstVector = j;
    s->Positions = zeroed<int>(remaining);
    s->Values = zeroed<double *>(m + 1);
    bool ok = s->Positions && s->Values;
    // Rows below j stay null, as the vectors before j have nothing at these positions. Every
    // reader therefore has to compare FirstVector with its vector index before it touches Values.
    for (int q = j; ok && q <= m; ++q)
        ok = (s->Values[q] = zeroed<double>(remaining)) != nullptr;
    if (!ok) {
        if (s->Values)
            for (int q = 0; q <= m; ++q)
                std::free(s->Values[q]);
        std::free(s->Values);
        std::free(s->Positions);
        std::free(s);
        return;
    }
    std::fill(s->Positions, s->Positions + remaining, -10000);
    s->Next = g->Segments;
    g->Segments = s;
    fill(s);
}

// Empties the segments for a new cycle but keeps their memory. The values must go back to zero,
// not just Used: a position added later for vector j is also read for the vectors before it, which
// would otherwise show numbers of the last cycle. The loops over positions stop at Used, so the
// -10000 filler does not serve as an index.
void spkGMRES_VectorRestart(GmresArrays *g)
{
    for (GmresSegment *s = g->Segments; s; s = s->Next) {
        for (int q = s->FirstVector; q <= s->LastVector; ++q)
            std::fill(s->Values[q], s->Values[q] + s->Capacity, 0.0);
        s->Used = 0;
        std::fill(s->Positions, s->Positions + s->Capacity, -10000);
    }
}

// Keeps reflection vector j in the one store chosen at allocation: packed segments, single
// precision or double precision. Packing is tested first and wins when both flags are set, as in
// the allocation. With packing v is partly zeroed, so the caller must not go on using it.
void spkStoreGMRES_Vector(GmresArrays *g, double *v, int j, int n)
{
    if (g->PackBasis)
        spkPackGMRES_Vector(g, v, j, n);
    else if (g->UseFloat)
        for (int t = 0; t < n; ++t)
            g->BasisFloat[j][t] = (float)v[t];
    else
        std::copy(v, v + n, g->Basis[j]);
}

// Replaces v by v - 2 (u_j . v) u_j. The reflection is its own inverse, so the same routine serves
// for the product of reflections in either order; only the caller's loop direction differs.
void spkApplyStoredHouse(GmresArrays *g, double *v, int j, int n)
{
    if (g->PackBasis) {
        double d = 0.0;
        for (GmresSegment *s = g->Segments; s; s = s->Next)
            if (s->FirstVector <= j)
                for (int t = 0; t < s->Used; ++t)
                    d += v[s->Positions[t]] * s->Values[j][t];
        // A second walk over the segments is needed because the whole dot product, across all of
        // them, must be known before the first entry of v changes.
        for (GmresSegment *s = g->Segments; s; s = s->Next)
            if (s->FirstVector <= j)
                for (int t = 0; t < s->Used; ++t)
                    v[s->Positions[t]] -= 2.0 * d * s->Values[j][t];
    } else if (g->UseFloat) {
        double d = dotDoubleFloat(v, g->BasisFloat[j], n);
        for (int t = 0; t < n; ++t)
            v[t] -= 2.0 * d * (double)g->BasisFloat[j][t];
    } else {
        double d = dot(v, g->Basis[j], n);
        for (int t = 0; t < n; ++t)
            v[t] -= 2.0 * d * g->Basis[j][t];
    }
}

// Adds sum_j y_j v_j to the solution without having the v_j, since v_j = P_0 ... P_j e_j. Going
// from k down to 0, y_j is put into entry j and P_j is applied to the sum so far, so one
// reflection per column is enough. Work1 holds the sum and is overwritten.
void HouseUpdate(GmresArrays *g, int n, int k)
{
    if (k < 0)
        return;
    std::vector<double> y((size_t)k + 1);
    back_substitute(g, k, y.data());
    double *w = g->Work1;
    std::fill(w, w + n, 0.0);
    for (int j = k; j >= 0; --j) {
        w[j] += y[j];
        spkApplyStoredHouse(g, w, j, n);
    }
    for (int i = 0; i < n; ++i)
        g->Solution[i] += w[i];
    // Basis is null when the vectors are packed or in single precision, and nothing is written
    // then. What the file gets here are the reflection vectors, not the orthonormal basis that
    // Update writes.
    if (gArnoldiFile && g->Basis)
        WriteArnoldiVectors(k, n, g->Basis, gArnoldiFile);
}

} // namespace

// ---- Work record -----------------------------------------------------------------------

GmresArrays *spkAllocGMRES_Arrays(int n, int m, int, int pack, double packThresh, int useFloat)
{
    auto *g = zeroed<GmresArrays>(1);
    if (!g)
        return nullptr;
    // Restart has to be in place before the first allocation that can fail, because
    // spFreeGMRES_Arrays uses it as the bound of its loops over the rows. The zeroed record makes
    // all pointers not yet reached null, which std::free accepts.
    g->Restart = m;
    g->VecLen = n;
    g->UseFloat = useFloat;
    g->PackBasis = pack;
    g->PackThresh = packThresh;
    g->Solution = zeroed<double>(n);
    g->Rhs = zeroed<double>(n);
    // Work1 also holds the least-squares coefficients.
    g->Work1 = zeroed<double>(std::max(n, m + 1));
    g->Work2 = zeroed<double>(n);
    g->LsRhs = zeroed<double>(m + 1);
    g->Cos = zeroed<double>(m + 1);
    g->Sin = zeroed<double>(m + 1);
    // One row and one column more than Restart: step k writes h[k+1][k], and k goes up to Restart
    // - 1.
    g->Hessenberg = zeroed<double *>(m + 1);
    bool ok = g->Solution && g->Rhs && g->Work1 && g->Work2 && g->LsRhs && g->Cos && g->Sin && g->Hessenberg;
    for (int i = 0; ok && i <= m; ++i)
        ok = (g->Hessenberg[i] = zeroed<double>(m + 1)) != nullptr;
    // With packing no basis is allocated at all; spkPackGMRES_Vector adds segments as the vectors
    // come. Otherwise there are Restart + 1 vectors, since the last step of a cycle still makes
    // direction k + 1.
    if (ok && !pack) {
        if (useFloat) {
            g->BasisFloat = zeroed<float *>(m + 1);
            ok = g->BasisFloat != nullptr;
            for (int i = 0; ok && i <= m; ++i)
                ok = (g->BasisFloat[i] = zeroed<float>(n)) != nullptr;
        } else {
            g->Basis = zeroed<double *>(m + 1);
            ok = g->Basis != nullptr;
            for (int i = 0; ok && i <= m; ++i)
                ok = (g->Basis[i] = zeroed<double>(n)) != nullptr;
        }
    }
    if (!ok) {
        spFreeGMRES_Arrays(g);
        return nullptr;
    }
    return g;
}

void spFreeGMRES_Arrays(GmresArrays *g)
{
    if (!g)
        return;
    int m = g->Restart;
    for (double *v : {g->Solution, g->Rhs, g->Work1, g->Work2, g->LsRhs, g->Cos, g->Sin})
        std::free(v);
    if (g->Hessenberg)
        for (int i = 0; i <= m; ++i)
            std::free(g->Hessenberg[i]);
    std::free(g->Hessenberg);
    if (g->Basis)
        for (int i = 0; i <= m; ++i)
            std::free(g->Basis[i]);
    std::free(g->Basis);
    if (g->BasisFloat)
        for (int i = 0; i <= m; ++i)
            std::free(g->BasisFloat[i]);
    std::free(g->BasisFloat);
    for (GmresSegment *s = g->Segments; s;) {
        GmresSegment *next = s->Next;
        // Starts at 0 though the rows below FirstVector were never allocated: they are null.
        for (int q = 0; q <= s->LastVector; ++q)
            std::free(s->Values[q]);
        std::free(s->Values);
        std::free(s->Positions);
        std::free(s);
        s = next;
    }
    std::free(g);
}

// Gives back the memory behind the long vectors while keeping their addresses. Their contents are
// lost in part: whole pages are dropped and the part pages at the ends keep old numbers, so a
// vector must be written again before it is read. The small arrays and the packed segments are
// left alone.
void spkReleaseGMRES_Pages(GmresArrays *g)
{
    if (!g)
        return;
    size_t bytes = (size_t)g->VecLen * sizeof(double);
    for (double *v : {g->Solution, g->Rhs, g->Work1, g->Work2})
        release_resident_pages(v, bytes);
    for (int i = 0; g->Basis && i <= g->Restart; ++i)
        release_resident_pages(g->Basis[i], bytes);
    for (int i = 0; g->BasisFloat && i <= g->Restart; ++i)
        release_resident_pages(g->BasisFloat[i], (size_t)g->VecLen * sizeof(float));
}

// Sets the solution to zero without touching its whole pages: those are released and read as zeros
// afterwards, so a long zero start takes up no memory. When nothing could be released, the vector
// is filled in the plain way.
void spkClearGMRES_Solution(GmresArrays *g)
{
    if (!g || !g->Solution)
        return;
    double *v = g->Solution, *end = v + g->VecLen;
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || release_resident_pages(v, (size_t)g->VecLen * sizeof(double)) == 0) {
        std::fill(v, end, 0.0);
        return;
    }
    // The part pages at both ends were kept as they were.
    auto mask = ~((uintptr_t)page - 1);
    // The start is rounded up and the end down to a page border, which leaves the two edges to
    // clear by hand. With 4096-byte pages, a vector from address 5000 to 20000 gives 8192 and
    // 16384, so 5000 to 8192 and 16384 to 20000 are filled. The mask relies on the page size being
    // a power of two.
    auto *first = reinterpret_cast<double *>((reinterpret_cast<uintptr_t>(v) + (uintptr_t)page - 1) & mask);
    auto *last = reinterpret_cast<double *>(reinterpret_cast<uintptr_t>(end) & mask);
    std::fill(v, first, 0.0);
    std::fill(last, end, 0.0);
}

// Returns 0 when the settings fit the method and 5, after a message, when they do not.
int spkCheckKrylovSettings(int kind, int restart, int vecLen, int pack, int useFloat)
{
    if (kind < 0 || kind > 3) {
        PrintErrorMessages(5, nullptr, "    Parameter '%s' is out of range.\n", "KrylovSolver");
        return 5;
    }
    // Packed and single-precision stores are handled by spkStoreGMRES_Vector and
    // spkApplyStoredHouse, which spkHouseGMRES calls. The other two methods work on Basis
    // directly, and that is null with either store, so they would return 2 without solving.
    if (kind != 2 && (pack || useFloat)) {
        PrintErrorMessages(5, nullptr,
                           "    KrylovSolver=%d keeps its basis in double precision: GMRES_Thresh and "
                           "KrylovUseGMRES_Float apply to KrylovSolver=2 only.\n",
                           kind);
        return 5;
    }
    if (kind == 3 && restart < 6) {
        PrintErrorMessages(5, nullptr,
                           "    KrylovSolver=3 uses seven basis vectors: GMRES_Restart must be at least 6 (it is "
                           "%d).\n",
                           restart);
        return 5;
    }
    // Each reflection takes one more leading entry, so the cycle has to stay shorter than the
    // vector. For a size of 10 the largest restart accepted is 8, as 9 >= 10 - 1 is refused.
    if (kind == 2 && (restart > kHouseCoefficients || restart >= vecLen - 1) && vecLen > 2) {
        PrintErrorMessages(5, nullptr,
                           "    KrylovSolver=2 needs GMRES_Restart below %d and below the problem size minus one "
                           "(%d); it is %d.\n",
                           kHouseCoefficients + 1, vecLen - 1, restart);
        return 5;
    }
    return 0;
}

// ---- Driver ---------------------------------------------------------------------------

static bool defined_as_text(const char *name)
{
    char *text = cehGetStringVar(name);
    if (text)
        qcl_free(text);
    return text != nullptr;
}

// Closes the ratio file but leaves gArnoldiFile alone, so the alternation of the Arnoldi output
// goes on. A later solve can open the ratio file again, which empties it and writes the names
// anew.
void spkCloseKrylovFiles()
{
    if (gRatioFile)
        std::fclose(gRatioFile);
    gRatioFile = nullptr;
    reinit_flex_block();
    reinit_sp_matlab();
}

void reinit_krylov()
{
    std::free(gArnoldiFile);
    gArnoldiFile = nullptr;
    if (gRatioFile)
        std::fclose(gRatioFile);
    gRatioFile = nullptr;
    gBlockTablesDeferred = nullptr;
}

// Runs one linear solve with the method chosen by `kind`, with the diagnostic output around it. On
// entry *iterations is the iteration limit and *tolerance the relative target; the method replaces
// them with the count and the residual it reached. The start is whatever arrays->Solution holds,
// and the answer is left there too.
int spkDoKrylovSolve(int kind, GmresArrays *arrays, int n, KrylovCallback *a, KrylovCallback *m, int *iterations,
                     double *tolerance, int looseIters, double looseTol, double convRatio, int statusLevel)
{
    double ignored = 0.0;
    if (cehGetRealVar("__matrixtomatlab", &ignored) || defined_as_text("__matrixtomatlab")) {
        status_printf("Writing Krylov HB Jacobian to file... ");
        spkOutputKrylovMatrixToMatlab(arrays, n, a, m, "krhbj.m");
        status_printf("Done.\n");
        status_fflush(stdout);
    }
    // Every other solve writes the Arnoldi file while the variable is set.
    char *arnoldi = cehGetStringVar("__ArnoldiFile");
    // A path still set from the solve before means that this one writes nothing; clearing it lets
    // the next solve take the variable again. An unset variable clears the path as well.
    if (gArnoldiFile || !arnoldi) {
        std::free(gArnoldiFile);
        gArnoldiFile = nullptr;
    } else {
        // Bounded: a name longer than a path can be is not taken.
        if (std::strlen(arnoldi) < 4096) {
            gArnoldiFile = static_cast<char *>(std::malloc(std::strlen(arnoldi) + 1));
            if (gArnoldiFile) {
                std::strcpy(gArnoldiFile, arnoldi);
                status_printf("Will write Arnoldi file %s\n", gArnoldiFile);
            }
        }
    }
    if (arnoldi)
        qcl_free(arnoldi);
    int printPacking = 0;
    if (cehGetIntegerVar("__PrintPackingInfo", &printPacking) && printPacking && gCircuit &&
        gCircuit->KrylovRecord)
        spkPrintPackingInfo(gCircuit->Matrix, static_cast<KrylovInfo *>(gCircuit->KrylovRecord));
    int result = 2;
    switch (kind) {
    case 0:
    case 1:
        result = spkGMRES(arrays, n, a, m, iterations, tolerance, looseIters, looseTol, convRatio, 0, statusLevel);
        break;
    case 2:
        result = spkHouseGMRES(arrays, n, a, m, iterations, tolerance, looseIters, looseTol, convRatio, statusLevel);
        break;
    case 3:
        result = spkTFQMR(arrays, n, a, m, iterations, tolerance, looseIters, looseTol, convRatio, statusLevel);
        break;
    default:
        // No method for the kind: nothing was solved.
        *iterations = 0;
        return 2;
    }
    // Opened after the solve and tried again at each later one until it succeeds. The names are
    // written just once, numbered from 1 to match the matrix indices.
    if (!gRatioFile) {
        char *name = cehGetStringVar("__NonlinRatioFile");
        if (name && std::strlen(name) < 4096 && (gRatioFile = std::fopen(name, "w")) != nullptr) {
            int size = gCircuit && gCircuit->Matrix ? spGetSize(gCircuit->Matrix, 1) : 0;
            for (int i = 1; i <= size; ++i) {
                const char *signal = SignalName(i);
                std::fprintf(gRatioFile, "n%d = '%s';\n", i, signal ? signal : "");
            }
            std::fprintf(gRatioFile, "\n\n");
        }
        if (name)
            qcl_free(name);
    }
    if (gRatioFile)
        spkOutputNonlinRatios(gRatioFile, *iterations, *tolerance);
    return result;
}

// ---- Gram-Schmidt GMRES -----------------------------------------------------------------

int spkGMRES(GmresArrays *g, int n, KrylovCallback *a, KrylovCallback *m, int *iterations, double *tolerance,
             int looseIters, double looseTol, double convRatio, int reorthogonalise, int statusLevel)
{
    if (!g->Basis)
        return 2;
    double **v = g->Basis, **h = g->Hessenberg;
    double *s = g->LsRhs;
    int restart = g->Restart, maxIters = *iterations;
    double tol = *tolerance;
    // Every vector of a cycle is made where it ends: the residual in v[0]
    // (normalised there), each new direction in v[k + 1] (orthogonalised and
    // normalised there), so Work2 is never touched and the basis holds no
    // more than the directions made.
    double nb = preconditioned_rhs_norm(g, n, m, v[0]);
    double *r = v[0];
    preconditioned_residual(g, n, a, m, r);
    double rel = l2norm(r, n) / nb;
    print_step(statusLevel, 0, 0, rel);
    if (rel <= tol) {
        *tolerance = rel;
        *iterations = 0;
        return 0;
    }
    double prev = rel;
    int i = 1;
    while (i <= maxIters) {
        SimCheck();
        // r and v[0] are the same vector, so the norm must be complete before the division below
        // starts to overwrite it.
        double beta = l2norm(r, n);
        for (int t = 0; t < n; ++t)
            v[0][t] = r[t] / beta;
        std::fill(s, s + restart + 1, 0.0);
        s[0] = beta;
        int k = 0;
        for (; k < restart && i <= maxIters; ++k, ++i) {
            double *w = v[k + 1];
            double *product = m->SolvesInPlace ? w : g->Work1;
            apply(a, product, v[k]);
            apply(m, w, product);
            for (int j = 0; j <= k; ++j) {
                // Each projection is taken from w as already reduced by the earlier directions,
                // not from the original product. This loses less orthogonality to rounding.
                h[j][k] = dot(w, v[j], n);
                for (int t = 0; t < n; ++t)
                    w[t] -= h[j][k] * v[j][t];
            }
            h[k + 1][k] = l2norm(w, n);
            // A second pass takes out what rounding left of the old directions. The corrections
            // are added to column k so that H still describes the same product, and the
            // subdiagonal is measured again.
            if (reorthogonalise) {
                for (int j = 0; j <= k; ++j) {
                    double d = dot(w, v[j], n);
                    h[j][k] += d;
                    for (int t = 0; t < n; ++t)
                        w[t] -= d * v[j][t];
                }
                h[k + 1][k] = l2norm(w, n);
            }
            // A NaN subdiagonal is a failure, not a breakdown to a solution.
            if (std::isnan(h[k + 1][k])) {
                *tolerance = NAN;
                *iterations = i;
                return 2;
            }
            if (!(h[k + 1][k] > 0.0)) {
                // Happy breakdown: the Krylov space holds the solution.
                for (int j = 0; j < k; ++j)
                    ApplyPlaneRotation(&h[j][k], &h[j + 1][k], g->Cos[j], g->Sin[j]);
                if (h[k][k] != 0.0)
                    Update(g, n, k);
                else
                    Update(g, n, k - 1);
                // w is v[k + 1] with k + 1 >= 1, so it is not the vector that Update has just
                // exchanged and can take the residual.
                preconditioned_residual(g, n, a, m, w);
                rel = l2norm(w, n) / nb;
                *tolerance = rel;
                *iterations = i;
                print_step(statusLevel, i, k, rel);
                return std::isfinite(rel) ? 0 : 2;
            }
            for (int t = 0; t < n; ++t)
                v[k + 1][t] = w[t] / h[k + 1][k];
            double est = rotate_column(g, k) / nb;
            print_step(statusLevel, i, k, est);
            if (std::isnan(est)) {
                *tolerance = NAN;
                *iterations = i;
                return 2;
            }
            // Two ways to stop. With tol = 1e-6, looseTol = 1e-3 and looseIters = 20, an estimate
            // of 5e-4 goes on at step 19 but ends the solve with code 1 at step 20; below 1e-6 the
            // code is 0 at any step.
            if (est < tol || (est < looseTol && i >= looseIters)) {
                Update(g, n, k);
                *tolerance = est;
                *iterations = i;
                return est < tol ? 0 : 1;
            }
        }
        // k is now the number of columns made, so the last one is k - 1.
        Update(g, n, k - 1);
        // The update gave v[0] another vector; the residual is made there.
        r = v[0];
        preconditioned_residual(g, n, a, m, r);
        rel = l2norm(r, n) / nb;
        print_step(statusLevel, i, k, rel);
        if (rel < tol) {
            *tolerance = rel;
            *iterations = i;
            return 0;
        }
        // Compares true residuals of two successive cycles. With convRatio = 0.5 and 1e-2 before,
        // a cycle ending at 6e-3 is above 5e-3 and gives up with code 3.
        if (rel > convRatio * prev) {
            *tolerance = rel;
            *iterations = i;
            if (statusLevel >= 4) {
                status_printf("GMRES terminating due to insufficient rate of convergence\n");
                status_fflush(stdout);
            }
            return 3;
        }
        prev = rel;
    }
    *tolerance = prev;
    return 2;
}

// ---- Householder GMRES ----------------------------------------------------------------

int spkHouseGMRES(GmresArrays *g, int n, KrylovCallback *a, KrylovCallback *m, int *iterations, double *tolerance,
                  int looseIters, double looseTol, double, int statusLevel)
{
    double **h = g->Hessenberg;
    double *s = g->LsRhs;
    int restart = g->Restart, maxIters = *iterations;
    double tol = *tolerance;
    if (statusLevel >= 4)
        status_printf("Using HA_GMRES\n");
    double nb = preconditioned_rhs_norm(g, n, m);
    std::vector<double> zStore((size_t)n), wStore((size_t)n);
    double *z = zStore.data(), *w = wStore.data();
    preconditioned_residual(g, n, a, m, z);
    double rel = l2norm(z, n) / nb;
    if (rel <= tol) {
        *tolerance = rel;
        *iterations = 0;
        return 0;
    }
    print_step(statusLevel, 0, 0, rel);
    int i = 1;
    while (i <= maxIters) {
        SimCheck();
        spkGMRES_VectorRestart(g);
        // P_0 takes the residual in z to alpha e_0, so the least-squares right-hand side starts as
        // alpha in entry 0 and zero elsewhere.
        double alpha = ComputeHouseholderVector(w, z, n);
        spkStoreGMRES_Vector(g, w, 0, n);
        std::fill(s, s + restart + 1, 0.0);
        s[0] = alpha;
        int k = 0;
        for (; k < restart && i <= maxIters; ++k, ++i) {
            // Rebuilds basis vector k as P_0 ... P_k e_k. The reflection nearest to e_k acts
            // first, hence the loop from k down to 0.
            std::fill(z, z + n, 0.0);
            z[k] = 1.0;
            for (int j = k; j >= 0; --j)
                spkApplyStoredHouse(g, z, j, n);
            apply(a, w, z);
            apply(m, z, w);
            // Now the other way round, P_0 first, which expresses the new product in the basis:
            // its leading k + 1 entries are column k of H, and the rest is what the next
            // reflection has to fold into one entry.
            for (int j = 0; j <= k; ++j)
                spkApplyStoredHouse(g, z, j, n);
            for (int j = 0; j <= k; ++j) {
                h[j][k] = z[j];
                // Zeros in front of reflection vector k + 1 make it leave entries 0 to k alone, so
                // the columns of H already made stay valid.
                w[j] = 0.0;
            }
            // When no entries are left below k there is nothing to reflect: the subdiagonal is 0
            // and w is all zeros, a reflection that changes nothing.
            h[k + 1][k] = k + 1 < n ? ComputeHouseholderVector(w + k + 1, z + k + 1, n - k - 1) : 0.0;
            spkStoreGMRES_Vector(g, w, k + 1, n);
            double est = rotate_column(g, k) / nb;
            print_step(statusLevel, i, k, est);
            if (std::isnan(est)) {
                *tolerance = NAN;
                *iterations = i;
                return 2;
            }
            bool breakdown = !(h[k + 1][k] != 0.0) && est < tol;
            if (est < tol || (est < looseTol && i >= looseIters) || breakdown) {
                HouseUpdate(g, n, k);
                // The stored vectors may be rounded or thinned out, so the estimate can drift from
                // the real residual. The measured value is what *tolerance reports, while the
                // return code still follows the estimate.
                preconditioned_residual(g, n, a, m, z);
                double actual = l2norm(z, n) / nb;
                *tolerance = actual;
                status_printf("      Actual: %e, Estim.: %e\n", actual, est);
                *iterations = i;
                return est < tol ? 0 : 1;
            }
        }
        HouseUpdate(g, n, k - 1);
        // Besides being tested, this z is the vector the next cycle builds its first reflection
        // from.
        preconditioned_residual(g, n, a, m, z);
        rel = l2norm(z, n) / nb;
        print_step(statusLevel, i, k, rel);
        if (rel < tol) {
            *tolerance = rel;
            *iterations = i;
            return 0;
        }
    }
    *tolerance = rel;
    return 2;
}

// ---- Transpose-free QMR -----------------------------------------------------------------

int spkTFQMR(GmresArrays *g, int n, KrylovCallback *a, KrylovCallback *m, int *iterations, double *tolerance, int,
             double, double, int statusLevel)
{
    if (!g->Basis || g->Restart < 6)
        return 2;
    double *u1 = g->Basis[0], *u2 = g->Basis[1], *y1 = g->Basis[2], *y2 = g->Basis[3];
    double *v = g->Basis[4], *d = g->Basis[5], *rt = g->Basis[6];
    double *w = g->Work2, *x = g->Solution;
    int maxIters = *iterations;
    double tol = *tolerance;
    if (statusLevel >= 4)
        status_printf("Using TFQMR\n");
    double nb = preconditioned_rhs_norm(g, n, m);
    // M^-1 A p, with Work1 as the scratch of the product.
    auto op = [&](double *out, double *p) {
        apply(a, g->Work1, p);
        apply(m, out, g->Work1);
    };
    // Ends the solve with the true residual, made in rt. That destroys the fixed vector the
    // recurrences are projected on, so the result has to be returned at once. A claimed success
    // whose residual is not finite becomes 2.
    auto finish = [&](int i, int code) {
        *iterations = i;
        preconditioned_residual(g, n, a, m, rt);
        double rel = l2norm(rt, n) / nb;
        *tolerance = rel;
        status_printf("       Actual = %e\n", rel);
        status_fflush(stdout);
        return code == 0 && !std::isfinite(rel) ? 2 : code;
    };
    preconditioned_residual(g, n, a, m, rt);
    std::copy(rt, rt + n, y1);
    std::copy(rt, rt + n, w);
    std::fill(d, d + n, 0.0);
    std::fill(u2, u2 + n, 0.0);
    op(v, y1);
    std::copy(v, v + n, u1);
    double tau = l2norm(rt, n), rho = tau * tau, theta = 0.0, eta = 0.0;
    // Already solved (a zero right-hand side): the recurrences would divide
    // zero by zero.
    if (tau / nb <= tol)
        return finish(0, 0);
    int i = 1;
    for (; i <= maxIters; ++i) {
        // alpha divides by this value, so a zero or non-finite one stops the solve before it can
        // reach x.
        double sigma = dot(rt, v, n);
        if (sigma == 0.0 || !std::isfinite(sigma))
            return finish(i, 2);
        double alpha = rho / sigma;
        for (int h = 1; h <= 2; ++h) {
            int q = 2 * (i - 1) + h;
            if (h == 2) {
                for (int t = 0; t < n; ++t)
                    y2[t] = y1[t] - alpha * v[t];
                op(u2, y2);
            }
            // Uses theta and eta of the previous half step, so it has to come before both are
            // renewed below. In the very first half step both are 0, and d is simply y1.
            double c1 = theta * theta * eta / alpha;
            const double *uh = h == 1 ? u1 : u2, *yh = h == 1 ? y1 : y2;
            for (int t = 0; t < n; ++t) {
                w[t] -= alpha * uh[t];
                d[t] = yh[t] + c1 * d[t];
            }
            theta = l2norm(w, n) / tau;
            double c = 1.0 / std::sqrt(theta * theta + 1.0);
            eta = c * c * alpha;
            tau = tau * theta * c;
            for (int t = 0; t < n; ++t)
                x[t] += eta * d[t];
            // tau follows the smoothed residual, not the real one; the square root turns it into
            // an upper bound. q counts half steps from 1: for i = 3, h = 1 it is 5, and the factor
            // is the root of 6.
            double est = tau * std::sqrt((double)q + 1.0) / nb;
            if (h == 2) {
                status_printf("   TFQMR(%3d) = %e\n", i, est);
                status_fflush(stdout);
            }
            if (std::isnan(est))
                return finish(i, 2);
            if (est <= tol)
                return finish(i, 0);
        }
        double rhoNew = dot(rt, w, n);
        double beta = rhoNew / rho;
        for (int t = 0; t < n; ++t)
            y1[t] = w[t] + beta * y2[t];
        op(u1, y1);
        rho = rhoNew;
        // Gives M^-1 A y1 for the new y1 without a further product, from the new u1 with the old
        // u2 and the old v. It has to follow op(u1, y1) and come before u2 is renewed in the next
        // pass.
        for (int t = 0; t < n; ++t)
            v[t] = u1[t] + beta * (u2[t] + beta * v[t]);
    }
    // The loop leaves i one past the limit: with a limit of 50 it ends at 51, and 50 is reported.
    return finish(i - 1, 2);
}
