// Publication of a dataset variable into an expression context as words.
#include <algorithm>
#include <string>
#include <vector>

#include "genfun/genfun.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"

namespace {
// A dataset value on the variable (one more reference) with a copy of the key.
VALUE_HEADER *dataset_value(ZVvar *variable, const _DataKey *key)
{
    _KSLzvvar record{variable, nullptr, nullptr, nullptr};
    record.key = copy_datakey(key);
    if (key && !record.key)
        return nullptr;
    VALUE_HEADER *value = genfun_wrap_record(&record);
    if (value)
        ZVdata_var_assign_debug(variable);
    else
        free_datakey(record.key);
    return value;
}

bool define(int context, const std::string &name, ZVvar *variable, const _DataKey *key)
{
    VALUE_HEADER *value = dataset_value(variable, key);
    VALUE_HEADER *word = value ? aexpr_add_expr(context, name.c_str(), value) : nullptr;
    aval_free_value(value);
    bool ok = word != nullptr;
    aval_free_value(word);
    return ok;
}

// Defines the dotted word and, unless the vocabulary defines the plain name
// already, the plain name too (each with a value of its own on the variable).
bool define_member(int context, VALUE_HEADER *vocabulary, ZVvar *variable, const std::string &dotted,
                   const std::string &plain, const _DataKey &key)
{
    if (!define(context, dotted, variable, &key))
        return false;
    VALUE_HEADER *existing = avoc_find_word_no_search(vocabulary, plain.c_str());
    bool taken = existing && !(existing->flags & kFlagUndefined);
    aval_free_value(existing);
    return define(context, taken ? dotted : plain, variable, &key);
}

_DataKey *new_key(int kind, int index, int leaves)
{
    _DataKey *key = allocate_datakey(kind, leaves);
    if (key) {
        key->index = index;
        key->element_count = 1;
    }
    return key;
}

// The key of a group of count dependents from slot `first` whose indices (last
// written first, as the name helpers give them) run through a rectangle in
// row order from the first member's. A one-index group is a row; a group that
// fills no rectangle in that order, or has more than two indices, is kept as a
// row of its members, so that no element address reaches past the group.
_DataKey *group_key(int first, const std::vector<std::vector<int>> &members)
{
    int n = (int)members[0].size(), count = (int)members.size();
    bool rectangle = n == 2;
    int rows = 1, columns = 1;
    if (rectangle) {
        int first_column = members[0][0], first_row = members[0][1];
        for (const auto &m : members) {
            columns = std::max(columns, m[0] - first_column + 1);
            rows = std::max(rows, m[1] - first_row + 1);
        }
        rectangle = (long long)rows * columns == count;
        for (int k = 0; rectangle && k < count; ++k)
            rectangle = members[(size_t)k][0] == first_column + k % columns &&
                        members[(size_t)k][1] == first_row + k / columns;
    }
    _DataKey *key = new_key(kKeyDependent, first, rectangle ? 2 : 1);
    if (!key)
        return nullptr;
    key->element_count = count;
    if (rectangle) {
        key->last_index[0] = rows - 1;
        key->last_index[1] = columns - 1;
        key->step[0] = members[0][1];
        key->step[1] = members[0][0];
    } else {
        key->last_index[0] = count - 1;
        key->step[0] = n >= 1 ? members[0][0] : 1;
    }
    return key;
}
} // namespace

int register_zvvar_with_ksl_express(ZVvar *variable, int context)
{
    if (!variable || !variable->control || !variable->name)
        return 0;
    aexpr_initialize();
    VALUE_HEADER *vocabulary = aexpr_context_vocabulary(context);
    if (!vocabulary)
        return 0;
    std::string name = variable->name, base = name.substr(0, name.find('.'));
    int groups = 0;
    bool ok = define(context, base, variable, nullptr);
    ZVvariableList *independents = variable->control->independents;
    for (int i = 0; ok && independents && i < independents->count; ++i) {
        _DataKey *key = new_key(kKeyIndependent, i, 0);
        const char *member = independents->descriptions[i]->name;
        ok = key && define_member(context, vocabulary, variable, name + "." + member, member, *key);
        free_datakey(key);
    }
    // Dependents named with the same base, type and number of indices in a row
    // (S[1,1], S[1,2], ...) make one value with a leaf index per bracket index.
    ZVvariableList *dependents = variable->control->dependents;
    int count = dependents ? dependents->count : 0;
    for (int i = 0; ok && i < count;) {
        ZVvariableDescription *first = dependents->descriptions[i];
        std::string member = first->name ? first->name : "";
        std::vector<std::vector<int>> members(1);
        int n = get_indexes_from_dependent_name(member, members[0]);
        int next = i + 1;
        _DataKey *key;
        if (n > 0) {
            std::string stem = get_var_name_from_dependent_name(member);
            std::vector<int> indexes;
            for (; next < count; ++next) {
                ZVvariableDescription *d = dependents->descriptions[next];
                std::string other = d->name ? d->name : "";
                if (get_var_name_from_dependent_name(other) != stem || d->type != first->type ||
                    get_indexes_from_dependent_name(other, indexes) != n)
                    break;
                members.push_back(indexes);
            }
            key = group_key(i, members);
            member = stem;
        } else {
            key = new_key(kKeyDependent, i, 0);
            member = get_var_name_from_dependent_name(member);
        }
        ok = key && define_member(context, vocabulary, variable, name + "." + member, member, *key);
        free_datakey(key);
        ++groups;
        i = next;
    }
    aval_free_value(vocabulary);
    return ok ? groups : 0;
}
