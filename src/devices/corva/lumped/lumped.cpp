// Lumped two-terminal elements whose loss is a quality factor Q given at a
// frequency, with a choice of how the loss follows frequency (Mode 1 constant
// loss, 2 growing as sqrt(f), 3 growing as f): a capacitor, an inductor, and
// the two inductor-capacitor pairs. Each is a series two-port (Y11 = Y22 = y,
// Y12 = Y21 = -y) and hands its admittance as a rational function of s to the
// time-domain record when asked.
#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <vector>

#include "devices/corva/corva.h"
#include "devices/line_element.h"
#include "devices/corva/lib_func.h"

namespace corva {

namespace {

constexpr unsigned kLumpedFlags = 0x51142;

// The arguments take def before lower, while the record stores lower first. Both are doubles, so a
// swapped pair at a call site would still compile.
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
    if (q == 0.0)
        return 1e-9;
    // The laws are scaled to agree at wq, where Q is given. At w = 4 wq modes 1, 2 and 3 give 1, 2
    // and 4 times wq * c / q. The fabs makes a negative w give the same conductance as a positive
    // one.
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

// The order must follow the indices in check_capacitor: value, Q, frequency, mode. Each string
// serves as a format with the component name as its single argument, so it needs exactly one %s.
const char *const kCapqTexts[4] = {"In component `%s': C <= 0.0", "In component `%s': Q <= 0.0",
                                   "In component `%s': F < 0.0", "In component `%s': Mode not equal 1, 2, or 3"};

int u_capq_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    const Capacitor c{real_at(v, 0), real_at(v, 1), kTwoPi * real_at(v, 2), integer_at(v, 3)};
    if (mode & kModeChanged)
        check_capacitor(name, c, kCapqTexts);
    if (mode & kModeLaplace) {
        const double g = w != 0.0 ? capacitor_g(c.mode, c.c, c.q, c.wq, w) : capacitor_g(1, c.c, c.q, c.wq, 0.0);
        // Coefficients run from the highest power of s down, so {C, g} over {1} means y = C s + g.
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
    Inductor l{real_at(v, 0), real_at(v, 1), kTwoPi * real_at(v, 2), real_at(v, 4), integer_at(v, 3)};
    if (mode & kModeChanged)
        check_inductor(name, l, kIndqTexts);
    // q_123l writes through its q argument, so it gets a copy and l keeps the Q the user gave.
    double q = l.q, r, x;
    q_123l(l.mode, l.l, &q, l.wq, l.rdc, w, &r, &x);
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
        warn_if(l.rdc < 0.0, kLcqInductorTexts[4], name);
    }
    PairParts p;
    double q = l.q;
    q_123l(l.mode, l.l, &q, l.wq, l.rdc, w, &p.r, &p.x);
    p.b = w * c.c;
    if ((mode & kModeLaplace) && w == 0.0) {
        p.g = capacitor_g(1, c.c, c.q, c.wq, 0.0);
        // This relies on q_123l having run first: in mode 1 q is still Ql and r is the full loss
        // at wq, while in modes 2 and 3 q was rewritten and r is the ac share of that loss.
        p.r = q != 0.0 ? l.wq * l.l / q : p.r;
        p.leff = l.l;
    } else {
        p.g = capacitor_g(c.mode, c.c, c.q, c.wq, w);
        // In mode 2 this differs from L away from wq. With Ql = 50 and no Rdc the rewritten q is
        // 52.6, and at a quarter of wq leff is about 1.019 L.
        p.leff = w != 0.0 ? p.x / w : l.l;
    }
    return p;
}

int u_plcq_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    const PairParts p = lc_parts(name, mode, w, v);
    const double c = real_at(v, 4);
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
    series_two_port(out, cmpquot(yc, 1.0 + cplx(p.r, p.x) * yc));
    return 1;
}

// In both tables entry (i, j) is i XOR j. For two ports that puts 0 on the diagonal and 1 off it,
// the same pattern as Y11 = Y22 and Y12 = Y21.
int kRecip2[4] = {0, 1, 1, 0};
int kRecip4[16] = {0, 1, 2, 3, 1, 0, 3, 2, 2, 3, 0, 1, 3, 2, 1, 0};

} // namespace

int *generic_recip2(void *) { return kRecip2; }
int *generic_recip4(void *) { return kRecip4; }

// The user's Q describes the total resistance at wq. Modes 2 and 3 first take rdc out of it and
// turn *q into the Q of the ac part alone; the laws at the end then add rdc back, so the total at
// wq is kept unless a 1e-6 floor steps in.
void q_123l(int mode, double l, double *q, double wq, double rdc, double w, double *r, double *x)
{
    // Up to 1 rad/s the inductor is treated as at dc: x becomes 0, and modes 2 and 3 with a
    // nonzero q are left with rdc as their resistance.
    const double t = std::fabs(w) <= 1.0 ? 0.0 : w;
    if ((mode == 2 || mode == 3) && *q != 0.0) {
        if (rdc == 0.0)
            rdc = std::max(0.05 * wq * l / *q, 1e-6);
        const double xl = wq * l, rq = xl / *q;
        double rac;
        if (mode == 2) {
            rac = rq - rdc;
            if (!(rac > 0.0))
                rac = 1e-6;
        } else {
            // Mode 3 combines the two parts as a root of squares, so the split is one too: a 4.52
            // Ohm loss with rdc = 0.226 Ohm leaves 4.518 Ohm.
            const double d = rq * rq - rdc * rdc;
            rac = d > 0.0 ? std::sqrt(d) : 1e-6;
        }
        *q = xl / rac;
    }
    *x = t * l;
    if (*q == 0.0) {
        *r = std::max(rdc, 1e-6);
        *q = *x / *r;
        return;
    }
    if (mode == 2) {
        // The sqrt(f) loss brings an equal reactance d with it. Taking t * l / *q off x cancels d
        // at wq, so the reactance there is still wq * l.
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
USER_MODEL u_plcq = {2, "PLCQ", "Parallel Inductor-Capacitor with Q", 2, u_lcq_params, 10, kLumpedFlags,
                     u_plcq_eval, element_query, element_dispose, nullptr, generic_recip2, 4};
USER_MODEL u_slcq = {2, "SLCQ", "Series Inductor-Capacitor with Q", 2, u_lcq_params, 10, kLumpedFlags, u_slcq_eval,
                     element_query, element_dispose, nullptr, generic_recip2, 4};

} // namespace corva

// ---- Chip capacitors -----------------------------------------------------------------
//
// A single-layer parallel-plate capacitor as the open-ended lossy line of its
// plates, and a multilayer chip capacitor as termination and bulk losses in
// series with an open-ended line whose loss and phase follow frequency, size
// and mounting. Both keep their frequency-independent values in a block.

namespace corva {

namespace {

constexpr unsigned kChipFlags = 0x81142;

ModelParamDef u_dicap_params[] = {
    {"W", "Width of metal plates and dielectric", "m", kDesign, USER_REAL, 1e-15, 0.002, 0, nullptr, nullptr},
    {"L", "Length of metal plates and dielectric", "m", kDesign, USER_REAL, 1e-15, 0.002, 0, nullptr, nullptr},
    {"T", "Thickness of dielectric", "m", kDesign, USER_REAL, 1e-20, 0.0001, 0, nullptr, nullptr},
    {"Er", "Dielectric constant", "1", kDesign, USER_REAL, 1e-05, 2.5, 0, nullptr, nullptr},
    {"TanDeL", "Dielectrc loss tagent value at 1 MHz", "1", kDesign, USER_REAL, 1e-15, 0.001, 0, nullptr, nullptr},
    {"R0", "Series resistance at 1 GHz", "Ohm", kDesign, USER_REAL, 1e-10, 0.01, 0, nullptr, nullptr},
    {"Temp", "Physical Temperature", "C", kTempAttr, kTempType, 1e-20, 27, 0, nullptr, nullptr},
};

ModelParamDef u_dilabmlc_params[] = {
    {"C0", "Nominal capacitance", "F", kDesign, USER_REAL, 1e-30, 2e-10, 0, nullptr, nullptr},
    {"TanDeL", "Dielectric loss tagent value at 1 MHz", "1", kDesign, USER_REAL, 1e-15, 0.001, 0, nullptr, nullptr},
    {"R0", "Bulk resistivity of termination at 1 MHz", "Ohm", kDesign, USER_REAL, 1e-10, 0.01, 0, nullptr, nullptr},
    {"Rt", "Termination loss resistance at 1 MHz", "Ohm", kDesign, USER_REAL, 1e-10, 0.01, 0, nullptr, nullptr},
    {"Re", "Electrode loss resistance per electrode at 1 GHz", "Ohm", kDesign, USER_REAL, 1e-10, 0.01, 0, nullptr,
     nullptr},
    {"Mount", "Mounting orientation: flat or edge", "1", kDesign, USER_REAL, 1e-10, 1, 0, nullptr, nullptr},
    {"Temp", "Physical Temperature", "C", kTempAttr, kTempType, 1e-20, 27, 0, nullptr, nullptr},
};

// z0 is in Ohm and f0 in Hz. Both follow from W, L, T and Er, so a change of any of these has to
// arrive with kModeChanged or the old values stay in use.
struct DicapBlock {
    double z0, f0;
};
// fr and fq are in GHz, unlike f0 in DicapBlock; ze is in Ohm and n is a plain number. They depend
// on C0 and Mount alone.
struct MlcBlock {
    double fr, n, ze, fq;
};

// The instance's block, made on its first evaluation (then a first
// evaluation whatever the mode); null after the report when memory is out,
// which fails the evaluation rather than ending the program.
template <typename Block> Block *chip_block(const char *name, void **saved, int *mode)
{
    // The cast is unchecked, so a saved pointer must come back with the Block type it was made
    // for.
    if (*saved)
        return static_cast<Block *>(*saved);
    // No constructor runs, so Block has to stay plain data, and memory from calloc has to be
    // released with free. On failure *saved stays null and a later evaluation tries again.
    Block *block = static_cast<Block *>(std::calloc(1, sizeof(Block)));
    if (!block) {
        PrintError(3, "Unable to allocate memory for component `%s'\n", name);
        return nullptr;
    }
    *saved = block;
    *mode |= kModeChanged;
    // The flag set through the mode pointer makes the caller fill the block within this same call;
    // otherwise it would divide by the zeros calloc left.
    return block;
}

// Long before 700 tanh has rounded to 1 or -1 in double precision, so the cut-off does not change
// the result. In u_dilabmlc_eval the argument passes 700 once f is 70 GHz above fr / 2.
double tanh_protect(double x) { return x < -700.0 ? -1.0 : x > 700.0 ? 1.0 : std::tanh(x); }

int u_dicap_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **saved)
{
    DicapBlock *block = chip_block<DicapBlock>(name, saved, &mode);
    if (!block)
        return kEvalFailed;
    const double width = real_at(v, 0), length = real_at(v, 1), t = real_at(v, 2), er = real_at(v, 3);
    const double tand = real_at(v, 4), r0 = real_at(v, 5);
    if (mode & kModeChanged) {
        warn_if(width < 0.0, "In component `%s': W < 0.0", name);
        warn_if(length < 0.0, "In component `%s': L < 0.0", name);
        warn_if(t < 0.0, "In component `%s': T < 0.0", name);
        warn_if(!(er > 1.0), "In component `%s': Er <= 1.0", name);
        warn_if(!(tand > 0.0), "In component `%s': TanDeL <= 0.0", name);
        warn_if(!(r0 > 0.0), "In component `%s': R0 <= 0.0", name);
        // For the defaults W = 0.002, T = 0.0001 and Er = 2.5, u is 0.05 and m is 0.097. That
        // brings eeff to 2.38, a little under Er, z0 to 12.2 Ohm and, with L = 0.002, f0 to 48.7
        // GHz.
        const double u = t / width, m = 0.222 * std::sqrt(u) + 0.947 * u;
        const double eeff = er * (1.0 + m * (0.94 / er + 0.06)) / (1.0 + m);
        block->z0 = 120.0 * kPi * u / std::sqrt(eeff);
        // f0 is the frequency at which the plates are half a wavelength long; 1.5e8 is half the
        // speed of light in m/s, rounded.
        block->f0 = 1.5e8 / (length * std::sqrt(eeff));
    }
    if (mode & kModeLaplace) {
        // The plate line's total capacitance and inductance, with R0 in
        // series: a series R-L-C whose resonance is the open line's first
        // (quarter-wave) series resonance, capacitive at DC.
        const double ct = (1.5e8 / block->f0) / (block->z0 * 299792458.0);
        // 1.5e8 / f0 gives back length * sqrt(eeff), which the block does not keep: 3.08 mm for
        // the defaults, hence ct = 0.84 pF and lt = 0.126 nH.
        const double lt = (1.5e8 / block->f0) * block->z0 / kLightSpeed;
        // The series inductance is 4 lt / pi^2, which puts the resonance at 1 / (4 sqrt(lt ct)),
        // that is f0 / 2 or 24.3 GHz for the defaults. The 0.0 in the numerator makes y vanish at
        // s = 0. TanDeL and w play no part in this form.
        return series_rational_form(name, {ct, 0.0}, {4.0 * lt * ct / (kPi * kPi), r0 * ct, 1.0}, out);
    }
    // theta is the phase length of the line: pi at f0 and pi / 2 at the quarter-wave point f0 / 2.
    // A negative w would make the square root in al a NaN.
    const double f = w / kTwoPi, theta = kPi * f / block->f0;
    const double al = (r0 / block->z0) * std::sqrt(f / 1e9) + theta * tand / 2.0;
    const double th = tanh_protect(al), ta = std::tan(theta);
    // This is tanh(al + j theta) / z0, the input admittance of an open line, written out with the
    // real tanh and tan.
    series_two_port(out, cmpquot(cplx(th, ta), cplx(1.0, th * ta) * block->z0));
    return 1;
}

int u_dilabmlc_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *,
                    void **saved)
{
    MlcBlock *block = chip_block<MlcBlock>(name, saved, &mode);
    if (!block)
        return kEvalFailed;
    const double c0 = real_at(v, 0), tand = real_at(v, 1), r0 = real_at(v, 2), rt = real_at(v, 3);
    const double re = real_at(v, 4), mount = real_at(v, 5);
    if (mode & kModeChanged) {
        warn_if(c0 < 0.0, "In component `%s': C0 < 0.0", name);
        warn_if(!(tand > 0.0), "In component `%s': TanDeL <= 0.0", name);
        warn_if(r0 < 0.0, "In component `%s': R0 < 0.0", name);
        warn_if(!(rt > 0.0), "In component `%s': Rt <= 0.0", name);
        warn_if(re < 1.0, "In component `%s': Re < 1.0", name);
        warn_if(mount < 1.0 || mount > 2.0, "In component `%s': Mount is not FLAT nor EDGE", name);
        // The power law takes C0 in pF. The default 2e-10 F is 200 pF, which gives fr = 0.979 GHz
        // at Mount 1 and twice that at Mount 2; n becomes 404.
        block->fr = 12.0 * std::pow(1e12 * c0, -0.473) * mount;
        block->n = 2e12 * c0 + 4.0;
        // 1e9 * c0 is C0 in nF, which goes with frequencies in GHz. Worked through, n drops out of
        // ze, which is 1 / (2 fr C0) or 2.55 Ohm for the default, and fq is just fr * n, about 396
        // GHz.
        const double c = 1e9 * c0 / block->n, lw = 1.0 / (4.0 * block->fr * block->fr * 1e9 * c0 * block->n);
        block->ze = std::sqrt(lw / c);
        block->fq = 1.0 / (2.0 * std::sqrt(lw * c));
    }
    if (mode & kModeLaplace) {
        // C0 in series with the bulk R0 and the inductance that resonates
        // with C0 at fr GHz.
        const double wr = kTwoPi * block->fr * 1e9;
        // The inductance implied here is 1 / (wr^2 C0), 0.13 nH for the default. TanDeL, Rt and Re
        // do not enter, and Mount does so through fr.
        return series_rational_form(name, {c0, 0.0}, {1.0 / (wr * wr), r0 * c0, 1.0}, out);
    }
    // The divisor is 2 pi times 1e9, so f is in GHz to match fr and fq, where u_dicap_eval works
    // in Hz.
    const double f = w / 6283185307.179586;
    // A smooth switch for the electrode loss, centred on fr / 2: it is 0.5 there, 0.12 at 0.1 GHz
    // below and 0.88 at 0.1 GHz above.
    const double t1 = (tanh_protect((f - block->fr / 2.0) / 0.1) + 1.0) / 2.0;
    const double theta = (f / block->fq) * kPi / 2.0, p = std::sin(theta) + 1.0;
    // Since fq = fr * n, the dielectric term equals (f / fr) * (pi / 2) * tand and does not depend
    // on n. Mount divides the whole sum, in addition to its effect through fr.
    const double al = ((f / block->fq) * block->n * (kPi / 2.0) * tand + (re / block->ze) * std::sqrt(f) * t1) / mount;
    // For the same reason bl is pi * p * f / fr. p stays near 1 while f is far below fq: 1.004 at
    // 1 GHz for the default C0.
    const double bl = (f * block->n / block->fq) * kPi * p;
    const cplx coth = cmprecip(std::tanh(cplx(al, bl)));
    // ze * coth is the input impedance of the open line, and the R0 and Rt terms are resistances
    // in series with it, so impedances are summed first and the total is inverted.
    const cplx z = (1.0 + std::sqrt(3.0 * f)) * r0 + std::sqrt(400.0 * f) * rt / block->n + block->ze * coth;
    series_two_port(out, cmprecip(z));
    return 1;
}

} // namespace

USER_MODEL u_dicap = {2, "DICAP", "Dielectric Labs Di-cap Capacitor", 2, u_dicap_params, 7, kChipFlags, u_dicap_eval,
                      element_query, element_dispose, nullptr, generic_recip2, 5};
USER_MODEL u_dilabmlc = {2, "DILABMLC", "Dielectric Labs Multi Layer Chip Capacitor", 2, u_dilabmlc_params, 7,
                         kChipFlags, u_dilabmlc_eval, element_query, element_dispose, nullptr, generic_recip2, 3};

} // namespace corva
