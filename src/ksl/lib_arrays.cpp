// Array words of the base vocabulary: element type and conversion, sizes and
// bounds of each dimension, and moving a dimension's bounds.
#include <cstring>
#include <string>
#include <vector>

#include "ksl/library.h"
#include "qcl/aerr.h"

namespace {
// Argument 0 as an array (a new reference), or null after a parameter error.
Value *array_arg(AvalArrayData **data)
{
    TYPE_DEFINITION *t;
    Value *v;
    if (!arun_get_parm(0, &t, &v))
        return nullptr;
    *data = aval_array_data(v);
    if (!*data) {
        aval_free_value(v);
        arun_parm_error(304, 0, "wrong parameter type");
        return nullptr;
    }
    // The caller now owns this reference and has to release it on each of its return paths. *data
    // belongs to the value, so it is used only before that release.
    return v;
}

// Serves both bound words: the limits hold a (low, high) pair per dimension, so the upper bound of
// dimension 2 is limits[2 * 1 + 1], the fourth entry.
Value *bound(bool upper)
{
    AvalArrayData *a;
    Value *array = array_arg(&a);
    int32_t dimension;
    if (!array)
        return nullptr;
    Value *result = nullptr;
    if (arun_get_int_parm(1, &dimension)) {
        // Dimension 0 is let through and answers 0 without reading the limits, which have no pair
        // for it.
        if (dimension < 0 || dimension > a->order)
            arun_parm_error(335, 1, "invalid array dimension");
        else
            result = aval_create_raw_integer(dimension == 0 ? 0 : a->limits[2 * (dimension - 1) + (upper ? 1 : 0)]);
    }
    aval_free_value(array);
    return result;
}
} // namespace

Value *afnlib_array_lowerBound() { return bound(false); }
Value *afnlib_array_upperBound() { return bound(true); }

Value *afnlib_array_type()
{
    AvalArrayData *a;
    Value *array = array_arg(&a);
    if (!array)
        return nullptr;
    // The element type is taken out before the release, because the array data may be gone
    // afterwards.
    TYPE_DEFINITION *t = a->elementType;
    aval_free_value(array);
    const char *name = t == AvalInteger ? "integer" : t == AvalReal ? "real" : t == AvalComplex ? "complex" : nullptr;
    return name ? aval_create_string(name) : nullptr;
}

// An array of order 0 or 1 answers its element count as a plain integer. Higher orders answer an
// integer array indexed from 0 with one extent per dimension: limits 0..2 and 1..4 give 3 and 4.
Value *afnlib_array_size()
{
    AvalArrayData *a;
    Value *array = array_arg(&a);
    if (!array)
        return nullptr;
    Value *result;
    if (a->order <= 1)
        result = aval_create_raw_integer((int32_t)aval_array_count(a));
    else {
        int32_t limits[2] = {0, a->order - 1};
        result = aval_create_array(AvalInteger, 1, limits);
        AvalArrayData *r = aval_array_data(result);
        // When the result could not be created, r is null, the loop is skipped and null is
        // returned after the argument is released.
        for (int d = 0; r && d < a->order; ++d) {
            Value *n = aval_create_raw_integer(a->limits[2 * d + 1] - a->limits[2 * d] + 1);
            aval_array_store(r, d, n);
            aval_free_value(n);
        }
    }
    aval_free_value(array);
    return result;
}

Value *afnlib_convert_array()
{
    AvalArrayData *a;
    Value *array = array_arg(&a);
    if (!array)
        return nullptr;
    std::string name;
    Value *result = nullptr;
    if (afnlib_string_arg(1, name)) {
        // The names are matched exactly, so case matters.
        TYPE_DEFINITION *t = name == "integer" || name == "int" || name == "long" ? AvalInteger
                             : name == "double" || name == "real"                  ? AvalReal
                             : name == "complex"                                   ? AvalComplex
                                                                                   : nullptr;
        if (!t)
            arun_parm_error(0, 1, "invalid array type");
        else
            result = aval_convert_array(array, t);
    }
    aval_free_value(array);
    return result;
}

Value *afnlib_offset_array()
{
    AvalArrayData *a;
    Value *array = array_arg(&a);
    if (!array)
        return nullptr;
    int32_t dimension, low;
    Value *result = nullptr;
    // Parameters are read left to right and reading stops at the first failure, so the range
    // checks see only values that were set.
    if (arun_get_int_parm(1, &dimension) && arun_get_int_parm(2, &low)) {
        // With the dimension checked first, a null from aval_offset_array is blamed on the new
        // lower bound: moving 1..5 to 0 gives 0..4, but an upper bound beyond 32 bits is refused.
        if (dimension < 1 || dimension > a->order)
            arun_parm_error(0, 1, "invalid array dimension");
        else if (!(result = aval_offset_array(array, dimension, low)))
            arun_parm_error(0, 2, "invalid array dimension");
    }
    aval_free_value(array);
    return result;
}

// Bounds may be equal, leaving one position. Resizing 0..4 to 2..6 keeps the elements at 2, 3 and
// 4 and puts zeros at 5 and 6.
Value *afnlib_resize_array()
{
    AvalArrayData *a;
    Value *array = array_arg(&a);
    if (!array)
        return nullptr;
    int32_t dimension, low, high;
    Value *result = nullptr;
    if (arun_get_int_parm(1, &dimension) && arun_get_int_parm(2, &low) && arun_get_int_parm(3, &high)) {
        if (dimension < 1 || dimension > a->order)
            arun_parm_error(335, 1, "invalid array dimension");
        else if (high < low)
            arun_parm_error(342, 3, "indices in resize must be in ascending order");
        else
            result = aval_resize_array(array, dimension, low, high);
    }
    aval_free_value(array);
    return result;
}
