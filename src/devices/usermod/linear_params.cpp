// The parameter slots of a linear-model instance: every own parameter's
// default, the values a netlist gives or changes (arrays by element or
// whole), and the arrays sized at creation.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

#include "devices/usermod/linear_instance.h"
#include "devices/usermod/substrate_link.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/param_words.h"
#include "utils/utils.h"

using namespace devices;
using namespace linear_model;

namespace linear_model {

namespace {

// Handles a null array, which store_whole_array passes when the slot holds no array of its type.
// Text elements come from StringSave and go back through qcl_free, while the buffers and the
// header come from calloc and go to std::free; the two must not be mixed.
void free_array(UserParamArray *array)
{
    if (!array)
        return;
    if (array->type == USER_STRING_ARRAY)
        for (int k = 0; k < array->size; ++k)
            qcl_free(static_cast<char **>(array->values)[k]);
    std::free(array->values);
    std::free(array->given);
    std::free(array);
}

} // namespace

// Releases what a slot owns and leaves it empty, so a second call finds nothing to free. The given
// flag is left as it was. Called by the destructor and before a new string replaces an old one.
void clear_slot(UserParamValue *slot, const ModelParamDef &d)
{
    // A string slot starts out pointing at the definition's own default text, which the instance
    // does not own. Comparing the pointers, not the characters, tells that text from a saved copy,
    // even when a netlist gives the same words as the default.
    if (slot->type == USER_STRING && slot->value.text && slot->value.text != d.default_string)
        qcl_free(slot->value.text);
    // The range test relies on the array type codes lying next to each other, from the real to the
    // string array.
    if (slot->type >= USER_REAL_ARRAY && slot->type <= USER_STRING_ARRAY)
        free_array(slot->value.array);
    slot->type = USER_NOT_SET;
    slot->value.array = nullptr;
}

// The kind must be set before an instance is destroyed, since the parameter definitions are
// reached through it. The loop is bounded by both counts: values may still be empty, and it holds
// one spare slot when the model has no own parameters.
LinearInstance::~LinearInstance()
{
    const USER_MODEL *m = kind->model;
    for (int i = 0; i < own_count(m) && i < static_cast<int>(values.size()); ++i)
        clear_slot(&values[i], m->params[i]);
    FreeConvControlParms(&convolution);
    FreeArbConv(&time_domain);
    FreeTLS(line);
}

namespace {

// A complex element is a pair of doubles, real part first, so element k sits at positions 2k and
// 2k + 1.
size_t element_size(int type)
{
    return type == USER_COMPLEX_ARRAY ? 2 * sizeof(double) : type == USER_REAL_ARRAY ? sizeof(double) : sizeof(char *);
}

// A new array of `length` elements, each the definition's default.
UserParamArray *new_array(int type, int length, const ModelParamDef &d)
{
    UserParamArray *array = static_cast<UserParamArray *>(std::calloc(1, sizeof(UserParamArray)));
    if (!array)
        return nullptr;
    array->type = type;
    array->count = array->size = length;
    // At least one element is asked for, because calloc may return null for a zero size and that
    // would read as a failure. The zeroed memory also leaves the elements of a string array as
    // null pointers until a text is stored, and no element marked as given.
    array->values = std::calloc(static_cast<size_t>(std::max(length, 1)), element_size(type));
    array->given = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(std::max(length, 1)), 1));
    if (!array->values || !array->given) {
        free_array(array);
        return nullptr;
    }
    for (int k = 0; k < length; ++k) {
        if (type == USER_REAL_ARRAY)
            static_cast<double *>(array->values)[k] = d.default_value;
        else if (type == USER_COMPLEX_ARRAY) {
            static_cast<double *>(array->values)[2 * k] = d.default_value;
            static_cast<double *>(array->values)[2 * k + 1] = d.default_imag;
        }
    }
    return array;
}

// Zero dimensions mark a single value; a one-element array has one dimension and is not a scalar
// here.
bool scalar(const ip_pvalue *v) { return v && v->ndims == 0; }
bool numeric_scalar(const ip_pvalue *v)
{
    return scalar(v) && (v->type == SYM_INTEGER || v->type == SYM_REAL || v->type == SYM_COMPLEX);
}

// An integral value within the range of a 32-bit integer; null or the text.
const char *integer_value(const ip_pvalue *v, int *out)
{
    double x;
    // The comparison with the floor also refuses NaN, and the magnitude test refuses infinities,
    // so the cast below stays in range. For example 3.0 gives 3 and 3.5 is refused. The limit is
    // symmetric, so -2147483648 is refused too.
    if (!scalar(v) || !read_real(v, &x) || x != std::floor(x) || std::fabs(x) > 2147483647.0)
        return "Expected an integer for parameter `%s'.\n";
    *out = static_cast<int>(x);
    return nullptr;
}

// The one index of an item into an array of `count` elements (from 0).
const char *array_index(const DeviceParamView &p, int count, int *index)
{
    if (p.index_count == 0)
        return "Expected an index on parameter `%s'.\n";
    if (p.index_count != 1)
        return "Expected only a single index for `%s'.\n";
    // Netlist indices count from 1: with a count of 4, index 4 gives element 3, while 0 and 5 are
    // refused.
    if (p.indices[0] < 1)
        return "Index of `%s' should be positive.\n";
    if (p.indices[0] > count)
        return "Index too large for parameter `%s'.\n";
    *index = p.indices[0] - 1;
    return nullptr;
}

// A whole numeric array into an array slot.
const char *store_whole_array(UserParamValue *slot, int type, const ip_pvalue *v)
{
    if (!v || v->ndims == 0 || (v->type != SYM_INTEGER && v->type != SYM_REAL && v->type != SYM_COMPLEX))
        return "Expected a numeric array for parameter `%s'.\n";
    if (v->ndims != 1)
        return "Expected a one-dimensional array for parameter `%s'.\n";
    // No element type is narrowed or widened between real and complex: a real slot takes integers
    // and reals, and a complex slot takes complex data alone. A message returned up to this point
    // leaves the slot's array untouched.
    if (type == USER_REAL_ARRAY && v->type == SYM_COMPLEX)
        return "Expected a real array for parameter `%s'.\n";
    if (type == USER_COMPLEX_ARRAY && v->type != SYM_COMPLEX)
        return "Expected a complex array for parameter `%s'.\n";
    const long length = v->dims ? v->dims[0] : 0;
    if (length <= 0)
        return "Expected a non-empty array for parameter `%s'\n";
    if (length > 0x7fffffffL)
        return "Expected a one-dimensional array for parameter `%s'.\n";
    // The buffer is reused when it is large enough. After 8 elements, a new array of 5 keeps size
    // at 8 and sets count to 5; a later one of 10 needs a new buffer.
    UserParamArray *array = slot->type == type ? slot->value.array : nullptr;
    if (!array || array->size < length) {
        // The empty definition gives zero defaults, which do not show, because the loop below
        // writes each of the new elements.
        ModelParamDef none{};
        UserParamArray *grown = new_array(type, static_cast<int>(length), none);
        if (!grown) {
            raise_memory_error();
            return "Out of memory";
        }
        // The old array goes after the new one exists, so running out of memory keeps the previous
        // values. The type is checked first because the value is a union, and in a slot of another
        // type its pointer would not be an array.
        free_array(slot->type == type ? slot->value.array : nullptr);
        array = grown;
        slot->type = static_cast<unsigned char>(type);
        slot->value.array = array;
    }
    for (long k = 0; k < length; ++k) {
        cplx z;
        if (v->type == SYM_COMPLEX)
            z = {static_cast<const double *>(v->value.array)[2 * k], static_cast<const double *>(v->value.array)[2 * k + 1]};
        else if (v->type == SYM_REAL)
            z = static_cast<const double *>(v->value.array)[k];
        else
            z = static_cast<double>(static_cast<const int *>(v->value.array)[k]);
        if (type == USER_REAL_ARRAY)
            static_cast<double *>(array->values)[k] = z.real();
        else {
            static_cast<double *>(array->values)[2 * k] = z.real();
            static_cast<double *>(array->values)[2 * k + 1] = z.imag();
        }
        array->given[k] = 1;
    }
    // count is the length in use, and indexed access is checked against it; size stays the
    // capacity of the buffer.
    array->count = static_cast<int>(length);
    return nullptr;
}

// A number into an array slot: one element by its index, or without an index
// (with the fill bit) every element not given one by one.
const char *store_array_number(UserParamValue *slot, const ModelParamDef &d, const DeviceParamView &p)
{
    const int type = type_code(d);
    if (!numeric_scalar(p.value))
        return "Expected a number or numeric array for parameter `%s'.\n";
    UserParamArray *array = slot->value.array;
    // An element can be set only in an array that already exists; this function never creates one.
    if (slot->type != type || !array)
        return "Expected a numeric array for parameter `%s'.\n";
    cplx z;
    read_complex(p.value, &z);
    auto put = [&](int k) {
        if (type == USER_REAL_ARRAY)
            static_cast<double *>(array->values)[k] = z.real();
        else {
            static_cast<double *>(array->values)[2 * k] = z.real();
            static_cast<double *>(array->values)[2 * k + 1] = z.imag();
        }
    };
    if (p.index_count == 0) {
        if (!d.sizing || (d.sizing->bits & 0xf) != 1)
            return "Expected an index on parameter `%s'.\n";
        // The fill does not mark elements as given, so the order of the items does not matter.
        // With three elements, a fill of 5 and then 7 at index 2 gives 5, 7, 5, and the reverse
        // order gives the same, since the fill passes over the element already given. A later fill
        // replaces an earlier one.
        for (int k = 0; k < array->count; ++k)
            if (!array->given[k])
                put(k);
        return nullptr;
    }
    int k;
    if (const char *message = array_index(p, array->count, &k))
        return message;
    put(k);
    array->given[k] = 1;
    return nullptr;
}

// Takes one text by its index. A string array is made at creation and is not replaced as a whole.
const char *store_array_string(UserParamValue *slot, const DeviceParamView &p)
{
    const char *text = read_string(p.value);
    if (!text)
        return "Expected a quoted string for parameter `%s'.\n";
    UserParamArray *array = slot->value.array;
    if (slot->type != USER_STRING_ARRAY || !array)
        return "Expected an index on parameter `%s'.\n";
    int k;
    if (const char *message = array_index(p, array->count, &k))
        return message;
    // The copy is made before the old text is freed, so a failed allocation leaves the element as
    // it was.
    char *copy = StringSave(text);
    if (!copy) {
        raise_memory_error();
        return "Out of memory";
    }
    char **strings = static_cast<char **>(array->values);
    qcl_free(strings[k]);
    strings[k] = copy;
    array->given[k] = 1;
    return nullptr;
}

// Stores one given value into parameter i's slot; null or a message format
// with one %s for the parameter name.
const char *update_parameter(LinearInstance *u, int i, const DeviceParamView &p)
{
    const ModelParamDef &d = model_of(u)->params[i];
    UserParamValue *slot = &u->values[i];
    slot->given = 1;
    const ip_pvalue *v = p.value;
    switch (type_code(d)) {
    case USER_INTEGER: {
        int x;
        if (const char *message = integer_value(v, &x))
            return message;
        slot->type = USER_INTEGER;
        slot->value.integer = x;
        return nullptr;
    }
    case USER_REAL: {
        double x;
        if (!scalar(v) || !read_real(v, &x))
            return "Expected a real number for parameter `%s'.\n";
        slot->type = USER_REAL;
        slot->value.real = x;
        return nullptr;
    }
    case USER_COMPLEX: {
        cplx z;
        // The value must itself be complex: a plain real number is refused here, although an
        // element of a complex array accepts one.
        if (!scalar(v) || v->type != SYM_COMPLEX || !read_complex(v, &z))
            return "Expected a complex value for `%s'.\n";
        slot->type = USER_COMPLEX;
        slot->value.complex_value[0] = z.real();
        slot->value.complex_value[1] = z.imag();
        return nullptr;
    }
    case USER_STRING: {
        const char *text = read_string(v);
        if (!text)
            return "Expected a quoted string for parameter `%s'.\n";
        // Copying comes first, so the old text survives when memory runs out. clear_slot then
        // frees an earlier copy, but not the default text, and resets the type, which is why the
        // type is set again below.
        char *copy = StringSave(text);
        if (!copy) {
            raise_memory_error();
            return "Out of memory";
        }
        clear_slot(slot, d);
        slot->type = USER_STRING;
        slot->value.text = copy;
        return nullptr;
    }
    case USER_SUBSTRATE: {
        const char *text = read_string(v);
        void *reference = text ? getSubstrateInstKnot(text, u->knot) : nullptr;
        if (!reference)
            return "Expected a substrate model for parameter `%s'.\n";
        slot->type = USER_SUBSTRATE;
        slot->value.substrate = reference;
        // The instance keeps the reference as well, beside the slot, so both must change together.
        u->substrate = reference;
        return nullptr;
    }
    case USER_REAL_ARRAY:
    case USER_COMPLEX_ARRAY:
        // An array made at creation takes either a single number or a whole array. Any other array
        // takes whole arrays alone, and the first one creates it. A null value also goes to the
        // number path, which refuses it with a message.
        if ((d.type & USER_ARRAY_AT_CREATION) && !(v && v->ndims > 0))
            return store_array_number(slot, d, p);
        return store_whole_array(slot, type_code(d), v);
    case USER_STRING_ARRAY:
        return store_array_string(slot, p);
    default:
        return "Unknown type for parameter `%s'.\n";
    }
}

// The length of a sized array: fixed, or the given value of the length
// parameter (-1 when it is missing).
int array_length(const USER_MODEL *m, const ModelParamDef &d, std::span<const DeviceParamView> views,
                 const char **message)
{
    if (!d.sizing)
        return -1;
    // With 16 in this field the definition holds the length itself; otherwise it comes from the
    // parameter flagged as the array length.
    if ((d.sizing->bits & 0xf0) == 16)
        return d.sizing->length;
    for (int j = 0; j < own_count(m); ++j)
        if (m->params[j].type & USER_ARRAY_LENGTH) {
            // The length is looked up among the given values because the slots hold no netlist
            // values yet at this stage. The length parameter's default is not consulted: when it
            // is not given, the result is -1 and the caller refuses the array.
            for (const DeviceParamView &p : views)
                if (p.id == j) {
                    int length;
                    double x;
                    if (!scalar(p.value) || !read_real(p.value, &x)) {
                        *message = "Expected a real number for parameter `%s'.\n";
                        return -1;
                    }
                    if ((*message = integer_value(p.value, &length)))
                        return -1;
                    return length;
                }
            return -1;
        }
    return -1;
}

} // namespace

// Defaults of every own parameter, arrays made at creation included.
const char *initialize_parameters(LinearInstance *u, std::span<const DeviceParamView> views, const char **name)
{
    // Must run before any given value is stored, since indexed values need the arrays made here.
    // The name is set ahead of each parameter's work, so on a returned message it names the
    // parameter that stopped the loop.
    const USER_MODEL *m = model_of(u);
    for (int i = 0; i < own_count(m); ++i) {
        const ModelParamDef &d = m->params[i];
        UserParamValue *slot = &u->values[i];
        slot->given = 0;
        *name = d.name;
        switch (type_code(d)) {
        case USER_INTEGER:
            slot->type = USER_INTEGER;
            // A fractional default is cut toward zero, so 2.9 becomes 2, whereas a given value
            // must be integral.
            slot->value.integer = static_cast<int>(d.default_value);
            break;
        case USER_REAL:
            slot->type = USER_REAL;
            slot->value.real = d.default_value;
            // Remembers which slot holds the instance's own temperature. noise_temperature uses it
            // when the value was given, and the circuit's temperature otherwise.
            if (d.type & USER_TEMPERATURE)
                u->temperature_index = i;
            break;
        case USER_COMPLEX:
            slot->type = USER_COMPLEX;
            slot->value.complex_value[0] = d.default_value;
            slot->value.complex_value[1] = d.default_imag;
            break;
        case USER_STRING:
            slot->type = USER_STRING;
            // The slot borrows the definition's text without a copy; clear_slot recognises the
            // pointer and does not free it.
            slot->value.text = const_cast<char *>(d.default_string);
            break;
        case USER_REAL_ARRAY:
        case USER_COMPLEX_ARRAY:
        case USER_STRING_ARRAY: {
            // Numeric arrays not made at creation stay unset until store_whole_array receives
            // their data. String arrays are made here whatever their flags.
            if (type_code(d) != USER_STRING_ARRAY && !(d.type & USER_ARRAY_AT_CREATION)) {
                slot->type = USER_NOT_SET;
                break;
            }
            const char *message = nullptr;
            int length = array_length(m, d, views, &message);
            if (message)
                return message;
            // Covers a given length of zero or less as well as the -1 of a missing length.
            if (length <= 0)
                return "Value of `%s' should be positive.\n";
            UserParamArray *array = new_array(type_code(d), length, d);
            if (!array) {
                raise_memory_error();
                return "Out of memory";
            }
            slot->type = static_cast<unsigned char>(type_code(d));
            slot->value.array = array;
            break;
        }
        default:
            slot->type = USER_NOT_SET;
            break;
        }
    }
    return nullptr;
}

// Builds the instance in a fixed order: storage, defaults, given values, then the check of
// required parameters. kRefused means that the knot's model is not a linear kind; later failures
// return 0 and are reported through the error text or raise_memory_error.
int CreateLinearInstance(InstKnot *knot, int count, ip_param *params, char **error)
{
    const LinearKind *kind = linear_kind_of(knot->model ? knot->model->descriptor : nullptr);
    if (!kind)
        return kRefused;
    LinearInstance *u = new (std::nothrow) LinearInstance;
    if (!u) {
        raise_memory_error();
        return 0;
    }
    u->kind = kind;
    // The knot gets the record before the steps that can fail, so after an early return the partly
    // built instance is still reachable from it.
    knot->instance_data = u;
    const USER_MODEL *m = kind->model;
    const int p = own_count(m);
    u->knot = knot;
    u->name = instance_path(knot);
    u->n = knot->node_count;
    u->values.assign(static_cast<size_t>(std::max(p, 1)), UserParamValue{});
    // Room for n x n complex values and n more, each as two doubles. For n = 2 that is 12 doubles,
    // of which the first 8 are the matrix, row by row.
    u->matrix.assign(2 * static_cast<size_t>(u->n) * (u->n + 1), 0.0);
    if ((m->flags & USER_CONVOLUTION_PARAMS) && CreateConvControlParms(&u->convolution)) {
        raise_memory_error();
        return 0;
    }
    ParamViews views(count, params);
    const char *name = "";
    if (const char *message = initialize_parameters(u, views, &name)) {
        set_error(error, message, name);
        return 0;
    }
    std::vector<char> given(static_cast<size_t>(std::max(p, 1)), 0);
    for (const DeviceParamView &view : views.views()) {
        if (view.id >= 0 && view.id < p) {
            const ModelParamDef &d = m->params[view.id];
            if (!(d.attributes & USER_SETTABLE)) {
                // The text is formatted twice: this pass fills in the parameter name and turns the
                // doubled percent sign into a plain placeholder, which set_error then fills with
                // the model name.
                char *first = format_param_message("Parameter `%s' is not settable in model %%s.", d.name);
                set_error(error, first ? first : "", m->name);
                qcl_free(first);
                continue;
            }
            if (const char *message = update_parameter(u, view.id, view))
                set_error(error, message, view.name);
            else
                given[static_cast<size_t>(view.id)] = 1;
        } else if ((m->flags & USER_CONVOLUTION_PARAMS) && view.id >= p && view.id < p + usermod::kConvolutionParams) {
            // Convolution parameters are numbered right after the model's own and are handed on
            // with codes from 100. With p = 7, id 7 becomes 100 and id 9 becomes 102.
            // ModifyLinearInstance uses the same mapping.
            if (const char *message = ParseConvControlParms(&u->convolution, 100 + view.id - p, view.value))
                set_error(error, message, view.name);
        } else if (gCircuit && gCircuit->GiveAllWarnings) {
            PrintErrorMessages(kLevelWarning, nullptr,
                               "    Parameter `%s' for device `%s'\n        is not currently supported\n",
                               view.name ? view.name : "", u->name.c_str());
        }
    }
    // Missing parameters are looked for only when nothing has been reported yet, and the first one
    // found ends the search.
    if (!*error)
        for (int i = 0; i < p; ++i)
            if ((m->params[i].attributes & USER_REQUIRED) && !given[static_cast<size_t>(i)]) {
                char *first = format_param_message("Required parameter `%s' missing in model %%s.\n", m->params[i].name);
                set_error(error, first ? first : "", m->name);
                qcl_free(first);
                break;
            }
    return 0;
}

// Changes one parameter of an existing instance, through the same update_parameter as at creation.
// A refused change returns before the stale marks at the end, so the computed tables are kept.
int ModifyLinearInstance(InstKnot *knot, int id, const int *indices, int index_count, ip_pvalue *value)
{
    does_param_depend_on_time("device", instance_path(knot));
    LinearInstance *u = instance_record(knot);
    const USER_MODEL *m = model_of(u);
    const int p = own_count(m);
    const bool convolution = (m->flags & USER_CONVOLUTION_PARAMS) != 0;
    if (id < 0 || id >= p + (convolution ? usermod::kConvolutionParams : 0))
        return kRefused;
    if (id < p) {
        // The modifiable attribute is consulted only for models without convolution parameters.
        if (!convolution && !(m->params[id].attributes & USER_MODIFIABLE))
            return kRefused;
        DeviceParamView view{id, m->params[id].name, value, index_count, indices, nullptr};
        if (const char *message = update_parameter(u, id, view)) {
            // update_parameter returns a format with a place for the parameter name, so it is
            // filled in before the text is printed.
            char *text = format_param_message(message, m->params[id].name);
            PrintErrorMessages(kLevelError, nullptr, "    In model `%s':\n        %s\n", m->name, text ? text : "");
            qcl_free(text);
            return kRefused;
        }
    } else {
        double x;
        if (!read_real(value, &x))
            return kRefused;
        ModifyConvControl(&u->convolution, x, 100 + id - p);
    }
    // The lowest state bit makes the next time-domain request tell the model that its parameters
    // changed, and that request clears it once it succeeds. The stored responses were computed
    // from the old values, so they are emptied, also after a change of a convolution control.
    u->state |= 0x3;
    u->spectral = SpectralResponse{};
    u->sidebands = SpectralResponse{};
    usermod::mark_solutions_stale();
    return 0;
}

} // namespace linear_model
