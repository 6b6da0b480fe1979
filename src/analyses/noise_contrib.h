// Noise contribution lists: while a noise pass runs, every device noise entry
// records each term it adds to the correlation matrix here, under its instance
// name, so the analysis can report which devices dominate an output's noise.
#pragma once

struct NoiseContrib {
    double value;    // the term (power density, or real part of a correlation term)
    double value2;   // imaginary part of a correlation term; 0 in one-output passes
    const char *name;
    const char *type;      // kind name, "port", "_total"; null on a sub-source until grouped
    const char *full_name; // == name when added; "head.member" (owned) after grouping
    int link;              // 0 plain; <0 group head; >0 sub-source (index of its head, later group number)
};

// Module state: one set of rows at a time, plus the separate oscillator-FM row.
extern int NoiseContribNumPorts;
extern NoiseContrib **NoiseContribData;
extern int *NoiseContribDataSize;
extern int *NoiseContribMallocSize;
extern int NoiseContribPhaseNoise;
extern NoiseContrib **NoiseContribFMData;
extern int *NoiseContribFMDataSize;
extern int *NoiseContribFMMallocSize;

// Opens `rows` rows (fm nonzero: the FM rows), each starting with the "_total"
// entry. 0, or 9 when memory runs out.
int noiseContrib_init(int rows, int fm);
// Appends an entry and returns its index; 0 and nothing stored when no rows are open.
int noiseContrib_add2(int row, double value, double value2, const char *name, const char *type, int link);
int noiseContrib_add_fmnoise(int row, double value, const char *name, const char *type, int link);
// Overwrites an entry; in an FM pass a group closed with a non-positive total is dropped.
void noiseContrib_modify2(int row, int index, double value, double value2, int link);

int noiseContrib_compare_by_nc(const void *a, const void *b);
int noiseContrib_compare_by_name(const void *a, const void *b);
void noiseContrib_reconstruct_by_name(int row);
void noiseContrib_regroup_by_parent(int row);
// Prepares one row for output: square roots (power lists), grouping, sorting
// (mode 1 by value with groups kept together, 2 by name) and the cut at
// `threshold` dB below the total.
void noiseContrib_Sort_ChkThresh(int row, int mode, double threshold, int phase);
void deinit_NoiseContribDataArrays(int n, const int *sizes, int phase, int count);
void deinit_FMNoiseContribDataArrays();
void reinit_noise_contrib();
