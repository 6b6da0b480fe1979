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
#include "devices/distributed/ms_models.h"
#include "devices/pcb/plane_links.h"
#include "devices/pcb/plane_network.h"
#include "devices/pcb/plane_ports.h"
#include "sparse/sparse.h"

namespace pcb::plane {

namespace {

enum Param { kPowerLayer, kGroundLayer, kNv, kNs, kNt, kXv, kYv, kXs, kYs, kClockFreq, kRiseTime, kCellLength, kSubst };

// Parameters with a default are optional (0x7); Nt sizes the arrays and the
// substrate names the board, so both must be given.
constexpr int kOptional = USER_SETTABLE | USER_MODIFIABLE | USER_READABLE;
constexpr int kGiven = kOptional | USER_REQUIRED;
constexpr int kSizedArray = USER_REAL_ARRAY | USER_ARRAY_AT_CREATION;
const UserParamSizing pwrbnceinfo = {0x21, 0};

ModelParamDef u_pwrbounce_params[] = {
    {"PowerLayer", "Power supply plane Layer Number", "1", kOptional, USER_INTEGER, 1, 1, 0, nullptr, nullptr},
    {"GroundLayer", "Ground plane Layer Number", "1", kOptional, USER_INTEGER, 1, 2, 0, nullptr, nullptr},
    {"Nv", "Number of polygon vertices", "1", kOptional, USER_INTEGER, 3, 4, 0, nullptr, nullptr},
    {"Ns", "Number of S parameter ports", "1", kOptional, USER_INTEGER, 2, 2, 0, nullptr, nullptr},
    {"Nt", "Number of array, maximum between nv and ns", "1", USER_SETTABLE | USER_READABLE | USER_REQUIRED,
     USER_INTEGER | USER_ARRAY_LENGTH, 3, 4, 0, nullptr, nullptr},
    {"Xv", "X_coordinates of polygon vertices", "m", kOptional, kSizedArray, 1e-20, 0, 0, nullptr, &pwrbnceinfo},
    {"Yv", "Y_coordinates of polygon vertices", "m", kOptional, kSizedArray, 1e-20, 0, 0, nullptr, &pwrbnceinfo},
    {"Xs", "X_coordinates of S parameter ports", "m", kOptional, kSizedArray, 1e-20, 0, 0, nullptr, &pwrbnceinfo},
    {"Ys", "Y_coordinates of S parameter ports", "m", kOptional, kSizedArray, 1e-20, 0, 0, nullptr, &pwrbnceinfo},
    {"ClockFreq", "Estimated Clock Frequency of high speed digital signal", "Hz", kOptional, USER_REAL, 1e-20, 1e8,
     0, nullptr, nullptr},
    {"RiseTime", "Estimated Rise Time of high speed digital signal", "sec", kOptional, USER_REAL, 1e-20, 1e-09, 0,
     nullptr, nullptr},
    {"CellLength", "Length of TLM cell---optional", "m", kOptional, USER_REAL, 1e-20, -0.0001, 0, nullptr, nullptr},
    {"Subst", nullptr, nullptr, kGiven, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

constexpr int kMaxLinks = 10000;

struct Link {
    SparseElement *ii, *jj, *ji, *ij;
    bool edge;
};

// What the instance keeps between evaluations: what it was built from, the
// statics, mesh, links and matrix.
struct PowerBounceSavedData {
    double d = 0, er = 0, T = 0, sigma = 0; // the substrate values the block was built from
    PlaneStatics statics{};
    double c = 0;
    PlaneMesh mesh;
    std::vector<Link> links;
    SparseMatrix *matrix = nullptr;
    std::vector<int> port_nodes;
    std::vector<SparseElement *> port_diagonals;
    PortWork work;
    ~PowerBounceSavedData()
    {
        if (matrix)
            spDestroy(matrix);
    }
};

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
    const double v = kLinkVelocity / std::sqrt(b.er);
    b.c = in.cell > 0 ? in.cell : pwrest(in.clock, in.rise, v, in.xv, in.yv);
    b.statics = statictlpar(b.er, b.T, b.sigma, b.d, b.c);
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
    int status = 0;
    b.matrix = spCreate(size, 1, &status);
    if (!b.matrix || status) {
        PrintError(2, kWrongInput, name);
        return 5;
    }
    spSetComplex(b.matrix);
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
    if (!data)
        return 5;
    const distributed::SubstrateData &s = *static_cast<const distributed::SubstrateData *>(data);
    Inputs in{};
    if (!read_inputs(name, v, ports, &in))
        return 5;
    PlanePair pair{};
    if (!plane_pair(s, in.power_layer, in.ground_layer, &pair)) {
        PrintError(2, kWrongLayers, name);
        return 5;
    }
    const double T = layer_value(s, distributed::kT, in.power_layer);
    const double sigma = layer_value(s, distributed::kCond, in.power_layer);
    auto *block = static_cast<PowerBounceSavedData *>(*saved);
    // A changed parameter or substrate value rebuilds everything: the cell
    // length, and with it the mesh, may follow from either.
    const bool moved = block && (block->d != pair.d || block->er != pair.er || block->T != T || block->sigma != sigma);
    if (!block || (mode & USER_MODE_CHANGED) || moved) {
        delete block;
        *saved = nullptr;
        block = new (std::nothrow) PowerBounceSavedData;
        if (!block) {
            PrintError(2, kNoMemory, name);
            return 5;
        }
        *saved = block;
        block->d = pair.d;
        block->er = pair.er;
        block->T = T;
        block->sigma = sigma;
        int status;
        try {
            status = build(name, in, *block);
        } catch (const std::bad_alloc &) {
            PrintError(2, kWrongInput, name);
            status = 5;
        }
        if (status != 1) {
            delete block;
            *saved = nullptr;
            return status;
        }
    }
    PowerBounceSavedData &b = *block;
    LinkAdmittance interior, edge;
    tlypar(w, b.c, b.T, b.sigma, b.statics, &interior, &edge);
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

int u_pwrbounce_dispose(void **saved)
{
    if (saved && *saved) {
        delete static_cast<PowerBounceSavedData *>(*saved);
        *saved = nullptr;
    }
    return 0;
}

} // namespace

} // namespace pcb::plane

USER_MODEL u_pwrbounce = {.version = 1,
                          .name = "PowerBounce",
                          .description = "Power Supply Plane Bouncing Model",
                          .number_of_ports = -1,
                          .params = pcb::plane::u_pwrbounce_params,
                          .parameter_count = static_cast<int>(std::size(pcb::plane::u_pwrbounce_params)),
                          .flags = 0x10D,
                          .eval = pcb::plane::u_pwrbounce_eval,
                          .query = distributed::query_nothing,
                          .dispose = pcb::plane::u_pwrbounce_dispose};
