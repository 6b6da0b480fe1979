// The model-library directives: #ilibrary inserts one component's text at
// once, #uselib queues it and #flush (or the end of the input) inserts the
// queue, newest first. Inserted text is bracketed by #BL/#EL (#BLS/#ELS for a
// secured library) so that the netlist reader knows where it came from.
#include <strings.h>

#include <cstring>
#include <string>

#include "preprocessor/cpp_state.h"
#include "preprocessor/model_library.h"
#include "preprocessor/preprocessor.h"
#include "qcl/qcl.h"

namespace {

struct LibraryEntry {
    LibraryEntry *next;
    char *library;
    char *component;
    bool isFile;
    bool processed;
};

// Lives for the process: a pair inserted once is never queued again.
LibraryEntry *libraryList;

const ModelLibraryReader *reader = &builtin_model_library_reader;

void free_text(char *text, size_t length)
{
    if (!text)
        return;
    std::memset(text, 0, length);
    gmem_kv_free(text);
}

// Reads one quoted name; the first character may come from a macro.
bool read_quoted_name(std::string *name)
{
    int c = skipws();
    c = macroid(c);
    if (c != '"')
        return false;
    cpp.instring = true;
    name->clear();
    for (;;) {
        c = get();
        if (c == '"')
            break;
        if (c == '\n' || c == ',' || c == 0) {
            cpp.instring = false;
            unget();
            return false;
        }
        name->push_back(static_cast<char>(c));
    }
    cpp.instring = false;
    return true;
}

bool read_names(const char *directive, std::string *library, std::string *component)
{
    bool ok = read_quoted_name(library);
    if (ok) {
        int c = skipws();
        if (c != ',') {
            unget();
            ok = false;
        }
    }
    if (ok)
        ok = read_quoted_name(component);
    if (!ok)
        cerror("%s syntax error", directive);
    // The rest of the line is skipped, its newline left for the directive's end.
    int c;
    while ((c = get()) != '\n' && c != 0)
        ;
    unget();
    return ok;
}

bool stuff_library_into_macro_area(const char *library, const char *component)
{
    char *text = nullptr;
    int length = 0;
    char *errorText = nullptr;
    if (!cpp_count_inclusion())
        return false;
    int secured = 0;
    const int ok = cpp_read_library_component(library, component, &text, &length, &errorText);
    if (ok)
        secured = reader->is_secured(library, &errorText);
    if (!ok || errorText) {
        free_text(text, text ? static_cast<size_t>(length > 0 ? length : 0) : 0);
        report_cpp_error(errorText ? errorText : "Unable to read library component");
        if (errorText)
            gmem_kv_free(errorText);
        return false;
    }
    if (length > 0 && text && cpp.includeDepth >= kMaxIncludeDepth) {
        free_text(text, static_cast<size_t>(length));
        cfatal("Include files nested too deeply at \"%s\"", component);
        return false;
    }
    if (length > 0 && text) {
        ++cpp.includeDepth;
        std::string name = std::string(library) + "/" + component;
        // A last line without its newline would run into the closing mark.
        bool addNewline = text[length - 1] != '\n';
        CppInput *file = getfile(length + 2, name.c_str());
        file->isLibrary = true;
        file->isSecured = secured != 0;
        file->buffer[0] = '\n';
        std::memcpy(file->buffer + 1, text, length);
        int end = length + 1;
        if (addNewline)
            file->buffer[end++] = '\n';
        file->buffer[end] = 0;
        cpp.line = 0;
        cpp_newline_if_needed();
        cputs(secured ? "#BLS\n" : "#BL\n");
        cpp.wrongline = true;
    }
    free_text(text, static_cast<size_t>(length > 0 ? length : 0));
    return true;
}

// Queues a library component (or, with is_file, a file) at the head of the
// list, to be read when the list is next worked through.
void push_library_entry(const char *library, const char *component, bool is_file)
{
    LibraryEntry *entry = static_cast<LibraryEntry *>(cpp_getmem(sizeof(LibraryEntry)));
    entry->library = cpp_savestring(library);
    entry->component = cpp_savestring(component);
    entry->isFile = is_file;
    entry->processed = false;
    entry->next = libraryList;
    libraryList = entry;
}

} // namespace

void report_cpp_error(const char *text)
{
    if (!text)
        return;
    // Lines after the first are indented unless they already are.
    std::string indented;
    indented.reserve(980);
    bool lineStart = false;
    for (const char *p = text; *p; ++p) {
        if (lineStart && *p != ' ' && *p != '\t')
            indented += "    ";
        indented += *p;
        lineStart = *p == '\n';
    }
    while (!indented.empty() && indented.back() == '\n')
        indented.pop_back();
    cerror("%s", indented.c_str());
}

void doilibrary()
{
    std::string library, component;
    if (read_names("#ilibrary", &library, &component))
        stuff_library_into_macro_area(library.c_str(), component.c_str());
}

void dolibrary()
{
    std::string library, component;
    if (!read_names("#uselib", &library, &component))
        return;
    for (LibraryEntry *entry = libraryList; entry; entry = entry->next)
        if (strcasecmp(entry->library, library.c_str()) == 0 &&
            strcasecmp(entry->component, component.c_str()) == 0)
            return;
    push_library_entry(library.c_str(), component.c_str(), false);
}

void doflush()
{
    cpp.flushing = true;
    if (!get_libitem_to_process())
        cpp.flushing = false;
}

bool get_libitem_to_process()
{
    for (LibraryEntry *entry = libraryList; entry; entry = entry->next) {
        if (entry->processed)
            continue;
        entry->processed = true;
        cpp.wrongline = true;
        if (entry->isFile) {
            if (!openfile(entry->library)) {
                cerror("Unable to open file \"%s\"", entry->library);
                return false;
            }
            return true;
        }
        // A component that cannot be read is reported, an empty one inserts
        // nothing; either way the queue goes on.
        const CppInput *before = cpp.infile;
        if (stuff_library_into_macro_area(entry->library, entry->component) && cpp.infile != before)
            return true;
    }
    return false;
}

void record_file_entry(const char *name)
{
    push_library_entry(name, "", true);
}

void free_library_list()
{
    while (libraryList) {
        LibraryEntry *next = libraryList->next;
        cpp_freemem(libraryList->library);
        cpp_freemem(libraryList->component);
        cpp_freemem(libraryList);
        libraryList = next;
    }
}

void cpp_set_model_library_reader(const ModelLibraryReader *newReader)
{
    reader = newReader ? newReader : &builtin_model_library_reader;
}

int cpp_read_library_component(const char *library, const char *component, char **text, int *length,
                               char **errorText)
{
    *text = nullptr;
    *length = 0;
    *errorText = nullptr;
    if (reader->extract_component(library, component, text, length, errorText) && !*errorText)
        return 1;
    free_text(*text, *text ? static_cast<size_t>(*length > 0 ? *length : 0) : 0);
    *text = nullptr;
    *length = 0;
    return 0;
}

void reset_cpp()
{
    if (reader->release_components)
        reader->release_components();
}
