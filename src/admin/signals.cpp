// Per-process preparation and signal handling. Handlers only leave a note
// (reporting, allocating or exiting inside a handler is not safe); the note is
// acted on by the periodic check and between the run steps. Faults that cannot
// return to the program (segmentation, bus, illegal instruction, arithmetic)
// write their report with plain system calls and end the process at once.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "admin/admin.h"
#include "parser/parser.h"

namespace {

volatile sig_atomic_t pendingKill = 0;
volatile sig_atomic_t pendingFatal = 0;

const int kHandledSignals[] = {SIGFPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGILL, SIGBUS, SIGSEGV};

// Async-signal-safe appends into a fixed buffer.
struct SafeText {
    char buffer[512];
    size_t length = 0;
    void add(const char *text)
    {
        while (text && *text && length + 1 < sizeof buffer)
            buffer[length++] = *text++;
    }
    void add_number(int n)
    {
        char digits[16];
        int count = 0;
        unsigned value = n < 0 ? (unsigned)-n : (unsigned)n;
        do {
            digits[count++] = (char)('0' + value % 10);
            value /= 10;
        } while (value && count < 15);
        if (n < 0)
            add("-");
        while (count > 0 && length + 1 < sizeof buffer)
            buffer[length++] = digits[--count];
    }
};

[[noreturn]] void fatal_fault(int sig)
{
    SafeText text;
    text.add("\nError detected by ");
    text.add(gProgramName ? gProgramName : "the simulator");
    if (gCircuit && gCircuit->StageName) {
        text.add(" during ");
        text.add(gCircuit->StageName);
    }
    text.add(".\n    Program exited due to:\n        ");
    text.add(signal_to_string(sig));
    text.add(" (signal ");
    text.add_number(sig);
    text.add(")\n");
    ssize_t written = write(STDOUT_FILENO, text.buffer, text.length);
    (void)written;
    _exit(255);
}

void install(int sig, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

} // namespace

void top_level_signal_handler(int sig)
{
    if (sig == SIGINT || sig == SIGTERM) {
        // Only the first interrupt counts.
        install(SIGINT, SIG_IGN);
        install(SIGTERM, SIG_IGN);
        pendingKill = 1;
        if (gCircuit)
            gCircuit->KillRequested = 1;
        return;
    }
    if (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE)
        fatal_fault(sig);
    pendingFatal = sig;
}

int SignalPending() { return pendingKill || pendingFatal; }

void HandlePendingSignals()
{
    if (pendingFatal) {
        int sig = pendingFatal;
        pendingFatal = 0;
        PrintErrorMessages(10, nullptr, "    Program exited due to:\n        %s (signal %d)", signal_to_string(sig), sig);
    }
    if (pendingKill || (gCircuit && gCircuit->KillRequested)) {
        if (gCircuit && gCircuit->KillDeferred)
            return; // carried out by set_kill_active(1)
        kill_quorix();
    }
}

void kill_quorix()
{
    install(SIGINT, SIG_IGN);
    install(SIGTERM, SIG_IGN);
    pendingKill = 0;
    if (gCircuit)
        gCircuit->KillRequested = 0;
    PrintErrorMessages(1, nullptr, "    Program stopped by user.");
    std::exit(Quit());
}

void set_kill_active(int active)
{
    if (!gCircuit)
        return;
    if (gCircuit->KillRequested || pendingKill)
        kill_quorix();
    gCircuit->KillDeferred = active ? 0 : 1;
}

void PreInitialize()
{
    CleanUpParser();
    lib_release_components();
    clean_up_caches();
    lib_reset();
    initialize_device_descriptors();
    for (int sig : kHandledSignals)
        install(sig, top_level_signal_handler);
}
