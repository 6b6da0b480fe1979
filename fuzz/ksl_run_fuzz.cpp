// Compiles and runs arbitrary text as an extension-language script: the
// compiler, the token-file writer and loader, the run-time machine and the
// built-in library must refuse bad programs with a message, never crash and
// never leak, and leave the interpreter ready for the next script. Odd-sized
// inputs run through a token file (written, loaded and run there), the others
// straight from the compiled text.
//
// The script runs in a sandbox: the words that reach the file system, the
// environment, other programs, standard input or the clock's sleep are
// deleted before each run, so no input touches anything outside the process.
// A script may loop for ever (while (1) ;): an alarm raises the run-time's
// interrupt request after kRunSeconds, and the debugger hook the run loop
// hands an interrupt to cancels the execution and every run around it.
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "ksl/token_file.h"
#include "qcl/aerr.h"

namespace {
constexpr long kRunMicroseconds = 200000;
constexpr long kTickMicroseconds = 10000;

// Words with effects outside the interpreter's own memory.
const char *const kOutsideWords[] = {
    "chdir", "chmod", "get_dir_files", "fopen", "freopen", "fgets", "fclose", "mkdir", "remov", "remove", "rename",
    "setenv", "sleep", "system", "tmpnam", "load", "read_file", "getwebbrowser", "ksl_rm", "ksl_cp", "ksl_chmod",
    "ksl_move", "ksl_copy", "ksl_mkdir", "ksl_gprj_init", "ksl_gprj_create", "ksl_freedir_space", "ksl_dirsize",
    "debugger", "set_debug", "set_break", "set_break_in", "delete_break"};

volatile std::sig_atomic_t expired = 0;

void alarm_tick(int)
{
    expired = 1;
    ArunInterrupted = 1;
}

// The run loop hands an interrupt to the debugger hook; past the script's time
// the answer is to cancel the execution, and the request is raised again so
// that every run the cancellation returns into (a loop around "execute") is
// cancelled at its next operation as well.
int cancel_when_expired()
{
    if (!expired)
        return 1;
    ArunInterrupted = 1;
    return 0;
}

void set_alarm(long first, long interval)
{
    struct itimerval timer {};
    timer.it_value.tv_usec = first;
    timer.it_interval.tv_usec = interval;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void sandbox()
{
    Value *vocabulary = avoc_find("KSL");
    for (const char *name : kOutsideWords)
        avoc_delete_word(vocabulary, name);
    aval_free_value(vocabulary);
}

bool initialise()
{
    autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    FILE *sink = std::fopen("/dev/null", "w");
    autil_set_output_streams(sink, sink);
    struct sigaction action {};
    action.sa_handler = alarm_tick;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialised = initialise();
    static std::string path = "/tmp/ksl_run_fuzz." + std::to_string(getpid()) + ".ktf";
    (void)initialised;
    // Every script starts from the base vocabulary alone: what an earlier one
    // defined or deleted is gone.
    autil_restart();
    sandbox();
    std::string text(reinterpret_cast<const char *>(data), size);
    int lists = aprg_num_lists();
    ArunDebugger = cancel_when_expired;
    expired = 0;
    ArunInterrupted = 0;
    set_alarm(kRunMicroseconds, kTickMicroseconds);
    if (size % 2 == 0) {
        autil_perform("KSL", text.c_str());
    } else if (agram_compile_comd(text.c_str(), path.c_str()) && text.c_str()[0]) {
        aload_file(path.c_str(), "KSL");
    }
    set_alarm(0, 0);
    ArunDebugger = nullptr;
    ArunDebugEnabled = 0;
    ArunHalted = 0;
    ArunInterrupted = 0;
    aerr_clear();
    std::remove(path.c_str());
    if (aprg_num_lists() != lists)
        __builtin_trap();
    return 0;
}
