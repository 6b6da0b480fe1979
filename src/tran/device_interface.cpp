// How device kinds take part in a transient run: the walks over their
// transient entries, the state tables behind the integration services, gmin,
// recursive convolution and the quadratic interpolation of delayed waves.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "admin/device_calls.h"
#include "parser/parser.h"
#include "sparse/sparse.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace {

int annotate_level = 0;

// Calls the entry that `pick` selects of every kind with a transient table.
template <class Pick> int walk(Tran2Data *tran, Pick pick)
{
    // The callback captures nothing; tran and pick reach it through the void pointer as this
    // struct, which lives on the stack for the length of the call.
    struct Walk {
        Tran2Data *tran;
        Pick *pick;
    } context{tran, &pick};
    return call_transient_tables(
        [](ModelKnot *anchor, void *table, void *argument) {
            auto *w = static_cast<Walk *>(argument);
            TranEntry entry = (*w->pick)(static_cast<const TranDescriptor *>(table));
            return entry ? entry(anchor, w->tran) : 0;
        },
        &context);
}

// Calls the entry of every kind that has instances (the kinds listed at
// set-up; without the list, every kind). A kind without instances has
// nothing to load or update. A failing entry is reported through the kind
// walk, which then names its kind for the failure message.
template <class Pick> int walk_instances(Tran2Data *tran, Pick pick)
{
    if (!tran->kinds_listed)
        return walk(tran, pick);
    for (const auto &[anchor, table] : tran->kinds_with_instances) {
        TranEntry entry = pick(table);
        int status = entry ? entry(anchor, tran) : 0;
        if (!status)
            continue;
        // Goes through the tables again without calling an entry: the callback returns the saved
        // status at the failing anchor and 0 elsewhere. Kinds listed after the failing one are not
        // called.
        struct Failure {
            ModelKnot *anchor;
            int status;
        } failure{anchor, status};
        return call_transient_tables(
            [](ModelKnot *at, void *, void *argument) {
                auto *f = static_cast<Failure *>(argument);
                return at == f->anchor ? f->status : 0;
            },
            &failure);
    }
    return 0;
}

bool has_instances(const ModelKnot *anchor)
{
    for (const ModelKnot *knot = anchor; knot; knot = knot->next)
        if (knot->first_instance)
            return true;
    return false;
}

void report_walk_errors(int above)
{
    if (gCircuit && gCircuit->ErrorLevel > above)
        PrintErrorMessages(gCircuit->ErrorLevel, nullptr, nullptr);
}

// Asks for at least one element, since calloc of none may return null, which the callers take for
// lack of memory.
double *zeroed(int n) { return static_cast<double *>(std::calloc(n > 0 ? n : 1, sizeof(double))); }

// Nulling the caller's pointer lets a table be released twice, which happens because the
// allocators free first.
void release(double *&array)
{
    std::free(array);
    array = nullptr;
}

// Two entries more than the highest order, but at least 4 and at most kTranHistory. Allocation and
// rotation both use this count, so max_order must not change between them, or the rotation would
// take in entries that were not allocated.
int history_entries(const Tran2Data *tran) { return std::min(kTranHistory, std::max(4, tran->max_order + 2)); }

// Moves pointers, not data: with last = 3 the arrays a b c d become d a b c. The oldest array
// comes to the front with its old contents, to be overwritten by the new point.
void rotate(double **arrays, int last)
{
    double *newest = arrays[last];
    for (int k = last; k > 0; --k)
        arrays[k] = arrays[k - 1];
    arrays[0] = newest;
}

} // namespace

// SetUp goes to the full set of kinds. The list is filled afterwards and kinds_listed is set last,
// so walk_instances takes the short way only with a complete list. Clearing both first lets set-up
// be repeated.
int tran2_setup_devices(Tran2Data *tran)
{
    tran->kinds_with_instances.clear();
    tran->kinds_listed = 0;
    int status = walk(tran, [](const TranDescriptor *d) { return d->SetUp; });
    call_transient_tables(
        [](ModelKnot *anchor, void *table, void *argument) {
            if (has_instances(anchor))
                static_cast<Tran2Data *>(argument)->kinds_with_instances.emplace_back(
                    anchor, static_cast<const TranDescriptor *>(table));
            return 0;
        },
        tran);
    tran->kinds_listed = 1;
    return status;
}

int tran2_init_devices(Tran2Data *tran)
{
    return walk(tran, [](const TranDescriptor *d) { return d->Init; });
}

int tran2_timepoint_setup(Tran2Data *tran)
{
    int status = walk_instances(tran, [](const TranDescriptor *d) { return d->TimepointSetUp; });
    report_walk_errors(3);
    return status == 0 ? 1 : 0;
}

int tran2_devices_load(Tran2Data *tran)
{
    int status = walk_instances(tran, [](const TranDescriptor *d) { return d->Load; });
    // Cleared after the walk, so the devices still see the flag during the first load of a step.
    if (gCircuit)
        gCircuit->FirstIterationOfStep = 0;
    // A device can raise the error level and still return 0, so both are tested.
    if (status || (gCircuit && gCircuit->ErrorLevel >= 4)) {
        device_failure_level(status, "transient Load");
        return 0;
    }
    return 1;
}

int tran2_timepoint_update(Tran2Data *tran)
{
    int status = walk_instances(tran, [](const TranDescriptor *d) { return d->TimepointUpdate; });
    // The histories take the new point after the devices have updated, so during TimepointUpdate
    // their last stored value is still that of the previous point.
    if (tran->node_waves)
        for (int i = 0; i <= tran->size; ++i)
            if (Waveform *w = tran->node_waves[i])
                waveform_accept(tran->time, tran->x[i], w);
    report_walk_errors(3);
    return status == 0 ? 1 : 0;
}

// Goes over the full set of kinds, then drops the list; walk_instances falls back to the full walk
// until set-up lists the kinds again.
void tran2_FreeDevicesTranMemory(Tran2Data *tran)
{
    walk(tran, [](const TranDescriptor *d) { return d->FreeTranMemory; });
    tran->kinds_with_instances.clear();
    tran->kinds_listed = 0;
}

bool tran_unsupported_instance(std::string *, std::string *)
{
    // Every frequency-domain n-port kind now synthesises its responses; an
    // instance a kind cannot simulate (a Y_Port given by numbers) is refused
    // by the kind's own transient set-up, by name.
    return false;
}

bool tran_instance_without_transient(std::string *kind, std::string *path)
{
    // A kind that stamps the DC matrix but has no transient table would be
    // left out of every time point: the answer would be that of another
    // circuit, reported as a success.
    InstKnot *instance = first_instance_of_kinds([](const ModelKnot *, const CktDevDescriptor *entries) {
        return entries->DC_Load && !entries->TransientTable;
    });
    if (!instance)
        return false;
    const char *name = instance->model->descriptor->name;
    *kind = name ? name : "";
    *path = instance->path ? instance->path : "";
    return true;
}

// Appends through the address of the last next pointer, so lines keep the order in which they were
// added. The record belongs to tran until free_lines; a failed allocation gives null.
LineRecord *tran_add_line(Tran2Data *tran)
{
    auto *line = static_cast<LineRecord *>(std::calloc(1, sizeof(LineRecord)));
    if (!line) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
        return nullptr;
    }
    line->attenuation = 1;
    // Every end on ground until the device places it.
    line->port1_pos = line->port1_neg = line->port2_pos = line->port2_neg = -1;
    line->internal1 = line->internal2 = line->branch1 = line->branch2 = -1;
    if (!tran->lines_tail)
        tran->lines_tail = &tran->lines;
    *tran->lines_tail = line;
    tran->lines_tail = &line->next;
    return line;
}

namespace {

// The fields are the local indices of the device that stamps the line
// (utran2_generic_tline), -1 for ground, mapped to unknowns by node_map.
double unknown(const Tran2Data *tran, const LineRecord *line, int index)
{
    // A negative index or a missing node map gives unknown 0, which reads as 0.0.
    const int u = index >= 0 && line->node_map ? line->node_map[index] : 0;
    return u > 0 ? tran->x[u] : 0.0;
}

// The wave at a port is its voltage plus Z0 times its branch current: 2 V and 0.01 A with Z0 = 50
// give 2.5.
void present_waves(const Tran2Data *tran, const LineRecord *line, double *wave1, double *wave2)
{
    *wave1 = unknown(tran, line, line->port1_pos) - unknown(tran, line, line->port1_neg) +
             line->Z0 * unknown(tran, line, line->branch1);
    *wave2 = unknown(tran, line, line->port2_pos) - unknown(tran, line, line->port2_neg) +
             line->Z0 * unknown(tran, line, line->branch2);
}

int line_error(Tran2Data *tran, int message)
{
    PrintErrorMessages(5, nullptr, "%s", tran_get_message(message));
    tran->failure = 4;
    return 0;
}

// Takes a spare entry before allocating, so a history that has reached its working length needs no
// new memory. Entries must be added in rising time, because the search and the pruning rely on
// that order.
bool append_entry(LineRecord *line, double time, double wave1, double wave2)
{
    LineHistoryEntry *entry = line->spare;
    if (entry) {
        line->spare = entry->next;
        --line->spare_count;
    } else if (!(entry = static_cast<LineHistoryEntry *>(std::calloc(1, sizeof(LineHistoryEntry))))) {
        return false;
    }
    *entry = {nullptr, time, wave1, wave2};
    if (line->tail)
        line->tail->next = entry;
    else
        line->head = entry;
    line->tail = entry;
    ++line->count;
    return true;
}

void free_entries(LineHistoryEntry *entry)
{
    while (entry) {
        LineHistoryEntry *next = entry->next;
        std::free(entry);
        entry = next;
    }
}

} // namespace

// Sets the delayed waves of the lines for the present time from the entries of store_line_delay,
// which must have run at time 0 first: an empty history is an error.
int update_line_sources(Tran2Data *tran)
{
    for (LineRecord *line = tran->lines; line; line = line->next) {
        if (!line->head)
            return line_error(tran, 127);
        double t = tran->time - line->delay;
        // Until one delay has passed, the line still delivers its initial waves. A first entry
        // later than 0 means the start is no longer in the history.
        if (t <= 0) {
            if (line->head->time > 0)
                return line_error(tran, 127);
            line->wave1_delayed = line->head->wave1;
            line->wave2_delayed = line->head->wave2;
            continue;
        }
        if (line->delay <= 0)
            continue;
        // The first entry not before t with the two before it; the last three
        // when t lies beyond the newest. With only two entries (a delay below
        // the first step) the interpolation is linear through them.
        LineHistoryEntry *a = nullptr, *b = nullptr, *c = line->head;
        // With entries at -1, 0, 1 and 2 and t = 1.5, the loop ends with a, b and c at 0, 1 and 2.
        while (c->next && c->time < t) {
            a = b;
            b = c;
            c = c->next;
        }
        double y1 = 0, y2 = 0;
        bool ok;
        if (!b) {
            y1 = c->wave1;
            y2 = c->wave2;
            ok = true;
        } else if (!a) {
            // Giving b twice selects the two-point branch of quadratic_interpolation.
            ok = quadratic_interpolation(b->time, b->time, c->time, b->wave1, b->wave1, c->wave1, t, &y1) &&
                 quadratic_interpolation(b->time, b->time, c->time, b->wave2, b->wave2, c->wave2, t, &y2);
        } else {
            ok = quadratic_interpolation(a->time, b->time, c->time, a->wave1, b->wave1, c->wave1, t, &y1) &&
                 quadratic_interpolation(a->time, b->time, c->time, a->wave2, b->wave2, c->wave2, t, &y2);
        }
        if (!ok)
            return line_error(tran, 127);
        line->wave1_delayed = y1;
        line->wave2_delayed = y2;
    }
    return 1;
}

int store_line_delay(Tran2Data *tran)
{
    for (LineRecord *line = tran->lines; line; line = line->next) {
        double wave1, wave2;
        present_waves(tran, line, &wave1, &wave2);
        // Time 0 starts the history anew with two equal entries, so the waves are constant before
        // the start and the first interpolation has two points.
        if (tran->time == 0) {
            free_entries(line->head);
            free_entries(line->spare);
            line->head = line->tail = line->spare = nullptr;
            line->count = line->spare_count = 0;
            if (!append_entry(line, -tran->MaxTimeStep, wave1, wave2) || !append_entry(line, 0.0, wave1, wave2)) {
                PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
                tran->failure = 4;
                return 0;
            }
            continue;
        }
        if (line->delay <= 0)
            continue;
        double t = tran->time - line->delay;
        if (line->count > 2 && t >= 0) {
            // Later time points look back to t or after, so two entries before t are enough for
            // the parabola. With entries at -1, 0, 1, 2, 3 and t = 2.5, four lie before t and the
            // oldest two go. At least two remain, so tail stays valid.
            int before = 0;
            for (LineHistoryEntry *e = line->head; e && e->time < t; e = e->next)
                ++before;
            // Entries older than the two before t are kept as spares.
            for (int k = 0; before > 2 && k < before - 2; ++k) {
                LineHistoryEntry *old = line->head;
                line->head = old->next;
                old->next = line->spare;
                line->spare = old;
                ++line->spare_count;
                --line->count;
            }
        }
        // Added after the pruning, so an entry just dropped can be reused at once.
        if (!append_entry(line, tran->time, wave1, wave2)) {
            PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
            tran->failure = 4;
            return 0;
        }
    }
    return 1;
}

void free_lines(Tran2Data *tran)
{
    for (LineRecord *line = tran->lines; line;) {
        LineRecord *next = line->next;
        free_entries(line->head);
        free_entries(line->spare);
        std::free(line);
        line = next;
    }
    // Both are reset, so that tran_add_line starts a new list instead of writing through a freed
    // record.
    tran->lines = nullptr;
    tran->lines_tail = nullptr;
}

int tran_data_find_delays(DBrkptTable *table, const Waveform *response, Tran2Data *tran)
{
    double local[2];
    double *times = tran->work_points ? tran->work_points : local;
    int count = 0;
    waveform_find_delays(&count, times, response);
    if (count == 2 && times[1] < times[0])
        std::swap(times[0], times[1]);
    return count > 0 ? DBrkptTable_insert_points(count, times, table) : 1;
}

int tran_data_insert_delays_for_TL(DBrkptTable *table, double delay, Tran2Data *)
{
    return DBrkptTable_insert_points(1, &delay, table);
}

// Creates the history at the first request and returns the same one afterwards; the index runs
// from 0 to size inclusive, hence size + 1 places. Null means an index out of range or no memory.
Waveform *tran2_create_voltage_waveform(Tran2Data *tran, int index)
{
    if (index < 0 || index > tran->size)
        return nullptr;
    if (!tran->node_waves) {
        tran->node_waves = static_cast<Waveform **>(std::calloc(tran->size + 1, sizeof(Waveform *)));
        if (!tran->node_waves) {
            PrintErrorMessages(9, "waveform", "    Insufficient memory.\n");
            return nullptr;
        }
    }
    if (!tran->node_waves[index]) {
        // A history recycles its arrays when they are full, keeping the span
        // its readers need; short arrays keep every history of a circuit of
        // many short lines in the cache (they grow where a span needs more).
        Waveform *w = waveform_open(0, 64);
        if (!w)
            return nullptr;
        w->nbound = 1;
        w->tbound = 0;
        tran->node_waves[index] = w;
    }
    return tran->node_waves[index];
}

// Gives the last stored value, not the iterate in tran->x. A node without a history reads as 0.0,
// so its waveform must be created beforehand.
void tran_data_get_node_voltage_value(double *value, int index, const Tran2Data *tran)
{
    const Waveform *w = tran->node_waves && index >= 0 && index <= tran->size ? tran->node_waves[index] : nullptr;
    *value = w && w->count > 0 ? w->values[w->count - 1] : 0.0;
}

void tran_data_get_current_value(double *value, int index, const Tran2Data *tran)
{
    tran_data_get_node_voltage_value(value, index, tran);
}

// The state counts, size and max_order must be settled before this call, as they fix the table
// lengths. Tables from an earlier call are freed first.
int allocate_tr_tables(Tran2Data *tran)
{
    free_tr_tables(tran);
    int n = tran->size + 1;
    tran->x1 = zeroed(n);
    tran->x2 = zeroed(n);
    bool ok = tran->x1 && tran->x2;
    int entries = history_entries(tran);
    if (tran->n_charge_states > 0) {
        // The allocation is the left operand of &&, so it runs even after an earlier one failed;
        // ok is judged once at the end, where a failure frees what was obtained.
        for (int k = 0; k < entries; ++k)
            ok = (tran->q[k] = zeroed(tran->n_charge_states)) && ok;
        tran->iq0 = zeroed(tran->n_charge_states);
        tran->iq1 = zeroed(tran->n_charge_states);
        tran->state_kind = static_cast<char *>(std::calloc(tran->n_charge_states, 1));
        ok = ok && tran->iq0 && tran->iq1 && tran->state_kind;
    }
    if (tran->n_v_states > 0) {
        for (int k = 0; k < entries; ++k)
            ok = (tran->v[k] = zeroed(tran->n_v_states)) && ok;
        tran->dv0 = zeroed(tran->n_v_states);
        tran->dv1 = zeroed(tran->n_v_states);
        tran->v_capacitance = zeroed(tran->n_v_states);
        ok = ok && tran->dv0 && tran->dv1 && tran->v_capacitance;
    }
    if (!ok) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the transient state tables.\n");
        tran->failure = 4;
        free_tr_tables(tran);
        return 0;
    }
    return 1;
}

void free_tr_tables(Tran2Data *tran)
{
    release(tran->x1);
    release(tran->x2);
    // Covers the full kTranHistory places, whatever the order in use, since free ignores null
    // entries.
    for (int k = 0; k < kTranHistory; ++k) {
        release(tran->q[k]);
        release(tran->v[k]);
    }
    release(tran->iq0);
    release(tran->iq1);
    release(tran->dv0);
    release(tran->dv1);
    release(tran->v_capacitance);
    std::free(tran->state_kind);
    tran->state_kind = nullptr;
}

int allocate_recconvol_tables(Tran2Data *tran)
{
    free_recconvol_tables(tran);
    if (tran->n_rc_states <= 0)
        return 1;
    tran->rc_y0 = zeroed(tran->n_rc_states);
    tran->rc_y1 = zeroed(tran->n_rc_states);
    tran->rc_u0 = zeroed(tran->n_rc_states);
    tran->rc_u1 = zeroed(tran->n_rc_states);
    if (!tran->rc_y0 || !tran->rc_y1 || !tran->rc_u0 || !tran->rc_u1) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the transient state tables.\n");
        tran->failure = 4;
        free_recconvol_tables(tran);
        return 0;
    }
    return 1;
}

void free_recconvol_tables(Tran2Data *tran)
{
    release(tran->rc_y0);
    release(tran->rc_y1);
    release(tran->rc_u0);
    release(tran->rc_u1);
}

void push_down_charge_tables(Tran2Data *tran)
{
    if (tran->n_charge_states <= 0)
        return;
    // Every allocated entry moves, not only those of the present order: the
    // order choice measures one order higher and needs that point too.
    rotate(tran->q, history_entries(tran) - 1);
    // The values of the point just finished move to iq1, and the older array is reused for the new
    // point.
    std::swap(tran->iq0, tran->iq1);
}

void push_down_v_and_dvdt_tables(Tran2Data *tran)
{
    if (tran->n_v_states <= 0)
        return;
    rotate(tran->v, history_entries(tran) - 1);
    std::swap(tran->dv0, tran->dv1);
}

void push_down_recconvol_tables(Tran2Data *tran)
{
    if (tran->n_rc_states <= 0)
        return;
    // After the swaps rc_y1 and rc_u1 hold the point just finished, from which the next recursive
    // step starts.
    std::swap(tran->rc_y0, tran->rc_y1);
    std::swap(tran->rc_u0, tran->rc_u1);
}

// Advances one state by tran->step, with the old time given as 0, from the output and input in
// rc_y1 and rc_u1. Results go to rc_y0 and rc_u0, so repeated iterations of one point start from
// the same past.
double tran_recconvolve_inverse_of_a_plus_bs(double *derivative, Tran2Data *tran, int state, double a, double b,
                                             double u)
{
    tran->rc_u0[state] = u;
    double y = 0.0, g = 0.0;
    if (waveform_convolve_inverse_of_a_plus_bs_from_data(&y, &g, a, b, 0.0, tran->rc_u1[state], tran->step, u,
                                                         tran->rc_y1[state]) != 0) {
        // A failed step raises the error level to at least 5 and returns 0.0; rc_y0 and the
        // derivative stay unwritten.
        if (gCircuit && gCircuit->ErrorLevel < 5)
            gCircuit->ErrorLevel = 5;
        return 0.0;
    }
    tran->rc_y0[state] = y;
    if (derivative)
        *derivative = g;
    return y;
}

// Writes the previous-point tables directly, without a push-down, to give a state its starting
// values.
void tran_save_recconvolve_values(Tran2Data *tran, int state, double y, double u)
{
    tran->rc_y1[state] = y;
    tran->rc_u1[state] = u;
}

// The Lagrange parabola through three points whose times strictly rise or fall. For (0, 0), (1,
// 1), (2, 4) and t = 1.5 the terms are 0, 0.75 and 1.5, together 2.25. A t outside the points is
// extrapolated.
int quadratic_interpolation(double t1, double t2, double t3, double y1, double y2, double y3, double t, double *y)
{
    bool increasing = t1 < t2 && t2 < t3, decreasing = t1 > t2 && t2 > t3;
    if (increasing || decreasing) {
        *y = y1 * (t - t2) * (t - t3) / ((t1 - t2) * (t1 - t3)) - y2 * (t - t1) * (t - t3) / ((t1 - t2) * (t2 - t3)) +
             y3 * (t - t1) * (t - t2) / ((t2 - t3) * (t1 - t3));
        return 1;
    }
    // A pair of equal times would make the parabola divide by zero, so the line through the two
    // distinct times is used.
    if (t2 == t1 && t3 != t2) {
        *y = y2 + (y2 - y3) * (t - t2) / (t2 - t3);
        return 1;
    }
    if (t2 != t1 && t3 == t2) {
        *y = y1 + (y1 - y2) * (t - t1) / (t1 - t2);
        return 1;
    }
    if (t1 == t2 && t2 == t3) {
        *y = y1;
        return 1;
    }
    *y = 0.0;
    // Times out of order, such as 0, 2, 1, match no case above: y becomes 0 and the caller is told
    // of the failure.
    return 0;
}

bool tran_initial_condition_pass(const Tran2Data *tran)
{
    return tran->UseInitCond == 1 && tran->first_point && tran->iteration == 1;
}

// Bypass is held back at the first point and in the first iteration of later ones, so the devices
// are evaluated in full at least once per point. A null tran means no bypass.
bool tran_bypass_allowed(const Tran2Data *tran)
{
    return tran && tran->DeviceBypass == 1 && tran->time > 0.0 && !tran->first_point && tran->iteration > 1;
}

int getTranAnnotate() { return annotate_level; }

void tran_publish_annotate(int level) { annotate_level = level; }
