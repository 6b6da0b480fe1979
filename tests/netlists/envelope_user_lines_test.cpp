// Linear user-model lines in envelope analysis: an ideal TLIN runs on the
// line records of its line form, so a change of the carrier's envelope
// reaches the far end one delay later, turned by the line's phase at the
// carrier, and bounces between mismatched ends at that phase.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "env_run.h"
#include "netlist_run.h"

namespace {
using Cx = std::complex<double>;
} // namespace

// TLIN of 180 degrees at 100 MHz (T = 5 ns) at a 105 MHz carrier that is
// off at the first point and 1 V from the next on. Matched (Z = 50 Ohm) the
// load is 0 up to T and then 0.5 exp(-j wc T); with Z = 100 Ohm it follows
// the bounce series. The line records hold a lossless factor at 0.9999, a
// residue of 1e-4 per pass, within the bounds. Before this the line loaded
// its response at the carrier and the load stepped at once (0.5 off).
TEST(EnvelopeUserLines, IdealTlinDelaysTheEnvelopeAndBouncesAtTheCarrier)
{
    const double T = 180.0 / 360.0 / 1e8, wc = 2.0 * M_PI * 1.05e8;
    auto input = [](double t) { return t <= 1e-12 ? 0.0 : 1.0; };
    struct Case {
        const char *file;
        double z0;
        size_t points;
    };
    for (const Case &c : {Case{"env_tlin_delay.net", 50.0, 21u}, Case{"env_tlin_bounce.net", 100.0, 41u}}) {
        SCOPED_TRACE(c.file);
        std::string output;
        Envelope e = carrier_of(c.file, "3", &output);
        ASSERT_EQ(e.times.size(), c.points) << output;
        for (size_t i = 0; i < e.times.size(); ++i) {
            const double t = e.times[i];
            const Cx expected = line_bounce_series(c.z0, T, wc, input, t);
            EXPECT_NEAR(std::abs(e.values[i] - expected), 0.0, 5e-4) << "t = " << t;
            if (t < T - 1e-12) {
                EXPECT_LT(std::abs(e.values[i]), 1e-9) << "nothing has arrived at t = " << t;
            }
        }
        // Late in the run the load nears the steady state at the carrier,
        // (1 + G) z0 / (50 + z0) z / (1 - G^2 z^2), short of it by the
        // arrivals still to come (G^8 of the launched wave at 40 ns).
        const double g = (50.0 - c.z0) / (50.0 + c.z0), launch = (1.0 + g) * c.z0 / (50.0 + c.z0);
        const Cx z = std::exp(Cx(0.0, -wc * T)), steady = launch * z / (1.0 - g * g * z * z);
        EXPECT_NEAR(std::abs(e.values.back() - steady), 0.0, 5e-4 + launch * std::pow(g, 8) / (1.0 - g * g));
    }
}

// CLIN with Ze = 100, Zo = 25 Ohm on 50 Ohm = sqrt(Ze Zo) everywhere is a
// matched coupler, k = (Ze - Zo) / (Ze + Zo) = 0.6, r = sqrt(1 - k^2) = 0.8:
// with w = z^2 = exp(-2 j wc T) its through port is r z / (a (1 - b w)) and
// its coupled port k (1 - w) / (2 a (1 - b w)) of the incident wave, a =
// (1 + r) / 2 = 0.9 and b = (1 - r) / (1 + r) = 1/9, the isolated port 0.
// In time each power of w is a round trip 2T: the through port the series
// (r / a) sum_n b^n z^(2n+1) v(t - (2n+1) T), the coupled port (k / 2a)
// sum_n b^n z^2n (v(t - 2nT) - z^2 v(t - (2n+2) T)), v the incident wave
// (half the source's envelope). The two modes run on their records in the
// line set's port order (the far end of conductor c at port n - 1 - c).
TEST(EnvelopeUserLines, IdealCoupledLinesCoupleTheEnvelopeAndIsolate)
{
    const double T = 5e-9, wc = 2.0 * M_PI * 1.05e8, k = 0.6, r = 0.8, a = 0.9, b = 1.0 / 9.0;
    const Cx z = std::exp(Cx(0.0, -wc * T));
    auto wave = [](double t) { return t <= 1e-12 ? 0.0 : 0.5; };
    auto through = [&](double t) {
        Cx sum = 0.0;
        for (int n = 0; n < 20; ++n)
            sum += std::pow(b, n) * std::pow(z, 2 * n + 1) * wave(t - (2 * n + 1) * T);
        return r / a * sum;
    };
    auto coupled = [&](double t) {
        Cx sum = 0.0;
        for (int n = 0; n < 20; ++n)
            sum += std::pow(b, n) * std::pow(z, 2 * n) * (wave(t - 2 * n * T) - z * z * wave(t - (2 * n + 2) * T));
        return k / (2.0 * a) * sum;
    };
    std::string output;
    const Envelope e2 = carrier_of("env_clin_coupler.net", "b", &output);
    ASSERT_EQ(e2.times.size(), 61u) << output;
    const Envelope e3 = carrier_of("env_clin_coupler.net", "c", &output);
    const Envelope e4 = carrier_of("env_clin_coupler.net", "d", &output);
    ASSERT_EQ(e3.times.size(), 61u) << output;
    ASSERT_EQ(e4.times.size(), 61u) << output;
    for (size_t i = 0; i < e2.times.size(); ++i) {
        const double t = e2.times[i];
        EXPECT_NEAR(std::abs(e2.values[i] - coupled(t)), 0.0, 5e-4) << "coupled, t = " << t;
        EXPECT_NEAR(std::abs(e4.values[i] - through(t)), 0.0, 5e-4) << "through, t = " << t;
        EXPECT_LT(std::abs(e3.values[i]), 5e-4) << "isolated, t = " << t;
    }
    EXPECT_GT(std::abs(e2.values[2] - coupled(20e-9)), 0.1) << "the coupled port's first pulse";
}

// The four-terminal TLIN4 has the single mode of its pair as its line form,
// its ports between each end's conductor and return: on grounded returns,
// and on returns held at 1 V DC (a node fixed at every carrier), the load
// follows the matched TLIN's closed form, 0 up to T and 0.5 exp(-j wc T)
// after.
TEST(EnvelopeUserLines, FourTerminalTlinDelaysBetweenItsConductorAndReturn)
{
    const double T = 5e-9, wc = 2.0 * M_PI * 1.05e8;
    const Cx arrived = 0.5 * std::exp(Cx(0.0, -wc * T));
    const std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/env_tlin_delay.net");
    const std::string line = "TLIN:t1 2 3";
    ASSERT_NE(text.find(line), std::string::npos);
    for (const char *form : {"TLIN4:t1 2 0 3 0", "V_Source:vr r 0 Vdc=1\nTLIN4:t1 2 r 3 r"}) {
        SCOPED_TRACE(form);
        std::string changed = text;
        changed.replace(changed.find(line), line.size(), form);
        std::string output;
        Envelope e = run_envelope(changed, &output, "3");
        ASSERT_EQ(e.times.size(), 21u) << output;
        for (size_t i = 0; i < e.times.size(); ++i) {
            const Cx expected = e.times[i] > T + 1e-12 ? arrived : 0.0;
            EXPECT_NEAR(std::abs(e.values[i] - expected), 0.0, 5e-4) << "t = " << e.times[i];
        }
    }
}
