// Frequency-multiplier and mixer polynomials: from the harmonic (or
// intermodulation) amplitudes a nonlinearity should produce under a cosine
// drive, the power-series coefficients that produce them, and the value of
// such a series. cos^m θ holds cos kθ with amplitude T[k][m], so the
// amplitudes are an upper-triangular transform of the coefficients.
#include <cmath>
#include <vector>

#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"

namespace {

// Exclusive upper limit for each mixer order: integer_order accepts 0 to 15, so the largest table
// is 16 * 16 = 256 entries, which is kMixerEntries.
constexpr int kTableSize = 16;
// Limits the length of the amplitude array. Entry 0 is the constant term, so ten entries reach
// harmonic 9 at most.
constexpr int kMultiplierOrder = 10;
constexpr int kMixerEntries = 256;

// Builds C(n, k) as a running product. After step j the value is C(n - k + j, j), a whole number,
// so multiplying before dividing keeps each step exact for the small n used here. For C(4, 2) it
// goes 1, 3, 6.
double binomial(int n, int k)
{
    double value = 1;
    for (int j = 1; j <= k; ++j)
        value = value * (n - k + j) / j;
    return value;
}

// T[k][m]: the amplitude of cos kθ in cos^m θ.
double cosine_power(int k, int m)
{
    // cos^m θ holds no harmonic above m and only those of the parity of m. The first condition is
    // what makes the transform upper-triangular.
    if (m < k || (m - k) % 2 != 0)
        return 0.0;
    // The terms for +k and -k fold into one cosine, which doubles the amplitude, hence the
    // exponent m - 1; k = 0 has no partner and keeps 2^m. For cos^2 θ this gives C(2, 1) / 4 = 0.5
    // at k = 0 and C(2, 0) / 2 = 0.5 at k = 2.
    return binomial(m, (m - k) / 2) / std::ldexp(1.0, k == 0 ? m : m - 1);
}

bool real_vector(const ip_pvalue *v) { return v->ndims == 1 && v->type == SYM_REAL; }
const double *reals_of(const ip_pvalue *v) { return static_cast<const double *>(v->value.array); }

// The amplitude array of freq_mult_coef, checked.
bool multiplier_table(const ip_pvalue *h)
{
    if (!real_vector(h)) {
        report_error("The '%s' function requires a real input array", "freq_multiplier");
        return false;
    }
    if (h->dims[0] > kMultiplierOrder) {
        report_error("The '%s' function only accepts order <= %d ", "freq_multiplier", kMultiplierOrder);
        return false;
    }
    return true;
}

// Back substitution on the triangular transform for a unit-amplitude drive. The highest power goes
// first, because each lower harmonic must have the contributions of all higher powers removed
// before its own coefficient is known. For h = {0, 0, 1}: c[2] = 1 / 0.5 = 2, c[1] = 0, c[0] = 0 -
// 0.5 * 2 = -1, which is 2x^2 - 1 = cos 2θ at x = cos θ. Callers check h with multiplier_table or
// against an array that passed it.
std::vector<double> multiplier_coefficients(const ip_pvalue *h)
{
    int n = h->dims[0];
    std::vector<double> c(static_cast<size_t>(n), 0.0);
    for (int i = n - 1; i >= 0; --i) {
        double sum = reals_of(h)[i];
        for (int m = i + 1; m < n; ++m)
            sum -= cosine_power(i, m) * c[m];
        c[i] = sum / cosine_power(i, i);
    }
    return c;
}

// Coefficients are in ascending powers. The power starts at 1 and is multiplied after each term,
// so x = 0 yields c[0], and an empty array yields 0.
double series(const double *c, int n, double x)
{
    double sum = 0, power = 1;
    for (int m = 0; m < n; ++m, power *= x)
        sum += c[m] * power;
    return sum;
}

// Starts at m = 1, since the constant has no slope; power then holds x^(m-1).
double series_slope(const double *c, int n, double x)
{
    double sum = 0, power = 1;
    for (int m = 1; m < n; ++m, power *= x)
        sum += m * c[m] * power;
    return sum;
}

struct MixerArguments {
    int M = 0, N = 0;
    int entries = 0;
};

// Accepts only a scalar integer from 0 to kTableSize - 1, and writes *order only on success.
bool integer_order(const ip_pvalue *v, int *order)
{
    if (v->ndims != 0 || v->type != SYM_INTEGER || v->value.i < 0 || v->value.i >= kTableSize)
        return false;
    *order = v->value.i;
    return true;
}

bool mixer_table(ip_pvalue *arguments, MixerArguments *mixer)
{
    const char *usage = "The '%s' function requires (M, N, Array[(M+1)*(N+1)], A, B as arguments";
    const ip_pvalue *h = &arguments[2];
    if (!real_vector(h)) {
        report_error(usage, "miximt_coef");
        return false;
    }
    if (h->dims[0] > kMixerEntries) {
        report_error("The '%s' function accepts at most (M+1)*(N+1) = %d table entries", "miximt_coef",
                     kMixerEntries);
        return false;
    }
    // The orders are read before the length test that uses them, and a failed read ends the
    // condition early. Surplus array entries are accepted and ignored.
    if (!integer_order(&arguments[0], &mixer->M) || !integer_order(&arguments[1], &mixer->N) ||
        h->dims[0] < (mixer->M + 1) * (mixer->N + 1)) {
        report_error(usage, "miximt_coef");
        return false;
    }
    mixer->entries = (mixer->M + 1) * (mixer->N + 1);
    return true;
}

// Solves the mixer's upper-triangular system for a table of amplitudes.
// A product of two cosines splits its amplitude between the sum and
// difference frequencies, so rows with both orders non-zero are doubled.
bool mixer_coefficients(const MixerArguments &mixer, double A, double B, const double *h, std::vector<double> *c)
{
    int K = mixer.entries, row = mixer.N + 1;
    // Row r stands for cos tα cos iβ and column q for the coefficient of a^s b^p, with a = A cos α
    // and b = B cos β. An entry is zero unless s >= t and p >= i, so nothing lies below the
    // diagonal.
    auto entry = [&](int r, int q) {
        int i = r / row, t = r % row, p = q / row, s = q % row;
        return std::pow(A, s) * std::pow(B, p) * cosine_power(t, s) * cosine_power(i, p);
    };
    c->assign(static_cast<size_t>(K), 0.0);
    for (int r = K - 1; r >= 0; --r) {
        double diagonal = entry(r, r);
        // A zero A or B makes the diagonal zero as soon as a row uses that tone, so this must be
        // tested before the division.
        if (diagonal == 0) {
            report_error("function `%s':  the tone amplitudes A and B must not be zero", "miximt_coef");
            return false;
        }
        // Example with M = N = 1, A = B = 1 and h = {0, 0, 0, 0.5}: row 3 doubles to 1 and c[3] =
        // 1, and the product ab indeed gives 0.5 at both the sum and the difference frequency.
        double rhs = h[r] * (r >= row && r % row != 0 ? 2.0 : 1.0);
        for (int q = r + 1; q < K; ++q)
            rhs -= entry(r, q) * (*c)[q];
        (*c)[r] = rhs / diagonal;
    }
    return true;
}

bool mixer_point(ip_pvalue *result, ip_pvalue *arguments, MixerArguments *mixer, double *a, double *b)
{
    const ip_pvalue *c = &arguments[2];
    if (!real_vector(c) || !is_scalar_number(&arguments[3]) || !is_scalar_number(&arguments[4]) ||
        !integer_order(&arguments[0], &mixer->M) || !integer_order(&arguments[1], &mixer->N) ||
        c->dims[0] < (mixer->M + 1) * (mixer->N + 1))
        return fail(result, SYM_MISMATCHED_ARGUMENT);
    *a = real_value(&arguments[3]);
    *b = real_value(&arguments[4]);
    return true;
}

// y(a, b) = Σ c[i(N+1) + k] a^k b^i, or one of its partial derivatives.
double mixer_value(const MixerArguments &mixer, const double *c, double a, double b, int by)
{
    // With by = 1 the result is the derivative in a, with by = 2 the one in b, and otherwise the
    // value itself.
    double sum = 0;
    for (int i = 0; i <= mixer.N; ++i)
        for (int k = 0; k <= mixer.M; ++k) {
            double term = c[i * (mixer.N + 1) + k];
            // The zero order is handled apart because at a = 0 the power a^-1 is infinite, and 0
            // times it would be NaN. The branch for b does the same.
            if (by == 1)
                term *= k == 0 ? 0.0 : k * std::pow(a, k - 1) * std::pow(b, i);
            else if (by == 2)
                term *= i == 0 ? 0.0 : i * std::pow(a, k) * std::pow(b, i - 1);
            else
                term *= std::pow(a, k) * std::pow(b, i);
            sum += term;
        }
    return sum;
}

} // namespace

void do_freq_mult_coef(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (multiplier_table(&arguments[0]))
        set_real_array(result, multiplier_coefficients(&arguments[0]));
}

// The coefficients are linear in the amplitudes, so their derivative is the same solve applied to
// the amplitudes' derivative. If that is not a real vector of matching length, the derivative is
// taken as zero.
void deriv_freq_mult_coef(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (!multiplier_table(&arguments[0]))
        return;
    const ip_pvalue *dh = &arguments[1];
    if (real_vector(dh) && dh->dims[0] == arguments[0].dims[0])
        set_real_array(result, multiplier_coefficients(dh));
    else
        set_real_array(result, std::vector<double>(static_cast<size_t>(arguments[0].dims[0]), 0.0));
}

void do_freq_mult_poly(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ip_pvalue *c = &arguments[0];
    if (!real_vector(c) || !is_scalar_number(&arguments[1])) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    set_real(result, series(reals_of(c), c->dims[0], real_value(&arguments[1])));
}

void deriv_freq_mult_poly(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ip_pvalue *c = &arguments[0], *dc = &arguments[2];
    if (!real_vector(c) || !is_scalar_number(&arguments[1]) || !is_scalar_number(&arguments[3])) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    double x = real_value(&arguments[1]);
    // Chain rule: the slope at x times the derivative of x, to which the series of the coefficient
    // derivatives is added below.
    double value = real_value(&arguments[3]) * series_slope(reals_of(c), c->dims[0], x);
    // Without a real vector here the coefficients count as constant. A shorter one is treated as
    // if its missing entries were zero, and entries beyond the length of c are ignored.
    if (real_vector(dc))
        value += series(reals_of(dc), std::min(dc->dims[0], c->dims[0]), x);
    set_real(result, value);
}

void do_miximt_coef(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    MixerArguments mixer;
    std::vector<double> c;
    if (!mixer_table(arguments, &mixer))
        return;
    if (!is_scalar_number(&arguments[3]) || !is_scalar_number(&arguments[4])) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    // On a zero tone amplitude the solver has already reported the error, and the result stays as
    // sym_clear_result left it.
    if (mixer_coefficients(mixer, real_value(&arguments[3]), real_value(&arguments[4]), reals_of(&arguments[2]), &c))
        set_real_array(result, c);
}

void deriv_miximt_coef(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    MixerArguments mixer;
    if (!mixer_table(arguments, &mixer))
        return;
    if (!is_scalar_number(&arguments[3]) || !is_scalar_number(&arguments[4])) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    // The derivatives follow the five arguments in the same order, so that of the table (index 2)
    // is at 5 + 2 = 7.
    const ip_pvalue *dh = &arguments[7];
    std::vector<double> c(static_cast<size_t>(mixer.entries), 0.0);
    // For fixed A and B the solution is linear in the table, so its derivative goes through the
    // same solver. A derivative table that is not a real vector or is too short leaves c all zero,
    // while a failed solve returns without setting a result.
    if (real_vector(dh) && dh->dims[0] >= mixer.entries &&
        !mixer_coefficients(mixer, real_value(&arguments[3]), real_value(&arguments[4]), reals_of(dh), &c))
        return;
    set_real_array(result, c);
}

void do_miximt_poly(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    MixerArguments mixer;
    double a = 0, b = 0;
    if (mixer_point(result, arguments, &mixer, &a, &b))
        set_real(result, mixer_value(mixer, reals_of(&arguments[2]), a, b, 0));
}

void deriv_miximt_poly(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    MixerArguments mixer;
    double a = 0, b = 0;
    if (!mixer_point(result, arguments, &mixer, &a, &b))
        return;
    if (!is_scalar_number(&arguments[8]) || !is_scalar_number(&arguments[9])) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    const double *c = reals_of(&arguments[2]);
    // The tone values' own derivatives, arguments 8 and 9, weight the partial derivatives in a and
    // b.
    double value = real_value(&arguments[8]) * mixer_value(mixer, c, a, b, 1) +
                   real_value(&arguments[9]) * mixer_value(mixer, c, a, b, 2);
    const ip_pvalue *dc = &arguments[7];
    if (real_vector(dc) && dc->dims[0] >= mixer.entries)
        value += mixer_value(mixer, reals_of(dc), a, b, 0);
    set_real(result, value);
}
