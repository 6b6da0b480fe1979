// The line calculator run from a netlist (VadoZedaTest) on a lossless coaxial
// line, against the textbook coax: Z0 = eta0 ln(Do/Di) / (2 pi sqrt(Er)),
// electrical length 360 f sqrt(Er) L / c degrees, no loss; the synthesis of
// the outer diameter for Z0 = 50 against Do = Di exp(2 pi 50 sqrt(Er) / eta0);
// and the refusals that name what is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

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
