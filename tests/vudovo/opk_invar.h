// The variable record the package's tests hand it: the package sees it only
// through the simulator's callbacks, so every test of this suite completes
// the one declaration of the package with this one definition.
#pragma once
#include <vector>

#include "vudovo/vudovo.h"

struct OpkInvar {
    double value;
    int kind;
    std::vector<double> bounds;   // empty: none
    std::vector<double> discrete; // empty: none
    std::vector<double> params;   // p0, p1 and the relative flag
};

// The callbacks' answers for a variable: its bounds (null without), and its
// list of discrete values with their count (null without), each a copy the
// package owns.
inline double *opk_bounds_of(const OpkInvar *v)
{
    if (v->bounds.empty())
        return nullptr;
    auto *p = static_cast<double *>(OPK_alloc(2, sizeof(double)));
    p[0] = v->bounds[0];
    p[1] = v->bounds[1];
    return p;
}
// The distribution parameters {p0, p1, relative flag} (null without).
inline double *opk_params_of(const OpkInvar *v)
{
    if (v->params.empty())
        return nullptr;
    auto *p = static_cast<double *>(OPK_alloc(3, sizeof(double)));
    p[0] = v->params[0];
    p[1] = v->params[1];
    *reinterpret_cast<int *>(p + 2) = (int)v->params[2];
    return p;
}
inline double *opk_discrete_of(const OpkInvar *v, int *count)
{
    *count = (int)v->discrete.size();
    if (v->discrete.empty())
        return nullptr;
    auto *p = static_cast<double *>(OPK_alloc(*count, sizeof(double)));
    for (int i = 0; i < *count; ++i)
        p[i] = v->discrete[(size_t)i];
    return p;
}
