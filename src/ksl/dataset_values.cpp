// Dataset values in expressions: the "KSLzvvar" value type, the reading of
// names and members that an expression context hands to it (S.S21 asks the
// context's resolver for S with the member S21), the inline if of contexts,
// the in-memory data manager of expression results, and the helpers that
// split a dependent's name such as S[1,2] into its base name and indices. The
// record inside a value and its operations belong to the dataset expression
// layer (genfun), which installs them with its index, assignment and
// concatenation forms, its operators and its if-then-else over swept data.
#include <cctype>
#include <string>
#include <vector>

#include "gendata/gendata.h"
#include "ksl/expressions.h"
#include "ksl/ksl.h"
#include "qcl/aerr.h"

TYPE_DEFINITION *Avalzvvar = nullptr;

namespace {
std::string trim(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

void not_available(const char *what)
{
    aerr_set("KSL", 45, "not available in this build", "%s", what);
}

AexprDatasetForms datasetForms{};
AexprDatasetOperator mathOperator = nullptr, comparisonOperator = nullptr;
AexprDatasetChain chainOperator = nullptr;
AexprDatasetIf ifOperator = nullptr;
AexprDatasetTranspose transposeOperator = nullptr;

// The index entries split into sweep indices (kind 0, written [ ]) and leaf
// indices (kind 3, written ( )), each in list order; other kinds are dropped.
void separate_indices(int n, AvalModEntry *entries, std::vector<Value *> &sweep, std::vector<Value *> &leaf)
{
    for (int i = 0; i < n; ++i) {
        if (entries[i].kind == 0)
            sweep.push_back(entries[i].value);
        else if (entries[i].kind == 3)
            leaf.push_back(entries[i].value);
    }
}

// The indexed read of a dataset value.
Value *aexpr_get_kslzvvar_value(Value *value, int n, AvalModEntry *entries)
{
    if (!datasetForms.access) {
        not_available("indexing of dataset values");
        return nullptr;
    }
    std::vector<Value *> sweep, leaf;
    separate_indices(n, entries, sweep, leaf);
    return datasetForms.access(aexpr_dm(), static_cast<_KSLzvvar *>(aval_value_data(value)), (int)sweep.size(),
                               sweep.data(), (int)leaf.size(), leaf.data());
}

// The indexed assignment (modify code 25): its result becomes the word's value.
Value *kslzvvar_set_oper(ZVdataManager *manager, Value *value, int n, AvalModEntry *entries, Value *rhs)
{
    if (!datasetForms.assign) {
        not_available("indexed assignment of dataset values");
        return nullptr;
    }
    std::vector<Value *> sweep, leaf;
    separate_indices(n, entries, sweep, leaf);
    Value *result = datasetForms.assign(manager, static_cast<_KSLzvvar *>(aval_value_data(value)), (int)sweep.size(),
                                        sweep.data(), (int)leaf.size(), leaf.data(), rhs);
    // The dataset layer has reported why; the statement fails with it.
    if (!result && !AerrFlag)
        arun_parm_error(333, 0, "cannot modify word");
    return result;
}

// The brace (leaf_form 1) and bracket (0) concatenations: the items come off
// the temporary stack last first, each as its current value.
int aexpr_new_kslzvvar_opr(int leaf_form, void *answer)
{
    int n = arun_temp_parm_count();
    std::vector<Value *> items;
    for (int i = 0; i < n; ++i) {
        Value *item = nullptr;
        if (!arun_get_temp_parm(i, nullptr, &item, 1))
            break;
        items.push_back(item);
    }
    int order = arun_take_dim_order(leaf_form);
    Value *result = nullptr;
    if ((int)items.size() == n) {
        if (datasetForms.concat)
            result = datasetForms.concat(aexpr_dm(), n, items.data(), order, leaf_form);
        else
            not_available("concatenation of dataset values");
    }
    for (Value *item : items)
        aval_free_value(item);
    *static_cast<Value **>(answer) = result;
    return result != nullptr;
}

// The inline if of an expression context, and of any code whose condition is
// a dataset value: the current operator's operands are the condition, the
// then branch and the else branch (taken last first). A plain condition picks
// one branch, and only that branch is evaluated. A choice over swept data that
// the dataset layer refuses (it has reported why) gives no value, as its
// operators do, and the run goes on.
int inline_if(void *answer)
{
    Value *operands[3] = {nullptr, nullptr, nullptr}; // else, then, condition
    for (int i = 0; i < 3; ++i)
        if (!arun_get_temp_parm(i, nullptr, &operands[i], 0) || !operands[i]) {
            for (Value *v : operands)
                aval_free_value(v);
            aerr_set("KSL", 263, "invalid inline if statement", nullptr);
            return 0;
        }
    Value *condition = operands[2];
    if (condition->type->current) {
        condition = condition->type->current(condition, 0, nullptr);
        aval_free_value(operands[2]);
        operands[2] = condition;
    }
    Value *result = nullptr;
    bool refused = false;
    if (!condition) {
        AerrFlag = 0;
        aerr_set("KSL", 263, "invalid inline if statement", nullptr);
    } else if (condition->type == Avalzvvar) {
        // A point-by-point choice over swept data takes both branches.
        if (!ifOperator) {
            not_available("if-then-else over dataset values");
        } else {
            Value *branches[2] = {nullptr, nullptr}; // then, else
            for (int k = 0; k < 2; ++k) {
                Value *v = operands[1 - k];
                branches[k] = v->type->current ? v->type->current(v, 0, nullptr) : aval_dup_value(v);
            }
            if (branches[0] && branches[1]) {
                result = ifOperator(condition, branches[0], branches[1]);
                refused = !result && !AerrFlag;
            } else if (!AerrFlag)
                aerr_set("KSL", 263, "invalid inline if statement", nullptr);
            for (Value *v : branches)
                aval_free_value(v);
        }
    } else {
        Value *truth = aval_copy_value(condition, AvalBoolean);
        Value *chosen = !truth || (truth->flags & kFlagTrue) ? operands[1] : operands[0];
        aval_free_value(truth);
        result = chosen->type->current ? chosen->type->current(chosen, 0, nullptr) : aval_dup_value(chosen);
    }
    for (Value *v : operands)
        aval_free_value(v);
    *static_cast<Value **>(answer) = result;
    return result != nullptr || refused;
}

// Query 0 names the type and 17 is the inline if; the walks over swept data
// need the dataset expression layer and answer 0.
int zvvar_query(Value *, int method, void *answer)
{
    if (method == 17)
        return inline_if(answer);
    if (method == 12 || method == 15)
        return aexpr_new_kslzvvar_opr(method == 12, answer);
    if (method != 0)
        return 0;
    *static_cast<TYPE_DEFINITION **>(answer) = Avalzvvar;
    return 1;
}

// The operators of dataset values: comparison and logic (1 to 9), indexed
// assignment (25) and arithmetic (the other codes up to 30 but the modulus 13
// and the bit operations 16 to 23). The left operand comes first whichever
// side the dataset value is on.
Value *zvvar_modify(Value *value, int count, AvalModEntry *entries, int code, Value *operand)
{
    if (code == 25 && value && value->type == Avalzvvar)
        return kslzvvar_set_oper(aexpr_dm(), value, count, entries, operand);
    return aexpr_dataset_operator(code, value, operand, 0);
}
} // namespace

Value *aexpr_dataset_operator(int code, Value *value, Value *operand, int left_dropped)
{
    if (code <= 0 || code == 13 || (code >= 16 && code <= 23) || code == 25 || code > 30) {
        aerr_set("KSL", 24, "invalid operator", "%d", code);
        return nullptr;
    }
    AexprDatasetOperator entry = code <= 9 ? comparisonOperator : mathOperator;
    if (!entry) {
        aerr_set("KSL", 24, "dataset operators are not available in this build", "%d", code);
        return nullptr;
    }
    // A failure has been reported by the dataset layer, naming the operator.
    return entry(code, aexpr_dm(), value, operand, 1, left_dropped);
}

namespace {

// The name a value stands for when it heads a member access.
std::string value_name(Value *v)
{
    if (!v)
        return "";
    if (v->type == AvalString)
        return aval_string_text(v);
    if (v->type == AvocWord)
        return avoc_word_name(v);
    if (AprgFunctionData *f = aprg_function_data(v)) {
        const char *text = f->name && f->name->type == AvocWord ? avoc_word_name(f->name) : aval_string_text(f->name);
        return text ? text : "";
    }
    if (v->type == AexprExpressionType)
        if (Value *owner = aexpr_owner_word(v))
            return avoc_word_name(owner);
    return "";
}

// The text of a member or string access, or null for any other access.
const char *member_text(const AvalModEntry &entry)
{
    Value *v = entry.value;
    if (v && v->type == AvocMember)
        return avoc_member_name(v);
    if (v && v->type == AvalString)
        return aval_string_text(v);
    return nullptr;
}

bool needs_resolving(Value *v)
{
    return v && (v->type == AvalString || aprg_function_data(v) || v->type == AexprExpressionType ||
                 (v->flags & kFlagUndefined));
}

// Reads a name, or a name with accesses, inside an expression context. The
// leading member accesses make a dotted name (S.S21); a defined word of that
// name in the context stands for it, otherwise the context's resolver supplies
// the value. Accesses not used for the name then index the value.
Value *zvvar_get(Value *value, int count, AvalModEntry *entries)
{
    std::string head = value_name(value), dotted = head;
    int used = 0;
    for (; used < count; ++used) {
        const char *member = member_text(entries[used]);
        if (!member || std::string(member) == "*")
            break;
        dotted += std::string(member) == "." ? "." : "." + std::string(member);
    }
    Value *current = aval_dup_value(value);
    if (used > 0) {
        Value *word = aexpr_context_word(dotted.c_str());
        if (word && !(word->flags & kFlagUndefined)) {
            arun_push_temp(word);
            Value *found = arun_call_op(17, 1) ? arun_pop_temp() : nullptr;
            if (found && found->type->current) {
                Value *c = found->type->current(found, 0, nullptr);
                aval_free_value(found);
                found = c;
            }
            aval_free_value(current);
            current = found;
        }
        aval_free_value(word);
        if (!current)
            return nullptr;
    }
    if (needs_resolving(current)) {
        Value *resolved = nullptr;
        aval_free_value(current);
        if (!aexpr_resolve(head.c_str(), count, entries, dotted.c_str(), &resolved) || !resolved) {
            aval_free_value(resolved);
            arun_parm_error(321, 0, "word undefined");
            return nullptr;
        }
        current = resolved;
    }
    if (used == count)
        return current;
    // The remaining accesses index the value. A dataset value needs the
    // dataset expression layer for that; any other value answers its own get.
    Value *indexed = nullptr;
    if (current->type == Avalzvvar)
        indexed = aexpr_get_kslzvvar_value(current, count - used, entries + used);
    else if (current->type->get)
        indexed = current->type->get(current, count - used, entries + used);
    else
        arun_parm_error(336, 0, "invalid field access");
    aval_free_value(current);
    return indexed;
}

// The text between the index brackets, or false when the name has none.
bool bracketed(const std::string &name, std::string &inside)
{
    size_t open = name.find('[');
    char close = ']';
    if (open == std::string::npos) {
        open = name.find('(');
        close = ')';
    }
    if (open == std::string::npos)
        return false;
    size_t end = name.find(close, open + 1);
    inside = name.substr(open + 1, end == std::string::npos ? std::string::npos : end - open - 1);
    return true;
}
} // namespace

namespace {
ZVdataManager *dataManager = nullptr;
} // namespace

void aexpr_install_dataset_forms(const AexprDatasetForms &forms) { datasetForms = forms; }

void aexpr_install_dataset_operators(AexprDatasetOperator math, AexprDatasetOperator comparison,
                                     AexprDatasetIf if_then_else, AexprDatasetTranspose transpose)
{
    mathOperator = math;
    comparisonOperator = comparison;
    ifOperator = if_then_else;
    transposeOperator = transpose;
}

void aexpr_install_dataset_chain(AexprDatasetChain chain) { chainOperator = chain; }

bool aexpr_dataset_chain_installed() { return chainOperator != nullptr; }

Value *aexpr_dataset_chain(int first, int second, Value *left, Value *middle, Value *right)
{
    return chainOperator ? chainOperator(first, second, aexpr_dm(), left, middle, right) : nullptr;
}

Value *aexpr_transpose_dataset(Value *value)
{
    if (!transposeOperator) {
        not_available("transpose of dataset values");
        return nullptr;
    }
    return transposeOperator(value);
}

ZVdataManager *aexpr_dm()
{
    if (!dataManager)
        dataManager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    return dataManager;
}

ZVdataManager *aexpr_use_dm(ZVdataManager *manager)
{
    ZVdataManager *previous = dataManager;
    dataManager = manager;
    return previous;
}

// Values made before keep the old manager alive through their variables'
// own references, so dropping the expression layer's reference is safe.
void aexpr_reset_dm()
{
    ZVdataManager_delete(dataManager);
    dataManager = nullptr;
    aexpr_dm();
}

void aexpr_create_dataset_type()
{
    if (Avalzvvar)
        return;
    // The value's data is the record itself; the dataset expression layer
    // installs its release, copy, conversion and query operations
    // (genfunlib_init). Until then a value cannot be copied byte by byte,
    // which would share the variable's reference.
    Avalzvvar = aval_new_type("KSLzvvar", sizeof(_KSLzvvar));
    Avalzvvar->user_clone = [](void *, void *copy) {
        *static_cast<_KSLzvvar *>(copy) = _KSLzvvar{};
        return 0;
    };
    Avalzvvar->query = zvvar_query;
    Avalzvvar->modify = zvvar_modify;
    Avalzvvar->get = zvvar_get;
}

std::string get_var_name_from_dependent_name(const std::string &name)
{
    size_t cut = name.find('[');
    if (cut == std::string::npos)
        cut = name.find('(');
    return cut == std::string::npos ? name : trim(name.substr(0, cut));
}

int get_dimension_from_dependent_name(const std::string &name)
{
    std::vector<int> indexes;
    return get_indexes_from_dependent_name(name, indexes);
}

int get_indexes_from_dependent_name(const std::string &name, std::vector<int> &indexes)
{
    indexes.clear();
    std::string inside;
    if (!bracketed(name, inside))
        return 0;
    size_t start = 0;
    for (;;) {
        size_t comma = inside.find(',', start);
        std::string part = trim(inside.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (part.empty() || part.size() > 9)
            return -1;
        for (char c : part)
            if (!std::isdigit((unsigned char)c))
                return -1;
        indexes.insert(indexes.begin(), std::stoi(part));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return (int)indexes.size();
}
