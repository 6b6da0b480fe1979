// Spectral noise between ports: the conversion S-matrix of a pumped circuit
// from the ports' adjoint vectors, the noise figure of each output port
// against the noise its input port's termination sends through that
// conversion, and the sideband a mixer's input frequency lands on.
#include <cmath>
#include <complex>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "admin/device_calls.h"
#include "utils/param_words.h"
#include "analyses/ac/ac.h"
#include "analyses/hb/hb.h"
#include "analyses/noise/noise_contrib.h"
#include "analyses/sweep_variables.h"
#include "analyses/noise/spectral_noise.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "utils/utils.h"

namespace {

using cplx = std::complex<double>;
constexpr double kT0 = 4.003908200000001e-21; // Boltzmann's constant times 290 K

// Reads one transfer as a complex number: what a current at the node and sideband gives at the
// output whose solve went into that slot.
cplx adjoint_entry(const SpectralNoiseWork *work, int slot, int node, int sideband)
{
    // Ground has no unknown, so its transfer is zero; a port with a grounded negative terminal
    // then contributes its positive node alone in the differences taken below.
    if (node <= 0)
        return {};
    const SpectralVector &x = work->adjoint_views[(size_t)slot][node][sideband];
    return {x.Re, x.Im};
}

// The admittance a port's termination presents at sideband s: the sideband
// load holds the conjugate impedance where the list runs below zero, and a
// termination written in freq its impedance at that sideband.
cplx port_admittance_at(const AcPortView &port, const SpectralNoiseWork *work, int s)
{
    int status = 0;
    if (const SpectralVector *followed = devices::followed_port_impedances(port.number, &status))
        return 1.0 / cplx(followed[s].Re, followed[s].Im);
    // Entry 2k - 1 of the list is w_k - W, which is negative once the noise frequency exceeds that
    // large-signal frequency. With w_k at 1 GHz and noise at 1.5 GHz the entry stands for -0.5
    // GHz, and a termination of 50 + 10j ohms counts as 50 - 10j.
    cplx z = work->sidebands[(size_t)s] < 0 ? std::conj(port.z) : port.z;
    return 1.0 / z;
}

// Without a NoiseOutputPort each port counts as an output. NoisyTwoPort keeps them all as well,
// because the two-port parameters need the transfers of the input port too.
bool port_wanted(const SpectralAnalysis *hb, const AcPortView &port)
{
    return hb->NoiseOutputPort <= 0 || port.number == hb->NoiseOutputPort || hb->NoisyTwoPort;
}

// The noise parameters of the two-port from NoiseInputPort at the input
// sideband to NoiseOutputPort at the output sideband: the input port's
// transfers excited at the input sideband, the output port's at the output
// sideband, their 2 x 2 noise correlation and the conversion S-matrix
// between them, input first.
int two_port_parameters(const SpectralAnalysis *hb, const std::vector<AcPortView> &ports, SpectralNoiseWork *work,
                        int output_sideband, int input_sideband, std::vector<PortNoiseRecord> *records)
{
    // Relies on exactly two ports, one of them NoiseInputPort: if it is not the first it is taken
    // to be the second. The caller checks the count and that both settings are nonzero.
    const int in = ports[0].number == hb->NoiseInputPort ? 0 : 1, out = 1 - in;
    // Overwrites the slots of the port pass. The input port's slot held a solve excited at the
    // output sideband and now gets one at the input sideband, so anything that needs the old
    // transfers has to be finished before this point.
    computeAdjointVectors(work, 1, 0, ports[in].positive, ports[in].negative, &input_sideband, in);
    computeAdjointVectors(work, 1, 0, ports[out].positive, ports[out].negative, &output_sideband, out);
    // The adjoint solves return nothing, so a failure in them shows only in the circuit's error
    // level.
    if (gCircuit->ErrorLevel > 3)
        return gCircuit->ErrorLevel;
    // The rows still hold the port pass's correlation, which belongs to the old transfers, so they
    // are cleared before the kinds run again.
    for (int i = 0; i < 2; ++i)
        std::fill(work->correlation_rows[i], work->correlation_rows[i] + 2, ComplexPair{0.0, 0.0});
    if (int status = call_spectral_noise(work->adjoint_views.data(), work->correlation_rows.data(), 2,
                                         output_sideband, input_sideband))
        return std::max(device_failure_level(status, "spectral noise"), 4);
    std::vector<cplx> S = computeSconvMatrix(hb, ports, work, output_sideband, input_sideband);
    // Maps position 0 to the input port and 1 to the output port, whatever their order in the
    // circuit. If the output port comes first, order is {1, 0} and C[1] is taken from correlation
    // row 1, column 0.
    const int order[2] = {in, out};
    cplx C[4], S2[4], zref[2];
    for (int a = 0; a < 2; ++a) {
        // Each port's reference impedance is taken at its own sideband, input or output, since a
        // termination that follows freq, or one at a negative sideband, can differ between the
        // two.
        zref[a] = 1.0 / port_admittance_at(ports[(size_t)order[a]], work, a == 0 ? input_sideband : output_sideband);
        for (int b = 0; b < 2; ++b) {
            const ComplexPair &c = work->correlation_rows[order[a]][order[b]];
            C[a * 2 + b] = {c.re, c.im};
            // Drive-major: element [d 2 + r] the response at r to a drive at d.
            S2[a * 2 + b] = S[(size_t)order[b] + (size_t)order[a] * 2];
        }
    }
    // Only the two-port fields are added here; the noise figure and temperature that
    // computeNoiseFigure put into the same record stay.
    PortNoiseRecord &record = (*records)[(size_t)out];
    DoTwoPortNpar(C, S2, zref, &record.sopt, &record.nfmin, &record.rn);
    record.two_port = true;
    return 0;
}

} // namespace

// std::norm is the squared magnitude, hence the factor 10: |z| = 10 gives 100 and prints 20dB. The
// floor keeps a zero z at -3000dB instead of minus infinity.
void printdb(std::complex<double> z)
{
    double power = std::max(std::norm(z), 1e-300);
    status_printf("%gdB\n", 10.0 * std::log10(power));
}

// The resets are written into the analysis itself, so a later call finds 0 and does not repeat the
// warning. Call this before anything that reads the two settings, such as port_wanted.
void check_noise_io_ports(SpectralAnalysis *hb, const std::vector<AcPortView> &ports)
{
    auto known = [&](int number) {
        for (const AcPortView &p : ports)
            if (p.number == number)
                return true;
        return false;
    };
    // Only these two modes look the numbers up among the ports; in the others the settings go
    // straight to the pairing test at the end.
    if (hb->PhaseNoise == 0 || hb->PhaseNoise == 4) {
        if (hb->NoiseInputPort > 0 && !known(hb->NoiseInputPort)) {
            PrintErrorMessages(kLevelWarning, nullptr,
                               ports.empty() ? "    A port corresponding to NoiseInputPort=%d was not found."
                                             : "    A port corresponding to NoiseInputPort=%d was not found.\n"
                                               "    Noise analysis continues using all ports",
                               hb->NoiseInputPort);
            hb->NoiseInputPort = 0;
        }
        if (hb->NoiseOutputPort > 0 && !known(hb->NoiseOutputPort)) {
            PrintErrorMessages(kLevelWarning, nullptr,
                               ports.empty() ? "    A port corresponding to NoiseOutputPort=%d was not found.\n"
                                             : "    A port corresponding to NoiseOutputPort=%d was not found.\n"
                                               "    Noise analysis continues using all ports",
                               hb->NoiseOutputPort);
            hb->NoiseOutputPort = 0;
        }
    }
    // The settings are useful only as a pair. Input 1 with output 1 clears both, and so does input
    // 1 with an output that was just reset to 0.
    if (!(hb->NoiseInputPort > 0 && hb->NoiseOutputPort > 0 && hb->NoiseInputPort != hb->NoiseOutputPort))
        hb->NoiseInputPort = hb->NoiseOutputPort = 0;
}

// Settles an ambiguous match by a probe: the noise frequency is moved for a moment, and the
// sideband that still matches the re-read input frequency is taken. Without a live input frequency
// or a noisefreq variable the first search stands.
int FindUniqueIndexInOmegaArray(double f, double f_in, const SpectralNoiseWork *work, const SpectralAnalysis *hb,
                                int *index, double *deviation)
{
    const int n = (int)work->sidebands.size();
    int count = FindIndexInOmegaArray(f_in, hb->BandwidthForNoise, work->sidebands.data(), n, index, deviation);
    if (count < 2 || !work->live_input_frequency)
        return count;
    // Several sidebands carry the input frequency: move the noise frequency
    // and see which one follows an input frequency that depends on it.
    double p = f != 0.0 ? f * std::sqrt(2.0) : f_in != 0.0 ? f_in / std::sqrt(2.0) : 1e9;
    const CircuitVariableServices *services = circuit_variable_services();
    ceh_id *noisefreq = services && services->resolve ? services->resolve(nullptr, "noisefreq") : nullptr;
    if (!noisefreq)
        return count;
    ip_pvalue value{};
    value.type = SYM_REAL;
    value.value.r = p;
    // The input frequency has to be read between the two alter calls: the first makes settings
    // written in noisefreq follow the probe value p, the second puts f back before anything else
    // uses them.
    services->alter(noisefreq, &value);
    double f_p = *work->live_input_frequency;
    value.value.r = f;
    services->alter(noisefreq, &value);
    if (services->release)
        services->release(noisefreq);
    // The input frequency did not move with noisefreq, so the probe cannot tell the candidates
    // apart and the first result is kept.
    if (f_p == f_in)
        return count;
    // The moved list has the same length and order, so an index found in it names the same
    // sideband in the present list. Example in hertz: with a 1 GHz pump, f = 0.5 GHz and an input
    // of 1 GHz - noisefreq, entries 0 and 1 both lie at 0.5 GHz. At p = 0.707 GHz the input is
    // 0.293 GHz, which matches entry 1 (0.293) and no longer entry 0 (0.707).
    std::vector<double> moved((size_t)n);
    SetUpNoiseOmegaArray(n, p, moved.data());
    int moved_index = 0;
    double moved_deviation = 0.0;
    if (int moved_count = FindIndexInOmegaArray(f_p, hb->BandwidthForNoise, moved.data(), n, &moved_index,
                                                &moved_deviation)) {
        *index = moved_index;
        *deviation = moved_deviation;
        return moved_count;
    }
    // No sideband followed the probe, so the ambiguous result for the present list is returned and
    // the caller can warn about it.
    return FindIndexInOmegaArray(f_in, hb->BandwidthForNoise, work->sidebands.data(), n, index, deviation);
}

// Both f_in and index are outputs. A mismatch only warns, so the analysis goes on with the index
// left here.
void GetMixerInputFreqIndex(double f, double *f_in, int *index, const SpectralNoiseWork *work,
                            const SpectralAnalysis *hb)
{
    double deviation = 0.0;
    int count = FindUniqueIndexInOmegaArray(f, *f_in, work, hb, index, &deviation);
    if (count == 0) {
        // A negative input frequency names the magnitude of a sideband.
        int negated_index = 0;
        double negated_deviation = 0.0;
        count = FindUniqueIndexInOmegaArray(f, -*f_in, work, hb, &negated_index, &negated_deviation);
        // The negated frequency replaces the given one only when it lies strictly closer to a
        // sideband; on a tie the sign stays as given.
        if (std::fabs(negated_deviation) < std::fabs(deviation)) {
            *f_in = -*f_in;
            *index = negated_index;
        }
    }
    // Index 0 is the sideband at the noise frequency itself, so an input frequency that matches
    // nothing is treated as if there were no frequency conversion.
    if (count == 0) {
        *index = 0;
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    The specified input frequency does not mix to the noise frequency\n"
                           "    at the output.  Please check the value of the input frequency.\n");
    } else if (count > 1)
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    The specified input frequency mixes to the noise frequency more\n"
                           "    than once.  The simulation results may be inaccurate.  Adjust either\n"
                           "    the input and noise frequencies or the frequency of the fundamental(s)\n"
                           "    to avoid this situation.");
}

// Row i comes from slot i, so the slots must hold the ports' solves in the order of the port list
// before this is called.
std::vector<std::complex<double>> computeSconvMatrix(const SpectralAnalysis *hb, const std::vector<AcPortView> &ports,
                                                     const SpectralNoiseWork *work, int output_sideband,
                                                     int input_sideband)
{
    const size_t P = ports.size();
    std::vector<cplx> S(P * P, cplx());
    for (size_t i = 0; i < P; ++i) {
        if (!port_wanted(hb, ports[i]))
            continue;
        // The output port's termination is taken at the output sideband and the input port's at
        // the input sideband, as a wave may enter and leave at different frequencies.
        cplx Yi = port_admittance_at(ports[i], work, output_sideband);
        double Ri = (1.0 / Yi).real();
        for (size_t j = 0; j < P; ++j) {
            cplx Yj = port_admittance_at(ports[j], work, input_sideband);
            double Rj = (1.0 / Yj).real();
            // The adjoint vector holds minus the transfer impedance from a
            // current into a node to the output port's voltage; the port's
            // Norton current of an incident wave a is 2 a Y sqrt(R).
            cplx delta = adjoint_entry(work, (int)i, ports[j].positive, input_sideband) -
                         adjoint_entry(work, (int)i, ports[j].negative, input_sideband);
            // Two 50 ohm ports joined directly see 25 ohms at their node, so delta is -25 and s =
            // -2 * 50 * 0.02 * -25 * 0.02 = 1. That is full transmission between the ports, and on
            // the diagonal 1 - 1 = 0, no reflection.
            cplx s = -2.0 * std::sqrt(std::fabs(Ri)) * std::sqrt(std::fabs(Rj)) * Yj * delta * Yi;
            if (i == j)
                s -= 1.0;
            // The output port runs fastest: with two ports S[1] is the response at the second port
            // to a drive at the first.
            S[i + j * P] = s;
        }
    }
    return S;
}

// Expects the kinds' noise on the diagonal of the correlation rows and the matching adjoint
// vectors in the slots. It changes neither, working on a copy of the diagonal entry.
void computeNoiseFigure(const SpectralAnalysis *hb, const std::vector<AcPortView> &ports, const SpectralNoiseWork *work,
                        int output_sideband, double noise_frequency, const std::vector<std::complex<double>> &S,
                        std::vector<PortNoiseRecord> *records)
{
    const size_t P = ports.size();
    double best = -1.0, best_nf = 0.0;
    size_t best_i = 0, best_j = 0;
    for (size_t i = 0; i < P; ++i) {
        PortNoiseRecord &record = (*records)[i];
        record.number = ports[i].number;
        // The two-port parameters need every port's transfers, but only the
        // output port has a figure: the input port as an output has no
        // source port but itself (its figure would read 3000 dB).
        if (!port_wanted(hb, ports[i]) || (hb->NoiseOutputPort > 0 && ports[i].number != hb->NoiseOutputPort))
            continue;
        double G = port_admittance_at(ports[i], work, output_sideband).real();
        double N = std::fabs(work->correlation_rows[i][i].re);
        // The input port's termination is left out because it is the reference noise, and the
        // output port's because it is the load. The terms go to list i P + i, the diagonal element
        // of output i.
        AddSpectralPortNoise(&N, work, (int)i, hb->NoiseInputPort, hb->NoiseOutputPort, (int)(i * P + i));
        double Ns = 0.0;
        for (size_t j = 0; j < P; ++j)
            if (j != i && ports[j].number == hb->NoiseInputPort)
                Ns += kT0 * std::norm(S[i + j * P]);
        // N is a squared voltage density, so N G is a power density like Ns. With |S|^2 = 10, Ns
        // is 4.004e-20; N = 2.002e-18 and G = 0.02 give an equal share, so F = 2, about 3.01 dB
        // and 290 K. With no conversion from the input port F becomes 1e300 (3000 dB), or 1 when
        // there is no noise either.
        double F = Ns > 1e-300 ? (Ns + N * G) / Ns : N > 0.0 ? 1e300 : 1.0;
        record.nf = std::log(F) * 20.0 / 2.302585093 * 0.5;
        record.te = (F - 1.0) * 290.0;
        record.computed = true;
        for (size_t j = 0; j < P; ++j) {
            cplx s = S[i + j * P];
            // Reflections are no conversion gain, and a NaN element would spoil the comparison.
            if (j == i || std::isnan(s.real()) || std::isnan(s.imag()))
                continue;
            // The sum of the parts' magnitudes only ranks the elements; the gain printed below
            // comes from the true magnitude.
            double size = std::fabs(s.real()) + std::fabs(s.imag());
            if (size > best) {
                best = size;
                best_i = i;
                best_j = j;
                best_nf = record.nf;
            }
        }
    }
    // best stays at -1 when no element qualified, and then nothing is printed. The index in
    // NF[...] is the port's position counted from 1, not its number.
    if (hb->StatusLevel >= 4 && P >= 2 && best >= 0.0) {
        status_printf("\n    Noise Freq = %gHz,", noise_frequency);
        status_printf("  NF[%d] = %gdB,", (int)best_i + 1, best_nf);
        status_printf("  Conv Gain = ");
        printdb(S[best_i + best_j * P]);
    }
}

// Needs the sideband list loaded and factored. The order matters: port settings checked, input
// sideband found, adjoint solves, the kinds' correlation, figures, tables, and last the two-port
// parameters, which reuse the slots and rows.
int spectral_noise_ports(SpectralAnalysis *hb, SpectralNoiseWork *work, double f,
                         std::vector<PortNoiseRecord> *records, NoiseOutputContext *tables)
{
    std::vector<AcPortView> ports = ac_port_list();
    const size_t P = ports.size();
    // The records are sized and numbered before the early return, so a caller finds one per port
    // even when nothing is computed.
    records->assign(P, PortNoiseRecord{});
    for (size_t p = 0; p < P; ++p)
        (*records)[p].number = ports[p].number;
    if (P < 2 || (int)P > work->slots)
        return 0;
    check_noise_io_ports(hb, ports);
    // Without InputFreq the noise frequency itself is searched for, which is entry 0 of the list.
    double f_in = hb->InputFreqGiven ? hb->InputFreq : f;
    int input_sideband = 0;
    GetMixerInputFreqIndex(f, &f_in, &input_sideband, work, hb);
    // Entry 0 is w_0 + W with w_0 = 0, so the outputs are observed at the noise frequency itself.
    const int output_sideband = 0;
    // Every wanted port's transfers, each in the slot of its position; the
    // kinds then give the whole port correlation in one pass.
    for (size_t p = 0; p < P; ++p) {
        // A port left out still has its slot among the P handed to the kinds, so the slot is
        // zeroed; otherwise transfers from an earlier solve would count as its noise.
        if (port_wanted(hb, ports[p]))
            computeAdjointVectors(work, 1, 0, ports[p].positive, ports[p].negative, &output_sideband, (int)p);
        else
            for (int node = 0; node <= gCircuit->NumUnknowns; ++node)
                std::fill(work->adjoint_views[p][node], work->adjoint_views[p][node] + work->sidebands.size(),
                          SpectralVector{0.0, 0.0});
    }
    if (gCircuit->ErrorLevel > 3)
        return gCircuit->ErrorLevel;
    for (size_t i = 0; i < P; ++i)
        std::fill(work->correlation_rows[i], work->correlation_rows[i] + P, ComplexPair{0.0, 0.0});
    // The kinds record their terms in one list per element of the port
    // correlation.
    const bool lists = tables && hb->SortNoise > 0;
    // List i P + j belongs to correlation element (i, j), the numbering that computeNoiseFigure
    // uses for the port terms as well.
    if (lists && noiseContrib_init((int)(P * P), 0))
        return 9;
    if (int status = call_spectral_noise(work->adjoint_views.data(), work->correlation_rows.data(), (int)P,
                                         output_sideband, input_sideband)) {
        if (lists)
            deinit_NoiseContribDataArrays((int)P, nullptr, 0, 0);
        return std::max(device_failure_level(status, "spectral noise"), 4);
    }
    // Passes the kinds' sum for each element before computeNoiseFigure adds the port terminations'
    // own terms to the diagonal lists.
    if (lists)
        for (size_t i = 0; i < P; ++i)
            for (size_t j = 0; j < P; ++j)
                noiseContrib_modify2((int)(i * P + j), 0, work->correlation_rows[i][j].re, 0, 0);
    std::vector<cplx> S = computeSconvMatrix(hb, ports, work, output_sideband, input_sideband);
    computeNoiseFigure(hb, ports, work, output_sideband, f, S, records);
    if (lists) {
        // One table per port that is an output; the others keep their place.
        int only = -1;
        for (size_t p = 0; p < P; ++p)
            if (hb->NoiseOutputPort > 0 && ports[p].number == hb->NoiseOutputPort)
                only = (int)p;
        // Each port keeps one place among the table heads, written or not. With three ports, base
        // 4 and the output port in position 1, the table goes to head 5 and the next free head is
        // 7.
        int base = tables->head_index;
        tables->head_index = base + std::max(only, 0);
        int status = SendNoiseContribToRawfileHB(tables->handle, tables->analysis, hb->SortNoise, hb->NoiseThresh,
                                                 tables->prefix, nullptr, tables->heads, tables->point, (int)P,
                                                 &tables->head_index, 0, 0, only, hb->OutputBudgetIV);
        tables->head_index = base + (int)P;
        if (status)
            return 5;
    }
    // Comes last because it overwrites both slots and the correlation rows. It takes exactly two
    // ports, since it finds the output port as the one that is not the input.
    if (hb->NoisyTwoPort && P == 2 && hb->NoiseInputPort > 0 && hb->NoiseOutputPort > 0)
        return two_port_parameters(hb, ports, work, output_sideband, input_sideband, records);
    return 0;
}

int spectral_noise_band_port(SpectralAnalysis *hb, SpectralNoiseWork *work, const int sidebands[2], NoiseRecord *record)
{
    std::vector<AcPortView> ports = ac_port_list();
    check_noise_io_ports(hb, ports);
    const AcPortView *output = nullptr;
    for (const AcPortView &port : ports)
        if (port.number == hb->NoiseOutputPort)
            output = &port;
    *record = NoiseRecord{};
    // Without a valid port pair the record stays zero and the call still succeeds.
    if (!output)
        return 0;
    if (int status = spectral_noise_of_output(work, output->positive, output->negative, 2, sidebands))
        return status;
    // The diagonal holds squared voltage densities, one row per requested sideband in the order of
    // the sidebands argument. The magnitude keeps a slightly negative rounding result out of the
    // square root.
    record->value = std::sqrt(std::fabs(work->correlation_rows[0][0].re));
    record->value2 = std::sqrt(std::fabs(work->correlation_rows[1][1].re));
    return 0;
}

int spectral_noise_band_figure(SpectralAnalysis *hb, SpectralNoiseWork *work, double carrier_hz, double density,
                               std::vector<PortNoiseRecord> *records)
{
    CircuitData *data = gCircuit;
    std::vector<AcPortView> ports = ac_port_list();
    const size_t P = ports.size();
    records->assign(P, PortNoiseRecord{});
    for (size_t p = 0; p < P; ++p)
        (*records)[p].number = ports[p].number;
    check_noise_io_ports(hb, ports);
    // P, one past the last position, means that no output port was found.
    size_t out = P;
    for (size_t p = 0; p < P; ++p)
        if (ports[p].number == hb->NoiseOutputPort)
            out = p;
    if (P < 2 || (int)P > work->slots || out == P || hb->NoiseInputPort <= 0)
        return 0;
    const int L = data->NumLargeSignalFreqs;
    // Large-signal frequencies above DC give two sidebands each and DC gives one: L = 4 makes 7.
    // Without UseAllSS_Freqs the list stops at L entries, here w_0 + W, w_1 - W, w_1 + W and w_2 -
    // W.
    const int n = hb->UseAllSS_Freqs ? 2 * L - 1 : L;
    // The sideband system is about to change to the carrier's, so the kinds have to repeat their
    // spectral initialisation before the load.
    work->reinitialise = 1;
    if (int status = spectral_noise_enter(work, n, carrier_hz))
        return status;
    // From here each path runs down to spectral_noise_leave, which restores the small-signal
    // state; a failure is therefore carried in status instead of returned at once.
    int status = SpecNoiseDoSSspectralLoad(work);
    if (!status) {
        double f_in = hb->InputFreqGiven ? hb->InputFreq : carrier_hz;
        int input_sideband = 0;
        GetMixerInputFreqIndex(carrier_hz, &f_in, &input_sideband, work, hb);
        const int output_sideband = 0;
        // Only the output port is solved for, but the S-matrix reads the slot of each wanted port,
        // which with NoisyTwoPort includes the others. Zeroed slots keep old transfers out of
        // those rows.
        for (size_t p = 0; p < P; ++p)
            for (int node = 0; node <= data->NumUnknowns; ++node)
                std::fill(work->adjoint_views[p][node], work->adjoint_views[p][node] + work->sidebands.size(),
                          SpectralVector{0.0, 0.0});
        computeAdjointVectors(work, 1, 0, ports[out].positive, ports[out].negative, &output_sideband, (int)out);
        for (size_t i = 0; i < P; ++i)
            std::fill(work->correlation_rows[i], work->correlation_rows[i] + P, ComplexPair{0.0, 0.0});
        // The band's mean density takes the place of the kinds' noise at the output port, so
        // computeNoiseFigure can be used unchanged and the kinds are not called here.
        work->correlation_rows[out][out].re = density;
        // The figure compares the band's mean output density with what the
        // input port's termination gives through the conversion at the
        // carrier; the other ports' terminations are added at the carrier.
        std::vector<cplx> S = computeSconvMatrix(hb, ports, work, output_sideband, input_sideband);
        computeNoiseFigure(hb, ports, work, output_sideband, carrier_hz, S, records);
        // The adjoint solve reports through the error level alone, so it is turned into a status
        // here, before the state is left.
        status = data->ErrorLevel > 3 ? data->ErrorLevel : 0;
    }
    spectral_noise_leave(work);
    return status;
}
