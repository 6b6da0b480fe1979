// The netlist preprocessor: C-style directives and macros plus model-library
// directives. Diagnostics travel inside the output text as message blocks.
#pragma once

struct Sewer;

// Runs the preprocessor over `input` with the argument vector (first element
// skipped) and returns a memory stream holding the preprocessed text, open for
// reading and owned by the caller; null when no memory stream could be opened.
Sewer *preprocess(char **argv, int argc, Sewer *input);
