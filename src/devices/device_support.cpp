// Shared pieces of the device kinds: parameter values and messages, branch rows,
// the replaceable services table and the vectors the loads work on.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "devices/shared_values.h"
#include "devices/freq_plan.h"
#include "devices/kind_registry.h"
#include "admin/load_context.h"
#include "devices/device_support.h"
#include "qcl/qcl.h"
#include "utils/record_pools.h"

namespace devices {

namespace {

// Whether an assignment list can be read at all.
bool readable_list(int count, ip_param *params) { return count > 0 && params && gDeviceServices.param_view; }

// Fills views[0 .. count) from a readable assignment list.
void read_param_views(int count, ip_param *params, DeviceParamView *views)
{
    for (int i = 0; i < count; ++i) {
        // The reset comes first because what the reader service returns is not examined: a field
        // it leaves alone then holds its default rather than something stale.
        views[i] = DeviceParamView{};
        gDeviceServices.param_view(params, i, &views[i]);
    }
}

} // namespace

// The vector is empty for a count of zero or less, a null list or a missing param_view service, so
// a caller can loop over it without a test.
std::vector<DeviceParamView> param_views(int count, ip_param *params)
{
    std::vector<DeviceParamView> views;
    if (readable_list(count, params)) {
        views.resize((size_t)count);
        read_param_views(count, params, views.data());
    }
    return views;
}

// An unreadable list returns early with size_ still 0, which makes views() an empty span. Up to 16
// assignments stay in inline_; the 17th moves the whole list to heap_. Since data_ may point into
// the object itself, the class cannot be copied.
ParamViews::ParamViews(int count, ip_param *params)
{
    if (!readable_list(count, params))
        return;
    if ((size_t)count > kInline) {
        heap_ = std::make_unique<DeviceParamView[]>((size_t)count);
        data_ = heap_.get();
    }
    read_param_views(count, params, data_);
    // The size is set last, so the span covers entries only once they have been filled.
    size_ = (size_t)count;
}

// Null and array values are refused, and *out keeps its old content whenever the result is false.
// A real of 2.5 gives 3 and -2.5 gives -3.
bool read_rounded(const ip_pvalue *value, long *out)
{
    if (!value || value->ndims != 0)
        return false;
    if (value->type == SYM_INTEGER) {
        *out = value->value.i;
        return true;
    }
    // The bound keeps the rounded number within 32 bits, so it fits a long of that width too; NaN
    // and infinities fail the test before it.
    if (value->type == SYM_REAL && std::isfinite(value->value.r) && std::fabs(value->value.r) < 2e9) {
        *out = std::lround(value->value.r);
        return true;
    }
    return false;
}

// The text is the value's own array, not a copy: it must not be freed by the caller or used after
// the value is cleared.
const char *read_string(const ip_pvalue *value)
{
    if (!value || !sym_is_string(value))
        return nullptr;
    return static_cast<const char *>(value->value.array);
}

// The format may consume one string at most. At most 99 characters and the terminator are kept,
// and a null name prints as an empty text. Null comes back only after the memory error has been
// raised.
char *format_param_message(const char *format, const char *name)
{
    char *text = static_cast<char *>(qcl_malloc(100));
    if (!text) {
        raise_memory_error();
        return nullptr;
    }
    std::snprintf(text, 100, format, name ? name : "");
    return text;
}

void set_error(char **error, const char *format, const char *name)
{
    if (!error)
        return;
    // The old message goes before the new one is built, so `name` must not point into it. If the
    // allocation then fails, *error ends up null.
    qcl_free(*error);
    *error = format_param_message(format, name);
}

// A clash with an earlier word is reported ahead of one with the model. *current takes the latest
// word even when it is refused, but *given is set only by an accepted one. For example, pnp on an
// npn model reports kGenderOfModel and leaves *given false, so a following npn is again checked
// against the model and accepted.
void take_instance_gender(bool pnp, const bool *model_pnp, bool *given, bool *current, const char *name,
                          char **error)
{
    if (*given && pnp != *current)
        set_error(error, kGenderConflict, name);
    else if (model_pnp && pnp != *model_pnp)
        set_error(error, kGenderOfModel, name);
    else
        *given = true;
    *current = pnp;
}

void raise_memory_error()
{
    // The level is only ever raised here, so a higher one already recorded survives. The message
    // is printed even when there is no circuit.
    if (gCircuit && gCircuit->ErrorLevel < 9)
        gCircuit->ErrorLevel = 9;
    PrintErrorMessages(kLevelMemory, nullptr, nullptr);
}

// Gives an empty text rather than null, so the result can go straight into a format or a
// std::string.
const char *instance_path(const InstKnot *instance)
{
    return instance && instance->path ? instance->path : "";
}

// Attaches a fresh zero-filled record, or raises the memory error for none.
static void *attach(InstKnot *instance, void *record)
{
    if (!record)
        raise_memory_error();
    // A failed allocation stores null here, and the instance walks and device_query then pass over
    // or refuse the instance.
    instance->instance_data = record;
    return record;
}

// No constructor runs: the record starts as zero bytes whatever member initialisers its type
// declares. Pair it with destroy_record, which returns the block to the same allocator.
void *attach_record(InstKnot *instance, size_t size) { return attach(instance, qcl_calloc(1, size)); }

void destroy_record(InstKnot *instance)
{
    qcl_free(instance->instance_data);
    // Clearing the pointer makes a second call release nothing and lets later queries see that the
    // record is gone.
    instance->instance_data = nullptr;
}

void *attach_pooled_record(InstKnot *instance, size_t size) { return attach(instance, record_alloc(size)); }

void destroy_pooled_record(InstKnot *instance)
{
    record_free(instance->instance_data);
    instance->instance_data = nullptr;
}

// True means shorted, whether or not a warning was printed. node_of gives 0 for a terminal that is
// not there, so an instance without nodes counts as shorted too.
bool refuse_shorted(const InstKnot *instance, const char *format)
{
    if (node_of(instance, 0) != node_of(instance, 1))
        return false;
    if (!gCircuit || !gCircuit->IgnoreShorts)
        PrintErrorMessages(kLevelWarning, nullptr, format, instance_path(instance));
    return true;
}

// The count is raised before it is returned, so 0 is left to mean that there is no circuit;
// bind_branch turns such a branch into row 0.
int reserve_branch() { return gCircuit ? ++gCircuit->NumBranches : 0; }

SparseElement *take_slotted_element(SparseMatrix *matrix, int row, int column, StampSlots **slots)
{
    ElementTemplate single;
    spGetSingle(matrix, row, column, &single);
    *slots = single.Slots;
    // For a single position the template's Plus1 is the element itself; the slots go out beside it
    // so that ElementSlots can later find where its load belongs.
    return single.Plus1;
}

// Branch rows follow the node rows: with 10 nodes, branch 3 gets row 13. The result therefore
// holds only while NumNodes stays the same. Row 0 means nothing was bound.
int bind_branch(int branch, const char *path, int port)
{
    CircuitData *c = gCircuit;
    if (!c || branch <= 0)
        return 0;
    if (c->BranchNames) {
        std::string text = std::string(path) + ".i" + (port > 0 ? std::to_string(port) : "");
        char *name = StringSave(text.c_str());
        if (!name)
            raise_memory_error();
        // A branch bound again releases its earlier name first. If StringSave failed, the entry
        // becomes null after the memory error.
        qcl_free(c->BranchNames[branch]);
        c->BranchNames[branch] = name;
    }
    int row = c->NumNodes + branch;
    // The stored pointer is a mark to compare with, not an address, and must not be followed.
    if (c->RHS_SpectrumList)
        c->RHS_SpectrumList[row] = reinterpret_cast<SpectralVector *>(-1);
    return row;
}

void describe_topology(int a, int b, int kind)
{
    // Both the service and the circuit's Topology are optional, so set-up code can call this
    // without testing for either.
    if (gDeviceServices.describe_topology && gCircuit && gCircuit->Topology)
        gDeviceServices.describe_topology(a, 1, b, 1, kind);
}

void bind_port_branches(InstKnot *instance, int *rows, int ports)
{
    for (int k = 0; k < ports; ++k) {
        // The branch number in rows[k] is overwritten by its row, so this must run once per
        // reservation: a second pass would add the node count again. Port 2 (k = 1) is named
        // "<path>.i2" and lies between terminals 2 and 3.
        rows[k] = bind_branch(rows[k], instance_path(instance), k + 1);
        describe_topology(node_of(instance, 2 * k), node_of(instance, 2 * k + 1), 1);
    }
}

void mark_needs_waveform(int node)
{
    // Node 0 is ground and has no mark; the table itself may be absent.
    if (gCircuit && gCircuit->NeedsWaveform && node > 0)
        gCircuit->NeedsWaveform[node] = 1;
}

void clear_value(ip_pvalue *value)
{
    // The release must precede the reset, since type and ndims tell whether there is anything to
    // release. The value must therefore be initialised on entry, as remote_current_row does with
    // its empty braces.
    if (value->ndims > 0 || value->type == SYM_POINTER)
        sym_clear_constant(value);
    value->type = SYM_UNDEFINED;
    value->ndims = 0;
}

// Text beyond 511 characters is cut. The result is a string of its own, so it outlives the buffer.
std::string place(const char *format, const char *name)
{
    char text[512];
    std::snprintf(text, sizeof text, format, name ? name : "");
    return text;
}

int remote_current_row(InstKnot *instance, InstKnot *element, const char *name)
{
    std::string where = place("device `%s'", instance_path(instance));
    ip_pvalue value{};
    // Row 0 stands for every way of not finding the current: no element, a refused query, an
    // answer that is not an integer, or an answer of 0.
    int row = 0;
    if (element && device_query(element, kQueryBranchRow, 0, 0, nullptr, 0, &value) == 0 && value.type == SYM_INTEGER)
        row = value.value.i;
    if (row == 0) {
        PrintErrorMessages(kLevelError, where.c_str(), "    Current `%s' does not exist.", name);
        return 0;
    }
    if (row < 0) {
        PrintErrorMessages(kLevelWarning, where.c_str(), "    Negative polarity of current `%s' ignored.", name);
        // The sign carries polarity and is dropped after the warning: an answer of -7 yields row
        // 7.
        row = -row;
    }
    return row;
}

void add_strange_warning(const char *format, const InstKnot *instance, char **slots,
                         int *next_slot, int *count)
{
    std::string text = place(format, instance_path(instance));
    AddStrangeWarning(text.c_str(), instance_path(instance), slots, next_slot, count);
}

namespace {
bool warns_unsupported() { return gCircuit && gCircuit->GiveAllWarnings; }
void close_unsupported(const char *instance) { status_printf("%s is not currently supported.\n", instance); }
} // namespace

// The line is printed in two pieces: first_format opens it and takes the parameter, then
// close_unsupported adds the instance and the line end. The opening format should therefore not
// end the line itself.
void warn_unsupported(const char *first_format, const char *parameter, const char *instance)
{
    if (!warns_unsupported())
        return;
    status_printf(first_format, parameter);
    close_unsupported(instance);
}

void warn_unsupported_by_kind(const char *kind, const char *parameter, const char *instance)
{
    if (!warns_unsupported())
        return;
    status_printf("Warning: parameter %s for %s ", parameter, kind);
    close_unsupported(instance);
}

const char *kind_name(const InstKnot *instance)
{
    const DeviceDescriptor *kind = instance && instance->model ? instance->model->descriptor : nullptr;
    return kind && kind->name ? kind->name : "";
}

// The scope of an instance is its path without the last component.
static std::string scoped_name(const char *from, const char *name)
{
    // The last dot is kept with the scope: from "x1.x2.r1", the name "l3" becomes "x1.x2.l3". A
    // null or dotless `from` leaves the name as it is.
    const char *dot = from ? std::strrchr(from, '.') : nullptr;
    return dot ? std::string(from, (size_t)(dot - from + 1)) + name : std::string(name);
}

// One walk over all instances looks for the name in the scope of `from` and, as a fallback, at the
// top level. Scopes in between are not tried: from "x1.x2.r1", "l3" matches "x1.x2.l3" or "l3" but
// not "x1.l3". `kind` may be null; otherwise it receives the descriptor of the instance found, or
// null.
InstKnot *find_instance_in_scope(const char *from, const char *name, DeviceDescriptor **kind)
{
    if (kind)
        *kind = nullptr;
    if (!gCircuit || !gCircuit->ModelKnots || !name)
        return nullptr;
    std::string scoped = scoped_name(from, name);
    InstKnot *global = nullptr;
    DeviceDescriptor *global_kind = nullptr;
    for (int k = 0; k < gDeviceCount; ++k) {
        for (ModelKnot *model = gCircuit->ModelKnots[k]; model; model = model->next) {
            for (InstKnot *instance = model->first_instance; instance; instance = instance->next) {
                if (!instance->path)
                    continue;
                DeviceDescriptor *descriptor = instance->model ? instance->model->descriptor
                                                               : model->descriptor;
                if (scoped == instance->path) {
                    if (kind)
                        *kind = descriptor;
                    return instance;
                }
                // A top-level match is only remembered, because a scoped one may still follow and
                // takes precedence. The first such match is kept.
                if (!global && std::strcmp(instance->path, name) == 0) {
                    global = instance;
                    global_kind = descriptor;
                }
            }
        }
    }
    if (kind)
        *kind = global_kind;
    return global;
}

} // namespace devices

using namespace devices;

namespace {

// Reads the DeviceParamRecord layout.
void read_param_record(ip_param *params, int position, DeviceParamView *view)
{
    // `position` counts whole records. An index list starts with its own length: {2, 4, 7} gives
    // index_count 2 and indices 4, 7. The indices point into the record, so a view must not
    // outlive the assignment list.
    const DeviceParamRecord *record = reinterpret_cast<const DeviceParamRecord *>(params) + position;
    view->id = record->id;
    view->name = record->name;
    view->value = record->value;
    view->index_count = record->index_list ? record->index_list[0] : 0;
    view->indices = record->index_list ? record->index_list + 1 : nullptr;
    view->expression = record->expression;
}

// Node names are global until the hierarchy exists: a name is looked up as
// given, then under the scope of the instance.
int find_node_by_name(const char *instance_path, const char *name)
{
    if (!gCircuit || !name)
        return -1;
    std::string scoped;
    if (instance_path) {
        const char *dot = std::strrchr(instance_path, '.');
        if (dot)
            scoped = std::string(instance_path, (size_t)(dot - instance_path + 1)) + name;
    }
    // Ground is recognised from the name as given, before any scope is applied, so "0" and "gnd"
    // mean node 0 inside every subcircuit. -1, not 0, says that no node was found.
    if (std::strcmp(name, "0") == 0 || std::strcmp(name, "gnd") == 0)
        return 0;
    // Both forms of the name are tested on each node in a single pass, so the lowest-numbered node
    // that fits either one is returned.
    for (int node = 1; node <= gCircuit->NumNodes; ++node) {
        const char *text = ip_number_to_name(node);
        if (!text)
            continue;
        if (std::strcmp(text, name) == 0 || (!scoped.empty() && scoped == text))
            return node;
    }
    return -1;
}

// The DC analysis fades nodesets out through logNodesetScale (0 outside it).
double present_nodeset_scale() { return load_context()->log_nodeset_scale; }

} // namespace

namespace {

// The kit's own services, in the table before anything runs; the layers
// above replace or add theirs at start-up.
const bool gServicesInstalled = (gDeviceServices.param_view = read_param_record,
                                 gDeviceServices.find_node = find_node_by_name,
                                 gDeviceServices.log_nodeset_scale = present_nodeset_scale, true);

} // namespace

// Null without a circuit; with_dc_vectors tests for that and skips the load.
double *device_dc_solution() { return gCircuit ? gCircuit->Solution : nullptr; }
double *device_dc_rhs() { return load_context()->rhs; }
double *device_current_scale() { return load_context()->current_scale; }
double device_dc_source_level() { return load_context()->source_level; }
ComplexPair *device_ac_rhs() { return gCircuit ? gCircuit->ComplexWork : nullptr; }

namespace {
void (*gMapNonConverting)(const int *nodes, int count, FreqPlan *plan) = nullptr;
}

// There is one hook for the whole program: a later call replaces the earlier hook, and null turns
// map_non_converting into a no-op.
void set_map_non_converting(void (*map)(const int *nodes, int count, FreqPlan *plan)) { gMapNonConverting = map; }

void map_non_converting(const int *nodes, int count, FreqPlan *plan)
{
    if (gMapNonConverting)
        gMapNonConverting(nodes, count, plan);
}

// With no circuit, no list or a negative index the result is 0, which makes the frequency terms of
// the direct AC stamps vanish. Only the lower end of the index is tested, so whoever sets
// CurrentFreqIndex must keep it within the list.
double device_omega()
{
    CircuitData *c = gCircuit;
    if (!c || c->CurrentFreqIndex < 0)
        return 0.0;
    const double *list = c->OmegaListInUse ? c->OmegaListInUse : c->OmegaList;
    return list ? list[c->CurrentFreqIndex] : 0.0;
}

ModelKnot *CreateGenericModel(const char *name, ModelKnot *anchor, int count, ip_param *params,
                              char **error)
{
    ModelKnot *model = static_cast<ModelKnot *>(qcl_calloc(1, sizeof(ModelKnot)));
    if (!model) {
        raise_memory_error();
        return nullptr;
    }
    // The new knot goes right behind the anchor, turning A, B into A, new, B, so the head of the
    // chain stays put. Without an anchor the knot is unlinked and all zero, with no descriptor.
    if (anchor) {
        model->class_flags = anchor->class_flags;
        model->descriptor = anchor->descriptor;
        model->owner = anchor->owner;
        model->next = anchor->next;
        anchor->next = model;
    }
    return model;
}

// Frees the knot alone. It neither unlinks it from its chain nor releases model_data, which
// destroy_model_card frees beforehand.
void DestroyGenericModel(ModelKnot *model) { qcl_free(model); }

namespace {

const KindRegistration *registration_of_instance(const InstKnot *instance)
{
    return instance && instance->model ? registration_of(instance->model->descriptor) : nullptr;
}

// A refused change names the instance and the parameter, so that a sweep or
// an optimisation that hands a device a bad value stops with the culprit.
void report_refused_change(const InstKnot *instance, int id)
{
    // instance->model must exist; device_modify ensures this by reporting only after it has found
    // the kind's registration.
    const DeviceDescriptor *kind = instance->model->descriptor;
    // A model parameter changed through one of its instances is named from the model rows.
    const char *name = "";
    for (int k = 0; k < kind->instanceParamCount; ++k)
        if (kind->instanceParams[k].id == id)
            name = kind->instanceParams[k].name;
    // The loop is entered only if the instance rows gave no name, and it ends at the first match.
    // An id found in neither table is reported with an empty name.
    for (int k = 0; !*name && kind->modelParams && k < kind->modelParamCount; ++k)
        if (kind->modelParams[k].id == id)
            name = kind->modelParams[k].name;
    PrintErrorMessages(kLevelError, place("device `%s'", instance_path(instance)).c_str(),
                       "    Value refused for parameter `%s' of `%s'.\n", name, instance_path(instance));
}

} // namespace

int device_query(InstKnot *instance, int what, int id, int terminal, const int *indices,
                  int index_count, ip_pvalue *value)
{
    if (!instance || !value)
        return kRefused;
    // Clearing comes before the remaining checks, so a refused query leaves an undefined value and
    // not the caller's previous one.
    clear_value(value);
    const KindRegistration *kind = registration_of_instance(instance);
    if (!kind || !kind->query || !instance->instance_data)
        return kRefused;
    return kind->query(instance, what, id, terminal, indices, index_count, value);
}

int device_query_model(ModelKnot *model, int id, ip_pvalue *value)
{
    if (!model || !value)
        return kRefused;
    clear_value(value);
    const KindRegistration *kind = registration_of(model->descriptor);
    return kind && kind->query_model ? kind->query_model(model, id, value) : kRefused;
}

const char *device_referred_name(const InstKnot *instance, int k)
{
    const KindRegistration *kind = registration_of_instance(instance);
    if (!kind || !kind->referred || !instance->instance_data || k < 0)
        return nullptr;
    return kind->referred(instance, k);
}

// A missing instance, value, adapter or record is refused without a message. A value that is not
// finite, or one the kind's adapter turns down, is also reported. The finiteness test runs first,
// so the adapter does not see such a value, and any nonzero adapter status comes back as kRefused.
int device_modify(InstKnot *instance, int id, const int *indices, int index_count, ip_pvalue *value)
{
    if (!instance || !value)
        return kRefused;
    const KindRegistration *kind = registration_of_instance(instance);
    if (!kind || !kind->modify || !instance->instance_data)
        return kRefused;
    // A value holding an infinite or undefined number would spread into every result.
    if (netdev::value_is_finite(value) && kind->modify(instance, id, indices, index_count, value) == 0)
        return 0;
    report_refused_change(instance, id);
    return kRefused;
}

// The identifier is opaque here and is decoded by the id_view service; until that is installed
// every change is refused. An instance in the decoded view takes precedence over a model.
int devices::ModifyDeviceParam(ceh_id *id, ip_pvalue *value)
{
    DeviceIdView view{};
    if (!gDeviceServices.id_view || !gDeviceServices.id_view(id, &view))
        return kRefused;
    if (view.instance)
        return device_modify(view.instance, view.number, view.indices, view.index_count, value);
    const KindRegistration *kind = view.model ? registration_of(view.model->descriptor) : nullptr;
    return kind && kind->modify_model ? kind->modify_model(view.model, view.number, value) : kRefused;
}

// The decoded number is passed on as the terminal in every instance query, and as the parameter id
// only for kQueryParamValue: number 2 in a branch-row query arrives as id 0, terminal 2. A model
// answers parameter values alone.
int devices::QueryDeviceParam(ip_pvalue *result, int what, ceh_id *id, void *)
{
    DeviceIdView view{};
    if (!result || !gDeviceServices.id_view || !gDeviceServices.id_view(id, &view))
        return kRefused;
    if (view.instance) {
        // Parameter values name the parameter; branch and node queries a terminal.
        int parameter = what == kQueryParamValue ? view.number : 0;
        return device_query(view.instance, what, parameter, view.number, view.indices, view.index_count,
                            result);
    }
    return what == kQueryParamValue ? device_query_model(view.model, view.number, result) : kRefused;
}

// The answer is 1 in every case; SweepValueSet only decides whether the warning is printed.
int does_param_depend_on_time(const char *parameter, const char *instance)
{
    if (gCircuit && gCircuit->SweepValueSet)
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    The time dependence of parameter in %s `%s' is not\n"
                           "    supported.  The simulation result may be inaccurate.\n",
                           parameter, instance);
    return 1;
}

void initialize_user_compiled_nonlinear_models() {}

// Groups {0, 3} and {5, 6} are first mapped one by one, then 3 and 5 are mapped together as their
// representatives. A group holding only ground contributes no representative.
void devices::map_linked_groups(FreqPlan *plan, const std::vector<std::vector<int>> &groups)
{
    std::vector<int> firsts;
    for (const std::vector<int> &group : groups) {
        map_non_converting(group.data(), (int)group.size(), plan);
        for (int unknown : group)
            if (unknown) {
                firsts.push_back(unknown);
                break;
            }
    }
    map_non_converting(firsts.data(), (int)firsts.size(), plan);
}

// This calls ffpMapNonConv directly, so unlike map_linked_groups it does not depend on the hook
// being set.
void devices::map_shared_rows(const SharedRows &rows, FreqPlan *plan) { ffpMapNonConv(rows.row, rows.count, plan); }

void devices::map_source_rows(const InstKnot *instance, const SharedRows &rows, const SourceFrequencies &frequencies,
                              FreqPlan *plan)
{
    // This mode only records how many states the source has; no row is mapped.
    if (plan->mode == 1) {
        plan->state_count = frequencies.count;
        return;
    }
    if (plan->mode == 2) {
        const int count = frequencies.count;
        // A lone frequency is state 0 without asking the plan. With three frequencies, state 2
        // selects list[2], while a negative state or state 3 falls through to the non-converting
        // map, as does an empty list.
        const int state = count == 1 ? 0 : ffpGetHB_State(instance, plan);
        if (count > 0 && frequencies.list && state >= 0 && state < count)
            ffpMapSource(rows.row, rows.count, frequencies.list[state], plan);
        else
            ffpMapNonConv(rows.row, rows.count, plan);
        return;
    }
    // In the remaining modes omega is read only when `drives` is set; otherwise the rows merely
    // share a frequency.
    if (frequencies.drives)
        ffpMapSource(rows.row, rows.count, frequencies.omega, plan);
    else
        ffpMapNonConv(rows.row, rows.count, plan);
}
