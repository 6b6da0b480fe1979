// The harmonic-balance result words of the dataset function library: "mix"
// picks out of a spectrum the lines whose mixing indices (the Mix
// dependents: the multiple of each fundamental tone in the line's
// frequency) equal a vector of harmonic indices, or its negation, which a
// real signal's spectrum answers with the conjugate (or, as the data's flags
// say, the negation); "select_fund" gives per outer point the first line
// of positive frequency.
#include <cstring>
#include <string>
#include <vector>

#include "genfun/build_template.h"
#include "genfun/functions.h"
#include "genfun/hb_results.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"
#include "qcl/qcl.h"

namespace {
// Both words run in two stages: the entry function fetches and checks its arguments, builds an
// empty result tree with a BuildTemplate, and a walk then fills that tree from the data. mix_entry
// collects what its walk needs in a MixRequest, which select_copy carries down the sweeps and
// select_lines uses on the lines; select_fund_entry hands its tree to copy_fund. The walks report
// failure only by returning false, and the entry then deletes the partial result and makes the
// report. The shape chosen in the entry and the level at which the walk stops must agree, so
// change them together.
VALUE_HEADER *mix_entry();
// Declared ahead of its body because the descriptor below stores its address.
VALUE_HEADER *select_fund_entry();

// The two numbers are the least and the greatest argument count; a call outside them is caught by
// the KSLStackInterface constructor, which the entry checks through error_occured.
const KSLfunctionDesc mixDesc("mix", 2, 3, mix_entry);
const KSLfunctionDesc selectFundDesc("select_fund", 1, 3, select_fund_entry);
// The first number is the argument's position and must match the index the entries pass to the
// stack's get and arg_specified calls. Both words take their data at position 0, so they share
// this descriptor.
const KSLfunctionArgumentDesc dataArg(0, "data", 0);
const KSLfunctionArgumentDesc harmonicsArg(1, "a vector of harm indices", 0);
const KSLfunctionArgumentDesc mixDataArg(2, "optional Mix data", 1);
const KSLfunctionArgumentDesc freqArg(1, "freq data", 1);
const KSLfunctionArgumentDesc returnTypeArg(2, "return type", 1);

enum class MixOp { None, Conj, Neg };

// What a line found through the negated indices becomes: the first "flags"
// attribute of the data's description says (mixop=conj or mixop=neg);
// without one the line is conjugated, as a real signal's spectrum is.
MixOp get_mixop(const _KSLzvvar *data)
{
    // A value with an independent's key is described by that independent, one with a dependent's
    // key by that dependent, so the flags are looked up where the key points.
    ZVvariableDescription *d = !data->key                          ? nullptr
                               : data->key->kind == kKeyIndependent ? genfun_independent_description(data, data->key->index)
                                                                    : genfun_dependent_description(data, data->key->index);
    // MixOp::None turns off the search through negated indices altogether: select_lines then
    // accepts direct matches only.
    if (!d)
        return MixOp::None;
    for (int i = 0; i < d->attributes.count; ++i) {
        const ZVattribute &a = d->attributes.entries[i];
        if (!a.name || qcl_strcmp(a.name, "flags") != 0)
            continue;
        const char *text = a.value ? a.value : "";
        // The first "flags" attribute decides, even when it names neither operation: the result is
        // then None, not the conjugation used when there is no such attribute. A text naming both
        // gives Conj, which is tested first.
        return std::strstr(text, "mixop=conj") ? MixOp::Conj : std::strstr(text, "mixop=neg") ? MixOp::Neg : MixOp::None;
    }
    return MixOp::Conj;
}

// A Mix dependent: its slot and type.
struct MixDependent {
    // Offset of the dependent inside a point's dependent block; select_lines indexes the block
    // with it directly.
    int slot;
    ZVdataType type;
};

// Accepts "Mix" alone or an indexed member such as "Mix[2]". The bracket belongs to the compared
// four characters, so a name like "Mixer" is not taken for a mixing index.
bool is_mix_name(const char *name)
{
    return name && (qcl_strcmp(name, "Mix") == 0 || std::strncmp(name, "Mix[", 4) == 0);
}

// The list keeps the order of the variable's dependents, and that order is the meaning of a
// request: element u of a harmonic vector is compared with entry u of the list.
std::vector<MixDependent> mix_dependents(const ZVvar *var, bool take_all)
{
    std::vector<MixDependent> list;
    const ZVvariableList *deps = var && var->control ? var->control->dependents : nullptr;
    for (int i = 0; deps && i < deps->count; ++i)
        if (is_mix_name(deps->descriptions[i]->name))
            list.push_back({i, deps->descriptions[i]->type});
    for (int i = 0; take_all && list.empty() && deps && i < deps->count; ++i)
        list.push_back({i, deps->descriptions[i]->type});
    return list;
}

// The harmonic index u of a requested vector against a line's Mix value:
// integers exactly, a Real on either side truncated to an integer first,
// two Reals as doubles.
bool index_matches(ZVdataType htype, const ZVdataElement &h, ZVdataType mtype, const ZVdataElement &m, bool negated)
{
    // For a requested 2 and a line's -2, the direct test compares -2 with 2 and fails, while the
    // negated one compares -2 with -2 and succeeds.
    double sign = negated ? -1 : 1;
    if (htype == ZV_INTEGER && mtype == ZV_INTEGER)
        return (long long)m.value.integer == (long long)(sign * h.value.integer);
    if (htype == ZV_INTEGER && mtype == ZV_REAL)
        return (long long)genfun_truncate(m.value.real) == (long long)(sign * h.value.integer);
    if (htype == ZV_REAL && mtype == ZV_INTEGER)
        return (long long)genfun_truncate(sign * h.value.real) == (long long)m.value.integer;
    // No tolerance is applied here: a Real Mix value of 0.9999999 does not match a Real request of
    // 1.
    if (htype == ZV_REAL && mtype == ZV_REAL)
        return m.value.real == sign * h.value.real;
    return true;
}

// The selected line's elements into output point `out_point`: as they are,
// or, for a line found through the negated indices, conjugated or negated.
bool copy_line(ZVdataManager *manager, ZVdataType type, ZVdataElement *target, ZVdataElement *source, int count,
               bool negated, MixOp op)
{
    for (int e = 0; e < count; ++e) {
        ZVdataElement &to = target[e], &from = source[e];
        // Conjugation leaves Integer and Real elements as they are, so they take the plain copy
        // too. Strings must go through zvvar_element_copy, which uses the manager's string store.
        if (type == ZV_STRING || !negated || (op == MixOp::Conj && type != ZV_COMPLEX)) {
            if (!zvvar_element_copy(manager, type, &to, &from))
                return false;
            continue;
        }
        // The whole element is copied first, so the assigned flag and the parts not changed below
        // come along; an unassigned element stays unassigned and its value is not touched.
        to = from;
        if (!from.assigned)
            continue;
        // Only Complex elements get here with Conj, because the test above sent the other types to
        // the plain copy. 3+4j becomes 3-4j, where Neg would give -3-4j.
        if (op == MixOp::Conj) {
            to.value.complex_value[1] = -from.value.complex_value[1];
        } else if (type == ZV_INTEGER) {
            to.value.integer = -from.value.integer;
        } else if (type == ZV_REAL) {
            to.value.real = -from.value.real;
        } else if (type == ZV_COMPLEX) {
            to.value.complex_value[0] = -from.value.complex_value[0];
            to.value.complex_value[1] = -from.value.complex_value[1];
        }
    }
    return true;
}

// An independent of type ZV_NONEXISTENT is a placeholder without numbers, so there is nothing to
// copy from or into it.
bool node_has_values(const ZVdataNode *node)
{
    return node && node->independent && node->independent->type != ZV_NONEXISTENT;
}

// The pointers are borrowed: data and harmonics stay with the argument slots of mix_entry, which
// must outlive the walk.
struct MixRequest {
    ZVdataManager *manager;
    const _KSLzvvar *data;
    const _KSLzvvar *harmonics;
    std::vector<MixDependent> list;
    MixOp op;
};

// The lines of the groups under one output leaf: for each requested index
// vector (point j of the harmonic value), each group and each of its lines,
// the lines whose Mix values match, in that order.
bool select_lines(const MixRequest &q, ZVdataNode *out, ZVdataNode *in, ZVdataNode *mix, bool groups)
{
    ZVdataNode *harmonics = q.harmonics->var->top_node;
    ZVdataType htype = get_dependent_type_from_kslzvvar(q.harmonics);
    ZVdataType dtype = get_dependent_type_from_kslzvvar(q.data);
    const int hfirst = q.harmonics->key->index;
    const int dfirst = q.data->key->index;
    // A scalar leaf may carry an element count of 0, which still means one element to copy per
    // line.
    const int elements = q.data->key->element_count > 0 ? q.data->key->element_count : 1;
    // With groups, `in` is the level above the lines and each of its points leads to one group;
    // without, `in` itself holds the lines and is the single group.
    const int group_count = groups ? ZVdataNode_point_count(in) : 1;
    if (mix && ZVdataNode_point_count(mix) != ZVdataNode_point_count(in))
        return false;
    // The next output point. It advances once per match, not per group: if three groups have 1, 0
    // and 2 matching lines, the output has three points, carrying the outer values of the first,
    // third and third group.
    int o = 0;
    NodeChange change(out);
    for (int j = 0; j < ZVdataNode_point_count(harmonics); ++j) {
        ZVdataElement *hblock = ZVdataNode_get_depdata_offset(harmonics, j);
        if (!hblock)
            return false;
        // Reads as many elements as there are Mix dependents. That stays within the request
        // because mix_entry has refused a harmonic vector of any other length.
        std::vector<ZVdataElement> wanted(hblock + hfirst, hblock + hfirst + q.list.size());
        for (int k = 0; k < group_count; ++k) {
            ZVdataNode *group = groups ? ZVdataNode_get_subnode(in, k, 0) : in;
            ZVdataNode *mix_group = !mix ? group : groups ? ZVdataNode_get_subnode(mix, k, 0) : mix;
            if (!group || !mix_group)
                return false;
            const int lines = ZVdataNode_point_count(group);
            // Mix data may have more lines than the data's group, and the surplus is ignored;
            // fewer would leave lines without indices.
            if (ZVdataNode_point_count(mix_group) < lines)
                return false;
            for (int l = 0; l < lines; ++l) {
                // An interrupt ends the walk as a failure, so mix_entry discards the partly filled
                // result.
                if (arun_interrupt_requested())
                    return false;
                ZVdataElement *mblock = ZVdataNode_get_depdata_offset(mix_group, l);
                if (!mblock)
                    return false;
                auto all = [&](bool negated) {
                    for (size_t u = 0; u < q.list.size(); ++u)
                        if (!index_matches(htype, wanted[u], q.list[u].type, mblock[q.list[u].slot], negated))
                            return false;
                    return true;
                };
                bool direct = all(false);
                // The negated test runs only when the direct one failed, so a line matching both
                // ways, such as the one with all indices 0, is copied unchanged. For a request of
                // (1, -1), a line with Mix values (-1, 1) fails the direct test and passes the
                // negated one.
                bool negated = !direct && q.op != MixOp::None && all(true);
                if (!direct && !negated)
                    continue;
                // The output point's independent value comes from the group's outer point k when
                // the line sweep was removed, and from the line's own point l when it was kept.
                ZVdataElement *x = nullptr;
                ZVdataType xtype = ZV_NONEXISTENT;
                if (groups && node_has_values(in))
                    x = ZVdataNode_get_indepdata_offset(in, k), xtype = in->independent->type;
                else if (!groups && node_has_values(in))
                    x = ZVdataNode_get_indepdata_offset(in, l), xtype = in->independent->type;
                if (x && node_has_values(out) && !zvvar_element_copy(q.manager, xtype, ZVdataNode_get_indepdata_offset(out, o), x))
                    return false;
                ZVdataElement *source = ZVdataNode_get_depdata_offset(group, l);
                // The result has one dependent group starting at slot 0, so the target needs no
                // offset, while the source is moved by the data key's first slot.
                ZVdataElement *target = ZVdataNode_get_depdata_offset(out, o);
                if (!source || !target || !copy_line(q.manager, dtype, target, source + dfirst, elements, negated, q.op))
                    return false;
                ++o;
            }
        }
    }
    return true;
}

// The walk over the data's sweep (and the Mix data's beside it) down to the
// level whose lines are selected.
bool select_copy(const MixRequest &q, ZVdataNode *out_top, ZVdataNode *in_top, ZVdataNode *mix_top)
{
    // With one request vector, mix_entry has removed the innermost sweep from the result, so the
    // output tree is one level shallower than the data and the walk must stop at level 1 instead
    // of 0.
    const bool single_request = ZVdataNode_point_count(q.harmonics->var->top_node) == 1;
    struct Step {
        ZVdataNode *out, *in, *mix;
    };
    std::vector<Step> pending{{out_top, in_top, mix_top}};
    while (!pending.empty()) {
        Step s = pending.back();
        pending.pop_back();
        if (!s.out || !s.in)
            return false;
        // Separate Mix data must follow the data's sweeps level by level with equal point counts.
        // Without it the pointer stays null and the lines' own dependents are read.
        if (s.mix && (s.mix->level != s.in->level || ZVdataNode_point_count(s.mix) != ZVdataNode_point_count(s.in)))
            return false;
        const int below = s.in->level;
        // For 5 power points of 9 lines each, one request vector ends the walk at the top with 5
        // groups feeding one output leaf; two request vectors lead on to the 5 leaves, each with
        // an output leaf of its own. Data with only the line sweep is level 0 and is selected in
        // place.
        if (below == 0 || (below == 1 && single_request)) {
            if (!select_lines(q, s.out, s.in, s.mix, below == 1))
                return false;
            continue;
        }
        NodeChange change(s.out);
        check_indep(0, q.manager, s.out, s.in, nullptr);
        // Pushed in reverse so that the stack hands the subnodes back in ascending order.
        for (int i = ZVdataNode_point_count(s.in) - 1; i >= 0; --i)
            pending.push_back({ZVdataNode_get_subnode(s.out, i, 1), ZVdataNode_get_subnode(s.in, i, 0),
                               s.mix ? ZVdataNode_get_subnode(s.mix, i, 0) : nullptr});
    }
    return true;
}

// The checks run from the data outwards, and each failure reports through mixDesc and returns
// null. The fetched values stay with `stack`, so only the result built here needs deleting on the
// failure paths.
VALUE_HEADER *mix_entry()
{
    KSLStackInterface stack(&mixDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&dataArg);
    stack.arg_set(&harmonicsArg);
    stack.arg_set(&mixDataArg);
    _KSLzvvar *data = stack.get_kslzvvar(0, aexpr_dm(), 0);
    if (kslzvvar_invalid(data) || !data->key || !data->var->top_node) {
        mixDesc.ERROR_data_null(dataArg);
        return nullptr;
    }
    // A single point has no lines to choose from and is returned as a plain value before the other
    // arguments are looked at.
    if (kslzvvar_is_single_point(data))
        return kslzvvar_to_scalar_valuet(data);
    _KSLzvvar *harmonics = stack.get_kslzvvar(1, aexpr_dm(), 0);
    if (kslzvvar_invalid(harmonics) || !harmonics->key || !harmonics->var->top_node) {
        mixDesc.ERROR_data_null(harmonicsArg);
        return nullptr;
    }
    ZVdataType htype = get_dependent_type_from_kslzvvar(harmonics);
    if (htype != ZV_INTEGER && htype != ZV_REAL) {
        mixDesc.ERROR_data_unsupported_type(stack.get_value(1), harmonicsArg);
        return nullptr;
    }
    _KSLzvvar *mix_data = nullptr;
    if (stack.arg_specified(2)) {
        mix_data = stack.get_kslzvvar(2, aexpr_dm(), 0);
        // No key is asked for here, unlike for the other two arguments: the Mix dependents are
        // found in the variable's own list, so a whole variable will do.
        if (kslzvvar_invalid(mix_data) || !mix_data->var->top_node) {
            mixDesc.ERROR_data_null(mixDataArg);
            return nullptr;
        }
    }
    if (get_dependent_type_from_kslzvvar(data) == ZV_STRING) {
        mixDesc.ERROR_data_unsupported_type(stack.get_value(0), dataArg);
        return nullptr;
    }
    // The indices come from the Mix data when it is given, but the rule for negated lines is read
    // from the data itself, whose values are the ones changed.
    MixRequest q{aexpr_dm(), data, harmonics, mix_dependents(mix_data ? mix_data->var : data->var, mix_data != nullptr),
                 get_mixop(data)};
    const int requested = harmonics->key->element_count > 0 ? harmonics->key->element_count : 1;
    if (q.list.empty()) {
        mixDesc.function_error("the data has no Mix dependents giving the mixing indices of its lines", dataArg);
        return nullptr;
    }
    // Each request must give one index per Mix dependent, since select_lines pairs them by
    // position. Data with "Mix[1]" and "Mix[2]" called with a one-element vector reports 2 mixing
    // indices per line, not 1.
    if ((int)q.list.size() != requested) {
        std::string text = "the data has " + std::to_string(q.list.size()) + " mixing indices per line, not " +
                           std::to_string(requested);
        mixDesc.function_error(text.c_str(), harmonicsArg);
        return nullptr;
    }
    BuildTemplate bt(data->var->control->independents);
    bool ok = bt.add_dependent(nullptr, get_dependent_type_from_kslzvvar(data), data->key);
    // One request vector leaves the line sweep without a purpose, so the result is swept over the
    // outer dimensions only. Data whose sole sweep is the lines keeps it. This condition must
    // match the stopping rule in select_copy.
    if (ok && ZVdataNode_point_count(harmonics->var->top_node) == 1 && data->var->top_node->level > 0)
        ok = bt.delete_inner_indep();
    _KSLzvvar *result = ok ? bt.kslzvvar(aexpr_dm(), 0) : nullptr;
    if (!result || !result->var->top_node) {
        delete_kslzvvar(result);
        mixDesc.ERROR_result_null();
        return nullptr;
    }
    // The key was made from the data's, whose first slot may be any; in the new variable the
    // dependents start at slot 0, where select_lines writes them.
    result->key->index = 0;
    if (!select_copy(q, result->var->top_node, data->var->top_node, mix_data ? mix_data->var->top_node : nullptr)) {
        delete_kslzvvar(result);
        mixDesc.function_error("the Mix data does not fit the sweeps of the data", mix_data ? mixDataArg : dataArg);
        return nullptr;
    }
    // Finding no line is not a failure of the walk, so it is checked separately and reported
    // instead of handing back a value without points.
    if (genfun_total_points(result->var->top_node) == 0) {
        delete_kslzvvar(result);
        mixDesc.function_error("no line of the data has these mixing indices", harmonicsArg);
        return nullptr;
    }
    // The result's record passes to the interpreter here and must not be deleted afterwards. The
    // last argument is 0, so even a single selected line stays a dataset value.
    return return_kslzvvar_to_ksl(result, 1, 0);
}

// copy_fund: per outer point, the first line whose frequency is above zero.
bool copy_fund(ZVdataManager *manager, ZVdataNode *out_top, const _KSLzvvar *data, const _KSLzvvar *freq, bool frequency)
{
    struct Step {
        ZVdataNode *out, *in, *f;
    };
    std::vector<Step> pending{{out_top, data->var->top_node, freq->var->top_node}};
    ZVdataType dtype = get_dependent_type_from_kslzvvar(data);
    // First slots of the data and of the frequencies in their dependent blocks; b matters only
    // when the frequencies are dependents.
    const int a = data->key->index, b = freq->key ? freq->key->index : 0;
    const bool freq_is_indep = freq->key && freq->key->kind == kKeyIndependent;
    while (!pending.empty()) {
        Step s = pending.back();
        pending.pop_back();
        if (!s.out || !s.in || !s.f)
            return false;
        const int points = ZVdataNode_point_count(s.in);
        // The frequencies are read by the same indices as the data, so both trees must have equal
        // levels and point counts all the way down.
        if (ZVdataNode_point_count(s.f) != points || s.f->level != s.in->level)
            return false;
        // A value with only its frequency sweep has no outer point to answer for.
        if (s.in->level == 0)
            return false;
        NodeChange change(s.out);
        // Above level 1 only the outer sweeps are reproduced. Level 1 is where the output ends,
        // because its template lost the innermost sweep.
        if (s.in->level > 1) {
            check_indep(0, manager, s.out, s.in, nullptr);
            for (int i = points - 1; i >= 0; --i)
                pending.push_back({ZVdataNode_get_subnode(s.out, i, 1), ZVdataNode_get_subnode(s.in, i, 0),
                                   ZVdataNode_get_subnode(s.f, i, 0)});
            continue;
        }
        for (int i = 0; i < points; ++i) {
            ZVdataNode *leaf = ZVdataNode_get_subnode(s.in, i, 0), *fleaf = ZVdataNode_get_subnode(s.f, i, 0);
            if (!leaf || !fleaf || ZVdataNode_point_count(fleaf) != ZVdataNode_point_count(leaf))
                return false;
            for (int k = 0; k < ZVdataNode_point_count(leaf); ++k) {
                // Frequencies are often the sweep variable itself, so they may sit in the leaf's
                // independent run; as a dependent they are found b slots into the point's block.
                ZVdataElement *fe = freq_is_indep ? ZVdataNode_get_indepdata_offset(fleaf, k)
                                                  : ZVdataNode_get_depdata_offset(fleaf, k);
                if (fe && !freq_is_indep)
                    fe += b;
                ZVdataType ftype = freq_is_indep ? (fleaf->independent ? fleaf->independent->type : ZV_NONEXISTENT)
                                                 : get_dependent_type_from_kslzvvar(freq);
                // A missing element counts as 0 and is passed over like the DC line.
                double f = !fe ? 0 : ftype == ZV_INTEGER ? (double)fe->value.integer : fe->value.real;
                // Written as a negation so that a NaN is skipped as well. For lines at 0, 1e9 and
                // 2e9, the line at 1e9 is taken.
                if (!(f > 0))
                    continue;
                // The output point has the outer point's own index i, unlike in select_lines where
                // matches are counted. An outer point without a positive frequency is not written
                // at all, neither its independent nor its value.
                if (node_has_values(s.in) &&
                    !zvvar_element_copy(manager, s.in->independent->type, ZVdataNode_get_indepdata_offset(s.out, i),
                                        ZVdataNode_get_indepdata_offset(s.in, i)))
                    return false;
                ZVdataElement *target = ZVdataNode_get_depdata_offset(s.out, i);
                if (!target)
                    return false;
                if (frequency) {
                    // The line's frequency, as the Real "fund_freq".
                    target->value.real = f;
                    // The value is stored directly and not through an element copy, so the flag
                    // has to be set by hand.
                    target->assigned = 1;
                } else {
                    ZVdataElement *source = ZVdataNode_get_depdata_offset(leaf, k);
                    if (!source || !zvvar_element_copy(manager, dtype, target, source + a))
                        return false;
                }
                // The first positive frequency in stored order wins, which is the lowest only if
                // the lines are sorted upwards.
                break;
            }
        }
    }
    return true;
}

VALUE_HEADER *select_fund_entry()
{
    KSLStackInterface stack(&selectFundDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&dataArg);
    stack.arg_set(&freqArg);
    stack.arg_set(&returnTypeArg);
    _KSLzvvar *data = stack.get_kslzvvar(0, aexpr_dm(), 0);
    if (kslzvvar_invalid(data) || !data->key || !data->var->top_node) {
        selectFundDesc.ERROR_data_null(dataArg);
        return nullptr;
    }
    if (kslzvvar_is_single_point(data))
        return kslzvvar_to_scalar_valuet(data);
    // Without frequencies no line can be picked, so the data comes back whole and the return type
    // is not read. return_kslzvvar_to_ksl uses up the record it gets, so it is given a second one
    // and the argument slot keeps its own.
    if (!stack.arg_specified(1))
        return return_kslzvvar_to_ksl(kslzvvar_shallow_copy(data), 1, 1);
    _KSLzvvar *freq = stack.get_kslzvvar(1, aexpr_dm(), 0);
    if (kslzvvar_invalid(freq) || !freq->var->top_node) {
        selectFundDesc.ERROR_data_null(freqArg);
        return nullptr;
    }
    bool frequency = false;
    if (stack.arg_specified(2)) {
        char *text = nullptr;
        if (!stack.get_value(2, text))
            return nullptr;
        std::string word = text ? text : "";
        // The fetched text belongs to this function; it is freed once copied, before any of the
        // returns below.
        gmem_kv_free(text);
        std::string lower;
        // The cast matters because tolower is undefined for negative values, which a plain char
        // can have. `word` keeps the user's spelling for the message.
        for (char c : word)
            lower += (char)std::tolower((unsigned char)c);
        if (lower == "independent" || lower == "indep") {
            frequency = true;
        } else if (lower != "dependent" && lower != "dep") {
            std::string message = " return type \"" + word +
                                  "\" not supported, it must be \"dependent (dep)\" or \"independent (indep)\"";
            selectFundDesc.function_error(message.c_str());
            return nullptr;
        }
    }
    // The new dependent is a Real for the frequency, or has the data's type for the line's value;
    // removing the inner sweep leaves one point per outer point.
    BuildTemplate bt(data->var->control->independents);
    bool ok = frequency ? bt.add_dependent("fund_freq", ZV_REAL, 0, 0, 0, nullptr)
                        : bt.add_dependent("values", get_dependent_type_from_kslzvvar(data), 0, 0, 0, nullptr);
    ok = ok && bt.delete_inner_indep();
    _KSLzvvar *result = ok ? bt.kslzvvar(aexpr_dm(), 0) : nullptr;
    if (!result || !result->var->top_node) {
        delete_kslzvvar(result);
        selectFundDesc.ERROR_result_null();
        return nullptr;
    }
    result->key->index = 0;
    // Data swept over frequency alone also ends here, since copy_fund refuses a tree of level 0;
    // the message therefore names both causes.
    if (!copy_fund(aexpr_dm(), result->var->top_node, data, freq, frequency)) {
        delete_kslzvvar(result);
        selectFundDesc.function_error("the frequencies do not fit the sweeps of the data, or the data has no outer sweep",
                                      freqArg);
        return nullptr;
    }
    // Here the last argument is 1, so an unswept single result reaches the interpreter as a plain
    // value, unlike the result of mix.
    return return_kslzvvar_to_ksl(result, 1, 1);
}
} // namespace

// The entry functions are local to this unit, so other code reaches them through this table by
// position: 0 is mix, 1 is select_fund. Keep the order when adding to it.
VALUE_HEADER *(*const genfun_hb_result_entries[2])() = {mix_entry, select_fund_entry};
