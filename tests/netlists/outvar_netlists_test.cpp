// Whole runs with output variables that do not exist or are no real number:
// each is named once and the run goes on.
#include <gtest/gtest.h>

#include <string>

#include "netlist_run.h"

// An unknown OutVar is dropped with a warning and the run goes on to the
// next analysis; a complex value keeps its real part and a string writes 0.
TEST(OutVarNetlists, OutputVariablesThatAreNoRealNumberAreNamed)
{
    expect_run({"dc_outvar_kinds.net", 0,
                {"    Unknown variable or parameter `nosuch' ignored.\n", "    Output variable `cx' is complex valued.\n",
                 "    Output variable `label' does not evaluate to a real or complex number.\n"},
                {"does not exist"}});
    NetlistRun run;
    run_netlist("dc_outvar_kinds.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    std::string raw = run.file("out.raw");
    // Two plots: dc1 with its three output variables, then dc2.
    size_t first = raw.find("Plotname:"), second = raw.find("Plotname:", first + 1);
    ASSERT_NE(second, std::string::npos) << raw;
    std::string dc1 = raw.substr(first, second - first);
    for (const char *name : {"\tgain\t", "\tcx\t", "\tlabel\t"})
        EXPECT_NE(dc1.find(name), std::string::npos) << name << "\n" << dc1;
    EXPECT_EQ(dc1.find("nosuch"), std::string::npos) << dc1;
    EXPECT_NE(raw.find("dc2", second), std::string::npos) << raw;
}
