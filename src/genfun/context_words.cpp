// The words that read the current dataset context ("var", "collect"). This
// system sets no such context, so each reports, naming itself, that none is
// set instead of giving nothing without a word; their arguments are checked
// first, as the words that will read a context check them.
#include <regex.h>

#include <cstring>
#include <string>
#include <vector>

#include "genfun/build_template.h"
#include "genfun/context_words.h"
#include "genfun/functions.h"
#include "genfun/value_internal.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {
VALUE_HEADER *var_entry();
VALUE_HEADER *collect_entry();
const KSLfunctionDesc varDesc("var", 1, 1, var_entry);
const KSLfunctionDesc collectDesc("collect", 1, 4, collect_entry);
const KSLfunctionArgumentDesc nameArg(0, "variable name", 0);
const KSLfunctionArgumentDesc specificationArg(0, "collect specification", 0);

VALUE_HEADER *without_context(const KSLfunctionDesc &desc, const KSLfunctionArgumentDesc &first)
{
    KSLStackInterface stack(&desc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&first);
    char *text = nullptr;
    if (!stack.get_value(0, text)) {
        desc.ERROR_data_unsupported_type(stack.get_value(0), first);
        return nullptr;
    }
    gmem_kv_free(text);
    desc.function_error("no dataset context is set");
    return nullptr;
}

VALUE_HEADER *var_entry() { return without_context(varDesc, nameArg); }
VALUE_HEADER *collect_entry() { return without_context(collectDesc, specificationArg); }
} // namespace

VALUE_HEADER *(*const genfun_context_entries[2])() = {var_entry, collect_entry};

namespace {

struct Collected {
    int slot;
    std::string label;
    ZVdataType type;
};

// The matching dependents in list order; false when the expression does not compile.
bool matching_dependents(ZVvar *source, const char *spec, const char *index, std::vector<Collected> &found)
{
    regex_t compiled;
    if (regcomp(&compiled, spec, REG_EXTENDED | REG_NOSUB) != 0) {
        PrintErrorMessages(3, nullptr, "    collect: `%s' is not a regular expression.\n", spec);
        return false;
    }
    ZVvariableList *deps = source->control ? source->control->dependents : nullptr;
    for (int k = 0; deps && k < deps->count; ++k) {
        const char *name = deps->descriptions[k]->name;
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
    return source && spec && matching_dependents(source, spec, index, found) && !found.empty();
}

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
    for (size_t j = 0; ok && j < found.size(); ++j) {
        {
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
