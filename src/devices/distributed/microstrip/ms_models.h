// What the microstrip linear models (USER_MODEL records of this folder)
// share: the substrate check that names the instance, the saved block of
// each instance, the range warnings, the line angle with its guarded sine,
// and the conductor loss of a strip with its roughness factor.
#pragma once
#include <cstddef>
#include <span>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/line_math.h"

namespace distributed {

// Flags of the family's records: a model of the program's own library
// (0x100), with bits 0x4 and 0x8. The lines add that they answer an S
// request themselves (0x200) and their time-domain form.
constexpr unsigned kOwnModelFlags = 0x10C;
constexpr unsigned kLineModelFlags = kOwnModelFlags | USER_S_WHEN_ASKED | USER_LINE | USER_APPROXIMATE;
// The cross junction: a Y model that stays in Y (0x1000), with bit 0x200000.
constexpr unsigned kCrossModelFlags = kOwnModelFlags | USER_Y_PARAMETERS | USER_STAYS_Y | 0x200000;
// The attribute words of the table rows: a differentiable value, and the
// substrate name.
constexpr int kModelValueAttributes = 0x2F;
constexpr int kModelSubstrateAttributes = 0x0F;

// The substrate of an instance, or null after the error naming the instance
// and model (the evaluation then fails).
const SubstrateData *model_substrate(const char *instance, const char *model, void *data);

// What every evaluation of these models starts with: the substrate, the
// refusal of a time-domain request (unless the model fills its line form,
// `line_form`), and the saved block of `count` doubles with whether its
// static part must be computed (new block, changed parameters or changed
// substrate values). Null after the error that fails the evaluation.
constexpr int kTransientRequest = 0x1000;
struct EvaluationStart {
    const SubstrateData *substrate;
    double *block;
    bool recompute;
};
bool start_evaluation(const char *instance, const char *model, int mode, void *data, void **saved, size_t count,
                      EvaluationStart *start, bool line_form = false);

// The instance's saved block of `count` doubles, made at its first
// evaluation (*fresh then true); null after the error naming the instance
// when memory is exhausted.
double *saved_block(void **saved, size_t count, const char *instance, bool *fresh);
int dispose_saved_block(void **saved);
// A query entry of a model with no computed outputs.
int query_nothing(int id, int n, UserParamValue *values, void *data, void **saved, void *result);

// The record of one of these models: version 2 with the given flags, the
// shared query and dispose entries.
constexpr USER_MODEL model_record(const char *name, const char *description, int ports, ModelParamDef *params,
                                  int count, unsigned flags,
                                  int (*eval)(const char *, int, double, double *, int, UserParamValue *, void *,
                                              void **))
{
    return {.version = 2, .name = name, .description = description, .number_of_ports = ports, .params = params,
            .parameter_count = count, .flags = flags, .eval = eval, .query = query_nothing,
            .dispose = dispose_saved_block};
}

// The warning "In component `<instance>': <text>" (the text alone for a
// null instance) when x is above (or below) its bound by more than the
// relative margin.
void warn_model_above(const char *instance, double x, double bound, double margin, const char *text);
void warn_model_below(const char *instance, double x, double bound, double margin, const char *text);

// The model range rows of a kind that reads its values itself: each holds
// one of its values (an index into the values it hands over), or that
// value over another (per), to an upper or a lower bound, with the text of
// the warning; the rows warn in order, as warn_model_above and
// warn_model_below.
constexpr int kModelNoPer = -1;
struct ModelRange {
    int value;
    int per;    // kModelNoPer: the value itself
    bool upper; // the warning is of a value above the bound
    double bound;
    const char *text;
};
void warn_model_ranges(const char *instance, std::span<const ModelRange> rows, std::span<const double> values,
                       double margin);

// A real value slot.
inline double real_value(const UserParamValue *values, int k) { return values[k].value.real; }

// sin and cos of the line angle theta, reduced into (-pi, pi], with a sine
// that never falls below `tiny` in magnitude (at 0 and at pi).
struct GuardedAngle {
    double s, c;
};
GuardedAngle guarded_angle(double theta, double tiny);

// The factor of surface roughness on conductor loss, 1 + (2/pi)
// atan(w kr rough^2), with kr = 0.7 mu0 Mur Cond (0 for a perfect conductor,
// which has no loss to scale).
double roughness_factor(double w, double kr, double rough);
inline double roughness_constant(double mur, double cond)
{
    return cond >= kPerfectConductor ? 0.0 : 8.79645943005142e-7 * mur * cond;
}

// The per-metre resistance and internal reactance of a strip whose skin law
// is the static set `s` (rdc its DC resistance), times the roughness factor
// 1 + (2/pi) atan(w kr rough^2).
void rough_conductor_loss(double w, const SubstrateData *substrate, double rdc, const double *s, double kr,
                          double *r, double *x);

// A matrix of n x n complex values (pairs of doubles, row-major) written
// from a block of rows of 10, then in S form the n reference impedances.
void write_matrix(const cplx *Y, int n, double *out);
void write_references(double z, int n, double *out);
void write_references(const double *z, int n, double *out);

} // namespace distributed
