// Whole runs of the foundry line TQTL and the foundry FET TQFET against
// their closed forms evaluated here: the fitted line of type 3 as the
// telegrapher's line of its fitted impedance and permittivity with the
// skin-effect conductor loss and the dielectric loss per metre, between
// 50 ohm ports; the FET at DC as its equivalent circuit of resistances and
// the transconductance, solved as a nodal circuit with its drain load.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>

#include "../analyses/two_port_chain.h"
#include "netlist_run.h"
#include "nodal_circuit.h"
#include "s_run.h"
#include "two_port_checks.h"

namespace {

using namespace two_port;
constexpr double kPi = 3.141592653589793, kLight = 299792458.0;

// A fitted line of type 3: permittivity a0 + a1 s + a2 W + a3 W s with
// s = sqrt(W), impedance b0 + b1 q + b2 q^2 + b3 q^3 with q = W^p.
struct Fit {
    double W, H, a[4], p, b[4];
};

// The impedance of a zero-thickness microstrip of width-to-height ratio u
// over a substrate of effective permittivity eeff (Hammerstad).
double strip_z0(double u, double eeff)
{
    const double F = 6 + (2 * kPi - 6) * std::exp(-std::pow(30.666 / u, 0.7528));
    return 376.7343091821065 / (2 * kPi * std::sqrt(eeff)) * std::log(F / u + std::sqrt(1 + (2 / u) * (2 / u)));
}

// The chain matrix of a type-3 line of length L at f: its conductor metal is
// 2 um of sigma = 2.05e7 S/m, the substrate's loss tangent 0.0005. The
// conductor loss runs from the DC resistance 1 / (sigma W t) through the
// transition of the metal's skin depth to the microstrip skin slope, which
// the fit's impedance rescales against the strip's in air; the process's
// factor 1 + (2/pi) atan(w W / 4) multiplies it.
Abcd fitted_line(const Fit &fit, double L, double f)
{
    const double W = fit.W, H = fit.H, t = 2e-6, sigma = 2.05e7, w = 2 * kPi * f;
    const double s = std::sqrt(W), q = std::pow(W, fit.p);
    const double eeff = fit.a[0] + fit.a[1] * s + fit.a[2] * W + fit.a[3] * W * s;
    const double z0 = fit.b[0] + fit.b[1] * q + fit.b[2] * q * q + fit.b[3] * q * q * q;
    // Skin slopes (ohm/m per root hertz): the strip's own and, for a narrow
    // strip (W / H below 1/(2 pi)), the microstrip's current crowding.
    const double mu = 4e-7 * kPi, root = std::sqrt(kPi * mu / sigma), Rdc = 1 / (sigma * W * t);
    const double k1 = root * 0.5 / W, f1 = (Rdc / k1) * (Rdc / k1), F = W / H;
    EXPECT_LT(F, 1 / (2 * kPi)); // the narrow-strip slope below
    const double r = (1 - (F / 4) * (F / 4)) * (1 + 1 / F + (t / W + std::log(4 * kPi * W / t)) / (kPi * F)) / kPi;
    const double J = z0 * std::sqrt(eeff) / strip_z0(W / (H + 1e-6), 1);
    const double k2 = root * r / H * J, f2 = (Rdc / k2) * (Rdc / k2), rf = std::sqrt(f);
    double R, X;
    if (f <= 0.0025 * f2) {
        R = Rdc;
        X = 0.5 * k2 * rf;
    } else {
        EXPECT_LT(f, 400 * f2);
        const double m = std::sqrt(f * f1 / f2), a = k1 * m / (k1 * m + Rdc);
        const double O = (t / 2) * std::sqrt(kPi * mu * sigma) * m, e = std::exp(-O);
        const double D = 1 / (1 - 2 * e * std::cos(O) + e * e);
        R = (k2 * rf + Rdc) * a * (1 - e * (std::cos(O) - std::sin(O))) * D;
        X = k2 * rf * (1 - e * (std::cos(O) + std::sin(O))) * D;
    }
    const double K = 1 + 2 / kPi * std::atan(w * W / 4);
    const Cx zs(K * R, w * z0 * std::sqrt(eeff) / kLight + K * X);
    const Cx ys(w * 0.0005 * std::sqrt(eeff) / (kLight * z0), w * std::sqrt(eeff) / (kLight * z0));
    return wave_line(std::sqrt(zs / ys), std::sqrt(zs * ys), L);
}

// TQTL of type 3 is the line of its fitted impedance and permittivity: the
// wide fits on 4 mil (15 um) and the narrow fits on 7 mil (10 um), 2 mm
// long between 50 ohm ports. At 1 MHz the strip is its DC resistance in
// series (S21 = 100 / (100 + K Rdc L) with the process's factor K); at 5
// and 30 GHz the S of the lossy line, whose phase is the textbook lossless
// line's 2 pi f sqrt(eeff) L / c to within the skin effect's reactance.
TEST(FoundryClosedForms, FittedLineIsItsTelegraphersLine)
{
    const SRun run = s_points("tq_closed_form_line.net", 3);
    const Fit fits[2] = {
        {15e-6, 101.6e-6, {1.863255, 990.1857, -52771.02, 1e-05}, 0.2392093, {393.7152, -5781.728, 24699.51, 9.953539}},
        {10e-6, 177.8e-6, {1.303797, 1316.839, -67441.88, -5343677}, 0.3149873, {482.2053, -20423.42, 283115.8, 9.95328}},
    };
    const double L = 2e-3;
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k);
        for (int i = 0; i < 2; ++i) {
            const Fit &fit = fits[i];
            const int first = 1 + 2 * i;
            const S2 want = abcd_to_s(fitted_line(fit, L, f), 50, 50);
            expect_two_port(run, k, first, want, 1e-9, "TQTL");
            if (k == 0) {
                // The DC resistance of 2 um of metal, times the process's
                // factor, which is already 1.6 at 1 MHz (w W / 4 = 23.6 for
                // 15 um).
                const double rdc = L / (2.05e7 * fit.W * 2e-6), K = 1 + 2 / kPi * std::atan(2 * kPi * f * fit.W / 4);
                EXPECT_GT(K, 1.5);
                EXPECT_NEAR(run.s(k, first + 1, first).real(), 100 / (100 + K * rdc), 1e-4) << fit.W;
                continue;
            }
            const double s = std::sqrt(fit.W), eeff = fit.a[0] + fit.a[1] * s + fit.a[2] * fit.W + fit.a[3] * fit.W * s;
            const double q = std::pow(fit.W, fit.p);
            const double z0 = fit.b[0] + fit.b[1] * q + fit.b[2] * q * q + fit.b[3] * q * q * q;
            const double theta = 2 * kPi * f * std::sqrt(eeff) * L / kLight;
            const S2 lossless = abcd_to_s(wave_line(z0, Cx(0, theta / L), L), 50, 50);
            const Cx s21 = run.s(k, first + 1, first);
            EXPECT_LT(std::abs(s21), std::abs(lossless.s21)) << f; // the line is lossy
            // The internal reactance of the skin effect lengthens the line
            // a little, more at 30 GHz (0.11 rad) than at 5 GHz (0.007).
            EXPECT_NEAR(std::arg(s21 / lossless.s21), 0.0, f < 1e10 ? 0.01 : 0.15) << fit.W << " at " << f;
        }
    }
}

using namespace nodal;

// TQFET's element values of its type (v = Vds / 2.5, x = Xids): the DC
// part of its equivalent circuit.
struct FetDc {
    double gm, Rds, Ri, Rg, Rd, Rs;
};
FetDc fet_dc(double Wm, double N, double x, double Vds, int type)
{
    struct Constants {
        double g0, gx, gv, rds0, rdx, rdv, ri0, rix, riv, rg0;
    };
    const Constants types[3] = {{0.149, 0.5, 0.02, 124000, 0.25, -0.5, 1000, 0.85, -0.14, 0.06},
                                {0.162, 0.29, 0.06, 105000, 0.1, -0.37, 880, 0.68, -0.15, 0.12},
                                {0.165, 0.33, 0.08, 128000, 0.08, -0.5, 860, 0.75, -0.25, 0.12}};
    const Constants &c = types[type - 1];
    const double W = Wm * 1e6, P = W * N, dv = 1 - Vds / 2.5, dx = 1 - x;
    return {c.g0 * P * std::pow(x, c.gx) * (1 + c.gv * dv) * 1e-3,
            c.rds0 / P * (1 + c.rdx * dx) * (1 + c.rdv * dv),
            c.ri0 / P * (1 + c.rix * dx) * (1 + c.riv * dv),
            c.rg0 * W / N,
            300 / P,
            360 / P};
}

// TQFET at DC with its source grounded, the gate held at 0.2 V and the
// drain fed from 3 V through 100 ohm: type 2 (50 um x 6, Xids 0.5, Vds 4 V:
// gm0 = 38.32 mS, Rds = 449.1 ohm, Ri = 4.284 ohm) and type 3 (80 um x 2,
// Xids 0.3, Vds 2 V: gm0 = 18.03 mS, Rds = 760.3 ohm, Ri = 7.787 ohm). The
// capacitances are open; the 10 uS across Cgs carries the gate current and
// sets the controlling voltage; the DC repair adds 50 uOhm in series at each
// terminal.
TEST(FoundryClosedForms, FetAtDcIsItsResistiveCircuit)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("tq_closed_form_fet_dc.net", &output);
    const struct {
        const char *drain;
        double W, N, x, Vds;
        int type;
        double gm, rds;
    } fets[] = {{"d1", 50e-6, 6, 0.5, 4, 2, 0.038319, 449.085}, {"d2", 80e-6, 2, 0.3, 2, 3, 0.018028, 760.32}};
    const double Vg = 0.2, Vdd = 3, Rload = 100, repair = 5e-5;
    double gate_current = 0;
    for (const auto &t : fets) {
        const FetDc v = fet_dc(t.W, t.N, t.x, t.Vds, t.type);
        EXPECT_NEAR(v.gm, t.gm, 1e-6);
        EXPECT_NEAR(v.Rds, t.rds, 1e-3);
        // Nodes: 1 td, 2 tg, 3 d', 4 g', 5 s', 6 between Ri and the 10 uS.
        Nodal fet(6);
        fet.branch(1, 3, 1 / (v.Rd + repair));
        fet.branch(2, 4, 1 / (v.Rg + repair));
        fet.branch(5, 0, 1 / (v.Rs + repair));
        fet.branch(4, 6, 1 / v.Ri);
        fet.branch(6, 5, 1e-5);
        fet.branch(3, 5, 1 / v.Rds);
        fet.transconductance(3, 5, 6, 5, v.gm);
        const CMatrix y = fet.reduced(2);
        // Drain: Y11 Vd + Y12 Vg = (Vdd - Vd) / Rload.
        const Cx vd = (Vdd / Rload - y[0][1] * Vg) / (y[0][0] + 1 / Rload);
        ASSERT_TRUE(dc.count(t.drain)) << output;
        EXPECT_NEAR(dc.at(t.drain), vd.real(), 1e-9) << t.drain << "\n" << output;
        gate_current += (y[1][0] * vd + y[1][1] * Vg).real();
    }
    // The source's current flows out of its positive terminal into the gates.
    ASSERT_TRUE(dc.count("vg.i")) << output;
    EXPECT_NEAR(-dc.at("vg.i"), gate_current, 1e-13);
    // Each gate draws about Vg / 100 kOhm, less the drop of the drain
    // current on Rs.
    EXPECT_NEAR(gate_current, 2 * Vg / 1e5, 5e-7);
}

} // namespace
