// Whole runs with sweeps a careless hand could write: plans that cannot be
// expanded, controllers that name each other, plans named with a typing
// error. Each run says what is wrong, and its exit status agrees.
#include <gtest/gtest.h>

#include "netlist_run.h"

// A plan that cannot be expanded, or a ring of controllers, used to run one
// point (or nothing) without a word.
TEST(SweepChecksNetlists, SweepsThatCannotRunAreRefused)
{
    const RunExpectation cases[] = {
        {"dc_sweep_plan_infinite_stop.net", 1, {"`plan1':  Value of `Stop' should be a finite number."}, {}},
        {"dc_sweep_plan_zero_step.net", 1, {"`plan1':  `Step' is zero."}, {}},
        {"param_sweep_cycle.net", 1, {"ParamSweep `s2' refers to itself through other controllers."}, {}},
    };
    for (const RunExpectation &e : cases)
        expect_run(e);
}

// A plan that is not there is named, as DC names it, and the run goes on at
// the one frequency.
TEST(SweepChecksNetlists, MisspeltPlansAreNamed)
{
    for (const char *netlist : {"ac_misspelt_plan.net", "sparam_misspelt_plan.net"})
        expect_run({netlist, 0, {"    No SweepPlan instances found.  Sweep is disabled.\n"}, {}});
}
