// The coupled stripline pairs: SCLIN, two strips side by side in the centre
// plane (Cohn's elliptic-integral impedances, with a thickness correction
// and its incremental-inductance loss factors); SBCLIN, two strips one above
// the other in two planes S apart; SOCLIN, the same pair offset sideways by
// WO. Each computes its even and odd impedances and loss factors once per
// parameter set; per frequency the symmetric coupled pair's four-port, its
// two-mode time-domain line, or the line calculator's results. Strip a runs
// from terminal 1 to 4, strip b from 2 to 3.
#include <cmath>

#include "devices/line_calculator.h"
#include "devices/corva/stripline/sl_lib.h"
#include "utils/utils.h"

namespace corva {

// w and s arrive as fractions of B, while B and T share one length unit because B also scales the
// loss factors. The result holds even impedance, odd impedance, then the even and odd loss factors
// that coupled_eval multiplies by the surface resistance.
OffsetPair sclinsub(double w, double s, double er, double B, double T)
{
    const double t = T / B, e = std::sqrt(er);
    constexpr double k30pi = 94.24777960769379;
    // A strip without thickness takes the elliptic-integral form and leaves here with zero loss
    // factors; the branch also keeps t = 0 away from the logarithms of t below.
    if (t <= 0.0) {
        const double a = std::tanh(kPi * w / 2.0), b = std::tanh(kPi * (w + s) / 2.0);
        return {k30pi * kpk(a * b) / e, k30pi * kpk(a / b) / e, 0.0, 0.0};
    }
    // The spacing must be positive, since s = 0 makes E = 1 and Ao divides by zero. For s = 0.1, E
    // = 0.730, Ae = 2.31 and Ao = 14.8, so Lo exceeds Le and the odd impedance comes out below the
    // even one.
    const double E = zexp(-kPi * s), Ae = 4.0 / (1.0 + E), Ao = 4.0 / (1.0 - E);
    const double Le = xlog(Ae), Lo = xlog(Ao);
    constexpr double kD = 4.355172180230556;
    // D1 is minus the derivative of D2 with respect to t, so a change to one expression needs the
    // matching change in the other.
    const double D1 = (xlog(2.0 - t) - 2.0 * xlog(1.0 - t) + xlog(t)) / kD;
    const double D2 = ((2.0 - t) * xlog(2.0 - t) - 2.0 * (1.0 - t) * xlog(1.0 - t) - t * xlog(t)) / kD;
    const double Ye = 1.0 / (D2 * Le + w), Yo = 1.0 / (D2 * Lo + w);
    const double Z = k30pi * (1.0 - t) / e;
    const double g = e / (B * kEta0);
    // One formula serves both modes through Y, L and A. The term A / 4 - 1 is negative for the
    // even mode and positive for the odd: -0.42 and 2.71 at s = 0.1.
    const auto factor = [&](double Y, double L, double A) {
        return g * ((1.0 / (1.0 - t) - Y * D1 * L) * (1.0 + t) + Y * (w + (A / 4.0 - 1.0) * (1.0 - s) * kPi + 1.0));
    };
    return {Z * Ye, Z * Yo, factor(Ye, Le, Ae), factor(Yo, Lo, Ao)};
}

namespace {

constexpr double kNeperToDb = 8.685889638;
constexpr double kDegreesPerRadSecond = 5232366.1977851; // c0 pi / 180 with the family's c0

std::array<ModelParamDef, 5> u_sclin_params = {sl_real("W", "Conductor width", 25.0),
                                               sl_real("S", "Conductor spacing", 10.0),
                                               sl_real("L", "Conductor length", 100.0), sl_subst(), sl_temp()};
std::array<ModelParamDef, 5> u_sbclin_params = {sl_real("W", "Conductor width", 25.0),
                                                sl_real("S", "Conductor spacing", 10.0), sl_real("L", "Length", 100.0),
                                                sl_subst(), sl_temp()};
// WO in column 1 pushes S and L one place right, which columns() has to mirror; the other two
// tables share one layout.
std::array<ModelParamDef, 6> u_soclin_params = {
    sl_real("W", "Conductor width", 25.0), sl_real("WO", "Conductor offset", 15.0),
    sl_real("S", "Conductor spacing", 31.25), sl_real("L", "Conductor length", 100.0), sl_subst(), sl_temp()};

// The order is fixed by kModels in coupled_eval, which is indexed by the enumerator's value.
enum class Pair { Edge, Broadside, Offset };

// Column of W, S and L in each table (WO is column 1 of SOCLIN).
struct Columns {
    int w, s, l;
};
constexpr Columns columns(Pair p) { return p == Pair::Offset ? Columns{0, 2, 3} : Columns{0, 1, 2}; }

void set_real(UserParamValue *v, int i, double x)
{
    v[i].type = USER_REAL;
    v[i].value.real = x;
}

// A value out of its legal range has been reported by check_range, which
// ends the run; only under the line calculator, where reports are silent,
// the value is replaced and the set-up goes on.
bool corrected(const char *name, UserParamValue *v, int column, double value, const char *warning)
{
    if (!VadoZedaSuppressError())
        return false;
    // The replacement goes back into the parameter array because coupled_eval rereads W from there
    // for the losses, and must see the width the impedances were computed with.
    set_real(v, column, value);
    PrintError(1, warning, name);
    return true;
}

int sclin_calc(const char *name, UserParamValue *v, const SlSubstrate &sub, OffsetPair *p)
{
    double W = real_at(v, 0), S = real_at(v, 1);
    // The lower width limit depends on thickness: with B = 1 mm it is 0.35 mm for a thick strip
    // and 10 nm for one of zero thickness. The same limit is the replacement value.
    const double f = sub.t > 0.0 ? 0.35 : 1e-5;
    if (!check_range(name, "W", W, 2, f * sub.b, 1e5 * sub.b, 0, 0.0, 1, 0.0, 0)) {
        W = f * sub.b;
        if (!corrected(name, v, 0, W, "%s: Setting value of width within limits"))
            return 0;
    }
    if (!check_range(name, "S", S, 2, 0.001 * sub.b, 1000.0 * sub.b, 0, 0.0, 1, 0.0, 0)) {
        S = 0.001 * sub.b;
        if (!corrected(name, v, 1, S, "%s: Setting value of space within limits"))
            return 0;
    }
    *p = sclinsub(W / sub.b, S / sub.b, sub.er, sub.b, sub.t);
    return 1;
}

int sbclin_calc(const char *name, Pair pair, UserParamValue *v, const SlSubstrate &sub, OffsetPair *p)
{
    const Columns c = columns(pair);
    // A substrate with its own offset supplies the spacing, and the element's S is then neither
    // type-checked nor read.
    const bool own_spacing = !sub.offset;
    if (pair == Pair::Offset &&
        (verify_parameter(&v[0], USER_REAL) || verify_parameter(&v[1], USER_REAL) ||
         (own_spacing && verify_parameter(&v[c.s], USER_REAL))))
        return 0;
    double W = real_at(v, c.w), S = own_spacing ? real_at(v, c.s) : sub.s;
    const double offset = pair == Pair::Offset ? real_at(v, 1) : 0.0;
    static const char *const kForcing = "%s: Forcing intial value to be within range.";
    // The lower limit follows the gap left between the planes: S = 0.2 B gives 0.28 B. It
    // therefore needs S to be read first.
    if (!check_range(name, "W", W, 2, 0.35 * (sub.b - S), 1e5 * sub.b, 0, 0.0, 1, 0.0, 0)) {
        W = 0.35 * (sub.b - S);
        if (!corrected(name, v, c.w, W, kForcing))
            return 0;
    }
    // S must stay strictly between 0 and B - 2T, which leaves room for both strips' thickness. The
    // replacement is the middle of the recommended range, 0.4505 B.
    if (!check_range(name, "S", S, 2, 0.001 * sub.b, 0.9 * sub.b, 2, 0.0, 1, sub.b - 2.0 * sub.t, 1)) {
        S = (0.9 * sub.b + 0.001 * sub.b) / 2.0;
        if (!corrected(name, v, c.s, S, kForcing))
            return 0;
    }
    *p = sbclinsub(W / sub.b, offset / sub.b, S / sub.b, sub.er, sub.b, sub.t);
    return 1;
}

// Slots 5 and 6 receive the even and odd losses over the whole length in dB, each the sum of
// dielectric and conductor parts.
void store_line_calculator(Pair pair, const SlSubstrate &sub, const OffsetPair &p, double ace, double aco,
                           double ad, double L, double w)
{
    VadoZedaStore(1, p.ze);
    VadoZedaStore(0, std::sqrt(p.ze * p.zo));
    VadoZedaStore(2, p.zo);
    // Coupling in dB, which needs ze above zo: 60 and 40 ohms give 20 log10(0.2) = -14 dB.
    VadoZedaStore(7, 20.0 * std::log10((p.ze - p.zo) / (p.ze + p.zo)));
    // Electrical length in degrees: Er = 4, L = 10 mm at 1 GHz gives about 24.
    VadoZedaStore(3, std::sqrt(sub.er) * L * w / kDegreesPerRadSecond);
    VadoZedaStore(5, (ad + ace) * L * kNeperToDb);
    VadoZedaStore(6, (ad + aco) * L * kNeperToDb);
    if (pair != Pair::Offset)
        VadoZedaStore(11, sl_skin_depth(sub.mur, sub.rho, w));
}

template <Pair pair>
int coupled_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    static constexpr const char *kModels[] = {"SCLIN", "SBCLIN", "SOCLIN"};
    const Columns c = columns(pair);
    return sl_evaluate<OffsetPair>(
        name, kModels[static_cast<int>(pair)], mode, data, saved,
        [&](const SlSubstrate &sub, OffsetPair &p, bool recompute) {
            // Impedances and loss factors depend on geometry and substrate alone, so a frequency
            // sweep reuses the stored block; everything after this step is worked out again at
            // each call.
            if (recompute) {
                const int ok = pair == Pair::Edge ? sclin_calc(name, v, sub, &p) : sbclin_calc(name, pair, v, sub, &p);
                if (!ok)
                    return false;
            }
            // Repeated outside the recompute branch because sbclin_calc never checks L, and does
            // not run when the block is reused.
            if (pair == Pair::Offset && (verify_parameter(&v[c.w], USER_REAL) || verify_parameter(&v[c.l], USER_REAL)))
                return false;
            const bool line_form = mode & kModeLineForm;
            // The substitution has to precede the losses, so that they and both modes' z0_gamma
            // calls use the same frequency.
            if (line_form)
                w = ml_line_form_w(w);
            const double W = real_at(v, c.w), L = real_at(v, c.l);
            const double rs = surface_res(w, sub.rho);
            const double ace = slin_loss(rs * p.ke, p.ze, W, sub.t, sub.rho, w);
            const double aco = slin_loss(rs * p.ko, p.zo, W, sub.t, sub.rho, w);
            // The magnitude keeps the dielectric loss from changing sign at negative frequency for
            // the broadside and offset pairs; the edge pair keeps the sign of w.
            const double wd = pair == Pair::Edge ? w : std::fabs(w);
            const double ad = std::sqrt(sub.er) * sub.tand * wd / 2.0 / kLightSpeed;
            // Line calculator results go out through VadoZedaStore alone, and out is left
            // unwritten.
            if (mode & kModeLineCalc) {
                store_line_calculator(pair, sub, p, ace, aco, ad, L, w);
                return true;
            }
            if (line_form) {
                double zer, zei, ae, be, zor, zoi, ao, bo;
                z0_gamma(p.ze, sub.er, ace, ad, w, &zer, &zei, &ae, &be);
                z0_gamma(p.zo, sub.er, aco, ad, w, &zor, &zoi, &ao, &bo);
                // Both modes travel in the same dielectric, so one delay serves them: Er = 4 and L
                // = 0.1 m give 0.667 ns.
                const double delay = std::sqrt(sub.er) * L / 299792458.0;
                // In this mode out is the storage of an ArbConv, not a matrix. The propagation
                // terms are passed as the negative exponents -(alpha + j beta) L.
                CTLtoArbConv1(cplx(zer, zei), cplx(zor, zoi), -cplx(ae, be) * L, -cplx(ao, bo) * L, delay, delay,
                              reinterpret_cast<ArbConv *>(out), 1, kMlDelayGiven);
                return true;
            }
            // Er and the dielectric loss are passed twice, once per mode; only the impedances and
            // conductor losses differ between even and odd.
            symcplin_2(p.ze, p.zo, sub.er, sub.er, ace, aco, ad, ad, L, w, out);
            return true;
        });
}

} // namespace

USER_MODEL u_sclin = {1,           "SCLIN", "Edge-Coupled Lines in Stripline", 4, u_sclin_params.data(), 5,
                      kSlLineFlags, coupled_eval<Pair::Edge>, element_query, element_dispose};
USER_MODEL u_sbclin = {1,           "SBCLIN", "Broadside-Coupled Lines in Stripline", 4, u_sbclin_params.data(), 5,
                       kSlLineFlags, coupled_eval<Pair::Broadside>, element_query, element_dispose};
// The count of 6 must match u_soclin_params, which has the extra WO entry.
USER_MODEL u_soclin = {1,           "SOCLIN", "Offset-Coupled Lines in Stripline", 4, u_soclin_params.data(), 6,
                       kSlLineFlags, coupled_eval<Pair::Offset>, element_query, element_dispose};

} // namespace corva
