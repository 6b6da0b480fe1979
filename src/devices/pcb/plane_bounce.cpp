// PowerBounce: the power-supply plane of a printed-circuit board over its
// ground plane, cut to a polygon outline, as a mesh of square cells joined
// by parallel-plate links, and the scattering matrix between ports placed
// on the plane (each port between its plane location and the ground). The
// mesh, the links with their matrix elements and the matrix structure are
// built on the first evaluation and again whenever a parameter or the
// substrate changes; each frequency restamps the links and solves.
#include <cmath>
#include <iterator>
#include <memory>
#include <new>

#include "devices/distributed/distributed.h"
#include "devices/pcb/plane_links.h"
#include "devices/pcb/plane_network.h"
#include "devices/pcb/plane_ports.h"
#include "sparse/sparse.h"

namespace pcb::plane {

namespace {

enum Param { kPowerLayer, kGroundLayer, kNv, kNs, kNt, kXv, kYv, kXs, kYs, kClockFreq, kRiseTime, kCellLength, kSubst };

ModelParamDef u_pwrbounce_params[] = {
    plane_integer("PowerLayer", "Power supply plane Layer Number", 1, 1),
    plane_integer("GroundLayer", "Ground plane Layer Number", 1, 2),
    plane_integer("Nv", "Number of polygon vertices", 3, 4),
    plane_integer("Ns", "Number of S parameter ports", 2, 2),
    plane_dimension("Number of array, maximum between nv and ns"),
    plane_array("Xv", "X_coordinates of polygon vertices"),
    plane_array("Yv", "Y_coordinates of polygon vertices"),
    plane_array("Xs", "X_coordinates of S parameter ports"),
    plane_array("Ys", "Y_coordinates of S parameter ports"),
    PLANE_CLOCK_AND_CELL_ROWS,
};

constexpr int kMaxLinks = 10000;

struct Link {
    SparseElement *ii, *jj, *ji, *ij;
    bool edge;
};

// What the instance keeps between evaluations: what it was built from, the
// statics, mesh, links and matrix.
// The substrate values a block was built from.
struct SubstrateKey {
    double d, er, T, sigma;
    bool operator==(const SubstrateKey &) const = default;
};

using PowerBounceSavedData = PlaneBlock<SubstrateKey, PlaneStatics, Link>;

// The parameter values an evaluation reads.
struct Inputs {
    int power_layer, ground_layer, nv, ns, nt;
    std::span<const double> xv, yv, xs, ys;
    double clock, rise, cell;
};

bool read_inputs(const char *name, const UserParamValue *v, int ports, Inputs *in)
{
    for (int k : {kPowerLayer, kGroundLayer, kNv, kNs, kNt})
        if (verify_parameter(&v[k], USER_INTEGER))
            return false;
    for (int k : {kClockFreq, kRiseTime, kCellLength})
        if (verify_parameter(&v[k], USER_REAL))
            return false;
    in->power_layer = v[kPowerLayer].value.integer;
    in->ground_layer = v[kGroundLayer].value.integer;
    in->nv = v[kNv].value.integer;
    in->ns = v[kNs].value.integer;
    in->nt = v[kNt].value.integer;
    in->clock = v[kClockFreq].value.real;
    in->rise = v[kRiseTime].value.real;
    in->cell = v[kCellLength].value.real;
    if (!count_within(name, "Nv", in->nv, in->nt) || !count_within(name, "Ns", in->ns, in->nt))
        return false;
    if (ports != in->ns) {
        PrintError(2, "In component `%s': Ns is %d but the instance has %d terminals.\n", name, in->ns, ports);
        return false;
    }
    return array_values(name, v, kXv, "Xv", in->nv, &in->xv) && array_values(name, v, kYv, "Yv", in->nv, &in->yv) &&
           array_values(name, v, kXs, "Xs", in->ns, &in->xs) && array_values(name, v, kYs, "Ys", in->ns, &in->ys);
}

// Builds the block's mesh, links and matrix; 1, or 5 after the message.
int build(const char *name, const Inputs &in, PowerBounceSavedData &b)
{
    const double v = kLinkVelocity / std::sqrt(b.key.er);
    b.c = in.cell > 0 ? in.cell : pwrest(in.clock, in.rise, v, in.xv, in.yv);
    b.statics = statictlpar(b.key.er, b.key.T, b.key.sigma, b.key.d, b.c);
    const PortSet ports{in.xs, in.ys};
    if (int errors = pgndsc(in.xv, in.yv, ports, nullptr, b.c, &b.mesh)) {
        report_mesh_failure(name, errors);
        return 5;
    }
    const std::vector<std::pair<int, int>> pairs = mesh_links(b.mesh);
    if (pairs.size() > static_cast<size_t>(kMaxLinks)) {
        PrintError(2, kMeshTooLargeMessage, name);
        return 5;
    }
    const int size = static_cast<int>(b.mesh.cells.size());
    if (!(b.matrix = network_matrix(name, size)))
        return 5;
    b.port_nodes.clear();
    b.port_diagonals.clear();
    for (int cell : b.mesh.power_port_cells) {
        b.port_nodes.push_back(cell + 1);
        b.port_diagonals.push_back(spGetElement(b.matrix, cell + 1, cell + 1));
        if (!b.port_diagonals.back()) {
            PrintError(2, kWrongInput, name);
            return 5;
        }
    }
    b.links.clear();
    b.links.reserve(pairs.size());
    for (const auto &[i, j] : pairs) {
        Link l{spGetElement(b.matrix, i + 1, i + 1), spGetElement(b.matrix, j + 1, j + 1),
               spGetElement(b.matrix, j + 1, i + 1), spGetElement(b.matrix, i + 1, j + 1),
               b.mesh.cells[static_cast<size_t>(i)].boundary && b.mesh.cells[static_cast<size_t>(j)].boundary};
        if (!l.ii || !l.jj || !l.ji || !l.ij) {
            PrintError(2, kWrongInput, name);
            return 5;
        }
        b.links.push_back(l);
    }
    b.work.resize(size, static_cast<int>(b.port_nodes.size()));
    return 1;
}

void add(SparseElement *e, cplx y)
{
    e->Real += y.real();
    e->Imag += y.imag();
}

int u_pwrbounce_eval(const char *name, int mode, double w, double *out, int ports, UserParamValue *v, void *data,
                     void **saved)
{
    Inputs in{};
    PlanePair pair{};
    const distributed::SubstrateData *substrate = start_plane(name, v, ports, data, read_inputs, &in, &pair);
    if (!substrate)
        return 5;
    const distributed::SubstrateData &s = *substrate;
    const double T = layer_value(s, distributed::kT, in.power_layer);
    const double sigma = layer_value(s, distributed::kCond, in.power_layer);
    // A changed parameter or substrate value rebuilds everything: the cell
    // length, and with it the mesh, may follow from either.
    const SubstrateKey key{pair.d, pair.er, T, sigma};
    int status;
    PowerBounceSavedData *block = current_block<PowerBounceSavedData>(
        name, mode, saved, key, [&](PowerBounceSavedData &b) { return build(name, in, b); }, &status);
    if (!block)
        return status;
    PowerBounceSavedData &b = *block;
    LinkAdmittance interior, edge;
    tlypar(w, b.c, b.key.T, b.key.sigma, b.statics, &interior, &edge);
    spClear(b.matrix);
    for (const Link &l : b.links) {
        const LinkAdmittance &y = l.edge ? edge : interior;
        add(l.ii, y.Ys);
        add(l.jj, y.Ys);
        add(l.ji, y.Yt);
        add(l.ij, y.Yt);
    }
    return solve_ports(name, b.matrix, b.port_diagonals, b.port_nodes, b.work, out);
}

} // namespace

} // namespace pcb::plane

USER_MODEL u_pwrbounce =
    pcb::plane::plane_record(1, "PowerBounce", "Power Supply Plane Bouncing Model", pcb::plane::u_pwrbounce_params,
                             static_cast<int>(std::size(pcb::plane::u_pwrbounce_params)), pcb::plane::u_pwrbounce_eval,
                             pcb::plane::dispose_block<pcb::plane::PowerBounceSavedData>);
