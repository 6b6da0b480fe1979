#include "run/main_routine.h"

int main(int argc, char **argv) { return zvkelvosim_main(argc, argv); }
