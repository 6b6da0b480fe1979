// The rectangular spiral inductors of Ns straight segments beside the
// elevated one (no bridge, strip bridge, wire bridge, second substrate),
// and the frame they share with it: the parameter rows of the spiral, its
// model inputs from the substrate, the range checks and the evaluation
// from the model inputs to the two-port.
#pragma once
#include <array>

#include "ardent_objects/userdefs.h"
#include "devices/corva/microstrip/lib_mrindela.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/microstrip/ml_parts.h"

namespace corva {

// The spiral on the substrate whose second port is its inner end
// (MRINDNBR), the spiral with a strip bridge over a second layer
// (MRINDSBR), with a round-wire bridge (MRINDWBR), and the spiral on top of
// a second layer (MRINDELM).
extern USER_MODEL u_mrindnbr, u_mrindsbr, u_mrindwbr, u_mrindelm;

namespace mrindbr {

// A resistivity relative to gold as one relative to copper (2.439 / 1.724).
constexpr double kGoldToCopper = 1.4147331786542923;

// Rows 0 to 6 of the spirals' tables: Ns, L1, L2, L3, Ln, W and S.
constexpr std::array<ModelParamDef, 7> spiral_rows()
{
    return {ModelParamDef{"Ns", "Number of Segments", nullptr, 0xf, USER_INTEGER, 0, 7, 0.0, nullptr, nullptr},
            ml_real("L1", "Length of First Segment", 11.4),
            ml_real("L2", "Length of Second Segment", 9.4),
            ml_real("L3", "Length of Third Segment", 7.4),
            ml_real("Ln", "Length of Last Segment", 0.0),
            ml_real("W", "Conductor Width", 0.45),
            ml_real("S", "Conductor Spacing", 0.35)};
}
enum SpiralParam { kSpiralNs, kSpiralL1, kSpiralL2, kSpiralL3, kSpiralLn, kSpiralW, kSpiralS, kSpiralParams };
// The angle at which the bridge leaves the innermost segment (degrees).
constexpr ModelParamDef angle_row(const char *name, const char *description)
{
    return {name, description, "deg", kDesign, USER_REAL, 1e-20, 0.0, 0.0, nullptr, nullptr};
}
constexpr ModelParamDef two_layer_subst()
{
    return {"Subst", "Microstrip Substrate (Two Substrates)", nullptr, 0xf, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr};
}

// The model inputs of rows 0 to 6 (lengths in mm, P = W + S).
mrindela::Inputs spiral_inputs(const UserParamValue *v);
// The same with the spiral on the single substrate s: its height, metal
// thickness and resistivity relative to copper and the permittivity and
// loss tangent under it; false after the error naming the instance when
// the metal has no conductivity.
bool spiral_on_substrate(const char *name, const UserParamValue *v, const MlSubstrate &s, mrindela::Inputs *in);

// The strip bridge or underpass of rows width_row (its width, m), the next
// (its angle, degrees, truncated) and the one after (its extension, m), of
// thickness Tb (mm) in a metal of resistivity rb relative to copper.
void strip_bridge(const UserParamValue *v, int width_row, double Tb, double rb, mrindela::Inputs *in);

// What an element checks beyond its inputs: the legal minimum Wmin (m) of
// W and S, the angle with its name in the messages (no angle_name for a
// spiral with no bridge), and the name of its bridge width in the message
// that refuses a bridge asked for that cannot be built.
struct SpiralCase {
    double Wmin;
    double angle;
    const char *angle_name;
    const char *width_name;
};

// The spiral's two-port at w (rad/s) written to out after the range checks
// (all of them run, then the verdict: Ns, W, S, the spiral's height, the
// lower layer's permittivity, the first three lengths, the angle (0, 45 or
// 90, and 90 when a last length is given), reported by func and the
// instance name): at DC the strip's resistance rho sum(len) / (W T) with
// the bridge's (a short for lossless metal), otherwise the reduced
// segment-and-node network, with support posts where the spiral stands
// above the bridge level, and the bridge (in.Wb or in.Dw above 0) from
// the inner end over the turns to port 2. A segment count beyond what the
// sides allow is refused before any storage is sized to it, and storage
// that cannot be had is refused with a message naming the instance.
bool spiral_two_port(const char *func, const char *name, mrindela::Inputs in, const SpiralCase &c, double w,
                     double *out);

// The two layers of a substrate the two-layer spirals read: index 0 the
// upper layer, index 1 the lower one on the ground plane (lengths in m,
// the metal resistivity relative to copper).
struct TwoLayers {
    double er[2], h[2], t[2], rs[2], tand[2];
};
// The first two layers of the instance's substrate, false after the error
// naming the instance when it has none, fewer than two layers or a metal of
// no conductivity.
bool two_layer_substrate(const char *instance, const char *model, const void *data, TwoLayers *out);

// The evaluate entries of the spirals: the fitted C-R-L-C network at 50 MHz
// for the time-domain form, else func on the substrate (its first two
// layers for the two-layer spirals); 1 or 5.
int evaluate_one_layer(MlEvalEntry self, MlUnsavedFunc func, const char *name, const char *model, int mode, double w,
                       double *out, UserParamValue *v, void *data, void **saved);
using TwoLayerFunc = bool (*)(double w, const char *name, const UserParamValue *v, double *out, const TwoLayers &s);
int evaluate_two_layer(MlEvalEntry self, TwoLayerFunc func, const char *name, const char *model, int mode, double w,
                       double *out, UserParamValue *v, void *data, void **saved);

} // namespace mrindbr
} // namespace corva
