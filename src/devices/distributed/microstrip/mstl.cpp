// MSTL: a microstrip line as a linear model. The static line set comes from
// the formula library (Hammerstad and Jensen with thickness and cover), the
// dispersion from its Getsinger form, the conductor loss from the skin law
// times the roughness factor and the dielectric loss from the loss tangent.
// It answers Y, S referred to the line's own static impedance, or, for the
// transient, its line form: one mode of the line's impedance, propagation
// term and delay at the asked frequency.
#include <cmath>
#include <complex>

#include "ardent_objects/userdefs.h"
#include "devices/line_element.h"
#include "devices/distributed/microstrip/ms_formulas.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "utils/utils.h"

namespace {

using namespace distributed;

constexpr double kMargin = 1e-10;

ModelParamDef u_mstls_params[] = {
    {"W", "Width of microstrip line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.000254, 0, nullptr, nullptr},
    {"L", "Length of microstrip line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.00254, 0, nullptr, nullptr},
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

cplx from(Complex z) { return {z.re, z.im}; }
Complex to(cplx z) { return {z.real(), z.imag()}; }

// The line at w from its static set: impedance, velocity, and the series and
// shunt immittances per metre when it has loss.
struct Line {
    double z0, velocity;
    bool lossless;
    cplx series, shunt;
};

Line line_at(double w, const SubstrateData *s, const MtpStatic &line)
{
    const LineAtFrequency f = ComputeFreqDependance(w, s, line.Z0, line.wp, line.eeff, line.G);
    Line out{f.Z0, kLightSpeed * f.velocity, line.Rdc == 0 && f.Gd == 0, 0.0, 0.0};
    if (out.lossless)
        return out;
    const double at_w = w == 0 ? 1.0 : w;
    double r, x;
    rough_conductor_loss(at_w, s, line.Rdc, line.s, line.Kr, &r, &x);
    out.series = {r, at_w * f.Z0 / out.velocity + x};
    out.shunt = {f.Gd, at_w / (out.velocity * f.Z0)};
    return out;
}

void line_y(double w, double length, const Line &l, cplx *Y)
{
    if (l.lossless) {
        const GuardedAngle a = guarded_angle(w * length / l.velocity, 1e-10);
        at(Y, 0, 0) = at(Y, 1, 1) = {0.0, -a.c / (a.s * l.z0)};
        at(Y, 0, 1) = at(Y, 1, 0) = {0.0, 1 / (a.s * l.z0)};
        return;
    }
    const cplx gamma = csqrt_branch(l.series * l.shunt, 0), yc = csqrt_branch(l.shunt / l.series, 0);
    cplx x = gamma * length;
    if (std::fabs(x.imag() * l.z0) < 1e-10)
        x.imag(1e-10 / l.z0);
    at(Y, 0, 0) = at(Y, 1, 1) = yc * from(ccoth(to(x)));
    at(Y, 0, 1) = at(Y, 1, 0) = -yc * from(ccsch(to(x)));
}

// S of the line referred to zs at both ports.
void line_s(double w, double length, const Line &l, double zs, cplx *S)
{
    const double g = (zs - l.z0) / (zs + l.z0);
    cplx s11, s21;
    if (l.lossless) {
        const GuardedAngle a = guarded_angle(w * length / l.velocity, 1e-10);
        const cplx e1(a.c, -a.s), e2(2 * a.c * a.c - 1, -2 * a.s * a.c);
        const cplx d = 1.0 - g * g * e2;
        s11 = -g * (1.0 - e2) / d;
        s21 = (1 - g * g) * e1 / d;
    } else {
        const cplx gl = csqrt_branch(l.series * l.shunt, 1) * length, yc = csqrt_branch(l.shunt / l.series, 0);
        const cplx y = l.z0 * yc;
        const double ea = zexp(gl.real()), ch = (ea + 1 / ea) / 2, sh = (ea - 1 / ea) / 2;
        const double cb = std::cos(gl.imag()), sb = std::sin(gl.imag());
        const cplx cosh_gl(ch * cb, sh * sb), sinh_gl(sh * cb, ch * sb);
        const cplx d = 2.0 * y * cosh_gl + (1.0 + y * y) * sinh_gl;
        const cplx p11 = (1.0 - y * y) * sinh_gl / d, p21 = 2.0 * y / d;
        const cplx n = (1.0 - g * p11) * (1.0 - g * p11) - g * g * p21 * p21;
        // Both ports renormalised from Z0(w) to zs: each eigenvalue s of the
        // symmetric pair (p11 +- p21) becomes (s - g) / (1 - g s).
        s11 = ((1.0 - g * p11) * (p11 - g) + g * p21 * p21) / n;
        s21 = p21 * (1 - g * g) / n;
    }
    at(S, 0, 0) = at(S, 1, 1) = s11;
    at(S, 0, 1) = at(S, 1, 0) = s21;
}

// The line form at w: the impedance, the propagation term -gamma L and the
// delay L / v of the one mode.
void line_form(double w, double length, const Line &l, ArbConv *arb)
{
    const double delay = length / l.velocity;
    if (l.lossless) {
        corva::TLtoArbConv(cplx(l.z0, 0.0), cplx(0.0, -w * delay), delay, arb);
        return;
    }
    const cplx zc = csqrt_branch(l.series / l.shunt, 0), loss = -csqrt_branch(l.series * l.shunt, 1) * length;
    corva::TLtoArbConv(zc, loss, delay, arb);
}

// W within 0.01 to 100 H, Er up to 50 (the values W, H, Er).
constexpr ModelRange kMstlRanges[] = {
    {0, 1, true, 100, "W > 100*H"},
    {0, 1, false, 0.01, "W < .01*H"},
    {2, kModelNoPer, true, 50, "Er > 50"},
};

int u_mstls_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                 void **saved)
{
    EvaluationStart start;
    if (!start_evaluation(name, "MSTL", mode, data, saved, 13, &start, true))
        return 5;
    const SubstrateData *s = start.substrate;
    const double W = real_value(values, 0), L = real_value(values, 1);
    static_assert(sizeof(MtpStatic) == 13 * sizeof(double));
    MtpStatic &line = *reinterpret_cast<MtpStatic *>(start.block);
    if (start.recompute) {
        const double H = getsubstdata(s, kH), Er = getsubstdata(s, kEr);
        const double checked[] = {W, H, Er};
        warn_model_ranges(name, kMstlRanges, checked, kMargin);
        ComputeMtpParameters(W, s, &line);
    }
    const Line l = line_at(w, s, line);
    cplx M[kRow * 2] = {};
    if (mode & USER_MODE_LINE) {
        line_form(w, L, l, reinterpret_cast<ArbConv *>(out));
    } else if (mode & USER_MODE_S) {
        line_s(w, L, l, line.Z0, M);
        write_matrix(M, n, out);
        write_references(line.Z0, n, out);
    } else {
        line_y(w, L, l, M);
        write_matrix(M, n, out);
    }
    return 1;
}

} // namespace

USER_MODEL u_mstls = model_record("MSTL", "Microstrip transmission line", 2, u_mstls_params, 3,
                                  kLineModelFlags, u_mstls_eval);
