// The MOSFET's noise in a pumped circuit. The channel's thermal noise follows
// the device over the period (its conductances, or its inversion charge in
// the charge-based BSIM3 form) and so correlates the sidebands through the
// harmonics of that waveform; flicker noise takes the mean drain current and
// each sideband's own frequency; the series and shunt resistances are
// stationary white sources.
#include <cmath>
#include <vector>

#include "devices/mos/mosfet.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"

namespace mosfet {

namespace {

// BSIM3 with Noimod 2 or 4 takes its channel thermal noise from the
// inversion charge, every other form from the conductances.
bool charge_thermal(const MosModel *m) { return bsim3_family(m) && (m->Noimod == 2 || m->Noimod == 4); }

// The DC term of a node's large-signal solution (0 for ground).
double bias(int row)
{
    SpectralVector **spectra = gCircuit->SolutionSpectrumList;
    return row > 0 && spectra && spectra[row] ? spectra[row][0].Re : 0.0;
}

} // namespace

int MOSFET_SpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    const int sidebands = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    std::vector<double> flicker((size_t)sidebands);
    for_each_mosfet(first, [&](InstKnot *instance, MosModel *m, MosInstance *j) {
        if (!j->NoiseOn)
            return;
        const bool by_charge = charge_thermal(m);
        const Bsim3Size *r = j->Bsim3Rec;
        // A BSIM3 size record that failed its check has no channel noise
        // (as in the linear noise); its resistances still count.
        const bool channel_noise = !bsim3_family(m) || (r && r->Complete);
        const int D = j->DrainPrimeNode, G = j->GatePrimeNode, S = j->SourcePrimeNode, B = j->BulkNode;
        SS_Modulation channel;
        double mean_ids = 0.0;
        MosPoint at_zero;
        int evaluated;
        {
            SpectralSamples samples(j->ModeOn);
            evaluated = channel_noise ? samples.count() : 0;
            // From the last sample down: the mobility and inversion charge
            // the instance keeps are those of sample 0, as after a load.
            for (int k = evaluated - 1; k >= 0; --k) {
                const double vs = samples.at(S, k);
                const MosPoint p = evaluate_mosfet(samples.at(D, k) - vs, samples.at(G, k) - vs, samples.at(B, k) - vs,
                                                   j, m, by_charge ? 1 | 2 | 8 : 1 | 2);
                channel[k] = by_charge ? std::fabs(p.Qinv)
                                       : std::fabs(p.Gm + p.Gmr) + (bsim3_family(m) ? std::fabs(p.Gds) : 0.0);
                mean_ids += p.Ids / evaluated;
                at_zero = p;
            }
        }
        channel.transform(evaluated);
        if (bsim3_family(m) && channel_noise)
            j->Ueff = at_zero.Ueff, j->Qinv = at_zero.Qinv;
        const double T = j->TempGiven ? j->Temp : circuit_temperature();
        const double scale = !channel_noise ? 0.0
                             : by_charge    ? kJunctionFourBoltzmann * T * j->Ueff / (r->Leff * r->Leff)
                                            : kEightThirdsBoltzmann * T;
        // Flicker noise is stationary at the mean current, one density per
        // sideband at its own frequency (none at zero frequency).
        const double current = std::fabs(mean_ids), Vs = bias(S);
        bool any_flicker = false;
        for (int s = 0; s < sidebands; ++s) {
            const double f = sideband_hertz(s);
            flicker[(size_t)s] =
                f > 0.0 && channel_noise ? channel_flicker_noise(j, m, bias(G) - Vs, bias(D) - Vs, current, f, T) : 0.0;
            any_flicker = any_flicker || flicker[(size_t)s] != 0.0;
        }
        // The sources in the order of the linear noise's contributions: the
        // channel ("ids", thermal and flicker), then the resistances present.
        JunctionNoiseSource resistors[4];
        const int present = mosfet_resistor_noise(j, m, T, resistors);
        const int full = j->ModeOn ? 1 : 0;
        add_named_noise(
            correlation, count, instance_path(instance), "MOSFET", present + 1,
            [&](int s) { return s == 0 ? "ids" : resistors[s - 1].name; },
            [&](int i, int k, int s) {
                if (s > 0) {
                    const JunctionNoiseSource &w = resistors[s - 1];
                    return sideband_diagonal(adjoint, i, k, w.p, w.n, [&](int) { return w.density; });
                }
                std::complex<double> c = channel.pair(adjoint, i, k, D, S, scale, full);
                if (any_flicker)
                    c += sideband_diagonal(adjoint, i, k, D, S, [&](int b) { return flicker[(size_t)b]; });
                return c;
            });
    });
    return 0;
}

} // namespace mosfet
