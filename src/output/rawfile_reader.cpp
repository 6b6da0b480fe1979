// The rawfile reader: the plots of a rawfile whose names match a vector-set
// pattern become one VectorSet tree, sweep levels above and plots as leaves.
// A source is read whole into memory, so files and library items read alike
// and binary data can follow a keyword on the same line.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include "output/rawfile.h"
#include "preprocessor/preprocessor.h"
#include "qcl/qcl.h"
#include "qcl/regular_file.h"
#include "utils/utils.h"

namespace {

// Failures unwind to the entry of the reader, which frees the partial tree
// and records the text; nothing leaves this file as an exception.
struct ReadFailure {
    // One of the kRawRead codes; read_guarded copies it to last_status, where
    // rawfile_reader_status finds it.
    int status;
    std::string text;
};

// The text is formatted into a fixed buffer, so a message longer than 2047 characters is cut
// rather than overflowing. The argument list is closed before the throw because nothing after the
// throw runs.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char *format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw ReadFailure{kRawReadReport, text};
}

// The out-of-memory message is printed here at once and the exception carries an empty text, so
// after such a failure last_message is empty and callers must go by the status.
[[noreturn]] void no_memory()
{
    PrintErrorMessages(9, nullptr, "%s", "");
    throw ReadFailure{kRawReadNoMemory, ""};
}

// Status and message of the latest read, overwritten by the next one. copy_vectorset leaves them
// alone, so its failure does not show here.
int last_status = kRawReadOk;
std::string last_message;
// The preprocessor's model-library layer (the one the netlist's library
// directives read from) serves the items unless another reader is installed.
int model_library_item(const char *library, const char *item, char **contents, long *length, char *error,
                       int error_size)
{
    char *text = nullptr, *why = nullptr;
    int size = 0;
    // The preprocessor call returns nonzero for success while this function, like each
    // RawLibraryItemReader, returns 0 for success. On success the text block passes to the caller,
    // and get_vectorset frees it.
    if (cpp_read_library_component(library, item, &text, &size, &why)) {
        *contents = text;
        *length = size;
        return 0;
    }
    // The reason is copied into the caller's buffer before its own block is freed, with a general
    // text when the preprocessor gave none.
    std::snprintf(error, static_cast<size_t>(error_size), "%s",
                  why ? why : "Unable to read library component");
    MMfree(why);
    return 1;
}

// Never null: set_rawfile_library_reader puts model_library_item back when it is handed a null
// reader, so get_vectorset calls through it without a test.
RawLibraryItemReader library_reader = model_library_item;

// A count of zero still asks for one element, so a null result can only mean failure. Callers
// count on zeroed memory: new_record leaves next and first_child unset, and find_or_append follows
// them at once.
void *allocate(size_t count, size_t size)
{
    void *block = MMcalloc(count ? count : 1, size);
    if (block == nullptr)
        no_memory();
    return block;
}

char *save(const std::string &text)
{
    char *copy = StringSave(text.c_str());
    if (copy == nullptr)
        no_memory();
    return copy;
}

// The text being read, with a cursor.
struct Source {
    // Borrowed from the string held by read_guarded; a Source frees nothing and must not outlive
    // that string.
    const char *data;
    size_t length;
    size_t pos = 0;
    std::string name;
    // Set by read_tree from the first line that is not a comment. It selects the binary layout and
    // limits plots to a single bracket group.
    bool nutmeg = false;

    // The next line without its line end; false at the end of the text.
    bool next_line(std::string &line, size_t *start = nullptr)
    {
        if (pos >= length)
            return false;
        if (start)
            *start = pos;
        // The search is bounded by length and does not stop at a NUL, because lines cut from
        // binary data may contain zero bytes.
        const char *end = static_cast<const char *>(std::memchr(data + pos, '\n', length - pos));
        size_t stop = end ? static_cast<size_t>(end - data) : length;
        line.assign(data + pos, stop - pos);
        // Only the returned copy loses the carriage return; the cursor is worked out from the
        // newline, so files with CRLF line ends advance correctly.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A last line without a newline is still returned; the cursor then stands at length and
        // the next call reports the end.
        pos = end ? stop + 1 : length;
        return true;
    }

    // The next line that is neither a comment nor blank.
    bool next_content_line(std::string &line, size_t *start = nullptr)
    {
        // Each skipped line overwrites *start too, so on return it holds the offset of the line
        // handed back, which LoadVectors needs to find binary data.
        while (next_line(line, start))
            if (!is_comment(line.c_str()) && line.find_first_not_of(" \t") != std::string::npos)
                return true;
        return false;
    }

    // Newlines count as space here, so the values of one point may be spread over several lines.
    void skip_space()
    {
        while (pos < length && std::isspace(static_cast<unsigned char>(data[pos])))
            ++pos;
    }

    // Parses at the cursor and moves it only past a number that was accepted. On failure the
    // leading space stays consumed but the offending character does not, which lets count_points
    // stop on "#" and then test for it.
    bool read_int(int &value)
    {
        skip_space();
        char *end = nullptr;
        errno = 0;
        long v = pos < length ? std::strtol(data + pos, &end, 10) : 0;
        // Refused are the end of the text, a token without digits (strtol leaves end at the
        // start), a number running past the source, and a value an int cannot hold.
        if (pos >= length || end == data + pos || end > data + length || v < INT_MIN || v > INT_MAX)
            return false;
        pos = static_cast<size_t>(end - data);
        value = static_cast<int>(v);
        return true;
    }

    bool read_double(double &value)
    {
        skip_space();
        char *end = nullptr;
        double v = pos < length ? std::strtod(data + pos, &end) : 0.0;
        if (pos >= length || end == data + pos || end > data + length)
            return false;
        pos = static_cast<size_t>(end - data);
        value = v;
        return true;
    }

    // Consumes c if it is the next character after optional space, so a complex value may be
    // written "1.0,2.0" or "1.0 , 2.0".
    bool expect(char c)
    {
        skip_space();
        if (pos < length && data[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
};

const char kBadData[] = "Bad data format in rawfile (perhaps EOF was encountered?).";

int count_char(const std::string &text, char c)
{
    int n = 0;
    for (char ch : text)
        n += ch == c;
    return n;
}

// One bracket group of a plot name or pattern: the name before "[", the text
// inside the brackets.
struct Group {
    std::string name;
    std::string index_text;
};

// Walks the text one "]" at a time. For "vs[1],t[]" the first pass finds "[" at 2 and "]" at 4,
// stores {"vs", "1"} and resumes at 6; the second stores {"t", ""} and moves past the end, which
// stops the loop. Text after the last "]" is dropped.
std::vector<Group> split_groups(const std::string &text)
{
    std::vector<Group> groups;
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find('[', at), close = text.find(']', at);
        if (close == std::string::npos)
            break;
        // A "]" with no "[" before it still makes a group, with an empty index: "a]" gives {"a",
        // ""}.
        if (open == std::string::npos || open > close)
            open = close;
        groups.push_back({text.substr(at, open - at), open < close ? text.substr(open + 1, close - open - 1) : ""});
        // Past the "]" and the separator after it.
        at = close + 2;
    }
    return groups;
}

// Example: plot name "x1.x2.t" against pattern "x2.t" has two dots to one, so "x1." is dropped and
// the rest is equal. "x2.u" against "x2.t" has no part to spare and fails. The comparison is
// case-sensitive.
bool group_names_agree(std::string plot_name, const std::string &pattern_name)
{
    // Hierarchical prefixes of the plot name are dropped, one dot-separated
    // part at a time, until it has as many parts as the pattern.
    while (plot_name != pattern_name) {
        // This test also ends the loop: past it the plot name has at least one dot, so the erase
        // below always shortens it.
        if (count_char(plot_name, '.') <= count_char(pattern_name, '.'))
            return false;
        plot_name.erase(0, plot_name.find('.') + 1);
    }
    return true;
}

// The groups of the pattern are compared with the last groups of the plot name, so leading sweep
// groups may be left out: pattern "t[]" matches plot "vs[1],t[]". A pattern without any "]"
// matches nothing.
bool VectorSetMatch(const std::string &plot_name, const std::string &pattern)
{
    int a = count_char(pattern, ']'), b = count_char(plot_name, ']');
    if (a == 0 || b < a)
        return false;
    std::vector<Group> plot_groups = split_groups(plot_name), pattern_groups = split_groups(pattern);
    // split_groups steps over the character after each "]", so in "a[]]" two brackets give one
    // group. Such names are refused here, which keeps the indexing below within both lists.
    if (static_cast<int>(plot_groups.size()) != b || static_cast<int>(pattern_groups.size()) != a)
        return false;
    for (int k = 0; k < a; ++k) {
        const Group &p = plot_groups[b - a + k], &q = pattern_groups[k];
        if (!group_names_agree(p.name, q.name))
            return false;
        // An empty index in the pattern accepts any index of the plot. Otherwise the numbers are
        // compared, not the text, so "[01]" and "[1]" agree.
        if (!q.index_text.empty() && scannum(p.index_text.c_str()) != scannum(q.index_text.c_str()))
            return false;
    }
    return true;
}

// Without a star the whole name must agree, ignoring case. With one, only the characters before
// the first star count and whatever follows it is ignored: "v(*)" takes "V(out)" because "v("
// agrees. A leading star takes every name.
bool vector_matches(const std::string &name, const std::string &pattern)
{
    size_t star = pattern.find('*');
    if (star == std::string::npos)
        return ciequal(name.c_str(), pattern.c_str());
    return cieqn(name.c_str(), pattern.c_str(), static_cast<int>(star)) || star == 0;
}

VectorSet *new_record(int level, int index)
{
    auto *v = static_cast<VectorSet *>(allocate(1, sizeof(VectorSet)));
    v->kind = kVectorSetKind;
    v->level = level;
    v->index = index;
    // Minus one marks a record that holds no vectors yet; read_tree tests for it to tell a fresh
    // leaf from one already filled by an earlier plot.
    v->variable_count = -1;
    v->value_kind = 1;
    return v;
}

// The record with this index in a sibling list, created at the end when
// there is none.
VectorSet *find_or_append(VectorSet **list, int level, int index)
{
    // Walking the links instead of the records lets an empty list be filled through the caller's
    // own pointer, be it the root or a parent's first_child. Siblings stay in the order they first
    // appear, not sorted by index, and ReSweepValues takes the sweep values in that order.
    VectorSet **link = list;
    for (; *link; link = &(*link)->next)
        if ((*link)->index == index)
            return *link;
    *link = new_record(level, index);
    return *link;
}

// variables is the number of slope rows; zero or a negative count, as in an unfilled leaf, simply
// skips the rows.
void free_interp(VectorSetInterpCache *cache, int variables)
{
    if (cache == nullptr)
        return;
    if (cache->slopes)
        for (int k = 0; k < variables; ++k)
            MMfree(cache->slopes[k]);
    MMfree(cache->slopes);
    MMfree(cache->last_results);
    MMfree(cache);
}

// Releases what a leaf holds but not the record, which keeps its place in the tree and can be
// filled again. The count is reset last because both the loop and free_interp need it.
void free_leaf_data(VectorSet *v)
{
    for (int k = 0; k < v->variable_count; ++k) {
        // A read that failed halfway can leave rows that were never filled, so the arrays are
        // tested and the entries may be null.
        if (v->variable_names)
            gmem_kv_free(v->variable_names[k]);
        if (v->data)
            MMfree(v->data[k]);
    }
    MMfree(v->variable_names);
    MMfree(v->data);
    MMfree(v->independent);
    free_interp(v->interp, v->variable_count);
    gmem_kv_free(v->name);
    v->variable_names = nullptr;
    v->data = nullptr;
    v->independent = nullptr;
    v->interp = nullptr;
    v->name = nullptr;
    v->variable_count = -1;
}

struct PlotHeader {
    int kind = 1; // 1 real, 2 complex
    int variables = 0;
    // Minus one means the header gave no count, and count_points then works it out. A given count
    // below 1 is refused, so the two cases cannot be confused.
    int points = -1;
    int sweep_count = 0;
    int indices = 0;
    std::vector<std::string> sweep_names;
    std::vector<double> sweep_values;
    // Name of variable 0, which becomes the leaf's name whether or not the vector pattern matched
    // it.
    std::string first_name;
    std::vector<std::string> names; // every declared variable
    std::vector<int> matched;       // positions of the matched ones
};

// The rest of the keyword's line, or the next content line when it is empty.
std::string entry_text(Source &src, const std::string &rest, bool use_next_when_empty)
{
    std::string text = rest;
    if (use_next_when_empty && text.find_first_not_of(" \t") == std::string::npos)
        if (!src.next_content_line(text))
            fail("Bad line in rawfile:  %s", "(end of input inside the variable list)");
    return text;
}

void read_variable_line(const std::string &line, int position, const std::string &vector, PlotHeader &h)
{
    std::istringstream words(line);
    int number = -1;
    std::string name, type;
    // Variables must be numbered from 0 without gaps. A variable count that is too large usually
    // shows up here, when a line that is no variable entry is read as one.
    if (!(words >> number) || number != position)
        fail("Rawfile variable index is incorrect, `%d' expected, `%d' found.\n"
             "    Rawfile is assumed to be corrupt (possible cause: the number of\n"
             "    variables is incorrectly specified).",
             position, number);
    // Only a warning: a line with a name but no type still declares its variable.
    if (!(words >> name >> type))
        status_printf("Warning: bad var line in raw file:  %s\n", line.c_str());
    // A bare node number is turned into a voltage name before matching, so "3 voltage" becomes
    // "v(3)" and is found by the pattern "v(3)".
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) && cieq(type.c_str(), "voltage"))
        name = "v(" + name + ")";
    if (position == 0)
        h.first_name = name;
    // Pushed for unmatched and even empty names too, so that a position in h.matched is also an
    // index into h.names.
    h.names.push_back(name);
    if (!name.empty() && vector_matches(name, vector))
        h.matched.push_back(position);
}

// Binary layouts: the writer's own (a size, a byte-order mark and each point
// after a newline), the older system form (each point after its index and a
// tab, native order) and the nutmeg form (points back to back).
struct BinaryLayout {
    bool index_per_point = false;
    bool newline_per_point = false;
    bool swap = false;
};

BinaryLayout binary_layout(Source &src)
{
    BinaryLayout layout;
    if (src.nutmeg)
        return layout;
    size_t at = src.pos;
    // Ten bytes are the two characters "8:" and the eight-byte mark. The cursor moves only when
    // the mark is recognised in one of the two byte orders; otherwise it stays on what is then
    // read as the first point's index.
    if (at + 10 <= src.length && src.data[at] == '8' && src.data[at + 1] == ':') {
        uint64_t mark;
        std::memcpy(&mark, src.data + at + 2, sizeof mark);
        if (mark == kRawByteOrderMark || __builtin_bswap64(mark) == kRawByteOrderMark) {
            layout.newline_per_point = true;
            layout.swap = mark != kRawByteOrderMark;
            src.pos = at + 10;
            return layout;
        }
    }
    layout.index_per_point = true;
    return layout;
}

// The keywords that can open the header of a nutmeg plot.
bool nutmeg_header_starts(const char *text)
{
    for (const char *keyword : {"plotname:", "title:", "date:", "command:"})
        if (cieq(text, keyword))
            return true;
    return false;
}

// The nutmeg binary form ends the "Binary:" line before the values; files of
// the older writer put the values right after the colon. A newline there is
// the line end when the values that follow it end exactly where the source or
// the next plot's header begins.
void skip_nutmeg_line_end(Source &src, double value_bytes)
{
    size_t at = src.pos;
    // The byte count is compared while still a double, so the conversion to size_t below cannot go
    // out of range.
    if (at >= src.length || src.data[at] != '\n' || value_bytes >= static_cast<double>(src.length))
        return;
    auto header_follows = [&](size_t end) {
        if (end >= src.length)
            return end == src.length;
        // The copy gives the prefix test a terminated string near the end of the source. Sixteen
        // bytes cover the longest keyword, "plotname:", which has nine characters.
        std::string next(src.data + end, std::min<size_t>(src.length - end, 16));
        return nutmeg_header_starts(next.c_str());
    };
    size_t bytes = static_cast<size_t>(value_bytes);
    // Example with the newline at offset 100 and 80 bytes of values: if the source ends at 181 the
    // newline is a line end and is skipped; if it ends at 180 the newline is the first data byte
    // and stays. When neither end fits, it is taken as a line end.
    if (header_follows(at + 1 + bytes) || !header_follows(at + bytes))
        src.pos = at + 1;
}

double read_binary_double(Source &src, bool swap)
{
    if (src.pos + 8 > src.length)
        fail("%s", kBadData);
    // The bytes go through memcpy because the values may start at any offset, aligned or not, and
    // the swap is done on the integer before the bits are viewed as a double.
    uint64_t bits;
    std::memcpy(&bits, src.data + src.pos, 8);
    src.pos += 8;
    if (swap)
        bits = __builtin_bswap64(bits);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

// Counts the points of a plot without a point count, from the current
// position to its "#" line; the position is left unchanged.
int count_points(Source &src, bool ascii, const BinaryLayout &layout, int variables, int kind)
{
    size_t start = src.pos;
    int points = 0;
    // Size of one point: three complex variables take 3 * 8 * 2 = 48 bytes.
    size_t value_bytes = static_cast<size_t>(variables) * 8 * kind;
    for (;;) {
        if (ascii || layout.index_per_point) {
            int index;
            // The normal way out for text and indexed data: the "#" after the last point is no
            // number, so reading an index fails there.
            if (!src.read_int(index))
                break;
            if (ascii) {
                for (int k = 0; k < variables; ++k) {
                    double skip;
                    bool ok = src.read_double(skip) && (kind == 1 || (src.expect(',') && src.read_double(skip)));
                    if (!ok)
                        fail("Bad data format in rawfile.");
                }
            } else {
                if (src.pos < src.length && src.data[src.pos] == '\t')
                    ++src.pos;
                // Values are jumped over, not looked at, since their bytes could pass for digits,
                // newlines or "#". The jump may overshoot, which the length test at the end of the
                // loop catches.
                src.pos += value_bytes;
            }
        } else if (layout.newline_per_point && src.pos < src.length && src.data[src.pos] == '\n') {
            src.pos += 1 + value_bytes;
        } else {
            break;
        }
        if (src.pos > src.length)
            fail("Bad data format in rawfile.");
        ++points;
    }
    src.skip_space();
    // Ending on anything but "#" means the walk lost step with the data, so the count is rejected
    // instead of used.
    if (src.pos >= src.length || src.data[src.pos] != '#')
        fail("Bad data format in rawfile.");
    src.pos = start;
    return points;
}

void read_points(Source &src, bool ascii, const PlotHeader &h, VectorSet *leaf)
{
    BinaryLayout layout;
    if (!ascii) {
        layout = binary_layout(src);
        // Nutmeg points stand back to back with no separator to count by, so this form cannot be
        // read without "No. Points:".
        if (src.nutmeg && h.points < 0)
            fail("%s", kBadData);
    }
    int points = h.points >= 0 ? h.points : count_points(src, ascii, layout, h.variables, h.kind);
    // Every value takes at least one character of text or eight bytes, so a
    // count the rest of the source cannot hold is refused before any
    // allocation is sized by it.
    double needed = static_cast<double>(points) * h.variables * h.kind * (ascii ? 1.0 : 8.0);
    // This comes before the size check so that a newline ending the keyword's line is not counted
    // as room for data.
    if (!ascii && src.nutmeg)
        skip_nutmeg_line_end(src, needed);
    if (needed > static_cast<double>(src.length - src.pos))
        fail("%s", kBadData);
    // A second "No. Variables:" after the variable list must not leave
    // matched variables beyond the count that sizes each point.
    for (int position : h.matched)
        if (position >= h.variables)
            fail("%s", kBadData);
    int matched = static_cast<int>(h.matched.size());
    leaf->count = points;
    leaf->value_kind = h.kind;
    leaf->independent = static_cast<double *>(allocate(points, sizeof(double)));
    leaf->variable_names = static_cast<char **>(allocate(matched, sizeof(char *)));
    leaf->data = static_cast<double **>(allocate(matched, sizeof(double *)));
    // Set once both arrays exist and before the rows are filled, so a failure in the loop below
    // lets free_leaf_data release the rows made so far.
    leaf->variable_count = matched;
    for (int m = 0; m < matched; ++m) {
        leaf->variable_names[m] = save(h.names[h.matched[m]]);
        leaf->data[m] = static_cast<double *>(allocate(static_cast<size_t>(points) * h.kind, sizeof(double)));
    }
    // Maps a variable's position in the file to its row in the leaf, or -1 for one not wanted.
    // With variables 0 and 2 of three matched it holds 0, -1, 1.
    std::vector<int> slot(h.variables, -1);
    for (int m = 0; m < matched; ++m)
        slot[h.matched[m]] = m;

    for (int k = 0; k < points; ++k) {
        if (ascii || layout.index_per_point) {
            int index;
            if (!src.read_int(index))
                fail("%s", kBadData);
            // Indices must run 0, 1, 2 and so on; a jump shows that the variable count and the
            // data disagree.
            if (index != k)
                fail("Rawfile data vector index is incorrect, `%d' expected, `%d' found.\n"
                     "    Rawfile is assumed to be corrupt (possible cause: variables are\n"
                     "    incorrectly specified).",
                     k, index);
            if (!ascii) {
                if (src.pos >= src.length || src.data[src.pos] != '\t')
                    fail("%s", kBadData);
                ++src.pos;
            }
        } else if (layout.newline_per_point) {
            if (src.pos >= src.length || src.data[src.pos] != '\n')
                fail("%s", kBadData);
            ++src.pos;
        }
        // Unmatched values are read as well, since the cursor has to pass them to reach the next
        // one.
        for (int v = 0; v < h.variables; ++v) {
            double part[2] = {0.0, 0.0};
            for (int p = 0; p < h.kind; ++p) {
                if (ascii) {
                    if ((p == 1 && !src.expect(',')) || !src.read_double(part[p]))
                        fail("%s", kBadData);
                } else {
                    part[p] = read_binary_double(src, layout.swap);
                }
            }
            // Variable 0 is the independent variable even when the pattern did not match it; for
            // complex data its real part is used.
            if (v == 0)
                leaf->independent[k] = part[0];
            // Complex values are stored as pairs: point 3 of a complex vector fills elements 6 and
            // 7 of its row.
            if (slot[v] >= 0)
                for (int p = 0; p < h.kind; ++p)
                    leaf->data[slot[v]][static_cast<size_t>(k) * h.kind + p] = part[p];
        }
    }
}

// A count of a plot header; one beyond the range of an int reads as -1, so
// that the checks of the counts refuse it.
int header_count(const char *text)
{
    long value = std::strtol(text, nullptr, 10);
    return value < INT_MIN || value > INT_MAX ? -1 : static_cast<int>(value);
}

// The count from "No. Variables:" must be positive, and is read before the
// variable list.
void require_variable_count(int variables)
{
    if (variables < 1)
        fail("Bad number of variables (%d) specified in a rawfile.\n"
             "    Please note that the number must be on the same line as the\n"
             "    \"No. Variables:\".",
             variables);
}

// Reads the header lines after "Plotname:" and the data into the leaf.
void LoadVectors(Source &src, int sweep_levels, const std::string &vector, VectorSet *leaf, PlotHeader &h)
{
    std::string line;
    size_t start = 0;
    // Header lines are taken in file order, and some rely on earlier ones: the index, sweep and
    // variable lists are read with the counts known by then. Returning leaves the cursor behind
    // the data just read, where ScanToVectorSet carries on.
    while (src.next_content_line(line, &start)) {
        const char *text = line.c_str();
        const char *rest;
        if ((rest = ciprefix("flags:", text))) {
            std::istringstream words(rest);
            for (std::string word; words >> word;) {
                if (cieq(word.c_str(), "real"))
                    h.kind = 1;
                else if (cieq(word.c_str(), "complex"))
                    h.kind = 2;
                else
                    status_printf("Warning: unknown flag `%s' in rawfile.\n", word.c_str());
            }
        } else if ((rest = ciprefix("no. indices:", text))) {
            h.indices = scannum(rest);
        } else if ((rest = ciprefix("index values:", text))) {
            // Read and ignored: the first on this line, one on each line after.
            std::string entry;
            // Starts at 1 because the first index value shares the keyword's line; three indices
            // mean two more lines to skip.
            for (int k = 1; k < h.indices; ++k)
                if (!src.next_content_line(entry))
                    fail("Bad line in rawfile:  %s", line.c_str());
        } else if ((rest = ciprefix("no. variables:", text))) {
            h.variables = header_count(rest);
            require_variable_count(h.variables);
        } else if ((rest = ciprefix("no. points:", text))) {
            h.points = header_count(rest);
            if (h.points < 1)
                fail("Bad number of points (%d) specified in a rawfile.\n"
                     "    If the number of points is specified in a vectorset header,\n"
                     "    the number must be on the same line as \"No. Points:\".",
                     h.points);
        } else if ((rest = ciprefix("no. sweep variables:", text))) {
            h.sweep_count = header_count(rest);
        } else if ((rest = ciprefix("sweep variables:", text))) {
            std::string entry = rest;
            for (int k = 0; k < h.sweep_count; ++k) {
                // The first sweep variable stands on the keyword's line and each further one on a
                // content line of its own. A missing value reads as 0.
                if (k > 0 && !src.next_content_line(entry))
                    fail("Bad line in rawfile:  %s", line.c_str());
                std::istringstream words(entry);
                std::string name;
                double value = 0.0;
                words >> name >> value;
                h.sweep_names.push_back(name);
                h.sweep_values.push_back(value);
            }
            // Every bracket group but the last is a sweep level, so "a[0],b[2],t[]" needs exactly
            // two sweep variables.
            if (h.sweep_count != sweep_levels)
                fail("Bad number of sweep variables in rawfile, `%d' expected, `%d' found.\n"
                     "    The \"No. sweep variables:\" entry in the VectorSet header must equal\n"
                     "    the number of bracket pairs in the plot name (VectorSet name).\n",
                     sweep_levels, h.sweep_count);
        } else if ((rest = ciprefix("variables:", text))) {
            require_variable_count(h.variables);
            // The list may begin on the keyword's line or on the line below it; the later entries
            // each take the next content line.
            std::string entry = entry_text(src, rest, true);
            for (int k = 0; k < h.variables; ++k) {
                if (k > 0 && !src.next_content_line(entry))
                    fail("Bad line in rawfile:  %s", "(end of input inside the variable list)");
                read_variable_line(entry, k, vector, h);
            }
            // A plot that matches but has no matching vector fails the whole read; it is not
            // skipped.
            if (h.matched.empty())
                fail("No variables were read from the rawfile, as the vector name did\n"
                     "    not match any variable name in the rawfile.  Please check to see if\n"
                     "    the vector name is spelled correctly.");
        } else if (cieq(text, "values:") || cieq(text, "binary:")) {
            // cieq tests a prefix, so "binary:" is recognised with data behind it. That line was
            // cut at the first newline byte, possibly inside a value, so the cursor is set back to
            // just after the keyword.
            bool ascii = cieq(text, "values:");
            // Binary data begins right after the keyword, on the same line.
            if (!ascii)
                src.pos = start + std::strlen("binary:");
            leaf->name = h.first_name.empty() ? nullptr : save(h.first_name);
            // Without a variable list there is nothing to store: the leaf keeps a variable_count
            // of -1 and the scan for the next plot passes over the data.
            if (h.variables < 1 || h.matched.empty())
                return;
            read_points(src, ascii, h, leaf);
            return;
        } else {
            fail("Bad line in rawfile: \"%s\"", line.c_str());
        }
    }
    // Reached when the source ends before a "Values:" or "Binary:" line.
    fail("%s", kBadData);
}

// Step 2 of a read: the next plot whose name matches; groups fixes the
// bracket count after the first match.
bool ScanToVectorSet(Source &src, const std::string &pattern, int &groups, std::string &plot_name)
{
    // Plots that do not match are passed over line by line, header and data alike; only a line
    // starting with "plotname:" is looked at more closely.
    std::string line;
    while (src.next_line(line)) {
        if (is_comment(line.c_str()))
            continue;
        const char *rest = ciprefix("plotname:", line.c_str());
        if (rest == nullptr)
            continue;
        std::istringstream words(rest);
        std::string first, second;
        words >> first >> second;
        // Titles of two words carry the vector-set name second; a title of
        // one word is the name itself.
        std::string name = second.empty() ? first : second;
        int brackets = count_char(name, ']');
        // All plots of one tree need the same depth. If the pattern "t[]" first meets "a[1],t[]",
        // later plots with one or three groups are skipped even though they match.
        if (groups >= 0 && brackets != groups)
            continue;
        if (!VectorSetMatch(name, pattern))
            continue;
        groups = brackets;
        plot_name = name;
        return true;
    }
    return false;
}

// Takes the number after each "["; an empty bracket gives 0, so "a[2],t[]" yields 2 and 0.
std::vector<int> bracket_indexes(const std::string &name)
{
    std::vector<int> indexes;
    for (size_t at = name.find('['); at != std::string::npos; at = name.find('[', at + 1))
        indexes.push_back(scannum(name.c_str() + at + 1));
    return indexes;
}

// Sets the count of every sweep record to its number of children. Leaves are passed over because
// their count is the number of points.
void ReCount(VectorSet *v)
{
    for (; v; v = v->next) {
        if (v->level == 0)
            continue;
        int children = 0;
        for (VectorSet *c = v->first_child; c; c = c->next)
            ++children;
        v->count = children;
        ReCount(v->first_child);
    }
}

// The first pair fixes the direction and every later pair must follow it; two equal neighbours
// fail. Fewer than two values pass.
bool CheckMonotonicity(const double *values, int count)
{
    if (count < 2)
        return true;
    bool increasing = values[1] > values[0];
    for (int k = 1; k < count; ++k) {
        if (values[k] == values[k - 1])
            return false;
        if ((values[k] > values[k - 1]) != increasing)
            return false;
    }
    return true;
}

// Collects the children's sweep values into each parent's independent array, then checks that
// array and those of the leaves. ReCount must have run before, as the count sizes the array filled
// here.
void ReSweepValues(VectorSet *v, const std::string &display_name)
{
    for (; v; v = v->next) {
        if (v->level > 0) {
            MMfree(v->independent);
            v->independent = static_cast<double *>(allocate(v->count, sizeof(double)));
            int k = 0;
            for (VectorSet *c = v->first_child; c; c = c->next)
                v->independent[k++] = c->sweep_value;
            ReSweepValues(v->first_child, display_name);
        }
        if (v->independent && !CheckMonotonicity(v->independent, v->count))
            fail("In function `%s':  independent variable `%s' is not strictly monotonic\n"
                 "    in file/library `%s'.",
                 "readraw", v->name ? v->name : "<no name>", display_name.c_str());
    }
}

// root is a reference so that the tree built so far stays reachable by read_guarded when a failure
// unwinds out of here.
VectorSet *read_tree(Source &src, const std::string &plot, const std::string &vector, VectorSet *&root)
{
    std::string first;
    while (src.next_line(first))
        if (!is_comment(first.c_str()))
            break;
    src.nutmeg = !cieq(first.c_str(), "File Format: NLQ");

    int groups = -1;
    std::string plot_name;
    bool any = false;
    while (ScanToVectorSet(src, plot, groups, plot_name)) {
        any = true;
        // Levels count down to the leaf: three groups give a root record at level 2, then level 1,
        // then the leaf at level 0.
        int levels = groups - 1;
        if (src.nutmeg && levels >= 1)
            fail("Error in `%s':   File/library `%s' uses the nutmeg\n"
                 "    rawfile format which does not support more than one independent\n"
                 "    variable.",
                 "readraw", src.name.c_str());
        std::vector<int> indexes = bracket_indexes(plot_name);
        // Gives every group an index even when a name holds a "]" without its "[", so the loop
        // below stays within the list.
        indexes.resize(groups, 0);
        // The path from the root level down to the leaf.
        std::vector<VectorSet *> path;
        // Each step finds or creates the record for one group and then goes down to its children.
        // Plots that share leading indexes thus share their upper records and differ only further
        // down.
        VectorSet **list = &root;
        for (int g = 0; g < groups; ++g) {
            VectorSet *record = find_or_append(list, levels - g, indexes[g]);
            path.push_back(record);
            list = &record->first_child;
        }
        VectorSet *leaf = path.back();
        if (leaf->variable_count >= 0)
            free_leaf_data(leaf); // a repeated plot replaces the earlier one
        PlotHeader header;
        LoadVectors(src, levels, vector, leaf, header);
        // Sweep variable i names the record at level (levels - i) and gives the
        // sweep value of the record one level lower on this plot's path.
        for (int i = 0; i < levels && i < static_cast<int>(header.sweep_names.size()); ++i) {
            VectorSet *named = path[i];
            // The first plot that passes through a record names it; later plots leave the name
            // alone.
            if (named->name == nullptr && !header.sweep_names[i].empty())
                named->name = save(header.sweep_names[i]);
            path[i + 1]->sweep_value = header.sweep_values[i];
        }
    }
    if (!any)
        fail("Unable to find any vector set named `%s'.", plot.c_str());
    // A root at level 0 is itself a leaf, and its count must stay the number of points.
    if (root->level > 0)
        ReCount(root);
    ReSweepValues(root, src.name);
    return root;
}

// text must end in a NUL (std::string does), so number parsing stops at its end.
VectorSet *read_guarded(const char *display_name, const std::string &text, const char *plot, const char *vector)
{
    // Declared outside the try block so that the handler can still free what was built before the
    // failure.
    VectorSet *root = nullptr;
    try {
        Source src{text.c_str(), text.size(), 0, display_name ? display_name : "", false};
        read_tree(src, plot ? plot : "", vector ? vector : "", root);
        last_status = kRawReadOk;
        last_message.clear();
        return root;
    } catch (const ReadFailure &failure) {
        free_vectorset(root);
        last_status = failure.status;
        last_message = failure.text;
        return nullptr;
    }
}

using CacheKey = std::tuple<std::string, std::string, std::string, std::string>;
// Holds the trees that get_vectorset handed out, by source, item, plot and vector. The cache owns
// them, so callers must not free them.
std::map<CacheKey, VectorSet *> cache;

// The text of the last file read, so that the other plots of one data file
// (a table model asks for each of its plots in turn) are cut from one
// reading. It is kept only while the file's size and modification time are
// those it was read with, only up to kKeptTextBytes, and dropped with the
// record cache.
struct LastFile {
    std::string path;
    std::string text;
    off_t size = -1;
    timespec modified{};
};
LastFile last_file;
constexpr size_t kKeptTextBytes = size_t(64) << 20;

bool read_whole_file(const char *path, std::string &contents, std::string &error)
{
    struct stat status {};
    // The file's state is taken before it is read. A change during the read then shows as a
    // different size or time at the next call, and the text is read again.
    const bool known = ::stat(path, &status) == 0;
    if (known && !last_file.path.empty() && last_file.path == path && last_file.size == status.st_size &&
        last_file.modified.tv_sec == status.st_mtim.tv_sec && last_file.modified.tv_nsec == status.st_mtim.tv_nsec) {
        contents = last_file.text;
        return true;
    }
    const char *why = nullptr;
    std::unique_ptr<FILE, int (*)(FILE *)> in(qcl_fopen_regular(path, "rb", &why), std::fclose);
    if (!in) {
        error = std::string("Cannot open file `") + path + "': " + why;
        return false;
    }
    try {
        // Read into a local string and moved out at the end, so contents is untouched when reading
        // fails.
        std::string text;
        char block[65536];
        size_t got;
        while ((got = std::fread(block, 1, sizeof block, in.get())) > 0)
            text.append(block, got);
        // fread returns 0 at the end of the file and on an error alike; ferror tells the two
        // apart.
        if (std::ferror(in.get())) {
            error = std::string("Cannot read file `") + path + "'.";
            return false;
        }
        contents = std::move(text);
    } catch (const std::bad_alloc &) {
        error = std::string("Out of memory reading file `") + path + "'.";
        return false;
    }
    // A file over 64 MiB, or one whose state is unknown, also clears the text kept from an earlier
    // file.
    if (known && contents.size() <= kKeptTextBytes)
        last_file = {path, contents, status.st_size, status.st_mtim};
    else
        last_file = {};
    return true;
}

void set_failure(int status, const std::string &text)
{
    last_status = status;
    last_message = text;
}

std::string trimmed(const char *text)
{
    std::string s = text;
    size_t first = s.find_first_not_of(" \t\r\n"), last = s.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

} // namespace

// Whole-string comparison ignoring case. The loop ends when either string does, and the final test
// is true only if both ended together.
int ciequal(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return 0;
    return *a == *b;
}

// Tests whether text begins with word, ignoring case; text may go on after it. A shorter text is
// no risk, since its NUL differs from the next character of word and ends the loop.
int cieq(const char *text, const char *word)
{
    for (; *word; ++text, ++word)
        if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*word)))
            return 0;
    return 1;
}

// Compares exactly n characters: a string that ends earlier makes the result 0, and n of 0 gives
// 1.
int cieqn(const char *a, const char *b, int n)
{
    for (int k = 0; k < n; ++k) {
        if (a[k] == '\0' || b[k] == '\0')
            return 0;
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
            return 0;
    }
    return 1;
}

// Returns a pointer into text, behind the prefix and any blanks. An empty rest is a non-null
// pointer to the NUL, so callers test for null and not for an empty string.
const char *ciprefix(const char *prefix, const char *text)
{
    if (!cieq(text, prefix))
        return nullptr;
    text += std::strlen(prefix);
    while (*text == ' ' || *text == '\t')
        ++text;
    return text;
}

// Returns the start of the token and moves the cursor to the next one. From " ab  cd" it returns a
// pointer to "ab  cd" and leaves the cursor at "cd". The token is not terminated in place; at the
// end of the text the result points to the NUL.
const char *scantok(const char **cursor)
{
    const char *p = *cursor;
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char *start = p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    *cursor = p;
    return start;
}

// Makes a separate copy of the token that scantok found, measuring it again because scantok
// returns only its start. At the end of the text the copy is an empty string.
char *gettok(const char **cursor)
{
    const char *start = scantok(cursor);
    size_t length = 0;
    while (start[length] && !std::isspace(static_cast<unsigned char>(start[length])))
        ++length;
    return StringSave(std::string(start, length).c_str());
}

// Reads the leading digits and stops at the first other character, so "12]" gives 12. There is no
// sign handling, and text without leading digits gives 0.
int scannum(const char *text)
{
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    // An index too long for an int stays at the largest int rather than
    // wrapping to an unrelated (possibly negative) index.
    int value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        int digit = *text - '0';
        // The test comes before the multiplication so that nothing overflows. With 214748364 so
        // far, a further 7 gives exactly 2147483647, while a further 8 exceeds the limit and is
        // held at INT_MAX.
        value = value > (INT_MAX - digit) / 10 ? INT_MAX : 10 * value + digit;
    }
    return value;
}

int is_comment(const char *line)
{
    while (*line == ' ' || *line == '\t')
        ++line;
    return *line == ';';
}

// Frees v together with all its later siblings and their children; null is accepted. Siblings are
// handled by the loop, so the recursion is only as deep as the sweep levels.
void free_vectorset(VectorSet *v)
{
    while (v) {
        VectorSet *next = v->next;
        if (v->level > 0) {
            free_vectorset(v->first_child);
            MMfree(v->independent);
            free_interp(v->interp, 0);
            gmem_kv_free(v->name);
        } else {
            free_leaf_data(v);
        }
        MMfree(v);
        v = next;
    }
}

namespace {

// A null source stays null in the copy, so an array that was absent is not replaced by an empty
// one.
double *copy_doubles(const double *source, size_t count)
{
    if (source == nullptr)
        return nullptr;
    auto *copy = static_cast<double *>(allocate(count, sizeof(double)));
    std::memcpy(copy, source, count * sizeof(double));
    return copy;
}

char *copy_text(const char *text) { return text ? save(text) : nullptr; }

VectorSetInterpCache *copy_interp_data(const VectorSetInterpCache *cache, int variables, size_t values,
                                       int value_kind)
{
    if (cache == nullptr)
        return nullptr;
    auto *copy = static_cast<VectorSetInterpCache *>(allocate(1, sizeof(VectorSetInterpCache)));
    copy->search_start = cache->search_start;
    if (cache->slopes) {
        copy->slopes = static_cast<double **>(allocate(variables, sizeof(double *)));
        for (int k = 0; k < variables; ++k)
            copy->slopes[k] = copy_doubles(cache->slopes[k], values);
    }
    // One result per variable, or two numbers each when the values are complex.
    copy->last_results = copy_doubles(cache->last_results, static_cast<size_t>(variables) * value_kind);
    return copy;
}

// Copies v and its later siblings; the new records are linked into *out as
// they are made, so a failure leaves a tree that free_vectorset releases.
void copy_chain(const VectorSet *v, VectorSet **out)
{
    for (; v; v = v->next, out = &(*out)->next) {
        auto *c = static_cast<VectorSet *>(allocate(1, sizeof(VectorSet)));
        *c = *v;
        c->name = nullptr;
        c->independent = nullptr;
        c->variable_names = nullptr;
        c->data = nullptr;
        c->interp = nullptr;
        c->next = nullptr;
        int variables = v->level == 0 ? std::max(v->variable_count, 0) : 0;
        // A leaf starts at -1 and gets its real count once both arrays exist, so a failure in
        // between leaves no rows to walk.
        c->variable_count = v->level == 0 ? -1 : v->variable_count;
        *out = c;
        c->name = copy_text(v->name);
        c->independent = copy_doubles(v->independent, v->count);
        if (v->level > 0) {
            copy_chain(v->first_child, &c->first_child);
            continue;
        }
        // Numbers per vector: 100 complex points make 200.
        size_t values = static_cast<size_t>(v->count) * v->value_kind;
        c->variable_names = static_cast<char **>(allocate(variables, sizeof(char *)));
        c->data = static_cast<double **>(allocate(variables, sizeof(double *)));
        c->variable_count = variables;
        for (int k = 0; k < variables; ++k) {
            c->variable_names[k] = copy_text(v->variable_names[k]);
            c->data[k] = copy_doubles(v->data[k], values);
        }
        c->interp = copy_interp_data(v->interp, variables, values, v->value_kind);
        // Puts back the mark of an unfilled leaf, which was treated as having zero variables for
        // the copying.
        if (v->variable_count < 0)
            c->variable_count = -1;
    }
}

} // namespace

// Copies v with its later siblings, and the caller owns the result. Null comes back both for a
// null v and when memory runs out.
VectorSet *copy_vectorset(const VectorSet *v)
{
    VectorSet *copy = nullptr;
    try {
        copy_chain(v, &copy);
        return copy;
    } catch (const ReadFailure &) {
        free_vectorset(copy);
        return nullptr;
    }
}

VectorSet *read_vectorset(const char *display_name, const char *contents, long length, const char *plot,
                          const char *vector)
{
    // The copy takes length bytes, zero bytes included, and adds the terminating NUL that number
    // parsing needs. The tree is not put in the cache, so here the caller frees it with
    // free_vectorset.
    return read_guarded(display_name, std::string(contents, static_cast<size_t>(length)), plot, vector);
}

VectorSet *get_vectorset(const char *file_or_library, const char *item, const char *plot, const char *vector)
{
    CacheKey key{file_or_library ? file_or_library : "", item ? item : "", plot ? plot : "", vector ? vector : ""};
    auto found = cache.find(key);
    // A hit is returned without looking at the file again; a changed file is noticed only after
    // reinit_rawfile_reader. The status is reset so that an earlier failure is not reported for
    // this call.
    if (found != cache.end()) {
        set_failure(kRawReadOk, "");
        return found->second;
    }
    std::string display = std::get<0>(key);
    std::string contents, error;
    if (item == nullptr) {
        if (!read_whole_file(display.c_str(), contents, error)) {
            set_failure(kRawReadReport, error);
            return nullptr;
        }
    } else {
        display += ":" + std::string(item);
        char *text = nullptr;
        long length = 0;
        char message[1024] = "";
        if (library_reader(file_or_library, item, &text, &length, message, sizeof message) != 0) {
            set_failure(kRawReadReport, message);
            return nullptr;
        }
        // The length is passed explicitly because binary data may contain zero bytes. The block is
        // then released with MMfree, so an installed reader must supply one that MMfree can
        // release.
        contents.assign(text, static_cast<size_t>(length));
        MMfree(text);
    }
    VectorSet *tree = read_guarded(display.c_str(), contents, plot, vector);
    // Failures are not stored, so the same request is tried afresh next time.
    if (tree)
        cache[key] = tree;
    return tree;
}

int rawfile_reader_status() { return last_status; }
// The pointer refers to last_message itself and holds only until the next call that sets it; copy
// the text to keep it.
const char *rawfile_reader_message() { return last_message.c_str(); }

// Frees every cached tree, so pointers obtained from get_vectorset or readvs_call are invalid
// afterwards. An installed library reader stays in place.
void reinit_rawfile_reader()
{
    for (auto &entry : cache)
        free_vectorset(entry.second);
    cache.clear();
    last_file = {};
    last_status = kRawReadOk;
    last_message.clear();
}

void set_rawfile_library_reader(RawLibraryItemReader reader) { library_reader = reader ? reader : model_library_item; }
RawLibraryItemReader rawfile_library_reader() { return library_reader; }

int readvs_call(const char *function_name, int arg_count, const char *const *args, VectorSet **result)
{
    *result = nullptr;
    bool is_data = std::strcmp(function_name, "readdata") == 0;
    bool is_lib = std::strcmp(function_name, "readlib") == 0;
    if (is_data && arg_count != 3 && arg_count != 4) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "Function `%s': not enough arguments specified.\n"
                      "    Expected at either 3 or 4 arguments, but only %d %s given.",
                      "readdata", arg_count, arg_count < 2 ? "was" : "were");
        set_failure(kRawReadReport, text);
        return kRawReadReport;
    }
    // The count for readdata was checked above, so it is compared with itself here. readlib needs
    // four arguments and any other name three.
    int expected = is_data ? arg_count : (is_lib ? 4 : 3);
    if (arg_count != expected) {
        set_failure(kRawReadArgumentType, "mismatched argument type");
        return kRawReadArgumentType;
    }
    std::vector<std::string> a;
    for (int k = 0; k < arg_count; ++k) {
        if (args[k] == nullptr) {
            set_failure(kRawReadArgumentType, "mismatched argument type");
            return kRawReadArgumentType;
        }
        a.push_back(trimmed(args[k]));
    }
    // Source, item, plot, vector in the order of each function's arguments.
    std::string source, item, plot, vector;
    bool has_item = false;
    if (is_data) {
        plot = a[0];
        vector = a[1];
        source = a[2];
        has_item = arg_count == 4;
        if (has_item)
            item = a[3];
    } else if (is_lib) {
        source = a[0];
        item = a[1];
        plot = a[2];
        vector = a[3];
        has_item = true;
    } else {
        source = a[0];
        plot = a[1];
        vector = a[2];
    }
    // A plot name without brackets gets an empty pair, since a pattern without "]" matches
    // nothing: "tran" becomes "tran[]", which accepts any index. An empty name becomes "[]".
    if (plot.empty() || plot.back() != ']')
        plot += "[]";
    *result = get_vectorset(source.c_str(), has_item ? item.c_str() : nullptr, plot.c_str(), vector.c_str());
    // The tree belongs to the cache, not to the caller. When it is null, last_status holds the
    // reason.
    return *result ? kRawReadOk : last_status;
}

// Writes into the caller's buffer, cutting the text if size is too small, and returns that same
// buffer.
const char *readvs_no_derivative_message(const char *function_name, char *buffer, int size)
{
    std::snprintf(buffer, static_cast<size_t>(size), "    derivative of function `%s' is not supported",
                  function_name);
    return buffer;
}
