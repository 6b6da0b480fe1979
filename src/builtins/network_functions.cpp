// Network parameters and noise results of the running S-parameter, AC or
// harmonic-balance analysis, read by output variables and goals: __s, __y,
// __z and the noise functions vnoise, inoise, nf, _nfmin, _sopt and _rn.
// They compute nothing: each locates what the analysis stored in its record.
#include <complex>
#include <string>

#include "admin/circuit_lookups.h"
#include "devices/network/netdevices.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "analyses/analyses.h"
#include "analyses/hb/hb.h"
#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "utils/utils.h"

namespace {

constexpr int kAcClass = 0x8360;
constexpr int kSParamClass = 0x8468;
constexpr int kHarmonicBalanceClass = 0x8564;
constexpr int kSolutionReadBit = 0x40;

const Analysis *running_analysis()
{
    const Analysis *analysis = gCircuit ? gCircuit->CurrentAnalysis : nullptr;
    return analysis && (analysis->class_word & kSolutionReadBit) ? analysis : nullptr;
}

const char *kind_name(const Analysis *analysis)
{
    return analysis->descriptor && analysis->descriptor->name ? analysis->descriptor->name : "";
}

const AcAnalysisData *linear_record(const Analysis *analysis)
{
    if (!analysis || (analysis->class_word != kAcClass && analysis->class_word != kSParamClass))
        return nullptr;
    return static_cast<const AcAnalysisData *>(analysis->private_record);
}

// The position of a port: in the running linear analysis' own port list,
// whose order its matrices follow, else in the circuit's port list.
int port_position(int number, const AcAnalysisData *record)
{
    if (record && !record->ports.empty()) {
        for (size_t k = 0; k < record->ports.size(); ++k)
            if (record->ports[k].number == number)
                return static_cast<int>(k);
        return -1;
    }
    return FindPortIndex(number, nullptr);
}

int port_count(const AcAnalysisData *record)
{
    return record && !record->ports.empty() ? static_cast<int>(record->ports.size()) : GetNumberOfPorts();
}

enum Parameter { kS = 0, kY = 1, kZ = 2 };

// The two port numbers of a network-parameter call and their positions;
// false with status 15 for a number that is not an integer, or after
// reporting a port that does not exist.
bool port_arguments(const ip_pvalue *arguments, const AcAnalysisData *record, const char *name, int *first,
                    int *second, int *p1, int *p2)
{
    if (arguments[0].ndims != 0 || arguments[0].type != SYM_INTEGER || arguments[1].ndims != 0 ||
        arguments[1].type != SYM_INTEGER) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return false;
    }
    *first = arguments[0].value.i;
    *second = arguments[1].value.i;
    *p1 = port_position(*first, record);
    *p2 = port_position(*second, record);
    if (*p2 < 0 || *p1 < 0) {
        report_error("    `%s':  port %d does not exist", name, *p2 < 0 ? *second : *first);
        return false;
    }
    return true;
}

void syz_param(ip_pvalue *result, ip_pvalue *arguments, Parameter which, const char *name)
{
    gsym_status = 0;
    sym_clear_result(result);
    const Analysis *analysis = running_analysis();
    const AcAnalysisData *record = linear_record(analysis);
    int first = 0, second = 0, p1 = -1, p2 = -1;
    if (!port_arguments(arguments, record, name, &first, &second, &p1, &p2))
        return;
    if (!analysis) {
        report_error("    `%s':  no active analysis", name);
        return;
    }
    if (analysis->class_word == kSParamClass && record) {
        int calc[3] = {record->CalcS, record->CalcY, record->CalcZ};
        const std::vector<std::complex<double>> *matrices[3] = {&record->S, &record->Y, &record->Z};
        size_t n = static_cast<size_t>(port_count(record));
        size_t at = static_cast<size_t>(p2) * n + static_cast<size_t>(p1);
        bool driven = static_cast<size_t>(p2) < record->drive_mode.size() && record->drive_mode[p2] != 0;
        if (calc[which] && driven && at < matrices[which]->size()) {
            std::complex<double> value = (*matrices[which])[at];
            set_complex(result, value.real(), value.imag());
            return;
        }
    }
    char parameter[64];
    std::snprintf(parameter, sizeof parameter, "%c[%d,%d]", "SYZ"[which], first, second);
    report_error("    `%s':  %s not available from analysis `%s'", name, parameter,
                 analysis->name ? analysis->name : "");
}

// The derivative of a network parameter with respect to the variable a
// derivative is being evaluated for: entry m·i + j of the S-parameter
// analysis's results of slot 7, 8 or 9, i the variable's place in the
// request's variable list and j that of the port pair among the slot's m.
void syz_derivative(ip_pvalue *result, ip_pvalue *arguments, Parameter which, const char *name)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (!gCircuit || !gCircuit->OutputEvaluating) {
        report_error("    `%s':  derivative can be evaluated only during optimization\n      or as an output variable",
                     name);
        return;
    }
    const Analysis *analysis = running_analysis();
    const AcAnalysisData *record = linear_record(analysis);
    int first = 0, second = 0, p1 = -1, p2 = -1;
    if (!port_arguments(arguments, record, name, &first, &second, &p1, &p2))
        return;
    if (!analysis || analysis->class_word != kSParamClass || !record) {
        report_error("    Analysis `%s' does not support derivatives of %s-parameters.",
                     analysis ? kind_name(analysis) : "", name);
        return;
    }
    const ceh_sensitivity_descriptor *request = record->requested;
    const ceh_id *variable = present_sensitivity_variable();
    const int slot = 7 + which;
    int i = -1, j = -1;
    for (int k = 0; request && variable && k < request->lists[1].count && i < 0; ++k)
        if (ceh_ids_are_equal(request->lists[1].ids[k], variable))
            i = k;
    ceh_id pair{};
    ceh_set_port_pair_id(&pair, first, second);
    for (int k = 0; request && k < request->solution.slots[slot].count && j < 0; ++k)
        if (ceh_ids_are_equal(&request->solution.slots[slot].ids[k], &pair))
            j = k;
    const size_t at = request ? static_cast<size_t>(request->solution.slots[slot].count) * i + j : 0;
    if (i < 0 || j < 0 || at >= record->sens_results[slot].size()) {
        report_error("    `%s':  the derivative of %c[%d,%d] was not requested from analysis `%s'", name, "SYZ"[which],
                     first, second, analysis->name ? analysis->name : "");
        return;
    }
    const std::complex<double> value = record->sens_results[slot][at];
    set_complex(result, value.real(), value.imag());
}

// The request of a network-parameter call: its port pair in slot 2, 3 or 4.
int syz_process_args(ip_pvalue *arguments, ceh_sensitivity_descriptor *request, Parameter which, const char *name)
{
    gsym_status = 0;
    ceh_clear_sensitivity_descriptor(request);
    int first = 0, second = 0, p1 = -1, p2 = -1;
    if (!port_arguments(arguments, linear_record(running_analysis()), name, &first, &second, &p1, &p2))
        return gsym_status;
    ceh_id pair{};
    ceh_set_port_pair_id(&pair, first, second);
    add_request(request, 2 + which, pair);
    return gsym_status;
}

// What a noise function reads: the record of a linear analysis, or the
// noise record of the harmonic-balance noise point being written (null
// outside one).
struct NoiseSource {
    const AcAnalysisData *linear = nullptr;
    const SpectralNoiseReadings *spectral = nullptr;
    bool harmonic_balance = false;
};

// The common opening of the noise functions: the analysis they serve, and
// its record. Harmonic balance serves them from the noise record of the
// noise point being written, which stands for its small-signal mode; at any
// other time outside that mode the value is 0 (*done is then set).
NoiseSource noise_analysis(ip_pvalue *result, const char *name, bool two_port_kind, bool *done,
                           bool complex_zero = false)
{
    *done = false;
    NoiseSource source;
    const Analysis *analysis = running_analysis();
    if (!analysis) {
        report_error("    function `%s':  no active analysis", name);
        return source;
    }
    if (analysis->class_word == kHarmonicBalanceClass) {
        const auto *hb = static_cast<const SpectralAnalysis *>(analysis->private_record);
        source.harmonic_balance = true;
        source.spectral = hb ? hb->NoiseReadings : nullptr;
        if (!gCircuit->SmallSignalMode && !source.spectral) {
            complex_zero ? set_complex(result, 0.0, 0.0) : set_real(result, 0.0);
            *done = true;
        }
        return source;
    }
    int wanted = two_port_kind ? kSParamClass : kAcClass;
    if (analysis->class_word != wanted) {
        report_error("    function `%s':  Analysis type `%s' not supported", name, kind_name(analysis));
        return source;
    }
    source.linear = linear_record(analysis);
    return source;
}

void two_port_missing(const char *name, bool nfmin)
{
    const Analysis *analysis = running_analysis();
    if (analysis && analysis->class_word == kHarmonicBalanceClass) {
        report_error("    function `%s': \n    This data is only available for two-port networks\n"
                     "     and the parameter `NoisyTwoPort' must be set to `yes' on the analysis: `%s'.",
                     name, kind_name(analysis));
        return;
    }
    report_error(nfmin ? "    function `%s': \n    This data is only available from a two-port noise analysis.\n"
                         "    Check analysis `%s' for more information."
                       : "    function `%s':  \n    This data is only available from a two-port noise analysis.\n"
                         "    Check analysis `%s' for more information.",
                 name, kind_name(running_analysis()));
}

bool two_port_noise(const AcAnalysisData *record) { return record && record->CalcNoise && record->port_count == 2; }

bool named_id(const ip_pvalue *argument, ceh_id *id, const char *name)
{
    if (argument->type != SYM_CHARACTER || argument->ndims != 1) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return false;
    }
    std::string text = string_of(argument), scope = evaluation_scope();
    *id = ceh_id{};
    ceh_name_to_id(scope.empty() ? nullptr : scope.c_str(), text.data(), id);
    if (id->kind == CEH_UNKNOWN) {
        report_error("    function `%s':  `%s' not found", name, text.c_str());
        return false;
    }
    return true;
}

void no_noise_derivative(ip_pvalue *result, const char *name)
{
    sym_clear_result(result);
    report_error("    derivative of function `%s' is not supported", name);
}

} // namespace

void do_s(ip_pvalue *result, ip_pvalue *arguments, int) { syz_param(result, arguments, kS, "__s"); }
void do_y(ip_pvalue *result, ip_pvalue *arguments, int) { syz_param(result, arguments, kY, "__y"); }
void do_z(ip_pvalue *result, ip_pvalue *arguments, int) { syz_param(result, arguments, kZ, "__z"); }
void deriv_s(ip_pvalue *result, ip_pvalue *arguments, int) { syz_derivative(result, arguments, kS, "__s"); }
void deriv_y(ip_pvalue *result, ip_pvalue *arguments, int) { syz_derivative(result, arguments, kY, "__y"); }
void deriv_z(ip_pvalue *result, ip_pvalue *arguments, int) { syz_derivative(result, arguments, kZ, "__z"); }

int s_param_process_args(int, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *)
{
    return syz_process_args(arguments, request, kS, "__s");
}
int y_param_process_args(int, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *)
{
    return syz_process_args(arguments, request, kY, "__y");
}
int z_param_process_args(int, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *)
{
    return syz_process_args(arguments, request, kZ, "__z");
}

void do_vnoise(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    ceh_id id{};
    if (!named_id(&arguments[0], &id, "vnoise"))
        return;
    if (id.kind != CEH_NODE && id.kind != CEH_ROOT_DIRECTORY) {
        char buffer[1024];
        report_error("    function `%s':  `%s' is not a node", "vnoise", ceh_format_name(buffer, &id));
        return;
    }
    bool done = false;
    const NoiseSource source = noise_analysis(result, "vnoise", false, &done);
    if (done || id.number < 0)
        return;
    const size_t node = static_cast<size_t>(id.number);
    if (source.spectral && node < source.spectral->voltage_count)
        set_real(result, source.spectral->voltages[node]);
    else if (source.linear && node < source.linear->noise_slot_voltages.size())
        set_real(result, source.linear->noise_slot_voltages[node]);
}

void do_inoise(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    ceh_id id{};
    if (!named_id(&arguments[0], &id, "inoise"))
        return;
    if (id.kind == CEH_DEVICE && id.owner && static_cast<InstKnot *>(id.owner)->node_count > 0)
        ceh_set_terminal_id(&id, 0, static_cast<InstKnot *>(id.owner), id.entry);
    bool done = false;
    const NoiseSource source = noise_analysis(result, "inoise", false, &done);
    if (done || (!source.linear && !source.harmonic_balance && gsym_status != 0))
        return;
    char buffer[1024];
    ip_pvalue branch{};
    if (id.kind == CEH_TERMINAL)
        ceh_get_branch_eqn(&branch, &id);
    bool found = branch.ndims == 0 && branch.type == SYM_INTEGER && branch.value.i != 0;
    int index = found ? (branch.value.i < 0 ? -branch.value.i : branch.value.i) - gCircuit->NumNodes : -1;
    sym_clear_result(&branch);
    const double *currents = source.spectral ? source.spectral->currents
                             : source.linear ? source.linear->noise_slot_currents.data()
                                             : nullptr;
    const size_t count = source.spectral ? source.spectral->current_count
                         : source.linear ? source.linear->noise_slot_currents.size()
                                         : 0;
    if (!currents || !found || index < 0 || static_cast<size_t>(index) >= count) {
        report_error("    function `%s':  current for terminal `%s' is not available.", "inoise",
                     ceh_format_name(buffer, &id));
        return;
    }
    set_real(result, currents[index]);
}

namespace {

void noise_data_missing(const char *name)
{
    report_error("    function `%s':  analysis data is not available.\n    Check analysis `%s' for more details.", name,
                 kind_name(running_analysis()));
}

// The noise figure at a harmonic-balance noise point: the ports in the
// order the point computed them.
void spectral_noise_figure(ip_pvalue *result, const SpectralNoiseReadings *record, int number)
{
    if (!record || !record->noise_figures) {
        noise_data_missing("nf");
        return;
    }
    int ports = GetNumberOfPorts();
    if (ports < 2)
        report_warning("    function `%s': the network must have two or more ports.", "nf");
    if (number < 1 || number > ports) {
        report_error("    function `%s':  %d is an illegal port number.", "nf", number);
        return;
    }
    for (size_t p = 0; p < record->port_count; ++p)
        if (record->port_numbers[p] == number) {
            set_real(result, record->noise_figures[p]);
            return;
        }
    noise_data_missing("nf");
}

} // namespace

void do_nf(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (arguments[0].ndims != 0 || arguments[0].type != SYM_INTEGER) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    bool done = false;
    const NoiseSource source = noise_analysis(result, "nf", true, &done);
    if (done)
        return;
    if (source.harmonic_balance) {
        spectral_noise_figure(result, source.spectral, arguments[0].value.i);
        return;
    }
    const AcAnalysisData *record = source.linear;
    if (!record) {
        if (gsym_status == 0)
            noise_data_missing("nf");
        return;
    }
    int ports = port_count(record), number = arguments[0].value.i;
    if (ports < 2)
        report_warning("    function `%s': the network must have two or more ports.", "nf");
    int position = number >= 1 && number <= ports ? port_position(number, record) : -1;
    if (position < 0) {
        report_error("    function `%s':  %d is an illegal port number.", "nf", number);
        return;
    }
    if (!record->CalcNoise || static_cast<size_t>(position) >= record->NF.size()) {
        noise_data_missing("nf");
        return;
    }
    set_real(result, record->NF[position]);
}

namespace {

// The two-port noise parameters of the running analysis: false after the
// message when it holds none.
bool two_port_parameters(ip_pvalue *result, const char *name, bool nfmin, bool complex_zero, NoiseSource *source)
{
    bool done = false;
    *source = noise_analysis(result, name, true, &done, complex_zero);
    if (done || gsym_status != 0)
        return false;
    if (source->harmonic_balance ? !(source->spectral && source->spectral->two_port) : !two_port_noise(source->linear)) {
        two_port_missing(name, nfmin);
        return false;
    }
    return true;
}

} // namespace

void do_nfmin(ip_pvalue *result, ip_pvalue *, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    NoiseSource source;
    if (two_port_parameters(result, "_nfmin", true, false, &source))
        set_real(result, source.spectral ? source.spectral->nfmin : source.linear->NFmin);
}

void do_rn(ip_pvalue *result, ip_pvalue *, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    NoiseSource source;
    if (two_port_parameters(result, "_rn", false, false, &source))
        set_real(result, source.spectral ? source.spectral->rn : source.linear->Rn);
}

void do_sopt(ip_pvalue *result, ip_pvalue *, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    NoiseSource source;
    if (!two_port_parameters(result, "_sopt", false, true, &source))
        return;
    if (source.spectral)
        set_complex(result, source.spectral->sopt[0], source.spectral->sopt[1]);
    else
        set_complex(result, source.linear->Sopt.real(), source.linear->Sopt.imag());
}

void deriv_vnoise(ip_pvalue *result, ip_pvalue *, int) { no_noise_derivative(result, "vnoise"); }
void deriv_inoise(ip_pvalue *result, ip_pvalue *, int) { no_noise_derivative(result, "inoise"); }
void deriv_nf(ip_pvalue *result, ip_pvalue *, int) { no_noise_derivative(result, "nf"); }
void deriv_nfmin(ip_pvalue *result, ip_pvalue *, int) { no_noise_derivative(result, "_nfmin"); }
void deriv_sopt(ip_pvalue *result, ip_pvalue *, int) { no_noise_derivative(result, "_sopt"); }
void deriv_rn(ip_pvalue *result, ip_pvalue *, int) { no_noise_derivative(result, "_rn"); }

// Node noise voltages, noise figures and the minimum noise figure come with
// every noise analysis: their calls ask for nothing.
int noise_voltage_process_args(int, ip_pvalue *, ceh_sensitivity_descriptor *, sym_entry *) { return gsym_status = 0; }
int noise_figure_process_args(int, ip_pvalue *, ceh_sensitivity_descriptor *, sym_entry *) { return gsym_status = 0; }
int min_noise_figure_process_args(int, ip_pvalue *, ceh_sensitivity_descriptor *, sym_entry *)
{
    return gsym_status = 0;
}

// A terminal's noise current is asked for by the terminal (slot 28).
int noise_current_process_args(int, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *)
{
    gsym_status = 0;
    ceh_clear_sensitivity_descriptor(request);
    ceh_id id{};
    if (!named_id(&arguments[0], &id, "inoise"))
        return gsym_status;
    if (id.kind == CEH_DEVICE && id.owner && static_cast<InstKnot *>(id.owner)->node_count > 0)
        ceh_set_terminal_id(&id, 0, static_cast<InstKnot *>(id.owner), id.entry);
    add_request(request, 28, id);
    return gsym_status;
}

// The optimum source reflection and the noise resistance ask for the
// two-port noise parameters (an empty id in slot 29 or 30).
int gamma_opt_noise_process_args(int, ip_pvalue *, ceh_sensitivity_descriptor *request, sym_entry *)
{
    gsym_status = 0;
    ceh_clear_sensitivity_descriptor(request);
    add_request(request, 29, ceh_id{});
    return gsym_status;
}
int noise_resistance_process_args(int, ip_pvalue *, ceh_sensitivity_descriptor *request, sym_entry *)
{
    gsym_status = 0;
    ceh_clear_sensitivity_descriptor(request);
    add_request(request, 30, ceh_id{});
    return gsym_status;
}
