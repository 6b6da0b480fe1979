// The order search and the steps of one rational fit of envelope responses.
#include "devices/symbolic/env_fit.h"
#include "devices/symbolic/env_poly.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "linpackz/linpackz.h"

namespace {

using cplx = EnvFitComplex;

// Searches numerator and denominator orders for rational functions that reproduce sampled
// responses around a carrier. DoEnvCurveFit drives the passes: CpxLinearLeastSquaresFit solves for
// the free coefficients, clean trims them, factor finds the roots, CheckPoleLocations judges
// stability, and ComputeFitError and pr_error feed the cost that decides which fit is kept. The
// steps share one EnvFit, whose last polynomial is the common denominator. Roots are stored apart
// from coefficients, so the stability check sees a changed polynomial only after factor has run on
// it.
constexpr double kHuge = 1.79769313486231e308;

double size1(cplx z) { return std::fabs(z.real()) + std::fabs(z.imag()); }

// Drops tiny coefficients and parts of coefficients, and leading zeros.
void clean(Poly *p, int harmonic)
{
    std::vector<cplx> c = EnvCoefficients(*p);
    double largest = 0.0;
    for (cplx v : c)
        largest = std::max(largest, size1(v));
    double t = harmonic == 0 ? 0.001 : 9.4e-8;
    // Coefficients run from the highest power down, so small leading ones can be erased to lower
    // the degree, while a later one is only zeroed to keep the powers in place. For {1e-12, 0.5,
    // 1} the limit is 9.4e-10, and {0.5, 1} remains.
    size_t leading = 0;
    bool only_small = true;
    for (cplx &v : c) {
        if (size1(v) < largest * 9.4e-10) {
            v = 0.0;
            if (only_small)
                ++leading;
            continue;
        }
        only_small = false;
        double s = size1(v);
        if (std::fabs(v.imag()) < s * t)
            v = cplx(v.real(), 0.0);
        else if (std::fabs(v.real()) < s * t)
            v = cplx(0.0, v.imag());
        if (size1(v) < largest * 8.9e-15)
            v = 0.0;
    }
    leading = std::min(leading, c.size() > 0 ? c.size() - 1 : 0);
    c.erase(c.begin(), c.begin() + (long)leading);
    *p = PolyFromCoeffs(c, true);
}

// Slot 0 of the root list is a placeholder; the roots start at slot 1, which is where
// CheckPoleLocations starts reading. A constant has none, so PolyFactor is skipped.
void factor(EnvFit &fit, int j)
{
    const Poly &p = fit.polys[(size_t)j];
    fit.roots[(size_t)j].assign((size_t)std::max(p.count, 1), cplx(0.0));
    if (p.count > 1)
        PolyFactor(fit.roots[(size_t)j].data(), &p, 1, 1);
}

void constant_model(EnvFit &fit, int n, const cplx *centres)
{
    for (int i = 0; i < n; ++i)
        fit.polys[(size_t)i] = PolyFromCoeffs({centres[i]}, true);
    fit.polys[(size_t)n] = PolyFromCoeffs({1.0}, true);
    for (auto &r : fit.roots)
        r.assign(1, cplx(0.0));
}

// Passivity over the normalised axis: the status of the last response tested.
int pr_error(const EnvFitSettings &settings, int n, const EnvFit &fit, const EnvFitEntry *entries)
{
    int status = 0;
    for (int i = 0; i < n; ++i) {
        if (entries[i].positive_real)
            status = PolyLTZero(&fit.polys[(size_t)i], &fit.polys[(size_t)n]);
        else if (settings.scattering)
            status = PolyGTOne(&fit.polys[(size_t)i], &fit.polys[(size_t)n]);
    }
    return status;
}

// A first-order immittance fit that is not positive real made so by a
// second-order one with the same slope and centre value.
void modify_linear_fit(const EnvFitSettings &settings, int k, int m, EnvFit &fit, int *passivity, double *error,
                       const EnvFitEntry *entries)
{
    // Writes the fit, or its inverse when the denominator is the linear part, as g + c s, so one
    // repair serves both forms. A numerator 3 s + 2 gives c = 3 and g = 2.
    Poly &num = fit.polys[0], &den = fit.polys[1];
    cplx c, g;
    if (m == 2) {
        if (den.count != 2)
            return;
        cplx q0 = num.at(num.count - 1);
        c = den.at(0) / q0;
        g = 1.0 / q0;
    } else if (k == 2) {
        if (num.count != 2)
            return;
        c = num.at(0);
        g = num.at(1);
    } else
        return;
    if (!settings.scattering) {
        // The repair keeps the centre value, so a real part that is not positive there cannot be
        // mended; the test also keeps the next division off zero.
        if (g.real() <= 0.0)
            return;
        // The repaired function is g + Re(c) s + j Im(c) s / (1 + x s). At s = j w its real part
        // is Re(g) - Im(c) w / (1 + x^2 w^2), and the last term never exceeds |Im(c)| / (2 x) in
        // size, so this x just brings the minimum to 0. With g = 2 and c = 4j, x is 1 and the real
        // part touches 0 at w = 1.
        double x = std::fabs(c.imag() / (2.0 * g.real()));
        if (k == 2) {
            num = PolyFromCoeffs({x * c.real(), x * g + c, g}, true);
            den = PolyFromCoeffs({x, 1.0}, true);
        } else {
            // The inverse form is divided through by g so that the denominator's constant term
            // stays 1.
            num = PolyFromCoeffs({x / g, 1.0 / g}, true);
            den = PolyFromCoeffs({x * c.real() / g, c / g + x, 1.0}, true);
        }
        // With a real slope the s^2 term vanishes: its zero is no root.
        StripLeadingZeros(&num);
        StripLeadingZeros(&den);
        factor(fit, 0);
        factor(fit, 1);
    }
    *passivity = 0;
    if (settings.status_level > 11)
        *error = ComputeFitError(settings, 1, fit, entries);
}

} // namespace

cplx EvaluateX(int a, int b, double x)
{
    int power = a + b + 2;
    double magnitude = std::pow(x, power);
    // Conjugation brings the sign (-1)^(a+1), and j^power is negative when power leaves remainder
    // 2 or 3 by 4; two minus signs cancel. For a = b = 0 the result is +x^2, for a = 0 and b = -1
    // it is -j x.
    bool negate = ((a + 1) % 2 != 0) != ((power % 4) >= 2);
    double value = negate ? -magnitude : magnitude;
    return power % 2 ? cplx(0.0, value) : cplx(value, 0.0);
}

int CpxLinearLeastSquaresFit(int n, const int *orders, int points, const double *x, const cplx *const *data,
                             const cplx *centres, std::vector<cplx> *solution, double *rcond)
{
    // An order counts coefficients including the fixed constant term, so numerator order 2 with
    // denominator order 3 gives 1 + 2 = 3 unknowns.
    int unknowns = 0;
    for (int i = 0; i <= n; ++i)
        unknowns += std::max(orders[i] - 1, 0);
    solution->clear();
    *rcond = 1.0;
    if (unknowns == 0)
        return 0;
    std::vector<doublecomplex> matrix;
    std::vector<cplx> rhs;
    std::vector<int> pivots;
    std::vector<doublecomplex> work;
    try {
        matrix.assign((size_t)unknowns * (size_t)unknowns, doublecomplex{0.0, 0.0});
        rhs.assign((size_t)unknowns, cplx(0.0));
        pivots.assign((size_t)unknowns, 0);
        work.assign((size_t)unknowns + 2, doublecomplex{0.0, 0.0});
    } catch (const std::bad_alloc &) {
        return 9;
    }
    // Column-major: the vector of index c holds column c.
    auto A = [&](int row, int column) -> cplx & {
        return reinterpret_cast<cplx &>(matrix[(size_t)column * (size_t)unknowns + (size_t)row]);
    };
    // The denominator's unknowns come after those of all numerators; den is the index of the first
    // one.
    int m = orders[n], den = unknowns - std::max(m - 1, 0);
    for (int p = 0; p < points; ++p) {
        double xp = x[p];
        // Each term below carries at least one power of x, so the centre point would add nothing.
        if (xp == 0.0)
            continue;
        cplx s(0.0, xp);
        int first = 0;
        for (int i = 0; i < n; ++i) {
            cplx H = data[i][p], c = centres[i];
            int k = orders[i];
            double h2 = std::norm(H);
            // Minimises |N - H D|^2, which is linear in the unknowns because the error has been
            // multiplied by D. With the fixed constants moved to the right, the target for the
            // remaining terms is H - c, and each row is weighted by its conjugated power of s.
            for (int a = 0; a <= k - 2; ++a) {
                for (int b = 0; b <= k - 2; ++b)
                    A(first + a, first + b) += EvaluateX(a, b, xp);
                for (int d = 0; d <= m - 2; ++d) {
                    A(first + a, den + d) -= EvaluateX(a, d, xp) * H;
                    // The matrix is Hermitian. Assigning rather than adding is right because the
                    // source element already holds the running sum.
                    A(den + d, first + a) = std::conj(A(first + a, den + d));
                }
                rhs[(size_t)(first + a)] += EvaluateX(a, -1, xp) * (H - c);
            }
            for (int d = 0; d <= m - 2; ++d) {
                for (int e = 0; e <= m - 2; ++e)
                    A(den + d, den + e) += EvaluateX(d, e, xp) * h2;
                rhs[(size_t)(den + d)] += std::conj(H * std::pow(s, d + 1)) * c - EvaluateX(d, -1, xp) * h2;
            }
            first += std::max(k - 1, 0);
        }
    }
    int lda = unknowns, order = unknowns, job = 0;
    zgeco(matrix.data(), &lda, &order, pivots.data(), rcond, work.data());
    // Written so that NaN also counts as singular. A zero pivot must not reach zgesl, which
    // divides by the pivots.
    if (!(*rcond > 0.0) || !std::isfinite(*rcond))
        return -1;
    zgesl(matrix.data(), &lda, &order, pivots.data(), reinterpret_cast<doublecomplex *>(rhs.data()), &job);
    *solution = std::move(rhs);
    return 0;
}

int CheckPoleLocations(int n, const EnvFit &fit, const EnvFitEntry *entries)
{
    auto unstable = [&](int j) {
        const Poly &p = fit.polys[(size_t)j];
        for (int r = 1; r < p.count; ++r)
            if (fit.roots[(size_t)j][(size_t)r].real() > 9.4e-8)
                return true;
        return false;
    };
    if (unstable(n))
        return 0x8000;
    // The reciprocal of a positive-real function is positive real too, so its zeros face the same
    // limit as the poles.
    for (int i = 0; i < n; ++i)
        if (entries[i].positive_real && unstable(i))
            return 0x8000;
    return 0;
}

double ComputeFitError(const EnvFitSettings &settings, int n, const EnvFit &fit, const EnvFitEntry *entries)
{
    bool weighted = (settings.data_kind == 0 || settings.data_kind == 1) && settings.passive;
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
        double sum = 0.0, normaliser = 1.0;
        if (!weighted) {
            double largest = 0.0;
            for (int p = 0; p < settings.points; ++p)
                largest = std::max(largest, std::abs(entries[i].data[p]));
            normaliser = largest > 0.0 ? largest : 1.0;
        }
        for (int p = 0; p < settings.points; ++p) {
            if (settings.x[p] == 0.0)
                continue;
            cplx s(0.0, settings.x[p]), H = entries[i].data[p];
            cplx F = PolyEvaluate(&fit.polys[(size_t)i], s, 1) / PolyEvaluate(&fit.polys[(size_t)n], s, 1);
            double d2 = std::norm(F - H);
            if (weighted) {
                // The change of the reflection coefficient against 50 ohms
                // that a change of the immittance implies.
                double w = 10000.0 / ((std::fabs(H.real()) + 50.0) * (std::fabs(H.real()) + 50.0) + H.imag() * H.imag());
                sum += w * w * d2;
            } else
                sum += d2;
        }
        // With one response, peak 2, a root-mean-square deviation of 0.02 and rel_trunc 0.01, the
        // unweighted error is 0.02 / (2 * 0.01) = 1, which baseband then reduces to 0.25.
        double error = std::sqrt(sum / (settings.points * n)) / (normaliser * settings.rel_trunc);
        worst = std::max(worst, error);
        if (error != 0.0)
            break;
    }
    return settings.harmonic == 0 ? worst / 4.0 : worst;
}

int DoEnvCurveFit(const EnvFitSettings &settings, int n, const EnvFitEntry *entries, EnvFitResult *result)
{
    *result = EnvFitResult{};
    std::vector<cplx> centres((size_t)n);
    std::vector<const cplx *> data((size_t)n);
    for (int i = 0; i < n; ++i) {
        data[(size_t)i] = entries[i].data;
        centres[(size_t)i] = entries[i].data[settings.points / 2];
    }
    EnvFit fit;
    try {
        fit.polys.resize((size_t)n + 1);
        fit.roots.resize((size_t)n + 1);
        fit.orders.resize((size_t)n + 1);
    } catch (const std::bad_alloc &) {
        return 9;
    }
    bool singular = false;
    for (int m = 1; m <= 29; ++m) {
        // The numerator order stays within one of the denominator's: 1 and 2 for m = 1, then 1 to
        // 3 for m = 2, so simple fits are tried first.
        for (int k = std::max(m - 1, 1); k <= m + 1; ++k) {
            if (k == 1 && m == 1 && !settings.pole_removed)
                continue;
            int counted = ++result->fits_tried;
            std::fill(fit.orders.begin(), fit.orders.begin() + n, k);
            fit.orders[(size_t)n] = m;
            int verdict = 0;
            if (!singular) {
                std::vector<cplx> solution;
                double rcond = 1.0;
                int status = CpxLinearLeastSquaresFit(n, fit.orders.data(), settings.points, settings.x, data.data(),
                                                      centres.data(), &solution, &rcond);
                if (status == -1) {
                    // The constant model stands in; no higher denominator
                    // order is tried.
                    singular = true;
                    constant_model(fit, n, centres.data());
                } else if (status) {
                    return status;
                } else if (rcond < 8.9e-14) {
                    // An ill-conditioned system ends the search with success and the best fit so
                    // far; found stays false if there is none.
                    return 0;
                } else {
                    size_t at = 0;
                    for (int j = 0; j <= n; ++j) {
                        int free = std::max(fit.orders[(size_t)j] - 1, 0);
                        std::vector<cplx> c((size_t)free + 1);
                        // The solver returns the lowest power first and the polynomial is built
                        // highest first: {a, b} becomes {b, a, constant}.
                        for (int f = 0; f < free; ++f)
                            c[(size_t)(free - 1 - f)] = solution[at + (size_t)f];
                        c[(size_t)free] = j < n ? centres[(size_t)j] : cplx(1.0);
                        at += (size_t)free;
                        fit.polys[(size_t)j] = PolyFromCoeffs(c, true);
                        clean(&fit.polys[(size_t)j], settings.harmonic);
                        factor(fit, j);
                    }
                    verdict = CheckPoleLocations(n, fit, entries);
                }
            }
            if (verdict) {
                Poly &num = fit.polys[0];
                if (counted == 1 && n == 1 && num.count == 2) {
                    // Move the offending zero just into the left half-plane,
                    // keeping the centre value.
                    cplx root(-1e-6, 0.0), constant = num.at(1);
                    num = PolyFromCoeffs({-constant / root, constant}, true);
                    factor(fit, 0);
                    verdict = 0;
                } else if (settings.passive) {
                    if (counted == 1)
                        continue;
                    if (settings.status_level < 12)
                        continue;
                }
            }
            // The error is measured before the pole goes back into the denominator, because the
            // samples had it removed; passivity is then measured on the complete function.
            double error = ComputeFitError(settings, n, fit, entries);
            if (settings.pole_removed)
                PolyMpyByS(&fit.polys[(size_t)n]);
            int passivity = settings.passive ? pr_error(settings, n, fit, entries) : 0;
            if (error < 4.0 && !settings.pole_removed && settings.passive && n == 1 && entries[0].positive_real &&
                passivity != 0 && k + m == 3)
                modify_linear_fit(settings, k, m, fit, &passivity, &error, entries);
            // Each penalty is at least 1, so the search can stop early only on a fit with error
            // below 1 that is stable and has a passivity status other than 1 or -1.
            double cost = error + (passivity == -1 ? 11.0 : 0.0) + (passivity == 1 ? 1.0 : 0.0) + (verdict ? 1.0 : 0.0);
            bool stop = settings.status_level < 12 && cost < 1.0;
            // Once the best error is under 0.5, a later fit with the same passivity status cannot
            // replace it, so a small gain does not buy a higher order. A best with error 0.4 and
            // status 1 costs 1.4 and does yield to error 0.6 with status 0.
            if (cost < result->cost && (passivity != result->passivity || result->error >= 0.5)) {
                result->cost = cost;
                result->error = error;
                result->passivity = passivity;
                result->best = fit;
                result->found = true;
            }
            if (stop)
                return 0;
        }
        if (singular)
            break;
    }
    return 0;
}
