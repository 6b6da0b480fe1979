// The packet channel of server mode under libFuzzer: framing, the header
// split, dispatch by category, incoming streams, the message queue, waits for
// acknowledgements and the command server's dispatch, fed from arbitrary
// bytes. The command server runs with an interpreter table of its own whose
// commands answer, read the channel while they run (as a command that waits
// for a reply does), poll it as a busy command does, or send a stream back.
//
// Input: one flag byte (bit 0: the typed-line debug channel instead of
// packets), then records. A record is an operation byte and a length byte
// (255: two more bytes of length follow, low first) and that many bytes. An
// operation byte divisible by 8 writes the bytes as they are; any other frames
// them as the payload of one packet (or one typed line) whose category word
// is chosen by its bits 3-7 and 1 and whose sender by its bit 2.
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "genserver/genserver.h"
#include "orrx/orrx.h"

namespace {

const char *const kWords[] = {
    "STATUS?", "STATUS", "KILL", "ACCEPT", "REJECT", "INTR", "CMD", "DONE", "BEGIN", "END", "DATA", "ERROR",
    "SRVR_ERR", "ACK", "INVOKE", "NAK", "QUERY?", "QUERY", "ENABLE", "DISABLE", "NOTIFY", "PING", "STDERR",
    "FACK", "FNAK", "QUERYP?", "QUERYP", "DETACH", "AACK", "ANAK", "DACK", "DNAK", "EACK", "ENAK", "EDONE",
    "EERROR", "BROADCAST", "CMD_ACKSENT", "BEGIN_ACKSENT", "END_ACKSENT", "FEOF", "NONE", "WHATEVER"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

// A KILL ends the process in the program; here it ends the input instead.
struct Killed {};
void kill_hook(const char *, int, const char *) { throw Killed{}; }

GenserverAnswer text_answer(const char *text)
{
    GenserverAnswer answer;
    answer.kind = GenserverAnswer::String;
    answer.text = text;
    return answer;
}

int fake_initialize(const VocDef *, int, const char *) { return 1; }
int fake_vocabulary_exists(const char *name) { return std::strcmp(name, "KSL") == 0; }
int fake_load_file(const char *, const char *, const char *) { return 1; }
int fake_is_function(const char *, const char *word)
{
    for (const char *known : {"SIM_run", "SIM_err", "SIM_blank", "SIM_five", "SIM_wait", "SIM_busy", "SIM_send",
                              "SIM_fail", "SIM_DATA_BLOCK"})
        if (std::strcmp(word, known) == 0)
            return 1;
    return 0;
}

int fake_call_command(const char *, const char *function, int sender, const char *text, GenserverAnswer *answer)
{
    if (std::strcmp(function, "SIM_fail") == 0)
        return 0;
    if (std::strcmp(function, "SIM_wait") == 0) {
        for (int i = 0; i < 3; ++i)
            orrx_recv_read_and_parse_message(0);
    } else if (std::strcmp(function, "SIM_busy") == 0) {
        genserver_poll_interrupts();
    } else if (std::strcmp(function, "SIM_send") == 0) {
        // A reply of its own: a stream, each step waiting for its ACK.
        if (orrx_send_msg(sender, ORRX_BEGIN, "reply", 0)) {
            orrx_send_msg(sender, ORRX_DATA, text, 0);
            orrx_send_msg(sender, ORRX_END, "reply", 0);
        }
        *answer = text_answer(" ");
        return 1;
    }
    if (std::strcmp(function, "SIM_five") == 0) {
        answer->kind = GenserverAnswer::Integer;
        answer->integer = 5;
        return 1;
    }
    *answer = text_answer(std::strcmp(function, "SIM_err") == 0     ? "Ebad"
                          : std::strcmp(function, "SIM_blank") == 0 ? " "
                                                                    : "Dok");
    return 1;
}

int fake_call_data(const char *, const char *, int, int, const char *, GenserverAnswer *answer)
{
    *answer = text_answer("D");
    return 1;
}

const GenserverInterpreter kFake = {fake_initialize, fake_vocabulary_exists, fake_load_file, fake_is_function,
                                    fake_call_command, fake_call_data};

// Turns the records into the bytes the channel carries.
std::string channel_bytes(const uint8_t *data, size_t size, bool debug)
{
    std::string out;
    size_t at = 1;
    while (at + 2 <= size) {
        uint8_t operation = data[at];
        size_t length = data[at + 1];
        at += 2;
        if (length == 255 && at + 2 <= size) {
            length = data[at] | (size_t)data[at + 1] << 8;
            at += 2;
        }
        length = std::min(length, size - at);
        std::string bytes((const char *)data + at, length);
        at += length;
        if (operation % 8 == 0) {
            out += bytes;
            continue;
        }
        const char *word = kWords[((operation >> 3) | (operation & 2) << 4) % kWordCount];
        const char *source = operation & 4 ? "peer@host" : "zoz";
        if (debug) {
            out += std::string(word) + (bytes.empty() ? "" : " " + bytes) + "\n";
            continue;
        }
        std::string body = std::string("me ") + source + " " + word + (bytes.empty() ? "" : " " + bytes);
        size_t total = (6 + body.size() + 3) / 4 * 4;
        body.append(total - 6 - body.size(), '\0');
        char count[16];
        std::snprintf(count, sizeof count, "%06zu", (total - 6) % 1000000);
        out += count + body;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    bool debug = data[0] & 1;
    std::string bytes = channel_bytes(data, size, debug);
    int input = memfd_create("packet_fuzz", 0);
    int output = open("/dev/null", O_WRONLY);
    if (input < 0 || output < 0 || write(input, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) {
        std::abort();
    }
    lseek(input, 0, SEEK_SET);

    reinit_genserver();
    reinit_orrx();
    orrx_set_channel_descriptors(input, output);
    genserver_set_interpreter(&kFake);
    genserver_set_kill_hook(kill_hook);
    setenv("KSL_PATH", ".", 1);
    setenv("ZVKELVOSIM_KSL", "sim.ksl", 1);
    std::string program = "zvkelvosim", option = "-zoz_debug";
    char *argv[] = {program.data(), debug ? option.data() : nullptr, nullptr};
    int argc = debug ? 2 : 1;
    genserver_init("zvkelvosim", "SIM", &argc, argv, nullptr, nullptr, 0, 0, 0);
    ORRXenable();
    try {
        // The main loop's work without its wait: every read consumes input,
        // so the loop ends with the input; the bound only guards against a
        // fault that would make it spin.
        for (int step = 0; step < 100000 && !orrx_input_ended(); ++step) {
            orrx_recv_read_and_parse_message(0);
            for (int queued = 0; queued < 1000 && orrx_queue_has_msg(); ++queued)
                orrx_recv_read_and_parse_message(0);
        }
    } catch (const Killed &) {
    }
    reinit_genserver();
    reinit_orrx();
    close(input);
    close(output);
    return 0;
}
