// MRINDSBR: a rectangular spiral of Ns straight segments on the lower layer
// of a two-layer substrate, its inner end led out over the turns by a strip
// bridge (Wb > 0) on top of the upper layer, in that layer's metal. The
// spiral's network is lib_mrindela's with the spiral on the lower layer
// and the bridge level on top of the upper one. Nothing is kept between evaluations.
#include "devices/line_element.h"
#include "devices/corva/microstrip/lib_mrindela.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/microstrip/ml_mrindbr.h"

namespace corva {

namespace {

constexpr auto kSpiral = mrindbr::spiral_rows();
ModelParamDef u_mrindsbr_params[] = {
    kSpiral[0], kSpiral[1], kSpiral[2], kSpiral[3], kSpiral[4], kSpiral[5], kSpiral[6],
    ml_real("Wb", "Width of bridge strip Conductor", 0.0),
    mrindbr::angle_row("Ab", "Angle of departure from innermost segment"),
    ml_real("Be", "Extension of bridge beyond Inductor", 4.0),
    mrindbr::two_layer_subst(),
    ml_temp(),
};
enum { kWb = mrindbr::kSpiralParams };

bool u_mrindsbr_func(double w, const char *name, const UserParamValue *v, double *out, const mrindbr::TwoLayers &s)
{
    const char *func = "u_mrindsbr_func";
    mrindela::Inputs in = mrindbr::spiral_inputs(v);
    in.Hs = s.h[1] * 1000.0;
    in.Ts = s.t[1] * 1000.0;
    in.rs = s.rs[1];
    in.Er1 = s.er[1];
    in.Td1 = s.tand[1];
    in.Er2 = s.er[0];
    in.Td2 = s.tand[0];
    // The bridge lies on top of the upper layer, above the spiral's metal.
    in.Hb = (s.h[1] + s.t[1] + s.h[0]) * 1000.0;
    // The bridge: the upper layer's metal.
    mrindbr::strip_bridge(v, kWb, s.t[0] * 1000.0, s.rs[0], &in);
    return mrindbr::spiral_two_port(func, name, in, {0.0, static_cast<double>(in.Ab), "Au", "Wb"}, w, out);
}

int u_mrindsbr_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                    void **saved)
{
    return mrindbr::evaluate_two_layer(u_mrindsbr_eval, u_mrindsbr_func, name, "MRINDSBR", mode, w, out, v, data,
                                       saved);
}

} // namespace

USER_MODEL u_mrindsbr = {1,
                         "MRINDSBR",
                         "Microstrip Rectangular Inductor (Strip Bridge)",
                         2,
                         u_mrindsbr_params,
                         12,
                         0x8100e,
                         u_mrindsbr_eval,
                         element_query,
                         element_dispose};

} // namespace corva
