// Transient engine: what run control and the co-simulation steps call.
#pragma once

struct Analysis;
struct TranDescriptor;

// Ends a transient analysis run (used by the co-simulation driver).
int tran2_exit_analysis(int status, void *reserved, Analysis *analysis);
