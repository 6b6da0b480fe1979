// The element kernels of the dataset operators: at one sweep point each
// kernel reads the leaf matrices of its two operand accessors and writes the
// result accessor's matrix. Every family is one template over the accessor
// classes (IntMatElem, RealMatElem, ComplexMatElem), so the element types are
// fixed when the walk is chosen and never tested per element.
//
// A result element holds no value when an element it is computed from holds
// none (or, for a quotient, when the divisor is zero); such an element is
// still given a defined number (zero), so nothing reads stale cells.
#pragma once
#include <algorithm>
#include <cmath>

#include "genfun/accessors.h"
#include "genfun/complex.h"

namespace dsops {

// An element read in its arithmetic form: Integer and Real as double, Complex as complex.
inline double read(const IntMatElem &e) { return (double)static_cast<int>(e); }
inline double read(const RealMatElem &e) { return static_cast<double>(e); }
inline complex read(const ComplexMatElem &e) { return static_cast<complex>(e); }

// Arithmetic with a double meeting a complex keeps the other part as it is
// (no cross terms, no zero added to an imaginary part).
inline double add(double x, double y) { return x + y; }
inline complex add(double x, const complex &y) { return {x + y.re, y.im}; }
inline complex add(const complex &x, double y) { return {x.re + y, x.im}; }
inline complex add(const complex &x, const complex &y) { return {x.re + y.re, x.im + y.im}; }
inline double sub(double x, double y) { return x - y; }
inline complex sub(double x, const complex &y) { return {x - y.re, -y.im}; }
inline complex sub(const complex &x, double y) { return {x.re - y, x.im}; }
inline complex sub(const complex &x, const complex &y) { return {x.re - y.re, x.im - y.im}; }
inline double mul(double x, double y) { return x * y; }
inline complex mul(double x, const complex &y) { return {x * y.re, x * y.im}; }
inline complex mul(const complex &x, double y) { return {x.re * y, x.im * y}; }
inline complex mul(const complex &x, const complex &y)
{
    double rr = x.re * y.re, ii = x.im * y.im, ri = x.re * y.im, ir = x.im * y.re;
    return {rr - ii, ri + ir};
}
inline double quotient(double x, double y) { return x / y; }
inline complex quotient(double x, const complex &y) { return x / y; }
inline complex quotient(const complex &x, double y) { return {x.re / y, x.im / y}; }
inline complex quotient(const complex &x, const complex &y) { return x / y; }
inline bool is_zero(double y) { return y == 0.0; }
inline bool is_zero(const complex &y) { return y.re == 0.0 && y.im == 0.0; }
inline double power(double x, double y) { return std::pow(x, y); }
inline complex power(double x, const complex &y) { return pow(x, y); }
inline complex power(const complex &x, double y) { return pow(x, y); }
inline complex power(const complex &x, const complex &y) { return pow(x, y); }

// Equality: a real equals a complex only when the imaginary part is zero.
inline bool equal(double x, double y) { return x == y; }
inline bool equal(double x, const complex &y) { return y.re == x && y.im == 0.0; }
inline bool equal(const complex &x, double y) { return x.re == y && x.im == 0.0; }
inline bool equal(const complex &x, const complex &y) { return x.re == y.re && x.im == y.im; }
inline bool truth(double x) { return x != 0.0; }
inline bool truth(const complex &x) { return x.re != 0.0 || x.im != 0.0; }

// The quantities an ordering compares: a Complex operand enters by its
// modulus; a real operand facing a Complex one enters by its absolute value
// on the right and by its signed value on the left.
inline void ordered(double x, double y, double &left, double &right) { left = x, right = y; }
inline void ordered(double x, const complex &y, double &left, double &right) { left = x, right = abs(y); }
inline void ordered(const complex &x, double y, double &left, double &right) { left = abs(x), right = std::fabs(y); }
inline void ordered(const complex &x, const complex &y, double &left, double &right) { left = abs(x), right = abs(y); }

// The square of the modulus, re * re + im * im: the two products and the sum
// each round once, so the square lies within a few units in the last place
// of the exact one wherever it is a normal number (a part whose square
// underflows moves it by less than 1e-300 of it), and abs() lies within a
// few parts in 1e15 of the exact modulus.
inline double near_square(const complex &z) { return z.re * z.re + z.im * z.im; }
// Whether an ordering of the quantities `ordered` gives is decided by the
// near quantities l and g (squares of the moduli and of the real sides'
// values, `near` naming the Complex sides): each near one a normal number
// far from overflow, and the two apart by more than any error of the near
// ones can close, so that the exact quantities order as they do. Squares
// apart by a part in 1e12 are moduli apart by half that, far beyond the
// errors of the squares and of abs(); a real side whose square underflows
// lies below the square root of the near side's lower bound.
inline bool decided(double l, double g, bool near_l, bool near_g)
{
    auto safe = [](double q) { return q >= 1e-300 && q <= 1e300; };
    if ((near_l && !safe(l)) || (near_g && !safe(g)) || !std::isfinite(l) || !std::isfinite(g))
        return false;
    return std::fabs(l - g) > 1e-12 * std::max(std::fabs(l), std::fabs(g));
}
// Quantities that order as those `ordered` gives, from the squares of the
// moduli (near_square) and of the real sides' values: true when they decide
// the ordering (decided), false for `ordered` to take. A negative value on
// the left stays as it is: it lies below any modulus, as it lies below the
// positive square facing it.
inline bool near_ordered(double, double, double &, double &) { return false; }
inline bool near_ordered(double x, const complex &y, double &left, double &right)
{
    left = x < 0 ? x : x * x, right = near_square(y);
    return decided(left, right, false, true);
}
inline bool near_ordered(const complex &x, double y, double &left, double &right)
{
    left = near_square(x), right = y * y;
    return decided(left, right, true, false);
}
inline bool near_ordered(const complex &x, const complex &y, double &left, double &right)
{
    left = near_square(x), right = near_square(y);
    return decided(left, right, true, true);
}

// A result element without a value: zero and the assigned flag cleared.
template <class R> void store_missing(R &r)
{
    r = 0;
    r.set_unassigned();
}

// The one rule by which the element-wise kernels pair their operands: equal
// shapes position by position, a 1 x 1 operand against every element of the
// other, a single column across the columns, a single row down the rows.
// f(i, j) runs with a and b selected on the paired elements; the result is
// the caller's to select. Returns the pairing case (1 to 7), or 0 when no
// case applies and nothing was visited.
template <class A, class B, class F> int pair_elements(A &a, B &b, F f)
{
    int ra = a.rows(), ca = a.cols(), rb = b.rows(), cb = b.cols();
    int pairing = 0;
    if (ra == rb && ca == cb)
        pairing = 1;
    else if (ra == 1 && ca == 1)
        pairing = 2;
    else if (rb == 1 && cb == 1)
        pairing = 3;
    else if (ra == rb)
        pairing = ca == 1 ? 4 : cb == 1 ? 5 : 0;
    else if (ca == cb)
        pairing = ra == 1 ? 6 : rb == 1 ? 7 : 0;
    if (pairing == 0)
        return 0;
    // The region is the larger operand's shape; an operand's single row or
    // column (both, for a 1 x 1) is repeated across it.
    int rows = std::max(ra, rb), columns = std::max(ca, cb);
    bool a_row = ra == 1 && rows > 1, a_column = ca == 1 && columns > 1;
    bool b_row = rb == 1 && rows > 1, b_column = cb == 1 && columns > 1;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            a(a_row ? 0 : i, a_column ? 0 : j);
            b(b_row ? 0 : i, b_column ? 0 : j);
            f(i, j);
        }
    return pairing;
}

// One result element from the selected operand elements: op(x, y), or no
// value where either holds none.
template <class R, class A, class B, class Op> void element_step(R &r, const A &a, const B &b, int i, int j, Op op)
{
    r(i, j);
    if (!a.assigned() || !b.assigned())
        store_missing(r);
    else
        r = op(read(a), read(b));
}

// An element-wise kernel: op(x, y) of the paired elements.
template <class R, class A, class B, class Op> void elementwise(R &r, A &a, B &b, Op op)
{
    pair_elements(a, b, [&](int i, int j) { element_step(r, a, b, i, j, op); });
}

template <class R, class A, class B> void matrix_add(R &r, A &a, B &b)
{
    elementwise(r, a, b, [](const auto &x, const auto &y) { return add(x, y); });
}
template <class R, class A, class B> void matrix_sub(R &r, A &a, B &b)
{
    elementwise(r, a, b, [](const auto &x, const auto &y) { return sub(x, y); });
}
template <class R, class A, class B> void matrix_ele_mult(R &r, A &a, B &b)
{
    elementwise(r, a, b, [](const auto &x, const auto &y) { return mul(x, y); });
}
template <class R, class A, class B> void matrix_ele_pow(R &r, A &a, B &b)
{
    elementwise(r, a, b, [](const auto &x, const auto &y) { return power(x, y); });
}

// The quotient leaves no value where the divisor is zero (of either sign;
// a NaN divisor is not zero).
template <class R, class A, class B> void matrix_ele_div(R &r, A &a, B &b)
{
    pair_elements(a, b, [&](int i, int j) {
        r(i, j);
        if (!a.assigned() || !b.assigned() || is_zero(read(b)))
            store_missing(r);
        else
            r = quotient(read(a), read(b));
    });
}

// op(a(i, j), b(0, 0)) at every element of a, b's shape playing no part.
template <class R, class A, class B, class Op> void against_first(R &r, A &a, B &b, Op op)
{
    for (int i = 0; i < a.rows(); ++i)
        for (int j = 0; j < a.cols(); ++j) {
            b(0, 0);
            a(i, j);
            element_step(r, a, b, i, j, op);
        }
}

// Negation is b(0, 0) - a at every element of a: with the Integer 0 as b a
// zero of either sign becomes +0.0 and a Complex imaginary part flips sign.
template <class R, class A, class B> void matrix_neg(R &r, A &a, B &b)
{
    against_first(r, a, b, [](const auto &x, const auto &z) { return sub(z, x); });
}

// The matrix product; with unequal inner dimensions a 1 x 1 operand scales
// the other element by element. Terms are summed from +0.0 in increasing k.
template <class R, class A, class B> void matrix_mult(R &r, A &a, B &b)
{
    if (a.cols() == b.rows()) {
        int inner = a.cols();
        for (int i = 0; i < r.rows(); ++i)
            for (int j = 0; j < r.cols(); ++j) {
                r(i, j);
                r = 0.0;
                bool missing = false;
                for (int k = 0; k < inner && !missing; ++k) {
                    a(i, k); b(k, j);
                    if (!a.assigned() || !b.assigned())
                        missing = true;
                    else
                        r += mul(read(a), read(b));
                }
                if (missing)
                    store_missing(r);
            }
        return;
    }
    if ((a.rows() == 1 && a.cols() == 1) || (b.rows() == 1 && b.cols() == 1))
        matrix_ele_mult(r, a, b);
}

// The truth-valued kernels write 1 or 0 into an Integer result.
template <class R, class A, class B, class Test> void truth_valued(R &r, A &a, B &b, Test test)
{
    elementwise(r, a, b, [&](const auto &x, const auto &y) { return test(x, y) ? 1 : 0; });
}

template <class R, class A, class B> void matrix_eq(R &r, A &a, B &b)
{
    truth_valued(r, a, b, [](const auto &x, const auto &y) { return equal(x, y); });
}
template <class R, class A, class B> void matrix_neq(R &r, A &a, B &b)
{
    truth_valued(r, a, b, [](const auto &x, const auto &y) { return !equal(x, y); });
}
template <class R, class A, class B> void matrix_land(R &r, A &a, B &b)
{
    truth_valued(r, a, b, [](const auto &x, const auto &y) { return truth(x) && truth(y); });
}
template <class R, class A, class B> void matrix_lor(R &r, A &a, B &b)
{
    truth_valued(r, a, b, [](const auto &x, const auto &y) { return truth(x) || truth(y); });
}
// Ordering compares the quantities `ordered` gives; any NaN makes it false.
template <class R, class A, class B> void matrix_gte(R &r, A &a, B &b)
{
    truth_valued(r, a, b, [](const auto &x, const auto &y) {
        double l, g;
        ordered(x, y, l, g);
        return l >= g;
    });
}
template <class R, class A, class B> void matrix_lte(R &r, A &a, B &b)
{
    truth_valued(r, a, b, [](const auto &x, const auto &y) {
        double l, g;
        ordered(x, y, l, g);
        return l <= g;
    });
}
template <class R, class A, class B> void matrix_gt(R &r, A &a, B &b)
{
    truth_valued(r, a, b, [](const auto &x, const auto &y) {
        double l, g;
        ordered(x, y, l, g);
        return l > g;
    });
}
template <class R, class A, class B> void matrix_lt(R &r, A &a, B &b)
{
    truth_valued(r, a, b, [](const auto &x, const auto &y) {
        double l, g;
        ordered(x, y, l, g);
        return l < g;
    });
}

// Not is 1 where a's element equals b(0, 0) (the Integer 0 from the entry).
template <class R, class A, class B> void matrix_not(R &r, A &a, B &b)
{
    against_first(r, a, b, [](const auto &x, const auto &z) { return equal(x, z) ? 1 : 0; });
}

} // namespace dsops
