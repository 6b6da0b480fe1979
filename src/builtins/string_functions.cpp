// String and file built-ins: formatted printing into a string, concatenation,
// running a command, binary strings and reading a two-column data file.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "qcl/regular_file.h"

namespace {

bool is_string(const ip_pvalue *v) { return v->type == SYM_CHARACTER && v->ndims == 1; }

// The conversions of a format: each one's letter, with `%%' skipped. False
// when a conversion has a form outside flags, width, precision and one
// letter (a `*', a length modifier or a letter such as n).
bool conversions_of(const std::string &format, std::string *letters)
{
    for (size_t at = 0; at < format.size(); ++at) {
        if (format[at] != '%')
            continue;
        if (at + 1 < format.size() && format[at + 1] == '%') {
            ++at;
            continue;
        }
        size_t k = at + 1;
        while (k < format.size() && std::strchr("-+ #0", format[k]))
            ++k;
        while (k < format.size() && std::isdigit(static_cast<unsigned char>(format[k])))
            ++k;
        if (k < format.size() && format[k] == '.') {
            ++k;
            while (k < format.size() && std::isdigit(static_cast<unsigned char>(format[k])))
                ++k;
        }
        if (k >= format.size() || !std::strchr("diouxXeEfFgGaAcs", format[k]))
            return false;
        *letters += format[k];
        at = k;
    }
    return true;
}

// Whether the conversions take what one element of the value supplies: one
// integer, one real, two reals for a complex element, one string or one
// character; a format without conversions prints itself.
bool conversions_fit(const std::string &letters, int type, bool whole_string)
{
    if (letters.empty())
        return true;
    auto all_in = [&](const char *set) {
        return letters.find_first_not_of(set) == std::string::npos;
    };
    if (whole_string)
        return letters == "s";
    switch (type) {
    case SYM_INTEGER:
        return letters.size() == 1 && all_in("diouxX");
    case SYM_REAL:
        return letters.size() == 1 && all_in("eEfFgGaA");
    case SYM_COMPLEX:
        return letters.size() == 2 && all_in("eEfFgGaA");
    case SYM_CHARACTER:
        return letters.size() == 1 && all_in("c");
    default:
        return false;
    }
}

template <typename... Values>
std::string formatted(const std::string &format, Values... values)
{
    int size = std::snprintf(nullptr, 0, format.c_str(), values...);
    if (size <= 0)
        return std::string();
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), values...);
    text.resize(static_cast<size_t>(size));
    return text;
}

} // namespace

// The format comes from the netlist: it may hold one conversion that takes
// the value's elements (two for a complex element), and no other, so that it
// never reads what the call did not pass.
void do_sprintf(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ip_pvalue *format_value = &arguments[0], *value = &arguments[1];
    if (!is_string(format_value) || value->ndims > 1) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    bool whole_string = is_string(value);
    if (!whole_string && !(is_numeric_type(value->type) || (value->type == SYM_CHARACTER && value->ndims == 0))) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    try {
        std::string format = string_of(format_value);
        // The letter right after the first `%' follows the value's type: an
        // integer prints with d, a real with g.
        size_t first = format.find('%');
        if (first != std::string::npos && first + 1 < format.size()) {
            char &letter = format[first + 1];
            if (value->type == SYM_INTEGER && (letter == 'e' || letter == 'f' || letter == 'g'))
                letter = 'd';
            else if (value->type == SYM_REAL && letter == 'd')
                letter = 'g';
        }
        std::string letters;
        if (!conversions_of(format, &letters) || !conversions_fit(letters, value->type, whole_string)) {
            report_error("function `%s':  format `%s' does not take a value of this type", "sprintf",
                         string_of(format_value));
            return;
        }
        std::string text;
        if (whole_string) {
            text = letters.empty() ? formatted(format) : formatted(format, string_of(value));
        } else {
            long count = value->ndims == 0 ? 1 : value->dims[0];
            for (long k = 0; k < count; ++k) {
                if (letters.empty()) {
                    text += formatted(format);
                } else if (value->type == SYM_INTEGER) {
                    text += formatted(format, value->ndims ? static_cast<const int *>(value->value.array)[k]
                                                           : value->value.i);
                } else if (value->type == SYM_CHARACTER) {
                    text += formatted(format, static_cast<int>(value->value.ch));
                } else if (value->type == SYM_REAL) {
                    text += formatted(format, element_of(value, k).real());
                } else {
                    std::complex<double> z = element_of(value, k);
                    text += formatted(format, z.real(), z.imag());
                }
            }
        }
        set_string(result, text);
    } catch (const std::bad_alloc &) {
        fail(result, SYM_OUT_OF_MEMORY);
    }
}

void do_strcat(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (count == 0) {
        report_error("At least one string needed for strcat()");
        return;
    }
    try {
        std::string text;
        for (int k = 0; k < count; ++k) {
            if (!is_string(&arguments[k])) {
                fail(result, SYM_MISMATCHED_ARGUMENT);
                return;
            }
            text += string_of(&arguments[k]);
        }
        set_string(result, text);
    } catch (const std::bad_alloc &) {
        fail(result, SYM_OUT_OF_MEMORY);
    }
}

// Runs the command through the platform's command interpreter and waits for
// it; the value is what the call returns.
void do_system(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (!is_string(&arguments[0])) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    std::fflush(nullptr);
    set_integer(result, std::system(string_of(&arguments[0])));
}

void do_bin(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ip_pvalue *s = &arguments[0];
    if (s->type != SYM_CHARACTER || s->ndims < 1) {
        report_error("The '%s' function requires a character array", "bin");
        return;
    }
    if (s->ndims != 1 || s->dims[0] > 33) {
        report_error("The '%s' function only accepts order <= %d ", "bin", 32);
        return;
    }
    unsigned value = 0;
    for (int k = 0; k + 1 < s->dims[0]; ++k) {
        char c = string_of(s)[k];
        if (c != '0' && c != '1') {
            report_error("The '%s' function requires a binary input", "bin");
            return;
        }
        value = value << 1 | static_cast<unsigned>(c == '1');
    }
    set_real(result, static_cast<double>(value));
}

void do_itob(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ip_pvalue *n = &arguments[0];
    if (n->type != SYM_INTEGER || n->ndims != 0) {
        report_error("The '%s' function requires an integer", "itob");
        return;
    }
    unsigned long long magnitude = n->value.i < 0 ? -static_cast<long long>(n->value.i) : n->value.i;
    long digits = 1;
    while (digits < 64 && (magnitude >> digits) != 0)
        ++digits;
    if (count > 1 && arguments[1].type == SYM_INTEGER && arguments[1].ndims == 0 && arguments[1].value.i > digits)
        digits = arguments[1].value.i;
    try {
        std::string text(static_cast<size_t>(digits), '0');
        for (long p = 0; p < 64 && p < digits; ++p)
            if (magnitude >> p & 1)
                text[static_cast<size_t>(digits - 1 - p)] = '1';
        set_string(result, text);
    } catch (const std::bad_alloc &) {
        fail(result, SYM_OUT_OF_MEMORY);
    }
}

// Reads pairs of numbers until one cannot be read whole. A file that cannot
// be opened or read fails the call with its message.
void do_fread(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ip_pvalue *f = &arguments[0];
    std::string name;
    if (f->type == SYM_INTEGER && f->ndims == 0)
        name = format_text("symdata.%d", f->value.i);
    else if (f->type == SYM_CHARACTER && f->ndims >= 1)
        name = string_of(f);
    else {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    const char *why = nullptr;
    std::unique_ptr<FILE, int (*)(FILE *)> file(qcl_fopen_regular(name.c_str(), "r", &why), std::fclose);
    if (!file) {
        if (why == kQclNotRegular)
            report_error("Unable to open file `%s': %s.", name.c_str(), why);
        else
            report_error("Unable to open file `%s'.", name.c_str());
        return;
    }
    std::vector<double> rows;
    try {
        double x, y;
        while (std::fscanf(file.get(), "%lf %lf", &x, &y) == 2) {
            rows.push_back(x);
            rows.push_back(y);
        }
    } catch (const std::bad_alloc &) {
        fail(result, SYM_OUT_OF_MEMORY);
        return;
    }
    if (rows.size() / 2 > static_cast<size_t>(INT_MAX)) {
        fail(result, SYM_OUT_OF_MEMORY);
        return;
    }
    if (std::ferror(file.get())) {
        report_error("Unable to read file `%s'.", name.c_str());
        return;
    }
    set_array(result, SYM_REAL, {static_cast<int>(rows.size() / 2), 2}, rows.data(), rows.size() * sizeof(double));
}
