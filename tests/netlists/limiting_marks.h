// Runs of a DC analysis under the analysis's own update limiting, to see
// which rows a kind marks as nonlinear. With MaxDeltaV given the analysis
// limits every Newton update itself: LimitingMode 0 compresses the large
// steps of the marked rows only, 3 those of every row, and 6 none. A circuit
// whose every row with a large step is marked therefore iterates under 0
// exactly as under 3; a kind that marks nothing iterates under 0 exactly as
// under 6. The DC record reads StatusLevel=4, which prints every pass.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "netlist_run.h"

struct LimitedDc {
    std::string trace; // the residual norms of the Newton passes
    int iterations = -1;
    std::string out;
};

// `text` holds "LimitingMode=MODE" in its DC record; it is run with `mode`.
inline LimitedDc limited_dc(std::string text, int mode)
{
    const size_t at = text.find("LimitingMode=MODE");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        text.replace(at, 17, "LimitingMode=" + std::to_string(mode));
    LimitedDc r;
    NetlistRun run;
    run_netlist_text(text, "-N", run);
    r.out = run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    // The residual norm of every Newton pass (StatusLevel 4) tells the path.
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("iter = ", 0) == 0)
            r.trace += line + "\n";
    const char *done = "Convergence achieved in ";
    const size_t count = run.out.find(done);
    if (count != std::string::npos)
        r.iterations = std::stoi(run.out.substr(count + std::string(done).size()));
    return r;
}

// The marks reach every row of `text` with a large step (mode 0 runs as 3)
// and change the iteration (mode 0 differs from 6); with `all_rows` false
// only the latter is asked, for circuits where an unmarked outer node of a
// series resistance takes a large step.
inline void expect_marks_steer_the_limiting(const std::string &text, bool all_rows, const std::string &what)
{
    SCOPED_TRACE(what);
    const LimitedDc marked = limited_dc(text, 0), every = limited_dc(text, 3), none = limited_dc(text, 6);
    ASSERT_GT(marked.iterations, 0) << marked.out;
    ASSERT_GT(none.iterations, 0) << none.out;
    if (all_rows) {
        EXPECT_EQ(marked.trace, every.trace) << marked.out << every.out;
        EXPECT_EQ(marked.iterations, every.iterations);
    }
    EXPECT_NE(marked.trace, none.trace) << marked.out << none.out;
}
