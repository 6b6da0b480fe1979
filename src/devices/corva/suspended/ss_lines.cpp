// The suspended-substrate lines: SSLIN, a strip on a dielectric sheet held
// in a shielded air channel (its impedance and effective permittivity from
// the closed form inside its range of Er and H / Hl, from the fringing
// capacitances of the channel outside it, blended across the borders), and
// SSCLIN, a symmetric edge-coupled pair on the same sheet (even and odd
// modes from the fringes of the outer and inner edges). Both are lossless
// lines whose constants are computed once per parameter set; per frequency
// the two- or four-port, the time-domain line, or the line calculator's
// results. Strip a of the pair runs from terminal 1 to 4, strip b from 2 to 3.
#include <array>
#include <cmath>

#include "devices/line_calculator.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/suspended/ss_lib.h"

namespace corva {

namespace {

constexpr unsigned kSsFlags = 0x2200e;
constexpr double kDegrees = 57.29577951308232;
constexpr double kHalfDegreesPerRadian = 28.64788975654116;

constexpr ModelParamDef ss_real(const char *name, const char *description, double def)
{
    return {name, description, "m", kDesign, USER_REAL, 1e-20, def, 0.0, nullptr, nullptr};
}
constexpr ModelParamDef ss_subst() { return {"Subst", "Suspended substrate", nullptr, kModeWord, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr}; }
constexpr ModelParamDef ss_temp()
{
    return {"Temp", "Physical temperature", "C", kTempAttr, kTempType, 1e-20, 27.0, 0.0, nullptr, nullptr};
}

std::array<ModelParamDef, 4> u_sslin_params = {ss_real("W", "Line width", 25.0), ss_real("L", "Line length", 100.0),
                                               ss_subst(), ss_temp()};
std::array<ModelParamDef, 5> u_ssclin_params = {ss_real("W", "Line width", 25.0), ss_real("S", "Line spacing", 10.0),
                                                ss_real("L", "Line length", 100.0), ss_subst(), ss_temp()};

// A width or spacing outside its legal range has been reported by
// check_range, which ends the run; only under the line calculator, where
// reports are silent, it takes the middle of its recommended range (stored
// into the instance's value) and the set-up goes on.
bool checked_dimension(const char *name, UserParamValue *v, int column, const char *parameter, double low,
                       double high, double *value)
{
    if (check_range(name, parameter, *value, 2, low, high, 0, 0.0, 1, 0.0, 0))
        return true;
    if (!VadoZedaSuppressError())
        return false;
    *value = (low + high) / 2.0;
    v[column].type = USER_REAL;
    v[column].value.real = *value;
    return true;
}

int u_sslin_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return evaluate_on_substrate<SsLineConstants>(
        ss_substrate, name, "SSLIN", mode, data, saved, [&](const SsSubstrate &s, SsLineConstants &c, bool recompute) {
            if (recompute) {
                double W = real_at(v, 0);
                if (!check_sssub_values(name, s.er, s.h, s.hu, s.hl) ||
                    !checked_dimension(name, v, 0, "W", 0.02 * s.h, 50.0 * s.h, &W) ||
                    !sslin_constants(name, W, s, &c))
                    return false;
            }
            const double L = real_at(v, 1), theta = std::sqrt(c.keff) * L * w / kLightSpeed;
            if (mode & kModeLineCalc) {
                VadoZedaStore(0, c.z0);
                VadoZedaStore(3, theta * kDegrees);
                VadoZedaStore(8, c.keff);
                VadoZedaStore(4, 0.0);
                VadoZedaStore(11, ss_skin_depth(w, s.mur, s.cond));
                return true;
            }
            if (mode & kModeLineForm) {
                const double delay = L * std::sqrt(c.keff) / kLightSpeed;
                TLtoArbConv1(cplx(c.z0, 0.0), cplx(0.0, -w * delay), delay, reinterpret_cast<ArbConv *>(out),
                             kMlDelayGiven);
                return true;
            }
            const std::vector<cplx> y = temlin2(c.z0, 0.0, 0.0, theta);
            for (int k = 0; k < 4; ++k)
                put(out, 2, k / 2, k % 2, y[static_cast<size_t>(k)]);
            return true;
        });
}

int u_ssclin_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                  void **saved)
{
    return evaluate_on_substrate<SsPairConstants>(
        ss_substrate, name, "SSCLIN", mode, data, saved, [&](const SsSubstrate &s, SsPairConstants &c, bool recompute) {
            if (recompute) {
                double W = real_at(v, 0), S = real_at(v, 1);
                if (!check_sssub_values(name, s.er, s.h, s.hu, s.hl) ||
                    !checked_dimension(name, v, 0, "W", 0.02 * s.h, 50.0 * s.h, &W) ||
                    !checked_dimension(name, v, 1, "S", 0.1 * s.h, 10.0 * s.h, &S) ||
                    !ssclin_constants(name, W, S, s, &c))
                    return false;
            }
            const double L = real_at(v, 2);
            if (mode & kModeLineCalc) {
                VadoZedaStore(1, c.ze);
                VadoZedaStore(0, std::sqrt(c.ze * c.zo));
                VadoZedaStore(2, c.zo);
                VadoZedaStore(7, 20.0 * xlog10((c.ze - c.zo) / (c.ze + c.zo)));
                VadoZedaStore(3, w * L * (std::sqrt(c.ke) + std::sqrt(c.ko)) * kHalfDegreesPerRadian / kLightSpeed);
                VadoZedaStore(9, c.ke);
                VadoZedaStore(10, c.ko);
                VadoZedaStore(5, 0.0);
                VadoZedaStore(6, 0.0);
                VadoZedaStore(11, ss_skin_depth(w, s.mur, s.cond));
                return true;
            }
            if (mode & kModeLineForm) {
                const double te = std::sqrt(c.ke) * L / kLightSpeed, to = std::sqrt(c.ko) * L / kLightSpeed;
                CTLtoArbConv1(cplx(c.ze, 0.0), cplx(c.zo, 0.0), cplx(0.0, -w * te), cplx(0.0, -w * to), te, to,
                              reinterpret_cast<ArbConv *>(out), 1, kMlDelayGiven);
                return true;
            }
            symcplin(c.ze, c.zo, c.ke, c.ko, 0.0, 0.0, L, w, out);
            return true;
        });
}

} // namespace

USER_MODEL u_sslin = {1,       "SSLIN",      "Suspended Substrate Line", 2, u_sslin_params.data(), 4,
                      kSsFlags, u_sslin_eval, element_query,              element_dispose};
USER_MODEL u_ssclin = {1,       "SSCLIN",      "Suspended Substrate Coupled Lines", 4, u_ssclin_params.data(), 5,
                       kSsFlags, u_ssclin_eval, element_query,                       element_dispose};

} // namespace corva
