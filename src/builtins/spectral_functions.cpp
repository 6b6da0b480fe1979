// Reductions of spectra to numbers: the inner product of two vectors over an
// index range, the root-mean-square value and the total harmonic distortion
// of a spectrum, and the third-order intercept of a two-tone spectrum.
// Entry 0 of a spectrum is its DC value; every other entry is the peak
// amplitude of a cosine.
#include <cmath>
#include <complex>
#include <list>
#include <string>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "fourier/fourier.h"
#include "parser/hierarchy.h"

namespace {

using Cx = std::complex<double>;

constexpr double kNearZero = 7.921e-29;
constexpr int kSolutionReadBit = 0x40;
constexpr int kHarmonicBalanceClass = 0x8564;

long length_of(const ip_pvalue *v) { return v->ndims == 0 ? 1 : v->dims[0]; }

struct Range {
    long from, to;
};

// The inclusive range of indices: the whole first vector unless the index
// arguments narrow it; reversed ranges swap, and the ends are kept inside.
bool index_range(const ip_pvalue *vector, const ip_pvalue *indices, int given, const char *name, Range *range)
{
    *range = {0, length_of(vector) - 1};
    for (int k = 0; k < given; ++k) {
        const ip_pvalue *index = &indices[k];
        if (index->ndims != 0) {
            report_error("    function `%s':  index is array-valued", name);
            return false;
        }
        if (index->type != SYM_INTEGER) {
            report_error("    function `%s':  index is not an integer", name);
            return false;
        }
        (k == 0 ? range->from : range->to) = index->value.i;
    }
    if (range->from > range->to)
        std::swap(range->from, range->to);
    range->from = std::max(range->from, 0L);
    range->to = std::min(range->to, length_of(vector) - 1);
    return true;
}

bool inner_product(const ip_pvalue *a, const ip_pvalue *b, Range range, const char *name, Cx *value,
                   bool *complex_result)
{
    if ((a->ndims == 0) != (b->ndims == 0)) {
        report_error("    function `%s':  one argument is an array and one is not", name);
        return false;
    }
    if (a->ndims > 1 || b->ndims > 1) {
        report_error("    function `%s':  one or both of the arguments is a multi-dimensional array", name);
        return false;
    }
    if (a->ndims == 1 && a->dims[0] != b->dims[0]) {
        report_error("    function `%s':  arguments are arrays of different lengths", name);
        return false;
    }
    if (!is_numeric_type(a->type) || !is_numeric_type(b->type)) {
        report_error("    function `%s':  arguments are not real- or complex-valued", name);
        return false;
    }
    *complex_result = a->type == SYM_COMPLEX || b->type == SYM_COMPLEX;
    if (a->ndims == 0)
        range = {0, 0};
    Cx sum = 0.0;
    for (long k = range.from; k <= range.to; ++k)
        sum += std::conj(element_of(a, k)) * element_of(b, k);
    *value = sum;
    return true;
}

void set_number(ip_pvalue *result, Cx value, bool complex_result)
{
    if (complex_result)
        set_complex(result, value.real(), value.imag());
    else
        set_real(result, value.real());
}

// The power of a spectrum over a range: the DC entry counts whole, every other
// entry, a peak amplitude, by half its square.
double spectral_power(const ip_pvalue *a, Range range, const ip_pvalue *with = nullptr)
{
    double sum = 0;
    long from = a->ndims == 0 ? 0 : range.from, to = a->ndims == 0 ? 0 : range.to;
    for (long k = from; k <= to; ++k) {
        Cx x = element_of(a, k), y = with ? element_of(with, k) : x;
        double weight = k == 0 ? 1.0 : 0.5;
        sum += weight * (std::conj(y) * x).real();
    }
    return sum;
}

bool numeric_vector(const ip_pvalue *a, const char *name)
{
    if (a->ndims > 1) {
        report_error("    function `%s':  one or both of the arguments is a multi-dimensional array", name);
        return false;
    }
    if (!is_numeric_type(a->type)) {
        report_error("    function `%s':  arguments are not real- or complex-valued", name);
        return false;
    }
    return true;
}

double rms_of(const ip_pvalue *a, Range range) { return std::sqrt(std::max(spectral_power(a, range), 0.0)); }

// d rms = Σ w Re(conj(a) da) / rms.
bool rms_derivative(const ip_pvalue *a, const ip_pvalue *da, Range range, const char *name, double *value)
{
    if (da->ndims != a->ndims || (a->ndims == 1 && da->dims[0] != a->dims[0]) || !is_numeric_type(da->type)) {
        *value = 0;
        return true;
    }
    double q = spectral_power(da, range, a);
    if (q == 0) {
        *value = 0;
        return true;
    }
    double r = rms_of(a, range);
    if (r < kNearZero) {
        report_error("    function `%s':  rms value is at, or near, zero.  Cannot\n      calculate derivative.", name);
        return false;
    }
    *value = q / r;
    return true;
}

bool argument_count(int count, int least, int most, const char *name)
{
    if (count >= least && count <= most)
        return true;
    report_error("    function `%s':  incorrect number of arguments specified", name);
    return false;
}

} // namespace

void do_innerprod(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    Range range;
    Cx value;
    bool complex_result = false;
    if (argument_count(count, 2, 4, "innerprod") &&
        index_range(&arguments[0], arguments + 2, count - 2, "innerprod", &range) &&
        inner_product(&arguments[0], &arguments[1], range, "innerprod", &value, &complex_result))
        set_number(result, value, complex_result);
}

void deriv_innerprod(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    int n = count / 2;
    Range range;
    Cx left, right;
    bool complex_left = false, complex_right = false;
    if (argument_count(n, 2, 4, "innerprod") && index_range(&arguments[0], arguments + 2, n - 2, "innerprod", &range) &&
        inner_product(&arguments[n], &arguments[1], range, "innerprod", &left, &complex_left) &&
        inner_product(&arguments[0], &arguments[n + 1], range, "innerprod", &right, &complex_right))
        set_number(result, left + right, complex_left || complex_right);
}

void do_rms(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    Range range;
    if (argument_count(count, 1, 3, "rms") && numeric_vector(&arguments[0], "rms") &&
        index_range(&arguments[0], arguments + 1, count - 1, "rms", &range))
        set_real(result, rms_of(&arguments[0], range));
}

void deriv_rms(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    int n = count / 2;
    Range range;
    double value = 0;
    if (argument_count(n, 1, 3, "rms") && numeric_vector(&arguments[0], "rms") &&
        index_range(&arguments[0], arguments + 1, n - 1, "rms", &range) &&
        rms_derivative(&arguments[0], &arguments[n], range, "rms", &value))
        set_real(result, value);
}

// The ratio of the rms of every harmonic above the first to the rms of the first.
void do_thd(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ip_pvalue *a = &arguments[0];
    if (!numeric_vector(a, "thd"))
        return;
    if (a->ndims == 0 || a->dims[0] < 2) {
        set_real(result, 0.0);
        return;
    }
    double h = rms_of(a, {2, a->dims[0] - 1}), f = rms_of(a, {1, 1});
    if (h == 0) {
        set_real(result, 0.0);
        return;
    }
    if (f < kNearZero) {
        report_error("    function `%s':  magnitude of fundamental is at, or near, zero", "thd");
        return;
    }
    set_real(result, h / f);
}

void deriv_thd(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ip_pvalue *a = &arguments[0], *da = &arguments[1];
    if (!numeric_vector(a, "thd"))
        return;
    if (a->ndims == 0 || a->dims[0] < 2) {
        set_real(result, 0.0);
        return;
    }
    Range harmonics{2, a->dims[0] - 1}, fundamental{1, 1};
    double h = rms_of(a, harmonics), f = rms_of(a, fundamental), dh = 0, df = 0;
    if (!rms_derivative(a, da, fundamental, "thd", &df) || (h != 0 && !rms_derivative(a, da, harmonics, "thd", &dh)))
        return;
    double c = dh * f - df * h;
    if (c == 0) {
        set_real(result, 0.0);
        return;
    }
    if (f * f < kNearZero) {
        report_error("    function `%s':  magnitude of fundamental is at, or near, zero.\n"
                     "      Cannot calculate derivative.",
                     "thd");
        return;
    }
    set_real(result, c / (f * f));
}

namespace {

// One `toi' call: its expression text in the directory of the expression
// holding the call.
struct ToiEntry {
    const sym_entry *context;
    std::string text;
    sym_entry *expression;
};

std::list<ToiEntry> toi_entries;

ToiEntry *toi_entry(const std::string &text, const sym_entry *context)
{
    for (ToiEntry &entry : toi_entries)
        if (entry.context == context && entry.text == text)
            return &entry;
    sym_entry *expression = define_call_expression("toi", text, context);
    if (!expression)
        return nullptr;
    toi_entries.push_front({context, text, expression});
    return &toi_entries.front();
}

bool toi_text(const ip_pvalue *argument)
{
    if (argument->type == SYM_CHARACTER && argument->ndims == 1)
        return true;
    report_error("    function `%s':  first argument should be an expression\n        enclosed in single quotes", "toi");
    return false;
}

// The modulus of the spectrum's line at one mixing vector of the two tones;
// false after reporting that the analysis has no such line.
bool mixing_line(const ip_pvalue &spectrum, int first, int second, double *modulus)
{
    int vector[2] = {first, second}, position = 0, conjugate = 0;
    if (!GetOmegaIndex(0, 2, vector, &position, nullptr, &conjugate) || position < 0 ||
        position >= spectrum.dims[0]) {
        report_error("    function `%s':  the (%d, %d) mixing component is not available", "toi", first, second);
        return false;
    }
    *modulus = std::abs(element_of(&spectrum, position));
    return true;
}

} // namespace

// The third-order intercept of a two-tone spectrum, extrapolated from the
// line at w1 (amplitude a) and the intermodulation line at w1 - 2 w2
// (amplitude c): the level where a³/c = TOI², i.e. sqrt(a³ / c).
void do_toi(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (!toi_text(&arguments[0]))
        return;
    const Analysis *analysis = gCircuit ? gCircuit->CurrentAnalysis : nullptr;
    if (!analysis || !(analysis->class_word & kSolutionReadBit)) {
        report_error("    function `%s':  no active analysis", "toi");
        return;
    }
    if (analysis->class_word != kHarmonicBalanceClass) {
        report_error("    function `%s':  active analysis is not a harmonic balance analysis", "toi");
        return;
    }
    const std::string text = string_of(&arguments[0]);
    ToiEntry *entry = toi_entry(text, gSym->entry_under_evaluation);
    if (!entry)
        return;
    // The spectrum mode: voltages and currents inside answer whole spectra.
    ip_pvalue spectrum{};
    const int kept = gSym->argument_attribute;
    gSym->argument_attribute = SYM_ARGUMENT_ATTRIBUTE;
    int status = sym_evaluate(&spectrum, entry->expression);
    gSym->argument_attribute = kept;
    if (status != 0) {
        std::string message = sym_message();
        sym_clear_result(&spectrum);
        report_error("    function `%s':  error evaluating `%s':  %s", "toi", text.c_str(), message.c_str());
        return;
    }
    const bool is_spectrum =
        spectrum.ndims == 1 && spectrum.type == SYM_COMPLEX && gCircuit && spectrum.dims[0] == gCircuit->NumFreqs;
    double a = 0, c = 0;
    if (!is_spectrum)
        report_error("    function `%s':  expression `%s' does not evaluate to a spectrum", "toi", text.c_str());
    else if (GetNumberOfFunds() != 2)
        report_error("    function `%s':  active analysis is not a two-tone analysis", "toi");
    else if (mixing_line(spectrum, 1, 0, &a) && mixing_line(spectrum, 1, -2, &c)) {
        if (c < kNearZero)
            report_error("    function `%s':  third-order component is zero", "toi");
        else
            set_real(result, std::sqrt(a * a * a / c));
    }
    sym_clear_result(&spectrum);
}

void deriv_toi(ip_pvalue *result, ip_pvalue *, int)
{
    sym_clear_result(result);
    report_error("    derivative of function `%s' is not supported", "toi");
}

// The requests of the output functions inside the expression; a derivative
// function among them is allowed.
int toi_process_args(int, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context)
{
    gsym_status = 0;
    ceh_clear_sensitivity_descriptor(request);
    if (!toi_text(&arguments[0]))
        return gsym_status;
    const std::string text = string_of(&arguments[0]);
    ToiEntry *entry = toi_entry(text, context);
    if (!entry || !add_expr_references_to_solution_descriptor(entry->expression, text.c_str(), request, false, "toi"))
        return gsym_status ? gsym_status : SYM_REPORTED;
    return 0;
}

void reinit_toi() { toi_entries.clear(); }
