// How the analysis kinds read their parameter records and hierarchy ids: the
// netlist front end owns both and installs the readers.
#include "utils/records.h"

namespace {

AnalysisParamReader param_reader = nullptr;
AnalysisIdNumber id_number = nullptr;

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
