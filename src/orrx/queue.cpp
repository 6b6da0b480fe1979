// The message queue, the out-of-band channel of a wait, orrx_wait, and the
// out-of-band bursts that the environment announces with SIGUSR1. The signal
// handler only writes a byte into a self-pipe: reading, allocating and exiting
// are not async-signal-safe, so the burst is read from the main flow, when the
// outermost hold ends or when the main loop or a periodic check sees the pipe.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "orrx/orrx_internal.h"
#include "qcl/qcl.h"

namespace {

struct QueuedMessage {
    std::string source;
    std::string destination;
    std::string payload;
    int category = 0;
    int length = 0;
    // Put back by a callback that could not take it then: a reader that waits
    // has seen it already, and taking it again would put it back again for ever.
    bool put_back = false;
};

std::deque<QueuedMessage> OrrxMsgQueue;
int OrrxOutBandChan = -1;
OrrxWaitSet OrrxOutbandWaitCat{};
int OrrxSigusr1Count = 0;
int OrrxIntrSignal = 0;
int OrrxSigusr1Caught = 0;
int signalPipe[2] = {-1, -1};
struct sigaction previousAction;
bool installed = false;

void on_sigusr1(int)
{
    int saved = errno;
    if (signalPipe[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t ignored = write(signalPipe[1], &byte, 1);
    }
    errno = saved;
}

// Empties the self-pipe; true when a signal had arrived.
bool drain_signal_pipe()
{
    if (signalPipe[0] < 0)
        return false;
    bool any = false;
    char bytes[64];
    while (read(signalPipe[0], bytes, sizeof bytes) > 0)
        any = true;
    return any;
}

int dispatch(const QueuedMessage &message)
{
    return orrx_parse_message(message.source.c_str(), message.destination.c_str(),
                              message.length > 0 ? message.payload.c_str() : nullptr, message.category,
                              message.length);
}

// Reads one packet from the channel; false when nothing could be read.
bool read_one(QueuedMessage &message)
{
    char *buffer = nullptr;
    int length = 0;
    orrx_recv_set_read_failed(0);
    // An error number left by an earlier call (the channel-mode request of
    // start-up, say) belongs to that call, not to this read.
    OrrxErrorNo = 0;
    if (!orrx_recv_message_string(&buffer, &length)) {
        orrx_recv_set_read_failed(1);
        return false;
    }
    char *destination, *source, *payload;
    int category = 0, payloadLength = 0;
    bool parsed =
        orrx_recv_parse_message(buffer, length, &destination, &source, &category, &payload, &payloadLength);
    if (parsed) {
        message.source = source;
        message.destination = destination;
        message.payload.assign(payload ? payload : "", payload ? (size_t)payloadLength : 0);
        message.category = category;
        message.length = payloadLength;
    } else if (OrrxDebugMode && category == ORRX_NONE) {
        // A typed line that does not apply: dropped with its message.
        message = QueuedMessage{};
        message.category = ORRX_NONE;
        parsed = true;
    }
    qcl_free(buffer);
    return parsed;
}

// Reads one packet out of turn (a burst, a poll while busy): urgent ones are
// dispatched now, anything else is queued (CMD, BEGIN and END acknowledged),
// and a reader that waits on one peer then looks in the queue first. False
// once the channel cannot be read.
bool read_and_route_one()
{
    QueuedMessage message;
    if (!read_one(message))
        return !orrx_recv_read_failed();
    if (message.category == ORRX_NONE)
        return true;
    if (orrx_queue_is_signal_msg(message.source.c_str(), message.category, message.payload.c_str(),
                                 message.length)) {
        dispatch(message);
    } else {
        orrx_queue_put_msg(message.source.c_str(), message.destination.c_str(), message.payload.data(),
                           message.category, message.length);
        OrrxSigusr1Caught = 1;
    }
    return true;
}

} // namespace

void orrx_queue_init()
{
    OrrxMsgQueue.clear();
    OrrxOutBandChan = -1;
    OrrxOutbandWaitCat.fill(0);
}

void orrx_queue_deinit()
{
    OrrxMsgQueue.clear();
    OrrxOutBandChan = -1;
    OrrxOutbandWaitCat.fill(0);
}

int orrx_queue_has_msg() { return OrrxMsgQueue.empty() ? 0 : 1; }

int orrx_flush_queue()
{
    OrrxMsgQueue.clear();
    return 1;
}

int orrx_queue_put_msg(const char *source, const char *destination, const char *payload, int category, int length)
{
    orrx_util_hold_sigusr1();
    QueuedMessage message;
    message.source = source;
    message.destination = destination;
    if (payload && length > 0)
        message.payload.assign(payload, (size_t)length);
    message.length = length;
    message.category = category;
    if (category == ORRX_CMD || category == ORRX_BEGIN || category == ORRX_END) {
        orrx_send_packet_signal(source, destination, ORRX_ACK, nullptr, 0);
        message.category = category == ORRX_CMD ? ORRX_CMD_ACKSENT
                           : category == ORRX_BEGIN ? ORRX_BEGIN_ACKSENT : ORRX_END_ACKSENT;
    }
    OrrxMsgQueue.push_back(std::move(message));
    orrx_util_release_sigusr1();
    return 1;
}

int orrx_put_msg_in_queue(int handle, int category, const char *payload, int length)
{
    if (handle < 0 || handle >= kOrrxHandleCount) {
        OrrxErrorNo = ORRX_E_BAD_HANDLE;
        return 0;
    }
    const OrrxHandleEntry &entry = OrrxMessage[handle];
    QueuedMessage message;
    message.source = entry.peer_address ? entry.peer_address : "";
    message.destination = entry.own_address ? entry.own_address : "";
    if (payload && length > 0)
        message.payload.assign(payload, strnlen(payload, (size_t)length));
    message.length = (int)message.payload.size();
    // A message put back was dispatched once and acknowledged then; it must
    // not be acknowledged a second time.
    message.category = category == ORRX_CMD     ? ORRX_CMD_ACKSENT
                       : category == ORRX_BEGIN ? ORRX_BEGIN_ACKSENT
                       : category == ORRX_END   ? ORRX_END_ACKSENT
                                                : category;
    message.put_back = true;
    OrrxMsgQueue.push_back(std::move(message));
    return 1;
}

void orrx_queue_set_outband(int handle, const OrrxWaitSet *set)
{
    OrrxOutBandChan = handle;
    if (set)
        OrrxOutbandWaitCat = *set;
    else
        OrrxOutbandWaitCat.fill(0);
}

void orrx_queue_reset_outband()
{
    OrrxOutBandChan = -1;
    OrrxOutbandWaitCat.fill(0);
}

int orrx_queue_get_outband(OrrxWaitSet *copy)
{
    if (copy)
        *copy = OrrxOutbandWaitCat;
    return OrrxOutBandChan;
}

static int orrx_queue_is_outband_chan(const char *source, int category)
{
    if (OrrxOutBandChan < 0)
        return 0;
    const OrrxHandleEntry &entry = OrrxMessage[OrrxOutBandChan];
    if (entry.state == 0 || !entry.peer_address || std::strcmp(entry.peer_address, source) != 0)
        return 0;
    bool anyMarked = false;
    for (int marked : OrrxOutbandWaitCat)
        anyMarked = anyMarked || marked;
    return !anyMarked || OrrxOutbandWaitCat[category] ? 1 : 0;
}

int orrx_queue_is_signal_msg(const char *source, int category, const char *payload, int length)
{
    switch (category) {
    case ORRX_STATUS_Q:
    case ORRX_KILL:
    case ORRX_INTR:
    case ORRX_SRVR_ERR:
    case ORRX_QUERY_Q:
        return 1;
    case ORRX_STATUS:
        return std::strcmp(source, "zoz") == 0 && payload && length >= 4 && std::strcmp(payload, "IDLE") == 0;
    default:
        return 0;
    }
}

int orrx_recv_environment_reply()
{
    orrx_recv_set_read_failed(0);
    QueuedMessage message;
    if (!read_one(message))
        return 0;
    if (message.category == ORRX_NONE)
        return 1;
    if (message.source == "zoz" || orrx_queue_is_signal_msg(message.source.c_str(), message.category,
                                                            message.payload.c_str(), message.length))
        return dispatch(message);
    orrx_queue_put_msg(message.source.c_str(), message.destination.c_str(), message.payload.data(),
                       message.category, message.length);
    // A reader that waits on that peer looks in the queue first.
    OrrxSigusr1Caught = 1;
    return 1;
}

// A reply from "zoz" (ACCEPT, REJECT, QUERY) matches the entry that waits for
// it: the out-of-band entry, whose peer is "zoz" while it waits.
int orrx_recv_read_and_parse_message(int)
{
    orrx_recv_set_read_failed(0);
    if (OrrxOutBandChan >= 0) {
        if (OrrxSigusr1Caught) {
            for (auto node = OrrxMsgQueue.begin(); node != OrrxMsgQueue.end(); ++node)
                if (!node->put_back && orrx_queue_is_outband_chan(node->source.c_str(), node->category)) {
                    QueuedMessage message = std::move(*node);
                    OrrxMsgQueue.erase(node);
                    return dispatch(message);
                }
            OrrxSigusr1Caught = 0;
        }
        QueuedMessage message;
        if (!read_one(message))
            return 0;
        if (message.category == ORRX_NONE)
            return 1;
        if (orrx_queue_is_outband_chan(message.source.c_str(), message.category) ||
            orrx_queue_is_signal_msg(message.source.c_str(), message.category, message.payload.c_str(),
                                     message.length))
            return dispatch(message);
        return orrx_queue_put_msg(message.source.c_str(), message.destination.c_str(), message.payload.data(),
                                  message.category, message.length);
    }
    if (!OrrxMsgQueue.empty()) {
        QueuedMessage message = std::move(OrrxMsgQueue.front());
        OrrxMsgQueue.pop_front();
        return dispatch(message);
    }
    QueuedMessage message;
    if (!read_one(message))
        return 0;
    return message.category == ORRX_NONE ? 1 : dispatch(message);
}

int orrx_wait(int handle, int *category, char *text_out, size_t size, int *length, int default_category,
              int wait_in_debug)
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return 0;
    OrrxErrorNo = 0;
    if (handle < 0 || handle >= kOrrxHandleCount) {
        OrrxErrorNo = ORRX_E_BAD_HANDLE;
        return 0;
    }
    OrrxHandleEntry &entry = OrrxMessage[handle];
    int disabled;
    if ((entry.program_name && orrx_if_disabled(&disabled, entry.program_name)) ||
        (OrrxDebugMode && !wait_in_debug)) {
        *category = default_category;
        if (size)
            text_out[0] = '\0';
        *length = 0;
        return 1;
    }
    entry.recv_category = 0;
    entry.skip_next_callback = 1;
    orrx_queue_set_outband(handle, nullptr);
    int result = 0;
    while (entry.recv_category == 0) {
        if (!orrx_recv_read_and_parse_message(0) && orrx_recv_read_failed())
            break;
    }
    switch (entry.recv_category) {
    case 0:
        break;
    case ORRX_DATA:
    case ORRX_DONE:
    case ORRX_ERROR:
    case ORRX_SRVR_ERR:
    case ORRX_CMD:
    case ORRX_BEGIN:
    case ORRX_KILL:
    case ORRX_INTR: {
        *category = entry.recv_category;
        char *text = nullptr;
        orrx_recv_msg(handle, category, nullptr, 0);
        const char *source = entry.recv_category == ORRX_SRVR_ERR || entry.recv_category == ORRX_INTR ||
                                     entry.recv_category == ORRX_KILL
                                 ? OrrxSignalMsg
                                 : entry.recv_text;
        (void)text;
        size_t count = source ? std::strlen(source) : 0;
        if (size > 0) {
            if (count >= size)
                count = size - 1;
            std::memcpy(text_out, source ? source : "", count);
            text_out[count] = '\0';
        }
        *length = (int)count;
        result = 1;
        break;
    }
    default:
        OrrxErrorNo = ORRX_E_CATEGORY;
        break;
    }
    entry.skip_next_callback = 0;
    orrx_queue_reset_outband();
    return result;
}

void orrx_signal_install()
{
    if (installed)
        return;
    if (pipe(signalPipe) != 0)
        return;
    for (int descriptor : signalPipe) {
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
        fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction action = {};
    action.sa_handler = on_sigusr1;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, &previousAction);
    installed = true;
}

void orrx_signal_uninstall()
{
    if (!installed)
        return;
    sigaction(SIGUSR1, &previousAction, nullptr);
    close(signalPipe[0]);
    close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
    installed = false;
    OrrxSigusr1Count = 0;
    OrrxIntrSignal = 0;
    OrrxSigusr1Caught = 0;
}

int orrx_signal_pipe_descriptor() { return signalPipe[0]; }

void orrx_util_hold_sigusr1()
{
    if (!OrrxIntrSignal)
        ++OrrxSigusr1Count;
}

void orrx_util_release_sigusr1()
{
    if (OrrxIntrSignal)
        return;
    if (OrrxSigusr1Count > 0)
        --OrrxSigusr1Count;
    if (OrrxSigusr1Count == 0 && drain_signal_pipe())
        orrx_recv_intr_burst();
}

void orrx_util_poll_sigusr1()
{
    if (!OrrxIntrSignal && OrrxSigusr1Count == 0 && drain_signal_pipe())
        orrx_recv_intr_burst();
}

// Packets that arrive while the program is busy with a command: urgent ones
// (status queries, INTR, KILL) are dispatched now, anything else is queued
// (CMD, BEGIN and END acknowledged) for the main loop. Only what is waiting
// already is read, and never inside a library call that is reading itself;
// a nested call (a dispatch that polls again) returns at once.
void orrx_poll_input()
{
    static bool polling = false;
    if (!Initialized || polling || OrrxIntrSignal || OrrxSigusr1Count > 0 || OrrxOutBandChan >= 0)
        return;
    // Cleared on every way out, a dispatch that leaves by a jump included.
    struct Polling {
        Polling() { polling = true; }
        ~Polling() { polling = false; }
    } guard;
    if (drain_signal_pipe())
        orrx_recv_intr_burst();
    int input = orrx_read_descriptor();
    while (OrrxChanType != 3 && input >= 0 && !orrx_input_ended()) {
        struct pollfd wanted = {input, POLLIN, 0};
        if (poll(&wanted, 1, 0) <= 0 || !(wanted.revents & (POLLIN | POLLHUP | POLLERR)))
            break;
        if (!read_and_route_one())
            break;
    }
}

int orrx_init_multiple_intr_handler()
{
    MultipleIntr = 1;
    return 1;
}

int orrx_deinit_multiple_intr_handler()
{
    MultipleIntr = 0;
    return 1;
}

// An out-of-band burst: urgent packets (status queries, INTR, KILL) are
// dispatched at once, anything else is queued (CMD, BEGIN and END
// acknowledged) until STATUS "IDLE" from "zoz" closes the burst.
void orrx_recv_intr_burst()
{
    OrrxIntrSignal = 1;
    OrrxSigusr1Caught = 1;
    OrrxWaitSet savedSet{};
    int savedChannel = orrx_queue_get_outband(&savedSet);
    orrx_queue_reset_outband();
    while (read_and_route_one() && !OrrxRecvedZozStatusIdle) {
    }
    OrrxRecvedZozStatusIdle = 0;
    orrx_queue_set_outband(savedChannel, &savedSet);
    OrrxIntrSignal = 0;
}
