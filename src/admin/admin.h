// Run control: program entry and command line, the device descriptor
// registry's functions, the run sequence, re-initialisation, and the process
// preparation with its signal handling. The records these work on are in
// utils/records.h.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "utils/utils.h"

// The main routine: interprets the command line and runs one batch simulation.
int zvkelvosim_main(int argc, char **argv);
[[noreturn]] void pt_new_handler();
[[noreturn]] void c_main(int argc, char **argv);
const char *InterpretCommandLine(int argc, char **argv, int *count, char ***arguments,
                                 int *searchFlag);
void process_orrx_arg(char **argv, int argc, int *index);
void add_orrx_arg(const char *text);
[[noreturn]] void Usage();
int Quit();
void DisplayStatistics();
void display_startup_banner();
void SetQuorixDefaults();
void reinit_globals();
void reinit_main();
int save_args(int argc, char **argv);
int get_original_args(char ***argv);

// ---- Device registry ---------------------------------------------------------------

void add_new_device_descriptor(DeviceDescriptor *descriptor);
void initialize_device_descriptors();
struct circuit;
void InitializeDeviceList(circuit *c);
ModelKnot *AddModelToDeviceList(circuit *c, DeviceDescriptor *descriptor);
void UninitializeDeviceList(circuit *c);
ModelKnot *GetModelKnotFromDescriptor(DeviceDescriptor *descriptor);
void reinit_registry();

// ---- Circuit records ---------------------------------------------------------------

int create_circuitData(circuit *c, circuit *parent, circuit *copyFrom);
void clean_up_circuit(circuit *c);
void update_usermod_globals(circuit *c);
CircuitData *CreateCircuit();
void SetCircuitState(CircuitData *data, const char *stage);
void reinit_init();

// ---- Run sequence ---------------------------------------------------------------------

extern circuit *new_circuit;
extern int gAbortAnalysis;
extern jmp_buf abortJmp;
extern const char *const ppSearchPath[6];

[[noreturn]] void do_simulate_batch(const char *netlistFile, int searchFlag);
// The batch run without the exit: returns the status the process would end with.
int simulate_netlist_file(const char *netlistFile, int searchFlag);
[[noreturn]] void do_simulate(const char *netlistText, int searchFlag);
void display_ckt_results_msg();
int PreprocessFile(const char *path, int searchFlag);
int PreprocessBuffer(const char *text, int searchFlag);
int PreprocessInput(int fromFile, const char *text, int searchFlag);
int set_preprocessor_args(int count, char **args);
char *read_line_from_preprocessor(char *buffer, int size, struct Sewer *stream);
void reinit_preprocess();
int InitializeNewCircuit();
int FinishCircuitSetup();
// The reading steps of a run after preprocessing (parser, new circuit, parse,
// flatten, circuit set-up), each taken while the status is 0; pending kills
// are honoured before and after. Returns the first failing status.
int run_steps(int status);
int AnalyzeNewCircuit(const char *datasetName, const char *rawfileName, Analysis **cosimSlot);
int simulate_circuit(circuit *c, const char *datasetName, const char *rawfileName, int cosim);
int Analyze(Analysis *first, const char *prefix, const char *outputName, int index, int count);
int OpenOutput(const char *datasetName, const char *rawfilePath);
int SetUpOutput(const char *datasetName, const char *rawfilePath);
void CloseOutput(int handle);
void OpenScriptFile(const char *name);
void CloseScriptFile();
int WriteToScriptFile(const char *text);
void reinit_analyze();
// The framed closing line of a run ("Simulation finished" and its variants).
void PrintClosingLine(const char *text);
// Nonzero once the run's closing line said that it failed; the exit status
// then says so too, whatever later cleared the error level.
int ClosingLineSaidFailed();
// Test access to the preprocessor set-up: the include lines written before the
// netlist (in order) after setup_for_preprocessor.
int setup_for_preprocessor(int searchFlag);
int GetIncludeLines(const char **lines, int capacity);

// Circuit set-up (unknowns, vectors, matrix, topology checks).
int SetUpCircuit(int cosim);
int AllocateVectors();
void SetUpTemperature();
Topology *CreateTopology(int nodes, int branches, int neighbours);
void DestroyTopology(Topology *t);
void DescribeTopology(Topology *t, int nodeA, int attachA, int nodeB, int attachB, int kind);
// 0 when no fault was found; 1 when a fault was reported or the check could not run.
int CheckTopology(Topology *t);

// ---- Built-in help ---------------------------------------------------------------------

// Prints the help of -h for a topic (a kind, "all", "functions", "variables",
// "expressions", "help"; none: the list of kinds) and exits with status 0.
[[noreturn]] void Help(const char *topic);
int HelpTopic(const char *topic);
void PrintParamDescrpt(FILE *out, const ParamDef *p);
void functions_help(FILE *out);
void variables_help(FILE *out);
void expressions_help(FILE *out);

// ---- Re-initialisation ---------------------------------------------------------------------

void Reinitialize(ModelKnot *model, InstKnot *instance);
void ReinitializeDevices(int argument);
void reinit_admin();
void reinitialize_simulator(int argument);
// Number of re-initialisation records held for a descriptor (tests).
int ReinitRecordCount(CircuitData *data, DeviceDescriptor *descriptor, int *instanceCopies);

// ---- Process preparation, signals and kills ------------------------------------------------

void PreInitialize();
void top_level_signal_handler(int sig);
[[noreturn]] void kill_quorix();
void set_kill_active(int active);
// Installs the run control's hooks for the lower layers (utils/run_control_hooks.h):
// quitting, kill deferral, signal handling and the netlist-variable reader.
void install_run_control_hooks();
// Acts on a signal that the handler recorded (called by the periodic check).
void HandlePendingSignals();
int SignalPending();

// ---- Extension-language start-up and termination --------------------------------------------

extern int read_orrlib;
extern int analysis_in_progress;
extern double ksl_version;
void init_KSL(int argc, char **argv, int server);
void start_simulation_server(int argc, char **argv);
void CheckForIntrKill();
void CheckForIntrKillInternal(int notice);
[[noreturn]] void TerminateSimulator(int notice);
void SetSimulatorKSLversion(double version);
