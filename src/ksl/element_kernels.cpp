// The kernel of a built-in word, looked up by its entry (see element_kernels.h).
#include "ksl/element_kernels.h"

#include "ksl/ksl_internal.h"
#include "ksl/library.h"

ElementKernel arun_element_kernel(VALUE_HEADER *function)
{
    AprgFunctionData *f = function ? aprg_function_data(function) : nullptr;
    if (!f || f->compiled)
        return nullptr;
    if (f->body.native == afnlib_mag || f->body.native == afnlib_abs)
        return element_mag;
    if (f->body.native == afnlib_dB)
        return element_db50;
    if (f->body.native == afnlib_phase)
        return element_phase_degrees;
    return nullptr;
}
