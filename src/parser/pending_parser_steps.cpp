// Stand-ins for the parts of the netlist front end that are not built yet: the
// model-library reader's release hooks. Everything else of the run steps lives beside the
// hierarchy (flatten.cpp, control.cpp, flat_design.cpp, ceh_*.cpp).
#include "utils/records.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "utils/sewer.h"

Sewer *global_input = nullptr;

// The parser's full tear-down: the hierarchy first, since it holds pointers
// into the engine's directories.
void CleanUpParser()
{
    ceh_uninitialize();
    ip_uninit();
    ip_fatal_errors = 0;
}

void lib_release_components() {}
void lib_reset() {}
