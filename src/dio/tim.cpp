// TIM time-domain files: waveforms (voltage over time) in "BEGIN TIMEDATA"
// blocks of the TABF family, each block one leaf at the sweep position of its
// explicit variables, values as text or as binary doubles.
#include <cmath>
#include <cstring>
#include <strings.h>

#include "dio/dio_internal.h"
#include "dio/tabf.h"

namespace {

// 16,777,216 points. It limits both the declared count of a binary block and the lines of a text
// block; at 16 bytes a point the binary buffer reaches at most 256 MiB.
const long max_points = 1 << 24;

// Binary values may begin with bytes that split into no fields; only a line
// of blanks is an empty line then.
bool line_is_blank(dio_context *ctx, const TabfLine &line)
{
    // The length comes from the file position because binary bytes can include zeros that would
    // cut a C string short. The 1 is the line end: a line starting at 100 with the position now at
    // 104 has 3 bytes.
    long raw = io_tell(ctx) - line.start - 1;
    for (long i = 0; i < raw && i < long(line.text.size()); i++) {
        char c = line.text[size_t(i)];
        if (c != ' ' && c != '\t' && c != '\r')
            return false;
    }
    return true;
}

// Stores one (time, voltage) point of a leaf.
int store_point(ZVdataNode *leaf, int point, double time, double voltage)
{
    // Both cells are fetched before either is written, so a failure here leaves no half-filled
    // point.
    ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, point);
    ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, point);
    if (!x || !cells)
        return DIO_ERR_DEP_CELL;
    x->value.real = time;
    x->assigned = 1;
    cells[0].value.real = voltage;
    cells[0].assigned = 1;
    return 0;
}

// Reads the option and format lines, then the points, and scales last. count matters only for
// binary blocks.
int parse_data_lines(dio_context *ctx, ZVdataNode *leaf, bool binary, long count)
{
    double time_factor = 1, voltage_factor = 1;
    TabfLine line;
    while (true) {
        int got = tabf_read_line(ctx, line, false);
        if (got == 0)
            break;
        if (got < 0)
            return DIO_ERR_PARSE;
        const dio_parse &p = line.parse;
        // In binary mode a line without fields may already be data, so only a truly blank one is
        // skipped; the other falls through to the push-back below.
        if (p.count() == 0 && !(binary && !line_is_blank(ctx, line)))
            continue;
        if (p.count() > 0 && std::strcmp(p.field(0), "#") == 0) {
            // Fields 3 and 4 name the time and voltage units. The factors are only remembered
            // here, as no point exists yet; with "mv" a stored 250 becomes 0.25 at the end.
            time_factor = scale_time(name_to_tunit(p.field(3)), 1);
            voltage_factor = strcasecmp(p.field(4), "mv") == 0 ? 1e-3 : 1.0;
            continue;
        }
        if (p.count() > 0 && std::strcmp(p.field(0), "%") == 0) {
            std::string text = line.text.data();
            // A carriage return left in the attribute would come back in the middle of the header
            // when write_tim_leaf adds its own line end.
            while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
                text.pop_back();
            if (!ZVattribute_update_variable(&leaf->attributes, "format_line", text.c_str()))
                return DIO_ERR_ATTRIBUTE;
            continue;
        }
        // The first line that is neither option nor format belongs to the data, so it is given
        // back before the points are read.
        tabf_push_back(ctx, line);
        break;
    }
    int point = 0;
    if (binary) {
        // Each point is two 8-byte doubles, time then voltage, hence 16 bytes a point and count *
        // 2 items in the read.
        std::vector<unsigned char> bytes(size_t(count) * 16);
        size_t got = io_read_data(ctx, 8, size_t(count) * 2, bytes.data());
        // Drops a time that has no voltage: 7 doubles read become 6, that is 3 points. A block
        // shorter than its count gives fewer points and no error.
        got -= got % 2;
        // Byte order is decided once from the whole block, so all its values are treated alike.
        bool swap = binary_doubles_need_swap(bytes.data(), got, get_file_origin());
        for (size_t i = 0; i < got / 2; i++, point++) {
            double v[2];
            // Copied out because the byte buffer must not be read through a double pointer.
            std::memcpy(v, bytes.data() + 16 * i, 16);
            if (swap)
                swap_bytes(v, ZV_REAL, 2);
            if (int error = store_point(leaf, point, v[0], v[1]))
                return error;
        }
    } else {
        int got;
        while ((got = tabf_block_line(ctx, line, false, nullptr)) > 0) {
            const dio_parse &p = line.parse;
            double t, v;
            // The limit is tested before storing, so a text block may hold exactly max_points
            // points.
            if (!p.number(0, &t) || !p.number(1, &v) || point >= max_points) {
                dio_record_line(line.text.data());
                return DIO_ERR_FORMAT;
            }
            if (int error = store_point(leaf, point, t, v))
                return error;
            point++;
        }
        if (got < 0)
            return DIO_ERR_PARSE;
    }
    // Index -1 addresses the independent and 0 the first dependent. Scaling covers the whole leaf,
    // so it must run once, after the last point.
    scale_leaf_var(leaf, time_factor, -1);
    scale_leaf_var(leaf, voltage_factor, 0);
    return 0;
}

} // namespace

int tim_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    dio_file_desc *file = ctx->file;
    dio_tabf_options defaults;
    dio_tabf_options *options = tabf_reader_start(ctx, &defaults, 16);
    ZVvariableList *explicit_list = ZVvariableList_new();
    if (!explicit_list)
        return dio_finish(DIO_ERR_LIST_NEW);
    static const char *const names[] = {"TIMEDATA"};
    ZVvar *variable = nullptr;
    bool binary = false, first_block = true;
    long count = 0;
    int error = 0, new_variable = 0;
    // Each round takes the explicit variables, an optional count line and one block, in that
    // order. Failures leave by break so that the list is deleted below the loop.
    while (!error) {
        int at_end = 0;
        error = read_indep_vars(ctx, explicit_list, &new_variable, options->case_sensitive, &at_end);
        if (error || at_end)
            break;
        TabfLine line;
        int got = tabf_content_line(ctx, line, false);
        if (got == 0)
            break;
        if (got < 0) {
            error = DIO_ERR_PARSE;
            break;
        }
        // A line such as "NUMBER OF DATA 100" has its count in field 3 and announces binary
        // values. Any other line is handed back for get_block_type.
        if (strcasecmp(line.parse.field(0), "NUMBER") == 0) {
            long n = 0;
            if (!line.parse.integer(3, &n) || n < 0 || n > max_points) {
                dio_record_line(line.text.data());
                error = DIO_ERR_FORMAT;
                break;
            }
            count = n;
            binary = true;
        } else {
            tabf_push_back(ctx, line);
        }
        int kind = get_block_type(ctx, names, 1, nullptr);
        if (kind == -1)
            break;
        // A foreign block is skipped, but not once a count has been read, which is accepted only
        // with a TIMEDATA block.
        if (kind == -2) {
            if (binary) {
                error = DIO_ERR_FORMAT;
                break;
            }
            skip_block(ctx);
            continue;
        }
        // The variable's independents were fixed at the first block, so a new explicit variable
        // cannot be added any more.
        if (variable && new_variable) {
            error = DIO_ERR_FORMAT;
            break;
        }
        // The first block builds the variable; later ones only open another leaf in it.
        bool is_new = variable == nullptr;
        if (is_new) {
            ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
            error = !ind || !dep ? DIO_ERR_LIST_NEW : add_indep_vars_to_list(explicit_list, ind, 0);
            // time follows the explicit variables in the list and so becomes the innermost
            // independent, the one that runs within a leaf.
            if (!error && (ZVvarlist_add_variable(ind, "time", ZV_REAL, 0) < 0 ||
                           ZVvarlist_add_variable(dep, "voltage", ZV_REAL, 0) < 0))
                error = DIO_ERR_LIST_ADD;
            std::string name = file->name_kind == 3 ? std::string("TIMEDATA") : dio_join_name("TIMEDATA", file->path);
            error = build_block_variable(error, chain, &variable, manager, ind, dep, name.c_str(), file->path);
            if (error)
                break;
        }
        new_variable = 0;
        first_block = false;
        ZVdataNode *leaf = nullptr;
        error = tabf_open_leaf(variable, explicit_list, is_new, &leaf);
        if (error)
            break;
        error = parse_data_lines(ctx, leaf, binary, count);
        // Called before the loop tests the error, so a leaf with bad data is closed too.
        ZVvar_end_change(leaf);
    }
    (void)first_block;
    ZVvariableList_delete(explicit_list);
    return dio_finish(error);
}

namespace {

// State handed through the tree walk; error keeps the result for tim_writer, which does not use
// the walk's own return value.
struct TimWriter {
    dio_context *ctx;
    dio_tabf_options *options;
    bool binary;
    int error;
};

int write_tim_leaf(void *argument, ZVdataNode *leaf, void *user)
{
    TimWriter *w = static_cast<TimWriter *>(user);
    ZVvar *variable = static_cast<ZVvar *>(argument);
    int points = ZVdataNode_point_count(leaf);
    // A leaf without an independent gets the nonexistent type and is refused by the check below.
    int independent = leaf->independent ? leaf->independent->type : ZV_NONEXISTENT;
    int dependent = variable->control->dependents->descriptions[0]->type;
    if ((independent != ZV_REAL && independent != ZV_INTEGER) ||
        (dependent != ZV_REAL && dependent != ZV_INTEGER && dependent != ZV_COMPLEX))
        return w->error = DIO_ERR_TYPE;
    if ((w->error = write_indep_values(variable, leaf, w->ctx, w->options->independent_precision, 1)) != 0)
        return w->error;
    const char *end = w->binary ? host_line_end_extra() : "";
    std::vector<std::string> header;
    // Puts the count in field 3 and ahead of BEGIN, exactly where tim_reader looks for it.
    if (w->binary)
        header.push_back("NUMBER OF DATA " + std::to_string(points));
    header.push_back("BEGIN TIMEDATA");
    if (const char *option = ZVattribute_get_variable(&leaf->attributes, "option_line"))
        header.push_back(option);
    const char *format = ZVattribute_get_variable(&leaf->attributes, "format_line");
    // A format line kept by parse_data_lines is written back as it was; otherwise a default takes
    // its place.
    header.push_back(format ? format : "% t v");
    for (const std::string &line : header)
        if (!io_write_line(w->ctx, 1, (line + end).c_str()))
            return w->error = DIO_ERR_WRITE_LINE;
    for (int p = 0; p < points; p++) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, p);
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, p);
        if (!x || !cells)
            return w->error = DIO_ERR_DEP_CELL;
        if (!x->assigned || !cells[0].assigned)
            return w->error = DIO_ERR_ELEMENT;
        // Integers are widened to double, so both output forms deal with one type only.
        double v[2] = {independent == ZV_INTEGER ? double(x->value.integer) : x->value.real,
                       dependent == ZV_INTEGER ? double(cells[0].value.integer) : cells[0].value.real};
        if (w->binary) {
            // Time and voltage go out as one 16-byte pair, the layout parse_data_lines reads.
            if (io_write_data(w->ctx, 8, 2, v) != 2)
                return w->error = DIO_ERR_WRITE_DATA;
            continue;
        }
        std::string line = fill_line(v, nullptr, 1, w->options->independent_precision, ' ') + " " +
                           fill_line(v + 1, nullptr, 1, w->options->value_precision, ' ');
        if (!io_write_line(w->ctx, 1, line.c_str()))
            return w->error = DIO_ERR_WRITE_LINE;
    }
    // A binary block has no END line; its length is given by the count in front of it.
    if (!w->binary && !io_write_line(w->ctx, 1, "END"))
        return w->error = DIO_ERR_WRITE_LINE;
    return 0;
}

} // namespace

int tim_writer(dio_context *ctx, ZVvar *chain)
{
    if (!chain)
        return DIO_ERR_VAR_NEW;
    dio_tabf_options defaults;
    int error = 0;
    dio_tabf_options *options = tabf_writer_start(ctx, chain, &defaults, 16, &error);
    if (error)
        return error;
    // Subtype 17 selects binary values, any other subtype text.
    TimWriter w{ctx, options, options->subtype == 17, 0};
    // Walks only the first variable of the chain, one block per leaf.
    ZVvar_foreach_node(chain, chain->top_node, nullptr, write_tim_leaf, &w);
    return w.error;
}
