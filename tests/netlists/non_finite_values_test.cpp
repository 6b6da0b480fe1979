// Whole runs on netlists whose device, model, analysis or option values
// evaluate to an infinite or undefined number: each is refused with the
// owner and the parameter named, and the run ends with errors instead of
// simulating an open circuit or failing later to converge.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "netlist_run.h"

namespace {

void run_text(const std::string &text, NetlistRun &run) { run_netlist_text(text, "-N", run); }

} // namespace

TEST(NonFiniteValues, AreRefusedNamingTheOwnerAndTheParameter)
{
    const std::string source = "V_Source:v1 1 0 Vdc=1\n";
    struct Case {
        const char *what;
        std::string netlist;
        const char *message;
    };
    const Case cases[] = {
        // 1e400 overflows to infinity when it is read: the resistor would be open.
        {"written infinity", source + "R:r1 1 0 R=1e400\nDC:dc1\n", "`r1':  Value of `R' should be a finite number."},
        // A global set to a written infinity was a syntax error of its own
        // definition, with no line; the value is refused where it is used.
        {"global written infinity", "x=1e400\n" + source + "R:r1 1 0 R=x\nDC:dc1\n",
         "at, or just before, line 3.\n    `r1':  Value of `R' should be a finite number."},
        {"expression overflowing", "x=1e308\n" + source + "R:r1 1 0 R=x*10\nDC:dc1\n",
         "`r1':  Value of `R' should be a finite number."},
        // sin of infinity is not a number.
        {"undefined number", "x=1e308\n" + source + "R:r1 1 0 R=sin(x*10)\nDC:dc1\n",
         "`r1':  Value of `R' should be a finite number."},
        {"model parameter", "model ra R_Model R=1e400\n" + source + "ra:r1 1 0\nDC:dc1\n",
         "`ra':  Value of `R' should be a finite number."},
        {"indexed analysis parameter", source + "R:r1 1 0 R=1\nNodeSet:ns1 NodeName[1]=\"1\" V[1]=1e400\nDC:dc1\n",
         "`ns1':  Value of `V[1]' should be a finite number."},
        {"option temperature", "Options:o1 Temp=1e400\n" + source + "R:r1 1 0 R=1\nDC:dc1\n",
         "`o1':  Value of `Temp' should be a finite number."},
    };
    for (const Case &c : cases)
        expect_text_refused(c.netlist, c.message, c.what);
}

// The sweep's second point makes the resistance 2 * 1e308, beyond the largest
// double: that point is refused and the run ends with errors.
TEST(NonFiniteValues, AValueSweptToInfinityIsAnError)
{
    NetlistRun run;
    run_text("rl=1\nV_Source:v1 1 0 Vdc=1\nR:r1 1 0 R=rl*1e308\nSweepPlan:plan1 Start=1 Stop=3 Step=1\nDC:dc1\n"
             "ParamSweep:sweep1 SweepVar=\"rl\" SweepPlan=\"plan1\" SimInstanceName=\"dc1\"\n",
             run);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("`r1':  Value of `R' should be a finite number."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Simulation finished with errors."), std::string::npos) << run.out;
}
