// Processor and wall-clock timers and the resource-usage report of a run.
#include <sys/times.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "utils/units.h"
#include "utils/utils.h"

namespace {

ptime startStamp{0, 0};
long startWall = 0;
char *startBreak = nullptr;
int startUpSecond = 0;
long simulationStartWall = 0;
int simulationStartSet = 0;

double ticks_per_second()
{
    long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? (double)ticks : 100.0;
}

} // namespace

long ptime_get(ptime *stamp)
{
    if (!stamp)
        return 0;
    struct tms now;
    clock_t wall = times(&now);
    if (wall == (clock_t)-1)
        return 0;
    stamp->user = (long)now.tms_utime;
    stamp->system = (long)now.tms_stime;
    return (long)wall;
}

void ptime_diff(ptime *out, const ptime *a, const ptime *b)
{
    out->user = a->user - b->user;
    out->system = a->system - b->system;
}

void ptime_to_seconds(const ptime *stamp, double *user, double *system)
{
    *user = stamp->user / ticks_per_second();
    *system = stamp->system / ticks_per_second();
}

double ptime_total_time(const ptime *stamp)
{
    double user = 0, system = 0;
    ptime_to_seconds(stamp, &user, &system);
    return user + system;
}

void StartTimer()
{
    startWall = ptime_get(&startStamp);
    startBreak = static_cast<char *>(sbrk(0));
    startUpSecond = (int)std::time(nullptr);
}

int GetStartUpTime() { return startUpSecond; }

double ElapsedTime()
{
    ptime now, used;
    if (ptime_get(&now) == 0)
        return 0;
    ptime_diff(&used, &now, &startStamp);
    return ptime_total_time(&used);
}

double StopwatchTime()
{
    ptime now;
    long wall = ptime_get(&now);
    return wall == 0 ? 0 : (wall - startWall) / ticks_per_second();
}

void SetSimulationStartTime()
{
    ptime now;
    simulationStartWall = ptime_get(&now);
    simulationStartSet = 1;
}

double GetSimulationTime()
{
    if (!simulationStartSet)
        return 0;
    ptime now;
    long wall = ptime_get(&now);
    return wall == 0 ? 0 : (wall - simulationStartWall) / ticks_per_second();
}

long get_memory_used()
{
    char *now = static_cast<char *>(sbrk(0));
    if (!startBreak || now == (char *)-1)
        return 0;
    return (long)(now - startBreak);
}

void PrintResourceUsage(int requested)
{
    if (!requested)
        return;
    double cpu = ElapsedTime();
    double simulation = simulationStartSet ? GetSimulationTime() : 0;
    double total = StopwatchTime();
    long memory = get_memory_used();
    if (cpu <= 0 && simulation <= 0 && total <= 0 && memory <= 0)
        return;
    status_printf("\nResource usage:\n");
    if (cpu > 0)
        status_printf("    Total CPU time: %.2lf seconds.\n", cpu);
    if (simulation > 0)
        status_printf("    Simulation stopwatch time: %.2lf seconds.\n", simulation);
    if (total > 0)
        status_printf("    Total stopwatch time: %.2lf seconds.\n", total);
    if (memory > 0) {
        char text[64];
        ExtractUnits(text, (double)memory, "Bytes", 2);
        status_printf("    Incremental virtual memory (data only) used:  %s.\n", text);
    }
}
