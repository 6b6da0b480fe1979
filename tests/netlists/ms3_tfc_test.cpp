// Whole runs of the thin-film capacitor. At low frequency the pair of
// plates, each open at its far end, is three capacitances times its
// length: top to bottom plate C12 (the film's parallel plates ε0 Erf W / T
// with the fringe of a strip 2W/T wide in air), top plate to ground C1g
// (what the bottom plate as a microstrip has beyond its lower face) and
// bottom plate to ground C2g (its lower face: the zero-thickness elliptic
// form with the substrate's and the film's permittivities). Written out
// here from those closed forms, with the complete elliptic integrals by the
// arithmetic-geometric mean.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../devices/distributed/stripline_closed_forms.h"
#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793, kLight = 299792458.0, kEpsilon0 = 8.854187817620389e-12;

// Hammerstad's wide-strip air impedance of a strip u H wide.
double wide_strip(double u) { return 376.7 / (u + 1.393 + 0.667 * std::log(u + 1.444)); }

struct PlateCapacitances {
    double C12, C1g, C2g;
};

// A top plate as wide as the bottom one (W >= H), no metal thickness.
PlateCapacitances plates(double W, double T, double H, double Erf, double Ers)
{
    PlateCapacitances c;
    c.C12 = kEpsilon0 * (Erf - 1) * W / T + 0.5 / (kLight * wide_strip(2 * W / T));
    const double k = std::tanh(kPi * W / (4 * H));
    const double Zs = 30 * kPi / cohn::ratio(k); // the lower face, a strip between planes 2H apart
    const double eb = ((Ers + 1) + (Ers - 1) * (1 / std::sqrt(1 + 10 * H / W) - T / (2.3 * std::sqrt(H * W)))) / 2;
    const double C2g_air = 0.5 / (Zs * kLight);
    c.C2g = Ers * kEpsilon0 * W / H + eb * (C2g_air - kEpsilon0 * W / H);
    const double dW = (std::log(2 * H / T) + 1) * T * 1.25 / kPi;
    c.C1g = eb / (wide_strip((W + dW) / H) * kLight) - c.C2g;
    return c;
}

} // namespace

TEST(ThinFilmCapacitorNetlists, PlatesAreTheirCapacitances)
{
    std::string output;
    const std::string raw = run_netlist("ms3_tfc.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 3u) << output;
    const double W = 0.254e-3, T = 5e-6, L = 1.27e-3, H = 0.254e-3;
    const PlateCapacitances c = plates(W, T, H, 3.8, 9.8);
    auto y = [&](size_t point, int i, int j) { return matrix_entry(names, points[point], "Y", i, j); };
    const double w = 2 * kPi * points[0][0].real();
    EXPECT_NEAR(y(0, 1, 2).imag(), -w * c.C12 * L, 1e-6 * w * c.C12 * L);
    EXPECT_NEAR((y(0, 1, 1) + y(0, 1, 2)).imag(), w * c.C1g * L, 1e-5 * w * c.C1g * L);
    EXPECT_NEAR((y(0, 2, 2) + y(0, 2, 1)).imag(), w * c.C2g * L, 1e-5 * w * c.C2g * L);
    // A narrower top plate couples less than the full plate and more than
    // its own parallel plates.
    EXPECT_LT(-y(0, 5, 6).imag(), -y(0, 1, 2).imag());
    EXPECT_GT(-y(0, 5, 6).imag(), w * kEpsilon0 * 3.8 * 0.15e-3 * L / T);
    for (size_t k = 0; k < points.size(); ++k) {
        const std::string at = " at " + std::to_string(points[k][0].real());
        for (int first = 1; first < 8; first += 2) {
            EXPECT_LE(std::abs(y(k, first, first + 1) - y(k, first + 1, first)), 1e-12 * std::abs(y(k, first, first + 1)))
                << "reciprocal " << first << at;
            // Passive: the Hermitian part of Y is positive semidefinite.
            const double a = y(k, first, first).real(), d = y(k, first + 1, first + 1).real();
            const Cx b = (y(k, first, first + 1) + std::conj(y(k, first + 1, first))) / 2.0;
            const double scale = std::abs(y(k, first, first)) * std::abs(y(k, first + 1, first + 1));
            EXPECT_GE(a, -1e-9 * std::abs(y(k, first, first))) << first << at;
            EXPECT_GE(a * d - std::norm(b), -1e-9 * scale) << first << at;
        }
        // Wt = 0 is the full top plate; without loss Y is imaginary.
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                EXPECT_EQ(y(k, 3 + i, 3 + j), y(k, 1 + i, 1 + j)) << at;
                EXPECT_LE(std::fabs(y(k, 1 + i, 1 + j).real()), 1e-9 * std::abs(y(k, 1, 1))) << at;
            }
    }
    // The gold plates and the lossy film dissipate.
    EXPECT_GT(y(2, 7, 7).real(), 0);
}

// At DC the capacitor blocks: the 1 mA flows through the first resistor.
TEST(ThinFilmCapacitorNetlists, CapacitorBlocksDc)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("ms3_tfc_dc.net", &output);
    ASSERT_TRUE(dc.count("a") && dc.count("b")) << output;
    EXPECT_NEAR(dc.at("a"), 1.0, 1e-9);
    EXPECT_NEAR(dc.at("b"), 0.0, 1e-9);
}

// Range warnings name the instance; the help lists the table.
TEST(ThinFilmCapacitorNetlists, RangeReportsAndHelp)
{
    const std::string head = "model sub1 MSUB Er=9.8 H=0.254e-3\nPort:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n";
    const struct {
        const char *element;
        const char *text;
    } cases[] = {
        {"TFC_NLQ:c1 1 2 Subst=\"sub1\" Wt=0.04e-3", "in TFC_NLQ instance `c1':\n      Wt < 0.2*W."},
        {"TFC_NLQ:c1 1 2 Subst=\"sub1\" Wt=0.3e-3", "in TFC_NLQ instance `c1':\n      Wt> W."},
        {"TFC_NLQ:c1 1 2 Subst=\"sub1\" Er=60", "in TFC_NLQ instance `c1':\n      Er > 50.0."},
        {"TFC_NLQ:c1 1 2 Subst=\"sub1\" W=2e-3 T=1e-6 Wt=2e-3", "in TFC_NLQ instance `c1':\n      W >1000.0*T."},
        {"TFC_NLQ:c1 1 2 Subst=\"sub1\" L=-1e-3", "in TFC_NLQ instance `c1':\n      L <= 0.0."},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(head + c.element + "\nS_Param:sp1 Freq=1e9\n", "-N", run);
        EXPECT_NE(run.out.find(c.text), std::string::npos) << c.element << "\n" << run.out;
    }
    NetlistRun help;
    run_netlist_text("", "-h TFC_NLQ", help);
    for (const char *text : {"Thin Film Capacitor.", "TFC_NLQ [:Name] upper lower ...", "Wt  (m)", "Top Conductor Width",
                             "Film Thickness", "Parallel Layer Length", "Film Dielectric Constant",
                             "Dielectric Loss Tangent"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
}
