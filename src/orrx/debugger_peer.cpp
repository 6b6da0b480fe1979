// The debugger process "zudaridi" reached through the messaging library: the
// line protocol of the interpreter's source debugger runs over its handle.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "orrx/orrx_internal.h"
#include "orrx/servers.h"

namespace {

int debuggerHandle = -1;
std::string debuggerArguments;

std::string default_arguments()
{
    char directory[1025] = "";
    if (!getcwd(directory, sizeof directory))
        directory[0] = '\0';
    return std::string("-load debug -env rozeroru_corva -cwd ") + directory;
}

} // namespace

void orrx_debugger_set_arguments(const char *text) { debuggerArguments = text ? text : ""; }

int orrx_debugger_start()
{
    if (debuggerHandle >= 0 && OrrxMessage[debuggerHandle].state == 1)
        return 1;
    std::string arguments = debuggerArguments.empty() ? default_arguments() : debuggerArguments;
    char reason[kOrrxStatusTextSize] = "";
    int handle = -1;
    if (!orrx_invoke(&handle, "zudaridi", "", arguments.c_str(), 0, reason, nullptr)) {
        if (handle >= 0)
            orrx_send_msg(handle, ORRX_KILL, nullptr, 0);
        debuggerHandle = -1;
        return 0;
    }
    debuggerHandle = handle;
    for (int attempt = 0; attempt < 300; ++attempt) {
        int status = 2;
        char text[kOrrxStatusTextSize];
        if (!orrx_query_status(debuggerHandle, &status, text) || status == 2)
            break;
        if (status == 0)
            return 1;
        orrx_sleep(1, 0);
    }
    debuggerHandle = -1;
    return 0;
}

int orrx_debugger_send(const char *line)
{
    return debuggerHandle >= 0 && orrx_send_msg(debuggerHandle, ORRX_DATA, line, 0);
}

int orrx_debugger_read(std::string *command)
{
    if (debuggerHandle < 0)
        return 0;
    int category = 0, length = 0;
    // Only the process this peer started answers on its handle.
    if (!orrx_wait(debuggerHandle, &category, nullptr, 0, &length, ORRX_DONE, 0))
        return 0;
    if (category != ORRX_DATA && category != ORRX_ERROR)
        return 0;
    size_t size = orrx_recv_msg_size(debuggerHandle);
    std::string text(size, '\0');
    int received = 0;
    if (size && orrx_recv_msg(debuggerHandle, &received, text.data(), size))
        text.resize(strnlen(text.c_str(), size));
    else
        text.clear();
    if (category == ORRX_ERROR) {
        std::fputs(text.c_str(), stderr);
        command->clear();
        return 1;
    }
    *command = text;
    return 1;
}

void orrx_debugger_kill()
{
    if (debuggerHandle >= 0)
        orrx_send_packet(OrrxMessage[debuggerHandle].peer_address ? OrrxMessage[debuggerHandle].peer_address : "",
                         OrrxSrcString, ORRX_KILL, nullptr, 0);
    if (debuggerHandle >= 0)
        orrx_deinit_entry(debuggerHandle);
    debuggerHandle = -1;
}

void reinit_orrx_debugger()
{
    debuggerHandle = -1;
    debuggerArguments.clear();
}
