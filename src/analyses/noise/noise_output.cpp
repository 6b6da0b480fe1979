// Noise contribution tables: after a noise output of a point is computed, its
// contribution list is sorted, cut at the threshold and written as one table
// (a row per device or sub-source) on the output's own auxiliary plot family.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "analyses/analyses.h"
#include "analyses/noise/noise_contrib.h"
#include "analyses/sweep_variables.h"
#include "output/output.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

std::string formatted(const char *pattern, const char *a, const char *b, const char *c)
{
    // The 3 extra characters hold two literal characters and the terminator, which fits "%s.%s.%s"
    // exactly. A pattern with more fixed text would be cut short by snprintf, so enlarge this when
    // adding one.
    std::vector<char> text(std::strlen(a) + std::strlen(b) + std::strlen(c) + 3);
    std::snprintf(text.data(), text.size(), pattern, a, b, c);
    return text.data();
}

// Takes the port number as printed, so callers add 1 to their index. Prefix "NC SP1", port 2 and
// tail "[1]" give "NC SP1.port2[1]".
std::string formatted_port(const char *prefix, int port, const char *tail)
{
    char number[16];
    std::snprintf(number, sizeof number, "%d", port);
    return std::string(prefix) + ".port" + number + tail;
}

// The NoiseNode names of an AC or S-parameter analysis (null for other kinds).
const AcAnalysisData *ac_record(const Analysis *analysis)
{
    // The class test must come before the cast, because the private record is read as
    // AcAnalysisData only for these two kinds.
    if (!analysis || (analysis->class_word != 0x8360 && analysis->class_word != 0x8468))
        return nullptr;
    return static_cast<const AcAnalysisData *>(analysis->private_record);
}

// Row i of a pass of n outputs: the diagonal of a correlation set.
int output_row(int i, int n) { return NoiseContribNumPorts == n * n ? i * (n + 1) : i; }

int hand_over(int handle, Analysis *analysis, int sort, double threshold, const char *prefix, const char *node,
              sweep **heads, int point, int n, int *index, int phase, int count, int only, int budget)
{
    // Shared body of the Lin and HB entry points. Every path out of it releases the contribution
    // lists, so the caller must not use them afterwards. `only` picks a single output, and a
    // negative value takes all n.
    bool skip = sort == 0;
    // The budget filter works on node names, so a port pass, which has no name, is never filtered.
    if (!skip && budget && node)
        skip = IsNLQ_NodeName(node) || !checkBudAnaNoiseNode(analysis, node);
    if (skip || !NoiseContribData) {
        deinit_NoiseContribDataArrays(n, nullptr, phase, count);
        return 0;
    }
    int rows = NoiseContribNumPorts;
    // Sized for the larger of the open rows and n * n, so any row number from output_row fits.
    // Zero filling leaves 0 for the rows that are not written.
    auto *sizes = static_cast<int *>(gmem_kv_calloc(rows > n * n ? rows : n * n, sizeof(int)));
    if (!sizes) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the noise contribution tables.\n");
        deinit_NoiseContribDataArrays(n, nullptr, phase, count);
        return 9;
    }
    int status = 0;
    for (int i = 0; i < n && status == 0; ++i) {
        if (only >= 0 && i != only)
            continue;
        // With n = 3 and nine open rows the outputs 0, 1, 2 use rows 0, 4, 8; with three open rows
        // they use 0, 1, 2.
        int row = output_row(i, n);
        if (row >= rows)
            continue;
        // The size is noted before sorting and cutting, so that the release below gets the entry
        // count from before the cut.
        sizes[row] = NoiseContribDataSize[row];
        noiseContrib_Sort_ChkThresh(row, sort, threshold, phase);
        // Either failure code of the writer, 5 or 9, leaves here as 5; a 9 from this function
        // comes only from the allocation above.
        if (SendNoiseContribToRawfileByPort(handle, analysis, prefix, node, heads, point, row, i, index) != 0) {
            status = 5;
            break;
        }
        close_noise_sweep_aux(handle, heads, index);
        // Moves on to the next output's head only after this table has been written and closed, so
        // the index counts finished tables.
        ++*index;
    }
    deinit_NoiseContribDataArrays(n, sizes, phase, count);
    gmem_kv_free(sizes);
    return status;
}

} // namespace

const char *node_number_to_name(int number)
{
    // Null for ground, negative numbers, numbers beyond the last node and internal nodes without a
    // name table, so callers must be ready for null.
    const CircuitData *c = gCircuit;
    if (!c || number <= 0)
        return nullptr;
    int named = c->NumNetlistNodes > 0 ? c->NumNetlistNodes : c->NumNodes;
    if (number <= named)
        return ip_number_to_name(number);
    if (number <= c->NumNodes && c->InternalNodeNames)
        return c->InternalNodeNames[number - named];
    return nullptr;
}

void define_noise_solution(sweep *head, int kind, int phase)
{
    static const char *const table_format[] = {"table_format=no"};
    static const int first[] = {0};
    static const char *const name[] = {"name"}, *const type[] = {"type"};
    static const char *const vnc[] = {"vnc"}, *const inc[] = {"inc"};
    // The column numbers 0, 1 and 2 must agree with the order of the vectors that
    // SendNoiseContribToRawfileByPort writes.
    out_define_solution_aux(head, 0, 0, 1, 136, name, first, 0, 1, 0, table_format);
    out_define_solution_aux(head, 1, 0, 1, 136, type, first, 0, 1, 0, table_format);
    // Any other kind gets just the two text columns. A nonzero phase changes the type of the value
    // column, but its name still follows the kind.
    if (kind == 3 || kind == 4)
        out_define_solution_aux(head, 2, phase ? 14 : kind == 3 ? 5 : 6, 1, 9, kind == 3 ? vnc : inc, first, 0, 1,
                                0, table_format);
}

int init_noise_contrib_sweep_solution(const char *name, int handle, sweep **heads, int kind, int index, int phase)
{
    sweep *head = out_init_sweep_aux(handle, 1, nullptr);
    if (!head) {
        PrintErrorMessages(9, nullptr, "    out_init_sweep_aux()\n");
        return 5;
    }
    // Stored at once, so that uninit_noise_sweep_aux can find and end this head if a later one
    // cannot be created.
    heads[index] = head;
    define_noise_solution(head, kind, phase);
    if (!head->current_sweep_name)
        head->current_sweep_name = StringSave(name);
    return 0;
}

int init_noise_contrib_sweep_solution_all(const char *prefix, const char *suffix, const int *nodes, int nV,
                                          const int *branches, int nI, int nP, int total, int handle, sweep **heads,
                                          int phase)
{
    const CircuitData *c = gCircuit;
    int i = 0;
    // One index runs through all three groups: with nV 2, nI 1 and nP 2, the voltages take heads 0
    // and 1, the current head 2 and the ports heads 3 and 4. Tables must be sent in this same
    // order, since the sender only counts the index up. On failure the heads made so far stay in
    // the array for the caller to end.
    for (; i < nV; ++i) {
        const char *node = node_number_to_name(nodes[i]);
        std::string name = formatted("%s.%s.%s", prefix, node ? node : "", suffix);
        if (init_noise_contrib_sweep_solution(name.c_str(), handle, heads, 3, i, phase))
            return 5;
    }
    for (; i < nV + nI; ++i) {
        int branch = branches[i - nV];
        const char *text = c->BranchNames ? c->BranchNames[branch] : nullptr;
        std::string name = formatted("%s.%s.%s", prefix, text ? text : "", suffix);
        if (init_noise_contrib_sweep_solution(name.c_str(), handle, heads, 4, i, phase))
            return 5;
    }
    // The bound on total keeps the index inside the array: with i = 3, total 4 and nP 2, only port
    // 1 gets a head.
    for (int k = 0; k < nP && i + k < total; ++k) {
        std::string name = formatted_port(prefix, k + 1, (std::string(".") + suffix).c_str());
        if (init_noise_contrib_sweep_solution(name.c_str(), handle, heads, 3, i + k, phase))
            return 5;
    }
    return 0;
}

void close_noise_sweep_aux(int handle, sweep **heads, int *index)
{
    // Closes just the current table. The head stays in the array, so it can take a table for
    // another frequency point, until uninit_noise_sweep_aux ends it.
    out_close_sweep_aux(handle, heads[*index], nullptr);
}

void uninit_noise_sweep_aux(int handle, sweep **heads, int n)
{
    // Accepts a null array. Clearing each ended head makes a second call over the same array
    // harmless.
    for (int k = 0; heads && k < n; ++k)
        if (heads[k]) {
            out_uninit_sweep_aux(handle, heads[k]);
            heads[k] = nullptr;
        }
}

int SendNoiseContribToRawfileByPort(int handle, Analysis *analysis, const char *prefix, const char *node,
                                    sweep **heads, int point, int row, int port, int *index)
{
    // Read after the sort and cut, so only the surviving entries become table rows.
    int count = NoiseContribDataSize[row];
    SweepVariable sv{};
    if (!doeSetUpSweep("DeviceIndex", analysis, &sv, count)) {
        FreeSweepVariable(&sv);
        PrintErrorMessages(5, nullptr, "    Can't setup DeviceIndex as the sweep variable.\n");
        return 5;
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "[%d]", point + 1);
    // Point and port count from 0 but are printed from 1: prefix "NC SP1", node "vout" and point 0
    // give "NC SP1.vout[1]".
    std::string title = node ? formatted("%s.%s%s", prefix, node, suffix) : formatted_port(prefix, port + 1, suffix);
    sweep *head = heads[*index];
    if (!head || !out_open_sweep_aux(head, title.c_str(), nullptr, 1)) {
        FreeSweepVariable(&sv);
        PrintErrorMessages(9, nullptr, "    Cannot out_open_sweep_aux()\n");
        return 9;
    }
    int status = 0;
    for (int i = 0; i < count && status == 0; ++i) {
        const NoiseContrib &entry = NoiseContribData[row][i];
        sv.current = i;
        SetSweepValueFromSweep(&sv);
        ip_pvalue value{};
        value.type = SYM_INTEGER;
        value.value.i = i;
        out_set_sweep_value_aux(head, &value);
        // The text columns are passed as addresses of char pointers, so each row needs its own
        // strings, freed once the row is written. A null type becomes an empty text. The imaginary
        // part, value2, is not written.
        char *name = StringSave(entry.full_name ? entry.full_name : "");
        char *type = StringSave(entry.type ? entry.type : "");
        double noise = entry.value;
        void *vectors[kSolutionSlotCount] = {&name, &type, &noise};
        if (out_write_solution_vector_aux(handle, head, vectors, nullptr) != 0)
            status = 5;
        qcl_free(name);
        qcl_free(type);
    }
    FreeSweepVariable(&sv);
    return status;
}

int IsBudNoiseNode(int n, const char *const *names, const char *name)
{
    for (int k = 0; k < n && name; ++k)
        if (names[k] && std::strcmp(names[k], name) == 0)
            return 1;
    return 0;
}

int checkBudAnaNoiseNode(Analysis *analysis, const char *name)
{
    const AcAnalysisData *ac = ac_record(analysis);
    // Analyses without an AC record are not filtered, so each of their nodes passes. With a
    // record, a name passes only if the list contains it exactly.
    if (!ac)
        return 1;
    std::vector<const char *> names;
    // The pointers borrow the strings of the analysis record and are used only within this call.
    for (const std::string &text : ac->NoiseNode)
        names.push_back(text.c_str());
    return IsBudNoiseNode(static_cast<int>(names.size()), names.data(), name);
}

int SendNoiseContribToRawfileLin(int handle, Analysis *analysis, int sort, double threshold, const char *prefix,
                                 const char *node, sweep **heads, int point, int n, int *index, int phase, int count,
                                 int budget)
{
    return hand_over(handle, analysis, sort, threshold, prefix, node, heads, point, n, index, phase, count, -1,
                     budget);
}

int SendNoiseContribToRawfileHB(int handle, Analysis *analysis, int sort, double threshold, const char *prefix,
                                const char *node, sweep **heads, int point, int n, int *index, int phase, int count,
                                int output, int budget)
{
    // Only the list of `output` is written, but the lists of the whole pass are released.
    return hand_over(handle, analysis, sort, threshold, prefix, node, heads, point, n, index, phase, count, output,
                     budget);
}

NoiseOutputContext *open_noise_contrib_output(Analysis *analysis, const char *title, std::string *prefix,
                                              const int *nodes, int nV, const int *branches, int nI, int nP,
                                              int *status)
{
    *status = 0;
    int total = nV + nI + nP;
    // This null comes with status 0, so the caller has to look at *status to tell "nothing to
    // write" from a failure.
    if (total == 0 || (gCircuit && gCircuit->OptimizationRunning))
        return nullptr;
    auto *out = new (std::nothrow) NoiseOutputContext;
    // The array must start zeroed: if creating the heads stops halfway, the cleanup ends exactly
    // the non-null ones.
    sweep **heads = static_cast<sweep **>(gmem_kv_calloc(total, sizeof(sweep *)));
    if (!out || !heads) {
        delete out;
        gmem_kv_free(heads);
        PrintErrorMessages(9, nullptr, "    out_init_sweep_aux()\n");
        *status = 5;
        return nullptr;
    }
    out->handle = out_current_handle();
    out->analysis = analysis;
    out->heads = heads;
    out->head_count = total;
    // The prefix names the run each table belongs to, indices and all.
    *prefix = std::string("NC ") + (title ? title : "");
    // Points into the caller's string, so assigning to that string while the context is open would
    // invalidate it as well.
    out->prefix = prefix->c_str();
    std::string stem = out_get_name_indices(title ? title : "", nullptr, nullptr);
    // The families are named from the indexed stem, as in "<stem>.vout.NC", while the tables
    // inside them start with the "NC" prefix. Phase 0 gives the plain voltage and current columns.
    if (init_noise_contrib_sweep_solution_all(stem.c_str(), "NC", nodes, nV, branches, nI, nP, total, out->handle,
                                              heads, 0)) {
        close_noise_contrib_output(out);
        *status = 5;
        return nullptr;
    }
    return out;
}

void close_noise_contrib_output(NoiseOutputContext *out)
{
    if (!out)
        return;
    // The heads must be ended before the array that holds them is freed.
    uninit_noise_sweep_aux(out->handle, out->heads, out->head_count);
    gmem_kv_free(out->heads);
    delete out;
}
