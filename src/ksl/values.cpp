// Values of the extension language: cell pools, the type registry, the generic
// reference-counted operations, the scalar types with their conversions and
// arithmetic, strings, lists, sequences, comparison and source-text rendering.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ksl/element_kernels.h"
#include "ksl/ksl_internal.h"
#include "qcl/aerr.h"
#include "qcl/qcl.h"

// Keeps the values of the extension language as reference-counted cells and reaches type-specific
// behaviour through function pointers in each value's type record. Creation normally goes through
// the type's alloc hook to general_alloc, which takes a cell from one of seven pools or from
// malloc; aval_free_value leads back to the same pool once the last reference is gone. Converting,
// cloning and modifying first pick a hook and then apply shared rules for ownership.
// aval_initialize has to run first, because it creates the types, the pools and the static cells
// that the creating functions hand out. Pools, type registry and the queue of lists to free are
// shared globals, used without locks.
TYPE_DEFINITION *AvalInteger, *AvalChar, *AvalBoolean, *AvalReal, *AvalComplex, *AvalString, *AvalList, *AvalIntSeq,
    *AvalRealSeq, *AvalArray, *AvalModifier, *AvalFile;
Value *AvalTrue, *AvalFalse, *VadidaPC, *AvalHugeReal, *AvalTinyReal, *AvalPI, *AvalEuler, *AvalLn10, *AvalEps0,
    *AvalMu0, *AvalQelectron, *AvalBoltzmann, *AvalPlanck, *AvalC0;
// Bytes held by values too big for the pools, header included: a payload of 300 bytes adds 316
// here and takes the same 316 off when it is released.
long largeAllocCount = 0;

namespace {
constexpr int kHeader = 16;
// Payload sizes in ascending order; pool_index returns positions in this table, so the two have to
// change together. The header is added when aval_initialize sets up the pools.
constexpr int kPoolSizes[7] = {4, 8, 16, 32, 64, 128, 256};
constexpr int kPoolCells[7] = {341, 256, 170, 102, 56, 30, 15};
FixedAllocator pools[7];
std::vector<TYPE_DEFINITION *> typeDict;
bool initialised = false;

// Storage for a value that lives as long as the program. Sixteen payload bytes follow the header,
// and make_static does not check that the data it copies fits in them.
struct StaticCell {
    alignas(16) unsigned char bytes[kHeader + 16];
};
StaticCell integerCells[100], charCells[128], boolCells[3], realCells[11];

// Maps a payload size to the smallest pool that holds it, or -1 for malloc. A size of 20 gives k =
// 27 / 8 = 3, hence pool 3 with 32 bytes; 256 gives k = 32 and pool 6, while 257 gives k = 33 and
// no pool. Allocation and release both call this with the size, so a value must report the same
// size class for its whole life.
int pool_index(int size)
{
    if (size <= 4)
        return 0;
    int k = (size + 7) / 8;
    if (k == 1)
        return 1;
    if (k == 2)
        return 2;
    if (k <= 4)
        return 3;
    if (k <= 8)
        return 4;
    if (k <= 16)
        return 5;
    if (k <= 32)
        return 6;
    return -1;
}

// Adds one block to the allocator and threads its cells onto the free list. The block's address is
// not stored separately, so its memory goes on circulating as cells.
bool add_block(FixedAllocator *allocator)
{
    char *block = static_cast<char *>(gmem_kv_malloc(allocator->cellsPerBlock, allocator->cellSize));
    if (!block)
        return false;
    // Running from the last cell to the first leaves the lowest address at the head, so a fresh
    // block is handed out in ascending order.
    for (int i = allocator->cellsPerBlock - 1; i >= 0; --i) {
        void *cell = block + (size_t)i * allocator->cellSize;
        *static_cast<void **>(cell) = allocator->freeList;
        allocator->freeList = cell;
    }
    return true;
}

// Payload size of a live value: the fixed size of its type, or the answer of size_of for a
// variable one. -1 means the size cannot be told.
int data_size(Value *v)
{
    TYPE_DEFINITION *t = v->type;
    if (t->size >= 0)
        return t->size;
    return t->size_of ? t->size_of(v) : -1;
}

// Builds a value with one reference, which belongs to the caller. Null data gives a zeroed
// payload; new list cells rely on this to start with a null next and item.
Value *general_alloc(TYPE_DEFINITION *type, int size, const void *data)
{
    // A fixed-size type overrides the size passed in, so release, which goes by the type's size,
    // finds the same pool.
    if (type->size >= 0)
        size = type->size;
    if (size < 0)
        return nullptr;
    int index = pool_index(size);
    Value *v;
    if (index >= 0) {
        v = static_cast<Value *>(aval_alloc_fixed_mem(&pools[index]));
    } else {
        v = static_cast<Value *>(std::malloc((size_t)size + kHeader));
        if (v)
            largeAllocCount += size + kHeader;
    }
    if (!v)
        return nullptr;
    v->type = type;
    v->count = 1;
    v->flags = 0;
    if (data && size > 0)
        std::memcpy(aval_value_data(v), data, (size_t)size);
    else if (size > 0)
        std::memset(aval_value_data(v), 0, (size_t)size);
    return v;
}

// Gives the storage back once the last reference has gone. It is reached through the type's
// dealloc hook from aval_free_value, not meant for a value that still has holders.
int general_dealloc(Value *v)
{
    if (!v)
        return 0;
    // The size has to be read before the free hook runs, because size_of may look at payload that
    // the hook releases.
    int size = data_size(v);
    if (v->type->free)
        v->type->free(aval_value_data(v));
    if (size < 0)
        return 1;
    int index = pool_index(size);
    if (index >= 0)
        return aval_free_fixed_mem(&pools[index], v);
    largeAllocCount -= size + kHeader;
    std::free(v);
    return 1;
}

// Fills a static cell as a value that is never counted or released: with a count of -1,
// aval_dup_value does not increment it and aval_free_value returns at once.
void make_static(StaticCell &cell, TYPE_DEFINITION *type, const void *data, int size, uint16_t flags, Value **out)
{
    Value *v = reinterpret_cast<Value *>(cell.bytes);
    v->type = type;
    v->count = -1;
    v->flags = flags;
    if (size)
        std::memcpy(aval_value_data(v), data, (size_t)size);
    if (out)
        *out = v;
}

int32_t int_of(Value *v) { return *static_cast<int32_t *>(aval_value_data(v)); }
double real_of(Value *v) { return *static_cast<double *>(aval_value_data(v)); }
double *complex_of(Value *v) { return static_cast<double *>(aval_value_data(v)); }

// Text to number with the whole text consumed (surrounding blanks allowed).
bool parse_long(const char *text, long *out)
{
    if (!text)
        return false;
    char *end;
    // strtol reports a number out of range only through errno, so a value left there by an earlier
    // call would make good text fail.
    errno = 0;
    long n = std::strtol(text, &end, 10);
    while (*end == ' ' || *end == '\t')
        ++end;
    if (end == text || *end || errno)
        return false;
    *out = n;
    return true;
}

bool parse_double(const char *text, double *out)
{
    if (!text)
        return false;
    char *end;
    double x = std::strtod(text, &end);
    while (*end == ' ' || *end == '\t')
        ++end;
    if (end == text || *end)
        return false;
    *out = x;
    return true;
}

// True when x can be cast to int32_t without loss. The range test has to come before any cast,
// since converting an out-of-range double is undefined in C++. 3.0 passes; 2.5, 2147483648.0,
// infinity and NaN do not.
bool integral(double x) { return x == std::floor(x) && x >= -2147483648.0 && x <= 2147483647.0; }

// Conversions (the copy operation of the target type).
Value *copy_to_int(Value *s)
{
    // Only lossless conversions succeed: 3.0 gives 3, 2.5 gives null, and a complex number needs a
    // zero imaginary part. Null tells aval_copy_value to try the source type's cast hook next.
    TYPE_DEFINITION *t = s->type;
    if (t == AvalBoolean)
        return aval_create_raw_integer((s->flags & kFlagTrue) ? 1 : 0);
    if (t == AvalChar)
        return aval_create_raw_integer(int_of(s));
    if (t == AvalReal)
        return integral(real_of(s)) ? aval_create_raw_integer((int32_t)real_of(s)) : nullptr;
    if (t == AvalComplex)
        return complex_of(s)[1] == 0 && integral(complex_of(s)[0]) ? aval_create_raw_integer((int32_t)complex_of(s)[0])
                                                                   : nullptr;
    long n;
    if (t == AvalString && parse_long(aval_string_text(s), &n) && n >= INT32_MIN && n <= INT32_MAX)
        return aval_create_raw_integer((int32_t)n);
    return nullptr;
}

Value *copy_to_char(Value *s)
{
    TYPE_DEFINITION *t = s->type;
    if (t == AvalBoolean)
        return aval_create_raw_char((s->flags & kFlagTrue) ? 'T' : 'F');
    if (t == AvalInteger)
        return aval_create_raw_char(int_of(s));
    if (t == AvalReal || t == AvalComplex) {
        // Going through copy_to_int applies the same whole-number test, so 65.0 becomes the
        // character 'A' and 65.5 gives null. The integer in between is a temporary and is released
        // here.
        Value *n = copy_to_int(s);
        Value *c = n ? aval_create_raw_char(int_of(n)) : nullptr;
        aval_free_value(n);
        return c;
    }
    if (t == AvalString)
        return aval_create_raw_char((signed char)aval_string_text(s)[0]);
    return nullptr;
}

Value *copy_to_bool(Value *s)
{
    TYPE_DEFINITION *t = s->type;
    // Text counts as true when it is not empty, so "0" and "FALSE" convert to TRUE. set_bool,
    // which reads source text, judges the character instead.
    if (t == AvalString)
        return aval_bool(aval_string_text(s)[0] != 0);
    if (t == AvalChar) {
        int c = int_of(s);
        if (c == 0 || c == '0' || c == 'F' || c == 'f')
            return AvalFalse;
        if (c == '1' || c == 'T' || c == 't')
            return AvalTrue;
        return nullptr;
    }
    if (t == AvalInteger)
        return aval_bool(int_of(s) != 0);
    if (t == AvalReal)
        return aval_bool(real_of(s) != 0.0);
    if (t == AvalComplex)
        return aval_bool(complex_of(s)[0] != 0 || complex_of(s)[1] != 0);
    return AvalTrue;
}

Value *copy_to_real(Value *s)
{
    TYPE_DEFINITION *t = s->type;
    if (t == AvalBoolean)
        return aval_create_raw_real((s->flags & kFlagTrue) ? 1.0 : 0.0);
    if (t == AvalInteger || t == AvalChar)
        return aval_create_raw_real(int_of(s));
    if (t == AvalComplex)
        return complex_of(s)[1] == 0 ? aval_create_raw_real(complex_of(s)[0]) : nullptr;
    double x;
    if (t == AvalString && parse_double(aval_string_text(s), &x))
        return aval_create_raw_real(x);
    return nullptr;
}

Value *copy_to_complex(Value *s)
{
    TYPE_DEFINITION *t = s->type;
    if (t == AvalBoolean)
        return aval_create_raw_complex((s->flags & kFlagTrue) ? 1.0 : 0.0, 0);
    if (t == AvalInteger || t == AvalChar)
        return aval_create_raw_complex(int_of(s), 0);
    if (t == AvalReal)
        return aval_create_raw_complex(real_of(s), 0);
    return nullptr;
}

Value *copy_to_string(Value *s)
{
    // form_string reports failure when text does not fit, so a form hook needing more than 255
    // characters leads to null and not to shortened text.
    char buffer[256];
    if (!aval_format_value(s, sizeof buffer, buffer))
        return nullptr;
    return aval_create_string(buffer);
}

// Text forms.
int form_int(Value *v, int capacity, char *buffer)
{
    return std::snprintf(buffer, (size_t)capacity, "%d", int_of(v)) < capacity;
}
int form_char(Value *v, int capacity, char *buffer)
{
    if (capacity < 2)
        return 0;
    buffer[0] = (char)int_of(v);
    buffer[1] = 0;
    return 1;
}
int form_bool(Value *v, int capacity, char *buffer)
{
    // "FALSE" and its terminator need six bytes; the same limit applies to "TRUE", so success does
    // not depend on the value.
    if (capacity < 6)
        return 0;
    std::strcpy(buffer, (v->flags & kFlagTrue) ? "TRUE" : "FALSE");
    return 1;
}
int form_real(Value *v, int capacity, char *buffer)
{
    // Besides the digits, the longest form needs a sign, a point, an exponent such as e-308 and
    // the terminator, eight characters together. A capacity of 20 therefore allows 12 digits, and
    // 8 or less leaves none and is refused. From 22 upwards the precision stays at 14.
    int precision = capacity < 23 ? capacity - 8 : 14;
    if (precision < 1)
        return 0;
    return std::snprintf(buffer, (size_t)capacity, "%.*g", precision, real_of(v)) < capacity;
}
int form_complex(Value *v, int capacity, char *buffer)
{
    double *c = complex_of(v);
    // A negative imaginary part brings its own minus sign, so the plus is written only for the
    // others: 3 and -2 give 3-2i, 3 and 2 give 3+2i.
    return std::snprintf(buffer, (size_t)capacity, "%g%s%gi", c[0], c[1] < 0 ? "" : "+", c[1]) < capacity;
}
int form_string(Value *v, int capacity, char *buffer)
{
    const char *text = aval_string_text(v);
    size_t length = std::strlen(text);
    if (capacity <= 0)
        return 0;
    // Text that is too long is cut to capacity - 1 characters and still terminated, but the result
    // is 0, so a caller can tell the cut text from the whole.
    if ((int)length >= capacity) {
        std::memcpy(buffer, text, (size_t)capacity - 1);
        buffer[capacity - 1] = 0;
        return 0;
    }
    std::memcpy(buffer, text, length + 1);
    return 1;
}

Value *set_int(const char *text)
{
    long n;
    return parse_long(text, &n) ? aval_create_raw_integer((int32_t)n) : nullptr;
}
Value *set_char(const char *text) { return text ? aval_create_raw_char((signed char)text[0]) : nullptr; }
Value *set_bool(const char *text)
{
    // Exactly one character is accepted. The test for empty text is also needed because strchr
    // finds the terminator of its own search string, which would turn "" into TRUE.
    if (!text || !text[0] || text[1])
        return nullptr;
    if (std::strchr("Tt1", text[0]))
        return AvalTrue;
    if (std::strchr("Ff0", text[0]))
        return AvalFalse;
    return nullptr;
}
Value *set_real(const char *text)
{
    double x;
    return parse_double(text, &x) ? aval_create_raw_real(x) : nullptr;
}
Value *set_string(const char *text) { return aval_create_string(text); }
// Clone hook of the booleans. Their payload has size zero, which aval_clone_value refuses, and
// their truth is in the flags, which a new cell would get as 0; returning the same cell avoids
// both.
Value *clone_same(Value *v) { return v; }
Value *clone_string(Value *v) { return aval_create_string(aval_string_text(v)); }
// The size is counted afresh from the text each time, and general_dealloc chooses the pool by it.
// Text must therefore not be shortened in place: a 20-character string lives in pool 3, but cut to
// three characters it would be returned to pool 0.
int sizeof_string(Value *v) { return (int)std::strlen(static_cast<char *>(aval_value_data(v))) + 1; }

// Arithmetic on raw data; the destination is a clone of the left operand.
int int_user_modify(void *source, int count, AvalModEntry *, int code, Value *operand, void *destination)
{
    // A scalar has no parts to index, so a nonzero count of index entries is refused before any
    // data is touched.
    if (count || !source || !destination)
        return 0;
    // Both operands are held unsigned so that sums, differences and products wrap instead of
    // overflowing, which is undefined for signed integers: 2147483647 + 1 gives -2147483648.
    uint32_t left = (uint32_t) * static_cast<int32_t *>(source), right = 0;
    int32_t *out = static_cast<int32_t *>(destination);
    // These codes use the left side alone. The operand is not converted for them, so it may be
    // null.
    bool unary = code == 15 || code == 19 || code == 22 || code == 23;
    if (!unary) {
        Value *r = aval_copy_value(operand, AvalInteger);
        if (!r) {
            arun_parm_error(23, 1, "cannot convert to match operands");
            *out = 0;
            return 0;
        }
        right = (uint32_t)int_of(r);
        aval_free_value(r);
    }
    int32_t l = (int32_t)left, rr = (int32_t)right;
    switch (code) {
    case 10: *out = (int32_t)(left + right); break;
    case 11: *out = (int32_t)(left - right); break;
    case 12: case 26: *out = (int32_t)(left * right); break;
    case 13:
    case 14:
    case 27:
        if (rr == 0) {
            arun_parm_error(313, 1, "integer divide by zero");
            *out = 0;
            return 0;
        }
        // INT32_MIN / -1 does not fit in 32 bits and is undefined in C++, as is the remainder, so
        // both get fixed results: INT32_MIN for the quotient and 0 for the remainder.
        if (l == INT32_MIN && rr == -1)
            *out = code == 13 ? 0 : INT32_MIN;
        else
            *out = code == 13 ? l % rr : l / rr;
        break;
    case 15: *out = (int32_t)(0u - left); break;
    case 16: *out = (int32_t)(left & right); break;
    case 17: *out = (int32_t)(left ^ right); break;
    case 18: *out = (int32_t)(left | right); break;
    case 19: *out = (int32_t)~left; break;
    case 20: *out = (int32_t)(left << (right & 31u)); break;
    // The count is masked to 0..31, since shifting by 32 or more is undefined; a shift by 33 acts
    // as a shift by 1.
    case 21: *out = (int32_t)(left >> (right & 31u)); break;
    // The left side is unsigned here, so zeros come in from the top and a negative number turns
    // positive: -8 >> 1 gives 2147483644.
    case 22: *out = (int32_t)(left + 1u); break;
    case 23: *out = (int32_t)(left - 1u); break;
    case 24:
    case 28:
        if (rr == 0)
            *out = 1;
        else if (l == 0 && rr > 0)
            *out = 0;
        else if (l == 0) {
            arun_parm_error(340, 1, "invalid exponent");
            *out = 0;
        } else {
            // The power is computed as a double, cut towards zero and reduced to its low 32 bits.
            // 2 to the -1 is 0.5 and gives 0; 3 to the 21 is 10460353203 and gives 1870418611. The
            // bound of 9.2e18 keeps the cast to int64_t in range; beyond it the result is 0.
            double p = std::trunc(std::pow((double)l, (double)rr));
            *out = std::isfinite(p) && std::fabs(p) < 9.2e18 ? (int32_t)(uint32_t)(int64_t)p : 0;
        }
        break;
    case 25: *out = rr; break;
    default:
        arun_parm_error(304, 0, "wrong parameter type");
        return 0;
    }
    return 1;
}

// Runs the raw operation on a local and wraps the result, so small results come from the shared
// cells and no clone of the left value is needed. The status is not passed on: after an error such
// as a zero divisor the caller gets the integer 0, not null.
Value *int_modify(Value *v, int count, AvalModEntry *entries, int code, Value *operand)
{
    int32_t result = 0;
    int_user_modify(aval_value_data(v), count, entries, code, operand, &result);
    return aval_create_raw_integer(result);
}

int real_user_modify(void *source, int count, AvalModEntry *, int code, Value *operand, void *destination)
{
    if (count || !source || !destination)
        return 0;
    double l = *static_cast<double *>(source), r = 0;
    double *out = static_cast<double *>(destination);
    // Negation, increment and decrement work without an operand; for the other codes the operand
    // is first converted to a real, and the temporary is freed as soon as its number is read.
    if (code != 15 && code != 22 && code != 23) {
        Value *rv = aval_copy_value(operand, AvalReal);
        if (!rv) {
            arun_parm_error(23, 1, "cannot convert to match operands");
            return 0;
        }
        r = real_of(rv);
        aval_free_value(rv);
    }
    switch (code) {
    case 10: *out = l + r; break;
    case 11: *out = l - r; break;
    case 12: case 26: *out = l * r; break;
    case 14:
    case 27:
        if (r == 0) {
            arun_parm_error(314, 1, "real divide by zero");
            return 0;
        }
        *out = l / r;
        break;
    case 15: *out = -l; break;
    case 22: *out = l + 1; break;
    case 23: *out = l - 1; break;
    case 24:
    case 28:
        // The zero cases are settled before pow is called: anything to the power 0 is 1, zero to a
        // positive power is 0, and zero to a negative power is reported as an error.
        if (r == 0)
            *out = 1.0;
        else if (l == 0 && r > 0)
            *out = 0.0;
        else if (l == 0) {
            arun_parm_error(340, 1, "invalid exponent");
            *out = 0.0;
        } else
            *out = std::pow(l, r);
        break;
    case 25: *out = r; break;
    default:
        arun_parm_error(304, 0, "wrong parameter type");
        return 0;
    }
    return 1;
}

int complex_user_modify(void *source, int count, AvalModEntry *, int code, Value *operand, void *destination)
{
    if (count || !source || !destination)
        return 0;
    // The four parts are read into locals before anything is written, so the formulas below still
    // see the old real part after out[0] has been stored.
    double a = static_cast<double *>(source)[0], b = static_cast<double *>(source)[1], c = 0, d = 0;
    double *out = static_cast<double *>(destination);
    if (code != 15 && code != 22 && code != 23) {
        Value *rv = aval_copy_value(operand, AvalComplex);
        if (!rv) {
            arun_parm_error(23, 1, "cannot convert to match operands");
            return 0;
        }
        c = complex_of(rv)[0];
        d = complex_of(rv)[1];
        aval_free_value(rv);
    }
    switch (code) {
    case 10: out[0] = a + c; out[1] = b + d; break;
    case 11: out[0] = a - c; out[1] = b - d; break;
    case 12: case 26: out[0] = a * c - b * d; out[1] = a * d + b * c; break;
    case 14:
    case 27: {
        double m = c * c + d * d;
        if (m == 0) {
            arun_parm_error(315, 1, "complex divide by zero");
            return 0;
        }
        // Multiplies by the conjugate of the divisor and divides by its squared length. For (1+2i)
        // / (3+4i), m is 25, the real part is (3 + 8) / 25 = 0.44 and the imaginary part is (6 -
        // 4) / 25 = 0.08.
        out[0] = (a * c + b * d) / m;
        out[1] = (b * c - a * d) / m;
        break;
    }
    case 15: out[0] = -a; out[1] = -b; break;
    case 22: out[0] = a + 1; out[1] = b; break;
    case 23: out[0] = a - 1; out[1] = b; break;
    case 24:
    case 28: {
        Value *p = aval_complex_power(a, b, c, d);
        if (p && p->type == AvalComplex) {
            out[0] = complex_of(p)[0];
            out[1] = complex_of(p)[1];
        } else {
            out[0] = out[1] = 0;
        }
        aval_free_value(p);
        break;
    }
    case 25: out[0] = c; out[1] = d; break;
    default:
        arun_parm_error(304, 0, "wrong parameter type");
        return 0;
    }
    return 1;
}

// List cells: next and item.
struct ListCell {
    // A list is its first cell, and null is the empty list. Each cell owns one reference to next
    // and one to item, and either may be null. Next may also be a value that is not a list; the
    // functions below treat such a tail separately.
    Value *next;
    Value *item;
};
ListCell *cell_of(Value *v) { return static_cast<ListCell *>(aval_value_data(v)); }

// Releases the item and the rest of the chain without recursing along it, and
// lists held as items are queued rather than released from inside this one, so
// long and deeply nested lists are freed in constant stack depth.
std::vector<Value *> pendingLists;
// Set while the queue is being emptied. A list_free called from that loop then only adds to the
// queue and leaves the emptying to the loop already running.
bool drainingLists = false;

// Only a list whose last reference this is would be torn down here, so only that one is queued. A
// shared list merely loses a reference, which cannot recurse.
void release_item(Value *item)
{
    if (item && item->type == AvalList && item->count == 1)
        pendingLists.push_back(item);
    else
        aval_free_value(item);
}

void list_free(void *data)
{
    ListCell *cell = static_cast<ListCell *>(data);
    release_item(cell->item);
    Value *next = cell->next;
    // The walk goes on only while this chain holds the last reference to the next cell. A shared
    // cell ends it, because its other holders still need the rest.
    while (next && next->type == AvalList && next->count == 1) {
        ListCell *c = cell_of(next);
        Value *following = c->next;
        // The cell is emptied before it is released. Its own list_free then finds neither next nor
        // item, so it neither recurses along the chain nor frees the item twice.
        c->next = nullptr;
        release_item(c->item);
        c->item = nullptr;
        aval_free_value(next);
        next = following;
    }
    // What remains is null, a shared cell or a tail that is not a list; in each case one reference
    // is dropped.
    aval_free_value(next);
    if (drainingLists)
        return;
    drainingLists = true;
    while (!pendingLists.empty()) {
        // The entry is taken off before it is released, because the release may push further lists
        // and so move the vector's storage.
        Value *list = pendingLists.back();
        pendingLists.pop_back();
        aval_free_value(list);
    }
    drainingLists = false;
}

int list_user_clone(void *source, void *destination)
{
    // The destination arrives as a byte copy of the source, so its two pointers are not backed by
    // references of their own until they are overwritten here.
    ListCell *to = static_cast<ListCell *>(destination);
    to->item = aval_clone_value(static_cast<ListCell *>(source)->item);
    // The chain is copied iteratively: each new cell gets a clone of the next.
    Value *next = static_cast<ListCell *>(source)->next;
    ListCell *tail = to;
    // Must be cleared before the loop can fail. On failure aval_clone_value frees the partial
    // copy, and a leftover pointer would release cells that belong to the source.
    tail->next = nullptr;
    while (next && next->type == AvalList) {
        Value *copy = aval_allocf_value(AvalList, nullptr);
        if (!copy)
            return 0;
        cell_of(copy)->item = aval_clone_value(cell_of(next)->item);
        tail->next = copy;
        tail = cell_of(copy);
        next = cell_of(next)->next;
    }
    // A tail that is not a list is shared, not cloned; for a normal list this stores null.
    tail->next = aval_dup_value(next);
    return 1;
}

Value *list_get(Value *v, int count, AvalModEntry *entries)
{
    if (!v || v->type != AvalList) {
        arun_parm_error(327, 0, "list word reference expected");
        return nullptr;
    }
    // The variable current holds one reference at each step, starting with the list itself, so
    // zero indexes return the list. With list(1, list(5, 6)) and the indexes 1 and 0, it becomes
    // the inner list and then 5.
    Value *current = aval_dup_value(v);
    for (int i = 0; i < count; ++i) {
        if (!current || current->type != AvalList) {
            TYPE_DEFINITION *t = aval_type(current);
            Value *result = nullptr;
            // Once the path leaves the lists, the remaining indexes go to the get hook of the
            // value reached: at step i these are count - i entries starting at entries + i.
            if (t && t->get)
                result = t->get(current, count - i, entries + i);
            else
                arun_parm_error(336, 0, "invalid field access");
            aval_free_value(current);
            return result;
        }
        Value *index = entries[i].value;
        if (!index || index->type != AvalInteger) {
            arun_parm_error(329, 0, "invalid list index");
            aval_free_value(current);
            return nullptr;
        }
        Value *item = nullptr;
        if (!aval_get_list_item(current, int_of(index), &item)) {
            arun_parm_error(329, 0, "invalid array index");
            aval_free_value(current);
            return nullptr;
        }
        // The item already has its own reference from aval_get_list_item, so the list around it
        // can go without taking the item along.
        aval_free_value(current);
        current = item;
    }
    return current;
}

// Assignment through list indexes: a copy of the list with the addressed item replaced.
Value *list_modify(Value *v, int count, AvalModEntry *entries, int code, Value *operand)
{
    if (code != 25 || count < 1 || !entries[0].value || entries[0].value->type != AvalInteger) {
        arun_parm_error(329, 0, "invalid list index");
        return nullptr;
    }
    // The change is made in a clone, so other holders of the original list do not see it. The
    // caller owns the result and decides where to store it.
    Value *copy = aval_clone_value(v);
    int index = int_of(entries[0].value);
    Value *item = nullptr;
    if (!aval_get_list_item(copy, index, &item)) {
        arun_parm_error(329, 0, "invalid array index");
        aval_free_value(copy);
        return nullptr;
    }
    Value *replacement = aval_dup_value(operand);
    if (count > 1) {
        aval_free_value(replacement);
        // More indexes mean the item itself is to be changed: the rest of the path is applied to
        // it, and the new item that comes back is put in the list. An empty slot cannot be indexed
        // further and ends in null.
        replacement = item ? aval_modify_value(item, count - 1, entries + 1, 25, operand) : nullptr;
        if (!replacement) {
            aval_free_value(item);
            aval_free_value(copy);
            return nullptr;
        }
    }
    aval_put_list_item(copy, index, replacement);
    // aval_put_list_item took its own reference, so the local one has to be given up here.
    aval_free_value(replacement);
    aval_free_value(item);
    return copy;
}

TYPE_DEFINITION *scalar_type(const char *name, int size, int (*form)(Value *, int, char *), Value *(*set)(const char *),
                             Value *(*copy)(Value *))
{
    TYPE_DEFINITION *t = aval_new_type(name, size);
    if (t) {
        t->form = form;
        t->set = set;
        t->copy = copy;
    }
    return t;
}
} // namespace

int aval_init_fixed_mem_allocator(FixedAllocator *allocator, int cellSize, int cellsPerBlock)
{
    if (!allocator || cellSize <= 0 || cellsPerBlock <= 0)
        return 0;
    // Rounded up to a multiple of 8 so that each cell can hold the free-list pointer and aligned
    // doubles: 4 bytes of payload and 16 of header make 20, stored in 24.
    allocator->cellSize = (cellSize + 7) / 8 * 8;
    allocator->cellsPerBlock = cellsPerBlock;
    allocator->inUse = 0;
    allocator->freeList = nullptr;
    return add_block(allocator);
}

void *aval_alloc_fixed_mem(FixedAllocator *allocator)
{
    if (!allocator->freeList && !add_block(allocator))
        return nullptr;
    void *cell = allocator->freeList;
    // A free cell keeps the address of the next free one in its first bytes. The caller must
    // overwrite the header, as general_alloc does, since the contents are left over.
    allocator->freeList = *static_cast<void **>(cell);
    ++allocator->inUse;
    return cell;
}

// The cell must come from this same allocator; nothing checks it. Its first bytes are overwritten
// at once, so the value's type can no longer be read afterwards.
int aval_free_fixed_mem(FixedAllocator *allocator, void *cell)
{
    if (!allocator)
        return 0;
    *static_cast<void **>(cell) = allocator->freeList;
    allocator->freeList = cell;
    --allocator->inUse;
    return 1;
}

int aval_fixed_alloc_count(FixedAllocator *allocator) { return allocator ? allocator->inUse : 0; }

// Answers 1 when no pool cell is in use. Static cells and values from malloc do not take part in
// this count.
int aval_test_allocation()
{
    for (auto &pool : pools)
        if (pool.inUse)
            return 0;
    return 1;
}

long aval_cells_in_use()
{
    long total = 0;
    for (auto &pool : pools)
        total += pool.inUse;
    return total;
}

void aval_total_alloc(FILE *stream)
{
    static const char *const names[7] = {"4-byte values", "8-byte values", "16-byte values", "32-byte strings",
                                         "64-byte strings", "128-byte strings", "256-byte strings"};
    for (int i = 0; i < 7; ++i)
        std::fprintf(stream, "%d %s allocated\n", pools[i].inUse, names[i]);
    std::fprintf(stream, "%ld bytes of large strings allocated\n", largeAllocCount);
}

int atool_ext_dyna_array(DynaArray *array, int length)
{
    if (length < 0)
        return 0;
    // With capacity 10 and growth 5, a length of 10 enlarges the array to 15, and a length of 30,
    // which is more than one step away, gives exactly 30. If the reallocation fails, the old
    // items, capacity and length stay as they were.
    if (length >= array->capacity) {
        int capacity = length - array->capacity > array->growth ? length : array->capacity + array->growth;
        void *items = gmem_kv_realloc(array->items, (size_t)capacity, (size_t)array->itemSize);
        if (!items)
            return 0;
        array->items = items;
        array->capacity = capacity;
    }
    array->length = length;
    return 1;
}

TYPE_DEFINITION *aval_new_type(const char *name, int size)
{
    // -1 stands for a variable size, which then needs a size_of hook. Fixed sizes end at 256, the
    // largest pool.
    if (size > 256 || size < -1)
        return nullptr;
    TYPE_DEFINITION *t = static_cast<TYPE_DEFINITION *>(std::calloc(1, sizeof(TYPE_DEFINITION)));
    t->name = strdup(name);
    t->size = size;
    t->alloc = general_alloc;
    t->dealloc = general_dealloc;
    // Registered types stay for the life of the program, so values can hold plain pointers to
    // them. Names are not checked for duplicates; aval_find_type returns the one registered first.
    typeDict.push_back(t);
    return t;
}

TYPE_DEFINITION *aval_create_typex(const AvalTypeTemplate &t)
{
    // A fixed size above the largest pool needs an allocator of its own.
    if (!t.name || t.size < -1 || (t.size > 256 && !t.alloc && !t.dealloc))
        return nullptr;
    auto *type = static_cast<TYPE_DEFINITION *>(std::calloc(1, sizeof(TYPE_DEFINITION)));
    if (!type)
        aerr_memory_error();
    type->name = strdup(t.name);
    type->size = t.size;
    type->form = t.form;
    type->set = t.set;
    type->copy = t.copy;
    type->dealloc = t.dealloc;
    type->free = t.free;
    type->alloc = t.alloc;
    type->size_of = t.size_of;
    type->cast = t.cast;
    type->get = t.get;
    type->put = t.put;
    type->clone = t.clone;
    type->user_clone = t.user_clone;
    type->modify = t.modify;
    type->user_modify = t.user_modify;
    type->call = t.call;
    type->current = t.current;
    type->query = t.query;
    // The general pair is installed only when the template brings neither hook, because both have
    // to agree on where the memory came from.
    if (!t.alloc && !t.dealloc) {
        // The pools serve fixed sizes; a variable size keeps its own size query.
        type->alloc = general_alloc;
        type->dealloc = general_dealloc;
        if (t.size >= 0)
            type->size_of = nullptr;
    }
    typeDict.push_back(type);
    return type;
}

TYPE_DEFINITION *aval_create_pointer_type(const char *name, void (*release)(void *data))
{
    // The name is the key: a second call with a known name returns the existing type and does not
    // use the release function passed with it.
    if (TYPE_DEFINITION *known = aval_find_type(name))
        return known;
    TYPE_DEFINITION *type = aval_new_type(name, sizeof(void *));
    // The release function gets the address of the stored pointer, not the pointer itself, and has
    // to dereference it once, as free_tree does.
    if (type)
        type->free = release;
    return type;
}

TYPE_DEFINITION *aval_find_type(const char *name)
{
    for (TYPE_DEFINITION *t : typeDict)
        if (std::strcmp(t->name, name) == 0)
            return t;
    return nullptr;
}

const char *aval_type_name(TYPE_DEFINITION *type) { return type ? type->name : nullptr; }

Value *aval_allocv_value(TYPE_DEFINITION *type, int size, const void *data)
{
    if (!type || !type->alloc || (type->size >= 0 && type->size < size))
        return nullptr;
    return type->alloc(type, size, data);
}

Value *aval_allocf_value(TYPE_DEFINITION *type, const void *data)
{
    if (!type || type->size < 0)
        return nullptr;
    return type->alloc(type, type->size, data);
}

Value *aval_dup_value(Value *v)
{
    // Counts one more holder and returns the same cell; nothing is copied. Static cells, with a
    // count of -1, pass through unchanged, and null stays null.
    if (v && v->count > 0)
        ++v->count;
    return v;
}

int aval_free_value(Value *v)
{
    if (!v || v->count <= 0)
        return 1;
    if (!v->type)
        return 0;
    if (v->count > 1) {
        --v->count;
        return 1;
    }
    if (!v->type->dealloc)
        return 0;
    // A count of 0 marks the value as being torn down, so a release that reaches it again from
    // inside a hook returns early.
    v->count = 0;
    return v->type->dealloc(v);
}

int aval_sizeof_value(Value *v)
{
    if (!v)
        return 0;
    int size = data_size(v);
    return size < 0 ? 0 : size;
}

Value *aval_copy_value(Value *v, TYPE_DEFINITION *type)
{
    if (!type)
        return nullptr;
    // A missing value reads as FALSE when a boolean is wanted; for other target types there is
    // nothing to convert.
    if (!v)
        return type == AvalBoolean ? AvalFalse : nullptr;
    if (v->type == type)
        return aval_dup_value(v);
    // The target type's copy hook is asked first and the source type's cast hook second. Either
    // way the caller owns a reference and must free it, even when the value already had the right
    // type.
    Value *result = type->copy ? type->copy(v) : nullptr;
    if (!result && v->type->cast)
        result = v->type->cast(v, type);
    return result;
}

Value *aval_clone_value(Value *v)
{
    if (!v)
        return nullptr;
    TYPE_DEFINITION *t = v->type;
    if (t->clone)
        return t->clone(v);
    int size = aval_sizeof_value(v);
    if (size < 1)
        return nullptr;
    Value *copy = t->alloc(t, size, aval_value_data(v));
    // The payload has been copied byte by byte, which is enough for plain numbers. Types that hold
    // references, such as lists, replace the copied pointers in user_clone.
    if (copy && t->user_clone && !t->user_clone(aval_value_data(v), aval_value_data(copy))) {
        aval_free_value(copy);
        return nullptr;
    }
    return copy;
}

Value *aval_modify_value(Value *v, int count, AvalModEntry *entries, int code, Value *operand)
{
    if (!v || !v->type)
        return nullptr;
    TYPE_DEFINITION *t = v->type;
    // An array on either side takes over the operation, so a number combined with an array operand
    // is handled by the array's modify hook, not by the number's.
    if (t == AvalArray || (operand && operand->type == AvalArray))
        t = AvalArray;
    if (t->modify)
        return t->modify(v, count, entries, code, operand);
    if (t->user_modify) {
        // The operation reads the original and writes into a clone, so values with other holders,
        // static constants among them, keep their contents.
        Value *clone = aval_clone_value(v);
        if (clone)
            t->user_modify(aval_value_data(v), count, entries, code, operand, aval_value_data(clone));
        return clone;
    }
    return nullptr;
}

int aval_format_value(Value *v, int capacity, char *buffer)
{
    if (!v || !v->type->form)
        return 0;
    return v->type->form(v, capacity, buffer);
}

int aval_query_method(Value *v, int method, void *answer)
{
    if (!v || !v->type)
        return 0;
    if (v->type->query)
        return v->type->query(v, method, answer);
    if (method == 0 || method == 1 || method == 6) {
        TYPE_DEFINITION *t = v->type;
        if (t->get) {
            // For a type with a get hook, the answer is the type of the value obtained with no
            // indexes. That value is temporary; its type record remains valid after the release.
            Value *g = t->get(v, 0, nullptr);
            t = aval_type(g);
            aval_free_value(g);
        }
        *static_cast<TYPE_DEFINITION **>(answer) = t;
        return 1;
    }
    return 0;
}

// The address of the parameter is passed, so the pointer itself becomes the payload. If the type
// has a free hook, the value takes charge of what is pointed to.
Value *aval_create_raw_ptr(TYPE_DEFINITION *type, void *pointer) { return type->alloc(type, sizeof pointer, &pointer); }
void *aval_raw_ptr(Value *v) { return v ? *static_cast<void **>(aval_value_data(v)) : nullptr; }

int aval_initialize()
{
    if (initialised)
        return 1;
    AvalInteger = scalar_type("int", 4, form_int, set_int, copy_to_int);
    AvalChar = scalar_type("char", 4, form_char, set_char, copy_to_char);
    // A boolean has no payload; TRUE and FALSE differ only in kFlagTrue.
    AvalBoolean = scalar_type("boolean", 0, form_bool, set_bool, copy_to_bool);
    AvalReal = scalar_type("double", 8, form_real, set_real, copy_to_real);
    AvalComplex = scalar_type("complex", 16, form_complex, nullptr, copy_to_complex);
    AvalString = scalar_type("string", -1, form_string, set_string, copy_to_string);
    AvalList = aval_new_type("list", sizeof(ListCell));
    AvalIntSeq = aval_new_type("intseq", 12);
    AvalRealSeq = aval_new_type("realseq", 24);
    if (!AvalInteger || !AvalChar || !AvalBoolean)
        return 0;
    AvalInteger->modify = int_modify;
    AvalInteger->user_modify = int_user_modify;
    AvalBoolean->clone = clone_same;
    AvalReal->user_modify = real_user_modify;
    AvalComplex->user_modify = complex_user_modify;
    AvalString->size_of = sizeof_string;
    AvalString->clone = clone_string;
    AvalList->free = list_free;
    AvalList->get = list_get;
    AvalList->modify = list_modify;
    AvalList->user_clone = list_user_clone;
    for (int i = 0; i < 7; ++i)
        if (!aval_init_fixed_mem_allocator(&pools[i], kPoolSizes[i] + kHeader, kPoolCells[i]))
            return 0;
    // The types must exist by now, because each static cell stores its type pointer.
    // aval_create_raw_integer uses the number as index, so its upper limit of 99 has to match this
    // loop.
    for (int32_t i = 0; i < 100; ++i)
        make_static(integerCells[i], AvalInteger, &i, 4, 0, nullptr);
    for (int32_t i = 0; i < 128; ++i)
        make_static(charCells[i], AvalChar, &i, 4, 0, nullptr);
    make_static(boolCells[0], AvalBoolean, nullptr, 0, kFlagTrue, &AvalTrue);
    make_static(boolCells[1], AvalBoolean, nullptr, 0, 0, &AvalFalse);
    // Reads as false but has a cell of its own, so comparing pointers tells it from AvalFalse.
    make_static(boolCells[2], AvalBoolean, nullptr, 0, 0, &VadidaPC);
    const double reals[11] = {3.4e+38, 2.2e-308, 3.141592653589793, std::exp(1.0), std::log(10.0),
                              8.854187817620389e-12, 1.2566370614359173e-06, 1.60217733e-19, 1.380658e-23,
                              6.6260755e-34, 299792458.0};
    // Matched by position with the numbers above: an entry added or moved in one table must be
    // added or moved in the other.
    Value **targets[11] = {&AvalHugeReal, &AvalTinyReal, &AvalPI, &AvalEuler, &AvalLn10, &AvalEps0,
                           &AvalMu0, &AvalQelectron, &AvalBoltzmann, &AvalPlanck, &AvalC0};
    for (int i = 0; i < 11; ++i)
        make_static(realCells[i], AvalReal, &reals[i], 8, 0, targets[i]);
    aval_array_initialize();
    aval_modifier_initialize();
    initialised = true;
    return 1;
}

Value *aval_create_raw_integer(int32_t n)
{
    // 0 to 99 return the shared static cell, and 100 gets a new one. Since one cell serves many
    // holders, the payload of an integer must not be changed in place.
    if (n >= 0 && n <= 99)
        return reinterpret_cast<Value *>(integerCells[n].bytes);
    return aval_allocf_value(AvalInteger, &n);
}

Value *aval_create_raw_char(int32_t c)
{
    if (c >= 0 && c <= 127)
        return reinterpret_cast<Value *>(charCells[c].bytes);
    return aval_allocf_value(AvalChar, &c);
}

Value *aval_create_raw_real(double x) { return aval_allocf_value(AvalReal, &x); }

Value *aval_create_raw_complex(double re, double im)
{
    double parts[2] = {re, im};
    return aval_allocf_value(AvalComplex, parts);
}

int aval_integer_value(Value *v, int32_t *n)
{
    if (!v || v->type != AvalInteger)
        return 0;
    *n = int_of(v);
    return 1;
}

int aval_real_value(Value *v, double *x)
{
    if (!v || v->type != AvalReal)
        return 0;
    *x = real_of(v);
    return 1;
}

int aval_complex_value(Value *v, double *re, double *im)
{
    if (!v || v->type != AvalComplex)
        return 0;
    *re = complex_of(v)[0];
    *im = complex_of(v)[1];
    return 1;
}

int aval_boolean_value(Value *v, int *b)
{
    if (!v)
        return 0;
    *b = (v->flags & kFlagTrue) ? 1 : 0;
    return 1;
}

Value *aval_complex_power(double a, double b, double p, double q)
{
    ElementNumber out;
    element_complex_power(a, b, p, q, out);
    // The type of the result depends on the outcome: rank 2 gives a real made from out.re, other
    // ranks a complex number. Callers have to test the type before reading two parts.
    return out.rank == 2 ? aval_create_raw_real(out.re) : aval_create_raw_complex(out.re, out.im);
}

int aval_compare_value(Value *a, Value *b, int *result)
{
    // The return value tells whether the two can be compared, and the order goes to result.
    // Identical pointers are equal, and null comes before a value.
    if (a == b) {
        *result = 0;
        return 1;
    }
    if (!a || !b) {
        *result = a ? 1 : -1;
        return 1;
    }
    // Nothing is converted here: the integer 1 and the real 1.0 are not comparable and give 0.
    if (a->type != b->type)
        return 0;
    TYPE_DEFINITION *t = a->type;
    auto sign = [](double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; };
    if (t == AvalBoolean)
        *result = (int)((a->flags & kFlagTrue) != 0) - (int)((b->flags & kFlagTrue) != 0);
    else if (t == AvalInteger || t == AvalChar)
        *result = int_of(a) < int_of(b) ? -1 : int_of(a) > int_of(b);
    else if (t == AvalReal)
        *result = sign(real_of(a) - real_of(b));
    else if (t == AvalString)
        *result = sign(std::strcmp(aval_string_text(a), aval_string_text(b)));
    else if (t == AvalComplex) {
        double *x = complex_of(a), *y = complex_of(b);
        *result = x[0] == y[0] && x[1] == y[1] ? 0 : sign(aval_mag(x[0], x[1]) - aval_mag(y[0], y[1]));
    } else if (t == AvalList) {
        Value *p = a, *q = b;
        while (p && q && p->type == AvalList && q->type == AvalList) {
            int r;
            if (!aval_compare_value(cell_of(p)->item, cell_of(q)->item, &r))
                return 0;
            // The first pair of items that differs decides. If none does, the longer list is
            // greater: list(1,2) against list(1,2,3) ends with p null and q not, giving -1.
            if (r) {
                *result = r;
                return 1;
            }
            p = cell_of(p)->next;
            q = cell_of(q)->next;
        }
        *result = (p != nullptr) - (q != nullptr);
    } else {
        if (!t->modify)
            return 0;
        // Other types are compared through their own modify hook. Code 5 is read as "not equal"
        // and code 8 as "greater", and the second is asked only when the first says they differ.
        Value *ne = t->modify(a, 0, nullptr, 5, b);
        if (!ne)
            return 0;
        bool different = ne->flags & kFlagTrue;
        aval_free_value(ne);
        if (!different) {
            *result = 0;
            return 1;
        }
        Value *gt = t->modify(a, 0, nullptr, 8, b);
        if (!gt)
            return 0;
        *result = (gt->flags & kFlagTrue) ? 1 : -1;
        aval_free_value(gt);
    }
    return 1;
}

namespace {
void render_char(std::string &out, int c, char quote)
{
    switch (c) {
    case 8: out += "\\b"; return;
    case 9: out += "\\t"; return;
    case 10: out += "\\n"; return;
    case 12: out += "\\f"; return;
    case 13: out += "\\r"; return;
    case '\\': out += "\\\\"; return;
    }
    // Only the quote that encloses the text is escaped, so an apostrophe inside a string stays
    // plain.
    if (c == quote) {
        out += '\\';
        out += quote;
    } else if (c >= 32 && c <= 126) {
        out += (char)c;
    } else {
        char hex[8];
        // Character values can be negative; the mask keeps the low byte, so -1 is written as \xff
        // and not as eight hex digits.
        std::snprintf(hex, sizeof hex, "\\x%02x", c & 0xff);
        out += hex;
    }
}

// Carries the state of render through the callbacks of aval_identify_array: where to append, how
// deep the array lies, and whether a nested value was refused.
struct RenderContext {
    std::string *out;
    int depth;
    bool failed;
};
void render(std::string &out, Value *v, int depth, bool &failed);
void render_append(void *context, Value *v)
{
    auto *c = static_cast<RenderContext *>(context);
    render(*c->out, v, c->depth + 1, c->failed);
}
void render_text(void *context, const char *text) { *static_cast<RenderContext *>(context)->out += text; }

// Nested lists and arrays recurse; a nesting deeper than this is refused rather
// than risking the C stack.
constexpr int kMaxRenderDepth = 2000;

void render(std::string &out, Value *v, int depth, bool &failed)
{
    char buffer[512];
    if (depth > kMaxRenderDepth) {
        failed = true;
        return;
    }
    if (!v) {
        out += "NULL";
        return;
    }
    TYPE_DEFINITION *t = v->type;
    if (t == AvalBoolean)
        out += (v->flags & kFlagTrue) ? "TRUE" : "FALSE";
    else if (t == AvalInteger) {
        std::snprintf(buffer, sizeof buffer, "%d", int_of(v));
        out += buffer;
    } else if (t == AvalReal) {
        if (!form_real(v, 500, buffer))
            std::snprintf(buffer, sizeof buffer, "%g", real_of(v));
        out += buffer;
    } else if (t == AvalComplex) {
        double *c = complex_of(v);
        std::snprintf(buffer, sizeof buffer, c[1] < 0 ? "%g%gi" : "%g+%gi", c[0], c[1]);
        out += buffer;
    } else if (t == AvalChar) {
        out += '\'';
        render_char(out, int_of(v), '\'');
        out += '\'';
    } else if (t == AvalString) {
        out += '"';
        for (const char *p = aval_string_text(v); *p; ++p)
            render_char(out, (unsigned char)*p, '"');
        out += '"';
    } else if (t == AvalList) {
        out += "list(";
        bool first = true;
        // The chain is walked in a loop, so a long list adds no depth; only its items go one level
        // down. A tail that is not a list is written as the last item and ends the loop.
        for (Value *p = v; p && !failed; p = p->type == AvalList ? cell_of(p)->next : nullptr) {
            if (!first)
                out += ",";
            first = false;
            render(out, p->type == AvalList ? cell_of(p)->item : p, depth + 1, failed);
            if (p->type != AvalList)
                break;
        }
        out += ")";
    } else if (t == AvalIntSeq) {
        int32_t *s = static_cast<int32_t *>(aval_value_data(v));
        // The data is stored as start, stop, step but written as start::step::stop, so
        // aval_create_intseq(1, 10, 2) appears as 1::2::10.
        std::snprintf(buffer, sizeof buffer, "%d::%d::%d", s[0], s[2], s[1]);
        out += buffer;
    } else if (t == AvalRealSeq) {
        double *s = static_cast<double *>(aval_value_data(v));
        std::snprintf(buffer, sizeof buffer, "%f::%f::%f", s[0], s[2], s[1]);
        out += buffer;
    } else if (t == AvalArray) {
        RenderContext context{&out, depth, false};
        aval_identify_array(v, render_append, render_text, &context);
        // A failure inside the array is merged into the caller's flag; without this, a text cut
        // off by the depth limit would pass as complete.
        failed = failed || context.failed;
    } else {
        out += "<";
        out += t->name;
        out += ">";
        if (aval_format_value(v, 100, buffer))
            out += buffer;
    }
}
} // namespace

Value *aval_identify_value(Value *v)
{
    std::string out;
    bool failed = false;
    render(out, v, 0, failed);
    // Nesting that is too deep gives null instead of the partial text.
    return failed ? nullptr : aval_create_string(out.c_str());
}

Value *aval_create_string(const char *text)
{
    if (!text)
        text = "";
    size_t length = std::strlen(text);
    // Leaves room for the terminator, the header and the rounding in pool_index, so these
    // additions stay within int.
    if (length >= (size_t)INT_MAX - 64)
        return nullptr;
    return general_alloc(AvalString, (int)length + 1, text);
}

const char *aval_string_text(Value *v)
{
    // The text belongs to the value and is readable only while the caller's reference lasts. Null
    // means the value is missing or not a string.
    return v && v->type == AvalString ? static_cast<const char *>(aval_value_data(v)) : nullptr;
}

int aval_string_length(Value *v)
{
    const char *text = aval_string_text(v);
    return text ? (int)std::strlen(text) : -1;
}

Value *aval_cat_strings(Value *a, Value *b)
{
    const char *x = aval_string_text(a), *y = aval_string_text(b);
    if (!x || !y)
        return nullptr;
    std::string joined = std::string(x) + y;
    return aval_create_string(joined.c_str());
}

Value *aval_sub_string(Value *v, int first, int last)
{
    const char *text = aval_string_text(v);
    if (!text)
        return nullptr;
    int length = (int)std::strlen(text);
    // Last is inclusive; a negative or too large one means the final character.
    if (last < 0 || last > length - 1)
        last = length - 1;
    if (first < 0) {
        // A negative first counts back from last, not from the end of the text: for "abcdef" with
        // first -2 and last 3 it becomes 2, giving "cd".
        first = first + last + 1;
        if (first < 0)
            first = 0;
    }
    // An empty range gives null, not an empty string; an empty source text ends here too.
    if (last < first)
        return nullptr;
    return aval_create_string(std::string(text + first, (size_t)(last - first + 1)).c_str());
}

int aval_list_length(Value *list)
{
    if (!list)
        return 0;
    // -1 separates a value that is not a list from the empty list, which is null and has length 0.
    if (list->type != AvalList)
        return -1;
    int n = 0;
    for (Value *p = list; p && p->type == AvalList; p = cell_of(p)->next)
        ++n;
    return n;
}

Value *aval_create_list(int n)
{
    Value *list = nullptr;
    for (int i = 0; i < n; ++i) {
        Value *cell = aval_allocf_value(AvalList, nullptr);
        if (!cell) {
            aval_free_value(list);
            return nullptr;
        }
        // Built from the back: the new cell takes over the reference to the cells made so far, so
        // freeing list releases the whole chain if a later allocation fails. For n of 0 or less
        // the result is null, the empty list.
        cell_of(cell)->next = list;
        list = cell;
    }
    return list;
}

namespace {
// Finds the cell at a position counted from 0. The pointer is borrowed, with no reference added,
// so it must not be released. Positions past the end give null.
Value *list_cell_at(Value *list, int i)
{
    if (i < 0)
        return nullptr;
    Value *p = list;
    for (; p && p->type == AvalList && i > 0; --i)
        p = cell_of(p)->next;
    return p && p->type == AvalList ? p : nullptr;
}
} // namespace

int aval_get_list_item(Value *list, int i, Value **item)
{
    Value *cell = list_cell_at(list, i);
    // The return value tells whether the position exists. An existing slot may still hold null,
    // which is reported as success with a null item.
    if (!cell)
        return 0;
    *item = aval_dup_value(cell_of(cell)->item);
    return 1;
}

int aval_put_list_item(Value *list, int i, Value *value)
{
    Value *cell = list_cell_at(list, i);
    if (!cell)
        return 0;
    Value *old = cell_of(cell)->item;
    // The new value gets its reference before the old one loses its own, since both may be the
    // same value or the new one may be held only by the old. The cell changes in place, so others
    // sharing the list see it.
    cell_of(cell)->item = aval_dup_value(value);
    aval_free_value(old);
    return 1;
}

Value *aval_insert_list_item(Value *list, Value *value)
{
    Value *cell = aval_allocf_value(AvalList, nullptr);
    if (!cell)
        return nullptr;
    cell_of(cell)->item = aval_dup_value(value);
    // The old list becomes the shared tail of the new one. The caller keeps its own reference to
    // the old list and still has to free it.
    cell_of(cell)->next = aval_dup_value(list);
    return cell;
}

int aval_append_list_item(Value *list, Value *value)
{
    // The list is extended in place, which needs an existing cell; the empty list is null and
    // cannot be appended to, so start with aval_insert_list_item.
    if (!list || list->type != AvalList)
        return 0;
    Value *p = list;
    while (cell_of(p)->next && cell_of(p)->next->type == AvalList)
        p = cell_of(p)->next;
    // A tail that is not a list already occupies the link, and appending would overwrite the only
    // place that refers to it.
    if (cell_of(p)->next)
        return 0;
    Value *cell = aval_insert_list_item(nullptr, value);
    if (!cell)
        return 0;
    cell_of(p)->next = cell;
    return 1;
}

Value *aval_tail_list(Value *list, int n)
{
    if (!list || list->type != AvalList || n < 0)
        return nullptr;
    Value *p = list;
    for (; n > 0 && p && p->type == AvalList; --n)
        p = cell_of(p)->next;
    // The tail shares its cells with the original: for list(1,2,3) and n = 2 the result is the
    // third cell itself. When n equals the length, the result is the empty list, null, which looks
    // the same as a failure.
    return n == 0 ? aval_dup_value(p) : nullptr;
}

Value *aval_create_intseq(int32_t start, int32_t stop, int32_t step)
{
    // The stored order is start, stop, step; render and aval_get_intseq_limits rely on it.
    int32_t data[3] = {start, stop, step};
    return aval_allocf_value(AvalIntSeq, data);
}

Value *aval_create_realseq(double start, double stop, double step)
{
    double data[3] = {start, stop, step};
    return aval_allocf_value(AvalRealSeq, data);
}

int aval_get_intseq_limits(Value *v, int32_t *start, int32_t *stop, int32_t *step)
{
    if (!v || v->type != AvalIntSeq)
        return 0;
    // The outputs are written only after the type test, so on a result of 0 the caller's variables
    // are untouched.
    int32_t *s = static_cast<int32_t *>(aval_value_data(v));
    *start = s[0];
    *stop = s[1];
    *step = s[2];
    return 1;
}

int aval_get_realseq_limits(Value *v, double *start, double *stop, double *step)
{
    if (!v || v->type != AvalRealSeq)
        return 0;
    double *s = static_cast<double *>(aval_value_data(v));
    *start = s[0];
    *stop = s[1];
    *step = s[2];
    return 1;
}
