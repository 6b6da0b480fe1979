// Harmonic balance solved matrix-free (UseKrylov=yes) against the direct
// block solve of the same netlists, whose spectra the other tests of this
// folder hold to closed forms: every Krylov method, packing, both
// preconditioners, the windowed start, and the
// refusals of combinations the Krylov solve does not take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "hb_run.h"

namespace {

std::vector<std::vector<std::complex<double>>> solve(const char *netlist, const std::string &folder,
                                                     std::string *output)
{
    NetlistRun run;
    run_netlist(netlist, "-N -r out.raw", run, folder, true);
    *output = run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Simulation finished."), std::string::npos) << run.out;
    std::vector<std::string> names;
    return complex_points(run.file("out.raw"), &names);
}

void expect_same_spectra(const std::vector<std::vector<std::complex<double>>> &a,
                         const std::vector<std::vector<std::complex<double>>> &b, double relative,
                         const std::string &what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    double scale = 0.0;
    for (const auto &point : b)
        for (size_t i = 1; i < point.size(); ++i)
            scale = std::max(scale, std::abs(point[i]));
    for (size_t k = 0; k < a.size(); ++k) {
        ASSERT_EQ(a[k].size(), b[k].size()) << what;
        for (size_t i = 0; i < a[k].size(); ++i)
            EXPECT_NEAR(std::abs(a[k][i] - b[k][i]), 0.0, relative * scale) << what << " point " << k << " column " << i;
    }
}

TEST(HbKrylovNetlists, ReproducesTheDirectSpectra)
{
    const char *netlists[] = {"hb_diode_bessel.net", "hb_two_tone_rc.net", "hb_diode_resistor.net",
                              "hb_two_tone_divider.net", "hb_bjt_bessel.net"};
    const char *settings[] = {
        "UseKrylov=yes KrylovTightTol=1e-10",
        "UseKrylov=yes KrylovTightTol=1e-10 KrylovSolver=2",
        "UseKrylov=yes KrylovTightTol=1e-10 KrylovSolver=3",
        "UseKrylov=yes KrylovTightTol=1e-10 KrylovUsePacking=yes KrylovPackingThresh=0",
        "UseKrylov=yes KrylovTightTol=1e-10 KrylovUsePacking=yes KrylovPackingThresh=1e-14",
        "UseKrylov=yes KrylovTightTol=1e-10 KrylovUseFlexPreconditioner=yes",
        "UseKrylov=yes KrylovTightTol=1e-10 KrylovUseFlexPreconditioner=yes KrylovSolver=2",
        "UseKrylov=yes KrylovTightTol=1e-10 UseInitialAWHB=yes",
        "UseKrylov=yes KrylovTightTol=1e-10 UseInitialAWHB=yes AWHB_WindowSize=2 KrylovUseFlexPreconditioner=yes",
    };
    for (const char *netlist : netlists) {
        std::string output;
        auto direct = solve(netlist, ZV_TEST_DATA_DIR, &output);
        for (const char *setting : settings) {
            std::string directory = make_scratch_dir("krylov_");
            ASSERT_FALSE(directory.empty());
            auto krylov = solve(netlist, hb_variant(netlist, setting, directory), &output);
            expect_same_spectra(krylov, direct, 1e-6, std::string(netlist) + " " + setting + "\n" + output);
            std::system(("rm -rf '" + directory + "'").c_str());
        }
    }
}

// The flex-block preconditioner on its own tuning variables: with every
// stripe kept (__flexrel = __flexdecay = 0) it is the Jacobian of a one-tone
// circuit up to the couplings beyond half the FFT size that the transform
// folds, which a mildly driven junction hardly has, so there each Krylov
// solve needs one or two iterations; the gap-free and the truncating factor
// paths give the direct spectra too, the truncating banner printed once per
// run.
TEST(HbKrylovNetlists, FlexPreconditionerTuningVariables)
{
    struct Case {
        const char *netlist;
        const char *variables;
        bool oneTone, fewIterations;
    } cases[] = {
        {"hb_diode_bessel.net", "__flexrel = 0\n__flexdecay = 0\n", true, true},
        {"hb_bjt_bessel.net", "__flexrel = 0\n__flexdecay = 0\n", true, true},
        {"hb_diode_resistor.net", "__flexrel = 0\n__flexdecay = 0\n", true, false},
        {"hb_two_tone_rc.net", "__flexrel = 0\n__flexdecay = 0\n", false, false},
        {"hb_diode_resistor.net", "__flexrel = 0\n__usenonjag = 1\n", true, false},
        {"hb_two_tone_divider.net", "__usenonjag = 1\n", false, false},
        {"hb_diode_resistor.net", "__flexrel = 0\n__flexdecay = 0\n__useoldver = 1\n", true, false},
        {"hb_bjt_bessel.net", "__useoldver = 1\n__useabs = 3\n", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.netlist) + " " + c.variables);
        std::string output;
        auto direct = solve(c.netlist, ZV_TEST_DATA_DIR, &output);
        std::string directory = make_scratch_dir("krylov_");
        ASSERT_FALSE(directory.empty());
        hb_variant(c.netlist, "UseKrylov=yes KrylovTightTol=1e-10 KrylovUseFlexPreconditioner=yes StatusLevel=3",
                directory);
        std::string text = slurp(directory + "/" + c.netlist);
        std::ofstream(directory + "/" + c.netlist) << c.variables << text;
        auto krylov = solve(c.netlist, directory, &output);
        expect_same_spectra(krylov, direct, 1e-6, output);
        EXPECT_NE(output.find("Before factorization:\nNumOfBlocks="), std::string::npos) << output;
        if (c.fewIterations) {
            size_t at = 0;
            int solves = 0;
            while ((at = output.find("iter=", at)) != std::string::npos) {
                at += 5;
                ++solves;
                EXPECT_LE(std::atoi(output.c_str() + at), 2) << output;
            }
            EXPECT_GT(solves, 0) << output;
        }
        const std::string banner = "**** Using old ver: spfbOldFactorReducedBlockSubmatrix ****";
        size_t first = output.find(banner);
        EXPECT_EQ(first != std::string::npos, std::string(c.variables).find("__useoldver") != std::string::npos);
        if (first != std::string::npos) {
            EXPECT_EQ(output.find(banner, first + 1), std::string::npos) << "banner printed twice";
        }
        bool nonJag = std::string(c.variables).find("__usenonjag") != std::string::npos;
        EXPECT_EQ(output.find("*** Using non-jag solver ***") != std::string::npos, nonJag && c.oneTone) << output;
        std::system(("rm -rf '" + directory + "'").c_str());
    }
}

TEST(HbKrylovNetlists, RefusedCombinationsNameTheirParameters)
{
    struct Case {
        const char *extra;
        const char *message;
    } cases[] = {
        {"OscPortName=\"osc1\"", "Oscillator analysis not yet available in Krylov mode."},
        {"KrylovSolver=3 GMRES_Restart=4", "KrylovSolver=3 uses seven basis vectors"},
        {"KrylovSolver=0 KrylovUseGMRES_Float=yes", "KrylovUseGMRES_Float apply to KrylovSolver=2 only"},
    };
    for (const Case &c : cases) {
        std::string directory = make_scratch_dir("krylov_");
        ASSERT_FALSE(directory.empty());
        NetlistRun run;
        run_netlist("hb_two_tone_divider.net", "-N -r out.raw", run,
                    hb_variant("hb_two_tone_divider.net", std::string("UseKrylov=yes ") + c.extra, directory), true);
        EXPECT_NE(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Simulation finished."), std::string::npos) << run.out;
        std::system(("rm -rf '" + directory + "'").c_str());
    }
}

// Source stepping walks sourceLevel by halving and doubling up to 1 and
// lands on the direct solution; a swept resistor of an RC low-pass (w = 1000
// rad/s, C = 1 uF) gives V2 = 1 / (1 + j w R C) at every point.
TEST(HbKrylovNetlists, SourceSteppingAndSweepsWalkTheirParameter)
{
    std::string directory = make_scratch_dir("krylov_");
    ASSERT_FALSE(directory.empty());
    const char *stepping = "hb_diode_source_stepping.net";
    NetlistRun direct, krylov;
    run_netlist(stepping, "-N -r out.raw", direct, ZV_TEST_DATA_DIR, true);
    run_netlist(stepping, "-N -r out.raw", krylov,
                hb_variant(stepping, "UseKrylov=yes KrylovTightTol=1e-10", directory),
                true);
    EXPECT_EQ(krylov.status, 0) << krylov.out;
    EXPECT_NE(krylov.out.find("    Switching to source-stepping...\n"), std::string::npos) << krylov.out;
    EXPECT_NE(krylov.out.find("    Attempting solution at `sourceLevel' value of 0.5:\n"), std::string::npos);
    EXPECT_NE(krylov.out.find("    Solution succeeded for `sourceLevel' value of 1.\n"), std::string::npos)
        << krylov.out;
    auto a = text_plots(krylov.file("out.raw")), b = text_plots(direct.file("out.raw"));
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    expect_same_spectra(a[0].points, b[0].points, 1e-6, "source stepping");

    const char *swept = "hb_swept_rc.net";
    NetlistRun sweep;
    run_netlist(swept, "-N -r out.raw", sweep, hb_variant(swept, "UseKrylov=yes KrylovTightTol=1e-10", directory),
                true);
    EXPECT_EQ(sweep.status, 0) << sweep.out;
    auto plots = text_plots(sweep.file("out.raw"));
    const double resistances[] = {500.0, 1000.0, 1500.0};
    ASSERT_EQ(plots.size(), 3u) << sweep.out;
    for (size_t p = 0; p < plots.size(); ++p) {
        size_t column = std::find(plots[p].names.begin(), plots[p].names.end(), "2") - plots[p].names.begin();
        ASSERT_LT(column, plots[p].names.size());
        ASSERT_GE(plots[p].points.size(), 2u);
        std::complex<double> v2 = 1.0 / std::complex<double>(1.0, 1000.0 * resistances[p] * 1e-6);
        EXPECT_NEAR(std::abs(plots[p].points[1][column] - v2), 0.0, 1e-9) << p;
    }
    std::system(("rm -rf '" + directory + "'").c_str());
}

// The Krylov records bind the circuit to one FFT size.
TEST(HbKrylovNetlists, SecondAnalysisWithAnotherFftSizeIsRefused)
{
    NetlistRun run;
    run_netlist("hb_krylov_two_sizes.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("    Multiple Krylov analyses are not yet allowed.\n"), std::string::npos) << run.out;
}

// With "__matrixtomatlab" defined the solve writes krhbj.m: for the divider
// (nodes 1, 2 and the source branch 3, DC and one harmonic, 9 equations in
// the flat order DC, Re, Im per unknown) the DC column of node 1 holds
// 1/50 S on node 1, -1/50 S on node 2 and the branch equation's 1. The
// ratio report names the unknowns and has one report per solve.
TEST(HbKrylovNetlists, DumpsWriteTheJacobianAndTheRatioReport)
{
    NetlistRun run;
    run_netlist("hb_krylov_dumps.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Writing Krylov HB Jacobian to file... Done.\n"), std::string::npos) << run.out;
    std::string matlab = run.file("krhbj.m");
    for (const char *line : {"krJ(1, 1) = 2.000000e-02;\n", "krJ(4, 1) = -2.000000e-02;\n",
                             "krJ(7, 1) = 1.000000e+00;\n", "krJ(2, 2) = 2.000000e-02;\n",
                             "krJ(3, 3) = 2.000000e-02;\n", "krJ(3, 2) = 0.000000e+00;\n", "kr_rhs(9) ="})
        EXPECT_NE(matlab.find(line), std::string::npos) << line << matlab.substr(0, 400);
    size_t columns = 0;
    for (size_t at = matlab.find("kr_rhs("); at != std::string::npos; at = matlab.find("kr_rhs(", at + 1))
        ++columns;
    EXPECT_EQ(columns, 9u);
    std::string ratios = run.file("ratios.txt");
    EXPECT_EQ(ratios.rfind("n1 = '1';\n", 0), 0u) << ratios;
    EXPECT_NE(ratios.find("Tolerance "), std::string::npos) << ratios;
}

// A node that floats at DC makes the preconditioner singular: 1e-12 S to
// ground is added, with a warning, and the capacitive divider gives V2 =
// C1 / (C1 + C2) = 1/2 of the drive at the fundamental.
TEST(HbKrylovNetlists, SingularPreconditionerGetsAVirtualResistanceWithAWarning)
{
    NetlistRun run;
    run_netlist("hb_krylov_floating.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("The Krylov preconditioner was singular: a virtual resistance of"), std::string::npos)
        << run.out;
    std::vector<std::string> names;
    auto points = complex_points(run.file("out.raw"), &names);
    size_t column = std::find(names.begin(), names.end(), "2") - names.begin();
    ASSERT_LT(column, names.size());
    ASSERT_GE(points.size(), 2u);
    EXPECT_NEAR(std::abs(points[1][column] - 0.5), 0.0, 1e-9);
}

} // namespace
