// Runs a piece of test code with the interpreter's printed output and messages
// going to a temporary file, and answers what was written.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

#include "ksl/ksl.h"
#include "qcl/aerr.h"

inline std::string captured_output(const std::function<void()> &body)
{
    FILE *capture = std::tmpfile();
    autil_set_output_streams(capture, capture);
    body();
    autil_set_output_streams(nullptr, nullptr);
    std::fflush(capture);
    std::rewind(capture);
    std::string output;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, capture)) > 0)
        output.append(block, n);
    std::fclose(capture);
    return output;
}

// The pending error as "<number> <message>" (empty when none), cleared.
inline std::string pending_error()
{
    const char *message;
    int number;
    const char *detail;
    if (!aerr_get(&message, &number, &detail))
        return "";
    std::string text = std::to_string(number) + " " + message;
    aerr_clear();
    return text;
}

// The integer an expression evaluates to in the base vocabulary (-999 for none).
inline int32_t evaluated_integer(const char *expression)
{
    VALUE_HEADER *v = autil_evaluate("KSL", expression);
    int32_t n = -999;
    aval_integer_value(v, &n);
    aval_free_value(v);
    return n;
}
