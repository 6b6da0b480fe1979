// TQTL, the foundry process's microstrip on 4, 7 or 25 mil of GaAs, as an
// element of the bridge. Types 1 and 2 take the thick-strip microstrip with
// their metal, type 3 the process's fitted permittivity and impedance; all
// join the DC resistance, a transition and the skin effect in their
// conductor loss, scale it by the process's frequency factor and add the
// dielectric loss.
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/foundry/foundry_shared.h"
#include "devices/kind_registry.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace distributed {

ThickStrip tq_thick_strip(double W, double H, double t)
{
    const double u = W / H, e = zexp(std::sqrt(6.517 * u)), c = (e + 1 / e) / (e - 1 / e);
    const double du1 = t / (kPi * H) * std::log(1 + 10.873127 * H / (t * c * c));
    const double k = zexp(std::sqrt(11.9)), dur = du1 * (1 + 2 / (k + 1 / k)) / 2;
    const double u1 = u + du1, ur = u + dur, er0 = tqmser(ur, 12.9);
    const double ratio = tqmsz0(u1, 1) / tqmsz0(ur, 1);
    return {ur, er0 * ratio * ratio, tqmsz0(ur, er0)};
}

namespace {

constexpr ElementParam TqtlParams[] = {
    {{0, "W", 0, "TL  Width", kElementValueAttributes, gMeters, kTypeReal}, 1.2e-05},
    {{1, "H", 0, "TL Height", kParamSettable, gMeters, kTypeReal}, 0.0001016},
    {{2, "L", 0, "TL Length", kElementValueAttributes, gMeters, kTypeReal}, 0.001},
    {{3, "Type", 0, "TL Type", kParamSettable, nullptr, kTypeReal}, 1},
};
const char *TqtlTerminals[] = {"n1", "n2"};

// The skin coefficients of a strip: its DC resistance, the plain slope k1
// and the microstrip slope k2 (ohm/m per root hertz), and the frequencies
// at which each slope reaches the DC resistance.
struct SkinSlopes {
    double Rdc, k1, f1, k2, f2;
};

SkinSlopes skslopa(double sigma, double W, double H, double t)
{
    SkinSlopes s;
    s.Rdc = 1 / (sigma * W * t);
    const double root = std::sqrt(3.947841760435743e-06 / sigma);
    s.k1 = root * 0.5 / W;
    s.f1 = (s.Rdc / s.k1) * (s.Rdc / s.k1);
    const double F = W / H, edge = 0.15915494309189535;
    const double q = 1 - (F / 4) * (F / 4), thick = 1 + 1 / F + (1 / (kPi * F)) * (std::log(2 * H / t) - t / H);
    double r;
    if (F > 0 && F < edge)
        r = q * (1 + 1 / F + (1 / (kPi * F)) * (t / W + std::log(12.566370614359172 * W / t))) / kPi;
    else if (F > edge && F < 2)
        r = q * thick / kPi;
    else {
        const double B = F / 2 + 0.94, P = F + 0.6366197723675814 * std::log(17.090264035528477 * B);
        r = 2 * (F + F / (kPi * B)) / (P * P) * thick;
    }
    s.k2 = root * r / H;
    s.f2 = (s.Rdc / s.k2) * (s.Rdc / s.k2);
    return s;
}

// The type-3 fits by width and height (0, 1, 2 for 4, 7, 25 mil):
// eeff = a0 + a1 s + a2 W + a3 W s with s = sqrt(W), and
// Z0 = b0 + b1 q + b2 q^2 + b3 q^3 with q = W^p.
struct LineFit {
    double a[4], p, b[4];
};
constexpr LineFit kWideFits[3] = {
    {{1.863255, 990.1857, -52771.02, 1e-05}, 0.2392093, {393.7152, -5781.728, 24699.51, 9.953539}},
    {{2.043425, 1003.727, -56180.38, 1e-05}, 0.23905, {408.8421, -5821.817, 24853.19, 9.95355}},
    {{2.475986, 984.7791, -59217.69, 1e-05}, 0.2385807, {442.8798, -5902.503, 25181.1, 9.953575}}};
constexpr LineFit kNarrowFits[3] = {
    {{1.219678, 1269.114, -69391.36, -3223055}, 0.3187273, {460.7008, -20751.97, 299456.4, 9.953282}},
    {{1.303797, 1316.839, -67441.88, -5343677}, 0.3149873, {482.2053, -20423.42, 283115.8, 9.95328}},
    {{1.415575, 1521.368, -121961.7, -1445459}, 0.3276076, {505.5724, -23269.85, 374646.5, 9.953293}}};
constexpr double kHeights[3] = {0.0001016, 0.0001778, 0.000635};

void evaluate_tqtl(Evaluation &e)
{
    const double W = e.values[0], H = e.values[1], length = e.values[2], type = e.values[3], w = e.w;
    if (type != 1.0)
        tq_range(W * 1e6, 4, 20, "W not in the range of 4.00 to 20.00 um");
    else if (below(W * 1e6, 3))
        enterwarninfo(1, "W is less than 3.00 um");
    int height = -1;
    for (int k = 0; k < 3; ++k)
        if (tqmeq(H, kHeights[k]))
            height = k;
    if (height < 0)
        enterwarninfo(1, "Height, H is not 4, 7 or 25 mil");
    const double f = w / kTwoPi, rf = std::sqrt(f);
    const bool fitted = tqmeq(type, 3), thin = tqmeq(type, 1);
    const double t = thin ? 5e-07 : 2e-06, sigma = thin ? 1.025e7 : 2.05e7;
    double eeff, Z0;
    SkinSlopes k;
    if (fitted) {
        const bool wide = W >= 1.4e-05;
        if (height < 0) {
            // No fit for another height: the fits of the nearest process
            // height serve.
            if (wide)
                enterwarninfo(1, "Tl height is not 4, 7, or 25 mil");
            height = 0;
            for (int j = 1; j < 3; ++j)
                if (std::fabs(H - kHeights[j]) < std::fabs(H - kHeights[height]))
                    height = j;
        }
        const LineFit &fit = (wide ? kWideFits : kNarrowFits)[height];
        const double s = std::sqrt(W), q = zexp(fit.p * std::log(W));
        eeff = fit.a[0] + fit.a[1] * s + fit.a[2] * W + fit.a[3] * W * s;
        Z0 = fit.b[0] + q * (fit.b[1] + q * (fit.b[2] + q * fit.b[3]));
        k = skslopa(2.05e7, W, H, 2e-06);
        const double J = Z0 * std::sqrt(eeff) / tqmsz0(W / (H + 1e-06), 1);
        k.k2 *= J;
        k.f2 /= J * J;
    } else {
        const ThickStrip strip = tq_thick_strip(W, H, t);
        eeff = strip.eeff;
        Z0 = strip.z0;
        k = skslopa(sigma, W, H, t);
    }
    double R, X;
    if (f >= 400 * k.f2) {
        R = X = k.k2 * rf;
    } else if (f <= 0.0025 * k.f2) {
        R = k.Rdc;
        X = 0.5 * k.k2 * rf;
    } else {
        const double m = std::sqrt(f * k.f1 / k.f2), a = k.k1 * m / (k.k1 * m + k.Rdc);
        const double O = (t / 2) * std::sqrt(3.947841760435743e-06 * sigma) * m, ex = zexp(-O);
        const double ro = reduce_angle(O), D = 1 / (1 - 2 * ex * std::cos(ro) + ex * ex);
        R = (k.k2 * rf + k.Rdc) * a * (1 - ex * (std::cos(ro) - std::sin(ro))) * D;
        X = k.k2 * rf * (1 - ex * (std::cos(ro) + std::sin(ro))) * D;
    }
    // The process's frequency factor on the conductor loss, as the foundry
    // gives it (W in metres): it is near 2 at any frequency above a few MHz.
    const double K = 1 + 0.6366197723675814 * std::atan(w * W / 4);
    R *= K;
    X *= K;
    const double root = std::sqrt(eeff);
    const double G = fitted ? w * 0.0005 * root / (kLightSpeed * Z0)
                            : w * 12.9 * 0.0005 * (eeff - 1) / (11.9 * root * kLightSpeed * Z0);
    const cplx zs(R, w * Z0 * root / kLightSpeed + X), ys(G, w * root / (kLightSpeed * Z0));
    tq_line(zs, ys, length, Z0, e.Y);
}

} // namespace

DeviceDescriptor gTQtlDescriptor =
    element_descriptor<TqtlParams>("TQTL", "Triquint Transmission Lines", TqtlTerminals, -2, 4163);

namespace {

const ElementKind kTqtl{4163, kFlagAdmittance, 0, evaluate_tqtl, TqtlParams, &gTQtlDescriptor};
const ElementKind *const kFoundryLineRegistered[] = {register_element_kind(&kTqtl)};

} // namespace

} // namespace distributed

constinit const devices::KindRegistration devices::kTQTLKind =
    distributed::element_registration("TQTL", &distributed::gTQtlDescriptor);
