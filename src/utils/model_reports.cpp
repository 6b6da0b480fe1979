// The reporter of model code (the compiled user models, the planar solver
// layer, the line and board elements), beside the simulator's main one: its
// own header ("Error detected by <program> during <step> '<analysis>'."), the
// text indented line by line, the main reporter's duplicate store and
// warning limits for warnings, and the program's error level for errors.
// It lives here, below every folder that reports through it.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "utils/records.h"
#include "utils/utils.h"

namespace {

int quiet = 0;

} // namespace

void set_model_reports_quiet(int on) { quiet = on ? 1 : 0; }

int model_reports_quiet() { return quiet; }

namespace {

// The header and the text, each line indented by four blanks.
std::string framed(int type, const char *message)
{
    std::string text = type == 1 ? "\nWarning" : "\nError";
    text += " detected by ";
    text += gProgramName ? gProgramName : "the simulator";
    if (gCircuit && gCircuit->StageName) {
        text += " during ";
        text += gCircuit->StageName;
        if (gCircuit->InstanceName) {
            text += " '";
            text += gCircuit->InstanceName;
            text += "'";
        }
    }
    text += ".\n";
    if (type == 3)
        text += "    Insufficient memory available.\n";
    if (message) {
        const char *line = message;
        while (*line) {
            const char *end = line;
            while (*end && *end != '\n')
                ++end;
            text += "    ";
            text.append(line, end);
            text += "\n";
            line = *end ? end + 1 : end;
        }
    }
    text += "\n";
    return text;
}

} // namespace

void PrintError(int type, const char *format, ...)
{
    // The line calculator evaluates trial geometries: their reports stay quiet.
    if (model_reports_quiet())
        return;
    if (type < 1 || type > 3) {
        PrintErrorMessages(10, "PrintError()", "    Unknown report type %d.\n", type);
        std::abort();
    }
    // An error ends the model call that reports it, whether or not its text
    // is printed below.
    if (type >= 2) {
        if (gError < 4)
            gError = 4;
        if (type == 3 && gResourceUsageRequested < 1)
            gResourceUsageRequested = 1;
    }
    std::string message;
    if (format) {
        va_list args;
        va_start(args, format);
        va_list copy;
        va_copy(copy, args);
        int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (length > 0) {
            std::vector<char> buffer(static_cast<size_t>(length) + 1);
            std::vsnprintf(buffer.data(), buffer.size(), format, args);
            message.assign(buffer.data(), static_cast<size_t>(length));
        }
        va_end(args);
        if (type == 1 && AddWarningToList(message.c_str()))
            return;
    }
    // Warnings follow the circuit's warning options (the store refuses texts
    // beyond its limit above); errors always print.
    if (type == 1 && gCircuit && !gCircuit->GiveAllWarnings)
        return;
    std::string text = framed(type, format ? message.c_str() : nullptr);
    status_display(type == 1 ? 3 : 5, nullptr, nullptr, nullptr, text.c_str(), 1);
}

