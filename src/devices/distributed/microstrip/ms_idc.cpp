// MSIDC: the microstrip interdigital capacitor, its finger region as a pair
// of coupled lines of the finger length with diagonally opposite ends open.
// The pair's mode capacitances per metre add the interleaved fingers (one
// strip and the fingers' coupled pair, each covered and dispersive) and the
// end gaps; its impedances and velocities follow from them with and without
// the dielectric, its loss from the fingers' conductor and the loss tangent.
#include <algorithm>
#include <cmath>
#include <complex>

#include "devices/distributed/bridge.h"
#include "devices/distributed/microstrip/coupled_microstrip.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/microstrip/ms_formulas.h"
#include "devices/distributed/microstrip/ms_idc.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {

// Forms coth x from one exponential. x must not be 0, where the denominator vanishes; mstlc passes
// sqrt(6.517 W/H), positive for a positive width.
double coth_of(double x)
{
    const double e = zexp(x);
    return (e + 1 / e) / (e - 1 / e);
}

// One covered strip of width W at w: its capacitance per metre.
double mstlc(double w, double W, double H, double Er, double T, double Hu)
{
    double dur = 0;
    // The thickness ratio t stands in a denominator inside the logarithm, so a zero-thickness
    // strip skips the step and keeps dur = 0.
    if (T != 0) {
        const double t = T / H, c = coth_of(std::sqrt(6.517 * W / H));
        const double du1 = (t / kPi) * std::log(1 + 10.873127 / (t * c * c));
        const double E2 = zexp(std::sqrt(Er - 1));
        // The factor (1 + sech(sqrt(Er - 1))) / 2 shrinks the widening as Er grows. On the air
        // pass Er = 1 gives E2 = 1 and a factor of 1, so dur = du1; for large Er it tends to one
        // half. Er below 1 would put a negative number under the root.
        dur = du1 * (1 + 2 / (E2 + 1 / E2)) / 2;
    }
    // dur is in units of H, hence the product. The widened We goes into the air impedance, while
    // the cover terms keep the bare ratio u.
    const double We = W + dur * H, u = W / H, hu = Hu / H;
    const double eeff = EeffCover(W, H, T, Hu, Er), Za = Zmicrostrip(We, H, 1.0);
    double Z;
    // Za is an air impedance, so the cover correction is applied before the division by
    // sqrt(eeff). A cover at 20 H or higher leaves the impedance alone; below that, narrow strips
    // (u < 1) subtract a term and wider ones multiply by a fitted product.
    if (hu >= 20) {
        Z = Za / std::sqrt(eeff);
    } else if (u < 1) {
        Z = (Za - dZoa(W, H, Hu)) / std::sqrt(eeff);
    } else {
        const double l = std::log(u), k = std::log(hu);
        const double D = 1.217338 - 0.1514468 * l + 0.0205156 * l * l - 0.0008558062 * l * l * l;
        const double x = Power(hu, 0.4401877);
        const double tau = std::tanh(1.012076 * x - 0.2574893 - 0.003443004 * x * x - 0.01928401 * x * x * x);
        // K stays 1 for u from 4.5 to 6.5, between the two fits.
        double K = 1;
        if (u > 6.5)
            K = 0.00006328105 * k * k * l * l - 0.005806895 * k * l * l + 0.0003747047 * k * k * l + 0.05519689 * k * l -
                0.03264897 * l + 0.00279581 * l * l - 0.004408373 * k * k - 0.06712818 * k + 1.050599;
        else if (u < 4.5)
            K = 0.002633629 * k * k * u * u - 0.01051897 * k * u * u - 0.0205766 * k * k * u + 0.0924434 * k * u +
                0.03643565 * k * k - 0.001195377 * u * u - 0.001857208 * u - 0.2085553 * k + 1.042976;
        Z = Za * K * tau * D / std::sqrt(eeff);
    }
    // wp is an angular frequency, so it divides w and not f. On air G is 0 and the next line
    // returns the static eeff.
    const double wp = Z * 2.5e6 / H, G = std::sqrt(kTwoPi * Z / kEta0) * (Er - 1) * kPi * kPi / (12 * eeff);
    // Rises from eeff at w = 0 towards Er far above wp.
    const double ef = Er - (Er - eeff) / (1 + G * (w / wp) * (w / wp));
    // The test keeps eeff - 1 = 0 out of the denominator: without dielectric loading the static
    // impedance stands.
    const double Zf = eeff > 1 ? Z * std::sqrt(eeff / ef) * (ef - 1) / (eeff - 1) : Z;
    return std::sqrt(ef) / (kLightSpeed * Zf);
}

// The covered coupled pair of width W and gap S at w: its even and odd
// capacitances per metre.
void msctlc(double w, double W, double S, double H, double Er, double T, double Hu, double *Ce, double *Co)
{
    double dWe = 0, dWo = 0;
    // dW / dt would be 0/0 at zero thickness. The odd mode gets dt on top of the even widening, a
    // term that grows as the gap S narrows.
    if (T > 0) {
        const double root = (1 / kPi) / (W / T + 1.1);
        const double dW = (T / kPi) * (1 + std::log(4.0) - 0.5 * std::log((T / H) * (T / H) + root * root));
        const double dt = 2 * T * H / ((Er + 1) * S);
        dWe = dW * (1 - 0.5 * zexp(-0.69 * dW / dt));
        dWo = dWe + dt;
    }
    const double g = S / H, ue = (W + dWe) / H, uo = (W + dWo) / H;
    const double ee = even_permittivity(ue, g, Er, 0.0204072, 0.0534759);
    const double Z01 = Zmicrostrip(W, H, 1.0);
    const double Ze = Z01 / (1 - Z01 * coupled_q4(ue, g) / kEta0) / std::sqrt(ee);
    const double eo = mctleo(W + dWo, S, H, Er, ExRel(W, H, Er));
    const double Zo = Z01 / (1 - Z01 * coupled_q10(uo, g) / kEta0) / std::sqrt(eo);
    const CoupledDispersion d = FreqDependantCoupledMicrostrip(w, W, S, Er, H, Ze, Zo, ee, eo);
    const CoverFactors f = MsctlCover(H, T, Er, W / H, g, Hu / H);
    *Ce = f.FEe * (1 / d.ke) / (kLightSpeed * d.Zef * f.FZe);
    *Co = f.FEo * (1 / d.ko) / (kLightSpeed * d.Zof * f.FZo);
}

// The fingers' even and odd capacitances per metre with their end gaps.
void CPLCAP(double w, double W, double S, double L, double G, double n, double Er, double H, double Hu, double T,
            double *Cev, double *Cod)
{
    // The sums below start from one pair and add 2 C1 - Cs (odd: 2 C2 - Cs) for each further pair,
    // n counting pairs. Two fingers (n = 1) leave C1 alone, four (n = 2) give 3 C1 - Cs, before
    // the end gaps.
    const double Cs = mstlc(w, W, H, Er, T, Hu);
    double C1, C2;
    msctlc(w, W, S, H, Er, T, Hu, &C1, &C2);
    const double u = W / H, s = G / W;
    const double mo = u * (0.619 * std::log10(u) - 0.3853), ko = 4.26 - 1.453 * std::log10(u);
    // The even-mode gap fit has two branches, split at G/W = 0.3. They nearly meet there: for u =
    // 1, s^me e^ke is about 43.8 from one and 44.1 from the other.
    const double me = s > 0.3 ? 1.565 / Power(u, 0.16) - 1 : 0.8675, ke = s > 0.3 ? 4.49 - 0.03 / u : 4.83 * Power(u, 0.12);
    const double Cgo = 1e-12 * W * Power(s, mo) * zexp(ko) * Power(Er / 9.6, 0.8);
    const double Cge = 5e-13 * W * Power(s, me) * zexp(ke) * Power(Er / 9.6, 0.9);
    *Cev = (W * n / L) * Cge + (n - 1) * (2 * C1 - Cs) + C1;
    *Cod = (W * n / L) * Cgo + (n - 1) * (2 * C2 - Cs) + C2;
}

} // namespace

FingerModes DYMIDC(double w, const SubstrateData *s, double G, double W, double S, double L, double n)
{
    const double H = getsubstdata(s, kH), Hu = getsubstdata(s, kHu), Er = getsubstdata(s, kEr),
                 T = getsubstdata(s, kT), cond = getsubstdata(s, kCond), mur = getsubstdata(s, kMur);
    FingerModes m{};
    // Without thickness or with a perfect conductor the loss constants keep the zeros of m{},
    // which finger_region later tests for.
    if (!(T == 0 || cond >= kPerfectConductor)) {
        m.Rke = m.Rko = 1 / (T * cond * W);
        // The frequency at which the skin depth equals T: for T = 5 um, cond = 5.8e7 S/m and mur =
        // 1 it is about 175 MHz.
        m.fd = 1 / (T * T * cond * mur * kPiMu0);
    }
    double Cev, Cod, Cev_air, Cod_air;
    CPLCAP(w, W, S, L, G, n, Er, H, Hu, T, &Cev, &Cod);
    // Same geometry and w with Er = 1, so that the ratios below carry nothing but the dielectric's
    // effect.
    CPLCAP(w, W, S, L, G, n, 1.0, H, Hu, T, &Cev_air, &Cod_air);
    // The inductance per metre is 1 / (c^2 C_air), which gives both v = 1 / sqrt(L C) and Z =
    // sqrt(L / C). If Cod is four times Cod_air, vo is c / 2 and Zo is half its air value.
    m.vo = kLightSpeed * std::sqrt(Cod_air / Cod);
    m.ve = kLightSpeed * std::sqrt(Cev_air / Cev);
    m.Zo = 1 / (kLightSpeed * std::sqrt(Cod_air * Cod));
    m.Ze = 1 / (kLightSpeed * std::sqrt(Cev_air * Cev));
    m.Rke *= zexp(-1.2 * Power(m.Ze / m.ve / kEta0, 0.7));
    m.Rko *= zexp(-1.2 * Power(m.Zo / m.vo / kEta0, 0.7));
    return m;
}

// The lossy pair between the near end of one strip and the far end of the
// other, the two other ends open.
void YLOSS(double w, double L, const FingerModes &m, double gde, double gdo, cplx *Y)
{
    const double f = w / kTwoPi;
    double Re, Xe, Ro, Xo;
    SkinEffect(f, m.fd, m.Rke, &Re, &Xe);
    SkinEffect(f, m.fd, m.Rko, &Ro, &Xo);
    // Z / v is a mode's inductance per metre and 1 / (v Z) its capacitance; the skin effect adds
    // its resistance and reactance in series, the dielectric its conductance in shunt.
    const cplx Zse(Re, w * m.Ze / m.ve + Xe), Yse(gde, w / (m.ve * m.Ze));
    const cplx Zso(Ro, w * m.Zo / m.vo + Xo), Yso(gdo, w / (m.vo * m.Zo));
    // The choice of root matters: coth and 1/sinh are both odd, so a reversed ge or go would
    // reverse the sign of its mode's terms below.
    const cplx ge = csqrt_branch(Zse * Yse, 1), zce = csqrt_branch(Zse / Yse, 0);
    const cplx go = csqrt_branch(Zso * Yso, 1), zco = csqrt_branch(Zso / Yso, 0);
    const cplx te = ge * L, to = go * L;
    const cplx ce = std::cosh(te) / std::sinh(te), co = std::cosh(to) / std::sinh(to);
    const cplx se = 1.0 / std::sinh(te), so = 1.0 / std::sinh(to);
    // With two ends open the impedances are Z11 = (zce ce + zco co) / 2 and Z12 = (zce se - zco
    // so) / 2. As coth^2 - 1/sinh^2 = 1, their determinant is D / 4, and inverting the matrix
    // gives the admittances below.
    const cplx D = zce * zce + zco * zco + 2.0 * zce * zco * (ce * co + se * so);
    at(Y, 0, 0) = at(Y, 1, 1) = 2.0 * (zce * ce + zco * co) / D;
    at(Y, 0, 1) = at(Y, 1, 0) = -2.0 * (zce * se - zco * so) / D;
}

void YNOLOSS(double w, double L, const FingerModes &m, cplx *Y)
{
    // Both angles must be nonzero, as their sines are divisors, so neither w nor L may be 0.
    const double te = w * L / m.ve, to = w * L / m.vo;
    const double cte = std::cos(te) / std::sin(te), cto = std::cos(to) / std::sin(to);
    const double ste = 1 / std::sin(te), sto = 1 / std::sin(to);
    // YLOSS with imaginary te and to: coth and 1/sinh turn into -j cot and -j / sin, so the mixed
    // term changes sign and the admittances become purely imaginary.
    const double d = m.Zo * m.Zo + m.Ze * m.Ze - 2 * m.Ze * m.Zo * (cte * cto + ste * sto);
    at(Y, 0, 0) = at(Y, 1, 1) = {0.0, -2 * (m.Ze * cte + m.Zo * cto) / d};
    at(Y, 0, 1) = at(Y, 1, 0) = {0.0, 2 * (m.Ze * ste - m.Zo * sto) / d};
}

namespace {

using enum RangeTest;
// Ids come from the shared rows so that these tables serve both capacitors; the 0 given to
// finger_count_row is an initial value and does not affect the id.
constexpr int kFingerW = kFingerWidthRow.row.id, kFingerS = kFingerSpacingRow.row.id,
              kFingerL = kFingerLengthRow.row.id, kFingerG = kEndGapRow.row.id, kFingerN = finger_count_row(0).row.id;
constexpr RangeRow kFingerSpacingRanges[] = {
    {kFingerS, bound_per(Below, 0.1, kSubstrateH, "S < 0.1*H"), bound_per(Above, 10, kSubstrateH, "S > 10.0*H")},
    {kFingerG, bound_per(Below, 0.1, kFingerW, "G < 0.1*W"), bound_per(Above, 1, kFingerW, "G > 1.0*W")},
};
constexpr RangeRow kFingerCountRanges[] = {
    {kFingerL, bound(Below, 0, "L <=0.0")},
    {kFingerN, bound(Below, 2, "N < 2")},
};

} // namespace

void warn_finger_ranges(const Evaluation &e, double fh_limit, const char *fh_text)
{
    check_ranges(e, kFingerSpacingRanges);
    // Hz times metres times 1e-6 is GHz mm: 10 GHz on a 0.635 mm substrate gives 6.35. The check
    // sits between the two tables to keep the warnings in order.
    if (above(e.w * getsubstdata(e.substrate, kH) * 1e-6 / kTwoPi, fh_limit))
        enterwarninfo(1, fh_text);
    check_ranges(e, kFingerCountRanges);
}

// Subtracts the fingers that pair up after rounding: 5 leaves 1 and is odd, 4 leaves 0. A fraction
// above an even count also counts as odd (4.4), one just below does not (3.6 leaves -0.4). The
// small threshold absorbs rounding error.
bool odd_finger_count(double N) { return N - 2 * std::floor(std::floor(N + 0.5) / 2) > 8.9e-15; }

double finger_conductance(double w, double Er, double tand, double v, double z)
{
    // On air the quotient (eps - 1) / (Er - 1) is 0/0: no dielectric, no
    // dielectric loss.
    if (tand == 0 || Er == 1)
        return 0;
    const double eps = (kLightSpeed / v) * (kLightSpeed / v);
    // This is w C tand scaled by the dielectric's share of the field, with C = sqrt(eps) / (c z).
    // When eps reaches Er it reduces to w C tand.
    return w * Er * tand * (eps - 1) / (std::sqrt(eps) * (Er - 1) * z * kLightSpeed);
}

void finger_region(double w, double L, const FingerModes &m, double gde, double gdo, cplx *Y)
{
    // Exact comparison works because lossless cases are set to literal zeros; a single nonzero
    // value selects the complex form.
    if (m.Rke == 0 && m.Rko == 0 && gde == 0 && gdo == 0)
        YNOLOSS(w, L, m, Y);
    else
        YLOSS(w, L, m, gde, gdo, Y);
}

namespace {

constexpr ElementParam MsidcParams[] = {
    {kRequiredSubstRow}, kFingerWidthRow, kFingerSpacingRow, kFingerLengthRow, kEndGapRow, finger_count_row(4),
};
const char *IdcTerminals[] = {"t1", "t2"};
constexpr RangeRow kMsidcRanges[] = {
    {.quantity = kSubstrateEr, .high = bound(Above, 50, "Er > 50.0")},
    {kFingerW, bound_per(Below, 0.1, kSubstrateH, "W < 0.1*H"), bound_per(Above, 10, kSubstrateH, "W > 10.0*H")},
};

void evaluate_msidc(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], S = e.values[1], L = e.values[2], G = e.values[3], N = e.values[4], w = e.w;
    const double Er = getsubstdata(s, kEr), tand = getsubstdata(s, kTanD);
    if (odd_finger_count(N))
        enterwarninfo(1, "Number of Fingers is Odd");
    check_ranges(e, kMsidcRanges);
    warn_finger_ranges(e, 25, "(freq*H) > 25 (GHz*mm)");
    // DYMIDC counts pairs, so 4 fingers pass as 2. An odd count is warned about but still
    // evaluated, 5 going in as 2.5.
    const FingerModes m = DYMIDC(w, s, G, W, S, L, N / 2);
    double *c = e.computed;
    // The order and number of these values form the computed block; the 7 in kMsidc must grow with
    // them.
    const double slots[7] = {m.Ze, m.Zo, m.ve, m.vo, m.Rke, m.Rko, m.fd};
    std::copy(slots, slots + 7, c);
    finger_region(w, L, m, finger_conductance(w, Er, tand, m.ve, m.Ze), finger_conductance(w, Er, tand, m.vo, m.Zo),
                  e.Y);
}

} // namespace

DeviceDescriptor gMsidcDescriptor =
    element_descriptor<MsidcParams>("MSIDC", "Microstrip Capacitor - Interdigital", IdcTerminals, -2, 4145);

// The id 4145 must agree with the one in the descriptor above.
const ElementKind kMsidc{4145, 0x6, 7, evaluate_msidc, MsidcParams, &gMsidcDescriptor};
// The initialiser makes the registration call during static initialisation, so nothing needs to
// call it explicitly.
const ElementKind *const kIdcRegistered = register_element_kind(&kMsidc);

} // namespace distributed

// constinit requires compile-time initialisation, so this object does not depend on the order in
// which other files are initialised.
constinit const devices::KindRegistration devices::kMSIDCKind =
    distributed::element_registration("MSIDC", &distributed::gMsidcDescriptor);
