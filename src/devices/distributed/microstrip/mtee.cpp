// MTEE: the T-junction of MSTEE with its transfer pairs averaged and ports 1
// and 2 referred to planes half the side arm's width from the junction. Its
// Temp is accepted and kept; the junction's S does not depend on it.
#include "ardent_objects/userdefs.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "devices/distributed/microstrip/ms_tee.h"

namespace {

using namespace distributed;

ModelParamDef u_mtee_params[] = {
    tee_width_row("W1", "Width of port 1 of microstrip line"),
    tee_width_row("W2", "Width of port 2 of microstrip line"),
    tee_width_row("W3", "Width of port 3 of microstrip line"),
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
    {"Temp", "Physical Temperature", "C", 0x27, USER_REAL, 1e-20, 27.0, 0, nullptr, nullptr},
};

int u_mtee_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                void **saved)
{
    return evaluate_tee(name, "MTEE", TeeForm::kAveragedWithArmPlanes, mode, w, out, n, values, data, saved);
}

} // namespace

USER_MODEL u_mtee = model_record("MTEE", "Microstrip tee discontinuity", 3, u_mtee_params, 5,
                                 kOwnModelFlags | USER_S_PARAMETERS, u_mtee_eval);
