// MSTEE: a microstrip T-junction as a linear S model, main line ports 1 and
// 2, side arm port 3, each port referred to its own strip's line impedance.
#include "ardent_objects/userdefs.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "devices/distributed/microstrip/ms_tee.h"

namespace {

using namespace distributed;

ModelParamDef u_mstees_params[] = {
    tee_width_row("W1", "Width of port 1 of microstrip line"),
    tee_width_row("W2", "Width of port 2 of microstrip line"),
    tee_width_row("W3", "Width of port 3 of microstrip line"),
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

int u_mstees_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                  void **saved)
{
    return evaluate_tee(name, "MSTEE", TeeForm::kPlain, mode, w, out, n, values, data, saved);
}

} // namespace

USER_MODEL u_mstees = model_record("MSTEE", "Microstrip tee discontinuity", 3, u_mstees_params, 4,
                                   kOwnModelFlags | USER_S_PARAMETERS, u_mstees_eval);
