// What the two kinds of user device (compiled elements and linear models)
// share inside this folder: the guarded model call, the reports of model
// code, and the stamps and thermal noise of an admittance matrix between an
// instance's terminals and ground.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "devices/device_support.h"
#include "devices/kind_registry.h"
#include "devices/network/netdevices.h"
#include "devices/symbolic/hb_modelsyn.h"
#include "sparse/sparse.h"
#include "utils/records.h"

struct ComplexPair;
struct InstKnot;

namespace usermod {

// The convolution settings a user kind may list after its own parameters.
constexpr int kConvolutionParams = 8;

// The blocks a registered user kind keeps for the life of the process (the
// registry points into them).
struct KindBlocks {
    DeviceDescriptor descriptor;
    CktDevDescriptor table{};
    RFS frequency_map{};
    std::vector<ParamDef> params;
    std::vector<std::string> terminal_text;
    std::vector<const char *> terminals;
    devices::KindRegistration registration{};

    // Terminal names "n1" ... "n<count>".
    void name_terminals(int count);
    // The eight convolution settings as parameters from id `first_id` on.
    void append_convolution_params(int first_id);
    // Fills the descriptor and the registration record with the kind's
    // entries and the blocks above.
    struct Entries {
        int (*create)(InstKnot *, int, ip_param *, char **);
        void (*destroy)(InstKnot *);
        int (*set_up)(ModelKnot *);
        devices::InstanceQuery query;
        devices::InstanceModify modify;
    };
    void publish(const char *name, const char *description, int ports, const Entries &entries);
};

// The kind of `list` whose descriptor is `descriptor`, or null.
template <typename Kind>
const Kind *find_kind(const std::vector<std::unique_ptr<Kind>> &list, const DeviceDescriptor *descriptor)
{
    for (const auto &kind : list)
        if (&kind->descriptor == descriptor)
            return kind.get();
    return nullptr;
}

// A user device converts no frequency: all its terminals share one.
void map_terminals(InstKnot *knot, FreqPlan *plan);
// The answer to a terminal-node query (what 5); kRefused for a terminal the
// instance does not have.
int query_terminal(InstKnot *knot, int terminal, ip_pvalue *value);
// A parameter changed: the DC solution (unless the change only follows the
// frequency variable) and the harmonic-balance solution are stale.
void mark_solutions_stale();

// A model's text as it is (closed by a newline when it has none) at `level`;
// an error raises the circuit's error level.
void report_model_text(int level, const char *text);

// The signal guard held over a whole load, so that its handlers change once
// per load rather than once per model call.
struct GuardScope {
    GuardScope();
    ~GuardScope();
    GuardScope(const GuardScope &) = delete;
    GuardScope &operator=(const GuardScope &) = delete;
};

// Calls visit(knot, record) for every instance of the chain with its
// record, under one signal guard; the first non-zero status stops the walk.
// A chain of models without instances (the default models every run keeps
// of the linked kinds) takes no guard: its handlers change by system calls,
// which every load of every such kind would pay for nothing.
template <typename Record, typename Visit> int for_each_user_instance(ModelKnot *first, Visit visit)
{
    bool any = false;
    for (ModelKnot *model = first; model && !any; model = model->next)
        any = model->first_instance != nullptr;
    if (!any)
        return 0;
    GuardScope guard;
    for (ModelKnot *model = first; model; model = model->next)
        if (int status = devices::for_each_instance_of(model, [&](InstKnot *knot) {
                return visit(knot, devices::record_of<Record>(knot));
            }))
            return status;
    return 0;
}

// Who is called, for the reports of a failed call.
struct CallSubject {
    const char *model;    // the model's name
    const char *instance; // the instance path
    bool internal;        // a model of the system ("internal ZV model")
};

// One guarded call of model code, fn(context, w, out). A signal, a result of
// 5 or an error reported during the call is reported and gives 5; otherwise
// 0 with the model's own result in *result. `doing` names the call in the
// signal report ("evaluating", "querying", ...).
int guarded_model_call(int (*fn)(void *, double, double *), void *context, double w, double *out,
                       const char *doing, const CallSubject &subject, int *result);
// The path of the instance whose model call is running (the innermost one),
// null outside every call: the run-time services resolve names from it.
const char *working_instance();
// Keeps a copy of text for the model call that is running; the copies go
// when the outermost call returns (outside every call, at the next one's
// return).
const char *keep_for_model_call(const char *text);
// A warning of the run-time interface itself, from "Quillon":
// "Write_sim_error <code> : <text>".
void write_sim_error(int code, const char *text);

// Set-up of an instance's terminals: each described to the topology check
// as a path to ground, and (when templates is not null) the n x n matrix
// elements (terminal i, terminal j) at i * n + j; 0, or kRefused after the
// memory report.
int set_up_terminals(InstKnot *knot, int n, std::vector<ElementTemplate> *templates);
// The N x N matrix elements between the unknowns `equations` (0 for ground):
// (equation i, equation j) at i * N + j; 0, or kRefused after the memory
// report.
int take_elements(const std::vector<int> &equations, std::vector<ElementTemplate> *templates);

// Whether the netlist queued a transient ("Tran" or "lbtran").
bool transient_queued();
// The first transient the netlist queued, or null.
Analysis *queued_transient();
// Whether the transient run `tran` is an "lbtran" analysis.
bool lbtran_run(const void *tran);

// Unknowns that exist for the transient alone (an inductor's branch, a
// model's own internal nodes) are held at 0 by the other analyses: a unit
// diagonal and the residual x. take_held_diagonals obtains the diagonals of
// `rows` (0 for none) at set-up; 0, or kRefused after the memory report.
int take_held_diagonals(const std::vector<int> &rows, std::vector<ElementTemplate> *diagonals);
void hold_rows_dc(const std::vector<int> &rows, std::vector<ElementTemplate> &diagonals, int load);
void hold_rows_ac(std::vector<ElementTemplate> &diagonals);
// Harmonic balance: the Jacobian when `jacobian` or in the small-signal
// system, the residuals outside it.
void hold_rows_spectral(const std::vector<int> &rows, std::vector<ElementTemplate> &diagonals, bool jacobian,
                        bool small_signal);

// Calls visit(knot, record) at set-up for every instance with its record, in
// list order, while the circuit has its matrix; the first non-zero status
// ends the pass.
template <typename Record, typename Visit> int for_each_set_up(ModelKnot *first, Visit visit)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    for (ModelKnot *model = first; model; model = model->next)
        for (InstKnot *knot = model->first_instance; knot; knot = knot->next)
            if (Record *record = devices::record_of<Record>(knot))
                if (int status = visit(knot, record))
                    return status;
    return 0;
}
// DC: the real part of Y, residual and (with load) Jacobian.
void dc_stamp_admittance(InstKnot *knot, int n, const double *Y, const std::vector<ElementTemplate> &templates,
                         int load);
// AC: the complex Y.
void ac_stamp_admittance(int n, const double *Y, const std::vector<ElementTemplate> &templates);
// Harmonic balance: the admittance at every analysis frequency, from the
// device's response callback (a matrix at a frequency in hertz) through the
// model synthesis, between the terminals and ground: the Jacobian when
// `jacobian`, the currents when `rhs` (the sideband system of the
// small-signal mixer takes the Jacobian alone, at its sidebands, into a
// table of its own).
int spectral_load_admittance(InstKnot *knot, int n, std::vector<ElementTemplate> &templates,
                             devices::SpectralResponse *table, devices::ResponseCallback response, void *device,
                             bool jacobian, bool rhs);
// The same from a table already made, between the unknowns `equations` (0
// for ground) and ground: entry (i, j) through templates[i * n + j], only
// the entries whose `entries` flag is set when that is not null.
void load_spectral_table(const devices::SpectralResponse &table, const int *equations, const unsigned char *entries,
                         std::vector<ElementTemplate> &templates, bool jacobian, bool rhs);
// Noise currents at the terminals (against ground) with the n x n
// correlation C, into the noise outputs.
void add_terminal_noise(InstKnot *knot, int n, const std::complex<double> *C, const char *kind,
                        ComplexPair **transfer, ComplexPair **correlation, int count);
// The same over any n unknowns of an instance (equations[a], 0 for ground).
void add_unknown_noise(const char *path, const int *equations, int n, const std::complex<double> *C,
                       const char *kind, ComplexPair **transfer, ComplexPair **correlation, int count);
// The correlation of a device's terminal noise currents at angular frequency
// w >= 0 into C (n x n); 0, kNoNoise when the device gives none there, or a
// failure status.
constexpr int kNoNoise = -1;
using NoiseAt = int (*)(void *device, double w, std::complex<double> *C);
// The same in the sideband system of a pumped circuit: the correlation at
// each sideband's frequency (conjugated at the negative ones). 0, or the
// first failure of `at`.
int add_sideband_terminal_noise(InstKnot *knot, int n, NoiseAt at, void *device, const char *kind,
                                SpectralVector ***adjoint, ComplexPair **correlation, int count);
// The same over any n unknowns of an instance (equations[a], 0 for ground).
int add_sideband_unknown_noise(const char *path, const int *equations, int n, NoiseAt at, void *device,
                               const char *kind, SpectralVector ***adjoint, ComplexPair **correlation, int count);
// The thermal noise 2kT (Y + Y^H) of an admittance matrix into C; false
// (nothing written) when a diagonal conductance is negative, an active
// device having no thermal noise to give.
bool thermal_admittance_noise(int n, const std::complex<double> *Y, double kelvin, std::complex<double> *C);
// The thermal noise of a passive admittance matrix (n x n complex pairs)
// between the terminals.
void add_admittance_noise(InstKnot *knot, int n, const double *Y, double kelvin, const char *kind,
                          ComplexPair **transfer, ComplexPair **correlation, int count);

// The step of a finite-difference sensitivity of parameter value v: 9.4e-8
// of v, or of the parameter's nominal minimum `least` when v is smaller.
double sensitivity_step(double v, double least);

// A sensitivity of an admittance between the terminals: a parameter change
// d moves the terminal currents by d (Y1 - Y0) / h times the terminal
// voltages, with Y0 and Y1 (n x n complex pairs) evaluated h apart; weight
// is d / h. At DC the real parts alone.
void admittance_sensitivity(InstKnot *knot, int n, const double *Y0, const double *Y1, double weight,
                            const netdev::SensitivityTarget &target);

} // namespace usermod

struct DeviceDescriptor;
// The linear-model kinds (linear_models.cpp): 1 for one of them, 0 otherwise;
// their model flags; whether a descriptor's AC load is theirs.
int linear_model_kind(const DeviceDescriptor *descriptor);
unsigned linear_model_flags(const DeviceDescriptor *descriptor);
bool linear_model_loads(const DeviceDescriptor *descriptor);
