// The line calculator: one line-calculator capable element of the circuit
// (a user model whose flags carry USER_LINE_CALCULATOR) evaluated at the
// frequency _lcFreq for its line properties (Z0, electrical length, loss, ...),
// and the synthesis of its free dimensions for wanted properties by a bounded
// direction-set minimiser. The VadoZedaTest analysis runs either from a
// netlist and prints the results; the run then goes on with its other
// analyses.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "admin/circuit_lookups.h"
#include "admin/device_calls.h"
#include "analyses/analyses.h"
#include "analyses/line_calculator.h"
#include "devices/line_calculator.h"
#include "devices/usermod/usermod.h"
#include "sym/sym.h"
#include "utils/circuit_variables.h"
#include "utils/records.h"
#include "utils/utils.h"

namespace {

// Evaluates one capable instance at a given frequency, either once or as the objective of a
// bounded minimiser that adjusts circuit variables until the wanted properties are met. Results
// travel through global slots that evaluate_line clears and the model refills, so they must be
// read before the next evaluation. A synthesis reads its variables and targets from _lc... circuit
// variables and runs powell from the present values; if the targets are missed, continuation
// approaches them in steps. Its trials alter the real circuit variables, so the final values are
// set again and evaluated once more at the end. The slots, current_analysis and final_values
// outlast the run, and vadozeda_result_lines hands them out afterwards.
constexpr double kHuge = 1.79769313486231e308;
// Metres per mil: a length of 2.54e-4 prints as 10 mil.
constexpr double kMil = 2.54e-5;

ParamDef VadoZedaParams[] = {
    {1, "Synth", 0, "Synthesis", 0x1, nullptr, 0x1},
};

// 0 asks for the line analysis, 1 for the synthesis.
struct VadoZedaRecord {
    int synthesis = 0;
};

// What the last run was (0 none, 1 line analysis, 2 synthesis) and the final
// values of a synthesis's free variables, for the results sent on request.
int current_analysis = 0;
// Filled by synthesis under the full variable names, and kept until the next synthesis refills it
// or reinit_vadozeda clears it.
std::vector<std::pair<std::string, double>> final_values;

// A netlist variable's real value by name; false when there is none.
bool variable_value(const char *name, double *out, std::string *text = nullptr)
{
    const CircuitVariableServices *services = circuit_variable_services();
    ceh_id *id = services && services->resolve ? services->resolve(nullptr, name) : nullptr;
    if (!id)
        return false;
    ip_pvalue value{};
    bool ok = services->get_value(id, &value) != 0;
    // A string is accepted only when the caller passes `text`, and *out then stays as it was. It
    // is copied here because sym_clear_constant releases the value below. A number read with
    // `text` given also answers true but leaves the text empty.
    if (ok && text && sym_is_string(&value))
        *text = static_cast<const char *>(value.value.array);
    else if (ok && value.ndims == 0 && (value.type == SYM_REAL || value.type == SYM_INTEGER))
        *out = value.type == SYM_REAL ? value.value.r : value.value.i;
    else
        ok = false;
    sym_clear_constant(&value);
    services->release(id);
    return ok;
}

// The first live instance of a line-calculator capable kind.
InstKnot *line_calculator_instance()
{
    // The test for a live instance is part of the condition, so a capable kind without instances
    // is passed over and the search goes on to the next kind. Callers must expect null.
    return first_instance_of_kinds([](ModelKnot *anchor, const CktDevDescriptor *) {
        return (UsermodFlagsFromDescriptor(anchor->descriptor) & 0x2000u) != 0 && first_instance_of_kind(anchor);
    });
}

// One evaluation in line-calculator mode. A value the model stored that is
// not finite (an overflow or 0/0 inside the model) fails the evaluation, as
// a refusal does.
int evaluate_line(InstKnot *instance, double w)
{
    // Clearing first keeps a slot this evaluation does not store from passing for valid with an
    // older value.
    reinit_vadozeda_slots();
    int status = usermod_line_calculator_evaluate(instance, w);
    for (int k = 0; status == 0 && k < kVadoZedaSlots; ++k)
        if (VadoZedaSlotValid(k) && !std::isfinite(VadoZedaSlotValue(k)))
            status = 4;
    return status;
}

// The results go where the run's status text goes: the standard output of a
// netlist run, the status channel in server mode.
bool print_checked(const std::string &text)
{
    const int written = status_puts(text.c_str());
    status_flush_message();
    if (written < 0) {
        PrintErrorMessages(5, nullptr, "    Cannot write the line-calculator results: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

std::string slot_lines()
{
    std::string text;
    char line[160];
    for (int k = 0; k < kVadoZedaSlots; ++k)
        if (VadoZedaSlotValid(k)) {
            // Slot 11 is a length in metres and is shown in mils as well: 2.54e-3 prints with 100
            // mil.
            if (k == 11)
                std::snprintf(line, sizeof line, "%s = %g  (%g mil)\n", GetVadoZedaParamName(k), VadoZedaSlotValue(k),
                              VadoZedaSlotValue(k) / kMil);
            else
                std::snprintf(line, sizeof line, "%s = %g\n", GetVadoZedaParamName(k), VadoZedaSlotValue(k));
            text += line;
        }
    return text;
}

// ---- Synthesis ------------------------------------------------------------------

struct FreeVariable {
    std::string name;
    // Obtained from the variable services and held until synthesis releases it; every trial alters
    // the variable through it.
    ceh_id *id = nullptr;
    double start = 0, low = 0, high = 0;
};

// One synthesis run. The points the minimiser works on are vectors parallel to `variables`, while
// the target arrays are indexed by slot.
struct Synthesis {
    InstKnot *instance = nullptr;
    double omega = 0;
    std::vector<FreeVariable> variables;
    // Not constant during a run: continuation overwrites it with intermediate targets, which
    // objective then reads.
    double target[kVadoZedaSlots] = {};
    bool is_target[kVadoZedaSlots] = {};
    long evaluations = 0;
};

bool set_variable(const FreeVariable &v, double x)
{
    const CircuitVariableServices *services = circuit_variable_services();
    ip_pvalue value{};
    value.type = SYM_REAL;
    value.value.r = x;
    return services && services->alter && services->alter(v.id, &value) != 0;
}

// The root of the summed squared differences between the achieved and the
// wanted values of the target slots the model stores; huge where the model
// cannot be evaluated.
double objective(Synthesis &s, const std::vector<double> &p)
{
    // Trial values go into the circuit itself and stay there after the call, so the circuit holds
    // the last point tried, not the best one.
    for (size_t i = 0; i < p.size(); ++i)
        if (!set_variable(s.variables[i], p[i]))
            return kHuge;
    ++s.evaluations;
    // A minimiser is expected to probe points the model refuses, so messages are held back for the
    // trial. They are switched on again before the status is looked at, so no return path leaves
    // them off.
    SetVadoZedaSuppressError(1);
    const int status = evaluate_line(s.instance, s.omega);
    SetVadoZedaSuppressError(0);
    if (status != 0)
        return kHuge;
    double sum = 0;
    // Wanted slots the model does not store add nothing to the sum.
    for (int k = 0; k < kVadoZedaSlots; ++k)
        if (s.is_target[k] && VadoZedaSlotValid(k)) {
            // The differences are taken in the slots' own units, without weights: targets 50 and
            // 90 met with 53 and 94 give sqrt(9 + 16) = 5.
            const double d = VadoZedaSlotValue(k) - s.target[k];
            sum += d * d;
        }
    // Squares that overflow count as a point that cannot be evaluated.
    return std::isfinite(sum) ? std::sqrt(sum) : kHuge;
}

// Brent's minimisation of f on [a, b] (golden section with parabolic steps).
template <class F> double brent(F f, double a, double b, double *xmin)
{
    constexpr double golden = 0.381966, tolerance = 2e-4, tiny = 1e-10;
    // x is the best point so far, w the second best and v the previous w; d is the last step and e
    // the one before it. With e at 0 the first step is a golden-section one.
    double x = a + golden * (b - a), w = x, v = x, fx = f(x), fw = fx, fv = fx, d = 0, e = 0;
    for (int iteration = 0; iteration < 200; ++iteration) {
        const double middle = 0.5 * (a + b), tol1 = tolerance * std::fabs(x) + tiny, tol2 = 2 * tol1;
        // True once the farther end of [a, b] lies within tol2 of x. The tiny term keeps the
        // tolerance above zero when x is 0.
        if (std::fabs(x - middle) <= tol2 - 0.5 * (b - a))
            break;
        bool golden_step = true;
        if (std::fabs(e) > tol1) {
            // The parabola through x, w and v has its minimum at x + t / q, once the signs are
            // arranged so that q is not negative.
            double r = (x - w) * (fx - fv), q = (x - v) * (fx - fw), t = (x - v) * q - (x - w) * r;
            q = 2 * (q - r);
            if (q > 0)
                t = -t;
            q = std::fabs(q);
            const double previous = e;
            e = d;
            // The parabolic step is taken only if it is shorter than half the step before last and
            // lands inside (a, b). A q of 0, from points on a straight line, fails the first
            // comparison, so the division below is not reached.
            if (std::fabs(t) < std::fabs(0.5 * q * previous) && t > q * (a - x) && t < q * (b - x)) {
                d = t / q;
                const double u = x + d;
                // Too close to an end of the interval, the step becomes the smallest useful one,
                // towards the middle.
                if (u - a < tol2 || b - u < tol2)
                    d = middle > x ? tol1 : -tol1;
                golden_step = false;
            }
        }
        if (golden_step) {
            // Steps into the larger part. On [0, 1] with x = 0.381966, e is 0.618034 and d is
            // 0.236068, so the next point is 0.618034.
            e = x >= middle ? a - x : b - x;
            d = golden * e;
        }
        // Points closer to x than tol1 would tell nothing new, so the step is stretched to at
        // least that.
        const double u = std::fabs(d) >= tol1 ? x + d : x + (d > 0 ? tol1 : -tol1);
        const double fu = f(u);
        // When u is no worse, the old x becomes the end on the far side from u; otherwise u itself
        // becomes an end. Either way the best point stays inside [a, b].
        if (fu <= fx) {
            (u >= x ? a : b) = x;
            v = w, fv = fw, w = x, fw = fx, x = u, fx = fu;
        } else {
            (u < x ? a : b) = u;
            if (fu <= fw || w == x) {
                v = w, fv = fw, w = u, fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u, fv = fu;
            }
        }
    }
    *xmin = x;
    // Reaching the iteration limit is not reported; the best point found is returned as it is.
    return fx;
}

// The minimum of the objective along p + t d with every variable kept in its
// range: Brent over the allowed part of the line. p moves there and d becomes
// the step taken.
double line_minimum(Synthesis &s, std::vector<double> &p, std::vector<double> &d, double fp)
{
    // The bounds are on the multiplier t, not on the variables; each variable that moves along d
    // narrows them.
    double lo = -1e10, hi = 1e10;
    for (size_t j = 0; j < p.size(); ++j)
        if (d[j] != 0) {
            // A negative d[j] swaps the two quotients, hence the min and max. With p = 2, limits 1
            // and 5 and d = -1 they are 1 and -3, so t may run from -3 to 1.
            const double a = (s.variables[j].low - p[j]) / d[j], b = (s.variables[j].high - p[j]) / d[j];
            lo = std::max(lo, std::min(a, b));
            hi = std::min(hi, std::max(a, b));
        }
    // No room to move along d: p and d stay as they are.
    if (!(hi > lo))
        return fp;
    std::vector<double> trial(p.size());
    auto along = [&](double t) {
        // Rounding in p + t d can step just over a limit, so each coordinate is clamped again.
        for (size_t j = 0; j < p.size(); ++j)
            trial[j] = std::min(std::max(p[j] + t * d[j], s.variables[j].low), s.variables[j].high);
        return objective(s, trial);
    };
    double t = 0;
    const double f = brent(along, lo, hi, &t);
    // Without a real improvement p and d are untouched, so a line search cannot make the point
    // worse.
    if (!(f < fp))
        return fp;
    for (size_t j = 0; j < p.size(); ++j) {
        const double moved = std::min(std::max(p[j] + t * d[j], s.variables[j].low), s.variables[j].high);
        // d is stored as the difference after clamping, so it is the step really made. powell
        // passes its own direction vectors, which are rescaled by this.
        d[j] = moved - p[j];
        p[j] = moved;
    }
    return f;
}

// Powell's direction-set method from p (identity directions); 0 converged,
// 1 the iteration limit, 2 the start point cannot be evaluated.
int powell(Synthesis &s, std::vector<double> &p, double *fmin)
{
    const size_t n = p.size();
    std::vector<std::vector<double>> directions(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < n; ++i)
        directions[i][i] = 1;
    double f = objective(s, p);
    // This return comes before p is moved and leaves *fmin unset, so callers give f a value
    // beforehand.
    if (f >= kHuge) {
        PrintErrorMessages(5, nullptr, "    Initial VadoZeda values are out of range.\n");
        return 2;
    }
    std::vector<double> start = p, extrapolated(n), mean(n);
    for (int iteration = 1;; ++iteration) {
        const double fp = f;
        size_t biggest = 0;
        double decrease = 0;
        for (size_t i = 0; i < n; ++i) {
            const double before = f;
            f = line_minimum(s, p, directions[i], f);
            // Remembers the direction that brought the largest single drop; it is the candidate
            // for replacement below.
            if (before - f > decrease) {
                decrease = before - f;
                biggest = i;
            }
        }
        // Converged means that a full round over the directions no longer lowers f noticeably, or
        // that f is practically 0. It does not mean that the targets are met, so the callers
        // compare f with 1e-4 themselves.
        if (2 * std::fabs(fp - f) <= 1e-10 * (std::fabs(fp) + std::fabs(f)) || f < 1e-14) {
            *fmin = f;
            return 0;
        }
        if (iteration >= 200) {
            *fmin = f;
            return 1;
        }
        for (size_t j = 0; j < n; ++j) {
            // Looks as far again along the whole round's move: from start 1 to p 3 the trial is 5,
            // or the upper limit if that is lower.
            extrapolated[j] = std::min(std::max(2 * p[j] - start[j], s.variables[j].low), s.variables[j].high);
            mean[j] = p[j] - start[j];
            start[j] = p[j];
        }
        const double fe = objective(s, extrapolated);
        // The average direction is adopted only if going further still helps and the round's gain
        // did not come mostly from one direction with the curvature already used up. With fp = 10,
        // f = 6, fe = 5 and decrease = 3 the expression is 6 - 75 = -69, so it is adopted.
        if (fe < fp && 2 * (fp - 2 * f + fe) * (fp - f - decrease) * (fp - f - decrease) - decrease * (fp - fe) * (fp - fe) < 0) {
            f = line_minimum(s, p, mean, f);
            // The last direction fills the place of the dropped one and the new one goes last, so
            // the set keeps n members even when `biggest` is the last.
            directions[biggest] = directions[n - 1];
            directions[n - 1] = mean;
        }
    }
}

// The free variables _lcOptVar1, _lcOptVar2, ... with their ranges; false
// after a message.
bool free_variables(Synthesis &s)
{
    // Names that may go without explicit limits. They are compared exactly, case included, with
    // the part after the last dot, so `sub.W` qualifies as W.
    static const char *const dimensions[] = {"W", "L", "S", "D", "DI", "DO", "Di", "Do", "WO", "A", "B", "G"};
    const CircuitVariableServices *services = circuit_variable_services();
    for (int n = 1;; ++n) {
        std::string name;
        double unused = 0;
        // The list ends at the first number that is missing or does not hold a string: without
        // _lcOptVar2, _lcOptVar3 is not looked at.
        if (!variable_value(("_lcOptVar" + std::to_string(n)).c_str(), &unused, &name) || name.empty())
            break;
        FreeVariable v;
        v.name = name;
        v.id = services && services->resolve ? services->resolve(nullptr, name.c_str()) : nullptr;
        if (!v.id || !variable_value(name.c_str(), &v.start)) {
            PrintErrorMessages(5, nullptr, "    `%s' does not exist.\n", name.c_str());
            return false;
        }
        const size_t dot = name.rfind('.');
        const std::string leaf = dot == std::string::npos ? name : name.substr(dot + 1);
        bool has_default = false;
        for (const char *d : dimensions)
            has_default = has_default || leaf == d;
        // A limit that is not found leaves its default here, so a listed dimension may set just
        // one of the two; other names need both.
        double low = 1e-9, high = 1;
        const bool got_low = variable_value(("_lcOptVar" + std::to_string(n) + "_Min").c_str(), &low);
        const bool got_high = variable_value(("_lcOptVar" + std::to_string(n) + "_Max").c_str(), &high);
        // Stored before the limits are checked, so that the caller's release also covers this id
        // when a check below fails.
        s.variables.push_back(v);
        if (!has_default && !(got_low && got_high)) {
            PrintErrorMessages(5, nullptr, "    Min/Max for `%s' not present.\n", name.c_str());
            return false;
        }
        // A start inside the limits means that a multiplier of 0, staying put, is allowed in every
        // later line search.
        if (v.start < low || v.start > high) {
            PrintErrorMessages(5, nullptr, "    The variable `%s'= %e is set outside the allowed range (%e, %e).\n",
                               name.c_str(), v.start, low, high);
            return false;
        }
        s.variables.back().low = low;
        s.variables.back().high = high;
    }
    if (s.variables.empty()) {
        PrintErrorMessages(5, nullptr, "    No free independent variables specified for VadoZeda Synthesis.\n");
        return false;
    }
    return true;
}

bool read_targets(Synthesis &s)
{
    // A slot is a target exactly when the variable _lcTarget_ plus the slot's name has a numeric
    // value.
    for (int k = 0; k < kVadoZedaSlots; ++k)
        s.is_target[k] = variable_value((std::string("_lcTarget_") + GetVadoZedaParamName(k)).c_str(), &s.target[k]);
    bool ok = true;
    for (int k = 0; k < kVadoZedaSlots; ++k) {
        if (!s.is_target[k])
            continue;
        const double t = s.target[k];
        // Slots 0 to 2 and from 9 up must be above 0, slot 7 below 0, and the others may be 0 but
        // not negative. The comparisons are written negated so that NaN is refused too. The loop
        // does not stop at a bad target, so all of them are reported in one run.
        const bool positive = k == 0 || k == 1 || k == 2 || k >= 9, negative = k == 7;
        if (positive && !(t > 0)) {
            PrintErrorMessages(5, nullptr, "    Parameter %s must be positive (%g is an invalid target).\n",
                               GetVadoZedaParamName(k), t);
            ok = false;
        } else if (negative && !(t < 0)) {
            PrintErrorMessages(5, nullptr, "    Parameter %s must be negative (%g is an invalid target).\n",
                               GetVadoZedaParamName(k), t);
            ok = false;
        } else if (!positive && !negative && !(t >= 0)) {
            PrintErrorMessages(5, nullptr, "    Parameter %s cannot be negative (%g is an invalid target).\n",
                               GetVadoZedaParamName(k), t);
            ok = false;
        }
    }
    // Slot 1 must be strictly above slot 2 when both are wanted, which is checked only if every
    // target passed its own test.
    if (ok && s.is_target[1] && s.is_target[2] && !(s.target[1] > s.target[2])) {
        PrintErrorMessages(5, nullptr, "    %s (%g) must be less than %s (%g).\n", GetVadoZedaParamName(2), s.target[2],
                           GetVadoZedaParamName(1), s.target[1]);
        ok = false;
    }
    return ok;
}

// Moves the targets from what p achieves to the wanted values in steps the
// minimiser can follow; true when the wanted values were reached.
bool continuation(Synthesis &s, std::vector<double> &p)
{
    // Called for its side effect: it leaves in the slots what the model achieves at p.
    objective(s, p);
    double from[kVadoZedaSlots], to[kVadoZedaSlots];
    for (int k = 0; k < kVadoZedaSlots; ++k) {
        // A slot with no achieved value starts at its wanted one, so its target does not move.
        from[k] = VadoZedaSlotValid(k) ? VadoZedaSlotValue(k) : s.target[k];
        to[k] = s.target[k];
    }
    std::string marks = "\n";
    double t = 0, step = 0.5;
    // Each failure halves the step, so from 0.5 it takes 16 failures in a row to give up.
    while (step > 1e-5) {
        // Steps are capped at the full target. For example, success at 0.5 doubles the step to 1,
        // which is cut back to 0.5 to reach 1; if that fails, 0.75 is tried next.
        double lambda = std::min(t + step, 1.0);
        step = lambda - t;
        for (int k = 0; k < kVadoZedaSlots; ++k)
            s.target[k] = (1 - lambda) * from[k] + lambda * to[k];
        // The minimiser works on a copy, so after a failed step p is still the solution of the
        // last target reached.
        std::vector<double> copy = p;
        double f = kHuge;
        // Hitting the iteration limit is accepted here as long as the distance to the intermediate
        // target is small.
        if (powell(s, copy, &f) != 2 && f < 1e-4) {
            marks += "+";
            t = lambda;
            p = copy;
            if (t >= 1)
                break;
            step *= 2;
        } else {
            marks += "-";
            step /= 2;
        }
    }
    print_checked(marks + "\n");
    return t >= 1;
}

// ---- The analysis -------------------------------------------------------------

void *CreateVadoZedaAnalysis(const char *, int count, const AnalysisParamView *params, char **)
{
    auto *record = new (std::nothrow) VadoZedaRecord();
    if (!record) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    // A value other than the integers 0 and 1 is ignored, which leaves the line analysis; if the
    // parameter is repeated, the last valid value counts.
    for (int i = 0; i < count; ++i)
        if (params[i].id == 1 && params[i].value && params[i].value->ndims == 0 &&
            params[i].value->type == SYM_INTEGER && (params[i].value->value.i == 0 || params[i].value->value.i == 1))
            record->synthesis = params[i].value->value.i;
    return record;
}

void *CreateVadoZedaFromParams(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(CreateVadoZedaAnalysis, name, count, params, error);
}

void DestroyVadoZeda(void *record) { delete static_cast<VadoZedaRecord *>(record); }

int line_analysis()
{
    double frequency = 0;
    if (!variable_value("_lcFreq", &frequency)) {
        PrintErrorMessages(5, nullptr, "VadoZeda frequency not specified\n");
        return 5;
    }
    InstKnot *instance = line_calculator_instance();
    if (!instance) {
        PrintErrorMessages(5, nullptr, "A VadoZeda-compatible model is not present\n");
        return 5;
    }
    // The model is given radians per second, and the sign of the frequency is dropped: -1e9 Hz is
    // evaluated at 6.283e9.
    const int status = evaluate_line(instance, 2 * M_PI * std::fabs(frequency));
    // An error level above 3 on the circuit fails the analysis even when the evaluation itself
    // answered 0.
    const bool failed = status != 0 || (gCircuit && gCircuit->ErrorLevel > 3);
    if (!print_checked(failed ? "\n**** Analysis failed. ****\n\n" : "\n**** Analysis completed successfully. ****\n\n"))
        return 5;
    return failed ? 5 : 0;
}

int synthesis(std::string *report)
{
    Synthesis s;
    double frequency = 0;
    if (!variable_value("_lcFreq", &frequency)) {
        PrintErrorMessages(5, nullptr, "    VadoZeda frequency not specified\n");
        return 5;
    }
    s.omega = 2 * M_PI * std::fabs(frequency);
    const CircuitVariableServices *services = circuit_variable_services();
    // Has to run once on every way out after free_variables has begun. It does not reset the ids,
    // so a second call would release them twice.
    auto release = [&] {
        for (FreeVariable &v : s.variables)
            if (v.id && services)
                services->release(v.id);
    };
    if (!free_variables(s) || !read_targets(s)) {
        release();
        return 5;
    }
    s.instance = line_calculator_instance();
    if (!s.instance) {
        PrintErrorMessages(5, nullptr, "A VadoZeda-compatible model is not present\n");
        release();
        return 5;
    }
    std::vector<double> p(s.variables.size());
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = s.variables[i].start;
    // powell moves p, and the continuation must begin again from the untouched start values.
    const std::vector<double> start = p;
    double f = kHuge;
    int result = powell(s, p, &f);
    bool converged = result == 0 && f <= 1e-4;
    if (result == 2) {
        release();
        return 5;
    }
    if (!converged) {
        p = start;
        converged = continuation(s, p);
        if (!converged)
            PrintErrorMessages(3, nullptr,
                               "    Unable to converge. Will output the best approximation that was found.\n");
    }
    // The final values are set before the evaluation whose results are told.
    for (size_t i = 0; i < p.size(); ++i)
        set_variable(s.variables[i], p[i]);
    const int status = evaluate_line(s.instance, s.omega);
    char line[512];
    // Recorded before the status is tested, so the variables can still be listed by
    // vadozeda_result_lines when the last evaluation failed.
    final_values.clear();
    for (size_t i = 0; i < p.size(); ++i)
        final_values.emplace_back(s.variables[i].name, p[i]);
    for (size_t i = 0; i < p.size(); ++i) {
        std::snprintf(line, sizeof line, "%s = %g  (%g mil)\n", s.variables[i].name.c_str(), p[i], p[i] / kMil);
        *report += line;
    }
    release();
    if (status != 0) {
        print_checked("\n**** Synthesis failed. ****\n\n");
        return 5;
    }
    print_checked(converged ? "\n**** Synthesis completed successfully. ****\n\n"
                            : "\n**** Synthesis completed without adequate convergence. ****\n\n");
    return converged ? 0 : 5;
}

int setup_synthesis(std::string *report)
{
    SetVadoZedaSuppressError(0);
    // Set before the run, so a failed synthesis still counts as the last run.
    current_analysis = 2;
    return synthesis(report);
}

// Runs the analysis or the synthesis and prints the results; the run goes on
// with its other analyses, and a failure is the analysis's status.
int DoVadoZedaAnalysis(Analysis *analysis, ceh_sensitivity_descriptor *, const char *, const char *, int)
{
    const auto *record = static_cast<const VadoZedaRecord *>(analysis->private_record);
    SetVadoZedaSuppressError(0);
    std::string report;
    const int status = record && record->synthesis ? setup_synthesis(&report) : setupVadozeda();
    if (status != 0)
        return status;
    // slot_lines reads what the last evaluation left in the slots, so no other evaluation may come
    // between the run and this line.
    const std::string text =
        (record && record->synthesis ? "Synthesis Results:\n" + report : std::string("Analysis Results:\n")) +
        slot_lines();
    return print_checked(text) ? 0 : 5;
}

} // namespace

int setupVadozeda()
{
    SetVadoZedaSuppressError(0);
    current_analysis = 1;
    return line_analysis();
}

// The report text is dropped; the caller fetches the results through vadozeda_result_lines.
int setupSynthesis()
{
    std::string report;
    return setup_synthesis(&report);
}

bool vadozeda_result_lines(std::vector<std::string> *lines)
{
    if (current_analysis == 0)
        return false;
    char line[512];
    if (current_analysis == 2)
        for (const auto &[name, value] : final_values) {
            // The hierarchy path is cut off here: `sub.W` is sent as W.
            const size_t dot = name.rfind('.');
            std::snprintf(line, sizeof line, "%s = %g\n", (dot == std::string::npos ? name : name.substr(dot + 1)).c_str(),
                          value);
            lines->push_back(line);
        }
    for (int k = 0; k < kVadoZedaSlots; ++k)
        if (VadoZedaSlotValid(k)) {
            std::snprintf(line, sizeof line, "%s = %g\n", GetVadoZedaParamName(k), VadoZedaSlotValue(k));
            lines->push_back(line);
        }
    // Results are handed out once per run; a second request answers false until another run has
    // been made.
    current_analysis = 0;
    return true;
}

// Forgets the last run and its variables but does not touch the slots.
void reinit_vadozeda()
{
    current_analysis = 0;
    final_values.clear();
}

AnalysisDescriptor gVadoZedaTestDescriptor = {"VadoZedaTest",
                                              "VadoZeda Test",
                                              static_cast<int>(std::size(VadoZedaParams)),
                                              VadoZedaParams,
                                              nullptr,
                                              nullptr,
                                              0x8360,
                                              DoVadoZedaAnalysis,
                                              CreateVadoZedaFromParams,
                                              nullptr,
                                              DestroyVadoZeda};
