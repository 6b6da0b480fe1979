// Whole runs of the program on netlists that stress the front end: statements
// and scopes wider than 16-bit counts, include trees that multiply, a netlist
// on standard input, and the messages of netlist faults, which name the file
// and line and nothing the user did not write.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// A folder of generated netlists that lives as long as the test.
struct NetlistFolder {
    std::string path = make_scratch_dir("front_end_");
    ~NetlistFolder()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string write(const std::string &name, const std::string &text) const
    {
        std::ofstream(path + "/" + name, std::ios::binary) << text;
        return path + "/" + name;
    }
};

// "prefix1 prefix2 ... prefixN", each followed by `suffix`.
std::string numbered(const char *prefix, int count, const char *suffix = "")
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += std::string(prefix) + std::to_string(i) + suffix + " ";
    return text;
}

// 10 V across two equal resistors: the middle node is at 5 V whatever the
// width of the statements that build the divider.
struct WideCase {
    const char *name;
    std::string netlist;
};

std::vector<WideCase> wide_cases()
{
    constexpr int kWide = 40000;    // past 32,767: a negative 16-bit count
    constexpr int kWrapped = 65537; // wraps to 1 in 16 bits
    std::vector<WideCase> cases;
    // A definition and a call with 40,000 terminals, all but the last tied
    // to the source.
    std::string ties;
    for (int i = 1; i < kWide; ++i)
        ties += "in ";
    cases.push_back({"terminals and nodes of one call",
                     "define wide (" + numbered("t", kWide) + ")\nR:r1 t1 t" + std::to_string(kWide) +
                         " R=1k\nend wide\nV_Source:v1 in 0 Vdc=10\nwide:x1 " + ties +
                         "mid\nR:r2 mid 0 R=1k\nDC:dc1\n"});
    // A definition with 65,537 parameters of which the call sets the last.
    cases.push_back({"parameters of a definition",
                     "define div (a b)\nparameters " + numbered("p", kWrapped, "=1") +
                         "\nR:r1 a b R=p" + std::to_string(kWrapped) + "\nend div\nV_Source:v1 in 0 Vdc=10\n" +
                         "div:x1 in mid p" + std::to_string(kWrapped) + "=1k\nR:r2 mid 0 R=1k\nDC:dc1\n"});
    // 40,000 netlist variables in the top scope; the resistor reads the last.
    std::string variables;
    for (int i = 1; i <= kWide; ++i)
        variables += "v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    cases.push_back({"variables of one scope", variables + "V_Source:v1 in 0 Vdc=10\nR:r1 in mid R=v" +
                                                   std::to_string(kWide) + "\nR:r2 mid 0 R=" +
                                                   std::to_string(kWide) + "\nDC:dc1\n"});
    return cases;
}

// Runs the program on a netlist file of `folder` and returns its output.
std::string run_failing(const NetlistFolder &folder, const std::string &name, const std::string &text,
                        NetlistRun &run)
{
    folder.write(name, text);
    run_netlist(name.c_str(), "-N -r out.raw", run, folder.path, true);
    EXPECT_EQ(run.status, 1) << run.out;
    return run.out;
}

} // namespace

TEST(FrontEndNetlists, StatementsWiderThanSixteenBitsKeepEveryItem)
{
    for (const WideCase &c : wide_cases()) {
        SCOPED_TRACE(c.name);
        NetlistFolder folder;
        folder.write("wide.net", c.netlist);
        NetlistRun run;
        run_netlist("wide.net", "-N -r out.raw", run, folder.path, true);
        ASSERT_EQ(run.status, 0) << run.out.substr(0, 4000);
        std::map<std::string, double> v = binary_first_point(run.file("out.raw"));
        ASSERT_TRUE(v.count("mid")) << run.out.substr(0, 4000);
        EXPECT_NEAR(v["mid"], 5.0, 1e-9);
    }
}

TEST(FrontEndNetlists, AFunctionWiderThanTheEngineTakesIsRefusedWithItsLine)
{
    NetlistFolder folder;
    std::string arguments;
    for (int i = 1; i <= 16384; ++i)
        arguments += (i > 1 ? "," : "") + std::string("a") + std::to_string(i);
    NetlistRun run;
    std::string out = run_failing(folder, "function.net",
                                  "V_Source:v1 in 0 Vdc=1\nf(" + arguments + ") = a1\nR:r1 in 0 R=f(1)\nDC:dc1\n", run);
    EXPECT_NE(out.find("In file `function.net' at, or just before, line 2."), std::string::npos) << out;
    EXPECT_NE(out.find("Function `f' has 16384 arguments; at most 16383 are allowed."), std::string::npos) << out;
}

// 31 files, each including the next one twice, would read 2^31 files.
TEST(FrontEndNetlists, AnIncludeTreeThatMultipliesStopsWithAMessage)
{
    NetlistFolder folder;
    for (int i = 0; i < 31; ++i) {
        std::string next = folder.path + "/f" + std::to_string(i + 1) + ".net";
        folder.write("f" + std::to_string(i) + ".net",
                     i == 30 ? "; leaf\n" : "#include \"" + next + "\"\n#include \"" + next + "\"\n");
    }
    NetlistRun run;
    std::string out =
        run_failing(folder, "tree.net",
                    "#include \"" + folder.path + "/f0.net\"\nV_Source:v1 in 0 Vdc=1\nR:r1 in 0 R=1\nDC:dc1\n", run);
    EXPECT_NE(out.find("More than 50000 files and library components read in one run"), std::string::npos)
        << out.substr(0, 4000);
    // The message names the file and line of the include that went past the limit.
    EXPECT_NE(out.find("in file `" + folder.path + "/f"), std::string::npos) << out.substr(0, 4000);
}

TEST(FrontEndNetlists, ANetlistOnStandardInputIsRead)
{
    NetlistFolder folder;
    folder.write("divider.net", "V_Source:v1 in 0 Vdc=10\nR:r1 in mid R=1k\nR:r2 mid 0 R=3k\nDC:dc1\n");
    std::string command = "cd '" + folder.path + "' && '" + ZV_PROGRAM_PATH +
                          "' -N -r out.raw < divider.net > out.txt 2>&1";
    int raw = std::system(command.c_str());
    std::string out = slurp(folder.path + "/out.txt");
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << out;
    std::map<std::string, double> v = binary_first_point(slurp(folder.path + "/out.raw"));
    ASSERT_TRUE(v.count("mid")) << out;
    EXPECT_NEAR(v["mid"], 7.5, 1e-9); // 10 V * 3k / 4k
}

TEST(FrontEndNetlists, MessagesNameTheFileAndLineAndOnlyWrittenNames)
{
    NetlistFolder folder;
    struct Case {
        const char *file;
        std::string netlist;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    };
    const std::string source = "V_Source:v1 in 0 Vdc=10\n";
    std::string deep(12000, '(');
    deep += "1" + std::string(12000, ')');
    const Case cases[] = {
        {"bare.net", source + "R:R1 in 0 R=x\nDC:DC1\n",
         {"In file `bare.net' at, or just before, line 2.\n    Undefined parameter `x' used by `R1.R'.\n"},
         {"Unresolved references"}},
        // The first block ends its line, so a blank line parts it from the
        // next; the unnamed expressions of the failed values are not listed.
        {"stacked.net", source + "R:R1 in 0 R=1k\nx = nofunc(1)\nDC:DC1 MaxIters=1/0\nDC:DC2 MaxIters=1/0\n",
         {"divide by zero\n\nError detected", "Unresolved references:\n        nofunc\n"},
         {"__"}},
        {"long.net", source + "R:R1 in 0 R=1k\nR:R2 in 0 R=" + std::string(20000, '1') + "\nDC:DC1\n",
         {"In file `long.net' at, or just before, line 3.\n    Input string too long, limit 10240 characters.\n"},
         {"Error detected by ZVKELVOSIM during netlist parsing.\nZVKELVOSIM"}},
        {"deep.net", source + "R:R1 in 0 R=1k\nR:R2 in 0 R=" + deep + "\nDC:DC1\n",
         {"In file `deep.net' at, or just before, line 3.\n    Statement nested too deeply for the parser.\n"},
         {"during netlist parsing.\nZVKELVOSIM"}},
        // A waveform refused in a netlist variable is the built-in's own
        // message at the variable's line, not a missing name where it is read.
        {"waveform.net", source + "R:R1 in 0 R=1k\nq0 = pulse(1,0,1,0,0,0,1,0)\nV_Source:v2 b 0 Vdc=q0\nDC:DC1\n",
         {"In file `waveform.net' at, or just before, line 3.\n    While evaluating expression `q0':\n"
          "        function `pulse':  `period' should be positive\n"},
         {"Unresolved references", "Undefined parameter"}},
        // A top-level node is named like a built-in constant or variable.
        {"reserved_node.net", source + "R:R1 in 0 R=1k\nR:R2 in e R=1k\nR:R3 e 0 R=1k\nDC:DC1\n",
         {"In file `reserved_node.net' at, or just before, line 3.\n    Illegal node name in the top-level circuit:\n"
          "        `e' is reserved for 2.71828....\n"},
         {"bad pathname"}},
        {"reserved_variable_node.net", source + "R:R1 in 0 R=1k\nC:C1 in time C=1p\nDC:DC1\n",
         {"In file `reserved_variable_node.net' at, or just before, line 3.\n"
          "    Illegal node name in the top-level circuit:\n        `time' is reserved for the analysis time.\n"},
         {"bad pathname"}},
        // The reserved words that are no built-in variable ("j", "db") are
        // named at their call's line too, at the top level and in a
        // subcircuit.
        {"reserved_word_node.net", source + "R:R1 in 0 R=1k\nR:R2 in j R=1k\nR:R3 j 0 R=1k\nDC:DC1\n",
         {"In file `reserved_word_node.net' at, or just before, line 3.\n    Illegal node name in the top-level circuit:\n"
          "        `j' is reserved for the square root of -1.\n"},
         {"bad pathname"}},
        {"reserved_db_node.net", source + "R:R1 in 0 R=1k\nR:R2 in 0 R=1k\nR:R3 in db R=1k\nR:R4 db 0 R=1k\nDC:DC1\n",
         {"In file `reserved_db_node.net' at, or just before, line 4.\n    Illegal node name in the top-level circuit:\n"
          "        `db' is reserved for decibel function.\n"},
         {"bad pathname"}},
        {"reserved_word_subcircuit.net",
         source + "define cell (a b)\nR:R1 a j R=1k\nR:R2 j b R=1k\nend cell\ncell:X1 in 0\nDC:DC1\n",
         {"In file `reserved_word_subcircuit.net' at, or just before, line 3.\n    Illegal node name in subcircuit `cell':\n"
          "        `j' is reserved for the square root of -1.\n"},
         {"bad pathname"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        NetlistRun run;
        std::string out = run_failing(folder, c.file, c.netlist, run);
        for (const std::string &text : c.expected)
            EXPECT_NE(out.find(text), std::string::npos) << "missing: " << text << "\n" << out.substr(0, 4000);
        for (const std::string &text : c.absent)
            EXPECT_EQ(out.find(text), std::string::npos) << "present: " << text << "\n" << out.substr(0, 4000);
    }
}
