// Whole runs on netlists that nest as deep as a hostile or generated input
// can: long sums, products and argument lists (which are not nesting), a
// long chain of variables each reading the one before, and a deep
// subcircuit hierarchy. Within the limits they solve; beyond
// them they are refused with a message naming the file and line, where they
// used to overflow the stack and die without a word.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "netlist_run.h"

namespace {

// Writes `text` as a netlist into a folder of its own and runs it, keeping
// the rawfile's first point.
void run_text(const std::string &text, NetlistRun &run, std::map<std::string, double> *point = nullptr)
{
    run_netlist_text(text, "-N -r out.raw", run);
    if (!point || run.status != 0)
        return;
    std::vector<std::string> names;
    std::vector<std::vector<double>> points = binary_points<double>(run.file("out.raw"), &names);
    for (size_t i = 0; !points.empty() && i < names.size(); ++i)
        (*point)[names[i]] = points.front()[i];
}

// 1 V across a resistor R=`value`, after the lines in `before`.
std::string one_resistor(const std::string &before, const std::string &value)
{
    return before + "V_Source:v1 a 0 Vdc=1\nR:r1 a 0 R=" + value + "\nDC:dc1\n";
}

// `terms` ones added up.
std::string sum_of_ones(int terms)
{
    std::string sum = "1";
    for (int i = 1; i < terms; ++i)
        sum += "+1";
    return sum;
}

// pwl(at, 0, 1, 1, 2, ...): `points` points of a waveform rising by one per
// step from 1, read at `at`.
std::string waveform(int points, double at)
{
    std::string text = "pwl(" + std::to_string(at);
    for (int i = 0; i < points; ++i)
        text += ", " + std::to_string(i) + ", " + std::to_string(i + 1);
    return text + ")";
}

// `count` variables x_i = 1 and their sum (or, with '*', 7 times their
// product) as one flat chain over distinct names, which the engine keeps as
// a chain rather than folding.
std::string distinct_chain(int count, char op)
{
    std::string text, chain = op == '*' ? "7" : "x0";
    for (int i = 0; i < count; ++i) {
        text += "x" + std::to_string(i) + " = 1\n";
        if (op == '*' || i > 0)
            chain += op + ("x" + std::to_string(i));
    }
    return text + "big = " + chain + "\n";
}

// p = 2, `count` variables x_i = 1 and s = p*p + 3*p + x0 + ... + p, one chain.
std::string sum_with_p(int count)
{
    std::string text = "p = 2\n", sum = "s = p*p + 3*p";
    for (int i = 0; i < count; ++i) {
        text += "x" + std::to_string(i) + " = 1\n";
        sum += "+x" + std::to_string(i);
    }
    return text + sum + "+p\n";
}

// Sums and products that nest, each inside the next: (((1)*1+1)*1+1)...
// `levels` deep.
std::string alternating(int levels)
{
    std::string text = "1";
    for (int i = 0; i < levels / 2; ++i)
        text = "(" + text + ")*1+1";
    return text;
}

// x0 = 1 and x_i = x_{i-1} + 1: the last of `count` variables is `count`.
std::string chain(int count)
{
    std::string text = "x0 = 1\n";
    for (int i = 1; i < count; ++i)
        text += "x" + std::to_string(i) + " = x" + std::to_string(i - 1) + " + 1\n";
    return text;
}

// `levels` subcircuits, each calling the one below; the lowest holds the
// resistor. The top call is on line levels * 3 + 2.
std::string hierarchy(int levels)
{
    std::string text = "define c0 (a b)\nR:r1 a b R=2\nend c0\n";
    for (int i = 1; i < levels; ++i)
        text += "define c" + std::to_string(i) + " (a b)\nc" + std::to_string(i - 1) + ":x a b\nend c" +
                std::to_string(i) + "\n";
    return text + "V_Source:v1 a 0 Vdc=1\nc" + std::to_string(levels - 1) + ":top a 0\nDC:dc1\n";
}

} // namespace

TEST(DeepInput, NestingWithinTheLimitsSolves)
{
    struct Case {
        const char *what;
        std::string netlist;
        double ohms;
    };
    const Case cases[] = {
        {"a sum of 900 terms", one_resistor("", sum_of_ones(900)), 900.0},
        // A flat sum or product is not nesting, however long.
        {"a sum of 300,000 terms", one_resistor("big = " + sum_of_ones(300000) + "\n", "big"), 300000.0},
        {"a sum of 100,000 distinct variables", one_resistor(distinct_chain(100000, '+'), "big"), 100000.0},
        {"a product of 100,000 distinct variables", one_resistor(distinct_chain(100000, '*'), "big"), 7.0},
        // d/dp (p^2 + 3p + x0 + ... + p) = 2p + 4 = 8 at p = 2, through the
        // derivative of the whole chain.
        {"the derivative of a sum of 100,000 terms", one_resistor(sum_with_p(100000), "deriv(\"s\", \"p\")"),
         8.0},
        {"a chain of 1,500 variables", one_resistor(chain(1500), "x1499"), 1500.0},
        {"a hierarchy 500 levels deep", hierarchy(500), 2.0},
        // An argument list is not nesting: a measured waveform of 100,000
        // points, in a netlist variable and in the parameter itself.
        {"a pwl of 100,000 points in a variable", one_resistor("w = " + waveform(100000, 1000.5) + "\n", "w"),
         1001.5},
        {"a pwl of 100,000 points", one_resistor("", waveform(100000, 99998.25)), 99999.25},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        std::map<std::string, double> point;
        run_text(c.netlist, run, &point);
        ASSERT_EQ(run.status, 0) << c.what << "\n" << run.out;
        ASSERT_TRUE(point.count("v1.i")) << c.what;
        // The source's current flows out of its positive terminal: -1 V / R.
        EXPECT_NEAR(point["v1.i"], -1.0 / c.ohms, 1e-12) << c.what;
    }
}

TEST(DeepInput, NestingBeyondTheLimitsIsRefusedAtItsLine)
{
    struct Case {
        const char *what;
        std::string netlist;
        std::string message;
    };
    const Case cases[] = {
        {"sums and products nested 1,500 levels deep", one_resistor("big = " + alternating(1500) + "\n", "big"),
         "line 1.\n    Expression nested more than 1000 levels deep."},
        // Reported at the resistor that reads the last variable.
        {"a chain of 32,000 variables", one_resistor(chain(32000), "x31999"),
         "line 32002.\n    While evaluating expression `r1.R':\n        expressions nested too deeply."},
        // The call 500 levels down is c199's, written inside c200.
        {"a hierarchy 700 levels deep", hierarchy(700),
         "line 602.\n    Subcircuit calls nested more than 500 levels deep: `c199' is not expanded."},
        // Far deeper than the flattener expands: the same message, where the
        // search for an analysis used to recurse once per level and overflow.
        {"a hierarchy 300,000 levels deep", hierarchy(300000),
         "line 898502.\n    Subcircuit calls nested more than 500 levels deep: `c299499' is not expanded."},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_text(c.netlist, run);
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.out.substr(0, 2000);
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.what << "\n" << run.out.substr(0, 2000);
        EXPECT_NE(run.out.find("terminated due to an error."), std::string::npos) << c.what;
    }
}
