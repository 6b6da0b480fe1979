// The server main loop: announce the process as idle, then read and dispatch
// packets for the rest of its life. SIGUSR1 bursts are served when the
// self-pipe of the signal handler becomes readable.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/select.h>
#include <unistd.h>

#include "orrx/orrx_internal.h"

int OrrxTraceMode = 0;

namespace {

int waitPeriod = 0;
void (*signalCheck)() = nullptr;

void count_down(const char *what, int seconds)
{
    for (int left = seconds; left > 0; --left) {
        std::fprintf(stderr, "...waiting to %s for %d %s\n", what, left, left == 1 ? "second" : "seconds");
        orrx_sleep(1, 0);
    }
}

void wait_on_exit()
{
    for (int left = waitPeriod; left > 0; --left) {
        std::fprintf(stderr, "...waiting to exit %d %s\n", left, left == 1 ? "second" : "seconds");
        orrx_sleep(1, 0);
    }
    std::fprintf(stderr, "...exiting now!\n\n");
}

// End of input on the main channel ends the program as a KILL from the
// environment would, instead of spinning on a descriptor that stays readable.
[[noreturn]] void end_of_input()
{
    int handle = orrxP_find_entry_exact("zoz", 0);
    if (handle >= 0) {
        OrrxMessage[handle].recv_category = ORRX_KILL;
        OrrxSignalMsg[0] = '\0';
        orrxP_call_callback(handle);
    }
    orrx_deinit();
    std::exit(0);
}

} // namespace

void orrx_set_signal_check(void (*check)()) { signalCheck = check; }

void KVnvtMainLoop()
{
    const char *mode = std::getenv("ZVKELVO_DEBUG_MODE");
    if (mode && (std::strstr(mode, "ipc") || std::strstr(mode, "all"))) {
        OrrxTraceMode = 1;
        std::fprintf(stderr, "ZVKELVO_DEBUG_MODE=%s\n", mode);
    }
    if (mode && (std::strstr(mode, "wait") || std::strstr(mode, "all"))) {
        const char *period = std::getenv("WAIT_PERIOD");
        waitPeriod = period ? std::atoi(period) : 0;
        count_down("start", waitPeriod);
        std::fprintf(stderr, "...starting now!\n");
        std::atexit(wait_on_exit);
    }
    if (!orrx_send_packet("zoz", OrrxSrcString, ORRX_STATUS, "IDLE", 0))
        return;
    for (;;) {
        while (orrx_queue_has_msg())
            if (!orrx_recv_read_and_parse_message(0) && OrrxErrorNo) {
                std::fprintf(stderr, "<orrx_nvt_proc_queued_msg(pid=%u> FAILED: OrrxErrorNo=%d\n",
                             (unsigned)getpid(), OrrxErrorNo);
                break;
            }
        if (orrx_input_ended())
            end_of_input();
        fd_set readable;
        FD_ZERO(&readable);
        int input = orrx_read_descriptor();
        int signals = orrx_signal_pipe_descriptor();
        int highest = -1;
        if (OrrxChanType != 3 && input >= 0 && input < FD_SETSIZE) {
            FD_SET(input, &readable);
            highest = input;
        }
        if (signals >= 0 && signals < FD_SETSIZE) {
            FD_SET(signals, &readable);
            highest = std::max(highest, signals);
        }
        // The stop signals are held off from the check until the wait: one
        // that arrives in between is delivered as the wait begins and ends
        // it, instead of waiting for the next packet.
        sigset_t stops, before;
        sigemptyset(&stops);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&stops, sig);
        sigprocmask(SIG_BLOCK, &stops, &before);
        if (signalCheck)
            signalCheck();
        int ready = pselect(highest + 1, &readable, nullptr, nullptr, nullptr, &before);
        int waitError = errno;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (ready < 0) {
            if (waitError == EINTR)
                continue;
            errno = waitError;
            break;
        }
        if (signals >= 0 && FD_ISSET(signals, &readable))
            orrx_util_poll_sigusr1();
        // A command that polled the channel while it ran may have queued the
        // packets after it and met the end of the input: the top of the loop
        // runs those first and only then ends the server.
        if (input >= 0 && FD_ISSET(input, &readable) && !orrx_input_ended()) {
            if (!orrx_recv_read_and_parse_message(0) && OrrxErrorNo)
                std::fprintf(stderr, "<orrx_nvt_stdin_handler_xt> FAILED, OrrxErrorNo=%d\n", OrrxErrorNo);
        }
    }
    std::fprintf(stderr, "<KVnvtMainLoop> input error, errno=%d\n", errno);
    std::exit(1);
}
