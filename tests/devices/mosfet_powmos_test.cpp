// The power form's own terminal charges: the gate over the channel and its
// source-side extension, (Vgs - Vfb - Phi) Leff + Vgs Dl times Cox W; the
// gate over the drift region, Cox A vx in accumulation and the depletion
// charge -(2 Cox A / k)(sqrt(1 - k vx) - 1) below flat band
// (vx = Vgs - Vdse - Vfb_dm, k = 2 Cox^2 / (q eps_si Nepi), A = Leff_dm W);
// the drain's body junction A_j sqrt(2 q eps_si Neff (Vdse + Phis_jfet)).
// Their capacitances are their derivatives, P-type devices mirror them, and
// the AC load stamps them between G', the external drain and S'.
#include <cmath>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "devices/mos/mosfet.h"
#include "mosfet_bench.h"

extern DeviceDescriptor gMOSFETDescriptor;

namespace {

constexpr double kEpsOx = 3.45314379969e-11, kTox = 1.5e-8, kCox = kEpsOx / kTox;
constexpr double kQ = 1.60217733e-19, kEpsSi = 1.03594313990700e-10;
constexpr double kW = 1e-4, kL = 2e-6, kLint = 0.1e-6, kVfb = -0.5, kPhi = 0.7;

std::vector<TestParam> power_card(bool pmos)
{
    std::vector<TestParam> card = {integer(1003, "Idsmod", 9), real(1045, "Vfb", kVfb), real(1007, "Phi", kPhi),
                                   real(1059, "Dl", kLint)};
    if (pmos) {
        card.push_back(integer(1002, "PMOS", 1));
        card.push_back(real(1217, "Vth0", -0.7));
    }
    return card;
}

// The closed forms at the card's defaults: Vfb_dm = -0.1 V, Leff_dm = 7 um,
// Nepi = 1e15 cm^-3, Nsub = 6e16 cm^-3, Phis_jfet = 0.66 V, junction area
// 1e-10 m^2.
struct Closed {
    double Qg, Qd, Cgg, Cgd, Cdg, Cdd;
};
Closed closed_form(double Vgs, double Vdse)
{
    const double A = kCox * 7e-6 * kW, k = 2 * kCox * kCox / (kQ * kEpsSi * 1e21), vx = Vgs - Vdse + 0.1;
    const double Qa = vx >= 0 ? A * vx : -(2 * A / k) * (std::sqrt(1 - k * vx) - 1);
    const double Ca = vx >= 0 ? A : A / std::sqrt(1 - k * vx);
    const double Leff = kL - 2 * kLint;
    const double Neff = 1 / (1 / 6e22 + 1 / 1e21), Qj = 1e-10 * std::sqrt(2 * kQ * kEpsSi * Neff * (Vdse + 0.66));
    const double Cj = Qj / (2 * (Vdse + 0.66));
    return {((Vgs - kVfb - kPhi) * Leff + Vgs * kLint) * kCox * kW + Qa,
            Qj - Qa,
            (Leff + kLint) * kCox * kW + Ca,
            -Ca,
            -Ca,
            Cj + Ca};
}

// Accumulation, flat band's neighbourhood and depletion of the drift
// region, NMOS and its P-type mirror.
TEST(Powmos, ChargesAgainstClosedForms)
{
    struct Case {
        const char *what;
        double Vgs, Vdse;
    } cases[] = {{"accumulation", 3.0, 1.0}, {"just above flat band", 1.0, 1.05}, {"just below flat band", 1.0, 1.15},
                 {"depletion", 1.0, 10.0},   {"deep depletion", -2.0, 40.0}};
    for (bool pmos : {false, true}) {
        const double s = pmos ? -1.0 : 1.0;
        MosBench n(power_card(pmos), {real(1, "L", kL), real(2, "W", kW)});
        auto at = [&](double Vgs, double Vdse) {
            mosfet::MosPoint p;
            mosfet::powmos_charges(n.j(), n.m(), s * Vgs, s * Vdse, p);
            return p.pow;
        };
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.what) + (pmos ? " PMOS" : " NMOS"));
            const Closed e = closed_form(k.Vgs, k.Vdse);
            const mosfet::PowCharges c = at(k.Vgs, k.Vdse);
            const double q = std::fabs(e.Qg) + std::fabs(e.Qd), C = std::fabs(e.Cgg) + std::fabs(e.Cdd);
            EXPECT_NEAR(c.Qg, s * e.Qg, 1e-6 * q);
            EXPECT_NEAR(c.Qd, s * e.Qd, 1e-6 * q);
            EXPECT_NEAR(c.Cgg, e.Cgg, 1e-6 * C);
            EXPECT_NEAR(c.Cgd, e.Cgd, 1e-6 * C);
            EXPECT_NEAR(c.Cdg, e.Cdg, 1e-6 * C);
            EXPECT_NEAR(c.Cdd, e.Cdd, 1e-6 * C);
            // The capacitances are the derivatives of the charges.
            const double h = 1e-6;
            const mosfet::PowCharges g1 = at(k.Vgs + h, k.Vdse), g0 = at(k.Vgs - h, k.Vdse);
            const mosfet::PowCharges d1 = at(k.Vgs, k.Vdse + h), d0 = at(k.Vgs, k.Vdse - h);
            EXPECT_NEAR(c.Cgg, s * (g1.Qg - g0.Qg) / (2 * h), 1e-5 * C);
            EXPECT_NEAR(c.Cdg, s * (g1.Qd - g0.Qd) / (2 * h), 1e-5 * C);
            EXPECT_NEAR(c.Cgd, s * (d1.Qg - d0.Qg) / (2 * h), 1e-5 * C);
            EXPECT_NEAR(c.Cdd, s * (d1.Qd - d0.Qd) / (2 * h), 1e-5 * C);
        }
    }
    // Xpart above 1 switches the charges off.
    std::vector<TestParam> card = power_card(false);
    card.push_back(real(1044, "Xpart", 2.0));
    MosBench off(card, {real(1, "L", kL), real(2, "W", kW)});
    mosfet::MosPoint p;
    mosfet::powmos_charges(off.j(), off.m(), 3.0, 1.0, p);
    EXPECT_EQ(p.pow.Qg, 0.0);
    EXPECT_EQ(p.pow.Cdd, 0.0);
}

// The AC load at a bias (gate 1 V, drain 10 V, every drain node there):
// the gate and external drain rows and columns carry j w times the power
// form's capacitances and nothing of the channel's.
TEST(Powmos, AcLoadStampsItsCharges)
{
    MosBench n(power_card(false), {real(1, "L", kL), real(2, "W", kW)});
    const mosfet::MosInstance *j = n.j();
    for (int node : {1, j->DrainPrimeNode, j->Drain1Node, j->Drain2Node})
        n.c.solution[(size_t)node] = 10.0;
    n.c.solution[2] = 1.0;
    gMOSFETDescriptor.analysisTable->OpPoint(n.model);
    const double omega = 2 * M_PI * 1e6;
    n.c.load_ac(omega);
    const Closed e = closed_form(1.0, 10.0);
    const double tolerance = 1e-6 * omega * e.Cgg;
    EXPECT_NEAR(n.c.at(2, 2).imag(), omega * e.Cgg, tolerance);
    EXPECT_NEAR(n.c.at(2, 1).imag(), omega * e.Cgd, tolerance);
    EXPECT_NEAR(n.c.at(1, 2).imag(), omega * e.Cdg, tolerance);
    EXPECT_NEAR(n.c.at(1, 1).imag(), omega * e.Cdd, tolerance);
    EXPECT_NEAR(n.c.at(2, 2).real(), 0.0, 1e-15);
}

// DC and AC sensitivities of a power-form common-source stage (10 V through
// 1 kOhm, gate at 2 V, 100 MHz) to the channel's threshold, the drain
// regions' mobility, doping and length and the width, against re-solved
// circuits at the parameter moved up and down: the drain regions and the
// power form's charges take part in both the parameter and the
// operating-point terms.
TEST(Powmos, SensitivitiesMatchCentralDifferences)
{
    expect_stage_sensitivities(
        {integer(1003, "Idsmod", 9), real(1217, "Vth0", 0.6), real(1199, "Uo_dm", 670), real(1200, "Nepi", 1e15),
         real(1201, "Leff_dm", 7e-6), real(1045, "Vfb", kVfb), real(1007, "Phi", kPhi), real(1059, "Dl", kLint)},
        {real(1, "L", kL), real(2, "W", kW)},
        {{1217, "Vth0", 0.6, false}, {1199, "Uo_dm", 670, false}, {1200, "Nepi", 1e15, false},
         {1201, "Leff_dm", 7e-6, false}, {2, "W", 1e-4, true}},
        2 * M_PI * 1e8);
}

} // namespace
