// The finline family's shared routines (see fin_lib.h).
#include "devices/corva/finline/fin_lib.h"

#include <cmath>

#include "devices/distributed/distributed.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "utils/utils.h"

namespace corva {

namespace {

constexpr double kFourOverPi = 1.2732395447351628;
constexpr double kPiSquaredOverFour = 2.4674011002723395;

// The shape factors every model starts from.
struct Shape {
    double Lambda, r, o, t, g, l;
};
// Fills p with ratios of the enclosure's dimensions. A slot of d = fb gives g = 1 and l = 0, d =
// fb / 2 gives l = 0.3466, and d = 0 fails because the sine in lncosec is zero.
bool shape_of(const char *instance, const FinSubstrate &s, double d, Shape *p)
{
    p->Lambda = std::log(s.fa / s.fdw);
    p->r = s.fb / s.fa;
    p->o = (0.2 * std::sqrt(p->r) + 1.0) * p->r * kFourOverPi;
    p->t = s.fdw / s.fa;
    p->g = d / s.fb;
    int error = 0;
    p->l = lncosec(instance, p->g, &error);
    return error == 0;
}

// Returns keff, or NAN once the reason has been printed. *z0 is written on success and is not yet
// divided by sqrt(keff); finline_model does that.
double bilateral(const char *instance, const FinSubstrate &s, const Shape &p, double w, double *z0)
{
    const double L = p.Lambda, t = p.t, g = p.g, l = p.l, er = s.er;
    double Dc, Cc;
    // The fits are piecewise in g. A value on a boundary takes the wider-slot branch here, while
    // the split at 0.5 further down puts g = 0.5 in the narrow one.
    if (g >= 0.75) {
        Dc = 53.4 - L * (65.51 - L * (28.86 - 3.185 * L));
        Cc = 0.0;
    } else if (g >= 1.0 / 6.0) {
        Dc = L * (13.46 - L * (3.155 - 0.3 * L)) - 13.34;
        Cc = 7.1 - L * (7.8 - L * (2.95 - 0.33 * L));
    } else {
        Dc = 17.63 - L * (23.98 - L * (11.4 - 1.156 * L));
        Cc = L * (44.86 - L * (18.18 - 1.834 * L)) - 33.56;
    }
    const double lambda_c = 2.0 * s.fa * std::sqrt(1.0 + p.o * ((1.0 + Dc * t) * l + Cc * t));
    const double G = 1883651831.202636 / w / lambda_c;
    double q, pp;
    if (g > 0.5) {
        pp = 0.1114 * L + 1.8;
        q = 1.666 * L - 2.125;
    } else {
        q = 0.366 - L * (0.8 - 0.392 * L);
        pp = 2.554 * std::sin(0.567 * L);
    }
    const double J = (q * l + pp) * t;
    const double kc = (er - 1.0) * J + 1.0;
    // Written as a negated comparison so that a NaN is refused too.
    if (!(kc > 0.0)) {
        PrintError(2, "\n%s: kc = %13.6e must be > 0.0\n", instance, kc);
        return NAN;
    }
    const double M = J * J, N = std::sqrt(M * (M * (0.015 - 0.00137 * M) + 0.04669) + 0.0666), K = J / (kPi * kPi);
    // std::cbrt accepts negative arguments, which K - N needs: at J = 0, K is 0 and N about 0.258.
    const double U = J / 3.0 + std::cbrt(K + N) + std::cbrt(K - N);
    const double xi = U * (1.0 - 2.0 * U / 3.0) * (er - 1.0);
    // er = 1 makes xi zero and is refused here, so this model needs a dielectric.
    if (!(xi > 0.0)) {
        PrintError(2, "\n%s: xi = %13.6e must be > 0.0\n", instance, xi);
        return NAN;
    }
    const double root = std::sqrt(kc);
    // Linear in 1 / G between two anchors, less G * G. At G = sqrt(kc) the middle term vanishes
    // and keff is 0, which is the cut-off. At G = sqrt(xi) * pi / 2 the fraction is 1 and keff
    // comes to 1. G varies as 1 / w, so lower frequencies lie on the negative side of the first
    // anchor.
    const double keff = kc + (root / G - 1.0) * ((1.0 + xi * kPiSquaredOverFour) - kc) /
                                 (root / (std::sqrt(xi) * kPi / 2.0) - 1.0) -
                        G * G;
    const double x = kPi / lambda_c;
    *z0 = (1184.352528130723 * s.fb / lambda_c) /
          (std::sin(x * s.fdw) * p.r + std::cos(x * s.fdw) * (std::tan(x * (s.fa - s.fdw) / 2.0) + (2.0 * s.fb / lambda_c) * l));
    return keff;
}

// The frequency enters through E alone, so *z0 here does not depend on w. There is no error
// return; finline_model tests the result.
double insulated(const FinSubstrate &s, const Shape &p, double w, double *z0)
{
    const double L = p.Lambda, l = p.l;
    double A1, A2;
    if (p.g >= 0.25) {
        A1 = 0.112267 - L * (0.8372744 - L * (1.324553 - 0.2311338 * L));
        A2 = L * (0.60167 - L * (0.170823 - 0.0209695 * L)) + 1.4772971;
    } else {
        A1 = L * (4.4691399 - L * (2.2755107 - 0.479574 * L)) - 2.61026;
        A2 = 4.0156906 - L * (4.543 - L * (3.318579 - 0.6700156 * L));
    }
    // With the slot fully open, l = 0 and Cq = 1. For er = 1 keff is then 1 - E * E, the empty
    // guide's law with E the ratio of cut-off to operating frequency: at twice cut-off E = 0.5 and
    // keff = 0.75.
    const double Cq = 1.0 + p.o * l, E = kPi * kLightSpeed / (s.fa * w);
    *z0 = 592.1762640653615 / (std::sqrt(Cq) * std::tan((kPi / 4.0) / std::sqrt(Cq)) + l);
    return p.t * (l * A1 + A2) * (s.er - 1.0) + 1.0 - E * E / Cq;
}

double unilateral(const FinSubstrate &s, const Shape &p, double w, double *z0)
{
    const double L = p.Lambda, l = p.l;
    const double A = 0.3932021 - (0.7684487 - 0.4020974 * L) * L, B = 2.42 * std::sin(0.556 * L);
    const double E = 941825915.601318 / (w * s.fa);
    const double F = func_f(p.t, s.fb, s.er, w, std::log(p.g));
    // The height b in free-space wavelengths; unlike in the other two models, it makes *z0 depend
    // on frequency.
    const double kappa = s.fb * w / (kTwoPi * kLightSpeed);
    double P, u;
    if (p.g > 0.3) {
        P = 0.372 * kappa + 0.914;
        u = 1.262 - (0.668 - 0.0775 * L) * L + (0.58 - 0.763 * kappa) * kappa;
    } else {
        P = 0.138 * kappa + 0.873;
        u = 0.17 * kappa + 0.0098;
    }
    const double N = kPi / (0.385 * l + 1.762);
    *z0 = (u * l + P) * N * N * 240.0 * s.fb / s.fa;
    return F * ((l * A + B) * (s.er - 1.0) * p.t + 1.0) - E * E / (l * p.o + 1.0);
}

} // namespace

// The values are assigned by position, so their order must follow the declaration of FinSubstrate.
// Finline and generic substrates are accepted; another kind is reported and refused.
bool fin_substrate(const char *instance, const char *model, const void *data, FinSubstrate *out)
{
    using namespace distributed;
    const SubstrateData *s = model_substrate(instance, model, const_cast<void *>(data));
    if (!s)
        return false;
    if (s->kind != kSubFin && s->kind != kSubGeneric) {
        PrintError(2, "In component `%s': the %s needs a finline substrate (FSUB), not `%s'.", instance ? instance : "",
                   model, s->name.c_str());
        return false;
    }
    *out = {getsubstdata(s, kEr),  getsubstdata(s, kFa),  getsubstdata(s, kFb),
            getsubstdata(s, kFdw), getsubstdata(s, kMur), getsubstdata(s, kCond)};
    return true;
}

// Computes ln(cosec(pi x / 2)). *error is set on failure but not cleared on success, so the caller
// must start it at 0, as shape_of does.
double lncosec(const char *instance, double x, int *error)
{
    const double sine = std::sin(kPi / 2.0 * x);
    if (!(sine > 0.0)) {
        PrintError(2, "%s: sin(PI/2*D/B) = %13.6e must be > 0\n", instance ? instance : "", sine);
        *error = 1;
        return 0.0;
    }
    return -std::log(sine);
}

double func_f(double x, double b, double er, double w, double y)
{
    const double e1 = zexp((0.096 * x - 0.007) * y);
    const double G1 = x >= 0.125 ? e1 * (0.264 * x + 1.02) : e1 * (0.43 * x + 1.0);
    const double H = x >= 0.125 ? std::exp(std::log(0.176 * x + 1.122) * (0.032 - 3.0 * (x - 0.1875) * (x - 0.1875)))
                                : 1.368 * std::exp(0.086 * std::log(x) + (0.375 * x - 0.0233) * y);
    // A straight line in er through G1 at 2.22 and the bracketed fit at 3.0: er = 2.61 gives their
    // mean. Values outside that span are extrapolated.
    return G1 + ((0.25308 * b * w / (kTwoPi * kLightSpeed) - 0.135 + H) - G1) * (er - 2.22) / (3.0 - 2.22);
}

// *out is written on success alone, so a caller must not read it after false.
bool finline_model(Finline kind, const char *instance, const FinSubstrate &s, double d, double w, FinLine *out)
{
    const char *name = instance ? instance : "";
    Shape p;
    if (!shape_of(name, s, d, &p))
        return false;
    double z0_infinite = 0.0, keff;
    switch (kind) {
    case Finline::Bilateral:
        keff = bilateral(name, s, p, w, &z0_infinite);
        // bilateral has already printed its reason, so this returns without a second message.
        if (std::isnan(keff))
            return false;
        break;
    case Finline::Insulated:
        keff = insulated(s, p, w, &z0_infinite);
        break;
    default:
        keff = unilateral(s, p, w, &z0_infinite);
        break;
    }
    // The magnitude uses |keff| because keff is negative below cut-off. A keff of 0 makes it
    // infinite, which the test below refuses.
    const double magnitude = z0_infinite / std::sqrt(std::fabs(keff));
    if (!(magnitude > 0.0) || !std::isfinite(magnitude) || !std::isfinite(keff)) {
        // At the cut-off itself the wave impedance is infinite; far above
        // the enclosure's range (b / lambda0 beyond about 1.5) the unilateral
        // fit turns negative, which would make the line a source of power.
        PrintError(2, "%s: the finline cannot be evaluated at %g Hz (keff = %g, Z0 = %g).", name, w / kTwoPi, keff,
                   magnitude);
        return false;
    }
    out->keff = keff;
    // Below cut-off the impedance is purely reactive: 300 ohms with keff = 4 gives 150, with keff
    // = -4 it gives j150.
    out->z0 = keff > 0.0 ? cplx(magnitude, 0.0) : cplx(0.0, magnitude);
    return true;
}

void fline(const FinLine &line, double L, double w, double *out)
{
    // One number serves as phase in radians above cut-off or attenuation in nepers below it, and
    // the other quantity is zero. For keff = 2.25, 1 cm at 10 GHz is about 3.14 rad.
    const double root = std::sqrt(std::fabs(line.keff)) * w * L / kLightSpeed;
    const double theta = line.keff > 0.0 ? root : 0.0, alpha = line.keff > 0.0 ? 0.0 : root;
    tem_to_y(temlin(line.z0.real(), line.z0.imag(), alpha, theta), 2, 0, out);
}

// Writes 1 / z0 as a real and imaginary pair, so j150 becomes about -j0.00667. f is used in the
// message alone. If the reciprocal fails, out is zeroed before returning false.
bool termination(const char *instance, const FinLine &line, double f, double *out)
{
    double re = line.z0.real(), im = line.z0.imag();
    if (!c_recip(&re, &im)) {
        PrintError(2, "%s f = %lf Yc = (%13.6e, %13.6e)\n", instance ? instance : "", f, line.z0.real(), line.z0.imag());
        out[0] = out[1] = 0.0;
        return false;
    }
    out[0] = re;
    out[1] = im;
    return true;
}

} // namespace corva
