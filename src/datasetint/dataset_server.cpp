// The dataset-server client: commands, replies, listings and data streams on
// one peer handle, through the transport the messaging layer installs.
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include <type_traits>

#include "datasetint/dataset_server.h"
#include "qcl/qcl.h"

namespace {

// Shared by every handle and null until dss_set_transport installs one. Sends and waits test it
// before use; put_back does not, because it is reached only after a wait through this pointer has
// succeeded.
const DssTransport *transport = nullptr;

// The length is stored beside the prefix so that is_special_data can compare raw bytes of a
// message that need not end in a NUL.
struct SpecialData {
    const char *prefix;
    int length;
};
// Each length must equal the characters of its prefix: "NOTIFY EXPRCH " is 6 + 1 + 6 + 1 = 14 with
// its closing blank, so the same words without that blank do not match. Change the two together.
const SpecialData special_data[] = {{"NOTIFY EXPRCH ", 14}, {"NOTIFY DATASETCHANGE", 20}};

// Puts a message back for its own reader, counting the notices of one wait.
int put_back(int handle, int category, const char *text, int length, int &queued)
{
    // The counter belongs to one wait of the caller. It is raised before the test, so exactly
    // kDssMaxQueuedNotices messages are put back and the next one ends the wait with 0.
    if (++queued > kDssMaxQueuedNotices) {
        std::fprintf(stderr, "\n***** More than %d messages arrived while waiting for the dataset server!\n\n",
                     kDssMaxQueuedNotices);
        return 0;
    }
    return transport->put_back(handle, category, text, length);
}

// Copies all or nothing: with size 4, "abc" fits with its NUL, while "abcd" leaves an empty string
// and gives false. A missing buffer means the caller does not want the text and counts as success.
bool copy_text(char *buffer, size_t size, const char *text, int length)
{
    if (!buffer || size == 0)
        return true;
    // The text may lack a terminator, so the scan stops at the first NUL or at the given length,
    // whichever comes first. A null text or a length of 0 or less counts as empty.
    size_t count = text && length > 0 ? strnlen(text, (size_t)length) : 0;
    if (count >= size) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text, count);
    buffer[count] = '\0';
    return true;
}

// Text and length are given defaults before the transport is called, so callers start from an
// empty string. The category has no default here; callers read it only once the wait has
// succeeded.
bool wait_one(int handle, int wanted, int *category, const char **text, int *length)
{
    *text = "";
    *length = 0;
    return transport && transport->wait && transport->wait(handle, wanted, category, text, length);
}

// The payload length of a stream chunk: ten characters, a decimal number
// padded with blanks; -1 when the field is not one or claims more than follows.
long chunk_length(const char *text, int length)
{
    if (length < 10)
        return -1;
    long value = 0;
    int i = 0;
    while (i < 10 && text[i] == ' ')
        ++i;
    int digits = 0;
    bool negative = i < 10 && text[i] == '-';
    if (negative)
        ++i;
    // At most ten digits are taken, since the field has ten characters. Afterwards only blanks may
    // follow: "12" padded with blanks gives 12, while "1 2" is refused.
    for (; i < 10 && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        value = value * 10 + (text[i] - '0');
    for (; i < 10; ++i)
        if (text[i] != ' ')
            return -1;
    // A field of blanks alone, or a lone minus sign, is no number and must not pass as a chunk of
    // 0 bytes.
    if (!digits)
        return -1;
    // A negative number is accepted as an empty chunk, so "-1" makes the reader append nothing
    // instead of failing the stream.
    if (negative)
        return 0;
    // A message of 15 characters carries 5 after the field: a claim of 5 is accepted and 6 gives
    // -1. A smaller claim is accepted too, and the surplus characters are ignored.
    return value <= length - 10 ? value : -1;
}

} // namespace

// Only the pointer is kept, so the structure must stay alive while it is installed. The earlier
// one is returned so that a caller can put it back; null makes later sends and waits fail.
const DssTransport *dss_set_transport(const DssTransport *replacement)
{
    const DssTransport *before = transport;
    transport = replacement;
    return before;
}

void reinit_dataset_server() {}

// The instrument's messages (refused sends with the messaging library's
// error) go to "debug.out" in the working directory while it is on, and to
// the standard error stream otherwise; no file is ever made elsewhere.
int dataset_debug(int value)
{
    ZVdebug_set_log_file(value ? "debug.out" : nullptr);
    return value;
}

DataServer *DataServer_new()
{
    DataServer *server = static_cast<DataServer *>(qcl_malloc(sizeof(DataServer)));
    if (!server)
        return nullptr;
    // Without a transport the handle becomes -1 and takes the same path as a refused start. The
    // caller therefore gets either an object with a handle of 0 or more, or null with nothing to
    // free.
    server->handle = transport && transport->dataset_invoke ? transport->dataset_invoke() : -1;
    if (server->handle < 0) {
        std::fprintf(stderr, "\nFailed to invoke zvkelvodss!\n");
        qcl_free(server);
        return nullptr;
    }
    return server;
}

// Releases the memory only; nothing is sent on the handle.
int DataServer_delete(DataServer *server)
{
    qcl_free(server);
    return 1;
}

// Notices arrive in the same category as ordinary data lines, so the readers below use this test
// to keep them out of a reply. The length is compared first so that memcmp stays inside the
// message.
int is_special_data(const char *text, int length)
{
    if (!text)
        return 0;
    for (const SpecialData &special : special_data)
        if (length >= special.length && std::memcmp(text, special.prefix, (size_t)special.length) == 0)
            return 1;
    return 0;
}

// Gives the suffix still to be added, not the one the name has: "a" gives ".ds", while "a.ds" and
// "a.DS" give an empty string.
const char *get_dataset_extension(const char *name)
{
    size_t length = name ? std::strlen(name) : 0;
    return length >= 3 && strcasecmp(name + length - 3, ".ds") == 0 ? "" : ".ds";
}

// A null directory stands for the current one, so the name "a" becomes "./a.ds".
std::string dataset_server_path(const char *directory, const char *name)
{
    return std::string(directory ? directory : ".") + "/" + (name ? name : "") + get_dataset_extension(name);
}

// The whole text must be one decimal number, with blanks allowed around it: "42 " gives 42 and
// "42x" is refused. On 0 the caller's value is left untouched.
int dss_parse_number(const char *text, long *value)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    // An empty rest has to be refused here: strtol would convert nothing and leave no trailing
    // text, and the result would pass as 0.
    if (!*text)
        return 0;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    while (*end == ' ' || *end == '\t' || *end == '\n')
        ++end;
    if (errno || *end)
        return 0;
    *value = parsed;
    return 1;
}

int get_data_type(int code)
{
    static const int types[] = {ZV_BOOLEAN, ZV_INTEGER, ZV_REAL, ZV_COMPLEX, ZV_STRING, ZV_BYTE16};
    // Codes count from 1 while the table counts from 0: code 2 picks types[1], ZV_INTEGER. Codes
    // outside 1 to 6, such as the -1 that dataset_list_names passes for a non-digit, give
    // ZV_NONEXISTENT.
    return code >= 1 && code <= 6 ? types[code - 1] : ZV_NONEXISTENT;
}

// A refused send returns 0 and does not end the process, so callers must test the result. The
// failure is reported only while the debug instrument is on.
int ZV_orrx_send_msg_die(int handle, int category, const char *text, int length)
{
    if (transport && transport->send && transport->send(handle, category, text, length))
        return 1;
    if (ZVdebug_instrument) {
        int number = transport && transport->error_number ? transport->error_number() : 0;
        ZVdebug_display_message("orrx_send_msg() failed for command \"%s\"\n", text ? text : "");
        ZVdebug_display_message("  OrrxError (%d) = \"%s\"\n", number,
                                transport && transport->error_text ? transport->error_text(number) : "");
    }
    return 0;
}

// Waits for the message that closes a command; the text of DONE is the reply. ERROR and SRVR_ERR
// close it with 0, and messages of other categories are put back for their own readers.
int ZV_orrx_wait_for_done(int handle, char *reply, size_t size)
{
    if (reply && size)
        reply[0] = '\0';
    int queued = 0;
    for (;;) {
        int category = 0, length = 0;
        const char *text = nullptr;
        if (!wait_one(handle, DSS_DONE, &category, &text, &length)) {
            std::fprintf(stderr, "\n***** orrx_wait() in ZV_orrx_wait_for_done() failed!\n\n");
            return 0;
        }
        // A reply too long for the buffer gives 0 and an empty string, yet the DONE has been
        // taken, so the next command does not meet it.
        if (category == DSS_DONE)
            return copy_text(reply, size, text, length) ? 1 : 0;
        if (category == DSS_ERROR || category == DSS_SRVR_ERR)
            return 0;
        if (!put_back(handle, category, text, length, queued))
            return 0;
    }
}

// Sends one command and waits for its closing message, so no other exchange may be open on the
// handle. Arguments that need quoting must be quoted by the caller before they are formatted.
int ZV_sendmessage(int handle, char *reply, size_t size, const char *format, ...)
{
    if (reply && size)
        reply[0] = '\0';
    char command[1024];
    va_list arguments;
    va_start(arguments, format);
    int written = std::vsnprintf(command, sizeof command, format, arguments);
    va_end(arguments);
    // A command of 1024 characters or more is not sent at all, because a cut one could name
    // something else to the server.
    if (written < 0 || written >= (int)sizeof command)
        return 0;
    return ZV_orrx_send_msg_die(handle, DSS_CMD, command, 0) && ZV_orrx_wait_for_done(handle, reply, size);
}

// Reads until a message of the wanted category comes, putting others back. On success the length
// is that of the copied string, so it ends at the first NUL of the message.
int get_message(int handle, int *category, int wanted, char *buffer, size_t size, int *length)
{
    if (buffer && size)
        buffer[0] = '\0';
    int queued = 0;
    for (;;) {
        const char *text = nullptr;
        if (!wait_one(handle, wanted, category, &text, length)) {
            std::fprintf(stderr, "\n***** orrx_wait() in get_message() failed!\n\n");
            return 0;
        }
        // An error message ends the wait unless the caller asked for that very category. It is
        // consumed here, so there is no closing message left to wait for.
        if ((*category == DSS_ERROR || *category == DSS_SRVR_ERR) && *category != wanted)
            return 0;
        // A notice has the category of a data line; without this test a caller that wants DSS_DATA
        // would take it as part of its listing.
        bool notice = *category == DSS_DATA && is_special_data(text, *length);
        if (*category == wanted && !notice) {
            // A line longer than the buffer ends the exchange rather than being cut.
            if (!copy_text(buffer, size, text, *length))
                return 0;
            *length = (int)std::strlen(buffer);
            return 1;
        }
        if (!put_back(handle, *category, text, *length, queued))
            return 0;
    }
}

// Reads one line of a listing. After a 0 the category may hold the ERROR or SRVR_ERR that ended
// the lines.
int get_data_line(int handle, int *category, char *buffer, size_t size, int *length)
{
    return get_message(handle, category, DSS_DATA, buffer, size, length) && *category == DSS_DATA;
}

// Unlike get_data_line, this keeps NUL bytes and has no buffer limit. On failure the output
// category is the server's error category, or 0 when the wait failed or a message could not be put
// back.
int get_data_bytes(int handle, std::string &bytes, int *category_out)
{
    bytes.clear();
    *category_out = 0;
    int queued = 0;
    for (;;) {
        const char *text = nullptr;
        int category = 0, length = 0;
        if (!wait_one(handle, DSS_DATA, &category, &text, &length)) {
            std::fprintf(stderr, "\n***** orrx_wait() in get_data_bytes() failed!\n\n");
            return 0;
        }
        if (category == DSS_ERROR || category == DSS_SRVR_ERR) {
            *category_out = category;
            return 0;
        }
        if (category == DSS_DATA && !is_special_data(text, length)) {
            *category_out = category;
            // An empty message is still a success and leaves the bytes empty.
            if (length > 0)
                bytes.assign(text, (size_t)length);
            return 1;
        }
        if (!put_back(handle, category, text, length, queued))
            return 0;
    }
}

// Throws away the rest of a reply so that the next command starts with its own messages. Ordinary
// data is dropped but notices are put back. The result is 1 only when the reply closed with DONE.
int dss_drain_reply(int handle)
{
    int queued = 0;
    for (;;) {
        const char *text = nullptr;
        int category = 0, length = 0;
        if (!wait_one(handle, DSS_DONE, &category, &text, &length))
            return 0;
        if (category == DSS_DATA && is_special_data(text, length)) {
            if (!put_back(handle, category, text, length, queued))
                return 0;
            continue;
        }
        if (category != DSS_DATA)
            return category == DSS_DONE ? 1 : 0;
    }
}

// Returns 1 for ERROR and SRVR_ERR as well as for DONE, so the caller must also check the
// category. Data met on the way is put back, not dropped as in dss_drain_reply.
int dataset_wait_for_done(int handle, int *category)
{
    int queued = 0;
    for (;;) {
        const char *text = nullptr;
        int length = 0;
        if (!wait_one(handle, DSS_DONE, category, &text, &length)) {
            std::fprintf(stderr, "\n***** orrx_wait() in dataset_wait_for_done() failed!\n\n");
            return 0;
        }
        if (*category != DSS_DATA && *category != DSS_CMD)
            return 1;
        if (!put_back(handle, *category, text, length, queued))
            return 0;
    }
}

// The reply is a run of data chunks, a first DONE, then a second DONE that closes the exchange.
// Bytes are appended to `out`, and what it already holds counts against the limit. Its content is
// complete only when the result is 1.
int dss_read_stream(int handle, const char *command, std::string &out, long limit)
{
    if (!ZV_orrx_send_msg_die(handle, DSS_CMD, command, 0))
        return 0;
    int queued = 0;
    bool first_done = false, failed = false;
    for (;;) {
        int category = 0, length = 0;
        const char *text = nullptr;
        if (!wait_one(handle, DSS_DONE, &category, &text, &length)) {
            std::fprintf(stderr, "\norrx_wait() failed!\n");
            return 0;
        }
        if (category == DSS_DATA && is_special_data(text, length)) {
            if (!put_back(handle, category, text, length, queued))
                return 0;
            continue;
        }
        if (category == DSS_DONE) {
            // Success is decided only at the second DONE; returning at the first would leave the
            // other one to be read as the answer to the next command.
            if (first_done)
                return failed ? 0 : 1;
            first_done = true;
            continue;
        }
        if (category != DSS_DATA)
            return 0; // ERROR, SRVR_ERR or a category the stream does not expect
        if (first_done || length <= 0)
            continue;
        long payload = chunk_length(text, length);
        // Comparing with the room left avoids a sum that could overflow. With a limit of 100 and
        // 96 bytes held, a chunk of 4 fits and one of 5 fails. Reading goes on after a failure so
        // that both DONE messages are consumed.
        if (payload < 0 || payload > limit - (long)out.size()) {
            // A field that is not a length, or more bytes than were asked for.
            failed = true;
            continue;
        }
        if (!failed)
            out.append(text + 10, (size_t)payload);
    }
}

// Sends BEGIN with the command, the bytes as DATA chunks, then END, and waits for a single DONE. A
// length of 0 sends no chunk between BEGIN and END.
int dss_write_stream(int handle, const char *command, const void *bytes, long length)
{
    if (!ZV_orrx_send_msg_die(handle, DSS_BEGIN, command, 0))
        return 0;
    const char *source = static_cast<const char *>(bytes);
    std::string chunk;
    bool sent = true;
    for (long at = 0; at < length && sent; at += kDssChunk) {
        long n = length - at < kDssChunk ? length - at : kDssChunk;
        char field[16];
        // The number is left-justified and padded to ten characters, the form chunk_length reads:
        // 5 becomes "5" and nine blanks. The NUL written by snprintf is not part of the message.
        std::snprintf(field, sizeof field, "%-10ld", n);
        chunk.assign(field, 10);
        chunk.append(source + at, (size_t)n);
        sent = ZV_orrx_send_msg_die(handle, DSS_DATA, chunk.data(), (int)chunk.size());
    }
    // The stream is closed in any case so that the server answers it.
    if (!ZV_orrx_send_msg_die(handle, DSS_END, nullptr, 0))
        sent = false;
    int queued = 0;
    for (;;) {
        int category = 0, size = 0;
        const char *text = nullptr;
        if (!wait_one(handle, DSS_DONE, &category, &text, &size)) {
            std::fprintf(stderr, "\norrx_wait() failed!\n");
            return 0;
        }
        // DONE alone is not success: a chunk or END that could not be sent makes the result 0 even
        // though the server has answered.
        if (category == DSS_DONE)
            return sent ? 1 : 0;
        if (category == DSS_ERROR || category == DSS_SRVR_ERR)
            return 0;
        if (category == DSS_DATA && is_special_data(text, size)) {
            if (!put_back(handle, category, text, size, queued))
                return 0;
            continue;
        }
        return 0;
    }
}

// ---------------------------------------------------------------- dataset commands

int dataset_list(DataServer *server, const char *directory, char ***names, int *count)
{
    *names = nullptr;
    *count = 0;
    if (!server || !directory)
        return 0;
    const char *quoted = ZV_quote_argument(directory);
    char line[4000];
    // The same buffer holds the command and then each line of the reply. A command that does not
    // fit is not sent.
    if (!quoted || std::snprintf(line, sizeof line, "D_dataset_list %s", quoted) >= (int)sizeof line)
        return 0;
    if (!ZV_orrx_send_msg_die(server->handle, DSS_CMD, line, 0))
        return 0;
    int capacity = 0;
    bool ended = false, out_of_memory = false;
    int category = 0, length = 0;
    while (get_data_line(server->handle, &category, line, sizeof line, &length)) {
        bool dot = std::strcmp(line, ".") == 0;
        // After a failed allocation the lines are still read, up to ".", so that they are not left
        // over for the next command.
        if (out_of_memory) {
            if (dot) {
                ended = true;
                break;
            }
            continue;
        }
        // The room goes 10, 20, 40 and so on. It is made before the line is looked at, so an empty
        // listing gives a count of 0 with a non-null array that the caller still has to free.
        if (!*names || *count >= capacity) {
            int grown = *names ? 2 * *count : 10;
            char **bigger = static_cast<char **>(qcl_realloc(*names, (size_t)grown * sizeof(char *)));
            if (!bigger) {
                out_of_memory = true;
                // The failed allocation may fall on the closing "." itself. Reading on would then
                // wait for a line that belongs to no listing.
                if (dot) {
                    ended = true;
                    break;
                }
                continue;
            }
            *names = bigger;
            capacity = grown;
        }
        if (dot) {
            ended = true;
            break;
        }
        size_t size = std::strlen(line);
        char *copy = static_cast<char *>(qcl_malloc(size + 1));
        if (!copy) {
            out_of_memory = true;
            continue;
        }
        std::memcpy(copy, line, size + 1);
        // Only lower-case ".ds" is removed: "a.ds" is listed as "a", and "a.DS" stays whole.
        // Either form works as a name later, since dataset_server_path adds the suffix only where
        // it is absent.
        if (size >= 3 && std::strcmp(copy + size - 3, ".ds") == 0)
            copy[size - 3] = '\0';
        (*names)[(*count)++] = copy;
    }
    if (out_of_memory) {
        // The closing message is taken so that it is not read as the reply
        // of the next command.
        if (ended)
            dataset_wait_for_done(server->handle, &category);
        dataset_free_name_list(*names, *count);
        *names = nullptr;
        *count = 0;
        return 0;
    }
    // When the lines ended on ERROR or SRVR_ERR, that was the closing message:
    // waiting for another would wait for ever.
    int closed = ended && dataset_wait_for_done(server->handle, &category);
    if (!*names)
        *count = 0;
    // A 0 at this point does not clear the array: names read before an error remain the caller's
    // to free with dataset_free_name_list.
    return closed && category == DSS_DONE ? 1 : 0;
}

// Frees the strings first and then the array that holds them. Null is accepted, so a listing that
// gave no array can be passed too.
void dataset_free_name_list(char **names, int count)
{
    if (!names)
        return;
    for (int i = 0; i < count; ++i)
        qcl_free(names[i]);
    qcl_free(names);
}

namespace {

// The format must contain exactly one %s, which receives the quoted path. Pass a null reply with
// size 0 when only success or failure matters.
int path_command(DataServer *server, const char *format, const char *directory, const char *name, char *reply,
                 size_t size)
{
    if (!server)
        return 0;
    const char *quoted = ZV_quote_argument(dataset_server_path(directory, name).c_str());
    return quoted && ZV_sendmessage(server->handle, reply, size, format, quoted);
}

} // namespace

int dataset_p(DataServer *server, const char *directory, const char *name)
{
    char reply[65536];
    // Two things are needed: the command must close with DONE, and its reply must begin with "1".
    // A failed exchange is therefore indistinguishable from an absent dataset.
    return path_command(server, "D_dataset_p %s", directory, name, reply, sizeof reply) && reply[0] == '1';
}

int dataset_delete(DataServer *server, const char *directory, const char *name)
{
    return path_command(server, "D_dataset_delete %s", directory, name, nullptr, 0);
}

int dataset_rename(DataServer *server, const char *directory, const char *old_name, const char *new_name)
{
    if (!server)
        return 0;
    // Two quoted paths are needed at once, so the first is taken as a separate copy that outlives
    // the second quoting call. This function owns it and releases it with gmem_kv_free.
    char *first = ZV_quote_argument_copy(dataset_server_path(directory, old_name).c_str());
    if (!first)
        return 0;
    const char *second = ZV_quote_argument(dataset_server_path(directory, new_name).c_str());
    int ok = second && ZV_sendmessage(server->handle, nullptr, 0, "D_dataset_rename %s %s", first, second);
    gmem_kv_free(first);
    return ok;
}

// Adds one entry to the five parallel arrays, where index i means the same name in each. The
// strings are copied, so the caller may reuse its buffers.
int add_name_to_info(__dataset_name_info *info, const char *name, int type, int flag, int class_number,
                     const char *text)
{
    if (info->count >= info->capacity) {
        // Tested before doubling, so that 2 * capacity cannot overflow an int. From 0 the capacity
        // becomes 10, then 20.
        if (info->capacity > INT_MAX / 2)
            return 0;
        int grown = info->capacity ? 2 * info->capacity : 10;
        // Each array grows on its own; the capacity moves once all have.
        auto grow = [&](auto *&array) {
            auto *bigger = static_cast<std::remove_reference_t<decltype(*array)> *>(
                qcl_realloc(array, (size_t)grown * sizeof(*array)));
            // The new pointer is stored at once because the old block is gone after a successful
            // reallocation. If a later array fails to grow, the capacity stays as it was and those
            // already enlarged remain valid.
            if (bigger)
                array = bigger;
            return bigger != nullptr;
        };
        if (!grow(info->names) || !grow(info->types) || !grow(info->flags) || !grow(info->classes) ||
            !grow(info->texts))
            return 0;
        info->capacity = grown;
    }
    // With the prefix "a" the name "b" is stored as "a.b"; without one it is stored as given.
    std::string stored = info->prefix ? std::string(info->prefix) + "." + name : std::string(name);
    char *name_copy = static_cast<char *>(qcl_malloc(stored.size() + 1));
    size_t text_size = std::strlen(text ? text : "");
    char *text_copy = static_cast<char *>(qcl_malloc(text_size + 1));
    // Both copies must exist before the count moves. A failure thus leaves the entries as they
    // were, and dataset_free_name_info meets no half-filled one.
    if (!name_copy || !text_copy) {
        qcl_free(name_copy);
        qcl_free(text_copy);
        return 0;
    }
    std::memcpy(name_copy, stored.c_str(), stored.size() + 1);
    std::memcpy(text_copy, text ? text : "", text_size + 1);
    int i = info->count++;
    info->names[i] = name_copy;
    info->types[i] = type;
    info->flags[i] = flag;
    info->classes[i] = class_number;
    info->texts[i] = text_copy;
    return 1;
}

// Frees the entries, the five arrays, the prefix and the structure itself, so the prefix must come
// from the qcl allocator too. Only entries below the count are visited, which makes a partly
// filled list acceptable.
void dataset_free_name_info(__dataset_name_info *info)
{
    if (!info)
        return;
    for (int i = 0; i < info->count; ++i) {
        qcl_free(info->names[i]);
        qcl_free(info->texts[i]);
    }
    qcl_free(info->names);
    qcl_free(info->types);
    qcl_free(info->flags);
    qcl_free(info->classes);
    qcl_free(info->texts);
    qcl_free(info->prefix);
    qcl_free(info);
}

__dataset_name_info *dataset_list_names(DataServer *server, const char *first, const char *second, int kind)
{
    if (!server || kind < 1 || kind > 3)
        return nullptr;
    char *first_quoted = ZV_quote_argument_copy(first);
    if (!first_quoted)
        return nullptr;
    const char *second_quoted = ZV_quote_argument(second);
    char line[10000];
    __dataset_name_info *info = nullptr;
    // The order matters: the structure is allocated only once the command fits and has been sent.
    // It starts zeroed, so the first name added makes room for 10 and no prefix is put before it.
    if (second_quoted &&
        std::snprintf(line, sizeof line, "D_dataset_list_names %s %s %d", first_quoted, second_quoted, kind) <
            (int)sizeof line &&
        ZV_orrx_send_msg_die(server->handle, DSS_CMD, line, 0))
        info = static_cast<__dataset_name_info *>(qcl_calloc(1, sizeof(__dataset_name_info)));
    gmem_kv_free(first_quoted);
    if (!info)
        return nullptr;
    info->kind = kind;
    bool failed = false;
    int category = 0, length = 0;
    bool ended = false;
    while (get_data_line(server->handle, &category, line, sizeof line, &length)) {
        if (std::strcmp(line, ".") == 0) {
            ended = true;
            break;
        }
        // Once an entry could not be stored, the remaining lines are only read past. A line under
        // two characters lacks its type and flag and is skipped.
        if (failed || length < 2)
            continue;
        // A line holds a type digit, a flag character, the name, then optionally the byte 0x16
        // with a class digit and a text. "21abc", that byte and "3xyz" give ZV_INTEGER, flag 1,
        // name "abc", class 3 and text "xyz".
        int type = get_data_type(line[0] >= '0' && line[0] <= '9' ? line[0] - '0' : -1);
        int flag = line[1] == '0' ? 0 : 1;
        char *name = line + 2;
        char *mark = std::strchr(name, 0x16);
        int class_number = 0;
        const char *text = "";
        if (mark) {
            *mark = '\0';
            // Just one digit is taken as the class: "12" after the mark gives class 1 and text
            // "2". With no digit there the class stays 0 and the whole rest is text.
            if (mark[1] >= '0' && mark[1] <= '9') {
                class_number = mark[1] - '0';
                text = mark + 2;
            } else {
                text = mark + 1;
            }
        }
        if (!add_name_to_info(info, name, type, flag, class_number, text))
            failed = true;
    }
    // A partial list is not returned: a failed entry, a missing "." or a close other than DONE
    // frees everything. The category is tested separately because dataset_wait_for_done also
    // returns 1 for an error message.
    if (failed || !ended || !dataset_wait_for_done(server->handle, &category) || category != DSS_DONE) {
        dataset_free_name_info(info);
        return nullptr;
    }
    return info;
}
