// The analyses' re-initialisation, and stand-ins for the data-flow engine and
// the observable-quantity ids, which come with co-simulation.
#include "analyses/dc/op_point.h"
#include "analyses/analyses.h"
#include "analyses/hb/envelope_stepping.h"
#include "analyses/hb/hb_budget.h"
#include "analyses/hb/hb_krylov.h"
#include "analyses/line_calculator.h"
#include "output/output.h"

AnalysisDescriptor DataflowEngineDescriptor = {
    "ZV_Dataflow", "ZV Dataflow", 0, nullptr, nullptr, nullptr, 0x83C4, nullptr, nullptr, nullptr,
};

int GetObservableVoltageAndCurrentIDs(int *count, ceh_id ***ids, int)
{
    if (count)
        *count = 0;
    if (ids)
        *ids = nullptr;
    return 0;
}

void reinit_analyses()
{
    reinit_dc();
    // Until run control re-initialises the output layer itself, the handles
    // of the previous run are closed here.
    reinit_output();
    reinit_dcop();
    reinit_noise_contrib();
    reinit_hb_krylov();
    reinit_hb_budget();
    reinit_envelope_stepping();
    reinit_vadozeda();
}
