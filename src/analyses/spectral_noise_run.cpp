// The spectral noise of a harmonic-balance run: the requested outputs, the
// noise of each converged point and its plots.
#include <string>

#include "analyses/hb.h"
#include "analyses/noise_contrib.h"
#include "analyses/spectral_noise.h"
#include "analyses/sweep_variables.h"
#include "output/output.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

struct SpectralNoiseRun {
    SpectralAnalysis *hb = nullptr;
    Analysis *analysis = nullptr;
    SpectralNoiseWork work;
    std::vector<int> nodes, minus_nodes, branches;
    int differential = 0;
    std::vector<SpectralNoiseResult> points;
};

SpectralNoiseRun *spectral_noise_run_start(SpectralAnalysis *hb, Analysis *analysis, int *status)
{
    *status = 0;
    if (!hb->SpectralNoise)
        return nullptr;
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
    if (spectral_noise_work_create(&run->work, 1, 1) != 0) {
        PrintErrorMessages(9, "HB analysis", nullptr);
        spectral_noise_run_end(run);
        *status = 9;
        return nullptr;
    }
    return run;
}

int spectral_noise_run_point(SpectralNoiseRun *run)
{
    if (!run || (run->nodes.empty() && run->branches.empty()))
        return 0;
    SpectralNoiseResult result;
    int status = spectral_noise_sweep(run->hb, &run->work, run->nodes, run->minus_nodes, run->branches, &result);
    if (status) {
        PrintErrorMessages(status, nullptr, "    An error occurred in the spectral noise analysis.\n");
        return status;
    }
    run->points.push_back(std::move(result));
    return 0;
}

int spectral_noise_run_write(SpectralNoiseRun *run, const char *title)
{
    if (!run || run->points.empty())
        return 0;
    CircuitData *data = gCircuit;
    const CircuitVariableServices *services = circuit_variable_services();
    ceh_id *noisefreq = services && services->resolve ? services->resolve(nullptr, "noisefreq") : nullptr;
    std::string sweep_title = std::string("HB_NOISE ") + (title ? title : "") + " <" +
                              (data->InputFileName ? data->InputFileName : "") + ">";
    std::vector<double> voltages((size_t)data->NumNodes + run->differential + 1, 0.0);
    std::vector<double> currents((size_t)data->NumBranches + 1, 0.0);
    int status = 0;
    for (const SpectralNoiseResult &point : run->points) {
        out_sweep *sweep = out_open_sweep_named(title, sweep_title.c_str(), "noisefreq", noisefreq, 1);
        if (!sweep) {
            status = 9;
            break;
        }
        NoiseNamesRequest request;
        request.node_noise = 1;
        request.node_count = (int)run->nodes.size();
        request.nodes = run->nodes.data();
        request.second_nodes = run->minus_nodes.data();
        request.branch_count = (int)run->branches.size();
        request.branches = run->branches.data();
        if (DefineNoiseParametersToOutput(&request))
            status = 9;
        for (size_t j = 0; !status && j < point.frequencies.size(); ++j) {
            SimCheck();
            const std::vector<double> &values = point.values[j];
            int pair = 0;
            for (size_t i = 0; i < run->nodes.size(); ++i) {
                bool differential = run->minus_nodes[i] != 0;
                size_t at = differential ? (size_t)data->NumNodes + ++pair : (size_t)run->nodes[i];
                voltages[at] = values[i];
            }
            for (size_t i = 0; i < run->branches.size(); ++i)
                currents[(size_t)run->branches[i]] = values[run->nodes.size() + i];
            ip_pvalue value{};
            value.type = SYM_REAL;
            value.value.r = point.frequencies[j];
            out_set_sweep_value(sweep, &value);
            void *solution[kSolutionSlotCount] = {};
            solution[27] = voltages.data();
            solution[28] = currents.data();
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
    spectral_noise_work_release(&run->work);
    delete run;
}
