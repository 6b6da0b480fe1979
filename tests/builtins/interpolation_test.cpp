// The interpolation functions over tables read from text rawfiles, against
// values worked out by hand from the definitions: the natural spline through
// a cubic, exactness on linear data, the four-point cubic on a parabola,
// exact point lookup, phase smoothing and the extrapolation indicator.
#include <cmath>
#include <string>
#include <vector>

#include "builtin_fixture.h"
#include "output/rawfile.h"
#include "table_rawfile.h"
#include "../scratch_dir.h"
#include "utils/table_extrapolation.h"

namespace {

class InterpolationTest : public BuiltinTest {
protected:
    void SetUp() override
    {
        BuiltinTest::SetUp();
        reinit_rawfile_reader();
        folder = make_scratch_dir("interp");
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override { reinit_rawfile_reader(); }

    // Writes the plots and returns the readraw call of block `block' and
    // variables `vector' of that file.
    std::string table(const std::string &file, const std::vector<TablePlot> &plots, const std::string &block,
                      const std::string &vector)
    {
        std::string path = folder + "/" + file;
        EXPECT_TRUE(write_table_rawfile(path, plots));
        return "readraw('" + path + "', '" + block + "', '" + vector + "')";
    }

    // One plot "cr[1]" of x against the columns.
    std::string curve(const std::string &file, const std::vector<double> &x,
                      const std::vector<std::vector<double>> &columns, const std::string &vector = "y*")
    {
        TablePlot plot{"cr[1]", {}, {"x"}, {}, false};
        for (size_t j = 0; j < columns.size(); ++j)
            plot.variables.push_back("y" + std::to_string(j));
        for (size_t i = 0; i < x.size(); ++i) {
            std::vector<double> row = {x[i]};
            for (const auto &column : columns)
                row.push_back(column[i]);
            plot.rows.push_back(row);
        }
        return table(file, {plot}, "cr", vector);
    }

    // The value of an expression and whether it raised the indicator.
    double real_flagged(const std::string &text, bool *flagged)
    {
        clear_table_extrapolation();
        double value = real(text);
        *flagged = table_extrapolation_raised();
        return value;
    }

    std::string folder;
};

// The natural spline through y = x^3 at x = 0, 1, 2, 3 (unit spacing): its
// slopes solve
//   2 k0 +   k1             = 3 s1 = 3
//     k0 + 4 k1 +   k2      = 3 (s1 + s2) = 24
//            k1 + 4 k2 + k3 = 3 (s2 + s3) = 78
//                   k2 + 2 k3 = 3 s3 = 57
// so k1 = 3 - 2 k0, k2 = 12 + 7 k0, k3 = 27 - 26 k0 and 66 - 45 k0 = 57:
// k = (0.2, 2.6, 13.4, 21.8).
TEST_F(InterpolationTest, NaturalSplineThroughACubic)
{
    std::string t = curve("cubic.raw", {0, 1, 2, 3}, {{0, 1, 8, 27}});
    struct Case {
        double x, expected;
        bool flagged;
    } cases[] = {
        // At the points the data come back; the first point is found from the
        // left of the table and so counts as outside.
        {0, 0, true},
        {1, 1, false},
        {2, 8, false},
        {3, 27, true},
        // Midway in [1, 2] (t = 1/2, w = 1/4, secant 7): the Hermite form
        // 1/4 (1/2 (2.6 - 7) - 1/2 (13.4 - 7)) + 1/2 + 8/2 = 3.15.
        {1.5, 3.15, false},
        // In [0, 1] at x = 0.5 (secant 1): 1/4 (1/2 (0.2 - 1) - 1/2 (2.6 - 1)) + 1/2 = 0.2.
        {0.5, 0.2, false},
        // Beyond the last point along the end slope: 27 + 21.8 = 48.8;
        // before the first: 0 + 0.2 (-1).
        {4, 48.8, true},
        {-1, -0.2, true},
    };
    for (const Case &c : cases) {
        bool flagged = false;
        double value = real_flagged("interp1(" + t + ", " + std::to_string(c.x) + ")", &flagged);
        EXPECT_NEAR(value, c.expected, 1e-12) << "x = " << c.x;
        EXPECT_EQ(flagged, c.flagged) << "x = " << c.x;
    }
    // The same spline through interp's method 1.
    EXPECT_NEAR(real("interp(1, " + t + ", 1.5)"), 3.15, 1e-12);
    // Its derivative at 1.5: d/dt of the Hermite form at t = 1/2 is the
    // secant plus w'(...) = 7 + 1/4 (-(2.6 - 7) - (13.4 - 7)) = 6.5.
    expect_derivative_matches_difference("interp1(" + t + ", x)", 1.5, 1e-6);
    sym_entry *x = sym_get_existing_variable(dir, "x");
    ASSERT_NE(x, nullptr);
    sym_set_real_variable_by_value(x, 1.5);
    sym_entry *f = sym_define_expression(dir, "spline_f", ("interp1(" + t + ", x)").c_str());
    sym_free_reference_list(sym_resolve_references(dir));
    sym_entry *variables[] = {x, nullptr};
    sym_entry *derivative = sym_derivative(f, variables);
    ASSERT_NE(derivative, nullptr) << sym_message();
    ip_pvalue d{};
    sym_evaluate(&d, derivative);
    ASSERT_EQ(gsym_status, 0) << sym_message();
    EXPECT_NEAR(d.value.r, 6.5, 1e-5);
}

// A one-point leaf gives its value anywhere.
TEST_F(InterpolationTest, OnePointLeafIsConstant)
{
    std::string t = curve("point.raw", {0}, {{4.5}});
    for (const char *x : {"-3", "0", "7"})
        EXPECT_DOUBLE_EQ(real(std::string("interp1(") + t + ", " + x + ")"), 4.5) << x;
}

// On a plane z = 1 + 2 x + 3 y every method is exact inside the grid, and
// the derivatives are the plane's slopes.
TEST_F(InterpolationTest, PlaneIsExactForEveryMethod)
{
    std::vector<double> gate = {0, 1, 2, 3, 4}, drain = {0, 0.5, 1, 2, 3};
    auto plane = [](const std::string &, double x, double y) { return 1 + 2 * x + 3 * y; };
    std::string t = table("plane.raw", gate_sweep_plots(gate, drain, {"z"}, plane), "cr", "z");
    const double x = 1.3, y = 2.6, expected = 1 + 2 * x + 3 * y;
    for (const std::string &call : {"interp2(" + t + ", 1.3, 2.6)", "interp(0, " + t + ", 1.3, 2.6)",
                                    "interp(1, " + t + ", 1.3, 2.6)", "interp(2, " + t + ", 1.3, 2.6)"}) {
        bool flagged = true;
        EXPECT_NEAR(real_flagged(call, &flagged), expected, 1e-12) << call;
        EXPECT_FALSE(flagged) << call;
    }
    for (const std::string &f : {"interp2(" + t + ", x, 2.6)", "interp(0, " + t + ", x, 2.6)",
                                 "interp(2, " + t + ", x, 2.6)", "interp(1, " + t + ", 1.3, x)",
                                 "interp(0, " + t + ", 1.3, x)", "interp(2, " + t + ", 2 * x, x)"})
        expect_derivative_matches_difference(f, 1.7, 1e-6);
    // Outside the drain range every method extends the plane and raises the
    // indicator.
    // (The expected value goes with each call: the table's path, a fresh
    // directory's random name, may hold any text.)
    struct Outside {
        std::string call;
        double expected;
    } outside[] = {{"interp2(" + t + ", 4, 2.6)", 1 + 8 + 3 * y}, {"interp(0, " + t + ", -1, 2.6)", 1 - 2 + 3 * y}};
    for (const Outside &c : outside) {
        bool flagged = false;
        double value = real_flagged(c.call, &flagged);
        EXPECT_TRUE(flagged) << c.call;
        EXPECT_NEAR(value, c.expected, 1e-12) << c.call;
    }
}

// The spline's sweep level takes a one-sided slope at its first sweep value
// and says so through the indicator, even inside the table; the last
// interval's one-sided slope at the far end raises nothing.
TEST_F(InterpolationTest, OuterSweepIntervalsRaiseTheIndicator)
{
    std::vector<double> gate = {0, 1, 2, 3}, drain = {0, 1, 2};
    auto plane = [](const std::string &, double x, double y) { return x + y; };
    std::string t = table("outer.raw", gate_sweep_plots(gate, drain, {"z"}, plane), "cr", "z");
    struct Case {
        double y;
        bool flagged;
    } cases[] = {{0.5, true}, {1.5, false}, {2.5, false}, {3.5, true}};
    for (const Case &c : cases) {
        bool flagged = !c.flagged;
        EXPECT_NEAR(real_flagged("interp2(" + t + ", 1.5, " + std::to_string(c.y) + ")", &flagged), 1.5 + c.y,
                    1e-12);
        EXPECT_EQ(flagged, c.flagged) << c.y;
    }
}

// The linear method at the last point of a table uses the last interval and
// raises the indicator; the cubic method is exact on a parabola inside
// (central slopes of x^2 on unit spacing are exact) and its derivative is 2 x.
TEST_F(InterpolationTest, LinearAndCubicMethods)
{
    std::string t = curve("parabola.raw", {0, 1, 2, 3, 4}, {{0, 1, 4, 9, 16}});
    bool flagged = false;
    EXPECT_DOUBLE_EQ(real_flagged("interp(0, " + t + ", 4)", &flagged), 16);
    EXPECT_TRUE(flagged);
    // Linear between 1 and 4 at 1.5.
    EXPECT_NEAR(real_flagged("interp(0, " + t + ", 1.5)", &flagged), 2.5, 1e-12);
    EXPECT_FALSE(flagged);
    for (double x : {1.25, 1.5, 2.75})
        EXPECT_NEAR(real("interp(2, " + t + ", " + std::to_string(x) + ")"), x * x, 1e-12) << x;
    // The end intervals of the cubic method are linear: 0.5 -> 0.5.
    EXPECT_NEAR(real("interp(2, " + t + ", 0.5)"), 0.5, 1e-12);
    expect_derivative_matches_difference("interp(2, " + t + ", x)", 1.5, 1e-6);
    expect_derivative_matches_difference("interp(0, " + t + ", x)", 2.5, 1e-6);
}

// Two matched variables give an array of two values for every method.
TEST_F(InterpolationTest, SeveralVariablesGiveAnArray)
{
    std::string t = curve("two.raw", {0, 1, 2}, {{0, 2, 4}, {5, 4, 3}});
    for (const std::string &call : {"interp1(" + t + ", 0.5)", "interp(0, " + t + ", 0.5)",
                                    "interp(2, " + t + ", 0.5)", "lookup(" + t + ", 1)"}) {
        ip_pvalue value = evaluate(call);
        ASSERT_EQ(gsym_status, 0) << call << ": " << sym_message();
        ASSERT_EQ(value.ndims, 1) << call;
        ASSERT_EQ(value.dims[0], 2) << call;
        ASSERT_EQ(value.type, SYM_REAL) << call;
        const double *v = static_cast<const double *>(value.value.array);
        bool at_point = call.rfind("lookup", 0) == 0;
        EXPECT_NEAR(v[0], at_point ? 2 : 1, 1e-12) << call;
        EXPECT_NEAR(v[1], at_point ? 4 : 4.5, 1e-12) << call;
        sym_clear_result(&value);
    }
}

TEST_F(InterpolationTest, LookupFindsStoredPointsOnly)
{
    std::string t = curve("lookup.raw", {0, 1, 2, 3}, {{10, 11, 12, 13}});
    struct Case {
        const char *x;
        double expected;
    } cases[] = {
        {"2", 12},
        {"2 * (1 + 1e-8)", 12},   // within 9.4e-8 of the stored 2
        {"2 * (1 - 1e-8)", 12},   // just below: the next point is tried
        {"1.5", 0},               // between two points: no match
        {"0", 10},                // exactly 0 matches the stored 0
        {"1e-12", 0},             // only an exact 0 matches 0
        {"3", 13},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(real("lookup(" + t + ", " + c.x + ")"), c.expected) << c.x;
    std::string shifted = curve("lookup_shifted.raw", {1, 2}, {{5, 6}});
    // Just below the first stored value is no match even within the tolerance.
    EXPECT_DOUBLE_EQ(real("lookup(" + shifted + ", 1 - 1e-9)"), 0);
}

TEST_F(InterpolationTest, RawToArrayAndPhaseSmoothing)
{
    std::string t = curve("array.raw", {0, 1, 2}, {{3, 4, 5}, {6, 7, 8}});
    ip_pvalue value = evaluate("rawtoarray(" + t + ", ' Y1 ')");
    ASSERT_EQ(gsym_status, 0) << sym_message();
    ASSERT_EQ(value.ndims, 1);
    ASSERT_EQ(value.dims[0], 3);
    EXPECT_EQ(static_cast<const double *>(value.value.array)[2], 8);
    sym_clear_result(&value);
    value = evaluate("rawtoarray(" + t + ")");
    ASSERT_EQ(gsym_status, 0) << sym_message();
    EXPECT_EQ(static_cast<const double *>(value.value.array)[0], 3);
    sym_clear_result(&value);
    evaluate("rawtoarray(" + t + ", 'nothing')");
    EXPECT_EQ(gsym_status, SYM_INVALID_VARIABLE_NAME);
    evaluate("rawtoarray(" + t + ", 2)");
    EXPECT_EQ(gsym_status, SYM_MISMATCHED_ARGUMENT);

    // Phases 3.1 and -3.1 rad at magnitudes 1 and 2: the second continues
    // as -3.1 + 2 pi = 3.18318530717959.
    TablePlot plot{"cr[1]", {}, {"x", "s"}, {}, true};
    plot.rows = {{0, 0, std::cos(3.1), std::sin(3.1)}, {1, 0, 2 * std::cos(-3.1), 2 * std::sin(-3.1)}};
    std::string c = table("phase.raw", {plot}, "cr", "s");
    value = evaluate("rawtoarray(rpsmooth(" + c + "))");
    ASSERT_EQ(gsym_status, 0) << sym_message();
    ASSERT_EQ(value.type, SYM_COMPLEX);
    const double *pairs = static_cast<const double *>(value.value.array);
    EXPECT_NEAR(pairs[0], 1, 1e-12);
    EXPECT_NEAR(pairs[1], 3.1, 1e-12);
    EXPECT_NEAR(pairs[2], 2, 1e-12);
    EXPECT_NEAR(pairs[3], -3.1 + 2 * M_PI, 1e-12);
    sym_clear_result(&value);
    // The source tree keeps its rectangular values.
    value = evaluate("rawtoarray(" + c + ")");
    EXPECT_NEAR(static_cast<const double *>(value.value.array)[0], std::cos(3.1), 1e-12);
    sym_clear_result(&value);
}

// A tree of more levels than values is evaluated on the first sweep value
// of each level above the values.
TEST_F(InterpolationTest, ExtraLevelsTakeTheirFirstSweepValue)
{
    std::vector<TablePlot> plots;
    for (int a = 1; a <= 2; ++a)
        for (int k = 1; k <= 2; ++k) {
            double vg = k - 1, va = 10 * a;
            TablePlot plot{"a[1].vg[" + std::to_string(a) + "].cr[" + std::to_string(k) + "]",
                           {{"va", va}, {"vgs", vg}}, {"vds", "z"}, {}, false};
            for (double x : {0.0, 1.0})
                plot.rows.push_back({x, va + vg + x});
            plots.push_back(plot);
        }
    std::string t = table("three.raw", plots, "cr", "z");
    // The outer level's first child is va = 10.
    EXPECT_NEAR(real("interp2(" + t + ", 0.5, 0.5)"), 11, 1e-12);
    EXPECT_NEAR(real("interp3(" + t + ", 0.5, 0.5, 20)"), 21, 1e-12);
}

TEST_F(InterpolationTest, ArgumentErrors)
{
    std::string t = curve("errors.raw", {0, 1}, {{0, 1}});
    EXPECT_EQ(failure("interp(0, " + t + ")"),
              "function `interp': not enough arguments specified.\n"
              "    Expected at least 3 arguments, but only 2 were given.");
    EXPECT_EQ(failure("lookup(" + t + ")"),
              "function `lookup': not enough arguments specified.\n"
              "    Expected at least 2 arguments, but only 1 was given.");
    EXPECT_EQ(failure("rawtoarray()"), "    function `rawtoarray': illegal number of arguments");
    EXPECT_NE(failure("interp(3, " + t + ", 0.5)"), "succeeded");
    evaluate("interp1(1, 0.5)");
    EXPECT_EQ(gsym_status, SYM_MISMATCHED_ARGUMENT);
    evaluate("interp1(" + t + ", list(1, 2))");
    EXPECT_EQ(gsym_status, SYM_FUNCTION_NO_ARRAYS);
    evaluate("interp1(" + t + ", 'a')");
    EXPECT_EQ(gsym_status, SYM_MISMATCHED_ARGUMENT);
}

} // namespace
