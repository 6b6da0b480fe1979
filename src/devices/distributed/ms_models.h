// What the microstrip linear models (USER_MODEL records of this folder)
// share: the substrate check that names the instance, the saved block of
// each instance, the range warnings, the line angle with its guarded sine,
// and the conductor loss of a strip with its roughness factor.
#pragma once
#include <cstddef>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/line_math.h"

namespace distributed {

// Flags of the family's records: a model of the program's own library
// (0x100) that answers an S request itself (0x200), with bits 0x4 and 0x8.
constexpr unsigned kOwnModelFlags = 0x30C;
// The attribute words of the table rows: a differentiable value, and the
// substrate name.
constexpr int kModelValueAttributes = 0x2F;
constexpr int kModelSubstrateAttributes = 0x0F;

// The substrate of an instance, or null after the error naming the instance
// and model (the evaluation then fails).
const SubstrateData *model_substrate(const char *instance, const char *model, void *data);

// The instance's saved block of `count` doubles, made at its first
// evaluation (*fresh then true); null after the error naming the instance
// when memory is exhausted.
double *saved_block(void **saved, size_t count, const char *instance, bool *fresh);
int dispose_saved_block(void **saved);
// A query entry of a model with no computed outputs.
int query_nothing(int id, int n, UserParamValue *values, void *data, void **saved, void *result);

// The warning "In component `<instance>': <text>" when x is above (or
// below) its bound by more than the relative margin.
void warn_model_above(const char *instance, double x, double bound, double margin, const char *text);
void warn_model_below(const char *instance, double x, double bound, double margin, const char *text);

// A real value slot.
inline double real_value(const UserParamValue *values, int k) { return values[k].value.real; }

// sin and cos of the line angle theta, reduced into (-pi, pi], with a sine
// that never falls below `tiny` in magnitude (at 0 and at pi).
struct GuardedAngle {
    double s, c;
};
GuardedAngle guarded_angle(double theta, double tiny);

// The per-metre resistance and internal reactance of a strip whose skin law
// is the static set `s` (rdc its DC resistance), times the roughness factor
// 1 + (2/pi) atan(w kr rough^2).
void rough_conductor_loss(double w, const SubstrateData *substrate, double rdc, const double *s, double kr,
                          double *r, double *x);

// A matrix of n x n complex values (pairs of doubles, row-major) written
// from a block of rows of 10, then in S form the n reference impedances.
void write_matrix(const cplx *Y, int n, double *out);
void write_references(double z, int n, double *out);

} // namespace distributed
