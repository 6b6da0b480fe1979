// Whole runs of the microstrip bends of any angle, the rounded bend and the
// mitred bend: S read back from the rawfile against the networks their
// closed forms describe, evaluated here, and their range reports.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "../devices/distributed/microstrip_closed_forms.h"
#include "netlist_run.h"

namespace {

using namespace two_port;
constexpr double kPi = 3.141592653589793;
constexpr double kLight = 299792458.0;

struct SPoints {
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points;
    Cx s(size_t k, int i, int j) const
    {
        const std::string name = "S[" + std::to_string(i) + "," + std::to_string(j) + "]";
        for (size_t c = 0; c < names.size(); ++c)
            if (names[c] == name)
                return points[k][c];
        ADD_FAILURE() << "no variable " << name;
        return 0;
    }
    double f(size_t k) const { return points[k][0].real(); }
};

SPoints s_points(const char *netlist, size_t count)
{
    std::string output;
    const std::string raw = run_netlist(netlist, &output);
    SPoints run;
    EXPECT_FALSE(raw.empty()) << output;
    run.points = complex_points(raw, &run.names);
    EXPECT_EQ(run.points.size(), count) << output;
    if (run.points.size() != count)
        run.points.assign(count, std::vector<Cx>(run.names.size() + 1));
    return run;
}

Abcd lossless_line(double z, double beta_length)
{
    return {std::cos(beta_length), Cx(0, z * std::sin(beta_length)), Cx(0, std::sin(beta_length) / z),
            std::cos(beta_length)};
}

void expect_s2(const SPoints &run, size_t k, int first, const S2 &want, double tolerance, const std::string &what)
{
    const Cx got[4] = {run.s(k, first, first), run.s(k, first, first + 1), run.s(k, first + 1, first),
                       run.s(k, first + 1, first + 1)};
    const Cx expected[4] = {want.s11, want.s12, want.s21, want.s22};
    for (int i = 0; i < 4; ++i)
        EXPECT_LE(std::abs(got[i] - expected[i]), tolerance)
            << what << " at " << run.f(k) << " entry " << i << ": " << got[i] << " vs " << expected[i];
}

// A lossless reciprocal two-port: S12 = S21 and S unitary.
void expect_lossless_reciprocal(const SPoints &run, size_t k, int first, const std::string &what)
{
    const Cx s11 = run.s(k, first, first), s12 = run.s(k, first, first + 1), s21 = run.s(k, first + 1, first),
             s22 = run.s(k, first + 1, first + 1);
    EXPECT_LE(std::abs(s12 - s21), 1e-12) << what;
    EXPECT_NEAR(std::norm(s11) + std::norm(s21), 1.0, 1e-9) << what;
    EXPECT_NEAR(std::norm(s12) + std::norm(s22), 1.0, 1e-9) << what;
    EXPECT_LE(std::abs(std::conj(s11) * s12 + std::conj(s21) * s22), 1e-9) << what;
}

// The rounded bend: a line of length (R + W/2) Angle with the dispersive
// strip's Z0 and eeff, Z0 times kZ / sqrt(ke) and eeff times ke.
S2 round_bend(double f, double W, double R, double degrees, double H, double Er, double kz, double ke)
{
    const hj::Line line = hj::at(W / H, 0, Er, H, f);
    const double length = (R + W / 2) * degrees * kPi / 180;
    const double beta = 2 * kPi * f * std::sqrt(line.eeff * ke) / kLight;
    return abcd_to_s(lossless_line(line.z0 * kz / std::sqrt(ke), beta * length), 50.0, 50.0);
}

// The mitred bend: the stripline bend between planes 2H apart (Cohn's
// impedance, the effective width by the exact elliptic ratio), scaled to
// the microstrip of the same width; a tee of L', C', L' while the mitre is
// below sin^2(Angle/2), else that tee between two short dispersive lines.
S2 mitred_bend(double f, double W, double degrees, double M, double H, double Er)
{
    const double w = 2 * kPi * f, b = 2 * H, theta = degrees * kPi / 180, half = theta / 2;
    const double Zs = 94.15 / (std::sqrt(Er) * (W / b + 2 / kPi * std::log(2.0)));
    const double k = std::tanh(kPi * W / (2 * b));
    const double We = b * std::comp_ellint_1(k) / std::comp_ellint_1(std::sqrt(1 - k * k));
    const double q = (1 + degrees / 180) / 2, d = (We - W) * std::tan(half) / 2;
    const double L0 = (1.9635 + 0.394 + 0.5223 * std::log(q) - 1 / q) * We * Zs * std::sqrt(Er) / (kPi * kLight) -
                      Zs * std::sqrt(Er) * d / kLight;
    const double C0 = std::tan(half) * We * std::sqrt(Er) / (Zs * kLight) - 2 * std::sqrt(Er) * d / (Zs * kLight);
    auto strip = [&](double width, double *e, double *z) {
        *e = hj::eeff(width / H, Er);
        *z = hj::z01(width / H) / std::sqrt(*e);
    };
    double e0, Z0;
    strip(W, &e0, &Z0);
    const double Weq = hj::kEta0 * H / (std::sqrt(e0) * Z0), fp = kLight / std::sqrt(e0) / (2 * Weq);
    const double F = 1 + f / fp;
    const double L1 = Z0 / Zs * std::sqrt(e0 / Er) * F * L0, C1 = Zs / Z0 * std::sqrt(e0 / Er) * F * C0;
    double scale = 1;
    if (M != 0) {
        double ea, za, eb, zb;
        strip(W / std::cos(half), &ea, &za);
        strip((1 - M) * W / std::cos(half), &eb, &zb);
        scale = std::pow(zb / za, M);
    }
    const double Lt = scale * L1, s = std::sin(half);
    if (M < s * s) {
        const double Ct = (1 - (M / s) * (M / s)) * C1 / scale;
        return abcd_to_s(series(Cx(0, w * Lt)) * shunt(Cx(0, w * Ct)) * series(Cx(0, w * Lt)), 50.0, 50.0);
    }
    const double Ct = std::pow((1 - M) / std::cos(half), 2) * C1 / scale;
    double em, zm;
    strip(((1 - M) * W / std::pow(std::cos(half), 2) + W) / 2, &em, &zm);
    const double fpm = kLight / std::sqrt(em) / (2 * hj::kEta0 * H / (std::sqrt(em) * zm));
    const double F2 = (f / fpm) * (f / fpm);
    const double ef = em * std::pow((1 + F2) / (1 + std::sqrt(em / Er) * F2), 2);
    const double zf = zm * (ef - 1) * std::sqrt(em / ef) / (em - 1);
    const double length = (2 * M + std::cos(theta) - 1) * W / std::sin(theta);
    const Abcd arm = lossless_line(zf, w * std::sqrt(ef) * length / kLight);
    return abcd_to_s(arm * series(Cx(0, w * Lt)) * shunt(Cx(0, w * Ct)) * series(Cx(0, w * Lt)) * arm, 50.0, 50.0);
}

const std::string kSubstrate = "model sub1 MSUB Er=9.6 H=0.254e-3\n";
const std::string kPorts = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n";
const std::string kAnalysis = "S_Param:sp1 Freq=1e9\n";

} // namespace

// The rounded bend with its curvature factors: W/H = 1, R/H = 5 and
// Er = 9.6 are points of the tables (kZ = 1.007525, ke = 1.043759); W/H =
// 0.5, R/H = 7, Er = 4 lies between points on every axis (bilinear within
// the Er = 2.5 and Er = 6 slices, then linear in Er); R/H = 2000 is beyond
// the tables and takes factors of 1. The mitred bend at 90 degrees on both
// branches: no mitre (the plain tee) and a mitre of 0.6, above sin^2(45) =
// 0.5, with its connecting lines.
TEST(MicrostripBendNetlists, AngledBendsAreTheirNetworks)
{
    const double H = 0.254e-3;
    const SPoints run = s_points("ms2_angled_bends.net", 3);
    // The interpolated factors at W/H = 0.5 (a = 1/6 between 0.4 and 1),
    // R/H = 7 (b = 0.4 between 5 and 10).
    const double a = (0.5 - 0.4) / 0.6, b = (7.0 - 5.0) / 5.0;
    auto bilinear = [&](double t00, double t01, double t10, double t11) {
        return (1 - a) * (1 - b) * t00 + (1 - a) * b * t01 + a * (1 - b) * t10 + a * b * t11;
    };
    const double kz = bilinear(1.006382, 1.0024, 1.007525, 1.003548);
    const double ke25 = bilinear(1.029264, 1.025956, 1.029282, 1.025735);
    const double ke6 = bilinear(1.041545, 1.036437, 1.040799, 1.035319);
    const double ke = ke25 + (4 - 2.5) * (ke6 - ke25) / (6 - 2.5);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k);
        // The library's permittivity fit carries six-digit coefficients
        // (0.0204082 for 1/49): a few parts in 1e9 of eeff, which the
        // longest bend (R/H = 2000, some 40 wavelengths) turns into 1e-7.
        expect_s2(run, k, 1, round_bend(f, 0.254e-3, 1.27e-3, 90, H, 9.6, 1.007525, 1.043759), 2e-6, "MSRBND on the grid");
        expect_s2(run, k, 3, round_bend(f, 0.127e-3, 1.778e-3, 60, H, 4, kz, ke), 2e-6, "MSRBND between points");
        expect_s2(run, k, 5, round_bend(f, 0.254e-3, 0.508, 30, H, 9.6, 1, 1), 2e-6, "MSRBND beyond the tables");
        // The model's elliptic integral is good to a few parts in 1e8.
        expect_s2(run, k, 7, mitred_bend(f, 0.254e-3, 90, 0, H, 9.6), 1e-7, "MSABND without mitre");
        expect_s2(run, k, 9, mitred_bend(f, 0.254e-3, 90, 0.6, H, 9.6), 1e-7, "MSABND with a large mitre");
        for (int first : {1, 3, 5, 7, 9})
            expect_lossless_reciprocal(run, k, first, "bend at port " + std::to_string(first));
    }
    // The curvature matters: the table-corrected bend is not the plain arc.
    const S2 plain = round_bend(run.f(2), 0.254e-3, 1.27e-3, 90, H, 9.6, 1, 1);
    EXPECT_GT(std::abs(run.s(2, 2, 1) - plain.s21), 1e-3);
}

// A mitre above 0.9 is taken as 0.9 and a negative one by its magnitude,
// each with its report; a negative angle is its magnitude.
TEST(MicrostripBendNetlists, MitreAndAngleAreClampedAndReported)
{
    const std::string text = kSubstrate +
                             "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\n"
                             "Port:p4 4 0 Num=4 Z=50\nPort:p5 5 0 Num=5 Z=50\nPort:p6 6 0 Num=6 Z=50\n"
                             "Port:p7 7 0 Num=7 Z=50\nPort:p8 8 0 Num=8 Z=50\n"
                             "MSABND:a1 1 2 Subst=\"sub1\" Angle=60 M=0.95\n"
                             "MSABND:a2 3 4 Subst=\"sub1\" Angle=60 M=0.9\n"
                             "MSABND:a3 5 6 Subst=\"sub1\" Angle=-60 M=-0.3\n"
                             "MSABND:a4 7 8 Subst=\"sub1\" Angle=60 M=0.3\n"
                             "S_Param:sp1 Freq=5e9\n";
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("MSABND instance `a1':\n      M > 0.9  ===>  M = 0.9 used ."), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("MSABND instance `a3':\n      M < 0.0  ===>  -M used ."), std::string::npos) << run.out;
    std::vector<std::string> names;
    const std::vector<std::vector<Cx>> points = complex_points(run.file("out.raw"), &names);
    ASSERT_EQ(points.size(), 1u) << run.out;
    auto s = [&](int i, int j) {
        const std::string name = "S[" + std::to_string(i) + "," + std::to_string(j) + "]";
        for (size_t c = 0; c < names.size(); ++c)
            if (names[c] == name)
                return points[0][c];
        ADD_FAILURE() << name;
        return Cx(0);
    };
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(s(1 + i, 1 + j), s(3 + i, 3 + j)) << i << j;
            EXPECT_EQ(s(5 + i, 5 + j), s(7 + i, 7 + j)) << i << j;
        }
    EXPECT_NE(s(1, 1), s(7, 7));
}

// The angle reports: a mitred bend of no angle or of no width has no model
// and ends the run with errors; from 180 degrees on its arms overlap (an
// error), above 90 degrees it is outside its fit (a warning). The rounded
// bend warns of a negative angle, of one above 180 degrees and of a full
// turn, and goes on.
TEST(MicrostripBendNetlists, AngleReports)
{
    const struct {
        const char *element;
        int status;
        std::vector<const char *> texts;
    } cases[] = {
        {"MSABND:a1 1 2 Subst=\"sub1\" Angle=0", 1,
         {"Parameter(s) outside valid range in MSABND instance `a1':\n      Angle = 0.0 ,\n      Simulation terminated."}},
        {"MSABND:a1 1 2 Subst=\"sub1\" W=0 Angle=45", 1, {"in MSABND instance `a1':\n      W = 0.0 ,"}},
        {"MSABND:a1 1 2 Subst=\"sub1\" Angle=180", 1, {"in MSABND instance `a1':\n      Angle > 180 ,"}},
        {"MSABND:a1 1 2 Subst=\"sub1\" Angle=120 M=0", 0, {"in MSABND instance `a1':\n      Angle > 90 ."}},
        {"MSRBND:r1 1 2 Subst=\"sub1\" Angle=-10", 0, {"in MSRBND instance `r1':\n      Angle <= 0.0."}},
        {"MSRBND:r1 1 2 Subst=\"sub1\" Angle=360", 0,
         {"in MSRBND instance `r1':\n      Angle>180; Please watch potential coupling between input and output ports.",
          "in MSRBND instance `r1':\n      Angle >= 360.0 ."}},
        {"MSRBND:r1 1 2 Subst=\"sub1\" W=0.254e-3 R=0.1e-3 Angle=90", 0, {"in MSRBND instance `r1':\n      R < (W/2.0)."}},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(kSubstrate + kPorts + c.element + "\n" + kAnalysis, "-N", run);
        EXPECT_EQ(run.status, c.status) << c.element << "\n" << run.out;
        for (const char *text : c.texts)
            EXPECT_NE(run.out.find(text), std::string::npos) << c.element << "\n" << run.out;
    }
    // A rounded bend of no angle is a line of no length: no report, a
    // through connection.
    NetlistRun zero;
    run_netlist_text(kSubstrate + kPorts + "MSRBND:r1 1 2 Subst=\"sub1\" Angle=0\n" + kAnalysis, "-N", zero);
    EXPECT_EQ(zero.status, 0) << zero.out;
    EXPECT_EQ(zero.out.find("Angle <= 0.0"), std::string::npos) << zero.out;
}

// Without a substrate model the bends are refused at creation, naming the
// kind; the help lists their tables.
TEST(MicrostripBendNetlists, SubstrateRequiredAndHelp)
{
    expect_text_refused(kPorts + "MSABND:a1 1 2 Angle=45\n" + kAnalysis, "Required parameter `Subst' missing in model MSABND.",
                        "MSABND");
    expect_text_refused(kPorts + "MSRBND:r1 1 2\n" + kAnalysis, "Required parameter `Subst' missing in model MSRBND.",
                        "MSRBND");
    const struct {
        const char *kind;
        std::vector<const char *> texts;
    } kinds[] = {
        {"MSRBND", {"Microstrip Round Bend.", "MSRBND [:Name] t1 t2 ...", "R  (m)", "Radius", "Angle  (deg)", "Angle of bend"}},
        {"MSABND", {"Microstrip Arbitrary Angle Miter Bend.", "MSABND [:Name] t1 t2 ...", "Angle  (deg)", "Miter"}},
    };
    for (const auto &k : kinds)
        expect_help_lists(k.kind, k.texts);
}
