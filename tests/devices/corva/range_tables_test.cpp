// The range tables of the older library's slit, spirals, stripline,
// coplanar, suspended and board elements, through the kinds' entries: each
// case sets one value past one bound and expects the report of that bound
// with the number the bound comes to for the case's geometry (worked out in
// the comments, on a substrate of H = B = 1 m, so that the printed numbers
// are the ratios), in the kind's order; a legal value past a recommended
// bound warns and the evaluation goes on, an illegal one stops it at its
// first report.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "devices/corva/coplanar/cpw_lib.h"
#include "devices/corva/corva.h"
#include "devices/corva/finline/fin_lib.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/microstrip/ml_parts.h"
#include "devices/corva/pcboard/pc_lib.h"
#include "devices/corva/stripline/sl_lib.h"
#include "devices/corva/suspended/ss_lib.h"
#include "devices/distributed/distributed.h"
#include "utils/utils.h"

namespace {

using namespace corva;

// A generic substrate of height (or ground-plane spacing) 1 m, Er 9.8, no
// metal thickness, good conductors and no loss; `layers` metal layers for
// the board elements.
distributed::SubstrateData metre_substrate(int layers = 0)
{
    distributed::SubstrateData s;
    s.values[distributed::kEr] = 9.8;
    s.values[distributed::kMur] = 1;
    s.values[distributed::kH] = 1;
    s.values[distributed::kHu] = 1e3;
    s.values[distributed::kT] = 0;
    s.values[distributed::kCond] = 5.8e7;
    s.values[distributed::kTanD] = 0;
    s.layer_count = layers;
    for (int i = 0; i < layers; ++i) {
        s.layers[distributed::kH].push_back(0.1);
        s.layers[distributed::kEr].push_back(4.0);
    }
    return s;
}

// Every parameter at its default, then the given values by name.
std::vector<UserParamValue> values_of(const USER_MODEL &model, const std::vector<std::pair<const char *, double>> &given)
{
    std::vector<UserParamValue> v(static_cast<size_t>(model.parameter_count));
    for (int i = 0; i < model.parameter_count; ++i) {
        v[i].type = static_cast<unsigned char>(model.params[i].type & 0xff);
        if (v[i].type == USER_INTEGER)
            v[i].value.integer = static_cast<int>(model.params[i].default_value);
        else
            v[i].value.real = model.params[i].default_value;
    }
    for (const auto &[name, x] : given) {
        int found = -1;
        for (int i = 0; i < model.parameter_count; ++i)
            if (std::strcmp(model.params[i].name, name) == 0)
                found = i;
        if (found < 0) {
            ADD_FAILURE() << model.name << " has no parameter " << name;
            continue;
        }
        if (v[found].type == USER_INTEGER)
            v[found].value.integer = static_cast<int>(x);
        else
            v[found].value.real = x;
        v[found].given = 1;
    }
    return v;
}

struct Reports {
    bool ok;
    std::string printed;
};

// What `check()` returns (true: the values pass) and the reports it prints;
// the error level its reports raise is cleared after it.
template <typename Check> Reports captured(Check check)
{
    gError = 0;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = check();
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    gError = 0;
    return {ok, printed};
}

// One evaluation at 1 MHz as after a change of the instance's values.
Reports evaluate(const USER_MODEL &model, std::vector<UserParamValue> v, distributed::SubstrateData s)
{
    std::vector<double> out(static_cast<size_t>(2 * 16 * 16 + 64), 0.0);
    void *saved = nullptr;
    const Reports run = captured([&] {
        return model.eval("X1", kModeChanged, 2 * 3.141592653589793 * 1e6, out.data(), model.number_of_ports,
                          v.data(), &s, &saved) == 1;
    });
    if (saved && model.dispose)
        model.dispose(&saved);
    return run;
}

struct Case {
    const USER_MODEL *model;
    std::vector<std::pair<const char *, double>> given;
    std::vector<std::string> reports; // in order
    bool ok;                          // the evaluation goes on
    int layers = 0;
};

// The bound texts of the range check.
std::string legal_between(double x, double low, double high, const char *label)
{
    char text[256];
    std::snprintf(text, sizeof text, "Value(%f) >= MinLegalValue(%f) OR Value <= MaxLegalValue(%f) for %s in X1", x,
                  low, high, label);
    return text;
}
std::string legal_integer_between(double x, double low, double high, const char *label)
{
    char text[256];
    std::snprintf(text, sizeof text, "Value(%f) >= MinLegalValue(%f)OR Value <= MaxLegalValue(%f) for %s in X1", x,
                  low, high, label);
    return text;
}
std::string legal_above(double x, double low, const char *label)
{
    char text[256];
    std::snprintf(text, sizeof text, "UserValue(%f) <= MinLegalValue(%f) for %s in X1", x, low, label);
    return text;
}
std::string recommended_above(double x, double low, const char *label)
{
    char text[256];
    std::snprintf(text, sizeof text, "UserValue(%f) < MinRecommendValue(%f) for %s in X1", x, low, label);
    return text;
}
std::string recommended_below(double x, double high, const char *label)
{
    char text[256];
    std::snprintf(text, sizeof text, "UserValue(%f) > MaxRecommendValue(%f) for %s in X1", x, high, label);
    return text;
}
std::string recommended_between(double x, double low, double high, const char *label)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "UserValue(%f) < MinRecommendValue(%f) OR UserValue > MaxRecommendValue(%f) for %s in X1", x, low,
                  high, label);
    return text;
}

void expect_case(const Case &c)
{
    const Reports run = evaluate(*c.model, values_of(*c.model, c.given), metre_substrate(c.layers));
    EXPECT_EQ(run.ok, c.ok) << c.model->name << "\n" << run.printed;
    size_t at = 0;
    for (const std::string &report : c.reports) {
        const size_t found = run.printed.find(report, at);
        EXPECT_NE(found, std::string::npos) << c.model->name << ": " << report << "\nin order in\n" << run.printed;
        if (found != std::string::npos)
            at = found + report.size();
    }
    // No other range report (each ends "for <label> in X1").
    size_t count = 0;
    for (size_t p = run.printed.find(" in X1\n"); p != std::string::npos; p = run.printed.find(" in X1\n", p + 1))
        ++count;
    EXPECT_EQ(count, c.reports.size()) << c.model->name << "\n" << run.printed;
}

// MSLIT: W legal within 0.02 and 100 H, D within 0.01 H and W - 0.01 H (the
// derived top: 0.99 for W = 1), L up to H; each illegal value ends the
// evaluation at its own report, the first of two at once.
TEST(CorvaRangeTables, SlitDepthIsBoundByTheWidthLeftBesideIt)
{
    const Case cases[] = {
        {&u_mslit, {{"W", 1.0}, {"D", 0.5}, {"L", 0.5}}, {}, true},
        {&u_mslit, {{"W", 0.01}, {"D", 0.005}, {"L", 0.5}}, {legal_between(0.01, 0.02, 100.0, "W")}, false},
        {&u_mslit, {{"W", 1.0}, {"D", 0.995}, {"L", 0.5}}, {legal_between(0.995, 0.01, 0.99, "D")}, false},
        {&u_mslit, {{"W", 1.0}, {"D", 0.98}, {"L", 0.5}}, {}, true},
        {&u_mslit, {{"W", 1.0}, {"D", 0.5}, {"L", 1.5}}, {legal_between(1.5, 0.0, 1.0, "L")}, false},
        {&u_mslit, {{"W", 200.0}, {"D", 0.5}, {"L", 1.5}}, {legal_between(200.0, 0.02, 100.0, "W")}, false},
    };
    for (const Case &c : cases)
        expect_case(c);
}

// The spirals: MSIND's inner radius above half the width (W = 2: above 1),
// SPIND's outer diameter above the inner one and recommended from 1.2 times
// it, MRIND's outer segments longer than the width and its pitch W + S from
// 0.01 H.
TEST(CorvaRangeTables, SpiralsHoldTheirTurnsApart)
{
    const Case cases[] = {
        {&u_msind, {{"N", 2}, {"Ri", 0.5}, {"W", 2.0}, {"S", 1.0}}, {legal_above(0.5, 1.0, "Ri")}, false},
        {&u_msind, {{"N", 0}, {"Ri", 0.5}, {"W", 2.0}, {"S", 1.0}}, {legal_above(0.0, 0.0, "N")}, false},
        {&u_spind, {{"Di", 1.0}, {"Do", 1.1}, {"W", 0.01}, {"S", 0.01}}, {recommended_above(1.1, 1.2, "Do")}, true},
        {&u_spind, {{"Di", 1.0}, {"Do", 1.0}, {"W", 0.01}, {"S", 0.01}}, {legal_above(1.0, 1.0, "Do")}, false},
        {&u_mrind, {{"N", 2}, {"L1", 4.0}, {"L2", 0.5}, {"W", 1.0}, {"S", 1.0}}, {legal_above(0.5, 1.0, "L2")}, false},
        {&u_mrind,
         {{"N", 2}, {"L1", 0.5}, {"L2", 0.5}, {"W", 1.0}, {"S", 1.0}},
         {legal_above(0.5, 1.0, "L1")},
         false},
        {&u_mrind,
         {{"N", 2}, {"L1", 0.4}, {"L2", 0.3}, {"W", 0.004}, {"S", 0.004}},
         {legal_above(0.008, 0.01, "W + S")},
         false},
        {&u_mrind, {{"N", 9}, {"L1", 4.0}, {"L2", 3.0}, {"W", 0.1}, {"S", 0.1}}, {legal_between(9, 0, 8, "N")}, false},
    };
    for (const Case &c : cases)
        expect_case(c);
}

// The other microstrip elements on H = 1: the line's side walls, where
// given, at least half the wider of W and H away (0.5 for W = 0.5, 1 for
// W = 2), the tee's and the cross's arm widths (recommended within 0.1 to
// 10 H and 0.4 to 2.5 H), the three-line coupler's spacings (0.1 to 10 H),
// the radial stub's outer perimeter (Wi / (2 sin(theta/2)) + L) theta from
// 0.01 H, the stub pair's spacing from |D1 + D2| + (W1 + W2)/2 = 1, the
// butterfly's radius beyond D / cos(angle/2), the interdigital capacitors'
// gap up to H and feed width above 0, the thin film capacitor's width up to
// 100 H less twice its overlap and its plate thickness not below 0, the
// wire's and ribbon's size and length, the vias' dimensions (the cylinder's
// plating below the hole's radius, above 0 only where it conducts, and its
// ratios taken after a pad narrower than its hole is widened).
TEST(CorvaRangeTables, MicrostripElementsDeriveTheirBoundsFromTheirGeometry)
{
    const double pi = 3.141592653589793, theta = pi / 2;
    const double perimeter = (0.005 / (2 * std::sin(theta / 2)) + 0.0001) * theta;
    const double innermost = 0.5 / std::cos(60 * pi / 360);
    // A pad narrower than its hole: both become their geometric mean, the
    // pad 1.001 times it.
    const double pad_ratio = 1.001 * std::sqrt(0.4e-3 * 0.1e-3) / 0.3e-3;
    const Case cases[] = {
        {&u_mlin, {{"W", 0.5}, {"L", 0.1}, {"Wall1", 0.3}}, {legal_above(0.3, 0.5, "Wall1")}, false},
        {&u_mlin, {{"W", 2.0}, {"L", 0.1}, {"Wall2", 0.9}}, {legal_above(0.9, 1.0, "Wall2")}, false},
        {&u_mlin, {{"W", 2.0}, {"L", 0.1}, {"Wall1", 1.0}, {"Wall2", 0.0}}, {}, true},
        {&u_mteeo, {{"W1", 0.5}, {"W2", 0.5}, {"W3", 0.0}}, {legal_above(0.0, 0.0, "W3")}, false},
        {&u_mteeo, {{"W1", 0.05}, {"W2", 0.5}, {"W3", 0.5}}, {recommended_between(0.05, 0.1, 10.0, "W1")}, true},
        {&u_mcroso,
         {{"W1", 0.5}, {"W2", 3.0}, {"W3", 0.5}, {"W4", 0.0}},
         {recommended_between(3.0, 0.4, 2.5, "W2"), legal_above(0.0, 0.0, "W4")},
         false},
        {&u_maclin3,
         {{"W1", 0.5}, {"W2", 0.5}, {"W3", 0.5}, {"S1", 0.5}, {"S2", 0.0}},
         {legal_above(0.0, 0.0, "S2")},
         false},
        {&u_mrstub, {{"Wi", 0.1}, {"L", 0.5}, {"Angle", 5}}, {legal_between(5, 10, 170, "Angle")}, false},
        {&u_mrstub,
         {{"Wi", 0.005}, {"L", 0.0001}, {"Angle", 90}},
         {recommended_between(0.005, 0.01, 100.0, "Wi"),
          legal_between(perimeter, 0.01, 100.0, "outer perimeter length")},
         false},
        {&u_msop,
         {{"W1", 0.5}, {"D1", 0.3}, {"W2", 0.5}, {"D2", 0.2}, {"Ws", 0.1}, {"Ls", 0.6}},
         {legal_above(0.6, 1.0, "Ls")},
         false},
        {&u_mbstub, {{"W", 0.1}, {"Ro", 0.5}, {"Angle", 60}, {"D", 0.5}}, {legal_above(0.5, innermost, "Ro")}, false},
        {&u_micap2p, {{"G", 0.1}, {"Np", 4}, {"Wf", 0.0}}, {legal_above(0.0, 0.0, "Wf")}, false},
        {&u_micap4p, {{"G", 2.0}, {"Np", 4}}, {legal_between(2.0, 0.0, 1.0, "G")}, false},
        {&u_tfr, {{"W", 0.005}, {"L", 0.1}}, {recommended_between(0.005, 0.01, 100.0, "W")}, true},
        {&u_tfc, {{"W", 0.1}, {"L", 0.1}, {"T", 0.0}}, {legal_above(0.0, 0.0, "T")}, false},
        {&u_mtfc,
         {{"W", 100.0}, {"COB", 0.1}, {"T", 0.001}, {"TB", -0.1}},
         {recommended_between(100.0, 0.01 - 0.2, 100.0 - 0.2, "W"), legal_above(-0.1, 0.0, "TB")},
         false},
        {&u_wire, {{"D", 0.001}, {"L", -1.0}}, {legal_above(-1.0, 0.0, "L")}, false},
        {&u_viataper, {{"D1", 1e-4}, {"D2", 0.0}, {"H", 1e-4}, {"T", 1e-5}}, {legal_above(0.0, 0.0, "D2")}, false},
        {&u_viacyl,
         {{"D", 0.3e-3}, {"H", 0.5e-3}, {"T", 0.2e-3}, {"Rho", 1.0}, {"W", 0.6e-3}},
         {legal_between(0.2e-3, 0.0, 0.15e-3, "T")},
         false},
        {&u_viacyl, {{"D", 0.3e-3}, {"H", 0.5e-3}, {"T", 0.0}, {"Rho", 1.0}, {"W", 0.6e-3}},
         {legal_above(0.0, 0.0, "T")}, false},
        {&u_viacyl, {{"D", 0.3e-3}, {"H", 0.5e-3}, {"T", 0.0}, {"Rho", 0.0}, {"W", 0.6e-3}}, {}, true},
        {&u_viacyl,
         {{"D", 0.3e-3}, {"H", 2e-3}, {"T", 0.01e-3}, {"Rho", 1.0}, {"W", 0.6e-3}},
         {recommended_between(2e-3, 1e-4, 6.35e-4, "H"), recommended_between(0.15, 0.2, 1.5, "D/H"),
          recommended_between(0.3, 1.0, 2.2, "W/H")},
         true},
        {&u_viacyl,
         {{"D", 0.4e-3}, {"H", 0.3e-3}, {"T", 0.01e-3}, {"Rho", 1.0}, {"W", 0.1e-3}},
         {recommended_between(pad_ratio, 1.0, 2.2, "W/H")},
         true},
        {&u_ribbon, {{"W", 0.0}, {"L", 1.0}}, {legal_above(0.0, 1e-10, "W")}, false},
    };
    for (const Case &c : cases)
        expect_case(c);
}

// The coils report every range before they fail: the turns at least 1, the
// form's length at least the turns times the wire (10 x 0.01 = 0.1 for
// AIRIND1; (3 + 2) x 0.01 = 0.05 for TAPIND1); the rectangular spiral stops
// at its first zero; the waveguide's filling has Er from 1.
TEST(CorvaRangeTables, CoilsReportEveryRangeBeforeTheyFail)
{
    const Case cases[] = {
        {&u_airind1, {{"N", 10}, {"D", 0.2}, {"L", 0.05}, {"WD", 0.01}}, {legal_above(0.05, 0.1, "L")}, false},
        {&u_airind1,
         {{"N", 0.5}, {"D", 0.0}, {"L", 0.05}, {"WD", 0.01}},
         {legal_above(0.5, 1.0, "N"), legal_above(0.0, 0.0, "D")},
         false},
        {&u_tapind1,
         {{"N1", 3}, {"N2", 2}, {"D", 0.2}, {"L", 0.04}, {"WD", 0.01}},
         {legal_above(0.04, 0.05, "L")},
         false},
        {&u_rind, {{"W", 0.0}, {"S", 0.0}}, {legal_above(0.0, 0.0, "W")}, false},
        {&u_rwg, {{"A", 0.02}, {"B", 0.01}, {"Er", 0.5}}, {legal_above(0.5, 1.0, "Er")}, false},
        {&u_rwg, {{"A", 0.02}, {"B", 0.0}, {"Er", 0.5}}, {legal_above(0.0, 0.0, "B")}, false},
    };
    for (const Case &c : cases)
        expect_case(c);
}

// The striplines on B = 1: SBEND's width recommended within 0.25 and 1.75 B
// and its angle within 120 degrees (legal 180), SMITER's width within 0.2
// and 3 B, SSTEP's width ratio within 0.1 and 10 (a warning only, so the
// step goes on), SCURVE's radius recommended from (B/2 + W)/2 = 0.35 for
// W = 0.2 and legal from W/2 = 0.1, SBEND2's mitre up to min(|A|, 91)/100,
// the junctions' arm widths in order.
TEST(CorvaRangeTables, StriplineBoundsScaleWithTheGroundPlaneSpacing)
{
    const Case cases[] = {
        {&u_sbend, {{"W", 0.1}, {"Angle", 90}}, {recommended_between(0.1, 0.25, 1.75, "W")}, true},
        {&u_sbend,
         {{"W", 2.0}, {"Angle", 150}},
         {recommended_between(2.0, 0.25, 1.75, "W"), recommended_between(150, -120, 120, "Angle")},
         true},
        {&u_sbend, {{"W", 0.5}, {"Angle", -190}}, {legal_between(-190, -180, 180, "Angle")}, false},
        {&u_smiter, {{"W", 4.0}}, {recommended_between(4.0, 0.2, 3.0, "W")}, true},
        {&u_sstep, {{"W1", 0.5}, {"W2", 0.01}}, {recommended_between(50.0, 0.1, 10.0, "W1 / W2")}, true},
        {&u_sstep, {{"W1", 0.5}, {"W2", 0.0}}, {legal_above(0.0, 0.0, "W2")}, false},
        {&u_scurve, {{"W", 0.2}, {"Angle", 90}, {"Radius", 0.3}}, {recommended_above(0.3, 0.35, "Radius")}, true},
        {&u_scurve, {{"W", 0.2}, {"Angle", 90}, {"Radius", 0.05}}, {legal_above(0.05, 0.1, "Radius")}, false},
        {&u_sbend2, {{"W", 0.5}, {"Angle", -100}, {"M", 0.95}}, {legal_between(0.95, 0.0, 0.91, "M")}, false},
        {&u_sbend2, {{"W", 0.5}, {"Angle", 60}, {"M", 0.65}}, {legal_between(0.65, 0.0, 0.6, "M")}, false},
        {&u_sbend2, {{"W", 0.5}, {"Angle", -160}, {"M", 0.5}}, {legal_between(160, 20, 150, "|Angle|")}, false},
        {&u_stee, {{"W1", 0.5}, {"W2", 0.5}, {"W3", 0.0}}, {legal_above(0.0, 0.0, "W3")}, false},
        {&u_scros, {{"W1", 0.5}, {"W2", 0.5}, {"W3", 0.5}, {"W4", 0.0}}, {legal_above(0.0, 0.0, "W4")}, false},
    };
    for (const Case &c : cases)
        expect_case(c);
}

// The coplanar lines on H = 1: the width recommended up to 20 H (grounded 10
// H), the gap from W/8 to min(4.5 W, 10 H - W/2) (grounded 5 H - W/2): for
// W = 4 the gap's top is 8 (grounded 3) and its bottom 0.5, for W = 25 its
// top 10 - 12.5 = -2.5, below its bottom 3.125, so that every gap warns; the
// coupled gap's spacing within W and 1.4 W.
TEST(CorvaRangeTables, CoplanarGapTopIsTheNearerOfItsTwoLimits)
{
    const Case cases[] = {
        {&u_cpw,
         {{"W", 25.0}, {"G", 5.0}},
         {recommended_below(25.0, 20.0, "W"), recommended_between(5.0, 3.125, -2.5, "G")},
         true},
        {&u_cpw, {{"W", 4.0}, {"G", 9.0}}, {recommended_between(9.0, 0.5, 8.0, "G")}, true},
        {&u_cpwg, {{"W", 4.0}, {"G", 3.5}}, {recommended_between(3.5, 0.5, 3.0, "G")}, true},
        {&u_cpwg, {{"W", 12.0}, {"G", 0.0}}, {recommended_below(12.0, 10.0, "W"), legal_above(0.0, 0.0, "G")}, false},
        {&u_cpwcgap, {{"W", 0.1}, {"G", 0.05}, {"S", 0.2}}, {recommended_between(0.2, 0.1, 0.14, "S")}, true},
        {&u_cpwegap, {{"W", 0.1}, {"G", 0.05}, {"S", 0.05}}, {recommended_between(0.05, 0.1, 0.14, "S")}, true},
    };
    for (const Case &c : cases)
        expect_case(c);
}

// The board traces on a stack of two metal layers: a layer beyond the stack,
// a curve of no angle (legal range but zero) and one whose radius is below
// half its width, and a bend's mitre fraction of 1 (excluded).
TEST(CorvaRangeTables, BoardTracesStayOnTheirStack)
{
    const Case cases[] = {
        {&u_pctrace, {{"W", 0.01}, {"CLayer", 3}, {"L", 0.1}}, {legal_integer_between(3, 1, 2, "CLayer")}, false, 2},
        {&u_pctaper,
         {{"W1", 0.01}, {"W2", 0.0}, {"CLayer", 3}, {"L", 0.1}},
         {legal_above(0.0, 0.0, "W2")},
         false,
         2},
        {&u_pccurve, {{"W", 0.01}, {"CLayer", 1}, {"Angle", 0}, {"Radius", 0.1}}, {"cannot be zero for Angle in X1"},
         false, 2},
        {&u_pccurve,
         {{"W", 0.02}, {"CLayer", 1}, {"Angle", 90}, {"Radius", 0.005}},
         {legal_above(0.005, 0.01, "Radius")},
         false,
         2},
        {&u_pcbend, {{"W", 0.01}, {"CLayer", 1}, {"Angle", 45}, {"M", 1.0}}, {legal_between(1.0, 0.0, 1.0, "M")}, false,
         2},
        {&u_pccros,
         {{"W1", 0.01}, {"W2", 0.01}, {"W3", 0.0}, {"W4", 0.0}, {"CLayer", 1}},
         {legal_above(0.0, 0.0, "W3")},
         false,
         2},
    };
    for (const Case &c : cases)
        expect_case(c);
}

// The bilateral finline's sheet within 1/64 to 1/8 of the enclosure's width
// (Fdw / Fa = 0.2 / 1 is outside; the insulated finline has no such bound).
TEST(CorvaRangeTables, BilateralFinlineSheetWithinItsEnclosure)
{
    distributed::SubstrateData s = metre_substrate();
    s.values[distributed::kFa] = 1.0;
    s.values[distributed::kFb] = 1.0;
    s.values[distributed::kFdw] = 0.2;
    for (const USER_MODEL *model : {&u_bfinl, &u_ifinl}) {
        const Reports run = evaluate(*model, values_of(*model, {{"D", 0.5}}), s);
        const bool bilateral = model == &u_bfinl;
        EXPECT_EQ(run.printed.find(legal_between(0.2, 0.015625, 0.125, "FSUB Fdw / FSUB Fa")) != std::string::npos,
                  bilateral)
            << model->name << "\n" << run.printed;
        if (bilateral) {
            EXPECT_FALSE(run.ok);
        }
    }
}

// The suspended substrate's own values: Er recommended from 1.3, the cover at
// least H above the board, the spacing below within 0.01 and 100 H.
TEST(CorvaRangeTables, SuspendedSubstrateValues)
{
    const struct {
        double er, h, hu, hl;
        const char *report;
        bool ok;
    } cases[] = {
        {2.2, 1.0, 2.0, 1.0, nullptr, true},
        {1.2, 1.0, 2.0, 1.0, "UserValue(1.200000) < MinRecommendValue(1.300000) for Er in X1", true},
        {2.2, 1.0, 0.5, 1.0, "UserValue(0.500000) <= MinLegalValue(1.000000) for Hu in X1", false},
        {2.2, 1.0, 2.0, 0.005,
         "Value(0.005000) >= MinLegalValue(0.010000) OR Value <= MaxLegalValue(100.000000) for Hl in X1", false},
    };
    for (const auto &c : cases) {
        const Reports run = captured([&] { return check_sssub_values("X1", c.er, c.h, c.hu, c.hl) != 0; });
        EXPECT_EQ(run.ok, c.ok) << run.printed;
        if (c.report) {
            EXPECT_NE(run.printed.find(c.report), std::string::npos) << run.printed;
        } else {
            EXPECT_EQ(run.printed.find(" in X1"), std::string::npos) << run.printed;
        }
    }
}

} // namespace
