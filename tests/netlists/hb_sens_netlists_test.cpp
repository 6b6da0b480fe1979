// Harmonic-balance derivatives read by output variables: `deriv' and `sens'
// of v() and i() ask the analysis for the derivative spectra of the
// quantities inside them, which it solves at every solved point and writes
// beside the spectra; the derivative forms of v() and i() read them back at
// the frequency being written (or at the harmonic their indices name).
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../diode_waveform.h"
#include "hb_run.h"

namespace {

using Cx = std::complex<double>;
constexpr double kVt = 1.380658e-23 * 298.15 / 1.60217733e-19;

// The plots of the text rawfile, each point by variable name.
std::vector<std::vector<std::map<std::string, Cx>>> plots_of(const char *netlist, std::string *printed,
                                                            const std::string &folder = ZV_TEST_DATA_DIR)
{
    NetlistRun run;
    run_netlist(netlist, "-N -r out.raw", run, folder, true);
    *printed = run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::vector<std::map<std::string, Cx>>> plots;
    for (const TextPlot &plot : text_plots(run.file("out.raw"))) {
        plots.emplace_back();
        for (const std::vector<Cx> &values : plot.points) {
            std::map<std::string, Cx> point;
            for (size_t k = 0; k < plot.names.size() && k < values.size(); ++k)
                point[plot.names[k]] = values[k];
            plots.back().push_back(point);
        }
    }
    return plots;
}

// The divider r1 = a, r2 with C across r2, under A0 = 2 V DC and A1 = 1 V at
// w: at harmonic h the output is A_h H with H = 1 / (1 + r1 (1/r2 + j h w C)),
// so   dH/dr1 = -(1/r2 + j h w C) H^2,  dH/dr2 = (r1 / r2^2) H^2,
//      dH/dC = -j h w r1 H^2,  (r1 / H) dH/dr1 = -r1 (1/r2 + j h w C) H,
// and the source current k A_h (1 - H) / r1 (k = +-1 by its sign) has
//      di/dr1 = k A_h ((1/r2 + j h w C) H^2 / r1 - (1 - H) / r1^2).
// These are the AC closed forms at h w and the DC ones at h = 0. The change
// of the residual is a forward difference over a relative step of 9.4e-8,
// which 1/r1 bends: 1e-6 relative.
TEST(HbSensNetlists, LinearDividerDerivativesEqualTheAcAndDcClosedForms)
{
    std::string printed;
    auto plots = plots_of("hb_sens_linear.net", &printed);
    ASSERT_EQ(plots.size(), 1u) << printed;
    ASSERT_EQ(plots[0].size(), 2u) << printed;
    const double r1 = 1000, r2 = 3000, C = 1e-6, w = 2000;
    const double amplitude[2] = {2, 1};
    auto H = [&](int h) { return 1.0 / (1.0 + r1 * Cx(1 / r2, h * w * C)); };
    for (int h = 0; h < 2; ++h) {
        std::map<std::string, Cx> &p = plots[0][(size_t)h];
        for (const char *name : {"vout", "isrc", "dr1", "dr2", "dc", "di", "sr1", "dh1"})
            ASSERT_TRUE(p.count(name)) << name << "\n" << printed;
        const double A = amplitude[h];
        const Cx y(1 / r2, h * w * C), Hh = H(h);
        const Cx through = A * (1.0 - Hh) / r1;
        ASSERT_NEAR(std::abs(std::abs(p["isrc"]) - std::abs(through)), 0.0, 1e-12);
        const double k = std::real(p["isrc"] / through) > 0 ? 1.0 : -1.0;
        const Cx H1 = H(1), y1(1 / r2, w * C);
        const std::pair<const char *, Cx> expected[] = {
            {"vout", A * Hh},
            {"dr1", -A * y * Hh * Hh},
            {"dr2", A * r1 / (r2 * r2) * Hh * Hh},
            {"dc", -A * Cx(0, h * w * r1) * Hh * Hh},
            {"sr1", -r1 * y * Hh},
            {"di", k * A * (y * Hh * Hh / r1 - (1.0 - Hh) / (r1 * r1))},
            // Harmonic indices name harmonic 1 at every written frequency.
            {"dh1", -y1 * H1 * H1},
        };
        for (const auto &[name, value] : expected)
            EXPECT_NEAR(std::abs(p[name] - value), 0.0, 1e-6 * std::abs(value) + 1e-18)
                << name << " at harmonic " << h;
        // The analysis writes the derivatives it solved beside the spectra,
        // named by the node and the variable.
        ASSERT_TRUE(p.count("2a.deriv")) << printed;
        EXPECT_NEAR(std::abs(p["2a.deriv"] - p["dr1"]), 0.0, 1e-12 * std::abs(p["dr1"]) + 1e-18);
        ASSERT_TRUE(p.count("2c1.C.deriv")) << printed;
        EXPECT_NEAR(std::abs(p["2c1.C.deriv"] - p["dc"]), 0.0, 1e-12 * std::abs(p["dc"]) + 1e-18);
    }
}

// The diode behind r1 = a at a = 999, 1000, 1001 Ohm. At each instant its
// voltage solves v + a I(v) = s(t) with I(v) = Is (e^(v/Vt) - 1) + 1e-12 v,
// so dv/da = -I(v) / (1 + a I'(v)) instant by instant: the derivative of
// every harmonic is that waveform's Fourier coefficient (doubled above DC as
// the spectra are written), and the central difference of the neighbouring
// sweep points agrees with it to the order of a^-2.
// The direct solve uses the block Jacobian that Newton factors, whose
// conversion matrices keep each derivative spectrum only down to GuardThresh
// (1e-4) of its largest term, so the couplings of the highest harmonics are
// not the exact derivative of the residual (Newton still converges on the
// residual): there the derivative agrees to 2e-4 of the largest. With
// GuardThresh=0 every harmonic is kept and the direct result is exact to
// 1e-6, as is the central difference of that tightly converged sweep.
// Matrix-free, with either preconditioner, the product is the exact
// derivative and so is the result, to 1e-6 (the central difference of those
// runs is as good as their Newton tolerance, 1e-5).
TEST(HbSensNetlists, DiodeHarmonicDerivativesAgainstTheWaveformAndTheCentralDifference)
{
    const double a = 1000, Is = 1e-14;
    const std::vector<double> v = diode_behind_resistor_samples(0.6, 0.1, a, Is, kVt, 4096);
    std::vector<double> dv(v.size());
    for (size_t n = 0; n < v.size(); ++n) {
        const double e = Is * std::exp(v[n] / kVt);
        dv[n] = -(e - Is + 1e-12 * v[n]) / (1 + a * (e / kVt + 1e-12));
    }
    const auto coefficients = fourier_coefficients(dv, 16);
    const double largest = 2 * std::abs(coefficients[1]);
    struct Case {
        const char *extra;
        double tolerance, difference;
    } cases[] = {
        {"", 2e-4, 2e-4},
        {"GuardThresh=0", 1e-6, 1e-6},
        {"UseKrylov=yes KrylovTightTol=1e-10", 1e-6, 1e-5},
        {"UseKrylov=yes KrylovTightTol=1e-10 KrylovUseFlexPreconditioner=yes", 1e-6, 1e-5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extra);
        std::string directory = make_scratch_dir("hb_sens_"), printed;
        ASSERT_FALSE(directory.empty());
        auto plots = plots_of("hb_sens_diode.net", &printed, hb_variant("hb_sens_diode.net", c.extra, directory));
        std::system(("rm -rf '" + directory + "'").c_str());
        ASSERT_EQ(plots.size(), 3u) << printed;
        ASSERT_EQ(plots[1].size(), 16u) << printed;
        for (int h = 0; h < 16; ++h) {
            std::map<std::string, Cx> &p = plots[1][(size_t)h];
            ASSERT_TRUE(p.count("dvd") && p.count("dvr") && p.count("vd")) << printed;
            const Cx expected = (h == 0 ? 1.0 : 2.0) * coefficients[(size_t)h];
            const Cx central = (plots[2][(size_t)h]["vd"] - plots[0][(size_t)h]["vd"]) / 2.0;
            EXPECT_NEAR(std::abs(p["dvd"] - expected), 0.0, c.tolerance * largest) << "harmonic " << h;
            EXPECT_NEAR(std::abs(p["dvd"] - central), 0.0, c.difference * largest) << "harmonic " << h;
            // The resistor's own parameter moves the same resistance.
            EXPECT_NEAR(std::abs(p["dvr"] - p["dvd"]), 0.0, 1e-9 * largest) << "harmonic " << h;
        }
    }
}

// The derivative the analysis writes beside the spectra (2a.deriv) against
// the central difference of the neighbouring runs (the netlist run with a
// stepped by 1 Ohm either side), in the analysis's own sweep and under a
// ParamSweep that runs it once per value; every harmonic kept
// (GuardThresh=0), so both agree to 1e-6 of the largest term. The sens
// output variable is a/V(2) times it at each harmonic.
TEST(HbSensNetlists, WrittenDerivativesAgainstTheCentralDifferenceInSweeps)
{
    std::string directory = make_scratch_dir("hb_sens_"), printed;
    ASSERT_FALSE(directory.empty());
    const struct {
        const char *netlist, *folder;
    } cases[] = {{"hb_sens_diode.net", directory.c_str()}, {"hb_sens_diode_param_sweep.net", ZV_TEST_DATA_DIR}};
    hb_variant("hb_sens_diode.net", "GuardThresh=0", directory);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.netlist);
        auto plots = plots_of(c.netlist, &printed, c.folder);
        ASSERT_EQ(plots.size(), 3u) << printed;
        ASSERT_EQ(plots[1].size(), 16u) << printed;
        const double largest = std::abs(plots[1][1]["2a.deriv"]);
        ASSERT_GT(largest, 0.0) << printed;
        for (int h = 0; h < 16; ++h) {
            std::map<std::string, Cx> &p = plots[1][(size_t)h];
            ASSERT_TRUE(p.count("2a.deriv") && p.count("dvd") && p.count("vd")) << printed;
            const Cx central = (plots[2][(size_t)h]["vd"] - plots[0][(size_t)h]["vd"]) / 2.0;
            EXPECT_NEAR(std::abs(p["2a.deriv"] - central), 0.0, 1e-6 * largest) << "harmonic " << h;
            EXPECT_NEAR(std::abs(p["dvd"] - p["2a.deriv"]), 0.0, 1e-12 * largest) << "harmonic " << h;
            if (p.count("svd") && std::abs(p["vd"]) > 0) {
                EXPECT_NEAR(std::abs(p["svd"] - 1000.0 * p["2a.deriv"] / p["vd"]), 0.0,
                            1e-9 * std::abs(1000.0 * p["2a.deriv"] / p["vd"]))
                    << "harmonic " << h;
            }
        }
    }
    std::system(("rm -rf '" + directory + "'").c_str());
}

// The van der Pol oscillator (g1 = 1.1 mS, g3 = 0.4/3 mS) swept over the
// tank resistance: first-order theory gives the amplitude A = sqrt(4 (g1 -
// 1/R) / (3 g3)), so dA/dR = 2 / (3 g3 R^2 A), which the derivative through
// the bordered system (the frequency an unknown) gives at the fundamental,
// in phase with the tank voltage; the central difference of the
// neighbouring points agrees as far as each oscillator solve converged
// (1e-4).
TEST(HbSensNetlists, OscillatorAmplitudeDerivativeOverTheTankResistance)
{
    std::string printed;
    auto plots = plots_of("hb_sens_osc.net", &printed);
    ASSERT_EQ(plots.size(), 3u) << printed;
    ASSERT_GE(plots[1].size(), 2u) << printed;
    std::map<std::string, Cx> &p = plots[1][1];
    ASSERT_TRUE(p.count("v1") && p.count("dv1")) << printed;
    const double g1 = 1.1e-3, g3 = 0.4e-3 / 3, R = 1000;
    const double A = std::sqrt(4 * (g1 - 1 / R) / (3 * g3)), dA = 2 / (3 * g3 * R * R * A);
    EXPECT_NEAR(std::abs(p["v1"]), A, 1e-2 * A);
    EXPECT_NEAR(std::abs(p["dv1"]), dA, 1e-2 * dA);
    EXPECT_NEAR(std::arg(p["dv1"] / p["v1"]), 0.0, 1e-6);
    const Cx central = (plots[2][1]["v1"] - plots[0][1]["v1"]) / 2.0;
    EXPECT_NEAR(std::abs(p["dv1"] - central), 0.0, 1e-4 * dA);
}

} // namespace
