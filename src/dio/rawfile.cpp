// Rawfile reader: the text-or-binary result files of the rawfile writer, in
// both of its dialects (the system's own with outer sweep variables and a
// byte-order mark, and the nutmeg dialect), back into dataset variables.
// Each plot becomes, or adds one sweep position to, one variable.
#include <climits>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "dio/dio_internal.h"
#include "dio/tabf.h"

namespace {

// The buffer size of a Line, which rawfile_reader also puts into ctx->line_size before the first
// read. The two must stay equal, because read_line hands io_read_line a bare pointer without a
// length.
const int line_size = 1024;
// Limit of 1048576 for the sweep and variable counts a header may announce. A larger count is a
// format error, so the casts from long to int in read_header lose nothing.
const int max_variables = 1 << 20;

// One line as raw text, file offset and clumps. The clump offsets point into the text, so
// rest_of_line and push_back are valid until the next read_line replaces all three.
struct Line {
    std::vector<char> text = std::vector<char>(line_size);
    long start = 0;
    dio_parse parse;
};

// Clumps separated by blanks and tabs (and commas when asked); "=" is a clump
// of its own; ";" starts a comment. Quoted text stays one clump, quotes kept.
int split(const char *line, bool commas, dio_parse *out)
{
    // The three lists grow together, so one index gives a clump's text, its first offset and the
    // offset past its end. For example, a="x y";z gives the clumps a (0 to 1), = (1 to 2) and "x
    // y" (2 to 7), and stops at the semicolon.
    out->fields.clear();
    out->starts.clear();
    out->ends.clear();
    const char *delimiters = commas ? " \t\r," : " \t\r";
    int i = 0;
    while (line[i] && line[i] != ';') {
        if (std::strchr(delimiters, line[i])) {
            i++;
            continue;
        }
        int start = i;
        if (line[i] == '=') {
            i++;
        } else {
            bool quoted = false;
            // Within quotes, blanks, "=" and ";" are plain text. A quote that is never closed
            // carries the clump to the end of the line.
            while (line[i] && (quoted || (line[i] != ';' && line[i] != '=' && !std::strchr(delimiters, line[i])))) {
                if (line[i] == '"')
                    quoted = !quoted;
                i++;
            }
        }
        out->fields.emplace_back(line + start, size_t(i - start));
        out->starts.push_back(start);
        out->ends.push_back(i);
    }
    return 1;
}

// Notes the offset before reading, which is what lets push_back return to this line. A blank line
// also gives 1, so callers test the clump count themselves. With commas set, "1.0,2.0" yields two
// clumps.
int read_line(dio_context *ctx, Line &line, bool commas = false)
{
    line.start = io_tell(ctx);
    if (!io_read_line(ctx, line.text.data()))
        return 0;
    errStat.line_number++;
    split(line.text.data(), commas, &line.parse);
    return 1;
}

// Undoes the last read_line, both the file position and the line count, so that the next reader
// meets the same line and error messages keep the right number.
void push_back(dio_context *ctx, const Line &line)
{
    io_seek(ctx, line.start, SEEK_SET);
    errStat.line_number--;
}

// Cuts from the raw text, so inner spacing, quotes and a trailing comment are kept. A clump number
// past the last one gives an empty string.
std::string rest_of_line(const Line &line, int clump)
{
    if (clump >= line.parse.count())
        return "";
    return std::string(line.text.data() + line.parse.starts[size_t(clump)]);
}

bool keyword(const Line &line, int clump, const char *word) { return strcasecmp(line.parse.field(clump), word) == 0; }

// The whole clump must be a number: "1.5V" and an empty clump are refused. The output may have
// been written even when the result is false, so use it only on success.
bool read_number(const char *text, double *value)
{
    char *end = nullptr;
    if (!*text)
        return false;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

// "AC Analysis" becomes "AC.Analysis": the first blank turns into a dot, the
// name ends at the second, and bracketed sweep indexes are left out.
std::string variable_name_of(const std::string &plot_name)
{
    // "DC transfer characteristic" gives "DC.transfer", and "tran1[3] Analysis" gives
    // "tran1.Analysis". Plots that differ only in their sweep index thus share a name, which is
    // how read_header finds the variable to continue.
    std::string text = plot_name;
    size_t first = text.find_first_not_of(" \t");
    text = first == std::string::npos ? "" : text.substr(first);
    size_t end = text.find_last_not_of(" \t\r");
    text = end == std::string::npos ? "" : text.substr(0, end + 1);
    size_t blank = text.find(' ');
    if (blank != std::string::npos) {
        text[blank] = '.';
        size_t second = text.find(' ', blank + 1);
        if (second != std::string::npos)
            text.resize(second);
    }
    std::string name;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '[') {
            // A bracket that is never closed ends the name, so "AC[2" gives "AC".
            size_t close = text.find(']', i);
            if (close == std::string::npos)
                break;
            i = close;
            continue;
        }
        name += text[i];
    }
    // read_header looks variables up by this shortened name, so plots whose names agree in the
    // first 83 characters count as the same variable.
    if (name.size() > 83)
        name.resize(83);
    if (name.empty())
        name = "plot";
    return name;
}

// A dependent as the file declares it, selected or not, in file order. The kept field is 1 or 0 so
// that read_header can add it up.
struct FileVariable {
    std::string name;
    int type;
    int kept;
};

// What a header says about its plot, filled by read_header and used by the two value readers. For
// a new plot the lists belong to this object until a variable has been built from them; for a
// continuing plot they stay null and the variable is one already in the chain.
struct Plot {
    bool complex = false;
    bool binary = false;
    int sweep_count = 0;
    int variable_count = 0;
    // Stays -1 when the header gives no usable count. Text values are read up to their end mark
    // and do not need it; binary values without the system mark do.
    long point_count = -1;
    bool is_new = false;
    bool named = false;
    std::string name;
    ZVvar *variable = nullptr;
    ZVvariableList *independents = nullptr;
    ZVvariableList *dependents = nullptr;
    std::vector<FileVariable> file_dependents;
    bool has_independent_line = false;
    int independent_type = ZV_NONEXISTENT;
    long binary_offset = -1;
};

// An empty selection keeps every variable. Names are compared without regard to case.
bool selected(const dio_file_desc *file, const std::string &name)
{
    if (file->selected_count <= 0 || !file->selected_names)
        return true;
    for (int i = 0; i < file->selected_count; i++)
        if (file->selected_names[i] && strcasecmp(file->selected_names[i], name.c_str()) == 0)
            return true;
    return false;
}

// An unknown word repeats the type handed in, which is that of the preceding variable line. Only
// the first three letters of "int" count, so "integer" matches too.
int type_from_word(const char *word, int previous)
{
    if (strcasecmp(word, "real") == 0)
        return ZV_REAL;
    if (strncasecmp(word, "int", 3) == 0)
        return ZV_INTEGER;
    if (strcasecmp(word, "complex") == 0)
        return ZV_COMPLEX;
    if (strcasecmp(word, "string") == 0)
        return ZV_STRING;
    if (strcasecmp(word, "byte16") == 0)
        return ZV_BYTE16;
    return previous;
}

// The pointers are cleared because this runs more than once on the same plot: at a plot name and
// again in rawfile_reader after the header.
void release_lists(Plot &plot)
{
    ZVvariableList_delete(plot.independents);
    ZVvariableList_delete(plot.dependents);
    plot.independents = plot.dependents = nullptr;
}

// read_header hands the "Sweep" line back, so the first line read here still has its heading.
// "Sweep Variable: temp 27" has four clumps with the name at 2, while a following "temp 27" has it
// at 0. A new plot gains a real independent per line; a continuing plot moves the existing one to
// the new value.
int read_sweep_lines(dio_context *ctx, Plot &plot, Line &line)
{
    ZVvariableList *list = plot.is_new ? plot.independents : plot.variable->control->independents;
    for (int s = 0; s < plot.sweep_count; s++) {
        if (!read_line(ctx, line))
            return DIO_ERR_FORMAT;
        const dio_parse &p = line.parse;
        int name_clump = p.count() == 4 ? 2 : 0;
        std::string name = p.field(name_clump);
        std::string value_text = p.field(name_clump + 1);
        // The line was split without commas, so "1.5,0" is one clump. It is cut to "1.5" because
        // read_number refuses trailing text.
        size_t comma = value_text.find(',');
        if (comma != std::string::npos) // a complex sweep value: its real part
            value_text.resize(comma);
        double value;
        if (name.empty() || !read_number(value_text.c_str(), &value))
            return DIO_ERR_FORMAT;
        ZVdataElement element{};
        element.value.real = value;
        element.assigned = 1;
        if (plot.is_new) {
            int index = ZVvarlist_add_variable(list, name.c_str(), ZV_REAL, 0);
            if (index < 0)
                return DIO_ERR_LIST_ADD;
            if (set_value(list, &element, index, 0))
                return DIO_ERR_SET_VALUE;
            continue;
        }
        // The last independent is left out of the search: it is the plot's own sweep, added after
        // the outer ones by read_variable_lines.
        int index = get_var(list, list->count - 1, name.c_str());
        if (index < 0)
            return DIO_ERR_FORMAT;
        int error = update_sweep_position(list, index, &element, list->count - 1, 0);
        if (error)
            return error;
    }
    return 0;
}

// The text in "first" may be empty, when nothing follows the heading; it is then skipped and not
// counted. The number of lines wanted includes the independent. The flags and the variable count
// must come earlier in the header, since the default type and the number of lines to read depend
// on them.
int read_variable_lines(dio_context *ctx, const dio_file_desc *file, Plot &plot, Line &line, std::string first)
{
    int wanted = plot.variable_count > 0 ? plot.variable_count : 1;
    int previous_type = plot.complex ? ZV_COMPLEX : ZV_REAL;
    struct Entry {
        std::string name;
        int type;
        bool candidate;
        bool explicit_mark;
        std::string flags;
    };
    std::vector<Entry> entries;
    bool use_first = true;
    while (int(entries.size()) < wanted) {
        std::string text;
        if (use_first) {
            text = first;
            use_first = false;
        } else {
            if (!read_line(ctx, line))
                return DIO_ERR_FORMAT;
            text = line.text.data();
        }
        dio_parse p;
        split(text.c_str(), false, &p);
        if (p.count() == 0)
            continue;
        // Clump 0 is the variable's number and clump 1 its name. Since "=" is a clump of its own,
        // the word of "type=int" lies two clumps after "type".
        Entry e{p.field(1), plot.complex ? ZV_COMPLEX : ZV_REAL, false, false, ""};
        int indep_clump = -1;
        for (int c = 2; c < p.count(); c++) {
            if (strcasecmp(p.field(c), "type") == 0 && c + 2 < p.count())
                e.type = type_from_word(p.field(c + 2), previous_type);
            if (strcasecmp(p.field(c), "indep") == 0)
                indep_clump = c;
        }
        previous_type = e.type;
        e.explicit_mark = indep_clump >= 0;
        // An explicit mark decides; without one, only the first line is a candidate, and the first
        // candidate wins. Unmarked "0 time" and "1 out" make time the independent, while "0 a
        // indep=no" and "1 b indep=yes" make it b.
        e.candidate = indep_clump >= 0 ? strcasecmp(p.field(indep_clump + 2), "yes") == 0 : entries.empty();
        e.flags = p.count() > 2 ? text.substr(size_t(p.starts[2])) : "";
        entries.push_back(e);
    }
    int independent = -1;
    for (size_t i = 0; i < entries.size() && independent < 0; i++)
        if (entries[i].candidate)
            independent = int(i);
    // A plot of one unmarked variable (an operating point) holds a value,
    // not a sweep: it becomes a dependent over an unnamed independent.
    if (independent == 0 && entries.size() == 1 && !entries[0].explicit_mark)
        independent = -1;
    plot.has_independent_line = independent >= 0;
    plot.independent_type = independent >= 0 ? entries[size_t(independent)].type : ZV_NONEXISTENT;
    // Added after any sweep variables already read, so the plot's own independent is last in the
    // list. An operating point gets an entry of type ZV_NONEXISTENT, by which rawfile_reader later
    // knows that its points carry no sweep value.
    if (plot.is_new && ZVvarlist_add_variable(plot.independents,
                                              independent >= 0 ? entries[size_t(independent)].name.c_str() : nullptr,
                                              plot.independent_type, 0) < 0)
        return DIO_ERR_LIST_ADD;
    plot.file_dependents.clear();
    for (size_t i = 0; i < entries.size(); i++) {
        if (int(i) == independent)
            continue;
        // Unselected dependents are listed as well, because their values still take up places in
        // the file and the value readers must step over them.
        FileVariable fv{entries[i].name, entries[i].type, selected(file, entries[i].name) ? 1 : 0};
        plot.file_dependents.push_back(fv);
        if (plot.is_new && fv.kept) {
            int index = ZVvarlist_add_variable(plot.dependents, fv.name.c_str(), fv.type, 0);
            if (index < 0)
                return DIO_ERR_LIST_ADD;
            if (!ZVattribute_add_variable(&plot.dependents->descriptions[index]->attributes, "flags",
                                          entries[i].flags.c_str()))
                return DIO_ERR_ATTRIBUTE;
        }
    }
    return 0;
}

// Reads one plot header; the file position is left at the start of the values.
int read_header(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, const dio_file_desc *file, Plot &plot,
                Line &line, bool *at_end)
{
    *at_end = false;
    // Leaves at "Values:", at "Binary:" or at the end of the file. Reaching the end without a plot
    // name is no error: the variable is then null, and rawfile_reader stops.
    while (true) {
        if (!read_line(ctx, line)) {
            *at_end = true;
            break;
        }
        const dio_parse &p = line.parse;
        if (p.count() == 0)
            continue;
        if (keyword(line, 0, "PlotName:")) {
            plot.name = variable_name_of(rest_of_line(line, 1));
            plot.named = true;
            plot.variable = get_zvvar(*chain, plot.name.c_str());
            plot.is_new = plot.variable == nullptr;
            release_lists(plot); // a second plot name in one header starts again
            if (plot.is_new) {
                plot.independents = ZVvariableList_new();
                plot.dependents = ZVvariableList_new();
                if (!plot.independents || !plot.dependents)
                    return DIO_ERR_LIST_NEW;
            }
        } else if (!plot.named) {
            // Values before any plot name have no variable to hold them.
            return DIO_ERR_FORMAT;
        } else if (keyword(line, 0, "Flags:")) {
            plot.complex = strcasecmp(p.field(1), "complex") == 0;
            for (int c = 1; c < p.count(); c++)
                if (strcasecmp(p.field(c), "complex") == 0)
                    plot.complex = true;
        } else if (keyword(line, 0, "No.")) {
            // The number is clump 3 in "No. Sweep Variables: 2" but clump 2 in "No. Variables: 3".
            // A bad sweep or variable count is an error, whereas a bad point count is ignored and
            // leaves -1.
            long n = 0;
            if (keyword(line, 1, "Sweep")) {
                if (!p.integer(3, &n) || n < 0 || n > max_variables)
                    return DIO_ERR_FORMAT;
                plot.sweep_count = int(n);
            } else if (keyword(line, 1, "Variables:")) {
                if (!p.integer(2, &n) || n < 0 || n > max_variables)
                    return DIO_ERR_FORMAT;
                plot.variable_count = int(n);
            } else if (keyword(line, 1, "Points:")) {
                if (p.integer(2, &n) && n >= 0)
                    plot.point_count = n;
            }
        } else if (keyword(line, 0, "Sweep")) {
            if (plot.sweep_count > 0) {
                push_back(ctx, line);
                int error = read_sweep_lines(ctx, plot, line);
                if (error)
                    return error;
            }
        } else if (keyword(line, 0, "Variables:")) {
            int error = read_variable_lines(ctx, file, plot, line, rest_of_line(line, 1));
            if (error)
                return error;
        } else if (keyword(line, 0, "Values:")) {
            break;
        } else if (strncasecmp(p.field(0), "Binary:", 7) == 0) {
            plot.binary = true;
            // Values may follow the colon directly, and read_line has then already consumed some
            // of them, so the offset is worked out from the line. A "Binary:" at the start of a
            // line at offset 400 puts it at 407.
            plot.binary_offset = line.start + line.parse.starts[0] + 7;
            break;
        } else {
            // A line with no known keyword is itself taken as the first variable line.
            int error = read_variable_lines(ctx, file, plot, line, line.text.data());
            if (error)
                return error;
        }
    }
    if (!plot.named)
        return 0;
    if (plot.is_new) {
        if (plot.dependents->count == 0)
            return DIO_ERR_VAR_NEW; // nothing selected in this plot
        ZVvar *variable = nullptr;
        int error = build_zvvar_list(chain, &variable, manager, plot.independents, plot.dependents, plot.name.c_str(),
                                     file->path);
        if (!variable)
            return error ? error : DIO_ERR_VAR_NEW;
        plot.variable = variable;
        // The lists now belong to the variable. Without this, the release_lists call in
        // rawfile_reader would delete them under it.
        plot.independents = plot.dependents = nullptr;
        return error;
    }
    // A continuing plot must carry the variables its first plot declared.
    int kept = 0;
    // Only the number of kept dependents is compared, not their names. The values are then stored
    // by position, in the types the variable already has.
    for (const FileVariable &fv : plot.file_dependents)
        kept += fv.kept;
    if (kept != plot.variable->control->dependents->count)
        return DIO_ERR_FORMAT;
    return 0;
}

// Converts the clump to the cell's type and marks the cell assigned. A complex value also takes
// the next clump, with an imaginary part of 0 if the line ends first. An unknown type leaves the
// cell untouched and still returns 0.
int store_text_value(ZVdataManager *manager, ZVdataElement *cell, int type, const dio_parse &p, int clump)
{
    const char *text = p.field(clump);
    double value = 0;
    switch (type) {
    case ZV_INTEGER:
        // The cast drops the fraction, so the open bounds admit whatever lands in the int32_t
        // range: 3.9 becomes 3 and -2147483648.5 becomes -2147483648. NaN fails both comparisons
        // and is refused.
        if (!read_number(text, &value) || !(value > -2147483649.0 && value < 2147483648.0))
            return DIO_ERR_FORMAT;
        cell->value.integer = int32_t(value);
        break;
    case ZV_REAL:
        if (!read_number(text, &value))
            return DIO_ERR_FORMAT;
        cell->value.real = value;
        break;
    case ZV_COMPLEX: {
        double im = 0;
        if (!read_number(text, &value) || (clump + 1 < p.count() && !read_number(p.field(clump + 1), &im)))
            return DIO_ERR_FORMAT;
        cell->value.complex_value[0] = value;
        cell->value.complex_value[1] = im;
        break;
    }
    case ZV_STRING: {
        std::string s = text;
        // Keeps what lies between the first and the last quote; text without such a pair is stored
        // as it stands.
        size_t first = s.find('"'), last = s.rfind('"');
        if (first != std::string::npos && last > first)
            s = s.substr(first + 1, last - first - 1);
        if (!ZVdata_set_string_indep(manager, cell, s.c_str()))
            return DIO_ERR_STRING;
        break;
    }
    case ZV_BYTE16:
        if (store_byte16_value(text, cell->value.bytes))
            return DIO_ERR_FORMAT;
        break;
    default:
        return 0;
    }
    cell->assigned = 1;
    return 0;
}

// A point may run over several lines, and "next" carries the place across them. With a real sweep
// and three dependents, "0 1.5 2 3" stores 1.5 as the sweep value and 2 and 3 as the first two
// dependents; a following "4" fills the third, and the line after that opens the next point.
// Points are counted here; the number in the file is not looked at.
int read_text_values(dio_context *ctx, Plot &plot, ZVdataNode *leaf, bool has_independent, Line &line)
{
    ZVvariableList *dep = plot.variable->control->dependents;
    int point = -1;
    // Starting at the end makes the first line with clumps open a point.
    size_t next = plot.file_dependents.size(); // next file dependent of the point
    int kept_index = 0;
    ZVdataElement *cells = nullptr;
    while (read_line(ctx, line, plot.complex)) {
        const dio_parse &p = line.parse;
        if (p.count() == 0)
            continue;
        if (std::strcmp(p.field(0), "#") == 0)
            break;
        if (keyword(line, 0, "PlotName:")) {
            push_back(ctx, line); // the nutmeg dialect has no closing line
            break;
        }
        int clump = 0;
        if (next >= plot.file_dependents.size()) {
            // A new point: its number, then its independent value.
            point++;
            next = 0;
            kept_index = 0;
            clump = 1;
            if (has_independent) {
                ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, point);
                if (!x)
                    return DIO_ERR_INDEP_CELL;
                int error = store_text_value(plot.variable->control->manager, x, plot.independent_type, p, clump);
                if (error)
                    return error;
                // In a complex plot the sweep value also takes two clumps, even if its type is
                // real and just the first is stored.
                clump += plot.complex || plot.independent_type == ZV_COMPLEX ? 2 : 1;
            }
            cells = ZVdataNode_get_depdata_offset(leaf, point);
            if (!cells)
                return DIO_ERR_DEP_CELL;
        }
        while (clump < p.count() && next < plot.file_dependents.size()) {
            const FileVariable &fv = plot.file_dependents[next];
            int width = plot.complex || fv.type == ZV_COMPLEX ? 2 : 1;
            if (fv.kept) {
                if (kept_index >= dep->count)
                    return DIO_ERR_FORMAT;
                int error = store_text_value(plot.variable->control->manager, &cells[kept_index], dep->descriptions[kept_index]->type, p, clump);
                if (error)
                    return error;
                kept_index++;
            }
            clump += width;
            next++;
        }
    }
    return 0;
}

// The element size is 1, so the returned count is in bytes and a short read shows as a mismatch.
int read_exact(dio_context *ctx, void *buffer, size_t size)
{
    if (size == 0)
        return 1;
    return io_read_data(ctx, 1, size, buffer) == size;
}

// The nutmeg binary form ends the "Binary:" line before the values; files of
// the older writer put the values right after the colon. A newline there is
// the line end when the values after it end exactly where the file or the
// next plot's header begins.
bool nutmeg_line_end(dio_context *ctx, Plot &plot)
{
    unsigned char first = 0;
    if (plot.point_count < 0 || !io_seek(ctx, plot.binary_offset, SEEK_SET) || !read_exact(ctx, &first, 1) ||
        first != '\n' || !io_seek(ctx, 0, SEEK_END))
        return false;
    long size = io_tell(ctx);
    // Worked out in double, since the product of header counts could overflow an integer; the
    // comparison with the file size then makes the cast to long below fit. With 101 points of 3
    // real variables it is 2424 bytes: from offset 500 the values end at 2925 if the newline is a
    // line end, and at 2924 if it is data.
    double bytes = double(plot.point_count) * plot.variable_count * (plot.complex ? 16 : 8);
    if (size < 0 || bytes >= double(size))
        return false;
    auto header_follows = [&](long end) {
        if (end == size)
            return true;
        char next[10] = {};
        if (end > size || !io_seek(ctx, end, SEEK_SET))
            return false;
        // Reads at most nine characters, the length of "plotname:". The last byte stays zero, so
        // the text is terminated even after a short read.
        for (size_t k = 0; k + 1 < sizeof next && read_exact(ctx, &next[k], 1); k++) {
        }
        for (const char *keyword : {"plotname:", "title:", "date:", "command:"})
            if (strncasecmp(next, keyword, std::strlen(keyword)) == 0)
                return true;
        return false;
    };
    long values = long(bytes);
    // The newline counts as data only if the values fit without it and do not fit with it. If
    // neither end matches, it is taken as a line end.
    return header_follows(plot.binary_offset + 1 + values) || !header_follows(plot.binary_offset + values);
}

int read_binary_values(dio_context *ctx, Plot &plot, ZVdataNode *leaf, bool has_independent)
{
    if (!io_seek(ctx, plot.binary_offset, SEEK_SET))
        return DIO_ERR_SEEK;
    // The system dialect follows "Binary:" with the value size and an
    // eight-byte mark in the writer's byte order; the nutmeg dialect starts
    // its values at once, in this machine's order.
    bool system = false, swap = false;
    unsigned char head[10];
    // A mark that matches neither order leaves "system" false, and these ten bytes are read again
    // as values.
    if (read_exact(ctx, head, 10) && head[0] == '8' && head[1] == ':') {
        const unsigned char big[8] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
        unsigned char little[8];
        for (int i = 0; i < 8; i++)
            little[i] = big[7 - i];
        uint32_t one = 1;
        bool host_little = *reinterpret_cast<unsigned char *>(&one) == 1;
        if (std::memcmp(head + 2, big, 8) == 0)
            system = true, swap = host_little;
        else if (std::memcmp(head + 2, little, 8) == 0)
            system = true, swap = !host_little;
    }
    // In the system dialect the position must stay just past the mark, where the first record's
    // separator byte lies. Otherwise the probing above has moved it, and it has to be set again.
    if (!system && !io_seek(ctx, plot.binary_offset + (nutmeg_line_end(ctx, plot) ? 1 : 0), SEEK_SET))
        return DIO_ERR_SEEK;
    if (!system && plot.point_count < 0)
        return DIO_ERR_FORMAT;
    ZVvariableList *dep = plot.variable->control->dependents;
    auto read_doubles = [&](double *values, int n) -> bool {
        if (!read_exact(ctx, values, sizeof(double) * size_t(n)))
            return false;
        if (swap)
            swap_bytes(values, ZV_REAL, n);
        return true;
    };
    // System records each start with a separator byte, and "#" or the end of the file closes the
    // plot. The other form has no separators and ends by the point count.
    for (long point = 0;; point++) {
        if (system) {
            unsigned char separator;
            if (!read_exact(ctx, &separator, 1) || separator == '#')
                break;
        } else if (point >= plot.point_count) {
            break;
        }
        // Keeps the casts of the point number to int in range: index 89478485 is already refused.
        if (point >= INT_MAX / 24)
            return DIO_ERR_FORMAT;
        errStat.line_number = int(point) + 1; // the record being read
        if (has_independent) {
            double x[2] = {0, 0};
            if (!read_doubles(x, plot.complex ? 2 : 1))
                return DIO_ERR_READ_DATA;
            ZVdataElement *cell = ZVdataNode_get_indepdata_offset(leaf, int(point));
            if (!cell)
                return DIO_ERR_INDEP_CELL;
            cell->value.real = x[0];
            cell->assigned = 1;
        }
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, int(point));
        if (!cells)
            return DIO_ERR_DEP_CELL;
        int kept_index = 0;
        // Unselected values are read too, or the next value would start at the wrong byte. Kept
        // ones follow the type in the variable, the others the type declared in the file.
        for (const FileVariable &fv : plot.file_dependents) {
            ZVdataElement *cell = fv.kept ? &cells[kept_index] : nullptr;
            int type = fv.kept ? dep->descriptions[kept_index]->type : fv.type;
            if (fv.kept)
                kept_index++;
            if (type == ZV_STRING) {
                unsigned char c;
                std::string text;
                if (!read_exact(ctx, &c, 1) || c != '\n')
                    return DIO_ERR_READ_DATA;
                // A string runs up to a newline or "#", which is put back because it is also the
                // separator of the next record or the lead-in of the next string. The text itself
                // can therefore contain neither.
                while (read_exact(ctx, &c, 1)) {
                    if (c == '\n' || c == '#') {
                        io_seek(ctx, -1, SEEK_CUR);
                        break;
                    }
                    text += char(c);
                }
                if (cell && !ZVdata_set_string_indep(plot.variable->control->manager, cell, text.c_str()))
                    return DIO_ERR_STRING;
                continue;
            }
            if (type == ZV_BYTE16) {
                unsigned char bytes[16];
                if (!read_exact(ctx, bytes, 16))
                    return DIO_ERR_READ_DATA;
                if (cell) {
                    std::memcpy(cell->value.bytes, bytes, 16);
                    cell->assigned = 1;
                }
                continue;
            }
            // Numbers of every type are stored as doubles, two per value in a complex plot, so
            // both are read before the type is looked at.
            double v[2] = {0, 0};
            if (!read_doubles(v, plot.complex ? 2 : 1))
                return DIO_ERR_READ_DATA;
            if (!cell)
                continue;
            if (type == ZV_REAL)
                cell->value.real = v[0];
            else if (type == ZV_COMPLEX) {
                cell->value.complex_value[0] = v[0];
                cell->value.complex_value[1] = v[1];
            } else if (type == ZV_INTEGER)
                cell->value.integer = std::isfinite(v[0]) && std::fabs(v[0]) < 2147483647.0 ? int32_t(v[0]) : 0;
            cell->assigned = 1;
        }
    }
    // Back to text: the lines after the plot.
    return 0;
}

} // namespace

// Reads the preamble, then one plot per round: read_header finds or builds the variable and leaves
// the file at the values, and a text or binary reader fills the leaf node. The first error ends
// the loop and is reported with the line it arose on.
int rawfile_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    dio_file_desc *file = ctx->file;
    dio_reset_error(file);
    ctx->line_size = line_size;
    static const char *const preamble_keys[] = {"File", "Revision:", "Title:", "Date:"};
    static const char *const attribute_names[] = {"file_format", "revision", "title", "date"};
    std::string preamble[4];
    std::vector<int> preamble_order;
    Line line;
    while (read_line(ctx, line)) {
        if (line.parse.count() == 0)
            continue;
        int key = -1;
        for (int k = 0; k < 4; k++)
            if (keyword(line, 0, preamble_keys[k]))
                key = k;
        if (key < 0) {
            push_back(ctx, line);
            break;
        }
        // The first key is the single word "File", so its value starts one clump later than the
        // others.
        std::string text = rest_of_line(line, key == 0 ? 2 : 1);
        if (text.size() > 100)
            text.resize(100);
        preamble[key] = text;
        // A repeated key replaces the earlier text. The list may then name the key twice, which
        // just sets the same attribute again.
        if (preamble_order.size() < 8)
            preamble_order.push_back(key);
    }
    int error = 0, in_binary = 0;
    while (!error) {
        // A fresh Plot per round, so that no flags, counts or offsets carry over from the previous
        // header.
        Plot plot;
        bool at_end = false;
        error = read_header(ctx, chain, manager, file, plot, line, &at_end);
        release_lists(plot);
        if (error == DIO_ERR_VAR_NEW && file->selected_count > 0) {
            error = 0; // a plot without a selected variable is passed over
            if (at_end)
                break;
            continue;
        }
        if (error || !plot.variable || at_end)
            break;
        ZVvar *variable = plot.variable;
        // For a continuing plot, read_header has already moved the outer sweeps in
        // control->independents to this plot's values, so this call must come after it.
        ZVdataNode *leaf = ZVvar_get_data_node(variable, variable->top_node->level, variable->control->independents, 1,
                                               nullptr, 1);
        if (!leaf) {
            error = DIO_ERR_DATA_NODE;
            break;
        }
        // Paired with ZVvar_end_change below, which also runs when reading the values fails; keep
        // early exits out of the stretch between them.
        ZVvar_start_change(leaf);
        bool has_independent = leaf->independent && leaf->independent->type != ZV_NONEXISTENT;
        // From here on the type is that of the leaf, not the one declared in this plot's header,
        // so sweep values are stored as the variable holds them.
        plot.independent_type = has_independent ? leaf->independent->type : ZV_NONEXISTENT;
        if (plot.binary) {
            error = read_binary_values(ctx, plot, leaf, has_independent);
            in_binary = error != 0;
        } else {
            error = read_text_values(ctx, plot, leaf, has_independent, line);
        }
        ZVvar_end_change(leaf);
    }
    if (error) {
        // A binary record is named by its number; its bytes are no text.
        dio_record_line(in_binary ? "" : line.text.data());
        return dio_finish(error);
    }
    // Attributes are set only after all plots were read without error, and go to the first
    // variable of the chain. An empty chain has nowhere to put them and is still a success.
    if (*chain)
        for (int key : preamble_order)
            if (!ZVattribute_update_variable(&(*chain)->attributes, attribute_names[key], preamble[key].c_str()))
                return dio_finish(DIO_ERR_ATTRIBUTE);
    return dio_finish(0);
}
