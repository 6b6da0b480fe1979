// Plot variables: when a plot opens, its sweep variables and the values of its
// solution slots are declared in the rawfile with their style texts.
#include <cstdio>
#include <cmath>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "utils/circuit_variables.h"
#include "utils/records.h"
#include "gendata/gendata.h"
#include "output/output_stack.h"
#include "sym/sym.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

// Opening a plot goes through begin_inner_sweep, which counts the slot values, declares them in
// the rawfile and then has zvvar_find_node find or create the dataset variable of the same title.
// That call leaves a node in head->dataset_leaf, and zvvar_write_point stores points there, doing
// nothing while it is unset. On the dataset side values are tied to variables by position alone,
// so zvvar_create and zvvar_write_point must walk harmonic frequency, mixer indices and slots in
// the same order. The style texts come from one builder, and set_elem_value does the conversions
// between stored types.
const char *const kMixOperationWords[] = {"none", "neg", "conj"};

// An index outside 0 to 2 reads as "none", so callers can pass -1 for no operation.
const char *mix_word(int index) { return index >= 0 && index < 3 ? kMixOperationWords[index] : "none"; }

// The rawfile spelling of a few standard result names.
std::string saved_name(const char *name)
{
    // A null name becomes an empty string, so the comparisons below need no check of their own.
    std::string text = name ? name : "";
    // This prefix is matched with its case, unlike the three names below. Only the six characters
    // are replaced: "PORTZ[2]" becomes "PortZ[2]".
    if (text.compare(0, 6, "PORTZ[") == 0)
        return "PortZ[" + text.substr(6);
    if (!qcl_strcasecmp(text.c_str(), "sopt"))
        return "Sopt";
    if (!qcl_strcasecmp(text.c_str(), "nfmin"))
        return "NFmin";
    if (!qcl_strcasecmp(text.c_str(), "rn"))
        return "Rn";
    return text;
}

// Whether saved_name spells the name differently; most names are written as
// they are, without a copy.
bool has_saved_spelling(const char *name)
{
    // These tests must stay in step with saved_name: a spelling added there but not here would not
    // reach the rawfile, because declare_output_variable asks here first.
    return name && (!std::strncmp(name, "PORTZ[", 6) || !qcl_strcasecmp(name, "sopt") ||
                    !qcl_strcasecmp(name, "nfmin") || !qcl_strcasecmp(name, "rn"));
}

// The match is exact and respects case; another name, or null, gives the plain type 0.
int raw_type_of_sweep_variable(const char *name)
{
    if (!name)
        return 0;
    if (!std::strcmp(name, "time"))
        return 1;
    if (!std::strcmp(name, "freq"))
        return 2;
    return 0;
}

} // namespace

const char *type_kwd(int flags)
{
    // The first flag that matches wins, so the order of the tests matters when several are set.
    // wrd2zvvar tests complex before real before integer, the reverse of this order.
    if (flags & kOutInteger)
        return "int";
    if (flags & kOutReal)
        return "real";
    if (flags & kOutComplex)
        return "complex";
    if (flags & kOutString)
        return "string";
    if (flags & kOutByte16)
        return "byte16";
    return "none";
}

// Builds the style in the caller's buffer and returns that same buffer, so a second call with it
// overwrites the earlier style; copy the text if both are needed. With kind "real", independent 0,
// mixer -1 and mixOperation 1 the result is "type=real indep=no mixop=neg".
char *get_variable_style_string(char *text, const char *leading, const char *kind, int independent, int mixer,
                                int mixOperation, int askOperation, int rawType)
{
    char addition[64] = "";
    // A mixer number takes precedence over an operation. An operation of 0 or below is left out
    // unless askOperation is set, in which case it is spelled "mixop=none".
    if (mixer >= 0)
        std::snprintf(addition, sizeof addition, " mix=%d", mixer);
    else if (mixOperation > 0 || askOperation)
        std::snprintf(addition, sizeof addition, " mixop=%s", mix_word(mixOperation));
    // A null or empty leading text also drops its separating blank, so the style then starts
    // directly with "type=".
    bool lead = leading && *leading;
    std::sprintf(text, "%s%stype=%s indep=%s%s", lead ? leading : "", lead ? " " : "", kind,
                 independent ? "yes" : "no", addition);
    if (rawType == 13)
        std::strcat(text, " opt_var=yes");
    return text;
}

// Sweep variables pass rename as 0 and keep their names; slot values pass 1 and may get the
// rawfile spelling. The result is the status of wrd_output, where the slot loop takes 0 for
// success.
int declare_output_variable(int rename, const char *name, int rawType, int index, const char *style, wrd_file *w)
{
    if (!rename || !has_saved_spelling(name))
        return wrd_output(name ? name : "", rawType, index, style, w);
    std::string written = saved_name(name);
    return wrd_output(written.c_str(), rawType, index, style, w);
}

// The style of one value of a slot: output variables given their kinds at the
// first point are styled one by one, every other slot as a whole.
static const char *slot_value_style(char *style, const sweep *head, const out_solution_descriptor &d, int j,
                                    bool kinds_given)
{
    bool per_value = kinds_given && (d.raw_type == 12 || d.raw_type == 13);
    const char *kind = type_kwd(d.flags);
    if (per_value) {
        // Kind 1 is real and 2 is complex. A position past the kept kinds counts as kind 0 and is
        // styled "none" instead of reading beyond the array.
        int value_kind = j < head->output_kind_count ? head->output_kinds[j] : 0;
        kind = value_kind == 1 ? "real" : value_kind == 2 ? "complex" : "none";
    }
    // Passing per_value as askOperation makes a value styled on its own state its operation even
    // when that is "none".
    return get_variable_style_string(style, nullptr, kind, 0, -1, d.mix_operation, per_value, d.raw_type);
}

// Starts the rawfile plot: its sweep variables and the lines of its values.
static bool declare_rawfile_plot(sweep *head, out_sweep *inner, int sum, bool complex_point, bool nutmeg,
                          const int *outputKinds, wrd_file *w)
{
    bool has_variable = inner && inner->has_indep_variable;
    // The harmonic index is declared when the sweep needs an independent variable and is not one
    // itself. The nutmeg dialect leaves it out.
    bool harmindex = has_variable && !nutmeg && inner->needs_indep_variable && !inner->independent;
    // wrd_init is told this number before the first declaration, so it has to match the
    // declarations made below. Ten slot values, a sweep variable with harmonic index and three
    // mixers give 10 + 1 + 1 + 3 = 15.
    int variables = sum + (has_variable ? 1 + (harmindex ? 1 : 0) + inner->mixer_count : 0);
    std::vector<out_sweep *> outer;
    // The list runs from the inner sweep outwards; inserting at the front turns it round, so that
    // the outermost sweep is announced first.
    for (out_sweep *o = inner ? inner->next : nullptr; o; o = o->next)
        outer.insert(outer.begin(), o);
    if (wrd_init(inner ? inner->title : "", variables, complex_point ? kRawComplex : kRawReal,
                 static_cast<int>(outer.size()), w) != 0)
        return 0;
    for (out_sweep *o : outer) {
        // A sweep that has no value yet is announced as zero. Two doubles are provided because a
        // complex sweep reads a pair.
        double zero[2] = {0.0, 0.0};
        const double *last = o->value_count ? o->last_value : zero;
        if (wrd_sweep_variable(o->variable_name ? o->variable_name : "", o->values_complex ? kRawSweepComplex : 0,
                               last, w) != 0)
            return 0;
    }
    char style[256];
    if (has_variable) {
        const char *name = inner->variable_name;
        if (harmindex)
            declare_output_variable(0, "harmindex", 0, 0,
                                    get_variable_style_string(style, nullptr, "real", 1, -1, -1, 0, 0), w);
        const char *variable_style = nullptr;
        if (!nutmeg) {
            // The frequency variable passes operation 1 and so carries "mixop=neg"; with -1 other
            // variables get no operation text.
            bool frequency = !std::strcmp(name, "freq");
            variable_style = get_variable_style_string(style, nullptr, "real", inner->independent, -1,
                                                       frequency ? 1 : -1, 0, 0);
        }
        declare_output_variable(0, name, raw_type_of_sweep_variable(name), 0, variable_style, w);
        for (int i = 1; i <= inner->mixer_count; ++i) {
            char mix_name[32];
            std::snprintf(mix_name, sizeof mix_name, "mix_%d", i);
            const char *mix_style =
                nutmeg ? "" : get_variable_style_string(style, nullptr, "int", inner->independent, i, -1, 0, 0);
            // Names count from 1 but value indexes from 0, so "mix_1" is value 0.
            declare_output_variable(0, mix_name, 0, i - 1, mix_style, w);
        }
    }
    for (int slot = 0; slot < head->slot_count; ++slot) {
        const out_solution_descriptor &d = head->slots[slot];
        std::string with_attribute;
        // Every value of a slot has the slot's style unless its kinds are
        // given one by one; build it once (a slot can hold every node).
        bool per_value = !nutmeg && outputKinds != nullptr && (d.raw_type == 12 || d.raw_type == 13);
        // Under nutmeg the style consists only of the slot's plot and grid numbers, so it is
        // shared by all values of the slot.
        if (d.count > 0 && !per_value) {
            if (nutmeg)
                std::snprintf(style, sizeof style, "plot=%d grid=%d", d.plot, d.grid);
            else
                slot_value_style(style, head, d, 0, outputKinds != nullptr);
        }
        for (int j = 0; j < d.count; ++j) {
            const char *value_style = style;
            if (!nutmeg) {
                // The shared buffer is rebuilt for each value here, since neighbouring values may
                // have different kinds.
                if (per_value)
                    slot_value_style(style, head, d, j, true);
                // The attribute text is added to a copy, leaving the shared style unchanged for
                // the next value. The string is declared outside this loop, so the pointer taken
                // from it is still valid at the declaration below.
                if (d.attributes && d.attributes[j]) {
                    with_attribute.assign(style).append(" ").append(d.attributes[j]);
                    value_style = with_attribute.c_str();
                }
            }
            if (declare_output_variable(1, d.names[j], d.raw_type, d.indices[j], value_style, w) != 0)
                return 0;
        }
    }
    return true;
}

// Returns 1 on success and 0 on failure. The kinds have to be copied to the head before either
// output is declared, because slot_value_style reads them from there, and the sweep is marked open
// only once both outputs have accepted the plot.
int begin_inner_sweep(int handle, sweep *head, const int *outputKinds)
{
    out_sweep *inner = head->sweep_parameters;
    int sum = 0;
    bool complex_point = false;
    bool kinds_kept = false;
    for (int slot = 0; slot < head->slot_count; ++slot) {
        const out_solution_descriptor &d = head->slots[slot];
        // Skipping an empty slot before its flags are read keeps it from turning the whole plot
        // complex.
        if (d.count == 0)
            continue;
        sum += d.count;
        complex_point |= (d.flags & kOutComplex) != 0;
        // Only the first non-empty slot of this raw type has its kinds kept; a later one does not
        // replace them.
        if (d.raw_type == 12 && !kinds_kept) {
            kinds_kept = true;
            head->output_kinds = static_cast<int *>(MMcalloc(d.count, sizeof(int)));
            if (!head->output_kinds) {
                PrintErrorMessages(9, nullptr, nullptr);
                return 0;
            }
            head->output_kind_count = d.count;
            // Without given kinds the entries are all 0, but the array exists, and zvvar_create
            // goes by its existence.
            for (int j = 0; j < d.count; ++j)
                head->output_kinds[j] = outputKinds ? outputKinds[j] : 0;
        }
    }
    // This counts slot values only, without the sweep variable, harmonic index or mixers that the
    // rawfile declares in addition.
    head->values_per_point = sum;
    head->point_complex = complex_point;

    // An auxiliary writer on the head takes the place of the handle's own rawfile.
    wrd_file *w = head->aux_writer ? head->aux_writer : out_handle_rawfile(handle);
    bool nutmeg = out_handle_nutmeg(handle);
    // A plot without values is declared in neither output, yet the sweep still opens and the call
    // succeeds.
    if (sum > 0 && w && !declare_rawfile_plot(head, inner, sum, complex_point, nutmeg, outputKinds, w))
        return 0;
    if (sum > 0 && out_handle_dataset_manager(handle) && zvvar_find_node(handle, head, outputKinds) != 0)
        return 0;
    head->inner_sweep_open = 1;
    return 1;
}

// ---------------------------------------------------------------- dataset variables

int wrd2zvvar(int flags)
{
    // Complex is tested first, so flags that name both real and complex give a cell wide enough
    // for the imaginary part.
    if (flags & kOutComplex)
        return ZV_COMPLEX;
    if (flags & kOutReal)
        return ZV_REAL;
    if (flags & kOutInteger)
        return ZV_INTEGER;
    if (flags & kOutString)
        return ZV_STRING;
    if (flags & kOutByte16)
        return ZV_BYTE16;
    return ZV_NONEXISTENT;
}

int sym2zvvar(const ip_pvalue *value)
{
    // A null value is looked up as type 0 rather than dereferenced.
    switch (value ? value->type : 0) {
    case SYM_INTEGER: return ZV_INTEGER;
    case SYM_REAL: return ZV_REAL;
    case SYM_COMPLEX: return ZV_COMPLEX;
    case SYM_CHARACTER: return ZV_STRING;
    default: return ZV_NONEXISTENT;
    }
}

namespace {

// Truncation toward zero; a value that is not a number has no integer and
// stores the largest one, as the stored files have always held.
int32_t to_integer(double value)
{
    // This test must come first: comparisons with a NaN are false, so it would pass both range
    // checks and reach the cast, whose result would be undefined.
    if (std::isnan(value))
        return INT_MAX;
    // Converting a double outside the range of the integer is undefined in C++, so both ends are
    // clamped. 2.5e9 gives 2147483647, while 3.9 gives 3 and -3.9 gives -3.
    if (value >= 2147483647.0)
        return INT_MAX;
    if (value <= -2147483648.0)
        return INT_MIN;
    return static_cast<int32_t>(value);
}

// Integer and real cells drop the imaginary part: the pair (1.5, 2.0) is stored as 1 in an integer
// cell and as 1.5 in a real one. Another destination type writes nothing and returns false.
bool store_number(int destinationType, ZVdataElement *element, double real, double imaginary)
{
    switch (destinationType) {
    case ZV_INTEGER: element->value.integer = to_integer(real); return true;
    case ZV_REAL: element->value.real = real; return true;
    case ZV_COMPLEX:
        element->value.complex_value[0] = real;
        element->value.complex_value[1] = imaginary;
        return true;
    default: return false;
    }
}

} // namespace

// Copies element number position of the source array into one cell, converting between the numeric
// types. It returns 0 when the cell was stored and 4 otherwise, and the cell's assigned mark
// follows that result.
int set_elem_value(int destinationType, ZVdataElement *element, int sourceType, const void *source, int position)
{
    if (!element)
        return 4;
    // Without a source the cell is marked as unassigned, so an earlier value in it no longer
    // counts.
    if (!source) {
        element->assigned = 0;
        return 4;
    }
    bool stored = false;
    switch (sourceType) {
    case ZV_INTEGER:
        stored = store_number(destinationType, element, static_cast<const int32_t *>(source)[position], 0.0);
        break;
    case ZV_REAL:
        stored = store_number(destinationType, element, static_cast<const double *>(source)[position], 0.0);
        break;
    case ZV_COMPLEX: {
        // Position counts pairs, not doubles: position 3 reads doubles 6 and 7.
        const double *pair = static_cast<const double *>(source) + 2 * position;
        stored = store_number(destinationType, element, pair[0], pair[1]);
        break;
    }
    case ZV_STRING:
        // Strings go only into string cells; there is no conversion to or from numbers.
        stored = destinationType == ZV_STRING &&
                 ZVstring_set(&element->value.string, static_cast<const char *const *>(source)[position]) == 1;
        break;
    case ZV_BYTE16:
        if (destinationType == ZV_BYTE16) {
            std::memcpy(element->value.bytes, static_cast<const unsigned char *>(source) + 16 * position, 16);
            stored = true;
        }
        break;
    default:
        // Two equal types of no other kind carry nothing to copy.
        stored = sourceType == destinationType;
        break;
    }
    element->assigned = stored ? 1 : 0;
    return stored ? 0 : 4;
}

namespace {

// What the sweep value of an output sweep is, as a dataset source.
int sweep_value_type(const out_sweep *s)
{
    // A sweep whose value is not a number gets the nonexistent type, which callers take to mean
    // that there is no value to store.
    switch (s->value_type) {
    case SYM_INTEGER: return ZV_INTEGER;
    case SYM_REAL: return ZV_REAL;
    case SYM_COMPLEX: return ZV_COMPLEX;
    default: return ZV_NONEXISTENT;
    }
}

// The value of a sweep in the form set_elem_value reads: integers as an int.
struct SweepSource {
    int type;
    int32_t integer;
    double pair[2];
    // The pointer leads into this object, so the object must outlive its use; callers hold it in a
    // local variable for that reason. The type decides which member is read, which matters because
    // an int and a double differ in layout.
    const void *pointer() const { return type == ZV_INTEGER ? static_cast<const void *>(&integer) : pair; }
};

SweepSource sweep_source(const out_sweep *s)
{
    // Only an integer sweep reads its value as an int: a real sweep past the
    // range of an int (any frequency above 2.147 GHz) has none.
    int type = sweep_value_type(s);
    SweepSource source{type, type == ZV_INTEGER ? to_integer(s->value[0]) : 0, {s->value[0], s->value[1]}};
    return source;
}

// This is the harmindex condition of declare_rawfile_plot without the nutmeg exception. When it
// holds, the dataset's own independent is the integer harmonic index and the sweep value moves to
// the first dependent, "freq".
bool adds_harmonic_index(const out_sweep *inner)
{
    return inner && inner->has_indep_variable && inner->needs_indep_variable && !inner->independent;
}

std::vector<std::pair<std::string, std::string>> attribute_pairs(const char *text)
{
    // An attribute text holds blank-separated key=value words.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string word;
    std::string all = text ? text : "";
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find(' ', at);
        word = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t equals = word.find('=');
        // The split is at the first equals sign, and words without one or without a key are
        // dropped, including the empty words between doubled blanks. "a=b=c =x foo" yields the
        // single pair "a" and "b=c".
        if (equals != std::string::npos && equals > 0)
            pairs.emplace_back(word.substr(0, equals), word.substr(equals + 1));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return pairs;
}

// The type of an output variable is that of its present value; an integer
// counts as real, so that later non-integer values fit.
int output_variable_type(const char *name)
{
    const CircuitVariableServices *services = circuit_variable_services();
    // When the value cannot be looked up, for lack of services or of a variable by that name, the
    // type falls back to real.
    if (!services || !services->resolve || !services->get_value)
        return ZV_REAL;
    ceh_id *id = services->resolve(nullptr, name);
    if (!id)
        return ZV_REAL;
    ip_pvalue value{};
    int type = services->get_value(id, &value) ? sym2zvvar(&value) : ZV_REAL;
    // The id is released only after the value's type has been read, and on both outcomes of
    // get_value.
    if (services->release)
        services->release(id);
    return type == ZV_INTEGER || type == ZV_NONEXISTENT ? ZV_REAL : type;
}

// Returns the index of the new variable, or -1. If only the attribute fails, the variable is
// already in the list, so the caller has to give up the list, as zvvar_create does.
int add_with_flags(ZVvariableList *list, const char *name, int type, const std::string &flags)
{
    int index = ZVvarlist_add_variable(list, name, type, 1);
    if (index < 0)
        return -1;
    if (!flags.empty() &&
        !ZVattribute_add_variable(&list->descriptions[index]->attributes, "flags", flags.c_str()))
        return -1;
    return index;
}

// Builds the two variable lists and hands them to a new dataset variable. Until ZVvar_new succeeds
// the lists belong to this function, and both failure exits delete them, report the error and
// return null.
ZVvar *zvvar_create(ZVdataManager *manager, sweep *head)
{
    out_sweep *inner = head->sweep_parameters;
    bool harmonic = adds_harmonic_index(inner);
    char style[256];
    ZVvariableList *independents = ZVvariableList_new();
    ZVvariableList *dependents = ZVvariableList_new();
    bool ok = independents && dependents;

    std::vector<out_sweep *> sweeps; // outermost first
    // With a harmonic index the inner sweep is left out here, because "harmindex" is appended in
    // its place. Either way the plot's own independent ends up last, which zvvar_find_node and
    // zvvar_write_point rely on.
    for (out_sweep *s = harmonic ? inner->next : inner; s; s = s->next)
        sweeps.insert(sweeps.begin(), s);
    for (out_sweep *s : sweeps) {
        int source = sweep_value_type(s);
        // A sweep without a variable or a numeric value still adds an unnamed independent, so that
        // list positions keep matching the sweep levels.
        bool named = s->has_indep_variable && source != ZV_NONEXISTENT;
        // Only integer sweeps keep their type; a complex sweep is stored as real and loses its
        // imaginary part.
        int type = !named ? ZV_NONEXISTENT : source == ZV_INTEGER ? ZV_INTEGER : ZV_REAL;
        std::string flags;
        if (named && !std::strcmp(s->variable_name, "freq"))
            flags = get_variable_style_string(style, "frequency", "real", s->independent, -1, 1, 0, 0);
        else if (named)
            flags = get_variable_style_string(style, !std::strcmp(s->variable_name, "time") ? "time" : nullptr,
                                              type == ZV_INTEGER ? "int" : "real", s->independent, -1, -1, 0, 0);
        int index = ok ? add_with_flags(independents, named ? s->variable_name : nullptr, type, flags) : -1;
        ok = index >= 0 && ZVvarlist_set_indep_variable_index(independents, index, -1);
    }
    if (ok && harmonic) {
        int index = ZVvarlist_add_variable(independents, "harmindex", ZV_INTEGER, 1);
        ok = index >= 0 && ZVvarlist_set_indep_variable_index(independents, index, -1);
    }

    // This must be the first dependent added: its flags text starts with position 0, and
    // zvvar_write_point puts the sweep value in cell 0.
    if (ok && harmonic)
        ok = add_with_flags(dependents, "freq", ZV_REAL,
                            "0\t" + std::string(get_variable_style_string(style, "frequency", "real", 1, -1, -1, 0,
                                                                          0))) >= 0;
    for (int i = 1; ok && inner && inner->has_indep_variable && i <= inner->mixer_count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Mix[%d]", i);
        // The count is read before the variable is added and so equals its own position. After a
        // harmonic "freq" at 0, "Mix[1]" gets 1 and "Mix[2]" gets 2.
        std::string flags = std::to_string(dependents->count) + "\t" +
                            get_variable_style_string(style, "output", "int", inner->independent, i, -1, 0, 0);
        ok = add_with_flags(dependents, name, ZV_INTEGER, flags) >= 0;
    }
    static const char *const kTraceTypes[] = {nullptr, "Spectral", "Scatter", "Bus"};
    for (int slot = 0; ok && slot < head->slot_count; ++slot) {
        const out_solution_descriptor &d = head->slots[slot];
        for (int j = 0; ok && j < d.count; ++j) {
            // A value without a name is named after its position among the dependents, for example
            // "generic7" for position 7.
            std::string name = d.names[j] && *d.names[j] ? d.names[j] : "generic" + std::to_string(dependents->count);
            int type = d.raw_type == 12 ? output_variable_type(name.c_str()) : wrd2zvvar(d.flags);
            std::string flags = std::string(wrd_type_name(d.raw_type, 0)) + " " +
                                slot_value_style(style, head, d, j, head->output_kinds != nullptr);
            int index = add_with_flags(dependents, name.c_str(), type, flags);
            ok = index >= 0;
            ZVattributeList *attributes = ok ? &dependents->descriptions[index]->attributes : nullptr;
            // The range check keeps the null entry at index 0 and anything past the table from
            // being used; other plot numbers get no trace type.
            if (ok && d.plot >= 1 && d.plot <= 3)
                ok = ZVattribute_add_variable(attributes, "TraceType", kTraceTypes[d.plot]) != 0;
            for (const auto &pair : attribute_pairs(d.attributes ? d.attributes[j] : nullptr))
                if (ok)
                    ok = ZVattribute_add_variable(attributes, pair.first.c_str(), pair.second.c_str()) != 0;
        }
    }
    // Once ok is false the steps above are skipped, so every failure while building the lists
    // arrives here.
    if (!ok) {
        PrintErrorMessages(9, nullptr, nullptr);
        ZVvariableList_delete(independents);
        ZVvariableList_delete(dependents);
        return nullptr;
    }
    const char *name = out_get_name_indices(inner ? inner->title : "", nullptr, nullptr);
    int flags = 2 | (gCircuit && gCircuit->StreamData ? ZVVAR_STREAM_MODE : 0);
    int error = 0;
    ZVvar *variable = ZVvar_new(name, manager, flags, independents, dependents, 1, &error);
    if (!variable) {
        PrintErrorMessages(4, nullptr, "    Cannot create dataset variable `%s'.\n", name);
        ZVvariableList_delete(independents);
        ZVvariableList_delete(dependents);
    }
    return variable;
}

} // namespace

// Returns 0 with the node ready for writing, 9 when there is no dataset or variable, and 4 when
// the node cannot be had. A variable already in the handle's chain is used again, so plots with
// the same title at other outer sweep points become further nodes of it.
int zvvar_find_node(int handle, sweep *head, const int *)
{
    ZVdataManager *manager = out_handle_dataset_manager(handle);
    ZVvar **chain = out_handle_variable_chain(handle);
    if (!manager || !chain)
        return 9;
    out_sweep *inner = head->sweep_parameters;
    std::string name = out_get_name_indices(inner ? inner->title : "", nullptr, nullptr);
    ZVvar *variable = *chain;
    ZVvar *last = nullptr;
    // When the search fails, last is the tail of the chain, where the new variable is linked; it
    // is null if the chain was empty.
    for (; variable && name != variable->name; variable = variable->next)
        last = variable;
    if (!variable) {
        // A variable released by a flush of the dataset is opened again as it
        // was stored; only a name new to the dataset gets new lists.
        ZVvar *stored = nullptr;
        int error = 0;
        if (ZVdataManager_var_exists(manager, name.c_str(), 0, &stored) >= 0)
            variable = ZVvar_new(name.c_str(), manager, 2, nullptr, nullptr, 1, &error);
        else
            variable = zvvar_create(manager, head);
        if (!variable)
            return 9;
        (last ? last->next : *chain) = variable;
    }
    // The outer sweeps fix the node: each independent outside the plot's own
    // takes its sweep's point counter and value.
    ZVvariableList *independents = variable->control->independents;
    // The last independent is the plot's own, so the nearest outer sweep is at count - 2. With
    // three independents k starts at 1 for that sweep and goes to 0 for the outermost.
    int k = independents->count - 2;
    for (out_sweep *s = inner ? inner->next : nullptr; s && k >= 0; s = s->next, --k) {
        // The index is set before the test below, so a sweep without a usable value still selects
        // its node by counter. A negative counter is taken as 0.
        ZVvarlist_set_indep_variable_index(independents, k, s->counter < 0 ? 0 : s->counter);
        ZVvariableDescription *d = ZVvarlist_get_variable_by_number(independents, k);
        if (!s->has_indep_variable || sweep_value_type(s) == ZV_NONEXISTENT)
            continue;
        SweepSource source = sweep_source(s);
        ZVdataElement value{};
        // The value is passed on only if it could be converted to the independent's type;
        // otherwise the index alone stands.
        if (set_elem_value(d->type, &value, source.type, source.pointer(), 0) == 0)
            ZVvarlist_set_indep_variable_value(independents, k, &value);
    }
    int error = 0;
    auto *leaf = ZVvar_get_data_node(variable, variable->top_node->level, independents, 1, &error, 1);
    if (!leaf)
        return 4;
    // The change is started before the node is published on the head, so zvvar_write_point finds
    // it ready.
    ZVvar_start_change(leaf);
    head->dataset_leaf = leaf;
    return 0;
}

namespace {

// Stores the values of a slot as consecutive dependents, each in its own type.
int zvvar_w_node_dep_use_desc(const out_solution_descriptor &d, const void *vector, ZVdataElement *cells,
                              ZVvariableList *dependents, int first)
{
    // Integer slots are read as doubles too, since solution vectors hold their numbers in that
    // form; set_elem_value then truncates where the dependent is an integer.
    int source_type = d.flags & kOutComplex ? ZV_COMPLEX : d.flags & (kOutReal | kOutInteger) ? ZV_REAL
                                                                                            : wrd2zvvar(d.flags);
    for (int j = 0; j < d.count; ++j) {
        // The index list says where a value lies in the vector, while its cell follows the
        // declaration order. With first 3, j 1 and indices[1] equal to 7, element 7 goes to cell
        // 4. Without a list the two orders are the same.
        int position = d.indices ? d.indices[j] : j;
        ZVvariableDescription *dependent = ZVvarlist_get_variable_by_number(dependents, first + j);
        if (!dependent)
            return 4;
        // The dependent's type was chosen from the value the variable had when the dataset
        // variable was created, so a complex value can turn up later. The warning is given only
        // for a nonzero imaginary part, and the real part is still stored.
        if (d.raw_type == 12 && source_type == ZV_COMPLEX && dependent->type != ZV_COMPLEX &&
            static_cast<const double *>(vector)[2 * position + 1] != 0.0)
            PrintErrorMessages(3, nullptr,
                               "    Output variable `%s' is complex valued.\n    Only the real part is being stored "
                               "in dataset.\n",
                               dependent->name);
        int status = set_elem_value(dependent->type, &cells[first + j], source_type, vector, position);
        if (status)
            return status;
    }
    return 0;
}

} // namespace

// Returns 0 when the point is stored or no node is open, and otherwise the status of the first
// step that failed; cells filled before that keep their values.
int zvvar_write_point(sweep *head, void *const *solution)
{
    auto *leaf = static_cast<ZVdataNode *>(head->dataset_leaf);
    if (!leaf)
        return 0;
    out_sweep *inner = head->sweep_parameters;
    // The sweep counter is the row within the node; without a sweep, or with a counter below 1, it
    // is row 0.
    int point = inner && inner->counter > 0 ? inner->counter : 0;
    ZVvarControl *control = leaf->control;
    ZVvariableList *independents = control->independents;
    ZVvariableList *dependents = control->dependents;
    int leaf_type = independents->descriptions[independents->count - 1]->type;
    bool has_variable = inner && inner->has_indep_variable;
    SweepSource source = has_variable ? sweep_source(inner) : SweepSource{ZV_NONEXISTENT, 0, {0.0, 0.0}};
    bool harmonic = adds_harmonic_index(inner);
    // The independent cell first: fetching a cell may move the node's buffers,
    // and the dependent cells are then fetched once for the whole point.
    ZVdataElement *independent = ZVdataNode_get_indepdata_offset(leaf, point);
    if (!independent)
        return 4;
    int status = 0;
    if (harmonic) {
        // The harmonic index is the point counter itself; the frequency follows as the first
        // dependent.
        int32_t index = inner->counter;
        status = set_elem_value(leaf_type, independent, ZV_INTEGER, &index, 0);
    } else if (source.type != ZV_NONEXISTENT) {
        status = set_elem_value(leaf_type, independent, source.type, source.pointer(), 0);
    }
    ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, point);
    if (!cells)
        return 4;
    int next = 0;
    // next moves past the frequency here, so mixers and slots start at cell 1 in a harmonic plot
    // and at cell 0 otherwise.
    if (!status && harmonic)
        status = set_elem_value(dependents->descriptions[next++]->type, &cells[0], source.type, source.pointer(), 0);
    for (int i = 0; has_variable && !status && i < inner->mixer_count; ++i, ++next)
        status = set_elem_value(ZV_INTEGER, &cells[next], ZV_INTEGER, &inner->mixer[i], 0);
    for (int slot = 0; !status && slot < head->slot_count && slot < kSolutionSlotCount; ++slot) {
        const out_solution_descriptor &d = head->slots[slot];
        if (d.count == 0)
            continue;
        // A slot without a vector is not written, but next still moves past its cells so that
        // later slots stay aligned. With slots of 4, 2 and 3 values starting at cell 0, the third
        // begins at cell 6 even if the second has no vector.
        if (solution[slot])
            status = zvvar_w_node_dep_use_desc(d, solution[slot], cells, dependents, next);
        next += d.count;
    }
    return status;
}
