// MLIN: a microstrip line of width W and length L, its dispersion, its
// conductor loss (skin effect, roughness, finite thickness) and dielectric
// loss, optionally between side walls and under the substrate's cover. The
// frequency domain writes the two-port Y of the lossy line; the time domain
// hands the line itself over; the line calculator gets its impedance,
// electrical length, permittivity, loss and skin depth.
#include <cmath>

#include "devices/line_element.h"
#include "devices/line_calculator.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

constexpr double kDegrees = 57.29577951308232;
constexpr double kNeperToDb = 8.685889638;

std::array<ModelParamDef, kMlLineParams> u_mlin_params = ml_line_params(25.0);

void store_line_calculator(const MlLineAt &line, double length, double mur, double rho, double w)
{
    VadoZedaStore(0, line.z);
    VadoZedaStore(3, line.beta * length * kDegrees);
    VadoZedaStore(8, line.eeff);
    VadoZedaStore(4, (line.ad + line.ac) * length * kNeperToDb);
    double s = std::sqrt(w * mur * 1.2566370614359173e-6 * 0.5 / rho);
    if (!(s >= 1e-6))
        s = 1e-6;
    VadoZedaStore(11, 1.0 / s);
}

int u_mlin_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s,
                LineStatics &statics, bool recompute, int mode)
{
    if (recompute && !mlin_calc(name, v, s, &statics))
        return 0;
    const double width = real_at(v, kMlW), length = real_at(v, kMlL);
    if (mode & kModeLineForm)
        w = ml_line_form_w(w);
    const MlLineAt line = ml_line_at(width, s, statics, w);
    if (mode & kModeLineCalc) {
        store_line_calculator(line, length, s.mur, s.rho, w);
        return 1;
    }
    double zr = line.wave_re;
    const double zi = line.wave_im, alpha = line.alpha, beta = line.phase;
    const double root_mur = std::sqrt(s.mur);
    const double al = alpha * length, bl = beta * length * root_mur;
    zr *= root_mur;
    if (mode & kModeLineForm) {
        // The delay follows the phase: a permeable substrate slows the wave
        // by sqrt(Mur) as well.
        const double delay = std::sqrt(line.eeff) * root_mur * length / kLightSpeed;
        TLtoArbConv1(cplx(zr, zi), cplx(-al, -bl), delay, reinterpret_cast<ArbConv *>(out), kMlDelayGiven);
        return 1;
    }
    tem_to_y(temlin(zr, zi, al, bl), 2, 0, out);
    return 1;
}

int u_mlin_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                void **saved)
{
    return ml_evaluate<LineStatics>(name, "MLIN", mode, data, saved,
                                    [&](const MlSubstrate &s, LineStatics &statics, bool recompute) {
                                        return u_mlin_func(w, name, v, out, s, statics, recompute, mode) != 0;
                                    });
}

} // namespace

USER_MODEL u_mlin = {1, "MLIN", "Microstrip Line", 2, u_mlin_params.data(), kMlLineParams, kMlLineFlags, u_mlin_eval,
                     element_query, element_dispose};

} // namespace corva
