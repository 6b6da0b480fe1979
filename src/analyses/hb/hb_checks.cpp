// The kinds' checks of a solved harmonic-balance point.
#include "analyses/hb/hb_checks.h"

#include <algorithm>
#include <new>
#include <vector>

#include "admin/circuit_lookups.h"
#include "admin/device_calls.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "fourier/fourier.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

void CheckForStrangeSpectralBehavior()
{
    CircuitData *data = gCircuit;
    if (!data || !data->ModelKnots || !data->SolutionSpectrumList)
        return;
    // Only a kind with instances has anything to check: without one, every
    // unknown's period of samples would be made for nothing (the entries of
    // the table kinds are registered whether or not the circuit uses them).
    const bool any_kind = each_kind_with_instances([](ModelKnot *, const CktDevDescriptor *entries) {
        return entries && entries->StrangeSpectralBehavior ? 1 : 0;
    });
    // The name table beside the slots holds MaxWarnings + 1 entries.
    if (!any_kind || data->MaxWarnings < 0)
        return;
    const int unknowns = data->NumUnknowns, samples = data->NumTimePoints;
    const int budget = data->MaxWarnings;
    // Every unknown's period of samples (each N + 2 doubles, as the
    // transform writes them) and the values of one sample.
    std::vector<double> waveforms, values;
    std::vector<char *> slots;
    try {
        waveforms.assign((size_t)(unknowns + 1) * (size_t)(samples + 2), 0.0);
        values.assign((size_t)unknowns + 1, 0.0);
        slots.assign((size_t)budget + 1, nullptr);
    } catch (const std::bad_alloc &) {
        HandleOutOfMemoryError((unsigned)std::min<size_t>((size_t)(unknowns + 1) * (size_t)(samples + 2) * 8, ~0u), 9,
                               "harmonic-balance checks");
        return;
    }
    if (!InitSmokeName())
        return;
    const size_t stride = (size_t)samples + 2;
    for (int i = 1; i <= unknowns; ++i)
        if (data->SolutionSpectrumList[i])
            TransformToTime(reinterpret_cast<const double *>(data->SolutionSpectrumList[i]),
                            waveforms.data() + (size_t)i * stride);
    int remaining = budget;
    for (int s = 0; s < samples && remaining >= 0; ++s) {
        for (int i = 1; i <= unknowns; ++i)
            values[(size_t)i] = waveforms[(size_t)i * stride + (size_t)s];
        remaining = call_strange_spectral(slots.data(), remaining, values.data());
    }
    const bool overflowed = remaining < 0;
    const int lowest = std::max(remaining, 0);
    for (int slot = budget; slot > lowest; --slot)
        if (slots[(size_t)slot])
            PrintErrorMessagesLocation(3, data->TopDesignName, GetSmokeName(slot), nullptr, nullptr, "    %s.\n",
                                       slots[(size_t)slot]);
    for (char *message : slots)
        qcl_free(message);
    DeinitSmokeName(lowest, overflowed ? 1 : 0);
}

void PrintNodeNames()
{
    CircuitData *data = gCircuit;
    if (!data)
        return;
    status_printf("\nInternal matrix indices:\n");
    for (int k = 1; k <= data->NumUnknowns; ++k)
        status_printf("  %d = %-s\n", k, ac_unknown_name(k).c_str());
    status_printf("\n");
}
