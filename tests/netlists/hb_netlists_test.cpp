// Whole runs of the program on harmonic-balance netlists: the analysis
// component is read with its checks, and a run never ends as a success
// without its spectra.
#include <gtest/gtest.h>

#include <string>

#include "netlist_run.h"

TEST(HbNetlists, RefusalsAndUnsolvedRunsEndWithAnError)
{
    struct Case {
        const char *netlist;
        const char *message;
    } cases[] = {
        {"hb_too_many_fundamentals.net", "Index of `Freq' is above the 12 fundamentals an analysis may have."},
        {"hb_two_tone_divider.net", "HB analysis `hb1': the harmonic-balance solve is not available in this build."},
        {"hb_misspelt_plan.net", "No SweepPlan instances found.  Sweep is disabled."},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist(c.netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
        EXPECT_NE(run.status, 0) << c.netlist << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        // Neither closing line of a successful run.
        EXPECT_EQ(run.out.find("Simulation finished."), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Simulation finished:"), std::string::npos) << run.out;
    }
}
