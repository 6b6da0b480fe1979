// "Port": the numbered port of S-parameter and noise results, at once a
// reference termination Z, an open-circuit DC voltage and a power source.
// Powers are given into a matched load; inside, a source is a complex
// amplitude that the loads turn into a Norton current beside 1/Z.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "devices/kind_registry.h"
#include "devices/device_support.h"
#include "devices/param_fields.h"
#include "devices/network/netdevices.h"
#include "devices/source_tones.h"
#include "utils/units.h"
#include "qcl/qcl.h"

using namespace devices;
using netdev::PortInstance;

namespace {

using cplx = std::complex<double>;

// The ids tie everything together: each equals the first column of a PortInstParams row, and the
// create, query and modify switches branch on them. The table spells them as plain numbers, so a
// changed id has to be changed in both places.
enum { kVdc = 1, kPac = 2, kFundIndex = 3, kTone = 5, kUpper = 6, kLower = 7, kHarmList = 9, kFreq = 10,
       kZ = 14, kNum = 16, kNoise = 21, kMod = 22 };

// Num lacks kParamModifiable, in step with its create-only field, because the port list is sorted
// and linked by number. The three tone powers lack kParamReadable: they live in a spectral source
// list and have no single stored value to hand back.
ParamDef PortInstParams[] = {
    {14, "Z", 0, "Reference impedance", kParamSettable | kParamModifiable | kParamReadable, gOhms, kTypeComplex},
    {16, "Num", 0, "Port number", kParamSettable, nullptr, kTypeInteger},
    {1, "Vdc", 0, "Open circuit DC voltage",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable, gVolts, kTypeReal},
    {2, "Pac", 0, "AC power (with optional phase) into matched load",
     kParamSettable | kParamModifiable | kParamReadable, gWatts, kTypeComplex},
    {5, "P", 0, "Large signal power (with optional phase) into matched load",
     kParamSettable | kParamModifiable, gWatts, kTypeComplex | kTypeOneIndex | kTypeTwoIndices | kTypeThreeIndices},
    {6, "P_USB", 0, "Small signal power (with optional phase) at given upper sideband",
     kParamSettable | kParamModifiable, gWatts, kTypeComplex | kTypeOneIndex | kTypeTwoIndices | kTypeThreeIndices},
    {7, "P_LSB", 0, "Small signal power (with optional phase) at given lower sideband",
     kParamSettable | kParamModifiable, gWatts, kTypeComplex | kTypeOneIndex | kTypeTwoIndices | kTypeThreeIndices},
    {3, "FundIndex", 0, "Single fundamental index for this source",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeInteger},
    {22, "Mod", 0, "Linear, complex modulation",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeComplex},
    {21, "Noise", 0, "Flag to enable/disable port thermal noise ",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeBoolean},
    {10, "Freq", 0, "Actual n'th frequency value", kParamSettable | kParamModifiable, gHertz, kTypeReal},
    {9, "HarmList", 0, "Array of large signal harmonics", kParamSettable | kParamModifiable, gVolts, kTypeComplex},
};
// The order is the node order: p+ is node 0 and p- is node 1 in every node_of call below.
const char *PortTerminalNames[] = {"p+", "p-"};

// First pass (shared with the sources): a Freq list replaces the fundamental index.
const char *first_pass(PortInstance *port, const std::vector<DeviceParamView> &views, bool *fund_given,
                       std::string *failed)
{
    int freq_count = 0;
    const char *failed_name = nullptr;
    const char *message = read_tone_layout(views, &port->FundIndex, fund_given, &freq_count, &failed_name);
    if (failed_name)
        *failed = failed_name;
    if (message)
        return message;
    if (freq_count > 0) {
        // The list gets its full length here because the main pass writes through FreqList.data(),
        // which cannot grow it, and also hands the size to install_tone.
        port->FreqList.assign((size_t)freq_count, 0.0);
        // Zero marks a port driven by its own frequencies. In CreatePortInstance it turns the
        // fundamental passed to install_tone into -1 and makes the flag that follows the list size
        // false.
        port->FundIndex = 0;
    }
    return nullptr;
}

// The parameters a port record holds as plain values, with their defaults:
// a 50 ohm port, unmodulated, noisy, on the first fundamental and without a
// number until the netlist or the numbering gives it one. A Z with no real
// part is refused, since the port's DC and transient terms are its
// resistance. Num is read at creation only.
#define PT(id, type, member, ...) ZV_FIELD(PortInstance, id, type, member, {}, __VA_ARGS__)
// Pac, the tones, Freq and HarmList are absent because they need a conversion or own a list; the
// switches in CreatePortInstance and ModifyPortParam treat them by hand. The initial Num doubles
// as the mark by which OrderPortsAndCheckSeq finds ports still waiting for a number.
const ParamField kPortFields[] = {
    PT(kZ, Complex, Z, .check = FieldCheck::Nonzero, .initial = 50),
    PT(kNum, Rounded, Num, .flags = kFieldCreateOnly, .initial = netdev::kUnnumberedPort),
    PT(kVdc, Real, Vdc),
    PT(kFundIndex, Integer, FundIndex, .initial = 1),
    PT(kMod, Complex, Mod, .initial = 1),
    PT(kNoise, Boolean, Noise, .initial = 1),
};
#undef PT

const FieldMap kPortFieldMap = {.instance = kPortFields};

// Each path returns 0, so the return value does not tell success from failure; a refused value is
// reported through error. Reading takes two passes, because tones can only be installed once the
// fundamental index and the number of frequencies are settled.
int CreatePortInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (refuse_shorted(instance, "   Port or Term %s is shorted.\n\n"))
        return 0;
    PortInstance *port = new PortInstance;
    // The record is attached before any value is read, so that an early return below leaves it
    // where DestroyPortInstance can find and free it with whatever lists it has gained.
    instance->instance_data = port;
    // Defaults go in first: a parameter that is not given keeps them, and first_pass may then
    // overwrite FundIndex.
    apply_defaults(kPortFields, port);
    std::vector<DeviceParamView> views = param_views(count, params);
    if (!netdev::all_values_finite(views, error))
        return 0;
    bool fund_given = false;
    std::string failed;
    if (const char *message = first_pass(port, views, &fund_given, &failed)) {
        set_error(error, message, failed.c_str());
        return 0;
    }
    bool multi_dimensional = false;
    // The first value refused ends the reading with its message.
    for (const DeviceParamView &p : views) {
        long v;
        cplx z;
        const char *message = nullptr;
        switch (p.id) {
        case kPac:
            // Pac keeps the full peak amplitude, sqrt(2P): 0.02 W becomes 0.2. QueryPort relies on
            // this scale of 1.0 to get the power back.
            if (read_complex(p.value, &z))
                port->Pac = watts_to_linear_with_phase(z, 1.0);
            else
                message = kExpectedNumber;
            break;
        case kTone:
        case kUpper:
        case kLower: {
            SpectralSourceEntry *entry;
            int negated;
            // FundIndex counts from 1 and the mixing code from 0, so the default index 1 is passed
            // as 0.
            message = install_tone(p, port->FundIndex - 1, (int)port->FreqList.size(),
                                   !fund_given && port->FundIndex != 0, &port->SourceList, &entry, &negated,
                                   &multi_dimensional);
            if (message)
                break;
            if (read_complex(p.value, &z)) {
                // A real tone is split evenly between its positive and negative frequency, hence
                // the scale 0.5: 0.02 W gives 0.1 here against 0.2 for Pac. If the mixing was
                // negated, the entry describes the opposite frequency, whose component in a real
                // signal is the complex conjugate.
                cplx a = watts_to_linear_with_phase(z, 0.5);
                entry->value = negated ? std::conj(a) : a;
            } else {
                message = kExpectedNumber;
            }
            break;
        }
        case kHarmList:
            message = read_harmonic_list(p.value, &port->HarmList, &port->HarmCount, &port->HarmIndices);
            break;
        case kFreq:
            message = read_tone_frequency(p, port->FreqList.data(), &port->SingleOmega, &port->SingleFreqGiven);
            break;
        case kNum:
            // The number is read as a long and capped before the cast, so a huge value cannot
            // overflow the int. A value at or above the cap ends up equal to kUnnumberedPort and
            // is later treated as having no number.
            if (!read_rounded(p.value, &v))
                message = kExpectedNumber;
            else if (v < 1)
                message = kExpectedPositive;
            else
                port->Num = (int)std::min(v, (long)netdev::kUnnumberedPort);
            break;
        // Already read by first_pass. Storing it again here would undo the 0 that a Freq list puts
        // in its place.
        case kFundIndex:
            break;
        default:
            switch (store_param(kPortFields, port, p.id, p.value)) {
            case StoreResult::Stored: break;
            case StoreResult::BadValue: message = kExpectedNumber; break;
            case StoreResult::Refused: message = check_message(find_field(kPortFields, p.id)->check); break;
            // An unknown id leaves message null, so it never stops the reading; it gives a warning
            // at most, and only when the circuit asks for all of them.
            case StoreResult::UnknownId:
                if (gCircuit && gCircuit->GiveAllWarnings)
                    PrintErrorMessages(kLevelWarning, nullptr,
                                       "    Parameter `%s' for port or Term component `%s'\n    is not currently supported.\n",
                                       p.name, instance_path(instance));
            }
        }
        if (message) {
            set_error(error, message, p.name);
            return 0;
        }
    }
    // This has to wait for the end of the loop, since it weighs the tones, harmonic list and
    // frequencies against each other. The same holds for the voltage range, which needs the final
    // Vdc.
    check_tone_combination(fund_given, multi_dimensional, port->HarmList != nullptr, !port->FreqList.empty(), error);
    widen_source_voltage_range(node_of(instance, 0), node_of(instance, 1), port->Vdc);
    return 0;
}

// The record owns the source list and both harmonic arrays, which must go before it; FreqList
// frees itself with the delete. Clearing instance_data matters because the port list walks below
// use a null there to skip an instance.
void DestroyPortInstance(InstKnot *instance)
{
    PortInstance *port = record_of<PortInstance>(instance);
    if (port) {
        FreeSpectralSources(port->SourceList);
        qcl_free(port->HarmList);
        qcl_free(port->HarmIndices);
    }
    delete port;
    instance->instance_data = nullptr;
}

// Without a circuit this gives null, so the loops that start from it simply run zero times.
InstKnot *first_port()
{
    return gCircuit ? static_cast<InstKnot *>(gCircuit->PortList) : nullptr;
}

} // namespace

// Set-up of the Port kind: the admittance elements and the circuit's port
// list (the kind's instance list).
static int SetUpPorts(ModelKnot *first)
{
    if (!gCircuit)
        return 0;
    // Set ahead of the matrix test, so the numbering functions have their list even when there is
    // no matrix yet. With no model the list becomes null.
    gCircuit->PortList = first ? first->first_instance : nullptr;
    if (!gCircuit->Matrix)
        return 0;
    for_each_instance(first, [](InstKnot *instance) {
        PortInstance *port = record_of<PortInstance>(instance);
        // Looks up the matrix entries of an admittance between the two nodes once and keeps them
        // in Elements, so that loading 1/Z needs no further search.
        spGetAdmittance(gCircuit->Matrix, node_of(instance, 0), node_of(instance, 1), &port->Elements);
        describe_topology(node_of(instance, 0), node_of(instance, 1), 1);
    });
    return 0;
}

// Gives the peak amplitude sqrt(2P) with P in watts. The constant is ln(10)/20, the 30 turns dBm
// into dBW and the 3.0103 dB is the factor 2 under the root: 30 dBm is 1 W and yields about 1.414.
double dbm_to_linear(double p_dbm) { return std::exp(0.11512925464999998 * (p_dbm - 30 + 3.0102999566320277)); }

// Inverse of dbm_to_linear: 1.414 squared and halved is 1 W, or 30 dBm. An amplitude of 0 gives
// minus infinity.
double linear_to_dbm(double a) { return 10 * std::log10(a * a / 2) + 30; }

// The magnitude of p is the power and its angle is the phase of the source. Only the magnitude
// goes through the square root; the phase is carried over unchanged, so 2 W at 90 degrees with
// scale 1 becomes 2 at 90 degrees. Zero power is given phase 0.
std::complex<double> watts_to_linear_with_phase(std::complex<double> p, double scale)
{
    double angle = p == 0.0 ? 0.0 : std::atan2(p.imag(), p.real());
    return std::polar(scale * std::sqrt(2 * std::abs(p)), angle);
}

// Undoes watts_to_linear_with_phase for scale 1 only. std::norm is the squared magnitude, so an
// amplitude of 0.2 gives 0.04 / 2 = 0.02 W.
std::complex<double> linear_to_watts_with_phase(std::complex<double> a)
{
    return std::polar(std::norm(a) / 2, a == 0.0 ? 0.0 : std::arg(a));
}

// Here the complex value is not a phasor: its real part is a level in dBm and its imaginary part a
// phase in degrees.
std::complex<double> dbm_to_linear_with_phase(std::complex<double> v, double scale)
{
    return std::polar(scale * dbm_to_linear(v.real()), v.imag() * 0.017453292519942955);
}

// Returns the level in the real part and the phase in degrees in the imaginary part. The scale
// divides the level in dBm, not the amplitude.
std::complex<double> linear_to_dbm_with_phase(std::complex<double> a, double scale)
{
    return {linear_to_dbm(std::abs(a)) / scale, a == 0.0 ? 0.0 : std::arg(a) * 57.29577951308343};
}

// Like port_impedance and port_noisy, this reads the record without a null test, so the caller
// must pass an instance that has one.
int port_number(const InstKnot *port) { return static_cast<const PortInstance *>(port->instance_data)->Num; }

std::complex<double> port_impedance(const InstKnot *port)
{
    return static_cast<const PortInstance *>(port->instance_data)->Z;
}

bool port_noisy(const InstKnot *port) { return static_cast<const PortInstance *>(port->instance_data)->Noise; }

// Returns a port whose number is repeated, or null if there is none. Instances without a record
// are left out first, because port_number would dereference their null pointer.
InstKnot *DuplicatePortNum()
{
    std::vector<InstKnot *> ports;
    for (InstKnot *p = first_port(); p; p = p->next)
        if (p->instance_data)
            ports.push_back(p);
    InstKnot *const *twin = netdev::repeated_port_number(std::span<InstKnot *const>(ports),
                                                        [](const InstKnot *p) { return port_number(p); });
    // The result is dereferenced here, while the ports vector that the span refers to is still
    // alive.
    return twin ? *twin : nullptr;
}

// Puts the ports in order of number, numbers those that have none, relinks the list to match and
// reports gaps. It expects the given numbers to be distinct, which DuplicatePortNum can establish
// beforehand.
void OrderPortsAndCheckSeq()
{
    CircuitData *c = gCircuit;
    if (!c || !c->PortList)
        return;
    std::vector<InstKnot *> ports;
    for (InstKnot *p = first_port(); p; p = p->next)
        if (p->instance_data)
            ports.push_back(p);
    // The sort must be stable: all unnumbered ports compare equal, and they are to receive their
    // numbers in the order of the list.
    std::stable_sort(ports.begin(), ports.end(),
                     [](const InstKnot *a, const InstKnot *b) { return port_number(a) < port_number(b); });
    std::vector<InstKnot *> numbered, unnumbered;
    for (InstKnot *p : ports)
        (port_number(p) == netdev::kUnnumberedPort ? unnumbered : numbered).push_back(p);
    if (!unnumbered.empty()) {
        std::string text;
        bool single = unnumbered.size() == 1 && ports.size() == 1;
        text = single ? "    The following Port or Term component does not have a port number.\tIn order\n"
                        "    to perform a simulation, all Ports and Terms must be assigned port numbers.\n"
                        "    However, as this circuit has only one Port or Term, a default value of \"1\"\n"
                        "    is being assigned to it:\n"
                      : "    Not all Ports or Terms have port numbers.  In order to perform a simulation,\n"
                        "    all Ports and Terms must be assigned port numbers, and the following Port and/or "
                        "Term component(s)\n    do not have assigned port numbers:\n";
        for (InstKnot *p : unnumbered)
            text += std::string("        ") + instance_path(p) + "\n";
        // The circuit owns this text, so an earlier message is released before it is replaced.
        qcl_free(c->UnnumberedPortsMessage);
        c->UnnumberedPortsMessage = StringSave(text.c_str());
        c->UnnumberedPortsSingle = single;
        // Unnumbered ports fill the gaps from 1 upward in list order.
        std::vector<InstKnot *> merged;
        size_t next_numbered = 0, next_unnumbered = 0;
        // For ports 3, none, 1, none the sorted numbers are 1 and 3: k = 1 takes port 1, k = 2
        // goes to the first unnumbered port, k = 3 takes port 3 and k = 4 goes to the second. The
        // merged list thus stays in ascending order.
        for (int k = 1; next_unnumbered < unnumbered.size(); ++k) {
            if (next_numbered < numbered.size() && port_number(numbered[next_numbered]) == k) {
                merged.push_back(numbered[next_numbered++]);
            } else {
                InstKnot *p = unnumbered[next_unnumbered++];
                record_of<PortInstance>(p)->Num = k;
                merged.push_back(p);
            }
        }
        // The loop stops with the last unnumbered port, so numbered ports beyond that point are
        // still to be added.
        merged.insert(merged.end(), numbered.begin() + (long)next_numbered, numbered.end());
        ports = merged;
    }
    // Relink the kind's list (instances without a record stay at its end).
    InstKnot *head = static_cast<InstKnot *>(c->PortList);
    // Taken from the old head before the links change, as the model's own list may have to start
    // at a different instance afterwards.
    ModelKnot *model = head->model;
    std::vector<InstKnot *> rest;
    for (InstKnot *p = head; p; p = p->next)
        if (!p->instance_data)
            rest.push_back(p);
    // Without this, instances that have no record would drop out of the kind's list once the next
    // pointers are rewritten.
    ports.insert(ports.end(), rest.begin(), rest.end());
    for (size_t k = 0; k < ports.size(); ++k)
        ports[k]->next = k + 1 < ports.size() ? ports[k + 1] : nullptr;
    // The model's head moves only if it was the head of this list; otherwise the model would lose
    // its own start.
    if (model && model->first_instance == head)
        model->first_instance = ports.empty() ? nullptr : ports[0];
    c->PortList = ports.empty() ? nullptr : ports[0];
    // Position and number must agree from 1 upward, so 1, 2, 3 passes silently. Instances without
    // a record do not advance the count.
    int k = 1;
    for (InstKnot *p : ports) {
        if (!p->instance_data)
            continue;
        if (port_number(p) != k)
            PrintErrorMessages(kLevelError, nullptr, "    Port or Term number %d is missing, check port numbering.", k);
        ++k;
    }
}

namespace netdev {

// The value is cleared first, so a refused query leaves no stale answer behind.
int QueryPort(InstKnot *instance, int what, int id, int, const int *, int, ip_pvalue *value)
{
    PortInstance *port = record_of<PortInstance>(instance);
    clear_value(value);
    if (what != kQueryParamValue)
        return kRefused;
    // Pac answers the power it was given in; Noise answers as a real.
    switch (id) {
    case kPac: set_complex_value(value, linear_to_watts_with_phase(port->Pac)); return 0;
    case kNoise: set_real_value(value, port->Noise ? 1.0 : 0.0); return 0;
    default: return query_field(kPortFields, port, id, value);
    }
}

// Returns kRefused for a value it cannot take and 0 otherwise. An accepted change marks what it
// outdates: bits in StaleFlags on the port, and the DC and harmonic-balance solutions on the
// circuit.
int ModifyPortParam(InstKnot *instance, int id, const int *indices, int index_count, ip_pvalue *value)
{
    PortInstance *port = record_of<PortInstance>(instance);
    CircuitData *c = gCircuit;
    // A change other than the harmonic-balance walk over freq makes the
    // tables of a port that follows freq stale.
    if (!c || !c->AlteringFrequency)
        devices::forget_followed_response(port->Follow);
    // The harmonic list is an array: its elements may be expressions of
    // freq, re-read at each harmonic it drives.
    if (id == kHarmList) {
        // Handled ahead of the test on ndims below, which lets only scalars through and would
        // refuse the array.
        if (read_harmonic_list(value, &port->HarmList, &port->HarmCount, &port->HarmIndices))
            return kRefused;
        if (c)
            c->HB_SolutionValid = 0;
        return 0;
    }
    cplx z;
    if (!value || value->ndims != 0 || !read_complex(value, &z))
        return kRefused;
    switch (id) {
    case kPac:
        port->Pac = watts_to_linear_with_phase(z, 1.0);
        port->StaleFlags |= 0x2;
        break;
    case kTone:
    case kUpper:
    case kLower: {
        int mixing[kMixingSize];
        SpectralSourceEntry *entry = nullptr;
        int negated = 0;
        if (ConvertVectorToMixingVector(mixing, index_count, indices, port->FundIndex - 1))
            return kRefused;
        // The tone the netlist gave is found as a duplicate of itself, which
        // the search reports with its message; only a missing tone is refused.
        SearchInstallSpectralSource(&port->SourceList, &entry, id, mixing, &negated, 0);
        if (!entry)
            return kRefused;
        cplx a = watts_to_linear_with_phase(z, 0.5);
        // Same scale and conjugation as in CreatePortInstance; the two must stay alike, or
        // rewriting a tone with its own power would change it.
        entry->value = negated ? std::conj(a) : a;
        port->StaleFlags |= 0x4;
        break;
    }
    case kZ:
        if (z.real() == 0)
            return kRefused;
        // An unchanged Z returns before the end of the function, so rewriting the same value keeps
        // the harmonic-balance solution valid.
        if (z == port->Z)
            return 0;
        port->Z = z;
        // Covers the bit set for Pac (0x2), the one set for the tones (0x4) and a further one,
        // since the Norton currents depend on Z as well as on the source amplitudes.
        port->StaleFlags |= 0xe;
        if (c && c->DC_SolutionValid) {
            // The DC solution survives only if the voltage across the port is within V_AbsTol and
            // the current it would drive through the new resistance is within I_AbsTol. With 50
            // ohms and an I_AbsTol of 1e-12 A, the second limit is 5e-11 V.
            double v = std::fabs(netdev::dc_value(node_of(instance, 0)) - netdev::dc_value(node_of(instance, 1)));
            if (v > c->V_AbsTol || v > z.real() * c->I_AbsTol)
                c->DC_SolutionValid = 0;
        }
        break;
    case kMod:
        store_complex(kPortFields, port, id, z);
        port->StaleFlags |= 0x4;
        break;
    case kVdc:
        // Rewriting the same Vdc spares the DC solution, though the harmonic-balance one is still
        // dropped at the end.
        if (z.real() != port->Vdc) {
            store_complex(kPortFields, port, id, z);
            if (c)
                c->DC_SolutionValid = 0;
        }
        break;
    case kFundIndex:
        store_complex(kPortFields, port, id, z);
        port->StaleFlags |= 0x4;
        break;
    case kFreq: {
        // The index counts from 1 and defaults to 1. A port without a Freq list has size 0, so any
        // index is refused there.
        int k = index_count == 1 ? indices[0] : 1;
        if (k < 1 || (size_t)k > port->FreqList.size())
            return kRefused;
        // Kept as angular frequency: 1 GHz is stored as about 6.283e9 rad/s. SingleOmega repeats
        // the first entry and has to follow it.
        port->FreqList[(size_t)k - 1] = kTwoPi * z.real();
        if (k == 1 && port->SingleFreqGiven)
            port->SingleOmega = kTwoPi * z.real();
        break;
    }
    case kNoise:
        port->Noise = z != 0.0;
        break;
    default:
        return kRefused;
    }
    if (c)
        c->HB_SolutionValid = 0;
    return 0;
}

} // namespace netdev

// The parameter count must equal the number of rows in PortInstParams, and the terminal count the
// number of names in PortTerminalNames.
DeviceDescriptor gPortDescriptor = with_generic_entries({
    .name = "Port",
    .description = "Independent Power Source/Port",
    .instanceParamCount = 12,
    .instanceParams = PortInstParams,
    .terminalCount = 2,
    .terminalNames = PortTerminalNames,
    .classWord = kClassSource,
    .CreateInstance = CreatePortInstance,
    .DestroyInstance = DestroyPortInstance,
    .SetUp = SetUpPorts,
    .analysisTable = &netdev::PortCktDevDescriptor,
});

const devices::KindRegistration devices::kPortKind = {
    .name = "Port",
    .descriptor = &gPortDescriptor,
    .fields = &kPortFieldMap,
    .query = netdev::QueryPort,
    .modify = netdev::ModifyPortParam,
};
