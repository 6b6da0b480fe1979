// The transient's Fourier solution: while a transient runs with fundamental
// frequencies and a Fourier parameter, the complex coefficient of every
// unknown at every mixing frequency is accumulated interval by interval from
// the piecewise-linear solution, over the last whole periods of each
// frequency (or the whole record), and written at the end as a binary file a
// harmonic-balance analysis can start from.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "tran/tran.h"
#include "utils/utils.h"

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPeriodSlack = 8.9e-14;

// The accumulators of one run: one complex coefficient per unknown and
// frequency, unknown-major so that a written point touches them in order.
struct FourierSums {
    int unknowns = 0;
    std::vector<double> re, im;
    std::vector<char> warned; // per frequency: the "too short" warning was given
};

FourierSums *sums_of(TranFourier *f) { return static_cast<FourierSums *>(f->sums); }

// Raises each order to the combined maximum and makes one counter digit per
// fundamental.
void prepare_orders(TranFourier *f, int funds)
{
    f->orders.resize(static_cast<size_t>(funds), 0);
    for (int &o : f->orders)
        if (o < f->max_order)
            o = f->max_order;
}

bool ensure_sums(TranFourier *f, int unknowns)
{
    FourierSums *s = sums_of(f);
    if (!s) {
        s = new (std::nothrow) FourierSums;
        if (!s)
            return false;
        f->sums = s;
    }
    if (s->unknowns == unknowns && s->re.size() == static_cast<size_t>(unknowns) * f->frequencies.size())
        return true;
    try {
        size_t n = static_cast<size_t>(unknowns) * f->frequencies.size();
        s->re.assign(n, 0.0);
        s->im.assign(n, 0.0);
        s->warned.assign(f->frequencies.size(), 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    s->unknowns = unknowns;
    return true;
}

// The interval [t0, t] seen by one frequency's window: the weights P on the
// solution at t0 and S on the change over the interval.
struct Weights {
    double p_re, p_im, s_re, s_im;
};

bool window_applies(int window) { return window < -1 || window > 0; }

} // namespace

void InitCounter(int *digits, int n)
{
    for (int j = 0; j < n; ++j)
        digits[j] = 0;
}

int IncrementCounter(int *digits, const int *orders, int n)
{
    for (int j = n - 1; j >= 0; --j) {
        if (digits[j] < orders[j]) {
            ++digits[j];
            for (int k = j + 1; k < n; ++k)
                digits[k] = -orders[k];
            return 1;
        }
    }
    return 0;
}

int CounterIndexOK(const int *digits, int n, int max_order)
{
    int sum = 0, nonzero = 0;
    for (int j = 0; j < n; ++j) {
        sum += std::abs(digits[j]);
        nonzero += digits[j] != 0;
    }
    return sum <= max_order || nonzero <= 1;
}

double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(x) / x; }

double BlackmanWindow(double u)
{
    double a = 2 * M_PI * (u - 0.5);
    return (0.35875 + 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) + 0.01168 * std::cos(3 * a)) / 0.35875;
}

int tran2_InitHB_Freqs(Tran2Data *tran)
{
    TranFourier *f = tran->fourier;
    if (!f)
        return 1;
    FreeFourierSolutions(f);
    int funds = static_cast<int>(tran->freqs.size());
    prepare_orders(f, funds);
    try {
        std::vector<int> digits(static_cast<size_t>(funds));
        InitCounter(digits.data(), funds);
        do {
            if (!CounterIndexOK(digits.data(), funds, f->max_order))
                continue;
            double sum = 0.0;
            for (int j = 0; j < funds; ++j)
                sum += digits[static_cast<size_t>(j)] * tran->freqs[static_cast<size_t>(j)];
            f->frequencies.push_back(std::fabs(sum));
        } while (IncrementCounter(digits.data(), f->orders.data(), funds));
    } catch (const std::bad_alloc &) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
        return 0;
    }
    if (tran->size > 0 && !ensure_sums(f, tran->size)) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
        return 0;
    }
    return 1;
}

int UpdateFourierSolution(Tran2Data *tran)
{
    TranFourier *f = tran->fourier;
    double t = tran->time;
    if (!f || f->frequencies.empty() || t <= tran->StartTime || !tran->x || !tran->x1)
        return 1;
    if (!ensure_sums(f, tran->size)) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
        return 0;
    }
    FourierSums *s = sums_of(f);
    double q = tran->step_hist[1];
    if (!(q > 0))
        return 1;
    double t0 = t - q;
    double T = tran->StopTime - tran->StartTime;
    size_t nf = f->frequencies.size();
    std::vector<Weights> w(nf, Weights{0, 0, 0, 0});
    std::vector<char> used(nf, 0);
    for (size_t k = 0; k < nf; ++k) {
        double freq = f->frequencies[k];
        if (freq == 0.0) {
            // The mean over the record (a mixing product that falls on 0 Hz
            // is the same coefficient).
            double h = t0 < tran->StartTime ? (tran->StartTime - t0) / q : 0.0;
            double e = (1 - h) * q;
            w[k] = {e / T, 0.0, q * (1 - h * h) / (2 * T), 0.0};
            if (window_applies(f->window)) {
                double o = t0 - tran->StartTime;
                double scale = BlackmanWindow((e / 2 + o) / T);
                w[k].p_re *= scale;
                w[k].s_re *= scale;
            }
            used[k] = 1;
            continue;
        }
        double n = std::floor(freq * T + kPeriodSlack);
        if (n == 0 && !s->warned[k]) {
            // Once per frequency and run: every later point would repeat it.
            s->warned[k] = 1;
            char text[64];
            std::snprintf(text, sizeof text, "%g", freq);
            PrintErrorMessages(3, "Transient Fourier analysis",
                               "Simulation too short to include one cycle of %s Hz. Fourier results will be "
                               "inaccurate.\n",
                               text);
        }
        double L, start;
        if (f->window < 0) {
            L = T;
            start = tran->StartTime;
        } else {
            L = n / freq;
            start = tran->StopTime - L;
        }
        if (!(t > start) || !(L > 0))
            continue;
        double omega = 2 * M_PI * freq;
        double h, e, o;
        if (start <= t0) {
            h = 0.0;
            e = q;
            o = t0 - start;
        } else {
            o = 0.0;
            h = (start - t0) / q;
            e = q * (1 - h);
        }
        double theta = -(e / 2 + o) * omega;
        double A = e * omega;
        double sa = sinc(A / 2);
        double sr = std::sin(A / 2) * (h + 1) / (omega * L);
        double si = (std::cos(A / 2) - sa) * (1 - h) / (omega * L);
        double ct = std::cos(theta), st = std::sin(theta);
        Weights &x = w[k];
        x.s_re = sr * ct - si * st;
        x.s_im = sr * st + si * ct;
        x.p_re = ct * sa * e / L;
        x.p_im = st * sa * e / L;
        if (A < kHalfPi) {
            // Linear interpolation between samples weighs a tone by
            // sinc(A/2)^2; dividing by it gives back the sampled tone's own
            // coefficient.
            double c = 1.0 / (sa * sa);
            x.s_re *= c;
            x.s_im *= c;
            x.p_re *= c;
            x.p_im *= c;
        }
        if (window_applies(f->window)) {
            double scale = BlackmanWindow((e / 2 + o) / L);
            x.s_re *= scale;
            x.s_im *= scale;
            x.p_re *= scale;
            x.p_im *= scale;
        }
        used[k] = 1;
    }
    for (int i = 1; i <= tran->size; ++i) {
        double d = tran->x[i] - tran->x1[i];
        double x1 = tran->x1[i];
        double *re = s->re.data() + static_cast<size_t>(i - 1) * nf;
        double *im = s->im.data() + static_cast<size_t>(i - 1) * nf;
        for (size_t k = 0; k < nf; ++k) {
            if (!used[k])
                continue;
            re[k] += d * w[k].s_re + x1 * w[k].p_re;
            im[k] += d * w[k].s_im + x1 * w[k].p_im;
        }
    }
    return 1;
}

int SaveFourierSolution(Tran2Data *tran)
{
    TranFourier *f = tran->fourier;
    if (!f || f->out_file.empty() || f->frequencies.empty())
        return 1;
    const char *name = f->out_file.c_str();
    int unknowns = tran->size;
    if (!ensure_sums(f, unknowns)) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
        return 0;
    }
    FILE *file = std::fopen(name, "wb");
    if (!file) {
        PrintErrorMessages(3, nullptr, "Unable to open file %s. Fourier results will not be saved.\n", name);
        return 1;
    }
    FourierSums *s = sums_of(f);
    int funds = static_cast<int>(f->orders.size());
    int count = static_cast<int>(f->frequencies.size());
    const double marker = 3.14159;
    bool ok = std::fwrite("HB_Solution_File", 1, 16, file) == 16 && std::fwrite(&marker, sizeof marker, 1, file) == 1 &&
              std::fwrite(&unknowns, sizeof unknowns, 1, file) == 1 && std::fwrite(&count, sizeof count, 1, file) == 1 &&
              std::fwrite(&funds, sizeof funds, 1, file) == 1;
    std::vector<int> digits(static_cast<size_t>(funds));
    InitCounter(digits.data(), funds);
    std::vector<double> pair(2 * static_cast<size_t>(unknowns));
    size_t k = 0;
    do {
        if (!ok || !CounterIndexOK(digits.data(), funds, f->max_order))
            continue;
        for (int i = 0; i < unknowns; ++i) {
            pair[2 * static_cast<size_t>(i)] = s->re[static_cast<size_t>(i) * count + k];
            pair[2 * static_cast<size_t>(i) + 1] = s->im[static_cast<size_t>(i) * count + k];
        }
        ok = std::fwrite("Tone", 1, 4, file) == 4 &&
             (funds == 0 || std::fwrite(digits.data(), sizeof(int), digits.size(), file) == digits.size()) &&
             (unknowns == 0 || std::fwrite(pair.data(), sizeof(double), pair.size(), file) == pair.size());
        ++k;
    } while (IncrementCounter(digits.data(), f->orders.data(), funds));
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        // A partial file would start a harmonic-balance analysis from a
        // truncated spectrum: it is removed and the failure said.
        std::remove(name);
        PrintErrorMessages(3, nullptr, "Unable to write file %s (%s). Fourier results will not be saved.\n", name,
                           std::strerror(errno ? errno : EIO));
    }
    return 1;
}

void FreeFourierSolutions(TranFourier *f)
{
    if (!f)
        return;
    delete sums_of(f);
    f->sums = nullptr;
    f->frequencies.clear();
}
