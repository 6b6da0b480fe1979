// Element-wise calls: a built-in written for scalars, registered with the
// element-wise flag, is applied to every element when some of its arguments are
// arrays, and the results are gathered into an array of the same shape.
#include <cstring>
#include <vector>

#include "ksl/ksl_internal.h"
#include "qcl/aerr.h"

namespace {
ArunDatasetAutoloop datasetLoop = nullptr;

int numeric_rank(TYPE_DEFINITION *t) { return t == AvalInteger ? 1 : t == AvalReal ? 2 : t == AvalComplex ? 3 : 0; }

bool same_shape(const AvalArrayData *a, const AvalArrayData *b)
{
    return a->order == b->order && std::memcmp(a->limits, b->limits, sizeof(int32_t) * 2 * (size_t)a->order) == 0;
}

struct Arguments {
    std::vector<Value *> values;
    ~Arguments()
    {
        for (Value *v : values)
            aval_free_value(v);
    }
};

// One element's result: the function called with the elements at `offset` in
// place of the array arguments; null when the call failed or answered nothing.
Value *element_result(Value *function, const std::vector<Value *> &arguments, long offset)
{
    arun_push_temp(function);
    for (Value *argument : arguments) {
        if (AvalArrayData *a = aval_array_data(argument)) {
            Value *element = aval_array_element(a, offset);
            arun_push_temp(element);
            aval_free_value(element);
        } else
            arun_push_temp(argument);
    }
    if (!arun_call_op(18, (int)arguments.size() + 1)) {
        aerr_clear();
        return nullptr;
    }
    return arun_pop_temp();
}
} // namespace

void arun_install_dataset_autoloop(ArunDatasetAutoloop loop) { datasetLoop = loop; }

Value *arun_funct_autoloop(Value *function)
{
    Arguments arguments;
    const AvalArrayData *shape = nullptr;
    for (int i = 0; i < arun_num_parm(); ++i) {
        TYPE_DEFINITION *t;
        Value *v;
        if (!arun_get_parm(i, &t, &v)) {
            aerr_clear();
            return nullptr;
        }
        arguments.values.push_back(v);
        if (const AvalArrayData *a = aval_array_data(v)) {
            if (shape && !same_shape(shape, a))
                return nullptr;
            shape = a;
        }
    }
    if (!shape) {
        // Swept data goes to the dataset layer, which applies the function
        // at every element of every point.
        for (Value *v : arguments.values)
            if (datasetLoop && v && Avalzvvar && v->type == Avalzvvar)
                return datasetLoop(function, (int)arguments.values.size(), arguments.values.data());
        return nullptr;
    }
    long n = aval_array_count(shape);
    TYPE_DEFINITION *type = nullptr;
    Value *result = nullptr;
    // A later element of a wider type (a real after integers, a complex after
    // reals) widens the result, and the loop starts again in that type.
    for (long i = 0; i < n; ++i) {
        Value *element = element_result(function, arguments.values, i);
        int rank = numeric_rank(aval_type(element));
        if (!rank) {
            aval_free_value(element);
            aval_free_value(result);
            return nullptr;
        }
        if (type && rank > numeric_rank(type)) {
            aval_free_value(result);
            result = nullptr;
            type = element->type;
            aval_free_value(element);
            i = -1;
            continue;
        }
        if (!type)
            type = element->type;
        if (!result)
            result = aval_create_array(type, shape->order, shape->limits);
        if (!result || !aval_array_store(aval_array_data(result), i, element)) {
            aval_free_value(element);
            aval_free_value(result);
            return nullptr;
        }
        aval_free_value(element);
    }
    return result;
}
