// Library state: the handle table, the own address, the channel chosen by the
// -zoz_ options, start-up and the orderly farewell.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include "orrx/graphics.h"
#include "orrx/orrx_internal.h"
#include "orrx/servers.h"
#include "qcl/qcl.h"

int Initialized = 0;
int OrrxChanType = 2;
int OrrxChanMode = 0;
int SockFd = 0;
int OrrxStatus = 0;
int OrrxParentHandle = -1;
char OrrxSrcString[256];
char LocalHostName[256];
char MyPid[32];
char OrrxProgramName[256];
char OrrxStatusString[kOrrxStatusTextSize];
OrrxHandleEntry OrrxMessage[kOrrxHandleCount];
OrrxFileEntry OrrxFile[kOrrxFileSlots];
OrrxCallback InputCallbackFunction = nullptr;
const char *OrrxOutfilePrefix = nullptr;

namespace {

// How long the farewell waits for the environment's acknowledgement, which
// an environment sends at once: the process has nothing left to do.
constexpr int kFarewellWaitMs = 5000;

struct OrrxOption {
    const char *name;
    int values;     // words that follow the option
    char *value;    // owned copy of the first value, or "1" for a flag
    int given;
};

OrrxOption OrrxArgs[] = {
    {"-zoz_asciionly", 0, nullptr, 0}, {"-zoz_debug", 0, nullptr, 0},   {"-zoz_disable", 1, nullptr, 0},
    {"-zoz_enable", 2, nullptr, 0},    {"-zoz_noheader", 0, nullptr, 0}, {"-zoz_outfile", 1, nullptr, 0},
    {"-zoz_parentid", 1, nullptr, 0},  {"-zoz_parentname", 1, nullptr, 0}, {"-zoz_display", 1, nullptr, 0},
    {"-zoz_sockfd", 1, nullptr, 0},    {"-zoz_nochan", 0, nullptr, 0},   {"-zoz_sleep", 1, nullptr, 0},
    {"-zoz_stderr", 0, nullptr, 0},
};

int inputDescriptor = 0;
int outputDescriptor = 1;
// Set while the packets write to a descriptor of their own and standard
// output points at standard error.
bool guardedOutput = false;

void free_options()
{
    for (OrrxOption &option : OrrxArgs) {
        qcl_free(option.value);
        option.value = nullptr;
        option.given = 0;
    }
}

OrrxOption *find_option(const char *name)
{
    for (OrrxOption &option : OrrxArgs)
        if (std::strcmp(option.name, name) == 0)
            return &option;
    return nullptr;
}

// Takes the -zoz_ options out of the argument vector; the enable option's
// second word (the address) is handled at once, as is -zoz_disable.
int orrx_init_orrx_args(int *argc, char **argv)
{
    for (int i = 1; i < *argc;) {
        OrrxOption *option = find_option(argv[i]);
        if (!option) {
            ++i;
            continue;
        }
        if (i + option->values >= *argc && option->values > 0)
            break; // a value-taking option as the last argument ends parsing
        option->given = 1;
        if (option->values > 0 && !orrx_util_strcpy(&option->value, argv[i + 1]))
            return 0;
        if (std::strcmp(option->name, "-zoz_disable") == 0)
            orrxP_disable_server_protocal(argv[i + 1]);
        else if (std::strcmp(option->name, "-zoz_enable") == 0)
            orrxP_enable_server_protocal(argv[i + 1], argv[i + 2]);
        orrx_util_compress_args(argv, i, argc, 1 + option->values);
    }
    if (find_option("-zoz_sockfd")->given)
        OrrxChanType = 0;
    else if (find_option("-zoz_parentid")->given)
        OrrxChanType = 1;
    else if (find_option("-zoz_nochan")->given)
        OrrxChanType = 3;
    else
        OrrxChanType = 2;
    OrrxOutfilePrefix = find_option("-zoz_outfile")->value;
    return 1;
}

} // namespace

const char *orrx_option_value(const char *name)
{
    OrrxOption *option = find_option(name);
    if (!option || !option->given)
        return nullptr;
    return option->value ? option->value : "1";
}

void orrx_set_channel_descriptors(int input, int output)
{
    inputDescriptor = input;
    outputDescriptor = output;
}

int orrx_input_descriptor() { return inputDescriptor; }

int orrx_keep_packets_from_stray_output()
{
    // The debug channel prints readable lines on standard output by design,
    // and the socket and no-channel forms write no packets there.
    if (OrrxDebugMode || (OrrxChanType != 1 && OrrxChanType != 2) || outputDescriptor != 1)
        return 1;
    std::fflush(stdout);
    const int packets = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (packets < 0)
        return 0;
    if (dup2(2, 1) < 0) {
        close(packets);
        return 0;
    }
    outputDescriptor = packets;
    guardedOutput = true;
    return 1;
}

void orrx_restore_standard_output()
{
    if (!guardedOutput)
        return;
    std::fflush(stdout);
    if (dup2(outputDescriptor, 1) >= 0) {
        close(outputDescriptor);
        outputDescriptor = 1;
        guardedOutput = false;
    }
}

// The socket channel reads and writes the one descriptor; without a channel
// nothing is written at all.
int orrx_read_descriptor() { return OrrxChanType == 0 ? SockFd : inputDescriptor; }
int orrx_write_descriptor()
{
    if (OrrxChanType == 0)
        return SockFd;
    return OrrxChanType == 3 ? -1 : outputDescriptor;
}

int orrx_chan_type() { return OrrxChanType; }
int orrx_get_chan_mode() { return OrrxChanMode; }

int orrx_set_chan_mode(int mode)
{
    char text[64];
    std::snprintf(text, sizeof text, "set_chan_mode %d", mode);
    if (!orrx_send_zoz_cmd(text))
        return 0;
    OrrxChanMode = mode;
    return 1;
}

int orrx_set_callback(OrrxCallback function)
{
    if (!Initialized) {
        OrrxErrorNo = ORRX_E_NOT_INIT;
        return 0;
    }
    InputCallbackFunction = function;
    return 1;
}

int orrx_if_asciionly() { return orrx_option_value("-zoz_asciionly") || orrx_option_value("-zoz_debug") ? 1 : 0; }

int orrx_get_parent_info(char *name_out, char *address_out)
{
    const char *name = orrx_option_value("-zoz_parentname");
    const char *address = orrx_option_value("-zoz_parentid");
    std::strcpy(name_out, name ? name : "");
    std::strcpy(address_out, address ? address : "");
    return 1;
}

int orrx_sleep(int seconds, int milliseconds)
{
    struct timeval wait = {seconds, milliseconds * 1000};
    select(0, nullptr, nullptr, nullptr, &wait);
    return 1;
}

int orrx_init(int *argc, char **argv, int *parent_handle)
{
    if (Initialized) {
        *parent_handle = OrrxParentHandle;
        return 1;
    }
    if (*argc > 0 && argv[0])
        std::snprintf(OrrxProgramName, sizeof OrrxProgramName, "%.255s", argv[0]);
    else
        std::snprintf(OrrxProgramName, sizeof OrrxProgramName, "Process %d", (int)getpid());
    for (int i = 1; i + 1 < *argc; ++i)
        if (std::strcmp(argv[i], "-zoz_sleep") == 0 && std::atoi(argv[i + 1]) > 0)
            orrx_sleep(std::atoi(argv[i + 1]), 0);
    if (gethostname(LocalHostName, sizeof LocalHostName - 1) != 0) {
        OrrxErrorNo = ORRX_E_GETHOSTNAME;
        return 0;
    }
    LocalHostName[sizeof LocalHostName - 1] = '\0';
    std::snprintf(MyPid, sizeof MyPid, "%u", (unsigned)getpid());
    std::snprintf(OrrxSrcString, sizeof OrrxSrcString, "%.31s@%.200s", MyPid, LocalHostName);
    for (int i = 0; i < kOrrxHandleCount; ++i)
        orrxP_deinit_entry(i);
    for (OrrxFileEntry &slot : OrrxFile) {
        slot.state = 0;
        slot.remote_handle = -1;
    }
    OrrxStatusString[0] = '\0';
    OrrxErrorNo = 0;
    if (!orrx_init_orrx_args(argc, argv))
        return 0;
    orrx_debug_init(orrx_option_value("-zoz_debug") ? 1 : 0);
    if (OrrxChanType == 0)
        SockFd = inputDescriptor;
    // A peer that closes its end must show as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    int handle = -1;
    if (!orrxP_get_new_orrxHandle(&handle))
        return 0;
    const char *parent = orrx_option_value("-zoz_parentid");
    OrrxParentHandle = -1;
    if (parent && std::strcmp(parent, "zoz") != 0) {
        OrrxHandleEntry &entry = OrrxMessage[handle];
        entry.state = 1;
        if (!orrx_util_strcpy(&entry.peer_address, parent) || !orrx_util_strcpy(&entry.own_address, OrrxSrcString) ||
            !orrx_util_strcpy(&entry.program_name, orrx_option_value("-zoz_parentname")))
            return 0;
        entry.recv_category = 0;
        entry.send_state = entry.recv_state = 1;
        OrrxParentHandle = handle;
    }
    orrx_send_init();
    orrx_recv_init();
    Initialized = 1;
    orrx_queue_init();
    orrx_signal_install();
    *parent_handle = OrrxParentHandle;
    return 1;
}

// The farewell: SRVR_ERR with the status text to the environment, then read
// until it acknowledges or the input ends, and end the process. An
// environment that sent KILL and does not answer must not keep the process:
// the wait ends after kFarewellWaitMs, and a stop signal during it ends the
// process at once with 128 + the signal, as a stop signal ends a run.
int orrx_deinit()
{
    if (!Initialized)
        return 1;
    if (OrrxErrorNo != ORRX_E_DAE_DEAD) {
        orrx_recv_bound_reads(kFarewellWaitMs);
        OrrxErrorNo = 0;
        OrrxHandleEntry &entry = OrrxMessage[0];
        entry.state = 1;
        orrx_util_strcpy(&entry.own_address, OrrxSrcString);
        orrx_util_strcpy(&entry.peer_address, "zoz");
        entry.restart_on_exit = entry.non_protocol = 0;
        entry.send_state = entry.recv_state = 1;
        if (orrx_send_msg(0, ORRX_SRVR_ERR, OrrxStatusString, 0)) {
            orrxP_release_all_entries();
            free_options();
            orrx_queue_deinit();
        }
        if (int stop = orrx_recv_bound_stop()) {
            Initialized = 0;
            std::fflush(stdout);
            std::exit(128 + stop);
        }
    }
    Initialized = 0;
    std::fflush(stdout);
    std::exit(0);
}

int orrx_announce_exit()
{
    if (!Initialized || OrrxErrorNo == ORRX_E_DAE_DEAD || OrrxDebugMode)
        return 0;
    Initialized = 0;
    return orrx_send_packet("zoz", OrrxSrcString, ORRX_SRVR_ERR, OrrxStatusString, 0);
}

void reinit_orrx()
{
    orrx_signal_uninstall();
    orrx_queue_deinit();
    orrxP_release_all_entries();
    for (OrrxFileEntry &slot : OrrxFile) {
        qcl_free(slot.file_name);
        qcl_free(slot.reply_text);
        slot = OrrxFileEntry{};
    }
    free_options();
    orrx_fileR_reinit();
    orrx_send_init();
    orrx_recv_init();
    orrx_debug_init(0);
    reinit_orrx_status();
    reinit_orrx_help();
    reinit_orrx_graphics();
    reinit_orrx_debugger();
    Initialized = 0;
    OrrxChanType = 2;
    OrrxChanMode = 0;
    SockFd = 0;
    OrrxStatus = 0;
    OrrxStatusString[0] = '\0';
    OrrxParentHandle = -1;
    OrrxErrorNo = 0;
    InputCallbackFunction = nullptr;
    OrrxOutfilePrefix = nullptr;
    MultipleIntr = 0;
    IfDetachProtocol = 0;
    orrx_restore_standard_output();
    inputDescriptor = 0;
    outputDescriptor = 1;
}
