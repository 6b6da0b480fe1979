// Interpolation between two points that the time-domain sources share. Each
// returns y1 when the interval is empty (x1 - x0 at most the least normal
// double), so a jump takes its new value at once.
#pragma once

double linearly_interpolate(double x, double x0, double y0, double x1, double y1);
double cos_interpolate(double x, double x0, double y0, double x1, double y1);
double erf_interpolate(double x, double x0, double y0, double x1, double y1);

#include <vector>

#include "builtins/builtins.h"

// The stop time of the running transient; false outside one (or before the
// engine installed its breakpoint inserter), where the periodic breakpoint
// hooks add nothing.
bool transient_stop_time(double *stop);

// Collects corner times and hands them to the breakpoint table in batches, so
// a periodic waveform over a long run never holds all its corners at once.
class BreakpointBatch {
public:
    explicit BreakpointBatch(BrkptTable *table) : table_(table) {}
    ~BreakpointBatch() { flush(); }
    BreakpointBatch(const BreakpointBatch &) = delete;
    BreakpointBatch &operator=(const BreakpointBatch &) = delete;
    void add(double time);
    void flush();

private:
    BrkptTable *table_;
    std::vector<double> points_;
};
