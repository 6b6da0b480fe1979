// The plane-bounce models' shared pieces (see plane_network.h).
#include "devices/pcb/plane_network.h"

#include <algorithm>
#include <cstdint>

#include "devices/distributed/distributed.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "sparse/sparse.h"

namespace pcb::plane {

bool array_values(const char *instance, const UserParamValue *values, int slot, const char *name, int count,
                  std::span<const double> *out)
{
    // Anything but a real array with storage behind it counts as zero values, so a positive count
    // fails before the pointer is used. On success the span borrows the parameter's own storage
    // and stays valid only as long as that does.
    const UserParamValue &v = values[slot];
    const UserParamArray *a = v.type == USER_REAL_ARRAY ? v.value.array : nullptr;
    const int held = a && a->values ? a->count : 0;
    if (held < count) {
        PrintError(2, "In component `%s': %s holds %d values, %d are needed.\n", instance, name, held, count);
        return false;
    }
    *out = {static_cast<const double *>(a->values), static_cast<size_t>(count)};
    return true;
}

bool count_within(const char *instance, const char *name, int count, int nt)
{
    if (count < 1 || count > nt) {
        PrintError(2, "In component `%s': %s (%d) must lie between 1 and Nt (%d).\n", instance, name, count, nt);
        return false;
    }
    return true;
}

int layer_count(const distributed::SubstrateData &s) { return s.layer_count; }

// Layer 1 reads table entry 0. A layer past the end of the per-layer table takes the substrate's
// single value for the slot: with two entries, layer 3 gets s.values[slot].
double layer_value(const distributed::SubstrateData &s, int slot, int layer)
{
    const auto &table = s.layers[slot];
    return layer >= 1 && static_cast<size_t>(layer) <= table.size() ? table[static_cast<size_t>(layer - 1)]
                                                                    : s.values[slot];
}

// A layer without an entry gives 0, which plane_pair does not accept as a plane.
int layer_type(const distributed::SubstrateData &s, int layer)
{
    return layer >= 1 && static_cast<size_t>(layer) <= s.layer_types.size()
               ? s.layer_types[static_cast<size_t>(layer - 1)]
               : 0;
}

bool plane_pair(const distributed::SubstrateData &s, int power_layer, int ground_layer, PlanePair *pair)
{
    const int L = layer_count(s);
    if (power_layer < 1 || power_layer > L || ground_layer < 1 || ground_layer > L || power_layer == ground_layer)
        return false;
    if (layer_type(s, power_layer) != 1 || layer_type(s, ground_layer) != 1)
        return false;
    // The pair is written from here on, before the remaining checks, so its contents count only
    // when the result is true.
    pair->lo = std::min(power_layer, ground_layer);
    pair->hi = std::max(power_layer, ground_layer);
    for (int k = pair->lo + 1; k < pair->hi; ++k)
        if (layer_type(s, k) == 1)
            return false;
    using distributed::kEr;
    using distributed::kH;
    if (pair->hi - pair->lo == 1) {
        pair->d = layer_value(s, kH, pair->lo);
        pair->er = layer_value(s, kEr, pair->lo);
    } else {
        // Thicknesses add, and so do thickness over permittivity, as for capacitors in series.
        // Layers lo to hi - 1 count, hi's own values do not. Two layers of thickness 1 with er 2
        // and 6 give d = 2, electric = 2/3 and er = 3.
        double d = 0.0, electric = 0.0;
        for (int k = pair->lo; k < pair->hi; ++k) {
            d += layer_value(s, kH, k);
            electric += layer_value(s, kH, k) / layer_value(s, kEr, k);
        }
        pair->d = d;
        pair->er = d / electric;
    }
    return pair->d > 0 && pair->er > 0;
}

std::vector<std::pair<int, int>> mesh_links(const PlaneMesh &mesh)
{
    // The cells by position, for the neighbours' look-up.
    std::vector<std::pair<std::int64_t, int>> at;
    at.reserve(mesh.cells.size());
    // The row fills the upper 32 bits and the column the lower; the unsigned cast keeps the column
    // from spilling into the row.
    auto key = [](long x, long y) { return (static_cast<std::int64_t>(y) << 32) | static_cast<std::uint32_t>(x); };
    for (size_t i = 0; i < mesh.cells.size(); ++i)
        at.emplace_back(key(mesh.cells[i].x, mesh.cells[i].y), static_cast<int>(i));
    std::sort(at.begin(), at.end());
    auto find = [&](long x, long y) {
        if (x < 0 || y < 0)
            return -1;
        // Index -1 sorts before every real index, so the search lands on the entry with this key
        // if there is one.
        const auto it = std::lower_bound(at.begin(), at.end(), std::make_pair(key(x, y), -1));
        return it != at.end() && it->first == key(x, y) ? it->second : -1;
    };
    std::vector<std::pair<int, int>> links;
    for (size_t i = 0; i < mesh.cells.size(); ++i) {
        const PlaneMeshCell &c = mesh.cells[i];
        int next[4] = {find(c.x + 1, c.y), find(c.x - 1, c.y), find(c.x, c.y + 1), find(c.x, c.y - 1)};
        // Sorting gives the order of j. The test j > i then drops both missing neighbours (-1) and
        // links already stored from the other end: cell 5 with neighbours -1, 2, 7, 9 adds (5, 7)
        // and (5, 9).
        std::sort(std::begin(next), std::end(next));
        for (int j : next)
            if (j > static_cast<int>(i))
                links.emplace_back(static_cast<int>(i), j);
    }
    return links;
}

void report_mesh_failure(const char *instance, int errors)
{
    PrintError(2, errors >= kMeshTooLarge ? kMeshTooLargeMessage : kWrongInput, instance);
}

int no_query(int id, int n, UserParamValue *values, void *data, void **saved, void *result)
{
    return distributed::query_nothing(id, n, values, data, saved, result);
}

SparseMatrix *network_matrix(const char *instance, int size)
{
    int status = 0;
    SparseMatrix *matrix = spCreate(size, 1, &status);
    if (!matrix || status) {
        // A matrix returned together with an error status is still released here.
        if (matrix)
            spDestroy(matrix);
        PrintError(2, kWrongInput, instance);
        return nullptr;
    }
    // solve_ports passes vectors of alternating real and imaginary parts, so complex mode must be
    // set before factoring.
    spSetComplex(matrix);
    return matrix;
}

void destroy_matrix(SparseMatrix *matrix)
{
    // A block whose build stopped early holds no matrix, yet its destructor still calls this.
    if (matrix)
        spDestroy(matrix);
}

} // namespace pcb::plane
