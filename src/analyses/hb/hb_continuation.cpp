// Continuation of harmonic-balance solutions along a parameter.
#include "analyses/hb/hb_continuation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "sparse/block_loads.h"
#include "utils/utils.h"

void SpectraBuffer::assign(int unknowns, int count)
{
    values.assign((size_t)(unknowns + 1) * (size_t)count, SpectralVector{0.0, 0.0});
    rows.assign((size_t)unknowns + 1, nullptr);
    for (int i = 0; i <= unknowns; ++i)
        rows[(size_t)i] = values.data() + (size_t)i * (size_t)count;
}

namespace {

// The relative step of the finite differences in the parameter, and its floor.
constexpr double kRelativeStep = 9.4e-8;
constexpr double kSmallestStep = 9.4e-13;

double difference_step(double span)
{
    return std::max(span > 0 ? kRelativeStep * span : kRelativeStep, kSmallestStep);
}

void save_circuit(const SpectralContinuation &c, SavedSolution &to, double param)
{
    for (int i = 1; i <= c.path.unknowns; ++i)
        std::memcpy(to.spectra.rows[(size_t)i], gCircuit->SolutionSpectrumList[i],
                    sizeof(SpectralVector) * (size_t)c.path.count);
    to.param = param;
    to.valid = true;
}

void restore_circuit(const SpectralContinuation &c, const SavedSolution &from)
{
    for (int i = 1; i <= c.path.unknowns; ++i)
        std::memcpy(gCircuit->SolutionSpectrumList[i], from.spectra.rows[(size_t)i],
                    sizeof(SpectralVector) * (size_t)c.path.count);
}

void copy_residual(const SpectralContinuation &c, SavedSolution &to)
{
    for (int i = 1; i <= c.path.unknowns; ++i)
        std::memcpy(to.spectra.rows[(size_t)i], gCircuit->RHS_SpectrumList[i],
                    sizeof(SpectralVector) * (size_t)c.path.count);
}

// The weighted inner product of the arc-length norm over the spectra (DC
// included); the parameter part is added by the callers.
double inner(const SpectralContinuation &c, const SavedSolution &a, SpectralVector *const *b)
{
    double sum = 0.0;
    for (int i = c.path.unknowns; i >= 1; --i)
        for (int k = c.path.count - 1; k >= 0; --k)
            sum += a.spectra.rows[(size_t)i][k].Re * b[i][k].Re + a.spectra.rows[(size_t)i][k].Im * b[i][k].Im;
    return sum;
}

// x = a + t (b - a) on the circuit's solution spectra (b null: a + t x).
void combine_into_circuit(const SpectralContinuation &c, const SavedSolution &a, const SavedSolution *b,
                          const SavedSolution &direction, double t)
{
    for (int i = 1; i <= c.path.unknowns; ++i)
        for (int k = 0; k < c.path.count; ++k) {
            const SpectralVector &from = a.spectra.rows[(size_t)i][k];
            const SpectralVector &to = b ? b->spectra.rows[(size_t)i][k] : direction.spectra.rows[(size_t)i][k];
            SpectralVector &x = gCircuit->SolutionSpectrumList[i][k];
            x.Re = b ? from.Re + t * (to.Re - from.Re) : from.Re + t * to.Re;
            x.Im = b ? from.Im + t * (to.Im - from.Im) : from.Im + t * to.Im;
        }
}

double &pivot_part(SpectralContinuation &c, SavedSolution &v)
{
    SpectralVector &x = v.spectra.rows[(size_t)c.pivot_row][c.pivot_frequency];
    return c.pivot_real ? x.Re : x.Im;
}

void add_scaled(SavedSolution &to, const SavedSolution &from, double factor)
{
    for (size_t i = 0; i < to.spectra.values.size(); ++i) {
        to.spectra.values[i].Re += factor * from.spectra.values[i].Re;
        to.spectra.values[i].Im += factor * from.spectra.values[i].Im;
    }
}

// The deflation vectors of the factored matrix: a unit left vector l from
// J^T l = e (e the unit vector at the smallest pivot) and the right vector
// J^-1 l.
void decompose_deflated(SpectralContinuation &c)
{
    spbFindSmallestPivot(c.path.matrix, &c.pivot_row, &c.pivot_frequency, &c.pivot_real);
    std::fill(c.right.spectra.values.begin(), c.right.spectra.values.end(), SpectralVector{0.0, 0.0});
    pivot_part(c, c.right) = 1.0;
    spbSolveTransposed(c.path.matrix, c.right.spectra.rows.data(), c.left.spectra.rows.data());
    double length = std::sqrt(inner(c, c.left, c.left.spectra.rows.data()));
    if (length > 0)
        for (SpectralVector &v : c.left.spectra.values) {
            v.Re /= length;
            v.Im /= length;
        }
    spbSolve(c.path.matrix, c.left.spectra.rows.data(), c.right.spectra.rows.data());
}

// x from the deflated system of b (b is changed): alpha = <l, b>, solve
// J x = b + alpha l, then x loses its component along the right vector at
// the pivot position.
double solve_deflated(SpectralContinuation &c, SavedSolution &b, SavedSolution &x)
{
    double alpha = inner(c, c.left, b.spectra.rows.data());
    add_scaled(b, c.left, alpha);
    spbSolve(c.path.matrix, b.spectra.rows.data(), x.spectra.rows.data());
    double at_pivot = pivot_part(c, c.right);
    if (at_pivot != 0.0)
        add_scaled(x, c.right, -pivot_part(c, x) / at_pivot);
    return alpha;
}

std::array<SavedSolution *, 10> saved_solutions(SpectralContinuation &c)
{
    return {&c.current, &c.previous, &c.before_previous, &c.direction, &c.work,
            &c.solve_x, &c.solve_y, &c.residual, &c.right, &c.left};
}

// Every saved solution of the path at its size, zero where it was not made
// before.
void ensure_spectra(SpectralContinuation &c)
{
    for (SavedSolution *s : saved_solutions(c))
        if (s->spectra.rows.empty())
            s->spectra.assign(c.path.unknowns, c.path.count);
}

int set_param(SpectralContinuation &c, double value)
{
    return c.set_param ? c.set_param(c.param_context, value) : 0;
}

// Loads the residual (and the matrix) at the present solution and parameter.
int load(const SpectralContinuation &c, int load_matrix)
{
    if (!c.path.settings.load_clears) {
        if (load_matrix)
            spbClear(c.path.matrix);
        spectral_clear_residual(c.path.unknowns, c.path.count);
    }
    return c.path.load(c.path.load_context, load_matrix);
}

bool factor(const SpectralContinuation &c)
{
    // A small pivot is only a warning; a singular factorisation fails.
    return spbOrderAndFactor(c.path.matrix, gCircuit->RHS_SpectrumList, c.path.settings.pivot_rel, 0.0) <=
           spSMALL_PIVOT;
}

bool newton(SpectralContinuation &c)
{
    SpectralNewtonResult result;
    if (spectral_newton(c.path.matrix, c.path.unknowns, c.path.count, c.path.load, c.path.load_context,
                        c.path.update, c.path.settings, &result) != 0)
        return false;
    c.newton_steps += result.iterations;
    c.factorizations += result.factorizations;
    return result.converged;
}

// The tangent dx/dp of the solution curve at `param` (the circuit holding
// the solution there), with parameter component 1: J dx/dp = dr/dp, the
// derivative of the residual by a forward difference. Leaves the matrix
// factored at `param`.
bool tangent(SpectralContinuation &c, double param)
{
    double h = difference_step(c.param_span);
    if (set_param(c, param + h) != 0 || load(c, 0) != 0)
        return false;
    copy_residual(c, c.work);
    if (set_param(c, param) != 0 || load(c, 1) != 0 || !factor(c))
        return false;
    ++c.factorizations;
    for (int i = 1; i <= c.path.unknowns; ++i)
        for (int k = 0; k < c.path.count; ++k) {
            SpectralVector &w = c.work.spectra.rows[(size_t)i][k];
            w.Re = (w.Re - gCircuit->RHS_SpectrumList[i][k].Re) / h;
            w.Im = (w.Im - gCircuit->RHS_SpectrumList[i][k].Im) / h;
        }
    if (c.use_deflation) {
        decompose_deflated(c);
        double alpha = solve_deflated(c, c.work, c.direction);
        add_scaled(c.direction, c.right, alpha);
    } else {
        spbSolve(c.path.matrix, c.work.spectra.rows.data(), c.direction.spectra.rows.data());
    }
    c.direction.param = 1.0;
    return true;
}

// Unit length in the weighted norm, oriented along the path: away from the
// point before, or along the sweep for a path's first step.
void normalise_direction(SpectralContinuation &c)
{
    SavedSolution &d = c.direction;
    double span2 = c.param_span * c.param_span;
    double norm = std::sqrt(inner(c, d, d.spectra.rows.data()) + d.param * d.param / span2);
    double scale = norm > 0 ? 1.0 / norm : 1.0;
    bool flip;
    if (c.previous.valid) {
        double along = (c.current.param - c.previous.param) * d.param / span2;
        for (int i = c.path.unknowns; i >= 1; --i)
            for (int k = c.path.count - 1; k >= 0; --k) {
                const SpectralVector &a = d.spectra.rows[(size_t)i][k];
                along += a.Re * (c.current.spectra.rows[(size_t)i][k].Re - c.previous.spectra.rows[(size_t)i][k].Re) +
                         a.Im * (c.current.spectra.rows[(size_t)i][k].Im - c.previous.spectra.rows[(size_t)i][k].Im);
            }
        flip = along < 0;
    } else {
        flip = c.ascending ? d.param < 0 : d.param > 0;
    }
    if (flip)
        scale = -scale;
    for (SpectralVector &v : d.spectra.values) {
        v.Re *= scale;
        v.Im *= scale;
    }
    d.param *= scale;
}

// The corrector of one arc-length step: Newton on the circuit and the
// parameter together, each update held to the hyperplane normal to the
// direction (bordering: J dx = r - s dp with s = -dr/dp). Returns 1 + the
// number of factorisations at convergence, 0 on failure.
int arc_newton(SpectralContinuation &c, double *param)
{
    const SpectralNewtonSettings &settings = c.path.settings;
    double span2 = c.param_span * c.param_span;
    double h = difference_step(c.param_span);
    bool update_small = false;
    int factorizations = 0;
    for (;;) {
        SimCheck();
        // s = -(r(p + h) - r(p)) / h, the circuit left loaded at p.
        if (set_param(c, *param + h) != 0 || load(c, 0) != 0)
            return 0;
        copy_residual(c, c.work);
        if (set_param(c, *param) != 0 || load(c, 1) != 0)
            return 0;
        for (int i = 1; i <= c.path.unknowns; ++i)
            for (int k = 0; k < c.path.count; ++k) {
                SpectralVector &s = c.work.spectra.rows[(size_t)i][k];
                s.Re = -(s.Re - gCircuit->RHS_SpectrumList[i][k].Re) / h;
                s.Im = -(s.Im - gCircuit->RHS_SpectrumList[i][k].Im) / h;
            }
        double largest = 0.0;
        if (spectral_residual_small(c.path.unknowns, c.path.count, settings, &largest) && update_small)
            return factorizations + 1;
        if (factorizations >= settings.max_iters || !factor(c))
            return 0;
        ++factorizations;
        ++c.factorizations;
        ++c.newton_steps;
        const SavedSolution &d = c.direction;
        double dp;
        if (c.use_deflation) {
            // The bordered solve with the near-null direction taken out of
            // both right-hand sides and put back through the border.
            decompose_deflated(c);
            copy_residual(c, c.residual);
            double alpha1 = solve_deflated(c, c.work, c.solve_y);
            double alpha2 = solve_deflated(c, c.residual, c.solve_x);
            double b = -inner(c, d, c.solve_x.spectra.rows.data());
            double border = d.param / span2 - inner(c, d, c.solve_y.spectra.rows.data());
            double e = inner(c, d, c.right.spectra.rows.data());
            double numerator = b * alpha1 - border * alpha2, denominator = e * alpha1 - border;
            double g = e * alpha2 - b;
            if (denominator == 0.0)
                return 0;
            for (size_t i = 0; i < c.solve_y.spectra.values.size(); ++i) {
                SpectralVector &y = c.solve_y.spectra.values[i];
                const SpectralVector &r = c.right.spectra.values[i];
                y = {-g * y.Re + numerator * r.Re, -g * y.Im + numerator * r.Im};
            }
            add_scaled(c.solve_x, c.solve_y, 1.0 / denominator);
            dp = g / denominator;
        } else {
            spbSolve(c.path.matrix, c.work.spectra.rows.data(), c.solve_y.spectra.rows.data());
            spbSolve(c.path.matrix, gCircuit->RHS_SpectrumList, c.solve_x.spectra.rows.data());
            double denominator = d.param / span2 - inner(c, d, c.solve_y.spectra.rows.data());
            if (denominator == 0.0)
                return 0;
            dp = -inner(c, d, c.solve_x.spectra.rows.data()) / denominator;
            if (std::isfinite(dp))
                add_scaled(c.solve_x, c.solve_y, -dp);
        }
        // A step in the parameter beyond the whole sweep is no correction.
        if (!std::isfinite(dp) || std::fabs(dp) > c.param_span)
            return 0;
        double before = *param;
        *param += dp;
        if (!spectral_add_update(c.solve_x.spectra.rows.data(), c.path.unknowns, c.path.count, settings,
                                 &update_small))
            return 0;
        update_small = update_small && std::fabs(dp) <= settings.reltol * std::fabs(before) + kSmallestStep;
    }
}

// Step size from the corrector's effort: longer after an easy step, shorter
// after a hard one, and shorter still after a rejection.
bool update_arc_step(SpectralContinuation &c, int steps, double param)
{
    if (steps > 0) {
        if (c.path.status_level >= 3)
            status_printf("   Arclength Newton-Raphson converged at %g.\n", param);
        save_circuit(c, c.current, param);
        c.previous_step = c.step;
        if (steps <= 3 && !c.rejected)
            c.step *= 1.4142135623730951;
        else if (steps > 6)
            c.step *= 0.25;
        else if (steps >= 5)
            c.step *= 0.5;
        c.rejected = false;
        ++c.arc_steps;
        return true;
    }
    c.rejected = true;
    c.step /= 2.1;
    if (c.path.status_level >= 3)
        status_printf("    rejected.\n");
    return false;
}

int arc_failure(const char *message)
{
    PrintErrorMessages(5, "arc-length continuation", "%s", message);
    return 0;
}

// One accepted arc-length step from Current along the tangent there.
int arc_length_step(SpectralContinuation &c)
{
    if (!(c.step > 0))
        c.step = 1.0;
    restore_circuit(c, c.current);
    if (!tangent(c, c.current.param) || gCircuit->ErrorLevel >= 4)
        return 0;
    normalise_direction(c);
    if (c.previous.valid)
        std::swap(c.before_previous, c.previous);
    std::swap(c.previous, c.current);
    c.current.valid = false;
    for (;;) {
        SimCheck();
        if (c.limits.arc_max_step > 0 && c.step > c.limits.arc_max_step)
            c.step = c.limits.arc_max_step;
        combine_into_circuit(c, c.previous, nullptr, c.direction, c.step);
        double param = c.previous.param + c.step * c.direction.param;
        if (c.write_prediction && c.write_prediction(c.write_context, param) != 0)
            return 0;
        if (c.path.status_level >= 3)
            status_printf("%s %s=%.10g  Step=%.10g\n", c.direction.param >= 0 ? "Fwd" : "Rev", c.variable.c_str(),
                          param, c.step);
        int steps = arc_newton(c, &param);
        if (gCircuit->ErrorLevel >= 4)
            return 0;
        bool accepted = update_arc_step(c, steps, param);
        bool exhausted = c.step_budget < 0;
        --c.step_budget;
        bool too_small = c.step < c.limits.max_shrinkage;
        if (accepted || too_small) {
            if (exhausted)
                return arc_failure("    Step limit exceeded.\n");
            if (too_small)
                return arc_failure("    Cannot sweep to desired level.\n");
            return 1;
        }
        if (exhausted)
            return arc_failure("    Step limit exceeded.\n");
    }
}

// A parameter step from Current to the goal, starting from the solution
// extrapolated along the tangent.
bool parameter_step(SpectralContinuation &c, double goal)
{
    restore_circuit(c, c.current);
    if (!tangent(c, c.current.param))
        return false;
    combine_into_circuit(c, c.current, nullptr, c.direction, goal - c.current.param);
    if (set_param(c, goal) != 0 || !newton(c))
        return false;
    if (c.previous.valid)
        std::swap(c.before_previous, c.previous);
    std::swap(c.previous, c.current);
    save_circuit(c, c.current, goal);
    return true;
}

bool straddled(const SpectralContinuation &c, double goal)
{
    if (!c.previous.valid)
        return false;
    double low = std::min(c.previous.param, c.current.param), high = std::max(c.previous.param, c.current.param);
    return goal >= low && goal <= high;
}

// The solution at a goal between Previous and Current, from their linear
// interpolation.
bool interpolate(SpectralContinuation &c, double goal)
{
    if (c.path.status_level >= 3)
        status_printf("   Calculating solution at %.10g\n", goal);
    double span = c.current.param - c.previous.param;
    double t = span != 0.0 ? (goal - c.previous.param) / span : 0.0;
    combine_into_circuit(c, c.previous, &c.current, c.direction, t);
    bool solved = set_param(c, goal) == 0 && newton(c);
    if (c.path.status_level >= 3)
        status_printf(solved ? "   Newton-Raphson converged at %.10g.\n" : "   No convergence at %.10g.\n", goal);
    return solved;
}

int reached_goal(SpectralContinuation &c, double goal)
{
    c.reached = goal;
    c.reached_valid = true;
    return 1;
}

void back_up_one_step(SpectralContinuation &c)
{
    c.step = c.previous_step / 2;
    std::swap(c.current, c.previous);
    std::swap(c.previous, c.before_previous);
    c.before_previous.valid = false;
}

} // namespace

void continuation_init(SpectralContinuation &c, const SpectralPath &path, SpectralParamFn set_param,
                       void *param_context, const char *variable, const std::vector<double> &sweep,
                       const ContinuationLimits &limits)
{
    c.path = path;
    c.set_param = set_param;
    c.param_context = param_context;
    c.variable = variable ? variable : "";
    c.limits = limits;
    c.arc_mode = c.rejected = false;
    c.reached_valid = false;
    c.step_budget = limits.step_budget;
    c.arc_steps = 0;
    c.step = 1.0;
    c.previous_step = 0.0;
    double low = 0.0, high = 0.0;
    if (!sweep.empty()) {
        low = *std::min_element(sweep.begin(), sweep.end());
        high = *std::max_element(sweep.begin(), sweep.end());
    }
    double span = high - low;
    // A given bound only widens the range the path may wander in.
    c.lower_bound = limits.min_given ? std::min(limits.min_value, low) : low - span;
    c.upper_bound = limits.max_given ? std::max(limits.max_value, high) : high + span;
    c.param_span = span != 0.0 ? span : 1.0;
    c.ascending = sweep.size() < 2 || sweep[1] > sweep[0];
    // The spectra are made when the path first runs (ensure_spectra): the
    // copy of a path kept for each new drive, and a path that a matrix-free
    // solve never runs, hold none.
    for (SavedSolution *s : saved_solutions(c)) {
        s->valid = false;
        s->spectra = SpectraBuffer{};
    }
}

int continuation_next_point(SpectralContinuation &c, double goal)
{
    ensure_spectra(c);
    bool first_pass = true;
    for (;;) {
        bool done = straddled(c, goal);
        while (!done) {
            SimCheck();
            // The point of the path beyond the last sweep value, once.
            if (first_pass && c.write_path_point && c.current.valid && c.reached_valid &&
                c.current.param != c.reached && c.write_path_point(c.write_context, c.current) != 0)
                return 0;
            first_pass = false;
            // The goal, or the path on its way there, outside the range the
            // sweep allows: the path has run off and will not come back.
            double reached = c.current.valid ? c.current.param : goal;
            if (goal < c.lower_bound || goal > c.upper_bound || reached < c.lower_bound || reached > c.upper_bound) {
                PrintErrorMessages(5, "arc-length continuation",
                                   "    Value of `%s' went out of range during arc-length continuation.\n"
                                   "      The range is %g to %g.\n",
                                   c.variable.c_str(), c.lower_bound, c.upper_bound);
                return 2;
            }
            if (c.arc_steps > 5)
                c.step = std::min(c.step, c.previous_step * 5 / c.arc_steps);
            c.arc_steps = 0;
            if (c.arc_mode) {
                if (!arc_length_step(c))
                    return 0;
            } else if (!parameter_step(c, goal)) {
                if (gCircuit->ErrorLevel >= 4)
                    return 0;
                c.arc_mode = true;
                if (c.path.status_level >= 3)
                    status_printf("    Switching to arc-length continuation.\n");
            }
            done = straddled(c, goal);
        }
        if (!c.arc_mode)
            return reached_goal(c, goal); // the parameter step landed on the goal
        if (interpolate(c, goal)) {
            if (c.previous.valid)
                std::swap(c.before_previous, c.previous);
            ++c.arc_steps;
            save_circuit(c, c.previous, goal);
            return reached_goal(c, goal);
        }
        if (gCircuit->ErrorLevel >= 4)
            return 0;
        back_up_one_step(c);
        if (!c.current.valid)
            return 0;
    }
}

int continuation_first_point(SpectralContinuation &c, double value, const FirstPointServices &services)
{
    // A first point that Newton reaches directly keeps only its solution, and
    // not even that when no later point starts from it: the other saved
    // spectra of the path are made when a step of the path needs them (here
    // on the way to source stepping, or at the next point), so they do not
    // sit beside the factored block matrix of a single point.
    if (c.keeps_points && c.current.spectra.rows.empty())
        c.current.spectra.assign(c.path.unknowns, c.path.count);
    if (set_param(c, value) != 0)
        return 0;
    if (newton(c)) {
        if (c.keeps_points)
            save_circuit(c, c.current, value);
        return reached_goal(c, value);
    }
    if (gCircuit->ErrorLevel >= 4 || !services.set_source_level)
        return 0;
    ensure_spectra(c);
    // Source stepping: from the initial guess with every source at its DC
    // value (sourceLevel 0) along the solution curve to the full drive.
    if (c.path.status_level >= 3)
        status_printf("    Switching to arc-length continuation.\n");
    SpectralContinuation sources;
    ContinuationLimits limits = c.limits;
    limits.arc_max_step = c.limits.arc_level_max_step;
    limits.arc_level_max_step = 0.0;
    limits.min_given = limits.max_given = false;
    continuation_init(sources, c.path, services.set_source_level, services.source_context, "sourceLevel",
                      {0.0, 1.0}, limits);
    ensure_spectra(sources);
    sources.step_budget = c.step_budget;
    sources.use_deflation = c.use_deflation;
    sources.step = 0.5;
    int result = 0;
    if ((!services.initial_guess || services.initial_guess(services.guess_context) < 4) &&
        sources.set_param(sources.param_context, 0.0) == 0 && newton(sources)) {
        save_circuit(sources, sources.current, 0.0);
        sources.arc_mode = true;
        result = continuation_next_point(sources, 1.0) == 1;
    }
    c.step_budget = sources.step_budget;
    c.newton_steps += sources.newton_steps;
    c.factorizations += sources.factorizations;
    // The sources end at full level whatever happened on the way.
    if (services.set_source_level(services.source_context, 1.0) != 0)
        result = 0;
    if (result) {
        save_circuit(c, c.current, value);
        reached_goal(c, value);
    }
    return result;
}
