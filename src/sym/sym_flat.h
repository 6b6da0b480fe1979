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

struct SymFlatProgram;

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

private:
    void remake();

    sym_entry *entry_ = nullptr;
    std::unique_ptr<SymFlatProgram> program_;
    unsigned generation_ = 0;
    bool made_ = false;
    bool flattened_ = false;
};
