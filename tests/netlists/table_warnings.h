// The extrapolation warnings of the measurement-table transistors in a
// run's output.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "netlist_run.h"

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

// Two instances X1 and X2 of model M (`card`, the model's line) at one
// bias, their drains at the source `drain` (a V_Source's values) and their
// gates at 1.5 V, under `analysis` (a DC or HB card), with every warning
// given: the warnings of that analysis in the words `kind` once for each
// instance where `warned`, else none; a harmonic balance, whose DC point
// lies inside the table, none of DC.
inline void expect_two_instances_warned(const std::string &card, const std::string &drain,
                                        const std::string &analysis, const std::string &kind, bool warned)
{
    const bool hb = analysis.rfind("HB:", 0) == 0;
    NetlistRun run;
    run_netlist_text("Options:opt0 GiveAllWarnings=yes\n" + card + "\nV_Source:vdd d 0 Vdc=" + drain +
                         "\nV_Source:vg g 0 Vdc=1.5\nM:X1 d g 0\nM:X2 d g 0\n" + analysis,
                     "-N", run);
    ASSERT_EQ(run.status, 0) << run.out;
    if (hb) {
        EXPECT_EQ(run.out.find("Extrapolation of DC data"), std::string::npos) << run.out;
    }
    expect_warned_instances(run.out, hb ? "HB" : "DC", kind, warned);
}
