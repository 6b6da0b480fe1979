// Goal: one goal of the older optimiser, an expression evaluated on the
// results of one analysis with either a desired range (Min/Max) or a good
// value and one or two bad values (Good/Bad), a weight, a linear or
// quadratic cost, and an optional range variable limiting the points where
// the goal counts.
#pragma once

#include <string>
#include <vector>

#include "parser/hierarchy.h"

struct InstKnot;

struct OptGoal {
    std::string goal;          // the Goal text
    double good = 0, bad = 0, bad2 = 0;
    int bad2_given = 0;
    double minimum = 0, maximum = 0;
    int minimum_given = 0, maximum_given = 0;
    double weight = 1.0;
    double scale = 0;          // divisor of a Min/Max goal's error, set at set-up
    int linear = 1;            // 0: quadratic cost
    std::string analysis_name;
    ceh_id analysis{};         // resolved at set-up
    std::string range_var;
    ceh_id range_id{};         // resolved at set-up when a RangeVar is given
    int range_min_given = 0, range_max_given = 0;
    double range_min = 0, range_max = 0;
    InstKnot *owner = nullptr;
    // Reading state: which forms were given.
    int good_given = 0, bad_given = 0;
    bool analysis_resolved = false, range_resolved = false;
};

// The Goal instances of the circuit that hold a record, in instance order.
std::vector<InstKnot *> old_goal_instances();
OptGoal *old_goal_of(const InstKnot *instance);
