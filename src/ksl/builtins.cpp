// The base vocabulary's built-in words that scripts need to build and print
// values: the printf-style format engine and its users, list and string
// construction, rendering and evaluation.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "qcl/aerr.h"

namespace {
struct FileData {
    FILE *stream;
};
Value *standardFiles[3] = {nullptr, nullptr, nullptr};

FILE *file_stream(Value *v)
{
    return v && v->type == AvalFile ? static_cast<FileData *>(aval_value_data(v))->stream : nullptr;
}

int file_form(Value *v, int capacity, char *buffer)
{
    const char *name = "file";
    for (int i = 0; i < 3; ++i)
        if (v == standardFiles[i])
            name = i == 0 ? "stdin" : i == 1 ? "stdout" : "stderr";
    return std::snprintf(buffer, (size_t)capacity, "%s", name) < capacity;
}

// Appends the text of argument `index` converted as a printf conversion asks.
bool format_argument(std::string &out, const std::string &spec, char conversion, int index)
{
    char buffer[512];
    switch (conversion) {
    case 'd': case 'i': case 'x': case 'X': case 'o': case 'u': case 'c': {
        int32_t n;
        if (!arun_get_int_parm(index, &n))
            return false;
        std::string f = spec + (conversion == 'i' ? 'd' : conversion);
        std::snprintf(buffer, sizeof buffer, f.c_str(), n);
        break;
    }
    case 'f': case 'e': case 'E': case 'g': case 'G': {
        double x;
        if (!arun_get_real_parm(index, &x))
            return false;
        std::snprintf(buffer, sizeof buffer, (spec + conversion).c_str(), x);
        break;
    }
    default: { // s: any value through its text form
        TYPE_DEFINITION *t;
        Value *v;
        if (!arun_get_parm(index, &t, &v))
            return false;
        std::string text;
        if (!v)
            text = "NULL";
        else if (aval_string_text(v))
            text = aval_string_text(v);
        else {
            char form[1024];
            if (aval_format_value(v, sizeof form, form))
                text = form;
        }
        aval_free_value(v);
        std::string f = spec + 's';
        int needed = std::snprintf(nullptr, 0, f.c_str(), text.c_str());
        std::string formatted((size_t)needed + 1, '\0');
        std::snprintf(formatted.data(), formatted.size(), f.c_str(), text.c_str());
        formatted.resize((size_t)needed);
        out += formatted;
        return true;
    }
    }
    out += buffer;
    return true;
}

// The format engine: the format is argument `first`, its values follow. Answers
// false after a missing or unusable argument; `used` is the next unused index.
bool format_engine(int first, std::string &out, int *used)
{
    TYPE_DEFINITION *t;
    Value *formatValue;
    if (!arun_get_parm(first, &t, &formatValue))
        return false;
    const char *format = aval_string_text(formatValue);
    if (!format) {
        aval_free_value(formatValue);
        arun_parm_error(304, first, "wrong type of parameter");
        return false;
    }
    std::string text = format;
    aval_free_value(formatValue);
    int index = first + 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        size_t j = i + 1;
        if (j < text.size() && text[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        while (j < text.size() && std::strchr("-+ #0", text[j]))
            ++j;
        while (j < text.size() && (std::isdigit((unsigned char)text[j]) || text[j] == '.'))
            ++j;
        while (j < text.size() && std::strchr("hlLqjzt", text[j]))
            ++j;
        if (j >= text.size() || !std::strchr("diouxXcfeEgGs", text[j])) {
            out += text.substr(i, j - i);
            i = j - 1;
            continue;
        }
        std::string spec = text.substr(i, j - i);
        spec.erase(std::remove_if(spec.begin() + 1, spec.end(), [](char c) { return std::strchr("hlLqjzt", c); }),
                   spec.end());
        if (spec.size() > 12)
            spec = "%";
        if (!format_argument(out, spec, text[j], index++))
            return false;
        i = j;
    }
    *used = index;
    return true;
}

Value *afnlib_sprintf()
{
    std::string out;
    int used;
    if (!format_engine(0, out, &used) || out.empty())
        return nullptr;
    return aval_create_string(out.c_str());
}

bool write_text(FILE *stream, const std::string &text)
{
    if (!stream)
        return false;
    if (text.empty())
        return true;
    bool ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    std::fflush(stream);
    return ok;
}

FILE *stream_argument(int index)
{
    TYPE_DEFINITION *t;
    Value *v;
    if (!arun_get_parm(index, &t, &v))
        return nullptr;
    FILE *stream = file_stream(v);
    aval_free_value(v);
    if (!stream)
        arun_parm_error(304, index, "wrong type of parameter");
    return stream;
}

Value *afnlib_fprintf()
{
    FILE *stream = stream_argument(0);
    if (!stream)
        return nullptr;
    std::string out;
    int used;
    if (!format_engine(1, out, &used))
        return nullptr;
    if (!write_text(stream, out))
        aerr_set("KSL", 304, "error writing file", nullptr);
    return nullptr;
}

Value *afnlib_fputs()
{
    FILE *stream = stream_argument(0);
    if (!stream)
        return nullptr;
    Value *text;
    if (!arun_get_typed_parm(1, AvalString, &text))
        return nullptr;
    if (!write_text(stream, aval_string_text(text)))
        aerr_set("KSL", 304, "error writing file", nullptr);
    aval_free_value(text);
    return nullptr;
}

Value *afnlib_identify_value()
{
    TYPE_DEFINITION *t;
    Value *v;
    if (!arun_get_parm(0, &t, &v))
        return nullptr;
    Value *text = aval_identify_value(v);
    aval_free_value(v);
    return text;
}

Value *afnlib_list()
{
    int n = arun_num_parm();
    Value *list = nullptr;
    // Built from the back so each new cell goes in front.
    for (int i = n - 1; i >= 0; --i) {
        TYPE_DEFINITION *t;
        Value *v;
        if (!arun_get_parm(i, &t, &v)) {
            aval_free_value(list);
            return nullptr;
        }
        Value *longer = aval_insert_list_item(list, v);
        aval_free_value(v);
        aval_free_value(list);
        list = longer;
    }
    return list;
}

Value *afnlib_strcat()
{
    TYPE_DEFINITION *t;
    Value *first;
    if (!arun_get_parm(0, &t, &first))
        return nullptr;
    if (!aval_string_text(first)) {
        aval_free_value(first);
        arun_parm_error(304, 0, "wrong type of parameter");
        return nullptr;
    }
    std::string out = aval_string_text(first);
    aval_free_value(first);
    for (int i = 1; i < arun_num_parm(); ++i) {
        Value *v;
        if (!arun_get_parm(i, &t, &v))
            return nullptr;
        if (v) {
            Value *s = aval_copy_value(v, AvalString);
            if (!s) {
                aval_free_value(v);
                arun_parm_error(304, i, "wrong type of parameter");
                return nullptr;
            }
            out += aval_string_text(s);
            aval_free_value(s);
        }
        aval_free_value(v);
    }
    return aval_create_string(out.c_str());
}

Value *afnlib_evaluate()
{
    Value *text;
    if (!arun_get_typed_parm(0, AvalString, &text))
        return nullptr;
    std::string voc;
    if (arun_peek_parm(1) == AvalString) {
        Value *v;
        arun_get_typed_parm(1, AvalString, &v);
        voc = aval_string_text(v);
        aval_free_value(v);
    }
    std::string expression = aval_string_text(text);
    aval_free_value(text);
    // The nested compile and run report their own errors; the call itself succeeds.
    Value *result = autil_evaluate(voc.empty() ? AdbgVoc : voc.c_str(), expression.c_str());
    aerr_clear();
    return result;
}

const WordDef kAutilWords[] = {
    {"evaluate", 0, afnlib_evaluate},         {"fprintf", 0, afnlib_fprintf},
    {"fputs", 0, afnlib_fputs},               {"identify_value", 0, afnlib_identify_value},
    {"list", 0, afnlib_list},                 {"sprintf", 0, afnlib_sprintf},
    {"strcat", 0, afnlib_strcat},
};
} // namespace

extern const VocDef autilInitVocs[] = {{"KSL", nullptr, kAutilWords, (int)(sizeof kAutilWords / sizeof kAutilWords[0])}};

void afnlib_create_files()
{
    if (!AvalFile) {
        AvalFile = aval_new_type("file", sizeof(FileData));
        AvalFile->form = file_form;
    }
    FILE *streams[3] = {stdin, stdout, stderr};
    for (int i = 0; i < 3; ++i)
        if (!standardFiles[i]) {
            FileData data{streams[i]};
            standardFiles[i] = aval_allocf_value(AvalFile, &data);
        }
}

void afnlib_set_streams(FILE *output, FILE *errors)
{
    if (standardFiles[1])
        static_cast<FileData *>(aval_value_data(standardFiles[1]))->stream = output ? output : stdout;
    if (standardFiles[2])
        static_cast<FileData *>(aval_value_data(standardFiles[2]))->stream = errors ? errors : stderr;
}

Value *afnlib_file_value(int which) { return standardFiles[which]; }
