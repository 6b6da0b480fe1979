// Device library: the descriptors of the built-in device kinds, the services
// their entries need from the rest of the system, and the registration of the
// model families that add kinds at start-up.
#pragma once
#include "utils/records.h"

struct DeviceDescriptor;
struct InstKnot;
struct FreqPlan;
struct ModelKnot;
struct ip_param;
struct ip_pvalue;
struct sym_entry;
struct ComplexPair;

void define_sml_linear_models();
void install_new_tarsus_models();
void install_ardent_devices();
void install_linear_user_devices();
void install_special_devices();
// Forgets the static state of the device units between runs.
void reinit_devices(int argument);
// Does nothing; kept as an entry the compiled-model boot may call.
void initialize_user_compiled_nonlinear_models();
// True for a compiled element kind with a nonlinear definition, whose
// harmonic-balance load takes parameters written in freq at each frequency
// of its linear part.
bool ardent_tables_follow_frequency(const DeviceDescriptor *descriptor);

// Called by a kind's ModifyParam for a parameter whose value depends on time;
// warns while a sweep assigns values. Always 1.
int does_param_depend_on_time(const char *parameter, const char *instance);

// ---- Vectors the loads work on ---------------------------------------------------
//
// DC loads are in residual form on the DC solution (the DC analysis's vectors);
// AC loads stamp the matrix and add to the complex right-hand side at the
// present angular frequency.
double *device_dc_solution();
double *device_dc_rhs();
double *device_current_scale();
// The circuit variable dcSourceLevel that DC-type source loads scale by.
double device_dc_source_level();
ComplexPair *device_ac_rhs();
double device_omega();
// The frequency plan's declaration that the listed unknowns (0 for ground)
// share one frequency, for the kinds' frequency-map hooks (slot 36); the
// analyses install it, before which it does nothing.
void set_map_non_converting(void (*map)(const int *nodes, int count, FreqPlan *plan));
void map_non_converting(const int *nodes, int count, FreqPlan *plan);

// ---- Parameter values without the hierarchy ---------------------------------------
//
// The value of a parameter of an instance (what 2), a branch row (what 4) or a
// terminal node (what 5), and a parameter change of an instance; the
// hierarchy's Query and ModifyParam adapters call these. Results: 0 answered or
// applied, 5 refused or unanswered.
int device_query(InstKnot *instance, int what, int id, int terminal, const int *indices,
                  int index_count, ip_pvalue *value);
int device_modify(InstKnot *instance, int id, const int *indices, int index_count,
                  ip_pvalue *value);
// The value of a model parameter of a model knot; 0 answered, 5 not.
int device_query_model(ModelKnot *model, int id, ip_pvalue *value);
// The k-th (from 0) name of a device the instance refers to, as written (a
// coupling's inductors, the elements of controlling currents, correlated
// sources, the element a bias-dependent noise source follows), to be
// resolved from the instance's scope; null past the last. An empty name is a
// slot that names nothing.
const char *device_referred_name(const InstKnot *instance, int k);

// Writes the circuit as held after set-up to the status output (every model
// and instance of every kind, folded at 80 columns); the last write's result.
int print_netlist();

// ---- Node sets and initial conditions ------------------------------------------------

// Set-up raises the "present" flags; the loading switches are the load
// context's (the DC analysis switches node-set loading, the transient's initial
// DC solution initial-condition loading).
struct NodesetFlags {
    int nodesets_present;
    int initial_conditions_present;
};
extern NodesetFlags gNodesetFlags;

// ---- Device kinds registered from this folder --------------------------------------

extern DeviceDescriptor gResistorDescriptor;
extern DeviceDescriptor gResistorWithModelDescriptor;
extern DeviceDescriptor gInductorDescriptor;
extern DeviceDescriptor gMutIndDescriptor;
extern DeviceDescriptor gVoltageSourceDescriptor;
extern DeviceDescriptor gCurrentSourceDescriptor;
extern DeviceDescriptor gSHORT_Descriptor;
extern DeviceDescriptor gNodesetDescriptor;
extern DeviceDescriptor gICDescriptor;
extern DeviceDescriptor gNcorDescriptor;
extern DeviceDescriptor gSDD_Descriptor;
extern DeviceDescriptor gZPortDescriptor;
extern DeviceDescriptor gPortDescriptor;
extern DeviceDescriptor gCapacitorDescriptor;
extern DeviceDescriptor gCapacitorModelDescriptor;
extern DeviceDescriptor gSPortDescriptor;
extern DeviceDescriptor gYPortDescriptor;
extern DeviceDescriptor gHybridDescriptor;
extern DeviceDescriptor gChainDescriptor;
extern DeviceDescriptor gImtMixDescriptor;
extern DeviceDescriptor gStimDescriptor;
extern DeviceDescriptor gPerfDescriptor;

// ---- Sweep plans --------------------------------------------------------------------

// A sweep-plan name given on a parameter (index: the parameter's index − 1).
struct StimReference {
    StimReference *next;
    char *name;
    int index;
};
// Collects the name given on a sweep-plan parameter of an analysis or a plan;
// null, or a message format with one %s for the parameter name.
const char *ParseStimParameter(StimReference **list, const ip_pvalue *value, int index_count,
                               const int *indices);
// Resolves the names seen from the owner (null for an analysis) at set-up and
// empties the reference list, sorting the plans by index.
void NameListToInstanceList(InstKnot *owner, const char *owner_path, StimReference **references,
                            StimInstanceNode **instances);
// The sweep values of the resolved plans (freed with qcl_free) and their
// count; null after an error report (too many points, plans naming each other
// in a cycle, exhausted memory).
double *CreateStimArray(StimInstanceNode *list, int *count);
// The points of the sweep plans named (in that order, each its own group)
// from an analysis or instance path: the plan_points service of the analyses'
// circuit-variable services. 1 with the points (freed with gmem_kv_free), 0
// when no plan was found or the expansion failed.
int SweepPlanPoints(const char *path, char *const *names, int count, double **points, int *point_count);

// ---- Performance goals of the older yield analysis (YieldSpecOld) ----------------------

struct Analysis;
// 1 when the goal instance's expression lies within its limits (or its range
// variable lies outside its range), 0 when it does not or cannot be evaluated.
int performance_is_satisfied(InstKnot *instance);
// The value of the goal instance's expression: 1 with it, 0 (reported) when
// it does not evaluate to a real number.
int performance_value(InstKnot *instance, double *value);
// 1 when the goal applies at the present value of its range variable.
int spec_range_satisfied(InstKnot *instance);
// The analysis a goal instance is evaluated on (null when unresolved).
Analysis *perf_analysis(InstKnot *instance);
// The analyses the circuit's performance goals name (freed with qcl_free).
Analysis **perf_get_analyses(int *count);

// A model knot without model data, linked at the head of the anchor's chain.
ModelKnot *CreateGenericModel(const char *name, ModelKnot *anchor, int count, ip_param *params,
                              char **error);
void DestroyGenericModel(ModelKnot *model);

// Forgets the symbolically defined device's look-up tables of state variables.
void reinit_sdd();
void reinit_fdd();
// The GaAs MESFET unit's symbolic variables and harmonic-balance flags.
void reinit_gaasn();

// Fills the table of built-in kinds in the registry's fixed order.
void register_builtin_kinds();
// The process's registry: the built-in kinds in their fixed order, then the
// kinds the model families and the run control install.
void initialize_device_descriptors();
