// Analysis framework: the analysis kinds' shared entries (the records of the
// kinds and of a circuit's chain are in utils/records.h).
#pragma once
#include <string>
#include <vector>

#include "sym/sym.h"
#include "utils/records.h"
#include "analyses/ac/netparam.h"
#include "analyses/dc/dc.h"
#include "analyses/noise/noise_contrib.h"
#include "analyses/sweep_variables.h"

struct ParamDef;
struct CircuitData;
struct ceh_id;
struct ceh_sensitivity_descriptor;
struct ip_pvalue;
struct ip_param;
struct Analysis;

extern AnalysisDescriptor DataflowEngineDescriptor;
// The table of analysis kinds in registration order, and the Options kind.
extern AnalysisDescriptor *gAnalysisDescriptor[kAnalysisTypeCount];
extern int gAnalysisTypeCount;
extern AnalysisDescriptor gOptionsDescriptor;
// Installs the table for the netlist reader and the help text (set_analysis_kinds).
void install_analysis_kinds();
// The name of the first entry of the kind's table with that id.
const char *GetAnalysisParamName(const AnalysisDescriptor *descriptor, int id);
// The transient kinds "Tran" and "lbtran" (the transient engine defines them).
extern AnalysisDescriptor gTranDescriptor;
extern AnalysisDescriptor gLbtranDescriptor;

// A create entry over the parser's records: reads them into views and calls
// the kind's create over the views.
using AnalysisViewCreate = void *(*)(const char *name, int count, const AnalysisParamView *params, char **error);
void *create_from_params(AnalysisViewCreate create, const char *name, int count, ip_param *params, char **error);
// The parameter-type message formatted with the parameter name (allocated), and
// the scalar value checks of the create entries.
char *analysis_param_message(const char *text, const char *name);
bool analysis_scalar_number(const ip_pvalue *value, double *out);
const char *analysis_scalar_string(const ip_pvalue *value);

// The Options component's record.
struct OptionsData {
    char *name;
};
void *SetOptions(const char *name, int count, ip_param *params, char **error);
void *SetOptionsFromViews(const char *name, int count, const AnalysisParamView *params, char **error);
void FreeOptions(void *record);
int OptionModify(ceh_id *id, ip_pvalue *value);
// Applies one option (mode 1 netlist setting, 2 later change): null, or an
// allocated message.
char *doSetOption(int id, const ip_pvalue *value, int mode);
int GetOptionsFlags(int id, int mask);
const char *GetOptionsParamName(int id);

int GetObservableVoltageAndCurrentIDs(int *count, ceh_id ***ids, int nestLevel);
// The node unknowns (1..m) and branch numbers (1..branch count) an analysis
// writes; the caller frees the array with gmem_kv_free.
int GetObservableVoltageIndices(int *count, int **indices, int nestLevel);
int GetObservableCurrentIndices(int *count, int **indices);

// Harmonic balance: the circuit's pool of spectral vectors and conversion
// matrices, freed with the circuit.
struct ArrayMemoryManager;
void DestroySpectralArrays(ArrayMemoryManager *pool);
void reinit_analyses();

// The DC analysis kind.
extern AnalysisDescriptor gDcDescriptor;
void *dcCreateAnalysis(const char *name, int count, ip_param *params, char **error);
void *dcCreateAnalysisFromViews(const char *name, int count, const AnalysisParamView *params, char **error);
int dcSetUpAnalysis(Analysis *analysis);
int dcDoAnalysis(Analysis *analysis, ceh_sensitivity_descriptor *requests, const char *title, const char *text,
                 int index);
void dcFreeData(DcAnalysisData *dc);
int dcTryNewton(DcAnalysisData *dc, int *iterations);
int dcStraightNewton(int usePresentSolution, DcAnalysisData *dc);
int dcDoEliminateGmin(double *gmin, DcAnalysisData *dc);
int dcGetInitialSolution(DcSolveContext *context);
void dcPrintSolution(int nestLevel);
// Runs a DC analysis with default settings and no output; the operating point
// is left in the circuit's solution. Returns the circuit's error level.
int dcFindOpPoint(const char *name, int restart, void *parameter, double step, double *solution);

// The analysis controller and its ParamSweep kind.
struct ControllorName {
    std::string name;
    int key; // the parameter's index minus one; 0 without an index
};
struct ControllorChild {
    Analysis *analysis;
    int key;
};
struct ControllorData;
// What a controller kind adds to the shared point loop (Monte Carlo, yield,
// design of experiments); a plain sweep has none. Null entries do nothing.
struct ControllorSteps {
    const char *header_prefix; // "MC ", "DOE "
    // Sets the swept variable up over the kind's own points (no plan given); 0 on failure.
    int (*set_up_sweep)(Analysis *analysis, ControllorData *record, SweepVariable *sv);
    // Adjusts the output selection the children write with.
    void (*select_outputs)(ControllorData *record, int *flags);
    // Before the pre-analyses of point `index`; 0 ends the loop.
    int (*start_point)(ControllorData *record, SweepVariable *sv, int index);
    // True while the point's remaining children are to be skipped.
    bool (*stop_children)(ControllorData *record);
    // A child or pre-analysis ended with an error: true when the run goes on
    // (the kind has cleared the errors) with the next point.
    bool (*child_failed)(ControllorData *record);
    // After the children of point `index`; 0 ends the loop.
    int (*after_children)(ControllorData *record, const SweepVariable *sv, const char *title, const char *text,
                          const char *point_text, int index);
    bool (*finished)(ControllorData *record);
    // After the sweep closed and the swept variable was restored.
    void (*end)(ControllorData *record, const char *title, const char *header);
};
struct ControllorData {
    std::string name;
    std::vector<ControllorName> child_names;  // until set-up resolves them
    std::vector<ControllorChild> children;    // in running order
    int status_level = 0;
    std::string sweep_variable;
    std::vector<std::string> plan_names;
    std::vector<double> plan_points;
    int enabled = 1;
    int restore_nominal = 1;
    int save_solutions = 1;
    int save_goal_values = 0;
    Analysis *enclosing = nullptr;
    std::vector<ControllorName> preanalysis_names;
    std::vector<ControllorChild> preanalyses;
    std::vector<std::string> spec_names;
    // The budget linearisation controller: the components to linearise, in
    // ascending order of their names.
    bool budget = false;
    std::vector<std::string> linearize_components;
    // The kind's own steps and record (Monte Carlo, design), freed by the kind.
    const ControllorSteps *steps = nullptr;
    void *kind_record = nullptr;
    void (*free_kind_record)(void *kind_record) = nullptr;
};
extern AnalysisDescriptor gControllorDescriptor;
extern AnalysisDescriptor gBudLinDescriptor;
void *CreateControllor(const char *name, int count, ip_param *params, char **error);
// needs_analysis: the kind runs nothing without a child or goal name.
void *CreateControllorFromViews(const char *name, int count, const AnalysisParamView *params, char **error,
                                bool needs_analysis = true);
int SetUpControllor(Analysis *analysis);
int DoControl(Analysis *analysis, ceh_sensitivity_descriptor *request, const char *title, const char *text,
              int index);
int DoControl1(Analysis *analysis, ceh_sensitivity_descriptor *request, const char *title, const char *text,
               int index);
int ctModifyParam(ceh_id *id, ip_pvalue *value);
void FreeControllor(ControllorData *record);
// The Destroy entry of the controller kinds: the record with its kind's record.
void destroy_controllor(void *record);
// Resolves leading '#' marks of a name against an instance path: each climbs one level.
char *StripPrefixes(const char *path, const char *name);
// Running order of children: key, instance path, depth, ordering class, name.
int cmpAnalysis(const ControllorChild *a, const ControllorChild *b);

// Alter and Unalter: set a circuit variable between analyses and undo it.
struct AlterData {
    std::string name;
    std::string variable;
    ip_pvalue value{};
    ip_pvalue saved{};
    int saved_type = 0; // 0 while nothing is saved
    int status_level = 0;
};
struct UnalterData {
    std::string name;
    std::string alter_name;
    int status_level = 0;
};
extern AnalysisDescriptor gAlterParameterDescriptor;
extern AnalysisDescriptor gUnAlterParameterDescriptor;
void *CreateParameterAlter(const char *name, int count, ip_param *params, char **error);
void *CreateParameterAlterFromViews(const char *name, int count, const AnalysisParamView *params, char **error);
void *CreateUnAlter(const char *name, int count, ip_param *params, char **error);
void *CreateUnAlterFromViews(const char *name, int count, const AnalysisParamView *params, char **error);
void ChangeParameter(AlterData *record, int reset);
int DoAlter(Analysis *analysis, ceh_sensitivity_descriptor *request, const char *title, const char *text, int index);
int DoUnalter(Analysis *analysis, ceh_sensitivity_descriptor *request, const char *title, const char *text,
              int index);
void FreeAlter(AlterData *record);
void FreeUnalter(UnalterData *record);
