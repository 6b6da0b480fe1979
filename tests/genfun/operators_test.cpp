// The operators of dataset values: the element rules of each kernel family on
// one-point values (Integer arithmetic is Real, signed zeros, NaN, Smith
// division, polar powers, Complex ordering by modulus), the pairing of leaf
// matrices, and the sweep walks over published fixtures, every expected number
// worked out by hand in the comments.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../ksl/captured_output.h"
#include "fixtures.h"
#include "genfun/accessors.h"
#include "genfun/operator_kernels.h"
#include "genfun/operators.h"
#include "ksl/expressions.h"
#include "ksl/ksl_internal.h"
#include "qcl/qcl.h"

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One element of a result as read back: its parts and whether it has a value.
struct Cell {
    double re = 0, im = 0;
    bool assigned = false;
};

// A result read back: the element type, the leaf shape, and per point (in
// walk order, outermost first) the independent values of every level (NaN
// where a value is unassigned) and the elements row by row.
struct Dump {
    ZVdataType type = ZV_NONEXISTENT;
    int rows = 0, cols = 0;
    std::vector<std::vector<double>> sweep;
    std::vector<std::vector<Cell>> points;
    bool plain = false; // a plain interpreter number, not a dataset value
};

double independent_of(ZVdataNode *node, int i)
{
    if (!node->independent || node->independent->type == ZV_NONEXISTENT)
        return kNaN;
    ZVdataElement *x = ZVdataNode_get_indepdata_offset(node, i);
    if (!x || !x->assigned)
        return kNaN;
    return node->independent->type == ZV_INTEGER ? (double)x->value.integer : x->value.real;
}

void dump_node(const _KSLzvvar *v, ZVdataNode *node, std::vector<double> &outer, Dump &d)
{
    for (int i = 0; i < ZVdataNode_point_count(node); ++i) {
        outer.push_back(independent_of(node, i));
        if (node->level > 0) {
            dump_node(v, ZVdataNode_get_subnode(node, i, 0), outer, d);
        } else {
            ZVdataElement *block = ZVdataNode_get_depdata_offset(node, i);
            std::vector<Cell> cells;
            for (int k = 0; k < d.rows * d.cols; ++k) {
                ZVdataElement &e = block[v->key->index + k];
                Cell c;
                c.assigned = e.assigned;
                if (d.type == ZV_INTEGER)
                    c.re = e.value.integer;
                else if (d.type == ZV_REAL)
                    c.re = e.value.real;
                else
                    c.re = e.value.complex_value[0], c.im = e.value.complex_value[1];
                cells.push_back(c);
            }
            d.points.push_back(cells);
            d.sweep.push_back(outer);
        }
        outer.pop_back();
    }
}

Dump dump(VALUE_HEADER *value)
{
    Dump d;
    _KSLzvvar *v = genfun_record_of(value);
    EXPECT_NE(v, nullptr) << "the result is no dataset value";
    if (!v || !v->key)
        return d;
    d.type = get_dependent_type_from_kslzvvar(v);
    d.rows = v->key->leaf_index_count == 2 ? v->key->last_index[0] + 1 : 1;
    d.cols = v->key->leaf_index_count >= 1 ? v->key->last_index[v->key->leaf_index_count - 1] + 1 : 1;
    std::vector<double> outer;
    dump_node(v, v->var->top_node, outer, d);
    return d;
}

// A plain number read back as a one-point result (plain_type tells which);
// anything else as no result.
Dump plain(VALUE_HEADER *v)
{
    Dump d;
    Cell c;
    c.assigned = true;
    int32_t n = 0;
    if (!v)
        return d;
    if (aval_type(v) == AvalInteger && aval_integer_value(v, &n)) {
        c.re = n;
        d.type = ZV_INTEGER;
    } else if (aval_type(v) == AvalReal && aval_real_value(v, &c.re)) {
        d.type = ZV_REAL;
    } else if (aval_type(v) == AvalComplex && aval_complex_value(v, &c.re, &c.im)) {
        d.type = ZV_COMPLEX;
    } else {
        return d;
    }
    d.rows = d.cols = 1;
    d.plain = true;
    d.points.push_back({c});
    d.sweep.push_back({});
    return d;
}

// Plain interpreter operands, or a one-point Real or Complex dataset value
// whose element has no value.
struct Operand {
    enum Kind { Int, Real, Cplx } kind;
    double re, im;
    bool missing = false;
};
Operand I(int n) { return {Operand::Int, (double)n, 0}; }
Operand R(double x) { return {Operand::Real, x, 0}; }
Operand C(double re, double im) { return {Operand::Cplx, re, im}; }
Operand Missing(ZVdataType type) { return {type == ZV_COMPLEX ? Operand::Cplx : Operand::Real, 1, 1, true}; }
VALUE_HEADER *make(const Operand &o)
{
    if (o.missing) {
        // x ./ 0 leaves its element without a value.
        VALUE_HEADER *x = make({o.kind, o.re, o.im}), *zero = aval_create_raw_integer(0);
        VALUE_HEADER *v = kslzvvar_binary_math_oper(27, aexpr_dm(), x, zero, 1, 0);
        aval_free_value(x);
        aval_free_value(zero);
        return v;
    }
    switch (o.kind) {
    case Operand::Int: return aval_create_raw_integer((int32_t)o.re);
    case Operand::Real: return aval_create_raw_real(o.re);
    default: return aval_create_raw_complex(o.re, o.im);
    }
}

// The same double, NaN matching NaN and the sign of a zero counting.
bool same(double x, double y)
{
    if (std::isnan(x) || std::isnan(y))
        return std::isnan(x) && std::isnan(y);
    return x == y && std::signbit(x) == std::signbit(y);
}

class Operators : public ::testing::Test {
  protected:
    void SetUp() override { start_interpreter(); }

    // code applied to two plain operands: the one element of the result.
    Cell one(int code, const Operand &a, const Operand &b, ZVdataType *type = nullptr)
    {
        VALUE_HEADER *x = make(a), *y = make(b);
        VALUE_HEADER *r = code <= 9 ? kslzvvar_binary_comparison_oper(code, aexpr_dm(), x, y, 1, 0)
                                    : kslzvvar_binary_math_oper(code, aexpr_dm(), x, y, 1, 0);
        aval_free_value(x);
        aval_free_value(y);
        Cell c;
        if (!r) {
            ADD_FAILURE() << "operator " << code << " gave null";
            return c;
        }
        Dump d = dump(r);
        aval_free_value(r);
        EXPECT_EQ(d.points.size(), 1u);
        EXPECT_EQ(d.rows * d.cols, 1);
        if (type)
            *type = d.type;
        return d.points.empty() || d.points[0].empty() ? c : d.points[0][0];
    }
};

struct ArithmeticCase {
    const char *what;
    int code;
    Operand a, b;
    ZVdataType type;
    double re, im;
    bool assigned;
};

// Every arithmetic result of Integer data is Real; a double meets a complex
// part by part (no cross terms); zero divisors leave no value.
TEST_F(Operators, ArithmeticElementRules)
{
    const double pi = std::acos(-1.0);
    const ArithmeticCase cases[] = {
        {"2^31 - 1 + 1 does not wrap", 10, I(2147483647), I(1), ZV_REAL, 2147483648.0, 0, true},
        {"-2^31 - 1 does not wrap", 11, I(-2147483647 - 1), I(1), ZV_REAL, -2147483649.0, 0, true},
        {"7 - 10", 11, I(7), I(10), ZV_REAL, -3, 0, true},
        {"3 - (1, 2)", 11, I(3), C(1, 2), ZV_COMPLEX, 2, -2, true},
        {"(1, 2) - 3", 11, C(1, 2), I(3), ZV_COMPLEX, -2, 2, true},
        {"3 + (1, 2)", 10, I(3), C(1, 2), ZV_COMPLEX, 4, 2, true},
        {"3.0 - (1, 0): the imaginary zero is negated", 11, R(3), C(1, 0), ZV_COMPLEX, 2, -0.0, true},
        {"(1, -0) + 1.0 keeps the imaginary part", 10, C(1, -0.0), R(1), ZV_COMPLEX, 2, -0.0, true},
        {"(1, 2) - (1, 2)", 11, C(1, 2), C(1, 2), ZV_COMPLEX, 0, 0, true},
        {"NaN + 1", 10, R(kNaN), I(1), ZV_REAL, kNaN, 0, true},
        {"(1, 2) + NaN touches the real part only", 10, C(1, 2), R(kNaN), ZV_COMPLEX, kNaN, 2, true},
        {"-5 (Integer) is Real", 15, I(5), I(0), ZV_REAL, -5, 0, true},
        {"-(0.0)", 15, R(0.0), I(0), ZV_REAL, 0.0, 0, true},
        {"-(-0.0) is +0.0", 15, R(-0.0), I(0), ZV_REAL, 0.0, 0, true},
        {"-(1, 0) flips the zero imaginary part", 15, C(1, 0), I(0), ZV_COMPLEX, -1, -0.0, true},
        {"65536 * 65536", 12, I(65536), I(65536), ZV_REAL, 4294967296.0, 0, true},
        {"(1, 2) * (3, 4)", 12, C(1, 2), C(3, 4), ZV_COMPLEX, -5, 10, true},
        {"2 .* (1, inf): no cross terms", 26, R(2), C(1, kInf), ZV_COMPLEX, 2, kInf, true},
        {"2 * (1, inf): no cross terms", 12, R(2), C(1, kInf), ZV_COMPLEX, 2, kInf, true},
        {"7 / 2 keeps the fraction", 14, I(7), I(2), ZV_REAL, 3.5, 0, true},
        {"-7 ./ 2", 27, I(-7), I(2), ZV_REAL, -3.5, 0, true},
        {"5 / 0 has no value", 14, I(5), I(0), ZV_REAL, 0, 0, false},
        {"5.0 ./ -0.0 has no value", 27, R(5), R(-0.0), ZV_REAL, 0, 0, false},
        {"0.0 ./ 0.0 has no value", 27, R(0), R(0), ZV_REAL, 0, 0, false},
        {"1 ./ 0 has no value", 27, I(1), I(0), ZV_REAL, 0, 0, false},
        {"0.0 ./ 2.0", 27, R(0), R(2), ZV_REAL, 0, 0, true},
        {"a NaN divisor is no zero", 27, R(1), R(kNaN), ZV_REAL, kNaN, 0, true},
        // Smith: |0| < |2|, r = 0 / 2 = 0, d = 2: ((1 r + 1) / 2, (1 r - 1) / 2).
        {"(1, 1) ./ (0, 2)", 27, C(1, 1), C(0, 2), ZV_COMPLEX, 0.5, -0.5, true},
        {"(1, 1) ./ (0, 0) has no value", 27, C(1, 1), C(0, 0), ZV_COMPLEX, 0, 0, false},
        {"(4, 6) ./ 2", 27, C(4, 6), I(2), ZV_COMPLEX, 2, 3, true},
        {"1 ./ (0, 1)", 27, I(1), C(0, 1), ZV_COMPLEX, 0, -1, true},
        {"2 ** 10", 24, I(2), I(10), ZV_REAL, 1024, 0, true},
        {"2 ** -1", 24, I(2), I(-1), ZV_REAL, 0.5, 0, true},
        {"2 ** 31 does not overflow", 28, I(2), I(31), ZV_REAL, 2147483648.0, 0, true},
        {"0 ** -1 is +inf", 24, I(0), I(-1), ZV_REAL, kInf, 0, true},
        {"-8.0 ** 0.5 stays Real", 24, R(-8), R(0.5), ZV_REAL, kNaN, 0, true},
        // Polar form: |j|^2 (cos 2(pi/2), sin 2(pi/2)).
        {"(0, 1) ** 2", 24, C(0, 1), I(2), ZV_COMPLEX, std::cos(pi), std::sin(pi), true},
        {"0.0 ** (0, 0) is 0", 24, R(0), C(0, 0), ZV_COMPLEX, 0, 0, true},
        {"(0, 0) ** (0, 0) is 1", 24, C(0, 0), C(0, 0), ZV_COMPLEX, 1, 0, true},
        {"(0, 0) ** 2.0", 24, C(0, 0), R(2), ZV_COMPLEX, 0, 0, true},
        // j^j = e^(j ln j) = e^(j (j pi/2)) = e^(-pi/2): L = 0, t = pi/2, m = e^(-t), p = t * 0 + 0.
        {"(0, 1) ** (0, 1)", 28, C(0, 1), C(0, 1), ZV_COMPLEX, std::exp(-pi / 2), 0, true},
        {"1 .+ 2 is the sum", 29, I(1), I(2), ZV_REAL, 3, 0, true},
        {"5 .- 2 is the difference", 30, R(5), I(2), ZV_REAL, 3, 0, true},
    };
    for (const ArithmeticCase &c : cases) {
        ZVdataType type = ZV_NONEXISTENT;
        Cell cell = one(c.code, c.a, c.b, &type);
        EXPECT_EQ(type, c.type) << c.what;
        EXPECT_EQ(cell.assigned, c.assigned) << c.what;
        if (!c.assigned)
            continue;
        EXPECT_TRUE(same(cell.re, c.re)) << c.what << ": " << cell.re << " for " << c.re;
        if (c.type == ZV_COMPLEX) {
            EXPECT_TRUE(same(cell.im, c.im) || std::fabs(cell.im - c.im) < 1e-15) << c.what << ": " << cell.im;
        }
    }
}

struct TruthCase {
    const char *what;
    int code;
    Operand a, b;
    int truth;
};

// Truth values are Integer 1 and 0; equality is exact; ordering against a
// Complex operand compares moduli, a real right operand by its absolute value
// and a real left one by its signed value; any NaN makes an ordering false.
TEST_F(Operators, ComparisonAndLogicElementRules)
{
    const TruthCase cases[] = {
        {"3 == 3.0", 4, I(3), R(3), 1},
        {"3 != 3.000001", 5, I(3), R(3.000001), 1},
        {"2^31 - 1 == 2147483647.0", 4, I(2147483647), R(2147483647.0), 1},
        {"(2, 0) == 2", 4, C(2, 0), I(2), 1},
        {"(2, 1e-300) == 2.0", 4, C(2, 1e-300), R(2), 0},
        {"(1, 2) == (1, -2)", 4, C(1, 2), C(1, -2), 0},
        {"(3, 4) == (5, 0): equal moduli are not equal", 4, C(3, 4), C(5, 0), 0},
        {"(0, -0) == 0", 4, C(0, -0.0), I(0), 1},
        {"NaN == NaN", 4, R(kNaN), R(kNaN), 0},
        {"NaN != NaN", 5, R(kNaN), R(kNaN), 1},
        {"|3+4j| < |-5|", 9, C(3, 4), C(-5, 0), 0},
        {"|3+4j| > |-5|", 8, C(3, 4), C(-5, 0), 0},
        {"|3+4j| <= |-5|", 7, C(3, 4), C(-5, 0), 1},
        {"|3+4j| >= |-5|", 6, C(3, 4), C(-5, 0), 1},
        {"3+4j < -5 (enters as 5)", 9, C(3, 4), R(-5), 0},
        {"3+4j <= -5 (enters as 5)", 7, C(3, 4), R(-5), 1},
        {"-5 < 3+4j (-5 against 5)", 9, R(-5), C(3, 4), 1},
        {"-5 >= 3+4j", 6, R(-5), C(3, 4), 0},
        {"2.2+0j < 2.5", 9, C(2.2, 0), R(2.5), 1},
        {"3 <= 0+3j", 7, I(3), C(0, 3), 1},
        {"3 >= 0+3j", 6, I(3), C(0, 3), 1},
        {"3 < 0+3j", 9, I(3), C(0, 3), 0},
        {"2^31 against -2^31 on the right enters as 2^31", 6, C(2147483648.0, 0), I(-2147483647 - 1), 1},
        {"NaN < 1", 9, R(kNaN), I(1), 0},
        {"NaN >= 1", 6, R(kNaN), I(1), 0},
        {"(inf, inf) has a NaN modulus", 8, C(kInf, kInf), I(1), 0},
        {"(1, NaN) <= 5", 7, C(1, kNaN), R(5), 0},
        {"-0.0 && 1", 2, R(-0.0), I(1), 0},
        {"NaN && 1", 2, R(kNaN), I(1), 1},
        {"(0, 2) || 0", 1, C(0, 2), I(0), 1},
        {"(0, 0) && 1", 2, C(0, 0), I(1), 0},
        {"(NaN, 0) && 1", 2, C(kNaN, 0), I(1), 1},
        {"0.5 && (0, -3)", 2, R(0.5), C(0, -3), 1},
        {"0 || (0, 0)", 1, I(0), C(0, 0), 0},
        {"! -0.0", 3, R(-0.0), I(0), 1},
        {"! NaN", 3, R(kNaN), I(0), 0},
        {"! inf", 3, R(kInf), I(0), 0},
        {"! (0, 1)", 3, C(0, 1), I(0), 0},
        {"! (-0, 0)", 3, C(-0.0, 0), I(0), 1},
    };
    for (const TruthCase &c : cases) {
        ZVdataType type = ZV_NONEXISTENT;
        Cell cell = one(c.code, c.a, c.b, &type);
        EXPECT_EQ(type, ZV_INTEGER) << c.what;
        EXPECT_TRUE(cell.assigned) << c.what;
        EXPECT_EQ(cell.re, c.truth) << c.what;
    }
}

// The kernel families over the nine combinations of operand element types,
// with signed zeros, NaN, infinities and Integer extremes, every result read
// back with the sign of its zeros. A row names the operator code, the two
// plain operands (so their types), the result type and the element expected;
// `close` allows a few units in the last place where the expected value
// comes through a sine, cosine or exponential of the same arguments.
struct KernelCase {
    const char *what;
    int code;
    Operand a, b;
    ZVdataType type;
    double re, im;
    bool assigned = true;
    bool close = false;
};

bool close_to(double got, double want)
{
    if (same(got, want))
        return true;
    return std::isfinite(want) && std::fabs(got - want) <= 4e-16 * std::max(1.0, std::fabs(want));
}

class KernelFamilies : public Operators {
  protected:
    template <size_t N> void expect_cases(const KernelCase (&cases)[N])
    {
        for (const KernelCase &c : cases) {
            ZVdataType type = ZV_NONEXISTENT;
            Cell cell = one(c.code, c.a, c.b, &type);
            EXPECT_EQ(type, c.type) << c.what;
            EXPECT_EQ(cell.assigned, c.assigned) << c.what;
            if (!c.assigned || !cell.assigned)
                continue;
            auto check = [&](double got, double want, const char *part) {
                EXPECT_TRUE(c.close ? close_to(got, want) : same(got, want))
                    << c.what << ", " << part << " part: " << got << " for " << want;
            };
            check(cell.re, c.re, "real");
            if (c.type == ZV_COMPLEX)
                check(cell.im, c.im, "imaginary");
        }
    }
};

const double kPi = std::acos(-1.0);
const int kIntMin = -2147483647 - 1;

// Sum, difference and negation: Integer operands are Real and never wrap; a
// double meeting a complex keeps its imaginary part or, on the left of a
// difference, negates it (a zero becomes a zero of the other sign); negation
// is 0 - x, so -(-0.0) is +0.0 and a Complex zero imaginary part flips.
TEST_F(KernelFamilies, SumDifferenceNegation)
{
    const KernelCase cases[] = {
        {"I + I: 2^31 - 1 + 1", 10, I(2147483647), I(1), ZV_REAL, 2147483648.0, 0},
        {"I - I: -2^31 - (2^31 - 1)", 11, I(kIntMin), I(2147483647), ZV_REAL, -4294967295.0, 0},
        {"I - I: 7 - 10", 11, I(7), I(10), ZV_REAL, -3, 0},
        {"I + R: 0 + -0.0 is +0", 10, I(0), R(-0.0), ZV_REAL, 0.0, 0},
        {"I - R: 1 - NaN", 11, I(1), R(kNaN), ZV_REAL, kNaN, 0},
        {"R - I: -0.0 - 0 stays -0.0", 11, R(-0.0), I(0), ZV_REAL, -0.0, 0},
        {"R + I: inf + 1", 10, R(kInf), I(1), ZV_REAL, kInf, 0},
        {"R + R: -0.0 + -0.0", 10, R(-0.0), R(-0.0), ZV_REAL, -0.0, 0},
        {"R - R: inf - inf", 11, R(kInf), R(kInf), ZV_REAL, kNaN, 0},
        {"I - C: 3 - (1, 2)", 11, I(3), C(1, 2), ZV_COMPLEX, 2, -2},
        {"I - C: 0 - (1, 0) negates the zero", 11, I(0), C(1, 0), ZV_COMPLEX, -1, -0.0},
        {"I + C: 3 + (1, -0.0) keeps it", 10, I(3), C(1, -0.0), ZV_COMPLEX, 4, -0.0},
        {"R - C: 3.0 - (1, 0)", 11, R(3), C(1, 0), ZV_COMPLEX, 2, -0.0},
        {"R + C: NaN + (1, 2) spoils the real part only", 10, R(kNaN), C(1, 2), ZV_COMPLEX, kNaN, 2},
        {"C - I: (1, 2) - 3", 11, C(1, 2), I(3), ZV_COMPLEX, -2, 2},
        {"C + I: (1, -0.0) + 0", 10, C(1, -0.0), I(0), ZV_COMPLEX, 1, -0.0},
        {"C + R: (1, -0.0) + 1.0", 10, C(1, -0.0), R(1), ZV_COMPLEX, 2, -0.0},
        {"C - R: (1, 2) - NaN", 11, C(1, 2), R(kNaN), ZV_COMPLEX, kNaN, 2},
        {"C - C: (1, 2) - (1, 2)", 11, C(1, 2), C(1, 2), ZV_COMPLEX, 0, 0},
        {"C + C: (1, -0.0) + (3, -0.0)", 10, C(1, -0.0), C(3, -0.0), ZV_COMPLEX, 4, -0.0},
        {"C + C: (1, 2) + (3, -2)", 10, C(1, 2), C(3, -2), ZV_COMPLEX, 4, 0},
        {"-I: -5 is Real", 15, I(5), I(0), ZV_REAL, -5, 0},
        {"-I: -(-2^31) does not wrap", 15, I(kIntMin), I(0), ZV_REAL, 2147483648.0, 0},
        {"-R: -(-0.0) is +0.0", 15, R(-0.0), I(0), ZV_REAL, 0.0, 0},
        {"-R: -(0.0) is +0.0", 15, R(0.0), I(0), ZV_REAL, 0.0, 0},
        {"-R: -(2.5)", 15, R(2.5), I(0), ZV_REAL, -2.5, 0},
        {"-C: -(1, 0) flips the zero", 15, C(1, 0), I(0), ZV_COMPLEX, -1, -0.0},
        {"-C: -(-0.0, -0.0) is (+0, +0)", 15, C(-0.0, -0.0), I(0), ZV_COMPLEX, 0.0, 0.0},
        {"-C: -(1, 2)", 15, C(1, 2), I(0), ZV_COMPLEX, -1, -2},
    };
    expect_cases(cases);
}

// Products: the matrix product sums its terms from +0.0 (so -1 * 0.0 is
// +0.0 there, -0.0 element-wise); a double times a complex scales each part
// with no cross terms (2 (1, inf) is (2, inf), not NaN from 0 inf).
TEST_F(KernelFamilies, MatrixAndElementwiseProducts)
{
    const KernelCase cases[] = {
        {"I * I: 65536 * 65536", 12, I(65536), I(65536), ZV_REAL, 4294967296.0, 0},
        {"I .* I: 65536 .* 65536", 26, I(65536), I(65536), ZV_REAL, 4294967296.0, 0},
        {"I * R: -1 * 0.0 from +0", 12, I(-1), R(0.0), ZV_REAL, 0.0, 0},
        {"I .* R: -1 .* 0.0", 26, I(-1), R(0.0), ZV_REAL, -0.0, 0},
        {"R .* I: NaN .* 0", 26, R(kNaN), I(0), ZV_REAL, kNaN, 0},
        {"R * I: -0.0 * 5 from +0", 12, R(-0.0), I(5), ZV_REAL, 0.0, 0},
        {"R .* R: 1e308 .* 10", 26, R(1e308), R(10), ZV_REAL, kInf, 0},
        {"R .* R: -0.0 .* -0.0", 26, R(-0.0), R(-0.0), ZV_REAL, 0.0, 0},
        {"I .* C: 2 .* (1, inf)", 26, I(2), C(1, kInf), ZV_COMPLEX, 2, kInf},
        {"I * C: -1 * (0, 2) from +0", 12, I(-1), C(0, 2), ZV_COMPLEX, 0.0, -2},
        {"R .* C: -1.0 .* (0, 2)", 26, R(-1), C(0, 2), ZV_COMPLEX, -0.0, -2},
        {"R * C: 2.0 * (1, inf)", 12, R(2), C(1, kInf), ZV_COMPLEX, 2, kInf},
        {"C * I: (1, 2) * 3", 12, C(1, 2), I(3), ZV_COMPLEX, 3, 6},
        {"C .* I: (inf, 1) .* 0", 26, C(kInf, 1), I(0), ZV_COMPLEX, kNaN, 0},
        {"C * R: (inf, 1) * 2.0", 12, C(kInf, 1), R(2), ZV_COMPLEX, kInf, 2},
        {"C .* R: (1, -0.0) .* 2.0", 26, C(1, -0.0), R(2), ZV_COMPLEX, 2, -0.0},
        {"C * C: (1, 2) * (3, 4)", 12, C(1, 2), C(3, 4), ZV_COMPLEX, -5, 10},
        {"C .* C: (1, 2) .* (3, 4)", 26, C(1, 2), C(3, 4), ZV_COMPLEX, -5, 10},
        {"C .* C: (0, 1) .* (0, 1)", 26, C(0, 1), C(0, 1), ZV_COMPLEX, -1, 0},
    };
    expect_cases(cases);
}

// Quotients: Integer division keeps the fraction; a divisor that is zero (of
// either sign, Complex only when both parts are) leaves no value, a NaN
// divisor is no zero; complex divisors go by Smith's method, which divides
// (1e300, 1e300) by itself without forming the overflowing squared modulus.
// Smith by hand: 2 / (1, 1): r = 1, d = 2, (2 / 2, -2 r / 2) = (1, -1); 1.0
// / (2, 0): r = 0, d = 2, (0.5, -(1 0) / 2) = (0.5, -0.0); (1, 1) / (0, 2):
// r = 0, d = 2, ((1 r + 1) / 2, (1 r - 1) / 2) = (0.5, -0.5).
TEST_F(KernelFamilies, Quotients)
{
    const KernelCase cases[] = {
        {"I / I: 7 / 2", 14, I(7), I(2), ZV_REAL, 3.5, 0},
        {"I ./ I: -7 ./ 2", 27, I(-7), I(2), ZV_REAL, -3.5, 0},
        {"I ./ I: 5 ./ 0", 27, I(5), I(0), ZV_REAL, 0, 0, false},
        {"I ./ R: 1 ./ -0.0", 27, I(1), R(-0.0), ZV_REAL, 0, 0, false},
        {"I ./ R: 1 ./ NaN has a value", 27, I(1), R(kNaN), ZV_REAL, kNaN, 0},
        {"I ./ R: 0 ./ 2.0", 27, I(0), R(2), ZV_REAL, 0.0, 0},
        {"R ./ I: -0.0 ./ 2", 27, R(-0.0), I(2), ZV_REAL, -0.0, 0},
        {"R / I: 5.0 / 0", 14, R(5), I(0), ZV_REAL, 0, 0, false},
        {"R ./ R: 0.0 ./ 0.0", 27, R(0), R(0), ZV_REAL, 0, 0, false},
        {"R ./ R: -1 ./ inf", 27, R(-1), R(kInf), ZV_REAL, -0.0, 0},
        {"I ./ C: 1 ./ (0, 1)", 27, I(1), C(0, 1), ZV_COMPLEX, 0, -1},
        {"I ./ C: 2 ./ (1, 1)", 27, I(2), C(1, 1), ZV_COMPLEX, 1, -1},
        {"I ./ C: 1 ./ (0, 0)", 27, I(1), C(0, 0), ZV_COMPLEX, 0, 0, false},
        {"R ./ C: 1.0 ./ (2, 0)", 27, R(1), C(2, 0), ZV_COMPLEX, 0.5, -0.0},
        {"R / C: 1.0 / (0, -0.0)", 14, R(1), C(0, -0.0), ZV_COMPLEX, 0, 0, false},
        {"C ./ I: (4, 6) ./ 2", 27, C(4, 6), I(2), ZV_COMPLEX, 2, 3},
        {"C / I: (1, 1) / 0", 14, C(1, 1), I(0), ZV_COMPLEX, 0, 0, false},
        {"C ./ R: (1, -0.0) ./ 2.0", 27, C(1, -0.0), R(2), ZV_COMPLEX, 0.5, -0.0},
        {"C ./ R: (1, 1) ./ -0.0", 27, C(1, 1), R(-0.0), ZV_COMPLEX, 0, 0, false},
        {"C ./ C: (1, 1) ./ (0, 2)", 27, C(1, 1), C(0, 2), ZV_COMPLEX, 0.5, -0.5},
        {"C ./ C: (1, 1) ./ (0, 0)", 27, C(1, 1), C(0, 0), ZV_COMPLEX, 0, 0, false},
        {"C ./ C: a NaN part is no zero", 27, C(1, 1), C(kNaN, 0), ZV_COMPLEX, kNaN, kNaN},
        {"C ./ C: (1e300, 1e300) ./ itself", 27, C(1e300, 1e300), C(1e300, 1e300), ZV_COMPLEX, 1, 0},
    };
    expect_cases(cases);
}

// Powers: Real results are the C library's pow for every special case
// (0 ** -1 = +inf, -0.0 ** -1 = -inf, a negative base with a fraction NaN,
// x ** 0 = 1); a complex base goes by the polar form |z|^y (cos y t, sin y
// t); a zero real base with a complex exponent is 0 for every exponent,
// while (0, 0) ** (0, 0) is 1; a negative real base meets a complex
// exponent as x + 0j, and a positive one as e^(y ln x).
TEST_F(KernelFamilies, Powers)
{
    const double t = kPi / 2; // arg(j), arg(-1) / 2
    const KernelCase cases[] = {
        {"I ** I: 2 ** 10", 24, I(2), I(10), ZV_REAL, 1024, 0},
        {"I ** I: 2 ** -1", 24, I(2), I(-1), ZV_REAL, 0.5, 0},
        {"I ** I: 0 ** -1", 28, I(0), I(-1), ZV_REAL, kInf, 0},
        {"I ** I: 2 ** 31", 28, I(2), I(31), ZV_REAL, 2147483648.0, 0},
        {"I ** I: -2 ** 3", 24, I(-2), I(3), ZV_REAL, -8, 0},
        {"I ** R: -8 ** 0.5 stays Real", 24, I(-8), R(0.5), ZV_REAL, kNaN, 0},
        {"I ** R: 0 ** 0.0", 24, I(0), R(0), ZV_REAL, 1, 0},
        {"R ** I: -0.0 ** -1", 24, R(-0.0), I(-1), ZV_REAL, -kInf, 0},
        {"R ** I: NaN ** 0", 28, R(kNaN), I(0), ZV_REAL, 1, 0},
        {"R ** R: 1 ** NaN", 24, R(1), R(kNaN), ZV_REAL, 1, 0},
        {"R ** R: 4 ** 0.5", 24, R(4), R(0.5), ZV_REAL, 2, 0},
        {"I ** C: 0 ** (0, 0)", 24, I(0), C(0, 0), ZV_COMPLEX, 0, 0},
        {"I ** C: 0 ** (-1, 0)", 24, I(0), C(-1, 0), ZV_COMPLEX, 0, 0},
        {"I ** C: 2 ** (0, 1) = e^(j ln 2)", 24, I(2), C(0, 1), ZV_COMPLEX, std::cos(std::log(2.0)),
         std::sin(std::log(2.0)), true, true},
        {"I ** C: -4 ** (0.5, 0) = 2 e^(j pi / 2)", 24, I(-4), C(0.5, 0), ZV_COMPLEX, 2 * std::cos(t),
         2 * std::sin(t), true, true},
        {"R ** C: 0.0 ** (0, 0)", 28, R(0), C(0, 0), ZV_COMPLEX, 0, 0},
        {"R ** C: 2.0 ** (3, 0) = e^(3 ln 2)", 24, R(2), C(3, 0), ZV_COMPLEX, std::exp(3 * std::log(2.0)), 0, true,
         true},
        {"R ** C: -1.0 ** (0, 1) = e^(-pi)", 24, R(-1), C(0, 1), ZV_COMPLEX, std::exp(-kPi), 0, true, true},
        {"C ** I: (0, 1) ** 2 = e^(j pi)", 24, C(0, 1), I(2), ZV_COMPLEX, std::cos(2 * t), std::sin(2 * t), true,
         true},
        {"C ** I: (0, 0) ** 2", 24, C(0, 0), I(2), ZV_COMPLEX, 0, 0},
        {"C ** I: (2, 0) ** 0", 28, C(2, 0), I(0), ZV_COMPLEX, 1, 0},
        {"C ** R: (0, 0) ** 2.0", 24, C(0, 0), R(2), ZV_COMPLEX, 0, 0},
        {"C ** R: (-1, 0) ** 0.5 = e^(j pi / 2)", 24, C(-1, 0), R(0.5), ZV_COMPLEX, std::cos(t), std::sin(t), true,
         true},
        {"C ** C: (0, 0) ** (0, 0)", 24, C(0, 0), C(0, 0), ZV_COMPLEX, 1, 0},
        {"C ** C: j ** j = e^(-pi / 2)", 28, C(0, 1), C(0, 1), ZV_COMPLEX, std::exp(-t), 0, true, true},
        {"C ** C: (1, 1) ** (2, 0) = 2 e^(j pi / 2)", 24, C(1, 1), C(2, 0), ZV_COMPLEX,
         std::pow(std::sqrt(2.0), 2) * std::cos(2 * (kPi / 4)), std::pow(std::sqrt(2.0), 2) * std::sin(2 * (kPi / 4)),
         true, true},
    };
    expect_cases(cases);
}

// Equality is exact over the nine type pairs: a real equals a complex only
// when the imaginary part is zero (of either sign), -0.0 equals 0, NaN
// equals nothing; != writes the complement at every element, NaN included.
TEST_F(KernelFamilies, EqualityAndInequality)
{
    struct Case {
        const char *what;
        Operand a, b;
        int equal;
    } const cases[] = {
        {"I, I: 3 and 3", I(3), I(3), 1},
        {"I, I: -2^31 and 2^31 - 1", I(kIntMin), I(2147483647), 0},
        {"I, R: 3 and 3.000001", I(3), R(3.000001), 0},
        {"I, R: 2^31 - 1 and 2147483647.0", I(2147483647), R(2147483647.0), 1},
        {"I, R: 0 and -0.0", I(0), R(-0.0), 1},
        {"I, C: 2 and (2, 0)", I(2), C(2, 0), 1},
        {"I, C: 2 and (2, 1e-300)", I(2), C(2, 1e-300), 0},
        {"R, I: NaN and 0", R(kNaN), I(0), 0},
        {"R, I: 3.0 and 3", R(3), I(3), 1},
        {"R, R: NaN and NaN", R(kNaN), R(kNaN), 0},
        {"R, R: -0.0 and 0.0", R(-0.0), R(0), 1},
        {"R, C: 2.0 and (2, -0.0)", R(2), C(2, -0.0), 1},
        {"R, C: NaN and (NaN, 0)", R(kNaN), C(kNaN, 0), 0},
        {"C, I: (0, -0.0) and 0", C(0, -0.0), I(0), 1},
        {"C, I: (2, 1) and 2", C(2, 1), I(2), 0},
        {"C, R: (2, 1e-300) and 2.0", C(2, 1e-300), R(2), 0},
        {"C, C: (1, 2) and (1, 2)", C(1, 2), C(1, 2), 1},
        {"C, C: (1, 2) and (1, -2)", C(1, 2), C(1, -2), 0},
        {"C, C: equal moduli (3, 4) and (5, 0)", C(3, 4), C(5, 0), 0},
        {"C, C: (1, NaN) and (1, NaN)", C(1, kNaN), C(1, kNaN), 0},
    };
    for (const Case &c : cases) {
        ZVdataType type = ZV_NONEXISTENT;
        EXPECT_EQ(one(4, c.a, c.b, &type).re, c.equal) << c.what;
        EXPECT_EQ(type, ZV_INTEGER) << c.what;
        EXPECT_EQ(one(5, c.a, c.b).re, 1 - c.equal) << c.what;
        EXPECT_EQ(one(4, c.b, c.a).re, c.equal) << c.what << ", exchanged";
    }
}

// Logic over the nine type pairs: an element is true when nonzero (a
// Complex one when either part is), so -0.0 and (-0.0, 0.0) are false and
// NaN, infinities and subnormal values true; ! is 1 where the element
// equals the Integer 0.
TEST_F(KernelFamilies, Logic)
{
    struct Case {
        const char *what;
        Operand a, b;
        int both, either;
    } const cases[] = {
        {"I, I: 0 and 2", I(0), I(2), 0, 1},
        {"I, I: -5 and 2", I(-5), I(2), 1, 1},
        {"I, R: 1 and -0.0", I(1), R(-0.0), 0, 1},
        {"I, R: 0 and NaN", I(0), R(kNaN), 0, 1},
        {"I, C: 1 and (0, 0)", I(1), C(0, 0), 0, 1},
        {"I, C: 0 and (0, -3)", I(0), C(0, -3), 0, 1},
        {"R, I: NaN and 1", R(kNaN), I(1), 1, 1},
        {"R, I: -0.0 and 0", R(-0.0), I(0), 0, 0},
        {"R, R: subnormal and inf", R(1e-310), R(kInf), 1, 1},
        {"R, R: 0.0 and -0.0", R(0), R(-0.0), 0, 0},
        {"R, C: 0.5 and (0, -3)", R(0.5), C(0, -3), 1, 1},
        {"R, C: 0.0 and (-0.0, 0.0)", R(0), C(-0.0, 0.0), 0, 0},
        {"C, I: (NaN, 0) and 1", C(kNaN, 0), I(1), 1, 1},
        {"C, I: (-0.0, 0.0) and 0", C(-0.0, 0.0), I(0), 0, 0},
        {"C, R: (0, 2) and 0.0", C(0, 2), R(0), 0, 1},
        {"C, C: (0, 0) and (-0.0, -0.0)", C(0, 0), C(-0.0, -0.0), 0, 0},
        {"C, C: (0, 1e-310) and (inf, 0)", C(0, 1e-310), C(kInf, 0), 1, 1},
    };
    for (const Case &c : cases) {
        ZVdataType type = ZV_NONEXISTENT;
        EXPECT_EQ(one(2, c.a, c.b, &type).re, c.both) << c.what << " &&";
        EXPECT_EQ(type, ZV_INTEGER) << c.what;
        EXPECT_EQ(one(1, c.a, c.b).re, c.either) << c.what << " ||";
    }
    struct Not {
        const char *what;
        Operand a;
        int value;
    } const nots[] = {
        {"!0", I(0), 1},          {"!-5", I(-5), 0},          {"!-0.0", R(-0.0), 1},
        {"!NaN", R(kNaN), 0},     {"!inf", R(kInf), 0},       {"!(0, 1)", C(0, 1), 0},
        {"!(-0.0, 0)", C(-0.0, 0), 1}, {"!(NaN, 0)", C(kNaN, 0), 0},
    };
    for (const Not &n : nots) {
        ZVdataType type = ZV_NONEXISTENT;
        EXPECT_EQ(one(3, n.a, I(0), &type).re, n.value) << n.what;
        EXPECT_EQ(type, ZV_INTEGER) << n.what;
    }
}

// Ordering over the nine type pairs, each case with <, <=, > and >= (codes
// 9, 7, 8, 6). A Complex operand enters by its modulus, a real facing it on
// the right by its absolute value and on the left by its signed value, so
// |3 + 4j| against -5 is 5 against 5 while -5 against 3 + 4j is -5 against
// 5; equal moduli make <= and >= hold where == does not; any NaN (a modulus
// of (inf, inf) too) makes all four false.
TEST_F(KernelFamilies, Ordering)
{
    struct Case {
        const char *what;
        Operand a, b;
        int lt, lte, gt, gte;
    } const cases[] = {
        {"I, I: 2 and 3", I(2), I(3), 1, 1, 0, 0},
        {"I, I: -2^31 and 2^31 - 1", I(kIntMin), I(2147483647), 1, 1, 0, 0},
        {"I, R: 2 and 2.0", I(2), R(2), 0, 1, 0, 1},
        {"I, R: 2 and 2.5", I(2), R(2.5), 1, 1, 0, 0},
        {"I, C: 3 and (0, 3)", I(3), C(0, 3), 0, 1, 0, 1},
        {"I, C: -3 and (0, 3) keeps its sign", I(-3), C(0, 3), 1, 1, 0, 0},
        {"R, I: NaN and 1", R(kNaN), I(1), 0, 0, 0, 0},
        {"R, I: 2.5 and 2", R(2.5), I(2), 0, 0, 1, 1},
        {"R, R: -0.0 and 0.0", R(-0.0), R(0), 0, 1, 0, 1},
        {"R, R: -inf and NaN", R(-kInf), R(kNaN), 0, 0, 0, 0},
        {"R, C: -5 and (3, 4)", R(-5), C(3, 4), 1, 1, 0, 0},
        {"R, C: 5 and (3, 4)", R(5), C(3, 4), 0, 1, 0, 1},
        {"C, I: (3, 4) and -5 enters as 5", C(3, 4), I(-5), 0, 1, 0, 1},
        {"C, I: (2^31, 0) and -2^31 enters as 2^31", C(2147483648.0, 0), I(kIntMin), 0, 1, 0, 1},
        {"C, R: (2.2, 0) and 2.5", C(2.2, 0), R(2.5), 1, 1, 0, 0},
        {"C, R: (3, 4) and -4.5", C(3, 4), R(-4.5), 0, 0, 1, 1},
        {"C, R: (1, NaN) and 5", C(1, kNaN), R(5), 0, 0, 0, 0},
        {"C, C: (3, 4) and (-5, 0)", C(3, 4), C(-5, 0), 0, 1, 0, 1},
        {"C, C: (inf, inf) and (1, 0)", C(kInf, kInf), C(1, 0), 0, 0, 0, 0},
        {"C, C: (1e300, 1e300) and (1e300, 0) without overflow", C(1e300, 1e300), C(1e300, 0), 0, 0, 1, 1},
    };
    for (const Case &c : cases) {
        const int codes[] = {9, 7, 8, 6}, expected[] = {c.lt, c.lte, c.gt, c.gte};
        const char *names[] = {"<", "<=", ">", ">="};
        for (int k = 0; k < 4; ++k) {
            ZVdataType type = ZV_NONEXISTENT;
            EXPECT_EQ(one(codes[k], c.a, c.b, &type).re, expected[k]) << c.what << " " << names[k];
            EXPECT_EQ(type, ZV_INTEGER) << c.what;
        }
    }
}

// An element without a value (1 ./ 0, Real, or (1, 1) ./ 0, Complex) gives
// an element without a value in every family, on either side: no stale cell
// is read as a number and no truth value is made up for it.
TEST_F(KernelFamilies, ElementsWithoutAValuePropagate)
{
    const int codes[] = {10, 11, 12, 14, 15, 24, 26, 27, 28, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (const Operand &missing : {Missing(ZV_REAL), Missing(ZV_COMPLEX)})
        for (const Operand &other : {I(1), R(2), C(0, 1)})
            for (int code : codes) {
                std::string what =
                    "code " + std::to_string(code) + (missing.kind == Operand::Cplx ? " Complex" : " Real");
                EXPECT_FALSE(one(code, missing, other).assigned) << what << ", first without a value";
                if (code != 3 && code != 15) {
                    EXPECT_FALSE(one(code, other, missing).assigned) << what << ", second without a value";
                }
            }
}

// An unswept Real r x c matrix whose element (i, j) is f(i, j).
template <class F> _KSLzvvar *matrix(ZVdataManager *manager, int rows, int columns, F f)
{
    _KSLzvvar *v = create_kslzvvar_matrix(manager, ZV_REAL, rows, columns);
    EXPECT_NE(v, nullptr);
    ZVdataNode *top = v->var->top_node;
    EXPECT_EQ(ZVvar_start_change(top), 1);
    RealMatElem e(v);
    e.set_current_node(top);
    e[0];
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            e(i, j) = f(i, j);
    ZVvar_end_change(top);
    return v;
}

struct PairingCase {
    int ra, ca, rb, cb;
    int expected_case; // 0: no case, nothing written
};

// The seven pairing cases and the shapes none fits, through the difference
// kernel (which is not symmetric): a(i, j) = 10 i + j + 1 and
// b(i, j) = 100 (i + 1) + 1000 (j + 1), so every written element tells which
// elements met: r = a(ia, ja) - b(ib, jb).
TEST(OperatorPairing, SevenCasesAndNone)
{
    MemoryManager m;
    const PairingCase cases[] = {
        {2, 3, 2, 3, 1}, {1, 1, 2, 3, 2}, {2, 3, 1, 1, 3}, {3, 1, 3, 4, 4}, {3, 4, 3, 1, 5}, {1, 3, 4, 3, 6},
        {4, 3, 1, 3, 7}, {1, 1, 1, 1, 1}, {1, 3, 3, 1, 0}, {2, 3, 3, 2, 0}, {2, 3, 2, 2, 0}, {2, 1, 3, 1, 0},
        {1, 2, 1, 3, 0},
    };
    auto fa = [](int i, int j) { return 10.0 * i + j + 1; };
    auto fb = [](int i, int j) { return 100.0 * (i + 1) + 1000.0 * (j + 1); };
    for (const PairingCase &c : cases) {
        std::string what = std::to_string(c.ra) + "x" + std::to_string(c.ca) + " with " + std::to_string(c.rb) + "x" +
                           std::to_string(c.cb);
        int rr = std::max(c.ra, c.rb), rc = std::max(c.ca, c.cb);
        _KSLzvvar *va = matrix(m.manager, c.ra, c.ca, fa), *vb = matrix(m.manager, c.rb, c.cb, fb);
        _KSLzvvar *vr = matrix(m.manager, rr, rc, [](int, int) { return -1.0; });
        ZVdataNode *top = vr->var->top_node;
        ASSERT_EQ(ZVvar_start_change(top), 1);
        RealMatElem r(vr), a(va), b(vb);
        r.set_current_node(top);
        a.set_current_node(va->var->top_node);
        b.set_current_node(vb->var->top_node);
        r[0];
        a[0];
        b[0];
        int visited = dsops::pair_elements(a, b, [](int, int) {});
        EXPECT_EQ(visited, c.expected_case) << what;
        dsops::matrix_sub(r, a, b);
        ZVvar_end_change(top);
        for (int i = 0; i < rr; ++i)
            for (int j = 0; j < rc; ++j) {
                // The element of each operand that the case pairs with (i, j).
                int ia = c.ra == 1 ? 0 : i, ja = c.ca == 1 ? 0 : j, ib = c.rb == 1 ? 0 : i, jb = c.cb == 1 ? 0 : j;
                double expected = c.expected_case == 0 ? -1.0 : fa(ia, ja) - fb(ib, jb);
                r(i, j);
                EXPECT_EQ((double)r, expected) << what << " at " << i << ", " << j;
            }
        for (_KSLzvvar *v : {va, vb, vr})
            delete_kslzvvar(v);
    }
}

// The words a script keeps for the test to read back.
std::vector<VALUE_HEADER *> kept;
VALUE_HEADER *keep_entry()
{
    TYPE_DEFINITION *type;
    VALUE_HEADER *value = nullptr;
    if (!arun_get_parm(0, &type, &value))
        value = nullptr;
    kept.push_back(value);
    return aval_create_raw_integer((int32_t)kept.size());
}
const WordDef keepWords[] = {{"keep", 0, keep_entry, nullptr, 0, nullptr, nullptr, 0}};
const VocDef keepVocs[] = {{"KSL", nullptr, keepWords, 1}};

// An unswept r x c Real group M[i,j] = f(i, j) for publishing.
template <class F> ZVvar *matrix_variable(ZVdataManager *manager, const char *name, const char *base, int rows,
                                          int columns, F f)
{
    std::vector<std::string> names;
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= columns; ++j)
            names.push_back(std::string(base) + "[" + std::to_string(i) + "," + std::to_string(j) + "]");
    std::vector<Member> members;
    for (const std::string &n : names)
        members.push_back({n.c_str(), ZV_REAL});
    ZVvar *v = make_variable(manager, name, {{"__i", ZV_NONEXISTENT}}, members);
    write_point(v->top_node, 0, 0, [&](ZVdataElement *b) {
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j)
                set_real(b[i * columns + j], f(i, j));
    });
    return v;
}

// freq = 1, 2, 4 (the third differs from sweep1's 3): h = freq.
ZVvar *shifted_sweep(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "shifted", {{"freq", ZV_REAL}}, {{"h", ZV_REAL}});
    const double f[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i)
        write_point(v->top_node, i, f[i], [&](ZVdataElement *b) { set_real(b[0], f[i]); });
    return v;
}

// freq = 1 .. 4: q = freq.
ZVvar *four_points(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "four", {{"freq", ZV_REAL}}, {{"q", ZV_REAL}});
    for (int i = 0; i < 4; ++i)
        write_point(v->top_node, i, i + 1.0, [&](ZVdataElement *b) { set_real(b[0], i + 1.0); });
    return v;
}

// n = 0, 1, 2 over an Integer sweep k = 1, 2, 3.
ZVvar *integer_sweep(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "isweep", {{"k", ZV_INTEGER}}, {{"w", ZV_INTEGER}});
    for (int i = 0; i < 3; ++i) {
        ZVdataNode *leaf = v->top_node;
        EXPECT_EQ(ZVvar_start_change(leaf), 1);
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, i);
        x->value.integer = i + 1;
        x->assigned = 1;
        ZVdataElement *b = ZVdataNode_get_depdata_offset(leaf, i);
        b[0].value.integer = i;
        b[0].assigned = 1;
        ZVvar_end_change(leaf);
    }
    return v;
}

// The S-parameters of a 25 ohm shunt resistor between two 50 ohm ports, at
// freq = 1, 2: with Z0 = 50 and R = 25, S11 = S22 = -Z0 / (Z0 + 2R) = -0.5 and
// S12 = S21 = 2R / (Z0 + 2R) = 0.5.
ZVvar *shunt_resistor(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "shunt", {{"freq", ZV_REAL}},
                             {{"SR[1,1]", ZV_COMPLEX}, {"SR[1,2]", ZV_COMPLEX}, {"SR[2,1]", ZV_COMPLEX},
                              {"SR[2,2]", ZV_COMPLEX}});
    for (int i = 0; i < 2; ++i)
        write_point(v->top_node, i, i + 1.0, [&](ZVdataElement *b) {
            for (int k = 0; k < 4; ++k)
                set_complex(b[k], k == 0 || k == 3 ? -0.5 : 0.5, 0);
        });
    return v;
}

// y = 0.5 + cos(2 pi j / 8) at t = j, j = 0 .. 7.
ZVvar *cosine(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "cosine", {{"t", ZV_REAL}}, {{"y", ZV_REAL}});
    const double pi = std::acos(-1.0);
    for (int j = 0; j < 8; ++j)
        write_point(v->top_node, j, j, [&](ZVdataElement *b) { set_real(b[0], 0.5 + std::cos(2 * pi * j / 8)); });
    return v;
}

// Scripts over the published fixtures: sweep1 (gain = 10 freq at freq = 1, 2,
// 3), sweep2 (v = temp + freq, temp = 25, 75, freq = 1, 2, 3), sp (S[r,c] =
// (10 r + c, freq) at freq = 1, 2), A (2 x 3, A(i, j) = 3 i + j + 1 counting
// from 0, so rows 1 2 3 and 4 5 6), B (3 x 2, rows 7 8, 9 10, 11 12), P (1 x 3
// row 10 20 30), K (2 x 1 column 2; 3), Z (2 x 2, Z(i, j) = (i + 1)(j + 1),
// singular), W (2 x 2 rows 4 7 and 2 6), SR (the shunt resistor above), pt (one point: n = 7, x = -2.7, z = (3, 4), s = "text") and the
// sweeps above.
class OperatorScripts : public Operators {
  protected:
    std::string output;
    std::vector<Dump> results;
    // A further variable a test publishes beside the fixtures.
    std::function<ZVvar *(ZVdataManager *)> extra;

    // The script run in the context's vocabulary.
    void run(const std::string &script)
    {
        in_context([&](const std::string &name, int) { autil_perform(name.c_str(), script.c_str()); });
    }
    // Measurement equations ("name = expression") read into the context and
    // evaluated, each result kept.
    void evaluate(const std::vector<std::string> &equations)
    {
        in_context([&](const std::string &, int context) {
            for (const std::string &text : equations) {
                Value *w = aexpr_read(context, nullptr, text.c_str(), nullptr);
                kept.push_back(w ? aexpr_evaluate(context, nullptr, w) : nullptr);
                aval_free_value(w);
            }
        });
    }
    // Each equation fails with no result and the report given beside it.
    template <size_t N> void expect_refusals(const char *const (&cases)[N][2])
    {
        for (const auto &c : cases) {
            evaluate({c[0]});
            ASSERT_EQ(results.size(), 1u) << c[0];
            EXPECT_TRUE(results[0].points.empty()) << c[0];
            EXPECT_NE(output.find(c[1]), std::string::npos) << c[0] << "\n" << output;
        }
    }
    template <class Body> void in_context(Body body)
    {
        static bool registered = autil_initialize(nullptr, 0, nullptr, 1, keepVocs);
        ASSERT_TRUE(registered);
        static int serial = 0;
        std::string name = "OPERATORSCRIPT" + std::to_string(serial++);
        int context = aexpr_create_context(name.c_str(), "KSL", nullptr, nullptr, nullptr);
        {
            MemoryManager m;
            std::vector<ZVvar *> vars = {
                one_level_sweep(m.manager),
                two_level_sweep(m.manager),
                s_parameters(m.manager),
                matrix_variable(m.manager, "amat", "A", 2, 3, [](int i, int j) { return 3.0 * i + j + 1; }),
                matrix_variable(m.manager, "bmat", "B", 3, 2, [](int i, int j) { return 7.0 + 2 * i + j; }),
                matrix_variable(m.manager, "pmat", "P", 1, 3, [](int, int j) { return 10.0 * (j + 1); }),
                matrix_variable(m.manager, "kmat", "K", 2, 1, [](int i, int) { return 2.0 + i; }),
                matrix_variable(m.manager, "singular", "Z", 2, 2, [](int i, int j) { return (i + 1.0) * (j + 1); }),
                shifted_sweep(m.manager),
                four_points(m.manager),
                integer_sweep(m.manager),
                one_point(m.manager),
                matrix_variable(m.manager, "wmat", "W", 2, 2, [](int i, int j) { return i == 0 ? 4.0 + 3 * j : 2.0 + 4 * j; }),
                shunt_resistor(m.manager),
                cosine(m.manager),
            };
            if (extra)
                vars.push_back(extra(m.manager));
            for (ZVvar *v : vars)
                register_zvvar_with_ksl_express(v, context);
            for (ZVvar *v : vars)
                ZVvar_delete(v);
            m.release();
            kept.clear();
            output = captured_output([&] { body(name, context); });
        }
        results.clear();
        for (VALUE_HEADER *v : kept) {
            results.push_back(v && genfun_record_of(v) ? dump(v) : plain(v));
            aval_free_value(v);
        }
        kept.clear();
        aexpr_delete_context(context);
        avoc_clear(name.c_str());
        avoc_delete(name.c_str());
    }
};

std::vector<double> reals(const Dump &d)
{
    std::vector<double> out;
    for (const auto &p : d.points)
        for (const Cell &c : p)
            out.push_back(c.assigned ? c.re : kNaN);
    return out;
}

void expect_reals(const Dump &d, const std::vector<double> &expected, const std::string &what)
{
    std::vector<double> got = reals(d);
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_TRUE(same(got[k], expected[k]) || std::fabs(got[k] - expected[k]) <= 1e-12 * std::fabs(expected[k]))
            << what << " element " << k << ": " << got[k] << " for " << expected[k];
}

// A number on the left stays the left operand when the walk takes the deeper
// operand first: 100 - v is 100 - (temp + freq), 2 ** gain is 2^10, 2^20,
// 2^30, and 0 < gain - 15 holds at 20 and 30 only.
TEST_F(OperatorScripts, OperandOrderSurvivesTheSwap)
{
    run("keep(100 - v); keep(2 ** gain); keep(0 < gain - 15); keep(v - 100);");
    ASSERT_EQ(results.size(), 4u) << output;
    expect_reals(results[0], {74, 73, 72, 24, 23, 22}, "100 - v");
    EXPECT_EQ(results[0].sweep, (std::vector<std::vector<double>>{{25, 1}, {25, 2}, {25, 3}, {75, 1}, {75, 2}, {75, 3}}));
    expect_reals(results[1], {1024, 1048576, 1073741824}, "2 ** gain");
    EXPECT_EQ(results[2].type, ZV_INTEGER);
    expect_reals(results[2], {0, 1, 1}, "0 < gain - 15");
    expect_reals(results[3], {-74, -73, -72, -24, -23, -22}, "v - 100");
}

// The shallower operand is reused under every outer point: v + gain is temp +
// freq + 10 freq; sweeps pair by position, so against freq = 1, 2, 4 the third
// point's freq has no value; a point count of 4 against 3 fails with a report.
TEST_F(OperatorScripts, SweepsPairByPosition)
{
    run("keep(v + gain); keep(gain + h); keep(gain * q);");
    ASSERT_EQ(results.size(), 3u) << output;
    expect_reals(results[0], {36, 47, 58, 86, 97, 108}, "v + gain");
    expect_reals(results[1], {11, 22, 34}, "gain + h");
    ASSERT_EQ(results[1].sweep.size(), 3u);
    EXPECT_EQ(results[1].sweep[0][0], 1);
    EXPECT_EQ(results[1].sweep[1][0], 2);
    EXPECT_TRUE(std::isnan(results[1].sweep[2][0])) << "freq 3 against 4 keeps no value";
    EXPECT_TRUE(results[2].points.empty()) << "mismatched sweeps give null";
    EXPECT_NE(output.find("Operation \"* operator\", incompatible sweep sizes 3 and 4 points"), std::string::npos)
        << output;
}

// temp = 25, 50, 75: tq = 100, 200, 300 (a sweep over temp alone).
ZVvar *temperature_only(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "tonly", {{"temp", ZV_REAL}}, {{"tq", ZV_REAL}});
    for (int i = 0; i < 3; ++i)
        write_point(v->top_node, i, 25.0 * (i + 1), [&](ZVdataElement *b) { set_real(b[0], 100.0 * (i + 1)); });
    return v;
}

// Levels pair from the innermost outwards by position, never by name: tq
// (over temp, 3 points) meets the freq level of v (temp 25, 75 outside, freq
// 1, 2, 3 inside) under each of v's temps, so v + tq = temp + freq + 100 k
// for the k-th freq, every freq value differing from the temp it meets is
// left without a value, and tq - v keeps tq on the left. v[0::1::0] (freq
// point 0 under each temp, so 2 points over temp) meets v's 3 freq points
// and fails.
TEST_F(OperatorScripts, LevelsPairByPositionNotByName)
{
    extra = temperature_only;
    run("keep(v + tq); keep(tq - v); keep(v[0::1::0] + v);");
    ASSERT_EQ(results.size(), 3u) << output;
    expect_reals(results[0], {126, 227, 328, 176, 277, 378}, "v + tq");
    expect_reals(results[1], {74, 173, 272, 24, 123, 222}, "tq - v");
    ASSERT_EQ(results[0].sweep.size(), 6u);
    for (size_t p = 0; p < 6; ++p) {
        EXPECT_EQ(results[0].sweep[p][0], p < 3 ? 25 : 75) << "the outer temps are v's";
        EXPECT_TRUE(std::isnan(results[0].sweep[p][1])) << "freq " << p % 3 + 1 << " against a temp keeps no value";
    }
    EXPECT_TRUE(results[2].points.empty());
    EXPECT_NE(output.find("Operation \"+ operator\", incompatible sweep sizes 3 and 2 points"), std::string::npos)
        << output;
}

// temp = 25 alone outside, freq = 1, 2, 3 inside: v1 = 1000 + freq.
ZVvar *one_temperature(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "onetemp", {{"temp", ZV_REAL}, {"freq", ZV_REAL}}, {{"v1", ZV_REAL}});
    ZVdataNode *top = v->top_node;
    EXPECT_EQ(ZVvar_start_change(top), 1);
    set_real(*ZVdataNode_get_indepdata_offset(top, 0), 25);
    ZVdataNode *leaf = ZVdataNode_get_subnode(top, 0, 1);
    ZVvar_end_change(top);
    for (int i = 0; i < 3; ++i)
        write_point(leaf, i, i + 1.0, [&](ZVdataElement *b) { set_real(b[0], 1000 + i + 1.0); });
    return v;
}

// A single point is reused only at the leaf level: v (2 temps) against v1
// (1 temp) fails at the temp level, while gain (freq alone) is reused under
// v1's one temp, and the one-point x = -2.7 meets every point of v1.
TEST_F(OperatorScripts, OnePointBroadcastsAtTheLeafOnly)
{
    extra = one_temperature;
    run("keep(v + v1); keep(v1 - gain); keep(x * v1);");
    ASSERT_EQ(results.size(), 3u) << output;
    EXPECT_TRUE(results[0].points.empty());
    EXPECT_NE(output.find("Operation \"+ operator\", incompatible sweep sizes 2 and 1 points"), std::string::npos)
        << output;
    expect_reals(results[1], {991, 982, 973}, "v1 - gain");
    EXPECT_EQ(results[1].sweep, (std::vector<std::vector<double>>{{25, 1}, {25, 2}, {25, 3}}));
    expect_reals(results[2], {-2.7 * 1001, -2.7 * 1002, -2.7 * 1003}, "x * v1");
    EXPECT_EQ(results[2].sweep, (std::vector<std::vector<double>>{{25, 1}, {25, 2}, {25, 3}}));
}

// An Integer sweep against a Real one at the same level gives a Real sweep of
// converted values: k = 1, 2, 3 with freq = 1, 2, 3 agree at every point.
TEST_F(OperatorScripts, IntegerAndRealSweepsMeetAsReal)
{
    run("keep(w + gain); keep(w * 2);");
    ASSERT_EQ(results.size(), 2u) << output;
    expect_reals(results[0], {10, 21, 32}, "w + gain");
    EXPECT_EQ(results[0].sweep, (std::vector<std::vector<double>>{{1}, {2}, {3}}));
    expect_reals(results[1], {0, 2, 4}, "w * 2");
    EXPECT_EQ(results[1].sweep, (std::vector<std::vector<double>>{{1}, {2}, {3}}));
}

// A * B = [[1 7 + 2 9 + 3 11, 1 8 + 2 10 + 3 12], [4 7 + 5 9 + 6 11, 4 8 + 5 10
// + 6 12]] = [[58, 64], [139, 154]]; B * A is 3 x 3: row 0 is 7 [1 2 3] + 8
// [4 5 6] = [39, 54, 69], row 1 9 [1 2 3] + 10 [4 5 6] = [49, 68, 87], row 2
// 11 [1 2 3] + 12 [4 5 6] = [59, 82, 105]. A + P adds the row to each row,
// A .* K scales row i by K(i), and A + B is refused.
TEST_F(OperatorScripts, MatrixShapes)
{
    run("keep(A * B); keep(B * A); keep(A + P); keep(A .* K); keep(A + B); keep(A * A); keep(P - A);");
    ASSERT_EQ(results.size(), 7u) << output;
    EXPECT_EQ(results[0].rows, 2);
    EXPECT_EQ(results[0].cols, 2);
    expect_reals(results[0], {58, 64, 139, 154}, "A * B");
    EXPECT_EQ(results[1].rows, 3);
    expect_reals(results[1], {39, 54, 69, 49, 68, 87, 59, 82, 105}, "B * A");
    expect_reals(results[2], {11, 22, 33, 14, 25, 36}, "A + P");
    expect_reals(results[3], {2, 4, 6, 12, 15, 18}, "A .* K");
    EXPECT_TRUE(results[4].points.empty());
    EXPECT_TRUE(results[5].points.empty());
    expect_reals(results[6], {9, 18, 27, 6, 15, 24}, "P - A");
    EXPECT_NE(output.find("Operation \"+ operator\", incompatible leaf shapes 2x3 and 3x2"), std::string::npos)
        << output;
    EXPECT_NE(output.find("Operation \"* operator\", incompatible leaf shapes 2x3 and 2x3"), std::string::npos)
        << output;
}

// A product whose leaf no int can count (a 50000 x 1 column times a 1 x
// 50000 row has 2.5e9 elements) is refused naming its shape, before any
// element count is formed.
TEST_F(OperatorScripts, ProductTooLargeForAValueIsRefused)
{
    run("keep(ones(50000, 1) * ones(1, 50000));");
    ASSERT_EQ(results.size(), 1u) << output;
    EXPECT_TRUE(results[0].points.empty());
    EXPECT_NE(output.find("Operation \"* operator\", the 50000x50000 product has more elements than a value can hold"),
              std::string::npos)
        << output;
}

// gain / 0 leaves every element without a value, and so does anything
// computed from it; a singular matrix's inverse has no value either.
TEST_F(OperatorScripts, MissingValuesPropagate)
{
    run("keep(gain / 0); keep((gain / 0) + 1); keep(1 / Z); keep(A * (1 / Z)); keep(B / Z);");
    ASSERT_EQ(results.size(), 5u) << output;
    expect_reals(results[0], {kNaN, kNaN, kNaN}, "gain / 0");
    expect_reals(results[1], {kNaN, kNaN, kNaN}, "(gain / 0) + 1");
    expect_reals(results[2], {kNaN, kNaN, kNaN, kNaN}, "1 / Z");
    EXPECT_TRUE(results[3].points.empty()) << "2x3 times 2x2 is refused";
    expect_reals(results[4], {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}, "B / Z");
    EXPECT_NE(output.find("singular matrix"), std::string::npos) << output;
}

// The swept S at each point: S = [[11 + jf, 12 + jf], [21 + jf, 22 + jf]].
// S * S is the matrix product at that point, S .* S the squares, and the
// determinant s11 s22 - s12 s21 = (11 + jf)(22 + jf) - (12 + jf)(21 + jf)
// = 242 + 33jf - f^2 - (252 + 33jf - f^2) = -10 at every f.
TEST_F(OperatorScripts, SweptComplexMatrixProducts)
{
    run("keep(S * S); keep(S .* S); keep(S(1,1) * S(2,2) - S(1,2) * S(2,1)); keep(S / S);");
    ASSERT_EQ(results.size(), 4u) << output;
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(results[k].points.size(), 2u) << output;
    for (int p = 0; p < 2; ++p) {
        double f = p + 1.0;
        std::complex<double> s[2][2] = {{{11, f}, {12, f}}, {{21, f}, {22, f}}};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                std::complex<double> product = s[i][0] * s[0][j] + s[i][1] * s[1][j], square = s[i][j] * s[i][j];
                const Cell &m = results[0].points[(size_t)p][(size_t)(2 * i + j)];
                const Cell &e = results[1].points[(size_t)p][(size_t)(2 * i + j)];
                EXPECT_DOUBLE_EQ(m.re, product.real());
                EXPECT_DOUBLE_EQ(m.im, product.imag());
                EXPECT_DOUBLE_EQ(e.re, square.real());
                EXPECT_DOUBLE_EQ(e.im, square.imag());
                // S times its inverse is the identity.
                const Cell &q = results[3].points[(size_t)p][(size_t)(2 * i + j)];
                EXPECT_NEAR(q.re, i == j ? 1.0 : 0.0, 1e-12);
                EXPECT_NEAR(q.im, 0.0, 1e-12);
            }
        const Cell &det = results[2].points[(size_t)p][0];
        EXPECT_DOUBLE_EQ(det.re, -10);
        EXPECT_DOUBLE_EQ(det.im, 0);
    }
}

// A pass/fail mask in a measurement equation is an Integer value point by
// point (gain = 10, 20, 30 at freq = 1, 2, 3): (gain > 15) && (freq < 3)
// holds at freq = 2 only, !(gain > 15) at freq = 1, and gain == 20 || gain ==
// 30 at freq = 2 and 3.
TEST_F(OperatorScripts, MaskOverASweep)
{
    evaluate({"m1 = (gain > 15) && (freq < 3)", "m2 = !(gain > 15)", "m3 = gain == 20 || gain == 30"});
    ASSERT_EQ(results.size(), 3u) << output;
    for (const Dump &d : results)
        EXPECT_EQ(d.type, ZV_INTEGER);
    expect_reals(results[0], {0, 1, 0}, "mask");
    expect_reals(results[1], {1, 0, 0}, "not");
    expect_reals(results[2], {0, 1, 1}, "or");
}

// String data, the modulus and the bit operators are refused with a report.
TEST_F(OperatorScripts, RefusedOperands)
{
    run("keep(gain + \"text\"); keep(gain > \"text\"); x = gain % 2;");
    ASSERT_EQ(results.size(), 2u) << output;
    EXPECT_TRUE(results[0].points.empty());
    EXPECT_TRUE(results[1].points.empty());
    EXPECT_NE(output.find("Operation \"+ operator\", cannot compute with String data"), std::string::npos) << output;
    EXPECT_NE(output.find("Operation \"> operator\", cannot compute with String data"), std::string::npos) << output;
    EXPECT_NE(output.find("invalid operator"), std::string::npos) << output;
}
// freq = 1, 2: ok = true, false (Boolean data).
ZVvar *boolean_sweep(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "flags", {{"freq", ZV_REAL}}, {{"ok", ZV_BOOLEAN}});
    for (int i = 0; i < 2; ++i)
        write_point(v->top_node, i, i + 1.0, [&](ZVdataElement *b) {
            b[0].value.boolean = i == 0;
            b[0].assigned = 1;
        });
    return v;
}

// Boolean data are refused by both entries with a report naming the
// operator, where a comparison would otherwise hand back an empty value that
// passes for a result; a plain Boolean operand counts as the Integer 1 or 0.
TEST_F(OperatorScripts, BooleanDataAreRefusedByBothEntries)
{
    extra = boolean_sweep;
    run("keep(ok + 1); keep(ok == 1); keep(!ok); keep(gain * (1 == 1));");
    ASSERT_EQ(results.size(), 4u) << output;
    for (size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(results[k].points.empty()) << k;
    for (const char *text : {"Operation \"+ operator\", cannot compute with Boolean data",
                             "Operation \"== operator\", cannot compute with Boolean data",
                             "Operation \"! operator\", cannot compute with Boolean data"})
        EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
    expect_reals(results[3], {10, 20, 30}, "gain * (1 == 1)");
}

// The reducers over the innermost sweep: gain = 10, 20, 30 gives max 30 at
// index 2, min 10, mean 20, sum 60, prod 6000 as plain numbers, and the
// running sums 10, 30, 60 and products 10, 200, 6000 over freq; v over
// (temp, freq) reduces to one value per temp: mean 27 and 77, max 28 and 78.
// Integer w = 0, 1, 2: mean (0 + 1 + 2) / 3 = 1 as a Real, max 2 stays
// Integer. S(1,1) = (11, f) at f = 1, 2: the larger modulus is
// (11, 2) at index 1; the sum (22, 3). The fraction of points passing a mask
// is mean(mask ? 1 : 0) = 2 / 3 and their count sum(...) = 2.
TEST_F(OperatorScripts, Reducers)
{
    evaluate({"r1 = max(gain)", "r2 = max_index(gain)", "r3 = min(gain)", "r4 = mean(gain)", "r5 = sum(gain)",
              "r6 = prod(gain)", "r7 = cum_sum(gain)", "r8 = cum_prod(gain)", "r9 = mean(v)", "r10 = max(v)",
              "r11 = mean(w)", "r12 = max(w)", "r13 = max(S(1,1))", "r14 = max_index(S(1,1))",
              "r15 = sum(S(1,1))", "r16 = mean(gain > 15 ? 1 : 0)", "r17 = sum(gain > 15 ? 1 : 0)",
              "r18 = min_index(v)"});
    ASSERT_EQ(results.size(), 18u) << output;
    const double plain_values[][2] = {{30, ZV_REAL}, {2, ZV_INTEGER}, {10, ZV_REAL}, {20, ZV_REAL},
                                      {60, ZV_REAL}, {6000, ZV_REAL}};
    for (int k = 0; k < 6; ++k) {
        EXPECT_TRUE(results[(size_t)k].plain) << "r" << k + 1;
        EXPECT_EQ(results[(size_t)k].type, (ZVdataType)plain_values[k][1]) << "r" << k + 1;
        expect_reals(results[(size_t)k], {plain_values[k][0]}, "r" + std::to_string(k + 1));
    }
    expect_reals(results[6], {10, 30, 60}, "cum_sum(gain)");
    EXPECT_EQ(results[6].sweep, (std::vector<std::vector<double>>{{1}, {2}, {3}}));
    expect_reals(results[7], {10, 200, 6000}, "cum_prod(gain)");
    expect_reals(results[8], {27, 77}, "mean(v)");
    EXPECT_EQ(results[8].sweep, (std::vector<std::vector<double>>{{25}, {75}}));
    expect_reals(results[9], {28, 78}, "max(v)");
    EXPECT_EQ(results[10].type, ZV_REAL);
    expect_reals(results[10], {1}, "mean(w)");
    EXPECT_EQ(results[11].type, ZV_INTEGER);
    expect_reals(results[11], {2}, "max(w)");
    ASSERT_EQ(results[12].points.size(), 1u);
    EXPECT_EQ(results[12].points[0][0].re, 11);
    EXPECT_EQ(results[12].points[0][0].im, 2);
    expect_reals(results[13], {1}, "max_index(S(1,1))");
    EXPECT_EQ(results[14].points[0][0].re, 22);
    EXPECT_EQ(results[14].points[0][0].im, 3);
    expect_reals(results[15], {2.0 / 3}, "mean(mask)");
    expect_reals(results[16], {2}, "sum(mask)");
    expect_reals(results[17], {0, 0}, "min_index(v)");
}

// Argument errors of the reducers name the word and the argument.
TEST_F(OperatorScripts, ReducerErrors)
{
    const char *cases[][2] = {
        {"g1 = max(S)", "Function max(), argument 1 (\"data\") : scalar parameter only "},
        {"g2 = sum(s)", "Function sum(), argument 1 (\"data\") : unsupported parameter type "},
        {"g3 = mean(gain, 1)", "mean"},
    };
    expect_refusals(cases);
}

// fft, unnormalised, X(k) = sum_j x(j) exp(-2 pi i j k / n). gain = 10, 20,
// 30: X0 = 60, X1 = 10 + 20 e^(-2 pi i / 3) + 30 e^(-4 pi i / 3) = -15 +
// 5 sqrt(3) i. Padded to 4 (10, 20, 30, 0): 60, 10 - 20i - 30 = -20 - 20i,
// 10 - 20 + 30 = 20 with an imaginary part of exactly +0. Cut to 2: 30 and
// -10. The Complex S(1,1) = (11, 1), (11, 2): (22, 3) and (0, -1), all n bins.
// y = 0.5 + cos(2 pi j / 8): X0 = 8 (0.5) = 4, X1 = 8 / 2 = 4, X2 .. X4 = 0.
// v per temp: X0 = 81 and 231, the temps kept.
TEST_F(OperatorScripts, FftBinsAndScaling)
{
    evaluate({"t1 = fft(gain)", "t2 = fft(gain, 4)", "t3 = fft(gain, 2)", "t4 = fft(S(1,1))", "t5 = fft(y)",
              "t6 = fft(v)"});
    ASSERT_EQ(results.size(), 6u) << output;
    auto bins = [&](size_t k) {
        std::vector<std::complex<double>> out;
        for (const auto &p : results[k].points)
            out.emplace_back(p[0].re, p[0].im);
        return out;
    };
    auto expect_bins = [&](size_t k, const std::vector<std::complex<double>> &expected) {
        std::vector<std::complex<double>> got = bins(k);
        ASSERT_EQ(got.size(), expected.size()) << "t" << k + 1;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].real(), expected[i].real(), 1e-12) << "t" << k + 1 << " bin " << i;
            EXPECT_NEAR(got[i].imag(), expected[i].imag(), 1e-12) << "t" << k + 1 << " bin " << i;
        }
    };
    expect_bins(0, {{60, 0}, {-15, 5 * std::sqrt(3.0)}});
    expect_bins(1, {{60, 0}, {-20, -20}, {20, 0}});
    EXPECT_FALSE(std::signbit(results[1].points[2][0].im)) << "the Nyquist bin is real, +0";
    EXPECT_FALSE(std::signbit(results[1].points[0][0].im));
    expect_bins(2, {{30, 0}, {-10, 0}});
    expect_bins(3, {{22, 3}, {0, -1}});
    expect_bins(4, {{4, 0}, {4, 0}, {0, 0}, {0, 0}, {0, 0}});
    EXPECT_EQ(results[5].sweep.size(), 4u);
    EXPECT_EQ(results[5].sweep[0][0], 25);
    EXPECT_EQ(results[5].sweep[2][0], 75);
    EXPECT_NEAR(results[5].points[0][0].re, 81, 1e-12);
    EXPECT_NEAR(results[5].points[2][0].re, 231, 1e-12);
}

// The argument errors and the refusals of fft.
TEST_F(OperatorScripts, FftErrors)
{
    const char *cases[][2] = {
        {"u1 = fft(gain, 0)", "Function fft(), argument 2 (\"fft length\") : parameter must be positive "},
        {"u2 = fft(S)", "Function fft(), argument 1 (\"data\") : scalar parameter only "},
        {"u3 = fft(s)", "Function fft(), argument 1 (\"data\") : unsupported parameter type "},
        {"u4 = fft(gain / 0)", "Function fft(), argument 1 (\"data\") : the data hold points without a value "},
        {"u5 = fft(gain, 2147483647)", "the transform is longer than the memory holds"},
    };
    expect_refusals(cases);
}

// The information words: gain has one sweep of 3 points, v two (2 temps
// outside, 3 freqs inside), a plain number none; A's leaf is 2 x 3, P's a
// row of 3; indep(v) and indep(v, 1) name freq, indep(v, 2) temp, and both
// share v's variable, while a copy of v does not.
TEST_F(OperatorScripts, InformationWords)
{
    run("fputs(stdout, sprintf(\"%d %d %d\", sweep_dim(gain), sweep_dim(v), sweep_dim(5)));\n"
        "fputs(stdout, sprintf(\"%d\", sweep_size(gain)));\n"
        "keep(sweep_size(v));\n"
        "keep(size(A)); fputs(stdout, sprintf(\"%d %d\", size(P), size(gain)));\n"
        "fputs(stdout, strcat(type(gain), \" \", type(S), \" \", type(w), \" \", type(s)));\n"
        "keep(indep(v) + 0); keep(indep(v, 2) + 0); keep(indep(v, \"temp\") + 0);\n"
        "fputs(stdout, sprintf(\"%d %d %d\", related(v, indep(v, 2)), related(v, copy(v)), related(v, v)));\n"
        "keep(copy(v)); fputs(stdout, sprintf(\"%d\", delete(v)));\n"
        "fputs(stdout, identify_value(indep(v, 3)));\n");
    EXPECT_NE(output.find("1 2 0\n3\n"), std::string::npos) << output;
    EXPECT_NE(output.find("3 1\nReal Complex Integer String\n"), std::string::npos) << output;
    EXPECT_NE(output.find("1 0 1\n1\nNULL"), std::string::npos) << output;
    ASSERT_EQ(results.size(), 6u) << output;
    expect_reals(results[0], {2, 3}, "sweep_size(v)");
    expect_reals(results[1], {2, 3}, "size(A)");
    // The independents read back as data (+ 0 makes them dependents): freq
    // under each temp, then temp.
    expect_reals(results[2], {1, 2, 3, 1, 2, 3}, "indep(v)");
    expect_reals(results[3], {25, 75}, "indep(v, 2)");
    expect_reals(results[4], {25, 75}, "indep(v, \"temp\")");
    expect_reals(results[5], {26, 27, 28, 76, 77, 78}, "copy(v)");
}

// histogram counts by hand. gain = 10, 20, 30: floor(ln 3 / ln 2 + 0.51) = 2
// bins over [10, 30] of width 10 plus the bin of the maximum: k = floor((x -
// 10) 2 / 20) = 0, 1, 2, one each, centres 10 + 20 (2i + 1) / 4 = 15, 25, 35.
// Four bins over [0, 40]: 10, 20, 30 fall in bins 1, 2, 3 (centres 5, 15, 25,
// 35). v per temp with 2 bins over [20, 80]: 26, 27, 28 give k = 0 and 76,
// 77, 78 give k = floor(56 * 2 / 60) = 1 (centres 35 and 65).
TEST_F(OperatorScripts, HistogramCounts)
{
    evaluate({"h1 = histogram(gain)", "h2 = histogram(gain, 4, 0, 40)", "h3 = histogram(v, 2, 20, 80)"});
    ASSERT_EQ(results.size(), 3u) << output;
    EXPECT_EQ(results[0].type, ZV_INTEGER);
    expect_reals(results[0], {1, 1, 1}, "histogram(gain)");
    EXPECT_EQ(results[0].sweep, (std::vector<std::vector<double>>{{15}, {25}, {35}}));
    expect_reals(results[1], {0, 1, 1, 1}, "histogram(gain, 4, 0, 40)");
    EXPECT_EQ(results[1].sweep, (std::vector<std::vector<double>>{{5}, {15}, {25}, {35}}));
    expect_reals(results[2], {3, 0, 0, 3}, "histogram(v, 2, 20, 80)");
    EXPECT_EQ(results[2].sweep, (std::vector<std::vector<double>>{{25, 35}, {25, 65}, {75, 35}, {75, 65}}));
}

TEST_F(OperatorScripts, HistogramErrors)
{
    const char *cases[][2] = {
        {"k1 = histogram(gain, 0)", "Function histogram(), argument 2 (\"number of bins\") : parameter must be positive "},
        {"k2 = histogram(gain, 2, 5, 1)", "Function histogram(), : min must be less than max "},
        {"k3 = histogram(w)", "Function histogram(), argument 1 (\"data\") : unsupported parameter type "},
        {"k4 = histogram(gain, 2, 40)", "Function histogram(), : min must be less than max "},
        {"k5 = histogram(gain, 2147483647)", "more bins than a result can hold"},
    };
    expect_refusals(cases);
}

// sort orders every innermost sweep, the independent values moving along:
// -gain = -10, -20, -30 at freq 1, 2, 3 ascends to -30, -20, -10 at freq 3,
// 2, 1; v descends per temp; by the named innermost independent freq the
// points follow freq; Complex S(1,1) descends by modulus, (11, 2) first.
TEST_F(OperatorScripts, SortOrders)
{
    evaluate({"o1 = sort(-gain)", "o2 = sort(-gain, \"DESCENDING\")", "o3 = sort(v, \"descending\")",
              "o4 = sort(-gain, \"descending\", \"FREQ\")", "o5 = sort(S(1,1), \"descending\")"});
    ASSERT_EQ(results.size(), 5u) << output;
    expect_reals(results[0], {-30, -20, -10}, "sort(-gain)");
    EXPECT_EQ(results[0].sweep, (std::vector<std::vector<double>>{{3}, {2}, {1}}));
    expect_reals(results[1], {-10, -20, -30}, "sort(-gain, descending)");
    expect_reals(results[2], {28, 27, 26, 78, 77, 76}, "sort(v, descending)");
    EXPECT_EQ(results[2].sweep, (std::vector<std::vector<double>>{{25, 3}, {25, 2}, {25, 1}, {75, 3}, {75, 2}, {75, 1}}));
    expect_reals(results[3], {-30, -20, -10}, "sort by freq descending");
    EXPECT_EQ(results[3].sweep, (std::vector<std::vector<double>>{{3}, {2}, {1}}));
    ASSERT_EQ(results[4].points.size(), 2u);
    EXPECT_EQ(results[4].points[0][0].im, 2);
    EXPECT_EQ(results[4].points[1][0].im, 1);
}

TEST_F(OperatorScripts, SortErrors)
{
    const char *cases[][2] = {
        {"p1 = sort(gain, \"up\")",
         "Function sort(), :  sort direction \"up\" not supported, it must be \"ascending\" or \"descending\" "},
        {"p2 = sort(v, \"ascending\", \"temp\")", "sorting by the outer independent \"temp\" is not available"},
        {"p3 = sort(gain, \"ascending\", \"nope\")", "the independant name nope is invalid"},
        {"p4 = sort(S)", "Function sort(), argument 1 (\"data\") : scalar parameter only "},
    };
    expect_refusals(cases);
}

// A leaf of 200,000 points stops between its points when the program is
// asked to stop: the operation fails with the interpreter's interrupt error.
TEST_F(OperatorScripts, LongLeafStopsOnInterrupt)
{
    extra = [](ZVdataManager *manager) {
        ZVvar *v = make_variable(manager, "long", {{"x", ZV_REAL}}, {{"big", ZV_REAL}});
        ZVdataNode *leaf = v->top_node;
        EXPECT_EQ(ZVvar_start_change(leaf), 1);
        for (int i = 0; i < 200000; ++i) {
            ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, i), *b = ZVdataNode_get_depdata_offset(leaf, i);
            set_real(*x, i);
            set_real(b[0], i);
        }
        ZVvar_end_change(leaf);
        return v;
    };
    static int checks = 0;
    checks = 0;
    arun_set_interrupt_check([] { return ++checks > 1 ? 1 : 0; });
    evaluate({"z1 = big * 2"});
    arun_set_interrupt_check(nullptr);
    EXPECT_GE(checks, 2) << "the leaf's points were not checked";
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].points.empty()) << output;
}

// The inline if over dataset values, point by point (gain = 10, 20, 30; v =
// temp + freq = 26, 27, 28 at temp 25 and 76, 77, 78 at temp 75; A = [[1, 2,
// 3], [4, 5, 6]]): the branches' larger type, a Real condition as != 0, a
// shallower branch reused under the deeper condition, and a one-point
// condition picking a whole branch when all point counts differ.
TEST_F(OperatorScripts, IfThenElsePointByPoint)
{
    evaluate({"i1 = gain > 15 ? gain : 0", "i2 = gain - 20 ? 1 : 0", "i3 = v > 50 ? v : gain",
              "i4 = A > 3 ? A : 0", "i5 = (n > 5) ? gain : q", "i6 = S(1,1) * 0 ? 1 : 2.5",
              "i7 = gain > 15 ? \"hi\" : \"lo\""});
    ASSERT_EQ(results.size(), 7u) << output;
    EXPECT_EQ(results[0].type, ZV_REAL);
    expect_reals(results[0], {0, 20, 30}, "gain > 15 ? gain : 0");
    EXPECT_EQ(results[0].sweep, (std::vector<std::vector<double>>{{1}, {2}, {3}}));
    EXPECT_EQ(results[1].type, ZV_INTEGER);
    expect_reals(results[1], {1, 0, 1}, "gain - 20 ? 1 : 0");
    expect_reals(results[2], {10, 20, 30, 76, 77, 78}, "v > 50 ? v : gain");
    EXPECT_EQ(results[2].sweep, (std::vector<std::vector<double>>{{25, 1}, {25, 2}, {25, 3}, {75, 1}, {75, 2}, {75, 3}}));
    EXPECT_EQ(results[3].rows, 2);
    EXPECT_EQ(results[3].cols, 3);
    expect_reals(results[3], {0, 0, 0, 4, 5, 6}, "A > 3 ? A : 0");
    expect_reals(results[4], {10, 20, 30}, "(n > 5) ? gain : q");
    EXPECT_EQ(results[5].type, ZV_REAL);
    expect_reals(results[5], {2.5, 2.5}, "S(1,1) * 0 ? 1 : 2.5");
    EXPECT_EQ(results[6].type, ZV_STRING);
    EXPECT_EQ(results[6].points.size(), 3u);
}

// Each failure of the inline if is reported once, naming it.
TEST_F(OperatorScripts, IfThenElseRefusals)
{
    const char *cases[][2] = {
        {"e1 = s ? 1 : 0", "Operation \"if-then-else\", unsupported condition type"},
        {"e2 = gain > 15 ? \"hi\" : 0", "Operation \"if-then-else\", true and false expressions have incompatible types"},
        {"e3 = A > 2 ? A : B",
         "Operation \"if-then-else\", the condition, true & false expressions have incompatible sizes"},
        {"e4 = gain > 15 ? q : 0",
         "Operation \"if-then-else\", the condition, true & false expressions have incompatible sweep shapes"},
    };
    expect_refusals(cases);
}

// The condition's kinds and the result's type and shape: a Complex
// condition S(1,1) = (11, f) is non-zero everywhere and a zero one
// (S(1,1) * 0) picks the false branch; an Integer branch beside a Complex
// one (pt's z = 3 + 4j, reused at each point) gives Complex; W = [[4, 7], [2, 6]] per point against the scalar 0
// keeps the 2 x 2 shape; a one-point condition (pt's x = -2.7) gives a
// one-point dataset value, not a plain number; Boolean data are no condition.
TEST_F(OperatorScripts, IfThenElseConditionKindsAndShapes)
{
    extra = boolean_sweep;
    evaluate({"c1 = S(1,1) ? 1 : 0", "c2 = S(1,1) * 0 ? 1 : z", "c3 = W > 3 ? W : 0", "c4 = x ? x : 0",
              "c5 = ok ? 1 : 0"});
    ASSERT_EQ(results.size(), 5u) << output;
    EXPECT_EQ(results[0].type, ZV_INTEGER);
    expect_reals(results[0], {1, 1}, "S(1,1) ? 1 : 0");
    EXPECT_EQ(results[1].type, ZV_COMPLEX) << output;
    ASSERT_EQ(results[1].points.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(results[1].points[i][0].re, 3);
        EXPECT_EQ(results[1].points[i][0].im, 4);
    }
    EXPECT_EQ(results[2].rows, 2);
    EXPECT_EQ(results[2].cols, 2);
    expect_reals(results[2], {4, 7, 0, 6}, "W > 3 ? W : 0");
    EXPECT_FALSE(results[3].plain);
    expect_reals(results[3], {-2.7}, "x ? x : 0");
    EXPECT_TRUE(results[4].points.empty());
    EXPECT_NE(output.find("Operation \"if-then-else\", unsupported condition type"), std::string::npos) << output;
}
// Branches that index or call: the branch is evaluated as written, index
// lists and arguments included. S(r,c) = (10 r + c) + j f at f = 1, 2, so
// |S(1,2)| = sqrt(144 + f^2) passes 12.1 at f = 2 only; gain[0] = 10 is the
// first point of gain = 10, 20, 30; W = [[4, 7], [2, 6]] per point.
TEST_F(OperatorScripts, IfThenElseBranchesThatIndexOrCall)
{
    evaluate({"b1 = mag(S(1,2)) > 12.1 ? S(1,1) : 1", "b2 = mag(S(1,2)) > 12.1 ? 0 : S(2,2)",
              "b3 = mag(S(1,2)) > 12.1 ? mag(S(2,1)) : -1", "b4 = gain > 15 ? gain[0] : -1",
              "b5 = gain > 15 ? (gain > 25 ? gain * 2 : gain[0]) : -1",
              "b6 = gain < 15 ? -1 : (gain < 25 ? gain[0] : gain * 2)", "b7 = W > 3 ? W(1,2) : W(2,1)",
              "b8 = mag(S(1,2)) > 12.1 ? S(1,1) + S(2,1) * 2 : S(1,2)"});
    ASSERT_EQ(results.size(), 8u) << output;
    EXPECT_EQ(output.find("invalid inline if"), std::string::npos) << output;
    EXPECT_EQ(output.find("unsupported index type"), std::string::npos) << output;
    auto expect_complex = [](const Dump &d, const std::vector<std::complex<double>> &want, const char *what) {
        EXPECT_EQ(d.type, ZV_COMPLEX) << what;
        ASSERT_EQ(d.points.size(), want.size()) << what;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(d.points[i][0].re, want[i].real(), 1e-12) << what << " point " << i;
            EXPECT_NEAR(d.points[i][0].im, want[i].imag(), 1e-12) << what << " point " << i;
        }
    };
    using C = std::complex<double>;
    expect_complex(results[0], {C(1, 0), C(11, 2)}, "? S(1,1) : 1");
    expect_complex(results[1], {C(22, 1), C(0, 0)}, "? 0 : S(2,2)");
    EXPECT_EQ(results[2].type, ZV_REAL);
    expect_reals(results[2], {-1, std::sqrt(21.0 * 21 + 4)}, "? mag(S(2,1)) : -1");
    expect_reals(results[3], {-1, 10, 10}, "gain > 15 ? gain[0] : -1");
    expect_reals(results[4], {-1, 10, 60}, "nested in the true branch");
    expect_reals(results[5], {-1, 10, 60}, "nested in the false branch");
    EXPECT_EQ(results[6].rows, 2);
    EXPECT_EQ(results[6].cols, 2);
    expect_reals(results[6], {7, 7, 2, 7}, "W > 3 ? W(1,2) : W(2,1)");
    expect_complex(results[7], {C(12, 1), C(11 + 42, 2 + 4)}, "? S(1,1) + S(2,1) * 2 : S(1,2)");
}

// The inline if of a plain script (run outside an expression context, as a
// script file is) with a dataset condition goes point by point as in a
// measurement equation: gain = 10, 20, 30 at freq 1, 2, 3, v = temp + freq
// at temp 25 and 75. A plain condition still picks one branch and evaluates
// only that one (the other would fail: a String added to a dataset value),
// also inside a function whose arguments the branches read.
TEST_F(OperatorScripts, IfThenElseInAPlainScriptIsPointByPoint)
{
    run("keep(gain > 15 ? gain : 0); keep(v > 50 ? v : gain); keep(gain - 20 ? 1 : 0);"
        "keep(gain > 15 ? (gain > 25 ? 3 : 2) : 1); keep(1 > 0 ? gain : 0); keep(0 ? gain + \"a\" : 5);"
        "keep(2 ? 7 : gain + \"a\");"
        "defun pick(c, a, b) = c ? a : b; keep(pick(gain < 25, gain, -gain));"
        "keep((gain > 15) && (freq < 3) ? 1 : 0); keep(gain < 15 || gain > 25 ? 1 : 0);");
    ASSERT_EQ(results.size(), 10u) << output;
    EXPECT_EQ(output.find("Operation"), std::string::npos) << output;
    EXPECT_EQ(results[0].type, ZV_REAL);
    expect_reals(results[0], {0, 20, 30}, "gain > 15 ? gain : 0");
    EXPECT_EQ(results[0].sweep, (std::vector<std::vector<double>>{{1}, {2}, {3}}));
    expect_reals(results[1], {10, 20, 30, 76, 77, 78}, "v > 50 ? v : gain");
    EXPECT_EQ(results[1].sweep, (std::vector<std::vector<double>>{{25, 1}, {25, 2}, {25, 3}, {75, 1}, {75, 2}, {75, 3}}));
    EXPECT_EQ(results[2].type, ZV_INTEGER);
    expect_reals(results[2], {1, 0, 1}, "gain - 20 ? 1 : 0");
    expect_reals(results[3], {1, 2, 3}, "nested");
    expect_reals(results[4], {10, 20, 30}, "plain true condition");
    EXPECT_TRUE(results[5].plain);
    EXPECT_EQ(results[5].points.size(), 1u);
    EXPECT_EQ(results[5].points[0][0].re, 5);
    EXPECT_TRUE(results[6].plain);
    EXPECT_EQ(results[6].points[0][0].re, 7);
    expect_reals(results[7], {10, 20, -30}, "in a function");
    expect_reals(results[8], {0, 1, 0}, "and");
    expect_reals(results[9], {1, 0, 1}, "or");
}

// Its failures in a plain script are those of a measurement equation, each
// reported once; the script goes on to its next statement.
TEST_F(OperatorScripts, IfThenElseInAPlainScriptRefuses)
{
    const char *cases[][2] = {
        {"keep(s ? 1 : 0);", "Operation \"if-then-else\", unsupported condition type"},
        {"keep(gain > 15 ? \"hi\" : 0);",
         "Operation \"if-then-else\", true and false expressions have incompatible types"},
        {"keep(A > 2 ? A : B);",
         "Operation \"if-then-else\", the condition, true & false expressions have incompatible sizes"},
        {"keep(gain > 15 ? q : 0);",
         "Operation \"if-then-else\", the condition, true & false expressions have incompatible sweep shapes"},
    };
    for (const auto &c : cases) {
        run(std::string(c[0]) + " keep(1);");
        ASSERT_EQ(results.size(), 2u) << c[0] << "\n" << output;
        EXPECT_TRUE(results[0].points.empty()) << c[0];
        EXPECT_TRUE(results[1].plain) << c[0];
        size_t at = output.find(c[1]);
        EXPECT_NE(at, std::string::npos) << c[0] << "\n" << output;
        EXPECT_EQ(output.find(c[1], at + 1), std::string::npos) << c[0] << " reported twice\n" << output;
    }
}

// The matrix words. inverse of [[4, 7], [2, 6]] is [[6, -7], [-2, 4]] / (24 -
// 14) = [[0.6, -0.7], [-0.2, 0.4]]; the row P = (10, 20, 30) inverts element
// by element; transpose(A) is [[1, 4], [2, 5], [3, 6]]. The impedance matrix
// of the shunt resistor, Z = 50 (I + S) inverse(I - S): I + S = [[0.5, 0.5],
// [0.5, 0.5]], I - S = [[1.5, -0.5], [-0.5, 1.5]] whose inverse is [[0.75,
// 0.25], [0.25, 0.75]], so Z = 50 [[0.5, 0.5], [0.5, 0.5]] = R everywhere.
TEST_F(OperatorScripts, MatrixWords)
{
    evaluate({"w1 = inverse(W)", "w2 = inverse(P)", "w3 = transpose(A)", "w4 = transpose(transpose(P))",
              "w5 = identity(2, 3)", "w6 = ones(2)", "w7 = inverse(Z)",
              "w8 = 50 * (identity(2) + SR) * inverse(identity(2) - SR)", "w9 = zeros(1, 4)"});
    ASSERT_EQ(results.size(), 9u) << output;
    EXPECT_EQ(results[0].type, ZV_REAL);
    expect_reals(results[0], {0.6, -0.7, -0.2, 0.4}, "inverse(W)");
    expect_reals(results[1], {0.1, 0.05, 1.0 / 30}, "inverse(P)");
    EXPECT_EQ(results[2].rows, 3);
    EXPECT_EQ(results[2].cols, 2);
    expect_reals(results[2], {1, 4, 2, 5, 3, 6}, "transpose(A)");
    EXPECT_EQ(results[3].cols, 3);
    expect_reals(results[3], {10, 20, 30}, "transpose(transpose(P))");
    EXPECT_EQ(results[4].type, ZV_INTEGER);
    expect_reals(results[4], {1, 0, 0, 0, 1, 0}, "identity(2, 3)");
    expect_reals(results[5], {1, 1, 1, 1}, "ones(2)");
    expect_reals(results[6], {kNaN, kNaN, kNaN, kNaN}, "inverse(Z)");
    ASSERT_EQ(results[7].points.size(), 2u);
    for (const auto &point : results[7].points)
        for (const Cell &c : point) {
            EXPECT_NEAR(c.re, 25.0, 1e-12);
            EXPECT_NEAR(c.im, 0.0, 1e-12);
        }
    EXPECT_EQ(results[8].cols, 4);
    expect_reals(results[8], {0, 0, 0, 0}, "zeros(1, 4)");
}

// The transpose operator on dataset values: A' = [[1, 4], [2, 5], [3, 6]],
// the row P' a column and back, S' swaps S[1,2] = 12 + jf and S[2,1] = 21 +
// jf at each point; String data are refused naming the operator.
TEST_F(OperatorScripts, TransposeOperator)
{
    run("keep(A'); keep(P'); keep(transpose(P')); keep(S'); keep(s');");
    ASSERT_EQ(results.size(), 5u) << output;
    EXPECT_EQ(results[0].rows, 3);
    expect_reals(results[0], {1, 4, 2, 5, 3, 6}, "A'");
    EXPECT_EQ(results[1].rows, 3);
    EXPECT_EQ(results[1].cols, 1);
    EXPECT_EQ(results[2].rows, 1);
    expect_reals(results[2], {10, 20, 30}, "transpose(P')");
    ASSERT_EQ(results[3].points.size(), 2u);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(results[3].points[(size_t)p][1].re, 21);
        EXPECT_EQ(results[3].points[(size_t)p][2].re, 12);
        EXPECT_EQ(results[3].points[(size_t)p][1].im, p + 1.0);
    }
    EXPECT_TRUE(results[4].points.empty());
    EXPECT_NE(output.find("Operation \"' transpose operator\", cannot compute with String data"), std::string::npos)
        << output;
}

// Argument errors of the matrix words name the word and the argument.
TEST_F(OperatorScripts, MatrixWordErrors)
{
    const char *cases[][2] = {
        {"f1 = identity(0)", "Function identity(), argument 1 (\"matrix rows\") : parameter must be positive "},
        {"f2 = ones(2, -1)", "Function ones(), argument 2 (\"matrix columns\") : parameter must be positive "},
        {"f3 = inverse(s)", "Function inverse(), argument 1 (\"data\") : unsupported parameter type "},
        {"f4 = inverse(A)", "Operation \"inverse\", cannot invert a 2x3 matrix, it is not square"},
        {"f5 = transpose(A, 1)", "transpose"},
    };
    expect_refusals(cases);
}
} // namespace
