// Junction and temperature helpers shared by the junction models.
#include "devices/junction/junction.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>

#include "devices/device_support.h"

namespace {

constexpr double kIntrinsicDensityAtReference = 1.45e10;
constexpr double kCapacitanceSlope = 4e-4; // per kelvin
constexpr double kReverseKnee = -10.0;     // emission voltages
constexpr double kBreakdownKnee = 40.0;    // emission voltages
constexpr double kDepletionSmoothing = 0.005;
constexpr double kBetaBase = 1.01;

double thermal_voltage(double T) { return kJunctionBoltzmann * T / kJunctionCharge; }

// Eg(T)/(2kT) in 1/C units: multiplied by q it is the exponent of ni's law.
double half_gap_over_kt(double T) { return model_tscale_si_eg(T) / (2.0 * kJunctionBoltzmann * T); }

// Junction potential at T of a potential Pb given at Tnom.
double junction_potential_at(double Tnom, double T, double Pb)
{
    return Pb * T / Tnom + 2.0 * thermal_voltage(T) * std::log(model_tscale_si_ni(Tnom) / model_tscale_si_ni(T));
}

} // namespace

double model_tscale_si_eg(double T) { return 1.16 - (T * 7.02e-4 * T) / (T + 1108.0); }

double model_tscale_si_ni(double T)
{
    const double reference = kJunctionReferenceKelvin;
    return kIntrinsicDensityAtReference * std::pow(T / reference, 1.5) *
           std::exp(kJunctionCharge * (half_gap_over_kt(reference) - half_gap_over_kt(T)));
}

double model_tscale_is(double Tnom, double T, double Eg, double N, double Xti)
{
    if (N == 0.0)
        return 1.0;
    const double ratio = T / Tnom;
    return std::exp((ratio - 1.0) * Eg / (N * thermal_voltage(T)) + (Xti / N) * std::log(ratio));
}

double model_tscale_pb(double Tnom, double T, double Pb)
{
    if (Pb == 0.0)
        return 1.0;
    return junction_potential_at(Tnom, T, Pb) / Pb;
}

double model_tscale_cj(double Tnom, double T, double Pb, double M)
{
    if (Pb == 0.0)
        return 1.0;
    const double reference = kJunctionReferenceKelvin;
    const double potential_at_T = junction_potential_at(Tnom, T, Pb);
    // The potential referred to the reference temperature, from the one at Tnom.
    const double f = Tnom / reference;
    const double a = half_gap_over_kt(reference) - half_gap_over_kt(Tnom);
    const double pbfact = -2.0 * thermal_voltage(Tnom) * (1.5 * std::log(f) + kJunctionCharge * a);
    const double reference_potential = (Pb - pbfact) / f;
    const double wanted =
        1.0 + M * (kCapacitanceSlope * (T - reference) - (potential_at_T - reference_potential) / reference_potential);
    const double measured =
        1.0 + M * (kCapacitanceSlope * (Tnom - reference) - (Pb - reference_potential) / reference_potential);
    return wanted / measured;
}

double model_tscale_vt(double Tnom, double T, double coefficient)
{
    return coefficient * ((T - 273.15) - (Tnom - 273.15));
}

double model_tscale_ids(double Tnom, double T, double coefficient)
{
    return std::pow(kBetaBase, coefficient * ((T - 273.15) - (Tnom - 273.15)));
}

void ndiode_fwd_junction_current(double *I, double *G, double V, double Is, double, double nVt, double Imax)
{
    const double v_max = nVt * std::log(Imax / Is);
    if (V <= v_max) {
        const double e = std::exp(V / nVt);
        *I = Is * (e - 1.0);
        *G = Is * e / nVt;
        return;
    }
    // Above the explosion voltage (or for a NaN) the tangent at v_max keeps
    // Newton away from overflow with current and slope continuous.
    const double e = std::exp(v_max / nVt);
    *G = Is * e / nVt;
    *I = Is * (e - 1.0) + *G * (V - v_max);
}

void ndiode_rev_junction_current(double *I, double *G, double *E, double V, double Is, double nVt, double V0)
{
    *E = std::exp(kReverseKnee);
    *G = Is * *E / nVt;
    *I = Is * (*E - 1.0) + *G * (V - V0);
}

void ndiode_rev_junction_brkdwn_current(double *I, double *G, double V, double Ibv, double Bv, double nVt)
{
    const double knee = -(Bv + kBreakdownKnee * nVt);
    if (V >= knee) {
        const double e = Ibv * std::exp((-Bv - V) / nVt);
        *I = -e;
        *G = e / nVt;
        return;
    }
    const double e = Ibv * std::exp(kBreakdownKnee);
    *G = e / nVt;
    *I = *G * (V + Bv + kBreakdownKnee * nVt) - e;
}

void ndiode_junction_rb_current(double *I, double *G, double V, double Is, double nVt, double Vj, double M,
                                double Imax)
{
    const double u = 1.0 - V / Vj;
    const double s = u * u + kDepletionSmoothing;
    const double h = std::pow(s, 0.5 * M);
    const double dh = -M * u * h / (s * Vj);
    double I0 = 0.0;
    double G0 = 0.0;
    if (V >= kReverseKnee * nVt) {
        ndiode_fwd_junction_current(&I0, &G0, V, Is, Is * h, nVt, Imax);
    } else {
        double e = 0.0;
        ndiode_rev_junction_current(&I0, &G0, &e, V, Is, nVt, kReverseKnee * nVt);
    }
    *I = h * I0;
    *G = G0 * h + I0 * dh;
}

bool junction_area_passes(double x, const char *name, char **error)
{
    using devices::FieldCheck;
    if (devices::passes_check(FieldCheck::NonNegative, x))
        return true;
    if (error)
        devices::set_error(error, devices::check_message(FieldCheck::NonNegative), name);
    return false;
}

int junction_take_internal_node() { return gCircuit ? ++gCircuit->NumInternalNodes : 0; }

int junction_bind_internal_node(int ordinal, const char *path, const char *suffix)
{
    CircuitData *c = gCircuit;
    if (!c || ordinal <= 0)
        return 0;
    if (c->InternalNodeNames) {
        // Built on the stack where it fits: set-up names one node per junction
        // with a series resistance.
        char buffer[256];
        std::string text;
        const char *joined = buffer;
        const size_t head = path ? std::strlen(path) : 0, tail = std::strlen(suffix);
        if (head + tail < sizeof buffer) {
            if (head)
                std::memcpy(buffer, path, head);
            std::memcpy(buffer + head, suffix, tail + 1);
        } else {
            text = std::string(path ? path : "") + suffix;
            joined = text.c_str();
        }
        char *name = StringSave(joined);
        if (!name)
            devices::raise_memory_error();
        qcl_free(c->InternalNodeNames[ordinal]);
        c->InternalNodeNames[ordinal] = name;
    }
    int netlist_nodes = c->NumNetlistNodes > 0 ? c->NumNetlistNodes : c->NumNodes - c->NumInternalNodes;
    return ordinal + netlist_nodes;
}

bool junction_change_allowed(bool model, const char *name, const char *text)
{
    does_param_depend_on_time(model ? "model" : "device", name);
    if (!gCircuit || !gCircuit->AlteringFrequency)
        return true;
    PrintErrorMessages(kLevelError, devices::place(model ? "model `%s'" : "device `%s'", name).c_str(), text);
    return false;
}

void junction_solutions_stale(const ParamDef *rows, int count, int id)
{
    if (!gCircuit)
        return;
    gCircuit->HB_SolutionValid = 0;
    for (int k = 0; k < count; ++k)
        if (rows[k].id == id && (rows[k].attributes & kParamAffectsDC)) {
            gCircuit->DC_SolutionValid = 0;
            return;
        }
}

bool junction_query_model(const char *kind, const char *model, bool secured, const devices::FieldRef *field,
                          ip_pvalue *value)
{
    if (secured) {
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    Model parameters for %s model `%s' are secured.\n        They are not readable.\n", kind,
                           model);
        return false;
    }
    if (!field)
        return false;
    double x = *static_cast<const double *>(field->address);
    if (field->row->flags & devices::kFieldCelsius)
        x -= devices::kCelsiusToKelvin;
    devices::set_real_value(value, x);
    return true;
}

// Shortens the update of a junction between nodes p and n to give exactly d,
// moving the node whose update disagrees most.
void write_junction_update(double *dx, int p, int n, double d)
{
    if (p == 0) {
        dx[n] = -d;
    } else if (n == 0) {
        dx[p] = d;
    } else if (d >= 0) {
        if (dx[n] >= -d / 2)
            dx[p] = dx[n] + d;
        else if (dx[p] <= d / 2)
            dx[n] = dx[p] - d;
        else
            dx[p] = d / 2, dx[n] = -d / 2;
    } else {
        if (dx[n] <= -d / 2)
            dx[p] = dx[n] + d;
        else if (dx[p] >= d / 2)
            dx[n] = dx[p] - d;
        else
            dx[p] = d / 2, dx[n] = -d / 2;
    }
}


// The limited change of a junction voltage v by dv: at most ten emission
// voltages per step, and out of deep reverse bias no further than ten
// emission voltages above the floor. False when the step stands.
bool limited_step(double v, double dv, double L, double F, double *d)
{
    if (v > F) {
        if (dv > L) {
            *d = L - 1e-4;
            return true;
        }
        if (dv < -L) {
            *d = -L + 1e-4;
            return true;
        }
        return false;
    }
    if (v + dv > F + L) {
        *d = F + L - v - 1e-4;
        return true;
    }
    return false;
}

int junction_terminal_query(const InstKnot *instance, int what, int terminal, std::span<const double> currents,
                            ip_pvalue *value)
{
    if (what == kQueryTerminalCurrent) {
        if (terminal < 0 || terminal >= (int)currents.size())
            return kRefused;
        devices::set_real_value(value, currents[(size_t)terminal]);
        return 0;
    }
    if (what == kQueryTerminalNode) {
        if (terminal < 0 || terminal >= instance->node_count)
            return kRefused;
        devices::set_integer_value(value, devices::node_of(instance, terminal));
        return 0;
    }
    return -1;
}
