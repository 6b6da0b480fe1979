// The prepared table spline of the table-driven devices against the netlist
// functions interp1 and interp2 called through the engine, as the devices
// called them before: every value, the extrapolation indicator, the result
// and the message of a failure must be the same, bit for bit, whatever the
// order of the points asked for (the prepared form keeps a cursor and the
// last points between calls).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "builtin_fixture.h"
#include "output/rawfile.h"
#include "output/table_spline.h"
#include "table_rawfile.h"
#include "../scratch_dir.h"
#include "utils/table_extrapolation.h"

namespace {

// One evaluation: its success, its values and whether it raised the indicator.
struct Answer {
    bool ok = false;
    std::vector<double> values;
    bool flagged = false;
    std::string message;
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class TableSplineTest : public BuiltinTest {
protected:
    void SetUp() override
    {
        BuiltinTest::SetUp();
        reinit_rawfile_reader();
        folder = make_scratch_dir("table_spline");
        ASSERT_FALSE(folder.empty());
        entries = table_spline_entries();
        ASSERT_NE(entries, nullptr);
    }
    void TearDown() override
    {
        release();
        reinit_rawfile_reader();
    }

    // Reads block "cr", variables `vector', of the plots, and prepares it for
    // `dimensions' coordinates.
    bool load(const std::string &file, const std::vector<TablePlot> &plots, int dimensions,
              const std::string &vector = "*")
    {
        release();
        const std::string path = folder + "/" + file;
        EXPECT_TRUE(write_table_rawfile(path, plots));
        tree = evaluate("readraw('" + path + "', 'cr', '" + vector + "')");
        EXPECT_EQ(gsym_status, 0) << sym_message();
        EXPECT_EQ(tree.type, SYM_POINTER);
        this->dimensions = dimensions;
        spline = entries->prepare(&tree, dimensions);
        return spline != nullptr;
    }

    void release()
    {
        if (spline)
            entries->release(spline);
        spline = nullptr;
        sym_clear_result(&tree);
    }

    // interp1 or interp2 through the engine, its result read by position
    // into `count' values as the devices read it.
    Answer through_engine(double x1, double x2, int count)
    {
        Answer a;
        a.values.assign(static_cast<size_t>(count), 0.0);
        sym_entry *function = sym_get_existing_function(gSym->root, dimensions == 2 ? "interp2" : "interp1");
        EXPECT_NE(function, nullptr);
        ip_pvalue arguments[3] = {tree, {}, {}};
        arguments[1].type = SYM_REAL;
        arguments[1].value.r = x1;
        arguments[2].type = SYM_REAL;
        arguments[2].value.r = x2;
        ip_pvalue result{};
        clear_table_extrapolation();
        const int status = sym_evaluate_function(&result, function, dimensions == 2 ? 3 : 2, arguments);
        a.flagged = table_extrapolation_raised();
        if (status == 0 && result.ndims == 0 && result.type == SYM_REAL) {
            a.ok = true;
            a.values[0] = result.value.r;
        } else if (status == 0 && result.ndims == 1 && result.type == SYM_REAL) {
            a.ok = true;
            const double *values = static_cast<const double *>(result.value.array);
            for (int k = 0; k < count && k < result.dims[0]; ++k)
                a.values[static_cast<size_t>(k)] = values[k];
        } else if (status != 0) {
            a.message = sym_message();
        }
        sym_clear_result(&result);
        return a;
    }

    Answer prepared(double x1, double x2, int count)
    {
        Answer a;
        a.values.assign(static_cast<size_t>(count), 0.0);
        const double x[2] = {x1, x2};
        clear_table_extrapolation();
        a.ok = entries->values_at(spline, x, a.values.data(), count);
        a.flagged = table_extrapolation_raised();
        if (!a.ok && gsym_status != 0)
            a.message = sym_message();
        return a;
    }

    // Both forms at each point in turn, the prepared one first so that the
    // engine's call cannot leave it anything to reuse.
    void expect_same(const std::vector<std::pair<double, double>> &points, int count)
    {
        ASSERT_NE(spline, nullptr);
        for (const auto &[x1, x2] : points) {
            const Answer mine = prepared(x1, x2, count), theirs = through_engine(x1, x2, count);
            const std::string at = "at (" + std::to_string(x1) + ", " + std::to_string(x2) + ")";
            ASSERT_EQ(mine.ok, theirs.ok) << at;
            EXPECT_EQ(mine.flagged, theirs.flagged) << at;
            EXPECT_EQ(mine.message, theirs.message) << at;
            for (size_t k = 0; k < mine.values.size(); ++k)
                EXPECT_TRUE(same_bits(mine.values[k], theirs.values[k]))
                    << at << " value " << k << ": " << mine.values[k] << " against " << theirs.values[k];
        }
    }

    // The point and its two backward steps in one call (h1, h2 the steps;
    // the positions before `from` left out, which read 0) against the
    // engine's three calls: each value bit for bit, and the
    // indicator raised when any of the three raised it. False where the
    // prepared form leaves the three points to values_at (nothing compared).
    bool expect_same_steps(double x1, double x2, double h1, double h2, int count, int from = 0)
    {
        std::vector<double> mine(static_cast<size_t>(3 * count), -1.0);
        const double x[2] = {x1, x2}, h[2] = {h1, h2};
        clear_table_extrapolation();
        if (!entries->stepped_values_at(spline, x, h, from, mine.data(), count))
            return false;
        const bool flagged = table_extrapolation_raised();
        const double points[3][2] = {{x1, x2}, {x1 - h1, x2}, {x1, x2 - h2}};
        const int asked = dimensions == 2 ? 3 : 2;
        bool any = false;
        const std::string at = "at (" + std::to_string(x1) + ", " + std::to_string(x2) + ")";
        for (int p = 0; p < asked; ++p) {
            const Answer theirs = through_engine(points[p][0], points[p][1], count);
            EXPECT_TRUE(theirs.ok) << at;
            any = any || theirs.flagged;
            for (int k = 0; k < count; ++k)
                EXPECT_TRUE(same_bits(mine[static_cast<size_t>(p * count + k)],
                                      k < from ? 0.0 : theirs.values[static_cast<size_t>(k)]))
                    << at << " point " << p << " value " << k << ": " << mine[static_cast<size_t>(p * count + k)]
                    << " against " << theirs.values[static_cast<size_t>(k)];
        }
        EXPECT_EQ(flagged, any) << at;
        return true;
    }

    // A device's walk: each point, then a backward step in each coordinate,
    // as the table kinds difference their currents.
    static std::vector<std::pair<double, double>> device_walk(const std::vector<std::pair<double, double>> &points)
    {
        std::vector<std::pair<double, double>> walk;
        for (const auto &[x1, x2] : points) {
            const double h1 = std::fmax(std::fabs(x1) * 1e-6, 1e-6), h2 = std::fmax(std::fabs(x2) * 1e-6, 1e-6);
            walk.insert(walk.end(), {{x1, x2}, {x1 - h1, x2}, {x1, x2 - h2}});
        }
        return walk;
    }

    std::string folder;
    const TableSplineEntries *entries = nullptr;
    TableSpline *spline = nullptr;
    ip_pvalue tree{};
    int dimensions = 2;
};

// A square-law drain current over a drain by gate grid.
double square_law(const std::string &name, double vds, double vgs)
{
    const double over = std::fmax(vgs - 0.5, 0.0), triode = std::fmin(vds, over);
    const double id = 2e-3 * (2 * over - triode) * triode * (1 + 0.05 * vds);
    return name == "id" ? id : name == "qg" ? 1e-12 * vgs * vgs - 3e-13 * vds : id * vds;
}

// Points that sweep the drain up and down at each gate value, jump across the
// table, land on grid points and on both sides of it, repeat themselves and
// step by less than a unit in the last place.
std::vector<std::pair<double, double>> sweep_points(double low1, double high1, double low2, double high2)
{
    std::vector<std::pair<double, double>> points;
    for (double x2 : {low2 - 0.3, low2, 0.5 * (low2 + high2), high2 - 1e-9, high2, high2 + 0.7})
        for (int i = 0; i <= 40; ++i)
            points.push_back({low1 - 0.5 + (high1 - low1 + 1.0) * i / 40, x2});
    for (int i = 40; i >= 0; --i)
        points.push_back({low1 + (high1 - low1) * i / 40, low2 + (high2 - low2) * (40 - i) / 40});
    uint32_t state = 12345;
    auto uniform = [&](double low, double high) {
        state = state * 1664525u + 1013904223u;
        return low + (high - low) * (state >> 8) / 16777216.0;
    };
    for (int i = 0; i < 200; ++i)
        points.push_back({uniform(low1 - 1, high1 + 1), uniform(low2 - 1, high2 + 1)});
    const double x1 = 0.5 * (low1 + high1), x2 = 0.5 * (low2 + high2);
    points.insert(points.end(), {{x1, x2}, {x1, x2}, {std::nextafter(x1, 1e9), x2}, {x1, std::nextafter(x2, -1e9)},
                                 {x1, x2}, {low1, low2}, {high1, high2}, {low1, high2}, {high1, low2}});
    return points;
}

// The FET shape: three tables over a regular grid, read into more and fewer
// positions than the table holds, along the devices' walk and at random.
TEST_F(TableSplineTest, RectangularGridAlongADeviceWalk)
{
    const std::vector<double> gate = {0, 0.5, 1, 1.5, 2, 2.5, 3}, drain = {0, 0.25, 0.5, 1, 1.5, 2, 3, 4, 6};
    ASSERT_TRUE(load("grid.raw", gate_sweep_plots(gate, drain, {"id", "qg", "p"}, square_law), 2));
    const auto points = sweep_points(0, 6, 0, 3);
    expect_same(device_walk(points), 3);
    expect_same(points, 5);
    expect_same(points, 1);
}

// Leaves of their own drain points (some shared, one with a single point,
// one decreasing, one of fewer points), under a decreasing gate sweep.
TEST_F(TableSplineTest, UnevenLeavesAndDecreasingValues)
{
    const std::vector<std::vector<double>> drains = {
        {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {4, 3, 2.5, 1, 0}, {1.5}, {0, 0.5, 4}, {0, 1, 2, 3, 4},
    };
    const std::vector<double> gate = {3, 2.5, 2, 1.5, 1, 0};
    std::vector<TablePlot> plots;
    for (size_t k = 0; k < gate.size(); ++k) {
        TablePlot plot{"vg[1].cr[" + std::to_string(k + 1) + "]", {{"vgs", gate[k]}}, {"vds", "id", "qg"}, {}, false};
        for (double vds : drains[k])
            plot.rows.push_back({vds, square_law("id", vds, gate[k]), square_law("qg", vds, gate[k])});
        plots.push_back(plot);
    }
    ASSERT_TRUE(load("uneven.raw", plots, 2));
    const auto points = sweep_points(0, 4, 0, 3);
    expect_same(device_walk(points), 2);
    expect_same(points, 3);
}

// The diode shape: one level read for one coordinate, and a gate-swept table
// read for one coordinate, which takes its first gate value.
TEST_F(TableSplineTest, OneCoordinate)
{
    const std::vector<double> drain = {-2, -1, -0.5, 0, 0.2, 0.4, 0.5, 0.6, 0.7, 0.8};
    TablePlot plot{"cr[1]", {}, {"v", "i", "c"}, {}, false};
    for (double v : drain)
        plot.rows.push_back({v, 1e-14 * std::expm1(v / 0.02585), 1e-12 / std::sqrt(1 + std::fabs(v))});
    ASSERT_TRUE(load("diode.raw", {plot}, 1));
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i <= 300; ++i)
        points.push_back({-2.5 + 3.5 * i / 300, 0.0});
    for (int i = 300; i >= 0; i -= 7)
        points.push_back({-2.5 + 3.5 * i / 300, 0.0});
    expect_same(device_walk(points), 2);
    ASSERT_TRUE(load("swept.raw", gate_sweep_plots({0, 1, 2}, {0, 1, 2, 3}, {"id"}, square_law), 1));
    expect_same(points, 1);
}

// What the prepared form does not take is left to the netlist function: a
// complex table, and a table whose first leaf holds no points.
TEST_F(TableSplineTest, ComplexTablesAreNotPrepared)
{
    TablePlot plot{"cr[1]", {}, {"f", "s"}, {{0, 0, 1, 0}, {1, 0, 0, 1}, {2, 0, -1, 0}}, true};
    EXPECT_FALSE(load("complex.raw", {plot}, 1));
}

// The point and its steps in one call: its cursor and kept values must
// find what three separate searches find, on the grid's knots (the sweep's
// and the leaves'), just beside them, outside the table on every side, with
// steps that cross a knot, moving backward, and when the same points come
// again (the kept call, which must raise the indicator again after it was
// lowered).
TEST_F(TableSplineTest, PointAndStepsInOneCall)
{
    const std::vector<double> gate = {0, 0.5, 1, 1.5, 2, 2.5, 3}, drain = {0, 0.25, 0.5, 1, 1.5, 2, 3, 4, 6};
    ASSERT_TRUE(load("steps.raw", gate_sweep_plots(gate, drain, {"id", "qg", "p"}, square_law), 2));
    std::vector<std::pair<double, double>> points = sweep_points(0, 6, 0, 3);
    for (double vgs : gate)
        for (double vds : drain)
            points.push_back({vds, vgs});
    for (int i = 60; i >= -10; --i)
        points.push_back({0.1 * i, 3.2 - 0.05 * i});
    for (const auto &[x1, x2] : points) {
        const double h1 = std::fmax(std::fabs(x1) * 9.4e-8, 9.4e-8), h2 = std::fmax(std::fabs(x2) * 9.4e-8, 9.4e-8);
        ASSERT_TRUE(expect_same_steps(x1, x2, h1, h2, 4));
        // Again at once: the kept call.
        ASSERT_TRUE(expect_same_steps(x1, x2, h1, h2, 4));
        // Steps across a knot of each coordinate, more and fewer positions.
        ASSERT_TRUE(expect_same_steps(x1, x2, 0.3, 0.7, 6));
        ASSERT_TRUE(expect_same_steps(x1, x2, 0.3, 0.7, 2));
        // The first positions left out, then asked for again at the same
        // points: the kept call must not stand for a call of other positions.
        // From an odd position the positions go two at a time and one alone.
        ASSERT_TRUE(expect_same_steps(x1, x2, h1, h2, 4, 2));
        ASSERT_TRUE(expect_same_steps(x1, x2, h1, h2, 4, 1));
        ASSERT_TRUE(expect_same_steps(x1, x2, h1, h2, 4, 0));
    }
}

// One coordinate: the point and its one step, on a leaf of its own.
TEST_F(TableSplineTest, PointAndStepOfOneCoordinate)
{
    const std::vector<double> drain = {-2, -1, -0.5, 0, 0.2, 0.4, 0.5, 0.6, 0.7, 0.8};
    TablePlot plot{"cr[1]", {}, {"v", "i", "c"}, {}, false};
    for (double v : drain)
        plot.rows.push_back({v, 1e-14 * std::expm1(v / 0.02585), 1e-12 / std::sqrt(1 + std::fabs(v))});
    ASSERT_TRUE(load("diode_steps.raw", {plot}, 1));
    for (int i = 0; i <= 80; ++i)
        ASSERT_TRUE(expect_same_steps(-2.5 + 3.5 * (i % 2 ? 80 - i : i) / 80, 0.0, 0.05, 0.0, 3));
    for (double v : drain)
        ASSERT_TRUE(expect_same_steps(v, 0.0, 9.4e-8, 0.0, 3));
}

// A table the one walk does not take (a leaf of a single point, which the
// walk of values_at holds constant) is left to values_at: the one call
// evaluates nothing and says so, and values_at gives the engine's values.
TEST_F(TableSplineTest, TableOutsideTheOneWalkKeepsItsThreeCalls)
{
    std::vector<TablePlot> plots = gate_sweep_plots({0, 1, 2}, {0, 1, 2, 3}, {"id"}, square_law);
    plots[1].rows.resize(1);
    ASSERT_TRUE(load("one_point.raw", plots, 2));
    const double x[2] = {1.5, 1.0}, h[2] = {1e-6, 1e-6};
    std::vector<double> out(6, -1.0);
    EXPECT_FALSE(entries->stepped_values_at(spline, x, h, 0, out.data(), 2));
    EXPECT_EQ(out, std::vector<double>(6, -1.0));
    expect_same({{1.5, 0.2}, {1.5, 1.0}, {1.5 - 1e-6, 1.0}, {1.5, 1.0 - 1e-6}, {1.5, 1.9}, {1.5, 0.2}}, 2);
}

// A table prepared again from other values, through either call, gives
// the new table's values at the points the old one was last asked for:
// nothing kept of the old one (its kept calls, its leaves' coefficients)
// survives. The tables are planes, id = a vds + b vgs + c,
// which the spline reproduces inside the table: its natural cubic through a
// line is the line, and the differences across the sweep of a plane are
// its slope.
TEST_F(TableSplineTest, TableReadAgainGivesTheNewValues)
{
    const std::vector<double> gate = {0, 0.5, 1, 1.5, 2}, drain = {0, 1, 2, 3};
    const double plane[2][3] = {{1e-3, 2e-3, 0.0}, {-4e-3, 5e-4, 1e-2}};
    const double x[2] = {1.25, 1.2}, h[2] = {0.5, 0.25};
    for (int round = 0; round < 4; ++round) {
        const double *k = plane[round % 2];
        const auto value = [k](const std::string &, double vds, double vgs) { return k[0] * vds + k[1] * vgs + k[2]; };
        ASSERT_TRUE(load("again" + std::to_string(round) + ".raw", gate_sweep_plots(gate, drain, {"id"}, value), 2));
        std::vector<double> out(6, 0.0), single(2, 0.0);
        ASSERT_TRUE(entries->stepped_values_at(spline, x, h, 1, out.data(), 2));
        const double expected[3] = {k[0] * 1.25 + k[1] * 1.2 + k[2], k[0] * 0.75 + k[1] * 1.2 + k[2],
                                    k[0] * 1.25 + k[1] * 0.95 + k[2]};
        for (int p = 0; p < 3; ++p)
            EXPECT_NEAR(out[static_cast<size_t>(2 * p + 1)], expected[p], 1e-15) << "round " << round << " point " << p;
        ASSERT_TRUE(entries->values_at(spline, x, single.data(), 2));
        EXPECT_NEAR(single[1], expected[0], 1e-15) << "round " << round;
        expect_same({{x[0], x[1]}, {x[0] - h[0], x[1]}}, 2);
        ASSERT_TRUE(expect_same_steps(x[0], x[1], h[0], h[1], 2));
    }
}

} // namespace
