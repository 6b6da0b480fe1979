// The microstrip T-junction circuit (see ms_tee.h).
#include "devices/distributed/microstrip/ms_tee.h"

#include <algorithm>
#include <cmath>

#include "devices/distributed/microstrip/ms_formulas.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "utils/utils.h"

namespace distributed {

namespace {

// Two branches in parallel.
cplx parallel(cplx x, cplx y) { return x * y / (x + y); }

// The ratio (sqrt(e1 e2) - 1) / (Er - 1) of the port-3 plane; at Er = 1 the
// quotient is 0/0 and its limit, the mean filling factor of the two main
// strips, takes its place.
double filling_ratio(const double W[3], const SubstrateData *s, const TeeStrips &t)
{
    const double Er = getsubstdata(s, kEr), H = getsubstdata(s, kH);
    if (std::fabs(Er - 1) > 1e-6)
        return (std::sqrt(t.e[0] * t.e[1]) - 1) / (Er - 1);
    // Each strip contributes a one-sided difference quotient: the rise of its permittivity over 1
    // when Er goes from 1 to 1 + d, divided by d.
    const double d = 1e-6;
    return ((ExRel(W[0], H, 1 + d) - 1) / d + (ExRel(W[1], H, 1 + d) - 1) / d) / 2;
}

} // namespace

// Writes to t only after all three widths pass, so a failed call leaves the block as it was.
bool tee_strips(const char *instance, const double W[3], const SubstrateData *s, TeeStrips *t)
{
    static const char *const texts[3] = {"W1 <= 0.0", "W2 <= 0.0", "W3 <= 0.0"};
    bool good = true;
    // The loop does not stop at the first bad width: W = {0, 1e-3, -1} reports W1 and W3. The
    // negated test also catches NaN.
    for (int i = 0; i < 3; ++i)
        if (!(W[i] > 0)) {
            // The formulas take logarithms of the widths: the evaluation
            // fails rather than going on with them.
            PrintError(2, "In component `%s': %s", instance, texts[i]);
            good = false;
        }
    if (!good)
        return false;
    const double H = getsubstdata(s, kH), Er = getsubstdata(s, kEr);
    for (int i = 0; i < 3; ++i) {
        t->e[i] = ExRel(W[i], H, Er);
        t->Z[i] = Zmicrostrip(W[i], H, t->e[i]);
        // Width of a parallel-plate line of height H with the strip's own impedance and
        // permittivity: Z = 50 and e = 4 give D = kEta0 * H / 100.
        t->D[i] = kEta0 * H / (std::sqrt(t->e[i]) * t->Z[i]);
    }
    return true;
}

void tee_scattering(const char *instance, double w, const double W[3], const SubstrateData *s, const TeeStrips &t,
                    bool average, cplx *S)
{
    const double H = getsubstdata(s, kH), T = getsubstdata(s, kT), cond = getsubstdata(s, kCond);
    const double *D = t.D, *Z = t.Z, *e = t.e;
    const double Dm = std::sqrt(D[0] * D[1]), em = std::sqrt(std::sqrt(e[0] * e[1]) * e[2]), Zm = std::sqrt(Z[0] * Z[1]);
    // Near DC the wavelength is huge but finite: the reactances all but vanish, yet Q1 / (Q1 + Q2)
    // does not become 0/0, and n = 1 avoids sin(0) / 0.
    double lam = 1e80 / std::sqrt(em), n = 1;
    if (w > 1.885e-71) {
        lam = kLightSpeed / (w * std::sqrt(em) * 0.1591549431);
        const double x = kPi * D[2] / lam;
        n = std::sin(x) / x;
    }
    const int widest = static_cast<int>(std::max_element(W, W + 3) - W);
    const double narrowest = *std::min_element(W, W + 3);
    if (W[widest] > 5 * narrowest)
        PrintError(1, "In component `%s':W_widest > 5.0* W_narrowest", instance);
    // The widest strip stands for the lowest impedance. With H = 1 mm and 50 ohm the limit is 20
    // GHz mm, so the warning starts just above 20 GHz; the evaluation goes on regardless.
    if (H * w * 1.591549431e-7 > 0.40000000004 * Z[widest])
        PrintError(1, "In component `%s': (freq*H) > 0.4*Z_LOWEST (GHz*mm)", instance);
    const double k = (0.785 * n) * (0.785 * n), D3 = D[2];
    const double Xa = -(D3 * D3 * k * Zm) / (Dm * lam);
    const double Q1 = -(D3 * D3 * k * Z[0]) / (D[0] * lam), Q2 = -(D3 * D3 * k * Z[1]) / (D[1] * lam);
    // Shares 2 Xa between the main arms in the ratio Q1 : Q2. Equal strips get Xa each; Q1 = 3 Q2
    // gives 1.5 Xa and 0.5 Xa.
    const double X1 = Xa * 2 * Q1 / (Q1 + Q2), X2 = Xa * 2 * Q2 / (Q1 + Q2);
    const double r = D3 / Dm, q = Dm / lam;
    double X3;
    if (r >= 0.5) {
        X3 = (std::log(1.43 * Dm / D3) + 2 * q * q) * 2 * Dm * Zm / (lam * n * n) - Xa / 2;
    } else {
        const double a = kPi * D3 / (2 * Dm), c = std::cos(a);
        X3 = (2 * Dm / lam) *
                 (std::log(2.0) + 1.5 * q * q + kPi * D3 / (6 * Dm) + std::log(1 / std::sin(a)) + 0.5 * q * q * c * c * c * c) *
                 Zm / (n * n) -
             Xa / 2;
    }
    // These tiny floors scale with the reactances and stand alone for a lossless conductor;
    // otherwise the larger of floor and conductor loss is kept.
    double R1 = 1e-13 * std::fabs(X1), R2 = 1e-13 * std::fabs(X2), R3 = 1e-13 * std::fabs(X3);
    // Zero thickness has to be excluded here because g divides by T.
    if (!(T <= 0 || cond >= kPerfectConductor)) {
        const double g = 0.5 / (T * cond);
        R1 = std::max(g * W[2] / W[0], R1);
        R2 = std::max(g * W[2] / W[1], R2);
        R3 = std::max(0.5 * g * (W[0] + W[1]) / W[2], R3);
    }
    const cplx A1(R1, X1), A2(R2, X2), A3(R3, X3);
    // B1 to B3 are the arms seen from the junction, each ending in its port's line; the
    // transformer makes Z[2] appear as Z[2] / n^2.
    const cplx B1 = Z[0] + A1, B2 = Z[1] + A2, B3 = Z[2] / (n * n) + A3;
    const double r12 = std::sqrt(Z[0] * Z[1]), r13 = std::sqrt(Z[0] * Z[2]), r23 = std::sqrt(Z[1] * Z[2]);
    const cplx P23 = parallel(B2, B3), P13 = parallel(B1, B3), P12 = parallel(B1, B2);
    const cplx Zin1 = A1 + P23, Zin2 = A2 + P13, Zin3 = n * n * (A3 + P12);
    at(S, 0, 0) = (Zin1 - Z[0]) / (Zin1 + Z[0]);
    at(S, 1, 0) = 2 * r12 * P23 / ((Zin1 + Z[0]) * B2);
    at(S, 2, 0) = (2 * r13 / n) * P23 / ((Zin1 + Z[0]) * B3);
    at(S, 1, 1) = (Zin2 - Z[1]) / (Zin2 + Z[1]);
    at(S, 0, 1) = 2 * r12 * P13 / ((Zin2 + Z[1]) * B1);
    at(S, 2, 1) = (2 * r23 / n) * P13 / ((Zin2 + Z[1]) * B3);
    at(S, 2, 2) = (Zin3 - Z[2]) / (Zin3 + Z[2]);
    at(S, 0, 2) = 2 * n * r13 * P12 / ((Zin3 + Z[2]) * B1);
    at(S, 1, 2) = 2 * n * r23 * P12 / ((Zin3 + Z[2]) * B2);
    // Both terms of a pair reduce to the same expression over B1 B2 + B1 B3 + B2 B3, so the mean
    // only evens out rounding.
    if (average)
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 3; ++j)
                at(S, i, j) = at(S, j, i) = (at(S, i, j) + at(S, j, i)) / 2.0;
    if (w > 628.3185308) {
        // The quotient with kEta0 equals Dm, so d is half the excess of that effective width over
        // the wider main strip, scaled by the filling ratio.
        const double d = 0.5 * (kEta0 * H / (Zm * std::sqrt(std::sqrt(e[0] * e[1]))) - std::max(W[0], W[1])) *
                         filling_ratio(W, s, t);
        const double theta = w * std::sqrt(e[2]) * d / kLightSpeed;
        const cplx turn = std::polar(1.0, theta);
        at(S, 0, 2) *= turn;
        at(S, 1, 2) *= turn;
        at(S, 2, 2) *= turn * turn;
        // Row 3 is copied from the already turned column, so it must not be turned again.
        at(S, 2, 0) = at(S, 0, 2);
        at(S, 2, 1) = at(S, 1, 2);
    }
}

int evaluate_tee(const char *instance, const char *model, TeeForm form, int mode, double w, double *out, int n,
                 UserParamValue *values, void *data, void **saved)
{
    EvaluationStart start;
    if (!start_evaluation(instance, model, mode, data, saved, sizeof(TeeStrips) / sizeof(double), &start))
        return 5;
    const double W[3] = {real_value(values, 0), real_value(values, 1), real_value(values, 2)};
    TeeStrips &strips = *reinterpret_cast<TeeStrips *>(start.block);
    // Without a recompute the strips saved by an earlier call are used as they are.
    if (start.recompute && !tee_strips(instance, W, start.substrate, &strips))
        return 5;
    cplx S[kRow * 3] = {};
    const bool arm_planes = form == TeeForm::kAveragedWithArmPlanes;
    tee_scattering(instance, w, W, start.substrate, strips, arm_planes, S);
    if (arm_planes) {
        // Waves among ports 1 and 2 cross the added length twice, those to or from port 3 once:
        // phi = 0.1 turns S11 by -0.2 rad and S13 by -0.1.
        const double phi = w * (W[2] / 2) * std::sqrt(std::sqrt(strips.e[0] * strips.e[1])) / kLightSpeed;
        const cplx one = std::polar(1.0, -phi), two = one * one;
        at(S, 0, 0) *= two;
        at(S, 1, 1) *= two;
        at(S, 0, 1) *= two;
        at(S, 1, 0) *= two;
        for (int i = 0; i < 2; ++i) {
            at(S, i, 2) *= one;
            at(S, 2, i) *= one;
        }
    }
    write_matrix(S, n, out);
    write_references(strips.Z, n, out);
    return 1;
}

} // namespace distributed
