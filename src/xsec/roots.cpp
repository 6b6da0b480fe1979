/*
 * Searches for zeros of a complex function in two independent ways. Muller follows a single
 * starting value, fitting a quadratic through its last three points, and reports a status along
 * with the final iterate. Bisection walks a segment section by section, looks at the imaginary and
 * real parts in separate passes, and merges the two lists at the end. Neither keeps anything
 * between calls, and both cost mainly evaluations of f.
 */
#include "xsec/roots.h"

#include <cmath>

namespace xsec {

namespace {

bool finite(Cvalue z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

}  // namespace

int Muller(Cvalue *root, int max_evaluations, double eps_step, double eps_value, const ComplexFunction &f)
{
    const double e1 = eps_step <= 1e-24 ? 1e-24 : eps_step;
    const double e2 = eps_value <= 1e-40 ? 1e-40 : eps_value;
    int count = 0;
    auto eval = [&](Cvalue x) {
        ++count;
        return f(x);
    };
    Cvalue h(0.15, 0.0);
    Cvalue f0 = eval(*root + h), f1 = eval(*root - h);
    Cvalue d1 = f1 - f0, x = *root, f2 = eval(x);
    // lambda is the last step divided by the one before. The points run root + h, root - h, root,
    // so the steps are -2h and +h and the ratio is -0.5.
    Cvalue lambda(-0.5, 0.0);
    for (;;) {
        // Quadratic through the last three points; the root of larger
        // denominator is the nearer one.
        const Cvalue d2 = f2 - f1, delta = 1.0 + lambda, N = -2.0 * f2 * delta;
        const Cvalue g = (1.0 + 2.0 * lambda) * d2 - lambda * lambda * d1;
        const Cvalue s = Csqrt(g * g + 2.0 * N * lambda * (d2 - lambda * d1));
        // A negative dot product means g and s point apart, so subtracting gives the larger
        // modulus: g = 3, s = -1 yields 4.
        Cvalue denominator = g.real() * s.real() + g.imag() * s.imag() < 0.0 ? g - s : g + s;
        if (Cabs(denominator) == 0.0)
            denominator = 1.0;
        const Cvalue next = Cdiv(N, denominator);
        f1 = f2;
        d1 = d2;
        lambda = next;
        h *= next;
        x += h;
        if (count > max_evaluations) {
            *root = x;
            return 1;
        }
        // A step that makes |f| ten times larger is halved back toward the
        // previous point; the halvings count as evaluations, so they end.
        for (;;) {
            f2 = eval(x);
            if (!finite(f2) || !finite(x)) {
                *root = x;
                return 2;
            }
            // Either test suffices, so a tiny step returns 0 whatever |f| is. At x = 0 only the
            // test on |f| can pass.
            if (Cabs(h) < e1 * Cabs(x) || Cabs(f2) < e2) {
                *root = x;
                return 0;
            }
            if (Cabs(f2) < 10.0 * Cabs(f1))
                break;
            if (count > max_evaluations) {
                *root = x;
                return 1;
            }
            // Halving h first makes x -= h land midway: from 1 with h = 0.4, x goes 1.4, 1.2, 1.1.
            // lambda is halved as well to remain the ratio of steps.
            h *= 0.5;
            lambda *= 0.5;
            x -= h;
        }
    }
}

std::vector<Cvalue> Bisection(Cvalue z0, Cvalue z1, int sections, double xtol, double ftol, const ComplexFunction &f,
                              int max_halvings)
{
    std::vector<Cvalue> by_real, by_imag;
    if (sections < 1)
        return by_real;
    const Cvalue step = (z1 - z0) * (1.0 / sections);
    Cvalue start = z0;
    for (int k = 0; k < sections; ++k, start += step)
        for (int pass = 0; pass < 2; ++pass) {
            auto part = [pass](Cvalue v) { return pass == 0 ? v.imag() : v.real(); };
            std::vector<Cvalue> &found = pass == 0 ? by_imag : by_real;
            Cvalue a = start, b = start + step, fa = f(a), fb = f(b), h = step;
            for (int it = 0; it < max_halvings; ++it) {
                if (!(part(fa) * part(fb) < 0.0))
                    break;
                h *= 0.5;
                const Cvalue x = a + h, fx = f(x);
                // The whole |f| is tested, not just the part that changes sign.
                if (Cabs(fx) < ftol) {
                    found.push_back(x);
                    break;
                }
                // The half that still holds the sign change is kept, so h stays equal to b - a.
                if (part(fx) * part(fa) <= 0.0)
                    b = x, fb = fx;
                else
                    a = x, fa = fx;
                const Cvalue middle = a + (b - a) * 0.5;
                if (Cabs(b - a) / 2.0 < xtol) {
                    // One part can change sign where the other is far from zero; such a bracket is
                    // dropped here.
                    if (Cabs(f(middle)) < ftol)
                        found.push_back(middle);
                    break;
                }
            }
        }
    std::vector<Cvalue> roots = by_real;
    for (Cvalue r : by_imag) {
        bool near = false;
        for (Cvalue q : by_real)
            near = near || Cabs(r - q) < xtol;
        if (!near)
            roots.push_back(r);
    }
    return roots;
}

}  // namespace xsec
