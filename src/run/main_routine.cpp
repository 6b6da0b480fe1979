// Program entry: settings, the command line, the choice between batch and
// server mode, the start-up banner and the orderly end of a run.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

#include "admin/cosim_layer.h"
#include "admin/help.h"
#include "admin/ksl_startup.h"
#include "datasetint/remote_store.h"
#include "gendata/cnotify.h"
#include "run/main_routine.h"
#include "run/run_sequence.h"
#include "run/signals.h"
#include "genserver/genserver.h"
#include "newoutput/newoutput.h"
#include "orrx/graphics.h"
#include "orrx/orrx.h"
#include "orrx/servers.h"
#include "output/output.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "vudovo/doe_plots.h"

namespace {

// Build date as month/day/yy hh:mm:ss.
const char *make_compilation_date()
{
    static char text[32];
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char *date = __DATE__; // "Mmm dd yyyy"
    int month = 1;
    for (int m = 0; m < 12; ++m)
        if (std::strncmp(months + 3 * m, date, 3) == 0)
            month = m + 1;
    int day = std::atoi(date + 4);
    int year = std::atoi(date + 7) % 100;
    std::snprintf(text, sizeof text, "%d/%d/%02d %s", month, day, year, __TIME__);
    return text;
}

char **savedArgv = nullptr;
int savedArgc = 0;

const char *const kValueTakingOrrxOptions[] = {
    "-zoz_disable", "-zoz_enable", "-zoz_outfile", "-zoz_parentid",
    "-zoz_parentname", "-zoz_display", "-zoz_sockfd", "-zoz_sleep",
};

// Program name shown in messages: first letter upper case. A copy, so that
// the caller's argument text is never written to.
char programNameBuffer[256];

} // namespace

const char *gCompilationDate = make_compilation_date();

[[noreturn]] void pt_new_handler()
{
    std::fputs("zvkelvosim: out of memory!\n", stderr);
    std::exit(1);
}

int zvkelvosim_main(int argc, char **argv)
{
    std::set_new_handler(pt_new_handler);
    c_main(argc, argv);
}

int save_args(int argc, char **argv)
{
    savedArgv = static_cast<char **>(std::calloc((size_t)argc + 1, sizeof(char *)));
    if (!savedArgv)
        return 0;
    for (int i = 0; i < argc; ++i) {
        savedArgv[i] = strdup(argv[i]);
        if (!savedArgv[i])
            return 0;
    }
    savedArgc = argc;
    return 1;
}

int get_original_args(char ***argv)
{
    if (argv)
        *argv = savedArgv;
    return savedArgc;
}

namespace {

// The settings of a run that the command line may change; the defaults and a
// reinitialisation differ only in the raw file name and the narration.
void set_run_globals(const char *rawFileName, int verbose)
{
    gRawFileName = rawFileName;
    gVerbose = verbose;
    gQuiet = 0;
    gResourceUsageRequested = 0;
    gError = 0;
    gRawFileFormat = 0;
    gCircuit = nullptr;
    gHarmonicRelaxation = 0;
}

} // namespace

void SetQuorixDefaults()
{
    gInputFileName = nullptr;
    set_run_globals("quorix.raw", 1);
}

void reinit_globals()
{
    gProgramName = nullptr;
    if (gInputFileName)
        qcl_free(gInputFileName);
    gInputFileName = nullptr;
    set_run_globals(nullptr, 0);
}

void reinit_main() { new_circuit = nullptr; }

void display_startup_banner()
{
    if (!gVerbose)
        return;
    status_printf("\n%s  (ver. %s rev. %s -- %s)\n", gProgramName, gVersionText, gRevisionText,
                  gCompilationDate);
    status_printf("    Circuit simulator for RF and microwave design.\n");
}

void Usage()
{
    FILE *out = status_stderr();
    std::fprintf(out, "\nUsage: %s [options] [-r rawfile] [inputfile]\n\n", gProgramName ? gProgramName : "zvkelvosim");
    std::fputs("Options:\n"
               "    -h             List devices and analyses.\n"
               "    -h x           Give synopsis of device or analysis `x'.\n"
               "    -h functions   Give synopsis of all built-in functions.\n"
               "    -h variables   Give synopsis of all built-in variables.\n"
               "    -h expressions Give synopsis of all built-in expressions.\n"
               "    -h all         Give synopsis of all devices and analyses.\n"
               "    -h help        Give format of the parameter descriptions in above synopsis.\n"
               "    -q             Eliminate all narrative except error messages.\n"
               "    -Dx            Define string `x'.\n"
               "    -Dx=y          Define string `x' to be `y'.\n"
               "    -Ilib          Prepend `lib' to circuit file.\n"
               "    -N             Do not search for libraries.\n"
               "    -C             Perform case insensitive processing of names.\n"
               "    -P-x           Pass option `-x' to preprocessor.\n"
               "    -Ux        Undefine string `x'.\n",
               out);
    std::fflush(out);
    std::exit(1);
}

void add_orrx_arg(const char *text)
{
    if (ORRX_argc >= ORRX_argv_size - 1) {
        int capacity = (ORRX_argc + 1) * 2;
        char **grown = static_cast<char **>(gmem_kv_realloc(ORRX_argv, (size_t)capacity, sizeof(char *)));
        if (!grown) {
            PrintErrorMessages(9, nullptr, nullptr);
            std::exit(Quit());
        }
        for (int i = ORRX_argv_size; i < capacity; ++i)
            grown[i] = nullptr;
        ORRX_argv = grown;
        ORRX_argv_size = capacity;
    }
    char *copy = StringSave(text);
    if (!copy) {
        PrintErrorMessages(9, nullptr, nullptr);
        std::exit(Quit());
    }
    ORRX_argv[ORRX_argc++] = copy;
    ORRX_argv[ORRX_argc] = nullptr;
}

void process_orrx_arg(char **argv, int argc, int *index)
{
    const char *argument = argv[*index];
    if (std::strncmp(argument, "-zoz_", 5) != 0)
        Usage();
    ORRX_mode = std::strcmp(argument, "-zoz_debug") == 0 ? 1 : 2;
    add_orrx_arg(argument);
    for (const char *option : kValueTakingOrrxOptions)
        if (std::strcmp(argument, option) == 0) {
            if (*index + 1 < argc) {
                ++*index;
                add_orrx_arg(argv[*index]);
            }
            break;
        }
}

const char *InterpretCommandLine(int argc, char **argv, int *count, char ***arguments, int *searchFlag)
{
    *count = 0;
    *arguments = static_cast<char **>(qcl_calloc((size_t)(argc > 0 ? argc : 1), sizeof(char *)));
    if (!*arguments) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    const char *netlist = nullptr;
    for (int i = 1; i < argc; ++i) {
        char *argument = argv[i];
        if (argument[0] != '-') {
            if (netlist)
                Usage();
            netlist = argument;
            continue;
        }
        switch (argument[1]) {
        case 'h':
        case 'H':
            give_help = 1;
            if (i + 1 < argc && argv[i + 1][0] != '-')
                help_topic = argv[++i];
            break;
        case 'q':
        case 'Q':
            gVerbose = 0;
            gQuiet = 1;
            break;
        case 'D': case 'd': case 'I': case 'i': case 'U': case 'u': case 'P': case 'p':
            (*arguments)[(*count)++] = argument;
            break;
        case 'n':
        case 'N':
            *searchFlag = 0;
            break;
        case 'C':
            gCaseSensitive = 0;
            break;
        case 'r':
        case 'R':
            if (i + 1 >= argc)
                Usage();
            gRawFileName = argv[++i];
            break;
        case 's':
        case 'S':
            // The co-simulation framework reads the arguments that follow;
            // scanning resumes after the last one it took.
            i = cosim_layer().process_arg(i + 1, argc, argv);
            break;
        case 'G':
            ORRX_mode = 1;
            break;
        case 'Z':
            if (i + 1 >= argc)
                Usage();
            ss_set_channel(std::atoi(argv[++i]));
            break;
        case 'e':
        case 'E':
            if (argument[2] == '\0')
                break;
            process_orrx_arg(argv, argc, &i);
            break;
        default:
            process_orrx_arg(argv, argc, &i);
            break;
        }
    }
    if (!gProgramName) {
        gProgramName = "Orrery";
    } else if (gProgramName[0] >= 'a' && gProgramName[0] <= 'z') {
        std::snprintf(programNameBuffer, sizeof programNameBuffer, "%s", gProgramName);
        programNameBuffer[0] = (char)(programNameBuffer[0] - 'a' + 'A');
        gProgramName = programNameBuffer;
    }
    return netlist;
}

int Quit()
{
    if (new_circuit && new_circuit->ExpressionManager) {
        ksle_cleanup(new_circuit->ExpressionManager);
        new_circuit->ExpressionManager = nullptr;
    }
    out_close_all_data(15);
    lib_release_components();
    if (ORRX_mode == 0)
        DisplayStatistics();
    status_flush_message();
    return gError > 3 || (gCircuit && gCircuit->ErrorLevel > 3) || ClosingLineSaidFailed() ? 1 : 0;
}

void DisplayStatistics()
{
    if (!gQuiet && gResourceUsageRequested)
        PrintResourceUsage(gResourceUsageRequested);
    if (gVerbose)
        status_printf("\n");
    if (gError > 3 || (gCircuit && gCircuit->ErrorLevel > 3)) {
        status_fflush(stdout);
        std::fprintf(status_stderr(), "%s terminated due to an error.\n", gProgramName);
    }
    close_status_file();
}

// A plot waiting for a busy graphics server gives way to an interrupt from
// the environment, which the wait would otherwise not read.
static int graphics_stop_requested()
{
    orrx_poll_input();
    return ServerFBreak;
}

// The graph server is started on the first plot a run asks for; when the
// environment cannot start it, no plot is tried again and the runs go on
// without plots.
static int graphics_server_reachable()
{
    static int tried = 0, reachable = 0;
    if (!tried) {
        tried = 1;
        reachable = orrx_graphics_invoke() || OrrxGraphicsErrorNo == 7;
    }
    return reachable;
}

// The design-of-experiments plots go through the messaging library's
// graphics stream to the environment's graph server.
static const OpkGraphicsCalls kGraphServerCalls = {
    orrx_graphics_get_handle, orrx_graphics_clear, orrx_graphics_begin_data, orrx_graphics_identify,
    orrx_graphics_mode,       orrx_graphics_mgbegin, orrx_graphics_swpvar,   orrx_graphics_uname,
    orrx_graphics_mname,      orrx_graphics_fname, orrx_graphics_data,       orrx_graphics_mgend,
    orrx_graphics_end_data,   graphics_server_reachable,
};

void c_main(int argc, char **argv)
{
    std::signal(SIGALRM, SIG_IGN);
    install_signal_handlers();
    StartTimer();
    if (!save_args(argc, argv))
        std::abort();
    gProgramName = "ZVKELVOSIM";
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "-version") == 0) {
            std::printf("\n%s  (ver. %s rev. %s -- %s)\n", gProgramName, gVersionText, gRevisionText,
                        gCompilationDate);
            std::exit(0);
        }
    SetQuorixDefaults();
    ORRX_argv_size = 20;
    ORRX_argv = static_cast<char **>(gmem_kv_calloc((size_t)ORRX_argv_size, sizeof(char *)));
    if (!ORRX_argv || !(ORRX_argv[0] = StringSave(gProgramName))) {
        std::fputs("\nno memory", stderr);
        std::exit(Quit());
    }
    ORRX_argv[1] = nullptr;
    ORRX_argc = 1;

    int searchFlag = 1;
    int count = 0;
    char **arguments = nullptr;
    const char *netlist = InterpretCommandLine(argc, argv, &count, &arguments, &searchFlag);
    set_preprocessor_args(count, arguments);
    qcl_free(arguments);

    if (!give_help) {
        if (ORRX_mode != 0) {
            start_simulation_server(ORRX_argc, ORRX_argv);
            // Towards the status server (not for -G or -zoz_debug, whose status
            // goes to the file only) the window is a session of the server,
            // opened on the first text; without a server the text stays in
            // the status file.
            if (ORRX_mode == 2) {
                status_set_connector(orrx_status_connect_channel);
                status_set_sender(orrx_status_send_channel);
                // Under an environment the datasets live on the dataset
                // server, which tells its other clients (the data display)
                // of the variables a run creates and changes.
                ZVcnotify_set_fcns(dataset_register_vars, dataset_send_notify, dataset_unregister_vars, nullptr);
                // Design-of-experiments runs that ask for plots send them to
                // the environment's graph server.
                OPK_set_graphics_calls(&kGraphServerCalls);
            }
            orrx_graphics_set_stop_check(graphics_stop_requested);
            enable_status(ORRX_mode == 2 ? 3 : ORRX_mode);
            orrx_set_chan_mode(2);
        } else {
            display_startup_banner();
            init_KSL(ORRX_argc, ORRX_argv, 0);
        }
    }
    if (gError > 3)
        std::exit(Quit());
    PreInitialize();
    if (give_help)
        Help(help_topic);
    status_fflush(stdout);
    if (ORRX_mode != 0) {
        ORRXenable();
        KVnvtMainLoop();
    } else {
        do_simulate_batch(netlist, searchFlag);
    }
    std::abort();
}
