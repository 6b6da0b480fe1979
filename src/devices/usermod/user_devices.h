// What the two kinds of user device (compiled elements and linear models)
// share inside this folder: the guarded model call, the reports of model
// code, and the stamps and thermal noise of an admittance matrix between an
// instance's terminals and ground.
#pragma once
#include <vector>

#include "sparse/sparse.h"

struct ComplexPair;
struct InstKnot;

namespace usermod {

// A model's text as it is (closed by a newline when it has none) at `level`;
// an error raises the circuit's error level.
void report_model_text(int level, const char *text);

// The signal guard held over a whole load, so that its handlers change once
// per load rather than once per model call.
struct GuardScope {
    GuardScope();
    ~GuardScope();
    GuardScope(const GuardScope &) = delete;
    GuardScope &operator=(const GuardScope &) = delete;
};

// Who is called, for the reports of a failed call.
struct CallSubject {
    const char *model;    // the model's name
    const char *instance; // the instance path
    bool internal;        // a model of the system ("internal ZV model")
};

// One guarded call of model code, fn(context, w, out). A signal, a result of
// 5 or an error reported during the call is reported and gives 5; otherwise
// 0 with the model's own result in *result. `doing` names the call in the
// signal report ("evaluating", "querying", ...).
int guarded_model_call(int (*fn)(void *, double, double *), void *context, double w, double *out,
                       const char *doing, const CallSubject &subject, int *result);

// The n x n matrix elements (terminal i, terminal j) at i * n + j; 0, or
// kRefused after the memory report.
int take_terminal_templates(InstKnot *knot, int n, std::vector<ElementTemplate> *templates);
// DC: the real part of Y, residual and (with load) Jacobian.
void dc_stamp_admittance(InstKnot *knot, int n, const double *Y, const std::vector<ElementTemplate> &templates,
                         int load);
// AC: the complex Y.
void ac_stamp_admittance(int n, const double *Y, const std::vector<ElementTemplate> &templates);
// The thermal noise 2kT (Y + Y^H) of a passive admittance matrix between the
// terminals (nothing when a diagonal conductance is negative).
void add_admittance_noise(InstKnot *knot, int n, const double *Y, double kelvin, const char *kind,
                          ComplexPair **transfer, ComplexPair **correlation, int count);

} // namespace usermod
