// The contour tracer. The edge list fixes every scan order: the last row's
// edges in column order, then the edges between the last two rows (column
// edge 0, then per cell its diagonal and its next column edge), then the row
// before, and so on down to row 0. Tolerances scale with the range of the
// surface's values, so that data of any magnitude (microvolts or
// gigahertz) are contoured alike.
#include <algorithm>
#include <cmath>

#include "genfun/contour_tracer.h"
#include "ksl/ksl.h"

namespace {
constexpr double kVertexNudge = 0.00030106; // of the value range
constexpr double kFuzz = 1e-5;

struct Edge {
    int first_end, second_end; // vertex indices
    int first_triangle = -1, second_triangle = -1;
    bool active = false;
    bool boundary() const { return first_triangle < 0 || second_triangle < 0; }
};
struct Triangle {
    int edges[3];
};

bool fuzzy_equal(double a, double b)
{
    return std::fabs(a) > kFuzz ? std::fabs((a - b) / a) < kFuzz : std::fabs(a - b) < kFuzz;
}

class Tracer {
  public:
    Tracer(const std::vector<std::vector<ContourPoint>> &rows) { triangulate(rows); }

    double z_min = INFINITY, z_max = -INFINITY;

    double range() const { return z_max > z_min ? z_max - z_min : 1.0; }

    int mark(double v)
    {
        int count = 0;
        for (Edge &e : edges) {
            double a = vertices[(size_t)e.first_end].z, b = vertices[(size_t)e.second_end].z;
            e.active = (a <= v && v <= b) || (b <= v && v <= a);
            count += e.active;
        }
        return count;
    }

    // The amount a listed level is raised so that it meets no vertex of an
    // active edge: a crossing at a vertex belongs to several edges at once.
    double vertex_nudge(double v)
    {
        const double step = kVertexNudge * range();
        double nudge = 0;
        for (size_t scans = 0; scans <= edges.size() * 2; ++scans) {
            bool hit = false;
            for (const Edge &e : edges)
                if (e.active && (vertices[(size_t)e.first_end].z == v + nudge ||
                                 vertices[(size_t)e.second_end].z == v + nudge)) {
                    hit = true;
                    break;
                }
            if (!hit)
                break;
            nudge += step;
        }
        return nudge;
    }

    // Every line of the level traced at `v`, points carrying `level` as z.
    bool trace_level(double v, double level, std::vector<TracedContour> &lines)
    {
        int active = mark(v);
        bool test_boundary = true;
        while (active > 0) {
            if (arun_interrupt_requested())
                return false;
            int start = -1;
            bool open = false;
            if (test_boundary) {
                for (size_t i = 0; i < edges.size() && start < 0; ++i)
                    if (edges[i].active && edges[i].boundary())
                        start = (int)i, open = true;
                if (start < 0)
                    test_boundary = false;
            }
            if (start < 0)
                for (size_t i = 0; i < edges.size() && start < 0; ++i)
                    if (edges[i].active && !edges[i].boundary())
                        start = (int)i;
            if (start < 0)
                break;
            std::vector<ContourPoint> points;
            if (trace(start, open, v, level, active, points))
                emit(points, lines);
        }
        return true;
    }

  private:
    std::vector<ContourPoint> vertices;
    std::vector<Edge> edges;
    std::vector<Triangle> triangles;

    bool crossing(const Edge &e, double v, double level, ContourPoint &p) const
    {
        const ContourPoint &a = vertices[(size_t)e.first_end], &b = vertices[(size_t)e.second_end];
        const double dz = b.z - a.z;
        if (dz == 0 || std::fabs(dz) < kFuzz * range())
            return false;
        const double t = (v - a.z) / dz;
        if (fuzzy_equal(t, 1) || fuzzy_equal(t, 0))
            return false;
        p = {b.x * t + a.x * (1 - t), b.y * t + a.y * (1 - t), level};
        return true;
    }

    // Follows the level from the start edge until a boundary edge (an open
    // line) or the start edge again (a closed one). Every step makes an edge
    // inactive, so the walk ends within the number of edges.
    bool trace(int start, bool open, double v, double level, int &active, std::vector<ContourPoint> &points)
    {
        if (open)
            edges[(size_t)start].active = false;
        --active;
        ContourPoint p;
        if (!crossing(edges[(size_t)start], v, level, p))
            return false;
        points.push_back(p);
        int current = start, left = -1;
        for (;;) {
            const Edge &e = edges[(size_t)current];
            int entered = e.first_triangle >= 0 && e.first_triangle != left ? e.first_triangle : e.second_triangle;
            if (entered < 0 || entered == left)
                return false;
            int next = -1;
            for (int k : triangles[(size_t)entered].edges)
                if (k != current && edges[(size_t)k].active)
                    next = k; // both active: the later one
            if (next < 0)
                return false;
            edges[(size_t)next].active = false;
            --active;
            if (!crossing(edges[(size_t)next], v, level, p))
                return false;
            points.push_back(p);
            if (next == start || edges[(size_t)next].boundary())
                return true;
            left = entered;
            current = next;
        }
    }

    // A line into pieces of at most kContourPieceLength points, each piece
    // put at the head of the list.
    static void emit(const std::vector<ContourPoint> &points, std::vector<TracedContour> &lines)
    {
        std::vector<ContourPoint> buffer;
        for (const ContourPoint &p : points) {
            if ((int)buffer.size() == kContourPieceLength) {
                lines.push_back({buffer});
                buffer.erase(buffer.begin(), buffer.end() - 1);
            }
            buffer.push_back(p);
        }
        if (!buffer.empty())
            lines.push_back({buffer});
    }

    void triangulate(const std::vector<std::vector<ContourPoint>> &rows)
    {
        const int row_count = (int)rows.size(), n = (int)rows[0].size();
        for (const auto &row : rows)
            for (const ContourPoint &p : row) {
                vertices.push_back(p);
                z_min = std::min(z_min, p.z);
                z_max = std::max(z_max, p.z);
            }
        auto vertex = [n](int r, int j) { return r * n + j; };
        auto lower = [n](int r, int j) { return 2 * ((r - 1) * (n - 1) + j); };
        auto upper = [&](int r, int j) { return lower(r, j) + 1; };
        const int row_edges = n - 1, between = 2 * n - 1;
        // Index of each edge in the list, as the scan order says.
        auto row_base = [&](int r) { return (row_count - 1 - r) * (row_edges + between); };
        auto row_edge = [&](int r, int j) { return row_base(r) + j; };
        auto column_edge = [&](int r, int j) { return row_base(r) + row_edges + 2 * j; };
        auto diagonal = [&](int r, int j) { return row_base(r) + row_edges + 2 * j + 1; };
        edges.assign((size_t)(row_count * row_edges + (row_count - 1) * between), Edge{0, 0});
        triangles.assign((size_t)(2 * (row_count - 1) * (n - 1)), Triangle{});
        for (int r = 0; r < row_count; ++r) {
            for (int j = 0; j < n - 1; ++j) {
                Edge &e = edges[(size_t)row_edge(r, j)];
                e.first_end = vertex(r, j), e.second_end = vertex(r, j + 1);
                e.first_triangle = r < row_count - 1 ? lower(r + 1, j) : -1;
                e.second_triangle = r > 0 ? upper(r, j) : -1;
            }
            if (r == 0)
                continue;
            for (int j = 0; j < n; ++j) {
                Edge &c = edges[(size_t)column_edge(r, j)];
                c.first_end = vertex(r, j), c.second_end = vertex(r - 1, j);
                c.first_triangle = j > 0 ? lower(r, j - 1) : -1;
                c.second_triangle = j < n - 1 ? upper(r, j) : -1;
                if (j == n - 1)
                    continue;
                Edge &d = edges[(size_t)diagonal(r, j)];
                d.first_end = vertex(r - 1, j), d.second_end = vertex(r, j + 1);
                d.first_triangle = upper(r, j), d.second_triangle = lower(r, j);
                triangles[(size_t)lower(r, j)] = {{diagonal(r, j), row_edge(r - 1, j), column_edge(r, j + 1)}};
                triangles[(size_t)upper(r, j)] = {{column_edge(r, j), diagonal(r, j), row_edge(r, j)}};
            }
        }
    }
};
} // namespace

bool trace_contours(const std::vector<std::vector<ContourPoint>> &rows, int automatic_levels,
                    const std::vector<double> &levels, std::vector<TracedContour> &lines, std::string &error)
{
    lines.clear();
    if (rows.empty() || rows[0].size() < 2) {
        error = "a surface needs rows of at least 2 points";
        return false;
    }
    for (size_t r = 1; r < rows.size(); ++r)
        if (rows[r].size() != rows[0].size()) {
            error = "row " + std::to_string(r + 1) + " has " + std::to_string(rows[r].size()) +
                    " points where the first has " + std::to_string(rows[0].size());
            return false;
        }
    Tracer tracer(rows);
    std::vector<TracedContour> oldest_first;
    bool ok = true;
    if (!levels.empty()) {
        for (double level : levels) {
            tracer.mark(level);
            ok = ok && tracer.trace_level(level + tracer.vertex_nudge(level), level, oldest_first);
        }
    } else if (automatic_levels >= 1 && tracer.z_max >= tracer.z_min) {
        const double dz = (tracer.z_max - tracer.z_min) / (automatic_levels + 1);
        for (int k = 1; ok && k <= automatic_levels; ++k) {
            const double level = tracer.z_min + k * dz;
            ok = tracer.trace_level(level + dz * kVertexNudge, level, oldest_first);
        }
    }
    if (!ok) {
        error = "interrupted";
        return false;
    }
    lines.assign(oldest_first.rbegin(), oldest_first.rend());
    return true;
}
