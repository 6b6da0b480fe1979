// The step record through which a co-simulation drives one transient run in
// intervals: the interval's end, where the last one stopped, and the inputs
// the loop sets at every time point (each a straight line in time).
#include <algorithm>

#include "tran/tran.h"

void tran_cosim_set_inputs(const TranCosimStep *step, double time)
{
    for (const TranCosimInput &input : step->inputs)
        if (input.set_source)
            input.set_source(input.source, input.slope * time + input.value_at_zero);
}

bool tran_cosim_first_point(TranCosimStep *step, Tran2Data *tran)
{
    if (step->end_time == 0.0)
        return false;
    if (step->started) {
        const double previous = step->continuation_time;
        tran->time = previous + tran->step;
        // The loop runs while the time has not passed the end, so a first
        // point past it (the sum of the last stop and the step rounded
        // above an end one step on) would leave the interval unstepped and
        // its outputs those of the last; one just short of it would leave a
        // sliver. Either lands on the end.
        if (step->end_time - tran->time < 0.1 * tran->step && step->end_time > previous) {
            tran->step = step->end_time - previous;
            tran->time = step->end_time;
        }
    } else {
        // A first interval shorter than the largest step is taken whole.
        if (step->end_time < tran->MaxTimeStep)
            tran->step = step->end_time;
        tran->time += tran->step;
        // Later intervals continue from where this one stops, whatever its
        // length.
        step->started = 1;
    }
    return true;
}

bool tran_cosim_reached_end(TranCosimStep *step, const Tran2Data *tran)
{
    if (tran->time < step->end_time)
        return false;
    step->continuation_time = tran->time;
    return true;
}

void tran_cosim_snap_to_end(TranCosimStep *step, Tran2Data *tran, int *snapped, double *saved_step)
{
    const double ahead = step->end_time - tran->time;
    const double previous = tran->time - tran->step;
    if (ahead > 0.0 && (*snapped || ahead >= 0.1 * tran->step))
        return;
    if (ahead == 0.0 || previous >= step->end_time)
        return;
    // A point just short of the end would leave a sliver of an interval, and
    // one past it would end the interval early: the step lands on the end
    // instead, and the step it had is restored after the interval.
    if (!*snapped)
        *saved_step = tran->step;
    *snapped = 1;
    tran->step = step->end_time - previous;
    tran->step_hist[0] = tran->step;
    tran->time = step->end_time;
}
