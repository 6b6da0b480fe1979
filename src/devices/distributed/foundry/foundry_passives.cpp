// The passive elements of the foundry's GaAs process as elements of the
// bridge: the resistor TQRES (a resistive microstrip of the process
// substrate), the MIM capacitor TQCAP (with its feed inductances and plate
// capacitances), the table inductor TQIND, the substrate via TQSVIA and the
// air-bridge via TQAVIA. The process fixes the substrate (GaAs, Er 12.9,
// loss tangent 0.0005) and its heights (4, 7 and 25 mil); values arrive in
// SI units and each check converts to the process's working units.
#include <cmath>
#include <iterator>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/foundry/foundry_shared.h"
#include "devices/distributed/lm_line_builders.h"
#include "devices/kind_registry.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace distributed {

bool tqmeq(double x, double v)
{
    if (v == 0)
        return x >= -1e-14 && x <= 1e-14;
    const double a = v * 0.99999999999999, b = v * 1.00000000000001;
    return v > 0 ? (x >= a && x <= b) : (x >= b && x <= a);
}

double tqmser(double u, double er)
{
    const double u4 = u * u * u * u, r = u / 52, q = u / 18.1;
    const double a = 1 + 0.0204082 * std::log((u4 + r * r) / (u4 + 0.432)) + 0.0534759 * std::log(1 + q * q * q);
    const double b = 0.564 * zexp(0.053 * std::log((er - 0.9) / (er + 3)));
    return (er + 1) / 2 + (er - 1) / 2 * zexp(-a * b * std::log(1 + 10 / u));
}

double tqmsz0(double u, double eeff)
{
    const double F = 6 + 0.28318530717958623 * zexp(-zexp(0.7528 * std::log(30.666 / u)));
    return kEta0 / (kTwoPi * std::sqrt(eeff)) * std::log(F / u + std::sqrt(1 + (2 / u) * (2 / u)));
}

double tq_via_inductance(double W, double L)
{
    const double s = W + L;
    if (s >= 8.243606354e-6 * 0.99999999999999 && s <= 8.243606354e-6)
        return 5e-7 * (std::log(5e-6 / s) + 0.5);
    return 1e-15;
}

void tq_range(double x, double lo, double hi, const char *text)
{
    if (below(x, lo) || above(x, hi))
        enterwarninfo(1, text);
}

void tq_line(cplx zs, cplx ys, double length, double z0, cplx *Y)
{
    // A line of no length keeps the electrical length of the ideal lines'
    // guard: at 1e-32 its admittance of some 1e32 S swamps every other
    // entry of the circuit matrix, and a through connection comes out open.
    cplx theta = csqrt_branch(zs * ys, 1) * length;
    if (std::fabs(theta.imag() * z0) < kLineAngleGuard)
        theta.imag(kLineAngleGuard / z0);
    const cplx yc = csqrt_branch(ys / zs, 0), E = std::exp(theta), Ei = 1.0 / E;
    at(Y, 0, 0) = at(Y, 1, 1) = yc * (E + Ei) / (E - Ei);
    at(Y, 0, 1) = at(Y, 1, 0) = -2.0 * yc / (E - Ei);
}

double tq_cubic_ratio(const double *a, const double *b, double z)
{
    return (a[0] + z * (a[1] + z * (a[2] + z * a[3]))) / (b[0] + z * (b[1] + z * (b[2] + z * b[3])));
}

int tq_height_index(double H)
{
    const double mil = H * 1e6 / 25.4;
    return tqmeq(mil, 4) ? 0 : tqmeq(mil, 7) ? 1 : tqmeq(mil, 25) ? 2 : -1;
}

namespace {

constexpr int kSettableOnly = kParamSettable;
constexpr double kMil = 25.4e-6;

// The series element y between the two terminals.
void series_element(cplx y, cplx *Y)
{
    at(Y, 0, 0) = at(Y, 1, 1) = y;
    at(Y, 0, 1) = at(Y, 1, 0) = -y;
}

// ---- TQRES ------------------------------------------------------------------------------

constexpr ElementParam TqresParams[] = {
    {{0, "R", 0, "Resistance Value ", kElementValueAttributes, gOhms, kTypeReal}, 2500},
    {{1, "W", 0, "Resistor  Width", kElementValueAttributes, gMeters, kTypeReal}, 25e-6},
    {{2, "H", 0, "GaAs Substrate Height", kSettableOnly, gMeters, kTypeReal}, 4 * kMil},
    {{3, "Type", 0, "Resistor type", kSettableOnly, nullptr, kTypeReal}, 1},
};
const char *TwoTerminals[] = {"t1", "t2"};

// Sheet resistance (ohm per square) and allowed range of each resistor
// type: NiCr, N+, N-, D-, E-.
struct ResistorType {
    double sheet, lo, hi;
    const char *range;
};
constexpr ResistorType kResistorTypes[] = {
    {50, 25, 5000, "NiCr R not in the range of 25 to 5000 Ohm"},
    {125, 60, 12000, "N+ R not in the range of 60 to 12000 Ohm"},
    {1000, 1000, 100000, "N-, D- or E-  R not in 1000 to 100000 Ohm"},
    {625, 1000, 100000, "N-, D- or E-  R not in 1000 to 100000 Ohm"},
    {1000, 1000, 100000, "N-, D- or E-  R not in 1000 to 100000 Ohm"},
};

// The width; the height is one of a list and the resistance's range is the
// type's own, both checked by the evaluator.
constexpr RangeRow kTqresRanges[] = {
    tq_range_row(value_id(TqresParams, "W"), 5, 50, "W not in the range of 5.0 to 50.0 um", 1e6),
};

void evaluate_tqres(Evaluation &e)
{
    const double R = e.values[0], W = e.values[1], H = e.values[2], type = e.values[3], w = e.w;
    check_ranges(e, kTqresRanges);
    if (tq_height_index(H) < 0)
        enterwarninfo(1, "H not one of 4.0, 7.0 or 25.0 mil");
    int kind = -1;
    for (int k = 0; k < 5; ++k)
        if (tqmeq(type, k + 1))
            kind = k;
    if (kind >= 0)
        tq_range(R, kResistorTypes[kind].lo, kResistorTypes[kind].hi, kResistorTypes[kind].range);
    else {
        // Another type has no sheet resistance of its own: NiCr's is used.
        enterwarninfo(1, "Type not 1 to 5, NiCr, N+, N-, D-, or E-");
        kind = 0;
    }
    const double Rp = kResistorTypes[kind].sheet / W, length = R / Rp;
    const double u = W / (H * 1e6 / 25.4 * 2.54e-5), eeff = tqmser(u, 12.9), Z0 = tqmsz0(u, eeff);
    const double vp = kLightSpeed / std::sqrt(eeff), Lp = Z0 / vp, Cp = 1 / (Z0 * vp);
    const double Gp = w * 0.00645 * (eeff - 1) / (std::sqrt(eeff) * Z0 * 3567530250.2);
    const cplx zs(Rp, w * Lp), ys(Gp, w * Cp);
    tq_line(zs, ys, length, Z0, e.Y);
}

// ---- TQCAP ------------------------------------------------------------------------------

constexpr ElementParam TqcapParams[] = {
    {{0, "C", 0, "Capacitance Value", kElementValueAttributes, gFarads, kTypeReal}, 30e-12},
    {{1, "H", 0, "GaAs Substrate Height", kSettableOnly, gMeters, kTypeReal}, 4 * kMil},
};

// A cubic over a cubic of the capacitor's side s (micrometres).
struct Rational {
    double a[4], b[4];
    double operator()(double s) const { return tq_cubic_ratio(a, b, s); }
};
// The plate capacitances at the two sides (fF) and the feed inductance
// (pH), for 4 mil and for 7 mil.
constexpr Rational kCapSide1[2] = {
    {{0.0002960955, -0.0002155394, 0.004609736, 1.486323e-07}, {4.093649, 0.0002019871, -9.303799e-08, -4.831614e-11}},
    {{0.0003305141, -0.0002378168, 0.002738799, 1.300374e-07}, {4.251366, 0.0003212478, -1.72031e-07, -5.808362e-11}}};
constexpr Rational kCapSide2[2] = {
    {{-0.4036002, 0.2678703, 0.001211585, -1.461786e-06}, {1.399368, 0.002802785, -1.195324e-06, -3.846932e-09}},
    {{-0.06213866, 0.3044783, 0.04558538, 3.46785e-05}, {2.731894, 0.2201131, -1.615891e-06, 1.428412e-07}}};
constexpr Rational kCapFeed[2] = {
    {{0.05421074, 1.177278, 0.0384367, 0.0001436531}, {1.985501, 0.1423016, 0.001205584, 2.50305e-06}},
    {{2.473156, 1.621194, 0.01905669, 0.000243706}, {3.341774, 0.06901057, 0.0009809305, 2.564454e-06}}};

constexpr RangeRow kTqcapRanges[] = {
    tq_range_row(value_id(TqcapParams, "C"), 0.0275, 68.75, "C not in the range of 0.0275 to 68.75pF ", 1e12),
};

void evaluate_tqcap(Evaluation &e)
{
    const double C = e.values[0], H = e.values[1], w = e.w, Cp = C * 1e12;
    check_ranges(e, kTqcapRanges);
    const double mil = H * 1e6 / 25.4;
    const bool four = tqmeq(mil, 4);
    if (!four && !tqmeq(mil, 7))
        enterwarninfo(1, "H not either 4 or 7 mils ");
    const double q = std::sqrt(Cp);
    const double s = (9.999476e-06 + 100.0138 * q + 1.000237e-05 * Cp + 1.002172e-05 * Cp * q) /
                     (1.658471 + 9.858717e-06 * q + 8.696687e-06 * Cp - 9.749351e-07 * Cp * q);
    const int k = four ? 0 : 1;
    const double C1 = kCapSide1[k](s) * 1e-15, C2 = kCapSide2[k](s) * 1e-15, Lf = kCapFeed[k](s) * 1e-12;
    // Port 1 - Lf - a - C - b - Lf - port 2 with C1 at a and C2 at b, the
    // inner nodes eliminated.
    const double E = 1 / (w * Lf), Ga = E - w * (C + C1), Gb = E - w * (C + C2), Cw = w * C;
    const double K = 1 / (Ga * Gb - Cw * Cw);
    at(e.Y, 0, 0) = {0.0, E * E * K * Gb - E};
    at(e.Y, 1, 1) = {0.0, E * E * K * Ga - E};
    at(e.Y, 0, 1) = at(e.Y, 1, 0) = {0.0, -E * E * K * Cw};
}

// ---- TQIND ------------------------------------------------------------------------------

constexpr ElementParam TqindParams[] = {
    {{0, "L", 0, "Inductor Value ", kSettableOnly, gHenries, kTypeReal}, 1e-9},
    {{1, "H", 0, "GaAs Substrate Height", kSettableOnly, gMeters, kTypeReal}, 4 * kMil},
};

constexpr double kInductorValues[] = {100,  200,  300,  400,  500,  600,  700,  800,  900,  1000, 1100, 1200, 1300, 1400,
                                      1600, 1700, 1800, 2000, 2005, 2500, 3000, 3500, 4000, 4500, 5000, 5500, 6000};
constexpr int kInductorCount = static_cast<int>(std::size(kInductorValues));

// One inductor at one height: main and inner inductance (pH), series and
// shunted resistance (ohm), winding capacitance (fF).
struct InductorRow {
    double L1, L2, R1, R2, C;
};
// R1, R2 per value; L1, L2, C per value and height (4, 7, 25 mil).
constexpr double kInductorR[kInductorCount][2] = {
    {1.7, 0.3},    {3.43, 0.57},  {5.82, 0.97},  {7.63, 1.27},  {8.75, 1.46},  {9.8, 1.63},   {11.13, 1.85},
    {10.99, 1.83}, {13.58, 2.26}, {14, 2.33},    {16.66, 2.78}, {17.29, 2.88}, {17.78, 2.96}, {17.15, 2.86},
    {19.95, 3.33}, {20.3, 3.38},  {21.49, 3.58}, {22.4, 3.73},  {42.14, 7.02}, {41.23, 6.87}, {50.19, 8.37},
    {53.76, 8.96}, {57.12, 9.52}, {61.88, 10.31}, {66.36, 11.06}, {70.82, 11.71}, {75.32, 12.55}};
constexpr double kInductorLC[kInductorCount][3][3] = {
    {{91, 8, 18}, {91, 7, 18}, {94, 7, 17}},
    {{164, 24, 12}, {187, 25, 17}, {169, 38, 11}},
    {{318, 34, 12}, {336, 34, 14}, {314, 60, 11}},
    {{428, 43, 16}, {438, 42, 16}, {416, 73, 14}},
    {{499, 56, 16}, {511, 52, 17}, {486, 90, 14}},
    {{621, 66, 19}, {629, 62, 18}, {617, 108, 16}},
    {{674, 76, 23}, {691, 75, 21}, {669, 120, 17}},
    {{644, 92, 25}, {654, 88, 24}, {622, 132, 22}},
    {{837, 113, 25}, {852, 108, 25}, {810, 178, 20}},
    {{973, 152, 23}, {995, 146, 23}, {981, 207, 22}},
    {{1093, 161, 30}, {1124, 155, 28}, {1097, 234, 23}},
    {{1132, 162, 27}, {1174, 150, 27}, {1129, 234, 21}},
    {{1150, 200, 28}, {1179, 190, 27}, {1157, 257, 25}},
    {{1242, 197, 26}, {1272, 184, 23}, {1262, 252, 21}},
    {{1364, 233, 35}, {1396, 211, 35}, {1358, 309, 29}},
    {{1422, 215, 30}, {1461, 212, 30}, {1417, 306, 27}},
    {{1431, 234, 30}, {1469, 228, 30}, {1400, 302, 27}},
    {{1867, 332, 35}, {1937, 325, 33}, {1981, 437, 28}},
    {{1732, 361, 20}, {1758, 351, 20}, {1702, 412, 16}},
    {{2049, 338, 26}, {2085, 366, 26}, {2002, 475, 21}},
    {{2853, 610, 25}, {2927, 667, 28}, {2906, 707, 23}},
    {{3071, 735, 32}, {3106, 758, 34}, {3024, 822, 24}},
    {{3348, 735, 29}, {3415, 758, 29}, {3354, 940, 24}},
    {{4106, 869, 29}, {4229, 903, 28}, {4245, 940, 24}},
    {{4444, 981, 33}, {4536, 1069, 35}, {4550, 1181, 27}},
    {{4685, 1051, 29}, {4818, 1057, 29}, {4820, 1182, 25}},
    {{5059, 1093, 36}, {5136, 1281, 39}, {5162, 1264, 31}},
};

// The index of the listed inductor Lp (pH), or the negative code of the
// smaller neighbour (-200 below the first) after the report.
int locate(double Lp)
{
    int lo = 0, hi = kInductorCount;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (Lp > kInductorValues[mid])
            lo = mid;
        else
            hi = mid;
    }
    if (tqmeq(Lp, kInductorValues[lo]))
        return lo;
    if (hi < kInductorCount && tqmeq(Lp, kInductorValues[hi]))
        return hi;
    enterwarninfo(1, "L value is not in the available list ");
    return lo == 0 ? -200 : -lo;
}

InductorRow inductor_row(double L, double H)
{
    const int found = locate(L * 1e12);
    int value = found, height = 0;
    if (found >= 0) {
        height = tq_height_index(H);
        if (height < 0) {
            enterwarninfo(1, "H not one of 4.0, 7.0 or 25.0 mils");
            height = 0;
        }
    } else {
        enterwarninfo(1, "L value is not in the available list");
        value = found == -200 ? 0 : -found;
    }
    const double *lc = kInductorLC[value][height];
    return {lc[0] * 1e-12, lc[1] * 1e-12, kInductorR[value][0], kInductorR[value][1], lc[2] * 1e-15};
}

void evaluate_tqind(Evaluation &e)
{
    const InductorRow r = inductor_row(e.values[0], e.values[1]);
    const double w = e.w;
    const cplx inner = cplx(r.R2, w * r.L2), z = cplx(0, w * r.L1) + r.R1 * inner / (r.R1 + inner);
    series_element(1.0 / z + cplx(0, w * r.C), e.Y);
}

// ---- TQAVIA and TQSVIA -------------------------------------------------------------------

constexpr ElementParam TqaviaParams[] = {
    {{0, "W", 0, "AVIA  Width", kElementValueAttributes, gMeters, kTypeReal}, 12e-6},
    {{1, "L", 0, "AVIA  Length", kElementValueAttributes, gMeters, kTypeReal}, 12e-6},
};
const char *ViaTerminals[] = {"n1", "n2"};
const char *GroundViaTerminals[] = {"n1"};

// The via between the air-bridge and the first metal is, for any size the
// process allows, an inductance of 1e-15 H: alone it is a short so hard
// that the matrix turns singular at low frequency, so 1 mOhm of metal is
// kept in series.
constexpr RangeRow kTqaviaRanges[] = {
    tq_range_row(value_id(TqaviaParams, "W"), 4, 20, "W not in the range of 4.00 to 20.00 um", 1e6),
    tq_range_row(value_id(TqaviaParams, "L"), 4, 20, "L not in the range of 4.00 to 20.00 um", 1e6),
};

void evaluate_tqavia(Evaluation &e)
{
    const double W = e.values[0], L = e.values[1];
    check_ranges(e, kTqaviaRanges);
    series_element(1.0 / cplx(1e-3, e.w * tq_via_inductance(W, L)), e.Y);
}

// The substrate via: 50 pH to ground.
void evaluate_tqsvia(Evaluation &e) { at(e.Y, 0, 0) = {0.0, -1 / (e.w * 5e-11)}; }

} // namespace

DeviceDescriptor gTQresDescriptor =
    element_descriptor<TqresParams>("TQRES", "Triquint GaAs IC Resistor", TwoTerminals, -2, 4160);
DeviceDescriptor gTQcapDescriptor =
    element_descriptor<TqcapParams>("TQCAP", "Triquint GaAs IC Capacitor", TwoTerminals, -2, 4161);
DeviceDescriptor gTQindDescriptor =
    element_descriptor<TqindParams>("TQIND", "Triquint GaAs IC Discrete Inductor", TwoTerminals, -2, 4162);
DeviceDescriptor gTQsviaDescriptor =
    element_descriptor("TQSVIA", "Triquint Substrate Via", nullptr, 0, GroundViaTerminals, -1, 4164);
DeviceDescriptor gTQaviaDescriptor =
    element_descriptor<TqaviaParams>("TQAVIA", "Triquint AB to 1ME Via", ViaTerminals, -2, 4165);

namespace {

const ElementKind kTqres{4160, kFlagAdmittance, 0, evaluate_tqres, TqresParams, &gTQresDescriptor};
const ElementKind kTqcap{4161, kFlagAdmittance, 0, evaluate_tqcap, TqcapParams, &gTQcapDescriptor};
const ElementKind kTqind{4162, kFlagAdmittance, 0, evaluate_tqind, TqindParams, &gTQindDescriptor};
const ElementKind kTqsvia{4164, kFlagAdmittance, 0, evaluate_tqsvia, {}, &gTQsviaDescriptor};
const ElementKind kTqavia{4165, kFlagAdmittance, 0, evaluate_tqavia, TqaviaParams, &gTQaviaDescriptor};
const ElementKind *const kFoundryPassivesRegistered[] = {register_element_kind(&kTqres), register_element_kind(&kTqcap),
                                                         register_element_kind(&kTqind), register_element_kind(&kTqsvia),
                                                         register_element_kind(&kTqavia)};

} // namespace

} // namespace distributed

constinit const devices::KindRegistration devices::kTQRESKind =
    distributed::element_registration("TQRES", &distributed::gTQresDescriptor);
constinit const devices::KindRegistration devices::kTQCAPKind =
    distributed::element_registration("TQCAP", &distributed::gTQcapDescriptor);
constinit const devices::KindRegistration devices::kTQINDKind =
    distributed::element_registration("TQIND", &distributed::gTQindDescriptor);
constinit const devices::KindRegistration devices::kTQSVIAKind =
    distributed::element_registration("TQSVIA", &distributed::gTQsviaDescriptor);
constinit const devices::KindRegistration devices::kTQAVIAKind =
    distributed::element_registration("TQAVIA", &distributed::gTQaviaDescriptor);
