// Interpolation between two points that the time-domain sources share. Each
// returns y1 when the interval is empty (x1 - x0 at most the least normal
// double), so a jump takes its new value at once.
#pragma once

#include "builtins/builtins.h"

double linearly_interpolate(double x, double x0, double y0, double x1, double y1);
double cos_interpolate(double x, double x0, double y0, double x1, double y1);
double erf_interpolate(double x, double x0, double y0, double x1, double y1);

// Hands the corners of a repeating waveform to the running transient's table;
// outside a transient (or before the engine installed its routine) nothing.
void add_periodic_corners(const PeriodicCorners &corners, BrkptTable *table);

// Lets a pwl call whose points are constants read them once per call site
// (a call fold of the symbolic engine); 0, or the engine's status.
int install_time_source_folds();
