// The packet format: category words, error texts, small text helpers and the
// framing shared by every writer.
#include <cstdlib>
#include <cstring>

#include "orrx/orrx_internal.h"
#include "qcl/qcl.h"

int OrrxErrorNo = 0;

namespace {

const char *const kCategoryWords[kOrrxCategoryCount] = {
    "NONE", "STATUS?", "STATUS", "KILL", "ACCEPT", "REJECT", "INTR", "CMD", "DONE", "BEGIN", "END", "DATA",
    "ERROR", "SRVR_ERR", "ACK", "INVOKE", "INVOKER", "INVOKERE", "INVOKERN", "NAK", "QUERY?", "QUERY",
    "ENABLE", "DISABLE", "NOTIFY", "ASYNC_ENABLE", "ASYNC_DISABLE", "PING", "STDERR", "FACK", "FNAK",
    "FOPEN", "FCLOSE", "FREAD", "FWRITE", "FREWIND", "FUNLINK", "QUERYP?", "QUERYP", "ATTACH", "DETACH",
    "AACK", "ANAK", "DACK", "DNAK", "EACK", "ENAK", "EDONE", "EERROR", "BROADCAST", "FSTAT", "CMD_ACKSENT",
    "BEGIN_ACKSENT", "END_ACKSENT", "INVOKE_EX", "FEOF", "FSEEK", "FTELL"};

const char *const kErrorTexts[76] = {
    "No error.",
    "ORRX internal table is full.",
    "Failed reading size of incoming message packet.",
    "Failed parsing the incoming message.",
    "Invalid message category.",
    "Failed reading the full message packet from stdin.",
    "The ORRX message library has already been initialized.",
    "The ORRX message library has not been initialized yet.",
    "Bad status code.",
    "Failed to determine local hostname for the Kelvo daemon.",
    "Daemon error.",
    "Failed to invoke the process.",
    "Unable to kill the process.",
    "The connection has been closed.",
    "The process has been killed or is exiting.",
    "Nothing to interrupt.",
    "Unable to send DONE, not in CMD loop.",
    "Unable to send ERROR, not in CMD loop.",
    "Unable to send END, not in DATA stream.",
    "Server is busy, not ready for CMD.",
    "Must send BEGIN before sending DATA.",
    "Not expecting NAK.",
    "Not expecting ACK.",
    "Must send DATA or END after BEGIN.",
    "Can't send unrecognized category.",
    "Write failure on standard out.",
    "The process is not a direct child.",
    "Specified server not found.",
    "Should not receive QUERY.",
    "Failed to reinvoke the process.",
    "Should not receive STATUS.",
    "Invalid message handle.",
    "Unable to match source address of the incoming message.",
    "Unable to send data now.",
    "Message is too long.",
    "Malloc failed.",
    "END does not apply.",
    "Not in DATA stream.",
    "Can't wait during data stream.",
    "Non-Kelvo program.",
    "The process has been disabled.",
    "Stream DATA source does not match BEGIN source.",
    "The receiving process is busy.",
    "Daemon is either dead or has closed all it's sockets.",
    "Can't perform a remote fopen",
    "Can't perform a remote fclose",
    "Legal file types are TEXT and BINARY",
    "Legal file modes are READ, WRITE and APPEND",
    "Invalid remote file handle: may need to be opened first",
    "Buffer size may not be negative ",
    "Conflicting file operations: reading from a file opened for write or vice versa",
    "Remote file is open",
    "ORRX internal remote file table is full.",
    "Can't perform a remote fread",
    "Can't perform a remote fwrite",
    "Can't perform a remote frewind",
    "Can't perform a remote funlink",
    "End of file",
    "Exceed remote file buffer size = 4096",
    "Unable to create a socket",
    "Wrong hostname",
    "Failed to connect a socket",
    "The correct format for address is pid@host",
    "Cannot query remote processes",
    "The process is not a standalone ORRX process",
    "The process is a standalone ORRX process not attached to zoz",
    "Failed to attach a process to a PG Zoz",
    "Failed to detach a process from a PG Zoz",
    "Failed to get the right version of winsock",
    "Zoz failed to executed the sent command",
    "Failed to broadcast",
    "Can't perform a remote stat",
    "Can't perform a remote feof",
    "Can't perform a remote fseek",
    "Can't perform a remote ftell",
    "Unable to allocate a new orrx handle",
};

} // namespace

int orrx_util_category_to_int(const char *word, int *code)
{
    if (word)
        for (int i = 1; i < kOrrxCategoryCount; ++i)
            if (std::strcmp(word, kCategoryWords[i]) == 0) {
                *code = i;
                return 1;
            }
    OrrxErrorNo = ORRX_E_CATEGORY;
    return 0;
}

int orrx_util_int_to_category(int code, char *buffer)
{
    if (code < 1 || code >= kOrrxCategoryCount) {
        OrrxErrorNo = ORRX_E_CATEGORY;
        return 0;
    }
    std::strcpy(buffer, kCategoryWords[code]);
    return 1;
}

int orrx_int_to_category(int code, char *buffer) { return orrx_util_int_to_category(code, buffer); }

int orrx_util_status_string_to_code(const char *word, int *code)
{
    static const char *const words[] = {"IDLE", "BUSY", "DEAD"};
    for (int i = 0; i < 3; ++i)
        if (word && std::strcmp(word, words[i]) == 0) {
            *code = i;
            return 1;
        }
    return 0;
}

int orrx_get_error_no() { return OrrxErrorNo; }

// Numbers outside the table get the text of error 0 rather than a read past it.
const char *orrx_get_error_message(int number)
{
    return number >= 0 && number <= 75 ? kErrorTexts[number] : kErrorTexts[0];
}

size_t orrx_util_strlen(const char *text) { return text ? std::strlen(text) : 0; }

int orrx_util_strcpy(char **slot, const char *text)
{
    if (*slot && text && std::strcmp(*slot, text) == 0)
        return 1;
    qcl_free(*slot);
    *slot = nullptr;
    if (!text || !*text)
        return 1;
    size_t length = std::strlen(text);
    *slot = static_cast<char *>(qcl_malloc(length + 1));
    if (!*slot) {
        OrrxErrorNo = ORRX_E_FAIL_MALLOC;
        return 0;
    }
    std::memcpy(*slot, text, length + 1);
    return 1;
}

void orrx_util_compress_args(char **argv, int index, int *argc, int count)
{
    for (int i = index; i + count <= *argc; ++i)
        argv[i] = argv[i + count];
    *argc -= count;
}

int orrx_util_frame_packet(char **out, int *total, const char *destination, const char *source, int category,
                           const char *payload, int length)
{
    char word[16];
    if (!orrx_util_int_to_category(category, word))
        return 0;
    if (payload && length <= 0)
        length = (int)std::strlen(payload);
    bool hasPayload = payload && length > 0;
    size_t header = std::strlen(destination) + std::strlen(source) + std::strlen(word) + 2;
    size_t body = header + (hasPayload ? 1 + (size_t)length : 0);
    size_t whole = (6 + body + 3) / 4 * 4;
    if (whole > (size_t)kOrrxMaxPacket) {
        OrrxErrorNo = ORRX_E_MSG_TOO_LONG;
        return 0;
    }
    char *buffer = static_cast<char *>(qcl_malloc(whole + 1));
    if (!buffer) {
        OrrxErrorNo = ORRX_E_FAIL_MALLOC;
        return 0;
    }
    int written = std::snprintf(buffer, whole + 1, "%06d%s %s %s%s", (int)(whole - 6), destination, source, word,
                                hasPayload ? " " : "");
    if (hasPayload)
        std::memcpy(buffer + written, payload, (size_t)length);
    std::memset(buffer + 6 + body, 0, whole - 6 - body + 1);
    *out = buffer;
    *total = (int)whole;
    return 1;
}
