/*
 * Runs an analysis's callbacks around one SweepRun, which carries the swept variable, the plot and
 * the title line from step to step. Set-up sits in a do-while(false) block so that a failing step
 * can break straight to the take-down below it, and `completed` records whether the end was
 * reached. set_plot_sweep_value reads the same record and writes the point that sv.current
 * selects.
 */
#include "analyses/sweep_driver.h"

#include "analyses/stage_scope.h"
#include "sym/sym.h"
#include "utils/utils.h"

int run_sweep_analysis(const SweepDriver &driver, Analysis *analysis, const char *title, const char *text,
                       int index)
{
    CircuitData *data = gCircuit;
    StageScope stage(data, driver.stage, driver.instance);
    // A reference to the analysis's own StatusLevel, so the steps and show_sweep_point see the
    // level chosen below until it is put back at the end.
    int &level = *driver.status_level;
    int saved_level = level;
    if ((data->Quiet && !(driver.keep_no_plot_level && level == -1)) || index < 0)
        level = 0;
    SweepRun run;
    run.driver = &driver;
    run.data = data;
    run.analysis = analysis;
    run.title = title;
    void *self = driver.self;
    auto step = [&](int (*entry)(void *, SweepRun &)) { return entry ? entry(self, run) : 0; };

    bool completed = false;
    do {
        if (step(driver.prepare) != 0 || step(driver.set_up_sweep) != 0)
            break;
        char sweep_title[600] = "";
        if (run.swept)
            GenerateSweepTitle(sweep_title, &run.sv, 0, run.sv.count - 1);
        run.line = std::string(driver.line_prefix) + (title ? title : "") + " <" +
                   (data->InputFileName ? data->InputFileName : "") + "> " + (text ? text : "") + " " + sweep_title;
        if (level >= 0 && run.writes_plot) {
            const char *name = nullptr;
            const ceh_id *id = nullptr;
            if (driver.independent)
                driver.independent(self, run, &name, &id);
            run.sweep = out_open_sweep_named(title, run.line.c_str(), name, id, 1);
            if (run.sweep && run.swept)
                run.sweep->planned_points = run.sv.count;
            // Leaving here with a null sweep still runs before_close, so that step has to allow
            // for a run without a plot.
            if (!run.sweep || step(driver.define_outputs) != 0)
                break;
            if (level > 0) {
                status_printf("\n%s\n", run.line.c_str());
                status_fflush(stdout);
            }
        }
        if (step(driver.start) != 0)
            break;
        if (driver.points)
            driver.points(self, run);
        if ((level == 2 || level == 3) && !driver.own_closing_line)
            status_printf("\n");
        completed = true;
    } while (false);

    if (driver.before_close)
        driver.before_close(self, run);
    if (run.sweep)
        out_close_sweep(run.sweep, nullptr);
    run.sweep = nullptr;
    // The nominal value goes back first, because FreeSweepVariable releases and clears the id that
    // restoring needs.
    if (run.sv.points)
        RestoreNominalValue(&run.sv);
    FreeSweepVariable(&run.sv);
    // By now sv.points, sv.id and run.sweep are null: finish and release can neither read the
    // points nor write to the plot.
    if (completed && driver.finish)
        driver.finish(self, run);
    if (driver.release)
        driver.release(self, run);
    level = saved_level;
    return 0;
}

void show_sweep_point(const SweepRun &run)
{
    if (*run.driver->status_level >= 0)
        UpdateStatus(run.line.c_str(), run.swept ? &run.sv : nullptr, 0);
}

void set_plot_sweep_value(const SweepRun &run, double unswept)
{
    if (run.swept) {
        SetOutputSweepValueFromSweep(&run.sv, run.sweep);
        return;
    }
    ip_pvalue value{};
    value.type = SYM_REAL;
    value.value.r = unswept;
    out_set_sweep_value(run.sweep, &value);
}
