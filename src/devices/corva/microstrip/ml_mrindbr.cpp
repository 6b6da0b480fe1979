// MRINDNBR: a rectangular spiral of Ns straight segments on a microstrip
// substrate from its outer end (port 1) to its inner end (port 2), which no
// bridge leads out: the spiral's segment-and-node network of lib_mrindela
// on the substrate alone (no second layer, no bridge level). Nothing is
// kept between evaluations.
#include "devices/line_element.h"
#include "devices/corva/microstrip/lib_mrindela.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/microstrip/ml_mrindbr.h"
#include "devices/corva/microstrip/ml_parts.h"

namespace corva {

namespace {

ModelParamDef u_mrindnbr_params[] = {
    mrindbr::spiral_rows()[0],
    ml_real("L1", "Length of First Segment", 15.0),
    ml_real("L2", "Length of second Segment", 10.0),
    ml_real("L3", "Length of Third Segment", 8.0),
    ml_real("Ln", "Length of Last Segment", 0.0),
    ml_real("W", "Conductor Width", 1.0),
    ml_real("S", "Conductor Spacing", 1.0),
    ml_subst(),
    ml_temp(),
};

bool u_mrindnbr_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s, int)
{
    const char *func = "u_mrindnbr_func";
    mrindela::Inputs in;
    if (!mrindbr::spiral_on_substrate(name, v, s, &in))
        return false;
    // No upper layer and no bridge level: the spiral lies on the substrate.
    in.Er2 = 0.0;
    in.Hb = 0.0;
    return mrindbr::spiral_two_port(func, name, in, {s.t, 0.0, nullptr, "Wb"}, w, out);
}

int u_mrindnbr_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                    void **saved)
{
    return mrindbr::evaluate_one_layer(u_mrindnbr_eval, u_mrindnbr_func, name, "MRINDNBR", mode, w, out, v, data,
                                       saved);
}

} // namespace

USER_MODEL u_mrindnbr = {1,
                         "MRINDNBR",
                         "Microstrip Rectangular Inductor (No Bridge)",
                         2,
                         u_mrindnbr_params,
                         9,
                         0x8100e,
                         u_mrindnbr_eval,
                         element_query,
                         element_dispose};

} // namespace corva
