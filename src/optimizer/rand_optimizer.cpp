// The adaptive random search. The shaping matrix learns from every success
// and failure: A <- (I + alpha q q' / |q|^2) A along the last step q.
#include "optimizer/rand_optimizer.h"

#include "optimizer/opt_bounds.h"

#include <cmath>
#include <new>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The inverse of the scaling in rand_opt_define_opt_variable: with bounds 2 and 6, s = 0.25 gives
// 3. It also extrapolates, which matters because a variable with a missing bound may have s below
// 0 or above 1.
double to_user(const RandOptVariable &v, double s) { return (1 - s) * v.lower + s * v.upper; }

void release_osc(RandOptState *r, void **state)
{
    // Nulling the caller's pointer after release makes a second call on the same slot harmless.
    if (*state && r->hooks.release)
        r->hooks.release(*state);
    *state = nullptr;
}

void append_cost(RandOptState *r)
{
    if (r->history.capacity() == 0)
        r->history.reserve(100);
    r->history.push_back(r->best_cost);
    // The flag is 1 on multiples of the interval, counting the initial evaluation as iteration 0:
    // an interval of 5 flags 0, 5 and 10. An interval of 0 keeps it at 0 and avoids a modulo by
    // zero.
    if (r->update)
        r->update(r, r->update_interval > 0 && r->iterations % r->update_interval == 0 ? 1 : 0);
}

void send_report(RandOptState *r)
{
    if (!r->report)
        return;
    for (int i = 0; i < r->n; ++i)
        r->report_point[i] = to_user(r->vars[i], r->best[i]);
    r->report(r);
}

// The cost at the normalised point (which a callback that changes the
// values it was given moves to the values simulated); -1 when no cost was
// written. A failing callback that wrote a cost is forgiven.
double evaluate_cost(RandOptState *r, double *point, void **osc_out)
{
    ++r->cost_evaluations;
    r->status = 0;
    RandOptCost c;
    c.user = r->user;
    // The callback may overwrite eval_point, so eval_copy keeps the values as sent for the
    // comparison below.
    for (int i = 0; i < r->n; ++i)
        r->eval_copy[i] = r->eval_point[i] = to_user(r->vars[i], point[i]);
    // Restoring the snapshot taken at the start of the run gives each evaluation the same starting
    // state, so costs do not depend on the order of trials.
    if (r->start_osc && r->hooks.restore)
        r->hooks.restore(r->start_osc);
    if (r->cost(&c, r->eval_point.data()) != 0) {
        // When the errors cannot be cleared, the count jumps to the limit so that rand_opt_is_done
        // ends the search, unless a cost was written and resets it below.
        if (r->hooks.clear_errors && !r->hooks.clear_errors())
            r->consecutive_failures = r->failure_limit;
        r->status = kRandCostError;
        ++r->consecutive_failures;
    }
    // This return leaves *osc_out untouched, so callers start it at null and have nothing to
    // release on failure.
    if (c.value == -1)
        return -1;
    r->consecutive_failures = 0;
    for (int i = 0; i < r->n; ++i)
        if (r->eval_point[i] != r->eval_copy[i]) {
            const RandOptVariable &v = r->vars[i];
            // Only moved values are rescaled, which spares the others a rounding error. The
            // caller's array is changed in place, so a success later stores the point actually
            // simulated.
            point[i] = (r->eval_point[i] - v.lower) / (v.upper - v.lower);
        }
    *osc_out = r->hooks.capture ? r->hooks.capture() : nullptr;
    r->status = 0;
    return c.value;
}

// The sign picks best + q or its mirror image best - q.
void trial_point(RandOptState *r, int sign)
{
    for (int i = 0; i < r->n; ++i) {
        double t = r->best[i] + sign * r->q[i];
        const RandOptVariable &v = r->vars[i];
        // Reflection at the given bounds; bounded work, as each pass folds
        // the value into a range half as wide in periods.
        if (v.lower_given && v.upper_given) {
            // With both bounds, reflection repeats with period 2: 1.2 becomes 0.8, -0.4 becomes
            // 0.4 and 2.3 becomes 0.3.
            t = std::fmod(std::fabs(t), 2.0);
            if (t > 1)
                t = 2 - t;
        } else if (v.lower_given && t < 0) {
            // With one bound given, a single reflection is enough, as the other side is open.
            t = -t;
        } else if (v.upper_given && t > 1) {
            t = 2 - t;
        }
        r->trial[i] = t;
    }
}

void update_a(RandOptState *r, double alpha)
{
    int n = r->n;
    if (!(r->step_norm > 0))
        return;
    // A' q must be complete before A is changed, because the update reads it for every row.
    // Borrowing eval_copy is fine since evaluate_cost refills it before use.
    std::vector<double> &w = r->eval_copy; // scratch: A' q
    for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int i = 0; i < n; ++i)
            s += r->a[(size_t)i * n + j] * r->q[i];
        w[j] = s;
    }
    // step_norm is already the squared length of q, so no further squaring is needed.
    double f = alpha / r->step_norm;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            r->a[(size_t)i * n + j] += f * r->q[i] * w[j];
}

// Takes ownership of osc. It relies on trial, q and step_size still belonging to the step that
// produced this cost.
void successful_step(RandOptState *r, double cost, void *osc)
{
    r->best = r->trial;
    ++r->successful_steps;
    double b = (r->best_cost - cost) / r->step_size;
    r->improvement_sum += b;
    int k = r->success_count++;
    // The gain per unit step is weighed against the mean gain so far, this one included. The first
    // success gives alpha = reward; gains of 1 and then 3 have mean 2, so the second gives 1.5 *
    // reward.
    double alpha = r->reward * b / (r->improvement_sum / (k + 1));
    r->best_cost = cost;
    release_osc(r, &r->best_osc);
    r->best_osc = osc;
    update_a(r, alpha);
}

void failed_step(RandOptState *r, double plus, double minus)
{
    ++r->failed_iterations;
    // Neither cost beat the best, so d is not negative; the milder of the two failures is used.
    double d = (std::fmin(plus, minus) - r->best_cost) / r->step_size;
    r->deterioration_sum += d;
    int m = ++r->failure_count;
    double mean = r->deterioration_sum / m;
    // A zero mean says that no failure so far raised the cost, and it could not serve as the
    // divisor below.
    if (mean == 0)
        return;
    // Alpha falls from 0 towards -1 as d grows, shrinking A along q without reversing it. With
    // penalty 1 and d equal to the mean, 1/2 - 1 = -0.5 halves that direction.
    update_a(r, 1.0 / (r->penalty * d / mean + 1) - 1);
}

} // namespace

// A 48-bit linear congruential step, with s[0] holding the lowest bits. The result lies in [0, 1),
// zero included; from an all-zero state x becomes 11 and the result is 11 / 2^48.
double rand_opt_erand48(uint16_t s[3])
{
    uint64_t x = (uint64_t)s[0] | ((uint64_t)s[1] << 16) | ((uint64_t)s[2] << 32);
    x = (x * 0x5DEECE66Dull + 0xB) & 0xFFFFFFFFFFFFull;
    s[0] = (uint16_t)x;
    s[1] = (uint16_t)(x >> 16);
    s[2] = (uint16_t)(x >> 32);
    return (double)x / 281474976710656.0;
}

RandOptState *rand_opt_open(int n, RandOptCostFn cost, RandOptReportFn report, RandOptUpdateFn update)
{
    if (n <= 0 || !cost)
        return nullptr;
    auto *r = new (std::nothrow) RandOptState();
    if (!r)
        return nullptr;
    // The vectors can still throw after the nothrow allocation, so the half-built state is deleted
    // and the caller sees only a null pointer.
    try {
        size_t m = (size_t)n;
        r->a.assign(m * m, 0.0);
        for (std::vector<double> *v : {&r->q, &r->eval_point, &r->eval_copy, &r->trial, &r->best, &r->report_point,
                                       &r->z})
            v->assign(m, 0.0);
        r->vars.assign(m, RandOptVariable());
    } catch (const std::bad_alloc &) {
        delete r;
        return nullptr;
    }
    r->n = n;
    r->cost = cost;
    r->report = report;
    r->update = update;
    return r;
}

void rand_opt_close(RandOptState *r)
{
    if (!r)
        return;
    // Snapshots go first because releasing them needs the hooks stored in r.
    release_osc(r, &r->best_osc);
    release_osc(r, &r->start_osc);
    delete r;
}

int rand_opt_define_opt_variable(int index, double initial, int lower_given, double lower, int upper_given,
                                 double upper, RandOptState *r)
{
    if (index < 0 || index >= r->n)
        return r->status = kRandBadIndex;
    if (lower_given && upper_given && lower > upper)
        return r->status = kRandBadConstraints;
    double v0 = initial, l = 0, u = 0;
    opt_complete_bounds(&v0, lower_given, lower, upper_given, upper, &l, &u);
    RandOptVariable &v = r->vars[index];
    v.lower_given = lower_given;
    v.upper_given = upper_given;
    v.lower = l;
    v.upper = u;
    // Written as a negation so that NaN bounds are refused along with equal ones, either of which
    // would spoil the division below.
    if (!(l < u)) {
        v.value = v0;
        return r->status = kRandBadConstraints;
    }
    // An initial value of 3 between 2 and 6 is stored as 0.25.
    v.value = (v0 - l) / (u - l);
    return r->status = 0;
}

void rand_opt_set_max_n_iterations(int limit, RandOptState *r)
{
    r->iteration_limit = limit;
}

int rand_opt_set_tolerances(int code, double value, RandOptState *r)
{
    double a = std::fabs(value);
    // The count is worked out for every code, so large values, such as a seed, are capped before
    // the conversion to int.
    int count = a > 2e9 ? 2000000000 : (int)std::lround(a);
    switch (code) {
    case 201: r->goal_cost = a; break;
    case 202: r->iteration_limit = count; break;
    case 203: r->sigma = a; break;
    case 204: rand_opt_seed((unsigned long long)std::floor(a), r); break;
    case 205: r->reward = a; break;
    case 206: r->penalty = a; break;
    case 207: r->update_interval = count; break;
    default: return r->status = kRandBadTolerance;
    }
    return r->status = 0;
}

void rand_opt_seed(unsigned long long seed, RandOptState *r)
{
    // Seeds below 2^48 are used unchanged; for larger ones the top 16 bits are mixed in rather
    // than lost to the mask.
    unsigned long long x = (seed ^ (seed >> 48) * 0x9E3779B97F4A7C15ull) & 0xFFFFFFFFFFFFull;
    r->generator[0] = (uint16_t)x;
    r->generator[1] = (uint16_t)(x >> 16);
    r->generator[2] = (uint16_t)(x >> 32);
}

// Sets the final status as well as answering, and the order of tests decides which reason is
// reported: the iteration limit wins over a goal met at the same time.
bool rand_opt_is_done(RandOptState *r)
{
    if (r->iterations >= r->iteration_limit) {
        r->status = kRandIterationLimit;
        return true;
    }
    if (r->best_cost <= r->goal_cost) {
        r->status = kRandGoals;
        return true;
    }
    if (r->iterations > 0 && r->consecutive_failures >= r->failure_limit) {
        r->status = kRandCostError;
        return true;
    }
    return false;
}

int rand_opt_perform_optimization(double *x_out, RandOptState *r)
{
    int n = r->n;
    r->iterations = r->successful_steps = r->failed_iterations = 0;
    // Starting from the identity discards the shape learned in an earlier run, so the first steps
    // favour no direction.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            r->a[(size_t)i * n + j] = i == j ? 1 : 0;
    for (int i = 0; i < n; ++i)
        r->best[i] = r->vars[i].value;
    release_osc(r, &r->start_osc);
    r->start_osc = r->hooks.capture ? r->hooks.capture() : nullptr;
    void *osc = nullptr;
    // Passing best itself lets a callback that moves the values correct the starting point too.
    r->best_cost = evaluate_cost(r, r->best.data(), &osc);
    if (r->best_cost == -1) {
        release_osc(r, &r->start_osc);
        return r->status = kRandFirstCostError;
    }
    release_osc(r, &r->best_osc);
    r->best_osc = osc;
    append_cost(r);
    while (!rand_opt_is_done(r)) {
        ++r->iterations;
        r->status = 0;
        for (int i = 0; i < n; ++i) {
            double u1 = rand_opt_erand48(r->generator), u2 = rand_opt_erand48(r->generator);
            if (u1 <= 0)
                u1 = 1.0 / 281474976710656.0; // log(0) has no value; the smallest draw stands in
            // The Box-Muller transform turns two uniform draws into one normal value with standard
            // deviation sigma.
            r->z[i] = r->sigma * std::sqrt(-2 * std::log(u1)) * std::cos(kTwoPi * u2);
        }
        r->step_norm = 0;
        for (int i = 0; i < n; ++i) {
            double s = 0;
            for (int j = 0; j < n; ++j)
                s += r->a[(size_t)i * n + j] * r->z[j];
            r->q[i] = s;
            r->step_norm += s * s;
        }
        // The root mean square of the step, which keeps gains per unit step comparable across
        // problem sizes: q = (3, 4) has step_norm 25 and step_size about 3.54.
        r->step_size = std::sqrt(r->step_norm / n);
        r->sub_phase = 1;
        trial_point(r, 1);
        void *plus_osc = nullptr;
        double plus = evaluate_cost(r, r->trial.data(), &plus_osc);
        // An iteration without a cost still counts towards the limit, but teaches A nothing and
        // adds no history entry or report.
        if (plus == -1)
            continue;
        if (plus < r->best_cost) {
            successful_step(r, plus, plus_osc);
        } else {
            // The forward snapshot is dropped before the opposite step is tried, as only a
            // successful trial's state is kept.
            release_osc(r, &plus_osc);
            r->sub_phase = 0;
            trial_point(r, -1);
            void *minus_osc = nullptr;
            double minus = evaluate_cost(r, r->trial.data(), &minus_osc);
            if (minus == -1)
                continue;
            if (minus < r->best_cost) {
                successful_step(r, minus, minus_osc);
            } else {
                release_osc(r, &minus_osc);
                failed_step(r, plus, minus);
            }
        }
        append_cost(r);
        send_report(r);
    }
    for (int i = 0; i < n; ++i)
        x_out[i] = to_user(r->vars[i], r->best[i]);
    // Leaves the simulation in the state of the best point, which has to happen before that
    // snapshot is released.
    if (r->best_osc && r->hooks.restore)
        r->hooks.restore(r->best_osc);
    release_osc(r, &r->best_osc);
    release_osc(r, &r->start_osc);
    // The loop's last call to rand_opt_is_done set this status, so it carries the reason for
    // stopping.
    return r->status;
}

const char *rand_opt_status(int code)
{
    static const char *const texts[] = {"all ok",
                                        "Goal(s) satisfied",
                                        "cannot modify optimization variable",
                                        "error evaluating cost",
                                        "bad optimization variable index",
                                        "bad tolerance code",
                                        "iteration limit reached",
                                        "bad initial value",
                                        "bad constraints",
                                        "error evaluating cost",
                                        "serious internal error"};
    if (code == 0)
        return texts[0];
    if (code < 200 || code > 210)
        return texts[10];
    // The table is indexed by code - 200, so its order and the range test above must change
    // together.
    return texts[code - 200];
}
