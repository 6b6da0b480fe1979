// MRINDWBR: a rectangular spiral of Ns straight segments on a microstrip
// substrate, its inner end led out over the turns by a round wire bridge
// (Dw > 0) at height Hw above the spiral. The spiral's network is lib_mrindela's on the
// substrate with air above it. The element has no time-domain form of its
// own. Nothing is kept between evaluations.
#include <cmath>

#include "devices/line_element.h"
#include "devices/corva/microstrip/lib_mrindela.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/microstrip/ml_mrindbr.h"
#include "devices/corva/microstrip/ml_parts.h"

namespace corva {

namespace {

constexpr auto kSpiral = mrindbr::spiral_rows();
ModelParamDef u_mrindwbr_params[] = {
    kSpiral[0], kSpiral[1], kSpiral[2], kSpiral[3], kSpiral[4], kSpiral[5], kSpiral[6],
    ml_subst(),
    ml_real("Dw", "Diameter of Bridge Round Wire", 0.5),
    ml_real("Rb", "Resistivity (relative to Gold) of Bridge Wire", 0.1),
    ml_real("Hw", "Height of wire bridge above Inductor", 15.0),
    mrindbr::angle_row("Aw", "Angle of departure from Innermost Segment"),
    ml_real("WE", "Extension of Bridge beyond Inductor", 4.0),
    ml_temp(),
};
enum { kSubst = mrindbr::kSpiralParams, kDw, kRb, kHw, kAw, kWE };

// Ns an integer and every other value but Subst and Temp a real: a value
// of another type (a real sweep of Ns) fails the evaluation.
bool types_ok(const UserParamValue *v)
{
    if (verify_parameter(&v[mrindbr::kSpiralNs], USER_INTEGER))
        return false;
    for (int i = mrindbr::kSpiralL1; i <= kWE; ++i)
        if (i != kSubst && verify_parameter(&v[i], USER_REAL))
            return false;
    return true;
}

bool u_mrindwbr_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s, int)
{
    const char *func = "u_mrindwbr_func";
    if (!types_ok(v))
        return false;
    mrindela::Inputs in;
    if (!mrindbr::spiral_on_substrate(name, v, s, &in))
        return false;
    in.Er2 = 1.0;
    in.Hb = (s.h + s.t + real_at(v, kHw)) * 1000.0;
    in.Dw = real_at(v, kDw) * 1000.0;
    in.rb = real_at(v, kRb) * mrindbr::kGoldToCopper;
    // The angle is compared as given (45.7 is not 45); once it passes it
    // is one of 0, 45 and 90.
    const double angle = real_at(v, kAw);
    in.Ab = angle == 45.0 ? 45 : angle == 90.0 ? 90 : 0;
    in.Be = real_at(v, kWE) * 1000.0;
    return mrindbr::spiral_two_port(func, name, in, {s.t, real_at(v, kAw), "Aw", "Wb"}, w, out);
}

int u_mrindwbr_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **)
{
    return ml_evaluate_unsaved(name, "MRINDWBR", mode & kModeChanged, w, out, v, data, u_mrindwbr_func);
}

} // namespace

USER_MODEL u_mrindwbr = {1,
                         "MRINDWBR",
                         "Microstrip Rectangular Inductor (Wire Bridge)",
                         2,
                         u_mrindwbr_params,
                         14,
                         0xe,
                         u_mrindwbr_eval,
                         element_query,
                         element_dispose};

} // namespace corva
