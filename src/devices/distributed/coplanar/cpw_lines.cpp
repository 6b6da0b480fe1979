// CPWTL, GCPWTL and ACPWTL: one coplanar waveguide (on a substrate of
// height H, the grounded form with a plane under it, the asymmetric form
// with two different gaps) as a linear model. The conformal-mapping
// capacitances and the conductor-loss scale are kept in the saved block;
// each frequency combines them with the dispersion law (which scales L and
// C alike, so the lossless impedance stays the static one), the slab skin
// law and the loss tangent. S is referred to the static impedance.
#include <cmath>
#include <cstdio>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/coplanar/cpw_formulas.h"
#include "devices/distributed/lm_line_builders.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "utils/utils.h"

namespace {

using namespace distributed;

// Evaluates three coplanar line models through one routine, evaluate_coplanar, which the small
// u_*_eval functions call with their form and model name. start_evaluation supplies the substrate
// and the saved block and says whether the block must be recomputed. If so, the geometry is
// checked and mapped once into the block; every call then derives R, L, G and C at w from it and
// hands them to one of two output builders. The parameter tables fix the positions at which the
// routine reads its values.
constexpr double kMargin = 1e-10;
constexpr unsigned kCoplanarFlags = kOwnModelFlags | USER_S_WHEN_ASKED | USER_LINE;

// The form selects the capacitance formula; kAsymmetric also changes where values are read and
// which gap the dispersion law sees.
enum class Coplanar { kOpen, kGrounded, kAsymmetric };

// The saved block.
struct CoplanarSaved {
    double C0, C, L, Rdc, s;
};
// The block is requested as 5 and reached by a cast, so a field added here must also change the
// count passed to start_evaluation.
static_assert(sizeof(CoplanarSaved) == 5 * sizeof(double));

// Returns 1 on success and 5 when the start fails or the capacitances are unusable; in both
// failures it leaves before building any output.
int evaluate_coplanar(Coplanar form, const char *model, const char *name, int mode, double w, double *out, int n,
                      UserParamValue *values, void *data, void **saved)
{
    EvaluationStart start;
    if (!start_evaluation(name, model, mode, data, saved, 5, &start, true))
        return 5;
    const SubstrateData *sub = start.substrate;
    const bool asymmetric = form == Coplanar::kAsymmetric;
    // The symmetric forms have no S2 entry: S1 serves both gaps and the length moves from index 3
    // to 2.
    const double W = real_value(values, 0), S1 = real_value(values, 1), S2 = asymmetric ? real_value(values, 2) : S1,
                 length = real_value(values, asymmetric ? 3 : 2);
    const double Er = getsubstdata(sub, kEr), H = getsubstdata(sub, kH), T = getsubstdata(sub, kT),
                 cond = getsubstdata(sub, kCond);
    const double D = W + S1 + S2;
    CoplanarSaved &line = *reinterpret_cast<CoplanarSaved *>(start.block);
    // Range reports sit inside this branch, so they come with a new solution and not at every
    // frequency.
    if (start.recompute) {
        const char *sum = asymmetric ? "W+S1+S2" : "W+2S";
        char text[64];
        std::snprintf(text, sizeof text, "(%s)/W < 1.25", sum);
        warn_model_below(name, D / W, 1.25, kMargin, text);
        std::snprintf(text, sizeof text, "(%s)/W > 10.0", sum);
        warn_model_above(name, D / W, 10, kMargin, text);
        std::snprintf(text, sizeof text, "(%s)/H > 20.0", sum);
        warn_model_above(name, D / H, 20, kMargin, text);
        if (asymmetric && std::fabs(S1 - S2) / (S1 + S2) > 0.15)
            PrintError(1, "In component `%s': |S1-S2|/(S1+S2) > 0.15", name ? name : "");
        const double Hu = getsubstdata(sub, kHu);
        // ACPWTL_LC takes no Hu, so a cover height has no effect on the asymmetric form.
        const CoplanarStatic c = form == Coplanar::kOpen       ? CPWTL_LC(W, S1, H, Hu, T, Er)
                                 : form == Coplanar::kGrounded ? GCPWTL_LC(W, S1, H, Hu, T, Er)
                                                               : ACPWTL_LC(W, S1, S2, H, T, Er);
        // Zero Rdc marks a line without conductor loss; the skin term below is then skipped.
        line = {c.C0, c.C, c.L, 0, 0};
        if (T > 0 && cond < kPerfectConductor) {
            const double k = W / D, rs1 = std::sqrt(kPiMu0 * getsubstdata(sub, kMur) / cond);
            line.Rdc = 1 / (cond * T * W);
            // rs1 is the surface resistance at 1 Hz, so the loss rule at f gives sqrt(f) times
            // this divisor. Hence s / sqrt(f) is the depth d for which Rdc T / d equals that loss.
            line.s = T * line.Rdc / coplanar_loss(k, T / D, D, ELIP1(k), 8, rs1);
        }
    }
    // Checked on every call, including those that reuse the block. The negated comparisons also
    // reject NaN.
    if (!std::isfinite(line.C) || !std::isfinite(line.C0) || !(line.C0 > 0) || !(line.C > 0)) {
        PrintError(2, "In component `%s': the %s has no finite capacitance for its geometry.", name ? name : "",
                   model);
        return 5;
    }
    const double e0 = line.C / line.C0, r0 = std::sqrt(e0);
    // Two unequal gaps enter as their geometric mean: 100 um and 400 um act as 200 um.
    const double r = coplanar_dispersion(w, r0, Er, W, asymmetric ? std::sqrt(S1 * S2) : S1, H);
    const double z0 = std::sqrt(line.L / line.C), f = w / kTwoPi;
    const double G = Shunt_G(f, Er, getsubstdata(sub, kTanD), e0, z0);
    cplx skin = 0;
    if (line.Rdc > 0)
        skin = SkinEffect_Slab(f, T, line.s, line.Rdc);
    // Static sqrt(L C) is r0 / c, so multiplying both by r / r0 makes it r / c and leaves sqrt(L /
    // C) at z0. With r0 = 2 and r = 2.1 each grows by 1.05. The skin reactance adds its inductance
    // X / w; at or below 1e-50 the factor 1e50 replaces the division, which would fail at w = 0.
    const double Lf = r * line.L / r0 + (w <= 1e-50 ? skin.imag() * 1e50 : skin.imag() / w), Cf = r * line.C / r0;
    // The line form is tested first, so it wins if the S bit is set as well.
    if (mode & USER_MODE_LINE)
        single_line_form(w, length, skin.real(), Lf, G, Cf, out);
    else
        single_line_result(mode & USER_MODE_S, w, length, skin.real(), Lf, G, Cf, z0, n, out);
    return 1;
}

// Row order is a contract with evaluate_coplanar, which reads W, S and L as values 0, 1 and 2.
ModelParamDef u_cpwtls_params[] = {
    {"W", "Width of Coplanar transmission line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.000381, 0, nullptr, nullptr},
    {"S", "Space of Coplanar transmission line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.000127, 0, nullptr, nullptr},
    {"L", "Length of Coplanar transmission line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.00254, 0, nullptr, nullptr},
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};
ModelParamDef u_gcpwtls_params[] = {
    {"W", "Width of grounded Coplanar transmission line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.0001016, 0, nullptr, nullptr},
    {"S", "Space of grounded Coplanar transmission line", "m", kModelValueAttributes, USER_REAL, 1e-30, 5.08e-05, 0, nullptr, nullptr},
    {"L", "Length of grounded Coplanar transmission line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.00254, 0, nullptr, nullptr},
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};
// S2 at index 2 pushes L to index 3, matching the asymmetric reads.
ModelParamDef u_acpwtls_params[] = {
    {"W", "Width of asymmetry Coplanar transmission line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.000254, 0, nullptr, nullptr},
    {"S1", "Space 1 of asymmetry Coplanar transmission line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.000127, 0, nullptr, nullptr},
    {"S2", "Space 2 of asymmetry Coplanar transmission line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.000381, 0, nullptr, nullptr},
    {"L", "Length of asymmetry Coplanar transmission line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.00254, 0, nullptr, nullptr},
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

int u_cpwtls_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                  void **saved)
{
    return evaluate_coplanar(Coplanar::kOpen, "CPWTL", name, mode, w, out, n, values, data, saved);
}
int u_gcpwtls_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                   void **saved)
{
    return evaluate_coplanar(Coplanar::kGrounded, "GCPWTL", name, mode, w, out, n, values, data, saved);
}
int u_acpwtls_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                   void **saved)
{
    return evaluate_coplanar(Coplanar::kAsymmetric, "ACPWTL", name, mode, w, out, n, values, data, saved);
}

} // namespace

USER_MODEL u_cpwtls = model_record("CPWTL", "Coplanar transmission line", 2, u_cpwtls_params, 4, kCoplanarFlags,
                                   u_cpwtls_eval);
USER_MODEL u_gcpwtls = model_record("GCPWTL", "Grounded Coplanar transmission line", 2, u_gcpwtls_params, 4,
                                    kCoplanarFlags, u_gcpwtls_eval);
// The count 5 follows the table's extra S2 row; the other two records pass 4.
USER_MODEL u_acpwtls = model_record("ACPWTL", "Asymmetry Coplanar transmission line", 2, u_acpwtls_params, 5,
                                    kCoplanarFlags, u_acpwtls_eval);
