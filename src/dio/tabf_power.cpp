// Power-dependent two-port TABF data: the large-signal section of an "ACDATA"
// block (two-port values over the two input powers at each frequency) read
// into its forward and reverse variables, and the writer of the
// power-dependent subtype, which puts those sections back after the
// small-signal data of the same block.
#include <cstring>
#include <strings.h>

#include "dio/dio_internal.h"
#include "dio/tabf.h"

namespace {

// Large-signal columns in the order of the default format line, which is also
// the order the writer uses: P1 P2 N11 N21 N12 N22.
const char *const large_keywords[] = {"P1", "P2", "N11X", "N11Y", "N21X", "N21Y", "N12X", "N12Y", "N22X", "N22Y"};
const char large_default_line[] = "%  P1  P2  n11x  n11y  n21x  n21y  n12x n12y  n22x  n22y";
enum { COLUMN_P1 = 0, COLUMN_P2 = 1, COLUMN_N11 = 2, COLUMN_N21 = 4, COLUMN_N12 = 6, COLUMN_N22 = 8 };

// The forward variable holds the column of port 1 over P1, the reverse one
// the column of port 2 over P2.
struct LargeDirection {
    const char *block;
    const char *power;
    int rows[2];
    int column;
    int value_columns[2];
};
const LargeDirection directions[2] = {
    {"ACDATA_FWD_LARGE", "P1", {1, 2}, 1, {COLUMN_N11, COLUMN_N21}},
    {"ACDATA_REV_LARGE", "P2", {2, 1}, 2, {COLUMN_N22, COLUMN_N12}},
};

// The factor by which un-normalising scales entry (row, column) of a two-port
// of the given type: Z by R, Y by 1/R, G and H on their diagonal only, in
// opposite senses at the two ports (as for the whole matrix of a block).
double entry_factor(int type, int row, int column, double resistance)
{
    if (type == 2)
        return resistance;
    if (type == 3)
        return 1.0 / resistance;
    if ((type == 4 || type == 5) && row == column)
        return (type == 4) == (row == 1) ? 1.0 / resistance : resistance;
    return 1.0;
}

std::string large_name(const dio_context *ctx, const LargeDirection &d, const char *stem)
{
    return ctx->file->name_kind == 3 ? std::string(d.block) : dio_join_name(d.block, stem);
}

int make_large_variable(ZVvar **chain, ZVdataManager *manager, ZVvar *small, const char *stem,
                        const LargeDirection &d, int type, const std::string &name, ZVvar **out)
{
    ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
    int error = !ind || !dep ? DIO_ERR_LIST_NEW : add_indep_vars_to_list(small->control->independents, ind, 0);
    if (!error && ZVvarlist_add_variable(ind, d.power, ZV_REAL, 1) < 0)
        error = DIO_ERR_LIST_ADD;
    char letter = ts_type_to_name(type)[0];
    char text[32];
    for (int k = 0; k < 2 && !error; k++) {
        std::snprintf(text, sizeof text, "%c[%d,%d]", letter, d.rows[k], d.column);
        if (ZVvarlist_add_variable(dep, text, ZV_COMPLEX, 1) < 0)
            error = DIO_ERR_LIST_ADD;
    }
    if (!error && type == 1)
        error = add_portz_dependents(dep, 2);
    return build_block_variable(error, chain, out, manager, ind, dep, name.c_str(), stem);
}

// Whether a variable read earlier in the file fits this block: the small-signal
// independents plus the power, and the block's parameter letter.
bool fits_block(ZVvar *variable, ZVvar *small, int type)
{
    ZVvariableList *ind = variable->control->independents, *dep = variable->control->dependents;
    return ind->count == small->control->independents->count + 1 && dep->count >= 2 && dep->descriptions[0]->name &&
           dep->descriptions[0]->name[0] == ts_type_to_name(type)[0];
}

struct LargeSection {
    ZVvar *variables[2] = {};
    ZVdataNode *leaves[2] = {};
    int section = -1;
    int point = 0;
};

void end_leaves(LargeSection &s)
{
    for (ZVdataNode *&leaf : s.leaves)
        if (leaf) {
            ZVvar_end_change(leaf);
            leaf = nullptr;
        }
}

// A frequency line: the next frequency node of both variables, with the
// attributes of the small-signal part on it.
int start_frequency(LargeSection &s, const dio_parse &p, ZVdataNode *small_leaf, const TabfOptionLine &o)
{
    double f;
    if (!p.number(0, &f))
        return DIO_ERR_FORMAT;
    end_leaves(s);
    s.section++;
    s.point = 0;
    const char *format = ZVattribute_get_variable(&small_leaf->attributes, "data_format");
    const char *norm_res = ZVattribute_get_variable(&small_leaf->attributes, "norm_res");
    const char *type = ZVattribute_get_variable(&small_leaf->attributes, "data_type");
    const char *fc_m = ZVattribute_get_variable(&small_leaf->attributes, "FC_m");
    const char *fc_b = ZVattribute_get_variable(&small_leaf->attributes, "FC_b");
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "%g", 50.0);
    for (int d = 0; d < 2; d++) {
        ZVvar *variable = s.variables[d];
        ZVvariableList *ind = variable->control->independents;
        ZVdataElement value{};
        value.value.real = scale_freq(f, o.unit);
        value.assigned = 1;
        int error = set_value(ind, &value, ind->count - 2, s.section);
        if (error)
            return error;
        ZVdataNode *leaf = nullptr;
        error = tabf_start_leaf(variable, &leaf);
        if (error)
            return error;
        s.leaves[d] = leaf;
        if (!ZVattribute_update_variable(&leaf->attributes, "data_format", format ? format : "ri"))
            return DIO_ERR_ATTRIBUTE;
        ZVdataNode *above = ZVvar_get_data_node(variable, variable->top_node->level - 1, ind, 1, nullptr, 0);
        if (!above)
            return DIO_ERR_DATA_NODE;
        if (above->attributes.count > 0)
            continue;
        // The type is the block's own letter: Y data stays marked as Y.
        error = store_option_line_attributes(above, "hz", format ? format : "ri", type ? type : "S",
                                             norm_res ? norm_res : fallback);
        if (!error && fc_m && fc_b &&
            (!ZVattribute_update_variable(&above->attributes, "FC_m", fc_m) ||
             !ZVattribute_update_variable(&above->attributes, "FC_b", fc_b)))
            error = DIO_ERR_ATTRIBUTE;
        if (error)
            return error;
    }
    return 0;
}

// One power line: P1 and the column of port 1 into the forward leaf, P2 and
// the column of port 2 into the reverse leaf.
int store_power_point(LargeSection &s, const dio_parse &p, const std::vector<int> &order, int code,
                      const TabfOptionLine &o)
{
    if (!s.leaves[0] || !s.leaves[1])
        return DIO_ERR_FORMAT;
    for (int d = 0; d < 2; d++) {
        const LargeDirection &direction = directions[d];
        double power;
        if (!p.number(order[size_t(d == 0 ? COLUMN_P1 : COLUMN_P2)], &power))
            return DIO_ERR_FORMAT;
        ZVdataNode *leaf = s.leaves[d];
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, s.point);
        if (!x)
            return DIO_ERR_INDEP_CELL;
        x->value.real = power;
        x->assigned = 1;
        int pairs[4];
        for (int k = 0; k < 2; k++) {
            pairs[2 * k] = order[size_t(direction.value_columns[k])];
            pairs[2 * k + 1] = order[size_t(direction.value_columns[k] + 1)];
        }
        int error = fill_2port_values(p, leaf, s.point, 0, code, pairs, 2);
        if (error)
            return error;
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, s.point);
        if (!cells)
            return DIO_ERR_DEP_CELL;
        if (o.type == 1) {
            for (int k = 2; k < 4 && k < leaf->control->dependents->count; k++) {
                cells[k].value.real = o.resistance;
                cells[k].assigned = 1;
            }
        } else if (o.resistance != 0.0) {
            const char *format = ZVattribute_get_variable(&leaf->attributes, "data_format");
            for (int k = 0; k < 2; k++)
                scale_complex_cell(&cells[k], entry_factor(o.type, direction.rows[k], direction.column, o.resistance),
                                   format);
        }
    }
    s.point++;
    return 0;
}

} // namespace

int acdata_large_read(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, const char *stem,
                      ZVvariableList *explicit_list, ZVvar *small, ZVdataNode *small_leaf, int code,
                      const TabfOptionLine &o)
{
    LargeSection s;
    for (int d = 0; d < 2; d++) {
        std::string name = large_name(ctx, directions[d], stem);
        ZVvar *variable = get_zvvar(*chain, name.c_str());
        bool created = variable == nullptr;
        if (created) {
            int error = make_large_variable(chain, manager, small, stem, directions[d], o.type, name, &variable);
            if (error)
                return error;
        }
        if (!fits_block(variable, small, o.type))
            return DIO_ERR_FORMAT;
        int error = copy_indep_values(variable, explicit_list, created, 2);
        if (error)
            return error;
        s.variables[d] = variable;
    }
    std::vector<int> order{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    int error = 0;
    TabfLine line;
    while (!error) {
        int got = tabf_block_line(ctx, line, false);
        if (got == 0)
            break;
        if (got < 0) {
            error = DIO_ERR_MEMORY;
            break;
        }
        const dio_parse &p = line.parse;
        if (std::strcmp(p.field(0), "%") == 0) {
            if (p.count() == 2) {
                end_leaves(s);
                s.point = 0;
            } else if (p.count() == 11) {
                column_order(p, large_keywords, 10, order);
            }
            continue;
        }
        if (p.count() == 1)
            error = start_frequency(s, p, small_leaf, o);
        else if (p.count() == 10)
            error = store_power_point(s, p, order, code, o);
        else
            error = DIO_ERR_FORMAT;
    }
    if (error)
        dio_record_line(line.text.data());
    end_leaves(s);
    return error;
}

// ---------------------------------------------------------------- writer

namespace {

const char *innermost_name(ZVvar *variable)
{
    ZVvariableList *ind = variable->control->independents;
    return ind->count > 0 && ind->descriptions[ind->count - 1]->name ? ind->descriptions[ind->count - 1]->name : "";
}

bool has_points(ZVvar *variable) { return ZVdataNode_point_count(get_first_leaf(variable, 0)) > 0; }

// The node of `target` at the outer sweep values of `source`'s leaf (the
// first `outer` independents), found by value: the large-signal variables of a
// block need not have reached the same positions as its small-signal one.
ZVdataNode *node_at_values(ZVvar *target, ZVvar *source, ZVdataNode *leaf, int outer)
{
    ZVvariableList *source_ind = source->control->independents, *target_ind = target->control->independents;
    if (outer > source_ind->count || outer > target_ind->count || leaf->path_length < outer + 1)
        return nullptr;
    ZVdataNode *from = source->top_node, *to = target->top_node;
    for (int k = 0; k < outer; k++) {
        int type = source_ind->descriptions[k]->type;
        if (target_ind->descriptions[k]->type != type)
            return nullptr;
        int index = leaf->path[k + 1];
        ZVdataElement *value = ZVdataNode_get_indepdata_offset(from, index);
        if (!value || !value->assigned)
            return nullptr;
        int found = -1;
        for (int j = 0; j < ZVdataNode_point_count(to) && found < 0; j++) {
            ZVdataElement *cell = ZVdataNode_get_indepdata_offset(to, j);
            if (cell && cell->assigned && same_sweep_value(*cell, *value, type))
                found = j;
        }
        if (found < 0)
            return nullptr;
        from = ZVdataNode_get_subnode(from, index, 0);
        to = ZVdataNode_get_subnode(to, found, 0);
        if (!from || !to)
            return nullptr;
    }
    return to;
}

struct PowerWriter {
    dio_context *ctx;
    dio_tabf_options *options;
    ZVvar *small, *forward, *reverse;
    int type;
    double resistance;
    int error;
};

// The format the block's option line names: the requested one, else the
// format the small-signal (or forward) data are stored in.
int block_format(const PowerWriter &w, ZVdataNode *option_leaf)
{
    if (w.options->data_format)
        return w.options->data_format;
    const char *stored = ZVattribute_get_variable(&option_leaf->attributes, "data_format");
    return stored ? name_to_zfmt(stored) : 0;
}

int write_text(const PowerWriter &w, const std::string &text)
{
    return io_write_line(w.ctx, 1, text.c_str()) ? 0 : DIO_ERR_WRITE_LINE;
}

// The large-signal sections of one block: per frequency of the forward node,
// "% F", the frequency, the format line, then one line per power point with
// the reverse values of the same point.
int write_sections(const PowerWriter &w, ZVdataNode *forward_node, ZVdataNode *reverse_node, int target_format)
{
    dio_tabf_options *o = w.options;
    for (int f = 0; f < ZVdataNode_point_count(forward_node); f++) {
        ZVdataNode *forward = ZVdataNode_get_subnode(forward_node, f, 0);
        ZVdataNode *reverse = ZVdataNode_get_subnode(reverse_node, f, 0);
        ZVdataElement *frequency = ZVdataNode_get_indepdata_offset(forward_node, f);
        ZVdataElement *reverse_frequency = ZVdataNode_get_indepdata_offset(reverse_node, f);
        if (!forward || !reverse)
            return DIO_ERR_DATA_NODE;
        if (!frequency || !reverse_frequency)
            return DIO_ERR_INDEP_CELL;
        if (!frequency->assigned || !reverse_frequency->assigned)
            return DIO_ERR_ELEMENT;
        if (frequency->value.real != reverse_frequency->value.real ||
            ZVdataNode_point_count(reverse) < ZVdataNode_point_count(forward))
            return DIO_ERR_INCOMPATIBLE;
        double scaled = convert_freq(frequency->value.real, o->frequency_unit);
        int error = write_text(w, "% F ");
        if (!error)
            error = write_text(w, fill_line(&scaled, nullptr, 1, o->independent_precision, ' '));
        if (!error)
            error = write_text(w, large_default_line);
        if (error)
            return error;
        const char *stored = ZVattribute_get_variable(&forward->attributes, "data_format");
        int code = target_format ? determine_eqn(target_format, stored ? stored : "RI") : 0;
        for (int point = 0; point < ZVdataNode_point_count(forward); point++) {
            ZVdataElement *p1 = ZVdataNode_get_indepdata_offset(forward, point);
            ZVdataElement *p2 = ZVdataNode_get_indepdata_offset(reverse, point);
            ZVdataElement *fc = ZVdataNode_get_depdata_offset(forward, point);
            ZVdataElement *rc = ZVdataNode_get_depdata_offset(reverse, point);
            if (!p1 || !p2)
                return DIO_ERR_INDEP_CELL;
            if (!fc || !rc)
                return DIO_ERR_DEP_CELL;
            if (!p1->assigned || !p2->assigned || !fc[0].assigned || !fc[1].assigned || !rc[0].assigned ||
                !rc[1].assigned)
                return DIO_ERR_ELEMENT;
            // N11 N21 from the forward leaf, N12 N22 from the reverse one.
            ZVdataElement entries[4] = {fc[0], fc[1], rc[1], rc[0]};
            const int rows[4] = {1, 2, 1, 2}, columns[4] = {1, 1, 2, 2};
            double values[8];
            for (int k = 0; k < 4; k++) {
                if (w.type != 1)
                    scale_complex_cell(&entries[k], 1.0 / entry_factor(w.type, rows[k], columns[k], w.resistance),
                                       stored);
                values[2 * k] = entries[k].value.complex_value[0];
                values[2 * k + 1] = entries[k].value.complex_value[1];
            }
            if (code)
                xform_data(values, 0, 8, code);
            double powers[2] = {p1->value.real, p2->value.real};
            std::string text = fill_line(powers, nullptr, 2, o->independent_precision, ' ') + " " +
                               fill_line(values, nullptr, 8, o->value_precision, ' ');
            error = write_text(w, text);
            if (error)
                return error;
        }
    }
    return 0;
}

int close_block(const PowerWriter &w)
{
    int error = write_text(w, "END");
    return error ? error : write_text(w, "");
}

// One small-signal leaf: its block, left open for the large-signal sections
// of the same outer sweep values when there are any.
int write_small_leaf(void *argument, ZVdataNode *leaf, void *user)
{
    PowerWriter &w = *static_cast<PowerWriter *>(user);
    ZVvar *small = static_cast<ZVvar *>(argument);
    int outer = small->control->independents->count - 1;
    ZVdataNode *forward = w.forward ? node_at_values(w.forward, small, leaf, outer) : nullptr;
    ZVdataNode *reverse = w.reverse ? node_at_values(w.reverse, small, leaf, outer) : nullptr;
    bool large = forward && ZVdataNode_point_count(forward) > 0;
    if (large && !reverse) {
        w.error = DIO_ERR_INCOMPATIBLE;
        return w.error;
    }
    TabfBlockWriter block{w.ctx, w.options, TABF_BLOCK_AC, w.resistance, w.type, 0, large};
    w.error = write_network_block(small, leaf, block);
    if (!w.error && large)
        w.error = write_sections(w, forward, reverse, block_format(w, leaf));
    if (!w.error && large)
        w.error = close_block(w);
    return w.error;
}

// Forward data without small-signal data: one block per outer node.
int write_forward_alone(PowerWriter &w, ZVdataNode *node, int depth)
{
    int outer = w.forward->control->independents->count - 2;
    if (depth < outer) {
        for (int i = 0; i < ZVdataNode_point_count(node); i++) {
            ZVdataNode *sub = ZVdataNode_get_subnode(node, i, 0);
            if (!sub)
                return DIO_ERR_DATA_NODE;
            int error = write_forward_alone(w, sub, depth + 1);
            if (error)
                return error;
        }
        return 0;
    }
    ZVdataNode *first = ZVdataNode_get_subnode(node, 0, 0);
    if (!first)
        return 0;
    ZVdataNode *reverse = node_at_values(w.reverse, w.forward, first, outer);
    if (!reverse)
        return DIO_ERR_INCOMPATIBLE;
    int error = write_indep_values(w.forward, first, w.ctx, w.options->independent_precision, 2);
    if (!error)
        error = write_text(w, "BEGIN ACDATA");
    TabfBlockWriter block{w.ctx, w.options, TABF_BLOCK_AC, w.resistance, w.type, 0, true};
    if (!error)
        error = write_text(w, tabf_option_text(first, block, ts_type_to_name(w.type)[0]));
    if (!error)
        error = write_sections(w, node, reverse, block_format(w, first));
    return error ? error : close_block(w);
}

} // namespace

int p2d_writer(dio_context *ctx, ZVvar *chain)
{
    dio_tabf_options defaults;
    int error = 0;
    dio_tabf_options *options = tabf_writer_start(ctx, chain, &defaults, 6, &error);
    if (error)
        return error;
    // Each part is found by what it holds rather than by its place in the
    // chain: a file may give its noise block first, or no large-signal data.
    PowerWriter w{ctx, options, nullptr, nullptr, nullptr, 0, 50.0, 0};
    ZVvar *noise = nullptr;
    for (ZVvar *v = chain; v; v = v->next) {
        if (!has_points(v))
            continue;
        const char *inner = innermost_name(v);
        if (!noise && get_var_index(v, "Sopt", 1, 0) >= 0)
            noise = v;
        else if (!w.forward && std::strcmp(inner, "P1") == 0)
            w.forward = v;
        else if (!w.reverse && std::strcmp(inner, "P2") == 0)
            w.reverse = v;
        else if (!w.small && std::strcmp(inner, "freq") == 0 && v->control->dependents->count > 0)
            w.small = v;
    }
    ZVvar *data = w.small ? w.small : w.forward;
    if (data) {
        const char *first = data->control->dependents->count > 0 ? data->control->dependents->descriptions[0]->name
                                                                  : nullptr;
        char letter[2] = {first ? first[0] : '\0', '\0'};
        w.type = ts_name_to_type(letter);
        if (!w.type)
            return DIO_ERR_TYPE;
        if (w.forward && (!w.reverse || w.forward->control->dependents->count < 2 ||
                          w.reverse->control->dependents->count < 2))
            return DIO_ERR_INCOMPATIBLE;
        options->parameter_type = w.type;
        options->port_count = 2;
        w.resistance = tabf_data_resistance(data, options->reference_resistance);
        if (w.small) {
            ZVvar_foreach_node(w.small, w.small->top_node, nullptr, write_small_leaf, &w);
            error = w.error;
        } else {
            error = write_forward_alone(w, w.forward->top_node, 0);
        }
        if (error)
            return error;
    }
    return write_noise_blocks(ctx, options, noise, data, w.resistance);
}
