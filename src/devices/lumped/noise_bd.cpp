// Bias-dependent noise sources "VnoiseBD" (a noise voltage in series, a
// 0 V source outside the noise analyses) and "InoiseBD" (a noise current
// from p to n, an open circuit outside them). Their density
//   S(f) = K |I|^Ie / (A0 + A1 f^Fe)
// follows the DC current I of the element named by Elem (and Pin).
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "devices/kind_registry.h"
#include "devices/spectral_support.h"
#include "devices/transient_support.h"
#include "devices/device_support.h"
#include "devices/fm_noise.h"
#include "devices/param_fields.h"
#include "devices/sideband_noise.h"
#include "utils/units.h"
#include "qcl/qcl.h"

using namespace devices;

// Places noise whose strength follows the DC current of another element. Set-up resolves Elem and
// picks a way to read its current, the operating-point step stores the magnitude in the record,
// and the linear, harmonic-balance and phase-noise routines then evaluate the density from that
// stored value at their own frequencies. They have to run in that order, or the density is
// computed from a stale current. Both kinds share the record, creation, set-up and noise code; the
// voltage flag decides between a branch row and a pair of nodes. The voltage kind alone has DC,
// AC, spectral and transient loads.
extern DeviceDescriptor gNoiseVoltageSourceDescriptor, gNoiseCurrentSourceDescriptor;

namespace {

// Turns the angular frequencies of the circuit into the hertz that the density formula expects.
constexpr double kTwoPi = 6.283185307179586;

// How the current of the named element is read at the operating point.
enum CurrentMode { kNoCurrent, kBranchCurrent, kResistorVoltage, kSourceValue, kPinCurrent };

// One record serves both kinds. find_current fills the element fields, and which of them mean
// something depends on mode.
struct NoiseBDInstance {
    double K, Ie, A0, A1, Fe;
    // Owned copies; either may be null.
    char *elem, *pin;
    bool voltage; // VnoiseBD
    // Node numbers copied at set-up. The branch belongs to the voltage kind.
    int p, n, branch;
    int mode;
    // element_branch goes with kBranchCurrent, element_a and element_b with kResistorVoltage, and
    // pin_index with kPinCurrent.
    int element_branch, element_a, element_b, pin_index;
    // R goes with kResistorVoltage and Idc with kSourceValue; both are read from the element at
    // set-up.
    double R, Idc;
    double I; // |I| of the element at the last operating point
    // Borrowed from the circuit and asked again at each operating point in the pin mode.
    InstKnot *element;
    // The unit entries joining both nodes to the branch row, fetched at set-up for the voltage
    // kind.
    ElementTemplate ones;
    // Ie_given tells a written exponent from the initial one, which matters for the warning at
    // creation.
    bool elem_given, Ie_given;
};

#define NB(id, member, given, ...) ZV_FIELD(NoiseBDInstance, id, Real, member, given, __VA_ARGS__)
// With Ie, A1 and Fe at their initial 1 and A0 = 0 the density is K |I| / f, plain 1/f noise.
const ParamField kNoiseBDFields[] = {
    NB(1, K, {}), NB(2, Ie, ZV_GIVEN(NoiseBDInstance, Ie_given), .initial = 1), NB(3, A0, {}),
    NB(4, A1, {}, .initial = 1), NB(5, Fe, {}, .initial = 1),
};
#undef NB
const FieldMap kNoiseBDFieldMap = {.instance = kNoiseBDFields};

constexpr unsigned kNoiseAttributes =
    kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;

// Ids 1 to 5 are numeric and match the field table. Elem and Pin can be set but not modified,
// because they are resolved into a mode at set-up.
ParamDef Noise_SourceInstParams[] = {
    {1, "K", 0, "Multiplicative constant", kNoiseAttributes, nullptr, kTypeReal},
    {2, "Ie", 0, "DC bias current exponent", kNoiseAttributes, nullptr, kTypeReal},
    {3, "A0", 0, "Additive constant in the denominator", kNoiseAttributes, nullptr, kTypeReal},
    {4, "A1", 0, "Multiplication factor for the frequency", kNoiseAttributes, nullptr, kTypeReal},
    {5, "Fe", 0, "Frequency exponent", kNoiseAttributes, nullptr, kTypeReal},
    {6, "Elem", 0, "Controlling current", kParamSettable, nullptr, kTypeInstance},
    {7, "Pin", 0, "Element pin number or name", kParamSettable, nullptr, kTypeInstance},
};
const char *VNOISEBD_SourceTerminalNames[] = {"p", "n"};
const char *INOISEBD_SourceTerminalNames[] = {"p", "n"};

// The cast lets callers holding a const instance share the lookup.
NoiseBDInstance *noise_record(const InstKnot *instance) { return record_of<NoiseBDInstance>(const_cast<InstKnot *>(instance)); }

// S(f) at the current I; 0 at f = 0. |I|^Ie is 1 for Ie = 0 (also at
// I = 0), and the denominator A0 + A1 for Fe = 0.
double noise_density(const NoiseBDInstance *s, double f, double I)
{
    // Leaving early also avoids the division by zero that A0 = 0 with a positive Fe would cause
    // here.
    if (f == 0)
        return 0;
    const double bias = s->Ie == 0 ? 1.0 : std::pow(std::fabs(I), s->Ie);
    const double denominator = s->Fe == 0 ? s->A0 + s->A1 : s->A0 + s->A1 * std::pow(f, s->Fe);
    // With K = 1e-10, Ie = 2, I = 1 mA, A0 = 0, A1 = 1, Fe = 1 and f = 1 kHz: 1e-10 · 1e-6 / 1e3 =
    // 1e-19.
    return s->K * bias / denominator;
}

// Index 0 is ground and counts as 0 V whatever the vector holds there.
double dc_pair(const double *x, int a, int b) { return (a ? x[a] : 0.0) - (b ? x[b] : 0.0); }

// |I| of the named element at the DC operating point.
double dc_current(const InstKnot *instance, const NoiseBDInstance *s)
{
    const double *x = device_dc_solution();
    switch (s->mode) {
    // Row 0 means that no branch was found, and a missing DC solution also yields zero.
    case kBranchCurrent: return x && s->element_branch ? std::fabs(x[s->element_branch]) : 0.0;
    // Ohm's law on the two node voltages: 2 V across 1 kOhm gives 2 mA. The test on R keeps a zero
    // resistance from dividing.
    case kResistorVoltage: return x && s->R != 0 ? std::fabs(dc_pair(x, s->element_a, s->element_b) / s->R) : 0.0;
    // The current of an independent source is known in advance and needs no DC solution.
    case kSourceValue: return std::fabs(s->Idc);
    case kPinCurrent: {
        ip_pvalue value{};
        // A nonlinear device reports its own terminal current; a failed query, an array or a
        // non-numeric answer falls through to the warning.
        int status = device_query(s->element, kQueryTerminalCurrent, 0, s->pin_index, nullptr, 0, &value);
        if (status == 0 && value.ndims == 0 && (value.type == SYM_REAL || value.type == SYM_INTEGER)) {
            double I = value.type == SYM_REAL ? value.value.r : value.value.i;
            clear_value(&value);
            return std::fabs(I);
        }
        // The answer is released on this path as well as on the successful one.
        clear_value(&value);
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    The current flowing through this component (\"%s\") cannot be\n"
                           "    obtained. A value of zero is being returned for the current.\n",
                           s->elem ? s->elem : "");
        (void)instance;
        // A zero current silences the source for a positive Ie, but not for Ie = 0, where the bias
        // factor is 1.
        return 0.0;
    }
    // Reached without an Elem. The source then makes noise for Ie = 0, and none for a positive Ie.
    default: return 0.0;
    }
}

int CreateNoiseSourceInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    NoiseBDInstance *s = new_record<NoiseBDInstance>(instance);
    if (!s)
        return 0;
    // Defaults go in first so that the parameters read below can override them.
    apply_defaults(kNoiseBDFields, s);
    // Both kinds are created here and the kind's name is what tells them apart; any name other
    // than "VnoiseBD" makes a current source.
    s->voltage = std::strcmp(kind_name(instance), "VnoiseBD") == 0;
    create_from_params(
        kNoiseBDFields, s, param_views(count, params), error,
        [&](const DeviceParamView &p) {
            // Elem and Pin have no row in the field table and are therefore stored by hand; false
            // declines any other id.
            if (p.id != 6 && p.id != 7)
                return false;
            char *&slot = p.id == 6 ? s->elem : s->pin;
            // A repeated parameter replaces the earlier string, and the slot is null in between in
            // case the new value is not a string.
            qcl_free(slot);
            slot = nullptr;
            if (const char *text = read_string(p.value)) {
                slot = StringSave(text);
                if (p.id == 6)
                    s->elem_given = true;
            } else {
                set_error(error, kExpectedString, p.name);
            }
            return true;
        },
        [&](const DeviceParamView &p) {
            if (gCircuit && gCircuit->GiveAllWarnings)
                PrintErrorMessages(kLevelWarning, nullptr,
                                   "Parameter `%s' for voltage/current noise source `%s'\n"
                                   "    is not currently supported.",
                                   p.name, instance_path(instance));
        });
    // The complaint travels through error; the return value stays 0.
    if (node_of(instance, 0) == node_of(instance, 1))
        set_error_text(error, "Nodes must be distinct.");
    // An Ie that was written and is not zero asks for an Elem. The initial Ie of 1 gives no
    // warning, as Ie_given is then unset.
    if (s->Ie_given && s->Ie != 0 && !s->elem_given && gCircuit && gCircuit->GiveAllWarnings)
        PrintErrorMessages(kLevelWarning, nullptr, "Parameter `Elem' needs to be defined when `Ie'\n    is not null.\n");
    return 0;
}

void DestroyNoiseSourceInstance(InstKnot *instance)
{
    if (NoiseBDInstance *s = noise_record(instance)) {
        // The strings are reached through the record, so they go before it.
        qcl_free(s->elem);
        qcl_free(s->pin);
    }
    destroy_record(instance);
}

// The element's current is taken once per operating point; the noise
// analyses read it from the record.
int NoiseSourcesOpPoint(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        NoiseBDInstance *s = noise_record(instance);
        // Reads the DC solution or asks the device, so the DC solution has to be in place by now.
        s->I = dc_current(instance, s);
    });
    return 0;
}

int PreSetUpVNoiseSources(ModelKnot *first)
{
    // The branch is reserved ahead of set-up, where bind_branch takes up the reservation. InoiseBD
    // has no such entry in its table and gets no branch.
    for_each_instance(first, [](InstKnot *instance) { noise_record(instance)->branch = reserve_branch(); });
    return 0;
}

// An element without a kind or a kind without a name matches nothing.
bool kind_is(const DeviceDescriptor *kind, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (kind && kind->name && std::strcmp(kind->name, name) == 0)
            return true;
    return false;
}

// The pin index of a pin name among `names` ("D", "G", ...); -1 when absent.
int pin_of(const char *pin, std::initializer_list<const char *> names)
{
    // Counts along the list: "S" in D, G, S gives 2. The comparison is exact, so "s" gives -1, as
    // does a missing pin.
    int k = 0;
    for (const char *name : names) {
        if (pin && std::strcmp(pin, name) == 0)
            return k;
        ++k;
    }
    return -1;
}

int integer_answer(InstKnot *element, int what, int terminal)
{
    ip_pvalue value{};
    int answer = 0;
    // A failed query or an answer of another type becomes 0, which callers then read as ground or
    // as no branch.
    if (device_query(element, what, 0, terminal, nullptr, 0, &value) == 0 && value.type == SYM_INTEGER)
        answer = value.value.i;
    clear_value(&value);
    return answer;
}

double real_parameter(InstKnot *element, int id)
{
    ip_pvalue value{};
    double answer = 0;
    // Falls back to 0 if the query fails; for a resistor that makes dc_current return 0 and not
    // divide.
    if (device_query(element, kQueryParamValue, id, 0, nullptr, 0, &value) == 0)
        read_real(&value, &answer);
    clear_value(&value);
    return answer;
}

// How the current of Elem is read; false after a level-5 report.
bool find_current(InstKnot *instance, NoiseBDInstance *s)
{
    const std::string where = place("device `%s'", instance_path(instance));
    DeviceDescriptor *kind = nullptr;
    // The name is resolved from the scope of the noise source itself.
    InstKnot *element = find_instance_in_scope(instance_path(instance), s->elem, &kind);
    if (!element) {
        PrintErrorMessages(kLevelError, where.c_str(), "    Element `%s' was not found.", s->elem);
        return false;
    }
    s->element = element;
    // Diodes keep this pin 0 and ignore the Pin parameter; the other nonlinear kinds overwrite it.
    int pin = 0;
    if (kind_is(kind, {"R"})) {
        s->R = real_parameter(element, 1);
        int row = integer_answer(element, kQueryBranchRow, 0);
        // The row may come back negative; the sign does not matter for a magnitude.
        if (row < 0)
            row = -row;
        // Rows above the node count belong to branches. With 10 nodes, row 12 is a branch whose
        // unknown is the resistor current, whereas row 0 sends the reading to the voltage across
        // its terminals divided by R.
        if (gCircuit && row > gCircuit->NumNodes) {
            s->mode = kBranchCurrent;
            s->element_branch = row;
        } else {
            s->mode = kResistorVoltage;
            s->element_a = integer_answer(element, kQueryTerminalNode, 0);
            s->element_b = integer_answer(element, kQueryTerminalNode, 1);
        }
        return true;
    }
    if (kind_is(kind, {"L"})) {
        double L = 0, R = 0;
        int row = 0;
        inductor_values(element, &L, &R, &row);
        // The branch reading is taken for a lossless inductor only; one with a series resistance
        // is refused.
        if (R != 0) {
            PrintErrorMessages(kLevelError, where.c_str(),
                               "    The current flowing through a lossy inductor (\"%s\") cannot be\n"
                               "    obtained; currents can be obtained only from lossless inductors.\n",
                               s->elem);
            return false;
        }
        s->mode = kBranchCurrent;
        s->element_branch = row;
        return true;
    }
    if (kind_is(kind, {"V_Source", "Short"})) {
        s->mode = kBranchCurrent;
        // The sign of the row is dropped here for the same reason as for the resistor.
        s->element_branch = std::abs(integer_answer(element, kQueryBranchRow, 0));
        return true;
    }
    if (kind_is(kind, {"I_Source"})) {
        s->mode = kSourceValue;
        // Parameter 1 of "I_Source" is Idc.
        s->Idc = real_parameter(element, 1);
        return true;
    }
    // The position in each list is passed on as the terminal number of the query, so a list has to
    // follow the terminal order of its kinds. Bipolar devices run C, B, E.
    if (kind_is(kind, {"JFET", "KV_FET3", "KV_HEMT1", "KV_MOS1", "ZV_FET", "GaAs"}))
        pin = pin_of(s->pin, {"D", "G", "S"});
    else if (kind_is(kind, {"MOSFET", "ZV_MOSFET", "MOS9"}))
        pin = pin_of(s->pin, {"D", "G", "S", "B"});
    else if (kind_is(kind, {"BJT", "KV_BJT2", "MextramBJT", "VBIC"}))
        pin = pin_of(s->pin, {"C", "B", "E"});
    else if (!kind_is(kind, {"Diode", "ZV_Diode", "PinDiode"})) {
        PrintErrorMessages(kLevelError, where.c_str(),
                           "    The current flowing through the element \"%s\" cannot be\n"
                           "    obtained; currents can be obtained only from lossless inductors,\n"
                           "    resistances, sources, current probes or nonlinear devices.\n",
                           s->elem);
        return false;
    }
    // Reached with -1 when Pin is missing or is not a name in the list for this kind.
    if (pin < 0) {
        PrintErrorMessages(kLevelError, where.c_str(), "    The Pin name \"%s\" is not valid for the element \"%s\". \n",
                           s->pin ? s->pin : "", s->elem);
        return false;
    }
    // Nothing is read yet: the pin current is asked for at each operating point.
    s->mode = kPinCurrent;
    s->pin_index = pin;
    return true;
}

int SetUpNoise_Sources(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    SparseMatrix *matrix = gCircuit->Matrix;
    // The noise follows an operating point, which the circuit then finds
    // before its small-signal analyses as it does for a nonlinear device.
    if (first && first->first_instance)
        gCircuit->HasNonlinearDevices = 1;
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        // The first element that cannot be resolved stops the set-up of the later instances.
        if (status)
            return;
        NoiseBDInstance *s = noise_record(instance);
        s->p = node_of(instance, 0);
        s->n = node_of(instance, 1);
        if (s->voltage) {
            // The reserved branch has to be bound before the unit entries are fetched, as their
            // position depends on its row.
            s->branch = bind_branch(s->branch, instance_path(instance));
            spGetOnes(matrix, s->p, s->n, s->branch, &s->ones);
            describe_topology(s->p, s->n, 2);
        } else {
            describe_topology(s->p, s->n, 0);
        }
        // Reset first, so a source without Elem does not keep a reading mode from an earlier
        // set-up.
        s->mode = kNoCurrent;
        if (s->elem_given && !find_current(instance, s))
            status = 5;
    });
    return status;
}

// VnoiseBD: the 0 V branch v(p) - v(n) = 0 with its current through p and n.
int DC_LoadVNOISEBD_Sources(ModelKnot *first, int load_matrix)
{
    double *x = device_dc_solution(), *f = device_dc_rhs(), *m = device_current_scale();
    // The load needs all three vectors; without them it does nothing and reports success.
    if (!x || !f || !m)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        NoiseBDInstance *s = noise_record(instance);
        const int b = s->branch;
        // The branch current leaves one node and enters the other, which makes the source a plain
        // wire as far as the currents go.
        add_dc_current(f, m, s->p, s->n, x[b]);
        // The right-hand side holds the negative of the branch equation. With v(p) = 1.2 V and
        // v(n) = 1.0 V it gets -0.2, which the solution step drives towards zero.
        f[b] -= dc_pair(x, s->p, s->n);
        m[b] += std::fabs(x[s->p]) + std::fabs(x[s->n]);
        // Row 0 is ground and no equation; whatever a grounded terminal added there is wiped.
        f[0] = m[0] = 0;
        if (load_matrix)
            load_template(s->ones, 1.0);
    });
    return 0;
}
int PWL_LoadVNOISEBD_Sources(ModelKnot *first) { return DC_LoadVNOISEBD_Sources(first, 1); }

constexpr auto vnoise_stamps = [](const InstKnot *, const NoiseBDInstance &s, const auto &stamps) -> bool {
    // One description of the branch serves the AC, spectral and sideband loads and the linear
    // stamps, so they cannot drift apart.
    return stamps.ones(s.ones, s.p, s.n, s.branch);
};

// One noise source per instance: the branch row of a VnoiseBD (the series
// voltage), the terminals of an InoiseBD, at density S(f) for the DC current.
struct Placement {
    // Rows that receive the noise; a minus of 0 is ground, as for the branch row of a voltage
    // source.
    int plus, minus;
};
Placement placement(const NoiseBDInstance *s) { return s->voltage ? Placement{s->branch, 0} : Placement{s->p, s->n}; }

int linear_noise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double f = device_omega() / kTwoPi;
    for_each_instance(first, [&](InstKnot *instance) {
        const NoiseBDInstance *s = noise_record(instance);
        const double S = noise_density(s, f, s->I);
        // Covers zero frequency, K = 0 and a zero current with a positive exponent in one test.
        if (S == 0)
            return;
        const Placement at = placement(s);
        add_noise_current(transfer, correlation, count, S, at.plus, at.minus, instance_path(instance),
                          kind_name(instance));
    });
    return 0;
}

// Harmonic-balance noise: each sideband's transfer weighted by S at that
// sideband's frequency.
int spectral_noise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    // The smaller count bounds the reading of OmegaList and the size of S.
    const int sidebands = std::min(gCircuit->NumSmallSignalFreqs, gCircuit->NumFreqs);
    for_each_instance(first, [&](InstKnot *instance) {
        const NoiseBDInstance *s = noise_record(instance);
        if (s->K == 0)
            return;
        const double I = s->I;
        std::vector<double> S((size_t)std::max(sidebands, 0));
        // Computed once per sideband, because the callback below looks it up for each pair of
        // outputs. The magnitude is taken since a sideband can lie at a negative frequency, where
        // a fractional Fe would give no real power.
        for (int l = 0; l < sidebands; ++l)
            S[(size_t)l] = noise_density(s, std::fabs(gCircuit->OmegaList[l]) / kTwoPi, I);
        const Placement at = placement(s);
        add_noise_correlation(correlation, count, instance_path(instance), kind_name(instance), [&](int i, int k) {
            return sideband_diagonal(adjoint, i, k, at.plus, at.minus, [&](int l) { return S[(size_t)l]; });
        });
    });
    return 0;
}

// Oscillator phase noise: S at each large-signal harmonic's frequency, at
// the offset frequency for the DC entry.
int fm_noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    for_each_instance(first, [&](InstKnot *instance) {
        const NoiseBDInstance *s = noise_record(instance);
        if (s->K == 0)
            return;
        const double I = s->I;
        std::vector<double> S((size_t)std::max(gCircuit->NumLargeSignalFreqs, 0));
        // Entry 0 uses the offset as it stands, already in hertz, while the others are converted
        // from angular frequency. At zero frequency itself noise_density would return 0 and the DC
        // entry would be lost.
        for (size_t k = 0; k < S.size(); ++k)
            S[k] = noise_density(s, k == 0 ? offset : std::fabs(gCircuit->OmegaList[k]) / kTwoPi, I);
        const Placement at = placement(s);
        *total += FM_ResDensities(sensitivity, at.plus, at.minus, S);
    });
    return 0;
}

// Same order as values[] in dcopLoadVnoiseBDSource.
const char *const VnoiseBDSourceDcopNames[] = {"Is", "Power", "Vs"};

void dcopLoadVnoiseBDSource(ModelKnot *, InstKnot *instance, int level, const double *x, double *values)
{
    const NoiseBDInstance *s = noise_record(instance);
    // Levels 1, 2 and 3 write one, two and three values and level 4 writes three; outside that
    // range nothing is written.
    if (!s || level < 1 || level > 4)
        return;
    // The branch equation holds the voltage at zero, so Vs and Power come out as zero within the
    // accuracy of the solution, and Is is the figure of interest.
    const double Is = x[s->branch], vs = dc_pair(x, node_of(instance, 0), node_of(instance, 1));
    values[0] = Is;
    if (level >= 2)
        values[1] = Is * vs;
    if (level >= 3)
        values[2] = vs;
}

int QueryNoise_Source(InstKnot *instance, int what, int id, int, const int *, int, ip_pvalue *value)
{
    const NoiseBDInstance *s = noise_record(instance);
    // The five numbers can be read back; Elem and Pin are refused.
    if (!s || what != kQueryParamValue || id < 1 || id > 5)
        return kRefused;
    return query_field(kNoiseBDFields, s, id, value);
}

int ModifyNoise_SourceInstanceParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    NoiseBDInstance *s = noise_record(instance);
    if (!s)
        return kRefused;
    // One record is evaluated at many frequencies in a single pass, so a parameter that itself
    // changes with freq cannot be represented. The frequency law belongs in A0, A1 and Fe.
    if (gCircuit && gCircuit->AlteringFrequency) {
        PrintErrorMessages(kLevelError, place("device `%s'", instance_path(instance)).c_str(),
                           "    Improper frequency dependence in bias dependent noise source.\n");
        return kRefused;
    }
    // The order must be that of ids 1 to 5, as the entry is picked by id - 1.
    double *const fields[] = {&s->K, &s->Ie, &s->A0, &s->A1, &s->Fe};
    double x;
    // The range is tested before the index is used, and an unreadable value leaves the record
    // unchanged.
    if (id < 1 || id > 5 || !read_real(value, &x))
        return kRefused;
    // The given marks stay as creation left them.
    *fields[id - 1] = x;
    if (gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
    return 0;
}

SharedRows vnoise_rows(InstKnot *instance)
{
    const NoiseBDInstance *s = noise_record(instance);
    // Without a record the branch is given as 0.
    return two_terminal_rows(instance, s ? s->branch : 0);
}

DcopDevDescriptor VnoiseBDSourceDcopDevDescriptor = {{3, 3, 2, 1}, VnoiseBDSourceDcopNames, dcopLoadVnoiseBDSource};

// A 0 V branch is the same at every time point, so the DC load is reused.
TranDescriptor NoiseVoltageSourceTranDescriptor = {.Load = tran_load_as_dc<DC_LoadVNOISEBD_Sources>};
// Empty because the current kind is an open circuit in time as well.
TranDescriptor NoiseCurrentSourceTranDescriptor = {};

CktDevDescriptor NoiseVoltageSourceCktDevDescriptor = {
    .PreSetUp = PreSetUpVNoiseSources,
    .OpPoint = NoiseSourcesOpPoint,
    .DC_Load = DC_LoadVNOISEBD_Sources,
    .PWL_Load = PWL_LoadVNOISEBD_Sources,
    .AC_Load = ac_load_stamps<NoiseBDInstance, vnoise_stamps>,
    .SpectralLoad = spectral_load_stamps<NoiseBDInstance, vnoise_stamps>,
    .SSSpectralLoad = sideband_load_stamps<NoiseBDInstance, vnoise_stamps>,
    .LinearNoise = linear_noise,
    .SpectralNoise = spectral_noise,
    .FM_Noise = fm_noise,
    .AC_LinearStamps = ac_linear_stamps<NoiseBDInstance, vnoise_stamps>,
    .TransientTable = &NoiseVoltageSourceTranDescriptor,
    .FreqPlanTable = &linear_frequency_map<vnoise_rows>,
    .OpPointTable = &VnoiseBDSourceDcopDevDescriptor,
};

// No loads at all: outside the noise analyses this kind writes nothing into the circuit equations.
// The operating-point step is still needed to store the current.
CktDevDescriptor NoiseCurrentSourceCktDevDescriptor = {
    .OpPoint = NoiseSourcesOpPoint,
    .LinearNoise = linear_noise,
    .SpectralNoise = spectral_noise,
    .FM_Noise = fm_noise,
    .TransientTable = &NoiseCurrentSourceTranDescriptor,
    .FreqPlanTable = &linear_frequency_map<terminal_rows>,
};

} // namespace

namespace {
// The two kinds differ in their names, terminals and analysis tables.
DeviceDescriptor noise_source_kind(const char *name, const char *description, const char **terminals,
                                   CktDevDescriptor *table)
{
    // The parameter count comes from the array itself, so a new row needs no second edit.
    return {
        .name = name,
        .description = description,
        .instanceParamCount = (int)std::size(Noise_SourceInstParams),
        .instanceParams = Noise_SourceInstParams,
        .terminalCount = 2,
        .terminalNames = terminals,
        .classWord = kClassSource,
        .CreateInstance = CreateNoiseSourceInstance,
        .CreateModel = CreateGenericModel,
        .DestroyInstance = DestroyNoiseSourceInstance,
        .DestroyModel = DestroyGenericModel,
        .SetUp = SetUpNoise_Sources,
        .ModifyParam = ModifyDeviceParam,
        .Query = QueryDeviceParam,
        .analysisTable = table,
    };
}
} // namespace

// The spelling "VnoiseBD" is compared at creation to set the voltage flag; renaming the kind here
// alone would turn it into a current source.
DeviceDescriptor gNoiseVoltageSourceDescriptor =
    noise_source_kind("VnoiseBD", "Bias-dependent Noise Voltage Source", VNOISEBD_SourceTerminalNames,
                      &NoiseVoltageSourceCktDevDescriptor);
DeviceDescriptor gNoiseCurrentSourceDescriptor =
    noise_source_kind("InoiseBD", "Bias-dependent Noise Current Source", INOISEBD_SourceTerminalNames,
                      &NoiseCurrentSourceCktDevDescriptor);

namespace {
// The element whose current it follows.
const char *followed_element(const InstKnot *instance, int k)
{
    const NoiseBDInstance *s = noise_record(instance);
    // Elem is the one element referred to. It is reported as an empty string when unset, and any k
    // above 0 gives null.
    return k == 0 ? (s->elem ? s->elem : "") : nullptr;
}
} // namespace

const devices::KindRegistration devices::kVnoiseBDKind = {
    .name = "VnoiseBD",
    .descriptor = &gNoiseVoltageSourceDescriptor,
    .fields = &kNoiseBDFieldMap,
    .query = QueryNoise_Source,
    .modify = ModifyNoise_SourceInstanceParam,
    .referred = followed_element,
};
// Differs from the voltage kind in name and descriptor only, so both answer queries and changes
// through the same functions.
const devices::KindRegistration devices::kInoiseBDKind = {
    .name = "InoiseBD",
    .descriptor = &gNoiseCurrentSourceDescriptor,
    .fields = &kNoiseBDFieldMap,
    .query = QueryNoise_Source,
    .modify = ModifyNoise_SourceInstanceParam,
    .referred = followed_element,
};
