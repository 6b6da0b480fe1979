// Reading packets from the main channel and the daemon socket, splitting the
// header, and dispatching each packet by category to the sender's handle, the
// stream buffer, the request slots and the input callbacks.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "orrx/orrx_internal.h"
#include "qcl/qcl.h"

// Sized for the longest interrupt text the command server keeps (3,071
// characters); the burst runs outside the signal handler, so no fixed
// signal-time buffer limits it.
char OrrxSignalMsg[4096];
// Raised by orrx_parse_message when STATUS "IDLE" arrives from "zoz". orrx_recv_intr_burst reads
// until it is set and clears it afterwards, so the next burst starts with it down.
int OrrxRecvedZozStatusIdle = 0;
// While nonzero, an "IDLE" from "zoz" is consumed without raising OrrxRecvedZozStatusIdle, so it
// does not close a burst.
int MultipleIntr = 0;
// While nonzero, orrx_recv_find_entry_exact treats each lookup as strict and skips the fallback to
// orrxP_find_entry_exact.
int IfDetachProtocol = 0;

namespace {

// The incoming stream: DATA payloads as they arrived, chunks "%06d" + bytes
// with the padding NULs between packets.
struct InStream {
    // Address of the peer whose stream fills the buffer; the readers refuse a handle whose
    // peer_address differs from it.
    std::string source;
    std::string buffer;
    // Bytes before this offset are consumed. They are erased when the next payload is appended,
    // not at each read. It must not pass buffer.size(), or unread() would wrap round.
    size_t read_position = 0;
    // Kept apart from the buffer because END can be parsed while chunks are still unread; it is
    // handed out after them.
    std::string end_text;
    int has_end_text = 0;
} OrrxInStreamData;

// Stays set once the main channel is over, until orrx_recv_init clears it.
int inputEnded = 0;
// Tells a loop why a dispatch returned 0: the wait loops give up when this is set, and go on when
// a packet was read but its handling returned 0.
int readFailed = 0;
int tracedPackets = 0;

size_t unread() { return OrrxInStreamData.buffer.size() - OrrxInStreamData.read_position; }

// LoneNewline means a single '\n' arrived where a packet length was expected; the packet is given
// up but the channel stays open.
enum class ReadOutcome { Complete, Ended, Failed, LoneNewline };

// The bound of the reads while the farewell waits (see orrx_recv_bound_reads).
bool readsBounded = false;
// Used for the text of the timeout message; -1 marks that the message was written, so later reads
// past the deadline stay quiet.
int boundMilliseconds = 0;
// A fixed point on the steady clock: all reads share one time budget, and setting the system clock
// does not move it.
std::chrono::steady_clock::time_point readDeadline;
volatile sig_atomic_t boundStop = 0;
const int kBoundStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void note_bound_stop(int sig) { boundStop = sig; }

// Whether the descriptor has something to read (or its end) before the
// deadline and before a stop signal. The stop signals are held off from the
// check until the wait, so one that arrives in between ends the wait at once.
bool readable_in_bound(int descriptor)
{
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : kBoundStopSignals)
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &before);
    // The caller's mask with the stop signals let through. ppoll swaps it in and starts to wait in
    // one step, so a signal held back since SIG_BLOCK is delivered there and gives EINTR.
    sigset_t waiting = before;
    for (int sig : kBoundStopSignals)
        sigdelset(&waiting, sig);
    bool ready = false;
    for (;;) {
        if (boundStop)
            break;
        // Computed afresh on each turn, so a wait cut short by some other signal does not extend
        // the deadline.
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(readDeadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (boundMilliseconds >= 0)
                std::fprintf(stderr, "orrx: no acknowledgement of the farewell within %d ms; the process ends\n",
                             boundMilliseconds);
            boundMilliseconds = -1; // said once
            break;
        }
        // Splits nanoseconds into seconds and the rest: 1,500,000,000 becomes 1 s and 500,000,000
        // ns.
        struct timespec wait = {(time_t)(left.count() / 1000000000), (long)(left.count() % 1000000000)};
        struct pollfd wanted = {descriptor, POLLIN, 0};
        int result = ppoll(&wanted, 1, &wait, &waiting);
        // A timeout (0) and EINTR both go round again, where the stop flag and the time left
        // decide.
        if (result > 0 || (result < 0 && errno != EINTR)) {
            // Data, the end or an error: the read itself tells which.
            ready = true;
            break;
        }
    }
    // A stop signal that arrived while blocked is delivered here and still sets boundStop for the
    // next check.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return ready;
}

// Reads exactly `size` bytes. The end of input and a hard read error are told
// apart from a full read by the outcome alone: an error number left over from
// an earlier call must not hide the end of the input.
ReadOutcome read_exactly(int descriptor, char *buffer, int size, int first)
{
    int done = 0;
    while (done < size) {
        // Asked before each partial read, so a peer that sends a byte now and then cannot outlast
        // the deadline. Expiry and a stop signal count as the end of input, which makes
        // orrx_read_packet close the main channel.
        if (readsBounded && !readable_in_bound(descriptor))
            return ReadOutcome::Ended;
        ssize_t count = read(descriptor, buffer + done, (size_t)(size - done));
        if (count == 0)
            return ReadOutcome::Ended;
        if (count < 0) {
            // Neither an interrupted read nor an empty non-blocking descriptor is an error; the
            // bytes already collected stay in place.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            OrrxErrorNo = ORRX_E_READ;
            return ReadOutcome::Failed;
        }
        // Applies when the first read of a length prefix delivers one byte and no more. A newline
        // that comes together with other bytes is kept as part of the prefix and fails the digit
        // check later.
        if (first && done == 0 && buffer[0] == '\n' && count == 1)
            return ReadOutcome::LoneNewline;
        done += (int)count;
    }
    return ReadOutcome::Complete;
}

// Takes the next chunk out of the stream buffer. A chunk whose length prefix
// is not six digits or runs past the bytes received is refused and the rest of
// the stream dropped, so nothing is read past the data.
int take_chunk(char *buffer, int limit, int *length, int peek)
{
    InStream &stream = OrrxInStreamData;
    *length = 0;
    // Six bytes or fewer cannot hold a prefix and content. The rest is dropped and the call
    // succeeds with length 0, without touching the caller's buffer; read_data_after_stream takes
    // that as the end of the stream.
    if (unread() <= 6) {
        stream.buffer.clear();
        stream.read_position = 0;
        return 1;
    }
    size_t at = stream.read_position;
    int nuls = 0;
    // Up to three NULs before a prefix are skipped as padding; a fourth makes the call fail.
    while (at < stream.buffer.size() && stream.buffer[at] == '\0') {
        if (++nuls > 3)
            return 0;
        ++at;
    }
    // Padding with less than a prefix behind it holds no chunk: it is marked as read and reported
    // as length 0.
    if (stream.buffer.size() - at < 6) {
        stream.read_position = stream.buffer.size();
        return 1;
    }
    int chunk = 0;
    for (int i = 0; i < 6; ++i) {
        char digit = stream.buffer[at + (size_t)i];
        if (digit < '0' || digit > '9') {
            OrrxErrorNo = ORRX_E_PARSE;
            stream.read_position = stream.buffer.size();
            return 0;
        }
        // "000123" builds up 0, 0, 0, 1, 12, 123. Six digits give at most 999999, so the int
        // cannot overflow.
        chunk = chunk * 10 + (digit - '0');
    }
    // The check above left at least six bytes after `at`, so the subtraction cannot wrap. With 20
    // bytes and `at` 2, 12 remain for content, and a prefix of 000013 is refused.
    if ((size_t)chunk > stream.buffer.size() - at - 6) {
        OrrxErrorNo = ORRX_E_PARSE;
        stream.read_position = stream.buffer.size();
        return 0;
    }
    // One byte is reserved for the closing NUL: a limit of 100 admits a chunk of 99 bytes, not of
    // 100. A negative limit switches the check off.
    if (limit >= 0 && chunk >= limit) {
        // The chunk stays unread; its length tells the caller what to make room for.
        OrrxErrorNo = ORRX_E_MSG_TOO_LONG;
        *length = chunk;
        return 0;
    }
    *length = chunk;
    if (peek)
        return 1;
    std::memcpy(buffer, stream.buffer.data() + at + 6, (size_t)chunk);
    buffer[chunk] = '\0';
    // Stops right behind the content; padding that follows is left for the next call to skip.
    stream.read_position = at + 6 + (size_t)chunk;
    return 1;
}

// True when a chunk header (after the padding of the packet before) is waiting.
bool chunk_waiting()
{
    // Counts bytes without looking at the digits. A malformed prefix therefore counts as waiting
    // too, and take_chunk is the one that refuses it; otherwise the reader would go on waiting for
    // more packets.
    const InStream &stream = OrrxInStreamData;
    size_t at = stream.read_position;
    while (at < stream.buffer.size() && stream.buffer[at] == '\0' && at - stream.read_position < 3)
        ++at;
    return stream.buffer.size() - at >= 6;
}

// A text too long is cut, not refused as a chunk would be: 10 bytes with a limit of 8 give 7
// bytes, a NUL and length 7.
void copy_end_text(char *buffer, int limit, int *length)
{
    InStream &stream = OrrxInStreamData;
    size_t count = stream.end_text.size();
    if (limit > 0 && count >= (size_t)limit)
        count = (size_t)limit - 1;
    std::memcpy(buffer, stream.end_text.data(), count);
    buffer[count] = '\0';
    *length = (int)count;
}

// strcmp needs a terminated payload and stops at its first NUL. The length test makes sure the
// match lies inside the declared payload: "IDLE" needs a length of at least 4.
int payload_equals(const char *payload, int length, const char *text)
{
    return payload && std::strcmp(payload, text) == 0 && length >= (int)std::strlen(text);
}

} // namespace

// From here on the stop signals set a flag instead of taking their former action, so the program
// has to ask orrx_recv_bound_stop itself. The deadline is set before readsBounded, because
// read_exactly consults it as soon as that flag is up.
void orrx_recv_bound_reads(int milliseconds)
{
    struct sigaction action {};
    action.sa_handler = note_bound_stop;
    sigemptyset(&action.sa_mask);
    for (int sig : kBoundStopSignals)
        sigaction(sig, &action, nullptr);
    boundStop = 0;
    boundMilliseconds = milliseconds;
    readDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    readsBounded = true;
}

// The number of the stop signal that arrived last since the bound was set, or 0.
int orrx_recv_bound_stop() { return boundStop; }

int orrx_input_ended() { return inputEnded; }
void orrx_recv_mark_input_ended() { inputEnded = 1; }
int orrx_recv_read_failed() { return readFailed; }
void orrx_recv_set_read_failed(int failed) { readFailed = failed; }

// Starts over with an empty stream, an open channel and unbounded reads. The signal actions set by
// orrx_recv_bound_reads are not put back here.
void orrx_recv_init()
{
    OrrxInStreamData = InStream{};
    inputEnded = 0;
    readFailed = 0;
    readsBounded = false;
    OrrxRecvedZozStatusIdle = 0;
    OrrxSignalMsg[0] = '\0';
}

// The main channel cannot be read any further: at its end, after a hard read
// error, or once its framing is lost. The conversation is over then; reading
// on would only fail again at once.
static void main_channel_over(int descriptor, const char *why)
{
    // The daemon socket is read through the same orrx_read_packet; trouble there must not end the
    // main channel.
    if (descriptor != orrx_read_descriptor())
        return;
    // The first reason is reported and later ones are not. A null reason, an end between packets,
    // is silent.
    if (why && !inputEnded)
        std::fprintf(stderr, "orrx: %s; the channel is closed\n", why);
    inputEnded = 1;
}

// A packet is six decimal digits followed by that many bytes: "000005hello" gives length 5 and
// "hello". On success the caller owns *buffer and releases it with qcl_free; on 0 neither output
// is set.
int orrx_read_packet(int descriptor, char **buffer, int *length)
{
    // The seventh byte stays NUL, so the trace can print the prefix as a string.
    char count[7] = {0};
    switch (read_exactly(descriptor, count, 6, 1)) {
    case ReadOutcome::Complete:
        break;
    case ReadOutcome::Ended:
        main_channel_over(descriptor, nullptr);
        return 0;
    case ReadOutcome::Failed:
        // errno still belongs to the failed read, since nothing has been called in between.
        main_channel_over(descriptor, std::strerror(errno));
        return 0;
    case ReadOutcome::LoneNewline:
        return 0;
    }
    int size = 0;
    for (int i = 0; i < 6; ++i) {
        if (count[i] < '0' || count[i] > '9') {
            // Without a length the next packet cannot be found: the bytes
            // that follow are no frame either.
            OrrxErrorNo = ORRX_E_READ;
            // A printable form of the bad prefix for the message: control bytes appear as '?' and
            // NULs are left out.
            std::string shown;
            for (char c : count)
                if (c)
                    shown += std::isprint((unsigned char)c) ? c : '?';
            std::string why = "packet length \"" + shown + "\" is not six digits";
            main_channel_over(descriptor, why.c_str());
            return 0;
        }
        size = size * 10 + (count[i] - '0');
    }
    // At least one byte beyond the size is needed for the NUL written at body[size], which the
    // parser relies on.
    char *body = static_cast<char *>(qcl_malloc((size_t)size + 256));
    if (!body) {
        OrrxErrorNo = ORRX_E_FAIL_MALLOC;
        return 0;
    }
    // A size of 0 completes without a read, so "000000" is an empty packet and not a failure.
    ReadOutcome got = read_exactly(descriptor, body, size, 0);
    if (got != ReadOutcome::Complete) {
        // Unlike an end between packets, an end in the middle of one has lost data, so it sets an
        // error and is reported.
        if (got == ReadOutcome::Ended) {
            OrrxErrorNo = ORRX_E_MSG;
            std::string why = "input ended inside a packet of " + std::to_string(size) + " bytes";
            main_channel_over(descriptor, why.c_str());
        } else {
            main_channel_over(descriptor, std::strerror(errno));
        }
        qcl_free(body);
        return 0;
    }
    body[size] = '\0';
    if (OrrxTraceMode)
        std::fprintf(stderr, "<<< stdin <--- %d [%s%s]\n", ++tracedPackets, count, body);
    *buffer = body;
    *length = size;
    return 1;
}

int orrx_recv_message_string(char **buffer, int *length)
{
    if (OrrxDebugMode)
        return orrx_debug_get_message_str(buffer, length);
    // Holds off an out-of-band burst while a packet is half read; the burst reads the same channel
    // and would take this packet's remaining bytes for a new prefix. The release may run the
    // burst, so urgent packets that came later can be dispatched before this one is parsed.
    orrx_util_hold_sigusr1();
    int result = orrx_read_packet(orrx_read_descriptor(), buffer, length);
    orrx_util_release_sigusr1();
    return result;
}

// Splits the header in place: the results point into the buffer, which must outlive them. "a b
// DATA xyz" (12 bytes) gives destination "a", source "b" and category DATA; the header is 1+1+4+2
// = 8 bytes, so the payload starts at offset 9 and has 12-8-1 = 3 bytes.
int orrx_recv_parse_message(char *buffer, int length, char **destination, char **source, int *category,
                            char **payload, int *payload_length)
{
    if (OrrxDebugMode)
        return orrx_debug_parse_message(buffer, destination, source, category, payload, payload_length);
    char *words[3];
    int at = 0;
    for (int w = 0; w < 3; ++w) {
        int start = at;
        while (at < length && buffer[at] != ' ' && buffer[at] != '\0')
            ++at;
        // An empty word, from a leading blank or two blanks in a row, is refused.
        if (at == start) {
            std::fprintf(stderr, "orrx_recv_parse_message: ORRX_E_PARSE\n");
            std::fprintf(stderr, "msgBuf=%s plen=%d\n", buffer, length);
            OrrxErrorNo = ORRX_E_PARSE;
            return 0;
        }
        words[w] = buffer + start;
        // The first two words need a separator after them. The category may end the packet, as in
        // "a b ACK"; it is then terminated by the NUL that orrx_read_packet put behind the body.
        if (w < 2 && at >= length) {
            std::fprintf(stderr, "orrx_recv_parse_message: ORRX_E_PARSE\n");
            std::fprintf(stderr, "msgBuf=%s plen=%d\n", buffer, length);
            OrrxErrorNo = ORRX_E_PARSE;
            return 0;
        }
        if (at < length)
            buffer[at++] = '\0';
    }
    *destination = words[0];
    *source = words[1];
    if (!orrx_util_category_to_int(words[2], category))
        return 0;
    // The 2 stands for the separators between the three words, so this is the offset of the one
    // after the category.
    int header = (int)(std::strlen(words[0]) + std::strlen(words[1]) + std::strlen(words[2])) + 2;
    // Covers a packet that ends with its category and one with just a separator behind it; both
    // have a null payload.
    if (length <= header + 1) {
        *payload = nullptr;
        *payload_length = 0;
    } else {
        *payload = buffer + header + 1;
        *payload_length = length - header - 1;
    }
    return 1;
}

// Returns a handle, or -1. A strict miss also sets ORRX_E_NO_SRC_ENTRY, which orrx_parse_message
// clears again where an unknown sender is simply ignored.
int orrx_recv_find_entry_exact(const char *source, int strict)
{
    // A reply goes to the entry that waits for it before any other entry with
    // the same peer (every invocation waits with the peer "zoz").
    int waiting = orrx_queue_get_outband(nullptr);
    // Any state but 0 will do here, while the scan below accepts states 1 and 4.
    if (waiting >= 0 && OrrxMessage[waiting].state != 0 && OrrxMessage[waiting].peer_address &&
        std::strcmp(OrrxMessage[waiting].peer_address, source) == 0)
        return waiting;
    // An invocation that is not waited for (state 4) is found under its
    // invocation text, the address its acceptance comes from.
    for (int i = 0; i < kOrrxHandleCount; ++i)
        if ((OrrxMessage[i].state == 1 || OrrxMessage[i].state == 4) && OrrxMessage[i].peer_address &&
            std::strcmp(OrrxMessage[i].peer_address, source) == 0)
            return i;
    // A strict caller gets no entry for a sender it does not know; the others let
    // orrxP_find_entry_exact decide.
    if (strict || IfDetachProtocol) {
        OrrxErrorNo = ORRX_E_NO_SRC_ENTRY;
        return -1;
    }
    return orrxP_find_entry_exact(source, 0);
}

static int find_entry_srvr_err(const char *source)
{
    for (int i = 0; i < kOrrxHandleCount; ++i) {
        const char *address = OrrxMessage[i].peer_address;
        if (OrrxMessage[i].state == 0 || !address)
            continue;
        // An address that starts with '!' is compared without its first two characters: "!xabc"
        // matches the source "abc". The test of address[1] keeps a lone "!" from being stepped
        // past its end.
        if (address[0] == '!' && address[1])
            address += 2;
        if (std::strcmp(address, source) == 0)
            return i;
    }
    return -1;
}

void orrxP_call_callback(int handle)
{
    // A negative handle has no entry, so the global callback alone is told; the death of "zoz" is
    // announced this way.
    if (handle < 0) {
        if (InputCallbackFunction)
            InputCallbackFunction(handle);
        return;
    }
    OrrxHandleEntry &entry = OrrxMessage[handle];
    // Works once: orrx_wait sets it so that the reply it is waiting for goes to its caller and not
    // to the callbacks as well.
    if (entry.skip_next_callback) {
        entry.skip_next_callback = 0;
        return;
    }
    // Both callbacks may run, the global one first. local_callback is looked at afterwards, so a
    // change made by the global callback takes effect at once.
    if (!entry.no_global_callback && InputCallbackFunction)
        InputCallbackFunction(handle);
    if (entry.local_callback)
        entry.local_callback(handle);
}

int orrx_recv_save_message(int handle, const char *destination, const char *source, int category,
                           const char *payload, int length, int recv_state, int send_state)
{
    if (OrrxDebugMode)
        return orrx_debug_save_data(handle, destination, source, category, payload, length, recv_state,
                                    send_state);
    OrrxHandleEntry &entry = OrrxMessage[handle];
    if (!orrx_util_strcpy(&entry.peer_address, source) || !orrx_util_strcpy(&entry.own_address, destination))
        return 0;
    entry.recv_category = category;
    int result = 1;
    // Only the data of an open stream goes into the stream buffer; any other
    // packet keeps its own text, and the recorded length is always the length
    // of the recorded text (a reader copies that many bytes of it).
    bool stream_data = entry.recv_state == 2 &&
                       (category == ORRX_DATA || category == ORRX_STDERR || category == ORRX_BROADCAST);
    if (!stream_data) {
        // The previous text goes away here, so a pointer to recv_text must not be kept across the
        // next packet from this peer.
        qcl_free(entry.recv_text);
        entry.recv_text = nullptr;
        entry.recv_length = 0;
        // Without a payload recv_text stays null with length 0, which orrx_recv_msg reads as an
        // empty text.
        if (length >= 1 && payload) {
            entry.recv_text = static_cast<char *>(qcl_malloc((size_t)length + 1));
            if (!entry.recv_text) {
                // The category and the states are still recorded, but the 0 returned keeps
                // orrx_parse_message from running the callback.
                OrrxErrorNo = ORRX_E_FAIL_MALLOC;
                result = 0;
            } else {
                std::memcpy(entry.recv_text, payload, (size_t)length);
                entry.recv_text[length] = '\0';
                entry.recv_length = length;
            }
        }
    } else {
        InStream &stream = OrrxInStreamData;
        stream.source = source;
        // Drops what was consumed so that a long stream does not pile up. The offset has to go to
        // 0 in the same step: at 10 of 30 bytes, 20 remain and reading goes on from the first of
        // them.
        if (stream.read_position > 0) {
            stream.buffer.erase(0, stream.read_position);
            stream.read_position = 0;
        }
        if (payload && length > 0)
            stream.buffer.append(payload, (size_t)length);
    }
    // Stored after the stream test, which needs the state from before this packet.
    entry.recv_state = recv_state;
    entry.send_state = send_state;
    return result;
}

// Recording of KILL, INTR and SRVR_ERR into the fixed buffer; a text too long
// for it is cut rather than refused, so the request itself is not lost.
static int save_message_signal(int handle, int category, const char *payload, int length, int recv_state,
                               int send_state)
{
    OrrxHandleEntry &entry = OrrxMessage[handle];
    // Leaves room for the NUL: at most 4,095 bytes are kept, so a text of 5,000 loses its last
    // 905.
    size_t count = payload && length > 0 ? std::min((size_t)length, sizeof OrrxSignalMsg - 1) : 0;
    if (count)
        std::memcpy(OrrxSignalMsg, payload, count);
    OrrxSignalMsg[count] = '\0';
    // The text is the signal buffer's; recv_length stays the length of the
    // entry's own text, which a later reader may still copy.
    entry.recv_category = category;
    entry.recv_state = recv_state;
    entry.send_state = send_state;
    return 1;
}

static void orrx_reply_status(const char *requester, const char *destination)
{
    static const char *const words[] = {"IDLE", "BUSY", "DEAD"};
    // A status outside 0 to 2 is answered as "DEAD".
    std::string text = words[OrrxStatus >= 0 && OrrxStatus <= 2 ? OrrxStatus : 2];
    // Status 1 with the string "loading" is answered as "BUSY loading"; an empty string adds no
    // blank.
    if (OrrxStatusString[0]) {
        text += ' ';
        text.append(OrrxStatusString, std::min(std::strlen(OrrxStatusString), (size_t)5799));
    }
    orrx_send_packet_signal(requester, destination, ORRX_STATUS, text.c_str(), (int)text.size());
}

static void orrx_reply_query(const char *requester, const char *destination, const char *payload)
{
    std::string name = payload ? payload : "";
    size_t colon = name.find(':');
    // The name is what stands between the first colon and the next: "x:prog:y" asks for "prog".
    // Without a colon the whole payload is the name.
    if (colon != std::string::npos) {
        name = name.substr(colon + 1);
        size_t next = name.find(':');
        if (next != std::string::npos)
            name.resize(next);
    }
    // Stays null when no entry in state 1 has that program name; the reply is sent all the same.
    const char *address = nullptr;
    for (const OrrxHandleEntry &entry : OrrxMessage)
        if (entry.state == 1 && entry.program_name && name == entry.program_name) {
            address = entry.peer_address;
            break;
        }
    orrx_send_packet_signal(requester, destination, ORRX_QUERY, address, 0);
}

// A command or a new stream from a sender whose stream is still open cannot
// be taken: the open stream's reader owns the sender's entry until its END.
// It is acknowledged as usual and answered ERROR, and the open stream goes on.
static bool refused_inside_stream(int handle, const char *source, const char *destination, int category)
{
    if (OrrxDebugMode || OrrxMessage[handle].recv_state != 2)
        return false;
    bool command = category == ORRX_CMD || category == ORRX_CMD_ACKSENT;
    // The _ACKSENT categories were acknowledged when they were queued, and a second ACK would
    // answer nothing.
    if (category == ORRX_CMD || category == ORRX_BEGIN)
        orrx_send_packet_signal(source, destination, ORRX_ACK, nullptr, 0);
    const char *text = command ? "CMD refused: a data stream from this sender is open"
                               : "BEGIN refused: a data stream from this sender is open";
    orrx_send_packet_signal(source, destination, ORRX_ERROR, text, 0);
    std::fprintf(stderr, "orrx: %s\n", text);
    // Tells the caller that the packet is dealt with; it returns before saving, so the entry and
    // the open stream stay as they were.
    return true;
}

// One buffer serves all handles: a new stream replaces whatever an earlier one left unread, and
// source then names the new owner.
static void begin_stream(const char *source)
{
    OrrxInStreamData.buffer.clear();
    OrrxInStreamData.read_position = 0;
    OrrxInStreamData.source = source;
}

// Handles one packet, fresh or from the queue. Packets from unknown senders are ignored, mostly
// with 1. A 0 comes from KILL, the death of "zoz", an unknown category or a failed step, and does
// not by itself mean that the channel failed.
int orrx_parse_message(const char *source, const char *destination, const char *payload, int category, int length)
{
    OrrxErrorNo = 0;
    int handle = -1;
    // Finds the sender's entry without the fallback. Clearing the error matters because
    // orrx_recv_msg refuses to deliver while OrrxErrorNo is set.
    auto strict_entry = [&](bool clearUnknown) {
        handle = orrx_recv_find_entry_exact(source, 1);
        if (handle < 0 && clearUnknown)
            OrrxErrorNo = 0;
        return handle >= 0;
    };
    // Records the packet and leaves both states of the entry as they are; handle must have been
    // found first.
    auto save = [&](int cat) {
        OrrxHandleEntry &entry = OrrxMessage[handle];
        return orrx_recv_save_message(handle, destination, source, cat, payload, length, entry.recv_state,
                                      entry.send_state);
    };
    switch (category) {
    case ORRX_STATUS_Q:
        orrx_reply_status(source, destination);
        return 1;
    case ORRX_STATUS:
        // This is the mark that closes a burst, not a status of some peer, so it is not saved.
        if (std::strcmp(source, "zoz") == 0 && payload_equals(payload, length, "IDLE")) {
            if (!MultipleIntr)
                OrrxRecvedZozStatusIdle = 1;
            return 1;
        }
        if (strict_entry(true))
            save(category);
        return 1;
    case ORRX_KILL:
        // A sender that the environment does not list gets nothing done for it.
        handle = orrx_recv_find_entry_exact(source, 0);
        if (handle < 0) {
            std::fprintf(stderr, "orrx: KILL from unknown sender %s ignored\n", source);
            OrrxErrorNo = 0;
            return 1;
        }
        save_message_signal(handle, category, payload, length, OrrxMessage[handle].recv_state,
                            OrrxMessage[handle].send_state);
        // Runs after the text is recorded, so the callback can fetch it with orrx_recv_msg, and
        // before orrx_deinit ends the session.
        orrxP_call_callback(handle);
        orrx_deinit();
        return 0;
    case ORRX_ACCEPT:
    case ORRX_REJECT:
        if (!strict_entry(true))
            return 1;
        save(category);
        // State 4 is an invocation nobody waits for. Its entry is known by the invocation text
        // until ACCEPT brings the real address as payload; from then on packets are matched by
        // that address.
        if (OrrxMessage[handle].state == 4) {
            if (category == ORRX_ACCEPT) {
                OrrxMessage[handle].state = 1;
                orrx_util_strcpy(&OrrxMessage[handle].peer_address, payload);
            } else {
                orrxP_deinit_entry(handle);
                // Written after orrxP_deinit_entry, so that the entry shows the rejection whatever
                // that call did to the field.
                OrrxMessage[handle].recv_category = ORRX_REJECT;
                OrrxErrorNo = ORRX_E_INVOKE_FAILED;
            }
        }
        return 1;
    case ORRX_INTR:
        if (!strict_entry(true))
            return 1;
        save_message_signal(handle, category, payload, length, OrrxMessage[handle].recv_state,
                            OrrxMessage[handle].send_state);
        orrxP_call_callback(handle);
        return 1;
    case ORRX_CMD:
    case ORRX_CMD_ACKSENT: {
        handle = orrx_recv_find_entry_exact(source, 0);
        if (handle < 0) {
            OrrxErrorNo = 0;
            return 1;
        }
        if (refused_inside_stream(handle, source, destination, category))
            return 1;
        // Sent before the callback, so the sender has its ACK before the command runs. CMD_ACKSENT
        // comes from the queue and was acknowledged there.
        if (category == ORRX_CMD)
            orrx_send_packet_signal(source, destination, ORRX_ACK, nullptr, 0);
        // Saved as plain ORRX_CMD, so the callback and readers need not know of the queued
        // variant.
        int saved = save(ORRX_CMD);
        // Status 1 is answered as "BUSY". It is set before the callback, so a status query
        // dispatched during the command gets the right answer.
        orrx_set_status(1, "");
        if (saved)
            orrxP_call_callback(handle);
        return saved;
    }
    case ORRX_DONE:
    case ORRX_ERROR:
        // The error for an unknown sender is left set here, although the packet counts as handled.
        if (!strict_entry(false))
            return 1;
        if (save(category))
            orrxP_call_callback(handle);
        return 1;
    case ORRX_BEGIN:
    case ORRX_BEGIN_ACKSENT: {
        handle = orrx_recv_find_entry_exact(source, 0);
        if (handle < 0) {
            OrrxErrorNo = 0;
            return 1;
        }
        if (refused_inside_stream(handle, source, destination, category))
            return 1;
        if (category == ORRX_BEGIN)
            orrx_send_packet_signal(source, destination, ORRX_ACK, nullptr, 0);
        OrrxHandleEntry &entry = OrrxMessage[handle];
        // Receive state 2 opens the stream: DATA from this peer now goes to the stream buffer. The
        // text of BEGIN itself is kept in the entry.
        int saved = orrx_recv_save_message(handle, destination, source, ORRX_BEGIN, payload, length, 2,
                                           entry.send_state);
        // Must come before the callback, which may start reading at once and needs the buffer to
        // carry this source.
        begin_stream(source);
        orrx_set_status(1, "");
        if (saved)
            orrxP_call_callback(handle);
        return saved;
    }
    case ORRX_END:
    case ORRX_END_ACKSENT: {
        if (!strict_entry(true))
            return 1;
        OrrxHandleEntry &entry = OrrxMessage[handle];
        // Receive state 1 closes the stream; orrx_recv_read_data hands out the END once the
        // waiting chunks are used up. No callback runs, the reader finds out by reading.
        int saved = orrx_recv_save_message(handle, destination, source, ORRX_END, payload, length, 1,
                                           entry.send_state);
        InStream &stream = OrrxInStreamData;
        if (payload && length > 0) {
            stream.end_text.assign(payload, strnlen(payload, (size_t)length));
            stream.has_end_text = 1;
        } else {
            stream.end_text.clear();
            stream.has_end_text = 0;
        }
        if (category == ORRX_END)
            orrx_send_packet_signal(source, destination, ORRX_ACK, nullptr, 0);
        return saved;
    }
    case ORRX_DATA:
    case ORRX_STDERR:
    case ORRX_BROADCAST: {
        handle = orrx_recv_find_entry_exact(source, 0);
        if (handle < 0) {
            OrrxErrorNo = 0;
            return 1;
        }
        // Data of an open stream waits in the buffer for a reader; data outside one is announced
        // through the callback.
        int inStream = OrrxMessage[handle].recv_state == 2;
        int saved = save(category);
        if (saved && !inStream)
            orrxP_call_callback(handle);
        return saved;
    }
    case ORRX_SRVR_ERR:
        if (std::strcmp(source, "zoz") == 0) {
            orrxP_call_callback(-1);
            // Set after the callback, which could have overwritten it. orrx_wait, orrx_read_data
            // and orrx_recv_data then return 0 at once instead of reading on.
            OrrxErrorNo = ORRX_E_DAE_DEAD;
            return 0;
        }
        handle = find_entry_srvr_err(source);
        if (handle < 0)
            return 1;
        // Both states go to 0: the peer is gone, and a stream it had open no longer counts as
        // open.
        save_message_signal(handle, category, payload, length, 0, 0);
        // Without restart_on_exit the entry is given up, and the category is written afterwards so
        // that a waiting reader still sees SRVR_ERR. With it the entry is kept and goes to state
        // 2, unless it is in state 3.
        if (!OrrxMessage[handle].restart_on_exit) {
            orrxP_deinit_entry(handle);
            OrrxMessage[handle].recv_category = ORRX_SRVR_ERR;
        } else if (OrrxMessage[handle].state != 3) {
            OrrxMessage[handle].state = 2;
        }
        orrxP_call_callback(handle);
        return 1;
    case ORRX_ACK:
    case ORRX_NAK:
    case ORRX_QUERY:
        if (strict_entry(true))
            save(category);
        return 1;
    case ORRX_QUERY_Q:
        orrx_reply_query(source, destination, payload);
        return 1;
    case ORRX_ENABLE:
    case ORRX_DISABLE:
    case ORRX_NOTIFY: {
        // Only the environment and the parent control server names.
        const char *parent = orrx_option_value("-zoz_parentid");
        if (std::strcmp(source, "zoz") != 0 && !(parent && std::strcmp(source, parent) == 0) &&
            !OrrxDebugMode) {
            std::fprintf(stderr, "orrx: %s from %s ignored\n", category == ORRX_ENABLE ? "ENABLE" :
                         category == ORRX_DISABLE ? "DISABLE" : "NOTIFY", source);
            return 1;
        }
        // Cut at the first NUL, so padding counted in the length does not become part of the name.
        std::string text = payload ? std::string(payload, strnlen(payload, (size_t)length)) : "";
        if (category == ORRX_DISABLE)
            return orrxP_disable_server_protocal(text.c_str());
        if (category == ORRX_NOTIFY)
            return orrxP_notify(text.c_str());
        size_t blank = text.find(' ');
        if (blank == std::string::npos) {
            OrrxErrorNo = ORRX_E_DAE;
            return orrxP_enable_server_protocal(text.c_str(), nullptr);
        }
        // Split at the first blank: "name a b" passes "name" and "a b".
        return orrxP_enable_server_protocal(text.substr(0, blank).c_str(), text.c_str() + blank + 1);
    }
    case ORRX_FACK:
    case ORRX_FNAK:
    case ORRX_QUERYP:
    case ORRX_AACK:
    case ORRX_ANAK:
    case ORRX_DACK:
    case ORRX_DNAK:
    case ORRX_EACK:
    case ORRX_ENAK:
    case ORRX_EDONE:
    case ORRX_EERROR:
        return orrx_recv_save_file(category, payload, length);
    case ORRX_DETACH:
        if (!strict_entry(false))
            return 1;
        if (save(category)) {
            // Comes before the callback, which therefore runs when the process is already
            // disconnected.
            orrxP_disconnect_process(handle);
            orrxP_call_callback(handle);
        }
        return 1;
    default:
        OrrxErrorNo = ORRX_E_CATEGORY;
        return 0;
    }
}

int orrx_recv_msg(int handle, int *category, char *text_out, size_t size)
{
    // An error left by the last parse blocks delivery, so a caller cannot mistake an older text in
    // the entry for the new message.
    if (OrrxErrorNo)
        return 0;
    if (handle < 0 || handle >= kOrrxHandleCount) {
        OrrxErrorNo = ORRX_E_BAD_HANDLE;
        return 0;
    }
    OrrxHandleEntry &entry = OrrxMessage[handle];
    int disabled;
    // A disabled program is refused unless orrx_if_disabled reports this very handle.
    if (entry.program_name && orrx_if_disabled(&disabled, entry.program_name) && disabled != handle) {
        OrrxErrorNo = ORRX_E_DISABLED_HANDLE;
        return 0;
    }
    *category = entry.recv_category;
    const char *text = "";
    size_t length = 0;
    // These three keep their text in the shared OrrxSignalMsg, so a later one, from any peer,
    // replaces it. The entry's own recv_text is untouched.
    if (entry.recv_category == ORRX_KILL || entry.recv_category == ORRX_INTR || entry.recv_category == ORRX_SRVR_ERR) {
        text = OrrxSignalMsg;
        length = std::strlen(OrrxSignalMsg);
    } else if (entry.recv_text) {
        text = entry.recv_text;
        length = (size_t)entry.recv_length;
    }
    // With size 0 just the category is wanted and text_out may be null, as orrx_wait calls it.
    if (size == 0)
        return 1;
    // A long text is cut without an error: 10 bytes into a size of 8 give 7 and the NUL.
    // orrx_recv_msg_size tells beforehand what is needed.
    if (length >= size)
        length = size - 1;
    std::memcpy(text_out, text, length);
    text_out[length] = '\0';
    return 1;
}

// Counts the closing NUL, so the result is at least 1 and a buffer of that size receives the text
// uncut. It holds until the next packet changes the entry.
size_t orrx_recv_msg_size(int handle)
{
    if (handle < 0 || handle >= kOrrxHandleCount)
        return 1;
    const OrrxHandleEntry &entry = OrrxMessage[handle];
    if (entry.recv_category == ORRX_KILL || entry.recv_category == ORRX_INTR || entry.recv_category == ORRX_SRVR_ERR)
        return std::strlen(OrrxSignalMsg) + 1;
    return entry.recv_text ? (size_t)entry.recv_length + 1 : 1;
}

// Delivers one chunk, reading packets until one is waiting or the stream has ended. A chunk too
// long for the limit stays in the buffer and its length is returned with the 0, so the caller can
// come back with more room.
int orrx_recv_read_data(int handle, int *category, char *buffer, int limit, int *length)
{
    if (OrrxDebugMode)
        return orrx_debug_read_data(handle, category, buffer, limit, length);
    OrrxHandleEntry &entry = OrrxMessage[handle];
    InStream &stream = OrrxInStreamData;
    if (!entry.peer_address || stream.source != entry.peer_address) {
        OrrxErrorNo = ORRX_E_STREAM_SRC_NOT_MATCH;
        return 0;
    }
    // While this is set, packets from this peer are dispatched, and those of others are queued
    // unless urgent. Each way out of the loop must reset it, or later reads would still favour
    // this peer.
    orrx_queue_set_outband(handle, nullptr);
    while (!chunk_waiting()) {
        // Looked at after the test for chunks, so data that came before the END is delivered
        // first.
        if (entry.recv_state != 2) {
            // The END arrived already: hand it out.
            orrx_queue_reset_outband();
            *category = ORRX_END;
            copy_end_text(buffer, limit, length);
            stream.buffer.clear();
            stream.read_position = 0;
            return 1;
        }
        // Cleared before each packet, so the test for SRVR_ERR below sees what this read brought
        // and not an older category.
        entry.recv_category = 0;
        // A 0 alone may come from the handling of a packet; the loop gives up when the read itself
        // failed as well.
        if (!orrx_recv_read_and_parse_message(0) && orrx_recv_read_failed()) {
            orrx_queue_reset_outband();
            return 0;
        }
        if (entry.recv_category == ORRX_SRVR_ERR) {
            orrx_queue_reset_outband();
            *category = ORRX_SRVR_ERR;
            return 0;
        }
    }
    orrx_queue_reset_outband();
    *category = ORRX_DATA;
    return take_chunk(buffer, limit, length, 0);
}

// The END was parsed already, so the channel is not read: the remaining chunks come from the
// buffer.
static int read_data_after_stream(int handle, int *category, char *buffer, int limit, int *length)
{
    OrrxHandleEntry &entry = OrrxMessage[handle];
    InStream &stream = OrrxInStreamData;
    if (!entry.peer_address || stream.source != entry.peer_address) {
        OrrxErrorNo = ORRX_E_STREAM_SRC_NOT_MATCH;
        return 0;
    }
    *category = ORRX_DATA;
    if (!take_chunk(buffer, limit, length, 0))
        return 0;
    // Length 0 with nothing left is the end of the stream. Calling again gives the END and its
    // text once more, as end_text is kept.
    if (*length == 0 && unread() == 0) {
        stream.buffer.clear();
        stream.read_position = 0;
        *category = ORRX_END;
        copy_end_text(buffer, limit, length);
    }
    return 1;
}

int orrx_read_data(int handle, int *category, char *buffer, size_t size, int *length)
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return 0;
    if (handle < 0 || handle >= kOrrxHandleCount) {
        OrrxErrorNo = ORRX_E_BAD_HANDLE;
        return 0;
    }
    // A larger size would turn negative as an int, and take_chunk reads a negative limit as no
    // limit at all.
    int limit = size > (size_t)INT32_MAX ? INT32_MAX : (int)size;
    if (OrrxMessage[handle].recv_state == 2 || OrrxDebugMode)
        return orrx_recv_read_data(handle, category, buffer, limit, length);
    return read_data_after_stream(handle, category, buffer, limit, length);
}

// Takes the path that can read the channel whatever the receive state; orrx_read_data chooses by
// that state.
int orrx_recv_data(int handle, int *category, char *buffer, int limit, int *length)
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return 0;
    if (handle < 0 || handle >= kOrrxHandleCount) {
        OrrxErrorNo = ORRX_E_BAD_HANDLE;
        return 0;
    }
    return orrx_recv_read_data(handle, category, buffer, limit, length);
}

int orrx_recv_read_and_parse_message_zoz(int socket)
{
    char *buffer = nullptr;
    int length = 0;
    if (!orrx_read_packet(socket, &buffer, &length))
        return 0;
    int saved = OrrxDebugMode;
    OrrxDebugMode = 0; // the daemon socket always carries packets
    char *destination, *source, *payload;
    int category, payloadLength;
    int result = orrx_recv_parse_message(buffer, length, &destination, &source, &category, &payload, &payloadLength);
    // Restored before the dispatch, so orrx_parse_message and the callbacks run in the caller's
    // mode.
    OrrxDebugMode = saved;
    if (result)
        result = orrx_parse_message(source, destination, payload, category, payloadLength);
    // Released after the dispatch, because source, destination and payload all point into this
    // buffer.
    qcl_free(buffer);
    return result;
}
