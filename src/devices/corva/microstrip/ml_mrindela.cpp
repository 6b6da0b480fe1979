// MRINDELA: a rectangular spiral of Ns straight segments raised by Hi in
// air above a microstrip substrate, optionally on support posts, from its
// outer end (port 1) to its inner end (port 2), or with an underpass strip
// (Wu > 0) on the substrate to the underpass's far end. The spiral's network is the
// elevated-inductor model (lib_mrindela) with air (Er 1) as the upper layer
// between the substrate and the spiral. Nothing is kept between
// evaluations: each one checks, builds and reduces the network.
#include "devices/corva/microstrip/ml_mrindela.h"

#include <cmath>
#include <new>

#include "devices/line_element.h"
#include "devices/corva/lib_func.h"
#include "devices/corva/microstrip/lib_mrindela.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/microstrip/ml_formulas.h"
#include "devices/corva/microstrip/ml_mrindbr.h"
#include "devices/corva/microstrip/ml_parts.h"

namespace corva {

namespace {

using mrindbr::kGoldToCopper;

constexpr ModelParamDef unit_row(const char *name, const char *description, const char *unit, double def)
{
    return {name, description, unit, kDesign, USER_REAL, 1e-20, def, 0.0, nullptr, nullptr};
}

constexpr auto kSpiral = mrindbr::spiral_rows();
ModelParamDef u_mrindela_params[] = {
    kSpiral[0], kSpiral[1], kSpiral[2], kSpiral[3], kSpiral[4], kSpiral[5], kSpiral[6],
    ml_real("Hi", "Elevation of Inductor above Substrate", 12.5),
    ml_real("Ti", "Thickness of Conductors", 0.118),
    ml_real("Ri", "Resistivity (relative to Gold) of Conductors", 1.0),
    ml_real("Sx", "Spacing Limit between support posts (0 if posts are to be ignored)", 0.0),
    unit_row("Cc",
             "Coeff. for Capacitance of corner support posts (ratio of actual post cross-sectional area to W2)",
             "db", 2.0),
    unit_row("Cs",
             "Coeff. for Capacitance of support posts along segment (ratio of actual post cross-sectional area "
             "to W2)",
             "db", 1.0),
    ml_real("Wu", "Width of Underpass strip Conductor", 0.0),
    unit_row("Au", "Angle of departure from innermost segment", "deg", 0.0),
    ml_real("UE", "Extension of Underpass beyond Inductor", 4.0),
    ml_subst(),
    ml_temp(),
};
enum { kHi = mrindbr::kSpiralParams, kTi, kRi, kSx, kCc, kCs, kWu };

bool u_mrindela_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s, int)
{
    const char *func = "u_mrindela_func";
    mrindela::Inputs in = mrindbr::spiral_inputs(v);
    in.Hs = (s.h + real_at(v, kHi)) * 1000.0;
    in.Ts = real_at(v, kTi) * 1000.0;
    in.rs = real_at(v, kRi) * kGoldToCopper;
    in.Er1 = s.er;
    in.Td1 = s.tand;
    in.Hb = s.h * 1000.0;
    in.Sx = real_at(v, kSx) * 1000.0;
    // Cc and Cs are ratios of areas, not lengths: they are not scaled.
    in.Cc = real_at(v, kCc);
    in.Cs = real_at(v, kCs);
    // The underpass: a strip of the substrate's metal on the substrate.
    mrindbr::strip_bridge(v, kWu, s.t * 1000.0, s.rho / kGoldResistivity * kGoldToCopper, &in);
    return mrindbr::spiral_two_port(func, name, in, {real_at(v, kTi), static_cast<double>(in.Ab), "Au", "Wu"}, w,
                                    out);
}

int u_mrindela_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                    void **saved)
{
    return mrindbr::evaluate_one_layer(u_mrindela_eval, u_mrindela_func, name, "MRINDELA", mode, w, out, v, data,
                                       saved);
}

} // namespace

USER_MODEL u_mrindela = {1,
                         "MRINDELA",
                         "Elevated Microstrip Rectangular Inductor",
                         2,
                         u_mrindela_params,
                         18,
                         0x8100e,
                         u_mrindela_eval,
                         element_query,
                         element_dispose};

} // namespace corva
