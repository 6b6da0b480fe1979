// "OptimGoal" and "YieldSpec": one table and one set of routines for the
// goals of the nominal optimiser and the specifications of the yield
// analysis. Creation checks the bounds and the range variables; set-up
// resolves the analysis each goal reads.
#include <cmath>
#include <cstring>
#include <string>

#include "devices/control/opk_spec.h"
#include "admin/param_fields.h"
#include "devices/device_support.h"
#include "devices/kind_registry.h"
#include "parser/hierarchy.h"
#include "utils/param_messages.h"

using namespace devices;

namespace {

// Turns the parameters of both kinds into an OpkSpec record held in instance_data, ties that
// record to its analysis at set-up, and lists the instances that hold one. Creation walks the
// parameters in three passes, so the index bookkeeping is settled before an indexed range is
// written. It leaves the analysis pointer null for set-up to fill. Both kinds run the same
// routines, and the address of the descriptor tells a goal from a specification. Creation reports
// through its error argument and set-up prints its messages; both return 0 even after an error, so
// the return value says nothing about success.
enum SpecParamId { kExpr = 1, kSimInstanceName = 2, kMin = 3, kMax = 4, kWeight = 5, kSave = 6, kRangeVar = 7,
                   kRangeMin = 8, kRangeMax = 9 };

ParamDef opk_spec_params[] = {
    {kExpr, "Expr", 0, "spec expression", kParamSettable, nullptr, kTypeString},
    {kSimInstanceName, "SimInstanceName", 0, "analysis name", kParamSettable, nullptr, kTypeString},
    {kSimInstanceName, "SimInstanceName", 0, "analysis name", kParamSettable, nullptr, kTypeString},
    {kMin, "Min", 0, "min acceptable spec value", kParamSettable, nullptr, kTypeReal},
    {kMax, "Max", 0, "max acceptable spec value", kParamSettable, nullptr, kTypeReal},
    {kWeight, "Weight", 0, "weighting used in error function calculation", kParamSettable, nullptr, kTypeReal},
    {kSave, "Save", 0, "send spec value to dataset", kParamSettable, nullptr, kTypeBoolean},
    {kRangeVar, "RangeVar", 0, "name of range variable", kParamSettable, nullptr, kTypeString},
    {kRangeMin, "RangeMin", 0, "minimum acceptable value for range variable", kParamSettable, nullptr, kTypeReal},
    {kRangeMax, "RangeMax", 0, "maximum acceptable value for range variable", kParamSettable, nullptr, kTypeReal},
};

// An error already stored stays, so the user sees the first problem found and not a later one that
// may follow from it. A null error pointer drops the message.
void keep_first(char **error, const char *format, const char *name)
{
    if (error && !*error)
        set_error(error, format, name);
}

// Same first-error rule as keep_first, for text that is already complete. The text is copied as it
// is and not used as a format, so a percent sign in a user's variable name does no harm.
void fail_text(char **error, const std::string &text)
{
    if (error && !*error)
        *error = StringSave(text.c_str());
}

// Declared ahead because spec_place needs the descriptors, while the descriptors hold pointers to
// routines that call spec_place.
DeviceDescriptor *descriptor_of(bool yield);

// Names the component for messages printed by creation and set-up. An instance without a model is
// reported as an OptimGoal.
std::string spec_place(InstKnot *instance)
{
    bool yield = instance->model && instance->model->descriptor == descriptor_of(true);
    return place(yield ? "YieldSpec component `%s'" : "OptimGoal component `%s'", instance_path(instance));
}

// The first pass checks and counts the range variables, the second stores their bounds, the third
// reads everything else. A range problem ends creation at once, since later passes index by what
// the first one counted; a bad value in the third pass is noted and reading goes on. The record is
// attached before any check, so destroy_opk_spec can free it after an early return.
int instantiate_opk_spec(InstKnot *instance, int count, ip_param *params, char **error)
{
    auto *s = new (std::nothrow) OpkSpec();
    if (!s) {
        raise_memory_error();
        return 0;
    }
    instance->instance_data = s;
    std::vector<DeviceParamView> views = param_views(count, params);
    // The range variables first: one without index, or a list indexed from 1
    // whose bounds carry the same indices.
    int indexed = 0, highest_var = 0, highest_bound = 0;
    bool indexed_bounds = false, single_seen = false;
    for (const DeviceParamView &p : views) {
        if (p.id != kRangeVar && p.id != kRangeMin && p.id != kRangeMax)
            continue;
        if (p.index_count > 1) {
            keep_first(error, kExpectedSingleVector, p.name);
            return 0;
        }
        if (p.index_count == 1 && p.indices[0] < 1) {
            keep_first(error, kExpectedPositiveIndex, p.name);
            return 0;
        }
        if (p.id == kRangeVar) {
            if (p.index_count == 0) {
                // A plain RangeVar without a string counts as not given, whereas an indexed one is
                // refused below, because its slot in the list would have no name.
                if (!read_string(p.value))
                    continue;
                if (single_seen) {
                    keep_first(error, kExpectedOnlyOneOccurrence, p.name);
                    return 0;
                }
                single_seen = true;
                s->range.name = read_string(p.value);
            } else {
                if (!read_string(p.value)) {
                    keep_first(error, kExpectedString, p.name);
                    return 0;
                }
                ++indexed;
                highest_var = std::max(highest_var, p.indices[0]);
            }
        } else if (p.index_count == 1) {
            indexed_bounds = true;
            highest_bound = std::max(highest_bound, p.indices[0]);
        }
    }
    // Fewer entries than the highest index means a gap. RangeVar[1] and RangeVar[3] give indexed 2
    // and highest_var 3, and are refused.
    if (indexed > 0 && indexed < highest_var) {
        fail_text(error, "RangeVar indicies must be inclusive");
        return 0;
    }
    // Compares the highest indices only. RangeVar[1] and [2] with just RangeMin[1] give 2 against
    // 1 and fail here; with just RangeMin[2] they pass, and the loop over indexed_ranges then
    // reports entry 1 as having no bound.
    if ((indexed > 0 && highest_var != highest_bound) || (indexed == 0 && indexed_bounds)) {
        fail_text(error, "Each indexed RangeVar[*] must have a \ncompanion RangeMin[*] and/or RangeMax[*] index (or "
                         "vice versa)\n");
        return 0;
    }
    // After the checks above, no index exceeds indexed, so the unchecked subscripts in the next
    // pass stay inside the vector. User index 1 becomes element 0.
    s->indexed_ranges.resize((size_t)indexed);
    for (const DeviceParamView &p : views) {
        if (p.id != kRangeVar && p.id != kRangeMin && p.id != kRangeMax)
            continue;
        if (p.id == kRangeVar) {
            // The plain name was already stored by the first pass, so only indexed names are
            // written here.
            if (p.index_count == 1)
                s->indexed_ranges[(size_t)p.indices[0] - 1].name = read_string(p.value);
            continue;
        }
        double x = 0;
        if (!read_real(p.value, &x)) {
            keep_first(error, kExpectedNumber, p.name);
            return 0;
        }
        OpkGoalRange &r = p.index_count == 1 ? s->indexed_ranges[(size_t)p.indices[0] - 1] : s->range;
        // The references pick one of four places: lower or upper bound, of the plain range or of
        // an indexed one. The given flag also catches a bound that appears twice for the same
        // range.
        bool &given = p.id == kRangeMin ? r.minimum_given : r.maximum_given;
        if (given) {
            keep_first(error, kExpectedOnlyOneOccurrence, p.name);
            return 0;
        }
        given = true;
        (p.id == kRangeMin ? r.minimum : r.maximum) = x;
        // The range flags describe the plain range alone; indexed ranges carry their state in
        // their own given fields.
        if (p.index_count == 0)
            s->flags |= p.id == kRangeMin ? kSpecRangeMin : kSpecRangeMax;
    }
    // One bound is enough and leaves the range open on the other side. The message adds 1 to
    // return to the user's numbering.
    for (size_t i = 0; i < s->indexed_ranges.size(); ++i) {
        const OpkGoalRange &r = s->indexed_ranges[i];
        if (!r.minimum_given && !r.maximum_given) {
            fail_text(error, "Neither `RangeMin' nor `RangeMax' specified for indexed RangeVar[" +
                                 std::to_string(i + 1) + "] = " + r.name + ".");
            return 0;
        }
    }
    if (!s->range.name.empty() && !s->range.minimum_given && !s->range.maximum_given) {
        fail_text(error, "Neither `RangeMin' nor `RangeMax' specified for rangeVar: " + s->range.name + ".");
        return 0;
    }
    if (s->range.name.empty() && (s->range.minimum_given || s->range.maximum_given)) {
        fail_text(error, "No RangeVar specified for given `RangeMin' (and/or `RangeMax')");
        return 0;
    }
    for (const DeviceParamView &p : views) {
        double x = 0;
        switch (p.id) {
        case kExpr:
        case kSimInstanceName:
            // A missing string leaves the field empty, so the checks at the end also fail, but the
            // message stored here comes first and is the one kept.
            if (const char *text = read_string(p.value))
                (p.id == kExpr ? s->expression : s->analysis_name) = text;
            else
                keep_first(error, kExpectedString, p.name);
            break;
        case kMin:
        case kMax:
        case kWeight:
            if (!read_real(p.value, &x)) {
                keep_first(error, kExpectedNumber, p.name);
                break;
            }
            if (p.id == kMin) {
                s->minimum = x;
                s->flags |= kSpecMin;
            } else if (p.id == kMax) {
                s->maximum = x;
                s->flags |= kSpecMax;
            } else {
                // weight_given lets a reader tell an explicit Weight of 1 from the default, which
                // is also 1.
                s->weight = x;
                s->weight_given = true;
            }
            break;
        case kSave:
            // Rounded to the nearest integer before the test, so 0.4 turns saving off and 0.6
            // turns it on.
            if (read_real(p.value, &x))
                s->save = std::round(x) != 0;
            else
                keep_first(error, kExpectedNumber, p.name);
            break;
        default:
            break;
        }
    }
    if (!(s->flags & (kSpecMin | kSpecMax)))
        fail_text(error, "Neither `Min' nor `Max' specified.");
    // Both bounds count in the error function: no value meets Min above Max.
    if ((s->flags & kSpecMin) && (s->flags & kSpecMax) && s->minimum > s->maximum)
        PrintErrorMessages(kLevelWarning, spec_place(instance).c_str(),
                           "   Goal range Min > Max. No value can meet it...\n");
    if (s->expression.empty())
        fail_text(error, "No `Expr' name specified.");
    if (s->analysis_name.empty())
        fail_text(error, "No SimInstanceName name specified.");
    return 0;
}

void destroy_opk_spec(InstKnot *instance)
{
    delete static_cast<OpkSpec *>(instance->instance_data);
    instance->instance_data = nullptr;
}

// Resolves each goal's analysis relative to the goal; a goal whose name
// finds no analysis is reported, naming it, and keeps no analysis.
int opk_spec_setup(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        auto *s = static_cast<OpkSpec *>(instance->instance_data);
        if (!s)
            return;
        // Cleared first, so a repeated set-up whose lookup fails does not keep the analysis found
        // by an earlier one.
        s->analysis = nullptr;
        const char *path = instance_path(instance);
        std::string where = spec_place(instance);
        // The lookup takes a writable buffer, so it gets a copy and analysis_name stays intact for
        // the messages below.
        std::string name = s->analysis_name;
        ceh_id id{};
        ceh_name_to_id_in_parent(path, name.data(), &id);
        // Both tests are needed: the kind makes the cast of owner valid, and a null owner would
        // leave the goal without an analysis and without a message.
        if (id.kind == CEH_ANALYSIS && id.owner) {
            s->analysis = static_cast<Analysis *>(id.owner);
        } else if (id.kind > 0 && id.kind < 19) {
            PrintErrorMessages(kLevelError, where.c_str(), "    `%s' is not an %s--it has type `%s'.",
                               s->analysis_name.c_str(), ceh_types[CEH_ANALYSIS], ceh_types[id.kind]);
        } else {
            PrintErrorMessages(kLevelError, where.c_str(), "    Analysis `%s' not found.", s->analysis_name.c_str());
        }
    });
    return 0;
}

// Left without any load routine: goals and specifications add nothing to the circuit equations.
CktDevDescriptor OpkSpecCktDevDescriptor = {};

// Builds both descriptors from one list of fields, so a change to the parameter table or a routine
// reaches both kinds.
constexpr DeviceDescriptor spec_descriptor(const char *name, const char *description)
{
    return {
        .name = name,
        .description = description,
        .instanceParamCount = (int)std::size(opk_spec_params),
        .instanceParams = opk_spec_params,
        .terminalCount = 0,
        .classWord = kClassControl,
        .CreateInstance = instantiate_opk_spec,
        .DestroyInstance = destroy_opk_spec,
        .SetUp = opk_spec_setup,
        .analysisTable = &OpkSpecCktDevDescriptor,
    };
}

DeviceDescriptor gOptimGoalDescriptor = spec_descriptor("OptimGoal", "Goals for `nominal' type optimization");
DeviceDescriptor gYieldSpecDescriptor = spec_descriptor("YieldSpec", "Specification for Yield Analysis");

DeviceDescriptor *descriptor_of(bool yield) { return yield ? &gYieldSpecDescriptor : &gOptimGoalDescriptor; }

} // namespace

// Without a circuit or its model table the list is empty. The test inside is for a record, not for
// a resolved analysis, so a caller must still check the analysis pointer before using it.
std::vector<InstKnot *> opk_spec_instances(bool yield)
{
    std::vector<InstKnot *> found;
    CircuitData *data = gCircuit;
    if (!data || !data->ModelKnots)
        return found;
    for (int kind = 0; kind < gDeviceCount; ++kind) {
        ModelKnot *anchor = data->ModelKnots[kind];
        if (!anchor || anchor->descriptor != descriptor_of(yield))
            continue;
        for_each_instance(anchor, [&](InstKnot *instance) {
            if (instance->instance_data)
                found.push_back(instance);
        });
    }
    return found;
}

// Casts without looking at the kind, so pass an instance of one of these two kinds, such as one
// from opk_spec_instances.
OpkSpec *opk_spec_of(const InstKnot *instance)
{
    return instance ? static_cast<OpkSpec *>(instance->instance_data) : nullptr;
}

const devices::KindRegistration devices::kOptimGoalKind = {.name = "OptimGoal", .descriptor = &gOptimGoalDescriptor};
const devices::KindRegistration devices::kYieldSpecKind = {.name = "YieldSpec", .descriptor = &gYieldSpecDescriptor};
