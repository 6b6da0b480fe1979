// The coplanar strip kinds evaluated by the bridge: CPWTLFG, a coplanar
// waveguide with ground strips of finite width; CPWDS, two equal coplanar
// strips; ACPWDS, two strips of different widths. Each is a line whose
// conformal-mapping capacitances and conductor-loss scale are computed once
// per parameter set; each frequency adds the loss tangent's conductance and
// the strips' slab skin impedance.
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/coplanar/cpw_formulas.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/lm_line_builders.h"
#include "devices/distributed/stripline/stripline_formulas.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {

constexpr double kC2 = 89875517873681760.0;

// The computed block.
struct StripPair {
    // C0 is the capacitance with air in place of the substrate, C the one with it; both are per
    // unit length, like L and Rdc. lossy is a flag kept as a double so that the block is made of
    // doubles alone.
    double C0, C, L, s, Rdc, lossy;
};
constexpr int kStripPairBlock = sizeof(StripPair) / sizeof(double);

// Selects the geometry at compile time; the three forms differ only in the capacitances and the
// dimensions handed to the loss formula.
enum class Form { kFiniteGround, kDoubleStrip, kAsymmetricStrips };

// These only warn, and the evaluation goes on. For the finite-ground form, W = 1 and S = 5 give a
// ratio of 11 and bring up the `high' text.
void check_extent(double ratio, double height_ratio, const char *low, const char *high, const char *tall)
{
    if (below(ratio, 1.25))
        enterwarninfo(1, low);
    if (above(ratio, 10))
        enterwarninfo(1, high);
    if (above(height_ratio, 20))
        enterwarninfo(1, tall);
}

// The geometry part runs only on recompute and fills the computed block; the rest runs at each
// frequency, reads that block and writes the line's admittance to e.Y.
template <Form form> void evaluate_strips(Evaluation &e)
{
    const SubstrateData *sub = e.substrate;
    const double Er = getsubstdata(sub, kEr), H = getsubstdata(sub, kH), T = getsubstdata(sub, kT),
                 cond = getsubstdata(sub, kCond);
    const double W = e.values[0], length = e.values[1], S = e.values[2], fourth = e.values[3];
    StripPair &p = *reinterpret_cast<StripPair *>(e.computed);
    if (e.recompute) {
        // Clears the whole block, so a lossless strip keeps s and Rdc at zero. The flag also keeps
        // T = 0 out of the divisions below, and later calls that skip the recompute still rely on
        // it.
        p = {0, 0, 0, 0, 0, T > 0 && cond < kPerfectConductor ? 1.0 : 0.0};
        double Ch, Ct, Cl, a, D, n, Wd;
        if (form == Form::kFiniteGround) {
            // Distances from the centre line to the strip edge, the ground's inner edge and its
            // outer edge: W = 2, S = 1, G = 3 give 1, 2 and 5.
            const double G = fourth, x = W / 2, y = W / 2 + S, z = W / 2 + S + G;
            check_extent((W + 2 * S) / W, (W + 2 * S) / H, "(W+2S)/W < 1.25", "(W+2S)/W > 10.0", "(W+2S)/H > 20.0");
            Ch = 2 * kEpsilon0 * SC_AHP_memem(x * x, y * y, z * z);
            Ct = 2 * kEpsilon0 * T / S;
            // Beyond 30 times the outer half-width the substrate counts as filling the whole lower
            // half-space, so the air value is just scaled by Er. With z = 5 that happens for H
            // above 150.
            Cl = H / z <= 30 ? Ch + (Er - 1) * 2 * kEpsilon0 * SC_SIS_meme_m_m(x, y, z, H) : Er * Ch;
            a = W, D = W + 2 * S, n = 8, Wd = W;
        } else if (form == Form::kDoubleStrip) {
            check_extent((2 * W + S) / (2 * W), (2 * W + S) / H, "(2W+S)/(2W) < 1.25", "(2W+S)/(2W) > 10.0",
                         "(2W+S)/H > 20.0");
            Ch = kEpsilon0 / SC_SHP_ememe(S / 2, S / 2 + W);
            Ct = kEpsilon0 * T / S;
            // The divisor is half the overall width, so the limit of 60 equals H / (2W + S) = 30,
            // the same limit on full width as in the asymmetric form.
            Cl = H / (S / 2 + W) <= 60 ? Ch + (Er - 1) * kEpsilon0 * SC_IS_memem_m(W, S, W, H) : Er * Ch;
            a = S, D = S + 2 * W, n = 2, Wd = W;
        } else {
            const double W2 = fourth;
            check_extent((W + S + W2) / (W + W2), (W + S + W2) / H, "(W1+S+W2)/(W1+W2) < 1.25",
                         "(W1+S+W2)/(W1+W2) > 10.0", "(W1+S+W2)/H > 20.0");
            Ch = kEpsilon0 * SC_AHP_memem(W, W + S, W + S + W2);
            Ct = kEpsilon0 * T / S;
            Cl = H / (W + S + W2) <= 30 ? Ch + (Er - 1) * kEpsilon0 * SC_IS_memem_m(W, S, W2, H) : Er * Ch;
            // The loss formula takes a single strip width, so the geometric mean stands for both:
            // 1 and 4 give 2. The capacitances above keep the true widths.
            Wd = std::sqrt(W * W2);
            a = S, D = S + 2 * Wd, n = 2;
        }
        // Air on both sides counts Ch twice; C replaces one of the two with the substrate side Cl.
        // With Ch = 10, Ct = 2 and Cl = 40, C0 is 22 and C is 52. At Er = 1, Cl equals Ch and the
        // two agree.
        p.C0 = 2 * Ch + Ct;
        p.C = Ch + Ct + Cl;
        // The substrate leaves the inductance alone, so it follows from the air line, where L * C0
        // = 1 / c^2.
        p.L = 1 / (kC2 * p.C0);
        if (p.lossy != 0) {
            // rs1 is the surface resistance without its square root of frequency, which lets s be
            // computed once for all frequencies.
            const double k = a / D, rs1 = std::sqrt(kPiMu0 * getsubstdata(sub, kMur) / cond);
            // Must come before p.s, which is scaled from it.
            p.Rdc = 1 / (T * cond * Wd);
            p.s = T * p.Rdc / coplanar_loss(k, T / D, D, ELIP1(std::sqrt(1 - k * k)), n, rs1);
        }
    }
    // Outside the recompute branch, so a reused block is tested too. L needs no test of its own,
    // being derived from C0.
    if (!std::isfinite(p.C) || !std::isfinite(p.C0) || !(p.C > 0) || !(p.C0 > 0))
        throw ElementEscape{1};
    const double f = e.w / kTwoPi, z0 = std::sqrt(p.L / p.C);
    // C / C0 is the effective permittivity, and z0 the impedance of the line without losses.
    const double G = Shunt_G(f, Er, getsubstdata(sub, kTanD), p.C / p.C0, z0);
    cplx skin = 0;
    if (p.lossy != 0)
        skin = SkinEffect_Slab(f, T, p.s, p.Rdc);
    // The skin reactance is divided by w to become an inductance and is added to L; for a lossless
    // strip both skin parts are zero.
    YM_SingleLine(e.w, length, skin.real(), p.L + skin.imag() / e.w, G, p.C, e.Y);
}

// The leading number in each row is the index into e.values, not the row's place: S is listed
// before L but is value 2. The DC flag marks just W and L, the dimensions that set the strip's DC
// resistance.
constexpr ElementParam CpwtlfgParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes | kParamAffectsDC, gMeters, kTypeReal}},
    {{2, "S", 0, "Spacing", kElementValueAttributes, gMeters, kTypeReal}},
    {{1, "L", 0, "Length", kElementValueAttributes | kParamAffectsDC, gMeters, kTypeReal}},
    {{3, "G", 0, "Finite Ground", kElementValueAttributes, gMeters, kTypeReal}},
};
constexpr ElementParam CpwdsParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes | kParamAffectsDC, gMeters, kTypeReal}},
    {{2, "S", 0, "Spacing", kElementValueAttributes, gMeters, kTypeReal}},
    {{1, "L", 0, "Length", kElementValueAttributes | kParamAffectsDC, gMeters, kTypeReal}},
};
// W2 takes index 3 so that 0, 1 and 2 remain first width, length and spacing, as in the other two
// tables. Both widths carry the DC flag because Rdc uses their geometric mean.
constexpr ElementParam AcpwdsParams[] = {
    {kRequiredSubstRow},
    {{0, "W1", 0, "Assymetric Width", kElementValueAttributes | kParamAffectsDC, gMeters, kTypeReal}},
    {{3, "W2", 0, "Assymetric Width", kElementValueAttributes | kParamAffectsDC, gMeters, kTypeReal}},
    {{2, "S", 0, "Spacing", kElementValueAttributes, gMeters, kTypeReal}},
    {{1, "L", 0, "Length", kElementValueAttributes | kParamAffectsDC, gMeters, kTypeReal}},
};
const char *CoplanarStripTerminals[] = {"t1", "t2"};

} // namespace

// The number 4118 appears again in this kind's ElementKind record; the two must stay equal.
DeviceDescriptor gCpwtlfgDescriptor = element_descriptor<CpwtlfgParams>(
    "CPWTLFG", "Symmetric Coplanar Waveguide with Finite Ground", CoplanarStripTerminals, -2, 4118);
DeviceDescriptor gCpwdsDescriptor = element_descriptor<CpwdsParams>(
    "CPWDS", "Symmetric Double Strip Coplanar Waveguide", CoplanarStripTerminals, -2, 4119);
DeviceDescriptor gAcpwdsDescriptor = element_descriptor<AcpwdsParams>(
    "ACPWDS", "Asymmetric Double Strip Coplanar Waveguide", CoplanarStripTerminals, -2, 4120);

namespace {

// These match what the shared evaluator does: it reads e.substrate and fills e.Y.
constexpr unsigned kFlags = kFlagAdmittance | kFlagSubstrate;
const ElementKind kCpwtlfg{
    4118, kFlags, kStripPairBlock, evaluate_strips<Form::kFiniteGround>, CpwtlfgParams, &gCpwtlfgDescriptor};
const ElementKind kCpwds{
    4119, kFlags, kStripPairBlock, evaluate_strips<Form::kDoubleStrip>, CpwdsParams, &gCpwdsDescriptor};
const ElementKind kAcpwds{
    4120, kFlags, kStripPairBlock, evaluate_strips<Form::kAsymmetricStrips>, AcpwdsParams, &gAcpwdsDescriptor};
// The array is here for its initialisers, which make the register calls; a new kind in this group
// needs an entry as well as its record.
const ElementKind *const kCoplanarStripsRegistered[] = {register_element_kind(&kCpwtlfg), register_element_kind(&kCpwds),
                                                        register_element_kind(&kAcpwds)};

} // namespace

} // namespace distributed

// constinit demands constant initialisation, so the record is complete before any dynamic
// initialiser runs, whatever the order of the source files.
constinit const devices::KindRegistration devices::kCPWTLFGKind =
    distributed::element_registration("CPWTLFG", &distributed::gCpwtlfgDescriptor);
constinit const devices::KindRegistration devices::kCPWDSKind =
    distributed::element_registration("CPWDS", &distributed::gCpwdsDescriptor);
constinit const devices::KindRegistration devices::kACPWDSKind =
    distributed::element_registration("ACPWDS", &distributed::gAcpwdsDescriptor);
