// The description words of the dataset function library beside the
// information words: the four-line summary "what", the regularity test
// "regular", an empty value made to order ("create"), and the attributes of
// a dependent or independent ("get_attr", "set_attr").
#include <charconv>
#include <string>
#include <vector>

#include "genfun/build_template.h"
#include "genfun/functions.h"
#include "genfun/information.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "qcl/qcl.h"

namespace {
// Five entry points of the dataset function library, reached from outside through the pointer
// table at the end. Three of them read their arguments through a stack interface driven by the
// descriptor constants below; the other two fetch parameters directly and therefore check counts
// and types and free what they fetched themselves. The summary and the empty value are both
// assembled with a build template and then handed to KSL. Reading and storing an attribute share
// one lookup from a value's key to its variable description, so both address the same attribute
// list. A null return stands for failure.
VALUE_HEADER *what_entry();
VALUE_HEADER *regular_entry();
VALUE_HEADER *create_entry();
VALUE_HEADER *get_attr_entry();
VALUE_HEADER *set_attr_entry();

const KSLfunctionDesc whatDesc("what", 1, 1, what_entry);
const KSLfunctionDesc createDesc("create", 6, 6, create_entry);
const KSLfunctionDesc getAttrDesc("get_attr", 2, 3, get_attr_entry);
// The first number of an argument descriptor is its zero-based position, the same index later
// passed to the stack's get_value. This one serves both "what" and "get_attr", since each takes
// its data first.
const KSLfunctionArgumentDesc dataArg(0, "data", 0);
const KSLfunctionArgumentDesc dimensionalityArg(0, "dimensionality", 1, 1);
const KSLfunctionArgumentDesc dependentTypeArg(1, "dependent_type", 1, 3);
const KSLfunctionArgumentDesc independentTypesArg(2, "independent types", 1);
const KSLfunctionArgumentDesc independentNamesArg(3, "independent names", 1);
const KSLfunctionArgumentDesc rowsArg(4, "rows", 1, 1);
const KSLfunctionArgumentDesc columnsArg(5, "columns", 1, 1);
const KSLfunctionArgumentDesc attributeNameArg(1, "attribute name", 0);
const KSLfunctionArgumentDesc evaluateArg(2, "evaluate attribute", 1, 1);

// The most independents a created value may have.
constexpr int kMostDimensions = 1000;

// The type a name written by "type" stands for; Boolean is made as Integer,
// an unknown name is Implicit.
ZVdataType type_of_name(const char *name)
{
    const struct {
        const char *name;
        ZVdataType type;
    } names[] = {{"Implicit", ZV_NONEXISTENT}, {"Boolean", ZV_INTEGER}, {"Integer", ZV_INTEGER}, {"Real", ZV_REAL},
                 {"Complex", ZV_COMPLEX},      {"String", ZV_STRING},   {"Byte16", ZV_BYTE16}};
    // A null name matches nothing. Callers cannot tell an unknown name from "Implicit", as both
    // give ZV_NONEXISTENT.
    for (const auto &n : names)
        if (name && qcl_strcmp(name, n.name) == 0)
            return n.type;
    return ZV_NONEXISTENT;
}

void pad_to(std::string &line, size_t length)
{
    // Only lengthens. Without the test a longer line would make the unsigned subtraction wrap to a
    // huge count.
    if (line.size() < length)
        line.append(length - line.size(), ' ');
}

// The four lines of the summary: the independents, their point counts
// ("irreg" for an irregular level) each under its name, the leaf's shape
// and the type, all of one length.
std::vector<std::string> what_lines(_KSLzvvar *v)
{
    unclone_kslzvvar(v);
    std::vector<std::string> lines = {"Dependency  : [", "Num. Points : [", "Matrix Size : ", "Type        : "};
    // These references point into the vector, so no line may be added to or removed from it while
    // they are in use.
    std::string &dependency = lines[0], &points = lines[1], &matrix = lines[2], &type = lines[3];
    const ZVvariableList *indeps = v->var->control ? v->var->control->independents : nullptr;
    ZVdataNode *node = get_active_node(v);
    int d = kslzvvar_dim(v);
    // Walks down the first branch only. The count shown for a level is thus that of its first
    // node, which speaks for the whole level only if the shape check finds it regular.
    for (int i = 0; i < d && node; ++i) {
        const char *name = indeps && i < indeps->count ? indeps->descriptions[i]->name : nullptr;
        // An independent named ITag is left blank, yet its comma and padding still follow, which
        // keeps the later columns in place.
        if (name && qcl_strcmp(name, ITag) != 0)
            dependency += name;
        points += zvvar_shape_check_at_dim(v->var, node->level) ? std::to_string(ZVdataNode_point_count(node)) : "irreg";
        if (i < d - 1) {
            dependency += ",";
            points += ",";
        }
        // Both lines grow to the longer one after each level so that the next name and count start
        // in the same column. With "freq" and 5 points the lines reach 20 and 17 characters, and
        // the second gets 3 blanks.
        size_t longer = std::max(dependency.size(), points.size());
        pad_to(dependency, longer);
        pad_to(points, longer);
        node = node->level > 0 ? ZVdataNode_get_subnode(node, 0, 0) : nullptr;
    }
    dependency += "]";
    points += "]";
    // last_index holds the highest index, not the size, hence the + 1: last indices 1 and 2 of a
    // matrix print as (2,3).
    const _DataKey *key = v->key;
    if (!key || key->leaf_index_count == 0)
        matrix += "scalar";
    else if (key->leaf_index_count == 2)
        matrix += "(" + std::to_string(key->last_index[0] + 1) + "," + std::to_string(key->last_index[1] + 1) + ")";
    else
        matrix += "(" + std::to_string(key->last_index[0] + 1) + ")";
    // The first two lines are equally long here, so comparing one of them is enough. After this
    // step the first three lines agree, and the two paddings below bring them and the type line to
    // the longest length.
    if (dependency.size() < matrix.size()) {
        pad_to(dependency, matrix.size());
        pad_to(points, matrix.size());
    } else {
        pad_to(matrix, points.size());
    }
    type += genfun_type_name(get_type_from_kslzvvar(v));
    for (std::string &line : lines)
        pad_to(line, type.size());
    pad_to(type, matrix.size());
    return lines;
}

VALUE_HEADER *what_entry()
{
    // The constructor reports failure through a static flag instead of a return value, so the flag
    // has to be tested before the stack is used.
    KSLStackInterface stack(&whatDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&dataArg);
    _KSLzvvar *v = stack.get_kslzvvar(0, aexpr_dm(), 0);
    if (kslzvvar_invalid(v)) {
        whatDesc.ERROR_data_null(dataArg);
        return nullptr;
    }
    std::vector<std::string> lines = what_lines(v);
    BuildTemplate bt;
    // The template yields a value with a single sweep level and one scalar String dependent; it
    // has no points until the loop below writes them.
    _KSLzvvar *result = bt.add_inner_indep(ITag, ZV_NONEXISTENT) && bt.add_dependent(nullptr, ZV_STRING, 0, 0, 0, nullptr)
                            ? bt.kslzvvar(aexpr_dm(), 0)
                            : nullptr;
    bool ok = result && result->var->top_node;
    if (ok) {
        NodeChange change(result->var->top_node);
        // Each line becomes one point. Position i equals the current point count and so appends,
        // which is why the points must be written upwards from 0.
        for (int i = 0; ok && i < (int)lines.size(); ++i) {
            ZVdataElement *block = ZVdataNode_get_depdata_offset(result->var->top_node, i);
            // The block holds the dependents of one point; the key's index selects the cell of
            // this one.
            ZVdataElement *cell = block ? block + result->key->index : nullptr;
            ok = cell && genfun_set_text(aexpr_dm(), cell, lines[(size_t)i].c_str());
            if (ok)
                cell->assigned = 1;
        }
    }
    if (!ok) {
        delete_kslzvvar(result);
        whatDesc.ERROR_result_null();
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 1, 1);
}

// regular(data [, dimension]): 1 when every level (or level `dimension`, 0
// the innermost) of the data's sweep holds as many points in every node as
// on its first branch; plain numbers are regular.
VALUE_HEADER *regular_entry()
{
    int count = arun_num_parm();
    if (count < 1 || count > 2) {
        arun_parm_error(307, count, "parameter count mismatch");
        return nullptr;
    }
    TYPE_DEFINITION *type = arun_peek_parm(0);
    // Decided from the peeked type alone. Nothing has been fetched yet, so nothing needs freeing,
    // and a second parameter is not looked at.
    if (type == AvalInteger || type == AvalReal || type == AvalComplex || type == AvalBoolean || type == AvalChar)
        return aval_create_raw_integer(1);
    if (type != Avalzvvar) {
        arun_parm_error(304, 0, "invalid type");
        return nullptr;
    }
    TYPE_DEFINITION *t = nullptr;
    VALUE_HEADER *value = nullptr;
    // Once this succeeds the value must be freed, so the branches below set result or leave it
    // null and all run on to the release at the end.
    if (!arun_get_parm(0, &t, &value))
        return nullptr;
    _KSLzvvar *v = genfun_record_of(value);
    VALUE_HEADER *result = nullptr;
    if (!kslzvvar_invalid(v)) {
        if (count == 1) {
            result = aval_create_raw_integer(zvvar_shape_check_all_dims(v->var) ? 1 : 0);
        } else if (arun_peek_parm(1) != AvalInteger) {
            arun_parm_error(304, 1, "invalid type");
        } else {
            int32_t level = 0;
            // The number of levels, 0 without a top node. A level equal to n passes the range test
            // and answers 1 without a shape check: with two sweeps, 0 and 1 are checked, 2 gives
            // 1, and 3 is out of range.
            int n = v->var->top_node ? v->var->top_node->level + 1 : 0;
            if (!arun_get_int_parm(1, &level))
                ;
            else if (level < 0 || level > n)
                arun_parm_error(304, 1, "out of range");
            else
                result = aval_create_raw_integer(level == n || zvvar_shape_check_at_dim(v->var, level) ? 1 : 0);
        }
    }
    aval_free_value(value);
    return result;
}

// The texts of a String value's first point, element by element (a plain
// string is one entry).
bool text_entries(KSLStackInterface &stack, int i, std::vector<std::string> &out)
{
    VALUE_HEADER *value = stack.get_value(i);
    if (!value)
        return false;
    if (const char *text = aval_string_text(value)) {
        out.push_back(text);
        return true;
    }
    _KSLzvvar *v = stack.get_kslzvvar(i, aexpr_dm(), 1);
    if (kslzvvar_invalid(v) || get_type_from_kslzvvar(v) != ZV_STRING)
        return false;
    ZVdataNode *leaf = get_active_node(v);
    // Follows first children to the innermost level; a missing child ends the walk with a null
    // leaf.
    while (leaf && leaf->level > 0)
        leaf = ZVdataNode_get_subnode(leaf, 0, 0);
    // Without a first point the block stays null, out is left untouched and the function returns
    // false.
    ZVdataElement *block = leaf && ZVdataNode_point_count(leaf) > 0 ? ZVdataNode_get_depdata_offset(leaf, 0) : nullptr;
    // An element count below 1 is read as a single element.
    int n = v->key->element_count > 0 ? v->key->element_count : 1;
    for (int k = 0; block && k < n; ++k) {
        const char *text = genfun_element_text(block + v->key->index + k);
        // A missing text is kept as an empty entry, so that later entries still line up with their
        // independents.
        out.push_back(text ? text : "");
    }
    return block != nullptr;
}

// create(dimensionality, dependent type, independent types, independent
// names, rows, columns): a value without points, its independents outermost
// first, one "__d" dependent of rows x columns elements.
VALUE_HEADER *create_entry()
{
    KSLStackInterface stack(&createDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    for (const KSLfunctionArgumentDesc *a :
         {&dimensionalityArg, &dependentTypeArg, &independentTypesArg, &independentNamesArg, &rowsArg, &columnsArg})
        stack.arg_set(a);
    int dimensions = 0;
    if (!stack.get_value(0, dimensions))
        return nullptr;
    if (dimensions < 0 || dimensions > kMostDimensions) {
        createDesc.function_error("the dimensionality lies outside 0 to 1000", dimensionalityArg);
        return nullptr;
    }
    ZVdataType dep_type = ZV_REAL;
    char *type_name = nullptr;
    // Only a plain string is taken as the type name; with other values the dependent stays Real.
    // The fetched name is a separate buffer that has to be freed after the lookup.
    if (stack.arg_specified(1) && aval_string_text(stack.get_value(1)) && stack.get_value(1, type_name)) {
        dep_type = type_of_name(type_name);
        gmem_kv_free(type_name);
    }
    std::vector<std::string> types, names;
    // The result can be ignored here and for the names: on failure the list stays empty and the
    // defaults in the loop below apply.
    if (stack.arg_specified(2))
        text_entries(stack, 2, types);
    if (stack.arg_specified(3))
        text_entries(stack, 3, names);
    int rows = 0, columns = 0;
    stack.get_value(4, rows);
    stack.get_value(5, columns);
    if (rows < 1 || columns < 1) {
        createDesc.ERROR_param_must_be_pos(rows < 1 ? rowsArg : columnsArg);
        return nullptr;
    }
    // Keeps the bytes of one point's matrix within an int. The product is formed in 64 bits
    // because 50000 x 50000 is 2500000000, already beyond INT_MAX. The report names the larger
    // side, or the rows when both are equal.
    if ((long long)rows * columns > INT_MAX / (long long)sizeof(ZVdataElement)) {
        createDesc.function_error("matrix too large", columns > rows ? columnsArg : rowsArg);
        return nullptr;
    }
    BuildTemplate bt;
    bool ok = true;
    // Entries are matched by position, and surplus ones are ignored. With three dimensions and the
    // names a and b, the third independent is called ITag; a missing type is Real, while an
    // unknown type name becomes Implicit.
    for (int i = 0; ok && i < dimensions; ++i) {
        const char *name = names.empty() ? ITag : (size_t)i < names.size() ? names[(size_t)i].c_str() : ITag;
        ZVdataType type = types.empty() ? ZV_REAL : (size_t)i < types.size() ? type_of_name(types[(size_t)i].c_str())
                                                                              : ZV_REAL;
        ok = bt.add_inner_indep(name, type);
    }
    // A single element is shape 0, one column is a vector, and everything else is a matrix,
    // including a single row: 4 x 1 gives 1, but 1 x 4 gives 2.
    int shape = rows == 1 && columns == 1 ? 0 : columns == 1 ? 1 : 2;
    // A matrix shape takes its columns first.
    ok = ok && bt.add_dependent(nullptr, dep_type, shape, shape == 2 ? columns : rows, rows, nullptr);
    _KSLzvvar *result = ok ? bt.kslzvvar(aexpr_dm(), 0) : nullptr;
    if (!result) {
        createDesc.ERROR_result_null();
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 1, 1);
}

// The description a value's key names: the dependent at the key index, or
// the independent an independent value denotes.
ZVvariableDescription *described(const _KSLzvvar *v)
{
    // The result is the variable's own description, not a copy; storing an attribute writes
    // through it.
    if (kslzvvar_invalid(v) || !v->key)
        return nullptr;
    return v->key->kind == kKeyIndependent ? genfun_independent_description(v, v->key->index)
                                           : genfun_dependent_description(v, v->key->index);
}

VALUE_HEADER *get_attr_entry()
{
    KSLStackInterface stack(&getAttrDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&dataArg);
    stack.arg_set(&attributeNameArg);
    stack.arg_set(&evaluateArg);
    VALUE_HEADER *data = stack.get_value(0);
    // The record is reached through the stack's value and is not freed here, unlike the name
    // fetched below.
    _KSLzvvar *v = genfun_record_of(data);
    if (kslzvvar_invalid(v)) {
        getAttrDesc.ERROR_data_null(dataArg);
        return nullptr;
    }
    char *name = nullptr;
    if (!stack.get_value(1, name))
        return nullptr;
    // Copying the name allows its buffer to be freed at once, so the later returns need no
    // cleanup.
    std::string wanted = name ? name : "";
    gmem_kv_free(name);
    int evaluate = 1;
    if (!stack.get_value(2, evaluate))
        return nullptr;
    const char *text = nullptr;
    if (ZVvariableDescription *d = described(v))
        for (int i = 0; i < d->attributes.count && !text; ++i) {
            // An entry without a value is passed over even if its name matches; the search then
            // goes on and may end in the not-found report.
            const ZVattribute &a = d->attributes.entries[i];
            if (a.name && a.value && qcl_strcmp(a.name, wanted.c_str()) == 0)
                text = a.value;
        }
    if (!text) {
        std::string message = " attribute '" + wanted + "' was not found or has no assigned value";
        getAttrDesc.function_error(message.c_str());
        return nullptr;
    }
    // With evaluate 0, an attribute stored as 2+3 comes back as that text; otherwise the text is
    // evaluated as a KSL expression.
    if (!evaluate)
        return aval_create_string(text);
    std::string copy = text; // the evaluation may change the list
    return autil_evaluate("KSL", copy.c_str());
}

// The text a set_attr value is stored as; false when it cannot be made.
bool attribute_text(int i, std::string &text)
{
    TYPE_DEFINITION *type = nullptr;
    VALUE_HEADER *value = nullptr;
    if (!arun_get_parm(i, &type, &value))
        return false;
    bool ok = true;
    int32_t n = 0;
    double x = 0;
    if (const char *s = aval_string_text(value)) {
        text = s;
    } else if (type == AvalBoolean) {
        // Booleans are recognised by identity with the AvalTrue object and stored as digits, so
        // evaluating the attribute later gives a number.
        text = value == AvalTrue ? "1" : "0";
    } else if (type == AvalInteger && aval_integer_value(value, &n)) {
        text = std::to_string(n);
    } else if (type == AvalReal && aval_real_value(value, &x)) {
        char buffer[64];
        // Without a format argument to_chars writes the shortest text that reads back as the same
        // double, whatever the locale: 0.1 becomes "0.1". 64 characters are more than this form
        // needs.
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x);
        ok = error == std::errc();
        text.assign(buffer, ok ? end : buffer);
    } else {
        arun_parm_error(304, i, "invalid type");
        text.clear();
    }
    // Must follow the conversions, because a string's characters belong to the value until they
    // are copied into text.
    aval_free_value(value);
    return ok;
}

// set_attr(data, name, value): stores the value's text under the name on
// the description the data's key names; 1 when it was stored.
VALUE_HEADER *set_attr_entry()
{
    int count = arun_num_parm();
    if (count < 3) {
        arun_parm_error(307, count, "parameter count mismatch");
        return nullptr;
    }
    // Types are peeked before anything is fetched, so these early returns have nothing to free.
    if (arun_peek_parm(0) != Avalzvvar) {
        arun_parm_error(304, 0, "invalid type");
        return nullptr;
    }
    if (arun_peek_parm(1) != AvalString) {
        arun_parm_error(304, 1, "invalid type");
        return nullptr;
    }
    TYPE_DEFINITION *type = nullptr;
    VALUE_HEADER *data = nullptr, *name = nullptr;
    std::string text;
    bool fetched = arun_get_parm(0, &type, &data);
    // The call stands left of && so that it runs even after an earlier fetch failed; fetched stays
    // false once one of them has.
    fetched = arun_get_parm(1, &type, &name) && fetched;
    fetched = attribute_text(2, text) && fetched;
    VALUE_HEADER *result = nullptr;
    _KSLzvvar *v = genfun_record_of(data);
    if (fetched && !kslzvvar_invalid(v))
        result = aval_create_raw_integer(kslzvvar_set_attr(v, aval_string_text(name), text.c_str()));
    // Released only after the update, since v and the name's text are both reached through these
    // values.
    aval_free_value(data);
    aval_free_value(name);
    return result;
}
} // namespace

int kslzvvar_set_attr(const _KSLzvvar *v, const char *name, const char *text)
{
    // A null name, an invalid value or a missing key gives no description and thus 0; a null text
    // is stored as an empty one. Only a return of exactly 1 from the update counts as stored.
    ZVvariableDescription *d = name ? described(v) : nullptr;
    return d && ZVattribute_update_variable(&d->attributes, name, text ? text : "") == 1 ? 1 : 0;
}

// The entry functions are local to this file, so these pointers are the way to reach them from
// elsewhere. An entry is identified by its position alone, from 0 for "what" to 4 for "set_attr",
// so reordering the table changes which function a user of it gets.
VALUE_HEADER *(*const genfun_attribute_entries[5])() = {what_entry, regular_entry, create_entry, get_attr_entry,
                                                         set_attr_entry};
