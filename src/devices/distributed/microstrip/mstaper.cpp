// MSTAPER: a lossless microstrip taper whose width runs linearly from W1 to
// W2 over L, as a linear S model. The taper is cut into uniform sections (as
// many as its electrical length and impedance ratio ask); each port's
// reflection is the cascade of the sections as impedance transformations
// into the far port, the transmission magnitude follows from power
// conservation and its phase from the two reflection phases, resolved
// against the electrical length. Both ports are referred to the geometric
// mean of the end strips' static impedances.
#include <algorithm>
#include <cmath>
#include <complex>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/microstrip/ms_formulas.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "devices/symbolic/line_fits.h"

namespace {

using namespace distributed;

constexpr double kMargin = 1e-10;
// More sections than this is a taper electrically too long to cut into
// uniform pieces in one evaluation.
constexpr double kMostSections = 1e6;

ModelParamDef u_mstapers_params[] = {
    {"W1", "Width of port 1 of microstrip taper", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.000254, 0, nullptr,
     nullptr},
    {"W2", "Width of port 2 of microstrip taper", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.000127, 0, nullptr,
     nullptr},
    {"L", "Length of microstrip taper", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.00254, 0, nullptr, nullptr},
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

// A strip's static impedance and its impedance and permittivity at w.
struct Strip {
    double zs, z0, eeff;
};

Strip strip_at(double W, const SubstrateData *s, double w)
{
    MicrostripStatic line;
    ComputeMicrostripParameters(W, s, &line);
    const LineAtFrequency f = ComputeFreqDependance(w, s, line.Z0, line.wp, line.eeff, line.G);
    return {line.Z0, f.Z0, f.eeff};
}

// The propagation constant per metre of a mean permittivity, never below
// 1e-10 in magnitude. It divides by c0 (3.337232035e-09 s/m in place of
// 1/c0 = 3.33564095e-09 would make the taper 0.05 % long electrically, and a
// taper of equal ends disagree with the uniform line).
double propagation(double eeff, double w)
{
    const double b = std::sqrt(eeff) * w / kLightSpeed;
    return std::fabs(b) < 1e-10 ? 1e-10 : b;
}

// The reflection looking into the Wa end with the Wb end terminated in zref,
// over n sections of length dl; *phase gets the sections' total angle.
cplx reflect(double dl, double Wa, double Wb, const SubstrateData *s, double w, double zref, double *phase, long n)
{
    const double step = (Wa - Wb) / static_cast<double>(n);
    cplx zin = zref;
    *phase = 0;
    Strip from = strip_at(Wb, s, w);
    for (long k = 0; k < n; ++k) {
        const Strip to = strip_at(Wb + static_cast<double>(k + 1) * step, s, w);
        const double theta = propagation((from.eeff + to.eeff) / 2, w) * dl;
        *phase += theta;
        const double zc = (from.z0 + to.z0) / 2, t = std::sin(theta) / std::cos(theta);
        zin = zc * (zin + cplx(0, zc * t)) / (zc + cplx(0, 1) * zin * t);
        from = to;
    }
    const double R = zin.real(), X = zin.imag(), d = (R + zref) * (R + zref) + X * X;
    return {(R * R + X * X - zref * zref) / d, 2 * X * zref / d};
}

double phaseval(cplx z)
{
    const double re = z.real(), im = z.imag();
    if (std::fabs(re) < 1e-150) {
        if (std::fabs(im) > 1e-140)
            return im > 0 ? kPi / 2 : -kPi / 2;
        if (std::fabs(im) <= 1e-150)
            return kPi / 4;
    }
    const double a = std::atan(im / re);
    if (re > 0)
        return a;
    return im > 0 ? a + kPi : a - kPi;
}

bool nearly_equal(double x, double y)
{
    if (y > 0)
        return 0.9999999999 * y <= x && x <= 1.0000000001 * y;
    if (y < 0)
        return 1.0000000001 * y <= x && x <= 0.9999999999 * y;
    return -1e-14 <= x && x <= 1e-14;
}

// The transmission phase from the two reflection phases (whose mean is the
// transmission's within pi) and the electrical length e that picks the branch.
double transmission_phase(cplx s11, cplx s22, double total)
{
    const double p1 = phaseval(s11), p2 = phaseval(s22);
    double ta = (p1 + p2 + kPi) / 2, tb = (p1 + p2 - kPi) / 2;
    if (ta > kPi)
        ta -= kTwoPi;
    if (tb < -kPi)
        tb += kTwoPi;
    const double e = reduce_angle(-total / 2);
    if (std::fabs(p1) <= 1e-45 && std::fabs(p2) <= 1e-45)
        return e;
    if (e * tb > 0)
        return std::fabs(e - tb) < kPi / 2 ? tb : ta;
    return std::fabs(e - ta) < kPi / 2 ? ta : tb;
}

// Er up to 50, both widths within 0.01 to 100 H (the values W1, W2, H, Er).
constexpr ModelRange kMstaperRanges[] = {
    {3, kModelNoPer, true, 50, "Er > 50.0"},
    {0, 2, false, 0.01, "W1 < .01*H"},
    {0, 2, true, 100, "W1 >100.0*H"},
    {1, 2, false, 0.01, "W2 < .01*H"},
    {1, 2, true, 100, "W2 >100.0*H"},
};

int u_mstapers_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                    void **saved)
{
    const SubstrateData *s = model_substrate(name, "MSTAPER", data);
    if (!s)
        return 5;
    const double W1 = real_value(values, 0), W2 = real_value(values, 1), L = real_value(values, 2);
    // The line form: the line fitted to the taper's transfer and the mean
    // of its ends, its delay bounded by the slower end strip's.
    if (mode & kTransientRequest) {
        if (!(W1 > 0) || !(W2 > 0)) {
            PrintError(2, "In component `%s': W1 and W2 must be greater than 0 and L not negative.", name);
            return 5;
        }
        const double wf = std::max(w, 1.0);
        const double eeff = std::max(strip_at(W1, s, wf).eeff, strip_at(W2, s, wf).eeff);
        return FitTwoPortLineForm(u_mstapers_eval, name, "MSTAPER", mode, w, reinterpret_cast<ArbConv *>(out), values,
                                  data, saved, std::sqrt(eeff) * std::fabs(L) / kLightSpeed,
                                  kFitSParameters | kFitMeanEnds);
    }
    const double H = getsubstdata(s, kH), Er = getsubstdata(s, kEr);
    if (!(W1 > 0) || !(W2 > 0) || !(L >= 0)) {
        PrintError(2, "In component `%s': W1 and W2 must be greater than 0 and L not negative.", name);
        return 5;
    }
    const double checked[] = {W1, W2, H, Er};
    warn_model_ranges(name, kMstaperRanges, checked, kMargin);
    if (nearly_equal(W1, W2))
        PrintError(1, "In component `%s': W2 = W1", name);
    if (L < std::fabs(W1 - W2) * 0.59999999994)
        PrintError(1, "In component `%s': L < (ABS(W1-W2)*0.6), TRANSITION TOO ABRUPT", name);
    w = std::max(w, 1.0);
    const Strip a = strip_at(W1, s, w), b = strip_at(W2, s, w);
    const double zref = std::sqrt(a.zs * b.zs), zmax = W1 <= W2 ? a.zs : b.zs;
    if (H * w * 1.59154943e-07 > 0.40000000004 * zmax)
        PrintError(1, "In component `%s': (freq*H) > 0.4*Z0_MAX (GHz*mm)", name);
    const double beta = propagation((a.eeff + b.eeff) / 2, w);
    const double ratio = std::max(a.z0 / b.z0, b.z0 / a.z0), k = std::max(0.7 * std::log(ratio), 1.0);
    const double points = std::max(std::floor(2 * k * beta * L + 0.5), 15.0);
    if (!(points <= kMostSections)) {
        PrintError(2, "In component `%s': the taper is %g wavelengths long, too long to cut into sections.", name,
                   beta * L / kTwoPi);
        return 5;
    }
    const long sections = static_cast<long>(points) - 1;
    const double dl = L / static_cast<double>(sections);
    double P1, P2;
    const cplx s11 = reflect(dl, W1, W2, s, w, zref, &P1, sections);
    const cplx s22 = reflect(dl, W2, W1, s, w, zref, &P2, sections);
    const double magnitude = std::sqrt(1 - (std::norm(s11) + std::norm(s22)) / 2);
    const cplx s21 = std::polar(magnitude, transmission_phase(s11, s22, P1 + P2));
    cplx S[kRow * 2] = {};
    at(S, 0, 0) = s11;
    at(S, 1, 1) = s22;
    at(S, 0, 1) = at(S, 1, 0) = s21;
    write_matrix(S, n, out);
    write_references(zref, n, out);
    return 1;
}

} // namespace

USER_MODEL u_mstapers = model_record("MSTAPER", "Microstrip taper transmission line", 2, u_mstapers_params, 4,
                                     kOwnModelFlags | USER_S_PARAMETERS | USER_LINE | USER_APPROXIMATE, u_mstapers_eval);
