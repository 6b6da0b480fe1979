// Core services every subsystem calls: the message reporter, status output,
// the program's allocator, growable arrays and lists, complex arithmetic,
// timers, the periodic simulation check and small string and path helpers.
#pragma once
#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

struct CircuitData;
struct ip_param;
struct ceh_id;
struct SparseMatrix;

// ---- Message reporter and warning store ------------------------------------

// Message levels: 1 message, 2-3 warning, 4+ error (5 usual, 7 singular matrix,
// 8 no convergence, 9 insufficient memory), 10 fatal.
extern int gError;
int PrintErrorMessages(int level, const char *where, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int PrintErrorMessagesLocation(int level, const char *design, const char *instance,
                               const char *parameter, const char *where, const char *format, ...)
    __attribute__((format(printf, 6, 7)));
int PrintErrorMessagesUsingArgs(int level, const char *design, const char *instance,
                                const char *parameter, const char *where, const char *format,
                                va_list args);
int ClearErrors();
int ErrorsOccurred(CircuitData *circuit);
// The layout protocol's message brackets, installed by the online requests.
void set_layout_message_brackets(void (*start)(int status), void (*end)());
// Where the singular-matrix report finds the row and column of a singular
// matrix; the matrix package installs it when it creates a matrix. Without it
// the report names no node.
void set_singular_locator(void (*locate)(SparseMatrix *matrix, int *row, int *col));
int WarningsOccurred();
int functional_record_error(int level);
int HandleOutOfMemoryError(unsigned request, int level, const char *where);

void InitErrorMessages();
void CleanupErrorMessages();
void FlushWarningMessages();
// 1 when the warning is to be suppressed (a repeat, or the store is full).
int AddWarningToList(const char *text);
// The reporter of model code (also declared by the model interface,
// ardent_objects/userdefs.h): type 1 warning, 2 error, 3 exhausted memory.
void PrintError(int type, const char *format, ...) __attribute__((format(printf, 2, 3)));
// While set, PrintError prints nothing and raises no error level (the line
// calculator evaluating trial geometries sets it).
void set_model_reports_quiet(int on);
int model_reports_quiet();
int InitSmokeName();
const char *GetSmokeName(int slot);
int DeinitSmokeName(int lowest, int overflowed);
void AddStrangeWarning(const char *text, const char *instance, char **slots, int *nextSlot,
                       int *count);
void PanicMessage(const char *sourceFile, int line);
int SystemErrorMessage(int level, const char *format, const char *argument);
void mem_units(int bytes, double *amount, const char **unit);

// Called by a fatal report instead of exit(); tests install their own to stay
// alive. Null means the process ends with status -1.
using FatalExitHook = void (*)(int status);
extern FatalExitHook gFatalExitHook;

// ---- Status output -----------------------------------------------------------

// Where user-visible text goes: 1 standard output, 2 the status file, 4 the
// status window, 5 status window and status file.
extern int StatusDestination;
void enable_status(int mode);
int status_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int status_puts(const char *text);
int status_putchar(int c);
int status_putc(int c);
void status_display(int level, const char *design, const char *instance, const char *parameter,
                    const char *text, int flushNow);
int status_fflush(FILE *stream);
void status_flush_message();
void status_flush_message_maybe();
FILE *status_stderr();
FILE *get_status_file();
FILE *open_status_file();
void close_status_file();
int StatusWidth();
// The progress line of a sweeping analysis (UpdateStatus, in
// analyses/sweep_variables.h) goes to the status window only at its own
// throttled rate: ProgressStatusDue says whether one is due now (and counts
// the call), SendProgressStatus keeps the text in the current circuit and
// sends it.
int ProgressStatusDue();
void SendProgressStatus(const char *text);
void UpdateStatusForced(const char *text);
void ResetStatus();
void ss_set_channel(int channel);
// Sends one queued message to the status window; the messaging layer sets it.
// Returns 1 when the message left.
using StatusSender = int (*)(int handle, int kind, const char *text, const char *design,
                             const char *instance, const char *parameter);
void status_set_sender(StatusSender sender);
// Opens the status-window connection (messaging library start and status
// session) and gives its handle; 1 on success. The first send without a
// channel calls it, once.
using StatusConnector = int (*)(int *handle);
void status_set_connector(StatusConnector connector);
void reinit_status();
// Clock the status throttle reads (seconds); tests replace it.
extern time_t (*status_clock)();

#include "qcl/memory.h"

// ---- Growable arrays, lists and sorting ------------------------------------------

struct Dyn {
    int kind;         // 0 char, 1 short, 2-4 32-bit word, 5 double, 7 pointer, else caller's size
    int size;         // element size in bytes
    int initialCount; // what DynClear returns the allocation to
    int growthStep;   // elements added per growth
    int allocated;
    int used;
    int zeroFill;
    char *storage;
};
using DynCompare = int (*)(const void *key, const void *element);
using DynVisit = int (*)(void *element, void *userData);

int DynInit(Dyn *dyn, int kind, int size, int initialCount, int growthStep, int zeroFill);
int DynInsureSize(Dyn *dyn, int count);
int DynSetSize(Dyn *dyn, int count);
int DynPut(Dyn *dyn, int index, const void *element);
int DynGet(const Dyn *dyn, int index, void *out);
void DynClear(Dyn *dyn);
void DynUnInit(Dyn *dyn);
int DynForEach(Dyn *dyn, DynVisit visit, void *userData);
int DynSearch(const Dyn *dyn, const void *key, DynCompare compare, int forward);
void *DynPtrSearch(const Dyn *dyn, const void *key, DynCompare compare, int forward);
int DynSortSearch(const Dyn *dyn, const void *key, DynCompare compare);
void *DynPtrSortSearch(const Dyn *dyn, const void *key, DynCompare compare);
int DynQuikSort(Dyn *dyn, DynCompare compare, int removeDuplicates);
void DynDelDupes(Dyn *dyn, DynCompare compare);
int DynCopy(Dyn *to, const Dyn *from);
Dyn *DynStackInit(int depth);
void *DynStackTop(const Dyn *dyn);
inline void *DynElement(const Dyn *dyn, int index) { return dyn->storage + (size_t)index * dyn->size; }

struct ListNode {
    ListNode *next;
    void *element;
};
struct List {
    ListNode *head;
    ListNode *cursor;
    int elementSize;
    int count;
    int copyElements;
    ListNode *beforeCursor;
};
using ListDispose = void (*)(void *element, void *userData);
using ListVisit = int (*)(void *element, void *userData);

int ListInit(List *list, int elementSize, int copyElements);
// where: 0 head, 1 before the cursor, 2 after the cursor, 3 tail.
int ListInsert(List *list, int where, const void *element);
void ListDelete(List *list, ListDispose dispose, void *userData);
int ListForEach(List *list, ListVisit visit, void *userData);
int ListBlast(void *element, void *userData);
void *ListSearch(List *list, int fromCursor, const void *key, DynCompare compare);
void ListNext(List *list);
void ListReset(List *list);
void ListLast(List *list);

void HeapSort(int n, double *values);
int quikSort(void *base, int n, int size, int (*compare)(const void *, const void *));
void qsort_dbl(double *values, int n);

// ---- Complex arithmetic and random variates ----------------------------------------

// Whether two doubles are the same bits: unlike ==, -0.0 differs from +0.0
// and a NaN equals its own copy (for results that must be reproduced exactly).
inline bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

struct Complex {
    double re;
    double im;
};
Complex RealToComplex(double re, double im);
Complex Add(Complex a, Complex b);
Complex Sub(Complex a, Complex b);
Complex Mult(Complex a, Complex b);
Complex ScalarMult(double s, Complex a);
Complex CCONJ(Complex a);
Complex Divide(Complex a, Complex b);
double Norm(Complex a);
double PhaseRad(Complex a);
Complex CmplxSqrt(Complex a, int branch);
Complex CmplxCbrt(Complex a, int k);
Complex cexp(Complex a);
Complex cnexp(Complex a);
Complex cln(Complex a);
Complex ccos(Complex a);
Complex csin(Complex a);
Complex ccosh(Complex a);
Complex csinh(Complex a);
Complex ccoth(Complex a);
Complex ccsch(Complex a);
double zexp(double x);
double Tanh(double x);
double Sinh(double x);
double Cosh(double x);
double Coth(double x);
double ArcTanh(double x);
double Log_10(double x);
double tan_(double x);
double cot(double x);
double RealVectorMax(int n, const double *values);
// Standard normal numbers (a complex one: two independent parts) from the
// uniform numbers on [0, 1) of the installed source: the run's seeded
// generator once the run control has installed it, the C library's drand48
// before.
double RealNormalRV();
Complex ComplexNormalRV();
void set_normal_uniform_source(double (*uniform)());

// ---- Timers and resource usage -------------------------------------------------------

struct ptime {
    long user;   // clock ticks
    long system; // clock ticks
};
long ptime_get(ptime *stamp);
void ptime_diff(ptime *out, const ptime *a, const ptime *b);
void ptime_to_seconds(const ptime *stamp, double *user, double *system);
double ptime_total_time(const ptime *stamp);
void StartTimer();
double ElapsedTime();
double StopwatchTime();
void SetSimulationStartTime();
double GetSimulationTime();
long get_memory_used();
void PrintResourceUsage(int requested);
// Wall-clock second at start-up (the circuit's StartTime).
int GetStartUpTime();

// ---- Periodic simulation check --------------------------------------------------------

extern unsigned sim_check_skip_count;
extern unsigned sim_check_skip_calls;
extern time_t sim_check_last_time;
extern int sim_check_delay_time;
int DoPeriodicSimCheck(time_t now);
// Clock used by the check; tests replace it.
extern time_t (*sim_check_clock)();

// The throttled check every long loop runs between iterations: a counter test
// on the common path, the clock about once per second.
inline void SimCheck()
{
    if (++sim_check_skip_count < sim_check_skip_calls && sim_check_skip_count != 0)
        return;
    time_t now = sim_check_clock();
    if (now == sim_check_last_time && sim_check_skip_calls <= (~0u >> 1))
        sim_check_skip_calls *= 2;
    if (now - sim_check_last_time >= sim_check_delay_time) {
        if (now - sim_check_last_time >= sim_check_delay_time + 1 && sim_check_skip_calls > 1)
            sim_check_skip_calls /= 2;
        sim_check_last_time = now;
        DoPeriodicSimCheck(now);
    }
    sim_check_skip_count = 0;
}
void reinit_sim_check();

// ---- Strings, paths and small utilities --------------------------------------------------

// Heap copy of a string (support-library heap); null with level 9 on exhausted memory.
char *StringSave(const char *text);
char *find_file(char *out, size_t outSize, const char *const *directories, const char *name);
char *ExpandEnvVariables(char *out, size_t outSize, const char *path);
char *ExpandTilde(char *out, size_t outSize, const char *path);
int to_upper(int c);
int to_lower(int c);
char *strtolower(char *text);
int CountChar(const char *text, int c);
char *trim_string(char *text);
int stricmp(const char *a, const char *b);

double **Alloc2D_ArrayOfDouble(int rows, int cols, int *failed);
char **Alloc2D_ArrayOfChar(int rows, int cols, int *failed);
void Free2D_ArrayOfDouble(double **table, int rows);
void Free2D_ArrayOfChar(char **table, int rows);

const char *signal_to_string(int n);
const char *SignalName(int n);
// The names of the netlist's nodes by number (null when unknown); the parser
// installs its look-up when it starts. Without it nodes have no names.
void set_node_name_lookup(const char *(*lookup)(int node));

// Netlist variables and expressions read by name from the top scope, through
// the reader the run control installs (utils/run_control_hooks.h).
int cehGetRealVar(const char *name, double *x);   // scalar real or integer
int cehGetIntegerVar(const char *name, int *i);   // scalar integer only
// A copy of a string value (release with qcl_free), or null.
char *cehGetStringVar(const char *name);

int save_pointer_in_cache(const void *const *keys, int count, int keyLength, void *pointer);
void *get_pointer_in_cache(const void *const *keys, int count, int keyLength);
void clean_up_caches();

struct DynaString {
    char *buffer;
    int length;
    int capacity;
};
int add_char_to_dynastring(int c, DynaString *text, int initialSize);
void free_dynastring(DynaString *text);
int get_trivial_random_number();
void reinit_utilities();

// The machine's physical memory in bytes (1e12 when the system does not say):
// the bound of work arrays sized from input, which are refused above it
// instead of being asked of an allocator that may not return.
double machine_memory_bytes();
