// AC sweeps, S-, Y- and Z-parameters and group delay against closed forms.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "../output/file_text.h"
#include "ac_fixture.h"
#include "param_values.h"
#include "two_port_chain.h"
#include "output/output.h"
#include "qcl/qcl.h"
#include "sym/sym.h"

using namespace ac_test;
using namespace two_port;

namespace {

constexpr double kTwoPi = 6.283185307179586;

std::vector<double> linear_sweep(double start, double stop, int points)
{
    std::vector<double> f;
    for (int i = 0; i < points; ++i)
        f.push_back(start + (stop - start) * i / (points - 1));
    return f;
}

std::vector<double> log_sweep(double start, double stop, int points)
{
    std::vector<double> f;
    for (int i = 0; i < points; ++i)
        f.push_back(start * std::pow(stop / start, double(i) / (points - 1)));
    return f;
}

void expect_phasor(Cx actual, Cx expected)
{
    EXPECT_NEAR(std::abs(actual), std::abs(expected), 1e-9 * std::abs(expected));
    EXPECT_NEAR(std::arg(actual), std::arg(expected), 1e-9 * std::max(1.0, std::fabs(std::arg(expected))));
}

} // namespace

namespace {

// A second kind whose AC load fails and reports nothing itself.
int failing_ac_load(ModelKnot *) { return 3; }

} // namespace

// The failure status of a kind's AC load reaches the analysis, which reports
// it naming the kind and ends the point with an error.
TEST_F(AcFixture, FailingDeviceLoadEndsThePointWithAnError)
{
    CktDevDescriptor failing_table = {.AC_Load = failing_ac_load};
    DeviceDescriptor failing_kind{};
    failing_kind.name = "Failing";
    failing_kind.analysisTable = &failing_table;
    ModelKnot failing{};
    failing.descriptor = &failing_kind;
    InstKnot failing_instance{};
    failing_instance.model = &failing;
    failing.first_instance = &failing_instance;
    ModelKnot *both[2] = {&anchor, &failing};
    data.ModelKnots = both;
    gDeviceCount = 2;
    circuit(2, 1, {V(1, 0, 1.0, 3), R(1, 2, 1e3), C(2, 0, 1e-9)});
    AcAnalysisData ac;
    ac.name = "AC1";
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = acSolvePoint(&ac, 1e3);
    std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_GE(status, 4);
    EXPECT_GE(data.ErrorLevel, 4);
    EXPECT_NE(printed.find("The AC_Load entry of the `Failing' devices failed (status 3)."), std::string::npos)
        << printed;
    data.ModelKnots = anchors;
    gDeviceCount = 1;
}

TEST_F(AcFixture, RcLowPassOverLinearAndLogarithmicSweeps)
{
    const double r = 1e3, c = 1e-9;
    circuit(2, 1, {V(1, 0, 1.0, 3), R(1, 2, r), C(2, 0, c)});
    AcAnalysisData ac;
    ac.name = "AC1";
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    for (const auto &sweep : {linear_sweep(1e3, 1e6, 7), log_sweep(10, 1e8, 15)})
        for (double f : sweep) {
            ASSERT_EQ(acSolvePoint(&ac, f), 0);
            expect_phasor(v(2), 1.0 / Cx(1.0, kTwoPi * f * r * c));
            // The source branch carries the current that leaves its positive node.
            expect_phasor(v(3), -(v(1) - v(2)) / r);
        }
}

TEST_F(AcFixture, SeriesRlcResonatorVoltageAcrossTheCapacitor)
{
    const double r = 10, l = 1e-6, c = 1e-9;
    circuit(3, 2, {V(1, 0, 2.0, 4), R(1, 2, r), L(2, 3, l, 5), C(3, 0, c)});
    AcAnalysisData ac;
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    double f0 = 1 / (kTwoPi * std::sqrt(l * c));
    for (double f : log_sweep(f0 / 100, f0 * 100, 21)) {
        ASSERT_EQ(acSolvePoint(&ac, f), 0);
        double w = kTwoPi * f;
        Cx zc = 1.0 / Cx(0, w * c);
        expect_phasor(v(3), 2.0 * zc / (r + Cx(0, w * l) + zc));
    }
    ASSERT_EQ(acSolvePoint(&ac, f0), 0);
    // At resonance the capacitor voltage is Q times the drive, lagging by 90 degrees.
    expect_phasor(v(3), Cx(0, -2.0 * std::sqrt(l / c) / r));
}

struct TwoPortCase {
    const char *name;
    std::vector<Element> elements; // port 1 at node 1, port 2 at the last node
    int nodes, branches;
    Abcd (*chain)(double w);
};

TEST_F(AcFixture, TwoPortSParametersMatchTheChainMatrixForEqualAndUnequalReferences)
{
    const double k = std::pow(10.0, 6.0 / 20), z0 = 50;
    const double rshunt = z0 * (k + 1) / (k - 1), rseries = z0 * (k * k - 1) / (2 * k);
    const double c1 = 3.1831e-12, l2 = 1.5915e-8; // a 3rd-order low-pass near 1 GHz
    std::vector<TwoPortCase> cases = {
        {"series resistor", {R(1, 2, 75)}, 2, 0, [](double) { return series(75.0); }},
        {"shunt capacitor", {C(1, 0, 2e-12)}, 1, 0, [](double w) { return shunt(Cx(0, w * 2e-12)); }},
        {"pi attenuator", {R(1, 0, rshunt), R(1, 2, rseries), R(2, 0, rshunt)}, 2, 0,
         [](double) {
             double k = std::pow(10.0, 6.0 / 20), z0 = 50;
             double rs = z0 * (k + 1) / (k - 1), rr = z0 * (k * k - 1) / (2 * k);
             return shunt(1 / rs) * series(rr) * shunt(1 / rs);
         }},
        {"LC low-pass", {C(1, 0, c1), L(1, 2, l2, 3), C(2, 0, c1)}, 2, 1,
         [](double w) {
             return shunt(Cx(0, w * 3.1831e-12)) * series(Cx(0, w * 1.5915e-8)) * shunt(Cx(0, w * 3.1831e-12));
         }},
    };
    const std::pair<Cx, Cx> references[] = {{50.0, 50.0}, {50.0, 75.0}, {Cx(25, 10), Cx(100, -30)}};
    for (const TwoPortCase &tc : cases)
        for (auto [z1, z2] : references) {
            SCOPED_TRACE(std::string(tc.name) + " z1=" + std::to_string(z1.real()) + " z2=" + std::to_string(z2.real()));
            TearDown();
            SetUp();
            std::vector<Element> elements = tc.elements;
            elements.push_back(P(1, 0, 1, z1));
            elements.push_back(P(tc.nodes, 0, 2, z2));
            circuit(tc.nodes, tc.branches, elements);
            AcAnalysisData ac;
            ac.is_ac = 0;
            ac.name = "SP1";
            ASSERT_EQ(acPrepareAnalysis(&ac), 0);
            EXPECT_EQ(ac.CalcS, 1);
            for (double f : {1e6, 3e8, 1e9, 2.5e9}) {
                ASSERT_EQ(acSolvePoint(&ac, f), 0);
                S2 s = abcd_to_s(tc.chain(kTwoPi * f), z1, z2);
                // Drive-major: entry [d * 2 + k] is the response at k to a drive at d.
                expect_close(ac.S[0], s.s11);
                expect_close(ac.S[1], s.s21);
                expect_close(ac.S[2], s.s12);
                expect_close(ac.S[3], s.s22);
                expect_close(ac.zref[0], z1);
                expect_close(ac.zref[1], z2);
            }
        }
    (void)rshunt;
    (void)rseries;
}

TEST_F(AcFixture, OnePortTerminatedInTheConjugateReferenceIsMatched)
{
    const Cx z(30, 40);
    const double f = 1e8, w = kTwoPi * f;
    // Z* = 30 - j40: a resistor in series with a capacitor of reactance -40 ohm.
    circuit(2, 0, {P(1, 0, 1, z), R(1, 2, 30), C(2, 0, 1 / (w * 40))});
    AcAnalysisData ac;
    ac.is_ac = 0;
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    ASSERT_EQ(acSolvePoint(&ac, f), 0);
    EXPECT_LT(std::abs(ac.S[0]), 1e-12);
}

TEST_F(AcFixture, YAndZParametersOfSeriesAndShuntResistors)
{
    circuit(2, 0, {R(1, 2, 40), R(2, 0, 10), P(1, 0, 1, 50.0), P(2, 0, 2, 50.0)});
    AcAnalysisData ac;
    ac.is_ac = 0;
    ac.CalcY = ac.CalcZ = 1;
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    EXPECT_EQ(ac.CalcS, 0); // only what was asked for
    ASSERT_EQ(acSolvePoint(&ac, 1e6), 0);
    // Y of the tee: series 40 ohm, shunt 10 ohm at port 2.
    expect_close(ac.Y[0], 1.0 / 40);
    expect_close(ac.Y[1], -1.0 / 40);
    expect_close(ac.Y[2], -1.0 / 40);
    expect_close(ac.Y[3], 1.0 / 40 + 1.0 / 10);
    expect_close(ac.Z[0], 50.0);
    expect_close(ac.Z[1], 10.0);
    expect_close(ac.Z[2], 10.0);
    expect_close(ac.Z[3], 10.0);
}

TEST_F(AcFixture, ActivePortsSelectTheDriveModes)
{
    circuit(3, 0, {R(1, 2, 10), R(2, 3, 10), P(1, 0, 1, 50.0), P(2, 0, 2, 50.0), P(3, 0, 3, 50.0)});
    struct Case {
        int calcY;
        std::vector<int> active;
        std::vector<int> modes;
    } cases[] = {
        {0, {}, {2, 2, 2}},
        {0, {2}, {0, 2, 0}},
        {1, {2}, {1, 2, 1}},
    };
    for (const Case &c : cases) {
        AcAnalysisData ac;
        ac.is_ac = 0;
        ac.CalcY = c.calcY;
        ac.active_ports = c.active;
        ASSERT_EQ(acPrepareAnalysis(&ac), 0);
        EXPECT_EQ(ac.drive_mode, c.modes);
    }
    // An undriven port's column stays empty; a driven one is measured.
    AcAnalysisData ac;
    ac.is_ac = 0;
    ac.active_ports = {2};
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    ASSERT_EQ(acSolvePoint(&ac, 1e6), 0);
    EXPECT_EQ(ac.S[0], Cx(0.0));
    EXPECT_NE(ac.S[1 * 3 + 1], Cx(0.0));
}

TEST_F(AcFixture, SParameterAnalysisWithoutPortsOrWithDuplicateNumbersIsRefused)
{
    circuit(2, 0, {R(1, 2, 10), P(1, 0, 1, 50.0), P(2, 0, 1, 50.0)});
    AcAnalysisData ac;
    ac.is_ac = 0;
    EXPECT_EQ(acPrepareAnalysis(&ac), 5);
    data.PortList = nullptr;
    AcAnalysisData none;
    none.is_ac = 0;
    EXPECT_EQ(acPrepareAnalysis(&none), 5);
}

TEST_F(AcFixture, GroupDelayOfTheLcLowPassFollowsTheDerivativeOfItsPhase)
{
    const double c = 3.1831e-12, l = 1.5915e-8, z0 = 50;
    circuit(2, 1, {C(1, 0, c), L(1, 2, l, 3), C(2, 0, c), P(1, 0, 1, z0), P(2, 0, 2, z0)});
    AcAnalysisData ac;
    ac.is_ac = 0;
    ac.CalcGroupDelay = 1;
    ac.GroupDelayAperture = 1e-5;
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    for (double f : {1e8, 5e8, 1e9, 1.5e9}) {
        ASSERT_EQ(acSolvePoint(&ac, f), 0);
        double w = kTwoPi * f;
        // S21 = 2 z0 / Delta with Delta = A z0 + B + C z0^2 + D z0 of the
        // ladder; the delay is Im(Delta' / Delta) with Delta' its derivative.
        Cx jw(0, w);
        Cx A = 1.0 + jw * jw * l * c, B = jw * l, C = 2.0 * jw * c + jw * jw * jw * l * c * c, D = A;
        Cx dA = 2.0 * Cx(0, 1) * jw * l * c, dB = Cx(0, l), dC = 2.0 * Cx(0, c) + 3.0 * Cx(0, 1) * jw * jw * l * c * c;
        Cx delta = A * z0 + B + C * z0 * z0 + D * z0, ddelta = dA * z0 + dB + dC * z0 * z0 + dA * z0;
        double delay = (ddelta / delta).imag();
        EXPECT_NEAR(ac.group_delay[1], delay, 1e-7 * std::fabs(delay)) << f;
        // The point's S stays that of the frequency itself.
        expect_close(ac.S[1], 2.0 * z0 / delta);
    }
}

TEST_F(AcFixture, FloatingNodeSolvesWithAVirtualResistanceAndAParallelSourceLoopIsSingular)
{
    // Node 3 touches nothing at all: the conductance to ground ties it down.
    circuit(3, 1, {V(1, 0, 1.0, 4), R(1, 2, 1e3), C(2, 0, 1e-9)});
    AcAnalysisData ac;
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    ASSERT_EQ(acSolvePoint(&ac, 1e5), 0);
    expect_phasor(v(2), 1.0 / Cx(1.0, kTwoPi * 1e5 * 1e3 * 1e-9));
    EXPECT_EQ(v(3), Cx(0.0));
}

TEST_F(AcFixture, ParallelVoltageSourcesEndWithTheSingularMatrixErrorAndNoNumbers)
{
    circuit(1, 2, {V(1, 0, 1.0, 2), V(1, 0, 2.0, 3), R(1, 0, 50)});
    AcAnalysisData ac;
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    EXPECT_EQ(acSolvePoint(&ac, 1e6), spSINGULAR);
    EXPECT_EQ(ac_unknown_name(3), "branch 2");
    // With the circuit's branch-name table (numbered from 1, as set-up fills
    // it) the message names the source's own branch.
    CircuitData *c = gCircuit;
    char *names[3] = {nullptr, StringSave("v1.i"), StringSave("v2.i")};
    c->BranchNames = names;
    EXPECT_EQ(ac_unknown_name(2), "v1.i");
    EXPECT_EQ(ac_unknown_name(3), "v2.i");
    c->BranchNames = nullptr;
    qcl_free(names[1]);
    qcl_free(names[2]);
}

// A whole run of the AC component at a fixed Freq: the point is written with
// the node voltages as complex values.
TEST_F(AcFixture, AcRunWritesTheNodeVoltagesOfItsPoint)
{
    reinit_output();
    std::string path = std::string("ac_run.raw");
    int handle = out_open_data(nullptr, path.c_str(), "rc.net", 1, 15, 0);
    ASSERT_GE(handle, 0);
    out_select_handle(handle);
    const double r = 1e3, c = 1e-9, f = 1e5;
    circuit(2, 1, {V(1, 0, 1.0, 3), R(1, 2, r), C(2, 0, c)});
    ip_pvalue freq = real_value(f);
    AnalysisParamView view{3, "Freq", &freq, 0};
    char *error = nullptr;
    AcAnalysisData *record = acCreateAnalysisFromViews("AC1", 1, 1, &view, &error);
    ASSERT_NE(record, nullptr);
    Analysis analysis{0x8360, const_cast<char *>("AC1"), &data, record, nullptr, 0, nullptr, nullptr, 1, 0, 0};
    ASSERT_EQ(acSetUpAnalysis(&analysis), 0);
    acDoAnalysis(&analysis, nullptr, "AC1[1]", "", 1);
    out_close_all_data(15);
    EXPECT_LT(data.ErrorLevel, 4);
    std::vector<RawPlotText> plots = read_plots(path);
    ASSERT_FALSE(plots.empty()) << path;
    const std::vector<std::string> &values = plots[0].point;
    ASSERT_GE(values.size(), 2u) << path;
    // Node 2 is the second value: "re,im".
    Cx expected = 1.0 / Cx(1.0, kTwoPi * f * r * c);
    std::string v2 = values[1];
    size_t comma = v2.find(',');
    ASSERT_NE(comma, std::string::npos) << v2;
    expect_close(Cx(std::stod(v2.substr(0, comma)), std::stod(v2.substr(comma + 1))), expected);
    acFreeData(record);
    reinit_output();
    std::remove(path.c_str());
}

// An S_Param run with File: one record per frequency with the driven
// columns, S11 S21 S12 S22 for a two-port, closed by "END".
TEST_F(AcFixture, SParameterRunWritesTheOptionLineFile)
{
    reinit_output();
    std::string raw = std::string("sp_run.raw");
    std::string s2p = std::string("sp_run.s2p");
    int handle = out_open_data(nullptr, raw.c_str(), "atten.net", 1, 15, 0);
    ASSERT_GE(handle, 0);
    out_select_handle(handle);
    circuit(2, 0, {R(1, 2, 50), P(1, 0, 1, 50.0), P(2, 0, 2, 50.0)});
    ip_pvalue freq = real_value(1e6), file = text_value(s2p.c_str());
    AnalysisParamView views[] = {{3, "Freq", &freq, 0}, {7, "File", &file, 0}};
    char *error = nullptr;
    AcAnalysisData *record = acCreateAnalysisFromViews("SP1", 0, 2, views, &error);
    ASSERT_NE(record, nullptr);
    Analysis analysis{0x8468, const_cast<char *>("SP1"), &data, record, nullptr, 0, nullptr, nullptr, 1, 0, 0};
    acDoAnalysis(&analysis, nullptr, "SP1[1]", "", 1);
    out_close_all_data(15);
    std::string content = read_file(s2p);
    // A 50-ohm series resistor between 50-ohm ports: S11 = 1/3, S21 = 2/3.
    size_t data_line = content.find("DATA S RI\n");
    ASSERT_NE(data_line, std::string::npos) << content;
    std::istringstream values(content.substr(data_line + 10));
    double f, s[8];
    values >> f;
    for (double &x : s)
        values >> x;
    EXPECT_DOUBLE_EQ(f, 1e6);
    EXPECT_NEAR(s[0], 1.0 / 3, 1e-6);
    EXPECT_NEAR(s[2], 2.0 / 3, 1e-6);
    EXPECT_NEAR(s[4], 2.0 / 3, 1e-6);
    EXPECT_NEAR(s[6], 1.0 / 3, 1e-6);
    EXPECT_NE(content.find("END"), std::string::npos);
    acFreeData(record);
    reinit_output();
    std::remove(raw.c_str());
    std::remove(s2p.c_str());
}

// An infinite drive reaches the solution: the point still ends, and a
// warning names the analysis, the unknown and the frequency. (A matrix
// entry that is not a number ends as a singular matrix instead.)
TEST_F(AcFixture, NonFiniteResultsAreReportedWithAWarning)
{
    circuit(2, 1, {V(1, 0, HUGE_VAL, 3), R(1, 2, 1e3), R(2, 0, 1e3)});
    AcAnalysisData ac;
    ac.name = "AC1";
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    ClearErrors();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    acSolvePoint(&ac, 1e3);
    FlushWarningMessages();
    std::string text = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("AC analysis `AC1': node 1 is not finite at 1 kHz."), std::string::npos) << text;
}
