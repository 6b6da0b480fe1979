// The GaAs MESFET in harmonic balance, on the kind kit's load
// (devices/nonlinear_support.h): the device evaluated at every time sample
// of its inner voltages and branch current, the channel, gate currents and
// gate charges through the kit's stamps, and the linear parts (the branch
// equation, linear capacitors, Cds, the Rc-Crf branch and the series R-L
// branches) per frequency. The frequency dependence AC applies as factors
// acts here on the spectra of the controlling voltages before they go to
// the time domain, and on the conversion matrices as weights of the
// controlling side: the gate charging of Rgs and Rgd (1/(1 + jw R C0), on
// the charge voltages and, unless Vgr, on the channel's control), the
// complex Vcf, the transit delay e^(-jw (Tau + A5 |Vds|)) and the backgate
// Bgf |Vds|.
#include <algorithm>
#include <cmath>
#include <complex>
#include <string>

#include "devices/env_noise.h"
#include "devices/device_support.h"
#include "devices/gaas/gaasn.h"
#include "devices/gaas/gaasn_branches.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "parser/hierarchy.h"
#include "qcl/qcl.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"

namespace gaasn {

namespace {

using cplx = std::complex<double>;

// The kind's work arrays after the kit's and the extra stamps': the scratch
// of a per-frequency admittance (the kit's too), the weights over the
// present frequency list, a spectrum to transform through with its samples,
// and the samples of the weighted control voltages.
enum Work {
    kTransform = nonlinear::kSpectralKindWork<Kind>, kF1, kF2, kControlS, kControlD, kBackgate, kDelayDc,
    kTransformed, kControlSamplesS, kControlSamplesD, kBackgateSamples, kWorkUsed
};
static_assert(kTransform == Kind::kHbScratch && kWorkUsed <= kSpectralArrays);

// The voltages an instance is evaluated at besides the plain ones, kept
// from the large-signal load for the mixer: the charge voltages behind Rgs
// and Rgd, the channel's control, the rates of the charge voltages and the
// control's slope in the delay.
enum Kept { kVgsc, kVgdc, kControl, kRateGs, kRateGd, kDelaySlope, kKept };

cplx weight_at(const SpectralVector *w, int k) { return w ? cplx(w[k].Re, w[k].Im) : cplx(1.0); }
void put(SpectralVector *w, int k, cplx x) { w[k] = {x.real(), x.imag()}; }

// Vcf and Bgf at entry k of the list being walked (freq set there).
int read_factors(void *device, int, double, cplx *matrix)
{
    const GaAsN_ModelData *m = static_cast<const GaAsN_ModelData *>(device);
    matrix[0] = m->Vcf;
    matrix[1] = m->Bgf;
    return 0;
}

} // namespace

bool model_follows_frequency(ModelKnot *knot, GaAsN_ModelData *m)
{
    if (m->FreqState == 0) {
        ceh_id only{};
        only.kind = CEH_MODEL;
        only.owner = knot;
        m->FreqState = gCircuit->FreqId && ceh_dependent_on_variable(gCircuit->FreqId, &only) ? 1 : 2;
    }
    return m->FreqState == 1;
}

namespace {

using Weights = SpectralWeights;

// Tau + A5 |Vds|, with Vds of the DC bin of the large-signal solution as AC
// takes it from the operating point.
double delay_of(const GaAsN_ModelData *m, const GaAsN_InstData *d)
{
    SpectralVector **spectra = gCircuit->SolutionSpectrumList;
    auto dc = [&](int row) { return row > 0 && spectra && spectra[row] ? spectra[row][0].Re : 0.0; };
    return m->Tau +
           (m->A5Given ? m->A5 * std::fabs(dc(d->node[Node::DrainPrime]) - dc(d->node[Node::SourcePrime])) : 0.0);
}

// Builds the weights; 0, or the failure of the walk over freq.
int weights_of(ModelKnot *knot, GaAsN_ModelData *m, const GaAsN_InstData *d, Weights *w)
{
    const int n = gCircuit->NumFreqs;
    const double *omegas = gCircuit->OmegaList;
    // Vcf and Bgf at each entry: read from a walk over freq when they follow
    // it, else the constants (real at DC, conjugated at a negative entry).
    const SpectralVector *factors[2] = {nullptr, nullptr};
    if ((m->VcfGiven || m->BgfGiven) && model_follows_frequency(knot, m)) {
        if (!m->FreqTables)
            m->FreqTables = new FollowedResponse;
        const SpectralResponse *table = followed_response(*m->FreqTables, read_factors, m, 2);
        if (!table)
            return kLevelError;
        factors[0] = table->element(0, 0);
        factors[1] = table->element(0, 1);
    }
    auto factor = [&](int which, cplx constant, int k) {
        if (factors[which])
            return weight_at(factors[which], k);
        if (omegas && omegas[k] == 0.0)
            return cplx(constant.real());
        return omegas && omegas[k] < 0 ? std::conj(constant) : constant;
    };
    const double tau = m->DelayOn ? delay_of(m, d) : 0.0;
    const double Cs = m->Gscap != 0 ? d->CgsT : 0.0, Cd = m->Gdcap != 0 ? d->CgdT : 0.0;
    if (m->Rgs != 0 && Cs != 0)
        w->F1 = spectral_scratch(kF1);
    if (m->Rgd != 0 && Cd != 0)
        w->F2 = spectral_scratch(kF2);
    const bool control = m->VcfGiven || m->DelayOn;
    if (control || (w->F1 && !m->Vgr))
        w->control_s = spectral_scratch(kControlS);
    if (control || (w->F2 && !m->Vgr))
        w->control_d = spectral_scratch(kControlD);
    if (m->BgfGiven)
        w->backgate = spectral_scratch(kBackgate);
    if (m->A5Given && m->A5 != 0) {
        w->delay_dc = spectral_scratch(kDelayDc);
        SpectralVector **spectra = gCircuit->SolutionSpectrumList;
        auto dc = [&](int row) { return row > 0 && spectra && spectra[row] ? spectra[row][0].Re : 0.0; };
        const double vds = dc(d->node[Node::DrainPrime]) - dc(d->node[Node::SourcePrime]);
        for (int k = 0; k < n; ++k)
            w->delay_dc[k] = {0.0, 0.0};
        w->delay_dc[0] = {m->A5 * (vds < 0 ? -1.0 : 1.0), 0.0};
    }
    for (int k = 0; k < n; ++k) {
        const double omega = spbOmega(k);
        const cplx F1 = gate_charging(m->Rgs, Cs, omega), F2 = gate_charging(m->Rgd, Cd, omega);
        if (w->F1)
            put(w->F1, k, F1);
        if (w->F2)
            put(w->F2, k, F2);
        const cplx common = (m->VcfGiven ? factor(0, m->Vcf, k) : cplx(1.0)) *
                            (m->DelayOn ? std::polar(1.0, -omega * tau) : cplx(1.0));
        if (w->control_s)
            put(w->control_s, k, common * (w->F1 && !m->Vgr ? F1 : cplx(1.0)));
        if (w->control_d)
            put(w->control_d, k, common * (w->F2 && !m->Vgr ? F2 : cplx(1.0)));
        if (w->backgate)
            put(w->backgate, k, factor(1, m->Bgf, k));
    }
    return 0;
}

// v(p) - v(q) of the large-signal solution weighted by w and by `rate`
// times j w, in the time domain into `out`.
void weighted_samples(int p, int q, const SpectralVector *w, double rate, double *out)
{
    SpectralVector **spectra = gCircuit->SolutionSpectrumList;
    SpectralVector *x = spectral_scratch(kTransform);
    auto at = [&](int row, int k) {
        return row > 0 && spectra && spectra[row] ? cplx(spectra[row][k].Re, spectra[row][k].Im) : cplx(0.0);
    };
    for (int k = 0; k < gCircuit->NumLargeSignalFreqs; ++k) {
        const cplx v = (at(p, k) - at(q, k)) * weight_at(w, k) * (rate != 0 ? cplx(0.0, rate * spbOmega(k)) : cplx(1.0));
        put(x, k, v);
    }
    double *samples = spectral_work(kTransformed);
    TransformToTime(reinterpret_cast<const double *>(x), samples);
    std::copy(samples, samples + gCircuit->NumTimePoints, out);
}

// The instance's kept voltages for `count` samples: the array, or null after
// the memory error (reported).
double *kept_voltages(GaAsN_InstData *d, int count)
{
    if (d->HbKeptCount != count) {
        double *kept = static_cast<double *>(qcl_realloc(d->HbKept, (size_t)kKept * (size_t)count * sizeof(double)));
        if (!kept) {
            raise_memory_error();
            return nullptr;
        }
        d->HbKept = kept;
        d->HbKeptCount = count;
    }
    return d->HbKept;
}

bool is_reverse(const GaAsN_ModelData *m, double vds) { return (m->PType ? -1.0 : 1.0) * vds < 0; }

// The weighted voltages of the large-signal period into the kept arrays:
// the charge voltages behind the charging resistors, the channel's control
// (with the backgate voltage Bgf Vds on the side that acts as the source)
// and the rates of the charge voltages (Statz capacitance form).
void form_voltages(const GaAsN_ModelData *m, const GaAsN_InstData *d, const Weights &w, const SpectralSamples &s,
                   double *kept)
{
    const int n = s.count(), G = d->node[Node::GatePrime], D = d->node[Node::DrainPrime],
              S = d->node[Node::SourcePrime];
    double *vgsc = kept + kVgsc * n, *vgdc = kept + kVgdc * n, *control = kept + kControl * n;
    double *rate_gs = kept + kRateGs * n, *rate_gd = kept + kRateGd * n, *delay_slope = kept + kDelaySlope * n;
    const bool charges = m->Gscap >= 2 || m->Gdcap >= 2;
    for (int k = 0; k < n; ++k) {
        const double vg = s.at(G, k);
        vgsc[k] = vg - s.at(S, k);
        vgdc[k] = vg - s.at(D, k);
        rate_gs[k] = rate_gd[k] = delay_slope[k] = 0.0;
    }
    // One sample (the instance at its bias alone): every weight is 1 at DC
    // but the real Vcf, and the rates are zero.
    double *control_s = spectral_work(kControlSamplesS), *control_d = spectral_work(kControlSamplesD);
    double *backgate = spectral_work(kBackgateSamples);
    if (n == 1) {
        control_s[0] = vgsc[0] * weight_at(w.control_s, 0).real();
        control_d[0] = vgdc[0] * weight_at(w.control_d, 0).real();
        backgate[0] = (vgsc[0] - vgdc[0]) * weight_at(w.backgate, 0).real();
    } else {
        if (w.control_s)
            weighted_samples(G, S, w.control_s, 0.0, control_s);
        else
            std::copy(vgsc, vgsc + n, control_s);
        if (w.control_d)
            weighted_samples(G, D, w.control_d, 0.0, control_d);
        else
            std::copy(vgdc, vgdc + n, control_d);
        if (w.backgate)
            weighted_samples(D, S, w.backgate, 0.0, backgate);
        if (m->Gscap == 5) {
            weighted_samples(G, S, w.F1, 1.0, rate_gs);
            weighted_samples(G, D, w.F2, 1.0, rate_gd);
        }
        // d/dtau of the delayed control e^(-jw tau) v: -jw times it.
        if (w.delay_dc) {
            weighted_samples(G, S, w.control_s, -1.0, spectral_work(kControlSamplesS));
            weighted_samples(G, D, w.control_d, -1.0, spectral_work(kControlSamplesD));
            for (int k = 0; k < n; ++k)
                delay_slope[k] = is_reverse(m, s.at(D, k) - s.at(S, k)) ? spectral_work(kControlSamplesD)[k]
                                                                         : spectral_work(kControlSamplesS)[k];
            weighted_samples(G, S, w.control_s, 0.0, control_s);
            weighted_samples(G, D, w.control_d, 0.0, control_d);
        }
        if (charges && w.F1)
            weighted_samples(G, S, w.F1, 0.0, vgsc);
        if (charges && w.F2)
            weighted_samples(G, D, w.F2, 0.0, vgdc);
    }
    const double p = m->PType ? -1.0 : 1.0;
    for (int k = 0; k < n; ++k) {
        const double vds = s.at(D, k) - s.at(S, k);
        control[k] = is_reverse(m, vds) ? control_d[k] : control_s[k];
        if (w.backgate)
            control[k] += p * (vds < 0 ? -1.0 : 1.0) * backgate[k];
    }
}

// A linear admittance y_k (the Rgs-charged linear gate capacitors, the
// Rc-Crf branch) between a and b.
void linear_admittance(ElementTemplate *t, int a, int b, const SpectralVector *y, int J, bool residual)
{
    if (J)
        spbLoadComplexQuartet(y, t);
    if (residual)
        spbLoadComplexRHS(y, a, b, a, b);
}

} // namespace

GaAsN_Bias pumped_bias(GaAsN_ModelData *m, const GaAsN_InstData *d, const double *kept, int count, int k, double Ib,
                       double Vgs, double Vgd)
{
    GaAsN_Bias bias = bias_from(m, Ib, Vgs, Vgd);
    if (kept) {
        bias.Vgsc = kept[kVgsc * count + k];
        bias.Vgdc = kept[kVgdc * count + k];
        bias.Vgc = kept[kControl * count + k];
    }
    return bias;
}

const double *pumped_voltages(const GaAsN_InstData *d, int count)
{
    return d->HbKept && d->HbKeptCount == count ? d->HbKept : nullptr;
}

void forget_frequency_tables(GaAsN_ModelData *m)
{
    if (m && m->FreqTables)
        forget_followed_response(*m->FreqTables);
}

void release_spectral_memory(GaAsN_ModelData *m, GaAsN_InstData *d)
{
    if (m) {
        delete m->FreqTables;
        m->FreqTables = nullptr;
    }
    if (d) {
        qcl_free(d->HbKept);
        d->HbKept = nullptr;
        d->HbKeptCount = 0;
    }
}

int Kind::hb_prepare(GaAsN_InstData *d, GaAsN_ModelData *m, const SpectralSamples &samples)
{
    // Envelope noise draws from the voltages the last load kept, at the
    // circuit's own FFT size.
    if (d->Noise && envelope_noise_draw()) {
        const int held = gCircuit->NumTimePoints;
        gCircuit->NumTimePoints = samples.fft_size();
        nonlinear::pair_envelope_noise<Kind>(d, m, samples.fft_size());
        gCircuit->NumTimePoints = held;
    }
    Weights &w = d->HbWeights;
    w = {};
    d->HbKeptNow = nullptr;
    d->HbReverse = false;
    if (int failed = weights_of(m->Knot, m, d, &w))
        return failed;
    const bool weighted = w.any() || m->Gscap == 5;
    const int n = d->HbCount = samples.count();
    if (weighted && gCircuit->SmallSignalMode == 0) {
        double *voltages = kept_voltages(d, n);
        if (!voltages)
            return kLevelMemory;
        form_voltages(m, d, w, samples, voltages);
        d->HbKeptNow = voltages;
    } else if (weighted) {
        // The mixer linearises about the pumped state of the last
        // large-signal load, at the voltages that load formed.
        d->HbKeptNow = pumped_voltages(d, n);
    }
    return 0;
}

void Kind::hb_evaluate(GaAsN_InstData *d, const GaAsN_ModelData *m, int k, const double *v, Results *r,
                       int load_matrix)
{
    using namespace branches;
    const bool rates = m->Gscap == 5;
    int request = gCircuit->SmallSignalMode != 0 ? kWantConductances | kWantCapacitances
                  : !load_matrix                 ? kWantCurrents | kWantCharges
                                   : kWantCurrents | kWantConductances | kWantCharges | kWantCapacitances;
    // The Statz capacitance form's current is C(v) v': its capacitances
    // make the current, their slopes the conductances.
    if (rates)
        request |= kWantCapacitances | (load_matrix ? kWantCapDerivatives : 0);
    const int n = d->HbCount;
    const double *kept = d->HbKeptNow;
    const GaAsN_Bias bias = pumped_bias(const_cast<GaAsN_ModelData *>(m), d, kept, n, k, v[kIb], v[kVgs], v[kVgd]);
    double rate_gs = 0.0, rate_gd = 0.0, delay_slope = 0.0;
    if (kept) {
        delay_slope = kept[kDelaySlope * n + k];
        rate_gs = kept[kRateGs * n + k];
        rate_gd = kept[kRateGd * n + k];
    }
    GaAsN_EvalData &e = r->e;
    e = {};
    EvaluateGaAsN(bias, &e, d, m, request);
    d->HbReverse = d->HbReverse || e.Gmr != 0;
    if (rates) {
        // Cgs v'gs from G' to S' and Cgd v'gd from G' to D', with the
        // capacitances' slopes in the plain voltages times the rates.
        e.Igs += e.dQgs_dVgsc * rate_gs;
        e.Igd += e.dQgd_dVgdc * rate_gd;
        e.Ggs += e.dCgs_dVgs * rate_gs;
        e.dIgs_dVgd += e.dCgs_dVgd * rate_gs;
        e.Ggd += e.dCgd_dVgd * rate_gd;
        e.dIgd_dVgs += e.dCgd_dVgs * rate_gd;
    }
    // The backgate control moves with |Vds|: its slope in Vds.
    r->backgate_slope = m->BgfGiven ? e.dIds_dVgb * (m->PType ? -1.0 : 1.0) * (v[kVds] < 0 ? -1.0 : 1.0) : 0.0;
    r->delay_slope = (e.Gm + e.Gmr) * delay_slope;
    // The channel's current into the branch row (its unknown is linear),
    // the gate currents and charges, each with its slopes.
    *static_cast<devices::gaas::BranchRecord<kBranches, kVars, kCharges> *>(r) = {};
    take_gate(e, r);
    r->I[kEquation] = e.Ids;
    r->dI[kEquation][kVds] = e.Gds;
    r->dI[kEquation][kVgs] = e.Gm;
    r->dI[kEquation][kVgd] = e.Gmr;
    r->dQ[kQgs][kVgs] = e.dQgs_dVgsc;
    r->dQ[kQgd][kVgd] = e.dQgd_dVgdc;
}

// The reverse transconductance only where a sample conducts in reverse; a
// gate current's slope in the other gate voltage where a diode form has one
// (or the Statz capacitances' rates make one).
bool Kind::hb_skip(const GaAsN_InstData *d, const GaAsN_ModelData *m, int c)
{
    switch (c) {
    case Slope::BranchByVgd: return !d->HbReverse;
    case Slope::GsByVgd: return !(m->Gsfwd == 3 || m->Gsrev == 3 || (m->Gscap == 5 && d->HasGsByVgd));
    case Slope::GdByVgs: return !(m->Gdfwd == 3 || m->Gdrev == 3 || (m->Gscap == 5 && d->HasGdByVgs));
    default: return false;
    }
}

// The gate charges of their options (the Statz form: the two capacitances
// alone), the slopes in the other gate voltage of a nonlinear capacitance.
bool Kind::hb_skip_charge(const GaAsN_InstData *, const GaAsN_ModelData *m, int c)
{
    const bool rates = m->Gscap == 5;
    switch (c) {
    case ChargeSlope::Gs: return !rates && m->Gscap < 2;
    case ChargeSlope::Gd: return !rates && m->Gdcap < 2;
    case ChargeSlope::GsByVgd: return rates || !m->GsCapNonlinear;
    default: return rates || !m->GdCapNonlinear;
    }
}

// The transconductances act through the weighted control voltages; each
// gate charge is at its charge voltage, which the charging resistor of its
// controlling side weights.
const SpectralVector *Kind::hb_control_weight(const GaAsN_InstData *d, const GaAsN_ModelData *, bool charge, int c)
{
    const Weights &w = d->HbWeights;
    if (!charge)
        return c == Slope::BranchByVgs ? w.control_s : c == Slope::BranchByVgd ? w.control_d : nullptr;
    return c == ChargeSlope::Gs || c == ChargeSlope::GdByVgs ? w.F1 : w.F2;
}

int Kind::hb_network(GaAsN_InstData *d, GaAsN_ModelData *m, int load_matrix, int)
{
    const bool residual = gCircuit->SmallSignalMode == 0;
    const int J = load_matrix;
    const Weights &w = d->HbWeights;
    const int D = d->node[Node::DrainPrime], G = d->node[Node::GatePrime], S = d->node[Node::SourcePrime],
              B = d->node[Node::Branch];
    // The linear part: the branch equation, the linear capacitors (behind
    // their charging resistors), Cds and the Rc-Crf branch and the series
    // branches, each scaled with the device.
    if (J) {
        spbLoadRealQuartet(1.0, &d->tmplG[Slope::BranchCurrent]);
        spbLoadReal(-1.0, d->tmplG[Slope::BranchSelf].Plus1);
    }
    if (residual) {
        spbLoadRealRHS(1.0, D, S, B, 0);
        spbLoadRealRHS(-1.0, B, 0, B, 0);
    }
    const double A = d->Area;
    SpectralVector *y = spectral_scratch(kTransform);
    auto linear_gate = [&](double C, ElementTemplate *t, int na, int nb, const SpectralVector *F) {
        if (!F) {
            spbCapacitor(C, t, na, nb, J);
            return;
        }
        for (int k = 0; k < gCircuit->NumFreqs; ++k)
            put(y, k, cplx(0.0, spbOmega(k) * C) * weight_at(F, k));
        linear_admittance(t, na, nb, y, J, residual);
    };
    if (m->Gscap == 1 && m->Cgs != 0)
        linear_gate(d->CgsT * A, &d->tmplG[Slope::Gs], G, S, w.F1);
    if (m->Gdcap == 1 && m->Cgd != 0)
        linear_gate(d->CgdT * A, &d->tmplG[Slope::Gd], G, D, w.F2);
    if (d->HasDs && m->Cds != 0)
        spbCapacitor(m->Cds * A, &d->DsElems, D, S, J);
    if (d->HasDs && m->Crf != 0) {
        for (int k = 0; k < gCircuit->NumFreqs; ++k)
            put(y, k, rc_crf_branch(m, spbOmega(k)) * A);
        linear_admittance(&d->DsElems, D, S, y, J, residual);
    }
    const struct {
        bool present;
        int outer, inner;
        double R, L;
        ElementTemplate *stamp;
    } series[] = {{d->HasRd, d->node[Node::Drain], D, d->RdT, m->LdOn ? m->Ld : 0.0, &d->tmplG[Slope::Rd]},
                  {d->HasRs, d->node[Node::Source], S, d->RsT, m->LsOn ? m->Ls : 0.0, &d->tmplG[Slope::Rs]},
                  {d->HasRg, d->node[Node::Gate], G, d->RgT, m->LgOn ? m->Lg : 0.0, &d->tmplG[Slope::Rg]}};
    for (const auto &r : series) {
        if (!r.present)
            continue;
        if (r.L == 0) {
            spbResistor(1 / r.R, r.stamp, r.outer, r.inner, J);
            continue;
        }
        if (J)
            spbLoadLinearRLQuartet(r.R, r.L, r.stamp);
        if (residual)
            spbLoadLinearRLRHS(r.R, r.L, r.outer, r.inner, r.outer, r.inner);
    }
    return 0;
}

} // namespace gaasn
