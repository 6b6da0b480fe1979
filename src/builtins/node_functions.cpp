// Node voltages and terminal currents of the running analysis, read by
// netlist expressions: `v' and `i' (and their small-signal forms) answer
// from the DC, transient or AC solution of the circuit, or from the spectra
// of a harmonic-balance solution (a harmonic's phasor or the whole spectrum).
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "analyses/analyses.h"
#include "analyses/dc/dc.h"
#include "analyses/hb/hb.h"
#include "analyses/hb/hb_sens.h"
#include "analyses/hb/sidebands.h"
#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "fourier/fourier.h"
#include "utils/arrays.h"

namespace {

// Answers voltage and current calls from the solution of the running analysis, supplies their
// derivatives, and records which quantities an analysis has to compute for them. The public entry
// points are thin: they pass a NodeCall to node_value, node_derivative or node_process_args, which
// check the argument count, resolve the name to a ceh_id and then store the harmonic indices in
// that id, in this order. Values come from the arrays of gCircuit, selected by the class word of
// the current analysis, with harmonic balance going through a Spectra. Derivatives are looked up
// by position in the request the analysis was given. Errors travel through gsym_status and the
// result value.
enum Form { kPlain = 0, kSmallSignal = 1, kLowerSideband = 2, kUpperSideband = 3 };

// These are compared with the whole class_word, so a word carrying any further bit matches none of
// them. The four have bit 0x40 set (low bytes 0x45, 0x44, 0x60 and 0x64) and so pass the
// kSolutionReadBit test that node_value makes first.
constexpr int kDcClass = 0x8245;
constexpr int kTransientClass = 0x8344;
constexpr int kAcClass = 0x8360;
constexpr int kHarmonicBalanceClass = 0x8564;
constexpr int kSolutionReadBit = 0x40;
// Below this an entry of the frequency list is the zero frequency.
constexpr double kZeroOmega = 2.2250738585072097e-307;

// Tells the shared routines which variant was called. The form stays as written here even when
// spectral_value decides that a plain call with one extra index is to be read as a small-signal
// one.
struct NodeCall {
    const char *name;   // the function called, for messages
    Form form;
    bool current;
};

// False without a circuit, so argument checks can call it before testing gCircuit themselves.
bool has_small_signal_frequencies() { return gCircuit && gCircuit->NumSmallSignalFreqs > 0; }

// The count includes the node name: a limit of 13 leaves twelve harmonic indices, and 14 leaves
// thirteen.
bool valid_number_of_arguments(int count, Form form, const char *name)
{
    int most = 13;
    // The extra place is for the trailing sideband index. A plain call can have one only while
    // small-signal frequencies exist; the lower and upper sideband forms carry the sign in the
    // function itself and keep the limit of 13.
    if (form == kSmallSignal || (form == kPlain && has_small_signal_frequencies()))
        most = 14;
    if (count <= 0) {
        report_error("    function `%s':  no arguments specified", name);
        return false;
    }
    if (count > most) {
        report_error("    function `%s':  too many harmonic indices specified", name);
        return false;
    }
    return true;
}

// Expects the arguments after the node name, and an id that resolve has already filled. A count of
// zero is valid and means that no harmonic was named.
bool builtin_get_harmonic_indices(ceh_id *id, ip_pvalue *arguments, int count, const char *name)
{
    id->n_indices = count;
    for (int k = 0; k < kCehMaxIndices; ++k)
        id->indices[k] = 0;
    for (int k = 0; k < count; ++k) {
        // No conversion is made, so a real number is refused even when it is whole. The number in
        // the message counts indices, not arguments: in v("out", 1, 2.5) the offender is index
        // number 2.
        if (arguments[k].ndims != 0 || arguments[k].type != SYM_INTEGER) {
            report_error("    function `%s':  harmonic index number %d is not an integer", name, k + 1);
            return false;
        }
        if (k < kCehMaxIndices)
            id->indices[k] = arguments[k].value.i;
    }
    return true;
}

// Resolves the node or terminal a call names; false with the status set.
bool resolve(const ip_pvalue *argument, const NodeCall &call, ceh_id *id)
{
    // A name must be a one-dimensional character value. This case sets the status without a
    // message of its own, unlike the failures further down.
    if (argument->type != SYM_CHARACTER || argument->ndims != 1) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return false;
    }
    // The text as written is kept apart from the name that is looked up, so the `not found'
    // message shows what the user typed and not the expanded path.
    std::string written = string_of(argument);
    std::string name = written;
    // `#name' is a name inside the subcircuit instance holding the expression.
    if (!name.empty() && name[0] == '#') {
        // For an expression inside the instance with path `a.x1', `#out' becomes `a.x1.out'.
        // During set-up, SetUpOutputFunction points entry_under_evaluation at the directory of the
        // call, which is what makes the parent found here the right one.
        ceh_id parent{};
        if (gSym && gSym->entry_under_evaluation)
            ceh_find_parent_subcircuit(&parent, gSym->entry_under_evaluation);
        std::string prefix;
        if (parent.kind != CEH_UNKNOWN && parent.entry)
            if (const char *path = sym_get_pathname(sym_root_directory(), parent.entry))
                prefix = std::string(path) + ".";
        // Without a parent instance the prefix is empty, and `#out' is looked up as plain `out'.
        name = prefix + name.substr(1);
    }
    // The id is reset as a whole just below, so anything stored in it earlier is lost. This is why
    // the harmonic indices have to be filled in after resolve and not before.
    std::string scope = evaluation_scope();
    *id = ceh_id{};
    ceh_name_to_id(scope.empty() ? nullptr : scope.c_str(), name.data(), id);
    const char *message_name = call.current ? "i" : call.name;
    if (id->kind == CEH_UNKNOWN) {
        report_error("    function `%s':  `%s' not found", message_name, written.c_str());
        return false;
    }
    if (!call.current) {
        // The root directory passes as a node too. The value code uses just its number, and
        // node_request_id gives it the kind CEH_NODE before it is put in a request or searched for
        // in one.
        if (id->kind == CEH_NODE || id->kind == CEH_ROOT_DIRECTORY)
            return true;
        char buffer[1024];
        report_error("    function `%s':  `%s' is not a node", message_name, ceh_format_name(buffer, id));
        return false;
    }
    // A device stands for its first terminal.
    if (id->kind == CEH_DEVICE && id->owner && static_cast<InstKnot *>(id->owner)->node_count > 0)
        ceh_set_terminal_id(id, 0, static_cast<InstKnot *>(id->owner), id->entry);
    char buffer[1024];
    if (id->kind != CEH_TERMINAL) {
        report_error("    function `%s':  `%s' is not a terminal", message_name, ceh_format_name(buffer, id));
        return false;
    }
    // A terminal's current can be read when it has a branch equation, that is, a scalar integer
    // other than 0. Testing it here lets node_process_args refuse the call at set-up, before an
    // analysis has run.
    ip_pvalue branch{};
    ceh_get_branch_eqn(&branch, id);
    // The answer is taken before the value is cleared on the next line.
    bool available = branch.ndims == 0 && branch.type == SYM_INTEGER && branch.value.i != 0;
    sym_clear_result(&branch);
    if (!available) {
        report_error("function `%s':\n      Current for terminal `%s' is not available.\n      Use a current probe instead.",
                     "i", ceh_format_name(buffer, id));
        return false;
    }
    return true;
}

void analysis_not_supported(const char *kind_name, const char *name)
{
    report_error("    function `%s':  Analysis type `%s' not supported", name, kind_name);
}

// The large- and small-signal spectra of one node or terminal under
// harmonic balance, as the solution stores them (two-sided terms).
struct Spectra {
    // An empty or short vector is no error: spectral_value reads a term beyond its end as zero,
    // and copy_spectral_array writes just the terms present.
    std::vector<std::complex<double>> large, small;
    bool has_large = false, has_small = false;
};

std::vector<std::complex<double>> spectrum_of(const SpectralVector *values, int count)
{
    // A null pointer gives an empty spectrum, which later reads as zero. The count must not exceed
    // the number of terms stored behind the pointer.
    std::vector<std::complex<double>> out;
    if (values)
        for (int k = 0; k < count; ++k)
            out.emplace_back(values[k].Re, values[k].Im);
    return out;
}

// A spectrum value from ceh_get_current: a complex vector, or nothing.
bool take_current(ip_pvalue *value, std::vector<std::complex<double>> *out)
{
    // Anything but a non-empty complex vector means that the current is not available.
    const bool ok = value->ndims == 1 && value->type == SYM_COMPLEX && value->dims[0] > 0;
    if (ok) {
        // Real and imaginary parts alternate in the array: with dims[0] of 2, the numbers 1, 2, 3,
        // 4 are the terms 1+2i and 3+4i.
        const auto *c = static_cast<const double *>(value->value.array);
        for (int k = 0; k < value->dims[0]; ++k)
            out->emplace_back(c[2 * k], c[2 * k + 1]);
    }
    // Cleared on success and failure alike, after the terms have been copied, so the caller can
    // use the same ip_pvalue for its next request.
    sym_clear_constant(value);
    return ok;
}

// One phasor of a spectrum: the entry a vector of harmonic indices names (or
// the frequency being written when an output variable is evaluated frequency
// by frequency), conjugated where the list reaches it by conjugation, and
// doubled unless it is the large-signal DC term.
bool spectral_value(ip_pvalue *result, const ceh_id &id, Form form, const Spectra &s, const char *name,
                    bool derivative = false)
{
    CircuitData *data = gCircuit;
    int count = id.n_indices, position = 0, conjugate = 0;
    bool small = false, zero = false;
    // With no indices and an output variable being written, the engine's current frequency index
    // is the position itself and no harmonic vector has to be looked up.
    if (count == 0 && data->HB_OutputActive) {
        position = data->OutputFreqIndex;
        small = form != kPlain || data->OutputSmallSignal;
        // The large-signal DC term skips the frequency test, so it is returned exactly as stored.
        if (position > 0 || small) {
            const double *list = small ? data->SmallSignalOmegaList : data->OmegaList;
            // A negative list entry is written at its positive frequency, where the phasor is the
            // conjugate of the stored one. An absent list gives 0.0 and is therefore treated as
            // the zero frequency.
            const double omega = list ? list[position] : 0.0;
            if (std::fabs(omega) < kZeroOmega)
                zero = true;
            else
                conjugate = omega < 0;
        }
    } else {
        const int fundamentals = GetNumberOfFunds();
        // With two fundamentals, v("out", 1, 0, -1) has three indices, one more than there are
        // fundamentals, so the last one is a sideband and the call is read as vss would be.
        // Without small-signal frequencies the same call keeps all three as harmonic indices.
        if (form == kPlain && count == fundamentals + 1 && has_small_signal_frequencies())
            form = kSmallSignal;
        int vector[kCehMaxIndices] = {};
        // The sideband index must not reach the harmonic lookup: of (1, 0, -1) with two
        // fundamentals, just (1, 0) goes into the vector.
        const int used = form == kSmallSignal && count == fundamentals + 1 ? count - 1 : count;
        for (int k = 0; k < used && k < kCehMaxIndices; ++k)
            vector[k] = id.indices[k];
        // Yields the position in the large-signal list, and whether the term there has to be
        // conjugated to give the one asked for.
        if (used < 1 || !GetOmegaIndex(0, used, vector, &position, nullptr, &conjugate)) {
            // A derivative prints its message directly and marks the result as already reported.
            if (derivative) {
                PrintErrorMessages(5, "evaluating derivative", "    harmonic indices out of range");
                fail(result, SYM_REPORTED);
            } else {
                report_error("    function `%s':  harmonic indices out of range", name);
            }
            return false;
        }
        const int final_index = form == kSmallSignal && count == fundamentals + 1 ? id.indices[count - 1] : 0;
        // A final index of 0 adds no sideband, so the position stays one in the large-signal
        // spectrum. The lower and upper sideband forms go through this branch whatever their
        // indices are.
        if (form == kLowerSideband || form == kUpperSideband || final_index != 0) {
            int sign = form == kLowerSideband ? -1 : form == kUpperSideband ? 1 : final_index;
            if (conjugate)
                sign = -sign;
            int flip = 0;
            // The position goes in as a large-signal index and comes out as an index into the
            // small-signal spectrum, which is why `small' has to be set along with it.
            if (!GetSmallSignalIndex(&position, &flip, position, sign)) {
                report_error("    function `%s':  harmonic indices out of range", name);
                return false;
            }
            conjugate = flip;
            small = true;
        }
    }
    // The two spectra are numbered separately, so the position means something only together with
    // `small'. A position outside the chosen one gives zero, which also covers a solution list
    // that is null and a derivative spectrum that is not there.
    const std::vector<std::complex<double>> &spectrum = small ? s.small : s.large;
    std::complex<double> value =
        position >= 0 && (size_t)position < spectrum.size() ? spectrum[(size_t)position] : std::complex<double>{};
    if (conjugate)
        value = std::conj(value);
    // A two-sided spectrum splits a sinusoid evenly between a term and its conjugate, so a stored
    // 0.5 stands for an amplitude of 1.0. A large-signal DC term of 3 has no partner and stays 3;
    // entry 0 of the small-signal spectrum is doubled like its neighbours.
    if (small || position != 0)
        value *= 2.0;
    // At zero frequency a real signal has no phase, so the imaginary part is dropped.
    if (zero)
        value.imag(0.0);
    set_complex(result, value.real(), value.imag());
    return true;
}

// The whole spectrum: the large-signal part (DC as stored, the other terms
// doubled) unless the call is a small-signal form or the small-signal result
// leaves it out, then the doubled small-signal part.
bool copy_spectral_array(ip_pvalue *result, Form form, const Spectra &s)
{
    // With large terms {3, 0.5} and small terms {0.1}, a plain call returns {3, 1, 0.2} if the
    // large-signal spectrum is kept and {0.2} if not. The three small-signal forms return the same
    // array as one another, since the form is tested here just for being plain.
    std::vector<std::complex<double>> out;
    const bool small_exists = has_small_signal_frequencies();
    if (form == kPlain && (!small_exists || gCircuit->KeepLargeSignalSpectrum))
        for (size_t k = 0; k < s.large.size(); ++k)
            out.push_back(k == 0 ? s.large[k] : 2.0 * s.large[k]);
    if (small_exists)
        for (const std::complex<double> &v : s.small)
            out.push_back(2.0 * v);
    return set_complex_array(result, out);
}

// The checks before a harmonic-balance value; false after reporting.
bool spectral_checks(const ceh_id &id, Form form, const Analysis *analysis, const char *name)
{
    // An s-parameter analysis has the same class word as other harmonic-balance runs, so it has to
    // be told apart by its private record.
    const auto *hb = static_cast<const SpectralAnalysis *>(analysis->private_record);
    if (hb && hb->CalcS_Params) {
        report_error("Function `%s':  analysis `%s' is a large-signal s-parameter analysis.\n"
                     "        It does not compute voltages or currents.",
                     name, analysis->name ? analysis->name : "");
        return false;
    }
    // The same test as in spectral_value decides whether the last index is a sideband. With two
    // fundamentals and small-signal frequencies present, v("out", 1, 0, 2) is refused because 2 is
    // not a sideband sign.
    const int count = id.n_indices, fundamentals = GetNumberOfFunds();
    const bool sideband_vector = count == fundamentals + 1 && (form == kSmallSignal ||
                                                               (form == kPlain && has_small_signal_frequencies()));
    if (sideband_vector) {
        const int final_index = id.indices[count - 1];
        if (final_index != 1 && final_index != 0 && final_index != -1) {
            report_error("  function `%s':  final harmonic index is not 1, 0, or -1", name);
            return false;
        }
    }
    // A notice and not a failure: the check still passes, and the caller goes on to return the
    // whole spectrum. It is left out while output variables are evaluated and where
    // argument_attribute is set.
    if (count == 0 && !gCircuit->OutputEvaluating && !gSym->argument_attribute)
        PrintErrorMessages(3, nullptr,
                           "    Evaluating function `%s':  no harmonic indices specified--a vector\n"
                           "      is being returned.\n",
                           name);
    return true;
}

// A voltage or current under harmonic balance: a phasor when harmonic
// indices are given or an output variable is written frequency by
// frequency, else the whole spectrum.
void spectral_node_value(ip_pvalue *result, const ceh_id &id, const NodeCall &call, const Analysis *analysis)
{
    CircuitData *data = gCircuit;
    if (!spectral_checks(id, call.form, analysis, call.name))
        return;
    Spectra s;
    if (!call.current) {
        const int node = id.number;
        // The upper bound is inclusive: node numbers run from 0 to NumUnknowns, with 0 as the
        // reference node.
        if (node < 0 || node > data->NumUnknowns) {
            fail(result, SYM_MISMATCHED_ARGUMENT);
            return;
        }
        if (data->SolutionSpectrumList)
            s.large = spectrum_of(data->SolutionSpectrumList[node], data->NumFreqs);
        if (data->SmallSignalSolutionList)
            s.small = spectrum_of(data->SmallSignalSolutionList[node], data->NumSmallSignalFreqs);
    } else {
        ip_pvalue value{};
        bool available = true;
        // The small-signal forms never ask for the large-signal current. A plain call needs both
        // when small-signal frequencies exist, and failing to get either makes the current
        // unavailable.
        if (call.form == kPlain) {
            ceh_get_current(&value, &id, analysis->descriptor);
            available = take_current(&value, &s.large);
        }
        if (available && has_small_signal_frequencies()) {
            ceh_get_small_signal_current(&value, &id, analysis->descriptor);
            available = take_current(&value, &s.small);
        }
        if (!available) {
            char buffer[1024];
            report_error("function `%s':\n      Current for terminal `%s' is not available.\n"
                         "      Use a current probe instead.",
                         "i", ceh_format_name(buffer, &id));
            return;
        }
    }
    // One phasor is returned for explicit indices, or for an output variable being written unless
    // argument_attribute asks for the vector. The remaining calls get the whole spectrum.
    if (id.n_indices > 0 || (data->OutputEvaluating && !gSym->argument_attribute))
        spectral_value(result, id, call.form, s, call.name);
    else
        copy_spectral_array(result, call.form, s);
}

void node_value(ip_pvalue *result, ip_pvalue *arguments, int count, const NodeCall &call)
{
    // The old status is dropped first, so that an error left by an earlier call is not taken for
    // one of this call.
    gsym_status = 0;
    sym_clear_result(result);
    ceh_id id{};
    // The order matters: the count is checked before arguments[0] is read, and resolve resets the
    // id before the indices are stored in it.
    if (!valid_number_of_arguments(count, call.form, call.name) || !resolve(&arguments[0], call, &id) ||
        !builtin_get_harmonic_indices(&id, arguments + 1, count - 1, call.name))
        return;
    const Analysis *analysis = gCircuit ? gCircuit->CurrentAnalysis : nullptr;
    if (!analysis || !(analysis->class_word & kSolutionReadBit)) {
        report_error("    function `%s':  no active analysis", call.current ? "i" : call.name);
        return;
    }
    const char *kind_name = analysis->descriptor && analysis->descriptor->name ? analysis->descriptor->name : "";
    int word = analysis->class_word;
    if (word == kHarmonicBalanceClass) {
        // The small-signal forms are 0 until a small-signal result exists.
        if (call.form != kPlain && !has_small_signal_frequencies())
            set_real(result, 0.0);
        else
            spectral_node_value(result, id, call, analysis);
        return;
    }
    // Outside harmonic balance just the plain forms have a meaning, and those just for the DC,
    // transient and AC classes.
    if (call.form != kPlain || (word != kDcClass && word != kTransientClass && word != kAcClass)) {
        analysis_not_supported(kind_name, call.name);
        return;
    }
    if (call.current) {
        // The result is written directly, and a type that is still undefined afterwards is the
        // sign that there was no current to give.
        ceh_get_current(result, &id, analysis->descriptor);
        if (result->type == SYM_UNDEFINED) {
            char buffer[1024];
            report_error("function `%s':\n      Current for terminal `%s' is not available.\n"
                         "      Use a current probe instead.",
                         "i", ceh_format_name(buffer, &id));
        }
        return;
    }
    // From here on a voltage depends on the node number alone: under DC, v("out", 1) reads the
    // same entry as v("out").
    int node = id.number;
    if (node < 0 || node > gCircuit->NumUnknowns) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    if (word == kAcClass) {
        if (!gCircuit->AC_Solution) {
            report_error("    function `%s':  no active analysis", call.name);
            return;
        }
        set_complex(result, gCircuit->AC_Solution[node].re, gCircuit->AC_Solution[node].im);
        return;
    }
    const double *solution = word == kTransientClass ? gCircuit->TransientSolution : gCircuit->Solution;
    if (!solution) {
        report_error("    function `%s':  no active analysis", call.name);
        return;
    }
    // The reference node is 0 by definition, and its entry of the real solution arrays is not
    // read.
    set_real(result, node == 0 ? 0.0 : solution[node]);
}

// A node as requests name it: by its unknown alone (the name resolves to the
// hierarchy's directory of the node), with the call's harmonic indices.
ceh_id node_request_id(const ceh_id &resolved)
{
    // Requests and later lookups both go through this, so a node matches whether its name resolved
    // to a node or to the root directory. Starting from an empty id leaves out the entry and owner
    // found by the lookup.
    ceh_id node{};
    node.kind = CEH_NODE;
    node.number = resolved.number;
    ceh_set_id_indices(&node, resolved.n_indices, resolved.indices);
    return node;
}

// The position of an identifier among a request slot's; a request made
// without harmonic indices stands for the quantity whatever its indices.
int request_position(const ceh_request_slot &slot, const ceh_id &id)
{
    for (int k = 0; k < slot.count; ++k) {
        const ceh_id &asked = slot.ids[k];
        if (asked.kind != id.kind || asked.number != id.number)
            continue;
        // Terminals of different devices can share a number, so the owner has to agree as well.
        if (id.kind == CEH_TERMINAL && asked.owner != id.owner)
            continue;
        // A request for indices (1, 0) matches just (1, 0), while one without indices skips the
        // loop and matches whatever is asked. The first match wins, so a general request placed
        // earlier hides a specific one after it.
        bool same = true;
        for (int n = 0; n < asked.n_indices && same; ++n)
            same = asked.n_indices == id.n_indices && asked.indices[n] == id.indices[n];
        if (same)
            return k;
    }
    return -1;
}

int variable_position(const ceh_request_list &list, const ceh_id &variable)
{
    // This list holds pointers, unlike the request slots, so the same object is recognised before
    // the full comparison is tried.
    for (int k = 0; k < list.count; ++k)
        if (list.ids[k] == &variable || ceh_ids_are_equal(list.ids[k], &variable))
            return k;
    return -1;
}

// Under harmonic balance: the small-signal sidebands have no derivatives;
// false after reporting.
bool spectral_derivative_checks(const ceh_id &id, const NodeCall &call)
{
    if (!has_small_signal_frequencies())
        return true;
    // With two fundamentals, indices (1, 0) and (1, 0, 0) name large-signal terms and pass, while
    // (1, 0, 1) is a sideband and is refused. A call without indices is refused too, since it
    // would cover the sidebands as well.
    const int count = id.n_indices, fundamentals = GetNumberOfFunds();
    const bool sideband = count == 0 || (count == fundamentals + 1 && id.indices[count - 1] != 0);
    if (!sideband)
        return true;
    report_error("  function `%s':  derivatives are not available for small-signal mixer voltages and currents.\n%s",
                 call.name,
                 gCircuit->OptimizationRunning
                     ? "        To perform an optimization, set UseFiniteDiff=YES on the analysis component.\n"
                     : "");
    return false;
}

// A derivative spectrum of the harmonic-balance request read as the
// quantity's own spectrum is: the phasor its indices (or the frequency
// being written) name, or the whole spectrum in the engine's spectrum mode.
void spectral_derivative(ip_pvalue *result, const ceh_id &id, const NodeCall &call,
                         const std::vector<SpectralVector> *spectrum)
{
    if (!spectral_derivative_checks(id, call))
        return;
    // A null spectrum leaves this empty, and the phasor read from it is a derivative of zero.
    Spectra s;
    if (spectrum)
        for (const SpectralVector &x : *spectrum)
            s.large.emplace_back(x.Re, x.Im);
    // Unlike spectral_node_value this need not test OutputEvaluating, since node_derivative has
    // already insisted on it.
    if (id.n_indices > 0 || !gSym->argument_attribute)
        spectral_value(result, id, kPlain, s, call.name, true);
    else
        copy_spectral_array(result, kPlain, s);
}

// The derivative of a voltage (row 0) or current (row 1) with respect to the
// variable a derivative is being evaluated for, as the running analysis
// computed it for its request: entry n·i + j of the results of slot 5 or 6,
// i the variable's place in the request's variable list, j the quantity's.
void derivative_for_outvars(ip_pvalue *result, const ceh_id &id, int row, const NodeCall &call)
{
    const Analysis *analysis = gCircuit->CurrentAnalysis;
    const char *kind_name = analysis && analysis->descriptor && analysis->descriptor->name
                                ? analysis->descriptor->name
                                : "";
    // Without an analysis the word is 0 and matches no class, so the tests below never follow a
    // null pointer.
    const int word = analysis ? analysis->class_word : 0;
    const ceh_sensitivity_descriptor *request = nullptr;
    if (word == kDcClass && analysis->private_record)
        request = static_cast<const DcAnalysisData *>(analysis->private_record)->Sensitivity;
    else if (word == kAcClass && analysis->private_record)
        request = static_cast<const AcAnalysisData *>(analysis->private_record)->requested;
    else if (word == kHarmonicBalanceClass && analysis->private_record &&
             !static_cast<const SpectralAnalysis *>(analysis->private_record)->CalcS_Params)
        request = static_cast<const SpectralAnalysis *>(analysis->private_record)->SensRequest;
    else if (word == kHarmonicBalanceClass) {
        report_error("    function `%s':  Not supported by analysis `%s'.", call.name,
                     analysis->name ? analysis->name : "");
        return;
    } else {
        report_error("    function `%s':  Not supported by analysis `%s'.", call.name, kind_name);
        return;
    }
    const ceh_id *variable = present_sensitivity_variable();
    const int slot = 5 + row;
    // A missing request or variable gives -1 and ends in the `was not requested' message, as does
    // a quantity that is not in the slot.
    const int i = request && variable ? variable_position(request->lists[1], *variable) : -1;
    const int j = request ? request_position(request->solution.slots[slot], id) : -1;
    if (i < 0 || j < 0) {
        char buffer[1024];
        report_error("    function `%s':  the derivative of `%s' was not requested from analysis `%s'", call.name,
                     ceh_format_name(buffer, &id), analysis->name ? analysis->name : "");
        return;
    }
    // With three quantities in the slot, the quantity at place 1 for the variable at place 2 is
    // entry 3 * 2 + 1 = 7.
    const size_t at = static_cast<size_t>(request->solution.slots[slot].count) * i + j;
    if (word == kHarmonicBalanceClass) {
        const SpectralSensitivityResults *results =
            static_cast<const SpectralAnalysis *>(analysis->private_record)->SensResults;
        // Missing results, or an entry beyond their end, pass on a null spectrum and so a zero
        // derivative, not an error.
        const auto *spectra = results ? &results->spectra[slot] : nullptr;
        spectral_derivative(result, id, call, spectra && at < spectra->size() ? &(*spectra)[at] : nullptr);
        return;
    }
    if (word == kDcClass) {
        // DC results are indexed by the row, 0 or 1, whereas AC and harmonic balance index theirs
        // by the slot, 5 or 6.
        const double *results = static_cast<const DcAnalysisData *>(analysis->private_record)->Results[row];
        if (results)
            set_real(result, results[at]);
        else
            set_real(result, 0.0);
        return;
    }
    const auto &results = static_cast<const AcAnalysisData *>(analysis->private_record)->sens_results[slot];
    const std::complex<double> value = at < results.size() ? results[at] : std::complex<double>{};
    set_complex(result, value.real(), value.imag());
}

// The derivative forms of `v' and `i': the arguments are followed by their
// derivatives, so the harmonic indices are the count/2 - 1 after the name.
void node_derivative(ip_pvalue *result, ip_pvalue *arguments, int count, const NodeCall &call)
{
    gsym_status = 0;
    sym_clear_result(result);
    // The result depends on the variable being differentiated for and on results the analysis
    // computed on request, so the call is refused outside output evaluation.
    if (!gCircuit || !gCircuit->OutputEvaluating) {
        report_error("    function `%s':  derivative can be evaluated only as an analysis\n"
                     "      output variable or during optimization",
                     call.name);
        return;
    }
    // For v("out", 1, 0) the count is 6: three arguments followed by their three derivatives. So n
    // is 3 and two harmonic indices are read; the second half is not looked at.
    const int n = count / 2;
    ceh_id id{};
    if (!valid_number_of_arguments(n, call.form, call.name) || !resolve(&arguments[0], call, &id) ||
        !builtin_get_harmonic_indices(&id, arguments + 1, n - 1, call.name))
        return;
    // A voltage must be reduced to the same bare node id that node_process_args put in its
    // request. A terminal keeps its owner, which request_position compares.
    derivative_for_outvars(result, call.current ? id : node_request_id(id), call.current ? 1 : 0, call);
}

// The request of one voltage or current call: the node or terminal with its
// harmonic indices in one slot (0 and 1 for `v' and `i', 22 and 23 for the
// small-signal forms).
int node_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, const NodeCall &call)
{
    gsym_status = 0;
    // Whatever the descriptor held is discarded, so callers must pass one of its own for each call
    // and merge afterwards, as set_up_calls does.
    ceh_clear_sensitivity_descriptor(request);
    const NodeCall named{call.current ? "i" : "v", call.form, call.current};
    ceh_id id{};
    // The caller learns of a failure through the returned status alone, so a check added here has
    // to set gsym_status.
    if (!valid_number_of_arguments(count, call.form, named.name) || !resolve(&arguments[0], named, &id) ||
        !builtin_get_harmonic_indices(&id, arguments + 1, count - 1, named.name))
        return gsym_status;
    if (!call.current)
        id = node_request_id(id);
    // This gives 0 for v, 1 for i, 22 for the small-signal voltages and 23 for the small-signal
    // currents. The result of add_request is not tested because a failure there sets the status
    // returned below.
    int slot = (call.current ? 1 : 0) + (call.form == kPlain ? 0 : 22);
    add_request(request, slot, id);
    return gsym_status;
}

void no_derivative_named(ip_pvalue *result, const char *name)
{
    sym_clear_result(result);
    report_error("    derivative of function `%s' is not supported", name);
}

} // namespace

void do_v(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"v", kPlain, false});
}
// With two fundamentals, vss("out", 1, 0, -1) and vlsb("out", 1, 0) name the same sideband: the
// first takes the sign from its last index, the second from its form.
void do_vss(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"vss", kSmallSignal, false});
}
void do_vlsb(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"vlsb", kLowerSideband, false});
}
void do_vusb(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"vusb", kUpperSideband, false});
}
void do_i(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"i", kPlain, true});
}
void do_iss(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"iss", kSmallSignal, true});
}
void do_ilsb(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"ilsb", kLowerSideband, true});
}
void do_iusb(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"iusb", kUpperSideband, true});
}

void deriv_v(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_derivative(result, arguments, count, {"v", kPlain, false});
}
void deriv_i(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_derivative(result, arguments, count, {"i", kPlain, true});
}
// The small-signal forms have no derivative, so these entries refuse the call without reading its
// arguments.
void deriv_vss(ip_pvalue *result, ip_pvalue *, int) { no_derivative_named(result, "vss"); }
void deriv_vlsb(ip_pvalue *result, ip_pvalue *, int) { no_derivative_named(result, "vlsb"); }
void deriv_vusb(ip_pvalue *result, ip_pvalue *, int) { no_derivative_named(result, "vusb"); }
void deriv_iss(ip_pvalue *result, ip_pvalue *, int) { no_derivative_named(result, "iss"); }
void deriv_ilsb(ip_pvalue *result, ip_pvalue *, int) { no_derivative_named(result, "ilsb"); }
void deriv_iusb(ip_pvalue *result, ip_pvalue *, int) { no_derivative_named(result, "iusb"); }

// The last parameter is unused here; it is part of the signature shared by the set-up callbacks in
// the table of output functions.
int voltage_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *)
{
    return node_process_args(count, arguments, request, {"v", kPlain, false});
}
int ss_voltage_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *)
{
    return node_process_args(count, arguments, request, {"vss", kSmallSignal, false});
}
// For the same arguments this fills the same slot as vss. The sideband is not recorded in the
// request; it is chosen when the value is read.
int lsb_voltage_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *)
{
    return node_process_args(count, arguments, request, {"vlsb", kLowerSideband, false});
}
int usb_voltage_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *)
{
    return node_process_args(count, arguments, request, {"vusb", kUpperSideband, false});
}
int current_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *)
{
    return node_process_args(count, arguments, request, {"i", kPlain, true});
}
int ss_current_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *)
{
    return node_process_args(count, arguments, request, {"iss", kSmallSignal, true});
}
int lsb_current_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *)
{
    return node_process_args(count, arguments, request, {"ilsb", kLowerSideband, true});
}
int usb_current_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *)
{
    return node_process_args(count, arguments, request, {"iusb", kUpperSideband, true});
}
