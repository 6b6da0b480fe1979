// Compiled elements with a nonlinear definition: the analysis context their
// run-time stamps (corva_interface.cpp) write through, and the set-up pass
// and loads that prepare it and call the element's functions. The element
// gives no matrix; it adds its admittances, conductances and currents pin by
// pin, and the context decides where each goes for the running analysis.
#pragma once

#include <complex>
#include <vector>

#include "sparse/sparse.h"

struct ArdentInfo;
struct ARDENT_NL_DEF;
struct InstKnot;

namespace usermod {

// The analysis mode words of the element context: the class words of the
// analyses of those names.
constexpr int kArdentModeDC = 33349, kArdentModeAC = 33632, kArdentModeSParam = 33896, kArdentModeHB = 34148,
              kArdentModeTran = 33604;

// Bits of the per-entry flags: touched by add_lin_y (linear) or by add_nl_gc
// (nonlinear) during the set-up pass.
constexpr unsigned char kLinearEntry = 0x1, kNonlinearEntry = 0x2;

struct NonlinearContext {
    InstKnot *knot = nullptr;
    const ARDENT_NL_DEF *definition = nullptr;
    int terminals = 0;
    int unknowns = 0;              // N: terminals, then the internal nodes
    std::vector<int> internal;     // ordinals of the internal nodes from PreSetUp
    std::vector<int> equations;    // circuit equation of each pin (0 ground)
    std::vector<ElementTemplate> elements; // entry (r, c) at r * N + c
    std::vector<unsigned char> flags;      // per entry: kLinearEntry, kNonlinearEntry
    int mode = 0;
    bool set_up_pass = false;
    bool load = false;
    bool currents_only = false;
    std::vector<double> voltages;  // pin voltages handed to the element
    std::vector<double> current;   // pin currents of the currents-only and DC passes
    std::vector<std::complex<double>> dc_current_matrix; // add_lin_y in the currents-only pass
    // The first stamp that handed a value that is not finite, for the report
    // that fails the analysis (null while all are finite).
    const char *bad_stamp = nullptr;

    size_t entry(int pin1, int pin2) const { return static_cast<size_t>(pin1) * unknowns + pin2; }
    bool valid_pin(int pin) const { return pin >= 0 && pin < unknowns; }
};

// The context of the instance an information record names; null for an
// element without a nonlinear definition (defined with the instances).
NonlinearContext *nonlinear_context_of(const ArdentInfo *info);

// PreSetUp: the internal nodes of the definition are asked of the circuit.
void nonlinear_pre_set_up(NonlinearContext *context, InstKnot *knot, const ARDENT_NL_DEF *definition);
// SetUp: equations (internal nodes named "<path>.a"), the per-entry flags and
// the set-up pass, in which the element's DC stamps obtain their matrix
// entries. 0, or kRefused after the report.
int nonlinear_set_up(NonlinearContext *context, ArdentInfo *info, const char *path, const char *model);
// DC: the element's stamps and its terminal currents at the present solution
// (load = 0: the currents alone, the PWL pass). 0, or kRefused after the
// report.
int nonlinear_dc_load(NonlinearContext *context, ArdentInfo *info, const char *model, int load);
// AC: the element's small-signal admittances at the operating point.
int nonlinear_ac_load(NonlinearContext *context, ArdentInfo *info, const char *model, double omega);
// The analyses the element does not take part in yet refuse it with a
// message naming the instance; kRefused.
int nonlinear_refuse(const char *path, const char *analysis);

} // namespace usermod
