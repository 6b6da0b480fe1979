// What the lumped-like microstrip parts share (see ml_parts.h).
#include "devices/corva/microstrip/ml_parts.h"

#include "devices/symbolic/modelsyn.h"
#include "tran/arbconv.h"

namespace corva {

// Writes a series R-L either as a two-port admittance matrix or as a rational record, and, for an
// element without a rational form, has a pi network fitted to admittances that the element itself
// supplies through a callback.
int ml_series_rl(const char *instance, int mode, double r, double l, cplx y, double *out)
{
    if (mode & kModeLaplace) {
        if (l == 0.0)
            return series_rational_form(instance, {1.0}, {r}, out);
        return series_rational_form(instance, {1.0}, {l, r}, out);
    }
    series_two_port(out, y);
    return 1;
}

namespace {

// What the fit asks the element for, and the entry that answers.
struct FitCall {
    MlEvalEntry eval;
    const char *name;
    UserParamValue *values;
    void *data;
    void **saved;
};

int fit_response(double w, cplx *Y, void *instance, int flags)
{
    const FitCall *call = static_cast<const FitCall *>(instance);
    double out[8];
    // The Laplace bit is cleared so that the element answers with its plain admittances; with the
    // bit left in, it would be asked for the fitted form again.
    if (call->eval(call->name, flags & ~kModeLaplace, w, out, 2, call->values, call->data, call->saved) != 1)
        return kEvalFailed;
    for (int k = 0; k < 4; ++k)
        Y[k] = {out[2 * k], out[2 * k + 1]};
    // Zero means success here, whereas eval reports success as 1.
    return 0;
}

} // namespace

int ml_fitted_form(MlEvalEntry eval, const char *name, int mode, double w_fit, UserParamValue *values, void *data,
                   void **saved, double *out)
{
    FitCall call{eval, name, values, data, saved};
    return FitMeWithCRLC(fit_response, &call, name, mode, w_fit, reinterpret_cast<ArbConv *>(out)) ? 1 : kEvalFailed;
}

} // namespace corva
