// Noise contribution lists filled by the device noise entries and prepared for
// the per-device noise tables.
#include "analyses/noise/noise_contrib.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qcl/qcl.h"
#include "utils/utils.h"

// The number of rows in NoiseContribData, which for a port pass is the square of the port count.
// The sizes count used entries per row, the malloc sizes allocated ones.
int NoiseContribNumPorts = 0;
NoiseContrib **NoiseContribData = nullptr;
int *NoiseContribDataSize = nullptr;
int *NoiseContribMallocSize = nullptr;
// Selects where noiseContrib_add2 and noiseContrib_modify2 write: nonzero sends both to the FM
// rows. noiseContrib_init sets it, and releasing the FM arrays clears it.
int NoiseContribPhaseNoise = 0;
NoiseContrib **NoiseContribFMData = nullptr;
int *NoiseContribFMDataSize = nullptr;
int *NoiseContribFMMallocSize = nullptr;

namespace {

// Entries in a new row and in each later extension, so capacities run 100, 200, 300.
constexpr int kRowGrowth = 100;
int fm_row_count = 0;

void report_no_memory(int times)
{
    for (int i = 0; i < times; ++i)
        PrintErrorMessages(9, nullptr, "    Out of memory while recording noise contributions.\n");
}

// Grows a row by one block; the FM row's new entries are left as they come
// because only the fields written by add are ever read there.
bool grow_row(NoiseContrib **rows, int *capacity, int row, bool zero_fill)
{
    int new_capacity = capacity[row] + kRowGrowth;
    auto *grown = static_cast<NoiseContrib *>(gmem_kv_realloc(rows[row], new_capacity, sizeof(NoiseContrib)));
    if (!grown)
        return false;
    // The new block starts at the old capacity: going from 100 to 200 clears entries 100 to 199.
    if (zero_fill)
        std::memset(grown + capacity[row], 0, kRowGrowth * sizeof(NoiseContrib));
    // Pointer and capacity change only after success, so a failed extension leaves the row's
    // records as they were.
    rows[row] = grown;
    capacity[row] = new_capacity;
    return true;
}

// Frees the outer arrays only, so the rows have to be released first. The globals are passed by
// address and become null, which is what the add and modify functions test for.
void free_row_arrays(NoiseContrib ***rows, int **sizes, int **capacities)
{
    gmem_kv_free(*rows);
    gmem_kv_free(*sizes);
    gmem_kv_free(*capacities);
    *rows = nullptr;
    *sizes = nullptr;
    *capacities = nullptr;
}

// The full names of grouped sub-sources are the only strings a row owns.
void free_row(int row, const int *sizes)
{
    NoiseContrib *entries = NoiseContribData[row];
    if (!entries)
        return;
    // Only the first sizes[row] entries give up their names. noiseContrib_Sort_ChkThresh lowers
    // the stored size when it cuts a row, so the sizes passed here must still count the entries
    // behind the cut. A full name equal to the plain name was not allocated.
    if (sizes)
        for (int i = 0; i < sizes[row]; ++i)
            if (entries[i].link > 0 && entries[i].full_name != entries[i].name)
                gmem_kv_free(const_cast<char *>(entries[i].full_name));
    gmem_kv_free(entries);
    NoiseContribData[row] = nullptr;
}

} // namespace

// Opens one list per row, each with its total at index 0. Earlier arrays of the same kind must
// have been released, since their pointers are overwritten. On failure everything allocated here
// is freed, the pointers are null and later adds do nothing.
int noiseContrib_init(int rows, int fm)
{
    NoiseContribPhaseNoise = fm ? 1 : 0;
    NoiseContrib ***data = fm ? &NoiseContribFMData : &NoiseContribData;
    int **sizes = fm ? &NoiseContribFMDataSize : &NoiseContribDataSize;
    int **capacities = fm ? &NoiseContribFMMallocSize : &NoiseContribMallocSize;
    *data = static_cast<NoiseContrib **>(gmem_kv_calloc(rows, sizeof(NoiseContrib *)));
    *sizes = static_cast<int *>(gmem_kv_calloc(rows, sizeof(int)));
    *capacities = static_cast<int *>(gmem_kv_calloc(rows, sizeof(int)));
    if (!*data || !*sizes || !*capacities) {
        free_row_arrays(data, sizes, capacities);
        report_no_memory(2);
        return 9;
    }
    if (fm)
        fm_row_count = rows;
    else
        NoiseContribNumPorts = rows;
    for (int row = 0; row < rows; ++row) {
        (*data)[row] = static_cast<NoiseContrib *>(gmem_kv_calloc(kRowGrowth, sizeof(NoiseContrib)));
        if (!(*data)[row]) {
            for (int i = 0; i < row; ++i)
                gmem_kv_free((*data)[i]);
            free_row_arrays(data, sizes, capacities);
            report_no_memory(2);
            return 9;
        }
        (*capacities)[row] = kRowGrowth;
        NoiseContrib &total = (*data)[row][0];
        // A placeholder until noiseContrib_modify2 stores the real total at index 0. Its names are
        // literals, and link 0 marks an entry outside any group.
        total = {1.0, 0.0, "_total", "_total", "_total", 0};
        (*sizes)[row] = 1;
    }
    return 0;
}

int noiseContrib_add_fmnoise(int row, double value, const char *name, const char *type, int link)
{
    if (!NoiseContribFMData || row < 0 || row >= fm_row_count || !NoiseContribFMData[row])
        return 0;
    // The returned index lets the caller update the entry later. Recorded entries start at 1, so a
    // return of 0 means that nothing was stored.
    int index = NoiseContribFMDataSize[row];
    if (index >= NoiseContribFMMallocSize[row] &&
        !grow_row(NoiseContribFMData, NoiseContribFMMallocSize, row, false)) {
        report_no_memory(1);
        return 0;
    }
    NoiseContrib &entry = NoiseContribFMData[row][index];
    entry.value = value;
    // Only the pointers are stored, so the strings must outlive the list.
    entry.name = name;
    entry.type = type;
    entry.link = link;
    NoiseContribFMDataSize[row] = index + 1;
    return index;
}

int noiseContrib_add2(int row, double value, double value2, const char *name, const char *type, int link)
{
    if (NoiseContribPhaseNoise)
        return noiseContrib_add_fmnoise(row, value, name, type, link);
    if (!NoiseContribData || row < 0 || row >= NoiseContribNumPorts || !NoiseContribData[row])
        return 0;
    int index = NoiseContribDataSize[row];
    if (index >= NoiseContribMallocSize[row] && !grow_row(NoiseContribData, NoiseContribMallocSize, row, true)) {
        report_no_memory(2);
        return 0;
    }
    // The full name starts out as the same pointer as the name; free_row relies on this to tell
    // borrowed names from allocated ones.
    NoiseContribData[row][index] = {value, value2, name, type, name, link};
    NoiseContribDataSize[row] = index + 1;
    return index;
}

void noiseContrib_modify2(int row, int index, double value, double value2, int link)
{
    if (NoiseContribPhaseNoise) {
        if (!NoiseContribFMData || row < 0 || row >= fm_row_count || !NoiseContribFMData[row])
            return;
        // A closed FM group whose total is not positive carries no FM noise:
        // drop the head and its members, which are the last entries added.
        if (index != 0 && !(value > 0.0 || std::isnan(value))) {
            NoiseContribFMDataSize[row] -= std::abs(link) + 1;
            if (NoiseContribFMDataSize[row] < 0)
                NoiseContribFMDataSize[row] = 0;
            return;
        }
        NoiseContrib &entry = NoiseContribFMData[row][index];
        entry.value = value;
        entry.value2 = value2;
        entry.link = link;
        return;
    }
    if (!NoiseContribData || row < 0 || row >= NoiseContribNumPorts || !NoiseContribData[row] ||
        index >= NoiseContribDataSize[row])
        return;
    // All three fields are overwritten, so a caller that changes only the value must pass the link
    // again.
    NoiseContrib &entry = NoiseContribData[row][index];
    entry.value = value;
    entry.value2 = value2;
    entry.link = link;
}

int noiseContrib_compare_by_nc(const void *a, const void *b)
{
    double x = static_cast<const NoiseContrib *>(a)->value;
    double y = static_cast<const NoiseContrib *>(b)->value;
    // The order is descending. Equal values may end up in any order, since qsort is not stable.
    return x > y ? -1 : (x < y ? 1 : 0);
}

int noiseContrib_compare_by_name(const void *a, const void *b)
{
    const char *x = static_cast<const NoiseContrib *>(a)->full_name;
    const char *y = static_cast<const NoiseContrib *>(b)->full_name;
    // Names compare byte by byte, so "M10" comes before "M2". Missing names count as empty and
    // come first.
    return std::strcmp(x ? x : "", y ? y : "");
}

// On entry a head's link is minus its member count and the members follow it directly, so this
// must run before any sorting. Afterwards the link is a group number, negative on the head and
// positive on members. It may run only once per row, as a second pass would take group numbers for
// counts.
void noiseContrib_reconstruct_by_name(int row)
{
    NoiseContrib *entries = NoiseContribData[row];
    int count = NoiseContribDataSize[row];
    int group = 0;
    for (int i = 0; i < count;) {
        if (entries[i].link >= 0) {
            ++i;
            continue;
        }
        int members = -entries[i].link;
        entries[i].link = -++group;
        for (int k = 1; k <= members && i + k < count; ++k) {
            NoiseContrib &member = entries[i + k];
            const char *head = entries[i].name ? entries[i].name : "";
            const char *own = member.name ? member.name : "";
            // Two extra bytes hold the dot and the terminator: "M1" and "id" need 6 for "M1.id".
            size_t length = std::strlen(head) + std::strlen(own) + 2;
            auto *full = static_cast<char *>(gmem_kv_malloc(length, 1));
            if (full)
                std::snprintf(full, length, "%s.%s", head, own);
            // If the allocation fails, the entry keeps its plain name and free_row leaves it
            // alone.
            member.full_name = full ? full : member.name;
            member.link = group;
            member.type = entries[i].type;
        }
        i += members + 1;
    }
}

// Pulls each group together behind its first entry while keeping the value order otherwise. The
// order total, M1, R1, M2, M1.a, M2.b becomes total, M1, M1.a, R1, M2, M2.b.
void noiseContrib_regroup_by_parent(int row)
{
    NoiseContrib *entries = NoiseContribData[row];
    int count = NoiseContribDataSize[row];
    std::vector<NoiseContrib> others;
    for (int i = 0; i < count;) {
        int group = std::abs(entries[i].link);
        if (group == 0) {
            ++i;
            continue;
        }
        // Stable partition of the rest: this group's members first.
        others.clear();
        // next never passes j, so no entry is overwritten before it is read. The entries set aside
        // then exactly fill the rest of the row.
        int next = i + 1;
        for (int j = i + 1; j < count; ++j) {
            if (std::abs(entries[j].link) == group)
                entries[next++] = entries[j];
            else
                others.push_back(entries[j]);
        }
        std::copy(others.begin(), others.end(), entries + next);
        i = next;
    }
}

void noiseContrib_Sort_ChkThresh(int row, int mode, double threshold, int phase)
{
    NoiseContrib *entries = NoiseContribData[row];
    int count = NoiseContribDataSize[row];
    double cut;
    // The cut is taken from the total, so it must be computed while entry 0 still holds it, before
    // the sort. Phase values are logarithmic and the threshold is subtracted. Otherwise densities
    // become amplitudes first, and a threshold of 40 dB keeps entries down to 1/100 of the total.
    // The sign of the threshold is ignored.
    if (phase) {
        cut = threshold == 0.0 ? -299.99 : entries[0].value - std::fabs(threshold);
    } else {
        for (int i = 0; i < count; ++i)
            entries[i].value = std::sqrt(std::fabs(entries[i].value));
        cut = threshold == 0.0 ? 1e-20 : entries[0].value / std::pow(10.0, std::fabs(threshold) / 20.0);
    }
    if (count > 1)
        noiseContrib_reconstruct_by_name(row);
    std::qsort(entries, count, sizeof(NoiseContrib), noiseContrib_compare_by_nc);
    // The values are in descending order, so the first one below the cut ends the list. A row
    // whose total is zero can become empty.
    for (int i = 0; i < count; ++i)
        if (entries[i].value < cut) {
            NoiseContribDataSize[row] = count = i;
            break;
        }
    if (mode == 1) {
        if (count > 1)
            noiseContrib_regroup_by_parent(row);
    } else if (mode == 2) {
        // The total loses its first place here: by byte value "_total" sorts after upper-case
        // names and before lower-case ones.
        std::qsort(entries, count, sizeof(NoiseContrib), noiseContrib_compare_by_name);
    }
}

void deinit_NoiseContribDataArrays(int n, const int *sizes, int phase, int count)
{
    if (!NoiseContribData)
        return;
    int rows = NoiseContribNumPorts;
    if (phase) {
        for (int row = 0; row < n && row < rows; ++row)
            free_row(row, sizes);
    } else {
        // A correlation set hands over its diagonal rows, a one-output set its first n rows.
        bool correlation = rows == n * n;
        // Two outputs with four rows give up rows 0 and 3. free_row nulls each pointer, so the
        // sweep below does not free a row twice.
        for (int i = 0; i < n; ++i) {
            int row = correlation ? i * (n + 1) : i;
            if (row < rows)
                free_row(row, sizes);
        }
    }
    // Rows a pass opened but did not hand over are released too, so no path leaks.
    for (int row = 0; row < rows; ++row) {
        gmem_kv_free(NoiseContribData[row]);
        NoiseContribData[row] = nullptr;
    }
    free_row_arrays(&NoiseContribData, &NoiseContribDataSize, &NoiseContribMallocSize);
    NoiseContribNumPorts = 0;
}

void deinit_FMNoiseContribDataArrays()
{
    if (NoiseContribFMData)
        for (int row = 0; row < fm_row_count; ++row)
            gmem_kv_free(NoiseContribFMData[row]);
    // The row count and the mode flag go back to zero with the arrays, so later adds reach the
    // ordinary lists again.
    fm_row_count = 0;
    free_row_arrays(&NoiseContribFMData, &NoiseContribFMDataSize, &NoiseContribFMMallocSize);
    NoiseContribPhaseNoise = 0;
}

void reinit_noise_contrib()
{
    // With n = 0 no row is released by name; the final sweep frees them all.
    deinit_NoiseContribDataArrays(0, nullptr, 0, 0);
    deinit_FMNoiseContribDataArrays();
}
