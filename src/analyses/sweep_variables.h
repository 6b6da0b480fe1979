// Sweep variables: one swept netlist variable or parameter with its points,
// applied to the circuit and passed to the output sweep point by point.
#pragma once
#include <cstddef>

#include "utils/circuit_variables.h"

struct Analysis;
struct ceh_id;
struct ip_pvalue;
struct out_sweep;

struct SweepVariable {
    int current;
    int count;
    const char *name;        // the caller's text, not copied
    char formatted_name[256];
    double *points;
    ceh_id *id;              // from the hierarchy, released by FreeSweepVariable
    double nominal[2];       // the value before the sweep: real, or (re, im)
    int nominal_type;        // 0 undefined, 1 integer, 2 real, 3 complex
    int is_frequency;
    int is_time;
    int capacity;
};

void InitializeSweep(SweepVariable *sv, const char *name);
int GetParamID(ceh_id **id, const char *name, const Analysis *analysis);
int InitializeSweepVariable(SweepVariable *sv, ceh_id *id, const Analysis *analysis);
// points/count: the points of the sweep plan (null for none); the first is applied at once.
int SetUpInitSweepVariables(const char *name, const Analysis *analysis, SweepVariable *sv, const double *points,
                            int count);
int SetUpInitSweepDefault(const char *name, SweepVariable *sv, const Analysis *analysis, int n);
int SetUpDefaultFreqSweep(const Analysis *analysis, SweepVariable *sv, double frequency);
int SetUpMCSweep(const char *name, const Analysis *analysis, SweepVariable *sv, int first, int last);
int doeSetUpSweep(const char *name, const Analysis *analysis, SweepVariable *sv, int n);
int SetUpSweepVariable(const char *name, const Analysis *analysis, SweepVariable *sv, double start, double step,
                       double stop);
int SetSweepValue(const ceh_id *id, double value, int level);
int SetSweepValueFromSweep(SweepVariable *sv);
int SetOutputSweepValueFromSweep(const SweepVariable *sv, out_sweep *output);
int SetOffsetOutputSweepValueFromSweep(const SweepVariable *sv, out_sweep *output, double offset);
// Alters the variable back to the value it had when the sweep was set up.
int RestoreNominalValue(SweepVariable *sv);
void FreeSweepVariable(SweepVariable *sv);
char *GenerateSweepTitle(char *buffer, const SweepVariable *sv, int i, int j);
char *PercentOfSweep(char *buffer, double value, const SweepVariable *sv, int k);
void GetSweepMinMax(const SweepVariable *sv, double *minimum, double *maximum);

// Progress line of a sweeping analysis at its present point, from the line the
// analysis titles its output with ("DC <path> <netlist> <text> <sweep>"); kept
// in the current circuit and sent to the status window, at a throttled rate.
// `sweep` is null for an analysis that sweeps nothing itself; outermost drops
// the figure of the running sweep.
void UpdateStatus(const char *line, const SweepVariable *sweep, int outermost);
// The text UpdateStatus sends, compressed to StatusWidth() characters.
char *ComposeStatusLine(char *buffer, size_t size, const char *line, const SweepVariable *sweep,
                        int outermost);

// Analysis state variables: _dc_state and the others are 1 while their
// analysis runs. A cache keeps the resolved id of its one variable between
// calls (release it with release_analysis_state).
int set_analysis_state(ceh_id **cache, const char *name, int value);
// Lets a cache's id go; the cache is empty afterwards.
void release_analysis_state(ceh_id **cache);
// True when no expression reads the variable and no parameter depends on
// it: setting it then reaches nothing but its own value.
bool is_unread_variable(const ceh_id *id);
// True when setting the variable changes no parameter: none depends on it,
// and each expression reading it (omega reads freq) is read by nothing and
// has no parameter depending on it. Such expressions take the new value only
// when evaluated.
bool reaches_no_parameter(const ceh_id *id);
int set_dc_analysis_state(ceh_id **cache);
int clear_dc_analysis_state(ceh_id **cache);
int set_ac_analysis_state(ceh_id **cache);
int clear_ac_analysis_state(ceh_id **cache);
int set_sp_analysis_state(ceh_id **cache);
int clear_sp_analysis_state(ceh_id **cache);
int set_hb_analysis_state(ceh_id **cache);
int clear_hb_analysis_state(ceh_id **cache);
int set_sm_analysis_state(ceh_id **cache);
int clear_sm_analysis_state(ceh_id **cache);
int set_tr_analysis_state(ceh_id **cache);
int clear_tr_analysis_state(ceh_id **cache);
int set_sigproc_analysis_state(ceh_id **cache);
int clear_sigproc_analysis_state(ceh_id **cache);
