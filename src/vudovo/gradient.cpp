// Finite-difference gradient and the arcsine scaling of bounded variables:
// x = asin((v - centre) / half range), so any step along x keeps the value
// inside its bounds and the optimisers search an unbounded space.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "vudovo/gradient.h"
#include "vudovo/vudovo_internal.h"

namespace {

bool transformed(const OptJobInVar *in)
{
    // A variable with bounds is transformed even when its centre is 0 (a
    // range symmetric about zero); testing the centre would mix the
    // variable's own units into the transformed coordinate.
    return in->kind == kOpkDeterministic && in->hasConstraints && in->xformHalfRange != 0;
}

} // namespace

double arcsin(double x)
{
    const double limit = 0.9999999;
    return std::asin(x > limit ? limit : x < -limit ? -limit : x);
}

int InVarXform(OptJobInVar *in)
{
    if (in->kind != kOpkDeterministic || !in->hasConstraints)
        return 1;
    in->xformCenter = (in->minVal + in->maxVal) / 2;
    in->xformHalfRange = (in->maxVal - in->minVal) / 2;
    // Equal bounds fix the variable at its centre instead of dividing by 0.
    in->xformVal = in->xformHalfRange != 0 ? arcsin((in->nominal - in->xformCenter) / in->xformHalfRange) : 0;
    return 1;
}

double InVarUnXform(const OptJobInVar *in, double x)
{
    if (in->kind != kOpkDeterministic || !in->hasConstraints)
        return x;
    if (x > 50000 || x < -50000 || in->xformHalfRange == 0)
        return in->xformCenter;
    return in->xformCenter + in->xformHalfRange * std::sin(x);
}

int gOPK_eval(double t, double *ef, OptJob *job)
{
    OptJobState *s = job->jobState;
    for (int k = 0; k < job->numInVars; ++k) {
        OptJobInVar &in = job->inVars[k];
        if (in.kind != kOpkDeterministic)
            continue;
        double candidate = t != 0 && s->searchDir ? in.xformVal + t * s->searchDir[k + 1] : in.xformVal;
        in.sampleVal = candidate;
        in.trialVal = InVarUnXform(&in, candidate);
    }
    return OPK_sim(job) && s->efFn(job, ef) ? 1 : 0;
}

double compute_dx(const OptJobInVar *in, double h, double *dxReal)
{
    // The step is relative to the value, with a floor near 0. The floor and
    // the test for a small value are taken relative to the variable's span,
    // so that a 1 pF capacitor gets a step of its own size and not one a
    // hundred times its value (a floor in absolute units assumes values near 1).
    double scale = std::max(std::abs(in->minVal), std::abs(in->maxVal));
    if (!(scale > 0) || !std::isfinite(scale))
        scale = 1;
    double y = InVarUnXform(in, in->xformVal);
    double s = std::abs(y) < 0.01 * scale ? 10 * h : h;
    double dx = (std::abs(y) + s * scale) * s;
    *dxReal = dx;
    if (!transformed(in))
        return dx;
    // Step away from the nearer bound, so the perturbed value stays inside.
    if (y > in->xformCenter)
        *dxReal = -dx;
    return arcsin((y + *dxReal - in->xformCenter) / in->xformHalfRange) - in->xformVal;
}

int grad(OptJob *job)
{
    OptJobState *s = job->jobState;
    double f0 = *s->curEF;
    for (int k = 0; k < job->numInVars; ++k) {
        OptJobInVar &in = job->inVars[k];
        if (in.kind != kOpkDeterministic)
            continue;
        double x0 = in.xformVal;
        double dxReal = 0;
        double e = compute_dx(&in, 1.1e-6, &dxReal);
        in.xformVal = x0 + e;
        double divisor = s->gradInXform ? e : dxReal;
        if (divisor != 0) {
            double f1 = 0;
            if (!gOPK_eval(0, &f1, job))
                return 0;
            s->gradient[k + 1] = (f1 - f0) / divisor;
        } else {
            s->gradient[k + 1] = 0;
        }
        in.xformVal = x0;
    }
    return 1;
}

int record_improvement(OptJob *job, double ef)
{
    OptJobState *s = job->jobState;
    const OpkSimulatorSide &side = opk_internal::simulator();
    ++s->iterCount;
    s->lastImproveIter = (int)s->iterCount;
    if (!opk_internal::set_history(s, s->iterCount, ef))
        return 0;
    for (int k = 0; k < job->numInVars; ++k) {
        OptJobInVar &in = job->inVars[k];
        if (side.PutInVar)
            side.PutInVar(in.simInVar, &in.nominal);
        in.bestVal = in.nominal;
    }
    return opk_internal::hook_answer(side.DoAftImprove);
}

int finish_run(OptJobState *s, int status, bool resumable)
{
    if (status)
        OPK_put_status_string(status);
    if (resumable)
        s->resumeFlag = 1;
    s->seed = (int)RNG_GetSeed();
    return 1;
}

// The arrays are allocated from index 0 so that m[rl][cl] and v[l] are
// addresses inside their blocks (a pointer moved before its block is not
// valid C++); the package's indices start at 0 or 1, so little is unused.
double **MakeMatrix_D(long rl, long rh, long cl, long ch)
{
    if (rl < 0 || cl < 0 || rh < rl || ch < cl || ch + 1 > INT64_MAX / (rh + 1)) {
        OPK_put_status_string(kOpkMemoryError);
        return nullptr;
    }
    long columns = ch + 1;
    auto **table = static_cast<double **>(OPK_alloc(rh + 1, sizeof(double *)));
    if (!table)
        return nullptr;
    auto *block = static_cast<double *>(OPK_alloc((rh - rl + 1) * columns, sizeof(double)));
    if (!block) {
        OPK_free(table);
        return nullptr;
    }
    for (long i = rl; i <= rh; ++i)
        table[i] = block + (i - rl) * columns;
    return table;
}

double *MakeVector_D(long l, long h)
{
    if (l < 0 || h < l) {
        OPK_put_status_string(kOpkMemoryError);
        return nullptr;
    }
    return static_cast<double *>(OPK_alloc(h + 1, sizeof(double)));
}
