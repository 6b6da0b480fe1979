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
    return v;
}

Value *bound(bool upper)
{
    AvalArrayData *a;
    Value *array = array_arg(&a);
    int32_t dimension;
    if (!array)
        return nullptr;
    Value *result = nullptr;
    if (arun_get_int_parm(1, &dimension)) {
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
    TYPE_DEFINITION *t = a->elementType;
    aval_free_value(array);
    const char *name = t == AvalInteger ? "integer" : t == AvalReal ? "real" : t == AvalComplex ? "complex" : nullptr;
    return name ? aval_create_string(name) : nullptr;
}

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
        TYPE_DEFINITION *t = name == "integer" || name == "int" || name == "long" ? AvalInteger
                             : name == "double" || name == "real"                  ? AvalReal
                             : name == "complex"                                   ? AvalComplex
                                                                                   : nullptr;
        if (!t)
            arun_parm_error(0, 1, "invalid array type");
        else
            result = aval_copy_array(array, t);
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
    if (arun_get_int_parm(1, &dimension) && arun_get_int_parm(2, &low)) {
        if (dimension < 1 || dimension > a->order)
            arun_parm_error(0, 1, "invalid array dimension");
        else {
            std::vector<int32_t> limits(a->limits, a->limits + 2 * a->order);
            int32_t *pair = &limits[2 * (size_t)(dimension - 1)];
            long long high = (long long)pair[1] + ((long long)low - pair[0]);
            if (high > INT32_MAX) {
                arun_parm_error(0, 2, "invalid array dimension");
            } else {
                pair[1] = (int32_t)high;
                pair[0] = low;
                result = aval_create_array(a->elementType, a->order, limits.data());
                AvalArrayData *r = aval_array_data(result);
                if (r)
                    std::memcpy(r->elements, a->elements, (size_t)aval_array_count(a) * (size_t)a->elementType->size);
            }
        }
    }
    aval_free_value(array);
    return result;
}

namespace {
// A copy of the array with dimension `d` (from 0) given the bounds low..high;
// elements whose positions exist in both arrays are kept, the others are zero.
Value *resized(const AvalArrayData *a, int d, int32_t low, int32_t high)
{
    std::vector<int32_t> limits(a->limits, a->limits + 2 * a->order);
    limits[2 * (size_t)d] = low;
    limits[2 * (size_t)d + 1] = high;
    Value *result = aval_create_array(a->elementType, a->order, limits.data());
    AvalArrayData *r = aval_array_data(result);
    if (!r)
        return nullptr;
    size_t size = (size_t)a->elementType->size;
    std::vector<int32_t> index(limits.size() / 2);
    for (size_t k = 0; k < index.size(); ++k)
        index[k] = limits[2 * k];
    for (long offset = 0; offset < aval_array_count(r); ++offset) {
        long from = 0;
        bool inside = true;
        for (int k = 0; k < a->order && inside; ++k) {
            int32_t lo = a->limits[2 * k], hi = a->limits[2 * k + 1];
            inside = index[(size_t)k] >= lo && index[(size_t)k] <= hi;
            from = from * (hi - lo + 1) + (index[(size_t)k] - lo);
        }
        if (inside)
            std::memcpy(static_cast<char *>(r->elements) + (size_t)offset * size,
                        static_cast<const char *>(a->elements) + (size_t)from * size, size);
        // The last dimension varies fastest.
        for (int k = a->order - 1; k >= 0; --k) {
            if (++index[(size_t)k] <= limits[2 * (size_t)k + 1])
                break;
            index[(size_t)k] = limits[2 * (size_t)k];
        }
    }
    return result;
}
} // namespace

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
            result = resized(a, dimension - 1, low, high);
    }
    aval_free_value(array);
    return result;
}
