// Random variables and their distributions: the generator bit for bit
// against the C library's POSIX one, the trial protocol, sample moments of
// every distribution kind against their closed forms, and the refusals.
#include <cmath>
#include <cstdlib>
#include <functional>

#include "builtin_fixture.h"
#include "builtins/distributions.h"
#include "parser/hierarchy.h"

namespace {

const double kSqrt2Pi = std::sqrt(2 * M_PI);
double phi(double x) { return std::exp(-x * x / 2) / kSqrt2Pi; }
double Phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

class Distributions : public BuiltinTest {
protected:
    void SetUp() override
    {
        BuiltinTest::SetUp();
        trial = sym_define_variable(dir, "mcTrial");
        ASSERT_NE(trial, nullptr);
        sym_set_real_variable_by_value(trial, 0);
    }

    sym_entry *define(const std::string &text)
    {
        std::string name = "r" + std::to_string(expressions++);
        sym_entry *entry = sym_define_expression(dir, name.c_str(), text.c_str());
        EXPECT_NE(entry, nullptr) << text;
        sym_free_reference_list(sym_resolve_references(dir));
        gsym_status = 0;
        return entry;
    }

    // The elements of an entry's value at a trial (one for a scalar).
    std::vector<double> draw(sym_entry *entry, double index)
    {
        sym_set_real_variable_by_value(trial, index);
        ip_pvalue value{};
        sym_evaluate(&value, entry);
        EXPECT_EQ(gsym_status, 0) << sym_message();
        std::vector<double> out;
        if (value.ndims == 1 && value.type == SYM_REAL)
            out.assign(static_cast<double *>(value.value.array), static_cast<double *>(value.value.array) + value.dims[0]);
        else
            out.push_back(value.type == SYM_INTEGER ? value.value.i : value.value.r);
        sym_clear_result(&value);
        return out;
    }

    // Sample mean and (n - 1) variance of element `k` over trials first .. first + n - 1.
    std::pair<double, double> moments(sym_entry *entry, int n, int first = 1, size_t k = 0)
    {
        double sum = 0, square = 0;
        for (int t = 0; t < n; ++t) {
            double x = draw(entry, first + t)[k];
            sum += x;
            square += x * x;
        }
        double mean = sum / n;
        return {mean, (square - n * mean * mean) / (n - 1)};
    }

    sym_entry *trial = nullptr;
};

TEST_F(Distributions, GeneratorIsThePosix48BitOneBitForBit)
{
    for (long seed : {1L, 7L, 123456789L, -5L, 0x7fffffffL}) {
        srand48(seed);
        seed_random_numbers(seed);
        for (int k = 0; k < 1000; ++k)
            ASSERT_EQ(generate_random_number(), drand48()) << "seed " << seed << " draw " << k;
    }
    unsigned short words[3] = {0x1234, 0xabcd, 0x0042};
    unsigned short copy[3] = {0x1234, 0xabcd, 0x0042};
    seed48(copy);
    seed_random_numbers48(words);
    for (int k = 0; k < 1000; ++k)
        ASSERT_EQ(generate_random_number(), drand48()) << "draw " << k;
    // srand48(7): X0 = 7·2^16 + 0x330E, X1 = (0x5DEECE66D·X0 + 0xB) mod 2^48.
    seed_random_numbers(7);
    const unsigned long long x0 = (7ULL << 16) | 0x330E;
    const unsigned long long x1 = (0x5DEECE66DULL * x0 + 0xB) & ((1ULL << 48) - 1);
    EXPECT_EQ(generate_random_number(), static_cast<double>(x1) / 281474976710656.0);
}

TEST_F(Distributions, TrialsDrawAnewAndKeepTheirDraw)
{
    sym_entry *k = sym_define_variable(dir, "k");
    sym_set_real_variable_by_value(k, 0);
    sym_entry *x = define("_randvar(_uniform(2, 4), mcTrial) + 0*k");
    // Trial 0 gives the median.
    EXPECT_EQ(draw(x, 0)[0], 3.0);
    seed_random_numbers(42);
    srand48(42);
    double u1 = drand48(), u2 = drand48(), u3 = drand48();
    double first = draw(x, 1)[0];
    EXPECT_EQ(first, (1 - u1) * 2 + u1 * 4);
    // Evaluated again at the same trial (another variable changed): the same draw.
    sym_set_real_variable_by_value(k, 1);
    EXPECT_EQ(draw(x, 1)[0], first);
    EXPECT_EQ(draw(x, 2)[0], (1 - u2) * 2 + u2 * 4);
    // Back to an earlier index draws again.
    EXPECT_EQ(draw(x, 1)[0], (1 - u3) * 2 + u3 * 4);
    // Without a distribution the nominal value stands for every trial.
    sym_entry *fixed = define("_randvar(0, mcTrial, 5)");
    EXPECT_EQ(draw(fixed, 3)[0], 5.0);
    EXPECT_EQ(draw(fixed, 0)[0], 5.0);
    // A nominal value is trial 0's value even for a random distribution.
    EXPECT_EQ(draw(define("_randvar(_gaussian(1, 2), mcTrial, 7)"), 0)[0], 7.0);
}

TEST_F(Distributions, EveryCallSiteIsItsOwnDistribution)
{
    sym_entry *uniform = sym_define_expression(dir, "uniform", "_uniform_tol(10.0)");
    ASSERT_NE(uniform, nullptr);
    sym_entry *a = define("_randvar(_gaussian_tol(5), mcTrial, 1)");
    sym_entry *b = define("_randvar(_gaussian_tol(5), mcTrial, 1)");
    sym_entry *c = define("_randvar(uniform, mcTrial, 100)");
    sym_entry *d = define("_randvar(uniform, mcTrial, 100)");
    seed_random_numbers(3);
    EXPECT_NE(draw(a, 1)[0], draw(b, 1)[0]);
    double x = draw(c, 1)[0], y = draw(d, 1)[0];
    EXPECT_NE(x, y);
    // The default 10 % of `uniform` around 100.
    for (int t = 1; t < 200; ++t) {
        double v = draw(c, t)[0];
        EXPECT_TRUE(v >= 90 && v <= 110) << v;
    }
}

TEST_F(Distributions, TolerancesPlaceARelocatableDistribution)
{
    seed_random_numbers(11);
    // Each range, and its centre where the (symmetric) distribution's median lands.
    struct Case {
        const char *text;
        double lo, hi, centre;
    } cases[] = {
        // 3 sigma of a 10 % gaussian onto 90..110; 2 sigma onto 5 %.
        {"_randvar(_gaussian_tol(10), mcTrial, 100)", 90, 110, 100},
        {"_randvar(_gaussian_tol(5, 2, 2), mcTrial, 100)", 95, 105, 100},
        {"_randvar(_gaussian_tol(, , , 1, 3), mcTrial, 100)", 99, 103, 101},
        {"_randvar(_uniform_tol(20), mcTrial, 10, 1)", 9.9, 10.1, 10},
        {"_randvar(_uniform_tol(20), mcTrial, 10, , 4, 6)", 4, 6, 5},
        {"_randvar(_uniform_tol(20), mcTrial, 10, , , , 10, 30)", 9, 13, 11},
        {"_randvar(_uniform_tol(20), mcTrial, 10, , , , , , 0.5)", 9.5, 10.5, 10},
        {"_randvar(_uniform_tol(20), mcTrial, 10, , , , , , , 2)", 5, 20, 12.5},
        // Without tolerances of its own the distribution's 20 % applies.
        {"_randvar(_uniform_tol(20), mcTrial, 10)", 8, 12, 10},
        // A negative nominal turns the interval round.
        {"_randvar(_uniform_tol(10), mcTrial, -10)", -11, -9, -10},
        {"_randvar(_gaussian(1, 2), mcTrial)", -5, 7, 1},
    };
    for (const Case &c : cases) {
        sym_entry *x = define(c.text);
        double lo = 1e300, hi = -1e300, sum = 0;
        const int n = 400;
        for (int t = 1; t <= n; ++t) {
            double v = draw(x, t)[0];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
        }
        EXPECT_GE(lo, c.lo - 1e-12) << c.text;
        EXPECT_LE(hi, c.hi + 1e-12) << c.text;
        EXPECT_NEAR(sum / n, c.centre, 0.05 * (c.hi - c.lo)) << c.text;
    }
}

// Sample moments within five standard errors of the closed forms.
TEST_F(Distributions, SampleMomentsMatchClosedForms)
{
    const int n = 20000;
    // The standard normal truncated to [-3, 3], and to [-3, -1] ∪ [1, 3].
    const double truncated = 1 - 2 * 3 * phi(3) / (2 * Phi(3) - 1);
    const double banded = 1 + (phi(1) - 3 * phi(3)) / (Phi(3) - Phi(1));
    struct Case {
        const char *text;
        double mean, variance;
    } cases[] = {
        {"_randvar(_gaussian(1, 2), mcTrial)", 1, 4 * truncated},
        {"_randvar(_gaussian(0, 1, 3, 3, 1, 1), mcTrial)", 0, banded},
        {"_randvar(_gaussian_tol(10, 2, 2), mcTrial, 50)", 50, std::pow(2.5, 2) * (1 - 2 * 2 * phi(2) / (2 * Phi(2) - 1))},
        {"_randvar(_uniform(2, 5), mcTrial)", 3.5, 0.75},
        // Masses 1/4, 1/4, 1/2 at 1, 2, 3.
        {"_randvar(_discrete_density(1, 1, 2, 1, 3, 2), mcTrial)", 2.25, 5.75 - 2.25 * 2.25},
        // Density 1/4 on [0, 1] and 3/4 on [1, 2].
        {"_randvar(_pwl_distribution(0, 0, 1, 0.5, 2, 2), mcTrial)", 1.25, 22.0 / 12 - 1.25 * 1.25},
        // The triangle on [0, 2].
        {"_randvar(_pwl_density(0, 0, 1, 2, 2, 0), mcTrial)", 1.0, 1.0 / 6},
        // A unit mass spread on [0, 1] and a point mass of 3 at 1.
        {"_randvar(_pwl_density(0, 1, 1, 1, 1, 0, 1, 3, 1, 0, 2, 0), mcTrial)", (0.5 + 3) / 4,
         (1.0 / 3 + 3) / 4 - std::pow(3.5 / 4, 2)},
    };
    seed_random_numbers(2024);
    for (const Case &c : cases) {
        auto [mean, variance] = moments(define(c.text), n);
        EXPECT_NEAR(mean, c.mean, 5 * std::sqrt(c.variance / n)) << c.text;
        EXPECT_NEAR(variance, c.variance, 5 * c.variance * std::sqrt(2.0 / n)) << c.text;
    }
}

// Draws six to twelve sigmas out, where the inverse walks a dozen clamped
// half-sigma steps before its free Newton steps: every draw lands in the tails
// kept, and |x| has the mean and spread of the normal truncated to [6, 12].
TEST_F(Distributions, FarTailDrawsFollowTheTruncatedDensity)
{
    const int n = 4000;
    auto tail = [](double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); };
    const double mass = tail(6) - tail(12);
    const double mean_abs = (phi(6) - phi(12)) / mass;
    const double variance_abs = 1 + (6 * phi(6) - 12 * phi(12)) / mass - mean_abs * mean_abs;
    sym_entry *x = define("_randvar(_gaussian(0, 1, 12, 12, 6, 6), mcTrial)");
    seed_random_numbers(77);
    double sum = 0, square = 0;
    int upper = 0;
    for (int t = 1; t <= n; ++t) {
        double value = draw(x, t)[0];
        ASSERT_GE(std::fabs(value), 6.0) << value;
        ASSERT_LE(std::fabs(value), 12.0) << value;
        upper += value > 0;
        sum += std::fabs(value);
        square += value * value;
    }
    double mean = sum / n;
    EXPECT_NEAR(mean, mean_abs, 5 * std::sqrt(variance_abs / n));
    EXPECT_NEAR((square - n * mean * mean) / (n - 1), variance_abs, 5 * variance_abs * std::sqrt(2.0 / n));
    // The two tails are equally likely.
    EXPECT_NEAR(upper, n / 2, 5 * std::sqrt(n / 4.0));
}

TEST_F(Distributions, MultivariateGaussianKeepsItsCorrelation)
{
    // Means 1 and -1, deviations 2 and 3, correlation 0.5: covariance 3.
    sym_entry *x = define("_randvar(_mvgaussian(2, 1, -1, 2, 3, 0.5), mcTrial)");
    sym_entry *same = define("_randvar(_mvgaussian_cov(2, 1, -1, 4, 9, 3), mcTrial)");
    EXPECT_EQ(draw(x, 0), (std::vector<double>{1, -1}));
    const int n = 20000;
    seed_random_numbers(99);
    double s0 = 0, s1 = 0, s00 = 0, s11 = 0, s01 = 0;
    for (int t = 1; t <= n; ++t) {
        std::vector<double> v = draw(x, t);
        ASSERT_EQ(v.size(), 2u);
        s0 += v[0], s1 += v[1], s00 += v[0] * v[0], s11 += v[1] * v[1], s01 += v[0] * v[1];
    }
    double m0 = s0 / n, m1 = s1 / n;
    EXPECT_NEAR(m0, 1, 5 * 2 / std::sqrt(n));
    EXPECT_NEAR(m1, -1, 5 * 3 / std::sqrt(n));
    EXPECT_NEAR(s00 / n - m0 * m0, 4, 5 * 4 * std::sqrt(2.0 / n));
    EXPECT_NEAR(s11 / n - m1 * m1, 9, 5 * 9 * std::sqrt(2.0 / n));
    // The covariance's standard error: sqrt((σ0²σ1² + c²)/n).
    EXPECT_NEAR(s01 / n - m0 * m1, 3, 5 * std::sqrt((36.0 + 9.0) / n));
    // The covariance form with the same matrix draws the same vectors.
    seed_random_numbers(5);
    std::vector<double> a = draw(x, n + 1);
    seed_random_numbers(5);
    std::vector<double> b = draw(same, n + 1);
    EXPECT_NEAR(a[0], b[0], 1e-12);
    EXPECT_NEAR(a[1], b[1], 1e-12);
    // One variable: x = 2 + 2z with z from the Box-Muller pair of two seeds.
    seed_random_numbers(8);
    srand48(8);
    double u0 = drand48(), u1 = drand48();
    EXPECT_NEAR(draw(define("_randvar(_mvgaussian_cov(1, 2, 4), mcTrial)"), 1)[0],
                2 + 2 * std::sqrt(-2 * std::log(u0)) * std::cos(2 * M_PI * u1), 1e-12);
}

TEST_F(Distributions, SampleErrorShrinksAsTheSampleGrows)
{
    // The RMS error of batch means falls as 1/sqrt(batch size): ten times
    // the batch, about a third of the error.
    sym_entry *x = define("_randvar(_gaussian(0, 1), mcTrial)");
    seed_random_numbers(31);
    auto rms_error = [&](int batch, int batches, int *next) {
        double sum = 0;
        for (int b = 0; b < batches; ++b) {
            double mean = moments(x, batch, *next).first;
            *next += batch;
            sum += mean * mean;
        }
        return std::sqrt(sum / batches);
    };
    int next = 1;
    double small = rms_error(100, 40, &next);
    double large = rms_error(1000, 40, &next);
    double sigma = std::sqrt(1 - 6 * phi(3) / (2 * Phi(3) - 1));
    EXPECT_NEAR(small, sigma / 10, 0.5 * sigma / 10);
    EXPECT_LT(large, small / 2);
}

TEST_F(Distributions, MediansAndSingularCases)
{
    EXPECT_NEAR(draw(define("_randvar(_gaussian(1, 2), mcTrial)"), 0)[0], 1.0, 1e-9);
    EXPECT_NEAR(draw(define("_randvar(_pwl_density(0, 0, 1, 2, 2, 0), mcTrial)"), 0)[0], 1.0, 1e-12);
    // Half of the mass 4 is reached within the value 3.
    EXPECT_EQ(draw(define("_randvar(_discrete_density(1, 1, 2, 1, 3, 2), mcTrial)"), 0)[0], 2.0);
    // Zero sigmas either way: the mean for every draw.
    sym_entry *point = define("_randvar(_gaussian(4, 2, 0, 0), mcTrial)");
    EXPECT_EQ(draw(point, 1)[0], 4.0);
    EXPECT_EQ(draw(point, 2)[0], 4.0);
    // A band over the whole range draws only its two ends.
    sym_entry *ends = define("_randvar(_gaussian(0, 1, 2, 2, 2, 2), mcTrial)");
    for (int t = 1; t < 20; ++t) {
        double v = draw(ends, t)[0];
        EXPECT_TRUE(v == -2 || v == 2) << v;
    }
}

TEST_F(Distributions, Refusals)
{
    const std::pair<const char *, const char *> cases[] = {
        {"_randvar(0, mcTrial)", "    function `_randvar':  no nominal value specified."},
        {"_randvar(2, mcTrial)", "function `_randvar':  first argument is not a probability distribution"},
        {"_randvar(0, 'a', 1)", "function `_randvar':  `mcindex' is not a real number"},
        {"_randvar(_gaussian(0, 1), mcTrial, 1, 5)",
         "    function `_randvar': the probability distribution does not allow\n"
         "        a tolerance to be specified on the random variable"},
        {"_randvar(_gaussian_tol(5), mcTrial)", "    function `_randvar': the probability distribution requires that\n"
                                                "        a nominal value be specified"},
        {"_randvar(_uniform_tol(5), mcTrial, 1, , , , 2)",
         "    function `_randvar':  neither or both of `upper_tol' and `lower_tol' must be specified"},
        {"_randvar(_uniform_tol(5), mcTrial, 1, , 2)",
         "    function `_randvar':  neither or both of `x_min' and `x_max' must be specified"},
        {"_randvar(_uniform_tol(5), 1, 1, , , , , , , 1e-16)",
         "    function `_randvar':  tolerance multiplication factor is (too close) to zero."},
        {"_randvar(_uniform_tol(5), 1, 1, , , , , , , 1e16)",
         "    function `_randvar':  tolerance multiplication factor is too large."},
        {"_randvar(0, mcTrial, j)", "    function `_randvar':  argument `nominal' is not a real number"},
        {"_gaussian_tol(-1)", "    function `_gaussian_tol':  argument `percent_tol' must be nonnegative"},
        {"_gaussian_tol(5, 2)", "function `_gaussian_tol':  Both `lower_n_sigmas'\n"
                                "            and `upper_n_sigmas' must be specified"},
        {"_gaussian_tol(5, , , 1, 1)", "function `_gaussian_tol':  Either `percent_tol' or\n"
                                       "            both of `lower_percent_tol' and `upper_percent_tol'\n"
                                       "            must be specified"},
        {"_gaussian()", "function `_gaussian':  Both `mean'\n            and `sigma' must be specified"},
        {"_gaussian(1)", "function `_gaussian':  `sigma' must be specified"},
        {"_gaussian(1, 1, -2, 1)", "function `_gaussian':  The negative of `lower_n_sigmas'\n"
                                   "            is greater than `upper_n_sigmas'"},
        {"_gaussian(0, 1, 3, 3, 4, 1)", "function `_gaussian':  `lower_n_sigmas_del' is greater than `lower_n_sigmas'"},
        {"_gaussian(0, 1, 3, 3, 1)", "function `_gaussian':  Both `lower_n_sigmas_del'\n"
                                     "            and `upper_n_sigmas_del' must be specified"},
        {"_gaussian(j, 1)", "function `_gaussian':  arguments must be real numbers"},
        {"_uniform()", "function `_uniform':  both `lower_bound' and `upper_bound' must be specified"},
        {"_uniform(1)", "function `_uniform':  `upper_bound' must be specified"},
        {"_uniform_tol(5, 1, 1)", "function `_uniform_tol':  Either `percent_tol' or\n"
                                  "            both of `lower_tol' and `upper_tol'\n            must be specified"},
        {"_mvgaussian(2, 1, 2, 1, 1)", "function `_mvgaussian':  incorrect number of arguments:\n"
                                       "        5 given, 6 expected"},
        {"_mvgaussian(1.5, 1, 1)", "function `_mvgaussian':  first argument is not an integer"},
        {"_mvgaussian(0)", "function `_mvgaussian':  first argument is not a positive integer"},
        {"_mvgaussian(2, 0, 0, 1, 1, 1)", "function `_mvgaussian':  the (2,1) correlation coefficient has\n"
                                          "            magnitude greater than or equal to one"},
        {"_mvgaussian_cov(2, 0, 0, 1, 1, 2)", "function `_mvgaussian_cov':  the covariance matrix is not positive definite"},
        {"_mvgaussian_cov(2, 0, 0, 0, 1, 0)", "function `_mvgaussian_cov':  the covariance matrix is not positive definite"},
        {"_mvgaussian_cov(2, 0, 0, -1, 1, 0)", "function `_mvgaussian_cov':  variance1 is negative"},
        {"_mvgaussian(2, 0, 0, 1, 1, j)", "function `_mvgaussian':  correlation[1,2] is not real-valued"},
        {"_mvgaussian(2, 0, j, 1, 1, 0)", "function `_mvgaussian':  mean2 is not real-valued"},
        {"_discrete_density()", "function `_discrete_density':  no arguments specified"},
        {"_pwl_density(0, 1, 1, 1, 2)", "function `_pwl_density':  p[3] not specified"},
        {"_pwl_density(0, 1, , 1)", "function `_pwl_density':  x[2] not specified"},
        {"_pwl_distribution(0, -1)", "function `_pwl_distribution':  p[1] is negative"},
        {"_discrete_density(0, j)", "function `_discrete_density':  p[1] is not a real number"},
    };
    for (const auto &[text, message] : cases)
        EXPECT_EQ(failure(text), message) << text;
    // A density that is zero everywhere has nothing to draw.
    sym_entry *empty = define("_randvar(_pwl_density(0, 0, 1, 0), mcTrial)");
    sym_set_real_variable_by_value(trial, 1);
    ip_pvalue value{};
    sym_evaluate(&value, empty);
    EXPECT_EQ(gsym_status, SYM_REPORTED);
    // A multivariate distribution takes no tolerance: a warning, and the vector all the same.
    sym_warning = 0;
    EXPECT_EQ(draw(define("_randvar(_mvgaussian_cov(2, 1, 2, 1, 1, 0), mcTrial, 3)"), 0),
              (std::vector<double>{1, 2}));
    EXPECT_EQ(sym_warning_status(), SYM_REPORTED);
}

// A gaussian of constant arguments reads them once per call site; every
// evaluation after the first must still give what the call gives with the
// same arguments read afresh, and report each refusal again.
TEST_F(Distributions, ConstantGaussianCallsFoldToTheSameDrawsAndReports)
{
    sym_entry *mean = sym_define_variable(dir, "m");
    ASSERT_NE(mean, nullptr);
    sym_set_real_variable_by_value(mean, 1);
    const std::pair<const char *, const char *> pairs[] = {
        {"_randvar(_gaussian(1, 2), mcTrial)", "_randvar(_gaussian(m, 2), mcTrial)"},
        {"_randvar(_gaussian(1, 2, 2, 1.5, 0.5, 0.25), mcTrial)", "_randvar(_gaussian(m, 2, 2, 1.5, 0.5, 0.25), mcTrial)"},
        {"_randvar(_gaussian_tol(, 2, 2, 1, 3), mcTrial, 100)", "_randvar(_gaussian_tol(, 2, 2, m, 3), mcTrial, 100)"},
    };
    for (const auto &[constant, variable] : pairs) {
        sym_entry *folded = define(constant);
        sym_entry *read = define(variable);
        for (int t = 1; t <= 20; ++t) {
            seed_random_numbers(t);
            double x = draw(folded, t)[0];
            seed_random_numbers(t);
            ASSERT_EQ(x, draw(read, t)[0]) << constant << " trial " << t;
        }
    }
    // Refused by the count, by the reader, by the value checks and by the
    // limits: the same status and message at every evaluation.
    const std::pair<const char *, int> refusals[] = {
        {"_gaussian(0, 1, 3, 3, 1, 1, 1)", SYM_WRONG_ARGUMENT_COUNT},
        {"_gaussian(j, 1)", SYM_REPORTED},
        {"_gaussian(1)", SYM_REPORTED},
        {"_gaussian_tol(5, 2)", SYM_REPORTED},
        {"_gaussian(1, 1, -2, 1)", SYM_REPORTED},
    };
    for (const auto &[text, status] : refusals) {
        sym_entry *entry = define(text);
        std::string first;
        for (int pass = 0; pass < 3; ++pass) {
            ip_pvalue value{};
            gsym_status = 0;
            sym_evaluate(&value, entry);
            sym_clear_result(&value);
            EXPECT_EQ(gsym_status, status) << text << " pass " << pass;
            if (pass == 0)
                first = sym_message();
            else
                EXPECT_EQ(sym_message(), first) << text << " pass " << pass;
        }
    }
}

// A folded call keeps the record it filled from one evaluation to the next;
// the records go between runs, and a later run's first draw must come from
// a fresh one: the same value from the same seed as in the first run, and
// the expression listed again as a random variable of the new run.
TEST_F(Distributions, AFoldedGaussianStartsAfreshInEveryRun)
{
    sym_entry *x = define("_randvar(_gaussian(10, 2, 3, 3), mcTrial)");
    std::vector<double> draws[2];
    for (std::vector<double> &run : draws) {
        seed_random_numbers(11);
        for (int t = 1; t <= 3; ++t)
            run.push_back(draw(x, t)[0]);
        unsigned count = 0;
        ceh_id *ids = nullptr;
        ASSERT_EQ(get_active_randvars(&count, &ids), 1);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(ids[0].entry, x);
        delete[] ids;
        reinit_builtins();
        sym_set_real_variable_by_value(trial, 0);
    }
    EXPECT_EQ(draws[0], draws[1]);
    // Three sigmas either side of the mean.
    for (double value : draws[0])
        EXPECT_TRUE(value >= 4 && value <= 16) << value;
}

TEST_F(Distributions, ActiveRandomVariableExpressions)
{
    sym_entry *x = define("_randvar(_uniform(0, 1), mcTrial)");
    sym_entry *y = define("2*mcTrial");
    ASSERT_EQ(load_randvars(x), 1);
    ASSERT_EQ(load_randvars(y), 1);
    unsigned count = 7;
    ceh_id *ids = nullptr;
    // Nothing drawn yet: no active expression.
    ASSERT_EQ(get_active_randvars(&count, &ids), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ids, nullptr);
    draw(x, 1);
    draw(y, 1);
    ASSERT_EQ(get_active_randvars(&count, &ids), 1);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0].entry, x);
    delete[] ids;
}

TEST_F(Distributions, IntegerArgumentReader)
{
    ip_pvalue value{};
    int out = 0;
    value.type = SYM_REAL;
    value.value.r = 3.0;
    EXPECT_EQ(get_integer_sym_val("window", &value, 0, 5, &out), 0);
    EXPECT_EQ(out, 3);
    value.value.r = 2.5;
    EXPECT_EQ(get_integer_sym_val("window", &value, 0, 5, &out), SYM_REPORTED);
    EXPECT_EQ(std::string(sym_message()), "function `window': argument (`2.500000') must be an integral value");
    value.type = SYM_INTEGER;
    value.value.i = 7;
    EXPECT_EQ(get_integer_sym_val("window", &value, 0, 5, &out), SYM_REPORTED);
    EXPECT_EQ(std::string(sym_message()), "function `window': integer argument (`7') out of bounds [0 .. 5]");
    value.type = SYM_COMPLEX;
    EXPECT_EQ(get_integer_sym_val("window", &value, 0, 5, &out), SYM_MISMATCHED_ARGUMENT);
}

} // namespace
