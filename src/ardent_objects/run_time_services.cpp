// The run-time services the linked models call, forwarded to what the
// simulator installed.
#include "ardent_objects/userdefs.h"

namespace {
// Holds the caller's pointer and no copy, so the table must outlive every call made through it.
// Installing null disconnects the services again.
const ArdentRunTimeServices *installed = nullptr;
// Independent of the table above: registration and reports can already work while every stamp
// still returns 0.
const ArdentLoadServices *stamps = nullptr;
} // namespace

void install_ardent_run_time_services(const ArdentRunTimeServices *services) { installed = services; }

int load_elements(ARDENT_ELEMENT *elements, int count)
{
    // Table and entry are both tested, so a partly filled table is acceptable; a missing entry
    // gives 0, which a caller reads as not registered.
    return installed && installed->load_elements ? installed->load_elements(elements, count) : 0;
}

int load_elements_rev_2(ARDENT_ELEMENT *elements, int count) { return load_elements(elements, count); }

void send_error_to_scn(const char *text)
{
    // Without a receiver the text is dropped and the caller gets no sign of it, so a failure also
    // has to travel by return value, as cui_multifile does with its 0.
    if (installed && installed->send_error)
        installed->send_error(text);
}

void send_info_to_scn(const char *text)
{
    if (installed && installed->send_info)
        installed->send_info(text);
}

void install_ardent_load_services(const ArdentLoadServices *services) { stamps = services; }

int add_lin_y(ArdentInfo *info, int pin1, int pin2, ArdentComplex y)
{
    // The pattern of all the stamps below: arguments and result pass through unchanged, and 0
    // stands in for a missing service. Since an element passes 0 on as its own failure, a missing
    // stamp fails the load instead of silently losing a contribution.
    return stamps && stamps->add_lin_y ? stamps->add_lin_y(info, pin1, pin2, y) : 0;
}

int add_nl_gc(ArdentInfo *info, int pin1, int pin2, double g, double c)
{
    return stamps && stamps->add_nl_gc ? stamps->add_nl_gc(info, pin1, pin2, g, c) : 0;
}

int add_nl_iq(ArdentInfo *info, int pin, double i, double q)
{
    return stamps && stamps->add_nl_iq ? stamps->add_nl_iq(info, pin, i, q) : 0;
}

int add_tr_gc(ArdentInfo *info, int pin1, int pin2, double g, double c)
{
    return stamps && stamps->add_tr_gc ? stamps->add_tr_gc(info, pin1, pin2, g, c) : 0;
}

int add_tr_iq(ArdentInfo *info, int pin, double i, double q)
{
    return stamps && stamps->add_tr_iq ? stamps->add_tr_iq(info, pin, i, q) : 0;
}

int add_tr_resistor(ArdentInfo *info, int pin1, int pin2, double r)
{
    return stamps && stamps->add_tr_resistor ? stamps->add_tr_resistor(info, pin1, pin2, r) : 0;
}

int add_tr_capacitor(ArdentInfo *info, int pin1, int pin2, double c)
{
    return stamps && stamps->add_tr_capacitor ? stamps->add_tr_capacitor(info, pin1, pin2, c) : 0;
}

int add_tr_inductor(ArdentInfo *info, int pin1, int pin2, double l)
{
    return stamps && stamps->add_tr_inductor ? stamps->add_tr_inductor(info, pin1, pin2, l) : 0;
}

int add_tr_tline(ArdentInfo *info, int pin1, int pin2)
{
    return stamps && stamps->add_tr_tline ? stamps->add_tr_tline(info, pin1, pin2) : 0;
}

int set_tr_tline(ArdentInfo *info, int line, double z0, double delay)
{
    return stamps && stamps->set_tr_tline ? stamps->set_tr_tline(info, line, z0, delay) : 0;
}

// The 0.0 given without a service cannot be told from a real time of zero.
double get_tr_time() { return stamps && stamps->get_tr_time ? stamps->get_tr_time() : 0.0; }

int first_iteration() { return stamps && stamps->first_iteration ? stamps->first_iteration() : 0; }

int get_delay_v(ArdentInfo *info, int pin1, int pin2, double tau, double *out)
{
    // When the service is missing, *out is left unwritten, so the result must be checked before
    // *out is read.
    return stamps && stamps->get_delay_v ? stamps->get_delay_v(info, pin1, pin2, tau, out) : 0;
}

int add_lin_n(ArdentInfo *info, int pin1, int pin2, ArdentComplex n)
{
    return stamps && stamps->add_lin_n ? stamps->add_lin_n(info, pin1, pin2, n) : 0;
}

int get_vt_delay(int equation1, int equation2, double tau, double *out)
{
    return stamps && stamps->get_vt_delay ? stamps->get_vt_delay(equation1, equation2, tau, out) : 0;
}

int first_frequency() { return stamps && stamps->first_frequency ? stamps->first_frequency() : 0; }
