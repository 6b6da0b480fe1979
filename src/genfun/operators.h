// The operators of dataset values: arithmetic (sum, difference, matrix and
// element-wise product, matrix division, quotient, power, negation) and
// comparison and logic, over Integer, Real and Complex data of any sweep and
// leaf shape. Operator codes are the interpreter's modify codes: 1 or, 2 and,
// 3 not, 4 ==, 5 !=, 6 >=, 7 <=, 8 >, 9 <, 10 +, 11 -, 12 *, 14 /,
// 15 negation, 24 and 28 power, 26 .*, 27 ./, 29 .+, 30 .-.
//
// Sweep levels pair from the innermost outwards by position and point count,
// never by name: an operand with fewer levels is reused under every outer
// point of the deeper one, and a one-point leaf meets every point of the
// other. A failed operation is reported once under "Expressions", naming the
// operator, and gives null.
#pragma once
#include <functional>

#include "genfun/genfun.h"

extern "C" {
VALUE_HEADER *kslzvvar_binary_math_oper(int code, ZVdataManager *manager, VALUE_HEADER *first, VALUE_HEADER *second,
                                        int check, int left_dropped);
VALUE_HEADER *kslzvvar_binary_comparison_oper(int code, ZVdataManager *manager, VALUE_HEADER *first,
                                              VALUE_HEADER *second, int check, int reserved);
// (left first middle) second right, first and second each a sum,
// difference, product or element-wise product, over 1 x 1 dependents of one
// variable (right also a number), in one walk of the variable's cells
// without making the first result; null, with nothing reported, where the operands are of another
// form (the operators then run one after the other), and after an
// interrupt (its error pending).
VALUE_HEADER *kslzvvar_math_chain(int first, int second, ZVdataManager *manager, VALUE_HEADER *left,
                                  VALUE_HEADER *middle, VALUE_HEADER *right);
// The inline if over dataset values: point by point and element by element
// the true value's element where the condition is non-zero, else the false
// value's. A Real or Complex condition counts as condition != 0. Null after
// a report naming "if-then-else".
VALUE_HEADER *kslzvvar_if_oper(VALUE_HEADER *condition, VALUE_HEADER *true_value, VALUE_HEADER *false_value);
// The transpose operator (') on a dataset value; null after a report.
VALUE_HEADER *kslzvvar_transpose_oper(VALUE_HEADER *value);
}
extern const char *const OperName_IfThenElse; // "if-then-else"

// The name an operator code is reported by ("+ operator", ...).
const char *operator_name(int code);

// The result value of an operator on two two-index operands, with its
// element type, leaf shape and independents; null when the operands do not
// fit (nothing is reported here).
_KSLzvvar *create_return_var(ZVdataManager *manager, int code, const _KSLzvvar *a, const _KSLzvvar *b);
// A new value in `manager` with the independents of `source`, one "__d"
// dependent of `type` per element of `key` (which it takes over, freed on
// failure) and that key; where `other` sweeps Real values at a level where
// the source sweeps Integer ones, that independent is Real. Null on failure.
_KSLzvvar *create_result_like(ZVdataManager *manager, const _KSLzvvar *source, _DataKey *key, ZVdataType type,
                              const _KSLzvvar *other = nullptr);
// A new value in `manager` like `source` (its independents and leaf shape)
// whose innermost independent is "__i" of `inner_type`, with one "__d" of
// `type` per element; null on failure.
_KSLzvvar *create_result_with_inner(ZVdataManager *manager, const _KSLzvvar *source, ZVdataType inner_type,
                                    ZVdataType type);
// Result leaf shapes of the matrix product, the division by an inverse and
// the row and column broadcasts; fresh keys, or null when the shapes do not fit.
_DataKey *mult_compat(const _DataKey *a, const _DataKey *b);
_DataKey *div_compat(const _DataKey *a, const _DataKey *b);
_DataKey *same_in_one_dim(const _DataKey *a, const _DataKey *b);

// The inverse of the leaf matrix at every sweep point, in `manager`: Real for
// Integer and Real data, Complex for Complex. A single row or column is
// inverted element by element (a zero element has no value); a square leaf by
// LU factorisation, a singular one leaving every element of its point without
// a value (reported once, naming `operation`). Null, with a report, for a
// leaf that is neither square nor one row or column, or for a failure.
_KSLzvvar *do_matrix_inverse(ZVdataManager *manager, const _KSLzvvar *v, const char *operation);
// The transpose of the leaf matrix at every sweep point of a two-index
// operand, in `manager` (a
// vector of n gives an n x 1 column; an element without a value stays so).
// Null, with a report naming `operation`, for data that are not numbers.
_KSLzvvar *do_matrix_transpose(ZVdataManager *manager, const _KSLzvvar *value, const char *operation);

class LeafCells;
class IndepStretchCopy;

// A chain's loop over n points of its three operands' cells: x their first
// cells, each a stride after the one before, the result's cells from `out`
// r_stride apart.
using MathChainLoop = void (*)(ZVdataElement *out, const ZVdataElement *const *x, const long *strides, int n,
                               long r_stride);

// The operands of a chain (left first middle) second right as the chain
// entry (kslzvvar_math_chain) takes them, for the entry itself and for a
// walk that reads the cells its result would hold without making it (a
// reducer over the chain).
class MathChain {
  public:
    MathChain() = default;
    MathChain(const MathChain &) = delete;
    MathChain &operator=(const MathChain &) = delete;
    ~MathChain();
    // The operands read; false (nothing reported) where the entry does not
    // take them. A right operand that is a number is not made yet. With
    // `reduced`, for a walk that keeps none of the leaves' sweep values (a
    // reducer's), a NaN among them does not matter: the two operators would
    // make it no value of their result's sweep, which the reducer drops;
    // the chain entry takes `reduced` too, and looks for it itself while
    // it copies the leaves' values into its result.
    bool read(int first_code, int second_code, ZVdataManager *manager, VALUE_HEADER *left, VALUE_HEADER *middle,
              VALUE_HEADER *right, bool reduced = false);
    // The number's value made, as the second operator makes it; false where
    // it is not a one-point number.
    bool read_number(ZVdataManager *manager, VALUE_HEADER *right);
    // The left operand, whose sweep tree and values the result takes; the
    // middle one; the first operator's code.
    const _KSLzvvar *source() const { return a; }
    const _KSLzvvar *middle() const { return b; }
    int first_code() const { return first; }
    // The result's element type (Real or Complex) and a fresh key of its leaf shape.
    ZVdataType result_type() const { return type; }
    _DataKey *leaf_key() const;
    // At the leaf `node` of the left operand's tree, of `points` points: the
    // result's cells written into `result`, or without it handed to
    // take(cells, n) a few points at a time in point order, until take
    // answers false. With `beside` (and a result), the node's sweep values
    // are copied in the same pass (IndepStretchCopy), a NaN among them
    // stopping it. 1 when done, 0 after an interrupt or a stop.
    int leaf(const LeafCells *result, ZVdataNode *node, int points,
             const std::function<bool(const ZVdataElement *, int)> &take, IndepStretchCopy *beside = nullptr) const;

  private:
    _KSLzvvar *a = nullptr, *b = nullptr, *c = nullptr;
    bool plain = false;
    int first = 0;
    ZVdataType right_type = ZV_NONEXISTENT, type = ZV_NONEXISTENT;
    MathChainLoop loop = nullptr;
};
