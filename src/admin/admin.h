// Program entry and run control.
#pragma once

// The main routine: interprets the command line and runs one batch simulation.
int zvkelvosim_main(int argc, char **argv);
