// The status channel: every user-visible text goes through here. Batch runs
// write standard output; under the design environment informational text is
// buffered, joined and sent to the status window at a throttled rate, while
// warnings and errors leave at once.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <vector>

#include "utils/records.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

int StatusDestination = 1;
time_t (*status_clock)() = nullptr;

namespace {

constexpr size_t kMaxStatusMessage = 5700;
constexpr char kSeparator = 0x0E;

FILE *statusFile = nullptr;
int statusFileFailed = 0;
int statusHandle = 0;
int statusHandleKnown = 0;
// Opens the status-window connection on first use when no channel was given;
// tried once, so an unreachable server costs one attempt per process.
StatusConnector statusConnector = nullptr;
int statusConnectTried = 0;
StatusSender statusSender = nullptr;

// Line buffer: text of one level and one element waiting to be queued.
std::string lineBuffer;
int lineBufferAllocated = 0;
int lastError = 0;
std::string lastDesign, lastInstance, lastParameter;
int lastDesignSet = 0, lastInstanceSet = 0, lastParameterSet = 0;

struct status_message {
    int handle;
    int kind; // 1 informational, 0 warning or error
    char *text;
    char *design;
    char *instance;
    char *parameter;
};
std::vector<status_message> messageQueue;

struct Throttle {
    unsigned interval = 1;
    unsigned counter = 0;
    time_t lastSend = 0;
    int delay = 0; // read on first use
};
Throttle messageThrottle;
// The progress line keeps its own rate, so that a flood of messages does not
// starve it and the other way round.
Throttle progressThrottle;

time_t wall_clock() { return std::time(nullptr); }

bool handle_known()
{
    if (!statusHandleKnown && statusConnector && !statusConnectTried) {
        statusConnectTried = 1;
        int handle = 0;
        if (statusConnector(&handle)) {
            statusHandle = handle;
            statusHandleKnown = 1;
        }
    }
    return statusHandleKnown != 0;
}

int get_error_type(int level) { return level == 0 || level == 1 ? 1 : 0; }

bool can_send_status_message(Throttle &t)
{
    if (!status_clock)
        status_clock = wall_clock;
    if (t.delay == 0)
        t.delay = gCircuit && gCircuit->StatusDelay > 0 ? gCircuit->StatusDelay : 1;
    if (++t.counter < t.interval)
        return false;
    time_t now = status_clock();
    if (now == t.lastSend)
        t.interval *= 2;
    if (now - t.lastSend < t.delay) {
        t.counter = 0;
        return false;
    }
    if (now - t.lastSend >= t.delay + 1 && t.interval > 1)
        t.interval /= 2;
    t.lastSend = now;
    t.counter = 0;
    return true;
}

bool same_name(const char *a, const char *b)
{
    if (!a || !b)
        return a == b;
    return std::strcmp(a, b) == 0;
}

char *copy_or_null(const char *text) { return text ? StringSave(text) : nullptr; }

void free_message(status_message &m)
{
    gmem_kv_free(m.text);
    gmem_kv_free(m.design);
    gmem_kv_free(m.instance);
    gmem_kv_free(m.parameter);
}

void queue_status_message(int handle, int kind, const char *text, const char *design,
                          const char *instance, const char *parameter)
{
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == kSeparator)
        --length;
    if (length == 0)
        return;
    std::string body(text, length);
    if (!messageQueue.empty() && kind == 1) {
        status_message &last = messageQueue.back();
        if (last.handle == handle && last.kind == kind && same_name(last.design, design) &&
            same_name(last.instance, instance) && same_name(last.parameter, parameter)) {
            size_t old = std::strlen(last.text);
            if (old + 1 + length + 1 < kMaxStatusMessage) {
                std::string joined = std::string(last.text) + kSeparator + body;
                char *copy = StringSave(joined.c_str());
                if (!copy)
                    return;
                gmem_kv_free(last.text);
                last.text = copy;
                return;
            }
        }
    }
    status_message m{handle, kind, StringSave(body.c_str()), copy_or_null(design),
                     copy_or_null(instance), copy_or_null(parameter)};
    if (!m.text) {
        free_message(m);
        return;
    }
    messageQueue.push_back(m);
}

void ss_queue_msg()
{
    if (lineBuffer.empty())
        return;
    for (char &c : lineBuffer)
        if (c == '\n')
            c = kSeparator;
    queue_status_message(statusHandle, get_error_type(lastError), lineBuffer.c_str(),
                         lastDesignSet ? lastDesign.c_str() : nullptr,
                         lastInstanceSet ? lastInstance.c_str() : nullptr,
                         lastParameterSet ? lastParameter.c_str() : nullptr);
    lineBuffer.clear();
}

void send_queued()
{
    if (!handle_known())
        return;
    for (status_message &m : messageQueue) {
        if (statusSender)
            statusSender(m.handle, m.kind == 1 ? 1 : 0, m.text, m.design, m.instance, m.parameter);
        free_message(m);
    }
    messageQueue.clear();
}

void ss_flush()
{
    ss_queue_msg();
    send_queued();
}

void ss_display(int level, const char *design, const char *instance, const char *parameter,
                const char *text, int flushNow)
{
    if (!text || !*text)
        return;
    // The first text opens the connection, so that it is queued for its handle.
    handle_known();
    if (get_error_type(level) == 0) {
        while (*text == '\n')
            ++text;
        if (!*text)
            return;
    }
    size_t length = std::strlen(text);
    if (!lineBufferAllocated) {
        lineBufferAllocated = 1;
        lastError = level;
    }
    if (level != lastError)
        ss_queue_msg();
    if (length + 1 > kMaxStatusMessage)
        return;
    if (lineBuffer.size() + length + 1 > kMaxStatusMessage)
        ss_queue_msg();
    lastError = level;
    lastDesignSet = design != nullptr;
    lastDesign = design ? design : "";
    lastInstanceSet = instance != nullptr;
    lastInstance = instance ? instance : "";
    lastParameterSet = parameter != nullptr;
    lastParameter = parameter ? parameter : "";
    lineBuffer += text;
    if (flushNow || can_send_status_message(messageThrottle) || get_error_type(level) == 0)
        ss_flush();
}

void write_file(const char *text)
{
    FILE *file = open_status_file();
    if (file)
        std::fputs(text, file);
}

} // namespace

void enable_status(int mode)
{
    switch (mode) {
    case 1: StatusDestination = 2; break;
    case 2: StatusDestination = 4; break;
    case 3: StatusDestination = 5; break;
    default: StatusDestination = 1; break;
    }
}

void ss_set_channel(int channel)
{
    statusHandle = channel;
    statusHandleKnown = 1;
}

void status_set_sender(StatusSender sender) { statusSender = sender; }

void status_set_connector(StatusConnector connector)
{
    statusConnector = connector;
    statusConnectTried = 0;
}

int status_puts(const char *text)
{
    if (!text)
        return 0;
    switch (StatusDestination) {
    case 1: return std::fputs(text, stdout);
    case 2: write_file(text); return 0;
    case 5: write_file(text); ss_display(1, nullptr, nullptr, nullptr, text, 0); return 0;
    case 4: ss_display(1, nullptr, nullptr, nullptr, text, 0); return 0;
    default: return std::fputs(text, stdout);
    }
}

int status_printf(const char *format, ...)
{
    // Formatted like every other report: sized to the text, never cut.
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    char small[1024];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(args);
        return n;
    }
    if ((size_t)n < sizeof small) {
        va_end(args);
        status_puts(small);
        return n;
    }
    std::string text((size_t)n + 1, '\0');
    std::vsnprintf(&text[0], (size_t)n + 1, format, args);
    va_end(args);
    text.resize((size_t)n);
    status_puts(text.c_str());
    return n;
}

int status_putchar(int c)
{
    char text[2] = {(char)c, 0};
    status_puts(text);
    return c;
}

int status_putc(int c) { return status_putchar(c); }

void status_display(int level, const char *design, const char *instance, const char *parameter,
                    const char *text, int flushNow)
{
    if (!text)
        return;
    if (StatusDestination == 1 || StatusDestination == 2) {
        status_puts(text);
        return;
    }
    while (*text == kSeparator)
        ++text;
    ss_display(level, design, instance, parameter, text, flushNow);
    if (StatusDestination == 5) {
        write_file(text);
        write_file("\n");
    }
}

int status_fflush(FILE *)
{
    switch (StatusDestination) {
    case 1: return std::fflush(stdout);
    case 2:
        if (statusFile)
            std::fflush(statusFile);
        return 0;
    case 4:
    case 5:
        if (StatusDestination == 5 && statusFile)
            std::fflush(statusFile);
        if (handle_known() && can_send_status_message(messageThrottle))
            ss_flush();
        return 0;
    default: return std::fflush(stdout);
    }
}

void status_flush_message()
{
    if (handle_known())
        ss_flush();
}

void status_flush_message_maybe()
{
    if ((!lineBuffer.empty() || !messageQueue.empty()) && can_send_status_message(messageThrottle))
        status_flush_message();
}

FILE *status_stderr() { return stderr; }

FILE *get_status_file() { return statusFile; }

FILE *open_status_file()
{
    if (statusFile || statusFileFailed)
        return statusFile;
    statusFile = std::fopen("orrery.status", "w");
    if (!statusFile) {
        statusFileFailed = 1;
        return nullptr;
    }
    fcntl(fileno(statusFile), F_SETFD, FD_CLOEXEC);
    return statusFile;
}

void close_status_file()
{
    if (statusFile)
        std::fclose(statusFile);
    statusFile = nullptr;
    statusFileFailed = 0;
}

int StatusWidth() { return 44; }

int ProgressStatusDue()
{
    if (StatusDestination != 4 && StatusDestination != 5)
        return 0;
    return can_send_status_message(progressThrottle) ? 1 : 0;
}

void SendProgressStatus(const char *text)
{
    if (gCircuit) {
        char *copy = StringSave(text);
        if (copy) {
            qcl_free(gCircuit->LastStatusText);
            gCircuit->LastStatusText = copy;
        }
    }
    UpdateStatusForced(text);
}

void UpdateStatusForced(const char *text)
{
    if (StatusDestination != 4 && StatusDestination != 5)
        return;
    if (!handle_known() || !statusSender)
        return;
    statusSender(statusHandle, 2, text, nullptr, nullptr, nullptr);
}

void ResetStatus()
{
    if ((StatusDestination == 4 || StatusDestination == 5) && handle_known() && statusSender)
        statusSender(statusHandle, 2, "", nullptr, nullptr, nullptr);
}

void reinit_status()
{
    for (status_message &m : messageQueue)
        free_message(m);
    messageQueue.clear();
    lineBuffer.clear();
    lineBufferAllocated = 0;
    lastError = 0;
    messageThrottle = Throttle();
    progressThrottle = Throttle();
    statusHandle = 0;
    statusHandleKnown = 0;
    statusConnectTried = 0;
    StatusDestination = 1;
    close_status_file();
}
