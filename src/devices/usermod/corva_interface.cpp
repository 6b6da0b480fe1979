// The run-time stamps of compiled elements: where an admittance, a
// conductance or a current that an element hands goes depends on the pass its
// load prepared (set-up, currents only, DC, AC). A call in an analysis that
// has no place for it is refused with a message, which fails the element's
// call; a value that is not finite is noted for the load to fail on.
#include <cmath>
#include <complex>

#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/usermod/nonlinear_elements.h"
#include "devices/usermod/usermod.h"
#include "utils/param_words.h"
#include "utils/utils.h"

using namespace devices;
using usermod::NonlinearContext;

namespace {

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
    if (!(c->flags[e] & (usermod::kLinearEntry | usermod::kNonlinearEntry)) && row > 0 && column > 0 && gCircuit &&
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
        // Only the entries the set-up pass obtained are written.
        if (c->load && (c->flags[e] & usermod::kLinearEntry))
        {
            if (c->mode == usermod::kArdentModeDC)
                load_template(c->elements[e], y.real);
            else
                load_template_complex(c->elements[e], y.real, y.imag);
        }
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
        if (c->load && (c->flags[e] & usermod::kNonlinearEntry))
            load_template(c->elements[e], g);
        return 1;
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
    return refuse_in_analysis(info, "add_nl_iq() call");
}

constexpr ArdentLoadServices kLoadServices = {
    .add_lin_y = stamp_lin_y,
    .add_nl_gc = stamp_nl_gc,
    .add_nl_iq = stamp_nl_iq,
};

} // namespace

void install_ardent_interface() { install_ardent_load_services(&kLoadServices); }
