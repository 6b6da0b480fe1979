// Temporary stand-in for the device operating-point output.
#include "output/output.h"

void dcop_put_analysis(Analysis *) {}
