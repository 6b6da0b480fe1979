// Stand-ins for the history services of the convolution library: one
// accepted time point of node spectra (the circuit's SavedSpectrumList) and
// two points of each auxiliary history. A delay within one step interpolates
// linearly between the present and the previous point; an older value is
// held at the oldest point kept. Pole and controller models stay at their
// steady-state admittance and carry no history current.
#include <algorithm>
#include <vector>

#include "sparse/block_envelope.h"
#include "sparse/block_math.h"

namespace {

struct AuxHistory {
    EnvComplex latest;   // the last accepted point
    EnvComplex previous; // the one before
};
std::vector<AuxHistory> auxHistories;

double Step()
{
    const auto *env = static_cast<const EnvelopeRecord *>(gCircuit->EnvelopeRecord);
    return env ? env->h : 0.0;
}

EnvComplex NodeDifference(SpectralVector **x, int a, int b, int k)
{
    EnvComplex d = 0.0;
    if (x && a)
        d += EnvComplex(x[a][k].Re, x[a][k].Im);
    if (x && b)
        d -= EnvComplex(x[b][k].Re, x[b][k].Im);
    return d;
}

} // namespace

void reinit_envelope_history() { auxHistories.clear(); }

EnvComplex GetPastVoltage(int a, int b, int k, double delay)
{
    double h = Step();
    double steps = h > 0.0 ? std::max(delay, 0.0) / h : 1.0;
    if (a < 0) {
        // An auxiliary history holds accepted points only: one step back is
        // its latest value, two steps its previous one.
        size_t slot = (size_t)(-a);
        if (slot >= auxHistories.size())
            return 0.0;
        const AuxHistory &history = auxHistories[slot];
        double f = std::clamp(steps - 1.0, 0.0, 1.0);
        return (1.0 - f) * history.latest + f * history.previous;
    }
    double f = std::min(steps, 1.0);
    return (1.0 - f) * NodeDifference(gCircuit->SolutionSpectrumList, a, b, k) +
           f * NodeDifference(gCircuit->SavedSpectrumList, a, b, k);
}

void StoreAuxHistory(int *index, EnvComplex value)
{
    int slot = *index < 0 ? -*index : *index;
    if (slot <= 0)
        return;
    if ((size_t)slot >= auxHistories.size())
        auxHistories.resize((size_t)slot + 1, AuxHistory{0.0, 0.0});
    AuxHistory &history = auxHistories[(size_t)slot];
    if (*index > 0) {
        history = {value, value};
        *index = -slot;
        return;
    }
    history.previous = history.latest;
    history.latest = value;
}

void HBConvolve(EnvComplex *history, EnvComplex *present, const EnvComplex *samples, int count, int a, int b, int k,
                double spacing)
{
    *present = count > 0 ? samples[0] : 0.0;
    EnvComplex sum = 0.0;
    for (int m = 1; m < count; ++m)
        sum += samples[m] * GetPastVoltage(a, b, k, m * spacing);
    *history = sum;
}

void HBRecursiveConvolve(EnvComplex *history, EnvComplex *present, const EnvComplex *numerator, int numeratorCount,
                         const EnvComplex *denominator, int denominatorCount, int a, int b, int auxIndex, int k,
                         double spacing)
{
    if (denominatorCount <= 0 || denominator[0] == 0.0) {
        *history = *present = 0.0;
        return;
    }
    EnvComplex sum = 0.0;
    for (int m = 1; m < numeratorCount; ++m)
        sum += numerator[m] * GetPastVoltage(a, b, k, m * spacing);
    int aux = auxIndex < 0 ? auxIndex : -auxIndex;
    for (int m = 1; m < denominatorCount; ++m)
        sum -= denominator[m] * GetPastVoltage(aux, 0, k, m * spacing);
    *present = (numeratorCount > 0 ? numerator[0] : 0.0) / denominator[0];
    *history = sum / denominator[0];
}

void HB_MPole(EnvComplex *history, EnvComplex *present, const EnvModelRecord *, EnvComplex, int, int, int *, int,
              double, int)
{
    *history = 0.0; // the present coefficient keeps the steady-state admittance
    (void)present;
}

void HBController(EnvComplex *history, EnvComplex *present, EnvComplex initialAdmittance, EnvComplex,
                  const EnvModelRecord *, EnvComplex, int, int, int, int)
{
    *history = 0.0;
    *present = initialAdmittance;
}

void HBControllerUpdate(const EnvModelRecord *, EnvComplex, EnvComplex *, EnvComplex, int, int, int *, int) {}
