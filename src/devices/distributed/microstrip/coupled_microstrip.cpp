// The coupled-microstrip closed forms of Kirschning and Jansen (see
// coupled_microstrip.h), with the constants of the published fits.
#include "devices/distributed/microstrip/coupled_microstrip.h"

#include <algorithm>
#include <cmath>

#include "devices/distributed/line_math.h"
#include "devices/distributed/microstrip/ms_formulas.h"
#include "utils/utils.h"

namespace distributed {

namespace {

// The reciprocal of about 376.73 ohms, so its product with an air impedance in ohms is a plain
// number that can scale Q4 or Q10.
constexpr double kInverseEta0 = 0.002654390575;

// Frequency times height in GHz mm, the unit the dispersion fits take: 10 GHz on H = 0.5 mm gives
// 1e10 * 5e-4 * 1e-6 = 5.
double normalised_frequency(double w, double H) { return w / kTwoPi * H * 1e-6; }

// Q2 and Q4 of the air impedances, shared by both modes.
void even_terms(double u, double g, double *Q2, double *Q4)
{
    const double Q1 = 0.8695 * std::pow(u, 0.194);
    *Q2 = 1 + 0.7519 * g + 0.189 * std::pow(g, 2.31);
    // The gap must be above zero, since g = 0 sends this logarithm to minus infinity. For wide
    // gaps the quotient levels off at 1 / 4.844e-6, so Q3 stays bounded while g10 itself is
    // finite.
    const double g10 = std::pow(g, 10);
    const double Q3 = 0.1975 + std::pow(16.6 + 351298.0316 / std::pow(g, 6), -0.387) +
                      0.004149377593 * std::log(g10 / (1 + 4.844074683e-6 * g10));
    // The weights e and 2 - e add up to 2. At u = 1 both powers are 1, and Q4 reduces to 0.8695 /
    // Q2.
    const double e = zexp(-g);
    *Q4 = 2 * Q1 / (*Q2 * (e * std::pow(u, Q3) + (2 - e) * std::pow(u, -Q3)));
}

// The single-strip dispersion terms P1 .. P4 at fn.
struct StripTerms {
    // P1 and P3 depend on u and fn, P2 and P4 on Er alone. The single strip and both coupled modes
    // combine these same four terms.
    double P1, P2, P3, P4;
};
StripTerms strip_terms(double u, double Er, double fn)
{
    // The initialiser is positional, so the expressions must stay in the order P1, P2, P3, P4.
    return {0.27488 + (0.6315 + 0.525 / Power(1 + 0.0157 * fn, 20)) * u - 0.065683 * zexp(-8.7513 * u),
            0.33622 * (1 - zexp(-0.03442 * Er)), 0.0363 * zexp(-4.6 * u) * (1 - zexp(-Power(fn / 38.7, 4.97))),
            1 + 2.751 * (1 - zexp(-Power(Er / 15.916, 8)))};
}

} // namespace

double even_permittivity(double u, double g, double Er, double first, double second)
{
    // v is the width of a single strip standing in for the pair. At g = 0 it is 2u, the two strips
    // merged into one; for a wide gap it tends to u, one strip alone.
    const double v = u * (20 + g * g) / (10 + g * g) + g * zexp(-g), v2 = v * v, v4 = v2 * v2;
    const double ae = 1 + first * std::log((v4 + 0.0003698224852 * v2) / (v4 + 0.432)) +
                      second * std::log(1 + 0.0001686414297 * v2 * v);
    // Er must not fall below 0.9, or the base turns negative and the fractional power is not a
    // number.
    const double be = 0.564 * std::pow((Er - 0.9) / (Er + 3), 0.053);
    // The power moves the result between (Er + 1) / 2 for a narrow strip and Er for a wide one.
    // With Er = 1 the second term drops out and the result is 1 for any geometry.
    return (Er + 1 + (Er - 1) * std::pow(1 + 10 / v, -ae * be)) / 2;
}

double mctlee(double W, double S, double H, double Er)
{
    return even_permittivity(W / H, S / H, Er, 0.02040816327, 0.05347593583);
}

// eeff is the static permittivity of the single strip of the same W and H, and the result is
// measured from it: a wide gap kills the exponential and returns eeff, while a closing gap tends
// to (Er + 1) / 2 + ao.
double mctleo(double W, double S, double H, double Er, double eeff)
{
    const double u = W / H, g = S / H;
    const double ao = 0.7287 * (eeff - (Er + 1) / 2) * (1 - zexp(-0.179 * u));
    const double bo = 0.747 * Er / (0.15 + Er), co = bo - (bo - 0.207) * zexp(-0.414 * u);
    const double dO = 0.593 + 0.694 * zexp(-0.562 * u);
    return ((Er + 1) / 2 + ao - eeff) * zexp(-co * std::pow(g, dO)) + eeff;
}

double coupled_q4(double u, double g)
{
    double Q2, Q4;
    even_terms(u, g, &Q2, &Q4);
    return Q4;
}

// Q10 equals Q4 - (Q5 / Q2) times a power of u. The subtracted part is positive, so Q10 lies below
// Q4 and mctlzo comes out below mctlze while their denominators are positive.
double coupled_q10(double u, double g)
{
    double Q2, Q4;
    even_terms(u, g, &Q2, &Q4);
    const double Q5 = 1.794 + 1.14 * std::log(1 + 0.638 / (g + 0.517 * std::pow(g, 2.43)));
    const double g10 = std::pow(g, 10);
    const double Q6 = 0.2305 + 0.003554923569 * std::log(g10 / (1 + 2.321240099e-8 * g10)) +
                      0.1960784314 * std::log(1 + 0.598 * std::pow(g, 1.154));
    const double Q7 = (10 + 190 * g * g) / (1 + 82.3 * g * g * g);
    // At g = 0.3 the exponent is already 6.5 - 1.14 + 32 = 37.36 and the term about 6e-17,
    // negligible beside the 0.0606 added next, so it is dropped from there on.
    const double Q8 = g >= 0.3 ? 0.0 : 1 / std::exp(6.5 + 0.95 * std::log(g) + 13168.72428 * std::pow(g, 5));
    // Q7 falls from 10 at g = 0 through 1 near g = 2.33, where Q9 changes sign.
    const double Q9 = std::log(Q7) * (Q8 + 0.0606060606061);
    return (Q2 * Q4 - Q5 * std::pow(u, Q6 * std::pow(u, -Q9))) / Q2;
}

// The static even impedance with air in place of the dielectric. For the real line, divide it by
// the square root of the even permittivity.
double mctlze(double W, double S, double H)
{
    const double Z01 = Zmicrostrip(W, H, 1.0);
    return Z01 / (1 - kInverseEta0 * Z01 * coupled_q4(W / H, S / H));
}

double mctlzo(double W, double S, double H)
{
    const double Z01 = Zmicrostrip(W, H, 1.0);
    return Z01 / (1 - kInverseEta0 * Z01 * coupled_q10(W / H, S / H));
}

// Zero-thickness strips midway between ground planes b apart, in air. Each impedance is 30 pi
// K(k') / K(k), with ELIP1 taking the modulus k and not its square.
void slctlz2(double W, double b, double S, double *Ze, double *Zo)
{
    const double t1 = std::tanh(kPi * W / (2 * b)), t2 = std::tanh(kPi * (W + S) / (2 * b));
    // S must be positive to keep ko below 1, where K is finite. As S grows t2 tends to 1, both
    // moduli tend to t1 and the two modes become equal.
    const double ke = t1 * t2, ko = t1 / t2;
    *Ze = 94.24777960769379 * ELIP1(std::sqrt(1 - ke * ke)) / ELIP1(ke);
    *Zo = 94.24777960769379 * ELIP1(std::sqrt(1 - ko * ko)) / ELIP1(ko);
}

// The factors compare a covered pair with the open one. The covered pair is built from two half
// striplines, the substrate below and the air gap above, whose capacitances add.
CoverFactors MsctlCover(double H, double T, double Er, double u, double g, double hu)
{
    // A cover at ten substrate heights or more is treated as absent.
    if (hu >= 10)
        return {1, 1, 1, 1};
    const double W = u * H, S = g * H, Hu = hu * H;
    const double Ze = mctlze(W, S, H), Zo = mctlzo(W, S, H);
    double Zeb, Zob, Zea, Zoa;
    // A stripline with planes 2H apart has H on either side of the strip, so half its capacitance
    // stands for the substrate side. The upper side does the same with Hu - T, so Hu must exceed
    // T.
    slctlz2(W, 2 * H, S, &Zeb, &Zob);
    slctlz2(W, 2 * (Hu - T), S, &Zea, &Zoa);
    const double Ceb = 0.5 / (Zeb * kLightSpeed), Cob = 0.5 / (Zob * kLightSpeed);
    const double Cea = 0.5 / (Zea * kLightSpeed), Coa = 0.5 / (Zoa * kLightSpeed);
    // 1 / (C c) is the covered air impedance. The cap at 1 keeps a cover from raising the
    // impedance where the two approximations disagree.
    CoverFactors f{std::min(1.0, 1 / ((Cea + Ceb) * kLightSpeed) / Ze), std::min(1.0, 1 / ((Coa + Cob) * kLightSpeed) / Zo),
                   1, 1};
    if (Er != 1.0) {
        const double eeff = ExRel(W, H, Er);
        // Filled over empty capacitance gives the covered permittivity: with Er = 10 and Ceb = Cea
        // it is 11 / 2 = 5.5. That is then divided by the open pair's value.
        f.FEe = std::min(1.0, (Er * Ceb + Cea) / (mctlee(W, S, H, Er) * (Ceb + Cea)));
        f.FEo = std::min(1.0, (Er * Cob + Coa) / (mctleo(W, S, H, Er, eeff) * (Cob + Coa)));
    }
    return f;
}

// Takes the static values es0 and Z0s and returns them beside the dispersed ones, because the
// coupled forms need both along with the exponent R17.
StripDispersion strip_dispersion(double u, double Er, double fn, double es0, double Z0s)
{
    StripDispersion d;
    d.es0 = es0;
    d.Z0s = Z0s;
    const StripTerms p = strip_terms(u, Er, fn);
    const double P = p.P1 * p.P2 * Power((0.1844 + p.P3 * p.P4) * fn, 1.5763);
    // At fn = 0, P is 0 and esf equals es0; as P grows esf climbs towards Er. With Er = 10, es0 =
    // 6.6 and P = 1 it is 10 - 3.4 / 2 = 8.3.
    d.esf = Er - (Er - d.es0) / (1 + P);
    const double R1 = 0.03891 * Power(Er, 1.4), R2 = 0.267 * Power(u, 7);
    const double R3 = 4.766 * zexp(-3.228 * Power(u, 0.641)), R4 = 0.016 + Power(0.0514 * Er, 4.524);
    const double R5 = Power(fn / 28.843, 12), R6 = 22.2 * Power(u, 1.92);
    const double R7 = 1.206 - 0.3144 * zexp(-R1) * (1 - zexp(-R2));
    const double R8 = 1 + 1.275 * (1 - zexp(-0.004625 * R3 * Power(Er, 1.674) * Power(fn / 18.365, 2.745)));
    const double e6 = Power(Er - 1, 6);
    const double R9 = 5.086 * R4 * R5 * zexp(-R6) * e6 / ((0.3838 + 0.386 * R4) * (1 + 1.2992 * R5) * (1 + 10 * e6));
    const double R10 = 0.00044 * Power(Er, 2.136) + 0.0184;
    const double f6 = Power(fn / 19.47, 6), R11 = f6 / (1 + 0.0962 * f6);
    const double R12 = 1 / (1 + 0.00245 * u * u);
    const double R13 = 0.9408 * Power(d.esf, R8) - 0.9603, R14 = (0.9408 - R9) * Power(d.es0, R8) - 0.9603;
    const double R15 = 0.707 * R10 * Power(fn / 12.3, 1.097);
    const double R16 = 1 + 0.0503 * Er * Er * R11 * (1 - zexp(-Power(u / 15, 6)));
    d.R17 = R7 * (1 - 1.1241 * (R12 / R16) * zexp(-0.026 * Power(fn, 1.15656) - R15));
    // At fn = 0, R8 is 1 and R9 is 0, so R13 equals R14 and Zsf is Z0s. In air both are -0.0195,
    // but their ratio is still 1.
    d.Zsf = d.Z0s * Power(R13 / R14, d.R17);
    return d;
}

StripDispersion JansensFreqDepMicrostrip(double w, double W, const SubstrateData *s)
{
    return JansensFreqDepMicrostrip(w, W, getsubstdata(s, kEr), getsubstdata(s, kH));
}

StripDispersion JansensFreqDepMicrostrip(double w, double W, double Er, double H)
{
    // xErRel_ takes Er, H, W, whereas ExRel above takes W, H, Er.
    const double es0 = xErRel_(Er, H, W);
    return strip_dispersion(W / H, Er, normalised_frequency(w, H), es0, Zmicrostrip(W, H, es0));
}

CoupledDispersion FreqDependantCoupledMicrostrip(double w, double W, double S, const SubstrateData *s, double Ze0,
                                                 double Zo0, double ee0, double eo0)
{
    return FreqDependantCoupledMicrostrip(w, W, S, getsubstdata(s, kEr), getsubstdata(s, kH), Ze0, Zo0, ee0, eo0);
}

// Ze0, Zo0, ee0 and eo0 are the static mode values. At zero frequency they come back unchanged,
// the permittivities as relative velocities.
CoupledDispersion FreqDependantCoupledMicrostrip(double w, double W, double S, double Er, double H, double Ze0,
                                                 double Zo0, double ee0, double eo0)
{
    const double u = W / H, g = S / H;
    const double fn = normalised_frequency(w, H), er1 = Er - 1;
    const StripDispersion strip = JansensFreqDepMicrostrip(w, W, Er, H);
    const StripTerms p = strip_terms(u, Er, fn);
    // Permittivities.
    const double P5 = 0.334 * zexp(-3.3 * std::pow(Er / 15, 3)) + 0.746;
    const double P6 = P5 * zexp(-std::pow(fn / 18, 0.368));
    // P7 tends to 1 for both a vanishing and a wide gap, and Fe then equals the single strip's P.
    const double P7 = 1 + 4.069 * P6 * std::pow(g, 0.479) * zexp(-1.347 * std::pow(g, 0.595) - 0.17 * std::pow(g, 2.5));
    const double Fe = p.P1 * p.P2 * std::pow((p.P3 * p.P4 + 0.1844 * P7) * fn, 1.5763);
    const double ee = Er - (Er - ee0) / (1 + Fe);
    const double P8 = 0.7168 * (1 + 1.076 / (1 + 0.0576 * er1));
    const double P9 = P8 - 0.7913 * (1 - zexp(-std::pow(fn / 20, 1.424))) * std::atan(2.481 * std::pow(Er / 8, 0.946));
    const double P10 = 0.242 * std::pow(er1, 0.55);
    const double P11 = 0.6366 * (zexp(-0.3401 * fn) - 1) * std::atan(1.263 * std::pow(u / 3, 1.629));
    const double P12 = P9 + (1 - P9) / (1 + 1.183 * std::pow(u, 1.376));
    const double P13 = 1.695 * P10 / (0.414 + 1.605 * P10);
    const double P14 = 0.8928 + 0.1072 * (1 - zexp(-0.42 * std::pow(fn / 20, 3.215)));
    // The magnitude keeps the base of the fractional power in Fo from going negative. For a wide
    // gap P15 tends to 1 and Fo to the single strip's P.
    const double P15 = std::fabs(1 - 0.8928 * (1 + P11) * P12 * zexp(-P13 * std::pow(g, 1.092)) / P14);
    const double Fo = p.P1 * p.P2 * std::pow((p.P3 * p.P4 + 0.1844) * fn * P15, 1.5763);
    const double eo = Er - (Er - eo0) / (1 + Fo);
    // Even impedance.
    const double Q11 = 0.893 * (1 - 0.3 / (1 + 0.7 * er1));
    const double f491 = std::pow(fn / 20, 4.91);
    const double Q12 = 2.121 * (f491 / (1 + Q11 * f491)) * zexp(-2.87 * g) * std::pow(g, 0.902);
    const double Q13 = 1 + 0.038 * std::pow(Er / 8, 5.1);
    const double e15 = std::pow(Er / 15, 4), Q14 = 1 + 1.203 * e15 / (1 + e15);
    const double Q15 = 1.887 * zexp(-1.5 * std::pow(g, 0.84)) * std::pow(g, Q14) /
                       (1 + 0.41 * std::pow(fn / 15, 3) * std::pow(u, 2 / Q13) / (0.125 + std::pow(u, 1.626 / Q13)));
    const double Q16 = (1 + 9 / (1 + 0.403 * er1 * er1)) * Q15;
    const double Q17 = 0.394 * (1 - zexp(-1.47 * std::pow(u / 7, 0.672))) * (1 - zexp(-4.25 * std::pow(fn / 20, 1.87)));
    const double Q18 = 0.61 * (1 - zexp(-2.13 * std::pow(u / 8, 1.593))) / (1 + 6.544 * std::pow(g, 4.17));
    const double Q19 = 0.21 * std::pow(g, 4) /
                       ((1 + 0.18 * std::pow(g, 4.9)) * (1 + 0.1 * u * u) * (1 + std::pow(fn / 24, 3)));
    const double Q20 = (0.09 + 1 / (1 + 0.1 * std::pow(er1, 2.7))) * Q19;
    const double u25 = std::pow(u, 2.5);
    const double Q21 = std::fabs(1 - 42.54 * std::pow(g, 0.133) * zexp(-0.812 * g) * u25 / (1 + 0.033 * u25));
    const double pe = 4.766 * zexp(-3.228 * std::pow(u, 0.641));
    // The first part is the single strip's R8, with pe in the place of R3; the Q terms shift that
    // exponent for the coupling.
    const double Ce = 1 + 1.275 * (1 - zexp(-0.004625 * pe * std::pow(Er, 1.674) * std::pow(fn / 18.365, 2.745))) -
                      Q12 + Q16 - Q17 + Q18 + Q20;
    const double qe = 0.016 + std::pow(0.0514 * Er * Q21, 4.524), re = std::pow(fn / 28.843, 12);
    const double e6 = std::pow(er1, 6);
    const double de = 5.086 * qe * re * zexp(-22.2 * std::pow(u, 1.92)) * e6 /
                      ((0.3838 + 0.386 * qe) * (1 + 1.22992 * re) * (1 + 10 * e6));
    CoupledDispersion out;
    // The two powers are taken separately, so each base needs its magnitude: in air both are
    // -0.0195, which a fractional power would turn into NaN, and with fabs they cancel to leave
    // Ze0.
    out.Zef = Ze0 * std::pow(std::fabs(0.9408 * std::pow(strip.esf, Ce) - 0.9603), strip.R17) /
              std::pow(std::fabs((0.9408 - de) * std::pow(strip.es0, Ce) - 0.9603), strip.R17);
    // Odd impedance.
    const double Q29 = 15.16 / (1 + 0.196 * er1 * er1);
    const double e3 = er1 * er1 * er1, Q28 = 0.149 * e3 / (94.5 + 0.038 * e3);
    const double e15h = std::pow(er1, 1.5), Q27 = 0.4 * std::pow(g, 0.84) * (1 + 2.5 * e15h) / (5 + e15h);
    const double e13 = std::pow(er1 / 13, 12), Q26 = 30 - 22.2 * e13 / (1 + 3 * e13) - Q29;
    const double Q25 = (0.3 * fn * fn / (10 + fn * fn)) * (1 + 2.333 * er1 * er1 / (5 + er1 * er1));
    const double u894 = std::pow(u, 0.894);
    const double Q24 = 2.506 * Q28 * u894 * std::pow((1 + 1.3 * u) * fn / 99.25, 4.29) / (3.575 + u894);
    const double Q23 = 1 + 0.005 * fn * Q27 / ((1 + 0.812 * std::pow(fn / 15, 1.9)) * (1 + 0.025 * u * u));
    const double Q22 = 0.925 * std::pow(fn / Q26, 1.536) / (1 + 0.3 * std::pow(fn / 30, 1.536));
    // With fn = 0, Q22, Q24 and Q25 are 0 and Q23 is 1, leaving Zo0. At higher frequencies a wide
    // gap enlarges the denominator and the result tends to strip.Zsf.
    out.Zof = strip.Zsf + (Zo0 * std::pow(eo / eo0, Q22) - strip.Zsf * Q23) /
                              (1 + Q24 + std::pow(0.46 * g, 2.2) * Q25);
    out.ke = 1 / std::sqrt(ee);
    out.ko = 1 / std::sqrt(eo);
    return out;
}

void mode_skin_loss(double f, double b, double rdc, double strip, double g, double T, double cond, double *R,
                    double *X)
{
    // M is the frequency at which the skin term b sqrt(f) equals rdc, so b must not be zero. With
    // rdc = 10 and b = 1e-3, M is 1e8: the first branch starts at 4e10, where root is 20 rdc, and
    // the last ends at 2.5e5, where it is rdc / 20.
    const double M = (rdc / b) * (rdc / b), root = b * std::sqrt(f);
    if (f >= 400 * M) {
        *R = *X = root;
    } else if (f > 0.0025 * M) {
        const double V = std::sqrt(f * (strip / g) * (strip / g) / M);
        const double x = 0.5 * T * std::sqrt(cond * kPiMu0) * V;
        // Reduced to [-pi, pi) for the sine and cosine; the decay below needs the full x. For x =
        // 7, y is 0.717.
        const double y = x - kTwoPi * std::floor(x / kTwoPi + 0.5);
        // c divides by the squared magnitude of 1 - q e^(iy), which is zero at x = 0, so T, cond
        // and strip must be positive here. For large x, q vanishes and c tends to 1.
        const double q = zexp(-x), c = 1 / (1 - 2 * q * std::cos(y) + q * q), V2 = g * V;
        *R = (rdc + root) * (1 - q * (std::cos(y) - std::sin(y))) * c * V2 / (rdc + V2);
        *X = root * c * (1 - q * (std::sin(y) + std::cos(y)));
    } else {
        *R = rdc;
        *X = root / 2;
    }
}

// Gives the width to add to W in each mode to account for the strip's thickness.
void dweo(double W, double H, double S, double T, double *dWe, double *dWo)
{
    // Must come before the divisions by T below.
    if (T <= 0) {
        *dWe = *dWo = 0;
        return;
    }
    const double root = (1 / kPi) / (W / T + 1.1);
    const double dW = (T / kPi) * (1 + std::log(4.0) - 0.5 * std::log((T / H) * (T / H) + root * root));
    // Needs S above zero. A wide gap sends dt to 0 and both corrections to dW; a narrow one takes
    // the even correction towards dW / 2, and the odd one exceeds it by dt.
    const double dt = T * H / S;
    *dWe = dW * (1 - 0.5 * zexp(-0.69 * dW / dt));
    *dWo = *dWe + dt;
}

} // namespace distributed
