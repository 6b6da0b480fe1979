// The FM noise of kinds whose noise is a set of correlated sources given at
// each small-signal sideband (the n-ports, the correlation of two sources).
// Their share of an oscillator's frequency noise has the same form as their
// noise at one output: sum over the frequencies of t C t^H, t the sources'
// sensitivities there and C their correlation at that frequency. So the
// large-signal list (its DC entry moved to the offset) stands in for the
// sideband list, the sensitivity for a single adjoint vector, and the kind's
// spectral-noise entry forms the sum.
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "devices/fm_noise.h"
#include "parser/parser.h"

int FM_NoiseFromSpectralNoise(ModelKnot *first, SpectralVector **sensitivity, double f, double *total)
{
    CircuitData *data = gCircuit;
    const CktDevDescriptor *table = first && first->descriptor ? first->descriptor->analysisTable : nullptr;
    const int L = data ? data->NumLargeSignalFreqs : 0;
    if (!table || !table->SpectralNoise || L <= 0 || !data->OmegaList)
        return 0;
    std::vector<double> omegas(data->OmegaList, data->OmegaList + L);
    omegas[0] = 6.283185307179586 * f;
    double *list = data->OmegaList, *in_use = data->OmegaListInUse;
    const int sidebands = data->NumSmallSignalFreqs, small_signal = data->SmallSignalMode;
    data->OmegaList = data->OmegaListInUse = omegas.data();
    data->NumSmallSignalFreqs = L;
    data->SmallSignalMode = 1;
    ComplexPair sum{0.0, 0.0};
    ComplexPair *row = &sum;
    SpectralVector **slot = sensitivity;
    int status = table->SpectralNoise(first, &slot, &row, 1, 0, 0);
    data->OmegaList = list;
    data->OmegaListInUse = in_use;
    data->NumSmallSignalFreqs = sidebands;
    data->SmallSignalMode = small_signal;
    if (status)
        return status;
    *total += sum.re;
    return 0;
}
