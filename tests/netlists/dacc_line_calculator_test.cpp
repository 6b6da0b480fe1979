// The line calculator run from a netlist (VadoZedaTest): on a lossless coaxial
// line, against the textbook coax: Z0 = eta0 ln(Do/Di) / (2 pi sqrt(Er)),
// electrical length 360 f sqrt(Er) L / c degrees, no loss; the synthesis of
// the outer diameter for Z0 = 50 against Do = Di exp(2 pi 50 sqrt(Er) / eta0);
// the refusals that name what is missing; and each other line kind that
// answers (microstrip, stripline, suspended strip, coplanar waveguide,
// rectangular guide, a coupled pair) against its own closed form, in
// analysis and synthesis.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../devices/distributed/microstrip_closed_forms.h"
#include "../devices/distributed/stripline_closed_forms.h"
#include "netlist_run.h"

namespace {

constexpr double kEta0 = 376.7303664, kLight = 2.99792458e8, kPi = 3.141592653589793;
constexpr double Di = 1e-3, Er = 2.1, Length = 0.2, Frequency = 1e9;

std::string coax(const std::string &lines, const char *synth)
{
    return "_lcFreq = 1e9\ndout = 3.5e-3\n" + lines +
           "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n"
           "COAX:X1 1 0 2 0 Di=1e-3 Do=dout L=0.2 Er=2.1 TanD=0 Rho=0 Sigma=0\n"
           "VadoZedaTest:lc1 Synth=" +
           synth + "\nR:r1 1 0 R=1k\nDC:dc1\n";
}

} // namespace

TEST(DaccLineCalculator, AnalysisOfALosslessCoax)
{
    NetlistRun run;
    run_netlist_text(coax("", "no"), "-N", run);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("**** Analysis completed successfully. ****"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Analysis Results:\n"), std::string::npos) << run.out;
    const double z0 = kEta0 * std::log(3.5) / (2 * kPi * std::sqrt(Er));
    EXPECT_NEAR(line_calc_printed(run.out, "Z0"), z0, 1e-5 * z0) << run.out;
    const double degrees = 360 * Frequency * std::sqrt(Er) * Length / kLight;
    EXPECT_NEAR(line_calc_printed(run.out, "E_Eff"), degrees, 1e-5 * degrees);
    EXPECT_EQ(line_calc_printed(run.out, "A_DB"), 0);
    // The analyses after it still run and the run closes as it should.
    EXPECT_NE(run.out.find("DC dc1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Simulation finished.\n"), std::string::npos) << run.out;
}

TEST(DaccLineCalculator, SynthesisOfTheOuterDiameterForFiftyOhms)
{
    NetlistRun run;
    run_netlist_text(coax("_lcOptVar1 = \"dout\"\n_lcOptVar1_Min = 1.5e-3\n_lcOptVar1_Max = 10e-3\n_lcTarget_Z0 = 50\n",
                          "yes"),
                     "-N", run);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("**** Synthesis completed successfully. ****"), std::string::npos) << run.out;
    const double wanted = Di * std::exp(2 * kPi * 50 * std::sqrt(Er) / kEta0);
    EXPECT_NEAR(line_calc_printed(run.out, "dout"), wanted, 1e-3 * wanted) << run.out;
    EXPECT_NEAR(line_calc_printed(run.out, "dout"), wanted, 1e-5 * wanted) << run.out;
    EXPECT_NEAR(line_calc_printed(run.out, "Z0"), 50, 1e-4);
    EXPECT_NE(run.out.find("DC dc1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Simulation finished.\n"), std::string::npos) << run.out;
}

namespace {

struct LineProperties {
    double z0, k_eff; // impedance and effective permittivity
};

// Microstrip of no thickness, quasi-static (Hammerstad and Jensen).
LineProperties hammerstad_jensen(double w, double h, double er)
{
    LineProperties line{};
    hj::line(w / h, 0, er, &line.z0, &line.k_eff);
    return line;
}

double complement(double k) { return std::sqrt(1 - k * k); }

// Coplanar waveguide of no thickness on a substrate of height h (conformal
// maps of the air and substrate halves).
LineProperties coplanar(double w, double g, double h, double er)
{
    const double k0 = w / (w + 2 * g);
    const double k1 = std::sinh(kPi * w / (4 * h)) / std::sinh(kPi * (w + 2 * g) / (4 * h));
    const double k_eff = 1 + (er - 1) / 2 * cohn::K(k1) * cohn::K(complement(k0)) /
                                 (cohn::K(complement(k1)) * cohn::K(k0));
    return {30 * kPi / std::sqrt(k_eff) * cohn::K(complement(k0)) / cohn::K(k0), k_eff};
}

// Electrical length in degrees of a line of effective permittivity k_eff.
double degrees(double frequency, double length, double k_eff)
{
    return 360 * frequency * length * std::sqrt(k_eff) / kLight;
}

std::string line_netlist(const std::string &frequency, const std::string &lines, const char *synth = "no")
{
    return "_lcFreq = " + frequency + "\n" + lines + "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nVadoZedaTest:lc1 Synth=" +
           synth + "\nR:r1 1 0 R=1k\nDC:dc1\n";
}

const char *kAlumina = "model alu MSUB Er=9.8 Mur=1 H=0.635e-3 Hu=1000 T=0 Cond=1e12 TanD=0 Rough=0\n";
const char *kStripBoard = "model s SSUB Er=2.2 Mur=1 B=1.5748e-3 T=0 Cond=1e12 TanD=0\n";
const char *kCoplanarAlumina = "model c CPWSUB Er=9.8 Mur=1 H=0.635e-3 T=0 Cond=1e12 TanD=0 Rough=0\n";

} // namespace

// Each kind that answers the line calculator, analysed at a frequency where
// its closed form holds: microstrip at 100 MHz (dispersion below 1e-4),
// stripline and a suspended strip in air (homogeneous: the length is
// exactly the TEM one), coplanar waveguide, and the rectangular guide's TE10
// mode (power-voltage impedance 2 b/a eta0 / sqrt(1 - (fc/f)^2)). A lossless
// line reports no loss. The stripline forms are Cohn's exact one within the
// 1e-3 of the library's closed form.
TEST(DaccLineCalculator, EachLineKindAgainstItsClosedForm)
{
    const LineProperties ms = hammerstad_jensen(0.6e-3, 0.635e-3, 9.8);
    const LineProperties cpw = coplanar(0.3e-3, 0.15e-3, 0.635e-3, 9.8);
    const double fc = kLight / (2 * 22.86e-3), guide = 1 - std::pow(fc / 1e10, 2);
    struct Case {
        const char *kind;
        std::string netlist;
        double z0, z0_tolerance, length, k_eff; // k_eff < 0: not reported
    } cases[] = {
        {"MLIN", line_netlist("1e8", std::string(kAlumina) + "MLIN:X1 1 2 Subst=\"alu\" W=0.6e-3 L=10e-3\n"), ms.z0,
         2e-4, degrees(1e8, 10e-3, ms.k_eff), ms.k_eff},
        {"SLIN", line_netlist("1e9", std::string(kStripBoard) + "SLIN:X1 1 2 Subst=\"s\" W=1e-3 L=10e-3\n"),
         cohn::z0(1e-3, 1.5748e-3, 2.2), 1e-3, degrees(1e9, 10e-3, 2.2), -1},
        {"SSLIN",
         line_netlist("1e9", "model air SSSUB Er=1 Mur=1 H=0.5e-3 Hl=0.5e-3 Hu=1e-3 T=0\n"
                             "SSLIN:X1 1 2 Subst=\"air\" W=1e-3 L=60e-3\n"),
         cohn::z0(1e-3, 2e-3, 1), 1e-3, degrees(1e9, 60e-3, 1), 1},
        {"CPW", line_netlist("1e8", std::string(kCoplanarAlumina) + "CPW:X1 1 2 Subst=\"c\" W=0.3e-3 G=0.15e-3 L=10e-3\n"),
         cpw.z0, 1e-5, degrees(1e8, 10e-3, cpw.k_eff), cpw.k_eff},
        {"RWG", line_netlist("1e10", "RWG:X1 1 2 A=22.86e-3 B=10.16e-3 L=0.1 Er=1 Rho=0\n"),
         2 * 10.16 / 22.86 * kEta0 / std::sqrt(guide), 1e-5, degrees(1e10, 0.1, guide), guide},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist_text(c.netlist, "-N", run);
        ASSERT_EQ(run.status, 0) << c.kind << "\n" << run.out;
        EXPECT_NE(run.out.find("**** Analysis completed successfully. ****"), std::string::npos) << c.kind << run.out;
        EXPECT_NEAR(line_calc_printed(run.out, "Z0"), c.z0, c.z0_tolerance * c.z0) << c.kind << "\n" << run.out;
        EXPECT_NEAR(line_calc_printed(run.out, "E_Eff"), c.length, 2e-4 * c.length) << c.kind;
        if (c.k_eff > 0) {
            EXPECT_NEAR(line_calc_printed(run.out, "K_Eff"), c.k_eff, 2e-4 * c.k_eff) << c.kind;
        }
        EXPECT_EQ(line_calc_printed(run.out, "A_DB"), 0) << c.kind;
    }
}

// A coupled microstrip pair 19 substrate heights apart is two single lines:
// its even and odd impedances lie within 1 % of the single line's, even
// above odd, the reported Z0 is their geometric mean and the coupling is
// 20 log10((ZE - ZO) / (ZE + ZO)).
TEST(DaccLineCalculator, ALooselyCoupledPairIsTwoSingleLines)
{
    NetlistRun run;
    run_netlist_text(line_netlist("1e8", std::string(kAlumina) +
                                             "MCLIN:X1 1 2 3 4 Subst=\"alu\" W=0.6e-3 S=12e-3 L=10e-3\n"),
                     "-N", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const double single = hammerstad_jensen(0.6e-3, 0.635e-3, 9.8).z0;
    const double ze = line_calc_printed(run.out, "ZE"), zo = line_calc_printed(run.out, "ZO");
    EXPECT_GT(ze, zo) << run.out;
    EXPECT_NEAR(ze, single, 0.01 * single) << run.out;
    EXPECT_NEAR(zo, single, 0.01 * single);
    EXPECT_NEAR(line_calc_printed(run.out, "Z0"), std::sqrt(ze * zo), 1e-5 * single);
    EXPECT_NEAR(line_calc_printed(run.out, "C_DB"), 20 * std::log10((ze - zo) / (ze + zo)), 0.01);
    EXPECT_LT(line_calc_printed(run.out, "C_DB"), -40);
}

// Synthesis of the one free dimension for 50 Ohm: the width of a microstrip
// and of a stripline, the gap of a coplanar waveguide; the closed form at the
// value found gives 50 Ohm.
TEST(DaccLineCalculator, SynthesisOfEachLineKindForFiftyOhms)
{
    const std::string target = "_lcOptVar1 = \"v\"\n_lcTarget_Z0 = 50\n";
    struct Case {
        const char *kind;
        std::string netlist;
        double (*closed_form)(double);
        double tolerance;
    } cases[] = {
        {"MLIN",
         line_netlist("1e8", target + "v = 0.6e-3\n_lcOptVar1_Min = 0.1e-3\n_lcOptVar1_Max = 2e-3\n" + kAlumina +
                                 "MLIN:X1 1 2 Subst=\"alu\" W=v L=10e-3\n",
                      "yes"),
         [](double w) { return hammerstad_jensen(w, 0.635e-3, 9.8).z0; }, 2e-4},
        {"SLIN",
         line_netlist("1e9", target + "v = 1e-3\n_lcOptVar1_Min = 0.1e-3\n_lcOptVar1_Max = 4e-3\n" + kStripBoard +
                                 "SLIN:X1 1 2 Subst=\"s\" W=v L=10e-3\n",
                      "yes"),
         [](double w) { return cohn::z0(w, 1.5748e-3, 2.2); }, 1e-3},
        {"CPW",
         line_netlist("1e8", target + "v = 0.15e-3\n_lcOptVar1_Min = 0.02e-3\n_lcOptVar1_Max = 1e-3\n" +
                                 kCoplanarAlumina + "CPW:X1 1 2 Subst=\"c\" W=0.3e-3 G=v L=10e-3\n",
                      "yes"),
         [](double g) { return coplanar(0.3e-3, g, 0.635e-3, 9.8).z0; }, 1e-4},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist_text(c.netlist, "-N", run);
        ASSERT_EQ(run.status, 0) << c.kind << "\n" << run.out;
        EXPECT_NE(run.out.find("**** Synthesis completed successfully. ****"), std::string::npos) << c.kind << run.out;
        EXPECT_NEAR(line_calc_printed(run.out, "Z0"), 50, 1e-4) << c.kind << "\n" << run.out;
        EXPECT_NEAR(c.closed_form(line_calc_printed(run.out, "v")), 50, c.tolerance * 50) << c.kind << "\n" << run.out;
    }
}

TEST(DaccLineCalculator, RefusalsNameWhatIsMissing)
{
    const std::string range = "_lcOptVar1 = \"dout\"\n_lcOptVar1_Min = 1.5e-3\n_lcOptVar1_Max = 10e-3\n";
    struct Case {
        std::string netlist, message;
    } cases[] = {
        {"_lcFreq = 1e9\nR:r1 1 0 R=1k\nVadoZedaTest:lc1 Synth=no\nDC:dc1\n",
         "A VadoZeda-compatible model is not present"},
        {coax("_lcOptVar1 = \"dout\"\n_lcTarget_Z0 = 50\n", "yes"), "Min/Max for `dout' not present."},
        {coax(range + "_lcTarget_ZE = 50\n_lcTarget_ZO = 50\n", "yes"), "ZO (50) must be less than ZE (50)."},
        {coax(range + "_lcTarget_C_DB = 3\n", "yes"), "Parameter C_DB must be negative (3 is an invalid target)."},
        {coax("_lcTarget_Z0 = 50\n", "yes"), "No free independent variables specified for VadoZeda Synthesis."},
        {coax("_lcOptVar1 = \"dout\"\n_lcOptVar1_Min = 5e-3\n_lcOptVar1_Max = 10e-3\n_lcTarget_Z0 = 50\n", "yes"),
         "The variable `dout'= 3.500000e-03 is set outside the allowed range"},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist_text(c.netlist, "-N", run);
        EXPECT_NE(run.status, 0) << c.message << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.message << "\n" << run.out;
        EXPECT_NE(run.out.find("Simulation finished with errors."), std::string::npos) << run.out;
    }
}
