// Breakpoint tables: the sorted times at which a source changes slope
// abruptly, where the time loop must land a point and restart integration.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>
#include <span>
#include <vector>

#include "tran/line_brkpts.h"
#include "tran/source_breakpoints.h"
#include "sym/sym.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace {

constexpr double kRelativeTolerance = 8.9e-14;
constexpr double kAbsoluteTolerance = 8.9e-15;

void report_memory() { PrintErrorMessages(9, "brkpt", "    Insufficient memory.\n"); }

// The delays of lossy line modes a run marked, ascending and distinct. The
// marks are kept here beside the run, not in it, from the first mark to the
// closing of its device tables; a process holds one run at a time (nested
// ones, a sweep inside an optimisation, a few).
struct SmoothedDelays {
    const Tran2Data *run;
    std::vector<double> delays;
};
std::vector<SmoothedDelays> smoothed_runs;

SmoothedDelays *smoothed_delays_of(const Tran2Data *run, bool create)
{
    for (SmoothedDelays &marks : smoothed_runs)
        if (marks.run == run)
            return &marks;
    if (!create)
        return nullptr;
    smoothed_runs.push_back({run, {}});
    return &smoothed_runs.back();
}

void forget_smoothed_delays(const Tran2Data *run)
{
    std::erase_if(smoothed_runs, [run](const SmoothedDelays &marks) { return marks.run == run; });
}

double *new_points(int n) { return static_cast<double *>(std::calloc(n > 0 ? n : 1, sizeof(double))); }

// Repeating corners merged into the table at a time: enough that filling a
// stretch costs little beside the time points it leads to, few enough that
// the table stays small whatever the run's length.
constexpr size_t kStretchCorners = 4096;

// One repeating waveform's corners: periods next .. end - 1 are still to come.
struct RepeatingCorners {
    double first;
    double period;
    std::vector<std::pair<double, double>> corners; // (offset, shift), distinct
    long long next;
    long long end;
    double earliest; // the first corner of period next: none to come lies before it
    double corner(double start, const std::pair<double, double> &c) const { return (start + c.first) + c.second; }
    double start(long long j) const { return first + static_cast<double>(j) * period; }
    // A later period's corner is never earlier, since the start grows with j
    // and rounding keeps the order.
    void find_earliest()
    {
        double start_next = start(next);
        earliest = std::numeric_limits<double>::infinity();
        for (const auto &c : corners)
            earliest = std::min(earliest, corner(start_next, c));
    }
};

// Earliest first on top of the heap.
bool later_corners(const RepeatingCorners &a, const RepeatingCorners &b) { return a.earliest > b.earliest; }

// The periods j with first + j·period before stop, as a double (it may be
// beyond any integer); the start of each is formed as the corners are.
double count_periods(double first, double period, double stop)
{
    if (!(first + 0.0 * period < stop))
        return 0.0;
    double estimate = std::ceil((stop - first) / period);
    if (!(estimate < 9007199254740992.0))
        return estimate;
    long long n = std::max(1LL, static_cast<long long>(estimate));
    auto before_stop = [&](long long j) { return first + static_cast<double>(j) * period < stop; };
    // The quotient can be a period off either way after rounding.
    for (int k = 0; k < 8 && n > 1 && !before_stop(n - 1); ++k)
        --n;
    for (int k = 0; k < 8 && before_stop(n); ++k)
        ++n;
    return static_cast<double>(n);
}

} // namespace

struct BrkptWindows {
    // The corners of waveforms that do not repeat, handed while the sources
    // are set up; sorted when the walk starts and taken stretch by stretch.
    std::vector<double> once;
    size_t once_next = 0;
    std::vector<RepeatingCorners> repeating; // a heap by later_corners
    double repeating_total = 0;              // corners of all repeating waveforms
    bool started = false;
    // Every breakpoint before this time is in the points; -inf before the
    // first stretch, +inf once all are.
    double horizon = -std::numeric_limits<double>::infinity();
};

namespace {

BrkptWindows *windows_of(BrkptTable *table)
{
    if (!table->windows)
        table->windows = new (std::nothrow) BrkptWindows{};
    if (!table->windows)
        report_memory();
    return table->windows;
}

// Merges n ascending times into the points from index `first` on, the point
// at `first` leading; the points before it are dropped. A new time that equals
// the last written point, or lies before it, is dropped; so is a table point
// equal to it (equality relative to the last point); new times after the last
// table point are dropped. The new capacity, or 0 when memory ran out (the
// table is then left as it was).
int merge_sorted(BrkptTable *table, int first, const double *sorted, size_t n)
{
    size_t kept = static_cast<size_t>(table->count - first);
    size_t wanted = n + kept < static_cast<size_t>(table->capacity) ? static_cast<size_t>(table->capacity)
                                                                    : 2 * std::max(kept, n);
    if (wanted > static_cast<size_t>(kTranMostTimePoints)) {
        report_memory();
        return 0;
    }
    int capacity = static_cast<int>(wanted);
    double *merged = new_points(capacity);
    if (!merged) {
        report_memory();
        return 0;
    }
    const double *points = table->points;
    int written = 0, i = first;
    size_t j = 0;
    merged[written++] = points[first];
    auto last = [&]() { return merged[written - 1]; };
    while (i < table->count) {
        // A new time before the leading point would unsort the table.
        if (j < n && (brkpt_same_time(sorted[j], last()) || sorted[j] < last()))
            ++j;
        else if (brkpt_same_time(points[i], last()))
            ++i;
        else if (j < n && sorted[j] < points[i])
            merged[written++] = sorted[j++];
        else
            merged[written++] = points[i++];
    }
    std::free(table->points);
    table->points = merged;
    table->count = written;
    table->capacity = capacity;
    return capacity;
}

// The next stretch: the earliest periods of the repeating waveforms up to
// kStretchCorners corners, and the other corners that lie before the first
// repeating corner still to come. Memory that runs out ends the run, so the
// periods taken meanwhile need not be given back.
int fill_stretch(BrkptTable *table, int *index)
{
    BrkptWindows &w = *table->windows;
    std::vector<double> fresh, incoming;
    double horizon = std::numeric_limits<double>::infinity();
    std::vector<double>::iterator from, to;
    try {
        while (!w.repeating.empty() && fresh.size() < kStretchCorners) {
            std::pop_heap(w.repeating.begin(), w.repeating.end(), later_corners);
            RepeatingCorners &r = w.repeating.back();
            double start = r.start(r.next);
            for (const auto &c : r.corners)
                fresh.push_back(r.corner(start, c));
            if (++r.next < r.end) {
                r.find_earliest();
                std::push_heap(w.repeating.begin(), w.repeating.end(), later_corners);
            } else {
                w.repeating.pop_back();
            }
        }
        if (!w.repeating.empty())
            horizon = w.repeating.front().earliest;
        from = w.once.begin() + static_cast<long>(w.once_next);
        to = std::lower_bound(from, w.once.end(), horizon);
        std::sort(fresh.begin(), fresh.end());
        incoming.resize(fresh.size() + static_cast<size_t>(to - from));
    } catch (const std::bad_alloc &) {
        report_memory();
        return 0;
    }
    std::merge(fresh.begin(), fresh.end(), from, to, incoming.begin());
    if (!merge_sorted(table, *index, incoming.data(), incoming.size()))
        return 0;
    w.once_next = static_cast<size_t>(to - w.once.begin());
    w.horizon = horizon;
    *index = 0;
    return 1;
}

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
    delete table->windows;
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
    int capacity = merge_sorted(table, 0, sorted, static_cast<size_t>(n));
    if (sorted != local)
        std::free(sorted);
    return capacity;
}

int BrkptTable_cover(BrkptTable *table, int *index)
{
    BrkptWindows *w = table->windows;
    if (!w)
        return 1;
    if (!w->started) {
        w->started = true;
        std::sort(w->once.begin(), w->once.end());
    }
    // An index past the last point has nothing ahead of it to cover.
    while (w->horizon != std::numeric_limits<double>::infinity() && *index < table->count &&
           (*index + 1 >= table->count || table->points[*index + 1] >= w->horizon)) {
        SimCheck();
        if (!fill_stretch(table, index))
            return 0;
    }
    return 1;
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

DBrkptTable *tran_open_device_brkpts(Tran2Data *tran)
{
    if (!tran || !tran->keep_device_brkpts)
        return nullptr;
    DBrkptTable *table = DBrkptTable_open(tran->StopTime);
    if (!table)
        return nullptr;
    try {
        tran->device_brkpts.push_back(table);
    } catch (const std::bad_alloc &) {
        DBrkptTable_close(table);
        report_memory();
        return nullptr;
    }
    return table;
}

void tran_close_device_brkpts(Tran2Data *tran)
{
    for (DBrkptTable *table : tran->device_brkpts)
        DBrkptTable_close(table);
    tran->device_brkpts.clear();
    tran->device_brkpts.shrink_to_fit();
    forget_smoothed_delays(tran);
    tran->delayed_brkpts = 0;
    tran->delayed_brkpts_warned = 0;
}

int tran_note_smoothed_delay(Tran2Data *tran, double delay)
{
    try {
        std::vector<double> &delays = smoothed_delays_of(tran, true)->delays;
        const auto at = std::lower_bound(delays.begin(), delays.end(), delay);
        if (at == delays.end() || *at != delay)
            delays.insert(at, delay);
    } catch (const std::bad_alloc &) {
        report_memory();
        return 0;
    }
    return 1;
}

bool tran_smoothed_delay(const Tran2Data *tran, double delay)
{
    const SmoothedDelays *marks = smoothed_delays_of(tran, false);
    return marks && std::binary_search(marks->delays.begin(), marks->delays.end(), delay);
}

int tran_delay_brkpts(Tran2Data *tran, double time)
{
    BrkptTable *run = tran->brkpts;
    if (!run || tran->device_brkpts.empty() || tran->delayed_brkpts_warned)
        return 1;
    // The distinct delays of all tables (many devices share one), each table
    // ending with the final time, which is no delay.
    std::vector<double> times;
    try {
        for (const DBrkptTable *table : tran->device_brkpts)
            for (int i = 0; i + 1 < table->count; ++i) {
                const double delay = table->points[i], arrival = time + delay;
                if (delay > 0.0 && arrival < run->final_time && !brkpt_same_time(arrival, time) &&
                    !tran_smoothed_delay(tran, delay))
                    times.push_back(arrival);
            }
    } catch (const std::bad_alloc &) {
        report_memory();
        return 0;
    }
    if (times.empty())
        return 1;
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end(),
                            [](double a, double b) { return brkpt_same_time(b, a); }),
                times.end());
    // The run's own grid: the largest step it was given, before the lines
    // limited it to half their delays.
    const double grid = tran->output_step > 0.0 ? tran->output_step : tran->MaxTimeStep;
    const double steps = grid > 0.0 ? run->final_time / grid : 0.0;
    const double bound = std::max(256.0, std::min(steps, static_cast<double>(kTranMostTimePoints) / 2));
    const int before = run->count;
    if (!merge_sorted(run, 0, times.data(), times.size()))
        return 0;
    tran->delayed_brkpts += run->count - before;
    if (static_cast<double>(tran->delayed_brkpts) > bound) {
        tran->delayed_brkpts_warned = 1;
        PrintErrorMessages(3, nullptr,
                           "    The delays of the circuit's lines and delayed devices have made %lld breakpoints "
                           "by %g s; later arrivals of corners through them are not made breakpoints.\n",
                           tran->delayed_brkpts, time);
    }
    return 1;
}

namespace {

Tran2Data *running = nullptr;

// The source functions in the order the walk visits them, as the built-in
// table registered them.
std::span<BrkptFunctionDescriptor *const> source_functions;

BrkptInsertPoints insert_points_hook = nullptr;
BrkptInsertPeriodic insert_periodic_hook = nullptr;
TimeSourceWindowReader window_reader_hook = nullptr;

// Calls visit(count, arguments) for every call of every source function in
// the expression, with its arguments evaluated along the call's path.
template <class Visit> void for_each_source_call(sym_entry *expression, Visit visit)
{
    if (!expression)
        return;
    for (BrkptFunctionDescriptor *d : source_functions) {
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

// The source whose waveform calls are being walked, for the messages.
const char *walked_source = nullptr;

// Before the walk starts the corners are only collected: merging each
// source's into the table in turn would cost the table's size every time.
void insert_into_table(int count, double *times, BrkptTable *table)
{
    BrkptWindows *w = count > 0 ? windows_of(table) : nullptr;
    if (!w)
        return;
    if (w->started) {
        BrkptTable_insert_points(count, times, table);
        return;
    }
    try {
        w->once.insert(w->once.end(), times, times + count);
    } catch (const std::bad_alloc &) {
        report_memory();
    }
}

// A repeating waveform's corners are kept as the pattern they follow; the
// table takes them a stretch at a time. A run whose repeating corners alone
// exceed the points a run can write cannot land on them: it is refused.
void insert_periodic_into_table(const PeriodicCorners *corners, BrkptTable *table)
{
    double periods = count_periods(corners->first, corners->period, table->final_time);
    if (corners->count <= 0 || !(periods > 0))
        return;
    BrkptWindows *w = windows_of(table);
    if (!w)
        return;
    // Corners that coincide in every period count once.
    std::vector<std::pair<double, double>> distinct;
    try {
        for (int k = 0; k < corners->count; ++k)
            distinct.push_back({corners->offsets[k], corners->shifts ? corners->shifts[k] : 0.0});
    } catch (const std::bad_alloc &) {
        report_memory();
        return;
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    double count = periods * static_cast<double>(distinct.size());
    double total = w->repeating_total + count;
    if (!(total <= kTranMostWrittenPoints)) {
        PrintErrorMessages(5, nullptr,
                           "    The waveform of source `%s' changes its slope %.4g times before StopTime = %g:\n"
                           "    the run cannot take more than %d time points.\n",
                           walked_source ? walked_source : "", count, table->final_time, kTranMostWrittenPoints);
        return;
    }
    RepeatingCorners r{corners->first, corners->period, std::move(distinct), 0, static_cast<long long>(periods), 0};
    r.find_earliest();
    try {
        w->repeating.push_back(std::move(r));
    } catch (const std::bad_alloc &) {
        report_memory();
        return;
    }
    std::push_heap(w->repeating.begin(), w->repeating.end(), later_corners);
    w->repeating_total = total;
}

int read_window(TimeSourceWindow *window)
{
    if (!running)
        return 0;
    window->max_step = running->MaxTimeStep;
    window->stop_time = running->StopTime;
    return 1;
}

} // namespace

void BrkptTable_add_brkpts_for_source(sym_entry *expression, BrkptTable *table, const char *source)
{
    walked_source = source;
    for_each_source_call(expression, [&](BrkptFunctionDescriptor *d, int count, ip_pvalue *arguments) {
        // A circuit of many sources is set up without ignoring an interrupt.
        SimCheck();
        if (d->add_breakpoints)
            d->add_breakpoints(count, arguments, table);
    });
    walked_source = nullptr;
}

void renew_bandwidth_for_source(sym_entry *expression, double *bandwidth, double *time_bound)
{
    for_each_source_call(expression, [&](BrkptFunctionDescriptor *d, int count, ip_pvalue *arguments) {
        if (d->find_bandwidth)
            d->find_bandwidth(count, arguments, bandwidth, time_bound);
    });
}

void set_breakpoint_source_functions(BrkptFunctionDescriptor *const *functions, int count)
{
    source_functions = functions && count > 0 ? std::span<BrkptFunctionDescriptor *const>(functions, (size_t)count)
                                              : std::span<BrkptFunctionDescriptor *const>();
}

void set_brkpt_insert_points(BrkptInsertPoints insert) { insert_points_hook = insert; }
BrkptInsertPoints brkpt_insert_points() { return insert_points_hook; }
void set_brkpt_insert_periodic(BrkptInsertPeriodic insert) { insert_periodic_hook = insert; }
BrkptInsertPeriodic brkpt_insert_periodic() { return insert_periodic_hook; }
void set_time_source_window_reader(TimeSourceWindowReader reader) { window_reader_hook = reader; }
bool time_source_window(TimeSourceWindow *window) { return window_reader_hook && window_reader_hook(window) != 0; }

void tran_publish_running(Tran2Data *run)
{
    running = run;
    set_brkpt_insert_points(run ? insert_into_table : nullptr);
    set_brkpt_insert_periodic(run ? insert_periodic_into_table : nullptr);
    set_time_source_window_reader(run ? read_window : nullptr);
}
