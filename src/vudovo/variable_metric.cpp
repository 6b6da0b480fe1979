// Variable-metric optimiser: an inverse-Hessian approximation H, started as
// the identity and improved by the BFGS formula after every accepted step,
// gives the direction d = -H g; each iteration searches along d with a
// success-failure bracket and parabolic refinement, and probes every
// variable on its own when the search gains less than 0.01 %.
#include <cmath>
#include <initializer_list>

#include "vudovo/gradient.h"
#include "vudovo/vudovo_internal.h"

namespace {

using opk_internal::hook_answer;
using opk_internal::set_history;

struct VmoState {
    int restartAllowed;
    int gradStepMode;
    int iterK;
    int resetK;
    double ef;
    double dot;
    double slope;
    double gamma;
    double step;
    double minStep;
    double efBefore;
    double *gOld;
    double *xOld;
    double **hInv;
    double *dir;
    double *grad;
};

// A bracket point: the step along the direction and its error function.
struct Point {
    double x, f;
};

// More evaluations than any sound line search needs: a refinement that
// keeps going past it stops at its best point.
constexpr int kLineSearchEvaluations = 200;

int mgNumVars = 0;

bool moves(const OptJobInVar &in) { return in.kind == kOpkDeterministic; }

VmoState *Init_kvQN(OptJob *job)
{
    OptJobState *s = job->jobState;
    mgNumVars = job->numInVars;
    RNG_PutSeed((unsigned)s->seed);
    if (s->algState)
        return static_cast<VmoState *>(s->algState);
    int n = mgNumVars;
    auto *v = n > 0 ? static_cast<VmoState *>(OPK_alloc(1, sizeof(VmoState))) : nullptr;
    if (!v) {
        OPK_put_status_string(n > 0 ? kOpkMemoryError : kOpkNoInputVariables);
        return nullptr;
    }
    v->gOld = MakeVector_D(1, n);
    v->xOld = MakeVector_D(1, n);
    v->dir = MakeVector_D(1, n);
    v->grad = MakeVector_D(1, n);
    v->hInv = MakeMatrix_D(1, n, 1, n);
    if (!v->gOld || !v->xOld || !v->dir || !v->grad || !v->hInv) {
        OPK_put_status_string(kOpkMemoryError);
        return nullptr;
    }
    v->restartAllowed = 1;
    v->gradStepMode = 1;
    v->iterK = 0;
    v->minStep = 1e-4;
    s->searchDir = v->dir;
    s->gradient = v->grad;
    s->curEF = &v->ef;
    s->gradInXform = v->gradStepMode;
    s->gradFn = grad;
    s->algState = v;
    return v;
}

bool var_tst(double step, OptJob *job, const VmoState *v)
{
    for (int k = 0; k < job->numInVars; ++k)
        if (moves(job->inVars[k]) && std::abs(step * v->dir[k + 1]) > std::abs(1e-7 * job->inVars[k].xformVal))
            return true;
    return false;
}

void chg_var(double step, OptJob *job, const VmoState *v)
{
    for (int k = 0; k < job->numInVars; ++k) {
        OptJobInVar &in = job->inVars[k];
        if (!moves(in))
            continue;
        in.xformVal += step * v->dir[k + 1];
        in.nominal = InVarUnXform(&in, in.xformVal);
    }
}

// The abscissa of the vertex of the parabola through three points, written
// so that the nearer-equal differences do not cancel; NaN when the points
// are collinear.
double interp(double fa, double fb, double fc, double xa, double xb, double xc)
{
    double t = (xb - xa) / (xc - xa);
    double A = fa - fb, C = fa - fc;
    double r, o;
    if (std::abs(A) >= std::abs(C)) {
        r = C * t / A;
        o = 1;
    } else {
        r = t;
        o = A / C;
    }
    return xa + (xc - xa) * (t * r - o) / (2 * (r - o));
}

// Brackets a minimum along the direction from the trial step h: expands by 3
// while the value falls, shrinks and turns by -1/4 while the first trial is
// worse than the start. 1 with a, b, c ordered by distance from 0, b lowest;
// 0 when no step moves a variable or an evaluation fails.
int suc_fal(OptJob *job, VmoState *v, double h, Point *a, Point *b, Point *c, bool *failed)
{
    *failed = false;
    if (std::abs(h) < 1e-10)
        return 0;
    while (!var_tst(h, job, v)) {
        h *= 10;
        if (std::abs(h) > 1e10)
            return 0;
    }
    *a = {0, v->ef};
    for (;;) {
        double f = 0;
        if (!gOPK_eval(h, &f, job)) {
            *failed = true;
            return 0;
        }
        if (f < a->f) {
            do {
                *b = {h, f};
                h *= 3;
                if (std::abs(h) > 1e10) {
                    *c = *b;
                    return 1;
                }
                if (!gOPK_eval(h, &f, job)) {
                    *failed = true;
                    return 0;
                }
                if (f < b->f)
                    *a = *b;
            } while (f <= b->f);
            *c = {h, f};
            return 1;
        }
        h *= -0.25;
        if (std::abs(h) < 1e-10 || !var_tst(h, job, v))
            return 0;
    }
}

// The line search along the direction. 1 when it found a lower point (the
// variables moved there, step and ef set) or had nothing to do; 0 when it
// could not bracket; -1 when an evaluation failed.
int lin_scr(int maxImprove, OptJob *job, VmoState *v)
{
    OptJobState *s = job->jobState;
    if (v->ef <= s->efGoal)
        return 1;
    Point a, b, c;
    bool failed = false;
    if (!suc_fal(job, v, v->step, &a, &b, &c, &failed))
        return failed ? -1 : 0;
    int improvements = 0, evaluations = 0;
    auto evaluate = [&](double x, double *f) { return ++evaluations, gOPK_eval(x, f, job) != 0; };
    while (b.f > s->efGoal && a.x != b.x && b.x != c.x && (a.f > 1.001 * b.f || c.f > 1.001 * b.f) &&
           evaluations < kLineSearchEvaluations) {
        double m = interp(a.f, b.f, c.f, a.x, b.x, c.x);
        if (!std::isfinite(m))
            break;
        double fm = 0;
        if (!evaluate(m, &fm))
            return -1;
        if (fm >= b.f) {
            Point &replaced = std::abs(m) > std::abs(b.x) ? c : a;
            if (replaced.x == m)
                break;
            replaced = {m, fm};
        } else {
            ++improvements;
            double previous = b.f;
            (std::abs(m) > std::abs(b.x) ? a : c) = b;
            b = {m, fm};
            if (b.f <= s->efGoal || b.f * 1.001 > previous || improvements >= maxImprove)
                break;
        }
        // A bracket end far above the best point pulls the parabola off the
        // minimum: halve towards it first.
        if (a.f > 10 * b.f) {
            Point mid{(a.x + b.x) / 2, 0};
            if (!evaluate(mid.x, &mid.f))
                return -1;
            (mid.f < b.f ? b : a) = mid;
        }
        if (c.f > 10 * b.f) {
            Point mid{(b.x + c.x) / 2, 0};
            if (!evaluate(mid.x, &mid.f))
                return -1;
            (mid.f < b.f ? b : c) = mid;
        }
    }
    v->step = b.x;
    v->ef = b.f;
    chg_var(b.x, job, v);
    return 1;
}

// Probes every variable by a 1 % step in both directions and keeps what
// lowers the error; the nominal follows, so the reported best values are the
// point whose error is recorded.
void axial(OptJob *job, VmoState *v)
{
    for (int k = 0; k < job->numInVars; ++k) {
        OptJobInVar &in = job->inVars[k];
        if (!moves(in))
            continue;
        double saved = in.xformVal, dxReal = 0;
        double dx = compute_dx(&in, 0.01, &dxReal);
        double f = 0;
        bool kept = false;
        for (double trial : {saved + dx, saved - dx}) {
            in.xformVal = trial;
            if (!gOPK_eval(0, &f, job)) {
                in.xformVal = saved;
                return;
            }
            if (f < v->ef) {
                v->ef = f;
                kept = true;
                break;
            }
        }
        if (!kept)
            in.xformVal = saved;
        in.nominal = InVarUnXform(&in, in.xformVal);
    }
}

void reset_matrix(VmoState *v)
{
    for (int i = 1; i <= mgNumVars; ++i)
        for (int j = 1; j <= mgNumVars; ++j)
            v->hInv[i][j] = i == j ? 1 : 0;
    v->resetK = v->iterK;
}

// After an accepted step: stop at the goal or the iteration limit, else take
// the gradient at the new point and update H by BFGS with s the step made
// and y the change of gradient (skipped when s'y <= 0, which would lose the
// positive definiteness).
enum class Next { Decide, Done, Fail };

Next update(OptJob *job, VmoState *v)
{
    OptJobState *s = job->jobState;
    const OpkSimulatorSide &side = opk_internal::simulator();
    int n = mgNumVars;
    if (s->iterCount >= s->iterLimit || s->efHistory[s->iterCount] <= s->efGoal) {
        finish_run(s, s->efHistory[s->iterCount] <= s->efGoal ? kOpkGoalAchieved : 0, true);
        return Next::Done;
    }
    if (!s->gradFn(job))
        return Next::Fail;
    ++v->iterK;
    // s is the move actually made, from the start of the iteration (the axial
    // probe may have moved some variables beyond step * d).
    double sy = 0;
    for (int i = 1; i <= n; ++i) {
        v->dir[i] = job->inVars[i - 1].xformVal - v->xOld[i];
        v->gOld[i] = v->grad[i] - v->gOld[i];
        sy += v->dir[i] * v->gOld[i];
    }
    v->slope = 0;
    if (sy > 0) {
        double yHy = 0;
        for (int i = 1; i <= n; ++i) {
            double sum = 0;
            for (int j = 1; j <= n; ++j)
                sum += v->hInv[i][j] * v->gOld[j];
            v->xOld[i] = sum;
            yHy += v->gOld[i] * sum;
        }
        v->gamma = 1 + yHy / sy;
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                v->hInv[i][j] -= (v->dir[j] * v->xOld[i] + v->xOld[j] * v->dir[i] - v->gamma * v->dir[j] * v->dir[i]) / sy;
    }
    // A non-positive s'y leaves H alone and restarts from the identity.
    v->slope = sy;
    if (!hook_answer(side.DoAftIter))
        return Next::Fail;
    return Next::Decide;
}

} // namespace

int kv_vmo(OptJob *job)
{
    OptJobState *s = job->jobState;
    const OpkSimulatorSide &side = opk_internal::simulator();
    VmoState *v = Init_kvQN(job);
    if (!v)
        return 0;
    int n = mgNumVars;
    bool decide = true;
    if (s->resumeFlag == 1) {
        Next next = update(job, v);
        if (next != Next::Decide)
            return next == Next::Done ? 1 : 0;
    } else {
        if (!s->efFn(job, &v->ef) || !set_history(s, s->iterCount, v->ef))
            return 0;
        for (int k = 0; k < n; ++k)
            InVarXform(&job->inVars[k]);
        if (!s->gradFn(job))
            return 0;
        ++v->iterK;
        reset_matrix(v);
        decide = false;
    }
    for (;;) {
        if (decide && !(v->slope > 0)) {
            // A failed search, a zero gradient or a step that lost the
            // curvature: restart from the identity, unless H already is the
            // identity at this gradient, which would only repeat the search.
            if (v->resetK == v->iterK)
                v->restartAllowed = 0;
            if (!v->restartAllowed)
                return finish_run(s, kOpkZeroGradients, true);
            reset_matrix(v);
        }
        decide = true;
        if (!hook_answer(side.DoB4Iter))
            return 0;
        double u = 0;
        for (int i = 1; i <= n; ++i) {
            v->xOld[i] = job->inVars[i - 1].xformVal;
            v->gOld[i] = v->grad[i];
        }
        for (int i = 1; i <= n; ++i) {
            double d = 0;
            for (int j = 1; j <= n; ++j)
                d -= v->hInv[i][j] * v->grad[j];
            v->dir[i] = d;
            u += d * v->grad[i];
        }
        v->slope = -u;
        if (!(v->slope > 0))
            continue;
        // The first trial step would take an error whose minimum is 0 to 0 on
        // its quadratic model, kept within [1e-4, 1].
        v->step = 1;
        if (u != 0)
            v->step = 2 * v->ef / std::abs(u);
        if (v->step > 1)
            v->step = 1;
        if (v->step < v->minStep)
            v->step = v->minStep;
        v->efBefore = v->ef;
        int found = lin_scr(25, job, v);
        if (found < 0)
            return 0;
        if (found == 0) {
            v->slope = -1;
            if (!hook_answer(side.DoAftIter))
                return 0;
            continue;
        }
        if (v->ef * 1.0001 > v->efBefore)
            axial(job, v);
        if (!record_improvement(job, v->ef))
            return 0;
        Next next = update(job, v);
        if (next != Next::Decide)
            return next == Next::Done ? 1 : 0;
    }
}
