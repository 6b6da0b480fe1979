// The OutVar values an analysis writes beside its node voltages and branch
// currents: names resolved once per run, each value evaluated at every
// written point into solution slot 25.
#ifndef ZV_ANALYSES_OUTPUT_VARIABLES_H
#define ZV_ANALYSES_OUTPUT_VARIABLES_H

#include <string>
#include <vector>

struct ceh_id;
struct ceh_sensitivity_descriptor;
struct ip_pvalue;

struct OutputVariables {
    std::vector<ceh_id *> ids;      // null for a column the analysis fills in itself
    std::vector<std::string> names; // full names, as written in the plot
    bool complex_point = false;     // a value is a pair of reals (AC, S-parameters)
    std::vector<double> values;     // one real, or one pair in a complex point, per variable
    std::vector<int> kinds;         // 1 real, 2 complex, per variable
    std::vector<int> first_kinds;   // the kinds of the plot's first point
    std::vector<char> warned;       // each loss is said once per variable and run
    bool written = false;           // the plot has its first point
    bool owns_ids = true;           // false: the ids belong to another record (ShareOutVars)
    OutputVariables() = default;
    OutputVariables(const OutputVariables &) = delete;
    OutputVariables &operator=(const OutputVariables &) = delete;
    ~OutputVariables();
    bool empty() const { return ids.empty(); }
    // Releases the ids; the record can be set up again.
    void clear();
};

// Resolves each name relative to the analysis path; a name that resolves to
// nothing is warned about ("Unknown variable or parameter") and left out, so
// the others are still written.
void SetUpOutVars(const char *path, const std::vector<std::string> &names, OutputVariables &out);
// Fills `to` with the resolved variables of `from` (the columns the analysis
// fills in itself left out) for a plot of its own: the ids stay `from`'s,
// which must outlive `to`, so the resolution and its warnings happen once.
void ShareOutVars(const OutputVariables &from, OutputVariables &to);
// Appends a column whose value the analysis writes itself (a result of the
// run beside the variables): no id, not a number until it is set.
void AddOutVarColumn(OutputVariables &out, const char *name);
// Sizes the value and kind arrays for real or complex points.
void SizeOutVars(OutputVariables &out, bool complex_point);
// Defines slot 25 of the open sweep for the variables as they are sized, on
// the given grid; nothing without variables.
void DefineOutVarsSlot(const OutputVariables &out, int grid = 1);
// Both of the above.
void DefineOutVarsToOutput(OutputVariables &out, bool complex_point, int grid = 1);
// Evaluates every variable at the present point into values and kinds, with
// the circuit's output-evaluation flag set.
void ProcessVariables(OutputVariables &out);
// A spectrum's variables at the frequency being written: each a pair, kind 2
// when complex, with no real/complex bookkeeping across the plot (each
// frequency of a spectrum is its own value). Columns without an id keep the
// value the analysis put there. With evaluable false (the frequency could
// not be set) every variable is written as 0 with its warning.
void ProcessSpectralVariables(OutputVariables &out, bool evaluable = true);
// Replaces a value that cannot be written (not a number, an array) by the
// real 0.0; 1 and a warning naming the variable when it did.
int CheckOutputVarValue(ip_pvalue *value, const char *name);
// What the output functions inside an output variable's expression need the
// analysis to compute (the derivatives that `deriv', `sens' and `delay' read),
// added to `request'. The built-in functions install it; 1 on success, 0
// after a warning.
using OutVarRequestSetUp = int (*)(const ceh_id *id, const char *name, ceh_sensitivity_descriptor *request);
void set_outvar_request_setup(OutVarRequestSetUp setup);
// That set-up for one expression id into `request'; 0 when none is installed.
int SetUpOutVarRequest(const ceh_id *id, const char *name, ceh_sensitivity_descriptor *request);
// Runs that set-up for every resolved variable: a variable whose set-up fails
// is left out with the warning "Expression `%s' ignored.". When the variables
// ask for anything, *merged is a new request (freed with
// ceh_free_sensitivity_descriptor) holding `base' (may be null) and what they
// ask; otherwise it is null. 0 after exhausted memory.
int SetUpOutVarRequests(OutputVariables &out, const ceh_sensitivity_descriptor *base,
                        ceh_sensitivity_descriptor **merged);
// Points slot 25 of a point record at the evaluated values (null without
// variables) and returns the kinds to pass to the write.
const int *OutVarsToSlots(OutputVariables &out, void **solution);

#endif
