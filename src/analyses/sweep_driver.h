// The frame every swept analysis runs in: its stage, the status level it runs
// at, the sweep of its outer variable, the plot it writes with its title line,
// and the order in which all of it is set up and taken down. An analysis fills
// a SweepDriver with its own steps and calls run_sweep_analysis:
//
//   prepare -> set_up_sweep -> [open the plot, define_outputs, print the line]
//   -> start -> points -> [blank line] -> before_close -> [close the plot,
//   restore the swept variable, free the sweep] -> finish -> release
//
// A step that returns nonzero ends the run at once (it has reported why):
// before_close, the closing, restoring and freeing, and release still run,
// finish does not. Steps left null do nothing.
#pragma once
#include <string>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/sweep_variables.h"
#include "output/output.h"

struct SweepDriver;

struct SweepRun {
    const SweepDriver *driver = nullptr;
    CircuitData *data = nullptr;
    Analysis *analysis = nullptr;
    const char *title = nullptr; // the analysis instance's title
    SweepVariable sv{};
    bool swept = false;         // an outer variable runs over a plan (a default frequency sweep is not)
    out_sweep *sweep = nullptr; // the plot; null when the analysis writes none
    std::string line;           // "<prefix><title> <file> <text> <sweep title>"
    bool writes_plot = true;    // a step before the plot opens may clear it: no plot, no title line
    void *solution[kSolutionSlotCount] = {};
};

struct SweepDriver {
    const char *stage;       // the stage that messages name while the analysis runs
    const char *instance;    // the analysis instance's name
    const char *line_prefix; // "DC ", "AC ", ...
    int *status_level;       // the analysis's StatusLevel: 0 for a quiet or nested run, restored at the end
    bool keep_no_plot_level; // a StatusLevel of -1 (no plot) survives a quiet run
    void *self;              // the analysis's own record, handed to every step
    int (*prepare)(void *self, SweepRun &run);
    int (*set_up_sweep)(void *self, SweepRun &run);
    // The plot's independent variable: its name (null for none) and id.
    void (*independent)(void *self, const SweepRun &run, const char **name, const ceh_id **id);
    int (*define_outputs)(void *self, SweepRun &run);
    int (*start)(void *self, SweepRun &run);
    void (*points)(void *self, SweepRun &run);
    void (*before_close)(void *self, SweepRun &run);
    void (*finish)(void *self, SweepRun &run);
    void (*release)(void *self, SweepRun &run);
    // The points end their own progress output: no blank line after them.
    bool own_closing_line = false;
};

// Runs one analysis through the frame; `index` < 0 is a nested run, which
// prints nothing. Returns 0, as the analysis entries do: failures are
// reported through the circuit's error level.
int run_sweep_analysis(const SweepDriver &driver, Analysis *analysis, const char *title, const char *text,
                       int index);

// The status line of the run's present point, unless the run is silent.
void show_sweep_point(const SweepRun &run);

// Sets the plot's sweep value of the present point: the swept variable's
// value, or `unswept` for a run without an outer sweep.
void set_plot_sweep_value(const SweepRun &run, double unswept);
