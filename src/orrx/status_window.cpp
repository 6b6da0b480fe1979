// The status window session: finds or starts the status server
// "zidadidazuz", hands out session numbers and sends it display, clear,
// window and retrieve requests.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "orrx/orrx_internal.h"
#include "orrx/servers.h"

int OrrxStatusHandle = -1;
int OrrxStatusErrorNo = 0;
int OrrxStatusServerFailBoot = 0;

namespace {

const char *const kStatusServerName = "zidadidazuz";
constexpr char kFieldSeparator = 15;

// The server's boot error and the last retrieve or argument error, each kept
// to the 5,800 bytes of the status texts whatever the server sends.
std::string bootError, retrieveError;
// The run's status channel takes a status server that the environment
// runs (known by name or in its process list) and never starts one itself:
// without a server the run's text stays in the status file, and a lookup
// that found none is not repeated for every message.
bool channelCall = false;
bool channelFoundNone = false;
int sessionsCounter = -1;
int sessionNumbers[kOrrxStatusSessionCount] = {};

void keep_text(std::string &slot, const std::string &text)
{
    slot = text.substr(0, kOrrxStatusTextSize - 1);
}

int fail(int number)
{
    OrrxStatusErrorNo = number;
    return 0;
}

int fail_with(int number, const std::string &text)
{
    keep_text(retrieveError, text);
    return fail(number);
}

const char *or_empty(const char *text) { return text ? text : ""; }

bool listed_status_server(int *handle)
{
    char *reply = nullptr;
    if (!orrx_query_pg_process(&reply) || !reply)
        return false;
    std::string copy = reply;
    char *cursor = nullptr;
    orrx_prep_query_result(copy.data(), &cursor);
    char name[1024], address[1024], host[1024];
    int state = 0;
    while (orrx_get_query_result(&cursor, name, address, host, &state)) {
        if (std::strcmp(name, kStatusServerName) != 0)
            continue;
        // A listed process that has no entry yet gets one under its program
        // name, so that its replies are taken as the server's.
        return orrx_query_orrx_handle(handle, address) ||
               orrx_connect_process(handle, kStatusServerName, address, address);
    }
    return false;
}

int send_data(const std::string &payload)
{
    if (!start_status_server())
        return 0;
    if (!orrx_send_msg(OrrxStatusHandle, ORRX_DATA, payload.data(), (int)payload.size()))
        return fail(1);
    return 1;
}

int send_with_session(const char *word, int session)
{
    return send_data(std::string(word) + " " + std::to_string(session));
}

// The whole text of the handle's last message, however long.
std::string last_text(int handle)
{
    size_t size = orrx_recv_msg_size(handle);
    std::string text(size, '\0');
    int category = 0;
    if (!size || !orrx_recv_msg(handle, &category, text.data(), size))
        return "";
    text.resize(strnlen(text.c_str(), size));
    return text;
}

int wait_for_done()
{
    int category = 0, length = 0;
    char text[kOrrxStatusTextSize];
    if (!orrx_wait(OrrxStatusHandle, &category, text, sizeof text, &length, ORRX_DONE, 0)) {
        std::fprintf(stderr, "orrx_wait() failed. %d\n", OrrxErrorNo);
        return fail(1);
    }
    return category == ORRX_DONE ? 1 : fail(1);
}

} // namespace

int start_status_server()
{
    OrrxStatusErrorNo = 0;
    int handle = -1;
    if (orrx_query_orrx_handle_byname(&handle, kStatusServerName) ||
        (!(channelCall && channelFoundNone) && listed_status_server(&handle))) {
        OrrxStatusHandle = handle;
        return 1;
    }
    if (channelCall) {
        channelFoundNone = true;
        OrrxErrorNo = ORRX_E_NO_SERVER;
        return fail(1);
    }
    OrrxStatusServerFailBoot = 0;
    bootError.clear();
    retrieveError.clear();
    char reason[kOrrxStatusTextSize] = "";
    if (!orrx_invoke(&handle, kStatusServerName, nullptr, nullptr, 1, reason, nullptr)) {
        OrrxStatusHandle = -1;
        return fail(1);
    }
    OrrxStatusHandle = handle;
    return 1;
}

int orrx_status_get_current_sesshdl() { return start_status_server() ? OrrxStatusHandle : 0; }

int orrx_open_status_session(int)
{
    if (!start_status_server())
        return 0;
    if (sessionsCounter + 1 >= kOrrxStatusSessionCount)
        return fail_with(4, "<orrx_open_status_session> no more than " + std::to_string(kOrrxStatusSessionCount) +
                                " status sessions in one process");
    int index = ++sessionsCounter;
    // A number of this process's own, the same generator seed every time;
    // the scan below keeps the numbers of one process apart.
    std::srand(13);
    long long first = std::rand(), second = std::rand(), third = std::rand();
    long long process = getpid();
    long long divisor = third - process == 0 ? 1 : third - process;
    long long number = process + first * second / divisor;
    number = std::llabs(number) % 2147483647LL;
    int session = number == 0 ? 1 : (int)number;
    for (int i = 0; i < index; ++i)
        if (sessionNumbers[i] == session) {
            session = session == 2147483647 ? 1 : session + 1;
            i = -1;
        }
    sessionNumbers[index] = session;
    if (!send_data("SS_NEW_STATUS_HANDLE " + std::to_string(session)))
        return 0;
    return session;
}

int orrx_status_invoke()
{
    orrx_open_status_session(0);
    return 1;
}

int orrx_status_kill() { return orrx_status_unmap(); }

int orrx_status_display(int progress, const char *label, int number, const char *first, const char *second)
{
    OrrxStatusErrorNo = 0;
    bool noTexts = (!first || !*first) && (!second || !*second);
    if (OrrxStatusServerFailBoot && noTexts)
        return fail(3);
    if ((!label || !*label || number <= 0) && noTexts)
        return fail_with(4, "bad arguments to orrx_status_display");
    std::string payload = std::string(progress ? "DISPLAY_PROGRESS" : "DISPLAY_WARNING") + " " +
                          (label && *label ? label : "**NULL**") + " " + std::to_string(number) + " " +
                          std::to_string(std::strlen(or_empty(first))) + " " + or_empty(first) + " " +
                          std::to_string(std::strlen(or_empty(second))) + " " + or_empty(second);
    return send_data(payload);
}

int orrx_status_display_de(int session, int kind, const char *label, int number, const char *item,
                           const char *message, int, int, const char *context1, const char *context2)
{
    OrrxStatusErrorNo = 0;
    const char *word = kind == 0 ? "DISPLAY_WARNING__DE" : kind == 2 ? "DISPLAY_INFO_DE" : "DISPLAY_PROGRESS_DE";
    std::string payload = std::string(word) + " " + or_empty(label);
    for (const std::string &field : {std::to_string(number), std::string(or_empty(item)),
                                     std::string(or_empty(message)), std::to_string(session),
                                     std::string(or_empty(context1)), std::string(or_empty(context2))})
        payload += kFieldSeparator + field;
    // The request grows with its texts up to what one packet carries.
    if (payload.size() + 600 > (size_t)kOrrxMaxPacket)
        return fail_with(4, "<orrx_status_display_de> " + std::string(word) + " request of " +
                                std::to_string(payload.size()) + " bytes is too long for one packet");
    return send_data(payload);
}

int orrx_status_clear() { return send_data("CLEAR"); }
int orrx_status_clear_de(int session) { return send_with_session("CLEAR", session); }
int orrx_status_show_session(int session) { return send_with_session("SS_SHOW_SESSION", session); }
int orrx_status_close_session(int session) { return send_with_session("SS_CLOSE_SESSION", session); }

int orrx_status_sync()
{
    if (!start_status_server())
        return 0;
    if (!orrx_send_msg(OrrxStatusHandle, ORRX_CMD, "SYNC", 4))
        return fail(1);
    return wait_for_done();
}

int orrx_status_retrieve(const char *what, int length, char *result)
{
    OrrxStatusErrorNo = 0;
    if (OrrxStatusServerFailBoot)
        return fail(3);
    if (!what || !*what || length <= 0 || !result) {
        char text[kOrrxStatusTextSize];
        std::snprintf(text, sizeof text, "<orrx_status_retrieve> wrong argument: %s %d", or_empty(what), length);
        return fail_with(4, text);
    }
    result[0] = '\0';
    if (!send_data("RETRIEVE " + std::string(what) + " " + std::to_string(length)))
        return 0;
    int category = 0, copied = 0;
    if (!orrx_wait(OrrxStatusHandle, &category, nullptr, 0, &copied, ORRX_DATA, 0)) {
        char text[64];
        std::snprintf(text, sizeof text, "orrx_wait() failed. %d\n", OrrxErrorNo);
        return fail_with(1, text);
    }
    if (category != ORRX_DATA)
        return fail_with(4, "ORRX DATA ERROR");
    std::string reply = last_text(OrrxStatusHandle);
    if (reply.empty() || reply[0] != '0') {
        std::string value = reply.empty() ? reply : reply.substr(1);
        size_t count = std::min(value.size(), (size_t)length - 1);
        std::memcpy(result, value.data(), count);
        result[count] = '\0';
        return 1;
    }
    std::string error = reply.substr(1);
    if (error.rfind("**BOOT_ERROR**", 0) == 0) {
        keep_text(bootError, error);
        OrrxStatusServerFailBoot = 1;
        return fail(3);
    }
    return fail_with(4, error);
}

namespace {
int window_request(const char *word) { return send_data(word); }
} // namespace

int orrx_status_map() { return window_request("MAP_WIN"); }
int orrx_status_unmap() { return window_request("UNMAP_WIN"); }
int orrx_status_map_to_front(int on) { return window_request(on ? "MAP_TO_FRONT_ON" : "MAP_TO_FRONT_OFF"); }

int orrx_status_simulator_message(const char *simulator, int end)
{
    OrrxStatusErrorNo = 0;
    if (OrrxStatusServerFailBoot)
        return fail(3);
    if (!simulator || !*simulator)
        return fail(6);
    if (end != 0 && end != 1)
        return fail(7);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char date[64], clock[64];
    if (!localtime_r(&now, &local) || !std::strftime(date, sizeof date, "%b %d, %Y", &local) ||
        !std::strftime(clock, sizeof clock, "%H:%M:%S", &local))
        return fail(5);
    std::string when = std::string("Date = ") + date + " : Time = " + clock;
    std::string text = std::string(end ? "End " : "Begin ") + simulator + " simulation.";
    if (!end)
        orrx_status_display(1, nullptr, -1, " ", " ");
    int result = orrx_status_display(1, nullptr, -1, text.c_str(), when.c_str());
    if (end) {
        int saved = OrrxStatusErrorNo;
        orrx_status_display(1, nullptr, -1, " ", " ");
        OrrxStatusErrorNo = saved;
    }
    return result;
}

const char *orrx_status_get_error_message()
{
    switch (OrrxStatusErrorNo) {
    case 0: return nullptr;
    case 3: return bootError.c_str();
    case 4: return retrieveError.c_str();
    // Errors that are not the messaging library's keep a text of their own.
    case 5: return "The date and time could not be formatted";
    case 6: return "Empty simulator name";
    case 7: return "The begin/end flag must be 0 or 1";
    default: OrrxStatusErrorNo = 1; return orrx_get_error_message(OrrxErrorNo);
    }
}

const char *orrx_status_get_server_error_message() { return orrx_status_get_error_message(); }

int orrx_set_status_session_title()
{
    std::printf("Function orrx_set_status_session_title is currently under construction \n");
    return 1;
}

int orrx_status_display_dbhash()
{
    std::printf("Not to be used for DE 1.0 \n");
    return 1;
}

int orrx_status_retrieve_dbhash()
{
    std::printf("Not to be used for DE 1.0 \n");
    return 1;
}

int orrx_status_callback(int handle) { return handle; }

int orrx_status_connect_channel(int *session)
{
    channelCall = true;
    int number = orrx_open_status_session(-1);
    channelCall = false;
    if (!number)
        return 0;
    *session = number;
    return 1;
}

int orrx_status_send_channel(int session, int kind, const char *text, const char *design, const char *instance,
                             const char *parameter)
{
    channelCall = true;
    int sent = orrx_status_display_de(session, kind, nullptr, -1, parameter, text, 0, 0, design, instance);
    channelCall = false;
    return sent;
}

void reinit_orrx_status()
{
    OrrxStatusHandle = -1;
    OrrxStatusErrorNo = 0;
    OrrxStatusServerFailBoot = 0;
    bootError.clear();
    retrieveError.clear();
    channelCall = channelFoundNone = false;
    sessionsCounter = -1;
    std::fill(std::begin(sessionNumbers), std::end(sessionNumbers), 0);
}
