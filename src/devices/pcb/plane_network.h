// What the two plane-bounce models share: their messages, the reading and
// checking of the outline and port arrays against their counts, the plane
// layers of the substrate and the dielectric between them, and the links
// of a mesh (every pair of cells side by side).
#pragma once
#include <span>
#include <utility>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/pcb/plane_mesh.h"

namespace distributed {
struct SubstrateData;
}

namespace pcb::plane {

inline constexpr const char *kWrongLayers = "Wrong Power Supply & Ground Plane Substrate Inputs! `%s'\n";
inline constexpr const char *kMeshTooLargeMessage =
    "Number of Mesh is too large; Please use larger Cell_Length for component `%s'\n";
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
