// The lumped equivalent circuit of a microstrip T-junction that MSTEE and
// MTEE share: parallel-plate models of the three strips, series reactances
// in the main arms, a reactance and an ideal transformer in the side arm,
// and small conductor resistances, solved for S referred to each port's own
// line impedance.
#pragma once
#include "ardent_objects/userdefs.h"
#include "devices/distributed/distributed.h"

namespace distributed {

// The three strips' permittivities, line impedances and effective widths,
// the static part of a tee (its saved block).
struct TeeStrips {
    double e[3], Z[3], D[3];
};
// The static part; false after the error naming a non-positive width.
bool tee_strips(const char *instance, const double W[3], const SubstrateData *s, TeeStrips *strips);

// S of the junction at w (rows of 10), with the port-3 reference plane moved
// as the junction's field extends into the side arm (above 100 Hz).
// `average` makes each transfer pair the mean of its two terms first (the
// MTEE form). The range warnings name the instance.
void tee_scattering(const char *instance, double w, const double W[3], const SubstrateData *s,
                    const TeeStrips &strips, bool average, cplx *S);

// The evaluation of a tee model whose values start with W1, W2, W3: its S
// and the three strips' line impedances as the port references. The MTEE
// form averages the transfer pairs and refers ports 1 and 2 to planes half
// the side arm's width from the junction.
enum class TeeForm { kPlain, kAveragedWithArmPlanes };
int evaluate_tee(const char *instance, const char *model, TeeForm form, int mode, double w, double *out, int n,
                 UserParamValue *values, void *data, void **saved);

// A width row of a tee's parameter table.
constexpr ModelParamDef tee_width_row(const char *name, const char *text)
{
    return {name, text, "m", 0x2F, USER_REAL, 1e-15, 0.00254, 0, nullptr, nullptr};
}

} // namespace distributed
