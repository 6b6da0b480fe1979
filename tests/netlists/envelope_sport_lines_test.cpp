// S_Ports of 2m ports named as lines in envelope analysis: fitted as m
// lines (coupled or not) beside each carrier, with their far ends numbered
// in order (port m + i) or in reverse (port 2m - 1 - i), each line's far end
// sees the incident envelope one delay later, turned by the line's phase at
// the carrier. Every expected value is the closed form of the lines or of
// the coupled pair's even and odd modes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "env_run.h"
#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

constexpr double kCarrier = 2.0 * M_PI * 1.05e8;

std::string netlist(const char *file) { return slurp(std::string(ZV_TEST_DATA_DIR) + "/" + file); }

// `text` with every `from` replaced by `to`, in the order given; each
// `from` must be there unless `optional`.
std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>> &pairs,
                     bool optional = false)
{
    for (const auto &p : pairs) {
        size_t at = text.find(p.first);
        if (!optional) {
            EXPECT_NE(at, std::string::npos) << p.first;
        }
        for (; at != std::string::npos; at = text.find(p.first, at + p.second.size()))
            text.replace(at, p.first.size(), p.second);
    }
    return text;
}

// The S entries of the far ends moved from the reversed numbering (line 1
// ends at port 4, line 2 at port 3) to the one in order (line 1 at port 3,
// line 2 at port 4). Through a placeholder, as the two sets swap.
std::string in_order(const std::string &text)
{
    return replaced(text, {{"S[1,4]", "S[1,X]"}, {"S[4,1]", "S[X,1]"}, {"S[2,3]", "S[2,Y]"}, {"S[3,2]", "S[Y,2]"},
                           {"S[1,3]", "S[1,4]"}, {"S[3,1]", "S[4,1]"}, {"S[2,4]", "S[2,3]"}, {"S[4,2]", "S[3,2]"},
                           {"S[1,X]", "S[1,3]"}, {"S[X,1]", "S[3,1]"}, {"S[2,Y]", "S[2,4]"}, {"S[Y,2]", "S[4,2]"}},
                    true);
}

// The same S_Port with every port's second terminal on a node held at 1 V
// DC (fixed at every carrier): the lines run between their terminals as on
// ground.
std::string on_reference(const std::string &text, const std::string &instance)
{
    return replaced(text, {{"S_Port:" + instance + " a 0 b 0 c 0 d 0",
                            "V_Source:vr r 0 Vdc=1\nS_Port:" + instance + " a r b r c r d r"}});
}

struct Numbering {
    const char *name;
    std::string text;
    const char *far1, *far2; // the far-end nodes of conductors 1 and 2
};

std::vector<Numbering> numberings(const char *file, const char *instance)
{
    const std::string text = netlist(file);
    return {{"far ends reversed", text, "d", "c"},
            {"far ends in order", in_order(text), "c", "d"},
            {"reversed, on a reference node", on_reference(text, instance), "d", "c"}};
}

// A step of the carrier's envelope just after t = 0 (0 before, `v` after).
auto step(double v)
{
    return [v](double t) { return t <= 1e-12 ? 0.0 : v; };
}

// The near-end voltage of a line of impedance z0 and delay T between 50 Ohm
// ends driven by the source envelope v: the launched wave a0 = z0 / (50 +
// z0) v, and each return after 2nT, reflected by g = (50 - z0) / (50 + z0)
// at the far end and again at the source: a0(t) + (1 + g) sum_n g^(2n-1)
// z^2n a0(t - 2nT).
template <typename Source> Cx near_end(double z0, double T, Source v, double t)
{
    const double g = (50.0 - z0) / (50.0 + z0), launch = z0 / (50.0 + z0);
    const Cx z2 = std::exp(Cx(0.0, -2.0 * kCarrier * T));
    Cx sum = launch * v(t), turn = z2;
    double weight = g;
    for (int n = 1; n < 40; ++n, weight *= g * g, turn *= z2)
        sum += (1.0 + g) * weight * turn * launch * v(t - 2 * n * T);
    return sum;
}

} // namespace

// Uncoupled matched lines in one S_Port, each from a source stepping on
// behind 50 Ohm: each far end is nothing up to its line's delay, then the
// incident wave (half the source) turned by exp(-j wc T_k); the near ends
// hold half the source from the first step. Two lines (T1 = 5 ns from 1 V,
// T2 = 3 ns from 2 V) with their far ends numbered in reverse (the first
// port couples most to the last at 0 Hz), in order, and in reverse on a
// reference node; three lines (5, 3 and 4 ns from 1, 2 and 3 V) in reverse.
TEST(EnvelopeSPortLines, EachLineDelaysItsOwnEnvelopeWhateverItsFarEndNumbering)
{
    struct Line {
        const char *near, *far;
        double delay, source;
    };
    struct Case {
        std::string name, text;
        std::vector<Line> lines;
        size_t points;
    };
    std::vector<Case> cases;
    for (const Numbering &n : numberings("env_sport_reversed_lines.net", "tl2"))
        cases.push_back({n.name, n.text, {{"a", n.far1, 5e-9, 1.0}, {"b", n.far2, 3e-9, 2.0}}, 21});
    cases.push_back({"three lines, far ends reversed",
                     netlist("env_sport_three_lines.net"),
                     {{"a", "f", 5e-9, 1.0}, {"b", "g", 3e-9, 2.0}, {"c", "d", 4e-9, 3.0}},
                     11});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const Line &line : c.lines) {
            SCOPED_TRACE(line.far);
            std::string output;
            const Envelope near = run_envelope(c.text, &output, line.near),
                           far = run_envelope(c.text, &output, line.far);
            ASSERT_EQ(far.times.size(), c.points) << output;
            ASSERT_EQ(near.times.size(), c.points) << output;
            EXPECT_EQ(output.find("envelope bandwidth characterization"), std::string::npos) << output;
            EXPECT_EQ(output.find("could not be fitted"), std::string::npos) << output;
            const Cx arrived = 0.5 * line.source * std::exp(Cx(0.0, -kCarrier * line.delay));
            for (size_t i = 0; i < far.times.size(); ++i) {
                const double t = far.times[i];
                if (t <= line.delay + 1e-12) {
                    EXPECT_LT(std::abs(far.values[i]), 1e-9) << "before the delay, t = " << t;
                } else {
                    EXPECT_NEAR(std::abs(far.values[i] - arrived), 0.0, 1e-6) << "t = " << t;
                }
                EXPECT_NEAR(std::abs(near.values[i] - step(0.5 * line.source)(t)), 0.0, 1e-6) << "near end, t = " << t;
            }
        }
    }
}

// The ideal matched coupler (Ze = 100, Zo = 25 Ohm, one delay T = 5 ns, on
// 50 Ohm = sqrt(Ze Zo)) as S data: its two modes share the delay, so the
// fit's coupling block is a multiple of the unit matrix and the modes come
// from the tiny coupling the fit adds. Its through and coupled ports follow
// the coupler's series for k = 0.6 (matched_coupler), the isolated port 0.
TEST(EnvelopeSPortLines, MatchedCouplerCouplesThroughAndIsolates)
{
    const double T = 5e-9;
    const auto wave = step(0.5);
    auto through = [&](double t) { return matched_coupler(0.6, T, kCarrier, wave, t).through; };
    auto coupled = [&](double t) { return matched_coupler(0.6, T, kCarrier, wave, t).coupled; };
    for (const Numbering &n : numberings("env_sport_coupled_lines.net", "tl1")) {
        SCOPED_TRACE(n.name);
        std::string output;
        const Envelope cpl = run_envelope(n.text, &output, "b"), thr = run_envelope(n.text, &output, n.far1),
                       iso = run_envelope(n.text, &output, n.far2);
        ASSERT_EQ(cpl.times.size(), 61u) << output;
        ASSERT_EQ(thr.times.size(), 61u) << output;
        ASSERT_EQ(iso.times.size(), 61u) << output;
        EXPECT_EQ(output.find("envelope bandwidth characterization"), std::string::npos) << output;
        for (size_t i = 0; i < cpl.times.size(); ++i) {
            const double t = cpl.times[i];
            EXPECT_NEAR(std::abs(cpl.values[i] - coupled(t)), 0.0, 2e-6) << "coupled, t = " << t;
            EXPECT_NEAR(std::abs(thr.values[i] - through(t)), 0.0, 2e-6) << "through, t = " << t;
            EXPECT_LT(std::abs(iso.values[i]), 2e-6) << "isolated, t = " << t;
            if (t <= T + 1e-12) {
                EXPECT_LT(std::abs(thr.values[i]), 1e-9) << "through before the delay, t = " << t;
            }
        }
        // The coupled port's first pulse ends after one round trip.
        EXPECT_GT(std::abs(cpl.values[5] - cpl.values[15]), 0.1);
    }
}

// A coupled pair whose modes differ (even Ze = 100 Ohm, Te = 5 ns; odd
// Zo = 25 Ohm, To = 3 ns) between 50 Ohm ends everywhere splits into its
// even and odd circuits, each a line between 50 Ohm ends driven by half the
// source (0.5 V on each conductor, and +-0.5 V): conductor 1's ends are
// their sum, conductor 2's their difference, each mode's far end the bounce
// series of its line (reflected by 1/3 and -1/3 at each end), its near end
// the launched wave and its returns.
TEST(EnvelopeSPortLines, CoupledPairWithUnequalModesFollowsItsEvenAndOddLines)
{
    const double Ze = 100.0, Te = 5e-9, Zo = 25.0, To = 3e-9;
    const auto half = step(0.5);
    auto far_even = [&](double t) { return line_bounce_series(Ze, Te, kCarrier, half, t); };
    auto far_odd = [&](double t) { return line_bounce_series(Zo, To, kCarrier, half, t); };
    for (const Numbering &n : numberings("env_sport_coupled_modes.net", "tl1")) {
        SCOPED_TRACE(n.name);
        std::string output;
        const Envelope a = run_envelope(n.text, &output, "a"), b = run_envelope(n.text, &output, "b"),
                       f1 = run_envelope(n.text, &output, n.far1), f2 = run_envelope(n.text, &output, n.far2);
        for (const Envelope *e : {&a, &b, &f1, &f2})
            ASSERT_EQ(e->times.size(), 41u) << output;
        EXPECT_EQ(output.find("envelope bandwidth characterization"), std::string::npos) << output;
        for (size_t i = 0; i < a.times.size(); ++i) {
            const double t = a.times[i];
            const Cx ne = near_end(Ze, Te, half, t), no = near_end(Zo, To, half, t);
            EXPECT_NEAR(std::abs(a.values[i] - (ne + no)), 0.0, 1e-6) << "near end 1, t = " << t;
            EXPECT_NEAR(std::abs(b.values[i] - (ne - no)), 0.0, 1e-6) << "near end 2, t = " << t;
            EXPECT_NEAR(std::abs(f1.values[i] - (far_even(t) + far_odd(t))), 0.0, 1e-6) << "far end 1, t = " << t;
            EXPECT_NEAR(std::abs(f2.values[i] - (far_even(t) - far_odd(t))), 0.0, 1e-6) << "far end 2, t = " << t;
            if (t <= To + 1e-12) {
                EXPECT_LT(std::abs(f1.values[i]), 1e-9) << "far end 1 before the odd mode's delay, t = " << t;
                EXPECT_LT(std::abs(f2.values[i]), 1e-9) << "far end 2 before the odd mode's delay, t = " << t;
            }
        }
        // Both modes' arrivals show: the odd one at 3 ns, the even one at 5.
        EXPECT_GT(std::abs(f2.values[4]), 0.1);
        EXPECT_GT(std::abs(f2.values[6] - f2.values[4]), 0.1);
    }
}

// Two-ports named as lines that are no lines are not fitted as lines, say
// so, and keep their response at each carrier. A one-way delay (an
// isolator, S12 = 0; a line transmits both ways alike): fitted as a line it
// divided by its zero reverse term and the run failed at its first point;
// here its sampled impulse response gives the load V1(t - T) exp(-j wc T) / 4
// for the source stepping 1 -> 2 V, the input V1 / 2 with nothing coming
// back. With a constant reverse term (S21 = 0.5, S12 = 0.25) the load is
// V1 / 4 at once (fitted as a line it took the reverse term both ways:
// 0.1167 V1). A series 50 Ohm resistor (S11 = S22 = 1/3, S21 = S12 = 2/3) has
// no characteristic admittance (fitted as a line it was an open circuit):
// between the 50 Ohm ends the input is 2 V1 / 3 and the load V1 / 3.
TEST(EnvelopeSPortLines, TwoPortsThatAreNoLinesKeepTheirCarrierResponse)
{
    const double T = 5e-9;
    const Cx turn = std::exp(Cx(0.0, -kCarrier * T));
    auto input = [](double t) { return t <= 1e-12 ? 1.0 : 2.0; };
    const std::string text = netlist("env_sport_one_way.net");
    const std::string entries = "S[1,1]=0 S[2,2]=0 S[2,1]=0.5*exp(-j*2*pi*freq*5e-9) S[1,2]=0";
    struct Case {
        const char *name;
        std::string text;
        double delay;
        Cx near, load; // of the source's envelope
    };
    const Case cases[] = {
        {"one way, delayed", text, T, 0.5, 0.25 * turn},
        {"one way, constant", replaced(text, {{entries, "S[1,1]=0 S[2,2]=0 S[2,1]=0.5 S[1,2]=0.25"}}), 0.0, 0.5,
         0.25},
        {"series resistor", replaced(text, {{entries, "S[1,1]=1/3 S[2,2]=1/3 S[2,1]=2/3 S[1,2]=2/3"}}), 0.0,
         2.0 / 3.0, 1.0 / 3.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        const Envelope near = run_envelope(c.text, &output, "2"), load = run_envelope(c.text, &output, "3");
        ASSERT_EQ(load.times.size(), 21u) << output;
        ASSERT_EQ(near.times.size(), 21u) << output;
        EXPECT_NE(output.find("The lines of instance `tl1' could not be fitted for envelope analysis: it takes its "
                              "response at each carrier."),
                  std::string::npos)
            << output;
        for (size_t i = 0; i < load.times.size(); ++i) {
            const double t = load.times[i];
            EXPECT_NEAR(std::abs(load.values[i] - c.load * input(t - c.delay)), 0.0, 1e-6) << "t = " << t;
            EXPECT_NEAR(std::abs(near.values[i] - c.near * input(t)), 0.0, 1e-6) << "t = " << t;
        }
    }
}
