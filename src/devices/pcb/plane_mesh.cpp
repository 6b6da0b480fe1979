// The plane outline's scan conversion (see plane_mesh.h). The outline's
// vertices go to grid points, its collinear sides join into edges, and each
// grid row is scanned across the edges that cover it with a parity rule:
// cells an edge covers are boundary cells, cells between a left and a right
// edge interior cells. The cells are collected per anti-diagonal and emitted
// from the middle of each diagonal outward, which keeps the bandwidth of the
// network's nodal matrix small.
#include "devices/pcb/plane_mesh.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "ardent_objects/userdefs.h"

namespace pcb::plane {

namespace {

constexpr double kVerticalSlope = 1e100;
constexpr double kTwoPi = 6.283185307179586;

struct GridPoint {
    long x, y;
    bool operator==(const GridPoint &) const = default;
};

struct OutlineEdge {
    int xmin, xmax, ymin, ymax;
    int x0; // column of the end on row ymin
    double slope;
};

double slope_of(GridPoint a, GridPoint b)
{
    if (a.x == b.x)
        return kVerticalSlope;
    return static_cast<double>(b.y - a.y) / static_cast<double>(b.x - a.x);
}

OutlineEdge make_edge(GridPoint first, GridPoint second, double slope)
{
    OutlineEdge e{};
    e.slope = slope;
    if (second.y < first.y) {
        e.x0 = static_cast<int>(second.x);
        e.ymin = static_cast<int>(second.y);
        e.ymax = static_cast<int>(first.y);
    } else {
        e.x0 = static_cast<int>(first.x);
        e.ymin = static_cast<int>(first.y);
        e.ymax = static_cast<int>(second.y);
    }
    e.xmin = static_cast<int>(std::min(first.x, second.x));
    e.xmax = static_cast<int>(std::max(first.x, second.x));
    return e;
}

bool is_horizontal(const OutlineEdge &e) { return e.ymin == e.ymax; }

// The first and last column the edge covers in row y of a grid of rows 0 .. ny.
void xcross(const OutlineEdge &e, int y, int ny, int *lo, int *hi)
{
    if (std::fabs(e.slope) > 1e99) {
        *lo = *hi = e.x0;
        return;
    }
    if (std::fabs(e.slope) < 1e-99) {
        *lo = e.xmin;
        *hi = e.xmax;
        return;
    }
    double low, high;
    if (y == 0) {
        low = 0.0;
        high = 0.5;
    } else if (y == ny) {
        low = y - 0.5;
        high = y;
    } else {
        low = y - 0.5;
        high = y + 0.5;
    }
    double a = (low - e.ymin) / e.slope + e.x0, b = (high - e.ymin) / e.slope + e.x0;
    if (a > b)
        std::swap(a, b);
    a = std::clamp(a, static_cast<double>(e.xmin), static_cast<double>(e.xmax));
    b = std::clamp(b, static_cast<double>(e.xmin), static_cast<double>(e.xmax));
    *lo = static_cast<int>(a);
    *hi = static_cast<int>(b);
}

// The cells of the scan, per anti-diagonal, with the port fields.
struct ScanCell {
    int x, y, boundary, power_port, ground_port;
};

class Scan {
public:
    Scan(int nx, int ny) : diagonals_(static_cast<size_t>(nx + ny + 1)), seen_(static_cast<size_t>(nx + 1), -1) {}

    void start_row(int y) { row_ = y; }
    // Columns first .. last of the present row as boundary (1) or interior
    // (0) cells; a cell already added in this row keeps its first kind.
    // False when the mesh would grow beyond its cell limit.
    bool add(int first, int last, int boundary)
    {
        for (int x = std::max(first, 0); x <= last && x < static_cast<int>(seen_.size()); ++x) {
            if (seen_[static_cast<size_t>(x)] == row_)
                continue;
            seen_[static_cast<size_t>(x)] = row_;
            if (++count_ > kMaxMeshCells)
                return false;
            diagonals_[static_cast<size_t>(x + row_)].push_back({x, row_, boundary, -1, -1});
        }
        return true;
    }
    std::vector<std::vector<ScanCell>> &diagonals() { return diagonals_; }
    long count() const { return count_; }

private:
    std::vector<std::vector<ScanCell>> diagonals_;
    std::vector<int> seen_; // the row that last added each column
    int row_ = 0;
    long count_ = 0;
};

// Scans row y across its edges (sorted); 0, 1 after an error message, or
// kMeshTooLarge.
int scan_row(Scan &scan, std::span<const OutlineEdge *const> edges, int y, int ny)
{
    if (edges.empty())
        return 0;
    scan.start_row(y);
    const bool edge_row = y == 0 || y == ny;
    int lo, hi;
    xcross(*edges[0], y, ny, &lo, &hi);
    if (!scan.add(lo, hi, 1))
        return kMeshTooLarge;
    int h = hi;
    bool inside = edge_row ? true : edges[0]->ymax != y;
    for (size_t k = 1; k < edges.size(); ++k) {
        const OutlineEdge &e = *edges[k];
        if (is_horizontal(e)) {
            if (h < e.xmin - 1) {
                if (y == 0)
                    PrintError(2, "Error: Disjoint H_Line to pre-edge at yth=0 \n");
                else
                    PrintError(2, "Error: Disjoint H_Line to pre-edge at yth= %5d\n", y);
                return 1;
            }
            if (h < e.xmax && !scan.add(h + 1, e.xmax, 1))
                return kMeshTooLarge;
            h = e.xmax;
            continue;
        }
        xcross(e, y, ny, &lo, &hi);
        if (!edge_row) {
            if (h < lo - 1) {
                if (inside && !scan.add(h + 1, lo - 1, 0))
                    return kMeshTooLarge;
                if (!scan.add(lo, hi, 1))
                    return kMeshTooLarge;
            } else if (h < hi && !scan.add(h + 1, hi, 1)) {
                return kMeshTooLarge;
            }
            if (e.ymax != y)
                inside = !inside;
        } else if (inside) {
            if (h < lo - 1) {
                if (y == 0)
                    PrintError(2, "Error: Disjoint to pre-edge or H_Line at yth=0 \n");
                else
                    PrintError(2, "Error: Disjoint to pre-edge or H_Line at yth= %5d\n", ny);
                return 1;
            }
            if (h < hi && !scan.add(h + 1, hi, 1))
                return kMeshTooLarge;
            inside = false;
        } else {
            if (lo - 1 <= h) {
                if (y == 0)
                    PrintError(2, "Error: Join to pre_vertice at parity=0 at yth=0 \n");
                else
                    PrintError(2, "Error: Join to pre_vertice at parity=0 at yth= %5d\n", ny);
                return 1;
            }
            if (!scan.add(lo, hi, 1))
                return kMeshTooLarge;
            inside = true;
        }
        h = hi;
    }
    return 0;
}

// The grid positions of a port set; 0, or 1 after the message for a port
// outside the box or two ports on one position.
int port_positions(const PortSet &ports, double xmin, double xmax, double ymin, double ymax, double c,
                   const char *pair_message, std::vector<GridPoint> *out)
{
    const size_t n = std::min(ports.x.size(), ports.y.size());
    out->resize(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = ports.x[i], y = ports.y[i];
        if (!(x >= xmin && x <= xmax && y >= ymin && y <= ymax)) {
            PrintError(2, "Error: Port outside power supply_ground plane boundary\n");
            return 1;
        }
        (*out)[i] = {intcvt(x, xmin, c), intcvt(y, ymin, c)};
    }
    for (size_t j = 1; j < n; ++j)
        for (size_t i = 0; i < j; ++i)
            if ((*out)[i] == (*out)[j]) {
                PrintError(2, pair_message, static_cast<int>(j));
                return 1;
            }
    return 0;
}

// The edges of the outline's grid polygon: consecutive sides of one slope
// joined, the run through vertex 0 made one edge.
std::vector<OutlineEdge> outline_edges(const std::vector<GridPoint> &v)
{
    const size_t m = v.size();
    std::vector<double> slopes(m);
    for (size_t i = 0; i < m; ++i)
        slopes[i] = slope_of(v[i], v[(i + 1) % m]);
    std::vector<OutlineEdge> edges;
    if (std::all_of(slopes.begin(), slopes.end(), [&](double s) { return s == slopes[0]; })) {
        // A straight outline (one row or one column, or a slanted line):
        // its sides stay edges of their own, which cover the line's cells.
        for (size_t i = 0; i < m; ++i)
            edges.push_back(make_edge(v[i], v[(i + 1) % m], slopes[i]));
        return edges;
    }
    GridPoint start = v[0], end = v[1];
    double slope = slopes[0];
    for (size_t i = 1; i < m; ++i) {
        if (slopes[i] == slope) {
            end = v[(i + 1) % m];
            continue;
        }
        edges.push_back(make_edge(start, end, slope));
        start = v[i];
        end = v[(i + 1) % m];
        slope = slopes[i];
    }
    if (slope != slopes[0]) {
        edges.push_back(make_edge(start, end, slope));
    } else {
        // The last run and the first edge lie on one line through vertex 0:
        // the first edge starts where the last run starts.
        size_t i = 0;
        while (i + 1 < m && slopes[i + 1] == slopes[0])
            ++i;
        edges[0] = make_edge(start, v[(i + 1) % m], slope);
    }
    return edges;
}

} // namespace

long intcvt(double v, double vmin, double c)
{
    const double t = (v - vmin) / c;
    constexpr double kLimit = 1099511627776.0; // 2^40
    if (!(t < kLimit))
        return t > 0 ? static_cast<long>(kLimit) : 0;
    if (!(t > -kLimit))
        return -static_cast<long>(kLimit);
    long i = static_cast<long>(t);
    if (t - static_cast<double>(i) >= 0.5)
        ++i;
    return i;
}

double nthpwr(int n, double f, double r)
{
    const double T = 1.0 / f, a = r * T / 2.0, b = a + T / 2.0, w = kTwoPi * n * f, q = b / a;
    const double s1 = ((q - 1.0) * std::cos(w * (b - a)) + std::cos(w * a) - q * std::cos(w * b)) / w;
    const double s2 = (w * b * std::cos(w * b) + std::sin(w * a) - w * a * std::cos(w * a) - std::sin(w * b) +
                       std::sin(w * (b - a)) - w * (b - a) * std::cos(w * (b - a))) /
                      (w * a);
    const double cn = 2.0 * (s1 + s2) / (w * T);
    return cn * cn;
}

double pwrest(double f, double tr, double v, std::span<const double> xv, std::span<const double> yv)
{
    if (!(f > 0) || !(tr > 0) || !(v > 0) || xv.empty() || yv.empty())
        return 0.0;
    const double tf = tr / 0.9;
    const double r = std::clamp(tf / (0.5 / f), 0.01, 0.99);
    // The harmonics of the clock up to 25 times the rise time's bandwidth;
    // a rise time below 1/4000 of the period counts as that (the cell is
    // then set by the outline, or the mesh is too large in any case).
    const double ratio = std::min((1.0 / tf) / f, 4000.0);
    const int count = 25 * (static_cast<int>(ratio) + 1);
    std::vector<double> sums(static_cast<size_t>(count));
    double sum = 0.25;
    sums[0] = sum;
    for (int n = 1; n < count; ++n) {
        sum += nthpwr(n, f, r);
        sums[static_cast<size_t>(n)] = sum;
    }
    int m = count;
    for (int n = 1; n < count; ++n)
        if (sums[static_cast<size_t>(n)] / sum >= 0.95) {
            m = n;
            break;
        }
    const double fmax = m * f * (r * 0.5 / f) / tf;
    const double wave = v * 0.125 / fmax;
    const size_t nv = std::min(xv.size(), yv.size());
    const auto [xlo, xhi] = std::minmax_element(xv.begin(), xv.begin() + static_cast<long>(nv));
    const auto [ylo, yhi] = std::minmax_element(yv.begin(), yv.begin() + static_cast<long>(nv));
    const double dx = *xhi - *xlo, dy = *yhi - *ylo;
    const double larger = std::max(dx, dy), smaller = std::min(dx, dy);
    const double size = larger / smaller > 1000.0 ? larger * 0.000125 : smaller * 0.125;
    return std::min(wave, size);
}

int pgndsc(std::span<const double> xv, std::span<const double> yv, const PortSet &power, const PortSet *ground,
           double c, PlaneMesh *mesh)
{
    *mesh = PlaneMesh{};
    try {
        const size_t nv = std::min(xv.size(), yv.size());
        if (nv == 0 || !(c > 0) || !std::isfinite(c)) {
            PrintError(2, "Error: The plane outline needs vertices and a positive cell length\n");
            return 1;
        }
        for (size_t i = 0; i < nv; ++i)
            if (!std::isfinite(xv[i]) || !std::isfinite(yv[i])) {
                PrintError(2, "Error: Polygon vertex %d has no finite coordinates\n", static_cast<int>(i));
                return 1;
            }
        const double xmin = *std::min_element(xv.begin(), xv.begin() + static_cast<long>(nv));
        const double xmax = *std::max_element(xv.begin(), xv.begin() + static_cast<long>(nv));
        const double ymin = *std::min_element(yv.begin(), yv.begin() + static_cast<long>(nv));
        const double ymax = *std::max_element(yv.begin(), yv.begin() + static_cast<long>(nv));

        std::vector<GridPoint> power_at, ground_at;
        if (port_positions(power, xmin, xmax, ymin, ymax, c,
                           "Error: Power supply plane ports are too closed at port: %5d!\n", &power_at))
            return 1;
        if (ground && port_positions(*ground, xmin, xmax, ymin, ymax, c,
                                     "Error: Ground plane ports are too closed at port: %5d!\n", &ground_at))
            return 1;

        std::vector<GridPoint> vertices;
        vertices.reserve(nv);
        for (size_t i = 0; i < nv; ++i) {
            const GridPoint p{intcvt(xv[i], xmin, c), intcvt(yv[i], ymin, c)};
            if (!vertices.empty() && vertices.back() == p)
                continue;
            if (i == nv - 1 && !vertices.empty() && vertices.front() == p)
                continue;
            vertices.push_back(p);
        }
        const long nx_long = intcvt(xmax, xmin, c), ny_long = intcvt(ymax, ymin, c);
        if (ny_long > kMaxGridRows || nx_long + ny_long + 1 > kMaxDiagonals)
            return kMeshTooLarge;
        const int nx = static_cast<int>(nx_long), ny = static_cast<int>(ny_long);
        if (vertices.size() < 2) {
            PrintError(2, "Error: The plane outline covers a single cell\n");
            return 1;
        }
        const std::vector<OutlineEdge> edges = outline_edges(vertices);

        // The edges of each row, by first and then last column.
        long entries = 0;
        for (const OutlineEdge &e : edges)
            entries += e.ymax - e.ymin + 1;
        if (entries > kMaxRowEntries)
            return kMeshTooLarge;
        std::vector<std::vector<const OutlineEdge *>> rows(static_cast<size_t>(ny + 1));
        for (const OutlineEdge &e : edges)
            for (int y = e.ymin; y <= e.ymax; ++y)
                rows[static_cast<size_t>(y)].push_back(&e);
        for (auto &row : rows)
            std::stable_sort(row.begin(), row.end(), [](const OutlineEdge *a, const OutlineEdge *b) {
                return a->xmin != b->xmin ? a->xmin < b->xmin : a->xmax < b->xmax;
            });

        Scan scan(nx, ny);
        for (int y = 0; y <= ny; ++y)
            if (int status = scan_row(scan, rows[static_cast<size_t>(y)], y, ny))
                return status;

        // The ports' cells; a port on no cell of the outline (in a notch of
        // it) has none and is refused.
        auto &diagonals = scan.diagonals();
        auto mark = [&](const std::vector<GridPoint> &at, bool is_power) {
            for (size_t k = 0; k < at.size(); ++k) {
                const long d = at[k].x + at[k].y;
                ScanCell *found = nullptr;
                if (d >= 0 && d < static_cast<long>(diagonals.size()))
                    for (ScanCell &cell : diagonals[static_cast<size_t>(d)])
                        if (cell.x == at[k].x && cell.y == at[k].y)
                            found = &cell;
                if (!found) {
                    PrintError(2, "Error: Port outside power supply_ground plane boundary\n");
                    return false;
                }
                (is_power ? found->power_port : found->ground_port) = static_cast<int>(k);
            }
            return true;
        };
        if (!mark(power_at, true) || !mark(ground_at, false))
            return 1;

        mesh->cells.reserve(static_cast<size_t>(scan.count()));
        mesh->power_port_cells.assign(power_at.size(), -1);
        mesh->ground_port_cells.assign(ground_at.size(), -1);
        std::vector<const ScanCell *> order;
        for (auto &diagonal : diagonals) {
            std::sort(diagonal.begin(), diagonal.end(),
                      [](const ScanCell &a, const ScanCell &b) { return a.x < b.x; });
            const int count = static_cast<int>(diagonal.size()), half = count / 2;
            order.clear();
            if (count <= 2) {
                for (const ScanCell &cell : diagonal)
                    order.push_back(&cell);
            } else if (count % 2) {
                order.push_back(&diagonal[static_cast<size_t>(half)]);
                for (int k = 1; k <= half; ++k) {
                    order.push_back(&diagonal[static_cast<size_t>(half - k)]);
                    order.push_back(&diagonal[static_cast<size_t>(half + k)]);
                }
            } else {
                for (int k = 0; k < half; ++k) {
                    order.push_back(&diagonal[static_cast<size_t>(half - 1 - k)]);
                    order.push_back(&diagonal[static_cast<size_t>(half + k)]);
                }
            }
            for (const ScanCell *cell : order) {
                const int index = static_cast<int>(mesh->cells.size());
                mesh->cells.push_back({cell->x, cell->y, cell->boundary});
                if (cell->power_port >= 0)
                    mesh->power_port_cells[static_cast<size_t>(cell->power_port)] = index;
                if (cell->ground_port >= 0)
                    mesh->ground_port_cells[static_cast<size_t>(cell->ground_port)] = index;
            }
        }
        return 0;
    } catch (const std::bad_alloc &) {
        *mesh = PlaneMesh{};
        return 1;
    }
}

} // namespace pcb::plane
