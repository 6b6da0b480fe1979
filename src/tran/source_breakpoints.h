// The interface between the time-domain source functions of netlist
// expressions and the transient engine's breakpoint tables: the source
// functions hand their corner times through these hooks, which the engine
// installs while a run is published (tests install recorders), and register
// the functions whose calls the engine walks in a source expression.
#pragma once

struct BuiltInDesc;
struct BrkptTable;
struct ip_pvalue;

// What a breakpoint hook does with its corner times: the transient engine
// installs the routine that merges time points into its run's table.
using BrkptInsertPoints = void (*)(int count, double *times, BrkptTable *table);
void set_brkpt_insert_points(BrkptInsertPoints insert);
BrkptInsertPoints brkpt_insert_points();

// The corners of a waveform that repeats: (first + j·period + offsets[k]) +
// shifts[k] for every period j whose start lies before the stop time, so a
// corner placed about a point of the period (an edge about its bit boundary)
// is formed from that point's time; null shifts are all 0. The engine's
// routine keeps the periods of the stretch of the run it is in, not every
// period to the stop time.
struct PeriodicCorners {
    double first;
    double period;
    int count;
    const double *offsets;
    const double *shifts;
};
using BrkptInsertPeriodic = void (*)(const PeriodicCorners *corners, BrkptTable *table);
void set_brkpt_insert_periodic(BrkptInsertPeriodic insert);
BrkptInsertPeriodic brkpt_insert_periodic();

// The maximum step and stop time of the running transient (or envelope)
// analysis; the reader answers 0 when no such analysis runs. Source defaults
// and breakpoint hooks read it; the analysis installs it.
struct TimeSourceWindow {
    double max_step;
    double stop_time;
};
using TimeSourceWindowReader = int (*)(TimeSourceWindow *window);
void set_time_source_window_reader(TimeSourceWindowReader reader);
// The running analysis's window; false when no transient (or envelope) runs.
bool time_source_window(TimeSourceWindow *window);

// Hooks of one source function, called for every call of it in a source
// expression with the call's evaluated arguments. A call whose arguments do
// not read changes nothing.
using BrkptAddHook = void (*)(int count, ip_pvalue *arguments, BrkptTable *table);
// Raises *bandwidth (Hz) to the waveform's estimate and may lower *max_step.
using BrkptBandwidthHook = void (*)(int count, ip_pvalue *arguments, double *bandwidth, double *max_step);

struct BrkptFunctionDescriptor {
    BuiltInDesc *descriptor;
    BrkptAddHook add_breakpoints;      // null: the function has no corners
    BrkptBandwidthHook find_bandwidth;
};

// The source functions whose calls the engine walks in a source expression,
// in the order it visits them; the built-in table registers them when it
// defines the built-ins. The list is kept, not copied.
void set_breakpoint_source_functions(BrkptFunctionDescriptor *const *functions, int count);
