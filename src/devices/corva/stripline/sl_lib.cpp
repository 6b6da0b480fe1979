// The stripline family's shared routines (see sl_lib.h).
#include "devices/corva/stripline/sl_lib.h"

#include <algorithm>
#include <cmath>

#include "devices/line_calculator.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "utils/utils.h"

namespace corva {

// Reads a stripline substrate and turns strip geometry into impedance, loss and line quantities
// for the family's evaluators. A set-up runs first: slin_calc picks the offset or centred formulas
// and fills a block with Z0 and K. At each frequency slin_loss then blends Rs K with the strip's
// resistance, sl_line_at makes the lossy line and sl_write_line emits it. The functions share no
// state of their own, but slin_calc may overwrite the width in the caller's parameters.
bool get_ssub_parameters(const char *instance, const char *model, const void *data, SlSubstrate *out)
{
    using namespace distributed;
    const SubstrateData *s = model_substrate(instance, model, const_cast<void *>(data));
    if (!s)
        return false;
    if (s->kind != kSubStrip && s->kind != kSubStripOffset && s->kind != kSubGeneric) {
        PrintError(2, "In component `%s': the %s needs a stripline substrate (SSUB or SSUBO), not `%s'.",
                   instance ? instance : "", model, s->name.c_str());
        return false;
    }
    const double rho_rel = 1.0 / (getsubstdata(s, kCond) * kCopperResistivity);
    out->er = getsubstdata(s, kEr);
    out->mur = getsubstdata(s, kMur);
    out->b = getsubstdata(s, kH);
    out->t = getsubstdata(s, kT);
    out->offset = s->kind == kSubStripOffset;
    out->s = out->offset ? getsubstdata(s, kS) : 0.0;
    out->rho = rho_rel * kCopperResistivity;
    out->tand = getsubstdata(s, kTanD);
    return true;
}

void stripl(double W, double er, double B, double T, double *z0, double *k) { slz(W / B, T / B, er, B, z0, k); }

void discat(double step, double B, double T, double S, double W, double *c, double *dc)
{
    const double f = S / B;
    const double u = 0.63662 * (xlog(2.0 / (1.0 - f)) / (1.0 + f) + xlog(2.0 / (1.0 + f)) / (1.0 - f));
    // The 1e-10 keeps the logarithm finite at x = 1, the zero-thickness case. There F is 0.44127,
    // so with S = 0 the capacitance reduces to 4 W/B + 1.765.
    const auto F = [](double x) { return 0.31831 * (2.0 * x * xlog(x + 1.0) - (x - 1.0) * xlog(x * x - 1.0 + 1e-10)); };
    const auto capacitance = [&](double w, double t, double b) {
        return 2.0 * (F(1.0 / (1.0 - t / (b - S))) + F(1.0 / (1.0 - t / (b + S))) + u - 0.88254) +
               2.0 * w / (b - S - t) + 2.0 * w / (b + S - t);
    };
    const double c0 = capacitance(W, T, B);
    *c = c0;
    *dc = 0.0;
    // A vanishing thickness makes h vanish too, and the difference quotient below would divide by
    // zero.
    if (T / B < 1e-10)
        return;
    // W and T shrink by h and B grows by h, so each surface recedes by h/2; hence the factor 2 in
    // the slope.
    const double h = step * T;
    *dc = 2.0 * (capacitance(W - h, T - h, B + h) - c0) / c0 / h;
}

void slino_z0(double W, double S, double B, double T, double er, double *z0, double *dc)
{
    double c;
    discat(0.01, 1000.0 * B, 1000.0 * T, 1000.0 * S, 1000.0 * W, &c, dc);
    *z0 = kEta0 / (c * std::sqrt(er));
}

// Ac is negative because the capacitance falls as the metal recedes; its product with that
// negative dc is a positive attenuation.
void disat1(double w, double er, double tand, double rho, double *ac, double *ad)
{
    *ac = -std::sqrt(er) * surface_res(w, rho) / 753.4607328;
    *ad = std::sqrt(er) * w * tand * 1.4486282920224317e-11;
}

double slin_loss(double skin, double z0, double W, double T, double rho, double w)
{
    if (rho == 0.0 || T < 1e-9)
        return 0.0;
    // Near zero frequency w is held at 1 rad/s so that the skin depth stays finite.
    if (w > -1.0 && w < 1.0)
        w = 1.0;
    const double depth = std::sqrt(std::fabs(2.0 * rho / (w * kMu0)));
    // g is half the thickness in skin depths. It weights the two losses: at g = 1 each counts
    // half, at g = 3 the resistance counts 0.1 and the skin effect 0.9.
    const double g = (T / 2.0) / depth;
    const double r = rho / (W * T * (1.0 - zexp(-g)) / g);
    const double g2 = g * g;
    return r / (2.0 * z0) / (1.0 + g2) + skin * g2 / (1.0 + g2);
}

double wbtodb(double w, double t)
{
    // The kpk argument equals tanh(pi w / 2), as in deezee. Wide strips take the simple fringing
    // limit, so w = 0.5 gives 0.9412712.
    double d = w >= 0.5 ? w + 0.4412712 : 1.0 / kpk(1.0 - 2.0 / (std::exp(kPi * w) + 1.0));
    if (t > 0.0)
        d += t * (0.306852819 - std::log(t)) / kPi;
    return d;
}

void deezee(double B, double T, double W, double *d, double *e, double *za)
{
    // Here a is 4 d/B, first for a thin strip and then corrected for thickness by a wide or a
    // narrow formula.
    double a = 4.0 / kpk(std::tanh(kPi * W / (2.0 * B)));
    const double t = T / B;
    if (t >= 1e-6) {
        if (W / B / (1.0 - t) >= 0.35)
            a = (a - 1.765 * t) / (1.0 - t) + 4.0 * xlog(1.0 + 1.5 * t);
        else
            a = a / (1.0 - a * (T / W) * 0.3 * (1.0 - T / W));
    }
    *d = a * B / 4.0;
    *e = (*d - W) / 2.0;
    *za = kEta0 / a;
}

double sl_range_value(int key, const SlSubstrate &s, const UserParamValue *v)
{
    switch (key) {
    case kSlB:
        return s.b;
    case kSlT:
        return s.t;
    // Keys from kSlDerived down must be resolved before this call, as sl_check_ranges does, or
    // they would index before the parameters.
    default:
        return real_at(v, key);
    }
}

int slin_calc(const char *instance, UserParamValue *v, const SlSubstrate &s, double min_b, bool correct,
              SlLineBlock *block)
{
    double W = real_at(v, 0);
    if (!check_range(instance, "W", W, 2, min_b * s.b, 1e5 * s.b, 0, 0.0, 1, 0.0, 0)) {
        // The range check has reported the width; only the line calculator
        // (where reports are silent) goes on, with the smallest recommended
        // width.
        if (!correct || !VadoZedaSuppressError())
            return 0;
        // The width is written back because the evaluators read parameter 0 again after the
        // set-up.
        W = min_b * s.b;
        v[0].type = USER_REAL;
        v[0].value.real = W;
    }
    if (s.offset) {
        double dc;
        slino_z0(W, s.s, s.b, s.t, s.er, &block->z0, &dc);
        // The minus sign turns the negative dc into a positive K, and 1000 converts it from per
        // millimetre to per metre.
        block->k = -std::sqrt(s.er) * dc * 1000.0 / 753.4607328;
    } else {
        stripl(W, s.er, s.b, s.t, &block->z0, &block->k);
    }
    return 1;
}

SlLineAt sl_line_at(const SlSubstrate &s, double z0, double ac, double er_phase, double w)
{
    SlLineAt line;
    line.ac = ac;
    // er_phase sets the phase constant and, through it, the dielectric loss, while z0_gamma still
    // receives the substrate's Er.
    line.beta0 = std::sqrt(er_phase) * w / kLightSpeed;
    line.ad = line.beta0 * s.tand / 2.0;
    double zr, zi;
    z0_gamma(z0, s.er, line.ac, line.ad, w, &zr, &zi, &line.alpha, &line.beta);
    line.zc = {zr, zi};
    return line;
}

double sl_skin_depth(double mur, double rho, double w)
{
    // The floor caps the depth at 1e6 m, so w = 0 does not divide by zero.
    return 1.0 / std::max(1e-6, std::sqrt(mur * 1.2566370614359173e-6 * w / 2.0 / rho));
}

void sl_write_line(const cplx &zc, double al, double bl, double delay, int mode, double *out)
{
    // In line form out must point to an ArbConv; otherwise it receives the two-port and delay is
    // ignored.
    if (mode & kModeLineForm) {
        TLtoArbConv1(zc, cplx(-al, -bl), delay, reinterpret_cast<ArbConv *>(out), kMlDelayGiven);
        return;
    }
    tem_to_y(temlin(zc.real(), zc.imag(), al, bl), 2, 0, out);
}

} // namespace corva
