// Values of hierarchy objects: reading them, changing them, and carrying a
// changed netlist variable to every device, model and analysis parameter whose
// expression reads it (the dirty list and its update).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "parser/alter_count.h"
#include "parser/ceh_internal.h"
#include "parser/flat_params.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "utils/units.h"
#include "parser/st.h"
#include "sym/sym.h"
#include "qcl/qcl.h"
#include "utils/arrays.h"
#include "utils/records.h"
#include "utils/utils.h"

namespace {

const ceh_id *device_to_modify = nullptr;
int DisableSymError = 0;
int NumBadRats = 0;

// Each dirty parameter's record in the dirty table is the running number of
// its first marking, so an update evaluates the parameters in the order they
// were marked (the dependency queues' order, which follows the netlist) and
// not in the order of their addresses: random draws then go to the same
// parameters whatever the memory layout.
uintptr_t dirty_stamp = 0;

// The parameter most recently added to the dirty table: when the table
// holds one entry and this is in it, that entry is this one.
const char *last_marked = nullptr;

// A whole queue of dependants marked on an empty dirty table, by the
// alteration of one variable that goes straight on to the update, is held
// here in the queue's order instead of being written into the table: the
// update takes it as its first round as it is, with the stamps the marking
// would have given. Any other use of the table first writes the members not
// yet evaluated into it (settle_deferred_marks), so that it holds what it
// would have held.
struct DeferredMarks {
    bool active = false;
    st_table *table = nullptr;
    std::vector<ceh_id *> keys;
    uintptr_t first_stamp = 0;
    size_t current = 0; // the member under evaluation; those before it are done
};
DeferredMarks deferred;

// Set by an alteration of one variable that is followed by the update.
bool may_defer_marks = false;

void settle_deferred_marks()
{
    if (!deferred.active)
        return;
    deferred.active = false;
    for (size_t i = deferred.current; i < deferred.keys.size(); ++i) {
        void **slot = nullptr;
        if (st_find_or_add(deferred.table, reinterpret_cast<const char *>(deferred.keys[i]), &slot) == 0 && slot)
            *slot = reinterpret_cast<void *>(deferred.first_stamp + i);
    }
}

// Whether a queue names each dependant once, so that marking it on an empty
// table gives a stamp to every member in turn. Asked of the same queue at
// every alteration of its variable: the answer is kept for it while it keeps
// its length in the same dependency table.
bool names_each_once(const std::vector<ceh_id *> &queue)
{
    static const std::vector<ceh_id *> *known = nullptr;
    static size_t known_size = 0;
    static unsigned long known_serial = 0;
    static bool known_answer = false;
    static std::vector<ceh_id *> sorted;
    unsigned long serial = ceh_dependencies ? ceh_dependencies->serial : 0;
    if (known == &queue && known_size == queue.size() && known_serial == serial)
        return known_answer;
    try {
        sorted.assign(queue.begin(), queue.end());
    } catch (const std::bad_alloc &) {
        return false;
    }
    std::sort(sorted.begin(), sorted.end());
    known = &queue;
    known_size = queue.size();
    known_serial = serial;
    known_answer = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    return known_answer;
}

// Marks a whole queue; true when it is held as deferred marks.
bool defer_marks(const std::vector<ceh_id *> &queue)
{
    if (!may_defer_marks || deferred.active || !ceh_dirty_list || ceh_dirty_list->entry_count != 0 || queue.empty() ||
        !names_each_once(queue))
        return false;
    try {
        deferred.keys.assign(queue.begin(), queue.end());
    } catch (const std::bad_alloc &) {
        return false;
    }
    deferred.active = true;
    deferred.table = ceh_dirty_list;
    deferred.first_stamp = dirty_stamp + 1;
    deferred.current = 0;
    dirty_stamp += queue.size();
    last_marked = reinterpret_cast<const char *>(queue.back());
    return true;
}

void mark_dirty(ceh_id *dependant)
{
    settle_deferred_marks();
    void **slot = nullptr;
    if (st_find_or_add(ceh_dirty_list, reinterpret_cast<const char *>(dependant), &slot) == 0 && slot) {
        *slot = reinterpret_cast<void *>(++dirty_stamp);
        last_marked = reinterpret_cast<const char *>(dependant);
    }
}

[[noreturn]] void internal_error(const char *unit, int line)
{
    std::fprintf(stderr, "serious internal error in %s at line %d\n", unit, line);
    std::abort();
}

const ceh_id *first_member(const ceh_id *id)
{
    if (id && id->kind == CEH_LIST)
        return id->number > 0 ? static_cast<const ceh_id *>(id->owner) : nullptr;
    return id;
}

std::string formatted(const ceh_id *id)
{
    char buffer[1024];
    return ceh_format_name(buffer, id);
}

// The engine's reason is read before the name is formatted: formatting a
// name goes through the engine too and can clear the reason it holds (the
// order in which call arguments are evaluated is the compiler's choice).
void print_evaluation_error(int level, const char *format, const ceh_id *id)
{
    std::string reason = sym_message();
    PrintErrorMessages(level, nullptr, format, formatted(id).c_str(), reason.c_str());
}

bool is_default_marker(const ip_pvalue &value)
{
    return value.ndims == 0 && value.type == SYM_REAL && value.value.r == kCehDefaultMarker;
}

const ParamDef *param_entry(const ceh_id *id)
{
    const ParamDef *table = nullptr;
    int count = 0;
    if (id->kind == CEH_DEVICE_PARAMETER) {
        auto *instance = static_cast<InstKnot *>(id->owner);
        if (instance && instance->model && instance->model->descriptor) {
            table = instance->model->descriptor->instanceParams;
            count = instance->model->descriptor->instanceParamCount;
        }
    } else if (id->kind == CEH_MODEL_PARAMETER) {
        auto *model = static_cast<ModelKnot *>(id->owner);
        if (model && model->descriptor) {
            table = model->descriptor->modelParams;
            count = model->descriptor->modelParamCount;
        }
    } else if (id->kind == CEH_ANALYSIS_PARAMETER) {
        auto *analysis = static_cast<Analysis *>(id->owner);
        if (analysis && analysis->descriptor) {
            table = analysis->descriptor->params;
            count = analysis->descriptor->paramCount;
        }
    }
    for (int i = 0; table && i < count; ++i)
        if (table[i].id == id->number)
            return &table[i];
    return nullptr;
}

// Where a changed parameter lives, for messages: the instance's path, the
// model's or the analysis's name.
std::string owner_name(const ceh_id *id)
{
    if (id->kind == CEH_DEVICE_PARAMETER)
        return static_cast<InstKnot *>(id->owner)->path;
    if (id->kind == CEH_ANALYSIS_PARAMETER) {
        auto *analysis = static_cast<Analysis *>(id->owner);
        return analysis->name ? analysis->name : "";
    }
    std::string path = id->entry ? ceh::directory_path(id->entry->parent) : "";
    if (!path.empty() && path.back() == '.')
        path.pop_back();
    return path;
}

// A change to an infinite or undefined number is refused as instantiation
// refuses it, naming the owner and the parameter.
bool refuse_non_finite(const ceh_id *id, const char *name, const ip_pvalue *value)
{
    // The common case, a finite real number or a value with no real part to
    // test, is decided without looking the parameter's row up.
    if (!value || (value->type != SYM_REAL && value->type != SYM_COMPLEX) ||
        (value->ndims == 0 && value->type == SYM_REAL && std::isfinite(value->value.r)))
        return false;
    const ParamDef *entry = name ? nullptr : param_entry(id);
    std::string fault = non_finite_value(name ? name : entry && entry->name ? entry->name : "?", id->indices,
                                         id->n_indices, value);
    if (fault.empty())
        return false;
    PrintErrorMessages(5, nullptr, "    `%s':  %s", owner_name(id).c_str(), fault.c_str());
    return true;
}

// One change of a parameter through its kind: the modify entry, or for an
// instance of a kind without one the shared instance modifier.
int modify_parameter(const ceh_id *id, const ip_pvalue *value, bool isModel, const char *name = nullptr)
{
    if (refuse_non_finite(id, name, value))
        return 5;
    if (isModel) {
        auto *model = static_cast<ModelKnot *>(id->owner);
        DeviceDescriptor *d = model ? model->descriptor : nullptr;
        return d && d->ModifyParam ? d->ModifyParam(const_cast<ceh_id *>(id), const_cast<ip_pvalue *>(value)) : 5;
    }
    auto *instance = static_cast<InstKnot *>(id->owner);
    DeviceDescriptor *d = instance->model->descriptor;
    if (d->ModifyParam)
        return d->ModifyParam(const_cast<ceh_id *>(id), const_cast<ip_pvalue *>(value));
    return ip_services.modify_device ? ip_services.modify_device(instance, id->number, id->indices, id->n_indices,
                                                                 const_cast<ip_pvalue *>(value))
                                     : 5;
}

// A new data-access row for an AllParams reference: every parameter the row
// names is set again, except those the netlist wrote explicitly.
int modify_all_params(const ceh_id *id, const ip_pvalue *value, bool isModel)
{
    dac_ref *ref = ceh_find_dac_ref(id->owner);
    const void *access = ceh_access_record(value);
    const char *place = isModel ? sym_get_pathname(sym_root_directory(), id->entry)
                                : static_cast<InstKnot *>(id->owner)->path;
    if (!ref || !access) {
        PrintErrorMessages(5, place, "    Referenced object is not a DAC.\n");
        return 0;
    }
    DeviceDescriptor *d = isModel ? static_cast<ModelKnot *>(id->owner)->descriptor
                                  : static_cast<InstKnot *>(id->owner)->model->descriptor;
    std::vector<FlatParam> row;
    int ok = AddDAC_Params(&row, access, isModel ? d->modelParams : d->instanceParams,
                           isModel ? d->modelParamCount : d->instanceParamCount, ref->given);
    if (!ok)
        PrintErrorMessages(5, place, "No memory");
    for (const FlatParam &p : row) {
        if (!ok)
            break;
        ceh_id one = *id;
        one.number = p.id;
        one.n_indices = 0;
        if (modify_parameter(&one, p.value, isModel, p.name) != 0) {
            PrintErrorMessages(5, place, "Error modifying parameter %s.\n", p.name);
            ok = 0;
        }
    }
    for (auto p = row.rbegin(); p != row.rend(); ++p)
        sym_free_constant(p->value);
    return ok;
}

int set_device_parameter(const ceh_id *id, const ip_pvalue *value)
{
    auto *instance = static_cast<InstKnot *>(id->owner);
    if (!instance)
        return 1;
    DeviceDescriptor *d = instance->model ? instance->model->descriptor : nullptr;
    if (!d)
        return 0;
    if (d->cosimInterfaceA || d->cosimInterfaceB) {
        const ParamDef *p = param_entry(id);
        if (!p || !(p->attributes & 0x2)) {
            PrintErrorMessages(5, nullptr, "    Parameter `%s' of instance `%s' is not modifiable.\n",
                               p && p->name ? p->name : "", instance->path);
            return 0;
        }
    }
    if (id->number == IP_ALLPARAMS_ID ? !modify_all_params(id, value, false) : modify_parameter(id, value, false) != 0)
        return 0;
    if (new_circuit)
        set_rpl_dirty_flag(new_circuit->FlatDesign, instance);
    return 1;
}

int set_model_parameter(const ceh_id *id, const ip_pvalue *value)
{
    auto *model = static_cast<ModelKnot *>(id->owner);
    if (!model || !model->descriptor || !model->descriptor->ModifyParam)
        return 0;
    if (id->number == IP_ALLPARAMS_ID)
        return modify_all_params(id, value, true);
    return modify_parameter(id, value, true) == 0 ? 1 : 0;
}

int set_analysis_parameter(const ceh_id *id, const ip_pvalue *value)
{
    auto *analysis = static_cast<Analysis *>(id->owner);
    if (!analysis || !analysis->descriptor || !analysis->descriptor->Modify)
        return 0;
    if (refuse_non_finite(id, nullptr, value))
        return 0;
    return analysis->descriptor->Modify(const_cast<ceh_id *>(id), const_cast<ip_pvalue *>(value)) == 0 ? 1 : 0;
}

bool same_object(const ceh_id *dependant, const ceh_id *only)
{
    if (dependant->owner != only->owner)
        return false;
    return (only->kind == CEH_DEVICE && dependant->kind == CEH_DEVICE_PARAMETER) ||
           (only->kind == CEH_MODEL && dependant->kind == CEH_MODEL_PARAMETER) ||
           (only->kind == CEH_ANALYSIS && dependant->kind == CEH_ANALYSIS_PARAMETER);
}

int set_variable(const ceh_id *id, const ip_pvalue *value, const ceh_id *only)
{
    sym_entry *entry = id->entry;
    bool temperature = gCircuit && gCircuit->TempId && gCircuit->TempId->entry == entry && value->ndims == 0 &&
                       (value->type == SYM_INTEGER || value->type == SYM_REAL);
    if (temperature && !std::isfinite(value->type == SYM_INTEGER ? value->value.i : value->value.r)) {
        PrintErrorMessages(5, nullptr, "    Value of `%s' should be a finite number.\n", entry->name);
        return 0;
    }
    if (temperature)
        ceh_alter_temp(value->type == SYM_INTEGER ? value->value.i : value->value.r);
    if (value->ndims != 0)
        internal_error("ceh3", __LINE__);
    switch (value->type) {
    case SYM_INTEGER:
        sym_set_integer_variable_by_value(entry, value->value.i);
        break;
    case SYM_REAL:
        sym_set_real_variable_by_value(entry, value->value.r);
        break;
    case SYM_COMPLEX:
        sym_set_complex_variable_by_value(entry, value->value.c[0], value->value.c[1]);
        break;
    case SYM_POINTER:
        sym_set_pointer_variable_by_value(entry, value->value.p);
        break;
    default:
        internal_error("ceh3", __LINE__);
    }
    if (gsym_status != 0) {
        PrintErrorMessages(5, nullptr, "    Error setting variable `%s':  %s.", formatted(id).c_str(), sym_message());
        return 0;
    }
    if (std::vector<ceh_id *> *queue = ceh::dependants_of(entry, false)) {
        if (!only && defer_marks(*queue))
            return 1;
        for (ceh_id *dependant : *queue)
            if (!only || same_object(dependant, only))
                mark_dirty(dependant);
    }
    return 1;
}

int update_failed = 0;

st_retval modify_device_parameter(char *key, char *, char *)
{
    auto *id = reinterpret_cast<ceh_id *>(key);
    if (device_to_modify && id->owner != device_to_modify->owner)
        return ST_CONTINUE;
    ip_pvalue value{};
    sym_warning = 0;
    if (ceh_sym_evaluate(&value, id->entry) != 0) {
        if (DisableSymError)
            ++NumBadRats;
        else
            print_evaluation_error(5, "    Error evaluating `%s':  %s.", id);
        update_failed = 1;
        sym_clear_constant(&value);
        return ST_DELETE;
    }
    if (!is_default_marker(value)) {
        if (sym_warning) {
            PrintErrorMessages(3, nullptr, "    Warning evaluating `%s':\n        %s.", formatted(id).c_str(),
                               sym_warning_message());
            sym_warning = 0;
        }
        int ok = 0;
        if (id->kind == CEH_DEVICE_PARAMETER)
            ok = set_device_parameter(id, &value);
        else if (id->kind == CEH_ANALYSIS_PARAMETER)
            ok = set_analysis_parameter(id, &value);
        else if (id->kind == CEH_MODEL_PARAMETER)
            ok = set_model_parameter(id, &value);
        if (!ok)
            update_failed = 1;
    }
    sym_clear_constant(&value);
    return ST_DELETE;
}

// The first round of an update taken from the deferred marks: each member
// evaluated in the queue's order, and taken out of the table as well where
// something wrote the marks into it meanwhile.
template <typename Round>
void run_deferred_round(Round &round)
{
    const size_t count = deferred.keys.size();
    round.marked.clear();
    round.evaluated.clear();
    for (size_t i = 0; i < count; ++i) {
        round.marked.emplace_back(deferred.first_stamp + i, reinterpret_cast<char *>(deferred.keys[i]));
        round.evaluated.push_back(reinterpret_cast<char *>(deferred.keys[i]));
    }
    round.after = deferred.first_stamp + count - 1;
    for (size_t i = 0; i < count; ++i) {
        deferred.current = i;
        char *key = round.marked[i].second;
        modify_device_parameter(key, nullptr, nullptr);
        if (!deferred.active && ceh_dirty_list->entry_count != 0) {
            void *k = key;
            st_delete(ceh_dirty_list, &k, nullptr);
        }
    }
    deferred.active = false;
}

int run_update(const ceh_id *only)
{
    if (!ceh_dirty_list)
        return 1;
    static size_t nesting = 0;
    bool deferred_round = deferred.active && deferred.table == ceh_dirty_list && !only && nesting == 0;
    if (!deferred_round)
        settle_deferred_marks();
    // Most alterations of a sweep point or a trial reach no parameter: the
    // update ends as a walk over the empty list would have ended it.
    if (ceh_dirty_list->entry_count == 0 && !deferred_round) {
        device_to_modify = nullptr;
        update_failed = 0;
        return 1;
    }
    device_to_modify = only;
    update_failed = 0;
    // Parameters newly marked while others are evaluated are taken in a
    // further round, in their own order; each parameter is evaluated once
    // per update (the set of evaluated ones is made only for such a round).
    // The lists are kept from one update to the next (a sweep updates at
    // every point), one set per nesting of updates.
    struct Round {
        uintptr_t after = 0;
        std::vector<std::pair<uintptr_t, char *>> marked;
        std::vector<char *> evaluated;
        std::unordered_set<char *> done;
    };
    static std::deque<Round> rounds;
    if (rounds.size() <= nesting)
        rounds.emplace_back();
    Round &round = rounds[nesting];
    round.after = 0;
    round.evaluated.clear();
    if (!round.done.empty())
        round.done.clear();
    struct Nested {
        Nested() { ++nesting; }
        ~Nested() { --nesting; }
    } nested;
    if (deferred_round) {
        run_deferred_round(round);
        if (ceh_dirty_list->entry_count == 0) {
            device_to_modify = nullptr;
            return update_failed ? 0 : 1;
        }
    }
    for (;;) {
        round.marked.clear();
        if (round.after)
            round.done.insert(round.evaluated.begin(), round.evaluated.end());
        // A sweep point usually marks one parameter: when the table's one
        // entry is the one marked last, the first round is that entry, taken
        // without a walk over the table's bins.
        void *stamp = nullptr;
        if (!round.after && ceh_dirty_list->entry_count == 1 && last_marked &&
            st_lookup(ceh_dirty_list, last_marked, &stamp))
            round.marked.emplace_back(reinterpret_cast<uintptr_t>(stamp), const_cast<char *>(last_marked));
        else
            st_foreach(
                ceh_dirty_list,
                [](char *key, char *record, char *arg) {
                    auto *r = reinterpret_cast<Round *>(arg);
                    if (!r->after || (reinterpret_cast<uintptr_t>(record) > r->after && !r->done.count(key)))
                        r->marked.emplace_back(reinterpret_cast<uintptr_t>(record), key);
                    return ST_CONTINUE;
                },
                reinterpret_cast<char *>(&round));
        if (round.marked.empty())
            break;
        std::sort(round.marked.begin(), round.marked.end());
        round.after = round.marked.back().first;
        round.evaluated.clear();
        for (auto &[stamp, key] : round.marked) {
            round.evaluated.push_back(key);
            if (modify_device_parameter(key, nullptr, nullptr) == ST_DELETE) {
                void *k = key;
                st_delete(ceh_dirty_list, &k, nullptr);
            }
        }
        // Nothing marked during the round: no further round can find work,
        // so the set of evaluated parameters need not be made.
        if (ceh_dirty_list->entry_count == 0)
            break;
    }
    device_to_modify = nullptr;
    return update_failed ? 0 : 1;
}

} // namespace

int ceh_sym_evaluate(ip_pvalue *value, const sym_entry *entry)
{
    if (!entry) {
        gsym_status = SYM_VARIABLE_UNDEFINED;
        return gsym_status;
    }
    int status = sym_evaluate(value, const_cast<sym_entry *>(entry));
    if (status != 0)
        return status;
    // Strings stay one-dimensional character arrays: that is the form the
    // device kinds read them in.
    if (value->ndims == 0 && value->type == SYM_POINTER && sym_is_rat(value) &&
        !CheckRealRat_S(static_cast<Rat *>(value->value.p))) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
    }
    return gsym_status;
}

// The full stop a wrapped engine message still needs: some engine texts
// already end their sentence.
namespace {
const char *sentence_end(const char *message)
{
    size_t length = std::strlen(message);
    return length > 0 && message[length - 1] == '.' ? "" : ".";
}
}  // namespace

int sym_evaluate_get_complex(double x[2], const sym_entry *entry)
{
    ip_pvalue value{};
    x[0] = x[1] = 0;
    int status = sym_evaluate(&value, const_cast<sym_entry *>(entry));
    if (status == 0) {
        if (value.ndims == 0 && value.type == SYM_INTEGER)
            x[0] = value.value.i;
        else if (value.ndims == 0 && value.type == SYM_REAL)
            x[0] = value.value.r;
        else if (value.ndims == 0 && value.type == SYM_COMPLEX) {
            x[0] = value.value.c[0];
            x[1] = value.value.c[1];
        } else
            gsym_status = status = SYM_MISMATCHED_ARGUMENT;
    }
    sym_clear_constant(&value);
    if (status != 0) {
        // The message first: naming the entry is an engine call that clears the status.
        std::string message = sym_message();
        PrintErrorMessages(5, nullptr, "    While evaluating expression `%s': %s%s", sym_get_pathname(nullptr, entry),
                           message.c_str(), sentence_end(message.c_str()));
    }
    return status;
}

// A complex result gives its real part.
int sym_evaluate_get_real(double *x, const sym_entry *entry)
{
    double value[2];
    int status = sym_evaluate_get_complex(value, entry);
    *x = value[0];
    return status;
}

int ceh_evaluate_expression(const sym_entry *expression, ip_pvalue *result, const char *text, const ip_call *call)
{
    sym_warning = 0;
    int status = ceh_sym_evaluate(result, expression);
    int level = status != 0 ? 2 : (sym_warning ? 1 : 0);
    if (level == 0)
        return 0;
    // The message first: naming the directory is an engine call that clears the status.
    const char *message = status != 0 ? sym_message() : sym_warning_message();
    std::string path = ceh::directory_path(expression->parent);
    if (text) {
        ip_error_at_call(level, call, "    While evaluating expression `%s%s':\n        %s%s", path.c_str(), text,
                         message, sentence_end(message));
    } else {
        if (!path.empty() && path.back() == '.')
            path.pop_back();
        ip_error_at_call(level, call, "    While evaluating expression `%s':\n        %s%s", path.c_str(), message,
                         sentence_end(message));
    }
    sym_warning = 0;
    return level;
}

void ceh_get_parameter_value(ip_pvalue *value, const ceh_id *id, const void *, const AnalysisDescriptor *)
{
    sym_clear_constant(value);
    id = first_member(id);
    if (!id)
        return;
    if (id->kind == CEH_DEVICE_PARAMETER) {
        auto *instance = static_cast<InstKnot *>(id->owner);
        DeviceDescriptor *d = instance && instance->model ? instance->model->descriptor : nullptr;
        if (!d)
            return;
        if (d->Query)
            d->Query(value, 2, const_cast<ceh_id *>(id), nullptr);
        else if (!ip_services.query_device ||
                 ip_services.query_device(instance, 2, id->number, 0, id->indices, id->n_indices, value) != 0)
            value->type = SYM_UNDEFINED;
    } else if (id->kind == CEH_MODEL_PARAMETER) {
        auto *model = static_cast<ModelKnot *>(id->owner);
        if (model && model->descriptor && model->descriptor->Query)
            model->descriptor->Query(value, 2, const_cast<ceh_id *>(id), nullptr);
    } else if (id->kind == CEH_ANALYSIS_PARAMETER) {
        auto *analysis = static_cast<Analysis *>(id->owner);
        if (analysis && analysis->descriptor && analysis->descriptor->Query)
            analysis->descriptor->Query(value, 2, const_cast<ceh_id *>(id));
    }
}

void ceh_get_value(const ceh_id *id, ip_pvalue *value)
{
    sym_clear_constant(value);
    id = first_member(id);
    if (!id)
        return;
    switch (id->kind) {
    case CEH_DEVICE_PARAMETER:
    case CEH_ANALYSIS_PARAMETER:
    case CEH_MODEL_PARAMETER:
        ceh_get_parameter_value(value, id, nullptr, nullptr);
        break;
    case CEH_EXPRESSION:
    case CEH_VARIABLE:
        if (ceh_sym_evaluate(value, id->entry) != 0) {
            print_evaluation_error(3, "    Error evaluating `%s':  %s\n", id);
            sym_clear_constant(value);
        }
        break;
    default:
        break;
    }
}

int ceh_alter_value_for_device(const ceh_id *id, const ip_pvalue *value, const ceh_id *only)
{
    switch (id->kind) {
    case CEH_DEVICE_PARAMETER:
        return set_device_parameter(id, value);
    case CEH_VARIABLE:
        return set_variable(id, value, only);
    case CEH_ANALYSIS_PARAMETER:
        return set_analysis_parameter(id, value);
    case CEH_MODEL_PARAMETER:
        return set_model_parameter(id, value);
    default:
        return 0;
    }
}

int ceh_alter_value(const ceh_id *id, const ip_pvalue *value)
{
    if (id->kind != CEH_LIST)
        return ceh_alter_value_for_device(id, value, nullptr);
    const auto *members = static_cast<const ceh_id *>(id->owner);
    for (int i = 0; i < id->number; ++i)
        if (!ceh_alter_value_for_device(&members[i], value, nullptr))
            return 0;
    return 1;
}

int ceh_update_all()
{
    if (!run_update(nullptr))
        return 0;
    return update_rpl_knots(new_circuit ? new_circuit->FlatDesign : nullptr);
}
int ceh_update_device(const ceh_id *only) { return run_update(only); }
int ceh_update_model(const ceh_id *only) { return run_update(only); }

int ceh_update_device_rats(const ceh_id *only, const ceh_id *id)
{
    // The device re-evaluates its parameters with the variable standing for
    // the rational function f itself; an expression that is not a rational
    // function of it (sqrt(freq), a table) is counted, not reported.
    ip_pvalue saved{};
    ceh_get_value(id, &saved);
    int first = 0;
    Rat *variable = nullptr;
    if (VarToRat(&variable)) {
        ip_pvalue rational{};
        rational.type = SYM_POINTER;
        rational.value.p = variable;
        if (ceh_alter_value_for_device(id, &rational, only)) {
            DisableSymError = 1;
            NumBadRats = 0;
            first = run_update(only);
            DisableSymError = 0;
        }
    }
    // The saved value goes back through the same restricted update, so the
    // device leaves with its numbers at the present frequency. A variable
    // that held no number gets 0: it must not keep pointing at a rational
    // function that is freed below.
    if (saved.ndims != 0 || (saved.type != SYM_INTEGER && saved.type != SYM_REAL && saved.type != SYM_COMPLEX)) {
        sym_clear_constant(&saved);
        saved = ip_pvalue{};
        saved.type = SYM_REAL;
    }
    if (ceh_alter_value_for_device(id, &saved, only))
        run_update(only);
    sym_clear_constant(&saved);
    FreeAllRats();
    return first ? NumBadRats : 1;
}

namespace {
unsigned long alteration_count = 0;

// Sweeps alter a variable several times a point: the built-in variables'
// entries are looked up in a set made once per definition of them, and the
// answer for the entry asked last is kept beside it.
bool is_builtin_variable(const ceh_id *id)
{
    if (id->kind != CEH_VARIABLE)
        return false;
    static std::unordered_set<const sym_entry *> builtins;
    static unsigned generation = 0;
    static const sym_entry *last_entry = nullptr;
    static bool last_answer = false;
    if (generation != ceh_builtin_generation) {
        builtins.clear();
        for (int i = 0; i < ceh_n_builtin_variables; ++i)
            if (ceh_builtin_variables[i].entry)
                builtins.insert(ceh_builtin_variables[i].entry);
        generation = ceh_builtin_generation;
        last_entry = nullptr;
    }
    if (!last_entry || id->entry != last_entry) {
        last_entry = id->entry;
        last_answer = builtins.count(id->entry) != 0;
    }
    return last_answer;
}
} // namespace

unsigned long ceh_alteration_count() { return alteration_count; }

int ceh_alter(const ceh_id *id, const ip_pvalue *value)
{
    if (!is_builtin_variable(id))
        ++alteration_count;
    // One variable's dependants, marked here and taken by the update that
    // follows at once, need not go through the dirty table.
    may_defer_marks = id->kind == CEH_VARIABLE;
    int altered = ceh_alter_value(id, value);
    may_defer_marks = false;
    if (!altered) {
        settle_deferred_marks();
        return 0;
    }
    return ceh_update_all();
}

void ceh_clear_dirty_list()
{
    settle_deferred_marks();
    if (ceh_dirty_list)
        st_foreach(ceh_dirty_list, [](char *, char *, char *) { return ST_DELETE; }, nullptr);
}

int ceh_dirty_count()
{
    settle_deferred_marks();
    return ceh_dirty_list ? ceh_dirty_list->entry_count : 0;
}

void ceh_alter_temp(double celsius)
{
    double t = celsius + 273.15;
    if (t <= 0) {
        PrintErrorMessages(3, nullptr, "    Temperature must be greater than absolute zero.");
        t = 1.0;
    }
    CircuitData *c = gCircuit;
    if (!c)
        return;
    ++alteration_count;
    c->DC_SolutionValid = 0;
    c->Temp = t;
    c->KT_q = t * 1.380658e-23 / 1.60217733e-19;
    for (int i = 0; i < gDeviceCount && c->ModelKnots; ++i) {
        ModelKnot *first = c->ModelKnots[i];
        DeviceDescriptor *d = gDeviceDescriptor[i];
        if (first && d && d->analysisTable && d->analysisTable->Initialize)
            d->analysisTable->Initialize(first, 2, 0);
    }
}

int ceh_get_dependencies(ceh_id ***ids, const ceh_id *variable)
{
    *ids = nullptr;
    if (variable->kind != CEH_VARIABLE)
        return 0;
    std::vector<ceh_id *> *queue = ceh::dependants_of(variable->entry, false);
    if (!queue || queue->empty())
        return 0;
    *ids = static_cast<ceh_id **>(qcl_malloc(queue->size() * sizeof(ceh_id *)));
    if (!*ids) {
        ip_error(4, nullptr);
        return 0;
    }
    // The most recently loaded dependant comes first.
    for (size_t i = 0; i < queue->size(); ++i)
        (*ids)[i] = (*queue)[queue->size() - 1 - i];
    return static_cast<int>(queue->size());
}

int ceh_test_param_flag(const ceh_id *id, int mask)
{
    id = first_member(id);
    if (!id)
        return 0;
    const ParamDef *p = param_entry(id);
    return p ? (p->attributes & mask) : 0;
}

int ceh_dependent_on_variable(const ceh_id *id, const ceh_id *other)
{
    if (id->kind != CEH_VARIABLE)
        return ceh_ids_are_equal(id, other);
    other = first_member(other);
    if (!other)
        return 0;
    std::vector<ceh_id *> *queue = ceh::dependants_of(id->entry, false);
    if (!queue)
        return 0;
    for (ceh_id *dependant : *queue) {
        if ((other->kind == CEH_DEVICE || other->kind == CEH_ANALYSIS || other->kind == CEH_MODEL) &&
            dependant->owner == other->owner)
            return 1;
        if ((other->kind == CEH_DEVICE_PARAMETER || other->kind == CEH_ANALYSIS_PARAMETER ||
             other->kind == CEH_MODEL_PARAMETER) &&
            ceh_ids_are_equal(dependant, other))
            return 1;
    }
    return 0;
}

int ceh_alter_real_variable(ceh_id *id, double value)
{
    if (!id)
        return 1;
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = value;
    return ceh_alter(id, &v) ? 0 : 1;
}

namespace {

const char *unit_of(const ceh_id *id)
{
    if (const ParamDef *p = param_entry(id))
        return p->unit;
    if (id->kind == CEH_VARIABLE)
        for (int i = 0; i < ceh_n_builtin_variables; ++i)
            if (ceh_builtin_variables[i].entry && ceh_builtin_variables[i].entry == id->entry)
                return ceh_builtin_variables[i].unit;
    if (id->kind == CEH_EXPRESSION)
        for (int i = 0; i < ceh_n_builtin_expressions; ++i)
            if (ceh_builtin_expressions[i].entry && ceh_builtin_expressions[i].entry == id->entry)
                return ceh_builtin_expressions[i].unit;
    return nullptr;
}

} // namespace

char *ceh_format_real_number(char *buffer, const ceh_id *id, double value, int precision)
{
    id = first_member(id);
    return ExtractUnits(buffer, value, id ? unit_of(id) : nullptr, precision);
}

char *ceh_format_number(char *buffer, const ceh_id *id, const ip_pvalue *value, int precision)
{
    if (value->ndims != 0 || (value->type != SYM_INTEGER && value->type != SYM_REAL))
        internal_error("ceh2", __LINE__);
    return ceh_format_real_number(buffer, id, value->type == SYM_INTEGER ? value->value.i : value->value.r, precision);
}

int ceh_test_flag_dependence(const ceh_id *id, int mask)
{
    if (id->kind == CEH_LIST || param_entry(id))
        return ceh_test_param_flag(id, mask);
    if (id->kind != CEH_VARIABLE)
        return 0;
    if (mask == 16 && gCircuit && gCircuit->TempId && gCircuit->TempId->entry == id->entry)
        return 1;
    std::vector<ceh_id *> *queue = ceh::dependants_of(id->entry, false);
    if (!queue)
        return 0;
    for (ceh_id *dependant : *queue)
        if (ceh_test_param_flag(dependant, mask))
            return 1;
    return 0;
}

namespace {

// The stored spectrum of a branch unknown under harmonic balance, one complex
// entry per frequency of the list (the two-sided terms as the solve keeps
// them), or of the small-signal solution over the sidebands. Undefined when
// the analysis holds no such spectrum.
void branch_spectrum(ip_pvalue *value, int branch, double sign, bool small)
{
    SpectralVector *const *lists = small ? gCircuit->SmallSignalSolutionList : gCircuit->SolutionSpectrumList;
    const int count = small ? gCircuit->NumSmallSignalFreqs : gCircuit->NumFreqs;
    sym_clear_constant(value);
    if (!lists || !lists[branch] || count <= 0)
        return;
    auto *block = static_cast<double *>(MMalloc(sizeof(double) * 2 * (size_t)count));
    if (!block || sym_set_dimensions(value, 1, &count) != 0) {
        MMfree(block);
        sym_clear_constant(value);
        gsym_status = SYM_OUT_OF_MEMORY;
        return;
    }
    for (int k = 0; k < count; ++k)
        block[2 * k] = sign * lists[branch][k].Re, block[2 * k + 1] = sign * lists[branch][k].Im;
    value->type = SYM_COMPLEX;
    value->value.array = block;
}

// The current into a terminal: the solution entry of the branch the device
// names for it (the sign gives the direction), or the device's own answer.
void do_get_current(ip_pvalue *value, const ceh_id *terminal, const AnalysisDescriptor *analysis, bool small)
{
    sym_clear_constant(value);
    terminal = first_member(terminal);
    if (!terminal || terminal->kind != CEH_TERMINAL || !gCircuit)
        return;
    ceh_query(value, 4, terminal, analysis);
    if (value->ndims == 0 && value->type == SYM_INTEGER && value->value.i != 0) {
        int branch = value->value.i;
        double sign = branch < 0 ? -1.0 : 1.0;
        branch = branch < 0 ? -branch : branch;
        int flags = analysis ? analysis->flags : 0x1;
        if (branch > gCircuit->NumUnknowns)
            return;
        if ((flags & 0x1) && !small && gCircuit->Solution) {
            value->type = SYM_REAL;
            value->value.r = sign * gCircuit->Solution[branch];
        } else if ((flags & 0x20) && !(flags & 0x4) && !small && gCircuit->AC_Solution) {
            value->type = SYM_COMPLEX;
            value->value.c[0] = sign * gCircuit->AC_Solution[branch].re;
            value->value.c[1] = sign * gCircuit->AC_Solution[branch].im;
        } else if ((flags & 0x20) && (flags & 0x4)) {
            branch_spectrum(value, branch, sign, small);
        }
        return;
    }
    sym_clear_constant(value);
    if (!small)
        ceh_query(value, 3, terminal, analysis);
}

} // namespace

void ceh_get_current(ip_pvalue *value, const ceh_id *terminal, const AnalysisDescriptor *analysis)
{
    do_get_current(value, terminal, analysis, false);
}

void ceh_get_small_signal_current(ip_pvalue *value, const ceh_id *terminal, const AnalysisDescriptor *analysis)
{
    do_get_current(value, terminal, analysis, true);
}
