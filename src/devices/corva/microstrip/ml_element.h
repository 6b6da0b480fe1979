// What the library's microstrip elements share: their records, the
// substrate values they read (with the metal resistivity taken relative to
// gold), the per-instance saved block, the static part and the per-frequency
// part of a single line, and the parameter rows common to the line family.
#pragma once
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_coupled.h"
#include "devices/corva/microstrip/ml_formulas.h"

namespace corva {

// The single line, its open- and short-circuited stubs and the line with
// its open-end extension.
extern USER_MODEL u_mlin, u_mloc, u_mlsc, u_mlef;
// The bends: mitered and unmitered right angles, any angle and miter, and
// the optimally mitered right angle.
extern USER_MODEL u_mbend, u_mcorn, u_mbendangle, u_mbendoptim;
// The symmetric coupled pair and its filter section.
extern USER_MODEL u_mclin, u_mcfil;
// The Lange couplers of 4, 6 and 8 fingers.
extern USER_MODEL u_mlang, u_mlang6, u_mlang8;
// The asymmetric coupled pair and the three asymmetric coupled strips.
extern USER_MODEL u_maclin, u_maclin3;
// The curved bends: a line of the arc length, and the mode-matched guide.
extern USER_MODEL u_mcurve, u_mcurve2;
// The radial stub, the symmetric pair of open stubs and the butterfly stub.
extern USER_MODEL u_mrstub, u_msop, u_mbstub;
// The linear width taper.
extern USER_MODEL u_mtaper;
// The step in width, the gap and the slit.
extern USER_MODEL u_mstep, u_mgap, u_mslit;
// The T- and cross-junctions.
extern USER_MODEL u_mteeo, u_mcroso;

// The flag words of the line family: Y parameters with bits 0x4 and 0x8, an
// approximate transmission-line time-domain form, and (MLIN) the line
// calculator.
constexpr unsigned kMlStubFlags = 0x6000e;
constexpr unsigned kMlLineFlags = 0x6200e;

// The substrate values a microstrip element reads.
struct MlSubstrate {
    double er, mur, h, hu, t, rho, tand, rough;
};
// The substrate of an instance (the substrate record the framework hands
// the element), false after the error naming the instance when it has none.
bool ml_substrate(const char *instance, const char *model, const void *data, MlSubstrate *out);

// The instance's saved block of `bytes`, allocated at its first evaluation;
// *recompute tells whether the static part must run (a new block or the
// changed bit in mode). Null after the error naming the instance when
// memory is exhausted.
void *ml_saved_block(const char *instance, void **saved, size_t bytes, int mode, bool *recompute);
template <typename Block> Block *ml_saved(const char *instance, void **saved, int mode, bool *recompute)
{
    return static_cast<Block *>(ml_saved_block(instance, saved, sizeof(Block), mode, recompute));
}

// The frame of an evaluation: the substrate, the saved block (a local one
// when the caller keeps no slot), then `body`(substrate, block, recompute).
// A failure frees the block and empties the slot, so that no half-computed
// block is used later; 1 success, 5 failure.
// The frame of an element without a substrate: the saved block (a local one
// when the caller keeps no slot), then `body`(block, recompute), with the
// same disposal on failure; 1 success, 5 failure.
template <typename Block, typename Body>
int ml_evaluate_block(const char *instance, int mode, void **saved, Body body)
{
    Block local{};
    Block *block = &local;
    bool recompute = true;
    if (saved) {
        block = ml_saved<Block>(instance, saved, mode, &recompute);
        if (!block)
            return kEvalFailed;
    }
    if (!body(*block, recompute)) {
        if (saved)
            element_dispose(saved);
        return kEvalFailed;
    }
    return 1;
}
// The same frame on the substrate values `read` gives (a family's own
// substrate record, false after the error naming the instance).
template <typename Block, typename Substrate, typename Body>
int evaluate_on_substrate(bool (*read)(const char *, const char *, const void *, Substrate *), const char *instance,
                          const char *model, int mode, const void *data, void **saved, Body body)
{
    Substrate s;
    if (!read(instance, model, data, &s))
        return kEvalFailed;
    return ml_evaluate_block<Block>(instance, mode, saved,
                                    [&](Block &block, bool recompute) { return body(s, block, recompute); });
}
// The microstrip frame keeps the substrate its block was computed on: the
// block depends on the substrate as much as on the instance's parameters,
// and a substrate swept or altered under a sweep (which marks no instance
// changed) recomputes it.
template <typename Block> struct MlKeptBlock {
    Block block;
    MlSubstrate substrate;
};
template <typename Block, typename Body>
int ml_evaluate(const char *instance, const char *model, int mode, const void *data, void **saved, Body body)
{
    return evaluate_on_substrate<MlKeptBlock<Block>>(
        ml_substrate, instance, model, mode, data, saved,
        [&](const MlSubstrate &s, MlKeptBlock<Block> &kept, bool recompute) {
            const bool moved = std::memcmp(&kept.substrate, &s, sizeof s) != 0;
            if (!body(s, kept.block, recompute || moved))
                return false;
            kept.substrate = s;
            return true;
        });
}

// The frame of an element that keeps no saved block: the substrate, then
// func; 1 success, 5 failure.
using MlUnsavedFunc = bool (*)(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s,
                               int mode);
int ml_evaluate_unsaved(const char *name, const char *model, int mode, double w, double *out,
                        const UserParamValue *v, const void *data, MlUnsavedFunc func);

// The parameters of a single line in the order of its table: W, L, Wall1,
// Wall2, Subst, Temp.
enum MlLineParam { kMlW, kMlL, kMlWall1, kMlWall2, kMlSubst, kMlTemp, kMlLineParams };

// The keys of a microstrip range table beyond the kind's own parameters
// (which a row names by their index, 0 up): the substrate's height,
// permittivity and cover height.
enum MlSubstrateKey { kSubstH = -3, kSubstEr = -2, kSubstHu = -1 };
// A microstrip range table on the substrate and the instance's parameter
// values; 1 all legal, 0 after the message.
int ml_check_ranges(const char *instance, const RangeRow *rows, size_t count, const MlSubstrate &s,
                    const UserParamValue *v);
template <size_t N>
int ml_check_ranges(const char *instance, const RangeRow (&rows)[N], const MlSubstrate &s, const UserParamValue *v)
{
    return ml_check_ranges(instance, rows, N, s, v);
}
// The value of a key of a microstrip range table: a substrate value or a
// parameter of the instance.
double ml_range_value(int key, const MlSubstrate &s, const UserParamValue *v);
// A kind's own derived values (a bound that is a difference of two values,
// a sum its geometry checks) take keys from kMlDerived down: the table reads
// them through derived(key), and the rest as above.
constexpr int kMlDerived = -4;
template <typename Derived>
int ml_check_ranges(const char *instance, const RangeRow *rows, size_t count, const MlSubstrate &s,
                    const UserParamValue *v, Derived derived)
{
    return check_ranges(instance, rows, count,
                        [&](int key) { return key <= kMlDerived ? derived(key) : ml_range_value(key, s, v); });
}
template <size_t N, typename Derived>
int ml_check_ranges(const char *instance, const RangeRow (&rows)[N], const MlSubstrate &s, const UserParamValue *v,
                    Derived derived)
{
    return ml_check_ranges(instance, rows, N, s, v, derived);
}

// A positive conductivity (a substrate record built elsewhere may hold 0,
// which would make the resistivity and every loss term infinite); false
// after the error naming the instance.
bool ml_conductivity_ok(const char *instance, const MlSubstrate &s);

// The saved block of a coupled pair: the pair's statics and those of one
// of its strips alone.
struct MlPairBlock {
    CoupledStatics pair;
    LineStatics strip;
};
// The pair's static step after the element's own checks: the cover check,
// the conductivity, the pair's statics and the single strip's (at the
// thickness-corrected width when corrected_width, else at W). 1, or 0 after
// the message naming the instance (a cover within 100 H is refused: the
// covered pair is not built).
int ml_pair_statics(const char *instance, double W, double S, const MlSubstrate &s, bool corrected_width,
                    MlPairBlock *b);

// The two modes of a symmetric coupled section at one frequency:
// permittivities, impedances, conductor and dielectric attenuations (Np/m).
struct MlPairModes {
    double eps_e, eps_o, ze, zo, ace, aco, ade, ado;
};
// What a symmetric coupled section of length L hands back for the mode
// word: the line calculator's slots (with the coupling in dB the element
// gives), the time-domain form of its two mode lines, or its 4 x 4 Y (strip
// a from terminal 1 to 4, strip b from 2 to 3).
void ml_pair_output(const MlPairModes &m, double length, const MlSubstrate &s, double w, int mode, double coupling_db,
                    double *out);

// The time-domain form of m lossless coupled strips (2 m ports: the near
// ends first, the far ends in reverse order) as a line set: per mode its
// propagation term and delay (s), the modal transformation T (rows the
// modes, V_mode = T V) and the modal admittances M = T^T diag(1/Z) (the
// characteristic admittance matrix M T), row by row; a record that holds
// impedances gets the wave impedances of the modes instead.
void ml_coupled_line_set(int m, const cplx *propagation, const double *delays, const double *transform,
                         const double *admittance, ArbConv *arb);

// The static part of a single line of width W between walls Wall1, Wall2
// (0 or a distance from the strip edge) on the substrate: the range checks
// by instance, then the static values (the covered and walled form when a
// wall or the cover is near). 1 ok, 0 after the message.
int mlin_calc(const char *instance, const UserParamValue *values, const MlSubstrate &s, LineStatics *statics);

// The line at angular frequency w: dispersive permittivity and impedance
// with the cover and wall factors, phase constant and the conductor and
// dielectric attenuations, and the lossy line's wave impedance and
// propagation constant (z0_gamma of those, per metre). Everything here
// depends on the cross-section and w alone: the last few cross-sections and
// frequencies are kept per thread, so that the lines of one substrate and
// width compute them once per frequency (any changed input recomputes).
struct MlLineAt {
    double eeff, beta, z, ac, ad;
    double wave_re, wave_im, alpha, phase;
};
MlLineAt ml_line_at(double width, const MlSubstrate &s, const LineStatics &statics, double w);

// The time-domain line form is taken at 1e6 rad/s or above: at 0 (where the
// transient asks first) a lossless line's wave impedance
// Z sqrt((2 ac + j beta) / (2 ad + j beta)) would be 0/0 and its propagation
// 0. The form then carries its delay itself.
inline double ml_line_form_w(double w) { return std::fabs(w) < 1e6 ? 1e6 : w; }
constexpr int kMlDelayGiven = 1;

// The rational time-domain record of a reciprocal two-port: numerators of
// y11, y12 = y21 and y22 over one denominator, highest power first;
// approximate marks a model whose values were changed to make it
// realisable. 1, or 5 after the error naming the instance.
int ml_reciprocal_laplace(const char *instance, std::vector<double> y11, std::vector<double> y12,
                          std::vector<double> y22, std::vector<double> denominator, int approximate, double *out);
inline int ml_symmetric_laplace(const char *instance, const std::vector<double> &y11, const std::vector<double> &y12,
                                const std::vector<double> &denominator, int approximate, double *out)
{
    return ml_reciprocal_laplace(instance, y11, y12, y11, denominator, approximate, out);
}

// The ideal star of n ports through 1e-4 ohm each: (1e4 / n) (n I - J), or
// its rational form (constant entries over 1) marked `mark` (approximate).
// 1, or 5 after the error naming the instance.
int ideal_star(const char *name, int n, double *out, int mode, int mark);

// The parameter rows of the line family.
constexpr ModelParamDef ml_real(const char *name, const char *description, double def, int attributes = kDesign)
{
    return {name, description, "m", attributes, USER_REAL, 1e-20, def, 0.0, nullptr, nullptr};
}
constexpr ModelParamDef ml_subst() { return {"Subst", "Microstrip Substrate", nullptr, 0xf, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr}; }
constexpr ModelParamDef ml_temp()
{
    return {"Temp", "Physical Temperature", "C", kTempAttr, kTempType, 1e-20, 27.0, 0.0, nullptr, nullptr};
}
// The table of a single line (MLIN and its stubs differ only in W's default).
constexpr std::array<ModelParamDef, kMlLineParams> ml_line_params(double width_default)
{
    return {ml_real("W", "Line Width", width_default),
            ml_real("L", "Line Length", 100.0),
            ml_real("Wall1", "Distance from near edge of Microstrip Transmission Line to 1st sidewall", 1000.0,
                    kTempAttr),
            ml_real("Wall2", "Distance from near edge of Microstrip Transmission Line to 2nd sidewall", 1000.0,
                    kTempAttr),
            ml_subst(),
            ml_temp()};
}

} // namespace corva
