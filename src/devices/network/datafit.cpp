// Rational least-squares fitting: a linear equation-error start, then damped
// Gauss-Newton steps with a steepest-descent fallback, every denominator root
// reflected into the left half-plane after each change.
#include "devices/network/datafit.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "tran/polymath.h"

namespace {

using cplx = std::complex<double>;

// Both polynomials are stored in ascending powers; num holds L entries and den holds q + 1, sizes
// the helpers below index by without checking.
struct Rational {
    int L = 0, q = 0;
    std::vector<double> num; // a_0 .. a_(L-1)
    std::vector<double> den; // b_0 .. b_q, b_q = 1 during the fit
};

double horner(const std::vector<double> &c, double x)
{
    double sum = 0.0;
    // Highest power first: {1, 2, 3} at x = 2 runs 3, 8, 17. The test-then-decrement form lets the
    // unsigned index stop at zero without wrapping.
    for (size_t k = c.size(); k-- > 0;)
        sum = sum * x + c[k];
    return sum;
}

// Reflects the denominator's right-half-plane roots and rebuilds the monic
// polynomial from them.
void stabilise(Rational *r)
{
    // With q = 0 the denominator is a constant and has no roots to move.
    if (r->q < 1)
        return;
    std::vector<double> re(r->den), im((size_t)r->q + 1, 0.0), root_re((size_t)r->q), root_im((size_t)r->q);
    for (double &c : re)
        c /= r->den[(size_t)r->q];
    // On failure the denominator stays as it was, since only the copies have been scaled so far.
    if (!Cpoly_roots(re.data(), im.data(), r->q, root_re.data(), root_im.data()))
        return;
    std::vector<cplx> product{1.0};
    for (int k = 0; k < r->q; ++k) {
        // Parts within 1e-9 of zero count as rounding noise, so a root on the imaginary axis stays
        // there instead of being reflected by a tiny amount.
        cplx root(std::fabs(root_re[(size_t)k]) <= 1e-9 ? 0.0 : root_re[(size_t)k],
                  std::fabs(root_im[(size_t)k]) <= 1e-9 ? 0.0 : root_im[(size_t)k]);
        if (root.real() > 0)
            root = {-root.real(), root.imag()};
        // Multiply by (x - root), ascending powers.
        std::vector<cplx> next(product.size() + 1, 0.0);
        for (size_t i = 0; i < product.size(); ++i) {
            next[i + 1] += product[i];
            next[i] -= root * product[i];
        }
        product = next;
    }
    // Conjugate pairs stay paired under reflection, so the imaginary parts cancel up to rounding
    // and only the real parts are kept. For x - 2, root 2 becomes -2 and den becomes {2, 1}.
    for (int k = 0; k <= r->q; ++k)
        r->den[(size_t)k] = product[(size_t)k].real() / product[(size_t)r->q].real();
}

double sum_of_squares(const Rational &r, const std::vector<double> &x, const std::vector<double> &y)
{
    double S = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        double f = horner(r.num, x[i]) / horner(r.den, x[i]) - y[i];
        S += f * f;
    }
    return S;
}

// Unknowns: a_0 .. a_(L-1), b_0 .. b_(q-1).
std::vector<double> unknowns(const Rational &r)
{
    std::vector<double> c(r.num);
    c.insert(c.end(), r.den.begin(), r.den.begin() + r.q);
    return c;
}
void set_unknowns(Rational *r, const std::vector<double> &c)
{
    for (int k = 0; k < r->L; ++k)
        r->num[(size_t)k] = c[(size_t)k];
    for (int k = 0; k < r->q; ++k)
        r->den[(size_t)k] = c[(size_t)(r->L + k)];
    // b_q is not an unknown. Pinning it at 1 removes the common scale factor of numerator and
    // denominator, which would otherwise make the normal equations singular.
    r->den[(size_t)r->q] = 1.0;
}

// Solves the least-squares rows A c = h through the normal equations.
bool solve_normal(const std::vector<std::vector<double>> &A, const std::vector<double> &h, std::vector<double> *c,
                  std::vector<double> *gradient = nullptr)
{
    const int N = (int)c->size();
    std::vector<double> M((size_t)N * N, 0.0), v((size_t)N, 0.0);
    for (size_t i = 0; i < A.size(); ++i)
        for (int j = 0; j < N; ++j) {
            v[(size_t)j] += A[i][(size_t)j] * h[i];
            for (int k = 0; k < N; ++k)
                M[(size_t)j * N + k] += A[i][(size_t)j] * A[i][(size_t)k];
        }
    // Copied before the solve, so the caller has A^T h even when the matrix turns out singular.
    if (gradient)
        *gradient = v;
    return Dmatrix_solve(M.data(), c->data(), v.data(), N) == 0;
}

double power(double x, int k) { return k == 0 ? 1.0 : std::pow(x, k); }

} // namespace

int datafit(int P, const double *x_in, const double *y_in, double tolerance, int iteration_limit, int p,
            double *num_out, int q, double *den_out)
{
    // There are p + 1 numerator and q denominator unknowns; p = 1, q = 1 needs three points.
    if (P < p + q + 1) {
        std::fprintf(stderr, "Insufficient number of data points in fitting the model. \n");
        std::fprintf(stderr, "The minimum number of data points points is %3d .\n", p + q + 1);
        return 5;
    }
    if (iteration_limit <= 0)
        iteration_limit = 1;
    if (tolerance <= 0)
        tolerance = 0.001;
    // Abscissae scaled by the last one keep the powers near one.
    const double s = x_in[P - 1] != 0.0 ? x_in[P - 1] : 1.0;
    std::vector<double> x(x_in, x_in + P), y(y_in, y_in + P);
    for (double &v : x)
        v /= s;
    Rational r;
    r.L = p + 1;
    r.q = q;
    r.num.assign((size_t)r.L, 0.0);
    r.den.assign((size_t)q + 1, 0.0);
    r.den[(size_t)q] = 1.0;
    const int N = r.L + q;
    // Linear start: N(x_i) - y_i D(x_i) = 0 with b_q = 1.
    std::vector<std::vector<double>> A((size_t)P, std::vector<double>((size_t)N));
    std::vector<double> h((size_t)P), c((size_t)N);
    // For p = 1, q = 1 the row is {1, x, -y} with right side y * x, from a_0 + a_1 x = y (b_0 +
    // x).
    for (int i = 0; i < P; ++i) {
        for (int k = 0; k < r.L; ++k)
            A[(size_t)i][(size_t)k] = power(x[(size_t)i], k);
        for (int k = 0; k < q; ++k)
            A[(size_t)i][(size_t)(r.L + k)] = -y[(size_t)i] * power(x[(size_t)i], k);
        h[(size_t)i] = y[(size_t)i] * power(x[(size_t)i], q);
    }
    if (!solve_normal(A, h, &c))
        return 5;
    set_unknowns(&r, c);
    stabilise(&r);
    double S = sum_of_squares(r, x, y);
    for (int iteration = 0; iteration < iteration_limit && S > tolerance; ++iteration) {
        // Jacobian of the residuals and the damped Gauss-Newton step.
        for (int i = 0; i < P; ++i) {
            const double D = horner(r.den, x[(size_t)i]), f = horner(r.num, x[(size_t)i]) / D;
            // Derivatives of f = N/D: x^k / D for a_k and -f x^k / D for b_k. With h = y - f, the
            // solution is a correction to add to the unknowns.
            for (int k = 0; k < r.L; ++k)
                A[(size_t)i][(size_t)k] = power(x[(size_t)i], k) / D;
            for (int k = 0; k < q; ++k)
                A[(size_t)i][(size_t)(r.L + k)] = -f * power(x[(size_t)i], k) / D;
            h[(size_t)i] = y[(size_t)i] - f;
        }
        std::vector<double> step((size_t)N), gradient;
        const bool solved = solve_normal(A, h, &step, &gradient);
        const std::vector<double> base = unknowns(r);
        bool improved = false;
        // Tries the full direction, then halves it until S drops. Each trial is written into r, so
        // an accepted one stays there with its roots already reflected.
        auto try_direction = [&](const std::vector<double> &direction, int halvings) {
            for (int k = 0; k < halvings && !improved; ++k) {
                std::vector<double> trial(base);
                for (int j = 0; j < N; ++j)
                    trial[(size_t)j] += direction[(size_t)j] / std::pow(2.0, k);
                set_unknowns(&r, trial);
                stabilise(&r);
                double S_trial = sum_of_squares(r, x, y);
                // S is measured after the reflection, so a step that only helped before it is
                // rejected. The margin keeps rounding-level gains from prolonging the loop, and a
                // NaN sum fails the comparison.
                if (S_trial < S - 1e-10) {
                    S = S_trial;
                    improved = true;
                }
            }
        };
        if (solved)
            try_direction(step, 10);
        // A^T h is minus half the gradient of S, hence a downhill direction. The call does nothing
        // if the step above already improved S.
        try_direction(gradient, 20);
        if (!improved) {
            // r still holds the last rejected trial, so the starting point of this iteration is
            // put back.
            set_unknowns(&r, base);
            break;
        }
    }
    // Undoes the abscissa scaling: a_k (x/s)^k equals (a_k / s^k) x^k, so with s = 10 a scaled a_2
    // of 3 becomes 0.03. The returned b_q is therefore 1 / s^q, not 1.
    for (int k = 0; k < r.L; ++k)
        num_out[k] = r.num[(size_t)k] / power(s, k);
    for (int k = 0; k <= q; ++k)
        den_out[k] = r.den[(size_t)k] / power(s, k);
    // Zero is also returned when the iterations end with S still above the tolerance.
    return 0;
}
