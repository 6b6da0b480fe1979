// The help viewer "zvkelvohelp" (topics, manuals, its version) and the
// servers kept by one handle each, started again when they have gone.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "orrx/orrx_internal.h"
#include "orrx/servers.h"
#include "qcl/qcl.h"

int KvhelpMessageHandle = -1;
int OrrxHelpErrorNo = 16;

namespace {

const char *const kHelpServerName = "zvkelvohelp";
const char *const kHelpLogFile = "/tmp/zvkelvohelp.log";

const char *const kHelpErrors[] = {
    "Cannot invoke ZV Kelvo Help Server",
    "Cannot invoke third party process",
    "Cannot find the .zvkelvohelp file",
    "Environment not defined properly",
    "Cannot write to the /tmp directory",
    "Cannot find the hsbook_index file",
    "Cannot open the document",
    "Requested book is not available",
    "Syntax error in the hsbook_index file",
    "Requested topic is not available",
    "Cannot deinit the orrx library",
    "Cannot send data back to the application",
    "Cannot send done back to the application",
    "Cannot kill the ZV Kelvo Help Server process",
    "Cannot read the file %s",
    "Cannot find Viewer process.  This could be because the process is not running or the program fails to "
    "attach to the running viewer process.",
    "No error",
};

int instrumentHandle = 0, instrumentHandleInitialized = 0;
int instrumentOldHandle = 0, instrumentOldHandleInitialized = 0;

void copy_message(char *message, int size, const char *text)
{
    if (message && size > 0)
        std::snprintf(message, (size_t)size, "%s", text ? text : "");
}

int help_fail(int number)
{
    OrrxHelpErrorNo = number;
    return 0;
}

// The handle of the running viewer and its status (2 DEAD when it cannot
// be asked); -1 when the environment knows none.
int known_viewer(int *status)
{
    const char *address = nullptr;
    int handle = -1;
    if (!orrx_query_server_address(kHelpServerName, &address) ||
        !orrx_query_orrx_handle_byname(&handle, kHelpServerName))
        return -1;
    char text[kOrrxStatusTextSize];
    if (!orrx_query_status(handle, status, text))
        *status = 2;
    return handle;
}

// Starts the viewer afresh: the dead entry goes so that its name no longer
// finds it, and the viewer's log of its last life is removed.
int restart_viewer(int dead)
{
    if (dead >= 0)
        orrx_deinit_entry(dead);
    std::remove(kHelpLogFile);
    char reason[kOrrxStatusTextSize] = "";
    int handle = -1;
    if (!orrx_invoke(&handle, kHelpServerName, nullptr, nullptr, 1, reason, nullptr)) {
        KvhelpMessageHandle = -1;
        return help_fail(0);
    }
    KvhelpMessageHandle = handle;
    return 1;
}

int show(const std::string &request, int *busy, char *message, int message_size)
{
    *busy = 0;
    int status = 2;
    int handle = known_viewer(&status);
    if (handle >= 0 && status == 1) {
        *busy = 1;
        char text[257] = "";
        if (gui_env_get_kv("VIEWER_BUSY", text, kHelpServerName, sizeof text, 0) != 0) {
            copy_message(message, message_size, kHelpErrors[2]);
            return help_fail(2);
        }
        copy_message(message, message_size, text);
        return 0;
    }
    if (handle < 0 || status == 2) {
        *busy = 1;
        if (gui_env_init(0) != 0) {
            copy_message(message, message_size, "Unable to initialize env.");
            return 0;
        }
        if (!restart_viewer(handle))
            copy_message(message, message_size, kHelpErrors[0]);
        return 0;
    }
    KvhelpMessageHandle = handle;
    if (!orrx_send_msg(handle, ORRX_DATA, request.data(), (int)request.size()))
        return 0;
    int category = 0, length = 0;
    if (!orrx_wait(handle, &category, nullptr, 0, &length, ORRX_DONE, 0))
        return 0;
    std::string reply;
    if (category == ORRX_DATA || category == ORRX_ERROR) {
        size_t size = orrx_recv_msg_size(handle);
        reply.assign(size, '\0');
        int received = 0;
        if (size && orrx_recv_msg(handle, &received, reply.data(), size))
            reply.resize(strnlen(reply.c_str(), size));
        else
            reply.clear();
    }
    switch (category) {
    case ORRX_DONE: copy_message(message, message_size, ""); return 1;
    case ORRX_DATA: *busy = 1; copy_message(message, message_size, reply.c_str()); return 1;
    case ORRX_ERROR: *busy = 1; copy_message(message, message_size, reply.c_str()); return 0;
    default: return 1;
    }
}

} // namespace

int orrx_help_invoke()
{
    int status = 2;
    int handle = known_viewer(&status);
    if (handle >= 0 && status != 2)
        KvhelpMessageHandle = handle;
    else if (!restart_viewer(handle))
        return 0;
    return orrx_send_msg(KvhelpMessageHandle, ORRX_DATA, "Invoke", 6);
}

int orrx_help_get_handle() { return KvhelpMessageHandle; }

int orrx_help_kill()
{
    if (KvhelpMessageHandle < 0)
        return 1;
    orrx_send_msg(KvhelpMessageHandle, ORRX_DATA, "end_zvkelvohelp", 15);
    if (!orrx_kill(KvhelpMessageHandle))
        return help_fail(13);
    KvhelpMessageHandle = -1;
    return 1;
}

int orrx_help_open(const char *topic, const char *book, int *busy, char *message, int message_size)
{
    if (!topic || !*topic)
        return help_fail(7);
    std::string request = book && *book ? std::string(topic) + "!" + book + "!2" : std::string(topic) + "!NULL!1";
    return show(request, busy, message, message_size);
}

int orrx_help_manual(const char *manual, int *busy, char *message, int message_size)
{
    if (!manual || !*manual)
        return help_fail(7);
    return show(std::string(manual) + "!Manuals!2", busy, message, message_size);
}

int orrx_help_get_version()
{
    return KvhelpMessageHandle >= 0 && orrx_send_msg(KvhelpMessageHandle, ORRX_CMD, "TITLE", 5);
}

const char *orrx_help_get_error_message()
{
    constexpr int count = sizeof kHelpErrors / sizeof kHelpErrors[0];
    return OrrxHelpErrorNo >= 0 && OrrxHelpErrorNo < count ? kHelpErrors[OrrxHelpErrorNo] : "";
}

char *orrx_help_get_error_solved_message(const char *format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format ? format : "", arguments);
    va_end(arguments);
    char *copy = nullptr;
    orrx_util_strcpy(&copy, text);
    return copy;
}

void reinit_orrx_help()
{
    KvhelpMessageHandle = -1;
    OrrxHelpErrorNo = 16;
    instrumentHandle = instrumentHandleInitialized = 0;
    instrumentOldHandle = instrumentOldHandleInitialized = 0;
}

int orrx_keep_server(int *handle, int *initialized, const char *name, const char *arguments, int restart,
                     const char *work_dir, int dead_restarts)
{
    if (*initialized) {
        int status = 0;
        char text[kOrrxStatusTextSize];
        if (orrx_query_status(*handle, &status, text)) {
            if (!dead_restarts || status != 2)
                return *handle;
        } else {
            orrx_kill(*handle);
        }
        // A dead server's entry goes with it, so that its name no longer
        // finds the old process.
        orrx_deinit_entry(*handle);
        *initialized = 0;
        *handle = 0;
    }
    int fresh = -1;
    char reason[kOrrxStatusTextSize] = "";
    if (!orrx_invoke(&fresh, name, nullptr, arguments, restart, reason, work_dir))
        return -1;
    *handle = fresh;
    *initialized = 1;
    return fresh;
}

int orrx_instrument_invoke()
{
    int handle = orrx_keep_server(&instrumentHandle, &instrumentHandleInitialized, "zvkelvoinstrio", nullptr, 1,
                                  nullptr, 1);
    return handle < 0 ? 0 : handle;
}

int orrx_instrument_invoke_old()
{
    return orrx_keep_server(&instrumentOldHandle, &instrumentOldHandleInitialized, "zvkelvoinstrio", "", 0,
                            nullptr, 0);
}
