// The bounded quasi-Newton minimiser. Work is in scaled variables s in
// [0, 1]; a variable on a given bound leaves the free set (its row leaves
// the factor) and comes back when its multiplier estimate says the cost
// falls inward.
#include "optimizer/qn_optimizer.h"

#include "optimizer/opt_bounds.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Used as the limit below which a cubic's leading coefficient counts as zero, and to bound a lone
// pivot of the factor from both sides.
constexpr double kTiny = 8.9e-15;
// Serves both as the relative finite-difference step and as the smallest relative decrease that
// counts as progress, so changing it moves both.
constexpr double kRelativeFloor = 9.4e-8;

// s = 0 and s = 1 give the two ends exactly. With the interval [2, 6], 0.25 maps to 3 and 1.5 to
// 8: a variable without a given bound may leave [0, 1].
double to_user(const QnVariable &v, double s) { return (1 - s) * v.lower + s * v.upper; }

void user_point(const QnState *q, const double *s, double *x)
{
    for (int i = 0; i < q->n; ++i)
        x[i] = to_user(q->vars[i], s[i]);
}

void current_values(const QnState *q, double *s)
{
    for (int i = 0; i < q->n; ++i)
        s[i] = q->vars[i].value;
}

// The cost at the scaled point s; false stops the run with 104.
bool cost_at(QnState *q, const double *s, double *f)
{
    // The user-space point goes into work2, so s must not be that array.
    user_point(q, s, q->work2.data());
    QnCost c;
    c.user = q->user;
    // Evaluations that fail are counted too.
    ++q->cost_evaluations;
    if (q->cost(&c, q->work2.data()) != 0) {
        q->status = kQnCostError;
        return false;
    }
    *f = c.value;
    return true;
}

// Cost and scaled gradient at the current point.
bool cost_and_gradient_at(QnState *q, double *f)
{
    // Borrows q->trial, so a line-search point kept there is lost.
    std::vector<double> &s = q->trial;
    current_values(q, s.data());
    if (!q->finite_differences && q->cost_and_gradient) {
        user_point(q, s.data(), q->work2.data());
        QnCost c;
        c.user = q->user;
        ++q->gradient_evaluations;
        if (q->cost_and_gradient(&c, q->gradient.data(), q->work2.data()) != 0) {
            q->status = kQnCostError;
            return false;
        }
        *f = c.value;
        // The callback differentiates by the user's variable; the chain rule multiplies by the
        // interval length. A derivative of 3 on an interval of length 4 is 12 in s.
        for (int i = 0; i < q->n; ++i)
            q->gradient[i] *= q->vars[i].upper - q->vars[i].lower;
        return true;
    }
    double f0 = 0;
    if (!cost_at(q, s.data(), &f0))
        return false;
    for (int i = 0; i < q->n; ++i) {
        double si = s[i];
        // The absolute minimum keeps the step from vanishing at s = 0.
        double h = std::max(kRelativeFloor * si, 9.4e-10);
        // Steps back instead of past the upper end. h keeps its sign, so the quotient below stays
        // right.
        if (si + h > 1)
            h = -h;
        s[i] = si + h;
        double fi = 0;
        bool ok = cost_at(q, s.data(), &fi);
        // Restored before the failure test, so that only one variable is displaced at any time.
        s[i] = si;
        if (!ok)
            return false;
        q->gradient[i] = (fi - f0) / h;
    }
    *f = f0;
    return true;
}

// The free variables in index order; the factor numbers them so.
std::vector<int> free_list(const QnState *q)
{
    // Entry k is the variable that the factor calls k. That holds only while each change of a
    // `free` flag comes with the matching row insertion or deletion.
    std::vector<int> list;
    for (int i = 0; i < q->n; ++i)
        if (q->vars[i].free)
            list.push_back(i);
    return list;
}

// Restarts the factor as d times the identity, with d = |g| / (100 k) over the k free variables:
// gradients 3 and 4 give 5 / 200 = 0.025. The result is used directly as the run's status, and is
// -1 if the pivots are not positive, as with a NaN gradient.
int reset_hessian(QnState *q)
{
    std::vector<int> free = free_list(q);
    int k = (int)free.size();
    double norm = 0;
    for (int i : free)
        norm += q->gradient[i] * q->gradient[i];
    double d = k > 0 ? std::sqrt(norm) / (100.0 * k) : 0;
    // A vanishing gradient or no free variable would give a zero pivot.
    if (d <= 1e-16 || k == 0)
        d = 1e-8;
    std::fill(q->work1.begin(), q->work1.end(), d);
    cholesky_set_to_diagonal(k, q->work1.data(), q->factor);
    return q->factor->n == 0 || q->factor->smallest > 0 ? 0 : -1;
}

void append_history(QnState *q)
{
    if (q->history.capacity() == 0)
        q->history.reserve(100);
    q->history.push_back(q->f);
    // The flag is 1 on iterations that are multiples of the interval. An interval of 0 leaves it
    // at 0 and also avoids the division.
    if (q->update)
        q->update(q, q->update_interval > 0 && q->iterations % q->update_interval == 0 ? 1 : 0);
}

void send_report(QnState *q)
{
    if (!q->report)
        return;
    for (int i = 0; i < q->n; ++i) {
        const QnVariable &v = q->vars[i];
        q->report_point[i] = to_user(v, v.value);
        // Back to derivatives by the user's variable, the reverse of the scaling done when the
        // gradient was taken.
        q->report_gradient[i] = q->gradient[i] / (v.upper - v.lower);
    }
    q->report(q);
}

// The last fixed variable whose multiplier estimate exceeds t, or -1.
int multiplier_estimate(const QnState *q, double t)
{
    int chosen = -1;
    for (int i = 0; i < q->n; ++i) {
        const QnVariable &v = q->vars[i];
        if (v.free)
            continue;
        // A variable at 0 can only grow, which pays when its gradient is negative; one at 1 can
        // only shrink, which pays when it is positive. A gradient of -3 at 0 gives the estimate 3.
        // The exact comparison relies on fixed variables being set to exactly 0 or 1.
        double estimate = v.value == 0 ? -q->gradient[i] : q->gradient[i];
        if (estimate > t)
            chosen = i;
    }
    return chosen;
}

// The number the factor uses for a variable. Only lower indices are counted, so the variable's own
// flag may be changed before or after the call. With flags 1, 0, 1 variable 2 has rank 1.
int rank_among_free(const QnState *q, int variable)
{
    int rank = 0;
    for (int i = 0; i < variable; ++i)
        rank += q->vars[i].free;
    return rank;
}

// Decides whether the run ends and sets the status that says why. The order matters: a failed
// evaluation comes first because the other values may then be stale, and the goal is tested before
// convergence.
bool terminate(QnState *q)
{
    if (q->status == kQnCannotModify || q->status == kQnCostError)
        return true;
    if (q->small_decreases > q->small_decrease_limit) {
        q->status = kQnNoDecrease;
        return true;
    }
    if (q->f <= q->goal_cost) {
        q->status = kQnGoals;
        return true;
    }
    bool settled = false;
    // Settled means that no fixed variable would lower the cost by moving inward. With nothing
    // free either, no move is left.
    if (multiplier_estimate(q, 0) < 0) {
        if (q->free_count == 0) {
            q->status = kQnConverged;
            return true;
        }
        settled = true;
    }
    double g = 0, dmax = 0, smax = 0;
    for (int i = 0; i < q->n; ++i) {
        if (q->vars[i].free)
            g = std::max(g, std::fabs(q->gradient[i]));
        dmax = std::max(dmax, std::fabs(q->direction[i]));
        smax = std::max(smax, std::fabs(q->vars[i].value));
    }
    // A line search that found no decrease still ends as converged if the gradient is within
    // gradient_tol; otherwise the gradient must be 1e-5 times smaller than that.
    if (settled && (g <= 1e-5 * q->gradient_tol || (q->status == kQnNoDecrease && g < q->gradient_tol))) {
        q->status = kQnConverged;
        return true;
    }
    double t = q->stopping_tol;
    // Needs at least one step to compare with. For t = 1e-4 the cost drop must be under 1e-4, the
    // step under 0.01 and the gradient under 0.1, each relative to the size of the cost or the
    // point plus 1.
    if (q->iterations > 0 && settled) {
        bool u1 = q->previous_f - q->f < t * (std::fabs(q->f) + 1);
        bool u2 = q->alpha * dmax < std::sqrt(t) * (smax + 1);
        bool u3 = g < (t >= 1 ? t : std::pow(t, 0.25)) * (std::fabs(q->f) + 1);
        if (u1 && u2 && u3) {
            q->status = kQnConverged;
            return true;
        }
    }
    if (q->iterations >= q->iteration_limit) {
        q->status = kQnIterationLimit;
        return true;
    }
    // A status left by the last iteration, such as no decrease, ends the run only here, after the
    // tests above had their chance to replace it.
    return q->status != 0;
}

// Frees at most one variable per iteration. It enters the factor with a 1 on the diagonal and no
// coupling to the others. With 0 and 3 free, releasing 2 inserts it at rank 1 and variable 3
// becomes number 2.
void release(QnState *q)
{
    int i = multiplier_estimate(q, q->release_threshold);
    if (i < 0)
        return;
    q->vars[i].free = 1;
    ++q->free_count;
    int rank = rank_among_free(q, i);
    std::vector<double> &row = q->work1;
    std::fill(row.begin(), row.end(), 0.0);
    row[(size_t)rank] = 1;
    if (!cholesky_insert_row(rank, row.data(), q->factor))
        q->status = kQnNotPositive;
}

// Solves H p = -g over the free variables and spreads p over all n entries, with zeros for the
// fixed ones. gd is the slope g'p of the cost along p, negative for a positive definite H and a
// nonzero gradient.
void direction(QnState *q)
{
    std::vector<int> free = free_list(q);
    std::vector<double> &b = q->work1;
    for (size_t k = 0; k < free.size(); ++k)
        b[k] = -q->gradient[free[k]];
    double *p = q->report_gradient.data(); // scratch until the next report
    if (!cholesky_solve(p, b.data(), q->factor)) {
        q->status = kQnNotPositive;
        return;
    }
    std::fill(q->direction.begin(), q->direction.end(), 0.0);
    q->gd = 0;
    for (size_t k = 0; k < free.size(); ++k) {
        // Components this small are set to 0 so that the line search does not take a bound from
        // them.
        double pk = std::fabs(p[k]) < 1e-16 ? 0 : p[k];
        q->direction[free[k]] = pk;
        q->gd += pk * -b[k];
    }
}

// One evaluated step length and its cost. The first entry of a trial list is the start, with alpha
// 0.
struct Trial {
    double alpha, f;
};

void point_at(const QnState *q, double alpha, double *s)
{
    for (int i = 0; i < q->n; ++i)
        s[i] = q->vars[i].value + alpha * q->direction[i];
    // At the longest step the blocking variable is put exactly on its bound. Rounding could
    // otherwise leave it just inside, and it would not be recognised as having arrived.
    if (q->blocking >= 0 && alpha == q->alpha_max)
        s[q->blocking] = alpha * q->direction[q->blocking] > 0 ? 1 : 0;
}

bool accepted(const QnState *q, const std::vector<Trial> &trials, const Trial &k)
{
    // With the test switched off no trial ends the search early; all enabled stages run and the
    // best trial is taken.
    if (!q->acceptance)
        return false;
    if (k.f <= q->goal_cost)
        return true;
    double f0 = trials[0].f;
    double decrease = f0 - k.f;
    // The decrease must reach a fraction of what the slope gd predicts for this step, and the
    // relative floor as well.
    if (decrease < std::max(-q->decrease_coefficient * k.alpha * q->gd, kRelativeFloor * f0))
        return false;
    // A cost cut by more than half is taken without the slope test: from 1 to 0.4, 2 * 0.6 > 1.
    if (2 * decrease > f0)
        return true;
    const Trial *j = &trials[0];
    for (const Trial &t : trials)
        if (t.alpha < k.alpha && t.alpha > j->alpha)
            j = &t;
    // The slope from the nearest shorter trial to this one must have flattened enough. If it is
    // still steep, the step was too short.
    return (k.f - j->f) / (k.alpha - j->alpha) >= q->slope_coefficient * q->gd;
}

bool limited(const QnState *q, double *alpha)
{
    // alpha_max means something only while there is a blocking variable.
    if (q->blocking >= 0 && *alpha > q->alpha_max)
        *alpha = q->alpha_max;
    return true;
}

// Fits a parabola through the start cost, the start slope and the first trial, and proposes its
// minimum. With f0 = 1, gd = -2 and a cost of 1 at step 1, a is 2 and the proposal 0.5.
bool quadratic_step(const QnState *q, const std::vector<Trial> &t, double *out)
{
    double f0 = t[0].f, a1 = t[1].alpha, f1 = t[1].f, gd = q->gd;
    double a = (f1 - f0 - gd * a1) / (a1 * a1);
    // Without upward curvature there is no minimum, so the first step is doubled, up to the bound.
    double alpha = a <= 0 ? 2 * a1 : -gd / (2 * a);
    if (a <= 0)
        limited(q, &alpha);
    // A proposal is refused if it leaves the bounds, promises no decrease or repeats a step
    // already evaluated. The negated comparison also refuses NaN.
    if (!(alpha > 0) || (q->blocking >= 0 && alpha > q->alpha_max) || a * alpha * alpha + gd * alpha + f0 >= f0 ||
        alpha == a1)
        return false;
    *out = alpha;
    return true;
}

// Fits a alpha^3 + b alpha^2 + gd alpha + f0 through two trials and takes the stationary point
// where the curve bends upward. For a = 1, b = 0 and gd = -3 that is alpha = 1.
bool cubic_step(const QnState *q, const std::vector<Trial> &t, double *out)
{
    double f0 = t[0].f, gd = q->gd;
    double a1 = t[1].alpha, f1 = t[1].f, a2 = t[2].alpha, f2 = t[2].f;
    double d = a1 * a1 * a2 * a2 * (a1 - a2);
    // Equal or zero steps do not determine the two coefficients.
    if (d == 0)
        return false;
    double r1 = f1 - f0 - gd * a1, r2 = f2 - f0 - gd * a2;
    double a = (a2 * a2 * r1 - a1 * a1 * r2) / d;
    if (std::fabs(a) < kTiny)
        return false;
    double b = (a1 * a1 * a1 * r2 - a2 * a2 * a2 * r1) / d;
    double disc = b * b - 3 * a * gd;
    if (disc < 0)
        return false;
    double alpha = (-b + std::sqrt(disc)) / (3 * a);
    // The second derivative 6 a alpha + 2 b must be positive, or the root is a maximum. If neither
    // root will do, the longer trial is doubled.
    if (alpha <= 0 || 6 * a * alpha + 2 * b <= 0) {
        alpha = (-b - std::sqrt(disc)) / (3 * a);
        if (alpha <= 0 || 6 * a * alpha + 2 * b <= 0) {
            alpha = 2 * std::max(a1, a2);
            limited(q, &alpha);
        }
    }
    if (!(alpha > 0) || (q->blocking >= 0 && alpha > q->alpha_max) ||
        a * alpha * alpha * alpha + b * alpha * alpha + gd * alpha + f0 >= f0 || alpha == a2 || alpha == a1)
        return false;
    *out = alpha;
    return true;
}

// One search along the direction; true when a step was accepted.
bool line_search(QnState *q)
{
    // The longest step inside the given bounds. A variable without a bound
    // in its direction limits nothing, and the scan goes on past it, so no
    // later variable is sent over its own bound.
    q->blocking = -1;
    q->alpha_max = 0;
    for (int i = 0; i < q->n; ++i) {
        const QnVariable &v = q->vars[i];
        double d = q->direction[i];
        if (!v.free || d == 0)
            continue;
        double limit;
        if (v.has_upper && d > 0)
            limit = (1 - v.value) / d;
        else if (v.has_lower && d < 0)
            limit = -v.value / d;
        else
            continue;
        // A variable at 0.6 moving by 0.8 per unit step reaches its upper bound at 0.5. The
        // smallest such limit wins, and the earlier variable on a tie.
        if (q->blocking < 0 || limit < q->alpha_max) {
            q->alpha_max = std::max(limit, 0.0);
            q->blocking = i;
        }
    }
    std::vector<Trial> trials{{0, q->f}};
    double f0 = q->f;
    double a1;
    // After the first iteration the step aims at step_factor times the previous decrease: a drop
    // from 2 to 1 with gd = -4 and a factor of 2 gives 0.5. On the first one it is where the slope
    // would bring the cost to 0.
    if (q->gd == 0)
        a1 = 1;
    else if (q->iterations > 0 && q->previous_f != q->f)
        a1 = -q->step_factor * (q->previous_f - q->f) / q->gd;
    else
        a1 = -q->f / q->gd;
    if (q->blocking >= 0 && q->alpha_max < a1)
        a1 = q->alpha_max;
    auto evaluate = [&](double alpha, double *f) {
        point_at(q, alpha, q->trial.data());
        return cost_at(q, q->trial.data(), f);
    };
    bool done = false;
    double fk = 0;
    // A failed evaluation has already set the status, which solution_update tests before it looks
    // at the search result.
    if (!evaluate(a1, &fk))
        return false;
    trials.push_back({a1, fk});
    done = accepted(q, trials, trials.back());
    double step = 0;
    if (!done && q->quadratic && quadratic_step(q, trials, &step)) {
        if (!evaluate(step, &fk))
            return false;
        trials.push_back({step, fk});
        done = accepted(q, trials, trials.back());
        // The cubic reads trials 1 and 2, so it can only follow a quadratic trial.
        if (!done && q->cubic && cubic_step(q, trials, &step)) {
            if (!evaluate(step, &fk))
                return false;
            trials.push_back({step, fk});
            done = accepted(q, trials, trials.back());
        }
    }
    if (!done && q->halving) {
        double e = -1;
        // Halving starts from the shortest trial that cost more than the start: from 0.8 it tries
        // 0.4, 0.2, 0.1. Without such a trial it is skipped.
        for (size_t k = 1; k < trials.size(); ++k)
            if (trials[k].f > f0 && (e < 0 || trials[k].alpha < e))
                e = trials[k].alpha;
        if (e > 0) {
            double best = f0;
            Trial kept{-1, 0};
            for (int h = 0; h < q->halving_limit; ++h) {
                e /= 2;
                if (!evaluate(e, &fk))
                    return false;
                Trial t{e, fk};
                bool ok = accepted(q, trials, t);
                // Halved steps join the list only through `kept`. An accepted one replaces an
                // earlier lower one, since it ends the loop.
                if (ok || fk < best) {
                    kept = t;
                    best = fk;
                }
                if (ok)
                    break;
            }
            if (kept.alpha > 0)
                trials.push_back(kept);
        }
    }
    // The lowest trial is used whether or not it passed the acceptance test, provided it beats the
    // start by more than the relative floor.
    const Trial *best = nullptr;
    for (size_t k = 1; k < trials.size(); ++k)
        if (!best || trials[k].f < best->f)
            best = &trials[k];
    if (!best || !(best->f < f0) || !(f0 - best->f > kRelativeFloor * f0))
        return false;
    // Only the step and costs are recorded. The variables move in solution_update, because
    // q->trial holds the last point evaluated, which need not be the best.
    q->alpha = best->alpha;
    q->previous_f = f0;
    q->f = best->f;
    // Counts small decreases in a row; one good step clears the count.
    if (q->previous_f - q->f < q->small_decrease_ratio * q->previous_f)
        ++q->small_decreases;
    else
        q->small_decreases = 0;
    return true;
}

// The BFGS update as two rank-one changes. Since H p = -g, the old curvature along the step is g
// g' / u, with u = g'p < 0, and goes out first; then y y' / w comes in, y being the gradient
// change. For H = 4, g = -2, p = 0.5 and alpha = 1 the first leaves about 0, and a new gradient of
// 1 adds 9 / 1.5 = 6, the slope y / p. False asks the caller to reset the factor.
bool hessian_update(QnState *q)
{
    std::vector<int> free = free_list(q);
    double u = 0, w = 0;
    for (int i : free)
        u += q->previous_gradient[i] * q->direction[i];
    if (u == 0)
        return true;
    std::vector<double> &v = q->work1;
    for (size_t k = 0; k < free.size(); ++k)
        v[k] = q->previous_gradient[free[k]] / std::sqrt(std::fabs(u));
    if (!cholesky_rank_one_update(v.data(), u > 0, q->factor))
        return false;
    for (int i : free)
        w += (q->gradient[i] - q->previous_gradient[i]) * q->direction[i];
    w *= q->alpha;
    if (w != 0) {
        for (size_t k = 0; k < free.size(); ++k)
            v[k] = (q->gradient[free[k]] - q->previous_gradient[free[k]]) / std::sqrt(std::fabs(w));
        if (!cholesky_rank_one_update(v.data(), w > 0, q->factor))
            return false;
    }
    const CholeskyFactor *f = q->factor;
    // Refuses a factor whose pivots have drifted too far apart.
    if (f->largest > q->condition_limit * f->smallest)
        return false;
    // With one row the ratio is always 1, so the pivot itself is checked.
    if (f->n == 1 && (f->d[0] > 1 / kTiny || f->d[0] < kTiny))
        return false;
    return true;
}

void solution_update(QnState *q, bool found)
{
    if (q->status != 0)
        return;
    if (!found) {
        q->status = kQnNoDecrease;
        return;
    }
    ++q->iterations;
    // Rebuilds the chosen point with the same function that evaluated it, so a blocking variable
    // lands on its bound again.
    point_at(q, q->alpha, q->trial.data());
    for (int i = 0; i < q->n; ++i)
        q->vars[i].value = q->trial[i];
    for (int i = 0; i < q->n; ++i) {
        QnVariable &v = q->vars[i];
        if (!v.free)
            continue;
        double bound = -1;
        if (v.has_lower && v.value <= 0)
            bound = 0;
        else if (v.has_upper && v.value >= 1)
            bound = 1;
        if (bound < 0)
            continue;
        // Variables fixed earlier in this loop have left both the count and the factor, so the
        // rank still matches the factor's numbering.
        int rank = rank_among_free(q, i);
        // Removes any overshoot; multiplier_estimate tells the two ends apart by comparing with
        // exactly 0.
        v.value = bound;
        v.free = 0;
        --q->free_count;
        if (!cholesky_delete_row(rank, q->factor)) {
            q->status = kQnNotPositive;
            return;
        }
    }
    // Once the goal is reached the run ends in terminate, so no gradient is computed and no report
    // is sent.
    if (q->f > q->goal_cost) {
        // Must be saved before the evaluation below overwrites it; the update needs both
        // gradients.
        q->previous_gradient = q->gradient;
        double f_new = 0;
        if (!cost_and_gradient_at(q, &f_new))
            return;
        q->f = std::min(q->f, f_new);
        if (!hessian_update(q)) {
            q->status = kQnNotPositive;
            // A failed update is not fatal: the reset replaces the status with 0, or with -1 if it
            // fails too.
            q->status = reset_hessian(q);
        }
        send_report(q);
    }
    append_history(q);
}

} // namespace

QnState *qn_open(int n, QnCostFn cost, QnCostGradFn cost_and_gradient, QnReportFn report, QnUpdateFn update)
{
    if (n <= 0 || !cost)
        return nullptr;
    auto *q = new (std::nothrow) QnState();
    if (!q)
        return nullptr;
    try {
        size_t m = (size_t)n;
        for (std::vector<double> *v : {&q->trial, &q->gradient, &q->previous_gradient, &q->direction, &q->work1,
                                       &q->work2, &q->report_point, &q->report_gradient})
            v->assign(m, 0.0);
        q->vars.assign(m, QnVariable());
    } catch (const std::bad_alloc &) {
        delete q;
        return nullptr;
    }
    q->factor = cholesky_alloc(n);
    if (!q->factor) {
        delete q;
        return nullptr;
    }
    q->n = n;
    q->cost = cost;
    q->cost_and_gradient = cost_and_gradient;
    q->report = report;
    q->update = update;
    // Without a gradient callback finite differences are the only way, and the setters keep it so.
    q->finite_differences = cost_and_gradient ? 0 : 1;
    return q;
}

void qn_close(QnState *state)
{
    if (!state)
        return;
    cholesky_free(state->factor);
    delete state;
}

int qn_define_opt_variable(int index, double initial, int has_lower, double lower, int has_upper, double upper,
                           QnState *q)
{
    if (index < 0 || index >= q->n)
        return q->status = kQnBadIndex;
    if (has_lower && has_upper && lower > upper)
        return q->status = kQnBadConstraints;
    double x0 = initial, l = 0, u = 0;
    opt_complete_bounds(&x0, has_lower, lower, has_upper, upper, &l, &u);
    QnVariable &v = q->vars[index];
    v.has_lower = has_lower;
    v.has_upper = has_upper;
    v.lower = l;
    v.upper = u;
    v.free = 1;
    // Equal bounds, or a start on its only given bound, leave an interval of no length, by which
    // the scaling would divide.
    if (!(l < u))
        return q->status = kQnBadConstraints;
    // A start of 3 with only a lower bound of 2 gets the interval [2, 4] and becomes 0.5.
    v.initial = (x0 - l) / (u - l);
    v.value = v.initial;
    return q->status = 0;
}

void qn_set_finite_differences(int flag, QnState *q)
{
    q->finite_differences = flag || !q->cost_and_gradient;
}

void qn_set_max_n_iterations(int limit, QnState *q)
{
    q->iteration_limit = limit;
}

int qn_set_tolerances(int code, double value, QnState *q)
{
    // Tolerances and counts are taken by magnitude, while the switches test the raw value against
    // 0.
    double a = std::fabs(value);
    // The cap keeps the rounding within int: 1e12 becomes 2000000000, and 2.6 becomes 3.
    int count = a > 2e9 ? 2000000000 : (int)std::lround(a);
    switch (code) {
    case 101: q->gradient_tol = a; break;
    case 102: q->goal_cost = a; break;
    case 103: q->iteration_limit = count; break;
    case 104: q->release_threshold = a; break;
    case 105: q->step_factor = a; break;
    case 106: q->halving_limit = count; break;
    case 107: q->condition_limit = a; break;
    case 108: q->quadratic = value != 0; break;
    case 109: q->cubic = value != 0; break;
    case 110: q->halving = value != 0; break;
    case 111: q->acceptance = value != 0; break;
    case 112: q->stopping_tol = a; break;
    case 113: q->decrease_coefficient = a; break;
    case 114: q->slope_coefficient = a; break;
    case 115: q->finite_differences = value != 0 || !q->cost_and_gradient; break;
    case 116: q->update_interval = count; break;
    default: return q->status = kQnBadTolerance;
    }
    return q->status = 0;
}

int qn_perform_optimization(double *x_out, QnState *q)
{
    q->status = 0;
    q->started = 0;
    q->iterations = q->cost_evaluations = q->gradient_evaluations = q->small_decreases = 0;
    q->previous_f = 0;
    q->alpha = 0;
    q->free_count = 0;
    std::fill(q->direction.begin(), q->direction.end(), 0.0);
    // Each run starts again from the initial values. A variable starting on a given bound begins
    // fixed, and has to be marked so before reset_hessian sizes the factor by the free ones.
    for (QnVariable &v : q->vars) {
        v.value = v.initial;
        v.free = 1;
        if (v.has_lower && v.value <= 0) {
            v.value = 0;
            v.free = 0;
        } else if (v.has_upper && v.value >= 1) {
            v.value = 1;
            v.free = 0;
        }
        q->free_count += v.free;
    }
    if (cost_and_gradient_at(q, &q->f)) {
        append_history(q);
        q->status = reset_hessian(q);
        // Tells callers that q->f holds a real cost, whatever status the run ends with.
        q->started = 1;
    }
    send_report(q);
    // terminate returns true only with a status set and the breaks need one too, so a finished run
    // never returns 0.
    while (!terminate(q)) {
        release(q);
        if (q->status != 0)
            break;
        direction(q);
        if (q->status != 0)
            break;
        bool found = line_search(q);
        q->step_accepted = found;
        solution_update(q, found);
    }
    // Written on every exit; if the first evaluation failed this is the starting point.
    for (int i = 0; i < q->n; ++i)
        x_out[i] = to_user(q->vars[i], q->vars[i].value);
    return q->status;
}

const char *qn_message(int status)
{
    switch (status) {
    case 0: return "all ok";
    case 101: return "Goal(s) satisfied";
    case 102: return "cannot reduce the cost function further";
    case 103: return "cannot modify optimization variable";
    case 104: return "error evaluating cost";
    case 105: return "bad optimization variable index";
    case 106: return "bad tolerance code";
    case 107: return "cannot reduce the cost function further";
    case 108: return "hessian is not positive definite";
    case 109: return "iteration limit reached";
    case 110: return "bad initial value";
    case 111: return "bad constraints";
    case 112: return "out of memory";
    default: return "internal error";
    }
}
