// The contour tracer: the lines along which a function sampled on a grid of
// rows takes given values. Each grid cell is split into two triangles; for
// each level the edges whose end values bracket it are marked, and the level
// is followed from edge to edge through the triangles, open lines (boundary
// to boundary) first, then closed ones.
#pragma once
#include <string>
#include <vector>

struct ContourPoint {
    double x, y, z;
};

// One traced line, or a piece of one: at most kContourPieceLength points,
// each piece starting with the last point of the one before. Every point
// carries its level as z.
struct TracedContour {
    std::vector<ContourPoint> points;
};
constexpr int kContourPieceLength = 99;

// The lines of the levels (listed, in order; or `automatic_levels` evenly
// spaced ones inside the range of z, lowest first when `levels` is empty),
// newest first. Every row must have as many points as the first, and at
// least 2; otherwise, or when the run is interrupted, false with `error` set.
// A level that crosses no edge adds no line.
bool trace_contours(const std::vector<std::vector<ContourPoint>> &rows, int automatic_levels,
                    const std::vector<double> &levels, std::vector<TracedContour> &lines, std::string &error);
