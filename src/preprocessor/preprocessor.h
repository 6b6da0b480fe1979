// The netlist preprocessor: C-style directives and macros plus model-library
// directives. Diagnostics travel inside the output text as message blocks.
#pragma once

struct Sewer;

// Runs the preprocessor over `input` with the argument vector (first element
// skipped) and returns a memory stream holding the preprocessed text, open for
// reading and owned by the caller; null when no memory stream could be opened.
Sewer *preprocess(char **argv, int argc, Sewer *input);

// Line-at-a-time form of the same preprocessor: set up once, then hand it one
// input at a time; each call returns the stream of that input's output (owned
// by the preprocessor, valid until the next call or uninit).
void init_preprocessor(char **argv, int argc);
Sewer *preprocess_line(Sewer *input);
void uninit_preprocessor();

// Limits of one run: the size of the preprocessed text, the number of macro
// expansions and the number of files and library components read in. Past
// any of them, the run reports an error and reads no further. Zero or less
// restores the default (256 MB, 20 million, 50,000).
void preprocessor_set_limits(long maxOutputBytes, long maxExpansions, long maxInclusions = 0);

// Forgets every macro and every queued or inserted library component, so the
// next run starts as in a fresh process.
void reinit_preprocessor();

// The model-library layer: where libraries live and how a component's text is
// taken out of one. Each call may hand back an error text (heap block from
// qcl_malloc, freed by the preprocessor). A text handed back by
// extract_component becomes the preprocessor's, which clears and frees it.
struct ModelLibraryReader {
    // Returns 1 and the component text with its length, or 0 with an error text.
    int (*extract_component)(const char *library, const char *component, char **text,
                             int *length, char **errorText);
    // Whether components of the library are secured (their text is kept out
    // of messages).
    int (*is_secured)(const char *library, char **errorText);
    // Drops whatever the layer keeps of components it already extracted.
    void (*release_components)();
};

// Installs the model-library layer; null restores the built-in one, which
// takes a library to be a directory holding one file per component (a file
// named ".secured" in it marks the library secured) and looks for it beside
// the netlist file that names it, then in the include directories.
void cpp_set_model_library_reader(const ModelLibraryReader *reader);

// Reads component `component` of model library `library` through the
// installed model-library layer, for readers outside the preprocessor (the
// data-file and rawfile functions of netlist expressions): 1 and the text
// with its length, the text to be freed with MMfree; or 0 and an error text
// (freed the same way), which names the library and the component.
int cpp_read_library_component(const char *library, const char *component, char **text, int *length,
                               char **errorText);

// Asks the model-library layer to forget the components it extracted.
void reset_cpp();
