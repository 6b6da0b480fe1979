// The "fs" word: the complex spectrum of sampled time data, leaf by leaf
// over the value's sweeps, on a regular frequency grid: the samples inside
// a time window (its ends interpolated onto it), resampled when they are
// not uniform, windowed, and transformed by the chirp-z transform (the
// default), a direct transform of the samples' piecewise-polynomial model
// (each interval's polynomial of the transient's own order, at most 3), or a
// real FFT. For A cos(2 pi f t + phi) every path gives A e^{j phi} at f.
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include <fftw3.h>

#include "genfun/build_template.h"
#include "genfun/fs.h"
#include "genfun/functions.h"
#include "genfun/leaf_walk.h"
#include "genfun/permute.h"
#include "genfun/spectral_slots.h"
#include "genfun/time_to_freq.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "qcl/qcl.h"

namespace {
using cplx = std::complex<double>;
using Slots = SpectralSlots;

struct Spectrum {
    std::vector<double> freq;
    std::vector<cplx> value;
};

// Whether the spacing of t[0..n-1] is uniform to 9.4e-8 of the first step.
bool is_time_uniform(int n, const double *t)
{
    double d = t[1] - t[0];
    for (int i = 1; i + 1 < n; ++i)
        if (std::fabs(t[i + 1] - t[i] - d) > 9.4e-8 * std::fabs(d))
            return false;
    return true;
}

// One leaf's transform (the arrays are the leaf's samples, orders per
// sample). Empty when the window is empty or memory runs out.
Spectrum fs_core(std::vector<double> t, std::vector<cplx> y, std::vector<int> orders, bool is_complex,
                 const Slots &slots)
{
    Spectrum out;
    const int N = (int)t.size();
    double tstart = slots.at(7, t[0]), tstop = slots.at(8, t[(size_t)N - 1]);
    tstart = std::max(tstart, t[0]);
    tstop = std::min(tstop, t[(size_t)N - 1]);
    if (!(tstart <= tstop))
        return out;
    int k = t2f_bracket(N - 1, t.data(), tstart), n = t2f_bracket(N - 1, t.data(), tstop);
    // The first interval and the last end on the window; the tolerances use |t|.
    if (std::fabs(tstart - t[(size_t)k]) > 9.4e-8 * std::fabs(tstart) + 1e-16 && k + 1 < N) {
        y[(size_t)k] = t2f_interp_within(tstart, t.data(), y.data(), 0, N - 1, k + 1, orders[(size_t)k + 1]);
        t[(size_t)k] = tstart;
        orders[(size_t)k] = 1;
    }
    if (std::fabs(tstop - t[(size_t)n]) > 9.4e-8 * std::fabs(tstop) + 1e-16 && n + 1 < N) {
        ++n;
        y[(size_t)n] = t2f_interp_within(tstop, t.data(), y.data(), 0, N - 1, n, orders[(size_t)n]);
        t[(size_t)n] = tstop;
    }
    if (n - k < 2)
        return out;
    const int method = slots.given[10] ? (int)slots.value[10] : 1;
    const int P2 = t2f_next_pow_2(n - k);
    bool resampled = false;
    if ((!is_time_uniform(N, t.data()) && method == 1) || method == 3) {
        int order = std::max(0, std::min((int)slots.value[9], kMostInterpolationOrder));
        if (!t2f_resample_z(k, n, t, y, &orders, order, P2 + 1))
            return out;
        // Resampled samples carry no transient orders of their own.
        orders.assign((size_t)P2 + 1, 1);
        k = 0;
        n = P2;
        resampled = true;
    }
    const int Ns = n - k;
    const double wf = t2f_window_z(k, n, t.data(), y.data(), (int)slots.value[5], slots.given[6], slots.value[6]);
    const double dt = t[(size_t)k + 1] - t[(size_t)k], fsamp = 1 / dt;
    const double two_steps = t[(size_t)k + 2] - t[(size_t)k];
    double fstart = slots.at(1, is_complex ? -1 / two_steps : 0), fstop = slots.at(2, 1 / two_steps);
    if (fstart > fstop)
        fstart = 0;
    const double T = t[(size_t)n] - t[(size_t)k];
    int steps = slots.given[3] ? (int)slots.value[3] - 1 : (int)((fstop - fstart) * T + 0.5);
    if (steps < 1)
        steps = 1;
    const double df = (fstop - fstart) / steps;
    // The line at half the sampling rate has no mirror image to fold in.
    auto nyquist = [&](double f) { return !is_complex && std::fabs(f - fsamp / 2) <= 1e-9 * fsamp; };
    const bool direct = (is_complex || fstart < 0) ? (method == 2 || method == 3) : method == 2;
    const bool fft = !is_complex && fstart >= 0 && method == 3;
    if (fft && resampled) {
        // Bins of the resampled window, 1/Ns scaled, divided by the window gain.
        const double dfb = 1 / T;
        int first = (int)std::floor(fstart / dfb + 0.5), last = (int)(std::min(fstop, fsamp / 2) / dfb + 0.5);
        int step = std::max(1, (int)(df / dfb + 0.5));
        last = std::min(last, Ns / 2);
        std::vector<double> samples((size_t)Ns);
        for (int s = 0; s < Ns; ++s)
            samples[(size_t)s] = y[(size_t)s].real();
        std::vector<cplx> bins((size_t)Ns / 2 + 1);
        fftw_plan plan = fftw_plan_dft_r2c_1d(Ns, samples.data(), reinterpret_cast<fftw_complex *>(bins.data()),
                                              FFTW_ESTIMATE);
        if (!plan)
            return out;
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        for (int b = first; b <= last; b += step) {
            out.freq.push_back(b * dfb);
            out.value.push_back(bins[(size_t)b] / (double)Ns * (b == 0 || 2 * b == Ns ? 1.0 : 2.0) / wf);
        }
        return out;
    }
    if (direct) {
        // Each interval's polynomial (degree: the sample's transient order,
        // or the order argument, at most 3), fitted once inside the window.
        const int most = std::max(0, (int)slots.value[9]);
        std::vector<std::array<cplx, kMostFitDegree + 1>> fits((size_t)(n - k));
        std::vector<int> degrees((size_t)(n - k));
        for (int i = k; i < n; ++i)
            degrees[(size_t)(i - k)] = t2f_interval_fit(t.data(), y.data(), k, n, i,
                                                        most > 0 ? most : orders[(size_t)i + 1],
                                                        fits[(size_t)(i - k)].data());
        const int first = (int)(fstart / df), last = (int)(fstop / df);
        for (int g = first; g <= last; ++g) {
            const double w = 2 * M_PI * g * df;
            cplx sum = 0;
            for (int i = k; i < n; ++i)
                sum += poly_integral(t[(size_t)i], t[(size_t)i + 1] - t[(size_t)i], fits[(size_t)(i - k)].data(),
                                     degrees[(size_t)(i - k)], w);
            double scale = (g == 0 || nyquist(g * df) ? 1.0 : 2.0) / T / wf;
            if (fstart < 0 && g != 0)
                scale /= 2;
            out.freq.push_back(g * df);
            out.value.push_back(sum * scale);
        }
        return out;
    }
    std::vector<cplx> X;
    if (!czt(y.data() + k, Ns, steps + 1, df * dt, fstart * dt, X))
        return out;
    for (int m = 0; m <= steps; ++m) {
        double f = fstart + m * df;
        double scale = 2 / (wf * Ns);
        if (f == 0 || fstart < 0 || nyquist(f))
            scale /= 2;
        // The phase refers to the window's first sample time.
        out.freq.push_back(f);
        out.value.push_back(X[(size_t)m] * scale);
    }
    return out;
}

// One leaf: its samples (times from a Real or Integer independent, else the
// index), the spectrum into the result leaf. False after a report.
bool fs_leaf(_KSLzvvar *result, const _KSLzvvar *v, ZVdataNode *R, ZVdataNode *N, const Slots &slots)
{
    const int P = ZVdataNode_point_count(N);
    if (P <= 4) {
        arun_parm_error(304, 0, "not enough time points for fs");
        return false;
    }
    const ZVdataType type = get_dependent_type_from_kslzvvar(v);
    const ZVdataType xt = N->independent ? N->independent->type : ZV_NONEXISTENT;
    const int order_slot = dependent_slot_named(v, "tranorder");
    std::vector<double> t((size_t)P);
    std::vector<cplx> y((size_t)P);
    std::vector<int> orders((size_t)P, 1);
    for (int j = 0; j < P; ++j) {
        ZVdataElement *x = xt == ZV_REAL || xt == ZV_INTEGER ? ZVdataNode_get_indepdata_offset(N, j) : nullptr;
        t[(size_t)j] = !x ? j : xt == ZV_REAL ? x->value.real : (double)x->value.integer;
        ZVdataElement *e = genfun_point_element(v, N, j);
        if (!e || !e->assigned) {
            arun_parm_error(304, 0, "fs: a time point of the data has no value");
            return false;
        }
        y[(size_t)j] = type == ZV_INTEGER ? cplx(e->value.integer, 0)
                       : type == ZV_REAL  ? cplx(e->value.real, 0)
                                          : cplx(e->value.complex_value[0], e->value.complex_value[1]);
        if (order_slot >= 0) {
            ZVdataElement *block = ZVdataNode_get_depdata_offset(N, j);
            orders[(size_t)j] = block ? tranorder_of(v, order_slot, block[order_slot]) : 1;
        }
        if (j > 0 && !(t[(size_t)j] > t[(size_t)j - 1])) {
            arun_parm_error(304, 0, "fs: the time points do not rise");
            return false;
        }
    }
    Spectrum s = fs_core(std::move(t), std::move(y), std::move(orders), type == ZV_COMPLEX, slots);
    for (size_t m = 0; m < s.freq.size(); ++m) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(R, (int)m);
        ZVdataElement *block = ZVdataNode_get_depdata_offset(R, (int)m);
        if (!x || !block)
            return false;
        x->value.real = s.freq[m];
        x->assigned = 1;
        ZVdataElement &e = block[result->key->index];
        e.value.complex_value[0] = s.value[m].real();
        e.value.complex_value[1] = s.value[m].imag();
        e.assigned = 1;
    }
    return true;
}

// The spectrum's labels: its frequency independent (dimension `dimension`,
// "time" renamed "freq") and its dependent.
void label_fs_result(_KSLzvvar *result, const _KSLzvvar *v, int dimension)
{
    // Along an outer dimension the sweep comes back already renamed.
    const char *const time[] = {"time", "freq"};
    label_spectral_result(result, v, time, dimension > 1 ? 2 : 1, "freq", "frequency", "type=complex", dimension);
    if (ZVvariableDescription *d = genfun_dependent_description(result, result->key->index))
        ZVattribute_update_variable(&d->attributes, "TraceType", "Spectral");
}

// The result shaped like the data, Complex over a Real innermost
// independent ("time" renamed "freq"), labelled as a spectrum.
_KSLzvvar *fs_result(const _KSLzvvar *v)
{
    _KSLzvvarBuildTemplate *bt = create_build_template(v);
    if (!bt)
        return nullptr;
    _TreeKey *inner = bt->indeps;
    while (inner && inner->next)
        inner = inner->next;
    if (inner && (inner->type == ZV_INTEGER || inner->type == ZV_NONEXISTENT))
        inner->type = ZV_REAL;
    bt->dep_type = ZV_COMPLEX;
    _KSLzvvar *result = create_kslzvvar_from_build_template(aexpr_dm(), get_unique_name(), bt);
    delete_kslzvvar_build_template(bt);
    if (!result || !result->var->top_node) {
        delete_kslzvvar(result);
        return nullptr;
    }
    label_fs_result(result, v, 1);
    return result;
}

VALUE_HEADER *fs_entry()
{
    const int count = arun_num_parm();
    if (!spectral_count_fits(count))
        return nullptr;
    VALUE_HEADER *data = nullptr;
    TYPE_DEFINITION *type = nullptr;
    if (!arun_get_parm(0, &type, &data))
        return nullptr;
    if (type == AvalInteger || type == AvalReal || type == AvalComplex || type == AvalBoolean)
        return data;
    _KSLzvvar *v = genfun_record_of(data);
    Slots slots;
    if (!read_spectral_slots(count, 0, slots, 5)) {
        aval_free_value(data);
        return nullptr;
    }
    if (kslzvvar_invalid(v) || !v->key || !v->var->top_node) {
        arun_parm_error(305, 0, "Null data or parent specified");
        aval_free_value(data);
        return nullptr;
    }
    // The sweep dimension the transform runs along: a number (1 the
    // innermost) or the name of one of the data's independents.
    int dim = 1;
    if ((slots.value[4] > 0 || slots.text[4]) && (!find_user_specified_dimension(v, 4, dim) || dim < 1)) {
        // A warning: the word goes on along the innermost dimension.
        operation_warning("fs", "Specified dimension not found or out of range for data, defaulting to dimension 1");
        dim = 1;
    }
    VALUE_HEADER *answer = nullptr;
    _KSLzvvar *work = kslzvvar_shallow_copy(v);
    ZVdataType dtype = work ? get_dependent_type_from_kslzvvar(work) : ZV_NONEXISTENT;
    // Along an outer dimension: that sweep moved innermost (the others keep
    // their order), transformed, and moved back into its place as "freq".
    const int levels = work && work->var->top_node ? work->var->top_node->level + 1 : 0;
    std::vector<int> inward((size_t)levels), outward((size_t)levels);
    for (int a = 0; a < levels; ++a) {
        inward[(size_t)a] = a == 0 ? dim - 1 : a < dim ? a - 1 : a;
        outward[(size_t)a] = a < dim - 1 ? a + 1 : a == dim - 1 ? 0 : a;
    }
    if (!work || !kslzvvar_is_scalar(work) || (dtype != ZV_INTEGER && dtype != ZV_REAL && dtype != ZV_COMPLEX)) {
        arun_parm_error(304, 0, "fs takes scalar Integer, Real or Complex data");
    } else if (dim > 1 && (!zvvar_shape_check_all_dims(work->var) || kslzvvar_dim(work) != levels)) {
        arun_parm_error(304, 0, "fs along an outer sweep dimension needs regular data, every dimension swept");
    } else if (_KSLzvvar *moved = dim > 1 ? permute_kslzvvar(work, inward) : nullptr; dim > 1 && !moved) {
        arun_parm_error(304, 0, "fs: the data could not be rearranged along the dimension asked for");
    } else if (_KSLzvvar *result = fs_result(moved ? moved : work)) {
        _KSLzvvar *source = moved ? moved : work;
        LeafWalk walked = walk_leaves(aexpr_dm(), result->var->top_node, source->var->top_node,
                                      [&](ZVdataNode *R, ZVdataNode *N) { return fs_leaf(result, source, R, N, slots); });
        if (walked == LeafWalk::Done && moved) {
            _KSLzvvar *back = permute_kslzvvar(result, outward);
            delete_kslzvvar(result);
            result = back;
            if (result)
                label_fs_result(result, v, dim);
            else
                arun_parm_error(304, 0, "fs: the data could not be rearranged along the dimension asked for");
        }
        if (walked == LeafWalk::Done && result)
            answer = return_kslzvvar_to_ksl(result, 1, 0);
        else
            delete_kslzvvar(result);
        delete_kslzvvar(moved);
    }
    delete_kslzvvar(work);
    aval_free_value(data);
    return answer;
}
} // namespace

VALUE_HEADER *(*const genfun_fs_entry)() = fs_entry;
