// The 41 words of the simulator's "KSL" vocabulary. Each reads its arguments
// from the interpreter and answers null, true, false, an integer status, a
// real or a string; a step that returns a nonzero status answers it.
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "analyses/dc/op_point.h"
#include "analyses/line_calculator.h"
#include "admin/ksl_startup.h"
#include "cosim/ptorr.h"
#include "run/main_routine.h"
#include "run/run_sequence.h"
#include "genserver/genserver.h"
#include "ksl/ksl.h"
#include "newoutput/newoutput.h"
#include "orrx/orrx.h"
#include "output/output.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "qcl/aerr.h"
#include "qcl/qcl.h"
#include "simksl/simksl.h"
#include "sym/sym.h"

char Tune_Dataset[1024] = "";
char Tune_Rawfile[1024] = "";

[[noreturn]] void xreexec_program();

namespace {

using Value = VALUE_HEADER;

Value *status_value(int status) { return status ? aval_create_raw_integer(status) : nullptr; }
Value *truth(bool value) { return value ? AvalTrue : AvalFalse; }

void bad_arguments() { aerr_set("simksl", 1, "Bad arguments", "Bad arguments"); }

// The text of argument i when it is a string, else false.
bool string_argument(int i, std::string &text) { return genserver_text_argument(i, text); }

bool integer_argument(int i, int32_t &number)
{
    return i < arun_num_parm() && arun_peek_parm(i) == AvalInteger && arun_get_int_parm(i, &number);
}

// A path argument of at most 1,023 characters.
bool path_argument(std::string &path)
{
    if (!string_argument(0, path) || path.size() > 1023) {
        bad_arguments();
        return false;
    }
    return true;
}

// Every netlist after the first of the process starts from reset modules,
// whichever steps the one before reached.
bool netlist_loaded = false;
bool new_netlist_starts() { return std::exchange(netlist_loaded, true); }

Value *xsimulate()
{
    std::string path;
    if (path_argument(path))
        do_simulate_batch(path.c_str(), read_orrlib);
    return nullptr;
}

Value *xgetnetlistfile()
{
    std::string path;
    if (!path_argument(path))
        return AvalFalse;
    if (new_netlist_starts())
        reinitialize_for_next_run();
    return truth(PreprocessFile(path.c_str(), read_orrlib) == 0);
}

Value *xreexec()
{
    xreexec_program();
    return nullptr;
}

void close_expression_manager()
{
    if (new_circuit && new_circuit->ExpressionManager) {
        ksle_cleanup(new_circuit->ExpressionManager);
        new_circuit->ExpressionManager = nullptr;
    }
}

Value *AnalyzeCircuit()
{
    analysis_in_progress = 1;
    std::string options;
    int status = 0;
    if (string_argument(0, options)) {
        std::string dataset, rawfile;
        bool tune = false;
        std::vector<std::string> words;
        size_t at = 0;
        while (at < options.size()) {
            size_t start = options.find_first_not_of(" \t", at);
            if (start == std::string::npos)
                break;
            size_t end = options.find_first_of(" \t", start);
            words.push_back(options.substr(start, end == std::string::npos ? std::string::npos : end - start));
            at = end == std::string::npos ? options.size() : end;
        }
        for (size_t i = 0; i < words.size(); ++i) {
            if (words[i] == "DATASET" && i + 1 < words.size())
                dataset = words[++i];
            else if (words[i] == "RAWFILE" && i + 1 < words.size())
                rawfile = words[++i];
            else if (words[i] == "TUNE")
                tune = true;
        }
        SetSimulationStartTime();
        Analysis *cosim = nullptr;
        status = AnalyzeNewCircuit(dataset.empty() ? nullptr : dataset.c_str(),
                                   rawfile.empty() ? nullptr : rawfile.c_str(), &cosim);
        UpdateStatusForced("Flushing data buffers ...");
        if (tune) {
            std::snprintf(Tune_Dataset, sizeof Tune_Dataset, "%s", dataset.c_str());
            std::snprintf(Tune_Rawfile, sizeof Tune_Rawfile, "%s", rawfile.c_str());
            out_close_all_data(15);
        } else if (new_circuit && new_circuit->ExpressionManager) {
            close_expression_manager();
            out_close_all_data(15);
        }
    }
    if (ORRX_mode)
        DisplayStatistics();
    status_flush_message();
    ResetStatus();
    analysis_in_progress = 0;
    return status_value(status);
}

Value *BackAnnotate()
{
    int32_t handle = 0;
    std::string command;
    if (!integer_argument(0, handle) || !string_argument(1, command)) {
        bad_arguments();
        return aval_create_raw_integer(5);
    }
    GenserverArgList *words = genserver_parse_args(command.c_str(), nullptr);
    if (!words) {
        aerr_memory_error();
    }
    const char *error = nullptr;
    const char *first = words->count > 0 ? words->items[0] : "";
    if (std::strcmp(first, "DC_SOLUTION") == 0) {
        if (words->count != 3)
            error = "require 2 parameters";
    } else if (std::strcmp(first, "DC_OP_POINT") == 0) {
        if (words->count != 4)
            error = "require 3 parameters";
    } else {
        error = "invalid command string";
    }
    if (!error && dcopBackAnnotate(handle, words->count, words->items) == 5)
        error = "problem in back-annotate";
    genserver_free_parsed_args(words);
    if (!error)
        return nullptr;
    orrx_send_msg(handle, ORRX_ERROR, error, 0);
    return aval_create_raw_integer(5);
}

Value *CloseMessages()
{
    close_status_file();
    return nullptr;
}

Value *Deinit_tune_mode()
{
    Tune_Dataset[0] = Tune_Rawfile[0] = '\0';
    if (analysis_in_progress) {
        out_close_all_data(15);
        close_expression_manager();
    }
    status_flush_message();
    analysis_in_progress = 0;
    return nullptr;
}

Value *DisplayErrorMessage()
{
    int32_t level = 0;
    std::string text;
    if (!integer_argument(0, level)) {
        arun_parm_error(304, 0, "wrong type of parameter");
        return AvalFalse;
    }
    if (level < 0 || level > 10) {
        arun_parm_error(304, 0, "parameter out of range");
        return AvalFalse;
    }
    if (!string_argument(1, text)) {
        arun_parm_error(304, 1, "wrong type of parameter");
        return AvalFalse;
    }
    PrintErrorMessages(level, nullptr, "%s", text.c_str());
    return AvalTrue;
}

Value *DisplayStartupBanner()
{
    display_startup_banner();
    return nullptr;
}

Value *FinishCircuitInit()
{
    FinishCircuitSetup();
    return status_value(DeInitializeParser());
}

Value *FlattenCircuit()
{
    int32_t allow = 0;
    if (!integer_argument(0, allow))
        return nullptr;
    return status_value(FlattenInput(allow));
}

Value *FlushMessages()
{
    status_flush_message();
    return nullptr;
}

Value *GetNetlist()
{
    std::string text;
    if (!string_argument(0, text))
        return AvalFalse;
    if (new_netlist_starts())
        reinitialize_for_next_run();
    return truth(PreprocessBuffer(text.c_str(), read_orrlib) == 0);
}

Value *GetSimulatorVersion() { return aval_create_raw_real(0.0001); }

Value *InitializeCircuit() { return status_value(InitializeNewCircuit()); }
Value *InitializeGlobals() { return status_value(InitializeParser()); }

Value *InitializeVadozeda() { return status_value(setupVadozeda()); }
Value *InitializeSynthesis() { return status_value(setupSynthesis()); }

// "D" followed by a request's answer.
Value *done_text(const std::string &text) { return aval_create_string(("D" + text).c_str()); }

// A layout request ends with its one verdict line on the status channel (the
// "$wak" blocks its failures wrote come before it); outside layout mode the
// request writes nothing. The answer text itself goes back as the command's reply.
Value *request_done(const std::string &text)
{
    if (processing_for_layout) {
        lo_send_response();
        status_fflush(stdout);
    }
    return done_text(text);
}

Value *Lo_cd()
{
    std::string name;
    string_argument(0, name);
    return request_done(lo_cd(name.c_str()));
}

Value *Lo_eval()
{
    std::string text;
    if (!string_argument(0, text)) {
        bad_arguments();
        return nullptr;
    }
    int saved = analysis_in_progress;
    analysis_in_progress = 1;
    std::string result;
    lo_eval_text(text.c_str(), result);
    analysis_in_progress = saved;
    return request_done(result);
}

Value *Lo_pop() { return request_done(lo_pop()); }

Value *Lo_push()
{
    std::string name;
    string_argument(0, name);
    return request_done(lo_push(name.c_str()));
}

Value *Lo_pwd() { return request_done(lo_pwd()); }

Value *ParseCircuit() { return status_value(ParseInput()); }

Value *Perform_tune_mode()
{
    std::string requests;
    if (string_argument(0, requests)) {
        // The command marks itself as running, so that an interrupt waits
        // for the periodic check instead of ending the re-run half done.
        analysis_in_progress = 1;
        int status = perform_tune(requests.c_str(), Tune_Dataset, Tune_Rawfile);
        if (status) {
            analysis_in_progress = 0;
            status_flush_message();
            return aval_create_raw_integer(status);
        }
        out_close_all_data(15);
        aexpr_reset_dm();
        analysis_in_progress = 0;
    }
    status_flush_message();
    return nullptr;
}

// The analysis and the synthesis ran at their initialisation; these words
// only close the step.
Value *PerformVadozeda()
{
    ResetStatus();
    return nullptr;
}

Value *PerformSynthesis() { return nullptr; }

Value *ProcessKSLexpressions()
{
    status_flush_message();
    return nullptr;
}

// Runs a statement in the base vocabulary. A statement that fails is
// answered "E" and the statement; its error has been reported and cleared
// by then, so the next command starts clean.
Value *SIM_KSL()
{
    std::string statement;
    string_argument(1, statement);
    int saved = analysis_in_progress;
    analysis_in_progress = 1;
    int ok = autil_perform("KSL", statement.c_str());
    analysis_in_progress = saved;
    if (AerrFlag)
        aerr_report();
    if (ok)
        return nullptr;
    return aval_create_string(("E" + statement).c_str());
}

Value *SetProjectDirectory()
{
    std::string directory;
    if (arun_num_parm() != 1 || !string_argument(0, directory))
        return AvalFalse;
    char *copy = StringSave(directory.c_str());
    char *shared = StringSave(directory.c_str());
    if (!copy || !shared) {
        qcl_free(copy);
        qcl_free(shared);
        aerr_memory_error();
    }
    qcl_free(gDefaultProjectDirectory);
    gDefaultProjectDirectory = shared;
    if (gCircuit) {
        qcl_free(gCircuit->ProjectDirectory);
        gCircuit->ProjectDirectory = copy;
        return AvalTrue;
    }
    qcl_free(copy);
    return AvalFalse;
}

Value *SetSimulatorKSLversionWord()
{
    if (arun_num_parm() < 1) {
        arun_parm_error(13, 0, "parameter missing");
        return nullptr;
    }
    double version = 0;
    if (arun_peek_parm(0) != AvalReal || !arun_get_real_parm(0, &version)) {
        arun_parm_error(304, 0, "wrong type of parameter");
        return nullptr;
    }
    SetSimulatorKSLversion(version);
    return AvalTrue;
}

Value *SetStatusWindowChannel()
{
    int32_t channel = 0;
    if (!integer_argument(0, channel))
        return AvalFalse;
    ss_set_channel(channel);
    return AvalTrue;
}

Value *Set_layoutflag()
{
    processing_for_layout = 1;
    lo_install();
    return nullptr;
}

Value *SimHadErrors()
{
    if (!ErrorsOccurred(gCircuit))
        return AvalFalse;
    status_printf("--------------------\nSimulation terminated due to error.\n--------------------\n");
    status_flush_message();
    return AvalTrue;
}

Value *SimHadWarnings() { return truth(WarningsOccurred()); }

// Lines for the co-simulation framework; it is not part of this build, so a
// "DSP" line is refused with a message.
Value *SimProcessDATA()
{
    int32_t handle = 0;
    std::string line;
    if (!integer_argument(0, handle) || !string_argument(1, line))
        return AvalFalse;
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return AvalFalse;
    size_t end = line.find_first_of(" \t", start);
    if (line.compare(start, end == std::string::npos ? std::string::npos : end - start, "DSP") == 0)
        PrintErrorMessages(5, nullptr, "    The co-simulation framework is not available in this build.\n");
    return AvalTrue;
}

Value *SimReportErrorCount()
{
    report_errors();
    return nullptr;
}

// The results of the last line analysis or synthesis: DONE, a pause, the
// block of "name = value" lines, then the peer's reply. 5 when nothing ran
// since the last send, or the reply is not DONE.
Value *SimSendVadoZedaResults()
{
    int32_t handle = 0;
    if (!integer_argument(0, handle)) {
        bad_arguments();
        return aval_create_raw_integer(5);
    }
    std::vector<std::string> lines;
    if (!vadozeda_result_lines(&lines))
        return aval_create_raw_integer(5);
    orrx_send_msg(handle, ORRX_DONE, "VADOZEDA_RESULTS", 0);
    orrx_sleep(0, 1);
    orrx_send_msg(handle, ORRX_BEGIN, "RESULTS", 0);
    for (const std::string &line : lines)
        orrx_send_msg(handle, ORRX_DATA, line.c_str(), 0);
    orrx_send_msg(handle, ORRX_END, "RESULTS", 0);
    char reply[4096];
    int category = ORRX_DONE, length = 0;
    if (orrx_wait(handle, &category, reply, sizeof reply, &length, ORRX_DONE, 0) && category != ORRX_DONE)
        return aval_create_raw_integer(5);
    return nullptr;
}

Value *SimSendTITLEinfo()
{
    int32_t handle = 0;
    if (!integer_argument(0, handle))
        return AvalFalse;
    // The build date as "Mmm d yyyy" from the compiler's "Mmm dd yyyy".
    std::string date = __DATE__;
    if (date.size() > 4 && date[4] == ' ')
        date.erase(4, 1);
    char title[512];
    std::snprintf(title, sizeof title, "%s (*) %s.%s %s", "ZVKELVOSIM", gVersionText, gRevisionText, date.c_str());
    bool sent = orrx_send_msg(handle, ORRX_DATA, title, 0) && orrx_send_msg(handle, ORRX_DATA, "*", 0) &&
                orrx_send_msg(handle, ORRX_DATA, "", 0);
    return truth(sent);
}

Value *TerminateProgram() { TerminateSimulator(0); }


#define ZV_WORD(name) {#name, 0, name, nullptr, 0, nullptr, nullptr, 0}
const WordDef AcmdWords[] = {
    ZV_WORD(xsimulate),
    ZV_WORD(xgetnetlistfile),
    ZV_WORD(xreexec),
    ZV_WORD(AnalyzeCircuit),
    ZV_WORD(BackAnnotate),
    ZV_WORD(CloseMessages),
    ZV_WORD(Deinit_tune_mode),
    ZV_WORD(DisplayErrorMessage),
    ZV_WORD(DisplayStartupBanner),
    ZV_WORD(FinishCircuitInit),
    ZV_WORD(FlattenCircuit),
    ZV_WORD(FlushMessages),
    ZV_WORD(GetNetlist),
    ZV_WORD(GetSimulatorVersion),
    ZV_WORD(InitializeCircuit),
    ZV_WORD(InitializeGlobals),
    ZV_WORD(InitializeVadozeda),
    ZV_WORD(InitializeSynthesis),
    ZV_WORD(Lo_cd),
    ZV_WORD(Lo_eval),
    ZV_WORD(Lo_pop),
    ZV_WORD(Lo_push),
    ZV_WORD(Lo_pwd),
    ZV_WORD(ParseCircuit),
    ZV_WORD(Perform_tune_mode),
    ZV_WORD(PerformVadozeda),
    ZV_WORD(PerformSynthesis),
    ZV_WORD(ProcessKSLexpressions),
    ZV_WORD(SIM_KSL),
    ZV_WORD(SetProjectDirectory),
    {"SetSimulatorKSLversion", 0, SetSimulatorKSLversionWord, nullptr, 0, nullptr, nullptr, 0},
    ZV_WORD(SetStatusWindowChannel),
    ZV_WORD(Set_layoutflag),
    ZV_WORD(SimHadErrors),
    ZV_WORD(SimHadWarnings),
    ZV_WORD(SimProcessDATA),
    ZV_WORD(SimReportErrorCount),
    ZV_WORD(SimSendVadoZedaResults),
    ZV_WORD(SimSendTITLEinfo),
    ZV_WORD(TerminateProgram),
    ZV_WORD(DataflowEngineDoPostAnalysis),
};
#undef ZV_WORD

} // namespace

const int kSimulatorWordCount = (int)(sizeof AcmdWords / sizeof AcmdWords[0]);
static_assert(sizeof AcmdWords / sizeof AcmdWords[0] == 41);
const VocDef ServerVocs[] = {{"KSL", nullptr, AcmdWords, kSimulatorWordCount}};
