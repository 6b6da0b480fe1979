// The mesh of a power or ground plane: its polygon outline scan-converted
// onto a square grid of cells, each cell a node of the transmission-line
// network the plane-bounce models solve, and the cell of every port; and the
// cell length that follows from the clock and rise time of the signal that
// bounces the plane when the user gives none.
#pragma once
#include <span>
#include <vector>

namespace pcb::plane {

struct PlaneMeshCell {
    int x;        // column
    int y;        // row
    int boundary; // 1 when an outline edge covers the cell, 0 inside
};

struct PlaneMesh {
    std::vector<PlaneMeshCell> cells; // in node order: anti-diagonals, each from the middle outward
    std::vector<int> power_port_cells;  // cell index per power port (PowerBounce: per port)
    std::vector<int> ground_port_cells; // cell index per ground port
};

// A set of port locations (metres).
struct PortSet {
    std::span<const double> x, y;
};

// The grid's limits: rows, anti-diagonals, and the cells and row-scan
// entries a mesh may grow to (an outline cannot make the builder take
// memory or time beyond them).
constexpr int kMaxGridRows = 10000;
constexpr int kMaxDiagonals = 10000;
constexpr int kMaxMeshCells = 100000;
constexpr long kMaxRowEntries = 1000000;
// What the builder adds to its error count for a grid beyond the limits; a
// count of at least this means "too large", any smaller nonzero count bad
// input (after its message) or exhausted memory.
constexpr int kMeshTooLarge = 100000;

// The grid index of a coordinate: (v - vmin) / c rounded half up (the
// fraction truncated toward zero, plus one from 0.5), held to +-2^40 so
// that an absurd outline stays countable.
long intcvt(double v, double vmin, double c);

// The power of the n-th harmonic of a trapezoidal clock of frequency f with
// ramps the fraction r of the half period.
double nthpwr(int n, double f, double r);

// The cell length (m) for a clock f (Hz), rise time tr (s), link wave
// velocity v (m/s) and the outline's vertices: an eighth of the wavelength
// of the highest harmonic that carries 95 % of the power, and at most an
// eighth of the outline's smaller side.
double pwrest(double f, double tr, double v, std::span<const double> xv, std::span<const double> yv);

// Builds the mesh of the outline (xv, yv) with cell length c, finding the
// cells of the power ports and (when given) the ground ports. Returns the
// error count: 0 with the mesh filled; otherwise the mesh is empty, after
// an error message for bad input (a port outside the outline or on no
// cell, two ports of a set on one cell, an outline the scan cannot follow),
// kMeshTooLarge or more for a grid beyond the limits, 1 without a message
// for exhausted memory.
int pgndsc(std::span<const double> xv, std::span<const double> yv, const PortSet &power, const PortSet *ground,
           double c, PlaneMesh *mesh);

} // namespace pcb::plane
