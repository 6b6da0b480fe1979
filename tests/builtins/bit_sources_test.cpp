// The bit-sequence waveform and the multi-tone source against values worked
// by hand, with their refusals and breakpoints.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>

#include "builtin_fixture.h"

namespace {

using BitSources = BuiltinTest;

struct ValueCase {
    const char *text;
    double expected;
};

TEST_F(BitSources, BitSequenceLevelsAndEdges)
{
    // 0101 at 1 Hz between 0 V and 1 V with 0.2 s edges centred on the bit
    // boundaries 1, 2, 3 and, as the sequence ends high, 4 s (then repeating).
    const ValueCase cases[] = {
        {"bitseq(0.5, 1, 0.2, 0.2, 0, 1, '0101')", 0.0},
        {"bitseq(0.95, 1, 0.2, 0.2, 0, 1, '0101')", 0.25},
        {"bitseq(1, 1, 0.2, 0.2, 0, 1, '0101')", 0.5},
        {"bitseq(1.05, 1, 0.2, 0.2, 0, 1, '0101')", 0.75},
        {"bitseq(1.5, 1, 0.2, 0.2, 0, 1, '0101')", 1.0},
        {"bitseq(2.5, 1, 0.2, 0.2, 0, 1, '0101')", 0.0},
        {"bitseq(3.5, 1, 0.2, 0.2, 0, 1, '0101')", 1.0},
        {"bitseq(3.95, 1, 0.2, 0.2, 0, 1, '0101')", 0.75},
        {"bitseq(4.02, 1, 0.2, 0.2, 0, 1, '0101')", 0.4},
        {"bitseq(4.5, 1, 0.2, 0.2, 0, 1, '0101')", 0.0},
        {"bitseq(5.5, 1, 0.2, 0.2, 0, 1, '0101')", 1.0},
        // 0110 ends on its first level: edges at 1 and 3 s only, every 4 s.
        {"bitseq(3.5, 1, 0.2, 0.2, 0, 1, '0110')", 0.0},
        {"bitseq(4.95, 1, 0.2, 0.2, 0, 1, '0110')", 0.25},
        {"bitseq(5.5, 1, 0.2, 0.2, 0, 1, '0110')", 1.0},
        {"bitseq(7.02, 1, 0.2, 0.2, 0, 1, '0110')", 0.4},
        // Other levels and a 10 Hz clock: the mid level 1.5 V at 0.1 s.
        {"bitseq(0.1, 10, 0.01, 0.01, -1, 4, '01')", 1.5},
        // No transitions: one level throughout.
        {"bitseq(2.3, 1, 0.2, 0.2, -1, 1, '0000')", -1.0},
        {"bitseq(2.3, 1, 0.2, 0.2, -1, 1, '1111')", 1.0},
        {"bitseq(2.3, 1, 0.2, 0.2, -1, 1, '')", -1.0},
        // Before its first edge it holds the level of the first bit.
        {"bitseq(0.5, 1, 0.2, 0.2, 0, 1, '1000')", 1.0},
        // Rise and fall of 0.6 bit period each: half of each, 0.6 in all, fits.
        {"bitseq(1, 1, 0.6, 0.6, 0, 1, '01')", 0.5},
    };
    for (const ValueCase &c : cases)
        EXPECT_NEAR(real(c.text), c.expected, 1e-12) << c.text;
}

TEST_F(BitSources, BitSequenceRefusals)
{
    const std::pair<const char *, const char *> cases[] = {
        {"bitseq(1, 1, 1.2, 1.0, 0, 1, '01')", "function BitSequence: Rise plus Fall time larger than period"},
        {"bitseq(1, 0, 0.1, 0.1, 0, 1, '01')", "function BitSequence: argument Clock_Frequency should be positive"},
        {"bitseq(1, 1, -0.1, 0.1, 0, 1, '01')", "function BitSequence: argument Rise_Time should be non-negative"},
        {"bitseq(1, 1, 0.1, -0.1, 0, 1, '01')", "function BitSequence: argument Fall_Time should be non-negative"},
        {"bitseq('t', 1, 0.1, 0.1, 0, 1, '01')", "function BitSequence: argument Time should be a real number"},
        {"bitseq(1, 1, 0.1, 0.1, 'low', 1, '01')", "function BitSequence: argument Voltage_Low should be a real number"},
        {"bitseq(1, 1, 0.1, 0.1, 0, 1, 5)", "function BitSequence: argument Bit_Sequence should be a string"},
        // A short call whose last argument is a number gets its position's message.
        {"bitseq(1, 1)", "function BitSequence: argument Clock_Frequency should be positive"},
        // Every failure is reported in turn; the last report stands.
        {"bitseq(1, 0, -1, 0.1, 0, 1, '01')", "function BitSequence: argument Rise_Time should be non-negative"},
    };
    for (const auto &[text, message] : cases)
        EXPECT_EQ(failure(text), message) << text;
}

TEST_F(BitSources, BitSequenceBreakpointsRepeatToTheStopTime)
{
    RecordingTable table(1e-3, 8.0);
    ip_pvalue arguments[7] = {};
    const double numbers[6] = {0, 1, 0.2, 0.4, 0, 1};
    for (int k = 0; k < 6; ++k) {
        arguments[k].type = SYM_REAL;
        arguments[k].value.r = numbers[k];
    }
    arguments[6] = evaluate("'0101'");
    ASSERT_TRUE(sym_is_string(&arguments[6]));
    bitseq_add_breakpoints(7, arguments, table.table());
    // Rising edges at 1 and 3 s (half-width 0.1), falling at 2 and 4 s
    // (half-width 0.2), in periods starting at 0 and 4 s.
    std::vector<double> expected;
    for (double start : {0.0, 4.0})
        for (double corner : {0.9, 1.1, 1.8, 2.2, 2.9, 3.1, 3.8, 4.2})
            expected.push_back(start + corner);
    std::vector<double> got = table.points;
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], expected[k], 1e-12) << k;
    sym_clear_result(&arguments[6]);
}

// Clocked at 1e15 Hz over 8 ns, "0110" repeats two million times: the hook
// hands the four corners of one period, the edges at 1 and 3 fs.
TEST_F(BitSources, BitSequenceHandsItsPeriodNotEveryCorner)
{
    RecordingTable table(1e-12, 8e-9);
    ip_pvalue arguments[7] = {};
    const double numbers[6] = {0, 1e15, 0.2e-15, 0.4e-15, 0, 1};
    for (int k = 0; k < 6; ++k) {
        arguments[k].type = SYM_REAL;
        arguments[k].value.r = numbers[k];
    }
    arguments[6] = evaluate("'0110'");
    bitseq_add_breakpoints(7, arguments, table.table());
    EXPECT_TRUE(table.points.empty());
    ASSERT_EQ(table.patterns.size(), 1u);
    const RecordingTable::Pattern &p = table.patterns[0];
    EXPECT_EQ(p.first, 0.0);
    EXPECT_NEAR(p.period, 4e-15, 1e-30);
    // Each edge's corners lie its half rise or fall time about its boundary.
    const double boundaries[4] = {1e-15, 1e-15, 3e-15, 3e-15}, shifts[4] = {-0.1e-15, 0.1e-15, -0.2e-15, 0.2e-15};
    ASSERT_EQ(p.offsets.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(p.offsets[k], boundaries[k], 1e-28) << k;
        EXPECT_NEAR(p.shifts[k], shifts[k], 1e-28) << k;
    }
    sym_clear_result(&arguments[6]);
}

std::complex<double> complex_value(ip_pvalue value)
{
    std::complex<double> z(value.value.c[0], value.value.c[1]);
    sym_clear_result(&value);
    return z;
}

TEST_F(BitSources, MultiToneSumsItsTones)
{
    const double root2 = std::sqrt(2.0);
    // Seed 0: all phases 0, so at t = 0 the sum is A (sqrt 2 + n - 2)/(n - 1).
    std::complex<double> z = complex_value(evaluate("multi_freq(0, 2, 1, 3, 3, 0)"));
    ASSERT_EQ(gsym_status, 0) << sym_message();
    EXPECT_NEAR(z.real(), 2 * (root2 + 1) / 2, 1e-12);
    EXPECT_NEAR(z.imag(), 0.0, 1e-12);
    // One tone at the smaller frequency: 2 exp(j 2 pi 1 Hz 0.25 s) = 2j.
    z = complex_value(evaluate("multi_freq(0.25, 2, 3, 1, 1, 0)"));
    EXPECT_NEAR(z.real(), 0.0, 1e-12);
    EXPECT_NEAR(z.imag(), 2.0, 1e-12);
    // Tones at 1, 2 and 3 Hz at t = 0.25 s with zero phases: (j/sqrt2 - 1 - j/sqrt2)/2.
    z = complex_value(evaluate("multi_freq(0.25, 1, 1, 3, 3, 0)"));
    EXPECT_NEAR(z.real(), -0.5, 1e-12);
    EXPECT_NEAR(z.imag(), 0.0, 1e-12);
}

TEST_F(BitSources, MultiTonePhasesFollowTheirSeedAlone)
{
    // The phases of seed 7 are 2 pi times the first draws of the POSIX
    // generator seeded with 7; the library's own drand48 is the reference.
    srand48(7);
    double phase0 = 2 * M_PI * drand48(), phase1 = 2 * M_PI * drand48();
    srand48(99);
    double untouched = drand48();
    srand48(99);
    std::complex<double> expected = (std::polar(1.0, phase0) + std::polar(1.0, phase1)) / std::sqrt(2.0);
    std::complex<double> z = complex_value(evaluate("multi_freq(0, 1, 5, 6, 2, 7)"));
    EXPECT_NEAR(z.real(), expected.real(), 1e-14);
    EXPECT_NEAR(z.imag(), expected.imag(), 1e-14);
    // The tone set keeps its phases, and the library's stream did not move.
    std::complex<double> again = complex_value(evaluate("multi_freq(0, 1, 5, 6, 2, 7)"));
    EXPECT_EQ(z, again);
    EXPECT_EQ(drand48(), untouched);
    // After a reset the phases are drawn again from the same seed.
    reinit_builtins();
    EXPECT_EQ(complex_value(evaluate("multi_freq(0, 1, 5, 6, 2, 7)")), z);
}

} // namespace
