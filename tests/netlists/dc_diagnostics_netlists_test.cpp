// Whole DC runs whose point is what the program reports: the failure report
// that names where the circuit does not settle.
#include <gtest/gtest.h>

#include <string>

#include "netlist_run.h"

namespace {

// Node 2 has no operating point (the element draws more than the feed can
// supply); every strategy fails, the last by running out of arc-length steps,
// and the report still names the node that runs away.
TEST(DcDiagnosticsNetlists, NoConvergenceNamesTheFailingNode)
{
    std::string output;
    std::string raw = run_netlist("dc_no_convergence.net", &output);
    EXPECT_TRUE(raw.empty());
    EXPECT_NE(output.find("Step limit exceeded.\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\n Error: Circuit fails to converge at node `2'"), std::string::npos) << output;
}

} // namespace
