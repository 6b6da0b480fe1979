// Lumped two-terminal elements whose loss is a quality factor Q given at a
// frequency, with a choice of how the loss follows frequency (Mode 1 constant
// loss, 2 growing as sqrt(f), 3 growing as f): a capacitor, an inductor, and
// the two inductor-capacitor pairs. Each is a series two-port (Y11 = Y22 = y,
// Y12 = Y21 = -y) and hands its admittance as a rational function of s to the
// time-domain record when asked.
#include <algorithm>
#include <cmath>
#include <vector>

#include "devices/corva/corva.h"
#include "devices/corva/element.h"
#include "devices/corva/lib_func.h"

namespace corva {

namespace {

constexpr unsigned kLumpedFlags = 0x51142;

constexpr ModelParamDef real_param(const char *name, const char *description, const char *unit, double def,
                                   double lower, int attributes = kDesign)
{
    return {name, description, unit, attributes, USER_REAL, lower, def, 0.0, nullptr, nullptr};
}
constexpr ModelParamDef mode_param(const char *name, const char *description)
{
    return {name, description, "1", kModeWord, USER_INTEGER, 0, 1, 0.0, nullptr, nullptr};
}
constexpr ModelParamDef temp_param()
{
    return {"Temp", "Physical Temperature", "C", kTempAttr, kTempType, 1e-20, 27, 0.0, nullptr, nullptr};
}

// The conductance of capacitance c with quality factor q given at wq, in
// mode m at w (a mode outside 1-3 is taken as 1, after its warning).
double capacitor_g(int m, double c, double q, double wq, double w)
{
    // A zero Q would be a divisor in the laws below, so it yields a fixed 1e-9 S whatever the mode
    // and w.
    if (q == 0.0)
        return 1e-9;
    // The three laws meet at w = wq. With C = 2.1e-11, Q = 50 and wq = 1.885e9 they give 7.92e-4 S
    // there; at a quarter of wq mode 1 still gives that, mode 2 half of it and mode 3 a quarter.
    if (m == 2)
        return std::sqrt(std::fabs(w * wq)) * c / q;
    if (m == 3)
        return std::fabs(w * c) / q;
    return wq * c / q;
}

struct Capacitor {
    double c, q, wq;
    int mode;
};
struct Inductor {
    double l, q, wq, rdc;
    int mode;
};

bool warn_if(bool condition, const char *format, const char *name)
{
    if (condition)
        PrintError(1, format, name);
    return condition;
}

// The negated tests !(x > 0.0) also catch a NaN, which x <= 0.0 would let through. F = 0 draws no
// warning. The checks report and do not stop the evaluation, which goes on with the values as
// given.
void check_capacitor(const char *name, const Capacitor &c, const char *const texts[4])
{
    warn_if(!(c.c > 0.0), texts[0], name);
    warn_if(!(c.q > 0.0), texts[1], name);
    warn_if(c.wq < 0.0, texts[2], name);
    warn_if(c.mode < 1 || c.mode > 3, texts[3], name);
}

void check_inductor(const char *name, const Inductor &l, const char *const texts[5])
{
    warn_if(!(l.l > 0.0), texts[0], name);
    warn_if(!(l.q > 0.0), texts[1], name);
    warn_if(l.wq < 0.0, texts[2], name);
    warn_if(l.mode < 1 || l.mode > 3, texts[3], name);
    warn_if(l.rdc < 0.0, texts[4], name);
}

// ---- CAPQ ---------------------------------------------------------------------------

ModelParamDef u_capq_params[] = {
    real_param("C", "capacitance", "F", 2.1e-11, 1e-20),
    real_param("Q", "quality factor", "1", 50, 1e-10),
    real_param("F", "frequency at which q is given", "Hz", 3e8, 1e-10),
    mode_param("Mode", "frequency depending mode of q"),
    temp_param(),
};

const char *const kCapqTexts[4] = {"In component `%s': C <= 0.0", "In component `%s': Q <= 0.0",
                                   "In component `%s': F < 0.0", "In component `%s': Mode not equal 1, 2, or 3"};

int u_capq_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    const Capacitor c{real_at(v, 0), real_at(v, 1), kTwoPi * real_at(v, 2), integer_at(v, 3)};
    if (mode & kModeChanged)
        check_capacitor(name, c, kCapqTexts);
    if (mode & kModeLaplace) {
        // At w = 0 the laws of modes 2 and 3 would give g = 0, so the rational form takes the
        // mode-1 conductance wq * C / Q there.
        const double g = w != 0.0 ? capacitor_g(c.mode, c.c, c.q, c.wq, w) : capacitor_g(1, c.c, c.q, c.wq, 0.0);
        return series_rational_form(name, {c.c, g}, {1.0}, out);
    }
    series_two_port(out, cplx(capacitor_g(c.mode, c.c, c.q, c.wq, w), w * c.c));
    return 1;
}

// ---- INDQ ---------------------------------------------------------------------------

ModelParamDef u_indq_params[] = {
    real_param("L", "inductance", "H", 1.2e-07, 1e-20),
    real_param("Q", "quality factor", "1", 50, 1e-10),
    real_param("F", "frequency at which q is given", "Hz", 3e8, 1e-10),
    mode_param("Mode", "frequency depending mode of q"),
    real_param("Rdc", "DC resistance for modes 2 and 3", "Ohm", 0, 1e-06, kDcResAttr),
    temp_param(),
};

const char *const kIndqTexts[5] = {"In component `%s': L <= 0.0", "In component `%s': Q <= 0.0",
                                   "In component `%s': F < 0.0", "In component `%s': Mode not equal 1, 2, or 3",
                                   "In component `%s': Rdc < 0.0"};

int u_indq_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    // The struct's order is not the table's: Rdc is entry 4 but stands before Mode, entry 3, in
    // this initialiser.
    Inductor l{real_at(v, 0), real_at(v, 1), kTwoPi * real_at(v, 2), real_at(v, 4), integer_at(v, 3)};
    if (mode & kModeChanged)
        check_inductor(name, l, kIndqTexts);
    double q = l.q, r, x;
    q_123l(l.mode, l.l, &q, l.wq, l.rdc, w, &r, &x);
    // The form is y = 1 / (Leff s + r), with Leff = x / w so that it reproduces the reactance at
    // this w. At w = 0 that quotient does not exist, so L itself is used.
    if (mode & kModeLaplace)
        return series_rational_form(name, {1.0}, {w != 0.0 ? x / w : l.l, r}, out);
    series_two_port(out, cmprecip(cplx(r, x)));
    return 1;
}

// ---- PLCQ, SLCQ ---------------------------------------------------------------------

ModelParamDef u_lcq_params[] = {
    real_param("L", "inductance", "H", 2e-06, 1e-20),
    real_param("Ql", "quality factor of inductor", "1", 50, 1e-10),
    real_param("Fl", "frequency at which inductor ql is given", "Hz", 3e8, 1e-10),
    mode_param("ModL", "frequency depending mode of inductor ql"),
    real_param("C", "capacitance", "F", 2e-06, 1e-20),
    real_param("Qc", "quality factor of capacitor", "1", 50, 1e-10),
    real_param("Fc", "frequency at which capacitor qc is given", "Hz", 3e8, 1e-10),
    mode_param("ModC", "frequency depending mode of capacitor qc"),
    real_param("Rdc", "DC resistance for inductor modes 2 and 3", "Ohm", 0, 1e-06, kDcResAttr),
    temp_param(),
};

const char *const kLcqInductorTexts[5] = {"In component `%s': L <= 0.0", "In component `%s': Ql <= 0.0",
                                          "In component `%s': Fl < 0.0",
                                          "In component `%s': ModL not equal 1, 2, or 3",
                                          "In component `%s': Rdc < 0.0"};
const char *const kLcqCapacitorTexts[4] = {"In component `%s': C <= 0.0", "In component `%s': Qc <= 0.0",
                                           "In component `%s': Fc < 0.0",
                                           "In component `%s': ModC not equal 1, 2, or 3"};

// Both parts of an inductor-capacitor pair at w: the capacitor's G and B, the
// inductor's R and X, and (for the time-domain form) the effective
// inductance; at w = 0 the time-domain values of the mode-1 laws.
struct PairParts {
    double g, b, r, x, leff;
};

PairParts lc_parts(const char *name, int mode, double w, const UserParamValue *v)
{
    Inductor l{real_at(v, 0), real_at(v, 1), kTwoPi * real_at(v, 2), real_at(v, 8), integer_at(v, 3)};
    const Capacitor c{real_at(v, 4), real_at(v, 5), kTwoPi * real_at(v, 6), integer_at(v, 7)};
    if (mode & kModeChanged) {
        // The inductor's warnings first, then the capacitor's, Rdc last.
        check_inductor(name, {l.l, l.q, l.wq, 0.0, l.mode}, kLcqInductorTexts);
        check_capacitor(name, c, kLcqCapacitorTexts);
        // check_inductor was handed 0.0 as rdc, which does not trip its own test, so a negative
        // Rdc is reported once, here.
        warn_if(l.rdc < 0.0, kLcqInductorTexts[4], name);
    }
    PairParts p;
    double q = l.q;
    q_123l(l.mode, l.l, &q, l.wq, l.rdc, w, &p.r, &p.x);
    p.b = w * c.c;
    if ((mode & kModeLaplace) && w == 0.0) {
        p.g = capacitor_g(1, c.c, c.q, c.wq, 0.0);
        // In modes 2 and 3 q is no longer the user's Ql: q_123l has left wq * L over the ac loss
        // in it, so this yields the ac part of the resistance. A zero Ql comes back as 0, because
        // x is 0 at w = 0, and r then keeps the value q_123l set.
        p.r = q != 0.0 ? l.wq * l.l / q : p.r;
        p.leff = l.l;
    } else {
        p.g = capacitor_g(c.mode, c.c, c.q, c.wq, w);
        p.leff = w != 0.0 ? p.x / w : l.l;
    }
    return p;
}

int u_plcq_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    const PairParts p = lc_parts(name, mode, w, v);
    // Read again because PairParts holds the product b = w * C, from which C cannot be recovered
    // at w = 0.
    const double c = real_at(v, 4);
    // This is y = C s + g + 1 / (Leff s + r) brought over the common denominator Leff s + r, which
    // gives the three numerator coefficients, highest power first.
    if (mode & kModeLaplace)
        return series_rational_form(name, {c * p.leff, c * p.r + p.leff * p.g, 1.0 + p.r * p.g}, {p.leff, p.r}, out);
    series_two_port(out, cplx(p.g, p.b) + cmprecip(cplx(p.r, p.x)));
    return 1;
}

int u_slcq_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    const PairParts p = lc_parts(name, mode, w, v);
    const double c = real_at(v, 4);
    if (mode & kModeLaplace)
        return series_rational_form(name, {c, p.g}, {c * p.leff, c * p.r + p.leff * p.g, 1.0 + p.r * p.g}, out);
    const cplx yc(p.g, p.b);
    // Written as yc / (1 + z yc) and not as 1 / (z + 1 / yc), because with a nonzero Qc yc is 0 at
    // w = 0 in modes 2 and 3 and has no reciprocal; y is then simply 0.
    series_two_port(out, cmpquot(yc, 1.0 + cplx(p.r, p.x) * yc));
    return 1;
}

int kRecip2[4] = {0, 1, 1, 0};
int kRecip4[16] = {0, 1, 2, 3, 1, 0, 3, 2, 2, 3, 0, 1, 3, 2, 1, 0};

} // namespace

int *generic_recip2(void *) { return kRecip2; }
int *generic_recip4(void *) { return kRecip4; }

// For modes 2 and 3 the loss is split into a dc and an ac part so that r at wq comes to wq * l /
// *q with rdc included. Mode 1 has that r at every w and uses rdc only when *q is 0. Callers must
// pass a copy of their Q, since *q is rewritten in modes 2 and 3 and when it is 0.
void q_123l(int mode, double l, double *q, double wq, double rdc, double w, double *r, double *x)
{
    const double t = std::fabs(w) <= 1.0 ? 0.0 : w;
    if ((mode == 2 || mode == 3) && *q != 0.0) {
        // A zero rdc is replaced by 5% of the loss at wq, but at least 1e-6 Ohm. For L = 1.2e-7, Q
        // = 50 and F = 3e8 the loss is 4.52 Ohm, so rdc becomes 0.226 Ohm.
        if (rdc == 0.0)
            rdc = std::max(0.05 * wq * l / *q, 1e-6);
        const double xl = wq * l, rq = xl / *q;
        double rac;
        if (mode == 2) {
            // Mode 2 adds the dc and ac parts directly, so the ac part is the plain difference,
            // 4.30 Ohm in that example. An rdc as large as the whole loss would leave nothing, and
            // the 1e-6 keeps the division by rac valid.
            rac = rq - rdc;
            if (!(rac > 0.0))
                rac = 1e-6;
        } else {
            const double d = rq * rq - rdc * rdc;
            rac = d > 0.0 ? std::sqrt(d) : 1e-6;
        }
        *q = xl / rac;
    }
    *x = t * l;
    // Modes 2 and 3 also get here when wq is 0, since xl / rac is then 0. The 1e-6 Ohm floor keeps
    // r nonzero for the division and for callers that invert r + jx.
    if (*q == 0.0) {
        *r = std::max(rdc, 1e-6);
        *q = *x / *r;
        return;
    }
    if (mode == 2) {
        const double d = l * std::sqrt(t * wq) / *q;
        *r = rdc + d;
        *x = t * l * (1.0 - 1.0 / *q) + d;
    } else if (mode == 3) {
        *r = std::sqrt(rdc * rdc + (t * l / *q) * (t * l / *q));
    } else {
        *r = wq * l / *q;
    }
}

USER_MODEL u_capq = {2, "CAPQ", "Lossy Capacitor with Quality Factor Mode 1, 2, or 3", 2, u_capq_params, 5,
                     kLumpedFlags, u_capq_eval, element_query, element_dispose, nullptr, generic_recip2, 2};
USER_MODEL u_indq = {2, "INDQ", "Lossy Inductor with Quality Factor Mode 1, 2, or 3", 2, u_indq_params, 6,
                     kLumpedFlags, u_indq_eval, element_query, element_dispose, nullptr, generic_recip2, 2};
// PLCQ and SLCQ share u_lcq_params, and lc_parts reads it by index for both, so moving an entry
// affects the two models at once.
USER_MODEL u_plcq = {2, "PLCQ", "Parallel Inductor-Capacitor with Q", 2, u_lcq_params, 10, kLumpedFlags,
                     u_plcq_eval, element_query, element_dispose, nullptr, generic_recip2, 4};
USER_MODEL u_slcq = {2, "SLCQ", "Series Inductor-Capacitor with Q", 2, u_lcq_params, 10, kLumpedFlags, u_slcq_eval,
                     element_query, element_dispose, nullptr, generic_recip2, 4};

} // namespace corva
