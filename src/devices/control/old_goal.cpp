// "Goal": the goals of the older optimiser. Creation reads and checks the
// goal's form (a range, or a good value with one or two bad values); set-up
// resolves the analysis and the range variable it names and fixes the scale
// that divides a range goal's error.
#include <cmath>
#include <cstdio>
#include <string>

#include "devices/control/old_goal.h"
#include "admin/param_fields.h"
#include "devices/device_support.h"
#include "devices/kind_registry.h"
#include "parser/hierarchy.h"
#include "utils/param_messages.h"

using namespace devices;

namespace {

enum GoalParamId { kGoal = 1, kGood, kBad, kLinear, kSimInstanceName, kMin, kMax, kWeight, kRangeVar, kRangeMin,
                   kRangeMax, kGoalParamCount };

constexpr int kSetMod = kParamSettable | kParamModifiable;

ParamDef goal_params[] = {
    {kGoal, "Goal", 0, "goal expression", kParamSettable, nullptr, kTypeString},
    {kGood, "Good", 0, "good value", kParamSettable, nullptr, kTypeReal},
    {kBad, "Bad", 0, "bad value (may be specified twice)", kParamSettable, nullptr, kTypeReal},
    {kLinear, "Linear", 0, "use linear cost (as opposed to quadratic)", kParamSettable, nullptr, kTypeBoolean},
    {kSimInstanceName, "SimInstanceName", 0, "name of analysis needed to evaluate goal", kParamSettable, nullptr,
     kTypeString},
    {kSimInstanceName, "SimInstanceName", 0, "name of analysis needed to evaluate goal", kParamSettable, nullptr,
     kTypeString},
    {kMin, "Min", 0, "minimum desired value for goal", kSetMod, nullptr, kTypeReal},
    {kMax, "Max", 0, "maximum desired value for goal", kSetMod, nullptr, kTypeReal},
    {kWeight, "Weight", 0, "weight for this goal", kSetMod, nullptr, kTypeReal},
    {kRangeVar, "RangeVar", 0, "name of range variable", kParamSettable, nullptr, kTypeString},
    {kRangeMin, "RangeMin", 0, "minimum acceptable value for range variable", kParamSettable, nullptr, kTypeReal},
    {kRangeMax, "RangeMax", 0, "maximum acceptable value for range variable", kParamSettable, nullptr, kTypeReal},
};

void set_text(char **error, const std::string &text)
{
    if (!error)
        return;
    if (*error)
        qcl_free(*error);
    *error = StringSave(text.c_str());
}

std::string format_two(const char *format, double a, double b)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Reads one parameter into the record; a value of the wrong form leaves a
// message (the newest replaces the older) and reading goes on.
void read_goal_param(OptGoal &g, const DeviceParamView &p, bool seen[], char **error)
{
    if (p.id != kBad && seen[p.id]) {
        set_error(error, kExpectedOnlyOneOccurrence, p.name);
        return;
    }
    seen[p.id] = true;
    switch (p.id) {
    case kGoal:
    case kSimInstanceName:
    case kRangeVar: {
        const char *text = p.index_count == 0 ? read_string(p.value) : nullptr;
        if (!text) {
            set_error(error, kExpectedString, p.name);
            return;
        }
        (p.id == kGoal ? g.goal : p.id == kSimInstanceName ? g.analysis_name : g.range_var) = text;
        return;
    }
    case kLinear: {
        long v = 0;
        if (p.index_count != 0 || !read_rounded(p.value, &v)) {
            set_error(error, kExpectedInteger, p.name);
            return;
        }
        g.linear = v != 0;
        return;
    }
    default:
        break;
    }
    double x = 0;
    if (p.index_count != 0 || !read_real(p.value, &x)) {
        set_error(error, kExpectedNumber, p.name);
        return;
    }
    switch (p.id) {
    case kGood:
        g.good = x;
        g.good_given = 1;
        break;
    case kBad:
        if (!g.bad_given) {
            g.bad = x;
            g.bad_given = 1;
        } else {
            g.bad2 = x;
            g.bad2_given = 1;
        }
        break;
    case kMin:
        g.minimum = x;
        g.minimum_given = 1;
        break;
    case kMax:
        g.maximum = x;
        g.maximum_given = 1;
        break;
    case kWeight:
        if (x < 0)
            set_error(error, "Value of `%s' should not be negative.\n", p.name);
        g.weight = x;
        break;
    case kRangeMin:
        g.range_min = x;
        g.range_min_given = 1;
        break;
    case kRangeMax:
        g.range_max = x;
        g.range_max_given = 1;
        break;
    default:
        break;
    }
}

// The checks after every parameter is read, in the order their messages
// take precedence.
void check_goal(OptGoal &g, bool linear_given, char **error)
{
    if (g.analysis_name.empty() && g.goal.size() > 1 && g.goal[0] == '"') {
        size_t close = g.goal.find('"', 1);
        if (close != std::string::npos && close > 1)
            g.analysis_name = g.goal.substr(1, close - 1);
    }
    bool good_bad = g.good_given || g.bad_given;
    bool min_max = g.minimum_given || g.maximum_given;
    if (good_bad && min_max)
        set_text(error, "Good/bad cannot be mixed with min/max");
    if (error && !*error) {
        const char *missing = nullptr;
        if (g.goal.empty())
            missing = "Goal";
        else if (g.analysis_name.empty())
            missing = "analysis name";
        else if (good_bad && !g.good_given)
            missing = "Good";
        else if (g.good_given && !g.bad_given)
            missing = "Bad";
        if (missing)
            set_error(error, "`%s' not specified.", missing);
        else if (!good_bad && !min_max)
            set_text(error, "Neither `Min' nor `Max' specified.");
    }
    if (error && !*error) {
        if (good_bad && g.bad2_given && (g.bad - g.good) * (g.bad2 - g.good) >= 0)
            set_text(error, "invalid good/bad values specified.");
        else if (g.minimum_given && g.maximum_given && g.minimum > g.maximum)
            set_text(error, format_two("Min (%g) is greater than Max (%g).", g.minimum, g.maximum));
    }
    if (!linear_given && (g.bad2_given || (g.minimum_given && g.maximum_given && g.minimum == g.maximum)))
        g.linear = 0;
}

int instantiate_goal(InstKnot *instance, int count, ip_param *params, char **error)
{
    auto *g = new (std::nothrow) OptGoal();
    if (!g) {
        raise_memory_error();
        return 0;
    }
    g->owner = instance;
    instance->instance_data = g;
    bool seen[kGoalParamCount] = {};
    ParamViews views(count, params);
    for (const DeviceParamView &p : views.views())
        if (p.id > 0 && p.id < kGoalParamCount)
            read_goal_param(*g, p, seen, error);
    check_goal(*g, seen[kLinear], error);
    return 0;
}

void destroy_goal(InstKnot *instance)
{
    delete static_cast<OptGoal *>(instance->instance_data);
    instance->instance_data = nullptr;
}

// Only the bounds and the weight change after creation; the weight keeps
// its magnitude.
int modify_goal_param(ceh_id *id, ip_pvalue *value)
{
    DeviceIdView view{};
    if (!gDeviceServices.id_view || !gDeviceServices.id_view(id, &view) || !view.instance)
        return kRefused;
    auto *g = static_cast<OptGoal *>(view.instance->instance_data);
    double x = 0;
    if (!g || view.index_count != 0 || !read_real(value, &x))
        return kRefused;
    switch (view.number) {
    case kMin:
        g->minimum = x;
        return 0;
    case kMax:
        g->maximum = x;
        return 0;
    case kWeight:
        g->weight = std::fabs(x);
        return 0;
    default:
        return kRefused;
    }
}

int set_up_goals(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        auto *g = static_cast<OptGoal *>(instance->instance_data);
        if (!g)
            return;
        const char *path = instance_path(instance);
        std::string where = place("Optim component `%s'", path);
        g->analysis = {};
        g->analysis_resolved = false;
        std::string name = g->analysis_name;
        ceh_name_to_id_in_parent(path, name.data(), &g->analysis);
        if (g->analysis.kind == CEH_ANALYSIS && g->analysis.owner)
            g->analysis_resolved = true;
        else if (g->analysis.kind <= 0)
            PrintErrorMessages(kLevelError, where.c_str(), "    There is no analysis named `%s'.\n",
                               g->analysis_name.c_str());
        else
            PrintErrorMessages(kLevelError, where.c_str(), "    '%s' is not an analysis.\n",
                               g->analysis_name.c_str());
        g->range_resolved = false;
        if (!g->range_var.empty()) {
            std::string var = g->range_var;
            g->range_id = {};
            ceh_name_to_id_in_parent(path, var.data(), &g->range_id);
            if (g->range_id.kind <= 0)
                PrintErrorMessages(kLevelError, where.c_str(), "    There is no variable named `%s'.\n",
                                   g->range_var.c_str());
            else
                g->range_resolved = true;
        }
        if (!(g->scale > 0)) {
            if (g->minimum_given && g->maximum_given)
                g->scale = (std::fabs(g->minimum) + std::fabs(g->maximum)) * 0.5;
            else if (g->minimum_given)
                g->scale = std::fabs(g->minimum);
            else if (g->maximum_given)
                g->scale = std::fabs(g->maximum);
            else
                g->scale = 0;
        }
    });
    return 0;
}

CktDevDescriptor GoalCktDevDescriptor = {};

DeviceDescriptor gGoalDescriptor = {
    .name = "Goal",
    .description = "Optimization Goal",
    .instanceParamCount = (int)std::size(goal_params),
    .instanceParams = goal_params,
    .terminalCount = 0,
    .classWord = 0,
    .CreateInstance = instantiate_goal,
    .DestroyInstance = destroy_goal,
    .SetUp = set_up_goals,
    .ModifyParam = modify_goal_param,
    .analysisTable = &GoalCktDevDescriptor,
};

} // namespace

std::vector<InstKnot *> old_goal_instances()
{
    std::vector<InstKnot *> found;
    for_each_instance_of_kind(&gGoalDescriptor, [&](InstKnot *instance) {
        if (instance->instance_data)
            found.push_back(instance);
    });
    return found;
}

OptGoal *old_goal_of(const InstKnot *instance)
{
    return instance && instance->model && instance->model->descriptor == &gGoalDescriptor
               ? static_cast<OptGoal *>(instance->instance_data)
               : nullptr;
}

const devices::KindRegistration devices::kGoalKind = {.name = "Goal", .descriptor = &gGoalDescriptor};
