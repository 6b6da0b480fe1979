// Parsing of the older optimiser's options. Each value is stored even when
// it draws a message, except a stopping tolerance that is not positive,
// which keeps the one before.
#include "optimizer/opt_options.h"

#include <climits>
#include <cmath>

namespace {

// The messages are constant strings, so the pointer handed out stays valid and nobody frees it.
// Each takes exactly one string argument.
const char *const kNeedInteger = "Expected an integer for parameter `%s'.\n";
const char *const kNeedReal = "Expected a real number for parameter `%s'.\n";
const char *const kNeedPositive = "Value of `%s' should be positive.\n";
const char *const kNeedNonnegative = "Value of `%s' should not be negative.\n";
const char *const kNeedNonzero = "Value of `%s' should be nonzero.\n";

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
int clamp_int(long long v)
{
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

} // namespace

// Puts back every member's default, including a null name and the gradient-only phases, so a
// caller's name has to be set afterwards.
void opt_set_optimization_default_options(OptOptions *options)
{
    *options = OptOptions();
}

// Returning 1 means only that the id is known. A value of the wrong kind also returns 1, with a
// message and nothing stored.
int opt_parse_optimization_options(OptOptions *o, int id, const OptOptionValue &value, const char **message)
{
    *message = nullptr;
    switch (id) {
    case kOptP:
    case kOptGradientNumIters:
    case kOptRandomNumIters:
    case kOptUseFiniteDiff:
    case kOptStatusLevel:
    case kOptRandom:
    case kOptGradient:
    case kOptHybrid:
    case kOptSeed:
    case kOptStepsPerUpdate: {
        if (value.kind != OptOptionValue::kInteger) {
            *message = kNeedInteger;
            return 1;
        }
        long long v = value.integer;
        int iv = clamp_int(v);
        // The three cases that break go on to the shared check for a positive value below; the
        // others return by themselves because 0 is valid for them. Flags and signs are tested on
        // the unclamped v.
        switch (id) {
        case kOptP:
            o->p = iv;
            break;
        case kOptGradientNumIters:
            o->gradient_num_iters = iv;
            break;
        case kOptRandomNumIters:
            o->random_num_iters = iv;
            break;
        case kOptUseFiniteDiff:
            o->use_finite_diff = v != 0;
            return 1;
        case kOptRandom:
            o->random = v != 0;
            return 1;
        case kOptGradient:
            o->gradient = v != 0;
            return 1;
        case kOptHybrid:
            o->hybrid = v != 0;
            return 1;
        case kOptSeed:
            // Takes the magnitude in unsigned arithmetic, where even the most negative value has
            // one. Seeds 5 and -5 are the same seed.
            o->seed = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
            o->seed_given = 1;
            return 1;
        case kOptStatusLevel:
            o->status_level = iv;
            if (v < 0)
                *message = kNeedNonnegative;
            return 1;
        case kOptStepsPerUpdate:
            o->steps_per_update = iv;
            if (v < 0)
                *message = kNeedNonnegative;
            return 1;
        default:
            break;
        }
        if (v <= 0)
            *message = kNeedPositive;
        return 1;
    }
    case kOptReward:
    case kOptPenalty:
    case kOptMinCost:
    case kOptStoppingTol: {
        // Whole numbers are welcome where a real is expected. A value of another kind is refused
        // just below, before anything is stored.
        double x = value.kind == OptOptionValue::kInteger ? (double)value.integer : value.real;
        if (value.kind == OptOptionValue::kOther || !std::isfinite(x)) {
            *message = kNeedReal;
            return 1;
        }
        // The tolerance is tested with its sign, before the magnitude is taken for the other
        // three.
        if (id == kOptStoppingTol) {
            if (x > 0)
                o->stopping_tol = x;
            else
                *message = kNeedPositive;
            return 1;
        }
        // A negative reward, penalty or minimum cost is stored without its sign and draws no
        // message: -2 becomes 2. Zero is stored as well, but is reported for all except the
        // minimum cost.
        double a = std::fabs(x);
        (id == kOptReward ? o->reward : id == kOptPenalty ? o->penalty : o->min_cost) = a;
        if (id != kOptMinCost && a == 0)
            *message = kNeedNonzero;
        return 1;
    }
    default:
        return 0;
    }
}

// Derives the phases from the mode flags, so it has to run after the last option is parsed. Hybrid
// overrides the other two; `gradient` matters only together with `random`, since without `random`
// the gradient phase runs anyway.
void opt_process_optimization_options(OptOptions *o)
{
    if (o->hybrid) {
        o->gradient_phase = 1;
        o->random_phase = 1;
    } else if (!o->random) {
        o->gradient_phase = 1;
        o->random_phase = 0;
    } else if (o->gradient) {
        o->gradient_phase = 1;
        o->random_phase = 1;
    } else {
        o->gradient_phase = 0;
        o->random_phase = 1;
    }
}
