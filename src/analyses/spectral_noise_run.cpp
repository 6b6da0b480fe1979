// The spectral noise of a harmonic-balance run: the requested outputs, the
// noise of each converged point and its plots.
#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "admin/admin.h"
#include "analyses/hb.h"
#include "analyses/noise_contrib.h"
#include "analyses/spectral_noise.h"
#include "analyses/ssspectral.h"
#include "analyses/sweep_variables.h"
#include "output/output.h"
#include "output/units.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

struct SpectralNoiseRun {
    SpectralAnalysis *hb = nullptr;
    Analysis *analysis = nullptr;
    SpectralNoiseWork work;
    std::vector<int> nodes, minus_nodes, branches;
    int differential = 0;
    std::vector<SpectralNoiseResult> points;
    // The contribution tables (SortNoise positive): one head per output.
    NoiseOutputContext *tables = nullptr;
    std::string prefix;
};

namespace {

int open_tables(SpectralNoiseRun *run, const char *title)
{
    if (run->hb->SortNoise <= 0)
        return 0;
    int status = 0;
    run->tables = open_noise_contrib_output(run->analysis, title, &run->prefix, run->nodes.data(),
                                            (int)run->nodes.size(), run->branches.data(), (int)run->branches.size(), 0,
                                            &status);
    return status;
}

void close_tables(SpectralNoiseRun *run)
{
    close_noise_contrib_output(run->tables);
    run->tables = nullptr;
}

} // namespace

SpectralNoiseRun *spectral_noise_run_start(SpectralAnalysis *hb, Analysis *analysis, const char *title, int *status)
{
    *status = 0;
    if (!hb->SpectralNoise)
        return nullptr;
    // A kind without a small-signal load would be left out of the sideband
    // system and its noise path with it.
    if (small_signal_refuse_unsupported() != 0) {
        *status = 5;
        return nullptr;
    }
    // A noisy kind without a spectral-noise entry would leave its noise out
    // and report a quieter circuit than the one simulated.
    if (refuse_instances_lacking(
            [](const CktDevDescriptor *table) { return table->LinearNoise && !table->SpectralNoise; },
            "spectral noise model") != 0) {
        *status = 5;
        return nullptr;
    }
    auto *run = new SpectralNoiseRun;
    run->hb = hb;
    run->analysis = analysis;
    std::vector<const char *> names;
    for (const std::string &name : hb->NoiseNode)
        names.push_back(name.c_str());
    int voltages = 0, currents = 0;
    int *nodes = nullptr, *minus = nullptr, *branches = nullptr;
    if (!GetRequestedIandVIndices(&voltages, &run->differential, &nodes, &minus, &currents, &branches,
                                  (int)names.size(), names.data(), nullptr, hb->NestLevel, hb->Name.c_str())) {
        delete run;
        *status = 9;
        return nullptr;
    }
    run->nodes.assign(nodes, nodes + voltages);
    run->minus_nodes.assign(minus, minus + voltages);
    run->branches.assign(branches, branches + currents);
    gmem_kv_free(nodes);
    gmem_kv_free(minus);
    gmem_kv_free(branches);
    if (run->nodes.empty() && run->branches.empty())
        PrintErrorMessages(3, nullptr, "    No noise to simulate for NoiseCon `%s'\n", "HB_NOISE");
    if (spectral_noise_work_create(&run->work, 2, 2) != 0) {
        PrintErrorMessages(9, "HB analysis", nullptr);
        spectral_noise_run_end(run);
        *status = 9;
        return nullptr;
    }
    if (open_tables(run, title) != 0) {
        spectral_noise_run_end(run);
        *status = 5;
        return nullptr;
    }
    return run;
}

int spectral_noise_run_point(SpectralNoiseRun *run)
{
    if (!run || (run->nodes.empty() && run->branches.empty()))
        return 0;
    SpectralNoiseResult result;
    int status =
        spectral_noise_sweep(run->hb, &run->work, run->nodes, run->minus_nodes, run->branches, &result, run->tables);
    if (status) {
        PrintErrorMessages(status, nullptr, "    An error occurred in the spectral noise analysis.\n");
        return status;
    }
    run->points.push_back(std::move(result));
    return 0;
}

namespace {

// One output point of the noise plot: a frequency and a record per output.
struct NoisePoint {
    double frequency;
    std::vector<NoiseRecord> records;
};

// The points of one noise sweep as written. Phase-noise modes 2 to 4 also
// write the mirror of each offset (the sidebands exchanged) so that the plot
// runs from the lowest sideband to the highest; mode 3 against the absolute
// frequency, mode 4 as the noise integrated over BandwidthForNoise around
// the carrier.
std::vector<NoisePoint> output_points(const SpectralAnalysis *hb, const SpectralNoiseResult &result)
{
    std::vector<NoisePoint> points;
    size_t count = result.frequencies.size();
    if (hb->PhaseNoise < 2) {
        for (size_t j = 0; j < count; ++j)
            points.push_back({result.frequencies[j], result.records[j]});
        return points;
    }
    double carrier = hb->PhaseNoise == 3 ? std::fabs(gCircuit->OmegaList[1]) / 6.283185307179586 : 0.0;
    std::vector<NoisePoint> mirrored;
    for (size_t j = 0; j < count; ++j) {
        NoisePoint mirror{carrier - result.frequencies[j], result.records[j]};
        for (NoiseRecord &r : mirror.records)
            std::swap(r.value, r.value2);
        mirrored.push_back(mirror);
        mirrored.push_back({carrier + result.frequencies[j], result.records[j]});
    }
    std::stable_sort(mirrored.begin(), mirrored.end(),
                     [](const NoisePoint &a, const NoisePoint &b) { return a.frequency < b.frequency; });
    if (hb->PhaseNoise != 4)
        return mirrored;
    // The per-sqrt(Hz) upper-sideband values over the offsets, integrated
    // over the band; the record then holds the rms noise in the band.
    double B = hb->BandwidthForNoise;
    NoisePoint band{std::fabs(gCircuit->OmegaList[1]) / 6.283185307179586, mirrored.front().records};
    std::vector<double> x;
    for (const NoisePoint &p : mirrored)
        x.push_back(p.frequency);
    for (size_t i = 0; i < band.records.size(); ++i) {
        std::vector<double> y;
        for (const NoisePoint &p : mirrored)
            y.push_back(p.records[i].value / std::sqrt(B));
        double rms = std::sqrt(integrate_noise_power(x, y, B));
        band.records[i] = {rms, rms, 0.0};
    }
    return {band};
}

// Names of one phase-noise slot: each output's name with the suffix.
int define_phase_slot(int slot, const std::vector<std::string> &outputs, const std::vector<int> &positions,
                      const char *suffix)
{
    if (outputs.empty())
        return 0;
    std::vector<std::string> names;
    std::vector<const char *> pointers;
    for (const std::string &o : outputs)
        names.push_back(o + suffix);
    for (const std::string &n : names)
        pointers.push_back(n.c_str());
    return out_define_solution(slot, 14, (int)names.size(), kOutReal | 0x8, pointers.data(), positions.data(), 0, 1,
                               0, nullptr);
}

int define_noise_names(const SpectralNoiseRun *run)
{
    CircuitData *data = gCircuit;
    NoiseNamesRequest request;
    request.node_noise = 1;
    request.noise_mode = run->hb->PhaseNoise ? 1 : 0;
    request.phase_noise = run->hb->PhaseNoise;
    request.node_count = (int)run->nodes.size();
    request.nodes = run->nodes.data();
    request.second_nodes = run->minus_nodes.data();
    request.branch_count = (int)run->branches.size();
    request.branches = run->branches.data();
    if (int status = DefineNoiseParametersToOutput(&request); status || !run->hb->PhaseNoise)
        return status;
    // Mode 1 gives the phase and AM noise (dB); the other modes the noise at
    // the two sidebands, in the first two of the four slots.
    std::vector<std::string> nodes, branches;
    std::vector<int> node_positions, branch_positions;
    int pair = 0;
    for (size_t i = 0; i < run->nodes.size(); ++i) {
        std::string name = SignalName(run->nodes[i]);
        if (run->minus_nodes[i]) {
            name += std::string("_minus_") + SignalName(run->minus_nodes[i]);
            node_positions.push_back(data->NumNodes + ++pair);
        } else
            node_positions.push_back(run->nodes[i]);
        nodes.push_back(name);
    }
    for (int b : run->branches) {
        branches.push_back(SignalName(data->NumNodes + b));
        branch_positions.push_back(b);
    }
    bool mode1 = run->hb->PhaseNoise == 1;
    int status = define_phase_slot(mode1 ? 45 : 44, nodes, node_positions, mode1 ? ".pnmx" : ".pnfm");
    if (!status)
        status = define_phase_slot(mode1 ? 47 : 45, nodes, node_positions, mode1 ? ".anmx" : ".pnmx");
    if (!status)
        status = define_phase_slot(mode1 ? 49 : 48, branches, branch_positions, mode1 ? ".pnmx" : ".pnfm");
    if (!status)
        status = define_phase_slot(mode1 ? 51 : 49, branches, branch_positions, mode1 ? ".anmx" : ".pnmx");
    return status;
}

// The name of the output at array position `at` (nodes, differential pairs
// after them, or branches).
std::string output_name(const SpectralNoiseRun *run, int row, size_t at)
{
    CircuitData *data = gCircuit;
    if (row == 1)
        return SignalName(data->NumNodes + (int)at);
    if (at <= (size_t)data->NumNodes)
        return SignalName((int)at);
    size_t pair = at - (size_t)data->NumNodes;
    for (size_t i = 0; i < run->nodes.size(); ++i)
        if (run->minus_nodes[i] && --pair == 0)
            return std::string(SignalName(run->nodes[i])) + "_minus_" + SignalName(run->minus_nodes[i]);
    return "";
}

// A value that is not a number would reach the rawfile as 1e300 unnoticed:
// the usual warning names the quantity and the noise frequency.
void warn_if_not_finite(const SpectralAnalysis *hb, const std::string &name, const NoiseRecord &r, double frequency)
{
    const char *suffixes[3] = {".noise", nullptr, nullptr};
    if (hb->PhaseNoise == 1)
        suffixes[0] = nullptr, suffixes[1] = ".pnmx", suffixes[2] = ".anmx";
    else if (hb->PhaseNoise)
        suffixes[0] = ".pnfm", suffixes[1] = ".pnmx";
    const double values[3] = {r.value, r.value2, r.value3};
    for (int q = 0; q < 3; ++q) {
        if (!suffixes[q] || std::isfinite(values[q]))
            continue;
        char text[64];
        ExtractUnits(text, frequency, "Hz", -1);
        PrintErrorMessages(3, nullptr, "    HB analysis `%s': %s%s is not finite at %s.\n", hb->Name.c_str(),
                           name.c_str(), suffixes[q], text);
    }
}

} // namespace

int spectral_noise_run_write(SpectralNoiseRun *run, const char *title)
{
    if (!run || run->points.empty())
        return 0;
    CircuitData *data = gCircuit;
    const SpectralAnalysis *hb = run->hb;
    const CircuitVariableServices *services = circuit_variable_services();
    ceh_id *noisefreq = services && services->resolve ? services->resolve(nullptr, "noisefreq") : nullptr;
    std::string sweep_title = std::string("HB_NOISE ") + (title ? title : "") + " <" +
                              (data->InputFileName ? data->InputFileName : "") + ">";
    size_t voltage_size = (size_t)data->NumNodes + run->differential + 1, current_size = (size_t)data->NumBranches + 1;
    // Noise (slots 27, 28) and the four phase-noise rows of nodes (44 to 47)
    // and of branches (48 to 51).
    std::vector<std::vector<double>> rows(10);
    for (int r = 0; r < 10; ++r)
        rows[(size_t)r].assign(r == 1 || r >= 6 ? current_size : voltage_size, 0.0);
    int status = 0;
    for (const SpectralNoiseResult &result : run->points) {
        out_sweep *sweep = out_open_sweep_named(title, sweep_title.c_str(), "noisefreq", noisefreq, 1);
        if (!sweep) {
            status = 9;
            break;
        }
        status = define_noise_names(run) ? 9 : 0;
        for (const NoisePoint &point : output_points(hb, result)) {
            if (status)
                break;
            SimCheck();
            int pair = 0;
            auto put = [&](int first_row, size_t at, const NoiseRecord &r) {
                warn_if_not_finite(hb, output_name(run, first_row, at), r, point.frequency);
                if (!hb->PhaseNoise) {
                    rows[(size_t)first_row][at] = r.value;
                    return;
                }
                int base = first_row == 0 ? 2 : 6; // rows 2..5 nodes, 6..9 branches
                rows[(size_t)base][at] = r.value;
                rows[(size_t)base + 1][at] = r.value2;
                rows[(size_t)base + 2][at] = hb->PhaseNoise == 1 ? -300.0 : 0.0;
                rows[(size_t)base + 3][at] = r.value3;
            };
            for (size_t i = 0; i < run->nodes.size(); ++i)
                put(0, run->minus_nodes[i] ? (size_t)data->NumNodes + ++pair : (size_t)run->nodes[i],
                    point.records[i]);
            for (size_t i = 0; i < run->branches.size(); ++i)
                put(1, (size_t)run->branches[i], point.records[run->nodes.size() + i]);
            ip_pvalue value{};
            value.type = SYM_REAL;
            value.value.r = point.frequency;
            out_set_sweep_value(sweep, &value);
            void *solution[kSolutionSlotCount] = {};
            solution[27] = rows[0].data();
            solution[28] = rows[1].data();
            for (int r = 0; r < 8; ++r)
                solution[44 + r] = rows[(size_t)r + 2].data();
            int written = out_write_solution_vector(solution, nullptr);
            if (written > 3)
                PrintErrorMessages(written, nullptr, nullptr);
            if (written > 0)
                status = written;
        }
        out_close_sweep(sweep, nullptr);
        if (status)
            break;
    }
    if (noisefreq && services->release)
        services->release(noisefreq);
    return status;
}

void spectral_noise_run_end(SpectralNoiseRun *run)
{
    if (!run)
        return;
    close_tables(run);
    spectral_noise_work_release(&run->work);
    delete run;
}
