// The printed-circuit lines: PCLIN1 .. PCLIN10, one to ten coupled strips
// of free widths, wall distances and conductor layers in the board's box;
// PCTRACE, one trace centred between the walls; PCTAPER, a taper taken as
// the trace of its mean width; PCCURVE, a curved trace taken as the straight
// trace of its arc length. The cross-section is solved once per parameter
// set (the instance's saved block keeps the per-length matrices); every
// frequency then adds the strips' resistance with skin effect and builds
// the lossy coupled-line 2n-port. Pins 1..n are the near ends of lines
// 1..n, pin 2n + 1 - i the far end of line i.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <vector>

#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/pcboard/pc_lib.h"
#include "devices/symbolic/line_fits.h"

namespace corva {

namespace {

// Y parameters with bits 0x4 and 0x8 and a line form, approximate
// (0x60000): a single strip hands the transient its lossy line, coupled
// strips the line set fitted from their own admittances.
constexpr unsigned kPcLineFlags = 0x6000e;
constexpr unsigned kPcCoupledFlags = 0x6000e;
constexpr int kIntegerAttr = 0xf;
constexpr double kDegreesToRadians = 3.141592653589793 / 180.0;

constexpr ModelParamDef pc_real(const char *name, const char *description, double def = 0.0,
                                const char *unit = "m")
{
    return {name, description, unit, kDesign, USER_REAL, 1e-20, def, 0.0, nullptr, nullptr};
}
constexpr ModelParamDef pc_integer(const char *name, const char *description, double def = 0.0)
{
    return {name, description, nullptr, kIntegerAttr, USER_INTEGER, 0, def, 0.0, nullptr, nullptr};
}
constexpr ModelParamDef pc_subst()
{
    return {"Subst", "Printed circuit substrate", nullptr, kModeWord, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr};
}
constexpr ModelParamDef pc_temp(int attributes = kTempAttr)
{
    return {"Temp", "Physical temperature", "C", attributes, kTempType, 1e-20, 27.0, 0.0, nullptr, nullptr};
}

#define PC_LINE_TEXTS(i)                                                                                              \
    {"W" #i, "S" #i, "CLayer" #i, "Width of line #" #i, "Distance from line #" #i " to left wall",                     \
     "Conductor layer number - line #" #i}
struct LineTexts {
    const char *w, *s, *layer, *w_text, *s_text, *layer_text;
};
constexpr LineTexts kLineTexts[kPcMaxStrips] = {PC_LINE_TEXTS(1), PC_LINE_TEXTS(2), PC_LINE_TEXTS(3),
                                                PC_LINE_TEXTS(4), PC_LINE_TEXTS(5), PC_LINE_TEXTS(6),
                                                PC_LINE_TEXTS(7), PC_LINE_TEXTS(8), PC_LINE_TEXTS(9),
                                                PC_LINE_TEXTS(10)};
#undef PC_LINE_TEXTS
constexpr const char *kModelNames[kPcMaxStrips + 1] = {"",       "PCLIN1", "PCLIN2", "PCLIN3", "PCLIN4", "PCLIN5",
                                                       "PCLIN6", "PCLIN7", "PCLIN8", "PCLIN9", "PCLIN10"};

template <int K> constexpr std::array<ModelParamDef, 3 * K + 3> pclin_params()
{
    std::array<ModelParamDef, 3 * K + 3> rows{};
    for (int i = 0; i < K; ++i) {
        const LineTexts &t = kLineTexts[i];
        rows[static_cast<size_t>(3 * i)] = pc_real(t.w, t.w_text);
        rows[static_cast<size_t>(3 * i + 1)] = pc_real(t.s, t.s_text);
        rows[static_cast<size_t>(3 * i + 2)] = pc_integer(t.layer, t.layer_text);
    }
    rows[3 * K] = pc_real("L", "Length of the lines");
    rows[3 * K + 1] = pc_subst();
    rows[3 * K + 2] = pc_temp();
    return rows;
}
std::array<ModelParamDef, 6> u_pclin1_params = {
    pc_real("W", "Width of line"),   pc_real("S1", "Distance from line to left wall"),
    pc_integer("CLayer1", "Conductor layer number"), pc_real("L", "Length of line"), pc_subst(), pc_temp(0x60027)};
std::array<ModelParamDef, 9> u_pclin2_params = pclin_params<2>();
std::array<ModelParamDef, 12> u_pclin3_params = pclin_params<3>();
std::array<ModelParamDef, 15> u_pclin4_params = pclin_params<4>();
std::array<ModelParamDef, 18> u_pclin5_params = pclin_params<5>();
std::array<ModelParamDef, 21> u_pclin6_params = pclin_params<6>();
std::array<ModelParamDef, 24> u_pclin7_params = pclin_params<7>();
std::array<ModelParamDef, 27> u_pclin8_params = pclin_params<8>();
std::array<ModelParamDef, 30> u_pclin9_params = pclin_params<9>();
std::array<ModelParamDef, 33> u_pclin10_params = pclin_params<10>();

std::array<ModelParamDef, 5> u_pctrace_params = {pc_real("W", "Width of the line"),
                                                 pc_integer("CLayer", "Conductor layer number"),
                                                 pc_real("L", "Length of the line"), pc_subst(), pc_temp()};
std::array<ModelParamDef, 6> u_pctaper_params = {
    pc_real("W1", "Width of line #1"), pc_real("W2", "Width of line #2"), pc_integer("CLayer", "Conductor layer number"),
    pc_real("L", "Length of the lines"), pc_subst(), pc_temp()};
std::array<ModelParamDef, 6> u_pccurve_params = {pc_real("W", "Conductor width", 25.0),
                                                 pc_integer("CLayer", "Conductor layer number", 1.0),
                                                 pc_real("Angle", "Angle subtended by the bend", 45.0, "deg"),
                                                 pc_real("Radius", "Radius (measured to the center of conductor)",
                                                         0.000381),
                                                 pc_subst(),
                                                 pc_temp()};

// A value that must be above 0 (a width; a length, since a line of no
// length would stand as a near-short through the reciprocal's fixed value).
bool positive(const char *name, const char *parameter, double value)
{
    return check_range(name, parameter, value, 7, 0.0, 0.0, 0, 0.0, 1, 0.0, 0) != 0;
}

// The frequency an evaluation works at: the time-domain line form is taken
// at 1e6 rad/s or above, where the line's wave impedance is defined.
double working_w(int mode, double w) { return (mode & kModeLineForm) ? ml_line_form_w(w) : w; }

// The lines' pin matrix from the 2n-port in solver order: the near end of
// strip order[k] is pin order[k], its far end pin 2n - 1 - order[k].
int write_lines(const char *name, const PcPerLength &block, const std::vector<double> &resistance, double length,
                double w, int mode, double *out)
{
    if (mode & kModeLaplace)
        return refuse_time_domain(name, "rational") == 1;
    std::vector<cplx> y;
    if (!pc_line_matrix(name, block, resistance, length, w, &y))
        return 0;
    const int n = block.n, m = 2 * n;
    std::vector<int> pin(static_cast<size_t>(m));
    for (int k = 0; k < n; ++k) {
        pin[static_cast<size_t>(k)] = block.order[static_cast<size_t>(k)];
        pin[static_cast<size_t>(n + k)] = m - 1 - block.order[static_cast<size_t>(k)];
    }
    for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b)
            put(out, m, pin[static_cast<size_t>(a)], pin[static_cast<size_t>(b)], y[static_cast<size_t>(a * m + b)]);
    return 1;
}

// The time-domain line set of a board line: fitted from the element's own
// admittances over a short run of frequencies below w (far ends numbered
// backwards), with the longest delay the board's dielectric allows over the
// length; one strip (two pins) takes the single-line fit, several the
// coupled one.
int board_line_set(LineFitEval eval, const char *name, const char *model, int mode, double w, double *out, int pins,
                   double length, UserParamValue *v, void *data, void **saved)
{
    PcStack stack;
    if (!pc_substrate(name, model, data, &stack))
        return kEvalFailed;
    if (!positive(name, "L", length))
        return kEvalFailed;
    const double tau_max = MaxDelay(&stack.er, 1, length);
    ArbConv *record = reinterpret_cast<ArbConv *>(out);
    const int status = pins == 2 ? FitMeWithTL(eval, name, mode, w, record, pins, v, data, saved, tau_max)
                                 : FitMeWithNTL(eval, name, mode, w, record, pins, v, data, saved, kFitFarReversed,
                                                tau_max);
    return status ? refuse_time_domain(name, "line") : 1;
}

template <int K>
int pclin_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    if (mode & kModeLineForm)
        return board_line_set(pclin_eval<K>, name, kModelNames[K], mode, w, out, 2 * K, real_at(v, 3 * K), v, data,
                              saved);
    return evaluate_on_substrate<PcPerLength>(
        pc_substrate, name, kModelNames[K], mode, data, saved, [&](const PcStack &s, PcPerLength &b, bool recompute) {
            std::vector<PcStrip> strips(K);
            for (int i = 0; i < K; ++i)
                strips[static_cast<size_t>(i)] = {real_at(v, 3 * i), real_at(v, 3 * i + 1), integer_at(v, 3 * i + 2)};
            const double length = real_at(v, 3 * K);
            if (recompute) {
                const int top = s.metal_layers;
                bool layers_ok = true;
                for (int i = 0; i < K; ++i) {
                    const int layer = strips[static_cast<size_t>(i)].layer;
                    if (!check_range(name, kLineTexts[i].layer, layer, 7, 0, 0, 2, 1.0, 0, top, 0)) {
                        PrintError(2, "%s: CLayer%i = %i out of range [%i,%i]", name, i + 1, layer, 1, top);
                        layers_ok = false;
                    }
                }
                if (!layers_ok)
                    return false;
                for (int i = 0; i < K; ++i) {
                    const char *w_name = K == 1 ? "W" : kLineTexts[i].w;
                    for (const auto &[parameter, value] :
                         {std::pair{w_name, strips[static_cast<size_t>(i)].w},
                          std::pair{kLineTexts[i].s, strips[static_cast<size_t>(i)].s}})
                        if (!positive(name, parameter, value)) {
                            PrintError(2, "%s: %s = ", name, parameter);
                            return false;
                        }
                }
                if (!positive(name, "L", length) || !pc_solve(name, s, strips, true, &b))
                    return false;
            }
            w = working_w(mode, w);
            const double rho = std::max(s.rho_rel * 1.724e-8, DBL_MIN);
            std::vector<double> resistance(static_cast<size_t>(K));
            for (int k = 0; k < K; ++k)
                resistance[static_cast<size_t>(k)] =
                    pc_strip_resistance(strips[static_cast<size_t>(b.order[static_cast<size_t>(k)])].w, s.t, rho, w);
            return write_lines(name, b, resistance, length, w, mode, out) == 1;
        });
}

enum class Trace { Straight, Taper, Curve };

// The traces' ranges: each width and the length above 0 and the layer an
// integer from 1 to N; the curve's angle within half a turn either way and
// not 0, its radius at least half its width.
constexpr RangeRow kPositive = {nullptr, 0, 7, {}, {}, 0, {0.0}, 1, {0.0}, 0};
constexpr RangeRow layer_row(int key) { return {"CLayer", key, 7, {}, {}, 3, {1.0}, 0, {1.0, kPcLayers}, 0}; }
constexpr RangeRow positive_row(const char *label, int key)
{
    RangeRow row = kPositive;
    row.label = label;
    row.key = key;
    return row;
}
constexpr std::array<RangeRow, 3> kPctraceRanges = {positive_row("W", 0), layer_row(1), positive_row("L", 2)};
constexpr std::array<RangeRow, 4> kPctaperRanges = {positive_row("W1", 0), positive_row("W2", 1), layer_row(2),
                                                    positive_row("L", 3)};
constexpr std::array<RangeRow, 5> kPccurveRanges = {
    positive_row("W", 0),
    layer_row(1),
    {"Angle", kPcAngle, 7, {}, {}, 2, {-3.141592653689793}, 0, {3.141592653689793}, 0},
    {"Angle", kPcAngle, 7, {}, {}, 5, {0.0}, 0, {0.0}, 0},
    {"Radius", 3, 7, {}, {}, 0, {0.5, 0}, 0, {0.0}, 0},
};

template <Trace kind>
int trace_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    static constexpr const char *kModels[] = {"PCTRACE", "PCTAPER", "PCCURVE"};
    if (mode & kModeLineForm) {
        const double length = kind == Trace::Curve ? std::fabs(real_at(v, 3) * real_at(v, 2) * kDegreesToRadians)
                                                   : real_at(v, kind == Trace::Taper ? 3 : 2);
        return board_line_set(trace_eval<kind>, name, kModels[static_cast<int>(kind)], mode, w, out, 2, length, v,
                              data, saved);
    }
    return evaluate_on_substrate<PcPerLength>(
        pc_substrate, name, kModels[static_cast<int>(kind)], mode, data, saved,
        [&](const PcStack &s, PcPerLength &b, bool recompute) {
            const int taper = kind == Trace::Taper ? 1 : 0;
            const auto &ranges = []() -> const auto & {
                if constexpr (kind == Trace::Curve)
                    return kPccurveRanges;
                else if constexpr (kind == Trace::Taper)
                    return kPctaperRanges;
                else
                    return kPctraceRanges;
            }();
            if (!pc_check_ranges(name, ranges, s, v))
                return false;
            const double width = taper ? (real_at(v, 0) + real_at(v, 1)) / 2.0 : real_at(v, 0);
            const int layer = integer_at(v, 1 + taper);
            const double length = kind == Trace::Curve ? std::fabs(real_at(v, 3) * (real_at(v, 2) * kDegreesToRadians))
                                                       : real_at(v, 2 + taper);
            if (recompute && !pc_solve(name, s, {{width, (s.wall - width) / 2.0, layer}}, false, &b))
                return false;
            w = working_w(mode, w);
            const double resistance = pc_strip_resistance(width, s.t, s.rho_rel * 1.724e-8, w > 1.0 ? w : 0.0);
            return write_lines(name, b, {resistance}, length, w, mode, out) == 1;
        });
}

} // namespace

USER_MODEL u_pclin1 = {1, "PCLIN1", "1 Printed Circuit Coupled Line", 2, u_pclin1_params.data(), 6, kPcLineFlags,
                       pclin_eval<1>, element_query, element_dispose};
USER_MODEL u_pclin2 = {1, "PCLIN2", "2 Printed Circuit Coupled Lines", 4, u_pclin2_params.data(), 9, kPcCoupledFlags,
                       pclin_eval<2>, element_query, element_dispose};
USER_MODEL u_pclin3 = {1, "PCLIN3", "3 Printed Circuit Coupled Lines", 6, u_pclin3_params.data(), 12, kPcCoupledFlags,
                       pclin_eval<3>, element_query, element_dispose};
USER_MODEL u_pclin4 = {1, "PCLIN4", "4 Printed Circuit Coupled Lines", 8, u_pclin4_params.data(), 15, kPcCoupledFlags,
                       pclin_eval<4>, element_query, element_dispose};
USER_MODEL u_pclin5 = {1, "PCLIN5", "5 Printed Circuit Coupled Lines", 10, u_pclin5_params.data(), 18, kPcCoupledFlags,
                       pclin_eval<5>, element_query, element_dispose};
USER_MODEL u_pclin6 = {1, "PCLIN6", "6 Printed Circuit Coupled Lines", 12, u_pclin6_params.data(), 21, kPcCoupledFlags,
                       pclin_eval<6>, element_query, element_dispose};
USER_MODEL u_pclin7 = {1, "PCLIN7", "7 Printed Circuit Coupled Lines", 14, u_pclin7_params.data(), 24, kPcCoupledFlags,
                       pclin_eval<7>, element_query, element_dispose};
USER_MODEL u_pclin8 = {1, "PCLIN8", "8 Printed Circuit Coupled Lines", 16, u_pclin8_params.data(), 27, kPcCoupledFlags,
                       pclin_eval<8>, element_query, element_dispose};
USER_MODEL u_pclin9 = {1, "PCLIN9", "9 Printed Circuit Coupled Lines", 18, u_pclin9_params.data(), 30, kPcCoupledFlags,
                       pclin_eval<9>, element_query, element_dispose};
USER_MODEL u_pclin10 = {1,  "PCLIN10", "10 Printed Circuit Coupled Lines", 20, u_pclin10_params.data(), 33,
                        kPcCoupledFlags, pclin_eval<10>, element_query, element_dispose};
USER_MODEL u_pctrace = {1, "PCTRACE", "Single PCB Line (Trace)", 2, u_pctrace_params.data(), 5, kPcLineFlags,
                        trace_eval<Trace::Straight>, element_query, element_dispose};
USER_MODEL u_pctaper = {1, "PCTAPER", "PC Taper Line", 2, u_pctaper_params.data(), 6, kPcLineFlags,
                        trace_eval<Trace::Taper>, element_query, element_dispose};
USER_MODEL u_pccurve = {1, "PCCURVE", "PCB Curve", 2, u_pccurve_params.data(), 6, kPcLineFlags,
                        trace_eval<Trace::Curve>, element_query, element_dispose};

} // namespace corva
