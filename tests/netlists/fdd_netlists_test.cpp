// Whole runs of the frequency-domain defined device: the refusals of its
// creation, and DC, AC and transient answers of port equations whose closed
// forms are worked out in each test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
        {"FDD:f1 2 0 I[1,0]=_sv(1,0) Fss[1,1]=\"abc\"", "Expected a numeric array for parameter `Fss'."},
        {"FDD:f1 2 0 I[1,0]=_sv(1,0) Enable=\"x\"", "Expected a `yes'  or `no' for parameter `Enable'."},
        {"FDD:f1 2 0 I[1,0]=_sv(1,0) Trig[1]=_xcross(1,0,1) Trig=_xcross(1,0,0)", "Improper dimension for `Trig'."},
        {"FDD:f1 2 0 I[1,0]=_sv(1,0) Trig[32]=_xcross(1,0,1)", "Improper dimension for `Trig'."},
        {"FDD:f1 2 0 I[1,0]=_sv(1,0) Trig[1]=_xcross(1,0,1) Ce[1]=-1", "Value of `Ce' should be positive."},
        {"FDD:f1 2 0 I[1,0]=_sv(1,0)*_tn(2) Trig[1]=_xcross(1,0,1)", "trigger event number out of range"},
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

// The operating-point queries sum the DC derivatives of a port's equations
// of one stamp kind against one port: v^2/1000 behind 1 kOhm from 2 V
// settles at v = 1 (di_dv = 2e-3); port 2 = 3 v + 50 i (df_dv 3, df_di 50)
// into 1 kOhm, where i = -v3/1000: v3 = 3 / 1.05.
TEST(FddNetlists, OperatingPointQueriesSumTheDerivatives)
{
    std::vector<std::string> names;
    std::vector<Cx> point = only_point("dc_fdd_queries.net", &names);
    EXPECT_NEAR(value_of(names, point, "2").real(), 1.0, 1e-9);
    EXPECT_NEAR(value_of(names, point, "3").real(), 3 / 1.05, 1e-9);
    EXPECT_NEAR(value_of(names, point, "f1.di_dv[1,0,1]").real(), 2e-3, 1e-8);
    EXPECT_NEAR(value_of(names, point, "f1.df_dv[2,0,1]").real(), 3.0, 1e-6);
    EXPECT_NEAR(value_of(names, point, "f1.df_di[2,0,2]").real(), 50.0, 1e-5);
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

// Every port read of a transient, pointwise (the circuit holds no state): the
// source 2 + sin(w t) behind 1 kOhm into 1 mS/V a^2 gives (vin - a) = a^2,
// a = (sqrt(1 + 4 vin) - 1) / 2 (1 V at vin = 2); port 2 holds 3 a, the reads
// that are 0 in a transient adding nothing, and sends -3a mA through its
// branch, which port 3 draws from c: c = 3 a over 1 kOhm.
TEST(FddNetlists, TransientPortReadsFollowEveryPoint)
{
    TranPlot tran = run_tran("tran_fdd_port_reads.net");
    int a = tran.column("a"), b = tran.column("b"), c = tran.column("c");
    ASSERT_GE(std::min({a, b, c}), 0);
    ASSERT_GT(tran.points.size(), 100u);
    for (const std::vector<double> &p : tran.points) {
        double vin = 2 + std::sin(2 * M_PI * 1e6 * p[0]);
        double expected = (std::sqrt(1 + 4 * vin) - 1) / 2;
        EXPECT_NEAR(p[(size_t)a], expected, 1e-5) << p[0];
        EXPECT_NEAR(p[(size_t)b], 3 * expected, 3e-5) << p[0];
        EXPECT_NEAR(p[(size_t)c], 3 * expected, 3e-5) << p[0];
    }
}

// Harmonic balance under 1 V + 0.5 cos(wt + 30 deg), w = 2 pi 1 MHz: a copy
// of port 1's first harmonic reproduces it (amplitudes in, amplitudes out);
// the square of the first-harmonic amplitude lands at 2w, phase included, and
// nothing at the other harmonics; a _harm family is the DC term plus one copy
// per harmonic (a 1 mS conductance behind 1 kOhm halves every component); a
// charge at every harmonic is a 1 nF capacitor: 1 / (1 + j w RC).
TEST(FddNetlists, HarmonicBalanceCopiesSquaresAndExpandsHarm)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("hb_fdd_doubler.net", &output);
    ASSERT_EQ(plots.size(), 1u) << output;
    const TextPlot &plot = plots[0];
    ASSERT_EQ(plot.points.size(), 6u);
    Cx a1 = std::polar(0.5, M_PI / 6);
    double wRC = 2 * M_PI * 1e6 * 1e-6;
    auto at = [&](size_t h, const char *name) { return plot.points[h][(size_t)column_index(plot, name)]; };
    for (size_t h = 0; h < 6; ++h) {
        SCOPED_TRACE(h);
        Cx source = h == 0 ? Cx(1, 0) : h == 1 ? a1 : Cx(0, 0);
        EXPECT_NEAR(std::abs(at(h, "b") - (h == 1 ? a1 : Cx(0, 0))), 0.0, 1e-9);
        EXPECT_NEAR(std::abs(at(h, "c") - (h == 2 ? a1 * a1 : Cx(0, 0))), 0.0, 1e-9);
        EXPECT_NEAR(std::abs(at(h, "d") - 0.5 * source), 0.0, 1e-9);
        EXPECT_NEAR(std::abs(at(h, "q") - source / Cx(1, wRC * (double)h)), 0.0, 1e-6);
    }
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

namespace {

// The times at which a column of a transient plot changes, with its new value.
std::vector<std::pair<double, double>> changes(const TranPlot &plot, const char *name)
{
    std::vector<std::pair<double, double>> out;
    int column = plot.column(name);
    EXPECT_GE(column, 0) << name;
    double last = 0;
    for (const std::vector<double> &p : plot.points)
        if (column >= 0 && std::fabs(p[(size_t)column] - last) > 1e-9) {
            last = p[(size_t)column];
            out.emplace_back(p[0], last);
        }
    return out;
}

} // namespace

// A rising crossing of 0.5 by a 1 MHz sine, at 1/12 us + k us, is found
// between the two previous 10 ns grid points (80 and 90 ns: linear
// interpolation of the sine there gives 83.37 ns) and fires at the next
// (100 ns). On successive events _divn(1, 4, 0) gives 3, 2, 1, 0, 3 (the
// first event reloads), _tn counts them, the clocked port holds port 1's
// voltage at the event's grid point, sin(0.2 pi), and _tt is the event time.
TEST(FddNetlists, TriggerEventsClockTheirPortsAndCounters)
{
    TranPlot plot = run_tran("tran_fdd_triggers.net");
    const double grid = 1e-8;
    double s80 = std::sin(2 * M_PI * 0.08), s90 = std::sin(2 * M_PI * 0.09);
    double event = 0.08e-6 + grid * (0.5 - s80) / (s90 - s80);
    std::vector<double> divn = {3, 2, 1, 0, 3};
    std::vector<std::pair<double, double>> b = changes(plot, "b"), c = changes(plot, "c"), d = changes(plot, "d"),
                                           g = changes(plot, "g");
    ASSERT_EQ(b.size(), divn.size());
    ASSERT_EQ(c.size(), divn.size());
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(g.size(), divn.size());
    for (size_t k = 0; k < divn.size(); ++k) {
        double fires = 1e-7 + 1e-6 * (double)k;
        EXPECT_NEAR(b[k].first, fires, 1e-12) << k;
        EXPECT_EQ(b[k].second, divn[k]) << k;
        EXPECT_NEAR(c[k].first, fires, 1e-12) << k;
        EXPECT_EQ(c[k].second, (double)k + 1) << k;
        EXPECT_NEAR(g[k].second, (event + 1e-6 * (double)k) * 1e6, 1e-9) << k;
    }
    EXPECT_NEAR(d[0].first, 1e-7, 1e-12);
    EXPECT_NEAR(d[0].second, std::sin(2 * M_PI * 0.1), 1e-6);
}

// At each rising crossing of a 10 MHz sine (events k = 1, 2, ... at
// 10 ns + (k - 1) 100 ns): the LFSR seeded 1 with taps 0x60 shifts in the
// parity of bits 5 and 6 and shows bit 6 (the largest power of two in the
// taps); the shift register taking ones most significant bit first shows
// its word, 255, from the eighth event on.
TEST(FddNetlists, ClockedRegistersFollowTheirEvents)
{
    TranPlot plot = run_tran("tran_fdd_registers.net");
    std::vector<std::pair<double, double>> expected;
    unsigned state = 1, last = 0;
    for (int k = 1; k <= 30; ++k) {
        state = (state << 1) + (unsigned)__builtin_parity(0x60u & state);
        unsigned out = (state & 0x40u) != 0;
        double t = 1e-8 + 1e-7 * (k - 1);
        if (out != last && t < 2.05e-6)
            expected.emplace_back(t, out);
        last = out;
    }
    std::vector<std::pair<double, double>> lfsr = changes(plot, "b");
    ASSERT_EQ(lfsr.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(lfsr[k].first, expected[k].first, 1e-12) << k;
        EXPECT_EQ(lfsr[k].second, expected[k].second) << k;
    }
    std::vector<std::pair<double, double>> word = changes(plot, "c");
    ASSERT_EQ(word.size(), 1u);
    EXPECT_NEAR(word[0].first, 1e-8 + 7 * 1e-7, 1e-12);
    EXPECT_EQ(word[0].second, 255);
}

// A port at minus port 1's frequency carries the conjugate: its voltage is
// g conj(a) for a gain g = 3 + 2j and an input a = 1 at 30 degrees. A port
// whose Fss puts it at twice the AC frequency on a node the source holds at
// the AC frequency is a plan conflict that ends the run.
TEST(FddNetlists, LowerSidebandConjugatesAndAPlanConflictIsAnError)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("ac_fdd_lower_sideband.net", &output);
    ASSERT_EQ(plots.size(), 1u) << output;
    const TextPlot &plot = plots[0];
    Cx a = std::polar(1.0, M_PI / 6), g(3, 2);
    EXPECT_NEAR(std::abs(plot.points[0][(size_t)column_index(plot, "a")] - a), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(plot.points[0][(size_t)column_index(plot, "b")] - g * std::conj(a)), 0.0, 1e-6);

    expect_run({"ac_fdd_plan_conflict.net", 1, {"    Frequency plan error -- conflict at node a"}, {}});
}

// The _harm family follows each analysis's list: five copies at Order 5,
// three at Order 3 after it, each component halved by the 1 mS behind
// 1 kOhm; an equation at the seventh harmonic is warned of and not loaded.
TEST(FddNetlists, HarmFamilyFollowsEachOrderAndAnAbsentHarmonicIsWarned)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("hb_fdd_orders.net", &output);
    ASSERT_EQ(plots.size(), 2u) << output;
    EXPECT_NE(output.find("In FDD instance f2, harmonic index[7] is \n        not included in this analysis."),
              std::string::npos)
        << output;
    const size_t harmonics[] = {6, 4};
    for (size_t k = 0; k < 2; ++k) {
        const TextPlot &plot = plots[k];
        ASSERT_EQ(plot.points.size(), harmonics[k]) << plot.name;
        for (size_t h = 0; h < harmonics[k]; ++h) {
            Cx source = h == 0 ? Cx(1, 0) : h == 1 ? Cx(0.5, 0) : Cx(0, 0);
            EXPECT_NEAR(std::abs(plot.points[h][(size_t)column_index(plot, "d")] - 0.5 * source), 0.0, 1e-9)
                << plot.name << " " << h;
            EXPECT_NEAR(std::abs(plot.points[h][(size_t)column_index(plot, "b")]), 0.0, 1e-12) << plot.name << " " << h;
        }
    }
}

// A 1 MHz sine falls through 0.5 at 5/12 us (between the 10 ns grid points
// 410 and 420 ns, found at 430 ns) and rises through it at 1/12 us (found at
// 100 ns), every 1 us. Direction -1 fires only on the falls, direction 0 on
// both; _to is 1 only at the grid point where its trigger fired, and _tt of
// the falling trigger is the crossing interpolated between 410 and 420 ns.
TEST(FddNetlists, CrossingDirectionsAndTheOccurrenceFlag)
{
    TranPlot plot = run_tran("tran_fdd_directions.net");
    std::vector<std::pair<double, double>> falls = changes(plot, "b"), both = changes(plot, "c"),
                                           flag = changes(plot, "d"), time = changes(plot, "g");
    ASSERT_EQ(falls.size(), 3u);
    ASSERT_EQ(both.size(), 6u);
    ASSERT_EQ(flag.size(), 12u);
    ASSERT_EQ(time.size(), 3u);
    double s410 = std::sin(2 * M_PI * 0.41), s420 = std::sin(2 * M_PI * 0.42);
    double crossing = 0.41 + 0.01 * (s410 - 0.5) / (s410 - s420); // us
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        double fall = 0.43e-6 + 1e-6 * (double)k, rise = 0.1e-6 + 1e-6 * (double)k;
        EXPECT_NEAR(falls[k].first, fall, 1e-12);
        EXPECT_EQ(falls[k].second, (double)k + 1);
        EXPECT_NEAR(both[2 * k].first, rise, 1e-12);
        EXPECT_NEAR(both[2 * k + 1].first, fall, 1e-12);
        EXPECT_EQ(both[2 * k + 1].second, 2.0 * (double)k + 2);
        for (size_t e = 0; e < 2; ++e) {
            const auto &on = flag[4 * k + 2 * e], &off = flag[4 * k + 2 * e + 1];
            EXPECT_NEAR(on.first, e ? fall : rise, 1e-12);
            EXPECT_EQ(on.second, 1.0);
            EXPECT_NEAR(off.first, on.first + 1e-8, 1e-12);
            EXPECT_EQ(off.second, 0.0);
        }
        EXPECT_NEAR(time[k].second, crossing + (double)k, 1e-9);
    }
}

// Rising crossings of a 10 MHz sine clock registers of length 4 at events
// k = 1, 2, ... (10 ns + (k - 1) 100 ns). Taking the event count's lowest bit
// (1, 0, 1, 0) serially, the least-significant-first word is 0101 = 5 and the
// most-significant-first word 1010 = 10, both from the fourth event on.
// Loaded in parallel at every fourth event, 3 = 0011 shifts out 1, 1, 0, 0
// least significant bit first and 0, 0, 1, 1 most significant bit first;
// 16 has a bit at the length and loads as all ones.
TEST(FddNetlists, ShiftRegisterModes)
{
    TranPlot plot = run_tran("tran_fdd_shift_modes.net");
    auto event = [](int k) { return 1e-8 + 1e-7 * (k - 1); };
    using Changes = std::vector<std::pair<double, double>>;
    struct Case {
        const char *node;
        Changes expected;
    } cases[] = {
        {"b", {{event(4), 5}}},
        {"c", {{event(4), 10}}},
        {"d", {{event(4), 1}, {event(6), 0}, {event(8), 1}, {event(10), 0}, {event(12), 1}}},
        {"h", {{event(6), 1}, {event(8), 0}, {event(10), 1}, {event(12), 0}}},
        {"g", {{event(4), 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        Changes got = changes(plot, c.node);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_NEAR(got[k].first, c.expected[k].first, 1e-12) << k;
            EXPECT_EQ(got[k].second, c.expected[k].second) << k;
        }
    }
}

// The phase-frequency detector's outputs are the fractions of each 10 ns
// step during which up or down was active: summed over the steps they give
// the 0.3 us between the interpolated crossings of a and b in each period.
// Up starts at (90 ns - t_a) / 10 ns in the step where a's event is found.
TEST(FddNetlists, PhaseFrequencyDetectorFractions)
{
    TranPlot plot = run_tran("tran_fdd_phase_freq.net");
    const double h = 1e-8;
    int time = plot.column("time"), u1 = plot.column("u1"), w1 = plot.column("w1"), u2 = plot.column("u2"),
        w2 = plot.column("w2");
    ASSERT_TRUE(time >= 0 && u1 >= 0 && w1 >= 0 && u2 >= 0 && w2 >= 0);
    double s80 = std::sin(2 * M_PI * 0.08), s90 = std::sin(2 * M_PI * 0.09);
    double ta = 0.08e-6 + h * (0.5 - s80) / (s90 - s80);
    double up[3] = {}, down[3] = {};
    for (const std::vector<double> &p : plot.points) {
        EXPECT_EQ(p[(size_t)w1], 0.0);
        EXPECT_EQ(p[(size_t)u2], 0.0);
        size_t period = std::min<size_t>((size_t)(p[(size_t)time] / 1e-6), 2);
        up[period] += p[(size_t)u1] * h;
        down[period] += p[(size_t)w2] * h;
        if (std::fabs(p[(size_t)time] - 1e-7) < 1e-12) {
            EXPECT_NEAR(p[(size_t)u1], (0.09e-6 - ta) / h, 1e-6);
        }
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(up[k], 0.3e-6, 1e-12) << k;
        EXPECT_NEAR(down[k], 0.3e-6, 1e-12) << k;
    }
}

// A port equation written as a carrier reference of one index (first index
// -1) loads in a transient and in AC, never in a plain DC: 1 kOhm into a
// 1 mS port halves the source in AC and transient, and leaves it whole in DC.
TEST(FddNetlists, CarrierReferencesLoadInAcAndTransientOnly)
{
    std::vector<std::string> names;
    std::vector<Cx> dc = only_point("dc_fdd_carrier.net", &names);
    EXPECT_NEAR(value_of(names, dc, "a").real(), 1.0, 1e-12);
    std::vector<Cx> ac = only_point("ac_fdd_carrier.net", &names);
    EXPECT_NEAR(std::abs(value_of(names, ac, "a") - 0.5), 0.0, 1e-12);
    TranPlot tran = run_tran("tran_fdd_carrier.net");
    int a = tran.column("a");
    ASSERT_GE(a, 0);
    ASSERT_FALSE(tran.points.empty());
    for (const std::vector<double> &p : tran.points)
        EXPECT_NEAR(p[(size_t)a], 0.5, 1e-9) << p[0];
}

// (2 V at 45 degrees - x) / 1 kOhm = 1 mS x + 4 mS/V^2 x^3 for the
// first-harmonic phasor x: the root that Newton reaches from half the source
// (worked in the test), found by the harmonic balance in a few steps.
TEST(FddNetlists, HarmonicBalanceNewtonOnACubicPort)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("hb_fdd_cubic.net", &output);
    ASSERT_EQ(plots.size(), 1u) << output;
    const Cx source = std::polar(2.0, M_PI / 4);
    Cx x = source / 2.0;
    for (int k = 0; k < 50; ++k)
        x -= ((x - source) / 1000.0 + 1e-3 * x + 4e-3 * x * x * x) / (1e-3 + 1e-3 + 12e-3 * x * x);
    ASSERT_GE(plots[0].points.size(), 2u);
    Cx a = plots[0].points[1][(size_t)column_index(plots[0], "a")];
    EXPECT_NEAR(std::abs(a - x), 0.0, 1e-9);
    size_t at = output.find("Newton steps");
    ASSERT_NE(at, std::string::npos) << output;
    size_t start = output.rfind(' ', at - 2);
    int steps = std::atoi(output.c_str() + start + 1);
    EXPECT_GE(steps, 1);
    EXPECT_LE(steps, 10) << output;
}

// The small-signal mixer pass of a pumped FDD multiplier: with
// i3(t) = Re{k A1 v2(t) e^(jwt)} and v2(t) = Re{vs e^(j ws t)}, port 3 draws
// k A1 vs / 2 at w + ws and k A1 conj(vs) / 2 at w - ws (k = 1 mS/V, A1 the
// pump's 0.5 V at 30 degrees), read as -1 kOhm times that; port 4 reads v2
// 1 us late, so vs turns by e^(-j ws 1 us) first. The tone's own sideband
// carries vs, the pump's harmonics convert nothing else.
TEST(FddNetlists, SmallSignalMixerConvertsThroughThePump)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("hb_fdd_mixer.net", &output);
    ASSERT_EQ(plots.size(), 2u) << output;
    const TextPlot &plot = plots[1];
    ASSERT_GE(plot.points.size(), 3u) << output;
    const Cx vs(1e-3, 2e-3), a1 = std::polar(0.5, M_PI / 6), turn = std::polar(1.0, -2 * M_PI * 1e5 * 1e-6);
    const double k = 1e-3, r = 1000;
    const size_t freq = (size_t)column_index(plot, "freq"), rf = (size_t)column_index(plot, "rf"),
                 o3 = (size_t)column_index(plot, "o3"), o4 = (size_t)column_index(plot, "o4");
    for (size_t i = 0; i < plot.points.size(); ++i) {
        const std::vector<Cx> &p = plot.points[i];
        SCOPED_TRACE(p[freq].real());
        Cx e3 = 0.0, e4 = 0.0, erf = 0.0;
        if (std::fabs(p[freq].real() - 1e5) < 1e-3)
            erf = vs;
        else if (std::fabs(p[freq].real() - 1.1e6) < 1e-3)
            e3 = -r * k * a1 * vs / 2.0, e4 = -r * k * a1 * vs * turn / 2.0;
        else if (std::fabs(p[freq].real() - 0.9e6) < 1e-3)
            e3 = -r * k * a1 * std::conj(vs) / 2.0, e4 = -r * k * a1 * std::conj(vs * turn) / 2.0;
        EXPECT_NEAR(std::abs(p[rf] - erf), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(p[o3] - e3), 0.0, 1e-9);
        EXPECT_NEAR(std::abs(p[o4] - e4), 0.0, 1e-9);
    }
}

// _get_fnom_freq gives the analysis frequency nearest h times a carrier
// (Freq[1] = 1.0000005 MHz, within the list's tolerance of 1 and 2 MHz):
// port 1's voltage 1e-6 x 1 MHz + 10 x 1e-6 x 2 MHz = 21 V. A reference to a
// port the instance lacks is warned of at set-up and reads 0: port 2 stays a
// 1 mS conductance across the 2 V source.
TEST(FddNetlists, NominalCarrierFrequencyAndAPortBeyondThePorts)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("hb_fdd_fnom.net", &output);
    ASSERT_EQ(plots.size(), 1u) << output;
    const std::vector<Cx> &dc = plots[0].points.at(0);
    EXPECT_NEAR(std::abs(dc[(size_t)column_index(plots[0], "b")] - 21.0), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(dc[(size_t)column_index(plots[0], "vc.i")] - (-2e-3)), 0.0, 1e-12);
    EXPECT_NE(output.find("In evaluating FDD instance `f1' which has only  2 ports,\n    a port 3 was referenced."),
              std::string::npos)
        << output;
}

// A voltage port's branch current is named after the instance and the port:
// port 2 holds 3 V across 1 kOhm, its branch carries -3 mA as "f1.i2".
TEST(FddNetlists, VoltagePortBranchIsNamedAfterItsPort)
{
    std::vector<std::string> names;
    std::vector<Cx> point = only_point("dc_fdd_branch.net", &names);
    EXPECT_NEAR(value_of(names, point, "3").real(), 3.0, 1e-9);
    EXPECT_NEAR(value_of(names, point, "f1.i2").real(), -3e-3, 1e-12);
}
