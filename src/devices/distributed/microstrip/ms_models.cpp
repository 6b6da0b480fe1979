// The pieces the microstrip linear models share (see ms_models.h).
#include "devices/distributed/microstrip/ms_models.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace distributed {

// Carries the steps the microstrip models have in common, from the start of an evaluation to its
// output array. start_evaluation finds the substrate, refuses a time-domain request where there is
// no line form, and obtains the instance's block, which persists between calls through the `saved`
// pointer until dispose_saved_block frees it. The model then uses the range, angle and loss
// helpers, which keep no state. The matrix writer and write_references fill adjoining parts of one
// output array.
const SubstrateData *model_substrate(const char *instance, const char *model, void *data)
{
    if (!data)
        PrintError(2, "In component `%s': the %s has no substrate to evaluate on.", instance ? instance : "", model);
    return static_cast<const SubstrateData *>(data);
}

bool start_evaluation(const char *instance, const char *model, int mode, void *data, void **saved, size_t count,
                      EvaluationStart *start, bool line_form)
{
    start->substrate = model_substrate(instance, model, data);
    if (!start->substrate)
        return false;
    // Refused before the block is obtained, so a refusal leaves *saved untouched.
    if ((mode & kTransientRequest) && !line_form) {
        PrintError(2, "In component `%s': the %s has no time-domain form in this build.", instance ? instance : "",
                   model);
        return false;
    }
    // The block ends with the substrate values its static part was computed
    // from: a substrate changed under the instance (a swept Er, say) does not
    // mark the instance's parameters changed, so the copy decides.
    bool fresh;
    start->block = saved_block(saved, count + kSubstrateValues, instance, &fresh);
    if (!start->block)
        return false;
    double *seen = start->block + count;
    const double *now = start->substrate->values;
    // A new block is zeroed and could equal an all-zero substrate, hence the separate `fresh` test
    // below. A NaN value never compares equal, so it forces a recompute at every call.
    const bool moved = !std::equal(now, now + kSubstrateValues, seen);
    // The copy is updated before the caller computes anything: a caller told to recompute must
    // fill its static part in this same evaluation, as the next one will find the values
    // unchanged.
    if (moved)
        std::copy(now, now + kSubstrateValues, seen);
    start->recompute = fresh || moved || (mode & USER_MODE_CHANGED);
    return true;
}

double *saved_block(void **saved, size_t count, const char *instance, bool *fresh)
{
    *fresh = false;
    // An existing block is returned without checking its size, so `count` must stay the same for
    // the life of the instance.
    if (*saved)
        return static_cast<double *>(*saved);
    double *block = static_cast<double *>(std::calloc(count, sizeof(double)));
    if (!block) {
        // The analysis fails with the report; the process goes on.
        PrintError(3, "Unable to allocate memory for component `%s'\n", instance ? instance : "");
        return nullptr;
    }
    *saved = block;
    *fresh = true;
    return block;
}

int dispose_saved_block(void **saved)
{
    // Freeing null does nothing, so an instance never evaluated can be disposed of; the null left
    // behind makes a later evaluation allocate afresh.
    std::free(*saved);
    *saved = nullptr;
    return 1;
}

int query_nothing(int, int, UserParamValue *, void *, void **, void *result)
{
    if (result) {
        auto *answer = static_cast<UserQueryResult *>(result);
        answer->type = USER_STRING;
        answer->value.text = const_cast<char *>("");
    }
    return 1;
}

namespace {

void warn_model(const char *instance, const char *text)
{
    if (instance)
        PrintError(1, "In component `%s': %s", instance, text);
    else
        PrintError(1, "%s", text);
}

} // namespace

void warn_model_above(const char *instance, double x, double bound, double margin, const char *text)
{
    // The margin scales the bound: 10 with margin 0.01 warns above 10.1, while a bound of 0 gets
    // no slack. A NaN x warns of nothing.
    if (x > bound * (1 + margin))
        warn_model(instance, text);
}

void warn_model_below(const char *instance, double x, double bound, double margin, const char *text)
{
    if (x < bound * (1 - margin))
        warn_model(instance, text);
}

void warn_model_ranges(const char *instance, std::span<const ModelRange> rows, std::span<const double> values,
                       double margin)
{
    for (const ModelRange &row : rows) {
        // With value 0, per 2 and values {5, 1, 0.5}, x is 5 / 0.5 = 10. The indices are not
        // checked against the span.
        const double x = row.per == kModelNoPer ? values[static_cast<size_t>(row.value)]
                                                : values[static_cast<size_t>(row.value)] /
                                                      values[static_cast<size_t>(row.per)];
        if (row.upper)
            warn_model_above(instance, x, row.bound, margin, row.text);
        else
            warn_model_below(instance, x, row.bound, margin, row.text);
    }
}

GuardedAngle guarded_angle(double theta, double tiny)
{
    const double a = reduce_angle(theta);
    // Either zero, +0 or -0, takes +tiny; other small angles keep their sign.
    if (std::fabs(a) < tiny)
        return {std::copysign(tiny, a == 0 ? 1.0 : a), 1.0};
    // Near ±pi the sine has the sign of the angle: 3.1415 with tiny 0.001 gives {0.001, -1}.
    if (kPi - std::fabs(a) < tiny)
        return {std::copysign(tiny, a), -1.0};
    return {std::sin(a), std::cos(a)};
}

double roughness_factor(double w, double kr, double rough)
{
    // The factor runs from 1 for a smooth surface towards 2: an arctangent argument of 1 gives
    // 1.5.
    return 1 + 0.6366197723675814 * std::atan(w * kr * rough * rough);
}

void rough_conductor_loss(double w, const SubstrateData *substrate, double rdc, const double *s, double kr,
                          double *r, double *x)
{
    *r = rdc;
    *x = 0;
    // Written negated so that a NaN also stops here, leaving the DC resistance without roughness
    // and no reactance.
    if (!(s[0] > 0))
        return;
    SkEffect(w / kTwoPi, getsubstdata(substrate, kT), getsubstdata(substrate, kCond), rdc, s[4], s[5], s[0], s[1],
             s[2], s[3], r, x);
    const double k = roughness_factor(w, kr, getsubstdata(substrate, kRough));
    *r *= k;
    *x *= k;
}

void write_matrix(const cplx *Y, int n, double *out)
{
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // With n = 2, element (1, 0) goes to out[4] and out[5]; the output is packed by n,
            // whatever the row length of Y.
            out[2 * (i * n + j)] = at(Y, i, j).real();
            out[2 * (i * n + j) + 1] = at(Y, i, j).imag();
        }
}

void write_references(const double *z, int n, double *out)
{
    for (int i = 0; i < n; ++i) {
        // The references follow the n * n complex entries: with n = 2, z[0] lands in out[8] and
        // z[1] in out[10].
        out[2 * (n * n + i)] = z[i];
        out[2 * (n * n + i) + 1] = 0;
    }
}

void write_references(double z, int n, double *out)
{
    // The table holds ten copies, so n may not exceed 10.
    const double all[kRow] = {z, z, z, z, z, z, z, z, z, z};
    write_references(all, n, out);
}

} // namespace distributed
