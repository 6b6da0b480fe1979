// The GaAs MESFET in harmonic balance: the device evaluated at every time
// sample of its inner voltages and branch current, the channel, gate
// currents and gate charges loaded through the block loaders, and the
// linear parts (the branch equation, linear capacitors, Cds, the Rc-Crf
// branch and the series R-L branches) per frequency. The frequency
// dependence AC applies as factors acts here on the spectra of the
// controlling voltages before they go to the time domain, and on the
// conversion matrices as weights of the controlling side: the gate charging
// of Rgs and Rgd (1/(1 + jw R C0), on the charge voltages and, unless Vgr,
// on the channel's control), the complex Vcf, the transit delay
// e^(-jw (Tau + A5 |Vds|)) and the backgate Bgf |Vds|.
#include <algorithm>
#include <cmath>
#include <complex>
#include <string>

#include "devices/env_noise.h"
#include "devices/device_support.h"
#include "devices/gaas/gaasn.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "parser/hierarchy.h"
#include "qcl/qcl.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"

namespace gaasn {

namespace {

using cplx = std::complex<double>;

// The waveforms of one evaluation over the period, then the weights over
// the present frequency list, a spectrum to transform through with its
// samples, and the samples of the weighted control voltages.
enum Work {
    kIds, kGds, kGm, kGmr, kGb, kIgs, kGgs, kIgd, kGgd, kQgs, kCgs, kQgd, kCgd, kCgsByVgd, kCgdByVgs, kGsByIds,
    kGdByIds, kGsByVgd, kGdByVgs, kGtau, kWaves,
    kF1 = kWaves, kF2, kControlS, kControlD, kBackgate, kDelayDc, kTransform, kTransformed, kControlSamplesS,
    kControlSamplesD, kBackgateSamples, kWorkUsed
};
static_assert(kWorkUsed <= kSpectralArrays);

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

// The frequency weights of one instance over the present list (the
// sidebands in the mixer); null for a weight that is 1 everywhere.
struct Weights {
    SpectralVector *F1 = nullptr, *F2 = nullptr;               // gate charging of Rgs and Rgd
    SpectralVector *control_s = nullptr, *control_d = nullptr; // the channel's control, source and drain side
    SpectralVector *backgate = nullptr;                        // Bgf
    // A5 sign(Vds) on the DC column alone: the delay follows the drain's
    // DC (slowly varying, in the mixer) voltage.
    SpectralVector *delay_dc = nullptr;
    bool any() const { return F1 || F2 || control_s || control_d || backgate; }
};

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

// A capacitive load of C(t) from na to nb controlled by ca - cb, whose
// charge voltage is that control weighted by w (the charge's current is in
// the right-hand side already). One sample: the linear admittance j w C w.
int weighted_capacitor(ElementTemplate *t, int na, int nb, int ca, int cb, double *C, const SpectralVector *w,
                       int J, int full, int samples, bool residual)
{
    if (samples > 1)
        return spbNonlinearQuartet(t, na, nb, ca, cb, nullptr, C, J, full, 0, w, 1);
    SpectralVector *y = spectral_scratch(kTransform);
    for (int k = 0; k < gCircuit->NumFreqs; ++k)
        put(y, k, cplx(0.0, spbOmega(k) * C[0]) * weight_at(w, k));
    if (J)
        spbLoadComplexQuartet(y, t);
    if (residual)
        spbLoadComplexRHS(y, na, nb, ca, cb);
    return 0;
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

int SpectralSetUpGaAsNs(ModelKnot *first)
{
    int status = 0;
    for_each_model<GaAsN_ModelData>(first, [&](ModelKnot *knot, GaAsN_ModelData *) {
        if (status || !knot->first_instance)
            return;
        for_each_instance_of(knot, [&](InstKnot *instance) {
            GaAsN_InstData *d = record_of<GaAsN_InstData>(instance);
            if (!d->Mode || status >= 4)
                return;
            for (ElementTemplate *t : {&d->tmplG[Slope::Gs], &d->tmplG[Slope::Gd], &d->tmplG[Slope::BranchByVds],
                                       &d->tmplG[Slope::BranchByVgs], &d->tmplG[Slope::BranchByVgd]})
                if (status < 4)
                    status = spbMakeQuartetBlocksFull(gCircuit->Matrix, t);
            for (auto [present, t] : {std::pair{d->HasGsByVgd, &d->tmplG[Slope::GsByVgd]},
                                      std::pair{d->HasGdByVgs, &d->tmplG[Slope::GdByVgs]},
                                      std::pair{d->HasGsByIds, &d->tmplG[Slope::GsByIds]},
                                      std::pair{d->HasGdByIds, &d->tmplG[Slope::GdByIds]}})
                if (present && status < 4)
                    status = spbMakeQuartetBlocksFull(gCircuit->Matrix, t);
        });
        status = status >= 4 ? status : 0;
    });
    return status;
}

int SpectralLoadGaAsNs(ModelKnot *first, int load_jacobian, int full)
{
    const bool small_signal = gCircuit->SmallSignalMode != 0;
    const bool residual = !small_signal;
    const int J = load_jacobian;
    int status = 0;
    for_each_gaasn(first, [&](InstKnot *instance, GaAsN_ModelData *m, GaAsN_InstData *d) {
        if (status || !d->Initialized)
            return;
        if (d->Noise && envelope_noise_draw())
            GaAsN_EnvelopeNoise(m, d);
        const bool rates = m->Gscap == 5;
        int request = small_signal      ? kWantConductances | kWantCapacitances
                      : !load_jacobian ? kWantCurrents | kWantCharges
                                       : kWantCurrents | kWantConductances | kWantCharges | kWantCapacitances;
        // The Statz capacitance form's current is C(v) v': its capacitances
        // make the current, their slopes the conductances.
        if (rates)
            request |= kWantCapacitances | (J ? kWantCapDerivatives : 0);
        SpectralSamples samples(d->Mode);
        const int n = samples.count();
        double *W[kWaves];
        for (int i = 0; i < kWaves; ++i)
            W[i] = spectral_work(i);
        Weights w;
        if (int failed = weights_of(instance->model, m, d, &w)) {
            status = failed;
            return;
        }
        const bool weighted = w.any() || rates;
        const double *kept = nullptr;
        if (weighted && !small_signal) {
            double *voltages = kept_voltages(d, n);
            if (!voltages) {
                status = kLevelMemory;
                return;
            }
            form_voltages(m, d, w, samples, voltages);
            kept = voltages;
        } else if (weighted) {
            // The mixer linearises about the pumped state of the last
            // large-signal load, at the voltages that load formed.
            kept = pumped_voltages(d, n);
        }
        const int D = d->node[Node::DrainPrime], G = d->node[Node::GatePrime], S = d->node[Node::SourcePrime],
                  B = d->node[Node::Branch];
        bool reverse = false;
        for (int k = n - 1; k >= 0; --k) {
            const double vg = samples.at(G, k), vds = samples.at(D, k) - samples.at(S, k);
            const GaAsN_Bias bias =
                pumped_bias(m, d, kept, n, k, samples.at(B, k), vg - samples.at(S, k), vg - samples.at(D, k));
            double rate_gs = 0.0, rate_gd = 0.0, delay_slope = 0.0;
            if (kept) {
                delay_slope = kept[kDelaySlope * n + k];
                rate_gs = kept[kRateGs * n + k];
                rate_gd = kept[kRateGd * n + k];
            }
            GaAsN_EvalData e{};
            EvaluateGaAsN(bias, &e, d, m, request);
            reverse = reverse || e.Gmr != 0;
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
            const double Gb = m->BgfGiven ? e.dIds_dVgb * (m->PType ? -1.0 : 1.0) * (vds < 0 ? -1.0 : 1.0) : 0.0;
            const double values[kWaves] = {e.Ids,        e.Gds,        e.Gm,         e.Gmr,       Gb,
                                           e.Igs,        e.Ggs,        e.Igd,        e.Ggd,       e.Qgs,
                                           e.dQgs_dVgsc, e.Qgd,        e.dQgd_dVgdc, e.dQgs_dVgdc, e.dQgd_dVgsc,
                                           e.dIgs_dIds,  e.dIgd_dIds,  e.dIgs_dVgd,  e.dIgd_dVgs,
                                           (e.Gm + e.Gmr) * delay_slope};
            for (int i = 0; i < kWaves; ++i)
                W[i][k] = values[i];
        }
        // The channel from the branch row: B holds x_B - Ids. The
        // transconductances act through the weighted control voltages.
        auto controlled = [&](ElementTemplate *t, int ca, int cb, double *g, const SpectralVector *weight) {
            return weight ? spbNonlinearQuartet(t, B, 0, ca, cb, nullptr, g, J, full, 0, weight, 0)
                          : spbNonlinearResistor(t, B, 0, ca, cb, nullptr, g, J, full);
        };
        int result = spbNonlinearResistor(&d->tmplG[Slope::BranchByVds], B, 0, D, S, W[kIds], W[kGds], J, full);
        result |= controlled(&d->tmplG[Slope::BranchByVgs], G, S, W[kGm], w.control_s);
        if (reverse)
            result |= controlled(&d->tmplG[Slope::BranchByVgd], G, D, W[kGmr], w.control_d);
        if (w.backgate)
            result |= controlled(&d->tmplG[Slope::BranchByVds], D, S, W[kGb], w.backgate);
        // The delay Tau + A5 |Vds| moves with the drain's DC voltage.
        if (w.delay_dc && kept)
            result |= controlled(&d->tmplG[Slope::BranchByVds], D, S, W[kGtau], w.delay_dc);
        // The gate currents.
        result |= spbNonlinearResistor(&d->tmplG[Slope::Gs], G, S, G, S, W[kIgs], W[kGgs], J, full);
        result |= spbNonlinearResistor(&d->tmplG[Slope::Gd], G, D, G, D, W[kIgd], W[kGgd], J, full);
        if (d->HasGsByIds)
            result |= spbNonlinearResistor(&d->tmplG[Slope::GsByIds], G, S, B, 0, nullptr, W[kGsByIds], J, full);
        if (d->HasGdByIds)
            result |= spbNonlinearResistor(&d->tmplG[Slope::GdByIds], G, D, B, 0, nullptr, W[kGdByIds], J, full);
        if (m->Gsfwd == 3 || m->Gsrev == 3 || (rates && d->HasGsByVgd))
            result |= spbNonlinearResistor(&d->tmplG[Slope::GsByVgd], G, S, G, D, nullptr, W[kGsByVgd], J, full);
        if (m->Gdfwd == 3 || m->Gdrev == 3 || (rates && d->HasGdByVgs))
            result |= spbNonlinearResistor(&d->tmplG[Slope::GdByVgs], G, D, G, S, nullptr, W[kGdByVgs], J, full);
        // The gate charges: each at its charge voltage, which the charging
        // resistor weights on the controlling side.
        auto charge = [&](ElementTemplate *t, int na, int nb, int ca, int cb, double *Q, double *C,
                          const SpectralVector *weight) {
            if (!weight && Q) {
                result |= spbNonlinearCapacitor(t, na, nb, ca, cb, Q, C, J, full);
                return;
            }
            if (!weight) {
                result |= spbNonlinearCapacitor(t, na, nb, ca, cb, nullptr, C, J, full);
                return;
            }
            // One sample carries no charge current at DC; its harmonics are
            // the linear admittance's.
            if (Q && residual && n > 1)
                spbLoadRHS(reinterpret_cast<SpectralVector *>(TransformToFreq(Q)), na, nb, 1);
            result |= weighted_capacitor(t, na, nb, ca, cb, C, weight, J, full, n, residual);
        };
        if (rates) {
            charge(&d->tmplG[Slope::Gs], G, S, G, S, nullptr, W[kCgs], w.F1);
            charge(&d->tmplG[Slope::Gd], G, D, G, D, nullptr, W[kCgd], w.F2);
        } else {
            if (m->Gscap >= 2)
                charge(&d->tmplG[Slope::Gs], G, S, G, S, W[kQgs], W[kCgs], w.F1);
            if (m->Gdcap >= 2)
                charge(&d->tmplG[Slope::Gd], G, D, G, D, W[kQgd], W[kCgd], w.F2);
            if (m->GsCapNonlinear && d->HasGsByVgd)
                charge(&d->tmplG[Slope::GsByVgd], G, S, G, D, nullptr, W[kCgsByVgd], w.F2);
            if (m->GdCapNonlinear && d->HasGdByVgs)
                charge(&d->tmplG[Slope::GdByVgs], G, D, G, S, nullptr, W[kCgdByVgs], w.F1);
        }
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
        status = result;
    });
    return status;
}

int SSSpectralLoadGaAsNs(ModelKnot *first) { return SpectralLoadGaAsNs(first, 1, 1); }

} // namespace gaasn
