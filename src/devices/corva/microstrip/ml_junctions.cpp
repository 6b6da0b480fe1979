// The microstrip junctions: MTEEO, a T-junction after Hammerstad (three
// short line sections meeting at one node through ideal transformers, with
// a shunt susceptance at the node), and MCROSO, a cross-junction as a
// network of five inductances from closed-form fits. At DC and in their
// rational time-domain form both are ideal stars: every port joined to one
// node through 1e-4 ohm.
#include <algorithm>
#include <cmath>
#include <vector>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

constexpr ModelParamDef width_row(const char *name, const char *description, double def)
{
    return ml_real(name, description, def);
}
// Neither junction function in this file reads this parameter; both take only the widths and the
// substrate, so Temp must stay behind the widths to keep their indexes 0 to 3 unchanged.
constexpr ModelParamDef plain_temp()
{
    return {"Temp", "Physical Temperature", "C", kTempAttr, USER_REAL, 1e-20, 27.0, 0.0, nullptr, nullptr};
}

// The arms' widths, positive: the tee's recommended within 0.1 to 10 H, the
// cross's within 0.4 to 2.5 H (the range of their fits).
constexpr RangeRow kMteeoRanges[] = {
    {"W1", 0, 2, {0.1, kSubstH}, {10.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"W2", 1, 2, {0.1, kSubstH}, {10.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"W3", 2, 2, {0.1, kSubstH}, {10.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
};
// The second column is the parameter's index in the element's parameter array, the same one
// real_at takes; reordering the parameters means changing both.
constexpr RangeRow kMcrosoRanges[] = {
    {"W1", 0, 2, {0.4, kSubstH}, {2.5, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"W2", 1, 2, {0.4, kSubstH}, {2.5, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"W3", 2, 2, {0.4, kSubstH}, {2.5, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"W4", 3, 2, {0.4, kSubstH}, {2.5, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
};

// 1 / x held at +-1e6 when |x| is at most 1e-6.
double guarded_inverse(double x) { return std::fabs(x) <= 1e-6 ? (x < 0.0 ? -1e6 : 1e6) : 1.0 / x; }

// ---- MTEEO ------------------------------------------------------------------------

ModelParamDef u_mteeo_params[] = {
    width_row("W1", "Conductor Width at pin 1", 25.0), width_row("W2", "Conductor Width at pin 2", 50.0),
    width_row("W3", "Conductor Width at pin 3", 25.0), ml_subst(), plain_temp(),
};

// One strip's static impedance and permittivity, and d, the width over H of the parallel-plate
// line with the same impedance: 50 ohm at permittivity 6.25 gives 376.73 / (2.5 * 50) = 3.01.
struct TeeStrip {
    double z, eps, d;
};
// Filled by mteeo_calc and kept between evaluations, so it holds static values only; whatever
// depends on frequency is worked out per call in u_mteeo_func.
struct TeeBlock {
    TeeStrip strip[4]; // W1, W2, W3 and the mean through strip
};

double dd3(double r, double f) { return 0.055 * r * (1.0 - 2.0 * r * f); }
double d3d(double x, double f) { return 0.5 - x * (0.7 / std::exp(1.6 * x) + 0.05 + 0.25 * x * x * f - 0.17 * std::log(x)); }

int mteeo_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, TeeBlock *b)
{
    if (!ml_check_ranges(name, kMteeoRanges, s, v))
        return 0;
    // The fourth width is the geometric mean of the through arms: 25 and 50 give 35.4.
    const double u[4] = {real_at(v, 0) / s.h, real_at(v, 1) / s.h, real_at(v, 2) / s.h,
                         std::sqrt(real_at(v, 0) * real_at(v, 1)) / s.h};
    for (int k = 0; k < 4; ++k) {
        LineStatics st;
        mlzedc(0, u[k], s.t / s.h, s.er, s.h, 0.0, 0.0, 0.0, &st);
        b->strip[k] = {st.z0, st.eps0, kFreeSpaceImpedance / (std::sqrt(st.eps0) * st.z0)};
    }
    return 1;
}

bool u_mteeo_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s,
                  TeeBlock &b, bool recompute, int mode)
{
    // Snapping to exactly zero lets the later test w == 0.0 catch near-DC values, which would
    // otherwise reach the divisions by sin(th).
    if (at_dc(w))
        w = 0.0;
    // Done ahead of the ideal-star return, so widths are checked and the block is filled even when
    // the requesting call is at DC.
    if (recompute && !mteeo_calc(name, v, s, &b))
        return false;
    if (w == 0.0 || (mode & kModeLaplace))
        return ideal_star(name, 3, out, mode, 0) == 1;
    const double f = w / kTwoPi, H = s.h;
    const double u[3] = {real_at(v, 0) / H, real_at(v, 1) / H, real_at(v, 2) / H};
    const TeeStrip &s1 = b.strip[0], &s2 = b.strip[1], &s3 = b.strip[2], &sa = b.strip[3];
    const double r1 = s1.z / s3.z, r2 = s2.z / s3.z, ra = sa.z / s3.z;
    // f in Hz and H in metres: 10 GHz, H = 1e-3 and z = 50 give (25 / 50)^2 = 0.25.
    const auto freq = [&](double z) { return (2.5e-6 * f * H / z) * (2.5e-6 * f * H / z); };
    const double f1 = freq(s1.z), f2 = freq(s2.z), fa = freq(sa.z);
    // Distances from each port's reference plane to the node. Arms 1 and 2 reach in by half of arm
    // 3's width, arm 3 by half of the wider through arm, each with its own correction.
    const double d[3] = {H * (u[2] / 2.0 - s3.d * dd3(r1, f1)), H * (u[2] / 2.0 - s3.d * dd3(r2, f2)),
                         H * ((std::max(u[0], u[1]) - sa.d) / 2.0 +
                              sa.d * ra * (0.05 + 0.7 / std::exp(1.6 * ra) + 0.56 * fa - 0.17 * std::log(ra)))};
    // An impedance ratio, so voltages scale by its square root. It is 1 at ff = 0 and 0.884 for x
    // = 1, ff = 0.25; the floor of 1e-6 keeps the later divisions and roots valid when a large ff
    // drives the expression negative.
    const auto turns = [](double x, double ff) {
        return std::max(1.0 - kPi * ff * (x * x / 12.0 + (0.5 - d3d(x, ff)) * (0.5 - d3d(x, ff))), 1e-6);
    };
    const double n1 = turns(r1, f1), n2 = turns(r2, f2), n12 = turns(ra, fa);
    const double q = 1.0 + 0.9 * std::log(ra) + 4.5 * ra * fa - 4.4 / std::exp(1.3 * ra) -
                     20.0 * (s3.z / kFreeSpaceImpedance) * (s3.z / kFreeSpaceImpedance);
    const double bt = 5.5 * std::sqrt(sa.eps) * f * (1.0 + 2.0 / s.er) / kLightSpeed * q * dd3(ra, fa) * sa.d * H /
                      (n12 * s3.z);
    // Arm 3 is the reference side and has no transformer, hence 1.
    const double nk[3] = {n1, n2, 1.0};
    double zf[3], th[3], bk[3], hk[3];
    double sum = bt;
    for (int k = 0; k < 3; ++k) {
        const double eeff = mlepsf(u[k], b.strip[k].eps, s.er, H, f);
        zf[k] = mlzf(b.strip[k].z, b.strip[k].eps, eeff, s.er);
        th[k] = low_limit(std::sqrt(eeff) * w * d[k] / kLightSpeed, 1e-4);
        // The susceptance an arm shows at the node when its port is shorted, -cot(th) / (n Z). The
        // guard caps the inverse where sin(th) vanishes.
        bk[k] = -std::cos(th[k]) * guarded_inverse(nk[k] * zf[k] * std::sin(th[k]));
        hk[k] = guarded_inverse(zf[k] * std::sin(th[k]));
        sum += bk[k];
    }
    // Entry (row, col) is sqrt(nk[col] / nk[row]), the voltage scaling from the driven arm to the
    // receiving one.
    const double scale[3][3] = {{1.0, std::sqrt(n2 / n1), 1.0 / std::sqrt(n1)},
                                {std::sqrt(n1 / n2), 1.0, 1.0 / std::sqrt(n2)},
                                {std::sqrt(n1), std::sqrt(n2), 1.0}};
    // Each column is the response to a unit voltage at one port with the others shorted. p is the
    // load at the node, the driven arm's own share removed and normalised to its impedance; r is
    // then the node voltage, from which the currents of all three ports follow.
    for (int col = 0; col < 3; ++col) {
        const double p = nk[col] * zf[col] * (sum - bk[col]);
        double rr = std::cos(th[col]) - p * std::sin(th[col]), ri = 0.0;
        if (!c_recip(&rr, &ri))
            PrintError(1, "%s: <MTEE>: col = %d  V2/V = %lf %lf\n", name, col + 1, rr, ri);
        const cplx r(rr, ri);
        for (int row = 0; row < 3; ++row) {
            const cplx y = row == col ? cplx(0.0, 1.0) * (p * std::cos(th[col]) + std::sin(th[col])) * r / zf[col]
                                      : cplx(0.0, 1.0) * r * hk[row] * scale[row][col];
            put(out, 3, row, col, y);
        }
    }
    return true;
}

int u_mteeo_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return ml_evaluate<TeeBlock>(name, "MTEEO", mode, data, saved,
                                 [&](const MlSubstrate &s, TeeBlock &b, bool recompute) {
                                     return u_mteeo_func(w, name, v, out, s, b, recompute, mode);
                                 });
}

// ---- MCROSO -----------------------------------------------------------------------

ModelParamDef u_mcroso_params[] = {
    width_row("W1", "Conductor Width of Line at Pin 1", 25.0),
    width_row("W2", "Conductor Width of Line at Pin 2", 25.0),
    width_row("W3", "Conductor Width of Line at Pin 3", 25.0),
    width_row("W4", "Conductor Width of Line at Pin 4", 50.0),
    ml_subst(),
    plain_temp(),
};

// The normalised air impedance of the cross's fit (its F switches at 1.3).
double cross_z(double u)
{
    // F rises from 6 towards 2 pi, with a relative step of only about 1e-6 at 1.3. At u = 1 the
    // result is ln(6 + sqrt(5)) = 2.11. Callers use ratios of it, so its missing scale factor
    // drops out.
    const double f = u < 1.3 ? 6.0 : 6.0 * (1.0 + 0.04719755119659763 / std::exp(std::pow(30.666 / u, 0.7528)));
    return std::log(f / u + std::sqrt(1.0 + 4.0 / (u * u)));
}

bool u_mcroso_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s, int mode)
{
    if (at_dc(w))
        w = 0.0;
    const double H = s.h;
    if ((mode & kModeChanged) && !ml_check_ranges(name, kMcrosoRanges, s, v))
        return false;
    // Tested before DC because the two cases pass ideal_star a different last argument; a
    // time-domain call at w = 0 must take this branch.
    if (mode & kModeLaplace)
        return ideal_star(name, 4, out, mode, 2) == 1;
    if (w == 0.0)
        return ideal_star(name, 4, out, mode, 0) == 1;
    const double u[4] = {real_at(v, 0) / H, real_at(v, 1) / H, real_at(v, 2) / H, real_at(v, 3) / H};
    const double a13 = std::sqrt(u[0] * u[2]), a24 = std::sqrt(u[1] * u[3]);
    double l[4];
    // m is the mean width of the path itself, o that of the crossing one. The two arms together
    // get 2 lp, shared by impedance, so the narrower arm gets more. With m = o = 1, equal arms and
    // H = 1e-3, each gets 0.156 nH.
    const auto path = [&](int i, int j, double m, double o) {
        const double lp = std::fabs(H * ((31.2 * std::sqrt(o) + 165.6 * o - 11.8 * o * o) * m - 32.0 * o + 3.0) /
                                    (m * std::sqrt(m)));
        const double zi = cross_z(u[i]), zj = cross_z(u[j]);
        l[i] = 2.0 * lp * zi / (zi + zj) * 1e-9;
        l[j] = 2.0 * lp * zj / (zi + zj) * 1e-9;
    };
    path(0, 2, a13, a24);
    path(1, 3, a24, a13);
    const double ub = std::sqrt(a13 * a24);
    double corr = 1.0;
    // Piecewise linear and continuous: 0.59 at 0.2, 0.85 at 0.92, and 1 at 3.234..., where the
    // constant value takes over.
    if (ub <= 0.92)
        corr = ((ub - 0.2) * 0.85 + (0.92 - ub) * 0.59) / 0.72;
    else if (ub < 3.2342857142857127)
        corr = ((ub - 0.92) * 0.92 + (2.0 - ub) * 0.85) / 1.08;
    // The inductance joining the node of arms 1 and 3 to that of arms 2 and 4. It is negative over
    // the recommended widths: ub = 1 and H = 1e-3 give about -0.292 nH.
    const double lc = H * (5.0 * ub * std::cos((1.5 - ub) * 1.5707963267948966) - (1.0 + 7.0 / ub) / ub - 337.5) *
                      corr * 1e-9;
    const double s13 = l[0] + l[2], p13 = l[0] * l[2], s24 = l[1] + l[3], p24 = l[1] * l[3];
    const double a = s13 * lc + p13, b = s24 * lc + p24;
    // Expands to s13 s24 lc + p13 s24 + p24 s13. With lc negative the terms oppose each other and
    // can cancel, hence the test below.
    const double dn = a * s24 + b * s13 - s13 * s24 * lc;
    if (dn == 0.0 || !std::isfinite(dn)) {
        PrintError(2, "%s: frequency = %lf  dn = %lf\n", name, w / kTwoPi, dn);
        return false;
    }
    const double k = 1.0 / (w * dn);
    // Symmetric, with k carrying the 1 / w of pure inductances; w is nonzero here because DC has
    // already returned.
    const double y[4][4] = {{-k * (s24 * l[2] + b), k * l[2] * l[3], k * b, k * l[1] * l[2]},
                            {k * l[2] * l[3], -k * (s13 * l[3] + a), k * l[0] * l[3], k * a},
                            {k * b, k * l[0] * l[3], -k * (s24 * l[0] + b), k * l[0] * l[1]},
                            {k * l[1] * l[2], k * a, k * l[0] * l[1], -k * (s13 * l[1] + a)}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            put(out, 4, i, j, cplx(0.0, y[i][j]));
    return true;
}

// Nothing is kept between calls, so the inductances are worked out anew at each frequency.
int u_mcroso_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **)
{
    return ml_evaluate_unsaved(name, "MCROSO", mode, w, out, v, data, u_mcroso_func);
}

} // namespace

// The 5 counts the rows of u_mteeo_params and the 3 the terminals; adding a parameter means
// changing the count too.
USER_MODEL u_mteeo = {1, "MTEEO", "Corva Microstrip T-Junction", 3, u_mteeo_params, 5, 0x1100e, u_mteeo_eval,
                      element_query, element_dispose};
USER_MODEL u_mcroso = {1, "MCROSO", "Corva Microstrip Cross-Junction", 4, u_mcroso_params, 6, 0x1100e, u_mcroso_eval,
                       element_query, element_dispose};

} // namespace corva
