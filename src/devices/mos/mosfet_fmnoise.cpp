// The MOSFET's share of an oscillator's FM noise: each noise source's
// density weighted by the oscillation frequency's sensitivity across it.
// The channel's thermal noise follows the device's conductances (or its
// inversion charge) over the period, so its harmonics meet the sensitivity's;
// flicker noise at the offset frequency moves the bias and so acts through
// the DC sensitivity.
#include <cmath>
#include <complex>
#include <vector>

#include "devices/fm_noise.h"
#include "devices/junction/junction.h"
#include "devices/mos/mosfet.h"
#include "devices/spectral_support.h"

namespace mosfet {

namespace {

double bias(int row)
{
    SpectralVector **spectra = gCircuit->SolutionSpectrumList;
    return row > 0 && spectra && spectra[row] ? spectra[row][0].Re : 0.0;
}

} // namespace

int mosfet_resistor_noise(const MosInstance *j, const MosModel *m, double T, JunctionNoiseSource sources[4])
{
    const double fourKT = kJunctionFourBoltzmann * T;
    const int D = j->DrainPrimeNode, G = j->GatePrimeNode, S = j->SourcePrimeNode;
    int present = 0;
    if (j->DrainSeries)
        sources[present++] = {"Rd", fourKT * j->DrainConductance, j->DrainNode, D};
    if (j->SourceSeries)
        sources[present++] = {"Rs", fourKT * j->SourceConductance, j->SourceNode, S};
    if (j->GateSeries)
        sources[present++] = {"Rg", fourKT * j->GateConductance, j->GateNode, G};
    if (m->RdsGiven)
        sources[present++] = {"Rds", fourKT * m->Grds, D, S};
    return present;
}

int MOSFET_FM_Noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    for_each_mosfet(first, [&](InstKnot *instance, MosModel *m, MosInstance *j) {
        if (!j->NoiseOn)
            return;
        const bool by_charge = bsim3_family(m) && (m->Noimod == 2 || m->Noimod == 4);
        const Bsim3Size *r = j->Bsim3Rec;
        const bool channel_noise = !bsim3_family(m) || (r && r->Complete);
        const int D = j->DrainPrimeNode, G = j->GatePrimeNode, S = j->SourcePrimeNode, B = j->BulkNode;
        // The channel's modulation over the period, without magnitudes on
        // the conductances: the sign of the transconductance is the sign of
        // the noise current's correlation with the carrier. An instance
        // whose spectral mode is off is stationary at its bias: one sample.
        int n = 0;
        std::vector<double> modulation, ids;
        MosPoint at_zero;
        if (channel_noise) {
            devices::SpectralSamples samples(j->ModeOn);
            n = samples.count();
            modulation.assign((size_t)n, 0.0);
            ids.assign((size_t)n, 0.0);
            for (int k = n - 1; k >= 0; --k) {
                const double vs = samples.at(S, k);
                const MosPoint p = evaluate_mosfet(samples.at(D, k) - vs, samples.at(G, k) - vs, samples.at(B, k) - vs,
                                                   j, m, by_charge ? 1 | 2 | 8 : 1 | 2);
                modulation[(size_t)k] = by_charge ? std::fabs(p.Qinv)
                                                  : p.Gm + p.Gmr + (bsim3_family(m) ? p.Gds : 0.0);
                ids[(size_t)k] = p.Ids;
                at_zero = p;
            }
            if (bsim3_family(m))
                j->Ueff = at_zero.Ueff, j->Qinv = at_zero.Qinv;
        }
        // FM_Chan reads the modulation up to harmonic 2L - 2.
        std::vector<std::complex<double>> spectrum =
            n > 0 ? fm_harmonics(modulation, 2 * L - 1) : std::vector<std::complex<double>>((size_t)(2 * L - 1));
        const double mean_ids = n > 0 ? std::fabs(fm_harmonics(ids, 1)[0].real()) : 0.0;
        const double T = j->TempGiven ? j->Temp : circuit_temperature();
        const double scale = !channel_noise ? 0.0
                             : by_charge    ? kJunctionFourBoltzmann * T * j->Ueff / (r->Leff * r->Leff)
                                            : kEightThirdsBoltzmann * T;
        const double Vs = bias(S);
        const double flicker = offset != 0.0 && channel_noise
                                   ? channel_flicker_noise(j, m, bias(G) - Vs, bias(D) - Vs, mean_ids,
                                                           std::fabs(offset), T)
                                   : 0.0;
        JunctionNoiseSource resistors[4];
        const int present = mosfet_resistor_noise(j, m, T, resistors);
        // One row of real terms: the instance's group in the FM record.
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), "MOSFET", present + 1,
            [&](int s) { return s == 0 ? "ids" : resistors[s - 1].name; },
            [&](int, int, int s) -> std::complex<double> {
                if (s > 0) {
                    const JunctionNoiseSource &w = resistors[s - 1];
                    return FM_Res(sensitivity, w.p, w.n, w.density);
                }
                double d0 = (D > 0 ? sensitivity[D][0].Re : 0.0) - (S > 0 ? sensitivity[S][0].Re : 0.0);
                return FM_Chan(sensitivity, D, S, spectrum.data(), scale) + flicker * d0 * d0;
            });
        *total += sum.re;
    });
    return 0;
}

} // namespace mosfet
