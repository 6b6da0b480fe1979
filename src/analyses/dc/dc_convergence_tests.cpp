// Convergence tests: instead of solving the circuit once, every strategy is
// run with a range of MaxDeltaV values and timed, and the ranked table tells
// the user which ConvMode and MaxDeltaV to set for the fastest solution.
#include <algorithm>
#include <string>
#include <utility>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "analyses/dc/dc.h"
#include "utils/utils.h"

namespace {

constexpr double kDeltaVValues[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5};
constexpr int kValueCount = sizeof kDeltaVValues / sizeof kDeltaVValues[0];
// Room for the larger of the two test plans: 4 methods times 9 values. The smart plan needs at
// most 9 + 3 + 3 + 3 = 18 rows.
constexpr int kTableSize = 36;

// Takes both clocks in one call: the processor times go into stamp, the real time is the return
// value, and -1 there means the clock could not be read.
void read_clock(ptime *stamp, long *real)
{
    *real = ptime_get(stamp);
    if (*real == -1)
        PrintErrorMessages(5, "dc convergence test", "   Cannot read system clock.\n");
}

// Kinds 1 and 2 share one routine, which receives the kind to tell them apart; kind 0 reaches
// plain Newton through the default.
int run_kind(int kind, DcContinuation *continuation, DcAnalysisData *dc)
{
    switch (kind) {
    case 1:
    case 2:
        return dcSourceLevelStepping(continuation, dc, 0, kind);
    case 3:
        return dcRshuntStepping(continuation, dc, 0);
    default:
        return dcStraightNewton(0, dc);
    }
}

} // namespace

// Runs one strategy with one MaxDeltaV and fills a row with its outcome and cost. The settings it
// overrides in dc are put back before it returns, so tests do not influence each other through
// them. Error level 9 is the one failure level that stays set for the caller.
int dcDoConvergenceTest(int kind, double maxDeltaV, DcContinuation *continuation, DcAnalysisData *dc,
                        DcTestResult *row)
{
    CircuitData *data = gCircuit;
    if (dc->StatusLevel > 2)
        status_printf("\nConvergence method:  %s, MaxDeltaV = %g\n", dcSweepTypeNames[kind], maxDeltaV);
    row->method = kind;
    row->MaxDeltaV = maxDeltaV;
    double saved = dc->MaxDeltaV;
    int saved_given = dc->MaxDeltaVGiven;
    int saved_counting = dc->CountIterations;
    int saved_count = dc->IterationCount;
    dc->MaxDeltaV = maxDeltaV;
    dc->MaxDeltaVGiven = 1;
    // Counting from zero gives the row the iterations of this test alone; the Newton code advances
    // the counter only while CountIterations is set.
    dc->IterationCount = 0;
    dc->CountIterations = 1;
    ptime start{}, stop{};
    long real_start = 0, real_stop = 0;
    read_clock(&start, &real_start);
    row->result = run_kind(kind, continuation, dc);
    read_clock(&stop, &real_stop);
    row->done = 1;
    // Has to be read before the saved count is restored below.
    row->iterations = dc->IterationCount;
    row->real_time = real_stop - real_start;
    ptime_diff(&row->times, &stop, &start);
    dc->MaxDeltaV = saved;
    dc->MaxDeltaVGiven = saved_given;
    dc->CountIterations = saved_counting;
    dc->IterationCount = saved_count;
    // A failed test is recorded, not reported: the next one starts clean.
    if (data->ErrorLevel >= 4 && data->ErrorLevel != 9)
        data->ErrorLevel = 0;
    return row->result;
}

// Runs the full grid, method by method with rising MaxDeltaV, and returns the number of rows
// filled; table must hold 36.
int dcDoAllConvergenceTests(DcTestResult *table, DcContinuation *continuation, DcAnalysisData *dc)
{
    int row = 0;
    for (int kind = 0; kind < 4; ++kind) {
        for (double value : kDeltaVValues) {
            SimCheck();
            dcDoConvergenceTest(kind, value, continuation, dc, &table[row++]);
        }
    }
    return row;
}

// Times plain Newton over all values first, then tries the other methods only with the fastest
// value found. This takes 11 or 12 tests when Newton converges at least once, instead of 36.
int dcDoSmartConvergenceTests(DcTestResult *table, DcContinuation *continuation, DcAnalysisData *dc)
{
    int row = 0;
    int best = -1;
    long best_time = 0;
    for (int i = 0; i < kValueCount; ++i) {
        DcTestResult &r = table[row++];
        if (dcDoConvergenceTest(0, kDeltaVValues[i], continuation, dc, &r) == 0) {
            // Dropping the fraction treats small time differences as ties, and <= then favours the
            // later, larger MaxDeltaV: totals of 1.2 and 1.9 both become 1, so the second wins.
            long seconds = static_cast<long>(ptime_total_time(&r.times));
            if (best < 0 || seconds <= best_time) {
                best = i;
                best_time = seconds;
            }
        }
    }
    // When Newton converges with no value, three widely spaced ones stand in for the missing best.
    double fallback[] = {0.02, 0.2, 2.0};
    const double *candidates = best >= 0 ? &kDeltaVValues[best] : fallback;
    int candidate_count = best >= 0 ? 1 : 3;
    bool forward_converged = false;
    for (int i = 0; i < candidate_count; ++i) {
        int result = dcDoConvergenceTest(1, candidates[i], continuation, dc, &table[row++]);
        if (result == 0)
            forward_converged = true;
        // Result 2 from kind 1, with no earlier success of that kind, switches to kind 2. That
        // loop starts again at the first candidate and ends early on its own result 2; the
        // remaining kind 1 tests are then dropped.
        if (result == 2 && !forward_converged) {
            for (int j = 0; j < candidate_count; ++j)
                if (dcDoConvergenceTest(2, candidates[j], continuation, dc, &table[row++]) == 2)
                    break;
            break;
        }
    }
    for (int i = 0; i < candidate_count; ++i)
        dcDoConvergenceTest(3, candidates[i], continuation, dc, &table[row++]);
    return row;
}

// Positive means a ranks ahead of b. Finished rows come before unfinished ones and converged
// before failed; then less processor time decides, then fewer iterations.
int dcCompareResults(const DcTestResult &a, const DcTestResult &b)
{
    if (a.done != b.done)
        return a.done ? 1 : -1;
    // Only success against failure counts here: two different failure codes tie and are ranked by
    // time.
    if ((a.result == 0) != (b.result == 0))
        return a.result == 0 ? 1 : -1;
    double ta = ptime_total_time(&a.times), tb = ptime_total_time(&b.times);
    if (ta != tb)
        return ta < tb ? 1 : -1;
    if (a.iterations != b.iterations)
        return a.iterations < b.iterations ? 1 : -1;
    return 0;
}

void dcSortTestResults(int count, DcTestResult *table)
{
    // Stable: rows that rank equal stay in the order they were run.
    std::stable_sort(table, table + count,
                     [](const DcTestResult &a, const DcTestResult &b) { return dcCompareResults(a, b) > 0; });
}

void dcClearResultTable(int count, DcTestResult *table)
{
    for (int i = 0; i < count; ++i)
        table[i].done = 0;
}

// The rank is simply the position in the table, so the rows must be sorted first. The report is
// gathered into one string and issued as a single message.
void dcReportTestResults(int count, const DcTestResult *table)
{
    std::string text = "**** DC CONVERGENCE TEST RESULTS ****\n";
    char line[256];
    for (int i = 0; i < count; ++i) {
        const DcTestResult &r = table[i];
        if (!r.done)
            continue;
        std::snprintf(line, sizeof line, "Rank: %d\n", i + 1);
        text += line;
        std::snprintf(line, sizeof line, "  Method: %s (ConvMode=%d MaxDeltaV=%.2g)\n", dcSweepTypeNames[r.method],
                      dcGetConvMode(r.method), r.MaxDeltaV);
        text += line;
        // A failed row still lists its iterations and times, since they show what the attempt
        // cost.
        if (r.result != 0) {
            std::snprintf(line, sizeof line, "    Analysis failed (%s)\n", dcCodeStrings[r.result]);
            text += line;
        }
        std::snprintf(line, sizeof line, "    %-14s %u\n", "Iterations:", static_cast<unsigned>(r.iterations));
        text += line;
        double user = 0.0, system = 0.0;
        ptime_to_seconds(&r.times, &user, &system);
        // The real time is kept in milliseconds, hence the division: 2500 prints as 2.50 seconds.
        for (auto [label, seconds] : {std::pair{"User Time:", user}, std::pair{"System Time:", system},
                                      std::pair{"Real Time:", r.real_time / 1000.0}}) {
            std::snprintf(line, sizeof line, "    %-14s %.2f seconds\n", label, seconds);
            text += line;
        }
    }
    PrintErrorMessages(1, "DC convergence test", "%s\n", text.c_str());
}

int dcDoConvergenceTests(DcContinuation *continuation, DcAnalysisData *dc, int mode)
{
    DcTestResult table[kTableSize] = {};
    dcClearResultTable(kTableSize, table);
    // Mode 2 asks for the full grid; any other mode gets the smart plan.
    int count = mode == 2 ? dcDoAllConvergenceTests(table, continuation, dc)
                          : dcDoSmartConvergenceTests(table, continuation, dc);
    // Only the filled rows are sorted, which puts the best result in table[0] for the rerun below.
    dcSortTestResults(count, table);
    dcReportTestResults(count, table);
    // The table is the point of the run, but the point written after it must
    // be a solution: the best converged method solves the circuit once more.
    if (count == 0 || !table[0].done || table[0].result != 0)
        return 1;
    // The rerun writes to its own row and names MaxDeltaV again, because each test restores the
    // previous setting. Its result code becomes the outcome of the whole analysis.
    DcTestResult again{};
    return dcDoConvergenceTest(table[0].method, table[0].MaxDeltaV, continuation, dc, &again);
}
