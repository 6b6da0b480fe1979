// The history of an envelope analysis: past time points of the solution
// spectra, one ring per (unknown, harmonic) that some record reads, and the
// auxiliary rings records keep their outputs and states in. Devices request
// lengths while they set up at the initial point; all node items then live in
// one block and all auxiliary items in a second, so advancing a time point
// writes one value per ring and allocates nothing.
#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "sparse/block_envelope.h"
#include "sparse/block_math.h"
#include "utils/param_words.h"
#include "utils/utils.h"

namespace {

// Items are borrowed from one of the two shared blocks. Going back in time means going down from
// `position` and wrapping from index 0 to `length - 1`. `items` stays null until
// AllocateHistoryArrays runs, and for node rings nobody asked for.
struct HistoryRing {
    EnvComplex *items = nullptr;
    int length = 0;
    int position = 0; // the newest item
};

// The rings hold raw pointers into `nodeItems` and `auxItems`, so resizing either block means
// handing out every pointer again, as AllocateHistoryArrays does.
struct EnvHistory {
    std::vector<std::vector<HistoryRing>> node; // by unknown; empty: no request
    std::vector<HistoryRing> aux;               // by handle - 1
    std::vector<EnvComplex> nodeItems, auxItems;
    long long TotalAuxHistory = 0;
};
EnvHistory history;

const EnvelopeRecord *Envelope() { return static_cast<const EnvelopeRecord *>(gCircuit->EnvelopeRecord); }

double Step()
{
    const EnvelopeRecord *env = Envelope();
    return env ? env->h : 0.0;
}

// The comma expression prints first and then yields kLevelMemory, which the request functions pass
// up as their status.
int OutOfMemory(const char *what)
{
    return PrintErrorMessages(kLevelMemory, "envelope history", "    Insufficient memory for %s.", what),
           kLevelMemory;
}

EnvComplex Present(int unknown, int k)
{
    SpectralVector **x = gCircuit->SolutionSpectrumList;
    return x && x[unknown] ? EnvComplex(x[unknown][k].Re, x[unknown][k].Im) : EnvComplex(0.0);
}

// Steps and fraction of a delay on the step grid; a fraction within rounding
// of a whole step counts as none.
void Split(double delay, int *steps, double *fraction)
{
    double h = Step();
    *steps = 0;
    *fraction = 0.0;
    // Written as negated comparisons so that a NaN step or delay also ends here, as no delay.
    if (!(h > 0.0) || !(delay > 0.0))
        return;
    double d = delay / h;
    // Converting a double beyond the int range is undefined, so the step count saturates.
    // GetPastEnv then reports a reach past the ring.
    if (!(d < (double)INT_MAX)) {
        *steps = INT_MAX;
        return;
    }
    *steps = (int)d;
    *fraction = d - *steps;
    if (*steps >= 1 && *fraction < h * 9.4e-8)
        *fraction = 0.0;
}

// Items a ring needs to answer a delay, interpolation partner included.
int PointsToReach(double delay)
{
    int steps;
    double fraction;
    Split(delay, &steps, &fraction);
    // Summed in 64 bits because a saturated step count plus one would overflow an int. A delay of
    // 2.5 steps splits into 2 and 0.5 and needs 3 items; a delay of zero still gets one.
    long long need = (long long)steps + (fraction != 0.0 ? 1 : 0);
    return (int)std::clamp(need, 1LL, (long long)INT_MAX);
}

int RequestNodes(int a, int b, int k, double delay)
{
    int points = std::max(EnvHistoryPoints(delay), PointsToReach(delay));
    int status = a > 0 ? SetupSolHistory(a, k, points) : 0;
    if (!status && b > 0)
        status = SetupSolHistory(b, k, points);
    return status;
}

// The handle travels as the real part of a complex state value, which holds any int exactly. It is
// stored positive, the sign that marks a ring as not yet filled.
int RequestAux(EnvComplex *slot, int points)
{
    int handle = 0;
    int status = SetupAuxHistory(&handle, points);
    if (!status)
        slot->real((double)handle);
    return status;
}

} // namespace

int EnvHistoryPoints(double delay)
{
    double h = Step();
    if (!(h > 0.0) || !(delay > 0.0))
        return 1;
    // A delay of 2.5 steps gives 4 points and one of exactly 2 steps gives 3, so the cast
    // truncates to at least one item more than the whole steps.
    double d = delay / h + 1.5;
    return d < (double)INT_MAX ? (int)d : INT_MAX;
}

int InitializeEnvHistory()
{
    FreeEnvHistory();
    return 0;
}

int SetupSolHistory(int unknown, int harmonic, int points)
{
    if (unknown <= 0)
        return 0;
    int harmonics = gCircuit->NumLargeSignalFreqs;
    if (harmonic < 0 || harmonic >= harmonics)
        return 0;
    try {
        // The table is indexed directly by unknown, so entry 0 (ground) exists but stays empty. An
        // unknown gets a ring for every harmonic at its first request; those never asked for keep
        // length 0 and take no storage.
        if ((size_t)unknown >= history.node.size())
            history.node.resize((size_t)unknown + 1);
        std::vector<HistoryRing> &rings = history.node[(size_t)unknown];
        if (rings.empty())
            rings.resize((size_t)harmonics);
    } catch (const std::bad_alloc &) {
        return OutOfMemory("the history of a node");
    }
    HistoryRing &ring = history.node[(size_t)unknown][(size_t)harmonic];
    // Several records may read the same unknown, and the longest request wins. Only the length is
    // recorded here; the items come from AllocateHistoryArrays.
    ring.length = std::max(ring.length, points);
    return 0;
}

int SetupAuxHistory(int *handle, int points)
{
    try {
        // Capacity grows by a sixteenth, at least 32 rings, so many small
        // requests do not reallocate each time.
        if (history.aux.size() == history.aux.capacity())
            history.aux.reserve(history.aux.capacity() + std::max<size_t>(history.aux.capacity() / 16, 32));
        history.aux.push_back(HistoryRing{nullptr, std::max(points, 1), 0});
    } catch (const std::bad_alloc &) {
        return OutOfMemory("the auxiliary history");
    }
    // Must add the same clamped length the ring was given, since AllocateHistoryArrays sizes the
    // block from this total and cuts it up by the ring lengths.
    history.TotalAuxHistory += std::max(points, 1);
    *handle = (int)history.aux.size();
    return 0;
}

// Call it after the requests and before anything is stored: it zeroes both blocks, rewinds every
// ring and may move the storage, so pointers obtained earlier from GetAuxHistoryBase no longer
// hold.
int AllocateHistoryArrays()
{
    long long total = 0;
    for (const auto &rings : history.node)
        for (const HistoryRing &ring : rings)
            total += ring.length;
    try {
        history.nodeItems.assign((size_t)total, EnvComplex(0.0));
        history.auxItems.assign((size_t)history.TotalAuxHistory, EnvComplex(0.0));
    } catch (const std::bad_alloc &) {
        history.nodeItems.clear();
        return OutOfMemory("the envelope history");
    } catch (const std::length_error &) {
        history.nodeItems.clear();
        return OutOfMemory("the envelope history");
    }
    EnvComplex *next = history.nodeItems.data();
    for (auto &rings : history.node)
        for (HistoryRing &ring : rings) {
            // A null pointer marks an unrequested ring, which InitEnvHistory and UpdateEnvHistory
            // skip.
            ring.items = ring.length ? next : nullptr;
            ring.position = 0;
            next += ring.length;
        }
    next = history.auxItems.data();
    for (HistoryRing &ring : history.aux) {
        ring.items = next;
        ring.position = 0;
        next += ring.length;
    }
    return 0;
}

void InitEnvHistory()
{
    for (size_t unknown = 1; unknown < history.node.size(); ++unknown)
        for (size_t k = 0; k < history.node[unknown].size(); ++k) {
            HistoryRing &ring = history.node[unknown][k];
            if (ring.items)
                std::fill(ring.items, ring.items + ring.length, Present((int)unknown, (int)k));
        }
}

// Belongs after a point is solved and before the next one. While a point is being solved,
// `position` then names the previous point, which GetPastEnv counts as one step back. A ring of
// length 1 overwrites its single item.
void UpdateEnvHistory()
{
    for (size_t unknown = 1; unknown < history.node.size(); ++unknown)
        for (size_t k = 0; k < history.node[unknown].size(); ++k) {
            HistoryRing &ring = history.node[unknown][k];
            if (!ring.items)
                continue;
            if (++ring.position >= ring.length)
                ring.position = 0;
            ring.items[ring.position] = Present((int)unknown, (int)k);
        }
}

void StoreAuxHistory(int *handle, EnvComplex value)
{
    int h = *handle < 0 ? -*handle : *handle;
    if (h <= 0 || (size_t)h > history.aux.size())
        return;
    HistoryRing &ring = history.aux[(size_t)h - 1];
    if (!ring.items)
        return;
    // Filling the whole ring makes every look back find the starting value, however far it
    // reaches. `position` need not move, as all items are equal.
    if (*handle > 0) {
        std::fill(ring.items, ring.items + ring.length, value);
        *handle = -h;
        return;
    }
    if (++ring.position >= ring.length)
        ring.position = 0;
    ring.items[ring.position] = value;
}

// Gives the raw start of the storage, ignoring `position`. HB_MPole and the controller functions
// use it as a plain state array and not as a ring.
EnvComplex *GetAuxHistoryBase(int handle)
{
    int h = handle < 0 ? -handle : handle;
    if (h <= 0 || (size_t)h > history.aux.size())
        return nullptr;
    return history.aux[(size_t)h - 1].items;
}

int GetPastEnv(EnvComplex *out, int signal, int harmonic, int steps, double fraction, int zeroNow)
{
    if (signal == 0) {
        *out = 0.0;
        return 0;
    }
    const HistoryRing *ring = nullptr;
    if (signal < 0) {
        // Widened before negating, because the negative of the smallest int does not fit in an
        // int.
        if ((size_t)-(long long)signal <= history.aux.size())
            ring = &history.aux[(size_t)(-(long long)signal) - 1];
    } else if ((size_t)signal < history.node.size() && (size_t)harmonic < history.node[(size_t)signal].size())
        ring = &history.node[(size_t)signal][(size_t)harmonic];
    // The interpolation partner of `steps` back is one item older.
    long long reach = (long long)steps + (fraction != 0.0 ? 1 : 0);
    // The present point is not in the ring, so a ring of length 3 can answer 3 whole steps, but
    // only 2 steps when a fraction also needs the next older item.
    if (!ring || !ring->items || ring->length < reach || steps < 0) {
        PrintErrorMessages(kLevelError, "getting past solutions", "    Delay exceeded available history.");
        // The oldest value kept stands for anything older, so the caller
        // never works on an unset value.
        if (ring && ring->items) {
            // The slot after the newest is the next to be overwritten, hence the oldest.
            int oldest = ring->position + 1 >= ring->length ? 0 : ring->position + 1;
            *out = ring->items[oldest];
        } else
            *out = signal > 0 ? Present(signal, harmonic) : EnvComplex(0.0);
        return kLevelError;
    }
    int i = 0;
    if (steps > 0) {
        // One step back is `position` itself. With length 4, position 1 and 3 steps back, the
        // index is -1 and wraps to 3.
        i = ring->position - steps + 1;
        if (i < 0)
            i += ring->length;
        *out = ring->items[i];
    } else
        *out = (!zeroNow && signal > 0) ? Present(signal, harmonic) : EnvComplex(0.0);
    if (fraction == 0.0)
        return 0;
    // At zero steps the older partner is the previous time point, which is the newest item kept.
    int older = steps == 0 ? ring->position : (i - 1 < 0 ? i - 1 + ring->length : i - 1);
    EnvComplex p = ring->items[older];
    if (harmonic == 0) {
        // Baseband values are real: only the real part moves.
        out->real(out->real() + fraction * (p.real() - out->real()));
        return 0;
    }
    if (steps > 0) {
        // Between two past points a carrier's envelope turns: interpolate
        // magnitude and phase, along the shorter way round.
        double r0 = std::abs(*out), r1 = std::abs(p);
        double phi0 = (out->real() == 0.0 && out->imag() == 0.0) ? 0.0 : std::atan2(out->imag(), out->real());
        double phi1 = (p.real() == 0.0 && p.imag() == 0.0) ? 0.0 : std::atan2(p.imag(), p.real());
        double dphi = phi1 - phi0;
        // With phases 3.0 and -3.0 the raw difference is -6.0; adding a full turn gives about
        // 0.28, so the phase crosses pi instead of sweeping back through zero.
        if (dphi > M_PI)
            dphi -= 2.0 * M_PI;
        else if (dphi < -M_PI)
            dphi += 2.0 * M_PI;
        double r = r0 + fraction * (r1 - r0), phi = phi0 + fraction * dphi;
        *out = EnvComplex(r * std::cos(phi), r * std::sin(phi));
        return 0;
    }
    // Towards the present point the blend stays linear, so its share can be split off: at fraction
    // 0.25 this returns 0.25 p, and HBConvolve puts the other 0.75 into its coefficient. An
    // auxiliary ring has no present value, so it is treated the same way.
    if (zeroNow || signal < 0)
        *out = fraction * p;
    else
        *out += fraction * (p - *out);
    return 0;
}

namespace {

// Each node is interpolated on its own and the difference taken afterwards. Past carriers are
// blended in magnitude and phase, so interpolating the difference would give another result.
EnvComplex PastDifference(int a, int b, int k, double delay, int zeroNow)
{
    int steps;
    double fraction;
    Split(delay, &steps, &fraction);
    EnvComplex va = 0.0, vb = 0.0;
    if (a)
        GetPastEnv(&va, a, k, steps, fraction, zeroNow);
    if (b)
        GetPastEnv(&vb, b, k, steps, fraction, zeroNow);
    return va - vb;
}

} // namespace

EnvComplex GetPastVoltage(int a, int b, int k, double delay) { return PastDifference(a, b, k, delay, 0); }

EnvComplex GetPastVoltageZero(int a, int b, int k, double delay) { return PastDifference(a, b, k, delay, 1); }

int AllocateEnvHistory(DeviceEnvelopeRecord *record, int a, int b)
{
    const EnvelopeRecord *env = Envelope();
    if ((env && env->phi != 0.0) || !record || !record->ModelLists)
        return 0;
    double h = Step();
    int status = 0;
    EnvComplex *slots = record->State;
    for (int k = 0; k < gCircuit->NumLargeSignalFreqs; ++k)
        for (const EnvModelRecord *m = record->ModelLists[k]; m; m = m->Next) {
            // The state pointer moves on for every record, whatever its kind and even after a
            // failure, because a record's state is found only by its place in this walk. Skipping
            // one would shift the slots of all that follow.
            EnvComplex *s = slots;
            slots += EnvModelStateCount(m->Kind);
            if (status)
                continue;
            switch (m->Kind) {
            case kEnvMultiPole:
                // The exact step reads the input one step beyond the delay.
                status = RequestAux(&s[2], 3 * std::max(m->PoleCount, 1));
                if (!status)
                    status = RequestNodes(a, b, k, m->Delay + h);
                break;
            case kEnvConvolution: {
                // Taps k spacing apart read k spacing back; spacing 0 is one step.
                double spacing = m->Spacing != 0.0 ? m->Spacing : h;
                // Five samples half a step apart reach back 4 x 0.5 = 2 steps.
                status = RequestNodes(a, b, k, std::max(m->SampleCount - 1, 0) * spacing);
                break;
            }
            case kEnvRecursive: {
                double spacing = m->Spacing != 0.0 ? m->Spacing : h;
                // This ring keeps past outputs, which the denominator taps read in
                // HBRecursiveConvolve. It is sized for the last tap and for at least one spacing.
                status = RequestAux(&s[4], PointsToReach(std::max(m->DenominatorCount - 1, 1) * spacing));
                if (!status)
                    status = RequestNodes(a, b, k, std::max(m->SampleCount - 1, 0) * spacing);
                break;
            }
            case kEnvDelay:
                status = RequestNodes(a, b, k, m->Delay);
                break;
            case kEnvController:
                // HBController uses `DenominatorCount - 1` states, so this count covers them. The
                // extra step in the node request below serves HBControllerUpdate, which reads the
                // input at the delay plus one step.
                status = RequestAux(&s[6], std::max(m->DenominatorCount, 1));
                if (!status)
                    status = RequestNodes(a, b, k, m->Delay + h);
                break;
            default:
                break;
            }
        }
    return status;
}

void FreeEnvHistory()
{
    // Releases both blocks and forgets all requests. Handles still held by devices then name
    // nothing, so they must be requested again.
    history = EnvHistory{};
}

void reinit_envhistory() { FreeEnvHistory(); }
