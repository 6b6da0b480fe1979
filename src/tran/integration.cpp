// Integration formulas (backward Euler, the trapezoidal rule blended with it
// by Mu, variable-step Gear of orders 1-6), the truncation-error estimate that
// proposes the next step, the order choice, the step limits and the walk that
// lands points on breakpoints.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tran/tran.h"
#include "utils/utils.h"

namespace {

const double TERRcoef[7] = {0, 0.5, 2.0 / 9.0, 3.0 / 22.0, 12.0 / 125.0, 10.0 / 137.0, 20.0 / 343.0};
const double TERRdotc[7] = {0, 1.0 / 2, 1.0 / 3, 1.0 / 4, 1.0 / 5, 1.0 / 6, 1.0 / 7};
const double TERRpow2[7] = {2, 4, 8, 16, 32, 64, 128};
const double TERRfact[7] = {1, 2, 6, 24, 120, 720, 5040};

bool trapezoidal_order_two(const Tran2Data *tran) { return tran->use_trapezoidal && tran->order == 2; }

// The estimator coefficients at the present order, with the trapezoidal
// rule's own error constants at order 2.
double coefficient_a(const Tran2Data *tran)
{
    return trapezoidal_order_two(tran) ? 1.0 / 12.0 : TERRcoef[std::clamp(tran->order, 0, 6)];
}
double coefficient_b(const Tran2Data *tran)
{
    return trapezoidal_order_two(tran) ? 1.0 / 6.0 : TERRdotc[std::clamp(tran->order, 0, 6)];
}

// The sums of consecutive steps that the divided differences divide by:
// span[level][i] = step_hist[i] + ... + step_hist[i + level - 1], summed in
// that order. They are the same for every state, so a call over all states
// builds them once.
struct StepSpans {
    double span[kTranHistory + 1][kTranHistory + 1];

    explicit StepSpans(const Tran2Data *tran)
    {
        int k = std::clamp(tran->order, 0, kTranHistory - 2);
        for (int level = 1; level <= k + 1; ++level)
            for (int i = 0; i + level <= k + 1; ++i) {
                double sum = 0.0;
                for (int m = i; m < i + level; ++m)
                    sum += tran->step_hist[m];
                span[level][i] = sum;
            }
    }
};

// One family of states as the estimate reads them: the value rows (entry k
// the values k points back), the present and previous time derivatives, and
// the weight by which a state's values count as a charge (none: 1). The
// charge states are charges (or fluxes, marked 'L' in kind); a voltage state
// counts as the charge of the capacitance its rate drives.
struct StateFamily {
    double *const *rows;
    const double *now, *before, *weight;
    const char *kind;
    int count;
};

StateFamily charge_states(const Tran2Data *tran)
{
    return {tran->q, tran->iq0, tran->iq1, nullptr, tran->state_kind, std::max(tran->n_charge_states, 0)};
}
// Without the capacitance table (a context that does not keep one) no
// voltage state takes part.
StateFamily voltage_states(const Tran2Data *tran)
{
    return {tran->v, tran->dv0, tran->dv1, tran->v_capacitance, nullptr,
            tran->v_capacitance ? std::max(tran->n_v_states, 0) : 0};
}

// What the estimators read of one state: the larger magnitude of its present
// and previous derivative (A) and value (Q), its divided difference (D),
// all as a charge, and whether it is a flux.
struct StateMeasure {
    double A, Q, D;
    bool flux;
};

// Weighted: the family has weights (the voltage states; none is a flux),
// else every weight is 1 (the charge states), a product by which is the
// number itself.
template <bool Weighted> inline double state_weight(const StateFamily &family, int state)
{
    if constexpr (Weighted)
        return std::fabs(family.weight[state]);
    else
        return 1.0;
}

template <bool Weighted> inline StateMeasure measure(const StateFamily &family, int state, double difference)
{
    const double w = state_weight<Weighted>(family, state);
    return {w * std::max(std::fabs(family.now[state]), std::fabs(family.before[state])),
            w * std::max(std::fabs(family.rows[0][state]), std::fabs(family.rows[1][state])), w * difference,
            !Weighted && family.kind && family.kind[state] == 'L'};
}

// States whose divided differences are formed together.
constexpr int kStateBlock = 64;

// Two doubles that arithmetic treats element by element (one SSE2 register
// on x86-64): a division of two lanes costs about what one scalar division
// does, and each lane's result is the scalar one, bit for bit.
typedef double LanePair __attribute__((vector_size(2 * sizeof(double))));

// The (K+1)-th divided differences of states first .. first + count - 1
// (count at most kStateBlock) of the value rows over the step history, into
// difference[0 .. count - 1]. Every state takes the same operations on its
// own values, with the same divisors, in the same order: the K + 2 history
// values are read straight from the rows and differenced level by level
// (first differences over single steps, then over sums of two, ...). With
// the order fixed at compile time the levels unroll completely; the states
// go two by two through lane pairs (the divisions are most of the work),
// the odd one alone.
template <int K>
void divided_differences_of_order(double *const *rows, const StepSpans &spans, int first, int count,
                                  double *difference)
{
    const double *row[K + 2];
    for (int i = 0; i <= K + 1; ++i)
        row[i] = rows[i] + first;
    double span[K + 2][K + 1];
    for (int level = 1; level <= K + 1; ++level)
        for (int i = 0; i + level <= K + 1; ++i)
            span[level][i] = spans.span[level][i];
    int b = 0;
    for (; b + 1 < count; b += 2) {
        LanePair d[K + 2];
#pragma GCC unroll 8
        for (int i = 0; i <= K + 1; ++i)
            d[i] = LanePair{row[i][b], row[i][b + 1]};
#pragma GCC unroll 8
        for (int level = 1; level <= K + 1; ++level)
#pragma GCC unroll 8
            for (int i = 0; i + level <= K + 1; ++i)
                d[i] = (d[i] - d[i + 1]) / span[level][i];
        difference[b] = std::fabs(d[0][0]);
        difference[b + 1] = std::fabs(d[0][1]);
    }
    for (; b < count; ++b) {
        double d[K + 2];
#pragma GCC unroll 8
        for (int i = 0; i <= K + 1; ++i)
            d[i] = row[i][b];
#pragma GCC unroll 8
        for (int level = 1; level <= K + 1; ++level)
#pragma GCC unroll 8
            for (int i = 0; i + level <= K + 1; ++i)
                d[i] = (d[i] - d[i + 1]) / span[level][i];
        difference[b] = std::fabs(d[0]);
    }
}

// The divided differences at the present order (clamped to the history the
// tables keep).
void divided_differences(const Tran2Data *tran, double *const *rows, const StepSpans &spans, int first, int count,
                         double *difference)
{
    static_assert(kTranHistory - 2 == 6, "one kernel per order the history holds");
    switch (std::clamp(tran->order, 0, kTranHistory - 2)) {
    case 0: return divided_differences_of_order<0>(rows, spans, first, count, difference);
    case 1: return divided_differences_of_order<1>(rows, spans, first, count, difference);
    case 2: return divided_differences_of_order<2>(rows, spans, first, count, difference);
    case 3: return divided_differences_of_order<3>(rows, spans, first, count, difference);
    case 4: return divided_differences_of_order<4>(rows, spans, first, count, difference);
    case 5: return divided_differences_of_order<5>(rows, spans, first, count, difference);
    default: return divided_differences_of_order<6>(rows, spans, first, count, difference);
    }
}

// Calls visit(family, state, difference, weighted) for every charge state
// and then every voltage state with a capacitance, in order (a voltage state
// without one is skipped), with the state's divided difference and
// std::bool_constant<Weighted> of its family (each family's walk compiled
// for it); the visitor forms the state's measure only if it needs it.
template <bool Weighted, typename Visit>
void for_each_state_of(const Tran2Data *tran, const StateFamily &family, const StepSpans &spans, Visit &visit)
{
    double difference[kStateBlock];
    for (int first = 0; first < family.count; first += kStateBlock) {
        int count = std::min(kStateBlock, family.count - first);
        divided_differences(tran, family.rows, spans, first, count, difference);
        for (int b = 0; b < count; ++b)
            if (!Weighted || family.weight[first + b] != 0.0)
                visit(family, first + b, difference[b], std::bool_constant<Weighted>{});
    }
}
template <typename Visit> void for_each_state(const Tran2Data *tran, Visit visit)
{
    const StepSpans spans(tran);
    for_each_state_of<false>(tran, charge_states(tran), spans, visit);
    // The voltage family has weights wherever it has states.
    for_each_state_of<true>(tran, voltage_states(tran), spans, visit);
}

// Calls visit(measure) for every state for_each_state visits, in its order.
template <typename Visit> void for_each_measure(const Tran2Data *tran, Visit visit)
{
    for_each_state(tran, [&](const StateFamily &family, int state, double difference, auto weighted) {
        visit(measure<decltype(weighted)::value>(family, state, difference));
    });
}

// What the default estimator's bases take from the run, read once for all
// states.
struct RepSettings {
    double a, b, factorial, trunc_tol, charge_tol, v_reltol, v_abstol, i_reltol, i_abstol;

    explicit RepSettings(const Tran2Data *tran)
        : a(coefficient_a(tran)), b(coefficient_b(tran)), factorial(TERRfact[std::clamp(tran->order, 0, 6)]),
          trunc_tol(tran->TruncTol), charge_tol(tran->ChargeTol), v_reltol(tran->v_reltol),
          v_abstol(tran->v_abstol), i_reltol(tran->i_reltol), i_abstol(tran->i_abstol)
    {
    }
};

// The two bases of the default estimator, before their roots of order k and
// k + 1; false when the state sets no limit (no charge, no derivative or a
// vanishing difference).
inline bool rep_bases(const RepSettings &run, const StateMeasure &m, double *by_derivative, double *by_charge)
{
    double Q = std::max(m.Q, run.charge_tol);
    if (m.A <= 1e-100 || Q <= 1e-100 || m.D <= 1e-100)
        return false;
    double e = m.flux ? run.v_reltol * m.A + run.v_abstol : run.i_reltol * m.A + run.i_abstol;
    double r = m.flux ? run.v_reltol : run.i_reltol;
    // e trunc_tol / (D b factorial) and r Q trunc_tol / (D a factorial),
    // each product in that order, the two quotients in one lane pair.
    const LanePair numerators = LanePair{e, r * Q} * run.trunc_tol;
    const LanePair bases = numerators / (LanePair{m.D, m.D} * LanePair{run.b, run.a} * run.factorial);
    *by_derivative = bases[0];
    *by_charge = bases[1];
    return true;
}

double pkw_step(const Tran2Data *tran, const StateMeasure &m)
{
    if (m.A <= 1e-200)
        return 1e200;
    int k = tran->order;
    double A = std::max(m.A, tran->ChargeTol);
    double den = std::max(coefficient_a(tran) * m.D * TERRpow2[k], tran->lte_floor);
    return std::pow(tran->TruncTol * tran->v_reltol * A / den, 1.0 / (k + 1));
}

double spice3_step(const Tran2Data *tran, const StateMeasure &m)
{
    int k = tran->order;
    double den = std::max(coefficient_a(tran) * m.D, tran->i_abstol);
    double Q = std::max(m.Q, tran->ChargeTol);
    double by_current = std::pow((m.A * tran->i_reltol + tran->i_abstol) * tran->TruncTol / den, 1.0 / k);
    double by_charge = std::pow((Q * tran->i_reltol / tran->step) * tran->TruncTol / den, 1.0 / k);
    return std::max(by_current, by_charge);
}

double rep_step(const Tran2Data *tran, const StateMeasure &m)
{
    int k = tran->order;
    double by_derivative = 0, by_charge = 0;
    if (!rep_bases(RepSettings(tran), m, &by_derivative, &by_charge))
        return 1e200;
    double step = std::max(std::pow(by_derivative, 1.0 / k), std::pow(by_charge, 1.0 / (k + 1)));
    return trapezoidal_order_two(tran) ? 1.5 * step : step;
}

bool controlled(const Tran2Data *tran) { return tran->TimeStepControl != 0; }

// A rough base-2 logarithm of a positive number from its bit pattern (the
// exponent plus the mantissa read linearly: low by at most 0.09), rising
// with the number. The pattern of a positive number lies below 2^63, so it
// converts as a signed integer (one instruction, where the unsigned
// conversion takes a branch and several).
double rough_log2(double x)
{
    return static_cast<double>(static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(x))) * 0x1p-52 - 1023.0;
}

// The bases of the default estimate's limiting states: pairs (by
// derivative, by charge). Kept from call to call so that the estimate of
// each point allocates nothing.
std::vector<double> &estimate_bases()
{
    static thread_local std::vector<double> bases;
    return bases;
}

} // namespace

double tran_get_dvdotdv(const Tran2Data *tran) { return tran->coef[1]; }

int compute_integration_coef(Tran2Data *tran)
{
    double *c = tran->coef;
    std::fill(c, c + kTranHistory, 0.0);
    if (tran->use_trapezoidal && tran->order == 2) {
        c[1] = 1.0 / (tran->step * (1.0 - tran->Mu));
        c[2] = tran->Mu / (1.0 - tran->Mu);
        return 0;
    }
    int n = std::clamp(tran->order, 1, 6) + 1;
    // Row 1 makes the formula exact on constants, row j on t^(j-1) with
    // tau_i the distance back to point i-1; b_2 = -1 fixes the derivative.
    double m[kTranHistory][kTranHistory] = {};
    double b[kTranHistory] = {};
    double tau[kTranHistory] = {};
    for (int i = 2; i <= n; ++i)
        tau[i] = tau[i - 1] + tran->step_hist[i - 2];
    for (int i = 1; i <= n; ++i)
        m[1][i] = 1.0;
    for (int j = 2; j <= n; ++j)
        for (int i = 2; i <= n; ++i)
            m[j][i] = std::pow(tau[i], j - 1);
    b[2] = -1.0;
    for (int p = 1; p <= n; ++p) {
        if (m[p][p] == 0.0)
            return 1;
        for (int r = p + 1; r <= n; ++r) {
            double f = m[r][p] / m[p][p];
            for (int k = p; k <= n; ++k)
                m[r][k] -= f * m[p][k];
            b[r] -= f * b[p];
        }
    }
    for (int p = n; p >= 1; --p) {
        double s = b[p];
        for (int k = p + 1; k <= n; ++k)
            s -= m[p][k] * c[k];
        c[p] = s / m[p][p];
    }
    return 0;
}

void predict_this_time_solution(Tran2Data *tran)
{
    double ratio = tran->step / tran->step_hist[1];
    for (int i = 1; i <= tran->size; ++i)
        tran->x[i] = tran->x1[i] + ratio * (tran->x1[i] - tran->x2[i]);
}

void use_previous_time_solution(Tran2Data *tran) { std::copy(tran->x1 + 1, tran->x1 + tran->size + 1, tran->x + 1); }

void push_down_time_solution(Tran2Data *tran)
{
    std::copy(tran->x1, tran->x1 + tran->size + 1, tran->x2);
    std::copy(tran->x, tran->x + tran->size + 1, tran->x1);
}

double terr_guts_pkw(const Tran2Data *tran, int state, double difference)
{
    return pkw_step(tran, measure<false>(charge_states(tran), state, difference));
}

double terr_guts_spice3(const Tran2Data *tran, int state, double difference)
{
    return spice3_step(tran, measure<false>(charge_states(tran), state, difference));
}

double terr_guts_rep(const Tran2Data *tran, int state, double difference)
{
    return rep_step(tran, measure<false>(charge_states(tran), state, difference));
}

void terr(double *step, Tran2Data *tran)
{
    if (tran->lte_method == 1 || tran->lte_method == 3) {
        auto estimator = tran->lte_method == 1 ? pkw_step : spice3_step;
        for_each_measure(tran, [&](const StateMeasure &m) { *step = std::min(*step, estimator(tran, m)); });
        return;
    }
    // The default estimator's step is the larger of two roots, each rising
    // with its base: a state whose base already gives at least the smallest
    // step so far cannot lower it, and its roots are not taken. The bounds
    // keep a margin far above the roots' rounding, so the result is the one
    // every root would give.
    //
    // The state whose roots are probably the least (by rough logarithms of
    // its bases) is taken first, so the bound is tight from the start and
    // few states need their roots; the step is the least of the same
    // candidates in any order.
    const int k = tran->order;
    const double scale = trapezoidal_order_two(tran) ? 1.5 : 1.0;
    // The bases of the states that set a limit, pairs (by derivative, by
    // charge) in walk order; a state that sets none (or that the walk skips)
    // bounds the step by 1e200 and is not kept. The table only grows, so
    // an estimate neither allocates nor clears it.
    std::vector<double> &bases = estimate_bases();
    const int states = charge_states(tran).count + voltage_states(tran).count;
    if (bases.size() < 2 * static_cast<size_t>(states))
        bases.resize(2 * static_cast<size_t>(states));
    int limiting = 0, visited = 0;
    int seed = -1;
    double seed_key = HUGE_VAL;
    const RepSettings run(tran);
    const bool seeding = k >= 1 && k <= 6;
    const double inverse_k = seeding ? 1.0 / k : 0, inverse_k1 = seeding ? 1.0 / (k + 1) : 0;
    double *base = bases.data();
    for_each_state(tran, [&](const StateFamily &family, int state, double difference, auto weighted) {
        ++visited;
        // A vanishing difference sets no limit whatever the state's value
        // and derivative (rep_bases's test of D, on the same product): its
        // measure is not formed. A state at rest ends here.
        if (state_weight<decltype(weighted)::value>(family, state) * difference <= 1e-100)
            return;
        const StateMeasure m = measure<decltype(weighted)::value>(family, state, difference);
        double by_derivative = 0, by_charge = 0;
        if (!rep_bases(run, m, &by_derivative, &by_charge))
            return;
        if (seeding && by_derivative > 0 && by_charge > 0) {
            double key = std::max(rough_log2(by_derivative) * inverse_k, rough_log2(by_charge) * inverse_k1);
            if (key < seed_key) {
                seed_key = key;
                seed = limiting;
            }
        }
        base[2 * limiting] = by_derivative;
        base[2 * limiting + 1] = by_charge;
        ++limiting;
    });
    auto candidate_of = [&](int s) {
        return std::max(std::pow(base[2 * s], 1.0 / k), std::pow(base[2 * s + 1], 1.0 / (k + 1)));
    };
    // The step is kept in a local while the states are walked (the bases
    // are not the caller's step), and the bounds with their usability are
    // formed only when it changes. The least of the candidates does not
    // depend on the order they are taken in, so the bound of the states
    // that set none is taken first.
    double best = *step;
    if (limiting < visited || visited < states)
        best = std::min(best, 1e200);
    if (seed >= 0)
        best = std::min(best, scale * candidate_of(seed));
    double bound_derivative = 0, bound_charge = 0, bounded = -1;
    bool bounds_hold = false;
    for (int s = 0; s < limiting; ++s) {
        double by_derivative = base[2 * s], by_charge = base[2 * s + 1];
        if (best != bounded) {
            bounded = best;
            // Powers by products: a few roundings, far inside the margin.
            double root = best / scale, power = 1;
            for (int i = 0; i < k; ++i)
                power *= root;
            bound_derivative = power * (1 + 1e-9);
            bound_charge = power * root * (1 + 1e-9);
            bounds_hold = k >= 1 && k <= 6 && std::isnormal(bound_derivative) && std::isnormal(bound_charge);
        }
        if (bounds_hold && (by_derivative > bound_derivative || by_charge > bound_charge))
            continue;
        best = std::min(best, scale * candidate_of(s));
    }
    *step = best;
}

void trunc_step(double *step, int small_step, Tran2Data *tran)
{
    double h = tran->step;
    switch (tran->TimeStepControl) {
    case 0:
        *step = tran->MaxTimeStep;
        return;
    case 1:
        *step = tran->iteration > tran->iter_threshold + 1 ? h : std::min(2 * h, tran->MaxTimeStep);
        return;
    default: {
        double proposal = 1e20;
        terr(&proposal, tran);
        double cap = small_step && tran->iteration > 3 ? 2 * h : 3 * h;
        *step = std::min(std::min(proposal, cap), tran->MaxTimeStep);
        return;
    }
    }
}

void reset_integration_order_to_one(Tran2Data *tran)
{
    tran->prev_order = tran->order;
    tran->order = 1;
}

void determine_integration_order(double *step, int small_step, Tran2Data *tran, int *order_changed)
{
    if (controlled(tran) && !tran->use_trapezoidal) {
        double lower = 1e-200, higher = 1e-200;
        if (tran->order > 1) {
            --tran->order;
            trunc_step(&lower, small_step, tran);
            ++tran->order;
        }
        if (tran->order < tran->max_order) {
            ++tran->order;
            trunc_step(&higher, small_step, tran);
            --tran->order;
        }
        if (higher > 1.05 * tran->step)
            ++tran->order;
        else if (lower > 1.05 * tran->step)
            --tran->order;
        // Back from a reset by a breakpoint or a rejection: order 2 at once.
        if (tran->order == 1 && tran->prev_order > 1 && tran->max_order >= 2)
            tran->order = 2;
        tran->prev_order = 0;
    } else if (controlled(tran)) {
        if (tran->order == 1 && tran->Mu > 0 && tran->max_order >= 2) {
            tran->order = 2;
            double unused = 0;
            trunc_step(&unused, small_step, tran);
        }
        tran->prev_order = 0;
    } else if (tran->accepted_points > 1 && tran->order < tran->max_order) {
        ++tran->order;
        *order_changed = 1;
    }
    (void)step;
}

int tran2_check_point_count(const Tran2Data *tran)
{
    // Under step control the sources' bandwidth may cut the step further
    // when the run starts (a fast sine keeps 16 steps a period).
    bool bandwidth = tran->TimeStepControl != 0 && tran->time_bound < tran->MaxTimeStep;
    double step = bandwidth ? tran->time_bound : tran->MaxTimeStep;
    double steps = tran->StopTime / step;
    if (steps <= kTranMostWrittenPoints)
        return 1;
    PrintErrorMessages(5, nullptr,
                       "    %s = %g is too small for StopTime = %g:\n    the run would take more than %.4g time "
                       "points, and it cannot take more than %d.\n",
                       bandwidth ? "The step the source bandwidth asks for" : "MaxTimeStep", step, tran->StopTime,
                       std::min(steps, DBL_MAX), kTranMostWrittenPoints);
    return 0;
}

int determine_MaxStep(Tran2Data *tran)
{
    if (!tran->max_step_given && tran->MaxTimeStep >= DBL_MAX) {
        tran->MaxTimeStep = tran->StopTime / 50;
        PrintErrorMessages(3, nullptr, "%s", tran_get_message(17));
    }
    if (controlled(tran) && tran->MaxTimeStep > tran->time_bound) {
        tran->MaxTimeStep = tran->time_bound;
        PrintErrorMessages(3, nullptr, "    MaxTimeStep reduced to %10.3e to resolve source bandwidth.\n",
                           tran->MaxTimeStep);
    }
    // Ideal delay lines limit the step to half the shortest delay. Without
    // lines nothing limits the step here.
    if (!tran->lines)
        return 1;
    double shortest = 1e37;
    for (LineRecord *line = tran->lines; line; line = line->next) {
        if (line->delay > 0 && line->delay < tran->ShortTL_Delay)
            line->delay = tran->ShortTL_Delay;
        if (line->attenuation > 1)
            line->attenuation = 1;
        if (line->delay > 0)
            shortest = std::min(shortest, line->delay);
    }
    shortest = std::min(shortest, 2 * tran->stop_time);
    if (tran->MaxTimeStep > shortest / 2) {
        if (tran->LimitStepForTL != 1) {
            PrintErrorMessages(3, nullptr, tran_get_message(63), shortest);
        } else if (controlled(tran)) {
            tran->MaxTimeStep = shortest / 2;
            PrintErrorMessages(3, nullptr, tran_get_message(61), shortest);
        } else {
            PrintErrorMessages(5, nullptr, tran_get_message(62), shortest);
            return 0;
        }
    }
    // Half the shortest delay may make the run too long to count its points.
    return tran2_check_point_count(tran);
}

int init_tr_variables(Tran2Data *tran)
{
    if (!determine_MaxStep(tran))
        return 0;
    tran->first_point = 1;
    tran->order = 1;
    tran->step = controlled(tran) ? 0.1 * tran->MaxTimeStep : tran->MaxTimeStep;
    tran->grid_index = 0;
    // Every run counts its own points, iterations and bypassed device loads:
    // a swept transient runs the same record again.
    tran->attempted_points = tran->accepted_points = tran->rejected_points = 0;
    tran->total_iterations = tran->bypassed = 0;
    for (int k = 0; k < 7; ++k)
        tran->step_hist[k] = tran->step;
    if (tran->x1 && tran->x)
        std::copy(tran->x, tran->x + tran->size + 1, tran->x1);
    return 1;
}

void check_brkpt(Tran2Data *tran, int *index, int *approaching, int *at_brkpt, double *saved_step, double min_step)
{
    const BrkptTable *table = tran->brkpts;
    if (!*approaching) {
        *at_brkpt = 0;
        if (*index < table->count && table->points[*index] - tran->time < 1.1 * tran->step) {
            *approaching = 1;
            if (controlled(tran)) {
                *saved_step = tran->step;
                tran->step = table->points[*index] - tran->time;
            }
        }
    } else {
        *at_brkpt = 1;
        *approaching = 0;
        ++*index;
        if (controlled(tran)) {
            reset_integration_order_to_one(tran);
            if (*index >= table->count) {
                tran->time = tran->StopTime;
            } else {
                double room = (table->points[*index] - tran->time) / 2;
                tran->step = 0.1 * std::min(std::min(tran->step, room), tran->MaxTimeStep);
                if (tran->imp_synthesized && tran->attempted_points == 0 && tran->imp_first_step > 0)
                    tran->step = std::min(tran->step, tran->imp_first_step);
            }
        } else {
            tran->step = tran->MaxTimeStep;
            *index = std::min(*index, table->count - 1);
            if (std::fabs(tran->step - (table->points[*index] - tran->time)) <= min_step)
                *approaching = 1;
        }
    }
    tran->step_hist[0] = tran->step;
}

void checkOutputPoint(int *approaching, Tran2Data *tran)
{
    if (tran->StartTime > 0 && tran->time < tran->StartTime && controlled(tran) &&
        tran->StartTime - tran->time < tran->step) {
        tran->step = tran->StartTime - tran->time;
        tran->step_hist[0] = tran->step;
        *approaching = 0;
    }
}
