// The extrapolation warnings of the measurement-table transistors in a
// run's output.
#pragma once
#include <gtest/gtest.h>

#include <string>

// The extrapolation warning of `analysis` (DC or HB) for X1 and for X2 in
// out, in the words of a kind that names itself `kind` (ZVFET or ZV_FET):
// once each where `warned`, else not at all.
inline void expect_warned_instances(const std::string &out, const std::string &analysis, const std::string &kind,
                                    bool warned)
{
    for (const char *instance : {"X1", "X2"}) {
        const std::string warning = "    Extrapolation of " + analysis + " data occurred while evaluating " + kind +
                                    ":\n\t    " + instance + ".\n";
        const size_t at = out.find(warning);
        if (!warned) {
            EXPECT_EQ(at, std::string::npos) << instance << "\n" << out;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << instance << "\n" << out;
        EXPECT_EQ(out.find(warning, at + 1), std::string::npos) << instance << "\n" << out;
    }
}
