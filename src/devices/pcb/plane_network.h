// What the two plane-bounce models share: their messages, the reading and
// checking of the outline and port arrays against their counts, the plane
// layers of the substrate and the dielectric between them, and the links
// of a mesh (every pair of cells side by side).
#pragma once
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/pcb/plane_mesh.h"
#include "devices/pcb/plane_ports.h"

struct SparseMatrix;
struct SparseElement;

namespace distributed {
struct SubstrateData;
}

namespace pcb::plane {

inline constexpr const char *kWrongLayers = "Wrong Power Supply & Ground Plane Substrate Inputs! `%s'\n";
inline constexpr const char *kMeshTooLargeMessage =
    "Number of Mesh is too large; Please use larger Cell_Length for component "
    "`%s'\n";
inline constexpr const char *kWrongInput = "Wrong input or Unable to allocate memory for component `%s'\n";
inline constexpr const char *kNoMemory = "Unable to allocate memory for component `%s'\n";

// The light speed of the links' wave times sqrt(2) (the link velocity of
// the mesh in air).
constexpr double kLinkVelocity = 423970559.8889154;

// The first `count` values of array parameter `slot`, or false after the
// error naming the instance (no array, or fewer values than the count).
bool array_values(const char *instance, const UserParamValue *values, int slot, const char *name, int count,
                  std::span<const double> *out);

// A count parameter checked against the array dimension Nt: 1 or more and
// at most Nt; false after the error naming the instance.
bool count_within(const char *instance, const char *name, int count, int nt);

// The plane pair on layers P and G (1-based) of the substrate: both plane
// layers, different, with no plane layer between them. lo and hi are the
// lower and higher layer numbers, d and er the dielectric between them (the
// series combination of the layers in between). False when the layers do
// not make a pair.
struct PlanePair {
    int lo, hi;
    double d, er;
};
bool plane_pair(const distributed::SubstrateData &s, int power_layer, int ground_layer, PlanePair *pair);

// Per-layer values of the substrate, layers counted from 1.
double layer_value(const distributed::SubstrateData &s, int slot, int layer);
int layer_type(const distributed::SubstrateData &s, int layer);
int layer_count(const distributed::SubstrateData &s);

// The links of the mesh: every pair of cells i < j one column or one row
// apart, in the order of i and then j.
std::vector<std::pair<int, int>> mesh_links(const PlaneMesh &mesh);

// The one message for a failed mesh build: too large, or bad input.
void report_mesh_failure(const char *instance, int errors);

} // namespace pcb::plane

namespace pcb::plane {

// The instance's saved block, made anew when there is none, when a
// parameter changed (mode bit 0x1) or when the substrate values it was
// built from (its `key`) differ; `build` fills a new block and gives 1, or
// 5 after its message, which leaves no block. Null with *status 5 then.
template <typename Block, typename Key, typename Build>
Block *current_block(const char *name, int mode, void **saved, const Key &key, Build build, int *status)
{
    auto *block = static_cast<Block *>(*saved);
    *status = 1;
    if (block && !(mode & USER_MODE_CHANGED) && block->key == key)
        return block;
    delete block;
    *saved = nullptr;
    block = new (std::nothrow) Block;
    if (!block) {
        PrintError(2, kNoMemory, name);
        *status = 5;
        return nullptr;
    }
    block->key = key;
    try {
        *status = build(*block);
    } catch (const std::bad_alloc &) {
        PrintError(2, kWrongInput, name);
        *status = 5;
    }
    if (*status != 1) {
        delete block;
        return nullptr;
    }
    *saved = block;
    return block;
}

} // namespace pcb::plane

namespace pcb::plane {

// The dispose entry of a model whose saved block is a Block.
template <typename Block> int dispose_block(void **saved)
{
    if (saved && *saved) {
        delete static_cast<Block *>(*saved);
        *saved = nullptr;
    }
    return 0;
}

// A plane model's record: S parameters of the program's own library
// (0x10D), the instance deciding its port count, no query results.
using PlaneEval = int (*)(const char *, int, double, double *, int, UserParamValue *, void *, void **);
int no_query(int id, int n, UserParamValue *values, void *data, void **saved, void *result);
constexpr USER_MODEL plane_record(short version, const char *name, const char *description, ModelParamDef *params,
                                  int count, PlaneEval eval, int (*dispose)(void **))
{
    return {.version = version,
            .name = name,
            .description = description,
            .number_of_ports = -1,
            .params = params,
            .parameter_count = count,
            .flags = 0x10D,
            .eval = eval,
            .query = no_query,
            .dispose = dispose};
}

// A complex matrix of `size` nodes for the network; null after the
// input-or-memory message naming the instance.
SparseMatrix *network_matrix(const char *instance, int size);

void destroy_matrix(SparseMatrix *matrix);

// The saved block of a plane model: what it was built from (Key), the
// links' statics, the cell length, the mesh, the links with their matrix
// elements, the matrix, the ports' nodes and diagonal elements and the port
// solution's storage.
template <typename Key, typename Statics, typename Link> struct PlaneBlock {
    Key key{};
    Statics statics{};
    double c = 0;
    PlaneMesh mesh;
    std::vector<Link> links;
    SparseMatrix *matrix = nullptr;
    std::vector<int> port_nodes;
    std::vector<SparseElement *> port_diagonals;
    PortWork work;
    PlaneBlock() = default;
    PlaneBlock(const PlaneBlock &) = delete;
    PlaneBlock &operator=(const PlaneBlock &) = delete;
    ~PlaneBlock() { destroy_matrix(matrix); }
};

// The rows of the models' parameter tables. A parameter with a default is
// optional (0x7); the array dimension Nt and the substrate must be given.
// The arrays are Nt long (the sizing rule 0x21).
inline constexpr UserParamSizing kPlaneArraySizing = {0x21, 0};
constexpr int kPlaneOptional = USER_SETTABLE | USER_MODIFIABLE | USER_READABLE;
constexpr ModelParamDef plane_integer(const char *name, const char *description, double lower, double value)
{
    return {name, description, "1", kPlaneOptional, USER_INTEGER, lower, value, 0, nullptr, nullptr};
}
constexpr ModelParamDef plane_dimension(const char *description)
{
    return {"Nt", description, "1", USER_SETTABLE | USER_READABLE | USER_REQUIRED, USER_INTEGER | USER_ARRAY_LENGTH,
            3, 4, 0, nullptr, nullptr};
}
constexpr ModelParamDef plane_array(const char *name, const char *description)
{
    return {name, description, "m", kPlaneOptional, USER_REAL_ARRAY | USER_ARRAY_AT_CREATION, 1e-20, 0, 0, nullptr,
            &kPlaneArraySizing};
}
constexpr ModelParamDef plane_real(const char *name, const char *description, const char *unit, double value)
{
    return {name, description, unit, kPlaneOptional, USER_REAL, 1e-20, value, 0, nullptr, nullptr};
}
// The rows every plane model ends with: the clock, the cell and the board.
#define PLANE_CLOCK_AND_CELL_ROWS                                                                                     \
    plane_real("ClockFreq", "Estimated Clock Frequency of high speed digital signal", "Hz", 1e8),                     \
        plane_real("RiseTime", "Estimated Rise Time of high speed digital signal", "sec", 1e-09),                     \
        plane_real("CellLength", "Length of TLM cell---optional", "m", -0.0001),                                      \
        ModelParamDef{"Subst", nullptr, nullptr, kPlaneOptional | USER_REQUIRED, USER_SUBSTRATE, 0, 0, 0, nullptr,    \
                      nullptr}

// The start of an evaluation: the substrate, the parameters read and
// checked by `read`, the plane pair; null after the message naming the
// instance (the evaluation then fails), or without one when the instance
// names no substrate.
template <typename Inputs, typename Read>
const distributed::SubstrateData *start_plane(const char *name, const UserParamValue *v, int ports, void *data,
                                              Read read, Inputs *in, PlanePair *pair)
{
    if (!data)
        return nullptr;
    if (!read(name, v, ports, in))
        return nullptr;
    const auto *s = static_cast<const distributed::SubstrateData *>(data);
    if (!plane_pair(*s, in->power_layer, in->ground_layer, pair)) {
        PrintError(2, kWrongLayers, name);
        return nullptr;
    }
    return s;
}

} // namespace pcb::plane
