// Waveform records: histories of accepted points, trimmed to the span their
// readers need and read back at delayed times.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tran/tran.h"
#include "utils/utils.h"

namespace {

void report_memory() { PrintErrorMessages(9, "waveform", "    Insufficient memory.\n"); }

// Adds a point at the end, growing the arrays when they are full; on failure the count stays as it
// was. The order of times is not checked here: the caller has to supply rising times, because the
// look-ups bisect them.
bool append(double t, double v, Waveform *record)
{
    if (record->count >= record->capacity && !waveform_alloc_more(2, record))
        return false;
    record->times[record->count] = t;
    record->values[record->count] = v;
    ++record->count;
    return true;
}

// The interval i with times[i] < x <= times[i + 1] of an ascending history
// (times[0] < x < times[last]), the one a bisection over the whole history
// finds. The search starts at the cursor of the delay (or replaces the older
// of the two) and widens its bracket by doubling, so a look-up near the last
// one at that delay costs a few comparisons and a far one no more than twice
// a bisection.
int delayed_interval(const Waveform *record, int last, double delay, double x)
{
    const double *t = record->times;
    // Two delays are remembered per record, each with the interval found last. Exact comparison is
    // enough, since a mismatch merely costs a longer search. The look-up updates these fields even
    // though the record is passed as const.
    int slot = record->cursor_delay[0] == delay ? 0 : record->cursor_delay[1] == delay ? 1 : -1;
    if (slot < 0) {
        slot = record->cursor_next;
        record->cursor_next = 1 - slot;
        record->cursor_delay[slot] = delay;
    }
    // Dropping old points can leave a cursor past the end, hence the clamp. It needs last >= 1,
    // which follows from the precondition that x lies strictly between the first and last times.
    int low = std::clamp(record->cursor[slot], 0, last - 1), high;
    // Search upwards with t[low] < x kept true. From cursor 10 with the answer 15, the probes at
    // 11 and 13 are still below x and become low; the probe at 17 is not, leaving 13 to 17 for the
    // bisection.
    if (t[low] < x) {
        for (int width = 1;; width *= 2) {
            high = low + width;
            if (high >= last) {
                high = last;
                break;
            }
            if (t[high] >= x)
                break;
            low = high;
        }
    } else {
        // Search downwards with x <= t[high] kept true. Reaching index 0 ends it without a test,
        // as t[0] < x is a precondition.
        high = low;
        for (int width = 1;; width *= 2) {
            low = high - width;
            if (low <= 0) {
                low = 0;
                break;
            }
            if (t[low] < x)
                break;
            high = low;
        }
    }
    // Here t[low] < x <= t[high] holds, and each halving keeps it, so low ends as the wanted
    // interval.
    while (high - low > 1) {
        const int mid = low + (high - low) / 2;
        if (t[mid] < x)
            low = mid;
        else
            high = mid;
    }
    record->cursor[slot] = low;
    return low;
}

// The value inside the history at x, between its first and last times.
double interior_value(const Waveform *record, double delay, double x)
{
    // The interval satisfies times[i] < x <= times[i + 1], so the two times differ and the
    // division below is by a positive number.
    int i = delayed_interval(record, record->count - 1, delay, x);
    double t0 = record->times[i], t1 = record->times[i + 1];
    return record->values[i] + (record->values[i + 1] - record->values[i]) * (x - t0) / (t1 - t0);
}

} // namespace

// Opens a record of n points, at least one, all zero in time and value because of calloc. The
// capacity is raised to the count if it is smaller. The caller gets ownership and ends it with
// waveform_close; null means memory ran out.
Waveform *waveform_open(int n, int capacity)
{
    capacity = std::max(capacity, std::max(n, 1));
    auto *record = static_cast<Waveform *>(std::calloc(1, sizeof(Waveform)));
    if (!record) {
        report_memory();
        return nullptr;
    }
    record->values = static_cast<double *>(std::calloc(capacity, sizeof(double)));
    record->times = static_cast<double *>(std::calloc(capacity, sizeof(double)));
    // Either allocation may have failed alone; free accepts null, so one path releases whatever
    // was obtained.
    if (!record->values || !record->times) {
        std::free(record->values);
        std::free(record->times);
        std::free(record);
        report_memory();
        return nullptr;
    }
    record->kind = 2;
    record->capacity = capacity;
    record->count = n > 0 ? n : 1;
    record->flag = 1;
    record->derivative_state = -1;
    return record;
}

// Releases a record and both arrays. A null pointer or a record of kind 4 is left untouched.
void waveform_close(Waveform *record)
{
    if (!record || record->kind == 4)
        return;
    std::free(record->values);
    std::free(record->times);
    std::free(record);
}

// Both bounds can only grow, so several readers can each state their need and the largest wins: a
// tbound of 2e-9 stays when another reader asks for 1e-9. A record whose nbound is still 0 gets no
// points from waveform_accept.
void waveform_renew_nbound(int n, Waveform *record) { record->nbound = std::max(record->nbound, n); }
void waveform_renew_tbound(double t, Waveform *record) { record->tbound = std::max(record->tbound, t); }
void waveform_renew_nbound_tbound(int n, double t, Waveform *record)
{
    waveform_renew_nbound(n, record);
    waveform_renew_tbound(t, record);
}

// Grows by the factor but by at least 1024 points: with factor 2, capacity 100 becomes 1124 and
// 4000 becomes 8000. Returns 0 if memory runs out, with the stored points intact.
int waveform_alloc_more(double factor, Waveform *record)
{
    int capacity = std::max(record->capacity + 1024, static_cast<int>(factor * record->capacity));
    auto *values = static_cast<double *>(std::realloc(record->values, capacity * sizeof(double)));
    if (!values) {
        report_memory();
        return 0;
    }
    // Stored at once, because realloc may have released the old block. If the times then fail to
    // grow, capacity keeps its old value, which both arrays still cover.
    record->values = values;
    auto *times = static_cast<double *>(std::realloc(record->times, capacity * sizeof(double)));
    if (!times) {
        report_memory();
        return 0;
    }
    record->times = times;
    record->capacity = capacity;
    return 1;
}

// Drops the k oldest points; k at or above the count empties the record. Capacity stays, and the
// cursors are not shifted, which delayed_interval copes with by clamping and widening.
void w_lshift(int k, Waveform *record)
{
    if (k <= 0)
        return;
    if (k >= record->count) {
        record->count = 0;
        return;
    }
    // Source and target overlap, so memmove is required here rather than memcpy.
    std::memmove(record->times, record->times + k, (record->count - k) * sizeof(double));
    std::memmove(record->values, record->values + k, (record->count - k) * sizeof(double));
    record->count -= k;
}

// Returns -1 before the first time and n - 1 after the last. Otherwise a positive direction scans
// from the front, a negative one from the back, and 0 bisects. They differ on an exact hit: in 0,
// 1, 2, 3 with t = 2 the forward scan and the bisection give 2, the backward scan gives 1, as it
// stops strictly below t.
int find_time_index(double t, const double *times, int n, int direction)
{
    if (n <= 0 || t < times[0])
        return -1;
    if (t > times[n - 1])
        return n - 1;
    if (direction > 0) {
        int i = 0;
        while (i + 1 < n && times[i + 1] <= t)
            ++i;
        return i;
    }
    if (direction < 0) {
        int i = n - 1;
        while (i > 0 && times[i] >= t)
            --i;
        return i;
    }
    int low = 0, high = n - 1;
    while (high - low > 1) {
        int mid = (low + high) / 2;
        if (times[mid] <= t)
            low = mid;
        else
            high = mid;
    }
    // The bisection does not test the upper end itself, so t equal to the last time is settled
    // here.
    return times[high] <= t ? high : low;
}

// Searches between two inclusive indices and gives the interval with times[i] < t <= times[i + 1],
// clamped to the ends. An exact hit inside yields the index before it: 0, 1, 2, 3 with t = 2 gives
// 1, unlike find_time_index with direction 0.
int bin_search(int low, int high, const double *times, double t)
{
    if (t <= times[low])
        return low;
    if (t >= times[high])
        return high;
    while (high - low > 1) {
        int mid = (low + high) / 2;
        if (times[mid] < t)
            low = mid;
        else
            high = mid;
    }
    return low;
}

// Stores an accepted point, trimming old ones that no stated bound needs. Returns 1 on success,
// including when nothing had to be stored, and 0 on failure.
int waveform_accept(double time, double value, Waveform *record)
{
    if (record->nbound == 0)
        return 1;
    // True once more than nbound points exist and the second oldest already covers the tbound
    // span, so the oldest can go. The count test comes first so that times[1] exists.
    if (record->nbound < record->count && record->times[1] <= time - record->tbound) {
        if (record->count > record->capacity) {
            PrintErrorMessages(5, nullptr, tran_get_message(115), record->count, record->capacity);
            return 0;
        }
        // Points are dropped only when the arrays are full, so the cost of shifting is spread over
        // many accepted points.
        if (record->count == record->capacity) {
            // Drop the oldest points while one at or before time - tbound stays.
            int k = find_time_index(time - record->tbound, record->times, record->count, 0);
            // At least one point goes, to make room, and at least nbound stay. With times 0 to 9
            // in a full record, nbound 2, tbound 3 and time 10, the index found for 7 is 7 and the
            // cap is 8; the points 7, 8, 9 remain and 10 is appended.
            k = std::min(std::max(k, 1), record->count - record->nbound);
            w_lshift(k, record);
        }
        return append(time, value, record) ? 1 : 0;
    }
    // At time zero the first value is overwritten instead of appended, so accepting the start
    // point repeatedly leaves a single point.
    if (time == 0.0) {
        record->values[0] = value;
        record->count = 1;
        return 1;
    }
    return append(time, value, record) ? 1 : 0;
}

// Reads the waveform at time - delay, where present is the value at time that need not be in the
// history yet. A negative delay is reported and treated as zero.
double waveform_get_delayed_value(double delay, double time, double present, const Waveform *record)
{
    if (delay < 0) {
        PrintErrorMessages(3, nullptr,
                           "    Internal waveform error.\n    Negative delay encountered during convolution.\n    "
                           "This is noncausal and cannot be simulated in\n    the time domain. Delay set to zero.\n");
        delay = 0;
    }
    if (time == 0.0)
        return present;
    double x = time - delay;
    // Before the first point the oldest value is held. That is normal for x <= 0, before the run
    // began; a positive x means the history does not reach back far enough and is reported.
    if (record->count < 1 || x <= record->times[0]) {
        if (x > 0)
            PrintErrorMessages(3, nullptr, "    Internal waveform error.\n    Delayed data not available.\n");
        return record->count > 0 ? record->values[0] : present;
    }
    int last = record->count - 1;
    double tl = record->times[last], vl = record->values[last];
    // Between the last stored point and the present the value is interpolated: last point (4, 1),
    // present 3 at time 5 and delay 0.5 give 2. When time equals the last stored time the division
    // would be by zero, so the stored value is returned.
    if (x >= tl)
        return time == tl ? vl : vl + (present - vl) * (x - tl) / (time - tl);
    return interior_value(record, delay, x);
}

// Answers only when the result rests on stored points alone and so does not depend on the present
// value. False sends the caller to waveform_get_delayed_value, which handles the remaining cases.
bool waveform_delayed_history_value(double delay, double time, const Waveform *record, double *value)
{
    const double x = time - delay;
    // Written as a negated comparison so that a NaN delay is refused as well as a negative one.
    if (!(delay >= 0.0) || time == 0.0 || record->count < 1 || x >= record->times[record->count - 1])
        return false;
    if (x <= record->times[0]) {
        if (x > 0)
            return false; // the look-up that reports the missing data
        *value = record->values[0];
        return true;
    }
    *value = interior_value(record, delay, x);
    return true;
}

// With more than two points, the one delay is the time of the largest magnitude, the earliest on a
// tie, and it counts only from index 3 on. With one or two points each nonzero time is a delay, so
// the caller's array needs room for two.
void waveform_find_delays(int *count, double *times, const Waveform *record)
{
    *count = 0;
    if (!record)
        return;
    if (record->count > 2) {
        int largest = 0;
        for (int i = 1; i < record->count; ++i)
            if (std::fabs(record->values[i]) > std::fabs(record->values[largest]))
                largest = i;
        if (record->times[largest] != 0.0 && largest > 2)
            times[(*count)++] = record->times[largest];
        return;
    }
    for (int i = 0; i < record->count; ++i)
        if (record->times[i] != 0.0)
            times[(*count)++] = record->times[i];
}

// Integrates the piecewise linear waveform from t1 to t2, with a negative sign when t1 is the
// later one. Returns 0, with the area at zero, if the range is not covered.
int waveform_area(double *area, double t1, double t2, const Waveform *record)
{
    *area = 0.0;
    if (t1 == t2)
        return 1;
    double a = std::min(t1, t2), b = std::max(t1, t2);
    int i = find_time_index(a, record->times, record->count, 0);
    int j = find_time_index(b, record->times, record->count, 0);
    // The later limit must lie before the last point, since value_at reads the point after its
    // index.
    if (i < 0 || j + 1 >= record->count)
        return 0;
    auto value_at = [&](int k, double t) {
        double s = record->times[k], e = record->times[k + 1];
        return e == s ? record->values[k]
                      : record->values[k] + (record->values[k + 1] - record->values[k]) * (t - s) / (e - s);
    };
    double sum = 0.0, left = a, left_value = value_at(i, a);
    // One trapezoid per interval, the first and last cut at the limits. For points (0,0), (2,2),
    // (4,2) from 1 to 3 the parts are 1.5 and 2, giving 3.5.
    for (int k = i; k <= j; ++k) {
        double right = k == j ? b : record->times[k + 1];
        double right_value = k == j ? value_at(j, b) : record->values[k + 1];
        sum += (right - left) * (left_value + right_value) / 2;
        left = right;
        left_value = right_value;
    }
    *area = t1 > t2 ? -sum : sum;
    return 1;
}

// Advances the response of 1/(a + b s) over one step, taking x as linear between its two values. y
// receives the new response and g its derivative with respect to x_new; either pointer may be
// null. Returns 0, or 119 when a and b are both zero.
int waveform_convolve_inverse_of_a_plus_bs_from_data(double *y, double *g, double a, double b, double t_old,
                                                     double x_old, double t_new, double x_new, double y_old)
{
    if (b == 0.0) {
        if (a == 0.0) {
            // A kernel without a and b has no response; the analysis fails
            // instead of ending the program.
            PrintErrorMessages(5, nullptr, "%s", tran_get_message(119));
            return 119;
        }
        if (y)
            *y = x_new / a;
        if (g)
            *g = 1.0 / a;
        return 0;
    }
    double delta = t_new - t_old;
    // Without a the kernel is a pure integrator, and the trapezoid is exact for a linear x.
    if (a == 0.0) {
        double F = delta / (2 * b);
        if (y)
            *y = y_old + F * (x_old + x_new);
        if (g)
            *g = F;
        return 0;
    }
    double F = -a * delta / b, E = std::exp(F), J, K;
    // For tiny F the direct forms lose their digits: at 1e-8 the numerator 1 - E + F is about
    // 5e-17, below double rounding near 1. The first series terms are used instead.
    if (std::fabs(F) <= 9.4e-8) {
        J = -F / 2 - F * F / 6;
        K = -F - F * F / 2;
    } else {
        J = (1 - E + F) / F;
        K = 1 - E;
    }
    if (y)
        *y = E * y_old + (K * x_old + J * (x_new - x_old)) / a;
    if (g)
        *g = J / a;
    return 0;
}

// The last point takes no part, so a one-point record gives 0.
double waveform_find_max_abs_value(const Waveform *record)
{
    double largest = 0.0;
    for (int i = 0; i + 1 < record->count; ++i)
        largest = std::max(largest, std::fabs(record->values[i]));
    return largest;
}

// Adds tail_area, where waveform_truncate_tail keeps the area it cut off, so truncation preserves
// the total. Fewer than two points give 0 and a return of 0.
int waveform_total_area(double *area, const Waveform *record)
{
    *area = 0.0;
    if (!record || record->count < 2)
        return 0;
    for (int k = 0; k + 1 < record->count; ++k)
        *area += (record->times[k + 1] - record->times[k]) * (record->values[k] + record->values[k + 1]) / 2;
    *area += record->tail_area;
    return 1;
}

void waveform_scale(double factor, Waveform *record)
{
    if (factor == 1.0)
        return;
    record->tail_area *= factor;
    // The value at zero frequency (a constant kernel's only value; what a
    // sampled or linear kernel answers a step of zero length) scales with
    // the rest.
    record->constant *= factor;
    if (record->kind == 4)
        return;
    // For kind 3 only the second half of a doubled values array is scaled: with count 5, indices 5
    // to 9 change and 0 to 4 stay.
    const int first = record->kind == 3 ? record->count : 0;
    const int end = record->kind == 3 ? 2 * record->count : record->count;
    for (int i = first; i < end; ++i)
        record->values[i] *= factor;
}

// Scales the record so that its total area, tail included, becomes the target: area 0.5 and target
// 1 give factor 2. If either is within 1e-4 of zero nothing changes, which avoids dividing by a
// vanishing area.
void waveform_rescale(double target, Waveform *record)
{
    double area = 0.0;
    waveform_total_area(&area, record);
    if (std::fabs(area) > 1e-4 && std::fabs(target) > 1e-4)
        waveform_scale(target / area, record);
}

void waveform_truncate_tail(double end_time, Waveform *record)
{
    const int k = find_time_index(end_time, record->times, record->count, 0);
    // Nothing is cut unless an interval remains beyond the first point after the end time. With
    // times 0 to 5 and end time 2.5, k is 2, the intervals from 3 to 5 go into the tail, and four
    // points stay.
    if (k + 1 < 0 || k + 1 >= record->count - 1)
        return;
    // The cut part's area replaces the tail area; the point after the end
    // time becomes the last point.
    double tail = 0.0;
    for (int j = k + 1; j + 1 < record->count; ++j)
        tail += (record->times[j + 1] - record->times[j]) * (record->values[j] + record->values[j + 1]) / 2;
    record->tail_area = tail;
    record->count = k + 2;
}

// Sets values below ten times the tolerance, relative to the peak, to zero; tolerance 1e-3 and
// peak 5 give 0.05. The points stay in place, for waveform_eliminate_intermediate_zeros to thin
// out.
void waveform_eliminate_small_values(double relative_tolerance, Waveform *record)
{
    const double threshold = 10 * relative_tolerance * waveform_find_max_abs_value(record);
    for (int i = 0; i < record->count; ++i)
        if (std::fabs(record->values[i]) < threshold)
            record->values[i] = 0.0;
}

void waveform_eliminate_intermediate_zeros(Waveform *record)
{
    const int n = record->count;
    if (n < 3)
        return;
    int kept = 1;
    double before = record->values[0];
    for (int j = 1; j + 1 < n; ++j) {
        const double value = record->values[j];
        // Only a zero with zeros on both sides goes, so the edges of a run stay and interpolation
        // is unchanged: 1, 0, 0, 0, 2 becomes 1, 0, 0, 2.
        const bool drop = before == 0.0 && value == 0.0 && record->values[j + 1] == 0.0;
        before = value;
        if (drop)
            continue;
        record->times[kept] = record->times[j];
        record->values[kept] = value;
        ++kept;
    }
    record->times[kept] = record->times[n - 1];
    record->values[kept] = record->values[n - 1];
    record->count = kept + 1;
}

void waveform_eliminate_interpolatable_points(double relative_tolerance, Waveform *record)
{
    const int n = record->count;
    if (n < 3)
        return;
    const double threshold = 0.1 * relative_tolerance * waveform_find_max_abs_value(record);
    int kept = 0;
    for (int j = 1; j + 1 < n; ++j) {
        const double t0 = record->times[kept], v0 = record->values[kept];
        const double t1 = record->times[j + 1], v1 = record->values[j + 1];
        const double t = record->times[j], value = record->values[j];
        // Compares the point with the line from the last kept point to the next original one. For
        // (0,1), (1,2), (2,3) the prediction is 2 and the middle point can go. Equal times would
        // divide by zero, so v0 is used.
        const double predicted = t1 == t0 ? v0 : v0 + (v1 - v0) * (t - t0) / (t1 - t0);
        // Exact zeros are kept even on a straight line. The compaction is in place, with kept
        // never passing j, so points not yet read are intact.
        if (std::fabs(predicted - value) > threshold || value == 0.0) {
            ++kept;
            record->times[kept] = t;
            record->values[kept] = value;
        }
    }
    ++kept;
    record->times[kept] = record->times[n - 1];
    record->values[kept] = record->values[n - 1];
    record->count = kept + 1;
}

void waveform_reduce_memory(Waveform *record)
{
    const int count = std::max(record->count, 1);
    // Shrinking is skipped only if at least 90% is in use and no more than 32 slots are spare: 95
    // of 100 stays, 950 of 1000 is shrunk.
    if (10 * count >= 9 * record->capacity && record->capacity - count <= 32)
        return;
    auto *values = static_cast<double *>(std::realloc(record->values, (size_t)count * sizeof(double)));
    if (!values) {
        report_memory();
        return;
    }
    record->values = values;
    auto *times = static_cast<double *>(std::realloc(record->times, (size_t)count * sizeof(double)));
    if (!times) {
        report_memory();
        return;
    }
    record->times = times;
    record->capacity = count;
}

// The order matters: truncation comes first so that the thresholds use the peak of what remains,
// and small values become zero before runs of zeros are thinned. The memory is fitted last, to the
// final count.
void waveform_eliminate_locally(int apply_tolerance, double relative_tolerance, double end_time, Waveform *record)
{
    waveform_truncate_tail(end_time, record);
    if (apply_tolerance)
        waveform_eliminate_small_values(relative_tolerance, record);
    waveform_eliminate_intermediate_zeros(record);
    if (apply_tolerance)
        waveform_eliminate_interpolatable_points(relative_tolerance, record);
    waveform_reduce_memory(record);
    // The bound becomes the record's own span, widened by a millionth so that rounding does not
    // make it fall short.
    if (record->count > 0)
        record->tbound = (record->times[record->count - 1] - record->times[0]) * 1.000001;
}

// Writes a header and one tab-separated time and value pair per point. The first failed write
// stops the output and makes the result 0.
int waveform_display_to_file(FILE *file, const Waveform *record)
{
    bool ok = std::fprintf(file, "\"wf size = %3d  nbound = %3d  tbound = %3.1f \n ", record->count, record->nbound,
                           record->tbound) > 0;
    for (int i = 0; i < record->count && ok; ++i)
        ok = std::fprintf(file, "%g\t%g\n ", record->times[i], record->values[i]) > 0;
    return ok && std::fputs("\n", file) >= 0 ? 1 : 0;
}
