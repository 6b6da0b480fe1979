// The finlines: BFINL, IFINL and UFINL, a length of bilateral, insulated or
// unilateral finline (a slot of width D in a fin on a dielectric sheet in a
// rectangular enclosure), a lossless line above its cut-off and an
// attenuating line of imaginary impedance below it; and BFINLT, IFINLT and
// UFINLT, the one-terminal termination in the finline's characteristic
// impedance. The lines hand the transient a transmission line, the
// terminations a rational fit of their admittance; the lines fill the line
// calculator's results.
#include <array>
#include <cmath>

#include "devices/corva/finline/fin_lib.h"
#include "devices/line_calculator.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/symbolic/modelsyn.h"

namespace corva {

namespace {

constexpr double kDegrees = 57.29577951308232;

constexpr ModelParamDef fin_real(const char *name, const char *description, double def)
{
    return {name, description, "m", kDesign, USER_REAL, 1e-20, def, 0.0, nullptr, nullptr};
}
constexpr ModelParamDef fin_subst(const char *description)
{
    return {"Subst", description, nullptr, kModeWord, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr};
}
constexpr ModelParamDef fin_temp()
{
    return {"Temp", "Physical temperature", "C", kTempAttr, kTempType, 1e-20, 27.0, 0.0, nullptr, nullptr};
}
constexpr std::array<ModelParamDef, 4> line_params(const char *gap, const char *substrate)
{
    return {fin_real("D", gap, 20.0), fin_real("L", "Length of finline", 1000.0), fin_subst(substrate), fin_temp()};
}
constexpr std::array<ModelParamDef, 3> termination_params()
{
    return {fin_real("D", "Width of gap", 20.0), fin_subst("Finline substrate"), fin_temp()};
}

std::array<ModelParamDef, 4> u_bfinl_params = line_params("Width of the gap", "Finline Substrate");
std::array<ModelParamDef, 4> u_ifinl_params = line_params("Width of gap", "Finline substrate");
std::array<ModelParamDef, 4> u_ufinl_params = line_params("Width of gap", "Finline substrate");
std::array<ModelParamDef, 3> u_bfinlt_params = termination_params();
std::array<ModelParamDef, 3> u_ifinlt_params = termination_params();
std::array<ModelParamDef, 3> u_ufinlt_params = termination_params();

constexpr const char *kModels[2][3] = {{"BFINL", "IFINL", "UFINL"}, {"BFINLT", "IFINLT", "UFINLT"}};

// The bilateral sheet's width over the enclosure's, Fdw / Fa, within 1/64
// to 1/8 (recommended and legal).
constexpr RangeRow kBilateralRanges[] = {
    {"FSUB Fdw / FSUB Fa", 0, 2, {0.015625}, {0.125}, 2, {0.015625}, 0, {0.125}, 0},
};

// The checks of every evaluation: the value types, the gap within b/32 ... b
// (out of range it has been reported by check_range, which ends the run;
// only under the line calculator's synthesis, where reports are silent, it
// takes the middle of the range and goes on), and for the bilateral kind
// the sheet's width within 1/64 ... 1/8 of the enclosure's.
bool checked_gap(Finline kind, const char *name, UserParamValue *v, bool line, const FinSubstrate &s, double *d)
{
    if (verify_parameter(&v[0], USER_REAL) || (line && verify_parameter(&v[1], USER_REAL)))
        return false;
    const double b = s.fb;
    *d = real_at(v, 0);
    if (!check_range(name, "D", *d, 2, b / 32.0, b, 2, b / 32.0, 0, b, 0)) {
        if (!VadoZedaSuppressError())
            return false;
        *d = (b / 32.0 + b) / 2.0;
        v[0].type = USER_REAL;
        v[0].value.real = *d;
    }
    if (kind == Finline::Bilateral && !check_ranges(name, kBilateralRanges, [&s](int) { return s.fdw / s.fa; }))
        return false;
    return true;
}

double fin_skin_depth(const FinSubstrate &s, double w)
{
    return 1.0 / std::max(std::sqrt(w * s.cond * s.mur * 1.2566370614359173e-6 / 2.0), 1e-6);
}

template <Finline kind>
int line_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **)
{
    FinSubstrate s;
    double d;
    if (!fin_substrate(name, kModels[0][static_cast<int>(kind)], data, &s) || !checked_gap(kind, name, v, true, s, &d))
        return kEvalFailed;
    const double L = real_at(v, 1);
    FinLine line;
    if (mode & kModeLineCalc) {
        VadoZedaStore(11, fin_skin_depth(s, w));
        if (w != 0.0) {
            if (!finline_model(kind, name, s, d, w, &line))
                return kEvalFailed;
            VadoZedaStore(0, line.z0.real());
            if (line.keff < 0.0) {
                // Below the cut-off: the attenuation of the whole line in nepers.
                VadoZedaStore(3, 0.0);
                VadoZedaStore(8, 0.0);
                VadoZedaStore(4, w * L * std::sqrt(-line.keff) / kLightSpeed);
                return 1;
            }
            VadoZedaStore(3, w * L * std::sqrt(line.keff) * kDegrees / kLightSpeed);
            VadoZedaStore(8, line.keff);
        } else {
            VadoZedaStore(0, 0.0);
            VadoZedaStore(3, 0.0);
            VadoZedaStore(8, 0.0);
        }
        VadoZedaStore(4, 0.0);
        return 1;
    }
    if (mode & kModeLineForm) {
        // The line's form is taken at 1e6 rad/s or above: at 0 the cut-off
        // term (c0 / w a)^2 has no value.
        w = ml_line_form_w(w);
        if (!finline_model(kind, name, s, d, w, &line))
            return kEvalFailed;
        const double delay = L * std::sqrt(std::fabs(line.keff)) / kLightSpeed;
        const cplx propagation = line.keff > 0.0 ? cplx(0.0, -w * delay) : cplx(-w * delay, -w * delay);
        ArbConv *arb = reinterpret_cast<ArbConv *>(out);
        arb->time_domain_flags |= kMlDelayGiven;
        TLtoArbConv(line.z0, propagation, delay, arb);
        return 1;
    }
    if (at_dc(w)) {
        series_two_port(out, cplx(kShort, 0.0));
        return 1;
    }
    if (!finline_model(kind, name, s, d, w, &line))
        return kEvalFailed;
    fline(line, L, w, out);
    return 1;
}

template <Finline kind>
int termination_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **)
{
    FinSubstrate s;
    double d;
    if (!fin_substrate(name, kModels[1][static_cast<int>(kind)], data, &s) ||
        !checked_gap(kind, name, v, false, s, &d))
        return kEvalFailed;
    FinLine line;
    if (mode & kModeLaplace) {
        double samples[3] = {0.95 * w, w, 1.05 * w};
        if (w == 0.0 || (mode & kModeExactTran))
            samples[0] = 1e7, samples[1] = 9.5e6, samples[2] = 9e6;
        cplx z[3];
        for (int i = 0; i < 3; ++i) {
            if (!finline_model(kind, name, s, d, samples[i], &line))
                return kEvalFailed;
            z[i] = line.z0;
        }
        // Flags 6: the reciprocals of the impedances, fitted positive-real.
        if (!FitMeWithRational(1, 6, z, samples, reinterpret_cast<ArbConv *>(out), name, 3))
            return refuse_time_domain(name, "rational");
        return 1;
    }
    if (at_dc(w)) {
        out[0] = kShort;
        out[1] = 0.0;
        return 1;
    }
    if (!finline_model(kind, name, s, d, w, &line) || !termination(name, line, w / kTwoPi, out))
        return kEvalFailed;
    return 1;
}

} // namespace

USER_MODEL u_bfinl = {1, "BFINL", "Bilateral Finline", 2, u_bfinl_params.data(), 4, 0x6200e,
                      line_eval<Finline::Bilateral>, element_query, element_dispose};
USER_MODEL u_ifinl = {1, "IFINL", "Insulated Finline", 2, u_ifinl_params.data(), 4, 0x6200e,
                      line_eval<Finline::Insulated>, element_query, element_dispose};
USER_MODEL u_ufinl = {1, "UFINL", "Unilateral Finline", 2, u_ufinl_params.data(), 4, 0x200e,
                      line_eval<Finline::Unilateral>, element_query, element_dispose};
USER_MODEL u_bfinlt = {1, "BFINLT", "Bilateral Finline Termination", 1, u_bfinlt_params.data(), 3, 0x45100e,
                       termination_eval<Finline::Bilateral>, element_query, element_dispose};
USER_MODEL u_ifinlt = {1, "IFINLT", "Insulated Finline Termination", 1, u_ifinlt_params.data(), 3, 0x45100e,
                       termination_eval<Finline::Insulated>, element_query, element_dispose};
USER_MODEL u_ufinlt = {1, "UFINLT", "Unilateral Finline Termination", 1, u_ufinlt_params.data(), 3, 0x45100e,
                       termination_eval<Finline::Unilateral>, element_query, element_dispose};

} // namespace corva
