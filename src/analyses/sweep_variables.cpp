// Sweep variables and the analysis state variables.
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "output/output.h"
#include "parser/hierarchy.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// Callers use the returned pointer, not `buffer`: the service's own result is passed through.
// Without a service or an id the number is printed with %g.
const char *number_text(const ceh_id *id, double value, char *buffer, int size)
{
    const CircuitVariableServices *services = circuit_variable_services();
    if (services && services->format_number && id)
        return services->format_number(id, value, buffer, size);
    std::snprintf(buffer, size, "%g", value);
    return buffer;
}

bool allocate_points(SweepVariable *sv, int count)
{
    // Capacity is the smallest power of two that holds the count: 5 points get 8. A count of 0
    // still gets room for 1, so an empty sweep has a non-null array.
    int capacity = 1;
    while (capacity < count)
        capacity *= 2;
    sv->points = static_cast<double *>(gmem_kv_calloc(capacity, sizeof(double)));
    if (!sv->points) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the sweep points.\n");
        return false;
    }
    sv->capacity = capacity;
    sv->count = count;
    return true;
}

// A null name succeeds and leaves the id null. The sweep can then carry points without a circuit
// variable behind it, and RestoreNominalValue has nothing to put back.
bool resolve_named(const char *name, const Analysis *analysis, SweepVariable *sv)
{
    InitializeSweep(sv, name);
    if (!name)
        return true;
    ceh_id *id = nullptr;
    return GetParamID(&id, name, analysis) && InitializeSweepVariable(sv, id, analysis);
}

// Points first, first + 1, ... of an integer sweep.
int integer_sweep(const char *name, const Analysis *analysis, SweepVariable *sv, int first, int count)
{
    if (!resolve_named(name, analysis, sv) || !allocate_points(sv, count))
        return 0;
    // The points are only stored here; the variable itself keeps its value until
    // SetSweepValueFromSweep is called.
    for (int i = 0; i < count; ++i)
        sv->points[i] = first + i;
    return 1;
}

} // namespace

// Overwrites the record without freeing anything, so points or an id it still holds must go
// through FreeSweepVariable first. The name is kept as a pointer and has to outlive the sweep.
void InitializeSweep(SweepVariable *sv, const char *name)
{
    *sv = {};
    sv->name = name;
}

// Looks the name up relative to the analysis's name, or with a null path when there is no
// analysis. On failure *id is null; on success the id is to be given back through the release
// service, as FreeSweepVariable does.
int GetParamID(ceh_id **id, const char *name, const Analysis *analysis)
{
    const CircuitVariableServices *services = circuit_variable_services();
    *id = services && services->resolve ? services->resolve(analysis ? analysis->name : nullptr, name) : nullptr;
    if (!*id) {
        PrintErrorMessages(5, nullptr, "    `%s' does not exist.\n", name);
        return 0;
    }
    return 1;
}

// Uses the services without checking for null, so it relies on an id that GetParamID has just
// resolved.
int InitializeSweepVariable(SweepVariable *sv, ceh_id *id, const Analysis *analysis)
{
    const CircuitVariableServices *services = circuit_variable_services();
    // Stored before the checks, so that FreeSweepVariable also releases the id of a variable
    // refused below. nominal_type is still 0 in that case, which keeps RestoreNominalValue from
    // altering it.
    sv->id = id;
    services->format_name(id, sv->formatted_name, sizeof sv->formatted_name);
    if (!services->is_independent(id)) {
        PrintErrorMessages(5, nullptr, "    Cannot alter `%s'.  It is a dependent variable.\n", sv->formatted_name);
        return 0;
    }
    ip_pvalue value{};
    // Arrays and non-numeric values are refused, since the nominal record has room for one number
    // with an imaginary part.
    bool scalar = services->get_value(id, &value) && value.ndims == 0 &&
                  (value.type == SYM_INTEGER || value.type == SYM_REAL || value.type == SYM_COMPLEX);
    if (!scalar) {
        PrintErrorMessages(5, nullptr, "    Cannot sweep `%s' in analysis `%s'.\n", sv->name ? sv->name : "",
                           analysis && analysis->name ? analysis->name : "");
        return 0;
    }
    sv->nominal_type = value.type;
    sv->nominal[0] = value.type == SYM_INTEGER ? value.value.i : value.type == SYM_REAL ? value.value.r : value.value.c[0];
    sv->nominal[1] = value.type == SYM_COMPLEX ? value.value.c[1] : 0.0;
    // These flags are found by comparing ids, not names. is_frequency makes SetSweepValueFromSweep
    // update the circuit's frequency list as well.
    if (services->builtin && services->same) {
        const ceh_id *freq = services->builtin("freq");
        const ceh_id *time = services->builtin("time");
        sv->is_frequency = freq && services->same(id, freq);
        sv->is_time = time && services->same(id, time);
    }
    return 1;
}

// With null points only the variable is resolved, and the caller supplies the points. Otherwise
// they are copied and the first is set in the circuit at once, so the nominal value has to be
// restored afterwards.
int SetUpInitSweepVariables(const char *name, const Analysis *analysis, SweepVariable *sv, const double *points,
                            int count)
{
    if (!resolve_named(name, analysis, sv))
        return 0;
    if (!points)
        return 1;
    if (!allocate_points(sv, count))
        return 0;
    copyDoubleTable(points, sv->points, count);
    // An empty list has no first point to set and counts as success.
    return count > 0 ? SetSweepValueFromSweep(sv) : 1;
}

int SetUpInitSweepDefault(const char *name, SweepVariable *sv, const Analysis *analysis, int n)
{
    return integer_sweep(name, analysis, sv, 0, n);
}

int SetUpDefaultFreqSweep(const Analysis *analysis, SweepVariable *sv, double frequency)
{
    const CircuitVariableServices *services = circuit_variable_services();
    // Without the services no variable is resolved, but the one-point sweep is still built.
    if (!resolve_named(services ? "freq" : nullptr, analysis, sv) || !allocate_points(sv, 1))
        return 0;
    sv->name = "freq";
    sv->points[0] = frequency;
    return 1;
}

int SetUpMCSweep(const char *name, const Analysis *analysis, SweepVariable *sv, int first, int last)
{
    // Both ends are included: first 3 and last 7 give a count of 5 and the points 3, 4, 5, 6, 7.
    return integer_sweep(name, analysis, sv, first, last - first + 1);
}

int doeSetUpSweep(const char *name, const Analysis *analysis, SweepVariable *sv, int n)
{
    return integer_sweep(name, analysis, sv, 1, n);
}

// Builds start, start + step, ... and ends exactly on stop, even when the last interval is
// shorter. From 0 by 1 to 2.5 the points are 0, 1, 2 and 2.5. A step that overshoots at once
// leaves just start and stop.
int SetUpSweepVariable(const char *name, const Analysis *analysis, SweepVariable *sv, double start, double step,
                       double stop)
{
    if (!resolve_named(name, analysis, sv))
        return 0;
    int i = 1;
    // The factor just under 1 keeps a point that rounding puts a hair below stop from being added
    // next to stop itself. From 0 by 1 to 3 the loop ends at i = 3, giving 0, 1, 2 and then 3.
    while (start + i * step < 0.999999999 * stop)
        ++i;
    int capacity = 1;
    while (capacity < i + 2)
        capacity *= 2;
    sv->points = static_cast<double *>(gmem_kv_calloc(capacity, sizeof(double)));
    if (!sv->points) {
        // The error level is only ever raised here, so a more severe one already recorded stays.
        if (gCircuit && gCircuit->ErrorLevel < 9)
            gCircuit->ErrorLevel = 9;
        return 0;
    }
    for (int k = 0; k < i; ++k)
        sv->points[k] = start + k * step;
    sv->points[i] = stop;
    sv->count = i + 1;
    sv->capacity = capacity;
    return 1;
}

// Sends the value as a real whatever the variable's nominal type. A failure is reported only at
// level 3 or 5; with another level the caller learns of it from the 0 alone.
int SetSweepValue(const ceh_id *id, double value, int level)
{
    const CircuitVariableServices *services = circuit_variable_services();
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = value;
    if (services && services->alter && services->alter(id, &v))
        return 1;
    if (level == 3 || level == 5) {
        char name[256] = "";
        char number[64];
        if (services && services->format_name)
            services->format_name(id, name, sizeof name);
        PrintErrorMessages(level, nullptr, "    Cannot set `%s' to %s.\n", name, number_text(id, value, number, sizeof number));
    }
    return 0;
}

int SetSweepValueFromSweep(SweepVariable *sv)
{
    CircuitData *data = gCircuit;
    double value = sv->points[sv->current];
    if (sv->is_frequency) {
        // The flag is up only while the frequency is being altered, and is cleared before the
        // result is looked at, so a failed alter does not leave it set.
        data->AlteringFrequency = 1;
        int ok = SetSweepValue(sv->id, value, 5);
        data->AlteringFrequency = 0;
        // Points beyond the frequency list go to its last entry: with NumFreqs 3, point 5 writes
        // entry 2. An empty list gives position -1 and nothing is written.
        int position = std::min(sv->current, data->NumFreqs - 1);
        if (position >= 0 && data->OmegaList)
            data->OmegaList[position] = 6.283185307179586 * value;
        return ok;
    }
    return SetSweepValue(sv->id, value, 5);
}

int SetOutputSweepValueFromSweep(const SweepVariable *sv, out_sweep *output)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = sv->points[sv->current];
    out_set_sweep_value(output, &v);
    return 1;
}

int SetOffsetOutputSweepValueFromSweep(const SweepVariable *sv, out_sweep *output, double offset)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    // With an offset of 1e6 the threshold below is 0.094, so a remainder of 0.05 is written as 0.
    v.value.r = sv->points[sv->current] - offset;
    // A point that differs from the offset only by rounding is reported as 0.
    if (offset != 0.0 && v.value.r < offset * 9.4e-8)
        v.value.r = 0.0;
    out_set_sweep_value(output, &v);
    return 1;
}

// Returns 1 when there is nothing to restore. The value goes back in its original type because the
// sweep wrote reals: an integer variable becomes an integer again, and a complex one regains its
// imaginary part.
int RestoreNominalValue(SweepVariable *sv)
{
    const CircuitVariableServices *services = circuit_variable_services();
    if (!sv->id || sv->nominal_type == 0 || !services || !services->alter)
        return 1;
    ip_pvalue v{};
    v.type = static_cast<short>(sv->nominal_type);
    if (sv->nominal_type == SYM_INTEGER)
        v.value.i = static_cast<int>(sv->nominal[0]);
    else if (sv->nominal_type == SYM_REAL)
        v.value.r = sv->nominal[0];
    else {
        v.value.c[0] = sv->nominal[0];
        v.value.c[1] = sv->nominal[1];
    }
    return services->alter(sv->id, &v);
}

// Clears the points and the id but leaves the count, capacity and names, so the null pointers are
// what mark a freed sweep.
void FreeSweepVariable(SweepVariable *sv)
{
    const CircuitVariableServices *services = circuit_variable_services();
    gmem_kv_free(sv->points);
    sv->points = nullptr;
    if (sv->id && services && services->release)
        services->release(sv->id);
    sv->id = nullptr;
}

char *GenerateSweepTitle(char *buffer, const SweepVariable *sv, int i, int j)
{
    char first[64], last[64];
    // i and j are inclusive indices. Each number has its own buffer because both texts must exist
    // when the line is put together.
    if (i < j)
        std::sprintf(buffer, " %s=(%s->%s)", sv->formatted_name,
                     number_text(sv->id, sv->points[i], first, sizeof first),
                     number_text(sv->id, sv->points[j], last, sizeof last));
    else
        std::sprintf(buffer, " %s=%s", sv->formatted_name, number_text(sv->id, sv->points[i], first, sizeof first));
    return buffer;
}

char *PercentOfSweep(char *buffer, double value, const SweepVariable *sv, int k)
{
    char text[64];
    number_text(sv->id, value, text, sizeof text);
    // A single point is measured from 0, so it shows 100% instead of dividing by zero. With points
    // from 10 to 20, value 15 at k = 2 of 5 shows 50.00% 3/5.
    double first = sv->count == 1 ? 0.0 : sv->points[0];
    double last = sv->points[sv->count - 1];
    // No percentage is given when the sweep ends on its starting value, or when its single point
    // is 0, as the range would be zero.
    if (last == first)
        std::sprintf(buffer, "%s=%-12s %d/%d", sv->formatted_name, text, k + 1, sv->count);
    else
        std::sprintf(buffer, "%s=%-12s %6.2f%% %d/%d", sv->formatted_name, text, (value - first) * 100.0 / (last - first),
                     k + 1, sv->count);
    return buffer;
}

// Scans all the points, so the sweep need not be in ascending order. An empty one yields the range
// 0 to 1.
void GetSweepMinMax(const SweepVariable *sv, double *minimum, double *maximum)
{
    if (sv->count <= 0) {
        *minimum = 0.0;
        *maximum = 1.0;
        return;
    }
    *minimum = *maximum = sv->points[0];
    for (int i = 1; i < sv->count; ++i) {
        *minimum = std::min(*minimum, sv->points[i]);
        *maximum = std::max(*maximum, sv->points[i]);
    }
}

// With a cache the id is resolved once and kept until release_analysis_state; without one it is
// resolved and released in the same call. Missing services count as success, as there is no
// variable to keep in step.
int set_analysis_state(ceh_id **cache, const char *name, int value)
{
    const CircuitVariableServices *services = circuit_variable_services();
    if (!services || !services->resolve || !services->alter)
        return 1;
    ceh_id *local = nullptr;
    ceh_id **slot = cache ? cache : &local;
    // A filled cache is used without looking at `name`, so each state variable needs a cache of
    // its own. A failed lookup leaves the slot null and is tried again on the next call.
    if (!*slot)
        *slot = services->resolve(nullptr, name);
    ip_pvalue v{};
    v.type = SYM_INTEGER;
    v.value.i = value;
    int ok = *slot && services->alter(*slot, &v);
    if (!cache && local && services->release)
        services->release(local);
    if (!ok) {
        PrintErrorMessages(5, nullptr, "   Cannot modify the built-in variable `%s'.", name);
        return 0;
    }
    return 1;
}

// A variable that no expression reads and no parameter depends on: setting
// it reaches nothing but its own value.
bool is_unread_variable(const ceh_id *id)
{
    if (!id || id->kind != CEH_VARIABLE || !id->entry || id->entry->referrers)
        return false;
    ceh_id **dependants = nullptr;
    int count = ceh_get_dependencies(&dependants, id);
    qcl_free(dependants);
    // Any result other than exactly zero counts as a dependence, so the answer is true only when
    // none was found.
    return count == 0;
}

// Weaker than is_unread_variable: expressions may read the variable, as long as nothing reads them
// in turn and no parameter depends on them. If freq is read only by omega the answer is true; once
// another expression reads omega it is false.
bool reaches_no_parameter(const ceh_id *id)
{
    if (!id || id->kind != CEH_VARIABLE || !id->entry)
        return false;
    auto depended_on = [](const ceh_id &variable) {
        ceh_id **dependants = nullptr;
        int count = ceh_get_dependencies(&dependants, &variable);
        qcl_free(dependants);
        return count != 0;
    };
    if (depended_on(*id))
        return false;
    // One step along the expressions that read it (omega reads freq), no further.
    for (const sym_reference *r = id->entry->referrers; r; r = r->next) {
        // A copy of the id with only the entry exchanged, so that the reading expression can be
        // put to the same dependence test.
        ceh_id reader = *id;
        reader.entry = r->entry;
        if (!r->entry || r->entry->referrers || depended_on(reader))
            return false;
    }
    return true;
}

// Nulling the cache makes the next set_analysis_state look the variable up again instead of using
// a released id.
void release_analysis_state(ceh_id **cache)
{
    const CircuitVariableServices *services = circuit_variable_services();
    if (cache && *cache && services && services->release)
        services->release(*cache);
    if (cache)
        *cache = nullptr;
}

// The set and clear functions of one state name the same variable, so they can share a cache.
int set_dc_analysis_state(ceh_id **cache) { return set_analysis_state(cache, "_dc_state", 1); }
int clear_dc_analysis_state(ceh_id **cache) { return set_analysis_state(cache, "_dc_state", 0); }
int set_ac_analysis_state(ceh_id **cache) { return set_analysis_state(cache, "_ac_state", 1); }
int clear_ac_analysis_state(ceh_id **cache) { return set_analysis_state(cache, "_ac_state", 0); }
int set_sp_analysis_state(ceh_id **cache) { return set_analysis_state(cache, "_sp_state", 1); }
int clear_sp_analysis_state(ceh_id **cache) { return set_analysis_state(cache, "_sp_state", 0); }
int set_hb_analysis_state(ceh_id **cache) { return set_analysis_state(cache, "_hb_state", 1); }
int clear_hb_analysis_state(ceh_id **cache) { return set_analysis_state(cache, "_hb_state", 0); }
int set_sm_analysis_state(ceh_id **cache) { return set_analysis_state(cache, "_sm_state", 1); }
int clear_sm_analysis_state(ceh_id **cache) { return set_analysis_state(cache, "_sm_state", 0); }
int set_tr_analysis_state(ceh_id **cache) { return set_analysis_state(cache, "_tr_state", 1); }
int clear_tr_analysis_state(ceh_id **cache) { return set_analysis_state(cache, "_tr_state", 0); }
int set_sigproc_analysis_state(ceh_id **cache) { return set_analysis_state(cache, "_sigproc_state", 1); }
int clear_sigproc_analysis_state(ceh_id **cache) { return set_analysis_state(cache, "_sigproc_state", 0); }
