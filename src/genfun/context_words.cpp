// The words that read the current dataset context ("var", "collect"). This
// system sets no such context, so each reports, naming itself, that none is
// set instead of giving nothing without a word; their arguments are checked
// first, as the words that will read a context check them.
#include "genfun/context_words.h"
#include "genfun/functions.h"
#include "qcl/qcl.h"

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
