// The antenna load: the input admittance of a thin monopole or centre-fed
// dipole from its length and length-to-radius ratio. Below the first
// resonance a short-antenna formula; between the first four resonances and
// antiresonances the impedance runs on circles through the tabulated
// resistances; beyond the fourth it stays at its value there.
#include <algorithm>
#include <cmath>
#include <new>

#include "ardent_objects/userdefs.h"
#include "sml_linear/filter_model.h"
#include "sml_linear/sml_linear.h"

namespace sml {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLight = 2.997925e8;

enum AntLoadRow { kAntType, kLength, kRatioLR };

struct AntLoadData {
    double type = 0.0, length = 1.0, ratio = 1.0;
    double x[4] = {}, r[4] = {};
};

int design_antload(const char *name, const UserParamValue *v, void **saved)
{
    const int type = integer_of(v[kAntType]);
    const double length = real_of(v[kLength]), ratio = real_of(v[kRatioLR]);
    if (type != 0 && type != 1) {
        PrintError(2, "only two types allowed: 0(monopole), 1(dipole)\n            %s\n", name);
        return 5;
    }
    if (!(length > 0.0)) {
        PrintError(2, "Antenna Length must be greater than 0\n            %s\n", name);
        return 5;
    }
    if (!(ratio > 0.0)) {
        PrintError(2, "Length to radius ratio must be greater than 0\n            %s\n", name);
        return 5;
    }
    auto *d = new AntLoadData;
    d->type = type;
    d->length = length;
    d->ratio = ratio;
    const double h = ratio / (ratio + 1.0);
    const bool dipole = type == 1;
    const double first = dipole ? 0.48 : 0.24;
    for (int i = 0; i < 4; ++i)
        d->x[i] = first * (i + 1) * h;
    const double v_arg = dipole ? ratio / 2.0 : ratio;
    const double c = std::pow((dipole ? 65.1 : 32.6) * std::log(v_arg), 2);
    const double r1 = dipole ? 67.0 : 34.0, r3 = dipole ? 95.0 : 48.0;
    d->r[0] = r1;
    d->r[1] = c / r1;
    d->r[2] = r3;
    d->r[3] = c / r3;
    delete static_cast<AntLoadData *>(*saved);
    *saved = d;
    return 0;
}

} // namespace

int c_reciptmp(double *re, double *im)
{
    const double a = *re, b = *im;
    if (std::fabs(a) > 1e-15 || std::fabs(b) > 1e-15) {
        if (std::fabs(a) > std::fabs(b)) {
            const double l = b / a, m = 1.0 / (a + b * l);
            *re = m;
            *im = -l * m;
        } else {
            const double l = a / b, m = -1.0 / (b + a * l);
            *re = -l * m;
            *im = m;
        }
        return 1;
    }
    auto sign = [](double x) { return x >= 0.0 ? 1.0 : -1.0; };
    if (std::fabs(a) > std::fabs(b)) {
        *re = sign(a) * 1e15;
        *im = -sign(a) * 1e15 * b / a;
    } else if (std::fabs(a) < std::fabs(b)) {
        *re = sign(b) * 1e15 * a / b;
        *im = -sign(b) * 1e15;
    } else {
        *re = sign(a) * 1e15;
        *im = -sign(b) * 1e15;
    }
    return 0;
}

Complex z_y(const char *name, double type, double v, const double *x, const double *r, double w)
{
    const double wp = std::min(w, x[3]);
    double R, X;
    int j = -1;
    for (int k = 2; k >= 0; --k)
        if (x[k] <= wp) {
            j = k;
            break;
        }
    if (j >= 0) {
        const double m = (r[j] + r[j + 1]) / 2.0, c = std::fabs(r[j] - r[j + 1]) / 2.0;
        // The first and third intervals rise through positive reactance,
        // the second falls from the antiresonance through negative.
        const double g = j == 1 ? x[j] : x[j + 1];
        const double b = kPi * (g - wp) / (x[j + 1] - x[j]);
        R = m + c * std::cos(b);
        X = c * std::sin(b);
    } else {
        const bool dipole = type == 1.0;
        const double K = dipole ? 197.39208802178715 : 394.7841760435743;
        const double k = dipole ? kPi : 2.0 * kPi;
        const double z0 = (dipole ? 120.0 : 60.0) * (std::log(v) - 1.0);
        R = K * wp * (wp - x[0]) + r[0] * wp / x[0];
        X = z0 * ((wp / x[0]) / std::tan(k * x[0]) - 1.0 / std::tan(k * wp));
    }
    if (!c_reciptmp(&R, &X))
        PrintError(1, "Approximation used for Y of antenna load\n      %s\n", name);
    return {R, X};
}

} // namespace sml

int u_antload_eval(const char *name, int mode, double w, double *out, int, UserParamValue *values, void *,
                   void **saved)
{
    using namespace sml;
    try {
        if ((mode & USER_MODE_CHANGED) || !*saved) {
            const int status = design_antload(name, values, saved);
            if (status)
                return status;
        }
    } catch (const std::bad_alloc &) {
        PrintError(3, "Unable to allocate memory for component\n                       %s\n", name);
        return 5;
    }
    const auto &d = *static_cast<const AntLoadData *>(*saved);
    const double electrical = w != 0.0 ? w * d.length / (2.0 * kPi * kLight) : d.length * 1e-6 / kLight;
    const double v = d.type == 1.0 ? d.ratio / 2.0 : d.ratio;
    const Complex y = z_y(name, d.type, v, d.x, d.r, electrical);
    out[0] = y.real();
    out[1] = y.imag();
    return 0;
}

int u_antload_dispose(void **saved)
{
    delete static_cast<sml::AntLoadData *>(*saved);
    *saved = nullptr;
    return 0;
}
