// The harmonic-balance analysis kind as the framework sees it: its descriptor
// and the run entry.
#include <iterator>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "utils/param_words.h"
#include "analyses/hb/hb.h"
#include "analyses/sweep_variables.h"
#include "devices/symbolic/hb_modelsyn.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

// Returns the record as an untyped pointer, the form in which the framework stores it in
// `private_record`; `SpectralSetUpAnalysis` and the descriptor's free entry cast it back to
// `SpectralAnalysis`.
void *create_spectral_from_views(const char *name, int count, const AnalysisParamView *params, char **error)
{
    return CreateSpectralAnalysisFromViews(name, count, params, error);
}

void *CreateSpectralAnalysis(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(create_spectral_from_views, name, count, params, error);
}

// The points of the named plans, or none when no name resolves.
std::vector<double> plan_points(const char *path, std::vector<std::string> &plan)
{
    std::vector<double> result;
    const CircuitVariableServices *services = circuit_variable_services();
    // An empty plan and an absent service both give an empty vector, so callers test only for
    // emptiness.
    if (plan.empty() || !services || !services->plan_points)
        return result;
    // These pointers refer to the characters of the strings in `plan`, so `plan` must not change
    // until the service call is done.
    std::vector<char *> names;
    for (std::string &name : plan)
        names.push_back(name.data());
    double *points = nullptr;
    int count = 0;
    // The values are copied because the service's array is released just below; a failed call or a
    // zero count leaves `result` empty.
    if (services->plan_points(path, names.data(), static_cast<int>(names.size()), &points, &count) && count > 0)
        result.assign(points, points + count);
    gmem_kv_free(points);
    return result;
}

int DoSpectralAnalysis(Analysis *analysis, ceh_sensitivity_descriptor *requests, const char *title,
                       const char *text, int index)
{
    // The lumped kinds follow freq through the whole run (their loads table
    // their values over the analysis frequencies).
    devices::FrequencyFollowingScope following;
    // `following` is destroyed only after this call returns, so the scope spans the whole run,
    // error returns included.
    return RunSpectralAnalysis(analysis, requests, title, text, index);
}

} // namespace

int SpectralSetUpAnalysis(Analysis *analysis)
{
    auto *hb = analysis ? static_cast<SpectralAnalysis *>(analysis->private_record) : nullptr;
    if (!hb)
        return 0;
    const char *path = analysis->name;
    if (!hb->SweepVar.empty()) {
        hb->SweepPoints = plan_points(path, hb->SweepPlan);
        // A sweep without points would run once and look swept: say so.
        if (hb->SweepPoints.empty()) {
            PrintErrorMessages(kLevelWarning, nullptr, "    No SweepPlan instances found.  Sweep is disabled.\n");
            // The empty name also makes a repeated set-up skip this block, so the warning is not
            // given twice.
            hb->SweepVar.clear();
        }
    }
    // Without a plan `SmallSignal` keeps its value; only a plan that was named and gave no points
    // clears it, and no warning is printed.
    if (!hb->SS_Plan.empty()) {
        hb->SS_Points = plan_points(path, hb->SS_Plan);
        if (hb->SS_Points.empty())
            hb->SmallSignal = 0;
    }
    hb->NoiseFreqPoints = plan_points(path, hb->NoiseFreqPlan);
    // A P2D run needs both plans, so an empty one stops the set-up instead of switching a part
    // off. Frequency is tested first: with both empty, only its message appears.
    if (!hb->P2D_FileName.empty()) {
        hb->LSSP_FreqPoints = plan_points(path, hb->LSSP_FreqPlan);
        hb->LSSP_PowerPoints = plan_points(path, hb->LSSP_PowerPlan);
        if (hb->LSSP_FreqPoints.empty()) {
            PrintErrorMessages(kLevelError, nullptr, "    No frequency SweepPlan for P2D simulation.\n");
            return kLevelError;
        }
        if (hb->LSSP_PowerPoints.empty()) {
            PrintErrorMessages(kLevelError, nullptr, "    No power SweepPlan for P2D simulation.\n");
            return kLevelError;
        }
    }
    return 0;
}

// The initialisers are positional, so their order must follow the fields of `AnalysisDescriptor`.
AnalysisDescriptor gSpectralDescriptor = {
    "HB",
    "Steady-State Harmonic Balance Analysis",
    kSpectralParamCount,
    SpectralParams,
    SpectralModifyParam,
    SpectralQuery,
    0x8564,
    DoSpectralAnalysis,
    CreateSpectralAnalysis,
    SpectralSetUpAnalysis,
    [](void *record) { SpectralFree(static_cast<SpectralAnalysis *>(record)); },
};
