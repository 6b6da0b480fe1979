// Two to five coupled striplines between two ground planes, through the
// cross-section field solver: one field solution per parameter set, kept in
// the computed block, and a conversion to the 2n-port Y at every frequency.
#include <algorithm>
#include <cmath>
#include <string>

#include "devices/distributed/bridge.h"
#include "devices/distributed/coupled_lines.h"
#include "devices/distributed/distributed.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {

// Runs one evaluator template for four element kinds. When the parameters have changed it checks
// the geometry, describes the cross-section as a stack of layers with strips on it, and has the
// field solver fill the instance's computed block; each call then turns that block and the length
// into the admittance. The block carries the state between calls, so a solution must exist before
// the first conversion. Strip count, parameter table, block size and template arguments of a kind
// are set separately and have to agree.
constexpr double kMu0 = 1.2566370614359173e-6;

// Parameter ids of n lines: W1..Wn, L, the n - 1 gaps, Hs.
struct StriplineLayout {
    // These ids index e.values, so they must follow the order of the tables below: for n = 3, W1
    // to W3 are 0 to 2, L is 3, the gaps are 4 and 5 and Hs is 6.
    int n;
    int length() const { return n; }
    int gap(int i) const { return n + 1 + i; }
    int height() const { return 2 * n; }
};

void check_ranges(const Evaluation &e, int n, bool unbalanced, double B, double T, double Er)
{
    const StriplineLayout k{n};
    const double *v = e.values;
    // Hs runs to the middle of the metal, so H0 is the clearance below it and H1 reaches from its
    // lower face to the upper plane; H1 - T is the clearance above. With B = 2 mm, Hs = 0.8 mm and
    // T = 0.1 mm, H0 is 0.75, H1 1.25 and Hmin 0.75 mm.
    const double Hs = v[k.height()], H0 = Hs - T / 2.0, H1 = B - Hs + T / 2.0, Hmin = std::min(H0, H1 - T);
    auto W = [&](int i) { return v[i]; };
    auto S = [&](int i) { return v[k.gap(i)]; };
    auto digit = [](int i) { return std::to_string(i + 1); };
    // Only the unbalanced kind tests that the metal lies between the planes; the negated
    // comparison also catches a NaN.
    if (unbalanced && !(H0 > 0.0))
        refuse_range("Hs < T / 2");
    if (unbalanced && !(H1 - T > 0.0))
        refuse_range("Hs > B - (T / 2)");
    if (above(T, 0.1 * Hmin))
        refuse_range("T > 0.1 * Hmin");
    for (int i = 0; i < n; ++i)
        if (below(W(i), 0.001 * Hmin))
            refuse_range("W" + digit(i) + " < 0.001 * Hmin");
    for (int i = 0; i < n; ++i)
        if (above(W(i), 10.0 * Hmin))
            refuse_range("W" + digit(i) + " > 10.0 * Hmin");
    // A gap is measured against both its neighbours, so the wider one sets the limit: widths of 1
    // and 3 mm ask for at least 0.3 mm.
    for (int i = 0; i + 1 < n; ++i) {
        if (below(S(i), 0.1 * W(i)))
            refuse_range(gap_name(n, i) + " < 0.1 * W" + digit(i));
        if (below(S(i), 0.1 * W(i + 1)))
            refuse_range(gap_name(n, i) + " < 0.1 * W" + digit(i + 1));
    }
    for (int i = 0; i + 1 < n; ++i)
        if (below(S(i), 0.1 * Hmin))
            refuse_range(gap_name(n, i) + " < 0.1 * Hmin");
    for (int i = 0; i + 1 < n; ++i)
        if (above(S(i), 10.0 * Hmin))
            refuse_range(gap_name(n, i) + " > 10.0 * Hmin");
    double total = W(0);
    std::string sum = "W1";
    for (int i = 0; i + 1 < n; ++i) {
        total += S(i) + W(i + 1);
        sum += " + " + gap_name(n, i) + " + W" + digit(i + 1);
    }
    if (above(total, 25.0 * Hmin))
        refuse_range(sum + (unbalanced ? " > (25 * Hmin)" : " > 25 * Hmin"));
    if (below(Er, 1.0))
        refuse_range("Er < 1.0");
    if (above(Er, 120.0))
        refuse_range("Er > 120.0");
}

// centre_thin: SL3CTL alone moves zero-thickness strips to the centre plane
// at Hs; the other members leave them at the former lower face.
void solve_striplines(Evaluation &e, int n, bool unbalanced, bool centre_thin)
{
    const StriplineLayout k{n};
    const SubstrateData *s = e.substrate;
    const double Er = getsubstdata(s, kEr), Mur = getsubstdata(s, kMur), B = getsubstdata(s, kH),
                 T = getsubstdata(s, kT), Cond = getsubstdata(s, kCond), TanD = getsubstdata(s, kTanD);
    check_ranges(e, n, unbalanced, B, T, Er);
    const double Hs = e.values[k.height()];
    double H0 = Hs - T / 2.0, H1 = B - Hs + T / 2.0;
    const double Hmin = std::min(H0, H1 - T);
    double narrowest = e.values[0];
    for (int i = 1; i < n; ++i)
        narrowest = std::min(narrowest, e.values[i]);
    double thickness = T;
    // Metal thinner than a thousandth of the narrowest strip is solved as a sheet without
    // thickness; H0 + H1 stays equal to B with either placement.
    if (T < 0.001 * narrowest) {
        thickness = 0.0;
        if (centre_thin) {
            H0 = Hs;
            H1 = B - Hs;
        }
    }
    // A plane a hundred times farther than the other is left out.
    bool no_lower = false, no_upper = false;
    // At most one plane is dropped, since each second test requires the first to have failed. With
    // zero thickness, H0 = 0.01 mm and H1 = 1.5 mm, H1 exceeds 100 H0 = 1 mm and the upper plane
    // goes.
    if (unbalanced) {
        no_lower = H0 > 100.0 * Hmin;
        no_upper = !no_lower && H1 - thickness > 100.0 * Hmin;
    } else {
        no_upper = H1 - thickness > 100.0 * H0;
        no_lower = !no_upper && H0 > 100.0 * (H1 - thickness);
    }
    xsec::StripStack stack;
    if (no_lower) {
        // Vacuum below the strips: an open bottom under an air layer as thick
        // as the strips are high, the dielectric and the plane above.
        stack.layers = 3;
        stack.open_bottom = true;
        stack.er[0] = 1.0;
        stack.er[1] = stack.er[2] = Er;
        stack.tan_delta[1] = stack.tan_delta[2] = TanD;
        stack.h[0] = H0;
        stack.h[1] = stack.h[2] = H1 / 2.0;
    } else {
        stack.layers = 2;
        stack.er[0] = stack.er[1] = Er;
        stack.tan_delta[0] = stack.tan_delta[1] = TanD;
        stack.h[0] = H0;
        // A zero height in the last layer stands for the missing upper plane; a missing lower one
        // is told by open_bottom instead.
        stack.h[1] = no_upper ? 0.0 : H1;
    }
    stack.conductivity = Cond;
    double total = e.values[0];
    for (int i = 0; i + 1 < n; ++i)
        total += e.values[k.gap(i)] + e.values[i + 1];
    // The group is centred on x = 0: two 1 mm strips 0.5 mm apart total 2.5 mm and start at -1.25
    // and 0.25 mm.
    double x = -total / 2.0;
    for (int i = 0; i < n; ++i) {
        stack.width.push_back(e.values[i]);
        stack.left.push_back(x);
        stack.thickness.push_back(thickness);
        // Position 1 holds for both stacks, because layer 0 is the H0 below the strips in each of
        // them.
        stack.position.push_back(1);
        x += e.values[i] + (i + 1 < n ? e.values[k.gap(i)] : 0.0);
    }
    // The substrate's own T goes in here, even where thickness was set to zero for the geometry.
    solve_into_block(e, n, stack, xsec::Rs_XSV2(kMu0, Mur, Cond, T));
}

template <int n, bool unbalanced, bool centre_thin>
void evaluate_striplines(Evaluation &e)
{
    if (e.recompute)
        solve_striplines(e, n, unbalanced, centre_thin);
    // The length enters at this point and not in the description of the cross-section.
    convert_block(e, n, e.values[StriplineLayout{n}.length()]);
}

constexpr double kW = 1.2446e-3, kL = 2.54e-3, kS = 2.54e-4, kHs = 7.874e-4;
#define ZV_WIDTH_ROW(id, digit)                                                                                        \
    {{id, "W" #digit, 0, "Line Width at terminal " #digit, kElementValueAttributes, gMeters, kTypeReal}, kW}
#define ZV_GAP_ROW(id, a, b)                                                                                           \
    {{id, "S" #a, 0, "Spacing between strips " #a " and " #b, kElementValueAttributes, gMeters, kTypeReal}, kS}
constexpr ElementParam kLengthRow(int id)
{
    return {{id, "L", 0, "Length", kElementValueAttributes, gMeters, kTypeReal}, kL};
}
constexpr ElementParam kHeightRow(int id)
{
    return {{id, "Hs", 0, "Strip Height", kElementValueAttributes, gMeters, kTypeReal}, kHs};
}

// The single gap is written out because ZV_GAP_ROW would name it S1. The substrate row takes no
// id, so W1 is value 0.
constexpr ElementParam SluctlParams[] = {
    {kRequiredSubstRow},
    ZV_WIDTH_ROW(0, 1),
    ZV_WIDTH_ROW(1, 2),
    kLengthRow(2),
    {{3, "S", 0, "Spacing between strips 1 and 2", kElementValueAttributes, gMeters, kTypeReal}, kS},
    kHeightRow(4),
};
constexpr ElementParam Sl3ctlParams[] = {
    {kRequiredSubstRow}, ZV_WIDTH_ROW(0, 1),  ZV_WIDTH_ROW(1, 2),  ZV_WIDTH_ROW(2, 3),
    kLengthRow(3),       ZV_GAP_ROW(4, 1, 2), ZV_GAP_ROW(5, 2, 3), kHeightRow(6),
};
constexpr ElementParam Sl4ctlParams[] = {
    {kRequiredSubstRow}, ZV_WIDTH_ROW(0, 1),  ZV_WIDTH_ROW(1, 2),  ZV_WIDTH_ROW(2, 3),  ZV_WIDTH_ROW(3, 4),
    kLengthRow(4),       ZV_GAP_ROW(5, 1, 2), ZV_GAP_ROW(6, 2, 3), ZV_GAP_ROW(7, 3, 4), kHeightRow(8),
};
constexpr ElementParam Sl5ctlParams[] = {
    {kRequiredSubstRow}, ZV_WIDTH_ROW(0, 1),  ZV_WIDTH_ROW(1, 2),  ZV_WIDTH_ROW(2, 3),
    ZV_WIDTH_ROW(3, 4),  ZV_WIDTH_ROW(4, 5),  kLengthRow(5),       ZV_GAP_ROW(6, 1, 2),
    ZV_GAP_ROW(7, 2, 3), ZV_GAP_ROW(8, 3, 4), ZV_GAP_ROW(9, 4, 5), kHeightRow(10),
};
#undef ZV_WIDTH_ROW
#undef ZV_GAP_ROW
const char *SluctlTerminals[] = {"TL", "bl", "tr", "br"};
// One end of the strips comes first in strip order, then the other end, so name i + n belongs to
// the same strip as name i.
const char *Sl3ctlTerminals[] = {"l1", "l2", "l3", "r1", "r2", "r3"};
const char *Sl4ctlTerminals[] = {"l1", "l2", "l3", "l4", "r1", "r2", "r3", "r4"};
const char *Sl5ctlTerminals[] = {"l1", "l2", "l3", "l4", "l5", "r1", "r2", "r3", "r4", "r5"};

} // namespace

DeviceDescriptor gSluctlDescriptor =
    element_descriptor<SluctlParams>("SLUCTL", "Unbalanced Coupled Striplines", SluctlTerminals, -4, 4133);
DeviceDescriptor gSl3ctlDescriptor =
    element_descriptor<Sl3ctlParams>("SL3CTL", "Three Coupled Striplines", Sl3ctlTerminals, -6, 4134);
DeviceDescriptor gSl4ctlDescriptor =
    element_descriptor<Sl4ctlParams>("SL4CTL", "Four Coupled Striplines", Sl4ctlTerminals, -8, 4135);
DeviceDescriptor gSl5ctlDescriptor =
    element_descriptor<Sl5ctlParams>("SL5CTL", "Five Coupled Striplines", Sl5ctlTerminals, -10, 4136);

namespace {

constexpr unsigned kFlags = kFlagAdmittance | kFlagSubstrate;
// The 2 stands in both the block size and the evaluator: with a larger n the evaluator would read
// values past this table's last id, 4.
const ElementKind kSluctl{
    4133, kFlags, CoupledBlock{2}.size(), evaluate_striplines<2, true, false>, SluctlParams, &gSluctlDescriptor};
const ElementKind kSl3ctl{
    4134, kFlags, CoupledBlock{3}.size(), evaluate_striplines<3, false, true>, Sl3ctlParams, &gSl3ctlDescriptor};
const ElementKind kSl4ctl{
    4135, kFlags, CoupledBlock{4}.size(), evaluate_striplines<4, false, false>, Sl4ctlParams, &gSl4ctlDescriptor};
const ElementKind kSl5ctl{
    4136, kFlags, CoupledBlock{5}.size(), evaluate_striplines<5, false, false>, Sl5ctlParams, &gSl5ctlDescriptor};
// Nothing here reads the array; initialising it is what runs the four registrations.
const ElementKind *const kStriplinesRegistered[] = {register_element_kind(&kSluctl), register_element_kind(&kSl3ctl),
                                                    register_element_kind(&kSl4ctl), register_element_kind(&kSl5ctl)};

} // namespace

} // namespace distributed

// These are members of namespace devices, which can only be defined in a scope enclosing it, hence
// after distributed has closed.
constinit const devices::KindRegistration devices::kSLUCTLKind =
    distributed::element_registration("SLUCTL", &distributed::gSluctlDescriptor);
constinit const devices::KindRegistration devices::kSL3CTLKind =
    distributed::element_registration("SL3CTL", &distributed::gSl3ctlDescriptor);
constinit const devices::KindRegistration devices::kSL4CTLKind =
    distributed::element_registration("SL4CTL", &distributed::gSl4ctlDescriptor);
constinit const devices::KindRegistration devices::kSL5CTLKind =
    distributed::element_registration("SL5CTL", &distributed::gSl5ctlDescriptor);
