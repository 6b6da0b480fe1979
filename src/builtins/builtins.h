// Built-in functions of netlist expressions: the table that the parser's
// start-up registers with the symbolic engine, and the time-domain source
// functions' hooks that the transient engine calls.
#pragma once

#include "tran/source_breakpoints.h"
#include "utils/fdd_services.h"

struct BuiltInDesc;
struct BrkptTable;
struct ip_pvalue;

// Resets the static state of the built-in functions between runs.
void reinit_builtins();
// Registers the netlist built-in functions with the symbolic engine (the
// parser's start-up calls it through its services); null on success, else the
// engine's message.
const char *define_built_ins();
// The registration itself: every record of the table in order; the engine
// status (0 on success) of the first record it refused.
int do_define_built_ins(int count, BuiltInDesc *table);

// One optional real: whether it was given, and its value.
struct OptionalReal {
    int given;
    double value;
};

// Fills in the missing one of a Monte Carlo yield count's trial count,
// confidence level and half-width (fractions between 0 and 1) after `passes`
// and `fails`, the true yield following the beta distribution of the count.
// 1 on success, 0 after reporting a failure.
int calculate_monte_carlo_confidence(OptionalReal *trials, OptionalReal *confidence, OptionalReal *halfwidth,
                                     unsigned passes, unsigned fails, int *changed);
// The regularised incomplete beta function I(x; a, b); status 0, -1 for
// arguments outside its domain (the result is then -1), -2 when its continued
// fraction does not converge.
double incomplete_beta(double x, double a, double b, int *status);

// The random-variable expressions that a Monte Carlo controller writes for
// each trial. load_randvars adds an expression (0 when memory runs out);
// is_active_rand_var tells whether a random variable was drawn inside the
// expression an id names; get_active_randvars gives the ids of the active
// ones in list order (null and 0 when none), which the caller frees with
// delete[]; 0 after reporting exhausted memory.
struct ceh_id;
struct sym_entry;
int load_randvars(sym_entry *expression);
bool is_active_rand_var(const ceh_id *expression);
int get_active_randvars(unsigned *count, ceh_id **ids);

// The stream the random variables of netlist expressions draw from: the
// POSIX 48-bit generator, seeded like srand48 or seed48.
void seed_random_numbers(long seed);
void seed_random_numbers48(const unsigned short words[3]);
// The stream's present 48-bit state, least significant word first, unchanged.
void random_number_state(unsigned short words[3]);

// The table, in registration order.
extern BuiltInDesc built_in_descs[];
extern const int n_built_in_descs;

// ---- Frequency-domain defined devices ---------------------------------------

// The services table and its installer: utils/fdd_services.h.

// ---- Time-domain sources and the transient engine --------------------------

extern BrkptFunctionDescriptor pwl_brkpt_function_descriptors;
extern BrkptFunctionDescriptor pwlr_brkpt_function_descriptors;
extern BrkptFunctionDescriptor pulse_brkpt_function_descriptors;
extern BrkptFunctionDescriptor cos_pulse_brkpt_function_descriptors;
extern BrkptFunctionDescriptor erf_pulse_brkpt_function_descriptors;
extern BrkptFunctionDescriptor sint_brkpt_function_descriptors;
extern BrkptFunctionDescriptor expt_brkpt_function_descriptors;
extern BrkptFunctionDescriptor sffm_brkpt_function_descriptors;
extern BrkptFunctionDescriptor bitseq_brkpt_function_descriptors;

void pwl_add_breakpoints(int count, ip_pvalue *arguments, BrkptTable *table);
void pwlr_add_breakpoints(int count, ip_pvalue *arguments, BrkptTable *table);
void pulse_add_breakpoints(int count, ip_pvalue *arguments, BrkptTable *table);
void sint_add_breakpoints(int count, ip_pvalue *arguments, BrkptTable *table);
void expt_add_breakpoints(int count, ip_pvalue *arguments, BrkptTable *table);
void bitseq_add_breakpoints(int count, ip_pvalue *arguments, BrkptTable *table);
void pwl_find_bandwidth(int count, ip_pvalue *arguments, double *bandwidth, double *max_step);
void pwlr_find_bandwidth(int count, ip_pvalue *arguments, double *bandwidth, double *max_step);
void pulse_find_bandwidth(int count, ip_pvalue *arguments, double *bandwidth, double *max_step);
void sint_find_bandwidth(int count, ip_pvalue *arguments, double *bandwidth, double *max_step);
void expt_find_bandwidth(int count, ip_pvalue *arguments, double *bandwidth, double *max_step);
void sffm_find_bandwidth(int count, ip_pvalue *arguments, double *bandwidth, double *max_step);
void bitseq_find_bandwidth(int count, ip_pvalue *arguments, double *bandwidth, double *max_step);
