// The variable record the package's tests hand it: the package sees it only
// through the simulator's callbacks, so every test of this suite completes
// the one declaration of the package with this one definition.
#pragma once
#include <vector>

struct OpkInvar {
    double value;
    int kind;
    std::vector<double> bounds;   // empty: none
    std::vector<double> discrete; // empty: none
    std::vector<double> params;   // p0, p1 and the relative flag
};
