// Operations on whole dataset variables: copies into another data manager,
// un-normalising network-parameter matrices and scaling one variable.
#include <cmath>
#include <cstring>
#include <strings.h>

#include "dio/dio_internal.h"

namespace {

// Copies one cell and returns 0 on failure. A string cell goes through ZVdata_set_string_indep
// with the manager, because copying its bytes alone would not copy the text. An unassigned string
// passes on only its flag and counts as success.
int do_copy(ZVdataManager *manager, ZVdataElement *target, ZVdataElement *source, int type)
{
    if (type == ZV_STRING) {
        target->assigned = source->assigned;
        if (!source->assigned)
            return 1;
        const char *text = ZVdata_string_text(nullptr, source);
        return text && ZVdata_set_string_indep(manager, target, text);
    }
    // The other types are copied as a whole element, so the assigned flag travels with the value.
    std::memcpy(target, source, sizeof(ZVdataElement));
    return 1;
}

// Appends each description of source to target. A failure returns 0 with target partly filled, and
// ZVvar_deep_copy then deletes the list.
int copy_var_list(ZVvariableList *target, ZVvariableList *source)
{
    for (int i = 0; i < source->count; i++) {
        ZVvariableDescription *d = source->descriptions[i];
        int index = ZVvarlist_add_variable_nocheck(target, d->name, d->type, d->expected_points);
        if (index < 0)
            return 0;
        target->descriptions[index]->special = d->special;
        if (!copy_attrib(&target->descriptions[index]->attributes, &d->attributes))
            return 0;
    }
    // The special flags are set only after each variable has been added, so the count of
    // non-special variables has to be worked out again at the end.
    ZVvarlist_recalc_non_special_variables(target);
    return 1;
}

// Copies a node and, by recursion, everything below it. Each point gets its independent value
// first, then either its subnode (level above 0) or its row of dependent cells (level 0). The
// first failure stops the loop and is passed up as 0.
int copy_node(ZVdataManager *manager, ZVdataNode *target, ZVdataNode *source)
{
    if (!copy_attrib(&target->attributes, &source->attributes))
        return 0;
    int points = ZVdataNode_point_count(source);
    int independent_type = source->independent ? source->independent->type : ZV_NONEXISTENT;
    ZVvar_start_change(target);
    int ok = 1;
    for (int p = 0; ok && p < points; p++) {
        if (independent_type != ZV_NONEXISTENT) {
            ZVdataElement *from = ZVdataNode_get_indepdata_offset(source, p);
            ZVdataElement *to = ZVdataNode_get_indepdata_offset_internal(target, p, 1);
            if (from && to)
                ok = do_copy(manager, to, from, independent_type);
        }
        if (source->level > 0) {
            ZVdataNode *from = ZVdataNode_get_subnode(source, p, 0);
            // A point without a subnode in the source is skipped, not treated as an error.
            if (!from)
                continue;
            ZVdataNode *to = ZVvar_node_get_pointer(target, p, 1);
            ok = to && copy_node(manager, to, from);
        } else {
            ZVdataElement *from = ZVdataNode_get_depdata_offset(source, p);
            ZVdataElement *to = ZVdataNode_get_depdata_offset(target, p);
            // A missing target cell is a failure, whereas a missing source cell merely copies
            // nothing for that point.
            if (!to) {
                ok = 0;
                break;
            }
            ZVvariableList *dep = source->control->dependents;
            for (int k = 0; from && ok && k < dep->count; k++)
                ok = do_copy(manager, &to[k], &from[k], dep->descriptions[k]->type);
        }
    }
    // Failures inside the loop leave it through ok instead of returning, so every started change
    // is also ended.
    ZVvar_end_change(target);
    return ok;
}

} // namespace

// Returns a new variable with its own lists, attributes and nodes, or null on failure. Until
// ZVvar_new succeeds the two lists are deleted here one by one; after that, deleting the copy is
// the only cleanup.
ZVvar *ZVvar_deep_copy(ZVdataManager *manager, ZVvar *variable, const char *name)
{
    if (!variable || !variable->control)
        return nullptr;
    ZVvariableList *ind = ZVvariableList_new();
    ZVvariableList *dep = ZVvariableList_new();
    if (!ind || !dep || !copy_var_list(ind, variable->control->independents) ||
        !copy_var_list(dep, variable->control->dependents)) {
        ZVvariableList_delete(ind);
        ZVvariableList_delete(dep);
        return nullptr;
    }
    ZVvar *copy = ZVvar_new(name ? name : variable->name, manager, 0, ind, dep, 1, nullptr);
    if (!copy) {
        ZVvariableList_delete(ind);
        ZVvariableList_delete(dep);
        return nullptr;
    }
    copy->status = variable->status;
    if (!copy_attrib(&copy->attributes, &variable->attributes) ||
        !copy_node(manager, copy->top_node, variable->top_node)) {
        ZVvar_delete(copy);
        return nullptr;
    }
    // Only the link is copied: the copy points to the same following variable as the original, and
    // nothing is inserted into the original's chain.
    copy->next = variable->next;
    return copy;
}

void scale_complex_cell(ZVdataElement *cell, double factor, const char *format)
{
    // A real factor scales the magnitude and keeps the angle: in magnitude-angle
    // form only the first component changes, in dB it shifts.
    if (format && strcasecmp(format, "ma") == 0) {
        cell->value.complex_value[0] *= factor;
    } else if (format && strcasecmp(format, "db") == 0) {
        // Multiplying a magnitude is adding in dB: a factor of 10 adds 20, a factor of 50 about
        // 33.98. The logarithm takes the absolute value, so a negative sign comes back as a turn
        // of 180 degrees.
        cell->value.complex_value[0] += 20.0 * std::log10(std::fabs(factor));
        if (factor < 0)
            cell->value.complex_value[1] += 180.0;
    } else {
        // A missing or unrecognised format is treated as a real and imaginary pair.
        cell->value.complex_value[0] *= factor;
        cell->value.complex_value[1] *= factor;
    }
}

int unnormalize(ZVdataNode *leaf, int type, int ports, int first, double resistance)
{
    if (resistance == 0.0) {
        std::fputs("\nWarning: zero reference/normalizing resistance", stderr);
        return 0;
    }
    if (type < 2 || type > 5 || ports < 1)
        return 0;
    // The matrix must fit in the dependents: with first 1 and 2 ports it takes cells 1 to 4, so at
    // least 5 dependents are needed.
    if (first < 0 || first + ports * ports > leaf->control->dependents->count)
        return DIO_ERR_VALUE_CELL;
    const char *format = ZVattribute_get_variable(&leaf->attributes, "data_format");
    for (int p = 0; p < ZVdataNode_point_count(leaf); p++) {
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, p);
        if (!cells)
            return DIO_ERR_DEP_CELL;
        for (int i = 0; i < ports; i++)
            for (int j = 0; j < ports; j++) {
                double factor = 1.0;
                // Types 2 and 3 scale the whole matrix. With 50 ohms, type 4 multiplies cell (0,0)
                // by 0.02 and the later diagonal cells by 50, type 5 does the reverse, and
                // off-diagonal cells keep factor 1.
                if (type == 2)
                    factor = resistance;
                else if (type == 3)
                    factor = 1.0 / resistance;
                else if (i == j) // G and H scale only their diagonal
                    factor = (type == 4) == (i == 0) ? 1.0 / resistance : resistance;
                scale_complex_cell(&cells[first + i * ports + j], factor, format);
            }
    }
    return 0;
}

// A negative which selects the independent variable, otherwise it is the index of a dependent. An
// index past the last dependent changes nothing.
void scale_leaf_var(ZVdataNode *node, double factor, int which)
{
    if (!node || factor == 1.0)
        return;
    int points = ZVdataNode_point_count(node);
    int type;
    if (which < 0)
        type = node->independent ? node->independent->type : ZV_NONEXISTENT;
    else if (which < node->control->dependents->count)
        type = node->control->dependents->descriptions[which]->type;
    else
        return;
    for (int p = 0; p < points; p++) {
        ZVdataElement *cell = which < 0 ? ZVdataNode_get_indepdata_offset(node, p) : ZVdataNode_get_depdata_offset(node, p);
        if (!cell)
            continue;
        if (which >= 0)
            cell += which;
        switch (type) {
        case ZV_BOOLEAN:
            // A boolean can only be cleared, by a factor of 0; any other factor leaves it as it
            // is.
            if (which >= 0 && factor == 0.0)
                cell->value.boolean = 0;
            break;
        case ZV_INTEGER:
            // The cast cuts toward zero: 7 scaled by 0.5 becomes 3, and -7 becomes -3.
            cell->value.integer = int32_t(cell->value.integer * factor);
            break;
        case ZV_REAL:
            cell->value.real *= factor;
            break;
        case ZV_COMPLEX:
            if (which >= 0) {
                cell->value.complex_value[0] *= factor;
                cell->value.complex_value[1] *= factor;
            }
            break;
        default:
            break;
        }
    }
}

// Finds the largest point count among the nodes of one independent variable, since nodes on the
// same level may differ in length. A given name overrides index, and an unknown variable yields 0.
int get_max_pts(ZVvar *variable, const char *name, int index)
{
    if (!variable || !variable->control)
        return 0;
    if (name)
        index = get_var_index(variable, name, 0, 0);
    int n = variable->control->independents->non_special_count;
    if (index < 0 || index >= n)
        return 0;
    // Levels count up from the leaves while indices count from the outside: with 3 independents,
    // index 0 is level 2 and index 2 is level 0.
    struct Search {
        int level;
        int best;
    } search{n - 1 - index, 0};
    auto visit = [](void *raw, ZVdataNode *node, void *) -> int {
        Search *s = static_cast<Search *>(raw);
        if (node->level == s->level && ZVdataNode_point_count(node) > s->best)
            s->best = ZVdataNode_point_count(node);
        return 0;
    };
    ZVvar_foreach_node(&search, variable->top_node, visit, visit, nullptr);
    return search.best;
}
