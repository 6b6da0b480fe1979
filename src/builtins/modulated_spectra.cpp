// Spectra of periodic baseband waveforms made from a repeating bit pattern:
// a bipolar pulse train, the I or Q channel of QPSK, pi/4-QPSK and 16-QAM
// symbol trains, of an offset (MSK-like) pulse train and of a
// gaussian-filtered MSK waveform. One period holds the whole pattern and is
// that of one fundamental of the running harmonic-balance analysis, so each
// result is the vector of complex amplitudes at harmonics 0 .. N of it
// (entry 0 the average, every other a peak amplitude).
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "builtins/distributions.h"
#include "fourier/fourier.h"
#include "utils/utils.h"

namespace {

using Cx = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr int kLargeSignalBit = 0x4;

enum Modulation { kPulseTrain, kQpsk, kPiQpsk, kQam16, kGmskPulse };

// What differs between the pulse-train kinds: the public name, the type word
// of their messages, the argument count of the internal function, the rule
// on the bit count (a multiple of 1, 2 or 4) and which arguments exist.
struct ModulationKind {
    const char *public_name;
    const char *type; // empty: messages name the component alone
    int count;
    int bits_per_symbol;
    bool has_channel;
    bool has_symbol_rate;
};

const ModulationKind kKinds[] = {
    {"generate_pulse_train_spectra", "PULSE_TRAIN", 7, 1, false, false},
    {"generate_qpsk_pulse_spectra", "QPSK_SOURCE", 8, 2, true, false},
    {"generate_piqpsk_spectra", "PIQPSK_SOURCE", 8, 2, true, false},
    {"generate_qam16_spectra", "QAM16_SOURCE", 8, 4, true, false},
    {"generate_gmsk_pulse_spectra", "", 9, 1, true, true},
};

// "Bad parameter,\n    Component TYPE:`name': <what>".
void bad_parameter(const ModulationKind &kind, const char *component, const char *what)
{
    std::string type = kind.type[0] ? std::string(kind.type) + ":" : std::string();
    report_error("Bad parameter,\n    Component %s`%s': %s", type.c_str(), component, what);
}

bool number_of(const ip_pvalue &value, double *x)
{
    if (!is_scalar_number(&value))
        return false;
    *x = real_value(&value);
    return true;
}

// A bit pattern: an integer, or a real truncated to an unsigned integer.
bool bits_of(const ip_pvalue &value, unsigned *bits)
{
    double x = 0;
    if (!number_of(value, &x))
        return false;
    *bits = value.type == SYM_INTEGER ? static_cast<unsigned>(value.value.i)
                                      : static_cast<unsigned>(static_cast<long long>(std::trunc(x)));
    return true;
}

// The highest harmonic and the angular frequency of a fundamental of the
// running large-signal analysis; none (0 and 0) outside one, where only the
// average value is produced. False after reporting a fundamental the
// analysis does not have.
template <class Refuse> bool harmonic_order(int fundamental, int *order, double *omega, Refuse refuse)
{
    *order = 0;
    *omega = 0.0;
    const Analysis *analysis = gCircuit ? gCircuit->CurrentAnalysis : nullptr;
    if (!analysis || !(analysis->class_word & kLargeSignalBit))
        return true;
    if (fundamental > GetNumberOfFunds()) {
        refuse();
        return false;
    }
    *order = GetOrderOfFund(fundamental);
    *omega = GetOmegaOfFund(fundamental);
    return true;
}

// The channel argument: true for Q; false after a report.
bool channel_of(const ip_pvalue &value, bool *q)
{
    if (value.type != SYM_CHARACTER || value.ndims != 1 || !string_of(&value))
        return false;
    const char first = string_of(&value)[0];
    *q = first == 'q';
    return first == 'i' || first == 'q';
}

// The arguments of one pulse-train call, read in their order.
struct PulseArguments {
    unsigned bits = 0;
    int bit_length = 0;
    double v_peak = 0, symbol_rate = 0, duty = 0;
    int fundamental = 0;
    std::string component;
    bool q_channel = false;
};

bool read_pulse_arguments(const ModulationKind &kind, ip_pvalue *arguments, int count, PulseArguments *a)
{
    if (count != kind.count) {
        report_error("    Function `%s': invalid number of parameters specified", kind.public_name);
        return false;
    }
    const int offset = kind.has_symbol_rate ? 1 : 0;
    const ip_pvalue &component = arguments[5 + offset];
    if (component.type != SYM_CHARACTER || component.ndims != 1) {
        report_error("    Function `%s': invalid component name specified", kind.public_name);
        return false;
    }
    a->component = string_of(&component);
    const char *name = a->component.c_str();
    if (!bits_of(arguments[0], &a->bits)) {
        bad_parameter(kind, name, kind.type[0] ? "invalid bit_sequence specified" : "invalid symbol specified");
        return false;
    }
    if ((gsym_status = get_integer_sym_val(kind.public_name, &arguments[1], 1, 32, &a->bit_length)) != 0)
        return false;
    if (a->bit_length % kind.bits_per_symbol != 0) {
        bad_parameter(kind, name,
                      kind.bits_per_symbol == 4 ? "Invalid bit_length specified. It must be a multiple of 4"
                                                : "Invalid bit_length specified. It must be an even number");
        return false;
    }
    if (!number_of(arguments[2], &a->v_peak)) {
        bad_parameter(kind, name, "invalid v_peak specified");
        return false;
    }
    if (kind.has_symbol_rate && !number_of(arguments[3], &a->symbol_rate)) {
        bad_parameter(kind, name, "invalid symbol_rate specified");
        return false;
    }
    if (!number_of(arguments[3 + offset], &a->duty)) {
        bad_parameter(kind, name, "invalid duty_cycle specified");
        return false;
    }
    if ((gsym_status = get_integer_sym_val(kind.public_name, &arguments[4 + offset], 1, 32000, &a->fundamental)) != 0)
        return false;
    if (kind.has_channel && !channel_of(arguments[6 + offset], &a->q_channel)) {
        bad_parameter(kind, name, "invalid channel specified");
        return false;
    }
    return true;
}

// Rotates every harmonic k of a pulse by e^(jk theta): a delay of the pulse.
void delay_pulse(std::vector<Cx> &pulse, double theta)
{
    for (size_t k = 1; k < pulse.size(); ++k)
        pulse[k] *= std::polar(1.0, static_cast<double>(k) * theta);
}

bool bit(unsigned bits, int index) { return (bits >> index) & 1u; }

// The pi/4-QPSK symbol of bits (b1, b0): even symbols from the diagonal set,
// odd ones from the axis set.
Cx piqpsk_symbol(bool b1, bool b0, bool diagonal)
{
    const double w = 1 / std::sqrt(2.0);
    const int code = (b1 ? 2 : 0) + (b0 ? 1 : 0);
    static const Cx diagonal_set[4] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
    static const Cx axis_set[4] = {{0, 1}, {-1, 0}, {1, 0}, {0, -1}};
    return diagonal ? w * diagonal_set[code] : axis_set[code];
}

void pulse_spectrum(ip_pvalue *result, ip_pvalue *arguments, int count, Modulation modulation)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ModulationKind &kind = kKinds[modulation];
    PulseArguments a;
    if (!read_pulse_arguments(kind, arguments, count, &a))
        return;
    int order = 0;
    double omega = 0;
    if (!harmonic_order(a.fundamental, &order, &omega,
                        [&] { bad_parameter(kind, a.component.c_str(), "invalid fundamental specified"); }))
        return;
    // The unit pulse at time zero: width d percent of the period, amplitude A.
    const int slots = a.bit_length / kind.bits_per_symbol;
    const double d = modulation == kGmskPulse ? 2 * a.duty / a.bit_length : a.duty / slots;
    const double A = modulation == kQpsk ? a.v_peak / 1.4142135623730951 : a.v_peak;
    const double impulse = modulation == kGmskPulse ? A / (order + 1) : A / slots;
    std::vector<Cx> pulse(static_cast<size_t>(order) + 1), sum(pulse.size());
    for (int k = 0; k <= order; ++k) {
        if (d > 1e-10)
            pulse[k] = k == 0 ? A * d / 100 : 2 * A * std::sin(k * kPi * d / 100) / (k * kPi);
        else
            pulse[k] = k == 0 ? impulse : 2 * impulse;
    }
    auto add = [&](double coefficient) {
        for (size_t k = 0; k < pulse.size(); ++k)
            sum[k] += coefficient * pulse[k];
    };
    const double slot_turn = -2 * kPi / slots;
    switch (modulation) {
    case kPulseTrain:
        for (int i = 0; i < a.bit_length; ++i) {
            add(bit(a.bits, i) ? 1.0 : -1.0);
            delay_pulse(pulse, omega / (2 * kPi) <= 1e-20 ? 0.0 : slot_turn);
        }
        break;
    case kQpsk:
        // Bits alternate I, Q; on its channel a 1 is -1 and a 0 is +1.
        for (int i = a.q_channel ? 1 : 0; i < a.bit_length; i += 2) {
            add(bit(a.bits, i) ? -1.0 : 1.0);
            delay_pulse(pulse, slot_turn);
        }
        break;
    case kPiQpsk:
        for (int symbol = 0; symbol < slots; ++symbol) {
            Cx s = piqpsk_symbol(bit(a.bits, 2 * symbol + 1), bit(a.bits, 2 * symbol), symbol % 2 == 0);
            add(a.q_channel ? s.imag() : s.real());
            delay_pulse(pulse, slot_turn);
        }
        break;
    case kQam16:
        for (int symbol = 0; symbol < slots; ++symbol) {
            const int b = 4 * symbol;
            const double i_level = (bit(a.bits, b + 1) ? 1.0 : -1.0) * (bit(a.bits, b) ? 1.0 : 3.0);
            const double q_level = (bit(a.bits, b + 3) ? -1.0 : 1.0) * (bit(a.bits, b + 2) ? 1.0 : 3.0);
            add(a.q_channel ? q_level : i_level);
            delay_pulse(pulse, slot_turn);
        }
        break;
    case kGmskPulse: {
        double rate = a.symbol_rate >= 1e-20 ? a.symbol_rate : omega / (2 * kPi);
        const double theta = rate > 1e-20 ? -2 * omega / (rate * a.bit_length) : 0.0;
        // The Q channel is offset by half a symbol.
        if (a.q_channel)
            delay_pulse(pulse, theta / 2);
        int symbol = 0;
        for (int i = a.q_channel ? 1 : 0; i < a.bit_length; i += 2, ++symbol) {
            bool value = bit(a.bits, i);
            if (symbol % 2 == 1)
                value = !value;
            add(value ? -1.0 : 1.0);
            delay_pulse(pulse, theta);
        }
        break;
    }
    }
    set_complex_array(result, sum);
}

} // namespace

void do_internal_generate_pulse_train_spectra(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    pulse_spectrum(result, arguments, count, kPulseTrain);
}
void do_internal_generate_qpsk_pulse_spectra(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    pulse_spectrum(result, arguments, count, kQpsk);
}
void do_internal_generate_piqpsk_spectra(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    pulse_spectrum(result, arguments, count, kPiQpsk);
}
void do_internal_generate_qam16_spectra(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    pulse_spectrum(result, arguments, count, kQam16);
}
void do_internal_generate_gmsk_pulse_spectra(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    pulse_spectrum(result, arguments, count, kGmskPulse);
}

// The I or Q channel of a gaussian-filtered MSK waveform: the bits' frequency
// pulses filtered in the frequency domain, their phase integrated over one
// period of time samples (a bit of constant pulse turns it by pi/2), and the
// cosine or sine of the phase analysed back into harmonics.
void do_internal_generate_gmsk_iq_spectra(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    const char *public_name = "generate_gmsk_iq_spectra";
    if (count != 8) {
        report_error("    Function `%s': invalid number of parameters specified", public_name);
        return;
    }
    if (arguments[5].type != SYM_CHARACTER || arguments[5].ndims != 1) {
        report_error("    Function `%s': invalid component name specified", public_name);
        return;
    }
    const std::string component = string_of(&arguments[5]);
    const char *name = component.c_str();
    double x = 0, V = 0, alpha = 0;
    if (!number_of(arguments[0], &x) || x < 0) {
        report_error("Bad parameter,\n    Component GMSK_SOURCE:`%s': invalid bit_sequence specified", name);
        return;
    }
    const unsigned bits = static_cast<unsigned>(static_cast<long long>(std::trunc(x)));
    int n = 0, fundamental = 0;
    if ((gsym_status = get_integer_sym_val(public_name, &arguments[1], 1, 31, &n)) != 0)
        return;
    if (!number_of(arguments[2], &V)) {
        report_error("Bad parameter,\n    Component GMSK_SOURCE:`%s': invalid v_peak specified", name);
        return;
    }
    if (!number_of(arguments[3], &alpha)) {
        report_error("Bad parameter,\n    Component GMSK_SOURCE:`%s': invalid gaussian filter parameter `alpha' "
                     "specified",
                     name);
        return;
    }
    if ((gsym_status = get_integer_sym_val(public_name, &arguments[4], 1, 32000, &fundamental)) != 0)
        return;
    const ip_pvalue &channel = arguments[6];
    if (channel.type != SYM_CHARACTER || channel.ndims != 1) {
        report_error("    Component GMSK_SOURCE:`%s': channel name `i' or `q' must be specified", name);
        return;
    }
    const char first = string_of(&channel)[0];
    if (first != 'i' && first != 'q') {
        report_error("    Component GMSK_SOURCE:`%s': channel name must be `i' or `q'", name);
        return;
    }
    int order = 0;
    double omega = 0;
    if (!harmonic_order(fundamental, &order, &omega, [&] {
            report_error("Bad parameter,\n    Component  GMSK_SOURCE:`%s': invalid fundamental specified", name);
        }))
        return;
    if (order == 0) {
        // Outside harmonic balance: the average, 0; an unbalanced pattern
        // leaves the phase moved after a period.
        int ones = 0;
        for (int i = 0; i < n; ++i)
            ones += bit(bits, i);
        const int difference = (n - ones) - ones;
        if (difference % 4 != 0 && first == 'i')
            PrintErrorMessages(3, nullptr,
                               "    In GMSK_SOURCE: %s, The number of 0's and 1's in the bit sequence is\n"
                               "    unbalanced.  This can cause a discontinuity in the `I' or `Q' waveforms.\n",
                               name);
        set_complex_array(result, {Cx(0.0)});
        return;
    }
    int M = 1;
    while (M < order + 1)
        M *= 2;
    const int L = 2 * M;
    const double Tb = 2 * kPi / (n * omega), theta = -2 * kPi / n;
    std::vector<Cx> pulse(static_cast<size_t>(order) + 1), F(static_cast<size_t>(M) + 1);
    for (int k = 0; k <= order; ++k)
        pulse[k] = k == 0 ? 1.0 / n : 2 * std::sin(k * kPi / n) / (k * kPi);
    for (int i = 0; i < n; ++i) {
        const double sign = bit(bits, i) ? 1.0 : -1.0;
        for (int k = 0; k <= order; ++k)
            F[k] += sign * pulse[k];
        delay_pulse(pulse, theta);
    }
    // The gaussian filter of bandwidth-time product alpha, and half a bit of delay.
    const double c = std::sqrt(std::log(2.0)) / (2 * kPi * alpha);
    for (int k = 0; k <= order && k <= M; ++k) {
        const double xk = k * c * Tb * omega;
        double g = std::exp(-xk * xk / 2);
        if (k != 0)
            g /= 2;
        F[k] *= g * std::polar(1.0, -k * omega * Tb / 2);
    }
    std::vector<double> bins(static_cast<size_t>(L) + 2, 0.0), f(static_cast<size_t>(L) + 2, 0.0);
    for (int k = 0; k <= M && k <= order; ++k) {
        bins[2 * k] = F[k].real();
        bins[2 * k + 1] = F[k].imag();
    }
    inverse_fft(bins.data(), f.data(), L);
    std::vector<double> w(static_cast<size_t>(L) + 2, 0.0);
    double phase = 0;
    for (int i = 0; i < L; ++i) {
        if (i > 0)
            phase += (f[i - 1] + f[i]) * (n * kPi / (2.0 * L)) / 2;
        w[i] = first == 'i' ? std::cos(phase) : std::sin(phase);
    }
    std::vector<double> B(static_cast<size_t>(L) + 2, 0.0);
    ffa(w.data(), B.data(), L);
    std::vector<Cx> out(static_cast<size_t>(order) + 1);
    for (int k = 0; k <= order; ++k) {
        const Cx b(k <= M ? B[2 * k] : 0.0, k <= M ? B[2 * k + 1] : 0.0);
        out[k] = (k == 0 ? V : 2 * V) * b;
    }
    set_complex_array(result, out);
}
