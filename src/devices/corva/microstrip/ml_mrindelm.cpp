// MRINDELM: a rectangular spiral of Ns straight segments on top of the
// upper layer of a two-layer substrate, its inner end led out by an
// underpass strip (Wu > 0) on the lower layer, in that layer's metal. The spiral's network is
// lib_mrindela's with both layers under the spiral (their capacitances in
// the two-layer forms) and the level between them as the underpass level.
// Nothing is kept between evaluations.
#include "devices/line_element.h"
#include "devices/corva/microstrip/lib_mrindela.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/microstrip/ml_mrindbr.h"

namespace corva {

namespace {

constexpr auto kSpiral = mrindbr::spiral_rows();
ModelParamDef u_mrindelm_params[] = {
    kSpiral[0], kSpiral[1], kSpiral[2], kSpiral[3], kSpiral[4], kSpiral[5], kSpiral[6],
    ml_real("Wu", "Width of Underpass strip Conductor", 0.0),
    mrindbr::angle_row("Au", "Angle of departure from innermost segment"),
    ml_real("UE", "Extension of Underpass beyond Inductor", 4.0),
    mrindbr::two_layer_subst(),
    ml_temp(),
};
enum { kWu = mrindbr::kSpiralParams };

bool u_mrindelm_func(double w, const char *name, const UserParamValue *v, double *out, const mrindbr::TwoLayers &s)
{
    const char *func = "u_mrindelm_func";
    mrindela::Inputs in = mrindbr::spiral_inputs(v);
    in.Hs = (s.h[1] + s.h[0]) * 1000.0;
    in.Ts = s.t[0] * 1000.0;
    in.rs = s.rs[0];
    in.Er1 = s.er[1];
    in.Td1 = s.tand[1];
    in.Er2 = s.er[0];
    in.Td2 = s.tand[0];
    in.Hb = s.h[1] * 1000.0;
    // The underpass: the lower layer's metal.
    mrindbr::strip_bridge(v, kWu, s.t[1] * 1000.0, s.rs[1], &in);
    return mrindbr::spiral_two_port(func, name, in, {0.0, static_cast<double>(in.Ab), "Au", "Wu"}, w, out);
}

int u_mrindelm_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                    void **saved)
{
    return mrindbr::evaluate_two_layer(u_mrindelm_eval, u_mrindelm_func, name, "MRINDELM", mode, w, out, v, data,
                                       saved);
}

} // namespace

USER_MODEL u_mrindelm = {1,
                         "MRINDELM",
                         "Elevated Microstrip Rectangular Inductor (Second Substrate)",
                         2,
                         u_mrindelm_params,
                         12,
                         0x8100e,
                         u_mrindelm_eval,
                         element_query,
                         element_dispose};

} // namespace corva
