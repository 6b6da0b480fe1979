// The analysis loads of the MextramBJT kind: DC with the Newton-step limiter,
// the piecewise-linear pass, the operating point and its report, AC, the
// transient load with its seven charges, harmonic balance, linear noise and
// the safe-operating-area warnings. Every entry stamps from EvaluateMBJT.
#include <cmath>
#include <complex>
#include <cstring>

#include "admin/load_context.h"
#include "devices/compact/compact.h"
#include "devices/compact/mbjt.h"
#include "devices/env_noise.h"
#include "devices/devices.h"
#include "devices/fm_noise.h"
#include "devices/junction/junction.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "sparse/sparse.h"
#include "devices/limiting.h"
#include "tran/tran.h"

namespace devices::mbjt {

namespace {

// The sums the branch table loads.
struct Branches {
    double Ib2e1, Ib1c1, Ibc1;
};
inline Branches sums(const Results &r) { return {r.Ib1 + r.Ib2, r.Iex + r.Isub + r.Ib3, r.XIex + r.XIsub}; }

// The static currents of the branch table into the right-hand side and the
// current scale (each branch leaves its first node and enters its second).
void add_branch_currents(const Instance *d, const Results &r, double *rhs, double *scale)
{
    const Branches b = sums(r);
    add_dc_current(rhs, scale, d->nodeC2, d->nodeE1, r.In);
    add_dc_current(rhs, scale, d->nodeC1, d->nodeC2, r.Iepi);
    add_dc_current(rhs, scale, d->nodeB2, d->nodeE1, b.Ib2e1);
    add_dc_current(rhs, scale, d->nodeB2, d->nodeC2, -r.Iavl);
    add_dc_current(rhs, scale, d->nodeB1, d->nodeB2, r.Ib1b2);
    add_dc_current(rhs, scale, d->nodeB1, d->nodeE1, r.Ib1s);
    add_dc_current(rhs, scale, d->nodeC1, d->nodeS, r.Isubtot);
    add_dc_current(rhs, scale, d->nodeB1, d->nodeC1, b.Ib1c1);
    add_dc_current(rhs, scale, d->nodeB, d->nodeC1, b.Ibc1);
}

// Every branch of add_branch_currents is a junction, the transport or the
// epilayer current: its two nodes carry nonlinear elements. The series
// resistances' outer nodes stay unmarked.
void mark_branch_nodes(const Instance *d, int *marks)
{
    const int pairs[][2] = {{d->nodeC2, d->nodeE1}, {d->nodeC1, d->nodeC2}, {d->nodeB2, d->nodeE1},
                            {d->nodeB2, d->nodeC2}, {d->nodeB1, d->nodeB2}, {d->nodeB1, d->nodeE1},
                            {d->nodeC1, d->nodeS},  {d->nodeB1, d->nodeC1}, {d->nodeB, d->nodeC1}};
    for (const auto &pair : pairs)
        junction_mark_nonlinear(marks, pair[0], pair[1]);
}

// The three series resistances, linear: their currents at x and their
// conductances.
void add_series(const Instance *d, const double *x, double *rhs, double *scale, bool load_matrix)
{
    if (d->madeRcc) {
        add_dc_current(rhs, scale, d->nodeC1, d->nodeC, d->Gcc * (x[d->nodeC1] - x[d->nodeC]));
        if (load_matrix)
            load_template(d->tmplGcc, d->Gcc);
    }
    if (d->madeRe) {
        add_dc_current(rhs, scale, d->nodeE1, d->nodeE, d->Ge * (x[d->nodeE1] - x[d->nodeE]));
        if (load_matrix)
            load_template(d->tmplGe, d->Ge);
    }
    if (d->madeRbc) {
        add_dc_current(rhs, scale, d->nodeB1, d->nodeB, d->Gbc * (x[d->nodeB1] - x[d->nodeB]));
        if (load_matrix)
            load_template(d->tmplGbc, d->Gbc);
    }
}

// The 20 conductive derivatives into their templates (from an evaluation or
// from the instance's stored values: both hold the same names).
template <typename Values> void load_conductances(Instance *d, const Values &g)
{
    load_template(d->tmplGx, g.Gx);
    load_template(d->tmplGy, g.Gy);
    load_template(d->tmplGz, g.Gz);
    load_template(d->tmplGrcvx, g.Grcvx);
    load_template(d->tmplGrcvy, g.Grcvy);
    load_template(d->tmplGrcvz, g.Grcvz);
    load_template(d->tmplGpi, g.Gpi);
    load_template(d->tmplGmux, g.Gmux);
    load_template(d->tmplGmuy, g.Gmuy);
    load_template(d->tmplGmuz, g.Gmuz);
    load_template(d->tmplGbv, g.Gbv);
    load_template(d->tmplGrbvx, g.Grbvx);
    load_template(d->tmplGrbvy, g.Grbvy);
    load_template(d->tmplGrbvz, g.Grbvz);
    load_template(d->tmplSgpi, g.Sgpi);
    load_template(d->tmplGpnp, g.Gpnp);
    load_template(d->tmplXgpnp, g.Xgpnp);
    load_template(d->tmplGsub, g.Gsub);
    load_template(d->tmplGmuex, g.Gmuex);
    load_template(d->tmplXgmuex, g.Xgmuex);
}

void evaluate(const Bias &v, Results *r, Instance *d, const Model *m) { EvaluateMBJT(v, r, d, m); }

void set_terminal_currents(Instance *d, const Results &r)
{
    const Branches b = sums(r);
    d->ib = b.Ibc1 + b.Ib1c1 + r.Ib1b2 + r.Ib1s;
    d->ic = r.Iepi - b.Ib1c1 - b.Ibc1 + r.Isubtot;
    d->ie = -r.Iepi - r.Ib1s - r.Ib1b2;
}

} // namespace

void store_small_signal(Instance *d, const Results &r)
{
    double *to = &d->Gx;
    const double *from = &r.Gx;
    static_assert(offsetof(Instance, Xcbcex) - offsetof(Instance, Gx) == 31 * sizeof(double));
    for (int k = 0; k < 32; ++k)
        to[k] = from[k];
}

int MBJTsOpPoint(ModelKnot *first)
{
    const double *x = gCircuit ? gCircuit->Solution : nullptr;
    if (!x)
        return 0;
    for_each_mbjt(first, [&](InstKnot *, Instance *d, Model *m) {
        Results r;
        evaluate(bias_at(d, x), &r, d, m);
        store_small_signal(d, r);
    });
    return 0;
}

namespace {

// Within one Newton solve nothing the evaluation reads changes but the node
// voltages: an instance whose voltages are those of its last evaluation in
// the same solve takes its results again (most of a large circuit's do from
// one iteration to the next).
void evaluate_repeating(const Bias &v, Results *r, Instance *d, const Model *m, unsigned long long epoch)
{
    if (epoch != 0 && d->repeatEpoch == epoch && std::memcmp(d->repeatBias, v.v, sizeof v.v) == 0) {
        std::memcpy(r, d->repeatResults, sizeof *r);
        return;
    }
    evaluate(v, r, d, m);
    d->repeatEpoch = epoch;
    std::memcpy(d->repeatBias, v.v, sizeof v.v);
    std::memcpy(d->repeatResults, r, sizeof *r);
}

} // namespace

int DC_LoadMBJTs(ModelKnot *first, int load_matrix)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        const unsigned long long epoch = load_context()->repeat_epoch;
        int *marks = load_context()->nonlinear_marks;
        for_each_mbjt(first, [&](InstKnot *, Instance *d, Model *m) {
            Results r;
            evaluate_repeating(bias_at(d, x), &r, d, m, epoch);
            add_branch_currents(d, r, rhs, scale);
            mark_branch_nodes(d, marks);
            set_terminal_currents(d, r);
            if (load_matrix)
                load_conductances(d, r);
            add_series(d, x, rhs, scale, load_matrix != 0);
            rhs[0] = scale[0] = 0;
        });
        return 0;
    });
}

// The fixed voltages of the piecewise-linear start in each region.
constexpr double kRegionBias[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {-0.5151066, -0.77221487, -0.78234814, -1.73481623e-10, -0.5151066, -0.78234814, -0.79772937, 0.00227062688},
    {0.90034139, -0.80358113, 6.8178192, 0.0116988234, 0.91204022, 6.8061203, 6.7909753, 9.7946971},
};

int pwl_load(ModelKnot *first, int pass)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        int changes = 0;
        for_each_mbjt(first, [&](InstKnot *, Instance *d, Model *m) {
            Bias v;
            if (pass == 2 || (pass == 1 && !d->regionGiven)) {
                v = bias_at(d, x);
                const double s = m->pnp ? -1 : 1, Vt = 1 / d->tempData->invVt;
                changes += update_junction_region(&d->region, 1, s * v.v[0], Vt);
                changes += update_junction_region(&d->region, 2, -s * v.v[1], Vt);
            } else {
                // Regions outside 1 to 3 are refused at creation; one that got
                // here anyway takes the zero-bias row.
                const int region = d->region >= 1 && d->region <= 3 ? d->region : 1;
                for (int k = 0; k < 8; ++k)
                    v.v[k] = kRegionBias[region][k];
            }
            Results r;
            evaluate(v, &r, d, m);
            store_small_signal(d, r);
            add_branch_currents(d, r, rhs, scale);
            load_conductances(d, *d);
            add_series(d, x, rhs, scale, true);
            rhs[0] = scale[0] = 0;
        });
        return changes;
    });
}

// The slot takes no pass: it keeps the regions the netlist gave, as the
// first pass does.
int PWL_LoadMBJTs(ModelKnot *first)
{
    pwl_load(first, 1);
    return 0;
}

namespace {

// Rewrites the node updates so that dx[p] - dx[n] = dl, keeping the update
// of the node that already agrees with the limited step.
void write_update(double *dx, int p, int n, double dl)
{
    if (p == 0) {
        dx[n] = -dl;
        return;
    }
    if (n == 0) {
        dx[p] = dl;
        return;
    }
    const double h = dl / 2;
    if (dl >= 0) {
        if (dx[n] >= -h)
            dx[p] = dx[n] + dl;
        else if (dx[p] > h)
            dx[p] = h, dx[n] = -h;
        else
            dx[n] = dx[p] - dl;
    } else {
        if (dx[n] <= -h)
            dx[p] = dx[n] + dl;
        else if (dx[p] < h)
            dx[p] = h, dx[n] = -h;
        else
            dx[n] = dx[p] - dl;
    }
}

} // namespace

int MBJT_DC_Limiting(ModelKnot *first)
{
    double *x = device_dc_solution(), *dx = load_context()->newton_update;
    if (!x || !dx)
        return 0;
    int limited = 0;
    for_each_mbjt(first, [&](InstKnot *, Instance *d, Model *m) {
        const double s = m->pnp ? -1 : 1;
        auto junction = [&](int p, int n, double floor, double stop) {
            const double v = s * (x[p] - x[n]), step = s * (dx[p] - dx[n]);
            double dl;
            if (v > floor) {
                if (step > 0.05)
                    dl = 0.0499;
                else if (step < -0.05)
                    dl = -0.0499;
                else
                    return;
            } else if (v + step > stop) {
                dl = stop - v - 0.0001;
            } else {
                return;
            }
            ++limited;
            write_update(dx, p, n, s * dl);
            dx[0] = 0;
        };
        junction(d->nodeB2, d->nodeE1, -180.2288, -180.1788);
        junction(d->nodeB2, d->nodeC2, -360.4576, -360.4076);
    });
    return limited;
}

int AC_LoadMBJTs(ModelKnot *first)
{
    const double w = device_omega();
    for (ModelKnot *knot = first; knot; knot = knot->next) {
        Model *m = knot->model_data ? model_of(knot) : nullptr;
        if (!m)
            continue;
        ModelKnot single = *knot;
        single.next = nullptr;
        if (m->acStaleMask & 0x1E)
            MBJTsOpPoint(&single);
        for_each_mbjt(&single, [&](InstKnot *, Instance *d, Model *) {
            load_template(d->tmplGx, d->Gx);
            load_template(d->tmplGy, d->Gy);
            load_template(d->tmplGz, d->Gz);
            load_template(d->tmplGrcvx, d->Grcvx);
            load_template(d->tmplGrcvy, d->Grcvy);
            load_template(d->tmplGrcvz, d->Grcvz);
            load_template_complex(d->tmplGpi, d->Gpi, w * d->Cbex);
            load_template_complex(d->tmplCbey, 0, w * d->Cbey);
            load_template_complex(d->tmplCbez, 0, w * d->Cbez);
            load_template_complex(d->tmplGmux, d->Gmux, w * d->Cbcx);
            load_template_complex(d->tmplGmuy, d->Gmuy, w * d->Cbcy);
            load_template_complex(d->tmplGmuz, d->Gmuz, w * d->Cbcz);
            load_template_complex(d->tmplGbv, d->Gbv, w * d->Cb1b2);
            load_template_complex(d->tmplGrbvx, d->Grbvx, w * d->Cb1b2x);
            load_template(d->tmplGrbvy, d->Grbvy);
            load_template(d->tmplGrbvz, d->Grbvz);
            load_template(d->tmplSgpi, d->Sgpi);
            load_template_complex(d->tmplScte, 0, w * d->Scte);
            load_template_complex(d->tmplGsub, d->Gsub, w * d->Cts);
            load_template(d->tmplGpnp, d->Gpnp);
            load_template(d->tmplXgpnp, d->Xgpnp);
            load_template_complex(d->tmplGmuex, d->Gmuex, w * d->Cbcex);
            load_template_complex(d->tmplXgmuex, d->Xgmuex, w * d->Xcbcex);
            if (d->madeRcc)
                load_template(d->tmplGcc, d->Gcc);
            if (d->madeRe)
                load_template(d->tmplGe, d->Ge);
            if (d->madeRbc)
                load_template(d->tmplGbc, d->Gbc);
        });
        m->acStaleMask = 0;
    }
    return 0;
}

// ---- Operating-point report ----------------------------------------------------------

namespace {

const char *const MBjtDcopNames[] = {
    "Ic", "Ib", "Ie", "Is", "Power", "dIc2e1_dVb2e1", "Gb2e1", "Gb1b2", "Gb1c1", "Gbc1", "Gb2c2", "Cb2e1", "Cb2c2",
    "Gb1e1", "Gc1s", "dIc2e1_dVb2c2", "dIc2e1_dVb2c1", "dIc1c2_dVb2e1", "dIc1c2_dVb2c2", "dIc1c2_dVb2c1",
    "dIb2c2_dVb2e1", "dIb2c2_dVb2c1", "dIb1b2_dVb2e1", "dIb1b2_dVb2c2", "dIb1b2_dVb2c1", "dIc1s_dVb1c1",
    "dIc1s_dVbc1", "Cb1b2", "Cc1s", "Cb1c1", "Cbc1", "dQb2e1_dVb2c2", "dQb2e1_dVb2c1", "dQc2b2_dVb2e1",
    "dQb2c2_dVb2c1", "dQb1b2_dVb2e1", "dQb1e1_dVb2e1", "Vbe", "Vbc", "Vce"};
static_assert(std::size(MBjtDcopNames) == 40);

void dcopLoadMBjt(ModelKnot *knot, InstKnot *instance, int level, const double *x, double *values)
{
    if (!knot || !instance || level < 1 || level > 4 || !knot->model_data || !instance->instance_data)
        return;
    Model *m = model_of(knot);
    Instance *d = instance_of(instance);
    if (!d->tempData)
        return;
    Results r;
    EvaluateMBJT(bias_at(d, x), &r, d, m);
    const Branches b = sums(r);
    const double Ib = b.Ibc1 + b.Ib1c1 + r.Ib1b2 + r.Ib1s, Ic = r.Iepi - b.Ib1c1 - b.Ibc1 + r.Isubtot;
    const double Ie = -r.Iepi - r.Ib1s - r.Ib1b2, Is = -r.Isubtot;
    const double VE = x[d->nodeE];
    const double all[40] = {
        Ic, Ib, Ie, Is, Is * (x[d->nodeS] - VE) + Ic * (x[d->nodeC] - VE) + Ib * (x[d->nodeB] - VE),
        r.Gx, r.Gpi, r.Gbv, r.Gmuex, r.Xgmuex, r.Gmuy, r.Cbex, r.Cbcy, r.Sgpi, r.Gsub, r.Gy, r.Gz, r.Grcvx,
        r.Grcvy, r.Grcvz, -r.Gmux, -r.Gmuz, r.Grbvx, r.Grbvy, r.Grbvz, r.Gpnp, r.Xgpnp, r.Cb1b2, r.Cts, r.Cbcex,
        r.Xcbcex, r.Cbey, r.Cbez, r.Cbcx, -r.Cbcz, r.Cb1b2x, r.Scte, x[d->nodeB] - VE, x[d->nodeB] - x[d->nodeC],
        x[d->nodeC] - VE};
    static const int counts[5] = {0, 4, 11, 13, 40};
    for (int k = 0; k < counts[level]; ++k)
        values[k] = all[k];
}

} // namespace

DcopDevDescriptor MBjtDcopDevDescriptor = {{40, 13, 11, 4}, MBjtDcopNames, dcopLoadMBjt};

// ---- Transient ----------------------------------------------------------------------------

namespace {

int tran2_setup_mbjts(ModelKnot *first, Tran2Data *tran)
{
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *, Model *, Instance *d) {
        d->tranStateIndex = tran->n_charge_states;
        tran->n_charge_states += 7;
        d->lastVbe = d->lastVbc = NAN;
    });
    return 0;
}

// A time step's Newton iterations move the two intrinsic junctions at most
// logarithmically above their critical voltages, against the previous
// iteration: without it a fast edge through a coupling capacitor sends the
// exponentials to kilovolts and the matrix to singular. The limited
// voltages are written into the internal nodes (C2 always is one; E1 when
// the model has Re), so the load evaluates at the point it stamps.
bool limit_junctions(Instance *d, const Model *m, double *x)
{
    const double s = m->pnp ? -1 : 1, Vt = 1 / d->tempData->invVt;
    double vbe = s * (x[d->nodeB2] - x[d->nodeE1]), vbc = s * (x[d->nodeB2] - x[d->nodeC2]);
    const double vcrit = d->isA > 0 ? Vt * std::log(Vt / (1.4142135623730951 * d->isA)) : 0;
    bool limited = false;
    if (d->madeRe && std::isfinite(d->lastVbe) && tran_pnjlim(&vbe, d->lastVbe, Vt, vcrit)) {
        x[d->nodeE1] = x[d->nodeB2] - s * vbe;
        limited = true;
    }
    if (std::isfinite(d->lastVbc) && tran_pnjlim(&vbc, d->lastVbc, Vt, vcrit)) {
        x[d->nodeC2] = x[d->nodeB2] - s * vbc;
        limited = true;
    }
    d->lastVbe = vbe;
    d->lastVbc = vbc;
    return limited;
}

int tran2_load_mbjts(ModelKnot *first, Tran2Data *tran)
{
    double *x = tran->x;
    double *rhs = tran->rhs, *scale = tran->abs_rhs;
    const bool J = tran->load_matrix != 0;
    const double coef = tran->coef[1];
    for_each_mbjt(first, [&](InstKnot *, Instance *d, Model *m) {
        if (limit_junctions(d, m, x) && gCircuit)
            ++gCircuit->LimitingCount;
        Results r;
        evaluate(bias_at(d, x), &r, d, m);
        add_branch_currents(d, r, rhs, scale);
        if (J)
            load_conductances(d, r);
        if (tran->time > 0) {
            const int s = d->tranStateIndex;
            double g = 0;
            add_dc_current(rhs, scale, d->nodeB2, d->nodeE1, tran_integrate(tran, s, r.Qb2e1, 0, &g));
            add_dc_current(rhs, scale, d->nodeB2, d->nodeC2, tran_integrate(tran, s + 1, r.Qb2c2, 0, &g));
            add_dc_current(rhs, scale, d->nodeB1, d->nodeB2, tran_integrate(tran, s + 2, r.Qb1b2, 0, &g));
            if (J) {
                load_template(d->tmplGpi, coef * r.Cbex);
                load_template(d->tmplCbey, coef * r.Cbey);
                load_template(d->tmplCbez, coef * r.Cbez);
                load_template(d->tmplGmux, coef * r.Cbcx);
                load_template(d->tmplGmuy, coef * r.Cbcy);
                load_template(d->tmplGmuz, coef * r.Cbcz);
                load_template(d->tmplGbv, coef * r.Cb1b2);
                load_template(d->tmplGrbvx, coef * r.Cb1b2x);
            }
            add_dc_current(rhs, scale, d->nodeB1, d->nodeE1, tran_integrate(tran, s + 3, r.Qb1e1, r.Scte, &g));
            if (J)
                load_template(d->tmplScte, g);
            add_dc_current(rhs, scale, d->nodeB1, d->nodeC1, tran_integrate(tran, s + 4, r.Qb1c1, r.Cbcex, &g));
            if (J)
                load_template(d->tmplGmuex, g);
            add_dc_current(rhs, scale, d->nodeB, d->nodeC1, tran_integrate(tran, s + 5, r.Qbc1, r.Xcbcex, &g));
            if (J)
                load_template(d->tmplXgmuex, g);
            add_dc_current(rhs, scale, d->nodeC1, d->nodeS, tran_integrate(tran, s + 6, r.Qc1s, r.Cts, &g));
            if (J)
                load_template(d->tmplGsub, g);
        }
        add_series(d, x, rhs, scale, J);
        rhs[0] = scale[0] = 0;
    });
    return 0;
}

} // namespace

TranDescriptor MBJT_TranDescriptor = {.state_count = 7, .SetUp = tran2_setup_mbjts, .Load = tran2_load_mbjts};

// ---- Harmonic balance -------------------------------------------------------------------

namespace {
void envelope_noise(Instance *d, const Model *m, int N);
} // namespace

int SpectralLoadMBJTs(ModelKnot *first, int load_matrix, int full)
{
    int status = 0;
    constexpr int kResults = 52;
    for_each_mbjt(first, [&](InstKnot *, Instance *d, Model *m) {
        if (status)
            return;
        SpectralSamples samples(d->nonlinearMode);
        double *W[kResults + 3];
        for (int i = 0; i < kResults + 3; ++i)
            W[i] = spectral_work(i);
        for (int k = samples.count() - 1; k >= 0; --k) {
            const Bias v = bias_of(d, [&](int node) { return samples.at(node, k); });
            Results r;
            EvaluateMBJT(v, &r, d, m);
            r.Iavl = -r.Iavl;
            const double *values = &r.In;
            for (int i = 0; i < kResults; ++i)
                W[i][k] = values[i];
            const Branches b = sums(r);
            W[kResults][k] = b.Ib2e1;
            W[kResults + 1][k] = b.Ib1c1;
            W[kResults + 2][k] = b.Ibc1;
        }
        // Index of each result in the work arrays.
        enum {
            In, Ib1, Ib2, Iavl, Ib1b2, Ib1s, Iepi, Iex, Isub, Ib3, XIex, XIsub, Isubtot, Qb2e1, Qb2c2, Qb1b2, Qb1e1,
            Qb1c1, Qbc1, Qc1s, Gx, Gy, Gz, Grcvx, Grcvy, Grcvz, Cbex, Cbey, Cbez, Gpi, Gmux, Gmuy, Gmuz, Cbcx, Cbcy,
            Cbcz, Gbv, Grbvx, Grbvy, Grbvz, Cb1b2, Cb1b2x, Sgpi, Scte, Gpnp, Xgpnp, Gsub, Cts, Gmuex, Cbcex, Xgmuex,
            Xcbcex, Ib2e1, Ib1c1, Ibc1
        };
        const int C = d->nodeC, C1 = d->nodeC1, C2 = d->nodeC2, B = d->nodeB, B1 = d->nodeB1, B2 = d->nodeB2,
                  E = d->nodeE, E1 = d->nodeE1, S = d->nodeS;
        const int Jm = load_matrix, F = full;
        if (d->noiseOn && envelope_noise_draw())
            envelope_noise(d, m, samples.fft_size());
        int e = 0;
        e |= spbNonlinearResistor(&d->tmplGx, C2, E1, B2, E1, W[In], W[Gx], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGy, C2, E1, B2, C2, nullptr, W[Gy], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGz, C2, E1, B2, C1, nullptr, W[Gz], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGrcvx, C1, C2, B2, E1, W[Iepi], W[Grcvx], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGrcvy, C1, C2, B2, C2, nullptr, W[Grcvy], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGrcvz, C1, C2, B2, C1, nullptr, W[Grcvz], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGpi, B2, E1, B2, E1, W[Ib2e1], W[Gpi], Jm, F);
        e |= spbNonlinearCapacitor(&d->tmplGpi, B2, E1, B2, E1, W[Qb2e1], W[Cbex], Jm, F);
        e |= spbNonlinearCapacitor(&d->tmplCbey, B2, E1, B2, C2, nullptr, W[Cbey], Jm, F);
        e |= spbNonlinearCapacitor(&d->tmplCbez, B2, E1, B2, C1, nullptr, W[Cbez], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGmux, B2, C2, B2, E1, W[Iavl], W[Gmux], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGmuy, B2, C2, B2, C2, nullptr, W[Gmuy], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGmuz, B2, C2, B2, C1, nullptr, W[Gmuz], Jm, F);
        e |= spbNonlinearCapacitor(&d->tmplGmux, B2, C2, B2, E1, W[Qb2c2], W[Cbcx], Jm, F);
        e |= spbNonlinearCapacitor(&d->tmplGmuy, B2, C2, B2, C2, nullptr, W[Cbcy], Jm, F);
        e |= spbNonlinearCapacitor(&d->tmplGmuz, B2, C2, B2, C1, nullptr, W[Cbcz], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGbv, B1, B2, B1, B2, W[Ib1b2], W[Gbv], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGrbvx, B1, B2, B2, E1, nullptr, W[Grbvx], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGrbvy, B1, B2, B2, C2, nullptr, W[Grbvy], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGrbvz, B1, B2, B2, C1, nullptr, W[Grbvz], Jm, F);
        e |= spbNonlinearCapacitor(&d->tmplGbv, B1, B2, B1, B2, W[Qb1b2], W[Cb1b2], Jm, F);
        e |= spbNonlinearCapacitor(&d->tmplGrbvx, B1, B2, B2, E1, nullptr, W[Cb1b2x], Jm, F);
        e |= spbNonlinearResistor(&d->tmplSgpi, B1, E1, B1, E1, W[Ib1s], W[Sgpi], Jm, F);
        e |= spbNonlinearCapacitor(&d->tmplScte, B1, E1, B2, E1, W[Qb1e1], W[Scte], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGsub, C1, S, C1, S, W[Isubtot], W[Gsub], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGpnp, C1, S, B1, C1, nullptr, W[Gpnp], Jm, F);
        e |= spbNonlinearResistor(&d->tmplXgpnp, C1, S, B, C1, nullptr, W[Xgpnp], Jm, F);
        e |= spbNonlinearCapacitor(&d->tmplGsub, C1, S, C1, S, W[Qc1s], W[Cts], Jm, F);
        e |= spbNonlinearResistor(&d->tmplGmuex, B1, C1, B1, C1, W[Ib1c1], W[Gmuex], Jm, F);
        e |= spbNonlinearCapacitor(&d->tmplGmuex, B1, C1, B1, C1, W[Qb1c1], W[Cbcex], Jm, F);
        e |= spbNonlinearResistor(&d->tmplXgmuex, B, C1, B, C1, W[Ibc1], W[Xgmuex], Jm, F);
        e |= spbNonlinearCapacitor(&d->tmplXgmuex, B, C1, B, C1, W[Qbc1], W[Xcbcex], Jm, F);
        if (d->madeRcc)
            spbResistor(d->Gcc, &d->tmplGcc, C, C1, Jm);
        if (d->madeRe)
            spbResistor(d->Ge, &d->tmplGe, E, E1, Jm);
        if (d->madeRbc)
            spbResistor(d->Gbc, &d->tmplGbc, B, B1, Jm);
        status = e;
    });
    return status;
}

int SSSpectralLoadMBJTs(ModelKnot *first) { return SpectralLoadMBJTs(first, 1, 1); }

// ---- Noise -----------------------------------------------------------------------------------

int LinearNoise_MBJTs(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double *x = gCircuit ? gCircuit->Solution : nullptr;
    if (!x)
        return 0;
    const double f = device_omega() / 6.283185307179586;
    for_each_mbjt(first, [&](InstKnot *instance, Instance *d, Model *m) {
        if (!d->noiseOn)
            return;
        Results r;
        const Bias v = bias_at(d, x);
        EvaluateMBJT(v, &r, d, m);
        const double A = d->area, T = d->temp, kf = m->Kf, af = m->Af;
        auto flicker = [&](double I, double coefficient, double exponent) {
            return f > 0 && coefficient != 0 ? A * coefficient * std::pow(std::fabs(I) / A, exponent) / f : 0.0;
        };
        const double vb1b2 = (m->pnp ? -1 : 1) * v.v[3];
        compact::NoiseRow rows[9];
        int n = 0;
        rows[n++] = {"ice", d->nodeC2, d->nodeE1, kTwoCharge * std::fabs(r.In)};
        rows[n++] = {"ibe", d->nodeB2, d->nodeE1,
                     kTwoCharge * (std::fabs(r.Ib1) + std::fabs(r.Ib2)) + flicker(r.Ib1, kf, af) +
                         flicker(r.Ib2, m->Kfn, 2)};
        rows[n++] = {"ibesw", d->nodeB1, d->nodeE1, kTwoCharge * std::fabs(r.Ib1s) + flicker(r.Ib1s, kf, af)};
        rows[n++] = {"ibc", d->nodeB1, d->nodeC1,
                     kTwoCharge * (std::fabs(r.Iex) + std::fabs(r.Ib3)) + flicker(r.Iex, kf, af) +
                         flicker(r.Ib3, kf, af)};
        if (m->Exmod != 0)
            rows[n++] = {"ibcx", d->nodeB, d->nodeC1, kTwoCharge * std::fabs(r.XIex) + flicker(r.XIex, kf, af)};
        rows[n++] = {"rbv", d->nodeB1, d->nodeB2,
                     kBaseNoiseFactor * T * d->gb1b2 *
                         std::pow(2 * expdum(vb1b2 * d->tempData->invVt) + 1, 0.75)};
        if (d->madeRcc)
            rows[n++] = {"rcc", d->nodeC, d->nodeC1, kFourBoltzmann * T * d->Gcc};
        if (d->madeRe)
            rows[n++] = {"re", d->nodeE, d->nodeE1, kFourBoltzmann * T * d->Ge};
        if (d->madeRbc)
            rows[n++] = {"rbc", d->nodeB, d->nodeB1, kFourBoltzmann * T * d->Gbc};
        compact::add_noise_rows(transfer, correlation, count, instance, kKindName,
                                std::span<const compact::NoiseRow>(rows, (size_t)n));
    });
    return 0;
}

namespace {

// The noise sources of one instance at its large-signal state: each source's
// name, nodes and the modulation of its shot (or base-resistance) density.
enum Modulated { kIn, kIb1, kIb2, kIb1s, kIex, kIb3, kXIex, kRbv, kModulations };

struct PeriodSource {
    const char *name;
    int p, n;
    int shot[2];     // modulations of the shot density (-1: none)
    double strength; // of the modulated density
    double flicker;  // density times f, from the DC components
    double white;    // a stationary density (the series resistances)
};

// The instance evaluated over the period (once at its bias with Mode off):
// |I(t)| of every modulation, and the sources in the order of their names.
struct PeriodNoise {
    std::vector<double> w[kModulations];
    std::vector<PeriodSource> sources;
};

PeriodNoise period_noise(Instance *d, const Model *m)
{
    PeriodNoise out;
    {
        SpectralSamples samples(d->nonlinearMode);
        const int evaluated = samples.count();
        for (std::vector<double> &w : out.w)
            w.resize((size_t)evaluated);
        for (int k = 0; k < evaluated; ++k) {
            const Bias v = bias_of(d, [&](int node) { return samples.at(node, k); });
            Results r;
            EvaluateMBJT(v, &r, d, m);
            const double vb1b2 = (m->pnp ? -1 : 1) * v.v[3];
            const double values[kModulations] = {
                r.In, r.Ib1, r.Ib2, r.Ib1s, r.Iex, r.Ib3, r.XIex,
                d->gb1b2 * std::pow(2 * expdum(vb1b2 * d->tempData->invVt) + 1, 0.75)};
            for (int j = 0; j < kModulations; ++j)
                out.w[j][(size_t)k] = std::fabs(values[j]);
        }
    }
    auto mean = [&](int j) {
        double sum = 0;
        for (double x : out.w[j])
            sum += x;
        return out.w[j].empty() ? 0.0 : sum / (double)out.w[j].size();
    };
    const double A = d->area, T = d->temp, kf = m->Kf, af = m->Af;
    auto flicker = [&](int j, double coefficient, double exponent) {
        return coefficient != 0 ? A * coefficient * std::pow(mean(j) / A, exponent) : 0.0;
    };
    std::vector<PeriodSource> &s = out.sources;
    s.push_back({"ice", d->nodeC2, d->nodeE1, {kIn, -1}, kTwoCharge, 0, 0});
    s.push_back({"ibe", d->nodeB2, d->nodeE1, {kIb1, kIb2}, kTwoCharge, flicker(kIb1, kf, af) + flicker(kIb2, m->Kfn, 2),
                 0});
    s.push_back({"ibesw", d->nodeB1, d->nodeE1, {kIb1s, -1}, kTwoCharge, flicker(kIb1s, kf, af), 0});
    s.push_back({"ibc", d->nodeB1, d->nodeC1, {kIex, kIb3}, kTwoCharge, flicker(kIex, kf, af) + flicker(kIb3, kf, af),
                 0});
    if (m->Exmod != 0)
        s.push_back({"ibcx", d->nodeB, d->nodeC1, {kXIex, -1}, kTwoCharge, flicker(kXIex, kf, af), 0});
    s.push_back({"rbv", d->nodeB1, d->nodeB2, {kRbv, -1}, kBaseNoiseFactor * T, 0, 0});
    if (d->madeRcc)
        s.push_back({"rcc", d->nodeC, d->nodeC1, {-1, -1}, 0, 0, kFourBoltzmann * T * d->Gcc});
    if (d->madeRe)
        s.push_back({"re", d->nodeE, d->nodeE1, {-1, -1}, 0, 0, kFourBoltzmann * T * d->Ge});
    if (d->madeRbc)
        s.push_back({"rbc", d->nodeB, d->nodeB1, {-1, -1}, 0, 0, kFourBoltzmann * T * d->Gbc});
    return out;
}

// Envelope noise of one instance, N the circuit's FFT size: the sources of
// the harmonic-balance noise drawn over the period, each shot density
// following its modulation, the flicker terms (density times f) integrated
// over each band, the series resistances white.
void envelope_noise(Instance *d, const Model *m, int N)
{
    const PeriodNoise noise = period_noise(d, m);
    const int evaluated = (int)noise.w[0].size();
    for (const PeriodSource &src : noise.sources) {
        for (int j : src.shot)
            if (j >= 0)
                env_waveform_noise(noise.w[j].data(), src.strength, evaluated, N, src.p, src.n);
        if (src.flicker != 0.0)
            EnvFlickerBurst(src.p, src.n, src.flicker, 1.0, 0.0, 0.0);
        if (src.white != 0.0)
            spbLoadRHS_Noise(src.white, src.p, src.n);
    }
}

} // namespace

// Harmonic-balance noise: the shot sources follow |I(t)| over the period,
// which correlates the sidebands through their modulation's harmonics; the
// flicker terms act on the diagonal from the DC components; the series
// resistances are white.
int SpectralNoise_MBJTs(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int,
                        int)
{
    for_each_mbjt(first, [&](InstKnot *instance, Instance *d, Model *m) {
        if (!d->noiseOn)
            return;
        const PeriodNoise noise = period_noise(d, m);
        SS_Modulation w[kModulations];
        const int evaluated = (int)noise.w[0].size();
        for (int j = 0; j < kModulations; ++j) {
            for (int k = 0; k < evaluated; ++k)
                w[j][k] = noise.w[j][(size_t)k];
            w[j].transform(evaluated);
        }
        const int full = d->nonlinearMode ? 1 : 0;
        const std::vector<PeriodSource> &sources = noise.sources;
        add_named_noise(
            correlation, count, instance_path(instance), kKindName, (int)sources.size(),
            [&](int s) { return sources[(size_t)s].name; },
            [&](int i, int k, int s) {
                const PeriodSource &src = sources[(size_t)s];
                std::complex<double> c = 0.0;
                for (int j : src.shot)
                    if (j >= 0)
                        c += w[j].pair(adjoint, i, k, src.p, src.n, src.strength, full);
                if (src.flicker != 0 || src.white != 0)
                    c += sideband_diagonal(adjoint, i, k, src.p, src.n, [&](int band) {
                        const double f = sideband_hertz(band);
                        return src.white + (f != 0 ? src.flicker / f : 0.0);
                    });
                return c;
            });
    });
    return 0;
}

// An oscillator's phase noise: each shot source through the correlation of
// its current's harmonics with the sensitivity's, flicker at the offset
// through the DC sensitivity, the series resistances white.
int FM_Noise_MBJTs(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    for_each_mbjt(first, [&](InstKnot *instance, Instance *d, Model *m) {
        if (!d->noiseOn)
            return;
        const PeriodNoise noise = period_noise(d, m);
        std::vector<std::complex<double>> spectra[kModulations];
        for (int j = 0; j < kModulations; ++j)
            spectra[j] = fm_harmonics(noise.w[j], 2 * L - 1);
        const double f = std::fabs(offset);
        auto dc = [&](int node) { return node > 0 ? sensitivity[node][0].Re : 0.0; };
        const std::vector<PeriodSource> &sources = noise.sources;
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), kKindName, (int)sources.size(),
            [&](int s) { return sources[(size_t)s].name; },
            [&](int, int, int s) -> std::complex<double> {
                const PeriodSource &src = sources[(size_t)s];
                double c = 0;
                for (int j : src.shot)
                    if (j >= 0)
                        c += FM_Shot(sensitivity, src.p, src.n, spectra[j].data(), src.strength);
                if (src.flicker > 0 && f > 0) {
                    const double delta = dc(src.p) - dc(src.n);
                    c += (src.flicker / f) * delta * delta;
                }
                if (src.white != 0)
                    c += FM_Res(sensitivity, src.p, src.n, src.white);
                return c;
            });
        *total += sum.re;
    });
    return 0;
}

// ---- Safe operating area ----------------------------------------------------------------------

int StrangeMBJT_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    if (!x || !next_slot)
        return 0;
    compact::AreaReport report{kKindName, slots, next_slot};
    for_each_mbjt(first, [&](InstKnot *instance, Instance *d, Model *m) {
        if (!m->warnGiven || report.full())
            return;
        auto warn = [&](const char *condition) { report.warn(instance, condition); };
        const double s = m->pnp ? -1 : 1;
        const double Vbe = s * (x[d->nodeB2] - x[d->nodeE1]), Vbc = s * (x[d->nodeB2] - x[d->nodeC2]),
                     Vcs = s * (x[d->nodeC1] - x[d->nodeS]);
        // The collector-substrate junction is forward biased by a negative Vcs.
        compact::bipolar_junction_limits(*m, -Vcs, Vbe, Vbc, warn);
        if (!compact::bipolar_limits_currents(*m))
            return;
        Results r;
        const Bias v = bias_at(d, x);
        EvaluateMBJT(v, &r, d, m);
        const Branches b = sums(r);
        const double Ic = r.Iepi - b.Ib1c1 - b.Ibc1 + r.Isubtot;
        const double Vbb1 = x[d->nodeB] - x[d->nodeB1];
        const double Ib = b.Ibc1 + Vbb1 * (d->madeRbc ? d->Gbc : 0);
        auto sq = [](double a) { return a * a; };
        const double P = sq(x[d->nodeE] - x[d->nodeE1]) * (d->madeRe ? d->Ge : 0) +
                         std::fabs(r.In * (x[d->nodeE1] - x[d->nodeC2])) +
                         std::fabs(r.Iepi * (x[d->nodeC1] - x[d->nodeC2])) +
                         sq(x[d->nodeC] - x[d->nodeC1]) * (d->madeRcc ? d->Gcc : 0) + std::fabs(b.Ib2e1 * v.v[0]) +
                         std::fabs(r.Iavl * v.v[1]) + std::fabs(r.Ib1b2 * v.v[3]) + std::fabs(r.Ib1s * v.v[4]) +
                         sq(Vbb1) * (d->madeRbc ? d->Gbc : 0) + std::fabs(b.Ib1c1 * v.v[5]) +
                         std::fabs(b.Ibc1 * v.v[6]) + std::fabs(r.Isubtot * v.v[7]);
        compact::bipolar_current_limits(*m, Ib, Ic, P, d->area, warn);
    });
    return report.stored;
}

} // namespace devices::mbjt
