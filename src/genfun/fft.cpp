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

inline double scalar(const IntScalElem &e) { return (double)static_cast<int>(e); }
inline double scalar(const RealScalElem &e) { return static_cast<double>(e); }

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

// One leaf of m points cut or padded with zeros to n and transformed into
// the result leaf.
template <class In> LeafOutcome transform_leaf(In &in, ComplexScalElem &out, int m, int n)
{
    constexpr bool complex_data = std::is_same_v<In, ComplexScalElem>;
    int used = m < n ? m : n;
    if constexpr (complex_data) {
        ComplexBuffer data(fftw_alloc_complex((size_t)n)), bins(fftw_alloc_complex((size_t)n));
        if (!data || !bins)
            return LeafOutcome::Memory;
        for (int i = 0; i < n; ++i) {
            complex z;
            if (i < used) {
                in[i];
                if (!in.assigned())
                    return LeafOutcome::Missing;
                z = in;
            }
            data.get()[i][0] = z.re;
            data.get()[i][1] = z.im;
        }
        fftw_plan plan = fftw_plan_dft_1d(n, data.get(), bins.get(), FFTW_FORWARD, FFTW_ESTIMATE);
        if (!plan)
            return LeafOutcome::Memory;
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        for (int k = 0; k < n; ++k) {
            out[k];
            out = complex(bins.get()[k][0], bins.get()[k][1]);
        }
    } else {
        int count = n / 2 + 1;
        RealBuffer data(fftw_alloc_real((size_t)n));
        ComplexBuffer bins(fftw_alloc_complex((size_t)count));
        if (!data || !bins)
            return LeafOutcome::Memory;
        for (int i = 0; i < n; ++i) {
            double x = 0;
            if (i < used) {
                in[i];
                if (!in.assigned())
                    return LeafOutcome::Missing;
                x = scalar(in);
            }
            data.get()[i] = x;
        }
        fftw_plan plan = fftw_plan_dft_r2c_1d(n, data.get(), bins.get(), FFTW_ESTIMATE);
        if (!plan)
            return LeafOutcome::Memory;
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        for (int k = 0; k < count; ++k) {
            // Bin 0 and the Nyquist bin of a real sequence are real.
            bool real_bin = k == 0 || 2 * k == n;
            out[k];
            out = complex(bins.get()[k][0], real_bin ? 0.0 : bins.get()[k][1]);
        }
    }
    return LeafOutcome::Done;
}

// The walk over both trees; every failure fails the call with a report.
template <class In> bool fft_tree(ZVdataManager *manager, _KSLzvvar *result, _KSLzvvar *input, int length)
{
    ComplexScalElem out(result);
    In in(input);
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
        out.set_current_node(R);
        in.set_current_node(N);
        LeafOutcome outcome = transform_leaf(in, out, points, n);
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
    bool ok = type == ZV_INTEGER ? fft_tree<IntScalElem>(manager, result, input, length)
              : type == ZV_REAL  ? fft_tree<RealScalElem>(manager, result, input, length)
                                 : fft_tree<ComplexScalElem>(manager, result, input, length);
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
