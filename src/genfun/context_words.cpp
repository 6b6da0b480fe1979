// The words that read the current dataset context ("var", "collect"): the
// dataset that whoever evaluates the expression has set (the dataset
// expression service sets the one its expression was created in). Without a
// context each reports, naming itself, that none is set instead of giving
// nothing without a word; their arguments are checked first.
#include <regex.h>

#include <cstring>
#include <string>
#include <vector>

#include "genfun/build_template.h"
#include "genfun/context_words.h"
#include "genfun/dataset_expression.h"
#include "genfun/functions.h"
#include "genfun/value_internal.h"
#include "ksl/expressions.h"
#include "ksl/ksl.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

// Null means that no context is set. The pointer is borrowed: whoever sets it keeps the context
// alive for as long as it is current.
const GenfunDatasetContext *DATASET_current_context = nullptr;

// Sets a context for the lifetime of the object and remembers the one it displaces. Scopes can
// therefore nest, but must end in the reverse order of their creation, or an outdated context
// would be put back.
GenfunContextScope::GenfunContextScope(const GenfunDatasetContext *context) : previous(DATASET_current_context)
{
    DATASET_current_context = context;
}

GenfunContextScope::~GenfunContextScope() { DATASET_current_context = previous; }

namespace {
VALUE_HEADER *var_entry();
VALUE_HEADER *collect_entry();
const KSLfunctionDesc varDesc("var", 1, 1, var_entry);
const KSLfunctionDesc collectDesc("collect", 1, 4, collect_entry);
// The first number is the position of the argument. fetch_texts reads argument i for the i-th
// descriptor it is given, so the lists passed to it must keep this order.
const KSLfunctionArgumentDesc nameArg(0, "variable name", 0);
const KSLfunctionArgumentDesc specificationArg(0, "collect specification", 0);
const KSLfunctionArgumentDesc residualArg(1, "optional residual name", 1);
const KSLfunctionArgumentDesc indexArg(2, "optional string to index", 1);
const KSLfunctionArgumentDesc instanceArg(3, "simulation instance name", 1);

// The texts of the call's arguments, absent ones empty; false after the
// word's report.
bool fetch_texts(const KSLfunctionDesc &desc, const std::vector<const KSLfunctionArgumentDesc *> &args,
                 std::vector<std::string> &texts)
{
    KSLStackInterface stack(&desc);
    if (KSLStackInterface::error_occured)
        return false;
    for (const KSLfunctionArgumentDesc *arg : args)
        stack.arg_set(arg);
    for (size_t i = 0; i < args.size(); ++i) {
        // The empty text is added before the argument is looked at, so that texts keeps the same
        // positions as args: after collect with one argument, texts[3] still exists and is empty.
        texts.emplace_back();
        if (i > 0 && !stack.arg_specified((int)i))
            continue;
        char *text = nullptr;
        if (!stack.get_value((int)i, text)) {
            // The value is fetched again in its general form, because the report needs the value
            // that would not convert to text.
            desc.ERROR_data_unsupported_type(stack.get_value((int)i), *args[i]);
            return false;
        }
        texts.back() = text ? text : "";
        // The string above holds its own copy, so the fetched text can be released.
        gmem_kv_free(text);
    }
    if (!DATASET_current_context || !DATASET_current_context->manager) {
        desc.function_error("no dataset context is set");
        return false;
    }
    return true;
}

VALUE_HEADER *var_entry()
{
    std::vector<std::string> texts;
    if (!fetch_texts(varDesc, {&nameArg}, texts))
        return nullptr;
    return genfun_context_var(texts[0].c_str());
}

VALUE_HEADER *collect_entry()
{
    std::vector<std::string> texts;
    if (!fetch_texts(collectDesc, {&specificationArg, &residualArg, &indexArg, &instanceArg}, texts))
        return nullptr;
    return genfun_context_collect(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str());
}
} // namespace

// Makes the two entries, which are local to this file, reachable by position: 0 is var and 1 is
// collect.
VALUE_HEADER *(*const genfun_context_entries[2])() = {var_entry, collect_entry};

namespace {

// One matching dependent: its position in the source's list, by which its data is copied later,
// its name as the label, and its type.
struct Collected {
    int slot;
    std::string label;
    ZVdataType type;
};

// The matching dependents in list order; false when the expression does not compile.
bool matching_dependents(ZVvar *source, const char *spec, const char *index, std::vector<Collected> &found)
{
    regex_t compiled;
    // Only a yes or no is needed, hence no subexpressions. The match is not anchored, so "out"
    // also finds "vout" unless the expression says otherwise.
    if (regcomp(&compiled, spec, REG_EXTENDED | REG_NOSUB) != 0) {
        PrintErrorMessages(3, nullptr, "    collect: `%s' is not a regular expression.\n", spec);
        return false;
    }
    ZVvariableList *deps = source->control ? source->control->dependents : nullptr;
    for (int k = 0; deps && k < deps->count; ++k) {
        const char *name = deps->descriptions[k]->name;
        // Unlike the specification, index is a plain substring, and a null or empty one filters
        // nothing. Dependents without a name are passed over.
        if (!name || (index && *index && !std::strstr(name, index)) || regexec(&compiled, name, 0, nullptr, 0) != 0)
            continue;
        found.push_back({k, name, deps->descriptions[k]->type});
    }
    regfree(&compiled);
    return true;
}

} // namespace

bool genfun_collect_matches(ZVvar *source, const char *spec, const char *index)
{
    std::vector<Collected> found;
    // An expression that does not compile has been reported by then and counts as no match.
    return source && spec && matching_dependents(source, spec, index, found) && !found.empty();
}

// Builds a new variable with one more sweep outside those of the source. Its points are labelled
// with the names of the matching dependents, and beneath each lies a copy of that dependent's
// data. Two matches S[1,1] and S[2,1] thus give an outer sweep of two points with those labels.
// The result is null if nothing matches or a step fails.
_KSLzvvar *genfun_collect(ZVdataManager *manager, ZVvar *source, const char *spec, const char *residual,
                          const char *index)
{
    std::vector<Collected> found;
    if (!manager || !source || !source->control || !source->top_node || !spec ||
        !matching_dependents(source, spec, index, found) || found.empty())
        return nullptr;
    BuildTemplate bt(source->control->independents);
    _KSLzvvar *result = bt.add_outer_indep(residual && *residual ? residual : "residual", ZV_STRING) &&
                                bt.add_dependent("collected", found.back().type, 0, 0, 0, nullptr)
                            ? bt.kslzvvar(manager, 0)
                            : nullptr;
    ZVdataNode *top = result ? result->var->top_node : nullptr;
    bool ok = top != nullptr;
    // ok ends the loop at the first failure, and what was built up to then is deleted below.
    for (size_t j = 0; ok && j < found.size(); ++j) {
        {
            // The inner block ends this change before the subnode of the same point is requested.
            NodeChange change(top);
            ZVdataElement *label = ZVdataNode_get_indepdata_offset(top, (int)j);
            ok = label && genfun_set_text(manager, label, found[j].label.c_str());
            if (ok)
                label->assigned = 1;
        }
        ZVdataNode *under = ok ? ZVdataNode_get_subnode(top, (int)j, 1) : nullptr;
        ok = under && copy_dependents(manager, under, source->top_node, found[j].slot, 1);
    }
    if (!ok) {
        delete_kslzvvar(result);
        return nullptr;
    }
    return result;
}

// ---- the dataset of the context published as words

namespace {
// Publications nest (a var inside an evaluated text publishes the dataset
// again): each takes a vocabulary name of its own depth.
int publish_depth = 0;
} // namespace

GenfunPublished::~GenfunPublished()
{
    // A negative context means that its creation failed, so there is nothing to take down.
    // Otherwise the context goes first, then the vocabulary it was created on.
    if (context >= 0) {
        aexpr_delete_context(context);
        avoc_clear(vocabulary.c_str());
        avoc_delete(vocabulary.c_str());
    }
    // The variables were registered in the context, so they are deleted after it.
    for (ZVvar *variable : held)
        ZVvar_delete(variable);
    // A filled name shows that genfun_publish ran and raised the depth, even if it failed
    // afterwards; this keeps the counter balanced.
    if (!vocabulary.empty())
        --publish_depth;
}

bool genfun_publish(ZVdataManager *manager, const char *parent, GenfunPublished &published)
{
    published.vocabulary = "DATASET_EXPRESSION_LOCAL";
    // The outermost publication uses the plain name, the next one inside it the suffix _1, then
    // _2, so an inner one does not clear the vocabulary of an outer one.
    if (publish_depth > 0)
        published.vocabulary += "_" + std::to_string(publish_depth);
    ++publish_depth;
    published.context = aexpr_create_context(published.vocabulary.c_str(), parent, nullptr, nullptr, nullptr);
    // Nothing is undone here: the destructor of published lowers the depth.
    if (published.context < 0)
        return false;
    int count = 0;
    char **names = nullptr;
    // A dataset whose variables cannot be listed still counts as published; it just adds no words.
    if (!manager || !ZVdataManager_list_vars(manager, &count, &names))
        return true;
    for (int i = 0; i < count; ++i) {
        int error = 0;
        ZVvar *variable = ZVvar_new(names[i], manager, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &error);
        if (!variable)
            continue;
        // Held until the publication ends, because the registered words refer to the variable.
        published.held.push_back(variable);
        register_zvvar_with_ksl_express(variable, published.context);
    }
    ZV_free_character_array(names, count);
    return true;
}

namespace {

// Whether the variable offers `name` as its plain member name: a dependent
// of that name, or the stem of an indexed group of them (S of S[1,1]).
bool offers(ZVvar *variable, const char *name)
{
    ZVvariableList *deps = variable->control ? variable->control->dependents : nullptr;
    for (int k = 0; deps && k < deps->count; ++k) {
        const char *member = deps->descriptions[k]->name;
        if (member && (std::strcmp(member, name) == 0 || get_var_name_from_dependent_name(member) == name))
            return true;
    }
    return false;
}

} // namespace

namespace {
std::vector<std::string> *traced_reads = nullptr;
} // namespace

// Starts recording into the caller's vector; null stops it. The vector is not owned, so recording
// has to be stopped before it goes away.
void genfun_trace_context_reads(std::vector<std::string> *names) { traced_reads = names; }

VALUE_HEADER *genfun_context_var(const char *name)
{
    const GenfunDatasetContext *context = DATASET_current_context;
    if (!context || !context->manager || !name)
        return nullptr;
    // Recorded before the lookup, so names that turn out to be missing or ambiguous are listed
    // too.
    if (traced_reads)
        traced_reads->push_back(name);
    GenfunPublished published;
    if (!genfun_publish(context->manager, "KSL", published))
        return nullptr;
    // A plain member name that two variables offer (vout of two analyses)
    // would otherwise give the first one's silently.
    int offering = 0;
    // A variable whose own name is the one asked for is not counted. Each other variable adds at
    // most 1, however many of its dependents fit: vout in two analyses gives 2 and is refused,
    // while S[1,1] and S[2,1] in a single variable give 1.
    for (ZVvar *variable : published.held)
        offering += std::strcmp(variable->name, name) != 0 && offers(variable, name);
    VALUE_HEADER *value = nullptr;
    if (offering < 2) {
        VALUE_HEADER *vocabulary = aexpr_context_vocabulary(published.context);
        bool found = false;
        value = vocabulary ? ksle_vocabulary_value(vocabulary, name, found) : nullptr;
        aval_free_value(vocabulary);
    }
    // A null value stands for both failures, and the count tells which one to report.
    if (!value)
        varDesc.function_error(("\"" + std::string(name) + "\" is " + (offering > 1 ? "ambiguous" : "not found")).c_str());
    return value;
}

// Picks one variable of the dataset and collects its matching dependents. With an instance, the
// first matching variable whose name contains it is preferred, and the first matching one of any
// name serves as fallback.
VALUE_HEADER *genfun_context_collect(const char *spec, const char *residual, const char *index, const char *instance)
{
    const GenfunDatasetContext *context = DATASET_current_context;
    if (!context || !context->manager || !spec)
        return nullptr;
    ZVdataManager *dataset = context->manager;
    residual = residual ? residual : "";
    index = index ? index : "";
    instance = instance ? instance : "";
    int count = 0;
    char **names = nullptr;
    if (!ZVdataManager_list_vars(dataset, &count, &names))
        return nullptr;
    ZVvar *chosen = nullptr;
    bool chosen_has_instance = false;
    for (int i = 0; i < count && !(chosen && chosen_has_instance); ++i) {
        bool has_instance = *instance && std::strstr(names[i], instance);
        // Once a fallback is held, a variable without the instance in its name cannot improve on
        // it and is not opened.
        if (chosen && !has_instance)
            continue;
        int error = 0;
        ZVvar *variable = ZVvar_new(names[i], dataset, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &error);
        if (!variable || !genfun_collect_matches(variable, spec, index)) {
            ZVvar_delete(variable);
            continue;
        }
        // Releases the fallback that is being replaced; on the first match there is none and
        // chosen is null.
        ZVvar_delete(chosen);
        chosen = variable;
        chosen_has_instance = has_instance;
        // Without an instance there is nothing better to look for, so the first match ends the
        // search.
        if (!*instance)
            break;
    }
    ZV_free_character_array(names, count);
    // The result is created in the manager of the expression layer, not in the dataset, which is
    // opened for reading only.
    _KSLzvvar *result = chosen ? genfun_collect(aexpr_dm(), chosen, spec, residual, index) : nullptr;
    ZVvar_delete(chosen);
    if (!result) {
        PrintErrorMessages(3, nullptr, "    collect: no dependent of the dataset matches `%s'.\n", spec);
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 1, 1);
}
