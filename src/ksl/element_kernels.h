// The formulas of the one-argument element-wise words (mag/abs, dB, phase) over
// one number, shared by the words' own entries and by callers that apply a word
// to many numbers at once (the dataset values' element loop), so that both give
// the same bits.
#pragma once
#include <cmath>
#include <cstdint>

#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "ksl/library.h"

struct ElementNumber {
    int rank = 0; // 1 Integer, 2 Real, 3 Complex
    int32_t integer = 0;
    double re = 0, im = 0;
};

// The word's result at `in`; false where the word gives no number there (the
// caller then calls the word itself, which reports as it always does).
using ElementKernel = bool (*)(const ElementNumber &in, ElementNumber &out);

// The kernel of a built-in word called with one argument, or null when the word
// has none.
ElementKernel arun_element_kernel(VALUE_HEADER *function);

// A reducer word of the dataset layer (mean, max, min, sum) called directly on
// the result of a one-argument element-wise word with a kernel (mean(mag(x))):
// given the reducer's entry, the kernel and the element-wise word's argument,
// the hook answers the reducer's result computed through the kernel without
// making the element-wise result, or null (no error set) where it does not
// take the call, which then runs as written.
using ArunFusedReduction = VALUE_HEADER *(*)(VALUE_HEADER *(*reducer)(), ElementKernel kernel,
                                             VALUE_HEADER *argument);
void arun_install_fused_reduction(ArunFusedReduction hook);
ArunFusedReduction arun_fused_reduction();

// The formulas themselves, defined here so that a loop over many numbers
// instantiated for one of them (with_element_kernel) runs it inline.
namespace element_kernel_detail {
constexpr double kDegree = 57.29577951308232;

inline double as_real(const ElementNumber &in) { return in.rank == 1 ? (double)in.integer : in.re; }

inline void set_real(ElementNumber &out, double x)
{
    out.rank = 2;
    out.re = x;
    out.im = 0;
}
} // namespace element_kernel_detail

inline bool element_mag(const ElementNumber &in, ElementNumber &out)
{
    if (in.rank == 1) {
        // Negated in unsigned arithmetic: the most negative integer stays itself.
        out.rank = 1;
        out.integer = in.integer < 0 ? (int32_t)(0u - (uint32_t)in.integer) : in.integer;
        return true;
    }
    if (in.rank == 2) {
        element_kernel_detail::set_real(out, std::fabs(in.re));
        return true;
    }
    if (in.rank == 3) {
        element_kernel_detail::set_real(out, aval_mag(in.re, in.im));
        return true;
    }
    return false;
}

inline bool element_phase_degrees(const ElementNumber &in, ElementNumber &out)
{
    if (in.rank == 3) {
        element_kernel_detail::set_real(out, afncx_angle(in.re, in.im) * element_kernel_detail::kDegree);
        return true;
    }
    if (in.rank != 1 && in.rank != 2)
        return false;
    element_kernel_detail::set_real(out, element_kernel_detail::as_real(in) >= 0 ? 0.0 : 180.0);
    return true;
}

// |x| + the dB epsilon; false when it is not above 0.
inline bool element_db_magnitude(const ElementNumber &in, double *magnitude)
{
    if (in.rank == 3)
        *magnitude = aval_mag(in.re, in.im);
    else if (in.rank == 1 || in.rank == 2)
        *magnitude = std::fabs(element_kernel_detail::as_real(in));
    else
        return false;
    *magnitude += KSL_epsilon_for_db_function;
    return *magnitude > 0;
}

// 20 log10(magnitude) - 10 log10(r1 / r2).
inline double element_db(double magnitude, double r1, double r2)
{
    return 20 * std::log10(magnitude) - 10 * std::log10(r1 / r2);
}

inline bool element_db50(const ElementNumber &in, ElementNumber &out)
{
    double r;
    if (!element_db_magnitude(in, &r))
        return false;
    element_kernel_detail::set_real(out, element_db(r, 50, 50));
    return true;
}

// f(k) with k a callable of the kernel's signature: for each kernel above a
// stateless one that runs it inline, so that a loop f makes over many
// numbers calls no function per number; for any other, the pointer itself.
template <ElementKernel K> struct InlineKernel {
    bool operator()(const ElementNumber &in, ElementNumber &out) const { return K(in, out); }
};
template <class F> decltype(auto) with_element_kernel(ElementKernel kernel, F f)
{
    if (kernel == element_mag)
        return f(InlineKernel<element_mag>{});
    if (kernel == element_db50)
        return f(InlineKernel<element_db50>{});
    if (kernel == element_phase_degrees)
        return f(InlineKernel<element_phase_degrees>{});
    return f(kernel);
}
