// The file value type with the three standard streams, and the built-in words
// that build lists and strings, render values and evaluate texts.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "ksl/library.h"
#include "qcl/aerr.h"

namespace {
// The value's data is just this pointer, so changing the stream inside a value changes it for
// everyone who holds that value.
struct FileData {
    FILE *stream;
};
// Indexed 0 for stdin, 1 for stdout and 2 for stderr. Filled once by afnlib_create_files and then
// kept, because file_form recognises the three by their address.
Value *standardFiles[3] = {nullptr, nullptr, nullptr};

// Null for a null value and for a value of another type, so callers can pass an unchecked
// parameter.
FILE *file_stream(Value *v)
{
    return v && v->type == AvalFile ? static_cast<FileData *>(aval_value_data(v))->stream : nullptr;
}

// The name follows the value's identity, not its stream: a redirected standard output still
// renders as "stdout".
int file_form(Value *v, int capacity, char *buffer)
{
    const char *name = "file";
    for (int i = 0; i < 3; ++i)
        if (v == standardFiles[i])
            name = i == 0 ? "stdin" : i == 1 ? "stdout" : "stderr";
    // Answers 1 only when the text and its terminator fit; "stdout" gives 6 and so needs a
    // capacity of at least 7.
    return std::snprintf(buffer, (size_t)capacity, "%s", name) < capacity;
}
} // namespace

FILE *afnlib_file_stream(Value *v) { return file_stream(v); }

// AvalFile is made by afnlib_create_files, which therefore has to run first.
Value *afnlib_new_file(FILE *stream)
{
    FileData data{stream};
    return aval_allocf_value(AvalFile, &data);
}

Value *autil_identify_value()
{
    TYPE_DEFINITION *t;
    Value *v;
    if (!arun_get_parm(0, &t, &v))
        return nullptr;
    Value *text = aval_identify_value(v);
    aval_free_value(v);
    return text;
}

// With parameters a, b, c the list grows as (c), (b c), (a b c). No parameters at all give a null
// list.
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
        // The references to the item and to the shorter list are given up after each insertion, so
        // only the new list is carried into the next round.
        Value *longer = aval_insert_list_item(list, v);
        aval_free_value(v);
        aval_free_value(list);
        list = longer;
    }
    return list;
}

// The first parameter has to be a string already, while later ones are converted to one.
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
        // A null parameter adds nothing to the text and is no error.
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

Value *autil_evaluate_word()
{
    Value *text;
    if (!arun_get_typed_parm(0, AvalString, &text))
        return nullptr;
    std::string voc;
    // The second parameter counts only when it is a string; left out, of another type or empty,
    // the vocabulary is AdbgVoc.
    if (arun_peek_parm(1) == AvalString) {
        Value *v;
        arun_get_typed_parm(1, AvalString, &v);
        voc = aval_string_text(v);
        aval_free_value(v);
    }
    std::string expression = aval_string_text(text);
    aval_free_value(text);
    // The count and the type are tested before the value is read, so a missing or non-boolean
    // third parameter simply means no caller scope.
    bool callerScope = arun_num_parm() > 2 && arun_peek_parm(2) == AvalBoolean && afnlib_true_arg(2);
    // The nested compile and run report their own errors; the call itself succeeds.
    const char *vocabulary = voc.empty() ? AdbgVoc : voc.c_str();
    Value *result = callerScope ? autil_evaluate2(vocabulary, expression.c_str())
                                : autil_evaluate(vocabulary, expression.c_str());
    aerr_clear();
    return result;
}

// May be called again: the type and each standard value are made only when missing, so existing
// pointers stay valid.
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

// Redirects by rewriting the stream inside the existing values; null puts the process's own stream
// back. Before afnlib_create_files has run there is nothing to change and the call does nothing.
void afnlib_set_streams(FILE *output, FILE *errors)
{
    if (standardFiles[1])
        static_cast<FileData *>(aval_value_data(standardFiles[1]))->stream = output ? output : stdout;
    if (standardFiles[2])
        static_cast<FileData *>(aval_value_data(standardFiles[2]))->stream = errors ? errors : stderr;
}

// The index must be 0 to 2, in the order of standardFiles.
Value *afnlib_file_value(int which) { return standardFiles[which]; }
