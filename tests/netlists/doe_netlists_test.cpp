// The design-of-experiments controller end to end: the runs of a full
// factorial over a divider, each run's factors and solution against the
// closed form, the main effects against a hand table, the summary, and the
// refusals of the component.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

std::string trimmed(const std::string &name) { return name.substr(name.find_first_not_of(' ')); }

TEST(DoeNetlists, FullFactorialOfADividerSetsEveryCornerAndRestoresTheFactors)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("doe_divider_2x2.net", &output);
    std::vector<std::map<std::string, double>> factors;
    std::vector<double> out;
    std::map<std::string, double> summary;
    for (const TextPlot &plot : plots) {
        std::string name = trimmed(plot.name);
        ASSERT_EQ(plot.points.size(), 1u) << name;
        std::map<std::string, double> values;
        for (size_t k = 0; k < plot.names.size(); ++k)
            values[plot.names[k]] = plot.points[0][k].real();
        if (name.rfind("DOEFactors ", 0) == 0)
            factors.push_back(values);
        else if (name.rfind("DC ", 0) == 0)
            out.push_back(values["out"]);
        else if (name.rfind("DOE ", 0) == 0)
            summary = values;
    }
    ASSERT_EQ(factors.size(), 4u) << output;
    ASSERT_EQ(out.size(), 5u) << output; // four runs, then the DC after the design
    // Factor A (ra, 1000 +/- 200) alternates fastest, B (rb, 1000 +/- 10 %) slower.
    const double coded[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    double effect_a = 0, effect_b = 0, interaction = 0;
    for (int run = 0; run < 4; ++run) {
        double a = coded[run][0], b = coded[run][1];
        EXPECT_EQ(factors[run]["doeindex"], run + 1);
        EXPECT_EQ(factors[run]["Acode"], a) << run;
        EXPECT_EQ(factors[run]["Bcode"], b) << run;
        double ra = 1000 + 200 * a, rb = 1000 + 100 * b;
        EXPECT_NEAR(factors[run]["ra"], ra, 1e-9) << run;
        EXPECT_NEAR(factors[run]["rb"], rb, 1e-9) << run;
        EXPECT_NEAR(out[run], rb / (ra + rb), 1e-12) << run;
        effect_a += a * out[run] / 2;
        effect_b += b * out[run] / 2;
        interaction += a * b * out[run] / 2;
    }
    // The hand table: 900/1700, 900/2100, 1100/1900, 1100/2300.
    const double y[4] = {900.0 / 1700, 900.0 / 2100, 1100.0 / 1900, 1100.0 / 2300};
    EXPECT_NEAR(effect_a, (y[1] + y[3] - y[0] - y[2]) / 2, 1e-12);
    EXPECT_NEAR(effect_b, (y[2] + y[3] - y[0] - y[1]) / 2, 1e-12);
    EXPECT_NEAR(interaction, (y[0] + y[3] - y[1] - y[2]) / 2, 1e-12);
    EXPECT_NEAR(effect_a, -0.1008, 1e-4);
    // Both factors are back at 1 kOhm for the DC after the design.
    EXPECT_NEAR(out.back(), 0.5, 1e-12);
    ASSERT_FALSE(summary.empty()) << output;
    EXPECT_EQ(summary["Type"], 2);
    EXPECT_EQ(summary["Mode"], 1);
    EXPECT_EQ(summary["NumberOfFactors"], 2);
    EXPECT_EQ(summary["NumberOfRuns"], 4);
    EXPECT_EQ(summary["Resolution"], 0);
    // The identity: factor 1 "ra" gives the word {0, 'r', 'a', 3}, factor 2
    // "rb" the word {'r', 0, 'b', 3}; their XOR.
    unsigned char first[4] = {0, 'r', 'a', 3}, second[4] = {'r', 0, 'b', 3};
    unsigned w1, w2;
    std::memcpy(&w1, first, 4);
    std::memcpy(&w2, second, 4);
    EXPECT_EQ(summary["DOEid"], double(w1 ^ w2));
}

std::string divider_with(const std::string &doe)
{
    return "rz = 0\nra = 1000\nV_Source:v1 in 0 Vdc=1\nR:r1 in out R=ra\nR:r2 out 0 R=1000\nDC:dc1\n"
           "DOE:doe1 SimInstanceName=\"dc1\" " +
           doe + "\n";
}

// Refusals at creation end the run before anything is simulated; failures
// of the set-up and of the run end it with errors, naming the component.
TEST(DoeNetlists, RefusalsNameTheComponent)
{
    struct Case {
        const char *parameters;
        const char *message;
        bool at_creation;
    };
    const Case cases[] = {
        {"FactorName[1]=\"ra\" FactorName[1]=\"rb\" Type=2 Mode=1",
         "`doe1':  Expected only one occurrence of parameter 'FactorName'.", true},
        {"FactorName[1]=\"ra\" FactorTol[1]=5 FactorDeltaAbsolute[1]=3 Type=2 Mode=1",
         "`doe1':  Both percent and absolute deltas specified for factor `ra'.", true},
        {"FactorName[1]=\"ra\" FactorTol[1]=5 Mode=1", "`doe1':  Type of experimental design not specified", true},
        {"FactorName[1]=\"ra\" FactorTol[1]=5 Type=2", "`doe1':  Mode of experimental design not specified", true},
        {"FactorTol[2]=5 Type=2 Mode=1", "`doe1':  No name given to factor B.", true},
        {"FactorName[1]=\"ra\" FactorTol[1]=0 Type=2 Mode=1", "`doe1':  Value of `FactorTol' should be nonzero.",
         true},
        {"FactorName[1]=\"zz\" FactorTol[1]=5 Type=2 Mode=1",
         "Error detected by ZVKELVOSIM in DOE simulation `doe1' during circuit set up.\n    Cannot find `zz'.", false},
        {"FactorName[1]=\"ra\" FactorTol[1]=5 Type=2 Mode=9",
         "    Unknown mode (Mode=9) for screening design.  The modes are\n\t1:  all effects\n", false},
        {"FactorName[1]=\"rz\" FactorTol[1]=5 Type=2 Mode=1",
         "    Factor `rz' has a zero nominal value.  Use FactorDeltaAbsolute instead\n\tof FactorDeltaPercent to "
         "specify the range.",
         false},
    };
    for (const Case &c : cases) {
        if (c.at_creation) {
            expect_text_refused(divider_with(c.parameters), c.message, c.parameters);
            continue;
        }
        NetlistRun run;
        run_netlist_text(divider_with(c.parameters), "-N", run);
        EXPECT_EQ(run.status, 1) << c.parameters << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.parameters << "\n" << run.out;
        EXPECT_NE(run.out.find("Simulation finished with errors."), std::string::npos) << run.out;
    }
}

} // namespace
