// Compiled elements with a nonlinear definition: the analysis context their
// run-time stamps (corva_interface.cpp) write through, and the set-up pass
// and loads that prepare it and call the element's functions. The element
// gives no matrix; it adds its admittances, conductances and currents pin by
// pin, and the context decides where each goes for the running analysis.
#pragma once

#include <complex>
#include <vector>

#include "devices/symbolic/hb_modelsyn.h"
#include "sparse/sparse.h"

struct ArdentInfo;
struct ARDENT_NL_DEF;
struct ARDENT_TR_DEF;
struct InstKnot;
struct LineRecord;
struct ComplexPair;
struct SpectralVector;
struct Tran2Data;

namespace usermod {

// The analysis mode words of the element context: the class words of the
// analyses of those names.
constexpr int kArdentModeDC = 33349, kArdentModeAC = 33632, kArdentModeSParam = 33896, kArdentModeHB = 34148,
              kArdentModeTran = 33604;

// The noise reference of the elements' noise functions: 4 k T0, T0 = 290 K.
constexpr double kFourKT0 = 1.6015632800000003e-20;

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

    // Transient: the pins of analyze_tr are the terminals, then the first
    // internal nodes (tran_unknowns of them, N_tr). Set-up obtains all
    // N_tr x N_tr entries while a transient is queued, so no stamp of the
    // element's can miss its entry. One load gathers the pin currents and
    // charges; the charge of pin k is integrated at state state_base + k,
    // and capacitor c of the load (in call order) at state_base + N_tr + c.
    // The transient pins go on past the internal nodes into the two
    // internal nodes of each of the definition's lines, then the branches
    // of the element's inductors and two branches per line (all reserved
    // at PreSetUp while a transient is queued): tran_equations maps each
    // transient pin to its circuit equation. Outside transient these rows
    // (held_rows) hold their value at 0 through held_diagonal.
    const ARDENT_TR_DEF *transient = nullptr;
    std::vector<int> branches;      // ordinals of the reserved branches
    std::vector<int> branch_rows;   // their circuit rows
    std::vector<int> line_nodes;    // ordinals of the lines' internal nodes
    std::vector<int> held_rows;     // the rows transient alone uses: branches, then line nodes
    std::vector<ElementTemplate> held_diagonal;
    std::vector<int> tran_equations;
    int inductor_branches = 0; // the branches of the definition's inductors
    int inductors = 0; // inductors stamped by the present load
    // The lines of the transient definition: their records in the run's
    // line list (made at the transient set-up, where fix_tr gives each its
    // impedance and delay through set_tr_tline), and the lines stamped by
    // the present load.
    std::vector<LineRecord *> lines;
    std::vector<unsigned char> lines_given;
    int lines_stamped = 0;
    bool tran_setting_up = false; // fix_tr is running
    int tran_unknowns = 0;
    std::vector<ElementTemplate> tran_elements; // entry (r, c) at r * N_tr + c
    std::vector<double> tran_current, tran_charge;
    Tran2Data *tran = nullptr;
    int state_base = 0;
    int reactive_states = 0; // the capacitor states the definition declares
    int capacitors = 0;      // capacitors stamped by the present load
    // Noise: the correlation of the pin noise currents (N x N, amperes²
    // per hertz) that add_lin_n fills while analyze_ac_n runs.
    std::vector<std::complex<double>> noise;
    bool noise_pass = false;
    bool delay_warned = false; // get_delay_v has warned since set-up or the transient set-up

    // Harmonic balance: analyze_nl runs at every time sample s of the
    // period (samples of them); its stamps gather into dI/dV and dQ/dV of
    // each entry (entry * samples + s) and the current and charge of each
    // pin (pin * samples + s). add_lin_y goes to linear_matrix while the
    // linear part is tabled over the analysis frequencies (large-signal and
    // mixer sidebands, each its own table).
    int samples = 0;
    int sample = 0;
    std::vector<double> hb_g, hb_c, hb_i, hb_q;
    std::vector<std::complex<double>> linear_matrix;
    std::vector<unsigned char> linear_entries; // 1 for an entry set-up found linear
    devices::SpectralResponse linear_table, linear_sidebands;
    ArdentInfo *hb_info = nullptr; // the information record of the running harmonic-balance load
    // Whether a parameter is an expression of freq (0 not known yet, 1 yes,
    // 2 no): the linear part is then tabled with freq at each frequency.
    int frequency_state = 0;
    const char *hb_model = nullptr;
    // get_delay_v's delayed waveform of each pin (samples of them), made
    // once per load; `delays_fresh` says which slots the present load made.
    std::vector<std::vector<double>> delayed;
    std::vector<unsigned char> delays_fresh;

    size_t entry(int pin1, int pin2) const { return static_cast<size_t>(pin1) * unknowns + pin2; }
    bool valid_pin(int pin) const { return pin >= 0 && pin < unknowns; }
    // A transient pin: -1 (ground) or below N_tr.
    bool valid_tran_pin(int pin) const { return pin >= -1 && pin < tran_unknowns; }
};

// The context of the instance an information record names; null for an
// element without a nonlinear definition (defined with the instances).
NonlinearContext *nonlinear_context_of(const ArdentInfo *info);
// The information record of an instance of a compiled element that has an
// analysis context; null for any other instance.
ArdentInfo *analysis_info_of(InstKnot *knot);

// PreSetUp: the internal nodes of the definition are asked of the circuit,
// and, for a transient to come, `branches` branch unknowns and `line_nodes`
// internal nodes for the inductors and lines of its transient function.
void nonlinear_pre_set_up(NonlinearContext *context, InstKnot *knot, const ARDENT_NL_DEF *definition,
                          int branches, int line_nodes);
// SetUp: equations (internal nodes named "<path>.a"), the per-entry flags and
// the set-up pass, in which the element's DC stamps obtain their matrix
// entries; with `transient` (a transient is queued) and a transient function,
// the entries of its transient pins. 0, or kRefused after the report.
int nonlinear_set_up(NonlinearContext *context, ArdentInfo *info, const char *path, const char *model,
                     bool transient);
// DC: the element's stamps and its terminal currents at the present solution
// (load = 0: the currents alone, the PWL pass). 0, or kRefused after the
// report.
int nonlinear_dc_load(NonlinearContext *context, ArdentInfo *info, const char *model, int load);
// AC: the element's small-signal admittances at the operating point.
int nonlinear_ac_load(NonlinearContext *context, ArdentInfo *info, const char *model, double omega);
// Transient SetUp: the element's charge states from the run's counter and
// its fix_tr; an element without a transient function, or one whose
// transient definition this version cannot stamp, is refused by name.
// 0, or kRefused after the report.
int nonlinear_tran_set_up(NonlinearContext *context, ArdentInfo *info, const char *model, Tran2Data *tran);
// Transient Load: analyze_tr at the present solution, its currents and the
// currents of its integrated charges into the right-hand side. 0, or
// kRefused after the report.
int nonlinear_tran_load(NonlinearContext *context, ArdentInfo *info, const char *model, Tran2Data *tran);
// AC noise: analyze_ac_n at the operating point and angular frequency
// omega, its pin noise correlation into the noise outputs. An element
// without analyze_ac_n is noiseless. 0, or kRefused after the report.
int nonlinear_noise_load(NonlinearContext *context, ArdentInfo *info, const char *model, double omega,
                         ComplexPair **transfer, ComplexPair **correlation, int count);
// Harmonic-balance set-up: the blocks of the entries the element's
// conductances and capacitances reach couple every harmonic to every other,
// so they are made full; the linear part is tabled anew. 0, or the status
// of a block that could not be made.
int nonlinear_spectral_set_up(NonlinearContext *context);
// Harmonic-balance load: analyze_nl at every time sample of the present
// solution, the conversion matrices of its conductances and capacitances
// (with `load_jacobian`) and the spectra of its currents and charges into
// the right-hand side, then its linear part at every analysis frequency.
// In the mixer's sideband system (`small_signal`) the matrices alone. 0, or
// kRefused after the report.
int nonlinear_spectral_load(NonlinearContext *context, ArdentInfo *info, const char *model, int load_jacobian,
                            int full_bandwidth, bool small_signal);
// Harmonic-balance noise: the correlation analyze_ac_n hands at every
// sideband's frequency, averaged over the voltages of the period's time
// samples, into the noise outputs at that sideband. An element without
// analyze_ac_n is noiseless. 0, or kRefused after the report.
int nonlinear_spectral_noise(NonlinearContext *context, ArdentInfo *info, const char *model,
                             SpectralVector ***adjoint, ComplexPair **correlation, int count);
// The current of every pin (N of them) at the DC solution x, into out: what
// the currents-only pass gathers. 0, or kRefused after the report.
int nonlinear_dc_currents(NonlinearContext *context, ArdentInfo *info, const char *model, const double *x,
                          std::vector<double> *out);
// A parameter changed: the tabled linear part is made again.
void nonlinear_forget_tables(NonlinearContext *context);
// The time of the transient point being loaded; 0 from set-up on until the
// first transient load.
double current_transient_time();
// The analyses the element does not take part in yet refuse it with a
// message naming the instance; kRefused.
int nonlinear_refuse(const char *path, const char *analysis);

} // namespace usermod
