// The dataset-function words of the base vocabulary, the dB epsilon, and the
// operations this layer gives the interpreter's dataset value type: release,
// deep copy, conversion to plain numbers and strings, and its queries.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "genfun/genfun.h"
#include "genfun/context_words.h"
#include "genfun/contour.h"
#include "genfun/data_files.h"
#include "genfun/eye.h"
#include "genfun/fft.h"
#include "genfun/fs.h"
#include "genfun/fspot.h"
#include "genfun/functions.h"
#include "genfun/hb_results.h"
#include "genfun/histogram.h"
#include "genfun/indexing.h"
#include "genfun/information.h"
#include "genfun/lookup.h"
#include "genfun/matrix_functions.h"
#include "genfun/measurements.h"
#include "genfun/operators.h"
#include "genfun/permute.h"
#include "genfun/reducers.h"
#include "genfun/sort.h"
#include "genfun/sweep_shape.h"
#include "genfun/ts.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"
#include "ksl/library.h"
#include "qcl/qcl.h"

int genfun_kslzvvar_type_fn(VALUE_HEADER **, int, TYPE_DEFINITION **out)
{
    *out = Avalzvvar;
    return 1;
}

int genfun_int_type_fn(VALUE_HEADER **, int, TYPE_DEFINITION **out)
{
    *out = AvalInteger;
    return 1;
}

int genfun_string_type_fn(VALUE_HEADER **, int, TYPE_DEFINITION **out)
{
    *out = AvalString;
    return 1;
}

namespace {

// A word of the dataset function library with its entry; a word whose entry
// is not built yet answers that it is not available, naming itself.
WordDef word(const char *name, WordTypeTest result_type, Entry *entry = afnlib_not_available)
{
    return {name, 0, entry, nullptr, 0, nullptr, result_type, 0};
}

const WordTypeTest kValue = genfun_kslzvvar_type_fn, kInt = genfun_int_type_fn, kString = genfun_string_type_fn;

const WordDef gen_fun_lib_words[] = {
    word("sweep_dim", kInt, genfun_information_entries[0]),
    word("regular", kInt, genfun_attribute_entries[1]),
    word("sweep_size", kValue, genfun_information_entries[1]),
    word("size", kValue, genfun_information_entries[2]),
    word("what", kValue, genfun_attribute_entries[0]),
    word("type", kString, genfun_information_entries[3]),
    word("related", kInt, genfun_information_entries[5]),
    word("indep", kValue, genfun_information_entries[4]),
    word("find_index", kInt, genfun_lookup_entries[1]),   word("set_attr", kInt, genfun_attribute_entries[4]),
    word("get_attr", kString, genfun_attribute_entries[3]),
    word("max", kValue, genfun_reducer_entries[0]),
    word("max_index", kValue, genfun_reducer_entries[1]),
    word("mean", kValue, genfun_reducer_entries[4]),
    word("min", kValue, genfun_reducer_entries[2]),
    word("min_index", kValue, genfun_reducer_entries[3]),
    word("sum", kValue, genfun_reducer_entries[5]),
    word("cum_sum", kValue, genfun_reducer_entries[6]),
    word("prod", kValue, genfun_reducer_entries[7]),
    word("cum_prod", kValue, genfun_reducer_entries[8]),
    word("sort", kValue, genfun_sort_entry),       word("histogram", kValue, genfun_histogram_entry),  word("ts", kValue, genfun_ts_entry),         word("fspot", kValue, genfun_fspot_entry),
    word("fs", kValue, genfun_fs_entry),         word("fft", kValue, genfun_fft_entry),        word("inverse", kValue, genfun_matrix_entries[0]),
    word("transpose", kValue, genfun_matrix_entries[1]),
    word("identity", kValue, genfun_matrix_entries[2]),
    word("ones", kValue, genfun_matrix_entries[3]),
    word("zeros", kValue, genfun_matrix_entries[4]),      word("circle", kValue, genfun_sweep_shape_entries[0]),
    word("expand", kValue, genfun_sweep_shape_entries[1]),     word("collect", kValue, genfun_context_entries[1]),    word("select_fund", kValue, genfun_hb_result_entries[1]), word("marker", kValue, genfun_lookup_entries[0]),
    word("vs", kValue, genfun_sweep_shape_entries[2]),         word("mix", kValue, genfun_hb_result_entries[0]),        word("interp", kValue, genfun_lookup_entries[2]),
    word("unwrap", kValue, genfun_lookup_entries[3]),
    word("create", kValue, genfun_attribute_entries[2]),
    word("delete", kValue, genfun_information_entries[7]),
    word("copy", kValue, genfun_information_entries[6]),       word("eye", kValue, genfun_eye_entry),
    word("contour", kValue, genfun_contour_entry),    word("permute", kValue, genfun_permute_entry),    word("var", kValue, genfun_context_entries[0]),        word("print_voc", nullptr, genfun_data_file_entries[3]),
    word("write", nullptr, genfun_data_file_entries[0]),     word("read_data", nullptr, genfun_data_file_entries[1]), word("dump", nullptr, genfun_data_file_entries[2]),
};
static_assert(std::size(gen_fun_lib_words) == 51, "the dataset function library has 51 words");

const VocDef gen_fun_lib_vocs[] = {{"KSL", nullptr, gen_fun_lib_words, (int)std::size(gen_fun_lib_words)}};

// The query of the interpreter's own type (the inline if), to which kinds
// this layer does not answer go.
int (*interpreter_query)(VALUE_HEADER *, int, void *) = nullptr;

void release_record(void *data) { delete_kslzvvar_contents(static_cast<_KSLzvvar *>(data)); }

// The byte copy of a record becomes a deep copy of a dependent in the
// expressions' data manager; a whole variable (no key) and an independent,
// whose values the deep copy does not carry as dependents, share the variable
// with one more reference. A failed copy leaves an empty record, so that
// releasing it drops nothing.
int clone_record(void *source, void *destination)
{
    auto *from = static_cast<_KSLzvvar *>(source);
    auto *to = static_cast<_KSLzvvar *>(destination);
    *to = _KSLzvvar{};
    if (kslzvvar_invalid(from))
        return 0;
    if (!kslzvvar_is_depend(from)) {
        _KSLzvvar *shared = kslzvvar_shallow_copy(from);
        if (!shared)
            return 0;
        *to = *shared;
        gmem_kv_free(shared);
        return 1;
    }
    _KSLzvvar *copy = kslzvvar_copy(aexpr_dm(), from);
    if (!copy)
        return 0;
    *to = *copy;
    gmem_kv_free(copy);
    return 1;
}

// A single point converted to a plain integer, real, complex or string.
VALUE_HEADER *convert(VALUE_HEADER *value, TYPE_DEFINITION *type)
{
    _KSLzvvar *v = genfun_record_of(value);
    if (type == AvalInteger) {
        int n;
        return kslzvvar_to_int(v, n) ? aval_create_raw_integer(n) : nullptr;
    }
    if (type == AvalReal) {
        double x;
        return kslzvvar_to_real(v, x) ? aval_create_raw_real(x) : nullptr;
    }
    if (type == AvalComplex) {
        complex z;
        return kslzvvar_to_complex(v, z) ? aval_create_raw_complex(z.re, z.im) : nullptr;
    }
    if (type == AvalString) {
        char *text;
        return kslzvvar_to_string(v, text) ? aval_create_string(text) : nullptr;
    }
    return nullptr;
}

TYPE_DEFINITION *interpreter_type(ZVdataType type)
{
    switch (type) {
    case ZV_BOOLEAN: return AvalBoolean;
    case ZV_INTEGER: return AvalInteger;
    case ZV_REAL: return AvalReal;
    case ZV_COMPLEX: return AvalComplex;
    case ZV_STRING: return AvalString;
    default: return nullptr;
    }
}

// The kinds answered without a walk over the sweep: 0 the type, 1 and 6 the
// element type (Array for 1 when the value has more than one point), 7 the
// points of every branch, 14 yes, 18 the plain value of a single point.
// Everything else (the inline if among it) is the interpreter's own.
int query_record(VALUE_HEADER *value, int kind, void *answer)
{
    _KSLzvvar *v = genfun_record_of(value);
    switch (kind) {
    case 0: *static_cast<TYPE_DEFINITION **>(answer) = Avalzvvar; return 1;
    case 1:
    case 6: {
        TYPE_DEFINITION *t = interpreter_type(get_type_from_kslzvvar(v));
        if (kind == 1 && !kslzvvar_is_single_point(v))
            t = AvalArray;
        *static_cast<TYPE_DEFINITION **>(answer) = t;
        return t != nullptr;
    }
    case 7:
        if (kslzvvar_invalid(v))
            return 0;
        *static_cast<long *>(answer) = genfun_total_points(v->var->top_node);
        return 1;
    case 14: return 1;
    case 18: {
        VALUE_HEADER *plain = kslzvvar_to_scalar_valuet(v);
        *static_cast<VALUE_HEADER **>(answer) = plain;
        return plain != nullptr;
    }
    default: return interpreter_query ? interpreter_query(value, kind, answer) : 0;
    }
}

// Gives the interpreter's dataset type this layer's operations (once per type).
void install_value_type()
{
    if (!Avalzvvar)
        aexpr_initialize();
    if (!Avalzvvar || Avalzvvar->free == release_record)
        return;
    Avalzvvar->free = release_record;
    Avalzvvar->user_clone = clone_record;
    Avalzvvar->cast = convert;
    interpreter_query = Avalzvvar->query;
    Avalzvvar->query = query_record;
    install_indexing_operations();
    install_elementwise_functions();
    install_fused_reductions();
    aexpr_install_dataset_operators(kslzvvar_binary_math_oper, kslzvvar_binary_comparison_oper, kslzvvar_if_oper,
                                    kslzvvar_transpose_oper);
    aexpr_install_dataset_chain(kslzvvar_math_chain);
}
} // namespace

_KSLzvvar *genfun_record_of(VALUE_HEADER *value)
{
    return value && Avalzvvar && value->type == Avalzvvar ? static_cast<_KSLzvvar *>(aval_value_data(value)) : nullptr;
}

VALUE_HEADER *genfun_wrap_record(const _KSLzvvar *v)
{
    install_value_type();
    return Avalzvvar ? aval_allocf_value(Avalzvvar, v) : nullptr;
}

int genfunlib_init(int location)
{
    GENFUN_ExpressionLocation = location;
    // Location 2, the simulator's, adds the double of bit pattern
    // 0x0010000000000011 (just above the smallest normal) so that dB(0) is finite.
    if (location == 1) {
        KSL_epsilon_for_db_function = 0;
    } else {
        const uint64_t bits = 0x0010000000000011ull;
        std::memcpy(&KSL_epsilon_for_db_function, &bits, sizeof bits);
    }
    install_value_type();
    // The interpreter keeps the table and registers it again at each restart,
    // so it is handed over once.
    static int registered = 0;
    if (registered)
        return autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    registered = autil_initialize(nullptr, 0, nullptr, 1, gen_fun_lib_vocs);
    install_measurement_engine();
    return registered;
}

int genfunlib_exit() { return 0; }
