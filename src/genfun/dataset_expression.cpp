// The engine words collect, evaluate and var, the bridge that hands their
// texts to the dataset expression service, and that service in-process.
#include "genfun/dataset_expression.h"

#include "datasetint/dataset_expressions.h"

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

struct LocalExpression {
    int context = -1; // -1: a free entry
    std::string text;
};

std::vector<LocalContext> contexts;
std::vector<LocalExpression> expressions;

LocalContext *local_context(int number)
{
    return number >= 0 && (size_t)number < contexts.size() && contexts[(size_t)number].used
               ? &contexts[(size_t)number]
               : nullptr;
}

LocalExpression *local_expression(int number)
{
    return number >= 0 && (size_t)number < expressions.size() && expressions[(size_t)number].context >= 0
               ? &expressions[(size_t)number]
               : nullptr;
}

int local_create_context(const char *directory, const char *name)
{
    if (!name || !*name)
        return -1;
    LocalContext context{directory ? directory : "", name};
    context.used = true;
    for (size_t i = 0; i < contexts.size(); ++i)
        if (!contexts[i].used) {
            contexts[i] = context;
            return (int)i;
        }
    contexts.push_back(context);
    return (int)contexts.size() - 1;
}

void local_delete_context(int number)
{
    LocalContext *context = local_context(number);
    if (!context)
        return;
    if (context->opened)
        ZVdataManager_delete(context->opened);
    *context = LocalContext{};
}

int local_change_default_dataset(int number, const char *directory, const char *name)
{
    LocalContext *context = local_context(number);
    if (!context || !name || !*name)
        return 0;
    if (context->opened)
        ZVdataManager_delete(context->opened);
    *context = LocalContext{directory ? directory : "", name};
    context->used = true;
    return 1;
}

int local_create_expression(int context, const char *text)
{
    if (!local_context(context) || !text)
        return -1;
    for (size_t i = 0; i < expressions.size(); ++i)
        if (expressions[i].context < 0) {
            expressions[i] = {context, text};
            return (int)i;
        }
    expressions.push_back({context, text});
    return (int)expressions.size() - 1;
}

int local_update_expression(int number, const char *text)
{
    LocalExpression *expression = local_expression(number);
    if (!expression || !text)
        return 0;
    expression->text = text;
    return 1;
}

void local_delete_expression(int number)
{
    if (LocalExpression *expression = local_expression(number))
        *expression = LocalExpression{};
}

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

// The call over the context's dataset, which is the current dataset context
// while it runs: var and collect are the library's words over it, and
// evaluate's text reads it through them as well as through the words of its
// variables.
VALUE_HEADER *evaluate_call(const LocalContext &context, ZVdataManager *dataset, const std::string &function,
                            const std::vector<std::string> &arguments)
{
    GenfunDatasetContext current{context.directory.c_str(), context.name.c_str(), dataset};
    GenfunContextScope scope(&current);
    if (function == "var" && arguments.size() == 1)
        return genfun_context_var(arguments[0].c_str());
    if (function == "collect" && !arguments.empty() && arguments.size() <= 4) {
        auto argument = [&](size_t i) { return i < arguments.size() ? arguments[i].c_str() : ""; };
        return genfun_context_collect(argument(0), argument(1), argument(2), argument(3));
    }
    if (function == "evaluate" && !arguments.empty() && arguments.size() <= 2) {
        const char *vocabulary = arguments.size() > 1 ? arguments[1].c_str() : "KSL";
        GenfunPublished published;
        if (!genfun_publish(dataset, vocabulary, published)) {
            PrintErrorMessages(3, nullptr, "    evaluate: `%s' names no vocabulary.\n", vocabulary);
            return nullptr;
        }
        VALUE_HEADER *value = autil_evaluate(published.vocabulary.c_str(), arguments[0].c_str());
        AerrFlag = 0;
        return value;
    }
    PrintErrorMessages(3, nullptr, "    %s over the output dataset is not available in this build.\n",
                       function.c_str());
    return nullptr;
}

ZVvar *local_read_data_into_ZVvar(int number, const char *name, ZVdataManager *manager)
{
    LocalExpression *expression = local_expression(number);
    LocalContext *context = expression ? local_context(expression->context) : nullptr;
    if (!context || !name || !manager)
        return nullptr;
    std::string function;
    std::vector<std::string> arguments;
    if (!parse_call(expression->text, function, arguments)) {
        PrintErrorMessages(3, nullptr, "    Expression evaluation failed `%s'.\n", expression->text.c_str());
        return nullptr;
    }
    ZVdataManager *dataset = context_manager(*context);
    if (!dataset)
        return nullptr;
    VALUE_HEADER *result = evaluate_call(*context, dataset, function, arguments);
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

const DexprLocalService local_service{local_create_context,    local_delete_context,    local_change_default_dataset,
                                      local_create_expression, local_update_expression, local_delete_expression,
                                      local_read_data_into_ZVvar};

} // namespace

void ksle_install_local_dexpr_service() { dexpr_set_local_service(&local_service); }

// ---- the bridge

namespace {

struct Bridge {
    bool reset_ds_man = true;
    std::string dataset_name, dataset_directory;
    bool named = false;
    DataServer *dataset_handle = nullptr;
    int context_handle = -1;
    __dexpr_expression *expression_handle = nullptr;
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
    if (bridge.expression_handle)
        dexpr_delete_expression(bridge.expression_handle);
    if (bridge.context_handle >= 0)
        dexpr_delete_context(bridge.context_handle);
    bridge = Bridge{};
}

VALUE_HEADER *ksle_evaluate_dataset_text(const char *text)
{
    if (!bridge.expression_handle) {
        if (!bridge.dataset_handle) {
            ksle_install_local_dexpr_service();
            bridge.dataset_handle = dexpr_local_server();
        }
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
