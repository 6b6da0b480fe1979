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
#include "analyses/sweep_variables.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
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

namespace {

// The blank that starts the sweep equation of the '=' at `equals`: the last
// blank before it, but not before `floor`.
size_t equation_start(const std::string &line, size_t equals, size_t floor)
{
    size_t blank = line.rfind(' ', equals);
    return blank == std::string::npos || blank < floor ? floor : blank;
}

// The n-th sweep equation (from 1) of a status line: the equations follow the
// first '>' (the end of the netlist name) and each begins at the blank before
// its '='. Values carry units with blanks, so an equation ends only where the
// next one begins.
std::string sweep_equation(const std::string &line, int n)
{
    size_t start = line.find('>');
    if (start == std::string::npos || n < 1)
        return "";
    std::vector<size_t> equals;
    for (size_t i = start + 1; i < line.size(); ++i)
        if (line[i] == '=')
            equals.push_back(i);
    if ((size_t)n > equals.size())
        return "";
    size_t from = equation_start(line, equals[n - 1], start + 1);
    size_t to = (size_t)n < equals.size() ? equation_start(line, equals[n], start + 1) : line.size();
    while (to > from && line[to - 1] == ' ')
        --to;
    return line.substr(from, to - from);
}

// Drops the first sweep equation that an analysis segment still carries:
// from the blank before the first '=' up to, not including, the next '>'.
// The running analysis's own figure has no '>' after it and stays.
bool RemoveEquation(std::string &text)
{
    size_t equals = text.find('=');
    if (equals == std::string::npos)
        return false;
    size_t end = text.find('>', equals);
    if (end == std::string::npos)
        return false;
    size_t from = equation_start(text, equals, 0);
    text.erase(from, end - from);
    return true;
}

// Replaces the leading analysis segment, through its '>', by "- ".
bool RemoveAnalysis(std::string &text)
{
    size_t start = text.find_first_not_of(" -");
    if (start == std::string::npos)
        return false;
    size_t end = text.find('>', start);
    if (end == std::string::npos)
        return false;
    text = "- " + text.substr(end + 1);
    return true;
}

void CompressString(std::string &text, size_t width)
{
    int k = CountChar(text.c_str(), '>') + 1;
    for (int i = 0; i < k && text.size() > width; ++i)
        if (!RemoveEquation(text))
            break;
    for (int i = 0; i < k && text.size() > width; ++i)
        if (!RemoveAnalysis(text))
            break;
}

// "[k/n] name=value" of a stepped sweep, "[p%] time=value" of a time sweep.
std::string progress_figure(const SweepVariable *sweep)
{
    char text[700];
    if (sweep->is_time) {
        const CircuitVariableServices *services = circuit_variable_services();
        const ceh_id *time = services && services->builtin ? services->builtin("time") : nullptr;
        ip_pvalue value{};
        if (!time || !services->get_value || !services->get_value(time, &value))
            return "";
        double now = value.type == SYM_INTEGER ? value.value.i : value.type == SYM_REAL ? value.value.r : 0.0;
        sym_clear_constant(&value);
        double last = sweep->points[sweep->count - 1];
        char name[256] = "time", number[64];
        if (services->format_name)
            services->format_name(time, name, sizeof name);
        if (services->format_number)
            services->format_number(time, now, number, sizeof number);
        else
            std::snprintf(number, sizeof number, "%g", now);
        std::snprintf(text, sizeof text, "[%-.2f%%] %s=%s", last != 0.0 ? 100.0 * now / last : 0.0, name, number);
        return text;
    }
    char title[600];
    int point = std::max(0, std::min(sweep->current, sweep->count - 1));
    GenerateSweepTitle(title, sweep, point, point);
    std::snprintf(text, sizeof text, "[%d/%d]%s", point + 1, sweep->count, title);
    return text;
}

} // namespace

namespace {

std::string compose_status_line(const char *line, const SweepVariable *sweep, int outermost)
{
    std::string whole = line ? line : "";
    size_t blank = whole.find(' ');
    std::string text = blank == std::string::npos ? "" : whole.substr(blank + 1);
    size_t path_end = std::min(text.find(' '), text.size());

    // Each enclosing sweep point of the path shows with its equation; the
    // first bracket belongs to the top analysis, which no sweep encloses.
    std::string out;
    size_t cursor = 0;
    size_t search = text.find(']');
    search = search == std::string::npos || search >= path_end ? path_end : search + 1;
    int n = 0;
    for (size_t open = text.find('[', search); open < path_end; open = text.find('[', search)) {
        size_t close = text.find(']', open);
        if (close == std::string::npos || close >= path_end)
            break;
        ++n;
        out.append(text, cursor, open - cursor);
        out.append(text, open, close + 1 - open);
        out += sweep_equation(whole, n);
        out += " >";
        // The dot that starts the next segment; the netlist name after the
        // path may hold dots of its own and is not part of the path.
        size_t dot = text.find('.', close);
        cursor = search = dot < path_end ? dot + 1 : path_end;
    }

    // Without a sweep of its own the analysis has no figure to show.
    bool has_figure = sweep && sweep->count > 0 && sweep->points;
    std::string path = text.substr(0, path_end);
    size_t dot = path.rfind('.');
    size_t name_start = dot == std::string::npos ? 0 : dot + 1;
    std::string name = path.substr(name_start, std::min(path.find('[', name_start), path.size()) - name_start);
    if (outermost || !has_figure) {
        if (!out.empty() && out.back() == '>')
            out.pop_back();
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        // A top analysis that sweeps nothing still says that it runs.
        if (out.empty() && !outermost)
            out = name;
    } else {
        // The running analysis: its own name, then where its sweep stands.
        out += name + progress_figure(sweep);
    }
    CompressString(out, (size_t)StatusWidth());
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i] == '>')
            out[i] = ' ';
    return out;
}

} // namespace

char *ComposeStatusLine(char *buffer, size_t size, const char *line, const SweepVariable *sweep, int outermost)
{
    if (!buffer || size == 0)
        return buffer;
    std::snprintf(buffer, size, "%s", compose_status_line(line, sweep, outermost).c_str());
    return buffer;
}

void UpdateStatus(const char *line, const SweepVariable *sweep, int outermost)
{
    if (StatusDestination != 4 && StatusDestination != 5)
        return;
    if (!can_send_status_message(progressThrottle))
        return;
    std::string text = compose_status_line(line, sweep, outermost);
    if (gCircuit) {
        char *copy = StringSave(text.c_str());
        if (copy) {
            qcl_free(gCircuit->LastStatusText);
            gCircuit->LastStatusText = copy;
        }
    }
    UpdateStatusForced(text.c_str());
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
