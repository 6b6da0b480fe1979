// Confidence of a Monte Carlo yield estimate. After s passes and f failures
// the unknown true yield follows the beta distribution with parameters s + 1
// and f + 1 (a uniform prior); the confidence that it lies within δ of s/(s+f)
// is that distribution's mass over the interval, an incomplete beta function.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "builtins/builtin_support.h"
#include "utils/utils.h"

namespace {

// Counts beyond this are not searched: the doubling would leave 64 bits.
constexpr double kMostTrials = 4.0e18;

// The continued fraction of the incomplete beta function (modified Lentz form
// without its safeguards, 100 rounds at most).
double betacf(double x, double a, double b, int *status)
{
    double qab = a + b, qap = a + 1, qam = a - 1;
    double am = 1, bm = 1, az = 1, bz = 1 - qab * x / qap;
    for (int m = 1; m <= 100; ++m) {
        double em = m, tem = 2 * em;
        double d = em * (b - em) * x / ((qam + tem) * (a + tem));
        double ap = az + d * am, bp = bz + d * bm;
        d = -(a + em) * (qab + em) * x / ((qap + tem) * (a + tem));
        double app = ap + d * az, bpp = bp + d * bz;
        double old = az;
        am = ap / bpp;
        bm = bp / bpp;
        az = app / bpp;
        bz = 1;
        if (std::fabs(az - old) < 1e-13 * std::fabs(az))
            return az;
    }
    *status = -2;
    return 0;
}

// I(x; a + 1, b + 1), reported when it cannot be evaluated.
bool i_beta(double x, double a, double b, double *value)
{
    int status = 0;
    *value = incomplete_beta(x, a + 1, b + 1, &status);
    if (status != 0) {
        PrintErrorMessages(4, nullptr, "    Error evaluating the incomplete beta function.\n");
        *value = 0;
        return false;
    }
    return true;
}

// The beta mass within δ of the estimate after a and b outcomes of the two kinds.
bool confidence_from_beta(double *confidence, double delta, double a, double b)
{
    double y = b / (a + b);
    double lower = std::max(y - delta, 0.0), upper = std::min(y + delta, 1.0);
    double at_upper = 0, at_lower = 0;
    if (!i_beta(upper, b, a, &at_upper) || !i_beta(lower, b, a, &at_lower)) {
        PrintErrorMessages(4, nullptr, "    Could not solve for confidence interval.\n");
        return false;
    }
    *confidence = at_upper - at_lower;
    return true;
}

// Without a trial the estimate s/(s+f) does not exist, and a confidence of 0
// or less is met by every half-width: neither has a half-width to search for.
bool searchable(double target, unsigned passes, unsigned fails)
{
    if (double(passes) + double(fails) > 0 && target > 0)
        return true;
    PrintErrorMessages(4, nullptr, "    Confidence interval needs at least one trial and a positive confidence.\n");
    return false;
}

bool calculate_monte_carlo_delta_using_beta(double *halfwidth, double target, unsigned passes, unsigned fails)
{
    if (!searchable(target, passes, fails))
        return false;
    double s = passes, f = fails;
    double y = s / (s + f);
    double hi = std::max(y, 1 - y), lo = hi / 2, confidence = 0;
    for (;;) {
        if (!confidence_from_beta(&confidence, lo, f, s))
            return false;
        if (!(confidence >= target) && !std::isnan(confidence))
            break;
        hi = lo;
        lo /= 2;
    }
    while (hi - lo > 1.5e-10) {
        double mid = (lo + hi) / 2;
        if (!confidence_from_beta(&confidence, mid, f, s))
            return false;
        if (confidence >= target || std::isnan(confidence))
            hi = mid;
        else
            lo = mid;
    }
    *halfwidth = lo;
    return true;
}

// The confidence that m trials would give with the present pass fraction.
bool confidence_for_count(double *confidence, double delta, double m, double y)
{
    double passes = std::floor(m * y + 0.5);
    return confidence_from_beta(confidence, delta, passes, m - passes);
}

bool calculate_monte_carlo_n_using_beta(double *trials, double target, double delta, unsigned passes,
                                        unsigned fails)
{
    if (!searchable(target, passes, fails))
        return false;
    double n = double(passes) + double(fails), y = passes / n;
    double confidence = 0;
    if (!confidence_for_count(&confidence, delta, n, y))
        return false;
    if (confidence > target) {
        *trials = n;
        return true;
    }
    double m = n;
    if (confidence < target) {
        for (m = 2 * n;; m *= 2) {
            if (m > kMostTrials) {
                PrintErrorMessages(4, nullptr, "    Could not solve for confidence interval.\n");
                return false;
            }
            if (!confidence_for_count(&confidence, delta, m, y))
                return false;
            if (confidence >= target)
                break;
            n = m;
        }
    }
    while (m - n > 1) {
        double mid = std::floor((n + m) / 2);
        if (!confidence_for_count(&confidence, delta, mid, y))
            return false;
        if (confidence > target)
            m = mid;
        else
            n = mid;
    }
    *trials = m;
    return true;
}

} // namespace

double incomplete_beta(double x, double a, double b, int *status)
{
    *status = 0;
    if (x < 0 || x > 1 || a <= 0 || b <= 0) {
        *status = -1;
        return -1;
    }
    double factor = x == 0 || x == 1 ? 0.0
                                     : std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                                a * std::log(x) + b * std::log(1 - x));
    if (x < (a + 1) / (a + b + 2))
        return factor * betacf(x, a, b, status) / a;
    return 1 - factor * betacf(1 - x, b, a, status) / b;
}

int calculate_monte_carlo_confidence(OptionalReal *trials, OptionalReal *confidence, OptionalReal *halfwidth,
                                     unsigned passes, unsigned fails, int *changed)
{
    if (confidence->given && halfwidth->given) {
        *changed = 1;
        double count = 0;
        if (confidence->value <= 0 || halfwidth->value >= 1)
            count = 0;
        else if (confidence->value >= 1 || halfwidth->value <= 0)
            count = 1e30;
        else if (!calculate_monte_carlo_n_using_beta(&count, confidence->value, halfwidth->value, passes, fails))
            return 0;
        *trials = {1, count};
        return 1;
    }
    if (double(passes) + double(fails) == 0) {
        if (!confidence->given)
            *confidence = {1, 0.0};
        else if (!halfwidth->given)
            *halfwidth = {1, 1.0};
        return 1;
    }
    if (confidence->given) {
        double value = 0;
        if (!calculate_monte_carlo_delta_using_beta(&value, confidence->value, passes, fails))
            return 0;
        *halfwidth = {1, value};
    } else {
        double value = 0;
        if (!confidence_from_beta(&value, halfwidth->value, fails, passes))
            return 0;
        *confidence = {1, value};
    }
    *changed = 1;
    return 1;
}
