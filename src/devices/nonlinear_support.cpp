// The kit's noise record of a nonlinear kind's sources, and the harmonics
// of a waveform over the period that correlate the sidebands.
#include "devices/nonlinear_support.h"

#include <string>

#include "fourier/fourier.h"

void add_junction_noise(ComplexPair **transfer, ComplexPair **correlation, int count, const char *instance,
                        const char *kind, const JunctionNoiseSource *sources, int source_count)
{
    add_named_noise(
        correlation, count, instance, kind, source_count, [&](int s) { return sources[s].name; },
        [&](int i, int j, int s) {
            const JunctionNoiseSource &source = sources[s];
            auto across = [&](const ComplexPair *z) { return devices::entry(z, source.p) - devices::entry(z, source.n); };
            return source.density * across(transfer[i]) * std::conj(across(transfer[j]));
        });
}

namespace devices::nonlinear {

void SafeOperatingWarn::operator()(const char *condition) const
{
    // The word and condition are the kinds' own text; only the path comes
    // from the netlist, and place() sizes the warning to it.
    const std::string format = std::string(word) + " %s " + condition;
    add_strange_warning(format.c_str(), instance, slots, next_slot, stored);
}

PeriodHarmonics::PeriodHarmonics(const std::vector<double> &samples, int count)
{
    const size_t n = (size_t)(gCircuit ? gCircuit->NumTimePoints : 1);
    bins_.assign(n + 2, 0.0);
    const size_t evaluated = std::min((size_t)std::max(count, 1), std::min(samples.size(), n));
    std::copy(samples.begin(), samples.begin() + (std::ptrdiff_t)evaluated, bins_.begin());
    for (size_t k = std::max(evaluated, (size_t)1); k < n; ++k)
        bins_[k] = bins_[k - 1];
    FullTransformToFreq(bins_.data());
}

std::complex<double> PeriodHarmonics::at(int u, int v) const
{
    std::complex<double> c;
    get_noise_correlation(&c, reinterpret_cast<const std::complex<double> *>(bins_.data()), u, v);
    return c;
}

} // namespace devices::nonlinear
