// The debug channel: a person types commands as plain lines and everything
// the program would send is printed as readable lines on standard output.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "orrx/orrx_internal.h"
#include "qcl/qcl.h"

int OrrxDebugMode = 0;

namespace {

const char *const OrrxDebugDesStr = "OrrxDebugDesStr";
const char *const OrrxDebugSrcStr = "OrrxDebugSrcStr";
constexpr size_t kLineSize = 1000000;

// Reads one line of standard input; false at the end of input. A line longer
// than the buffer is refused whole (read to its end, not split).
bool read_line(std::string &line, bool &too_long)
{
    line.clear();
    too_long = false;
    char byte;
    for (;;) {
        ssize_t count = read(orrx_read_descriptor(), &byte, 1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return !line.empty() || too_long;
        if (byte == '\n' || byte == '\r')
            return true;
        if (line.size() + 1 >= kLineSize)
            too_long = true;
        else
            line += byte;
    }
}

bool skipped(const std::string &line)
{
    if (line.empty() || line[0] == '#')
        return true;
    for (char c : line)
        if (!std::isspace((unsigned char)c))
            return false;
    return true;
}

void print_both(OrrxHandleEntry &entry, const std::string &text)
{
    std::fputs(text.c_str(), stdout);
    if (entry.debug_file && entry.debug_file != stderr) {
        std::fputs(text.c_str(), entry.debug_file);
        std::fputc('\n', entry.debug_file);
        std::fflush(entry.debug_file);
    }
}

} // namespace

int orrx_debug_true() { return OrrxDebugMode; }
void orrx_debug_init(int on) { OrrxDebugMode = on; }

int orrx_debug_get_message_str(char **buffer, int *length)
{
    std::string line;
    bool tooLong = false;
    do {
        if (!read_line(line, tooLong)) {
            std::fprintf(stderr, "read failed\n");
            orrx_recv_mark_input_ended();
            return 0;
        }
        if (tooLong)
            std::fprintf(stderr, "line longer than %zu characters ignored\n", kLineSize - 1);
    } while (tooLong || skipped(line));
    char *copy = static_cast<char *>(qcl_malloc(line.size() + 256));
    if (!copy) {
        OrrxErrorNo = ORRX_E_FAIL_MALLOC;
        return 0;
    }
    std::memcpy(copy, line.c_str(), line.size() + 1);
    *buffer = copy;
    *length = (int)line.size();
    return 1;
}

int orrx_debug_parse_message(char *line, char **destination, char **source, int *category, char **payload,
                             int *payload_length)
{
    *destination = const_cast<char *>(OrrxDebugDesStr);
    *source = const_cast<char *>(OrrxDebugSrcStr);
    char *blank = std::strchr(line, ' ');
    *payload = nullptr;
    *payload_length = 0;
    if (blank) {
        *blank = '\0';
        *payload = blank + 1;
        *payload_length = (int)std::strlen(blank + 1);
    }
    int code = 0;
    int saved = OrrxErrorNo;
    if (!orrx_util_category_to_int(line, &code)) {
        OrrxErrorNo = saved;
        std::fprintf(stderr, "invalid category %s, line ignored\n", line);
        *category = ORRX_NONE;
        return 0;
    }
    if (code != ORRX_KILL && code != ORRX_CMD && code != ORRX_BEGIN && code != ORRX_DATA) {
        std::fprintf(stderr, "category %s does not apply in debug mode line ignored\n", line);
        *category = ORRX_NONE;
        return 0;
    }
    *category = code;
    return 1;
}

int orrx_debug_save_data(int handle, const char *destination, const char *source, int category, const char *text,
                         int length, int recv_state, int send_state)
{
    OrrxHandleEntry &entry = OrrxMessage[handle];
    if (!orrx_util_strcpy(&entry.own_address, destination) || !orrx_util_strcpy(&entry.peer_address, source))
        return 0;
    entry.recv_category = category;
    qcl_free(entry.recv_text);
    entry.recv_text = nullptr;
    entry.recv_length = 0;
    if (text && length > 0) {
        entry.recv_text = static_cast<char *>(qcl_malloc((size_t)length + 1));
        if (!entry.recv_text) {
            OrrxErrorNo = ORRX_E_FAIL_MALLOC;
            return 0;
        }
        std::memcpy(entry.recv_text, text, (size_t)length);
        entry.recv_text[length] = '\0';
        entry.recv_length = length;
    }
    entry.recv_state = recv_state;
    entry.send_state = send_state;
    return 1;
}

int orrx_debug_send_message(int handle, int category, const char *text, int stream_state)
{
    OrrxHandleEntry &entry = OrrxMessage[handle];
    if (category != ORRX_DATA)
        entry.send_state = entry.recv_state = 1;
    std::string with = text && *text ? std::string(" ") + text : "";
    switch (category) {
    case ORRX_KILL:
        print_both(entry, "KILL");
        entry.send_state = entry.recv_state = entry.state = 0;
        entry.recv_category = ORRX_SRVR_ERR;
        orrxP_call_callback(handle);
        break;
    case ORRX_INTR:
        std::fputs("INTR", stdout);
        break;
    case ORRX_CMD:
        print_both(entry, "CMD" + with);
        entry.recv_category = ORRX_DONE;
        orrxP_call_callback(handle);
        entry.send_state = 1;
        break;
    case ORRX_DONE:
    case ORRX_ERROR:
        std::fputs(((category == ORRX_DONE ? "DONE" : "ERROR") + with).c_str(), stdout);
        orrx_set_status(0, "");
        break;
    case ORRX_BEGIN:
        print_both(entry, "BEGIN" + with);
        entry.send_state = 2;
        break;
    case ORRX_END:
        print_both(entry, "END" + with);
        entry.recv_category = ORRX_DONE;
        orrxP_call_callback(handle);
        entry.send_state = 1;
        break;
    case ORRX_DATA:
        if (stream_state == 2) {
            std::fputs(text ? text : "", stdout);
            entry.send_state = 2;
        } else {
            print_both(entry, "DATA" + with);
        }
        break;
    case ORRX_SRVR_ERR:
        std::fputs("SRVR_ERR\n", stdout);
        std::fflush(stdout);
        entry.send_state = entry.recv_state = 0;
        std::exit(0);
    default:
        return 1;
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 1;
}

int orrx_debug_read_data(int handle, int *category, char *buffer, int limit, int *length)
{
    // A stream line is refused when it does not fit the reader's buffer.
    std::string line;
    bool tooLong = false;
    do {
        if (!read_line(line, tooLong)) {
            std::fprintf(stderr, "orrx_debug_read_data\n");
            orrx_recv_mark_input_ended();
            return 0;
        }
        if (tooLong) {
            OrrxErrorNo = ORRX_E_MSG_TOO_LONG;
            return 0;
        }
    } while (skipped(line));
    if (limit > 0 && line.size() >= (size_t)limit) {
        OrrxErrorNo = ORRX_E_MSG_TOO_LONG;
        return 0;
    }
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    OrrxHandleEntry &entry = OrrxMessage[handle];
    if (line.compare(0, 3, "END") == 0 && (line.size() == 3 || line[3] == ' ')) {
        *category = ORRX_END;
        qcl_free(entry.recv_text);
        entry.recv_text = nullptr;
        entry.recv_length = 0;
        if (line.size() > 4) {
            orrx_util_strcpy(&entry.recv_text, line.c_str() + 4);
            entry.recv_length = (int)line.size() - 4;
        }
        std::string rest = line.size() > 4 ? line.substr(4) : "";
        std::memcpy(buffer, rest.c_str(), rest.size() + 1);
        *length = (int)rest.size();
        entry.recv_state = 1;
        return 1;
    }
    *category = ORRX_DATA;
    *length = (int)line.size();
    return 1;
}

// No server is started: what is sent to it goes to a file under the
// -zoz_outfile prefix, or to a new file made with mkstemp.
int orrx_debug_invoke_entry(int handle, const char *name, const char *host, const char *arguments, int restart,
                            char *reason_out)
{
    OrrxHandleEntry &entry = OrrxMessage[handle];
    entry.state = 1;
    entry.send_state = entry.recv_state = 1;
    entry.recv_category = 0;
    std::string path;
    FILE *file = nullptr;
    if (OrrxOutfilePrefix) {
        path = std::string(OrrxOutfilePrefix) + "." + name;
        file = std::fopen(path.c_str(), "a+");
    } else {
        std::string pattern = std::string(name) + ".XXXXXX";
        int descriptor = mkstemp(pattern.data());
        path = pattern;
        if (descriptor >= 0)
            file = fdopen(descriptor, "a+");
    }
    if (file) {
        std::fprintf(stderr, "Program %s's input goes to file: %s\n", name, path.c_str());
        entry.debug_file = file;
    } else {
        std::fprintf(stderr, "Warning: can't open %s", path.c_str());
        std::fprintf(stderr, "Program %s's input goes to stderr\n", name);
        entry.debug_file = stderr;
    }
    return orrx_util_strcpy(&entry.program_name, name) && orrx_util_strcpy(&entry.own_address, OrrxSrcString) &&
           orrx_util_strcpy(&entry.peer_address, path.c_str());
}
