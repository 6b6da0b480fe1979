// Sampled frequency responses of a device and their transforms: the forward
// and inverse real transforms of any length, the impulse response of a
// response sampled on N/2 + 1 points up to a maximum frequency, the cache
// that asks a device once per frequency for all of its responses, and the
// debug dumps of responses and spectra.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tran/impulse_synthesis.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace {

// Lengths beyond this are refused: the transforms size their work to it.
constexpr int kLargestTransform = 1 << 30;

// Zero and negative lengths are refused as well, because the callers size their work arrays from n
// right after this check. The upper bound also keeps index products such as 2 * k inside an int.
bool transform_size_ok(int n)
{
    if (n >= 1 && n <= kLargestTransform)
        return true;
    PrintErrorMessages(5, nullptr, "    dft size (%d) exceeds %d.\n", n, kLargestTransform);
    return false;
}

// This is floor(n/2) + 1 for either parity: 5 points for n = 8, where the last is the half-rate
// bin, and 4 for n = 7, which has no such bin.
int spectrum_points(int n) { return n % 2 == 0 ? n / 2 + 1 : (n + 1) / 2; }

} // namespace

int ForwardFourTrans(const double *samples, double *spectrum, int n)
{
    if (!samples || !spectrum || !transform_size_ok(n))
        return 0;
    // The transform runs on copies, so the caller's samples stay unchanged and spectrum may even
    // overlap them.
    std::vector<double> in(samples, samples + n);
    std::vector<fftw_complex> out((size_t)n / 2 + 1);
    // FFTW_ESTIMATE leaves the arrays alone while planning; a measuring plan would overwrite the
    // input already filled in.
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    const int points = spectrum_points(n);
    for (int k = 0; k < points; ++k) {
        spectrum[2 * k] = out[(size_t)k][0] / n;
        spectrum[2 * k + 1] = out[(size_t)k][1] / n;
    }
    return 1;
}

int ReverseFourTrans(const double *spectrum, double *samples, int n)
{
    if (!spectrum || !samples || !transform_size_ok(n))
        return 0;
    // y_m = Re X_0 + 2 Σ Re(X_k e^(j2πmk/N)) (+ Re X_(N/2) (-1)^m for even N):
    // the half-complex inverse, which reads only the real parts of X_0 and
    // X_(N/2).
    std::vector<fftw_complex> in((size_t)n / 2 + 1);
    const int points = spectrum_points(n);
    for (int k = 0; k < (int)in.size(); ++k) {
        in[(size_t)k][0] = k < points ? spectrum[2 * k] : 0.0;
        in[(size_t)k][1] = k < points ? spectrum[2 * k + 1] : 0.0;
    }
    std::vector<double> out((size_t)n);
    // A complex-to-real plan may destroy its input, which is one more reason why it gets the work
    // copy and not the caller's spectrum.
    fftw_plan plan = fftw_plan_dft_c2r_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::copy(out.begin(), out.end(), samples);
    return 1;
}

int ArrayWrap(double *array, int n)
{
    if (!array)
        return 0;
    // The last element becomes the first: 1 2 3 4 turns into 4 1 2 3. An array of one element or
    // none is left as it is and still counts as success.
    if (n > 1)
        std::rotate(array, array + n - 1, array + n);
    return 1;
}

int CalImpResp(const std::complex<double> *response, int points, int n, double *samples)
{
    if (points != spectrum_points(n))
        return 0;
    std::vector<double> spectrum((size_t)2 * points);
    for (int k = 0; k < points; ++k) {
        spectrum[(size_t)2 * k] = response[k].real();
        spectrum[(size_t)2 * k + 1] = response[k].imag();
    }
    if (!ReverseFourTrans(spectrum.data(), samples, n))
        return 0;
    // ReverseFourTrans is unscaled, so the 1/n is applied here. A constant response of 1 with n =
    // 4 gives 4 0 0 0 and then 1 0 0 0, one impulse of the response's own value.
    for (int m = 0; m < n; ++m)
        samples[m] /= n;
    return 1;
}

void ResetSysResp(const ImpSynRun &run, SysResp &record)
{
    // The sample buffer is moved out before the reset, which would otherwise discard it, so its
    // memory serves the next synthesis. Its old contents survive too, until CalImpResp overwrites
    // them.
    std::vector<double> samples = std::move(record.samples);
    record = SysResp{};
    record.samples = std::move(samples);
    record.points = run.data->points;
    record.max_frequency = run.data->max_frequency;
}

std::complex<double> GetRespAtF(ImpSynRun &run, int i, double frequency)
{
    auto found = run.cache.find(frequency);
    if (found == run.cache.end()) {
        // At least one value is allocated because a null output would turn the device call into a
        // preparation call.
        std::vector<std::complex<double>> values((size_t)std::max(run.data->count, 1));
        run.callback(frequency, values.data(), run.instance, run.data->flags);
        ++run.device_calls;
        found = run.cache.emplace(frequency, std::move(values)).first;
    }
    // An index at or past the device's response count reads as 0.
    return i < (int)found->second.size() ? found->second[(size_t)i] : 0.0;
}

// The cache keeps the raw device values and the adjustments are made on each read, so another
// capacitance or delay in the record costs no new device call. The capacitive part is taken off
// first, as it belongs to the undelayed response.
std::complex<double> GetAdjustedRespAtF(ImpSynRun &run, int i, double frequency, const SysResp &record)
{
    std::complex<double> h = GetRespAtF(run, i, frequency);
    if (record.capacitance != 0.0)
        h -= std::complex<double>(0.0, 2 * M_PI * frequency * record.capacitance);
    if (record.fractional_delay != 0.0)
        h *= std::polar(1.0, -2 * M_PI * frequency * record.fractional_delay);
    // The factor is 1 up to half the maximum frequency, 0.5 at x = 0.75 and 0 from x = 1 on.
    if (run.roll_off && record.max_frequency > 0.0) {
        const double x = frequency / record.max_frequency;
        if (x >= 1.0)
            h = 0.0;
        else if (x > 0.5)
            h *= 0.5 * (1.0 + std::cos(2 * M_PI * (x - 0.5)));
    }
    return h;
}

int CalImpResp(ImpSynRun &run, int i, SysResp &record, int n)
{
    if (n < 1)
        return 0;
    const int points = spectrum_points(n);
    std::vector<std::complex<double>> response((size_t)points);
    // The grid step is 2 * max_frequency / n. With n = 8 the last sample falls on the maximum
    // frequency itself; with n = 7 it stops at 6/7 of it.
    for (int k = 0; k < points; ++k)
        response[(size_t)k] = GetAdjustedRespAtF(run, i, k * 2 * record.max_frequency / n, record);
    record.dc = response[0].real();
    record.samples.assign((size_t)n, 0.0);
    if (!CalImpResp(response.data(), points, n, record.samples.data()))
        return 0;
    // These fields change only after the transform succeeded, while dc and samples have been
    // overwritten by then.
    record.points = points;
    record.n = n;
    record.computed = 1;
    return 1;
}

namespace {

FILE *open_dump(const char *prefix, int i, const char *name, const char *suffix)
{
    // The name is made safe for a file name and a null one counts as empty. An existing dump of
    // the same name is overwritten.
    const std::string file =
        std::string(prefix) + std::to_string(i) + "_" + tran_safe_file_name(name ? name : "") + suffix;
    return std::fopen(file.c_str(), "w");
}

} // namespace

int PrintImpResp(const char *prefix, int i, const char *name, const Waveform *response)
{
    if (!response)
        return 0;
    FILE *file = open_dump(prefix, i, name, "");
    if (!file)
        return 0;
    waveform_display_to_file(file, response);
    // Buffered text may reach the disk only at the close, so its result decides success.
    return std::fclose(file) == 0 ? 1 : 0;
}

int FreqRespOutFile(const char *prefix, int i, const char *name, const std::complex<double> *values, int count,
                    int n, double max_frequency)
{
    const char *suffixes[4] = {".re", ".im", ".mg", ".ph"};
    FILE *files[4] = {};
    bool ok = true;
    for (int f = 0; f < 4 && ok; ++f)
        ok = (files[f] = open_dump(prefix, i, name, suffixes[f])) != nullptr;
    for (int f = 0; f < 4 && ok; ++f)
        ok = std::fprintf(files[f], "\"wf size = %3d  \n", count) > 0;
    for (int k = 0; k < count && ok; ++k) {
        const double frequency = 2.0 * k * max_frequency / n;
        const std::complex<double> v = values[k];
        // The phase is in degrees and not unwrapped. Zero is handled apart because atan2 answers
        // 180 degrees for a negative zero real part.
        const double parts[4] = {v.real(), v.imag(), std::abs(v),
                                 v == 0.0 ? 0.0 : std::atan2(v.imag(), v.real()) * 57.29577951308343};
        for (int f = 0; f < 4 && ok; ++f)
            ok = std::fprintf(files[f], "%g\t%g\n ", frequency, parts[f]) > 0;
    }
    for (FILE *file : files)
        if (file) {
            // The calls stand before "&& ok" so that they run after an earlier failure too, and
            // every opened file gets closed.
            ok = std::fputs("\n", file) >= 0 && ok;
            ok = std::fclose(file) == 0 && ok;
        }
    return ok ? 1 : 0;
}

// Writes three sets to compare: OR and CI hold the raw device response on the coarse and fine
// grids, SI what the synthesised samples reproduce. The split-off capacitance and the roll-off are
// not put back into SI. Fine points missing from the cache cost further device calls.
int PrintAllFreqResp(ImpSynRun &run, int i, const SysResp &record)
{
    const int n = record.n;
    const double fm = record.max_frequency;
    if (n < 1)
        return 0;
    // The device at the synthesis grid, then on a grid 2^power times finer.
    std::vector<std::complex<double>> values((size_t)record.points);
    for (int k = 0; k < record.points; ++k)
        values[(size_t)k] = GetRespAtF(run, i, 2.0 * k * fm / n);
    int ok = FreqRespOutFile("OR", i, run.name, values.data(), record.points, n, fm);
    const int refine = 1 << run.data->grid_power;
    // The parity of n is kept: with grid_power 1, 8 becomes 16 and 7 becomes 13. For even n each
    // coarse frequency is also on the fine grid.
    const int m = n % 2 == 0 ? n * refine : (n - 1) * refine + 1;
    const int fine_points = spectrum_points(m);
    values.resize((size_t)fine_points);
    for (int k = 0; k < fine_points; ++k)
        values[(size_t)k] = GetRespAtF(run, i, 2.0 * k * fm / m);
    ok &= FreqRespOutFile("CI", i, run.name, values.data(), fine_points, m, fm);
    // The spectrum of the synthesised samples, padded to the fine grid, with
    // a delay taken out of the samples put back.
    std::vector<double> padded((size_t)m, 0.0), spectrum((size_t)2 * fine_points);
    // The factor m cancels the 1/m of ForwardFourTrans; the samples already carry their 1/n.
    for (int k = 0; k < n && k < (int)record.samples.size(); ++k)
        padded[(size_t)k] = record.samples[(size_t)k] * m;
    if (!ForwardFourTrans(padded.data(), spectrum.data(), m))
        return 0;
    double delay = 0.0;
    if (record.fractional_delay != 0.0 && !record.samples.empty() && record.samples[0] == 0.0)
        delay = record.fractional_delay;
    else if (record.fir_delay != 0.0)
        delay = record.fir_delay;
    for (int k = 0; k < fine_points; ++k) {
        values[(size_t)k] = {spectrum[(size_t)2 * k], spectrum[(size_t)2 * k + 1]};
        // The positive angle undoes the negative one by which GetAdjustedRespAtF delays a
        // response.
        if (delay != 0.0)
            values[(size_t)k] *= std::polar(1.0, 2 * M_PI * (2.0 * k * fm / m) * delay);
    }
    ok &= FreqRespOutFile("SI", i, run.name, values.data(), fine_points, m, fm);
    return ok;
}
