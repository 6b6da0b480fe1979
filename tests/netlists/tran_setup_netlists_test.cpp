// Whole transient runs whose set-up must end: sources with more corners than
// a run can take time points, step limits that would need more points than a
// run can count, and the warnings of steps that contradict each other. Each
// run is killed should it last a minute; the runs that used to hang in set-up
// or run for ever now end at once.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

const char kTimeLimit[] = "timeout -s KILL 60";

void run_bounded(const char *netlist, NetlistRun &run)
{
    run_netlist(netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true, kTimeLimit);
}

void expect_texts(const NetlistRun &run, const char *netlist, const std::vector<std::string> &present,
                  const std::vector<std::string> &absent)
{
    for (const std::string &text : present)
        EXPECT_NE(run.out.find(text), std::string::npos) << netlist << ": no \"" << text << "\"\n" << run.out;
    for (const std::string &text : absent)
        EXPECT_EQ(run.out.find(text), std::string::npos) << netlist << ": \"" << text << "\"\n" << run.out;
}

} // namespace

// The corners a source's waveform has before StopTime, each of which the run
// must land on:
// - 20 us pulse over 1e300 s: 1e300 / 20e-6 = 5e304 periods, four corners each;
// - 1 fs pulse over 1 us: 1e9 periods of four corners;
// - "0110" at 1e15 Hz over 10 us: 2.5e9 periods of 4 fs, with a rising and a
//   falling edge of two corners each;
// - fixed steps of StopTime/50 over 1e300 s with the 20 us pulse;
// - "0101" at 1e15 Hz over 1 us: 2.5e8 periods of four edges, 2e9 corners,
//   which the counters could hold but no disk the points written.
// Each is more than the 1e8 points a run can write at its corners, so each
// run is refused before its first point, naming the source.
TEST(TranSetupNetlists, SourcesWithMoreCornersThanARunCanTakeAreRefused)
{
    struct Case {
        const char *netlist, *source, *corners;
    } cases[] = {
        {"tran_storm_long_pulse.net", "v1", "2e+305 times before StopTime = 1e+300"},
        {"tran_storm_femto_pulse.net", "v1", "4e+09 times before StopTime = 1e-06"},
        {"tran_storm_bitseq.net", "vbits", "1e+10 times before StopTime = 1e-05"},
        {"tran_storm_fixed_step.net", "v1", "2e+305 times before StopTime = 1e+300"},
        {"tran_storm_bitseq_microsecond.net", "vbits", "2e+09 times before StopTime = 1e-06"},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_bounded(c.netlist, run);
        EXPECT_EQ(run.status, 1) << c.netlist << "\n" << run.out;
        expect_texts(run, c.netlist,
                     {std::string("The waveform of source `") + c.source + "' changes its slope " + c.corners,
                      "the run cannot take more than 100000000 time points.", "Simulation finished with errors."},
                     {"Simulation finished.\n"});
        EXPECT_EQ(run.file("out.raw").find("Values:"), std::string::npos) << c.netlist;
    }
}

// 1e-6 / 1e-300 = 1e294 steps; 1e300 / 1e-9 = 1e309, beyond any double (the
// message gives the largest, 1.798e308); a 1e15 Hz sine, at 16 steps a
// period (steps of 6.25e-17 s), over 1 s: 1.6e16 steps; 1e-6 / 1e-15 = 1e9
// steps, which a counter holds but no disk the run writes its points on
// (at least 16 GB of a one-node rawfile). No run starts, and
// the fixed-step warning, which counts its steps in an integer, is not given
// a count it cannot hold.
TEST(TranSetupNetlists, StepLimitsNeedingMorePointsThanARunCanCountAreRefused)
{
    struct Case {
        const char *netlist, *limit;
    } cases[] = {
        {"tran_max_step_tiny.net",
         "MaxTimeStep = 1e-300 is too small for StopTime = 1e-06:\n    the run would take more than 1e+294 time points"},
        {"tran_fixed_step_uncountable.net",
         "MaxTimeStep = 1e-09 is too small for StopTime = 1e+300:\n    the run would take more than 1.798e+308 time "
         "points"},
        {"tran_sine_too_fast.net", "The step the source bandwidth asks for = 6.25e-17 is too small for StopTime = "
                                   "1:\n    the run would take more than 1.6e+16 time points"},
        {"tran_max_step_femto.net",
         "MaxTimeStep = 1e-15 is too small for StopTime = 1e-06:\n    the run would take more than 1e+09 time points"},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_bounded(c.netlist, run);
        EXPECT_EQ(run.status, 1) << c.netlist << "\n" << run.out;
        expect_texts(run, c.netlist, {c.limit, "and it cannot take more than 100000000.", "Simulation finished with errors."},
                     {"internal steps", "-2147483648"});
        EXPECT_EQ(run.file("out.raw").find("Values:"), std::string::npos) << c.netlist;
    }
}

// MinTimeStep 1e-7 above MaxTimeStep 1e-8 is warned of; the RC (tau = 1 us)
// still charges as 1 - exp(-t/tau).
TEST(TranSetupNetlists, MinTimeStepAboveMaxTimeStepIsWarned)
{
    TranPlot plot = run_tran("tran_min_step_above_max.net");
    EXPECT_NE(plot.output.find("MinTimeStep = 1e-07 is larger than MaxTimeStep = 1e-08."), std::string::npos)
        << plot.output;
    int out = plot.column("out");
    ASSERT_GE(out, 0);
    ASSERT_FALSE(plot.points.empty());
    for (const std::vector<double> &p : plot.points)
        EXPECT_NEAR(p[out], 1 - std::exp(-p[0] / 1e-6), 2e-3) << p[0];
}

// 5000 periods of a 10 ns pulse (delay 2 ns, rise 1, high 3, fall 1) and of
// a 4 ns bit sequence "0110" (edges of 0.2 and 0.4 ns about the boundaries at
// 1 and 3 ns): 20000 corners each, which reach the table a stretch at a time.
// The run lands on every one of them; with tau = 0.1 ns the output has
// settled at each corner that ends a level: 0 at the end of the low, 1 V at
// the end of the high.
TEST(TranSetupNetlists, EveryCornerOfALongWaveformTrainIsAPoint)
{
    struct Corner {
        double at, shift;
    };
    struct Case {
        const char *netlist;
        double first, period, stop;
        std::vector<Corner> corners; // ending the low, ..., ending the high, ...
    } cases[] = {
        {"tran_many_stretches.net", 2e-9, 10e-9, 50e-6, {{0, 0}, {1e-9, 0}, {1e-9 + 3e-9, 0}, {1e-9 + 3e-9 + 1e-9, 0}}},
        // Boundary i lies at i bit periods, i / 1e9 s; the period is 4 / 1e9 s.
        {"tran_many_stretches_bitseq.net", 0, 4 / 1e9, 20e-6,
         {{1 * (1 / 1e9), -0.1e-9}, {1 * (1 / 1e9), 0.1e-9}, {3 * (1 / 1e9), -0.2e-9}, {3 * (1 / 1e9), 0.2e-9}}},
    };
    for (const Case &c : cases) {
        TranPlot plot = run_tran(c.netlist);
        ASSERT_FALSE(plot.points.empty()) << c.netlist;
        EXPECT_EQ(plot.points.back()[0], c.stop) << c.netlist;
        int out = plot.column("out");
        ASSERT_GE(out, 0);
        std::vector<double> corners;
        for (long j = 0; c.first + j * c.period < c.stop; ++j)
            for (const Corner &k : c.corners)
                corners.push_back((c.first + j * c.period + k.at) + k.shift);
        ASSERT_EQ(corners.size(), 20000u) << c.netlist;
        size_t next = 0, landed = 0;
        for (const std::vector<double> &p : plot.points) {
            while (next < corners.size() && corners[next] < p[0])
                ++next;
            if (next == corners.size() || corners[next] != p[0])
                continue;
            ++landed;
            if (next % 4 == 0) {
                EXPECT_NEAR(p[out], 0.0, 1e-3) << c.netlist << " at " << p[0];
            } else if (next % 4 == 2) {
                EXPECT_NEAR(p[out], 1.0, 1e-3) << c.netlist << " at " << p[0];
            }
        }
        EXPECT_EQ(landed, corners.size()) << c.netlist;
    }
}
