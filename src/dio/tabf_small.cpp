// Small TABF subtypes: intermodulation tables (IMT), pole-zero lists
// (PZDATA), model parameter blocks (BDTA), laser parameters, FIR
// coefficients and single-port AC data, each read into one variable; coder
// files are refused.
#include <cmath>
#include <cstring>
#include <strings.h>

#include "dio/dio_internal.h"
#include "dio/tabf.h"

namespace {

// Makes (or finds) the variable of a block: explicit variables outside, then
// the given innermost independent, then the dependents.
int block_variable(ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list, const std::string &name,
                   const char *stem, const char *independent, int independent_type,
                   const std::vector<std::pair<std::string, int>> &dependents, ZVvar **out, bool *created)
{
    *out = get_zvvar(*chain, name.c_str());
    *created = *out == nullptr;
    // An existing variable keeps the dependents it was built with; the names in this call are then
    // ignored, so callers must bound their cell index by the variable's own dependent count.
    if (*out)
        return 0;
    ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
    // Order matters here: the explicit variables go in first and the block's own independent after
    // them, which makes it the innermost one.
    int error = !ind || !dep ? DIO_ERR_LIST_NEW : add_indep_vars_to_list(explicit_list, ind, 0);
    if (!error && ZVvarlist_add_variable(ind, independent, independent_type, 0) < 0)
        error = DIO_ERR_LIST_ADD;
    for (const auto &d : dependents)
        if (!error && ZVvarlist_add_variable(dep, d.first.c_str(), d.second, 0) < 0)
            error = DIO_ERR_LIST_ADD;
    // A variable without dependents would have no cells to hold values, so an empty name list
    // counts as a format error.
    if (!error && dep && dep->count == 0)
        error = DIO_ERR_FORMAT;
    // Called even after a failure, with the error and both lists handed over; nothing in this
    // function frees the lists.
    return build_block_variable(error, chain, out, manager, ind, dep, name.c_str(), stem);
}

// One parser per block type. read_blocks calls it once for each matching block, and it has to
// consume the block's lines itself.
typedef int (*BlockReader)(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list,
                           const std::string &name, const char *stem, dio_tabf_options *options);

// Explicit variables and blocks of one name; a later block after a new
// explicit variable fails with 26.
int read_blocks(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, const char *block_name, const char *prefix,
                int subtype, BlockReader reader, bool first_only)
{
    dio_file_desc *file = ctx->file;
    dio_tabf_options defaults;
    // The returned options are used from here on, not the local defaults, which serve only as
    // storage for the call.
    dio_tabf_options *options = tabf_reader_start(ctx, &defaults, subtype);
    std::string name = file->name_kind == 3 ? std::string(prefix) : dio_join_name(prefix, file->path);
    const char *const names[] = {block_name};
    int blocks = 0;
    auto block = [&](ZVvariableList *explicit_list, int, int &new_variable, bool &stop) {
        // The first block fixed the variable's independents, so an explicit variable that turns up
        // later has no place in it. A new value for a known variable is fine and selects another
        // leaf.
        if (blocks > 0 && new_variable)
            return int(DIO_ERR_FORMAT);
        // Cleared per block, so the check above sees only variables that appeared since the
        // previous block.
        new_variable = 0;
        blocks++;
        // With first_only set the walk ends after one block, and later blocks of that name are not
        // read.
        stop = first_only;
        return reader(ctx, chain, manager, explicit_list, name, file->path, options);
    };
    return dio_finish(tabf_walk_blocks(ctx, options->case_sensitive, names, 1, block));
}

// Records the offending line for the error report and hands the error back, so a caller can fail
// in one statement.
int fail_line(const TabfLine &line, int error)
{
    dio_record_line(line.text.data());
    return error;
}

// One complex value a line under the dependent's name: FIR taps, or poles
// and zeros, whose option line is kept as the leaf's "opt_line".
int coefficient_block(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list,
                      const std::string &name, const char *stem, const char *dependent, bool keep_option_line)
{
    ZVvar *variable = nullptr;
    bool created = false;
    // No independent is named: the values are told apart only by their point number within the
    // leaf.
    int error = block_variable(chain, manager, explicit_list, name, stem, nullptr, ZV_NONEXISTENT,
                               {{dependent, ZV_COMPLEX}}, &variable, &created);
    ZVdataNode *leaf = nullptr;
    if (!error)
        error = tabf_open_leaf(variable, explicit_list, created, &leaf);
    TabfLine line;
    int point = 0, got;
    // The loop stops on an error before it reads again, and on 0 when the block is finished;
    // negative results are handled inside.
    while (!error && (got = tabf_block_line(ctx, line, false, "%")) != 0) {
        const dio_parse &p = line.parse;
        if (got < 0)
            return fail_line(line, DIO_ERR_MEMORY);
        if (std::strcmp(p.field(0), "#") == 0) {
            // Each option line updates the same attribute, so with several of them the last text
            // stays.
            if (keep_option_line && !ZVattribute_update_variable(&leaf->attributes, "opt_line", line.text.data()))
                error = DIO_ERR_ATTRIBUTE;
            continue;
        }
        // point advances once per data line; option lines leave through the continue above and
        // take up no point. The null order and the code 0 ask for the fields as they stand,
        // without conversion.
        error = fill_2port_values(p, leaf, point++, 0, 0, nullptr, 1);
        if (error)
            error = fail_line(line, error);
    }
    // Ends the change that tabf_open_leaf began. It also runs when a value line failed, so the
    // points stored before that line stay in a closed leaf.
    if (leaf)
        ZVvar_end_change(leaf);
    return error;
}

int fir_block(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list,
              const std::string &name, const char *stem, dio_tabf_options *)
{
    return coefficient_block(ctx, chain, manager, explicit_list, name, stem, "C", false);
}

// Model parameters (names from the format line) and laser parameters (a
// name and a value per line): one point holding every value.
int parameter_block(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list,
                    const std::string &name, const char *stem, bool laser)
{
    std::vector<std::pair<std::string, int>> names;
    std::vector<double> values;
    // If the variable exists, its dependents dictate names and order. A model block then takes its
    // values in that order, and a laser block may use only those names.
    ZVvar *existing = get_zvvar(*chain, name.c_str());
    if (existing)
        for (int k = 0; k < existing->control->dependents->count; k++)
            names.push_back({existing->control->dependents->descriptions[k]->name ? existing->control->dependents->descriptions[k]->name : "", ZV_REAL});
    // NaN marks a parameter without a value yet; slots still NaN at the end are left unassigned in
    // the leaf.
    values.assign(names.size(), std::nan(""));
    TabfLine line;
    int got, error = 0;
    size_t next = 0;
    while (!error && (got = tabf_block_line(ctx, line, false)) != 0) {
        const dio_parse &p = line.parse;
        if (got < 0)
            return fail_line(line, DIO_ERR_MEMORY);
        if (std::strcmp(p.field(0), "%") == 0) {
            // A format line counts only for a model block that builds its variable. Field 0 is the
            // percent sign, so "% A B C" gives three names and three empty slots.
            if (!laser && !existing) {
                names.clear();
                for (int i = 1; i < p.count(); i++)
                    names.push_back({p.field(i), ZV_REAL});
                values.assign(names.size(), std::nan(""));
            }
            continue;
        }
        if (laser) {
            double v;
            if (p.count() < 2 || !p.number(1, &v))
                return fail_line(line, DIO_ERR_FORMAT);
            // The list size stands for "not found", since no valid index can equal it.
            size_t index = names.size();
            for (size_t k = 0; k < names.size(); k++)
                if (names[k].first == p.field(0))
                    index = k;
            // A repeated name overwrites its value instead of adding a dependent: the lines "a 1",
            // "b 2", "a 3" end as a = 3 and b = 2. A new name may be added only while the variable
            // does not exist yet.
            if (index == names.size()) {
                if (existing)
                    return fail_line(line, DIO_ERR_DESCRIPTION);
                names.push_back({p.field(0), ZV_REAL});
                values.push_back(v);
            } else {
                values[index] = v;
            }
            continue;
        }
        for (int i = 0; i < p.count(); i++) {
            double v;
            if (!p.number(i, &v))
                return fail_line(line, DIO_ERR_FORMAT);
            // next runs on across lines, so a long record may be wrapped. With three names, "1 2"
            // followed by "3" fills slots 0, 1 and 2; a fourth number fails. Numbers before any
            // names are known fail with a different error.
            if (next >= names.size())
                return fail_line(line, names.empty() ? DIO_ERR_DESCRIPTION : DIO_ERR_NULL_ELEMENT);
            values[next++] = v;
        }
    }
    // Nothing named a parameter, neither the block nor an existing variable, so there is nothing
    // to build.
    if (names.empty())
        return DIO_ERR_FORMAT;
    ZVvar *variable = nullptr;
    bool created = false;
    error = block_variable(chain, manager, explicit_list, name, stem, nullptr, ZV_NONEXISTENT, names, &variable, &created);
    ZVdataNode *leaf = nullptr;
    if (!error)
        error = tabf_open_leaf(variable, explicit_list, created, &leaf);
    if (!error) {
        // All parameters share point 0; each one is a dependent cell of that single point.
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, 0);
        if (!cells)
            error = DIO_ERR_DEP_CELL;
        // The index is held to the variable's real dependent count as well as to the parsed
        // values, so no write goes past the cells of the point.
        for (size_t k = 0; !error && k < values.size() && int(k) < variable->control->dependents->count; k++)
            if (!std::isnan(values[k])) {
                cells[k].value.real = values[k];
                cells[k].assigned = 1;
            }
    }
    if (leaf)
        ZVvar_end_change(leaf);
    return error;
}

int model_block(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list,
                const std::string &name, const char *stem, dio_tabf_options *)
{
    return parameter_block(ctx, chain, manager, explicit_list, name, stem, false);
}

int laser_block(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list,
                const std::string &name, const char *stem, dio_tabf_options *)
{
    return parameter_block(ctx, chain, manager, explicit_list, name, stem, true);
}

int spe_block(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list,
              const std::string &name, const char *stem, dio_tabf_options *options)
{
    ZVvar *variable = nullptr;
    bool created = false;
    int error = block_variable(chain, manager, explicit_list, name, stem, "freq", ZV_REAL, {{"C", ZV_COMPLEX}},
                               &variable, &created);
    ZVdataNode *leaf = nullptr;
    if (!error)
        error = tabf_open_leaf(variable, explicit_list, created, &leaf);
    // These defaults hold for a block that has data but no option line.
    std::string format = "ma", unit = "hz", resistance = "50.0";
    int unit_index = 1, code = 0, point = 0;
    bool stored = false;
    TabfLine line;
    int got;
    while (!error && (got = tabf_block_line(ctx, line, false, "%")) != 0) {
        const dio_parse &p = line.parse;
        if (got < 0)
            return fail_line(line, DIO_ERR_PARSE);
        if (std::strcmp(p.field(0), "#") == 0) {
            // An option line replaces the defaults for the data that follows; the unit index is
            // derived again at once because set_freq_value takes the index, not the name.
            option_line(p, &format, &unit, &resistance);
            unit_index = name_to_funit(unit.c_str());
            continue;
        }
        // Done at the first data line, when the option line ahead of it has been read. The
        // conversion code is fixed from then on for the rest of the block.
        if (!stored) {
            code = determine_eqn(options->data_format, format.c_str());
            // The attribute must describe the numbers as stored: the requested format if a
            // conversion takes place, the file's own format if the code is 0. The unit is recorded
            // as hz whatever unit the file uses.
            std::string kept = code ? zfmt_to_name(options->data_format) : format;
            error = store_option_line_attributes(leaf, "hz", kept.c_str(), "S", resistance.c_str());
            stored = true;
            if (error)
                break;
        }
        // The frequency comes from field 0, so the order below names positions 1 and 2 for the two
        // halves of the complex value.
        error = set_freq_value(leaf, p, 0, point, unit_index);
        if (!error) {
            static const int order[2] = {1, 2};
            error = fill_2port_values(p, leaf, point, 0, code, order, 1);
        }
        if (error)
            error = fail_line(line, error);
        point++;
    }
    if (leaf)
        ZVvar_end_change(leaf);
    return error;
}

int pz_block(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list,
             const std::string &name, const char *stem, dio_tabf_options *options)
{
    // Set before the shared parser runs, in the options that read_blocks obtained.
    options->port_count = 2;
    return coefficient_block(ctx, chain, manager, explicit_list, name, stem, "PZ", true);
}

// Compares text, not numbers: "0 1 2" is a header, while "0 1 3" and "0.0 1.0" are not. A line
// without fields is no header either.
bool is_column_header(const dio_parse &p)
{
    for (int i = 0; i < p.count(); i++)
        if (std::strcmp(p.field(i), std::to_string(i).c_str()) != 0)
            return false;
    return p.count() > 0;
}

} // namespace

int fir_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    return read_blocks(ctx, chain, manager, "FIR", "FIR", 9, fir_block, false);
}

int model_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    return read_blocks(ctx, chain, manager, "BDTA", "BDTA", 2, model_block, false);
}

int laser_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    return read_blocks(ctx, chain, manager, "LASER", "LASER", 11, laser_block, false);
}

int spe_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    return read_blocks(ctx, chain, manager, "ACDATA", "ACDATA", 12, spe_block, false);
}

int t2d_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    // The only reader here that stops after its first block.
    return read_blocks(ctx, chain, manager, "PZDATA", "PZDATA", 18, pz_block, true);
}

int coder_reader(dio_context *ctx, ZVvar **, ZVdataManager *)
{
    // Reads no line and leaves the chain alone; the call ends in an error whatever the file holds.
    dio_reset_error(ctx->file);
    return dio_finish(DIO_ERR_LIST_NEW);
}

int imt_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    dio_reset_error(ctx->file);
    // read_imt expects a list of explicit variables, and a plain table has none, so it gets an
    // empty list that is owned and deleted here.
    ZVvariableList *none = ZVvariableList_new();
    if (!none)
        return dio_finish(DIO_ERR_LIST_NEW);
    int error = read_imt(ctx, chain, manager, none);
    ZVvariableList_delete(none);
    return dio_finish(error);
}

// Takes the explicit variables from its caller and returns a bare error without calling
// dio_finish, which stays the caller's task, as in imt_reader.
int read_imt(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list)
{
    dio_file_desc *file = ctx->file;
    ctx->line_size = 1024;
    std::string name = file->name_kind == 3 ? std::string("IMT") : dio_join_name("IMT", file->path);
    std::string signal, lo;
    // Starting inside lets a table without any BEGIN line be read.
    bool inside = true, levels_known = false, header_seen = false;
    int columns = 0, table_line = 0, row = 0, error = 0;
    ZVvar *variable = nullptr;
    ZVdataNode *leaf = nullptr;
    TabfLine line;
    int got;
    while (!error && (got = tabf_content_line(ctx, line, false)) != 0) {
        const dio_parse &p = line.parse;
        if (got < 0) {
            error = fail_line(line, DIO_ERR_MEMORY);
            break;
        }
        if (strcasecmp(p.field(0), "BEGIN") == 0) {
            // Either spelling opens the table. Any other block name turns inside off, and its
            // lines are skipped up to its END.
            inside = strcasecmp(p.field(1), "IMTDATA") == 0 || strcasecmp(p.field(1), "IMT_DATA") == 0;
            table_line = 0;
            continue;
        }
        if (strcasecmp(p.field(0), "END") == 0) {
            // The END of the table finishes the whole read, so a second table is not looked at.
            // The END of a foreign block only returns to the starting state.
            if (inside)
                break;
            inside = true;
            table_line = 0;
            continue;
        }
        if (!inside)
            continue;
        // Counts every content line of the block, option and format lines included, because the
        // two positional rules below depend on being the first or second line.
        int this_line = table_line++;
        if (std::strcmp(p.field(0), "#") == 0) {
            // The first source of the levels wins and later option lines are ignored. Three fields
            // hold the levels at 1 and 2, six or more at 3 and 4; other lengths are refused.
            if (!levels_known) {
                if (p.count() == 3) {
                    signal = p.field(1);
                    lo = p.field(2);
                } else if (p.count() >= 6) {
                    signal = p.field(3);
                    lo = p.field(4);
                } else {
                    error = fail_line(line, DIO_ERR_FORMAT);
                    break;
                }
                levels_known = true;
            }
            continue;
        }
        if (std::strcmp(p.field(0), "%") == 0) {
            // The percent sign is not a column: "% 0 1 2" has four fields and gives three columns.
            columns = p.count() - 1;
            header_seen = true;
            continue;
        }
        // Handles tables without option marks. In "-10 7", "0 1 2", "99 13 20" the first line
        // gives both levels, the second is the header with three columns, and the third becomes
        // row 0.
        if (this_line == 0 && p.count() == 2 && !levels_known) {
            signal = p.field(0);
            lo = p.field(1);
            levels_known = true;
            continue;
        }
        // Only the second line may be a bare header, since further down a row that happens to read
        // 0 1 2 is data.
        if (this_line == 1 && !header_seen && is_column_header(p)) {
            columns = p.count();
            header_seen = true;
            continue;
        }
        // Delayed until the first data row, when the column count is settled. Without a header the
        // width of this row decides, so later, wider rows lose their extra fields.
        if (!variable) {
            if (columns == 0)
                columns = p.count();
            std::vector<std::pair<std::string, int>> deps;
            // Columns are named by their number, so three columns become the dependents "0", "1"
            // and "2".
            for (int c = 0; c < columns; c++)
                deps.push_back({std::to_string(c), ZV_REAL});
            bool created = false;
            error = block_variable(chain, manager, explicit_list, name, file->path, nullptr, ZV_NONEXISTENT, deps,
                                   &variable, &created);
            if (!error)
                error = tabf_open_leaf(variable, explicit_list, created, &leaf);
            if (!error && (!ZVattribute_update_variable(&leaf->attributes, "signal_level", signal.c_str()) ||
                           !ZVattribute_update_variable(&leaf->attributes, "LO_level", lo.c_str())))
                error = DIO_ERR_ATTRIBUTE;
            if (error)
                break;
        }
        // Each table row is one point of the leaf, numbered from 0 by arrival.
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, row++);
        if (!cells) {
            error = DIO_ERR_DEP_CELL;
            break;
        }
        // A row shorter than the table leaves its remaining cells unassigned, so a triangular
        // table is accepted.
        for (int c = 0; c < p.count() && c < variable->control->dependents->count; c++) {
            double v;
            if (!p.number(c, &v)) {
                error = fail_line(line, DIO_ERR_FORMAT);
                // Leaves only the column loop; the outer loop then ends because error is set.
                break;
            }
            cells[c].value.real = v;
            cells[c].assigned = 1;
        }
    }
    // The failures above break out instead of returning, so an opened leaf reaches this call in
    // each case.
    if (leaf)
        ZVvar_end_change(leaf);
    return error;
}

int spe_writer(dio_context *ctx, ZVvar *chain)
{
    dio_tabf_options defaults;
    int error = 0;
    dio_tabf_options *options = tabf_writer_start(ctx, chain, &defaults, 12, &error);
    // Looked up by this fixed name. If the chain has no such variable, or it has no points, the
    // function returns without writing a block.
    ZVvar *variable = get_zvvar(chain, "ACDATA");
    if (error || !variable || ZVdataNode_point_count(variable->top_node) == 0)
        return error;
    // Carries the context and options into the capture-free callback through its user pointer, and
    // brings the error back out after the walk.
    struct Writer {
        dio_context *ctx;
        dio_tabf_options *options;
        int error;
    } w{ctx, options, 0};
    ZVvar_foreach_node(
        variable, variable->top_node, nullptr,
        [](void *argument, ZVdataNode *leaf, void *user) -> int {
            Writer *w = static_cast<Writer *>(user);
            ZVvar *v = static_cast<ZVvar *>(argument);
            // Explicit values go out ahead of BEGIN, where the readers expect them, once for each
            // leaf.
            if ((w->error = write_indep_values(v, leaf, w->ctx, w->options->independent_precision, 1)) != 0)
                return w->error;
            const char *stored = ZVattribute_get_variable(&leaf->attributes, "data_format");
            // Without a requested format the code is 0 and the stored numbers are written
            // unchanged. A leaf with no recorded format is taken as RI.
            int code = w->options->data_format ? determine_eqn(w->options->data_format, stored ? stored : "RI") : 0;
            std::string option;
            construct_option_line(leaf, 'S', w->options->frequency_unit, w->options->data_format, 50.0, &option);
            if (!io_write_line(w->ctx, 1, "BEGIN ACDATA") || !io_write_line(w->ctx, 1, option.c_str()) ||
                !io_write_line(w->ctx, 1, "% F n11x n11y"))
                return w->error = DIO_ERR_WRITE_LINE;
            for (int p = 0; p < ZVdataNode_point_count(leaf); p++) {
                ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, p);
                ZVdataElement *c = ZVdataNode_get_depdata_offset(leaf, p);
                // A point with a gap ends the write with an error; the lines already written for
                // this leaf stay in the output.
                if (!x || !c || !x->assigned || !c[0].assigned)
                    return w->error = DIO_ERR_ELEMENT;
                double values[3] = {convert_freq(x->value.real, w->options->frequency_unit), c[0].value.complex_value[0],
                                    c[0].value.complex_value[1]};
                // Only the complex pair is converted; values[0] is the frequency and must stay out
                // of it.
                if (code)
                    xform_data(values + 1, 0, 2, code);
                // Written in two calls because the frequency and the pair have separate
                // precisions.
                std::string text = fill_line(values, nullptr, 1, w->options->independent_precision, ' ') + " " +
                                   fill_line(values + 1, nullptr, 2, w->options->value_precision, ' ');
                if (!io_write_line(w->ctx, 1, text.c_str()))
                    return w->error = DIO_ERR_WRITE_LINE;
            }
            if (!io_write_line(w->ctx, 1, "END"))
                return w->error = DIO_ERR_WRITE_LINE;
            return 0;
        },
        &w);
    return w.error;
}
