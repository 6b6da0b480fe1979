// The Monte Carlo, yield and design-of-experiments controllers: kinds built on
// the controller record, and what they need of the built-in functions, which
// live in a later layer and install it at start-up.
#pragma once
#include <string>

struct ceh_id;
struct AnalysisDescriptor;
struct ControllorData;
struct CircuitData;

// The circuit's statistical-run flag (the run-state word MonteCarloTrial):
// set while a Monte Carlo, yield or design-of-experiments run is active, and
// put back to what it was when the run ends.
class StatisticalRunScope {
public:
    explicit StatisticalRunScope(CircuitData *data, bool active = true);
    ~StatisticalRunScope();
    StatisticalRunScope(const StatisticalRunScope &) = delete;
    StatisticalRunScope &operator=(const StatisticalRunScope &) = delete;

private:
    CircuitData *data_;
    int saved_;
};

// The netlist's random variables and the stream they draw from.
struct MonteCarloServices {
    // The ids of the circuit's active random variables in list order (the
    // caller frees the array with delete[]); 0 after exhausted memory.
    int (*active_random_variables)(unsigned *count, ceh_id **ids);
    // The stream's 48-bit state, least significant word first, and setting it.
    void (*generator_state)(unsigned short words[3]);
    void (*set_generator_state)(const unsigned short words[3]);
    // Of a trial count, a confidence level and a half-width (fractions), the
    // one not given is computed from the pass and fail counts (both given: the
    // count); each flag says whether its value is given, and is set when
    // computed. 1 on success, 0 after a reported failure.
    int (*confidence)(int *trials_given, double *trials, int *level_given, double *level, int *delta_given,
                      double *delta, unsigned passes, unsigned fails);
};
void set_monte_carlo_services(const MonteCarloServices *services);

extern AnalysisDescriptor gMonteCarloDescriptor;
extern AnalysisDescriptor gOldYieldDescriptor;
extern AnalysisDescriptor gDOE_Descriptor;

// Writes one point that carries only `slot` (real values) as a plot of its
// own, titled `header`, over the swept variable `sv` (null: none). 1 when
// written; a failed write is reported at its level and gives 0.
struct SweepVariable;
int write_record_point(const char *header, const SweepVariable *sv, int slot, int count, const char *const *names,
                       const char *const *attributes, const double *values);

// The circuit's first performance goal (YieldSpecOld), and the goal `name`
// names relative to the analysis path `path` (null when there is none).
struct InstKnot;
InstKnot *first_goal();
InstKnot *find_goal(const char *path, const std::string &name);

// True while the yield run around `record` (not `record` itself) has been
// told to stop short: its trial failed under UseShortcut, so a controller
// nested in it runs no more of its points or children. The run is an older
// yield controller or the package Yield (see package_yield_trial_cut).
bool yield_stopped_short_around(const ControllorData *record);

// True while a trial of the package Yield has failed a yield goal under
// UseShortcut: the rest of that trial's analyses is not simulated.
bool package_yield_trial_cut();

// 100 x successes / (successes + failures); 0 without trials.
double CalculateYield(unsigned successes, unsigned failures);
