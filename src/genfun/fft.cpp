// The "fft" word: the forward discrete Fourier transform, unnormalised,
// X(k) = sum_j x(j) exp(-2 pi i j k / n), of every innermost sweep of a
// scalar value. Integer and Real leaves give the bins 0 .. n/2 (the others
// are their conjugates), with the imaginary parts of bin 0 and, for even n,
// of bin n/2 exactly +0.0; Complex leaves give all n bins in natural order.
// The innermost independent becomes the bin index "__i"; the outer sweeps
// keep their values.
#include <fftw3.h>

#include <climits>
#include <memory>
#include <vector>

#include "genfun/accessors.h"
#include "genfun/fft.h"
#include "genfun/functions.h"
#include "genfun/leaf_cells.h"
#include "genfun/leaf_walk.h"
#include "genfun/operators.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"
#include "utils/utils.h"

namespace {
VALUE_HEADER *fft_entry();
const KSLfunctionDesc fftDesc("fft", 1, 2, fft_entry);
const KSLfunctionArgumentDesc dataArg(0, "data", 0);
const KSLfunctionArgumentDesc lengthArg(1, "fft length", 0);

struct FftwFree {
    void operator()(void *p) const { fftw_free(p); }
};
using RealBuffer = std::unique_ptr<double, FftwFree>;
using ComplexBuffer = std::unique_ptr<fftw_complex, FftwFree>;

enum class LeafOutcome { Done, Missing, Memory };

// Whether the work arrays of a transform of n points (data and bins, two
// doubles per point each) fit in half the machine's memory, and its bins in
// one leaf of the store (which addresses a leaf's cells with an int).
bool fits_in_memory(int n)
{
    if (n > INT_MAX / (int)(4 * sizeof(ZVdataElement)))
        return false;
    return (double)n * 4 * sizeof(double) <= machine_memory_bytes() / 2;
}

// The bins into the result leaf's points 0 .. count - 1; with n >= 0 they
// are those of a real sequence of n points, whose bin 0 and Nyquist bin are
// real.
LeafOutcome write_bins(ZVdataNode *leaf, int first, const fftw_complex *bins, int count, int n)
{
    LeafCells out(leaf, count, first);
    for (int k = 0; k < count; ++k) {
        ZVdataElement *cell = out.at(k);
        if (!cell)
            continue;
        bool real_bin = n >= 0 && (k == 0 || 2 * k == n);
        cell->value.complex_value[0] = bins[k][0];
        cell->value.complex_value[1] = real_bin ? 0.0 : bins[k][1];
        cell->assigned = 1;
    }
    return LeafOutcome::Done;
}

// One leaf of m points cut or padded with zeros to n and transformed into
// the result leaf (which is being changed).
template <ZVdataType T> LeafOutcome transform_leaf(const LeafCells &in, ZVdataNode *result_leaf, int first, int m, int n)
{
    constexpr bool complex_data = T == ZV_COMPLEX;
    int used = m < n ? m : n;
    if constexpr (complex_data) {
        ComplexBuffer data(fftw_alloc_complex((size_t)n)), bins(fftw_alloc_complex((size_t)n));
        if (!data || !bins)
            return LeafOutcome::Memory;
        for (int i = 0; i < n; ++i) {
            double re = 0, im = 0;
            if (i < used) {
                const ZVdataElement *e = in.at(i);
                if (!e || !e->assigned)
                    return LeafOutcome::Missing;
                re = e->value.complex_value[0];
                im = e->value.complex_value[1];
            }
            data.get()[i][0] = re;
            data.get()[i][1] = im;
        }
        fftw_plan plan = fftw_plan_dft_1d(n, data.get(), bins.get(), FFTW_FORWARD, FFTW_ESTIMATE);
        if (!plan)
            return LeafOutcome::Memory;
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        // The input's work array goes before the result leaf is filled.
        data.reset();
        return write_bins(result_leaf, first, bins.get(), n, -1);
    } else {
        int count = n / 2 + 1;
        RealBuffer data(fftw_alloc_real((size_t)n));
        ComplexBuffer bins(fftw_alloc_complex((size_t)count));
        if (!data || !bins)
            return LeafOutcome::Memory;
        for (int i = 0; i < n; ++i) {
            double x = 0;
            if (i < used) {
                const ZVdataElement *e = in.at(i);
                if (!e || !e->assigned)
                    return LeafOutcome::Missing;
                x = cell_number<T>(e);
            }
            data.get()[i] = x;
        }
        fftw_plan plan = fftw_plan_dft_r2c_1d(n, data.get(), bins.get(), FFTW_ESTIMATE);
        if (!plan)
            return LeafOutcome::Memory;
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        data.reset();
        return write_bins(result_leaf, first, bins.get(), count, n);
    }
}

// The walk over both trees; every failure fails the call with a report.
template <ZVdataType T> bool fft_tree(ZVdataManager *manager, _KSLzvvar *result, _KSLzvvar *input, int length)
{
    const int in_first = input->key ? input->key->index : 0, out_first = result->key ? result->key->index : 0;
    LeafWalk walked = walk_leaves(manager, result->var->top_node, input->var->top_node, [&](ZVdataNode *R, ZVdataNode *N) {
        int points = ZVdataNode_point_count(N), n = length > 0 ? length : points;
        if (n < 1) {
            fftDesc.function_error("an innermost sweep has no points to transform", dataArg);
            return false;
        }
        if (!fits_in_memory(n)) {
            fftDesc.function_error("the transform is longer than the memory holds", lengthArg);
            return false;
        }
        LeafOutcome outcome = transform_leaf<T>(LeafCells(N, points < n ? points : n, in_first), R, out_first,
                                                points, n);
        if (outcome == LeafOutcome::Missing)
            fftDesc.function_error("the data hold points without a value", dataArg);
        else if (outcome == LeafOutcome::Memory)
            fftDesc.function_error("out of memory", dataArg);
        return outcome == LeafOutcome::Done;
    });
    if (walked == LeafWalk::Missing)
        fftDesc.function_error("a sweep point of the data is missing", dataArg);
    return walked == LeafWalk::Done;
}
} // namespace

_KSLzvvar *do_fft(ZVdataManager *manager, _KSLzvvar *input, int length)
{
    ZVdataType type = get_dependent_type_from_kslzvvar(input);
    // The innermost independent becomes the bin index "__i".
    _KSLzvvar *result = create_result_with_inner(manager, input, ZV_NONEXISTENT, ZV_COMPLEX);
    if (!result) {
        fftDesc.ERROR_result_null();
        return nullptr;
    }
    bool ok = type == ZV_INTEGER ? fft_tree<ZV_INTEGER>(manager, result, input, length)
              : type == ZV_REAL  ? fft_tree<ZV_REAL>(manager, result, input, length)
                                 : fft_tree<ZV_COMPLEX>(manager, result, input, length);
    if (!ok) {
        delete_kslzvvar(result);
        return nullptr;
    }
    return result;
}

namespace {
VALUE_HEADER *fft_entry()
{
    KSLStackInterface stack(&fftDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&lengthArg);
    _KSLzvvar *v = fetch_numeric_data(stack, dataArg, true);
    if (!v)
        return nullptr;
    int length = -1;
    if (stack.arg_specified(1)) {
        if (!stack.get_value(1, length))
            return nullptr;
        if (length < 1) {
            fftDesc.ERROR_param_must_be_pos(lengthArg);
            return nullptr;
        }
    }
    return return_kslzvvar_to_ksl(do_fft(aexpr_dm(), v, length), 1, 1);
}
} // namespace

VALUE_HEADER *(*const genfun_fft_entry)() = fft_entry;
