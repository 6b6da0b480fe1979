// Binding the parsed netlist to the simulator's kinds: every registered device
// kind and analysis kind is declared to the parser as a primitive cell with its
// parameter tables, and the flattener creates model records, instances and
// analysis components through the entries here.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <strings.h>
#include <vector>

#include "parser/ceh_internal.h"
#include "parser/flat_params.h"
#include "parser/hierarchy.h"
#include "parser/instance_knot.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "parser/st.h"
#include "sym/sym.h"
#include "qcl/qcl.h"
#include "utils/instance_set.h"
#include "utils/record_pools.h"
#include "utils/records.h"
#include "utils/utils.h"

// ParseInit drops what the previous circuit left and declares the primitives again;
// InstantiateModel and InstantiateDevice then turn parsed statements into records. Both expand a
// trailing AllParams entry with AppendAllParams, reject non-finite values, call the kind's own
// create function and free the expanded list. This table maps a model or instance record's address
// to its dac_ref, which says which parameters the netlist line gave itself.
st_table *DAC_RefTab = nullptr;

namespace {

// A primitive as the parser sees it (the leading ip_prim) with what the
// instantiation entries need. The tables hold interned names sorted for the
// parser's binary search; the descriptors' own tables are left untouched.
struct Primitive {
    ip_prim prim;
    void *knot; // the device kind's anchor, or the analysis anchor
    DeviceDescriptor *device;
    AnalysisDescriptor *analysis;
    int terminal_count;
    std::vector<ip_param> model_table;
    std::vector<ip_param> instance_table;
    ip_cell cell;
    // The descriptor tables the two above are made from on the primitive's
    // first look-up (a circuit names few of the kinds), and the case rule
    // in force when it was declared.
    const ParamDef *model_source = nullptr;
    int model_count = 0;
    const ParamDef *instance_source = nullptr;
    int instance_count = 0;
    bool fold_case = false;
};

// A deque because the parser keeps addresses of the prim and cell inside each entry, and appending
// to a deque leaves existing entries where they are. A vector would move them as kinds are added.
std::deque<Primitive> primitives;
// The instance and analysis records made for the circuit. The circuit's
// clean-up releases what the kinds put in them; the records themselves go when
// the next circuit is instantiated.
std::vector<InstKnot *> made_instances;
// Holds the analysis components handed out by InstantiateDevice, not the anchors below, which live
// in their own array.
std::vector<Analysis *> made_analyses;

void release_made_records()
{
    for (InstKnot *instance : made_instances)
        release_knot_block(instance);
    made_instances.clear();
    for (Analysis *analysis : made_analyses) {
        // The private record belongs to the kind, so its Destroy runs before the wrapper that
        // points to it is freed.
        if (analysis->descriptor && analysis->descriptor->Destroy && analysis->private_record)
            analysis->descriptor->Destroy(analysis->private_record);
        qcl_free(analysis->name);
        qcl_free(analysis);
    }
    made_analyses.clear();
}
// Primitives point into this vector, so it is sized once in ParseInit before an address is taken
// and must not grow while primitives exist.
std::vector<Analysis> analysis_anchors;
// DAC_RefTab stores addresses of these entries, and each entry points at the bytes of one bitmap
// in dac_bitmaps. Both are deques so that later additions leave those addresses valid.
std::deque<dac_ref> dac_refs;
std::deque<std::vector<unsigned char>> dac_bitmaps;


// The values made for the entries appended from `from` on.
void release_appended(FlatParam *list, int count, int from)
{
    // Callers pass the original count minus one as `from`, because the AllParams entry was last
    // and its place goes to the first appended cell. With 4 parameters, entries 0 to 2 still share
    // their values with the caller's list and are left alone, while entries from 3 on are freed.
    for (int i = count - 1; list && i >= from; --i)
        sym_free_constant(list[i].value);
}

// The dataset access record behind an AllParams value: a record of the
// data-access layer that begins with its tag.
const void *access_record_of(const FlatParam &p)
{
    const ip_pvalue *value = p.value;
    // The tag is read through the pointer, so the scalar, type and null tests must come first. An
    // array or a number would otherwise be taken for an address.
    if (!value || value->ndims != 0 || value->type != SYM_POINTER || !value->value.p ||
        *static_cast<const int *>(value->value.p) != SYM_ZVVAR_MARKER)
        return nullptr;
    return value->value.p;
}

const char *case_handled_name(const char *name, bool fold_case)
{
    std::string text = name ? name : "";
    // Folding happens before interning, so names differing in case alone become one interned
    // pointer when case is ignored. Later comparisons by pointer depend on that.
    if (fold_case)
        for (char &c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ip_add_name(text.c_str());
}
const char *case_handled_name(const char *name) { return case_handled_name(name, !gCaseSensitive); }

std::vector<ip_param> interned_table(const ParamDef *table, int count, bool fold_case)
{
    std::vector<ip_param> out;
    out.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int i = 0; table && i < count; ++i) {
        // Unnamed descriptor entries are left out, so the result can be shorter than `count`, and
        // positions in it do not match positions in the descriptor's table. The id is carried
        // along for that reason.
        if (!table[i].name)
            continue;
        ip_param p{};
        p.id = table[i].id;
        p.name = case_handled_name(table[i].name, fold_case);
        out.push_back(p);
    }
    // In name order; a name that folds onto an earlier one keeps the earlier
    // parameter (the stable sort leaves it first among its equals), in
    // n log n for a kind with hundreds of parameters.
    std::stable_sort(out.begin(), out.end(),
                     [](const ip_param &a, const ip_param &b) { return ip_cmpparam(&a, &b) < 0; });
    // Comparing pointers is enough because both names are interned. With folding on, "Rs" and "rs"
    // are the same pointer here, and the second is dropped.
    out.erase(std::unique(out.begin(), out.end(), [](const ip_param &a, const ip_param &b) { return a.name == b.name; }),
              out.end());
    return out;
}

char *saved_text(const char *text) { return StringSave(text); }

} // namespace

ip_prim *ip_primitive_of(const ip_cell *cell)
{
    if (!cell || !(cell->flags & IP_CELL_PRIMITIVE))
        return nullptr;
    // A model statement's cell carries its primitive directly in `calls`; other primitive cells
    // are found by name.
    if (cell->flags & IP_CELL_MODEL_STATEMENT)
        return reinterpret_cast<ip_prim *>(cell->calls);
    return ip_look_prim(cell->name);
}

int KwdSearch(const void *table, int count, const char *name)
{
    const auto *defs = static_cast<const ParamDef *>(table);
    // An exact match anywhere in the table wins over one that differs in case, hence two passes.
    // With entries "L" and "l", looking up "l" gives 1, where a single case-blind pass would give
    // 0.
    for (int i = 0; i < count; ++i)
        if (defs[i].name && std::strcmp(defs[i].name, name) == 0)
            return i;
    for (int i = 0; i < count; ++i)
        if (defs[i].name && strcasecmp(defs[i].name, name) == 0)
            return i;
    return -1;
}

int AddDAC_Params(std::vector<FlatParam> *list, const void *record, const ParamDef *table, int tableCount,
                  const unsigned char *given)
{
    // With no reader installed there are no cells to add, and this counts as success: the list
    // stays as it was.
    if (!ip_services.dataset_record_cells)
        return 1;
    // The lambdas capture nothing, so they can be passed as plain callbacks; all their state
    // travels through this struct. `index` carries the parameter found by `want` over to the
    // `take` for the same cell.
    struct Wanted {
        std::vector<FlatParam> *list;
        const ParamDef *table;
        int count;
        const unsigned char *given;
        int index;
    } wanted{list, table, tableCount, given, -1};
    // A cell sets the parameter its column names, unless the instance line
    // gave that parameter itself.
    auto want = [](void *context, const char *name) {
        auto &w = *static_cast<Wanted *>(context);
        w.index = KwdSearch(w.table, w.count, name);
        // One bit per table position, in the layout AppendAllParams writes: parameter 9 is bit 1
        // of byte 1.
        return w.index >= 0 && !(w.given && (w.given[w.index / 8] & (1u << (w.index % 8))));
    };
    auto take = [](void *context, ip_pvalue *value) {
        auto &w = *static_cast<Wanted *>(context);
        // The value joins the list as it is, without a copy, and is later freed by
        // release_appended.
        w.list->push_back(FlatParam{w.table[w.index].id, w.table[w.index].name, value, nullptr, nullptr});
    };
    return ip_services.dataset_record_cells(record, want, take, &wanted) ? 1 : 0;
}

std::string non_finite_value(const char *name, const int *indices, int index_count, const ip_pvalue *value)
{
    // Only real and complex values can be non-finite here; strings, integers and pointers pass
    // with an empty result, which means no fault.
    if (!value || (value->type != SYM_REAL && value->type != SYM_COMPLEX))
        return "";
    // A complex element counts as two doubles, so that real and imaginary parts are both tested: a
    // 4-element complex array gives 8 numbers.
    long count = (value->ndims > 0 ? sym_element_count(value) : 1) * (value->type == SYM_COMPLEX ? 2 : 1);
    const double *x = value->ndims > 0 ? static_cast<const double *>(value->value.array)
                                       : (value->type == SYM_REAL ? &value->value.r : value->value.c);
    long k = 0;
    while (k < count && x && std::isfinite(x[k]))
        ++k;
    if (!x || k == count)
        return "";
    std::string written = name ? name : "";
    // Indices are written in brackets after the name: `r` with indices 2 and 3 becomes r[2,3].
    // With no indices the loop adds nothing.
    for (int i = 0; i < index_count; ++i)
        written += (i ? "," : "[") + std::to_string(indices[i]) + (i + 1 == index_count ? "]" : "");
    return "Value of `" + written + "' should be a finite number.\n";
}

std::string non_finite_parameter(const FlatParam *params, int count)
{
    for (int i = 0; params && i < count; ++i) {
        const FlatParam &p = params[i];
        // The first number of index_list is how many indices follow, so the indices themselves
        // start one further on.
        const int *indices = p.index_list ? p.index_list + 1 : nullptr;
        std::string fault = non_finite_value(p.name, indices, p.index_list ? p.index_list[0] : 0, p.value);
        if (!fault.empty())
            return fault;
    }
    return "";
}

const void *ceh_access_record(const ip_pvalue *value)
{
    // Wraps the bare value in an otherwise empty parameter so that the same tag test serves both
    // callers.
    FlatParam p{};
    p.value = const_cast<ip_pvalue *>(value);
    return access_record_of(p);
}

dac_ref *ceh_find_dac_ref(const void *record)
{
    void *found = nullptr;
    // The record's address is the key; the cast merely suits the table's key type, and no text is
    // read through it.
    if (!DAC_RefTab || !st_lookup(DAC_RefTab, static_cast<const char *>(record), &found))
        return nullptr;
    return static_cast<dac_ref *>(found);
}

// Replaces a trailing AllParams entry by the cells of the dataset record it refers to. When there
// is none, or on error, the caller's own list comes back; a different pointer means a new list
// that must go to free_all_params. `*ref` is set only when a new list was made.
ip_param *AppendAllParams(int *countOut, ip_param *params, int count, const DeviceDescriptor *descriptor, int isModel,
                          dac_ref **ref, const char **error)
{
    *countOut = count;
    *ref = nullptr;
    *error = nullptr;
    auto *list = reinterpret_cast<FlatParam *>(params);
    // AllParams is recognised in last place only, and the code below and in the callers relies on
    // that when it uses count - 1 as the start of the appended entries.
    if (count <= 0 || !list || list[count - 1].id != IP_ALLPARAMS_ID)
        return params;
    const void *access = access_record_of(list[count - 1]);
    if (!access) {
        *error = "Referenced object is not a DAC";
        return params;
    }
    const ParamDef *table = isModel ? descriptor->modelParams : descriptor->instanceParams;
    int tableCount = isModel ? descriptor->modelParamCount : descriptor->instanceParamCount;
    // Copies everything but the AllParams entry. The copy is shallow: these values still belong to
    // the caller.
    std::vector<FlatParam> merged(list, list + count - 1);
    // Rounded up to whole bytes, so 10 parameters need (10 + 7) / 8 = 2. The bitmap outlives this
    // call because the dac_ref made below points into it.
    dac_bitmaps.emplace_back(static_cast<size_t>((tableCount + 7) / 8), 0);
    std::vector<unsigned char> &given = dac_bitmaps.back();
    // Marks what the line gave itself before any cell is read, so that explicit parameters take
    // precedence over the dataset's columns.
    for (const FlatParam &p : merged)
        if (int i = p.name ? KwdSearch(table, tableCount, p.name) : -1; i >= 0)
            given[static_cast<size_t>(i / 8)] |= static_cast<unsigned char>(1u << (i % 8));
    if (!AddDAC_Params(&merged, access, table, tableCount, given.data())) {
        // Cells may have been appended before the failure, so their values are freed here; the
        // caller sees its own list and has nothing to release.
        release_appended(merged.data(), static_cast<int>(merged.size()), count - 1);
        *error = "No memory";
        return params;
    }
    // The extra element keeps the request above zero bytes when AllParams was the only parameter
    // and no cell matched.
    auto *out = static_cast<FlatParam *>(qcl_calloc(merged.size() + 1, sizeof(FlatParam)));
    if (!out) {
        release_appended(merged.data(), static_cast<int>(merged.size()), count - 1);
        *error = "No memory";
        return params;
    }
    std::copy(merged.begin(), merged.end(), out);
    // The record is still unknown here; enter_dac_ref fills it in once a model or instance exists.
    dac_refs.push_back(dac_ref{nullptr, isModel, given.data()});
    *ref = &dac_refs.back();
    *countOut = static_cast<int>(merged.size());
    return as_param_list(out);
}

// `appendedFrom` must be the original count minus one. A lower number would free values that
// belong to the caller's list.
void free_all_params(ip_param *merged, int count, int appendedFrom)
{
    release_appended(reinterpret_cast<FlatParam *>(merged), count, appendedFrom);
    qcl_free(merged);
}

namespace {

Primitive *owner_of(const ip_prim *prim)
{
    // Identifies the primitive by address, not by name, so a prim that was not declared through
    // ip_define_primitive gives null.
    for (Primitive &p : primitives)
        if (&p.prim == prim)
            return &p;
    return nullptr;
}

// The interned, sorted tables of a primitive, made once: the parser asks for
// them only through the primitive's look-up, so a circuit pays for the kinds
// it names and not for every registered one.
void make_primitive_tables(ip_prim *prim)
{
    // Cleared first, so the tables are built once even if the primitive turns out to have no owner
    // here.
    prim->make_tables = nullptr;
    Primitive *p = owner_of(prim);
    if (!p)
        return;
    if (p->model_source)
        p->model_table = interned_table(p->model_source, p->model_count, p->fold_case);
    if (p->instance_source)
        p->instance_table = interned_table(p->instance_source, p->instance_count, p->fold_case);
    // Counts come from the finished tables, not from the descriptor, since interned_table drops
    // unnamed and duplicate names.
    prim->model_parameter_count = static_cast<int>(p->model_table.size());
    prim->model_parameters = p->model_table.data();
    prim->instance_parameter_count = static_cast<int>(p->instance_table.size());
    prim->instance_parameters = p->instance_table.data();
    p->cell.parameter_count = static_cast<short>(p->instance_table.size());
    p->cell.parameters = p->instance_table.data();
}

} // namespace

int ip_define_primitive(const char *name, void *knot, int terminalCount, int modelCount, DeviceDescriptor *modelOwner,
                        int instanceCount, DeviceDescriptor *instanceOwner, AnalysisDescriptor *analysis)
{
    primitives.emplace_back();
    Primitive &p = primitives.back();
    p.knot = knot;
    p.device = instanceOwner;
    p.analysis = analysis;
    p.terminal_count = terminalCount;
    // The case rule is saved now because the tables are built later, and must fold names the same
    // way as the primitive's own name below.
    p.fold_case = !gCaseSensitive;
    if (modelOwner) {
        p.model_source = modelOwner->modelParams;
        p.model_count = modelCount;
    }
    // An analysis has its parameters in the instance table; its model table stays empty.
    if (analysis) {
        p.instance_source = analysis->params;
        p.instance_count = instanceCount;
    } else if (instanceOwner) {
        p.instance_source = instanceOwner->instanceParams;
        p.instance_count = instanceCount;
    }
    p.prim.name = case_handled_name(name);
    p.prim.model_instantiation = modelCount > 0 ? &InstantiateModel : nullptr;
    p.prim.make_tables = &make_primitive_tables;

    ip_cell &cell = p.cell;
    cell.name = p.prim.name;
    cell.file = "<predefined>";
    cell.flags = IP_CELL_PRIMITIVE;
    cell.terminal_count = static_cast<short>(terminalCount);
    cell.instantiation = &p;
    // An anchor without model parameters enters its cell as IP_MODEL, which covers every analysis.
    // A device with model parameters, or one without an anchor, enters as IP_INSTANCE.
    ip_ins_cell(&cell, modelCount == 0 && knot ? IP_MODEL : IP_INSTANCE);
    return ip_ins_prim(&p.prim);
}

DeviceDescriptor *ip_primitive_device(const ip_cell *cell)
{
    // The flags must equal IP_CELL_PRIMITIVE exactly, as ip_define_primitive sets them. A model
    // statement's cell has a further flag and is turned away before `instantiation` is cast to a
    // Primitive.
    if (!cell || cell->flags != IP_CELL_PRIMITIVE || !cell->instantiation)
        return nullptr;
    return static_cast<const Primitive *>(cell->instantiation)->device;
}

DeviceDescriptor *ip_prim_device(const ip_prim *prim)
{
    const Primitive *p = owner_of(prim);
    return p ? p->device : nullptr;
}

void release_primitives() { primitives.clear(); }

void ParseInit()
{
    // Old records go before the primitives and anchors are rebuilt. From the clearing of dac_refs
    // until DAC_RefTab is replaced below, that table holds stale addresses, so no look-up may
    // happen in between.
    release_made_records();
    release_primitives();
    dac_refs.clear();
    dac_bitmaps.clear();
    const AnalysisKinds &kinds = analysis_kinds();
    analysis_anchors.assign(static_cast<size_t>(kinds.count), Analysis{});
    for (int i = 0; i < kinds.count; ++i) {
        AnalysisDescriptor *d = kinds.kinds[i];
        if (!d || !d->name)
            continue;
        Analysis &anchor = analysis_anchors[static_cast<size_t>(i)];
        // The mask keeps the low byte and bit 0x8000, by which InstantiateDevice tells an analysis
        // from a model: flags of 0x8103 become 0x8003. Records made later get the full flags.
        anchor.class_word = d->flags & 0x80FF;
        anchor.descriptor = d;
        ip_define_primitive(d->name, &anchor, 0, 0, nullptr, d->paramCount, nullptr, d);
    }
    for (int j = 0; j < gDeviceCount; ++j) {
        DeviceDescriptor *d = gDeviceDescriptor[j];
        if (!d || !d->name || !*d->name)
            continue;
        // The anchor may be null when the circuit has no model records; the kind is still
        // declared, and InstantiateDevice refuses it with a message.
        ModelKnot *anchor = gCircuit && gCircuit->ModelKnots ? gCircuit->ModelKnots[j] : nullptr;
        ip_define_primitive(d->name, anchor, d->terminalCount, d->modelParamCount, d, d->instanceParamCount, d,
                            nullptr);
    }
    if (DAC_RefTab)
        st_free_table(DAC_RefTab);
    // Compares and hashes keys as addresses, so two records are distinct whatever they contain.
    DAC_RefTab = st_init_table(st_ptrcmp, st_ptrhash);
    install_flat_param_readers();
    ceh_bind_circuit_ids();
}

InstKnot *make_knot_block(const char *path, int nodeCount, const int *nodes)
{
    if (!path)
        path = "";
    size_t count = nodeCount > 0 ? static_cast<size_t>(nodeCount) : 0;
    size_t pathBytes = std::strlen(path) + 1;
    // From the set-up records' shared manager: one per instance of the circuit.
    auto *knot = static_cast<InstKnot *>(record_alloc(sizeof(InstKnot) + count * sizeof(int) + pathBytes));
    if (!knot)
        return nullptr;
    int *numbers = reinterpret_cast<int *>(knot + 1);
    char *text = reinterpret_cast<char *>(numbers + count);
    std::memcpy(text, path, pathBytes);
    knot->path = text;
    knot->node_count = nodeCount;
    // With no nodes, `nodes` stays null instead of pointing at the path text.
    if (count > 0) {
        std::memcpy(numbers, nodes, sizeof(int) * count);
        knot->nodes = numbers;
    }
    return knot;
}

void release_knot_block(InstKnot *knot) { record_free(knot); }

InstKnot *CreateInstanceKnot(const char *path, ModelKnot *model, int nodeCount, const int *nodes)
{
    InstKnot *instance = make_knot_block(path, nodeCount, nodes);
    if (!instance) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    instance->model = model;
    instance->directory = gSym ? sym_current_directory() : nullptr;
    return instance;
}

// Does not take the instance out of its model's list, so it suits instances that are not linked
// yet, as in InstantiateDevice's failure paths.
void DestroyInstanceKnot(InstKnot **slot)
{
    InstKnot *instance = slot ? *slot : nullptr;
    if (!instance)
        return;
    // The kind's destructor runs only if the kind attached data, so an instance that failed before
    // or during creation can be released too.
    if (instance->instance_data && instance->model && instance->model->descriptor &&
        instance->model->descriptor->DestroyInstance)
        instance->model->descriptor->DestroyInstance(instance);
    release_knot_block(instance);
    *slot = nullptr;
}

namespace {
// Remembers which parameters of a record came from AllParams, so that a
// change of the referenced data can re-apply the others.
const char *enter_dac_ref(dac_ref *ref, void *record)
{
    // A null ref is the ordinary case of a line without AllParams and counts as success.
    if (!ref || !record)
        return nullptr;
    ref->record = record;
    if (!DAC_RefTab || st_insert(DAC_RefTab, static_cast<const char *>(record), ref) < 0)
        return "no memory";
    return nullptr;
}

void forget_dac_ref(const dac_ref *ref, void *record)
{
    // st_delete takes the key by address, hence the local copy. Without the removal, a later
    // record allocated at the same address would find this one's reference.
    void *key = record;
    if (ref && DAC_RefTab)
        st_delete(DAC_RefTab, &key, nullptr);
}
} // namespace

char *InstantiateModel(const char *path, ModelKnot *anchor, int count, ip_param *params, ModelKnot **model)
{
    *model = nullptr;
    DeviceDescriptor *d = anchor ? anchor->descriptor : nullptr;
    if (!d || !d->CreateModel)
        return saved_text("this kind of model cannot be made in this build");
    int mergedCount = count;
    dac_ref *ref = nullptr;
    const char *fault = nullptr;
    ip_param *merged = AppendAllParams(&mergedCount, params, count, d, 1, &ref, &fault);
    // The test runs on the merged list, so values from the dataset are checked as well as those on
    // the line.
    std::string infinite = fault ? "" : non_finite_parameter(reinterpret_cast<FlatParam *>(merged), mergedCount);
    if (!infinite.empty()) {
        if (merged != params)
            free_all_params(merged, mergedCount, count - 1);
        return saved_text(infinite.c_str());
    }
    if (fault)
        return saved_text(fault);
    char *error = nullptr;
    ModelKnot *made = d->CreateModel(path, anchor, mergedCount, merged, &error);
    if (made) {
        made->class_flags = anchor->class_flags;
        made->descriptor = anchor->descriptor;
        made->owner = new_circuit;
        *model = made;
        // The model's address is known only after CreateModel returns, so its reference is entered
        // here, unlike an instance's. An error already reported by the kind is kept.
        if (const char *failed = enter_dac_ref(ref, made); failed && !error)
            error = saved_text(failed);
    }
    // Frees the appended values as well as the list, so a kind must copy whatever it needs from
    // them during CreateModel.
    if (merged != params)
        free_all_params(merged, mergedCount, count - 1);
    return error;
}

char *InstantiateDevice(void *knot, int nodeCount, const int *nodes, int count, ip_param *params, const char *path,
                        void **slot, int *kind)
{
    *kind = 0;
    *slot = nullptr;
    if (!knot)
        return saved_text("no model record for this instance");
    // Model and analysis records both begin with an int of flags, and bit 0x8000 there marks an
    // analysis. The cast below depends on this common start.
    if (*static_cast<int *>(knot) & 0x8000) {
        auto *anchor = static_cast<Analysis *>(knot);
        AnalysisDescriptor *d = anchor->descriptor;
        if (!d || !d->Create)
            return saved_text("this analysis is not available in this build");
        // Analyses take their parameters as given; AllParams is not expanded for them.
        std::string infinite = non_finite_parameter(reinterpret_cast<FlatParam *>(params), count);
        if (!infinite.empty())
            return saved_text(infinite.c_str());
        auto *analysis = static_cast<Analysis *>(qcl_calloc(1, sizeof(Analysis)));
        if (!analysis) {
            PrintErrorMessages(9, nullptr, nullptr);
            return nullptr;
        }
        char *error = nullptr;
        void *record = d->Create(path, count, params, &error);
        // The wrapper is not registered yet, so freeing it is all the undoing needed. `*slot`
        // stays null, which callers should test, because a null message alone does not mean that a
        // record was made.
        if (!record) {
            qcl_free(analysis);
            return error;
        }
        analysis->class_word = d->flags;
        // A copy of the path, released with the component in release_made_records.
        analysis->name = StringSave(path);
        analysis->circuit = gCircuit;
        analysis->private_record = record;
        analysis->descriptor = d;
        analysis->enabled = 1;
        *slot = analysis;
        *kind = IP_ANALYSIS;
        made_analyses.push_back(analysis);
        return error;
    }
    auto *model = static_cast<ModelKnot *>(knot);
    DeviceDescriptor *d = model->descriptor;
    if (!d || !d->CreateInstance)
        return saved_text("this device kind is not available in this build");
    InstKnot *instance = CreateInstanceKnot(path, model, nodeCount, nodes);
    if (!instance)
        return nullptr;
    int mergedCount = count;
    dac_ref *ref = nullptr;
    const char *fault = nullptr;
    ip_param *merged = AppendAllParams(&mergedCount, params, count, d, 0, &ref, &fault);
    std::string infinite = fault ? "" : non_finite_parameter(reinterpret_cast<FlatParam *>(merged), mergedCount);
    // Entered before CreateInstance, so ceh_find_dac_ref already finds the reference while the
    // kind sets up the instance.
    if (!fault && infinite.empty())
        fault = enter_dac_ref(ref, instance);
    if (fault || !infinite.empty()) {
        // Must come before DestroyInstanceKnot, which nulls `instance` and with it the key to
        // remove.
        forget_dac_ref(ref, instance);
        if (merged != params)
            free_all_params(merged, mergedCount, count - 1);
        DestroyInstanceKnot(&instance);
        return saved_text(fault ? fault : infinite.c_str());
    }
    char *error = nullptr;
    d->CreateInstance(instance, mergedCount, merged, &error);
    if (merged != params)
        free_all_params(merged, mergedCount, count - 1);
    // A kind that reports no error but attaches no data has also failed; the instance is dropped
    // and the null message returned.
    if (error || !instance->instance_data) {
        forget_dac_ref(ref, instance);
        DestroyInstanceKnot(&instance);
        return error;
    }
    // Linked at the head only after creation succeeded, so the model's list holds complete
    // instances, the newest first.
    instance->next = model->first_instance;
    model->first_instance = instance;
    note_instance_set_change();
    *slot = instance;
    *kind = IP_INSTANCE;
    made_instances.push_back(instance);
    return nullptr;
}
