// Breakpoint tables: the sorted times at which a source changes slope
// abruptly, where the time loop must land a point and restart integration.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "builtins/builtins.h"
#include "sym/sym.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace {

constexpr double kRelativeTolerance = 8.9e-14;
constexpr double kAbsoluteTolerance = 8.9e-15;

void report_memory() { PrintErrorMessages(9, "brkpt", "    Insufficient memory.\n"); }

double *new_points(int n) { return static_cast<double *>(std::calloc(n > 0 ? n : 1, sizeof(double))); }

// The first point at or after the time from index i on, and the distance to
// the following point (the final time when there is none); a gap that is not
// positive is warned with the table's message. Returns the index of next.
int find_next(const double *points, int count, double final_time, double time, int i, double *next, double *gap,
              int message)
{
    while (i < count - 1 && time > points[i])
        ++i;
    *next = points[i];
    *gap = final_time;
    if (*next < final_time) {
        int k = i;
        while (k < count - 1 && points[k] <= *next)
            ++k;
        if (points[k] - *next > 0)
            *gap = points[k] - *next;
    }
    if (*gap <= 0)
        PrintErrorMessages(3, nullptr, tran_get_message(message), *next, final_time, *gap);
    return i;
}

} // namespace

bool brkpt_same_time(double a, double reference)
{
    return std::fabs(a - reference) < kRelativeTolerance * std::fabs(reference) + kAbsoluteTolerance;
}

BrkptTable *BrkptTable_open(double, double max_step, double stop_time)
{
    auto *table = static_cast<BrkptTable *>(std::calloc(1, sizeof(BrkptTable)));
    double *points = new_points(8);
    if (!table || !points) {
        std::free(table);
        std::free(points);
        report_memory();
        return nullptr;
    }
    table->points = points;
    table->points[0] = 0.0;
    table->points[1] = stop_time;
    table->count = 2;
    table->capacity = 8;
    table->final_time = stop_time;
    table->max_step = max_step;
    return table;
}

void BrkptTable_close(BrkptTable *table)
{
    if (!table)
        return;
    std::free(table->points);
    std::free(table);
}

double BrkptTable_get_tstop(const BrkptTable *table) { return table->final_time; }

int BrkptTable_insert_points(int n, const double *times, BrkptTable *table)
{
    if (n <= 0)
        return table->capacity;
    // Up to 16 new times are sorted without allocating.
    double local[16];
    double *sorted = n <= 16 ? local : new_points(n);
    if (!sorted) {
        report_memory();
        return 0;
    }
    std::copy(times, times + n, sorted);
    std::sort(sorted, sorted + n);
    int capacity = n + table->count < table->capacity ? table->capacity : 2 * std::max(table->count, n);
    double *merged = new_points(capacity);
    if (!merged) {
        if (sorted != local)
            std::free(sorted);
        report_memory();
        return 0;
    }
    // The merged table starts at 0, which the table's own first point equals.
    int written = 0, i = 0, j = 0;
    merged[written++] = 0.0;
    auto last = [&]() { return merged[written - 1]; };
    while (i < table->count) {
        if (j < n) {
            // A negative time would land behind the leading 0 and unsort the table.
            if (brkpt_same_time(sorted[j], last()) || sorted[j] < last())
                ++j;
            else if (brkpt_same_time(table->points[i], last()))
                ++i;
            else if (sorted[j] >= table->points[i])
                merged[written++] = table->points[i++];
            else
                merged[written++] = sorted[j++];
        } else {
            if (brkpt_same_time(table->points[i], last()))
                ++i;
            else
                merged[written++] = table->points[i++];
        }
    }
    if (sorted != local)
        std::free(sorted);
    std::free(table->points);
    table->points = merged;
    table->count = written;
    table->capacity = capacity;
    return capacity;
}

void BrkptTable_find_next_brkpt(double time, double *next, double *gap, const BrkptTable *table, int *start_index)
{
    int i = start_index && *start_index < table->count ? *start_index : 0;
    i = find_next(table->points, table->count, table->final_time, time, i, next, gap, 101);
    if (start_index)
        *start_index = i;
}

DBrkptTable *DBrkptTable_open(double stop_time)
{
    auto *table = static_cast<DBrkptTable *>(std::calloc(1, sizeof(DBrkptTable)));
    double *points = new_points(8), *spare = new_points(8);
    if (!table || !points || !spare) {
        std::free(table);
        std::free(points);
        std::free(spare);
        report_memory();
        return nullptr;
    }
    table->points = points;
    table->spare = spare;
    table->points[0] = stop_time;
    table->final_time = stop_time;
    table->count = 1;
    table->capacity = table->spare_capacity = 8;
    return table;
}

void DBrkptTable_close(DBrkptTable *table)
{
    if (!table)
        return;
    std::free(table->points);
    std::free(table->spare);
    std::free(table);
}

int DBrkptTable_insert_points(int n, const double *times, DBrkptTable *table)
{
    if (table->spare_capacity < table->count + n) {
        double *grown = new_points(2 * (table->count + n));
        if (!grown) {
            report_memory();
            return 0;
        }
        std::free(table->spare);
        table->spare = grown;
        table->spare_capacity = 2 * (table->count + n);
    }
    int written = 0, i = 0, j = 0;
    while (i < table->count) {
        if (j < n && brkpt_same_time(table->points[i], times[j])) {
            table->spare[written++] = table->points[i++];
            ++j;
        } else if (j < n && times[j] < table->points[i]) {
            table->spare[written++] = times[j++];
        } else {
            table->spare[written++] = table->points[i++];
        }
    }
    std::swap(table->points, table->spare);
    std::swap(table->capacity, table->spare_capacity);
    table->count = written;
    return 1;
}

void DBrkptTable_find_next_brkpt(double time, double *next, double *gap, const DBrkptTable *table)
{
    find_next(table->points, table->count, table->final_time, time, 0, next, gap, 102);
}

void DBrkptTable_find_brkpts(double offset, double end, int *n, double *times, double *gaps, const DBrkptTable *table)
{
    *n = table->count - 1;
    for (int i = 0; i + 1 < table->count; ++i) {
        times[i] = offset + table->points[i + 1];
        gaps[i] = end - offset;
    }
}

std::string tran_safe_file_name(const std::string &name)
{
    std::string safe;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '/' || c == '\\')
            safe += '_';
        else if (c == '.' && i + 1 < name.size() && name[i + 1] == '.') {
            safe += "__";
            ++i;
        } else
            safe += c;
    }
    return safe.empty() ? std::string("_") : safe;
}

int DBrkptTable_display_to_file(const char *name, int index, const DBrkptTable *table)
{
    std::string file = "brkpt" + std::to_string(index) + "_" + tran_safe_file_name(name ? name : "");
    FILE *out = std::fopen(file.c_str(), "w");
    if (!out) {
        PrintErrorMessages(3, nullptr, "    Cannot open the file `%s' for writing.\n", file.c_str());
        return 0;
    }
    bool ok = std::fprintf(out, "\"brkpt size = %3d  \n ", table->count) > 0;
    for (int i = 0; i < table->count && ok; ++i)
        ok = std::fprintf(out, "%g\t%g\n", table->points[i], 1.0) > 0;
    ok = ok && std::fprintf(out, "\n") > 0;
    ok = std::fclose(out) == 0 && ok;
    if (!ok)
        PrintErrorMessages(3, nullptr, "    Could not write the file `%s'.\n", file.c_str());
    return ok ? 1 : 0;
}

namespace {

Tran2Data *running = nullptr;

// The source functions in the order the walk visits them.
BrkptFunctionDescriptor *const kSourceFunctions[] = {
    &pwl_brkpt_function_descriptors,       &pwlr_brkpt_function_descriptors, &pulse_brkpt_function_descriptors,
    &cos_pulse_brkpt_function_descriptors, &erf_pulse_brkpt_function_descriptors,
    &sint_brkpt_function_descriptors,      &expt_brkpt_function_descriptors, &sffm_brkpt_function_descriptors,
    &bitseq_brkpt_function_descriptors,
};

// Calls visit(count, arguments) for every call of every source function in
// the expression, with its arguments evaluated along the call's path.
template <class Visit> void for_each_source_call(sym_entry *expression, Visit visit)
{
    if (!expression)
        return;
    for (BrkptFunctionDescriptor *d : kSourceFunctions) {
        if (!d->descriptor || !d->descriptor->function_entry)
            continue;
        sym_long_reference *calls =
            sym_get_function_references_in_expression(expression, d->descriptor->function_entry, nullptr);
        for (sym_long_reference *call = calls; call; call = call->next) {
            int count = sym_get_number_of_arguments(call->node);
            std::vector<ip_pvalue> arguments(count > 0 ? count : 1);
            sym_free_reference_list(sym_get_argument_leaf_variables(call, nullptr));
            if (sym_evaluate_arguments_with_eval_path(arguments.data(), call) == 0)
                visit(d, count, arguments.data());
            sym_free_arguments(arguments.data(), call);
        }
        sym_free_long_reference_list(calls);
    }
}

void insert_into_table(int count, double *times, BrkptTable *table) { BrkptTable_insert_points(count, times, table); }

int read_window(TimeSourceWindow *window)
{
    if (!running)
        return 0;
    window->max_step = running->MaxTimeStep;
    window->stop_time = running->StopTime;
    return 1;
}

} // namespace

void BrkptTable_add_brkpts_for_source(sym_entry *expression, BrkptTable *table)
{
    for_each_source_call(expression, [&](BrkptFunctionDescriptor *d, int count, ip_pvalue *arguments) {
        if (d->add_breakpoints)
            d->add_breakpoints(count, arguments, table);
    });
}

void renew_bandwidth_for_source(sym_entry *expression, double *bandwidth, double *time_bound)
{
    for_each_source_call(expression, [&](BrkptFunctionDescriptor *d, int count, ip_pvalue *arguments) {
        if (d->find_bandwidth)
            d->find_bandwidth(count, arguments, bandwidth, time_bound);
    });
}

void tran_publish_running(Tran2Data *run)
{
    running = run;
    set_brkpt_insert_points(run ? insert_into_table : nullptr);
    set_time_source_window_reader(run ? read_window : nullptr);
}
