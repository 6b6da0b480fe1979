// Counters of the program's allocator beyond its statistics: the set-up
// benchmark reads them around each stage to tell how many blocks a stage asks for.
#pragma once

// Blocks handed out (reallocations that moved included) and blocks released
// since the program started.
void MMcounts(long *requests, long *releases);
