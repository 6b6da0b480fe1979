// The coplanar waveguide elements: CPW, the line on a substrate of finite
// height, and CPWG with a ground plane under it; CPWCGAP, a gap in the
// centre conductor (series and shunt capacitances); and the one-terminal
// lines CPWEF (open end with its fringing capacitance), CPWEGAP (end gap
// towards the ground plane), CPWOC and CPWSC (open and grounded stubs, the
// grounded one with its end inductance). The lines carry conductor loss blended
// from the strip's resistance into the skin effect (scaled by the
// roughness), and dielectric loss; the ends turn into extra line length in
// the time domain.
#include <cmath>

#include "devices/corva/coplanar/cpw_lib.h"
#include "devices/line_calculator.h"

namespace corva {

namespace {

// Evaluates the coplanar elements from their parameter tables and registers each as a USER_MODEL.
// An evaluator runs inside cpw_evaluate, which supplies the substrate and a saved block; range
// checks and conformal maps run only when the block has to be recomputed, while losses are worked
// out afresh at each frequency. The mode bits then choose the form of the answer: figures for the
// line calculator, a time-domain record, or admittances written to out. Evaluators read parameters
// by column number, so the tables, the range rows and the indices in the code have to change
// together.
constexpr double kDegrees = 57.29577951308232;
constexpr double kNeperToDb = 8.685889638;
constexpr double kLight = 2.997925e8;
constexpr int kModeSParameters = 0x4000;

constexpr ModelParamDef cpw_real(const char *name, const char *description, double def)
{
    return {name, description, "m", kDesign, USER_REAL, 1e-20, def, 0.0, nullptr, nullptr};
}
constexpr ModelParamDef cpw_subst()
{
    return {"Subst", "Coplanar waveguide substrate", nullptr, kModeWord, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr};
}
constexpr ModelParamDef cpw_temp()
{
    return {"Temp", "Physical temperature", "C", kTempAttr, kTempType, 1e-20, 27.0, 0.0, nullptr, nullptr};
}

// The evaluators rely on the column order: W is 0, G is 1 and L is 2 for the lines and most stubs.
// Substrate and temperature come last, so the leading columns can be checked as plain reals.
constexpr const char *kGapToGround = "Gap (spacing) between conductor and ground plane";
std::array<ModelParamDef, 5> u_cpw_params = {cpw_real("W", "Center conductor width", 25.0),
                                             cpw_real("G", kGapToGround, 5.0),
                                             cpw_real("L", "Center conductor length", 100.0), cpw_subst(), cpw_temp()};
std::array<ModelParamDef, 5> u_cpwg_params = u_cpw_params;
std::array<ModelParamDef, 5> u_cpwcgap_params = {
    cpw_real("W", "Center conductor width", 25.0), cpw_real("G", "Gap between center conductor and ground plane", 5.0),
    cpw_real("S", "Length of gap between ends of center conductors", 5.2), cpw_subst(), cpw_temp()};
constexpr const char *kStubGap = "Gap (spacing) between center conductor and ground plane";
std::array<ModelParamDef, 5> stub_params()
{
    return {cpw_real("W", "Center conductor width", 25.0), cpw_real("G", kStubGap, 5.0),
            cpw_real("L", "Center conductor length", 100.0), cpw_subst(), cpw_temp()};
}
std::array<ModelParamDef, 5> u_cpwef_params = stub_params();
std::array<ModelParamDef, 5> u_cpwoc_params = stub_params();
std::array<ModelParamDef, 5> u_cpwsc_params = stub_params();
// S takes column 2 here and pushes L to column 3; u_stub_eval allows for this through kL.
std::array<ModelParamDef, 6> u_cpwegap_params = {
    cpw_real("W", "Center conductor width", 25.0), cpw_real("G", kStubGap, 5.0),
    cpw_real("S", "Gap between end of center conductor and ground plane", 5.2),
    cpw_real("L", "Center conductor length", 5.0), cpw_subst(), cpw_temp()};

// The frame of an evaluation: the substrate, the saved block, then body.
template <typename Block, typename Body>
int cpw_evaluate(const char *instance, const char *model, int mode, const void *data, void **saved, Body body)
{
    // The body gets the substrate, the typed block and the recompute flag. It must fill the block
    // when the flag is set, because later calls read it without recalculating, and return false
    // once an error has been reported.
    return evaluate_on_substrate<Block>(cpw_substrate, instance, model, mode, data, saved, body);
}

// Has to pass before real_at is used on these columns. count runs up to and including L, which
// leaves out the substrate and temperature columns behind it.
bool all_real(const UserParamValue *v, int count)
{
    for (int i = 0; i < count; ++i)
        if (verify_parameter(&v[i], USER_REAL))
            return false;
    return true;
}

// Returns false so that a failed map can be reported and passed up in one return statement.
bool arithmetic_error(const char *name)
{
    PrintError(2, "%s: Arithmetic error occured", name);
    return false;
}

// The line's static part: Z0, eeff (thickness-corrected) and Kc.
struct CpwLine {
    // None of these depends on frequency, which is why they can be kept in the saved block across
    // a sweep; line_at adds the part that does.
    double z0, eeff, kc;
};

// The keys of a coplanar range table beyond the parameters (W 0, G 1, S 2):
// the substrate's height and the gap's recommended top.
enum CpwKey { kCpwH = -1, kCpwGapTop = -2 };

// The ranges of a coplanar line: W recommended up to 20 H (the grounded
// line 10 H), G from W/8 to min(4.5 W, 10 H - W/2) (grounded 5 H), both
// above 0.
constexpr RangeRow kCpwRanges[] = {
    {"W", 0, 1, {0.0}, {20.0, kCpwH}, 0, {0.0}, 1, {0.0}, 0},
    {"G", 1, 2, {0.125, 0}, {1.0, kCpwGapTop}, 0, {0.0}, 1, {0.0}, 0},
};
constexpr RangeRow kCpwgRanges[] = {
    {"W", 0, 1, {0.0}, {10.0, kCpwH}, 0, {0.0}, 1, {0.0}, 0},
    {"G", 1, 2, {0.125, 0}, {1.0, kCpwGapTop}, 0, {0.0}, 1, {0.0}, 0},
};
// The gap of a coupled gap or an end gap: both strips positive and S
// recommended within 1 to 1.4 W.
constexpr RangeRow kCpwGapRanges[] = {
    {"W", 0, 6, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"G", 1, 6, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"S", 2, 2, {1.0, 0}, {1.4, 0}, 0, {0.0}, 1, {0.0}, 0},
};

// A coplanar range table on the instance's values and the substrate, g_max H
// setting the gap's top.
template <size_t N>
bool cpw_ranges(const char *name, const RangeRow (&rows)[N], const UserParamValue *v, const CpwSubstrate &s,
                double g_max = 0.0)
{
    // Keys of 0 and above are parameter columns, the negative ones are values worked out from the
    // substrate. g_max matters only to rows that use kCpwGapTop, so the gap table can leave it at
    // 0.
    const auto value_of = [v, &s, g_max](int key) {
        switch (key) {
        case kCpwH:
            return s.h;
        case kCpwGapTop: {
            const double W = real_at(v, 0);
            // With W = 25 um, H = 10 um and g_max = 10 this is min(112.5, 100 - 12.5) = 87.5 um;
            // the grounded line's g_max of 5 gives 37.5 um.
            return std::min(4.5 * W, g_max * s.h - W / 2.0);
        }
        default:
            return real_at(v, key);
        }
    };
    return check_ranges(name, rows, value_of) != 0;
}

bool line_calc(const char *name, double W, double G, const CpwSubstrate &s, bool grounded, CpwLine *line)
{
    if (!(grounded ? z_e_cpwg(s.h, s.er, W, G, &line->z0, &line->eeff)
                   : z_e_cpw(s.h, s.er, W, G, &line->z0, &line->eeff)))
        return arithmetic_error(name);
    // The thickness correction must stand between the map and catt: catt compares its own
    // corrected line with the values passed in, and the discontinuity formulas later read the same
    // corrected pair.
    cpwthk(s.t, G, &line->z0, &line->eeff);
    if (!catt(s.h, W, G, line->z0, line->eeff, s.t, s.er, grounded, &line->kc))
        return arithmetic_error(name);
    return true;
}

// The lossy line at w: Zc and gamma per metre, with the attenuations.
struct CpwLineAt {
    cplx zc;
    double alpha, beta, ac, ad;
};
CpwLineAt line_at(const CpwLine &line, double W, const CpwSubstrate &s, double w)
{
    // Roughness scales only the skin-effect attenuation. cpw_loss comes afterwards and blends in
    // the strip's resistance, which therefore stays unscaled. ac and ad are kept apart because
    // z0_gamma takes them separately and the line calculator needs their sum.
    double ka = surface_res(w, s.rho) * line.kc;
    if (s.rough != 0.0)
        ka *= lbr_hbrgh(w, s.rho, s.rough);
    CpwLineAt at;
    at.ac = cpw_loss(ka, line.z0, W, s.t, s.rho, w);
    at.ad = datt(line.eeff, s.er, s.tand, w);
    double zr, zi;
    z0_gamma(line.z0, line.eeff, at.ac, at.ad, w, &zr, &zi, &at.alpha, &at.beta);
    at.zc = {zr, zi};
    return at;
}

// ---- CPW and CPWG -------------------------------------------------------------------

template <bool grounded>
int u_cpw_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return cpw_evaluate<CpwLine>(
        name, grounded ? "CPWG" : "CPW", mode, data, saved,
        [&](const CpwSubstrate &s, CpwLine &line, bool recompute) {
            if (!all_real(v, 3))
                return false;
            const double W = real_at(v, 0), G = real_at(v, 1), L = real_at(v, 2);
            // The recompute test comes first, so a call that finds a valid block skips both the
            // range reports and the maps.
            if (recompute &&
                (!cpw_ranges(name, grounded ? kCpwgRanges : kCpwRanges, v, s, grounded ? 5.0 : 10.0) ||
                 !line_calc(name, W, G, s, grounded, &line)))
                return false;
            // The replacement has to come before line_at, since the losses, the complex impedance
            // and gamma are all taken at this w.
            if (mode & kModeLineForm)
                w = ml_line_form_w(w);
            const CpwLineAt at = line_at(line, W, s, w);
            // The calculator branch stores its figures and leaves out untouched; it is tested
            // before the time-domain form and so wins if both bits are set.
            if (mode & kModeLineCalc) {
                VadoZedaStore(0, line.z0);
                // Phase in degrees from the lossless eeff: L = 1 mm, eeff = 6.95 and w = 6.2832e10
                // give about 0.553 rad, or 31.7 degrees.
                VadoZedaStore(3, std::sqrt(line.eeff) * w * L * kDegrees / kLight);
                VadoZedaStore(8, line.eeff);
                VadoZedaStore(4, (at.ac + at.ad) * L * kNeperToDb);
                // The skin depth sqrt(2 rho / (w mu)), written as a reciprocal. The floor of 1e-6
                // stops the division by zero at w = 0 and caps the depth at 1e6 m.
                VadoZedaStore(11, 1.0 / std::max(std::sqrt(w * s.mur * 1.2566370614359173e-6 / (2.0 * s.rho)), 1e-6));
                return true;
            }
            const double al = at.alpha * L, bl = at.beta * L;
            if (mode & kModeLineForm) {
                // The converter is given the exponent -gamma L, hence both minus signs, and the
                // delay of the lossless line as a separate argument.
                TLtoArbConv1(at.zc, cplx(-al, -bl), std::sqrt(line.eeff) * L / kLight,
                             reinterpret_cast<ArbConv *>(out), kMlDelayGiven);
                return true;
            }
            tem_to_y(temlin(at.zc.real(), at.zc.imag(), al, bl), 2, 0, out);
            return true;
        });
}

// ---- CPWCGAP ------------------------------------------------------------------------

struct GapBlock {
    // Farads. The gap has no loss, so these two numbers describe it at each frequency and in the
    // Laplace form alike.
    double cs, cp;
};

int u_cpwcgap_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                   void **saved)
{
    return cpw_evaluate<GapBlock>(
        name, "CPWCGAP", mode, data, saved, [&](const CpwSubstrate &s, GapBlock &b, bool recompute) {
            if (!all_real(v, 3))
                return false;
            const double W = real_at(v, 0), G = real_at(v, 1), S = real_at(v, 2);
            if (recompute) {
                if (!cpw_ranges(name, kCpwGapRanges, v, s))
                    return false;
                double z0, eeff;
                if (!z_e_cpw(s.h, s.er, W, G, &z0, &eeff))
                    return arithmetic_error(name);
                // ctr works from Z0 and eeff, so the thickness correction has to be applied to
                // them first. Neither catt nor line_at is needed, as the element has no length.
                cpwthk(s.t, G, &z0, &eeff);
                ctr(W, G, S, s.t, z0, eeff, &b.cs, &b.cp);
            }
            if (mode & kModeLaplace) {
                // The admittance form is the only one the framework asks for;
                // a request in S form is refused by name.
                if (mode & kModeSParameters) {
                    PrintError(2, "In component `%s': the gap has no time-domain form in S-parameters.", name);
                    return false;
                }
                // The same network as the admittances below with s in place of jw: the first
                // coefficient multiplies s, the constant term is 0 and the denominator is 1.
                return ml_symmetric_laplace(name, {b.cs + b.cp, 0.0}, {-b.cs, 0.0}, {1.0}, 0, out) == 1;
            }
            // At or below 1 rad/s the gap is an open circuit and the matrix is zero. The stubs
            // instead raise such a w to 1, because they go on to divide by beta.
            const double x = w > 1.0 ? w : 0.0;
            // A pi of two shunt Cp joined by the series Cs. With Cs = 10 fF, Cp = 5 fF and w =
            // 1e11 the diagonal is j1.5 mS and the off-diagonal terms are -j1 mS.
            put(out, 2, 0, 0, cplx(0.0, x * (b.cs + b.cp)));
            put(out, 2, 1, 1, cplx(0.0, x * (b.cs + b.cp)));
            put(out, 2, 0, 1, cplx(0.0, -x * b.cs));
            put(out, 2, 1, 0, cplx(0.0, -x * b.cs));
            return true;
        });
}

// ---- CPWEF, CPWEGAP, CPWOC, CPWSC ---------------------------------------------------

enum class End { OpenEffect, EndGap, Open, Short };

// Holds what stays constant over frequency. The unit of end depends on the element: farads for the
// two capacitive ends, henries for the short, and 0 for the plain open stub.
struct StubBlock {
    CpwLine line;
    double end; // Coc, Ceg or Lsc
};

template <End end>
int u_stub_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    // Indexed by the value of End, so the names must keep the order of the enumerators.
    static constexpr const char *kModels[] = {"CPWEF", "CPWEGAP", "CPWOC", "CPWSC"};
    constexpr bool gap = end == End::EndGap;
    constexpr int kL = gap ? 3 : 2;
    return cpw_evaluate<StubBlock>(
        name, kModels[static_cast<int>(end)], mode, data, saved,
        [&](const CpwSubstrate &s, StubBlock &b, bool recompute) {
            if (!all_real(v, kL + 1))
                return false;
            const double W = real_at(v, 0), G = real_at(v, 1), L = real_at(v, kL);
            if (recompute) {
                // The line's own table covers W and G. CPWEGAP adds just the S row of the gap
                // table, index 2, which recommends S between W and 1.4 W; inserting a row above it
                // would check the wrong parameter.
                if (!cpw_ranges(name, kCpwRanges, v, s, 10.0) ||
                    (gap && !check_ranges(name, &kCpwGapRanges[2], 1, [v](int key) { return real_at(v, key); })) ||
                    !line_calc(name, W, G, s, false, &b.line))
                    return false;
                const CpwLine &l = b.line;
                // Read after line_calc has filled the block, since the end formulas need the
                // corrected Z0 and eeff. The 0 of the open stub goes through term_tem_cap as no
                // capacitance at all.
                b.end = end == End::OpenEffect ? openn(W, l.eeff, G)
                        : gap                 ? endd(W, G, real_at(v, 2), s.t, l.z0, l.eeff)
                        : end == End::Short   ? shortt(W, G, l.z0, l.eeff)
                                              : 0.0;
            }
            // Written as a negated comparison so that a NaN is raised to 1 as well. A zero w would
            // give beta = 0, by which the length correction divides.
            if (!(w > 1.0))
                w = 1.0;
            if (mode & kModeLineForm)
                w = ml_line_form_w(w);
            const CpwLineAt at = line_at(b.line, W, s, w);
            if (mode & kModeLineForm) {
                // The end as extra line length at this frequency.
                double length = L;
                // A shorted line has the reactance Z tan(beta l), set equal to wL; an open one has
                // the susceptance tan(beta l)/Z, set equal to wC. For the open end, Z = 50 ohm and
                // wC = 2 mS give atan(0.1) = 0.0997 rad, which at beta = 1000 rad/m adds about 0.1
                // mm.
                if (end == End::Short)
                    length += std::atan(w * b.end / at.zc.real()) / at.beta;
                else if (end != End::Open)
                    length += std::atan(at.zc.real() * b.end * w) / at.beta;
                ArbConv *arb = reinterpret_cast<ArbConv *>(out);
                TLStubtoArbConv(at.zc, -cplx(at.alpha, at.beta) * length, std::sqrt(b.line.eeff) * length / kLight, arb,
                                end == End::Short ? 1 : 0);
                // TLStubtoArbConv is passed no flag for the delay, unlike TLtoArbConv1, so it is
                // set on the record here.
                arb->time_domain_flags = kMlDelayGiven;
                return true;
            }
            // In the frequency domain the line keeps its true length L and the end is attached as
            // a lumped element, so the length correction above must not be applied here too.
            const LineResult line = temlin(at.zc.real(), at.zc.imag(), at.alpha * L, at.beta * L);
            cplx yin;
            if (!(end == End::Short ? term_tem_ind(b.end, w, line, &yin) : term_tem_cap(b.end, w, line, &yin)))
                return arithmetic_error(name);
            put(out, 1, 0, 0, yin);
            return true;
        });
}


// ---- CPWCPL2 and CPWCPL4 ------------------------------------------------------------

std::array<ModelParamDef, 6> u_cpwcpl2_params = {
    cpw_real("W", "Center conductor width", 25.0), cpw_real("G", "Gap between center conductor and ground plane", 5.0),
    cpw_real("S", "Gap between the two center conductors", 10.0), cpw_real("L", "Center conductor length", 50.0),
    cpw_subst(), cpw_temp()};
// The inner conductors' columns 3 and 4 push L to column 5, against 3 for the two-conductor
// coupler; kL in u_cpwcpl_eval follows this.
std::array<ModelParamDef, 8> u_cpwcpl4_params = {
    cpw_real("W", "Width of outer center conductors", 25.0),
    cpw_real("G", "Gap (spacing) between outer center conductors and ground planes", 5.0),
    cpw_real("S", "Gap between outer and inner center conductors", 5.0),
    cpw_real("Wi", "Width of inner center conductors", 5.0), cpw_real("Si", "Gap between inner center conductors", 5.0),
    cpw_real("L", "Center conductor length", 50.0), cpw_subst(), cpw_temp()};

// A width or gap out of its legal range has been reported by check_range,
// which ends the run; only under the line calculator, where reports are
// silent, it takes the value `forced` (written into the instance) and the
// set-up goes on.
bool positive_or_forced(const char *name, UserParamValue *v, int column, const char *label, double forced,
                        const char *warning, double *value)
{
    if (check_range(name, label, *value, 6, 0.0, 0.0, 0, 0.0, 1, 0.0, 0))
        return true;
    if (!VadoZedaSuppressError())
        return false;
    *value = forced;
    // Both copies are changed: the caller computes with *value, while later reads of the instance
    // through real_at see the stored one. The type is set as well, so that the stored number
    // counts as a real.
    v[column].type = USER_REAL;
    v[column].value.real = forced;
    PrintError(1, warning, name);
    return true;
}

template <bool four>
int u_cpwcpl_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    constexpr int kL = four ? 5 : 3;
    return cpw_evaluate<CpwPair>(
        name, four ? "CPWCPL4" : "CPWCPL2", mode, data, saved, [&](const CpwSubstrate &s, CpwPair &p, bool recompute) {
            if (!all_real(v, kL + 1))
                return false;
            if (recompute) {
                double W = real_at(v, 0), G = real_at(v, 1), S = real_at(v, 2);
                // The order matters, because a forced value is taken from a dimension already
                // settled: W and S fall back on G, then Wi on W and Si on S. With W = 0 and G = 5
                // um, W becomes 5 um, and a bad Wi would follow it. G has no substitute, so a bad
                // G ends the set-up.
                if (!positive_or_forced(name, v, 0, "W", G, "%s: Forcing width to be within range", &W) ||
                    !check_range(name, "G", G, 6, 0.0, 0.0, 0, 0.0, 1, 0.0, 0) ||
                    !positive_or_forced(name, v, 2, "S", G, "%s: Forcing initial gap to be within range", &S))
                    return false;
                int ok;
                if (four) {
                    double Wi = real_at(v, 3), Si = real_at(v, 4);
                    if (!positive_or_forced(name, v, 3, "WI", W, "%s: Forcing inner width to be within range", &Wi) ||
                        !positive_or_forced(name, v, 4, "SI", S, "%s: Forcing inner gap to be within range", &Si))
                        return false;
                    // cup4 takes each gap before its width, so Si and Wi are passed in the reverse
                    // of their table order; both are doubles and a swap would compile. It takes no
                    // substrate height.
                    ok = cup4(s.er, s.t, G, S, W, Si, Wi, &p);
                } else {
                    ok = cup2(s.h, s.er, s.t, G, S, W, &p);
                }
                if (!ok)
                    return arithmetic_error(name);
            }
            if (mode & kModeLineForm)
                w = ml_line_form_w(w);
            const double L = real_at(v, kL);
            // One surface resistance serves both modes, and ke and ko turn it into their separate
            // attenuations. cpw_loss is not used here, so the strip's low-frequency resistance is
            // not blended in as it is for the single lines.
            double rs = surface_res(w, s.rho);
            if (s.rough != 0.0)
                rs *= lbr_hbrgh(w, s.rho, s.rough);
            const double ace = rs * p.ke, aco = rs * p.ko;
            double ade, ado;
            datt_pair(s.er, s.tand, p.ee, p.eo, w, &ade, &ado);
            const double ae = ace + ade, ao = aco + ado;
            // Ze = 60 and Zo = 40 ohm store a mean impedance of sqrt(2400) = 49.0 ohm and a
            // coupling of 20 log10(20/100) = -14.0 dB. The electrical length is the average over
            // the two modes, which travel at different speeds when ee and eo differ.
            if (mode & kModeLineCalc) {
                VadoZedaStore(1, p.ze);
                VadoZedaStore(0, std::sqrt(p.ze * p.zo));
                VadoZedaStore(2, p.zo);
                VadoZedaStore(7, 20.0 * xlog10((p.ze - p.zo) / (p.ze + p.zo)));
                VadoZedaStore(3, w * L * (std::sqrt(p.ee) + std::sqrt(p.eo)) / 2.0 * kDegrees / kLight);
                VadoZedaStore(9, p.ee);
                VadoZedaStore(10, p.eo);
                VadoZedaStore(5, L * ae * kNeperToDb);
                VadoZedaStore(6, L * ao * kNeperToDb);
                VadoZedaStore(11, 1.0 / std::max(std::sqrt(w * s.mur * 1.2566370614359173e-6 / (2.0 * s.rho)), 1e-6));
                return true;
            }
            if (mode & kModeLineForm) {
                double zer, zei, ge, be, zor, zoi, go, bo;
                // Each mode is a line of its own, with its own complex impedance, gamma and delay.
                // z0_gamma wants conductor and dielectric loss separately, so ace and ade are
                // passed rather than their sum ae.
                z0_gamma(p.ze, p.ee, ace, ade, w, &zer, &zei, &ge, &be);
                z0_gamma(p.zo, p.eo, aco, ado, w, &zor, &zoi, &go, &bo);
                CTLtoArbConv1(cplx(zer, zei), cplx(zor, zoi), -cplx(ge, be) * L, -cplx(go, bo) * L,
                              L * std::sqrt(p.ee) / 299792458.0, L * std::sqrt(p.eo) / 299792458.0,
                              reinterpret_cast<ArbConv *>(out), 1, kMlDelayGiven);
                return true;
            }
            // The frequency form is built from the lossless mode impedances and the summed
            // attenuations; the complex impedances above belong to the time-domain branch.
            symcplin(p.ze, p.zo, p.ee, p.eo, ae, ao, L, w, out);
            return true;
        });
}

} // namespace

// The number after each parameter table is its length and has to match the array: 5 here, 6 for
// CPWEGAP and CPWCPL2, 8 for CPWCPL4. The number before the table is the count of ports the
// evaluator fills in out: 2 for the lines and the gap, 1 for the stubs, 4 for the couplers.
USER_MODEL u_cpw = {1, "CPW", "Coplanar waveguide", 2, u_cpw_params.data(), 5, 0x6200e, u_cpw_eval<false>,
                    element_query, element_dispose};
USER_MODEL u_cpwg = {1,       "CPWG", "Coplanar waveguide with lower ground plane", 2, u_cpwg_params.data(), 5,
                     0x6200e, u_cpw_eval<true>, element_query, element_dispose};
USER_MODEL u_cpwcgap = {1,       "CPWCGAP", "Coplanar waveguide, center-conductor gap", 2, u_cpwcgap_params.data(), 5,
                        0x5100e, u_cpwcgap_eval, element_query, element_dispose};
USER_MODEL u_cpwef = {1,       "CPWEF", "Coplanar waveguide, Open-end effect", 1, u_cpwef_params.data(), 5,
                      0x6000e, u_stub_eval<End::OpenEffect>, element_query, element_dispose};
USER_MODEL u_cpwegap = {1,       "CPWEGAP", "Coplanar waveguide, End gap", 1, u_cpwegap_params.data(), 6,
                        0x6000e, u_stub_eval<End::EndGap>, element_query, element_dispose};
USER_MODEL u_cpwoc = {1,       "CPWOC", "Coplanar waveguide, Open-circuited stub", 1, u_cpwoc_params.data(), 5,
                      0x6000e, u_stub_eval<End::Open>, element_query, element_dispose};
USER_MODEL u_cpwsc = {1,       "CPWSC", "Coplanar waveguide, Short-circuited stub", 1, u_cpwsc_params.data(), 5,
                      0x6000e, u_stub_eval<End::Short>, element_query, element_dispose};

// Both couplers have four ports: the two inner conductors of CPWCPL4 add parameters but no
// terminals, because the evaluator reduces either structure to one even and one odd mode.
USER_MODEL u_cpwcpl2 = {1, "CPWCPL2", "Coplanar waveguide coupler (2 center conductors)", 4, u_cpwcpl2_params.data(), 6,
                        0x6200e, u_cpwcpl_eval<false>, element_query, element_dispose};
USER_MODEL u_cpwcpl4 = {1, "CPWCPL4", "Coplanar waveguide coupler (4 center conductors)", 4, u_cpwcpl4_params.data(), 8,
                        0x6200e, u_cpwcpl_eval<true>, element_query, element_dispose};

} // namespace corva
