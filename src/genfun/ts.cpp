// The "ts" word: the real time waveform of spectral data, v(t) = sum of
// w(k) Re(V(k) e^{j 2 pi f(k) t}) over the lines of each spectrum (a
// harmonic-balance result over "freq", or over "harmindex" with a "freq"
// dependent), on a uniform time grid; envelope data (spectra under an outer
// "time") give one waveform following the envelope, its line amplitudes
// linear in time between envelope points.
#include <cmath>
#include <complex>
#include <vector>

#include "genfun/functions.h"
#include "genfun/leaf_walk.h"
#include "genfun/spectral_slots.h"
#include "genfun/time_to_freq.h"
#include "genfun/ts.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "qcl/qcl.h"

namespace {
using cplx = std::complex<double>;
// Turns spectral lines into sampled cosine sums and stores them as a new dataset over time.
// ts_entry reads the argument slots, clones the data, builds a result whose innermost independent
// becomes real time, and walks the result leaves beside the matching source nodes. A source node
// at level 0 is one spectrum and goes through read_lines and ts_core; a higher node holds one
// spectrum per envelope time and goes to tsenv. Both yield a Waveform that store writes into the
// result leaf. An empty Waveform stores no points and still counts as success.
constexpr double kTwoPi = 6.283185307179586;
// The most intervals an envelope waveform takes by default.
constexpr long kEnvelopeIntervals = 2000;

struct Waveform {
    std::vector<double> t, v;
};

// One leaf's lines: frequencies from a "freq" dependent when the variable
// has one, else the leaf's independent values (the index for other types).
struct Lines {
    std::vector<double> f;
    std::vector<cplx> V;
};

// The vectors f and V get one entry per point and so stay equal in length. The point index k
// remains the frequency when neither a "freq" slot nor a numeric independent supplies one.
Lines read_lines(const _KSLzvvar *data, ZVdataNode *leaf, int freq_slot)
{
    Lines lines;
    const int n = ZVdataNode_point_count(leaf);
    const ZVdataType type = get_dependent_type_from_kslzvvar(data);
    const ZVdataType xt = leaf->independent ? leaf->independent->type : ZV_NONEXISTENT;
    for (int k = 0; k < n; ++k) {
        ZVdataElement *block = ZVdataNode_get_depdata_offset(leaf, k);
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, k);
        double f = k;
        if (freq_slot >= 0 && block)
            f = block[freq_slot].value.real;
        else if (x && xt == ZV_REAL)
            f = x->value.real;
        else if (x && xt == ZV_INTEGER)
            f = x->value.integer;
        ZVdataElement *e = genfun_point_element(data, leaf, k);
        // A missing or unassigned cell counts as a zero amplitude, so the line keeps its place.
        // The last arm can assume complex data because ts_entry has refused other types.
        cplx V = !e || !e->assigned ? 0.0
                 : type == ZV_INTEGER ? cplx(e->value.integer, 0)
                 : type == ZV_REAL    ? cplx(e->value.real, 0)
                                      : cplx(e->value.complex_value[0], e->value.complex_value[1]);
        lines.f.push_back(f);
        lines.V.push_back(V);
    }
    return lines;
}

// Sums line by line rather than sample by sample, so each line needs just two sine and cosine
// evaluations, one for its starting phasor and one for its step.
Waveform ts_core(const Lines &lines, const SpectralSlots &slots)
{
    Waveform w;
    const int n = (int)lines.f.size();
    if (n == 0)
        return w;
    const int N = slots.value[3] >= 2 ? (int)std::min(slots.value[3], 1e8) : 101;
    double start = slots.given[1] ? slots.value[1] : 0, stop;
    // Without a given stop the span is two periods of the line spacing. Lines at 0, 1e9 and 2e9
    // from start 0 give stop 2e-9, and the default 101 points give dt 2e-11. Equal first
    // frequencies fall back to the first line's own period, and a zero there to a span of 2, which
    // avoids a division by zero.
    if (slots.given[2])
        stop = slots.value[2];
    else if (n >= 2 && lines.f[1] != lines.f[0])
        stop = start + 2 / std::fabs(lines.f[1] - lines.f[0]);
    else if (lines.f[0] != 0)
        stop = start + 2 / std::fabs(lines.f[0]);
    else
        stop = 2;
    if (start > stop)
        std::swap(start, stop);
    const double dt = (stop - start) / (N - 1);
    // Slot 7 limits the sum to the first L lines; zero, a negative value or one not below n uses
    // them all. L is thus at least 1 for slot values of 1 and up, and the window edge below
    // follows the last line used.
    const int L = slots.value[7] > 0 && slots.value[7] < n ? (int)slots.value[7] : n;
    std::vector<cplx> acc((size_t)N, 0.0);
    const double last = lines.f[(size_t)L - 1];
    for (int k = 0; k < L; ++k) {
        // The window's centre on the first line, its edge on the last used.
        double position = last == 0 ? 0.5 : 0.5 + 0.5 * lines.f[(size_t)k] / last;
        double weight = t2f_window_eval((int)slots.value[5], slots.given[6], slots.value[6], position);
        cplx a = weight * lines.V[(size_t)k];
        cplx phasor = std::polar(1.0, kTwoPi * lines.f[(size_t)k] * start);
        const cplx step = std::polar(1.0, kTwoPi * lines.f[(size_t)k] * dt);
        for (int j = 0; j < N; ++j) {
            acc[(size_t)j] += a * phasor;
            phasor *= step;
        }
        if (arun_interrupt_requested())
            return Waveform{};
    }
    for (int j = 0; j < N; ++j) {
        w.t.push_back(start + j * dt);
        w.v.push_back(acc[(size_t)j].real());
    }
    return w;
}

// The envelope block under node S: one spectrum per envelope time.
Waveform tsenv(const _KSLzvvar *data, ZVdataNode *S, int freq_slot, const SpectralSlots &slots)
{
    Waveform w;
    const int M = ZVdataNode_point_count(S);
    std::vector<double> T;
    std::vector<Lines> spectra;
    const ZVdataType tt = S->independent ? S->independent->type : ZV_NONEXISTENT;
    for (int j = 0; j < M; ++j) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(S, j);
        T.push_back(!x ? j : tt == ZV_REAL ? x->value.real : tt == ZV_INTEGER ? (double)x->value.integer : j);
        ZVdataNode *leaf = ZVdataNode_get_subnode(S, j, 0);
        spectra.push_back(leaf ? read_lines(data, leaf, freq_slot) : Lines{});
    }
    // Interpolation needs two envelope times, and the first spectrum fixes the line count and
    // frequencies for the whole waveform.
    if (M < 2 || spectra[0].f.empty())
        return w;
    const Lines &first = spectra[0];
    const int n = (int)first.f.size();
    // The span is clamped to the envelope's own times, so nothing is extrapolated. Reversed limits
    // are not swapped here as in ts_core; they give an empty waveform.
    double start = std::max(slots.given[1] ? slots.value[1] : T[0], T[0]);
    double stop = std::min(slots.given[2] ? slots.value[2] : T[(size_t)M - 1], T[(size_t)M - 1]);
    if (!(stop > start))
        return w;
    const double f1 = n > 1 ? first.f[1] : first.f[0];
    // d counts intervals, one fewer than the points. By default it gives 16 samples per period of
    // the second line, or of the sole line; the 1e15 cap keeps the conversion to long in range.
    long d = slots.value[3] >= 2 ? (long)slots.value[3] - 1 : (long)std::fmin((stop - start) * 16 * f1, 1e15);
    if (d < 1)
        d = 1;
    const int used = slots.value[7] >= 0 ? std::min((int)slots.value[7] + 1, n) : n;
    double dt = (stop - start) / d;
    // A default grid that is too fine is first halved over the full span: 3000 intervals become
    // 1500. If that is still too many, dt stays and the count is cut: 16000 become 8000, then
    // 2000, covering the first quarter of the span. A count given by the user is not limited.
    if (slots.value[3] < 2 && d > kEnvelopeIntervals) {
        d /= 2;
        dt = (stop - start) / d;
        if (d > kEnvelopeIntervals) {
            d = kEnvelopeIntervals;
            operation_warning("ts", "the envelope waveform keeps 2001 points and ends before the stop time");
        }
    }
    int k = 0;
    for (long i = 0; i <= d; ++i) {
        if (i % 256 == 255 && arun_interrupt_requested())
            return Waveform{};
        const double t = start + i * dt;
        // Since t only grows, k moves forward and never restarts. Stopping at M - 2 keeps k + 1 a
        // valid index even if rounding puts the last t past the final envelope time.
        while (k < M - 2 && t > T[(size_t)k + 1])
            ++k;
        const double span = T[(size_t)k + 1] - T[(size_t)k];
        cplx sum = 0;
        for (int j = 0; j < used; ++j) {
            // A later spectrum may have fewer lines than the first; its absent lines read as zero.
            auto line = [&](int row) {
                const Lines &s = spectra[(size_t)row];
                return (size_t)j < s.V.size() ? s.V[(size_t)j] : cplx(0);
            };
            // Halfway between two envelope times each neighbour weighs one half. Two equal times
            // would divide by zero, so the earlier row is taken alone.
            cplx A = span == 0 ? line(k) : (line(k) * (T[(size_t)k + 1] - t) + line(k + 1) * (t - T[(size_t)k])) / span;
            sum += j == 0 ? A : A * std::polar(1.0, kTwoPi * first.f[(size_t)j] * t);
        }
        w.t.push_back(t);
        w.v.push_back(sum.real());
    }
    return w;
}

// Independent and dependent cells are both marked assigned, because readers such as read_lines
// take an unassigned dependent as zero. The first null cell ends the writing with false.
bool store(ZVdataNode *R, int slot, const Waveform &w)
{
    for (size_t j = 0; j < w.t.size(); ++j) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(R, (int)j);
        ZVdataElement *block = ZVdataNode_get_depdata_offset(R, (int)j);
        if (!x || !block)
            return false;
        x->value.real = w.t[j];
        x->assigned = 1;
        block[slot].value.real = w.v[j];
        block[slot].assigned = 1;
    }
    return true;
}

VALUE_HEADER *ts_entry()
{
    const int count = arun_num_parm();
    if (!spectral_count_fits(count))
        return nullptr;
    SpectralSlots slots;
    if (!read_spectral_slots(count, -1.0, slots, 5))
        return nullptr;
    KSLfunctionDesc desc("ts", 1, kSpectralSlots, nullptr);
    TYPE_DEFINITION *type = nullptr;
    VALUE_HEADER *value = nullptr;
    if (!arun_get_parm(0, &type, &value))
        return nullptr;
    // The clone belongs to this function, so the argument can be released at once; each later exit
    // must delete data.
    _KSLzvvar *data = clone_kslzvvar(aexpr_dm(), value, 1, 1);
    aval_free_value(value);
    if (kslzvvar_invalid(data) || !data->key || !data->var->top_node) {
        delete_kslzvvar(data);
        arun_parm_error(305, 0, "Null data or parent specified");
        return nullptr;
    }
    const ZVvariableList *indeps = data->var->control->independents;
    const int n = indeps ? indeps->count : 0;
    // Independents are listed outermost first, so an envelope has "freq" last and "time" just
    // before it.
    const bool envelope = n >= 2 && indeps->descriptions[n - 1]->name &&
                          qcl_strcmp(indeps->descriptions[n - 1]->name, "freq") == 0 &&
                          indeps->descriptions[n - 2]->name && qcl_strcmp(indeps->descriptions[n - 2]->name, "time") == 0;
    ZVdataType dtype = get_dependent_type_from_kslzvvar(data);
    if (!kslzvvar_is_scalar(data) || (dtype != ZV_INTEGER && dtype != ZV_REAL && dtype != ZV_COMPLEX)) {
        desc.function_error("ts takes scalar Integer, Real or Complex data");
        delete_kslzvvar(data);
        return nullptr;
    }
    _KSLzvvarBuildTemplate *bt = create_build_template(data);
    _KSLzvvar *result = nullptr;
    if (bt) {
        // Dropping the innermost independent makes the old outer time the result's leaf level,
        // which pairs a result leaf with a whole block of spectra.
        if (envelope)
            remove_indep_from_build_template(bt, 1);
        _TreeKey *inner = bt->indeps;
        while (inner && inner->next)
            inner = inner->next;
        // Times are stored through value.real, so an integer axis such as a harmonic index, or no
        // axis, must become real before the result is created.
        if (inner && (inner->type == ZV_INTEGER || inner->type == ZV_NONEXISTENT))
            inner->type = ZV_REAL;
        bt->dep_type = ZV_REAL;
        result = create_kslzvvar_from_build_template(aexpr_dm(), get_unique_name(), bt);
        delete_kslzvvar_build_template(bt);
    }
    if (!result || !result->var->top_node) {
        delete_kslzvvar(result);
        delete_kslzvvar(data);
        desc.ERROR_result_null();
        return nullptr;
    }
    const char *const spectral[] = {"freq", "harmindex"};
    label_spectral_result(result, data, spectral, 2, "time", "time", "type=real");
    const int freq_slot = dependent_slot_named(data, "freq");
    bool ok = walk_to_result_leaves(aexpr_dm(), result->var->top_node, data->var->top_node,
                                    [&](ZVdataNode *R, ZVdataNode *S) {
                                        check_indep(0, aexpr_dm(), R, S, nullptr);
                                        Waveform w = S->level > 0 ? tsenv(data, S, freq_slot, slots)
                                                                  : ts_core(read_lines(data, S, freq_slot), slots);
                                        return store(R, result->key->index, w);
                                    });
    delete_kslzvvar(data);
    if (!ok) {
        delete_kslzvvar(result);
        return nullptr;
    }
    // Unclones the key but asks for no scalar collapse, so even a one-point waveform stays a
    // dataset.
    return return_kslzvvar_to_ksl(result, 1, 0);
}
} // namespace

// ts_entry is local to this file and is reached through this pointer. A const object at namespace
// scope would be local too without the extern declaration in ts.h.
VALUE_HEADER *(*const genfun_ts_entry)() = ts_entry;
