// Source tones beside DC in envelope analysis. A tone at an offset dw from
// DC lands on the DC entry, which holds the real waveform: the tone's
// cosine A cos(dw t + phi), both halves of its turning phasor. A tone can be
// carried beside an analysis frequency only inside the envelope band
// |dw| < pi / h (h the time step); one at the band's edge or beyond it is
// turned off, with a warning naming the source.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "env_run.h"
#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

} // namespace

// A 1 V source at 30 degrees and 1 MHz beside the 100 MHz carrier's DC
// entry: the source node is cos(dw t + pi/6), the 1 k / 3 k divider 0.75 of
// it. A 50 Ohm port of 10 mW at 30 degrees has the open-circuit peak sqrt(8
// R P) = 2 V, 1 V into its matched 50 Ohm: cos(dw t + pi/6) as well (a port
// tone counting sqrt 2 at DC instead would give 0.707 of it). The circuit is
// resistive, so each point is its waveform's value at that time.
TEST(EnvelopeSources, TonesBesideDcAreTheirRealWaveformOnTheDcEntry)
{
    const double dw = 2.0 * M_PI * 1e6, phi = M_PI / 6.0;
    struct Case {
        const char *node;
        double amplitude;
    };
    for (const Case &c : {Case{"1", 1.0}, Case{"2", 0.75}, Case{"3", 1.0}}) {
        SCOPED_TRACE(c.node);
        std::string output;
        const Envelope dc = carrier_of("env_dc_offset_tone.net", c.node, &output, 0);
        ASSERT_EQ(dc.times.size(), 201u) << output;
        EXPECT_EQ(output.find("turned off"), std::string::npos) << output;
        for (size_t i = 0; i < dc.times.size(); ++i) {
            const double t = dc.times[i];
            EXPECT_NEAR(dc.values[i].real(), c.amplitude * std::cos(dw * t + phi), 1e-9) << t;
            EXPECT_EQ(dc.values[i].imag(), 0.0) << t;
        }
        // The carrier holds nothing of the tones.
        const Envelope carrier = carrier_of("env_dc_offset_tone.net", c.node, &output, 1);
        ASSERT_EQ(carrier.times.size(), 201u) << output;
        for (size_t i = 0; i < carrier.times.size(); ++i)
            EXPECT_NEAR(std::abs(carrier.values[i]), 0.0, 1e-12) << carrier.times[i];
    }
}

// Steps of h = 2^-27 s: the band is pi / h, 2^26 Hz around each analysis
// frequency of the 2^28 Hz carrier. A 1 V tone at 2^25 Hz (inside) is
// cos(2 pi 2^25 t) on the DC entry, that is cos(n pi / 2) at step n; a
// source and a port exactly at 2^26 Hz, and a source beyond it, load
// nothing, each with its warning once.
TEST(EnvelopeSources, TonesAtTheBandLimitOrBeyondItAreNotLoaded)
{
    std::string output;
    const Envelope inside = carrier_of("env_band_limit.net", "1", &output, 0);
    ASSERT_EQ(inside.times.size(), 65u) << output;
    for (size_t i = 0; i < inside.times.size(); ++i) {
        EXPECT_NEAR(inside.times[i], (double)i * std::ldexp(1.0, -27), 1e-20);
        EXPECT_NEAR(inside.values[i].real(), std::cos((double)i * M_PI / 2.0), 1e-9) << i;
    }
    for (const char *node : {"2", "3", "4"}) {
        SCOPED_TRACE(node);
        const Envelope off = carrier_of("env_band_limit.net", node, &output, 0);
        ASSERT_EQ(off.times.size(), 65u) << output;
        for (size_t i = 0; i < off.times.size(); ++i)
            EXPECT_EQ(off.values[i], Cx(0.0)) << i;
    }
    for (const char *source : {"v2", "p3"}) {
        const std::string text = std::string("Envelope analysis: source `") + source +
                                 "' has a tone 6.71089e+07 Hz from its analysis frequency,\n"
                                 "        at or beyond the envelope band of 6.71089e+07 Hz (half the inverse time "
                                 "step);\n"
                                 "        the tone is turned off for this simulation.\n";
        EXPECT_EQ(occurrences(output, text), 1u) << source << "\n" << output;
    }
    EXPECT_EQ(occurrences(output, "For source `v4', (1 x freq[1])=8.38861e+07 Hz is 8.38861e+07 Hz"), 1u) << output;
    EXPECT_EQ(occurrences(output, "`v1'"), 0u) << output;
}

// A tone written as a series over _harm at 110 MHz beside the 100 MHz
// carrier: term k (1 / (1 + k) V at k x 110 MHz) lands on harmonic k and
// turns there at its offset k dw, dw = 2 pi 10 MHz; the DC term stays 1 V.
// With 20 ns steps the band is 25 MHz: term 3, 30 MHz beside harmonic 3, is
// not loaded (nor the series' later terms), without a warning.
TEST(EnvelopeSources, HarmonicSeriesTermsTurnAtTheirOffsetsInsideTheBand)
{
    const double dw = 2.0 * M_PI * 1e7;
    std::string output;
    for (size_t k = 0; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const Envelope e = carrier_of("env_harm_series_offset.net", "1", &output, k);
        ASSERT_EQ(e.times.size(), 51u) << output;
        const double amplitude = k < 3 ? 1.0 / (1.0 + (double)k) : 0.0;
        for (size_t i = 0; i < e.times.size(); ++i) {
            const Cx expected = amplitude * std::exp(Cx(0.0, (double)k * dw * e.times[i]));
            EXPECT_NEAR(std::abs(e.values[i] - expected), 0.0, 1e-9) << e.times[i] << " " << e.values[i];
        }
    }
    EXPECT_EQ(output.find("turned off"), std::string::npos) << output;
}
