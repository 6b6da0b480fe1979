// The GaAs MESFET in harmonic balance: the device evaluated at every time
// sample of its inner voltages and branch current, the channel, gate
// currents and gate charges loaded through the block loaders, and the
// linear parts (the branch equation, linear capacitors, Cds and the series
// R-L branches) per frequency. The frequency-dependent parts (complex Vcf
// and Bgf, the transit delay, the gate charging resistors, the Rc-Crf
// branch and the Statz capacitance form) are refused at set-up: their
// weighting of the conversion matrices is not built.
#include <cmath>
#include <complex>
#include <string>

#include "devices/device_support.h"
#include "devices/gaas/gaasn.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"

namespace gaasn {

namespace {

// The part of a model harmonic balance cannot weight, or null.
const char *unweighted_part(const GaAsN_ModelData *m)
{
    if (m->VcfGiven && m->Vcf != std::complex<double>(1.0))
        return "Vcf";
    if (m->BgfGiven)
        return "Bgf";
    if (m->Rgs != 0)
        return "Rgs";
    if (m->Rgd != 0)
        return "Rgd";
    if (m->Crf != 0)
        return "Crf";
    if (m->Gscap == 5)
        return "Gscap=5";
    return nullptr;
}

} // namespace

int SpectralSetUpGaAsNs(ModelKnot *first)
{
    int status = 0;
    for_each_model<GaAsN_ModelData>(first, [&](ModelKnot *knot, GaAsN_ModelData *m) {
        if (status || !knot->first_instance)
            return;
        if (const char *part = unweighted_part(m)) {
            PrintErrorMessages(kLevelError, place("model `%s'", m->Name).c_str(),
                               "    Harmonic balance does not model %s of GaAs models.\n", part);
            status = kLevelError;
            return;
        }
        for_each_instance_of(knot, [&](InstKnot *instance) {
            GaAsN_InstData *d = record_of<GaAsN_InstData>(instance);
            if (!d->Mode || status >= 4)
                return;
            for (ElementTemplate *t : {&d->GsElems, &d->GdElems, &d->BranchByVds, &d->BranchByVgs, &d->BranchByVgd})
                if (status < 4)
                    status = spbMakeQuartetBlocksFull(gCircuit->Matrix, t);
            for (auto [present, t] : {std::pair{d->HasGsByVgd, &d->GsByVgdElems}, std::pair{d->HasGdByVgs, &d->GdByVgsElems},
                                      std::pair{d->HasGsByIds, &d->GsByIds}, std::pair{d->HasGdByIds, &d->GdByIds}})
                if (present && status < 4)
                    status = spbMakeQuartetBlocksFull(gCircuit->Matrix, t);
        });
        status = status >= 4 ? status : 0;
    });
    return status;
}

namespace {
// The waveforms of one evaluation over the period.
enum Wave {
    kIds, kGds, kGm, kGmr, kIgs, kGgs, kIgd, kGgd, kQgs, kCgs, kQgd, kCgd, kCgsByVgd, kCgdByVgs, kGsByIds, kGdByIds,
    kGsByVgd, kGdByVgs, kWaves
};
} // namespace

int SpectralLoadGaAsNs(ModelKnot *first, int load_jacobian, int full)
{
    const bool small_signal = gCircuit->SmallSignalMode != 0;
    const int request = small_signal      ? kWantConductances | kWantCapacitances
                        : !load_jacobian ? kWantCurrents | kWantCharges
                                         : kWantCurrents | kWantConductances | kWantCharges | kWantCapacitances;
    const bool residual = !small_signal;
    const int J = load_jacobian;
    int status = 0;
    for_each_gaasn(first, [&](InstKnot *, GaAsN_ModelData *m, GaAsN_InstData *d) {
        if (status || !d->Initialized)
            return;
        SpectralSamples samples(d->Mode);
        double *W[kWaves];
        for (int i = 0; i < kWaves; ++i)
            W[i] = spectral_work(i);
        const int D = d->DrainPrime, G = d->GatePrime, S = d->SourcePrime, B = d->IdsBranch;
        const bool delayed = (m->Tau != 0 || m->A5Given) && d->Mode;
        if (delayed && small_signal) {
            PrintErrorMessages(kLevelError, place("model `%s'", m->Name).c_str(),
                               "    The small-signal mixer does not model Tau and A5 of GaAs models.\n");
            status = kLevelError;
            return;
        }
        // The delayed control voltages v(t - Tau) from the solution spectra,
        // and the weight e^(-j w Tau) of the transconductances.
        const double *delayed_gs = nullptr, *delayed_gd = nullptr;
        SpectralVector *weight = nullptr;
        if (delayed) {
            SpectralVector **spectra = gCircuit->SolutionSpectrumList;
            const int n = gCircuit->NumLargeSignalFreqs;
            // Tau + A5 |Vds| with the drain-source voltage of the DC bin, as in AC.
            auto dc = [&](int row) { return row > 0 && spectra && spectra[row] ? spectra[row][0].Re : 0.0; };
            const double tau = m->Tau + (m->A5Given ? m->A5 * std::fabs(dc(D) - dc(S)) : 0.0);
            weight = spectral_scratch(kWaves + 4);
            for (int k = 0; k < n; ++k) {
                const std::complex<double> w = std::polar(1.0, -spbOmega(k) * tau);
                weight[k] = {w.real(), w.imag()};
            }
            auto delay = [&](int p, int q, int scratch) {
                SpectralVector *x = spectral_scratch(scratch);
                for (int k = 0; k < n; ++k) {
                    auto at = [&](int row) {
                        return row > 0 && spectra && spectra[row] ? std::complex<double>(spectra[row][k].Re, spectra[row][k].Im)
                                                                  : std::complex<double>(0.0);
                    };
                    const std::complex<double> v = (at(p) - at(q)) * std::complex<double>(weight[k].Re, weight[k].Im);
                    x[k] = {v.real(), v.imag()};
                }
                double *samples_out = spectral_work(scratch + 1);
                TransformToTime(reinterpret_cast<const double *>(x), samples_out);
                return static_cast<const double *>(samples_out);
            };
            delayed_gs = delay(G, S, kWaves);
            delayed_gd = delay(G, D, kWaves + 2);
        }
        bool reverse = false;
        for (int k = samples.count() - 1; k >= 0; --k) {
            const double vg = samples.at(G, k);
            GaAsN_Bias bias = bias_from(m, samples.at(B, k), vg - samples.at(S, k), vg - samples.at(D, k));
            if (delayed) {
                const bool backwards = (m->PType ? -1.0 : 1.0) * (bias.Vgs - bias.Vgd) < 0;
                bias.Vgc = (backwards ? delayed_gd[k] : delayed_gs[k]) * m->Vcf.real();
            }
            GaAsN_EvalData e{};
            EvaluateGaAsN(bias, &e, d, m, request);
            reverse = reverse || e.Gmr != 0;
            const double values[kWaves] = {e.Ids,        e.Gds,        e.Gm,        e.Gmr,       e.Igs,
                                           e.Ggs,        e.Igd,        e.Ggd,       e.Qgs,       e.dQgs_dVgsc,
                                           e.Qgd,        e.dQgd_dVgdc, e.dQgs_dVgdc, e.dQgd_dVgsc, e.dIgs_dIds,
                                           e.dIgd_dIds,  e.dIgs_dVgd,  e.dIgd_dVgs};
            for (int i = 0; i < kWaves; ++i)
                W[i][k] = values[i];
        }
        // The channel from the branch row: B holds x_B - Ids.
        int result = spbNonlinearResistor(&d->BranchByVds, B, 0, D, S, W[kIds], W[kGds], J, full);
        if (delayed) {
            result |= spbNonlinearQuartet(&d->BranchByVgs, B, 0, G, S, nullptr, W[kGm], J, full, 1, weight, 0);
            if (reverse)
                result |= spbNonlinearQuartet(&d->BranchByVgd, B, 0, G, D, nullptr, W[kGmr], J, full, 1, weight, 0);
        } else {
            result |= spbNonlinearResistor(&d->BranchByVgs, B, 0, G, S, nullptr, W[kGm], J, full);
            if (reverse)
                result |= spbNonlinearResistor(&d->BranchByVgd, B, 0, G, D, nullptr, W[kGmr], J, full);
        }
        // The gate currents and charges.
        result |= spbNonlinearResistor(&d->GsElems, G, S, G, S, W[kIgs], W[kGgs], J, full);
        result |= spbNonlinearResistor(&d->GdElems, G, D, G, D, W[kIgd], W[kGgd], J, full);
        if (d->HasGsByIds)
            result |= spbNonlinearResistor(&d->GsByIds, G, S, B, 0, nullptr, W[kGsByIds], J, full);
        if (d->HasGdByIds)
            result |= spbNonlinearResistor(&d->GdByIds, G, D, B, 0, nullptr, W[kGdByIds], J, full);
        if (m->Gsfwd == 3 || m->Gsrev == 3)
            result |= spbNonlinearResistor(&d->GsByVgdElems, G, S, G, D, nullptr, W[kGsByVgd], J, full);
        if (m->Gdfwd == 3 || m->Gdrev == 3)
            result |= spbNonlinearResistor(&d->GdByVgsElems, G, D, G, S, nullptr, W[kGdByVgs], J, full);
        if (m->Gscap >= 2)
            result |= spbNonlinearCapacitor(&d->GsElems, G, S, G, S, W[kQgs], W[kCgs], J, full);
        if (m->Gdcap >= 2)
            result |= spbNonlinearCapacitor(&d->GdElems, G, D, G, D, W[kQgd], W[kCgd], J, full);
        if (m->GsCapNonlinear && d->HasGsByVgd)
            result |= spbNonlinearCapacitor(&d->GsByVgdElems, G, S, G, D, nullptr, W[kCgsByVgd], J, full);
        if (m->GdCapNonlinear && d->HasGdByVgs)
            result |= spbNonlinearCapacitor(&d->GdByVgsElems, G, D, G, S, nullptr, W[kCgdByVgs], J, full);
        // The linear part: the branch equation and the linear capacitors, Cds
        // and the series branches, each scaled with the device.
        if (J) {
            spbLoadRealQuartet(1.0, &d->BranchCurrent);
            spbLoadReal(-1.0, d->BranchSelf.Plus1);
        }
        if (residual) {
            spbLoadRealRHS(1.0, D, S, B, 0);
            spbLoadRealRHS(-1.0, B, 0, B, 0);
        }
        const double A = d->Area;
        if (m->Gscap == 1 && m->Cgs != 0)
            spbCapacitor(d->CgsT * A, &d->GsElems, G, S, J);
        if (m->Gdcap == 1 && m->Cgd != 0)
            spbCapacitor(d->CgdT * A, &d->GdElems, G, D, J);
        if (d->HasDs && m->Cds != 0)
            spbCapacitor(m->Cds * A, &d->DsElems, D, S, J);
        const struct {
            bool present;
            int outer, inner;
            double R, L;
            ElementTemplate *stamp;
        } series[] = {{d->HasRd, d->DrainNode, D, d->RdT, m->LdOn ? m->Ld : 0.0, &d->RdElems},
                      {d->HasRs, d->SourceNode, S, d->RsT, m->LsOn ? m->Ls : 0.0, &d->RsElems},
                      {d->HasRg, d->GateNode, G, d->RgT, m->LgOn ? m->Lg : 0.0, &d->RgElems}};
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
