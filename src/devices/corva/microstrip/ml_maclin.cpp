// MACLIN: two parallel microstrip strips of widths W1 and W2 at spacing S
// over length L, as a lossless four-port (strip 1 from terminal 1 to 4,
// strip 2 from 2 to 3). The per-unit-length capacitances of the asymmetric
// pair, with and without the dielectric, are assembled from the symmetric
// pairs of each width; the inductances follow from the air capacitances,
// and the two normal modes (c and pi) of the coupled line give the exact
// lossless Y in modal form.
#include <cmath>
#include <utility>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_coupled.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

ModelParamDef u_maclin_params[] = {
    ml_real("W1", "Width of Conductor 1", 25.0), ml_real("W2", "Width of Conductor 2", 10.0),
    ml_real("S", "Conductor Spacing", 5.0),     ml_real("L", "Conductor Length", 100.0),
    ml_subst(),                                 ml_temp(),
};
enum { kW1, kW2, kS, kL };

// The modes of the asymmetric pair: the modal admittances seen on strip 1,
// the voltage ratios V2/V1 of the c and pi modes, their static
// permittivities and the mean width the dispersion is taken at.
struct MaclinBlock {
    double yc1, yc2, u_avg, g, rc, rpi, eps_c, eps_pi;
};

// Both widths recommended within 0.01 to 100 H, S within 0.1 to 10 H, all
// positive; Er recommended within 1 to 18 and legal from 1.
constexpr RangeRow kMaclinRanges[] = {
    {"W1", kW1, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"W2", kW2, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"S", kS, 2, {0.1, kSubstH}, {10.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"Subst Er", kSubstEr, 2, {1.0}, {18.0}, 0, {1.0}, 0, {0.0}, 0},
};

int maclin_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, MaclinBlock *b)
{
    const double W1 = real_at(v, kW1), W2 = real_at(v, kW2), S = real_at(v, kS), H = s.h;
    if (!ml_check_ranges(name, kMaclinRanges, s, v))
        return 0;
    const double g = S / H, t = s.t / H;
    // Capacitances normalised by c: the diagonal and the mutual term, in the
    // dielectric and in air, from the symmetric pair of each width.
    double c11 = 0, c22 = 0, cm = 0, c11a = 0, c22a = 0, cma = 0;
    for (int k = 0; k < 2; ++k) {
        CoupledStatics pair;
        mclzedc(0, (k == 0 ? W1 : W2) / H, g, t, s.er, H, 0.0, &pair);
        const double ce = std::sqrt(pair.eps_e) / pair.ze, co = std::sqrt(pair.eps_o) / pair.zo;
        const double cea = ce / pair.eps_e, coa = co / pair.eps_o;
        (k == 0 ? c11 : c22) = (ce + co) / 2.0;
        (k == 0 ? c11a : c22a) = (cea + coa) / 2.0;
        cm += (co - ce) / 4.0;
        cma += (coa - cea) / 4.0;
    }
    const double det = c11a * c22a - cma * cma;
    const double l11 = c22a / det, l22 = c11a / det, l12 = cma / det;
    const double V = l22 * c22 - l11 * c11, m12 = l12 * c22 - l11 * cm, m21 = l12 * c11 - l22 * cm;
    const double Y = std::sqrt(V * V + 4.0 * m12 * m21);
    b->rc = (V + Y) / (2.0 * m12);
    b->rpi = (V - Y) / (2.0 * m12);
    b->eps_c = (l11 * c11 + l22 * c22 + Y) / 2.0 - l12 * cm;
    b->eps_pi = b->eps_c - Y;
    b->yc1 = std::sqrt(b->eps_c) / (l11 - l12 / b->rpi);
    b->yc2 = std::sqrt(b->eps_pi) / (l11 - l12 / b->rc);
    b->u_avg = (W1 + W2) / (2.0 * H);
    b->g = g;
    // Strips that do not couple (M12 = 0) have no c and pi modes of this
    // form: their voltage ratios divide by it.
    if (!(std::fabs(m12) > 0.0) || !std::isfinite(b->rc + b->rpi + b->yc1 + b->yc2) || b->rc == b->rpi ||
        !(b->eps_pi > 0.0)) {
        PrintError(2, "In component `%s': the strips have no coupled modes (the mutual coupling term is %g).", name,
                   m12);
        return 0;
    }
    return 1;
}

// cot and csc of a mode's angle, 1e10 where the angle sits on a multiple
// of pi (the line's resonance).
void cot_csc(double theta, double *cot, double *csc)
{
    const double tn = std::tan(theta), sn = std::sin(theta);
    *cot = std::fabs(tn) < 1e-10 ? 1e10 : 1.0 / tn;
    *csc = std::fabs(sn) < 1e-10 ? 1e10 : 1.0 / sn;
}

void u_maclin_func(const UserParamValue *v, const MlSubstrate &s, const MaclinBlock &b, double w, double *out)
{
    if (at_dc(w)) {
        // Each strip a 1e-5 ohm link, no coupling.
        clear_matrix(out, 4);
        for (const auto &[i, j] : {std::pair{0, 3}, std::pair{1, 2}}) {
            put(out, 4, i, i, kShort / 10.0);
            put(out, 4, j, j, kShort / 10.0);
            put(out, 4, i, j, -kShort / 10.0);
            put(out, 4, j, i, -kShort / 10.0);
        }
        return;
    }
    double eps_c, eps_pi;
    mclepsf(b.u_avg, b.u_avg, b.g, b.eps_c, b.eps_pi, s.er, s.h, w / kTwoPi, &eps_c, &eps_pi);
    const double delay = real_at(v, kL) / kLightSpeed;
    double cot_c, csc_c, cot_pi, csc_pi;
    cot_csc(w * std::sqrt(eps_c) * delay, &cot_c, &csc_c);
    cot_csc(w * std::sqrt(eps_pi) * delay, &cot_pi, &csc_pi);
    const double D = b.rc - b.rpi, rc = b.rc, rpi = b.rpi, y1 = b.yc1, y2 = b.yc2;
    const double terms[6] = {
        (rpi * y1 * cot_c - rc * y2 * cot_pi) / D,
        (y2 * cot_pi - y1 * cot_c) / D,
        (y1 * csc_c - y2 * csc_pi) / D,
        (rc * y2 * csc_pi - rpi * y1 * csc_c) / D,
        (rc * y1 * cot_c - rpi * y2 * cot_pi) / (D * rpi * rc),
        (rpi * y2 * csc_pi - rc * y1 * csc_c) / (D * rpi * rc),
    };
    static const int kRows[4][4] = {{0, 1, 2, 3}, {1, 4, 5, 2}, {2, 5, 4, 1}, {3, 2, 1, 0}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            put(out, 4, i, j, cplx(0.0, terms[kRows[i][j]]));
}

// The c and pi mode lines, dispersed at w: M1 = (Rpi Yc1, Rc Yc2, -Yc1,
// -Yc2) / (Rc - Rpi), M2 = (-1, 1/Rpi, 1, -1/Rc).
void maclin_line_set(const UserParamValue *v, const MlSubstrate &s, const MaclinBlock &b, double w, double *out)
{
    double eps_c, eps_pi;
    mclepsf(b.u_avg, b.u_avg, b.g, b.eps_c, b.eps_pi, s.er, s.h, w / kTwoPi, &eps_c, &eps_pi);
    const double length = real_at(v, kL), D = b.rc - b.rpi;
    const double delays[2] = {std::sqrt(eps_c) * length / kLightSpeed, std::sqrt(eps_pi) * length / kLightSpeed};
    const cplx propagation[2] = {cplx(0.0, -w * delays[0]), cplx(0.0, -w * delays[1])};
    const double admittance[4] = {b.rpi * b.yc1 / D, b.rc * b.yc2 / D, -b.yc1 / D, -b.yc2 / D};
    const double transform[4] = {-1.0, 1.0 / b.rpi, 1.0, -1.0 / b.rc};
    ml_coupled_line_set(2, propagation, delays, transform, admittance, reinterpret_cast<ArbConv *>(out));
}

int u_maclin_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                  void **saved)
{
    return ml_evaluate<MaclinBlock>(name, "MACLIN", mode, data, saved,
                                    [&](const MlSubstrate &s, MaclinBlock &b, bool recompute) {
                                        if (recompute && !maclin_calc(name, v, s, &b))
                                            return false;
                                        if (mode & kModeLineForm)
                                            maclin_line_set(v, s, b, at_dc(w) ? 1.0 : w, out);
                                        else
                                            u_maclin_func(v, s, b, w, out);
                                        return true;
                                    });
}

} // namespace

USER_MODEL u_maclin = {1, "MACLIN", "Microstrip Asymmetric Coupled Lines", 4, u_maclin_params, 6, 0x6000e,
                       u_maclin_eval, element_query, element_dispose};

} // namespace corva
