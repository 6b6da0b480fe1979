// A piecewise-linear source of many points: its constant points are read
// once, and every time point of the transient takes the straight line
// between the two points around it, as computed here from the same numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

struct Waveform {
    std::vector<double> times, values;
};

// `count` points 1 ns apart with a little jitter, values a bounded
// pseudo-random walk; every 1000th point repeats the time before it, a jump.
// Printed with 17 digits, so the program reads the very doubles used here.
Waveform make_waveform(int count)
{
    Waveform w;
    unsigned state = 12345u;
    double t = 0.0, v = 0.0;
    for (int k = 0; k < count; ++k) {
        state = state * 1103515245u + 12345u;
        const double r = static_cast<double>((state >> 8) & 0xffff) / 65535.0;
        if (k > 0 && k % 1000 != 0)
            t += 1e-9 * (0.75 + 0.5 * r);
        v = std::clamp(v + (r - 0.5), -3.0, 3.0);
        char text[2][32];
        std::snprintf(text[0], sizeof text[0], "%.17g", t);
        std::snprintf(text[1], sizeof text[1], "%.17g", v);
        w.times.push_back(std::strtod(text[0], nullptr));
        w.values.push_back(std::strtod(text[1], nullptr));
    }
    return w;
}

// Held before the first point and after the last; between them the segment
// ending at the first point not before t, so a jump is taken at its first
// point. `k` is a cursor that the rising times of the run move forward.
double interpolate(const Waveform &w, double t, size_t &k)
{
    const std::vector<double> &x = w.times, &y = w.values;
    if (t <= x.front())
        return y.front();
    if (t >= x.back())
        return y.back();
    while (k > 0 && x[k] >= t)
        --k;
    while (x[k + 1] < t)
        ++k;
    const double d = x[k + 1] - x[k];
    return d <= 0 ? y[k + 1] : y[k] + (y[k + 1] - y[k]) * (t - x[k]) / d;
}

std::string netlist(const Waveform &w, double stop)
{
    std::string text = "V_Source:v1 in 0 V_Tran=pwl(time";
    char pair[80];
    for (size_t k = 0; k < w.times.size(); ++k) {
        std::snprintf(pair, sizeof pair, ", %.17g, %.17g", w.times[k], w.values[k]);
        text += pair;
    }
    std::snprintf(pair, sizeof pair, "%.17g", stop);
    return text + ")\nR:r1 in 0 R=50\nTran:t1 StopTime=" + pair + " MaxTimeStep=1e-9\n";
}

TEST(PwlTable, HundredThousandPointSourceFollowsItsPointsAtEveryTimePoint)
{
    const Waveform w = make_waveform(100000);
    // Past the last point, so that the hold after it is seen too.
    const double stop = w.times.back() + 5e-9;
    NetlistRun run;
    run_netlist_text(netlist(w, stop), "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
    std::vector<std::string> names;
    const std::vector<std::vector<double>> points = binary_points<double>(run.file("out.raw"), &names);
    const auto column = std::find(names.begin(), names.end(), "in") - names.begin();
    ASSERT_LT(static_cast<size_t>(column), names.size());
    // Every point of the waveform is a corner the transient steps onto.
    ASSERT_GE(points.size(), w.times.size() - w.times.size() / 1000);
    EXPECT_DOUBLE_EQ(points.back()[0], stop);
    size_t checked = 0, wrong = 0, cursor = 0;
    for (const std::vector<double> &point : points) {
        const double expected = interpolate(w, point[0], cursor);
        if (std::fabs(point[column] - expected) > 1e-12 * (1.0 + std::fabs(expected)) && ++wrong <= 5)
            ADD_FAILURE() << "at t = " << point[0] << ": " << point[column] << ", the points give " << expected;
        ++checked;
    }
    EXPECT_EQ(wrong, 0u) << "of " << checked << " time points";
}

} // namespace
