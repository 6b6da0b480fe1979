// Data-file access layer: one set of operations over a local file or an
// in-memory stream, the error numbers and texts, the record of the line on
// which a read failed, the line splitter and the shared name tables.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "dio/dio_internal.h"
#include "qcl/qcl.h"
#include "qcl/regular_file.h"

// ---------------------------------------------------------------- access

namespace {

// Line ending of the last complete line read by io_read_line: 1 for a line feed, 2 for carriage
// return and line feed, 0 before any. It is shared by all contexts, so get_file_origin has to be
// asked before another file is read.
int file_origin = 0;

void memory_rewind(void *stream) { static_cast<dio_memory_stream *>(stream)->position = 0; }
long memory_tell(void *stream) { return static_cast<dio_memory_stream *>(stream)->position; }

// Follows fseek, with -1 for failure and the position then unchanged. The target may equal size,
// which is the end of the data, but not lie beyond it; io_eof relies on that limit.
int memory_seek(void *raw, long offset, int whence)
{
    dio_memory_stream *s = static_cast<dio_memory_stream *>(raw);
    long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position : s->size;
    long target = base + offset;
    if (target < 0 || target > s->size)
        return -1;
    s->position = target;
    return 0;
}

size_t memory_read(void *buffer, size_t size, size_t count, void *raw)
{
    dio_memory_stream *s = static_cast<dio_memory_stream *>(raw);
    if (size == 0)
        return 0;
    // Counts whole items only, as fread does. With 20 bytes left and items of 8, two are copied,
    // the position moves by 16 and the last 4 bytes stay unread.
    size_t available = size_t(s->size - s->position) / size;
    size_t n = count < available ? count : available;
    if (n == 0)
        return 0;
    std::memcpy(buffer, s->bytes + s->position, n * size);
    s->position += long(n * size);
    return n;
}

// Follows fgets: stops after a line feed, which is kept, or when size - 1 characters are stored,
// and then ends the text with a NUL. At the end of the data it returns null and leaves the buffer
// alone.
char *memory_gets(char *buffer, int size, void *raw)
{
    dio_memory_stream *s = static_cast<dio_memory_stream *>(raw);
    if (size <= 1 || s->position >= s->size)
        return nullptr;
    int n = 0;
    while (n < size - 1 && s->position < s->size) {
        char c = s->bytes[s->position++];
        buffer[n++] = c;
        if (c == '\n')
            break;
    }
    buffer[n] = '\0';
    return buffer;
}

FILE *file_of(dio_context *ctx) { return static_cast<FILE *>(ctx->handle); }

} // namespace

// Prepares a context for reading from memory. Neither the bytes nor the stream record are copied,
// so both must outlive the context. The callbacks take the stream as their handle, and io_open and
// io_close have nothing to do for it.
void dio_memory_context(dio_context *ctx, dio_file_desc *file, dio_memory_stream *stream, const char *bytes, long size)
{
    *ctx = dio_context{};
    stream->bytes = bytes;
    stream->size = size;
    stream->position = 0;
    ctx->access_mode = DIO_ACCESS_STREAM;
    ctx->file = file;
    ctx->handle = stream;
    // Size of the buffer that io_read_line expects from its caller, the closing NUL included.
    ctx->line_size = 1024;
    ctx->matrix_order = 1;
    ctx->rewind = memory_rewind;
    ctx->tell = memory_tell;
    ctx->seek = memory_seek;
    ctx->read = memory_read;
    ctx->gets = memory_gets;
}

// Returns 1 when open, 0 on failure, -1 for an unknown access mode, and DIO_OPEN_NOT_REGULAR when
// a path to be read is not a regular file. After a failed open the handle is null, which the other
// file operations test for.
int io_open(dio_context *ctx)
{
    if (ctx->access_mode == DIO_ACCESS_FILE) {
        const char *mode = ctx->file->open_mode ? ctx->file->open_mode : "rb";
        // A mode that ends in '+', for reading and writing at once, is refused before the file is
        // touched.
        if (mode[0] && mode[std::strlen(mode) - 1] == '+')
            return 0;
        // Writing and appending may create the file, so they go straight to fopen; the
        // regular-file check applies to reading.
        if (mode[0] != 'r') {
            ctx->handle = std::fopen(ctx->file->path, mode);
            return ctx->handle ? 1 : 0;
        }
        const char *why = nullptr;
        ctx->handle = qcl_fopen_regular(ctx->file->path, mode, &why);
        return ctx->handle ? 1 : why == kQclNotRegular ? DIO_OPEN_NOT_REGULAR : 0;
    }
    if (ctx->access_mode == DIO_ACCESS_STREAM)
        return 1;
    std::fputs(ctx->access_mode == 1 || ctx->access_mode == 2 ? "Invalid access mode type!" : "Undefined access mode type!",
               stderr);
    return -1;
}

int io_close(dio_context *ctx)
{
    if (ctx->access_mode == DIO_ACCESS_FILE) {
        FILE *f = file_of(ctx);
        // The handle is cleared before the result is known, so a second close returns 0 instead of
        // closing the same FILE twice. The result of fclose counts because buffered output may
        // fail only at that point.
        ctx->handle = nullptr;
        return f && std::fclose(f) == 0 ? 1 : 0;
    }
    if (ctx->access_mode == DIO_ACCESS_STREAM)
        return 1;
    std::fputs(ctx->access_mode == 1 || ctx->access_mode == 2 ? "Invalid access mode type!" : "Undefined access mode type!",
               stderr);
    return -1;
}

// Returns 1 for success and 0 for failure, unlike fseek and memory_seek, which use 0 for success.
int io_seek(dio_context *ctx, long offset, int whence)
{
    if (ctx->access_mode == DIO_ACCESS_FILE)
        return file_of(ctx) && std::fseek(file_of(ctx), offset, whence) == 0;
    if (ctx->access_mode == DIO_ACCESS_STREAM)
        return ctx->seek && ctx->seek(ctx->handle, offset, whence) == 0;
    return 0;
}

// Gives -1 when the position is unknown; io_read_line checks for that before it does arithmetic
// with it.
long io_tell(dio_context *ctx)
{
    if (ctx->access_mode == DIO_ACCESS_FILE)
        return file_of(ctx) ? std::ftell(file_of(ctx)) : -1;
    if (ctx->access_mode == DIO_ACCESS_STREAM)
        return ctx->tell ? ctx->tell(ctx->handle) : -1;
    return -1;
}

void io_rewind(dio_context *ctx)
{
    if (ctx->access_mode == DIO_ACCESS_FILE && file_of(ctx))
        std::rewind(file_of(ctx));
    else if (ctx->access_mode == DIO_ACCESS_STREAM && ctx->rewind)
        ctx->rewind(ctx->handle);
}

// Returns 1 at the end, 0 when data is left and -1 for an unknown mode, so a plain truth test
// takes -1 for the end as well.
int io_eof(dio_context *ctx)
{
    if (ctx->access_mode == DIO_ACCESS_FILE) {
        FILE *f = file_of(ctx);
        if (!f)
            return 1;
        // feof reports the end only after a read has failed, so one character is read and pushed
        // back. A read error or a missing file also counts as the end.
        int c = std::fgetc(f);
        if (c == EOF)
            return 1;
        std::ungetc(c, f);
        return 0;
    }
    if (ctx->access_mode == DIO_ACCESS_STREAM) {
        // A step of one byte fails exactly when the position is at size, since memory_seek allows
        // size but nothing beyond; otherwise the second seek restores the position.
        if (!io_seek(ctx, 1, SEEK_CUR))
            return 1;
        return io_seek(ctx, -1, SEEK_CUR) ? 0 : 1;
    }
    std::fputs("Invalid access mode\n", stderr);
    return -1;
}

namespace {

// Files written on some systems begin with the UTF-8 byte-order mark; it is
// no part of the first line's text.
void drop_byte_order_mark(char *buffer, long start, long length)
{
    // The mark counts only at offset 0 of the data. The extra byte in the move carries the closing
    // NUL along: for the mark followed by "ab", length is 5 and three bytes are moved.
    if (start == 0 && length >= 3 && std::memcmp(buffer, "\xEF\xBB\xBF", 3) == 0)
        std::memmove(buffer, buffer + 3, size_t(length - 3) + 1);
}

} // namespace

// Reads one line without its line ending and returns 1, or 0 at the end or on failure. The buffer
// must hold line_size bytes, or 1024 when line_size is 1 or less. A longer line arrives in pieces:
// a piece without a line feed also returns 1, and the next call continues after it.
int io_read_line(dio_context *ctx, char *buffer)
{
    if (ctx->access_mode != DIO_ACCESS_FILE && ctx->access_mode != DIO_ACCESS_STREAM) {
        std::fputs("\nInvalid/Undefined access mode!", stderr);
        return 0;
    }
    int size = ctx->line_size > 1 ? ctx->line_size : 1024;
    long start = io_tell(ctx);
    char *got = ctx->access_mode == DIO_ACCESS_FILE ? (file_of(ctx) ? std::fgets(buffer, size, file_of(ctx)) : nullptr)
                                                    : (ctx->gets ? ctx->gets(buffer, size, ctx->handle) : nullptr);
    if (!got)
        return 0;
    // The length of what was read, NUL bytes in the input included.
    long after = io_tell(ctx);
    // The distance between the two positions counts NUL bytes in the data, where strlen would stop
    // at the first one and miss the line feed. strlen is the fallback when the position can't be
    // told; the cap below keeps the search inside the buffer.
    long length = after >= start && start >= 0 ? after - start : long(std::strlen(buffer));
    if (length > size - 1)
        length = size - 1;
    char *feed = static_cast<char *>(std::memchr(buffer, '\n', size_t(length)));
    if (!feed) {
        drop_byte_order_mark(buffer, start, length);
        return 1;
    }
    long line_length = feed - buffer;
    *feed = '\0';
    // A carriage return right before the line feed belongs to the line ending. For "ab\r\n",
    // line_length is 3 and the text becomes "ab"; a carriage return elsewhere stays in the text.
    if (line_length > 0 && buffer[line_length - 1] == '\r') {
        buffer[line_length - 1] = '\0';
        file_origin = 2;
    } else {
        file_origin = 1;
    }
    // Places the next read right after the line feed: "ab\r\n" starting at offset 10 continues at
    // 10 + 3 + 1 = 14. Where the start is unknown the step is skipped, so data without a position
    // can still be read.
    if (start >= 0 && !io_seek(ctx, start + line_length + 1, SEEK_SET))
        return 0;
    // Done last, because line_length must still count the mark's three bytes when the position is
    // computed above.
    drop_byte_order_mark(buffer, start, line_length);
    return 1;
}

// Returns the number of whole items read. A short count or 0 can mean the end of the data as well
// as a failure.
size_t io_read_data(dio_context *ctx, size_t item_size, size_t count, void *buffer)
{
    if (ctx->access_mode == DIO_ACCESS_FILE)
        return file_of(ctx) ? std::fread(buffer, item_size, count, file_of(ctx)) : 0;
    if (ctx->access_mode == DIO_ACCESS_STREAM)
        return ctx->read ? ctx->read(buffer, item_size, count, ctx->handle) : 0;
    std::fputs(ctx->access_mode == 1 || ctx->access_mode == 2 ? "\nInvalid access mode!" : "\nUndefined access mode!",
               stderr);
    return 0;
}

// Writes to files only; an in-memory stream is refused. A nonzero flag adds a line feed after the
// text.
int io_write_line(dio_context *ctx, int flag, const char *text)
{
    if (ctx->access_mode != DIO_ACCESS_FILE || !file_of(ctx)) {
        std::fputs("Undefined access mode!", stderr);
        return 0;
    }
    if (std::fputs(text, file_of(ctx)) < 0)
        return 0;
    if (flag && std::fputc('\n', file_of(ctx)) == EOF)
        return 0;
    return 1;
}

// Returns the number of items written, which is below count after a write error, or -1 when there
// is no open file.
long io_write_data(dio_context *ctx, size_t item_size, size_t count, const void *data)
{
    if (ctx->access_mode != DIO_ACCESS_FILE || !file_of(ctx)) {
        std::fputs(ctx->access_mode == 1 || ctx->access_mode == 2 ? "Invalid access mode type!"
                                                                  : "Undefined access mode type!",
                   stderr);
        return -1;
    }
    return long(std::fwrite(data, item_size, count, file_of(ctx)));
}

int get_file_origin() { return file_origin; }

// ---------------------------------------------------------------- errors

namespace {

// The position of a text is its error number: 0 is "No Errors", 6 is "Wrong file type". A new text
// therefore goes at the end, as inserting one would shift the meaning of those after it.
const char *const error_texts[] = {
    "No Errors",
    "Memory Error",
    "Function gparse_parline_mem() failed",
    "Function io_write_line() failed",
    "Function io_write_data() failed",
    "Function io_read_data() failed",
    "Wrong file type",
    "The input file is either inaccessible or has no data available",
    "The no. of ports is beyond limits, should be between 1 && 99 both inclusive",
    "The no. of ports specified is > actual no. of ports of the file",
    "The no. of ports specified is < actual no. of ports of the file",
    "Attribute list is NULL",
    "Error on update/add/change value of variable in the attribute list",
    "Function ZVvariableList_new() failed",
    "Function ZVvarlist_add_variable() failed",
    "Macro ZVDATA_NODE_GET_DEPDATA_OFFSET() returned NULL ",
    "Macro ZVDATA_NODE_GET_INDEPDATA_OFFSET() returned NULL ",
    "Macro ZVDATA_NODE_GET_VALUE_OFFSET() returned NULL ",
    "Function ZVvar_new() failed",
    "Function ZVvar_get_data_node() failed",
    "Top node of the ZVvar is NULL",
    "Invalid ZVdataElement",
    "Data node has no independent variables, explicit or implicit",
    "Invalid data type of ZVdataElement",
    "ZVvariableDescription is NULL",
    "Function set_value() failed",
    "Error in file format",
    "No. of data blocks is > the no. of dependent variables",
    "No. of data blocks is < the no. of dependent variables",
    "Data type of value in VAR line differs from earlier instance",
    "Function io_seek() failed",
    "Function io_tell() failed",
    "ZVstring is NULL",
    "Desired ZVvar not found in the linked list of ZVvars",
    "ZVdataElement is NULL",
    "Internal error",
    "Error in revision number of the WDF file",
    "Data is incompatible for requested output format",
    "Network parameter data is not in matrix order",
    "Touchstone files of version 2 ([Version] keyword) are not read; only the option-line form of version 1 is",
    "The input file is not a regular file: a device, a pipe or a folder is not read",
};

} // namespace

// One record for the whole layer: the file, the error, and the number and text of the line
// reached. Reading a second file overwrites it, so a message has to be built before the next read
// starts.
dio_error_record errStat;

const char *dio_errnum_to_strg(int n)
{
    // A number outside the table gives null, which dio_error_message turns into "unknown error".
    if (n < 0 || n >= (int)std::size(error_texts))
        return nullptr;
    return error_texts[n];
}

void dio_reset_error(dio_file_desc *file)
{
    errStat.file = file;
    errStat.error = 0;
    errStat.line_number = 0;
    errStat.line_text[0] = '\0';
}

void dio_record_line(const char *line)
{
    // Longer lines are cut to the size of the record, and null is stored as an empty text.
    std::snprintf(errStat.line_text, sizeof errStat.line_text, "%s", line ? line : "");
}

// Stores the outcome and hands it back, so a reader can end with it as its return value. Success
// wipes the line, so that a later message doesn't name one that was fine.
int dio_finish(int error)
{
    // A failure keeps the number of the line reached, so that the message can
    // name it even when the reader recorded no text.
    errStat.error = error;
    if (error == 0) {
        errStat.line_number = 0;
        errStat.line_text[0] = '\0';
    }
    return error;
}

// A line number of 0 means that no line was recorded; the result is then null and *line is not
// written. The pointer leads into the shared record, so its text changes with the next line
// recorded.
const char *dio_get_error_line(int *line)
{
    if (errStat.line_number == 0)
        return nullptr;
    if (line)
        *line = errStat.line_number;
    errStat.line_text[255] = '\0';
    return errStat.line_text;
}

std::string dio_error_message(const char *path, int error)
{
    std::string message = std::string("Error reading data file `") + (path ? path : "") + "'";
    int line = 0;
    const char *text = dio_get_error_line(&line);
    if (text) {
        message += ", line " + std::to_string(line);
        if (text[0])
            message += std::string(" (\"") + text + "\")";
    }
    const char *reason = dio_errnum_to_strg(error);
    message += std::string(": ") + (reason ? reason : "unknown error");
    return message;
}

// ---------------------------------------------------------------- line splitting

const char *const TABFDelim = " ,\t\r";
const char *const TABFMark = "()#%=";

// Succeeds only if the whole field is a number: "12" does, while "12x", an empty field or an index
// out of range fails and leaves *value unchanged.
bool dio_parse::number(int i, double *value) const
{
    if (i < 0 || i >= count())
        return false;
    const char *text = fields[size_t(i)].c_str();
    if (!*text)
        return false;
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end)
        return false;
    *value = v;
    return true;
}

bool dio_parse::integer(int i, long *value) const
{
    double v = 0;
    // Written so that NaN, which fails every comparison, is refused too.
    if (!number(i, &v) || !(v >= -2147483648.0 && v <= 2147483647.0))
        return false;
    *value = long(v);
    return true;
}

namespace {

// Splits a line; with quotes set, text between double quotes is one field
// (without its quotes) and an unpaired quote fails the split.
int split_line(const char *line, const char *delimiters, const char *marks, char comment, bool quotes, dio_parse *out)
{
    // Emptied first, so the result object can be reused from line to line. A null line returns 0
    // with no fields, and a failed split keeps the fields found before the unpaired quote.
    out->fields.clear();
    out->starts.clear();
    out->ends.clear();
    if (!line)
        return 0;
    // Offsets count from the start of the line, with end one past the last character, so a caller
    // can go back to the original text around a field.
    auto add = [&](int start, int end) {
        out->fields.emplace_back(line + start, size_t(end - start));
        out->starts.push_back(start);
        out->ends.push_back(end);
    };
    auto is_mark = [&](char c) { return marks && c && std::strchr(marks, c); };
    int i = 0;
    // The comment character ends the split wherever it is met outside quotes; a NUL as comment
    // character means that the line has no comments.
    while (line[i] && line[i] != comment) {
        char c = line[i];
        // Quotes are tested before delimiters and marks, so those and the comment character are
        // plain text inside them. With '=' as a mark, a="b c" gives a (0 to 1), = (1 to 2) and b c
        // (3 to 6); two adjacent quotes give an empty field.
        if (quotes && c == '"') {
            const char *close = std::strchr(line + i + 1, '"');
            if (!close)
                return 0;
            add(i + 1, int(close - line));
            i = int(close - line) + 1;
        } else if (std::strchr(delimiters, c)) {
            i++;
        } else if (is_mark(c)) {
            add(i, i + 1);
            i++;
        } else {
            // The character at i is no quote, delimiter or mark at this point, so the inner loop
            // moves on by at least one and the outer loop can't stall.
            int start = i;
            while (line[i] && line[i] != comment && !(quotes && line[i] == '"') && !std::strchr(delimiters, line[i]) &&
                   !is_mark(line[i]))
                i++;
            add(start, i);
        }
    }
    return 1;
}

} // namespace

// Treats a double quote as an ordinary character, so this form fails only for a null line.
int dio_parline(const char *line, const char *delimiters, const char *marks, char comment, dio_parse *out)
{
    return split_line(line, delimiters, marks, comment, false, out);
}

// Turns quote handling on when the line contains a double quote; other lines split just as in
// dio_parline. An unpaired quote makes it return 0, unless it stands after the comment character,
// where the split has already ended.
int q_parline(const char *line, const char *delimiters, const char *marks, char comment, dio_parse *out)
{
    return split_line(line, delimiters, marks, comment, line && std::strchr(line, '"'), out);
}

// ---------------------------------------------------------------- name tables

namespace {

const char *const ts_type_names[] = {"", "S", "Z", "Y", "G", "H", "T"};
const char *const tabf_block_names[] = {"",       "ACDATA_SMALL", "ACDATA_FWD_LARGE", "ACDATA_REV_LARGE", "ACDATA",
                                        "NDATA",  "GCOMP1",       "GCOMP2",           "GCOMP3",           "GCOMP4",
                                        "GCOMP5", "GCOMP6",       "GCOMP7",           "IMT"};
// Two lists in one table: frequency units from index 1 and time units from index 7. The unit
// functions below use these positions as fixed numbers, so a new entry means adjusting their
// limits.
const char *const scale_names[] = {"",    "hz",   "khz",  "mhz",  "ghz",  "thz",
                                   "phz", "sec",  "msec", "usec", "nsec", "psec"};
const char *const zfmt_names[] = {"", "ma", "db", "ri", "vdb"};

// Compares without regard to case. first is where the search starts and count is the end index,
// not the number of entries looked at: 7 and 12 search entries 7 to 11. The result is the index in
// the full table, or -1.
int lookup(const char *const *table, int first, int count, const char *text)
{
    if (!text)
        return -1;
    for (int i = first; i < count; i++)
        if (strcasecmp(table[i], text) == 0)
            return i;
    return -1;
}

} // namespace

// Searches an array of structures through the name pointer at the start of each one; stride is the
// size of a structure. Entries with a null name are skipped but still counted in the index. A
// prefix_length of 1 or more compares that many characters, anything less the whole name.
int strg_to_index_struct(const void *table, int stride, int count, const char *text, int case_sensitive,
                         int prefix_length)
{
    if (count <= 0 || !text)
        return -1;
    const char *base = static_cast<const char *>(table);
    for (int i = 0; i < count; i++) {
        const char *name = *reinterpret_cast<const char *const *>(base + size_t(i) * size_t(stride));
        if (!name)
            continue;
        int equal;
        if (prefix_length >= 1)
            equal = case_sensitive ? std::strncmp(name, text, size_t(prefix_length)) == 0
                                   : strncasecmp(name, text, size_t(prefix_length)) == 0;
        else
            equal = case_sensitive ? std::strcmp(name, text) == 0 : strcasecmp(name, text) == 0;
        if (equal)
            return i;
    }
    return -1;
}

const char *ts_type_to_name(int index) { return index >= 0 && index <= 6 ? ts_type_names[index] : ""; }
// An unknown name gives 0, the index of the empty entry; the search starts at 1, so 0 can't be a
// match.
int ts_name_to_type(const char *text)
{
    int i = lookup(ts_type_names, 1, 7, text);
    return i < 0 ? 0 : i;
}
const char *tabfblk_type_to_name(int index) { return index >= 0 && index <= 13 ? tabf_block_names[index] : ""; }
int tabfblk_name_to_type(const char *text)
{
    int i = lookup(tabf_block_names, 1, 14, text);
    return i < 0 ? 0 : i;
}
// Falls back to "hz" for an index out of range, so the caller gets a usable unit in each case.
const char *funit_to_name(int index) { return index >= 1 && index <= 6 ? scale_names[index] : "hz"; }
int name_to_funit(const char *text)
{
    int i = lookup(scale_names, 0, 6, text);
    // An unknown or missing name counts as index 1, "hz", so a caller can't tell it from a name
    // that really was hz.
    return i < 1 ? 1 : i;
}
const char *tunit_to_name(int index) { return index >= 7 && index <= 11 ? scale_names[index] : "sec"; }
// Results lie from 7 to 11, as the time units follow the frequency units in the table: "nsec"
// gives 10, and an unknown name gives 7, "sec".
int name_to_tunit(const char *text)
{
    int i = lookup(scale_names, 7, 12, text);
    return i < 7 ? 7 : i;
}
const char *zfmt_to_name(int index) { return index >= 0 && index <= 4 ? zfmt_names[index] : ""; }
int name_to_zfmt(const char *text)
{
    int i = lookup(zfmt_names, 1, 5, text);
    return i < 0 ? 0 : i;
}

// Finds the first variable whose name begins with text, ignoring case: "fre" matches "Freq". With
// several matches the order of the chain decides. Variables without a name are passed over.
ZVvar *get_zvvar(ZVvar *chain, const char *text)
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    for (ZVvar *v = chain; v; v = v->next)
        if (v->name && strncasecmp(v->name, text, length) == 0)
            return v;
    return nullptr;
}

// Copies the value into the output that suits type: pair for boolean, real and complex, integer
// for integers, text for strings. The type comes from the caller and is not compared with the
// element, so it has to match what the element holds. A null output or another type still returns
// 0 with nothing written.
int get_value(int type, ZVdataElement *element, char *text, double *pair, int *integer)
{
    if (!element || !element->assigned)
        return DIO_ERR_ELEMENT;
    switch (type) {
    case ZV_BOOLEAN:
        if (pair)
            pair[0] = element->value.boolean ? 1.0 : 0.0;
        break;
    case ZV_INTEGER:
        if (integer)
            *integer = element->value.integer;
        break;
    case ZV_REAL:
        if (pair)
            pair[0] = element->value.real;
        break;
    case ZV_COMPLEX:
        // A complex value needs room for two doubles, real part first; boolean and real fill
        // pair[0] alone.
        if (pair) {
            pair[0] = element->value.complex_value[0];
            pair[1] = element->value.complex_value[1];
        }
        break;
    case ZV_STRING:
        if (text) {
            // The callers' text buffers hold a line of 1024 bytes.
            const char *s = ZVstring_load(&element->value.string);
            std::snprintf(text, 1024, "%s", s ? s : "");
        }
        break;
    default:
        break;
    }
    return 0;
}

// Looks among the dependent variables when which is nonzero, otherwise among the independent ones,
// and returns the position in that list or -1. Unlike get_zvvar, the comparison respects case, and
// it covers the whole name unless prefix_length is 1 or more.
int get_var_index(ZVvar *variable, const char *name, int which, int prefix_length)
{
    if (!variable || !variable->control || !name)
        return -1;
    ZVvariableList *list = which ? variable->control->dependents : variable->control->independents;
    for (int i = 0; i < list->count; i++) {
        const char *n = list->descriptions[i]->name;
        if (!n)
            continue;
        if (prefix_length >= 1 ? std::strncmp(n, name, size_t(prefix_length)) == 0 : std::strcmp(n, name) == 0)
            return i;
    }
    return -1;
}
