// The port-value services of the FDD kind: what the hidden built-ins (_sv,
// _si and their delayed and event forms, the trigger queries, xcross, the
// LFSR, shift register, divide-by-N counter and phase-frequency detector)
// read, answered according to the pass the kind runs.
#include <algorithm>
#include <cmath>
#include <complex>
#include <span>

#include "devices/device_support.h"
#include "devices/symbolic/fdd_device.h"
#include "fourier/fourier.h"
#include "sym/sym.h"
#include "tran/tran.h"
#include "utils/fdd_services.h"

using namespace devices;
using namespace fdd_device;

namespace fdd_device {

namespace {

// The value of a past point of a transient unknown pair (0 for ground); the
// present value when no history is kept.
double tran_get_past(int u, int t, double delay, Tran2Data *tran)
{
    auto value = [&](int k) {
        if (k == 0)
            return 0.0;
        // Histories are optional at two levels: the table itself and each unknown's entry in it.
        // Either one missing falls back to the present value, so a delayed read then acts as an
        // undelayed one.
        Waveform *w = tran->node_waves ? tran->node_waves[k] : nullptr;
        return w ? waveform_get_delayed_value(delay, tran->time, tran->x[k], w) : tran->x[k];
    };
    return value(u) - value(t);
}

bool trigger_fired(const FddInstance *fdd, int t)
{
    // The range test comes first so that the shift count is never negative; a trigger_count of -1
    // rejects any t. With fired equal to 5 (binary 101), triggers 1 and 3 read as fired.
    return t >= 1 && t <= fdd->trigger_count && ((fdd->fired >> (t - 1)) & 1u) != 0;
}

// The crossing of a port voltage through a threshold between the two
// previous output-grid points, by linear interpolation: its time relative
// to the present (between -2h and -h), or 0 when there is none in the
// direction asked (+1 rising, -1 falling, 0 either).
double time_crossing(const FddInstance *fdd, int port, double threshold, int direction)
{
    Tran2Data *tran = unit.tran;
    if (!tran || port < 1 || port > fdd->n_ports)
        return 0.0;
    const FddPort &p = fdd->ports[(size_t)port - 1];
    double h = tran->output_step;
    // a is the newer sample, one output step back, and b the older one, two steps back; slope is
    // therefore positive for a rising voltage.
    double a = tran_get_past(p.positive, p.negative, h, tran);
    double b = tran_get_past(p.positive, p.negative, 2 * h, tran);
    double dA = a - threshold, dB = b - threshold, slope = dA - dB;
    // A sample within this relative tolerance of the threshold is snapped onto it. The slope was
    // taken before the snap, so the division below still uses the unrounded difference.
    double tol = std::max(std::fabs(dA), std::fabs(dB)) * 0.01 * kRelativeStep;
    if (std::fabs(dA) < tol)
        dA = 0;
    else if (std::fabs(dB) < tol)
        dB = 0;
    // The comparisons are deliberately uneven: the newer end may lie on the threshold, the older
    // end may not. A sample exactly on the threshold is thus reported when it is the newer one and
    // not again a step later, when it has become the older one.
    bool crossing = (dA <= 0 && dB > 0) || (dA >= 0 && dB < 0);
    bool direction_ok = direction == 0 || (direction > 0 && slope > 0) || (direction < 0 && slope < 0);
    // Example: threshold 0.5, b = 0.2 and a = 0.8 give dA = 0.3 and slope = 0.6, so the result is
    // -0.5h - h = -1.5h, midway between the two samples. A newer sample snapped to the threshold
    // gives -h.
    return crossing && direction_ok && slope != 0 ? -dA / slope * h - h : 0.0;
}

void set_real(ip_pvalue *result, double x) { set_real_value(result, x); }

// Answers one port read for the pass in unit.mode. The result is 1 once a value has been stored,
// including the zeros given for reads a pass cannot resolve, and 0 for a mode the switch does not
// handle.
int symFDD_GetValues(ip_pvalue *result, int current, double delay, int port, int count, const int *indices)
{
    if (unit.mode == kIdle || !unit.record) {
        set_real(result, 0.0);
        return 1;
    }
    FddInstance *fdd = unit.record;
    if (port < 1 || port > fdd->n_ports) {
        // The message is limited to the set-up pass; later passes evaluate the same expression
        // many times and quietly read 0.
        if (unit.mode == kSetUp)
            PrintErrorMessages(3, nullptr,
                               "    In evaluating FDD instance `%s' which has only  %d ports,\n    a port %d was "
                               "referenced.  Its value was set to 0.0\n",
                               instance_path(unit.instance), fdd->n_ports, port);
        set_real(result, 0.0);
        return 1;
    }
    // From here on a current is the negated port number, the same signed form the dependencies and
    // unit.perturbed_port use.
    int signed_port = current ? -port : port;
    const std::span<const int> vector(indices, (size_t)std::max(count, 0));
    // A plain reference is one the DC and transient passes can answer with a whole port value: no
    // frequency vector, an all-zero one, or one accepted by carrier_reference. The other vectors
    // name single spectral components, which read 0 in those passes.
    bool plain = vector.empty() || all_zero(vector) || carrier_reference(fdd, vector, 2);
    int u, t;
    reference_unknowns(fdd, signed_port, &u, &t);
    switch (unit.mode) {
    case kSetUp:
        // Evaluating the expression is how set-up learns what it reads. The returned reference is
        // dropped because the call is made for the entry it leaves in the equation's dependencies.
        if (unit.equation)
            find_dependency(*unit.equation, signed_port);
        set_real(result, 0.0);
        return 1;
    case kDC: {
        const double *x = device_dc_solution();
        set_real(result, plain && x ? read_pair(x, u, t) : 0.0);
        return 1;
    }
    case kConvertingAC: {
        const double *x = device_dc_solution();
        const FddFss &fss = fdd->ports[(size_t)port - 1].fss;
        // The operating point enters through the zero-frequency reads, while the AC component is
        // seen by a read whose port and sign match unit.perturbed_port and whose vector equals
        // that port's Fss indices. Other components read 0, so the response comes from one
        // quantity at a time.
        if (vector.empty() || all_zero(vector))
            set_real(result, x ? read_pair(x, u, t) : 0.0);
        else if (signed_port == unit.perturbed_port &&
                 vectors_equal(vector.data(), (int)vector.size(), fss.indices.data(), (int)fss.indices.size()))
            set_complex_value(result, unit.perturbation);
        else
            set_real(result, 0.0);
        return 1;
    }
    case kSpectralInit:
    case kSpectral: {
        int conjugate = 0;
        int index = spectral_index(fdd, unit.instance, vector, &conjugate);
        set_real(result, 0.0);
        // A negative index means the vector's frequency is not in the analysis; the 0 stored just
        // above is then the answer.
        if (index < 0)
            return 1;
        if (unit.mode == kSpectralInit) {
            // This pass records which spectral components the equation needs under each quantity,
            // before kSpectral asks for their values.
            if (unit.equation)
                find_component(find_dependency(*unit.equation, signed_port), index);
            return 1;
        }
        SpectralVector **S = gCircuit->SolutionSpectrumList;
        // Unknown 0 is ground and has no spectrum to index, hence the explicit zero.
        auto at = [&](int k) { return k ? std::complex<double>(S[k][index].Re, S[k][index].Im) : 0.0; };
        std::complex<double> c = at(u) - at(t);
        const double omega = gCircuit->OmegaList ? gCircuit->OmegaList[index] : 0.0;
        // A delay rotates the component by its phase at that frequency.
        if (delay > 0)
            c *= std::polar(1.0, -omega * delay);
        const bool small_signal = gCircuit->SmallSignalMode != 0;
        // The entry is recognised by its address, which pins down both the unknown and the
        // frequency. A copy of the spectrum would not match here.
        if (small_signal && u && unit.perturbed_entry == &S[u][index]) {
            // The perturbation stands for the sideband at w + w_ss (signed):
            // a delay turns it by that frequency's phase.
            if (delay > 0) {
                c += unit.delta * std::polar(1.0, -(omega + unit.ss_omega) * delay);
                unit.delay_saw = true;
            } else {
                // Without a delay the zero-frequency entry takes just the real part of the
                // perturbation; the delayed branch keeps the full complex value, even at index 0.
                c += index != 0 ? unit.delta : std::complex<double>(unit.delta.real(), 0);
            }
        }
        // Conjugation comes after the delay and the perturbation, since both were applied at the
        // listed frequency and the equation wants its negative.
        if (conjugate)
            c = std::conj(c);
        // A nonzero frequency holds half of the phasor, the other half being its conjugate at the
        // negative frequency, so a stored 0.5 reads as amplitude 1. The zero-frequency term has no
        // such partner and is not doubled. It can be complex only in the small-signal pass.
        if (index != 0)
            set_complex_value(result, 2.0 * c);
        else if (small_signal && c.imag() != 0)
            set_complex_value(result, c);
        else
            set_real(result, c.real());
        return 1;
    }
    case kTranInit:
        // Both unknowns' histories are told of this delay before the transient passes ask for
        // values that far back through tran_get_past.
        if (plain && delay > 0 && unit.tran && unit.tran->node_waves)
            for (int k : {u, t})
                if (k && unit.tran->node_waves[k])
                    waveform_renew_tbound(delay, unit.tran->node_waves[k]);
        set_real(result, 0.0);
        return 1;
    case kTranSetUp:
    case kTranLoad:
    case kTranUpdate:
        if (!plain || !unit.tran) {
            set_real(result, 0.0);
            return 1;
        }
        set_real(result, delay > 0 ? tran_get_past(u, t, delay, unit.tran) : read_pair(unit.tran->x, u, t));
        return 1;
    default:
        return 0;
    }
}

bool trigger_in_range(int t);
bool transient_mode();

// _sv_e and _si_e: a port value at the time of a trigger event, read from
// the history once the event has fired at this grid point (0 before);
// _sv_bb and _si_bb are baseband values of the envelope and read 0 here.
int symFDD_GetEvent(ip_pvalue *result, int current, int event, int baseband, int port, int count,
                    const int *indices)
{
    // The second test relies on the order of FddMode: kTranUpdate must remain the last transient
    // mode for it to hold.
    if (unit.mode == kConvertingAC || unit.mode > kTranUpdate)
        return 0;
    if (unit.mode == kSetUp && !trigger_in_range(event))
        return 0;
    set_real(result, 0.0);
    FddInstance *fdd = unit.record;
    if (!fdd || unit.mode == kIdle || baseband || port < 1 || port > fdd->n_ports)
        return 1;
    const std::span<const int> vector(indices, (size_t)std::max(count, 0));
    if (!(vector.empty() || all_zero(vector) || carrier_reference(fdd, vector, 2)))
        return 1;
    int u, t;
    reference_unknowns(fdd, current ? -port : port, &u, &t);
    Tran2Data *tran = unit.tran;
    // No event exists at DC, so the operating-point value stands in for the value at the event.
    if (unit.mode == kDC) {
        const double *x = device_dc_solution();
        set_real(result, x ? read_pair(x, u, t) : 0.0);
    } else if (unit.mode == kTranInit && tran && tran->node_waves) {
        for (int k : {u, t})
            if (k && tran->node_waves[k])
                waveform_renew_tbound(2 * tran->output_step, tran->node_waves[k]);
    } else if (transient_mode() && tran && trigger_fired(fdd, event)) {
        // The event time is turned into a delay from the present: at time 10 with an event at 8.4,
        // the history is read 1.6 back.
        set_real(result, tran_get_past(u, t, tran->time - fdd->trigger_times[(size_t)event - 1], tran));
    }
    return 1;
}

// The set-up check of a trigger number an expression names.
bool trigger_in_range(int t)
{
    if (t >= 1 && t <= unit.record->trigger_count)
        return true;
    PrintErrorMessages(5, "evaluating FDD", "    trigger event number out of range");
    return false;
}

bool transient_mode() { return unit.mode == kTranSetUp || unit.mode == kTranLoad || unit.mode == kTranUpdate; }

// _tt, _tn and _to: a trigger's time, count and whether it fired at this
// grid point.
template <int Query> int trigger_query(ip_pvalue *result, int t)
{
    if (unit.mode == kConvertingAC)
        return 0;
    if (unit.mode == kSetUp && !trigger_in_range(t))
        return 0;
    FddInstance *fdd = unit.record;
    // Outside the transient passes there are no events to report, so all three queries give a real
    // 0 there, including the two that otherwise store integers.
    if (!fdd || !transient_mode() || t < 1 || t > fdd->trigger_count) {
        set_real(result, 0.0);
        return 1;
    }
    // Query is fixed at compile time: 0 selects the time, 1 the count, and other values the fired
    // flag.
    if (Query == 0)
        set_real(result, fdd->trigger_times[(size_t)t - 1]);
    else if (Query == 1)
        set_integer_value(result, fdd->trigger_counts[(size_t)t - 1]);
    else
        set_integer_value(result, trigger_fired(fdd, t) ? 1 : 0);
    return 1;
}

int symFDD_ComputeXcross(ip_pvalue *result, int port, double threshold, int direction)
{
    switch (unit.mode) {
    case kConvertingAC:
        return 0;
    case kTranInit:
        if (unit.record && unit.tran && unit.tran->node_waves && port >= 1 && port <= unit.record->n_ports) {
            const FddPort &p = unit.record->ports[(size_t)port - 1];
            for (int k : {p.positive, p.negative})
                if (k && unit.tran->node_waves[k])
                    waveform_renew_tbound(3 * unit.tran->output_step, unit.tran->node_waves[k]);
        }
        set_real(result, 0.0);
        return 1;
    case kTranSetUp:
    case kTranLoad:
    case kTranUpdate:
        set_real(result, unit.record ? time_crossing(unit.record, port, threshold, direction) : 0.0);
        return 1;
    default:
        set_real(result, 0.0);
        return 1;
    }
}

// A clocked machine: its trigger fired at this grid point and its pending
// bit is set; it clears the bit, so it advances once per grid point.
bool clocked(FddInstance *fdd, int trigger, int bit)
{
    // A trigger that has not fired leaves the pending bit set. Once the bit is cleared, repeated
    // evaluations at the same grid point see the state unchanged, which Newton iterations depend
    // on. The bits belong to the instance, so two calls to the same kind of machine share one
    // advance.
    if (!trigger_fired(fdd, trigger) || !(fdd->pending & bit))
        return false;
    fdd->pending &= ~bit;
    return true;
}

bool start_of_analysis() { return unit.mode == kDC || unit.mode == kTranInit; }

int symFDD_GetLFSR(ip_pvalue *result, int trigger, int seed, int taps)
{
    if (unit.mode == kConvertingAC)
        return 0;
    if (unit.mode == kSetUp && !trigger_in_range(trigger))
        return 0;
    FddInstance *fdd = unit.record;
    if (!fdd || unit.mode == kIdle || unit.mode == kSetUp) {
        set_integer_value(result, 0);
        return 1;
    }
    if (start_of_analysis()) {
        fdd->lfsr_state = (unsigned)seed;
        unsigned mask = 1;
        // The loop ends with the mask on the highest set bit of taps: for taps = 12 it runs 1, 2,
        // 4, 8 and stops because 8 exceeds 6. That bit is the register's output.
        while (taps > 1 && mask <= (unsigned)taps / 2)
            mask <<= 1;
        fdd->lfsr_mask = mask;
    } else if (unit.mode == kTranSetUp && clocked(fdd, trigger, kPendingLfsr)) {
        // The new low bit is the parity of the tapped bits. With taps 12 and state 9, 12 & 9 = 8
        // has odd parity, so the state becomes 19 and the output bit (mask 8) goes from 1 to 0.
        // Bits shifted above the mask are harmless, as neither the taps nor the mask selects them.
        unsigned feedback = (unsigned)__builtin_parity((unsigned)taps & fdd->lfsr_state);
        fdd->lfsr_state = (fdd->lfsr_state << 1) + feedback;
    }
    set_integer_value(result, (fdd->lfsr_state & fdd->lfsr_mask) != 0 ? 1 : 0);
    return 1;
}

int symFDD_GetSReg(ip_pvalue *result, int trigger, int mode, int length, int input)
{
    if (unit.mode == kConvertingAC)
        return 0;
    if (unit.mode == kSetUp && !trigger_in_range(trigger))
        return 0;
    FddInstance *fdd = unit.record;
    if (!fdd || unit.mode == kIdle || unit.mode == kDC) {
        set_integer_value(result, 0);
        return 1;
    }
    FddShiftReg &r = fdd->shift_reg;
    // The first call creates the register with a full count, so the first word completes on the
    // clock numbered `length`.
    if (!fdd->has_shift_reg) {
        fdd->has_shift_reg = true;
        r = FddShiftReg{length, 0, 0};
    }
    if (unit.mode == kSetUp) {
        set_integer_value(result, 0);
        return 1;
    }
    if (unit.mode == kTranInit) {
        // A new transient starts from an empty register, whatever an earlier analysis left in it.
        r = FddShiftReg{length, 0, 0};
        set_integer_value(result, 0);
        return 1;
    }
    if (mode < 0 || mode > 3)
        return 0;
    auto ureg = [&]() { return (unsigned)r.reg; };
    // The position of the word's top bit, 7 for length 8; the mask keeps the shift count within
    // the 0 to 31 that a 32-bit shift allows.
    const unsigned shift = (unsigned)(length - 1) & 31u;
    bool clock = unit.mode == kTranSetUp && clocked(fdd, trigger, kPendingShift);
    bool complete = false;
    // Short-circuiting matters here: the count goes down on clocked evaluations alone, and
    // reaching 0 marks a finished word and restarts the count.
    if (clock && --r.count_down <= 0) {
        r.count_down = length;
        complete = true;
    }
    // A parallel load: the input, 0 below 0, all ones in the low `length`
    // bits when the input does not fit.
    auto load = [&]() {
        if (input < 0)
            return 0;
        // A length of 32 or more is handled apart because shifting by the full width is undefined.
        // For length 4 ones is 15, so an input of 20 has a bit outside it and loads as 15.
        unsigned ones = length >= 32 ? ~0u : (1u << ((unsigned)length & 31u)) - 1u;
        return (unsigned)input & ~ones ? (int)ones : input;
    };
    switch (mode) {
    // Serial in, first bit lowest: bits enter at the top and move right. Length 4 with inputs 1,
    // 0, 1, 1 passes through 8, 4, 10 and 13, and 13 becomes the word, which is held until the
    // next one completes.
    case 0:
        if (clock)
            r.reg = (int)((((unsigned)input & 1u) << shift) | (unsigned)(r.reg >> 1));
        if (complete) {
            r.word = r.reg;
            r.reg = 0;
        }
        set_integer_value(result, r.word);
        break;
    // Serial in, first bit highest: the same inputs 1, 0, 1, 1 pass through 1, 2, 5 and 11, giving
    // the word 11.
    case 1:
        if (clock)
            r.reg = (int)(((unsigned)input & 1u) | (ureg() << 1));
        if (complete) {
            r.word = r.reg;
            r.reg = 0;
        }
        set_integer_value(result, r.word);
        break;
    // Serial out, lowest bit first: a loaded 13 of length 4 comes out as 1, 0, 1, 1. On the
    // completing clock the load replaces the shifted register; before the first load the output is
    // 0.
    case 2:
        if (clock)
            r.reg >>= 1;
        if (complete)
            r.reg = load();
        set_integer_value(result, r.reg & 1);
        break;
    // Serial out, highest bit first: a loaded 13 of length 4 comes out as 1, 1, 0, 1. Bits moved
    // past the top position stay in the register but are not read.
    case 3:
        if (clock)
            r.reg = (int)(ureg() << 1);
        if (complete)
            r.reg = load();
        set_integer_value(result, (int)((ureg() >> shift) & 1u));
        break;
    }
    return 1;
}

int symFDD_GetDivN(ip_pvalue *result, int trigger, int n, int initial)
{
    if (unit.mode == kConvertingAC)
        return 0;
    if (unit.mode == kSetUp && !trigger_in_range(trigger))
        return 0;
    initial = std::max(initial, 0);
    n = std::max(n, 1);
    FddInstance *fdd = unit.record;
    if (!fdd || unit.mode == kIdle || unit.mode == kSetUp || unit.mode == kDC) {
        set_integer_value(result, initial);
        return 1;
    }
    if (unit.mode == kTranInit) {
        fdd->divn = initial;
    } else if (unit.mode == kTranSetUp && clocked(fdd, trigger, kPendingDivN)) {
        // The counter reloads on the clock after it reached 0, so with n = 3 and initial 0 it
        // reads 0, 2, 1, 0, 2 and is 0 once every n clocks. An initial value above n is counted
        // down first.
        if (fdd->divn < 1)
            fdd->divn = n;
        --fdd->divn;
    }
    set_integer_value(result, fdd->divn);
    return 1;
}

// The phase-frequency detector: the fractions of the last output step during
// which its up and down outputs were active, from the times of the two
// triggers' events.
int symFDD_GetPhaseFreq(ip_pvalue *result, int t1, int t2)
{
    if (unit.mode == kConvertingAC)
        return 0;
    if (unit.mode == kSetUp && (!trigger_in_range(t1) || !trigger_in_range(t2)))
        return 0;
    FddInstance *fdd = unit.record;
    if (!fdd || unit.mode == kIdle) {
        set_integer_value(result, 0);
        return 1;
    }
    if (unit.mode == kSetUp || start_of_analysis()) {
        fdd->phase_state = fdd->phase_saved = 0;
        fdd->up = fdd->down = 0;
    } else if (fdd->pending & kPendingPhase) {
        fdd->pending &= ~kPendingPhase;
        fdd->phase_saved = fdd->phase_state;
        // State 1 means the up output was left active by an unanswered t1 event, 2 the same for
        // down and t2, and 0 that neither is active.
        int state = fdd->phase_state;
        bool f1 = trigger_fired(fdd, t1), f2 = trigger_fired(fdd, t2);
        double up = 0, down = 0;
        if (!f1 && !f2) {
            up = state == 1 ? 1 : 0;
            down = state == 2 ? 1 : 0;
        } else {
            Tran2Data *tran = unit.tran;
            double h = tran ? tran->output_step : gCircuit ? gCircuit->TimeStep : 0.0;
            double T = tran ? tran->time : 0.0;
            constexpr double kNone = -2.22507385850721e-308;
            // o and r measure from each event to the end of the last step, T - h, so the larger
            // one belongs to the earlier event. kNone lies just below 0, which makes a missing
            // event compare as later than a real one, even one at exactly 0.
            double o = f1 ? T - h - fdd->trigger_times[(size_t)t1 - 1] : kNone;
            double r = f2 ? T - h - fdd->trigger_times[(size_t)t2 - 1] : kNone;
            // Guards the divisions below against a zero or negative step; o and r have already
            // used the original h.
            if (h <= 0)
                h = 1;
            if (state == 1) {
                if (!f2)
                    up = 1;
                else if (f1 && o <= r)
                    up = (o + h - r) / h;
                else {
                    up = (h - r) / h;
                    state = 0;
                }
            } else if (state == 2) {
                if (!f1)
                    down = 1;
                else if (f2 && o >= r)
                    down = (r + h - o) / h;
                else {
                    down = (h - o) / h;
                    state = 0;
                }
            } else if (o >= r) {
                if (!f2) {
                    up = o / h;
                    state = 1;
                } else {
                    up = (o - r) / h;
                }
            } else if (!f1) {
                down = r / h;
                state = 2;
            } else {
                down = (r - o) / h;
            }
        }
        fdd->up = up;
        fdd->down = down;
        fdd->phase_state = state;
    }
    // The pair travels as one complex number, up in the real part and down in the imaginary part,
    // and is repeated unchanged until the next advance.
    set_complex_value(result, {fdd->up, fdd->down});
    return 1;
}

// _get_fnom_freq(c[, h]): in harmonic balance the analysis frequency (Hz)
// nearest h times the instance's c-th Freq value; 0 elsewhere and for an
// instance without Freq values.
int symFDD_GetFnomFreq(ip_pvalue *result, int carrier, int harmonic)
{
    if (unit.mode == kConvertingAC)
        return 1;
    set_real(result, 0.0);
    const FddInstance *fdd = unit.record;
    if ((unit.mode != kSpectralInit && unit.mode != kSpectral) || !fdd || fdd->freq.empty() || !gCircuit ||
        !gCircuit->OmegaList)
        return 1;
    int indices[2] = {carrier, harmonic}, index = -1, conjugate = 0;
    // Only the carriers the instance has: the look-up reads the list as given.
    if (-carrier < 1 || -carrier > (int)fdd->freq.size())
        return 1;
    GetFDDOmegaIndex(2, indices, &index, fdd->freq.data(), &conjugate, instance_path(unit.instance));
    // The index is checked against the list's length before use. The absolute value is taken
    // because the result is a frequency magnitude, converted from rad/s to Hz.
    if (index >= 0 && index < gCircuit->NumFreqs)
        set_real(result, std::fabs(gCircuit->OmegaList[index]) / 6.283185307179586);
    return 1;
}

} // namespace

// A const object at namespace scope has internal linkage by default; extern makes this table
// visible outside, and it is the way to reach the functions above, which are local to this unit.
// Designated initialisers must follow the order in which FddServices declares its members.
extern const FddServices kFddServices = {
    .get_values = symFDD_GetValues,
    .get_event = symFDD_GetEvent,
    .get_trigger_time = trigger_query<0>,
    .get_trigger_count = trigger_query<1>,
    .get_trigger_happened = trigger_query<2>,
    .compute_xcross = symFDD_ComputeXcross,
    .get_lfsr = symFDD_GetLFSR,
    .get_sreg = symFDD_GetSReg,
    .get_divn = symFDD_GetDivN,
    .get_phase_freq = symFDD_GetPhaseFreq,
    .get_fnom_freq = symFDD_GetFnomFreq,
};

} // namespace fdd_device
