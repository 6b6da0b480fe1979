// KV_FET3 and KV_HEMT1 in harmonic balance, the hooks of the kit's load
// (kvfet3_branches.h): the gate voltages delayed by Tau (their spectra
// weighted by e^(-jw Tau)) that the channel sees at each time sample, the
// weights of the dispersion current (the Rdb-Cbs high-pass jwT/(1 + jwT))
// and of the transconductances (the delay), and the linear stamps. The
// small-signal mixer takes the same load in sideband mode, at the delayed
// voltages of the last large-signal load.
#include <algorithm>
#include <cmath>
#include <complex>

#include "devices/env_noise.h"
#include "devices/device_support.h"
#include "devices/freq_plan.h"
#include "devices/gaas/kvfet3.h"
#include "devices/gaas/kvfet3_branches.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "qcl/qcl.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"

namespace kvfet3 {

namespace {

constexpr double kFourBoltzmann = 4.0 * kBoltzmann;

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

} // namespace

// The kind's work arrays after the kit's: a spectrum, the delayed gate
// voltages and the two weights.
namespace {
constexpr int kSpectrum = Kind::kHbScratch, kDelayedGs = kSpectrum + 1, kDelayedGd = kSpectrum + 2,
              kDispersion = kSpectrum + 3, kDelay = kSpectrum + 4;
} // namespace
static_assert(kSpectrum == nonlinear::kSpectralKindWork<Kind> && kDelay < kSpectralArrays);

int Kind::hb_prepare(KVFET3_InstData *d, KVFET3_ModelData *m, const SpectralSamples &samples)
{
    const int n = samples.count();
    SpectralVector *delay = spectral_scratch(kDelay);
    weights_of(m, spectral_scratch(kDispersion), delay);
    d->HbDelayed = nullptr;
    if (!m->TauOn)
        return 0;
    if (gCircuit->SmallSignalMode == 0 && n > 1) {
        double *spectrum = spectral_work(kSpectrum), *gs = spectral_work(kDelayedGs), *gd = spectral_work(kDelayedGd);
        delayed_samples(d->node[Node::GatePrime], d->node[Node::SourcePrime], delay, spectrum, gs);
        delayed_samples(d->node[Node::GatePrime], d->node[Node::DrainPrime], delay, spectrum, gd);
        if (!keep_delayed(d, gs, gd, n))
            return kLevelMemory;
    }
    if (d->DelayedCount == n)
        d->HbDelayed = d->Delayed;
    return 0;
}

void Kind::hb_evaluate(KVFET3_InstData *d, const KVFET3_ModelData *m, int k, const double *v, Results *r,
                       int load_matrix)
{
    using namespace branches;
    const int flags = !load_matrix ? 13 : gCircuit->SmallSignalMode != 0 ? 10 : 15;
    const double Vgs = v[kVgs], Vgd = v[kVgd], Vds = Vgs - Vgd;
    KVFET3_EvalData &e = r->e;
    EvaluateKVFET3(Vgs, Vgd, v[kVgc], v[kVgy], d, m, flags, &e);
    // The channel sees the gate voltage of Tau earlier on its source side
    // (the drain side in reverse) at the present drain-source voltage; the
    // gate junction, breakdown and charges see the present voltages.
    if (const double *delayed = d->HbDelayed; delayed && Vds != 0.0) {
        const int n = d->DelayedCount;
        const double gs = Vds > 0 ? delayed[k] : delayed[n + k] + Vds;
        const KVFET3_EvalData c = EvaluateKVFET3(gs, gs - Vds, gs, gs - Vds, d, m, flags & 3);
        e.Ids = c.Ids, e.Idb = c.Idb, e.Gds = c.Gds, e.Gm = c.Gm, e.dIds_dVgd = c.dIds_dVgd;
        e.dIdb_dVgs = c.dIdb_dVgs, e.dIdb_dVgd = c.dIdb_dVgd, e.dIdb_dVds = c.dIdb_dVds;
    }
    // The Rdb branch's own current joins the dispersion current, whose
    // weight keeps only its high-pass part (as the transient does).
    e.Idb += d->Gdb * Vds;
    e.dIdb_dVds += d->Gdb;
    fill_sampled(v, r);
}

void Kind::hb_envelope(KVFET3_InstData *d, KVFET3_ModelData *m, const SpectralSamples &)
{
    if (d->Noise && envelope_noise_draw())
        nonlinear::channel_white_envelope_noise<Kind>(d, m);
}

const SpectralVector *Kind::hb_extra_weight(const KVFET3_InstData *, const KVFET3_ModelData *, int)
{
    return spectral_scratch(kDispersion);
}

const SpectralVector *Kind::hb_extra_control_weight(const KVFET3_InstData *, const KVFET3_ModelData *m, int i)
{
    return i > 0 && m->TauOn ? spectral_scratch(kDelay) : nullptr;
}

// The transconductances and the gate-drain current's slope in Vgs act
// through the delayed gate voltage.
const SpectralVector *Kind::hb_control_weight(const KVFET3_InstData *, const KVFET3_ModelData *m, bool charge, int c)
{
    const bool delayed = !charge && (c == Slope::Gm || c == Slope::Gmr || c == Slope::IgdGs);
    return delayed && m->TauOn ? spectral_scratch(kDelay) : nullptr;
}

int Kind::hb_network(KVFET3_InstData *d, KVFET3_ModelData *, int load_matrix, int)
{
    const int D = d->node[Node::DrainPrime], S = d->node[Node::SourcePrime];
    spbCapacitor(d->CdsoS, &d->tmplG[Slope::Gds], D, S, load_matrix);
    const struct {
        bool given;
        double G;
        ElementTemplate *t;
        int a, b;
    } series[] = {{d->HasRd, d->Gd, &d->tmplG[Slope::Rd], d->node[Node::Drain], D},
                  {d->HasRs, d->Gs, &d->tmplG[Slope::Rs], d->node[Node::Source], S},
                  {d->HasRg, d->Gg, &d->tmplG[Slope::Rg], d->node[Node::Gate], d->node[Node::GatePrime]},
                  {d->HasRid, d->Gid, &d->tmplG[Slope::Rid], D, d->node[Node::Y]},
                  {d->HasRis, d->Gis, &d->tmplG[Slope::Ris], S, d->node[Node::C]}};
    for (const auto &r : series)
        if (r.given)
            spbResistor(r.G, r.t, r.a, r.b, load_matrix);
    return 0;
}

} // namespace kvfet3
