// The multivariate gaussian distribution: n jointly gaussian variables from
// their means and covariance matrix (or standard deviations and correlation
// coefficients). The matrix is kept as its upper Cholesky factor U, Σ = UᵀU,
// so a draw is the means plus Uᵀ times a vector of standard normals.
#include <cmath>
#include <new>

#include "builtins/builtin_functions.h"
#include "builtins/distributions.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct MvGaussianData : DistributionData {
    int count = 0;
    std::vector<double> means;
    std::vector<double> matrix;   // upper triangle packed by rows

    size_t at(int i, int j) const
    {
        size_t n = static_cast<size_t>(count);
        return n * i + j - static_cast<size_t>(i) * (i + 1) / 2;
    }
};

MvGaussianData *mv(DistributionInstance *record)
{
    return record ? static_cast<MvGaussianData *>(record->data.get()) : nullptr;
}

int mvgaussian_get_n_seeds(int *n, DistributionInstance *record)
{
    MvGaussianData *data = mv(record);
    if (!data)
        return 0;
    *n = data->count + data->count % 2;
    return 1;
}

int mvgaussian_get_n_elements(int *n, DistributionInstance *record)
{
    MvGaussianData *data = mv(record);
    if (!data)
        return 0;
    *n = data->count;
    return 1;
}

int mvgaussian_get_median(double *x, DistributionInstance *record)
{
    MvGaussianData *data = mv(record);
    if (!data)
        return 0;
    std::copy(data->means.begin(), data->means.end(), x);
    return 1;
}

// Box-Muller pairs of standard normals, then x = μ + Uᵀz.
int mvgaussian_get_random_value(double *x, const double *seeds, DistributionInstance *record)
{
    MvGaussianData *data = mv(record);
    if (!data)
        return 0;
    int n = data->count;
    std::vector<double> z;
    try {
        z.resize(static_cast<size_t>(n + n % 2));
    } catch (const std::bad_alloc &) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return 0;
    }
    for (int i = 0; i < n; i += 2) {
        double r = std::sqrt(-2.0 * std::log(seeds[i]));
        double phi = kTwoPi * seeds[i + 1];
        z[i] = r * std::cos(phi);
        z[i + 1] = r * std::sin(phi);
    }
    for (int j = 0; j < n; ++j) {
        double sum = data->means[j];
        for (int k = 0; k <= j; ++k)
            sum += data->matrix[data->at(k, j)] * z[k];
        x[j] = sum;
    }
    return 1;
}

bool never_relocatable(DistributionInstance *) { return false; }

const DistributionDescriptor mvgaussian_distribution_descriptor = {
    mvgaussian_get_n_seeds,      mvgaussian_get_n_elements, mvgaussian_get_median, nullptr, nullptr,
    mvgaussian_get_random_value, never_relocatable};

void do_multivariate_gaussian(ip_pvalue *result, ip_pvalue *arguments, int count, BuiltInRow row)
{
    gsym_status = 0;
    sym_clear_result(result);
    const BuiltInDesc *descriptor = built_in_row(row);
    const char *name = descriptor->name;
    bool correlation = row == kRowMvGaussian;
    const char *diagonal_word = correlation ? "std_dev" : "variance";
    const char *matrix_word = correlation ? "correlation" : "covariance";
    for (int k = 0; k < count; ++k)
        if (arguments[k].ndims > 0) {
            report_error("function `%s':  arguments must not be arrays", name);
            return;
        }
    if (count < 1 || arguments[0].type != SYM_INTEGER) {
        report_error("function `%s':  first argument is not an integer", name);
        return;
    }
    int n = arguments[0].value.i;
    if (n <= 0) {
        report_error("function `%s':  first argument is not a positive integer", name);
        return;
    }
    long long expected = 1 + 2LL * n + static_cast<long long>(n) * (n - 1) / 2;
    if (count != expected) {
        report_error("function `%s':  incorrect number of arguments:\n        %d given, %lld expected", name, count,
                     expected);
        return;
    }
    for (int k = 1; k < count; ++k) {
        if (is_scalar_number(&arguments[k]))
            continue;
        int index = k - 1;
        if (index < 2 * n) {
            report_error("function `%s':  %s%u is not real-valued", name, index < n ? "mean" : diagonal_word,
                         static_cast<unsigned>(index % n + 1));
        } else {
            int off = index - 2 * n, row_index = 0;
            while (off >= n - 1 - row_index) {
                off -= n - 1 - row_index;
                ++row_index;
            }
            report_error("function `%s':  %s[%u,%u] is not real-valued", name, matrix_word,
                         static_cast<unsigned>(row_index + 1), static_cast<unsigned>(row_index + off + 2));
        }
        return;
    }
    DistributionInstance *record = nullptr;
    if (!prepare_distribution<MvGaussianData>(&mvgaussian_distribution_descriptor, &record))
        return;
    try {
        MvGaussianData &d = *mv(record);
        d.count = 0;
        d.means.resize(static_cast<size_t>(n));
        d.matrix.resize(static_cast<size_t>(n) * (n + 1) / 2);
        d.count = n;
    } catch (const std::bad_alloc &) {
        record->initialised = 0;
        gsym_status = SYM_OUT_OF_MEMORY;
        return;
    }
    MvGaussianData &d = *mv(record);
    for (int i = 0; i < n; ++i) {
        d.means[i] = real_value(&arguments[1 + i]);
        d.matrix[d.at(i, i)] = real_value(&arguments[1 + n + i]);
    }
    int next = 1 + 2 * n;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            d.matrix[d.at(i, j)] = real_value(&arguments[next++]);
    for (int i = 0; i < n; ++i)
        if (d.matrix[d.at(i, i)] < 0) {
            report_error("function `%s':  %s%u is negative", name, diagonal_word, static_cast<unsigned>(i + 1));
            return;
        }
    if (correlation) {
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                double rho = d.matrix[d.at(i, j)];
                if (!(rho > -1 && rho < 1)) {
                    report_error("function `%s':  the (%d,%d) correlation coefficient has\n"
                                 "            magnitude greater than or equal to one",
                                 name, j + 1, i + 1);
                    return;
                }
                d.matrix[d.at(i, j)] = rho * d.matrix[d.at(i, i)] * d.matrix[d.at(j, j)];
            }
        for (int i = 0; i < n; ++i)
            d.matrix[d.at(i, i)] *= d.matrix[d.at(i, i)];
    }
    // Cholesky factor in place, row by row.
    for (int i = 0; i < n; ++i) {
        double diagonal = d.matrix[d.at(i, i)];
        for (int k = 0; k < i; ++k)
            diagonal -= d.matrix[d.at(k, i)] * d.matrix[d.at(k, i)];
        if (!(diagonal > 0)) {
            report_error("function `%s':  the %s matrix is not positive definite", name, matrix_word);
            return;
        }
        double u = std::sqrt(diagonal);
        d.matrix[d.at(i, i)] = u;
        for (int m = i + 1; m < n; ++m) {
            double sum = d.matrix[d.at(i, m)];
            for (int k = 0; k < i; ++k)
                sum -= d.matrix[d.at(k, i)] * d.matrix[d.at(k, m)];
            d.matrix[d.at(i, m)] = sum / u;
        }
    }
    set_distribution_result(result, record);
}

} // namespace

void do_mvgaussian_cov(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    do_multivariate_gaussian(result, arguments, count, kRowMvGaussianCov);
}
void do_mvgaussian(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    do_multivariate_gaussian(result, arguments, count, kRowMvGaussian);
}
void deriv_mvgaussian_cov(ip_pvalue *result, ip_pvalue *, int) { no_derivative_of(result, kRowMvGaussianCov); }
void deriv_mvgaussian(ip_pvalue *result, ip_pvalue *, int) { no_derivative_of(result, kRowMvGaussian); }
