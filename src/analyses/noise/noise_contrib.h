// Noise contribution lists: while a noise pass runs, every device noise entry
// records each term it adds to the correlation matrix here, under its instance
// name, so the analysis can report which devices dominate an output's noise.
#pragma once
#include <string>
#include <vector>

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

// ---- Requested noise outputs ------------------------------------------------------------
//
// The node and branch selection of a noise request (NoiseNode names, with
// NoiseNodeMinus names for differential outputs; "*" asks for every named node
// down to nest_level and every saved branch). Voltages: single-ended nodes
// first, then the differential pairs, whose minus nodes are non-zero. The
// arrays are allocated with gmem_kv_malloc (null when empty); minus_nodes may
// be null when the caller does not want them. Illegal names are warned about
// and skipped. 1, or 0 after exhausted memory.
// Every named node down to nest_level (-1: all), with the internal nodes
// when the circuit outputs them: the nodes that NoiseNode="*" and the noise
// budget take.
std::vector<int> GetAllVoltageIndicesByNestlevel(int nest_level);
int GetRequestedIandVIndices(int *voltage_count, int *differential_count, int **nodes, int **minus_nodes,
                             int *current_count, int **branches, int n, const char *const *names,
                             const char *const *minus_names, int nest_level, const char *noisecon);

// ---- Noise contribution output -----------------------------------------------------------
//
// With SortNoise positive every noise output (requested node voltages, then
// branch currents, then ports) gets an auxiliary plot family: at each noise
// frequency one table of its contributors, a row per device or sub-source with
// its "name", its "type" and its "vnc" (V/sqrt(Hz)) or "inc" (A/sqrt(Hz)).
struct sweep;
struct Analysis;

// What a noise pass needs to write its tables: the heads (one per output, in
// output order) and the next one to write.
struct NoiseOutputContext {
    int handle = 0;
    Analysis *analysis = nullptr;
    const char *prefix = "";  // "NC" and the output name joined by a blank
    sweep **heads = nullptr;
    int head_count = 0;
    int head_index = 0;
    int point = 0;            // index of the noise frequency point, from 0
};

// The tables of a run's nV voltage, nI current and nP port outputs: the
// heads named after `title` with the prefix "NC <title>" (kept in *prefix,
// which must outlive the context). Null when there is nothing to write (no
// output, or an optimiser takes the points); null with *status 5 after a
// reported failure.
NoiseOutputContext *open_noise_contrib_output(Analysis *analysis, const char *title, std::string *prefix,
                                              const int *nodes, int nV, const int *branches, int nI, int nP,
                                              int *status);
void close_noise_contrib_output(NoiseOutputContext *out);

// Output kinds of a table's value: 3 a voltage (ports too), 4 a current.
void define_noise_solution(sweep *head, int kind, int phase);
const char *node_number_to_name(int number);
int init_noise_contrib_sweep_solution(const char *name, int handle, sweep **heads, int kind, int index, int phase);
// Heads for nV voltage outputs, nI current outputs and nP ports (only while
// the index stays below total), named "%s.%s.%s" (prefix, output, suffix) and
// "%s.port%d.%s". 0, or 5 after a reported failure.
int init_noise_contrib_sweep_solution_all(const char *prefix, const char *suffix, const int *nodes, int nV,
                                          const int *branches, int nI, int nP, int total, int handle, sweep **heads,
                                          int phase);
void close_noise_sweep_aux(int handle, sweep **heads, int *index);
// Ends (appends to the rawfile) every non-null head among the first n.
void uninit_noise_sweep_aux(int handle, sweep **heads, int n);
int SendNoiseContribToRawfileByPort(int handle, Analysis *analysis, const char *prefix, const char *node,
                                    sweep **heads, int point, int row, int port, int *index);
int IsBudNoiseNode(int n, const char *const *names, const char *name);
int checkBudAnaNoiseNode(Analysis *analysis, const char *name);
// Hands over the lists of the n outputs of a pass (node: the output's name,
// null for a port pass): sorted, cut and written when sort is positive, then
// released. 0, or 5 or 9 after a reported failure.
int SendNoiseContribToRawfileLin(int handle, Analysis *analysis, int sort, double threshold, const char *prefix,
                                 const char *node, sweep **heads, int point, int n, int *index, int phase, int count,
                                 int budget);
int SendNoiseContribToRawfileHB(int handle, Analysis *analysis, int sort, double threshold, const char *prefix,
                                const char *node, sweep **heads, int point, int n, int *index, int phase, int count,
                                int output, int budget);
