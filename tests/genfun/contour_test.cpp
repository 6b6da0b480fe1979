// The contour tracer on grids whose crossings are worked out by hand, and the
// contour word over surfaces built here: a plane, whose lines are straight,
// and the paraboloid z = x^2 + y^2, whose line at level r^2 is the circle of
// radius r within the error of linear interpolation along the grid's edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "genfun/contour_tracer.h"
#include "word_scripts.h"

namespace {
using Rows = std::vector<std::vector<ContourPoint>>;

Rows grid(int columns, int rows, const std::function<double(double, double)> &z, double x0 = 0, double h = 1)
{
    Rows out((size_t)rows);
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < columns; ++j) {
            double x = x0 + j * h, y = x0 + r * h;
            out[(size_t)r].push_back({x, y, z(x, y)});
        }
    return out;
}

void expect_points(const TracedContour &line, const std::vector<std::pair<double, double>> &expected, double level)
{
    ASSERT_EQ(line.points.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(line.points[k].x, expected[k].first, 1e-12) << k;
        EXPECT_NEAR(line.points[k].y, expected[k].second, 1e-12) << k;
        EXPECT_EQ(line.points[k].z, level) << k;
    }
}

// Rows y = 0 (z = 0, 1) and y = 1 (z = 1, 2): level 0.5 crosses the column
// edge x = 0 at y = 0.5, the diagonal (0,0)-(1,1) a quarter of the way, and
// the row y = 0 at x = 0.5, an open line from border to border.
TEST(ContourTracer, OneCellOpenLine)
{
    Rows rows = {{{0, 0, 0}, {1, 0, 1}}, {{0, 1, 1}, {1, 1, 2}}};
    std::vector<TracedContour> lines;
    std::string error;
    ASSERT_TRUE(trace_contours(rows, 5, {0.5}, lines, error)) << error;
    ASSERT_EQ(lines.size(), 1u);
    expect_points(lines[0], {{0, 0.5}, {0.25, 0.25}, {0.5, 0}}, 0.5);
}

// Two rows of 125 points, z = 0 on the first and 1 on the second: level 0.5
// crosses 125 column edges and 124 diagonals at y = 0.5, 249 points, given
// as pieces of 99, 99 and 53 points sharing their ends, newest first.
TEST(ContourTracer, LongLinesComeInPiecesOf99)
{
    Rows rows = grid(125, 2, [](double, double y) { return y; });
    std::vector<TracedContour> lines;
    std::string error;
    ASSERT_TRUE(trace_contours(rows, 5, {0.5}, lines, error)) << error;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].points.size(), 99u);
    EXPECT_EQ(lines[1].points.size(), 99u);
    EXPECT_EQ(lines[0].points.size(), 53u);
    std::vector<ContourPoint> joined = lines[2].points;
    for (int piece : {1, 0}) {
        const auto &p = lines[(size_t)piece].points;
        EXPECT_EQ(p.front().x, joined.back().x);
        joined.insert(joined.end(), p.begin() + 1, p.end());
    }
    ASSERT_EQ(joined.size(), 249u);
    for (size_t k = 0; k < joined.size(); ++k) {
        EXPECT_NEAR(joined[k].x, 0.5 * (double)k, 1e-12) << k;
        EXPECT_NEAR(joined[k].y, 0.5, 1e-12) << k;
    }
}

// A peak in the middle of a 3 x 3 grid gives a closed line whose last point
// repeats the first; a level on a grid value is traced just above it but
// its points carry the listed value; a level above the data, a flat grid and
// a surface of tiny values scale alike.
TEST(ContourTracer, ClosedLinesLevelsOnVerticesAndScale)
{
    auto peak = [](double x, double y) { return x == 1 && y == 1 ? 4.0 : 0.0; };
    std::vector<TracedContour> lines;
    std::string error;
    ASSERT_TRUE(trace_contours(grid(3, 3, peak), 5, {2}, lines, error));
    ASSERT_EQ(lines.size(), 1u);
    const auto &p = lines[0].points;
    ASSERT_GE(p.size(), 5u);
    EXPECT_EQ(p.front().x, p.back().x);
    EXPECT_EQ(p.front().y, p.back().y);
    for (const ContourPoint &c : p) // halfway along every edge from the peak
        EXPECT_NEAR(std::max(std::fabs(c.x - 1), std::fabs(c.y - 1)), 0.5, 1e-12);

    // z = x + y on 0 .. 2: level 2 meets three vertices; the line is traced
    // at 2 plus a small fraction of the range and still reads 2.
    ASSERT_TRUE(trace_contours(grid(3, 3, [](double x, double y) { return x + y; }), 5, {2}, lines, error));
    ASSERT_EQ(lines.size(), 1u);
    for (const ContourPoint &c : lines[0].points) {
        EXPECT_EQ(c.z, 2);
        EXPECT_NEAR(c.x + c.y, 2, 4 * 0.0003011 + 1e-12);
    }
    ASSERT_TRUE(trace_contours(grid(3, 3, [](double x, double y) { return x + y; }), 5, {5}, lines, error));
    EXPECT_TRUE(lines.empty());
    ASSERT_TRUE(trace_contours(grid(3, 3, [](double, double) { return 1.0; }), 5, {}, lines, error));
    EXPECT_TRUE(lines.empty());
    // Values of a few microvolts are contoured as volts would be.
    ASSERT_TRUE(
        trace_contours(grid(3, 3, [](double x, double y) { return 1e-6 * (x + y); }), 5, {1.5e-6}, lines, error));
    ASSERT_EQ(lines.size(), 1u);
    for (const ContourPoint &c : lines[0].points)
        EXPECT_NEAR(c.x + c.y, 1.5, 1e-9);
}

TEST(ContourTracer, RowsOfUnequalLengthAreRefused)
{
    Rows rows = grid(3, 3, [](double x, double y) { return x + y; });
    rows[1].pop_back();
    std::vector<TracedContour> lines;
    std::string error;
    EXPECT_FALSE(trace_contours(rows, 5, {1.5}, lines, error));
    EXPECT_EQ(error, "row 2 has 2 points where the first has 3");
    Rows short_rows = {{{0, 0, 0}}, {{0, 1, 1}}};
    EXPECT_FALSE(trace_contours(short_rows, 5, {0.5}, lines, error));
    EXPECT_EQ(error, "a surface needs rows of at least 2 points");
}

// A surface variable: y the outer sweep, x the inner, z = f(x, y); a Real,
// Integer or Complex dependent.
ZVvar *surface(ZVdataManager *m, const char *name, const char *dependent, ZVdataType type,
               const std::vector<double> &xs, const std::vector<double> &ys,
               const std::function<double(double, double)> &f)
{
    ZVvar *v = make_variable(m, name, {{"y", ZV_REAL}, {"x", ZV_REAL}}, {{dependent, type}});
    for (size_t r = 0; v && r < ys.size(); ++r) {
        ZVdataNode *row = outer_point(v->top_node, (int)r, ys[r]);
        for (size_t j = 0; j < xs.size(); ++j)
            write_point(row, (int)j, xs[j], [&](ZVdataElement *b) {
                double z = f(xs[j], ys[r]);
                if (type == ZV_INTEGER)
                    b[0].value.integer = (int)z, b[0].assigned = 1;
                else if (type == ZV_COMPLEX)
                    set_complex(b[0], z, 1);
                else
                    set_real(b[0], z);
            });
    }
    return v;
}

std::vector<double> steps(double from, double to, int n)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back(from + (to - from) * i / (n - 1));
    return v;
}

class Contour : public WordScripts {
  protected:
    void SetUp() override
    {
        WordScripts::SetUp();
        auto plane = [](double x, double y) { return x + y; };
        variables = {
            [=](ZVdataManager *m) { return surface(m, "pl", "zp", ZV_REAL, {0, 1, 2}, {0, 1, 2}, plane); },
            [=](ZVdataManager *m) { return surface(m, "pli", "zi", ZV_INTEGER, {0, 1, 2}, {0, 1, 2}, plane); },
            [=](ZVdataManager *m) { return surface(m, "pw", "zw", ZV_REAL, steps(0, 3, 4), steps(0, 3, 4), plane); },
            [](ZVdataManager *m) {
                return surface(m, "par", "zz", ZV_REAL, steps(-2, 2, 41), steps(-2, 2, 41),
                               [](double x, double y) { return x * x + y * y; });
            },
            [](ZVdataManager *m) { return real_table(m, "line", "t", "wv", {0, 1, 2}, {0, 1, 2}); },
        };
    }
};

// The plane z = x + y over 0 .. 2: the line of level 1.5 lies on x + y = 1.5
// with y as the value and x as the innermost sweep; an Integer surface gives
// the same line; the extra arguments change nothing.
TEST_F(Contour, PlaneLines)
{
    evaluate({"c = contour(zp, {1.5})", "c = contour(zi, {1.5})",
              "c = contour(zp, {1.5}, \"red\", \"solid\", 1, 100)"});
    ASSERT_EQ(results.size(), 3u) << output;
    for (const WordResult &r : results) {
        ASSERT_TRUE(r.present) << output;
        EXPECT_EQ(r.inner_name, "x");
        ASSERT_GE(r.re.size(), 2u);
        ASSERT_EQ(r.re.size(), r.inner.size());
        for (size_t k = 0; k < r.re.size(); ++k)
            EXPECT_NEAR(r.inner[k] + r.re[k], 1.5, 1e-12) << k;
        // level 1.5, then line number 1
        expect_near_all({r.outer[0], r.outer[1]}, {1.5, 1}, "level and number");
    }
    EXPECT_EQ(results[0].re, results[1].re);
    EXPECT_EQ(results[0].re, results[2].re);
}

// Automatic levels over data from 0 to 6 are 1 .. 5, the last traced first;
// listed levels [3, 1] come back as 1, then 3.
TEST_F(Contour, LevelOrder)
{
    evaluate({"c = contour(zw)", "c = contour(zw, {3, 1})"});
    ASSERT_EQ(results.size(), 2u) << output;
    ASSERT_TRUE(results[0].present) << output;
    expect_near_all({results[0].outer.begin(), results[0].outer.begin() + 5}, {5, 4, 3, 2, 1}, "automatic");
    ASSERT_TRUE(results[1].present) << output;
    expect_near_all({results[1].outer.begin(), results[1].outer.begin() + 2}, {1, 3}, "listed");
}

// z = x^2 + y^2 on a 41 x 41 grid of step h = 0.1: the line of level 1 is
// the unit circle. Linear interpolation along an edge of length L of a
// function of second derivative 2 overestimates it by at most L^2 / 4, so the
// crossing sits at most L^2 / (8 r) inside the circle; the diagonals (L =
// h sqrt 2) give h^2 / (4 r). A level on a grid value is raised by 0.0003 of
// the range (8) at most once here, moving the radius by 0.0024 / (2 r).
TEST_F(Contour, ParaboloidGivesACircle)
{
    evaluate({"c = contour(zz, {1})", "c = contour(zz, {2.25})"});
    ASSERT_EQ(results.size(), 2u) << output;
    for (size_t c = 0; c < 2; ++c) {
        const WordResult &r = results[c];
        ASSERT_TRUE(r.present) << output;
        const double radius = c == 0 ? 1 : 1.5, h = 0.1;
        const double tolerance = h * h / (4 * radius) + 8 * 0.00030106 / (2 * radius);
        ASSERT_GE(r.re.size(), 60u);
        std::vector<double> angles;
        for (size_t k = 0; k < r.re.size(); ++k) {
            double x = r.inner[k], y = r.re[k];
            EXPECT_NEAR(std::hypot(x, y), radius, tolerance) << k;
            angles.push_back(std::atan2(y, x));
        }
        // The points go all the way round.
        std::sort(angles.begin(), angles.end());
        double gap = angles.front() + 2 * M_PI - angles.back();
        for (size_t k = 1; k < angles.size(); ++k)
            gap = std::max(gap, angles[k] - angles[k - 1]);
        EXPECT_LT(gap, 2 * h / radius);
    }
}

TEST_F(Contour, Refusals)
{
    const char *cases[][2] = {
        {"c = contour(wv)", "Function contour(), argument 1 (\"surface data\") : Data must be two dimensional "},
        {"c = contour(zp, {10})",
         "Function contour(), argument 1 (\"surface data\") : Unable to contour the surface. This may be due to an "
         "invalid surface "},
        {"c = contour(zp, \"a\")", "Function contour(), argument 2 (\"contour levels\") : unsupported parameter type "},
        {"c = contour(zp, zp)", "Function contour(), argument 2 (\"contour levels\") : vector expected "},
        {"c = contour(zp, {1}, 1, 2, 3, 4, 5)", "contour"},
    };
    expect_refusals(cases);
}
} // namespace
