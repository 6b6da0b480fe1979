// The element-wise words' formulas over one number (see element_kernels.h).
#include "ksl/element_kernels.h"

#include <cmath>

#include "ksl/ksl_internal.h"
#include "ksl/library.h"

namespace {
constexpr double kDegree = 57.29577951308232;

double as_real(const ElementNumber &in) { return in.rank == 1 ? (double)in.integer : in.re; }

void set_real(ElementNumber &out, double x)
{
    out.rank = 2;
    out.re = x;
    out.im = 0;
}
} // namespace

bool element_mag(const ElementNumber &in, ElementNumber &out)
{
    if (in.rank == 1) {
        // Negated in unsigned arithmetic: the most negative integer stays itself.
        out.rank = 1;
        out.integer = in.integer < 0 ? (int32_t)(0u - (uint32_t)in.integer) : in.integer;
        return true;
    }
    if (in.rank == 2) {
        set_real(out, std::fabs(in.re));
        return true;
    }
    if (in.rank == 3) {
        set_real(out, aval_mag(in.re, in.im));
        return true;
    }
    return false;
}

bool element_phase_degrees(const ElementNumber &in, ElementNumber &out)
{
    if (in.rank == 3) {
        set_real(out, afncx_angle(in.re, in.im) * kDegree);
        return true;
    }
    if (in.rank != 1 && in.rank != 2)
        return false;
    set_real(out, as_real(in) >= 0 ? 0.0 : 180.0);
    return true;
}

bool element_db_magnitude(const ElementNumber &in, double *magnitude)
{
    if (in.rank == 3)
        *magnitude = aval_mag(in.re, in.im);
    else if (in.rank == 1 || in.rank == 2)
        *magnitude = std::fabs(as_real(in));
    else
        return false;
    *magnitude += KSL_epsilon_for_db_function;
    return *magnitude > 0;
}

double element_db(double magnitude, double r1, double r2) { return 20 * std::log10(magnitude) - 10 * std::log10(r1 / r2); }

bool element_db50(const ElementNumber &in, ElementNumber &out)
{
    double r;
    if (!element_db_magnitude(in, &r))
        return false;
    set_real(out, element_db(r, 50, 50));
    return true;
}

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
