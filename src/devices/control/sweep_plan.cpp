// "SweepPlan": a list of sweep points (a linear, per-decade, logarithmic or
// stepped range, single points, and the points of other sweep plans it names)
// that analyses expand into their sweep values. It loads nothing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "admin/device_registry.h"
#include "devices/freq_plan.h"
#include "devices/kind_registry.h"
#include "devices/device_support.h"
#include "qcl/qcl.h"

using namespace devices;

namespace {

constexpr double kMaxSteps = 2147483646.0;
// Turns a base-10 logarithm into a natural one, so that exp() of the product gives a ratio.
constexpr double kLn10 = 2.302585093;
constexpr const char *kExpectedFinite = "Value of `%s' should be a finite number.\n";

// The numbers matter: kLinear, kDecade and kLogarithmic equal the ids of Lin, Dec and Log minus 5,
// which QueryStim and ModifyStimParam rely on.
enum SweepType { kNone = 0, kLinear = 1, kDecade = 2, kLogarithmic = 3, kByStep = 4 };

// Start, Stop, Step, Points and type describe the range, and ComputeStepSize brings Step and
// Points into line with the rest. For the geometric types Step is a factor, otherwise an
// increment. points holds the separate Pt values. references are the names as given and resolved
// the plans found for them: the record owns both lists, but not the plans the nodes point to.
struct SweepPlanInstance {
    double Start, Stop, Step;
    int Points;
    short type;
    int point_count;
    double *points;
    int Reverse;
    int Sort;
    int Sort_given;
    StimReference *references;
    StimInstanceNode *resolved;
};

ParamDef StimInstParams[] = {
    {1, "Start", 0, "start value for stimulus sweep",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeReal},
    {2, "Stop", 0, "stop value for stimulus sweep",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeReal},
    {3, "Center", 0, "center value for stimulus sweep",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeReal},
    {4, "Span", 0, "span for stimulus sweep", kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeReal},
    {5, "Step", 0, "step for linear stimulus sweep",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeReal},
    {6, "Lin", 0, "points in a linear stimulus sweep",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeInteger},
    {7, "Dec", 0, "points per decade in a logarithmic stimulus sweep",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeInteger},
    {8, "Log", 0, "points in a logarithmic stimulus sweep",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeInteger},
    {9, "SweepPlan", 0, "SweepPlan instance/path name to append to sweep",
     kParamSettable, nullptr, kTypeInstance | kTypeString | kTypeOneIndex},
    {11, "Reverse", 0, "sweep in reverse direction", kParamSettable, nullptr, kTypeBoolean},
    {12, "Sort", 0, "sort in ascending value", kParamSettable, nullptr, kTypeBoolean},
    {10, "Pt", 0, "add point to SweepPlan (repeatable)", kParamSettable, nullptr, kTypeReal},
};

SweepPlanInstance *plan_of(InstKnot *instance) { return record_of<SweepPlanInstance>(instance); }

// A point count as an int; counts of 2147483646 or more overflow and leave a
// message in an empty slot.
int CheckNumberOfSteps(double value, char **slot, bool *overflow = nullptr)
{
    // Tested while the value is still a double, since converting one beyond int range is
    // undefined. The conversion cuts off the fraction, so callers add 0.5 to round: 5 points
    // arrive as 5.5 and leave as 5.
    if (value >= kMaxSteps) {
        if (overflow)
            *overflow = true;
        if (slot && !*slot) {
            char text[64];
            std::snprintf(text, sizeof text, "Sweep requires more than %d points.\n", (int)kMaxSteps);
            *slot = StringSave(text);
        }
        return 1;
    }
    return (int)value;
}

bool error_level_above_3() { return gCircuit && gCircuit->ErrorLevel > 3; }

// Why a range cannot be expanded, or null: ends or a step that are not finite
// numbers collapse into one meaningless point, and a zero step never moves
// from Start towards a different Stop.
const char *range_fault(const SweepPlanInstance *s)
{
    if (s->type == kNone)
        return nullptr;
    // The difference is tested on its own because two finite ends can be too far apart: 1e308 and
    // -1e308 are finite, but their distance overflows to infinity.
    if (!std::isfinite(s->Start) || !std::isfinite(s->Stop) || !std::isfinite(s->Stop - s->Start) ||
        !std::isfinite(s->Step))
        return "the sweep range is not finite";
    if (s->type == kByStep && s->Step == 0 && s->Start != s->Stop)
        return "`Step' is zero";
    return nullptr;
}


// Turns the requested range into what AppendStimPoints consumes, a total point count and a step.
// An excessive count is reported through slot, not by a return value.
void ComputeStepSize(InstKnot *instance, char **slot)
{
    SweepPlanInstance *s = plan_of(instance);
    bool overflow = false;
    // A geometric sweep multiplies its way from Start to Stop, so it can neither reach 0 nor
    // change sign; two negative ends are allowed. The count is kept on the switch: Dec 10 from 0
    // to 100 becomes a linear sweep of 10 points.
    if ((s->type == kDecade || s->type == kLogarithmic) &&
        (s->Start == 0 || s->Stop == 0 || (s->Start < 0) != (s->Stop < 0))) {
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    Logarithmic sweep cannot include 0.0 in `%s'.\n    Switching to linear sweep.\n",
                           instance_path(instance));
        s->type = kLinear;
    }
    switch (s->type) {
    case kLinear:
        s->Points = CheckNumberOfSteps(s->Points + 0.5, slot, &overflow);
        // n points span n - 1 intervals: 0 to 10 in 5 points gives a step of 2.5. A single point
        // needs no step and would divide by zero.
        if (s->Points > 1)
            s->Step = (s->Stop - s->Start) / (s->Points - 1);
        break;
    case kDecade: {
        // Points comes in as points per decade and leaves as the total. With 10 per decade from 1
        // to 1000 there are 3 decades, so 31.5 is cut to 31 points and the factor is 10^(1/10),
        // about 1.259. The 1.5 is one for the end point plus one half for rounding.
        double decades = std::fabs(std::log10(s->Stop / s->Start));
        int n = CheckNumberOfSteps(s->Points * decades + 1.5, slot, &overflow);
        // After an overflow n is only the placeholder 1, so Points and Step are left untouched.
        if (error_level_above_3() || overflow)
            break;
        if (n > 1)
            s->Step = std::exp(std::log10(s->Stop / s->Start) * kLn10 / (n - 1));
        s->Points = n;
        break;
    }
    case kLogarithmic:
        s->Points = CheckNumberOfSteps(s->Points + 0.5, slot, &overflow);
        if (s->Points > 1)
            s->Step = std::exp(std::log10(s->Stop / s->Start) * kLn10 / (s->Points - 1));
        break;
    case kByStep:
        if (s->Step != 0) {
            // Counts the points including both ends. From 0 to 1 by 0.3 gives 4.33, which is
            // rounded up to 5: 0, 0.3, 0.6, 0.9 and then Stop itself after a shorter last step. A
            // fraction up to 0.01 is taken for rounding noise and cut off. The minimum of 2 leaves
            // room for both ends when the step is larger than the range.
            double m = std::max(std::fabs((s->Stop - s->Start) / s->Step) + 1, 2.0);
            if (m - std::floor(m) > 0.01)
                m = std::ceil(m) + 0.1;
            int n = CheckNumberOfSteps(m, slot, &overflow);
            if (error_level_above_3() || overflow)
                break;
            // The sign of the step follows the direction from Start to Stop, so a Step of 1 also
            // works for a sweep from 10 down to 0.
            s->Step = s->Stop < s->Start ? -std::fabs(s->Step) : std::fabs(s->Step);
            s->Points = n;
        } else {
            s->Points = 0;
        }
        break;
    default:
        s->Step = 0;
        s->Points = 0;
    }
    // A range yields at least one point; AppendStimPoints then writes Stop alone, and
    // CountStimPoints can add Points without a check.
    if (s->Points < 1 && s->type != kNone)
        s->Points = 1;
}

// Start and Stop from the limits given; false when no limit was given.
bool settle_limits(InstKnot *instance, SweepPlanInstance *s, const bool *given, double center, double span)
{
    // The tests run in order of precedence: Start with Stop, then Center with Span, then Center or
    // Span with one end, then one limit alone. Center 10 and Span 4 give 8 to 12; Start 2 and
    // Center 5 give 2 to 8; Span 6 alone gives 0 to 6.
    const char *path = instance_path(instance);
    bool start = given[1], stop = given[2], has_center = given[3], has_span = given[4];
    if (start && stop) {
        if (has_center || has_span)
            PrintErrorMessages(kLevelWarning, nullptr,
                               "    Too many sweep limit specifiers given in `%s'.\n"
                               "    All but Start and Stop were ignored.\n",
                               path);
    } else if (has_center) {
        if (has_span) {
            if (start || stop)
                PrintErrorMessages(kLevelWarning, nullptr,
                                   "    Too many sweep limit specifiers given in `%s'.\n"
                                   "    All but center and span were ignored.\n",
                                   path);
            s->Start = center - span / 2;
            s->Stop = center + span / 2;
        } else if (start) {
            s->Stop = 2 * center - s->Start;
        } else if (stop) {
            s->Start = 2 * center - s->Stop;
        } else {
            s->Start = s->Stop = center;
        }
    } else if (has_span) {
        if (start)
            s->Stop = s->Start + span;
        else if (stop)
            s->Start = s->Stop - span;
        else {
            s->Start = 0;
            s->Stop = span;
        }
    } else if (stop) {
        s->Start = 0;
    } else if (start) {
        s->Stop = s->Start;
    } else {
        return false;
    }
    return true;
}

int CreateStimInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    SweepPlanInstance *s = new_record<SweepPlanInstance>(instance);
    if (!s)
        return 0;
    // Sorting is the default; Sort_given records whether the plan stated it, which CreateStimArray
    // needs to tell a default from a request.
    s->Sort = 1;
    bool given[5] = {}; // by id: Start, Stop, Center, Span
    double center = 0, span = 0;
    bool too_many_steps = false;
    std::vector<double> points;
    for (const DeviceParamView &p : param_views(count, params)) {
        double x;
        long n;
        switch (p.id) {
        case 1:
        case 2:
        case 3:
        case 4:
            if (!read_real(p.value, &x)) {
                set_error(error, kExpectedNumber, p.name);
                break;
            }
            if (!std::isfinite(x)) {
                set_error(error, kExpectedFinite, p.name);
                break;
            }
            given[p.id] = true;
            (p.id == 1 ? s->Start : p.id == 2 ? s->Stop : p.id == 3 ? center : span) = x;
            break;
        case 5:
        case 6:
        case 7:
        case 8: {
            // The first accepted step specifier wins. type is set only after a value has passed
            // its checks, so a rejected Lin does not block a later Step; further ones are ignored
            // and lead to one warning after the loop.
            if (s->type != kNone) {
                too_many_steps = true;
                break;
            }
            if (p.id == 5) {
                if (!read_real(p.value, &x)) {
                    set_error(error, kExpectedNumber, p.name);
                    break;
                }
                if (!std::isfinite(x)) {
                    set_error(error, kExpectedFinite, p.name);
                    break;
                }
                s->type = kByStep;
                s->Step = x;
                break;
            }
            if (!read_rounded(p.value, &n)) {
                set_error(error, kExpectedNumber, p.name);
                break;
            }
            if (n < 1) {
                set_error(error, kExpectedPositive, p.name);
                break;
            }
            s->type = p.id == 6 ? kLinear : p.id == 7 ? kDecade : kLogarithmic;
            s->Points = (int)n;
            break;
        }
        case 9:
            if (const char *message = ParseStimParameter(&s->references, p.value, p.index_count, p.indices))
                set_error(error, message, p.name);
            break;
        case 10:
            if (!read_real(p.value, &x))
                set_error(error, kExpectedNumber, p.name);
            else if (!std::isfinite(x))
                set_error(error, kExpectedFinite, p.name);
            else
                points.push_back(x);
            break;
        case 11:
        case 12:
            if (!p.value || p.value->type != SYM_INTEGER || p.value->ndims != 0) {
                set_error(error, kExpectedInteger, p.name);
                break;
            }
            (p.id == 11 ? s->Reverse : s->Sort) = p.value->value.i;
            if (p.id == 12)
                s->Sort_given = 1;
            break;
        default:
            warn_unsupported("Warning: parameter %s for SweepPlan instance ", p.name, instance_path(instance));
        }
    }
    if (!points.empty()) {
        // Copied from the vector into qcl memory because DestroyStimInstance releases the array
        // with qcl_free.
        s->points = static_cast<double *>(qcl_malloc(points.size() * sizeof(double)));
        if (!s->points) {
            raise_memory_error();
            return 0;
        }
        std::copy(points.begin(), points.end(), s->points);
        s->point_count = (int)points.size();
    }
    if (too_many_steps)
        PrintErrorMessages(kLevelWarning, nullptr, "    Too many step specifiers given on `%s'.\n", instance_path(instance));
    // Without any limit there is no range, so a step specifier is dropped with a warning; the plan
    // then consists of its Pt values and the plans it names.
    if (!settle_limits(instance, s, given, center, span)) {
        if (s->type != kNone)
            PrintErrorMessages(kLevelWarning, nullptr, "    Insufficient sweep limit specifiers given in `%s'.\n",
                               instance_path(instance));
        s->type = kNone;
    } else {
        if (s->type == kNone) {
            bool linear = s->Start == 0 || s->Stop == 0 || s->Start * s->Stop < 0 || s->Start / s->Stop < 10;
            s->type = linear ? kLinear : kLogarithmic;
            s->Points = 50;
        }
        if (s->Start == s->Stop && s->type != kLinear)
            s->Points = 1;
    }
    // Runs after the limits are settled, since step and count depend on them. range_fault looks at
    // the computed Step and so comes last.
    ComputeStepSize(instance, error);
    if (const char *fault = range_fault(s); fault && !(error && *error))
        set_error_text(error, (std::string(fault) + ".\n").c_str()); // the front end names the plan
    return 0;
}

// free_stim_nodes releases the links only; the plans they point to are instances of their own.
// Setup leaves references null, so freeing that list matters for a plan that was never set up.
void DestroyStimInstance(InstKnot *instance)
{
    SweepPlanInstance *s = plan_of(instance);
    if (s) {
        qcl_free(s->points);
        free_stim_references(s->references);
        free_stim_nodes(s->resolved);
    }
    destroy_record(instance);
}

int SetUpStim(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        SweepPlanInstance *s = plan_of(instance);
        // This call empties references, so a second setup adds no duplicate nodes to resolved.
        NameListToInstanceList(instance, instance_path(instance), &s->references, &s->resolved);
    });
    return 0;
}

// The owner's scope climbed one level per leading '#', joined to the rest.
std::string expand_prefix(const char *owner_path, const char *name)
{
    // For an owner `A.B.sweep' the scope starts as `A.B'. The name `X' then gives `A.B.X', `#X'
    // gives `A.X', `##X' gives `X' and `#' alone gives `A'. Climbing past the top leaves the scope
    // empty, and an empty result makes NameListToInstanceList match plans everywhere.
    std::string scope = owner_path ? owner_path : "";
    size_t dot = scope.rfind('.');
    scope = dot == std::string::npos ? "" : scope.substr(0, dot);
    while (*name == '#') {
        ++name;
        dot = scope.rfind('.');
        scope = dot == std::string::npos ? "" : scope.substr(0, dot);
    }
    if (scope.empty())
        return name;
    return *name ? scope + "." + name : scope;
}

// The plans reachable from a list, with the path that reaches them; true when
// a plan is met again on its own path (a cycle of references).
bool has_cycle(const StimInstanceNode *list, std::vector<const InstKnot *> &path, const InstKnot **culprit)
{
    for (const StimInstanceNode *node = list; node; node = node->next) {
        // path holds only the chain from the root to here, and each plan is popped after its
        // branch. A plan shared by two branches is therefore no cycle: with A naming B and C, and
        // both naming D, D is met twice but never on its own path.
        if (std::find(path.begin(), path.end(), node->instance) != path.end()) {
            *culprit = node->instance;
            return true;
        }
        path.push_back(node->instance);
        bool cycle = has_cycle(record_of<SweepPlanInstance>(node->instance)->resolved, path, culprit);
        path.pop_back();
        if (cycle)
            return true;
    }
    return false;
}

// A plan has no nodes: it is allowed under frequency conversion and maps nothing.
RFS StimRFS = {nullptr};

// Adds up what AppendStimPoints will write, nested plans included; CreateStimArray sizes its
// buffer from it, so the two have to change together. The sum is a double so that it does not
// overflow before the limit is tested. The recursion is sure to end only because has_cycle has run
// first.
double CountStimPoints(const StimInstanceNode *list)
{
    double count = 0;
    for (const StimInstanceNode *node = list; node; node = node->next) {
        const SweepPlanInstance *s = record_of<SweepPlanInstance>(node->instance);
        count += s->point_count + (s->type != kNone ? s->Points : 0) + CountStimPoints(s->resolved);
    }
    return count;
}

// Writes each plan's own points, then those of the plans it names, and returns the position after
// the last one; output must have room for CountStimPoints values. Neighbours in the list with
// equal index form a group. With sort_each, {3, 1} and {2} at index 0 and {0} at index 1 come out
// as 1, 2, 3, 0.
double *AppendStimPoints(const StimInstanceNode *list, double *output, bool sort_each)
{
    double *group = output;
    bool pending = false;
    for (const StimInstanceNode *node = list; node; node = node->next) {
        SweepPlanInstance *s = record_of<SweepPlanInstance>(node->instance);
        double *plan = output;
        for (int k = 0; k < s->point_count; ++k)
            *output++ = s->points[k];
        if (s->type != kNone && s->Points > 0) {
            // Start and Stop are written as they are, with Points - 2 values between them. The
            // last point is thus exact and carries no error summed up over the steps.
            if (s->Points > 1) {
                double value = s->Start;
                *output++ = value;
                bool geometric = s->type == kDecade || s->type == kLogarithmic;
                for (int k = 0; k < s->Points - 2; ++k) {
                    value = geometric ? value * s->Step : value + s->Step;
                    *output++ = value;
                }
            }
            *output++ = s->Stop;
        }
        if (sort_each)
            std::sort(plan, output);
        if (s->resolved)
            output = AppendStimPoints(s->resolved, output, sort_each);
        bool group_ends = !node->next || node->next->index != node->index;
        // Here the last plan of a group decides for the whole group, nested points included: its
        // Sort orders the group and its Reverse then turns it round. With Sort 0 the points stay
        // in the order written.
        if (!sort_each) {
            if (group_ends) {
                if (s->Sort)
                    std::sort(group, output);
                if (s->Reverse)
                    std::reverse(group, output);
                group = output;
            }
            continue;
        }
        if (s->Reverse)
            std::reverse(plan, output);
        // pending is set only when a group has more than one plan; such a group is sorted as one
        // run, which merges its plans. A group of one keeps the order it has by now.
        if (group_ends) {
            if (pending)
                std::sort(group, output);
            pending = false;
            group = output;
        } else {
            pending = true;
        }
    }
    return output;
}

CktDevDescriptor StimCktDevDescriptor = {
    .FreqPlanTable = &StimRFS,
};

} // namespace

// The name is pushed to the front, so the list runs backwards from the order given. indices count
// from 1 and index from 0; with no index it is 0. The return value is an error format with a place
// for the parameter name, or null. Null also comes back when memory runs out, after
// raise_memory_error and with the list unchanged.
const char *ParseStimParameter(StimReference **list, const ip_pvalue *value, int index_count,
                               const int *indices)
{
    if (index_count > 1)
        return kExpectedSingleVector;
    const char *name = read_string(value);
    if (!name)
        return "Expected a device instance name for parameter `%s'.\n";
    StimReference *node = static_cast<StimReference *>(qcl_calloc(1, sizeof(StimReference)));
    char *copy = node ? StringSave(name) : nullptr;
    if (!copy) {
        qcl_free(node);
        raise_memory_error();
        return nullptr;
    }
    node->name = copy;
    node->index = index_count == 1 ? indices[0] - 1 : 0;
    node->next = *list;
    *list = node;
    return nullptr;
}

// Turns names into plans and uses up the reference list. Pushing to the front a second time undoes
// the backwards order left by ParseStimParameter, and the stable sort then orders by index while
// plans named with equal index stay as given. Nodes already in instances are kept.
void NameListToInstanceList(InstKnot *owner, const char *owner_path, StimReference **references,
                            StimInstanceNode **instances)
{
    ModelKnot *anchor = GetModelKnotFromDescriptor(&gStimDescriptor);
    bool had_references = *references != nullptr;
    if (anchor) {
        for (StimReference *ref = *references; ref; ref = ref->next) {
            DeviceDescriptor *kind = nullptr;
            InstKnot *found = find_instance_in_scope(owner_path, ref->name, &kind);
            if (found) {
                if (found == owner)
                    PrintErrorMessages(kLevelError, nullptr, "    The stim instance `%s' cannot reference itself.\n",
                                       ref->name);
                else if (kind != &gStimDescriptor)
                    PrintErrorMessages(kLevelWarning, nullptr, "`%s' is not a stim instance in `%s'.", ref->name,
                                       owner_path ? owner_path : "");
                else
                    push_stim_node(instances, found, ref->index);
                // A name that belongs to an instance is settled here, even when it was refused;
                // only names that match no instance are tried as a scope below.
                continue;
            }
            std::string prefix = expand_prefix(owner_path, ref->name);
            // The name is taken as a scope and the plans below it are added, except the owner,
            // which would refer to itself. The dot in the comparison keeps scope `A.B' from
            // matching `A.Bx.sweep'.
            for_each_instance(anchor, [&](InstKnot *plan) {
                if (plan != owner && plan->path &&
                    (prefix.empty() || std::strncmp(plan->path, (prefix + ".").c_str(), prefix.size() + 1) == 0))
                    push_stim_node(instances, plan, ref->index);
            });
        }
        sort_stim_nodes(instances, compare_stim_index);
    }
    free_stim_references(*references);
    *references = nullptr;
    if (had_references && !*instances)
        PrintErrorMessages(kLevelWarning, nullptr, "    No SweepPlan instances found.  Sweep is disabled.\n");
}

double *CreateStimArray(StimInstanceNode *list, int *count)
{
    *count = 0;
    const char *first_path = list ? instance_path(list->instance) : nullptr;
    // Plans that name each other in a cycle would expand without end.
    std::vector<const InstKnot *> path;
    const InstKnot *culprit = nullptr;
    // Has to come before CountStimPoints and AppendStimPoints, which recurse through the same
    // links with no guard of their own.
    if (has_cycle(list, path, &culprit)) {
        PrintErrorMessages(kLevelError, nullptr, "    SweepPlan `%s' refers to itself through other sweep plans.\n",
                           instance_path(culprit));
        return nullptr;
    }
    double total = CountStimPoints(list);
    // A null list or one without points still gives the caller one value, the 0 that qcl_calloc
    // leaves in the array.
    if (total < 1) {
        PrintErrorMessages(kLevelWarning, nullptr, "    SweepPlan has no points.  Defaulting to 0. \n");
        double *one = static_cast<double *>(qcl_calloc(1, sizeof(double)));
        if (!one)
            raise_memory_error();
        else
            *count = 1;
        return one;
    }
    char *message = nullptr;
    bool overflow = false;
    int n = CheckNumberOfSteps(total + 0.5, &message, &overflow);
    if (overflow) {
        if (first_path)
            PrintErrorMessages(kLevelError, nullptr, "    SweepPlan `%s':  %s\n", first_path, message);
        else
            PrintErrorMessages(kLevelError, nullptr, "    %s\n", message);
        qcl_free(message);
        return nullptr;
    }
    double *values = static_cast<double *>(qcl_malloc((size_t)n * sizeof(double)));
    if (!values) {
        raise_memory_error();
        return nullptr;
    }
    bool sort_each = true;
    if (list) {
        SweepPlanInstance *first = record_of<SweepPlanInstance>(list->instance);
        // The first plan decides for the list: if it states Sort, the Sort and Reverse of each
        // group's last plan apply instead of sorting each plan.
        if (first->Sort_given) {
            sort_each = false;
        } else if (first->type == kNone && first->point_count == 0 && first->resolved &&
                   !first->resolved->next) {
            // A first plan that does nothing but name one other plan takes over that plan's
            // explicit Sort 0. Its own Sort is cleared too, or AppendStimPoints would sort the
            // collected points again at the outer level. The change stays in the record.
            SweepPlanInstance *only = record_of<SweepPlanInstance>(first->resolved->instance);
            if (only->Sort_given && only->Sort == 0) {
                sort_each = false;
                first->Sort = 0;
            }
        }
    }
    double *end = AppendStimPoints(list, values, sort_each);
    // Drops a value that equals the last one kept to within a relative 8.9e-13, in place because
    // kept never passes p. After 1, the value 1 + 1e-13 goes and 1 + 1e-12 stays. Only neighbours
    // are compared, so repeats further apart in an unsorted list remain.
    int kept = 0;
    for (double *p = values; p < end; ++p)
        if (kept == 0 || std::fabs(values[kept - 1] - *p) > 8.9e-13 * std::fabs(*p))
            values[kept++] = *p;
    *count = kept;
    return values;
}

// Expands a list of plan names that belongs to no SweepPlan instance, hence the null owner below.
// Returns 1 with the array in points, or 0 if no plan was found or the expansion failed.
int SweepPlanPoints(const char *path, char *const *names, int count, double **points, int *point_count)
{
    *points = nullptr;
    *point_count = 0;
    StimReference *references = nullptr;
    for (int k = count - 1; k >= 0; --k) {
        if (!names[k])
            continue;
        int length = (int)std::strlen(names[k]) + 1;
        ip_pvalue value{};
        value.type = SYM_CHARACTER;
        value.ndims = 1;
        value.dims = &length;
        value.value.array = names[k];
        // The place in names, counted from 1, becomes the index, so plans are expanded in the
        // order of the names. A null entry only leaves a gap in the numbering.
        int position = k + 1;
        if (ParseStimParameter(&references, &value, 1, &position)) {
            free_stim_references(references);
            return 0;
        }
    }
    StimInstanceNode *plans = nullptr;
    NameListToInstanceList(nullptr, path, &references, &plans);
    if (!plans)
        return 0;
    *points = CreateStimArray(plans, point_count);
    free_stim_nodes(plans);
    return *points != nullptr;
}

namespace devices {

void free_stim_references(StimReference *list)
{
    while (list) {
        StimReference *next = list->next;
        qcl_free(list->name);
        qcl_free(list);
        list = next;
    }
}

void free_stim_nodes(StimInstanceNode *list)
{
    while (list) {
        StimInstanceNode *next = list->next;
        qcl_free(list);
        list = next;
    }
}

bool push_stim_node(StimInstanceNode **list, InstKnot *instance, int index)
{
    StimInstanceNode *node = static_cast<StimInstanceNode *>(qcl_calloc(1, sizeof(StimInstanceNode)));
    if (!node) {
        raise_memory_error();
        return false;
    }
    node->instance = instance;
    node->index = index;
    node->next = *list;
    *list = node;
    return true;
}

void sort_stim_nodes(StimInstanceNode **list, int (*compare)(const StimInstanceNode *, const StimInstanceNode *))
{
    std::vector<StimInstanceNode *> nodes;
    for (StimInstanceNode *node = *list; node; node = node->next)
        nodes.push_back(node);
    // Nodes that compare equal keep their order; without a compare function the list stays as it
    // was.
    if (compare)
        std::stable_sort(nodes.begin(), nodes.end(),
                         [&](const StimInstanceNode *a, const StimInstanceNode *b) { return compare(a, b) < 0; });
    *list = nullptr;
    // Goes from the last node to the first, since each one is put in front. The nodes are reused,
    // so pointers to them stay valid.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        (*it)->next = *list;
        *list = *it;
    }
}

int compare_stim_index(const StimInstanceNode *a, const StimInstanceNode *b) { return a->index - b->index; }

int QueryStim(InstKnot *instance, int what, int id, int, const int *, int, ip_pvalue *value)
{
    SweepPlanInstance *s = plan_of(instance);
    if (what != kQueryParamValue)
        return kRefused;
    switch (id) {
    case 1: set_real_value(value, s->Start); return 0;
    case 2: set_real_value(value, s->Stop); return 0;
    case 3: set_real_value(value, (s->Start + s->Stop) / 2); return 0;
    case 4: set_real_value(value, s->Stop - s->Start); return 0;
    case 5: set_real_value(value, s->Step); return 0;
    case 6:
    case 7:
    case 8:
        // Only the count that matches the current type is reported: a linear sweep of 5 points
        // answers 5 for Lin and 0 for Dec and Log.
        set_integer_value(value, s->type == id - 5 ? s->Points : 0);
        return 0;
    }
    return kRefused;
}

int ModifyStimParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    SweepPlanInstance *s = plan_of(instance);
    double x;
    if (!read_real(value, &x))
        return kRefused;
    // Taken before the switch changes anything, so a new Center keeps the span and a new Span
    // keeps the center. For 2 to 6, Center 10 gives 8 to 12 and Span 10 gives -1 to 9.
    double center = (s->Start + s->Stop) / 2, half_span = (s->Stop - s->Start) / 2;
    switch (id) {
    case 1: s->Start = x; break;
    case 2: s->Stop = x; break;
    case 3:
        s->Start = x - half_span;
        s->Stop = x + half_span;
        break;
    case 4:
        s->Start = center - x / 2;
        s->Stop = center + x / 2;
        break;
    case 5:
        s->Step = x;
        s->type = kByStep;
        break;
    case 6:
    case 7:
    case 8:
        // Brings the value into int range before the conversion. A clamped Lin or Log is still
        // refused, because ComputeStepSize adds 0.5 and so passes the limit.
        if (std::fabs(x) >= kMaxSteps)
            x = kMaxSteps;
        s->Points = (int)std::trunc(x);
        s->type = (short)(id - 5);
        break;
    default:
        return kRefused;
    }
    char *message = nullptr;
    ComputeStepSize(instance, &message);
    if (const char *fault = range_fault(s); fault && !message) {
        PrintErrorMessages(kLevelError, nullptr, "    SweepPlan `%s':  %s.\n", instance_path(instance), fault);
        return kRefused;
    }
    if (message) {
        PrintErrorMessages(kLevelError, nullptr, "    SweepPlan `%s':  %s\n", instance_path(instance), message);
        qcl_free(message);
        return kRefused;
    }
    return 0;
}

} // namespace devices

DeviceDescriptor gStimDescriptor = {
    .name = "SweepPlan",
    .description = "SweepPlan Definition",
    .instanceParamCount = 12,
    .instanceParams = StimInstParams,
    .terminalCount = 0,
    .classWord = kClassLinear,
    .CreateInstance = CreateStimInstance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = DestroyStimInstance,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpStim,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &StimCktDevDescriptor,
};

// QueryStim and ModifyStimParam are attached here, while the descriptor carries the general
// QueryDeviceParam and ModifyDeviceParam.
const devices::KindRegistration devices::kSweepPlanKind = {
    .name = "SweepPlan",
    .descriptor = &gStimDescriptor,
    .query = QueryStim,
    .modify = ModifyStimParam,
};
