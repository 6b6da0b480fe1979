// Rational collection into transient kernels.
#include "tran/rational_collection.h"

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "tran/arbconv.h"
#include "parser/hierarchy.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// The kernels of the collection that is running; null outside one.
std::vector<Waveform *> *gRatArrays = nullptr;

int StoreImpRat(Rat *rat, int index)
{
    if (index < 0 || index >= (int)gRatArrays->size())
        return 5;
    Waveform *kernel = rational_kernel_from_rat(rat);
    if (!kernel)
        return 5;
    waveform_close((*gRatArrays)[(size_t)index]);
    (*gRatArrays)[(size_t)index] = kernel;
    return 0;
}

bool is_rational(const Rat *rat) { return rat && rat->marker == SYM_RAT_MARKER; }

} // namespace

Waveform *rational_kernel_from_rat(Rat *rat)
{
    RatPoly &N = rat->numerator, &D = rat->denominator;
    const int n = D.used;
    if (n < 1)
        return nullptr;
    double q1[2] = {0.0, 0.0}, q0[2] = {0.0, 0.0};
    if (N.used > n)
        DivRat(rat, q1);
    if (N.used == n)
        DivRat(rat, q0);
    double w0 = 1.0;
    NormRat(rat, &w0);
    Waveform *kernel = waveform_open(n, 2 * n + 1);
    if (!kernel)
        return nullptr;
    kernel->kind = 3;
    // The canonic controller steps a monic denominator: D and the remainder
    // are both divided by D's leading coefficient (the quotients are not
    // affected).
    const double lead = D.coefficients[0][0] != 0.0 ? D.coefficients[0][0] : 1.0;
    for (int i = 0; i < n; ++i)
        kernel->values[i] = D.coefficients[i][0] / lead;
    kernel->values[n] = q0[0];
    for (int j = 0; j < N.used && N.used <= n - 1; ++j)
        kernel->values[2 * n - N.used + j] = N.coefficients[j][0] / lead;
    kernel->values[2 * n] = w0;
    kernel->tbound = rat->delay;
    kernel->delay = rat->delay;
    kernel->derivative_term = q1[0];
    return kernel;
}

int ImpRats(std::vector<Waveform *> *kernels, RatUpdate update, void *instance)
{
    gRatArrays = kernels;
    const int result = update(instance);
    gRatArrays = nullptr;
    return result;
}

int StoreRat(Rat *rat, int n, int i, int k, bool recip, const char *name)
{
    if (!is_rational(rat))
        return 5;
    if (rat->delay < 0) {
        PrintErrorMessages(3, nullptr,
                           "    Element %s wants to model the (%d,%d) response with\n    a negative delay of %10.3e "
                           "in transient analysis.\n    This is noncausal and cannot be simulated in the\n    time "
                           "domain; the delay will be set to zero.\n",
                           name ? name : "", i + 1, k + 1, rat->delay);
        rat->delay = 0.0;
    }
    // The envelope destination is not part of this build: only the
    // transient collection stores.
    return gRatArrays ? StoreImpRat(rat, GetRecipIndex(n, i, k, recip)) : 5;
}

int StoreIndexRat(Rat *rat, int index)
{
    if (!is_rational(rat))
        return 5;
    return gRatArrays ? StoreImpRat(rat, index) : 5;
}

int ImpRatsDeviceUpdate(void *instance)
{
    CircuitData *circuit = gCircuit;
    if (!circuit || !circuit->FreqId || !instance)
        return 1;
    ceh_id only{};
    only.kind = CEH_DEVICE;
    only.owner = instance;
    // A change of freq is not a change of the circuit: the device keeps its
    // solutions valid, as when an analysis sweeps the frequency.
    const int altering = circuit->AlteringFrequency;
    circuit->AlteringFrequency = 1;
    const int result = ceh_update_device_rats(&only, circuit->FreqId);
    circuit->AlteringFrequency = altering;
    return result;
}

int StoreRatValue(const ip_pvalue *value, int n, int i, int k, bool recip, bool mirror, const char *name)
{
    if (!value || value->ndims != 0 || !sym_is_rat(value))
        return -1;
    Rat *rat = static_cast<Rat *>(value->value.p);
    // The kernel is built from the rational's own polynomials, which it
    // consumes: the mirror takes a copy first (freed with all rationals).
    Rat *copy = nullptr;
    if (mirror && i != k && !CopyRat(&copy, rat))
        return 5;
    const int status = StoreRat(rat, n, i, k, recip, name);
    if (status != 0 || !copy)
        return status;
    return StoreRat(copy, n, k, i, false, name);
}
