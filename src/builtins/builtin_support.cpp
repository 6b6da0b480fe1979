// Argument reading and error reports shared by the built-in functions.
#include "builtins/builtin_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "parser/parse_records.h"
#include "utils/utils.h"

namespace {

// Formats twice: once without a buffer to learn the length, then into a string of that size. The
// first pass runs on a copy because a va_list cannot be used again after vsnprintf has walked it.
std::string vformat(const char *format, va_list arguments)
{
    va_list copy;
    va_copy(copy, arguments);
    int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An empty message and a formatting error both come back as an empty string.
    if (size <= 0)
        return std::string();
    // One extra character makes room for the terminator vsnprintf writes, and the resize drops it
    // again. The text 42 has size 2, a buffer of 3 and a final length of 2.
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<size_t>(size));
    return text;
}

} // namespace

std::string format_text(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = vformat(format, arguments);
    va_end(arguments);
    return text;
}

void report_error(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = vformat(format, arguments);
    va_end(arguments);
    // The engine gets finished text, so a percent sign that came in through an argument is not
    // formatted here again.
    sym_report_error(text.c_str());
}

void report_warning(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = vformat(format, arguments);
    va_end(arguments);
    sym_report_warning(text.c_str());
}

// The status is set after the clearing, so it stands whatever the clearing does to it.
bool fail(ip_pvalue *result, int status)
{
    sym_clear_result(result);
    gsym_status = status;
    return false;
}

bool accept_scalar(ip_pvalue *result, const ip_pvalue *argument, bool complex_allowed)
{
    // Dimensions are tested before the type, so an array of an unsupported type is reported as an
    // array and not as a mismatch.
    if (argument->ndims > 0)
        return fail(result, SYM_FUNCTION_NO_ARRAYS);
    if (argument->type == SYM_INTEGER || argument->type == SYM_REAL ||
        (complex_allowed && argument->type == SYM_COMPLEX))
        return true;
    return fail(result, SYM_MISMATCHED_ARGUMENT);
}

void print_no_deriv_message(const BuiltInDesc *descriptor)
{
    report_error("    derivative of function `%s' is not supported", descriptor->name);
}

// Only a negative index is turned away here; the caller keeps it below the number of names in the
// record.
const char *get_argument_name(int index, const BuiltInDesc *descriptor)
{
    if (!descriptor || !descriptor->argument_names || descriptor->argument_count == -1 || index < 0)
        return nullptr;
    return descriptor->argument_names[index];
}

int process_real_arguments(int count, int first, ip_pvalue *values, int slot_count, OptionalReal *slots,
                           const BuiltInDesc *descriptor, const int *slot_numbers)
{
    // Every slot starts as not given, and its value is left alone. Callers must therefore look at
    // `given' before they read `value'.
    for (int k = 0; k < slot_count; ++k)
        slots[k].given = 0;
    for (int i = 0; i < count; ++i) {
        int slot = slot_numbers ? slot_numbers[i] : i;
        const ip_pvalue *value = &values[i];
        if (value->ndims > 0) {
            report_error("function `%s':  arguments must not be arrays", descriptor->name);
            return 0;
        }
        if (value->type == SYM_INTEGER || value->type == SYM_REAL) {
            // A value whose slot lies outside the range is dropped without a report, though its
            // type and dimensions are still checked.
            if (slot >= 0 && slot < slot_count) {
                slots[slot].given = 1;
                slots[slot].value = real_value(value);
            }
            continue;
        }
        // A defaulted argument leaves its slot not given, so the caller's own default applies.
        if (value->type == SYM_DEFAULT_ARGUMENT)
            continue;
        // Without a name the message gives the position counted from 1 over the whole call: with
        // first = 2 and i = 1 it says argument 4. Slots filled before the failure keep their
        // values.
        if (const char *name = get_argument_name(first + i, descriptor))
            report_error("function `%s':  argument `%s' is not a real number", descriptor->name, name);
        else
            report_error("function `%s':  argument %d is not a real number", descriptor->name, first + i + 1);
        return 0;
    }
    return 1;
}

bool set_array(ip_pvalue *result, int type, std::initializer_list<int> sizes, const void *elements, size_t bytes)
{
    // A block of at least one byte, so that an empty array still owns one.
    void *block = MMalloc(bytes > 0 ? bytes : 1);
    // The type and block are stored only after both steps succeed, so a failure can free the block
    // without leaving the result pointing at it.
    if (!block || sym_set_dimensions(result, static_cast<int>(sizes.size()), sizes.begin()) != 0) {
        MMfree(block);
        return fail(result, SYM_OUT_OF_MEMORY);
    }
    // The elements are copied, so the caller's buffer may go away afterwards. With zero bytes the
    // source pointer is not touched, which lets an empty vector pass its data() as it is.
    if (bytes > 0)
        std::memcpy(block, elements, bytes);
    result->type = static_cast<short>(type);
    result->value.array = block;
    return true;
}

bool set_string(ip_pvalue *result, const std::string &text)
{
    // The terminator counts as an element, so a three-letter text has dimension 4 and string_of
    // can hand it out as a C string.
    return set_array(result, SYM_CHARACTER, {static_cast<int>(text.size()) + 1}, text.c_str(), text.size() + 1);
}

bool set_real_array(ip_pvalue *result, const std::vector<double> &values)
{
    return set_array(result, SYM_REAL, {static_cast<int>(values.size())}, values.data(),
                     values.size() * sizeof(double));
}

bool set_complex_array(ip_pvalue *result, const std::vector<std::complex<double>> &values)
{
    // std::complex<double> is laid out as two doubles, real part first, which is the form
    // element_of reads back.
    return set_array(result, SYM_COMPLEX, {static_cast<int>(values.size())}, values.data(),
                     values.size() * sizeof(std::complex<double>));
}

// The caller makes sure that the type is numeric and k is in range. For a scalar k is ignored.
std::complex<double> element_of(const ip_pvalue *v, long k)
{
    if (v->ndims == 0) {
        if (v->type == SYM_COMPLEX)
            return {v->value.c[0], v->value.c[1]};
        return {real_value(v), 0.0};
    }
    if (v->type == SYM_INTEGER)
        return {static_cast<double>(static_cast<const int *>(v->value.array)[k]), 0.0};
    if (v->type == SYM_REAL)
        return {static_cast<const double *>(v->value.array)[k], 0.0};
    // What is neither integer nor real is read as pairs of doubles: element 3 is at doubles 6 and
    // 7.
    const double *pair = static_cast<const double *>(v->value.array) + 2 * k;
    return {pair[0], pair[1]};
}

bool one_or_two_arguments(const char *name, int count)
{
    if (count == 0) {
        report_error("function `%s': not enough arguments specified.\n"
                     "    Expected one or two arguments, but none were given.",
                     name);
        return false;
    }
    if (count > 2) {
        report_error("function `%s': too many arguments specified.\n"
                     "    Expected one or two arguments, but %d were given.",
                     name, count);
        return false;
    }
    return true;
}

std::string evaluation_scope()
{
    // Outside an evaluation, or for an expression without a parent, the scope is the top.
    if (!gSym || !gSym->entry_under_evaluation || !gSym->entry_under_evaluation->parent)
        return std::string();
    const char *path =
        sym_get_pathname(nullptr, reinterpret_cast<const sym_entry *>(gSym->entry_under_evaluation->parent));
    return path ? path : "";
}

// The text goes through a parse tree to engine text and from there to an expression. Each
// intermediate form is freed once the next has been made from it.
sym_entry *define_call_expression(const char *function, const std::string &text, const sym_entry *context)
{
    // Without a context, or with one that has no parent, the expression is defined in the root
    // directory.
    sym_directory *directory = context && context->parent ? context->parent : sym_root_directory();
    // Parsed as the netlist writes expressions, so that a bare node name
    // given to v() or i() is a name, not a variable.
    int position = 0;
    expr_node *tree = init_expr() ? ceh_encode_expr_string(text.c_str(), &position) : nullptr;
    if (!tree) {
        // Text and caret line share the same indent, so as many spaces as the error position put
        // the caret under the offending character: position 3 marks the fourth one.
        std::string caret(position > 0 ? static_cast<size_t>(position) : 0, ' ');
        report_error("    error in function `%s':  syntax error in expression\n        %s\n        %s^", function,
                     text.c_str(), caret.c_str());
        return nullptr;
    }
    char *engine_text = ceh_expr_to_sym_text_in_scope(tree, directory);
    free_expr(tree);
    // Cleared so that the check below sees only what this definition sets, not a status left from
    // earlier work.
    gsym_status = 0;
    sym_entry *expression = engine_text ? sym_define_expression(directory, nullptr, engine_text) : nullptr;
    MMfree(engine_text);
    if (!expression || gsym_status != 0) {
        report_error("    error in function `%s':  error in expression: `%s':  %s", function, text.c_str(),
                     sym_message());
        return nullptr;
    }
    // Only the resolving itself is wanted, so the list it returns is freed at once.
    sym_free_reference_list(sym_resolve_references_in_expression(expression));
    // A status left by resolving the names is dropped, so a returned expression comes with status
    // 0.
    gsym_status = 0;
    return expression;
}
