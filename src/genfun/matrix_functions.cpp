// The matrix words of the dataset function library: "inverse" and
// "transpose" of the leaf matrix at every sweep point, and the unswept
// Integer constructors "identity", "ones" and "zeros".
#include <climits>

#include "genfun/accessors.h"
#include "genfun/functions.h"
#include "genfun/matrix_functions.h"
#include "genfun/operators.h"

namespace {
// Declared ahead because the descriptors below take the entries' addresses, while the entries'
// bodies in turn use the descriptors.
VALUE_HEADER *inverse_entry();
VALUE_HEADER *transpose_entry();
VALUE_HEADER *identity_entry();
VALUE_HEADER *ones_entry();
VALUE_HEADER *zeros_entry();

const KSLfunctionDesc inverseDesc("inverse", 1, 1, inverse_entry);
const KSLfunctionDesc transposeDesc("transpose", 1, 1, transpose_entry);
const KSLfunctionDesc identityDesc("identity", 1, 2, identity_entry);
const KSLfunctionDesc onesDesc("ones", 1, 2, ones_entry);
const KSLfunctionDesc zerosDesc("zeros", 1, 2, zeros_entry);
const KSLfunctionArgumentDesc dataArg(0, "data", 0);
// The first number is the argument's position, the same index that get_value and arg_specified are
// given below.
const KSLfunctionArgumentDesc rowsArg(0, "matrix rows", 0);
const KSLfunctionArgumentDesc columnsArg(1, "matrix columns", 1);

enum class MatrixFun { Inverse, Transpose, Identity, Ones, Zeros };

// Every value other than Inverse takes the transpose branch, so a new one-argument word needs a
// branch of its own here.
VALUE_HEADER *with_one_arg(const KSLfunctionDesc &desc, MatrixFun which)
{
    KSLStackInterface stack(&desc);
    // A constructor returns nothing, so its failure is read from this static flag before any
    // argument is fetched.
    if (KSLStackInterface::error_occured)
        return nullptr;
    _KSLzvvar *v = fetch_numeric_data(stack, dataArg, false);
    if (!v)
        return nullptr;
    _KSLzvvar *result = which == MatrixFun::Inverse ? do_matrix_inverse(aexpr_dm(), v, desc.name)
                                                    : do_matrix_transpose(aexpr_dm(), v, desc.name);
    return return_kslzvvar_to_ksl(result, 1, 1);
}

// One argument gives a square matrix, two a rectangular one: identity(3) is 3 x 3, ones(2, 3) has
// 2 rows and 3 columns.
VALUE_HEADER *with_rows_and_columns(const KSLfunctionDesc &desc, MatrixFun which)
{
    KSLStackInterface stack(&desc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&rowsArg);
    stack.arg_set(&columnsArg);
    int rows = 0, columns = 0;
    if (!stack.get_value(0, rows))
        return nullptr;
    if (rows <= 0) {
        desc.ERROR_param_must_be_pos(rowsArg);
        return nullptr;
    }
    columns = rows;
    if (stack.arg_specified(1)) {
        if (!stack.get_value(1, columns))
            return nullptr;
        // A matrix needs at least one column.
        if (columns <= 0) {
            desc.ERROR_param_must_be_pos(columnsArg);
            return nullptr;
        }
    }
    // The product is formed in long long because 65536 x 65536 would overflow an int. The bound
    // keeps the elements' total byte size within INT_MAX: with 8-byte elements the limit is
    // 268435455, so 16384 x 16384 is refused by one element.
    if ((long long)rows * columns > INT_MAX / (long long)sizeof(ZVdataElement)) {
        // The error points at the larger dimension, and at the rows when both are equal.
        desc.function_error("matrix too large", columns > rows ? columnsArg : rowsArg);
        return nullptr;
    }
    _KSLzvvar *result = build_constant_matrix(rows, columns, which == MatrixFun::Identity ? 2
                                                           : which == MatrixFun::Ones   ? 1
                                                                                        : 0);
    if (!result) {
        desc.ERROR_result_null();
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 1, 1);
}

VALUE_HEADER *inverse_entry() { return with_one_arg(inverseDesc, MatrixFun::Inverse); }
VALUE_HEADER *transpose_entry() { return with_one_arg(transposeDesc, MatrixFun::Transpose); }
VALUE_HEADER *identity_entry() { return with_rows_and_columns(identityDesc, MatrixFun::Identity); }
VALUE_HEADER *ones_entry() { return with_rows_and_columns(onesDesc, MatrixFun::Ones); }
VALUE_HEADER *zeros_entry() { return with_rows_and_columns(zerosDesc, MatrixFun::Zeros); }
} // namespace

_KSLzvvar *build_constant_matrix(int rows, int columns, int fill)
{
    _KSLzvvar *v = create_kslzvvar_matrix(aexpr_dm(), ZV_INTEGER, rows, columns);
    if (!v || !v->var->top_node)
        return nullptr;
    ZVdataNode *top = v->var->top_node;
    // Elements are written only between start and end of a change; when it cannot start, the new
    // matrix is deleted here, as the caller gets just null.
    if (!ZVvar_start_change(top)) {
        delete_kslzvvar(v);
        return nullptr;
    }
    IntMatElem e(v);
    e.set_current_node(top);
    e[0];
    // For fill 2 with 2 rows and 3 columns this writes 1 0 0 and 0 1 0.
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < columns; ++k)
            e(i, k) = fill == 2 ? (i == k ? 1 : 0) : fill;
    ZVvar_end_change(top);
    return v;
}

// Callers outside reach the file-local entries through this table by position, so its order must
// match the one the header states.
VALUE_HEADER *(*const genfun_matrix_entries[5])() = {inverse_entry, transpose_entry, identity_entry, ones_entry,
                                                      zeros_entry};
