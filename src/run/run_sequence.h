// The run sequence: preprocessing, reading, setting up and analysing a netlist,
// the output files of a run and its closing line.
#pragma once
#include <csetjmp>

#include "utils/records.h"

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
// The control step: sets up the queued analyses and the output, then runs them.
void ip_do_control(const char *datasetName, const char *rawfileName);
int ip_do_analyses();
// Calls function on each queued analysis whose name starts with "<prefix>."
// (every one for an empty prefix).
int search_match(const char *prefix, int (*function)(Analysis *analysis, void *data), void *data);
