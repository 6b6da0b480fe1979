// A flattened form of one expression entry: the tree walk's steps written
// out once as an instruction list and run by a loop, for expressions that a
// device evaluates many times (at every Newton iteration and once more per
// finite-difference perturbation). Evaluating through it is sym_evaluate of
// the entry: the same operations in the same order on the same records, the
// same calls with the same argument records and engine state (entry and node
// under evaluation, call stack, argument attribute, always-dirty
// accumulator, evaluation depth), the same caching, so every value, status
// and side effect is the tree walk's. The list is remade when the tree, or
// anything a tree refers to, may have changed (sym_tree_generation); trees
// holding forms it does not write out (array members, contexts, argument
// values, calls folded from constant arguments) or nested deeper than
// kSymFlatMostDepth keep the tree walk.
#pragma once

#include <memory>

#include "sym/sym.h"

constexpr int kSymFlatMostDepth = 200;
constexpr int kSymFlatMostPerturbations = 16;

struct SymFlatProgram;

// The calls of an expression that the expression's owner answers itself, in
// place of the function: a device whose own services the function reads
// knows what it would give. The owner names the calls it answers when the
// scalar form is made (and again whenever the form is remade), and answers
// each at every evaluation, with no side effect.
class SymFlatCalls {
public:
    // Call number `slot` of the expression (numbered from 0 in evaluation
    // order) is of `function` with `count` arguments; `constants[k]` is the
    // record of a constant argument, null for one naming an entry. True: the
    // owner answers this call.
    virtual bool bind(int slot, const sym_entry *function, int count, const ip_pvalue *const *constants) = 0;
    // The real scalar that call `slot` gives now, or false when the function
    // has to run (the evaluation then goes the whole way).
    virtual bool answer(int slot, double *value) = 0;
    // What call `slot` would give under each of `count` perturbations of
    // the owner's state (values[j], see evaluate_scalar_perturbed); false:
    // it cannot tell.
    virtual bool perturbed_answers(int /*slot*/, int /*count*/, double * /*values*/) { return false; }

protected:
    ~SymFlatCalls() = default;
};

class SymFlatExpression {
public:
    SymFlatExpression();
    explicit SymFlatExpression(sym_entry *expression);
    ~SymFlatExpression();
    SymFlatExpression(SymFlatExpression &&other) noexcept;
    SymFlatExpression &operator=(SymFlatExpression &&other) noexcept;
    SymFlatExpression(const SymFlatExpression &) = delete;
    SymFlatExpression &operator=(const SymFlatExpression &) = delete;

    sym_entry *entry() const { return entry_; }
    // sym_evaluate(result, entry()).
    int evaluate(ip_pvalue *result);
    // Whether the last evaluation ran the instruction list (false: the tree
    // walk, for a tree that is not written out or a nested evaluation).
    bool flattened() const { return flattened_; }
    // evaluate(result), taking the calls `calls` answers from it, for an
    // expression of real and integer scalar constants, the arithmetic of two
    // scalars that gives no status, the negation of a real and answered
    // calls whose arguments are constants or set variables: the same result
    // record, status, caching and engine state as evaluate() leaves, without
    // running the functions. Any other expression, and an evaluation where
    // an operation or a call leaves that ground, runs evaluate(). One owner
    // answers the calls of an expression at every evaluation.
    int evaluate_scalar(ip_pvalue *result, SymFlatCalls &calls);
    // In one pass, what evaluate_scalar gives now (*value) and then under
    // each of `count` perturbations of the owner's state, one after the
    // other (values[j]; the calls answer by perturbed_answers): every step
    // that depends on no call whose answer the perturbation moves keeps its
    // value, and the others do the same operations on the same operands as
    // the separate evaluations. The engine is left as those evaluations
    // leave it. It is done only for an expression whose every evaluation
    // runs (one that meets something always dirty, so none is cached) and
    // at most kSymFlatMostPerturbations perturbations; false where it is
    // not done, with nothing changed.
    bool evaluate_scalar_perturbed(double *value, int count, double *values, SymFlatCalls &calls);

private:
    void remake();
    SymFlatProgram *scalar_program(SymFlatCalls &calls);
    SymFlatProgram *make_scalar_program(SymFlatCalls &calls);
    void leave_scalar(ip_pvalue *result, double value, bool dirty);

    sym_entry *entry_ = nullptr;
    std::unique_ptr<SymFlatProgram> program_;
    unsigned generation_ = 0;
    bool made_ = false;
    bool flattened_ = false;
};
