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

// One traced line, or a piece of one: at most the output's piece length
// (kContourPieceLength unless asked otherwise) points, each piece starting
// with the last point of the one before. Every point carries its level as z.
struct TracedContour {
    std::vector<ContourPoint> points;
};
constexpr int kContourPieceLength = 99;

// How a traced line is given: its crossing points joined by straight
// pieces; a cubic spline through them (`points` per interval between two
// crossings, the first point kept, so 1 + (n - 1) points of n crossings);
// or a B-spline of order `order` (degree order - 1) that approximates them
// (`points` per knot interval, points x (n - degree) in all; a closed line
// wraps round its start).
enum class ContourKind { Straight = 0, CubicSpline = 1, BSpline = 2 };
struct ContourOutput {
    ContourKind kind = ContourKind::Straight;
    int points = 100;
    int order = 1;
    int piece_length = kContourPieceLength; // at least 2
};

// The lines of the levels (listed, in order; or `automatic_levels` evenly
// spaced ones inside the range of z, lowest first when `levels` is empty),
// newest first. Every row must have as many points as the first, and at
// least 2; otherwise, or when the run is interrupted, false with `error` set.
// A level that crosses no edge adds no line. A line whose spline cannot be
// solved keeps its crossing points, and `notes` gets the reason.
bool trace_contours(const std::vector<std::vector<ContourPoint>> &rows, int automatic_levels,
                    const std::vector<double> &levels, std::vector<TracedContour> &lines, std::string &error,
                    const ContourOutput &output = {}, std::vector<std::string> *notes = nullptr);
