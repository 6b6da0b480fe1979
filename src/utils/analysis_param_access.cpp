// How the analysis kinds read their parameter records and hierarchy ids (the
// netlist front end owns both and installs the readers), and the table of
// analysis kinds the analyses install for the front end.
#include "utils/records.h"

namespace {

AnalysisParamReader param_reader = nullptr;
AnalysisIdNumber id_number = nullptr;
AnalysisKinds installed_kinds;

} // namespace

void set_analysis_param_access(AnalysisParamReader reader, AnalysisIdNumber number)
{
    param_reader = reader;
    id_number = number;
}

int read_analysis_param(const ip_param *params, int position, AnalysisParamView *view)
{
    return param_reader ? param_reader(params, position, view) : 0;
}

int analysis_id_number(const ceh_id *id) { return id_number ? id_number(id) : -1; }

void set_analysis_kinds(const AnalysisKinds &kinds) { installed_kinds = kinds; }

const AnalysisKinds &analysis_kinds() { return installed_kinds; }
