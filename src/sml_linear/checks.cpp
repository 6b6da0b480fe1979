// The input checks of the classic filter designs and the gain adjustment
// that keeps a designed transmission passive.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "ardent_objects/userdefs.h"
#include "sml_linear/filter_design.h"

namespace sml {

namespace {

int fail(const char *format, const char *name)
{
    PrintError(2, format, name);
    return 5;
}

bool is(const char *type, const char *word) { return type && std::strcmp(type, word) == 0; }

bool ripple_ok(double v) { return std::fabs(v) >= 0.01 && std::fabs(v) <= 3.0; }

constexpr const char *kRippleText = "Filter ripple must be: 0.01dB <= Ripple <= 3dB for component\n     %s\n";
constexpr const char *kPassText =
    "Filter passband attenuation must be: 0.01dB <= Apass <= 3dB for component\n     %s\n";

} // namespace

int cequal(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return 0;
    return *a == *b;
}

int check_lp_hp_input(const char *type, int order, double f_pass, double db_pass, double f_stop, double db_stop,
                      double ripple, const char *name)
{
    if (!(f_pass > 0.0))
        return fail("Passband edge frequency must be greater than zero for filter\n     %s\n", name);
    if (!ripple_ok(ripple))
        return fail(kRippleText, name);
    if (!ripple_ok(db_pass))
        return fail(kPassText, name);
    if (order != 0)
        return 0;
    if (given(f_stop) && is(type, "lp") && !(f_pass < f_stop))
        return fail("The edge frequency of stopband must be greater than the edge frequency of passband for "
                    "filter\n      %s\n",
                    name);
    if (given(f_stop) && is(type, "hp") && !(f_pass > f_stop))
        return fail("The edge frequency of stopband must be smaller than the edge frequency of passband for "
                    "filter\n       %s\n",
                    name);
    if (given(db_stop) && !(std::fabs(db_pass) < std::fabs(db_stop)))
        return fail("The attenuationd in stopband must be greater than the attenuation in passband for filter\n"
                    "       %s\n",
                    name);
    return 0;
}

int check_bp_bs_input(const char *type, int order, double *f_low, double *f_high, double f_center, double bw_pass,
                      double db_pass, double ripple, double bw_stop, double db_stop, const char *name)
{
    const bool edges = given(*f_low) && given(*f_high);
    const bool centre = given(f_center) && given(bw_pass);
    if (!edges) {
        if (!centre)
            return fail("Filter passband is not specified for component\n     %s\n", name);
        *f_low = f_center - bw_pass / 2.0;
        *f_high = f_center + bw_pass / 2.0;
    } else if (centre && (std::fabs(*f_low - (f_center - bw_pass / 2.0)) > 1.0 ||
                          std::fabs(*f_high - (f_center + bw_pass / 2.0)) > 1.0)) {
        PrintError(1, "Passband specification is not consistent for component %s\n\n", name);
        PrintError(1, "\nEdge frequencies are used to compute center frequency and bandwith\n");
    }
    if (!(*f_low > 0.0))
        return fail("Filter F_low must be greater than zero for component\n     %s\n", name);
    if (!(*f_high > *f_low))
        return fail("Filter F_high must be greater than F_low for component\n     %s\n", name);
    if (!ripple_ok(ripple))
        return fail(kRippleText, name);
    if (!ripple_ok(db_pass))
        return fail(kPassText, name);
    if (order == 0) {
        const double width = *f_high - *f_low;
        if (given(bw_stop) && is(type, "bp") && !(bw_stop > width))
            return fail("The bandwidth of stopband must be greater than the bandwidth of passband for filter\n"
                        "       %s\n",
                        name);
        if (given(bw_stop) && is(type, "bs") && !(bw_stop < width))
            return fail("The bandwidth of stopband must be smaller than the bandwidth of passband for filter\n"
                        "       %s\n",
                        name);
        if (given(db_stop) && !(std::fabs(db_stop) > std::fabs(db_pass)))
            return fail("Attenuation in passband must be smaller than that of stopband for filter\n       %s\n",
                        name);
    }
    if (!((*f_high - *f_low) / ((*f_low + *f_high) / 2.0) >= 1e-7))
        return fail("(Bandwidth / Fcenter) must be greater than 1e-7 for filter \n     %s\n", name);
    return 0;
}

int check_gd_input(const char *, double gd, double limit, const char *name)
{
    if (gd >= limit)
        return fail("Relative group delay at edge frequency must be between 0 and 1 for component\n     %s\n", name);
    return 0;
}

int check_misc_input(double q, double z1, double z2, const char *name)
{
    if (!(q > 0.0))
        return fail("Filter Q must be greater than zero for component\n     %s\n", name);
    if (!(z1 > 0.0))
        return fail("Filter Z1 must be greater than zero for component\n     %s\n", name);
    if (!(z2 > 0.0))
        return fail("Filter Z2 must be greater than zero for component\n     %s\n", name);
    return 0;
}

namespace {

struct Rational {
    const std::vector<Complex> &num, &den;
    // -|N(jw)/D(jw)|, the function the search minimises.
    double operator()(double w) const
    {
        const Complex s(0.0, w);
        Complex n = 0.0, d = 0.0;
        for (size_t k = num.size(); k-- > 0;)
            n = n * s + num[k];
        for (size_t k = den.size(); k-- > 0;)
            d = d * s + den[k];
        return -std::abs(n / d);
    }
};

constexpr double kGrow = 1.618084, kRatio = 0.61803399, kRest = 1.0 - kRatio;

// Brackets a minimum from a and b by parabolic extrapolation.
void mnbrak(const Rational &g, double *pa, double *pb, double *pc)
{
    double a = *pa, b = *pb, ga = g(a), gb = g(b);
    if (gb > ga) {
        std::swap(a, b);
        std::swap(ga, gb);
    }
    double c = b + kGrow * (b - a), gc = g(c);
    // The bracket grows by a bounded factor per step; a function that keeps
    // falling (which the designs never give) ends after many steps.
    for (int guard = 0; gb > gc && guard < 10000; ++guard) {
        const double r = (b - a) * (gb - gc), q = (b - c) * (gb - ga);
        const double diff = q - r;
        const double u0 = b - ((b - c) * q - (b - a) * r) / (2.0 * (diff < 0 ? -1.0 : 1.0) *
                                                             std::max(std::fabs(diff), 1e-20));
        const double ulim = b + 100.0 * (c - b);
        double u = u0, gu;
        if ((b - u) * (u - c) > 0.0) {
            gu = g(u);
            if (gu < gc) {
                *pa = b;
                *pb = u;
                *pc = c;
                return;
            }
            if (gu > gb) {
                *pa = a;
                *pb = b;
                *pc = u;
                return;
            }
            u = c + kGrow * (c - b);
            gu = g(u);
        } else if ((c - u) * (u - ulim) > 0.0) {
            gu = g(u);
            if (gu < gc) {
                b = c;
                c = u;
                u = c + kGrow * (c - b);
                gb = gc;
                gc = gu;
                gu = g(u);
            }
        } else if ((u - ulim) * (ulim - c) >= 0.0) {
            u = ulim;
            gu = g(u);
        } else {
            u = c + kGrow * (c - b);
            gu = g(u);
        }
        a = b;
        b = c;
        c = u;
        ga = gb;
        gb = gc;
        gc = gu;
    }
    *pa = a;
    *pb = b;
    *pc = c;
}

double golden(const Rational &g, double a, double b, double c)
{
    double x0 = a, x3 = c, x1, x2;
    if (std::fabs(c - b) > std::fabs(b - a)) {
        x1 = b;
        x2 = b + kRest * (c - b);
    } else {
        x2 = b;
        x1 = b - kRest * (b - a);
    }
    double f1 = g(x1), f2 = g(x2);
    for (int guard = 0; guard < 10000 && std::fabs(x3 - x0) > 1e-5 * (std::fabs(x1) + std::fabs(x2)); ++guard) {
        if (f2 < f1) {
            x0 = x1;
            x1 = x2;
            x2 = kRatio * x1 + kRest * x3;
            f1 = f2;
            f2 = g(x2);
        } else {
            x3 = x2;
            x2 = x1;
            x1 = kRatio * x2 + kRest * x0;
            f2 = f1;
            f1 = g(x1);
        }
        if (std::fabs(x3 - x0) < 1e-5)
            break;
    }
    return std::min(f1, f2);
}

} // namespace

int adjust_gain_factor(double *k, const std::vector<Complex> &num, const std::vector<Complex> &den)
{
    const int n = static_cast<int>(den.size()) - 1;
    std::vector<Complex> roots(static_cast<size_t>(std::max(n, 0)));
    if (!polyroots(n, den.data(), roots.data()))
        return 0;
    // The resonances of the poles above the real axis bound the sections in
    // which |N/D| has at most one peak.
    std::vector<double> w;
    for (const Complex &r : roots)
        if (r.imag() > 1e-5 && std::none_of(w.begin(), w.end(), [&](double v) { return std::fabs(v - r.imag()) < 1e-5; }))
            w.push_back(r.imag());
    std::sort(w.begin(), w.end());
    std::vector<double> bounds{0.0};
    bounds.insert(bounds.end(), w.begin(), w.end());
    bounds.push_back(w.empty() ? 0.0 : 2.0 * w.back());
    const Rational g{num, den};
    double peak = 0.0;
    for (size_t j = 0; j + 1 < bounds.size(); ++j) {
        double a = bounds[j], b = bounds[j + 1], c = 0.0;
        double local;
        if (a == b) {
            local = -g(a);
        } else {
            mnbrak(g, &a, &b, &c);
            local = -golden(g, a, b, c);
        }
        peak = std::max({peak, local, -g(bounds[j]), -g(bounds[j + 1])});
    }
    if (peak * *k > 1.0)
        *k = 1.0 / peak;
    return 1;
}

} // namespace sml
