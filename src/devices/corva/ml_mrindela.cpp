// MRINDELA: a rectangular spiral of Ns straight segments raised by Hi in
// air above a microstrip substrate, optionally on support posts, from its
// outer end (port 1) to its inner end (port 2). The spiral's network is the
// elevated-inductor model (lib_mrindela) with air (Er 1) as the upper layer
// between the substrate and the spiral. Nothing is kept between
// evaluations: each one checks, builds and reduces the network.
#include "devices/corva/ml_mrindela.h"

#include <cmath>
#include <new>

#include "devices/corva/element.h"
#include "devices/corva/lib_func.h"
#include "devices/corva/lib_mrindela.h"
#include "devices/corva/ml_element.h"
#include "devices/corva/ml_parts.h"

namespace corva {

namespace {

// A resistivity relative to gold as one relative to copper (2.439 / 1.724).
constexpr double kGoldToCopper = 1.4147331786542923;
constexpr int kNoCheck = 7;

// Builds a design row for a real parameter whose unit the table sets itself; the post coefficients
// and the departure angle use it, while the plain lengths come from ml_real.
constexpr ModelParamDef unit_row(const char *name, const char *description, const char *unit, double def)
{
    return {name, description, unit, kDesign, USER_REAL, 1e-20, def, 0.0, nullptr, nullptr};
}

// Values are read by position, so the rows must stay in the order of the enum below. Subst and
// Temp come last and have no index there.
ModelParamDef u_mrindela_params[] = {
    {"Ns", "Number of Segments", nullptr, 0xf, USER_INTEGER, 0, 7, 0.0, nullptr, nullptr},
    ml_real("L1", "Length of First Segment", 11.4),
    ml_real("L2", "Length of Second Segment", 9.4),
    ml_real("L3", "Length of Third Segment", 7.4),
    ml_real("Ln", "Length of Last Segment", 0.0),
    ml_real("W", "Conductor Width", 0.45),
    ml_real("S", "Conductor Spacing", 0.35),
    ml_real("Hi", "Elevation of Inductor above Substrate", 12.5),
    ml_real("Ti", "Thickness of Conductors", 0.118),
    ml_real("Ri", "Resistivity (relative to Gold) of Conductors", 1.0),
    ml_real("Sx", "Spacing Limit between support posts (0 if posts are to be ignored)", 0.0),
    unit_row("Cc",
             "Coeff. for Capacitance of corner support posts (ratio of actual post cross-sectional area to W2)",
             "db", 2.0),
    unit_row("Cs",
             "Coeff. for Capacitance of support posts along segment (ratio of actual post cross-sectional area "
             "to W2)",
             "db", 1.0),
    ml_real("Wu", "Width of Underpass strip Conductor", 0.0),
    unit_row("Au", "Angle of departure from innermost segment", "deg", 0.0),
    ml_real("UE", "Extension of Underpass beyond Inductor", 4.0),
    ml_subst(),
    ml_temp(),
};
enum { kNs, kL1, kL2, kL3, kLn, kW, kS, kHi, kTi, kRi, kSx, kCc, kCs, kWu, kAu, kUE };

// The checks every elevated spiral runs (all of them, then the verdict).
bool check_spiral(const char *func, const char *name, const mrindela::Inputs &in, double Wmin, int angle,
                  const char *angle_name)
{
    // Each call stands to the left of && ok, so it runs even after an earlier rejection and one
    // evaluation reports every bad value. With ok first, the chain would stop at the first
    // failure.
    bool ok = check_range(name, "Ns", in.Ns, 0, 3, 0, 0, 3, 0, 0, 0);
    // Inputs holds lengths multiplied by 1000, so they are divided back before the test. Wmin
    // arrives unscaled: the caller passes the conductor thickness Ti, which makes it the limit for
    // both width and spacing.
    ok = check_range(name, "W", in.W / 1000.0, kNoCheck, 0, 0, 0, Wmin, 0, 0, 0) && ok;
    ok = check_range(name, "S", in.S / 1000.0, kNoCheck, 0, 0, 0, Wmin, 0, 0, 0) && ok;
    ok = check_range(name, "Hi", in.Hs, kNoCheck, 0, 0, 0, 0.0, 1, 0, 0) && ok;
    ok = check_range(name, "Subst Er", in.Er1, 0, 1, 0, 0, 1, 0, 0, 0) && ok;
    ok = check_range(name, "L1", in.L1 / 1000.0, kNoCheck, 0, 0, 0, 0.0, 1, 0, 0) && ok;
    ok = check_range(name, "L2", in.L2 / 1000.0, kNoCheck, 0, 0, 0, 0.0, 1, 0, 0) && ok;
    ok = check_range(name, "L3", in.L3 / 1000.0, kNoCheck, 0, 0, 0, 0.0, 1, 0, 0) && ok;
    if (angle != 0 && angle != 45 && angle != 90) {
        PrintError(1, "\n<%s>: %s %s must be 0, 45 or 90\n", func, name, angle_name);
        ok = false;
    }
    // A length given for the last segment is accepted only with a right-angle departure. The
    // defaults, Ln = 0 with an angle of 0, pass.
    if (in.Ln != 0.0 && angle != 90) {
        PrintError(1, "\n<%s>: %s %s must be 90 for last segment", func, name, angle_name);
        ok = false;
    }
    return ok;
}

// The segments shrink by a pitch every two; a count far beyond what the
// sides allow is refused before any storage is sized to it.
bool plausible_count(const mrindela::Inputs &in)
{
    // Lengths and pitch share one scale, so the ratio has no unit. With the default sides and
    // pitch, 2 * 9.4 / 0.8 + 8 = 31.5: 31 segments pass and 32 are refused.
    const double most = 2.0 * std::max(in.L2, in.L3) / in.P + 8.0;
    if (in.Ns <= most)
        return true;
    PrintError(1, "MRIND_TOOMANY_T\n");
    return false;
}

bool u_mrindela_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s, int)
{
    const char *func = "u_mrindela_func";
    // At or below 1 rad/s only the strip's resistance is used, so no division by a vanishing
    // frequency arises later.
    const bool dc = w <= 1.0;
    mrindela::Inputs in;
    in.Ns = integer_at(v, kNs);
    in.L1 = real_at(v, kL1) * 1000.0;
    in.L2 = real_at(v, kL2) * 1000.0;
    in.L3 = real_at(v, kL3) * 1000.0;
    in.Ln = real_at(v, kLn) * 1000.0;
    in.W = real_at(v, kW) * 1000.0;
    in.S = real_at(v, kS) * 1000.0;
    in.P = in.W + in.S;
    // Hs is measured from the ground plane, substrate plus elevation, while Hb is the substrate
    // alone. Hs > Hb further down therefore means that the spiral really is raised.
    in.Hs = (s.h + real_at(v, kHi)) * 1000.0;
    in.Ts = real_at(v, kTi) * 1000.0;
    in.rs = real_at(v, kRi) * kGoldToCopper;
    in.Er1 = s.er;
    in.Td1 = s.tand;
    in.Hb = s.h * 1000.0;
    in.Sx = real_at(v, kSx) * 1000.0;
    // Cc and Cs are ratios of areas, not lengths: they are not scaled.
    in.Cc = real_at(v, kCc);
    in.Cs = real_at(v, kCs);
    const double Wb = real_at(v, kWu) * 1000.0, Tb = s.t * 1000.0;
    const int angle = static_cast<int>(real_at(v, kAu));
    if (!check_spiral(func, name, in, real_at(v, kTi), angle, "Au"))
        return false;
    // Only a request with substrate height, underpass width and metal thickness all above zero is
    // refused; the default Wu of 0 goes on without an underpass.
    if (in.Hb > 1e-7 && Wb > 1e-7 && Tb > 1e-7) {
        PrintError(2, "In component `%s': the underpass strip (Wu > 0) is not available in this build.", name);
        return false;
    }
    if (!plausible_count(in))
        return false;
    mrindela::Network net;
    // The storage grows with Ns, so running out of memory anywhere in the build becomes a failed
    // evaluation instead of an exception leaving the model.
    try {
        // The geometry comes first because both paths need it: the DC branch sums the segment
        // lengths El, which count from 1, and returns before any coupling array is built.
        if (!mrindela::nodes(name, in, &net.geo) || !mrindela::segleng(in, &net.geo))
            return false;
        if (dc) {
            // The strip's resistance rho sum(len) / (W T); lossless metal a short.
            double total = 0.0;
            for (int i = 1; i <= in.Ns; ++i)
                total += net.geo.El[i];
            const bool lossy = in.Ts / in.W > 1e-7 && in.rs > 1e-7;
            // The value passed is a conductance, the inverse of that resistance. For W = 0.45, Ts
            // = 0.118, Ri = 1 (rs = 1.4147) and a total length of 50, it is 58000 * 0.0531 /
            // (1.4147 * 50), about 43.5 S.
            series_two_port(out, lossy ? (58000.0 * in.W * in.Ts) / (in.rs * total) : kShort);
            return true;
        }
        if (!mrindela::farray(in, &net) || !mrindela::carrayb(in, &net))
            return false;
        if (in.Hs > in.Hb && in.Hb > 1e-7) {
            // A spacing of up to twice the width is raised just past that limit, so the strict
            // test below still adds the posts: W = 0.45 with Sx = 0.8 becomes 0.900045. An Sx of 0
            // fails both tests and leaves the posts out.
            if (in.Sx > 1e-7 && in.Sx <= 2.0 * in.W) {
                PrintError(1, "\n<%s>: %s SUPPORT POSTS TOO CLOSELY SPACED\n", func, name);
                PrintError(1, "\n<%s>: %s Sx CHANGED TO 2.0001W\n", func, name);
                in.Sx = 2.0001 * in.W;
            }
            if (in.Sx > 2.0 * in.W) {
                mrindela::cplx post;
                if (!mrindela::postcp(in, &post))
                    return false;
                mrindela::postds(in, post, &net);
            }
        }
        // The model takes f in GHz, and its floor of 1e-7 is 100 Hz. Since the DC branch ends at 1
        // rad/s, the floor acts up to about 628 rad/s: w = 100, or 15.9 Hz, is solved at 100 Hz.
        double f = w * 1e-9 / kTwoPi;
        if (f <= 1e-7) {
            PrintError(1, "\n<%s>: %s f = %13.6e set to lower limit %13.6e", func, name, w / kTwoPi, 1e-7);
            f = 1e-7;
        }
        if (in.Ts / in.W > 1e-7 && in.rs > 1e-7) {
            if (!mrindela::intern(f, in, &net))
                return false;
        } else {
            // Lossless or infinitely thin metal skips intern, so the fields it would supply are
            // set here: the inductances without an internal part and zero resistances. The size is
            // Ns + 1 because segments count from 1.
            net.bmut = net.amut;
            net.br.assign(in.Ns + 1, 0.0);
        }
        mrindela::cplx y[4];
        if (!mrindela::reduce_spiral(net, f, y)) {
            PrintError(1, "\n<%s>: %s f = %lf error = %i\n", func, name, f * 1e9, 1);
            return false;
        }
        // y is stored by rows: k = 2 goes to row 1, column 0.
        for (int k = 0; k < 4; ++k)
            put(out, 2, k / 2, k % 2, y[k]);
        return true;
    } catch (const std::bad_alloc &) {
        PrintError(3, "\n<%s>: Required memory for %d segments not available\n", name, in.Ns);
        return false;
    }
}

int u_mrindela_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                    void **saved)
{
    // The C-R-L-C network fitted at 50 MHz.
    if (mode & kModeLaplace)
        return ml_fitted_form(u_mrindela_eval, name, mode, 314159265.3589793, v, data, saved, out);
    return ml_evaluate_unsaved(name, "MRINDELA", mode, w, out, v, data, u_mrindela_func);
}

} // namespace

// The 18 is the number of rows in u_mrindela_params and must change with the table.
USER_MODEL u_mrindela = {1,
                         "MRINDELA",
                         "Elevated Microstrip Rectangular Inductor",
                         2,
                         u_mrindela_params,
                         18,
                         0x8100e,
                         u_mrindela_eval,
                         element_query,
                         element_dispose};

} // namespace corva
