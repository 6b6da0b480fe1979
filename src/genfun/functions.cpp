/*
 * Reports errors, warnings and status text for the dataset words, and hands each word its
 * interpreter arguments as plain C++ values or as dataset records. A word describes itself and its
 * arguments, builds a stack interface over the current call, attaches each argument's description,
 * then asks for values by zero-based index. The interface forwards each request to a per-argument
 * slot, which fetches from the interpreter on first use and keeps the result, so repeated requests
 * see the same value. Fetched values and converted records belong to the slots and end with the
 * interface, while defaults belong to the argument descriptions.
 */
#include "genfun/functions.h"

#include <cstring>
#include <string>

#include "qcl/aerr.h"
#include "qcl/qcl.h"

const char *const gErrorClass = "Expressions";

// Shared by all interfaces: each construction clears it, so it must be read before another
// interface is built. Only a wrong argument count sets it here; a failed fetch shows as a null or
// 0 return instead.
int KSLStackInterface::error_occured = 0;

namespace {
void report_error(const std::string &text) { aerr_process_error(gErrorClass, 0, text.c_str(), nullptr); }
// A std::string must not be built from a null pointer, so null becomes empty text.
std::string text_of(const char *s) { return s ? s : ""; }
} // namespace

KSLfunctionDesc::KSLfunctionDesc(const char *name, int min_args, int max_args, VALUE_HEADER *(*entry)())
    : min_args(min_args), max_args(max_args), name(name), entry(entry)
{
}

void KSLfunctionDesc::function_error(const char *message, const KSLfunctionArgumentDesc &arg) const
{
    // Indexes count from 0 inside the code but from 1 in the message: index 0 is reported as
    // argument 1.
    report_error("Function " + text_of(name) + "(), argument " + std::to_string(arg.index + 1) + " (\"" +
                 text_of(arg.name) + "\") : " + text_of(message) + " ");
}

void KSLfunctionDesc::function_error(const char *message) const
{
    report_error("Function " + text_of(name) + "(), : " + text_of(message) + " ");
}

void KSLfunctionDesc::ERROR_data_null(const KSLfunctionArgumentDesc &arg) const
{
    function_error("parameter is null", arg);
}

void KSLfunctionDesc::ERROR_data_unsupported_type(VALUE_HEADER *, const KSLfunctionArgumentDesc &arg) const
{
    function_error("unsupported parameter type", arg);
}

void KSLfunctionDesc::ERROR_data_scalar_only(VALUE_HEADER *, const KSLfunctionArgumentDesc &arg) const
{
    function_error("scalar parameter only", arg);
}

void KSLfunctionDesc::ERROR_param_must_be_pos(const KSLfunctionArgumentDesc &arg) const
{
    function_error("parameter must be positive", arg);
}

void KSLfunctionDesc::ERROR_result_null() const { function_error("function failed"); }

void KSLfunctionDesc::ERROR_incorrect_number_of_parameters(int n) const
{
    // With min_args 1 and max_args 3, a call passing 4 reports 3 expected arguments, 2 of them
    // optional.
    std::string text = std::to_string(n) + " parameter(s) passed, " + text_of(name) + "() expects " +
                       std::to_string(max_args) + " arguments, " + std::to_string(max_args - min_args) +
                       " of which are optional";
    function_error(text.c_str());
}

KSLfunctionArgumentDesc::KSLfunctionArgumentDesc(int index, const char *name, int optional)
    : index(index), name(name), optional(optional)
{
}

KSLfunctionArgumentDesc::KSLfunctionArgumentDesc(int index, const char *name, int optional, int default_value)
    : index(index), name(name), optional(optional), default_value(aval_create_raw_integer(default_value))
{
}

KSLfunctionArgumentDesc::KSLfunctionArgumentDesc(int index, const char *name, int optional, double default_value)
    : index(index), name(name), optional(optional), default_value(aval_create_raw_real(default_value))
{
}

KSLfunctionArgumentDesc::~KSLfunctionArgumentDesc() { aval_free_value(default_value); }

// Pointers handed out by the value and record getters die here, so a word must not keep them
// longer than its stack interface. A default is not freed here, because it was never stored in
// value.
ArgStat::~ArgStat()
{
    aval_free_value(value);
    delete_kslzvvar(converted);
}

// The returned value is borrowed; the caller must not free it. Once a value is held, i is no
// longer looked at, so a slot must always be asked for the same index.
VALUE_HEADER *ArgStat::get_value(int i)
{
    if (value)
        return value;
    TYPE_DEFINITION *t = nullptr;
    VALUE_HEADER *fetched = nullptr;
    // An index at or past the passed count is an omitted trailing argument and goes straight to
    // the default.
    if (i < arun_num_parm() && arun_get_parm(i, &t, &fetched)) {
        if (t) {
            value = fetched;
            type = t;
            return value;
        }
        // A value that came without a type is not kept, so it is released before the default is
        // tried.
        aval_free_value(fetched);
    }
    // The default is returned without being stored: both this slot and the argument description
    // would otherwise free it.
    if (desc && desc->default_value)
        return desc->default_value;
    arun_parm_error(0, i, "Not an optional argument");
    return nullptr;
}

namespace {
// The interpreter's own conversion of the value when it has one, otherwise the
// single point of a dataset value.
template <class T, class Read, class Single>
int through_conversion(VALUE_HEADER *v, TYPE_DEFINITION *type, T &out, Read read, Single single)
{
    VALUE_HEADER *n = aval_copy_value(v, type);
    int ok = n && read(n, out);
    aval_free_value(n);
    if (ok)
        return 1;
    // Reached both when no conversion exists and when the converted copy cannot be read. The
    // converted copy is already freed, so the record is taken from the original value.
    _KSLzvvar *record = genfun_record_of(v);
    return record ? single(record, out) : 0;
}
} // namespace

int ArgStat::do_get_int(VALUE_HEADER *v, int &out)
{
    return through_conversion(
        v, AvalInteger, out,
        [](VALUE_HEADER *n, int &x) {
            int32_t i;
            return aval_integer_value(n, &i) ? (x = i, 1) : 0;
        },
        kslzvvar_to_int);
}

int ArgStat::do_get_double(VALUE_HEADER *v, double &out)
{
    return through_conversion(
        v, AvalReal, out, [](VALUE_HEADER *n, double &x) { return aval_real_value(n, &x); }, kslzvvar_to_real);
}

int ArgStat::do_get_complex(VALUE_HEADER *v, complex &out)
{
    return through_conversion(
        v, AvalComplex, out,
        [](VALUE_HEADER *n, complex &z) {
            double re, im;
            return aval_complex_value(n, &re, &im) ? (z = complex(re, im), 1) : 0;
        },
        kslzvvar_to_complex);
}

int ArgStat::do_get_string(VALUE_HEADER *v, char *&out)
{
    const char *text = aval_string_text(v);
    char *dataset_text = nullptr;
    if (!text) {
        _KSLzvvar *record = genfun_record_of(v);
        if (record && kslzvvar_to_string(record, dataset_text))
            text = dataset_text;
    }
    // The caller receives its own copy, so the text does not depend on the slot's lifetime. out is
    // assigned only on success.
    char *copy = text ? ZV_stringcopy(text) : nullptr;
    if (!copy)
        return 0;
    out = copy;
    return 1;
}

int ArgStat::get_value(int i, int &out)
{
    VALUE_HEADER *v = get_value(i);
    return v ? do_get_int(v, out) : 0;
}

int ArgStat::get_value(int i, double &out)
{
    VALUE_HEADER *v = get_value(i);
    return v ? do_get_double(v, out) : 0;
}

int ArgStat::get_value(int i, complex &out)
{
    VALUE_HEADER *v = get_value(i);
    return v ? do_get_complex(v, out) : 0;
}

int ArgStat::get_value(int i, char *&out)
{
    VALUE_HEADER *v = get_value(i);
    return v ? do_get_string(v, out) : 0;
}

_KSLzvvar *ArgStat::get_kslzvvar(int i, ZVdataManager *manager, int indep_to_dep)
{
    // The first successful conversion is kept, so a later call with another manager or
    // indep_to_dep still gets the first record. A failed one leaves null and is tried again.
    if (converted)
        return converted;
    VALUE_HEADER *v = get_value(i);
    converted = v ? clone_kslzvvar(manager, v, indep_to_dep, 1) : nullptr;
    return converted;
}

KSLStackInterface::KSLStackInterface(const KSLfunctionDesc *desc) : desc(desc)
{
    error_occured = 0;
    count = arun_num_parm();
    if (count < desc->min_args || count > desc->max_args) {
        desc->ERROR_incorrect_number_of_parameters(count);
        error_occured = 1;
    }
    // The slots are made even after a wrong count, so the getters and the destructor still work.
    // The extra entry keeps the array non-empty for a word without arguments: max_args 3 allocates
    // 4, max_args 0 allocates 1.
    slots = desc->max_args > 0 ? desc->max_args : 0;
    stats = new ArgStat[(size_t)slots + 1];
}

KSLStackInterface::~KSLStackInterface() { delete[] stats; }

// Must come before the first fetch of an argument that may be omitted, since the default is found
// through this description. Only the pointer is stored, so the description must outlive its use by
// the interface.
void KSLStackInterface::arg_set(const KSLfunctionArgumentDesc *arg)
{
    if (ArgStat *s = arg ? slot(arg->index) : nullptr)
        s->desc = arg;
}

int KSLStackInterface::arg_specified(int i)
{
    ArgStat *s = slot(i);
    // A fetched value counts as specified, as does one the interpreter can still show. A default
    // does not, because it never enters the slot's value.
    return (s && s->value) || arun_peek_parm(i) != nullptr;
}

// Gives 0 until arg_set has attached a description.
int KSLStackInterface::arg_optional(int i) const
{
    ArgStat *s = slot(i);
    return s && s->desc && s->desc->optional == 1;
}

TYPE_DEFINITION *KSLStackInterface::get_type(int i)
{
    ArgStat *s = slot(i);
    return s && s->value ? s->type : arun_peek_parm(i);
}

VALUE_HEADER *KSLStackInterface::get_value(int i)
{
    ArgStat *s = slot(i);
    return s ? s->get_value(i) : nullptr;
}

int KSLStackInterface::get_value(int i, int &out)
{
    ArgStat *s = slot(i);
    return s ? s->get_value(i, out) : 0;
}

int KSLStackInterface::get_value(int i, double &out)
{
    ArgStat *s = slot(i);
    return s ? s->get_value(i, out) : 0;
}

int KSLStackInterface::get_value(int i, complex &out)
{
    ArgStat *s = slot(i);
    return s ? s->get_value(i, out) : 0;
}

int KSLStackInterface::get_value(int i, char *&out)
{
    ArgStat *s = slot(i);
    return s ? s->get_value(i, out) : 0;
}

_KSLzvvar *KSLStackInterface::get_kslzvvar(int i, ZVdataManager *manager, int indep_to_dep)
{
    ArgStat *s = slot(i);
    return s ? s->get_kslzvvar(i, manager, indep_to_dep) : nullptr;
}

// Returns null after a report. The record stays owned by the stack's slot, so the caller must
// neither delete it nor use it after the stack is gone.
_KSLzvvar *fetch_numeric_data(KSLStackInterface &stack, const KSLfunctionArgumentDesc &arg, bool scalar_only)
{
    stack.arg_set(&arg);
    _KSLzvvar *v = stack.get_kslzvvar(arg.index, aexpr_dm(), 1);
    // The validity test comes first because v is null when the fetch or the conversion failed.
    if (kslzvvar_invalid(v) || !v->key) {
        stack.desc->ERROR_data_null(arg);
        return nullptr;
    }
    if (scalar_only && !kslzvvar_is_scalar(v)) {
        stack.desc->ERROR_data_scalar_only(stack.get_value(arg.index), arg);
        return nullptr;
    }
    ZVdataType type = get_type_from_kslzvvar(v);
    if (type != ZV_INTEGER && type != ZV_REAL && type != ZV_COMPLEX) {
        stack.desc->ERROR_data_unsupported_type(stack.get_value(arg.index), arg);
        return nullptr;
    }
    return v;
}

void operation_error(const char *operation, const char *message)
{
    report_error("Operation \"" + text_of(operation) + "\", " + text_of(message));
}

void operation_warning(const char *operation, const char *message)
{
    std::string text = "Operation \"" + text_of(operation) + "\", " + text_of(message);
    aerr_process_warning(gErrorClass, 0, text.c_str(), nullptr);
}

void operation_status(const char *operation, const char *text)
{
    std::string message = text_of(operation) + "\n\t" + text_of(text) + "\n";
    aerr_process_message(gErrorClass, 0, message.c_str(), nullptr);
}

void operation_memory_error(const char *operation) { operation_error(operation, "out of memory"); }
