// Temporary stand-in until the transient engine exists.
#include "tran/tran.h"

int tran2_exit_analysis(int status, void *, Analysis *) { return status; }
