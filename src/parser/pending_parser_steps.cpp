// Temporary stand-ins for the netlist front end: each run step succeeds without
// building anything, so a batch run walks its whole sequence. The parser and
// the circuit hierarchy replace this file.
#include "admin/admin.h"
#include "parser/parser.h"
#include "utils/sewer.h"

Sewer *global_input = nullptr;
st_table *ceh_dependencies = nullptr;
st_table *ceh_dirty_list = nullptr;

int FlattenInput(int) { return ip_fatal_errors ? 5 : 0; }

void CleanUpParser()
{
    ip_fatal_errors = 0;
}

void ip_do_control(const char *datasetName, const char *rawfileName)
{
    if (SetUpOutput(datasetName, rawfileName) != 0)
        return;
    Analyze(nullptr, nullptr, datasetName, 0, 0);
}

// The flat design record is opaque here; one byte stands for the empty design.
flat_dsn *init_flat_dsn() { return static_cast<flat_dsn *>(MMalloc(1)); }
void uninit_flat_dsn(flat_dsn *flat) { MMfree(flat); }

void lib_release_components() {}
void lib_reset() {}

int ceh_alter_real_variable(ceh_id *, double) { return 0; }
ceh_sensitivity_descriptor *ceh_new_sensitivity_descriptor() { return nullptr; }
void ceh_free_sensitivity_descriptor(ceh_sensitivity_descriptor *) {}
void ceh_initialize_sensitivity_descriptor(ceh_sensitivity_descriptor *) {}
int ceh_analysis_setup(Analysis *, const char *, ceh_sensitivity_descriptor *) { return 1; }
int ceh_analysis_unsetup(Analysis *) { return 1; }
