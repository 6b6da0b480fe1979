// The MextramBJT kind's hooks into the nonlinear kit: the series
// resistances, the piecewise-linear start, the small-signal query values,
// junction limiting, the AC and harmonic-balance stamps of the series
// resistances and the operating-point report; and its own entries: the DC
// step limiter, linear, harmonic-balance, envelope and FM noise and the
// safe-operating-area warnings. The kit's entries over the branch table
// (mbjt.h) are instantiated here, once.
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

static_assert(offsetof(Results, Xcbcex) - offsetof(Results, Gx) == 31 * sizeof(double));
static_assert(offsetof(Results, Qc1s) - offsetof(Results, Qb2e1) == (kChargeCount - 1) * sizeof(double));

// The query outputs, in the order of the evaluation's derivatives.
void Kind::small_signal(Instance *d, const Results &r)
{
    double *to = &d->Gx;
    const double *from = &r.Gx;
    static_assert(offsetof(Instance, Xcbcex) - offsetof(Instance, Gx) == 31 * sizeof(double));
    for (int k = 0; k < 32; ++k)
        to[k] = from[k];
}

// The three series resistances, linear: their currents at x and their
// conductances.
void Kind::linear_load(Instance *d, const Model *, const double *x, double *rhs, double *scale, bool load_matrix)
{
    const int *n = d->node;
    if (d->madeRcc) {
        add_dc_current(rhs, scale, n[kC1], n[kC], d->Gcc * (x[n[kC1]] - x[n[kC]]));
        if (load_matrix)
            load_template(d->tmplGcc, d->Gcc);
    }
    if (d->madeRe) {
        add_dc_current(rhs, scale, n[kE1], n[kE], d->Ge * (x[n[kE1]] - x[n[kE]]));
        if (load_matrix)
            load_template(d->tmplGe, d->Ge);
    }
    if (d->madeRbc) {
        add_dc_current(rhs, scale, n[kB1], n[kB], d->Gbc * (x[n[kB1]] - x[n[kB]]));
        if (load_matrix)
            load_template(d->tmplGbc, d->Gbc);
    }
}

namespace {

// The fixed voltages V1..V8 of the piecewise-linear start in each region.
constexpr double kRegionBias[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {-0.5151066, -0.77221487, -0.78234814, -1.73481623e-10, -0.5151066, -0.78234814, -0.79772937, 0.00227062688},
    {0.90034139, -0.80358113, 6.8178192, 0.0116988234, 0.91204022, 6.8061203, 6.7909753, 9.7946971},
};
// The sign of each variable against the model's V1..V8.
constexpr double kVarSign[kVarCount] = {1, -1, -1, 1, 1, -1, -1, 1};

} // namespace

int Kind::pwl_bias(Instance *d, const Model *m, const double *x, double *v, int pass)
{
    if (pass == 2 || (pass == 1 && !d->regionGiven)) {
        nonlinear::variables_at<Kind>(d, x, v);
        const double s = m->pnp ? -1 : 1, Vt = 1 / d->tempData->invVt;
        int changes = update_junction_region(&d->region, 1, s * v[kVb2e1], Vt);
        changes += update_junction_region(&d->region, 2, s * v[kVb2c2], Vt);
        return changes;
    }
    // Regions outside 1 to 3 are refused at creation; one that got here
    // anyway takes the zero-bias row.
    const int region = d->region >= 1 && d->region <= 3 ? d->region : 1;
    for (int k = 0; k < kVarCount; ++k)
        v[k] = kVarSign[k] * kRegionBias[region][k];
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
    return nonlinear::with_newton_update([&](double *x, double *dx) {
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
            junction(d->node[kB2], d->node[kE1], -180.2288, -180.1788);
            junction(d->node[kB2], d->node[kC2], -360.4576, -360.4076);
        });
        return limited;
    });
}

void Kind::ac_network(Instance *d, const Model *, double)
{
    if (d->madeRcc)
        load_template(d->tmplGcc, d->Gcc);
    if (d->madeRe)
        load_template(d->tmplGe, d->Ge);
    if (d->madeRbc)
        load_template(d->tmplGbc, d->Gbc);
}

const char *const Kind::kReportNames[40] = {
    "Ic", "Ib", "Ie", "Is", "Power", "dIc2e1_dVb2e1", "Gb2e1", "Gb1b2", "Gb1c1", "Gbc1", "Gb2c2", "Cb2e1", "Cb2c2",
    "Gb1e1", "Gc1s", "dIc2e1_dVb2c2", "dIc2e1_dVb2c1", "dIc1c2_dVb2e1", "dIc1c2_dVb2c2", "dIc1c2_dVb2c1",
    "dIb2c2_dVb2e1", "dIb2c2_dVb2c1", "dIb1b2_dVb2e1", "dIb1b2_dVb2c2", "dIb1b2_dVb2c1", "dIc1s_dVb1c1",
    "dIc1s_dVbc1", "Cb1b2", "Cc1s", "Cb1c1", "Cbc1", "dQb2e1_dVb2c2", "dQb2e1_dVb2c1", "dQc2b2_dVb2e1",
    "dQb2c2_dVb2c1", "dQb1b2_dVb2e1", "dQb1e1_dVb2e1", "Vbe", "Vbc", "Vce"};

void Kind::report(const Instance *d, const Model *, const Results &r, const double *x, double *values)
{
    const Branches b = sums(r);
    const double Ib = b.Ibc1 + b.Ib1c1 + r.Ib1b2 + r.Ib1s, Ic = r.Iepi - b.Ib1c1 - b.Ibc1 + r.Isubtot;
    const double Ie = -r.Iepi - r.Ib1s - r.Ib1b2, Is = -r.Isubtot;
    const int *n = d->node;
    const double VE = x[n[kE]];
    const double all[40] = {
        Ic, Ib, Ie, Is, Is * (x[n[kS]] - VE) + Ic * (x[n[kC]] - VE) + Ib * (x[n[kB]] - VE),
        r.Gx, r.Gpi, r.Gbv, r.Gmuex, r.Xgmuex, r.Gmuy, r.Cbex, r.Cbcy, r.Sgpi, r.Gsub, r.Gy, r.Gz, r.Grcvx,
        r.Grcvy, r.Grcvz, -r.Gmux, -r.Gmuz, r.Grbvx, r.Grbvy, r.Grbvz, r.Gpnp, r.Xgpnp, r.Cb1b2, r.Cts, r.Cbcex,
        r.Xcbcex, r.Cbey, r.Cbez, r.Cbcx, -r.Cbcz, r.Cb1b2x, r.Scte, x[n[kB]] - VE, x[n[kB]] - x[n[kC]],
        x[n[kC]] - VE};
    for (int k = 0; k < 40; ++k)
        values[k] = all[k];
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
    double vbe = s * (x[d->node[kB2]] - x[d->node[kE1]]), vbc = s * (x[d->node[kB2]] - x[d->node[kC2]]);
    bool limited = false;
    if (d->madeRe && std::isfinite(d->lastVbe) && tran_pnjlim_critical(&vbe, d->lastVbe, Vt, d->vcritLimit)) {
        x[d->node[kE1]] = x[d->node[kB2]] - s * vbe;
        limited = true;
    }
    if (std::isfinite(d->lastVbc) && tran_pnjlim_critical(&vbc, d->lastVbc, Vt, d->vcritLimit)) {
        x[d->node[kC2]] = x[d->node[kB2]] - s * vbc;
        limited = true;
    }
    d->lastVbe = vbe;
    d->lastVbc = vbc;
    return limited;
}

void Kind::tran_limit(Instance *d, const Model *m, double *x)
{
    if (limit_junctions(d, m, x) && gCircuit)
        ++gCircuit->LimitingCount;
}

// The envelope noise is drawn over the period of the samples just taken.
void Kind::hb_envelope(Instance *d, const Model *m, const SpectralSamples &samples)
{
    if (d->noiseOn && envelope_noise_draw())
        nonlinear::modulated_envelope_noise<Kind>(d, m, samples.fft_size());
}

// The series resistances, linear, after the sampled branches.
int Kind::hb_network(Instance *d, const Model *, int load_matrix, int)
{
    const int *n = d->node;
    if (d->madeRcc)
        spbResistor(d->Gcc, &d->tmplGcc, n[kC], n[kC1], load_matrix);
    if (d->madeRe)
        spbResistor(d->Ge, &d->tmplGe, n[kE], n[kE1], load_matrix);
    if (d->madeRbc)
        spbResistor(d->Gbc, &d->tmplGbc, n[kB], n[kB1], load_matrix);
    return 0;
}

// ---- Noise -----------------------------------------------------------------------------------

namespace {

// The base resistance's noise conductance: the pinched base's conductance
// by its modulation at the b1-b2 voltage.
double base_noise_conductance(const Instance *d, const Model *m, const double *v)
{
    const double vb1b2 = (m->pnp ? -1 : 1) * v[kVb1b2];
    return d->gb1b2 * std::pow(2 * expdum(vb1b2 * d->tempData->invVt) + 1, 0.75);
}

} // namespace

double Kind::noise_density(const Instance *d, const Model *m, const Results &r, const double *v, int i, double f)
{
    const double A = d->area, T = d->temp, kf = m->Kf, af = m->Af;
    auto flicker = [&](double I, double coefficient, double exponent) {
        return f > 0 && coefficient != 0 ? A * coefficient * std::pow(std::fabs(I) / A, exponent) / f : 0.0;
    };
    switch (i) {
    case kNoiseIce: return kTwoCharge * std::fabs(r.In);
    case kNoiseIbe:
        return kTwoCharge * (std::fabs(r.Ib1) + std::fabs(r.Ib2)) + flicker(r.Ib1, kf, af) + flicker(r.Ib2, m->Kfn, 2);
    case kNoiseIbesw: return kTwoCharge * std::fabs(r.Ib1s) + flicker(r.Ib1s, kf, af);
    case kNoiseIbc:
        return kTwoCharge * (std::fabs(r.Iex) + std::fabs(r.Ib3)) + flicker(r.Iex, kf, af) + flicker(r.Ib3, kf, af);
    case kNoiseIbcx: return kTwoCharge * std::fabs(r.XIex) + flicker(r.XIex, kf, af);
    case kNoiseRbv: {
        // The factors in the order of the small-signal noise's own product.
        const double vb1b2 = (m->pnp ? -1 : 1) * v[kVb1b2];
        return kBaseNoiseFactor * T * d->gb1b2 * std::pow(2 * expdum(vb1b2 * d->tempData->invVt) + 1, 0.75);
    }
    default: return noise_white(d, i);
    }
}

void Kind::noise_quantities(const Instance *d, const Model *m, const Results &r, const double *v, double *q)
{
    const double values[kNoiseQuantityCount] = {r.In,  r.Ib1, r.Ib2,  r.Ib1s,
                                                r.Iex, r.Ib3, r.XIex, base_noise_conductance(d, m, v)};
    for (int j = 0; j < kNoiseQuantityCount; ++j)
        q[j] = values[j];
}

// Density times f of the flicker terms at the period means.
double Kind::noise_flicker(const Instance *d, const Model *m, int i, const double *means)
{
    const double A = d->area, kf = m->Kf, af = m->Af;
    auto flicker = [&](int j, double coefficient, double exponent) {
        return coefficient != 0 ? A * coefficient * std::pow(means[j] / A, exponent) : 0.0;
    };
    switch (i) {
    case kNoiseIbe: return flicker(kNIb1, kf, af) + flicker(kNIb2, m->Kfn, 2);
    case kNoiseIbesw: return flicker(kNIb1s, kf, af);
    case kNoiseIbc: return flicker(kNIex, kf, af) + flicker(kNIb3, kf, af);
    case kNoiseIbcx: return flicker(kNXIex, kf, af);
    default: return 0.0;
    }
}

// ---- Safe operating area ----------------------------------------------------------------------

namespace {

// The junctions against the model's limits, then the base and collector
// currents and the dissipation of every branch.
void warnings(InstKnot *, Instance *d, Model *m, double *x, const nonlinear::SafeOperatingWarn &warn)
{
    if (!m->warnGiven)
        return;
    const double s = m->pnp ? -1 : 1;
    const double Vbe = s * (x[d->node[kB2]] - x[d->node[kE1]]), Vbc = s * (x[d->node[kB2]] - x[d->node[kC2]]),
                 Vcs = s * (x[d->node[kC1]] - x[d->node[kS]]);
    // The collector-substrate junction is forward biased by a negative Vcs.
    compact::bipolar_junction_limits(*m, -Vcs, Vbe, Vbc, warn);
    if (!compact::bipolar_limits_currents(*m))
        return;
    Results r;
    const Bias v = bias_at(d, x);
    EvaluateMBJT(v, &r, d, m);
    const Branches b = sums(r);
    const double Ic = r.Iepi - b.Ib1c1 - b.Ibc1 + r.Isubtot;
    const double Vbb1 = x[d->node[kB]] - x[d->node[kB1]];
    const double Ib = b.Ibc1 + Vbb1 * (d->madeRbc ? d->Gbc : 0);
    auto sq = [](double a) { return a * a; };
    const double P = sq(x[d->node[kE]] - x[d->node[kE1]]) * (d->madeRe ? d->Ge : 0) +
                     std::fabs(r.In * (x[d->node[kE1]] - x[d->node[kC2]])) +
                     std::fabs(r.Iepi * (x[d->node[kC1]] - x[d->node[kC2]])) +
                     sq(x[d->node[kC]] - x[d->node[kC1]]) * (d->madeRcc ? d->Gcc : 0) + std::fabs(b.Ib2e1 * v.v[0]) +
                     std::fabs(r.Iavl * v.v[1]) + std::fabs(r.Ib1b2 * v.v[3]) + std::fabs(r.Ib1s * v.v[4]) +
                     sq(Vbb1) * (d->madeRbc ? d->Gbc : 0) + std::fabs(b.Ib1c1 * v.v[5]) +
                     std::fabs(b.Ibc1 * v.v[6]) + std::fabs(r.Isubtot * v.v[7]);
    compact::bipolar_current_limits(*m, Ib, Ic, P, d->area, warn);
}

} // namespace

int StrangeMBJT_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    return nonlinear::strange_dc_behavior<Kind, warnings>(first, slots, next_slot, x);
}

} // namespace devices::mbjt

ZV_NONLINEAR_ENTRIES(, devices::mbjt::Kind);
template int devices::nonlinear::pwl_load_quiet<devices::mbjt::Kind>(ModelKnot *);
