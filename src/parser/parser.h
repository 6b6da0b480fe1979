// Netlist front end: the run steps that the run sequence calls and the
// circuit-hierarchy hooks that run control needs before the hierarchy itself
// exists. The instance and model knots it builds are in utils/records.h.
#pragma once
#include <string>

#include "utils/records.h"

struct Sewer;

// Parser state the run sequence reads.
extern int ip_fatal_errors;
extern Sewer *global_input; // the preprocessed netlist the parser reads

// The measurement-expression blocks of each subcircuit level, handed over while
// flattening: entering a level (instance name, 0 for the top level), its
// blocks once the instances inside it are expanded, and leaving it. Installed
// by the measurement-expression layer; null hooks drop the blocks.
struct ip_ksledef;
struct IpKsleHooks {
    void (*enter)(const char *instance, int depth);
    void (*load)(int count, ip_ksledef **blocks);
    void (*leave)();
};
extern IpKsleHooks ip_ksle_hooks;

int InitializeParser();
int ParseInput();
int FlattenInput(int allowNoAnalysis);
int DeInitializeParser();
void CleanUpParser();
flat_dsn *init_flat_dsn();
void uninit_flat_dsn(flat_dsn *flat);
const char *ip_number_to_name(int node);
// Asks the model-library reader to release the component texts it extracted,
// and to start afresh.
void lib_release_components();
void lib_reset();

// Online requests of the layout tool and their acknowledgements. The request
// operations answer their status words; in layout mode their failures write
// "$wak" message blocks and lo_send_response writes the verdict line.
struct expr_node;
struct ip_pvalue;
struct sym_entry;
// Routes the reporter's messages and the parser's syntax errors to the
// acknowledgement protocol (done when layout mode is switched on).
void lo_install();
void lo_init_ack();
void lo_start_wak(int status);
void lo_end_wak();
void lo_ack_sync();
void lo_error(int code);
void lo_ack_with_result(const ip_pvalue *value);
std::string lo_ack_with_result_string(const ip_pvalue *value);
void lo_ack_with_string(const char *text);
int lo_handle_syntax_error(int status, const char *message, int position, int with_line);
int lo_send_response();
// The highest status raised by the request being handled.
int lo_status();
const char *evaluate_expression(sym_entry *expression);
// "success" with the value text (or "eval_error") in `result`, or "eval_error".
const char *lo_eval(expr_node *tree, std::string &result);
// The same for an expression text; a text that does not parse records a
// syntax error and answers "eval_error".
const char *lo_eval_text(const char *text, std::string &result);
const char *lo_cd(const char *name);
const char *lo_push(const char *name);
const char *lo_pop();
std::string lo_pwd();

// Circuit hierarchy.
extern st_table *ceh_dependencies;
extern st_table *ceh_dirty_list;
// Sets a circuit variable ("time", "timestep") to a real value; 0 on success.
int ceh_alter_real_variable(ceh_id *id, double value);
ceh_sensitivity_descriptor *ceh_new_sensitivity_descriptor();
void ceh_free_sensitivity_descriptor(ceh_sensitivity_descriptor *d);
void ceh_initialize_sensitivity_descriptor(ceh_sensitivity_descriptor *d);
int ceh_analysis_setup(Analysis *analysis, const char *name, ceh_sensitivity_descriptor *requests);
int ceh_analysis_unsetup(Analysis *analysis);
