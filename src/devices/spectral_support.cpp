// Shared pieces of the kinds' harmonic-balance loads.
#include "devices/spectral_support.h"

#include <complex>
#include <cstring>

#include "devices/device_support.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "utils/utils.h"

namespace devices {

void spectral_branch_residual(int p, int n, int b)
{
    spbLoadOnesRHS(p, n, b);
    spbLoadOnesRHS(b, 0, p);
    spbLoadOnesRHS(0, b, n);
}

int source_spectrum(InstKnot *instance, const SourceInstance *source, SpectralVector *out)
{
    int count = gCircuit->NumFreqs;
    std::memset(static_cast<void *>(out), 0, sizeof(SpectralVector) * (size_t)count);
    auto refuse = [&](const char *why) {
        PrintErrorMessages(5, nullptr, "    HB analysis: source `%s': %s.\n", instance_path(instance), why);
        return 5;
    };
    if (source->harmonic_count > 0)
        return refuse("a harmonic list is not supported by the harmonic-balance solve yet");
    out[0].Re = source_dc_load_value(source);
    for (const SpectralSourceEntry *tone = source->tones; tone; tone = tone->next) {
        if (tone->kind != 5)
            continue; // small-signal sidebands do not drive the large-signal solve
        if (tone->harm_dependent)
            return refuse("a _harm-dependent tone is not supported by the harmonic-balance solve yet");
        int mixing[kMixingSize];
        std::memcpy(mixing, tone->mixing, sizeof mixing);
        int conjugate = 0;
        int position = GetToneOmegaIndex(instance_path(instance), 5, mixing, source->explicit_omega, &conjugate);
        // A tone the analysis has no frequency for is turned off, but never
        // silently: the run says which source lost it.
        if (position < 0 || position >= count) {
            PrintErrorMessages(3, nullptr,
                               "    HB analysis: source `%s' has a tone at no frequency of the analysis;\n"
                               "        the tone is turned off for this simulation.\n",
                               instance_path(instance));
            continue;
        }
        // A stored tone already names a non-negative frequency (its value was
        // conjugated with its vector); a position at a negative frequency
        // holds the conjugate.
        std::complex<double> value = tone->value;
        if (conjugate)
            value = std::conj(value);
        if (position == 0) {
            out[0].Re += 2.0 * value.real(); // both halves of a tone at DC land on the one real term
            continue;
        }
        out[position].Re += value.real();
        out[position].Im += value.imag();
    }
    return 0;
}

} // namespace devices
