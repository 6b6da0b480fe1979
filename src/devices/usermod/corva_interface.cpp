// The run-time stamps of compiled elements: where an admittance, a
// conductance or a current that an element hands goes depends on the pass its
// load prepared (set-up, currents only, DC, AC, transient). A call in an analysis that
// has no place for it is refused with a message, which fails the element's
// call; a value that is not finite is noted for the load to fail on.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "devices/usermod/nonlinear_elements.h"
#include "devices/usermod/usermod.h"
#include "tran/tran.h"
#include "utils/param_words.h"
#include "utils/utils.h"

using namespace devices;
using usermod::NonlinearContext;

namespace {

// An entry the set-up pass obtained (for add_lin_y or add_nl_gc).
constexpr unsigned char kObtained = usermod::kLinearEntry | usermod::kNonlinearEntry;

int refuse_in_analysis(const ArdentInfo *info, const char *location)
{
    PrintErrorMessages(kLevelError, location, "    Function must not be called by `%s' in this analysis",
                       info && info->name ? info->name : "");
    return 0;
}

bool finite(NonlinearContext *c, const char *stamp, double a, double b)
{
    if (std::isfinite(a) && std::isfinite(b))
        return true;
    if (!c->bad_stamp)
        c->bad_stamp = stamp;
    return false;
}

// Obtains the matrix entry (pin1, pin2) for the loads; false (memory report
// given) when the matrix cannot hold it.
bool obtain_entry(NonlinearContext *c, int pin1, int pin2, unsigned char bit)
{
    const size_t e = c->entry(pin1, pin2);
    const int row = c->equations[static_cast<size_t>(pin1)], column = c->equations[static_cast<size_t>(pin2)];
    // A ground row or column has no element; its template stays empty.
    if (!(c->flags[e] & kObtained) && row > 0 && column > 0 && gCircuit &&
        gCircuit->Matrix && spGetSingle(gCircuit->Matrix, row, column, &c->elements[e])) {
        raise_memory_error();
        return false;
    }
    c->flags[e] |= bit;
    return true;
}

int stamp_lin_y(ArdentInfo *info, int pin1, int pin2, ArdentComplex y)
{
    NonlinearContext *c = usermod::nonlinear_context_of(info);
    if (!c)
        return refuse_in_analysis(info, "add_lin_y() call");
    if (!c->valid_pin(pin1) || !c->valid_pin(pin2) || !finite(c, "add_lin_y", y.real, y.imag))
        return 0;
    const size_t e = c->entry(pin1, pin2);
    if (c->currents_only) {
        c->dc_current_matrix[e] += std::complex<double>(y.real, y.imag);
        return 1;
    }
    switch (c->mode) {
    case usermod::kArdentModeDC:
    case usermod::kArdentModeAC:
    case usermod::kArdentModeSParam:
        if (c->set_up_pass)
            return obtain_entry(c, pin1, pin2, usermod::kLinearEntry) ? 1 : 0;
        // Only the entries the set-up pass obtained are written, by either
        // stamp: an element's small-signal admittance reaches the entries
        // of its nonlinear conductances too.
        if (c->load && (c->flags[e] & kObtained)) {
            if (c->mode == usermod::kArdentModeDC)
                load_template(c->elements[e], y.real);
            else
                load_template_complex(c->elements[e], y.real, y.imag);
        }
        return 1;
    case usermod::kArdentModeHB:
        c->linear_matrix[e] += std::complex<double>(y.real, y.imag);
        return 1;
    default:
        return refuse_in_analysis(info, "add_lin_y() call");
    }
}

int stamp_nl_gc(ArdentInfo *info, int pin1, int pin2, double g, double cap)
{
    NonlinearContext *c = usermod::nonlinear_context_of(info);
    if (!c)
        return refuse_in_analysis(info, "add_nl_gc() call");
    if (!c->valid_pin(pin1) || !c->valid_pin(pin2) || !finite(c, "add_nl_gc", g, cap))
        return 0;
    if (c->currents_only)
        return 1;
    const size_t e = c->entry(pin1, pin2);
    switch (c->mode) {
    case usermod::kArdentModeDC:
        if (c->set_up_pass) {
            mark_needs_waveform(c->equations[static_cast<size_t>(pin1)]);
            mark_needs_waveform(c->equations[static_cast<size_t>(pin2)]);
            return obtain_entry(c, pin1, pin2, usermod::kNonlinearEntry) ? 1 : 0;
        }
        // The capacitance has no place in the real DC matrix.
        if (c->load && (c->flags[e] & kObtained))
            load_template(c->elements[e], g);
        return 1;
    case usermod::kArdentModeHB: {
        const size_t at = e * static_cast<size_t>(c->samples) + static_cast<size_t>(c->sample);
        c->hb_g[at] += g;
        c->hb_c[at] += cap;
        return 1;
    }
    default:
        return refuse_in_analysis(info, "add_nl_gc() call");
    }
}

int stamp_nl_iq(ArdentInfo *info, int pin, double i, double q)
{
    NonlinearContext *c = usermod::nonlinear_context_of(info);
    if (!c)
        return refuse_in_analysis(info, "add_nl_iq() call");
    if (!c->valid_pin(pin) || !finite(c, "add_nl_iq", i, q))
        return 0;
    if (c->set_up_pass) {
        mark_needs_waveform(c->equations[static_cast<size_t>(pin)]);
        return 1;
    }
    if (c->currents_only || c->mode == usermod::kArdentModeDC) {
        c->current[static_cast<size_t>(pin)] += i;
        return 1;
    }
    if (c->mode == usermod::kArdentModeHB) {
        const size_t at = static_cast<size_t>(pin) * c->samples + static_cast<size_t>(c->sample);
        c->hb_i[at] += i;
        c->hb_q[at] += q;
        return 1;
    }
    return refuse_in_analysis(info, "add_nl_iq() call");
}

// The context of a transient stamp: the element's, while its transient
// load runs; null (after the report) otherwise.
NonlinearContext *transient_context(const ArdentInfo *info, const char *location)
{
    NonlinearContext *c = usermod::nonlinear_context_of(info);
    if (!c || c->mode != usermod::kArdentModeTran || !c->tran) {
        refuse_in_analysis(info, location);
        return nullptr;
    }
    return c;
}

// The transient pins as the generic stamps read them: the pin's circuit
// equation, and the templates of the entries set-up obtained.
GenericStampInstance generic_instance(const NonlinearContext *c)
{
    return {c->tran_equations.data(), c->tran_unknowns, nullptr, c->tran_elements.data()};
}

int stamp_tr_gc(ArdentInfo *info, int pin1, int pin2, double g, double cap)
{
    NonlinearContext *c = transient_context(info, "add_tr_gc() call");
    if (!c || !c->valid_tran_pin(pin1) || !c->valid_tran_pin(pin2) || !finite(c, "add_tr_gc", g, cap))
        return 0;
    if (pin1 < 0 || pin2 < 0 || !c->load)
        return 1;
    // The charge's companion conductance once the time steps; the operating
    // point at time zero has none.
    const double alpha = c->tran->time > 0.0 ? c->tran->coef[1] : 0.0;
    load_template(c->tran_elements[static_cast<size_t>(pin1) * c->tran_unknowns + pin2], g + cap * alpha);
    return 1;
}

int stamp_tr_iq(ArdentInfo *info, int pin, double i, double q)
{
    NonlinearContext *c = transient_context(info, "add_tr_iq() call");
    if (!c || !c->valid_tran_pin(pin) || !finite(c, "add_tr_iq", i, q))
        return 0;
    if (pin >= 0) {
        c->tran_current[static_cast<size_t>(pin)] += i;
        c->tran_charge[static_cast<size_t>(pin)] += q;
    }
    return 1;
}

int stamp_tr_resistor(ArdentInfo *info, int pin1, int pin2, double r)
{
    NonlinearContext *c = transient_context(info, "add_tr_resistor() call");
    if (!c || !c->valid_tran_pin(pin1) || !c->valid_tran_pin(pin2) || !finite(c, "add_tr_resistor", r, 0.0))
        return 0;
    const GenericStampInstance instance = generic_instance(c);
    utran2_generic_resistor(&instance, c->tran, pin1, pin2, r);
    return 1;
}

// Each capacitor or inductor integrates in a state of its own, reserved at
// set-up from the charges the definition declares: one more would integrate
// in the state of another device.
// `what` names what the element adds in the refusal.
bool state_left(const NonlinearContext *c, const ArdentInfo *info, const char *location, const char *what)
{
    if (c->capacitors < c->reactive_states)
        return true;
    PrintErrorMessages(kLevelError, location, "    `%s' adds more %s than the %d charges of its transient definition",
                       info->name ? info->name : "", what, c->reactive_states);
    return false;
}

int stamp_tr_capacitor(ArdentInfo *info, int pin1, int pin2, double cap)
{
    NonlinearContext *c = transient_context(info, "add_tr_capacitor() call");
    if (!c || !c->valid_tran_pin(pin1) || !c->valid_tran_pin(pin2) || !finite(c, "add_tr_capacitor", cap, 0.0))
        return 0;
    if (!state_left(c, info, "add_tr_capacitor() call", "capacitors"))
        return 0;
    const GenericStampInstance instance = generic_instance(c);
    utran2_generic_capacitor(&instance, c->tran, pin1, pin2, c->state_base + c->tran_unknowns + c->capacitors, cap);
    ++c->capacitors;
    return 1;
}

// An inductor carries the current of the next of the element's inductor
// branches (the pins after its internal nodes and its lines' nodes),
// reserved at PreSetUp, whose entries set-up obtained with the other
// transient pins'.
int stamp_tr_inductor(ArdentInfo *info, int pin1, int pin2, double l)
{
    NonlinearContext *c = transient_context(info, "add_tr_inductor() call");
    if (!c || !c->valid_tran_pin(pin1) || !c->valid_tran_pin(pin2) || !finite(c, "add_tr_inductor", l, 0.0))
        return 0;
    if (c->inductors >= c->inductor_branches) {
        PrintErrorMessages(kLevelError, "add_tr_inductor() call",
                           "    `%s' adds more inductors than the %d branches of its transient definition",
                           info->name ? info->name : "", c->inductor_branches);
        return 0;
    }
    if (!state_left(c, info, "add_tr_inductor() call", "capacitors and inductors"))
        return 0;
    const GenericStampInstance instance = generic_instance(c);
    const int branch = c->tran_unknowns - static_cast<int>(c->branch_rows.size()) + c->inductors;
    utran2_generic_inductor(&instance, c->tran, pin1, pin2, branch, c->state_base + c->tran_unknowns + c->capacitors,
                            l);
    ++c->capacitors;
    ++c->inductors;
    return 1;
}
// The next of the element's lines (in call order) from pin1 to pin2, both
// against ground, by the method of characteristics: its internal nodes and
// branches are transient pins whose entries set-up obtained, and the run
// keeps its history from point to point.
int stamp_tr_tline(ArdentInfo *info, int pin1, int pin2)
{
    NonlinearContext *c = transient_context(info, "add_tr_tline() call");
    if (!c || !c->valid_tran_pin(pin1) || !c->valid_tran_pin(pin2))
        return 0;
    if (c->lines_stamped >= static_cast<int>(c->lines.size())) {
        PrintErrorMessages(kLevelError, "add_tr_tline() call",
                           "    `%s' adds more lines than the %d lines of its transient definition",
                           info->name ? info->name : "", static_cast<int>(c->lines.size()));
        return 0;
    }
    LineRecord *line = c->lines[static_cast<size_t>(c->lines_stamped++)];
    line->port1_pos = pin1;
    line->port2_pos = pin2;
    const GenericStampInstance instance = generic_instance(c);
    utran2_generic_tline(&instance, c->tran, line);
    return 1;
}

// The impedance and delay of line `index` (from 0), given by fix_tr at the
// transient set-up: the run limits its step by the delays before the first
// point.
int set_line(ArdentInfo *info, int index, double z0, double delay)
{
    NonlinearContext *c = usermod::nonlinear_context_of(info);
    if (!c || !c->tran_setting_up)
        return refuse_in_analysis(info, "set_tr_tline() call");
    if (index < 0 || index >= static_cast<int>(c->lines.size()) || !std::isfinite(z0) || !(z0 > 0.0) ||
        !std::isfinite(delay) || delay < 0.0) {
        PrintErrorMessages(kLevelError, "set_tr_tline() call",
                           "    `%s' gives line %d of its %d an impedance of %g ohm and a delay of %g s",
                           info->name ? info->name : "", index + 1, static_cast<int>(c->lines.size()), z0, delay);
        return 0;
    }
    LineRecord *line = c->lines[static_cast<size_t>(index)];
    line->Z0 = z0;
    line->delay = delay;
    line->attenuation = 1.0;
    c->lines_given[static_cast<size_t>(index)] = 1;
    return 1;
}

// The voltage of pin1 against pin2 in `x` (ground reads 0).
double pin_voltage(const NonlinearContext *c, const double *x, int pin1, int pin2)
{
    const int e1 = c->equations[static_cast<size_t>(pin1)], e2 = c->equations[static_cast<size_t>(pin2)];
    return x ? (e1 > 0 ? x[e1] : 0.0) - (e2 > 0 ? x[e2] : 0.0) : 0.0;
}

// A delayed voltage outside DC: the analysis keeps no history for it, so the
// present voltage stands in, with a warning once per run of the element
// rather than at every iteration.
void warn_undelayed(NonlinearContext *c, const ArdentInfo *info, const char *instead)
{
    if (c->delay_warned)
        return;
    c->delay_warned = true;
    PrintErrorMessages(kLevelWarning, "get_delay_v() call", "    Function must not be called by `%s' in this analysis",
                       info && info->name ? info->name : "");
    PrintErrorMessages(kLevelWarning, nullptr, "%s", instead);
}

// The voltage of equation1 against equation2 over the harmonic-balance
// period, delayed by tau: each harmonic of the solution turned back by
// w tau, then S time samples. A negative entry of the frequency list holds
// the conjugate phasor, which the signed w turns the right way too.
int query_vt_delay(int equation1, int equation2, double tau, double *out)
{
    CircuitData *data = gCircuit;
    if (!out || !data)
        return 0;
    const int S = data->NumTimePoints;
    if (equation1 == 0 && equation2 == 0) {
        std::fill(out, out + S, 0.0);
        return 1;
    }
    SpectralVector **spectra = data->SolutionSpectrumList;
    const int K = data->NumLargeSignalFreqs;
    if (!spectra || !data->OmegaList || K <= 0 || S <= 0 || equation1 < 0 || equation2 < 0 ||
        equation1 > data->NumUnknowns || equation2 > data->NumUnknowns ||
        (equation1 > 0 && !spectra[equation1]) || (equation2 > 0 && !spectra[equation2]))
        return 0;
    SpectralVector *V = devices::spectral_scratch(5);
    for (int k = 0; k < K; ++k) {
        std::complex<double> v;
        if (equation1 > 0)
            v += std::complex<double>(spectra[equation1][k].Re, spectra[equation1][k].Im);
        if (equation2 > 0)
            v -= std::complex<double>(spectra[equation2][k].Re, spectra[equation2][k].Im);
        if (k > 0) {
            const double phase = data->OmegaList[k] * tau;
            v *= std::complex<double>(std::cos(phase), -std::sin(phase));
        }
        V[k] = {v.real(), v.imag()};
    }
    TransformToTime(reinterpret_cast<const double *>(V), out);
    return 1;
}

// The voltage of one pin in harmonic balance at the present sample,
// delayed by tau (ground reads 0): the sample itself without a delay, else
// the pin's delayed waveform, made once per load.
bool hb_pin_voltage(NonlinearContext *c, int pin, double tau, double *value)
{
    const int equation = c->equations[static_cast<size_t>(pin)];
    *value = 0.0;
    if (equation <= 0)
        return true;
    if (tau == 0.0) {
        *value = devices::spectral_waveform(equation)[c->sample];
        return true;
    }
    if (c->delayed.size() != c->equations.size())
        c->delayed.resize(c->equations.size());
    std::vector<double> &slot = c->delayed[static_cast<size_t>(pin)];
    if (!c->delays_fresh[static_cast<size_t>(pin)]) {
        slot.resize(static_cast<size_t>(c->samples) + 2);
        if (!query_vt_delay(equation, 0, tau, slot.data()))
            return false;
        c->delays_fresh[static_cast<size_t>(pin)] = 1;
    }
    *value = slot[static_cast<size_t>(c->sample)];
    return true;
}

// At DC a delay changes nothing: the DC solution's voltage.
int query_delay_v(ArdentInfo *info, int pin1, int pin2, double tau, double *out)
{
    NonlinearContext *c = usermod::nonlinear_context_of(info);
    if (!c || !out || pin1 < 0 || pin2 < 0)
        return 0;
    if (c->mode == usermod::kArdentModeHB && !c->set_up_pass) {
        if (!c->valid_pin(pin1) || !c->valid_pin(pin2))
            return 0;
        double v1 = 0.0, v2 = 0.0;
        if (!hb_pin_voltage(c, pin1, tau, &v1) || !hb_pin_voltage(c, pin2, tau, &v2))
            return 0;
        *out = v1 - v2;
        return 1;
    }
    if (c->mode == usermod::kArdentModeTran) {
        if (!c->tran) {
            *out = 0.0;
            return 1;
        }
        if (pin1 >= c->tran_unknowns || pin2 >= c->tran_unknowns)
            return 0;
        warn_undelayed(c, info, "    get_delay_v() will use non-delayed values\n");
        *out = pin_voltage(c, c->tran->x, pin1, pin2);
        return 1;
    }
    if (!c->valid_pin(pin1) || !c->valid_pin(pin2))
        return 0;
    if (c->mode != usermod::kArdentModeDC)
        warn_undelayed(c, info, "    get_delay_v() will use DC values\n");
    // The set-up pass runs at zero voltages.
    *out = c->set_up_pass ? 0.0 : pin_voltage(c, device_dc_solution(), pin1, pin2);
    return 1;
}

// Only while the noise function runs is there a matrix to add to.
int stamp_lin_n(ArdentInfo *info, int pin1, int pin2, ArdentComplex n)
{
    NonlinearContext *c = usermod::nonlinear_context_of(info);
    if (!c || !c->noise_pass)
        return refuse_in_analysis(info, "add_lin_n() call");
    if (!c->valid_pin(pin1) || !c->valid_pin(pin2) || !finite(c, "add_lin_n", n.real, n.imag))
        return 0;
    c->noise[c->entry(pin1, pin2)] += usermod::kFourKT0 * std::complex<double>(n.real, n.imag);
    return 1;
}

double query_tr_time() { return usermod::current_transient_time(); }

int query_first_iteration() { return gCircuit ? gCircuit->FirstIterationOfStep : 0; }

int query_first_frequency() { return gCircuit && gCircuit->CurrentFreqIndex == 0 ? 1 : 0; }

constexpr ArdentLoadServices kLoadServices = {
    .add_lin_y = stamp_lin_y,
    .add_nl_gc = stamp_nl_gc,
    .add_nl_iq = stamp_nl_iq,
    .add_tr_gc = stamp_tr_gc,
    .add_tr_iq = stamp_tr_iq,
    .add_tr_resistor = stamp_tr_resistor,
    .add_tr_capacitor = stamp_tr_capacitor,
    .add_tr_inductor = stamp_tr_inductor,
    .add_tr_tline = stamp_tr_tline,
    .get_tr_time = query_tr_time,
    .first_iteration = query_first_iteration,
    .get_delay_v = query_delay_v,
    .add_lin_n = stamp_lin_n,
    .get_vt_delay = query_vt_delay,
    .first_frequency = query_first_frequency,
    .set_tr_tline = set_line,
};

} // namespace

void install_ardent_interface() { install_ardent_load_services(&kLoadServices); }
