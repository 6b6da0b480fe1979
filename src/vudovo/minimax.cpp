// Min-max optimiser in two stages: stage 1 solves at the accepted point the
// linearised problem, least max_j (f_j + J_j h) inside the variables' bounds
// and a trust radius, and accepts or rejects the step by the decrease it
// achieved against the one predicted; when three subproblems in a row end
// on the same active set, stage 2 solves the equations that set satisfies
// at the solution (active residuals equal, active bounds met, Lagrangian
// stationary) by Newton steps with a BFGS Hessian of the Lagrangian.
//
// The optimiser works on each variable divided by the larger magnitude of
// its bounds, so that its absolute floors (the Jacobian's smallest step, the
// smallest trust radius, the negligible step) mean the same for a 1 nH
// inductor as for a 50 ohm resistor.
#include <algorithm>
#include <cmath>

#include "vudovo/gradient.h"
#include "vudovo/minimax.h"
#include "vudovo/vudovo_internal.h"

namespace {

using opk_internal::hook_answer;

// Arrays here are indexed from 1. Constraints share one numbering: 1 to nb are variable bounds, nb
// + j is residual value j. With nb = 4, entry 6 of an active list means residual 2.
struct MmState {
    // Zero while find_active_set re-enters old bounds, before c has been formed; add_column then
    // leaves c alone.
    int refActive;
    // 0: column i of qStore holds the vector of reflection i. 1: qStore holds the matrix Q itself.
    // Code that touches qStore has to branch on it.
    int qExplicit;
    int stopMark;
    int hitFlag;
    int *boundVar;
    int numResid;
    int dropPos;
    // A constraint number, with nb added, during stage 1; a plain residual index while stage_2
    // runs.
    int refResid;
    int *activeList;
    int *prevActiveList;
    // For boundMark and residMark alike: 0 is free, 1 is active, -2 is a column found dependent on
    // the active ones and passed over until a constraint is dropped.
    int *boundMark;
    int *residMark;
    int numActive;
    int prevNumActive;
    int newColumn;
    int nb;
    int blockBound;
    int blockResid;
    // 1: update_hessian builds the gradient change from the multipliers. 2: compute_residual has
    // already left it in p.
    int hessMode;
    double *slack;
    // Slacks predicted along the linear step in stage 1. Stage 2 reuses the array as right-hand
    // side and solution of the Newton system, which is why its contents do not survive a switch of
    // stage.
    double *slackLin;
    double *boundVal;
    double *fSaved;
    double fLinMax;
    double **jacSaved;
    double **jac;
    double *p;
    double pNorm2;
    double **newton;
    double fNew;
    // The relative size below which a column counts as dependent; it grows by 1e-8 as constraints
    // enter and leave, to allow for rounding building up in the factor.
    double tol;
    double *fLin;
    // Residual values as an evaluation stores them; inside the linear subproblem the same array
    // holds their rates of change along p.
    double *f;
    double **B;
    // Signs are reversed from the usual convention: a constraint that belongs in the active set
    // has a negative multiplier.
    double *mult;
    double **R;
    double *w;
    double *c;
    double t;
    double tBound, tResid;
    double *sigma;
    double *u;
    double *x;
    double *dx;
    double dxNorm;
    // The squared radius in linear_minimax, but a plain step length in stage 2.
    double radius2;
    double h2;
    int sameSetCount;
    int poor, good, reject, prevPoor;
    int goOn;
    int stage2;
    double xNorm;
    double predDecrease;
    double radiusCand;
    double radius;
    double radius0;
    double fCur;
    double stage2Threshold;
    double fBest;
    double **qStore;
    // Own additions: the scale of each variable, the reflections copied
    // while the explicit factor is formed, the multiplier total of the last
    // solve and the size of the value list.
    double *scale;
    double **reflections;
    double total;
    int capacity;
};

// Number of variables of the job being run. Init_kvMM sets it on each call, before its early
// return, and linear_minimax and fdf read it instead of the job.
int mgNumVars = 0;

MmState *state_of(OptJob *job) { return static_cast<MmState *>(job->jobState->algState); }

double dot(const double *a, const double *b, int n)
{
    double s = 0;
    for (int i = 1; i <= n; ++i)
        s += a[i] * b[i];
    return s;
}

double norm(const double *a, int n) { return std::sqrt(dot(a, a, n)); }

// The variable's own value of the scaled coordinate z, and back.
double real_value(const MmState *mm, int i, double z) { return z * mm->scale[i]; }
double scaled_value(const MmState *mm, int i, double v) { return v / mm->scale[i]; }

// Slack is the distance inside a bound, positive when feasible: for scaled bounds 0.2 and 1 and x
// = 0.7 the two slacks are 0.5 and 0.3. It has to be redone whenever x moves.
void recompute_slacks(MmState *mm)
{
    for (int k = 1; k <= mm->nb; ++k)
        mm->slack[k] = mm->sigma[k] * (mm->x[mm->boundVar[k]] - mm->boundVal[k]);
}

// ---- the linear subproblem

// w := Q^T w.
void uttrns(MmState *mm, double *w, int n)
{
    if (mm->qExplicit) {
        // Each result needs the whole old vector, hence the copy in u.
        for (int k = 1; k <= n; ++k)
            mm->u[k] = w[k];
        for (int k = 1; k <= n; ++k) {
            double s = 0;
            for (int l = 1; l <= n; ++l)
                s += mm->qStore[l][k] * mm->u[l];
            w[k] = s;
        }
        return;
    }
    // Q is H1 ... Hk, so its transpose applies H1 first. Reflection i is zero above row i, which
    // lets the sums start there.
    for (int i = 1; i <= mm->numActive; ++i) {
        double s = 0;
        for (int l = i; l <= n; ++l)
            s += mm->qStore[l][i] * w[l];
        for (int l = i; l <= n; ++l)
            w[l] -= s * mm->qStore[l][i];
    }
}

// p := Q p.
void utrns(MmState *mm, double *p, int n)
{
    if (mm->qExplicit) {
        for (int k = 1; k <= n; ++k)
            mm->u[k] = p[k];
        for (int i = 1; i <= n; ++i) {
            double s = 0;
            for (int l = 1; l <= n; ++l)
                s += mm->qStore[i][l] * mm->u[l];
            p[i] = s;
        }
        return;
    }
    // The reverse order of uttrns, since Q p needs the last reflection applied first.
    for (int i = mm->numActive; i >= 1; --i) {
        double s = 0;
        for (int l = i; l <= n; ++l)
            s += mm->qStore[l][i] * p[l];
        for (int l = i; l <= n; ++l)
            p[l] -= s * mm->qStore[l][i];
    }
}

// Appends column numActive + 1 of R (already multiplied by Q^T) to the
// factor by one reflection; false, with nothing changed, when the column
// depends on the active ones.
bool add_column(MmState *mm, int n)
{
    int a = mm->numActive + 1;
    if (a > n)
        return false;
    // s1 is the squared part of the column inside the span of the active ones, s2 the squared part
    // outside it; only the second can extend the factor.
    double s1 = 0, s2 = 0;
    for (int i = 1; i <= mm->numActive; ++i)
        s1 += mm->R[i][a] * mm->R[i][a];
    for (int i = a; i <= n; ++i)
        s2 += mm->R[i][a] * mm->R[i][a];
    double beta = std::sqrt(s1 + s2), gamma = std::sqrt(s2);
    if (beta == 0 || gamma < beta * mm->tol)
        return false;
    double d = mm->R[a][a];
    // Scaled so that u·u = 2 and the reflection is I - u u^T. For the column (3, 4) with a = 1:
    // gamma = 5, the new diagonal is -5, g = sqrt(40), u = (8, 4) / g, and the reflected column is
    // (-5, 0). Taking the diagonal's sign opposite to d avoids cancellation in u[a].
    double g = std::sqrt(gamma * (gamma + std::abs(d)));
    mm->R[a][a] = d < 0 ? gamma : -gamma;
    double *u = mm->w; // the column is no longer needed once in R
    for (int i = 1; i < a; ++i)
        u[i] = 0;
    u[a] = (d - mm->R[a][a]) / g;
    for (int i = a + 1; i <= n; ++i) {
        u[i] = mm->R[i][a] / g;
        mm->R[i][a] = 0;
    }
    // c is kept multiplied by the same Q^T as R, so it takes each new reflection too.
    if (mm->refActive) {
        double s = 0;
        for (int i = a; i <= n; ++i)
            s += u[i] * mm->c[i];
        for (int i = a; i <= n; ++i)
            mm->c[i] -= s * u[i];
    }
    // An explicit Q is multiplied by the reflection from the right; otherwise the vector is simply
    // stored as column a.
    if (mm->qExplicit) {
        for (int i = 1; i <= n; ++i) {
            double s = 0;
            for (int l = a; l <= n; ++l)
                s += mm->qStore[i][l] * u[l];
            for (int l = a; l <= n; ++l)
                mm->qStore[i][l] -= s * u[l];
        }
    } else {
        for (int i = 1; i <= n; ++i)
            mm->qStore[i][a] = i >= a ? u[i] : 0;
    }
    ++mm->numActive;
    return true;
}

// Column w of a constraint put into column newColumn of R and appended.
bool enter_column(MmState *mm, int n)
{
    uttrns(mm, mm->w, n);
    mm->newColumn = mm->numActive + 1;
    for (int i = 1; i <= n; ++i)
        mm->R[i][mm->newColumn] = mm->w[i];
    return add_column(mm, n);
}

// Leaves in w the gradient of the slack of bound k, ready for enter_column.
void bound_column(MmState *mm, int k, int n)
{
    for (int i = 1; i <= n; ++i)
        mm->w[i] = 0;
    mm->w[mm->boundVar[k]] = mm->sigma[k];
}

// Back substitution in R mult = c over the active rows: the least-squares multipliers that express
// the reference's negative gradient through the active columns.
void solve_for_multipliers(MmState *mm)
{
    for (int i = mm->numActive; i >= 1; --i) {
        double s = mm->c[i];
        for (int l = i + 1; l <= mm->numActive; ++l)
            s -= mm->R[i][l] * mm->mult[l];
        mm->mult[i] = mm->R[i][i] != 0 ? s / mm->R[i][i] : 0;
    }
}

// Forms Q = H1 ... Hk explicitly from the stored reflections.
void householder(MmState *mm, int n)
{
    int k = mm->numActive;
    // The copy is needed because Q is built in the same storage that holds the reflections.
    for (int i = 1; i <= n; ++i)
        for (int l = 1; l <= n; ++l)
            mm->reflections[i][l] = mm->qStore[i][l];
    for (int i = 1; i <= n; ++i)
        for (int l = 1; l <= n; ++l)
            mm->qStore[i][l] = i == l ? 1 : 0;
    // Starting from the identity and applying H_k first gives H1 ... Hk.
    for (int a = k; a >= 1; --a) {
        // Q := H_a Q over rows a .. n.
        for (int col = 1; col <= n; ++col) {
            double s = 0;
            for (int i = a; i <= n; ++i)
                s += mm->reflections[i][a] * mm->qStore[i][col];
            for (int i = a; i <= n; ++i)
                mm->qStore[i][col] -= s * mm->reflections[i][a];
        }
    }
}

// Removes column pos of R and brings R back to triangular form by plane
// rotations, applied also to c and to the columns of Q.
void del_column(MmState *mm, int pos, int n)
{
    --mm->numActive;
    // Shifting the later columns left leaves one nonzero entry below the diagonal in each of them,
    // which the rotations below remove.
    for (int l = pos; l <= mm->numActive; ++l)
        for (int i = 1; i <= n; ++i)
            mm->R[i][l] = mm->R[i][l + 1];
    for (int i = 1; i <= n; ++i)
        mm->R[i][mm->numActive + 1] = 0;
    for (int a = pos; a <= mm->numActive; ++a) {
        double e = mm->R[a][a], d = mm->R[a + 1][a];
        // With e = 3 and d = 4: rho = 5, gamma = 0.8, s = 0.6; the diagonal becomes 5 and the
        // entry under it 0.6 * 4 - 0.8 * 3 = 0.
        double rho = std::sqrt(d * d + e * e);
        if (rho == 0)
            continue;
        double gamma = d / rho, s = e / rho;
        mm->R[a][a] = d * gamma + e * s;
        mm->R[a + 1][a] = 0;
        for (int l = a + 1; l <= mm->numActive; ++l) {
            double top = mm->R[a][l], bottom = mm->R[a + 1][l];
            mm->R[a][l] = gamma * bottom + s * top;
            mm->R[a + 1][l] = s * bottom - gamma * top;
        }
        double top = mm->c[a], bottom = mm->c[a + 1];
        mm->c[a] = gamma * bottom + s * top;
        mm->c[a + 1] = s * bottom - gamma * top;
        // Rotating the columns of Q the same way keeps the product Q R unchanged. This needs Q as
        // a matrix, so qExplicit must be 1 by now.
        for (int i = 1; i <= n; ++i) {
            double left = mm->qStore[i][a], right = mm->qStore[i][a + 1];
            mm->qStore[i][a] = gamma * right + s * left;
            mm->qStore[i][a + 1] = s * right - gamma * left;
        }
    }
}

// Drops the constraint at dropPos from the marks, the factor and the active list, which must stay
// in the same order as the columns of R.
void del_constraint(MmState *mm, int n, int m)
{
    int g = mm->activeList[mm->dropPos];
    if (g > mm->nb)
        mm->residMark[g - mm->nb] = 0;
    else
        mm->boundMark[g] = 0;
    // Plane rotations cannot be stored as reflection vectors, so the first drop of a subproblem
    // turns Q into a matrix; it stays one until linear_minimax starts again.
    if (!mm->qExplicit) {
        householder(mm, n);
        mm->qExplicit = 1;
    }
    del_column(mm, mm->dropPos, n);
    mm->tol += 1e-8;
    for (int i = mm->dropPos; i <= mm->numActive; ++i)
        mm->activeList[i] = mm->activeList[i + 1];
    // A column that depended on the former active set may be independent of the smaller one, so
    // the constraints passed over may block a step again.
    for (int j = 1; j <= m; ++j)
        if (mm->residMark[j] == -2)
            mm->residMark[j] = 0;
    for (int k = 1; k <= mm->nb; ++k)
        if (mm->boundMark[k] == -2)
            mm->boundMark[k] = 0;
}

// The first active residual constraint becomes the reference: the later
// residual columns and c are rewritten for it, and the former reference
// takes its place in the list (where it is dropped next).
void change_ref(MmState *mm)
{
    int pos = 0;
    for (int i = 1; i <= mm->numActive && !pos; ++i)
        if (mm->activeList[i] > mm->nb)
            pos = i;
    if (!pos)
        return;
    mm->dropPos = pos;
    // A residual column is J_ref - J_j. Subtracting column pos, J_ref - J_new, gives J_new - J_j,
    // and adding it to c = -J_ref gives -J_new. Rows below pos are zero in that column, and bound
    // columns do not contain the reference.
    for (int i = 1; i <= pos; ++i) {
        double rho = mm->R[i][pos];
        for (int l = pos + 1; l <= mm->numActive; ++l)
            if (mm->activeList[l] > mm->nb)
                mm->R[i][l] -= rho;
        mm->c[i] += rho;
    }
    // Column pos itself is not rewritten for the former reference, so del_constraint must follow
    // at once; dropPos already points there.
    std::swap(mm->refResid, mm->activeList[pos]);
}

// Starts the subproblem at a zero step: the largest saved value becomes the reference and the
// linear values and slacks start from the saved ones.
void find_active_set(MmState *mm, int n, int m)
{
    int reference = 1;
    mm->fLinMax = mm->fSaved[1];
    for (int j = 1; j <= m; ++j) {
        mm->residMark[j] = 0;
        mm->fLin[j] = mm->fSaved[j];
        if (mm->fSaved[j] > mm->fLinMax) {
            mm->fLinMax = mm->fSaved[j];
            reference = j;
        }
    }
    for (int k = 1; k <= mm->nb; ++k) {
        mm->boundMark[k] = 0;
        mm->slackLin[k] = mm->slack[k];
    }
    mm->refActive = 0;
    mm->numActive = 0;
    // Bounds of the previous active set are entered again at once; its residuals are skipped and
    // have to be met by the step anew. A bound whose column is dependent stays free.
    for (int q = 1; q <= mm->prevNumActive; ++q) {
        int g = mm->prevActiveList[q];
        if (g > mm->nb)
            continue;
        bound_column(mm, g, n);
        if (enter_column(mm, n)) {
            mm->tol += 1e-8;
            mm->activeList[mm->numActive] = g;
            mm->boundMark[g] = 1;
        }
    }
    mm->refActive = 1;
    mm->residMark[reference] = 1;
    // c is the reference's steepest-descent direction in the coordinates of Q. It is formed after
    // the bounds, so uttrns includes their reflections.
    for (int i = 1; i <= n; ++i)
        mm->w[i] = -mm->jacSaved[reference][i];
    uttrns(mm, mm->w, n);
    for (int i = 1; i <= n; ++i)
        mm->c[i] = mm->w[i];
    mm->refResid = reference + mm->nb;
}

// Finds the descent direction that leaves the active constraints as they are: the first numActive
// entries of Q^T(-J_ref) are cleared and the rest is turned back by Q.
void project_gradient(MmState *mm, int n, int m)
{
    mm->pNorm2 = 0;
    double cNorm2 = 0;
    for (int i = 1; i <= n; ++i) {
        cNorm2 += mm->c[i] * mm->c[i];
        mm->p[i] = i > mm->numActive ? mm->c[i] : 0;
        if (i > mm->numActive)
            mm->pNorm2 += mm->c[i] * mm->c[i];
    }
    // Stops when the gradient is negligible or lies almost wholly in the active span. Passing this
    // test also means pNorm2 is above zero, which limit_step needs for its divisions.
    mm->stopMark = cNorm2 < 1e-8 || cNorm2 * mm->tol * mm->tol > mm->pNorm2;
    if (mm->stopMark)
        return;
    utrns(mm, mm->p, n);
    for (int j = 1; j <= m; ++j)
        mm->f[j] = dot(mm->jacSaved[j], mm->p, n);
}

// The longest move along p before a free constraint becomes active; 1e20 stands for no such
// constraint.
void calculate_a_step(MmState *mm, int m)
{
    mm->tBound = mm->tResid = 1e20;
    for (int k = 1; k <= mm->nb; ++k) {
        if (mm->boundMark[k] != 0)
            continue;
        // The slack shrinks when a < 0 and reaches zero at -slackLin / a. With slack 0.3 and a =
        // -0.5 that is t = 0.6. The test compares products, so a division is made only for a new
        // minimum.
        double a = mm->sigma[k] * mm->p[mm->boundVar[k]];
        if (a < 0 && a * mm->tBound < -mm->slackLin[k]) {
            mm->tBound = -mm->slackLin[k] / a;
            mm->blockBound = k;
        }
    }
    int r = mm->refResid - mm->nb;
    for (int j = 1; j <= m; ++j) {
        if (mm->residMark[j] != 0)
            continue;
        // Where residual j catches up with the falling reference. Reference 5 with rate -4 and
        // residual 3 with rate -1 give a = -3 and t = 2/3, where both are 7/3.
        double a = mm->f[r] - mm->f[j];
        if (a < 0 && a * mm->tResid < mm->fLin[j] - mm->fLin[r]) {
            mm->tResid = (mm->fLin[j] - mm->fLin[r]) / a;
            mm->blockResid = j;
        }
    }
    mm->t = mm->tResid > mm->tBound ? mm->tBound : mm->tResid;
}

// Cuts t where the length of dx + t p would pass the trust radius. The two limits are the roots of
// a quadratic in t, -beta + rho and -beta - rho.
void limit_step(MmState *mm, int n)
{
    double beta = dot(mm->dx, mm->p, n) / mm->pNorm2;
    // From dx = 0 with |p| = 2 and radius 1, beta is 0 and rho 0.5, so the step ends with length
    // 1. The clamp at 0 covers a dx that rounding has put slightly outside the radius.
    double rho = std::sqrt(std::max(0.0, (mm->radius2 - mm->h2) / mm->pNorm2 + beta * beta));
    mm->hitFlag = 0;
    if (mm->t > rho - beta) {
        mm->t = rho - beta;
        mm->hitFlag = 1;
    } else if (mm->t < -beta - rho) {
        mm->t = -beta - rho;
        mm->hitFlag = 1;
    }
}

// Enters the blocking constraint before moving. A step cut by the trust radius enters none.
void take_a_step(MmState *mm, int n, int m)
{
    if (!mm->hitFlag) {
        if (mm->tResid > mm->tBound) {
            bound_column(mm, mm->blockBound, n);
            if (!enter_column(mm, n)) {
                // Nothing has moved yet: the caller computes the step again with this constraint
                // left out.
                mm->boundMark[mm->blockBound] = -2;
                return;
            }
            mm->boundMark[mm->blockBound] = 1;
            mm->activeList[mm->numActive] = mm->blockBound;
        } else {
            int r = mm->refResid - mm->nb;
            for (int i = 1; i <= n; ++i)
                mm->w[i] = mm->jacSaved[r][i] - mm->jacSaved[mm->blockResid][i];
            if (!enter_column(mm, n)) {
                mm->residMark[mm->blockResid] = -2;
                return;
            }
            mm->residMark[mm->blockResid] = 1;
            mm->activeList[mm->numActive] = mm->blockResid + mm->nb;
        }
    }
    mm->tol += 1e-8;
    for (int i = 1; i <= n; ++i)
        mm->dx[i] += mm->t * mm->p[i];
    mm->h2 = dot(mm->dx, mm->dx, n);
    mm->fLinMax = -1e300;
    // The linear values are carried forward by their rates; fLinMax is the maximum the linear
    // model predicts, from which kvMM takes the predicted decrease.
    for (int j = 1; j <= m; ++j) {
        mm->fLin[j] += mm->t * mm->f[j];
        mm->fLinMax = std::max(mm->fLinMax, mm->fLin[j]);
    }
    for (int k = 1; k <= mm->nb; ++k)
        mm->slackLin[k] += mm->t * mm->sigma[k] * mm->p[mm->boundVar[k]];
}

} // namespace

// Leaves the step in dx, its length in dxNorm, the predicted maximum in fLinMax and the active set
// with its multipliers. The outer loop alternates between dropping constraints whose multiplier
// has the wrong sign and moving until a new one blocks.
void linear_minimax(OptJob *job)
{
    MmState *mm = state_of(job);
    int n = mgNumVars, m = mm->numResid;
    mm->radius2 = mm->radius * mm->radius;
    mm->h2 = 0;
    mm->qExplicit = 0;
    mm->stopMark = 0;
    mm->hitFlag = 0;
    mm->tol = n * 1e-8;
    for (int i = 1; i <= n; ++i)
        mm->dx[i] = 0;
    for (int i = 1; i <= n; ++i)
        for (int l = 1; l <= n; ++l)
            mm->R[i][l] = mm->qStore[i][l] = 0;
    find_active_set(mm, n, m);
    mm->total = 0;
    // Each pass adds or drops a constraint; an active-set method on a
    // degenerate problem can cycle, so the passes are bounded and the step
    // reached so far is kept.
    long passes = 0, limit = 20L * (n + m + mm->nb) + 100;
    bool vertex = false;
    do {
        while (mm->numActive > 0 && ++passes < limit) {
            solve_for_multipliers(mm);
            double b = mm->mult[1];
            mm->dropPos = 1;
            mm->total = 0;
            // Looks for the largest multiplier, the one that most violates the sign rule.
            for (int i = 1; i <= mm->numActive; ++i) {
                if (mm->mult[i] > b) {
                    b = mm->mult[i];
                    mm->dropPos = i;
                }
                // The residual multipliers including the reference's sum to -1, so the reference's
                // own is total - 1. With other residuals at -0.3 and -0.5, total is 0.8 and the
                // reference has -0.2.
                if (mm->activeList[i] > mm->nb)
                    mm->total -= mm->mult[i];
            }
            // Listed multipliers and the reference's own are negative: no constraint should leave.
            if (b < 0 && mm->total < 1)
                break;
            // The reference's multiplier is at least as large as the worst listed one, so it is
            // the reference that leaves, after another residual has taken over its role.
            if (mm->total - b >= 1)
                change_ref(mm);
            del_constraint(mm, n, m);
        }
        // With n independent active columns no free direction is left, so the step so far is
        // final.
        if (mm->numActive == n) {
            vertex = true;
            break;
        }
        project_gradient(mm, n, m);
        mm->newColumn = mm->numActive + 1;
        if (mm->stopMark)
            break;
        // The inner loop repeats while blocking constraints turn out dependent; it ends when one
        // has entered or the radius is reached.
        int entered = mm->numActive + 1;
        do {
            calculate_a_step(mm, m);
            limit_step(mm, n);
            take_a_step(mm, n, m);
        } while (mm->numActive != entered && !mm->hitFlag && ++passes < limit);
    } while (!mm->stopMark && !mm->hitFlag && ++passes < limit);
    (void)vertex;
    mm->dxNorm = std::sqrt(mm->h2);
    if (mm->numActive < n)
        ++mm->numActive;
    mm->activeList[mm->numActive] = mm->refResid;
    mm->mult[mm->numActive] = mm->total - 1;
}

namespace {

// ---- evaluation, Hessian and stage 2

// One evaluation at the trial values and the Jacobian of every residual
// value by forward differences in the scaled coordinates.
int fdf(OptJob *job)
{
    OptJobState *s = job->jobState;
    MmState *mm = state_of(job);
    const OpkSimulatorSide &side = opk_internal::simulator();
    int n = mgNumVars;
    if (!OPK_sim(job))
        return 0;
    double ef = 0;
    if (!s->efFn(job, &ef)) {
        mm->goOn = 0;
        return 0;
    }
    int m = mm->numResid;
    // fLin keeps the values at the point itself, because the shifted evaluations below overwrite
    // f.
    mm->fNew = m > 0 ? mm->f[1] : 0;
    for (int j = 1; j <= m; ++j) {
        mm->fNew = std::max(mm->fNew, mm->f[j]);
        mm->fLin[j] = mm->f[j];
    }
    // iterCount counts recorded improvements, not passes; the first point is recorded whatever its
    // value.
    if (mm->fNew < mm->fBest || s->iterCount == 0) {
        ++s->iterCount;
        s->lastImproveIter = (int)s->iterCount;
        if (!opk_internal::set_history(s, s->iterCount, mm->fNew))
            return 0;
        for (int k = 0; k < job->numInVars; ++k) {
            OptJobInVar &in = job->inVars[k];
            if (side.PutInVar)
                side.PutInVar(in.simInVar, &in.trialVal);
            in.nominal = in.bestVal = in.trialVal;
        }
        if (!hook_answer(side.DoAftImprove))
            return 0;
        mm->fBest = mm->fNew;
        // Returns 1 with goOn cleared and without a new Jacobian, so callers must test goOn before
        // they read jac.
        if (s->iterCount >= s->iterLimit || s->efHistory[s->iterCount] <= s->efGoal) {
            mm->goOn = 0;
            return 1;
        }
    }
    for (int i = 1; i <= n; ++i) {
        OptJobInVar &in = job->inVars[i - 1];
        double saved = in.trialVal;
        double z = scaled_value(mm, i, saved);
        // The step keeps the sign of z: z = 0.5 gives 5e-5 and z = -0.5 gives -5e-5. Near zero the
        // floor of 1e-8 takes over.
        double h = 1e-4 * z;
        if (std::abs(h) < 1e-8)
            h = 1e-8;
        in.trialVal = real_value(mm, i, z + h);
        int ok = OPK_sim(job);
        if (ok && !s->efFn(job, &ef)) {
            mm->goOn = 0;
            ok = 0;
        }
        // Restored before the failure test, so that a failed evaluation leaves the trial point
        // unshifted.
        in.trialVal = saved;
        if (!ok)
            return 0;
        // A shifted evaluation may store a different number of values; only values present in both
        // are differenced.
        for (int j = 1; j <= mm->numResid && j <= m; ++j)
            mm->jac[j][i] = (mm->f[j] - mm->fLin[j]) / h;
    }
    return 1;
}

// BFGS update of B from the step dx and the change y of the Lagrangian's gradient. It compares jac
// with jacSaved, so it has to run before the new Jacobian is copied over the saved one.
void update_hessian(MmState *mm, int n)
{
    mm->tol = (n + 10) * 1e-8;
    double *y = mm->p;
    if (mm->hessMode == 1) {
        for (int i = 1; i <= n; ++i)
            y[i] = 0;
        // Bounds have constant gradients and cancel out of the difference; the minus sign comes
        // from the sign convention of mult.
        for (int q = 1; q <= mm->numActive; ++q) {
            int g = mm->activeList[q];
            if (g <= mm->nb)
                continue;
            int j = g - mm->nb;
            for (int i = 1; i <= n; ++i)
                y[i] -= mm->mult[q] * (mm->jac[j][i] - mm->jacSaved[j][i]);
        }
    }
    double *bs = mm->u;
    for (int i = 1; i <= n; ++i) {
        bs[i] = 0;
        for (int l = 1; l <= n; ++l)
            bs[i] += mm->B[i][l] * mm->dx[l];
    }
    double sBs = dot(mm->dx, bs, n), sy = dot(mm->dx, y, n);
    double yNorm = norm(y, n), bsNorm = norm(bs, n);
    // Skips the update when a denominator is tiny against the vectors it comes from. The test is
    // on magnitudes, so a negative sy passes and B can become indefinite.
    if (yNorm == 0 || bsNorm == 0 || mm->dxNorm == 0 || std::abs(sy) < yNorm * mm->tol * mm->dxNorm ||
        std::abs(sBs) < bsNorm * mm->tol * mm->dxNorm)
        return;
    for (int i = 1; i <= n; ++i)
        for (int l = i; l <= n; ++l) {
            // In one dimension with B = 1, dx = 0.1 and y = 0.3 the entry becomes 1 + 0.09/0.03 -
            // 0.01/0.01 = 3, which is y / dx. Both triangles are written to keep B symmetric.
            double v = mm->B[i][l] + y[i] * y[l] / sy - bs[i] * bs[l] / sBs;
            mm->B[i][l] = mm->B[l][i] = v;
        }
}

// Decides whether the active set has settled enough for Newton steps. The lists are compared as
// sets, since the order of entry can differ between subproblems.
void test_for_stage_2(OptJob *job, MmState *mm, int n)
{
    bool same = mm->numActive == mm->prevNumActive;
    for (int q = 1; same && q <= mm->numActive; ++q) {
        bool found = false;
        for (int l = 1; l <= mm->prevNumActive && !found; ++l)
            found = mm->prevActiveList[l] == mm->activeList[q];
        same = found;
    }
    mm->sameSetCount = same ? mm->sameSetCount + 1 : 1;
    mm->stage2 = 0;
    if (mm->sameSetCount >= 3 && job->jobState->iterCount >= (unsigned)n && mm->fCur <= mm->stage2Threshold) {
        // The gradient of the Lagrangian at the accepted point: kvMM has already copied the new
        // Jacobian into jacSaved.
        double *g = mm->w;
        for (int i = 1; i <= n; ++i)
            g[i] = 0;
        for (int q = 1; q <= mm->numActive; ++q) {
            int c = mm->activeList[q];
            if (c > mm->nb) {
                for (int i = 1; i <= n; ++i)
                    g[i] -= mm->mult[q] * mm->jacSaved[c - mm->nb][i];
            } else {
                g[mm->boundVar[c]] += mm->mult[q] * mm->sigma[c];
            }
        }
        // B can be indefinite, so stage 2 also requires positive curvature along this gradient.
        double curvature = 0;
        for (int i = 1; i <= n; ++i)
            for (int l = 1; l <= n; ++l)
                curvature += g[i] * mm->B[i][l] * g[l];
        mm->stage2 = curvature > 0;
    }
    // The next entry needs a value below this one: after entering at 2, fCur must be at most
    // 1.99999998.
    if (mm->stage2)
        mm->stage2Threshold = mm->fCur - std::abs(mm->fCur) * 1e-8;
}

// Builds the Newton system for n step components and the changes of the k - 1 multipliers other
// than the reference's. Returns the norm of the right-hand side, which says how far the present
// point is from satisfying the equations.
double set_up_equations(MmState *mm, int n, int N)
{
    double **A = mm->newton;
    double *r = mm->slackLin;
    int ref = mm->refResid;
    for (int i = 1; i <= N; ++i)
        for (int l = 1; l <= N; ++l)
            A[i][l] = i <= n && l <= n ? mm->B[i][l] : 0;
    for (int i = 1; i <= n; ++i)
        r[i] = -mm->jacSaved[ref][i];
    for (int q = 1; q < mm->numActive; ++q) {
        int g = mm->activeList[q];
        if (g > mm->nb) {
            int j = g - mm->nb;
            // The row asks that residual j and the reference be equal after the step: (J_ref -
            // J_j)·h = f_j - f_ref.
            r[n + q] = mm->fSaved[j] - mm->fSaved[ref];
            for (int i = 1; i <= n; ++i)
                A[i][n + q] = A[n + q][i] = mm->jacSaved[ref][i] - mm->jacSaved[j][i];
        } else {
            // An active bound has to end with zero slack, so the step makes up what is left of it.
            r[n + q] = -mm->slack[g];
            for (int i = 1; i <= n; ++i)
                A[i][n + q] = A[n + q][i] = 0;
            A[mm->boundVar[g]][n + q] = A[n + q][mm->boundVar[g]] = mm->sigma[g];
        }
        // What remains in the first n entries is the negative gradient of the Lagrangian at the
        // present multipliers.
        for (int i = 1; i <= n; ++i)
            r[i] -= mm->mult[q] * A[i][n + q];
    }
    return norm(r, N);
}

// Gaussian elimination with partial pivoting on newton z = slackLin; the
// number of columns completed (N on success, z then in slackLin).
int gauss_elimination(MmState *mm, int N)
{
    double **A = mm->newton;
    double *r = mm->slackLin;
    for (int col = 1; col <= N; ++col) {
        int pivot = col;
        for (int i = col + 1; i <= N; ++i)
            if (std::abs(A[i][col]) > std::abs(A[pivot][col]))
                pivot = i;
        // Written as a negated comparison so that a pivot that is not a number also counts as
        // singular.
        if (!(std::abs(A[pivot][col]) >= 1e-8))
            return col - 1;
        if (pivot != col) {
            // Only row pointers change places; set_up_equations refills the rows in use before the
            // next solve, so their order need not be restored.
            std::swap(A[pivot], A[col]);
            std::swap(r[pivot], r[col]);
        }
        for (int i = col + 1; i <= N; ++i) {
            double factor = A[i][col] / A[col][col];
            if (factor == 0)
                continue;
            for (int l = col; l <= N; ++l)
                A[i][l] -= factor * A[col][l];
            r[i] -= factor * r[col];
        }
    }
    for (int i = N; i >= 1; --i) {
        double s = r[i];
        for (int l = i + 1; l <= N; ++l)
            s -= A[i][l] * r[l];
        r[i] = s / A[i][i];
    }
    return N;
}

// Shortens the Newton step to the stage's length limit and to the first free constraint it would
// cross. With length 0.04 and limit 0.02 the factor is 0.5; a free bound reached at 0.1 of the
// step lowers it to 0.1.
void scale_step(OptJob *job, MmState *mm, int N, int n, int m)
{
    double *z = mm->slackLin;
    double rho = norm(z, n);
    double e = rho > mm->radius2 ? mm->radius2 / rho : 1;
    // Stands for no blocking constraint; e is at most 1 at this point.
    double cap = 100;
    for (int k = 1; k <= mm->nb; ++k) {
        if (mm->boundMark[k] != 0)
            continue;
        double a = z[mm->boundVar[k]] * mm->sigma[k];
        if (a < 0)
            cap = std::min(cap, -mm->slack[k] / a);
    }
    int ref = mm->refResid;
    double dRef = dot(mm->jacSaved[ref], z, n);
    for (int j = 1; j <= m; ++j) {
        if (mm->residMark[j] != 0)
            continue;
        double d = dRef - dot(mm->jacSaved[j], z, n);
        if (d < 0)
            cap = std::min(cap, (mm->fSaved[j] - mm->fSaved[ref]) / d);
    }
    // A constraint outside the active set has been reached, so these equations no longer describe
    // the solution and stage_2 ends after this step.
    if (e > cap) {
        mm->hitFlag = 1;
        e = cap;
    }
    // The multiplier changes are shortened with the step.
    for (int i = 1; i <= N; ++i)
        z[i] *= e;
    for (int i = 1; i <= n; ++i) {
        mm->dx[i] = z[i];
        job->inVars[i - 1].trialVal = real_value(mm, i, mm->x[i] + mm->dx[i]);
    }
    mm->pNorm2 = rho;
    mm->dxNorm = e * rho;
}

// Measures the equations at the new point with the new multipliers. It needs fdf's fresh jac and
// fLin, and must run before test_new_point adds the changes to mult.
double compute_residual(OptJob *job, MmState *mm, int n, double *norm1)
{
    double *z = mm->slackLin;
    int k = mm->numActive, ref = mm->refResid;
    // The reference takes up the opposite of the other residuals' changes, keeping the sum. From
    // -0.6 and -0.4, a change of -0.1 in the other gives -0.5 for both.
    double lambdaRef = mm->mult[k];
    for (int q = 1; q < k; ++q)
        if (mm->activeList[q] > mm->nb)
            lambdaRef -= z[n + q];
    double *gOld = mm->w, *gNew = mm->u;
    for (int i = 1; i <= n; ++i) {
        gOld[i] = -lambdaRef * mm->jacSaved[ref][i];
        gNew[i] = -lambdaRef * mm->jac[ref][i];
    }
    double sum = 0;
    for (int q = 1; q < k; ++q) {
        int g = mm->activeList[q];
        double lambda = mm->mult[q] + z[n + q];
        double e = 0;
        if (g > mm->nb) {
            int j = g - mm->nb;
            for (int i = 1; i <= n; ++i) {
                gOld[i] -= lambda * mm->jacSaved[j][i];
                gNew[i] -= lambda * mm->jac[j][i];
            }
            e = mm->fLin[j] - mm->fLin[ref];
        } else {
            int v = mm->boundVar[g];
            gOld[v] += lambda * mm->sigma[g];
            gNew[v] += lambda * mm->sigma[g];
            e = mm->sigma[g] * (scaled_value(mm, v, job->inVars[v - 1].trialVal) - mm->boundVal[g]);
        }
        sum += e * e;
    }
    *norm1 = std::sqrt(sum + dot(gNew, gNew, n));
    // The change of the Lagrangian's gradient under the new multipliers, which update_hessian uses
    // as y in mode 2; the bound terms cancel.
    for (int i = 1; i <= n; ++i)
        mm->p[i] = gNew[i] - gOld[i];
    return lambdaRef;
}

// Accepts the Newton point by moving x, values, Jacobian and multipliers together, or leaves them
// at the old point. stopMark ends stage 2 only; a cleared goOn ends the main loop as well.
void test_new_point(OptJob *job, MmState *mm, int n, double norm1, double norm0, int iteration, double lambdaRef)
{
    double *z = mm->slackLin;
    // From the second Newton step on, the equations' norm must fall by at least 0.1 percent; the
    // first step is accepted without this test.
    mm->stopMark = iteration >= 1 && norm1 > 0.999 * norm0;
    mm->goOn = mm->dxNorm > 1e-8 * mm->radius2;
    if (mm->stopMark)
        return;
    for (int i = 1; i <= n; ++i)
        mm->x[i] = scaled_value(mm, i, job->inVars[i - 1].trialVal);
    mm->xNorm = norm(mm->x, n);
    for (int j = 1; j <= mm->numResid; ++j) {
        for (int i = 1; i <= n; ++i)
            mm->jacSaved[j][i] = mm->jac[j][i];
        mm->fSaved[j] = mm->fLin[j];
    }
    mm->fCur = mm->fNew;
    int k = mm->numActive;
    mm->mult[k] = lambdaRef;
    // A positive multiplier means a residual no longer belongs in the active set, so stage 1 has
    // to choose the set again.
    if (lambdaRef > 0)
        mm->stopMark = 1;
    for (int q = 1; q < k; ++q) {
        mm->mult[q] += z[n + q];
        if (mm->activeList[q] > mm->nb && mm->mult[q] > 0)
            mm->stopMark = 1;
    }
    recompute_slacks(mm);
    if (mm->goOn)
        mm->goOn = mm->dxNorm > 5e-5 * mm->xNorm && mm->dxNorm > 1e-8;
}

// Newton iterations on the equations of the active set; a failed
// evaluation, a singular system or a step that stops converging ends the
// stage and the main loop goes on by its own tests.
void stage_2(OptJob *job, MmState *mm, int n, int m)
{
    mm->hessMode = 2;
    // From here to the end of the stage radius2 is a length, not a square.
    mm->radius2 = std::max(2 * mm->radius, mm->radius0);
    int k = mm->numActive;
    mm->refResid = mm->activeList[k] - mm->nb;
    mm->newColumn = k - 1;
    mm->dxNorm = 0;
    mm->hitFlag = 0;
    mm->stopMark = 0;
    // k is at most n after linear_minimax, so N is at most 2n - 1 and fits newton and slackLin.
    int N = n + k - 1;
    // A switch needs a reference residual as the last active entry.
    if (mm->refResid < 1 || mm->refResid > m) {
        mm->hessMode = 1;
        return;
    }
    for (int i = 0; i < 100 + 10 * N; ++i) {
        double norm0 = set_up_equations(mm, n, N);
        if (gauss_elimination(mm, N) < N)
            break;
        scale_step(job, mm, N, n, m);
        if (!fdf(job) || !mm->goOn)
            break;
        double norm1 = 0;
        double lambdaRef = compute_residual(job, mm, n, &norm1);
        update_hessian(mm, n);
        test_new_point(job, mm, n, norm1, norm0, i, lambdaRef);
        if (mm->hitFlag || mm->stopMark || !mm->goOn)
            break;
    }
    // The subproblem reads refResid as a constraint number again.
    mm->refResid = mm->activeList[k];
    mm->hessMode = 1;
    mm->sameSetCount = 1;
    // Stage 1 resumes with a radius no smaller than half of the last Newton step.
    mm->radius = std::max(mm->radius, 0.5 * mm->dxNorm);
}

// The variable's scale: the larger magnitude of its bounds, else of its
// value, else 1.
double scale_of(const OptJobInVar &in)
{
    // Bounds of 1e-9 and 5e-9 give a scale of 5e-9, so a value of 3e-9 becomes 0.6.
    double s = std::max(std::abs(in.minVal), std::abs(in.maxVal));
    if (!(s > 0) || !std::isfinite(s))
        s = std::abs(in.nominal);
    return s > 0 && std::isfinite(s) ? s : 1;
}

} // namespace

int Init_kvMM(OptJob *job)
{
    OptJobState *s = job->jobState;
    mgNumVars = job->numInVars;
    RNG_PutSeed((unsigned)s->seed);
    // An existing state is kept for a resumed run; the variable count and the seed have been set
    // again by then.
    if (s->algState)
        return 1;
    int n = mgNumVars, m = s->numResidValues;
    auto *mm = n > 0 && m > 0 ? static_cast<MmState *>(OPK_alloc(1, sizeof(MmState))) : nullptr;
    if (!mm) {
        OPK_put_status_string(kOpkMemoryError);
        return 0;
    }
    // One element more than asked for, because index 0 is unused.
    auto ints = [](long count) { return static_cast<int *>(OPK_alloc(count + 1, sizeof(int))); };
    mm->boundVar = ints(2 * n);
    mm->activeList = ints(n + 1);
    mm->prevActiveList = ints(n + 1);
    mm->boundMark = ints(2 * n);
    mm->residMark = ints(m);
    mm->slack = MakeVector_D(1, 2 * n);
    mm->slackLin = MakeVector_D(1, 2 * n);
    mm->boundVal = MakeVector_D(1, 2 * n);
    mm->fSaved = MakeVector_D(1, m);
    mm->jacSaved = MakeMatrix_D(1, m, 1, n);
    mm->jac = MakeMatrix_D(1, m, 1, n);
    mm->p = MakeVector_D(1, n);
    mm->newton = MakeMatrix_D(1, 2 * n, 1, 2 * n);
    mm->fLin = MakeVector_D(1, m);
    mm->f = MakeVector_D(1, m);
    mm->B = MakeMatrix_D(1, n, 1, n);
    mm->mult = MakeVector_D(1, 2 * n);
    // One row and column beyond n: enter_column writes column numActive + 1 before add_column
    // checks whether it may exist.
    mm->R = MakeMatrix_D(1, n + 1, 1, n + 1);
    mm->w = MakeVector_D(1, n);
    mm->c = MakeVector_D(1, n + 1);
    mm->sigma = MakeVector_D(1, 2 * n);
    mm->u = MakeVector_D(1, n);
    mm->x = MakeVector_D(1, n);
    mm->dx = MakeVector_D(1, n);
    mm->qStore = MakeMatrix_D(1, n + 1, 1, n + 1);
    mm->scale = MakeVector_D(1, n);
    mm->reflections = MakeMatrix_D(1, n, 1, n);
    if (!mm->boundVar || !mm->activeList || !mm->prevActiveList || !mm->boundMark || !mm->residMark || !mm->slack ||
        !mm->slackLin || !mm->boundVal || !mm->fSaved || !mm->jacSaved || !mm->jac || !mm->p || !mm->newton ||
        !mm->fLin || !mm->f || !mm->B || !mm->mult || !mm->R || !mm->w || !mm->c || !mm->sigma || !mm->u || !mm->x ||
        !mm->dx || !mm->qStore || !mm->scale || !mm->reflections) {
        OPK_put_status_string(kOpkMemoryError);
        return 0;
    }
    mm->capacity = m;
    mm->stage2Threshold = 10000;
    mm->fBest = 0;
    mm->goOn = 1;
    for (int i = 1; i <= n; ++i) {
        const OptJobInVar &in = job->inVars[i - 1];
        mm->scale[i] = scale_of(in);
        if (in.kind == kOpkDeterministic) {
            mm->x[i] = scaled_value(mm, i, in.nominal);
            mm->B[i][i] = 1;
        }
    }
    mm->nb = 0;
    for (int i = 1; i <= n; ++i) {
        const OptJobInVar &in = job->inVars[i - 1];
        if (in.kind != kOpkDeterministic && !in.hasConstraints)
            continue;
        // Each bounded variable takes two neighbouring entries, the lower bound with sigma 1 and
        // the upper with -1, so that both slacks are positive inside.
        mm->boundVar[mm->nb + 1] = mm->boundVar[mm->nb + 2] = i;
        mm->sigma[mm->nb + 1] = 1;
        mm->boundVal[mm->nb + 1] = scaled_value(mm, i, in.minVal);
        mm->sigma[mm->nb + 2] = -1;
        mm->boundVal[mm->nb + 2] = scaled_value(mm, i, in.maxVal);
        mm->nb += 2;
    }
    // Attached after the allocations have succeeded, so a failed start does not leave a partly
    // built state for the next call to take as ready.
    s->algState = mm;
    s->resumeFlag = 0;
    return 1;
}

// Appends a value of the current evaluation to f. It refuses values beyond the count the arrays
// were sized for, and a job without a state.
bool kvMM_store_value(OptJob *job, double value)
{
    MmState *mm = state_of(job);
    if (!mm || mm->numResid >= mm->capacity)
        return false;
    mm->f[++mm->numResid] = value;
    return true;
}

// Resets the count alone, so that the next evaluation stores from index 1 again; without a state
// it does nothing.
void kvMM_clear_values(OptJob *job)
{
    if (MmState *mm = state_of(job))
        mm->numResid = 0;
}

// Evaluates the starting point unless resumed, then repeats subproblem, evaluation, radius update
// and acceptance until the goal, the iteration limit or convergence.
int kvMM(OptJob *job)
{
    OptJobState *s = job->jobState;
    if (!Init_kvMM(job))
        return 0;
    MmState *mm = state_of(job);
    int n = mgNumVars;
    bool resumed = s->resumeFlag == 1;
    if (!resumed) {
        mm->fCur = s->efHistory[0];
        for (int i = 1; i <= n; ++i)
            job->inVars[i - 1].trialVal = real_value(mm, i, mm->x[i]);
        if (!fdf(job))
            return 0;
        if (mm->goOn) {
            int m = mm->numResid;
            for (int j = 1; j <= m; ++j) {
                mm->fSaved[j] = mm->fLin[j];
                for (int i = 1; i <= n; ++i)
                    mm->jacSaved[j][i] = mm->jac[j][i];
            }
            mm->fCur = mm->fNew;
            mm->xNorm = norm(mm->x, n);
            // Two percent of the length of the scaled point, with a floor: a length of 1 gives
            // 0.02, a length of 0.1 gives 0.005.
            mm->radius0 = std::max(0.02 * mm->xNorm, 0.005);
            mm->radius = mm->radius0;
            mm->prevNumActive = 0;
            recompute_slacks(mm);
            // Bounds the starting point already touches are handed to the first subproblem as
            // active, at most n of them.
            for (int k = 1; k <= mm->nb; ++k)
                if (mm->slack[k] <= 0 && mm->prevNumActive < n)
                    mm->prevActiveList[++mm->prevNumActive] = k;
            mm->hessMode = 1;
        }
    }
    // Rejected steps record nothing, so the loop is also bounded by its own
    // count: every pass shrinks the radius or moves the point.
    long passes = 0, limit = 50L * ((long)s->iterLimit + n + 1);
    while (mm->goOn && s->iterCount < s->iterLimit && s->efHistory[s->iterCount] > s->efGoal && passes++ < limit) {
        int m = mm->numResid;
        linear_minimax(job);
        mm->predDecrease = mm->fCur - mm->fLinMax;
        // The linear model promises less than 0.1 percent: at fCur = 2 a predicted decrease under
        // 0.002 ends the run.
        if (mm->predDecrease < 0.001 * std::abs(mm->fCur)) {
            OPK_put_status_string(kOpkZeroGradients);
            mm->goOn = 0;
            break;
        }
        for (int i = 1; i <= n; ++i)
            job->inVars[i - 1].trialVal = real_value(mm, i, mm->x[i] + mm->dx[i]);
        if (!fdf(job))
            return 0;
        if (!mm->goOn)
            break;
        // With radius and step both 0.02 and a predicted decrease of 0.4, an actual decrease of
        // 0.05 is poor and gives radius 0.01, while 0.35 is good and gives 0.04. A good step right
        // after a poor one leaves the radius as it is.
        mm->radiusCand = std::max(0.5 * mm->radius, mm->dxNorm);
        double actual = mm->fCur - mm->fNew;
        mm->reject = actual < 0.01 * mm->predDecrease;
        mm->poor = actual < 0.25 * mm->predDecrease;
        mm->good = actual > 0.75 * mm->predDecrease;
        if (mm->poor)
            mm->radius = 0.5 * mm->radiusCand;
        else if (mm->good && !mm->prevPoor)
            mm->radius = 2 * mm->radiusCand;
        mm->prevPoor = mm->poor;
        // Done for rejected steps too: their Jacobian still tells about curvature. It must come
        // before jacSaved is overwritten below.
        update_hessian(mm, n);
        // After a rejection the point, values and Jacobian stay, so the next subproblem solves the
        // same linear model within a smaller radius.
        if (!mm->reject) {
            mm->fCur = mm->fNew;
            for (int i = 1; i <= n; ++i)
                mm->x[i] = scaled_value(mm, i, job->inVars[i - 1].trialVal);
            mm->xNorm = norm(mm->x, n);
            for (int j = 1; j <= m; ++j) {
                mm->fSaved[j] = mm->fLin[j];
                for (int i = 1; i <= n; ++i)
                    mm->jacSaved[j][i] = mm->jac[j][i];
            }
            recompute_slacks(mm);
            // Converged when the step is small against the point or negligible in itself.
            mm->goOn = mm->dxNorm > 5e-5 * mm->xNorm && mm->dxNorm > 1e-8;
            if (mm->goOn) {
                // The comparison needs the previous active list, so the list is replaced only
                // afterwards.
                test_for_stage_2(job, mm, n);
                for (int q = 1; q <= mm->numActive; ++q)
                    mm->prevActiveList[q] = mm->activeList[q];
                mm->prevNumActive = mm->numActive;
                if (mm->stage2)
                    stage_2(job, mm, n, m);
            }
        }
    }
    bool goal = s->efHistory[s->iterCount] <= s->efGoal;
    // A resumed job continues with the next stage-1 iteration.
    mm->goOn = 1;
    return finish_run(s, goal ? kOpkGoalAchieved : 0, true);
}
