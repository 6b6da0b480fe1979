// The rawfile writer. Files are written in one pass except for the nutmeg
// dialect, whose variable and point counts are patched into fixed-width
// placeholders once they are known.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <unistd.h>

#include "output/output_file.h"
#include "output/rawfile.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

constexpr int kRevisionMajor = 2;
constexpr int kRevisionMinor = 1;
constexpr int kDefaultPrecision = 15;
// The system's "smallest real number", the 15-digit decimal of the smallest
// normal double (a hair above it): magnitudes below it, that normal double and
// the subnormals among them, are written as 0 so that every reader parses them.
constexpr double kSmallestWritten = 2.22507385850721e-308;
constexpr double kNonFiniteStandIn = 1.0e+300;
constexpr char kNonFiniteText[] = "1.0e+300";
constexpr size_t kStreamBufferSize = 256 * 1024;
// Both placeholders of the nutmeg header are a zero and blanks; the count is
// written over them left-justified.
constexpr char kVariableCountPlaceholder[] = "0      ";
constexpr char kPointCountPlaceholder[] = "0       ";

const char *const typenames[] = {"none",  "time",    "frequency", "voltage",        "current",
                                 "v-noise", "i-noise", "s-param",   "y-param",        "z-param",
                                 "port-impedance", "power-dbm", "none", "none", "dbc-noise"};
const char *const spice_typenames[] = {"none", "time", "frequency", "voltage", "current", "v-noise", "i-noise",
                                       "s-param", "none", "none", "none", "none", "none", "none", "dbc-noise"};

// A failed system call while writing: the message and the system's reason.
int report_write_failure(wrd_file *w)
{
    if (w->write_failed)
        return 4;
    w->write_failed = 1;
    report_file_error(5, w->path ? "cannot write to raw file `%s'" : "cannot write to raw file%s", w->path, errno);
    return 4;
}

const char *datestring()
{
    static char text[64];
    std::time_t now = std::time(nullptr);
    std::strncpy(text, std::ctime(&now), sizeof text - 1);
    text[sizeof text - 1] = '\0';
    if (char *newline = std::strchr(text, '\n'))
        *newline = '\0';
    return text;
}

char *copy(const char *text) { return StringSave(text); }

void free_text(char *&text)
{
    gmem_kv_free(text);
    text = nullptr;
}

void free_plot_arrays(wrd_file *w)
{
    MMfree(w->name_text);
    MMfree(w->name_offsets);
    MMfree(w->value_indexes);
    MMfree(w->non_finite_warned);
    w->name_text = nullptr;
    w->name_text_length = 0;
    w->name_text_capacity = 0;
    w->name_offsets = nullptr;
    w->value_indexes = nullptr;
    w->non_finite_warned = nullptr;
    free_text(w->plot_name);
}

// Keeps a declared variable's name at the end of the plot's name block; the
// block doubles when full, so a plot of n variables asks for O(log n) blocks.
bool keep_variable_name(wrd_file *w, int number, const char *name)
{
    size_t length = std::strlen(name) + 1;
    if (w->name_text_length + length > w->name_text_capacity) {
        size_t capacity = w->name_text_capacity ? w->name_text_capacity : 256;
        while (capacity < w->name_text_length + length)
            capacity *= 2;
        auto *grown = static_cast<char *>(MMrealloc(w->name_text, capacity));
        if (!grown)
            return false;
        w->name_text = grown;
        w->name_text_capacity = capacity;
    }
    std::memcpy(w->name_text + w->name_text_length, name, length);
    w->name_offsets[number] = w->name_text_length;
    w->name_text_length += length;
    return true;
}

const char *variable_name(const wrd_file *w, int number)
{
    return w->name_text && number < w->variables_declared ? w->name_text + w->name_offsets[number] : "";
}

// A broken result must never pass silently: the value is still written in the
// file's convention, but the run is told once per variable and plot where it
// first happened.
void warn_non_finite(wrd_file *w, int variable, double value)
{
    ++w->non_finite_values;
    // Sweep values (variable -1) are reported by wrd_sweep_variable itself.
    if (variable < 0 || variable >= w->variables_announced || w->non_finite_warned[variable])
        return;
    w->non_finite_warned[variable] = 1;
    PrintErrorMessages(3, nullptr,
                       "    Variable `%s' of plot `%s' is %s at point %d; it is written as %s1.0e+300 in rawfile "
                       "`%s'.\n",
                       variable_name(w, variable),
                       w->plot_name ? w->plot_name : "", std::isnan(value) ? "not a number" : "infinite",
                       w->points_written, std::signbit(value) ? "-" : "", w->path ? w->path : "(stderr)");
}

// A temporary of a rawfile that a killed run left: it starts with one of the
// dialects' first lines.
int is_rawfile(const char *candidate)
{
    return output_file_starts_with(candidate, "File Format: NLQ\n") || output_file_starts_with(candidate, "Title: ");
}

double written_value(double x) { return std::fabs(x) < kSmallestWritten ? 0.0 : x; }

// Room for `more` bytes after the staged ones; false when memory is short.
bool reserve(wrd_file *w, size_t more)
{
    if (w->staged_length + more <= w->staged_capacity)
        return true;
    size_t capacity = w->staged_capacity ? w->staged_capacity : 4096;
    while (capacity < w->staged_length + more)
        capacity *= 2;
    auto *grown = static_cast<char *>(MMrealloc(w->staged, capacity));
    if (!grown) {
        w->staging_failed = 1;
        return false;
    }
    w->staged = grown;
    w->staged_capacity = capacity;
    return true;
}

bool stage(wrd_file *w, const void *bytes, size_t length)
{
    if (!reserve(w, length))
        return false;
    std::memcpy(w->staged + w->staged_length, bytes, length);
    w->staged_length += length;
    return true;
}

bool stage_char(wrd_file *w, char c) { return stage(w, &c, 1); }

bool stage_text(wrd_file *w, const char *text) { return stage(w, text, std::strlen(text)); }

// printf-style staging; the text is formatted once into the staging buffer.
[[gnu::format(printf, 2, 3)]] bool stage_format(wrd_file *w, const char *format, ...)
{
    for (size_t room = 64;; room = w->staged_capacity - w->staged_length) {
        if (!reserve(w, room))
            return false;
        std::va_list args;
        va_start(args, format);
        int length = std::vsnprintf(w->staged + w->staged_length, room, format, args);
        va_end(args);
        if (length < 0)
            return false;
        if (static_cast<size_t>(length) < room) {
            w->staged_length += static_cast<size_t>(length);
            return true;
        }
        if (!reserve(w, static_cast<size_t>(length) + 1))
            return false;
    }
}

// Hands the staged bytes to the stream in one write; false when it failed
// or when a value could not be staged for want of memory.
bool flush_staged(wrd_file *w)
{
    size_t length = w->staged_length;
    w->staged_length = 0;
    bool ok = length == 0 || std::fwrite(w->staged, 1, length, w->stream) == length;
    if (ok && w->staging_failed) {
        errno = ENOMEM;
        ok = false;
    }
    w->staging_failed = 0;
    return ok;
}

// Before anything is written to the stream directly, the staged part of a
// point goes first, so the bytes keep their order.
int flush_before_direct_write(wrd_file *w)
{
    if ((w->staged_length || w->staging_failed) && !flush_staged(w))
        return report_write_failure(w);
    return 0;
}

// One real number in text form; false when it could not be staged.
bool stage_text_number(wrd_file *w, double x, int variable)
{
    if (!is_finite(x)) {
        warn_non_finite(w, variable, x);
        return (!std::signbit(x) || stage_char(w, '-')) && stage_text(w, kNonFiniteText);
    }
    // to_chars with a precision writes what printf's "%.*e" writes (the same
    // correctly rounded digits, ties to even, at least two exponent digits)
    // at a fraction of its cost; a text point can hold a value for every node.
    constexpr int kRoom = 64;
    if (w->precision <= 40 && reserve(w, kRoom)) {
        char *at = w->staged + w->staged_length;
        auto written = std::to_chars(at, at + kRoom, written_value(x), std::chars_format::scientific, w->precision);
        if (written.ec == std::errc()) {
            w->staged_length += static_cast<size_t>(written.ptr - at);
            return true;
        }
    }
    return stage_format(w, "%.*e", w->precision, written_value(x));
}

// One real number in text form straight to the stream (header lines).
bool write_text_number(wrd_file *w, double x, int variable)
{
    if (!is_finite(x)) {
        warn_non_finite(w, variable, x);
        return print_non_finite(x, w->stream) >= 0;
    }
    return std::fprintf(w->stream, "%.*e", w->precision, written_value(x)) >= 0;
}

// One real number in binary form, in the writer's native byte order.
// The number written for x in binary form: the stand-in (with its warning)
// for a value that is not finite.
double binary_value(wrd_file *w, double x, int variable)
{
    if (!is_finite(x)) {
        warn_non_finite(w, variable, x);
        return std::signbit(x) ? -kNonFiniteStandIn : kNonFiniteStandIn;
    }
    return written_value(x);
}

bool stage_double(wrd_file *w, double x, int variable)
{
    double value = binary_value(w, x, variable);
    return stage(w, &value, sizeof value);
}

bool stage_byte16_text(wrd_file *w, const unsigned char *bytes)
{
    int last = 15;
    while (last > 0 && bytes[last] == 0)
        --last;
    bool ok = stage_text(w, "\t0x");
    for (int k = 0; k <= last && ok; ++k)
        ok = stage_format(w, "%x", bytes[k]);
    return ok;
}

// Text form of one value; values_on_line counts for the two-per-line rule.
bool stage_ascii_value(wrd_file *w, int kind, const void *element, int variable)
{
    bool ok = true;
    switch (kind) {
    case kRawValueReal:
        ok = stage_char(w, '\t') && stage_text_number(w, *static_cast<const double *>(element), variable);
        if (ok && ++w->values_on_line % 2 == 0)
            ok = stage_char(w, '\n');
        break;
    case kRawValueComplex: {
        const double *pair = static_cast<const double *>(element);
        ok = stage_char(w, '\t') && stage_text_number(w, pair[0], variable) && stage_char(w, ',') &&
             stage_text_number(w, pair[1], variable) && stage_char(w, '\n');
        break;
    }
    case kRawValueString: {
        const char *text = *static_cast<const char *const *>(element);
        ok = stage_text(w, "\t\"") && stage_text(w, text ? text : "") && stage_text(w, "\"\n");
        break;
    }
    case kRawValueByte16:
        ok = stage_byte16_text(w, static_cast<const unsigned char *>(element));
        if (ok && ++w->values_on_line % 2 == 0)
            ok = stage_char(w, '\n');
        break;
    default:
        break;
    }
    return ok;
}

// Binary form of one value. Strings go as "\n" and the text.
bool stage_binary_value(wrd_file *w, int kind, const void *element, int variable)
{
    switch (kind) {
    case kRawValueReal:
        return stage_double(w, *static_cast<const double *>(element), variable);
    case kRawValueComplex: {
        const double *pair = static_cast<const double *>(element);
        return stage_double(w, pair[0], variable) && stage_double(w, pair[1], variable);
    }
    case kRawValueString: {
        const char *text = *static_cast<const char *const *>(element);
        return stage_char(w, '\n') && stage_text(w, text ? text : "");
    }
    case kRawValueByte16:
        return stage(w, element, 16);
    default:
        return true;
    }
}

size_t element_size(int kind)
{
    switch (kind) {
    case kRawValueComplex:
        return 2 * sizeof(double);
    case kRawValueString:
        return sizeof(const char *);
    case kRawValueByte16:
        return 16;
    default:
        return sizeof(double);
    }
}

// Writes count into a placeholder of the nutmeg header and returns to the
// end. A count wider than the placeholder would overwrite the line end and
// corrupt the header, so it is refused with an error instead.
void patch_count(wrd_file *w, long &position, int count, int width, const char *what)
{
    if (position == 0)
        return;
    char text[32];
    int length = std::snprintf(text, sizeof text, "%-7d", count);
    if (length > width) {
        PrintErrorMessages(5, nullptr, "    The %s (%d) of rawfile `%s' does not fit its nutmeg header field.\n",
                           what, count, w->path ? w->path : "");
    } else {
        std::fseek(w->stream, position, SEEK_SET);
        std::fputs(text, w->stream);
        std::fseek(w->stream, 0, SEEK_END);
    }
    position = 0;
}

// The start of the point data of a plot.
int begin_data(wrd_file *w)
{
    w->data_begun = 1;
    w->position_in_point = 0;
    w->values_on_line = 0;
    if (w->nutmeg)
        patch_count(w, w->variable_count_pos, w->variables_declared,
                    static_cast<int>(sizeof kVariableCountPlaceholder - 1), "variable count");
    if (w->ascii) {
        std::fputs("\nValues:\n", w->stream);
    } else if (w->nutmeg) {
        // Nutmeg readers expect the values on the line after the keyword.
        std::fputs("\nBinary:\n", w->stream);
    } else {
        std::fprintf(w->stream, "\nBinary:%d:", static_cast<int>(sizeof(double)));
        uint64_t mark = kRawByteOrderMark;
        if (std::fwrite(&mark, sizeof mark, 1, w->stream) != 1)
            return report_write_failure(w);
    }
    return 0;
}

// Stages one value at the current position of the point, beginning the
// point as needed; a completed point goes to the stream in one write.
int write_value(wrd_file *w, int kind, const void *element)
{
    int variable = w->position_in_point;
    if (variable == 0) {
        w->values_on_line = 0;
        bool ok = w->ascii ? stage_format(w, "%d", w->points_written) : (w->nutmeg || stage_char(w, '\n'));
        if (!ok)
            return flush_staged(w), report_write_failure(w);
    }
    bool ok = w->ascii ? stage_ascii_value(w, kind, element, variable)
                       : stage_binary_value(w, kind, element, variable);
    if (!ok)
        return flush_staged(w), report_write_failure(w);
    if (++w->position_in_point >= w->variables_declared) {
        ++w->points_written;
        w->position_in_point = 0;
        if (w->ascii && !stage_char(w, '\n'))
            return flush_staged(w), report_write_failure(w);
        if (!flush_staged(w))
            return report_write_failure(w);
    }
    return 0;
}

// Closes the stream and removes the temporary file it wrote, leaving any
// older file of the name as it was.
void drop_temporary(wrd_file *w)
{
    w->staged_length = 0;
    w->staging_failed = 0;
    std::fclose(w->stream);
    w->stream = nullptr;
    unlink(w->temporary_path);
    gmem_kv_free(w->temporary_path);
    w->temporary_path = nullptr;
}

void put_sweep_header(wrd_file *w)
{
    std::fprintf(w->stream, "\nNo. Sweep Variables: %d", w->sweep_variables_announced);
    std::fputs("\nSweep Variables:\t", w->stream);
}

void put_variable_header(wrd_file *w)
{
    if (w->nutmeg) {
        std::fputs("Variables:\t", w->stream);
    } else {
        std::fprintf(w->stream, "\nNo. Variables: %d", w->variables_announced);
        std::fputs("\nVariables:\t", w->stream);
    }
}

} // namespace

int is_finite(double x) { return std::isfinite(x) ? 1 : 0; }

int is_infinite(double x)
{
    if (!std::isinf(x))
        return 0;
    return x > 0 ? 1 : -1;
}

int print_non_finite(double x, FILE *stream)
{
    if (std::signbit(x) && std::fputc('-', stream) == EOF)
        return -1;
    return std::fprintf(stream, "%s", kNonFiniteText);
}


wrd_file *wrd_open(const char *path, const char *title, int ascii, int precision, int nutmeg, int required_revision)
{
    if (!nutmeg && required_revision > kRevisionMajor) {
        PrintErrorMessages(4, nullptr, "    Rawfile writer is revision %2d.%02d.  Revision %2d.00 is required\n",
                           kRevisionMajor, kRevisionMinor, required_revision);
        return nullptr;
    }
    auto *w = static_cast<wrd_file *>(MMcalloc(1, sizeof(wrd_file)));
    if (w == nullptr) {
        PrintErrorMessages(9, nullptr, "%s", "");
        return nullptr;
    }
    w->precision = precision > 0 ? precision : kDefaultPrecision;
    w->ascii = ascii;
    w->nutmeg = nutmeg;
    w->title = copy(title && title[0] ? title : "Nameless plot");
    if (path)
        w->path = copy(path);
    if (w->title == nullptr || (path && w->path == nullptr)) {
        wrd_close(w);
        return nullptr;
    }
    if (path) {
        w->stream = output_file_open(path, &w->temporary_path, is_rawfile);
        if (w->stream == nullptr) {
            report_file_error(4, "    Cannot open file `%s'.", path, errno);
            wrd_close(w);
            return nullptr;
        }
        // Points arrive whole; a large buffer joins them into few large
        // writes, which the file system takes in far fewer, larger pieces of
        // its cache than writes of a block each. The C library sizes a buffer
        // of its own by the file's block size whatever size is asked for, so
        // the buffer is given; it comes from the C library's heap, which the
        // memory statistics the program prints do not count.
        w->stream_buffer = static_cast<char *>(std::malloc(kStreamBufferSize));
        std::setvbuf(w->stream, w->stream_buffer, _IOFBF, kStreamBufferSize);
    } else {
        w->stream = stderr;
    }
    if (!nutmeg) {
        std::fputs("File Format: NLQ\n", w->stream);
        std::fprintf(w->stream, "Revision: %2d.%02d\n", kRevisionMajor, kRevisionMinor);
    }
    std::fprintf(w->stream, "Title: %s\nDate: %s\n", w->title, datestring());
    return w;
}

int wrd_init(const char *plot_name, int variable_count, int flags, int sweep_variable_count, wrd_file *w)
{
    flush_before_direct_write(w);
    free_plot_arrays(w);
    w->data_begun = 0;
    w->variables_declared = 0;
    w->sweep_variables_written = 0;
    w->points_written = 0;
    w->position_in_point = 0;
    w->variables_announced = variable_count;
    w->sweep_variables_announced = sweep_variable_count;
    w->plot_flags = flags;

    const char *name = plot_name ? plot_name : "Nameless plot";
    std::fprintf(w->stream, "Plotname: %s", name);
    std::fputs("\nFlags: ", w->stream);
    if (flags & kRawReal)
        std::fputs("real ", w->stream);
    if (flags & kRawComplex)
        std::fputs("complex ", w->stream);
    if (w->nutmeg) {
        std::fputs("\nNo. Variables: ", w->stream);
        w->variable_count_pos = std::ftell(w->stream);
        std::fputs(kVariableCountPlaceholder, w->stream);
        std::fputs("\nNo. Points: ", w->stream);
        w->point_count_pos = std::ftell(w->stream);
        std::fputs(kPointCountPlaceholder, w->stream);
        std::fputs("\n", w->stream);
    } else if (sweep_variable_count == 0) {
        put_sweep_header(w);
    }

    size_t slots = variable_count > 0 ? static_cast<size_t>(variable_count) : 1;
    w->value_indexes = static_cast<int *>(MMcalloc(slots, sizeof(int)));
    w->name_offsets = static_cast<size_t *>(MMcalloc(slots, sizeof(size_t)));
    w->non_finite_warned = static_cast<char *>(MMcalloc(slots, 1));
    w->plot_name = copy(name);
    if (!w->value_indexes || !w->name_offsets || !w->non_finite_warned || !w->plot_name) {
        free_plot_arrays(w);
        PrintErrorMessages(9, nullptr, "%s", "");
        return 4;
    }
    return 0;
}

int wrd_sweep_variable(const char *name, int flags, const void *value, wrd_file *w)
{
    flush_before_direct_write(w);
    if (w->nutmeg)
        return 0;
    if (w->sweep_variables_written == 0)
        put_sweep_header(w);
    else
        std::fputs("\n\t\t\t", w->stream);
    if (name && name[0])
        std::fputs(name, w->stream);
    else
        std::fprintf(w->stream, "no_name%d", w->sweep_variables_written);
    std::fputc('\t', w->stream);
    if (flags & kRawSweepString) {
        const char *text = static_cast<const char *>(value);
        std::fprintf(w->stream, "\"%s\"", text ? text : "");
    } else {
        const double *number = static_cast<const double *>(value);
        bool complex = flags & kRawSweepComplex;
        if (!is_finite(number[0]) || (complex && !is_finite(number[1])))
            PrintErrorMessages(3, nullptr,
                               "    Sweep variable `%s' of plot `%s' is not finite; it is written as 1.0e+300 in "
                               "rawfile `%s'.\n",
                               name ? name : "", w->plot_name ? w->plot_name : "", w->path ? w->path : "(stderr)");
        write_text_number(w, number[0], -1);
        if (complex) {
            std::fputc(',', w->stream);
            write_text_number(w, number[1], -1);
        }
    }
    ++w->sweep_variables_written;
    return 0;
}

int wrd_output(const char *name, int type, int value_index, const char *style, wrd_file *w)
{
    flush_before_direct_write(w);
    int number = w->variables_declared;
    if (number >= w->variables_announced || w->value_indexes == nullptr) {
        // More variables than announced would run past the value-index array.
        PrintErrorMessages(5, nullptr, "    Rawfile plot `%s' announced %d variables; `%s' is one too many.\n",
                           w->plot_name ? w->plot_name : "", w->variables_announced, name ? name : "");
        return 4;
    }
    if (number == 0)
        put_variable_header(w);
    else
        std::fputs("\n\t\t", w->stream);
    char generic[32];
    if (name == nullptr || name[0] == '\0') {
        std::snprintf(generic, sizeof generic, "generic%d", number);
        name = generic;
    }
    // "number<TAB>name<TAB>type style", written in pieces: a plot can declare
    // a variable for every node, and formatting each line costs more than
    // the rest of its declaration.
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    *end++ = '\t';
    std::fwrite(digits, 1, static_cast<size_t>(end - digits), w->stream);
    std::fputs(name, w->stream);
    std::fputc('\t', w->stream);
    std::fputs(wrd_type_name(type, w->nutmeg), w->stream);
    std::fputc(' ', w->stream);
    if (style)
        std::fputs(style, w->stream);
    w->value_indexes[number] = value_index;
    if (!keep_variable_name(w, number, name)) {
        PrintErrorMessages(9, nullptr, "%s", "");
        return 4;
    }
    ++w->variables_declared;
    return 0;
}

int wrd_point(const void *values, int kind, wrd_file *w)
{
    return wrd_partial_point(w->variables_declared, values, kind, w);
}

namespace {

// Whether binary_value writes x as it is: a finite number not below the
// smallest written magnitude. The magnitude's bits order as the magnitudes
// do, so one unsigned comparison of the bits without the sign decides it
// (infinities and NaNs lie above the largest finite number's bits).
constexpr uint64_t kMagnitudeBits = 0x7fffffffffffffffULL;
constexpr uint64_t kLowestAsIs = std::bit_cast<uint64_t>(kSmallestWritten);
constexpr uint64_t kHighestAsIs = std::bit_cast<uint64_t>(std::numeric_limits<double>::max());

bool written_as_is(uint64_t bits) { return (bits & kMagnitudeBits) - kLowestAsIs <= kHighestAsIs - kLowestAsIs; }

// The binary numbers of variables [first, last) into `out`, each as
// binary_value writes it. A point can hold a value for every node, so the
// common case (every part of the value written as it is) copies the value's
// bytes whole; a value with a part below the smallest written magnitude or
// not finite takes binary_value part by part (the flush to 0, the stand-in
// and its warning).
template <int Parts>
void copy_binary_run(wrd_file *w, char *out, const double *values, const int *indexes, int first, int last)
{
    for (int variable = first; variable < last; ++variable) {
        const double *value = values + static_cast<size_t>(indexes[variable]) * Parts;
        uint64_t bits[Parts];
        std::memcpy(bits, value, sizeof bits);
        bool as_is = written_as_is(bits[0]);
        if constexpr (Parts == 2)
            as_is = as_is & written_as_is(bits[1]);
        if (as_is) [[likely]] {
            std::memcpy(out, bits, sizeof bits);
        } else {
            for (int part = 0; part < Parts; ++part) {
                double number = binary_value(w, value[part], variable);
                std::memcpy(out + part * sizeof number, &number, sizeof number);
            }
        }
        out += sizeof bits;
    }
}

// Binary real or complex values (`parts` numbers each) of a point staged a
// run at a time: the run gets its room once and each number is copied in,
// with the bytes and the point ends of write_value (the line end before a
// point, the stand-in and warning of a number that is not finite, one write
// per completed point).
int stage_binary_values(wrd_file *w, int count, const double *values, int parts)
{
    while (count > 0) {
        int variable = w->position_in_point;
        if (variable == 0) {
            w->values_on_line = 0;
            if (!w->nutmeg && !stage_char(w, '\n'))
                return flush_staged(w), report_write_failure(w);
        }
        int run = std::min(count, w->variables_declared - variable);
        size_t bytes = static_cast<size_t>(run) * static_cast<size_t>(parts) * sizeof(double);
        if (!reserve(w, bytes))
            return flush_staged(w), report_write_failure(w);
        char *out = w->staged + w->staged_length;
        if (parts == 2)
            copy_binary_run<2>(w, out, values, w->value_indexes, variable, variable + run);
        else
            copy_binary_run<1>(w, out, values, w->value_indexes, variable, variable + run);
        variable += run;
        w->staged_length += bytes;
        count -= run;
        w->position_in_point = variable;
        if (variable >= w->variables_declared) {
            ++w->points_written;
            w->position_in_point = 0;
            if (!flush_staged(w))
                return report_write_failure(w);
        }
    }
    return 0;
}

} // namespace

int wrd_partial_point(int count, const void *values, int kind, wrd_file *w)
{
    if (!w->data_begun && begin_data(w) != 0)
        return 4;
    w->data_written = 1;
    if (!w->ascii && (kind == kRawValueReal || kind == kRawValueComplex) && w->variables_declared > 0 &&
        w->value_indexes)
        return stage_binary_values(w, count, static_cast<const double *>(values),
                                   kind == kRawValueComplex ? 2 : 1) != 0
                   ? 4
                   : 0;
    const char *base = static_cast<const char *>(values);
    size_t size = element_size(kind);
    for (int k = 0; k < count; ++k) {
        int variable = w->position_in_point;
        int index = variable < w->variables_declared ? w->value_indexes[variable] : variable;
        if (write_value(w, kind, base + static_cast<size_t>(index) * size) != 0)
            return 4;
    }
    return 0;
}

int wrd_end(wrd_file *w)
{
    if (w->stream == nullptr)
        return 0;
    if (flush_before_direct_write(w) != 0)
        return 4;
    if (w->nutmeg) {
        patch_count(w, w->point_count_pos, w->points_written, static_cast<int>(sizeof kPointCountPlaceholder - 1),
                    "point count");
        std::fflush(w->stream);
    } else {
        std::fputs("#\n\n", w->stream);
    }
    w->data_begun = 0;
    w->sweep_variables_written = 0;
    w->points_written = 0;
    w->variables_declared = 0;
    free_plot_arrays(w);
    w->variables_announced = 0;
    w->sweep_variables_announced = 0;
    if (std::fflush(w->stream) != 0)
        return report_write_failure(w);
    return 0;
}

int wrd_force_end(wrd_file *w)
{
    if (!w->data_begun)
        return 0;
    // Complete a partly written point with zeros so that the file stays
    // readable after an interrupted run; string plots get empty texts.
    static const double zeros[2] = {0.0, 0.0};
    static const char *const empty_text = "";
    int kind = (w->plot_flags & kRawComplex)   ? kRawValueComplex
               : (w->plot_flags & kRawStrings) ? kRawValueString
                                               : kRawValueReal;
    const void *zero = kind == kRawValueString ? static_cast<const void *>(&empty_text) : zeros;
    while (w->position_in_point > 0)
        if (write_value(w, kind, zero) != 0)
            break;
    return wrd_end(w);
}

int wrd_close(wrd_file *w)
{
    if (w == nullptr)
        return 0;
    int status = 0;
    if (w->stream)
        status = flush_before_direct_write(w);
    if (w->stream && w->write_failed && w->temporary_path) {
        // Some point never reached the file (a value could not even be
        // staged): the incomplete file must not replace the old one.
        drop_temporary(w);
        status = 4;
    }
    if (w->stream && w->stream != stderr) {
        bool failed_before = std::ferror(w->stream) != 0;
        if (!output_file_close(w->stream, w->path, &w->temporary_path) || failed_before) {
            if (failed_before && !errno)
                errno = EIO;
            status = report_write_failure(w);
        }
        w->stream = nullptr;
    }
    free_plot_arrays(w);
    MMfree(w->staged);
    std::free(w->stream_buffer); // the stream is closed by now
    gmem_kv_free(w->path);
    gmem_kv_free(w->title);
    MMfree(w);
    return status;
}

void wrd_discard(wrd_file *w)
{
    if (w && w->temporary_path && w->stream)
        drop_temporary(w);
    wrd_close(w);
}

int wrd_data_was_written(wrd_file *w) { return w->data_written; }

const char *wrd_type_name(int type, int nutmeg)
{
    if (type < 0 || type > 14)
        return "none";
    return nutmeg ? spice_typenames[type] : typenames[type];
}

int wrd_command(const char *text, wrd_file *w)
{
    flush_before_direct_write(w);
    std::fprintf(w->stream, "Command: %s\n", text);
    return 1;
}
