// The numbered transient messages that the engine and the device models print,
// the message language, and the end-of-run statistics page.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "parser/parser.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace {

// Exclusive upper bound for message numbers: tran_get_message rejects 151 and above before it
// searches. An entry numbered past 150 cannot be found until this is raised.
constexpr int kMessageCount = 151;

// The number is stored beside its text because the numbering has gaps (18 is followed by 26, 30 by
// 51, 69 by 101). An entry's position in the table therefore says nothing about its number.
struct NumberedText {
    int number;
    const char *text;
};

// The texts are printf formats, so the kind and order of the conversions are a contract with
// whoever passes the arguments. Entry 3, for instance, needs two floating-point values and then an
// int. Changing a %d to %g, or swapping two of them, must be matched at each place that prints
// that number.
const NumberedText kEnglish[] = {
    {1, "    Trapezoidal integration with order > 2 is not supported.\n    Setting the order to 2.\n"},
    {2, "    Higher-order Gear's integration is not recommended.\n    It could cause stability problems.\n"},
    {3, "    MaxTimeStep = %g is small compared to  StopTime - StartTime = %g.\n    It will produce more than %d "
        "output points and might take long time.\n"},
    {4, "    MaxTimeStep = %g is larger than StopTime = %g.\n    There will only be two output points, which may be "
        "inaccurate.\n"},
    {5, "    MaxTimeStep = %g is small compared to StopTime = %g.\n    It will go through  more than %d internal "
        "steps and might take long time.\n"},
    {6, "    The circuit is purely resistive.  The automatic stepsize control\n    uses the minimum of MaxTimeStep "
        "and StopTime/100 = %g as the internal stepsize.\n    If this is not accurate, please set MaxTimeStep "
        "explicitly.\n"},
    {7, "    Setting the parameter OUTALL of transient analysis `%s' to NO\n    because the transient analysis is "
        "called by a controller.\n"},
    {8, "    Reducing the internal value of ImpMaxFreq to %g to prevent\n    device evaluation in an invalid "
        "region.\n"},
    {9, "    The transient analysis requires an FFT of %d points, which might take\n    long time.   Please change "
        "ImpMaxFreq or ImpDeltaFreq on the analysis\n    component if you think that fewer points will suffice. "
        "The number of\n    points used for FFT is approximately the ratio of ImpMaxFreq of ImpDeltaFreq.\n"},
    {10, "    MINSTEP = %g is smaller than 1.0e-15 which can lead\n    to numerical problems like floating-point "
         "exceptions, etc.\n"},
    {11, "    Gear maximum orders greater than six are not supported"},
    {12, "    Interpolation order other than 1 or 2 during convolution is not supported.\n    ImpInterpOrder reset "
         "to 1.\n"},
    {13, "    Transient analysis %s parameter ImpWindow = %d is not valid.\n    You may use ImpWindow = 0 => NO "
         "window\n             or ImpWindow = 1 => Hanning Window\n    The window is applied only to impulse "
         "responses which are derived\n    from non-causal frequency functions.\n    The Simulation will proceed "
         "using ImpWindowtype = %d.\n"},
    {14, "    Transient analysis %s parameter ImpMode = %d is not valid.\n    You may use ImpMode = 1 => Discrete "
         "Convolution\n             or ImpMode = 2 => Continuous Convolution\n    The Simulation will proceed "
         "using Discrete Convolution.\n"},
    {15, "    Transient analysis %s parameter ImpMaxPts = %d\n    is greater than the allowed maximum %d. \n    The "
         "simulation will use ImpMaxPts = %d. Reduce ImpMaxPts ( < %d).\n"},
    {16, "    Transient analysis %s parameter ImpNonCausalLength = %d\n    is greater than ImpMaxPts = %d.\n    All "
         "impulse responses are limited in order to ImpMaxPts.\n    The simulation will use ImpNonCausalLength = "
         "%d.\n    To allow larger values of ImpNonCausalLength increase ImpMaxPts.\n"},
    {17, "    Transient analysis parameter MaxTimeStep is not set.\n    Value will default to StopTime/50.\n"},
    {18, "    Internal timestep %11.5e too small at time %11.5e\n    while simulator using Truncation Error time "
         "step control.\n    Simulation proceeds with Iteration Count time step control.\n"},
    {26, "    Zero inductance with a resistor is not recommended.\n    Please use a resistor instead.\n"},
    {27, "    The initial condition is discarded for the lossy inductor `%s'.\n    To specify an initial condition, "
         "separate the lossy inductor into an\n    ideal inductor in series with a resistor.\n"},
    {28, "    The imaginary part of the impedance for component `%s' is a \n    nonzero constant.  This seems "
         "unphysical, and the simulation result\n    may be inaccurate.\n"},
    {29, "    The time dependence of parameter in %s `%s' is not\n    supported.  The simulation result may be "
         "inaccurate.\n"},
    {30, "    Only weighting functions 0 and 1 are supported by the transient\n    analysis.  The simulation results "
         "may be inaccurate with other\n    weighting functions.\n"},
    {51, "    StartTime = %g is greater than or equal to StopTime = %g.\n"},
    {52, "    Cannot find the DC solution of the circuit.\n"},
    {53, "    The internal time-step, %g, is too small.\n    The minimum time-step is %g.\n"},
    {54, "    The internal time-step ( in Newton-Raphason iterations ) is too small. \n    The minimum time-step is "
         "%g.\n"},
    {55, "    The circuit matrix is singular.\n"},
    {56, "    The matrix factorization failed.\n"},
    {57, "    Parameter `%s' for transient analysis `%s' is \n    not supported.\n"},
    {58, "    The transient analysis requires an FFT of more than %d points.\n    The limit is %d points.  You can "
         "change ImpMaxFreq or ImpDeltaFreq on the\n    analysis component to get a smaller FFT size.\n"},
    {59, "    Two of the points for which a finite difference is computed are\n    too close to each other.  They "
         "are %g and %g.\n"},
    {60, "    Zero impedance in port device `%s' will cause problems.  Please use a\n    voltage source instead.\n"},
    {61, "    Maximum timestep reduced to half of shortest transmission line delay %10.3e.\n"},
    {62, "    Fixed timestep greater than half of shortest transmission line delay %10.3e.\n    Simulation "
         "aborted.\n"},
    {63, "    Maximum timestep greater than half of shortest transmission line delay %10.3e.\n"},
    {64, "    Analysis stopped by user.\nTransient analysis aborted.\n"},
    {65, "    DC source stepping.\n"},
    {66, "    Convergence failure during transient analysis at time = %10.3e.\n"},
    {67, "    Internal timestep %11.5e too small at time %11.5e.\n"},
    {68, "    Cannot set '%s' to zero.  It is a dependent variable.\n"},
    {69, "    StartTime = %g is greater than or equal to StopTime = %g.\n    StartTime reset to zero.\n"},
    {101, "    Unexpected thing happened in BrkptTable_find_next_brkpt because \n    the brkpt_time %g is bigger "
          "than final time %g or \n    brkpt_gap %g is less than zero.\n"},
    {102, "    Unexpected thing happened in DBrkptTable_find_next_brkpt because \n    the brkpt_time %g is bigger "
          "than final time %g or \n    brkpt_gap %g is less than zero.\n"},
    {103, "    Unexpected thing happened in GlobalDBrkptTable_find_next_brkpt \n    because the brkpt_time %g is "
          "bigger than final time %g or \n    brkpt_gap %g is less than zero.\n"},
    {104, "    Unexpected thing happened in matrix_assign_matrix because the dimensions\n    of two matrices, %d,  "
          "%d are not same.\n"},
    {105, "    Unexpected thing happened in matrix_assign_matrix because the dimensions\n    of two matrices, %d,  "
          "%d are not same.\n"},
    {106, "    Unexpected thing happened in matrix_time_vector because the dimensions\n    of the matrix and "
          "vector, %d, %d, are not same.\n"},
    {107, "    Unexpected thing happened in tran_set_initial_condition because it can not\n    set time to zero.\n"},
    {108, "    Unexpected thing happened because the next time,  %g,  passed \n    the next_brkpt_time %g .\n"},
    {109, "    Unexpected thing happened because min_step_count, %d, is neither 0 or 1.\n"},
    {110, "    Unexpected thing happened in tran_add_parmam_to_sweep because Abscissae's \n    array size, %d, is "
          "less than the number of sweep point, %d.\n"},
    {111, "    Unexpected thing happened in waveform_subtraction because it can't \n    subtract waveforms with two "
          "different time points.\n    Please report the error.\n"},
    {112, "    Unexpected thing happened in w_interpolate because it uses unsupported\n    interpolation method.\n  "
          "  Please report the error.\n"},
    {113, "    Unexpected thing happened in w_interpolate because two interplation\n    points, %g, %g, are equal.\n "
          "   Please report the error.\n"},
    {114, "    Unexpected thing happened in waveform_eliminate because of \n     inconsistency.\n    Please report "
          "the error.\n"},
    {115, "    Unexpected thing happened in waveform_append_conditioned because \n    size, %d, is already bigger "
          "than the array size %d.\n    Please report the error.\n"},
    {116, "    Unexpected thing happened in waveform_inverse_fft_a_plus_bs  because it \n    doesn't apply to the "
          "cases when either a= %g, or b=%g, \n    is less than zero.\n    Please report the error.\n"},
    {117, "    Unexpected thing happened in convolve_data_average because some data\n    expected to be nonzero is "
          "zero.\n    Please report the error.\n"},
    {118, "    Unexpected thing happened in waveform_convolve_without_last_point.\n    Please report the error.\n"},
    {119, "    can't continue in convolve_inverse_of_a_plus_bs with a=b=0.0.\n    Please report the error.\n"},
    {120, "    Unexpected thing happened in w_get_value because the time= %g is \n    less than times[*index]= %g.\n "
          "   Please report the error.\n"},
    {121, "    Unexpected thing happened in w_get_value \n    because i +1=, %d > ptr->size-1= %d.\n    Please "
          "report the error.\n"},
    {122, "    Unexpected thing happened in w_get_value_reversely because the \n     time= %g is greater than "
          "times[*index]= %g.\n    Please report the error.\n"},
    {123, "    Unexpected thing happened in w_get_value_reversely because i=, %d < 0.\n    Please report the "
          "error.\n"},
    {124, "    Unexpected thing happened in tran_set_initial_condition because it cannot\n    set timestep.\n"},
    {126, "    Unexpected thing happened in computing excess phase for device %s.\n    Please report the error.\n"},
    {127, "   Program error in update_line_sources.\n"},
    {128, "   Program error in store_line_delay.\n"},
};

// Codes as set_language assigns them: 1 for CHINESE, 2 for ENGLISH, 3 for JAPANESE. The value is 2
// until set_language runs. The look-up in tran_get_message does not consult it and reads the
// English table in each case.
int language = 2;
// Counters handed out by reference through tran_stat_count and printed, then zeroed, by
// debug_event_tailpage.
TranStatCount stat_count{};

// Named timing events: nested, restartable, at most 1000 of them.
constexpr int kEventLimit = 1000;
// One line of the event summary. A record goes from state 1 to 2 at its first end; a name starting
// with '*' or '+' can then go to 3 and back to 2 many times, adding to the same accumulated time.
struct EventRecord {
    int state; // 0 unused, 1 running, 2 stopped, 3 running again
    // Clock reading of the latest start; it has a meaning only while the state is 1 or 3.
    double start;
    double accumulated;
    std::string name;
    // Nesting level at the first start. A restart leaves it alone, so the indent in the summary
    // shows where the event was first seen.
    int depth;
    int starts;
    // Index of the enclosing event, restored into event_parent when this one ends. It is an index
    // and not a pointer because the vector may move its records as it grows.
    int parent;
};
// Records stay in order of first start and are never erased one by one, so an index stays valid
// until the whole vector is cleared.
std::vector<EventRecord> events;
// event_depth goes up and down only with first runs (state 1), while event_parent follows each
// recorded start and end and holds the index of the innermost event.
int event_depth = 0, event_parent = 0;
int clock_wraps = 0;
// The previous raw reading, without the wrap correction, since wraps are recognised by the sign of
// raw values.
double last_clock = 0;

// Processor seconds; the 32-bit microsecond counter of some systems wraps
// every 4294.967296 s, which the wrap count adds back.
double event_clock()
{
    double now = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    // A signed 32-bit counter jumps from about +2147.48 s to -2147.48 s. The step from a positive
    // to a negative reading counts as one wrap; later negative readings find last_clock negative
    // and add nothing. A raw -2147.4 after one wrap becomes 2147.567296, which continues the
    // earlier values. This needs at least one reading in each positive and each negative stretch.
    if (now < 0 && last_clock > 0)
        ++clock_wraps;
    last_clock = now;
    return now + 4294.967296 * clock_wraps;
}

// The newest record of that name (of the parent's children for a '+' name)
// in one of the states; -1 when none.
int find_event(const char *name, bool running_only)
{
    int parent = -1;
    // On a start, event_parent is still the enclosing event. On an end it is already the event
    // being ended, so one step up is needed to reach the parent the record was filed under. If
    // '+x' was started as record 5 inside record 3, its end sees event_parent 5, reads parent 3
    // from it, and matches record 5.
    if (name[0] == '+' && event_parent >= 0 && event_parent < static_cast<int>(events.size()))
        parent = running_only ? events[event_parent].parent : event_parent;
    // Searching from the newest record backwards makes an end close the latest run when a plain
    // name has several records.
    for (int i = static_cast<int>(events.size()) - 1; i >= 0; --i) {
        const EventRecord &e = events[i];
        // Both 1 and 3 mean the clock is running; a stopped record can match only when a start
        // looks for something to reuse.
        if (e.name != name || (running_only && e.state != 1 && e.state != 3))
            continue;
        // Because of this test a '+' name has a separate record under each parent, whereas a '*'
        // name shares one record wherever it is started.
        if (name[0] == '+' && e.parent != parent)
            continue;
        return i;
    }
    return -1;
}

} // namespace

// Begins a new measurement. The "event package" event becomes record 0 and encloses what follows,
// so its time is the total for the summary; debug_event_print ends it. Its parent is 0, its own
// index, so ending it leaves event_parent at 0.
void debug_event_init()
{
    events.clear();
    event_depth = 0;
    event_parent = 0;
    debug_event_start("event package");
}

// Starts or restarts a timed event. A plain name gets a new record on each start, while a '*' or
// '+' name reuses its record: three rounds of "load" give three lines with count 1, three rounds
// of "*load" give one line with count 3. A record holds a single start time, so a reused name has
// to be ended before it is started again.
void debug_event_start(const char *name)
{
    if (!name)
        return;
    if (name[0] == '*' || name[0] == '+') {
        int i = find_event(name, false);
        if (i >= 0) {
            EventRecord &e = events[i];
            e.start = event_clock();
            // State 3 instead of 1 tells debug_event_end that this start did not raise
            // event_depth, so the end must not lower it.
            e.state = 3;
            ++e.starts;
            // A '*' event can be restarted from another place than before, so the parent is taken
            // afresh; otherwise its end would put the wrong event back into event_parent.
            e.parent = event_parent;
            event_parent = i;
            return;
        }
    }
    ++event_depth;
    // The limit applies to new records. A prefixed name that already has one was handled above and
    // goes on being timed.
    if (static_cast<int>(events.size()) >= kEventLimit)
        return;
    // The values follow the field order of EventRecord: state, start, accumulated, name, depth,
    // starts, parent. Inserting a field in the struct means changing this list too.
    events.push_back({1, event_clock(), 0.0, name, event_depth, 1, event_parent});
    event_parent = static_cast<int>(events.size()) - 1;
}

// Stops the newest running event of that name, adds its stretch to the total and makes its parent
// current again. Events should end in the reverse order of their starts, because event_parent is
// simply set to the parent of the one ended.
void debug_event_end(const char *name)
{
    if (!name)
        return;
    // The clock is read before the search, so the time spent looking through the records is not
    // charged to the event.
    double now = event_clock();
    int i = find_event(name, true);
    // An end without a running match changes no record, depth or parent.
    if (i < 0)
        return;
    EventRecord &e = events[i];
    if (e.state == 1)
        --event_depth;
    e.accumulated += now - e.start;
    e.state = 2;
    event_parent = e.parent;
}

// Prints the summary and empties it, so the same events cannot be printed twice. An event still
// running at this point shows just the time of its finished stretches.
void debug_event_print(const char *destination)
{
    debug_event_end("event package");
    // The null test has to come first, as strcmp needs a real string. A null or other destination
    // goes to status_printf.
    bool to_stderr = destination && (std::strcmp(destination, "status") == 0 || std::strcmp(destination, "stderr") == 0);
    auto line = [&](const std::string &text) {
        if (to_stderr)
            std::fprintf(status_stderr(), "%s\n", text.c_str());
        else
            status_printf("%s\n", text.c_str());
    };
    line("event summary:");
    for (const EventRecord &e : events) {
        // The padding behind the name shrinks as the indent grows, which keeps the time column
        // aligned: depth 2 gives 2 + 7 blanks, depth 6 gives 6 + 3. From depth 10 on the indent
        // stays at 10 and the padding at 0.
        int depth = std::min(e.depth, 10);
        char buffer[256];
        // The format cuts the name to 21 characters and pads it to 22, so a long name can neither
        // shift the columns nor fill the buffer.
        std::snprintf(buffer, sizeof buffer, " %s %-22.21s  %s %8.3f sec (%4d)", std::string(depth, ' ').c_str(),
                      e.name.c_str(), std::string(std::max(9 - depth, 0), ' ').c_str(), e.accumulated, e.starts);
        line(buffer);
    }
    events.clear();
    event_depth = 0;
}

// Looks a number up by linear search and returns the format text, or null for a number out of
// range or in a gap: 19 passes the range test but has no entry. The text is a string constant and
// must not be freed or changed.
const char *tran_get_message(int number)
{
    if (number < 0 || number >= kMessageCount)
        return nullptr;
    for (const NumberedText &entry : kEnglish)
        if (entry.number == number)
            return entry.text;
    return nullptr;
}

// Takes the message language from the LANG environment variable. The comparison is exact and
// case-sensitive, and an unset variable counts as English. Another value, such as "en_US.UTF-8",
// leaves the language as it was.
void set_language()
{
    const char *lang = std::getenv("LANG");
    if (!lang || std::strcmp(lang, "ENGLISH") == 0)
        language = 2;
    else if (std::strcmp(lang, "JAPANESE") == 0)
        language = 3;
    else if (std::strcmp(lang, "CHINESE") == 0)
        language = 1;
}

int tran_language() { return language; }

// Callers get the shared record itself, so what they add shows up in debug_event_tailpage and is
// gone after it.
TranStatCount &tran_stat_count() { return stat_count; }

// Prints the end-of-run page from gCircuit, the timing events and the counters, and uses up the
// last two: the events are cleared and the counters zeroed, so it belongs after the work it
// reports on. Without a circuit the device total is 0 and the equation and node lines are left
// out.
void debug_event_tailpage()
{
    CircuitData *data = gCircuit;
    FILE *out = status_stderr();
    std::fprintf(out, "\n===========================\n");
    std::fprintf(out, "Device count:\n");
    int total = 0;
    // Each entry of ModelKnots heads a list of models, and each model heads a list of instances.
    // The tests stand in this order so that neither a null circuit nor a null table is read.
    for (int k = 0; data && data->ModelKnots && k < gDeviceCount; ++k) {
        int count = 0;
        const char *name = nullptr;
        // The models of one entry are counted together under one line, named after the last model
        // that has a descriptor.
        for (ModelKnot *model = data->ModelKnots[k]; model; model = model->next) {
            if (model->descriptor)
                name = model->descriptor->name;
            for (InstKnot *instance = model->first_instance; instance; instance = instance->next)
                ++count;
        }
        // Entries without instances are left out, so the page lists just the devices the circuit
        // contains.
        if (count > 0) {
            std::fprintf(out, "%20s = %6d\n", name ? name : "?", count);
            total += count;
        }
    }
    std::fprintf(out, "%20s = %6d\n\n===========================\n", "Total devices", total);
    // This also ends the "event package" event, so its total covers the run up to here. The name
    // "stderr" selects the same status_stderr stream as the rest of the page.
    debug_event_print("stderr");
    std::fprintf(out, "\n");
    if (data) {
        std::fprintf(out, "total equations   = %5d\n", data->NumUnknowns + 1);
        std::fprintf(out, "total nodes       = %5d\n", data->NumNodes);
        std::fprintf(out, "# internal nodes  = %5d\n\n", data->NumInternalNodes);
    }
    std::fprintf(out, "dc points         = %5d\n", stat_count.dc_points);
    std::fprintf(out, "    dc iterations = %5d\n", stat_count.dc_iterations);
    // The blocks for hb and time steps appear only when their counters show that such work was
    // done; the dc lines are printed in each case.
    if (stat_count.hb_points > 0) {
        std::fprintf(out, "\nhb points         = %5d\n", stat_count.hb_points);
        std::fprintf(out, "    hb iterations = %5d\n", stat_count.hb_iterations);
    }
    if (stat_count.total_steps > 0) {
        std::fprintf(out, "\nnum. dev bypassed = %d\n", stat_count.bypassed);
        std::fprintf(out, "total time steps  = %5d\n", stat_count.total_steps);
        std::fprintf(out, "good time steps   = %5d\n", stat_count.good_steps);
        std::fprintf(out, "    tr iterations = %5d\n", stat_count.tr_iterations);
    }
    // MMstats fills five figures through its pointers, of which the page prints only the active
    // one.
    long objects = 0, chunks = 0, active = 0, allocated = 0, peak = 0;
    MMstats(&objects, &chunks, &active, &allocated, &peak);
    std::fprintf(out, "\nmemory used       = %9ld\n", active);
    std::fprintf(out, "===========================\n");
    // The next run counts from zero again.
    stat_count = {};
}
