// Brent's line minimisation (parabolic interpolation guarded by golden-section
// steps) inside a bracket. The package's tuning searches use it to look along
// one variable for a passing point, so a trial whose value is zero or below
// ends the search at once: any passing point will do, the least one is not
// needed.
#include <cmath>

#include "vudovo/vudovo.h"

namespace {
constexpr double kGolden = 0.381966;
constexpr double kFloor = 1e-10;
constexpr int kIterationLimit = 100;

double with_sign(double magnitude, double sign) { return sign >= 0 ? std::abs(magnitude) : -std::abs(magnitude); }
} // namespace

double brent(double ax, double bx, double cx, double (*f)(double, void *), void *context, double tol, double *xmin)
{
    double a = ax < cx ? ax : cx;
    double b = ax < cx ? cx : ax;
    double x = bx, w = bx, v = bx;
    double fx = f(bx, context);
    double fw = fx, fv = fx;
    double d = 0, e = 0;
    for (int iteration = 0; iteration < kIterationLimit; ++iteration) {
        double xm = 0.5 * (a + b);
        double tol1 = tol * std::abs(x) + kFloor;
        double tol2 = 2 * tol1;
        if (std::abs(x - xm) <= tol2 - 0.5 * (b - a))
            break;
        bool golden = true;
        if (std::abs(e) > tol1) {
            double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2 * (q - r);
            if (q > 0)
                p = -p;
            q = std::abs(q);
            double etemp = e;
            e = d;
            if (!(std::abs(p) >= std::abs(0.5 * q * etemp) || p <= q * (a - x) || p >= q * (b - x))) {
                d = p / q;
                double u = x + d;
                if (u - a < tol2 || b - u < tol2)
                    d = with_sign(tol1, xm - x);
                golden = false;
            }
        }
        if (golden) {
            e = x >= xm ? a - x : b - x;
            d = kGolden * e;
        }
        double u = std::abs(d) >= tol1 ? x + d : x + with_sign(tol1, d);
        double fu = f(u, context);
        if (fu <= 0) {
            *xmin = u;
            return fu;
        }
        if (fu <= fx) {
            if (u >= x)
                a = x;
            else
                b = x;
            v = w, fv = fw;
            w = x, fw = fx;
            x = u, fx = fu;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            if (fu <= fw || w == x) {
                v = w, fv = fw;
                w = u, fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u, fv = fu;
            }
        }
    }
    *xmin = x;
    return fx;
}
