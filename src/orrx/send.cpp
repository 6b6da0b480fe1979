// Writing packets: the main-channel writer, the daemon-socket writer, the
// packing of stream data into large DATA packets, and sending a message to a
// peer handle with the wait for its acknowledgement.
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "orrx/orrx_internal.h"
#include "qcl/qcl.h"

namespace {

// The outgoing stream: chunks "%06d" + bytes behind the room for the header.
struct OutStream {
    std::string destination;
    std::string chunks;
} OrrxOutStreamData;

int tracedPackets = 0;

int write_packet(int descriptor, const char *destination, const char *source, int category, const char *payload,
                 int length)
{
    char *packet = nullptr;
    int total = 0;
    if (!orrx_util_frame_packet(&packet, &total, destination, source, category, payload, length))
        return 0;
    int result = orrx_send_write(descriptor, packet, total);
    qcl_free(packet);
    return result;
}

} // namespace

// Writes every byte or fails with error 25. A closed peer (EPIPE) fails the
// write too: retrying it would spin for ever.
int orrx_send_write(int descriptor, const char *buffer, int length)
{
    if (descriptor < 0)
        return 1;
    int done = 0;
    orrx_util_hold_sigusr1();
    while (done < length) {
        ssize_t count = write(descriptor, buffer + done, (size_t)(length - done));
        if (count < 0) {
            // A stop signal during the farewell gives up a write that a
            // peer which no longer reads would keep blocked.
            if ((errno == EINTR || errno == EAGAIN) && !orrx_recv_bound_stop())
                continue;
            OrrxErrorNo = ORRX_E_FAIL_WRITE;
            orrx_util_release_sigusr1();
            return 0;
        }
        done += (int)count;
    }
    orrx_util_release_sigusr1();
    if (OrrxTraceMode) {
        std::string shown(buffer, (size_t)length);
        std::fprintf(stderr, ">>> stdout ---> %d [%s]\n", ++tracedPackets, shown.c_str());
        std::fflush(stderr);
    }
    return 1;
}

void orrx_send_init()
{
    OrrxOutStreamData.destination.clear();
    OrrxOutStreamData.chunks.clear();
}

int orrx_send_flush_out_buffer()
{
    OutStream &stream = OrrxOutStreamData;
    if (stream.destination.empty() || stream.chunks.empty())
        return 1;
    int result = write_packet(orrx_write_descriptor(), stream.destination.c_str(), OrrxSrcString, ORRX_DATA,
                              stream.chunks.data(), (int)stream.chunks.size());
    if (result)
        orrx_send_init();
    return result;
}

int orrx_send_packet(const char *destination, const char *source, int category, const char *payload, int length)
{
    if (category == ORRX_END) {
        if (!orrx_send_flush_out_buffer())
            return 0;
        orrx_send_init();
    }
    if (OrrxDebugMode)
        return 1;
    return write_packet(orrx_write_descriptor(), destination, source, category, payload, length);
}

int orrx_send_packet_zoz(const char *destination, const char *source, int category, const char *payload,
                         int length, int socket)
{
    return write_packet(socket, destination, source, category, payload, length);
}

// Replies written while an out-of-band burst is handled; the burst runs in the
// main flow (the signal handler only records the signal), so the plain framing
// serves, bounded as the fixed buffer of the signal writer was.
int orrx_send_packet_signal(const char *destination, const char *source, int category, const char *payload,
                            int length)
{
    if (payload && length <= 0)
        length = (int)std::strlen(payload);
    if (std::strlen(destination) + std::strlen(source) + 20 + (payload ? (size_t)length : 0) > 5800) {
        OrrxErrorNo = ORRX_E_MSG_TOO_LONG;
        return 0;
    }
    if (OrrxDebugMode)
        return 1;
    return write_packet(orrx_write_descriptor(), destination, source, category, payload, length);
}

// Packs one DATA chunk of a stream; a stream to another destination, or a
// packet that would grow past the limit, goes out first.
static int orrx_send_packet_stream(const char *destination, const char *payload, int length)
{
    if (length <= 0)
        length = (int)orrx_util_strlen(payload);
    if (length > kOrrxMaxPacket) {
        OrrxErrorNo = ORRX_E_MSG_TOO_LONG;
        return 0;
    }
    OutStream &stream = OrrxOutStreamData;
    size_t room = 6 + std::strlen(destination) + std::strlen(OrrxSrcString) + 4 + 3;
    if (stream.destination != destination) {
        if (!orrx_send_flush_out_buffer())
            return 0;
        stream.destination = destination;
    }
    if (!stream.chunks.empty() && room + stream.chunks.size() + (size_t)length + 6 + 3 > (size_t)kOrrxMaxPacket) {
        if (!orrx_send_flush_out_buffer())
            return 0;
        stream.destination = destination;
    }
    char prefix[12];
    std::snprintf(prefix, sizeof prefix, "%06d", length);
    stream.chunks.append(prefix, 6);
    if (length > 0)
        stream.chunks.append(payload, (size_t)length);
    return 1;
}

int orrx_send_message(int handle, int category, const char *payload, int length)
{
    OrrxHandleEntry &entry = OrrxMessage[handle];
    if (category == ORRX_DATA && entry.send_state == 2)
        return orrx_send_packet_stream(entry.peer_address ? entry.peer_address : "", payload, length);
    return orrx_send_packet(entry.peer_address ? entry.peer_address : "",
                            entry.own_address ? entry.own_address : OrrxSrcString, category, payload, length);
}

static int wait_for_acknowledgement(int handle)
{
    OrrxHandleEntry &entry = OrrxMessage[handle];
    OrrxWaitSet set{};
    set[ORRX_ACK] = set[ORRX_NAK] = set[ORRX_SRVR_ERR] = 1;
    orrx_util_hold_sigusr1();
    orrx_queue_set_outband(handle, &set);
    entry.recv_category = 0;
    int result = 0;
    for (;;) {
        if (!orrx_recv_read_and_parse_message(0) && orrx_recv_read_failed())
            break;
        int category = entry.recv_category;
        if (category == ORRX_ACK) {
            result = 1;
            break;
        }
        if (category == ORRX_NAK) {
            if (entry.recv_text && std::strcmp(entry.recv_text, "BUSY") == 0) {
                entry.send_state = 1;
                OrrxErrorNo = ORRX_E_ZOZ_NAK_BUSY;
            }
            break;
        }
        if (category == ORRX_SRVR_ERR) {
            OrrxErrorNo = ORRX_E_CONN_CLOSED;
            break;
        }
    }
    orrx_queue_reset_outband();
    orrx_util_release_sigusr1();
    return result;
}

static int orrx_send_send_msg(int handle, int category, const char *payload, int length)
{
    OrrxHandleEntry &entry = OrrxMessage[handle];
    if (entry.state != 1) {
        OrrxErrorNo = ORRX_E_BAD_HANDLE;
        return 0;
    }
    OrrxErrorNo = 0;
    if (OrrxDebugMode)
        return orrx_debug_send_message(handle, category, payload, entry.send_state);
    if (!orrx_send_message(handle, category, payload, length))
        return 0;
    switch (category) {
    case ORRX_KILL:
        entry.recv_category = 0;
        orrx_queue_set_outband(handle, nullptr);
        while (entry.recv_category != ORRX_SRVR_ERR)
            if (!orrx_recv_read_and_parse_message(0) && orrx_recv_read_failed())
                break;
        entry.send_state = entry.recv_state = entry.state = 0;
        orrx_queue_reset_outband();
        return 1;
    case ORRX_INTR:
    case ORRX_DATA:
    case ORRX_ENABLE:
    case ORRX_DISABLE:
        return 1;
    case ORRX_DONE:
    case ORRX_ERROR:
        orrx_set_status(0, "");
        return 1;
    case ORRX_BEGIN:
        entry.send_state = 2;
        return wait_for_acknowledgement(handle);
    case ORRX_CMD:
        return wait_for_acknowledgement(handle);
    case ORRX_END:
        entry.send_state = 1;
        return wait_for_acknowledgement(handle);
    case ORRX_SRVR_ERR:
        entry.send_state = entry.recv_state = 0;
        return wait_for_acknowledgement(handle);
    default:
        return 0;
    }
}

int orrx_send_msg(int handle, int category, const char *payload, int length)
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return 0;
    OrrxErrorNo = 0;
    if (handle < 0 || handle >= kOrrxHandleCount) {
        OrrxErrorNo = ORRX_E_BAD_HANDLE;
        return 0;
    }
    OrrxHandleEntry &entry = OrrxMessage[handle];
    int disabled = -1;
    if (entry.program_name && orrx_if_disabled(&disabled, entry.program_name))
        return 1;
    if (entry.state == 2) {
        if (category == ORRX_KILL) {
            entry.send_state = entry.recv_state = entry.state = 0;
            return 1;
        }
        if (!orrxP_reinvoke_process(handle))
            return 0;
    }
    if (entry.non_protocol && category != ORRX_KILL && category != ORRX_INTR && category != ORRX_DATA) {
        OrrxErrorNo = ORRX_E_NONKELVO_PROG;
        return 0;
    }
    if (entry.state == 1)
        return orrx_send_send_msg(handle, category, payload, length);
    OrrxErrorNo = ORRX_E_BAD_HANDLE;
    return 0;
}

int orrx_send_status_to_daemon(int status)
{
    static const char *const words[] = {"IDLE", "BUSY", "DEAD"};
    if (status < 0 || status > 2)
        status = 2;
    return orrx_send_packet("zoz", OrrxSrcString, ORRX_STATUS, words[status], 0);
}

int orrx_broadcast(const char *text)
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return 0;
    if (!orrx_send_packet("zoz", OrrxSrcString, ORRX_BROADCAST, text, 0)) {
        OrrxErrorNo = ORRX_E_BROADCAST;
        return 0;
    }
    return 1;
}
