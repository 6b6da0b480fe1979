// The MFP response model of the yield: every goal value is modelled as a
// separable quadratic in the statistical variables, fitted from 2N + 1
// simulations (the centre and one step either way along each variable), and
// the Monte Carlo trials are judged on the model instead of the simulator.
// A variable whose kind gives no centre and step (a deterministic or a
// discrete one) keeps its value and stays out of the model.
#include <cmath>
#include <string>

#include "vudovo/vudovo.h"
#include "vudovo/vudovo_internal.h"

namespace {

using opk_internal::hook_answer;

struct MfpModel {
    int variables;   // N
    int components;  // C: one per goal value of the regular residuals
    double *centre;  // N
    double *step;    // N; 0: the variable is not modelled
    double *constant;   // C
    double *linear;     // C x N
    double *quadratic;  // C x N
    double *predictions; // C
    int *residual;   // C: the job residual of each component
    int *element;    // C: its place in the residual's value block
    opk_internal::CentringState *centring; // made by the centring
};

std::string dump_path;

MeasRecord *value_block(OptJob *job, int r)
{
    const OpkSimulatorSide &side = opk_internal::simulator();
    MeasRecord *record = job->resids[r].record;
    return side.GetResidualVal ? side.GetResidualVal(record) : record;
}

int count_components(OptJob *job)
{
    long count = 0;
    for (int r = 0; r < job->numResids; ++r) {
        MeasRecord *m = value_block(job, r);
        if (!m || (job->resids[r].type != 21 && job->resids[r].type != 20))
            return 0;
        count += job->resids[r].type == 20 ? 1 : m->count;
    }
    return count > 1 << 30 ? 0 : (int)count;
}

// The model's centre and step of a variable by its kind: the mean and a
// seventh of the drawn range of a gaussian, the middle and half the width of
// a uniform interval, the middle and half of a density's span.
void centre_and_step(const OptJobInVar &in, double *centre, double *step)
{
    *centre = *step = 0;
    if (in.kind == kOpkGauss) {
        *step = in.range / 7;
        *centre = in.nominal;
    } else if (in.kind == kOpkUniform && in.params) {
        *step = in.range / 2;
        *centre = in.params[0] + *step;
    } else if (in.kind == kOpkPwLin) {
        *step = std::abs(in.highVal - in.lowVal) / 2;
        *centre = in.nominal;
    }
    if (!(*step > 0) || !std::isfinite(*step) || !std::isfinite(*centre))
        *centre = *step = 0;
}

MfpModel *init_model(OptJob *job)
{
    OptJobState *s = job->jobState;
    RNG_PutSeed((unsigned)s->seed);
    if (s->algState)
        return static_cast<MfpModel *>(s->algState);
    int n = job->numInVars, c = count_components(job);
    if (n == 0) {
        OPK_put_status_string(kOpkNoInputVariables);
        return nullptr;
    }
    if (c == 0) {
        OPK_put_status_string(kOpkNoResiduals);
        return nullptr;
    }
    auto *m = static_cast<MfpModel *>(OPK_alloc(1, sizeof(MfpModel)));
    if (!m)
        return nullptr;
    m->variables = n;
    m->components = c;
    m->centre = static_cast<double *>(OPK_alloc(n, sizeof(double)));
    m->step = static_cast<double *>(OPK_alloc(n, sizeof(double)));
    m->constant = static_cast<double *>(OPK_alloc(c, sizeof(double)));
    m->linear = static_cast<double *>(OPK_alloc((long)c * n, sizeof(double)));
    m->quadratic = static_cast<double *>(OPK_alloc((long)c * n, sizeof(double)));
    m->predictions = static_cast<double *>(OPK_alloc(c, sizeof(double)));
    m->residual = static_cast<int *>(OPK_alloc(c, sizeof(int)));
    m->element = static_cast<int *>(OPK_alloc(c, sizeof(int)));
    if (!m->centre || !m->step || !m->constant || !m->linear || !m->quadratic || !m->predictions || !m->residual ||
        !m->element)
        return nullptr;
    for (int i = 0; i < n; ++i)
        centre_and_step(job->inVars[i], &m->centre[i], &m->step[i]);
    int k = 0;
    for (int r = 0; r < job->numResids; ++r) {
        MeasRecord *block = value_block(job, r);
        int count = job->resids[r].type == 20 ? 1 : block->count;
        for (int e = 0; e < count; ++e, ++k) {
            m->residual[k] = r;
            m->element[k] = job->resids[r].type == 20 ? -1 : e;
        }
    }
    s->trialCount = 0;
    s->algState = m;
    return m;
}

// The simulated goal values of every component; false when the residuals
// no longer have the counts the model was made for.
bool read_values(OptJob *job, const MfpModel *m, double *out)
{
    for (int k = 0; k < m->components; ++k) {
        MeasRecord *block = value_block(job, m->residual[k]);
        int e = m->element[k];
        if (!block || !block->values || (e >= 0 && e >= block->count)) {
            OPK_put_status_string(kOpkNoResiduals);
            return false;
        }
        out[k] = block->values[e < 0 ? 0 : e];
    }
    return true;
}

void set_trial(OptJob *job, const MfpModel *m)
{
    for (int i = 0; i < m->variables; ++i) {
        OptJobInVar &in = job->inVars[i];
        in.trialVal = m->step[i] > 0 ? m->centre[i] : in.nominal;
    }
}

// The fit; false on a failed simulation or residuals that changed. A fit
// without a modelled variable, or with a coefficient that is not a number,
// is singular and `*singular` is set.
bool fit(OptJob *job, MfpModel *m, bool *singular)
{
    int n = m->variables, c = m->components;
    *singular = true;
    set_trial(job, m);
    if (!OPK_sim(job) || !read_values(job, m, m->constant))
        return false;
    double *upper = m->predictions; // scratch for the two responses of a step
    double *lower = static_cast<double *>(OPK_alloc(c, sizeof(double)));
    if (!lower)
        return false;
    for (int i = 0; i < n; ++i) {
        double h = m->step[i];
        for (int k = 0; k < c; ++k)
            m->linear[(long)k * n + i] = m->quadratic[(long)k * n + i] = 0;
        if (!(h > 0))
            continue;
        *singular = false;
        OptJobInVar &in = job->inVars[i];
        in.trialVal = m->centre[i] + h;
        bool ok = OPK_sim(job) && read_values(job, m, upper);
        in.trialVal = m->centre[i] - h;
        ok = ok && OPK_sim(job) && read_values(job, m, lower);
        in.trialVal = m->centre[i];
        if (!ok) {
            OPK_free(lower);
            return false;
        }
        for (int k = 0; k < c; ++k) {
            double f0 = m->constant[k];
            double a = (upper[k] + lower[k] - 2 * f0) / (2 * h * h);
            double b = (upper[k] - lower[k]) / (2 * h);
            if (!std::isfinite(a) || !std::isfinite(b))
                *singular = true;
            m->quadratic[(long)k * n + i] = a;
            m->linear[(long)k * n + i] = b;
        }
    }
    OPK_free(lower);
    for (int k = 0; k < c; ++k)
        if (!std::isfinite(m->constant[k]))
            *singular = true;
    return true;
}

void evaluate(const OptJob *job, MfpModel *m)
{
    int n = m->variables;
    for (int k = 0; k < m->components; ++k) {
        double v = m->constant[k];
        for (int i = 0; i < n; ++i) {
            if (!(m->step[i] > 0))
                continue;
            double d = job->inVars[i].trialVal - m->centre[i];
            v += m->linear[(long)k * n + i] * d + m->quadratic[(long)k * n + i] * d * d;
        }
        m->predictions[k] = v;
    }
}

// The trial's outcome on the model: each residual's first value that breaks
// its bound adds its violation (a one-value residual counts 1); above 0 the
// trial fails.
double model_error(OptJob *job, const MfpModel *m)
{
    double error = 0;
    for (int k = 0; k < m->components; ++k) {
        int r = m->residual[k];
        const MeasRecord *block = value_block(job, r);
        double p = m->predictions[k], bound = block->bound;
        double violation = block->sense == 0 ? bound - p : block->sense == 1 ? p - bound : std::abs(p - bound);
        bool broken = block->sense == 2 ? p != bound : violation > 0;
        if (!broken)
            continue;
        error += job->resids[r].type == 20 ? 1.0 : violation;
        // The rest of this residual's values are not looked at.
        while (k + 1 < m->components && m->residual[k + 1] == r)
            ++k;
    }
    return error;
}

// Writes a list of values, five to a line.
void write_list(opk_internal::ReportFile &report, const char *heading, const double *values, int count)
{
    report.print("%s", heading);
    for (int k = 0; k < count; ++k)
        report.print(k % 5 == 0 ? "\n\t%.17g" : "\t%.17g", values[k]);
}

// The model against the simulator, for a check by eye: seven points along
// each modelled variable (the fitted three among them) and twenty Monte Carlo
// trials, the model's value and the simulated one of every goal value.
bool write_dump(OptJob *job, MfpModel *m)
{
    if (dump_path.empty())
        return true;
    opk_internal::ReportFile report;
    if (!report.open(dump_path))
        return false;
    double *simulated = static_cast<double *>(OPK_alloc(m->components, sizeof(double)));
    if (!simulated)
        return false;
    auto compare = [&](const char *heading) {
        evaluate(job, m);
        if (!OPK_sim(job) || !read_values(job, m, simulated))
            return false;
        write_list(report, heading, m->predictions, m->components);
        write_list(report, "\nSIM Results:", simulated, m->components);
        report.print("\n");
        return true;
    };
    report.print("\n  Turbo Shadow Model test in progress...\n\n");
    bool ok = true;
    set_trial(job, m);
    for (int i = 0; ok && i < m->variables; ++i) {
        if (!(m->step[i] > 0))
            continue;
        report.print("Var Index: %d, Nom. Val = %.17g\n", i, m->centre[i]);
        for (int j = 0; ok && j < 7; ++j) {
            double v = m->centre[i] - m->step[i] + j * (2 * m->step[i] / 6);
            report.print("Var Index: %d, Test Val(%d) = %.17g\n", i + 1, j + 1, v);
            job->inVars[i].trialVal = v;
            ok = compare("\nMFP Results:");
            job->inVars[i].trialVal = m->centre[i];
        }
    }
    report.print("\nMonte Carlo Test...\n\n");
    for (int t = 1; ok && t <= 20; ++t) {
        report.print("\nTrial #%d\nVar Values:", t);
        for (int i = 0; i < job->numInVars; ++i) {
            OptJobInVar &in = job->inVars[i];
            in.sampleVal = in.trialVal = in.rngFn ? in.rngFn(&in) : in.nominal;
            report.print(i % 5 == 0 ? "\n  %.17g" : "\t%.17g", in.trialVal);
        }
        report.print("\n");
        ok = compare("\nMFP Results:");
    }
    OPK_free(simulated);
    return report.close() && ok;
}

} // namespace

void OPK_set_mfp_dump_path(const char *path) { dump_path = path ? path : ""; }
namespace {

// A centring trial judged on the model.
int model_trial(OptJob *job, void *context)
{
    auto *m = static_cast<MfpModel *>(context);
    evaluate(job, m);
    double error = model_error(job, m);
    if (job->jobState->hasTuneVars == 1 && (error > 0 || job->maxTuneMode == 1) &&
        !opk_internal::tune_with_tuning_residuals(job, error))
        return -1;
    return error > 0 ? 0 : 1;
}

// The fit after the design moved: gaussian and uniform variables take
// their centre and step from their moved distributions; false on a failed
// simulation, `*singular` as for the first fit.
bool refit(OptJob *job, MfpModel *m, bool *singular)
{
    for (int i = 0; i < m->variables; ++i) {
        const OptJobInVar &in = job->inVars[i];
        if (in.kind == kOpkGauss || in.kind == kOpkUniform)
            centre_and_step(in, &m->centre[i], &m->step[i]);
    }
    return fit(job, m, singular);
}

const char *const kSingularCentringNote =
    "the MFP model of the yield cannot be fitted (no statistical variable it can step, or responses that are not "
    "numbers): the design is centred by plain Monte Carlo";

constexpr int kFirstCentringSample = 1000;

} // namespace

void reinit_mfp()
{
    opk_internal::set_model_note(nullptr);
    dump_path.clear();
}

int mfp_yield(OptJob *job)
{
    OptJobState *s = job->jobState;
    const OpkSimulatorSide &side = opk_internal::simulator();
    opk_internal::set_model_note(nullptr);
    MfpModel *m = init_model(job);
    if (!m)
        return 0;
    if (s->resumeFlag != 1) {
        bool singular = true;
        if (!fit(job, m, &singular))
            return 0;
        if (singular) {
            // Nothing to model with (no variable the model can step) or a
            // fit that is not a number: the yield is counted by simulation.
            opk_internal::set_model_note("the MFP model of the yield cannot be fitted (no statistical variable it can step, or "
                        "responses that are not numbers): the yield is estimated by plain Monte Carlo");
            s->algState = nullptr;
            return mc_sim(job);
        }
        if (!write_dump(job, m)) {
            OPK_put_status_string(kOpkProcessingError);
            return 0;
        }
    }
    while (s->iterCount < s->iterLimit) {
        if (!hook_answer(side.DoB4Iter))
            return 0;
        for (int i = 0; i < job->numInVars; ++i) {
            OptJobInVar &in = job->inVars[i];
            in.sampleVal = in.trialVal = in.rngFn ? in.rngFn(&in) : in.nominal;
        }
        evaluate(job, m);
        ++s->iterCount;
        s->trialCount = s->iterCount;
        double error = model_error(job, m);
        if (!opk_internal::set_history(s, s->iterCount, error))
            return 0;
        if (error > 0)
            ++s->numFail;
        else
            ++s->numPass;
        // Tuning is done on the circuit: the model judged the trial.
        if (s->hasTuneVars == 1 && (error > 0 || job->maxTuneMode == 1) &&
            !opk_internal::tune_with_tuning_residuals(job, error))
            return 0;
        s->yield = s->numPass * 100.0 / s->iterCount;
        if (!hook_answer(side.DoAftIter) || !hook_answer(side.DoAftTrial))
            return 0;
    }
    s->resumeFlag = 1;
    s->seed = (int)RNG_GetSeed();
    return 1;
}

int mfp_center(OptJob *job)
{
    OptJobState *s = job->jobState;
    const OpkSimulatorSide &side = opk_internal::simulator();
    opk_internal::set_model_note(nullptr);
    MfpModel *m = init_model(job);
    if (!m)
        return 0;
    if (!m->centring && !(m->centring = opk_internal::new_centring_state(job, kFirstCentringSample)))
        return 0;
    opk_internal::CentringState *c = m->centring;
    auto fall_back = [&]() {
        opk_internal::set_model_note(kSingularCentringNote);
        s->algState = nullptr;
        return dc_mc(job);
    };
    bool singular = true;
    if (!fit(job, m, &singular))
        return 0;
    if (singular)
        return fall_back();
    if (!opk_internal::centring_run(job, c, model_trial, m))
        return 0;
    double previous = c->curYield;
    int better = 0, worse = 0;
    for (;;) {
        if (c->curYield == 100 || c->curYield == 0 || s->iterCount >= s->iterLimit ||
            c->runsWithoutImprovement >= opk_internal::kRunsWithoutImprovement)
            break;
        if (!hook_answer(side.DoB4Iter))
            return 0;
        if (!c->newSample) {
            opk_internal::move_nominals(job, c);
            opk_internal::adopt_nominals(job);
            if (!refit(job, m, &singular))
                return 0;
            if (singular)
                return fall_back();
        }
        if (!opk_internal::centring_run(job, c, model_trial, m))
            return 0;
        if (c->curYield >= previous) {
            ++s->iterCount;
            for (int i = 0; i < job->numInVars; ++i) {
                OptJobInVar &in = job->inVars[i];
                if (side.PutInVar)
                    side.PutInVar(in.simInVar, &in.nominal);
                in.bestVal = in.nominal;
            }
            if (++better > 3) {
                better = 0;
                c->stepDivisor *= 0.95;
            }
            worse = 0;
            c->newSample = 0;
            c->runsWithoutImprovement = 0;
            if (!hook_answer(side.DoAftImprove))
                return 0;
        } else {
            if (++worse > 2) {
                worse = 0;
                c->stepDivisor *= 1.5;
            }
            better = 0;
            c->newSample = 1;
            ++c->runsWithoutImprovement;
        }
        previous = c->curYield;
        if (!hook_answer(side.DoAftIter))
            return 0;
    }
    s->seed = (int)RNG_GetSeed();
    return 1;
}
