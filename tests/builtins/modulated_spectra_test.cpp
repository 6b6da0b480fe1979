// Spectra of bit-pattern waveforms against the Fourier coefficients of the
// waveforms themselves, integrated numerically over one period: each symbol
// is a rectangular pulse of its level, centred on the start of its slot.
#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "builtin_fixture.h"
#include "fourier/fourier.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// Peak amplitude of harmonic k (the average for k = 0) of a waveform of
// period 1, by the midpoint rule over `samples` points.
Cx harmonic(const std::function<double(double)> &wave, int k, int samples = 200000)
{
    Cx sum = 0;
    for (int j = 0; j < samples; ++j) {
        double t = (j + 0.5) / samples;
        sum += wave(t) * std::polar(1.0, -2 * kPi * k * t);
    }
    return (k == 0 ? 1.0 : 2.0) * sum / double(samples);
}

// Pulses of the given levels and width (fractions of the period), pulse m
// centred on m * spacing + offset, repeated with period 1.
std::function<double(double)> pulse_train(std::vector<double> levels, double spacing, double width,
                                          double offset = 0)
{
    return [=](double t) {
        double value = 0;
        for (size_t m = 0; m < levels.size(); ++m) {
            double centre = m * spacing + offset;
            double distance = std::remainder(t - centre, 1.0);
            if (std::fabs(distance) < width / 2)
                value += levels[m];
        }
        return value;
    };
}

class ModulatedSpectra : public BuiltinTest {
protected:
    void SetUp() override
    {
        BuiltinTest::SetUp();
        const double omega = 2 * kPi * 1e6;
        SetTransientFundamentals(1, &omega);
    }
    void TearDown() override { SetTransientFundamentals(0, nullptr); }

    std::vector<Cx> spectrum(const std::string &text)
    {
        ip_pvalue value = evaluate(text);
        EXPECT_EQ(gsym_status, 0) << text << ": " << sym_message();
        std::vector<Cx> out;
        if (value.ndims == 1 && value.type == SYM_COMPLEX)
            for (int k = 0; k < value.dims[0]; ++k)
                out.push_back(element_of(value, k));
        sym_clear_result(&value);
        return out;
    }
    static Cx element_of(const ip_pvalue &v, int k)
    {
        const double *c = static_cast<const double *>(v.value.array);
        return {c[2 * k], c[2 * k + 1]};
    }

    RunningAnalysis hb{0x8564, "HB", "hb1"};
};

// Each pattern written out as its pulses: the levels of the selected channel
// and the spacing of its slots. Pulse train: bit 1 is +A, 0 is -A, one slot
// per bit. QPSK: bits alternate I, Q; 1 is -A/sqrt 2, 0 is +A/sqrt 2; a slot
// per bit pair. pi/4-QPSK: bit pairs (b1 b0) from the diagonal set
// (+-1 +-j)/sqrt 2 on even symbols, from the axis set on odd ones. 16-QAM:
// I = (b1 ? 1 : -1)(b0 ? 1 : 3), Q = (b3 ? -1 : 1)(b2 ? 1 : 3). The duty
// cycle is the pulse width in percent of a slot.
TEST_F(ModulatedSpectra, PulseTrainsAgainstTheirWaveforms)
{
    const double w = 1 / std::sqrt(2.0);
    struct Case {
        const char *text;
        std::vector<double> levels;
        double slots;
        double duty;       // percent of a slot
        double offset = 0; // of the first pulse, in periods
    } cases[] = {
        {"generate_pulse_train_spectra(5, 3, 2, 50, 1, 'src')", {2, -2, 2}, 3, 50},
        {"generate_pulse_train_spectra(1, 1, 1, 100, 1, 'src')", {1}, 1, 100},
        {"generate_qpsk_pulse_spectra(6, 4, 1, 80, 1, 'src', 'i')", {w, -w}, 2, 80},
        {"generate_qpsk_pulse_spectra(6, 4, 1, 80, 1, 'src', 'q')", {-w, w}, 2, 80},
        // Pairs (b1 b0) = 10, 01, 11 (bits 0b110110): diagonal, axis, diagonal.
        {"generate_piqpsk_spectra(54, 6, 1, 60, 1, 'src', 'i')", {w, -1, -w}, 3, 60},
        {"generate_piqpsk_spectra(54, 6, 1, 60, 1, 'src', 'q')", {-w, 0, -w}, 3, 60},
        // Symbols 0b1001 and 0b0110: I = (-1)(1), (1)(3); Q = (-1)(3), (1)(1).
        {"generate_qam16_spectra(105, 8, 1, 40, 1, 'src', 'i')", {-1, 3}, 2, 40},
        {"generate_qam16_spectra(105, 8, 1, 40, 1, 'src', 'q')", {-3, 1}, 2, 40},
        // Offset pulses: bits alternate I, Q, every second symbol of a channel
        // inverted, then 1 is -A; a symbol lasts two bits, Q is one bit late.
        {"generate_gmsk_pulse_spectra(6, 4, 1, 0, 50, 1, 'src', 'i')", {1, 1}, 2, 50},
        {"generate_gmsk_pulse_spectra(6, 4, 1, 0, 50, 1, 'src', 'q')", {-1, -1}, 2, 50, 0.25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Cx> y = spectrum(c.text);
        ASSERT_GT(y.size(), 6u);
        auto wave = pulse_train(c.levels, 1.0 / c.slots, c.duty / 100 / c.slots, c.offset);
        for (int k = 0; k <= 6; ++k)
            EXPECT_NEAR(std::abs(y[k] - harmonic(wave, k)), 0.0, 2e-4) << "harmonic " << k;
    }
    // A duty cycle of 0 is an impulse of 2A/s at every harmonic: +3 and -3
    // half a period apart cancel at the even harmonics and add at the odd.
    std::vector<Cx> impulse = spectrum("generate_pulse_train_spectra(1, 2, 3, 0, 1, 'src')");
    ASSERT_GT(impulse.size(), 3u);
    const Cx expected[] = {0.0, 6.0, 0.0, 6.0};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(std::abs(impulse[k] - expected[k]), 0.0, 1e-12) << k;
}

// Outside a large-signal analysis only the average is produced.
TEST_F(ModulatedSpectra, OutsideHarmonicBalanceTheAverage)
{
    hb.circuit.CurrentAnalysis = nullptr;
    std::vector<Cx> y = spectrum("generate_pulse_train_spectra(5, 3, 2, 50, 1, 'src')");
    ASSERT_EQ(y.size(), 1u);
    EXPECT_NEAR(y[0].real(), 2 * (50.0 / 3 / 100) * (1 - 1 + 1), 1e-15);
    y = spectrum("generate_gmsk_iq_spectra(3, 2, 1, 0.5, 1, 'g1', 'i')");
    ASSERT_EQ(y.size(), 1u);
    EXPECT_EQ(y[0], Cx(0.0));
}

// Without filtering (a huge bandwidth-time product) the I channel is
// cos(phi) of the MSK phase, which each bit moves by +-pi/2 at a constant
// rate over its slot (bit 1 up, bit 0 down). The frequency pulses are cut
// at the analysis order and their phase summed over 1,024 samples: a few
// thousandths of the amplitude.
TEST_F(ModulatedSpectra, UnfilteredGmskIsMsk)
{
    const int bits = 0b0011, n = 4;
    auto phase = [&](double t) {
        double phi = 0;
        for (int i = 0; i < n; ++i) {
            double start = double(i) / n, covered = std::clamp(t - start, 0.0, 1.0 / n);
            phi += ((bits >> i) & 1 ? 1 : -1) * (kPi / 2) * covered * n;
        }
        return phi;
    };
    std::vector<Cx> i_channel = spectrum("generate_gmsk_iq_spectra(3, 4, 2, 1e6, 1, 'g1', 'i')");
    std::vector<Cx> q_channel = spectrum("generate_gmsk_iq_spectra(3, 4, 2, 1e6, 1, 'g1', 'q')");
    ASSERT_GT(i_channel.size(), 4u);
    ASSERT_GT(q_channel.size(), 4u);
    for (int k = 0; k <= 4; ++k) {
        EXPECT_NEAR(std::abs(i_channel[k] - 2.0 * harmonic([&](double t) { return std::cos(phase(t)); }, k, 20000)),
                    0.0, 1e-2)
            << k;
        EXPECT_NEAR(std::abs(q_channel[k] - 2.0 * harmonic([&](double t) { return std::sin(phase(t)); }, k, 20000)),
                    0.0, 1e-2)
            << k;
    }
}

TEST_F(ModulatedSpectra, Refusals)
{
    const std::pair<const char *, const char *> cases[] = {
        {"generate_qpsk_pulse_spectra(6, 3, 1, 80, 1, 'src', 'i')",
         "Bad parameter,\n    Component QPSK_SOURCE:`src': Invalid bit_length specified. It must be an even number"},
        {"generate_qam16_spectra(6, 6, 1, 80, 1, 'src', 'i')",
         "Bad parameter,\n    Component QAM16_SOURCE:`src': Invalid bit_length specified. It must be a multiple of 4"},
        {"generate_pulse_train_spectra(5, 3, 2, 50, 2, 'src')",
         "Bad parameter,\n    Component PULSE_TRAIN:`src': invalid fundamental specified"},
        {"generate_piqpsk_spectra(5, 4, 'x', 50, 1, 'src', 'i')",
         "Bad parameter,\n    Component PIQPSK_SOURCE:`src': invalid v_peak specified"},
        {"generate_qpsk_pulse_spectra(6, 4, 1, 80, 1, 'src', 'Q')",
         "Bad parameter,\n    Component QPSK_SOURCE:`src': invalid channel specified"},
        {"generate_gmsk_pulse_spectra('x', 4, 1, 0, 50, 1, 'src', 'i')",
         "Bad parameter,\n    Component `src': invalid symbol specified"},
        {"generate_pulse_train_spectra(5, 3, 2, 50, 1, 7)",
         "    Function `generate_pulse_train_spectra': invalid component name specified"},
        {"generate_gmsk_iq_spectra(3, 4, 1, 0.5, 1, 'g1', 'x')",
         "    Component GMSK_SOURCE:`g1': channel name must be `i' or `q'"},
        {"generate_gmsk_iq_spectra(-3, 4, 1, 0.5, 1, 'g1', 'i')",
         "Bad parameter,\n    Component GMSK_SOURCE:`g1': invalid bit_sequence specified"},
    };
    for (const auto &[text, message] : cases)
        EXPECT_EQ(failure(text), message) << text;
}

} // namespace
