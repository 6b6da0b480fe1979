// Descriptive tables (DSCRDATA blocks: an index column and named columns of
// numbers or texts) and the probability densities (ABSOLUTE and TOLERANCE
// blocks) that go with them.
#include <cstring>
#include <strings.h>

#include "dio/dio_internal.h"
#include "dio/tabf.h"

namespace {

// Number appended to variable names when columns are selected, so that repeated selective reads of
// one file get distinct names. read_table raises it and read_pdf reuses the current value, which
// pairs a density with the table read before it: "DSCR_amp_2" goes with "PDF_amp_2".
int unique_suffix = 0;

// The comparison is exact, including case, and null entries are skipped. Callers must have made
// sure that selected_names itself is not null.
bool selected(const dio_file_desc *file, const char *name)
{
    for (int i = 0; i < file->selected_count; i++)
        if (file->selected_names[i] && std::strcmp(file->selected_names[i], name) == 0)
            return true;
    return false;
}

// Reads one block row by row. The variable is not created until the first data row, because that
// row decides the number and types of the columns; a block without data rows therefore creates
// nothing.
int read_table(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list)
{
    dio_file_desc *file = ctx->file;
    bool selecting = file->selected_count > 0 && file->selected_names;
    std::string name = file->name_kind == 3 ? std::string("DSCR") : dio_join_name("DSCR", file->path);
    if (selecting)
        name += "_" + std::to_string(++unique_suffix);
    ZVvar *variable = get_zvvar(*chain, "DSCR");
    bool created = variable == nullptr;
    std::string format_line;
    std::vector<bool> columns_kept;
    ZVdataNode *leaf = nullptr;
    TabfLine line;
    int got, error = 0, row = 0;
    while (!error && (got = tabf_block_line(ctx, line, true)) != 0) {
        const dio_parse &p = line.parse;
        if (got < 0) {
            error = DIO_ERR_MEMORY;
            break;
        }
        // The format line counts only before the variable exists. If there are several, the last
        // one supplies the column names; later ones are skipped.
        if (std::strcmp(p.field(0), "%") == 0) {
            if (!variable)
                format_line = line.text.data() + p.starts[0] + 1;
            continue;
        }
        if (!variable) {
            dio_parse words;
            dio_parline(format_line.c_str(), " \t\r", nullptr, '!', &words);
            ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
            error = !ind || !dep ? DIO_ERR_LIST_NEW : add_indep_vars_to_list(explicit_list, ind, 0);
            // The unnamed innermost independent stands for the row position, so rows are addressed
            // by number and no independent value is stored for them.
            if (!error && ZVvarlist_add_variable(ind, nullptr, ZV_NONEXISTENT, 0) < 0)
                error = DIO_ERR_LIST_ADD;
            for (int i = 0; !error && i < p.count(); i++) {
                // Without a format line the columns are named "index", "_1", "_2" and so on.
                std::string column = !format_line.empty() ? words.field(i) : i == 0 ? "index" : "_" + std::to_string(i);
                // The first column is kept whatever was selected, since row_of finds rows by its
                // text. Without a format line the names are made up, so the selection is not
                // applied.
                bool keep = i == 0 || !selecting || format_line.empty() || selected(file, column.c_str());
                columns_kept.push_back(keep);
                if (!keep)
                    continue;
                double number;
                // The first column is text even if it looks like a number. Another column is real
                // if its first field parses as a number and text otherwise: a first row "1 2.5
                // abc" gives string, real, string.
                int type = i == 0 || !p.number(i, &number) ? ZV_STRING : ZV_REAL;
                if (ZVvarlist_add_variable(dep, column.c_str(), type, 0) < 0)
                    error = DIO_ERR_LIST_ADD;
            }
            // The pending error is handed in along with both lists, which are not used here again.
            // Success is judged by whether variable was set.
            error = build_block_variable(error, chain, &variable, manager, ind, dep, name.c_str(), file->path);
            if (!variable)
                break;
        }
        if (!error && !leaf) {
            error = tabf_open_leaf(variable, explicit_list, created, &leaf);
            if (error)
                break;
        }
        ZVvariableList *dep = variable->control->dependents;
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, row++);
        if (!cells) {
            error = DIO_ERR_DEP_CELL;
            break;
        }
        // i counts the fields of the line and target the stored columns, and they drift apart
        // where a column was dropped. With columns_kept {true, false, true}, field 2 goes into
        // cell 1.
        int target = 0;
        for (int i = 0; !error && i < p.count() && target < dep->count; i++) {
            if (i < int(columns_kept.size()) && !columns_kept[size_t(i)])
                continue;
            ZVdataElement &cell = cells[target];
            int type = dep->descriptions[target++]->type;
            if (type == ZV_STRING) {
                if (!ZVdata_set_string_indep(manager, &cell, p.field(i)))
                    error = DIO_ERR_MEMORY;
            } else {
                double v;
                // The column type was fixed by the first row, so a text that turns up later in a
                // real column is a format error.
                if (!p.number(i, &v))
                    error = DIO_ERR_FORMAT;
                cell.value.real = v;
                cell.assigned = 1;
            }
        }
    }
    if (error)
        dio_record_line(line.text.data());
    // leaf is still null if the block had no data row or the variable could not be built; there is
    // then no change to end.
    if (leaf)
        ZVvar_end_change(leaf);
    return error;
}

// 1-based row of the table whose first column holds the text; 0 when none.
int row_of(ZVvar *table, const char *text)
{
    // Searches the first leaf only, with case-sensitive comparison. The result starts at 1 so that
    // 0 can mean "not found".
    ZVdataNode *leaf = get_first_leaf(table, 0);
    for (int r = 0; leaf && r < ZVdataNode_point_count(leaf); r++) {
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, r);
        const char *value = cells ? ZVdata_string_text(table->control->manager, &cells[0]) : nullptr;
        if (value && std::strcmp(value, text) == 0)
            return r + 1;
    }
    return 0;
}

} // namespace

// One density block, from the line after its "BEGIN" (block is "ABSOLUTE" or "TOLERANCE").
int read_pdf(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list, const char *block)
{
    dio_file_desc *file = ctx->file;
    std::string name = file->name_kind == 3 ? std::string("PDF") : dio_join_name("PDF", file->path);
    if (file->selected_count > 0 && file->selected_names)
        name += "_" + std::to_string(unique_suffix);
    ZVvar *variable = get_zvvar(*chain, name.c_str());
    bool created = variable == nullptr;
    int error = 0;
    if (created) {
        ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
        error = !ind || !dep ? DIO_ERR_LIST_NEW : 0;
        // The independents come from the variables given ahead of the block. PARNAME is stored
        // under the name colIndex, and both colIndex and index become integers whatever type they
        // were declared with.
        for (int i = 0; !error && explicit_list && i < explicit_list->count; i++) {
            ZVvariableDescription *d = explicit_list->descriptions[i];
            std::string n = d->name ? d->name : "";
            if (strcasecmp(n.c_str(), "PARNAME") == 0)
                n = "colIndex";
            int type = strcasecmp(n.c_str(), "colIndex") == 0 || strcasecmp(n.c_str(), "index") == 0 ? ZV_INTEGER
                                                                                                        : d->type;
            if (type == ZV_STRING)
                type = ZV_INTEGER; // a text names a position
            if (ZVvarlist_add_variable(ind, n.c_str(), type, 1) < 0)
                error = DIO_ERR_LIST_ADD;
        }
        if (!error && (ZVvarlist_add_variable(ind, nullptr, ZV_NONEXISTENT, 0) < 0 ||
                       ZVvarlist_add_variable(dep, "Value", ZV_REAL, 0) < 0 ||
                       ZVvarlist_add_variable(dep, "Ordinate", ZV_REAL, 0) < 0))
            error = DIO_ERR_LIST_ADD;
        error = build_block_variable(error, chain, &variable, manager, ind, dep, name.c_str(), file->path);
        if (error)
            return error;
    }
    ZVvariableList *ind = variable->control->independents;
    // The last independent is the unnamed position within the density and has no value to set,
    // hence the bound of count - 1.
    for (int i = 0; explicit_list && i < explicit_list->count && i < ind->count - 1; i++) {
        ZVvariableDescription *e = explicit_list->descriptions[i];
        ZVdataElement value{};
        value.assigned = 1;
        // A text value is replaced by a position counted from 1. For INDEX that is the row of the
        // DSCR table: with the first column "r1", "r2", "r3", the text "r3" becomes 3. The table
        // must therefore come earlier in the chain than the density that refers to it.
        if (e->type == ZV_STRING) {
            const char *text = ZVstring_load(&e->fixed_value.value.string);
            int position = 0;
            if (text && strcasecmp(ind->descriptions[i]->name ? ind->descriptions[i]->name : "", "INDEX") == 0) {
                ZVvar *table = get_zvvar(*chain, "DSCR");
                if (!table)
                    return DIO_ERR_NOT_FOUND;
                position = row_of(table, text);
            } else if (text && *chain) {
                // Other names, such as colIndex, are looked up as variables of the chain; the
                // added 1 makes the position start at 1 here too.
                position = get_var_index(*chain, text, 1, 0) + 1;
            }
            value.value.integer = position;
        } else if (ind->descriptions[i]->type == ZV_INTEGER) {
            // Numbers arrive as reals, and the conversion cuts off any fraction, so 2.0 and 2.7
            // both give 2.
            value.value.integer = int32_t(e->fixed_value.value.real);
        } else {
            value.value.real = e->fixed_value.value.real;
        }
        error = update_sweep_position(ind, i, &value, ind->count - 1, created);
        if (error)
            return error;
    }
    ZVdataNode *leaf = nullptr;
    error = tabf_start_leaf(variable, &leaf);
    if (error)
        return error;
    // The type is kept on the leaf rather than on the variable, because ABSOLUTE and TOLERANCE
    // blocks of one file share a variable and differ per leaf.
    if (!ZVattribute_update_variable(&leaf->attributes, "pdf_type", strcasecmp(block, "TOLERANCE") == 0 ? "T" : "A"))
        error = DIO_ERR_ATTRIBUTE;
    TabfLine line;
    int got, point = 0;
    bool seen_values = false;
    while (!error && (got = tabf_block_line(ctx, line, false)) != 0) {
        const dio_parse &p = line.parse;
        if (got < 0) {
            error = DIO_ERR_MEMORY;
            break;
        }
        if (std::strcmp(p.field(0), "%") == 0) {
            seen_values = true;
            continue;
        }
        // A lone field ahead of any format line or data row is the nominal value, stored as the
        // text of the line. Once seen_values is set, a line with one field is data and fills the
        // Value cell.
        if (p.count() == 1 && !seen_values) {
            if (!ZVattribute_update_variable(&leaf->attributes, "nominal_value", line.text.data()))
                error = DIO_ERR_ATTRIBUTE;
            continue;
        }
        seen_values = true;
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, point++);
        if (!cells) {
            error = DIO_ERR_DEP_CELL;
            break;
        }
        for (int i = 0; i < p.count() && i < 2; i++) {
            double v;
            if (!p.number(i, &v)) {
                error = DIO_ERR_FORMAT;
                break;
            }
            cells[i].value.real = v;
            cells[i].assigned = 1;
        }
    }
    if (error)
        dio_record_line(line.text.data());
    // The leaf exists by now, so the change is ended after an error as well as after a complete
    // block.
    ZVvar_end_change(leaf);
    return error;
}

// Serves both subtypes. Subtype 1 walks all three block names and keeps going, while subtype 3
// skips DSCRDATA and stops after its first density block.
static int table_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, int subtype)
{
    dio_tabf_options defaults;
    dio_tabf_options *options = tabf_reader_start(ctx, &defaults, subtype);
    static const char *const names[] = {"DSCRDATA", "ABSOLUTE", "TOLERANCE"};
    // The density subtype reads only density blocks.
    int first = subtype == 3 ? 1 : 0;
    auto block = [&](ZVvariableList *explicit_list, int kind, int &, bool &stop) {
        // The walk counts from names + first, so the offset is added back to index names. For
        // subtype 3, TOLERANCE arrives as 1 and becomes 2.
        kind += first;
        if (kind == 0)
            return read_table(ctx, chain, manager, explicit_list);
        // The options show subtype 3 for as long as the density is read. The old value is put back
        // before the error is returned, so the next block sees the subtype the caller chose.
        int saved = options->subtype;
        options->subtype = 3;
        int error = read_pdf(ctx, chain, manager, explicit_list, names[kind]);
        options->subtype = saved;
        stop = subtype == 3;
        return error;
    };
    return dio_finish(tabf_walk_blocks(ctx, options->case_sensitive, names + first, 3 - first, block));
}

int dscr_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager) { return table_reader(ctx, chain, manager, 1); }
int pdf_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager) { return table_reader(ctx, chain, manager, 3); }
