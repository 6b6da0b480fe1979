// The older optimisation analysis in its two netlist forms: the analysis
// OldOptim and the control component OldOpt. Both tune the circuit's opt{}
// variables against the Goal components with the older optimiser.
#pragma once

struct AnalysisDescriptor;

extern AnalysisDescriptor gOldOptimDescriptor;
extern AnalysisDescriptor gOldOptDescriptor;

// 1 when the netlist has Goal components and no OldOptim analysis: the
// control step then runs the top-level optimisation in place of the
// analysis queue (under the netlist's OldOpt component, or one with every
// default named "top_level_optimization").
int old_opt_needs_top_level();
void old_opt_perform_top_level();
