// What the library's stripline elements share: the stripline substrate they
// read (ground-plane spacing B, strip thickness, the offset substrate's
// inter-layer spacing), the impedance and conductor-loss factor of a centred
// and of an offset strip, the blend of low-frequency and skin-effect loss,
// the offset strip's dielectric and conductor loss, the equivalent
// parallel-plate widths, the set-up of a single line and its lossy-line
// evaluation, and the frame of an evaluation.
#pragma once
#include <array>

#include "ardent_objects/userdefs.h"
#include "devices/line_element.h"
#include "devices/corva/lib_func.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

// The straight, offset and curved lines; the open and shorted stubs and
// the open end.
extern USER_MODEL u_slin, u_slino, u_scurve, u_sloc, u_slsc, u_slef;
// The unmitred bend, the optimally mitred right angle and the step in width.
extern USER_MODEL u_sbend, u_smiter, u_sstep;
// The edge-, broadside- and offset-coupled pairs.
extern USER_MODEL u_sclin, u_sbclin, u_soclin;
// The bend of any angle with a mitre, the T and the cross junctions.
extern USER_MODEL u_sbend2, u_stee, u_scros;

constexpr unsigned kSlLineFlags = 0x6200e;
constexpr unsigned kSlStubFlags = 0x6000e;
// Copper's resistivity: the family keeps conductor loss relative to it.
constexpr double kCopperResistivity = 1.724e-8;
constexpr double kEta0 = 376.7303664;

// The stripline substrate of an instance: Er, Mur, B, T, the inter-layer
// spacing S (0 unless the substrate is the offset kind), rho in ohm metres,
// TanD, and whether it is the offset kind.
struct SlSubstrate {
    double er, mur, b, t, s, rho, tand;
    bool offset;
};
// False after the error naming the instance when the instance has no
// substrate or one that is not a stripline substrate.
bool get_ssub_parameters(const char *instance, const char *model, const void *data, SlSubstrate *out);

// The keys of a stripline range table beyond the kind's own parameters
// (which a row names by their index, 0 up): the ground-plane spacing B and
// the strip thickness T; a kind's own derived values take keys from
// kSlDerived down, read through derived(key).
enum SlSubstrateKey { kSlB = -3, kSlT = -2, kSlDerived = -4 };
// The value of a key: B, T or a parameter of the instance.
double sl_range_value(int key, const SlSubstrate &s, const UserParamValue *v);
// A stripline range table (its first `count` rows) on the substrate and the
// instance's values; 1 all legal, 0 after the message.
template <typename Derived>
int sl_check_ranges(const char *instance, const RangeRow *rows, size_t count, const SlSubstrate &s,
                    const UserParamValue *v, Derived derived)
{
    return check_ranges(instance, rows, count,
                        [&](int key) { return key <= kSlDerived ? derived(key) : sl_range_value(key, s, v); });
}
inline double sl_no_derived(int) { return 0.0; }
template <size_t N, typename Derived = double (*)(int)>
int sl_check_ranges(const char *instance, const RangeRow (&rows)[N], const SlSubstrate &s, const UserParamValue *v,
                    Derived derived = sl_no_derived)
{
    return sl_check_ranges(instance, rows, N, s, v, derived);
}

// Z0 and the conductor-loss factor K (conductor attenuation Rs K at high
// frequency) of a centred strip.
void stripl(double W, double er, double B, double T, double *z0, double *k);
// The normalised capacitance C of an offset thick strip (millimetres) and
// its relative change per millimetre of conductor recession by the step
// fraction `step` of T.
void discat(double step, double B, double T, double S, double W, double *c, double *dc);
// Z0 of an offset strip (metres) and the relative capacitance change per
// millimetre.
void slino_z0(double W, double S, double B, double T, double er, double *z0, double *dc);
// The offset strip's conductor factor Ac and dielectric loss Ad (dB/mm).
void disat1(double w, double er, double tand, double rho, double *ac, double *ad);
// The conductor attenuation (Np/m) blending the strip's resistance at low
// frequency with the skin-effect attenuation `skin` at high frequency.
double slin_loss(double skin, double z0, double W, double T, double rho, double w);
// The equivalent parallel-plate width d/B of a strip w = W/B, t = T/B.
double wbtodb(double w, double t);
// The equivalent parallel-plate width d, its extension e = (d - W)/2
// (millimetres) and the air-filled impedance of a strip.
void deezee(double B, double T, double W, double *d, double *e, double *za);

// The saved block of a single line.
struct SlLineBlock {
    double z0, k;
};
// The set-up of a single line of width W (parameter 0) with the recommended
// width [min_b B, 1e5 B]: Z0 and K by the offset or the centred formulas.
// 0 after the message when the width is illegal; under the line
// calculator a non-positive width is taken as min_b B when `correct`.
int slin_calc(const char *instance, UserParamValue *v, const SlSubstrate &s, double min_b, bool correct,
              SlLineBlock *block);

// The lossy line at w: characteristic impedance Zc, attenuation and phase
// constant, and the conductor and dielectric attenuations.
struct SlLineAt {
    cplx zc;
    double alpha, beta, ac, ad, beta0;
};
SlLineAt sl_line_at(const SlSubstrate &s, double z0, double ac, double er_phase, double w);

// The two-port of a line of propagation al + j bl and impedance zc, or the
// line itself (with its delay) when the time-domain line form is asked for.
void sl_write_line(const cplx &zc, double al, double bl, double delay, int mode, double *out);

// Even- and odd-mode impedances of a coupled pair and their conductor-loss
// factors (the mode's skin-effect attenuation is Rs K).
struct OffsetPair {
    double ze, zo, ke, ko;
};
// Two equal strips w (normalised to B) in two planes s apart, offset
// sideways by `offset`, on Er, of thickness T in a stripline of spacing B.
OffsetPair sbclinsub(double w, double offset, double s, double er, double B, double T);
// Two equal strips w side by side with the gap s in the centre plane.
OffsetPair sclinsub(double w, double s, double er, double B, double T);
// The mitred bend's normalised inductance at the angle A (degrees, 20 to
// 150) and the mitre depth D, interpolated in its table (geometrically in
// the table's steep corner, linearly elsewhere); D is held to 0 ... 0.8.
double tabterp2(double A, double D);
// The smooth blend: a at c = -1, b at c = +1, zero slope at both ends.
double sfcn(double a, double b, double c);

// The skin depth the line calculator reports.
double sl_skin_depth(double mur, double rho, double w);

// The frame of an evaluation: the substrate, the saved block (a local one
// when the caller keeps no slot), then body(substrate, block, recompute); a
// failure frees the block. 1 success, 5 failure.
template <typename Block, typename Body>
int sl_evaluate(const char *instance, const char *model, int mode, const void *data, void **saved, Body body)
{
    return evaluate_on_substrate<Block>(get_ssub_parameters, instance, model, mode, data, saved, body);
}

// The parameter rows of the family.
constexpr ModelParamDef sl_real(const char *name, const char *description, double def, const char *unit = "m")
{
    return {name, description, unit, kDesign, USER_REAL, 1e-20, def, 0.0, nullptr, nullptr};
}
constexpr ModelParamDef sl_subst()
{
    return {"Subst", "Stripline substrate", nullptr, kModeWord, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr};
}
constexpr ModelParamDef sl_temp()
{
    return {"Temp", "Physical temperature", "C", kTempAttr, kTempType, 1e-20, 27.0, 0.0, nullptr, nullptr};
}

} // namespace corva
