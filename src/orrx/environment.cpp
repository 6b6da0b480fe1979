// The own status, status queries, requests to the environment ("zoz") and the
// short-lived sockets to the messaging daemon.
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include "orrx/orrx_internal.h"
#include "qcl/qcl.h"

namespace {

int daemonPort = 0;

// Reads packets until the environment slot holds one of the wanted replies or
// reading fails; `socket` >= 0 reads the daemon socket instead of the channel.
void wait_for_slot(std::initializer_list<int> wanted, int socket)
{
    OrrxFileEntry &slot = OrrxFile[kOrrxEnvironmentSlot];
    auto arrived = [&] {
        for (int category : wanted)
            if (slot.reply_category == category)
                return true;
        return false;
    };
    while (!arrived()) {
        if (socket >= 0) {
            if (!orrx_recv_read_and_parse_message_zoz(socket) && OrrxErrorNo != ORRX_E_CATEGORY &&
                OrrxErrorNo != ORRX_E_NO_SRC_ENTRY)
                break;
        } else if (!orrx_recv_environment_reply() && orrx_recv_read_failed()) {
            break;
        }
    }
}

// A socket connected to the host on the port, or -1 (the socket closed).
int connected_socket(const char *host, int port)
{
    int socket = -1;
    if (!orrx_sock_create(&socket))
        return -1;
    if (!orrx_sock_connect(socket, host, port)) {
        orrx_sock_close(socket);
        return -1;
    }
    return socket;
}

void mark_waiting()
{
    OrrxFileEntry &slot = OrrxFile[kOrrxEnvironmentSlot];
    slot.state = 2;
    slot.reply_category = 0;
}

} // namespace

int orrx_recv_save_file(int category, const char *payload, int length)
{
    for (OrrxFileEntry &slot : OrrxFile)
        if (slot.state == 2) {
            slot.reply_category = category;
            qcl_free(slot.reply_text);
            slot.reply_text = static_cast<char *>(qcl_malloc((size_t)(length > 0 ? length : 0) + 1));
            if (!slot.reply_text) {
                OrrxErrorNo = ORRX_E_FAIL_MALLOC;
                return 0;
            }
            if (payload && length > 0)
                std::memcpy(slot.reply_text, payload, (size_t)length);
            slot.reply_text[length > 0 ? length : 0] = '\0';
            slot.reply_length = length > 0 ? length : 0;
            return 1;
        }
    return 1; // a reply that no request waits for is ignored
}

int orrx_set_status(int code, const char *text)
{
    if (code < 0 || code > 3) {
        OrrxErrorNo = ORRX_E_STATUS;
        return 0;
    }
    if (code < 3)
        OrrxStatus = code;
    if (text && *text)
        std::snprintf(OrrxStatusString, sizeof OrrxStatusString, "%s", text);
    else
        OrrxStatusString[0] = '\0';
    return 1;
}

int orrx_get_status(int *code, const char **text)
{
    *code = OrrxStatus;
    *text = OrrxStatusString;
    return 1;
}

int orrx_query_status(int handle, int *status, char *text_out)
{
    *status = 2;
    text_out[0] = '\0';
    OrrxHandleEntry *inUse = orrxP_entry_in_use(handle);
    if (!inUse)
        return 0;
    OrrxHandleEntry &entry = *inUse;
    int disabled;
    if (entry.program_name && orrx_if_disabled(&disabled, entry.program_name)) {
        *status = 0;
        return 1;
    }
    if (entry.send_state == 2) {
        *status = 1;
        std::strcpy(text_out, "sending data");
        return 1;
    }
    if (OrrxDebugMode) {
        *status = 0;
        std::strcpy(text_out, "In Debug Mode");
        return 1;
    }
    orrx_send_packet(entry.peer_address ? entry.peer_address : "", entry.own_address ? entry.own_address : OrrxSrcString,
                     ORRX_STATUS_Q, nullptr, 0);
    entry.recv_category = entry.recv_length = 0;
    orrx_queue_set_outband(handle, nullptr);
    while (entry.recv_category != ORRX_STATUS && entry.recv_category != ORRX_SRVR_ERR)
        if (!orrx_recv_read_and_parse_message(0) && orrx_recv_read_failed())
            break;
    orrx_queue_reset_outband();
    if (entry.recv_category == ORRX_SRVR_ERR) {
        *status = 2;
        std::strcpy(text_out, OrrxSignalMsg);
        return 1;
    }
    if (entry.recv_category != ORRX_STATUS || !entry.recv_text) {
        OrrxErrorNo = ORRX_E_DAE;
        return 0;
    }
    std::string text = entry.recv_text;
    size_t blank = text.find(' ');
    std::string word = text.substr(0, blank);
    if (blank != std::string::npos)
        std::strcpy(text_out, text.c_str() + blank + 1);
    if (!orrx_util_status_string_to_code(word.c_str(), status)) {
        OrrxErrorNo = ORRX_E_DAE;
        return 0;
    }
    return 1;
}

int orrx_send_zoz_cmd(const char *text)
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return 0;
    if (OrrxChanType == 2 || OrrxChanType == 3) {
        OrrxErrorNo = ORRX_E_CHAN_DETACHED;
        return 0;
    }
    mark_waiting();
    int sent = orrx_send_packet("zoz", OrrxSrcString, ORRX_CMD, text, 0);
    if (sent)
        wait_for_slot({ORRX_EDONE, ORRX_ENAK, ORRX_EERROR, ORRX_SRVR_ERR}, -1);
    OrrxFileEntry &slot = OrrxFile[kOrrxEnvironmentSlot];
    slot.state = 0;
    if (!sent || slot.reply_category != ORRX_EDONE) {
        OrrxErrorNo = ORRX_E_ZOZ_CMD;
        return 0;
    }
    return 1;
}

int orrx_query_pg_process(char **reply)
{
    if (OrrxChanType == 2) {
        OrrxErrorNo = ORRX_E_CHAN_ATTACHED;
        return 0;
    }
    mark_waiting();
    OrrxFileEntry &slot = OrrxFile[kOrrxEnvironmentSlot];
    if (orrx_send_packet("zoz", OrrxSrcString, ORRX_QUERYP_Q, "NULL@NULL NULL NULL AllProcess ByName", 0))
        wait_for_slot({ORRX_QUERYP, ORRX_SRVR_ERR}, -1);
    slot.state = 1;
    if (slot.reply_category != ORRX_QUERYP) {
        OrrxErrorNo = ORRX_E_QUERYP_Q;
        return 0;
    }
    *reply = slot.reply_text;
    return 1;
}

int orrx_query_process_by_name(const char *address, const char *name, int kind, char **reply)
{
    static const char *const kinds[] = {"FirstProcess", "AllProcess", "FirstPorrx", "AllPorrx"};
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return 0;
    const char *at = address ? std::strchr(address, '@') : nullptr;
    if (!at) {
        OrrxErrorNo = ORRX_E_WRONG_ADDRESS_FORMAT;
        return 0;
    }
    int port = orrx_sock_pmemx_port();
    if (port < 0)
        return 0;
    int socket = connected_socket(at + 1, port);
    if (socket < 0)
        return 0;
    std::string payload = std::string(address) + " " + (name && *name ? name : "NULL") + " NULL " +
                          kinds[kind >= 0 && kind < 4 ? kind : 0] + " ByName";
    mark_waiting();
    OrrxFileEntry &slot = OrrxFile[kOrrxEnvironmentSlot];
    if (orrx_send_packet_zoz("zoz", OrrxSrcString, ORRX_QUERYP_Q, payload.c_str(), 0, socket))
        wait_for_slot({ORRX_QUERYP, ORRX_SRVR_ERR}, socket);
    slot.state = 1;
    orrx_sock_close(socket);
    if (slot.reply_category != ORRX_QUERYP) {
        OrrxErrorNo = ORRX_E_QUERYP_Q;
        return 0;
    }
    *reply = slot.reply_text;
    return 1;
}

int orrx_prep_query_result(char *reply, char **cursor)
{
    if (!reply)
        return 0;
    *cursor = reply;
    return 1;
}

// Entries of four blank-separated words: name, address, host, state. Words are
// copied up to 1,023 characters.
int orrx_get_query_result(char **cursor, char *name_out, char *address_out, char *host_out, int *state)
{
    char *at = *cursor;
    if (!at || !*at)
        return 0;
    char *outputs[3] = {name_out, address_out, host_out};
    for (char *output : outputs) {
        char *blank = std::strchr(at, ' ');
        if (!blank || blank == at)
            return 0;
        size_t length = std::min((size_t)(blank - at), (size_t)1023);
        std::memcpy(output, at, length);
        output[length] = '\0';
        at = blank + 1;
    }
    char *end = at;
    while (*end && *end != ' ')
        ++end;
    if (end == at)
        return 0;
    *state = std::atoi(std::string(at, (size_t)(end - at)).c_str());
    *cursor = *end ? end + 1 : end;
    return 1;
}

int orrx_sock_create(int *socket_out)
{
    int descriptor = socket(AF_INET, SOCK_STREAM, 0);
    if (descriptor < 0) {
        OrrxErrorNo = ORRX_E_INVALID_SOCKET;
        return 0;
    }
    *socket_out = descriptor;
    return 1;
}

int orrx_sock_close(int socket)
{
    close(socket);
    return 1;
}

int orrx_sock_connect(int socket, const char *host_name, int port)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *list = nullptr;
    if (getaddrinfo(host_name, nullptr, &hints, &list) != 0 || !list) {
        OrrxErrorNo = ORRX_E_WRONG_HOSTNAME;
        return 0;
    }
    struct addrinfo *last = list;
    while (last->ai_next)
        last = last->ai_next;
    struct sockaddr_in address = *reinterpret_cast<struct sockaddr_in *>(last->ai_addr);
    freeaddrinfo(list);
    address.sin_port = htons((uint16_t)port);
    if (connect(socket, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        OrrxErrorNo = ORRX_E_SOCKET_CONNECT_FAILED;
        return 0;
    }
    return 1;
}

int orrx_sock_envvar(const char *key, char *text_out)
{
    char value[256];
    if (gui_env_init(0) != 0)
        return 0;
    int found = gui_env_get_kv(key, value, nullptr, sizeof value, 0) == 0 &&
                gui_env_expand_str(text_out, value, sizeof value, 0) == 0;
    gui_env_deinit(0);
    return found;
}

int orrx_sock_pmemx_port()
{
    char value[256];
    if (orrx_sock_envvar("VUDODEZU_SOCKET", value)) {
        daemonPort = std::atoi(value);
    } else if (struct servent *entry = getservbyname("vudodezu", nullptr)) {
        daemonPort = ntohs((uint16_t)entry->s_port);
    } else {
        daemonPort = 1537;
    }
    return daemonPort > 0 ? daemonPort : -1;
}

int orrx_connect_to_daemon(int *handle)
{
    *handle = orrxP_find_entry_exact("zoz", 0);
    if (*handle < 0)
        return 0;
    OrrxHandleEntry &entry = OrrxMessage[*handle];
    if (OrrxDebugMode) {
        char reason[256];
        return orrx_debug_invoke_entry(*handle, "vudodezu", LocalHostName, nullptr, 0, reason);
    }
    orrx_util_strcpy(&entry.program_name, "vudodezu");
    qcl_free(entry.arguments);
    entry.arguments = nullptr;
    entry.state = 1;
    orrx_util_strcpy(&entry.peer_address, "zoz");
    orrx_util_strcpy(&entry.own_address, OrrxSrcString);
    entry.recv_category = entry.recv_length = 0;
    entry.send_state = entry.recv_state = 1;
    entry.restart_on_exit = entry.non_protocol = entry.redirected = entry.serial_protocol = 0;
    return 1;
}

int orrxP_close_chan()
{
    if (OrrxChanType == 1) {
        int input = orrx_input_descriptor(), output = orrx_write_descriptor();
        close(input);
        if (output != input)
            close(output);
    } else if (OrrxChanType == 0) {
        close(SockFd);
    }
    return 1;
}

int orrx_attach_process_to_zoz(const char *name, const char *text, const char *address, int port)
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return 0;
    if (OrrxChanType != 2 && OrrxChanType != 3) {
        OrrxErrorNo = ORRX_E_CHAN_ATTACHED;
        return 0;
    }
    const char *at = address ? std::strchr(address, '@') : nullptr;
    if (!at) {
        OrrxErrorNo = ORRX_E_WRONG_ADDRESS_FORMAT;
        return 0;
    }
    int socket = connected_socket(at + 1, port);
    if (socket < 0)
        return 0;
    mark_waiting();
    OrrxFileEntry &slot = OrrxFile[kOrrxEnvironmentSlot];
    std::string payload = std::string(name ? name : "") + " " + (text ? text : "");
    if (!orrx_send_packet_zoz("zoz", OrrxSrcString, ORRX_ATTACH, payload.c_str(), 0, socket)) {
        slot.state = 1;
        orrx_sock_close(socket);
        OrrxErrorNo = ORRX_E_ATTACH;
        return 0;
    }
    wait_for_slot({ORRX_AACK, ORRX_ANAK, ORRX_SRVR_ERR}, socket);
    slot.state = 1;
    // A refused or unanswered attach leaves the process stand-alone: the
    // environment did not take it, so its socket is no channel.
    if (slot.reply_category != ORRX_AACK) {
        orrx_sock_close(socket);
        OrrxErrorNo = ORRX_E_ATTACH;
        return 0;
    }
    OrrxErrorNo = 0;
    SockFd = socket;
    OrrxChanType = 0;
    orrx_debug_init(0);
    return 1;
}

int orrx_detach_process_from_zoz()
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return 0;
    if (OrrxChanType != 0 && OrrxChanType != 1) {
        OrrxErrorNo = ORRX_E_CHAN_DETACHED;
        return 0;
    }
    mark_waiting();
    OrrxFileEntry &slot = OrrxFile[kOrrxEnvironmentSlot];
    int sent = orrx_send_packet("zoz", OrrxSrcString, ORRX_DETACH, "", 0);
    // Senders without a handle get none made for them while the process
    // leaves; their packets are no failure of the detach.
    IfDetachProtocol = 1;
    if (sent)
        while (slot.reply_category != ORRX_DACK && slot.reply_category != ORRX_DNAK &&
               slot.reply_category != ORRX_SRVR_ERR) {
            if (orrx_recv_read_and_parse_message(0))
                continue;
            if (OrrxErrorNo == ORRX_E_NO_SRC_ENTRY) {
                OrrxErrorNo = 0;
                continue;
            }
            if (orrx_recv_read_failed())
                break;
        }
    IfDetachProtocol = 0;
    slot.state = 1;
    if (!sent || slot.reply_category != ORRX_DACK) {
        OrrxErrorNo = ORRX_E_DETACH;
        return 0;
    }
    orrx_sleep(1, 0);
    orrxP_close_chan();
    // Nothing is read or written on the old channel any more.
    orrx_set_channel_descriptors(-1, -1);
    SockFd = -1;
    for (int handle = 0; handle < kOrrxHandleCount; ++handle)
        if (OrrxMessage[handle].state == 1 || OrrxMessage[handle].state == 2)
            orrxP_disconnect_process(handle);
    OrrxChanType = 2;
    orrx_debug_init(1);
    return 1;
}
