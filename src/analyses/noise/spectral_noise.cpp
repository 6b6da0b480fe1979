// Spectral noise: the sideband system of a noise frequency, its load and
// factorisation, the adjoint solves and the noise of one output.
#include "analyses/noise/spectral_noise.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "admin/device_calls.h"
#include "analyses/hb/hb.h"
#include "analyses/ac/ac.h"
#include "analyses/hb/hb_budget.h"
#include "analyses/hb/hb_load.h"
#include "analyses/noise/noise_contrib.h"
#include "analyses/hb/sidebands.h"
#include "analyses/sweep_variables.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "utils/units.h"
#include "devices/devices.h"
#include "sparse/sparse.h"
#include "utils/utils.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
using cplx = std::complex<double>;

int unknown_count() { return gCircuit->NumUnknowns; }

int frequency_count()
{
    return gCircuit->SmallSignalMode ? gCircuit->NumSmallSignalFreqs : gCircuit->NumFreqs;
}

void clear_spectra(SpectralVector **vectors, int count)
{
    for (int i = 0; i <= unknown_count(); ++i)
        if (vectors[i])
            std::fill(vectors[i], vectors[i] + count, SpectralVector{0.0, 0.0});
}

// The state spectral_noise_enter changes, to be given back.
struct SavedState {
    double *list = nullptr, *in_use = nullptr;
    int count = 0, sideband_count = 0, small_signal = 0;
    bool active = false;
};
SavedState saved;

int load_and_factor(SpectralNoiseWork *work)
{
    CircuitData *data = gCircuit;
    if (work->reinitialise) {
        call_spectral_init(0, 1);
        if (data->ErrorLevel > 3)
            return data->ErrorLevel;
        work->reinitialise = 0;
    }
    spbClear(data->Matrix);
    clear_spectra(data->RHS_SpectrumList, frequency_count());
    if (int status = call_ss_spectral_loads())
        return std::max(device_failure_level(status, "small-signal harmonic-balance load"), 4);
    if (data->ErrorLevel > 3)
        return data->ErrorLevel;
    if (work->krylov_settings) {
        work->krylov.reset();
        work->krylov = std::make_unique<SidebandKrylov>(work->krylov_settings);
        return work->krylov->load("small-signal harmonic-balance load");
    }
    if (data->Gmin > 0.0)
        hbLoadGmin(1, data->Gmin, 0);
    int status = spbOrderAndFactor(data->Matrix, data->RHS_SpectrumList, data->PivotRelThresh, data->PivotAbsThresh);
    return status < 4 ? 0 : status;
}

} // namespace

void SetUpNoiseOmegaArray(int n, double f, double *list)
{
    double W = kTwoPi * std::fabs(f);
    fill_small_signal_omegas(list, n, gCircuit->OmegaList, gCircuit->NumLargeSignalFreqs, W);
    // A sideband that falls on DC is DC: the rounding of w_k - W must not
    // leave a tiny frequency that a capacitor would take for real.
    for (int i = 0; i < n; ++i)
        if (std::fabs(list[i]) < 1.424e-13 * W)
            list[i] = 0.0;
}

int FindIndexInOmegaArray(double f, double tolerance, const double *list, int n, int *index, double *deviation)
{
    double W = kTwoPi * f, T = kTwoPi * tolerance;
    double smallest = 0.0;
    int matches = 0, best_order = 0;
    *index = 0;
    int funds = GetNumberOfFunds();
    for (int k = 0; k < n; ++k) {
        double d = std::fabs(std::fabs(list[k]) - W);
        *deviation = d;
        if (k > 0 && !(d <= smallest))
            continue;
        smallest = d;
        if (!(d <= T))
            continue;
        int vector[kMaxFundamentals + 1] = {};
        GetOmegaVector(k, vector);
        int order = 0;
        for (int i = 0; i < funds; ++i)
            order += std::abs(vector[i]);
        if (matches == 0 || order < best_order) {
            *index = k;
            best_order = order;
        }
        ++matches;
    }
    return matches;
}

void ZeroGroundNode(SpectralVector **vectors)
{
    if (vectors[0])
        std::fill(vectors[0], vectors[0] + frequency_count(), SpectralVector{0.0, 0.0});
}

// The transposed solve gives the conjugate of the transfer at the upper
// sidebands (held as they are) and the transfer itself at the lower ones
// (held as conjugates); this turns both into the transfer.
void ConjugateImageTerms(SpectralVector **vectors)
{
    for (int i = 1; i <= unknown_count(); ++i)
        for (int s = 0; s < frequency_count(); s += 2)
            vectors[i][s].Im = -vectors[i][s].Im;
}

void ConjugateVectors(SpectralVector **vectors)
{
    for (int i = 1; i <= unknown_count(); ++i)
        for (int s = 0; s < frequency_count(); ++s)
            vectors[i][s].Im = -vectors[i][s].Im;
}

void raw_vmat_to_phase_noise(std::complex<double> vc, const std::complex<double> C[2][2], double bandwidth,
                             double *pm, double *am)
{
    double a = vc.real(), b = vc.imag(), h = a * a + b * b;
    if (2.0 * h == 0.0) {
        *pm = *am = -300.0;
        return;
    }
    double cos2 = 1.0, sin2 = 0.0;
    if (h > 2.22507385850721e-308) {
        cos2 = (a * a - b * b) / h;
        sin2 = 2.0 * a * b / h;
    }
    double o = 2.0 * (C[1][0].real() * cos2 - C[1][0].imag() * sin2);
    double diagonal = C[0][0].real() + C[1][1].real();
    double phase = bandwidth * ((diagonal - o) / (2.0 * h)) / 2.0;
    double amplitude = bandwidth * (diagonal + o) / (2.0 * h);
    *pm = phase >= 1e-30 ? 10.0 * std::log10(phase) : -300.0;
    *am = amplitude >= 1e-30 ? 10.0 * std::log10(amplitude) : -300.0;
}

double noiseInterpolate(double x0, double y0, double x1, double y1, double x)
{
    if (x0 <= 0.0 && 0.0 <= x1)
        return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
    double p = std::log(y0 / y1) / std::log(std::fabs(x0) / std::fabs(x1));
    return y0 * std::pow(std::fabs(x0), -p) * std::pow(std::fabs(x), p);
}

double integrate_noise_power(const std::vector<double> &x, const std::vector<double> &y, double bandwidth)
{
    size_t n = std::min(x.size(), y.size());
    if (n == 0)
        return 0.0;
    if (n == 1)
        return bandwidth * y[0] * y[0];
    double lo = -bandwidth / 2.0, hi = bandwidth / 2.0;
    std::vector<double> px, py; // the points and the squared densities there
    auto add = [&](double at, double value) {
        px.push_back(at);
        py.push_back(value * value);
    };
    if (lo < x[0])
        add(lo, noiseInterpolate(x[0], y[0], x[1], y[1], lo));
    for (size_t k = 0; k < n; ++k) {
        if (k > 0 && x[k - 1] < hi && hi < x[k])
            add(hi, noiseInterpolate(x[k - 1], y[k - 1], x[k], y[k], hi));
        if (lo <= x[k] && x[k] <= hi)
            add(x[k], y[k]);
        if (k + 1 < n && x[k] < lo && lo < x[k + 1])
            add(lo, noiseInterpolate(x[k], y[k], x[k + 1], y[k + 1], lo));
    }
    if (x[n - 1] < hi)
        add(hi, noiseInterpolate(x[n - 2], y[n - 2], x[n - 1], y[n - 1], hi));
    double power = 0.0;
    for (size_t j = 0; j + 1 < px.size(); ++j)
        power += (px[j + 1] - px[j]) * (py[j] + py[j + 1]) / 2.0;
    return power;
}

int spectral_noise_work_create(SpectralNoiseWork *work, int slots, int rows)
{
    CircuitData *data = gCircuit;
    // The kinds record their noise terms through these in every pass.
    if (!gDeviceServices.noise_contribution)
        gDeviceServices.noise_contribution = noiseContrib_add2;
    if (!gDeviceServices.noise_contribution_total)
        gDeviceServices.noise_contribution_total = noiseContrib_modify2;
    work->slots = slots;
    // The pool rewrites the holders' pointers when it grows: each vector's
    // holder is an element of a vector that is never resized afterwards.
    work->adjoint.assign((size_t)slots, {});
    work->adjoint_views.assign((size_t)slots, nullptr);
    for (int s = 0; s < slots; ++s) {
        work->adjoint[(size_t)s].assign((size_t)data->NumUnknowns + 1, nullptr);
        for (auto &vector : work->adjoint[(size_t)s])
            if (GetSpectralVector(&vector, data->ArrayManager) != 0)
                return 9;
        work->adjoint_views[(size_t)s] = work->adjoint[(size_t)s].data();
    }
    work->correlation.assign((size_t)rows, std::vector<ComplexPair>((size_t)rows, ComplexPair{0.0, 0.0}));
    work->correlation_rows.clear();
    for (auto &row : work->correlation)
        work->correlation_rows.push_back(row.data());
    return 0;
}

void spectral_noise_work_release(SpectralNoiseWork *work)
{
    CircuitData *data = gCircuit;
    for (auto &slot : work->adjoint)
        for (SpectralVector *vector : slot)
            if (vector && data && data->ArrayManager)
                ReturnSpectralVector(vector, data->ArrayManager);
    work->adjoint.clear();
    work->adjoint_views.clear();
    work->slots = 0;
}

int spectral_noise_enter(SpectralNoiseWork *work, int n, double f)
{
    CircuitData *data = gCircuit;
    int capacity = 0;
    if (EnlargeSpectralArrays(std::max(n, data->NumFreqs), &capacity, data->ArrayManager) != 0 || capacity < n) {
        // Reported as an error of the run, which then ends through its usual
        // path with its output closed.
        PrintErrorMessages(9, nullptr,
                           "    Insufficient memory - The nonlinear noise analysis requires %d\n"
                           "    frequencies.  Try setting the parameter `%s=no'.  This may\n"
                           "    cause the loss of important mixing terms but reduces the memory\n"
                           "    requirements.\n\n",
                           n, "UseAllSS_Freqs");
        return 9;
    }
    // The pumped kinds read the large-signal waveforms of the solution.
    devices::spectral_waveforms_from_spectra();
    work->sidebands.assign((size_t)n, 0.0);
    SetUpNoiseOmegaArray(n, f, work->sidebands.data());
    // The sidebands are the frequency list of the loads while the point runs.
    saved = {data->OmegaList, data->OmegaListInUse, data->NumFreqs, data->NumSmallSignalFreqs,
             data->SmallSignalMode, true};
    data->OmegaList = data->OmegaListInUse = work->sidebands.data();
    data->NumFreqs = data->NumSmallSignalFreqs = n;
    data->SmallSignalMode = 1;
    set_sm_analysis_state(nullptr);
    return 0;
}

void spectral_noise_leave(SpectralNoiseWork *work)
{
    CircuitData *data = gCircuit;
    // The large-signal Krylov record comes back before the list does.
    work->krylov.reset();
    if (!saved.active)
        return;
    clear_sm_analysis_state(nullptr);
    data->OmegaList = saved.list;
    data->OmegaListInUse = saved.in_use;
    data->NumFreqs = saved.count;
    data->NumSmallSignalFreqs = saved.sideband_count;
    data->SmallSignalMode = saved.small_signal;
    saved.active = false;
    int capacity = 0;
    EnlargeSpectralArrays(data->NumFreqs, &capacity, data->ArrayManager);
}

int SpecNoiseDoSSspectralLoad(SpectralNoiseWork *work)
{
    CircuitData *data = gCircuit;
    int status = load_and_factor(work);
    if (status && data->Gmin == 0.0 && data->ErrorLevel < 4) {
        data->Gmin = 1e-12;
        char resistance[64];
        ExtractUnits(resistance, 1e12, "Ohms", -1);
        PrintErrorMessages(3, nullptr, "    A virtual resistance of %s was added to each node.\n", resistance);
        status = load_and_factor(work);
    }
    if (status) {
        PrintErrorMessages(5, nullptr, "    Matrix error during noise analysis");
        return status;
    }
    return 0;
}

void computeAdjointVectors(SpectralNoiseWork *work, int m, int conjugate, int node, int node2, const int *sidebands,
                           int slot)
{
    CircuitData *data = gCircuit;
    for (int i = 0; i < m; ++i) {
        SpectralVector **rhs = data->RHS_SpectrumList;
        clear_spectra(rhs, frequency_count());
        int s = sidebands[i];
        if (node > 0) {
            rhs[node][s].Re = -1.0;
            if (node2 > 0)
                rhs[node2][s].Re = 1.0;
        } else if (node2 > 0)
            rhs[node2][s].Re = -1.0;
        else
            PrintErrorMessages(5, nullptr, "    Both noise indices are zero in computeAdjointVector().\n");
        SpectralVector **target = work->adjoint_views[(size_t)(slot == -1 ? i : slot)];
        // A failed matrix-free solve (reported, the run's error level
        // raised) leaves no transfer rather than a stale one.
        if (work->krylov && work->krylov->solve(rhs, target, true) != 0)
            clear_spectra(target, frequency_count());
        else if (!work->krylov)
            spbSolveTransposed(data->Matrix, rhs, target);
        ZeroGroundNode(target);
        ConjugateImageTerms(target);
        if (conjugate)
            ConjugateVectors(target);
    }
}

int spectral_noise_of_output(SpectralNoiseWork *work, int node, int node2, int m, const int *sidebands)
{
    computeAdjointVectors(work, m, 0, node, node2, sidebands, -1);
    if (gCircuit->ErrorLevel > 3)
        return gCircuit->ErrorLevel;
    for (int i = 0; i < m; ++i)
        std::fill(work->correlation_rows[(size_t)i], work->correlation_rows[(size_t)i] + m, ComplexPair{0.0, 0.0});
    int status = call_spectral_noise(work->adjoint_views.data(), work->correlation_rows.data(), m, 0, 0);
    if (status)
        return std::max(device_failure_level(status, "spectral noise"), 4);
    return 0;
}

namespace {

cplx correlation(const SpectralNoiseWork *work, int i, int k)
{
    return {work->correlation_rows[(size_t)i][k].re, work->correlation_rows[(size_t)i][k].im};
}

// The record of one output: its noise over the bandwidth, or with PhaseNoise
// its phase and AM noise against the carrier phasor vc (as the spectra hold
// it: half the peak amplitude, so that the phase noise is the phase's
// spectral density).
NoiseRecord output_record(const SpectralAnalysis *hb, const SpectralNoiseWork *work, cplx vc, double fm_noise)
{
    NoiseRecord record;
    double B = hb->BandwidthForNoise;
    if (!hb->PhaseNoise) {
        record.value = std::sqrt(B * std::fabs(correlation(work, 0, 0).real()));
        return record;
    }
    if (hb->PhaseNoise == 1) {
        const cplx C[2][2] = {{correlation(work, 0, 0), correlation(work, 0, 1)},
                              {correlation(work, 1, 0), correlation(work, 1, 1)}};
        double pm = 0.0, am = 0.0;
        raw_vmat_to_phase_noise(vc, C, B, &pm, &am);
        // The phase noise of the oscillation frequency's own wander (0
        // without an oscillator). The kinds' FM sums are twice the
        // frequency's noise density (both sidebands of every harmonic), so
        // half of it over W^2 is the phase's spectral density, the measure
        // of the mixing phase noise beside it.
        record.value = 10.0 * std::log10(fm_noise * B / 2.0 + 1e-30);
        record.value2 = pm;
        record.value3 = am;
        return record;
    }
    record.value = std::sqrt(std::fabs(correlation(work, 0, 0).real()) * B);
    record.value2 = std::sqrt(std::fabs(correlation(work, 1, 1).real()) * B);
    return record;
}

cplx carrier_phasor(int node, int node2, int carrier)
{
    SpectralVector **x = gCircuit->SolutionSpectrumList;
    cplx v = node > 0 ? cplx(x[node][carrier].Re, x[node][carrier].Im) : cplx();
    if (node2 > 0)
        v -= cplx(x[node2][carrier].Re, x[node2][carrier].Im);
    return v;
}

} // namespace

NoiseFrequencyVariable::NoiseFrequencyVariable()
{
    services_ = circuit_variable_services();
    id_ = services_ && services_->resolve ? services_->resolve(nullptr, "noisefreq") : nullptr;
    ip_pvalue value{};
    if (id_ && services_->get_value && services_->get_value(id_, &value) &&
        (value.type == SYM_REAL || value.type == SYM_INTEGER)) {
        saved_ = value.type == SYM_REAL ? value.value.r : (double)value.value.i;
        have_saved_ = true;
    }
}

NoiseFrequencyVariable::~NoiseFrequencyVariable()
{
    if (id_ && have_saved_)
        SetSweepValue(id_, saved_, 5);
    if (id_ && services_->release)
        services_->release(id_);
}

void NoiseFrequencyVariable::set(double f)
{
    if (id_ && have_saved_)
        SetSweepValue(id_, f, 5);
}

void AddSpectralPortNoise(double *value, const SpectralNoiseWork *work, int slot, int skip1, int skip2, int row)
{
    CircuitData *data = gCircuit;
    SpectralVector **x = work->adjoint_views[(size_t)slot];
    for (const AcPortView &port : ac_port_list()) {
        if (!port.noisy || (skip1 > 0 && port.number == skip1) || (skip2 > 0 && port.number == skip2))
            continue;
        // A termination written in freq makes its noise at each sideband's
        // own impedance.
        int status = 0;
        const SpectralVector *followed = devices::followed_port_impedances(port.number, &status);
        double G = (1.0 / port.z).real(), P = 0.0;
        for (int s = 0; s < data->NumSmallSignalFreqs; ++s) {
            cplx d = (port.positive > 0 ? cplx(x[port.positive][s].Re, x[port.positive][s].Im) : cplx()) -
                     (port.negative > 0 ? cplx(x[port.negative][s].Re, x[port.negative][s].Im) : cplx());
            if (followed)
                G = (1.0 / cplx(followed[s].Re, followed[s].Im)).real();
            P += 4.0 * 1.380658e-23 * data->Temp * G * std::norm(d);
        }
        noiseContrib_add2(row, P, 0.0, port.name, "port", 0);
        *value += P;
    }
}

namespace {

// The noisy port terminations in the sideband correlation of a phase-noise
// output (both sidebands of the carrier and their cross term): stationary
// current sources 4kT Re(1/Z) across each port, each sideband at the port's
// impedance there.
void add_sideband_port_noise(SpectralNoiseWork *work, int m)
{
    const double fourKT = 4.0 * 1.380658e-23 * gCircuit->Temp;
    for (const AcPortView &port : ac_port_list()) {
        if (!port.noisy)
            continue;
        int status = 0;
        const SpectralVector *followed = devices::followed_port_impedances(port.number, &status);
        auto root_conductance = [&](int s) {
            const cplx Z = followed ? cplx(followed[s].Re, followed[s].Im) : port.z;
            return std::sqrt(std::max((1.0 / Z).real(), 0.0));
        };
        add_spectral_noise_pairs(
            work->correlation_rows.data(), m, fourKT,
            [&](int slot, int s) {
                return root_conductance(s) *
                       sideband_transfer(work->adjoint_views.data(), slot, port.positive, port.negative, s);
            },
            port.name, "port");
    }
}

} // namespace

int spectral_noise_sweep(SpectralAnalysis *hb, SpectralNoiseWork *work, const std::vector<int> &nodes,
                         const std::vector<int> &minus_nodes, const std::vector<int> &branches,
                         SpectralNoiseResult *result, NoiseOutputContext *tables)
{
    CircuitData *data = gCircuit;
    std::vector<double> frequencies = hb->NoiseFreqPoints;
    // With budget maps and phase noise off, each output runs at the
    // frequency its map gives it; without a plan one point per map set.
    const int map_sets = work->budget && !hb->PhaseNoise ? budGetNumOfMapSets(work->budget) : 0;
    if (map_sets > 1 && !frequencies.empty())
        PrintErrorMessages(3, nullptr,
                           "    Unable to perform budget noise analysis with multiple user-requested\n"
                           "    noise frequencies when more than one budget frequency map is present.\n"
                           "    Only the first budget frequency map will be used.\n");
    if (frequencies.empty())
        frequencies.assign((size_t)std::max(map_sets, 1), hb->FreqForNoise);
    const bool set_per_point = map_sets > 1 && hb->NoiseFreqPoints.empty();
    int L = data->NumLargeSignalFreqs;
    int n = hb->UseAllSS_Freqs ? 2 * L - 1 : L;
    // The carrier of phase noise, chosen by the controller. Its upper
    // sideband on the noise frequency's side comes first.
    const int carrier = work->carrier;
    if (hb->PhaseNoise && (L < 2 || carrier < 1 || 2 * carrier >= n)) {
        PrintErrorMessages(5, nullptr,
                           "    HB analysis `%s': phase noise needs a large-signal frequency above DC as its "
                           "carrier.\n",
                           hb->Name.c_str());
        return 5;
    }
    result->frequencies.clear();
    result->records.clear();
    result->ports.clear();
    result->band_port.clear();
    result->all_nodes.clear();
    work->krylov_settings = hb->UseKrylov ? hb : nullptr;
    // Noise figures compare with the source noise k T0 at 290 K; a circuit
    // at another temperature makes its loss and its figure disagree. Said
    // once per sweep rather than at every noise frequency.
    if (work->port_mode && !hb->PhaseNoise && (hb->NoiseInputPort > 0 || hb->NoiseOutputPort > 0) &&
        std::fabs(data->Temp - 290.0) > 8.9e-15)
        PrintErrorMessages(3, nullptr,
                           "    The global circuit temperature and the IEEE standard noise temperature\n"
                           "    (290 Kelvin) do not agree in the spectral noise analysis `%s'.  The\n"
                           "    `Temp' parameter on the Options item can be set to 16.85 Celsius\n"
                           "    to eliminate this warning message.   If the circuit temperature is\n"
                           "    different from the IEEE standard temperature the loss and the noise\n"
                           "    figure might not agree.",
                           hb->Name.c_str());
    NoiseFrequencyVariable noisefreq;
    for (size_t point = 0; point < frequencies.size(); ++point) {
        const double f = frequencies[point];
        const int map_set = map_sets > 0 ? (set_per_point ? (int)point : 0) : -1;
        SimCheck();
        noisefreq.set(f);
        // An oscillation that failed (its spectra set to zero) has no noise
        // to compute: its records carry only the frequency.
        if (work->oscillator_failed) {
            result->frequencies.push_back(f);
            result->records.emplace_back(nodes.size() + branches.size());
            result->ports.emplace_back();
            result->band_port.emplace_back();
            result->all_nodes.emplace_back(work->all_nodes ? work->all_nodes->size() : 0, 0.0);
            if (tables)
                ++tables->point;
            continue;
        }
        double fm_noise = 0.0;
        if (hb->PhaseNoise && hb->FM_Noise && work->fm) {
            if (int status = DoFM_NoiseAnalysis(*work->fm, f, hb->IncludePortNoise != 0, &fm_noise)) {
                PrintErrorMessages(status, nullptr, nullptr);
                return status;
            }
            fm_noise *= (double)work->carrier_harmonic * work->carrier_harmonic;
        }
        if (work->live_input_frequency)
            hb->InputFreq = *work->live_input_frequency;
        if (work->live_freq_for_noise)
            hb->FreqForNoise = *work->live_freq_for_noise;
        if (work->live_bandwidth)
            hb->BandwidthForNoise = *work->live_bandwidth;
        // Kinds whose small-signal state depends on the sidebands set it up
        // again for each noise frequency.
        work->reinitialise = 1;
        if (int status = spectral_noise_enter(work, n, f))
            return status;
        int status = SpecNoiseDoSSspectralLoad(work);
        int m = hb->PhaseNoise ? 2 : 1;
        int sidebands[2] = {0, 0};
        if (hb->PhaseNoise) {
            sidebands[0] = f >= 0 ? 2 * carrier : 2 * carrier - 1;
            sidebands[1] = f >= 0 ? 2 * carrier - 1 : 2 * carrier;
        }
        std::vector<NoiseRecord> records;
        if (tables)
            tables->head_index = 0;
        // The sideband system follows the frequency of each output in turn.
        double in_force = f;
        auto move_to = [&](double frequency) {
            if (status || frequency == in_force)
                return;
            spectral_noise_leave(work);
            work->reinitialise = 1;
            status = spectral_noise_enter(work, n, frequency);
            if (!status)
                status = SpecNoiseDoSSspectralLoad(work);
            in_force = frequency;
        };
        auto output_frequency = [&](int row, bool branch) {
            if (map_set < 0)
                return f;
            double at = std::fabs(budGetFreqAtMapSetNode(work->budget, map_set, row)) / kTwoPi;
            if (at != 0.0)
                return at;
            if (branch)
                PrintErrorMessages(3, nullptr, "    Budget frequency map for internal branch  %d is zero.\n",
                                   row - data->NumNodes);
            else
                PrintErrorMessages(3, nullptr, "    Budget frequency map for internal node %d is zero.\n", row);
            return f;
        };
        // The kinds record each term of a one-output pass in the open lists.
        auto output = [&](int node, int node2) {
            move_to(output_frequency(node, node > data->NumNodes));
            bool lists = !hb->PhaseNoise && !status;
            if (lists && noiseContrib_init(1, 0))
                status = 9;
            if (!status)
                status = spectral_noise_of_output(work, node, node2, m, sidebands);
            if (lists && !status && hb->IncludePortNoise)
                AddSpectralPortNoise(&work->correlation_rows[0][0].re, work, 0);
            if (!lists && !status && hb->PhaseNoise && hb->IncludePortNoise)
                add_sideband_port_noise(work, m);
            if (!status)
                records.push_back(output_record(hb, work, carrier_phasor(node, node2, carrier), fm_noise));
            if (!lists)
                return;
            noiseContrib_modify2(0, 0, work->correlation_rows[0][0].re, 0, 0);
            if (!tables || status) {
                deinit_NoiseContribDataArrays(1, nullptr, 0, 0);
                return;
            }
            if (SendNoiseContribToRawfileHB(tables->handle, tables->analysis, hb->SortNoise, hb->NoiseThresh,
                                            tables->prefix, SignalName(node), tables->heads, tables->point, 1,
                                            &tables->head_index, 0, 0, 0, hb->OutputBudgetIV))
                status = 5;
        };
        for (size_t i = 0; i < nodes.size(); ++i)
            output(nodes[i], i < minus_nodes.size() ? minus_nodes[i] : 0);
        for (int branch : branches)
            output(data->NumNodes + branch, 0);
        // The noise budget: every node at its own frequency, without
        // contribution tables; phase noise has no budget values.
        std::vector<double> all_nodes(work->all_nodes ? work->all_nodes->size() : 0, 0.0);
        for (size_t i = 0; i < all_nodes.size() && !status && !hb->PhaseNoise; ++i) {
            const int node = (*work->all_nodes)[i];
            move_to(output_frequency(node, false));
            if (!status)
                status = spectral_noise_of_output(work, node, 0, 1, sidebands);
            if (status)
                break;
            if (hb->IncludePortNoise)
                AddSpectralPortNoise(&work->correlation_rows[0][0].re, work, 0);
            all_nodes[i] = std::sqrt(hb->BandwidthForNoise * std::fabs(work->correlation_rows[0][0].re));
        }
        move_to(f);
        std::vector<PortNoiseRecord> ports;
        NoiseRecord band_port;
        if (!status && work->port_mode)
            status = hb->PhaseNoise == 4 ? spectral_noise_band_port(hb, work, sidebands, &band_port)
                                         : spectral_noise_ports(hb, work, f, &ports, tables);
        spectral_noise_leave(work);
        if (status)
            return status;
        result->frequencies.push_back(f);
        result->records.push_back(std::move(records));
        result->ports.push_back(std::move(ports));
        result->band_port.push_back(band_port);
        result->all_nodes.push_back(std::move(all_nodes));
        if (tables)
            ++tables->point;
    }
    return 0;
}
