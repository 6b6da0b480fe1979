// The engine words collect, evaluate and var, the bridge that hands their
// texts to the dataset expression service, and that service in-process.
#include "genfun/dataset_expression.h"

#include <cstring>
#include <string>
#include <vector>

#include "gendata/gendata.h"
#include "genfun/build_template.h"
#include "genfun/context_words.h"
#include "genfun/genfun.h"
#include "ksl/expressions.h"
#include "ksl/ksl.h"
#include "output/output.h"
#include "output/output_stack.h"
#include "qcl/aerr.h"
#include "utils/utils.h"

int PROCESSING_GOAL = 0;

namespace {

std::string quoted(const char *text)
{
    const char *q = ZV_quote_argument(text ? text : "");
    return q ? q : "\"\"";
}

bool given(const char *text) { return text && *text; }

} // namespace

std::string ksle_evaluate_text(const char *expression, const char *vocabulary)
{
    std::string text = "axx=evaluate(" + quoted(expression);
    if (given(vocabulary))
        text += "," + quoted(vocabulary);
    return text + ")";
}

std::string ksle_collect_text(const char *specification, const char *residual, const char *index,
                              const char *instance)
{
    std::string text = "a=collect(";
    if (given(specification))
        text += quoted(specification);
    for (const char *part : {residual, index}) {
        text += ",";
        if (given(part))
            text += quoted(part);
    }
    if (given(instance))
        text += "," + quoted(instance);
    return text + ")";
}

std::string ksle_var_text(const char *name) { return "axx=var(" + quoted(name) + ")"; }

ZVvar *genfun_record_to_zvvar(const _KSLzvvar *v, const char *name, const char *dependent, ZVdataManager *manager)
{
    if (!v || !manager)
        return nullptr;
    BuildTemplate build(v, name);
    if (dependent)
        build.set_depend_name(dependent, 0);
    ZVvar *variable = build.zvvar(manager, 1);
    if (!variable)
        return nullptr;
    _KSLzvvar target{variable, nullptr, copy_datakey(v->key), nullptr};
    if (target.key)
        target.key->index = 0;
    bool written = kslzvvar_to_kslzvvar_copy(&target, v) != 0;
    free_datakey(target.key);
    if (!written || !ZVvar_flush(variable)) {
        ZVvar_delete(variable);
        return nullptr;
    }
    return variable;
}

VALUE_HEADER *ksle_vocabulary_value(VALUE_HEADER *vocabulary, const char *name, bool &found)
{
    VALUE_HEADER *word = avoc_find_word_no_search(vocabulary, name);
    found = word && !(word->flags & kFlagUndefined);
    VALUE_HEADER *value = found ? avoc_get_word(word) : nullptr;
    aval_free_value(word);
    if (value && value->type->current) {
        VALUE_HEADER *current = value->type->current(value, 0, nullptr);
        aval_free_value(value);
        value = current;
    }
    return value;
}

// ---- the in-process service

namespace {

struct LocalContext {
    std::string directory, name;
    ZVdataManager *opened = nullptr; // a dataset opened here read-only; null: the run's output
    bool used = false;
};

std::vector<LocalContext> contexts;
int server_marker = 0;

} // namespace

struct DexprExpression {
    int context;
    std::string text;
};

void *dexpr_local_server() { return &server_marker; }

int dexpr_create_context(void *, const char *directory, const char *name)
{
    if (!name || !*name)
        return -1;
    LocalContext context{directory ? directory : "", name};
    for (size_t i = 0; i < contexts.size(); ++i)
        if (!contexts[i].used) {
            contexts[i] = context;
            contexts[i].used = true;
            return (int)i;
        }
    context.used = true;
    contexts.push_back(context);
    return (int)contexts.size() - 1;
}

void dexpr_delete_context(int context)
{
    if (context < 0 || (size_t)context >= contexts.size())
        return;
    if (contexts[(size_t)context].opened)
        ZVdataManager_delete(contexts[(size_t)context].opened);
    contexts[(size_t)context] = LocalContext{};
}

DexprExpression *dexpr_create_expression(int context, const char *text)
{
    if (context < 0 || (size_t)context >= contexts.size() || !contexts[(size_t)context].used || !text)
        return nullptr;
    return new DexprExpression{context, text};
}

int dexpr_update_expression(DexprExpression *expression, const char *text)
{
    if (!expression || !text)
        return 0;
    expression->text = text;
    return 1;
}

void dexpr_delete_expression(DexprExpression *expression) { delete expression; }

namespace {

const char *const kLocalContextName = "DATASET_EXPRESSION_LOCAL";

// The data manager of the context's dataset: the run's output dataset when it
// is the one named, else the dataset opened read-only from the local store.
ZVdataManager *context_manager(LocalContext &context)
{
    const char *output_name = get_dataset_name();
    int handle = out_current_handle();
    if (output_name && context.name == output_name && handle >= 0)
        if (ZVdataManager *manager = out_handle_dataset_manager(handle))
            return manager;
    if (!context.opened) {
        std::string path = context.directory.empty() ? context.name : context.directory + "/" + context.name;
        if (path.size() < 3 || path.compare(path.size() - 3, 3, ".ds") != 0)
            path += ".ds";
        ZVvmLocalParams params{};
        params.path = path.c_str();
        params.block_size = 512;
        params.read_only = 1;
        // The context holds its own reference: the variables published from
        // it take and drop theirs, and the last of them would otherwise free
        // the manager under the context.
        context.opened = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
        if (!context.opened)
            PrintErrorMessages(3, nullptr, "    Cannot open the dataset `%s'.\n", path.c_str());
    }
    return context.opened;
}

// The call of an expression text "name=function(arguments)": each argument a
// quoted text (backslashes removed) or empty.
bool parse_call(const std::string &text, std::string &function, std::vector<std::string> &arguments)
{
    size_t equal = text.find('='), open = text.find('(', equal == std::string::npos ? 0 : equal);
    if (equal == std::string::npos || open == std::string::npos)
        return false;
    function = text.substr(equal + 1, open - equal - 1);
    size_t at = open + 1;
    arguments.clear();
    for (;;) {
        std::string argument;
        if (at < text.size() && text[at] == '"') {
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '\\' && at + 1 < text.size())
                    ++at;
                argument += text[at];
            }
            if (at >= text.size())
                return false;
            ++at;
        }
        arguments.push_back(argument);
        if (at < text.size() && text[at] == ',') {
            ++at;
            continue;
        }
        return at + 1 == text.size() && text[at] == ')';
    }
}

// The dataset's variables published as the words of a context whose parent
// is `vocabulary`; the variables stay held until release.
struct Published {
    int context = -1;
    std::vector<ZVvar *> held;
    ~Published()
    {
        if (context >= 0) {
            aexpr_delete_context(context);
            avoc_clear(kLocalContextName);
            avoc_delete(kLocalContextName);
        }
        for (ZVvar *variable : held)
            ZVvar_delete(variable);
    }
};

bool publish(ZVdataManager *manager, const char *vocabulary, Published &published)
{
    published.context = aexpr_create_context(kLocalContextName, vocabulary, nullptr, nullptr, nullptr);
    if (published.context < 0)
        return false;
    int count = 0;
    char **names = nullptr;
    if (!manager || !ZVdataManager_list_vars(manager, &count, &names))
        return true;
    for (int i = 0; i < count; ++i) {
        int error = 0;
        ZVvar *variable = ZVvar_new(names[i], manager, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &error);
        if (!variable)
            continue;
        published.held.push_back(variable);
        register_zvvar_with_ksl_express(variable, published.context);
    }
    ZV_free_character_array(names, count);
    return true;
}

// The word of the published context of exactly that name, its current value
// (a new reference), or null.
VALUE_HEADER *published_value(const Published &published, const std::string &name)
{
    VALUE_HEADER *vocabulary = aexpr_context_vocabulary(published.context);
    bool found = false;
    VALUE_HEADER *value = vocabulary ? ksle_vocabulary_value(vocabulary, name.c_str(), found) : nullptr;
    aval_free_value(vocabulary);
    return value;
}

// collect(specification, residual, index, instance) over the dataset: the
// variable is the first whose dependents match (the first of those whose name
// contains the instance name, when one does), its matching dependents
// gathered over an outer String sweep.
VALUE_HEADER *collect_call(ZVdataManager *dataset, const std::vector<std::string> &arguments)
{
    auto argument = [&](size_t i) { return i < arguments.size() ? arguments[i].c_str() : ""; };
    const char *spec = argument(0), *residual = argument(1), *index = argument(2), *instance = argument(3);
    int count = 0;
    char **names = nullptr;
    if (!ZVdataManager_list_vars(dataset, &count, &names))
        return nullptr;
    ZVvar *chosen = nullptr;
    bool chosen_has_instance = false;
    for (int i = 0; i < count && !(chosen && chosen_has_instance); ++i) {
        bool has_instance = *instance && std::strstr(names[i], instance);
        if (chosen && !has_instance)
            continue;
        int error = 0;
        ZVvar *variable = ZVvar_new(names[i], dataset, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &error);
        if (!variable || !genfun_collect_matches(variable, spec, index)) {
            ZVvar_delete(variable);
            continue;
        }
        ZVvar_delete(chosen);
        chosen = variable;
        chosen_has_instance = has_instance;
        if (!*instance)
            break;
    }
    ZV_free_character_array(names, count);
    _KSLzvvar *result = chosen ? genfun_collect(aexpr_dm(), chosen, spec, residual, index) : nullptr;
    ZVvar_delete(chosen);
    if (!result) {
        PrintErrorMessages(3, nullptr, "    collect: no dependent of the dataset matches `%s'.\n", spec);
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 1, 1);
}

VALUE_HEADER *evaluate_call(ZVdataManager *dataset, const std::string &function,
                            const std::vector<std::string> &arguments)
{
    const char *vocabulary = function == "evaluate" && arguments.size() > 1 ? arguments[1].c_str() : "KSL";
    Published published;
    if (!publish(dataset, vocabulary, published)) {
        PrintErrorMessages(3, nullptr, "    evaluate: `%s' names no vocabulary.\n", vocabulary);
        return nullptr;
    }
    if (function == "var" && arguments.size() == 1) {
        VALUE_HEADER *value = published_value(published, arguments[0]);
        if (!value)
            PrintErrorMessages(3, nullptr, "    var: the dataset holds no variable `%s'.\n", arguments[0].c_str());
        return value;
    }
    if (function == "evaluate" && !arguments.empty() && arguments.size() <= 2) {
        VALUE_HEADER *value = autil_evaluate(kLocalContextName, arguments[0].c_str());
        AerrFlag = 0;
        return value;
    }
    if (function == "collect" && !arguments.empty() && arguments.size() <= 4)
        return collect_call(dataset, arguments);
    PrintErrorMessages(3, nullptr, "    %s over the output dataset is not available in this build.\n",
                       function.c_str());
    return nullptr;
}

} // namespace

ZVvar *dexpr_read_data_into_ZVvar(DexprExpression *expression, const char *name, ZVdataManager *manager)
{
    if (!expression || !name || !manager)
        return nullptr;
    LocalContext &context = contexts[(size_t)expression->context];
    std::string function;
    std::vector<std::string> arguments;
    if (!parse_call(expression->text, function, arguments)) {
        PrintErrorMessages(3, nullptr, "    Expression evaluation failed `%s'.\n", expression->text.c_str());
        return nullptr;
    }
    ZVdataManager *dataset = context_manager(context);
    if (!dataset)
        return nullptr;
    VALUE_HEADER *result = evaluate_call(dataset, function, arguments);
    if (!result)
        return nullptr;
    _KSLzvvar *v = genfun_record_of(result), *owned = nullptr;
    if (!v)
        v = owned = clone_kslzvvar(manager, result, 1, 1);
    ZVvar *variable = genfun_record_to_zvvar(v, name, nullptr, manager);
    if (owned)
        delete_kslzvvar(owned);
    aval_free_value(result);
    return variable;
}

// ---- the bridge

namespace {

struct Bridge {
    bool reset_ds_man = true;
    std::string dataset_name, dataset_directory;
    bool named = false;
    void *dataset_handle = nullptr;
    int context_handle = -1;
    DexprExpression *expression_handle = nullptr;
    long counter = 1;
};

Bridge bridge;

} // namespace

void ksle_flush_dataset()
{
    if (!bridge.reset_ds_man)
        return;
    out_flush_dataset();
    bridge.reset_ds_man = false;
}

void ksle_reset_dataset_bridge()
{
    dexpr_delete_expression(bridge.expression_handle);
    dexpr_delete_context(bridge.context_handle);
    bridge = Bridge{};
}

VALUE_HEADER *ksle_evaluate_dataset_text(const char *text)
{
    if (!bridge.expression_handle) {
        if (!bridge.dataset_handle)
            bridge.dataset_handle = dexpr_local_server();
        if (!bridge.named) {
            const char *directory = get_dataset_directory(), *name = get_dataset_name();
            bridge.dataset_directory = directory ? directory : "";
            bridge.dataset_name = name ? name : "";
            bridge.named = true;
        }
        if (bridge.context_handle < 0)
            bridge.context_handle = dexpr_create_context(bridge.dataset_handle, bridge.dataset_directory.c_str(),
                                                         bridge.dataset_name.c_str());
        if (bridge.context_handle < 0) {
            PrintErrorMessages(3, nullptr, "    Unable to evaluate `%s': the run writes no output dataset.\n", text);
            return nullptr;
        }
        bridge.expression_handle = dexpr_create_expression(bridge.context_handle, text);
    } else {
        dexpr_update_expression(bridge.expression_handle, text);
    }
    std::string name = "__dataset_expression_temp_name_" + std::to_string(bridge.counter++);
    ZVvar *variable = dexpr_read_data_into_ZVvar(bridge.expression_handle, name.c_str(), aexpr_dm());
    if (!variable)
        return nullptr;
    _KSLzvvar record{variable, nullptr, allocate_datakey(kKeyDependent, 0), nullptr};
    if (record.key)
        record.key->element_count = 1;
    VALUE_HEADER *value = record.key ? genfun_wrap_record(&record) : nullptr;
    if (!value) {
        free_datakey(record.key);
        ZVvar_delete(variable);
    }
    return value;
}

// ---- the words

bool ksle_fetch_texts(int least, int most, std::vector<std::string> &texts)
{
    int n = arun_num_parm();
    if (n < least || n > most) {
        arun_parm_error(307, n, "parameter count mismatch");
        return false;
    }
    for (int i = 0; i < n; ++i) {
        VALUE_HEADER *value = nullptr;
        if (!arun_get_typed_parm(i, AvalString, &value) || !value || !aval_string_text(value)) {
            aval_free_value(value);
            arun_parm_error(304, i, "invalid type");
            return false;
        }
        texts.emplace_back(aval_string_text(value));
        aval_free_value(value);
    }
    return true;
}

namespace {

// The texts of the running call, absent ones empty.
bool fetch_texts(int least, int most, std::vector<std::string> &texts)
{
    if (!ksle_fetch_texts(least, most, texts))
        return false;
    texts.resize((size_t)most);
    return true;
}

} // namespace

VALUE_HEADER *ksle_evaluate_fn()
{
    ksle_flush_dataset();
    std::vector<std::string> texts;
    if (!fetch_texts(1, 2, texts))
        return nullptr;
    return ksle_evaluate_dataset_text(ksle_evaluate_text(texts[0].c_str(), texts[1].c_str()).c_str());
}

VALUE_HEADER *ksle_collect_fn()
{
    ksle_flush_dataset();
    std::vector<std::string> texts;
    if (!fetch_texts(1, 4, texts))
        return nullptr;
    return ksle_evaluate_dataset_text(
        ksle_collect_text(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str()).c_str());
}

VALUE_HEADER *ksle_var_fn()
{
    if (PROCESSING_GOAL)
        PrintErrorMessages(5, nullptr, "    variables containing special characters cannot be referenced\n"
                                       "    in a goal expression using var()\n");
    ksle_flush_dataset();
    std::vector<std::string> texts;
    if (!fetch_texts(1, 1, texts))
        return nullptr;
    return ksle_evaluate_dataset_text(ksle_var_text(texts[0].c_str()).c_str());
}
