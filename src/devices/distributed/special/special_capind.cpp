// CAPP2 and CIND2, catalogue lumped parts as two-port linear models in
// series between their ports: a chip capacitor whose quality factor follows
// a power of frequency and which resonates with its own series inductance,
// and a toroidal inductor whose winding (R, N^2 AL) is shunted by a core-loss
// branch that resonates with it at the frequency where its Q is given. Both
// answer Y, and for the transient their admittance as a rational function of
// s. A value that leaves no finite admittance (a capacitor or inductor of
// nothing with no resistance) fails with a message naming the instance
// instead of reaching the circuit matrix.
#include <cmath>
#include <complex>

#include "ardent_objects/userdefs.h"
#include "devices/line_element.h"
#include "devices/distributed/line_math.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "tran/arbconv.h"
#include "utils/utils.h"

namespace {

using namespace distributed;

constexpr int kIntegerAttributes = 0x0F;
constexpr int kTemperatureAttributes = 0x27;
constexpr int kTemperatureType = USER_REAL | USER_TEMPERATURE;
constexpr int kAtZeroFrequency = USER_MODE_FIRST_FREQUENCY;

const char *shown(const char *name) { return name ? name : ""; }

void warn(const char *name, bool condition, const char *text)
{
    if (condition)
        PrintError(1, "In component `%s': %s", shown(name), text);
}

// a / b by Smith's scaling, which keeps the quotient of two large or two
// small values from overflowing; a zero divisor gives a non-finite result.
cplx smith_divide(cplx a, cplx b)
{
    if (std::fabs(b.real()) >= std::fabs(b.imag())) {
        const double r = b.imag() / b.real(), d = b.real() + r * b.imag();
        return {(a.real() + r * a.imag()) / d, (a.imag() - r * a.real()) / d};
    }
    const double r = b.real() / b.imag(), d = b.imag() + r * b.real();
    return {(a.real() * r + a.imag()) / d, (a.imag() * r - a.real()) / d};
}

// The series two-port of admittance y between the ports, or a failure
// naming the instance when y is not a finite number.
int series_result(const char *name, const char *model, cplx y, double *out)
{
    if (!std::isfinite(y.real()) || !std::isfinite(y.imag())) {
        PrintError(2, "In component `%s': the %s has no finite admittance for these values.", shown(name), model);
        return 5;
    }
    const cplx entries[4] = {y, -y, -y, y};
    for (int e = 0; e < 4; ++e) {
        out[2 * e] = entries[e].real();
        out[2 * e + 1] = entries[e].imag();
    }
    return 1;
}

ModelParamDef u_capp2_params[] = {
    {"C", "capacitance", "f", kModelValueAttributes, USER_REAL, 1e-50, 1e-12, 0, nullptr, nullptr},
    {"TanD", "dielectric loss tangent", "1", kModelValueAttributes, USER_REAL, 1e-20, 0.001, 0, nullptr, nullptr},
    {"Q", "quality factor", "1", kModelValueAttributes, USER_REAL, 1e-10, 50, 0, nullptr, nullptr},
    {"FreqQ", "reference frequency for q", "Hz", kModelValueAttributes, USER_REAL, 1e-10, 3e8, 0, nullptr, nullptr},
    {"FreqRes", "resonance frequency", "Hz", kModelValueAttributes, USER_REAL, 1e-10, 5e8, 0, nullptr, nullptr},
    {"Exp", "exponent for frequency dependance of q", "1", kModelValueAttributes, USER_REAL, 1e-20, 2, 0, nullptr,
     nullptr},
    {"Temp", "Physical Temperature", "C", kTemperatureAttributes, kTemperatureType, 1e-20, 27, 0, nullptr, nullptr},
};

// The chip capacitor's series branch at w: Ce = C (1 + TanD^2), the
// inductance that resonates with Ce at FreqRes, and the resistance that
// gives the capacitor its quality factor Q (FreqQ / f)^Exp plus the series
// form of the loss tangent.
struct ChipCapacitor {
    double Ce, Ls, Rs;
};

ChipCapacitor chip_capacitor(const UserParamValue *values, double w)
{
    const double C = real_value(values, 0), TanD = real_value(values, 1), Q = real_value(values, 2),
                 FreqQ = real_value(values, 3), FreqRes = real_value(values, 4), Exp = real_value(values, 5);
    ChipCapacitor c{C * (1 + TanD * TanD), 0, 0};
    if (FreqRes > 0) {
        const double wr = kTwoPi * FreqRes;
        c.Ls = 1 / (wr * wr * c.Ce);
    }
    if (FreqQ > 0 && Q > 0 && C != 0) {
        if (w != 0) {
            const double f = w / kTwoPi;
            c.Rs = 1 / (w * C * Q * zexp(Exp * std::log(FreqQ / f))) + TanD / (w * c.Ce);
        } else {
            c.Rs = 1 / (kTwoPi * FreqQ * C * Q);
        }
    }
    return c;
}

int u_capp2_eval(const char *name, int mode, double w, double *out, int, UserParamValue *values, void *, void **)
{
    if (mode & USER_MODE_CHANGED) {
        warn(name, real_value(values, 0) <= 0, "C <= 0.0");
        warn(name, real_value(values, 1) < 0, "TanD < 0.0");
        warn(name, real_value(values, 2) < 0, "Q < 0.0");
        warn(name, real_value(values, 3) < 0, "FreqQ < 0.0");
        warn(name, real_value(values, 4) < 0, "FreqRes < 0.0");
        warn(name, real_value(values, 5) < 0, "Exp < 0.0");
    }
    ChipCapacitor c = chip_capacitor(values, w);
    if (mode & USER_MODE_LAPLACE) {
        // The set-up asks at zero frequency; a lossless branch there gets a
        // micro-ohm so the series resonance keeps its poles off the axis.
        if (c.Rs <= 0 && ((mode & kAtZeroFrequency) || w == 0))
            c.Rs = 1e-6;
        double numerator[2] = {c.Ce, 0}, denominator[3] = {c.Ce * c.Ls, c.Ce * c.Rs, 1};
        double *coefficients[2] = {numerator, denominator};
        const int counts[2] = {2, 3};
        if (!std::isfinite(c.Ce) || !std::isfinite(c.Ls) || !std::isfinite(c.Rs)) {
            PrintError(2, "In component `%s': the CAPP2 has no finite admittance for these values.", shown(name));
            return 5;
        }
        LaplaceYtoArbConv(2, 2, coefficients, counts, reinterpret_cast<ArbConv *>(out), 0);
        return 1;
    }
    // A capacitor of no capacitance passes nothing, at any frequency, as the
    // branch does at DC.
    if (w == 0 || c.Ce == 0)
        return series_result(name, "CAPP2", 0.0, out);
    const double X = w * c.Ls - 1 / (w * c.Ce);
    return series_result(name, "CAPP2", smith_divide(1.0, cplx(c.Rs, X)), out);
}

ModelParamDef u_cind2_params[] = {
    {"N", "Number of turns", "1", kIntegerAttributes, USER_INTEGER, 0, 900, 0, nullptr, nullptr},
    {"AL", "inductance index", "H", kModelValueAttributes, USER_REAL, 1e-20, 2e-06, 0, nullptr, nullptr},
    {"R", "totoal winding resistance", "oh", kModelValueAttributes, USER_REAL, 1e-10, 2, 0, nullptr, nullptr},
    {"Q", "core quality factor", "1", kModelValueAttributes, USER_REAL, 1e-10, 50, 0, nullptr, nullptr},
    {"Freq", "frequency at which q is specified", "Hz", kModelValueAttributes, USER_REAL, 1e-10, 3e8, 0, nullptr,
     nullptr},
    {"Temp", "Physical Temperature", "C", kTemperatureAttributes, kTemperatureType, 1e-20, 27, 0, nullptr, nullptr},
};

// The toroid: its winding Lw = N^2 AL, and the core-loss branch Rc + 1/(s Cp)
// across it, Cp resonating with Lw at Freq and Rc giving that resonance the
// core's Q. An inductor of no inductance has no resonance, so no branch.
struct Toroid {
    double Lw, Cp, Rc;
};

Toroid toroid(const UserParamValue *values)
{
    const double N = values[0].value.integer, AL = real_value(values, 1), Q = real_value(values, 3),
                 Freq = real_value(values, 4);
    Toroid t{N * N * AL, 0, 0};
    const double w0 = kTwoPi * Freq;
    if (Freq > 0 && t.Lw != 0)
        t.Cp = 1 / (w0 * w0 * t.Lw);
    if (Q > 0 && t.Cp > 0)
        t.Rc = 1 / (w0 * t.Cp * Q);
    return t;
}

int u_cind2_eval(const char *name, int mode, double w, double *out, int, UserParamValue *values, void *, void **)
{
    const double R = real_value(values, 2);
    if (mode & USER_MODE_CHANGED) {
        warn(name, values[0].value.integer < 1, "N < 1");
        warn(name, real_value(values, 1) < 0, "AL < 0.0");
        warn(name, R < 0, "R < 0.0");
        warn(name, real_value(values, 3) < 0, "Q < 0.0");
        warn(name, real_value(values, 4) < 0, "Freq < 0.0");
    }
    const Toroid t = toroid(values);
    if (mode & USER_MODE_LAPLACE) {
        // The rational form keeps a constant term in its denominator.
        const double Rw = R > 0 ? R : 1e-4;
        double numerator[3] = {t.Cp * t.Lw, t.Cp * (Rw + t.Rc), 1};
        double denominator[3] = {t.Cp * t.Lw * t.Rc, t.Cp * t.Rc * Rw + t.Lw, Rw};
        double *coefficients[2] = {numerator, denominator};
        const int counts[2] = {3, 3};
        LaplaceYtoArbConv(2, 2, coefficients, counts, reinterpret_cast<ArbConv *>(out), 0);
        return 1;
    }
    // At DC the core branch is open and the winding its resistance.
    if (w == 0)
        return series_result(name, "CIND2", 1 / R, out);
    const cplx numerator(1 - w * w * t.Lw * t.Cp, w * t.Cp * (R + t.Rc));
    const cplx denominator(R - w * w * t.Lw * t.Cp * t.Rc, w * t.Lw + w * t.Cp * R * t.Rc);
    return series_result(name, "CIND2", smith_divide(numerator, denominator), out);
}

using corva::generic_recip2;

} // namespace

USER_MODEL u_capp2 = {2,
                      "CAPP2",
                      "Chip Capacitor",
                      2,
                      u_capp2_params,
                      7,
                      USER_Y_PARAMETERS | USER_SECURED | USER_INTERNAL | USER_STAYS_Y | USER_LAPLACE |
                          USER_APPROXIMATE,
                      u_capp2_eval,
                      query_nothing,
                      dispose_saved_block,
                      nullptr,
                      generic_recip2};
USER_MODEL u_cind2 = {2,
                      "CIND2",
                      "Lossy Torroidal Inductor",
                      2,
                      u_cind2_params,
                      6,
                      USER_Y_PARAMETERS | USER_INTERNAL | USER_STAYS_Y | USER_LAPLACE,
                      u_cind2_eval,
                      query_nothing,
                      dispose_saved_block,
                      nullptr,
                      generic_recip2};
