// TQFET2, the foundry's FET of types 4, 5 and 6 at a bias point (Vds, Vgs),
// as an element of the bridge: its element values are tables measured on a
// reference device of 300 um gate, interpolated at the bias point and
// scaled to the gate (finger width W, N fingers), in the equivalent circuit
// of TQFET. Terminals td, tg, ts.
//
// The tables here hold the cells the process data publishes: for type 4
// the rows at 4.0, 1.2 and 0.2 V (and the 1.6 to 0.2 V rows of Cds, Lg, Ls
// and Ld, which repeat the 1.6 V row), and the leakage resistances of every
// type. A bias point whose interpolation needs another cell is refused with
// a message naming the instance, the table and the cell, instead of an
// invented value.
#include <cmath>
#include <cstdio>
#include <limits>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/foundry/foundry_shared.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {

constexpr ElementParam Tqfet2Params[] = {
    {{0, "Type", 0, "FET type", kParamSettable, nullptr, kTypeReal}, 4},
    {{1, "W", 0, "Gate  Width", kElementValueAttributes, gMeters, kTypeReal}, 5e-05},
    {{2, "N", 0, "Number of Gate Fingers", kParamSettable, nullptr, kTypeReal}, 6},
    {{3, "Vds", 0, "Drain to Source Voltage", kElementValueAttributes, gVolts, kTypeReal}, 3.5},
    {{4, "Vgs", 0, "Gate to Source Voltage", kElementValueAttributes, gVolts, kTypeReal}},
};
const char *Fet2Terminals[] = {"td", "tg", "ts"};

constexpr double X = std::numeric_limits<double>::quiet_NaN(); // a cell the data does not give
constexpr int kVdsPoints = 7, kMaxVgs = 5;
constexpr double kVdsAxis[kVdsPoints] = {4, 2.5, 1.6, 1.2, 0.8, 0.4, 0.2};

enum Table { kGm, kCgs, kCgd, kCds, kTt, kRi, kRs, kRds, kRd, kLg, kLs, kLd, kTables };
const char *const kTableNames[kTables] = {"gm", "Cgs", "Cgd", "Cds", "tt", "Ri", "Rs", "Rds", "Rd", "Lg", "Ls", "Ld"};

using Grid = double[kVdsPoints][kMaxVgs];

// One FET type: its Vgs axis (descending), the twelve tables (gm mS; Cgs,
// Cgd, Cds fF; tt ps; Ri, Rs, Rds, Rd ohm; Lg, Ls, Ld pH) and the leakage
// resistance in kohm, a table over both axes (type 5) or the values at
// Vgs = 0.7 V over Vds (types 4 and 6).
struct Fet2Type {
    int vgs_count;
    double vgs[kMaxVgs];
    Grid tables[kTables];
    bool rgs_table;
    Grid rgs;
    const char *vgs_range;
};

#define ROW_UNKNOWN {X, X, X, X, X}
#define UNKNOWN_TABLE {ROW_UNKNOWN, ROW_UNKNOWN, ROW_UNKNOWN, ROW_UNKNOWN, ROW_UNKNOWN, ROW_UNKNOWN, ROW_UNKNOWN}
// A type-4 table of its three published rows (4.0, 1.2, 0.2 V).
#define PUBLISHED(r0, r3, r6) {{r0}, ROW_UNKNOWN, ROW_UNKNOWN, {r3}, ROW_UNKNOWN, ROW_UNKNOWN, {r6}}
// A type-4 table whose rows from 1.6 V down repeat the 1.6 V row.
#define REPEATING(r0, r2) {{r0}, ROW_UNKNOWN, {r2}, {r2}, {r2}, {r2}, {r2}}
#define V4(a, b, c, d) a, b, c, d, X

const Fet2Type kFet2Types[3] = {
    {4,
     {0.7, 0, -0.3, -0.5, X},
     {PUBLISHED(V4(72.05, 44.76, 32.44, 21.73), V4(75.28, 43.95, 28.02, 14.75), V4(26.49, 20.26, 14.91, 7.63)),
      PUBLISHED(V4(871.82, 491.84, 386.46, 314.3), V4(659.67, 377.01, 300.39, 249.54),
                V4(1212.28, 296.1, 263.93, 236.39)),
      PUBLISHED(V4(46.73, 57.02, 61.65, 64.74), V4(145.12, 110.15, 108.4, 107.62), V4(293.06, 298.44, 209.76, 163.82)),
      REPEATING(V4(76.99, 77.79, 77.51, 77.03), V4(81.31, 79.72, 79.26, 79.29)),
      PUBLISHED(V4(4.03, 3.74, 3.92, 4.39), V4(1.89, 1.96, 2.39, 3.16), V4(1.53, 0.36, 1.28, 3.38)),
      PUBLISHED(V4(3.34, 4.45, 5.22, 5.76), V4(2.99, 3.68, 4.37, 4.73), V4(0.85, 0.95, 3.98, 5.97)),
      PUBLISHED(V4(0.26, 0.52, 0.55, 0.44), V4(0.3, 0.37, 0.22, 0.07), V4(3.62, 2.48, 0.8, 0.01)),
      PUBLISHED(V4(594.12, 516.08, 563.11, 732.89), V4(110.66, 254.63, 391.76, 790.75),
                V4(4.89, 21.8, 101.38, 473.52)),
      PUBLISHED(V4(0.03, 0.67, 0.94, 0.99), V4(1.58, 2.23, 2.12, 1.73), V4(1.73, 4.72, 3.75, 1.31)),
      REPEATING(V4(38.49, 36.78, 35.67, 34.31), V4(38.76, 37.62, 36.59, 35.37)),
      REPEATING(V4(7.72, 5.89, 4.39, 3.02), V4(6.55, 5.18, 3.82, 2.85)),
      REPEATING(V4(21.93, 24.02, 24.85, 26.85), V4(26.23, 25.76, 26.41, 28.36))},
     false,
     {{0.18}, {0.24}, {0.27}, {0.26}, {0.19}, {0.06}, {0.02}},
     "Vgs not in the range of -0.5 to 0.7 V"},
    {3,
     {0.7, 0.5, 0.2, X, X},
     {UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE,
      UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE},
     true,
     {{0.09, 7.74, 19.52},
      {0.09, 9.35, 16.9},
      {0.09, 8.7, 14.64},
      {0.09, 7.92, 14.75},
      {0.08, 6.81, 12.15},
      {0.05, 5.05, 8.95},
      {0.02, 4.25, 6.42}},
     "Vgs not in the range of 0.2 to 0.7 V"},
    {5,
     {0.7, 0, -0.5, -1, -1.5},
     {UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE,
      UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE, UNKNOWN_TABLE},
     false,
     {{0.19}, {0.37}, {0.53}, {0.4}, {0.17}, {0.04}, {0.01}},
     "Vgs not in the range of -1.5 to 0.7 V"},
};

#undef V4
#undef REPEATING
#undef PUBLISHED
#undef UNKNOWN_TABLE
#undef ROW_UNKNOWN

// Where a coordinate falls on an axis: on grid point `index', or in the
// window of `count' points from `index'.
struct Place {
    int index;
    int count; // 1 on a grid point
};

// The Vds axis: grid points within the tolerant comparison, the window of
// the four points about x, the outer windows beyond the axis's ends.
Place vds_place(double x)
{
    const double *a = kVdsAxis;
    for (int i : {6, 5, 4})
        if (tqmeq(x, a[i]))
            return {i, 1};
    if (x < a[4])
        return {3, 4};
    for (int i : {0, 1, 2})
        if (tqmeq(x, a[i]))
            return {i, 1};
    if (x > a[2])
        return {0, 4};
    int i = 0;
    while (i < kVdsPoints - 1 && a[i] > x)
        ++i;
    if (tqmeq(x, a[i]))
        return {i, 1};
    if (tqmeq(x, a[i - 1]))
        return {i - 1, 1};
    return {i - 2, 4};
}

Place vgs_place(const Fet2Type &t, double x)
{
    const double *b = t.vgs;
    if (t.vgs_count <= 4) {
        for (int i = t.vgs_count - 1; i >= 0; --i)
            if (tqmeq(x, b[i]))
                return {i, 1};
        return {0, t.vgs_count};
    }
    for (int i : {4, 3, 2})
        if (tqmeq(x, b[i]))
            return {i, 1};
    if (x < b[2])
        return {1, 4};
    for (int i : {0, 1})
        if (tqmeq(x, b[i]))
            return {i, 1};
    return {0, 4};
}

// Interpolation over descending abscissae: the line through the two outer
// points beyond either end, else the polynomial through all of them
// (Neville's scheme; a cubic for four points, a parabola for three).
double interpolate(const double *xs, const double *ys, int count, double x)
{
    if (count == 1)
        return ys[0];
    const auto line = [&](int i) { return ys[i] + (ys[i + 1] - ys[i]) * (x - xs[i]) / (xs[i + 1] - xs[i]); };
    if (x > xs[0])
        return line(0);
    if (x < xs[count - 1])
        return line(count - 2);
    double p[4];
    for (int i = 0; i < count; ++i)
        p[i] = ys[i];
    for (int m = 1; m < count; ++m)
        for (int i = 0; i + m < count; ++i)
            p[i] = ((x - xs[i + m]) * p[i] - (x - xs[i]) * p[i + 1]) / (xs[i] - xs[i + m]);
    return p[0];
}

// The refusal of a bias point whose interpolation needs a cell the data does
// not give.
[[noreturn]] void refuse_cell(const char *table, int row, double vgs)
{
    char text[160];
    std::snprintf(text, sizeof text, "the %s table has no value at Vds = %g V, Vgs = %g V", table, kVdsAxis[row], vgs);
    enterwarninfo(5, text);
    throw ElementEscape{3};
}

// The value of a table at the bias point; negative interpolations become 1e-6.
double look_up(const Fet2Type &t, const Grid &grid, const char *name, Place vds, Place vgs, double Vds, double Vgs)
{
    double along_vds[4];
    for (int r = 0; r < vds.count; ++r) {
        const int row = vds.index + r;
        for (int c = 0; c < vgs.count; ++c)
            if (std::isnan(grid[row][vgs.index + c]))
                refuse_cell(name, row, t.vgs[vgs.index + c]);
        along_vds[r] = interpolate(t.vgs + vgs.index, grid[row] + vgs.index, vgs.count, Vgs);
    }
    const double value = interpolate(kVdsAxis + vds.index, along_vds, vds.count, Vds);
    return value < 0 ? 1e-6 : value;
}

// The leakage resistance (kohm) of types 4 and 6: 100 kohm at and below
// Vgs = 0, otherwise linear in Vgs from there to the value at 0.7 V.
double leakage(const Fet2Type &t, Place vds, double Vds, double Vgs)
{
    if (Vgs < 0 || tqmeq(Vgs, 0))
        return 100;
    double r[4];
    for (int k = 0; k < vds.count; ++k)
        r[k] = ((0.7 - Vgs) * 100 + Vgs * t.rgs[vds.index + k][0]) * 1.428571429;
    const double value = interpolate(kVdsAxis + vds.index, r, vds.count, Vds);
    return value < 0 ? 1e-6 : value;
}

// The drain voltage, then, after the type and its own gate voltage range,
// the gate's width and fingers.
constexpr RangeRow kTqfet2BiasRange[] = {
    tq_range_row(value_id(Tqfet2Params, "Vds"), 0.2, 4.0, "Vds not in the range of 0.2 to 4.0 V"),
};
constexpr RangeRow kTqfet2GateRanges[] = {
    tq_range_row(value_id(Tqfet2Params, "W"), 10, 100, "W not in the range of 10.0 to 100.0 um", 1e6),
    tq_range_row(value_id(Tqfet2Params, "N"), 1, 10, "N not in the range of 1 to 10 "),
};

void evaluate_tqfet2(Evaluation &e)
{
    const double type = e.values[0], W = e.values[1] * 1e6, N = e.values[2], Vds = e.values[3], Vgs = e.values[4];
    const double w = e.w;
    check_ranges(e, kTqfet2BiasRange);
    const int k = tqmeq(type, 4) ? 0 : tqmeq(type, 5) ? 1 : tqmeq(type, 6) ? 2 : -1;
    const Fet2Type &t = kFet2Types[k < 0 ? 0 : k];
    if (k < 0)
        enterwarninfo(1, "GaAs FET type is not 4, 5 or 6"); // and type 4's tables serve
    else
        tq_range(Vgs, t.vgs[t.vgs_count - 1], 0.7, t.vgs_range);
    check_ranges(e, kTqfet2GateRanges);
    // A gate of no width or fingers has no scaled element values.
    if (!(W > 0) || !(N > 0))
        throw ElementEscape{1};
    const Place vds = vds_place(Vds), vgs = vgs_place(t, Vgs);
    double v[kTables];
    for (int i = 0; i < kTables; ++i)
        v[i] = look_up(t, t.tables[i], kTableNames[i], vds, vgs, Vds, Vgs);
    const double rgs = t.rgs_table ? look_up(t, t.rgs, "rgs", vds, vgs, Vds, Vgs) : leakage(t, vds, Vds, Vgs);
    const double P = W * N, width = P / 300, feeds = 0.12 * W / N * 1e-12;
    const double tau = v[kTt] * 1e-12;
    const FetCircuit circuit{v[kGm] * width * 1e-3 * cplx(std::cos(w * tau), -std::sin(w * tau)),
                             v[kRi] / width,
                             (v[kCgs] * width + N) * 1e-15,
                             1 / (rgs * 1000),
                             (v[kCgd] * width + N) * 1e-15,
                             v[kRds] / width,
                             (v[kCds] * width + 0.3 * N) * 1e-15,
                             cplx(0.06 * W / N, w * v[kLg] * feeds),
                             cplx(v[kRd] / width, w * v[kLd] * feeds),
                             cplx(v[kRs] / width, w * v[kLs] * feeds)};
    if (!tq_fet_network(circuit, w, e.Y))
        throw ElementEscape{1};
}

} // namespace

DeviceDescriptor gTQfet2Descriptor =
    element_descriptor<Tqfet2Params>("TQFET2", "Triquint GaAs FET2", Fet2Terminals, -3, 4158);

namespace {

const ElementKind kTqfet2{4158, kFlagAdmittance, 0, evaluate_tqfet2, Tqfet2Params, &gTQfet2Descriptor};
const ElementKind *const kFoundryFet2Registered[] = {register_element_kind(&kTqfet2)};

} // namespace

} // namespace distributed

constinit const devices::KindRegistration devices::kTQFET2Kind =
    distributed::element_registration("TQFET2", &distributed::gTQfet2Descriptor);
