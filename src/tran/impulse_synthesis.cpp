// The per-device checks of the convolution settings that steer the synthesis
// of impulse responses: each setting a device may not use is corrected with
// a warning naming the component, and the simulation goes on.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "tran/arbconv.h"
#include "output/output.h"
#include "tran/impulse_synthesis.h"
#include "tran/line_brkpts.h"
#include "tran/rational_collection.h"
#include "tran/tran.h"
#include "utils/records.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace {

// The largest FFT the spectral core makes.
constexpr int kLargestFft = 1 << 30;

} // namespace

// The caller owns the returned record and gives it back through ImpSynClose. The braces zero every
// field that has no initial value of its own, so what is not set here starts at zero until
// ImpSynSet fills it. The bandwidth is copied now because ImpSynSet falls back on it when no
// maximum frequency is given.
ImpSynData *ImpSynInit(const Tran2Data *tran)
{
    auto *data = new ImpSynData{};
    data->debug_level = tran->StatusLevel;
    data->bandwidth = tran->source_bandwidth;
    data->grid_power = 2;
    return data;
}

// Returns 1 when a record was deleted and 0 for a null pointer, which is accepted.
int ImpSynClose(ImpSynData *data)
{
    if (!data)
        return 0;
    delete data;
    return 1;
}

// Settles each setting in turn and writes the outcome into data. The order matters: max_points is
// bounded first because the grid size and the non-causal length are both limited by it, and the
// frequency pair is settled before the grid is derived from it. Nothing here stops the run; an
// unusable value is replaced and reported.
void ImpSynSet(ImpSynData *data, const char *instance, const Tran2Data *tran, int mode, int noncausal_length,
               double max_frequency, double frequency_step, int max_points, int window, double relative_truncation,
               double absolute_truncation)
{
    // Only a device value that differs from the analysis-wide ImpMaxPts is tested here.
    if (max_points != tran->ImpMaxPts && max_points > kLargestFft) {
        PrintErrorMessages(3, nullptr,
                           "COMPONENT : %s\n\tImpMaxPts of %d is greater than the allowed maximum %d. \n\tThe "
                           "simulation will use ImpMaxPts %d. Reduce ImpMaxPts ( < %d ).\n",
                           instance, max_points, kLargestFft, kLargestFft, kLargestFft);
        max_points = kLargestFft;
    }
    // Zero means the device gave no maximum frequency, so the analysis value is used if there is
    // one. If fm is still zero afterwards, a fallback is chosen further down.
    double fm = max_frequency;
    if (fm == 0.0 && tran->imp_max_freq_given)
        fm = tran->ImpMaxFreq;
    // Here -1 is the mark for "not given", unlike the maximum frequency. An explicit 0 therefore
    // survives and turns uniform sampling off for this device even when the analysis has an
    // ImpDeltaFreq.
    double df = frequency_step;
    if (df == -1.0)
        df = tran->imp_delta_freq_given ? tran->ImpDeltaFreq : 0.0;
    if (fm > 0 && df > 0 && fm < df) {
        PrintErrorMessages(3, nullptr,
                           "COMPONENT : %s\n\tSampling Frequency (ImpDeltaFreq) %g is greater than the Maximum "
                           "Frequency\n\t(ImpMaxFreq) %g. The simulator will continue assuming that ImpDeltaFreq "
                           "has \n\tnot been set.\n",
                           instance, df, fm);
        df = 0.0;
    }
    if (fm > 0 && df > 0) {
        // When both frequencies equal the analysis' own and it already holds an FFT size, that
        // size is reused; otherwise the size is worked out for this device.
        if (fm != tran->ImpMaxFreq || df != tran->ImpDeltaFreq || tran->imp_fft_points <= 0) {
            // m counts the frequency intervals from 0 to fm. With fm = 1e9 and df = 3e6 the
            // quotient rounds up to 334; being above 100 it becomes 512, the first power of two
            // whose product with df reaches fm. Counts up to 100 are kept as they are.
            long m = (long)std::ceil(fm / df);
            if (m > 100) {
                // The smallest power of two that reaches fm, bounded by ImpMaxPts.
                long power = 2;
                while (power * df < fm && power < max_points)
                    power *= 2;
                m = power;
            }
            // The time response has 2m samples, so m may be at most half of max_points. For m =
            // 512 and max_points = 512 the order is cut to 256, giving an FFT of 512 and 257
            // frequency points.
            if (m > max_points / 2) {
                PrintErrorMessages(3, nullptr,
                                   "COMPONENT : %s\n\tA Maximum Frequency (ImpMaxFreq) of %g and a Sample Frequency "
                                   "(ImpDeltaFreq)\n\tof %g yields an impulse response order which is greater than "
                                   "ImpMaxPts %d \n\twhen inverting frequency functions. Reduce the ratio "
                                   "ImpDeltaFreq:ImpMaxFreq \n\tor increase ImpMaxPts . The simulation will use "
                                   "orders up to %d maximum points\n",
                                   instance, fm, df, max_points, max_points);
                m = max_points / 2;
            }
            // A real response of N = 2m samples is fixed by the N/2 + 1 frequencies from 0 to fm
            // with both ends included, hence the extra point.
            data->fft_size = (int)(2 * m);
            data->points = (int)m + 1;
        } else {
            data->fft_size = tran->imp_fft_points;
            data->points = tran->imp_fft_points / 2 + 1;
        }
    } else {
        // Without a usable frequency pair the grid starts at the small size of 4 samples, which
        // keeps the same N/2 + 1 relation with 3 points.
        data->points = 3;
        data->fft_size = 4;
    }
    // The order of preference is a given frequency, then the source bandwidth, then the highest
    // frequency the largest time step can resolve: a step of 1 ns gives 500 MHz. Only the first
    // sets max_frequency_given, and ImpSynArb lowers the limit later only when that mark is
    // absent.
    if (fm != 0.0) {
        data->max_frequency = fm;
        data->max_frequency_given = 1;
    } else if (data->bandwidth > 0) {
        data->max_frequency = data->bandwidth;
    } else {
        data->max_frequency = 1.0 / (2 * tran->MaxTimeStep);
        PrintErrorMessages(3, nullptr, "    In component `%s', ImpMaxFreq being set to %.5g.\n", instance,
                           data->max_frequency);
    }
    // Set after the df checks above, so a sampling frequency dropped for exceeding fm also counts
    // as absent.
    data->sampling_absent = df == 0.0 ? 1 : 0;
    // The analysis-wide mode is accepted as it stands, whatever its value; only a device's own
    // choice has to be 1 or 2.
    if (mode == tran->ImpMode || mode == 1 || mode == 2)
        data->mode = mode;
    else {
        PrintErrorMessages(3, nullptr,
                           "COMPONENT : %s\n\tImpMode = %d is not a valid choice.\n\t    You may use ImpMode = 1 => "
                           "Discrete Convolution\n\t\t     or ImpMode = 2 => Continuous Convolution\n\tThe Simulation "
                           "will proceed using ImpMode = %d\n\tThis is the global value specified in the Transient "
                           "Analysis.\n",
                           instance, mode, tran->ImpMode);
        data->mode = tran->ImpMode;
    }
    if (noncausal_length != tran->ImpNoncausalLength && noncausal_length > max_points) {
        PrintErrorMessages(3, nullptr,
                           "COMPONENT : %s\n\tImpNoncausalLength = %d is greater than ImpMaxPts = %d.\n\tAll impulse "
                           "responses are limited in order to ImpMaxPts.\n\tThe simulation will use "
                           "ImpNoncausalLength = %d.\n\tTo allow larger values of ImpNoncausalLength increase "
                           "ImpMaxPts.",
                           instance, noncausal_length, max_points, max_points);
        noncausal_length = max_points;
    }
    // Tested after the cap, so a capped length is made even too. The remainder is compared with
    // zero rather than one because an odd negative number leaves -1. A length of 33 becomes 34.
    if (noncausal_length % 2 != 0) {
        PrintErrorMessages(3, nullptr,
                           "COMPONENT : %s\n\tImpNoncausalLength = %d will be set to %d for the simulation\n\t"
                           "ImpNoncausalLength should always be set to an even number.\n",
                           instance, noncausal_length, noncausal_length + 1);
        ++noncausal_length;
    }
    data->noncausal_length = noncausal_length;
    data->max_points = max_points;
    if (window == tran->ImpWindow || window == 0 || window == 1)
        data->window = window;
    else {
        PrintErrorMessages(3, nullptr,
                           "COMPONENT : %s\n\tImpWindow = %d is not a valid choice.\n\t    You may use ImpWindow = 0 "
                           "=> NO window\n\t\t     or ImpWindow = 1 => Hanning Window\n\tThe window is applied only "
                           "to impulse responses which are derived\n\tfrom non-causal frequency functions.\n\tThe "
                           "Simulation will proceed using ImpWindow = %d \n\tThis is the global value specified in "
                           "the Transient Analysis.\n",
                           instance, window, tran->ImpWindow);
        data->window = tran->ImpWindow;
    }
    data->relative_truncation = relative_truncation;
    data->absolute_truncation = absolute_truncation;
}

namespace {

// The header of a device's synthesis on the status channel.
void PrintMessage(const char *instance, double max_frequency, int points, int adaptive)
{
    char text[64];
    status_printf("\nCOMPONENT : %s\n", instance);
    status_printf("    Characterizing to %s",
                  dcop_limit_outdata(3, ExtractUnits(text, max_frequency, "Hz", -1)).c_str());
    if (adaptive)
        status_printf(" using adaptive sampling\n");
    else {
        status_printf(" using up to a maximum of %d points.\n", points);
        status_printf("    This corresponds to a sample spacing of %s.\n",
                      dcop_limit_outdata(3, ExtractUnits(text, max_frequency / std::max(points - 1, 1), "Hz", -1))
                          .c_str());
    }
    status_fflush(stdout);
}

// Every entry the rational collection left empty becomes the constant the
// device gives at 1 Hz (its real part): those entries do not depend on
// frequency. False when memory ran out.
bool StoreConstantImps(std::vector<Waveform *> &responses, ImpRespCallback callback, void *instance)
{
    std::vector<std::complex<double>> values(responses.size());
    // One call yields the values of all entries, so the buffer must be as long as responses.
    callback(1.0, values.data(), instance, -1);
    for (size_t e = 0; e < responses.size(); ++e) {
        if (responses[e])
            continue;
        Waveform *w = waveform_open(1, 1);
        // The entries made so far stay in responses; the caller closes them.
        if (!w)
            return false;
        w->kind = 1;
        w->values[0] = values[e].real();
        w->times[0] = 0.0;
        responses[e] = w;
    }
    return true;
}

} // namespace

// Returns one kernel per entry, owned by the caller, or an empty vector on failure, never a partly
// filled one. Rational entries are made first; the others are sampled, and entries that share a
// response are synthesised once.
std::vector<Waveform *> ImpSynArb(ImpRespCallback callback, void *instance, const char *name, int n,
                                  Tran2Data *tran, const ConvControlParms *settings, int options, const int *sharing,
                                  int flags)
{
    // A negative n is taken as zero, since converting it to an unsigned size would ask for a huge
    // vector.
    std::vector<Waveform *> responses((size_t)std::max(n, 0), nullptr);
    // Entries the netlist writes as rational functions of freq become exact
    // rational kernels; when every one of them was rational the rest are
    // constants and nothing needs sampling.
    if ((flags & kImpTryRationals) && ImpRats(&responses, ImpRatsDeviceUpdate, instance) == 0) {
        if (StoreConstantImps(responses, callback, instance))
            return responses;
        for (Waveform *made : responses)
            waveform_close(made);
        PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
        PrintErrorMessages(5, nullptr, "Internal error in ImpSynArb. No linear model generated for %s.\n", name);
        return {};
    }
    ImpSynRun run;
    run.data = ImpSynInit(tran);
    run.callback = callback;
    run.instance = instance;
    run.name = name;
    run.tran = tran;
    run.roll_off = (flags & kImpRollOff) != 0;
    ImpSynData *data = run.data;
    ImpSynSet(data, name, tran, settings->mode, settings->noncausal_length, settings->max_frequency,
              settings->frequency_step, settings->max_points, settings->window, settings->relative_truncation,
              settings->absolute_truncation);
    // A frequency the analysis' largest step cannot resolve only shortens
    // the span that a grid of ImpMaxPts points covers.
    if (!data->max_frequency_given && tran->MaxTimeStep > 0)
        data->max_frequency = std::min(data->max_frequency, 1.0 / (2 * tran->MaxTimeStep));
    data->count = n;
    data->options = options;
    callback(0.0, nullptr, instance, data->flags);
    // A rolled-off synthesis repeats one the status channel has announced.
    if (!run.roll_off)
        PrintMessage(name, data->max_frequency, data->points, data->sampling_absent);
    // One work record serves all responses, so it is reset before each synthesis to keep the terms
    // split off one response out of the next.
    SysResp work;
    bool failed = false;
    for (int i = 0; i < n && !failed; ++i) {
        SimCheck();
        // Entries already made as rational kernels are kept. An entry whose sharing index names
        // another is left for that one to fill: with sharing {0, 0, 2}, pass 0 fills entries 0 and
        // 1, pass 1 does nothing and pass 2 fills entry 2. The inner loop looks only upward from
        // i, so a shared entry must name a lower index.
        if (responses[(size_t)i] || (sharing && sharing[i] != i))
            continue;
        ResetSysResp(run, work);
        SynthesiseResponse(run, i, work);
        for (int j = i; j < n && !failed; ++j) {
            if (j != i && (!(sharing && sharing[j] == i) || responses[(size_t)j]))
                continue;
            // Each sharing entry gets a waveform of its own built from the same work record, so
            // each can be closed separately. The reduction is passed i, not j, because the record
            // describes response i.
            Waveform *w = AssignImpResp(*data, work);
            failed = !w;
            if (w && w->kind == 2)
                ImpReducePWL(run, i, w, work);
            responses[(size_t)j] = w;
        }
        if (failed)
            break;
        // This is the sample spacing of the response, 0.5 ns at 1 GHz. The analysis keeps the
        // smallest over all responses, with 0 meaning none yet, and check_brkpt uses it to bound
        // the first step of the run.
        const double first_step = 1.0 / (2 * work.max_frequency);
        tran->imp_first_step = tran->imp_first_step != 0.0 ? std::min(tran->imp_first_step, first_step) : first_step;
        tran->imp_synthesized = 1;
        if (data->debug_level == 11) {
            PrintImpResp("IMP", i, name, responses[(size_t)i]);
            PrintAllFreqResp(run, i, work);
        }
    }
    // A failure discards the kernels already finished, the rational ones included, so that no
    // device runs on an incomplete model.
    if (failed) {
        for (Waveform *made : responses)
            waveform_close(made);
        responses.clear();
        PrintErrorMessages(5, nullptr, "Internal error in ImpSynArb. No linear model generated for %s.\n", name);
    }
    ImpSynClose(data);
    return responses;
}

// Checks that the record can take the two-port form, then makes room for four empty numerators and
// sets both reference impedances to the real z0. The refusals come before the first change, so a
// refused record is left as it was.
int PlugInCoeffsAndStuff(const char *name, int owner, int kind_code, ArbConv *arb, double z0)
{
    if (owner != kShortLineUserDevice && owner != kShortLineDistributed) {
        PrintErrorMessages(5, nullptr,
                           "Component : %s\n    Short transmission line must be either usermod or tarsus.\n    "
                           "This component has a flavor code of %d.\n",
                           name, kind_code);
        return 0;
    }
    if (!(arb->kind & kArbWaveForm)) {
        PrintErrorMessages(5, nullptr, "Component : %s\n    Short transmission line must use s parameters.\n",
                           name);
        return 0;
    }
    try {
        arb->numerators.assign(4, Poly{});
        arb->reference_impedances.assign(2, std::complex<double>(z0, 0.0));
    } catch (const std::bad_alloc &) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
        return 0;
    }
    return 1;
}

// Replaces the delay of a short two-port line by a rational function of s. Returns 1 when
// converted and 0 when mode data is lacking or a step fails.
int ConvertTLtoLaplace(const char *name, int owner, int kind_code, ArbConv *arb)
{
    if (arb->delays.empty() || arb->propagation.empty() || arb->modal_admittance.empty())
        return 0;
    // A lossy mode has a negative real part of propagation, so loss is positive and b is below 1:
    // a real part of -0.1 gives b of about 0.905. The minimum keeps a positive real part from
    // turning the line into an amplifier.
    const double tau = arb->delays[0], loss = -arb->propagation[0].real();
    const double z0 = arb->modal_admittance[0].real();
    const double b = std::min(std::exp(-loss), 1.0);
    if (!PlugInCoeffsAndStuff(name, owner, kind_code, arb, z0))
        return 0;
    // The denominator is the second-order series of e^(s tau), highest power first, so b over it
    // approximates the delayed, attenuated transmission b e^(-s tau). Reflections are zero because
    // the ports are referred to the line's own impedance.
    double zero[1] = {0.0}, through[1] = {b}, denominator[3] = {tau * tau / 2, tau, 1.0};
    double *arrays[5] = {zero, through, through, zero, denominator};
    const int counts[5] = {1, 1, 1, 1, 3};
    try {
        // A failed conversion is thrown as an allocation failure so that both share the message
        // and return below.
        if (!CoeffsToArbConv(2, 5, arrays, counts, arb))
            throw std::bad_alloc();
        arb->reference_impedances.assign(2, std::complex<double>(z0, 0.0));
        arb->kind = kArbLaplace;
        arb->time_domain_flags = 0;
        // The line data goes once the rational form is in place. Callers that still need the delay
        // must copy it before this function runs.
        arb->delays.clear();
        arb->propagation.clear();
        arb->modal_transform.clear();
        arb->modal_admittance.clear();
    } catch (const std::bad_alloc &) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
        return 0;
    }
    return 1;
}

void limit_step_for_short_line(Tran2Data *tran, double tau)
{
    // Only ever lowers the step: with tau = 1 ps a step of 10 ps becomes 4 ps. A zero delay is
    // left out because it would bring the step to zero.
    if (tau > 0.0 && tran->MaxTimeStep > 4.0 * tau)
        tran->MaxTimeStep = 4.0 * tau;
}

double line_form_frequency(const Tran2Data *tran)
{
    // One period over the whole run, but at least 10 MHz: a stop time of 10 ns gives 100 MHz,
    // while 1 us gives 1 MHz and is raised to 10 MHz. The largest step stands in when there is no
    // stop time.
    return std::max(tran->StopTime > 0.0      ? 1.0 / tran->StopTime
                    : tran->MaxTimeStep > 0.0 ? 0.001 / tran->MaxTimeStep
                                               : 0.0,
                    1e7);
}

namespace {

int refuse_line_set(const char *format, const char *name, const char *model)
{
    // The level is only raised, so a more severe one already recorded stays. A null format gives
    // the same refusal without a message.
    if (gCircuit && gCircuit->ErrorLevel < kLevelError)
        gCircuit->ErrorLevel = kLevelError;
    if (format)
        PrintErrorMessages(kLevelError, nullptr, format, name, model);
    return 5;
}

} // namespace

// Returns 0 with a set in *line that the caller then owns, kLineSetShort when the device runs on
// its rational record, or 5 or 9 on failure. In all but the first case *line stays null, and a set
// already built is freed before returning.
int line_set_for_run(Tran2Data *tran, const char *name, const char *model, int n, int owner, int kind_code,
                     LineFormRequest request, void *device, TransientLineSet **line)
{
    constexpr double kTwoPi = 6.283185307179586;
    *line = nullptr;
    const double f0 = line_form_frequency(tran);
    ArbConv *arb = request(device, kTwoPi * f0);
    if (!arb)
        return refuse_line_set(nullptr, name, model);
    // A device whose line form is already rational (lumped parts between
    // delays: no line-set kind and no modes) runs on its own record as a
    // converted short line does.
    if (!(arb->kind & kArbLineSet) && arb->propagation.empty() && arb->modal_admittance.empty())
        return kLineSetShort;
    double longest = 0.0;
    TransientLineSet *set = StoreArbConvTranTLS1(arb, n, &longest);
    if (!set)
        return refuse_line_set("    The line form of `%s' (%s) lacks the data of its modes.\n", name, model);
    // A two-port line shorter than the run's shortest delay becomes the
    // rational two-port of its delay: as a delay line it would bound every
    // time step by its delay.
    if (n == 2 && !arb->delays.empty() && arb->delays[0] < tran->ShortTL_Delay) {
        FreeTLS(set);
        // Copied first because the conversion empties arb->delays, and the step limit still needs
        // the value.
        const double tau = arb->delays[0];
        if (!ConvertTLtoLaplace(name, owner, kind_code, arb))
            return refuse_line_set(nullptr, name, model);
        limit_step_for_short_line(tran, tau);
        return kLineSetShort;
    }
    // The modes that lose power at the form's frequency: a lossy line stands
    // for a response its loss smooths, whose corners need no time points.
    std::vector<char> lossy(set->delays.size(), 0);
    // Taken while arb still holds the form at f0, before the second request replaces it.
    for (size_t k = 0; k < lossy.size() && k < arb->propagation.size(); ++k)
        lossy[k] = arb->propagation[k].real() < 0.0;
    if (arb->time_domain_flags != 1) {
        // The group delay comes from the phase change over df. A sixteenth of the inverse of the
        // longest delay turns that mode's phase by only 22.5 degrees, so it cannot wrap: 1 ns
        // gives 62.5 MHz. With no delay the 1e10 limit is used, which also avoids a division by
        // zero.
        const double df = longest > 0.0 ? std::min(1.0 / (16.0 * longest), 1e10) : 1e10;
        arb = request(device, kTwoPi * (f0 + df));
        if (!arb) {
            FreeTLS(set);
            return refuse_line_set(nullptr, name, model);
        }
        // The set holds each mode's phase at f0 until its group delay
        // replaces it; a phase that grows with frequency gives a negative
        // delay, which the set takes as 0.
        const std::vector<std::complex<double>> &later = arb->propagation;
        // This check has to precede StoreArbConvTranTLS2, which overwrites the phases it reads.
        // For a 1 ns mode and df of 62.5 MHz the imaginary part falls by about 0.393, and dividing
        // by 2 pi df gives back 1 ns.
        for (size_t k = 0; k < set->delays.size() && k < later.size(); ++k)
            if (n != 1 && set->delays[k] - later[k].imag() < 0.0)
                PrintErrorMessages(kLevelWarning, nullptr,
                                   "    Mode %d of the line form of `%s' (%s) has the negative group delay %g s: "
                                   "a transient takes it as 0.\n",
                                   static_cast<int>(k) + 1, name, model,
                                   (set->delays[k] - later[k].imag()) / (kTwoPi * df));
        StoreArbConvTranTLS2(arb, n, set, f0, df);
    }
    // Runs last because only now do the set's delays hold times rather than phases.
    for (size_t k = 0; k < lossy.size() && tran->keep_device_brkpts; ++k)
        if (lossy[k] && !tran_note_smoothed_delay(tran, set->delays[k])) {
            FreeTLS(set);
            return 9;
        }
    *line = set;
    return 0;
}
