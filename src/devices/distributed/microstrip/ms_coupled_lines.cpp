// Two to five uniformly coupled microstrip lines of one length, through the
// cross-section field solver: the strips are described to the solver once
// per parameter set (its per-length C, C0, G, Rdc and Rhf stay in the
// computed block), and every frequency point only converts them into the
// 2n-port admittance of the section.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/bridge.h"
#include "devices/distributed/coupled_lines.h"
#include "devices/distributed/distributed.h"
#include "devices/kind_registry.h"
#include "utils/units.h"
#include "xsec/xsec.h"

namespace distributed {

namespace {

// The permeability of free space, 4 pi * 1e-7 H/m, used for the strips' surface resistance.
constexpr double kMu0 = 1.2566370614359173e-6;

// Parameter ids of a member of n lines: W1..Wn, L, then the n - 1 spacings.
struct CoupledLayout {
    // For n = 3 the widths are 0 to 2, the length is 3 and the spacings are 4 and 5. spacing(i)
    // lies between strips i and i + 1, so i runs to n - 2. The parameter tables below must keep
    // these ids.
    int n;
    int width(int i) const { return i; }
    int length() const { return n; }
    int spacing(int i) const { return n + 1 + i; }
};

std::string spacing_name(int n, int i) { return gap_name(n, i); }

void refuse(const char *text) { refuse_range(text); }

// Holds the geometry against the range limits, rule by rule rather than strip by strip, which sets
// the order of the messages. It returns nothing and changes no value; solve_cross_section carries
// on with the same numbers when it returns.
void check_line_ranges(int n, const double *values, double H, double T, double Hu)
{
    const CoupledLayout k{n};
    // The height Hu less the strip thickness, the second height that the limits are measured
    // against beside H.
    const double Hc = Hu - T;
    // The full span of the section, n widths and n - 1 spacings, for the two limits on the total.
    double total = 0.0;
    for (int i = 0; i < n; ++i)
        total += values[k.width(i)];
    for (int i = 0; i + 1 < n; ++i)
        total += values[k.spacing(i)];
    auto W = [&](int i) { return values[k.width(i)]; };
    auto S = [&](int i) { return values[k.spacing(i)]; };
    // The joined string is a temporary that lives to the end of the statement, so the pointer from
    // c_str() is good for the length of the refuse call.
    auto text = [](const std::string &name, const char *rest) { return name + rest; };
    if (above(T, 0.1 * H))
        refuse("T > 0.1 * H");
    if (above(T, 0.1 * Hc))
        refuse("T > 0.1 * (Hu - T)");
    for (int i = 0; i < n; ++i)
        if (below(W(i), 0.001 * H))
            refuse(text("W" + std::to_string(i + 1), " < 0.001 * H").c_str());
    for (int i = 0; i < n; ++i)
        if (above(W(i), 10.0 * H))
            refuse(text("W" + std::to_string(i + 1), " > 10.0 * H").c_str());
    // A spacing is held against both its neighbours, with a message for each. With W1 = 1 mm, W2 =
    // 0.2 mm and 0.05 mm between them, the limit from W1 (0.1 mm) is broken and the one from W2
    // (0.02 mm) is met.
    for (int i = 0; i + 1 < n; ++i) {
        if (below(S(i), 0.1 * W(i)))
            refuse((spacing_name(n, i) + " < 0.1 * W" + std::to_string(i + 1)).c_str());
        if (below(S(i), 0.1 * W(i + 1)))
            refuse((spacing_name(n, i) + " < 0.1 * W" + std::to_string(i + 2)).c_str());
    }
    for (int i = 0; i + 1 < n; ++i)
        if (below(S(i), 0.1 * H))
            refuse(text(spacing_name(n, i), " < 0.1 * H").c_str());
    for (int i = 0; i + 1 < n; ++i)
        if (above(S(i), 10.0 * H))
            refuse(text(spacing_name(n, i), " > 10.0 * H").c_str());
    // When Hc is the smaller height it gives the tighter upper limit. With H = 0.5 mm and Hc = 0.2
    // mm, the spacings must stay between 0.05 mm, from H, and 2 mm, from Hc.
    if (Hc < H) {
        for (int i = 0; i + 1 < n; ++i)
            if (below(S(i), 0.1 * Hc))
                refuse(text(spacing_name(n, i), " < 0.1 * (Hu - T)").c_str());
        for (int i = 0; i + 1 < n; ++i)
            if (above(S(i), 10.0 * Hc))
                refuse(text(spacing_name(n, i), " > 10.0 * (Hu - T)").c_str());
    }
    // Spells out the sum for the message in the order of the strips: the first width, then each
    // spacing followed by the width to its right.
    std::string sum = "(W1";
    for (int i = 0; i + 1 < n; ++i)
        sum += " + " + spacing_name(n, i) + " + W" + std::to_string(i + 2);
    sum += ")";
    if (above(total, 25.0 * H))
        refuse((sum + " > 25 * H").c_str());
    if (above(total, 25.0 * Hc))
        refuse((sum + " > 25 * Hu").c_str());
    for (int i = 0; i < n; ++i)
        if (below(Hc, 0.1 * W(i)))
            refuse(("(Hu - T) < 0.1 * W" + std::to_string(i + 1)).c_str());
}

// Outside these permittivities the cross-section has no solution: reported
// as errors (level 5).
constexpr RangeRow kCoupledDielectricRange[] = {
    {.quantity = kSubstrateEr,
     .low = bound(RangeTest::Below, 1.0, "Er < 1.0"),
     .high = bound(RangeTest::Above, 120.0, "Er > 120.0"),
     .level = 5},
};

// The field solution of the instance's cross-section into its block.
void solve_cross_section(Evaluation &e, int n)
{
    // Runs when the parameters change, not for each frequency. The length is not read here, since
    // what is solved is per unit length.
    const CoupledLayout k{n};
    const SubstrateData *s = e.substrate;
    const double Er = getsubstdata(s, kEr), Mur = getsubstdata(s, kMur), H = getsubstdata(s, kH),
                 Hu = getsubstdata(s, kHu), T = getsubstdata(s, kT), Cond = getsubstdata(s, kCond),
                 TanD = getsubstdata(s, kTanD);
    // Both checks come before the solver is given the section, so their reports precede anything
    // it does.
    check_line_ranges(n, e.values, H, T, Hu);
    check_ranges(e, kCoupledDielectricRange);
    xsec::StripStack stack;
    // Layer 0 is the substrate and layer 1 the air above it, with permittivity 1 and no loss
    // tangent set.
    stack.layers = 2;
    stack.er[0] = Er;
    stack.er[1] = 1.0;
    stack.tan_delta[0] = TanD;
    stack.h[0] = H;
    // Beyond 100 H the upper layer's height is handed over as 0 instead of Hu. For H = 0.25 mm the
    // switch comes above Hu = 25 mm; exactly 25 mm still passes Hu.
    stack.h[1] = Hu > 100.0 * H ? 0.0 : Hu;
    stack.conductivity = Cond;
    // Starts from the first width, so the minimum is right without an artificial large value.
    double total = 0.0, narrowest = e.values[k.width(0)];
    for (int i = 0; i < n; ++i) {
        total += e.values[k.width(i)];
        narrowest = std::min(narrowest, e.values[k.width(i)]);
    }
    for (int i = 0; i + 1 < n; ++i)
        total += e.values[k.spacing(i)];
    // Centred on x = 0, left edges cumulative from -Wtot/2.
    double x = -total / 2.0;
    // Metal thinner than a thousandth of the narrowest strip is solved as infinitely thin. With a
    // narrowest strip of 0.254 mm the limit is 0.254 um, so 17 um metal keeps its thickness.
    const double thickness = T < 0.001 * narrowest ? 0.0 : T;
    // The vectors grow together, so entry i describes strip i in each. Two 0.254 mm strips 0.0508
    // mm apart span 0.5588 mm: the left edges fall at -0.2794 and 0.0254 mm, and the last right
    // edge at 0.2794 mm.
    for (int i = 0; i < n; ++i) {
        stack.width.push_back(e.values[k.width(i)]);
        stack.left.push_back(x);
        stack.thickness.push_back(thickness);
        stack.position.push_back(1);
        // The last strip has no spacing after it; the test keeps the index from running past the
        // final spacing.
        x += e.values[k.width(i)] + (i + 1 < n ? e.values[k.spacing(i)] : 0.0);
    }
    // The surface resistance takes the real T, even where the strips were handed over with zero
    // thickness.
    solve_into_block(e, n, stack, xsec::Rs_XSV2(kMu0, Mur, Cond, T));
}

// Turns the line count into a template argument, so that each kind has an evaluator of the plain
// one-argument form.
template <int n>
void evaluate_coupled(Evaluation &e)
{
    evaluate_coupled_microstrip(e, n);
}

// The ids follow CoupledLayout with n = 2: widths 0 and 1, length 2, spacing 3. The evaluator
// reads by position and not by name, so a different order would silently swap dimensions.
constexpr ElementParam Ms2ctlParams[] = {
    {kRequiredSubstRow},
    {{0, "W1", 0, "Line Width at terminal 1", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{1, "W2", 0, "Line Width at terminal 2", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{2, "L", 0, "Length", kElementValueAttributes, gMeters, kTypeReal}, 0.00254},
    {{3, "S", 0, "Spacing between strips 1 and 2", kElementValueAttributes, gMeters, kTypeReal}, 5.08e-05},
};
constexpr ElementParam Ms3ctlParams[] = {
    {kRequiredSubstRow},
    {{0, "W1", 0, "Line Width at terminal 1", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{1, "W2", 0, "Line Width at terminal 2", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{2, "W3", 0, "Line Width at terminal 3", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{3, "L", 0, "Length", kElementValueAttributes, gMeters, kTypeReal}, 0.00254},
    {{4, "S1", 0, "Spacing between strips 1 and 2", kElementValueAttributes, gMeters, kTypeReal}, 5.08e-05},
    {{5, "S2", 0, "Spacing between strips 2 and 3", kElementValueAttributes, gMeters, kTypeReal}, 5.08e-05},
};
constexpr ElementParam Ms4ctlParams[] = {
    {kRequiredSubstRow},
    {{0, "W1", 0, "Line Width at terminal 1", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{1, "W2", 0, "Line Width at terminal 2", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{2, "W3", 0, "Line Width at terminal 3", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{3, "W4", 0, "Line Width at terminal 4", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{4, "L", 0, "Length", kElementValueAttributes, gMeters, kTypeReal}, 0.00254},
    {{5, "S1", 0, "Spacing between strips 1 and 2", kElementValueAttributes, gMeters, kTypeReal}, 5.08e-05},
    {{6, "S2", 0, "Spacing between strips 2 and 3", kElementValueAttributes, gMeters, kTypeReal}, 5.08e-05},
    {{7, "S3", 0, "Spacing between strips 3 and 4", kElementValueAttributes, gMeters, kTypeReal}, 5.08e-05},
};
// With n = 5 the length is id 5 and the spacings are 6 to 9.
constexpr ElementParam Ms5ctlParams[] = {
    {kRequiredSubstRow},
    {{0, "W1", 0, "Line Width at terminal 1", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{1, "W2", 0, "Line Width at terminal 2", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{2, "W3", 0, "Line Width at terminal 3", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{3, "W4", 0, "Line Width at terminal 4", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{4, "W5", 0, "Line Width at terminal 5", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{5, "L", 0, "Length", kElementValueAttributes, gMeters, kTypeReal}, 0.00254},
    {{6, "S1", 0, "Spacing between strips 1 and 2", kElementValueAttributes, gMeters, kTypeReal}, 5.08e-05},
    {{7, "S2", 0, "Spacing between strips 2 and 3", kElementValueAttributes, gMeters, kTypeReal}, 5.08e-05},
    {{8, "S3", 0, "Spacing between strips 3 and 4", kElementValueAttributes, gMeters, kTypeReal}, 5.08e-05},
    {{9, "S4", 0, "Spacing between strips 4 and 5", kElementValueAttributes, gMeters, kTypeReal}, 5.08e-05},
};
// Left ends first, then right ends in the same strip order, so strip i has terminals i and i + n
// of the 2n. The longer lists keep the same pattern.
const char *Ms2ctlTerminals[] = {"l1", "l2", "r1", "r2"};
const char *Ms3ctlTerminals[] = {"l1", "l2", "l3", "r1", "r2", "r3"};
const char *Ms4ctlTerminals[] = {"l1", "l2", "l3", "l4", "r1", "r2", "r3", "r4"};
const char *Ms5ctlTerminals[] = {"l1", "l2", "l3", "l4", "l5", "r1", "r2", "r3", "r4", "r5"};

} // namespace

DeviceDescriptor gMs2ctlDescriptor =
    element_descriptor<Ms2ctlParams>("MS2CTL", "Two Coupled Microstrip Lines", Ms2ctlTerminals, -4, 4108);
DeviceDescriptor gMs3ctlDescriptor =
    element_descriptor<Ms3ctlParams>("MS3CTL", "Three Coupled Microstrip Lines", Ms3ctlTerminals, -6, 4109);
DeviceDescriptor gMs4ctlDescriptor =
    element_descriptor<Ms4ctlParams>("MS4CTL", "Four Coupled Microstrip Lines", Ms4ctlTerminals, -8, 4110);
DeviceDescriptor gMs5ctlDescriptor =
    element_descriptor<Ms5ctlParams>("MS5CTL", "Five Coupled Microstrip Lines", Ms5ctlTerminals, -10, 4111);

namespace {

constexpr unsigned kCoupledFlags = kFlagAdmittance | kFlagSubstrate;
// The line count appears in the block size, the evaluator and the parameter table, and the three
// must agree: a block sized for fewer lines would be too small for what the evaluator stores.
const ElementKind kMs2ctl{4108, kCoupledFlags, CoupledBlock{2}.size(), evaluate_coupled<2>, Ms2ctlParams,
                          &gMs2ctlDescriptor};
const ElementKind kMs3ctl{4109, kCoupledFlags, CoupledBlock{3}.size(), evaluate_coupled<3>, Ms3ctlParams,
                          &gMs3ctlDescriptor};
const ElementKind kMs4ctl{4110, kCoupledFlags, CoupledBlock{4}.size(), evaluate_coupled<4>, Ms4ctlParams,
                          &gMs4ctlDescriptor};
const ElementKind kMs5ctl{4111, kCoupledFlags, CoupledBlock{5}.size(), evaluate_coupled<5>, Ms5ctlParams,
                          &gMs5ctlDescriptor};
// Built for the effect of its calls, which register the four kinds before main uses them.
const ElementKind *const kCoupledRegistered[] = {register_element_kind(&kMs2ctl), register_element_kind(&kMs3ctl),
                                                 register_element_kind(&kMs4ctl), register_element_kind(&kMs5ctl)};

} // namespace

// Solves the section when the parameters have changed, then converts the stored block for the
// current frequency. It stands outside the unnamed namespace, so other files can call it; their
// values must be laid out as CoupledLayout says for n. A first call needs recompute set, since
// otherwise the block holds no solution to convert.
void evaluate_coupled_microstrip(Evaluation &e, int n)
{
    if (e.recompute)
        solve_cross_section(e, n);
    // The length enters here alone, scaling the per-length solution to the section.
    convert_block(e, n, e.values[CoupledLayout{n}.length()]);
}

} // namespace distributed

constinit const devices::KindRegistration devices::kMS2CTLKind =
    distributed::element_registration("MS2CTL", &distributed::gMs2ctlDescriptor);
constinit const devices::KindRegistration devices::kMS3CTLKind =
    distributed::element_registration("MS3CTL", &distributed::gMs3ctlDescriptor);
constinit const devices::KindRegistration devices::kMS4CTLKind =
    distributed::element_registration("MS4CTL", &distributed::gMs4ctlDescriptor);
constinit const devices::KindRegistration devices::kMS5CTLKind =
    distributed::element_registration("MS5CTL", &distributed::gMs5ctlDescriptor);
