// KV_FET3 and KV_HEMT1 in harmonic balance: the device evaluated at every
// time sample (with the gate voltage delayed by Tau, applied to its spectrum
// as e^(-jw Tau)), the dispersion current weighted per frequency by the
// Rdb-Cbs high-pass jwT/(1 + jwT) and the transconductances by the delay;
// the small-signal mixer through the same loaders in sideband mode; and the
// channel and resistor noise under the pump and in an oscillator's phase
// noise.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "devices/env_noise.h"
#include "devices/device_support.h"
#include "devices/fm_noise.h"
#include "devices/freq_plan.h"
#include "devices/gaas/kvfet3.h"
#include "devices/junction/junction.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "qcl/qcl.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"

namespace kvfet3 {

namespace {

constexpr double kFourBoltzmann = 4.0 * kBoltzmann;

// The work arrays of one instance's load: the evaluated waveforms, a
// spectrum, the delayed gate voltages and the two weights.
enum Work {
    kIds, kIdb, kIgs, kIgd, kQgc, kQgy, kGgs, kGgd, kGds, kGm, kGmr, kIgdGs, kIdbGs, kIdbGd, kIdbDs, kCgc, kCgy,
    kCgcgy, kCgygc, kSpectrum, kDelayedGs, kDelayedGd, kDispersion, kDelay
};
static_assert(kDelay < kSpectralWorkArrays);

// The weights over the present frequency list (the sidebands in the mixer):
// the high-pass of the dispersion network and the transit delay.
void weights_of(const KVFET3_ModelData *m, SpectralVector *dispersion, SpectralVector *delay)
{
    for (int k = 0; k < gCircuit->NumFreqs; ++k) {
        const double w = spbOmega(k), x = w * m->TauDb;
        dispersion[k] = {x * x / (1 + x * x), x / (1 + x * x)};
        delay[k] = {std::cos(w * m->Tau), -std::sin(w * m->Tau)};
    }
}

// The delayed samples of V(g) - V(n) of the large-signal solution.
void delayed_samples(int g, int n, const SpectralVector *delay, double *spectrum, double *out)
{
    SpectralVector **solution = gCircuit->SolutionSpectrumList;
    SpectralVector *s = reinterpret_cast<SpectralVector *>(spectrum);
    for (int k = 0; k < gCircuit->NumFreqs; ++k) {
        const SpectralVector a = g > 0 && solution[g] ? solution[g][k] : SpectralVector{0, 0};
        const SpectralVector b = n > 0 && solution[n] ? solution[n][k] : SpectralVector{0, 0};
        const std::complex<double> v = std::complex<double>(a.Re - b.Re, a.Im - b.Im) *
                                       std::complex<double>(delay[k].Re, delay[k].Im);
        s[k] = {v.real(), v.imag()};
    }
    TransformToTime(spectrum, out);
}

// The instance's delayed gate voltages: formed at each large-signal load and
// kept for the mixer, which evaluates at the same pumped samples.
bool keep_delayed(KVFET3_InstData *d, const double *gs, const double *gd, int samples)
{
    if (d->DelayedCount != samples) {
        double *kept = static_cast<double *>(qcl_realloc(d->Delayed, 2 * (size_t)samples * sizeof(double)));
        if (!kept) {
            raise_memory_error();
            return false;
        }
        d->Delayed = kept;
        d->DelayedCount = samples;
    }
    std::copy(gs, gs + samples, d->Delayed);
    std::copy(gd, gd + samples, d->Delayed + samples);
    return true;
}

int load_instance(const KVFET3_ModelData *m, KVFET3_InstData *d, int jacobian, int full)
{
    const bool small_signal = gCircuit->SmallSignalMode != 0;
    SpectralSamples samples(true);
    const int n = samples.count();
    const int flags = !jacobian ? 13 : small_signal ? 10 : 15;
    double *W[kSpectralWorkArrays];
    for (int i = 0; i < kSpectralWorkArrays; ++i)
        W[i] = spectral_work(i);
    SpectralVector *dispersion = reinterpret_cast<SpectralVector *>(W[kDispersion]);
    SpectralVector *delay = m->TauOn ? reinterpret_cast<SpectralVector *>(W[kDelay]) : nullptr;
    weights_of(m, dispersion, reinterpret_cast<SpectralVector *>(W[kDelay]));
    const double *delayed_gs = nullptr, *delayed_gd = nullptr;
    if (m->TauOn) {
        if (!small_signal && n > 1) {
            delayed_samples(d->node[Node::GatePrime], d->node[Node::SourcePrime], delay, W[kSpectrum], W[kDelayedGs]);
            delayed_samples(d->node[Node::GatePrime], d->node[Node::DrainPrime], delay, W[kSpectrum], W[kDelayedGd]);
            if (!keep_delayed(d, W[kDelayedGs], W[kDelayedGd], n))
                return kLevelMemory;
        }
        if (d->DelayedCount == n) {
            delayed_gs = d->Delayed;
            delayed_gd = d->Delayed + n;
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        const double Vg = samples.at(d->node[Node::GatePrime], k), Vgs = Vg - samples.at(d->node[Node::SourcePrime], k);
        const double Vgd = Vg - samples.at(d->node[Node::DrainPrime], k), Vds = Vgs - Vgd;
        KVFET3_EvalData e = EvaluateKVFET3(Vgs, Vgd, Vg - samples.at(d->node[Node::C], k),
                                           Vg - samples.at(d->node[Node::Y], k), d, m, flags);
        // The channel sees the gate voltage of Tau earlier on its source side
        // (the drain side in reverse) at the present drain-source voltage;
        // the gate junction, breakdown and charges see the present voltages.
        if (delayed_gs && Vds != 0.0) {
            const double gs = Vds > 0 ? delayed_gs[k] : delayed_gd[k] + Vds;
            const KVFET3_EvalData c = EvaluateKVFET3(gs, gs - Vds, gs, gs - Vds, d, m, flags & 3);
            e.Ids = c.Ids, e.Idb = c.Idb, e.Gds = c.Gds, e.Gm = c.Gm, e.dIds_dVgd = c.dIds_dVgd;
            e.dIdb_dVgs = c.dIdb_dVgs, e.dIdb_dVgd = c.dIdb_dVgd, e.dIdb_dVds = c.dIdb_dVds;
        }
        // The Rdb branch's own current joins the dispersion current, whose
        // weight keeps only its high-pass part (as the transient does).
        e.Idb += d->Gdb * Vds;
        e.dIdb_dVds += d->Gdb;
        const double values[] = {e.Ids,       e.Idb,       e.Igs,       e.Igd,      e.Qgc,   e.Qgy,       e.Ggs,
                                 e.Ggd,       e.Gds,       e.Gm,        e.dIds_dVgd, e.dIgd_dVgs, e.dIdb_dVgs,
                                 e.dIdb_dVgd, e.dIdb_dVds, e.Cgc,       e.Cgy,      e.Cgcgy, e.Cgygc};
        for (int i = 0; i <= kCgygc; ++i)
            W[i][k] = values[i];
    }
    const int G = d->node[Node::GatePrime], D = d->node[Node::DrainPrime], S = d->node[Node::SourcePrime],
              Y = d->node[Node::Y], C = d->node[Node::C];
    const int J = jacobian, F = full;
    int status = spbNonlinearResistor(&d->tmplG[Slope::Gds], D, S, D, S, W[kIds], W[kGds], J, F);
    status |= spbNonlinearQuartet(&d->tmplG[Slope::Gds], D, S, D, S, W[kIdb], W[kIdbDs], J, F, 1, dispersion, 0);
    status |= spbNonlinearResistor(&d->tmplG[Slope::Ggs], G, S, G, S, W[kIgs], W[kGgs], J, F);
    status |= spbNonlinearResistor(&d->tmplG[Slope::Ggd], G, D, G, D, W[kIgd], W[kGgd], J, F);
    // The transconductances act through the delayed gate voltage: weighted
    // by the delay on the controlling side.
    struct Control {
        ElementTemplate *t;
        int r1, r2, c1, c2;
        double *g, *dispersive;
    } controls[] = {{&d->tmplG[Slope::Gm], D, S, G, S, W[kGm], W[kIdbGs]},
                    {&d->tmplG[Slope::Gmr], D, S, G, D, W[kGmr], W[kIdbGd]},
                    {&d->tmplG[Slope::IgdGs], G, D, G, S, W[kIgdGs], nullptr}};
    for (const Control &c : controls) {
        status |= spbNonlinearQuartet(c.t, c.r1, c.r2, c.c1, c.c2, nullptr, c.g, J, F, 0, delay, 0);
        if (!c.dispersive || !J)
            continue;
        const bool one_point = gCircuit->NumTimePoints == 2;
        if (delay && !one_point)
            status |= small_signal ? spbSSLoadDualWeightNonlinearQuartet(c.t, c.dispersive, dispersion, delay)
                                   : spbLoadDualWeightNonlinearQuartet(c.t, c.dispersive, F, dispersion, delay);
        else
            status |= spbNonlinearQuartet(c.t, c.r1, c.r2, c.c1, c.c2, nullptr, c.dispersive, J, F, 1, dispersion,
                                          0);
    }
    status |= spbNonlinearCapacitor(&d->tmplC[ChargeSlope::Cgc], G, C, G, C, W[kQgc], W[kCgc], J, F);
    status |= spbNonlinearQuartet(&d->tmplC[ChargeSlope::Cgcgy], G, C, G, Y, nullptr, W[kCgcgy], J, F, 0, nullptr, 1);
    status |= spbNonlinearCapacitor(&d->tmplC[ChargeSlope::Cgy], G, Y, G, Y, W[kQgy], W[kCgy], J, F);
    status |= spbNonlinearQuartet(&d->tmplC[ChargeSlope::Cgygc], G, Y, G, C, nullptr, W[kCgygc], J, F, 0, nullptr, 1);
    spbCapacitor(d->CdsoS, &d->tmplG[Slope::Gds], D, S, J);
    const struct {
        bool given;
        double G;
        ElementTemplate *t;
        int a, b;
    } series[] = {{d->HasRd, d->Gd, &d->tmplG[Slope::Rd], d->node[Node::Drain], D},
                  {d->HasRs, d->Gs, &d->tmplG[Slope::Rs], d->node[Node::Source], S},
                  {d->HasRg, d->Gg, &d->tmplG[Slope::Rg], d->node[Node::Gate], G},
                  {d->HasRid, d->Gid, &d->tmplG[Slope::Rid], D, Y},
                  {d->HasRis, d->Gis, &d->tmplG[Slope::Ris], S, C}};
    for (const auto &r : series)
        if (r.given)
            spbResistor(r.G, r.t, r.a, r.b, J);
    return status;
}

} // namespace

namespace {
void envelope_noise(const KVFET3_ModelData *m, const KVFET3_InstData *d);
} // namespace

int SpectralLoadKVFET3s(ModelKnot *first, int load_jacobian, int full_bandwidth)
{
    int status = 0;
    for_each_kvfet3(first, [&](InstKnot *, KVFET3_ModelData *m, KVFET3_InstData *d) {
        if (!status)
            status = load_instance(m, d, load_jacobian, full_bandwidth);
        if (!status && d->Noise && envelope_noise_draw())
            envelope_noise(m, d);
    });
    return status;
}

int SSSpectralLoadKVFET3s(ModelKnot *first) { return SpectralLoadKVFET3s(first, 1, 1); }

namespace {

// ---- Noise under the pump -----------------------------------------------------------------------

// |Gm + dIds_dVgd| (or, for phase noise, without the magnitude) over the
// large-signal period.
template <typename Keep> int channel_waveform(const KVFET3_ModelData *m, const KVFET3_InstData *d, Keep keep)
{
    SpectralSamples samples(true);
    const int n = samples.count();
    for (int k = 0; k < n; ++k) {
        const double Vg = samples.at(d->node[Node::GatePrime], k);
        const KVFET3_EvalData e = EvaluateKVFET3(
            Vg - samples.at(d->node[Node::SourcePrime], k), Vg - samples.at(d->node[Node::DrainPrime], k),
            Vg - samples.at(d->node[Node::C], k), Vg - samples.at(d->node[Node::Y], k), d, m, 3);
        keep(k, e.Gm + e.dIds_dVgd);
    }
    return n;
}

void resistors_of(const KVFET3_InstData *d, SeriesNoise out[5])
{
    out[0] = {"Rd", d->HasRd, d->Gd, d->node[Node::Drain], d->node[Node::DrainPrime]};
    out[1] = {"Rs", d->HasRs, d->Gs, d->node[Node::Source], d->node[Node::SourcePrime]};
    out[2] = {"Rg", d->HasRg, d->Gg, d->node[Node::Gate], d->node[Node::GatePrime]};
    out[3] = {"Rid", d->HasRid, d->Gid, d->node[Node::DrainPrime], d->node[Node::Y]};
    out[4] = {"Ris", d->HasRis, d->Gis, d->node[Node::SourcePrime], d->node[Node::C]};
}

// Envelope noise: the channel's thermal noise following |Gm + dIds/dVgd|
// over the period, the series resistances white.
void envelope_noise(const KVFET3_ModelData *m, const KVFET3_InstData *d)
{
    std::vector<double> g((size_t)std::max(gCircuit->NumTimePoints, 1));
    g.resize((size_t)channel_waveform(m, d, [&](int k, double x) { g[(size_t)k] = std::fabs(x); }));
    SeriesNoise r[5];
    resistors_of(d, r);
    const double T = circuit_temperature();
    env_channel_noise(g, d->node[Node::DrainPrime], d->node[Node::SourcePrime], kEightThirdsBoltzmann * T, r,
                      kFourBoltzmann * T);
}

} // namespace

int KVFET3_SpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    const double T = circuit_temperature();
    for_each_kvfet3(first, [&](InstKnot *instance, KVFET3_ModelData *m, KVFET3_InstData *d) {
        if (!d->Noise)
            return;
        SS_Modulation channel;
        const int evaluated = channel_waveform(m, d, [&](int k, double g) { channel[k] = std::fabs(g); });
        channel.transform(evaluated);
        SeriesNoise r[5];
        resistors_of(d, r);
        add_channel_pumped_noise(adjoint, correlation, count, instance, channel, d->node[Node::DrainPrime],
                                 d->node[Node::SourcePrime], kEightThirdsBoltzmann * T, r, kFourBoltzmann * T);
    });
    return 0;
}

int KVFET3_FM_Noise(ModelKnot *first, SpectralVector **sensitivity, double, double *total)
{
    if (!gCircuit || gCircuit->NumLargeSignalFreqs <= 0)
        return 0;
    const double T = circuit_temperature();
    for_each_kvfet3(first, [&](InstKnot *instance, KVFET3_ModelData *m, KVFET3_InstData *d) {
        if (!d->Noise)
            return;
        std::vector<double> g((size_t)std::max(gCircuit->NumTimePoints, 1));
        channel_waveform(m, d, [&](int k, double x) { g[(size_t)k] = x; });
        SeriesNoise r[5];
        resistors_of(d, r);
        *total += channel_fm_noise(sensitivity, instance, g, d->node[Node::DrainPrime], d->node[Node::SourcePrime],
                                   kEightThirdsBoltzmann * T, r, kFourBoltzmann * T);
    });
    return 0;
}

} // namespace kvfet3
