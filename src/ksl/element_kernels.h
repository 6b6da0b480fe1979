// The formulas of the one-argument element-wise words (mag/abs, dB, phase) over
// one number, shared by the words' own entries and by callers that apply a word
// to many numbers at once (the dataset values' element loop), so that both give
// the same bits.
#pragma once
#include <cstdint>

#include "ksl/ksl.h"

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

// The formulas themselves.
bool element_mag(const ElementNumber &in, ElementNumber &out);
bool element_phase_degrees(const ElementNumber &in, ElementNumber &out);
// |x| + the dB epsilon; false when it is not above 0.
bool element_db_magnitude(const ElementNumber &in, double *magnitude);
// 20 log10(magnitude) - 10 log10(r1 / r2).
double element_db(double magnitude, double r1, double r2);
bool element_db50(const ElementNumber &in, ElementNumber &out);
