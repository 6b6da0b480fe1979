// Oscillator FM noise: the sensitivity of the oscillation frequency to a
// current injected at every unknown and harmonic, and the phase noise that
// the frequency noise of the circuit's noise sources gives at an offset.
#include <algorithm>
#include <cmath>

#include "admin/device_calls.h"
#include "analyses/ac/ac.h"
#include "analyses/hb/hb_continuation.h"
#include "analyses/hb/hb_osc.h"
#include "analyses/noise/noise_contrib.h"
#include "analyses/noise/spectral_noise.h"
#include "devices/control/osc_port.h"
#include "devices/fm_noise.h"
#include "devices/spectral_support.h"
#include "sparse/sparse.h"
#include "utils/utils.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The phase row of the oscillator: Im V_b at the oscillation harmonic.
void load_phase_row(const OscPortInstance *o, SpectralVector **row)
{
    if (o->b_plus > 0)
        row[o->b_plus][o->freq_index].Im += 1.0;
    if (o->b_minus > 0)
        row[o->b_minus][o->freq_index].Im -= 1.0;
}

// The thermal noise of the noisy port terminations, 4kT Re(1/Z) across
// each port at the circuit temperature, as the analysis counts it in its
// other noise outputs: each harmonic at the port's impedance at that
// harmonic's own frequency when Z follows freq, the DC entry at the offset
// f. Each port's term goes into the FM contribution row.
int add_fm_port_noise(SpectralVector **V, double f, double *sum)
{
    CircuitData *data = gCircuit;
    const double fourKT = 4.0 * 1.380658e-23 * data->Temp;
    const devices::FmNoiseSidebands harmonics(f);
    const int count = data->NumLargeSignalFreqs;
    int status = 0;
    for (const AcPortView &port : ac_port_list()) {
        if (!port.noisy)
            continue;
        const SpectralVector *followed = devices::followed_port_impedances(port.number, &status);
        if (status > 3)
            return status;
        std::vector<double> density((size_t)std::max(count, 0));
        for (int k = 0; k < count; ++k) {
            const std::complex<double> Z = followed ? std::complex<double>(followed[k].Re, followed[k].Im) : port.z;
            density[(size_t)k] = fourKT * (1.0 / Z).real();
        }
        const double term = FM_ResDensities(V, port.positive, port.negative, density);
        noiseContrib_add2(0, term, 0.0, port.name, "port", 0);
        *sum += term;
    }
    return 0;
}

} // namespace

int ComputeAdjointOscFreqSens(OscillatorRun *osc, const char *analysis_name, FM_Sensitivity *fm)
{
    CircuitData *data = gCircuit;
    fm->valid = false;
    // The circuit's Gmin, when it has one, is part of every harmonic-balance
    // load already: a failure here has nothing left to add.
    int status = osc_factor_bordered(osc);
    if (status) {
        osc_release_bordered(osc);
        if (data->ErrorLevel < 4)
            PrintErrorMessages(4, "nonlinear phase noise analysis", "    Unexpected error in FM phase noise analysis: %s",
                               analysis_name);
        return 4;
    }
    const int unknowns = data->NumUnknowns, count = data->NumFreqs;
    SpectraBuffer rhs, solution;
    rhs.assign(unknowns, count);
    solution.assign(unknowns, count);
    for (int i = 1; i <= unknowns; ++i)
        std::copy(osc->perturbed.rows[(size_t)i], osc->perturbed.rows[(size_t)i] + count, rhs.rows[(size_t)i]);
    // F = J^-1 c, and g = r F: the Schur complement of the bordered system.
    spbSolve(data->Matrix, rhs.rows.data(), solution.rows.data());
    std::fill(solution.rows[0], solution.rows[0] + count, SpectralVector{0.0, 0.0});
    SpectraBuffer row;
    row.assign(unknowns, count);
    load_phase_row(osc->record, row.rows.data());
    double g = 0.0;
    for (int i = 1; i <= unknowns; ++i)
        for (int k = 0; k < count; ++k)
            g += row.rows[(size_t)i][k].Re * solution.rows[(size_t)i][k].Re +
                 row.rows[(size_t)i][k].Im * solution.rows[(size_t)i][k].Im;
    // y = J^-T r^T; y / g is the frequency row of the bordered inverse.
    std::fill(solution.values.begin(), solution.values.end(), SpectralVector{0.0, 0.0});
    spbSolveTransposed(data->Matrix, row.rows.data(), solution.rows.data());
    osc_release_bordered(osc);
    fm->rows.assign((size_t)unknowns + 1, std::vector<SpectralVector>((size_t)count, SpectralVector{0.0, 0.0}));
    fm->views.assign((size_t)unknowns + 1, nullptr);
    for (int i = 0; i <= unknowns; ++i) {
        std::vector<SpectralVector> &target = fm->rows[(size_t)i];
        if (i > 0)
            for (int k = 0; k < count; ++k) {
                const SpectralVector &y = solution.rows[(size_t)i][k];
                target[(size_t)k] = g != 0.0 ? SpectralVector{y.Re / g, y.Im / g} : y;
            }
        fm->views[(size_t)i] = target.data();
    }
    fm->valid = true;
    return 0;
}

int DoFM_NoiseAnalysis(const FM_Sensitivity &fm, double f, bool include_ports, double *fm_noise)
{
    *fm_noise = 0.0;
    if (!fm.valid)
        return 0;
    if (noiseContrib_init(1, 1))
        return 9;
    double sum = 0.0;
    SpectralVector **sensitivity = const_cast<SpectralVector **>(fm.views.data());
    int status = call_fm_noise(sensitivity, f, &sum);
    if (status == 0 && include_ports)
        status = add_fm_port_noise(sensitivity, f, &sum);
    if (status == 0 && NoiseContribFMData && NoiseContribFMDataSize[0] > 0)
        NoiseContribFMData[0][0].value = sum;
    deinit_FMNoiseContribDataArrays();
    if (status)
        return std::max(device_failure_level(status, "FM noise"), 4);
    double omega = kTwoPi * std::fabs(f);
    *fm_noise = sum == 0.0 ? 0.0 : sum / (omega * omega);
    return 0;
}
