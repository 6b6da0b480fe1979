// The BSIM1 MOSFET: with its mobility reductions, drain-voltage beta and
// subthreshold current off the drain current is the bulk-charge square law
// with BSIM1's body factor written out here; with everything on, the
// conductances and capacitances are the derivatives of the currents and
// charges; length binning in micrometres.
#include <cmath>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "devices/mos/mosfet.h"
#include "mosfet_bench.h"

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19, kT = 298.15;
const double kVt = kK * kT / kQ;

// Tox = 0.02 um, Uo = 600 cm^2/Vs, W/L = 10: Beta = 1.036e-3 A/V^2.
constexpr double kVfb = -0.8, kPhi = 0.7, kK1 = 0.6, kBeta = 3.45314379969e-9 / 0.02 * 600 * 10;
std::vector<TestParam> square_law_card(bool pmos = false)
{
    // The flat band is that of the type-normalised device, so the P-type
    // mirror keeps it; X2e (whose default is -0.07) is set to 0.
    std::vector<TestParam> p = {integer(1003, "Idsmod", 4), real(1045, "Vfb", kVfb),
                                real(1007, "Phi", kPhi),    real(1050, "K1", kK1),
                                real(1053, "K2", 0.0),      real(1061, "U0", 0.0),
                                real(1064, "U1", 0.0),      real(1082, "Mus", 600),
                                real(1070, "X2e", 0.0),     real(1095, "N0", 200)};
    if (pmos)
        p.push_back(integer(1002, "PMOS", 1));
    return p;
}
const std::vector<TestParam> kGeometry = {real(1, "L", 1e-6), real(2, "W", 1e-5)};

// The drain current in the normal frame: threshold Vfb + Phi + K1 sqrt(Phi
// - Vbs), body factor A = 1 + G K1 / (2 sqrt(Phi - Vbs)) with
// G = 1 - 1/(1.744 + 0.8364 (Phi - Vbs)), saturation at Vgst / A.
double square_law(double Vgs, double Vds, double Vbs)
{
    const double Vpb = kPhi - Vbs, Vgst = Vgs - (kVfb + kPhi + kK1 * std::sqrt(Vpb));
    const double G = 1 - 1 / (1.744 + 0.8364 * Vpb), A = 1 + 0.5 * G * kK1 / std::sqrt(Vpb);
    if (Vgst <= 0)
        return 0;
    return Vds >= Vgst / A ? 0.5 * kBeta * Vgst * Vgst / A : kBeta * (Vgst - 0.5 * A * Vds) * Vds;
}

// The bulk-drain junction with the 1e-15 A floor of its saturation current
// (no area), exponential above -10 Vt and its tangent below, plus 1e-12 S.
double drain_junction(double V)
{
    const double Is = 1e-15, V10 = -10 * kVt;
    if (V > V10)
        return Is * (std::exp(V / kVt) - 1) + 1e-12 * V;
    return Is * (std::exp(-10.0) - 1) + Is * std::exp(-10.0) / kVt * (V - V10) + 1e-12 * V;
}

TEST(Bsim1, SquareLawWithItsBodyFactor)
{
    expect_mirrored_law(square_law_card, kGeometry, square_law, drain_junction,
                        {{"saturation", 2.0, 3.0, 0.0},
                         {"linear", 3.0, 0.5, 0.0},
                         {"body effect", 2.5, 4.0, -2.0},
                         {"cut-off", 0.3, 2.0, 0.0},
                         {"inverse saturation", 1.0, -3.0, -3.5},
                         {"inverse linear", 2.5, -0.4, -1.0}});
}

// Every term on: vertical-field and velocity-saturation mobility reduction,
// the drain-voltage beta, DIBL and the subthreshold current with its cubic
// below Vdsmin = 1 uV, both partitions, overlaps.
TEST(Bsim1, ConductancesAndCapacitancesAreDerivatives)
{
    const struct Bias {
        const char *what;
        double Vgs, Vds, Vbs;
    } biases[] = {{"subthreshold", 0.5, 1.0, -0.5}, {"saturation", 2.5, 3.0, -1.0}, {"linear", 3.0, 0.3, -0.5},
                  {"above Vdd", 3.0, 6.0, -0.5},   {"inverse", 2.0, -1.2, -0.5},  {"below Vdsmin", 0.6, 4e-7, -0.5}};
    for (double xpart : {0.0, 1.0}) {
        MosBench n({integer(1003, "Idsmod", 4), real(1045, "Vfb", -0.8), real(1007, "Phi", 0.7),
                    real(1050, "K1", 0.6), real(1053, "K2", 0.05), real(1041, "Eta", 0.02), real(1061, "U0", 0.05),
                    real(1064, "U1", 0.2), real(1067, "X2mz", 10), real(1082, "Mus", 700), real(1085, "X2ms", 5),
                    real(1088, "X3ms", 3), real(1095, "N0", 1.2), real(1098, "Nb", 0.1), real(1101, "Nd", 0.05),
                    real(1016, "Cgdo", 3e-10), real(1044, "Xpart", xpart)},
                   kGeometry);
        for (const Bias &b : biases) {
            SCOPED_TRACE(std::string(b.what) + " xpart " + std::to_string(xpart));
            const MosBench::Rows s = n.rows(b.Vgs, b.Vds, b.Vbs);
            // Steps well inside Vdsmin for the drain voltage, where the cubic
            // bends strongly.
            const double h = std::min(1e-7, std::fabs(b.Vds) / 10);
            const double V[3] = {b.Vds, b.Vgs, b.Vbs};
            for (int k = 0; k < 3; ++k) {
                const double hk = k == 0 ? std::min(1e-7, std::fabs(b.Vds) / 1000) : 1e-7;
                double up[3] = {V[0], V[1], V[2]}, down[3] = {V[0], V[1], V[2]};
                up[k] += hk, down[k] -= hk;
                const double dId = (n.rows(up[1], up[0], up[2]).Id - n.rows(down[1], down[0], down[2]).Id) / (2 * hk);
                EXPECT_NEAR(s.dId[k], dId, 1e-5 * std::fabs(dId) + 1e-13) << "drain column " << k;
            }
            expect_capacitances_are_derivatives(n, b.Vgs, b.Vds, b.Vbs, h);
        }
    }
}

// Length binning in micrometres: Lk1 = 0.1 over Leff = 0.5 um adds 0.2.
TEST(Bsim1, LengthBinningInMicrometres)
{
    MosBench n({integer(1003, "Idsmod", 4), real(1050, "K1", 0.6), real(1051, "Lk1", 0.1)},
               {real(1, "L", 0.5e-6), real(2, "W", 1e-5)});
    ASSERT_NE(n.j()->BsimRec, nullptr);
    EXPECT_NEAR(n.j()->BsimRec->K1, 0.8, 1e-12);
}

} // namespace
