// The harmonic-balance analysis kind as the framework sees it: its descriptor
// and the run entry.
#include <iterator>

#include "admin/admin.h"
#include "admin/param_words.h"
#include "analyses/hb.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

void *create_spectral_from_views(const char *name, int count, const AnalysisParamView *params, char **error)
{
    return CreateSpectralAnalysisFromViews(name, count, params, error);
}

void *CreateSpectralAnalysis(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(create_spectral_from_views, name, count, params, error);
}

int SpectralSetUpAnalysis(Analysis *) { return 0; }

// The spectral Newton solve is not in this build: a netlist that asks for it
// is told so and the run fails, rather than ending with no spectra as if it
// had succeeded.
int DoSpectralAnalysis(Analysis *analysis, ceh_sensitivity_descriptor *, const char *, const char *, int)
{
    auto *hb = analysis ? static_cast<SpectralAnalysis *>(analysis->private_record) : nullptr;
    PrintErrorMessages(kLevelError, nullptr,
                       "    HB analysis `%s': the harmonic-balance solve is not available in this build.\n",
                       hb ? hb->Name.c_str() : "");
    return kLevelError;
}

} // namespace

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
