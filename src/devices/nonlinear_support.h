// The kit's entries for a nonlinear kind. A kind declares its branches once
// as compile-time data (each current and charge branch with its node pair,
// each derivative it stamps as a coupling of a branch to a controlling
// variable, the variables' node pairs and its noise sources) and writes one
// evaluation that fills one record of currents, charges and their slopes at
// a bias point. Every analysis slot (here and in nonlinear_spectral.h,
// nonlinear_transient.h, nonlinear_noise.h and nonlinear_sensitivity.h,
// which this header includes at its end) stamps from that record over the
// tables: DC and the piecewise-linear pass, the operating point and its
// report, AC, harmonic balance and the sideband system, the transient, and
// the linear, spectral and FM noise. What is a kind's own (an excess-phase
// network, a thermal node, a transit delay, Newton-step limiting, terminal
// currents) comes in through hooks the kind's traits may define; a hook
// left out costs nothing. The traits are a struct of static members, so a
// load is a loop over constant tables with every call resolved at compile
// time: no allocation, virtual call or look-up per iteration.
//
// The traits `K` give:
//   types      Model, Instance, Results;
//   tables     kVarNodes[kVarCount], kBranchNodes[kBranchCount] and
//              kChargeNodes[kChargeCount] (NodePair of the kind's node
//              numbers, -1 ground), kCurrentCouplings[], kChargeCouplings[],
//              kNoise[] (NoiseDef) and kLinearCapacitances[];
//              kMarkedBranches, the leading branches marked nonlinear;
//              kNodeCount and kName;
//   values     evaluate(v, &results, instance, model, flags) with the
//              flags below; current(r, b), current_slope(r, b, var),
//              charge(r, q), charge_slope(r, q, var); ready(instance)
//              (false skips an instance without its temperature record);
//              noise_on(instance), noise_temperature(instance),
//              flicker(model), noise_current(r, branch);
//              linear_capacitance(instance, i) and linear_template(instance, i);
//   instance   the members node[kNodeCount], G[], C[], activeG[],
//              activeC[], tmplG[] and tmplC[] (one per coupling) and
//              tranState, which the kit reads and writes by name.
// The hooks, each optional, are listed with the entries that call them.
// Options of the traits, each free when left out:
//   kFoldCharges[]       charges folded into current branches before one
//                        stamp (the junctions' transient and harmonic-balance
//                        order);
//   kBranchParts[]       the part bits of each branch a parameter's
//                        sensitivity stamps reach;
//   kChargeParts[]       the part bits of each charge branch, where a
//                        parameter reaches charges and currents apart;
//   kPwlSources          the leading piecewise-linear branches that take hook
//                        pwl_source (the rest their conductance's current);
//   kBandedCouplings[]   linear current couplings whose blocks stay banded in
//                        harmonic balance (not marked for full blocks);
//   kTranCharges         false: no charge states, the kind's own charging
//                        currents (tran_adjust; the table diode);
//   kHbSampledVars       the variables harmonic balance samples (leading);
//   kHbOrder[] (Stamp)   the order of the harmonic-balance coupling stamps;
//   kAcOrder[] (Stamp)   the order AC stamps the couplings in;
//   kNetBranches, kNetScaleMagnitudes
//                        branches summed per node before they stamp
//                        (stamp_currents; the GaAs kinds);
//   kMappedNodeCount     the leading nodes the frequency map takes
//                        (kNodeCount when left out);
//   kReportFlags         the evaluation flags of the operating-point report
//                        (currents and both slopes when left out);
//   kTransientMarks      the marked branches marked in the transient too;
//   kFoldedScaleApart    a folded charge's current in the current scale
//                        apart from its branch's (the PIN diode);
//   kTranLateBranches    the branches from this one on stamp after the
//                        charges in the transient;
//   kTranSeriesRL[]      the late branches as series R-L branches in the
//                        transient (hook tran_series_rl; the GaAs kinds);
//   kTranLateLinear, kTranVarCount
//                        the late branches as linear conductances stamped
//                        from the solution (hook late_conductance), the
//                        leading variables the transient forms (KV_FET3);
//   kTranNetOrder[]      with kNetBranches and kTranLateBranches, the
//                        branches between them stamped one by one after the
//                        sums (hook tran_branch_scale), the couplings before
//                        the late ones in this order (KV_FET3);
//   kTranOwnCharges[], kTranOwnChargeCouplings[]
//                        charges and charge couplings the kind stamps itself
//                        in the transient (hooks tran_adjust, tran_network);
//   NoiseKind::SeriesRL  thermal noise of a series R-L branch (hook
//                        series_branch);
//   kChannelMeanInOrder  the JFET's channel noise under a pump (the period
//                        from its first sample up, the flicker current's mean
//                        from each sample's share);
//   kShotFactorApart, kSidebandFull, kSidebandOneTerm,
//   kSidebandWithoutFlicker, kSidebandWhiteThermal, kFmJunctionFlicker,
//   kThermalWhite, kFlickerOfMeanMagnitude
//                        the junction kinds' older noise form (at the noise;
//                        kShotFactorApart: a shot source's modulation is |I|
//                        and 2q scales it after the transform).
//   kThermalFactorApart, kSidebandLeadingFirst
//                        the bipolar form under a pump (at the noise: a
//                        thermal source's modulation |dI/dV| with 4kT apart,
//                        the one sideband term summed in FM noise's order);
//   noise_modulation(instance, i), burst(model) (hooks)
//                        how thermal source i follows a pump (white, its
//                        period mean, the whole period); burst noise beside
//                        the flicker noise of the period mean of |I|;
//   kNodeCurrents[] (NodeCurrent)
//                        per-node sums of the branch currents before
//                        kTranLateBranches (the JFET);
//   kTransientChargeOrder[] the order the transient integrates the charges in;
//   kPwlMatrixOnly       a piecewise-linear pass of conductances alone;
//   kReversedCouplings[] current couplings stamped on their branch's nodes
//                        swapped in harmonic balance (the JFET's Gmr);
//   NoiseKind::Own       a noise density of the kind's own (hook
//                        noise_density(instance, model, results, i));
//   kModulatedNoise[] (ModulatedNoiseDef)
//                        noise sources of the kind's own sums, modulated by
//                        record quantities under a pump (the Mextram);
//   kRepeatInTransient   false: no repeat cache in the transient;
//   kBranchEquations[], kBranchEquationVars
//                        rows of the kind's own equations tying an unknown to
//                        record currents and a node pair's voltage, in DC,
//                        the piecewise-linear pass and AC (the table
//                        transistors' measured voltages; hook
//                        operating_record for AC);
//   kElementPairs        couplings by a variable against ground stamped onto
//                        their two elements, not a template (element_pairs);
//   pairsPresent         (an instance member) the pairs' elements all had at
//                        set-up, added onto without a test of each;
//   kTranBranchEquations, kTranFoldedPairs, TranResults
//                        the transient of such a kind (the pair form of
//                        devices/nonlinear_tran_pairs.h, with its hooks
//                        tran_evaluate, tran_current, tran_current_slope and
//                        tran_network);
//   kChargeCouplings[] left out
//                        a kind without record charges (kHasCharges false);
//                        a kind with no charges that takes the harmonic-
//                        balance loads gives it, kChargeNodes and its C,
//                        activeC and tmplC as empty std::arrays instead (the
//                        voltage-controlled switch);
//   kDcBranches          the leading branches DC and the transient stamp
//                        (a dispersion branch after them: AC and harmonic
//                        balance alone);
//   kTranCurrentOrder[]  the order the transient stamps the current
//                        couplings in;
//   hb_banded(instance, c) (hook)
//                        a current coupling linear at that instance, left
//                        unmarked as kBandedCouplings are (the BJT's base
//                        resistance without crowding);
//   kHbQuartets[] (Stamp), kHbJacobianOnly[]
//                        couplings harmonic balance stamps through the plain
//                        quartet loader; current couplings it stamps only
//                        with the Jacobian;
//   kNetLeavingSums, kMarksBeforeSlopes
//                        the DC net sums of a node whose first branch leaves
//                        it taken off its entry; the marks between the DC
//                        currents and the slopes' stamps (the MOSFET);
//   net_stamps(instance, nodes, results, rhs, scale) (hook)
//                        with the matrix, the DC net sums and the slopes in
//                        a form of the kind's own (the MOSFET's inner-node
//                        sums, for the records of its per-model walk);
//   kDcPrefetchBytes     the leading bytes of the instance record a DC load
//                        of a per-model walk (hook dc_model) reads, fetched
//                        for the next instance while one loads (the MOSFET);
//   kMarkedWith[] (NodeMark), carries<R>(b) (hook)
//                        nodes marked only where a branch is stamped; the
//                        branches a per-model DC record carries no current
//                        of, left out of the DC stamps at compile time;
//   kHbStampWaveformsOnly
//                        hooks that read no work array of the
//                        harmonic-balance load: the samples write only the
//                        waveforms kHbOrder's stamps read;
// Hooks, each free when left out, beside the entries that call them:
//   tran_limit(instance, model, x)
//                        limiting in the transient only;
//   tran_limit(instance, model, x, tran)
//                        the same with the run (a first point limited as
//                        DC limits);
//   with_newton_update(limit) (helper)
//                        a DC_Limiting entry's DC solution and Newton update;
//   limit_update(instance, model, x, dx) (entry dc_limiting)
//                        the kind's rule shortening the pending Newton update;
//   Warnings(instance, model, x, warn) (argument of strange_dc_behavior)
//                        the kind's safe-operating conditions;
//   fet_gate_limits(model, Vgs, Vgd, Vds, warn) (helper)
//                        a field-effect kind's gate-junction limits;
//   Evaluate::limit_and_form (member of a dc_model evaluation)
//                        the limiting of limit_and_form with what the model's
//                        loop resolved as constants (the MOSFET's polarity);
//   linear_load(instance, model, x, rhs, scale, load_matrix)
//                        linear series branches stamped last in DC, PWL and
//                        transient;
//   pwl_bias(instance, model, x, v, pass)
//                        a piecewise-linear pass that evaluates the kind at a
//                        bias per region;
//   node_of(instance, which)  the kind's node numbers from named fields of
//                        its instance in place of node[] (the MOSFET);
//   limit_variables/limited   limiting on the variables and the stamp of the
//                        limited point (the junctions);
//   pwl_source(instance, model, i, g, v)
//                        the start's fixed source behind a conductance;
//   dc_evaluate(instance, model, v, &results, flags), own_stamps(instance,
//   results)             the kind's own DC Newton evaluation and its stamps
//                        beside the couplings (the PIN diode's bias branch);
//   dc_model(model, load), load_slopes(instance, results),
//   limit_and_form(instance, model, x, mode, v)
//                        a DC evaluation of the kind's own per model (its
//                        constants resolved for the model's loop, a smaller
//                        record), the kind's own form of its couplings'
//                        matrix stamps (the MOSFET's inner-node sums), a
//                        limiting that forms the variables such an
//                        evaluation reads from the voltages it reads;
//   pwl_stamps(instance, model, v, rhs, scale)
//                        the kind's own stamps of its piecewise-linear regions;
//   pwl_dc_load, pwl_load_quiet (entries)
//                        the piecewise-linear pass as the whole DC load; the
//                        pass of a kind whose region changes are no status;
//   ac_charge, ac_network, ac_renew
//                        a charge coupling the kind loads itself in AC, its
//                        own linear AC stamps after the couplings, a model
//                        re-derived before its stale small-signal values;
//   hb_flags(load_matrix)     the evaluation flags of the harmonic-balance
//                        samples;
//   hb_envelope(instance, model, samples)
//                        after the samples, before the harmonic-balance
//                        stamps (envelope noise drawn from the waveforms);
//   hb_linear, hb_weight a coupling of the kHbOrder stamped as a linear
//                        element (or not at all), a per-frequency weight on a
//                        current coupling of it (an excess phase);
//   hb_charge_weight     a per-frequency weight on a charge's current in HB;
//   spectral_slope_work<K>(c), kSpectralFreeWork<K> (helpers)
//                        the derivative waveform of current coupling c, the
//                        first work array the load leaves free;
//   hb_skip(instance, model, c)
//                        a current coupling of the kHbOrder left unstamped;
//   hb_evaluate, hb_control_weight, hb_skip_charge, hb_charge_current,
//   kHbScratch           the kind's own evaluation of a sample (voltages
//                        formed per frequency before the samples), a weight
//                        on a coupling's controlling voltage per frequency
//                        (a charging low-pass, a transit delay), a charge
//                        coupling left unstamped, a charge whose waveform
//                        makes no current of its own (the GaAs kinds);
//   tran_evaluate(instance, model, tran, v, &results, flags, limited)
//                        the kind's own transient evaluation (device bypass);
//   tran_init(model), tran_step(model, tran), tran_step(instance, model,
//   tran), tran_accept(model, tran), tran_accept(instance, model, tran)
//                        the run's entries of the transient table (Init;
//                        TimepointSetUp, after time zero; TimepointUpdate,
//                        at each accepted point), each only where its hooks
//                        are, a model hook's bool gating its instances': a
//                        delay's coefficients per step and its history (the
//                        BJT's excess phase, the GaAs transit delays;
//                        option kTranAcceptAfterZero: no accept at time
//                        zero, where the load starts the history);
//   tran_charges, tran_net_scale
//                        the kind's own charge stamps from the record in the
//                        transient, its net sums' current scale there;
//   branch_present, tran_charge_present
//                        branches and charges an instance does not have,
//                        skipped (branches in DC and the transient, charges
//                        in the transient); tran_adjust may return a
//                        status;
//   noise_low_frequency(model, I, f, density)
//                        a flicker source's density with the kind's own
//                        low-frequency noise in the linear noise;
//   kind_name(instance)  the name noise is recorded under;
//   load_sensitivities, rederive, d_op_point
//                        the sensitivity pieces of the difference-quotient
//                        frame (stamp_load_sensitivities and
//                        stamp_d_op_point, their stamp form: hooks
//                        small_signal_admittance, own_small_signal,
//                        op_point_step, options kSensitivityVars[],
//                        kSensitivityIntrinsicParts, kSensitivityDcBranches,
//                        kSensitivityDcEquations).
//   kOpPointVars[], kOpPointCouplings[], op_point_slopes, op_point_step,
//   kOpPointWeightFirst, kOpPointNodeCurrents[], kSmallSignalDifferences[],
//   shift_admittance     the older kinds' forms of d_op_point (the PIN
//                        diode's, the JFET's, the table diode's; at
//                        d_op_point).
//   current_difference_quotient, add_dc_node_currents, kSensitivityNetOrder[]
//                        the frame of currents differenced before they load,
//                        a record's DC currents as its node currents, the
//                        order of their net sums (the MOSFET);
//   record_d_op_point: hooks has_op_point, operating_record,
//   op_point_by_nodes, add_op_point_difference, small_signal_currents,
//   options kOpPointVars[], kOpPointNodes[], kOpPointFields[]
//                        the operating-point shift as a one-sided difference
//                        of the kind's small-signal record, stamped by the
//                        kind's AC currents of a record (the MOSFET; at
//                        record_d_op_point);
//   small_signal_weight(model, k, omega)
//                        the weight of current coupling k in the small-signal
//                        sensitivity stamps, as the AC load has it (an excess
//                        phase; 0 for a coupling the AC load leaves out).
//   sensitivity_network(instance, model, x, scale, target, parts)
//                        the kind's own linear stamps in the sensitivity
//                        right-hand side (series resistances).
//   kSensitivityNodeSums, kSensitivityNetworkLast
//                        the device's sensitivity currents as the per-node
//                        sums of kNodeCurrents, the kind's network after
//                        them (the JFET; at load_sensitivities).
//   sensitivity_admittance(instance, model, k, omega, values),
//   small_signal_charge_weight(instance, model, k, omega)
//                        a coupling's AC admittance of the kind's own in the
//                        sensitivity stamps (stored values, or a moved
//                        evaluation's record), a charge coupling's weight;
//   rederive_model(knot, model, bits)
//                        one re-derivation per model for a parameter step;
//   kSensitivityAcParts, kSensitivityCircuitNodeSums, kOpPointVarCount,
//   op_point_step_floor(circuit, var)
//                        part bits that reach no DC current, the
//                        sensitivity currents summed per node, the leading
//                        variables the operating-point shift steps and a
//                        variable's least step there (the GaAs kinds).
// The frequency map skips an instance without a record. The loops over the
// tables unroll at compile time (for_constants); spectral_load fetches its
// work arrays once per instance, not at every sample.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "admin/load_context.h"
#include "devices/device_support.h"
#include "devices/env_noise.h"
#include "devices/fm_noise.h"
#include "devices/freq_plan.h"
#include "devices/shared_values.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "sparse/sparse.h"
#include "tran/tran.h"

// Marks the rows of nodes p and n as carrying a nonlinear element, for the
// analysis's own compression of large Newton steps (ground is skipped). The
// loads fetch the table (load_context()->nonlinear_marks, null while a
// running analysis has none) once per load.
inline void junction_mark_nonlinear(int *marks, int p, int n)
{
    if (marks) {
        marks[p] = 1;
        marks[n] = 1;
        marks[0] = 0;
    }
}

// One noise current source of an instance between nodes p and n.
struct JunctionNoiseSource {
    const char *name; // the contribution's name ("id", "Rs", ...)
    double density;   // A^2/Hz
    int p, n;
};
// Adds the sources to every output pair (transfer of a source: Z_p - Z_n) and
// records them as one group of named contributions under the instance.
void add_junction_noise(ComplexPair **transfer, ComplexPair **correlation, int count, const char *instance,
                        const char *kind, const JunctionNoiseSource *sources, int source_count);
// add_named_noise, for sources whose contribution to the pair (i, j) of
// outputs is a term of their own, is the kit's (devices/shared_values.h).

namespace devices::nonlinear {

// Whether a value is a zero of either sign, as value == 0.0 answers, on its
// bits: one integer test where the loads skip a zero stamp, in place of a
// floating-point compare and its test for an unordered result.
[[gnu::always_inline]] inline bool zero_value(double value) { return std::bit_cast<std::uint64_t>(value) << 1 == 0; }

// Two of a kind's node numbers (-1: ground); [0] and [1] read them too.
struct NodePair {
    int p, n;
    constexpr int operator[](int k) const { return k ? n : p; }
};
// A derivative the loads stamp: a branch (current or charge) and the
// variable it depends on.
struct Coupling {
    int branch, var;
};
// One stamp of an order table (kAcOrder, kHbOrder): a current coupling or,
// with `charge`, a charge coupling, by its index in its table.
struct Stamp {
    bool charge;
    int coupling;
};

// An option of the traits, a constexpr bool K::name read as name##Of<K>,
// false when the kind leaves it out.
#define ZV_NONLINEAR_OPTION(name)                                                                               \
    template <class K> constexpr bool name##Of = [] {                                                          \
        if constexpr (requires { K::name; })                                                                   \
            return K::name;                                                                                    \
        else                                                                                                   \
            return false;                                                                                      \
    }()

// What an evaluation computes: the branch currents, their slopes, the
// charges, their slopes.
constexpr int kWantCurrents = 1, kWantSlopes = 2, kWantCharges = 4, kWantChargeSlopes = 8;

// A noise source of the kind: shot noise 2q|I| of a current (with flicker
// noise following it when `flicker` is set) or thermal noise 4kT·dI/dV of a
// branch's conductance by its own variable, between the branch's nodes.
// FM noise reports the `fm_first` sources first.
// NoiseKind::Own is a density the kind's hook noise_density(instance, model,
// results, i) gives (a channel's thermal noise), with flicker noise following
// the branch's current when `flicker` is set.
enum class NoiseKind { Shot, Thermal, SeriesRL, Own };
struct NoiseDef {
    const char *name;
    NodePair nodes;
    NoiseKind kind;
    int branch, var;
    bool flicker = false, fm_first = false;
};
// The flicker law Kf |I|^Af / f^Bf of a model.
struct Flicker {
    double Kf, Af, Bf;
};
// A SeriesRL source (the table diode's series branch): the thermal noise of a
// resistance 1/G in series with an inductance L, seen as a current between
// the branch's ends, 4kT Re 1/(1/G + jωL) = 4kT G / (1 + (ωLG)^2); hook
// series_branch(instance, model, i) gives G and L of source i.
struct SeriesBranch {
    double G, L;
};
inline double series_rl_density(double kT4, SeriesBranch b, double w)
{
    const double X = w * b.L * b.G;
    return kT4 * b.G / (1.0 + X * X);
}
template <class K> constexpr bool kHasSeriesRL = [] {
    for (const NoiseDef &def : K::kNoise)
        if (def.kind == NoiseKind::SeriesRL)
            return true;
    return false;
}();

// A linear capacitance between two of the kind's nodes (overlap
// capacitances beside the evaluated charges), and its transient state after
// the charge states.
struct LinearCapacitance {
    NodePair nodes;
    int state;
};

constexpr double kTwoCharge = 3.20435466e-19;
constexpr double kFourBoltzmann = 5.522632e-23;
// The lowest frequency flicker terms are taken at: a noise frequency of 0
// would make them infinite.
constexpr double kLowestFlickerFrequency = 8.9e-15;

// f(std::integral_constant<int, k>{}) for k = First, ..., Last - 1 in
// order: a loop over a kind's tables unrolled at compile time, so that every
// index, branch and variable is a constant of the load (the record's
// accessors fold to one member each).
template <int First, int Last, typename F> [[gnu::always_inline]] inline void for_constants(F &&f)
{
    if constexpr (First < Last)
        [&]<int... k>(std::integer_sequence<int, k...>) [[gnu::always_inline]] {
            (f(std::integral_constant<int, First + k>{}), ...);
        }(std::make_integer_sequence<int, Last - First>{});
}

template <class K> constexpr int kCurrentCouplingCount = (int)std::size(K::kCurrentCouplings);
// A kind whose charges are no record quantities (ZV_FET2, whose gate and
// drain charge currents are rows of its own) leaves out kChargeCouplings[];
// the entries that read them are then not for it.
template <class K> constexpr bool kHasCharges = requires { K::kChargeCouplings; };
template <class K> constexpr int kChargeCouplingCount = (int)std::size(K::kChargeCouplings);
template <class K> constexpr int kNoiseCount = (int)std::size(K::kNoise);
// A kind without linear capacitances leaves out the table and its two hooks.
template <class K> constexpr bool kHasLinear = requires { K::kLinearCapacitances; };
template <class K> constexpr int kLinearCount = [] {
    if constexpr (kHasLinear<K>)
        return (int)std::size(K::kLinearCapacitances);
    else
        return 0;
}();
// Option kChargeStateNodes[] (MOS9): the charges are summed per node of the
// kind before they integrate, one state per node of the table, in its order
// (in the transient).
template <class K> constexpr bool kNetCharges = requires { K::kChargeStateNodes; };
template <class K> constexpr int kChargeStates = [] {
    if constexpr (kNetCharges<K>)
        return (int)std::size(K::kChargeStateNodes);
    else if constexpr (requires { K::kChargeCount; })
        return K::kChargeCount;
    else
        return 0; // ZV_FET2: no charge branches, no states for them
}();
// The charge states of an instance: one per charge (per node of
// kChargeStateNodes), one per linear capacitance.
template <class K> constexpr int kStateCount = kChargeStates<K> + kLinearCount<K>;
// kTranCharges false (the table diode, which makes its charging current
// C dv/dt itself in tran_adjust): the charges take no transient state and are
// not evaluated in the transient.
template <class K> constexpr bool kTranCharges = [] {
    if constexpr (requires { K::kTranCharges; })
        return K::kTranCharges;
    else
        return true;
}();
template <class K> constexpr int kTranStateCount = kTranCharges<K> ? kStateCount<K> : kLinearCount<K>;
// kHbSampledVars (the table diode): harmonic balance samples the leading
// variables only; the rest control branches the kind loads as a linear
// network there (hb_skip, hb_network) and read 0 at the samples.
template <class K> constexpr int kHbSampledVars = [] {
    if constexpr (requires { K::kHbSampledVars; })
        return K::kHbSampledVars;
    else
        return K::kVarCount;
}();

// The index of the current coupling (branch, var), -1 for none: found at
// compile time where the arguments are constants.
template <class K> constexpr int current_coupling(int branch, int var)
{
    for (int k = 0; k < kCurrentCouplingCount<K>; ++k)
        if (K::kCurrentCouplings[k].branch == branch && K::kCurrentCouplings[k].var == var)
            return k;
    return -1;
}

// Charges folded into current branches (a junction's integrated charge
// current and capacitive conductance join its current and conductance
// before one stamp, on one template): kFoldCharges[q] is the current branch
// charge q joins (-1: stamped on its own). A folded charge coupling (q, var)
// stamps through the current coupling (kFoldCharges[q], var) and has no
// template of its own; a kind whose charges all fold leaves out activeC[]
// and tmplC[]. Left out: every charge stamps on its own.
template <class K> constexpr bool kFoldsCharges = requires { K::kFoldCharges; };
// Whether charge q folds into a current branch.
template <class K> constexpr bool folded_charge(int q)
{
    if constexpr (kFoldsCharges<K>)
        return K::kFoldCharges[q] >= 0;
    else
        return false;
}

// For each charge coupling the current coupling it folds into (-1: none).
template <class K> constexpr auto kFoldTarget = [] {
    std::array<int, kChargeCouplingCount<K>> into{};
    for (int k = 0; k < kChargeCouplingCount<K>; ++k) {
        into[k] = -1;
        if constexpr (kFoldsCharges<K>) {
            const int b = K::kFoldCharges[K::kChargeCouplings[k].branch];
            if (b >= 0)
                into[k] = current_coupling<K>(b, K::kChargeCouplings[k].var);
        }
    }
    return into;
}();
// For each current coupling the charge coupling folded into it (-1: none).
template <class K> constexpr auto kFoldedCharge = [] {
    std::array<int, kCurrentCouplingCount<K>> from{};
    for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
        from[k] = -1;
        for (int c = 0; c < kChargeCouplingCount<K>; ++c)
            if (kFoldTarget<K>[c] == k)
                from[k] = c;
    }
    return from;
}();
template <class K> constexpr bool kFoldsAllCharges = [] {
    for (int c = 0; c < kChargeCouplingCount<K>; ++c)
        if (kFoldTarget<K>[c] < 0)
            return false;
    return kFoldsCharges<K>;
}();
// Every folded charge coupling has its current coupling, one charge to each.
template <class K> constexpr bool kFoldsWellFormed = [] {
    if constexpr (kFoldsCharges<K>) {
        for (int q = 0; q < K::kChargeCount; ++q)
            if (K::kFoldCharges[q] >= 0 && (K::kChargeNodes[q].p != K::kBranchNodes[K::kFoldCharges[q]].p ||
                                            K::kChargeNodes[q].n != K::kBranchNodes[K::kFoldCharges[q]].n))
                return false;
        for (int c = 0; c < kChargeCouplingCount<K>; ++c) {
            if (K::kFoldCharges[K::kChargeCouplings[c].branch] >= 0 && kFoldTarget<K>[c] < 0)
                return false;
            for (int e = 0; e < c; ++e)
                if (kFoldTarget<K>[c] >= 0 && kFoldTarget<K>[e] == kFoldTarget<K>[c])
                    return false;
        }
    }
    return true;
}();
// Whether charge coupling k stamps, and the template it stamps through.
template <class K> inline bool charge_active(const typename K::Instance *d, int k)
{
    if constexpr (kFoldsAllCharges<K>)
        return d->activeG[kFoldTarget<K>[k]];
    else if constexpr (kFoldsCharges<K>)
        return kFoldTarget<K>[k] >= 0 ? d->activeG[kFoldTarget<K>[k]] : d->activeC[k];
    else
        return d->activeC[k];
}
template <class K> inline ElementTemplate *charge_template(typename K::Instance *d, int k)
{
    if constexpr (kFoldsAllCharges<K>)
        return &d->tmplG[kFoldTarget<K>[k]];
    else if constexpr (kFoldsCharges<K>)
        return kFoldTarget<K>[k] >= 0 ? &d->tmplG[kFoldTarget<K>[k]] : &d->tmplC[k];
    else
        return &d->tmplC[k];
}

// Node `which` of an instance: its node[] entry, or what hook node_of gives
// for a kind whose instance keeps its node numbers in named fields.
template <class K>
constexpr bool kNamedNodes = requires(const typename K::Instance *d) { K::node_of(d, 0); };
template <class K> inline int kind_node(const typename K::Instance *d, int which)
{
    if constexpr (kNamedNodes<K>)
        return K::node_of(d, which);
    else
        return d->node[which];
}

template <class K> inline int node_at(const typename K::Instance *d, int which)
{
    return which < 0 ? 0 : kind_node<K>(d, which);
}

// The variables of an instance from the voltage of each node (the leading
// Count of them; the rest read 0, or are left unset without ZeroRest).
template <class K, int Count = K::kVarCount, bool ZeroRest = true, typename Voltage>
inline void variables_of(const typename K::Instance *d, Voltage voltage, double v[K::kVarCount])
{
    for_constants<0, Count>([&](auto k) {
        constexpr int p = K::kVarNodes[k][0], n = K::kVarNodes[k][1];
        double a = 0, b = 0;
        if constexpr (p >= 0)
            a = voltage(kind_node<K>(d, p));
        if constexpr (n >= 0)
            b = voltage(kind_node<K>(d, n));
        v[k] = a - b;
    });
    if constexpr (ZeroRest)
        for (int k = Count; k < K::kVarCount; ++k)
            v[k] = 0.0;
}
template <class K> inline void variables_at(const typename K::Instance *d, const double *x, double v[K::kVarCount])
{
    variables_of<K>(d, [x](int node) { return x[node]; }, v);
}

// The model record the loads read for an instance: the model knot's, or
// what hook model_of(instance) gives for a kind whose instances carry their
// parameters themselves.
template <class K> constexpr bool kOwnModel = requires(typename K::Instance *d) { K::model_of(d); };

// visit(knot, instance, model) for every instance of the chain with its
// records, and the same for those the kind can load (hook ready(instance)).
template <class K, typename Visit> void for_each_record_of(ModelKnot *first, Visit visit)
{
    if constexpr (kOwnModel<K>)
        for_each_instance(first, [&](InstKnot *knot) {
            if (auto *d = static_cast<typename K::Instance *>(knot->instance_data))
                visit(knot, d, K::model_of(d));
        });
    else
        for_each_model_instance<typename K::Model, typename K::Instance>(
            first, [&](InstKnot *knot, typename K::Model *m, typename K::Instance *d) { visit(knot, d, m); });
}
template <class K, typename Visit> void for_each_ready(ModelKnot *first, Visit visit)
{
    for_each_record_of<K>(first, [&](InstKnot *knot, typename K::Instance *d, typename K::Model *m) {
        if (K::ready(d))
            visit(knot, d, m);
    });
}

// A current between two of the instance's nodes into the right-hand side
// and the current scale.
template <class K>
inline void add_pair_current(const typename K::Instance *d, NodePair nodes, double I, double *rhs, double *scale)
{
    add_dc_current(rhs, scale, node_at<K>(d, nodes.p), node_at<K>(d, nodes.n), I);
}

// Option kNetBranches (the GaAs kinds, which add each node's net current at
// once): the leading kNetBranches branches are summed per node of the kind
// first, and each node they touch takes its net current into the right-hand
// side and |net| into the current scale (with kNetScaleMagnitudes, the sum of
// the branches' magnitudes); the branches after them stamp one by one.
template <class K> constexpr int kNetBranches = [] {
    if constexpr (requires { K::kNetBranches; })
        return (int)K::kNetBranches;
    else
        return 0;
}();
template <class K> constexpr bool kNetScaleMagnitudes = [] {
    if constexpr (requires { K::kNetScaleMagnitudes; })
        return (bool)K::kNetScaleMagnitudes;
    else
        return false;
}();
template <class K> constexpr auto kNetNodes = [] {
    std::array<bool, K::kNodeCount> touched{};
    for (int b = 0; b < kNetBranches<K>; ++b)
        for (int which : {K::kBranchNodes[b].p, K::kBranchNodes[b].n})
            if (which >= 0)
                touched[which] = true;
    return touched;
}();
// The first of the kNetBranches touching node k (-1 for none): the net
// current of a node starts at its first branch's, not at a sum from 0.
template <class K> constexpr int first_net_branch(int k)
{
    for (int b = 0; b < kNetBranches<K>; ++b)
        if (K::kBranchNodes[b].p == k || K::kBranchNodes[b].n == k)
            return b;
    return -1;
}
// Each node's net current and magnitude sum over the net branches, formed
// from its first branch on (its current, negated at the branch's first node,
// and its magnitude), not from zero: no addition of a zero, so the nets are
// bit for bit the sums of the currents alone (-I1 - I2 is -(I1 + I2)).
template <class K, class R> [[gnu::always_inline]] inline void net_sums(const R &r, double *net, double *size)
{
    for_constants<0, kNetBranches<K>>([&](auto b) [[gnu::always_inline]] {
        const double I = K::current(r, b);
        constexpr NodePair pair = K::kBranchNodes[b];
        if constexpr (pair.p >= 0) {
            if constexpr (first_net_branch<K>(pair.p) == b) {
                net[pair.p] = -I;
                size[pair.p] = std::fabs(I);
            } else {
                net[pair.p] -= I;
                size[pair.p] += std::fabs(I);
            }
        }
        if constexpr (pair.n >= 0) {
            if constexpr (first_net_branch<K>(pair.n) == b) {
                net[pair.n] = I;
                size[pair.n] = std::fabs(I);
            } else {
                net[pair.n] += I;
                size[pair.n] += std::fabs(I);
            }
        }
    });
}
// Transient hook tran_net_scale(results, node, net) (the GaAs kinds' branch
// row, whose scale is |xb| + |Ids|): node's current scale in the transient in
// place of |net|.
template <class K, bool Transient = false, class R>
[[gnu::always_inline]] inline void add_net_currents(const typename K::Instance *d, const R &r, double *rhs, double *scale)
{
    double net[K::kNodeCount], size[K::kNodeCount];
    net_sums<K>(r, net, size);
    for_constants<0, K::kNodeCount>([&](auto k) {
        if constexpr (kNetNodes<K>[k]) {
            rhs[kind_node<K>(d, k)] += net[k];
            if constexpr (Transient && requires { K::tran_net_scale(r, 0, 0.0); })
                scale[kind_node<K>(d, k)] += K::tran_net_scale(r, k, net[k]);
            else
                scale[kind_node<K>(d, k)] += kNetScaleMagnitudes<K> ? size[k] : std::fabs(net[k]);
        }
    });
}

// The node numbers of one instance, read once for the stamps and marks of a
// load of it ([which], ground for -1): the stores into the right-hand side,
// the current scale and the marks between them then read no field of the
// instance again. Built after the evaluation; the loads unroll over the
// tables, so the numbers stay in registers and the ones no stamp reads are
// never read.
// The numbers cover every node the tables name (the BJT's substrate
// node is one past its kNodeCount).
template <class K> constexpr int kNodeBound = [] {
    int bound = K::kNodeCount;
    auto take = [&](const auto &pairs) {
        for (const NodePair &pair : pairs)
            bound = std::max({bound, pair.p + 1, pair.n + 1});
    };
    if constexpr (requires { K::kVarNodes; })
        take(K::kVarNodes);
    take(K::kBranchNodes);
    if constexpr (requires { K::kChargeNodes; })
        take(K::kChargeNodes);
    if constexpr (requires { K::kMarkedNodes; })
        for (int which : K::kMarkedNodes)
            bound = std::max(bound, which + 1);
    if constexpr (requires { K::kNodeCurrents; })
        for (const auto &row : K::kNodeCurrents)
            bound = std::max(bound, row.node + 1);
    if constexpr (requires { K::kMarkedWith; })
        for (const auto &row : K::kMarkedWith)
            bound = std::max(bound, row.node + 1);
    return bound;
}();
template <class K> struct KindNodes {
    int n[kNodeBound<K>];
    [[gnu::always_inline]] explicit KindNodes(const typename K::Instance *d)
    {
        for_constants<0, kNodeBound<K>>([&](auto k) { n[k] = kind_node<K>(d, k); });
    }
    constexpr int operator[](int which) const { return which < 0 ? 0 : n[which]; }
};
template <class K>
[[gnu::always_inline]] inline void add_pair_current(const KindNodes<K> &nodes, NodePair pair, double I, double *rhs,
                                                    double *scale)
{
    add_dc_current(rhs, scale, nodes[pair.p], nodes[pair.n], I);
}
// Hook carries<R>(b) (constexpr): false for a branch whose current a
// record R of the kind's per-model DC evaluation does not carry (the
// MOSFET's smaller records, without the power form's drain regions): the
// DC stamps leave the branch out, and its marks (kMarkedWith), at compile
// time.
template <class K, class R> constexpr bool record_carries(int b)
{
    if constexpr (requires { K::template carries<R>(0); })
        return K::template carries<R>(b);
    else
        return true;
}
// Option kNetLeavingSums (the MOSFET): in the DC stamps, a node whose first
// net branch leaves it sums the currents of its branches as they leave it and
// takes the sum off its right-hand side (its bulk: rhs - (Ibs + Ibd)); the
// other nodes sum them as they enter. Each node's entry is then the one
// subtraction or addition of the sum the kind's own stamps made, with no
// negated current formed first.
template <class K> constexpr bool kNetLeavingSums = [] {
    if constexpr (requires { K::kNetLeavingSums; })
        return (bool)K::kNetLeavingSums;
    else
        return false;
}();
template <class K> constexpr bool net_leaves(int k)
{
    const int b = first_net_branch<K>(k);
    return b >= 0 && K::kBranchNodes[b].p == k;
}
template <class K, class R> [[gnu::always_inline]] inline void leaving_net_sums(const R &r, double *sum)
{
    for_constants<0, kNetBranches<K>>([&](auto b) {
        const double I = K::current(r, b);
        constexpr NodePair pair = K::kBranchNodes[b];
        // The current leaves pair.p and enters pair.n.
        auto take = [&](auto k, bool leaving) {
            if constexpr (first_net_branch<K>(k) == b)
                sum[k] = I;
            else if (leaving == net_leaves<K>(k))
                sum[k] += I;
            else
                sum[k] -= I;
        };
        if constexpr (pair.p >= 0)
            take(std::integral_constant<int, pair.p>{}, true);
        if constexpr (pair.n >= 0)
            take(std::integral_constant<int, pair.n>{}, false);
    });
}
// The DC stamps' entries of the sums of kNetLeavingSums, in node order:
// entry(k, sum, leaves) for each node k of the net branches (constants),
// leaves true where the sum leaves the node: its right-hand side takes
// -sum (a subtraction of sum), the current scale |sum| either way.
template <class K, class R, typename Entry>
[[gnu::always_inline]] inline void for_leaving_net_sums(const R &r, Entry entry)
{
    double sum[K::kNodeCount];
    leaving_net_sums<K>(r, sum);
    for_constants<0, K::kNodeCount>([&](auto k) {
        if constexpr (kNetNodes<K>[k])
            entry(k, sum[k], std::bool_constant<net_leaves<K>(k)>{});
    });
}
// add_net_currents over node numbers read once (the DC stamps): each node's
// net current and magnitude sum, then one addition into the node's
// right-hand side and current scale entry.
template <class K, class R>
[[gnu::always_inline]] inline void add_node_net_currents(const KindNodes<K> &nodes, const R &r, double *rhs,
                                                         double *scale)
{
    if constexpr (kNetLeavingSums<K>) {
        for_leaving_net_sums<K>(r, [&](auto k, double sum, auto leaves) {
            if constexpr (leaves)
                rhs[nodes[k]] -= sum;
            else
                rhs[nodes[k]] += sum;
            scale[nodes[k]] += std::fabs(sum);
        });
        return;
    }
    double net[K::kNodeCount], size[K::kNodeCount];
    net_sums<K>(r, net, size);
    for_constants<0, K::kNodeCount>([&](auto k) {
        if constexpr (kNetNodes<K>[k]) {
            rhs[nodes[k]] += net[k];
            scale[nodes[k]] += kNetScaleMagnitudes<K> ? size[k] : std::fabs(net[k]);
        }
    });
}

// Per-node stamping (the JFET, whose loads sum the branch currents at each
// node first): kNodeCurrents[] gives the right-hand side and scale of the
// branches before kTranLateBranches as one sum per node, in row order; the
// late branches (series resistances) and their couplings, the last of the
// table, stamp after them (in the transient after the charges), only where
// their coupling is active. Unrolled over the tables at compile time.
struct NodeTerm {
    int branch;
    double sign;
};
struct NodeCurrent {
    int node;
    NodeTerm terms[2];
};
template <class K> constexpr bool kHasNodeCurrents = requires { K::kNodeCurrents; };
template <class K> constexpr int kTranLateBranch = [] {
    if constexpr (requires { K::kTranLateBranches; })
        return (int)K::kTranLateBranches;
    else
        return K::kBranchCount;
}();
template <class K>
void stamp_node_currents(typename K::Instance *d, const KindNodes<K> &nodes, const typename K::Results &r,
                         double *rhs, double *scale, bool load_matrix)
{
    for_constants<0, (int)std::size(K::kNodeCurrents)>([&](auto i) {
        constexpr NodeCurrent row = K::kNodeCurrents[i];
        const int node = nodes[row.node];
        const double I0 = K::current(r, row.terms[0].branch), I1 = K::current(r, row.terms[1].branch);
        rhs[node] += row.terms[0].sign * I0 + row.terms[1].sign * I1;
        scale[node] += std::fabs(I0) + std::fabs(I1);
    });
    if (load_matrix)
        for_constants<0, kCurrentCouplingCount<K>>([&](auto k) {
            constexpr Coupling c = K::kCurrentCouplings[k];
            if constexpr (c.branch < kTranLateBranch<K>)
                if (d->activeG[k])
                    load_template(d->tmplG[k], K::current_slope(r, c.branch, c.var));
        });
}
template <class K>
void stamp_late_branches(typename K::Instance *d, const KindNodes<K> &nodes, const typename K::Results &r,
                         double *rhs, double *scale, bool load_matrix)
{
    for_constants<0, kCurrentCouplingCount<K>>([&](auto k) {
        constexpr Coupling c = K::kCurrentCouplings[k];
        if constexpr (c.branch >= kTranLateBranch<K>)
            if (d->activeG[k]) {
                add_pair_current<K>(nodes, K::kBranchNodes[c.branch], K::current(r, c.branch), rhs, scale);
                if (load_matrix)
                    load_template(d->tmplG[k], K::current_slope(r, c.branch, c.var));
            }
    });
}
// The two above with the node numbers read here (the transient's).
template <class K>
void stamp_node_currents(typename K::Instance *d, const typename K::Results &r, double *rhs, double *scale,
                         bool load_matrix)
{
    stamp_node_currents<K>(d, KindNodes<K>(d), r, rhs, scale, load_matrix);
}
template <class K>
void stamp_late_branches(typename K::Instance *d, const typename K::Results &r, double *rhs, double *scale,
                         bool load_matrix)
{
    stamp_late_branches<K>(d, KindNodes<K>(d), r, rhs, scale, load_matrix);
}

// Option kElementSums[] (MOS9, whose loads sum their stamps per element of
// its nodes before they load): the DC, AC and transient loads put the
// matrix stamps through one sum per element of the kind's nodes, the
// instance member elements[kNodeCount][kNodeCount] (row node, column node),
// in place of the couplings' templates (harmonic balance keeps those). Each
// entry names a current branch, a charge, or a current branch with the
// charge whose slopes join its own first (a junction's capacitance beside
// its conductance: one coupling of the charge to each of the branch's
// variables); the entries sum in the table's order. An entry takes, for
// each node its variables touch, the sum of its couplings' slopes by that
// node's voltage in the couplings' order (+ where the node is a variable's
// first, - where its second), times the load's factor for a charge (ω, the
// integration coefficient), into its branch's two rows. The elements whose
// sum is not zero load last, in row order.
struct ElementSum {
    int branch, charge; // -1: none
};
template <class K> constexpr bool kSumsElements = requires { K::kElementSums; };
template <class K, bool Charge> constexpr const auto &couplings_of()
{
    if constexpr (Charge)
        return K::kChargeCouplings;
    else
        return K::kCurrentCouplings;
}
// The first coupling of branch (or charge) b whose variable touches node
// `column`, -1 for none.
template <class K, bool Charge> constexpr int first_column_coupling(int b, int column)
{
    const auto &couplings = couplings_of<K, Charge>();
    for (int k = 0; k < (int)std::size(couplings); ++k)
        if (couplings[k].branch == b &&
            (K::kVarNodes[couplings[k].var].p == column || K::kVarNodes[couplings[k].var].n == column))
            return k;
    return -1;
}
// The charge coupling of charge q by the variable of current coupling k.
template <class K> constexpr int joined_charge_coupling(int q, int k)
{
    for (int c = 0; c < kChargeCouplingCount<K>; ++c)
        if (K::kChargeCouplings[c].branch == q && K::kChargeCouplings[c].var == K::kCurrentCouplings[k].var)
            return c;
    return -1;
}
// Branch (or charge) B's slopes by the voltage of node Column, summed in the
// couplings' order; slope(k) gives coupling k's.
template <class K, bool Charge, int B, int Column, typename Slope>
[[gnu::always_inline]] inline double column_sum(Slope slope)
{
    constexpr int first = first_column_coupling<K, Charge>(B, Column);
    double s = 0.0;
    for_constants<0, (int)std::size(couplings_of<K, Charge>())>([&](auto k) {
        constexpr Coupling c = couplings_of<K, Charge>()[k];
        constexpr NodePair v = K::kVarNodes[c.var];
        if constexpr (c.branch == B && (v.p == Column || v.n == Column)) {
            const double g = v.p == Column ? slope(k) : -slope(k);
            if constexpr (k == first)
                s = g;
            else
                s += g;
        }
    });
    return s;
}
// Branch (or charge) B's sums, times `factor` where Scaled, into the rows of
// its nodes.
template <class K, bool Charge, bool Scaled, int B, typename Slope>
[[gnu::always_inline]] inline void add_branch_sums(double (*J)[K::kNodeCount], Slope slope, double factor)
{
    constexpr NodePair nodes = Charge ? K::kChargeNodes[B] : K::kBranchNodes[B];
    for_constants<0, K::kNodeCount>([&](auto column) {
        if constexpr (first_column_coupling<K, Charge>(B, column) >= 0) {
            double s = column_sum<K, Charge, B, column>(slope);
            if constexpr (Scaled)
                s = factor * s;
            if constexpr (nodes.p >= 0)
                J[nodes.p][column] += s;
            if constexpr (nodes.n >= 0)
                J[nodes.n][column] -= s;
        }
    });
}
// The entries' sums: current slopes g(k) into re; with Charges, the charge
// slopes c(k) times factor into im, or, with Join, a joined charge's into
// its current's slopes (g + factor c) and the rest into im as well (the
// transient, re and im one sum).
template <class K, bool Charges, bool Join, typename G, typename C>
[[gnu::always_inline]] inline void element_sums(double (*re)[K::kNodeCount], double (*im)[K::kNodeCount], G g, C c,
                                                double factor)
{
    for_constants<0, (int)std::size(K::kElementSums)>([&](auto e) {
        constexpr ElementSum entry = K::kElementSums[e];
        if constexpr (entry.branch >= 0)
            add_branch_sums<K, false, false, entry.branch>(
                re,
                [&](auto k) {
                    if constexpr (entry.charge >= 0) {
                        constexpr int q = joined_charge_coupling<K>(entry.charge, k);
                        static_assert(q >= 0, "a joined charge couples to each of its branch's variables");
                        if constexpr (Charges && Join)
                            return g(k) + factor * c(std::integral_constant<int, q>{});
                    }
                    return g(k);
                },
                factor);
        if constexpr (entry.charge >= 0 && Charges && (entry.branch < 0 || !Join))
            add_branch_sums<K, true, true, entry.charge>(im, c, factor);
    });
}
// The sums of one evaluation (DC; in the transient from the first time
// step on with the integration coefficient `coef`) into the elements.
template <class K>
void load_element_sums(typename K::Instance *d, const typename K::Results &r, bool charges, double coef)
{
    double J[K::kNodeCount][K::kNodeCount] = {};
    auto g = [&](auto k) { return K::current_slope(r, K::kCurrentCouplings[k].branch, K::kCurrentCouplings[k].var); };
    auto c = [&](auto k) { return K::charge_slope(r, K::kChargeCouplings[k].branch, K::kChargeCouplings[k].var); };
    if (charges)
        element_sums<K, true, true>(J, J, g, c, coef);
    else
        element_sums<K, false, true>(J, J, g, c, coef);
    for (int a = 0; a < K::kNodeCount; ++a)
        for (int b = 0; b < K::kNodeCount; ++b)
            if (J[a][b] != 0.0)
                add_real(d->elements[a][b], J[a][b]);
}
// The AC sums from the stored small-signal values: g real, ωC imaginary.
template <class K> void load_element_sums_ac(typename K::Instance *d, double w)
{
    double re[K::kNodeCount][K::kNodeCount] = {}, im[K::kNodeCount][K::kNodeCount] = {};
    element_sums<K, true, false>(
        re, im, [&](auto k) { return d->G[k]; }, [&](auto k) { return d->C[k]; }, w);
    for (int a = 0; a < K::kNodeCount; ++a)
        for (int b = 0; b < K::kNodeCount; ++b)
            if (re[a][b] != 0.0 || im[a][b] != 0.0)
                add_complex(d->elements[a][b], re[a][b], im[a][b]);
}

// Option kElementPairs (the table transistors, whose couplings are each by a
// variable against ground, a branch unknown): every current coupling stamps
// onto the two elements of its branch's rows in its variable's column, +g
// and -g, in place of a template: the instance member pairG[k][2], which
// element_pairs takes at set-up (every coupling active). The couplings stamp
// in the table's order; a kind whose rows two couplings share gets each
// one's own add. Its charges take no template: they stamp with their
// couplings (hook ac_coupling) or as the kind's own.
ZV_NONLINEAR_OPTION(kElementPairs);
// With Present (every element of the pairs had at set-up, below) the adds
// test no element.
template <bool Present = false> inline void add_element_pair(SparseElement *const pair[2], double g)
{
    if constexpr (Present) {
        pair[0]->Real += g;
        pair[1]->Real += -g;
    } else {
        add_real(pair[0], g);
        add_real(pair[1], -g);
    }
}
// Option pairsPresent, an instance member bool beside pairG (one line of a
// kind's record): element_pairs notes at set-up whether it had every
// element of every pair (a failed fetch leaves one null; ground's row is
// the matrix's trash can, never null), and the loads of an instance that
// had them all add onto its pairs without testing each element
// (with_pairs_present: once per instance and load). The note is taken
// again at every set-up, with the pairs.
template <class K> constexpr bool kPairsPresentOf = requires(typename K::Instance &d) { d.pairsPresent = true; };
template <class K, typename Stamp>
[[gnu::always_inline]] inline void with_pairs_present(const typename K::Instance *d, Stamp stamp)
{
    if constexpr (kPairsPresentOf<K>)
        if (d->pairsPresent) {
            stamp(std::true_type{});
            return;
        }
    stamp(std::false_type{});
}
template <class K> void element_pairs(SparseMatrix *A, typename K::Instance *d)
{
    bool present = true;
    for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
        const Coupling c = K::kCurrentCouplings[k];
        d->activeG[k] = true;
        const int column = node_at<K>(d, K::kVarNodes[c.var].p);
        d->pairG[k][0] = A ? spGetElement(A, node_at<K>(d, K::kBranchNodes[c.branch].p), column) : nullptr;
        d->pairG[k][1] = A ? spGetElement(A, node_at<K>(d, K::kBranchNodes[c.branch].n), column) : nullptr;
        present = present && d->pairG[k][0] && d->pairG[k][1];
    }
    if constexpr (kPairsPresentOf<K>)
        d->pairsPresent = present;
}
// Option kDcBranches (KV_MOS1, whose dispersion branch passes no current at
// DC): the leading branches that carry a current in DC and the transient;
// the branches after them, with their couplings, stamp in AC and harmonic
// balance alone (stamp_currents leaves them out). kBranchCount when left
// out.
template <class K> constexpr int kDcBranchCount = [] {
    if constexpr (requires { K::kDcBranches; })
        return (int)K::kDcBranches;
    else
        return K::kBranchCount;
}();

// Every branch current of an evaluation into the right-hand side and the
// current scale and, when asked, every active coupling's slope into its
// template. Hook: terminal_currents(instance, results), which keeps the
// terminal currents the queries answer. The record is the kind's Results or
// a smaller one its per-model DC evaluation fills (hook dc_model).
// From the node numbers read once (KindNodes); the branches a record does
// not carry (hook carries) left out.
// Option kMarksBeforeSlopes (the MOSFET): the DC load marks the nonlinear
// nodes between the currents and the slopes' stamps (argument between of
// stamp_currents), while their numbers are at hand, in place of after all
// the stamps.
template <class K> constexpr bool kMarksBeforeSlopes = [] {
    if constexpr (requires { K::kMarksBeforeSlopes; })
        return (bool)K::kMarksBeforeSlopes;
    else
        return false;
}();
struct NothingBetween {
    void operator()() const {}
};
template <class K, class R = typename K::Results, typename Between = NothingBetween>
[[gnu::always_inline]] inline void stamp_currents(typename K::Instance *d, const KindNodes<K> &nodes, const R &r,
                                                  double *rhs, double *scale, bool load_matrix,
                                                  Between between = {})
{
    if constexpr (kHasNodeCurrents<K>) {
        stamp_node_currents<K>(d, nodes, r, rhs, scale, load_matrix);
        if constexpr (requires { K::terminal_currents(d, r); })
            K::terminal_currents(d, r);
        between();
        return;
    }
    // Hook net_stamps(instance, nodes, results, rhs, scale) (the MOSFET's
    // records of its per-model evaluation): with the matrix, the net
    // currents of kNetLeavingSums (each entry's additions those of the
    // kit's, in the same order: for_leaving_net_sums) and the couplings'
    // slopes, in place of hook load_slopes, in a form of the kind's own (the
    // MOSFET's inner-node sums of its most frequent form, which leave out
    // ground's entries: dc_load clears them).
    constexpr bool kOwnNetStamps = requires { K::net_stamps(d, nodes, r, rhs, scale); };
    if constexpr (kOwnNetStamps) {
        static_assert(kNetLeavingSums<K> && requires { K::load_slopes(d, r); },
                      "a kind's own net stamps are the leaving sums' and its slopes'");
        if (load_matrix)
            K::net_stamps(d, nodes, r, rhs, scale);
        else
            add_node_net_currents<K>(nodes, r, rhs, scale);
    } else if constexpr (kNetBranches<K> > 0) {
        add_node_net_currents<K>(nodes, r, rhs, scale);
    }
    for_constants<kNetBranches<K>, kDcBranchCount<K>>([&](auto b) {
        if constexpr (!record_carries<K, R>(b))
            return;
        // A branch the instance does not have (hook branch_present(instance,
        // b): the PIN diode's series resistance where none is given) adds
        // nothing.
        if constexpr (requires { K::branch_present(d, b); })
            if (!K::branch_present(d, b))
                return;
        add_pair_current<K>(nodes, K::kBranchNodes[b], K::current(r, b), rhs, scale);
    });
    if constexpr (requires { K::terminal_currents(d, r); })
        K::terminal_currents(d, r);
    between();
    // A kind that sums per element loads its matrix apart (load_element_sums).
    if constexpr (kSumsElements<K>)
        return;
    // Option kElementPairs: each coupling onto its pair of elements.
    if constexpr (kElementPairsOf<K>) {
        if (load_matrix)
            with_pairs_present<K>(d, [&](auto present) {
                for_constants<0, kCurrentCouplingCount<K>>([&](auto k) {
                    add_element_pair<decltype(present)::value>(d->pairG[k], K::current_slope(r, K::kCurrentCouplings[k].branch,
                                                                           K::kCurrentCouplings[k].var));
                });
            });
        return;
    }
    // Hook load_slopes(instance, results), with the matrix only: the kind
    // stamps its couplings' slopes in a form of its own in place of one
    // template each (the MOSFET sums them per element of its inner nodes and
    // stamps its substrate current's three as one).
    if constexpr (requires { K::load_slopes(d, r); }) {
        if constexpr (!kOwnNetStamps)
            if (load_matrix)
                K::load_slopes(d, r);
        return;
    }
    if (load_matrix)
        for_constants<0, kCurrentCouplingCount<K>>([&](auto k) {
            if constexpr (K::kCurrentCouplings[k].branch < kDcBranchCount<K>)
                if (d->activeG[k])
                    load_template(d->tmplG[k],
                                  K::current_slope(r, K::kCurrentCouplings[k].branch, K::kCurrentCouplings[k].var));
        });
}
// With the node numbers read here (the transient's and a kind's own loads).
template <class K, class R = typename K::Results>
[[gnu::always_inline]] inline void stamp_currents(typename K::Instance *d, const R &r, double *rhs, double *scale,
                                                  bool load_matrix)
{
    stamp_currents<K, R>(d, KindNodes<K>(d), r, rhs, scale, load_matrix);
}

// Option kBranchEquations[] (the table transistors, whose tables are read
// at branch unknowns of their own): rows of the kind's own equations, each
// tying a variable (its unknown) to currents of the record and a node
// pair's voltage,
//   sum_t c_t I(b_t) - V(unknown) + v(p, n) = 0,
// in the row of the kind's node `row`. A term's current is K::current(r, b)
// (b may be a current of the record beside the branches) and c_t the
// instance member `coefficient` (none: 1); a term of branch -1, or a pair
// of -1 nodes, is left out. The right-hand side takes minus the residual,
// summed in that order, and the current scale |V| + sum |c_t I| + |v(p, n)|.
// With the matrix, the column of each of the leading kBranchEquationVars
// variables (option; kVarCount when left out) takes sum c_t dI(b_t)/dv in
// the terms' order, minus 1 in the unknown's own column, and the columns of
// an unknown beyond them and of p and n take -1, +1 and -1. The elements
// are the instance member equationElements[e][kBranchEquationVars<K> + 3]
// (the variables' columns, the unknown's, p's and n's), which
// branch_equation_elements takes at set-up: only the elements an equation
// stamps, so that the matrix has no others. The loads call it after the
// branch currents.
template <class Instance> struct BranchTerm {
    int branch;
    double Instance::*coefficient;
};
template <class Instance> struct BranchEquation {
    int row, unknown;
    NodePair voltage;
    BranchTerm<Instance> terms[2];
};
template <class K> constexpr bool kHasBranchEquations = requires { K::kBranchEquations; };
template <class K> constexpr int kBranchEquationVars = [] {
    if constexpr (requires { K::kBranchEquationVars; })
        return (int)K::kBranchEquationVars;
    else
        return K::kVarCount;
}();
template <class K> constexpr int kEquationTermCount(int e)
{
    int count = 0;
    for (const auto &t : K::kBranchEquations[e].terms)
        count += t.branch >= 0;
    return count;
}
// The elements of the equations at set-up (null without a matrix).
template <class K> void branch_equation_elements(SparseMatrix *A, typename K::Instance *d)
{
    for (int e = 0; e < (int)std::size(K::kBranchEquations); ++e) {
        const auto &q = K::kBranchEquations[e];
        const int row = node_at<K>(d, q.row);
        auto *elements = d->equationElements[e];
        std::fill(elements, elements + kBranchEquationVars<K> + 3, nullptr);
        if (!A)
            continue;
        if (kEquationTermCount<K>(e) > 0)
            for (int j = 0; j < kBranchEquationVars<K>; ++j)
                elements[j] = spGetElement(A, row, node_at<K>(d, K::kVarNodes[j].p));
        if (q.unknown >= kBranchEquationVars<K> || kEquationTermCount<K>(e) == 0)
            elements[kBranchEquationVars<K>] = spGetElement(A, row, node_at<K>(d, K::kVarNodes[q.unknown].p));
        if (q.voltage.p >= 0)
            elements[kBranchEquationVars<K> + 1] = spGetElement(A, row, node_at<K>(d, q.voltage.p));
        if (q.voltage.n >= 0)
            elements[kBranchEquationVars<K> + 2] = spGetElement(A, row, node_at<K>(d, q.voltage.n));
    }
}
// The derivative of equation E's residual by variable J, E having terms:
// sum c_t dI(b_t)/dv in the terms' order, minus 1 in the unknown's own
// column (the DC and AC Jacobian's entry, and the harmonic-balance load's
// derivative waveform at a sample).
template <class K, int E, int J>
[[gnu::always_inline]] inline double branch_equation_slope(const typename K::Instance *d,
                                                           const typename K::Results &r)
{
    constexpr auto q = K::kBranchEquations[E];
    auto slope = [&](auto t) {
        const double g = K::current_slope(r, q.terms[t].branch, J);
        if constexpr (q.terms[t].coefficient == nullptr)
            return g;
        else
            return g * (d->*q.terms[t].coefficient);
    };
    double s = slope(std::integral_constant<int, 0>{});
    if constexpr (kEquationTermCount<K>(E) > 1)
        s += slope(std::integral_constant<int, 1>{});
    if constexpr (J == q.unknown)
        s -= 1;
    return s;
}

// The equations' Jacobian alone (the AC load's, from the operating point's
// record, which hook operating_record(instance) gives); the leading Count
// of them (all by default).
template <class K, int Count = (int)std::size(K::kBranchEquations)>
[[gnu::always_inline]] inline void stamp_branch_equation_matrix(typename K::Instance *d, const typename K::Results &r)
{
    for_constants<0, Count>([&](auto e) {
        constexpr auto q = K::kBranchEquations[e];
        constexpr int terms = kEquationTermCount<K>(e);
        auto *elements = d->equationElements[e];
        if constexpr (terms > 0)
            for_constants<0, kBranchEquationVars<K>>(
                [&](auto j) { add_real(elements[j], branch_equation_slope<K, e, j>(d, r)); });
        if constexpr (q.unknown >= kBranchEquationVars<K> || terms == 0)
            add_real(elements[kBranchEquationVars<K>], -1);
        if constexpr (q.voltage.p >= 0)
            add_real(elements[kBranchEquationVars<K> + 1], 1);
        if constexpr (q.voltage.n >= 0)
            add_real(elements[kBranchEquationVars<K> + 2], -1);
    });
}

// The residual of equation E at the solution x (its terms summed in their
// order, minus the unknown, plus the node pair's voltage), and its current
// scale into *size (the DC load's, and the DC sensitivities' residual).
template <class K, int E>
[[gnu::always_inline]] inline double branch_equation_residual(const typename K::Instance *d,
                                                              const typename K::Results &r, const double *x,
                                                              double *size)
{
    constexpr auto q = K::kBranchEquations[E];
    constexpr int terms = kEquationTermCount<K>(E);
    const double V = x[node_at<K>(d, K::kVarNodes[q.unknown].p)];
    auto term = [&](auto t) {
        const double I = K::current(r, q.terms[t].branch);
        if constexpr (q.terms[t].coefficient == nullptr)
            return I;
        else
            return d->*q.terms[t].coefficient * I;
    };
    double residual;
    *size = std::fabs(V);
    if constexpr (terms == 0) {
        residual = -V;
    } else {
        residual = term(std::integral_constant<int, 0>{});
        *size += std::fabs(residual);
        if constexpr (terms > 1) {
            const double second = term(std::integral_constant<int, 1>{});
            residual += second;
            *size += std::fabs(second);
        }
        residual -= V;
    }
    if constexpr (q.voltage.p >= 0 || q.voltage.n >= 0) {
        const double v = x[node_at<K>(d, q.voltage.p)] - x[node_at<K>(d, q.voltage.n)];
        residual += v;
        *size += std::fabs(v);
    }
    return residual;
}

// The leading Count of them (all by default: the transient's form takes
// the leading kTranBranchEquations).
template <class K, int Count = (int)std::size(K::kBranchEquations)>
[[gnu::always_inline]] inline void stamp_branch_equations(typename K::Instance *d, const typename K::Results &r,
                                                          const double *x, double *rhs, double *scale,
                                                          bool load_matrix)
{
    for_constants<0, Count>([&](auto e) {
        const int row = node_at<K>(d, K::kBranchEquations[e].row);
        double size;
        const double residual = branch_equation_residual<K, e>(d, r, x, &size);
        rhs[row] -= residual;
        scale[row] += size;
    });
    if (load_matrix)
        stamp_branch_equation_matrix<K, Count>(d, r);
}

// Hook: limit(instance, model, x, mode), the kind's Newton-step limiting of
// its junctions on the solution (mode 0: none, 2: against the previous
// iteration).
template <class K> inline void limit(typename K::Instance *d, const typename K::Model *m, double *x, int mode)
{
    if constexpr (requires { K::limit(d, m, x, mode); })
        K::limit(d, m, x, mode);
}

// The vectors of a DC_Limiting entry, the limiting of the pending Newton
// step itself: limit(x, dx) with the DC solution and the load context's
// Newton update, returning how many junctions it shortened; 0, and nothing
// limited, while either is missing.
template <typename Limit> int with_newton_update(Limit limit)
{
    double *x = device_dc_solution(), *dx = load_context()->newton_update;
    if (!x || !dx)
        return 0;
    return limit(x, dx);
}

// The DC_Limiting entry of a kind whose junction rule is its own (hook
// limit_update(instance, model, x, dx): the rule shortening the pending
// Newton update of the instance's junctions, returning how many it
// shortened), over every instance with its records inside
// with_newton_update.
template <class K> int dc_limiting(ModelKnot *first)
{
    return with_newton_update([&](double *x, double *dx) {
        int limited = 0;
        for_each_record_of<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
            limited += K::limit_update(d, m, x, dx);
        });
        return limited;
    });
}

// The safe-operating warnings (the StrangeDC_Behavior entry) at the DC
// solution x: for every instance the kind can load (hook ready), while a
// slot is free, Warnings(instance, d, m, x, warn) checks the kind's own
// conditions, and warn(condition) stores the warning "<Word> <instance>
// <condition>" in the next slot; Word is the kind's name kName unless given.
// The number stored; none without a solution or slots.
struct SafeOperatingWarn {
    const char *word;
    const InstKnot *instance;
    char **slots;
    int *next_slot, *stored;
    void operator()(const char *condition) const;
};
template <class K, auto Warnings, auto &Word = K::kName>
int strange_dc_behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    if (!next_slot || !x)
        return 0;
    int stored = 0;
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (*next_slot >= 0)
            Warnings(instance, d, m, x, SafeOperatingWarn{Word, instance, slots, next_slot, &stored});
    });
    return stored;
}

// The gate-junction and drain-source limits of a field-effect kind (model
// fields wVgfwd, wBvgs, wBvgd and wBvds; a limit of 0 is not checked) at
// its gate-source, gate-drain and drain-source voltages in the device's
// polarity, in the order a warnings hook checks them.
template <typename Model, typename Warn>
void fet_gate_limits(const Model &m, double Vgs, double Vgd, double Vds, const Warn &warn)
{
    if (m.wVgfwd > 0.0 && (Vgs > m.wVgfwd || Vgd > m.wVgfwd))
        warn("gate is forward biased");
    if (m.wBvgs > 0.0 && Vgs < -m.wBvgs)
        warn("gate-source breakdown");
    if (m.wBvgd > 0.0 && Vgd < -m.wBvgd)
        warn("gate-drain breakdown");
    if (m.wBvds > 0.0 && std::fabs(Vds) > m.wBvds)
        warn("drain-source breakdown");
}

// The repeat cache of a kind with a costly evaluation (hook repeat(instance),
// the instance's Repeat record): within one Newton solve
// (load_context()->repeat_epoch non-zero and new for that solve) nothing an
// evaluation reads changes but the variables, so a record made in the same
// solve at the same variables, bit for bit, with at least the flags asked
// for, is used again (most instances of a large circuit come back to the
// same voltages from one iteration to the next). Outside a solve (epoch 0)
// every load evaluates. Only for a kind whose evaluation changes nothing of
// the instance.
template <int VarCount, typename Results> struct Repeat {
    unsigned long long epoch = 0; // 0: nothing kept
    int flags = 0;
    double v[VarCount] = {};
    Results results;
};

// The evaluation of a Newton load, through the repeat cache where the kind
// keeps one. This is where bypass and the other evaluation-speed work of
// every kind belong.
template <class K>
inline void evaluate_in_solve(const double *v, typename K::Results *r, typename K::Instance *d,
                              const typename K::Model *m, int flags)
{
    if constexpr (requires { K::repeat(d); }) {
        auto *kept = K::repeat(d);
        const unsigned long long epoch = load_context()->repeat_epoch;
        if (epoch != 0 && kept->epoch == epoch && (kept->flags & flags) == flags &&
            std::equal(v, v + K::kVarCount, kept->v, [](double a, double b) {
                return std::bit_cast<unsigned long long>(a) == std::bit_cast<unsigned long long>(b);
            })) {
            *r = kept->results;
            return;
        }
        K::evaluate(v, r, d, m, flags);
        if (epoch != 0) {
            kept->epoch = epoch;
            kept->flags = flags;
            std::copy(v, v + K::kVarCount, kept->v);
            kept->results = *r;
        }
    } else {
        K::evaluate(v, r, d, m, flags);
    }
}

// Newton-step limiting on the variables, for a junction whose limited
// voltage has no node of its own to go back into (hook
// limit_variables(instance, model, v, mode), true when it changed v), and
// the kind's stamp of the limited point (hook limited(instance, model,
// unlimited, v, &results): JUNCAP's chord to the unlimited voltage in
// series with the conductance). Free when the kind has neither.
template <class K> struct LimitedVariables {
    static constexpr bool kOn = requires(typename K::Instance *d, const typename K::Model *m, double *v) {
        K::limit_variables(d, m, v, 0);
    };
    bool changed = false;
    std::array<double, kOn ? K::kVarCount : 0> unlimited{};
    LimitedVariables(typename K::Instance *d, const typename K::Model *m, double *v, int mode)
    {
        if constexpr (kOn) {
            std::copy(v, v + K::kVarCount, unlimited.begin());
            changed = mode != 0 && K::limit_variables(d, m, v, mode);
        }
    }
    template <class R> void adjust(typename K::Instance *d, const typename K::Model *m, const double *v, R *r) const
    {
        if constexpr (kOn)
            if (changed)
                K::limited(d, m, unlimited.data(), v, r);
    }
};

// DC, the piecewise-linear pass and the operating point.

// Option kMarkedWith[] (NodeMark rows, a node and a branch): nodes marked
// only where the branch is stamped, present in the instance (hook
// branch_present) and carried by the record (hook carries): the MOSFET's
// power-form drain nodes, ground in its other forms. Ground's mark cleared
// after them.
struct NodeMark {
    int node, branch;
};
template <class K, class R = typename K::Results>
[[gnu::always_inline]] inline void mark_nodes_with(const typename K::Instance *d, const KindNodes<K> &nodes,
                                                   int *marks)
{
    if constexpr (requires { K::kMarkedWith; })
        if (marks) {
            for_constants<0, (int)std::size(K::kMarkedWith)>([&](auto k) {
                constexpr NodeMark row = K::kMarkedWith[k];
                if constexpr (record_carries<K, R>(row.branch)) {
                    if constexpr (requires { K::branch_present(d, row.branch); })
                        if (!K::branch_present(d, row.branch))
                            return;
                    marks[nodes[row.node]] = 1;
                }
            });
            marks[0] = 0;
        }
}
// The marks of the kind's nonlinear branches (kMarkedBranches).
template <class K> inline void mark_branches(const typename K::Instance *d, int *marks)
{
    for_constants<0, K::kMarkedBranches>([&](auto b) {
        junction_mark_nonlinear(marks, node_at<K>(d, K::kBranchNodes[b][0]), node_at<K>(d, K::kBranchNodes[b][1]));
    });
    // Option kMarkedNodes[]: nodes marked beside the branches' (MOS9's gate).
    // Each node marked, then ground's mark cleared once.
    if constexpr (requires { K::kMarkedNodes; })
        if (marks) {
            for_constants<0, (int)std::size(K::kMarkedNodes)>(
                [&](auto k) { marks[node_at<K>(d, K::kMarkedNodes[k])] = 1; });
            marks[0] = 0;
        }
    mark_nodes_with<K>(d, KindNodes<K>(d), marks);
}

// The marks of mark_branches as one set, from the node numbers the stamps
// read (the DC load): each node of the kMarkedBranches and kMarkedNodes
// marked once, then ground's mark cleared once, as the marks one by one
// leave them; then kMarkedWith.
template <class K> constexpr auto kMarkSet = [] {
    std::array<bool, kNodeBound<K>> set{};
    for (int b = 0; b < K::kMarkedBranches; ++b)
        for (int which : {K::kBranchNodes[b].p, K::kBranchNodes[b].n})
            if (which >= 0)
                set[which] = true;
    if constexpr (requires { K::kMarkedNodes; })
        for (int which : K::kMarkedNodes)
            set[which] = true;
    return set;
}();
template <class K> constexpr bool kMarksSome = [] {
    if constexpr (requires { K::kMarkedNodes; })
        return K::kMarkedBranches > 0 || std::size(K::kMarkedNodes) > 0;
    else
        return K::kMarkedBranches > 0;
}();
template <class K, class R = typename K::Results>
[[gnu::always_inline]] inline void mark_node_set(const typename K::Instance *d, const KindNodes<K> &nodes,
                                                 int *marks)
{
    if constexpr (kMarksSome<K>)
        if (marks) {
            for_constants<0, kNodeBound<K>>([&](auto k) {
                if constexpr (kMarkSet<K>[k])
                    marks[nodes[k]] = 1;
            });
            marks[0] = 0;
        }
    mark_nodes_with<K, R>(d, nodes, marks);
}

// One instance of the DC load: evaluate(v, instance, model, flags) gives
// the record of the variables v, the kit's evaluation (the kind's Results)
// or the one of hook dc_model.
template <class K, typename Evaluate>
[[gnu::always_inline]] inline void dc_load_instance(typename K::Instance *d, typename K::Model *m, double *x,
                                                    double *rhs, double *scale, int *marks, int limiting,
                                                    int load_matrix, Evaluate evaluate)
{
    double v[K::kVarCount];
    // An evaluation that reads the leading Evaluate::kVariables alone (the
    // rest are not formed). With hook limit_and_form(instance, model, x,
    // mode, v) the kind's limiting forms them from the node voltages it
    // reads (the MOSFET's inner voltages, read once).
    if constexpr (requires { Evaluate::kVariables; }) {
        static_assert(!LimitedVariables<K>::kOn, "limiting on the variables reads them all");
        // The evaluation's own limiting (its member limit_and_form, with
        // the same arguments), which takes what the per-model loop resolved
        // (the MOSFET's polarity) as constants, before the kind's.
        if constexpr (requires { evaluate.limit_and_form(d, m, x, limiting, v); }) {
            evaluate.limit_and_form(d, m, x, limiting, v);
        } else if constexpr (requires { K::limit_and_form(d, m, x, limiting, v); }) {
            K::limit_and_form(d, m, x, limiting, v);
        } else {
            limit<K>(d, m, x, limiting);
            variables_of<K, Evaluate::kVariables, false>(d, [x](int node) { return x[node]; }, v);
        }
    } else {
        limit<K>(d, m, x, limiting);
        variables_at<K>(d, x, v);
    }
    LimitedVariables<K> limited(d, m, v, limiting);
    const int flags = load_matrix ? kWantCurrents | kWantSlopes : kWantCurrents;
    auto r = evaluate(v, d, m, flags);
    limited.adjust(d, m, v, &r);
    // The node numbers, read once for the stamps and the marks.
    const KindNodes<K> nodes(d);
    if constexpr (kMarksBeforeSlopes<K>)
        stamp_currents<K>(d, nodes, r, rhs, scale, load_matrix != 0,
                          [&] { mark_node_set<K, decltype(r)>(d, nodes, marks); });
    else
        stamp_currents<K>(d, nodes, r, rhs, scale, load_matrix != 0);
    // Option kBranchEquations[]: the kind's equation rows.
    if constexpr (kHasBranchEquations<K>)
        stamp_branch_equations<K>(d, r, x, rhs, scale, load_matrix != 0);
    if constexpr (kSumsElements<K>)
        if (load_matrix)
            load_element_sums<K>(d, r, false, 0.0);
    // Stamps of the kind's own beside the couplings (hook
    // own_stamps(instance, results), with the matrix only): the PIN
    // diode's ones of its branch unknown.
    if constexpr (requires { K::own_stamps(d, r); })
        if (load_matrix)
            K::own_stamps(d, r);
    if constexpr (!kMarksBeforeSlopes<K>)
        mark_node_set<K, decltype(r)>(d, nodes, marks);
    if constexpr (kHasNodeCurrents<K>)
        stamp_late_branches<K>(d, nodes, r, rhs, scale, load_matrix != 0);
    // A kind whose linear series branches stamp after the rest.
    if constexpr (requires { K::linear_load(d, m, x, rhs, scale, true); })
        K::linear_load(d, m, x, rhs, scale, load_matrix != 0);
    // Ground's entries of the right-hand side and the current scale, which
    // the stamps write without a test, are cleared once per load (dc_load).
}

// The kit's evaluation of a DC Newton load into the kind's record.
template <class K> struct DcEvaluation {
    typename K::Results operator()(double *v, typename K::Instance *d, typename K::Model *m, int flags) const
    {
        typename K::Results r;
        // The kind's own evaluation in the DC Newton load (hook
        // dc_evaluate(instance, model, v, &results, flags)): the PIN
        // diode's bias branch of its two passes.
        if constexpr (requires { K::dc_evaluate(d, m, v, &r, flags); })
            K::dc_evaluate(d, m, v, &r, flags);
        else
            evaluate_in_solve<K>(v, &r, d, m, flags);
        return r;
    }
};

// Hook dc_model(model, load), for a kind whose DC evaluation resolves per
// model: it calls load(evaluate) for the model's instances with an
// evaluation of its own (evaluate(v, instance, model, flags) returning a
// record of the kind's or a smaller type, which the kind's accessors read,
// from the leading Evaluate::kVariables where it gives them; the MOSFET's
// SPICE levels, their polarity and kernel constants of the load and the
// currents alone through its repeat cache) and returns true, or returns
// false for the kit's evaluation. The instances of one model load in one
// flattened loop (one per frequent limiting mode, dc_load_model): the few
// calls per instance (limiting, evaluation, stamps) would otherwise be kept
// out of line.
// Option kDcPrefetchBytes (the MOSFET): the leading bytes of its instance
// record that a DC load reads. While one instance loads, those of the next
// are fetched into the cache, with the knot after it: the records lie
// kilobytes apart, a stride the hardware does not follow. Nothing is read
// from them: no number changes. (A transient load's longer evaluation per
// instance showed no gain from it.)
template <int Bytes> [[gnu::always_inline]] inline void prefetch_next_record(const InstKnot *instance)
{
    if constexpr (Bytes > 0)
        if (const InstKnot *next = instance->next) {
            __builtin_prefetch(next->next);
            if (const char *record = static_cast<const char *>(next->instance_data))
                for_constants<0, (Bytes + 63) / 64>([&](auto line) { __builtin_prefetch(record + 64 * line); });
        }
}
template <class K> constexpr int kDcPrefetchBytes = [] {
    if constexpr (requires { K::kDcPrefetchBytes; })
        return (int)K::kDcPrefetchBytes;
    else
        return 0;
}();
// The walk is compiled apart for the loads of most Newton iterations, with
// what they share constants of its loop: the matrix in limiting mode 2 (the
// junctions limited against the last iterate, after a solve's first
// iterations), and mode 0 (no limiting: the solves that limit the update
// themselves). (Mode 0 with the matrix a constant as well compiled to a
// longer loop.)
template <class K, typename Evaluate>
[[gnu::flatten, gnu::noinline]] void dc_load_model(ModelKnot *knot, typename K::Model *m, double *x, double *rhs,
                                                   double *scale, int *marks, int limiting, int load_matrix,
                                                   Evaluate evaluate)
{
    auto walk = [&](auto mode, auto matrix) [[gnu::always_inline]] {
        for_each_instance_of(knot, [&](InstKnot *instance) {
            prefetch_next_record<kDcPrefetchBytes<K>>(instance);
            auto *d = static_cast<typename K::Instance *>(instance->instance_data);
            if (K::ready(d))
                dc_load_instance<K>(d, m, x, rhs, scale, marks, mode, matrix, evaluate);
        });
    };
    using Matrix = std::integral_constant<int, 1>;
    if (limiting == 2 && load_matrix)
        walk(std::integral_constant<int, 2>{}, Matrix{});
    else if (limiting == 0)
        walk(std::integral_constant<int, 0>{}, load_matrix);
    else
        walk(limiting, load_matrix);
}
template <class K> int dc_load(ModelKnot *first, int load_matrix)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        const int limiting = load_context()->limiting_mode;
        int *marks = load_context()->nonlinear_marks;
        if constexpr (requires(typename K::Model *m) { K::dc_model(m, [](auto) {}); }) {
            static_assert(!kOwnModel<K>, "a kind's own model records have no per-model walk");
            for_each_model<typename K::Model>(first, [&](ModelKnot *knot, typename K::Model *m) {
                auto instances = [&](auto evaluate) {
                    dc_load_model<K>(knot, m, x, rhs, scale, marks, limiting, load_matrix, evaluate);
                };
                if (!K::dc_model(m, instances))
                    instances(DcEvaluation<K>{});
            });
        } else {
            for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
                dc_load_instance<K>(d, m, x, rhs, scale, marks, limiting, load_matrix, DcEvaluation<K>{});
            });
        }
        rhs[0] = scale[0] = 0;
    });
}

// The piecewise-linear pass: the kind's regions follow the solution
// (hook pwl_regions(instance, model, v, pass), none when left out, the number of changes; pass 1
// keeps a region the netlist gave, pass 2 lets every region change), and the
// linear branches kPwlBranches (couplings of a branch to its own variable)
// load as conductances where pwl_conductance(instance, model, i, &g) gives
// one. Returns the number of region changes.
template <class K> constexpr int kPwlSourceCount = [] {
    if constexpr (requires { K::kPwlSources; })
        return (int)K::kPwlSources;
    else
        return (int)std::size(K::kPwlBranches);
}();
template <class K> int pwl_load_evaluated(ModelKnot *first, int pass);
template <class K> int pwl_load(ModelKnot *first, int pass)
{
    if constexpr (requires(typename K::Instance *d, typename K::Model *m, double *x, double *v) {
                      K::pwl_bias(d, m, x, v, pass);
                  })
        return pwl_load_evaluated<K>(first, pass);
    else
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        int changes = 0;
        for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
            double v[K::kVarCount];
            variables_at<K>(d, x, v);
            if constexpr (requires { K::pwl_regions(d, m, v, pass); })
                changes += K::pwl_regions(d, m, v, pass);
            // The kind's own stamps of its regions (hook pwl_stamps(instance,
            // model, v, rhs, scale): the BJT's linearised junctions).
            if constexpr (requires { K::pwl_stamps(d, m, v, rhs, scale); })
                K::pwl_stamps(d, m, v, rhs, scale);
            for (int i = 0; i < (int)std::size(K::kPwlBranches); ++i) {
                const Coupling c = K::kPwlBranches[i];
                double g;
                if (!K::pwl_conductance(d, m, i, &g))
                    continue;
                // A branch the start holds as its conductance behind a fixed
                // source (hook pwl_source(instance, model, i, g, v), the
                // source's current into the right-hand side alone: the
                // junctions' 25 emission voltages) in place of the
                // conductance's current.
                // Option kPwlSources: only the leading kPwlSources of
                // kPwlBranches take the hook (the rest, a series resistance,
                // their conductance's current).
                if constexpr (requires { K::pwl_source(d, m, i, g, v); }) {
                    if (i < kPwlSourceCount<K>) {
                        const double J = K::pwl_source(d, m, i, g, v);
                        const int p = node_at<K>(d, K::kBranchNodes[c.branch][0]),
                                  n = node_at<K>(d, K::kBranchNodes[c.branch][1]);
                        if (J != 0) {
                            rhs[p] += J;
                            rhs[n] -= J;
                        }
                    } else {
                        add_pair_current<K>(d, K::kBranchNodes[c.branch], g * v[c.var], rhs, scale);
                    }
                } else if constexpr (!requires { K::kPwlMatrixOnly; }) {
                    // A kind with kPwlMatrixOnly loads the conductances alone.
                    add_pair_current<K>(d, K::kBranchNodes[c.branch], g * v[c.var], rhs, scale);
                }
                const int k = current_coupling<K>(c.branch, c.var);
                if (k >= 0 && d->activeG[k])
                    load_template(d->tmplG[k], g);
            }
            // The kind's linear stamps after its branches (hook
            // pwl_linear(instance, model): the MOSFET's series resistances
            // and charge node).
            if constexpr (requires { K::pwl_linear(d, m); })
                K::pwl_linear(d, m);
            rhs[0] = scale[0] = 0;
        });
        return changes;
    });
}
// The slot takes no pass: it keeps the regions the netlist gave.
template <class K> int pwl_load_entry(ModelKnot *first) { return pwl_load<K>(first, 1); }
// A kind without regions (the table diode) loads its whole DC stamp, the
// matrix included, in the pass.
template <class K> int pwl_dc_load(ModelKnot *first) { return dc_load<K>(first, 1); }
// The slot of a kind whose region changes are no status (the walk over
// the kinds stops at a non-zero one).
template <class K> int pwl_load_quiet(ModelKnot *first)
{
    pwl_load<K>(first, 1);
    return 0;
}

// Each coupling's conductance and each charge coupling's capacitance of an
// evaluation into the instance (the AC load reads them). Hook:
// small_signal(instance, results) for what else the kind keeps of them.
template <class K> void store_small_signal(typename K::Instance *d, const typename K::Results &r)
{
    for_constants<0, kCurrentCouplingCount<K>>([&](auto k) {
        d->G[k] = K::current_slope(r, K::kCurrentCouplings[k].branch, K::kCurrentCouplings[k].var);
    });
    if constexpr (kHasCharges<K>)
        for_constants<0, kChargeCouplingCount<K>>([&](auto k) {
            d->C[k] = K::charge_slope(r, K::kChargeCouplings[k].branch, K::kChargeCouplings[k].var);
        });
    if constexpr (requires { K::small_signal(d, r); })
        K::small_signal(d, r);
}

// A kind evaluated at a bias of its regions in the piecewise-linear pass:
// hook pwl_bias(instance, model, x, v, pass) sets the variables and gives
// the number of region changes; the record's currents and slopes are
// stamped (no terminal currents) and kept as the small-signal values, then
// hook linear_load.
template <class K> int pwl_load_evaluated(ModelKnot *first, int pass)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        int changes = 0;
        for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
            double v[K::kVarCount];
            changes += K::pwl_bias(d, m, x, v, pass);
            typename K::Results r;
            K::evaluate(v, &r, d, m, kWantCurrents | kWantSlopes | kWantCharges | kWantChargeSlopes);
            store_small_signal<K>(d, r);
            for (int b = 0; b < K::kBranchCount; ++b)
                add_pair_current<K>(d, K::kBranchNodes[b], K::current(r, b), rhs, scale);
            for (int k = 0; k < kCurrentCouplingCount<K>; ++k)
                if (d->activeG[k])
                    load_template(d->tmplG[k], d->G[k]);
            if constexpr (requires { K::linear_load(d, m, x, rhs, scale, true); })
                K::linear_load(d, m, x, rhs, scale, true);
            rhs[0] = scale[0] = 0;
        });
        return changes;
    });
}

// The small-signal values of one instance at the DC solution x.
template <class K> void op_point_at(typename K::Instance *d, typename K::Model *m, const double *x)
{
    double v[K::kVarCount];
    variables_at<K>(d, x, v);
    typename K::Results r;
    K::evaluate(v, &r, d, m, kWantSlopes | kWantCharges | kWantChargeSlopes);
    store_small_signal<K>(d, r);
}

template <class K> int op_point(ModelKnot *first)
{
    const double *x = gCircuit ? gCircuit->Solution : nullptr;
    if (!x)
        return 0;
    for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) { op_point_at<K>(d, m, x); });
    return 0;
}

// The evaluation flags of the report: option kReportFlags of a kind whose
// report reads its charges as well.
template <class K> constexpr int kReportFlags = [] {
    if constexpr (requires { K::kReportFlags; })
        return K::kReportFlags;
    else
        return kWantCurrents | kWantSlopes | kWantChargeSlopes;
}();

// The operating-point report: the kind's named values (hook
// report(instance, model, results, x, values), all kReportCounts[0] of them,
// from an evaluation with the slopes) cut to the level's count.
template <class K> void report_values(ModelKnot *knot, InstKnot *instance, int level, const double *x, double *values)
{
    if (!knot || !instance || level < 1 || level > 4 || (!kOwnModel<K> && !knot->model_data) ||
        !instance->instance_data)
        return;
    auto *d = static_cast<typename K::Instance *>(instance->instance_data);
    typename K::Model *m;
    if constexpr (kOwnModel<K>)
        m = K::model_of(d);
    else
        m = static_cast<typename K::Model *>(knot->model_data);
    if (!K::ready(d))
        return;
    double v[K::kVarCount];
    variables_at<K>(d, x, v);
    typename K::Results r;
    K::evaluate(v, &r, d, m, kReportFlags<K>);
    double all[K::kReportCounts[0]];
    K::report(d, m, r, x, all);
    const int count = K::kReportCounts[4 - level];
    for (int k = 0; k < count; ++k)
        values[k] = all[k];
}
template <class K>
inline DcopDevDescriptor report_descriptor = {
    {K::kReportCounts[0], K::kReportCounts[1], K::kReportCounts[2], K::kReportCounts[3]}, K::kReportNames,
    report_values<K>};

// The kind converts no frequency: all its nodes share one.
template <class K> void frequency_map(InstKnot *instance, FreqPlan *plan)
{
    // An instance refused at creation (a shorted table diode) has no record.
    const auto *d = static_cast<const typename K::Instance *>(instance->instance_data);
    if (!d)
        return;
    if constexpr (kNamedNodes<K>) {
        // Nodes in named fields, the leading kMappedNodeCount of them (option).
        constexpr int count = [] {
            if constexpr (requires { K::kMappedNodeCount; })
                return K::kMappedNodeCount;
            else
                return K::kNodeCount;
        }();
        int nodes[count];
        for (int k = 0; k < count; ++k)
            nodes[k] = K::node_of(d, k);
        ffpMapNonConv(nodes, count, plan);
    } else {
        ffpMapNonConv(d->node, K::kNodeCount, plan);
    }
}
template <class K> inline RFS frequency_map_table = {frequency_map<K>};

} // namespace devices::nonlinear

// The entries by analysis, each over the traits above.
#include "devices/nonlinear_spectral.h"
#include "devices/nonlinear_transient.h"
#include "devices/nonlinear_noise.h"
#include "devices/nonlinear_sensitivity.h"

namespace devices::nonlinear {

// The analysis table of a kind on the kit: the slots the kind fills itself
// (set-up, Newton-step limiting, the safe-operating warnings, its
// sensitivities, and any load or table of its own) as `own` gives them, and
// every other load, noise and table slot the kit's entry over K (the noise
// walks for a kind with noise sources as data, kNoise or kModulatedNoise).
// `Pwl` is the kind's piecewise-linear pass: none, the kit's entry, or its
// pass whose region changes are no status.
// A kind's own tables (the transient table, the frequency map, the report),
// and its own entry for a slot the kit fills (the pumped noise of KV_FET3
// and the JFET, the MOSFET's sampled loads and its noise), come through
// `tables`, which sets them after the kit's: the address of a table
// or function is no constant to test against null where the sanitizers keep
// null checks, so `own` gives the kit-filled slots nothing.
enum class PwlPass { None, Entry, Quiet };
struct NoOwnTables {
    constexpr void operator()(CktDevDescriptor &) const {}
};
template <class K, PwlPass Pwl = PwlPass::Entry, class Tables = NoOwnTables>
constexpr CktDevDescriptor analysis_table(CktDevDescriptor own, Tables tables = {})
{
    auto fill = [](auto &slot, auto entry) {
        if (!slot)
            slot = entry;
    };
    fill(own.OpPoint, op_point<K>);
    fill(own.DC_Load, dc_load<K>);
    if constexpr (Pwl == PwlPass::Entry)
        fill(own.PWL_Load, pwl_load_entry<K>);
    else if constexpr (Pwl == PwlPass::Quiet)
        fill(own.PWL_Load, pwl_load_quiet<K>);
    fill(own.AC_Load, ac_load<K>);
    fill(own.SpectralLoad, spectral_load<K>);
    fill(own.SSSpectralLoad, sideband_load<K>);
    if constexpr (requires { K::kNoise; } || kModulatedNoise<K>) {
        fill(own.LinearNoise, linear_noise<K>);
        fill(own.SpectralNoise, spectral_noise<K>);
        fill(own.FM_Noise, fm_noise<K>);
    }
    own.TransientTable = static_cast<void *>(&transient_table<K>);
    own.FreqPlanTable = &frequency_map_table<K>;
    own.OpPointTable = &report_descriptor<K>;
    tables(own);
    return own;
}

} // namespace devices::nonlinear

// Declares (prefix `extern`) or defines (empty prefix) the instantiation of
// every kit entry over a kind's traits K, so that one unit compiles them;
// at global scope.
#define ZV_NONLINEAR_ENTRIES(prefix, K)                                                                        \
    prefix template int devices::nonlinear::dc_load<K>(ModelKnot *, int);                                     \
    prefix template int devices::nonlinear::pwl_load<K>(ModelKnot *, int);                                    \
    prefix template int devices::nonlinear::pwl_load_entry<K>(ModelKnot *);                                   \
    prefix template int devices::nonlinear::op_point<K>(ModelKnot *);                                         \
    prefix template int devices::nonlinear::ac_load<K>(ModelKnot *);                                          \
    prefix template int devices::nonlinear::spectral_load<K>(ModelKnot *, int, int);                          \
    prefix template int devices::nonlinear::sideband_load<K>(ModelKnot *);                                    \
    prefix template int devices::nonlinear::tran_set_up<K>(ModelKnot *, Tran2Data *);                         \
    prefix template int devices::nonlinear::tran_load<K>(ModelKnot *, Tran2Data *);                           \
    prefix template int devices::nonlinear::linear_noise<K>(ModelKnot *, ComplexPair **, ComplexPair **, int); \
    prefix template int devices::nonlinear::spectral_noise<K>(ModelKnot *, SpectralVector ***, ComplexPair **, \
                                                              int, int, int);                                  \
    prefix template int devices::nonlinear::fm_noise<K>(ModelKnot *, SpectralVector **, double, double *);    \
    prefix template void devices::nonlinear::report_values<K>(ModelKnot *, InstKnot *, int, const double *,   \
                                                               double *);                                      \
    prefix template void devices::nonlinear::store_small_signal<K>(K::Instance *, const K::Results &);         \
    prefix template void devices::nonlinear::stamp_currents<K>(K::Instance *, const K::Results &, double *,    \
                                                               double *, bool)

// The same for the transient run's entries of a kind with those hooks
// (transient_entries), so that the unit that defines the hooks inline
// compiles them.
#define ZV_NONLINEAR_RUN_ENTRIES(prefix, K)                                                   \
    prefix template int devices::nonlinear::tran_init_models<K>(ModelKnot *, Tran2Data *);     \
    prefix template int devices::nonlinear::tran_timepoint_set_up<K>(ModelKnot *, Tran2Data *); \
    prefix template int devices::nonlinear::tran_timepoint_update<K>(ModelKnot *, Tran2Data *)
