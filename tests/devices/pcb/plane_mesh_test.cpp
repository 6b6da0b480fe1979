// The plane outline's mesh: cells, boundary cells and port cells of
// rectangles and an L-shape counted by hand, the node order along the
// anti-diagonals, the refusals of bad ports, and the grid limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "devices/pcb/plane_mesh.h"
#include "utils/utils.h"

namespace {

using namespace pcb::plane;

struct Outline {
    std::vector<double> x, y;
};

// What a build prints, on either stream.
template <typename Call> std::string printed(Call call)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    call();
    std::fflush(stdout);
    std::fflush(stderr);
    std::string text = ::testing::internal::GetCapturedStdout();
    return text + ::testing::internal::GetCapturedStderr();
}

int build(const Outline &o, double c, PlaneMesh *mesh, const std::vector<double> &px = {},
          const std::vector<double> &py = {}, const std::vector<double> *gx = nullptr,
          const std::vector<double> *gy = nullptr)
{
    const PortSet power{px, py};
    PortSet ground{};
    if (gx)
        ground = PortSet{*gx, *gy};
    return pgndsc(o.x, o.y, power, gx ? &ground : nullptr, c, mesh);
}

// The cells as (x, y) -> boundary.
std::set<std::tuple<int, int, int>> cell_set(const PlaneMesh &m)
{
    std::set<std::tuple<int, int, int>> s;
    for (const PlaneMeshCell &c : m.cells)
        s.insert({c.x, c.y, c.boundary});
    return s;
}

// A rectangle of nx by ny cells: rows 0 and ny and columns 0 and nx are
// boundary cells, the rest interior; (nx + 1)(ny + 1) cells in all.
std::set<std::tuple<int, int, int>> rectangle_cells(int nx, int ny)
{
    std::set<std::tuple<int, int, int>> s;
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x)
            s.insert({x, y, (y == 0 || y == ny || x == 0 || x == nx) ? 1 : 0});
    return s;
}

TEST(PlaneMesh, RectangleGivenOpenClosedOrFromMidSideIsTheSameMesh)
{
    const double c = 1e-3;
    const Outline forms[] = {
        {{0, 6e-3, 6e-3, 0}, {0, 0, 4e-3, 4e-3}},                   // open
        {{0, 6e-3, 6e-3, 0, 0}, {0, 0, 4e-3, 4e-3, 0}},             // closed
        {{3e-3, 6e-3, 6e-3, 0, 0, 3e-3}, {0, 0, 4e-3, 4e-3, 0, 0}}, // from the middle of the bottom side, closed
        {{0, 3e-3, 6e-3, 6e-3, 0}, {0, 0, 0, 4e-3, 4e-3}},          // a vertex in the middle of a side
        {{0, 0.2e-3, 6e-3, 6e-3, 0}, {0, 0, 0, 4e-3, 4e-3}},        // a vertex rounding onto the one before
    };
    const auto want = rectangle_cells(6, 4);
    std::vector<PlaneMeshCell> first;
    for (const Outline &o : forms) {
        PlaneMesh m;
        ASSERT_EQ(build(o, c, &m), 0);
        EXPECT_EQ(m.cells.size(), 35u);
        EXPECT_EQ(cell_set(m), want);
        if (first.empty())
            first = m.cells;
        ASSERT_EQ(m.cells.size(), first.size());
        for (size_t k = 0; k < first.size(); ++k)
            EXPECT_TRUE(m.cells[k].x == first[k].x && m.cells[k].y == first[k].y) << "node order at " << k;
    }
}

// The L of 6 x 6 cells with the 3 x 3 corner above the right half cut away:
// rows 0..3 have 7 cells, rows 4..6 have 4; the boundary is row 0, the
// columns 0 and 6 (rows 1..2) and 3 (rows 3..6), row 3 from column 3 on and
// row 6: 24 boundary cells, 16 interior ones.
TEST(PlaneMesh, LShapeCellsAndBoundary)
{
    const Outline L{{0, 6e-3, 6e-3, 3e-3, 3e-3, 0}, {0, 0, 3e-3, 3e-3, 6e-3, 6e-3}};
    PlaneMesh m;
    ASSERT_EQ(build(L, 1e-3, &m, {0, 6e-3, 3e-3}, {6e-3, 0, 3e-3}), 0);
    std::set<std::tuple<int, int, int>> want;
    for (int y = 0; y <= 6; ++y)
        for (int x = 0; x <= (y <= 3 ? 6 : 3); ++x) {
            const bool boundary =
                y == 0 || y == 6 || x == 0 || (y <= 3 && x == 6) || (y >= 3 && x == 3) || (y == 3 && x >= 3);
            want.insert({x, y, boundary ? 1 : 0});
        }
    EXPECT_EQ(cell_set(m), want);
    EXPECT_EQ(m.cells.size(), 40u);
    int boundary = 0;
    for (const PlaneMeshCell &c : m.cells)
        boundary += c.boundary;
    EXPECT_EQ(boundary, 24);
    // The ports' cells, in port order.
    ASSERT_EQ(m.power_port_cells.size(), 3u);
    const int at[3][2] = {{0, 6}, {6, 0}, {3, 3}};
    for (int k = 0; k < 3; ++k) {
        const PlaneMeshCell &c = m.cells[static_cast<size_t>(m.power_port_cells[static_cast<size_t>(k)])];
        EXPECT_EQ(c.x, at[k][0]);
        EXPECT_EQ(c.y, at[k][1]);
    }
}

// Node order: each anti-diagonal x + y in turn, its cells by column from the
// middle outward (odd count: s(h), s(h-1), s(h+1), ...; even: s(h-1), s(h),
// s(h-2), s(h+1), ...).
TEST(PlaneMesh, CellsRunAlongAntiDiagonalsFromTheMiddleOut)
{
    PlaneMesh m;
    ASSERT_EQ(build({{0, 3e-3, 3e-3, 0}, {0, 0, 3e-3, 3e-3}}, 1e-3, &m), 0);
    const int want[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 2}, {2, 0}, {1, 2}, {2, 1}, {0, 3},
                           {3, 0}, {2, 2}, {1, 3}, {3, 1}, {2, 3}, {3, 2}, {3, 3}};
    ASSERT_EQ(m.cells.size(), std::size(want));
    for (size_t k = 0; k < std::size(want); ++k) {
        EXPECT_EQ(m.cells[k].x, want[k][0]) << k;
        EXPECT_EQ(m.cells[k].y, want[k][1]) << k;
    }
}

TEST(PlaneMesh, OneRowOutlineIsAllBoundary)
{
    PlaneMesh m;
    ASSERT_EQ(build({{0, 5e-3, 5e-3, 0}, {0, 0, 0.3e-3, 0.3e-3}}, 1e-3, &m), 0);
    ASSERT_EQ(m.cells.size(), 6u);
    for (const PlaneMeshCell &c : m.cells) {
        EXPECT_EQ(c.y, 0);
        EXPECT_EQ(c.boundary, 1);
    }
}

TEST(PlaneMesh, PortsAreRefusedOffTheOutlineOrOnOneCell)
{
    const Outline L{{0, 6e-3, 6e-3, 3e-3, 3e-3, 0}, {0, 0, 3e-3, 3e-3, 6e-3, 6e-3}};
    const struct {
        std::vector<double> x, y;
        const char *message;
    } cases[] = {
        {{1e-3, 7e-3}, {1e-3, 1e-3}, "Error: Port outside power supply_ground plane boundary"},
        // In the box, but in the notch of the L: on no cell.
        {{1e-3, 5e-3}, {1e-3, 5e-3}, "Error: Port outside power supply_ground plane boundary"},
        // 1.2 mm and 0.9 mm both round to column 1: the later port (1) is named.
        {{0, 1.2e-3, 0.9e-3}, {0, 2e-3, 2.4e-3}, "Error: Power supply plane ports are too closed at port:     2!"},
    };
    for (const auto &c : cases) {
        PlaneMesh m;
        int status = 0;
        const std::string text = printed([&] { status = build(L, 1e-3, &m, c.x, c.y); });
        EXPECT_GT(status, 0);
        EXPECT_LT(status, kMeshTooLarge);
        EXPECT_TRUE(m.cells.empty());
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    gError = 0;
    // Ground ports: two on one cell are refused with their own message; a
    // power port and a ground port may share a cell; a port on the box's
    // edge is taken.
    const std::vector<double> px{0, 6e-3}, py{0, 0}, gx{0, 6e-3, 5.8e-3}, gy{0, 1e-3, 1.1e-3};
    PlaneMesh m;
    int status = 0;
    std::string text = printed([&] { status = build(L, 1e-3, &m, px, py, &gx, &gy); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("Error: Ground plane ports are too closed at port:     2!"), std::string::npos) << text;
    const std::vector<double> gx2{0, 6e-3}, gy2{0, 1e-3};
    ASSERT_EQ(build(L, 1e-3, &m, px, py, &gx2, &gy2), 0);
    EXPECT_EQ(m.power_port_cells[0], m.ground_port_cells[0]);
    EXPECT_EQ(m.cells[static_cast<size_t>(m.ground_port_cells[1])].x, 6);
    gError = 0;
}

// The grid may have 10000 rows and 10000 anti-diagonals, no more; a grid
// within them still may not grow beyond the cell limit.
TEST(PlaneMesh, GridLimits)
{
    const double c = 1e-3;
    const struct {
        double width, height;
        bool accepted;
    } cases[] = {
        {9999e-3, 0.2e-3, true},     // one row, 10000 anti-diagonals
        {10000e-3, 0.2e-3, false},   // 10001 anti-diagonals
        {0.2e-3, 9999e-3, true},     // one column
        {0.2e-3, 10001e-3, false},   // 10002 rows
        {4999e-3, 4999e-3, false},   // 9999 anti-diagonals but 25 million cells
    };
    for (const auto &k : cases) {
        PlaneMesh m;
        const int status = build({{0, k.width, k.width, 0}, {0, 0, k.height, k.height}}, c, &m);
        if (k.accepted) {
            EXPECT_EQ(status, 0) << k.width << " x " << k.height;
            EXPECT_EQ(m.cells.size(), 10000u);
        } else {
            EXPECT_GE(status, kMeshTooLarge) << k.width << " x " << k.height;
            EXPECT_TRUE(m.cells.empty());
        }
    }
}

TEST(PlaneMesh, GridIndexRoundsHalfUp)
{
    EXPECT_EQ(intcvt(2.5e-3, 0, 1e-3), 3);
    EXPECT_EQ(intcvt(2.49e-3, 0, 1e-3), 2);
    EXPECT_EQ(intcvt(1e300, 0, 1e-3), 1099511627776L);
}

// With no cell length given the cell is an eighth of the smaller side of
// a small outline; for a large one an eighth of the wavelength at a
// harmonic of the clock: with a 100 MHz clock and a 1 ns rise time
// (r = 0.2222, 250 harmonics) fmax = m f, 1 <= m <= 250.
TEST(PlaneMesh, CellLengthEstimate)
{
    const std::vector<double> small_x{0, 0.01, 0.01, 0}, small_y{0, 0, 0.004, 0.004};
    EXPECT_DOUBLE_EQ(pwrest(1e8, 1e-9, 2e8, small_x, small_y), 0.004 * 0.125);
    const std::vector<double> big_x{0, 10, 10, 0}, big_y{0, 0, 10, 10};
    const double c = pwrest(1e8, 1e-9, 2e8, big_x, big_y);
    const double m = 2e8 * 0.125 / (c * 1e8);
    EXPECT_NEAR(m, std::round(m), 1e-9);
    EXPECT_GE(m, 1);
    EXPECT_LE(m, 250);
    // A rise time with no meaning gives no cell.
    EXPECT_EQ(pwrest(1e8, 0, 2e8, big_x, big_y), 0.0);
}

} // namespace
