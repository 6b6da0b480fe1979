// Transient engine: the transient analysis kind, its context record that every
// device transient entry receives, the integration and step-control services
// device loads call, breakpoint tables, waveform histories and the recursive
// 1/(a + b s) convolution step.
#pragma once

#include <complex>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct Analysis;
struct AnalysisDescriptor;
struct ModelKnot;
struct ceh_sensitivity_descriptor;
struct Tran2Data;
struct ElementTemplate;

// ---- Messages -------------------------------------------------------------

// The numbered transient message texts (null for an empty number).
const char *tran_get_message(int number);
// Reads LANG: absent or ENGLISH 2, JAPANESE 3, CHINESE 1; other words keep
// the present language. Only English texts exist.
void set_language();
int tran_language();

// The statistics the analyses share and the end-of-run page prints.
struct TranStatCount {
    int dc_iterations, tr_iterations, dc_points, hb_points, hb_iterations, total_steps, good_steps, bypassed;
};
TranStatCount &tran_stat_count();
// Prints the statistics page to the status output's error stream and clears
// the counts.
void debug_event_tailpage();
// Named timing events for model libraries: init clears them and starts
// "event package"; a name beginning '*' restarts the newest of that name, '+'
// the newest among the present event's children; print writes the summary to
// "status"/"stderr" (the error stream) or the status channel and forgets them.
void debug_event_init();
void debug_event_start(const char *name);
void debug_event_end(const char *name);
void debug_event_print(const char *destination);

// ---- Breakpoint tables ----------------------------------------------------

// Two breakpoint times are the same point when they lie closer than this
// relative tolerance of the reference time plus the absolute one.
bool brkpt_same_time(double a, double reference);

// The most time points one transient run can take: its point counters are
// 32-bit. A run that would need more is refused before it starts.
constexpr int kTranMostTimePoints = 2147483646;

// The most points one run may be planned to write, a bound on what a run can
// write rather than on what it can count: it bounds the corners the repeating
// source waveforms of a run may force and the steps its MaxTimeStep (or the
// step the sources' bandwidth asks for) implies. Every corner is a
// breakpoint the run lands on, and every point landed on at a breakpoint is
// written, so each corner costs at least one written point (and a solve, and
// usually a few cut steps after it); every step of a run is at most its
// maximum step, and each such step writes a point. A written point holds at
// least the time and one node value: 16 bytes as two reals in a binary
// rawfile, about twice that in an ASCII one. At this bound a circuit of one
// node writes 1.6 GB and more, a few dozen nodes tens of GB, with as much
// again in memory where the run keeps histories of its points: about what a
// run can put on a disk and hold in memory, and ten times the point count
// past which a run's plan is already warned of as writing very many points.
// A count that only fits the counters (1e9 corners from a 1e15 Hz bit
// sequence over a microsecond) would start a run that fills the disk.
constexpr int kTranMostWrittenPoints = 100000000;

// The breakpoints of one run: ascending, first 0 (until the walk drops the
// points it has passed), last the stop time.
struct BrkptWindows;
struct BrkptTable {
    double *points;
    int count;
    int capacity;
    double final_time;
    double max_step;
    // The corners the sources handed that are not in points yet: those of
    // repeating waveforms beyond the present stretch of the run, and the
    // others until the walk starts. Null while there are none.
    BrkptWindows *windows;
};
BrkptTable *BrkptTable_open(double start_time, double max_step, double stop_time);
void BrkptTable_close(BrkptTable *table);
double BrkptTable_get_tstop(const BrkptTable *table);
// Merges n times in any order; the new capacity, or 0 when memory ran out
// (the table is then left as it was).
int BrkptTable_insert_points(int n, const double *times, BrkptTable *table);
// Searches the points held; with repeating corners they reach only as far as
// the stretch the walk has covered.
void BrkptTable_find_next_brkpt(double time, double *next, double *gap, const BrkptTable *table, int *start_index);
// Called by the breakpoint walk before it looks at the point at *index and
// the one after it: when these may lie beyond the stretch of corners held,
// the next stretch is merged in, and the points before *index, which the walk
// has passed, are dropped (*index becomes 0). The table so holds one stretch
// of a repeating waveform at a time, however many periods the run spans.
// 0 when memory ran out (reported; the table holds what it held).
int BrkptTable_cover(BrkptTable *table, int *index);

// The delayed breakpoints of one device: merges write into a spare array
// that then changes roles with the points.
struct DBrkptTable {
    double *points;
    double *spare;
    double final_time;
    int count;
    int capacity;
    int spare_capacity;
};
DBrkptTable *DBrkptTable_open(double stop_time);
void DBrkptTable_close(DBrkptTable *table);
// Merges n ascending times; 1, or 0 when memory ran out.
int DBrkptTable_insert_points(int n, const double *times, DBrkptTable *table);
void DBrkptTable_find_next_brkpt(double time, double *next, double *gap, const DBrkptTable *table);
void DBrkptTable_find_brkpts(double offset, double end, int *n, double *times, double *gaps,
                             const DBrkptTable *table);
// The device breakpoint tables of a run. A device opens its tables through
// the run, which owns them and closes them at its end, whichever way it ends
// (null when the run keeps none or memory ran out). Each table holds the
// delays of one device input: a corner of that input reaches the device's
// other ends that much later.
DBrkptTable *tran_open_device_brkpts(Tran2Data *tran);
void tran_close_device_brkpts(Tran2Data *tran);
// Called by the time loop at every breakpoint it lands on (time 0 among
// them): each delay of every device table after `time' becomes a breakpoint
// of the run, so a source corner and each of its arrivals through the
// delays land on time points exactly (a step through a line into a
// mismatched load at t0 + k tau). The breakpoints so added are bounded by
// the points of the run's own grid (StopTime over its given largest step,
// at least 256); past that bound the run warns once and adds no more. 0
// when memory ran out (reported).
int tran_delay_brkpts(Tran2Data *tran, double time);
// Writes the table to "brkpt<index>_<name>" in the working directory (the
// name made safe for a file name); 1 when written.
int DBrkptTable_display_to_file(const char *name, int index, const DBrkptTable *table);
// A debug dump name of an instance path that cannot leave the working
// directory: '/' and '\\' become '_', and ".." loses its dots.
std::string tran_safe_file_name(const std::string &name);

// The corners of every source waveform function called in a source's
// time-dependent value, handed to the run's table (a source whose repeating
// corners alone would take the run beyond kTranMostWrittenPoints is refused
// with an error naming it); and the bandwidth (hertz, only raised) and time bound
// (only lowered) those calls ask for.
struct sym_entry;
void BrkptTable_add_brkpts_for_source(sym_entry *expression, BrkptTable *table, const char *source);
void renew_bandwidth_for_source(sym_entry *expression, double *bandwidth, double *time_bound);
// Installs what the source functions read of the running transient (its
// table's merge and its step and stop time); run null when none runs.
void tran_publish_running(Tran2Data *run);

// ---- Waveforms ------------------------------------------------------------

// A function of time: a history of accepted points (kind 2) or a kernel
// (1 sampled impulses, 2 piecewise-linear, 3 canonic controller, 4 constant).
struct Waveform {
    int kind;
    double constant;
    double *values;
    double *times;
    int count;
    int capacity;
    int nbound;
    double tbound;
    double unused;
    double tail_area;
    double delay;
    double derivative_term;
    int flag;
    int derivative_state;
    // Where the last delayed look-ups found their intervals, for the last two
    // delays asked (a node history is read at the delays of the lines on
    // either side): the times asked for move forward with the run, so the
    // next look-up at the same delay starts there.
    mutable int cursor[2];
    mutable double cursor_delay[2];
    mutable int cursor_next;
};
Waveform *waveform_open(int n, int capacity);
void waveform_close(Waveform *record);
void waveform_renew_nbound(int n, Waveform *record);
void waveform_renew_tbound(double t, Waveform *record);
void waveform_renew_nbound_tbound(int n, double t, Waveform *record);
// Grows both arrays to max(capacity + 1024, factor x capacity); 0 when memory
// ran out (the record unchanged).
int waveform_alloc_more(double factor, Waveform *record);
void w_lshift(int k, Waveform *record);
// Appends an accepted point; a history that spans its tbound recycles its
// arrays. 1, or 0 on an internal inconsistency (reported at level 5).
int waveform_accept(double time, double value, Waveform *record);
int bin_search(int low, int high, const double *times, double t);
int find_time_index(double t, const double *times, int n, int direction);
double waveform_get_delayed_value(double delay, double time, double present, const Waveform *record);
// The same look-up where its answer comes from the history alone: true with
// *value (what waveform_get_delayed_value answers) when the delayed time lies
// before the history's last point and the look-up reports nothing; false
// where the answer would read the present value (time 0, a delay shorter
// than the step since the last point) or report a fault. A device reads such
// a value once per time point and reuses it over the point's iterations.
bool waveform_delayed_history_value(double delay, double time, const Waveform *record, double *value);
// The delays of a response: with more than two points the time of the first
// largest magnitude (when not at time 0 and past index 2), with one or two
// every non-zero time. times needs room for two.
void waveform_find_delays(int *count, double *times, const Waveform *record);
// The integral of the piecewise-linear record from t1 to t2; 1 when covered.
int waveform_area(double *area, double t1, double t2, const Waveform *record);
// The largest magnitude among all values but the last.
double waveform_find_max_abs_value(const Waveform *record);
// The area from the first to the last point plus the tail area; 0 for fewer
// than two points.
int waveform_total_area(double *area, const Waveform *record);
// Scales the values (kind 3: its numerator; kind 4: its constant) and the
// tail area; rescale scales the total area to target when both exceed 1e-4.
void waveform_scale(double factor, Waveform *record);
void waveform_rescale(double target, Waveform *record);
// Compression of a piecewise-linear response: the tail after end_time cut
// (its area kept as the tail area), values below 10 r of the largest zeroed
// and points within 0.1 r of the line through their neighbours removed (both
// only with apply_tolerance), runs of zeros thinned, the arrays shrunk.
void waveform_eliminate_locally(int apply_tolerance, double relative_tolerance, double end_time, Waveform *record);
void waveform_truncate_tail(double end_time, Waveform *record);
void waveform_eliminate_small_values(double relative_tolerance, Waveform *record);
void waveform_eliminate_intermediate_zeros(Waveform *record);
void waveform_eliminate_interpolatable_points(double relative_tolerance, Waveform *record);
void waveform_reduce_memory(Waveform *record);
// The points as text; 1 when every write succeeded.
int waveform_display_to_file(FILE *file, const Waveform *record);

// ---- Recursive convolution ------------------------------------------------

// One step of y = x * h with h the impulse response of 1/(a + b s): y at
// t_new and dy/dx_new. Returns 0, or 119 (reported at level 5) for a = b = 0.
int waveform_convolve_inverse_of_a_plus_bs_from_data(double *y, double *g, double a, double b, double t_old,
                                                     double x_old, double t_new, double x_new, double y_old);

// The times of the present convolution step that the time loop keeps.
struct ConvolveData {
    double t_old;
    double t_new;
    double x_new;
    double derivative;
    double unused;
    double x_old;
    int interpolation_order;
};
void convolve_data_set_time(double t, ConvolveData *data);
void convolve_data_set_newtime(double t, ConvolveData *data);
void convolve_data_set_newvalue(double x, ConvolveData *data);
void convolve_data_set_value(double x, ConvolveData *data);

// The part of y(t_new) = integral of h(tau) x(t_new - tau) over tau >= Delta
// = t_new - t_old, from the stored history x (constant at its first value
// before it); kinds 1 (sampled impulses) and 2 (piecewise-linear), else 0.
double waveform_convolve_without_last_point(const Waveform *h, const ConvolveData *data, const Waveform *x);
// The part over tau in [0, Delta], where x runs linearly from x_old to x_new;
// its derivative with respect to x_new goes to data->derivative.
double waveform_convolve_with_last_point(const Waveform *h, ConvolveData *data);
// Both parts with x_new = 0 and x_old the last stored value of x, the
// derivative left in data (a constant kind 4 gives 0 and its constant; a
// canonic controller, kind 3, steps without storing its states).
double waveform_convolve_incompletely(const Waveform *h, ConvolveData *data, const Waveform *x);
// The rational kernel of kind 3 stepped by trapezoidal integrators of its
// canonic controller form: the output at t_new (derivative to data), or with
// update set the states advanced to the accepted x_new (at time 0 the DC
// states). x is read for the kernel's delay, its tbound.
double waveform_canonic_controller(Waveform *h, ConvolveData *data, const Waveform *x, int update);
// After an accepted point: a rational kernel (kind 3) steps its states to the
// input's present value, read through the kernel's delay from its history;
// other kinds have no states.
void waveform_step_rational(Waveform *h, Tran2Data *tran, double present, const Waveform *history);
// The run's record of the present convolution step (null after reporting
// level 9 when memory ran out), and its release.
ConvolveData *convolve_data_open();
void convolve_data_close(ConvolveData *data);
// waveform_convolve_incompletely on the run's record.
double waveform2_convolve_incompletely(const Waveform *h, Tran2Data *tran, const Waveform *x);
// The present part for the input v_i - v_j (node 0 is ground): x_new from the
// present solution, x_old from the node histories; a canonic controller has
// none. A derivative term C of h adds C·d(v_i - v_j)/dt, integrated in h's
// derivative state, to the result and its conductance to the derivative.
double wf2_convolve_cap_with_lp(const Waveform *h, Tran2Data *tran, int i, int j);
// The derivative term alone (its conductance is the record's derivative); 0
// for a constant, without a term, or at time 0.
double waveform2_convolve_remainder(const Waveform *h, Tran2Data *tran, int i, int j);
// The last stored value of v_i - v_j from the run's node histories.
void w_get_voltage_value(double *value, int i, int j, const Tran2Data *tran);
// The 1/(a + b s) step with the times and inputs of data (x_old the last
// stored value of x in the second form); g goes to data->derivative.
int waveform_convolve_inverse_of_a_plus_bs_new(double *y, double a, double b, double y_old, ConvolveData *data);
int waveform_convolve_inverse_of_a_plus_bs(double *y, double a, double b, double y_old, ConvolveData *data,
                                           const Waveform *x);
// The moving average over a window W of the input: the new window sum and
// average from the previous ones; 1, or 0 for a non-positive window (reported)
// or a history that does not reach back to the window's old end.
int convolve_data_average(double initial, double previous, double previous_sum, ConvolveData *data, double window,
                          double *sum, double *average, const Waveform *x);

// ---- Kernels of rational models --------------------------------------------

struct ArbConv;
struct ConvControlParms;
struct TransientLineSet;
// Completes a device's convolution settings that the netlist left unset from
// the transient analysis (made when *settings is null): maximum frequency 0
// and frequency step -1 leave those two to the synthesis.
void TRAN_SetUpImpParms(ConvControlParms **settings, const Tran2Data *tran);
// One kernel per entry of a rational model (GetRecipIndex order) and, last,
// the denominator's: canonic controllers for rational functions of s (the
// denominator slot null), sampled taps for z^-1 with T the record's time step
// or the run's. Empty for a line set or when memory ran out (reported).
std::vector<Waveform *> ImpArbConv(const ArbConv *arb, int n, bool recip, const Tran2Data *tran);
// A kernel's own copy (its states and derivative state are its own).
Waveform *waveform_copy(const Waveform *record);

// ---- Impulse-response synthesis ----------------------------------------------

// The settings of one device's synthesis, checked against the analysis.
struct ImpSynData {
    int count;
    double max_frequency; // Hz
    int max_frequency_given;
    int sampling_absent; // no usable ImpDeltaFreq: adaptive sampling
    int points, fft_size;
    double bandwidth;
    int mode; // 1 discrete, 2 continuous convolution
    int noncausal_length, max_points;
    int options, flags;
    int debug_level;
    int grid_power;
    int window; // 0 none, 1 Hanning
    double absolute_truncation, relative_truncation;
};
ImpSynData *ImpSynInit(const Tran2Data *tran);
int ImpSynClose(ImpSynData *data);
// Stores a device's settings; each one it may not use is replaced (by the
// analysis value, a limit or an even length) with a "COMPONENT : " warning.
void ImpSynSet(ImpSynData *data, const char *instance, const Tran2Data *tran, int mode, int noncausal_length,
               double max_frequency, double frequency_step, int max_points, int window, double relative_truncation,
               double absolute_truncation);

// A device's responses at a frequency in hertz (n complex values in its
// response order); with a null output a preparation call. Returns 1.
using ImpRespCallback = int (*)(double frequency, std::complex<double> *out, void *instance, int flags);
// Options of a synthesis: keep the best candidate across the adaptive
// samplings; allow a capacitive term.
constexpr int kImpKeepBest = 1;
constexpr int kImpAllowCapacitance = 2;
// Flags of a synthesis: try the rational collection first (the device hands
// every entry that is an expression of freq to StoreRat).
constexpr int kImpTryRationals = 0x800;
// Each response is rolled off over the upper half of its band (a raised
// cosine from 1 at half the maximum frequency to 0 at it) before the inverse
// transform: a response cut at the maximum frequency rings there by the cut's
// overshoot, which a set of scattering responses of a lossless network
// turns into gain.
constexpr int kImpRollOff = 0x4000;
// The n impulse responses of a device from its frequency responses (one
// device call per frequency for all of them): each response is sampled up to
// the maximum frequency of its settings on a grid that adapts until the
// response neither folds round its period nor reaches before time 0; a
// constant becomes one impulse at time 0, a non-causal finite response a
// windowed FIR, and with the option kImpAllowCapacitance (2) an imaginary part
// 2 pi f C is split off as the kernel's derivative term. With a sharing map,
// entry j with sharing[j] = i != j gets its own copy of response i. Empty
// after a level-5 error. With kImpTryRationals in flags the instance (an
// InstKnot) is first updated with freq as a rational function: entries it
// delivers become rational kernels, the others are synthesised, or are
// constants when every expression was rational.
std::vector<Waveform *> ImpSynArb(ImpRespCallback callback, void *instance, const char *name, int n,
                                  Tran2Data *tran, const ConvControlParms *settings, int options = 0,
                                  const int *sharing = nullptr, int flags = 0);

// ---- Short lines as rational two-ports -----------------------------------------

// Whose time-domain record a short line's conversion fills: only the
// user-device and the distributed-element transients load a converted line.
enum ShortLineOwner { kShortLineOther = 0, kShortLineUserDevice = 1, kShortLineDistributed = 2 };
// Readies the line record `arb` of instance `name` for the rational two-port
// of a short line: the four entries marked empty and both reference
// impedances z0 + j0. 0 with a level-5 message naming the instance when the
// owner is neither transient ("Short transmission line must be either
// usermod or tarsus.", with the kind code) or the record is not in wave form
// ("Short transmission line must use s parameters."), or, with a level-9
// report, when memory ran out; else 1.
int PlugInCoeffsAndStuff(const char *name, int owner, int kind_code, ArbConv *arb, double z0);
// A two-port line record whose delay tau lies below the run's ShortTL_Delay
// turned into the rational S two-port of the line referred to its own
// impedance Z0: S11 = S22 = 0 and S21 = S12 = b / D(s), with b = min(e^-a, 1)
// its transmission (a its loss) and D(s) = (tau^2 / 2) s^2 + tau s + 1, the
// delay's expansion to second order in s tau, which allows steps of 4 tau
// where a delay line bounds every step by tau / 2.
// The record becomes a rational one (kind 1, its line data cleared). 1 on
// success; 0 (the record unchanged) as PlugInCoeffsAndStuff refuses it.
int ConvertTLtoLaplace(const char *name, int owner, int kind_code, ArbConv *arb);
// The time step a converted short line of delay tau allows: at most 4 tau.
// The trapezoidal rule maps the two-port's poles, -(1 -+ j)/tau, to the
// unit circle's -1 as the step grows past them, and the line then rings
// after every corner of its input (+-1.5e-3 V after a 50 ps edge through a
// 0.85 ps line at a 100 ps step, decaying by 1 % a step); at 4 tau they
// damp by 0.62 a step. A line of no delay has no poles and no bound.
void limit_step_for_short_line(Tran2Data *tran, double tau);

// ---- Line forms of frequency-domain devices -------------------------------------

// The frequency (Hz) at which a run takes a device's line form: the lowest
// it resolves, 1 / StopTime (0.001 / MaxTimeStep without a stop time), and
// at least 10 MHz: the loss, the impedance and the delay of a dispersive
// line where the pulse edges of the run carry their energy, not its DC
// limit.
double line_form_frequency(const Tran2Data *tran);
// Asks a device for its line form at angular frequency w: its filled line
// record, or null after the device reported why it has none.
using LineFormRequest = ArbConv *(*)(void *device, double w);
// line_set_for_run's answer for a two-port line converted to its rational
// two-port.
constexpr int kLineSetShort = -1;
// The line set of an n-port device `name' (of model `model') for the run:
// its line form at line_form_frequency, each mode's delay as the form
// gives it or from the change of its phase over one frequency step above
// (a negative group delay is 0 with a warning naming the instance and the
// mode). A two-port line shorter than the run's ShortTL_Delay becomes the
// rational two-port of its delay (ConvertTLtoLaplace for `owner' and
// `kind_code', the step limited as limit_step_for_short_line gives) and
// the answer is kLineSetShort with the record converted; a form the device
// gave already rational (no line-set kind, no modes) is kLineSetShort as it
// is. 0 with *line the
// set; 5 after a level-5 message naming the instance.
int line_set_for_run(Tran2Data *tran, const char *name, const char *model, int n, int owner, int kind_code,
                     LineFormRequest request, void *device, TransientLineSet **line);

// ---- Transforms of sampled responses ------------------------------------------

// X_k = (1/N) Σ x_j e^(-j2πjk/N) for k = 0 .. floor(N/2), as complex pairs.
// Lengths beyond 2^30 are refused with a level-5 message (0); else 1.
int ForwardFourTrans(const double *samples, double *spectrum, int n);
// The N real samples whose spectrum holds X_0 .. X_floor(N/2), unscaled: the
// inverse of ForwardFourTrans.
int ReverseFourTrans(const double *spectrum, double *samples, int n);
// Rotates right by one place.
int ArrayWrap(double *array, int n);
// The N impulse samples h_m at m/(2 fm) of a response sampled at k·2fm/N,
// k = 0 .. points - 1 (N/2 + 1 for even N, (N + 1)/2 for odd); the second
// half of the period holds the negative times.
int CalImpResp(const std::complex<double> *response, int points, int n, double *samples);

// ---- Context record -------------------------------------------------------

// The transient entries of a device kind (slot 35 of its analysis table).
using TranEntry = int (*)(ModelKnot *anchor, Tran2Data *tran);
struct TranDescriptor {
    int state_count;
    TranEntry SetUp;
    TranEntry Init;
    TranEntry TimepointSetUp;
    TranEntry Load;
    TranEntry TimepointUpdate;
    TranEntry FreeTranMemory;
    void *reserved[4];
};

struct TranFourier;

// One ideal delay line of a device: its history of incident waves
// v(port +) - v(port -) + Z0·i(branch) at both ports, and the delayed waves the
// device's load reads. Indices are 1-based into the device's node map (0 is
// ground).
struct LineHistoryEntry {
    LineHistoryEntry *next;
    double time, wave1, wave2;
};
struct LineRecord {
    LineRecord *next;
    LineHistoryEntry *head, *tail, *spare;
    int spare_count, count;
    int port1_pos, port1_neg, port2_pos, port2_neg, internal1, internal2, branch1, branch2;
    double Z0, delay, attenuation;
    double wave1_delayed, wave2_delayed;
    const int *node_map;
};
// Appends a line to the run's list (null when memory ran out).
LineRecord *tran_add_line(Tran2Data *tran);
// The delayed waves of every line at the present time; 0 after error 127.
int update_line_sources(Tran2Data *tran);
// Appends the present waves of every line to its history (at time 0 the
// history restarts with a point one MaxTimeStep back); 0 on failure.
int store_line_delay(Tran2Data *tran);
void free_lines(Tran2Data *tran);

constexpr int kTranHistory = 8;

struct Tran2Data {
    char *name;
    double StopTime, MaxTimeStep, StartTime, MinTimeStep;
    int TimeStepControl, NestLevel, StatusLevel;
    std::vector<std::string> out_vars;
    int DevOpPtLevel;
    std::vector<double> freqs;
    int use_trapezoidal;
    int max_order;
    double Mu, TruncTol, ChargeTol;
    int LimitStepForTL;
    double ShortTL_Delay;
    int ShortTL_What;
    int MaxIters, MaxItersDC, UseInitCond, LoadGminDC, CheckKCL, check_delta_i, OverloadAlert, DeviceBypass;
    double ImpMaxFreq, ImpDeltaFreq;
    int ImpMaxPts;
    double ImpRelTrunc, ImpAbsTrunc;
    int ImpInterpOrder, ImpMode, ImpWindow, ImpNoncausalLength, PCB_LineModel, OutputAllPoints;
    double elimreltol;
    int lte_method;

    double v_abstol, v_reltol, i_abstol, i_reltol;
    double lte_floor;

    double time;
    double step;
    int output_count;
    int min_step_given, max_step_given;
    int out_var_count;
    int order;
    int prev_order;
    int iter_threshold;
    int imp_max_freq_given, imp_delta_freq_given;
    int n_funds;
    double imp_first_step;
    int grid_index;
    int total_iterations, attempted_points, accepted_points, rejected_points, bypassed;
    // The kinds of the run's circuit that have instances, with their
    // transient tables, in the order of the kind walk: listed when the
    // devices are set up, so the walks of every point and iteration visit
    // only them (kinds_listed 0: not listed, every kind is walked).
    std::vector<std::pair<ModelKnot *, const TranDescriptor *>> kinds_with_instances;
    int kinds_listed;
    LineRecord *lines;
    LineRecord **lines_tail;
    int imp_synthesized;
    int first_point;
    int failure; // 0 none, 1 singular matrix, 2 no convergence, 4 fatal
    int n_charge_states, n_v_states, n_rc_states;
    double coef[kTranHistory];
    double step_hist[kTranHistory];
    double *rhs, *abs_rhs, *delta, *delta2, *x;
    double *x1, *x2;
    double *q[kTranHistory];
    double *iq0, *iq1;
    char *state_kind;
    double *v[kTranHistory];
    double *dv0, *dv1;
    // The capacitance whose current a voltage state's rate makes (C in
    // C dv/dt), stored by the device at every load: the truncation-error
    // estimate weighs the state by it, so a capacitance carried as a voltage
    // state limits the step as its charge would. 0 (or no table) keeps the
    // state out of the estimate.
    double *v_capacitance;
    double *rc_y0, *rc_y1, *rc_u0, *rc_u1;
    Waveform *node_histories;
    ceh_sensitivity_descriptor *sensitivity;
    void *cosim_step;
    TranFourier *fourier;
    int load_matrix;
    int imp_fft_points;
    int iteration;
    int special_mode;
    int history_depth;
    int max_points;
    int span;
    double output_step;
    double coef_at_solve;
    double stop_time;
    double *work_points;
    double max_eval_freq;
    double source_bandwidth;
    double time_bound;
    BrkptTable *brkpts;
    // Whether devices keep delay breakpoint tables (on unless a caller
    // clears it), the tables the run owns, and the breakpoints they added.
    int keep_device_brkpts = 1;
    std::vector<DBrkptTable *> device_brkpts;
    long long delayed_brkpts = 0;
    int delayed_brkpts_warned = 0;
    ConvolveData *convolve;
    Waveform *work_wave;
    Waveform **node_waves;
    int ImpApprox;
    // Internal: the unknown count the vectors were made for, and whether the
    // run owns the state tables.
    int size;
};

// The Fourier parameters and, during a run, the coefficient of every unknown
// at every mixing frequency of the fundamentals, accumulated over the
// accepted points.
struct TranFourier {
    int max_order;
    std::vector<int> orders;
    std::string out_file;
    int window;
    std::vector<double> frequencies; // hertz, in counter order, built at run start
    void *sums = nullptr;            // the coefficient accumulators of the run
};
// ---- Fourier solution -------------------------------------------------------

// The counter over index vectors of the fundamentals: from all zeros, each
// step raises the last digit below its order and resets the later digits to
// minus their orders; IncrementCounter returns 0 after the last vector.
void InitCounter(int *digits, int n);
int IncrementCounter(int *digits, const int *orders, int n);
// 1 for a vector whose orders sum to at most max_order, or with at most one
// non-zero digit.
int CounterIndexOK(const int *digits, int n, int max_order);
double sinc(double x);
// The four-term Blackman-Harris window at u in [0, 1], scaled to a mean of 1.
double BlackmanWindow(double u);
// Builds the frequency list and zeroed accumulators; 1, or 0 (level 9) when
// memory is exhausted. Nothing without a Fourier record.
int tran2_InitHB_Freqs(Tran2Data *tran);
// Adds the interval that ends at the accepted point tran->time.
int UpdateFourierSolution(Tran2Data *tran);
// Writes the "HB_Solution_File" named by HB_OutFile, if one is named.
int SaveFourierSolution(Tran2Data *tran);
void FreeFourierSolutions(TranFourier *fourier);

// ---- Integration and step control ------------------------------------------

// The derivative of a state from its history: the trapezoidal rule uses the
// previous derivative, the other formulas the previous values. Inline with
// the two services below: every reactive load calls them at every iteration.
// The same from the coefficients c, the formula (trapezoidal: the
// trapezoidal rule above order 1) and the order.
// The trapezoidal rule's derivative of a state at `value` from its previous
// point's value and derivative.
inline double tran_trapezoidal_derivative(const double *c, double value, double previous, double previous_derivative)
{
    return c[1] * (value - previous) - c[2] * previous_derivative;
}
inline double tran_history_derivative(const double *c, bool trapezoidal, int order, double *const *history,
                                      const double *previous_derivative, int state)
{
    if (trapezoidal)
        return tran_trapezoidal_derivative(c, history[0][state], history[1][state], previous_derivative[state]);
    if (order < 1 || order > 6)
        return 0.0;
    double sum = 0.0;
    for (int k = 0; k <= order; ++k)
        sum += c[k + 1] * history[k][state];
    return sum;
}
inline double tran_derivative_of_history(const Tran2Data *tran, double *const *history,
                                         const double *previous_derivative, int state)
{
    return tran_history_derivative(tran->coef, tran->use_trapezoidal && tran->order != 1, tran->order, history,
                                   previous_derivative, state);
}
// Records value as the present point of a state; restart (the first
// iteration of the first point) also makes it the previous point's, with the
// previous derivative.
inline void tran_record_state(double *const *history, const double *now, double *before, bool restart, int state,
                              double value)
{
    history[0][state] = value;
    if (restart) {
        history[1][state] = value;
        before[state] = now[state];
    }
}

// Records `value` as the present point of `state` in `history` and returns
// its time derivative, kept in now[state]; before[state] holds the previous
// point's derivative. The first iteration of the first point also takes the
// value and derivative as the previous point's, so the start has no history
// to differ from.
inline double tran_record_and_derive(Tran2Data *tran, double *const *history, double *now, double *before, int state,
                                     double value)
{
    tran_record_state(history, now, before, tran->first_point && tran->iteration == 1, state, value);
    double i = tran_derivative_of_history(tran, history, before, state);
    now[state] = i;
    return i;
}

// The time derivative of charge state `state` whose present value is q, and
// the companion conductance c[1]·C (C = dq/dv of the caller).
inline double tran_integrate(Tran2Data *tran, int state, double q, double C, double *geq)
{
    double i = tran_record_and_derive(tran, tran->q, tran->iq0, tran->iq1, state, q);
    if (geq)
        *geq = tran->coef[1] * C;
    return i;
}

// tran_integrate for the many states of one load call: the formula, its
// coefficients and the history rows are read from the context once. (A store
// into a history row may alias the context, so the per-state services read
// every field again at every state.) Nothing a load does may change the
// context while one of these is in use; the numbers are tran_integrate's.
class TranChargeLoader {
public:
    explicit TranChargeLoader(const Tran2Data *tran)
        : TranChargeLoader(tran, tran->q, tran->iq0, tran->iq1, nullptr)
    {
    }
    // The same over the voltage states, whose derivatives are tran_get_dvdt's.
    static TranChargeLoader rates(const Tran2Data *tran)
    {
        return {tran, tran->v, tran->dv0, tran->dv1, tran->v_capacitance};
    }
    // With Steady the caller has found the formula the trapezoidal rule
    // after the start (steady_trapezoidal), once for many states, and no
    // state tests it again.
    template <bool Steady = false> double integrate(int state, double q, double C, double *geq) const
    {
        const double i = derive<Steady>(state, q);
        *geq = c_[1] * C;
        return i;
    }
    // Records value as the present point of state and returns its time
    // derivative.
    template <bool Steady = false> double derive(int state, double value) const
    {
        if (Steady || steady_trapezoidal_) {
            // The frequent case: the derivative reads the value just recorded.
            rows_[0][state] = value;
            const double i = tran_trapezoidal_derivative(c_, value, rows_[1][state], before_[state]);
            now_[state] = i;
            return i;
        }
        tran_record_state(rows_, now_, before_, restart_, state, value);
        double i = tran_history_derivative(c_, trapezoidal_, order_, rows_, before_, state);
        now_[state] = i;
        return i;
    }
    // The rate of a voltage state whose current is capacitance times that
    // rate: derive, with the capacitance kept for the truncation-error
    // estimate (a loader over the voltage states only).
    template <bool Steady = false> double derive(int state, double value, double capacitance) const
    {
        if (capacitances_)
            capacitances_[state] = capacitance;
        return derive<Steady>(state, value);
    }
    // Whether the formula is the trapezoidal rule after the start, the
    // frequent case: a caller with many states may test it once and call
    // the services above with Steady.
    bool steady_trapezoidal() const { return steady_trapezoidal_; }

private:
    TranChargeLoader(const Tran2Data *tran, double *const *rows, double *now, double *before, double *capacitances)
        : now_(now), before_(before), capacitances_(capacitances), order_(tran->order),
          trapezoidal_(tran->use_trapezoidal && tran->order != 1), restart_(tran->first_point && tran->iteration == 1),
          steady_trapezoidal_(trapezoidal_ && !restart_)
    {
        for (int k = 0; k < kTranHistory; ++k) {
            c_[k] = tran->coef[k];
            rows_[k] = rows[k];
        }
    }
    double c_[kTranHistory];
    double *rows_[kTranHistory];
    double *now_, *before_, *capacitances_;
    int order_;
    bool trapezoidal_, restart_, steady_trapezoidal_;
};

inline double tran_get_dvdt(Tran2Data *tran, int state, double v)
{
    return tran_record_and_derive(tran, tran->v, tran->dv0, tran->dv1, state, v);
}
double tran_get_dvdotdv(const Tran2Data *tran);
// 0, or 1 when the coefficient system was singular (coinciding points).
int compute_integration_coef(Tran2Data *tran);
void predict_this_time_solution(Tran2Data *tran);
void use_previous_time_solution(Tran2Data *tran);
void push_down_time_solution(Tran2Data *tran);
void trunc_step(double *step, int small_step, Tran2Data *tran);
// The least of *step and every state's estimated step: the charge states,
// and the voltage states weighed by their capacitances.
void terr(double *step, Tran2Data *tran);
double terr_guts_pkw(const Tran2Data *tran, int state, double difference);
double terr_guts_spice3(const Tran2Data *tran, int state, double difference);
double terr_guts_rep(const Tran2Data *tran, int state, double difference);
void determine_integration_order(double *step, int small_step, Tran2Data *tran, int *order_changed);
void reset_integration_order_to_one(Tran2Data *tran);
int init_tr_variables(Tran2Data *tran);
int determine_MaxStep(Tran2Data *tran);
void check_brkpt(Tran2Data *tran, int *index, int *approaching, int *at_brkpt, double *saved_step,
                 double min_step);
void checkOutputPoint(int *approaching, Tran2Data *tran);

// ---- Device interface -----------------------------------------------------

// The present output of 1/(a + b s) for recursive-convolution state k with
// input u, and dy/du when derivative is not null.
double tran_recconvolve_inverse_of_a_plus_bs(double *derivative, Tran2Data *tran, int state, double a, double b,
                                             double u);
void tran_save_recconvolve_values(Tran2Data *tran, int state, double y, double u);
int quadratic_interpolation(double t1, double t2, double t3, double y1, double y2, double y3, double t, double *y);
// True while the first Newton iteration of the first point of a run that
// uses initial conditions is being loaded.
bool tran_initial_condition_pass(const Tran2Data *tran);
// Whether a device load may reuse its stored evaluation: device bypass on, a
// time step past the first point, and not the first Newton iteration of the
// point (which always evaluates, so that every point's convergence rests on
// at least one fresh evaluation). False without a context.
bool tran_bypass_allowed(const Tran2Data *tran);
// The annotation level the time-zero solve published.
int getTranAnnotate();
// Publishes the annotation level of the running transient for the DC solve.
void tran_publish_annotate(int level);

// The walks over the kinds (registry order).
int tran2_setup_devices(Tran2Data *tran);
int tran2_init_devices(Tran2Data *tran);
int tran2_timepoint_setup(Tran2Data *tran);
int tran2_devices_load(Tran2Data *tran);
int tran2_timepoint_update(Tran2Data *tran);
void tran2_FreeDevicesTranMemory(Tran2Data *tran);
// The first registered kind whose instances a transient cannot simulate
// yet, with the instance's path; false when there is none.
bool tran_unsupported_instance(std::string *kind, std::string *path);
// The first instance of a circuit kind (one that loads the DC matrix) whose
// kind has no transient entries in this build; false when there is none.
bool tran_instance_without_transient(std::string *kind, std::string *path);

// Device breakpoints: the delays of a response, or one line delay, merged
// into the device's table (the delays are gathered in the run's scratch
// waveform). 1, or 0 when memory ran out.
int tran_data_find_delays(DBrkptTable *table, const Waveform *response, Tran2Data *tran);
int tran_data_insert_delays_for_TL(DBrkptTable *table, double delay, Tran2Data *tran);
// The history of unknown `index` (created on first use: room for 1024
// points, the point (0, 0), nbound 1); null when memory ran out.
Waveform *tran2_create_voltage_waveform(Tran2Data *tran, int index);
// The last stored value of an unknown's history (0 without one).
void tran_data_get_node_voltage_value(double *value, int index, const Tran2Data *tran);
void tran_data_get_current_value(double *value, int index, const Tran2Data *tran);

// ---- Co-simulation step record ----------------------------------------------

// One input a co-simulation drives: its source takes slope x time + value at
// zero at every time point.
struct TranCosimInput {
    double slope = 0.0;
    double value_at_zero = 0.0;
    void (*set_source)(void *source, double value) = nullptr;
    void *source = nullptr;
};
// The record cosim_step points to while a co-simulation drives a run: the
// first call (end_time 0) prepares the run and solves time zero, each later
// one continues it up to end_time.
struct TranCosimStep {
    double end_time = 0.0;
    int started = 0;
    double continuation_time = 0.0;
    std::vector<TranCosimInput> inputs;
};
void tran_cosim_set_inputs(const TranCosimStep *step, double time);
// Places the first point of an interval (tran->time); false when the end
// time is 0 (nothing to step). A first interval below MaxTimeStep becomes
// the step; later intervals start one step after where the last one stopped.
bool tran_cosim_first_point(TranCosimStep *step, Tran2Data *tran);
// True, with the stopping time kept for the next interval, once the
// accepted time has reached the end.
bool tran_cosim_reached_end(TranCosimStep *step, const Tran2Data *tran);
// When the end lies less than a tenth of the step beyond the next point
// (once per interval), or the next point would pass it, the step is changed
// to land on the end; the step it had goes to *saved_step for the caller to
// restore after the interval.
void tran_cosim_snap_to_end(TranCosimStep *step, Tran2Data *tran, int *snapped, double *saved_step);

// ---- Generic element stamps ------------------------------------------------

// What the generic stamps read of a model instance: the circuit unknown of
// each local index (terminals, then branches, then internal nodes; local -1
// is ground) and the element table, local_count x local_count pointers row
// by row (null where the matrix has no element). An instance whose loads
// keep element templates gives them instead (templates, same layout): a
// template writes where the matrix takes its load, which a raw element
// pointer misses while the matrix loads its compiled value array.
struct GenericStampInstance {
    const int *node_map;
    int local_count;
    double *const *elements;
    const ElementTemplate *templates = nullptr;
};
// Adds value at (row, column) of local indices while the matrix is loaded.
void utran2_stuff_matrix(const GenericStampInstance *instance, Tran2Data *tran, int row, int column, double value);
// R between a and b (below 8.9e-15 ohm at 1/8.9e-15 S).
void utran2_generic_resistor(const GenericStampInstance *instance, Tran2Data *tran, int a, int b, double R);
// C between a and b through integration state `state`; open at time zero.
void utran2_generic_capacitor(const GenericStampInstance *instance, Tran2Data *tran, int a, int b, int state,
                              double C);
// L between a and b carrying the current of local index `branch`; a short at
// time zero.
void utran2_generic_inductor(const GenericStampInstance *instance, Tran2Data *tran, int a, int b, int branch,
                             int state, double L);
// M dI2/dt added to the voltage of branch 1 (one direction per call).
void utran2_generic_mutinductor(const GenericStampInstance *instance, Tran2Data *tran, int branch1, int branch2,
                                int state, double M);
// An ideal line between two ports by the method of characteristics, its
// fields read as local indices; transparent at time zero and without delay.
void utran2_generic_tline(const GenericStampInstance *instance, Tran2Data *tran, const LineRecord *line);
// n new line records at the end of the run's list (their histories kept by
// the engine); the first, or null when memory ran out.
LineRecord *utran2_linehistory_add(Tran2Data *tran, int n);

int allocate_tr_tables(Tran2Data *tran);
void free_tr_tables(Tran2Data *tran);
int allocate_recconvol_tables(Tran2Data *tran);
void free_recconvol_tables(Tran2Data *tran);
void push_down_charge_tables(Tran2Data *tran);
void push_down_v_and_dvdt_tables(Tran2Data *tran);
void push_down_recconvol_tables(Tran2Data *tran);

// ---- The analysis kind ----------------------------------------------------

extern AnalysisDescriptor gTranDescriptor;
extern AnalysisDescriptor gLbtranDescriptor;
constexpr int kTranParamCount = 87;

void tran2_data_initialize(Tran2Data *tran, const char *name);
void tran2_free_data(Tran2Data *tran);
int tran2_check_parameters(Tran2Data *tran);
// 1 when StopTime / MaxTimeStep time points fit the run's counters (with
// step control, StopTime / time_bound when the sources' bandwidth asks for a
// shorter step); else an error saying so and 0: such a run could never end.
int tran2_check_point_count(const Tran2Data *tran);
int tran2_initialize_tran_data(Tran2Data *tran);
void *lbTranCreateAnalysis(const char *name, int count, struct ip_param *params, char **error);
struct AnalysisParamView;
void *lbTranCreateFromViews(const char *name, int count, const AnalysisParamView *params, char **error);
int lbTranDoAnalysis(Analysis *analysis, ceh_sensitivity_descriptor *requests, const char *path,
                     const char *title, int level);
// Defines the node and branch names of the run's solution (a Tran2Data) for
// measurement expressions; registered with them while the circuit's own
// transient writes its output.
void tran_output_names_callback(void *record);

// Ends a transient analysis run (also used by the co-simulation driver).
int tran2_exit_analysis(int status, void *reserved, Analysis *analysis);
int tran2_exit_run(int status, Tran2Data *tran);
// Ends a co-simulated run that lbTranDoAnalysis kept open (its step record
// no longer started); the value of tran2_exit_analysis.
int tran_cosim_end(Analysis *analysis);
void reinit_tran();
