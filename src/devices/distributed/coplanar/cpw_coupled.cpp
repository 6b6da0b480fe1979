// CPWCTL: two identical coplanar waveguides side by side, centre strips D
// apart, as a linear four-port. The even and odd impedances lie
// symmetrically about the single guide's impedance, split by the conformal
// map of the neighbour's gap; both modes keep the single guide's effective
// permittivity. Y, or S referred to sqrt(Ze Zo).
#include <cmath>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/coplanar/cpw_formulas.h"
#include "devices/distributed/lm_line_builders.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "utils/utils.h"

namespace {

using namespace distributed;

// The evaluator reads these rows by position: W, S, D and L are values 0 to 3, so moving a row
// means changing the indices there too.
ModelParamDef u_cpwctls_params[] = {
    {"W", "Width of Coplanar coupled transmission line", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.000381, 0, nullptr, nullptr},
    {"S", "Space of Coplanar coupled transmission line", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.000127, 0, nullptr, nullptr},
    {"D", "Distance of Coplanar coupled transmission line", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.001905, 0, nullptr, nullptr},
    {"L", "Length of Coplanar coupled transmission line", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.000381, 0, nullptr, nullptr},
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

// The saved block.
struct CoupledGuides {
    // Filled only when a recompute is asked for; other calls reuse it as it stands. It holds
    // nothing that depends on frequency. vo and ve are mode velocities as fractions of the speed
    // of light, so a permittivity of 4 gives 0.5.
    double Zo, Ze, eo, ee, Ro, Re, fs, vo, ve;
};
// The block is requested as 9 doubles and then cast to this struct, so a new field must also raise
// the count passed to start_evaluation.
static_assert(sizeof(CoupledGuides) == 9 * sizeof(double));

// The guide's range reports name this instance (not whichever element the
// element reporter evaluated last).
void instance_warning(const char *text, const void *context)
{
    PrintError(1, "In component `%s': %s", context ? static_cast<const char *>(context) : "", text);
}

// ELIP1 at the complementary modulus over ELIP1 at k, so 0.6 is paired with 0.8. It needs 0 < k <
// 1, since above 1 the square root has a negative argument.
double modulus_ratio_inverse(double k) { return ELIP1(std::sqrt(1 - k * k)) / ELIP1(k); }

int u_cpwctls_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                   void **saved)
{
    EvaluationStart start;
    if (!start_evaluation(name, "CPWCTL", mode, data, saved, 9, &start, true))
        return 5;
    const SubstrateData *sub = start.substrate;
    const double W = real_value(values, 0), S = real_value(values, 1), D = real_value(values, 2),
                 length = real_value(values, 3);
    const double Er = getsubstdata(sub, kEr);
    CoupledGuides &m = *reinterpret_cast<CoupledGuides *>(start.block);
    // d and e run from the strip's centre to the near and far edges of its gap. W = 2 and S = 3
    // give d = 1, e = 4 and k1 = 2 * 2 / 5 = 0.8.
    const double d = W / 2, e = W / 2 + S, k1 = 2 * std::sqrt(d * e) / (d + e);
    // Algebraically k2 < 1 means D > W + S. With W = 2 and S = 3, D = 6 gives 0.8 / 0.866 = 0.92,
    // while D = 5 gives 0.8 / 0.8 = 1 and is refused. When S >= D the root would fail, so 2.0
    // forces the refusal.
    const double k2 = S < D ? k1 / std::sqrt(1 - (S / D) * (S / D)) : 2.0;
    // Written as a negation so that a NaN modulus is refused as well.
    if (!(k2 < 1)) {
        // The neighbour's gap overlaps this guide: the coupling map has no
        // modulus below 1.
        PrintError(2, "In component `%s': the CPWCTL guides overlap (D = %g with W = %g and S = %g).",
                   name ? name : "", D, W, S);
        return 5;
    }
    if (start.recompute) {
        warn_model_below(name, D / (0.5 * W + S), 5, 1e-10, "D/(0.5W + S) < 5");
        const CoplanarGuide g = ComputeStaticCPWG(W, S, Er, getsubstdata(sub, kH), getsubstdata(sub, kT),
                                                  getsubstdata(sub, kCond), getsubstdata(sub, kMur), instance_warning,
                                                  name);
        m.Zo = g.Z0 * modulus_ratio_inverse(k2) / modulus_ratio_inverse(k1);
        // The modes mirror each other about Z0: with Z0 = 50 and Zo = 45, Ze is 55.
        m.Ze = g.Z0 + (g.Z0 - m.Zo);
        m.eo = m.ee = g.eeff;
        m.Ro = m.Re = g.Rdc;
        m.fs = g.fs;
        m.vo = 1 / std::sqrt(m.eo);
        m.ve = 1 / std::sqrt(m.ee);
    }
    // Checked on every call, so a bad block kept from an earlier recompute is refused again.
    // Testing vo covers ve too, because both modes share one permittivity.
    if (!std::isfinite(m.Zo) || !std::isfinite(m.Ze) || !(m.Zo > 0) || !(m.Ze > 0) || !std::isfinite(m.vo)) {
        PrintError(2, "In component `%s': the CPWCTL has no finite mode impedances for its geometry.",
                   name ? name : "");
        return 5;
    }
    const double tand = getsubstdata(sub, kTanD);
    auto conductance = [&](double em, double z) {
        // (em - 1) / (Er - 1) is the share of the field in the dielectric: em = 5 with Er = 9
        // gives one half. The Er > 1 test keeps the divisor from reaching zero. The result scales
        // with w, so it is worked out per call and not saved.
        return tand != 0 && Er > 1 ? w * Er * tand * (em - 1) / ((Er - 1) * std::sqrt(em) * kLightSpeed * z) : 0.0;
    };
    const double Go = conductance(m.eo, m.Zo), Ge = conductance(m.ee, m.Ze);
    // The line form is tested first and wins over S when both bits are set. The builders take each
    // even quantity before its odd one, the reverse of the block's order.
    if (mode & USER_MODE_LINE) {
        CTL_line_form(w, m.Ze, m.Zo, length, m.ve, m.vo, m.Re, m.Ro, m.fs, Ge, Go, out);
        return 1;
    }
    cplx M[kRow * 4] = {};
    if (mode & USER_MODE_S) {
        ctlsS_CTL(w, m.Ze, m.Zo, length, m.ve, m.vo, m.Re, m.Ro, m.fs, Ge, Go, M);
        write_matrix(M, n, out);
        // All ports share one reference, the geometric mean: 55 and 45 give about 49.7.
        write_references(std::sqrt(m.Ze * m.Zo), n, out);
    } else {
        ctlsY_CTL(w, m.Ze, m.Zo, length, m.ve, m.vo, m.Re, m.Ro, m.fs, Ge, Go, M);
        write_matrix(M, n, out);
    }
    return 1;
}

} // namespace

// The 5 is the row count of the parameter table and must follow it.
USER_MODEL u_cpwctls = model_record("CPWCTL", "Coplanar coupled transmission line", 4, u_cpwctls_params, 5,
                                    kOwnModelFlags | USER_S_WHEN_ASKED | USER_LINE, u_cpwctls_eval);
