// The interpreter's side of the dataset expression interface: its
// expression contexts made for the interface contexts (with the resolve
// function of names no word defines and the change notification's table),
// the conversion of a reference's arguments into resolver parameters, the
// dataset values of found variables, and the script words through which a
// script binds a context to a dataset, defines and evaluates expressions
// and learns which of them a change of the dataset made stale.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "datasetint/expr_contexts.h"
#include "datasetint/notify.h"
#include "datasetint/resolver.h"
#include "dss/dss_client.h"
#include "genfun/genfun.h"
#include "ksl/expressions.h"
#include "ksl/library.h"
#include "qcl/aerr.h"
#include "qcl/qcl.h"

namespace {

// The interpreter's mark-changed and send-callbacks functions, handed over
// when a context is made.
AexprChangeCallback change_function = nullptr;
AexprSendCallbacks send_function = nullptr;
DSnotify_callback pending_callback = nullptr;

// The names of the expressions told changed, per interpreter context, until
// a script asks for them.
std::map<int, std::vector<std::string>> changed_names;
int notified_context = -1;

bool text_parm(const std::string &text, int *count, DSexprResolverParm **parms, int *capacity, bool &stop)
{
    if (text.empty() || text[0] == '*' || text.size() >= (size_t)kDSexprMaxParmText) {
        stop = true;
        return true;
    }
    if (text[0] == '.')
        return DSexpr_resolver_add_parm(DSEXPR_PARM_WILDCARD, nullptr, count, parms, capacity) != 0;
    return DSexpr_resolver_add_string_parm(text.c_str(), count, parms, capacity, 1) != 0;
}

// A reference as resolver parameters: the name (a dataset name, or the head
// of a member access) as one token, then each access: a member its name, an
// unevaluated argument its value when that is a string, a text beginning
// with "." a wildcard; "*", or any other kind of argument, ends the list.
int convert_arguments(const char *name, int argc, void **argv, int *count, DSexprResolverParm **parms,
                      int *capacity)
{
    if (name && *name && std::strlen(name) < (size_t)kDSexprMaxParmText &&
        !DSexpr_resolver_add_parm(DSEXPR_PARM_NAME, name, count, parms, capacity))
        return 0;
    auto *entries = reinterpret_cast<AvalModEntry *>(argv);
    bool stop = false;
    for (int i = 0; !stop && entries && i < argc; ++i) {
        Value *v = entries[i].value;
        std::string text;
        if (v && v->type == AvocMember) {
            const char *member = avoc_member_name(v);
            text = member ? member : "";
        } else if (v && v->type == ArunTree && v->type->current) {
            Value *result = v->type->current(v, 0, nullptr);
            const char *string = result && aval_type(result) == AvalString ? aval_string_text(result) : nullptr;
            if (!result)
                AerrFlag = 0;
            if (string)
                text = string;
            else
                stop = true;
            aval_free_value(result);
            if (stop)
                break;
        } else if (v && aval_type(v) == AvalString) {
            const char *string = aval_string_text(v);
            text = string ? string : "";
        } else {
            break;
        }
        if (!text_parm(text, count, parms, capacity, stop))
            return 0;
    }
    return 1;
}

// The dataset value of the part of a variable that a found name selects.
void *make_value(ZVvar *variable, const DSexprKey *key)
{
    int leaves = key->kind == kKeyIndependent ? 0 : key->dimensions > 2 ? 1 : key->dimensions;
    _DataKey *made = allocate_datakey(key->kind, leaves);
    if (!made)
        return nullptr;
    made->index = key->index;
    made->element_count = key->count;
    if (key->dimensions > 2) {
        made->last_index[0] = key->count - 1;
        made->step[0] = 1;
    } else {
        for (int d = 0; d < leaves; ++d) {
            made->last_index[d] = key->extent[d];
            made->step[d] = key->lower[d];
        }
    }
    _KSLzvvar record{variable, nullptr, made, nullptr};
    VALUE_HEADER *value = genfun_wrap_record(&record);
    if (value)
        ZVdata_var_assign_debug(variable);
    else
        free_datakey(made);
    return value;
}

int resolve(const char *name, int count, AvalModEntry *indices, void *user, void *, int *, Value **out, const char *)
{
    auto *record = static_cast<DSexprIfcContext *>(user);
    int n = 0, capacity = 0;
    DSexprResolverParm *parms = nullptr;
    if (!record || !convert_arguments(name, count, reinterpret_cast<void **>(indices), &n, &parms, &capacity)) {
        DSexpr_resolver_free_parms(n, parms, 1);
        return 0;
    }
    void *value = nullptr;
    int found = n > 0 && DSexpr_ifc_resolve(record, n, parms, out ? &value : nullptr);
    DSexpr_resolver_free_parms(n, parms, 1);
    if (found && out)
        *out = static_cast<Value *>(value);
    return found;
}

void mark_changed(int context, void *value)
{
    if (change_function && value)
        change_function(context, static_cast<Value *>(value));
}

void forward_word(Value *word)
{
    if (pending_callback)
        pending_callback(word);
}

void send_callbacks(int context, DSnotify_callback callback, int flags)
{
    if (!send_function)
        return;
    DSnotify_callback before = pending_callback;
    pending_callback = callback;
    send_function(context, forward_word, flags);
    pending_callback = before;
}

void register_setup(void *user, AexprChangeCallback change, AexprSendCallbacks send)
{
    change_function = change;
    send_function = send;
    DSnotify_register_setup(user, mark_changed, send_callbacks);
}

DSnotifyContext notify_context(void *user)
{
    auto *record = static_cast<DSexprIfcContext *>(user);
    return DSnotifyContext{record ? record->ksl_context : -1, record ? record->resolver : nullptr};
}

int register_name(const char *name, int count, AvalModEntry *indices, void *user, Value *word)
{
    DSnotifyContext context = notify_context(user);
    return DSnotify_register(name, count, reinterpret_cast<void **>(indices), &context, word);
}

int unregister_name(const char *name, int count, AvalModEntry *indices, void *user, Value *)
{
    DSnotifyContext context = notify_context(user);
    return DSnotify_unregister(name, count, reinterpret_cast<void **>(indices), &context);
}

const AexprNotifyOps kNotifyOps = {register_setup, register_name, unregister_name};

int create_context(const char *vocabulary, const char *parent, DSexprIfcContext *record)
{
    return aexpr_create_context(vocabulary, parent, record, resolve, &kNotifyOps);
}

void delete_context(int context)
{
    changed_names.erase(context);
    aexpr_delete_context(context);
}

const DSexprIfcInterpreter kInterpreter = {create_context, delete_context, make_value};

const DSnotifyInterpreterServices kServices = {
    [](void *v) { aval_dup_value(static_cast<Value *>(v)); },
    [](void *v) { aval_free_value(static_cast<Value *>(v)); },
    convert_arguments,
    [](void *word) {
        avoc_set_word_dirty(static_cast<Value *>(word), 1);
        avoc_set_word_modified(static_cast<Value *>(word), 1);
    },
    aexpr_reset_modified_flag,
};

// The expression callbacks of a broadcast: the words of one context at a time.
void before_context(int context) { notified_context = context; }
void on_changed_word(void *word)
{
    const char *name = word ? avoc_word_name(static_cast<Value *>(word)) : nullptr;
    if (!name || notified_context < 0)
        return;
    std::vector<std::string> &names = changed_names[notified_context];
    if (std::find(names.begin(), names.end(), name) == names.end())
        names.emplace_back(name);
}
void after_context(int) { notified_context = -1; }

// The interface context of a script's argument, in use, or null after a report.
DSexprIfcContext *context_arg(int index)
{
    int32_t number = -1;
    if (!arun_get_int_parm(index, &number))
        return nullptr;
    DSexprIfcContext *record = DSexpr_ifc_context_is_valid(number) ? DSexpr_ifc_get_context_ptr(number) : nullptr;
    if (!record || record->ksl_context < 0)
        aerr_process_error("KSL", 0, "no dataset expression context", "%d", (int)number);
    return record;
}

// The expression word `name` of a context, a new reference, or null after a report.
Value *expression_word(DSexprIfcContext *record, const std::string &name)
{
    Value *vocabulary = aexpr_context_vocabulary(record->ksl_context);
    Value *word = vocabulary ? avoc_find_word_no_search(vocabulary, name.c_str()) : nullptr;
    aval_free_value(vocabulary);
    if (!word)
        aerr_process_error("KSL", 0, "no expression of that name in the dataset expression context", "%s",
                           name.c_str());
    return word;
}

// dsexpr_context(directory, dataset): a context whose unknown names are the
// dataset's variables; its number, or -1.
Value *word_context()
{
    std::string directory, dataset;
    if (!afnlib_string_arg(0, directory) || !afnlib_string_arg(1, dataset))
        return nullptr;
    int index = DSexpr_ifc_new_context();
    DSexprIfcContext *record = index >= 0 ? DSexpr_ifc_get_context_ptr(index) : nullptr;
    if (record && record->ksl_context >= 0) {
        record->in_use = 1;
        if (DSexpr_ifc_change_default_dataset(record, directory.c_str(), dataset.c_str()) && record->resolver)
            return aval_create_raw_integer(index);
    }
    if (record)
        DSexpr_ifc_delete_context(index);
    return aval_create_raw_integer(-1);
}

// dsexpr_define(context, "name = expression"): 1 when defined.
Value *word_define()
{
    std::string text;
    DSexprIfcContext *record = context_arg(0);
    if (!record || !afnlib_string_arg(1, text))
        return nullptr;
    Value *word = aexpr_read(record->ksl_context, nullptr, text.c_str(), nullptr);
    bool defined = word && !(word->flags & kFlagUndefined);
    aval_free_value(word);
    return aval_create_raw_integer(defined ? 1 : 0);
}

// dsexpr_evaluate(context, name): the expression's value, evaluated again
// when a change made it stale.
Value *word_evaluate()
{
    std::string name;
    DSexprIfcContext *record = context_arg(0);
    if (!record || !afnlib_string_arg(1, name))
        return nullptr;
    Value *word = expression_word(record, name);
    Value *result = word ? aexpr_evaluate(record->ksl_context, nullptr, word) : nullptr;
    aval_free_value(word);
    return result;
}

// dsexpr_changed(context): the names of the context's expressions that
// changes made stale since the last call, in the order they were told.
Value *word_changed()
{
    DSexprIfcContext *record = context_arg(0);
    if (!record)
        return nullptr;
    std::vector<Value *> items;
    for (const std::string &name : changed_names[record->ksl_context])
        items.push_back(afnlib_new_string(name));
    changed_names.erase(record->ksl_context);
    Value *list = afnlib_list_of(items);
    for (Value *item : items)
        aval_free_value(item);
    return list;
}

// dsexpr_report(directory, dataset, variable, kind): reports a change of a
// variable (kind 2 its data, 1 or 3 which variables exist) to the contexts;
// 1 when it was handled.
Value *word_report()
{
    std::string directory, dataset, variable;
    int32_t kind = 0;
    if (!afnlib_string_arg(0, directory) || !afnlib_string_arg(1, dataset) || !afnlib_string_arg(2, variable) ||
        !arun_get_int_parm(3, &kind))
        return nullptr;
    if (kind < 1 || kind > 3) {
        aerr_process_error("KSL", 0, "the kind of a dataset change is 1, 2 or 3", "%d", (int)kind);
        return nullptr;
    }
    const char *path = DS_get_dataset_filename(directory.c_str(), dataset.c_str());
    std::string file = path ? path : "";
    int number = file.empty() ? -1 : DSnotify_get_notify_list_by_name(file.c_str(), variable.c_str());
    return aval_create_raw_integer(number > 0 && DSnotify_send_notify(number, (int)kind) ? 1 : 0);
}

// dsexpr_delete_context(context): 1 when the context was in use.
Value *word_delete_context()
{
    int32_t number = -1;
    if (!arun_get_int_parm(0, &number))
        return nullptr;
    return aval_create_raw_integer(DSexpr_ifc_delete_context(number));
}

WordDef function_word(const char *name, Entry *entry) { return {name, 0, entry, nullptr, 0, nullptr, nullptr, 0}; }

const WordDef kWords[] = {
    function_word("dsexpr_context", word_context),   function_word("dsexpr_define", word_define),
    function_word("dsexpr_evaluate", word_evaluate), function_word("dsexpr_changed", word_changed),
    function_word("dsexpr_report", word_report),     function_word("dsexpr_delete_context", word_delete_context),
};
const VocDef kVocabularies[] = {{"KSL", nullptr, kWords, (int)(sizeof kWords / sizeof kWords[0])}};

} // namespace

void dss_install_interpreter()
{
    DSexpr_ifc_set_interpreter(&kInterpreter);
    DSnotify_set_interpreter_services(&kServices);
    DSnotify_set_expr_callbacks(before_context, on_changed_word, after_context);
    // The interpreter keeps the table and registers it again at each restart.
    static bool registered = false;
    if (!registered)
        registered = autil_initialize(nullptr, 0, nullptr, 1, kVocabularies) != 0;
}
