// The command server: start-up (messaging, configuration keys, interpreter),
// the dispatch of every message that arrives, commands, data streams and
// interrupt requests.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "genserver/genserver.h"
#include "orrx/orrx.h"
#include "qcl/qcl.h"

extern const GenserverInterpreter kGenserverKslInterpreter;

int ServerFBreak = 0;
int ServerFBreakHandle = -1;
char ServerFBreakMsg[3072];
int ServerInCallback = 0;

namespace {

constexpr size_t kBufferSize = 65536;

const GenserverInterpreter *interpreter = &kGenserverKslInterpreter;
std::string command_prefix = "CMD";
GenserverCommandHook command_hook = nullptr;
GenserverDataHook data_hook = nullptr;
GenserverHook kill_hook = nullptr;
GenserverHook interrupt_hook = nullptr;
GenserverHook server_error_hook = nullptr;
void (*server_shutdown_hook)() = nullptr;
int ServerCurrentORRXhandle = -1;
std::string server_env_name;
std::string server_ksl_path;
std::string last_ksl_file_loaded;
std::string ServerDefaultVocabularyName;
int genserver_parent_ORRX_handle = 0;

const char *server_name() { return server_env_name.c_str(); }

[[noreturn]] void fatal(const char *message)
{
    std::fputs(message, stderr);
    std::fflush(stderr);
    std::exit(1);
}

void setupORRX(int *argc, char **argv, int overlapped)
{
    if (!orrx_init(argc, argv, &genserver_parent_ORRX_handle))
        fatal("*** FATAL ERROR: Unable to initialize ORRX ***\n");
    ORRXdisable();
    if (!orrx_keep_packets_from_stray_output())
        std::fputs("*** Warning: standard output is shared by the packets and other text ***\n", stderr);
    if (overlapped && (orrx_chan_type() == 0 || orrx_chan_type() == 1) && !orrx_set_chan_mode(1))
        fatal("*** FATAL ERROR: Unable to set ORRX overlapped mode ***\n");
    if (!orrx_set_callback(serverCallback))
        fatal("*** FATAL ERROR: Could not set ORRX CALLBACK ***\n");
}

// A missing key takes its default; the warning is printed in server mode, where
// a user configures the server, and left out of batch runs.
std::string configuration_value(const char *key, const char *fallback, size_t size, bool warn)
{
    std::vector<char> value(size + 1);
    if (astr_environment_string(key, value.data(), value.size()))
        return value.data();
    if (warn) {
        std::fprintf(stderr, "\n***** Warning: Unable to locate environment value for %s *****\n", key);
        std::fprintf(stderr, "\tUsing default value of \"%s\"\n", fallback);
    }
    return fallback;
}

void setupKSL(const VocDef *vocabularies, int count, const char *default_vocabulary, const std::string &file)
{
    const char *searchPath = std::getenv("KSLPATH");
    if (!interpreter->initialize(vocabularies, count, searchPath && *searchPath ? searchPath : nullptr))
        fatal("*** FATAL ERROR: Unable to initialize KSL ***\n");
    if (!genserver_set_default_vocabulary(default_vocabulary ? default_vocabulary : "KSL"))
        fatal("*** FATAL ERROR: Unable to find the default KSL vocabulary ***\n");
    last_ksl_file_loaded = file;
    int loaded = interpreter->load_file(ServerDefaultVocabularyName.c_str(), file.c_str(),
                                        server_env_name.empty() ? nullptr : server_ksl_path.c_str());
    if (!loaded)
        fatal("*** FATAL ERROR: Unable to load default KSL personality ***\n");
}

void log_line(const char *format, const char *text) { genserver_log(format, text ? text : ""); }

} // namespace

const GenserverInterpreter *genserver_set_interpreter(const GenserverInterpreter *replacement)
{
    const GenserverInterpreter *before = interpreter;
    interpreter = replacement ? replacement : &kGenserverKslInterpreter;
    return before;
}

GenserverHook genserver_set_kill_hook(GenserverHook hook)
{
    GenserverHook before = kill_hook;
    kill_hook = hook;
    return before;
}

GenserverHook genserver_set_interrupt_hook(GenserverHook hook)
{
    GenserverHook before = interrupt_hook;
    interrupt_hook = hook;
    return before;
}

GenserverHook genserver_set_server_error_hook(GenserverHook hook)
{
    GenserverHook before = server_error_hook;
    server_error_hook = hook;
    return before;
}

GenserverDataHook genserver_set_data_hook(GenserverDataHook hook)
{
    GenserverDataHook before = data_hook;
    data_hook = hook;
    return before;
}

GenserverCommandHook genserver_set_command_hook(GenserverCommandHook hook)
{
    GenserverCommandHook before = command_hook;
    command_hook = hook;
    return before;
}

void (*genserver_set_shutdown_hook(void (*hook)()))()
{
    server_shutdown_hook = hook;
    return hook;
}

void genserver_set_prefix(const char *prefix) { command_prefix = prefix ? prefix : ""; }

int genserver_set_default_vocabulary(const char *name)
{
    if (!name || !interpreter->vocabulary_exists(name)) {
        ServerDefaultVocabularyName.clear();
        return 0;
    }
    ServerDefaultVocabularyName = name;
    return 1;
}

const char *genserver_default_vocabulary_name() { return ServerDefaultVocabularyName.c_str(); }

const char *genserver_get_init_file_name()
{
    return last_ksl_file_loaded.empty() ? "(null file name)" : last_ksl_file_loaded.c_str();
}

void genserver_init(const char *name, const char *prefix, int *argc, char **argv, const char *default_vocabulary,
                    const VocDef *vocabularies, int vocabulary_count, int no_orrx, int overlapped)
{
    if (!vocabularies && vocabulary_count != 0)
        std::abort();
    if (!no_orrx)
        setupORRX(argc, argv, overlapped);
    if (prefix)
        genserver_set_prefix(prefix);
    std::string key;
    for (const char *c = name; *c; ++c)
        key += (char)std::toupper((unsigned char)*c);
    key += "_KSL";
    server_env_name = name;
    astr_set_environment(name);
    server_ksl_path = configuration_value("KSL_PATH", ".", 2048, !no_orrx);
    std::string file = configuration_value(key.c_str(), name, 4096, !no_orrx);
    amisc_initialize();
    setupKSL(vocabularies, vocabulary_count, default_vocabulary, file);
}

void ORRXenable()
{
    if (!orrx_set_status(0, "Ready"))
        fatal("*** Could not set ORRX READY status ***\n");
}

void ORRXdisable()
{
    if (!orrx_set_status(1, "Initializing..."))
        fatal("*** Could not set ORRX BUSY status ***\n");
}

void genserver_poll_interrupts() { orrx_poll_input(); }

void server_interrupt(int handle, const char *text)
{
    ++ServerFBreak;
    ServerFBreakHandle = handle;
    ServerFBreakMsg[0] = '\0';
    if (text && *text)
        std::snprintf(ServerFBreakMsg, sizeof ServerFBreakMsg, "%.3071s", text);
    if (interrupt_hook)
        interrupt_hook(server_name(), handle, ServerFBreakMsg);
}

void handle_ORRX_status(const GenserverAnswer &answer, char *buffer, size_t size)
{
    if (size == 0)
        return;
    buffer[0] = '\0';
    switch (answer.kind) {
    case GenserverAnswer::String: {
        size_t count = std::min(answer.text.size(), size - 1);
        std::memcpy(buffer, answer.text.data(), count);
        buffer[count] = '\0';
        break;
    }
    case GenserverAnswer::Integer:
        if (size > 11)
            std::snprintf(buffer, size, "D%ld", answer.integer);
        break;
    case GenserverAnswer::Real:
        if (size > 24)
            std::snprintf(buffer, size, "D%f", answer.real);
        break;
    default:
        break;
    }
}

// A reply too long for one packet is answered ERROR naming its length, so
// that the sender is not left waiting for a reply that was never written.
// 1 when the reply went out, -1 when the refusal went in its place, 0 when
// the send failed (OrrxErrorNo says why).
static int send_reply(const char *name, int handle, int category, const char *text)
{
    if (orrx_send_msg(handle, category, text, 0))
        return 1;
    if (OrrxErrorNo != ORRX_E_MSG_TOO_LONG)
        return 0;
    std::string refusal = std::string(name) + ": the reply of " + std::to_string(std::strlen(text)) +
                          " bytes does not fit in a packet";
    return orrx_send_msg(handle, ORRX_ERROR, refusal.c_str(), 0) ? -1 : 0;
}

void genserver_send_response(const char *name, int handle, const char *text)
{
    if (!text[0]) {
        if (!orrx_send_msg(handle, ORRX_DONE, "", 0))
            std::fprintf(stderr, "\n%s: response DONE error: (%d) %s\n", name, OrrxErrorNo,
                         orrx_get_error_message(OrrxErrorNo));
        return;
    }
    if (text[0] == ' ')
        return;
    bool done = text[0] == 'D' || text[0] == 'd';
    if (send_reply(name, handle, done ? ORRX_DONE : ORRX_ERROR, text + 1) == 0)
        std::fprintf(stderr, "\n%s: response %s error: (%d) %s\n", name, done ? "DONE" : "ERROR", OrrxErrorNo,
                     orrx_get_error_message(OrrxErrorNo));
}

// A word too long for the name buffer is answered as an unknown command.
int call_ORRX(int sender, const char *word, const char *arguments, char *result, size_t size)
{
    if (size)
        result[0] = '\0';
    if (std::strlen(word) + command_prefix.size() + 10 >= kBufferSize)
        return -1;
    std::string function = command_prefix + "_" + word;
    const char *vocabulary = ServerDefaultVocabularyName.c_str();
    if (!interpreter->is_function(vocabulary, function.c_str()))
        return -1;
    GenserverAnswer answer;
    if (!interpreter->call_command(vocabulary, function.c_str(), sender, arguments, &answer))
        return 0;
    handle_ORRX_status(answer, result, size);
    return 1;
}

int genserver_process_ORRX_command(int sender, const char *text, char *result, size_t size)
{
    if (command_hook) {
        int hooked = command_hook(sender, text, result, size);
        if (hooked == 0)
            return 1;
        if (hooked < 0)
            return 0;
    }
    const char *at = text;
    while (*at && std::isspace((unsigned char)*at))
        ++at;
    const char *end = at;
    while (*end && !std::isspace((unsigned char)*end))
        ++end;
    if (end == at)
        return 0;
    std::string word(at, (size_t)(end - at));
    while (*end && std::isspace((unsigned char)*end))
        ++end;
    return call_ORRX(sender, word.c_str(), end, result, size);
}

int genserver_process_ORRX_data(const char *name, int sender, int category, const char *text, int respond,
                                int *pending)
{
    if (pending)
        *pending = 1;
    int argument;
    switch (category) {
    case ORRX_BEGIN:
        log_line("ORRX_BEGIN: \"%s\"\n", text);
        argument = 1;
        break;
    case ORRX_END:
        log_line("ORRX_END: \"%s\"\n", text);
        argument = -1;
        break;
    case ORRX_DATA:
        log_line("ORRX_DATA: \"%s\"\n", text);
        argument = 0;
        break;
    default:
        genserver_log("ORRX_UNKNOWN (%d): \"%s\"\n", category, text ? text : "");
        argument = -666;
        break;
    }
    std::string function = command_prefix + "_DATA_BLOCK";
    const char *vocabulary = ServerDefaultVocabularyName.c_str();
    if (!interpreter->is_function(vocabulary, function.c_str())) {
        orrx_send_msg(sender, ORRX_ERROR, "Unknown KSL function", 0);
        return -1;
    }
    GenserverAnswer answer;
    if (!interpreter->call_data(vocabulary, function.c_str(), sender, argument, text ? text : "", &answer)) {
        orrx_send_msg(sender, ORRX_ERROR, "KSL execution error", 0);
        return 0;
    }
    std::vector<char> reply(kBufferSize);
    handle_ORRX_status(answer, reply.data(), reply.size());
    if (reply[0] == '\0' || reply[0] == 'D' || reply[0] == 'd') {
        if (category == ORRX_END || respond)
            genserver_send_response(name, sender, reply[0] ? reply.data() : "D");
        if (pending)
            *pending = 0;
    }
    return 1;
}

int genserver_read_stream_record(int sender, int *category, std::vector<char> &buffer, int *length)
{
    for (;;) {
        *length = 0;
        if (orrx_read_data(sender, category, buffer.data(), buffer.size(), length))
            return 1;
        if (OrrxErrorNo != ORRX_E_MSG_TOO_LONG || *length < (int)buffer.size())
            return 0;
        buffer.resize((size_t)*length + 1);
    }
}

// A whole stream: the BEGIN, every chunk, then the END, which alone is
// answered. A chunk of any length is read whole; one that cannot be read (a
// length prefix past the data) is answered with ERROR and ends the stream here.
int genserver_process_ORRX_data_KLUDGE(const char *name, int sender, const char *begin_text)
{
    if (genserver_process_ORRX_data(name, sender, ORRX_BEGIN, begin_text, 0, nullptr) <= 0)
        return 0;
    std::vector<char> buffer(kBufferSize);
    int last = 1;
    for (;;) {
        int category = 0, length = 0;
        if (!genserver_read_stream_record(sender, &category, buffer, &length)) {
            if (OrrxErrorNo && OrrxErrorNo != ORRX_E_DAE_DEAD)
                orrx_send_msg(sender, ORRX_ERROR, orrx_get_error_message(OrrxErrorNo), 0);
            return 0;
        }
        buffer[(size_t)std::max(0, std::min(length, (int)buffer.size() - 1))] = '\0';
        last = genserver_process_ORRX_data(name, sender, category, buffer.data(), 0, nullptr);
        if (category == ORRX_END)
            break;
        if (last <= 0)
            return 0;
    }
    return last > 0 ? 1 : 0;
}

void serverCallback(int handle)
{
    // The whole text, however long its packet was: a command cut at a fixed
    // size would run as a different command.
    std::vector<char> text(std::max(kBufferSize, orrx_recv_msg_size(handle)));
    int category = 0;
    if (ServerInCallback) {
        if (!orrx_recv_msg(handle, &category, text.data(), text.size()))
            return;
        if (category == ORRX_INTR) {
            server_interrupt(handle, text.data());
        } else if (category == ORRX_KILL) {
            // A kill ends the process even while a command runs, with the
            // same orderly stop as when the server is idle.
            log_line("ORRX_KILL: \"%s\"\n", text.data());
            if (kill_hook)
                kill_hook(server_name(), handle, text.data());
            orrx_deinit();
            std::exit(0);
        } else
            orrx_put_msg_in_queue(handle, category, text.data(), (int)std::strlen(text.data()) + 1);
        return;
    }
    ServerInCallback = 1;
    int before = ServerCurrentORRXhandle;
    ServerCurrentORRXhandle = handle;
    if (!orrx_recv_msg(handle, &category, text.data(), text.size())) {
        ServerCurrentORRXhandle = before;
        ServerInCallback = 0;
        return;
    }
    switch (category) {
    case ORRX_KILL:
        log_line("ORRX_KILL: \"%s\"\n", text.data());
        if (kill_hook)
            kill_hook(server_name(), handle, text.data());
        orrx_deinit();
        std::exit(0);
    case ORRX_INTR:
        log_line("ORRX_INTR: \"%s\"\n", text.data());
        server_interrupt(handle, text.data());
        break;
    case ORRX_CMD: {
        log_line("ORRX_CMD: \"%s\"\n", text.data());
        // Room for the longest reply a packet can carry.
        std::vector<char> result((size_t)kOrrxMaxPacket);
        int outcome = genserver_process_ORRX_command(handle, text.data(), result.data(), result.size());
        std::string reply;
        if (outcome < 0)
            reply = std::string(server_name()) + ": unknown command '" + text.data() + "'";
        else if (outcome == 0)
            reply = std::string(server_name()) + ": KSL execution error";
        if (outcome <= 0) {
            log_line("ORRX_CMD result: \"%s\"\n", reply.c_str());
            send_reply(server_name(), handle, ORRX_ERROR, reply.c_str());
        } else {
            log_line("ORRX_CMD result: \"%s\"\n", result.data());
            genserver_send_response(server_name(), handle, result.data());
        }
        break;
    }
    case ORRX_DONE:
        log_line("ORRX_DONE: \"%s\"\n", text.data());
        break;
    case ORRX_BEGIN:
        log_line("(--> ORRX_BEGIN: \"%s\")\n", text.data());
        if (!data_hook || data_hook(server_name(), handle, text.data()) > 0)
            genserver_process_ORRX_data_KLUDGE(server_name(), handle, text.data());
        break;
    case ORRX_DATA:
        log_line("(--> ORRX_DATA: \"%s\")\n", text.data());
        if (!data_hook || data_hook(server_name(), handle, text.data()) > 0)
            genserver_process_ORRX_data(server_name(), handle, ORRX_DATA, text.data(), 1, nullptr);
        break;
    case ORRX_ERROR:
        log_line("ORRX_ERROR: \"%s\"\n", text.data());
        break;
    case ORRX_SRVR_ERR:
        log_line("ORRX_SRVR_ERR: \"%s\"\n", text.data());
        if (server_error_hook)
            server_error_hook(server_name(), handle, text.data());
        break;
    default:
        log_line("ORRX_UNKNOWN: \"%s\"\n", text.data());
        break;
    }
    ServerCurrentORRXhandle = before;
    ServerInCallback = 0;
}

void exit_ksl(int status)
{
    if (server_shutdown_hook)
        server_shutdown_hook();
    orrx_deinit();
    std::exit(status);
}

void reinit_genserver()
{
    interpreter = &kGenserverKslInterpreter;
    command_prefix = "CMD";
    command_hook = nullptr;
    data_hook = nullptr;
    kill_hook = interrupt_hook = server_error_hook = nullptr;
    server_shutdown_hook = nullptr;
    ServerCurrentORRXhandle = -1;
    ServerInCallback = 0;
    ServerFBreak = 0;
    ServerFBreakHandle = -1;
    ServerFBreakMsg[0] = '\0';
    server_env_name.clear();
    server_ksl_path.clear();
    last_ksl_file_loaded.clear();
    ServerDefaultVocabularyName.clear();
    genserver_parent_ORRX_handle = 0;
}
