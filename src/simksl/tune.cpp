// Tune mode: netlist variables altered to the values of expressions and the
// analyses of the circuit left set up run again; and the return of every
// module to its start before the next netlist of the same process.
#include <cstdlib>
#include <string>

#include "run/circuit_data.h"
#include "run/run_sequence.h"
#include "admin/device_calls.h"
#include "analyses/analyses.h"
#include "builtins/builtins.h"
#include "devices/devices.h"
#include "genserver/genserver.h"
#include "newoutput/newoutput.h"
#include "output/output.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "preprocessor/preprocessor.h"
#include "qcl/qcl.h"
#include "simksl/simksl.h"
#include "sym/sym.h"

namespace {

// One "name expression|" pair of a tune request; false at the end.
bool next_request(const std::string &text, size_t &at, std::string &name, std::string &expression)
{
    size_t start = text.find_first_not_of(" \t\n", at);
    if (start == std::string::npos)
        return false;
    size_t blank = text.find_first_of(" \t", start);
    size_t bar = text.find('|', start);
    if (blank == std::string::npos || (bar != std::string::npos && bar < blank)) {
        name = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        expression.clear();
    } else {
        name = text.substr(start, blank - start);
        expression = text.substr(blank + 1, bar == std::string::npos ? std::string::npos : bar - blank - 1);
    }
    at = bar == std::string::npos ? text.size() : bar + 1;
    return true;
}

} // namespace

int perform_tune(const char *requests, const char *datasetName, const char *rawfileName)
{
    std::string text = requests ? requests : "";
    std::string name, expression;
    lo_install();
    for (size_t at = 0; next_request(text, at, name, expression);) {
        processing_for_layout = 1;
        std::string result;
        const char *status = lo_eval_text(expression.c_str(), result);
        processing_for_layout = 0;
        if (std::string(status) != "success" || result == "eval_error") {
            PrintErrorMessages(4, nullptr, "\t        Cannot evaluate `%s' = %s\n", name.c_str(), expression.c_str());
            return 5;
        }
        double value = std::atof(result.c_str());
        sym_change_directory(sym_root_directory(), nullptr);
        ceh_id id{};
        ceh_name_to_id(nullptr, name.data(), &id);
        if (id.kind == 0) {
            PrintErrorMessages(4, nullptr, "\t            Cannot evaluate `%s' = %lg\n", name.c_str(), value);
            return 5;
        }
        ip_pvalue real{};
        real.type = SYM_REAL;
        real.value.r = value;
        processing_for_tune = 1;
        int altered = ceh_alter(&id, &real);
        processing_for_tune = 0;
        if (!altered) {
            PrintErrorMessages(4, nullptr, "\t                Cannot set `%s' to %lg\n", name.c_str(), value);
            return 5;
        }
    }
    if (ip_fatal_errors == 0) {
        processing_for_tune = 1;
        ip_do_control(datasetName && *datasetName ? datasetName : nullptr,
                      rawfileName && *rawfileName ? rawfileName : nullptr);
        processing_for_tune = 0;
    }
    if (ip_fatal_errors)
        return ip_fatal_errors;
    return gCircuit ? gCircuit->ErrorLevel : 0;
}

void reinitialize_for_next_run()
{
    out_close_all_data(15);
    if (new_circuit) {
        clean_up_circuit(new_circuit);
        qcl_free(new_circuit);
        new_circuit = nullptr;
    }
    gCircuit = nullptr;
    CleanUpParser();
    // Run control's units (kept: the program name and the command line's
    // settings, which belong to the process rather than to a run).
    reinit_analyze();
    reinit_device_calls();
    reinit_init();
    reinit_preprocess();
    reinit_analyses();
    reinit_builtins();
    reinit_newoutput();
    reinit_devices(0);
    // The macro table, library list and generated names of the last netlist.
    reinit_preprocessor();
    reinit_unique_names();
    ClearErrors();
    CleanupErrorMessages();
    gError = 0;
    ServerFBreak = 0;
    reinit_simksl();
}

void reinit_simksl()
{
    Tune_Dataset[0] = Tune_Rawfile[0] = '\0';
    processing_for_layout = 0;
    processing_for_tune = 0;
}
