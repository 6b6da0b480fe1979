// The Fourier coefficients of a transient solution at the mixing frequencies
// of given fundamentals, accumulated exactly over the piecewise-linear
// solution between written points, and the start file that a
// harmonic-balance analysis reads them from.
#include <cmath>
#include <cstdio>

#include "tran/tran.h"
#include "utils/utils.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(x) / x; }

// Index vectors from all zeros: the last digit below its order goes up and
// the later ones restart at minus theirs; each ±k pair comes once.
bool next_vector(std::vector<int> &digits, const std::vector<int> &orders)
{
    for (int j = (int)digits.size() - 1; j >= 0; --j)
        if (digits[(size_t)j] < orders[(size_t)j]) {
            ++digits[(size_t)j];
            for (size_t k = (size_t)j + 1; k < digits.size(); ++k)
                digits[k] = -orders[k];
            return true;
        }
    return false;
}

bool accepted(const std::vector<int> &digits, int max_order)
{
    int sum = 0, nonzero = 0;
    for (int d : digits) {
        sum += std::abs(d);
        nonzero += d != 0;
    }
    return sum <= max_order || nonzero <= 1;
}

} // namespace

double BlackmanWindow(double u)
{
    const double x = u - 0.5;
    return (0.35875 + 0.48829 * std::cos(kTwoPi * x) + 0.14128 * std::cos(2 * kTwoPi * x) +
            0.01168 * std::cos(3 * kTwoPi * x)) /
           0.35875;
}

int tran2_InitHB_Freqs(TranFourier *fourier, const std::vector<double> &fundamentals, int unknowns)
{
    FreeFourierSolutions(fourier);
    const size_t n = fundamentals.size();
    fourier->orders.resize(n, 0);
    for (int &order : fourier->orders)
        order = std::max(order, fourier->max_order);
    std::vector<int> digits(n, 0);
    do {
        if (!accepted(digits, fourier->max_order))
            continue;
        double f = 0.0;
        for (size_t j = 0; j < n; ++j)
            f += digits[j] * fundamentals[j];
        fourier->vectors.push_back(digits);
        fourier->frequencies.push_back(std::fabs(f));
    } while (next_vector(digits, fourier->orders));
    fourier->unknowns = unknowns;
    fourier->sums.assign((size_t)unknowns * fourier->frequencies.size(), 0.0);
    return 1;
}

void UpdateFourierSolution(TranFourier *fourier, double t, const double *x, double start_time, double stop_time)
{
    const int N = fourier->unknowns;
    if (fourier->frequencies.empty())
        return;
    const bool had_last = fourier->has_last;
    const double t0 = fourier->last_time;
    std::vector<double> x1 = fourier->last;
    fourier->last.assign(x + 1, x + 1 + N);
    fourier->last_time = t;
    fourier->has_last = true;
    if (!had_last || t <= start_time || t <= t0)
        return;
    const double q = t - t0, T = stop_time - start_time;
    const size_t F = fourier->frequencies.size();
    for (size_t k = 0; k < F; ++k) {
        const double f = fourier->frequencies[k];
        std::complex<double> S, P;
        double e, o, L;
        if (k == 0) {
            const double h = t0 < start_time ? (start_time - t0) / q : 0.0;
            e = (1 - h) * q;
            o = t0 - start_time;
            L = T;
            P = e / T;
            S = q * (1 - h * h) / (2 * T);
        } else {
            const int periods = (int)std::floor(f * T + 8.9e-14);
            if (periods == 0)
                PrintErrorMessages(3, "Transient Fourier analysis",
                                   "Simulation too short to include one cycle of %g Hz. Fourier results will be "
                                   "inaccurate.\n",
                                   f);
            double begin;
            if (fourier->window < 0) {
                begin = start_time;
                L = T;
            } else {
                L = periods / f;
                begin = stop_time - L;
            }
            if (!(t > begin) || L <= 0)
                continue;
            double h;
            if (begin <= t0) {
                h = 0.0;
                e = q;
                o = t0 - begin;
            } else {
                o = 0.0;
                h = (begin - t0) / q;
                e = q * (1 - h);
            }
            const double w = kTwoPi * f, theta = -(e / 2 + o) * w, A = e * w, s = sinc(A / 2);
            const std::complex<double> rotation = std::polar(1.0, theta);
            S = std::complex<double>(std::sin(A / 2) * (h + 1) / (w * L), (std::cos(A / 2) - s) * (1 - h) / (w * L)) *
                rotation;
            P = rotation * s * e / L;
            if (A < 1.5707963267948966) {
                const double correction = 1 / (sinc(A) * sinc(A));
                S *= correction;
                P *= correction;
            }
        }
        if (fourier->window < -1 || fourier->window > 0) {
            const double weight = BlackmanWindow((e / 2 + o) / L);
            S *= weight;
            P *= weight;
        }
        for (int i = 0; i < N; ++i) {
            const double d = x[i + 1] - x1[(size_t)i];
            fourier->sums[(size_t)i * F + k] += d * S + x1[(size_t)i] * P;
        }
    }
}

int SaveFourierSolution(const TranFourier *fourier)
{
    if (fourier->out_file.empty())
        return 1;
    std::FILE *file = std::fopen(fourier->out_file.c_str(), "wb");
    if (!file) {
        PrintErrorMessages(3, nullptr, "Unable to open file %s. Fourier results will not be saved.\n",
                           fourier->out_file.c_str());
        return 0;
    }
    const int N = fourier->unknowns, F = (int)fourier->frequencies.size(),
              K = F > 0 ? (int)fourier->vectors[0].size() : (int)fourier->orders.size();
    const double mark = 3.14159;
    bool ok = std::fwrite("HB_Solution_File", 1, 16, file) == 16 && std::fwrite(&mark, sizeof mark, 1, file) == 1 &&
              std::fwrite(&N, sizeof N, 1, file) == 1 && std::fwrite(&F, sizeof F, 1, file) == 1 &&
              std::fwrite(&K, sizeof K, 1, file) == 1;
    for (int k = 0; ok && k < F; ++k) {
        ok = std::fwrite("Tone", 1, 4, file) == 4 &&
             std::fwrite(fourier->vectors[(size_t)k].data(), sizeof(int), (size_t)K, file) == (size_t)K;
        for (int i = 0; ok && i < N; ++i) {
            const double pair[2] = {fourier->sums[(size_t)i * F + k].real(), fourier->sums[(size_t)i * F + k].imag()};
            ok = std::fwrite(pair, sizeof(double), 2, file) == 2;
        }
    }
    // A short write (a full disk) is a failure of the file, not a success.
    if (std::fclose(file) != 0)
        ok = false;
    if (!ok)
        PrintErrorMessages(5, nullptr, "Unable to write file %s. Fourier results were not saved.\n",
                           fourier->out_file.c_str());
    return ok ? 1 : 0;
}

void FreeFourierSolutions(TranFourier *fourier)
{
    fourier->vectors.clear();
    fourier->frequencies.clear();
    fourier->sums.clear();
    fourier->last.clear();
    fourier->has_last = false;
    fourier->last_time = 0.0;
}
