// Spectral windows over the harmonics of one fundamental, and the frequency
// of a fundamental of the running harmonic-balance analysis.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <string>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "builtins/distributions.h"
#include "fourier/fourier.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The two bits are masks tested against class_word, while kHarmonicBalanceClass is compared with
// the whole word. 0x8564 has both 0x4 and 0x40 set, so a harmonic-balance analysis also passes
// both mask tests.
constexpr int kLargeSignalBit = 0x4;
constexpr int kSolutionReadBit = 0x40;
constexpr int kHarmonicBalanceClass = 0x8564;
constexpr int kMostFundamentals = 12;

// Kinds start at 1 because window_kind returns 0 for a word it does not recognise.
enum WindowKind { kNoWindow = 1, kHamming, kGaussian, kKaiser, kBlackmann, kRamp };

// Names must be in lower case, since window_kind folds the user's word before comparing it.
const std::pair<const char *, WindowKind> kWindows[] = {{"nowindow", kNoWindow}, {"hamming", kHamming},
                                                        {"gaussian", kGaussian}, {"kaiser", kKaiser},
                                                        {"blackmann", kBlackmann}, {"ramp", kRamp}};

bool is_string(const ip_pvalue *v) { return v->type == SYM_CHARACTER && v->ndims >= 1; }

// Trims and lower-cases the word, then searches kWindows, so " Hamming\n" gives kHamming. A value
// that is not a string, a blank word and an unknown name all give 0.
int window_kind(const ip_pvalue *type)
{
    if (!is_string(type))
        return 0;
    std::string word = string_of(type);
    size_t first = word.find_first_not_of(" \t\n"), last = word.find_last_not_of(" \t\n");
    // A blank word is handled apart because substr throws when its start is npos.
    word = first == std::string::npos ? std::string() : word.substr(first, last - first + 1);
    for (char &c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto &[name, kind] : kWindows)
        if (word == name)
            return kind;
    return 0;
}

// Null when there is no circuit or no current analysis, so callers test the pointer before reading
// class_word.
const Analysis *running_analysis() { return gCircuit ? gCircuit->CurrentAnalysis : nullptr; }

} // namespace

// The modified Bessel function I0 by the polynomial approximations of
// Abramowitz and Stegun 9.8.1 (|x| < 3.75) and 9.8.2 (x >= 3.75).
double i0(double x)
{
    if (x <= -3.75)
        return 0.0;
    if (std::fabs(x) < 3.75) {
        double t = x / 3.75, y = t * t;
        return 1.0 + y * (3.5156229 + y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
    }
    double y = 3.75 / x;
    return std::exp(x) / std::sqrt(x) *
           (0.39894228 + y * (0.01328592 + y * (0.00225319 + y * (-0.00157565 + y * (0.00916281 +
            y * (-0.02057706 + y * (0.02635537 + y * (-0.01647633 + y * 0.00392377))))))));
}

// Weights harmonics 0 to order of the data in arguments[0] and returns order + 1 complex values.
// The component name in arguments[4] is checked first because the later messages quote it. Each
// failure returns with the result still cleared.
void do_internal_window(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ip_pvalue *data = &arguments[0], *component = &arguments[4];
    if (!is_string(component)) {
        report_error("    Function `%s': invalid component name specified", "window");
        return;
    }
    const char *name = string_of(component);
    int kind = window_kind(&arguments[1]);
    if (kind == 0) {
        report_error("Bad parameter,\n    Component `%s': invalid window specified", name);
        return;
    }
    if (!is_scalar_number(&arguments[2])) {
        report_error("Bad parameter,\n    Component `%s': invalid window constant specified", name);
        return;
    }
    double e = real_value(&arguments[2]);
    int fundamental = 0;
    if ((gsym_status = get_integer_sym_val("window", &arguments[3], 1, 32000, &fundamental)) != 0)
        return;
    if (data->ndims < 1) {
        report_error("Bad parameter,\n    Component `%s': invalid harmonic array specified", name);
        return;
    }
    // Order stays 0 unless the running analysis has the large-signal bit; the result is then one
    // unweighted value. The fundamental is checked against the analysis only in that case.
    int order = 0;
    const Analysis *analysis = running_analysis();
    if (analysis && (analysis->class_word & kLargeSignalBit)) {
        if (fundamental > GetNumberOfFunds()) {
            report_error("Bad parameter,\n    Component `%s': invalid fundamental specified", name);
            return;
        }
        order = GetOrderOfFund(fundamental);
    }
    if (order == 0)
        kind = kNoWindow;
    long available = sym_element_count(data);
    std::vector<std::complex<double>> values;
    for (int i = 0; i <= order; ++i) {
        // Data shorter than the spectrum is padded with zeros: order 3 with two elements gives two
        // weighted values and two zeros. This test precedes the type check, so no element past the
        // end is read.
        if (i >= available) {
            values.push_back(0.0);
            continue;
        }
        if (!is_numeric_type(data->type)) {
            report_error("Bad parameter,\n    Component `%s': invalid data array specified", name);
            return;
        }
        // The ratio runs from 0 at harmonic 0 to 1 at the highest one; order 0 is kept out of the
        // division.
        double ratio = order > 0 ? static_cast<double>(i) / order : 0.0, weight = 1.0;
        switch (kind) {
        // With e = 0.54 the weight falls from 1 at harmonic 0 to 0.54 - 0.46 = 0.08 at the
        // highest.
        case kHamming: weight = e + (1 - e) * std::cos(kPi * ratio); break;
        case kGaussian: weight = std::exp(-std::pow(e * kPi * ratio, 2)); break;
        // The ratio never exceeds 1, so the root stays real. At the highest harmonic the numerator
        // is i0(0) = 1; with e = 2 the weights fall from 1 to about 0.44.
        case kKaiser: weight = i0(e * std::sqrt(1 - ratio * ratio)) / i0(e); break;
        case kRamp: weight = 1 - ratio; break;
        default: break;
        }
        values.push_back(element_of(data, i) * weight);
    }
    set_complex_array(result, values);
}

// Checks run from the argument to the analysis, and the frequency is looked up only after the
// fundamental is known to exist. The argument is truncated first, so 2.9 selects fundamental 2 and
// 0.5 is rejected as 0.
void do_internal_get_fund_freq(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const char *name = "get_fund_freq";
    if (!is_scalar_number(&arguments[0])) {
        report_error("    Function `%s': first argument must be an integer", name);
        return;
    }
    double number = std::trunc(real_value(&arguments[0]));
    if (number < 1 || number > kMostFundamentals) {
        report_error("Function `%s': the value of `%s' must be 1 <= %s <= %d", name, "fundamental", "fundamental",
                     kMostFundamentals);
        return;
    }
    const Analysis *analysis = running_analysis();
    if (!analysis || !(analysis->class_word & kSolutionReadBit)) {
        report_error("Function `%s' has been used to set a device parameter,\n"
                     "        model parameter, or analysis parameter.  It should be used only in\n"
                     "        optimization goals, yield specs, and output_vars",
                     name);
        return;
    }
    // An analysis that has the solution-read bit but another class word gets this narrower message
    // instead of the one above.
    if (analysis->class_word != kHarmonicBalanceClass) {
        report_error("Function `%s' can be evaluated only during a harmonic balance\n        analysis", name);
        return;
    }
    int fundamental = static_cast<int>(number);
    if (fundamental > GetNumberOfFunds()) {
        report_error("Function `%s': the requested fundamental (%d) is not specified", name, fundamental);
        return;
    }
    // Dividing by 2 pi turns the angular frequency into cycles per second.
    set_real(result, GetOmegaOfFund(fundamental) / (2 * kPi));
}
