// BSIM3 model cards shared by the MOSFET tests: the long-channel card whose
// current and charges have closed forms (every short-channel, mobility,
// velocity-saturation and output-resistance term off) with its surface
// potential and effective body bias, and a short-channel card with every
// term on, with the bias points that cover its regions.
#pragma once

#include <cmath>
#include <vector>

#include "device_fixture.h"

namespace bsim3_cards {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19, kT = 298.15;
const double kVt = kK * kT / kQ;
constexpr double kEpsOx = 3.45314379969e-11;

inline std::vector<TestParam> with(std::vector<TestParam> card, const std::vector<TestParam> &more)
{
    card.insert(card.end(), more.begin(), more.end());
    return card;
}

// The long-channel card: no roll-off, narrow-width, DIBL, subthreshold
// swing, mobility degradation, series resistance, bulk-charge or output
// resistance terms; U0 = 500 cm^2/Vs is taken as 0.05 m^2/Vs, and the
// saturation velocity is so high that velocity saturation stays below 1e-7.
constexpr double kVth0 = 0.7, kK1 = 0.5, kU0 = 0.05, kVsat = 1e12, kPclm = 1e-9, kNch = 1.7e17, kTox = 1.5e-8,
                 kDelta = 0.01, kLength = 1e-4, kWidth = 1e-4;
inline std::vector<TestParam> long_channel(bool pmos = false)
{
    std::vector<TestParam> p = {
        integer(1003, "Idsmod", 8), real(1217, "Vth0", pmos ? -kVth0 : kVth0), real(1050, "K1", kK1),
        real(1053, "K2", 0.0), real(1218, "K3", 0.0), real(1190, "Dvt0", 0.0), real(1193, "Dvt0w", 0.0),
        real(1221, "Nlx", 0.0), real(1056, "Eta0", 0.0), real(1070, "Etab", 0.0), real(1236, "Cdsc", 0.0),
        real(1189, "Nfactor", 0.0), real(1177, "Ua", 0.0), real(1178, "Ub", 0.0), real(1179, "Uc", 0.0),
        real(1223, "Vsat", kVsat), real(1224, "A0", 0.0), real(1226, "Keta", 0.0), real(1170, "Pclm", kPclm),
        real(1171, "Pdiblc1", 0.0), real(1172, "Pdiblc2", 0.0), real(1175, "Pscbe2", 0.0),
        real(1061, "U0", 500.0), real(1260, "Clc", 0.0), real(1259, "Cf", 0.0), real(1016, "Cgdo", 0.0),
        real(1015, "Cgso", 0.0), real(1017, "Cgbo", 0.0)};
    if (pmos)
        p.push_back(integer(1002, "PMOS", 1));
    return p;
}
const std::vector<TestParam> kLongGeometry = {real(1, "L", kLength), real(2, "W", kWidth)};

// Surface potential 2 Vtm0 ln(Nch/ni) with the band gap and intrinsic
// density at Tnom = 25 C.
inline double surface_potential()
{
    const double Tnom = kT, Vtm0 = 8.617087e-5 * Tnom;
    const double Eg0 = 1.16 - 7.02e-4 * Tnom * Tnom / (Tnom + 1108.0);
    const double ni = 1.45e10 * (Tnom / 300.15) * std::sqrt(Tnom / 300.15) * std::exp(21.5565981 - Eg0 / (2 * Vtm0));
    return 2 * Vtm0 * std::log(kNch / ni);
}

// The body bias bounded smoothly below at -30 V (K2 = 0), and its slope.
inline double effective_body_bias(double Vbs)
{
    const double Vbsc = -30, T0 = Vbs - Vbsc - 0.001;
    return Vbsc + 0.5 * (T0 + std::sqrt(T0 * T0 - 0.004 * Vbsc));
}
inline double effective_body_slope(double Vbs)
{
    const double Vbsc = -30, T0 = Vbs - Vbsc - 0.001;
    return 0.5 * (1 + T0 / std::sqrt(T0 * T0 - 0.004 * Vbsc));
}

// The long-channel card with charge model 0 (flat band Vfbcv) in
// saturation: its channel charge over Cox W L is (2/3) Vgst, with the
// threshold Vfbcv + Phi + K1 sqrt(Phi - Vbseff) of the charge model.
inline double cv_overdrive(double Vgs, double Vbs, double Vfbcv)
{
    const double Phi = surface_potential();
    return Vgs - (Vfbcv + Phi + kK1 * std::sqrt(Phi - effective_body_bias(Vbs)));
}

// The time constant with which the non-quasi-static channel of that device
// follows its equilibrium charge: the relaxation conductance over the
// charge node's 1e-9 F, with the Elmore drift rate Elm U0 Qch / (Cox W L^3)
// and the diffusion rate 16 U0 Vt / L^2.
inline double charging_time(double Vgs, double Vbs, double Vfbcv, double Elm)
{
    return kLength * kLength / (kU0 * (Elm * 2.0 / 3.0 * cv_overdrive(Vgs, Vbs, Vfbcv) + 16.0 * kVt));
}

// A card with every short-channel term at its default and a 0.5 um device,
// impact ionisation on: the bias points cover subthreshold, moderate and
// strong inversion, both modes and forward body bias.
inline std::vector<TestParam> short_channel(double version, int mobmod)
{
    return {integer(1003, "Idsmod", 8),   real(1506, "Version", version), integer(1248, "Mobmod", mobmod),
            real(1253, "Alpha0", 1e-5),   real(1231, "Rdsw", 200.0),      real(1251, "Dwg", 1e-9),
            real(1232, "Prwg", 0.1),      real(1227, "A1", 0.02),         real(1228, "A2", 0.8),
            real(1250, "Ngate", 5e19),    real(1176, "Pvag", 0.2),        real(1237, "Cdscb", -1e-4),
            real(1238, "Cdscd", 1e-4)};
}
const std::vector<TestParam> kShortGeometry = {real(1, "L", 0.5e-6), real(2, "W", 5e-6)};

struct Bias {
    const char *what;
    double Vgs, Vds, Vbs;
};
// Zero body bias is left out: from version 3.1 on the effective body bias
// is raised to Vbs where the smooth bound falls below it, which happens
// right there, so its slope steps by about 1.5e-4.
const Bias kBiases[] = {
    {"subthreshold", 0.3, 1.0, -0.2},   {"moderate", 0.8, 0.2, -0.5},  {"saturation", 2.0, 3.0, -1.0},
    {"linear", 3.0, 0.1, -0.3},         {"forward body", 1.5, 1.0, 0.3}, {"inverse", 2.0, -1.5, -0.5},
    {"inverse subthreshold", 0.2, -0.8, -0.5},
};

} // namespace bsim3_cards
