// The walk that the words building a result of their input's depth share.
#pragma once
#include <vector>

#include "genfun/genfun.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"

enum class LeafWalk { Done, Missing, Interrupted, LeafFailed };

// Walks a result tree beside an input tree of the same depth, without
// recursion: at every inner level the result takes the input's independent
// values and its subnodes are created; at every leaf leaf(R, N) fills the
// result leaf R from the input leaf N (inside a change of R) and returns
// false after reporting a failure.
template <class Leaf> LeafWalk walk_leaves(ZVdataManager *manager, ZVdataNode *rtop, ZVdataNode *ntop, Leaf leaf)
{
    struct Pair {
        ZVdataNode *r, *n;
    };
    std::vector<Pair> pending{{rtop, ntop}};
    while (!pending.empty()) {
        Pair p = pending.back();
        pending.pop_back();
        if (!p.r || !p.n)
            return LeafWalk::Missing;
        if (arun_interrupt_requested())
            return LeafWalk::Interrupted;
        NodeChange change(p.r);
        if (p.n->level > 0) {
            check_indep(0, manager, p.r, p.n, nullptr);
            for (int i = ZVdataNode_point_count(p.n) - 1; i >= 0; --i)
                pending.push_back({ZVdataNode_get_subnode(p.r, i, 1), ZVdataNode_get_subnode(p.n, i, 0)});
            continue;
        }
        if (!leaf(p.r, p.n))
            return LeafWalk::LeafFailed;
    }
    return LeafWalk::Done;
}

// Walks a result tree whose leaves stand for the input's leaves or for the
// nodes just above them (a word that reduces the innermost sweep), without
// recursion: above the result's leaves the result takes the input's
// independent values and its subnodes; at each result leaf R, leaf(R, N)
// (inside a change of R) gets the input node N beside it and returns false
// to stop. A missing input subnode is passed over.
template <class Leaf> bool walk_to_result_leaves(ZVdataManager *manager, ZVdataNode *rtop, ZVdataNode *ntop, Leaf leaf)
{
    struct Pair {
        ZVdataNode *r, *n;
    };
    std::vector<Pair> pending{{rtop, ntop}};
    while (!pending.empty()) {
        Pair p = pending.back();
        pending.pop_back();
        if (!p.r || !p.n)
            continue;
        if (arun_interrupt_requested())
            return false;
        NodeChange change(p.r);
        if (p.r->level == 0) {
            if (!leaf(p.r, p.n))
                return false;
            continue;
        }
        check_indep(0, manager, p.r, p.n, nullptr);
        for (int i = ZVdataNode_point_count(p.n) - 1; i >= 0; --i)
            pending.push_back({ZVdataNode_get_subnode(p.r, i, 1), ZVdataNode_get_subnode(p.n, i, 0)});
    }
    return true;
}
