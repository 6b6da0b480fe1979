// PIN diodes in their small-signal (fixed-bias) form: the junction Rj || Cj
// in series with Rs and Ls. "PIN2" is the packaged diode with its package
// capacitance across it; "PIN" the chip diode mounted across a gap, its
// branch in series with a by-pass capacitor and the gap capacitance across
// both. Series two-ports whose admittance is rational in s, handed as such
// to the time-domain record.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/corva/corva.h"
#include "devices/line_element.h"
#include "devices/corva/lib_func.h"

namespace corva {

namespace {

// Turns the parameters of three two-port elements, PIN, PIN2 and unicap, into 2 x 2 admittance
// matrices. Each evaluator reads its values by row position in its parameter table, so the two
// must change together. The PIN pair computes afresh on each call and can hand over polynomial
// coefficients in s instead of numbers at one w. unicap reduces the board geometry to five lumped
// values and reuses them until the parameters change.
constexpr unsigned kPinFlags = 0x11142;

// The record takes the lower bound ahead of the default, the reverse of this helper's argument
// order.
constexpr ModelParamDef param(const char *name, const char *description, const char *unit, double def, double lower)
{
    return {name, description, unit, kDesign, USER_REAL, lower, def, 0.0, nullptr, nullptr};
}

// The diode's junction and series resistance, shared by both records.
#define JUNCTION_ROWS                                                                                                 \
    param("Cj", "Junction capacitance", "f", 1e-10, 1e-35), param("Rj", "Junction resistance", "ohm", 0.01, 1e-08), \
        param("Rs", "Diode series resistance", "ohm", 0.01, 1e-08),

ModelParamDef u_pin_params[] = {
    JUNCTION_ROWS
    param("Ls", "Bond wire inductance", "h", 1e-09, 1e-25),
    param("Cb", "By-pass capacitance", "f", 1e-10, 1e-35),
    param("Cg", "Capacitance of gap across which diode is connected", "f", 1e-10, 1e-35),
};

ModelParamDef u_pin2_params[] = {
    JUNCTION_ROWS
    param("Ls", "Diode series inductance", "h", 1e-09, 1e-25),
    param("Cp", "Package capacitance", "f", 1e-10, 1e-35),
};

// The diode branch Rs + jwLs + Rj / (1 + jwRjCj).
cplx diode_branch(double cj, double rj, double rs, double ls, double w)
{
    // Multiplying Rj / (1 + jwRjCj) through by the conjugate gives the real part tj and the
    // imaginary part -wRjCj tj. With wRjCj = 1 and Rj = 2 ohm, tj is 1 and the junction is 1 - j1
    // ohm.
    const double tj = rj / (1.0 + (w * rj * cj) * (w * rj * cj));
    return {rs + tj, w * ls - w * rj * cj * tj};
}

int u_pin2_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    const double cj = real_at(v, 0), rj = real_at(v, 1), rs = real_at(v, 2), ls = real_at(v, 3), cp = real_at(v, 4);
    if (mode & kModeLaplace) {
        const double u = ls + cj * rj * rs;
        // Coefficients run from the highest power of s down. The branch impedance is (CjRjLs s^2 +
        // u s + Rj + Rs) / (1 + CjRj s); its inverse plus sCp over one denominator gives these two
        // lists, which must describe the same circuit as the fixed-w path below.
        return series_rational_form(name, {cj * rj * ls * cp, cp * u, cp * (rj + rs) + cj * rj, 1.0},
                             {cj * rj * ls, u, rj + rs}, out);
    }
    series_two_port(out, cmprecip(diode_branch(cj, rj, rs, ls, w)) + cplx(0.0, w * cp));
    return 1;
}

int u_pin_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    const double cj = real_at(v, 0), rj = real_at(v, 1), rs = real_at(v, 2), ls = real_at(v, 3);
    const double cb = real_at(v, 4), cg = real_at(v, 5);
    if (mode & kModeLaplace) {
        const double u = ls + cj * rj * rs, q = cb * (rj + rs) + cj * rj;
        // The branch with Cb gives sCb (1 + CjRj s) over this cubic, and adding sCg raises the
        // numerator to fourth order. The trailing 0.0 is its constant term: the capacitors block
        // dc, so the admittance vanishes at s = 0.
        return series_rational_form(name, {cj * rj * ls * cb * cg, cb * cg * u, cj * rj * cb + cg * q, cb + cg, 0.0},
                             {cj * rj * ls * cb, cb * u, q, 1.0}, out);
    }
    const cplx zs = diode_branch(cj, rj, rs, ls, w);
    // This is the branch in series with Cb, written without 1 / (wCb), so that w = 0 gives 0 / 1
    // rather than a division by zero.
    const cplx y = cmpquot(cplx(0.0, w * cb), cplx(1.0 - w * cb * zs.imag(), w * cb * zs.real()));
    series_two_port(out, y + cplx(0.0, w * cg));
    return 1;
}

} // namespace

USER_MODEL u_pin = {2, "PIN", "PIN Diode, Chip Model", 2, u_pin_params, 6, kPinFlags, u_pin_eval, element_query,
                    element_dispose, nullptr, generic_recip2};
USER_MODEL u_pin2 = {2, "PIN2", "pin2 Diode, Packaged Model", 2, u_pin2_params, 5, kPinFlags, u_pin2_eval,
                     element_query, element_dispose, nullptr, generic_recip2};

} // namespace corva

// ---- unicap: the substrate-independent SMT capacitor --------------------------------
//
// A series Rlead-Ls-Cnom branch between the ports with a shunt capacitance at
// each port, all computed from the board: the part's land patterns, the
// line under it and the lines the lands connect to. Lengths are in mils as
// the parameters give them.

namespace corva {

namespace {

constexpr ModelParamDef smt(const char *name, const char *description, const char *unit, double def,
                            double lower = 1e-10)
{
    return {name, description, unit, kTempAttr, USER_REAL, lower, def, 0.0, nullptr, nullptr};
}

// Positions 0 to 12 are numbers, 13 and 14 strings; check_smt and smt_block index by them.
ModelParamDef u_unicap_params[] = {
    smt("Cnom", "Nominal capacitance", "F", 2e-10, 1e-20),
    smt("Er_sub", "Relative Dielectric Constant", nullptr, 5.33, 1e-20),
    smt("H_sub", "Substrate height", "mil", 60),
    smt("Rlead", "Parasitic Resistance", "Ohm", 0.01),
    smt("Lsa", "First coefficient of the Series Inductance", "pH", 0.01),
    smt("Lsb", "Second coefficient of the Series Inductance", "pH", 0.01),
    smt("Lsc", "Third coefficient of the Series Inductance", "mil", 0.01),
    smt("Width", "Transmission Line Width", "mil", 0.01),
    smt("Len_ei", "Equivalent Internal Electrical Length", "mil", 0.01),
    smt("LenLand1", "Length of Land-Pattern 1", "mil", 0.01),
    smt("Wcl1", "Width of the Transmission Line that Land-Pattern 1 is connected to", "mil", 0.01),
    smt("LenLand2", "Length of Land-Pattern 2", "mil", 0.01),
    smt("Wcl2", "Width of the Transmission Line that Land-Pattern 2 is connected to", "mil", 0.01),
    {"Conn1", "Type of connection of Land-Pattern 1: 'series' or 'shunt'", nullptr, 0x5, USER_STRING, 0, 0, 0, nullptr,
     nullptr},
    {"Conn2", "Type of connection of Land-Pattern 2: 'series' or 'shunt'", nullptr, 0x5, USER_STRING, 0, 0, 0, nullptr,
     nullptr},
};

// The frequency-independent values of an instance.
struct SmtBlock {
    // In farads, henries and ohms, though the parameters come in mils and pH. The block is
    // allocated with malloc, which runs no constructor, so the members must stay plain.
    double c1, c2, ls, rs, cs;
};

const char *text_at(const UserParamValue *v, int i) { return v[i].type == USER_STRING ? v[i].value.text : nullptr; }

bool is_text(const char *text, const char *word) { return text && std::strcmp(text, word) == 0; }

// Only reports: each failing rule prints its own message and the evaluation goes on with the
// values as given.
void check_smt(const char *name, const UserParamValue *v)
{
    struct Rule {
        int index;
        bool strict; // not above 0 (rather than below 0) draws the warning
        const char *text;
    } rules[] = {
        {0, false, "In component `%s': Cnom < 0.0"},     {1, true, "In component `%s': Er <= 0.0"},
        {2, false, "In component `%s': H < 0.0"},        {7, false, "In component `%s': Width < 0.0"},
        {8, false, "In component `%s': Len_ei < 0.0"},   {9, true, "In component `%s': LenLand1 <= 0.0"},
        {10, true, "In component `%s': Wcl1 <= 0.0"},    {11, true, "In component `%s': LenLand2 <= 0.0"},
        {12, true, "In component `%s': Wcl2 <= 0.0"},    {3, false, "In component `%s': Rlead < 0.0"},
    };
    for (const Rule &r : rules) {
        const double x = real_at(v, r.index);
        // Written as !(x > 0.0), the strict test also reports a NaN, which x < 0.0 lets through.
        if (r.strict ? !(x > 0.0) : x < 0.0)
            PrintError(1, r.text, name);
    }
    for (int k = 0; k < 2; ++k) {
        const char *conn = text_at(v, 13 + k);
        if (conn && !is_text(conn, "series") && !is_text(conn, "shunt"))
            PrintError(1, k == 0 ? "In component `%s': Conn1 is not 'series' nor 'shunt'"
                                 : "In component `%s': Conn2 is not 'series' nor 'shunt'",
                       name);
    }
}

// Linear interpolation at e between a at c and b at d, upper point first: int_coef(1.295, 1.11,
// 2.5, 1, 1.75) is 1.11 + 0.185 * 0.5 = 1.2025.
double int_coef(double a, double b, double c, double d, double e) { return b + (a - b) * (e - d) / (c - d); }

void calculate_Ks(double *k, double er)
{
    static const double kEr[5] = {1, 2.5, 4.2, 9.6, 16};
    static const double kSets[6][5] = {{1.11, -0.2892, 0.1815, -0.0033, -0.054},
                                       {1.295, -0.2817, 0.1367, -0.0133, -0.0267},
                                       {1.443, -0.2535, 0.1062, -0.026, -0.0073},
                                       {1.738, -0.2538, 0.1308, -0.0087, -0.0113},
                                       {1.938, -0.2233, 0.1317, -0.0267, -0.0147},
                                       {2.403, -0.222, 0.217, -0.024, -0.084}};
    // Rows 0 to 4 of kSets belong to the five kEr points; row 5 serves alone for er below 1, from
    // 16 up, or NaN, which the negated test catches.
    if (!(er >= 1.0) || er >= 16.0) {
        for (int i = 0; i < 5; ++i)
            k[i] = kSets[5][i];
        return;
    }
    // Finds the segment with kEr[s] <= er < kEr[s + 1]. For er = 5.33 it stops at s = 2, so k[0]
    // is 1.443 + 0.295 * 1.13 / 5.4, about 1.505.
    int s = 0;
    while (s < 3 && er >= kEr[s + 1])
        ++s;
    for (int i = 0; i < 5; ++i)
        k[i] = int_coef(kSets[s + 1][i], kSets[s][i], kEr[s + 1], kEr[s], er);
}

// A quartic in log10(w / h), used as a power of ten, so both must be positive. At w = h only k[0]
// counts: 60 mil with k[0] = 1.505 gives about 4.9e-14 F.
double Cmo(double h, double w, const double *k)
{
    const double l = std::log10(w / h);
    return w * 2.54e-17 * std::pow(10.0, k[0] + l * (k[1] + l * (k[2] + l * (k[3] + l * k[4]))));
}

// Capacitance of a width step from the narrower line wn to the wider ww. The caller orders the
// pair, which keeps 1 - wn / ww from going negative; equal widths or er = 1 give 0.
double Cstep(double c0, double wn, double ww, double zw, double zn, double er)
{
    return std::log10(er) * (1.0 - wn / ww) * (zn / zw) * (zn / zw) * c0;
}

void smt_block(const UserParamValue *v, SmtBlock *block)
{
    const double er = real_at(v, 1), h = real_at(v, 2), w = real_at(v, 7), len_ei = real_at(v, 8);
    const double lands[2] = {real_at(v, 9), real_at(v, 11)}, widths[2] = {real_at(v, 10), real_at(v, 12)};
    double cp, lp;
    subs_parameters(er, h, w, &cp, &lp);
    block->ls = lp * (lands[0] + lands[1]) + 1e-12 * (real_at(v, 4) + real_at(v, 5) * std::log(h + real_at(v, 6)));
    const double zo = calc_zo(er, w / h);
    double k[5];
    calculate_Ks(k, er);
    double c[2];
    for (int i = 0; i < 2; ++i) {
        // A shunt land keeps these three tiny values, 3e-18 F in all, beside its own cp * length.
        // Any other connection, a missing string included, replaces all three.
        double co = 1e-18, cst = 1e-18, cint = 1e-18;
        if (!is_text(text_at(v, 13 + i), "shunt")) {
            co = Cmo(h, widths[i], k);
            const double zi = calc_zo(er, widths[i] / h);
            cst = w < widths[i] ? Cstep(co, w, widths[i], zi, zo, er) : Cstep(co, widths[i], w, zo, zi, er);
            cint = cp * len_ei;
        }
        c[i] = cp * lands[i] + co + cst + cint;
    }
    block->c1 = c[0];
    block->c2 = c[1];
    block->rs = real_at(v, 3);
    block->cs = real_at(v, 0);
}

int u_unicap_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **saved)
{
    SmtBlock *block = static_cast<SmtBlock *>(*saved);
    // The checks and the geometry run on the first call and after a parameter change, so a
    // frequency sweep repeats neither the warnings nor the logarithms.
    if ((mode & kModeChanged) || !block) {
        check_smt(name, v);
        if (!block) {
            block = static_cast<SmtBlock *>(std::malloc(sizeof(SmtBlock)));
            if (!block) {
                // The run fails with the report; the program goes on to its end.
                PrintError(3, "Unable to allocate memory for component\n                 %s\n", name);
                return kEvalFailed;
            }
            *saved = block;
        }
        smt_block(v, block);
    }
    const cplx ys = cmprecip(cplx(block->rs, w * block->ls - 1.0 / (w * block->cs)));
    // c1 and c2 can differ, so the entries are written one by one instead of through
    // series_two_port; the shunt capacitances enter the diagonal only.
    put(out, 2, 0, 0, ys + cplx(0.0, w * block->c1));
    put(out, 2, 1, 1, ys + cplx(0.0, w * block->c2));
    put(out, 2, 0, 1, -ys);
    put(out, 2, 1, 0, -ys);
    return 1;
}

} // namespace

void subs_parameters(double er, double h, double w, double *cp, double *lp)
{
    // The results are farads and henries per mil of line. The er factor in cp runs from (er + 1) /
    // 2 for a very narrow line to er for a very wide one; at h = w and er = 5.33 it is about
    // 3.765.
    const double u = h / w;
    *cp = (w * (0.23 / h + 0.0015) + (1.9729 / h + 0.3346)) *
          ((er - 1.0) / (2.0 * std::sqrt(12.0 * u + 1.0)) + (er + 1.0) / 2.0) * 1e-15;
    // At w = kPi * h, g is 0 and lp is just its constant, 5.58108e-12.
    const double g = std::log(kPi * u);
    *lp = ((3.7225 - 0.00307 * w) * (g + 0.184 * g * g + 0.011 * g * g * g - 0.012 * g * g * g * g -
                                     0.0089 * g * g * g * g * g) +
           5.58108) *
          1e-12;
}

double calc_zo(double er, double r)
{
    // r is width over height; exactly 3.3 takes the narrow-line form below. There the er
    // correction vanishes at er = 1, so r = 1 gives 59.95 * ln(4 + sqrt(18)), about 126.5 ohm.
    if (r > 3.3) {
        const double b = r / 2.0;
        return (376.67695916541624 / (2.0 * std::sqrt(er))) /
               (b + std::log(4.0) / kPi + (std::log(1.6767728933143764) / (2.0 * kPi)) * (er - 1.0) / (er * er) +
                ((er + 1.0) / (2.0 * kPi * er)) * (std::log(4.269867110615716) + std::log(b + 0.94)));
    }
    return (119.9 / std::sqrt(2.0 * (er + 1.0))) *
           (std::log(4.0 / r + std::sqrt(16.0 / (r * r) + 2.0)) -
            ((er - 1.0) / (er + 1.0)) * (std::log(kPi / 2.0) + std::log(4.0 / kPi) / er) / 2.0);
}

// The 15 must follow the row count of u_unicap_params, strings included.
USER_MODEL u_unicap = {2, "unicap", "Substrate Independent Model for SMT Capacitors", 2, u_unicap_params, 15, 0x1142,
                       u_unicap_eval, element_query, element_dispose, nullptr, generic_recip2, 3};

} // namespace corva
