// The printed-circuit junctions: PCBEND (any angle up to a right angle,
// with a mitre), PCCORN, PCCROS, PCILC (a via between two layers), PCSTEP
// and PCTEE. They check their widths, layer and angles against the board
// substrate (PCILC checks nothing) and tie their pins together: m pins
// through 1e6 S each to one internal node, Y = 1e6 (m I - J) / m, at every
// frequency. They keep no saved block and no memory in the transient.
#include <array>
#include <string>

#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/pcboard/pc_lib.h"

namespace corva {

namespace {

constexpr unsigned kPcJunctionFlags = 0x20000e;
constexpr int kIntegerAttr = 0xf;
constexpr double kDegreesToRadians = 3.141592653589793 / 180.0;

constexpr ModelParamDef width(const char *name, const char *description)
{
    return {name, description, "m", kDesign, USER_REAL, 1e-20, 0.0, 0.0, nullptr, nullptr};
}
constexpr ModelParamDef layer(const char *name, const char *description)
{
    return {name, description, nullptr, kIntegerAttr, USER_INTEGER, 0, 0.0, 0.0, nullptr, nullptr};
}
constexpr ModelParamDef subst()
{
    return {"Subst", "Printed circuit substrate", nullptr, kModeWord, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr};
}
constexpr ModelParamDef temp()
{
    return {"Temp", "Physical temperature", "C", kTempAttr, kTempType, 1e-20, 27.0, 0.0, nullptr, nullptr};
}

std::array<ModelParamDef, 6> u_pcbend_params = {width("W", "Conductor width"),
                                                layer("CLayer", "Conductor layer number"),
                                                {"Angle", "Angle of bend", "deg", kDesign, USER_REAL, 1e-20, 0.0, 0.0,
                                                 nullptr, nullptr},
                                                {"M", "Miter fraction", nullptr, kDesign, USER_REAL, 1e-20, 0.0, 0.0,
                                                 nullptr, nullptr},
                                                subst(),
                                                temp()};
std::array<ModelParamDef, 4> u_pccorn_params = {width("W", "Conductor width"), layer("CLayer", "Conductor layer number"),
                                                subst(), temp()};
std::array<ModelParamDef, 7> u_pccros_params = {width("W1", "Width at pin 1"),  width("W2", "Width at pin 2"),
                                                width("W3", "Width at pin 3"),  width("W4", "Width at pin 3"),
                                                layer("CLayer", "Conductor layer number"), subst(), temp()};
std::array<ModelParamDef, 5> u_pcilc_params = {width("D", "Diameter of via hole"),
                                               layer("CLayer1", "Conductor layer number at pin 1"),
                                               layer("CLayer2", "Conductor layer number at pin 2"), subst(), temp()};
std::array<ModelParamDef, 5> u_pcstep_params = {width("W1", "Width of line #1"), width("W2", "Width of line #2"),
                                                layer("CLayer", "Condeuctor layer number"), subst(), temp()};
std::array<ModelParamDef, 6> u_pctee_params = {width("W1", "Width of line #1"), width("W2", "Width of line #2"),
                                               width("W3", "Width of line #3"),
                                               layer("CLayer", "Conductor layer number"), subst(), temp()};

// m pins through 1e6 S each to one node.
void star(int m, double *out)
{
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            put(out, m, i, j, i == j ? 1e6 * (m - 1) / m : -1e6 / m);
}

// The range table of a junction: its widths (the first `widths` values)
// above 0, then its layer (value `widths`) an integer from 1 to N, then for
// the bend its angle within a right angle either way and its mitre fraction
// (value 3) in [0, 1); the first rejection fails the evaluation.
template <int widths, bool bend> constexpr std::array<RangeRow, widths + (bend ? 3 : 1)> junction_ranges()
{
    constexpr const char *kWidths[] = {"W1", "W2", "W3", "W4"};
    std::array<RangeRow, widths + (bend ? 3 : 1)> rows{};
    for (int i = 0; i < widths; ++i)
        rows[static_cast<size_t>(i)] = {widths == 1 ? "W" : kWidths[i], i, 7, {}, {}, 0, {0.0}, 1, {0.0}, 0};
    rows[widths] = {"CLayer", widths, 7, {}, {}, 3, {1.0}, 0, {1.0, kPcLayers}, 0};
    if (bend) {
        rows[widths + 1] = {"Angle", kPcAngle, 7, {}, {}, 2, {-1.5707963268948966}, 0, {1.5707963268948966}, 0};
        rows[widths + 2] = {"M", 3, 7, {}, {}, 2, {0.0}, 0, {1.0}, 1};
    }
    return rows;
}

template <int pins, int widths, bool bend>
int junction_eval(const char *name, int mode, double, double *out, int, UserParamValue *v, void *data, void **)
{
    static const char *const kModels[] = {"", "", "PCSTEP", "PCTEE", "PCCROS"};
    static constexpr auto kRanges = junction_ranges<widths, bend>();
    const char *model = bend ? "PCBEND" : (widths == 1 ? "PCCORN" : kModels[widths]);
    return evaluate_on_substrate<char>(pc_substrate, name, model, mode, data, nullptr,
                                       [&](const PcStack &s, char &, bool) {
                                           if (!pc_check_ranges(name, kRanges, s, v))
                                               return false;
                                           star(pins, out);
                                           return true;
                                       });
}

// The via checks nothing and reads no substrate.
int pcilc_eval(const char *, int, double, double *out, int, UserParamValue *, void *, void **)
{
    star(2, out);
    return 1;
}

} // namespace

USER_MODEL u_pcbend = {1, "PCBEND", "PCB Bend (Arbitrary Angle/Miter)", 2, u_pcbend_params.data(), 6,
                       kPcJunctionFlags, junction_eval<2, 1, true>, element_query, element_dispose};
USER_MODEL u_pccorn = {1, "PCCORN", "Printed Circuit Corner", 2, u_pccorn_params.data(), 4, kPcJunctionFlags,
                       junction_eval<2, 1, false>, element_query, element_dispose};
USER_MODEL u_pccros = {1, "PCCROS", "Printed Circuit Cross-Junction", 4, u_pccros_params.data(), 7, kPcJunctionFlags,
                       junction_eval<4, 4, false>, element_query, element_dispose};
USER_MODEL u_pcilc = {1, "PCILC", "Printed Circuit Inter-Layer Connection", 2, u_pcilc_params.data(), 5,
                      kPcJunctionFlags, pcilc_eval, element_query, element_dispose};
USER_MODEL u_pcstep = {1, "PCSTEP", "PCB Symmetric Steps", 2, u_pcstep_params.data(), 5, kPcJunctionFlags,
                       junction_eval<2, 2, false>, element_query, element_dispose};
USER_MODEL u_pctee = {1, "PCTEE", "Printed Circuit T-Junction", 3, u_pctee_params.data(), 6, kPcJunctionFlags,
                      junction_eval<3, 3, false>, element_query, element_dispose};

} // namespace corva
