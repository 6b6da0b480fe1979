// The kit's noise record of a nonlinear kind's sources.
#include "devices/nonlinear_support.h"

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
