// S-parameter option-line files: one "#" option line (unit, parameter type,
// format, reference resistance), then one block of numbers per frequency, and
// for two-ports optional noise lines.
#include <cmath>
#include <cstring>
#include <strings.h>

#include "dio/dio_internal.h"

namespace {

// Upper bound for a matrix size; ts_get_numports stops counting values past 2 * 99 * 99 = 19602,
// and sparam_reader refuses a larger port count.
const int max_ports = 99;

// Gives 0 unless the field is exactly one character long, so words of the option line such as a
// unit or a format can never be taken for a parameter type.
int type_letter_index(const char *field)
{
    if (!field[0] || field[1])
        return 0;
    return ts_name_to_type(field);
}

// Counts the fields of one line for the port count; an option line counts as
// no line while the type is unknown and names the type.
int ts_num_tokens(char *line, int *type)
{
    // The comment is cut off in the caller's buffer, so the line is shortened for good.
    if (char *bang = std::strchr(line, '!'))
        *bang = '\0';
    dio_parse parse;
    dio_parline(line, " ,\t\r", nullptr, '\0', &parse);
    if (parse.count() > 0 && parse.field(0)[0] == '#' && *type == 0) {
        for (int i = 0; i < parse.count(); i++) {
            const char *f = parse.field(i);
            // The type letter may be glued to the mark: "#S" is looked up as "S", while a lone "#"
            // gives an empty string and so 0.
            int t = type_letter_index(i == 0 ? f + 1 : f);
            if (t) {
                *type = t;
                break;
            }
        }
        // An option line that names no type means type 1. Setting it here also stops the search on
        // later lines.
        if (*type == 0)
            *type = 1;
        return 0;
    }
    return parse.count();
}

// Finds the port count from the shape of the first data block. Three fields mean one port and
// seven mean three ports. Nine fields fit two ports or more than three, so the values up to the
// next nine-field line are added up. The line size and the read position are put back, because
// sparam_reader reads the same lines again. A shape that fits nothing gives 0.
int ts_get_numports(dio_context *ctx, int *type)
{
    // Counting reads ahead and must seek back, so other access modes get 0 and need a port count
    // stated in the options.
    if (ctx->access_mode != DIO_ACCESS_FILE && ctx->access_mode != DIO_ACCESS_STREAM)
        return 0;
    long start = io_tell(ctx);
    int saved_size = ctx->line_size;
    ctx->line_size = 1025;
    std::vector<char> line(1025);
    int first = 0, ports = 0;
    while (io_read_line(ctx, line.data())) {
        first = ts_num_tokens(line.data(), type);
        if (first > 0)
            break;
    }
    if (first == 3)
        ports = 1;
    else if (first == 7)
        ports = 3;
    else if (first == 9) {
        // Nine fields are the frequency and eight numbers. A four-port block goes on with three
        // lines of eight: 8 + 24 = 32 numbers, 16 pairs, so 4 ports. A two-port block is followed
        // at once by another nine-field line and stays at 8 numbers, 4 pairs, 2 ports.
        long total = 8;
        while (io_read_line(ctx, line.data())) {
            int n = ts_num_tokens(line.data(), type);
            if (n == 9)
                break;
            total += n;
            if (total > 2L * max_ports * max_ports)
                break;
        }
        if (total % 2 == 0) {
            long pairs = total / 2;
            int n = 2;
            while (long(n) * n < pairs && n <= max_ports)
                n++;
            // Only a perfect square can be a full matrix; for any other number of pairs ports
            // stays 0.
            if (long(n) * n == pairs)
                ports = n;
        }
    }
    if (*type == 0)
        *type = 1;
    ctx->line_size = saved_size;
    io_seek(ctx, start, SEEK_SET);
    return ports;
}

// A Touchstone file of version 2 opens with a "[Version]" keyword line and
// keeps its data in keyword sections this reader does not read. True, with
// that line recorded for the message, when the first line that is neither
// empty nor a comment is one; the file is read from where it was again.
bool opens_with_version_keyword(dio_context *ctx)
{
    if (ctx->access_mode != DIO_ACCESS_FILE && ctx->access_mode != DIO_ACCESS_STREAM)
        return false;
    long start = io_tell(ctx);
    int saved_size = ctx->line_size;
    ctx->line_size = 1024;
    std::vector<char> line(1024);
    bool found = false;
    // Counts lines from the current position, blank and comment lines included, so the recorded
    // number is right only when reading starts at the top.
    for (int number = 1; io_read_line(ctx, line.data()); ++number) {
        const char *text = line.data();
        while (*text == ' ' || *text == '\t' || *text == '\r')
            ++text;
        if (*text == '\0' || *text == '!')
            continue;
        if (strncasecmp(text, "[version]", 9) == 0) {
            errStat.line_number = number;
            dio_record_line(line.data());
            found = true;
        }
        // The first line with content decides, whether or not it is the keyword.
        break;
    }
    ctx->line_size = saved_size;
    io_seek(ctx, start, SEEK_SET);
    return found;
}

// Declares the columns of the data tree in the order in which the cells are later indexed: the
// matrix row by row, then, for type 1 only, one PortZ per port. PortZ[1] therefore sits at index
// ports * ports, the offset sparam_reader passes to fill_portz. Returns at the first name that
// cannot be added and leaves the lists to the caller.
int add_to_list(ZVvariableList *ind, ZVvariableList *dep, int ports, int type)
{
    if (ZVvarlist_add_variable(ind, "freq", ZV_REAL, 1) < 0)
        return DIO_ERR_LIST_ADD;
    char letter = ts_type_to_name(type)[0];
    char name[64];
    // Type 6 names its columns by letters without indices: k = 25 gives Z, k = 26 gives AA and k =
    // 52 gives BA.
    if (type == 6) {
        for (int k = 0; k < ports * ports; k++) {
            // A, B, ... Z, then AA, AB, ...
            if (k < 26)
                std::snprintf(name, sizeof name, "%c", 'A' + k);
            else
                std::snprintf(name, sizeof name, "%c%c", 'A' + k / 26 - 1, 'A' + k % 26);
            if (ZVvarlist_add_variable(dep, name, ZV_COMPLEX, 1) < 0)
                return DIO_ERR_LIST_ADD;
        }
        return 0;
    }
    for (int i = 1; i <= ports; i++)
        for (int j = 1; j <= ports; j++) {
            std::snprintf(name, sizeof name, "%c[%d,%d]", letter, i, j);
            if (ZVvarlist_add_variable(dep, name, ZV_COMPLEX, 10) < 0)
                return DIO_ERR_LIST_ADD;
        }
    if (type == 1)
        for (int i = 1; i <= ports; i++) {
            std::snprintf(name, sizeof name, "PortZ[%d]", i);
            if (ZVvarlist_add_variable(dep, name, ZV_REAL, 10) < 0)
                return DIO_ERR_LIST_ADD;
        }
    return 0;
}

// The order of the dependents is fixed: fill_noise_data writes Sopt, NFmin, Rn and PortZ[1] to
// cells 0 to 3 by number. Reordering these calls means changing that method too.
int add_noise(ZVvariableList *ind, ZVvariableList *dep)
{
    if (ZVvarlist_add_variable(ind, "freq", ZV_REAL, 5) < 0 || ZVvarlist_add_variable(dep, "Sopt", ZV_COMPLEX, 5) < 0 ||
        ZVvarlist_add_variable(dep, "NFmin", ZV_REAL, 5) < 0 || ZVvarlist_add_variable(dep, "Rn", ZV_REAL, 5) < 0 ||
        ZVvarlist_add_variable(dep, "PortZ[1]", ZV_REAL, 10) < 0)
        return DIO_ERR_LIST_ADD;
    return 0;
}

// Stores one noise line: frequency, noise figure, magnitude, angle, normalised resistance. The
// caller has already stored field 0. All four numbers are parsed before a cell is touched, so a
// malformed line leaves the point's dependents unassigned.
int fill_noise_data(const dio_parse &parse, ZVdataNode *leaf, int point, int code, double resistance)
{
    double nf, mag, angle, rn;
    if (!parse.number(1, &nf) || !parse.number(2, &mag) || !parse.number(3, &angle) || !parse.number(4, &rn))
        return DIO_ERR_FORMAT;
    ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, point);
    if (!cells)
        return DIO_ERR_DEP_CELL;
    store_complex_cell(&cells[0], mag, angle, code);
    cells[1].value.real = nf;
    // The file gives Rn divided by the reference resistance: 0.4 at 50 ohms is stored as 20.
    // write_N_data divides again.
    cells[2].value.real = rn * resistance;
    cells[3].value.real = resistance;
    for (int k = 0; k < 4; k++)
        cells[k].assigned = 1;
    return 0;
}

ZVdataNode *leaf_of(ZVvar *variable, ZVvariableList *ind)
{
    return ZVvar_get_data_node(variable, variable->top_node->level, ind, 1, nullptr, 1);
}

} // namespace

// Settles the type and port count first, since they fix the columns of the tree and the line
// lengths to expect. It then builds the tree and reads line by line, telling the kinds of line
// apart by their field count alone. Normalised values are scaled back once all points are in. The
// type, port count and frequency unit found are written back into the file's options when it has
// them.
int sparam_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    dio_file_desc *file = ctx->file;
    dio_reset_error(file);
    dio_sparam_options defaults;
    dio_default_sparam_options(&defaults);
    dio_sparam_options *options = file->options ? static_cast<dio_sparam_options *>(file->options) : &defaults;
    const char *stem = file->path;
    // Must come before the port count, which would otherwise count the fields of keyword lines as
    // data.
    if (opens_with_version_keyword(ctx))
        return dio_finish(DIO_ERR_TOUCHSTONE_VERSION);
    int type = options->parameter_type;
    int ports = options->port_count;
    // One scan supplies whichever of the two is unknown; a port count given in the options wins
    // over the counted one.
    if (ports == 0 || type == 0) {
        int counted = ts_get_numports(ctx, &type);
        if (ports == 0)
            ports = counted;
    }
    if (type < 1 || type > 6)
        type = 1;
    options->parameter_type = type;
    options->port_count = ports;
    // A failed count arrives here as 0 ports. Types 4 and 5 are accepted for two-ports only.
    if (ports <= 0 || ports > max_ports || ((type == 4 || type == 5) && ports != 2))
        return dio_finish(DIO_ERR_PORT_LIMITS);

    int P = ports * ports;
    // Field count of a line that opens a new point: 3 for one port, 7 for three, otherwise 9, the
    // frequency and four pairs. It is always odd, while continuation lines hold whole pairs and
    // are even.
    int L = ports == 1 || ports == 3 ? 2 * ports + 1 : 9;
    char letter = ts_type_to_name(type)[0];
    ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
    if (!ind || !dep) {
        ZVvariableList_delete(ind);
        ZVvariableList_delete(dep);
        return dio_finish(DIO_ERR_LIST_NEW);
    }
    int error = add_to_list(ind, dep, ports, type);
    ZVvar *data = nullptr;
    if (!error) {
        std::string name = file->name_kind == 3 ? std::string("ACDATA") : dio_join_name("ACDATA", stem);
        error = build_zvvar_list(chain, &data, manager, ind, dep, name.c_str(), stem);
    }
    // Without a tree nothing has taken over the two lists, so they are deleted here; once data is
    // set they are left alone.
    if (!data) {
        ZVvariableList_delete(ind);
        ZVvariableList_delete(dep);
        return dio_finish(error ? error : DIO_ERR_VAR_NEW);
    }
    ZVdataNode *leaf = leaf_of(data, ind);
    if (!leaf)
        return dio_finish(DIO_ERR_DATA_NODE);
    ZVvar_start_change(leaf);

    ZVvar *noise = nullptr;
    ZVdataNode *noise_leaf = nullptr;
    ZVvariableList *noise_ind = nullptr;
    std::string format_text = "ma", unit_text = "hz", resistance_text = "50.0";
    double R = 50.0;
    // point is the index of the current point, -1 before the first; filled counts the complex
    // values stored in it.
    int seen_option = 0, point = -1, filled = 0, noise_point = 0;
    // F is the format asked for, where 0 keeps the file's own. code and noise_code are the
    // conversions to it, chosen at the first data line.
    int code = 0, noise_code = 0, F = options->data_format;
    std::vector<char> line(1024);
    ctx->line_size = 1024;
    while (!error && io_read_line(ctx, line.data())) {
        errStat.line_number++;
        dio_parse parse;
        if (!dio_parline(line.data(), " ,\t\r", "()#%=", '!', &parse)) {
            error = DIO_ERR_PARSE;
            break;
        }
        int n = parse.count();
        if (n == 0)
            continue;
        // Only the first option line counts. Later ones are skipped, as is one that comes after
        // data has begun.
        if (std::strcmp(parse.field(0), "#") == 0) {
            if (!seen_option) {
                option_line(parse, &format_text, &unit_text, &resistance_text);
                R = std::strtod(resistance_text.c_str(), nullptr);
                options->frequency_unit = name_to_funit(unit_text.c_str());
                seen_option = 1;
            }
            continue;
        }
        if (n == L) {
            // The previous point must hold its whole matrix before the next begins, for instance
            // 16 values for four ports.
            if (point >= 0 && filled != P) {
                error = DIO_ERR_TOO_FEW;
                break;
            }
            // Data with no option line before it gets the default format, unit and resistance, and
            // an option line further down can no longer change them.
            if (!seen_option) {
                format_text = "ma";
                options->frequency_unit = 4;
                resistance_text = "50.0";
                R = 50.0;
                seen_option = 1;
            }
            // The conversion is settled once, when the file's format is known. The attribute must
            // name the format the cells will really hold, so it changes to the requested one only
            // if there is a conversion to apply; the writer relies on it.
            if (point < 0) {
                std::string stored = format_text;
                if (F) {
                    code = determine_eqn(F, format_text.c_str());
                    if (code)
                        stored = zfmt_to_name(F);
                    // Noise lines give the reflection as magnitude and angle whatever the option
                    // line says, so their conversion starts from "ma".
                    noise_code = determine_eqn(F, "ma");
                }
                char type_text[2] = {letter, 0};
                error = store_option_line_attributes(leaf, "hz", stored.c_str(), type_text, resistance_text.c_str());
                if (error)
                    break;
            }
            point++;
            error = set_freq_value(leaf, parse, 0, point, options->frequency_unit);
            if (error)
                break;
            if (ports == 2) {
                // A two-port line lists 11, 21, 12, 22, while the cells run 11, 12, 21, 22, so the
                // two middle pairs change places. Larger matrices come row by row and need no such
                // table.
                static const int order[8] = {1, 2, 5, 6, 3, 4, 7, 8};
                error = fill_2port_values(parse, leaf, point, 0, code, order, 4);
                filled = 4;
            } else {
                filled = 0;
                // The last argument is 1 here, where field 0 is the frequency, and 0 for a
                // continuation line, which starts with a value.
                error = fill_values(parse, leaf, point, F && code, &filled, code, 1);
            }
            continue;
        }
        // Five fields in a two-port file are a noise line, as a two-port point always takes nine.
        // The noise tree is built at the first one, so a file without noise gets none.
        if (n == 5 && ports == 2) {
            if (!noise) {
                noise_ind = ZVvariableList_new();
                ZVvariableList *noise_dep = ZVvariableList_new();
                if (!noise_ind || !noise_dep || (error = add_noise(noise_ind, noise_dep)) != 0) {
                    ZVvariableList_delete(noise_ind);
                    ZVvariableList_delete(noise_dep);
                    noise_ind = nullptr;
                    // add_noise is not called when a list is null, so error is still 0 in that
                    // case and needs a code of its own.
                    if (!error)
                        error = DIO_ERR_LIST_NEW;
                    break;
                }
                std::string name = file->name_kind == 3 ? std::string("NDATA") : dio_join_name("NDATA", stem);
                error = build_zvvar_list(chain, &noise, manager, noise_ind, noise_dep, name.c_str(), stem);
                if (!noise) {
                    ZVvariableList_delete(noise_ind);
                    ZVvariableList_delete(noise_dep);
                    noise_ind = nullptr;
                    break;
                }
                noise_leaf = leaf_of(noise, noise_ind);
                if (!noise_leaf) {
                    error = DIO_ERR_DATA_NODE;
                    break;
                }
                // The noise reflection is kept in its own stated format.
                const char *stored = F && noise_code ? zfmt_to_name(F) : "ma";
                // write_N_data reads this attribute to choose its conversion, so it has to match
                // what fill_noise_data stores.
                if (!ZVattribute_update_variable(&noise_leaf->attributes, "data_format", stored)) {
                    error = DIO_ERR_ATTRIBUTE;
                    break;
                }
                ZVvar_start_change(noise_leaf);
            }
            // Noise points have their own index, starting at 0. An error set here ends the reading
            // through the loop condition.
            error = set_freq_value(noise_leaf, parse, 0, noise_point, options->frequency_unit);
            if (!error)
                error = fill_noise_data(parse, noise_leaf, noise_point, F ? noise_code : 0, R);
            noise_point++;
            continue;
        }
        // A continuation line of the current point.
        if (n % 2 != 0) {
            error = DIO_ERR_FORMAT;
            break;
        }
        // Checked before storing, so no value lands past the matrix. With four ports, filled goes
        // 4, 8, 12, 16; one more line of eight fields would make 20 and is refused as too many.
        if (point < 0 || filled + n / 2 > P) {
            error = point < 0 || filled == 0 ? DIO_ERR_TOO_FEW : DIO_ERR_TOO_MANY;
            break;
        }
        error = fill_values(parse, leaf, point, F && code, &filled, code, 0);
    }
    if (error) {
        dio_record_line(line.data());
        return dio_finish(error);
    }
    // Type 1 values stay as they are and R goes into the PortZ cells. Types 2 to 5 are scaled by R
    // instead, and type 6 gets neither.
    if (type == 1)
        error = fill_portz(leaf, ports, P, R);
    else if (type >= 2 && type <= 5)
        error = unnormalize(leaf, type, ports, 0, R);
    ZVvar_end_change(leaf);
    if (noise_leaf)
        ZVvar_end_change(noise_leaf);
    return dio_finish(error);
}

// ---------------------------------------------------------------- writer

namespace {

// Writes the points in the line layout that sparam_reader expects. code is the conversion from the
// stored format to the requested one. An unassigned frequency or value ends the writing with an
// error, and lines already written stay in the file.
int write_S_data(ZVdataNode *leaf, dio_context *ctx, dio_sparam_options *options, int code, double R, int type,
                 int ports)
{
    if (type != 1 && type != 6) {
        // The reader scaled these types with R; the reciprocal takes them back to normalised
        // values, for example 0.02 for 50 ohms.
        int error = unnormalize(leaf, type, ports, 0, 1.0 / R);
        if (error)
            return error;
    }
    int per_line = ports == 1 ? 1 : ports == 3 ? 3 : 4;
    int F = options->data_format;
    // Continuation lines start with this blank run in the place where the first line has the
    // frequency.
    std::string blank(size_t(options->frequency_precision + 6), ' ');
    for (int p = 0; p < ZVdataNode_point_count(leaf); p++) {
        ZVdataElement *x, *cells;
        if (int error = point_cells(leaf, p, &x, &cells))
            return error;
        if (!x->assigned)
            return DIO_ERR_ELEMENT;
        double frequency = convert_freq(x->value.real, options->frequency_unit);
        std::string line = fill_line(&frequency, nullptr, 1, options->frequency_precision, ' ');
        int short_group = 0;
        // A two-port point is one line; larger matrices put each row on its own lines.
        int row_length = ports == 2 ? 4 : ports;
        int rows = ports == 2 ? 1 : ports;
        for (int r = 0; r < rows; r++) {
            // A row longer than four pairs is split: with five ports g = 0 writes four pairs and g
            // = 4 the remaining one. No line carries more than four pairs, which is what values[8]
            // holds.
            for (int g = 0; g < row_length; g += per_line) {
                int count = row_length - g < per_line ? row_length - g : per_line;
                double values[8];
                for (int k = 0; k < count; k++) {
                    ZVdataElement &cell = cells[r * row_length + g + k];
                    if (!cell.assigned)
                        return DIO_ERR_ELEMENT;
                    values[2 * k] = cell.value.complex_value[0];
                    values[2 * k + 1] = cell.value.complex_value[1];
                }
                // Counterpart of the order table in sparam_reader: the cells are row by row, the
                // two-port line is column by column.
                if (ports == 2)
                    reArrange_values(values);
                if (F && code)
                    xform_data(values, 0, 2 * count, code);
                line += " " + fill_line(values, nullptr, 2 * count, options->value_precision, ' ');
                if (!io_write_line(ctx, 1, line.c_str()))
                    return DIO_ERR_WRITE_LINE;
                line = blank;
                if (count < per_line)
                    short_group = 1;
            }
        }
        // An empty line separates the points of matrices with more than two ports; the reader
        // skips it.
        if ((ports > 2 || short_group) && ports != 1 && !io_write_line(ctx, 1, ""))
            return DIO_ERR_WRITE_LINE;
    }
    return 0;
}

int write_N_data(ZVvar *noise, dio_context *ctx, dio_sparam_options *options, const char *s_format, double R)
{
    int sopt = get_var_index(noise, "Sopt", 1, 0), nf = get_var_index(noise, "NFmin", 1, 0),
        rn = get_var_index(noise, "Rn", 1, 0);
    // A tree that lacks one of the three noise quantities is no error: nothing is written and the
    // caller goes on.
    if (sopt < 0 || nf < 0 || rn < 0)
        return 0;
    ZVvariableList *dep = noise->control->dependents;
    if (dep->descriptions[sopt]->type != ZV_COMPLEX || dep->descriptions[nf]->type != ZV_REAL ||
        dep->descriptions[rn]->type != ZV_REAL)
        return DIO_ERR_TYPE;
    ZVdataNode *leaf = get_first_leaf(noise, 0);
    if (!leaf)
        return DIO_ERR_TOP_NODE;
    const char *stored = ZVattribute_get_variable(&leaf->attributes, "data_format");
    // The target is the fixed format 1, not the requested one, because noise lines do not follow
    // the option line's format. Without a requested format the pair is written as stored. A noise
    // tree with no format of its own is taken to use that of the S-data.
    int code = options->data_format ? determine_eqn(1, stored ? stored : s_format) : 0;
    for (int p = 0; p < ZVdataNode_point_count(leaf); p++) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, p);
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, p);
        if (!x || !cells)
            return DIO_ERR_DEP_CELL;
        if (!x->assigned || !cells[sopt].assigned || !cells[nf].assigned || !cells[rn].assigned)
            return DIO_ERR_ELEMENT;
        double values[5] = {convert_freq(x->value.real, options->frequency_unit), cells[nf].value.real,
                            cells[sopt].value.complex_value[0], cells[sopt].value.complex_value[1],
                            cells[rn].value.real / R};
        // Only the two numbers of the reflection, at indices 2 and 3, are converted.
        if (code)
            xform_data(values + 2, 0, 2, code);
        std::string line = fill_line(values, nullptr, 5, options->value_precision, ' ');
        size_t start = line.find_first_not_of(' ');
        if (!io_write_line(ctx, 1, start == std::string::npos ? "" : line.c_str() + start))
            return DIO_ERR_WRITE_LINE;
    }
    return 0;
}

} // namespace

// Finds the first tree holding a [1,1] element of types 1 to 5, settles ports and resistance, then
// writes attributes, option line, data and noise in that order. The option line must precede the
// numbers because it says how to read them, and noise lines follow the last point.
int sparam_writer(dio_context *ctx, ZVvar *chain)
{
    dio_sparam_options defaults;
    dio_default_sparam_options(&defaults);
    dio_sparam_options *options =
        ctx->file->options ? static_cast<dio_sparam_options *>(ctx->file->options) : &defaults;
    ZVvar *data = nullptr;
    int type = 0;
    for (int t = 1; t <= 5 && !data; t++) {
        std::string name = std::string(ts_type_to_name(t)) + "[1,1]";
        data = find_tree_with_depvar(chain, name.c_str());
        if (data)
            type = t;
    }
    if (!data)
        return DIO_ERR_TYPE;
    options->parameter_type = type;
    ZVdataNode *leaf = get_first_leaf(data, 1);
    if (!leaf)
        return DIO_ERR_TOP_NODE;
    int ports = options->port_count > 0 ? options->port_count : check_params_get_numports(leaf, type);
    options->port_count = ports;
    // Guards the cell indexing in write_S_data: three ports need at least 9 dependents.
    if (ports <= 0 || ports * ports > leaf->control->dependents->count)
        return DIO_ERR_FORMAT;
    // Data without reference-impedance dependents were normalised to the
    // resistance their read recorded; that is the one to normalise back to.
    double R = get_portz(data);
    const char *norm_res = ZVattribute_get_variable(&leaf->attributes, "norm_res");
    if (get_var_index(data, "PortZ", 1, 5) < 0 && norm_res && std::strtod(norm_res, nullptr) > 0)
        R = std::strtod(norm_res, nullptr);
    // Next in line is the resistance from the options, and after that 50 with a warning. R must
    // not be zero, as the writing divides by it.
    if (R == 0.0)
        R = options->reference_resistance;
    if (R == 0.0) {
        R = 50.0;
        std::fprintf(stderr, "Warning: reference resistance not found/specified ... assuming %g\n", R);
    }
    ZVvar *noise = nullptr;
    if (ports == 2) {
        noise = find_tree_with_depvar(chain, "Sopt");
        // One option line carries one resistance for both blocks, so noise data with another
        // reference is left out with a warning while the S-data is still written.
        if (noise && noise != data && get_portz(noise) != R) {
            std::fprintf(stderr,
                         "Reference resistance for noise parameters %g different from S-data %g: noise data will "
                         "not be written\n",
                         get_portz(noise), R);
            noise = nullptr;
        }
    }
    int error = write_attributes(chain, ctx, '!');
    if (error)
        return error;
    std::string option;
    error = construct_option_line(leaf, ts_type_to_name(type)[0], options->frequency_unit, options->data_format, R,
                                  &option);
    if (error)
        return error;
    if (!io_write_line(ctx, 1, option.c_str()) || !io_write_line(ctx, 1, (std::string("! ") + data->name).c_str()))
        return DIO_ERR_WRITE_LINE;
    const char *stored = ZVattribute_get_variable(&leaf->attributes, "data_format");
    std::string s_format = stored ? stored : "RI";
    int code = determine_eqn(options->data_format, s_format.c_str());
    error = write_S_data(leaf, ctx, options, code, R, type, ports);
    if (!error && noise)
        error = write_N_data(noise, ctx, options, s_format.c_str(), R);
    return error;
}
