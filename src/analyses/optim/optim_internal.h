// What the files of the optimisation analyses share.
#pragma once

#include <complex>
#include <functional>
#include <string>
#include <vector>

struct InstKnot;
struct OpkAnalysisRecord;
struct sweep;
struct sym_entry;

// Evaluates a goal's Expr over one result point: a result name (a node, a
// network-parameter entry S(2,1), S21 or S[2,1]), optionally inside one of
// dB, mag, abs, real, imag, phase. `lookup` finds a name's value at the
// point. False when the form is not one of these or a name is not found.
bool evaluate_goal_expression(const std::string &expression,
                              const std::function<bool(const std::string &, std::complex<double> *)> &lookup,
                              double *value);
// The function (lower case, empty for none) and the result name of a goal's
// Expr; false for an empty name.
bool goal_expression_parts(const std::string &expression, std::string *function, std::string *name);
// The derivative of function(x) (as evaluate_goal_expression forms it) when
// x moves by dx.
double goal_function_derivative(const std::string &function, std::complex<double> x, std::complex<double> dx);
const char *instance_path_of(const InstKnot *instance);
// The package's algorithm id of an OptimType (the random search for a name
// it does not know).
int optim_type_id(const std::string &type);
// The error-form id, with the corrections of the min-max and least-Pth
// forms (warned when `warn`).
int error_form_id(const std::string &type, const std::string &form, bool warn);
// Writes one point of `slot` with the given names and values under the
// analysis's open sweep.
bool write_named_point(int slot, const std::vector<std::string> &names, const std::vector<double> &values);
void print_optim_status(OpkAnalysisRecord *record);
void print_yield_status(OpkAnalysisRecord *record, int trial, int trials);
void print_yield_optim_status(OpkAnalysisRecord *record);
// Where the Monte Carlo dump goes when XB_MC is set: "mc.out" beside the
// rawfile; empty without XB_MC.
std::string mc_dump_path();
// Where the MFP model's test dump goes when ZVKELVO_TESTMFP is set: "mfp.out"
// beside the rawfile; empty without it.
std::string mfp_dump_path();
// The real value of a variable's entry (an integer converted), with the
// evaluation's fault reported naming `name` when `report`.
bool optim_entry_value(sym_entry *entry, double *x, const std::string &name, bool report);
// The value of a named result at one point the output layer hands over
// (a node voltage may be named v(node)), and the current value of a swept
// variable of the point's sweeps.
bool optim_point_value(sweep *head, void *const *solution, const std::string &name, std::complex<double> *out);
bool optim_sweep_value(sweep *head, const std::string &name, double *x);
