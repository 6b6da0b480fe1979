// Whole runs of the program with the older library's stripline bends and
// width steps. Each strip is replaced by its parallel-plate equivalent of
// width d B with d = W/B + 2 ln2 / pi (a strip at least half as wide as the
// plate spacing), whose impedance is Cohn's exact impedance of that width;
// the unmitred bend is the T network of two arms Lb and a shunt Cb fitted
// to the half angle, the mitred right angle the line of its fitted length,
// the step the closed-form network of two widths with the time constants
// of the step's parallel-plate junction.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "../analyses/two_port_chain.h"
#include "../devices/distributed/stripline_closed_forms.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {

using two_port::Abcd;
using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;
constexpr double kC = 2.997925e8; // the light speed the library's fits were made with
constexpr double kEr = 2.2, kB = 1.5748e-3;

// The equivalent parallel-plate width d/B of a thin strip W/B >= 0.5.
double plate_width(double W) { return W / kB + 2 * std::log(2.0) / kPi; }

void expect_near(Cx got, Cx want, double tolerance, const std::string &what)
{
    EXPECT_TRUE(std::isfinite(got.real()) && std::isfinite(got.imag())) << what;
    EXPECT_LE(std::abs(got - want), tolerance) << what << ": " << got << " vs " << want;
}

// The S matrix of a two-port from its admittances, at 50 ohm.
two_port::S2 s_of_y(Cx y11, Cx y12, Cx y21, Cx y22)
{
    const Cx det = y11 * y22 - y12 * y21;
    return two_port::abcd_to_s(Abcd{-y22 / y21, -1.0 / y21, -det / y21, -y11 / y21}, 50, 50);
}

void expect_two_port(const SRun &run, size_t k, int first, const two_port::S2 &want, double tolerance,
                     const std::string &what)
{
    const Cx w[2][2] = {{want.s11, want.s12}, {want.s21, want.s22}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            expect_near(run.s(k, first + i, first + j), w[i][j], tolerance,
                        what + " S" + std::to_string(i + 1) + std::to_string(j + 1) + " at " + std::to_string(run.f(k)));
}

// Lossless and reciprocal: S^H S = 1 on both columns, S12 = S21.
void expect_lossless(const SRun &run, size_t k, int first, const std::string &what)
{
    const Cx s11 = run.s(k, first, first), s21 = run.s(k, first + 1, first), s12 = run.s(k, first, first + 1),
             s22 = run.s(k, first + 1, first + 1);
    EXPECT_NEAR(std::norm(s11) + std::norm(s21), 1.0, 1e-9) << what;
    EXPECT_NEAR(std::norm(s12) + std::norm(s22), 1.0, 1e-9) << what;
    EXPECT_LE(std::abs(s12 - s21), 1e-12) << what;
}

// The T network of two series arms Lb with the shunt Cb between them.
two_port::S2 t_network(double Lb, double Cb, double f)
{
    const double w = 2 * kPi * f;
    const Abcd arm{1, Cx(0, w * Lb), 0, 1}, shunt{1, 0, Cx(0, w * Cb), 1};
    return two_port::abcd_to_s(arm * shunt * arm, 50, 50);
}

// The unmitred bend of a strip W at `angle` degrees: with the half angle
// phi, u = phi/pi + 1/2 and psi = 0.5223 ln u + 0.394 the arms are
// Lb = (psi + 1.9635 - 1/u) sqrt(Er) Z0 D / (pi c) and the shunt
// Cb = tan(phi) sqrt(Er) D / (c Z0) for the plate width D and its Z0.
void bend_lc(double W, double angle, double *Lb, double *Cb)
{
    const double D = plate_width(W) * kB, z0 = cohn::z0(D, kB, kEr);
    const double phi = angle * kPi / 360, u = phi / kPi + 0.5, psi = 0.5223 * std::log(u) + 0.394;
    *Lb = (psi + 1.9635 - 1 / u) * std::sqrt(kEr) / kC * z0 * D / kPi;
    *Cb = std::tan(phi) * std::sqrt(kEr) / kC * D / z0;
}

TEST(CorvaStriplineBends, UnmitredBendIsItsTNetwork)
{
    const SRun run = s_points("corva_sl_bends.net", 4);
    const struct {
        int first;
        double angle;
    } bends[] = {{1, 90}, {3, -60}, {13, 0}};
    for (const auto &b : bends) {
        double Lb, Cb;
        bend_lc(1.2e-3, b.angle, &Lb, &Cb);
        if (b.angle < 0) {
            EXPECT_LT(Cb, 0); // a negative angle gives a negative capacitance
        }
        if (b.angle == 0) {
            EXPECT_EQ(Cb, 0);
            EXPECT_LT(Lb, 0); // psi + 1.9635 - 2 < 0 at u = 1/2: the network is still formed
        }
        for (size_t k = 0; k < run.points.size(); ++k) {
            const std::string what = "SBEND at " + std::to_string(b.angle) + " deg";
            expect_two_port(run, k, b.first, t_network(Lb, Cb, run.f(k)), 1e-6, what);
            expect_lossless(run, k, b.first, what);
        }
        // At 1 MHz the bend is a near through connection.
        EXPECT_LE(std::abs(run.s(0, b.first + 1, b.first) - 1.0), 1e-3);
    }
}

// The mitred right angle: the line of Cohn's Z0 and permittivity Er of
// length l_w(x) W + 2 (a_w(x) - 1) W, x = W/B, with the fits
// l_w = 0.56528 + 0.01369 (x - 0.2)^0.77684 + 0.01443 (x - 0.2)^2.42053 and
// a_w = 1.012 + y (0.08 + y (0.013 + 0.043 y)), y = 1.6 - x (x in 0.2 ... 1.6);
// with TanD the dielectric loss beta TanD / 2.
TEST(CorvaStriplineBends, MitredBendIsTheLineOfItsEquivalentLength)
{
    const SRun run = s_points("corva_sl_bends.net", 4);
    const double W = 1.2e-3, x = W / kB, y = 1.6 - x;
    const double lw = 0.56528 + 0.01369 * std::pow(x - 0.2, 0.77684) + 0.01443 * std::pow(x - 0.2, 2.42053);
    const double aw = 1.012 + y * (0.08 + y * (0.013 + 0.043 * y));
    ASSERT_GT(aw, 1.0);
    const double length = lw * W + 2 * (aw - 1) * W, z0 = cohn::z0(W, kB, kEr);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double beta = 2 * kPi * run.f(k) * std::sqrt(kEr) / kC;
        for (double tand : {0.0, 0.002}) {
            const Cx series(0, beta), shunt(beta * tand, beta);
            const Cx zc = z0 * std::sqrt(series / shunt), gl = std::sqrt(series * shunt) * length;
            const Abcd line{std::cosh(gl), zc * std::sinh(gl), std::sinh(gl) / zc, std::cosh(gl)};
            expect_two_port(run, k, tand == 0 ? 5 : 11, two_port::abcd_to_s(line, 50, 50), 1e-6,
                            "SMITER TanD " + std::to_string(tand));
        }
        expect_lossless(run, k, 5, "SMITER");
    }
}

// The step between the widths 1 mm and 3 mm: with the plate widths d1 < d2,
// the impedance ratio rho = Zw / Zn of wide to narrow, r = d1/d2 and
// kappa = sqrt(Er) B / (pi c), tx = -ln(sin(pi r / 2)) kappa d2 and
// ty = ln2 kappa; at w, X = w tx, c = cos(w ty), s = sin(w ty),
// Q = ((1 - rho) s - c X rho) c Zw, N = (1 - s c X rho) - (1 - rho) c^2:
// y12 = -j rho / Q, the wide terminal j N / Q, the narrow one
// -j (N - rho - 1) rho / Q. Exchanging the widths exchanges the terminals.
TEST(CorvaStriplineBends, StepIsItsClosedFormAndExchangesItsTerminals)
{
    const SRun run = s_points("corva_sl_bends.net", 4);
    const double d1 = plate_width(1e-3), d2 = plate_width(3e-3);
    const double zn = cohn::z0(d1 * kB, kB, kEr), zw = cohn::z0(d2 * kB, kB, kEr), rho = zw / zn;
    const double kappa = std::sqrt(kEr) * kB / (kPi * kC);
    const double tx = -std::log(std::sin(kPi * d1 / d2 / 2)) * kappa * d2, ty = std::log(2.0) * kappa;
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double w = 2 * kPi * run.f(k), X = w * tx, c = std::cos(w * ty), s = std::sin(w * ty);
        const double Q = ((1 - rho) * s - c * X * rho) * c * zw;
        const double N = (1 - s * c * X * rho) - (1 - rho) * c * c;
        const Cx wide(0, N / Q), narrow(0, -(N - rho - 1) * rho / Q), y12(0, -rho / Q);
        // T1: terminal 1 on the narrow strip; T2 the same step turned round.
        expect_two_port(run, k, 7, s_of_y(narrow, y12, y12, wide), 1e-6, "SSTEP 1 mm to 3 mm");
        expect_two_port(run, k, 9, s_of_y(wide, y12, y12, narrow), 1e-6, "SSTEP 3 mm to 1 mm");
        expect_lossless(run, k, 7, "SSTEP");
        expect_near(run.s(k, 7, 7), run.s(k, 10, 10), 1e-12, "exchanged S11");
        expect_near(run.s(k, 8, 8), run.s(k, 9, 9), 1e-12, "exchanged S22");
    }
    // At 1 MHz the step is a near through connection.
    EXPECT_LE(std::abs(run.s(0, 8, 7) - 1.0), 1e-3);
}

// In transient the bend's rational admittance and the step's fitted
// network both settle at the through connection: half the source.
TEST(CorvaStriplineBends, TransientSettlesAtTheThroughConnection)
{
    const TranPlot plot = run_tran("corva_sl_bends_tran.net");
    const int a = plot.column("a2"), b = plot.column("b2");
    ASSERT_GE(a, 0) << plot.output;
    ASSERT_GE(b, 0) << plot.output;
    for (double t : {1.5e-9, 1.99e-9}) {
        EXPECT_NEAR(tran_value_at(plot, a, t), 0.5, 2e-3) << t << "\n" << plot.output;
        EXPECT_NEAR(tran_value_at(plot, b, t), 0.5, 2e-3) << t;
    }
}

// A bend with a negative angle has no rational time-domain form: the
// transient fails naming the instance instead of ending the program.
TEST(CorvaStriplineBends, ErrorsNameTheInstance)
{
    const std::string sub = "model sb SSUB Er=2.2 B=1.5748e-3 T=0\n";
    const std::string ports = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nS_Param:sp1 Freq=1e9\n";
    const struct {
        std::string text, message;
    } cases[] = {
        {sub + "V_Source:v1 1 0 V_Tran=step(time)\nR:r1 2 0 R=50\nSBEND:B9 1 2 Subst=\"sb\" W=1.2e-3 Angle=-60\n"
               "Tran:tr1 StopTime=1e-9 MaxTimeStep=1e-11\n",
         "In component `B9': the bend has no rational time-domain form"},
        {sub + "SBEND:B8 1 2 Subst=\"sb\" W=1.2e-3 Angle=181\n" + ports, "for Angle in B8"},
        {sub + "SSTEP:T8 1 2 Subst=\"sb\" W1=0 W2=1e-3\n" + ports, "for W1 in T8"},
        {sub + "SMITER:M8 1 2 Subst=\"sb\" W=-1e-3\n" + ports, "for W in M8"},
        {"SMITER:M7 1 2 W=1e-3\n" + ports, "M7"},
    };
    for (const auto &c : cases)
        expect_text_refused(c.text, c.message, c.message);
    NetlistRun help;
    run_netlist_text("", "-h SSTEP", help);
    EXPECT_NE(help.out.find("Conductor width at pin 2"), std::string::npos) << help.out;
}

} // namespace
