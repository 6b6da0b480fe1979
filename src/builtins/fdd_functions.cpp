// The hidden built-ins that the expressions of a frequency-domain defined
// device call (through the front end's aliases): they check and convert
// their arguments and ask the device being evaluated for port spectra,
// trigger events, clocked logic and frequencies.
#include <climits>
#include <cmath>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "fourier/fourier.h"

namespace {


// Index vectors are declared one slot longer than this, 14 in all, to fit the larger count
// harmonic_indices allows when the circuit has small-signal frequencies.
constexpr int kMaxIndices = 13;
constexpr int kHarmonicBalanceClass = 0x8564;

// Callers ask this after converting their arguments, so an argument error comes ahead of a missing
// device. It must precede each use of fdd_services(), whose pointer is null when no device is
// being evaluated.
bool device_present(ip_pvalue *result, const char *name)
{
    if (fdd_services())
        return true;
    sym_clear_result(result);
    report_error("    function `%s':  no frequency-domain defined device is being evaluated", name);
    return false;
}

// A service that gives no value in the present analysis (status 0) fails
// the expression.
void answered(int status, const char *name)
{
    // The second test keeps this general message from following a status that the service has
    // already set.
    if (status == 0 && gsym_status == 0)
        report_error("    function `%s':  no value in the present analysis", name);
}

// A scalar number truncated toward zero.
bool integer_argument(ip_pvalue *result, const ip_pvalue *v, int *out)
{
    if (!accept_scalar(result, v, false))
        return false;
    double x = std::trunc(real_value(v));
    // The test is written as a negated range so that a NaN, which fails both comparisons, is
    // refused too. It has to come before the cast, because converting an out-of-range double to
    // int is undefined. 2.9 gives 2 and -2.9 gives -2.
    if (!(x >= INT_MIN && x <= INT_MAX))
        return fail(result, SYM_MISMATCHED_ARGUMENT);
    *out = static_cast<int>(x);
    return true;
}

// The count check of the spectral functions (on `checked_count'), and the
// `given' trailing harmonic indices into the zero-filled vector.
bool harmonic_indices(ip_pvalue *arguments, int given, int checked_count, const char *name, int *indices)
{
    int most = gCircuit && gCircuit->NumSmallSignalFreqs > 0 ? 14 : 13;
    if (checked_count <= 0) {
        report_error("    function `%s':  no arguments specified", name);
        return false;
    }
    if (checked_count > most) {
        report_error("    function `%s':  too many harmonic indices specified", name);
        return false;
    }
    for (int k = 0; k < given; ++k) {
        // Unlike the port, an index must already have integer type: a real 2.0 is refused, not
        // truncated. The message counts from 1, starting at the first harmonic index.
        if (arguments[k].ndims != 0 || arguments[k].type != SYM_INTEGER) {
            report_error("    function `%s':  harmonic index number %d is not an integer", name, k + 1);
            return false;
        }
        // The bound keeps writes inside the caller's 14 slots, whatever `given` is.
        if (k < kMaxIndices + 1)
            indices[k] = arguments[k].value.i;
    }
    return true;
}

// The kind settles two things in spectral(): whether a third argument precedes the indices (all
// but kValue), and which service answers, get_values for the first two and get_event for the last
// two.
enum SpectralKind { kValue, kDelayed, kEvent, kBaseband };

// _sv, _si and their delayed, event and baseband forms: (state, port
// [, delay or event], k1 ... kn).
void spectral(ip_pvalue *result, ip_pvalue *arguments, int count, SpectralKind kind, bool current, const char *name)
{
    gsym_status = 0;
    sym_clear_result(result);
    int indices[kMaxIndices + 1] = {};
    // Five arguments to _sv leave three indices after state and port; five to _sv_d leave two,
    // since the delay takes a place. The state, arguments[0], is not read here.
    int leading = kind == kValue ? 2 : 3;
    int given = count > leading ? count - leading : 0;
    // With `given` 0 this call checks only the count and reads no index. The later call passes a
    // count of 1, which always passes, and reads the indices. A wrong count is thus reported
    // before the port or delay is looked at, and a wrong index type after them.
    if (kind != kBaseband && !harmonic_indices(arguments + leading, 0, count - (kind == kValue ? 2 : 1), name, indices))
        return;
    int port = 0;
    if (count < 2 || !integer_argument(result, &arguments[1], &port))
        return;
    // Stays 0 for kValue, so the plain forms reach get_values with a zero delay.
    double third = 0.0;
    if (kind != kValue) {
        if (count < 3 || !accept_scalar(result, &arguments[2], false))
            return;
        third = real_value(&arguments[2]);
        if (kind == kDelayed && third < 0) {
            report_error("    function `%s': delay must not be negative", name);
            return;
        }
    }
    if (kind != kBaseband && !harmonic_indices(arguments + leading, given, 1, name, indices))
        return;
    // Baseband forms skip both index checks: arguments after the event are ignored, and the
    // service gets a count of 0 with an all-zero vector.
    if (kind == kBaseband)
        given = 0;
    if (!device_present(result, name))
        return;
    // A delay is handed on as a real number. An event number gets 0.1 added before truncation, so
    // a value just short of a whole number still reaches it: 2.95 gives 3, while 2.5 gives 2.
    if (kind == kValue || kind == kDelayed)
        answered(fdd_services()->get_values(result, current, third, port, given, indices), name);
    else
        answered(fdd_services()->get_event(result, current, static_cast<int>(std::trunc(third + 0.1)),
                                           kind == kBaseband, port, given, indices),
                 name);
}

// _lfsr and _divn take numbers between 0 and 0x7fffffff; reals are truncated.
bool register_argument(ip_pvalue *result, const ip_pvalue *v, const char *name, int *out)
{
    if (!accept_scalar(result, v, false))
        return false;
    double x = real_value(v);
    // The range is tested before truncation, so -0.5 is refused although it would truncate to 0. A
    // NaN is refused as well.
    if (!(x >= 0 && x <= 2147483647.0)) {
        report_error("    function `%s': parameter values must be between 0 and 0x%-x", name, 2147483647);
        return false;
    }
    *out = static_cast<int>(x);
    return true;
}

using TriggerQuery = int (*)(ip_pvalue *, int);

// One body serves the three trigger queries; the member pointer selects the service method to
// call. The argument count is not checked here, so the caller must supply at least one argument.
void trigger(ip_pvalue *result, ip_pvalue *arguments, TriggerQuery FddServices::*query, const char *name)
{
    gsym_status = 0;
    sym_clear_result(result);
    int number = 0;
    if (integer_argument(result, &arguments[0], &number) && device_present(result, name))
        answered((fdd_services()->*query)(result, number), name);
}

} // namespace

// Each voltage and current pair differs only in the flag passed as `current` and in the name
// quoted in messages.
void do_sv(ip_pvalue *result, ip_pvalue *arguments, int count) { spectral(result, arguments, count, kValue, false, "_sv"); }
void do_si(ip_pvalue *result, ip_pvalue *arguments, int count) { spectral(result, arguments, count, kValue, true, "_si"); }
void do_sv_d(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    spectral(result, arguments, count, kDelayed, false, "_sv_d");
}
void do_si_d(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    spectral(result, arguments, count, kDelayed, true, "_si_d");
}
void do_sv_e(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    spectral(result, arguments, count, kEvent, false, "_sv_e");
}
void do_si_e(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    spectral(result, arguments, count, kEvent, true, "_si_e");
}
void do_sv_bb(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    spectral(result, arguments, count, kBaseband, false, "_sv_bb");
}
void do_si_bb(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    spectral(result, arguments, count, kBaseband, true, "_si_bb");
}

void do_tt(ip_pvalue *result, ip_pvalue *arguments, int) { trigger(result, arguments, &FddServices::get_trigger_time, "_tt"); }
void do_tn(ip_pvalue *result, ip_pvalue *arguments, int) { trigger(result, arguments, &FddServices::get_trigger_count, "_tn"); }
void do_to(ip_pvalue *result, ip_pvalue *arguments, int)
{
    trigger(result, arguments, &FddServices::get_trigger_happened, "_to");
}

void do_xcross(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    int port = 0, direction = 0;
    // The conditions run left to right and stop at the first failure. Port and direction are
    // truncated to integers, while the middle argument is passed on as a real.
    if (!integer_argument(result, &arguments[0], &port) || !accept_scalar(result, &arguments[1], false) ||
        !integer_argument(result, &arguments[2], &direction) || !device_present(result, "_xcross"))
        return;
    answered(fdd_services()->compute_xcross(result, port, real_value(&arguments[1]), direction), "_xcross");
}

void do_lfsr(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    int values[3];
    for (int k = 0; k < 3; ++k)
        if (!register_argument(result, &arguments[k], "_lfsr", &values[k]))
            return;
    if (device_present(result, "_lfsr"))
        answered(fdd_services()->get_lfsr(result, values[0], values[1], values[2]), "_lfsr");
}

void do_divn(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    int values[3];
    for (int k = 0; k < 3; ++k)
        if (!register_argument(result, &arguments[k], "_divn", &values[k]))
            return;
    if (device_present(result, "_divn"))
        answered(fdd_services()->get_divn(result, values[0], values[1], values[2]), "_divn");
}

// Reals are rounded: 0.5 is added before truncation toward zero.
void do_shift_reg(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    int values[4];
    for (int k = 0; k < 4; ++k) {
        if (!accept_scalar(result, &arguments[k], false))
            return;
        // An integer is taken as it stands. A real 2.6 becomes 3 here, where _lfsr and _divn would
        // pass 2.
        values[k] = arguments[k].type == SYM_INTEGER ? arguments[k].value.i
                                                     : static_cast<int>(std::trunc(arguments[k].value.r + 0.5));
    }
    if (device_present(result, "_shift_reg"))
        answered(fdd_services()->get_sreg(result, values[0], values[1], values[2], values[3]), "_shift_reg");
}

void do_phase_freq(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    int t1 = 0, t2 = 0;
    if (integer_argument(result, &arguments[0], &t1) && integer_argument(result, &arguments[1], &t2) &&
        device_present(result, "_phase_freq"))
        answered(fdd_services()->get_phase_freq(result, t1, t2), "_phase_freq");
}

void do_get_fnom_freq(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    const char *name = "_get_fnom_freq";
    if (count < 2 || count > 3) {
        report_error("    Function `%s': invalid number of parameters specified", name);
        return;
    }
    // An omitted third argument leaves the second number at 1. The loop starts at arguments[1], so
    // arguments[0] is never read.
    int numbers[2] = {0, 1};
    for (int k = 1; k < count; ++k) {
        // Any scalar number passes, and a real is truncated: 2.7 counts as 2.
        if (!is_scalar_number(&arguments[k])) {
            report_error("    Function `%s': arguments must be integer", name);
            return;
        }
        numbers[k - 1] = static_cast<int>(std::trunc(real_value(&arguments[k])));
    }
    // Zero, or a real that truncates to it such as 0.7, is answered without a device.
    if (numbers[0] == 0) {
        set_real(result, 0.0);
        return;
    }
    // The service receives the first number as a negative whichever sign was given: 3 and -3 both
    // arrive as -3. Negating only positive values cannot overflow.
    if (device_present(result, name))
        fdd_services()->get_fnom_freq(result, numbers[0] > 0 ? -numbers[0] : numbers[0], numbers[1]);
}

// This one reads the circuit's current analysis instead of the device services, so it also works
// when no device is being evaluated.
void do_get_fund_freq_for_fdd(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (!is_scalar_number(&arguments[0])) {
        report_error("    Function `%s': arguments must be integer", "_get_fund_freq_for_fdd");
        return;
    }
    int fundamental = static_cast<int>(std::trunc(real_value(&arguments[0])));
    const Analysis *analysis = gCircuit ? gCircuit->CurrentAnalysis : nullptr;
    // Fundamentals count from 1. With no circuit, another class of analysis or a number out of
    // range, the result is 0.0 and no error is raised. The division by 2π turns an angular
    // frequency into cycles: 6.283185307179586e9 gives 1e9.
    if (analysis && analysis->class_word == kHarmonicBalanceClass && fundamental >= 1 &&
        fundamental <= GetNumberOfFunds())
        set_real(result, GetOmegaOfFund(fundamental) / 6.283185307179586);
    else
        set_real(result, 0.0);
}
