// Peer handles: allocation, look-up by address and program name, starting
// servers through the environment, and the enabled, disabled and redirected
// server names that the environment controls.
#include <cstring>
#include <string>
#include <unistd.h>

#include "orrx/orrx_internal.h"
#include "qcl/qcl.h"

namespace {

const char *without_prefix(const char *address)
{
    return address && address[0] == '!' && address[1] ? address + 2 : address;
}

bool same(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

} // namespace

int orrxP_get_new_orrxHandle(int *handle)
{
    for (int i = 0; i < kOrrxHandleCount; ++i)
        if (OrrxMessage[i].state == 0) {
            *handle = i;
            return 1;
        }
    OrrxErrorNo = ORRX_E_TABLE_FULL;
    return 0;
}

void orrxP_deinit_entry(int handle)
{
    OrrxHandleEntry &entry = OrrxMessage[handle];
    entry.state = entry.recv_category = entry.recv_length = 0;
    entry.restart_on_exit = entry.non_protocol = entry.send_state = entry.recv_state = entry.invoke_kind = 0;
}

int orrx_deinit_entry(int handle)
{
    if (handle < 0 || handle >= kOrrxHandleCount)
        return 0;
    orrxP_deinit_entry(handle);
    return 1;
}

void orrxP_release_all_entries()
{
    for (OrrxHandleEntry &entry : OrrxMessage) {
        for (char **text : {&entry.peer_address, &entry.own_address, &entry.recv_text, &entry.host,
                            &entry.program_name, &entry.arguments, &entry.work_dir}) {
            qcl_free(*text);
            *text = nullptr;
        }
        if (entry.debug_file && entry.debug_file != stderr)
            std::fclose(entry.debug_file);
        entry = OrrxHandleEntry{};
    }
}

// A sender without a handle: on the stand-alone channel it gets one as it is;
// on the pipe and socket channels only a process that the environment lists
// gets one, named after its program.
int orrxP_find_entry_exact(const char *address, int strict)
{
    for (int i = 0; i < kOrrxHandleCount; ++i)
        if (OrrxMessage[i].state != 0 && same(OrrxMessage[i].peer_address, address))
            return i;
    if (strict) {
        OrrxErrorNo = ORRX_E_NO_SRC_ENTRY;
        return -1;
    }
    int handle;
    if (!orrxP_get_new_orrxHandle(&handle))
        return -1;
    OrrxHandleEntry &entry = OrrxMessage[handle];
    auto fill = [&](const char *program) {
        entry.state = 1;
        entry.recv_category = 0;
        entry.send_state = entry.recv_state = 1;
        entry.skip_next_callback = entry.no_global_callback = 0;
        entry.local_callback = nullptr;
        orrx_util_strcpy(&entry.peer_address, address);
        orrx_util_strcpy(&entry.own_address, OrrxSrcString);
        orrx_util_strcpy(&entry.program_name, program);
        return handle;
    };
    if (OrrxChanType == 2 || OrrxChanType == 3)
        return fill(nullptr);
    if (std::strcmp(address, "zoz") == 0)
        return fill("zoz");
    // Keep the slot from being taken while the environment is asked.
    entry.state = 4;
    char *reply = nullptr;
    int asked = orrx_query_pg_process(&reply);
    entry.state = 0;
    if (!asked) {
        OrrxErrorNo = ORRX_E_QUERYP_Q;
        return -1;
    }
    char *cursor = nullptr;
    orrx_prep_query_result(reply, &cursor);
    std::string copy = reply ? reply : "";
    cursor = copy.data();
    char name[1024], peer[1024], host[1024];
    int state;
    while (orrx_get_query_result(&cursor, name, peer, host, &state))
        if (std::strcmp(peer, address) == 0)
            return fill(name);
    return -1;
}

int orrxP_disconnect_process(int handle)
{
    OrrxHandleEntry &entry = OrrxMessage[handle];
    entry.state = 0;
    entry.recv_category = ORRX_DETACH;
    entry.send_state = entry.recv_state = 0;
    return 1;
}

OrrxHandleEntry *orrxP_entry_in_use(int handle)
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return nullptr;
    if (handle < 0 || handle >= kOrrxHandleCount) {
        OrrxErrorNo = ORRX_E_BAD_HANDLE;
        return nullptr;
    }
    if (OrrxMessage[handle].state == 0) {
        OrrxErrorNo = ORRX_E_CONN_CLOSED;
        return nullptr;
    }
    return &OrrxMessage[handle];
}

int orrx_query_orrx_handle(int *handle, const char *address)
{
    for (int i = 0; i < kOrrxHandleCount; ++i)
        if ((OrrxMessage[i].state == 1 || OrrxMessage[i].state == 2) && same(OrrxMessage[i].peer_address, address)) {
            *handle = i;
            return 1;
        }
    return 0;
}

int orrx_query_orrx_handle_byname(int *handle, const char *name)
{
    for (int i = 0; i < kOrrxHandleCount; ++i)
        if ((OrrxMessage[i].state == 1 || OrrxMessage[i].state == 2) && same(OrrxMessage[i].program_name, name)) {
            *handle = i;
            return 1;
        }
    return 0;
}

int orrx_query_handle_address(int handle, const char **program, const char **address)
{
    if (handle < 0 || handle >= kOrrxHandleCount || OrrxMessage[handle].state == 0 ||
        !OrrxMessage[handle].peer_address) {
        OrrxErrorNo = ORRX_E_BAD_HANDLE;
        return 0;
    }
    *program = OrrxMessage[handle].program_name;
    *address = OrrxMessage[handle].peer_address;
    return 1;
}

int orrx_query_own_address(char *text_out)
{
    std::sprintf(text_out, "%s@%s", MyPid, LocalHostName);
    return 1;
}

int orrx_set_local_callback(int handle, OrrxCallback function, int no_global)
{
    if (handle < 0 || handle >= kOrrxHandleCount) {
        OrrxErrorNo = ORRX_E_BAD_HANDLE;
        return 0;
    }
    OrrxMessage[handle].local_callback = function;
    OrrxMessage[handle].no_global_callback = no_global;
    return 1;
}

int orrx_if_disabled(int *handle, const char *name)
{
    for (int i = 0; i < kOrrxHandleCount; ++i)
        if (OrrxMessage[i].state == 3 && same(OrrxMessage[i].program_name, name)) {
            *handle = i;
            return 1;
        }
    return 0;
}

int orrx_if_redirected(int *handle, const char *name)
{
    for (int i = 0; i < kOrrxHandleCount; ++i)
        if (OrrxMessage[i].state == 1 && OrrxMessage[i].redirected && same(OrrxMessage[i].program_name, name)) {
            *handle = i;
            return 1;
        }
    return 0;
}

int orrxP_disable_server_protocal(const char *name)
{
    for (int i = 0; i < kOrrxHandleCount; ++i)
        if ((OrrxMessage[i].state == 1 || OrrxMessage[i].state == 3) && same(OrrxMessage[i].program_name, name)) {
            OrrxMessage[i].state = 3;
            return 1;
        }
    int handle;
    if (!orrxP_get_new_orrxHandle(&handle))
        return 0;
    OrrxMessage[handle].state = 3;
    return orrx_util_strcpy(&OrrxMessage[handle].program_name, name);
}

static int invoke_entry(int handle, const char *name, const char *host, const char *arguments, int restart,
                        int non_protocol, char *reason_out, int kind, const char *work_dir, bool wait = true);

int orrxP_enable_server_protocal(const char *name, const char *address)
{
    int handle;
    bool wasDisabled = orrx_if_disabled(&handle, name);
    if (!wasDisabled && !orrxP_get_new_orrxHandle(&handle))
        return 0;
    OrrxHandleEntry &entry = OrrxMessage[handle];
    entry.state = 1;
    if (address && std::strcmp(address, "default") != 0) {
        entry.send_state = entry.recv_state = 1;
        entry.redirected = 1;
        return orrx_util_strcpy(&entry.own_address, OrrxSrcString) &&
               orrx_util_strcpy(&entry.peer_address, address) && orrx_util_strcpy(&entry.program_name, name);
    }
    if (!wasDisabled || entry.peer_address) {
        if (!wasDisabled)
            orrx_util_strcpy(&entry.program_name, name);
        return 1;
    }
    char reason[kOrrxStatusTextSize];
    std::string host = entry.host ? entry.host : "", arguments = entry.arguments ? entry.arguments : "",
                directory = entry.work_dir ? entry.work_dir : "";
    return invoke_entry(handle, name, host.c_str(), arguments.c_str(), entry.restart_on_exit, entry.non_protocol,
                        reason, 0, directory.c_str());
}

int orrxP_notify(const char *text)
{
    std::string words[3];
    size_t at = 0;
    std::string line = text ? text : "";
    for (int w = 0; w < 3; ++w) {
        size_t blank = line.find(' ', at);
        words[w] = line.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        if (words[w].empty())
            return 1;
        if (blank == std::string::npos) {
            if (w < 2)
                return 1;
            break;
        }
        at = blank + 1;
    }
    if (words[0] != "reinvoke")
        return 1;
    std::string oldAddress = without_prefix(words[1].c_str()), newAddress = words[2];
    for (OrrxHandleEntry &entry : OrrxMessage) {
        if (entry.state == 0)
            continue;
        if (entry.peer_address && oldAddress == without_prefix(entry.peer_address)) {
            std::string address = newAddress;
            if (entry.peer_address[0] == '!' && entry.peer_address[1])
                address = std::string(entry.peer_address, 2) + newAddress;
            if (!orrx_util_strcpy(&entry.peer_address, address.c_str()))
                return 0;
            entry.state = 1;
            entry.recv_length = 0;
            entry.send_state = entry.recv_state = 1;
        }
        if (entry.arguments) {
            std::string arguments = entry.arguments;
            size_t option = arguments.find("-zoz_enable");
            if (option == std::string::npos)
                continue;
            size_t first = arguments.find(' ', option);
            size_t second = first == std::string::npos ? first : arguments.find(' ', first + 1);
            if (second == std::string::npos)
                continue;
            size_t end = arguments.find(' ', second + 1);
            std::string word = arguments.substr(second + 1, end == std::string::npos ? end : end - second - 1);
            if (oldAddress == without_prefix(word.c_str())) {
                arguments.replace(second + 1, word.size(), newAddress);
                if (!orrx_util_strcpy(&entry.arguments, arguments.c_str()))
                    return 0;
            }
        }
    }
    return 1;
}

static int wait_for_invocation(int handle, char *reason_out)
{
    OrrxHandleEntry &entry = OrrxMessage[handle];
    OrrxWaitSet set{};
    set[ORRX_ACCEPT] = set[ORRX_REJECT] = set[ORRX_SRVR_ERR] = 1;
    orrx_util_hold_sigusr1();
    orrx_queue_set_outband(handle, &set);
    entry.recv_category = 0;
    while (entry.recv_category != ORRX_ACCEPT && entry.recv_category != ORRX_REJECT &&
           entry.recv_category != ORRX_SRVR_ERR)
        if (!orrx_recv_read_and_parse_message(0) && orrx_recv_read_failed())
            break;
    orrx_queue_reset_outband();
    orrx_util_release_sigusr1();
    if (entry.recv_category == ORRX_SRVR_ERR) {
        OrrxErrorNo = ORRX_E_INVOKE_FAILED;
        return 0;
    }
    if (entry.recv_category == ORRX_REJECT) {
        if (reason_out && entry.recv_text)
            std::sprintf(reason_out, "%.5799s", entry.recv_text);
        entry.state = 0;
        OrrxErrorNo = ORRX_E_INVOKE_FAILED;
        return 0;
    }
    if (entry.recv_category != ORRX_ACCEPT || OrrxErrorNo) {
        entry.state = 0;
        return 0;
    }
    if (!entry.recv_text || !entry.recv_text[0]) {
        OrrxErrorNo = ORRX_E_DAE;
        entry.state = 0;
        return 0;
    }
    return 1;
}

// Records the invocation on the entry and sends the request for it: the
// invocation text ("host:name" or the name), 0 on a failed send or when the
// working folder is unknown. `category` is the protocol program's request.
static int send_invocation(int handle, const char *name, const char *host, const char *arguments, int non_protocol,
                           int kind, const char *work_dir, int category, std::string &invocation)
{
    OrrxHandleEntry &entry = OrrxMessage[handle];
    if (!orrx_util_strcpy(&entry.program_name, name))
        return 0;
    invocation = name;
    if (host && *host) {
        invocation = std::string(host) + ":" + name;
        orrx_util_strcpy(&entry.host, host);
    }
    orrx_util_strcpy(&entry.arguments, arguments);
    char directory[512];
    if (work_dir && *work_dir)
        std::snprintf(directory, sizeof directory, "%s", work_dir);
    else if (!getcwd(directory, sizeof directory))
        return 0;
    orrx_util_strcpy(&entry.work_dir, directory);
    std::string request = std::string(directory) + " " + invocation;
    if (arguments && *arguments)
        request += std::string(" ") + arguments;
    entry.recv_category = 0;
    if (non_protocol)
        category = kind == 0 ? ORRX_INVOKER : kind == 1 ? ORRX_INVOKERE : kind == 3 ? ORRX_INVOKERN : 0;
    return !category || orrx_send_packet("zoz", OrrxSrcString, category, request.c_str(), 0);
}

// The entry of an accepted (or, without waiting, requested) invocation.
static void mark_invoked(OrrxHandleEntry &entry, int restart, int non_protocol, int kind)
{
    entry.recv_length = 0;
    entry.send_state = entry.recv_state = 1;
    entry.restart_on_exit = restart;
    entry.non_protocol = non_protocol;
    entry.redirected = entry.serial_protocol = 0;
    entry.invoke_kind = kind;
}

// Starts the program of an entry. Waiting, the entry's peer is "zoz" until
// the acceptance gives the new process's address. Without waiting, the entry
// stays in state 4 under the invocation text, and the dispatcher makes it
// active on the ACCEPT from that address (or releases it on a REJECT).
static int invoke_entry(int handle, const char *name, const char *host, const char *arguments, int restart,
                        int non_protocol, char *reason_out, int kind, const char *work_dir, bool wait)
{
    if (reason_out)
        reason_out[0] = '\0';
    if (OrrxDebugMode)
        return orrx_debug_invoke_entry(handle, name, host, arguments, restart, reason_out);
    OrrxHandleEntry &entry = OrrxMessage[handle];
    std::string invocation = host && *host ? std::string(host) + ":" + name : std::string(name);
    entry.state = wait ? 1 : 4;
    orrx_util_strcpy(&entry.peer_address, wait ? "zoz" : invocation.c_str());
    if (!send_invocation(handle, name, host, arguments, non_protocol, kind, work_dir,
                         wait ? ORRX_INVOKE : ORRX_INVOKE_EX, invocation)) {
        if (!wait)
            orrxP_deinit_entry(handle);
        return 0;
    }
    if (wait) {
        if (!wait_for_invocation(handle, reason_out))
            return 0;
        entry.state = 1;
        orrx_util_strcpy(&entry.peer_address, entry.recv_text);
    }
    mark_invoked(entry, restart, non_protocol, kind);
    return 1;
}

namespace {

enum class InvokeMode { Wait, NoWait, NonProtocol };

int invoke(int *handle, const char *name, const char *host, const char *arguments, int restart, char *reason_out,
           int kind, const char *work_dir, InvokeMode mode)
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return 0;
    OrrxErrorNo = 0;
    const int non_protocol = mode == InvokeMode::NonProtocol;
    if (orrx_if_disabled(handle, name)) {
        // Recorded now, started when the name is enabled again.
        OrrxHandleEntry &entry = OrrxMessage[*handle];
        entry.restart_on_exit = restart;
        if (non_protocol) {
            entry.non_protocol = 1;
        } else {
            qcl_free(entry.peer_address);
            qcl_free(entry.own_address);
            entry.peer_address = entry.own_address = nullptr;
        }
        orrx_util_strcpy(&entry.host, host && *host ? host : LocalHostName);
        orrx_util_strcpy(&entry.arguments, arguments);
        char directory[512] = "";
        if (work_dir && *work_dir)
            std::snprintf(directory, sizeof directory, "%s", work_dir);
        else if (!getcwd(directory, sizeof directory))
            directory[0] = '\0';
        orrx_util_strcpy(&entry.work_dir, directory);
        return 1;
    }
    if (orrx_if_redirected(handle, name)) {
        OrrxMessage[*handle].restart_on_exit = restart;
        if (non_protocol)
            OrrxMessage[*handle].non_protocol = 1;
        return 1;
    }
    if (!orrxP_get_new_orrxHandle(handle))
        return 0;
    if (mode == InvokeMode::NoWait)
        return invoke_entry(*handle, name, host, arguments, restart, 0, reason_out, 0, work_dir, false);
    return invoke_entry(*handle, name, host, arguments, restart, non_protocol, reason_out, non_protocol ? kind : 0,
                        work_dir);
}

} // namespace

int orrx_invoke(int *handle, const char *name, const char *host, const char *arguments, int restart,
                char *reason_out, const char *work_dir)
{
    return invoke(handle, name, host, arguments, restart, reason_out, 0, work_dir, InvokeMode::Wait);
}

int orrx_invoke_ex(int *handle, const char *name, const char *host, const char *arguments, int restart,
                   char *reason_out, const char *work_dir)
{
    return invoke(handle, name, host, arguments, restart, reason_out, 0, work_dir, InvokeMode::NoWait);
}

int orrx_invoke_nonkelvo_program(int *handle, const char *name, const char *host, const char *arguments,
                                 int restart, char *reason_out, int kind, const char *work_dir)
{
    return invoke(handle, name, host, arguments, restart, reason_out, kind, work_dir, InvokeMode::NonProtocol);
}

int orrx_wait_until_invoked(int handle, char *reason_out)
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return 0;
    if (handle < 0 || handle >= kOrrxHandleCount) {
        OrrxErrorNo = ORRX_E_BAD_HANDLE;
        return 0;
    }
    OrrxHandleEntry &entry = OrrxMessage[handle];
    if (entry.state == 1)
        return 1;
    if (entry.state != 4)
        return 0;
    // The ACCEPT may have been read already; the dispatcher then made the
    // entry active and it is not awaited again.
    return wait_for_invocation(handle, reason_out);
}

int orrx_connect_server(int *new_handle, int handle, const char *name)
{
    if (OrrxDebugMode)
        return 1;
    if (handle >= 0 && handle < kOrrxHandleCount && OrrxMessage[handle].state == 3) {
        OrrxErrorNo = ORRX_E_DISABLED_HANDLE;
        return 0;
    }
    OrrxHandleEntry *peerEntry = orrxP_entry_in_use(handle);
    if (!peerEntry)
        return 0;
    OrrxHandleEntry &peer = *peerEntry;
    int fresh;
    if (!orrxP_get_new_orrxHandle(&fresh))
        return 0;
    OrrxHandleEntry &entry = OrrxMessage[fresh];
    entry.state = 1;
    orrx_util_strcpy(&entry.peer_address, "zoz");
    entry.recv_category = 0;
    char own[300];
    orrx_query_own_address(own);
    std::string payload = std::string(peer.peer_address ? peer.peer_address : "") + ":" + (name ? name : "");
    OrrxWaitSet set{};
    set[ORRX_QUERY] = set[ORRX_SRVR_ERR] = 1;
    orrx_util_hold_sigusr1();
    orrx_queue_set_outband(fresh, &set);
    if (orrx_send_packet("zoz", own, ORRX_QUERY_Q, payload.c_str(), 0))
        while (entry.recv_category != ORRX_QUERY && entry.recv_category != ORRX_SRVR_ERR)
            if (!orrx_recv_read_and_parse_message(0) && orrx_recv_read_failed())
                break;
    orrx_queue_reset_outband();
    orrx_util_release_sigusr1();
    if (entry.recv_category == ORRX_SRVR_ERR || entry.recv_category != ORRX_QUERY) {
        if (entry.recv_category == ORRX_SRVR_ERR)
            OrrxErrorNo = ORRX_E_CONN_CLOSED;
        orrxP_deinit_entry(fresh);
        return 0;
    }
    if (!entry.recv_text || !entry.recv_text[0]) {
        orrxP_deinit_entry(fresh);
        OrrxErrorNo = ORRX_E_NO_SERVER;
        return 0;
    }
    orrx_util_strcpy(&entry.peer_address, entry.recv_text);
    orrx_util_strcpy(&entry.own_address, own);
    entry.recv_category = entry.recv_length = 0;
    entry.send_state = entry.recv_state = 1;
    entry.restart_on_exit = 0;
    *new_handle = fresh;
    return 1;
}

int orrx_get_identification(int handle, int *index, int *kind)
{
    if (handle < 0 || handle >= kOrrxHandleCount || OrrxMessage[handle].state == 0 ||
        !OrrxMessage[handle].peer_address) {
        OrrxErrorNo = ORRX_E_BAD_HANDLE;
        return 0;
    }
    const char *address = OrrxMessage[handle].peer_address;
    if (address[0] != '!') {
        *kind = 0;
        *index = handle;
        return 1;
    }
    switch (address[1]) {
    case 'g': *kind = 1; break;
    case 's': *kind = 2; break;
    case 'k': *kind = 3; break;
    case 'h': *kind = 4; break;
    case 'd': *kind = 5; break;
    default: *kind = 0; break;
    }
    const char *bare = address[1] ? address + 2 : address + 1;
    for (int i = 0; i < kOrrxHandleCount; ++i)
        if (OrrxMessage[i].state != 0 && same(OrrxMessage[i].peer_address, bare)) {
            *index = i;
            return 1;
        }
    OrrxErrorNo = ORRX_E_BAD_HANDLE;
    return 0;
}

int orrxP_reinvoke_process(int handle)
{
    OrrxHandleEntry &entry = OrrxMessage[handle];
    int serial = entry.serial_protocol;
    std::string oldAddress = entry.peer_address ? entry.peer_address : "";
    std::string name = entry.program_name ? entry.program_name : "", host = entry.host ? entry.host : "",
                arguments = entry.arguments ? entry.arguments : "", directory = entry.work_dir ? entry.work_dir : "";
    char reason[kOrrxStatusTextSize];
    if (!invoke_entry(handle, name.c_str(), host.c_str(), arguments.c_str(), 1, entry.non_protocol, reason,
                      entry.invoke_kind, directory.c_str())) {
        OrrxErrorNo = ORRX_E_REINVOKE;
        return 0;
    }
    std::string notice = "reinvoke " + oldAddress + " " + (entry.peer_address ? entry.peer_address : "");
    orrx_send_packet("zoz", entry.own_address ? entry.own_address : OrrxSrcString, ORRX_NOTIFY, notice.c_str(), 0);
    entry.serial_protocol = serial;
    return 1;
}

int orrx_connect_process(int *handle, const char *program, const char *address, const char *host_address)
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return 0;
    for (int i = 0; i < kOrrxHandleCount; ++i)
        if (OrrxMessage[i].state != 0 && same(OrrxMessage[i].program_name, program) &&
            same(OrrxMessage[i].peer_address, address)) {
            *handle = i;
            return 1;
        }
    const char *at = host_address ? std::strchr(host_address, '@') : nullptr;
    if (!at)
        return 0;
    if (!orrxP_get_new_orrxHandle(handle))
        return 0;
    OrrxHandleEntry &entry = OrrxMessage[*handle];
    entry.state = 1;
    entry.recv_category = entry.recv_length = entry.restart_on_exit = entry.non_protocol = 0;
    entry.send_state = entry.recv_state = 1;
    qcl_free(entry.recv_text);
    entry.recv_text = nullptr;
    return orrx_util_strcpy(&entry.peer_address, address) && orrx_util_strcpy(&entry.own_address, OrrxSrcString) &&
           orrx_util_strcpy(&entry.host, std::strcmp(at + 1, LocalHostName) == 0 ? "" : at + 1) &&
           orrx_util_strcpy(&entry.program_name, program);
}

int orrx_kill(int handle)
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return 0;
    return orrx_send_msg(handle, ORRX_KILL, nullptr, 0);
}

int orrx_query_server_address(const char *name, const char **address)
{
    for (int i = 0; i < kOrrxHandleCount; ++i) {
        OrrxHandleEntry &entry = OrrxMessage[i];
        if ((entry.state != 1 && entry.state != 2) || !same(entry.program_name, name))
            continue;
        if (entry.state == 2 && !orrxP_reinvoke_process(i))
            break;
        *address = entry.peer_address;
        return 1;
    }
    OrrxErrorNo = ORRX_E_NO_SERVER;
    return 0;
}

int orrx_enable_server(int handle, const char *name, const char *address)
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return 0;
    std::string payload = std::string(name) + " " + (address ? address : "");
    return orrx_send_msg(handle, ORRX_ENABLE, payload.c_str(), 0);
}

int orrx_disable_server(int handle, const char *name)
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return 0;
    return orrx_send_msg(handle, ORRX_DISABLE, name, 0);
}

static int IfSerialProtocol = 0;

int orrx_serial_protocol(int handle, int on)
{
    std::string address;
    if (handle >= 0 && handle < kOrrxHandleCount) {
        OrrxMessage[handle].serial_protocol = on;
        address = OrrxMessage[handle].peer_address ? OrrxMessage[handle].peer_address : "NULL";
    } else {
        IfSerialProtocol = on;
        address = handle == -2 ? OrrxSrcString : "NULL";
    }
    return orrx_send_packet("zoz", OrrxSrcString, on ? ORRX_ASYNC_ENABLE : ORRX_ASYNC_DISABLE, address.c_str(), 0);
}

int orrx_get_serial_protocol_state(int handle)
{
    if (handle >= 0 && handle < kOrrxHandleCount)
        return OrrxMessage[handle].serial_protocol;
    return IfSerialProtocol;
}
