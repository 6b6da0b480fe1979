// MSCROSS and MCROS: the microstrip cross junction as a linear Y model under
// its two names, one evaluation entry for both.
#include "ardent_objects/userdefs.h"
#include "devices/distributed/microstrip/ms_cross.h"
#include "devices/distributed/microstrip/ms_models.h"

namespace {

int u_mscrosss_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                    void **saved)
{
    return distributed::evaluate_cross(name, "cross junction", mode, w, out, n, values, data, saved);
}

} // namespace

USER_MODEL u_mscrosss = distributed::model_record("MSCROSS", "Microstrip Cross Junction", 4,
                                                  distributed::u_mscrosss_params, 5,
                                                  distributed::kCrossModelFlags, u_mscrosss_eval);
USER_MODEL u_mcros = distributed::model_record("MCROS", "Nlq Microstrip Cross Junction", 4,
                                               distributed::u_mscrosss_params, 5, distributed::kCrossModelFlags,
                                               u_mscrosss_eval);
