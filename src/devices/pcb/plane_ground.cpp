// PowerGroundPlane: the power-supply plane and the ground plane of a
// multilayer board, cut to one polygon outline, as a mesh of square cells
// joined by coupled-line links (the two planes between the outer reference
// planes, or air, on either side), and the scattering matrix between ports
// on the power plane and ports on the ground plane, each port between its
// plane location and the circuit reference. Each cell has one node per
// plane. As PowerBounce, the network is built on the first evaluation and
// again when a parameter or the substrate changes.
#include <cmath>
#include <iterator>

#include "devices/distributed/distributed.h"
#include "devices/pcb/plane_links.h"
#include "devices/pcb/plane_network.h"
#include "devices/pcb/plane_ports.h"
#include "sparse/sparse.h"

namespace pcb::plane {

namespace {

enum Param {
    kPowerLayer,
    kGroundLayer,
    kNv,
    kNps,
    kNgs,
    kNt,
    kXv,
    kYv,
    kXps,
    kYps,
    kXgs,
    kYgs,
    kHeightUpper,
    kHeightLower,
    kClockFreq,
    kRiseTime,
    kCellLength,
    kSubst
};

ModelParamDef u_pgbounce_params[] = {
    plane_integer("PowerLayer", "Power supply plane Layer Number", 1, 1),
    plane_integer("GroundLayer", "Ground plane Layer Number", 1, 2),
    plane_integer("Nv", "Number of polygon vertices", 3, 4),
    plane_integer("Nps", "Number of Power Supply Plane S parameter ports", 2, 2),
    plane_integer("Ngs", "Number of Ground Plane S parameter ports", 2, 2),
    plane_dimension("Number of array, maximum between nv, nps, and ngs"),
    plane_array("Xv", "X_coordinates of polygon vertices"),
    plane_array("Yv", "Y_coordinates of polygon vertices"),
    plane_array("Xps", "X_coordinates of Power Supply Plane S parameter ports"),
    plane_array("Yps", "Y_coordinates of Power Supply Plane S parameter ports"),
    plane_array("Xgs", "X_coordinates of Ground Plane S parameter ports"),
    plane_array("Ygs", "Y_coordinates of Ground Plane S parameter ports"),
    plane_real("HeightUpperGround", "Height of Upper Ground Plane---optional", "m", 0.000254),
    plane_real("HeightLowerGround", "Height of Bottom Ground Plane---optional", "m", 0.000254),
    PLANE_CLOCK_AND_CELL_ROWS,
};

// A network of this many links or more is refused.
constexpr int kLinkLimit = 5000;
constexpr double kPerfectConductor = 1.1e153;

struct PairLink {
    SparseElement *e[16]; // rows (a, b, d, c) x columns (a, b, d, c)
    bool edge;
};

// Everything the statics follow from: the pair, the outer regions, the
// four planes' conductors.
struct StackKey {
    PlanePairGeometry g;
    bool operator==(const StackKey &o) const
    {
        const double *a = &g.epg, *b = &o.g.epg;
        for (size_t k = 0; k < sizeof(PlanePairGeometry) / sizeof(double); ++k)
            if (a[k] != b[k])
                return false;
        return true;
    }
};

using PowerGroundPlaneSavedData = PlaneBlock<StackKey, PlanePairStatics, PairLink>;

struct Inputs {
    int power_layer, ground_layer, nv, nps, ngs, nt;
    std::span<const double> xv, yv, xps, yps, xgs, ygs;
    double upper, lower, clock, rise, cell;
};

bool read_inputs(const char *name, const UserParamValue *v, int ports, Inputs *in)
{
    for (int k : {kPowerLayer, kGroundLayer, kNv, kNps, kNgs, kNt})
        if (verify_parameter(&v[k], USER_INTEGER))
            return false;
    for (int k : {kHeightUpper, kHeightLower, kClockFreq, kRiseTime, kCellLength})
        if (verify_parameter(&v[k], USER_REAL))
            return false;
    in->power_layer = v[kPowerLayer].value.integer;
    in->ground_layer = v[kGroundLayer].value.integer;
    in->nv = v[kNv].value.integer;
    in->nps = v[kNps].value.integer;
    in->ngs = v[kNgs].value.integer;
    in->nt = v[kNt].value.integer;
    in->upper = v[kHeightUpper].value.real;
    in->lower = v[kHeightLower].value.real;
    in->clock = v[kClockFreq].value.real;
    in->rise = v[kRiseTime].value.real;
    in->cell = v[kCellLength].value.real;
    if (!count_within(name, "Nv", in->nv, in->nt) || !count_within(name, "Nps", in->nps, in->nt) ||
        !count_within(name, "Ngs", in->ngs, in->nt))
        return false;
    if (ports != in->nps + in->ngs) {
        PrintError(2,
                   "In component `%s': Nps + Ngs is %d but the instance has %d "
                   "terminals.\n",
                   name, in->nps + in->ngs, ports);
        return false;
    }
    return array_values(name, v, kXv, "Xv", in->nv, &in->xv) && array_values(name, v, kYv, "Yv", in->nv, &in->yv) &&
           array_values(name, v, kXps, "Xps", in->nps, &in->xps) &&
           array_values(name, v, kYps, "Yps", in->nps, &in->yps) &&
           array_values(name, v, kXgs, "Xgs", in->ngs, &in->xgs) &&
           array_values(name, v, kYgs, "Ygs", in->ngs, &in->ygs);
}

// The series combination of the dielectrics first .. last: height and
// permittivity.
void series(const distributed::SubstrateData &s, int first, int last, double *h, double *er)
{
    double height = 0.0, electric = 0.0;
    for (int k = first; k <= last; ++k) {
        height += layer_value(s, distributed::kH, k);
        electric += layer_value(s, distributed::kH, k) / layer_value(s, distributed::kEr, k);
    }
    *h = height;
    *er = height / electric;
}

// The region beyond the pair on one side: up to the nearest plane layer, or
// an air gap beyond the board's outer layer (height `air` when positive,
// else ten times the board's height) with a perfect outer plane.
void outer_region(const distributed::SubstrateData &s, const PlanePair &pair, bool upper, double air, double total,
                  double *h, double *er, double *T, double *sigma)
{
    const int L = layer_count(s);
    int plane = 0;
    if (upper) {
        for (int k = pair.lo - 1; k >= 1 && !plane; --k)
            if (layer_type(s, k) == 1)
                plane = k;
    } else {
        for (int k = pair.hi + 1; k <= L && !plane; ++k)
            if (layer_type(s, k) == 1)
                plane = k;
    }
    if (plane) {
        if (upper)
            series(s, plane, pair.lo - 1, h, er);
        else
            series(s, pair.hi, plane - 1, h, er);
        *T = layer_value(s, distributed::kT, plane);
        *sigma = layer_value(s, distributed::kCond, plane);
        return;
    }
    const double gap = air > 0 ? air : 10.0 * total;
    // Beyond layer 1 above; below, the dielectrics from the lower plane to
    // the last one (none when the plane is the last layer).
    const int first = upper ? 1 : pair.hi, last = upper ? pair.lo - 1 : L;
    if (upper ? pair.lo == 1 : pair.hi == L) {
        *h = gap;
        *er = 1.0;
    } else {
        double height, series_er;
        series(s, first, last, &height, &series_er);
        *h = gap + height;
        *er = *h / (gap + height / series_er);
    }
    *T = 0.0;
    *sigma = kPerfectConductor;
}

int build(const char *name, const Inputs &in, PowerGroundPlaneSavedData &b)
{
    const PlanePairGeometry &g = b.key.g;
    const double v = kLinkVelocity / std::sqrt(g.epg);
    b.c = in.cell > 0 ? in.cell : pwrest(in.clock, in.rise, v, in.xv, in.yv);
    b.statics = staticctlpar(g, b.c);
    const PortSet power{in.xps, in.yps}, ground{in.xgs, in.ygs};
    if (int errors = pgndsc(in.xv, in.yv, power, &ground, b.c, &b.mesh)) {
        report_mesh_failure(name, errors);
        return 5;
    }
    const std::vector<std::pair<int, int>> pairs = mesh_links(b.mesh);
    if (pairs.size() >= static_cast<size_t>(kLinkLimit)) {
        PrintError(2, kMeshTooLargeMessage, name);
        return 5;
    }
    const int size = 2 * static_cast<int>(b.mesh.cells.size());
    if (!(b.matrix = network_matrix(name, size)))
        return 5;
    // Conductor 1 is the lower-numbered layer; a port sits on its plane's
    // node of the cell.
    const bool power_first = in.power_layer < in.ground_layer;
    auto add_port = [&](int cell, bool on_power) {
        const bool first = on_power == power_first;
        const int node = 2 * cell + (first ? 1 : 2);
        b.port_nodes.push_back(node);
        b.port_diagonals.push_back(spGetElement(b.matrix, node, node));
        return b.port_diagonals.back() != nullptr;
    };
    for (int cell : b.mesh.power_port_cells)
        if (!add_port(cell, true)) {
            PrintError(2, kWrongInput, name);
            return 5;
        }
    for (int cell : b.mesh.ground_port_cells)
        if (!add_port(cell, false)) {
            PrintError(2, kWrongInput, name);
            return 5;
        }
    b.links.reserve(pairs.size());
    for (const auto &[i, j] : pairs) {
        const int order[4] = {2 * i + 1, 2 * i + 2, 2 * j + 2, 2 * j + 1}; // a, b, d, c
        PairLink l{};
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                if (!(l.e[4 * r + k] = spGetElement(b.matrix, order[r], order[k]))) {
                    PrintError(2, kWrongInput, name);
                    return 5;
                }
        l.edge = b.mesh.cells[static_cast<size_t>(i)].boundary && b.mesh.cells[static_cast<size_t>(j)].boundary;
        b.links.push_back(l);
    }
    b.work.resize(size, static_cast<int>(b.port_nodes.size()));
    return 1;
}

int u_pgbounce_eval(const char *name, int mode, double w, double *out, int ports, UserParamValue *v, void *data,
                    void **saved)
{
    Inputs in{};
    PlanePair pair{};
    const distributed::SubstrateData *substrate = start_plane(name, v, ports, data, read_inputs, &in, &pair);
    if (!substrate)
        return 5;
    const distributed::SubstrateData &s = *substrate;
    StackKey key{};
    PlanePairGeometry &g = key.g;
    g.epg = pair.er;
    g.d = pair.d;
    g.T1 = layer_value(s, distributed::kT, pair.lo);
    g.s1 = layer_value(s, distributed::kCond, pair.lo);
    g.T2 = layer_value(s, distributed::kT, pair.hi);
    g.s2 = layer_value(s, distributed::kCond, pair.hi);
    double total = 0.0;
    for (int k = 1; k < layer_count(s); ++k)
        total += layer_value(s, distributed::kH, k);
    outer_region(s, pair, true, in.upper, total, &g.hu, &g.eu, &g.Tu, &g.su);
    outer_region(s, pair, false, in.lower, total, &g.hl, &g.el, &g.Tl, &g.sl);
    int status;
    PowerGroundPlaneSavedData *block = current_block<PowerGroundPlaneSavedData>(
        name, mode, saved, key, [&](PowerGroundPlaneSavedData &b) { return build(name, in, b); }, &status);
    if (!block)
        return status;
    PowerGroundPlaneSavedData &b = *block;
    PairAdmittance interior, edge;
    ctlypar(w, b.c, b.statics, skineff(w, b.statics, b.c), &interior, &edge);
    spClear(b.matrix);
    for (const PairLink &l : b.links) {
        const PairAdmittance &y = l.edge ? edge : interior;
        // Rows a, b, d, c of the cells' conductors (a, b of cell i; c, d of
        // cell j), columns in the same order.
        const cplx values[16] = {y.A, y.B, y.C, y.D, y.B, y.E, y.F, y.C, y.C, y.F, y.E, y.B, y.D, y.C, y.B, y.A};
        for (int k = 0; k < 16; ++k) {
            l.e[k]->Real += values[k].real();
            l.e[k]->Imag += values[k].imag();
        }
    }
    return solve_ports(name, b.matrix, b.port_diagonals, b.port_nodes, b.work, out);
}

} // namespace

} // namespace pcb::plane

USER_MODEL u_pgbounce = pcb::plane::plane_record(
    2, "PowerGroundPlane", "Power Supply and Ground Plane Bouncing Model", pcb::plane::u_pgbounce_params,
    static_cast<int>(std::size(pcb::plane::u_pgbounce_params)), pcb::plane::u_pgbounce_eval,
    pcb::plane::dispose_block<pcb::plane::PowerGroundPlaneSavedData>);
