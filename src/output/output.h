// Result output: output handles that write analysis solutions to rawfiles,
// the sweeps, solution slots and points through which every analysis writes,
// and the plot variables each plot declares.
#pragma once
#include <string>
#include <vector>
#include "output/rawfile.h"
#include "output/sparam_file.h"
#include "utils/units.h"

struct Analysis;
struct ceh_id;
struct ip_pvalue;

constexpr int kSolutionSlotCount = 55;

// Destinations of a handle.
enum OutModeBits { kOutRawfile = 0x1, kOutDatasetServer = 0x2, kOutDatasetFile = 0x4, kOutDatasetMemory = 0x8 };
// Value kinds of a solution slot.
enum OutValueFlags { kOutReal = 0x1, kOutComplex = 0x2, kOutInteger = 0x4, kOutString = 0x80, kOutByte16 = 0x100 };

// One open output sweep.
struct out_sweep {
    char *title;
    char *variable_name;          // null when the sweep has no circuit variable
    int independent;
    int has_indep_variable;
    int needs_indep_variable;
    int counter;                  // index of the current point; -1 at open
    const ceh_id *id;             // the swept variable (not owned), or null
    int value_type;               // 0 none, 1 integer, 2 real, 3 complex (the sym value types)
    double value[2];              // the current value
    double last_value[2];         // the value taken last (re, im)
    long long value_count;        // values taken so far
    double *values;               // the values an outer sweep took as inner sweeps opened:
    long long listed_count;       //   reals, or (re, im) pairs once complex
    long long value_capacity;
    int values_complex;
    int mixer_count;
    int mixer[13];
    long long planned_points;     // the points the analysis plans for the sweep; 0 when it does not say
    out_sweep *next;              // the next outer sweep
};

// One solution slot of a sweep head.
struct out_solution_descriptor {
    int count;                    // 0: slot not defined
    int flags;
    int plot;
    int grid;
    int raw_type;
    int mix_operation;
    int largest_index;
    // The indices, the name and attribute tables and their texts live in one
    // block (storage), so a slot of n values is one allocation, not n + 3.
    int *indices;
    char **names;
    char **attributes;            // per value, or null
    void *storage;
};

// A sweep head: the open sweeps of a handle (or of an auxiliary family of plots)
// and the slots of the plot being written.
struct sweep {
    int inner_sweep_open;
    int values_per_point;
    out_sweep *sweep_parameters;  // innermost first
    int slot_count;
    out_solution_descriptor *slots;
    int *output_kinds;
    int output_kind_count;
    wrd_file *aux_writer;
    void *dataset_leaf;
    char *current_sweep_name;
    out_sweep *shared_list;       // auxiliary heads: the main head's sweeps that this head shares
    int point_complex;            // the open plot's points are complex
};

// Output handles.
int out_open_data(const char *datasetName, const char *rawfilePath, const char *inputFileName, int rawFormat,
                  int rawDigits, int nutmegFormat);
int out_select_handle(int handle);
int out_current_handle();
void out_close_data(int parts);
void out_close_all_data(int parts);
sweep *out_sweep_head();
int out_set_sweep_head(sweep *head);
wrd_file *out_rawfile_ptr();
const char *get_dataset_directory();
// The folder into which a local dataset of this name really goes: the dataset
// directory, or the folder a name with a path part leads to (resolved). A
// static text overwritten by the next call.
const char *get_dataset_folder(const char *name);
const char *get_dataset_name();
// The file of a local dataset of this name: ".ds" added to a last part
// without '.', a relative name below the dataset directory.
std::string dataset_file_path(const char *name);
// Releases the dataset variables of the current handle; later points create
// or find them again.
void out_flush_dataset();
struct ZVvar;
struct ZVdataNode;
// The first variable of the handle's chain with that name (null: the first).
ZVvar *out_get_tree(int handle, const char *name);
// The data node at one sweep index per independent of the variable, or null.
ZVdataNode *out_get_node(ZVvar *variable, const int *indices);
void reinit_output();
// Installs the reader through which the circuit hierarchy takes the
// parameter values of an AllParams value (a dataset access record).
void install_dataset_record_cells();

// Sweeps, slots and points.
out_sweep *out_open_sweep(const char *optimiserName, const char *title, const ceh_id *variable, int independent);
// The same with the variable's full name given directly (null: no variable).
out_sweep *out_open_sweep_named(const char *optimiserName, const char *title, const char *variableName,
                                const ceh_id *variable, int independent);
void out_set_sweep_value(out_sweep *s, const ip_pvalue *value);
void out_set_mixer_index_values(out_sweep *s, int count, const int *indices);
void out_needs_indep_variable(out_sweep *s, int flag);
out_sweep *out_reopen_sweep(out_sweep *s, int counter);
void out_close_sweep(out_sweep *s, const char *newTitle);
int out_define_solution(int slot, int rawType, int count, int flags, const char *const *names, const int *indices,
                        int plot, int grid, int mixOperation, const char *const *attributes);
int out_define_solution_aux(sweep *head, int slot, int rawType, int count, int flags, const char *const *names,
                            const int *indices, int plot, int grid, int mixOperation,
                            const char *const *attributes);
// solution: kSolutionSlotCount vectors indexed by slot (null entries skipped).
// 0 when written; kOutSweepCut when written and the circuit's point check
// asks the analysis to end its sweep (its loops end on any status above 0);
// above 3 an output error.
constexpr int kOutSweepCut = 1;
int out_write_solution_vector(void *const *solution, const int *outputKinds);
int out_write_solution_vector_aux(int handle, sweep *head, void *const *solution, const int *outputKinds);
void out_free_sweep(sweep *head);
// A reader of the points the analyses write through the main head: while one
// is installed each point goes to it first, and a point it takes (answer 1)
// is not written. The optimisation and yield analyses read their goals from
// the points of the analyses they run this way. Null removes it.
using OutputPointObserver = int (*)(sweep *head, void *const *solution);
void out_set_point_observer(OutputPointObserver observer);

// The calls through which the measurement-expression layer above follows the
// main head: a sweep opened on it, one about to close, and each point once
// it is written (not a point an observer took). Installed by that layer;
// null entries are skipped.
struct OutputSweepCalls {
    void (*opened)(sweep *head);
    void (*closing)(sweep *head);
    void (*written)(sweep *head, void *const *solution);
};
void out_set_sweep_calls(const OutputSweepCalls &calls);

// Auxiliary sweep heads: a second family of plots beside the main one, written
// to a file of their own and appended to the handle's rawfile at the end.
// sharing: 0 the main head's sweeps but the innermost, 1 all, 2 none.
sweep *out_init_sweep_aux(int handle, int sharing, const char *rawfilePath);
out_sweep *out_open_sweep_aux(sweep *head, const char *title, const char *variableName, int independent);
void out_set_sweep_value_aux(sweep *head, const ip_pvalue *value);
void out_close_sweep_aux(int handle, sweep *head, const char *newTitle);
int out_uninit_sweep_aux(int handle, sweep *head);
// The result name of a title, in a static text overwritten by the next call.
const char *out_get_name_indices(const char *title, int *count, int *indices);

// The full hierarchical name of a circuit id, installed by the hierarchy.
using OutputIdNamer = const char *(*)(const ceh_id *id, char *buffer, int size);
void set_output_id_namer(OutputIdNamer namer);

// Solution naming: node voltages in slot 0 (at unknown number - 1), branch
// currents in slot 1 (at branch number - 1).
int DefineSolutionNamesToOutput(int level, int flags, int plot, int grid, int mixOperation);

// Port results. The analysis hands over its ports in list order before it
// defines them; a pair names the response at port `row` to a drive at port
// `column`, at position column index x n + row index.
struct OutputPort {
    int number;
    int driven;
};
struct OutputPortPair {
    int row, column, position;
};
void SetOutputPorts(const OutputPort *ports, int count);
std::vector<OutputPortPair> GetOutputPortPairs();
// Slots 2, 3, 4: "S[%d,%d]", "Y[..]", "Z[..]", complex.
int DefineSParameterNamesToOutput(int grid);
int DefineYParameterNamesToOutput(int grid);
int DefineZParameterNamesToOutput(int grid);
// Slot 24 "PortZ[%d]" (complex) and slot 41 "PortPower[%d]" (real), per port.
int DefineZ0_ToOutput(int grid);
int DefineLSSP_PortPowerToOutput(int grid);
// Group delays of the port pairs: slots 19, 20, 21 ("S.delay[%d,%d]"...)
// for the letters asked in pairs[] (S, Y, Z).
struct GroupDelayRequest {
    int pairs[3];
};
int DefineGroupDelayNamesToOutput(const GroupDelayRequest *request, int flags, int grid);
// Port noise: slots 29-31 "Sopt", "Rn", "NFmin" (two ports with the noise
// parameters), 32-33 "nf[%d]", "te[%d]", 34 "icor[%d,%d]"; with node noise,
// slot 54 contributors, 27 node voltages and 28 branch currents (".noise").
struct NoiseNamesRequest {
    int grid = 1;
    int node_noise = 0, two_port = 0, correlation = 0, noise_parameters = 0;
    int node_count = 0;
    const int *nodes = nullptr;        // unknown numbers
    const int *second_nodes = nullptr; // null, or per node: 1 or more gives a differential value
    int branch_count = 0;
    const int *branches = nullptr;     // branch indices from 1
    int noise_mode = 0;                // 1: phase noise (defined by the spectral analyses)
    int phase_noise = 0;
    int contributor_count = 0;
    const char *const *contributor_names = nullptr;
    const int *contributor_positions = nullptr;
};
int DefineNoiseParametersToOutput(const NoiseNamesRequest *request);
// True for a node name that the netlist reader generated ("_net12", "x._Node7").
int IsNLQ_NodeName(const char *name);
void reinit_solution_names_sp();
// Derivatives (slots 5, 7-9: "<node><variable>.deriv", "S<variable>.deriv[2,1]")
// and sensitivities (slots 11, 13-15, ".sens") of an analysis's request, one
// value per variable and requested id, variable by variable.
struct ceh_sensitivity_descriptor;
int DefineSensitivityNamesToOutput(const ceh_sensitivity_descriptor *request, int flags, int grid);
// Group delays of the request's node ids (slot 17, "<node>.delay") and port
// pairs (slots 19-21, "S.delay[2,1]"...), real.
int DefineRequestedGroupDelayNamesToOutput(const ceh_sensitivity_descriptor *request, int flags, int grid);
// Budget terminal voltages (slot 39) and currents (slot 40), complex, and
// their planned frequencies (slot 52, real; none when the list is empty).
int DefineBudSolutionNamesToOutput(int flags, int grid, const std::vector<std::string> &voltageNames,
                                   const std::vector<std::string> &currentNames,
                                   const std::vector<std::string> &frequencyNames);

// Plot variables.
char *get_variable_style_string(char *text, const char *leading, const char *kind, int independent, int mixer,
                                int mixOperation, int askOperation, int rawType);
const char *type_kwd(int flags);
int declare_output_variable(int rename, const char *name, int rawType, int index, const char *style, wrd_file *w);
int begin_inner_sweep(int handle, sweep *head, const int *outputKinds);
// Dataset value types (ZV_* codes) of slot value-kind flags and of expression values.
int wrd2zvvar(int flags);
int sym2zvvar(const ip_pvalue *value);
// Converts one value into a dataset cell; sourceType is a dataset value type
// and position counts in elements of that type. 0, or 4 when it cannot.
struct ZVdataElement;
int set_elem_value(int destinationType, ZVdataElement *element, int sourceType, const void *source, int position);

