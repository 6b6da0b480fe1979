// The resident memory of the benchmark process, for the memory lines of the
// benchmarks' reports.
#pragma once
#include <unistd.h>

#include <cstdio>

inline long resident_kib()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
