// Whole runs of the frequency-domain defined device: the refusals of its
// creation, and DC, AC and transient answers of port equations whose closed
// forms are worked out in each test.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

// The values of the only point of a text rawfile's only plot, by name.
std::vector<Cx> only_point(const char *netlist, std::vector<std::string> *names)
{
    std::vector<TextPlot> plots = run_plots(netlist);
    if (plots.size() != 1 || plots[0].points.size() != 1) {
        ADD_FAILURE() << netlist << ": " << plots.size() << " plots";
        return {};
    }
    *names = plots[0].names;
    return plots[0].points[0];
}

Cx value_of(const std::vector<std::string> &names, const std::vector<Cx> &point, const std::string &name)
{
    for (size_t i = 0; i < names.size() && i < point.size(); ++i)
        if (names[i] == name)
            return point[i];
    ADD_FAILURE() << "no " << name;
    return {};
}

} // namespace

// Every refusal of an instance names the parameter and ends the run before
// any analysis.
TEST(FddNetlists, CreationRefusalsNameTheirParameter)
{
    const std::string head = "V_Source:v1 1 0 Vdc=1\nR:r1 1 2 R=1k\n";
    struct Case {
        const char *instance, *message;
    } cases[] = {
        {"FDD:f1 2 0 3 I[1,0]=_sv(1,0)", "Number of terminals for an FDD must be even."},
        {"FDD:f1 2 0 I[1]=_sv(1,0)", "Improper dimension for `I'."},
        {"FDD:f1 2 0 I[1,0,0,0,0,0,0,0,0,0,0,0,0,0]=_sv(1,0)", "Improper dimension for `I'."},
        {"FDD:f1 2 0 I[2,0]=_sv(1,0)", "Improper dimension for `I'."},
        {"FDD:f1 2 0 I[1,0]=_sv(1,0) V[1,1]=_sv(1,1)", "Port equation cannot be both i and v type"},
        {"FDD:f1 2 0 3 0 I[1,0]=_sv(1,0)", "Port 2 is missing a corresponding equation."},
        {"FDD:f1 2 0 I[1,0]=2", "Expected a complex or real valued expression for parameter `I'."},
        {"FDD:f1 2 0 I[1,0]=_sv(1,0) Freq[0]=1e9", "Index of `Freq' should be positive."},
        {"FDD:f1 2 0 I[1,0]=_sv(1,0) Freq[1]=-1", "Value of `Freq' should not be negative."},
        {"FDD:f1 2 0 I[1,0]=_sv(1,0) Fss[1,1]=1 Fss[1,1]=2", "Parameter `Fss' cannot be repeated for same port."},
        {"FDD:f1 2 0 I[1,0]=_sv(1,0) Enable=\"x\"", "Expected a `yes'  or `no' for parameter `Enable'."},
        {"FDD:f1 2 0 I[1,0]=_sv(1,0) Trig[1]=1", "Trigger events (Trig, Ce) of an FDD are not available in this build."},
    };
    for (const Case &c : cases)
        expect_text_refused(head + c.instance + "\nDC:dc1\n", c.message, c.instance);
}

// A zero constant needs no equation: the port is a current port that takes
// no current, so the source's 1 V reaches node 2 through the resistor.
TEST(FddNetlists, ZeroConstantEquationLeavesThePortOpen)
{
    NetlistRun run;
    run_netlist_text("Options:opt0 ASCII_Rawfile=yes\nV_Source:v1 1 0 Vdc=1\nR:r1 1 2 R=1k\n"
                     "FDD:f1 2 0 I[1,0]=0\nDC:dc1\n",
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u);
    EXPECT_NEAR(plots[0].points[0][(size_t)column_index(plots[0], "2")].real(), 1.0, 1e-12);
}

// From 2 V through 1 kOhm into a 1 mS port: 1 V; port 2 drives three times
// that into 1 kOhm. Switched off, port 1 is open (node 2 at the source) and
// port 2 a short (node 3 at 0 V while r3 feeds it).
TEST(FddNetlists, DcPortEquationsAndTheDisabledDevice)
{
    struct Case {
        const char *netlist;
        double v2, v3, source_current;
    } cases[] = {
        {"dc_fdd_ports.net", 1.0, 3.0, -1e-3},
        {"dc_fdd_disabled.net", 2.0, 0.0, -2e-3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.netlist);
        std::vector<std::string> names;
        std::vector<Cx> point = only_point(c.netlist, &names);
        EXPECT_NEAR(value_of(names, point, "2").real(), c.v2, 1e-9);
        EXPECT_NEAR(value_of(names, point, "3").real(), c.v3, 1e-9);
        EXPECT_NEAR(value_of(names, point, "v1.i").real(), c.source_current, 1e-12);
    }
}

// 1e-3 v^2 behind 1 kOhm from 1 V: v^2 + v - 1 = 0, v = (sqrt 5 - 1) / 2
// (the _si of the current port adds 0); a port whose voltage is 500 times its
// own branch current is a 500 Ohm resistor: 1/3 V from 1 V through 1 kOhm.
TEST(FddNetlists, DcNonlinearPortAndCurrentReference)
{
    std::vector<std::string> names;
    std::vector<Cx> point = only_point("dc_fdd_nonlinear.net", &names);
    EXPECT_NEAR(value_of(names, point, "2").real(), (std::sqrt(5.0) - 1) / 2, 1e-9);
    EXPECT_NEAR(value_of(names, point, "3").real(), 1.0 / 3, 1e-9);
}

// Y = 1e-3 + j w 1e-9 at w = 1e6 behind 1 kOhm: V2 = 1 / (1 + 1000 Y) =
// 1 / (2 + j) = 0.4 - 0.2 j. The charge's derivative is its capacitance.
TEST(FddNetlists, AcChargeEquationIsACapacitance)
{
    std::vector<std::string> names;
    std::vector<Cx> point = only_point("ac_fdd_charge.net", &names);
    Cx v2 = value_of(names, point, "2");
    EXPECT_NEAR(v2.real(), 0.4, 1e-6);
    EXPECT_NEAR(v2.imag(), -0.2, 1e-6);
}

// A charge of 1 nF times the port voltage charges through 1 kOhm as
// 1 - exp(-t / 1 us); port 2 repeats port 1's 1 MHz sine 100 ns late (0
// before it), read from the stored history.
TEST(FddNetlists, TransientChargeAndDelayedPortVoltage)
{
    TranPlot charge = run_tran("tran_fdd_charge.net");
    int out = charge.column("out");
    ASSERT_GE(out, 0);
    ASSERT_GT(charge.points.size(), 100u);
    for (const std::vector<double> &p : charge.points)
        EXPECT_NEAR(p[(size_t)out], 1 - std::exp(-p[0] / 1e-6), 1e-4) << p[0];

    TranPlot delay = run_tran("tran_fdd_delay.net");
    int b = delay.column("b");
    ASSERT_GE(b, 0);
    ASSERT_GT(delay.points.size(), 1000u);
    for (const std::vector<double> &p : delay.points) {
        double t = p[0];
        double expected = t > 1e-7 ? std::sin(2 * M_PI * 1e6 * (t - 1e-7)) : 0.0;
        EXPECT_NEAR(p[(size_t)b], expected, 1e-4) << t;
    }
}

// Harmonic balance has no FDD model yet: the run is refused with the
// instance named instead of simulating the device as absent.
TEST(FddNetlists, HarmonicBalanceIsRefusedNamingTheInstance)
{
    expect_text_refused("V_Source:v1 1 0 V[1]=1\nR:r1 1 2 R=1k\nFDD:f1 2 0 I[1,0]=_sv(1,0)/1000\n"
                        "HB:hb1 Freq=1e6 Order=3\n",
                        "HB analysis: instance `f1' has no harmonic-balance model in this build.", "hb");
}

// Frequency-converting AC: port 2's equation at its Fss vector (1) reads
// port 1's AC component, so node b carries three times node a's 1 V (at
// twice the frequency); plain AC takes only the all-zero vectors and b
// stays at 0.
TEST(FddNetlists, FrequencyConvertingAcTakesTheFssEquations)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("ac_fdd_doubler.net", &output);
    ASSERT_EQ(plots.size(), 2u) << output;
    struct Case {
        size_t plot;
        Cx b;
    } cases[] = {{0, Cx(3, 0)}, {1, Cx(0, 0)}};
    for (const Case &c : cases) {
        const TextPlot &plot = plots[c.plot];
        ASSERT_EQ(plot.points.size(), 1u);
        Cx a = plot.points[0][(size_t)column_index(plot, "a")], b = plot.points[0][(size_t)column_index(plot, "b")];
        EXPECT_NEAR(std::abs(a - Cx(1, 0)), 0.0, 1e-9) << plot.name;
        EXPECT_NEAR(std::abs(b - c.b), 0.0, 1e-6) << plot.name;
    }
}
