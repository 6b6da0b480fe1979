// Quasi-Newton optimiser with a factored Hessian: M = L D L^T is kept
// positive definite by construction, each direction d = -M^-1 g is searched
// with the slope at every trial (extrapolation while the slope stays steep,
// cubic interpolation once the step overshoots, acceptance when the slope
// has fallen below 90 % of its start), and an accepted step updates the
// factor by two rank-one corrections, a BFGS update in factored form.
#include <cmath>

#include "vudovo/gradient.h"
#include "vudovo/vudovo_internal.h"

namespace {

using opk_internal::hook_answer;
using opk_internal::set_history;

struct QnState {
    int stepMoves;
    int gradStepMode;
    double ef;
    int nMinus1;
    int updatePass;
    double tol;
    double efNew;
    double work;
    double expDecrease;
    double kScale;
    double work2;
    double slopeDiff;
    double minDiag;
    double rankScale;
    double stepAccum;
    double alpha;
    double slopeBase;
    double slope0;
    double slopeNew;
    double *xBase;
    double *gOld;
    double *v;
    double *d;
    double *beta;
    double **factor;
    double *grad;
};

// Trials of one line search beyond which it is taken as making no progress:
// every sound search ends in a few, each trial costs n + 1 simulations.
constexpr int kSearchTrials = 100;

int mgNumVars = 0;

QnState *Init_qn(OptJob *job)
{
    OptJobState *s = job->jobState;
    mgNumVars = job->numInVars;
    RNG_PutSeed((unsigned)s->seed);
    if (s->algState)
        return static_cast<QnState *>(s->algState);
    int n = mgNumVars;
    auto *q = n > 0 ? static_cast<QnState *>(OPK_alloc(1, sizeof(QnState))) : nullptr;
    if (!q) {
        OPK_put_status_string(n > 0 ? kOpkMemoryError : kOpkNoInputVariables);
        return nullptr;
    }
    q->xBase = MakeVector_D(1, n);
    q->gOld = MakeVector_D(1, n);
    q->v = MakeVector_D(1, n);
    q->d = MakeVector_D(1, n);
    q->beta = MakeVector_D(1, n);
    q->grad = MakeVector_D(1, n);
    q->factor = MakeMatrix_D(1, n, 1, n);
    if (!q->xBase || !q->gOld || !q->v || !q->d || !q->beta || !q->grad || !q->factor) {
        OPK_put_status_string(kOpkMemoryError);
        return nullptr;
    }
    q->gradStepMode = 1;
    s->gradient = q->grad;
    s->curEF = &q->ef;
    s->searchDir = nullptr;
    s->gradInXform = q->gradStepMode;
    // The job's gradient: the relative slope under the least-Pth driver.
    if (!s->gradFn)
        s->gradFn = grad;
    s->algState = q;
    return q;
}

// M <- M + t z z^T on the factor, z overwritten; a diagonal that would lose
// its sign takes the smallest diagonal seen instead, so D stays positive.
void rank_one(QnState *q, double *z, double t)
{
    int n = mgNumVars;
    double **f = q->factor;
    for (int i = 1; i <= n; ++i) {
        double sum = z[i];
        for (int j = 1; j < i; ++j)
            sum -= f[i][j] * q->v[j];
        q->v[i] = sum;
    }
    for (int k = 1; k <= n; ++k) {
        double diagonal = f[k][k] + t * q->v[k] * q->v[k];
        if (!(diagonal > 0))
            diagonal = q->minDiag;
        if (diagonal < q->minDiag)
            q->minDiag = diagonal;
        f[k][k] = diagonal;
        q->beta[k] = q->v[k] * t / diagonal;
        t -= q->beta[k] * q->beta[k] * diagonal;
    }
    for (int j = 1; j < n; ++j)
        for (int l = j + 1; l <= n; ++l) {
            z[l] -= f[l][j] * q->v[j];
            f[l][j] += q->beta[j] * z[l];
            f[j][l] = f[l][j];
        }
}

void set_base(OptJob *job, QnState *q)
{
    for (int k = 0; k < mgNumVars; ++k)
        q->xBase[k + 1] = job->inVars[k].xformVal;
}

// The cubic through the base and the trial (values and slopes along d)
// gives the next step as a fraction of alpha. A negative discriminant (both
// slopes negative under a higher trial value: no cubic minimum between
// them) or a fraction outside (0, 1) halves the step instead.
double cubic_fraction(const QnState *q)
{
    double z = 3 * (q->ef - q->efNew) / q->alpha + q->slopeBase + q->slopeNew;
    double discriminant = z * z - q->slopeBase * q->slopeNew;
    if (!(discriminant >= 0))
        return 0.5;
    double w = std::sqrt(discriminant);
    double fraction = 1 - (q->slopeNew + w - z) / (q->slopeNew - q->slopeBase + 2 * w);
    return fraction > 0 && fraction < 1 ? fraction : 0.5;
}

// The end when no step moves a variable: the last base point becomes the
// result if it improved on the last record, else the best point is simulated
// again so the simulator ends where the result is.
int stalled(OptJob *job, QnState *q)
{
    OptJobState *s = job->jobState;
    if ((int)s->iterCount == s->lastImproveIter && q->ef < s->efHistory[s->iterCount]) {
        for (int k = 0; k < mgNumVars; ++k) {
            OptJobInVar &in = job->inVars[k];
            in.xformVal = q->xBase[k + 1];
            in.nominal = InVarUnXform(&in, in.xformVal);
        }
        if (!record_improvement(job, q->ef))
            return 0;
    } else {
        for (int k = 0; k < mgNumVars; ++k)
            job->inVars[k].trialVal = job->inVars[k].bestVal;
        if (!OPK_sim(job))
            return 0;
    }
    if (!s->efFn(job, &q->ef))
        return 0;
    // Not resumable: a later call starts afresh from the current point.
    return finish_run(s, kOpkZeroGradients, false);
}

} // namespace

int quasi_n(OptJob *job)
{
    OptJobState *s = job->jobState;
    const OpkSimulatorSide &side = opk_internal::simulator();
    QnState *q = Init_qn(job);
    if (!q)
        return 0;
    int n = mgNumVars;
    q->stepMoves = 1;
    q->gradStepMode = 1;
    q->minDiag = 1;
    q->tol = 1e-15;
    q->nMinus1 = n - 1;
    bool check = s->resumeFlag == 1;
    if (!check) {
        if (!s->efFn(job, &q->ef) || !set_history(s, s->iterCount, q->ef))
            return 0;
        for (int k = 0; k < n; ++k)
            InVarXform(&job->inVars[k]);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                q->factor[i][j] = i == j ? 1 : 0;
        s->curEF = &q->ef;
        if (!s->gradFn(job))
            return 0;
        for (int i = 1; i <= n; ++i)
            q->gOld[i] = q->grad[i];
        set_base(job, q);
        q->expDecrease = q->ef > 0.1 ? q->ef : 1;
    }
    double **f = q->factor;
    for (;;) {
        if (check && (s->iterCount >= s->iterLimit || s->efHistory[s->iterCount] <= s->efGoal))
            return finish_run(s, s->efHistory[s->iterCount] <= s->efGoal ? kOpkGoalAchieved : 0, true);
        check = true;
        if (!hook_answer(side.DoB4Iter))
            return 0;
        // d = -M^-1 g: L v = -g forward, then D L^T d = v backward.
        for (int i = 1; i <= n; ++i) {
            double sum = -q->gOld[i];
            for (int j = 1; j < i; ++j)
                sum -= f[i][j] * q->v[j];
            q->v[i] = sum;
        }
        for (int i = n; i >= 1; --i) {
            double sum = q->v[i] / f[i][i];
            for (int k = i + 1; k <= n; ++k)
                sum -= f[k][i] * q->d[k];
            q->d[i] = sum;
        }
        q->slopeBase = 0;
        for (int i = 1; i <= n; ++i)
            q->slopeBase += q->gOld[i] * q->d[i];
        if (!(q->slopeBase <= -q->tol)) {
            q->stepMoves = 0;
            return finish_run(s, kOpkZeroGradients, false);
        }
        q->slope0 = q->slopeBase;
        q->alpha = -2 * q->expDecrease / q->slopeBase;
        if (q->alpha > 1)
            q->alpha = 1;
        q->expDecrease = q->ef;
        q->stepAccum = 0;
        for (int trials = 0;; ++trials) {
            q->stepMoves = 0;
            for (int k = 0; k < n; ++k) {
                OptJobInVar &in = job->inVars[k];
                double step = q->alpha * q->d[k + 1];
                if (std::abs(step) > q->tol)
                    q->stepMoves = 1;
                in.xformVal = q->xBase[k + 1] + step;
                in.nominal = InVarUnXform(&in, in.xformVal);
            }
            if (!q->stepMoves || trials >= kSearchTrials)
                return stalled(job, q);
            if (!gOPK_eval(0, &q->efNew, job))
                return 0;
            s->curEF = &q->efNew;
            int got = s->gradFn(job);
            s->curEF = &q->ef;
            if (!got)
                return 0;
            q->slopeNew = 0;
            for (int i = 1; i <= n; ++i)
                q->slopeNew += q->d[i] * q->grad[i];
            if (q->efNew <= q->ef) {
                if (std::abs(q->slopeNew / q->slope0) < 0.9)
                    break;
                if (q->slopeNew <= 0) {
                    // Still steep: extrapolate by the secant of the slope, at
                    // most ten times the step.
                    q->stepAccum += q->alpha;
                    double w = 10;
                    if (q->slopeNew > q->slopeBase)
                        w = q->slopeNew / (q->slopeBase - q->slopeNew);
                    if (w > 10)
                        w = 10;
                    q->ef = q->efNew;
                    q->slopeBase = q->slopeNew;
                    q->alpha *= w;
                    set_base(job, q);
                    continue;
                }
            }
            q->alpha *= cubic_fraction(q);
        }
        if (!record_improvement(job, q->efNew))
            return 0;
        q->alpha += q->stepAccum;
        q->ef = q->efNew;
        q->expDecrease -= q->efNew;
        q->slopeDiff = q->slopeNew - q->slope0;
        // M + y y^T / (s^T y) - (M s)(M s)^T / (s^T M s) with s = alpha d and
        // M s = -alpha g_old, as two rank-one corrections; the first combines
        // the terms when the curvature condition holds.
        bool curvature = q->slope0 * q->alpha + q->slopeDiff > 0;
        q->updatePass = 1;
        if (curvature) {
            q->kScale = q->alpha / (q->slopeDiff - q->alpha * q->slope0);
            for (int i = 1; i <= n; ++i)
                q->d[i] = (q->slopeDiff * q->kScale - 1) * q->gOld[i] + q->grad[i];
            q->rankScale = 1 / (q->kScale * q->slopeDiff * q->slopeDiff);
        } else {
            for (int i = 1; i <= n; ++i)
                q->d[i] = q->grad[i] - q->gOld[i];
            q->rankScale = 1 / (q->alpha * q->slopeDiff);
        }
        rank_one(q, q->d, q->rankScale);
        q->updatePass = 2;
        for (int i = 1; i <= n; ++i)
            q->d[i] = q->gOld[i];
        q->rankScale = curvature ? -q->kScale : 1 / q->slope0;
        rank_one(q, q->d, q->rankScale);
        set_base(job, q);
        for (int i = 1; i <= n; ++i)
            q->gOld[i] = q->grad[i];
        if (!hook_answer(side.DoAftIter))
            return 0;
    }
}
