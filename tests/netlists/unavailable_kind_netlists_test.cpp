// A netlist that uses a device kind not built yet ends the run with the
// kind's one message, naming the instance and the line, whatever parameters
// it gives the instance.
#include "netlist_run.h"

TEST(UnavailableKind, EndsTheRunNamingTheInstanceAndLine)
{
    NetlistRun run;
    run_netlist("unavailable_kind.net", "", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("`Connector' is not available in this build."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("q1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("line 4"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("not a valid parameter"), std::string::npos) << run.out;
}

TEST(UnavailableKind, AModelCardOfTheKindGetsTheSameMessage)
{
    NetlistRun run;
    run_netlist("unavailable_kind_model.net", "", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("`Connector' is not available in this build."), std::string::npos) << run.out;
    // The parser places the statement at, or just before, the line it had read on to.
    EXPECT_NE(run.out.find("Model `QM'"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("unavailable_kind_model.net' at, or just before, line"), std::string::npos) << run.out;
}
