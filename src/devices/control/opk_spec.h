// OptimGoal and YieldSpec: the goals of a nominal optimisation and the
// specifications of a yield analysis, each an expression over the results of
// one analysis with the bounds it must keep, a weight, and the ranges of
// swept variables inside which the bounds apply.
#pragma once

#include <string>
#include <vector>

struct Analysis;
struct InstKnot;
struct MeasRecord;

struct OpkGoalRange {
    std::string name;
    double minimum = 0, maximum = 0;
    bool minimum_given = false, maximum_given = false;
};

enum OpkSpecFlags { kSpecMin = 1, kSpecMax = 2, kSpecRangeMin = 4, kSpecRangeMax = 8 };

struct OpkSpec {
    std::string expression;      // the Expr text
    std::string analysis_name;   // SimInstanceName
    double minimum = 0, maximum = 0;
    OpkGoalRange range;          // RangeVar without index (empty name: none)
    std::vector<OpkGoalRange> indexed_ranges;
    int save = 1;
    Analysis *analysis = nullptr; // resolved at set-up
    MeasRecord *first_residual = nullptr;
    int flags = 0;
    double weight = 1.0;
    bool weight_given = false;
};

// The instances of OptimGoal (yield false) or YieldSpec (true) of the
// circuit whose set-up resolved them, in instance order.
std::vector<InstKnot *> opk_spec_instances(bool yield);
OpkSpec *opk_spec_of(const InstKnot *instance);
