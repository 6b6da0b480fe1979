// The circuit hierarchy: every nameable thing of a flattened circuit (calls,
// devices, models, analyses, nodes, parameters, netlist variables and
// expressions) lives in directories of the symbolic engine, and the rest of the
// system holds it through a ceh_id. This header also gives the instantiation
// entries, the flattener, the flat design and the netlist control step.
#pragma once
#include <string>
#include <vector>

struct sym_entry;
struct sym_directory;
struct ip_pvalue;
struct ip_param;
struct ip_cell;
struct ip_call;
struct ip_exprdef;
struct ip_funcdef;
struct InstKnot;
struct ModelKnot;
struct Analysis;
struct AnalysisDescriptor;
struct DeviceDescriptor;
struct flat_dsn;
struct st_table;
struct ip_range;

// ---- Identifiers --------------------------------------------------------------------

enum CehKind {
    CEH_UNKNOWN = 0,
    CEH_SUBCIRCUIT_CALL = 1,
    CEH_DEVICE = 2,
    CEH_CIRCUIT = 3,
    CEH_ROOT_DIRECTORY = 4,
    CEH_NODE = 5,
    CEH_ANALYSIS = 6,
    CEH_TERMINAL = 7,
    CEH_PORT = 8,
    CEH_HARMONICS = 9,
    CEH_DEVICE_PARAMETER = 10,
    CEH_EXPRESSION = 11,
    CEH_VARIABLE = 12,
    CEH_ANALYSIS_PARAMETER = 13,
    CEH_MODEL = 14,
    CEH_MODEL_PARAMETER = 15,
    CEH_PORT_PAIR = 16,
    CEH_SUBCIRCUIT_DEFINITION = 17,
    CEH_ARRAY_FROM_CALLS = 18,
    CEH_LIST = 19,
};

constexpr int kCehMaxIndices = 13;

struct ceh_id {
    int kind;
    int number;
    int n_indices;
    int indices[kCehMaxIndices];
    char *name;       // last component of the resolved text (not owned)
    void *owner;      // InstKnot, ModelKnot, Analysis, call record, or the member array of a list
    sym_entry *entry; // hierarchy directory, or the variable or expression entry
};

// The tag a hierarchy directory carries in its info word.
struct dir_info {
    unsigned short type; // 1 call, 2 device, 4 and 5 node, 6 analysis, 14 model, 18 definition
    void *data;          // owner record; the node number for nodes; the call list for definitions
};

// The calls of one subcircuit definition (a definition's tag data).
struct ceh_call_list {
    int capacity;
    int count;
    sym_directory **calls;
};

extern const char *const ceh_types[19];

ceh_id *ceh_clear_id(ceh_id *id);
void ceh_set_subckt_id(ceh_id *id, void *call, sym_entry *directory);
void ceh_set_device_id(ceh_id *id, InstKnot *instance, sym_entry *directory);
void ceh_set_node_id(ceh_id *id, int number, int kind);
void ceh_set_analysis_id(ceh_id *id, Analysis *analysis, sym_entry *directory);
void ceh_set_terminal_id(ceh_id *id, int index, InstKnot *instance, sym_entry *directory);
void ceh_set_port_id(ceh_id *id, int port, void *owner, sym_entry *entry);
void ceh_set_device_parameter_id(ceh_id *id, int parameterId, InstKnot *instance, sym_entry *directory);
void ceh_set_expression_id(ceh_id *id, sym_entry *expression);
void ceh_set_variable_id(ceh_id *id, sym_entry *variable);
void ceh_set_analysis_parameter_id(ceh_id *id, int parameterId, Analysis *analysis, sym_entry *directory);
void ceh_set_model_id(ceh_id *id, ModelKnot *model, sym_entry *directory);
void ceh_set_model_parameter_id(ceh_id *id, int parameterId, ModelKnot *model, sym_entry *directory);
void ceh_set_port_pair_id(ceh_id *id, int port1, int port2);
void ceh_set_id_indices(ceh_id *id, int count, const int *indices);

int ceh_ids_are_equal(const ceh_id *a, const ceh_id *b);
int ceh_eliminate_duplicate_ids(int count, ceh_id *ids);
int EliminateDuplicateIDs(int count, ceh_id *ids);

// Resolves a hierarchical name from the directory `path` (null: the current
// directory); an unknown name leaves the id of kind 0. `name` is modified during
// the call and restored before it returns.
void ceh_name_to_id(const char *path, char *name, ceh_id *id);
void ceh_name_to_id_in_parent(const char *path, char *name, ceh_id *id);
// The full hierarchical name; the buffer holds 1,024 bytes or more.
char *ceh_format_name(char *buffer, const ceh_id *id);
char *ceh_format_def_name(char *buffer, const ceh_id *id, char **definition);
char *ceh_get_syz_parameter_name(char *buffer, int i, int j, int letter);
char *ceh_get_scatter_name(char *buffer, int i, int j);
char *ceh_get_y_parameter_name(char *buffer, int i, int j);
char *ceh_get_z_parameter_name(char *buffer, int i, int j);
const char *ceh_get_instance_pathname(const InstKnot *instance);

int ceh_query(ip_pvalue *result, int what, const ceh_id *id, const AnalysisDescriptor *analysis);
void ceh_get_number_of_terminals(ip_pvalue *result, const ceh_id *id);
void ceh_terminal_to_node(ip_pvalue *result, const ceh_id *id);
void ceh_get_branch_eqn(ip_pvalue *result, const ceh_id *id);
void ceh_device_to_nodes(ip_pvalue *count, const ceh_id *id, int max, int *nodes);
void ceh_find_parent_subcircuit(ceh_id *id, const sym_entry *entry);

// ---- Building the hierarchy ------------------------------------------------------------

struct ceh_builtin_variable {
    const char *name;
    double value;
    const char *unit;
    const char *description;
    int type; // 1 integer, 2 real
    sym_entry *entry;
};
struct ceh_builtin_expression {
    const char *name;
    const char *definition;
    const char *unit;
    const char *description;
    sym_entry *entry;
};
extern ceh_builtin_variable ceh_builtin_variables[];
extern const int ceh_n_builtin_variables;
// Grows by one each time the built-in variables get their entries.
extern unsigned ceh_builtin_generation;
extern ceh_builtin_expression ceh_builtin_expressions[];
extern const int ceh_n_builtin_expressions;
// The value of `_default`: a parameter set to it keeps the kind's default.
extern const double kCehDefaultMarker;

void ceh_initialize();
void ceh_uninitialize();
void ceh_push_directory(const char *path);
void ceh_pop_directory();
sym_directory *ceh_enter_subcircuit_definition(const char *name);
void ceh_leave_subcircuit_definition();
// `calls`: how many calls the cell makes, each of which will enter a
// subdirectory of the one entered here, as each of the n + m nodes does.
void ceh_enter_subcircuit(const char *name, int n, const char *const *names, int m, const char *const *moreNames,
                          const int *numbers, int calls);
void ceh_leave_subcircuit(const char *definition, void *call);
sym_directory *ceh_enter_device(const char *name, int isInstance);
void ceh_leave_device(void *owner, int kind);
void ceh_load_global_expressions_and_functions(int nExpr, ip_exprdef *exprs, int nFunc, ip_funcdef *funcs);
void ceh_load_expressions_and_functions(int nExpr, ip_exprdef *exprs, int nFunc, ip_funcdef *funcs, int resolve);
// Parameters of a subcircuit call become variables and expressions of the
// call's directory; those of a device or model become evaluated values with
// their dependencies recorded. Values are rewritten in place as engine values
// (see FlatParam in flatten.cpp for the record the device kinds read).
char *ceh_resolve_references(int ignored, sym_entry *expression);
char *ceh_check_number_of_function_arguments(sym_entry *expression, int mode);
// The parser's check of a new engine expression (a message, released with MMfree).
char *ceh_check_expression_arguments(sym_entry *expression);
// With `call`, the report names the file and line where the call was written.
int ceh_evaluate_expression(const sym_entry *expression, ip_pvalue *result, const char *text,
                            const ip_call *call = nullptr);
// Records that the device parameter `parameterId` of the device being entered
// is computed by `expression`, so that altering a variable it reads updates it.
void ceh_add_parameter_dependency(int parameterId, int kind, sym_entry *expression, const int *indices,
                                  int indexCount);
int ceh_get_parameter_id_during_instantiation(int parameterId, ceh_id *id);
void ip_add_analysis_to_queue(Analysis *analysis);
void ceh_print_dependencies(st_table *table);

// ---- Values, alteration and update -------------------------------------------------------

void ceh_get_value(const ceh_id *id, ip_pvalue *value);
void ceh_get_parameter_value(ip_pvalue *value, const ceh_id *id, const void *ignored,
                             const AnalysisDescriptor *analysis);
int ceh_sym_evaluate(ip_pvalue *value, const sym_entry *entry);
// The current into a terminal in the running analysis (DC real, AC complex).
void ceh_get_current(ip_pvalue *value, const ceh_id *terminal, const AnalysisDescriptor *analysis);
void ceh_get_small_signal_current(ip_pvalue *value, const ceh_id *terminal, const AnalysisDescriptor *analysis);
int sym_evaluate_get_real(double *x, const sym_entry *entry);
int sym_evaluate_get_complex(double x[2], const sym_entry *entry);
int ceh_alter(const ceh_id *id, const ip_pvalue *value);
int ceh_alter_value(const ceh_id *id, const ip_pvalue *value);
int ceh_alter_value_for_device(const ceh_id *id, const ip_pvalue *value, const ceh_id *only);
int ceh_update_all();
int ceh_update_device(const ceh_id *only);
int ceh_update_model(const ceh_id *only);
// Updates the object `only` with the variable `id` (the frequency) set to the
// rational function f, so that each parameter that is an expression of it
// reaches its owner as a rational function; then restores the variable and
// updates again. The number of expressions that were not rational functions
// (0: all were delivered), or 1 when the rational update itself failed.
int ceh_update_device_rats(const ceh_id *only, const ceh_id *id);
void ceh_clear_dirty_list();
void ceh_alter_temp(double celsius);
int ceh_get_dependencies(ceh_id ***ids, const ceh_id *variable);
int ceh_test_param_flag(const ceh_id *id, int mask);
// 1 when the parameter, or a parameter that depends on the variable, carries a
// bit of `mask` (16 for the variable temp always).
int ceh_test_flag_dependence(const ceh_id *id, int mask);
// The value with the unit of the quantity the identifier names.
char *ceh_format_number(char *buffer, const ceh_id *id, const ip_pvalue *value, int precision);
char *ceh_format_real_number(char *buffer, const ceh_id *id, double value, int precision);
int ceh_dependent_on_variable(const ceh_id *id, const ceh_id *other);
// Number of identifiers waiting in the dirty list (tests and diagnostics).
int ceh_dirty_count();

// ---- Solution and sensitivity requests -------------------------------------------------

constexpr int kCehRequestSlots = 55;

// The identifiers one kind of solution quantity is wanted for (owned).
struct ceh_request_slot {
    int count;
    ceh_id *ids;
};
// Identifiers pointed to, not owned.
struct ceh_request_list {
    int count;
    ceh_id **ids;
};
struct ceh_solution_descriptor {
    ceh_request_slot slots[kCehRequestSlots];
};
struct ceh_sensitivity_descriptor {
    ceh_solution_descriptor solution;
    ceh_request_list lists[2]; // slots 55 and 56: 56 holds the independent variables
};

void ceh_initialize_solution_descriptor(ceh_solution_descriptor *d);
void ceh_clear_solution_descriptor(ceh_solution_descriptor *d);
void ceh_initialize_sensitivity_descriptor(ceh_sensitivity_descriptor *d);
void ceh_clear_sensitivity_descriptor(ceh_sensitivity_descriptor *d);
ceh_sensitivity_descriptor *ceh_new_sensitivity_descriptor();
void ceh_free_sensitivity_descriptor(ceh_sensitivity_descriptor *d);
int ceh_merge_solution_descriptors(ceh_solution_descriptor *into, const ceh_solution_descriptor *from);
int ceh_merge_sensitivity_descriptors(ceh_sensitivity_descriptor *into, const ceh_sensitivity_descriptor *from);
int ceh_merge_ceh_id_arrays(ceh_id ***array, const ceh_id **from, int *count, int n);

// ---- Instantiation ---------------------------------------------------------------------------

extern st_table *DAC_RefTab;
void ParseInit();
int ip_define_primitive(const char *name, void *knot, int terminalCount, int modelCount, DeviceDescriptor *modelOwner,
                        int instanceCount, DeviceDescriptor *instanceOwner, AnalysisDescriptor *analysis);
char *InstantiateModel(const char *path, ModelKnot *anchor, int count, ip_param *params, ModelKnot **model);
char *InstantiateDevice(void *knot, int nodeCount, const int *nodes, int count, ip_param *params, const char *path,
                        void **slot, int *kind);
InstKnot *CreateInstanceKnot(const char *path, ModelKnot *model, int nodeCount, const int *nodes);
void DestroyInstanceKnot(InstKnot **instance);
int KwdSearch(const void *table, int count, const char *name);
// An instance or model whose parameters came in part from a data-access row
// (`AllParams`): bit i of `given` is set when entry i of the kind's parameter
// table was written explicitly, so that re-applying the row skips it.
struct dac_ref {
    void *record; // the InstKnot, or the model record
    int is_model;
    unsigned char *given;
};
// Replaces a trailing AllParams entry of a flattened parameter list by one
// entry per column of the data-access row that names a parameter of the
// kind's table and was not given explicitly. Returns the list to use (the
// given one when nothing was appended; otherwise a new one that
// free_all_params releases) and its length; on a fault, an error text.
ip_param *AppendAllParams(int *countOut, ip_param *params, int count, const DeviceDescriptor *descriptor, int isModel,
                          dac_ref **ref, const char **error);
void free_all_params(ip_param *merged, int count, int appendedFrom);
// The primitive record of a cell (device kind or analysis kind), or null.
struct ip_prim *ip_primitive_of(const ip_cell *cell);
// The device kind of a predefined primitive cell; null for any other cell.
DeviceDescriptor *ip_primitive_device(const ip_cell *cell);
// The same for a primitive's parser record.
DeviceDescriptor *ip_prim_device(const ip_prim *prim);

// ---- Optimisation, statistics and design-of-experiment ranges ---------------------------
// A range record as the optimiser reads it: the parse-side record with its
// bounds turned into anonymous engine expressions. The definition's range slot
// points at `parsed`, a copy of the parser's record whose converted trees are
// cleared.
struct OpkInvarRange {
    ip_range *parsed;       // form, class, distribution, flags
    sym_entry *variable;    // the variable or expression the range varies
    sym_entry *bounds[3];   // nominal or minimum, maximum, step (null when absent)
    void *distribution;     // a named distribution's data record (kind 5)
    const ip_range *origin; // the record this one was copied from: the same annotation in an earlier call
};
// One varied value: its identifier and its three ranges.
struct OpkInvar {
    ceh_id id;              // kind variable; number = the assignment's parameter id, -1 for an expression
    int marker;             // 9 when the nominal value is not a constant
    OpkInvarRange *opt;
    OpkInvarRange *stat;
    OpkInvarRange *doe;
};
// A named distribution written as a density built-in of a netlist
// expression: the built-ins install the reader, which answers 0 when
// `object` is not one of their distributions, 1 with its (x, density) pairs
// in increasing x, and -1 with the reason it cannot be drawn in `fault`.
using NamedDensityReader = int (*)(const void *object, std::vector<double> *points, std::string *fault);
void ceh_set_named_density_reader(NamedDensityReader reader);
// The reader's answer, the pairs also passing ceh_density_fault.
int ceh_named_density(const void *object, std::vector<double> *points, std::string *fault);
// Why n (x, density) pairs in increasing x are no density a statistical
// range can draw from (fewer than three points, a negative or non-finite
// value, not zero at both ends), or null.
const char *ceh_density_fault(const double *pairs, int n);
int ceh_expr_has_enabled_opt_range(const ip_exprdef *e);
int ceh_expr_has_enabled_stat_range(const ip_exprdef *e);
// Range kinds: 1 optimisation, 2 statistics, 3 design of experiment.
OpkInvarRange *alloc_range_opkinvar(int rangeKind, sym_entry *variable, int mode, int parameterId);
// `param` is the assignment the definition came from (null for a netlist
// expression); `mode` the loading mode (-1 for a netlist expression).
void opt_stat_doe_encode_range(ip_exprdef *e, const ip_param *param, int mode);
void opt_stat_doe_simplify_range(ip_exprdef *e);
// The encoded record behind a definition's range slot, or null when the slot
// still holds the parser's record.
OpkInvarRange *ceh_encoded_range(const ip_range *range);
OpkInvar *ceh_opk_invar(const sym_entry *variable);
// Releases the circuit's OpkInvar table and every range record.
void ceh_free_opk_invars();
// ---- Flattening and the flat design ---------------------------------------------------------

extern int ip_num_nets;
extern int ip_level;
int ip_flatten(int allowNoAnalysis);
int pin_to_node(const InstKnot *instance, int i);
int num_dev_pins(const InstKnot *instance);
int insert_device(flat_dsn *flat, InstKnot *instance, int flags);
int delete_device(flat_dsn *flat, InstKnot *instance, int unlink);
int new_node(flat_dsn *flat, int makeDirectoryEntry);
int num_dev_in_dsn(flat_dsn *flat);
int num_nodes_in_dsn(flat_dsn *flat);
InstKnot *add_subckt_call(flat_dsn *flat, const char *name, int nodeCount, const int *nodes);
InstKnot *get_call_list(flat_dsn *flat);
int get_conn_dev_pins(flat_dsn *flat, int node, int capacity, InstKnot ***instances, int **pins);
// Each calls the function for every live device (in entry order) or live node
// (in number order) until it returns 0; the last return value, 1 for none.
int foreach_dev_in_dsn(flat_dsn *flat, int (*function)(flat_dsn *, InstKnot *, void *), void *data);
int foreach_node_in_dsn(flat_dsn *flat, int (*function)(flat_dsn *, int, void *), void *data);
// Closes the gaps removals left in the node and device arrays, so that
// devices can be reached by index.
int random_access(flat_dsn *flat);
// Null until the device array is compact, or for an index out of range.
InstKnot *get_dev_by_index(flat_dsn *flat, int i);
int get_index_by_flat_device(flat_dsn *flat, const InstKnot *instance);
// Replacement records: `update` rebuilds the outputs from the inputs (nonzero
// on success). Altering a device among the keys marks its record and every
// record depending on it dirty; the update after an alter reruns them.
typedef int (*rpl_update_function)(int inputCount, InstKnot **inputs, int outputCount, InstKnot **outputs);
int install_rpl_knot(flat_dsn *flat, int inputCount, InstKnot **inputs, int outputCount, InstKnot **outputs,
                     rpl_update_function update);
void set_rpl_dirty_flag(flat_dsn *flat, const InstKnot *key);
int update_rpl_knots(flat_dsn *flat);
ip_param *id_to_param(ip_param *params, int count, int id);
