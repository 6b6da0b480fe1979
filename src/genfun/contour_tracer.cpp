// The contour tracer. The edge list fixes every scan order: the last row's
// edges in column order, then the edges between the last two rows (column
// edge 0, then per cell its diagonal and its next column edge), then the row
// before, and so on down to row 0. Tolerances scale with the range of the
// surface's values, so that data of any magnitude (microvolts or
// gigahertz) are contoured alike.
#include <algorithm>
#include <array>
#include <cmath>

#include "genfun/contour_tracer.h"
#include "ksl/ksl.h"

namespace {
constexpr double kVertexNudge = 0.00030106; // of the value range
constexpr double kFuzz = 1e-5;
constexpr double kMostSmoothedPoints = 1e7; // per line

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

// The smoothing of one traced line, by the output kind.
class Smoother {
  public:
    Smoother(const ContourOutput &output, std::vector<std::string> *notes) : output(output), notes(notes)
    {
        if (output.kind == ContourKind::CubicSpline) {
            // The Hermite basis at t = 0, 1/N, ..., 1 (t advanced by adding 1/N).
            const double step = 1.0 / output.points;
            double t = 0;
            for (int j = 0; j <= output.points; ++j, t += step)
                hermite.push_back({(t - 1) * (t - 1) * (2 * t + 1), t * t * (3 - 2 * t), t * (t - 1) * (t - 1),
                                   t * t * (t - 1)});
        }
    }

    // The points that stand for the crossing points `p` of one line.
    std::vector<ContourPoint> smooth(const std::vector<ContourPoint> &p, bool closed) const
    {
        if (output.kind == ContourKind::Straight || output.points < 1)
            return p;
        std::vector<ContourPoint> out;
        if (p.size() < 2)
            return out;
        if ((double)p.size() * output.points > kMostSmoothedPoints) {
            if (notes)
                notes->push_back("a line of " + std::to_string(p.size()) +
                                 " crossings is too long to smooth; its crossing points are kept");
            return p;
        }
        if (output.kind == ContourKind::BSpline) {
            bspline(p, closed, out);
            return out;
        }
        const char *failed = cubic_spline(p, closed, out);
        if (!failed)
            return out;
        // The spline system has no solution: the line keeps its crossings.
        if (notes)
            notes->push_back(failed);
        return p;
    }

  private:
    struct XY {
        double x, y;
        XY operator+(XY o) const { return {x + o.x, y + o.y}; }
        XY operator-(XY o) const { return {x - o.x, y - o.y}; }
        XY operator*(double k) const { return {x * k, y * k}; }
        double length() const { return std::hypot(x, y); }
    };
    static XY xy(const ContourPoint &p) { return {p.x, p.y}; }

    const ContourOutput output;
    std::vector<std::string> *notes;
    std::vector<std::array<double, 4>> hermite;

    // The tangent at the end q1 of a line going on through q2 and q3.
    static XY end_tangent(const ContourPoint &q1, const ContourPoint &q2, const ContourPoint &q3)
    {
        const XY d1 = xy(q2) - xy(q1), d2 = xy(q3) - xy(q2);
        const double l1 = d1.length(), l2 = d2.length();
        const XY u1 = l1 > 0 ? d1 * (1 / l1) : XY{0, 0}, u2 = l2 > 0 ? d2 * (1 / l2) : XY{0, 0};
        return (u1 - u2 * 0.1) * (0.1 * l1);
    }

    // The tridiagonal system (sub, diag, super) x = rhs, eliminated downwards
    // and substituted back; false at a zero pivot.
    static bool solve_tridiagonal(const std::vector<double> &sub, std::vector<double> diag,
                                  const std::vector<double> &super, std::vector<double> &rhs)
    {
        const size_t n = diag.size();
        for (size_t i = 1; i < n; ++i) {
            if (diag[i - 1] == 0)
                return false;
            const double m = sub[i] / diag[i - 1];
            diag[i] -= m * super[i - 1];
            rhs[i] -= m * rhs[i - 1];
        }
        if (diag[n - 1] == 0)
            return false;
        rhs[n - 1] /= diag[n - 1];
        for (size_t i = n - 1; i-- > 0;)
            rhs[i] = (rhs[i] - super[i] * rhs[i + 1]) / diag[i];
        return true;
    }

    // The complete cubic spline through the points over the parameters 0 to
    // 1, each interval drawn as a Hermite segment; the failure text, or null.
    const char *cubic_spline(const std::vector<ContourPoint> &p, bool closed, std::vector<ContourPoint> &out) const
    {
        const size_t n = p.size();
        XY start, end;
        if (n == 2) {
            start = end = (xy(p[1]) - xy(p[0])) * 0.3;
        } else {
            start = end_tangent(p[0], p[1], p[2]);
            end = end_tangent(p[n - 1], p[n - 2], p[n - 3]) * -1;
        }
        if (closed)
            start = end = (start + end) * 0.5;
        const double h = 1.0 / (double)(n - 1);
        std::vector<double> dx(n), dy(n);
        for (int c = 0; c < 2; ++c) {
            std::vector<double> sub(n, h), diag(n, 4 * h), super(n, h), &rhs = c == 0 ? dx : dy;
            auto coordinate = [&](size_t i) { return c == 0 ? p[i].x : p[i].y; };
            sub[0] = super[0] = sub[n - 1] = super[n - 1] = 0;
            diag[0] = diag[n - 1] = 1;
            rhs[0] = c == 0 ? start.x : start.y;
            rhs[n - 1] = c == 0 ? end.x : end.y;
            for (size_t i = 1; i + 1 < n; ++i)
                rhs[i] = 3 * ((coordinate(i + 1) - coordinate(i)) + (coordinate(i) - coordinate(i - 1)));
            if (!solve_tridiagonal(sub, diag, super, rhs))
                return c == 0 ? "Cannt interpolate X using complete splines"
                              : "Cannt interpolate Y using complete splines";
        }
        out.reserve(1 + (n - 1) * (size_t)output.points);
        out.push_back(p[0]);
        for (size_t i = 0; i + 1 < n; ++i) {
            const XY a = xy(p[i]), b = xy(p[i + 1]);
            const double chord = (b - a).length();
            // Tangents no longer than a third of the chord keep the segment
            // from looping past its ends.
            auto limited = [chord](XY t) {
                const double length = t.length();
                return 3 * length > chord ? t * (chord / (3 * length)) : t;
            };
            const XY t1 = limited(XY{dx[i], dy[i]} * h), t2 = limited(XY{dx[i + 1], dy[i + 1]} * h);
            for (int j = 1; j <= output.points; ++j) {
                const auto &row = hermite[(size_t)j];
                const XY q = a * row[0] + b * row[1] + t1 * row[2] + t2 * row[3];
                out.push_back({q.x, q.y, p[0].z});
            }
        }
        return nullptr;
    }

    // The B-spline of the points as control points (a closed line wraps round
    // its start), evaluated by de Boor's scheme at steps of 1/N of a knot
    // interval: N x (n - degree) points, the last at the end of the knots.
    void bspline(const std::vector<ContourPoint> &p, bool closed, std::vector<ContourPoint> &out) const
    {
        const int n = (int)p.size();
        const int degree = std::max(0, std::min(output.order - 1, n - 1));
        std::vector<XY> control;
        for (const ContourPoint &q : p)
            control.push_back(xy(q));
        int m = n;
        if (closed) {
            for (int k = 0; k < degree; ++k)
                control.push_back(xy(p[(size_t)k]));
            m = n + degree;
        }
        auto knot = [&](int i) -> double {
            if (closed)
                return i;
            return i <= degree ? 0 : i <= m ? i - degree : m - degree;
        };
        std::vector<XY> d((size_t)degree + 1);
        auto at = [&](double t, int j) {
            for (int k = 0; k <= degree; ++k)
                d[(size_t)k] = control[(size_t)(j - degree + k)];
            for (int r = 1; r <= degree; ++r)
                for (int i = j; i >= j - degree + r; --i) {
                    const double t1 = knot(i), t2 = knot(i + degree - r + 1);
                    if (t1 == t2)
                        continue;
                    const size_t k = (size_t)(i - (j - degree));
                    d[k] = (d[k] * (t - t1) + d[k - 1] * (t2 - t)) * (1 / (t2 - t1));
                }
            const XY q = d[(size_t)degree];
            out.push_back({q.x, q.y, p[0].z});
        };
        const long total = (long)output.points * (m - degree);
        const double step = 1.0 / output.points, last = knot(m);
        double t = knot(degree), next_knot = t + 1;
        int j = degree;
        long emitted = 0;
        for (; emitted < total - 1 && t < last; ++emitted, t += step) {
            if (t > next_knot && j < m - 1)
                ++j, next_knot += 1;
            at(t, j);
        }
        for (; emitted < total; ++emitted)
            at(last - 1e-5, j);
    }
};

class Tracer {
  public:
    Tracer(const std::vector<std::vector<ContourPoint>> &rows, const Smoother &smoother, int piece_length)
        : smoother(smoother), piece_length(piece_length)
    {
        triangulate(rows);
    }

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
                emit(smoother.smooth(points, !open), lines, std::max(2, piece_length));
        }
        return true;
    }

  private:
    const Smoother &smoother;
    const int piece_length;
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

    // A line into pieces of at most `length` points, each piece put at the
    // head of the list.
    static void emit(const std::vector<ContourPoint> &points, std::vector<TracedContour> &lines, int length)
    {
        std::vector<ContourPoint> buffer;
        for (const ContourPoint &p : points) {
            if ((int)buffer.size() == length) {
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
                    const std::vector<double> &levels, std::vector<TracedContour> &lines, std::string &error,
                    const ContourOutput &output, std::vector<std::string> *notes)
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
    Smoother smoother(output, notes);
    Tracer tracer(rows, smoother, output.piece_length);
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
