// The optimiser that runs a circuit's analyses for its cost evaluations
// decides, through the hook it installs while those analyses run, whether
// each analysis runs and which sensitivities it must compute; without a hook
// every analysis runs and is asked for nothing.
#pragma once

struct Analysis;
struct ceh_sensitivity_descriptor;

struct AnalysisSetupHook {
    // 1 when the analysis (named by its path) is to run; the requests are
    // filled with what it must compute.
    int (*setup)(Analysis *analysis, const char *path, ceh_sensitivity_descriptor *requests);
    int (*unsetup)(Analysis *analysis);
};

// Installs the hook (null removes it) and returns the one it replaces.
const AnalysisSetupHook *set_analysis_setup_hook(const AnalysisSetupHook *hook);
