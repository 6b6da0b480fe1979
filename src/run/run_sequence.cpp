// One simulation run: preprocess, initialise the parser, create the circuit,
// parse, flatten, finish set-up, close the parser, then analyse, report, clean
// up and exit. Also the walk over an analysis chain (`Analyze`), output opening
// and the post-processing script file.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "analyses/dc/op_point.h"
#include "run/circuit_data.h"
#include "admin/cosim_layer.h"
#include "admin/circuit_setup.h"
#include "admin/ksl_startup.h"
#include "run/main_routine.h"
#include "run/run_sequence.h"
#include "run/signals.h"
#include "analyses/analyses.h"
#include "analyses/optim/old_optim.h"
#include "newoutput/newoutput.h"
#include "output/output.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "preprocessor/preprocessor.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/dq.h"
#include "utils/sewer.h"

// Carries one netlist from file, text or standard input to a finished run. The entry points
// simulate_netlist_file and do_simulate preprocess into global_input, pass the status through
// run_steps, and on 0 call AnalyzeNewCircuit, which reaches the queued analyses through
// simulate_circuit, ip_do_control, ip_do_analyses and Analyze. The steps share new_circuit, which
// owns the circuit, and gCircuit, which points at the data in use, so InitializeNewCircuit has to
// come before parsing and set-up. Errors travel both as return codes, where 0 means go on, and as
// the circuit's ErrorLevel, where 4 and above stops the work.
int gAbortAnalysis = 0;
jmp_buf abortJmp;
// The closing line of the run said that it failed; the exit status follows.
static int closingLineFailed = 0;

// Candidates are tried in this order and the first readable one wins. Entries may hold environment
// variables and a leading tilde, which setup_for_preprocessor expands. The length has to agree
// with kSearchCount.
const char *const ppSearchPath[6] = {
    "$ZVKELVO_DIR/circuit/components/orrlib",
    "$KELVO_DIR/circuit/components/orrlib",
    "$ORRLIB",
    ".orrlib",
    "~/.orrlib",
    "~/orrery/orrlib",
};


namespace {

// Also the offset of the -I slots in IncludeFile: preprocessor argument 2 belongs to slot 6 + 2 =
// 8.
constexpr int kSearchCount = 6;

// The installation's own include directory handed to the preprocessor.
const char *installation_include_option()
{
    // Static because ExecArgs keeps the returned pointer after this function has ended; the next
    // call overwrites the text.
    static std::string option;
    const char *root = std::getenv("ZVKELVO_DIR");
    option = std::string("-I") + (root ? root : "/usr/local/share/zvkelvosim") + "/include";
    return option.c_str();
}

// Owned copies of the caller's arguments. They outlive a run and are replaced only by
// set_preprocessor_args.
char **PreprocessorArgs = nullptr;
int PreprocessorArgCount = 0;
// Slots 0 to 5 mirror ppSearchPath and slot 6 + i belongs to preprocessor argument i. A slot
// without a file stays null, so readers must test each one.
char **IncludeFile = nullptr;
int IncludeFileSlots = 0;
// Highest filled slot of IncludeFile, or -1 when no file was found.
int MaxFileIndex = -1;
// Only the array is owned. Its entries are literals, the static include option or strings owned by
// PreprocessorArgs, and must not be freed through it.
char **ExecArgs = nullptr;
int ExecArgCount = 0;

// Returns a heap copy that the caller releases with qcl_free.
char *include_line(const char *path)
{
    std::string line = std::string("#include \"") + path + "\"\n";
    return StringSave(line.c_str());
}

// Frees the slots by the stored IncludeFileSlots, so that count must still describe the old table
// when this is called. MaxFileIndex is left for the caller to reset.
void free_include_table()
{
    if (IncludeFile) {
        for (int i = 0; i < IncludeFileSlots; ++i)
            qcl_free(IncludeFile[i]);
        qcl_free(IncludeFile);
    }
    IncludeFile = nullptr;
    IncludeFileSlots = 0;
    qcl_free(ExecArgs);
    ExecArgs = nullptr;
    ExecArgCount = 0;
}

// A short write counts as failure: the result is nonzero only when the full length was accepted.
int write_text(Sewer *stream, const char *text)
{
    int length = (int)std::strlen(text);
    return sewer_write(stream, text, length) == length;
}

// Builds the text the preprocessor will read and installs it as global_input, closing the stream
// that was there. Returns 0, or 5 after a message, in which case global_input is untouched.
int initialize_input(int fromFile, const char *text)
{
    Sewer *input = sewer_open(2, nullptr, "w", 0);
    if (!input) {
        PrintErrorMessages(5, nullptr, "    Unable to initialize internal preprocessor.\n");
        return 5;
    }
    if (!fromFile) {
        if (!write_text(input, text ? text : "")) {
            PrintErrorMessages(5, nullptr, "    Unable to send data to preprocessor.\n");
            sewer_fclose(input);
            return 5;
        }
    } else if (text) {
        // The netlist file is not read here; a single #include line names it and leaves the
        // opening to the preprocessor.
        char *line = include_line(text);
        if (!line || !write_text(input, line)) {
            qcl_free(line);
            sewer_fclose(input);
            PrintErrorMessages(5, nullptr, "    Unable to send data to preprocessor.\n");
            return 5;
        }
        qcl_free(line);
    } else {
        // With neither text nor path nothing is written for the netlist; the two flags record that
        // standard input is still to be read.
        need_to_handle_stdin = 1;
        handling_stdin = 0;
    }
    // Any -I file displaces the one found on the search path. With a hit in slot 2 and no -I, only
    // slot 2 is written; with a -I as argument 1, MaxFileIndex is 7 and the loop covers slots 6
    // and 7, skipping the empty 6. At -1 the loop does not run.
    int first = MaxFileIndex >= kSearchCount ? kSearchCount : MaxFileIndex;
    for (int slot = first; slot >= 0 && slot <= MaxFileIndex; ++slot)
        if (IncludeFile[slot])
            write_text(input, IncludeFile[slot]);
    // Has to follow the last write, since from here on the stream is a source.
    sewer_reopen_for_reading(input);
    if (global_input)
        sewer_fclose(global_input);
    global_input = input;
    return 0;
}

// On success global_input holds the preprocessed text in place of the raw input; without an output
// stream it ends up null and the result is 5.
int RunPreprocessor(int fromFile, const char *text)
{
    int status = initialize_input(fromFile, text);
    if (status)
        return status;
#ifdef ZV_HAVE_PREPROCESSOR
    Sewer *output = preprocess(ExecArgs, ExecArgCount, global_input);
#else
    // No preprocessor in this build: the text passes unchanged.
    Sewer *output = nullptr;
    if (global_input) {
        output = global_input;
        // The same stream now serves as output. Clearing the global keeps the close below from
        // closing it before it is handed on.
        global_input = nullptr;
    }
#endif
    if (!output) {
        if (global_input)
            sewer_fclose(global_input);
        global_input = nullptr;
        return 5;
    }
    if (global_input)
        sewer_fclose(global_input);
    global_input = output;
    return 0;
}

// Adds the full stop itself, so callers pass the text without one.
void print_framed(const char *text)
{
    std::string dashes(std::strlen(text), '-');
    status_printf("\n%s\n%s.\n%s\n", dashes.c_str(), text, dashes.c_str());
}

// Search callback for dq_search with strcmp's sense: 0 means the descriptor matches.
int is_of_kind(const void *descriptor, const void *item)
{
    return static_cast<const Analysis *>(item)->descriptor == descriptor ? 0 : 1;
}

// The status alone is not enough, because simulate_circuit may return a count of fatal errors: a
// status of 1 is below 4, yet ip_fatal_errors is then above 0 and the run counts as failed.
bool run_failed(int status)
{
    return status >= 4 || ip_fatal_errors > 0 || ErrorsOccurred(gCircuit);
}

// Frees the circuit being built or run and forgets it.
void discard_new_circuit()
{
    clean_up_circuit(new_circuit);
    qcl_free(new_circuit);
    new_circuit = nullptr;
}

// Analyses the circuit just read, into its top design's dataset; `cosim`
// tells whether a co-simulation took the run over.
int analyze_read_circuit(Analysis **cosim)
{
    SetSimulationStartTime();
    *cosim = nullptr;
    return AnalyzeNewCircuit(gCircuit ? gCircuit->TopDesignName : nullptr, gRawFileName, cosim);
}

} // namespace

// Takes the preprocessing status and goes on from there: the first nonzero status skips every
// later step and is returned unchanged. The order matters, as each step works on what the one
// before it left behind.
int run_steps(int status)
{
    // Kills that arrived meanwhile are honoured between the steps too, since
    // the steps before the analyses run no periodic check.
    HandlePendingSignals();
    if (status == 0)
        status = InitializeParser();
    if (status == 0)
        status = InitializeNewCircuit();
    if (status == 0)
        status = ParseInput();
    if (status == 0)
        status = FlattenInput(0);
    if (status == 0)
        status = FinishCircuitSetup();
    if (status == 0)
        status = DeInitializeParser();
    HandlePendingSignals();
    return status;
}

// Rebuilds the include table and the preprocessor's argument vector from PreprocessorArgs. Returns
// 1 on success and 0 after a message, the reverse of the status codes used by its caller.
int setup_for_preprocessor(int searchFlag)
{
    MaxFileIndex = -1;
    // Must come before IncludeFileSlots is changed, because the old table is walked with the old
    // count.
    free_include_table();
    IncludeFileSlots = kSearchCount + PreprocessorArgCount;
    IncludeFile = static_cast<char **>(qcl_calloc((size_t)IncludeFileSlots, sizeof(char *)));
    // Four fixed entries, at most one per stored argument and the closing null need
    // PreprocessorArgCount + 5 places, which fits in the + 6 allocated.
    ExecArgs = static_cast<char **>(qcl_calloc((size_t)(PreprocessorArgCount + 3 + 3), sizeof(char *)));
    if (!IncludeFile || !ExecArgs) {
        PrintErrorMessages(9, nullptr, nullptr);
        return 0;
    }
    if (searchFlag) {
        for (int slot = 0; slot < kSearchCount; ++slot) {
            char expanded[8192], path[8192];
            // A candidate that cannot be expanded is passed over and its slot stays null.
            if (!ExpandEnvVariables(expanded, sizeof expanded, ppSearchPath[slot]) ||
                !ExpandTilde(path, sizeof path, expanded))
                continue;
            IncludeFile[slot] = include_line(path);
            if (access(path, R_OK) == 0) {
                MaxFileIndex = slot;
                break;
            }
            // An unreadable candidate must leave its slot null, as a filled slot stands for a file
            // to include.
            qcl_free(IncludeFile[slot]);
            IncludeFile[slot] = nullptr;
        }
    }
    for (int i = 0; i < PreprocessorArgCount; ++i) {
        const char *argument = PreprocessorArgs[i];
        if (std::strncmp(argument, "-I", 2) != 0)
            continue;
        // The path has to be attached to the option: "-Idefs" gives "defs". Unlike a search path
        // entry, an unreadable path here ends the set-up.
        const char *path = argument + 2;
        if (access(path, R_OK) != 0) {
            // Printing the message may change errno, and perror needs the value that access left.
            int saved = errno;
            PrintErrorMessages(5, nullptr, nullptr);
            errno = saved;
            perror(path);
            return 0;
        }
        // The slot follows the argument's position, not the number of -I options, so other options
        // leave null gaps between the files.
        IncludeFile[kSearchCount + i] = include_line(path);
        MaxFileIndex = kSearchCount + i;
    }
    ExecArgs[ExecArgCount++] = const_cast<char *>("cpp");
    ExecArgs[ExecArgCount++] = const_cast<char *>("-E");
    ExecArgs[ExecArgCount++] = const_cast<char *>(installation_include_option());
    ExecArgs[ExecArgCount++] = const_cast<char *>("-DVRT=1");
    // The -I arguments are left out because they have already become include lines, and arguments
    // that do not begin with a dash are dropped.
    for (int i = 0; i < PreprocessorArgCount; ++i)
        if (PreprocessorArgs[i][0] == '-' && std::strncmp(PreprocessorArgs[i], "-I", 2) != 0)
            ExecArgs[ExecArgCount++] = PreprocessorArgs[i];
    ExecArgs[ExecArgCount] = nullptr;
    return 1;
}

// Selects the same slots as initialize_input and returns how many lines were stored, at most
// capacity. The strings still belong to IncludeFile and are valid until the next
// setup_for_preprocessor.
int GetIncludeLines(const char **lines, int capacity)
{
    int n = 0;
    int first = MaxFileIndex >= kSearchCount ? kSearchCount : MaxFileIndex;
    for (int slot = first; slot >= 0 && slot <= MaxFileIndex && IncludeFile; ++slot)
        if (IncludeFile[slot] && n < capacity)
            lines[n++] = IncludeFile[slot];
    return n;
}

// Replaces the whole list with copies. The old copies are freed first, so args must not point into
// them. A count of 0 clears the list; on failure the list is left empty and 0 is returned.
int set_preprocessor_args(int count, char **args)
{
    if (PreprocessorArgs) {
        for (int i = 0; i < PreprocessorArgCount; ++i)
            qcl_free(PreprocessorArgs[i]);
        qcl_free(PreprocessorArgs);
    }
    PreprocessorArgs = nullptr;
    PreprocessorArgCount = 0;
    PreprocessorArgs = static_cast<char **>(qcl_calloc((size_t)count + 1, sizeof(char *)));
    if (!PreprocessorArgs)
        return 0;
    for (int i = 0; i < count; ++i) {
        PreprocessorArgs[i] = StringSave(args[i]);
        if (!PreprocessorArgs[i]) {
            // Counts just the copies already made, so that the recursive call frees those and
            // nothing beyond them.
            PreprocessorArgCount = i;
            set_preprocessor_args(0, nullptr);
            return 0;
        }
    }
    PreprocessorArgCount = count;
    return 1;
}

char *read_line_from_preprocessor(char *buffer, int size, Sewer *stream)
{
    return sewer_fgets(buffer, size, stream);
}

// Clears only the standard input flags; the stored arguments and the include table survive the
// reset.
void reinit_preprocess()
{
    need_to_handle_stdin = 0;
    handling_stdin = 0;
}

// Records a display name for the input before preprocessing. A file gives its path; without one,
// the name depends on ORRX_mode and on whether file input was requested.
int PreprocessInput(int fromFile, const char *text, int searchFlag)
{
    const char *name;
    if (fromFile && text)
        name = text;
    else if (fromFile || ORRX_mode == 0)
        name = "(standard input)";
    else
        name = "(ORRX netlist)";
    qcl_free(gInputFileName);
    gInputFileName = StringSave(name);
    // The circuit data gets a copy of its own, because it and gInputFileName are freed separately.
    if (gCircuit) {
        qcl_free(gCircuit->InputFileName);
        gCircuit->InputFileName = StringSave(name);
    }
    if (!setup_for_preprocessor(searchFlag))
        return 5;
    return RunPreprocessor(fromFile, fromFile ? text : text);
}

// A null path means standard input and skips the readability check; a named file that cannot be
// read returns 5 before any preprocessing state is changed.
int PreprocessFile(const char *path, int searchFlag)
{
    if (path && access(path, R_OK) != 0) {
        PrintErrorMessages(5, nullptr, "\tNetlist file \"%s\" could not be found.\n", path);
        return 5;
    }
    return PreprocessInput(1, path, searchFlag);
}

int PreprocessBuffer(const char *text, int searchFlag) { return PreprocessInput(0, text, searchFlag); }

// Allocates the circuit and makes it current in both new_circuit and gCircuit. Returns 4 when the
// circuit, its data or its flat design cannot be made, after discarding what was built.
int InitializeNewCircuit()
{
    install_run_control_hooks();
    closingLineFailed = 0;
    circuit *c = static_cast<circuit *>(qcl_calloc(1, sizeof(circuit)));
    if (!c)
        return 4;
    // Set before the steps that can fail, because discard_new_circuit works on this global and not
    // on the local pointer.
    new_circuit = c;
    if (!create_circuitData(c, nullptr, nullptr)) {
        discard_new_circuit();
        return 4;
    }
    gCircuit = c->Data;
    c->FlatDesign = init_flat_dsn();
    if (!c->FlatDesign) {
        discard_new_circuit();
        return 4;
    }
    c->Dependencies = ceh_dependencies;
    c->DirtyList = ceh_dirty_list;
    // Negative means that no output is open; OpenOutput stores the real handle later.
    c->OutputHandle = -1;
    c->ExpressionManager = ksle_manager_create();
    update_usermod_globals(c);
    gCircuit = c->Data;
    return 0;
}

int FinishCircuitSetup()
{
    if (gCircuit)
        gCircuit->SetUpFinished = 1;
    return 0;
}

void PrintClosingLine(const char *text) { print_framed(text); }

// Runs the circuit in new_circuit, closes its output and prints the closing line. The
// co-simulation analysis, or null, goes to cosimSlot when one is given. The status returned comes
// from split_circuit or simulate_circuit.
int AnalyzeNewCircuit(const char *datasetName, const char *rawfileName, Analysis **cosimSlot)
{
    Analysis *cosim = nullptr;
    // The run counts as a co-simulation when the queue holds an analysis of the dataflow engine's
    // kind.
    if (gCircuit && gCircuit->AnalysisQueue)
        cosim = static_cast<Analysis *>(dq_search(gCircuit->AnalysisQueue, &DataflowEngineDescriptor, is_of_kind));
    if (cosimSlot)
        *cosimSlot = cosim;
    int status = 0;
    bool split = false;
    if (cosim) {
        cosim_layer().adapt_circuit(new_circuit);
        // A nonzero result replaces the ordinary run: simulate_circuit is skipped and this value
        // becomes the status.
        status = cosim_layer().split_circuit(new_circuit);
        split = status != 0;
    }
    if (!split)
        status = simulate_circuit(new_circuit, datasetName, rawfileName, cosim ? 1 : 0);
    if (gCircuit)
        gCircuit->StageName = "termination";
    // While the co-simulation layer is still running the data files stay open. Otherwise the
    // no-output message comes before the close, since it asks the raw file writer whether anything
    // was written.
    if (!cosim_layer().running()) {
        if (!cosim)
            display_ckt_results_msg();
        // The results exist only once their files are closed whole: a write
        // that fails there makes the run fail before its closing line.
        out_close_all_data(15);
    }
    ResetStatus();
    // A co-simulation still under way reports only errors here; with a status of 3 or less no
    // closing line is printed.
    if (cosim_layer().running()) {
        if (status > 3) {
            closingLineFailed = 1;
            print_framed("Circuit cosimulation finished with errors");
        }
    } else if (run_failed(status)) {
        // A failed set-up reports a small count rather than an error level;
        // the closing line must still say that the run failed.
        closingLineFailed = 1;
        print_framed("Simulation finished with errors");
    } else if (datasetName && std::strcmp(datasetName, "-") != 0) {
        std::string text = std::string("Simulation finished: dataset `") + datasetName + "' written in `" +
                           get_dataset_folder(datasetName) + "'";
        print_framed(text.c_str());
    } else {
        print_framed("Simulation finished");
    }
    return status;
}

// Returns 4 without a circuit or its data, the number of fatal errors if there are some, and
// otherwise the circuit's ErrorLevel.
int simulate_circuit(circuit *c, const char *datasetName, const char *rawfileName, int cosim)
{
    if (!c)
        return 4;
    // Set-up runs once per circuit, and SetUpDone is set even when it fails. The fatal count then
    // blocks the analyses: if SetUpCircuit returns 4 with no earlier fatal error, the count
    // becomes 1, ip_do_control is skipped and 1 is returned.
    if (!c->SetUpDone) {
        if (SetUpCircuit(cosim) > 3)
            ++ip_fatal_errors;
        c->SetUpDone = 1;
    }
    if (c->Data && ip_fatal_errors == 0)
        ip_do_control(datasetName, rawfileName);
    if (ip_fatal_errors)
        return ip_fatal_errors;
    return c->Data ? c->Data->ErrorLevel : 4;
}

// Runs a file, or standard input when netlistFile is null, and returns the exit status chosen by
// Quit instead of exiting itself.
int simulate_netlist_file(const char *netlistFile, int searchFlag)
{
    new_circuit = nullptr;
    int status = PreprocessFile(netlistFile, searchFlag);
    status = run_steps(status);
    if (status == 0) {
        Analysis *cosim;
        // Whatever the failure value, it becomes 1: a fatal count of 2 turns into 1 here and is
        // then reported at level 5.
        status = analyze_read_circuit(&cosim) ? 1 : 0;
    }
    // A failed analysis step comes back as 1; it is reported as an error so
    // that a failure that was only counted still ends with a failing status.
    PrintErrorMessages(status == 1 ? 5 : status, nullptr, nullptr);
    PrintErrorMessages(gCircuit ? gCircuit->ErrorLevel : gError, nullptr, nullptr);
    // Called while the circuit still exists; its result is kept across the release below.
    int exitStatus = Quit();
    discard_new_circuit();
    return exitStatus;
}

void do_simulate_batch(const char *netlistFile, int searchFlag)
{
    std::exit(simulate_netlist_file(netlistFile, searchFlag));
}

// Counterpart of do_simulate_batch for netlist text held in memory. It does not return, and it
// reports the analysis status as it is, without first reducing it to 0 or 1.
void do_simulate(const char *netlistText, int searchFlag)
{
    new_circuit = nullptr;
    int status = PreprocessBuffer(netlistText, searchFlag);
    status = run_steps(status);
    if (status == 0) {
        Analysis *cosim;
        status = analyze_read_circuit(&cosim);
    }
    PrintErrorMessages(status, nullptr, nullptr);
    PrintErrorMessages(gCircuit ? gCircuit->ErrorLevel : gError, nullptr, nullptr);
    discard_new_circuit();
    std::exit(Quit());
}

// Explains an empty result. Does nothing when there is no raw file writer or when data was
// written.
void display_ckt_results_msg()
{
    wrd_file *writer = out_rawfile_ptr();
    if (!writer || wrd_data_was_written(writer))
        return;
    int count = 0;
    ceh_id **ids = nullptr;
    // The return value and the count together pick the advice: 0 means nothing observable was
    // found, a nonzero result with a count above 0 points at NESTLVL, and a count of 0 asks for a
    // named connection or a probe.
    if (GetObservableVoltageAndCurrentIDs(&count, &ids, 1000) == 0)
        PrintErrorMessages(5, nullptr,
                           "    No output was generated by the simulator.\tThe typical\n\treason is that no "
                           "nodes have named connections attached to them.\n\tAnother possibility is that the "
                           "value of NESTLVL is too\n\tsmall.\tNESTLVL is a parameter found on the analysis\n\t"
                           "component.\n");
    else if (count != 0)
        PrintErrorMessages(5, nullptr,
                           "    No output was generated by the simulator, most likely because\n\tNESTLVL is too "
                           "small.  The voltages and currents in a\n\tsubcircuit are sent to the dataset only "
                           "for subcircuits\n\twhose level in the hierarchy is less than or equal to\n\tNESTLVL.  "
                           "NESTLVL is a parameter found on the analysis\n\tcomponent.\n");
    else
        PrintErrorMessages(5, nullptr,
                           "    No output was generated by the simulator.\tTo send a node\n\tvoltage to the "
                           "dataset, attach a named connection to the node.\n\tTo send a current to the "
                           "dataset, insert a current probe into\n\tthe circuit.\n");
}

// Runs an analysis and those linked behind it, building each path from prefix, name and position:
// prefix "sw1[1]", name "dc1", index 2 and count 5 give "sw1[1].dc1[2/5]". Returns 1 as soon as
// one fails, leaving the rest of the chain unrun, and otherwise 0.
int Analyze(Analysis *first, const char *prefix, const char *outputName, int index, int count)
{
    if (!first)
        status_printf("No analysis specified.\n");
    for (Analysis *analysis = first; analysis; analysis = analysis->next) {
        // The running flag keeps an analysis that is already active from being started again by a
        // nested walk. Option entries sit in the same chain but have nothing to run.
        if (analysis->running || analysis->class_word == kOptionsFlags)
            continue;
        SimCheck();
        CircuitData *data = analysis->circuit ? analysis->circuit : gCircuit;
        if (!data)
            continue;
        gCircuit = data;
        // Analyses can nest, so the outer one's name and pointer are put back on every way out of
        // this iteration.
        Analysis *savedAnalysis = data->CurrentAnalysis;
        const char *savedInstance = data->InstanceName;
        data->CurrentAnalysis = analysis;
        data->InstanceName = analysis->name;

        std::string path;
        const char *separator = prefix ? "." : "";
        char number[48];
        if (count < 1)
            std::snprintf(number, sizeof number, "[%d]", index);
        else
            std::snprintf(number, sizeof number, "[%d/%d]", index, count);
        path = std::string(prefix ? prefix : "") + separator + (analysis->name ? analysis->name : "") + number;

        ceh_sensitivity_descriptor *descriptor = ceh_new_sensitivity_descriptor();
        ceh_initialize_sensitivity_descriptor(descriptor);
        // When set-up declines, the analysis is skipped without an error and only its descriptor
        // is released.
        if (ceh_analysis_setup(analysis, path.c_str(), descriptor)) {
            ++data->AnalysisCount;
            data->CurrentSensitivity = descriptor;
            // Only a circuit without a parent resets its time variables before the analysis; a
            // child circuit leaves them as they are.
            if (!data->ParentCircuit) {
                int failed = 0;
                if (data->TimestepId && ceh_alter_real_variable(data->TimestepId, data->TimeStep) != 0)
                    failed = 1;
                if (data->TimeId && ceh_alter_real_variable(data->TimeId, 0.0) != 0)
                    failed = 1;
                if (failed) {
                    PrintErrorMessages(5, nullptr, nullptr);
                    data->CurrentAnalysis = savedAnalysis;
                    data->InstanceName = savedInstance;
                    data->CurrentSensitivity = nullptr;
                    ceh_free_sensitivity_descriptor(descriptor);
                    SimCheck();
                    return 1;
                }
            }
            dcop_put_analysis(analysis);
            ksle_set_sim_data(analysis->name, analysis->has_output, nullptr);
            analysis->running = 1;
            ElapsedTime();
            if (analysis->class_word & kCosimControllerBit) {
                data->TransientCreated = 0;
                data->HB_AnalysisCreated = 0;
                data->EnvelopeCreated = 0;
            }
            if (analysis->descriptor && analysis->descriptor->DoAnalysis)
                analysis->descriptor->DoAnalysis(analysis, descriptor, path.c_str(), outputName, index);
            if (gAbortAnalysis)
                TerminateSimulator(1);
            ElapsedTime();
            analysis->running = 0;
            data->CurrentSensitivity = nullptr;
            // DoAnalysis returns nothing that is used here, so failure is read from the circuit's
            // ErrorLevel; above 3 the walk ends.
            if (data->ErrorLevel > 3) {
                PrintErrorMessages(data->ErrorLevel, nullptr, nullptr);
                data->CurrentAnalysis = savedAnalysis;
                data->InstanceName = savedInstance;
                ceh_free_sensitivity_descriptor(descriptor);
                return 1;
            }
            ksle_pop_sim_data(nullptr);
            if (analysis->has_output) {
                if (analysis->class_word == kControllerFlags)
                    ksle_resolve_expressions(out_sweep_head());
                ksle_save_expressions();
            }
            ceh_analysis_unsetup(analysis);
        }
        ceh_free_sensitivity_descriptor(descriptor);
        data->CurrentAnalysis = savedAnalysis;
        data->InstanceName = savedInstance;
    }
    SimCheck();
    return gCircuit && gCircuit->ErrorLevel > 3 ? 1 : 0;
}

// Opens the dataset or raw file, selects it and notes the handle in new_circuit. Returns 0 on
// success, 9 for a handle of -1 and 4 for other negative handles.
int OpenOutput(const char *datasetName, const char *rawfilePath)
{
    CircuitData *data = gCircuit;
    // Without circuit data the global input name, 15 digits and the non-Nutmeg format are used.
    int handle = out_open_data(datasetName, rawfilePath, data ? data->InputFileName : gInputFileName,
                               gRawFileFormat, data ? data->NumDigitsInRawfile : 15,
                               data ? data->UseNutmegFormat : 0);
    if (handle < 0) {
        if (datasetName)
            PrintErrorMessages(4, nullptr,
                               "Unable to open dataset `%s'.\n    Possible causes include:\n    1. The dataset may "
                               "currently be used by another simulation.\n    2. You have aborted a simulation, but "
                               "the simulation has not yet\n       finished aborting.  Until the simulation has "
                               "finished aborting\n       you cannot re-use the dataset.\n    3. The dataset may be "
                               "read-only, as in the case of many examples\n       (e.g., ones that are stored in a "
                               "read-only, shared, system area,\n       and which you have not copied to a local "
                               "directory.\n",
                               datasetName);
        else if (rawfilePath)
            SystemErrorMessage(4, "Unable to open file `%s'", rawfilePath);
        return handle == -1 ? 9 : 4;
    }
    out_select_handle(handle);
    if (new_circuit)
        new_circuit->OutputHandle = handle;
    return 0;
}

int SetUpOutput(const char *datasetName, const char *rawfilePath) { return OpenOutput(datasetName, rawfilePath); }

void CloseOutput(int handle) { out_close_data(handle); }

// Holds for the latest run only: InitializeNewCircuit and reinit_analyze both clear it.
int ClosingLineSaidFailed() { return closingLineFailed; }

void reinit_analyze()
{
    gAbortAnalysis = 0;
    closingLineFailed = 0;
    std::memset(&abortJmp, 0, sizeof abortJmp);
}

// ---- The control step: once the circuit is set up, the analyses the netlist
// queued are set up and run one after another.

namespace {

// Altering a variable to its own value re-evaluates everything that reads it.
void reapply(ceh_id *id, int *flag)
{
    if (!id)
        return;
    ip_pvalue value{};
    ceh_get_value(id, &value);
    // An undefined value is not written back, but the local copy is still cleared below.
    if (value.type != SYM_UNDEFINED) {
        if (flag)
            *flag = 1;
        ceh_alter(id, &value);
        if (flag)
            *flag = 0;
    }
    sym_clear_constant(&value);
}

} // namespace

// Returns 1 for success, the opposite sense to Analyze. Disabled analyses are passed over without
// counting as failures.
int ip_do_analyses()
{
    for_each_queued_analysis([](Analysis *analysis) {
        if (!analysis->enabled)
            return true;
        // A top-level run has no prefix (its path is "dc1[1]") and empty text.
        return Analyze(analysis, nullptr, "", 1, 0) == 0;
    });
    return gCircuit && gCircuit->ErrorLevel < 4 ? 1 : 0;
}

// Calls function for the analyses nested under prefix: "opt1" matches "opt1.dc1" but neither
// "opt10.dc1" nor "opt1" itself. A null or empty prefix matches all of them. The function's
// results are ignored and 0 is returned.
int search_match(const char *prefix, int (*function)(Analysis *analysis, void *data), void *data)
{
    size_t length = prefix ? std::strlen(prefix) : 0;
    for_each_queued_analysis([&](Analysis *analysis) {
        if (length == 0 || (analysis->name && std::strncmp(analysis->name, prefix, length) == 0 &&
                            analysis->name[length] == '.'))
            function(analysis, data);
        return true;
    });
    return 0;
}

// Settles variable values and the random seed, sets up all queued analyses, opens the output, then
// runs them. It returns no status; callers read the circuit's ErrorLevel and ip_fatal_errors.
void ip_do_control(const char *datasetName, const char *rawfileName)
{
    CircuitData *c = gCircuit;
    if (!c)
        return;
    reapply(c->TimeId, &c->SweepValueSet);
    reapply(c->FreqId, &c->AlteringFrequency);
    // Re-evaluating the readers of time and frequency can itself raise the error level, so it is
    // tested before going further.
    if (c->ErrorLevel >= 4)
        return;
    char seedName[] = "__randseed";
    ceh_id seed;
    ceh_name_to_id(nullptr, seedName, &seed);
    if (seed.kind == CEH_VARIABLE) {
        double x = 0;
        // A seed that cannot be evaluated or equals 0 leaves the generator alone. Fractions are
        // cut off: 12.7 seeds with 12.
        if (sym_evaluate_get_real(&x, seed.entry) == 0 && x != 0) {
            if (ip_services.seed_random_numbers)
                ip_services.seed_random_numbers(static_cast<long>(x));
            else
                srand48(static_cast<long>(x));
        }
    }
    // Each queued analysis is set up before the output is opened and before the first one runs.
    for_each_queued_analysis([](Analysis *analysis) {
        if (analysis->descriptor && analysis->descriptor->SetUp)
            analysis->descriptor->SetUp(analysis);
        return true;
    });
    // The test order matters: after a set-up error the output is not opened at all.
    if (c->ErrorLevel > 3 || SetUpOutput(datasetName, rawfileName) != 0)
        return;
    // Goal components without an OldOptim analysis: the netlist is one
    // optimisation, run in place of the analysis queue.
    if (old_opt_needs_top_level()) {
        old_opt_perform_top_level();
        return;
    }
    bool simulating = false;
    // A queue that holds only entries such as options is not enough; at least one must have a
    // simulating class word.
    for_each_queued_analysis([&](Analysis *analysis) {
        simulating = simulating || IsSimulatingAnalysisWord(analysis->class_word);
        return !simulating;
    });
    if (simulating) {
        ip_do_analyses();
        // Top-level expressions are processed after the queue has been run, and also when an
        // analysis failed.
        ksle_process_top_expressions();
    }
    else
        PrintErrorMessages(5, nullptr,
                           "    Unable to perform analysis.\n    No simulation component placed in schematic.\n"
                           "    Add appropriate circuit or signal processing (DF) simulation component.");
}
