// MCLIN: a lossy symmetric pair of microstrip strips of width W and gap S
// over length L, as a four-port (strip a from terminal 1 to 4, strip b from
// 2 to 3). The even and odd modes carry the Kirschning-Jansen static values
// and dispersion, conductor loss by the incremental-inductance rule on each
// mode and dielectric loss; the frequency domain writes the pair's Y, the
// time domain hands over its two mode lines, the line calculator gets the
// mode impedances, permittivities, losses and the coupling.
#include <algorithm>
#include <cmath>

#include "devices/line_element.h"
#include "devices/line_calculator.h"
#include "devices/corva/microstrip/ml_coupled.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

// Nepers to decibels, 20 / ln 10.
constexpr double kNeperToDb = 8.685889638;

ModelParamDef u_mclin_params[] = {
    ml_real("W", "Line Width", 25.0), ml_real("S", "Space between Lines", 10.0), ml_real("L", "Line Length", 100.0),
    ml_subst(), ml_temp(),
};
// Indices into the value array, in the row order of u_mclin_params, so reordering the rows means
// reordering these names. The range table uses them too.
enum { kW, kS, kL };


using Modes = MlPairModes;

// Er first, recommended within 1 to 18 and legal from 1; W and S
// recommended within 0.01 to 100 H, both positive.
constexpr RangeRow kMclinRanges[] = {
    {"Subst Er", kSubstEr, 2, {1.0}, {18.0}, 0, {1.0}, 0, {0.0}, 0},
    {"W", kW, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"S", kS, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
};

// Fills the frequency-independent block and returns 0 on failure. Passing true makes
// ml_pair_statics solve the single strip at the pair's width ratio u_s instead of W / H.
int mclin_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, MlPairBlock *b)
{
    const double W = real_at(v, kW), S = real_at(v, kS);
    if (!ml_check_ranges(name, kMclinRanges, s, v))
        return 0;
    return ml_pair_statics(name, W, S, s, true, b);
}

// Turns the static block into both modes' values at w (rad/s). The steps depend on each other:
// permittivities feed the impedances, and those feed the conductor losses. On false, *m is only
// partly filled and must not be used.
bool mclinsub(const char *name, const UserParamValue *v, const MlSubstrate &s, const MlPairBlock &b, double w,
              Modes *m)
{
    const double W = real_at(v, kW), u = W / s.h, g = real_at(v, kS) / s.h, f = w / kTwoPi;
    const CoupledStatics &p = b.pair;
    mclepsf(p.ue, p.uo, g, p.eps_e, p.eps_o, s.er, s.h, f, &m->eps_e, &m->eps_o);
    m->ze = p.ze;
    m->zo = p.zo;
    // At zero frequency the static impedances set above stand, and the dispersion functions are
    // not called.
    if (w != 0.0) {
        bool ok;
        m->ze = p.ze * mclzef(p.ue, g, p.eps_e, m->eps_e, s.er, s.h, f, &ok);
        if (!ok) {
            PrintError(2, "In component `%s': the even-mode impedance has no value at %g Hz.", name, f);
            return false;
        }
        double fz, fo;
        mclzof(p.uo, g, p.eps_o, m->eps_o, f, s.er, s.h, &fz, &fo);
        const double es = mlepsf(u, b.strip.eps0, s.er, s.h, f);
        // The odd-mode impedance is a weighted sum: fz scales the single strip's dispersive
        // impedance and fo the pair's static odd one.
        const double z0f = b.strip.z0 * func_zf(p.uo, b.strip.eps0, es, s.er, s.h, f);
        m->zo = p.zo * fo + z0f * fz;
    }
    mclalphc(p.dze, p.dzo, m->ze, m->zo, s.h, s.rho, s.rough, w, &m->ace, &m->aco);
    m->ace = mlin_loss(m->ace, m->ze, W, s.t, s.rho, w);
    m->aco = mlin_loss(m->aco, m->zo, W, s.t, s.rho, w);
    m->ade = m->ado = 0.0;
    // With Er = 1 the divisor s.er - 1 would be 0, so both dielectric losses stay 0. For Er = 10
    // and a mode permittivity of 7, the loss is 10 * 6 / (2 * 9 * sqrt(7)) = 1.26 times w tand /
    // c.
    if (s.er > 1.0) {
        const double k = w * s.er * s.tand / (2.0 * (s.er - 1.0) * kLightSpeed);
        m->ade = k * (m->eps_e - 1.0) / std::sqrt(m->eps_e);
        m->ado = k * (m->eps_o - 1.0) / std::sqrt(m->eps_o);
    }
    return true;
}

int u_mclin_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return ml_evaluate<MlPairBlock>(name, "MCLIN", mode, data, saved,
                                  [&](const MlSubstrate &s, MlPairBlock &b, bool recompute) {
                                      // The statics do not depend on w, so without recompute the
                                      // block is used as it stands.
                                      if (recompute && !mclin_calc(name, v, s, &b))
                                          return false;
                                      const bool line_form = mode & kModeLineForm;
                                      // The line form replaces w by ml_line_form_w(w). Modes and
                                      // output must both use wp, or the losses and line constants
                                      // would belong to different frequencies.
                                      const double wp = line_form ? ml_line_form_w(w) : w;
                                      Modes m;
                                      if (!mclinsub(name, v, s, b, wp, &m))
                                          return false;
                                      // Impedances of 60 and 40 ohm give 20 log10(20 / 100) =
                                      // -13.98 dB. When ze does not exceed zo the logarithm has no
                                      // finite value, so -500 dB stands in.
                                      const double coupling =
                                          m.ze > m.zo ? 20.0 * std::log10((m.ze - m.zo) / (m.ze + m.zo)) : -500.0;
                                      ml_pair_output(m, real_at(v, kL), s, wp, mode, coupling, out);
                                      return true;
                                  });
}

} // namespace

// Writes one of three results; the line calculator is tested first and wins if both mode bits are
// set. In that case out is left untouched.
void ml_pair_output(const MlPairModes &m, double length, const MlSubstrate &s, double w, int mode, double coupling_db,
                    double *out)
{
    if (mode & kModeLineCalc) {
        VadoZedaStore(1, m.ze);
        VadoZedaStore(0, std::sqrt(m.ze * m.zo));
        VadoZedaStore(2, m.zo);
        VadoZedaStore(7, coupling_db);
        // The halving averages the two modes' electrical lengths.
        VadoZedaStore(3, (std::sqrt(m.eps_e) + std::sqrt(m.eps_o)) * length * w / 2.0 / 5232366.1977851);
        VadoZedaStore(9, m.eps_e);
        VadoZedaStore(10, m.eps_o);
        VadoZedaStore(5, (m.ace + m.ade) * length * kNeperToDb);
        VadoZedaStore(6, (m.aco + m.ado) * length * kNeperToDb);
        // Skin depth, sqrt(2 rho / (mu w)). The 1e-6 floor on its reciprocal caps the result at
        // 1e6 m as w approaches 0.
        VadoZedaStore(11, 1.0 / std::max(std::sqrt(s.mur * 1.2566370614359173e-6 * w / (2.0 * s.rho)), 1e-6));
        return;
    }
    if (mode & kModeLineForm) {
        double zer, zei, ae, be, zor, zoi, ao, bo;
        z0_gamma(m.ze, m.eps_e, m.ace, m.ade, w, &zer, &zei, &ae, &be);
        z0_gamma(m.zo, m.eps_o, m.aco, m.ado, w, &zor, &zoi, &ao, &bo);
        // Here out must point to an ArbConv, not a matrix. The propagation terms are negated and
        // multiplied by length, while the delays use the permittivities alone, without loss.
        CTLtoArbConv1(cplx(zer, zei), cplx(zor, zoi), -cplx(ae, be) * length, -cplx(ao, bo) * length,
                      std::sqrt(m.eps_e) * length / 299792458.0, std::sqrt(m.eps_o) * length / 299792458.0,
                      reinterpret_cast<ArbConv *>(out), 1, kMlDelayGiven);
        return;
    }
    symcplin_2(m.ze, m.zo, m.eps_e, m.eps_o, m.ace, m.aco, m.ade, m.ado, length, w, out);
}

// The cover at least H above the strips.
constexpr RangeRow kCoverRanges[] = {
    {"Subst Hu", kSubstHu, 7, {}, {}, 0, {1.0, kSubstH}, 0, {0.0}, 0},
};

// Shared by the coupled-pair models; each caller checks W and S first, since only the cover and
// conductivity are checked here.
int ml_pair_statics(const char *name, double W, double S, const MlSubstrate &s, bool corrected_width, MlPairBlock *b)
{
    const double H = s.h;
    // The cover table has only a substrate row, hence no parameter values are passed.
    if (!ml_check_ranges(name, kCoverRanges, s, nullptr) || !ml_conductivity_ok(name, s))
        return 0;
    if (!mclzedc(1, W / H, S / H, s.t / H, s.er, H, s.hu, &b->pair)) {
        PrintError(2, "In component `%s': Cover height too small for the coupled lines.", name);
        return 0;
    }
    // Must follow the pair's solution, because u_s is read from it.
    if (!mlzedc(0, corrected_width ? b->pair.u_s : W / H, s.t / H, s.er, H, 0.0, 0.0, s.hu, &b->strip)) {
        PrintError(2, "In component `%s': Arithmetic error occured.", name);
        return 0;
    }
    return 1;
}

// The 4 is the port count and the 5 the number of rows in u_mclin_params; keep both in step.
USER_MODEL u_mclin = {1, "MCLIN", "Microstrip Coupled Lines", 4, u_mclin_params, 5, 0x6200e, u_mclin_eval,
                      element_query, element_dispose};

} // namespace corva
