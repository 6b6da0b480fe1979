// The "fspot" word: one Fourier-series coefficient of one period of time
// data per outer sweep point, (2 / T) times the integral over the period of
// y(t) e^{-j 2 pi m f t} divided by the window's mean, so that
// A cos(2 pi m f t + phi) gives A e^{j phi} as fs does; harmonic 0 gives
// the period's mean. The period's ends are interpolated onto the samples
// and each interval is integrated exactly against a local polynomial of
// degree 1 to 3 through its neighbouring samples, which copes with the
// uneven steps of a transient.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "genfun/functions.h"
#include "genfun/leaf_walk.h"
#include "genfun/fspot.h"
#include "genfun/spectral_slots.h"
#include "genfun/time_to_freq.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"

namespace {
using cplx = std::complex<double>;

// The coefficient of one record: samples at entries 1 .. n of t, y and
// orders (each the degree of the interval ending at it).
cplx fspot_core(std::vector<double> t, std::vector<cplx> y, std::vector<int> orders, const SpectralSlots &slots)
{
    const int n = (int)t.size() - 2;
    // The extra entries continue the first and the last step.
    t[0] = 2 * t[1] - t[2];
    y[0] = y[1];
    orders[0] = 1;
    t[(size_t)n + 1] = 2 * t[(size_t)n] - t[(size_t)n - 1];
    y[(size_t)n + 1] = y[(size_t)n];
    orders[(size_t)n + 1] = orders[(size_t)n];
    const double f = slots.given[1] ? slots.value[1] : 1 / (t[(size_t)n] - t[1]);
    const int m = slots.given[2] ? (int)slots.value[2] : 1;
    const double T = 1 / f;
    double start, stop;
    if (slots.given[6]) {
        start = slots.value[6];
        stop = start + T;
    } else {
        stop = t[(size_t)n];
        start = stop - T;
    }
    // Before the first sample the period holds the first value, after the
    // last the last value; inside, the ends are interpolated with the
    // samples' own degree, from the samples alone.
    if (start < t[1]) {
        t[0] = start;
        y[0] = y[1];
    }
    if (stop > t[(size_t)n]) {
        t[(size_t)n + 1] = stop;
        y[(size_t)n + 1] = y[(size_t)n];
    }
    int i = start < t[1] ? 0 : t2f_bracket(n + 1, t.data(), start);
    int e = stop > t[(size_t)n] ? n + 1 : t2f_bracket(n + 1, t.data(), stop);
    if (i > 0 && start > t[(size_t)i] && i + 1 <= n) {
        y[(size_t)i] = t2f_interp_within(start, t.data(), y.data(), 1, n, i + 1, orders[(size_t)i + 1]);
        t[(size_t)i] = start;
    }
    if (e <= n && stop > t[(size_t)e] && e + 1 <= n) {
        y[(size_t)e + 1] = t2f_interp_within(stop, t.data(), y.data(), 1, n, e + 1, orders[(size_t)e + 1]);
        t[(size_t)e + 1] = stop;
        ++e;
    }
    if (e <= i)
        return cplx(NAN, NAN);
    const double B = t2f_window_z(i, e, t.data(), y.data(), (int)slots.value[3], slots.given[4], slots.value[4]);
    const double omega = 6.283185307179586 * m * f;
    // The fits use the period's samples only (not the held first or last
    // value), so a polynomial waveform of the intervals' degree is exact.
    const int lo = std::max(i, 1), hi = std::min(e, n);
    cplx sum = 0, c[kMostFitDegree + 1];
    for (int k = i + 1; k <= e; ++k) {
        const bool inside = k - 1 >= lo && k <= hi;
        const int degree = t2f_interval_fit(t.data(), y.data(), lo, hi, k - 1, inside ? orders[(size_t)k] : 1, c);
        sum += poly_integral(t[(size_t)k - 1], t[(size_t)k] - t[(size_t)k - 1], c, degree, omega);
    }
    return sum * (m == 0 ? f : 2 * f) / B;
}

// One record: times from the innermost independent (Real, Integer, else
// the index), values of the key's dependent, each interval's degree from
// the order argument, else the transient's "tranorder", else 1.
bool fspot_record(const _KSLzvvar *data, ZVdataNode *leaf, const SpectralSlots &slots, cplx &out)
{
    const int n = ZVdataNode_point_count(leaf);
    if (n < 2) {
        arun_parm_error(304, 0, "not enough time points for fspot");
        return false;
    }
    const ZVdataType type = get_dependent_type_from_kslzvvar(data);
    const ZVdataType xt = leaf->independent ? leaf->independent->type : ZV_NONEXISTENT;
    const int given_order = slots.given[5] ? (int)slots.value[5] : 0;
    const int order_slot = given_order >= 1 ? -1 : dependent_slot_named(data, "tranorder");
    std::vector<double> t((size_t)n + 2);
    std::vector<cplx> y((size_t)n + 2);
    std::vector<int> orders((size_t)n + 2, given_order >= 1 ? given_order : 1);
    for (int k = 0; k < n; ++k) {
        ZVdataElement *x = xt == ZV_REAL || xt == ZV_INTEGER ? ZVdataNode_get_indepdata_offset(leaf, k) : nullptr;
        t[(size_t)k + 1] = !x ? k : xt == ZV_REAL ? x->value.real : (double)x->value.integer;
        ZVdataElement *e = genfun_point_element(data, leaf, k);
        if (!e || !e->assigned) {
            arun_parm_error(304, 0, "fspot: a time point of the data has no value");
            return false;
        }
        y[(size_t)k + 1] = type == ZV_INTEGER ? cplx(e->value.integer, 0)
                           : type == ZV_REAL  ? cplx(e->value.real, 0)
                                              : cplx(e->value.complex_value[0], e->value.complex_value[1]);
        if (order_slot >= 0) {
            ZVdataElement *block = ZVdataNode_get_depdata_offset(leaf, k);
            orders[(size_t)k + 1] = block ? tranorder_of(data, order_slot, block[order_slot]) : 1;
        }
        if (k > 0 && !(t[(size_t)k + 1] > t[(size_t)k])) {
            arun_parm_error(304, 0, "fspot: the time points do not rise");
            return false;
        }
    }
    out = fspot_core(std::move(t), std::move(y), std::move(orders), slots);
    return true;
}

bool store(ZVdataNode *R, int point, int slot, cplx c)
{
    ZVdataElement *block = ZVdataNode_get_depdata_offset(R, point);
    if (!block)
        return false;
    block[slot].value.complex_value[0] = c.real();
    block[slot].value.complex_value[1] = c.imag();
    block[slot].assigned = !std::isnan(c.real());
    return true;
}

VALUE_HEADER *fspot_entry()
{
    const int count = arun_num_parm();
    if (!spectral_count_fits(count))
        return nullptr;
    SpectralSlots slots;
    if (!read_spectral_slots(count, 0, slots, 3))
        return nullptr;
    TYPE_DEFINITION *type = nullptr;
    VALUE_HEADER *value = nullptr;
    if (!arun_get_parm(0, &type, &value))
        return nullptr;
    if (type == AvalInteger || type == AvalReal || type == AvalComplex || type == AvalBoolean)
        return value;
    KSLfunctionDesc desc("fspot", 1, kSpectralSlots, nullptr);
    _KSLzvvar *data = genfun_record_of(value) ? kslzvvar_shallow_copy(genfun_record_of(value)) : nullptr;
    aval_free_value(value);
    if (kslzvvar_invalid(data) || !data->key || !data->var->top_node) {
        delete_kslzvvar(data);
        arun_parm_error(305, 0, "Null data or parent specified");
        return nullptr;
    }
    ZVdataType dtype = get_dependent_type_from_kslzvvar(data);
    if (!kslzvvar_is_scalar(data) || (dtype != ZV_INTEGER && dtype != ZV_REAL && dtype != ZV_COMPLEX)) {
        desc.function_error("fspot takes scalar Integer, Real or Complex data");
        delete_kslzvvar(data);
        return nullptr;
    }
    _KSLzvvarBuildTemplate *bt = create_build_template(data);
    _KSLzvvar *result = nullptr;
    if (bt) {
        remove_indep_from_build_template(bt, 1);
        bt->dep_type = ZV_COMPLEX;
        result = create_kslzvvar_from_build_template(aexpr_dm(), get_unique_name(), bt);
        delete_kslzvvar_build_template(bt);
    }
    if (!result || !result->var->top_node) {
        delete_kslzvvar(result);
        delete_kslzvvar(data);
        desc.ERROR_result_null();
        return nullptr;
    }
    const int slot = result->key->index;
    bool ok = walk_to_result_leaves(aexpr_dm(), result->var->top_node, data->var->top_node,
                                    [&](ZVdataNode *R, ZVdataNode *S) {
                                        cplx c;
                                        // A record with no outer sweep gives its one coefficient.
                                        if (S->level == 0)
                                            return fspot_record(data, S, slots, c) && store(R, 0, slot, c);
                                        check_indep(0, aexpr_dm(), R, S, nullptr);
                                        for (int i = 0; i < ZVdataNode_point_count(S); ++i) {
                                            ZVdataNode *leaf = ZVdataNode_get_subnode(S, i, 0);
                                            if (leaf && !(fspot_record(data, leaf, slots, c) && store(R, i, slot, c)))
                                                return false;
                                        }
                                        return true;
                                    });
    delete_kslzvvar(data);
    if (!ok) {
        delete_kslzvvar(result);
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 1, 1);
}
} // namespace

VALUE_HEADER *(*const genfun_fspot_entry)() = fspot_entry;
