// Coupled lines on a suspended substrate (two to five strips on its upper
// face, air gaps above and below between two covers) and broadside-coupled
// lines (strips on both faces, with dielectric layers above and below),
// through the cross-section field solver: one field solution per parameter
// set in the computed block, a conversion to the 2n-port Y at every
// frequency. A suspended line on a substrate without a lower gap is a
// coupled microstrip.
//
// The stack has three layers (below, substrate, above), which the strip-stack
// solver takes as it is: a strip on the upper face rises into the layer
// above, one on the lower face hangs into the layer below.
#include <algorithm>
#include <cmath>
#include <vector>

#include "devices/distributed/bridge.h"
#include "devices/distributed/coupled_lines.h"
#include "devices/distributed/distributed.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {

constexpr double kMu0 = 1.256637062e-6;

struct Strip {
    double width;
    bool lower_face;
};

// The stack from its regions (below, substrate, above) and its strips, laid
// out from x = 0 with the given gaps.
void solve_stack(Evaluation &e, double eps_below, double eps_above, double T, const std::vector<Strip> &strips,
                 const std::vector<double> &gaps)
{
    const SubstrateData *s = e.substrate;
    const double Er = getsubstdata(s, kEr), H = getsubstdata(s, kH), Cond = getsubstdata(s, kCond),
                 TanD = getsubstdata(s, kTanD);
    double Hu = getsubstdata(s, kHu), Hl = getsubstdata(s, kHl);
    xsec::StripStack stack;
    stack.layers = 3;
    // A cover a thousand substrate heights away is left out; the region on
    // that side is then as high as the substrate, open beyond.
    if (Hu > 1000.0 * H) {
        // With an H of 2.54e-4 m the limit is 0.254 m, so the substrate's default Hu of 1000 m
        // takes this branch and the region above becomes 2.54e-4 m high and open. Hu is a local
        // copy; the substrate record is left alone.
        Hu = H;
        stack.open_top = true;
    }
    if (Hl > 1000.0 * H) {
        Hl = H;
        stack.open_bottom = true;
    }
    // Index 0 is the region below, 1 the substrate and 2 the region above. A loss tangent is set
    // for the substrate alone; the outer layers keep what StripStack starts with.
    stack.er[0] = eps_below;
    stack.er[1] = Er;
    stack.er[2] = eps_above;
    stack.tan_delta[1] = TanD;
    stack.h[0] = Hl;
    stack.h[1] = H;
    stack.h[2] = Hu;
    stack.conductivity = Cond;
    // x is the left edge of the next strip. A gap may be negative: the broadside evaluators use
    // this to step back under the upper strips when they place one on the lower face. The last
    // strip has no gap after it and counts 0.
    double x = 0.0;
    for (size_t i = 0; i < strips.size(); ++i) {
        stack.width.push_back(strips[i].width);
        stack.left.push_back(x);
        stack.thickness.push_back(T);
        stack.position.push_back(strips[i].lower_face ? 3 : 2);
        x += strips[i].width + (i < gaps.size() ? gaps[i] : 0.0);
    }
    // Fills the block that convert_block reads, so an evaluator has to call this before its first
    // conversion.
    solve_into_block(e, (int)strips.size(), stack, xsec::Rs_XSV2(kMu0, 1.0, Cond, T));
}

// The tests are written as "not greater than zero", so a NaN is refused as well. The broadside
// evaluators call this without a microstrip fallback, since their strips reach into both outer
// regions.
void check_gaps(const SubstrateData *s)
{
    if (!(getsubstdata(s, kHu) > 0.0))
        refuse_range("Hu <= 0.0");
    if (!(getsubstdata(s, kHl) > 0.0))
        refuse_range("Hl <= 0.0");
}

// Suspended lines: ids W1..Wn, L, S1..S(n-1); air above and below.
template <int n>
void evaluate_suspended(Evaluation &e)
{
    // Tested outside the recompute branch because evaluate_coupled_microstrip takes over the whole
    // evaluation, so neither the solution nor the conversion below may run after it.
    if (getsubstdata(e.substrate, kHl) == 0.0) {
        evaluate_coupled_microstrip(e, n);
        return;
    }
    if (e.recompute) {
        if (n > 2)
            check_gaps(e.substrate);
        std::vector<Strip> strips;
        std::vector<double> gaps;
        // The ids fix the layout of the values: n widths, the length, then n - 1 gaps. For n = 3
        // the widths are values 0 to 2, the length is 3 and the gaps are 4 and 5.
        for (int i = 0; i < n; ++i)
            strips.push_back({e.values[i], false});
        for (int i = 0; i + 1 < n; ++i)
            gaps.push_back(e.values[n + 1 + i]);
        solve_stack(e, 1.0, 1.0, getsubstdata(e.substrate, kT), strips, gaps);
    }
    convert_block(e, n, e.values[n]);
}

// BROCTL: W1 (upper face), W2 (lower face), L, S the offset of the centres,
// Erl (id 4) below and Eru (id 5) above.
void evaluate_broctl(Evaluation &e)
{
    if (e.recompute) {
        check_gaps(e.substrate);
        const double W1 = e.values[0], W2 = e.values[1], S = e.values[3];
        double T = getsubstdata(e.substrate, kT);
        // Strips thinner than a thousandth of the narrower width are solved with zero thickness:
        // at the default widths of 2.54e-4 m the limit is 2.54e-7 m.
        if (T < 0.001 * std::min(W1, W2))
            T = 0.0;
        // S runs between centres while solve_stack wants the distance between edges, hence the
        // half widths taken off. With both widths 2.54e-4 and S = 1.27e-4 the gap is -1.27e-4, so
        // the lower strip starts at 1.27e-4 and its centre lies at 2.54e-4, which is S beyond the
        // upper centre at 1.27e-4.
        solve_stack(e, e.values[4], e.values[5], T, {{W1, false}, {W2, true}}, {S - (W1 + W2) / 2.0});
    }
    convert_block(e, 2, e.values[2]);
}

// BR3CTL: W1u, W2u (upper face), W3l (lower face), L, Su, S, Eru, Erl.
void evaluate_br3ctl(Evaluation &e)
{
    if (e.recompute) {
        check_gaps(e.substrate);
        const double *v = e.values, su = std::fabs(v[4]);
        // The second gap puts the centre of the lower strip S away from the middle of the upper
        // gap, at W1u + su / 2 + S. With the defaults it is -0.635e-4 - 2.54e-4 - 3.175e-4 =
        // -6.35e-4, which takes x from 6.35e-4 back to 0, so the lower strip, 6.35e-4 wide, lies
        // exactly under the upper pair.
        solve_stack(e, v[7], v[6], getsubstdata(e.substrate, kT), {{v[0], false}, {v[1], false}, {v[2], true}},
                    {su, v[5] - su / 2.0 - v[1] - v[2] / 2.0});
    }
    convert_block(e, 3, e.values[3]);
}

// BR4CTL: W1u, W2u (upper), W3l, W4l (lower), L, Su, Sl, S, Eru, Erl.
void evaluate_br4ctl(Evaluation &e)
{
    if (e.recompute) {
        check_gaps(e.substrate);
        const double *v = e.values, su = std::fabs(v[5]), sl = std::fabs(v[6]);
        // The middle gap sets the middle of the lower gap S away from the middle of the upper one.
        // With the defaults it is -2.54e-4 - 2.54e-4 - 1.27e-4 = -6.35e-4, so x returns from
        // 6.35e-4 to 0 and strip 3 starts right under strip 1.
        solve_stack(e, v[9], v[8], getsubstdata(e.substrate, kT),
                    {{v[0], false}, {v[1], false}, {v[2], true}, {v[3], true}},
                    {su, v[7] - v[1] - v[2] - (su + sl) / 2.0, sl});
    }
    convert_block(e, 4, e.values[4]);
}

// Default dimensions in metres: 10, 100, 2 and 5 mil. They are lengths, not the substrate slots
// that go by the names kW and kS in substrate.cpp.
constexpr double kW = 2.54e-4, kL = 2.54e-3, kS = 5.08e-5, kSu = 1.27e-4;
// The id is the index at which the evaluators find the value in e.values, so a row and its
// evaluator must change together. Rows without a dimension pass null as the unit.
constexpr ElementParam row(int id, const char *name, const char *help, double initial, const char *unit = gMeters)
{
    return {{id, name, 0, help, kElementValueAttributes, unit, kTypeReal}, initial};
}

constexpr ElementParam Ss2ctlParams[] = {{kRequiredSubstRow},
                                         row(0, "W1", "Line Width at terminal 1", kW),
                                         row(1, "W2", "Line Width at terminal 2", kW),
                                         row(2, "L", "Length", kL),
                                         row(3, "S", "Spacing between strips 1 and 2", kS)};
constexpr ElementParam Ss3ctlParams[] = {{kRequiredSubstRow},
                                         row(0, "W1", "Line Width at terminal 1", kW),
                                         row(1, "W2", "Line Width at terminal 2", kW),
                                         row(2, "W3", "Line Width at terminal 3", kW),
                                         row(3, "L", "Length", kL),
                                         row(4, "S1", "Spacing between strips 1 and 2", kS),
                                         row(5, "S2", "Spacing between strips 2 and 3", kS)};
constexpr ElementParam Ss4ctlParams[] = {{kRequiredSubstRow},
                                         row(0, "W1", "Line Width at terminal 1", kW),
                                         row(1, "W2", "Line Width at terminal 2", kW),
                                         row(2, "W3", "Line Width at terminal 3", kW),
                                         row(3, "W4", "Line Width at terminal 4", kW),
                                         row(4, "L", "Length", kL),
                                         row(5, "S1", "Spacing between strips 1 and 2", kS),
                                         row(6, "S2", "Spacing between strips 2 and 3", kS),
                                         row(7, "S3", "Spacing between strips 3 and 4", kS)};
// The ids follow evaluate_suspended<5>: widths 0 to 4, L at 5, gaps 6 to 9. A wrong id would still
// compile, but could exchange a width with the length.
constexpr ElementParam Ss5ctlParams[] = {{kRequiredSubstRow},
                                         row(0, "W1", "Line Width at terminal 1", kW),
                                         row(1, "W2", "Line Width at terminal 2", kW),
                                         row(2, "W3", "Line Width at terminal 3", kW),
                                         row(3, "W4", "Line Width at terminal 4", kW),
                                         row(4, "W5", "Line Width at terminal 5", kW),
                                         row(5, "L", "Length", kL),
                                         row(6, "S1", "Spacing between strips 1 and 2", kS),
                                         row(7, "S2", "Spacing between strips 2 and 3", kS),
                                         row(8, "S3", "Spacing between strips 3 and 4", kS),
                                         row(9, "S4", "Spacing between strips 4 and 5", kS)};
// Eru is listed before Erl but has the higher id, 5 against 4, the reverse of BR3CTL and BR4CTL.
// The evaluators go by id, so evaluate_broctl takes value 4 for the region below, where
// evaluate_br3ctl takes value 7.
constexpr ElementParam BroctlParams[] = {{kRequiredSubstRow},
                                         row(0, "W1", "Line Width at terminal 1", kW),
                                         row(1, "W2", "Line Width at terminal 2", kW),
                                         row(2, "L", "Length", kL),
                                         row(3, "S", "Offset of strip 2 toward strip 1", kSu),
                                         row(5, "Eru", "Dielectric Constant of Top Layer", 1.0, nullptr),
                                         row(4, "Erl", "Dielectric Constant of Bottom Layer", 1.0, nullptr)};
constexpr ElementParam Br3ctlParams[] = {{kRequiredSubstRow},
                                         row(0, "W1u", "Line Width at terminal 1", kW),
                                         row(1, "W2u", "Line Width at terminal 2", kW),
                                         row(2, "W3l", "Line Width at terminal 3", 6.35e-4),
                                         row(3, "L", "Length", kL),
                                         row(4, "Su", "Spacing between strips 1 and 2 on upper side of substrate", kSu),
                                         row(5, "S", "Offset of strip 3 toward strip 1", 0.0),
                                         row(6, "Eru", "Dielectric Constant of Top Layer", 1.0, nullptr),
                                         row(7, "Erl", "Dielectric Constant of Bottom Layer", 1.0, nullptr)};
constexpr ElementParam Br4ctlParams[] = {{kRequiredSubstRow},
                                         row(0, "W1u", "Line Width at terminal 1", kW),
                                         row(1, "W2u", "Line Width at terminal 2", kW),
                                         row(2, "W3l", "Line Width at terminal 3", kW),
                                         row(3, "W4l", "Line Width at terminal 4", kW),
                                         row(4, "L", "Length", kL),
                                         row(5, "Su", "Spacing between strips 1 and 2 on upper side of substrate", kSu),
                                         row(6, "Sl", "Spacing between strips 3 and 4 on lower side of substrate", kSu),
                                         row(7, "S", "Offset of strips 3 and 4 toward strip 1", 0.0),
                                         row(8, "Eru", "Dielectric Constant of Top Layer", 1.0, nullptr),
                                         row(9, "Erl", "Dielectric Constant of Bottom Layer", 1.0, nullptr)};
// The left ends come first, then the right ends in the same order, so strip i of n has the
// terminals i and n + i.
const char *Two[] = {"l1", "l2", "r1", "r2"};
const char *Three[] = {"l1", "l2", "l3", "r1", "r2", "r3"};
const char *Four[] = {"l1", "l2", "l3", "l4", "r1", "r2", "r3", "r4"};
const char *Five[] = {"l1", "l2", "l3", "l4", "l5", "r1", "r2", "r3", "r4", "r5"};
const char *BroTerminals[] = {"TL", "bl", "tr", "br"};
const char *Br3Terminals[] = {"line1_upper_left",  "line2_upper_left",  "line3_lower_left",
                              "line1_upper_right", "line2_upper_right", "line3_lower_right"};
const char *Br4Terminals[] = {"line1_upper_left",  "line2_upper_left",  "line3_lower_left",  "line4_lower_left",
                              "line1_upper_right", "line2_upper_right", "line3_lower_right", "line4_lower_right"};

} // namespace

// The number 4121 and the parameter table appear again in kSsactl below and must agree with it;
// the size of -4 matches the four names in Two. The other pairs follow the same pattern.
DeviceDescriptor gSsactlDescriptor =
    element_descriptor<Ss2ctlParams>("SSACTL", "Two Coupled Suspended Substrate Lines", Two, -4, 4121);
DeviceDescriptor gSs3ctlDescriptor =
    element_descriptor<Ss3ctlParams>("SS3CTL", "Three Coupled Suspended Substrate Lines", Three, -6, 4122);
DeviceDescriptor gSs4ctlDescriptor =
    element_descriptor<Ss4ctlParams>("SS4CTL", "Four Coupled Suspended Substrate Lines", Four, -8, 4123);
DeviceDescriptor gSs5ctlDescriptor =
    element_descriptor<Ss5ctlParams>("SS5CTL", "Five Coupled Suspended Substrate Lines", Five, -10, 4124);
DeviceDescriptor gBroctlDescriptor =
    element_descriptor<BroctlParams>("BROCTL", "Offset Broadside Coupled Transmission Lines", BroTerminals, -4, 4115);
DeviceDescriptor gBr3ctlDescriptor =
    element_descriptor<Br3ctlParams>("BR3CTL", "Three Broadside Coupled Transmission Lines", Br3Terminals, -6, 4116);
DeviceDescriptor gBr4ctlDescriptor =
    element_descriptor<Br4ctlParams>("BR4CTL", "Four Broadside Coupled Transmission Lines", Br4Terminals, -8, 4117);

namespace {

constexpr unsigned kFlags = kFlagAdmittance | kFlagSubstrate;
// The block size, the strip count of the evaluator and the parameter table have to agree:
// evaluate_suspended<2> solves and converts two strips in a block sized for two.
const ElementKind kSsactl{
    4121, kFlags, CoupledBlock{2}.size(), evaluate_suspended<2>, Ss2ctlParams, &gSsactlDescriptor};
const ElementKind kSs3ctl{
    4122, kFlags, CoupledBlock{3}.size(), evaluate_suspended<3>, Ss3ctlParams, &gSs3ctlDescriptor};
const ElementKind kSs4ctl{
    4123, kFlags, CoupledBlock{4}.size(), evaluate_suspended<4>, Ss4ctlParams, &gSs4ctlDescriptor};
const ElementKind kSs5ctl{
    4124, kFlags, CoupledBlock{5}.size(), evaluate_suspended<5>, Ss5ctlParams, &gSs5ctlDescriptor};
const ElementKind kBroctl{4115, kFlags, CoupledBlock{2}.size(), evaluate_broctl, BroctlParams, &gBroctlDescriptor};
const ElementKind kBr3ctl{4116, kFlags, CoupledBlock{3}.size(), evaluate_br3ctl, Br3ctlParams, &gBr3ctlDescriptor};
const ElementKind kBr4ctl{4117, kFlags, CoupledBlock{4}.size(), evaluate_br4ctl, Br4ctlParams, &gBr4ctlDescriptor};
// The array is there for its initialisers, which call register_element_kind for each of the seven
// kinds during static initialisation.
const ElementKind *const kSuspendedRegistered[] = {
    register_element_kind(&kSsactl), register_element_kind(&kSs3ctl), register_element_kind(&kSs4ctl),
    register_element_kind(&kSs5ctl), register_element_kind(&kBroctl), register_element_kind(&kBr3ctl),
    register_element_kind(&kBr4ctl)};

} // namespace

} // namespace distributed

// Made from a name and the address of the descriptor at compile time, so it does not depend on
// when the element kinds above are registered.
constinit const devices::KindRegistration devices::kSSACTLKind =
    distributed::element_registration("SSACTL", &distributed::gSsactlDescriptor);
constinit const devices::KindRegistration devices::kSS3CTLKind =
    distributed::element_registration("SS3CTL", &distributed::gSs3ctlDescriptor);
constinit const devices::KindRegistration devices::kSS4CTLKind =
    distributed::element_registration("SS4CTL", &distributed::gSs4ctlDescriptor);
constinit const devices::KindRegistration devices::kSS5CTLKind =
    distributed::element_registration("SS5CTL", &distributed::gSs5ctlDescriptor);
constinit const devices::KindRegistration devices::kBROCTLKind =
    distributed::element_registration("BROCTL", &distributed::gBroctlDescriptor);
constinit const devices::KindRegistration devices::kBR3CTLKind =
    distributed::element_registration("BR3CTL", &distributed::gBr3ctlDescriptor);
constinit const devices::KindRegistration devices::kBR4CTLKind =
    distributed::element_registration("BR4CTL", &distributed::gBr4ctlDescriptor);
