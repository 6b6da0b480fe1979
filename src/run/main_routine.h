// Program entry and the command line: interprets the arguments, runs one batch
// simulation or the server, and the statistics and banner it prints.
#pragma once
#include "utils/records.h"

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
