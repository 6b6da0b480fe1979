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

// The pieces of a traced line joined again (pieces share their end points;
// the list holds the newest piece first).
std::vector<ContourPoint> joined(const std::vector<TracedContour> &lines)
{
    std::vector<ContourPoint> all;
    for (auto piece = lines.rbegin(); piece != lines.rend(); ++piece)
        all.insert(all.end(), piece->points.begin() + (all.empty() ? 0 : 1), piece->points.end());
    return all;
}

ContourOutput smoothed(ContourKind kind, int order = 1)
{
    ContourOutput out;
    out.kind = kind;
    out.points = 100;
    out.order = order;
    return out;
}

// The one-cell line of 3 crossings (0, 0.5), (0.25, 0.25), (0.5, 0) as a
// cubic spline of 100 points per interval: 1 + 2 x 100 = 201 points, in
// pieces of 99, 99 and 5, passing through every crossing (points 0, 100 and
// 200). Two rows of z = y over x = 0, 1, 2 give at level 0.5 an open
// line of 5 crossings on y = 0.5 (the column edges and the diagonals, x =
// 0, 0.5, ..., 2); a B-spline of order 3 (degree 2) gives 100 x (5 - 2) =
// 300 points, on the line (the control points are), from x = 0 (a clamped
// B-spline starts on its first control point) rising to its end at the last
// knot less 1e-5, x(3 - 1e-5) = 2 - 4e-5 nearly.
TEST(ContourTracer, SplineOutputsThroughAndNearTheCrossings)
{
    Rows cell = {{{0, 0, 0}, {1, 0, 1}}, {{0, 1, 1}, {1, 1, 2}}};
    std::vector<TracedContour> lines;
    std::string error;
    ASSERT_TRUE(trace_contours(cell, 5, {0.5}, lines, error, smoothed(ContourKind::CubicSpline))) << error;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].points.size(), 99u);
    EXPECT_EQ(lines[1].points.size(), 99u);
    EXPECT_EQ(lines[0].points.size(), 5u);
    std::vector<ContourPoint> cubic = joined(lines);
    ASSERT_EQ(cubic.size(), 201u);
    const double crossings[3][2] = {{0, 0.5}, {0.25, 0.25}, {0.5, 0}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(cubic[(size_t)(100 * k)].x, crossings[k][0], 1e-12) << k;
        EXPECT_NEAR(cubic[(size_t)(100 * k)].y, crossings[k][1], 1e-12) << k;
    }
    for (const ContourPoint &p : cubic)
        EXPECT_EQ(p.z, 0.5);

    Rows band = grid(3, 2, [](double, double y) { return y; });
    ASSERT_TRUE(trace_contours(band, 5, {0.5}, lines, error)) << error;
    ASSERT_EQ(joined(lines).size(), 5u);
    ASSERT_TRUE(trace_contours(band, 5, {0.5}, lines, error, smoothed(ContourKind::BSpline, 3))) << error;
    std::vector<ContourPoint> b = joined(lines);
    ASSERT_EQ(b.size(), 300u);
    EXPECT_NEAR(b.front().x, 0, 1e-12);
    EXPECT_NEAR(b.back().x, 2, 1e-4);
    for (size_t k = 0; k < b.size(); ++k) {
        EXPECT_NEAR(b[k].y, 0.5, 1e-12) << k;
        if (k > 0) {
            EXPECT_GT(b[k].x, b[k - 1].x) << k;
        }
    }
    // A degree above the crossings' count less one is lowered to it (4
    // here: 100 x (5 - 4) points).
    ASSERT_TRUE(trace_contours(band, 5, {0.5}, lines, error, smoothed(ContourKind::BSpline, 9))) << error;
    EXPECT_EQ(joined(lines).size(), 100u);
}

// The circle x^2 + y^2 = 1 on the 41 x 41 grid of step h = 0.1 over -2 .. 2
// (level 1 meets the vertices (+-1, 0), (0, +-1) and is raised by 0.0003 of
// the range 8). The crossings lie within d = h^2 / (4 r) + 8 x 0.00030106 /
// (2 r) of the radius (see ParaboloidGivesACircle below), two successive
// ones at most a triangle's hypotenuse c = h sqrt 2 apart.
// The cubic spline passes through every crossing (each 100th point), and
// between them keeps as close to the circle as the straight pieces do (a
// segment between two crossings stays in the hull of its Bezier points: its
// ends and the ends moved by a third of the tangents, held to a third of the
// chord, which alone bounds it by c / 9 from the chord). The B-spline of order 3 is at each point a convex sum of three
// successive crossings: no farther out than they are, and in by at most the
// sagitta of two chords, (2c)^2 / (8 r), more. Both lines are closed: their
// last point is their first.
TEST(ContourTracer, SplinesOfACircleStayOnIt)
{
    const double h = 0.1, r = 1, c = h * std::sqrt(2.0);
    const double d = h * h / (4 * r) + 8 * 0.00030106 / (2 * r);
    Rows rows = grid(41, 41, [](double x, double y) { return x * x + y * y; }, -2, h);
    std::vector<TracedContour> lines;
    std::string error;
    ASSERT_TRUE(trace_contours(rows, 5, {1}, lines, error)) << error;
    std::vector<ContourPoint> crossings = joined(lines);
    ASSERT_GE(crossings.size(), 60u);
    for (const ContourPoint &p : crossings)
        ASSERT_NEAR(std::hypot(p.x, p.y), r, d);

    ASSERT_TRUE(trace_contours(rows, 5, {1}, lines, error, smoothed(ContourKind::CubicSpline))) << error;
    std::vector<ContourPoint> cubic = joined(lines);
    ASSERT_EQ(cubic.size(), 1 + (crossings.size() - 1) * 100);
    double worst = 0;
    for (size_t k = 0; k < cubic.size(); ++k) {
        worst = std::max(worst, std::fabs(std::hypot(cubic[k].x, cubic[k].y) - r));
        if (k % 100 == 0) {
            EXPECT_NEAR(cubic[k].x, crossings[k / 100].x, 1e-12) << k;
            EXPECT_NEAR(cubic[k].y, crossings[k / 100].y, 1e-12) << k;
        }
    }
    // Smoothing adds no error beyond that of the straight pieces: the
    // crossings' d and the sagitta of the longest chord.
    EXPECT_LE(worst, d + c * c / (8 * r));
    EXPECT_NEAR(cubic.front().x, cubic.back().x, 1e-12);
    EXPECT_NEAR(cubic.front().y, cubic.back().y, 1e-12);

    ASSERT_TRUE(trace_contours(rows, 5, {1}, lines, error, smoothed(ContourKind::BSpline, 3))) << error;
    std::vector<ContourPoint> b = joined(lines);
    // A closed line of n points (its last the first) wraps by the degree 2:
    // 100 x n points.
    ASSERT_EQ(b.size(), 100 * crossings.size());
    for (const ContourPoint &p : b) {
        const double radius = std::hypot(p.x, p.y);
        EXPECT_LE(radius, r + d);
        EXPECT_GE(radius, r - d - 4 * c * c / (8 * r));
    }
    EXPECT_NEAR(b.front().x, b.back().x, 1e-3);
    EXPECT_NEAR(b.front().y, b.back().y, 1e-3);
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

// A polar surface: radius r the outer sweep, inside it the positions
// gamma = r e^(j theta) (a Complex independent) for theta = 0, 5, ..., 360
// degrees, z = |gamma|^2 = r^2.
ZVvar *polar_surface(ZVdataManager *m, const std::vector<double> &radii)
{
    ZVvar *v = make_variable(m, "pol", {{"r", ZV_REAL}, {"gamma", ZV_COMPLEX}}, {{"zr", ZV_REAL}});
    for (size_t i = 0; v && i < radii.size(); ++i) {
        ZVdataNode *row = outer_point(v->top_node, (int)i, radii[i]);
        EXPECT_EQ(ZVvar_start_change(row), 1);
        for (int j = 0; j <= 72; ++j) {
            const double theta = j * M_PI / 36;
            set_complex(*ZVdataNode_get_indepdata_offset(row, j), radii[i] * std::cos(theta),
                        radii[i] * std::sin(theta));
            set_real(ZVdataNode_get_depdata_offset(row, j)[0], radii[i] * radii[i]);
        }
        ZVvar_end_change(row);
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
            [](ZVdataManager *m) { return polar_surface(m, steps(0, 2, 21)); },
            [](ZVdataManager *m) {
                ZVvar *v = make_variable(m, "pol1", {{"g1", ZV_COMPLEX}}, {{"z1", ZV_REAL}});
                EXPECT_EQ(ZVvar_start_change(v->top_node), 1);
                for (int j = 0; j < 3; ++j) {
                    set_complex(*ZVdataNode_get_indepdata_offset(v->top_node, j), j, 0);
                    set_real(ZVdataNode_get_depdata_offset(v->top_node, j)[0], j);
                }
                ZVvar_end_change(v->top_node);
                return v;
            },
        };
    }
};

// The plane z = x + y over 0 .. 2: the line of level 1.5 lies on x + y = 1.5
// with y as the value and x as the innermost sweep; an Integer surface gives
// the same line; colours, line types and a point limit change nothing.
TEST_F(Contour, PlaneLines)
{
    evaluate({"c = contour(zp, {1.5})", "c = contour(zi, {1.5})",
              "c = contour(zp, {1.5}, \"red\", \"solid\", \"Linear\", 100)"});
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
        {"c = contour(zp, {1.5}, 0, 0, \"quadratic\")",
         "Function contour(), argument 5 (\"interpolation method\") :  interpolation method \"quadratic\" not "
         "supported, it must be \"linear\", \"spline\" or \"bspline\" "},
        {"c = contour(zp, {1.5}, 0, 0, 3)", "interpolation method \"3\" not supported"},
        {"c = contour(z1, {1})", "Function contour(), argument 1 (\"surface data\") : Data must be two dimensional "},
        {"c = contour(zp, {1.5}, 0, 0, 0, 1)",
         "Function contour(), argument 6 (\"maximum points per contour\") : must be at least 2 "},
        {"c = contour(zp, {1.5}, 0, 0, 0, \"many\")",
         "Function contour(), argument 6 (\"maximum points per contour\") : unsupported parameter type "},
    };
    expect_refusals(cases);
}
// The smoothed kinds through the word: on the plane z = x + y every point of
// the spline and of the B-spline lies on x + y = 1.5 (their points are sums of
// points on the line with weights adding up to 1, and tangents along it), and
// the spline passes through each crossing of the straight line.
TEST_F(Contour, SmoothedLinesThroughTheWord)
{
    evaluate({"c = contour(zp, {1.5})", "c = contour(zp, {1.5}, 0, 0, \"spline\")",
              "c = contour(zp, {1.5}, 0, 0, \"BSPLINE\")", "c = contour(zp, {1.5}, 0, 0, 1)"});
    ASSERT_EQ(results.size(), 4u) << output;
    for (const WordResult &r : results) {
        ASSERT_TRUE(r.present) << output;
        ASSERT_EQ(r.re.size(), r.inner.size());
        for (size_t k = 0; k < r.re.size(); ++k)
            EXPECT_NEAR(r.inner[k] + r.re[k], 1.5, 1e-12) << k;
    }
    EXPECT_GT(results[1].re.size(), 50 * results[0].re.size());
    EXPECT_GT(results[2].re.size(), 50 * results[0].re.size());
    EXPECT_EQ(results[1].re, results[3].re) << "1 names the spline";
    for (size_t k = 0; k < results[0].re.size(); ++k) {
        bool found = false;
        for (size_t m = 0; m < results[1].re.size() && !found; ++m)
            found = std::fabs(results[1].inner[m] - results[0].inner[k]) < 1e-12 &&
                    std::fabs(results[1].re[m] - results[0].re[k]) < 1e-12;
        EXPECT_TRUE(found) << "crossing " << k;
    }
}

// A polar surface, z = |gamma|^2 over the positions gamma = r e^(j theta)
// (radius 0 .. 2 by 0.1, theta by 5 degrees round the circle): the line of
// level 1.1025 is the circle of radius 1.05 in the plane of the positions.
// Along an edge of length l linear interpolation of a function of second
// derivative 2 is off by at most l^2 / 4, so a crossing lies at a radius no
// less than sqrt(r^2 - l^2 / 4) (near r - l^2 / (8 r)); the longest edges are the diagonals between radii
// 1.0 and 1.1 five degrees apart (l^2 = 1 + 1.21 - 2.2 cos 5 deg). The
// angle 0 and 360 degrees are two columns of the grid, so the circle is
// one open line from the one to the other. The spline of it keeps to the
// circle within the bound of SplinesOfACircleStayOnIt.
TEST_F(Contour, PolarSurfaceGivesACircle)
{
    evaluate({"c = contour(zr, {1.1025})", "c = contour(zr, {1.1025}, 0, 0, \"spline\")",
              "c = contour(zr, 1.1025, 0, 0, \"bspline\")"});
    ASSERT_EQ(results.size(), 3u) << output;
    const double radius = 1.05, l2 = 1 + 1.21 - 2.2 * std::cos(M_PI / 36);
    const double d = radius - std::sqrt(radius * radius - l2 / 4);
    const double c = std::sqrt(l2);
    const double tolerance[3] = {d, d + c * c / (8 * radius), d + 4 * c * c / (8 * radius)};
    for (size_t n = 0; n < 3; ++n) {
        const WordResult &r = results[n];
        ASSERT_TRUE(r.present) << output;
        EXPECT_EQ(r.inner_name, "gamma");
        ASSERT_GE(r.re.size(), 72u);
        std::vector<double> angles;
        for (size_t k = 0; k < r.re.size(); ++k) {
            const double x = r.inner[k], y = r.re[k];
            EXPECT_NEAR(std::hypot(x, y), radius, tolerance[n]) << n << " point " << k;
            angles.push_back(std::atan2(y, x));
        }
        std::sort(angles.begin(), angles.end());
        double gap = angles.front() + 2 * M_PI - angles.back();
        for (size_t k = 1; k < angles.size(); ++k)
            gap = std::max(gap, angles[k] - angles[k - 1]);
        EXPECT_LT(gap, 2 * M_PI / 36) << n;
    }
    expect_near_all({results[0].outer[0], results[0].outer[1]}, {1.1025, 1}, "level and number");
}
// "maximum points per contour" sets the longest stored line: the unit circle
// of the 41 x 41 paraboloid, straight and as a spline, comes back as one line
// (level 1, line number 1) when the limit exceeds its points, the spline's
// 1 + (n - 1) x 100 points for n crossings; under the default of 99 points
// it is in pieces numbered 1, 2, ...
TEST_F(Contour, MaximumPointsPerContourKeepsALineWhole)
{
    evaluate({"c = contour(zz, {1}, 0, 0, 0, 100000)", "c = contour(zz, {1}, 0, 0, \"spline\", 100000)",
              "c = contour(zz, {1}, 0, 0, \"spline\")"});
    ASSERT_EQ(results.size(), 3u) << output;
    for (const WordResult &r : results)
        ASSERT_TRUE(r.present) << output;
    expect_near_all(results[0].outer, {1, 1}, "one straight line");
    expect_near_all(results[1].outer, {1, 1}, "one spline");
    const size_t n = results[0].re.size();
    ASSERT_GE(n, 60u);
    EXPECT_EQ(results[1].re.size(), 1 + (n - 1) * 100);
    const size_t pieces = results[2].outer.size() - 1;
    EXPECT_EQ(pieces, (1 + (n - 1) * 100 - 1 + 97) / 98) << "pieces of 99 points sharing their ends";
    EXPECT_EQ(results[2].re.size(), 1 + (n - 1) * 100 + pieces - 1);
}
} // namespace
