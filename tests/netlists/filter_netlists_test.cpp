// Whole runs of the program with the behavioural filter models between 50 ohm
// ports: S-parameters read back from the rawfile against the closed forms of
// the normalised prototypes (written here), and the input checks' messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "hb_run.h"
#include "netlist_run.h"
#include "ramp_response.h"
#include "s_run.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// `element` between ports 1 and 2 over a linear sweep of `count` points.
SRun filter_run(const std::string &element, double start, double stop, int count)
{
    const std::string text = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n" + element +
                             "\nSweepPlan:lin Start=" + std::to_string(start) + " Stop=" + std::to_string(stop) +
                             " Lin=" + std::to_string(count) +
                             "\nS_Param:sp1 SweepVar=\"freq\" SweepPlan=\"lin\" CalcS=yes\n";
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    SRun s;
    s.output = run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    if (run.status != 0)
        return s;
    s.points = complex_points(run.file("out.raw"), &s.names);
    EXPECT_EQ(s.points.size(), static_cast<size_t>(count)) << run.out;
    return s;
}

double db(Cx v) { return 20.0 * std::log10(std::abs(v)); }

// The normalised Butterworth prototype of order n at s = jx: the poles
// exp(j pi (2k + n + 1) / 2n), product of the poles' magnitudes 1.
Cx butterworth(int n, double x)
{
    Cx d = 1.0;
    for (int k = 0; k < n; ++k)
        d *= Cx(0, x) - std::polar(1.0, kPi * (2 * k + n + 1) / (2.0 * n));
    return 1.0 / d;
}

double butterworth_edge(double db_pass, int n) { return std::pow(std::pow(10.0, db_pass / 10.0) - 1.0, 1.0 / (2 * n)); }

double chebyshev_t(int n, double x)
{
    return std::fabs(x) <= 1 ? std::cos(n * std::acos(x)) : std::cosh(n * std::acosh(std::fabs(x)));
}

// Each element between two 50 ohm ports, in an S-parameter analysis at f,
// is refused with its message and the run ends with an error.
struct Refusal {
    const char *element;
    const char *message;
};
void expect_refusals(double f, std::initializer_list<Refusal> cases)
{
    for (const auto &c : cases) {
        const std::string text = std::string("Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n") + c.element +
                                 "\nS_Param:sp1 Freq=" + std::to_string(f) + "\n";
        NetlistRun run;
        run_netlist_text(text, "-N -r out.raw", run);
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.element << "\n" << run.out;
        EXPECT_NE(run.status, 0) << c.element;
    }
}

} // namespace

TEST(FilterNetlists, ButterworthLowPassIsItsPrototype)
{
    // 3 dB at FreqPass: x = a f / FreqPass with a = (10^0.3 - 1)^(1/6), and
    // S21 = 1/((jx)^3 + 2(jx)^2 + 2jx + 1); |S11| = x^3/sqrt(1 + x^6), S22 = S11.
    std::string output;
    const std::string raw = run_netlist("filter_butterworth_lp.net", &output);
    SRun run;
    run.output = output;
    run.points = complex_points(raw, &run.names);
    ASSERT_EQ(run.points.size(), 8u) << output;
    const double a = butterworth_edge(3.0, 3);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double x = a * run.f(k) / 1e9;
        const Cx want = 1.0 / Cx(1 - 2 * x * x, 2 * x - x * x * x);
        EXPECT_LT(std::abs(run.s(k, 2, 1) - want), 1e-6) << run.f(k);
        EXPECT_LT(std::abs(run.s(k, 1, 2) - want), 1e-6) << run.f(k);
        EXPECT_NEAR(std::abs(run.s(k, 1, 1)), x * x * x / std::sqrt(1 + std::pow(x, 6)), 1e-6) << run.f(k);
        EXPECT_LT(std::abs(run.s(k, 2, 2) - run.s(k, 1, 1)), 1e-9) << "odd order: S22 = S11";
        if (std::fabs(run.f(k) - 1e9) < 1) {
            EXPECT_NEAR(db(run.s(k, 2, 1)), -3.0, 1e-6);
        }
    }
}

TEST(FilterNetlists, ButterworthEdgesAndOrder)
{
    // dbPass 1 at 1 GHz: -1 dB there; -3.0103 dB at the prototype's unit
    // frequency x = 1, that is f = 1 GHz / a.
    const double a = butterworth_edge(1.0, 4);
    SRun run = filter_run("Butterworth:F1 1 2 FilterType=\"lp\" Order=4 FreqPass=1e9 dbPass=1", 1e9, 1e9 / a, 2);
    ASSERT_EQ(run.points.size(), 2u);
    EXPECT_NEAR(db(run.s(1, 2, 1)), -10 * std::log10(2.0), 1e-6);
    // Four poles at x = 1 turn the phase by -n pi/4 = -pi.
    EXPECT_NEAR(std::fabs(std::arg(run.s(1, 2, 1))), kPi, 1e-6);
    EXPECT_NEAR(db(run.s(0, 2, 1)), -1.0, 1e-6);
    EXPECT_LT(std::abs(run.s(1, 2, 2) + run.s(1, 1, 1)), 1e-9) << "even order: S22 = -S11";

    // Order 0 with 20 dB at 2 GHz: n = ceil(ln(sqrt((10^0.3 - 1)/99))/ln 0.5) = 4.
    SRun computed =
        filter_run("Butterworth:F1 1 2 FilterType=\"lp\" FreqPass=1e9 FreqStop=2e9 dbStop=20", 2e9, 3e9, 2);
    EXPECT_NE(computed.output.find("Required filter order is calculated to be 4 for component"), std::string::npos)
        << computed.output;
    ASSERT_EQ(computed.points.size(), 2u);
    EXPECT_NEAR(std::abs(computed.s(0, 2, 1)), std::abs(butterworth(4, 2 * butterworth_edge(3.0, 4))), 1e-6);
    EXPECT_LT(db(computed.s(0, 2, 1)), -20.0);
}

TEST(FilterNetlists, HighPassMirrorsLowPass)
{
    // x_hp(f) = -a fp/f: S21_hp(f) = conj(S21_lp(fp^2/f)).
    SRun hp = filter_run("Butterworth:F1 1 2 FilterType=\"hp\" Order=3 FreqPass=1e9", 0.5e9, 2e9, 4);
    ASSERT_EQ(hp.points.size(), 4u);
    const double a = butterworth_edge(3.0, 3);
    for (size_t k = 0; k < hp.points.size(); ++k) {
        const double x = -a * 1e9 / hp.f(k);
        EXPECT_LT(std::abs(hp.s(k, 2, 1) - butterworth(3, x)), 1e-6) << hp.f(k);
    }
    EXPECT_NEAR(db(hp.s(1, 2, 1)), -3.0, 1e-6);
}

TEST(FilterNetlists, BandPassByEdgesOrByCentre)
{
    const double f0 = std::sqrt(0.9e9 * 1.1e9);
    for (const char *spec : {"FreqLow=0.9e9 FreqHigh=1.1e9", "FreqCenter=1e9 BW_Pass=0.2e9"}) {
        SRun run = filter_run(std::string("Butterworth:F1 1 2 FilterType=\"bp\" Order=3 ") + spec, 0.9e9, 1.1e9, 3);
        ASSERT_EQ(run.points.size(), 3u) << spec;
        EXPECT_NEAR(db(run.s(0, 2, 1)), -3.0, 1e-6) << spec;
        EXPECT_NEAR(db(run.s(2, 2, 1)), -3.0, 1e-6) << spec;
        // The middle point 1 GHz is x = (f/f0 - f0/f)/b off the centre.
        const double a = butterworth_edge(3.0, 3), b = (1.1e9 / f0 - f0 / 1.1e9) / a;
        const double x = (1e9 / f0 - f0 / 1e9) / b;
        EXPECT_LT(std::abs(run.s(1, 2, 1) - butterworth(3, x)), 1e-6) << spec;
    }
    SRun centre = filter_run("Butterworth:F1 1 2 FilterType=\"bp\" Order=3 FreqLow=0.9e9 FreqHigh=1.1e9", f0, f0, 1);
    ASSERT_EQ(centre.points.size(), 1u);
    EXPECT_NEAR(std::abs(centre.s(0, 2, 1)), 1.0, 1e-9);
    // Band-stop: full rejection at the centre, -3 dB at the edges.
    SRun bs = filter_run("Butterworth:F1 1 2 FilterType=\"bs\" Order=3 FreqLow=0.9e9 FreqHigh=1.1e9", 0.9e9, 1.1e9, 3);
    ASSERT_EQ(bs.points.size(), 3u);
    EXPECT_NEAR(db(bs.s(0, 2, 1)), -3.0, 1e-6);
    EXPECT_NEAR(db(bs.s(2, 2, 1)), -3.0, 1e-6);
}

TEST(FilterNetlists, ChebyshevRippleAndEvenOrderTermination)
{
    // |S21|^2 = 1/(1 + e^2 T3(x)^2), e^2 = 10^0.1 - 1; with dbPass = Ripple
    // the edge value is 1 and x = f / FreqPass.
    SRun run = filter_run("Chebyshev:F1 1 2 FilterType=\"lp\" Order=3 Ripple=1 dbPass=1 FreqPass=1e9", 0.1e9, 2e9, 20);
    ASSERT_EQ(run.points.size(), 20u);
    const double e2 = std::pow(10.0, 0.1) - 1.0;
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double x = run.f(k) / 1e9, t = chebyshev_t(3, x);
        EXPECT_NEAR(std::norm(run.s(k, 2, 1)), 1.0 / (1.0 + e2 * t * t), 1e-6) << run.f(k);
        if (x <= 1.0 + 1e-12) {
            EXPECT_LE(std::abs(run.s(k, 2, 1)), 1.0 + 1e-9);
            EXPECT_GE(std::abs(run.s(k, 2, 1)), std::pow(10.0, -1.0 / 20.0) - 1e-9);
        }
    }
    // With dbPass left at 3 the passband edge is the -3 dB point.
    SRun three = filter_run("Chebyshev:F1 1 2 FilterType=\"lp\" Order=3 Ripple=1 FreqPass=1e9", 1e9, 1e9, 1);
    ASSERT_EQ(three.points.size(), 1u);
    EXPECT_NEAR(db(three.s(0, 2, 1)), -3.0, 1e-6);

    // Even order: the record's Z1 is t Z2, t = tanh(b/4)^2, b = ln(1/tanh(R/(40 log10 e))).
    SRun even = filter_run("Chebyshev:F1 1 2 FilterType=\"lp\" Order=4 Ripple=1 FreqPass=1e9", 1e8, 1e8, 1);
    const double b = std::log(1.0 / std::tanh(1.0 / (40.0 * std::log10(std::exp(1.0)))));
    const double z1 = std::pow(std::tanh(b / 4.0), 2) * 50.0;
    char expected[128];
    std::snprintf(expected, sizeof expected, "Z1 of Chebyshev filter F1 is constrained to %f ohms.", z1);
    EXPECT_NE(even.output.find(expected), std::string::npos) << expected << "\n" << even.output;
}

TEST(FilterNetlists, EllipticNullsAndStopband)
{
    // Order 3, 0.5 dB ripple, 40 dB stopband. The stopband edge ratio 1/k
    // solves the degree equation n K(k) K'(k1) = K'(k) K(k1) with
    // k1 = sqrt((10^0.05 - 1)/(10^4 - 1)).
    const double k1 = std::sqrt((std::pow(10.0, 0.05) - 1.0) / (std::pow(10.0, 4.0) - 1.0));
    const double ratio1 = std::comp_ellint_1(std::sqrt(1 - k1 * k1)) / std::comp_ellint_1(k1);
    double lo = 1e-6, hi = 1 - 1e-12;
    for (int i = 0; i < 200; ++i) {
        const double k = (lo + hi) / 2;
        // n K'(k)/K(k) = K'(k1)/K(k1); the left side falls as k grows.
        const double lhs = 3.0 * std::comp_ellint_1(std::sqrt(1 - k * k)) / std::comp_ellint_1(k);
        (lhs > ratio1 ? lo : hi) = k;
    }
    const double ws = 1e9 / ((lo + hi) / 2);
    SRun run = filter_run("Elliptic:F1 1 2 FilterType=\"lp\" Order=3 Ripple=0.5 dbPass=0.5 dbStop=40 FreqPass=1e9",
                          0.05e9, 1e9, 20);
    ASSERT_EQ(run.points.size(), 20u);
    for (size_t k = 0; k < run.points.size(); ++k) {
        EXPECT_LE(std::abs(run.s(k, 2, 1)), 1.0 + 1e-6) << run.f(k);
        EXPECT_GE(db(run.s(k, 2, 1)), -0.5 - 1e-3) << run.f(k);
    }
    EXPECT_NEAR(db(run.s(19, 2, 1)), -0.5, 1e-3);
    SRun stop = filter_run("Elliptic:F1 1 2 FilterType=\"lp\" Order=3 Ripple=0.5 dbPass=0.5 dbStop=40 FreqPass=1e9",
                           ws, 5 * ws, 400);
    ASSERT_EQ(stop.points.size(), 400u);
    EXPECT_NEAR(db(stop.s(0, 2, 1)), -40.0, 0.05);
    double deepest = 0.0;
    for (size_t k = 0; k < stop.points.size(); ++k) {
        EXPECT_LE(db(stop.s(k, 2, 1)), -40.0 + 0.05) << stop.f(k);
        deepest = std::min(deepest, db(stop.s(k, 2, 1)));
    }
    EXPECT_LT(deepest, -70.0) << "a transmission null inside the stopband";
}

TEST(FilterNetlists, InputChecksReportTheirMessages)
{
    expect_refusals(1e9, {
        {"Butterworth:F1 1 2 FilterType=\"lp\" Order=3 dbPass=3.5",
         "Filter passband attenuation must be: 0.01dB <= Apass <= 3dB for component"},
        {"Chebyshev:F1 1 2 FilterType=\"lp\" Order=3 Ripple=5", "Filter ripple must be: 0.01dB <= Ripple <= 3dB"},
        {"Butterworth:F1 1 2 FilterType=\"lp\" FreqPass=1e9 FreqStop=1e9",
         "The edge frequency of stopband must be greater than the edge frequency of passband for filter"},
        {"Butterworth:F1 1 2 FilterType=\"hp\" FreqPass=1e9 FreqStop=2e9",
         "The edge frequency of stopband must be smaller than the edge frequency of passband for filter"},
        {"Butterworth:F1 1 2 FilterType=\"bp\" Order=3", "Filter passband is not specified for component"},
        {"Butterworth:F1 1 2 FilterType=\"lp\" Order=3 Z2=0", "Filter Z2 must be greater than zero for component"},
        {"Butterworth:F1 1 2 FilterType=\"lp\" Order=3 Q=0", "Filter Q must be greater than zero for component"},
        {"Butterworth:F1 1 2 FilterType=\"lp\"", "Filter order must be greater than zero for component"},
        {"Butterworth:F1 1 2 FilterType=\"lp\" Order=3 StopType=\"half\"",
         "Filter stop imedadance type must be 'open' or 'short' for component"},
        {"Butterworth:F1 1 2 FilterType=\"xx\" Order=3", "Filter type must be 'lp', 'hp', 'bp', or 'bs' for component"},
        {"Butterworth:F1 1 2 Order=3", "Required parameter `FilterType' missing in model Butterworth."},
    });
    // Order 20 warns and designs 15 poles; StopType in capitals is accepted.
    SRun capped = filter_run("Butterworth:F1 1 2 FilterType=\"lp\" Order=20 StopType=\"OPEN\" FreqPass=1e9", 2e9, 2e9, 1);
    EXPECT_NE(capped.output.find("Max filter order is limited to 15 for component"), std::string::npos)
        << capped.output;
    ASSERT_EQ(capped.points.size(), 1u);
    EXPECT_NEAR(std::abs(capped.s(0, 2, 1)), std::abs(butterworth(15, 2 * butterworth_edge(3.0, 15))), 1e-9);
}

TEST(FilterNetlists, LossAndRejectionFloor)
{
    // InsertionLoss is a flat factor; MaxRej 40 keeps |S21| near 0.01 far
    // in the stopband.
    SRun loss = filter_run("Butterworth:F1 1 2 FilterType=\"lp\" Order=3 FreqPass=1e9 InsertionLoss=2", 1e8, 1e8, 1);
    ASSERT_EQ(loss.points.size(), 1u);
    EXPECT_NEAR(db(loss.s(0, 2, 1)), -2.0 + db(butterworth(3, 0.1 * butterworth_edge(3.0, 3))), 1e-6);
    // Q = 10: the poles shifted left by 1/Q give the flat loss
    // |H_shifted(j1)| / |H(j1)| (with H normalised by the product of its own
    // poles in both cases, since only the denominators differ).
    Cx shifted = 1.0, plain = 1.0;
    for (int k = 0; k < 3; ++k) {
        const Cx p = std::polar(1.0, kPi * (2 * k + 4) / 6.0);
        shifted *= Cx(0, 1) - (p - 0.1);
        plain *= Cx(0, 1) - p;
    }
    const double q_loss = std::abs(plain) / std::abs(shifted);
    SRun lossy = filter_run("Butterworth:F1 1 2 FilterType=\"lp\" Order=3 FreqPass=1e9 Q=10", 1e8, 1e8, 1);
    ASSERT_EQ(lossy.points.size(), 1u);
    EXPECT_NEAR(std::abs(lossy.s(0, 2, 1)), q_loss * std::abs(butterworth(3, 0.1 * butterworth_edge(3.0, 3))), 1e-9);
    SRun floor = filter_run("Butterworth:F1 1 2 FilterType=\"lp\" Order=3 FreqPass=1e9 MaxRej=40", 1e11, 1e11, 1);
    ASSERT_EQ(floor.points.size(), 1u);
    EXPECT_NEAR(db(floor.s(0, 2, 1)), -40.0, 0.1);
}

TEST(FilterNetlists, ButterworthTransientIsTheInverseLaplaceForm)
{
    // Between matched terminations the load voltage is S21 times half the
    // source: H(s) = prod(-P)/prod(s - P) with P_k = w_c p_k, w_c = 2 pi fp/a.
    // A ramp over tr then held gives (y(t) - y(t - tr))/tr with the ramp
    // response y(t) = sum k_i (e^(P_i t) - 1 - P_i t)/P_i^2.
    std::string output;
    const std::string raw = run_netlist("filter_butterworth_tran.net", &output);
    std::vector<std::string> names;
    const std::vector<std::vector<double>> points = binary_points<double>(raw, &names);
    ASSERT_FALSE(points.empty()) << output;
    const size_t column = static_cast<size_t>(std::find(names.begin(), names.end(), "b") - names.begin());
    ASSERT_LT(column, names.size()) << output;
    const double wc = 2 * kPi * 1e8 / butterworth_edge(3.0, 3), tr = 1e-9;
    std::vector<Cx> P;
    for (int k = 0; k < 3; ++k)
        P.push_back(wc * std::polar(1.0, kPi * (2 * k + 4) / 6.0));
    Cx gain = 1.0;
    for (Cx p : P)
        gain *= -p;
    auto ramp = [&](double t) {
        if (t <= 0)
            return 0.0;
        Cx y = 0.0;
        for (size_t i = 0; i < P.size(); ++i) {
            Cx residue = gain;
            for (size_t j = 0; j < P.size(); ++j)
                if (j != i)
                    residue /= P[i] - P[j];
            y += residue * (std::exp(P[i] * t) - 1.0 - P[i] * t) / (P[i] * P[i]);
        }
        return y.real();
    };
    size_t checked = 0;
    for (const std::vector<double> &row : points) {
        const double t = row[0];
        if (t < 0.5e-9)
            continue;
        EXPECT_NEAR(row[column], (ramp(t) - ramp(t - tr)) / tr, 5e-3) << t;
        ++checked;
    }
    EXPECT_GT(checked, 100u);
    EXPECT_NEAR(points.back()[column], 1.0, 1e-3);
}

TEST(FilterNetlists, HarmonicBalanceOfALinearCircuitIsItsAcSolution)
{
    // Between matched terminations the load phasor is S21 times half the
    // source: at the 3 dB edge x = a, S21 = 1/(1 - 2a^2 + j(2a - a^3)); no
    // other harmonic is driven.
    const double a = butterworth_edge(3.0, 3);
    const Cx s21 = 1.0 / Cx(1 - 2 * a * a, 2 * a - a * a * a);
    expect_node_phasors("filter_butterworth_hb.net", "out", {0.0, s21, 0.0, 0.0}, 1e-6);
}

TEST(FilterNetlists, InsertionLossHasThePassiveTwoPortNoise)
{
    // Matched, with |S21|^2 = L^2 = 10^(-0.3) and S11 ~ 0: the load's own
    // noise 4kT (50 || 50)^2 / 50 = 4kT 12.5, the source resistor's through
    // the filter 4kT 12.5 L^2, and the filter's available noise kT (1 - L^2)
    // into the load, 4kT 12.5 (1 - L^2): together 4kT 25, as two matched
    // resistors. A noiseless filter would give 4kT 12.5 (1 + L^2).
    std::string output;
    const std::string raw = run_netlist("filter_insertion_loss_noise.net", &output);
    std::vector<std::string> names;
    const auto points = complex_points(raw, &names);
    ASSERT_FALSE(points.empty()) << output;
    const size_t column = static_cast<size_t>(std::find(names.begin(), names.end(), "out.noise") - names.begin());
    ASSERT_LT(column, names.size()) << output;
    const double four_kt = 4 * 1.380658e-23 * 290.0;
    EXPECT_NEAR(points[0][column].real(), std::sqrt(four_kt * 25.0), 1e-4 * std::sqrt(four_kt * 25.0)) << output;
}

namespace {

// The load voltage of `element` between a 2 V ramped step behind 50 ohm
// and a 50 ohm load, against the held ramp response of H.
void expect_transient(const std::string &element, double c0, const std::vector<std::pair<Cx, Cx>> &poles, double tol)
{
    const std::string text = "V_Source:v1 in 0 V_Tran=pulse(time, 0, 2, 0, 1e-9, 1e-9, 1, 2)\nR:ra in a R=50\n" +
                             element + "\nR:rb b 0 R=50\nTran:tr1 StopTime=40e-9 MaxTimeStep=1e-10\n";
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    const auto points = binary_points<double>(run.file("out.raw"), &names);
    const size_t column = static_cast<size_t>(std::find(names.begin(), names.end(), "b") - names.begin());
    ASSERT_LT(column, names.size()) << run.out;
    size_t checked = 0;
    for (const std::vector<double> &row : points) {
        if (row[0] < 0.5e-9)
            continue;
        EXPECT_NEAR(row[column], held_ramp(c0, poles, row[0], 1e-9), tol) << element << " t=" << row[0];
        ++checked;
    }
    EXPECT_GT(checked, 100u) << element;
}

} // namespace

TEST(FilterNetlists, HighPassAndBandPassTransientsThroughTheFrequencyMaps)
{
    // First-order high-pass, 3 dB at 100 MHz (edge value a = 1 for 3.0103
    // dB, here a = sqrt(10^0.3 - 1)): H(s) = s/(s + wh) = 1 - wh/(s + wh),
    // wh = 2 pi a 100 MHz.
    const double a = butterworth_edge(3.0, 1), wh = 2 * kPi * a * 1e8;
    expect_transient("Butterworth:F1 a b FilterType=\"hp\" Order=1 FreqPass=1e8", 1.0, {{-wh, -wh}}, 5e-3);
    // First-order band-pass from 80 to 120 MHz: x = (w/w0 - w0/w)/b gives
    // H(s) = B s/(s^2 + B s + w0^2), B = b w0, b = (fH/f0 - f0/fH)/a.
    const double f0 = std::sqrt(80e6 * 120e6), w0 = 2 * kPi * f0, B = (120e6 / f0 - f0 / 120e6) / a * w0;
    const Cx disc = std::sqrt(Cx(B * B - 4 * w0 * w0));
    const Cx r1 = (-B + disc) / 2.0, r2 = (-B - disc) / 2.0;
    expect_transient("Butterworth:F1 a b FilterType=\"bp\" Order=1 FreqLow=80e6 FreqHigh=120e6", 0.0,
                     {{B * r1 / (r1 - r2), r1}, {B * r2 / (r2 - r1), r2}}, 5e-3);
}

TEST(FilterNetlists, HelpListsTheFilterParameters)
{
    const struct {
        const char *kind;
        std::vector<const char *> texts;
    } kinds[] = {
        {"Butterworth", {"Butterworth Filter.", "Butterworth [:Name] n1 n2 ; (usermod) Exact Laplace",
                         "Passband edge frequency", "Filter stopband impedance type (open or short)", "ImpMaxFreq"}},
        {"Chebyshev", {"Chebyshev Filter.", "Passband or stopband ripple"}},
        {"Elliptic", {"Elliptic Filter.", "Stopband edge attenuation"}},
    };
    for (const auto &k : kinds)
        expect_help_lists(k.kind, k.texts);
}

namespace {

// The reverse Bessel polynomial of degree n at s (coefficients
// (2n - k)! / (2^(n - k) k! (n - k)!)).
Cx reverse_bessel(int n, Cx s)
{
    Cx v = 0.0;
    for (int k = n; k >= 0; --k)
        v = v * s + std::tgamma(2 * n - k + 1.0) /
                        (std::pow(2.0, n - k) * std::tgamma(k + 1.0) * std::tgamma(n - k + 1.0));
    return v;
}

// The root of a rising function between lo and hi by bisection.
template <typename F> double bisect(F f, double target, double lo, double hi)
{
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (f(mid) < target ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// exp(a) truncated after the power n.
double truncated_exp(int n, double a)
{
    double term = 1.0, sum = 1.0;
    for (int k = 1; k <= n; ++k) {
        term *= a / k;
        sum += term;
    }
    return sum;
}

// The group delay -d(arg S21)/dw between two neighbouring points.
double group_delay(const SRun &run, size_t k)
{
    const double dphi = std::arg(run.s(k + 1, 2, 1) / run.s(k, 2, 1));
    return -dphi / (2 * kPi * (run.f(k + 1) - run.f(k)));
}

std::string point_pairs(std::initializer_list<double> fs)
{
    std::string pts;
    for (double f : fs)
        pts += " Pt=" + std::to_string(f) + " Pt=" + std::to_string(f * 1.0001);
    return pts;
}

SRun points_run(const std::string &element, std::initializer_list<double> fs)
{
    const std::string text = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n" + element + "\nSweepPlan:pts" +
                             point_pairs(fs) + "\nS_Param:sp1 SweepVar=\"freq\" SweepPlan=\"pts\" CalcS=yes\n";
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    SRun s;
    s.output = run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    if (run.status == 0)
        s.points = complex_points(run.file("out.raw"), &s.names);
    EXPECT_EQ(s.points.size(), 2 * fs.size()) << run.out;
    return s;
}

} // namespace

TEST(FilterNetlists, BesselLowPassIsItsPrototypeWithAFlatDelay)
{
    // S21 = B4(0) / B4(j x), x = a f / FreqPass, the edge a where |S21| is
    // -dbPass (3 dB); the normalised delay at zero frequency is
    // B4'(0) / B4(0) = 1, so tau0 = a / (2 pi FreqPass).
    const double b0 = std::abs(reverse_bessel(4, 0.0));
    const double a = bisect([&](double x) { return std::abs(reverse_bessel(4, Cx(0, x))) / b0; },
                            std::pow(10.0, 3.0 / 20.0), 0.1, 10.0);
    SRun run = points_run("Bessel:F1 1 2 FilterType=\"lp\" Order=4 FreqPass=1e9", {1e6, 0.25e9, 0.5e9, 1e9, 2e9});
    ASSERT_EQ(run.points.size(), 10u);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const Cx expected = b0 / reverse_bessel(4, Cx(0, a * run.f(k) / 1e9));
        EXPECT_NEAR(std::abs(run.s(k, 2, 1)), std::abs(expected), 1e-6) << run.f(k);
        EXPECT_NEAR(std::norm(run.s(k, 1, 1)) + std::norm(run.s(k, 2, 1)), 1.0, 1e-6) << run.f(k);
    }
    EXPECT_NEAR(db(run.s(6, 2, 1)), -3.0, 1e-6);
    const double tau0 = a / (2 * kPi * 1e9);
    EXPECT_NEAR(group_delay(run, 0), tau0, 1e-5 * tau0);
    // Maximally flat: the delay at a quarter of the edge is within 0.1 % of
    // tau0 (the first deviation of B4 is of order x^8).
    EXPECT_NEAR(group_delay(run, 2), tau0, 1e-3 * tau0);
    // A band-pass by its edges has -3 dB at both and full transmission at
    // the geometric centre.
    SRun bp = filter_run("Bessel:F1 1 2 FilterType=\"bp\" Order=3 FreqLow=0.9e9 FreqHigh=1.1e9", 0.9e9, 1.1e9, 3);
    ASSERT_EQ(bp.points.size(), 3u);
    EXPECT_NEAR(db(bp.s(0, 2, 1)), -3.0, 1e-6);
    EXPECT_NEAR(db(bp.s(2, 2, 1)), -3.0, 1e-6);
    SRun centre = filter_run("Bessel:F1 1 2 FilterType=\"bp\" Order=3 FreqLow=0.9e9 FreqHigh=1.1e9",
                             std::sqrt(0.9e9 * 1.1e9), std::sqrt(0.9e9 * 1.1e9), 1);
    ASSERT_EQ(centre.points.size(), 1u);
    EXPECT_NEAR(std::abs(centre.s(0, 2, 1)), 1.0, 1e-9);
}

TEST(FilterNetlists, GaussianIsTheTruncatedSeriesAndItsOrderMeetsTheDelay)
{
    // D(s)D(-s) is the series of exp(-0.6932 s^2) after s^12, so |S21|^2 =
    // 1 / E6(0.6932 x^2) with x = a f / FreqPass, and the edge a^2 solves
    // E6(0.3466 a^2) = 10^(3/20).
    const double a = std::sqrt(bisect([](double y) { return truncated_exp(6, 0.3466 * y); },
                                      std::pow(10.0, 3.0 / 20.0), 0.0, 20.0));
    SRun run = filter_run("Gaussian:F1 1 2 FilterType=\"lp\" Order=6 FreqPass=1e9", 0.2e9, 2e9, 10);
    ASSERT_EQ(run.points.size(), 10u);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double x = a * run.f(k) / 1e9;
        EXPECT_NEAR(std::norm(run.s(k, 2, 1)), 1.0 / truncated_exp(6, 0.6932 * x * x), 1e-6) << run.f(k);
    }
    // The computed order is the smallest whose edge delay is at least 90 %
    // of its low-frequency delay.
    SRun chosen = points_run("Gaussian:F1 1 2 FilterType=\"lp\" Order=0 GD_Pass=0.9 FreqPass=1e9", {1e6, 1e9});
    const std::string said = "Required filter order is calculated to be ";
    const size_t at = chosen.output.find(said);
    ASSERT_NE(at, std::string::npos) << chosen.output;
    const int order = std::atoi(chosen.output.c_str() + at + said.size());
    ASSERT_GE(order, 2);
    ASSERT_EQ(chosen.points.size(), 4u);
    EXPECT_GE(group_delay(chosen, 2) / group_delay(chosen, 0), 0.9 - 1e-4);
    SRun lower = points_run("Gaussian:F1 1 2 FilterType=\"lp\" Order=" + std::to_string(order - 1) + " FreqPass=1e9",
                            {1e6, 1e9});
    ASSERT_EQ(lower.points.size(), 4u);
    EXPECT_LT(group_delay(lower, 2) / group_delay(lower, 0), 0.9);
}

TEST(FilterNetlists, PoleZeroAndPolynomialFilters)
{
    // One pole at -1 as a 1 MHz low-pass: S21 = 1 / (1 + j f / 1 MHz), in
    // both forms.
    for (const char *element : {"PoleZero:F1 1 2 FilterType=\"lp\" FreqPass=1e6 Poles=list(complex(-1,0))",
                                "Polynomial:F1 1 2 FilterType=\"lp\" FreqPass=1e6 Numerator=list(1) "
                                "Denominator=list(1,1)"}) {
        SRun run = filter_run(element, 0.5e6, 2e6, 4);
        ASSERT_EQ(run.points.size(), 4u) << element;
        for (size_t k = 0; k < run.points.size(); ++k) {
            const Cx expected = 1.0 / Cx(1.0, run.f(k) / 1e6);
            EXPECT_NEAR(std::abs(run.s(k, 2, 1) - expected), 0.0, 1e-9) << element << " " << run.f(k);
            EXPECT_NEAR(std::norm(run.s(k, 1, 1)), 1.0 - std::norm(expected), 1e-9);
        }
        EXPECT_NEAR(std::abs(run.s(1, 2, 1)), 1.0 / std::sqrt(2.0), 1e-9);
    }
    // s / (s^2 + 2s + 2) peaks at 1/2 at x = sqrt 2: a gain of 3 is lowered
    // to 2 with the warning, and the peak is then full transmission.
    SRun peaked = filter_run("PoleZero:F1 1 2 FilterType=\"lp\" FreqPass=1e6 GainFactor=3 "
                             "Poles=list(complex(-1,1),complex(-1,-1)) Zeros=list(complex(0,0))",
                             std::sqrt(2.0) * 1e6, std::sqrt(2.0) * 1e6, 1);
    ASSERT_EQ(peaked.points.size(), 1u);
    EXPECT_NE(peaked.output.find("Gain factor of pole-zero filter F1 is adjusted to 2.000000"), std::string::npos)
        << peaked.output;
    EXPECT_NEAR(std::abs(peaked.s(0, 2, 1)), 1.0, 1e-6);
    // Without poles and zeros S21 is the gain at every frequency.
    SRun flat = filter_run("PoleZero:F1 1 2 FilterType=\"lp\" FreqPass=1e6 GainFactor=0.5", 1e5, 1e8, 3);
    ASSERT_EQ(flat.points.size(), 3u);
    for (size_t k = 0; k < flat.points.size(); ++k)
        EXPECT_NEAR(std::abs(flat.s(k, 2, 1) - 0.5), 0.0, 1e-12);
}

TEST(FilterNetlists, AFilterThatPassesEverythingReflectsNothing)
{
    // With S21 = k N / E of magnitude 1 on the whole axis, a lossless two-port
    // has |S11|^2 = |S22|^2 = 1 - |S21|^2 = 0: no poles and no zeros with a
    // gain of 1, and a zero placed on the pole (N / E = 1), give the through
    // connection; a gain of 0.5 reflects 1 - 0.25 of the power.
    struct Case {
        const char *element;
        double gain;
    };
    for (const Case &c : {Case{"PoleZero:F1 1 2 FilterType=\"lp\" FreqPass=1e6", 1.0},
                          Case{"PoleZero:F1 1 2 FilterType=\"lp\" FreqPass=1e6 Poles=list(complex(-1,0)) "
                               "Zeros=list(complex(-1,0))",
                               1.0},
                          Case{"Polynomial:F1 1 2 FilterType=\"lp\" FreqPass=1e6 Numerator=list(1,1) "
                               "Denominator=list(1,1)",
                               1.0},
                          Case{"PoleZero:F1 1 2 FilterType=\"lp\" FreqPass=1e6 GainFactor=0.5", 0.5}}) {
        SRun run = filter_run(c.element, 1e5, 1e8, 3);
        ASSERT_EQ(run.points.size(), 3u) << c.element;
        for (size_t k = 0; k < run.points.size(); ++k) {
            EXPECT_NEAR(std::abs(run.s(k, 2, 1) - c.gain), 0.0, 1e-9) << c.element << " " << run.f(k);
            EXPECT_NEAR(std::norm(run.s(k, 1, 1)), 1.0 - c.gain * c.gain, 1e-9) << c.element << " " << run.f(k);
            EXPECT_NEAR(std::norm(run.s(k, 2, 2)), 1.0 - c.gain * c.gain, 1e-9) << c.element << " " << run.f(k);
            EXPECT_NEAR(std::norm(run.s(k, 1, 1)) + std::norm(run.s(k, 2, 1)), 1.0, 1e-9) << c.element;
        }
    }
}

TEST(FilterNetlists, GroupDelayAndUserFilterChecks)
{
    expect_refusals(1e6, {
        {"Bessel:F1 1 2 FilterType=\"lp\" FreqPass=1e9", "Filter order must be greater than zero for component"},
        {"Gaussian:F1 1 2 FilterType=\"lp\" FreqPass=1e9 GD_Pass=1.0",
         "Relative group delay at edge frequency must be between 0 and 1 for component"},
        {"Bessel:F1 1 2 FilterType=\"\" Order=3", "Filter type must be 'lp', 'hp', 'bp', or 'bs' for component"},
        {"PoleZero:F1 1 2 FilterType=\"lp\" FreqPass=1e6 Poles=list(complex(0.5,1))",
         "Unstable filter: found poles on the right half plane for"},
        {"Polynomial:F1 1 2 FilterType=\"lp\" FreqPass=1e6 Numerator=list(1) Denominator=list(1,-1)",
         "Unstable filter: found poles on the right half plane for"},
        {"PoleZero:F1 1 2 FilterType=\"lp\" FreqPass=0", "Filter F_cutoff must be greater than zero for component"},
        {"PoleZero:F1 1 2 FilterType=\"lp\" FreqPass=1e6 GainFactor=0",
         "Filter gain_factor must not be equal to zero for component"},
        {"PoleZero:F1 1 2 FilterType=\"lp\" FreqPass=1e6 Zeros=list(complex(-1,0))",
         "The number of poles must be greater then the number of zeros"},
        {"Polynomial:F1 1 2 FilterType=\"lp\" FreqPass=1e6 Numerator=list(1,1,1) Denominator=list(1,1)",
         "Denominator coeficients must be more than numerator coeficients"},
        {"Polynomial:F1 1 2 FilterType=\"lp\" FreqPass=1e6 Numerator=list(1)",
         "Numerator and Denominator coefficients must be given for component"},
        {"PoleZero:F1 1 2 FilterType=\"xx\" FreqPass=1e6",
         "Filter type must be 'lp', 'hp', 'bp', or 'bs' for component"},
    });
    // MaxRej = 20 lowers the transmission to 1 / 1.1 of the design; a
    // negative Q counts as its magnitude.
    SRun floor = filter_run("Bessel:F1 1 2 FilterType=\"lp\" Order=3 FreqPass=1e9 MaxRej=20", 1e6, 1e6, 1);
    ASSERT_EQ(floor.points.size(), 1u);
    EXPECT_NEAR(std::abs(floor.s(0, 2, 1)), 1.0 / 1.1, 1e-6);
    SRun plus = filter_run("Bessel:F1 1 2 FilterType=\"lp\" Order=3 FreqPass=1e9 Q=50", 0.5e9, 0.5e9, 1);
    SRun minus = filter_run("Bessel:F1 1 2 FilterType=\"lp\" Order=3 FreqPass=1e9 Q=-50", 0.5e9, 0.5e9, 1);
    ASSERT_EQ(plus.points.size(), 1u);
    ASSERT_EQ(minus.points.size(), 1u);
    EXPECT_LT(std::abs(plus.s(0, 2, 1)), std::abs(filter_run("Bessel:F1 1 2 FilterType=\"lp\" Order=3 FreqPass=1e9",
                                                              0.5e9, 0.5e9, 1).s(0, 2, 1)));
    EXPECT_NEAR(std::abs(plus.s(0, 2, 1) - minus.s(0, 2, 1)), 0.0, 1e-12);
}

TEST(FilterNetlists, RaisedCosineShapeDelayAndBands)
{
    // Low-pass with SymbolRate = 1 MHz and no corner: corner 500 kHz, delay 5
    // symbols = 5 us. |S21| = RC(x) u(x), x = f / corner, u = a / sin a with
    // a = pi x / 2 (full-duty rectangular pulses); RC is 1 below 1 - beta,
    // cos^2(pi (x - 1 + beta) / (4 beta)) across the roll-off, 0 beyond.
    const double beta = 0.35, corner = 5e5, delay = 5e-6;
    const std::string rc1 = "RaisedCos:F1 1 2 Beta=0.35 Exponent=1 ";
    auto rc = [&](double x) {
        if (x <= 1 - beta)
            return 1.0;
        if (x >= 1 + beta)
            return 0.0;
        return std::pow(std::cos(kPi * (x - 1 + beta) / (4 * beta)), 2);
    };
    auto correction = [](double x, double duty) {
        const double a = kPi / 2 * duty * x;
        return a == 0.0 ? 1.0 : a / std::sin(a);
    };
    SRun run = filter_run(rc1 + "FilterType=\"lp\" SymbolRate=1e6", 0.1e6, 0.8e6, 8);
    ASSERT_EQ(run.points.size(), 8u);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k), x = f / corner;
        const Cx expected = rc(x) * correction(x, 1.0) * std::polar(1.0, -2 * kPi * f * delay);
        EXPECT_NEAR(std::abs(run.s(k, 2, 1) - expected), 0.0, 1e-9) << f;
        EXPECT_NEAR(std::abs(run.s(k, 1, 1)), 0.0, 1e-12);
    }
    EXPECT_NEAR(std::abs(run.s(4, 2, 1)), 0.5 * kPi / 2, 1e-9); // x = 1
    // A duty cycle of 0 removes the correction; Exponent 0.5 is the
    // root raised cosine (0.5^0.5 at the corner).
    SRun plain =
        filter_run("RaisedCos:F1 1 2 Beta=0.35 Exponent=0.5 FilterType=\"lp\" SymbolRate=1e6 InputDutyCycle=0", 5e5, 5e5, 1);
    ASSERT_EQ(plain.points.size(), 1u);
    EXPECT_NEAR(std::abs(plain.s(0, 2, 1)), std::sqrt(0.5), 1e-9);
    // MaxRej lifts the stopband to its floor.
    SRun floor = filter_run(rc1 + "FilterType=\"lp\" SymbolRate=1e6 MaxRej=40", 9e5, 9e5, 1);
    ASSERT_EQ(floor.points.size(), 1u);
    EXPECT_NEAR(std::abs(floor.s(0, 2, 1)), 0.01, 1e-12);
    // A band-pass by its edges only: centre 1.5 MHz, x = 1 at both edges;
    // a band-stop at the exact centre transmits nothing.
    SRun bp = filter_run(rc1 + "FilterType=\"bp\" FreqLow=1e6 FreqHigh=2e6 InputDutyCycle=0", 1e6, 2e6, 3);
    ASSERT_EQ(bp.points.size(), 3u);
    EXPECT_NEAR(std::abs(bp.s(0, 2, 1)), 0.5, 1e-9);
    EXPECT_NEAR(std::abs(bp.s(1, 2, 1)), 1.0, 1e-9);
    EXPECT_NEAR(std::abs(bp.s(2, 2, 1)), 0.5, 1e-9);
    SRun bs = filter_run(rc1 + "FilterType=\"bs\" FreqCenter=10e6 SymbolRate=4e6", 10e6, 10e6, 1);
    ASSERT_EQ(bs.points.size(), 1u);
    EXPECT_NEAR(std::abs(bs.s(0, 2, 1)), 0.0, 1e-12);
    // The Nyquist warning names twice the corner; the delay stays with the
    // given symbol rate.
    SRun nyquist = filter_run(rc1 + "FilterType=\"lp\" FreqCorner=5e5 SymbolRate=2e6 InputDutyCycle=0", 1e5, 1e5, 1);
    ASSERT_EQ(nyquist.points.size(), 1u);
    EXPECT_NE(nyquist.output.find("Symbol rate of raised cosine filter F1 is constrained"), std::string::npos)
        << nyquist.output;
    EXPECT_NE(nyquist.output.find("to 1000000.000000 bits/s (Nyquist constraint)"), std::string::npos);
    EXPECT_NEAR(std::abs(nyquist.s(0, 2, 1) - std::polar(1.0, -2 * kPi * 1e5 * 5 / 2e6)), 0.0, 1e-9);
}

TEST(FilterNetlists, GaussianLowPassAndMultipathChannel)
{
    // Alpha 0.3, Tau 1 us: m = f Tau / Alpha, |S21| = exp(-m^2/2), delay
    // Tau / (0.35 Alpha); unilateral with an almost open input.
    SRun gmsk = filter_run("GMSK_Lowpass:F1 1 2 Alpha=0.3 Tau=1e-6", 3e5, 3e5, 1);
    ASSERT_EQ(gmsk.points.size(), 1u);
    const double d = 1e-6 / (0.35 * 0.3);
    EXPECT_NEAR(std::abs(gmsk.s(0, 2, 1) - std::exp(-0.5) * std::polar(1.0, -2 * kPi * 3e5 * d)), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(gmsk.s(0, 1, 2)), 0.0, 1e-12);
    EXPECT_NEAR(gmsk.s(0, 1, 1).real(), 0.999999906, 1e-12);
    EXPECT_NEAR(std::abs(gmsk.s(0, 2, 2)), 0.0, 1e-12);
    // Two paths, 20 dB notch, no loss, Tau 1 ns: S21 = 1 + b e^(-j w tau)
    // with b = 0.1 - 1: 0.1 at f = 1 GHz, 1.9 at 0.5 GHz; |S11| =
    // sqrt|1 - |S21|^2|.
    SRun two = filter_run("Multipath:F1 1 2 Model=2 NotchDepth=20 LossTerm=0 Tau=1e-9", 0.5e9, 1e9, 2);
    ASSERT_EQ(two.points.size(), 2u);
    EXPECT_NEAR(std::abs(two.s(0, 2, 1)), 1.9, 1e-9);
    EXPECT_NEAR(std::abs(two.s(1, 2, 1)), 0.1, 1e-9);
    EXPECT_NEAR(std::abs(two.s(0, 1, 1)), std::sqrt(std::fabs(1 - 3.61)), 1e-9);
    EXPECT_NEAR(std::abs(two.s(1, 1, 1)), std::sqrt(0.99), 1e-9);
    // Three paths without a notch: S21 = 10^(-LossTerm/20) everywhere.
    SRun three = filter_run("Multipath:F1 1 2 Model=3 NotchDepth=0", 1e6, 1e9, 3);
    ASSERT_EQ(three.points.size(), 3u);
    for (size_t k = 0; k < three.points.size(); ++k) {
        EXPECT_NEAR(std::abs(three.s(k, 2, 1) - 0.1), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(three.s(k, 1, 1)), std::sqrt(0.99), 1e-12);
    }
}

TEST(FilterNetlists, AntennaLoadAtItsTabulatedPoints)
{
    // A dipole of L/r = 1000, 1 m long: h = 1000/1001; at the electrical
    // length 0.48 h (f = 0.48 h c / L) Z = 67 Ohm, at 0.96 h Z = C/67 with
    // C = (65.1 ln 500)^2, beyond 1.92 h Z = C/95. S11 against 50 Ohm.
    const double h = 1000.0 / 1001.0, c0 = 2.997925e8, C = std::pow(65.1 * std::log(500.0), 2);
    const struct {
        double length;
        double z;
    } points[] = {{0.48 * h, 67.0}, {0.96 * h, C / 67.0}, {1.44 * h, 95.0}, {2.5, C / 95.0}};
    for (const auto &p : points) {
        const std::string text = "Port:p1 1 0 Num=1 Z=50\nAntLoad:A1 1 AntType=1 Length=1 RatioLR=1000\n"
                                 "S_Param:sp1 Freq=" +
                                 std::to_string(p.length * c0) + "\n";
        NetlistRun run;
        run_netlist_text(text, "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<std::string> names;
        const auto rows = complex_points(run.file("out.raw"), &names);
        const auto at = std::find(names.begin(), names.end(), "S[1,1]");
        ASSERT_NE(at, names.end());
        ASSERT_EQ(rows.size(), 1u);
        const Cx s11 = rows[0][static_cast<size_t>(at - names.begin())];
        EXPECT_NEAR(std::abs(s11 - (p.z - 50.0) / (p.z + 50.0)), 0.0, 1e-5) << p.length;
    }
}

TEST(FilterNetlists, PulseChannelAndAntennaChecks)
{
    expect_refusals(1e6, {
        {"RaisedCos:F1 1 2 Beta=1.5 Exponent=1 FilterType=\"lp\" SymbolRate=1e6",
         "Filter rolloff must be between 0 and 1 for component"},
        {"RaisedCos:F1 1 2 Beta=0.35 Exponent=2 FilterType=\"lp\" SymbolRate=1e6",
         "Filter exponent must be between 0 and 1 for component"},
        {"RaisedCos:F1 1 2 Beta=0.35 Exponent=1 FilterType=\"lp\"",
         "Corner frequency or symbol rate is not specified for component"},
        {"RaisedCos:F1 1 2 Beta=0.35 Exponent=1 FilterType=\"bp\" FreqLow=1e6",
         "Frequency band is not specified for component"},
        {"RaisedCos:F1 1 2 Beta=0.35 Exponent=1 FilterType=\"lp\" SymbolRate=1e6 InputDutyCycle=150",
         "InputDutyCycle must be between 0 and 100 for component"},
        {"RaisedCos:F1 1 2 Beta=0.35 Exponent=1 FilterType=\"xx\" SymbolRate=1e6",
         "Filter type must be 'lp', 'hp', 'bp', or 'bs' for component"},
        {"GMSK_Lowpass:F1 1 2 Alpha=0.3", "Filter Tau must be greater than zero for component"},
        {"Multipath:F1 1 2 Model=4 NotchDepth=3", "Multipath model must be smaller than three for component"},
        {"Multipath:F1 1 2 Model=1 NotchDepth=3", "Multipath model must be greater than two for component"},
    });
    NetlistRun antenna;
    run_netlist_text("Port:p1 1 0 Num=1 Z=50\nAntLoad:A1 1 AntType=2 Length=1 RatioLR=100\nS_Param:sp1 Freq=1e6\n",
                     "-N -r out.raw", antenna);
    EXPECT_NE(antenna.out.find("only two types allowed: 0(monopole), 1(dipole)"), std::string::npos) << antenna.out;
    EXPECT_NE(antenna.status, 0);
}

TEST(FilterNetlists, RaisedCosineTransientShowsItsDelay)
{
    // A linear-phase low-pass of unit gain has an impulse response
    // symmetric about its delay (5 symbols = 50 ns): the response to the
    // ramp (centred at 0.5 ns) passes half its final value at 50.5 ns, is
    // still near 0 well before and settles at 1 well after (the shape's
    // tails fall within a few symbol periods of 10 ns).
    std::string output;
    const std::string raw = run_netlist("filter_raisedcos_tran.net", &output);
    std::vector<std::string> names;
    const std::vector<std::vector<double>> points = binary_points<double>(raw, &names);
    ASSERT_FALSE(points.empty()) << output;
    const size_t column = static_cast<size_t>(std::find(names.begin(), names.end(), "b") - names.begin());
    ASSERT_LT(column, names.size()) << output;
    auto at = [&](double t) {
        for (size_t k = 1; k < points.size(); ++k)
            if (points[k][0] >= t) {
                const double u = (t - points[k - 1][0]) / (points[k][0] - points[k - 1][0]);
                return points[k - 1][column] + u * (points[k][column] - points[k - 1][column]);
            }
        return points.back()[column];
    };
    EXPECT_NEAR(at(50.5e-9), 0.5, 0.02);
    EXPECT_NEAR(at(15e-9), 0.0, 0.03);
    EXPECT_NEAR(at(110e-9), 1.0, 0.03);
    // Before the centre the response is below half, after it above.
    EXPECT_LT(at(45e-9), 0.5);
    EXPECT_GT(at(56e-9), 0.5);
}

TEST(FilterNetlists, PulseShapingFiltersAddNoNoise)
{
    // Matched (S11 = 0) at the raised cosine's corner, where |S21| = 0.5:
    // the load's own noise 4kT 12.5 and the source resistor's through the
    // filter 4kT 12.5 |S21|^2, nothing of the filter's own (a passive
    // two-port would add 4kT 12.5 (1 - |S21|^2)).
    const std::string text = "V_Source:v1 src 0 Vac=1\nR:rs src in R=50\n"
                             "RaisedCos:F1 in out Beta=0.35 Exponent=1 FilterType=\"lp\" SymbolRate=1e8 "
                             "InputDutyCycle=0\nR:rl out 0 R=50\nOptions:opt Temp=16.85\n"
                             "AC:ac1 Freq=5e7 CalcNoise=yes NoiseNode[1]=\"out\"\n";
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    const auto points = complex_points(run.file("out.raw"), &names);
    ASSERT_FALSE(points.empty()) << run.out;
    const size_t column = static_cast<size_t>(std::find(names.begin(), names.end(), "out.noise") - names.begin());
    ASSERT_LT(column, names.size()) << run.out;
    const double four_kt = 4 * 1.380658e-23 * 290.0, expected = std::sqrt(four_kt * 12.5 * 1.25);
    EXPECT_NEAR(points[0][column].real(), expected, 1e-4 * expected);
}

TEST(FilterNetlists, ShortStopTypeNegatesTheReflection)
{
    // The lossless two-port's reflection numerator F is fixed up to its
    // sign by |F|^2 = |E|^2 - |N|^2: "short" takes the other sign, so S11
    // and S22 change sign and S21 stays.
    for (const char *type : {"Butterworth:F1 1 2 FilterType=\"lp\" Order=3 FreqPass=1e9",
                             "Chebyshev:F1 1 2 FilterType=\"bp\" Order=3 Ripple=0.5 FreqLow=0.9e9 FreqHigh=1.1e9"}) {
        SRun open = filter_run(type, 0.8e9, 1.2e9, 5);
        SRun shorted = filter_run(std::string(type) + " StopType=\"short\"", 0.8e9, 1.2e9, 5);
        ASSERT_EQ(open.points.size(), 5u);
        ASSERT_EQ(shorted.points.size(), 5u);
        for (size_t k = 0; k < 5; ++k) {
            EXPECT_LT(std::abs(open.s(k, 1, 1) + shorted.s(k, 1, 1)), 1e-9) << type << " " << open.f(k);
            EXPECT_LT(std::abs(open.s(k, 2, 2) + shorted.s(k, 2, 2)), 1e-9);
            EXPECT_LT(std::abs(open.s(k, 2, 1) - shorted.s(k, 2, 1)), 1e-12);
            EXPECT_NEAR(std::norm(open.s(k, 1, 1)) + std::norm(open.s(k, 2, 1)), 1.0, 1e-6);
        }
    }
}
