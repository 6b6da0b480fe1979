// Harmonic-balance block LU benchmark: 2-D grid conductance networks of about
// 1k and 10k nodes on a one-tone grid of order 7 or 15, a third of the
// conductances nonlinear (full conversion matrices of a modulated
// conductance), loaded as devices load them, factored and solved by the block
// package and, on the same values, by KLU on the expanded real system. Then
// the real FFTs against the bare FFTW plans they wrap. Reports times, fill,
// memory and ratios; asserts nothing.
//
// Usage: bench_block [repeats [grid1k | grid10k | fft [order]]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fftw3.h>
#include <klu.h>

#include "run/main_routine.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "sparse/sparse.h"
#include "utils/arrays.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

struct Branch {
    int a, b;
    double g;
    bool nonlinear;
};

// Grid of nx x ny nodes, grounded at the corners, every third branch nonlinear.
std::vector<Branch> grid(int nx, int ny, unsigned seed)
{
    std::vector<Branch> branches;
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> spread(0.5, 2.0);
    auto node = [nx](int i, int j) { return j * nx + i + 1; };
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++) {
            if (i + 1 < nx)
                branches.push_back({node(i, j), node(i + 1, j), spread(generator), false});
            if (j + 1 < ny)
                branches.push_back({node(i, j), node(i, j + 1), spread(generator), false});
        }
    for (size_t k = 0; k < branches.size(); k += 3)
        branches[k].nonlinear = true;
    for (int corner : {node(0, 0), node(nx - 1, 0), node(0, ny - 1), node(nx - 1, ny - 1)})
        branches.push_back({corner, 0, 1.0, false});
    return branches;
}

// A one-tone harmonic-balance set-up of n harmonics on an FFT of `size` points.
struct Spectral {
    CircuitData data{};
    std::vector<double> omegas;
    std::vector<int> bins;
    Spectral(int n, int size, int nodes)
    {
        data.MaxSpectralSize = 64;
        data.NumFreqs = data.NumLargeSignalFreqs = n;
        data.NumTimePoints = size;
        data.NumNodes = nodes;
        for (int k = 0; k < n; ++k) {
            omegas.push_back(k * 2.0);
            bins.push_back(k);
        }
        data.OmegaList = data.OmegaListInUse = omegas.data();
        data.FFTBinOfFreq = bins.data();
        gCircuit = &data;
        InitializeArrayMemoryManager(n, &data.ArrayManager);
        spbInitialize();
    }
    ~Spectral()
    {
        DestroySpectralArrays(data.ArrayManager);
        gCircuit = nullptr;
    }
};

// One Newton-like load: linear conductances on the same-frequency blocks,
// nonlinear ones as g (1 + 0.6 cos wt + 0.2 cos 2wt) e^(0.3 cos 3wt), whose
// spectrum reaches every harmonic of the grid.
void load(SparseMatrix *matrix, const std::vector<Branch> &branches, std::vector<ElementTemplate> &templates,
          int size, double scale, std::vector<double> &waveform)
{
    spbClear(matrix);
    const double pi = 3.141592653589793;
    for (size_t k = 0; k < branches.size(); ++k) {
        double g = branches[k].g * scale;
        if (!branches[k].nonlinear) {
            spbLoadRealQuartet(g, &templates[k]);
            continue;
        }
        for (int j = 0; j < size; ++j) {
            double t = 2.0 * pi * j / size;
            waveform[j] = g * (1.0 + 0.6 * std::cos(t) + 0.2 * std::cos(2.0 * t)) * std::exp(0.3 * std::cos(3.0 * t));
        }
        spbLoadNonlinearResistor(&templates[k], waveform.data(), 1);
    }
}

// The loaded block matrix as its real expansion in compressed columns, read
// before the first factorisation. The DC imaginary part of every unknown is
// no unknown of harmonic balance: its row and column hold 1 on the diagonal,
// as the block factorisation treats it. Entries are named by element, block
// and part, not by address: the factorisation makes reduced conversion
// matrices full, which moves their blocks.
struct Entry {
    SparseElement *element; // null: the DC imaginary diagonal
    int k, m, part;
};

struct Csc {
    int n = 0;
    std::vector<int> start, row;
    std::vector<double> value;
    std::vector<Entry> source;
    void refresh()
    {
        for (size_t p = 0; p < source.size(); ++p) {
            const Entry &s = source[p];
            value[p] = s.element ? (s.element->ConversionMatrix[s.k].Row + 4 * s.m)[s.part] : 1.0;
        }
    }
};

Csc expand(SparseMatrix *matrix, int harmonics)
{
    int size = matrix->Size, n = harmonics;
    std::vector<std::vector<std::pair<int, Entry>>> columns(2 * n * size);
    for (int col = 1; col <= size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
            int r = matrix->IntToExtRow[e->Row] - 1, c = matrix->IntToExtCol[col] - 1, b = e->Bandwidth;
            for (int k = 0; k < n; ++k)
                for (int m = std::max(k - b + 1, 0); m < std::min(k + b, n); ++m) {
                    int row = 2 * (n * r + k), column = 2 * (n * c + m);
                    columns[column].push_back({row, {e, k, m, 0}});
                    if (m > 0)
                        columns[column + 1].push_back({row, {e, k, m, 1}});
                    if (k > 0)
                        columns[column].push_back({row + 1, {e, k, m, 2}});
                    if (k > 0 && m > 0)
                        columns[column + 1].push_back({row + 1, {e, k, m, 3}});
                }
        }
    for (int u = 0; u < size; ++u)
        columns[2 * n * u + 1].push_back({2 * n * u + 1, {nullptr, 0, 0, 0}});
    Csc csc;
    csc.n = 2 * n * size;
    csc.start.push_back(0);
    for (auto &column : columns) {
        std::sort(column.begin(), column.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto [r, source] : column) {
            csc.row.push_back(r);
            csc.source.push_back(source);
        }
        csc.start.push_back(static_cast<int>(csc.row.size()));
    }
    csc.value.resize(csc.row.size());
    csc.refresh();
    return csc;
}

// max |A x - b| / (|A| |x| + |b|) on the expanded system, x and b in its
// real numbering.
double residual(const Csc &a, const std::vector<double> &x, const std::vector<double> &b)
{
    std::vector<double> ax(a.n, 0.0), row_sum(a.n, 0.0);
    for (int j = 0; j < a.n; j++)
        for (int p = a.start[j]; p < a.start[j + 1]; p++) {
            ax[a.row[p]] += a.value[p] * x[j];
            row_sum[a.row[p]] += std::fabs(a.value[p]);
        }
    double worst = 0.0, a_norm = 0.0, x_norm = 0.0, b_norm = 0.0;
    for (int i = 0; i < a.n; i++) {
        worst = std::max(worst, std::fabs(ax[i] - b[i]));
        a_norm = std::max(a_norm, row_sum[i]);
        x_norm = std::max(x_norm, std::fabs(x[i]));
        b_norm = std::max(b_norm, std::fabs(b[i]));
    }
    return worst / (a_norm * x_norm + b_norm);
}

// Spectra by unknown into the expanded real numbering.
std::vector<double> flatten(const std::vector<SpectralVector *> &spectra, int n)
{
    std::vector<double> flat(2 * n * (spectra.size() - 1), 0.0);
    for (size_t i = 1; i < spectra.size(); ++i)
        for (int k = 0; k < n; ++k) {
            flat[2 * (n * (i - 1) + k)] = spectra[i][k].Re;
            flat[2 * (n * (i - 1) + k) + 1] = spectra[i][k].Im;
        }
    return flat;
}

// Bytes of conversion-matrix storage: a full matrix holds capacity rows of
// capacity blocks, a reduced one a single row.
double block_megabytes(SparseMatrix *matrix)
{
    int capacity = ReportNumOfFreqsAllocated(matrix->ArrayManager);
    double bytes = 0.0;
    for (int col = 1; col <= matrix->Size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
            if (!e->ConversionMatrix)
                continue;
            bool full = e->ConversionMatrix[0].Row != e->ConversionMatrix[1].Row;
            bytes += (full ? double(capacity) : 1.0) * capacity * 4 * sizeof(double);
        }
    return bytes / (1024.0 * 1024.0);
}

void run_block(int nx, int ny, int order, int repeats)
{
    int nodes = nx * ny, n = order + 1, size = 1;
    while (size < 2 * n)
        size *= 2;
    Spectral spectral(n, size, nodes);
    std::vector<Branch> branches = grid(nx, ny, 1);
    int status = 0;
    SparseMatrix *matrix = spCreate(nodes, 0, &status);
    std::vector<ElementTemplate> templates(branches.size());
    for (size_t k = 0; k < branches.size(); ++k) {
        spGetAdmittance(matrix, branches[k].a, branches[k].b, &templates[k]);
        if (branches[k].nonlinear)
            spbMakeQuartetBlocksFull(matrix, &templates[k]);
    }
    spMNA_Preorder(matrix);
    spbCreate(matrix, spectral.data.ArrayManager);

    std::vector<SpectralVector *> rhs(nodes + 1, nullptr), solution(nodes + 1, nullptr);
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int i = 1; i <= nodes; ++i) {
        GetSpectralVector(&rhs[i], spectral.data.ArrayManager);
        GetSpectralVector(&solution[i], spectral.data.ArrayManager);
        for (int k = 0; k < n; ++k)
            rhs[i][k] = {uniform(generator), k == 0 ? 0.0 : uniform(generator)};
    }
    std::vector<double> waveform(size + 2);
    load(matrix, branches, templates, size, 1.0, waveform);
    int loaded = spElementCount(matrix);
    Csc csc = expand(matrix, n);

    auto start = Clock::now();
    int code = spbOrderAndFactor(matrix, rhs.data(), 1e-3, 0.0);
    double first = seconds_since(start);
    if (code > 3) {
        std::printf("grid %dx%d order %d: block factorisation failed with %d\n", nx, ny, order, code);
        spDestroy(matrix);
        return;
    }
    klu_common common;
    klu_defaults(&common);
    start = Clock::now();
    klu_symbolic *symbolic = klu_analyze(csc.n, csc.start.data(), csc.row.data(), &common);
    klu_numeric *numeric = klu_factor(csc.start.data(), csc.row.data(), csc.value.data(), symbolic, &common);
    double klu_first = seconds_since(start);

    std::vector<double> refactor, solve, klu_refactor_time, klu_solve_time;
    double worst = 0.0, worst_klu = 0.0;
    for (int round = 0; round < repeats; ++round) {
        double scale = 1.0 + 0.01 * (round % 7);
        load(matrix, branches, templates, size, scale, waveform);
        csc.refresh();
        start = Clock::now();
        code = spbOrderAndFactor(matrix, rhs.data(), 1e-3, 0.0);
        refactor.push_back(seconds_since(start));
        start = Clock::now();
        spbSolve(matrix, rhs.data(), solution.data());
        solve.push_back(seconds_since(start));

        start = Clock::now();
        klu_refactor(csc.start.data(), csc.row.data(), csc.value.data(), symbolic, numeric, &common);
        klu_refactor_time.push_back(seconds_since(start));
        std::vector<double> b = flatten(rhs, n), y = b;
        start = Clock::now();
        klu_solve(symbolic, numeric, csc.n, 1, y.data(), &common);
        klu_solve_time.push_back(seconds_since(start));
        worst = std::max(worst, residual(csc, flatten(solution, n), b));
        worst_klu = std::max(worst_klu, residual(csc, y, b));
    }
    long klu_lu = static_cast<long>(numeric->lnz + numeric->unz - csc.n + numeric->nzoff);
    std::printf("\ngrid %dx%d, order %d (%d harmonics, FFT %d): %d block elements loaded, %zu real entries\n", nx,
                ny, order, n, size, loaded, csc.row.size());
    std::printf("  ours: first order + factor %.3f s, block fill-ins %d, conversion matrices %.1f MB\n", first,
                spFillinCount(matrix), block_megabytes(matrix));
    std::printf("  ours: refactor %.2f ms, solve %.2f ms, code %d, residual %.1e\n", 1e3 * median(refactor),
                1e3 * median(solve), code, worst);
    std::printf("  KLU (expanded real system): analyze + first factor %.3f s, L+U entries %ld\n", klu_first,
                klu_lu);
    std::printf("  KLU:  refactor %.2f ms, solve %.2f ms, residual %.1e\n", 1e3 * median(klu_refactor_time),
                1e3 * median(klu_solve_time), worst_klu);
    std::printf("  ours / KLU: refactor %.2f, solve %.2f\n", median(refactor) / median(klu_refactor_time),
                median(solve) / median(klu_solve_time));
    klu_free_numeric(&numeric, &common);
    klu_free_symbolic(&symbolic, &common);
    for (int i = 1; i <= nodes; ++i) {
        ReturnSpectralVector(rhs[i], spectral.data.ArrayManager);
        ReturnSpectralVector(solution[i], spectral.data.ArrayManager);
    }
    spDestroy(matrix);
}

// ffa and inverse_fft against the FFTW plans they wrap, on arrays of n + 2
// doubles out of place: what the packing into n + 2 doubles and the 1/n
// scaling cost.
void run_fft(int repeats)
{
    std::printf("\nreal FFT, n + 2 packed and 1/n scaled, against the bare FFTW plan (median ns per transform)\n");
    std::printf("  %6s %10s %10s %7s %10s %10s %7s\n", "n", "ffa", "fftw r2c", "ratio", "inverse", "fftw c2r",
                "ratio");
    for (int n = 16; n <= 4096; n *= 2) {
        std::vector<double> x(n + 2), spectrum(n + 2), bare(n + 2), back(n + 2);
        std::mt19937 generator(n);
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        for (int j = 0; j < n; ++j)
            x[j] = uniform(generator);
        fftw_plan r2c = fftw_plan_dft_r2c_1d(n, x.data(), reinterpret_cast<fftw_complex *>(bare.data()),
                                             FFTW_ESTIMATE | FFTW_UNALIGNED);
        fftw_plan c2r = fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex *>(spectrum.data()), back.data(),
                                             FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_PRESERVE_INPUT);
        int inner = std::max(1, 200000 / n);
        auto time = [&](auto transform) {
            std::vector<double> samples;
            for (int r = 0; r < repeats; ++r) {
                auto start = Clock::now();
                for (int i = 0; i < inner; ++i)
                    transform();
                samples.push_back(1e9 * seconds_since(start) / inner);
            }
            return median(samples);
        };
        double ours = time([&] { ffa(x.data(), spectrum.data(), n); });
        double plain = time([&] { fftw_execute_dft_r2c(r2c, x.data(), reinterpret_cast<fftw_complex *>(bare.data())); });
        double inverse = time([&] { inverse_fft(spectrum.data(), back.data(), n); });
        double plainInverse = time(
            [&] { fftw_execute_dft_c2r(c2r, reinterpret_cast<fftw_complex *>(spectrum.data()), back.data()); });
        std::printf("  %6d %10.0f %10.0f %7.2f %10.0f %10.0f %7.2f\n", n, ours, plain, ours / plain, inverse,
                    plainInverse, inverse / plainInverse);
        fftw_destroy_plan(r2c);
        fftw_destroy_plan(c2r);
    }
}

} // namespace

int main(int argc, char **argv)
{
    int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string only = argc > 2 ? argv[2] : "";
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int onlyOrder = argc > 3 ? std::atoi(argv[3]) : 0;
    for (int order : {7, 15}) {
        if (onlyOrder && order != onlyOrder)
            continue;
        if (only.empty() || only == "grid1k")
            run_block(32, 32, order, repeats);
        if (only.empty() || only == "grid10k")
            run_block(100, 100, order, repeats);
    }
    if (only == "small")
        run_block(4, 4, 3, repeats);
    if (only.empty() || only == "fft")
        run_fft(repeats);
    return 0;
}
