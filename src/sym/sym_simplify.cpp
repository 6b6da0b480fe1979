// Simplification: constant folding, neutral elements, a canonical order of
// sums and products so that equal terms meet and cancel, powers from repeated
// factors, common factors, inline bodies and folded calls of plain functions.
#include <algorithm>
#include <cstring>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "sym/sym_internal.h"
#include "utils/utils.h"

namespace {

// The first pass repeats until nothing changes; this bound only guards
// against a rule pair that could undo each other on some unforeseen shape.
constexpr int kMaxRepeats = 1000;

using Slot = sym_tree **;

sym_tree *&L(sym_tree *n) { return n->left.sub; }
sym_tree *&R(sym_tree *n) { return n->right; }

bool is_const(const sym_tree *n) { return n && n->kind == SYM_CONSTANT; }
bool is_scalar_const(const sym_tree *n) { return is_const(n) && n->left.value->ndims <= 0; }

bool const_equals(const sym_tree *n, double value)
{
    if (!is_scalar_const(n))
        return false;
    const ip_pvalue *v = n->left.value;
    switch (v->type) {
    case SYM_INTEGER: return v->value.i == value;
    case SYM_REAL: return v->value.r == value;
    case SYM_COMPLEX: return v->value.c[0] == value && v->value.c[1] == 0.0;
    default: return false;
    }
}
bool is_zero(const sym_tree *n) { return const_equals(n, 0.0); }
bool is_one(const sym_tree *n) { return const_equals(n, 1.0); }
bool is_minus_one(const sym_tree *n) { return const_equals(n, -1.0); }

// Frees a node whose operands have been taken over by other nodes.
void free_shell(sym_tree *n) { MMfree(n); }

sym_tree *node(int kind, sym_tree *left, sym_tree *right)
{
    return _SYM_alloc_tree(kind, left, right);
}

// A constant node taking over the value (negative values allowed here).
sym_tree *constant_node(ip_pvalue *value)
{
    ip_pvalue *record = sym_alloc_constant();
    if (!record) {
        sym_clear_result(value);
        return nullptr;
    }
    *record = *value;
    std::memset(value, 0, sizeof *value);
    return _SYM_alloc_tree(SYM_CONSTANT, record, nullptr);
}

sym_tree *real_node(double r)
{
    ip_pvalue v{};
    sym_set_real(&v, r);
    return constant_node(&v);
}

sym_tree *integer_node(int i)
{
    ip_pvalue v{};
    sym_set_integer(&v, i);
    return constant_node(&v);
}

// Replaces the tree in a slot by a new constant, releasing the old tree.
void replace(Slot slot, sym_tree *replacement)
{
    _SYM_free_tree(*slot);
    *slot = replacement;
}

sym_tree *evaluate_binary(int code, sym_tree *a, sym_tree *b)
{
    ip_pvalue result{};
    if (_SYM_evaluate_binary_arithmetic(&result, a, b, code))
        return nullptr;
    return constant_node(&result);
}

// Replaces the operation in the slot by the constant it folds to, when it folds.
bool fold_into_constant(Slot slot, int code)
{
    sym_tree *folded = evaluate_binary(code, L(*slot), R(*slot));
    if (!folded)
        return false;
    replace(slot, folded);
    return true;
}

// Puts one operand of the node in the slot in the node's place, releasing the
// other operand and the node.
bool keep_operand(Slot slot, sym_tree *kept, sym_tree *dropped)
{
    sym_tree *n = *slot;
    *slot = kept;
    _SYM_free_tree(dropped);
    free_shell(n);
    return true;
}

// The node becomes the negation of one operand, releasing the other.
bool negate_operand(sym_tree *n, sym_tree *kept, sym_tree *dropped)
{
    n->kind = SYM_NEGATE;
    L(n) = kept;
    R(n) = nullptr;
    _SYM_free_tree(dropped);
    return true;
}

// (-x) op b becomes -(x op b), the negation node taking the operation.
bool negation_out_of_left(sym_tree *n, int op)
{
    sym_tree *negation = L(n);
    negation->kind = op;
    R(negation) = R(n);
    n->kind = SYM_NEGATE;
    R(n) = nullptr;
    return true;
}

// a + (-y) becomes a - y and a - (-y) becomes a + y, `kind` being the new
// operation.
bool absorb_right_negation(sym_tree *n, int kind)
{
    sym_tree *negation = R(n);
    n->kind = kind;
    R(n) = L(negation);
    free_shell(negation);
    return true;
}

// a op (p inverse q) becomes (p op a) inverse q, for the pairs (+, -) and (*, /).
bool inverse_out_of_right(sym_tree *n, int op, int inverse)
{
    sym_tree *a = L(n), *b = R(n);
    sym_tree *q = R(b);
    b->kind = op;
    R(b) = a;
    n->kind = inverse;
    L(n) = b;
    R(n) = q;
    return true;
}

// (a1 # a2) # b becomes a1 # (b op a2), # being the node's own operation:
// (a1 - a2) - b is a1 - (b + a2), (a1 / a2) / b is a1 / (b * a2) and
// (x ^ y) ^ b is x ^ (b * y).
bool regroup_left(sym_tree *n, int op)
{
    sym_tree *a = L(n), *b = R(n);
    sym_tree *a1 = L(a), *a2 = R(a);
    a->kind = op;
    L(a) = b;
    R(a) = a2;
    L(n) = a1;
    R(n) = a;
    return true;
}

int rank(int kind)
{
    switch (kind) {
    case SYM_NEGATE: return -50;
    case SYM_CONSTANT: return -40;
    case SYM_VARIABLE: return -30;
    case SYM_ARRAY_MEMBER: return -20;
    case SYM_FUNCTION_CALL: return -10;
    case SYM_POWER: return -5;
    case SYM_DIVIDE: return 1000;
    default: return kind;
    }
}

int tree_size(const sym_tree *n)
{
    if (!n)
        return 0;
    if (sym_has_two_operands(n->kind))
        return 1 + tree_size(n->left.sub) + tree_size(n->right);
    if (n->kind == SYM_FUNCTION_CALL)
        return 1 + tree_size(n->right);
    if (sym_has_one_operand(n->kind))
        return 1 + tree_size(n->left.sub);
    return 1;
}

bool add_order(const sym_tree *a, const sym_tree *b);

bool in_rank(const sym_tree *a, const sym_tree *b)
{
    int ra = rank(a->kind), rb = rank(b->kind);
    if (ra != rb)
        return ra < rb;
    if (a->kind != SYM_VARIABLE && a->kind != SYM_FUNCTION_CALL)
        return true;
    const char *na = a->left.entry->name, *nb = b->left.entry->name;
    size_t la = std::strlen(na), lb = std::strlen(nb);
    int c = std::strncmp(na, nb, la < lb ? la : lb);
    return c != 0 ? c < 0 : la <= lb;
}

bool mul_order(const sym_tree *a, const sym_tree *b)
{
    bool leaf_like = a->kind == SYM_CONSTANT || a->kind == SYM_VARIABLE || a->kind == SYM_FUNCTION_CALL ||
                     a->kind == SYM_ARGUMENT_VALUE || a->kind == SYM_ARGUMENT_DERIVATIVE;
    if (a->kind == b->kind && !leaf_like) {
        if (!compare_trees(a->left.sub, b->left.sub))
            return add_order(a->left.sub, b->left.sub);
        return compare_trees(a->right, b->right) || (a->right && b->right && add_order(a->right, b->right));
    }
    return in_rank(a, b);
}

bool add_order(const sym_tree *a, const sym_tree *b)
{
    if (!a || !b)
        return true;
    int sa = tree_size(a), sb = tree_size(b);
    if (sa != sb)
        return sa < sb;
    return mul_order(a, b);
}

// The terms of a chain of one operator leaning left, as slots in the tree,
// innermost first.
void chain_slots(Slot slot, int op, std::vector<Slot> &out)
{
    size_t first = out.size();
    for (; (*slot)->kind == op; slot = &L(*slot))
        out.push_back(&R(*slot));
    out.push_back(slot);
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

// The rules compare a term with the other terms of its chain and pass a
// changed chain again, which takes time growing with the cube of its length
// (a product of 300 distinct factors took seconds), so they apply to the
// first terms of a sum or product only: beyond them a chain is kept as
// written.
constexpr int kMaxChainTerms = 100;

bool beyond_rule_reach(const sym_tree *n)
{
    // No rule applies to a link of an argument list, and each argument has
    // passed again by itself when it changed: passing the rest of the list
    // again at every link would take time growing with the square of the
    // argument count (a pwl of 10^4 points took seconds to read).
    if (n->kind == SYM_FUNCTION_ARGUMENT)
        return true;
    auto group = [](int kind) {
        return kind == SYM_ADD || kind == SYM_SUBTRACT ? 1 : kind == SYM_MULTIPLY || kind == SYM_DIVIDE ? 2 : 0;
    };
    int chain = group(n->kind);
    if (!chain)
        return false;
    int terms = 0;
    for (; n && group(n->kind) == chain && terms <= kMaxChainTerms; n = n->left.sub)
        ++terms;
    return terms > kMaxChainTerms;
}

// Removes term `index` of the chain in `slot`; a first term becomes `unit`.
void remove_chain_term(Slot slot, int op, size_t index, double unit)
{
    std::vector<Slot> terms;
    chain_slots(slot, op, terms);
    if (index == 0) {
        replace(terms[0], real_node(unit));
        return;
    }
    // The term is the right operand of the index-th chain node from the bottom.
    Slot parent = slot;
    for (size_t depth = terms.size() - 1; depth > index; --depth)
        parent = &L(*parent);
    sym_tree *chain_node = *parent;
    _SYM_free_tree(R(chain_node));
    *parent = L(chain_node);
    free_shell(chain_node);
}

// ---- rules -----------------------------------------------------------------

bool consolidate(Slot slot)
{
    sym_tree *n = *slot;
    if ((n->kind != SYM_ADD && n->kind != SYM_MULTIPLY) || !is_const(L(n)) || !is_const(R(n)))
        return false;
    return fold_into_constant(slot, n->kind);
}

bool simp_negate(Slot slot)
{
    sym_tree *n = *slot;
    if (n->kind != SYM_NEGATE)
        return false;
    sym_tree *operand = L(n);
    if (is_const(operand)) {
        ip_pvalue result{};
        if (_SYM_evaluate_negate(&result, operand))
            return false;
        replace(slot, constant_node(&result));
        return true;
    }
    if (operand->kind == SYM_NEGATE) {
        *slot = L(operand);
        free_shell(operand);
        free_shell(n);
        return true;
    }
    return false;
}

// Rules 5 to 8 of sums and products: chains lean left in canonical order.
bool order_chain(Slot slot, int op, bool (*in_order)(const sym_tree *, const sym_tree *))
{
    sym_tree *n = *slot;
    sym_tree *a = L(n), *b = R(n);
    if (a->kind == op && b->kind == op) {
        sym_tree *b1 = L(b), *b2 = R(b);
        L(b) = a;
        R(b) = b1;
        L(n) = b;
        R(n) = b2;
        return true;
    }
    if (b->kind == op) {
        L(n) = b;
        R(n) = a;
        return true;
    }
    if (a->kind == op) {
        if (in_order(R(a), b))
            return false;
        sym_tree *a2 = R(a);
        R(a) = b;
        R(n) = a2;
        return true;
    }
    if (in_order(a, b))
        return false;
    L(n) = b;
    R(n) = a;
    return true;
}

bool simp_add(Slot slot)
{
    sym_tree *n = *slot;
    if (n->kind != SYM_ADD)
        return false;
    sym_tree *a = L(n), *b = R(n);
    if (is_zero(a))
        return keep_operand(slot, b, a);
    if (a->kind == SYM_NEGATE) {
        n->kind = SYM_SUBTRACT;
        L(n) = b;
        R(n) = L(a);
        free_shell(a);
        return true;
    }
    if (b->kind == SYM_NEGATE)
        return absorb_right_negation(n, SYM_SUBTRACT);
    if (b->kind == SYM_SUBTRACT)
        return inverse_out_of_right(n, SYM_ADD, SYM_SUBTRACT);
    return order_chain(slot, SYM_ADD, add_order);
}

bool simp_subtract(Slot slot)
{
    sym_tree *n = *slot;
    if (n->kind != SYM_SUBTRACT)
        return false;
    sym_tree *a = L(n), *b = R(n);
    if (is_zero(a))
        return negate_operand(n, b, a);
    if (is_zero(b))
        return keep_operand(slot, a, b);
    if (a->kind == SYM_NEGATE)
        return negation_out_of_left(n, SYM_ADD);
    if (b->kind == SYM_NEGATE)
        return absorb_right_negation(n, SYM_ADD);
    if (b->kind == SYM_SUBTRACT) {
        sym_tree *p = L(b);
        b->kind = SYM_ADD;
        L(b) = a;           // (a + q) - p
        L(n) = b;
        R(n) = p;
        return true;
    }
    if (a->kind == SYM_SUBTRACT)
        return regroup_left(n, SYM_ADD);
    if (add_order(a, b))
        return false;
    L(n) = b;
    R(n) = a;
    *slot = node(SYM_NEGATE, n, nullptr);
    return true;
}

bool simp_multiply(Slot slot)
{
    sym_tree *n = *slot;
    if (n->kind != SYM_MULTIPLY)
        return false;
    sym_tree *a = L(n), *b = R(n);
    if (is_one(a))
        return keep_operand(slot, b, a);
    if (is_minus_one(a))
        return negate_operand(n, b, a);
    if (is_zero(a))
        return keep_operand(slot, a, b);
    if (a->kind == SYM_NEGATE)
        return negation_out_of_left(n, SYM_MULTIPLY);
    if (b->kind == SYM_DIVIDE)
        return inverse_out_of_right(n, SYM_MULTIPLY, SYM_DIVIDE);
    return order_chain(slot, SYM_MULTIPLY, mul_order);
}

bool simp_divide(Slot slot)
{
    sym_tree *n = *slot;
    if (n->kind != SYM_DIVIDE)
        return false;
    sym_tree *a = L(n), *b = R(n);
    if (is_zero(a) || is_one(b))
        return keep_operand(slot, a, b);
    if (is_minus_one(b))
        return negate_operand(n, a, b);
    if (a->kind == SYM_NEGATE)
        return negation_out_of_left(n, SYM_DIVIDE);
    if (b->kind == SYM_NEGATE) {
        b->kind = SYM_DIVIDE;
        R(b) = L(b);
        L(b) = a;
        n->kind = SYM_NEGATE;
        L(n) = b;
        R(n) = nullptr;
        return true;
    }
    if (b->kind == SYM_DIVIDE) {
        std::swap(L(b), R(b));
        n->kind = SYM_MULTIPLY;
        return true;
    }
    if (a->kind == SYM_DIVIDE)
        return regroup_left(n, SYM_MULTIPLY);
    return false;
}

bool simp_power(Slot slot)
{
    sym_tree *n = *slot;
    if (n->kind != SYM_POWER)
        return false;
    sym_tree *a = L(n), *b = R(n);
    if (is_const(a) && is_const(b))
        return fold_into_constant(slot, SYM_POWER);
    if (is_zero(b)) {
        replace(slot, real_node(1.0));
        return true;
    }
    if (is_one(b))
        return keep_operand(slot, a, b);
    if (is_minus_one(b)) {
        n->kind = SYM_DIVIDE;
        L(n) = real_node(1.0);
        R(n) = a;
        _SYM_free_tree(b);
        return true;
    }
    if (a->kind == SYM_POWER)
        return regroup_left(n, SYM_MULTIPLY);
    return false;
}

bool is_power_of(const sym_tree *power, const sym_tree *base)
{
    return power->kind == SYM_POWER && compare_trees(L(const_cast<sym_tree *>(power)), base);
}

bool simp_into_power(Slot slot)
{
    bool changed = false;
    sym_tree *n = *slot;
    if (n->kind != SYM_MULTIPLY)
        return false;
    // 1: x^e1 * x^e2 and p * x^e1 * x^e2 add their exponents.
    sym_tree *a = L(n), *b = R(n);
    if (b->kind == SYM_POWER) {
        sym_tree *x = L(b);
        sym_tree *other = nullptr;
        Slot other_slot = nullptr;
        if (is_power_of(a, x)) {
            other = a;
            other_slot = &L(n);
        } else if (a->kind == SYM_MULTIPLY && is_power_of(R(a), x)) {
            other = R(a);
            other_slot = &R(a);
        }
        if (other) {
            R(b) = node(SYM_ADD, R(b), R(other));
            _SYM_free_tree(L(other));
            free_shell(other);
            if (other_slot == &L(n)) {
                *slot = b;
                free_shell(n);
                return true;
            }
            sym_tree *p = L(a);
            free_shell(a);
            L(n) = p;
            return true;
        }
    }
    n = *slot;
    a = L(n);
    b = R(n);
    // 2: terms equal to the base of b = x^e move into the exponent.
    if (b->kind == SYM_POWER) {
        int removed = 0;
        for (;;) {
            std::vector<Slot> terms;
            chain_slots(&L(n), SYM_MULTIPLY, terms);
            size_t found = terms.size();
            for (size_t i = terms.size(); i-- > 0;)
                if (compare_trees(*terms[i], L(b))) {
                    found = i;
                    break;
                }
            if (found == terms.size())
                break;
            remove_chain_term(&L(n), SYM_MULTIPLY, found, 1.0);
            ++removed;
            if (found == 0)
                break;  // the chain now starts with 1.0
        }
        if (removed) {
            R(b) = node(SYM_ADD, R(b), integer_node(removed));
            changed = true;
        }
    }
    // 3: b repeated at the right end of the chain becomes b^k.
    n = *slot;
    a = L(n);
    b = R(n);
    std::vector<Slot> terms;
    chain_slots(&L(n), SYM_MULTIPLY, terms);
    int k = 1;
    for (size_t i = terms.size(); i-- > 0 && compare_trees(*terms[i], b);)
        ++k;
    if (k >= 2) {
        bool whole_chain = size_t(k - 1) == terms.size();
        for (int i = 0; i < k - 1; ++i) {
            std::vector<Slot> current;
            chain_slots(&L(n), SYM_MULTIPLY, current);
            remove_chain_term(&L(n), SYM_MULTIPLY, current.size() - 1, 1.0);
        }
        R(n) = node(SYM_POWER, b, integer_node(k));
        if (whole_chain) {
            sym_tree *power = R(n);
            _SYM_free_tree(L(n));
            free_shell(n);
            *slot = power;
        }
        changed = true;
    }
    return changed;
}

// Cancels matching terms across a difference or a quotient.
bool simp_comm(Slot slot)
{
    sym_tree *n = *slot;
    if (n->kind != SYM_SUBTRACT && n->kind != SYM_DIVIDE)
        return false;
    bool quotient = n->kind == SYM_DIVIDE;
    int op = quotient ? SYM_MULTIPLY : SYM_ADD;
    double unit = quotient ? 1.0 : 0.0;
    std::vector<Slot> left, right;
    chain_slots(&L(n), op, left);
    chain_slots(&R(n), op, right);
    for (size_t i = left.size(); i-- > 0;) {
        for (size_t k = right.size(); k-- > 0;) {
            sym_tree *t = *left[i], *u = *right[k];
            if (is_const(t) && is_const(u)) {
                if (is_const(t) && const_equals(u, unit) )
                    continue;  // nothing left to cancel against
                sym_tree *folded = evaluate_binary(quotient ? SYM_DIVIDE : SYM_SUBTRACT, t, u);
                if (!folded)
                    return false;
                replace(left[i], folded);
                replace(right[k], real_node(unit));
                return true;
            }
            if (compare_trees(t, u)) {
                replace(left[i], real_node(unit));
                replace(right[k], real_node(unit));
                return true;
            }
            if (!quotient)
                continue;
            if (t->kind == SYM_POWER && u->kind == SYM_POWER && compare_trees(L(t), L(u))) {
                R(t) = node(SYM_SUBTRACT, R(t), R(u));
                R(u) = nullptr;
                replace(right[k], real_node(1.0));
                return true;
            }
            if (t->kind == SYM_POWER && compare_trees(L(t), u)) {
                R(t) = node(SYM_SUBTRACT, R(t), integer_node(1));
                replace(right[k], real_node(1.0));
                return true;
            }
            if (u->kind == SYM_POWER && compare_trees(t, L(u))) {
                sym_tree *exponent = R(u);
                R(u) = nullptr;
                *left[i] = node(SYM_POWER, t, node(SYM_SUBTRACT, integer_node(1), exponent));
                replace(right[k], real_node(1.0));
                return true;
            }
        }
    }
    return false;
}

// Finds a common non-constant factor of two product chains, removes it from
// both and returns it.
sym_tree *do_factor(Slot p, Slot q)
{
    std::vector<Slot> pt, qt;
    chain_slots(p, SYM_MULTIPLY, pt);
    chain_slots(q, SYM_MULTIPLY, qt);
    for (size_t i = pt.size(); i-- > 0;)
        for (size_t k = qt.size(); k-- > 0;) {
            if (is_const(*pt[i]) || !compare_trees(*pt[i], *qt[k]))
                continue;
            sym_tree *factor = _SYM_copy_tree(*pt[i]);
            if (!factor)
                return nullptr;
            remove_chain_term(p, SYM_MULTIPLY, i, 1.0);
            remove_chain_term(q, SYM_MULTIPLY, k, 1.0);
            return factor;
        }
    return nullptr;
}

bool do_simp_factor(int sum_op, bool denominators, Slot left_side, Slot u_slot)
{
    std::vector<Slot> terms;
    chain_slots(left_side, SYM_ADD, terms);
    for (size_t i = terms.size(); i-- > 0;) {
        sym_tree *t = *terms[i], *u = *u_slot;
        bool t_quotient = t->kind == SYM_DIVIDE, u_quotient = u->kind == SYM_DIVIDE;
        sym_tree *factor = nullptr;
        if (!denominators && !t_quotient && !u_quotient)
            factor = do_factor(terms[i], u_slot);
        else if (denominators && t_quotient && u_quotient)
            factor = do_factor(&R(t), &R(u));
        if (!factor)
            continue;
        sym_tree *combined = node(sum_op, *terms[i], *u_slot);
        *terms[i] = node(denominators ? SYM_DIVIDE : SYM_MULTIPLY, combined, factor);
        *u_slot = real_node(0.0);
        return true;
    }
    return false;
}

bool simp_factor(Slot slot)
{
    sym_tree *n = *slot;
    if (n->kind == SYM_ADD)
        return do_simp_factor(SYM_ADD, false, &L(n), &R(n)) || do_simp_factor(SYM_ADD, true, &L(n), &R(n));
    if (n->kind != SYM_SUBTRACT)
        return false;
    std::vector<Slot> terms;
    chain_slots(&R(n), SYM_ADD, terms);
    for (size_t i = terms.size(); i-- > 0;)
        if (do_simp_factor(SYM_SUBTRACT, false, &L(n), terms[i]) ||
            do_simp_factor(SYM_SUBTRACT, true, &L(n), terms[i]))
            return true;
    return false;
}

bool simp_context(Slot slot)
{
    sym_tree *n = *slot;
    if (n->kind != SYM_CONTEXT)
        return false;
    bool changed = false;
    if (R(n)->kind == SYM_CONTEXT) {
        changed = keep_operand(slot, R(n), L(n));
        n = *slot;
    }
    if (is_const(R(n)))
        return keep_operand(slot, R(n), L(n));
    return changed;
}

bool simp_array_member(Slot slot)
{
    sym_tree *n = *slot;
    if (n->kind != SYM_ARRAY_MEMBER || !is_const(L(n)))
        return false;
    if (is_scalar_const(L(n)))
        return keep_operand(slot, L(n), R(n));
    int count = 0;
    bool constant_indices = true;
    for (sym_tree *index = R(n); index; index = index->right) {
        ++count;
        constant_indices = constant_indices && is_const(L(index));
    }
    if (count != L(n)->left.value->ndims) {
        gsym_status = SYM_INDEX_COUNT;
        return false;
    }
    if (!constant_indices)
        return false;
    ip_pvalue element{};
    if (_SYM_evaluate_array_member(&element, L(n), R(n)))
        return false;
    replace(slot, constant_node(&element));
    return true;
}

bool is_constant_tree(const sym_tree *n, bool arguments_constant)
{
    if (!n)
        return true;
    switch (n->kind) {
    case SYM_CONSTANT: return true;
    case SYM_ARGUMENT_VALUE: return arguments_constant;
    case SYM_VARIABLE:
    case SYM_ARGUMENT_DERIVATIVE: return false;
    case SYM_FUNCTION_CALL: {
        const sym_entry *f = n->left.entry;
        if (!(f->flags & SYM_PLAIN) || (f->flags & SYM_ALWAYS_DIRTY) || !(f->flags & SYM_DEFINED))
            return false;
        if (!(f->flags & SYM_NATIVE) && !is_constant_tree(f->tree, true))
            return false;
        return is_constant_tree(n->right, arguments_constant);
    }
    default:
        if (sym_has_two_operands(n->kind))
            return is_constant_tree(n->left.sub, arguments_constant) && is_constant_tree(n->right, arguments_constant);
        return is_constant_tree(n->left.sub, arguments_constant);
    }
}

// A copy of an inline body with every argument node replaced by its argument.
sym_tree *substitute(const sym_tree *body, sym_tree **arguments, int count)
{
    if (!body || gsym_status)
        return nullptr;
    switch (body->kind) {
    case SYM_ARGUMENT_VALUE:
    case SYM_ARGUMENT_DERIVATIVE: {
        int position = body->left.value->value.i;
        if (position < 0 || position >= count)
            _SYM_internal_error("symsimp", __LINE__);
        return _SYM_copy_tree(arguments[position]);
    }
    case SYM_CONSTANT:
    case SYM_VARIABLE:
        return _SYM_copy_tree(body);
    case SYM_FUNCTION_CALL:
        return _SYM_alloc_tree(SYM_FUNCTION_CALL, body->left.entry, substitute(body->right, arguments, count));
    case SYM_FUNCTION_ARGUMENT:
    case SYM_INDEX_LIST:
        return _SYM_alloc_tree(body->kind, substitute(body->left.sub, arguments, count),
                               substitute(body->right, arguments, count));
    case SYM_NEGATE:
        return _SYM_alloc_tree(body->kind, substitute(body->left.sub, arguments, count), nullptr);
    case SYM_ARRAY_MEMBER: case SYM_ADD: case SYM_SUBTRACT: case SYM_MULTIPLY: case SYM_DIVIDE: case SYM_POWER:
        return _SYM_alloc_tree(body->kind, substitute(body->left.sub, arguments, count),
                               substitute(body->right, arguments, count));
    default:
        _SYM_internal_error("symsimp", __LINE__);
    }
}

bool simp_function(Slot slot)
{
    sym_tree *n = *slot;
    if (n->kind != SYM_FUNCTION_CALL)
        return false;
    sym_entry *f = n->left.entry;
    if ((f->flags & SYM_INLINE) && !(f->flags & SYM_NATIVE) && f->tree) {
        std::vector<sym_tree *> arguments;
        for (sym_tree *argument = R(n); argument; argument = argument->right)
            arguments.push_back(argument->left.sub);
        if (int(arguments.size()) < f->argument_count)
            return false;
        sym_tree *inlined = substitute(f->tree, arguments.data(), int(arguments.size()));
        if (!inlined)
            return false;
        replace(slot, inlined);
        return true;
    }
    if (std::strcmp(f->name, "log") == 0 || std::strcmp(f->name, "log10") == 0) {
        sym_tree *argument = R(n) ? L(R(n)) : nullptr;
        if (argument && !R(n)->right && argument->kind == SYM_POWER) {
            sym_tree *exponent = R(argument);
            L(R(n)) = L(argument);
            free_shell(argument);
            *slot = node(SYM_MULTIPLY, exponent, n);
            return true;
        }
        if (argument && !R(n)->right && argument->kind == SYM_DIVIDE && is_one(L(argument))) {
            L(R(n)) = R(argument);
            _SYM_free_tree(L(argument));
            free_shell(argument);
            *slot = node(SYM_NEGATE, n, nullptr);
            return true;
        }
    }
    if ((f->flags & SYM_PLAIN) && (f->flags & SYM_DEFINED) && !(f->flags & SYM_ALWAYS_DIRTY) &&
        ((f->flags & SYM_NATIVE) || is_constant_tree(f->tree, true))) {
        for (sym_tree *argument = R(n); argument; argument = argument->right)
            if (!is_const(L(argument)))
                return false;
        ip_pvalue result{};
        if (_SYM_evaluate_function_in_expression(&result, f, R(n)))
            return false;
        replace(slot, constant_node(&result));
        return true;
    }
    return false;
}

// A maximal sum or product whose terms are plain variables with distinct
// names has one fixed point under the rules: the left-leaning chain in name
// order (no factor, fold or power applies to distinct variables, and the
// names order them strictly). The exchange rules reach it one neighbour swap
// at a time, each followed by a walk of the chain, which grows with the
// fourth power of the length; sorting the chain first gives the same tree
// and leaves the rules nothing to do on it.
bool sort_variable_chain(Slot slot)
{
    int op = (*slot)->kind;
    std::vector<Slot> pending{slot};
    std::vector<sym_tree *> shells, terms;
    while (!pending.empty()) {
        Slot s = pending.back();
        pending.pop_back();
        if ((*s)->kind == op) {
            shells.push_back(*s);
            pending.push_back(&R(*s));
            pending.push_back(&L(*s));
        } else if ((*s)->kind == SYM_VARIABLE) {
            terms.push_back(*s);
        } else {
            return false;
        }
    }
    std::vector<const char *> names;
    for (const sym_tree *term : terms)
        names.push_back(term->left.entry->name);
    std::sort(names.begin(), names.end(), [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
    if (std::adjacent_find(names.begin(), names.end(),
                           [](const char *a, const char *b) { return std::strcmp(a, b) == 0; }) != names.end())
        return false;
    std::sort(terms.begin(), terms.end(), [](const sym_tree *a, const sym_tree *b) {
        return std::strcmp(a->left.entry->name, b->left.entry->name) < 0;
    });
    sym_tree *chain = terms[0];
    for (size_t i = 1; i < terms.size(); ++i) {
        sym_tree *shell = shells[i - 1];
        L(shell) = chain;
        R(shell) = terms[i];
        chain = shell;
    }
    *slot = chain;
    return true;
}

// Sorts every maximal chain of distinct variables in the tree, walking with
// a heap stack; chains that do not qualify are left whole to the rules.
void sort_variable_chains(Slot root)
{
    std::vector<Slot> pending{root};
    while (!pending.empty()) {
        Slot slot = pending.back();
        pending.pop_back();
        sym_tree *n = *slot;
        if (!n)
            continue;
        if (n->kind == SYM_ADD || n->kind == SYM_MULTIPLY) {
            if (sort_variable_chain(slot))
                continue;
            // Descend to the chain's terms, not into its own sub-chains.
            std::vector<Slot> chain{slot};
            while (!chain.empty()) {
                Slot s = chain.back();
                chain.pop_back();
                if ((*s)->kind == n->kind) {
                    chain.push_back(&L(*s));
                    chain.push_back(&R(*s));
                } else {
                    pending.push_back(s);
                }
            }
            continue;
        }
        if (sym_has_two_operands(n->kind) || n->kind == SYM_FUNCTION_CALL) {
            if (n->kind != SYM_FUNCTION_CALL)
                pending.push_back(&n->left.sub);
            pending.push_back(&n->right);
        } else if (sym_has_one_operand(n->kind)) {
            pending.push_back(&n->left.sub);
        }
    }
}

// The first pass works bottom-up: a node's operands are simplified before its
// own rules apply, and a node that changed (or whose operands did) is passed
// again until it settles. Trees can be as long as their text, so the passes
// run on a stack of their own: each frame is one call of the recursive
// description, with the step it has reached.
struct PassFrame {
    Slot slot;
    sym_tree *node = nullptr;
    int step = 0;
    bool changed = false;
    int repeat = 0;
    bool repeats = false; // a pass that repeats its subtree, not one sweep of it
};

enum PassStep { kEnter, kAfterLeft, kRight, kAfterRight, kRules, kAfterRepeat };

bool left_operand_simplified(const sym_tree *n)
{
    return ((sym_has_two_operands(n->kind) || n->kind == SYM_FUNCTION_CALL) && n->kind != SYM_FUNCTION_CALL) ||
           sym_has_one_operand(n->kind);
}
bool right_operand_simplified(const sym_tree *n)
{
    return sym_has_two_operands(n->kind) || n->kind == SYM_FUNCTION_CALL;
}

bool apply_rules(Slot slot, int kind)
{
    bool changed = false;
    auto apply = [&](bool (*rule)(Slot)) {
        if (gsym_status == 0 && *slot)
            changed |= rule(slot);
    };
    switch (kind) {
    case SYM_ARRAY_MEMBER: apply(simp_array_member); break;
    case SYM_FUNCTION_CALL: apply(simp_function); break;
    case SYM_CONTEXT: apply(simp_context); break;
    case SYM_NEGATE: apply(simp_negate); break;
    case SYM_ADD: apply(simp_factor); apply(consolidate); apply(simp_add); break;
    case SYM_SUBTRACT: apply(simp_factor); apply(simp_subtract); apply(simp_comm); break;
    case SYM_MULTIPLY: apply(consolidate); apply(simp_into_power); apply(simp_multiply); break;
    case SYM_DIVIDE: apply(simp_divide); apply(simp_comm); break;
    case SYM_POWER: apply(simp_power); break;
    default: break;
    }
    return changed;
}

// Runs one frame (a sweep when `repeats` is false, else a repeated pass) to
// its end; returns what the sweep returns (whether anything changed).
bool run_pass(Slot root, bool repeats)
{
    std::vector<PassFrame> frames;
    bool result = false; // the value the last finished sweep returned
    try {
        frames.push_back({root, nullptr, kEnter, false, 0, repeats});
        while (!frames.empty()) {
            PassFrame &f = frames.back();
            if (f.repeats) {
                if (f.step == kAfterRepeat) {
                    if (!result) {
                        frames.pop_back();
                        continue;
                    }
                    ++f.repeat;
                }
                if (f.repeat < kMaxRepeats && *f.slot && gsym_status == 0) {
                    f.step = kAfterRepeat;
                    Slot slot = f.slot;
                    frames.push_back({slot, nullptr, kEnter, false, 0, false});
                } else {
                    frames.pop_back();
                }
                continue;
            }
            switch (f.step) {
            case kEnter:
                if (!*f.slot || gsym_status) {
                    result = false;
                    frames.pop_back();
                    continue;
                }
                f.node = *f.slot;
                if (left_operand_simplified(f.node)) {
                    f.step = kAfterLeft;
                    Slot left = &f.node->left.sub;
                    frames.push_back({left, nullptr, kEnter, false, 0, false});
                } else {
                    f.step = kRight;
                }
                continue;
            case kAfterLeft:
                f.changed |= result;
                f.step = kRight;
                continue;
            case kRight:
                if (right_operand_simplified(f.node)) {
                    f.step = kAfterRight;
                    Slot right = &f.node->right;
                    frames.push_back({right, nullptr, kEnter, false, 0, false});
                } else {
                    f.step = kRules;
                }
                continue;
            case kAfterRight:
                f.changed |= result;
                f.step = kRules;
                continue;
            case kRules:
                // Beyond the rules' reach a node neither changes nor repeats
                // its settled operands.
                if (beyond_rule_reach(f.node)) {
                    result = f.changed;
                    frames.pop_back();
                    continue;
                }
                f.changed |= apply_rules(f.slot, f.node->kind);
                if (f.changed && gsym_status == 0) {
                    f.step = kAfterRepeat;
                    Slot slot = f.slot;
                    frames.push_back({slot, nullptr, kEnter, false, 0, true});
                    continue;
                }
                [[fallthrough]];
            default:
                result = f.changed;
                frames.pop_back();
                continue;
            }
        }
    } catch (const std::bad_alloc &) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return false;
    }
    return result;
}

void first_pass(Slot slot) { run_pass(slot, true); }

// Turns -(a - b) into b - a, everywhere, left operands first.
void second_pass(Slot root)
{
    std::vector<Slot> pending;
    Slot slot = root;
    try {
        for (;;) {
            sym_tree *n = slot ? *slot : nullptr;
            Slot next = nullptr;
            if (n) {
                if (n->kind == SYM_NEGATE && L(n)->kind == SYM_SUBTRACT) {
                    sym_tree *difference = L(n);
                    std::swap(L(difference), R(difference));
                    *slot = difference;
                    free_shell(n);
                    next = &R(difference); // only b is visited further
                } else if (sym_has_two_operands(n->kind)) {
                    pending.push_back(&R(n));
                    next = &L(n);
                } else if (n->kind == SYM_FUNCTION_CALL) {
                    next = &R(n);
                } else if (sym_has_one_operand(n->kind)) {
                    next = &L(n);
                }
            }
            if (!next || !*next) {
                if (pending.empty())
                    return;
                next = pending.back();
                pending.pop_back();
            }
            slot = next;
        }
    } catch (const std::bad_alloc &) {
        gsym_status = SYM_OUT_OF_MEMORY;
    }
}

}  // namespace

namespace {
// Whether two nodes agree in themselves, their subtrees aside.
bool same_node(const sym_tree *a, const sym_tree *b)
{
    if (a->kind != b->kind)
        return false;
    switch (a->kind) {
    case SYM_CONSTANT:
    case SYM_ARGUMENT_VALUE:
    case SYM_ARGUMENT_DERIVATIVE: {
        const ip_pvalue *x = a->left.value, *y = b->left.value;
        if (x->type != y->type || (x->ndims > 0) != (y->ndims > 0))
            return false;
        if (x->ndims > 0)
            return sym_array_constants_equal(x, y);
        switch (x->type) {
        case SYM_INTEGER: return x->value.i == y->value.i;
        case SYM_REAL: return x->value.r == y->value.r;
        case SYM_COMPLEX: return x->value.c[0] == y->value.c[0] && x->value.c[1] == y->value.c[1];
        case SYM_POINTER: return x->value.p == y->value.p;
        case SYM_CHARACTER: return x->value.ch == y->value.ch;
        case SYM_DEFAULT_ARGUMENT: return true;
        default: return false;
        }
    }
    case SYM_VARIABLE:
    case SYM_FUNCTION_CALL:
        return a->left.entry == b->left.entry;
    default:
        return true;
    }
}
} // namespace

// Compares pair by pair along the left operands, keeping the right ones on a
// stack, so that long chains are compared without recursion.
int compare_trees(const sym_tree *a, const sym_tree *b)
{
    std::vector<std::pair<const sym_tree *, const sym_tree *>> pending;
    try {
        for (;;) {
            if (!a || !b) {
                if (a != b)
                    return 0;
            } else {
                if (!same_node(a, b))
                    return 0;
                switch (a->kind) {
                case SYM_CONSTANT: case SYM_ARGUMENT_VALUE: case SYM_ARGUMENT_DERIVATIVE: case SYM_VARIABLE:
                    break;
                case SYM_FUNCTION_CALL:
                    a = a->right;
                    b = b->right;
                    continue;
                default:
                    pending.emplace_back(a->right, b->right);
                    a = a->left.sub;
                    b = b->left.sub;
                    continue;
                }
            }
            if (pending.empty())
                return 1;
            std::tie(a, b) = pending.back();
            pending.pop_back();
        }
    } catch (const std::bad_alloc &) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return 0;
    }
}

sym_tree *_SYM_simplify_tree(sym_tree *tree, sym_entry *owner)
{
    gsym_status = 0;
    // The passes rewrite nodes in place.
    ++sym_tree_generation;
    _SYM_remove_references(tree, owner);
    sort_variable_chains(&tree);
    // A call folded to its value here is evaluated on behalf of the owner,
    // as it would be when the owner's value is asked for.
    sym_entry *kept = gSym ? gSym->entry_under_evaluation : nullptr;
    if (gSym && owner)
        gSym->entry_under_evaluation = owner;
    first_pass(&tree);
    if (gsym_status == 0)
        second_pass(&tree);
    if (gSym)
        gSym->entry_under_evaluation = kept;
    if (gsym_status == 0)
        _SYM_update_references(tree, owner);
    if (gsym_status) {
        _SYM_free_tree(tree);
        if (owner)
            owner->flags &= ~SYM_DEFINED;
        return nullptr;
    }
    return tree;
}

int sym_simplify(sym_entry *expression)
{
    gsym_status = 0;
    if (!expression)
        return 0;
    if (expression->kind != SYM_KIND_EXPRESSION)
        return gsym_status = SYM_NOT_EXPRESSION;
    if (!(expression->flags & SYM_DEFINED))
        return gsym_status = SYM_EXPRESSION_UNDEFINED;
    sym_tree *tree = _SYM_simplify_tree(expression->tree, expression);
    expression->tree = tree;
    if (gsym_status)
        return gsym_status;
    expression->flags |= SYM_DIRTY;
    if (is_const(tree) && (expression->flags & SYM_PLAIN) && !expression->derivatives &&
        !expression->derivative_of) {
        expression->kind = SYM_KIND_VARIABLE;
        sym_clear_result(&expression->value);
        sym_copy_constant(&expression->value, tree->left.value);
        expression->flags = (expression->flags & ~SYM_DIRTY) | SYM_DEFINED | SYM_VALUE_SET | SYM_BY_VALUE;
        _SYM_free_tree(tree);
        expression->tree = nullptr;
    }
    return gsym_status;
}
