// Arrays of integers, reals or complex numbers stored unboxed in one block
// (last index fastest), their slicing, element-wise arithmetic, matrix product
// and transpose; and the modifier values that stand for unresolved accesses.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ksl/ksl_internal.h"
#include "qcl/aerr.h"
#include "qcl/qcl.h"

namespace {
int element_size(const AvalArrayData *a) { return a->elementType->size; }

void array_free(void *data)
{
    auto *a = static_cast<AvalArrayData *>(data);
    std::free(a->limits);
    std::free(a->elements);
}

int array_user_clone(void *source, void *destination)
{
    auto *s = static_cast<AvalArrayData *>(source);
    auto *d = static_cast<AvalArrayData *>(destination);
    size_t limitBytes = sizeof(int32_t) * 2 * (size_t)s->order;
    size_t bytes = (size_t)aval_array_count(s) * (size_t)element_size(s);
    d->limits = static_cast<int32_t *>(std::malloc(limitBytes));
    d->elements = std::malloc(bytes ? bytes : 1);
    if (!d->limits || !d->elements)
        return 0;
    std::memcpy(d->limits, s->limits, limitBytes);
    std::memcpy(d->elements, s->elements, bytes);
    return 1;
}

int extent(const AvalArrayData *a, int d) { return a->limits[2 * d + 1] - a->limits[2 * d] + 1; }

bool is_star(Value *v) { return v && v->type == AvocMember && std::strcmp(avoc_member_name(v), "*") == 0; }

Value *array_get(Value *v, int count, AvalModEntry *entries)
{
    AvalArrayData *a = aval_array_data(v);
    if (!a) {
        arun_parm_error(327, 0, "array word reference expected");
        return nullptr;
    }
    if (count > a->order) {
        arun_parm_error(328, 0, "invalid array access");
        return nullptr;
    }
    int order = a->order;
    std::vector<std::vector<int>> positions((size_t)order);
    std::vector<int> kind((size_t)order, 0); // 0 none, 1 integer, 2 star/sequence/index array
    bool anySelecting = false, allStar = count > 0;
    for (int d = 0; d < order; ++d) {
        auto &p = positions[(size_t)d];
        if (d >= count) {
            for (int i = a->limits[2 * d]; i <= a->limits[2 * d + 1]; ++i)
                p.push_back(i);
            continue;
        }
        Value *access = entries[d].value;
        int32_t n, start, stop, step;
        // An index in parentheses indexes an array as one in brackets does.
        if (entries[d].kind != 0 && entries[d].kind != 3) {
            arun_parm_error(328, 0, "invalid array access");
            return nullptr;
        }
        if (aval_integer_value(access, &n)) {
            p.push_back(n);
            kind[(size_t)d] = 1;
            anySelecting = true;
            allStar = false;
        } else if (is_star(access)) {
            for (int i = a->limits[2 * d]; i <= a->limits[2 * d + 1]; ++i)
                p.push_back(i);
            kind[(size_t)d] = 2;
        } else if (aval_get_intseq_limits(access, &start, &stop, &step)) {
            // A zero step or one pointing away from the stop selects the start alone.
            // At most one position past the bounds is kept, for the check below to report.
            long i = start;
            do {
                p.push_back((int)i);
                if (i < a->limits[2 * d] || i > a->limits[2 * d + 1])
                    break;
                i += step;
            } while (step != 0 && (step > 0 ? i <= stop : i >= stop));
            kind[(size_t)d] = 2;
            anySelecting = true;
            allStar = false;
        } else if (AvalArrayData *index = aval_array_data(access); index && index->elementType == AvalInteger) {
            for (long i = 0; i < aval_array_count(index); ++i)
                p.push_back(static_cast<int32_t *>(index->elements)[i]);
            kind[(size_t)d] = 2;
            anySelecting = true;
            allStar = false;
        } else {
            arun_parm_error(328, 0, "invalid array access");
            return nullptr;
        }
        for (int position : p)
            if (position < a->limits[2 * d] || position > a->limits[2 * d + 1]) {
                arun_parm_error(329, d, "invalid array index");
                return nullptr;
            }
    }
    // Which dimensions the result keeps.
    std::vector<int> resultExtents;
    bool seenKept = false;
    int lastStar = -1;
    for (int d = 0; d < order; ++d) {
        bool keep = kind[(size_t)d] == 2 || (kind[(size_t)d] == 0 && (anySelecting || count == 0)) ||
                    (kind[(size_t)d] == 1 && seenKept);
        if (keep) {
            seenKept = true;
            resultExtents.push_back((int)positions[(size_t)d].size());
            if (kind[(size_t)d] == 2)
                lastStar = (int)resultExtents.size() - 1;
        }
    }
    if (allStar && count < order) {
        long folded = 1;
        for (int d = count; d < order; ++d)
            folded *= (long)positions[(size_t)d].size();
        resultExtents[(size_t)lastStar] *= (int)folded;
    }
    int size = element_size(a);
    std::vector<size_t> index((size_t)order, 0);
    auto offset_of = [&]() {
        long offset = 0;
        for (int d = 0; d < order; ++d)
            offset = offset * extent(a, d) + (positions[(size_t)d][index[(size_t)d]] - a->limits[2 * d]);
        return offset;
    };
    if (resultExtents.empty())
        return aval_array_element(a, offset_of());
    std::vector<int32_t> limits;
    for (int e : resultExtents) {
        limits.push_back(0);
        limits.push_back(e - 1);
    }
    Value *result = aval_create_array(a->elementType, (int)resultExtents.size(), limits.data());
    AvalArrayData *r = aval_array_data(result);
    if (!r)
        return nullptr;
    char *out = static_cast<char *>(r->elements);
    long total = aval_array_count(r);
    for (long k = 0; k < total; ++k) {
        std::memcpy(out + (size_t)k * size, static_cast<char *>(a->elements) + (size_t)offset_of() * size, (size_t)size);
        for (int d = order - 1; d >= 0; --d) {
            if (++index[(size_t)d] < positions[(size_t)d].size())
                break;
            index[(size_t)d] = 0;
        }
    }
    return result;
}

// Result of left code right for two scalars, through the scalar types.
Value *element_op(Value *left, int code, Value *right) { return aval_modify_value(left, 0, nullptr, code, right); }

TYPE_DEFINITION *common_type(TYPE_DEFINITION *x, TYPE_DEFINITION *y)
{
    auto rank = [](TYPE_DEFINITION *t) {
        return t == AvalBoolean ? 1 : t == AvalChar ? 2 : t == AvalInteger ? 3 : t == AvalReal ? 4 : t == AvalComplex ? 5 : 0;
    };
    int a = rank(x), b = rank(y);
    if (!a || !b)
        return nullptr;
    int m = std::max(std::max(a, b), 3);
    return m == 3 ? AvalInteger : m == 4 ? AvalReal : AvalComplex;
}

Value *matrix_product(AvalArrayData *l, AvalArrayData *r)
{
    bool ok = (r->order == 2 && extent(l, l->order - 1) == extent(r, 0)) ||
              (l->order == 2 && extent(l, 1) == 1 && r->order == 1) ||
              (l->order == 1 && r->order == 1 && aval_array_count(l) == 1);
    if (!ok) {
        arun_parm_error(334, 0, "mismatched or invalid operands for matrix multiply");
        return nullptr;
    }
    int rows = l->order == 2 ? extent(l, 0) : 1, inner = extent(l, l->order - 1);
    int columns = r->order == 2 ? extent(r, 1) : extent(r, 0);
    int32_t limits[4];
    Value *result;
    if (l->order == 2) {
        limits[0] = l->limits[0];
        limits[1] = l->limits[1];
        limits[2] = r->limits[2 * (r->order - 1)];
        limits[3] = r->limits[2 * (r->order - 1) + 1];
        result = aval_create_array(l->elementType, 2, limits);
    } else {
        limits[0] = 0;
        limits[1] = r->limits[2 * (r->order - 1) + 1];
        result = aval_create_array(l->elementType, 1, limits);
    }
    AvalArrayData *p = aval_array_data(result);
    if (!p)
        return nullptr;
    int rInner = r->order == 2 ? extent(r, 0) : 1;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns && j < aval_array_count(p); ++j) {
            Value *sum = nullptr;
            for (int k = 0; k < inner && k < rInner; ++k) {
                Value *x = aval_array_element(l, (long)i * inner + k);
                Value *y = aval_array_element(r, (long)k * columns + j);
                Value *term = element_op(x, 12, y);
                Value *next = sum ? element_op(sum, 10, term) : aval_dup_value(term);
                aval_free_value(sum);
                aval_free_value(term);
                aval_free_value(x);
                aval_free_value(y);
                sum = next;
            }
            aval_array_store(p, (long)i * columns + j, sum);
            aval_free_value(sum);
        }
    return result;
}

Value *array_modify(Value *v, int count, AvalModEntry *entries, int code, Value *operand)
{
    AvalArrayData *left = aval_array_data(v), *right = aval_array_data(operand);
    if (!left && !right) {
        arun_parm_error(327, 0, "array word reference expected");
        return nullptr;
    }
    if (code >= 4 && code <= 9) {
        arun_parm_error(330, 0, "invalid operation on arrays");
        return nullptr;
    }
    bool unary = code == 15 || code == 19 || code == 22 || code == 23;
    TYPE_DEFINITION *target = left ? left->elementType : aval_type(v);
    if (!unary) {
        TYPE_DEFINITION *other = right ? right->elementType : aval_type(operand);
        target = common_type(target, other);
        if (!target) {
            arun_parm_error(23, 1, "cannot convert to match operands");
            return nullptr;
        }
    }
    if (!left) {
        if (!((code >= 10 && code <= 14) || (code >= 26 && code <= 28))) {
            arun_parm_error(330, 0, "invalid operation on array");
            return nullptr;
        }
        Value *converted = aval_copy_array(operand, target);
        Value *result = aval_clone_value(converted);
        AvalArrayData *r = aval_array_data(result);
        for (long i = 0; r && i < aval_array_count(r); ++i) {
            Value *e = aval_array_element(r, i);
            Value *x = element_op(v, code, e);
            aval_array_store(r, i, x);
            aval_free_value(x);
            aval_free_value(e);
        }
        aval_free_value(converted);
        return result;
    }
    if (code == 25 && count > 0) {
        // Store into the selected part: integers address one element.
        Value *result = aval_clone_value(v);
        AvalArrayData *r = aval_array_data(result);
        long offset = 0;
        bool single = count == left->order;
        for (int d = 0; d < count && single; ++d) {
            int32_t n;
            if (!aval_integer_value(entries[d].value, &n)) {
                single = false;
                break;
            }
            if (n < left->limits[2 * d] || n > left->limits[2 * d + 1]) {
                arun_parm_error(329, d, "invalid array index");
                aval_free_value(result);
                return nullptr;
            }
            offset = offset * extent(left, d) + (n - left->limits[2 * d]);
        }
        if (!single) {
            arun_parm_error(328, 0, "invalid array access");
            aval_free_value(result);
            return nullptr;
        }
        if (!aval_array_store(r, offset, operand)) {
            arun_parm_error(23, 1, "cannot convert to match operands");
            aval_free_value(result);
            return nullptr;
        }
        return result;
    }
    if (right && code == 12)
        return matrix_product(left, right);
    if (right && !(code == 10 || code == 11 || (code >= 26 && code <= 28))) {
        arun_parm_error(330, 0, "invalid operation on arrays");
        return nullptr;
    }
    if (!right && !unary && !((code >= 10 && code <= 15) || (code >= 26 && code <= 28))) {
        arun_parm_error(330, 0, "invalid operation on arrays");
        return nullptr;
    }
    Value *l = aval_copy_array(v, target);
    Value *rConverted = right ? aval_copy_array(operand, target) : nullptr;
    AvalArrayData *la = aval_array_data(l), *ra = aval_array_data(rConverted);
    if (!la || (right && !ra)) {
        aval_free_value(l);
        aval_free_value(rConverted);
        arun_parm_error(23, 1, "cannot convert to match operands");
        return nullptr;
    }
    if (ra && (la->order != ra->order || !aval_equal_limits(la, ra, 0))) {
        aval_free_value(l);
        aval_free_value(rConverted);
        arun_parm_error(330, 0, "mismatched operands in array expression");
        return nullptr;
    }
    Value *result = aval_clone_value(l);
    AvalArrayData *out = aval_array_data(result);
    for (long i = 0; out && i < aval_array_count(out); ++i) {
        Value *x = aval_array_element(la, i);
        Value *y = ra ? aval_array_element(ra, i) : aval_dup_value(operand);
        Value *z = element_op(x, code, y);
        aval_array_store(out, i, z);
        aval_free_value(x);
        aval_free_value(y);
        aval_free_value(z);
    }
    aval_free_value(l);
    aval_free_value(rConverted);
    return result;
}

int array_query(Value *v, int method, void *answer)
{
    AvalArrayData *a = aval_array_data(v);
    switch (method) {
    case 0: *static_cast<TYPE_DEFINITION **>(answer) = AvalArray; return 1;
    case 1: case 6: *static_cast<TYPE_DEFINITION **>(answer) = a->elementType; return 1;
    case 2: *static_cast<int *>(answer) = a->order; return 1;
    case 3:
    case 4: {
        int n = *static_cast<int *>(answer);
        if (n < 1 || n > a->order)
            return 0;
        *static_cast<int *>(answer) = a->limits[2 * (n - 1) + (method == 4)];
        return 1;
    }
    case 5: *static_cast<int *>(answer) = (int)aval_array_count(a); return 1;
    }
    return 1;
}

// Modifier values: entry 0 is the base, the rest the accesses.
struct ModifierData {
    AvalModEntry *entries;
    int32_t count;
};
ModifierData *modifier_of(Value *v)
{
    return v && v->type == AvalModifier ? static_cast<ModifierData *>(aval_value_data(v)) : nullptr;
}

void modifier_free(void *data)
{
    auto *m = static_cast<ModifierData *>(data);
    for (int i = 0; i < m->count; ++i)
        aval_free_value(m->entries[i].value);
    std::free(m->entries);
}

Value *base_current(Value *base)
{
    TYPE_DEFINITION *t = aval_type(base);
    if (t->get)
        return t->get(base, 0, nullptr);
    return t->current(base, 0, nullptr);
}

// Inside an expression context names that are no interpreter words, and
// members of expressions and functions, are read by the dataset value type.
bool in_context() { return ArunExpressionContextActive && Avalzvvar && Avalzvvar->get; }

bool first_access_is_member(const ModifierData *m)
{
    return m->count > 1 && m->entries[1].value && m->entries[1].value->type == AvocMember;
}

// Calls a function value with the given accesses as its arguments, with
// dimension queues of its own; the result is a new reference or null.
Value *call_function(Value *function, int count, AvalModEntry *arguments)
{
    arun_push_DimQueue1();
    arun_push_DimQueue2();
    arun_push_temp(function);
    for (int i = 0; i < count; ++i)
        arun_push_temp(arguments[i].value);
    Value *result = arun_call_op(18, count + 1) ? arun_pop_temp() : nullptr;
    arun_pop_DimQueue1();
    arun_pop_DimQueue2();
    return result;
}

bool has_call_access(const ModifierData *m)
{
    for (int i = 1; i < m->count; ++i)
        if (m->entries[i].kind == kCallAccess)
            return true;
    return false;
}

// Resolves an access path in which a call's result takes further accesses,
// as in f(1)[0]: each call access calls the value reached so far (a value that
// is not a function is indexed by the arguments instead, as a word's argument
// list indexes a list), and each run of other accesses goes to the get of the
// value reached.
Value *chained_get(Value *current, int count, AvalModEntry *entries)
{
    Value *reached = aval_dup_value(current);
    for (int i = 0; i < count && reached;) {
        Value *next = nullptr;
        int step = 1;
        if (entries[i].kind == kCallAccess) {
            ModifierData *arguments = modifier_of(entries[i].value);
            if (reached->type == AprgFunction)
                next = call_function(reached, arguments->count, arguments->entries);
            else if (reached->type->get)
                next = reached->type->get(reached, arguments->count, arguments->entries);
            else
                arun_parm_error(310, 0, "function value not executable");
        } else {
            while (i + step < count && entries[i + step].kind != kCallAccess)
                ++step;
            if (reached->type->get)
                next = reached->type->get(reached, step, entries + i);
            else
                arun_parm_error(336, 0, "invalid field access");
        }
        aval_free_value(reached);
        reached = AerrFlag ? (aval_free_value(next), nullptr) : next;
        i += step;
    }
    return reached;
}

Value *modifier_get(Value *v, int, AvalModEntry *)
{
    ModifierData *m = modifier_of(v);
    Value *base = m->entries[0].value;
    int accesses = m->count - 1;
    if (!base || (!base->type->get && !base->type->current)) {
        if (in_context() && base && base->type == AvalString)
            return Avalzvvar->get(base, accesses, m->entries + 1);
        arun_parm_error(311, 0, "word reference expected");
        return nullptr;
    }
    if (base->flags & kFlagUndefined) {
        if (in_context())
            return Avalzvvar->get(base, accesses, m->entries + 1);
        arun_parm_error(321, 0, "word undefined");
        return nullptr;
    }
    Value *current = base_current(base);
    if (!current) {
        arun_parm_error(50, 0, "failure to initialize word");
        return nullptr;
    }
    Value *result = nullptr;
    bool dataset = in_context() &&
                   (current->type == AvalString ||
                    ((current->type == AprgFunction || std::strcmp(aval_type_name(current->type), "expression") == 0) &&
                     first_access_is_member(m)));
    if (dataset) {
        result = Avalzvvar->get(current, accesses, m->entries + 1);
    } else if (has_call_access(m)) {
        result = chained_get(current, accesses, m->entries + 1);
    } else if (current->type == AprgFunction) {
        bool ok = true;
        for (int i = 1; i < m->count && ok; ++i) {
            if (m->entries[i].kind != 3) {
                arun_parm_error(0, 0, "invalid parameter syntax");
                ok = false;
            }
        }
        if (ok)
            result = call_function(current, accesses, m->entries + 1);
    } else if (current->type->get) {
        result = current->type->get(current, accesses, m->entries + 1);
    } else {
        arun_parm_error(336, 0, "invalid field access");
    }
    aval_free_value(current);
    return result;
}

int modifier_put(Value *v, Value *newValue)
{
    ModifierData *m = modifier_of(v);
    Value *base = m->entries[0].value;
    if (!base || (!base->type->get && !base->type->current)) {
        if (in_context() && base && base->type == AvalString && Avalzvvar->modify) {
            Value *changed = Avalzvvar->modify(base, m->count - 1, m->entries + 1, 25, newValue);
            aval_free_value(changed);
            return changed != nullptr;
        }
        arun_parm_error(311, 0, "word reference expected");
        return 0;
    }
    if (base->flags & kFlagUndefined) {
        arun_parm_error(321, 0, "word undefined");
        return 0;
    }
    Value *current = base_current(base);
    if (!current) {
        arun_parm_error(50, 0, "failure to initialize word");
        return 0;
    }
    if (in_context() && current->type == AvalString && Avalzvvar->modify) {
        Value *changed = Avalzvvar->modify(current, m->count - 1, m->entries + 1, 25, newValue);
        aval_free_value(changed);
        aval_free_value(current);
        return changed != nullptr;
    }
    if (!current->type->modify || !base->type->put) {
        aval_free_value(current);
        arun_parm_error(333, 0, "cannot modify word");
        return 0;
    }
    Value *whole = current->type->modify(current, m->count - 1, m->entries + 1, 25, newValue);
    int ok = whole ? base->type->put(base, whole) : 0;
    aval_free_value(whole);
    aval_free_value(current);
    return ok;
}
} // namespace

void aval_array_initialize()
{
    AvalArray = aval_new_type("array", sizeof(AvalArrayData));
    AvalArray->free = array_free;
    AvalArray->user_clone = array_user_clone;
    AvalArray->get = array_get;
    AvalArray->modify = array_modify;
    AvalArray->query = array_query;
}

void aval_modifier_initialize()
{
    AvalModifier = aval_new_type("modifier", sizeof(ModifierData));
    AvalModifier->free = modifier_free;
    AvalModifier->get = modifier_get;
    AvalModifier->put = modifier_put;
}

AvalArrayData *aval_array_data(Value *v)
{
    return v && v->type == AvalArray ? static_cast<AvalArrayData *>(aval_value_data(v)) : nullptr;
}

long aval_array_count(const AvalArrayData *a)
{
    long n = 1;
    for (int d = 0; d < a->order; ++d)
        n *= extent(a, d);
    return n;
}

Value *aval_create_array(TYPE_DEFINITION *elementType, int order, const int32_t *limits)
{
    if (!elementType || elementType->size <= 0) {
        arun_parm_error(332, 0, "cannot determine array element size");
        return nullptr;
    }
    long count = 1;
    for (int d = 0; d < order; ++d) {
        long e = (long)limits[2 * d + 1] - limits[2 * d] + 1;
        if (e < 1 || count > 100000000L / e)
            return nullptr;
        count *= e;
    }
    AvalArrayData data{elementType, order, nullptr, nullptr};
    data.limits = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * 2 * (size_t)order));
    data.elements = std::calloc((size_t)count, (size_t)elementType->size);
    if (!data.limits || !data.elements) {
        std::free(data.limits);
        std::free(data.elements);
        return nullptr;
    }
    std::memcpy(data.limits, limits, sizeof(int32_t) * 2 * (size_t)order);
    return aval_allocf_value(AvalArray, &data);
}

Value *aval_array_element(const AvalArrayData *a, long offset)
{
    const char *p = static_cast<const char *>(a->elements) + (size_t)offset * element_size(a);
    if (a->elementType == AvalInteger)
        return aval_create_raw_integer(*reinterpret_cast<const int32_t *>(p));
    return aval_allocf_value(a->elementType, p);
}

int aval_array_store(AvalArrayData *a, long offset, Value *element)
{
    Value *converted = aval_copy_value(element, a->elementType);
    if (!converted)
        return 0;
    std::memcpy(static_cast<char *>(a->elements) + (size_t)offset * element_size(a), aval_value_data(converted),
                (size_t)element_size(a));
    aval_free_value(converted);
    return 1;
}

Value *aval_copy_array(Value *array, TYPE_DEFINITION *elementType)
{
    AvalArrayData *a = aval_array_data(array);
    if (!a)
        return nullptr;
    if (a->elementType == elementType)
        return aval_dup_value(array);
    Value *result = aval_create_array(elementType, a->order, a->limits);
    AvalArrayData *r = aval_array_data(result);
    for (long i = 0; r && i < aval_array_count(a); ++i) {
        Value *e = aval_array_element(a, i);
        int ok = aval_array_store(r, i, e);
        aval_free_value(e);
        if (!ok) {
            aval_free_value(result);
            return nullptr;
        }
    }
    return result;
}

Value *aval_transpose_array(Value *array)
{
    AvalArrayData *a = aval_array_data(array);
    if (!a || a->order > 2)
        return nullptr;
    int32_t limits[4];
    int rows, columns;
    if (a->order == 2) {
        limits[0] = a->limits[2];
        limits[1] = a->limits[3];
        limits[2] = a->limits[0];
        limits[3] = a->limits[1];
        rows = extent(a, 1);
        columns = extent(a, 0);
    } else {
        limits[0] = a->limits[0];
        limits[1] = a->limits[1];
        limits[2] = 0;
        limits[3] = 0;
        rows = extent(a, 0);
        columns = 1;
    }
    // A single row collapses into a vector over its second dimension.
    bool vector = limits[0] == limits[1];
    Value *result = vector ? aval_create_array(a->elementType, 1, limits + 2) : aval_create_array(a->elementType, 2, limits);
    AvalArrayData *r = aval_array_data(result);
    int size = element_size(a);
    for (int i = 0; r && i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            char *to = static_cast<char *>(r->elements) + ((size_t)i * columns + j) * size;
            const char *from = static_cast<char *>(a->elements) + ((size_t)j * rows + i) * size;
            std::memcpy(to, from, (size_t)size);
            if (a->elementType == AvalComplex)
                reinterpret_cast<double *>(to)[1] = 0.0 - reinterpret_cast<double *>(to)[1];
        }
    return result;
}

int aval_equal_limits(const AvalArrayData *a, const AvalArrayData *b, int skipOuter)
{
    if (a->order - skipOuter != b->order)
        return 0;
    for (int d = 0; d < b->order; ++d)
        if (extent(a, d + skipOuter) != extent(b, d))
            return 0;
    return 1;
}

void aval_identify_array(Value *array, void (*append)(void *, Value *), void (*text)(void *, const char *),
                         void *context)
{
    AvalArrayData *a = aval_array_data(array);
    long total = aval_array_count(a);
    std::vector<int> index((size_t)a->order, 0);
    // Braces open for every dimension whose index starts at 0 and close when it ends.
    for (long k = 0; k < total; ++k) {
        for (int d = 0; d < a->order; ++d) {
            bool opens = true;
            for (int e = d; e < a->order; ++e)
                opens = opens && index[(size_t)e] == 0;
            if (opens)
                text(context, "{");
        }
        Value *e = aval_array_element(a, k);
        append(context, e);
        aval_free_value(e);
        int d = a->order - 1;
        for (; d >= 0; --d) {
            if (++index[(size_t)d] < extent(a, d))
                break;
            index[(size_t)d] = 0;
            text(context, "}");
        }
        if (d >= 0)
            text(context, ",");
    }
}

Value *aval_create_modifier_list(Value *base, int count, AvalModEntry *entries)
{
    ModifierData data;
    data.count = count + 1;
    data.entries = static_cast<AvalModEntry *>(std::calloc((size_t)count + 1, sizeof(AvalModEntry)));
    data.entries[0] = {0, aval_dup_value(base)};
    for (int i = 0; i < count; ++i)
        data.entries[i + 1] = entries[i];
    return aval_allocf_value(AvalModifier, &data);
}

Value *aval_create_modifier(int count, int kind)
{
    std::vector<Value *> operands((size_t)count);
    for (int i = count - 1; i >= 0; --i) {
        TYPE_DEFINITION *t;
        if (!arun_get_temp_parm(i, &t, &operands[(size_t)i], 0)) {
            for (int j = i + 1; j < count; ++j)
                aval_free_value(operands[(size_t)j]);
            return nullptr;
        }
    }
    std::vector<AvalModEntry> entries;
    bool afterCall = false;
    for (int i = 0; i < count; ++i) {
        Value *operand = operands[(size_t)i];
        if (ModifierData *m = modifier_of(operand); m && kind == 0 && afterCall && !aval_ends_in_call_access(operand)) {
            // An argument list behind a call's result and other accesses, as in
            // f(1)[0](5): whether the element is called or indexed is known only
            // when the path is read, so it stays one call access.
            entries.push_back({kCallAccess, operand});
        } else if (m) {
            for (int j = 0; j < m->count; ++j) {
                entries.push_back({m->entries[j].kind, aval_dup_value(m->entries[j].value)});
                afterCall = afterCall || m->entries[j].kind == kCallAccess;
            }
            aval_free_value(operand);
        } else {
            entries.push_back({kind, operand});
        }
    }
    ModifierData data;
    data.count = (int32_t)entries.size();
    data.entries = static_cast<AvalModEntry *>(std::malloc(sizeof(AvalModEntry) * entries.size()));
    if (data.count > 0) {
        // An empty list (a call without arguments) copies nothing.
        std::memcpy(data.entries, entries.data(), sizeof(AvalModEntry) * entries.size());
        // The head of an access path is its base; an argument list keeps the
        // kind of its first entry, so that x[1](2, 1) tells its leaf indices
        // from its sweep indices.
        if (kind == 0)
            data.entries[0].kind = 0;
    }
    return aval_allocf_value(AvalModifier, &data);
}

Value *aval_create_call_access(int count)
{
    Value *arguments = aval_create_modifier(count, 3);
    if (!arguments)
        return nullptr;
    ModifierData data;
    data.count = 1;
    data.entries = static_cast<AvalModEntry *>(std::malloc(sizeof(AvalModEntry)));
    data.entries[0] = {kCallAccess, arguments};
    return aval_allocf_value(AvalModifier, &data);
}

int aval_ends_in_call_access(Value *v)
{
    ModifierData *m = modifier_of(v);
    return m && m->count > 0 && m->entries[m->count - 1].kind == kCallAccess;
}

Value *aval_convert_array(Value *array, TYPE_DEFINITION *elementType)
{
    AvalArrayData *a = aval_array_data(array);
    if (!a)
        return nullptr;
    if (a->elementType != elementType)
        return aval_copy_array(array, elementType);
    // The same element type: a copy of its own, so the caller may change it.
    Value *result = aval_create_array(elementType, a->order, a->limits);
    if (AvalArrayData *r = aval_array_data(result))
        std::memcpy(r->elements, a->elements, (size_t)aval_array_count(a) * (size_t)elementType->size);
    return result;
}

Value *aval_offset_array(Value *array, int n, int32_t newMin)
{
    AvalArrayData *a = aval_array_data(array);
    if (!a || n < 1 || n > a->order)
        return nullptr;
    std::vector<int32_t> limits(a->limits, a->limits + 2 * a->order);
    int32_t *pair = &limits[2 * (size_t)(n - 1)];
    long long high = (long long)pair[1] + ((long long)newMin - pair[0]);
    if (high > INT32_MAX || high < INT32_MIN)
        return nullptr;
    pair[1] = (int32_t)high;
    pair[0] = newMin;
    Value *result = aval_create_array(a->elementType, a->order, limits.data());
    if (AvalArrayData *r = aval_array_data(result))
        std::memcpy(r->elements, a->elements, (size_t)aval_array_count(a) * (size_t)a->elementType->size);
    return result;
}

Value *aval_resize_array(Value *array, int n, int32_t newMin, int32_t newMax)
{
    AvalArrayData *a = aval_array_data(array);
    if (newMax < newMin) {
        arun_parm_error(342, 0, "indices in resize must be in ascending order");
        return nullptr;
    }
    if (!a || n < 1 || n > a->order)
        return nullptr;
    std::vector<int32_t> limits(a->limits, a->limits + 2 * a->order);
    limits[2 * (size_t)(n - 1)] = newMin;
    limits[2 * (size_t)(n - 1) + 1] = newMax;
    Value *result = aval_create_array(a->elementType, a->order, limits.data());
    AvalArrayData *r = aval_array_data(result);
    if (!r)
        return nullptr;
    // Positions that exist in both arrays keep their elements; the others stay
    // as the block was allocated (zero).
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
            from = from * ((long)hi - lo + 1) + (index[(size_t)k] - lo);
        }
        if (inside)
            std::memcpy(static_cast<char *>(r->elements) + (size_t)offset * size,
                        static_cast<const char *>(a->elements) + (size_t)from * size, size);
        for (int k = a->order - 1; k >= 0; --k) {
            if (++index[(size_t)k] <= limits[2 * (size_t)k + 1])
                break;
            index[(size_t)k] = limits[2 * (size_t)k];
        }
    }
    return result;
}

int aval_is_array(Value *v) { return aval_array_data(v) != nullptr; }
TYPE_DEFINITION *aval_array_type(Value *v) { return aval_array_data(v) ? aval_array_data(v)->elementType : nullptr; }
void *aval_get_array_data(Value *v) { return aval_array_data(v) ? aval_array_data(v)->elements : nullptr; }
int aval_get_array_order(Value *v) { return aval_array_data(v) ? aval_array_data(v)->order : 0; }

int aval_get_array_dim_min(Value *v, int n)
{
    AvalArrayData *a = aval_array_data(v);
    return a && n >= 1 && n <= a->order ? a->limits[2 * (n - 1)] : 0;
}

int aval_get_array_dim_max(Value *v, int n)
{
    AvalArrayData *a = aval_array_data(v);
    return a && n >= 1 && n <= a->order ? a->limits[2 * (n - 1) + 1] : 0;
}

int32_t *aval_array_size(Value *v)
{
    AvalArrayData *a = aval_array_data(v);
    if (!a)
        return nullptr;
    auto *extents = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * (size_t)std::max(a->order, 1)));
    for (int d = 0; extents && d < a->order; ++d)
        extents[d] = a->limits[2 * d + 1] - a->limits[2 * d] + 1;
    return extents;
}

void *aval_get_array_elem(Value *v, const int32_t *positions)
{
    AvalArrayData *a = aval_array_data(v);
    if (!a || !positions)
        return nullptr;
    long offset = 0;
    for (int d = 0; d < a->order; ++d) {
        int32_t lo = a->limits[2 * d], hi = a->limits[2 * d + 1];
        if (positions[d] < lo || positions[d] > hi) {
            arun_parm_error(329, d, "invalid array index");
            return nullptr;
        }
        offset = offset * ((long)hi - lo + 1) + (positions[d] - lo);
    }
    return static_cast<char *>(a->elements) + (size_t)offset * (size_t)a->elementType->size;
}

Value *aval_put_array_elem(Value *array, Value *element, int count, const int32_t *positions)
{
    if (!aval_array_data(array) || count < 0)
        return nullptr;
    std::vector<AvalModEntry> accesses((size_t)count);
    for (int k = 0; k < count; ++k)
        accesses[(size_t)k] = {0, aval_create_raw_integer(positions[k])};
    Value *result = aval_modify_value(array, count, accesses.data(), 25, element);
    for (AvalModEntry &access : accesses)
        aval_free_value(access.value);
    return result;
}

int32_t *aval_create_limits(int order, ...)
{
    auto *limits = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * 2 * (size_t)std::max(order, 1)));
    va_list pairs;
    va_start(pairs, order);
    for (int k = 0; k < 2 * order; ++k) {
        int32_t bound = (int32_t)va_arg(pairs, int);
        if (limits)
            limits[k] = bound;
    }
    va_end(pairs);
    return limits;
}

int aval_setup_indices(Value *v, int order, int32_t **firsts, int32_t **lasts, int32_t **current)
{
    *firsts = *lasts = *current = nullptr;
    if (order < 1 || !v || !v->type->query)
        return 0;
    size_t bytes = sizeof(int32_t) * (size_t)order;
    *firsts = static_cast<int32_t *>(std::malloc(bytes));
    *lasts = static_cast<int32_t *>(std::malloc(bytes));
    *current = static_cast<int32_t *>(std::malloc(bytes));
    bool ok = *firsts && *lasts && *current;
    for (int d = 0; ok && d < order; ++d) {
        int low = d + 1, high = d + 1;
        ok = aval_query_method(v, 3, &low) && aval_query_method(v, 4, &high);
        (*firsts)[d] = low;
        (*lasts)[d] = high;
        (*current)[d] = low;
    }
    if (!ok) {
        std::free(*firsts);
        std::free(*lasts);
        std::free(*current);
        *firsts = *lasts = *current = nullptr;
    }
    return ok;
}

int aval_increment_indices(int order, const int32_t *firsts, const int32_t *lasts, int32_t *current)
{
    for (int d = order - 1; d >= 0; --d) {
        if (current[d] < lasts[d]) {
            ++current[d];
            return 1;
        }
        current[d] = firsts[d];
    }
    return 0;
}
