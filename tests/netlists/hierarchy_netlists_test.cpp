// Whole runs of the program on netlists with subcircuit hierarchy and with
// netlist faults: the rawfile holds the hand-solved operating point, and a
// faulty netlist stops after the step that found the fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

// Plain, and under the allocator's checks: every block walked at each request,
// new blocks filled with 0x5c and freed ones with 0xdd, so a record read after
// the parser let its memory go (names, parameters, the hierarchy's values)
// would give garbage instead of the operating point.
TEST(HierarchyNetlists, NestedDividerSolvesToTheHandAnalysis)
{
    for (bool checked : {false, true}) {
        if (checked) {
            setenv("_ZV_VRT_MALLOC", "s", 1);
            setenv("_ZV_VRT_MALLOC_FILL_BYTE", "5c", 1);
            setenv("_ZV_VRT_MALLOC_FREE_FILL_BYTE", "dd", 1);
        }
        NetlistRun run;
        run_netlist("nested_divider.net", "-N -r out.raw", run);
        unsetenv("_ZV_VRT_MALLOC");
        unsetenv("_ZV_VRT_MALLOC_FILL_BYTE");
        unsetenv("_ZV_VRT_MALLOC_FREE_FILL_BYTE");
        ASSERT_EQ(run.status, 0) << checked << run.out << run.err;
        std::map<std::string, double> v = binary_first_point(run.file("out.raw"));
        // top1 is 100 + 200 + 50 + 100 ohms, top2 twice that: 1350 ohms across 3 V.
        double current = 3.0 / 1350.0;
        struct Expected {
            const char *node;
            double volts;
        };
        const Expected expected[] = {
            {"in", 3.0},
            {"out", 900.0 * current},
            {"top1.mid", 3.0 - 300.0 * current},
            {"top1.x1.m", 3.0 - 100.0 * current},
            {"top1.x2.m", 3.0 - 350.0 * current},
            {"top2.mid", 600.0 * current - 300.0 * current},
            {"top2.x1.m", 900.0 * current - 200.0 * current},
            {"top2.x2.m", 200.0 * current},
        };
        for (const Expected &e : expected) {
            ASSERT_TRUE(v.count(e.node)) << e.node << " checked " << checked;
            EXPECT_NEAR(v[e.node], e.volts, 1e-9) << e.node << " checked " << checked;
        }
        EXPECT_NEAR(v["v1.i"], -current, 1e-12) << checked;
    }
}

TEST(HierarchyNetlists, TopologyFaultsAreReportedBeforeTheAnalysis)
{
    NetlistRun run;
    run_netlist("topology_warning.net", "-N -r -", run);
    size_t warning = run.out.find("Node `2' has only one device attached to it.");
    ASSERT_NE(warning, std::string::npos) << run.out;
    size_t analysis = run.out.find("DC dc1");
    ASSERT_NE(analysis, std::string::npos) << run.out;
    EXPECT_LT(warning, analysis);
    EXPECT_EQ(run.status, 0) << run.out;
}

TEST(HierarchyNetlists, AnUndefinedKindStopsTheRunAfterFlattening)
{
    NetlistRun run;
    run_netlist("undefined_model.net", "-N -r -", run);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("`x9' is an instance of an undefined model `nosuchkind'."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("DC dc1"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("terminated due to an error"), std::string::npos) << run.err;
}

TEST(HierarchyNetlists, ASweptVariableReachesTheSourceThatReadsIt)
{
    NetlistRun run;
    run_netlist("variable_sweep.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::map<std::string, double>> points = binary_named_points(run.file("out.raw"));
    ASSERT_EQ(points.size(), 3u);
    for (size_t i = 0; i < points.size(); ++i) {
        double vin = 1.0 + static_cast<double>(i);
        EXPECT_DOUBLE_EQ(points[i]["vin"], vin);
        EXPECT_NEAR(points[i]["1"], vin, 1e-12);
        EXPECT_NEAR(points[i]["2"], vin / 2, 1e-12); // two equal resistors
    }
}
