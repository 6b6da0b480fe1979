// The MOS Model 9 channel currents written out step by step from the
// model's equations in plain arithmetic (no derivatives), for the unit and
// whole-run tests of the kind: the default single-device card and the
// currents of the device orientation (Vds >= 0).
#pragma once
#include <algorithm>
#include <cmath>

namespace mos9_reference {

// The default single-device card at 25 C: PHIB moved from its value at the
// fixed 300.15 K by (T - 300.15)(PHIB - 1.13 - 0.0750375)/300.
struct Card {
    double VTO = 0.87505, KO = 0.74368, K = 0.55237, PHIB = 0.65 - 2 * (0.65 - 1.13 - 0.0750375) / 300, VSBX = 0.63304, BET = 1.2069e-4;
    double THE1 = 0.099507, THE2 = 0.043225, THE3 = 0, GAM1 = 0.0038096, ETADS = 0.6, ALP = 0.01, VP = 6.7876;
    double GAMOO = 2.9702e-5, ETAGAM = 2, MO = 0.44, ETAM = 2, ZET1 = 2.0153, VSBT = 6.1268;
    double A1 = 20.348, A2 = 33.932, A3 = 1.0078;
    double Vt = 1.3806226e-23 * 298.15 / 1.6021918e-19;
    double Mult = 1;
};

struct Reference {
    double Ids, Iav, VDSS;
    double Nth; // the thermal-noise conductance
};

// The currents of the device orientation (VDS >= 0), step by step as the
// model defines them.
inline Reference reference(const Card &c, double VDS, double VGS, double VSB)
{
    const double U0 = std::sqrt(c.PHIB), UT = std::sqrt(c.VSBT + c.PHIB), UX = std::sqrt(c.VSBX + c.PHIB);
    const double S1 = std::sqrt(std::pow(VSB + c.PHIB / 2, 2) + 4 * 0.01 * 0.01);
    const double US2 = VSB / 2 + 3 * c.PHIB / 4 + S1 / 2, US = std::sqrt(US2);
    const double S2 = std::sqrt(std::pow(VSB - c.VSBX, 2) + 0.04), S3 = std::sqrt(c.VSBX * c.VSBX + 0.04);
    const double X1 = US2 - VSB / 2 - S2 / 2 + S3 / 2;
    const double X2 = VSB / 2 + S2 / 2 - S3 / 2 + std::pow(c.K / c.KO, 2) * UX * UX;
    const double VT1 = c.VTO + c.K * (std::sqrt(X2) - c.K / c.KO * UX) + c.KO * (std::sqrt(X1) - U0);
    const double UST = (US + UT - std::sqrt(std::pow(US - UT, 2) + 4e-4)) / 2;
    const double GAMO = c.GAMOO * std::pow(UST / U0, c.ETAGAM);
    const double VGT1 = (VGS - VT1 + std::sqrt(std::pow(VGS - VT1, 2) + 1e-6)) / 2;
    const double dVT = -(GAMO + (c.GAM1 * std::pow(VDS + 1e-4, c.ETADS - 1) - GAMO) * VGT1 * VGT1 /
                                    (VGT1 * VGT1 + 0.5)) *
                       VDS * VDS / (VDS + 0.1);
    const double VGT = VGS - (VT1 + dVT);
    const double m = 1 + c.MO * std::pow(U0 / UST, c.ETAM);
    const bool weak = VGT < 74 * m * c.Vt;
    const double E = weak ? std::exp(VGT / (2 * m * c.Vt)) : 0;
    const double VGTE = weak ? 2 * m * c.Vt * std::log(1 + E) + 1e-8 : VGT + 1e-8;
    const double d1 =
        1 + 0.3 / US * (c.K + (c.KO - c.K) * c.VSBX * c.VSBX / (c.VSBX * c.VSBX + std::pow(VSB + 0.1 * VGT1, 2)));
    const double VDSS = 2 * (VGTE / d1) / (1 + std::sqrt(1 + 2 * c.THE3 * VGTE / d1));
    const double eps = 0.3 * VDSS / (1 + VDSS);
    const double VDS1 = (VDSS + VDS + eps * eps / VDSS -
                         std::sqrt(std::pow(VDSS - VDS - eps * eps / VDSS, 2) + 4 * eps * eps)) /
                        2;
    const double L = 1 + c.ALP * std::log(1 + (VDS - VDS1) / c.VP);
    double G = L;
    if (weak) {
        const double X = -VDS / c.Vt >= -37 ? std::exp(-VDS / c.Vt) : 0;
        G = (c.ZET1 * (1 - X) + E * L) / (1 / c.ZET1 + E);
    }
    const double Ids = c.Mult * c.BET * G * (VGTE * VDS1 - d1 * VDS1 * VDS1 / 2) /
                       ((1 + c.THE1 * VGT1 + c.THE2 * (US - U0)) * (1 + c.THE3 * VDS1));
    double Iav = 0;
    if (VDS > c.A3 * VDSS && -c.A2 / (VDS - c.A3 * VDSS) >= -37)
        Iav = c.A1 * Ids * std::exp(-c.A2 / (VDS - c.A3 * VDSS));
    const double t3 = 1 + c.THE3 * VDS1;
    const double A = t3 + d1 * d1 * t3 * t3 * VDS1 * VDS1 / (3 * std::pow(2 * VGTE - d1 * VDS1, 2));
    const double Nth = c.Mult * c.BET * G * (VGTE - d1 * VDS1 / 2) /
                       ((1 + c.THE1 * VGT1 + c.THE2 * (US - U0)) * t3) * std::min(A, VDSS / (2 * c.Vt));
    return {Ids, Iav, VDSS, Nth};
}


// The JUNCAP current of the default single-device card's junction (three
// components with Isg = Isd = 1e-14 A, Vd = 0.8 V, P = 0.5, N = 1) at a
// reverse or zero voltage V: diffusion plus the generation current widened
// with the depletion layer.
inline double reverse_junction_current(double V, double T = 298.15)
{
    const double PhiT = 1.3806226e-23 * T / 1.6021918e-19, E = std::exp(V / PhiT);
    const double w = std::pow((0.8 - V) / 0.8, 0.5);
    return 3 * (1e-14 * (E - 1) + 1e-14 * w * (E - 1));
}

} // namespace mos9_reference
