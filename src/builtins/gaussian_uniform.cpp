// Gaussian and uniform distributions. The gaussian is truncated to a range of
// standard deviations, optionally with an inner band removed, and works on
// probabilities carried as pairs so that draws far in a tail keep their
// precision: a probability near 1 is held by its small complement.
#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "builtins/builtin_functions.h"
#include "builtins/distributions.h"
#include "sym/sym_call_folds.h"

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrtTwoPi = 2.5066282746310007;
constexpr double kSqrtPi = 1.7724538509055159;

// value when plain, 1 - value when complemented.
struct ProbabilityPair {
    int complemented = 0;
    double value = 0.0;
};

[[gnu::always_inline]] inline double plain(ProbabilityPair a) { return a.complemented ? 1.0 - a.value : a.value; }

[[gnu::always_inline]] inline ProbabilityPair normalised(int complemented, double value)
{
    if (value > 0.5)
        return {!complemented, 1.0 - value};
    return {complemented, value};
}

double internal_erfc(double t)
{
    if (t < 10)
        return std::erfc(t);
    return std::exp(-t * t - 1.0 / (2 * t * t)) / (t * kSqrtPi);
}

// Φ(x), the standard normal distribution function; in line, as the inverse
// below calls it at each Newton step.
[[gnu::always_inline]] inline ProbabilityPair p(double x)
{
    double t = x / kSqrt2;
    if (t > 0.5)
        return {1, 0.5 * internal_erfc(t)};
    if (t > -0.5)
        return {0, 0.5 * std::erf(t) + 0.5};
    return {0, 0.5 * internal_erfc(-t)};
}

[[gnu::always_inline]] inline ProbabilityPair p_subtract(ProbabilityPair a, ProbabilityPair b)
{
    if (a.complemented && b.complemented)
        return normalised(0, b.value - a.value);
    if (!a.complemented && b.complemented)
        return normalised(0, a.value + b.value - 1.0);
    if (!a.complemented)
        return normalised(0, a.value - b.value);
    return normalised(1, a.value + b.value);
}

// The operands of add and multiply: at most one complemented, and then the first.
void prepare(ProbabilityPair &a, ProbabilityPair &b)
{
    if (a.complemented && b.complemented) {
        ProbabilityPair &larger = a.value > b.value ? a : b;
        larger = {0, 1.0 - larger.value};
    }
    if (!a.complemented && b.complemented)
        std::swap(a, b);
}

ProbabilityPair p_add(ProbabilityPair a, ProbabilityPair b)
{
    prepare(a, b);
    if (!a.complemented)
        return normalised(0, a.value + b.value);
    return normalised(1, a.value - b.value);
}

ProbabilityPair p_multiply(ProbabilityPair a, ProbabilityPair b)
{
    prepare(a, b);
    if (!a.complemented)
        return normalised(0, a.value * b.value);
    double c = a.value * b.value;
    if (b.value - c <= 0.5)
        return {0, b.value - c};
    return {1, c - b.value + 1.0};
}

enum GaussSlot {
    kPercentTol = 0,
    kLowerNSigmas,
    kUpperNSigmas,
    kLowerPercentTol,
    kUpperPercentTol,
    kMean,
    kSigma,
    kLowerNSigmasDel,
    kUpperNSigmasDel,
    kGaussSlots
};
const char *const gauss_arg_names[kGaussSlots] = {
    "percent_tol", "lower_n_sigmas", "upper_n_sigmas", "lower_percent_tol",  "upper_percent_tol",
    "mean",        "sigma",          "lower_n_sigmas_del", "upper_n_sigmas_del"};
const int kGaussianMap[] = {kMean, kSigma, kLowerNSigmas, kUpperNSigmas, kLowerNSigmasDel, kUpperNSigmasDel};
const int kGaussianTolMap[] = {kPercentTol,     kLowerNSigmas,    kUpperNSigmas,   kLowerPercentTol,
                               kUpperPercentTol, kLowerNSigmasDel, kUpperNSigmasDel};

struct GaussianData : DistributionData {
    const char *name = "";   // the built-in that made the distribution
    double lower = -3, upper = 3;
    int median_known = 0;
    double median = 0.0;
    OptionalReal percent{}, lower_percent{}, upper_percent{};
    ProbabilityPair lower_probability, upper_probability;
    int mean_given = 0;
    double mean = 0.0;
    int sigma_given = 0;
    double sigma = 1.0;
    int band_given = 0;
    ProbabilityPair band_lower_probability, band_upper_probability;
    double band_lower = 0.0, band_upper = 0.0;
    // Set once the probabilities of the limits above are computed.
    int probabilities_known = 0;
};

GaussianData *gaussian(DistributionInstance *record)
{
    return record ? static_cast<GaussianData *>(record->data.get()) : nullptr;
}

// Φ and the density at the multiples of half a sigma, |k/2| <= kGridHalves/2.
// Newton's method below starts at 0 and clamps its steps to half a sigma, so a
// draw in a tail walks these points before its first free step; their values
// are computed once, by the same calls as in the loop, and read back bit for bit.
constexpr int kGridHalves = 80;

struct GridPoint {
    ProbabilityPair probability;
    double density = 0.0;
};

const GridPoint &grid_point(int halves)
{
    static const std::array<GridPoint, 2 * kGridHalves + 1> points = [] {
        std::array<GridPoint, 2 * kGridHalves + 1> table{};
        for (int k = -kGridHalves; k <= kGridHalves; ++k) {
            double at = 0.5 * k;
            table[k + kGridHalves] = {p(at), std::exp(-at * at / 2)};
        }
        return table;
    }();
    return points[halves + kGridHalves];
}

// fmax(-0.5, fmin(0.5, step)) without the calls: a NaN step goes to 0.5 as
// fmin takes it there.
double clamp_half_sigma(double step)
{
    double upper = step < 0.5 ? step : 0.5;
    return upper > -0.5 ? upper : -0.5;
}

// Newton's method on Φ(x) = target from x = 0, each step at most half a sigma.
bool inverse_normal(const GaussianData &data, ProbabilityPair target, double *x)
{
    double t = plain(target);
    double at = 0.0;
    // While every step has been a whole half sigma, at is halves / 2 exactly.
    bool on_grid = true;
    int halves = 0;
    for (int round = 0; round < 1000; ++round) {
        ProbabilityPair value;
        double density = 0.0;
        if (on_grid && halves >= -kGridHalves && halves <= kGridHalves) {
            const GridPoint &point = grid_point(halves);
            value = point.probability;
            density = point.density;
        } else {
            value = p(at);
            density = std::exp(-at * at / 2);
        }
        double r = plain(p_subtract(value, target));
        double step = clamp_half_sigma(-r * kSqrtTwoPi / density);
        at += step;
        if (on_grid) {
            if (step == 0.5)
                ++halves;
            else if (step == -0.5)
                --halves;
            else
                on_grid = false;
        }
        if (!(std::fabs(step) > 1e-10 * (std::fabs(at) + 1) || r > 1e-10 * (t + 1))) {
            *x = at;
            return true;
        }
    }
    report_error("function `%s':  could not solve inverse cdf", data.name);
    return false;
}

// The inverse of the truncated (and banded) distribution at probability u.
bool gaussian_inverse_cdf(double *result, ProbabilityPair u, const GaussianData &data)
{
    double x = data.lower;
    if (data.lower != data.upper) {
        double U = plain(u);
        ProbabilityPair target;
        if (!data.band_given) {
            target = p_add(data.lower_probability,
                           p_multiply(u, p_subtract(data.upper_probability, data.lower_probability)));
        } else if (data.band_lower == data.lower && data.band_upper == data.upper) {
            // Nothing is left between the ends: each end by its density.
            double g = std::exp(-data.lower * data.lower / 2), h = std::exp(-data.upper * data.upper / 2);
            *result = data.mean + data.sigma * (U < g / (g + h) ? data.lower : data.upper);
            return true;
        } else {
            ProbabilityPair p1 = p_subtract(data.band_lower_probability, data.lower_probability);
            ProbabilityPair p2 = p_subtract(data.upper_probability, data.band_upper_probability);
            double P1 = plain(p1), P2 = plain(p2);
            bool left = P1 != 0;
            ProbabilityPair within = u;
            if (P1 != 0 && P2 != 0) {
                double f = P1 / (P1 + P2);
                left = U < f;
                within = normalised(0, left ? U / f : (U - f) / (1 - f));
            }
            target = left ? p_add(data.lower_probability, p_multiply(within, p1))
                          : p_add(data.band_upper_probability, p_multiply(within, p2));
        }
        if (!inverse_normal(data, target, &x))
            return false;
    }
    *result = data.mean + data.sigma * x;
    return true;
}

int gaussian_get_n_seeds(int *n, DistributionInstance *)
{
    *n = 2;
    return 1;
}

int scalar_elements(int *n, DistributionInstance *)
{
    *n = 1;
    return 1;
}

int gaussian_get_median(double *x, DistributionInstance *record)
{
    GaussianData *data = gaussian(record);
    if (!data)
        return 0;
    if (!data->median_known) {
        if (!gaussian_inverse_cdf(&data->median, {0, 0.5}, *data))
            return 0;
        data->median_known = 1;
    }
    *x = data->median;
    return 1;
}

int gaussian_get_limits(double *lo, double *hi, DistributionInstance *record)
{
    GaussianData *data = gaussian(record);
    if (!data)
        return 0;
    *lo = data->mean + data->lower * data->sigma;
    *hi = data->mean + data->upper * data->sigma;
    return 1;
}

int gaussian_get_tolerances(OptionalReal *percent, OptionalReal *lower, OptionalReal *upper,
                            DistributionInstance *record)
{
    GaussianData *data = gaussian(record);
    if (!data)
        return 0;
    *percent = data->percent;
    *lower = data->lower_percent;
    *upper = data->upper_percent;
    return 1;
}

// The second seed fills in resolution below the 48 bits of the first; past
// one half the draw is carried by its complement.
int gaussian_get_random_value(double *x, const double *seeds, DistributionInstance *record)
{
    GaussianData *data = gaussian(record);
    if (!data)
        return 0;
    double d = seeds[1] * std::ldexp(1.0, -48);
    ProbabilityPair u = seeds[0] <= 0.5 ? ProbabilityPair{0, seeds[0] + d} : ProbabilityPair{1, (1 - seeds[0]) - d};
    return gaussian_inverse_cdf(x, u, *data) ? 1 : 0;
}

bool gaussian_is_relocatable(DistributionInstance *record)
{
    GaussianData *data = gaussian(record);
    return data && !data->mean_given;
}

const DistributionDescriptor gaussian_distribution_descriptor = {
    gaussian_get_n_seeds, scalar_elements,           gaussian_get_median,    gaussian_get_limits,
    gaussian_get_tolerances, gaussian_get_random_value, gaussian_is_relocatable};

// Reads the arguments of a distribution built-in through its slot map.
bool read_slots(const ip_pvalue *arguments, int count, const int *map, int map_size, OptionalReal *slots, int slot_count,
                const char *name)
{
    for (int k = 0; k < slot_count; ++k)
        slots[k] = {};
    for (int k = 0; k < count && k < map_size; ++k) {
        const ip_pvalue *value = &arguments[k];
        if (value->ndims > 0) {
            report_error("function `%s':  arguments must not be arrays", name);
            return false;
        }
        if (value->type == SYM_INTEGER || value->type == SYM_REAL)
            slots[map[k]] = {1, real_value(value)};
        else if (value->type != SYM_DEFAULT_ARGUMENT) {
            report_error("function `%s':  arguments must be real numbers", name);
            return false;
        }
    }
    return true;
}

bool both_or_neither(const OptionalReal *slots, int a, int b, const char *const *names, const char *name)
{
    if (slots[a].given == slots[b].given)
        return true;
    report_error("function `%s':  Both `%s'\n            and `%s' must be specified", name, names[a], names[b]);
    return false;
}

// Either the percent tolerance alone or both one-sided tolerances without it.
bool either_tolerance(const OptionalReal *slots, int percent, int lower, int upper, const char *const *names,
                      const char *name)
{
    bool alone = slots[percent].given && !slots[lower].given && !slots[upper].given;
    bool both = !slots[percent].given && slots[lower].given && slots[upper].given;
    if (alone || both)
        return true;
    report_error("function `%s':  Either `%s' or\n            both of `%s' and `%s'\n            must be specified", name,
                 names[percent], names[lower], names[upper]);
    return false;
}

bool gaussian_check_argument_values(const OptionalReal *s, const BuiltInDesc *descriptor, bool tolerance_form)
{
    const char *name = descriptor->name;
    if (!check_argument_range(kNonNegative, &s[kPercentTol], descriptor, gauss_arg_names[kPercentTol]) ||
        !both_or_neither(s, kLowerNSigmas, kUpperNSigmas, gauss_arg_names, name) ||
        !both_or_neither(s, kLowerNSigmasDel, kUpperNSigmasDel, gauss_arg_names, name))
        return false;
    if (tolerance_form)
        return either_tolerance(s, kPercentTol, kLowerPercentTol, kUpperPercentTol, gauss_arg_names, name);
    if (!s[kMean].given && !s[kSigma].given) {
        report_error("function `%s':  Both `%s'\n            and `%s' must be specified", name, gauss_arg_names[kMean],
                     gauss_arg_names[kSigma]);
        return false;
    }
    if (s[kMean].given != s[kSigma].given) {
        report_error("function `%s':  `%s' must be specified", name,
                     gauss_arg_names[s[kMean].given ? kSigma : kMean]);
        return false;
    }
    return true;
}

bool gaussian_check_limits(GaussianData &d)
{
    const char *name = d.name;
    const char *const *n = gauss_arg_names;
    auto negative_of = [&](int a, int b) {
        report_error("function `%s':  The negative of `%s'\n            is greater than `%s'", name, n[a], n[b]);
        return false;
    };
    auto greater = [&](int a, int b) {
        report_error("function `%s':  `%s' is greater than `%s'", name, n[a], n[b]);
        return false;
    };
    if (d.lower > d.upper)
        return negative_of(kLowerNSigmas, kUpperNSigmas);
    if (!d.band_given)
        return true;
    if (d.lower > d.band_lower)
        return greater(kLowerNSigmasDel, kLowerNSigmas);
    if (d.upper < d.band_upper)
        return greater(kUpperNSigmasDel, kUpperNSigmas);
    if (d.lower > d.band_upper)
        return negative_of(kLowerNSigmas, kUpperNSigmasDel);
    if (d.upper < d.band_lower)
        return negative_of(kLowerNSigmasDel, kUpperNSigmas);
    if (d.band_lower > d.band_upper) {
        std::swap(d.band_lower, d.band_upper);
        std::swap(d.band_lower_probability, d.band_upper_probability);
    }
    return true;
}

// The gaussian of the slots read from a call's arguments: the checks of
// their values (with their messages), then the call site's record. The
// record is the result; null when the call failed.
DistributionInstance *gauss_from_slots(ip_pvalue *result, const OptionalReal *s, BuiltInRow row)
{
    const BuiltInDesc *descriptor = built_in_row(row);
    if (!gaussian_check_argument_values(s, descriptor, row == kRowGaussianTol))
        return nullptr;
    DistributionInstance *record = nullptr;
    GaussianData *data = prepare_distribution<GaussianData>(&gaussian_distribution_descriptor, &record);
    if (!data)
        return nullptr;
    GaussianData &d = *data;
    // A call site is evaluated again at every trial, mostly with the same
    // arguments: the probabilities of unchanged limits, and the median of an
    // unchanged distribution, are kept instead of computed again. The record
    // is refilled field by field, every one of them as a fresh record would
    // have it but for what is kept.
    double lower = -3, upper = 3;
    if (s[kLowerNSigmas].given && s[kUpperNSigmas].given) {
        lower = -s[kLowerNSigmas].value;
        upper = s[kUpperNSigmas].value;
    }
    int band_given = s[kLowerNSigmasDel].given && s[kUpperNSigmasDel].given;
    double band_lower = 0.0, band_upper = 0.0;
    if (band_given) {
        band_lower = -s[kLowerNSigmasDel].value;
        band_upper = s[kUpperNSigmasDel].value;
    }
    const double mean = s[kMean].given ? s[kMean].value : 0.0;
    const double sigma = s[kSigma].given ? s[kSigma].value : 1.0;
    bool same_limits = d.probabilities_known && d.lower == lower && d.upper == upper && d.band_given == band_given &&
                       (!band_given || (d.band_lower == band_lower && d.band_upper == band_upper));
    bool same_median = same_limits && d.median_known && d.mean == mean && d.sigma == sigma;
    d.name = descriptor->name;
    d.lower = lower;
    d.upper = upper;
    d.band_given = band_given;
    d.band_lower = band_lower;
    d.band_upper = band_upper;
    if (!same_limits) {
        d.lower_probability = p(lower);
        d.upper_probability = p(upper);
        d.band_lower_probability = band_given ? p(band_lower) : ProbabilityPair();
        d.band_upper_probability = band_given ? p(band_upper) : ProbabilityPair();
    }
    d.probabilities_known = 1;
    d.mean_given = s[kMean].given;
    d.mean = mean;
    d.sigma_given = s[kSigma].given;
    d.sigma = sigma;
    d.median_known = same_median;
    if (!same_median)
        d.median = 0.0;
    // The tolerances are set only for limits that pass.
    d.percent = d.lower_percent = d.upper_percent = OptionalReal{};
    if (!gaussian_check_limits(d))
        return nullptr;
    d.percent = s[kPercentTol];
    d.lower_percent = s[kLowerPercentTol];
    d.upper_percent = s[kUpperPercentTol];
    set_distribution_result(result, record);
    return record;
}

void do_gauss(ip_pvalue *result, ip_pvalue *arguments, int count, BuiltInRow row, const int *map, int map_size)
{
    gsym_status = 0;
    sym_clear_result(result);
    OptionalReal s[kGaussSlots];
    if (read_slots(arguments, count, map, map_size, s, kGaussSlots, built_in_row(row)->name))
        gauss_from_slots(result, s, row);
}

// A gaussian call whose arguments are all constants reads them once per call
// site: the table keeps its slots, and each evaluation goes on from there
// as the call would, checks and messages included. Arguments read_slots
// would refuse make no table, so that the call runs as usual and reports.
struct GaussianFold {
    BuiltInRow row;
    OptionalReal slots[kGaussSlots];
    // The record the slots last filled: filling it again from the same
    // constants writes every field as it stands (nothing else writes a
    // gaussian's record), so a later evaluation of the same call only
    // designates it. A call that failed keeps nothing and reports each time.
    mutable KeptDistribution filled;
};

bool readable_slot(const ip_pvalue &value)
{
    return value.ndims == 0 &&
           (value.type == SYM_INTEGER || value.type == SYM_REAL || value.type == SYM_DEFAULT_ARGUMENT);
}

template <BuiltInRow row, const int *map, int map_size>
void *build_gaussian_fold(const ip_pvalue *constants, int count)
{
    for (int k = 0; k < count && k < map_size; ++k)
        if (!readable_slot(constants[k]))
            return nullptr;
    auto *fold = new (std::nothrow) GaussianFold{row, {}};
    if (fold)
        read_slots(constants, count, map, map_size, fold->slots, kGaussSlots,
                   built_in_row(row)->name);
    return fold;
}

bool gaussian_from_fold(ip_pvalue *result, const ip_pvalue *, const void *table)
{
    const GaussianFold &fold = *static_cast<const GaussianFold *>(table);
    gsym_status = 0;
    sym_clear_result(result);
    if (DistributionInstance *record = kept_distribution(fold.filled))
        set_distribution_result(result, record);
    else if ((record = gauss_from_slots(result, fold.slots, fold.row)))
        keep_distribution(&fold.filled, record);
    return true;
}

void release_gaussian_fold(void *table) { delete static_cast<GaussianFold *>(table); }

// ---- Uniform -------------------------------------------------------------------------

enum UniformSlot { kUnifPercentTol = 0, kLowerBound, kUpperBound, kLowerTol, kUpperTol, kUniformSlots };
const char *const unif_arg_names[kUniformSlots] = {"percent_tol", "lower_bound", "upper_bound", "lower_tol",
                                                    "upper_tol"};
const int kUniformMap[] = {kLowerBound, kUpperBound};
const int kUniformTolMap[] = {kUnifPercentTol, kLowerTol, kUpperTol};

struct UniformData : DistributionData {
    OptionalReal slots[kUniformSlots] = {};
    double lower = 0.0, upper = 1.0;
    int fixed = 0;
};

UniformData *uniform(DistributionInstance *record)
{
    return record ? static_cast<UniformData *>(record->data.get()) : nullptr;
}

int uniform_get_n_seeds(int *n, DistributionInstance *)
{
    *n = 1;
    return 1;
}

int uniform_get_median(double *x, DistributionInstance *record)
{
    UniformData *data = uniform(record);
    if (!data)
        return 0;
    *x = 0.5 * (data->lower + data->upper);
    return 1;
}

int uniform_get_limits(double *lo, double *hi, DistributionInstance *record)
{
    UniformData *data = uniform(record);
    if (!data)
        return 0;
    *lo = data->lower;
    *hi = data->upper;
    return 1;
}

int uniform_get_tolerances(OptionalReal *percent, OptionalReal *lower, OptionalReal *upper,
                           DistributionInstance *record)
{
    UniformData *data = uniform(record);
    if (!data)
        return 0;
    *percent = data->slots[kUnifPercentTol];
    *lower = data->slots[kLowerTol];
    *upper = data->slots[kUpperTol];
    return 1;
}

int uniform_get_random_value(double *x, const double *seeds, DistributionInstance *record)
{
    UniformData *data = uniform(record);
    if (!data)
        return 0;
    *x = (1 - seeds[0]) * data->lower + seeds[0] * data->upper;
    return 1;
}

bool uniform_is_relocatable(DistributionInstance *record)
{
    UniformData *data = uniform(record);
    return data && !data->fixed;
}

const DistributionDescriptor uniform_distribution_descriptor = {
    uniform_get_n_seeds,    scalar_elements,          uniform_get_median,    uniform_get_limits,
    uniform_get_tolerances, uniform_get_random_value, uniform_is_relocatable};

bool unif_check_argument_values(const OptionalReal *s, const BuiltInDesc *descriptor, bool tolerance_form)
{
    const char *name = descriptor->name;
    if (!check_argument_range(kNonNegative, &s[kUnifPercentTol], descriptor, unif_arg_names[kUnifPercentTol]))
        return false;
    if (tolerance_form)
        return either_tolerance(s, kUnifPercentTol, kLowerTol, kUpperTol, unif_arg_names, name);
    if (!s[kLowerBound].given && !s[kUpperBound].given) {
        report_error("function `%s':  both `%s' and `%s' must be specified", name, unif_arg_names[kLowerBound],
                     unif_arg_names[kUpperBound]);
        return false;
    }
    if (s[kLowerBound].given != s[kUpperBound].given) {
        report_error("function `%s':  `%s' must be specified", name,
                     unif_arg_names[s[kLowerBound].given ? kUpperBound : kLowerBound]);
        return false;
    }
    return true;
}

void do_unif(ip_pvalue *result, ip_pvalue *arguments, int count, BuiltInRow row, const int *map, int map_size)
{
    gsym_status = 0;
    sym_clear_result(result);
    const BuiltInDesc *descriptor = built_in_row(row);
    OptionalReal s[kUniformSlots];
    if (!read_slots(arguments, count, map, map_size, s, kUniformSlots, descriptor->name) ||
        !unif_check_argument_values(s, descriptor, row == kRowUniformTol))
        return;
    DistributionInstance *record = nullptr;
    UniformData *data = prepare_distribution<UniformData>(&uniform_distribution_descriptor, &record);
    if (!data)
        return;
    UniformData &d = *data;
    std::copy(s, s + kUniformSlots, d.slots);
    d.fixed = s[kLowerBound].given && s[kUpperBound].given;
    d.lower = d.fixed ? s[kLowerBound].value : 0.0;
    d.upper = d.fixed ? s[kUpperBound].value : 1.0;
    set_distribution_result(result, record);
}

} // namespace

void do_gaussian(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    do_gauss(result, arguments, count, kRowGaussian, kGaussianMap, 6);
}
void do_gaussian_tol(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    do_gauss(result, arguments, count, kRowGaussianTol, kGaussianTolMap, 7);
}

namespace {
const SymCallFold kGaussianFold = {do_gaussian, 0, build_gaussian_fold<kRowGaussian, kGaussianMap, 6>,
                                   gaussian_from_fold, release_gaussian_fold};
const SymCallFold kGaussianTolFold = {do_gaussian_tol, 0, build_gaussian_fold<kRowGaussianTol, kGaussianTolMap, 7>,
                                      gaussian_from_fold, release_gaussian_fold};
} // namespace

int install_distribution_folds()
{
    int status = sym_register_call_fold(&kGaussianFold);
    return status ? status : sym_register_call_fold(&kGaussianTolFold);
}
void do_uniform(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    do_unif(result, arguments, count, kRowUniform, kUniformMap, 2);
}
void do_uniform_tol(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    do_unif(result, arguments, count, kRowUniformTol, kUniformTolMap, 3);
}
void deriv_gaussian(ip_pvalue *result, ip_pvalue *, int) { no_derivative_of(result, kRowGaussian); }
void deriv_gaussian_tol(ip_pvalue *result, ip_pvalue *, int) { no_derivative_of(result, kRowGaussianTol); }
void deriv_uniform(ip_pvalue *result, ip_pvalue *, int) { no_derivative_of(result, kRowUniform); }
void deriv_uniform_tol(ip_pvalue *result, ip_pvalue *, int) { no_derivative_of(result, kRowUniformTol); }

namespace {

// The least share of the normal distribution a gaussian shape may keep: the
// package draws it by rejection, about 1 / share normal numbers a draw.
constexpr double kLeastKeptShare = 1e-3;

int gaussian_shape(const GaussianData &d, double nominal, NamedDistributionShape *shape, std::string *fault)
{
    shape->kind = 2;
    shape->lower = d.lower;
    shape->upper = d.upper;
    shape->band = d.band_given != 0 && d.band_lower < d.band_upper;
    shape->band_lower = d.band_lower;
    shape->band_upper = d.band_upper;
    if (!(d.lower < d.upper)) {
        *fault = "has no spread (its limits are one point)";
        return -1;
    }
    double kept = plain(p_subtract(d.upper_probability, d.lower_probability));
    if (shape->band)
        kept -= plain(p_subtract(d.band_upper_probability, d.band_lower_probability));
    if (!(kept >= kLeastKeptShare)) {
        *fault = "keeps less than 0.1 % of the normal distribution between its limits";
        return -1;
    }
    if (d.mean_given) {
        shape->centre = d.mean;
        shape->sigma = d.sigma;
        return 1;
    }
    // The tolerance form: its limits are mapped onto the tolerance interval
    // around the nominal, as a random variable drawing from it is.
    double lo = 0, hi = 0;
    if (!tolerance_interval(d.percent, d.lower_percent, d.upper_percent, nominal, &lo, &hi)) {
        *fault = "gives no tolerance";
        return -1;
    }
    shape->relative = true;
    shape->sigma = (hi - lo) / (d.upper - d.lower);
    shape->centre = lo - d.lower * shape->sigma;
    return 1;
}

} // namespace

int gaussian_uniform_shape(const DistributionInstance *record, double nominal, NamedDistributionShape *shape,
                           std::string *fault)
{
    *shape = NamedDistributionShape{};
    if (record->descriptor == &gaussian_distribution_descriptor) {
        const auto *d = static_cast<const GaussianData *>(record->data.get());
        return d ? gaussian_shape(*d, nominal, shape, fault) : 0;
    }
    if (record->descriptor != &uniform_distribution_descriptor)
        return 0;
    const auto *d = static_cast<const UniformData *>(record->data.get());
    if (!d)
        return 0;
    shape->kind = 3;
    double lo = d->lower, hi = d->upper;
    if (!d->fixed) {
        if (!tolerance_interval(d->slots[kUnifPercentTol], d->slots[kLowerTol], d->slots[kUpperTol], nominal, &lo,
                                &hi)) {
            *fault = "gives no tolerance";
            return -1;
        }
        shape->relative = true;
    }
    shape->lower = std::min(lo, hi);
    shape->upper = std::max(lo, hi);
    return 1;
}
