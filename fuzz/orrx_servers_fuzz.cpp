// The clients of the environment's servers under libFuzzer: the status
// window (process lists, session numbers, retrieve replies), the help viewer
// (status answers and replies to its requests), the servers kept by one
// handle, the graphics stream and the debugger peer, each reading what arbitrary bytes make of
// the environment's and the servers' packets.
//
// Input: one byte choosing the client calls (bits 0-4), then records. A
// record is an operation byte and a length byte and that many bytes; the
// operation's bits 0-4 choose the category word and bits 5-7 the sender, and
// the bytes are the packet's payload (a sender of 7 writes them unframed).
// The environment's KILL, which ends the process, is not among the words.
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orrx/graphics.h"
#include "orrx/orrx.h"
#include "orrx/servers.h"

namespace {

const char *const kWords[] = {"STATUS", "ACCEPT", "REJECT", "DONE", "DATA", "ERROR", "SRVR_ERR", "ACK",
                              "NAK", "QUERYP", "NOTIFY", "INTR", "CMD", "BEGIN", "END", "STATUS?"};
const char *const kSenders[] = {"zoz", "500@h", "800@h", "900@h", "700@h", "990@h", "stranger@h"};

std::string channel_bytes(const uint8_t *data, size_t size)
{
    std::string out;
    size_t at = 1;
    while (at + 2 <= size) {
        uint8_t operation = data[at];
        size_t length = std::min((size_t)data[at + 1], size - at - 2);
        std::string bytes((const char *)data + at + 2, length);
        at += 2 + length;
        size_t sender = operation >> 5;
        if (sender == 7) {
            out += bytes;
            continue;
        }
        std::string body = std::string("me ") + kSenders[sender] + " " +
                           kWords[(operation & 31) % (sizeof kWords / sizeof kWords[0])] +
                           (bytes.empty() ? "" : " " + bytes);
        size_t total = (6 + body.size() + 3) / 4 * 4;
        body.append(total - 6 - body.size(), '\0');
        char count[16];
        std::snprintf(count, sizeof count, "%06zu", total - 6);
        out += count + body;
    }
    return out;
}

// A busy graphics server would delay the BEGIN by a second a try.
int stop_retries() { return 1; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::string bytes = channel_bytes(data, size);
    int input = memfd_create("orrx_servers_fuzz", 0);
    int output = open("/dev/null", O_WRONLY);
    if (input < 0 || output < 0 || write(input, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
        std::abort();
    lseek(input, 0, SEEK_SET);
    reinit_orrx();
    orrx_set_channel_descriptors(input, output);
    std::string words[] = {"zvkelvosim", "-zoz_parentid", "env@h", "-zoz_parentname", "env"};
    char *argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data(), nullptr};
    int argc = 5, parent = -1;
    if (orrx_init(&argc, argv, &parent)) {
        orrx_graphics_set_stop_check(stop_retries);
        // Every call ends when the input does: its waits stop at a failed read.
        int choice = data[0];
        char value[16];
        int busy = 0;
        char message[32];
        for (int round = 0; round < 4 && !orrx_input_ended(); ++round) {
            if (choice & 1) {
                int session = orrx_open_status_session(-1);
                orrx_status_display_de(session, round, "l", -1, nullptr, "text", 0, 0, nullptr, nullptr);
                orrx_status_retrieve("title", sizeof value, value);
                orrx_status_get_error_message();
            }
            if (choice & 2) {
                orrx_help_invoke();
                orrx_help_open("topic", round % 2 ? "book" : "", &busy, message, sizeof message);
                orrx_help_manual("manual", &busy, message, sizeof message);
            }
            if (choice & 4) {
                orrx_instrument_invoke();
                orrx_instrument_invoke_old();
            }
            if (choice & 16) {
                std::string command;
                if (orrx_debugger_start())
                    for (int i = 0; i < 4 && orrx_debugger_read(&command); ++i)
                        orrx_debugger_send(command.c_str());
                orrx_debugger_kill();
            }
            if (choice & 8) {
                orrx_graphics_invoke();
                orrx_graphics_begin_data();
                orrx_graphics_identify("b");
                orrx_graphics_mode(round);
                orrx_graphics_open(orrx_graphics_get_handle(), message, sizeof message);
                orrx_graphics_end_data();
            }
        }
    }
    reinit_orrx();
    close(input);
    close(output);
    return 0;
}
