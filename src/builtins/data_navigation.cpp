// The small functions that find one's way through what a data read returned:
// get_block (a variable of the chain), get_max_points (the points of an
// independent), get_attribute (an attribute of one data node), names (the
// names of the independents and dependents), index (a name's position) and
// dstoarray (one dependent of a one-level variable as an array).
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "builtins/data_access.h"
#include "dio/dio.h"
#include "sym/sym.h"

namespace {

bool is_integer(const ip_pvalue *v) { return v->ndims == 0 && v->type == SYM_INTEGER; }

// One independent's place in the walk of get_attribute: nothing given, a
// point index, or a value to match.
struct NodeChoice {
    // The kind decides which other fields count: kIndex reads `real' as a point number, kValue
    // reads `real' or `text' according to `type', and kNone makes chosen_point take point 0.
    enum { kNone, kIndex, kValue } kind = kNone;
    int type = SYM_UNDEFINED; // of a value: integer, real or string
    double real = 0;
    std::string text;
};

// A real matches a stored real within 1e-4 relative (no absolute part).
bool within_tolerance(double a, double b) { return std::fabs(a - b) <= 1e-4 * std::fmax(std::fabs(a), std::fabs(b)); }

// Gives the zero-based point of `node' that the choice selects, or -1 when there is none, which
// find_node turns into a null node.
int chosen_point(ZVdataNode *node, const NodeChoice &choice)
{
    const int points = ZVdataNode_point_count(node);
    if (choice.kind != NodeChoice::kValue) {
        // Without a choice the first point stands in. The range test still applies, so a node
        // without points gives -1 here as well.
        const int index = choice.kind == NodeChoice::kIndex ? int(choice.real) : 0;
        return index >= 0 && index < points ? index : -1;
    }
    const int type = node->independent ? node->independent->type : ZV_NONEXISTENT;
    for (int i = 0; i < points; ++i) {
        ZVdataElement *cell = ZVdataNode_get_indepdata_offset(node, i);
        if (!cell || !cell->assigned)
            continue;
        if (type == ZV_STRING) {
            const char *text = ZVdata_string_text(node->control ? node->control->manager : nullptr, cell);
            // Text matches without regard to case. Kinds do not mix: a number never matches a
            // string independent, and a string never matches a numeric one.
            if (choice.type == SYM_CHARACTER && text && strcasecmp(text, choice.text.c_str()) == 0)
                return i;
            continue;
        }
        if (choice.type == SYM_CHARACTER)
            continue;
        // Integers and booleans are compared as reals, a boolean as 0 or 1, so a given 1 finds the
        // first true cell. Any other type becomes NaN, which the test below rejects.
        double stored = type == ZV_REAL      ? cell->value.real
                        : type == ZV_INTEGER ? double(cell->value.integer)
                        : type == ZV_BOOLEAN ? double(cell->value.boolean != 0)
                                             : std::nan("");
        // The limit scales with the larger magnitude: 1.0 matches a stored 1.00005 (difference
        // 5e-5, limit about 1e-4) but not 1.0002. A given 0 matches nothing but a stored 0. The
        // first match in point order wins.
        if (!std::isnan(stored) && within_tolerance(choice.real, stored))
            return i;
    }
    return -1;
}

// The node that the choices address, descending one level per independent
// up to the last one given but never into the innermost; null when none.
ZVdataNode *find_node(ZVvar *variable, const std::vector<NodeChoice> &choices)
{
    // Levels before the last one given must be descended even when they have no choice themselves.
    // With three levels and a choice for index 1 alone, `deepest' is 1: the top node takes point
    // 0, the next one the chosen point, and the walk ends at the innermost node. With no choices
    // at all it stays -1 and the top node is the answer.
    int deepest = -1;
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i].kind != NodeChoice::kNone)
            deepest = int(i);
    ZVdataNode *node = variable->top_node;
    // choices[0] applies to the top node, and level 0 is the innermost. The walk stops there, so a
    // choice for the innermost independent picks no point.
    for (int i = 0; node && i <= deepest && node->level > 0; ++i) {
        const int point = chosen_point(node, choices[size_t(i)]);
        node = point < 0 ? nullptr : ZVdataNode_get_subnode(node, point, 0);
    }
    return node;
}

// Accepts 0 or "index" for a point index and 1 or "value" for a value to match, the words in any
// case. Other integers and words are refused rather than read as a default.
bool read_choice_mode(const ip_pvalue *v, bool *value_mode)
{
    if (is_integer(v) && (v->value.i == 0 || v->value.i == 1)) {
        *value_mode = v->value.i == 1;
        return true;
    }
    if (sym_is_string(v) && (strcasecmp(string_of(v), "index") == 0 || strcasecmp(string_of(v), "value") == 0)) {
        *value_mode = strcasecmp(string_of(v), "value") == 0;
        return true;
    }
    return false;
}

} // namespace

void do_get_block(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    // Passing false keeps access records out, so a pointer value from access_all_data is a
    // mismatched argument here.
    ZVvar *chain = count == 2 ? zvvar_of(&arguments[0], false) : nullptr;
    ZVvar *found = nullptr;
    if (chain && sym_is_string(&arguments[1]))
        found = get_zvvar(chain, string_of(&arguments[1]));
    else if (chain && is_integer(&arguments[1])) {
        // Positions count from 1, so 3 follows `next' twice. A position of 1 or less gives the
        // head of the chain, and one past its end leaves `found' null.
        found = chain;
        for (int k = 1; found && k < arguments[1].value.i; ++k)
            found = found->next;
    } else {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    // A block that was not found sets no status here: the result is then a null pointer value.
    result->type = SYM_POINTER;
    result->ndims = 0;
    result->value.p = found;
}

void do_get_max_points(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    ZVvar *variable = count == 2 ? zvvar_of(&arguments[0], false) : nullptr;
    // The independent is given by name or by a position counted from 1. Position 3 is passed on as
    // 2, and 0 or a negative position is taken as the first.
    if (variable && sym_is_string(&arguments[1]))
        set_integer(result, get_max_pts(variable, string_of(&arguments[1]), 0));
    else if (variable && is_integer(&arguments[1]))
        set_integer(result, get_max_pts(variable, nullptr, arguments[1].value.i <= 0 ? 0 : arguments[1].value.i - 1));
    else
        gsym_status = SYM_MISMATCHED_ARGUMENT;
}

void do_get_attribute(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    // After the variable, the attribute name and the output mode come groups of three: an
    // independent's name, index or value mode, and the choice itself. So 3, 6 or 9 arguments are
    // accepted and 5 are not.
    if (count < 3 || (count - 3) % 3 != 0) {
        report_error("incorrect # of arguments\n");
        return;
    }
    ZVvar *variable = zvvar_of(&arguments[0], false);
    if (!variable || !sym_is_string(&arguments[1])) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    bool numeric;
    const ip_pvalue &mode = arguments[2];
    if (is_integer(&mode) && (mode.value.i == 0 || mode.value.i == 1))
        numeric = mode.value.i == 1;
    else if (sym_is_string(&mode) &&
             (strcasecmp(string_of(&mode), "string") == 0 || strcasecmp(string_of(&mode), "numeric") == 0))
        numeric = strcasecmp(string_of(&mode), "numeric") == 0;
    else {
        // An integer or string that names no mode is an illegal argument; a value of another type
        // is a mismatched one.
        gsym_status = is_integer(&mode) || sym_is_string(&mode) ? SYM_ILLEGAL_ARGUMENT_TYPE : SYM_MISMATCHED_ARGUMENT;
        return;
    }
    const int independents = independent_count(variable);
    // The slots all start as kNone, so an independent that no group names falls back on point 0 if
    // the walk passes its level.
    std::vector<NodeChoice> choices(size_t(independents > 0 ? independents : 0));
    for (int t = 3; t < count; t += 3) {
        // A group whose first argument is not a string gets -1 and is refused by the range test
        // below.
        const int index = sym_is_string(&arguments[t]) ? get_var_index(variable, string_of(&arguments[t]), 0, 0) : -1;
        bool value_mode = false;
        if (index < 0 || index >= independents || !read_choice_mode(&arguments[t + 1], &value_mode)) {
            gsym_status = SYM_ILLEGAL_ARGUMENT_TYPE;
            return;
        }
        const ip_pvalue &v = arguments[t + 2];
        // When two groups name the same independent, the later one replaces the earlier.
        NodeChoice &choice = choices[size_t(index)];
        if (value_mode && (is_integer(&v) || (v.ndims == 0 && v.type == SYM_REAL))) {
            choice = {NodeChoice::kValue, SYM_REAL, real_value(&v), {}};
        } else if (value_mode && sym_is_string(&v)) {
            choice = {NodeChoice::kValue, SYM_CHARACTER, 0, string_of(&v)};
        } else if (!value_mode && (is_integer(&v) || (v.ndims == 0 && v.type == SYM_REAL))) {
            // A real index is cut towards zero, so 2.9 selects point 2. Points count from 0 here,
            // unlike the positions that get_block takes and index returns.
            choice = {NodeChoice::kIndex, SYM_INTEGER, std::trunc(real_value(&v)), {}};
        } else {
            gsym_status = SYM_ILLEGAL_ARGUMENT_TYPE;
            return;
        }
    }
    ZVdataNode *node = find_node(variable, choices);
    // A missing node, an attribute the node does not have and an attribute without a value all
    // leave this null and end in the same status.
    const char *text = nullptr;
    if (node)
        for (int i = 0; i < node->attributes.count; ++i)
            if (node->attributes.entries[i].name && strcasecmp(node->attributes.entries[i].name, string_of(&arguments[1])) == 0) {
                text = node->attributes.entries[i].value;
                break;
            }
    if (!text) {
        gsym_status = SYM_ILLEGAL_ARGUMENT_TYPE;
        return;
    }
    if (!numeric) {
        set_string(result, text);
        return;
    }
    // A text with a decimal point or an exponent is a real, any other an
    // integer read from its leading digits ("3V" gives 3).
    if (std::strpbrk(text, ".eE")) {
        // An 'e' anywhere in the text leads here, not just an exponent: "2 meter" gives the real
        // 2.0, while "2 V" gives the integer 2. A text with no leading number, such as "none",
        // fails the scan and is an illegal argument.
        double r;
        if (std::sscanf(text, "%lf", &r) == 1)
            set_real(result, r);
        else
            gsym_status = SYM_ILLEGAL_ARGUMENT_TYPE;
    } else {
        int i;
        if (std::sscanf(text, "%d", &i) == 1)
            set_integer(result, i);
        else
            gsym_status = SYM_ILLEGAL_ARGUMENT_TYPE;
    }
}

void do_names(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    ZVvar *variable = count == 2 ? zvvar_of(&arguments[0], false) : nullptr;
    if (!variable || !is_integer(&arguments[1]) || !variable->control) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    // Selector 0 gives the dependents, 1 the independents, and any other integer both, with the
    // independents first.
    const int selector = arguments[1].value.i;
    std::vector<const char *> names;
    auto add = [&](const ZVvariableList *list, bool independents) {
        // Of the independents the first non_special_count are listed, of the dependents all. A
        // null list counts as empty, and a nameless entry adds an empty text so that later names
        // keep their positions.
        const int n = list ? (independents ? list->non_special_count : list->count) : 0;
        for (int i = 0; i < n; ++i)
            names.push_back(list->descriptions[i]->name ? list->descriptions[i]->name : "");
    };
    if (selector != 0)
        add(variable->control->independents, true);
    if (selector != 1)
        add(variable->control->dependents, false);
    // The engine frees an array's block but not what its pointers designate,
    // so the texts are kept once per distinct name for the process.
    static std::set<std::string> interned;
    // The set may grow in later calls, but a std::set does not move its elements, so pointers
    // given out earlier stay valid. A container that moves its strings would break them.
    std::vector<void *> texts(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        texts[i] = const_cast<char *>(interned.insert(names[i]).first->c_str());
    set_array(result, SYM_POINTER, {int(texts.size())}, texts.data(), texts.size() * sizeof(void *));
}

void do_index(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    // Set ahead of the tests, so that every return without a match gives -1.
    set_integer(result, -1);
    if (count < 2 || arguments[0].ndims != 1 || arguments[0].type != SYM_POINTER)
        return;
    // The name may also be a pointer value, such as an element of the array that do_names makes;
    // it is then read as C text.
    const char *name = sym_is_string(&arguments[1]) ? string_of(&arguments[1])
                       : arguments[1].ndims == 0 && arguments[1].type == SYM_POINTER
                           ? static_cast<const char *>(arguments[1].value.p)
                           : nullptr;
    if (!name)
        return;
    // Case counts unless the third argument is the integer 0. With entries "time", "V1" and "V2"
    // and the name "v2", a third argument of 0 gives 3; adding a prefix length of 1 compares just
    // the first letter and gives 2.
    const bool case_sensitive = !(count >= 3 && is_integer(&arguments[2]) && arguments[2].value.i == 0);
    const int prefix = count >= 4 && is_integer(&arguments[3]) && arguments[3].value.i > 0 ? arguments[3].value.i : 0;
    auto *entries = static_cast<const char *const *>(arguments[0].value.array);
    for (int i = 0; i < arguments[0].dims[0]; ++i) {
        // Null entries are passed over but still counted, so the result is the true position in
        // the array.
        const char *entry = entries[i];
        if (!entry)
            continue;
        const bool equal = prefix > 0 ? (case_sensitive ? std::strncmp(entry, name, size_t(prefix))
                                                        : strncasecmp(entry, name, size_t(prefix))) == 0
                                      : (case_sensitive ? std::strcmp(entry, name) : strcasecmp(entry, name)) == 0;
        if (equal) {
            set_integer(result, i + 1);
            return;
        }
    }
}

// One dependent of a variable of one independent as a complex array.
void do_dstoarray(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    ZVvar *variable = count >= 1 && count <= 2 ? zvvar_of(&arguments[0], false) : nullptr;
    if (!variable || !variable->control || !variable->top_node) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    ZVdataNode *top = variable->top_node;
    // Level 0 is the innermost, so a top node above it means more than one sweep.
    if (top->level > 0) {
        report_error("\ndstoarray() requires single-dimensional data\n");
        return;
    }
    ZVvariableList *dependents = variable->control->dependents;
    // The first dependent is used when the second argument is absent or is neither an integer nor
    // a string. An integer counts from 1.
    int k = 0;
    if (count == 2 && is_integer(&arguments[1]))
        k = arguments[1].value.i - 1;
    else if (count == 2 && sym_is_string(&arguments[1])) {
        for (k = 0; k < dependents->count; ++k)
            if (dependents->descriptions[k]->name &&
                std::strstr(string_of(&arguments[1]), dependents->descriptions[k]->name))
                break;
    }
    // A k outside the list, such as -1 from the integer 0 or `count' from a text that matched
    // nothing, becomes ZV_NONEXISTENT and so ends in the same report as a dependent of an
    // unsuitable type.
    const int type = k >= 0 && k < dependents->count ? dependents->descriptions[k]->type : ZV_NONEXISTENT;
    if (type != ZV_REAL && type != ZV_COMPLEX) {
        report_error("\nWrong data type in dstoarray\n");
        return;
    }
    // The elements start at 0, and a point without cells keeps that 0, so array positions stay in
    // step with the points of the sweep.
    std::vector<std::complex<double>> values(static_cast<size_t>(ZVdataNode_point_count(top)));
    for (size_t p = 0; p < values.size(); ++p) {
        const ZVdataElement *cells = ZVdataNode_get_depdata_offset(top, int(p));
        if (!cells)
            continue;
        // Cells lie in dependent-list order, so k serves for both the description and the cell. A
        // real gets an imaginary part of 0, which keeps the result a complex array for either
        // type.
        values[p] = type == ZV_REAL ? std::complex<double>(cells[k].value.real)
                                    : std::complex<double>(cells[k].value.complex_value[0],
                                                           cells[k].value.complex_value[1]);
    }
    set_complex_array(result, values);
}
