// Breakpoint tables, waveform histories, the recursive 1/(a + b s) step, the
// quadratic interpolation of delayed waves and the numbered messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "sym/sym.h"
#include "tran/line_brkpts.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace {

std::vector<double> points_of(const BrkptTable *t) { return std::vector<double>(t->points, t->points + t->count); }

TEST(TranBreakpoints, InsertMergesSortsAndDropsWhatDoesNotBelong)
{
    BrkptTable *table = BrkptTable_open(0, 1e-9, 1e-6);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(points_of(table), (std::vector<double>{0, 1e-6}));
    // Unsorted, with 0, the stop time, a time beyond it, a negative time and
    // a time within the equality tolerance of another (8.9e-14 relative
    // plus 8.9e-15 absolute).
    std::vector<double> times = {3e-7, 1e-7, 0.0, 1e-6, 2e-6, -1e-9, 1e-7 * (1 + 5e-14), 2e-7};
    BrkptTable_insert_points(static_cast<int>(times.size()), times.data(), table);
    EXPECT_EQ(points_of(table), (std::vector<double>{0, 1e-7, 2e-7, 3e-7, 1e-6}));
    // A time just outside the tolerance is a point of its own (at this scale
    // the absolute 8.9e-15 s decides).
    double apart = 2e-7 + 2e-14;
    BrkptTable_insert_points(1, &apart, table);
    EXPECT_EQ(table->count, 6);

    // More than 16 new times, inserted sorted and shuffled, give one table.
    std::vector<double> many, shuffled;
    for (int k = 1; k <= 40; ++k)
        many.push_back(k * 2e-8);
    for (int k = 0; k < 40; ++k)
        shuffled.push_back(many[(k * 17) % 40]);
    BrkptTable *a = BrkptTable_open(0, 1e-9, 1e-6), *b = BrkptTable_open(0, 1e-9, 1e-6);
    BrkptTable_insert_points(40, many.data(), a);
    BrkptTable_insert_points(40, shuffled.data(), b);
    EXPECT_EQ(points_of(a), points_of(b));
    EXPECT_EQ(a->count, 42); // 0, the 40 new times and the stop time
    BrkptTable_close(a);
    BrkptTable_close(b);
    BrkptTable_close(table);
}

TEST(TranBreakpoints, FindNextAndGap)
{
    BrkptTable *table = BrkptTable_open(0, 1e-9, 1e-6);
    double times[] = {2e-7, 5e-7};
    BrkptTable_insert_points(2, times, table);
    struct Case {
        double time, next, gap;
    } cases[] = {{0, 0, 2e-7}, {1e-7, 2e-7, 3e-7}, {2e-7, 2e-7, 3e-7}, {6e-7, 1e-6, 1e-6}, {1e-6, 1e-6, 1e-6}};
    for (const Case &c : cases) {
        double next = -1, gap = -1;
        int start = 0;
        BrkptTable_find_next_brkpt(c.time, &next, &gap, table, &start);
        EXPECT_DOUBLE_EQ(next, c.next) << c.time;
        EXPECT_NEAR(gap, c.gap, 1e-20) << c.time;
    }
    BrkptTable_close(table);
}

TEST(TranBreakpoints, DeviceTableMergesAscendingTimesAndDumpsSafely)
{
    DBrkptTable *table = DBrkptTable_open(1e-6);
    std::vector<double> first = {1e-7, 3e-7}, second = {1e-7 * (1 + 1e-14), 2e-7, 4e-6};
    DBrkptTable_insert_points(2, first.data(), table);
    DBrkptTable_insert_points(3, second.data(), table);
    EXPECT_EQ(std::vector<double>(table->points, table->points + table->count),
              (std::vector<double>{1e-7, 2e-7, 3e-7, 1e-6}));
    double next, gap;
    DBrkptTable_find_next_brkpt(2.5e-7, &next, &gap, table);
    EXPECT_EQ(next, 3e-7);
    EXPECT_NEAR(gap, 7e-7, 1e-20);
    double t[3], g[3];
    int n = 0;
    DBrkptTable_find_brkpts(1e-9, 2e-9, &n, t, g, table);
    ASSERT_EQ(n, 3);
    EXPECT_DOUBLE_EQ(t[0], 1e-9 + 2e-7);
    EXPECT_DOUBLE_EQ(g[2], 1e-9);

    // An instance path cannot lead the dump out of the working directory.
    EXPECT_EQ(tran_safe_file_name("../x/y"), "___x_y");
    ASSERT_EQ(DBrkptTable_display_to_file("../sub/line1", 3, table), 1);
    std::ifstream in("brkpt3____sub_line1");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "\"brkpt size =   4  \n 1e-07\t1\n2e-07\t1\n3e-07\t1\n1e-06\t1\n\n");
    DBrkptTable_close(table);
}

// Number arguments of a source function call.
std::vector<ip_pvalue> numbers(std::initializer_list<double> values)
{
    std::vector<ip_pvalue> arguments;
    for (double x : values) {
        ip_pvalue v{};
        v.type = SYM_REAL;
        v.value.r = x;
        arguments.push_back(v);
    }
    return arguments;
}

// The breakpoints the walk must meet: 0, the times before the stop time in
// order, the stop time; of times closer than 8.9e-14 relative (to the last
// kept) plus 8.9e-15 absolute only the first is a point.
std::vector<double> expected_walk(std::vector<double> times, double stop)
{
    times.push_back(0.0);
    times.push_back(stop);
    std::sort(times.begin(), times.end());
    std::vector<double> walk;
    for (double t : times) {
        if (t < 0 || t > stop)
            continue;
        if (!walk.empty() && std::fabs(t - walk.back()) < 8.9e-14 * std::fabs(walk.back()) + 8.9e-15)
            continue;
        walk.push_back(t);
    }
    return walk;
}

// The points the walk meets, stepping one point on at a time as the time
// loop does, and the most points the table held meanwhile.
std::vector<double> walk_table(BrkptTable *table, int *most)
{
    std::vector<double> walked;
    int index = 0;
    *most = 0;
    EXPECT_EQ(BrkptTable_cover(table, &index), 1);
    walked.push_back(table->points[index]);
    for (;;) {
        EXPECT_EQ(BrkptTable_cover(table, &index), 1);
        if (index + 1 >= table->count)
            break;
        walked.push_back(table->points[++index]);
        *most = std::max(*most, table->count);
    }
    return walked;
}

// Two pulses and a piecewise-linear source over 100 us: the walk meets every
// corner once and in order, while the table holds a small stretch of them.
TEST(TranBreakpoints, RepeatingCornersComeAStretchAtATime)
{
    const double stop = 1e-4;
    Tran2Data tran{};
    tran.StopTime = stop;
    tran.MaxTimeStep = 1e-6;
    BrkptTable *table = BrkptTable_open(0, tran.MaxTimeStep, stop);
    ASSERT_NE(table, nullptr);
    tran_publish_running(&tran);
    // pulse(time, low, high, delay, rise, fall, width, period): from 0.5 ns
    // on, corners 0, 0.1, 0.4 and 0.6 ns into each 1 ns period.
    std::vector<ip_pvalue> fast = numbers({0, 0, 1, 0.5e-9, 0.1e-9, 0.2e-9, 0.3e-9, 1e-9});
    // Edges of no length, 1.5 ns apart in a 3 ns period: its corner at
    // 3k + 1.5 ns is the fast pulse's 0.5 + (3k + 1) ns but for rounding.
    std::vector<ip_pvalue> slow = numbers({0, 0, 1, 0, 0, 0, 1.5e-9, 3e-9});
    // pwl(time, t1, v1, ...): its last point lies beyond the stop time.
    std::vector<ip_pvalue> pwl = numbers({0, 2e-5, 0, 7.77e-5, 1, 3e-4, 2});
    pulse_add_breakpoints(8, fast.data(), table);
    pwl_add_breakpoints(7, pwl.data(), table);
    pulse_add_breakpoints(8, slow.data(), table);
    tran_publish_running(nullptr);

    std::vector<double> corners = {2e-5, 7.77e-5, 3e-4};
    const double fast_offsets[4] = {0, 0.1e-9, 0.1e-9 + 0.3e-9, 0.1e-9 + 0.3e-9 + 0.2e-9};
    for (long j = 0; 0.5e-9 + j * 1e-9 < stop; ++j)
        for (double offset : fast_offsets)
            corners.push_back(0.5e-9 + j * 1e-9 + offset);
    for (long j = 0; j * 3e-9 < stop; ++j)
        for (double offset : {0.0, 1.5e-9})
            corners.push_back(j * 3e-9 + offset);
    std::vector<double> expected = expected_walk(corners, stop);
    ASSERT_GT(expected.size(), 400000u);

    int most = 0;
    std::vector<double> walked = walk_table(table, &most);
    ASSERT_EQ(walked.size(), expected.size());
    for (size_t k = 0; k < walked.size(); ++k)
        ASSERT_EQ(walked[k], expected[k]) << k;
    EXPECT_EQ(walked.back(), stop);
    EXPECT_LT(static_cast<size_t>(most), expected.size() / 20);
    BrkptTable_close(table);
}

// A waveform with more corners before the stop time than a run can take time
// points is refused with an error, and adds none.
TEST(TranBreakpoints, MoreRepeatingCornersThanARunCanTakeAreRefused)
{
    Tran2Data tran{};
    tran.StopTime = 1.0;
    tran.MaxTimeStep = 1e-3;
    BrkptTable *table = BrkptTable_open(0, tran.MaxTimeStep, 1.0);
    ASSERT_NE(table, nullptr);
    tran_publish_running(&tran);
    // 1e15 periods of 1 fs with four corners each; and 1e12 periods of 1 ps
    // whose one corner is the start (the default rise, MaxTimeStep, is
    // longer than the period).
    std::vector<ip_pvalue> femto = numbers({0, 0, 1, 0, 0.1e-15, 0.2e-15, 0.3e-15, 1e-15});
    std::vector<ip_pvalue> pico = numbers({0, 0, 1, 0});
    ip_pvalue period{};
    period.type = SYM_REAL;
    period.value.r = 1e-12;
    std::vector<ip_pvalue> defaults(3);
    for (ip_pvalue &d : defaults)
        d.type = SYM_DEFAULT_ARGUMENT;
    pico.insert(pico.end(), defaults.begin(), defaults.end());
    pico.push_back(period);
    for (std::vector<ip_pvalue> *arguments : {&femto, &pico}) {
        ClearErrors();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        pulse_add_breakpoints(8, arguments->data(), table);
        std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        const char *count = arguments == &femto ? "changes its slope 4e+15 times" : "changes its slope 1e+12 times";
        EXPECT_NE(printed.find(count), std::string::npos) << printed;
        EXPECT_NE(printed.find("the run cannot take more than 100000000 time points"), std::string::npos) << printed;
    }
    ClearErrors();
    tran_publish_running(nullptr);
    int most = 0;
    EXPECT_EQ(walk_table(table, &most), (std::vector<double>{0.0, 1.0}));
    BrkptTable_close(table);
}

TEST(TranWaveform, HistoryAppendTrimAndDelayedLookUp)
{
    Waveform *w = waveform_open(0, 4);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->count, 1);
    // nbound 0 keeps nothing.
    waveform_accept(1.0, 5.0, w);
    EXPECT_EQ(w->count, 1);
    waveform_renew_nbound_tbound(2, 2.0, w);
    // A point at time 0 restarts the history.
    waveform_accept(0.0, 1.0, w);
    EXPECT_EQ(w->count, 1);
    EXPECT_EQ(w->values[0], 1.0);
    for (int k = 1; k <= 10; ++k)
        waveform_accept(k, 1.0 + k, w);
    // The history keeps at least tbound = 2 behind the newest point.
    EXPECT_LE(w->times[0], 10.0 - 2.0);
    EXPECT_EQ(w->times[w->count - 1], 10.0);
    EXPECT_LE(w->count, w->capacity);
    // Between stored points: linear; after the last: toward the present value;
    // at time 0: the present value.
    EXPECT_DOUBLE_EQ(waveform_get_delayed_value(1.5, 10.0, 0.0, w), 1.0 + 8.5);
    EXPECT_DOUBLE_EQ(waveform_get_delayed_value(0.5, 11.0, 21.0, w), 11.0 + (21.0 - 11.0) * 0.5);
    EXPECT_EQ(waveform_get_delayed_value(3.0, 0.0, 7.0, w), 7.0);
    // Before the history: the first stored value; a negative delay counts as 0.
    EXPECT_EQ(waveform_get_delayed_value(100.0, 10.0, 0.0, w), w->values[0]);
    EXPECT_DOUBLE_EQ(waveform_get_delayed_value(-1.0, 10.5, 12.0, w), 12.0);
    // The look-ups of the history alone: inside it the same value, and none
    // where the answer reads the present value (at or after the last point,
    // time 0) or would report missing data (after 0, before the history).
    double value = 0.0;
    EXPECT_TRUE(waveform_delayed_history_value(1.5, 10.0, w, &value));
    EXPECT_DOUBLE_EQ(value, 1.0 + 8.5);
    EXPECT_TRUE(waveform_delayed_history_value(100.0, 10.0, w, &value));
    EXPECT_EQ(value, w->values[0]);
    EXPECT_FALSE(waveform_delayed_history_value(0.5, 11.0, w, &value));
    EXPECT_FALSE(waveform_delayed_history_value(0.0, 10.0, w, &value));
    EXPECT_FALSE(waveform_delayed_history_value(3.0, 0.0, w, &value));
    EXPECT_FALSE(waveform_delayed_history_value(-1.0, 10.5, w, &value));
    ASSERT_GT(w->times[0], 1.0);
    EXPECT_FALSE(waveform_delayed_history_value(8.5, 9.0, w, &value));
    double area = 0;
    ASSERT_EQ(waveform_area(&area, 8.5, 9.5, w), 1);
    EXPECT_DOUBLE_EQ(area, 10.0);
    EXPECT_EQ(waveform_area(&area, 9.5, 8.5, w), 1);
    EXPECT_DOUBLE_EQ(area, -10.0);
    waveform_close(w);
}

// The look-up starts where the last one ended. Whatever order the delayed
// times come in (forward with the run, back for a second reader's longer
// delay, far jumps, after the history's head was dropped) it must find the
// interval a bisection finds. The history samples v(t) = t^2 at irregular
// times t_k = k + k^2 / 100; between two samples the read value is their
// chord, (t_k + t_k+1) x - t_k t_k+1, known in closed form.
TEST(TranWaveform, DelayedLookUpFindsItsIntervalFromAnyStart)
{
    Waveform *w = waveform_open(0, 4096);
    ASSERT_NE(w, nullptr);
    waveform_renew_nbound_tbound(2, 1e9, w);
    waveform_accept(0.0, 0.0, w);
    const auto at = [](int k) { return k + k * k / 100.0; };
    for (int k = 1; k <= 2000; ++k)
        waveform_accept(at(k), at(k) * at(k), w);
    ASSERT_EQ(w->count, 2001);
    const double now = at(2000);
    const auto chord = [&](double x) {
        int k = 0;
        while (at(k + 1) < x)
            ++k;
        return (at(k) + at(k + 1)) * x - at(k) * at(k + 1);
    };
    // Delayed times x = now - delay: a forward walk, a step back, a jump to
    // the far end and back to the start, points on a stored time (the lower
    // interval's end) and just after one.
    const double xs[] = {0.5,         0.75,     1.01,   2.5,      3.0,   7.2,   7.1,  0.3,    39000.0, 41.0,
                         at(1000),    at(1000) + 1e-9,  at(1999), at(3), 1.0,   at(1500) - 1e-9, 123.456};
    for (double x : xs)
        EXPECT_NEAR(waveform_get_delayed_value(now - x, now, 0.0, w), chord(x), 1e-9 * chord(x)) << "x = " << x;
    // Dropping the head leaves the cursor past the points that remain.
    w_lshift(1900, w);
    ASSERT_EQ(w->count, 101);
    EXPECT_EQ(w->times[0], at(1900));
    for (double x : {at(1950) + 0.5, at(1901) + 0.25, at(1999) + 1.0})
        EXPECT_NEAR(waveform_get_delayed_value(now - x, now, 0.0, w), chord(x), 1e-9 * chord(x)) << "x = " << x;
    waveform_close(w);
}

// One step of 1/(a + b s) against the exact response of y' = (x - a y)/b to
// an input linear over the step.
TEST(TranConvolution, InverseOfAPlusBsStep)
{
    struct Case {
        double a, b, dt, x_old, x_new, y_old;
    } cases[] = {{1, 1e-6, 1e-7, 0, 1, 0.2}, {2, 1e-9, 1e-6, 1, 1, 0}, {1, 1, 1e-3, 0, 1, 0.5}, {1, 1, 1e-9, 1, 1, 0}};
    for (const Case &c : cases) {
        double y = 0, g = 0;
        ASSERT_EQ(waveform_convolve_inverse_of_a_plus_bs_from_data(&y, &g, c.a, c.b, 0, c.x_old, c.dt, c.x_new,
                                                                   c.y_old),
                  0);
        // Exact: with k = a/b and x = x0 + s t, y(t) = e^{-kt} y0 + (x(t) - s/k)/a - e^{-kt} (x0 - s/k)/a.
        // With 1 - e^{-kt} written through expm1 so a tiny step keeps its digits.
        double k = c.a / c.b, s = (c.x_new - c.x_old) / c.dt, rise = -std::expm1(-k * c.dt);
        double exact = (1 - rise) * c.y_old + (c.x_new - c.x_old + c.x_old * rise) / c.a - s / k * rise / c.a;
        EXPECT_NEAR(y, exact, 1e-9 * (std::fabs(exact) + 1e-12)) << c.a << " " << c.b;
        double y_plus = 0;
        waveform_convolve_inverse_of_a_plus_bs_from_data(&y_plus, nullptr, c.a, c.b, 0, c.x_old, c.dt,
                                                         c.x_new + 1e-3, c.y_old);
        EXPECT_NEAR(g, (y_plus - y) / 1e-3, 1e-6 * std::fabs(g) + 1e-12);
    }
    double y = 0, g = 0;
    // a = 0: the trapezoidal integral of x divided by b; b = 0: x/a.
    waveform_convolve_inverse_of_a_plus_bs_from_data(&y, &g, 0, 2, 0, 1, 0.5, 3, 1);
    EXPECT_DOUBLE_EQ(y, 1 + 0.5 * (1 + 3) / 2 / 2);
    EXPECT_DOUBLE_EQ(g, 0.5 / 4);
    waveform_convolve_inverse_of_a_plus_bs_from_data(&y, &g, 4, 0, 0, 1, 0.5, 3, 1);
    EXPECT_DOUBLE_EQ(y, 0.75);
    EXPECT_DOUBLE_EQ(g, 0.25);
    // a = b = 0 fails with its message instead of ending the program.
    EXPECT_EQ(waveform_convolve_inverse_of_a_plus_bs_from_data(&y, &g, 0, 0, 0, 1, 0.5, 3, 1), 119);
}

TEST(TranConvolution, QuadraticInterpolationRules)
{
    double y = 0;
    // Exact on a parabola, either direction.
    EXPECT_EQ(quadratic_interpolation(0, 1, 2, 1, 2, 5, 1.5, &y), 1);
    EXPECT_DOUBLE_EQ(y, 1.5 * 1.5 + 1);
    EXPECT_EQ(quadratic_interpolation(2, 1, 0, 5, 2, 1, 0.5, &y), 1);
    EXPECT_DOUBLE_EQ(y, 1.25);
    EXPECT_EQ(quadratic_interpolation(1, 1, 3, 0, 2, 4, 2, &y), 1);
    EXPECT_DOUBLE_EQ(y, 3);
    EXPECT_EQ(quadratic_interpolation(1, 3, 3, 2, 4, 9, 2, &y), 1);
    EXPECT_DOUBLE_EQ(y, 3);
    EXPECT_EQ(quadratic_interpolation(1, 1, 1, 7, 8, 9, 2, &y), 1);
    EXPECT_EQ(y, 7);
    EXPECT_EQ(quadratic_interpolation(0, 2, 1, 1, 2, 3, 1, &y), 0);
    EXPECT_EQ(y, 0);
}

TEST(TranMessages, NumberedTextsAndLanguage)
{
    EXPECT_STREQ(tran_get_message(66), "    Convergence failure during transient analysis at time = %10.3e.\n");
    EXPECT_STREQ(tran_get_message(57), "    Parameter `%s' for transient analysis `%s' is \n    not supported.\n");
    EXPECT_EQ(tran_get_message(20), nullptr);
    EXPECT_EQ(tran_get_message(151), nullptr);
    EXPECT_EQ(tran_get_message(-1), nullptr);
    setenv("LANG", "JAPANESE", 1);
    set_language();
    EXPECT_EQ(tran_language(), 3);
    setenv("LANG", "en_US.UTF-8", 1);
    set_language();
    EXPECT_EQ(tran_language(), 3);
    unsetenv("LANG");
    set_language();
    EXPECT_EQ(tran_language(), 2);
    EXPECT_STREQ(tran_get_message(119),
                 "    can't continue in convolve_inverse_of_a_plus_bs with a=b=0.0.\n    Please report the error.\n");
}

} // namespace

namespace {

// After each accepted point every history entry moves one place back, so the
// entry one order up is already there when the order rises.
TEST(TranTables, PushDownKeepsTheWholeHistory)
{
    Tran2Data tran{};
    tran.size = 2;
    tran.n_charge_states = 1;
    tran.max_order = 6;
    ASSERT_EQ(allocate_tr_tables(&tran), 1);
    // Entries 0-7 exist with max_order 6.
    for (int k = 0; k < kTranHistory; ++k)
        EXPECT_NE(tran.q[k], nullptr) << k;
    tran.order = 1;
    for (int point = 1; point <= 5; ++point) {
        tran.q[0][0] = point;
        tran.iq0[0] = 10 * point;
        push_down_charge_tables(&tran);
    }
    // Entry k holds the point k back from the last accepted one (5).
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(tran.q[k][0], 6 - k) << k;
    EXPECT_EQ(tran.iq1[0], 50);
    free_tr_tables(&tran);

    Tran2Data small{};
    small.n_charge_states = 1;
    small.max_order = 2;
    ASSERT_EQ(allocate_tr_tables(&small), 1);
    EXPECT_NE(small.q[3], nullptr);
    EXPECT_EQ(small.q[4], nullptr);
    free_tr_tables(&small);
}

// Node histories: created once per unknown, fed at accepted points, read back.
TEST(TranTables, NodeHistories)
{
    Tran2Data tran{};
    tran.size = 3;
    Waveform *w = tran2_create_voltage_waveform(&tran, 2);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(tran2_create_voltage_waveform(&tran, 2), w);
    EXPECT_EQ(tran2_create_voltage_waveform(&tran, 4), nullptr);
    EXPECT_EQ(w->nbound, 1);
    waveform_accept(1e-9, 0.5, w);
    waveform_accept(2e-9, 0.75, w);
    double value = 0;
    tran_data_get_node_voltage_value(&value, 2, &tran);
    EXPECT_EQ(value, 0.75);
    tran_data_get_node_voltage_value(&value, 1, &tran);
    EXPECT_EQ(value, 0.0);
    // A history keeps the span its readers ask for, however many points
    // that takes: v(t) = t / 1 ns read 149.5 ns before 400 ns.
    waveform_renew_tbound(150e-9, w);
    for (int k = 3; k <= 400; ++k)
        waveform_accept(k * 1e-9, k, w);
    EXPECT_LE(w->times[0], 250e-9);
    EXPECT_NEAR(waveform_get_delayed_value(149.5e-9, 400e-9, 0.0, w), 250.5, 1e-9);
    EXPECT_EQ(tran2_exit_run(7, &tran), 7);
    EXPECT_EQ(tran.node_waves, nullptr);
}

} // namespace

namespace {

// The context's recursive-convolution states: the previous output and input
// are read, the present ones written; a = 0 integrates, b = 0 scales.
TEST(TranTables, RecursiveConvolutionStates)
{
    Tran2Data tran{};
    tran.n_rc_states = 2;
    ASSERT_EQ(allocate_recconvol_tables(&tran), 1);
    tran.step = 0.5;
    tran_save_recconvolve_values(&tran, 0, 1.0, 1.0);
    tran_save_recconvolve_values(&tran, 1, 0.0, 2.0);
    double g = 0;
    // 1/(2s): y = y1 + h/(2b)·(u1 + u) = 1 + 0.125·(1 + 3).
    EXPECT_DOUBLE_EQ(tran_recconvolve_inverse_of_a_plus_bs(&g, &tran, 0, 0.0, 2.0, 3.0), 1.5);
    EXPECT_DOUBLE_EQ(g, 0.125);
    EXPECT_DOUBLE_EQ(tran.rc_y0[0], 1.5);
    EXPECT_DOUBLE_EQ(tran.rc_u0[0], 3.0);
    // 1/(1 + s) from rest with a constant input 2: y = 2(1 - e^{-h}).
    double y = tran_recconvolve_inverse_of_a_plus_bs(nullptr, &tran, 1, 1.0, 1.0, 2.0);
    EXPECT_NEAR(y, 2 * (1 - std::exp(-0.5)), 1e-15);
    push_down_recconvol_tables(&tran);
    EXPECT_DOUBLE_EQ(tran.rc_y1[0], 1.5);
    EXPECT_DOUBLE_EQ(tran.rc_u1[1], 2.0);
    // a = b = 0 has no response: 0, reported instead of ending the program.
    EXPECT_EQ(tran_recconvolve_inverse_of_a_plus_bs(&g, &tran, 0, 0.0, 0.0, 1.0), 0.0);
    free_recconvol_tables(&tran);
}

} // namespace

namespace {

std::vector<std::string> summary_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The event summary: one line per event in creation order, indented by its
// depth up to 10, the name in 22 columns and 9 - depth blanks after it.
TEST(TranEvents, SummaryLinesAndLimits)
{
    debug_event_init();
    std::vector<std::string> names;
    for (int k = 1; k <= 12; ++k) {
        names.push_back("e" + std::to_string(k));
        debug_event_start(names.back().c_str());
    }
    for (int k = 12; k >= 1; --k)
        debug_event_end(names[k - 1].c_str());
    testing::internal::CaptureStderr();
    debug_event_print("stderr");
    std::vector<std::string> lines = summary_lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], "event summary:");
    // "event package" is depth 1; e12 is depth 13, capped at 10.
    EXPECT_EQ(lines[1].substr(0, 3 + 13), std::string("  ") + " event package");
    // One blank, ten for the depth, one more, then the name; no blanks for
    // 9 - depth below zero, so the two fixed blanks follow the name column.
    EXPECT_EQ(lines[13].substr(0, 12), std::string(12, ' '));
    EXPECT_EQ(lines[13].substr(12, 25), "e12                      ");
    EXPECT_EQ(lines[13].substr(37, 1), " ");
    EXPECT_NE(lines[13].find("sec (   1)"), std::string::npos) << lines[13];

    // A 1001st distinct event is not recorded.
    debug_event_init();
    for (int k = 0; k < 1005; ++k)
        debug_event_start(("x" + std::to_string(k)).c_str());
    testing::internal::CaptureStderr();
    debug_event_print("stderr");
    EXPECT_EQ(summary_lines(testing::internal::GetCapturedStderr()).size(), 1001u);
}

} // namespace

namespace {

// The delays of a response become device breakpoints.
TEST(TranBreakpoints, DelaysOfResponsesAndLines)
{
    Tran2Data tran{};
    DBrkptTable *table = DBrkptTable_open(1e-6);
    // A sampled response peaking at 3 ns (index 3): one delay.
    Waveform *w = waveform_open(5, 8);
    double times[] = {0, 1e-9, 2e-9, 3e-9, 4e-9}, values[] = {0, 0.1, 0.2, 0.9, 0.3};
    for (int i = 0; i < 5; ++i) {
        w->times[i] = times[i];
        w->values[i] = values[i];
    }
    ASSERT_EQ(tran_data_find_delays(table, w, &tran), 1);
    // A peak at index 2 or earlier is no delay.
    w->values[1] = 5.0;
    ASSERT_EQ(tran_data_find_delays(table, w, &tran), 1);
    // A single impulse at 7 ns is its own delay, and so is a line's.
    Waveform *impulse = waveform_open(1, 1);
    impulse->times[0] = 7e-9;
    impulse->values[0] = 1;
    tran_data_find_delays(table, impulse, &tran);
    tran_data_insert_delays_for_TL(table, 5e-9, &tran);
    EXPECT_EQ(std::vector<double>(table->points, table->points + table->count),
              (std::vector<double>{3e-9, 5e-9, 7e-9, 1e-6}));
    waveform_close(w);
    waveform_close(impulse);
    DBrkptTable_close(table);
}

// The run reads its device tables at every breakpoint it lands on: each
// delay after that time becomes a breakpoint of the run (the same delay of
// two devices once), and a run whose delays would make more breakpoints
// than its own grid has points (at least 256) warns once and makes no more.
TEST(TranBreakpoints, DeviceDelaysAfterALandingBecomeRunBreakpoints)
{
    Tran2Data tran{};
    tran.StopTime = 10e-9;
    tran.MaxTimeStep = 1e-9;
    tran.brkpts = BrkptTable_open(0, tran.MaxTimeStep, tran.StopTime);
    DBrkptTable *a = tran_open_device_brkpts(&tran), *b = tran_open_device_brkpts(&tran);
    ASSERT_TRUE(a && b);
    tran_data_insert_delays_for_TL(a, 3e-9, &tran);
    tran_data_insert_delays_for_TL(b, 3e-9, &tran);
    tran_data_insert_delays_for_TL(b, 4e-9, &tran);
    ASSERT_EQ(tran_delay_brkpts(&tran, 0.0), 1);
    ASSERT_EQ(tran_delay_brkpts(&tran, 3e-9), 1);
    // 3 + 4 = 7 and 3 + 3 = 6; 4 + ... would be the next landing's.
    EXPECT_EQ(std::vector<double>(tran.brkpts->points, tran.brkpts->points + tran.brkpts->count),
              (std::vector<double>{0, 3e-9, 4e-9, 6e-9, 7e-9, 10e-9}));
    EXPECT_EQ(tran.delayed_brkpts, 4);
    // A table without delays, and a run that keeps none, add nothing.
    Tran2Data none{};
    none.keep_device_brkpts = 0;
    EXPECT_EQ(tran_open_device_brkpts(&none), nullptr);
    tran_close_device_brkpts(&tran);
    EXPECT_TRUE(tran.device_brkpts.empty());
    EXPECT_EQ(tran.delayed_brkpts, 0);

    // Incommensurate delays that would fill the run with breakpoints.
    tran.StopTime = tran.MaxTimeStep = 1.0;
    BrkptTable_close(tran.brkpts);
    tran.brkpts = BrkptTable_open(0, tran.MaxTimeStep, tran.StopTime);
    DBrkptTable *c = tran_open_device_brkpts(&tran);
    const double delays[] = {1e-4, 1.41421e-4, 1.73205e-4};
    tran_data_insert_delays_for_TL(c, delays[0], &tran);
    tran_data_insert_delays_for_TL(c, delays[1], &tran);
    tran_data_insert_delays_for_TL(c, delays[2], &tran);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int landings = 0;
    for (int i = 1; i < tran.brkpts->count && landings < 100000; ++i, ++landings)
        ASSERT_EQ(tran_delay_brkpts(&tran, tran.brkpts->points[i - 1]), 1);
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(tran.delayed_brkpts_warned, 1);
    EXPECT_LE(tran.delayed_brkpts, 256 + 3);
    EXPECT_NE(printed.find("later arrivals of corners through them are not made breakpoints"), std::string::npos)
        << printed;
    tran_close_device_brkpts(&tran);
    BrkptTable_close(tran.brkpts);
}

// A lossy line's delay, once marked, sends no corner on: after landings at
// 0, 3 and 6 ns only the lossless line's arrivals (3, 6 and 9 ns) become
// breakpoints, not 0 + 4 or 3 + 4. Closing the tables forgets the marks, so
// the next run (at the same address) makes the arrivals at 4 and 7 again.
TEST(TranBreakpoints, LossyLineDelaysMakeNoArrivals)
{
    Tran2Data tran{};
    tran.StopTime = 10e-9;
    tran.MaxTimeStep = 1e-9;
    const auto run = [&](bool mark, const std::vector<double> &expected) {
        tran.brkpts = BrkptTable_open(0, tran.MaxTimeStep, tran.StopTime);
        DBrkptTable *lossless = tran_open_device_brkpts(&tran), *lossy = tran_open_device_brkpts(&tran);
        ASSERT_TRUE(lossless && lossy);
        if (mark) {
            EXPECT_EQ(tran_note_smoothed_delay(&tran, 4e-9), 1);
            EXPECT_EQ(tran_note_smoothed_delay(&tran, 4e-9), 1); // a second line of the same delay
        }
        EXPECT_EQ(tran_smoothed_delay(&tran, 4e-9), mark);
        EXPECT_FALSE(tran_smoothed_delay(&tran, 3e-9));
        tran_data_insert_delays_for_TL(lossless, 3e-9, &tran);
        tran_data_insert_delays_for_TL(lossy, 4e-9, &tran);
        for (double landing : {0.0, 3e-9, 6e-9})
            EXPECT_EQ(tran_delay_brkpts(&tran, landing), 1);
        ASSERT_EQ(tran.brkpts->count, static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(tran.brkpts->points[i], expected[i], 1e-21) << i;
        tran_close_device_brkpts(&tran);
        BrkptTable_close(tran.brkpts);
        tran.brkpts = nullptr;
    };
    run(true, {0, 3e-9, 6e-9, 9e-9, 10e-9});
    EXPECT_FALSE(tran_smoothed_delay(&tran, 4e-9));
    run(false, {0, 3e-9, 4e-9, 6e-9, 7e-9, 9e-9, 10e-9});
}

} // namespace

namespace {

// A delay line's history: waves v(port) + Z0·i stored at accepted points and
// read back one delay later, exactly for waves that are quadratic in time.
TEST(TranLines, HistoryAndDelayedWaves)
{
    Tran2Data tran{};
    std::vector<double> x(5, 0.0);
    tran.x = x.data();
    tran.MaxTimeStep = 1e-9;
    const int node_map[] = {1, 2, 3, 4};
    LineRecord *line = tran_add_line(&tran);
    ASSERT_NE(line, nullptr);
    line->node_map = node_map;
    // Local indices through node_map, the returns on ground (-1).
    line->port1_pos = 0;
    line->branch1 = 2;
    line->port2_pos = 1;
    line->branch2 = 3;
    EXPECT_EQ(line->port1_neg, -1);
    line->Z0 = 50;
    line->delay = 2e-9;
    // wave1 = v1 + 50·i1 = 1 + t² (t in ns), wave2 = 3 at every point.
    auto set_point = [&](double t) {
        double ns = t / 1e-9;
        x[1] = 1 + ns * ns - 50 * 0.01;
        x[3] = 0.01;
        x[2] = 3;
        x[4] = 0;
        tran.time = t;
    };
    set_point(0);
    ASSERT_EQ(store_line_delay(&tran), 1);
    EXPECT_EQ(line->count, 2);
    EXPECT_EQ(line->head->time, -1e-9);
    // Before the delay has passed: the waves of time zero.
    tran.time = 1.5e-9;
    ASSERT_EQ(update_line_sources(&tran), 1);
    EXPECT_DOUBLE_EQ(line->wave1_delayed, 1.0);
    EXPECT_DOUBLE_EQ(line->wave2_delayed, 3.0);
    for (int k = 1; k <= 6; ++k) {
        set_point(k * 1e-9);
        ASSERT_EQ(store_line_delay(&tran), 1);
    }
    // Entries more than two before the delayed time are recycled.
    EXPECT_LE(line->count, 6);
    EXPECT_GT(line->spare_count, 0);
    tran.time = 6.5e-9;
    ASSERT_EQ(update_line_sources(&tran), 1);
    EXPECT_NEAR(line->wave1_delayed, 1 + 4.5 * 4.5, 1e-9);
    EXPECT_NEAR(line->wave2_delayed, 3.0, 1e-12);

    // A line without history is a program error that fails the run.
    LineRecord *bare = tran_add_line(&tran);
    bare->delay = 1e-9;
    EXPECT_EQ(update_line_sources(&tran), 0);
    EXPECT_EQ(tran.failure, 4);
    free_lines(&tran);
    EXPECT_EQ(tran.lines, nullptr);
}

// A line shorter than the shortest simulated delay is lengthened to it, and
// MaxTimeStep is cut to half of it under step control.
TEST(TranLines, ShortestDelayLimitsTheStep)
{
    Tran2Data tran{};
    tran.StopTime = tran.stop_time = tran.time_bound = 1e-6;
    tran.MaxTimeStep = 1e-8;
    tran.max_step_given = 1;
    tran.ShortTL_Delay = 1e-12;
    tran.LimitStepForTL = 1;
    tran.TimeStepControl = 2;
    LineRecord *line = tran_add_line(&tran);
    line->delay = 1e-13;
    line->attenuation = 2;
    ASSERT_EQ(determine_MaxStep(&tran), 1);
    EXPECT_EQ(line->delay, 1e-12);
    EXPECT_EQ(line->attenuation, 1);
    EXPECT_EQ(tran.MaxTimeStep, 5e-13);
    // Fixed steps longer than half the delay stop the analysis.
    tran.TimeStepControl = 0;
    tran.MaxTimeStep = 1e-9;
    EXPECT_EQ(determine_MaxStep(&tran), 0);
    free_lines(&tran);
}

} // namespace
