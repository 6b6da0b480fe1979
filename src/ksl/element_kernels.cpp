// The kernel of a built-in word, looked up by its entry (see element_kernels.h).
#include "ksl/element_kernels.h"

#include "ksl/ksl_internal.h"
#include "ksl/library.h"

namespace {
struct WordKernel {
    Entry *entry;
    ElementKernel kernel;
};

// Every one-argument word of numbers whose entry takes its formula from the
// kernels header (int is floor's entry, log10 log's, re real's, im imag's).
const WordKernel kWordKernels[] = {
    {afnlib_mag, element_mag},
    {afnlib_abs, element_mag},
    {afnlib_dB, element_db50},
    {afnlib_dBm, element_dbm50},
    {afnlib_phase, element_phase_degrees},
    {afnlib_phaserad, element_phase_radians},
    {afnlib_real, element_real_part},
    {afnlib_imag, element_imaginary_part},
    {afnlib_conj, element_conjugate},
    {afnlib_sqrt, element_sqrt},
    {afnlib_exp, element_exp},
    {afnlib_ln, element_ln},
    {afnlib_log, element_log10},
    {afnlib_sin, element_sin},
    {afnlib_cos, element_cos},
    {afnlib_tan, element_tan},
    {afnlib_cot, element_cot},
    {afnlib_asin, element_asin},
    {afnlib_acos, element_acos},
    {afnlib_atan, element_atan},
    {afnlib_acot, element_acot},
    {afnlib_sinh, element_sinh},
    {afnlib_cosh, element_cosh},
    {afnlib_tanh, element_tanh},
    {afnlib_coth, element_coth},
    {afnlib_asinh, element_asinh},
    {afnlib_acosh, element_acosh},
    {afnlib_atanh, element_atanh},
    {afnlib_acoth, element_acoth},
    {afnlib_deg, element_real_function<element_real::degrees>},
    {afnlib_rad, element_real_function<element_real::radians>},
    {afnlib_erf, element_real_function<element_real::erf>},
    {afnlib_erfc, element_real_function<element_real::erfc>},
    {afnlib_float, element_real_function<element_real::same>},
    {afnlib_sinc, element_real_function<element_real::sinc>},
    {afnlib_step, element_real_function<element_real::step>},
    {afnlib_fix, element_integer_function<element_real::trunc>},
    {afnlib_floor, element_integer_function<element_real::floor>},
    {afnlib_ceil, element_integer_function<element_real::ceil>},
    {afnlib_cint, element_integer_function<element_real::nearest>},
    {afnlib_sgn, element_integer_function<element_real::sign>},
    {afnlib_round, element_integer_function<element_real::rounded>},
};

struct PairWordKernel {
    Entry *entry;
    PairKernel kernel;
};

// The words of two numbers applied element by element whose entries take
// their formulas from the kernels header.
const PairWordKernel kPairWordKernels[] = {
    {afnlib_pow, element_pow},           {afnlib_atan2, element_atan2}, {afnlib_max2, element_extreme<true>},
    {afnlib_min2, element_extreme<false>}, {afnlib_cmplx, element_cmplx}, {afnlib_dBm, element_dbm_over},
};

// The kernel a table gives the built-in word `function`, or null.
template <class Kernel, class Word, size_t N> Kernel kernel_in(const Word (&table)[N], VALUE_HEADER *function)
{
    AprgFunctionData *f = function ? aprg_function_data(function) : nullptr;
    if (!f || f->compiled)
        return nullptr;
    for (const Word &word : table)
        if (f->body.native == word.entry)
            return word.kernel;
    return nullptr;
}
} // namespace

ElementKernel arun_element_kernel(VALUE_HEADER *function) { return kernel_in<ElementKernel>(kWordKernels, function); }

PairKernel arun_pair_kernel(VALUE_HEADER *function) { return kernel_in<PairKernel>(kPairWordKernels, function); }
