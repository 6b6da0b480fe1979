// The built-in model-library layer: a library is a directory holding one file
// per component, found beside the netlist file that names it or in one of the
// include directories; a file named ".secured" in it marks it secured.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "preprocessor/cpp_state.h"
#include "preprocessor/model_library.h"
#include "qcl/qcl.h"
#include "qcl/regular_file.h"

namespace {

constexpr long kMaxComponentBytes = 64L * 1024 * 1024;

char *error_text(const std::string &text)
{
    char *copy = static_cast<char *>(qcl_malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

bool is_directory(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool find_library(const char *library, std::string *directory)
{
    if (library[0] == '/') {
        *directory = library;
        return is_directory(*directory);
    }
    if (const CppInput *file = innermost_file()) {
        const char *slash = std::strrchr(file->name, '/');
        if (slash) {
            *directory = std::string(file->name, slash + 1 - file->name) + library;
            if (is_directory(*directory))
                return true;
        }
    }
    *directory = library;
    if (is_directory(*directory))
        return true;
    for (int i = 0; i < cpp.incend; ++i) {
        if (!cpp.incdir[i])
            continue;
        *directory = std::string(cpp.incdir[i]) + "/" + library;
        if (is_directory(*directory))
            return true;
    }
    return false;
}

// A component name is a plain file name: it must not lead out of its library.
bool plain_component_name(const char *component)
{
    return component[0] && std::strchr(component, '/') == nullptr && std::strchr(component, '\\') == nullptr &&
           std::strcmp(component, ".") != 0 && std::strcmp(component, "..") != 0;
}

int extract_component(const char *library, const char *component, char **text, int *length, char **errorText)
{
    *text = nullptr;
    *length = 0;
    *errorText = nullptr;
    std::string directory;
    if (!find_library(library, &directory)) {
        *errorText = error_text(std::string("Model library \"") + library + "\" was not found.");
        return 0;
    }
    if (!plain_component_name(component)) {
        *errorText = error_text(std::string("Component name \"") + component + "\" of model library \"" +
                                library + "\" is not a plain name.");
        return 0;
    }
    std::string path = directory + "/" + component;
    // A component is a regular file; one that is there but cannot be opened
    // is told apart from one that is not there.
    const char *why = nullptr;
    FILE *stream = qcl_fopen_regular(path.c_str(), "rb", &why);
    struct stat info;
    if (!stream && why != kQclNotRegular && errno != ENOENT && errno != ENOTDIR) {
        *errorText = error_text(std::string("Component \"") + component + "\" of model library \"" + library +
                                "\" cannot be read.");
        return 0;
    }
    if (!stream || fstat(fileno(stream), &info) != 0) {
        qcl_fclose(stream);
        *errorText = error_text(std::string("Component \"") + component + "\" was not found in model library \"" +
                                library + "\".");
        return 0;
    }
    if (info.st_size > kMaxComponentBytes) {
        qcl_fclose(stream);
        *errorText = error_text(std::string("Component \"") + component + "\" of model library \"" + library +
                                "\" is too large.");
        return 0;
    }
    size_t size = static_cast<size_t>(info.st_size);
    char *buffer = static_cast<char *>(qcl_malloc(size + 1));
    if (!buffer) {
        qcl_fclose(stream);
        *errorText = error_text("Out of memory while reading a model library component.");
        return 0;
    }
    size_t got = std::fread(buffer, 1, size, stream);
    qcl_fclose(stream);
    buffer[got] = 0;
    *text = buffer;
    *length = static_cast<int>(got);
    return 1;
}

int is_secured(const char *library, char **errorText)
{
    *errorText = nullptr;
    std::string directory;
    if (!find_library(library, &directory))
        return 0;
    struct stat info;
    return stat((directory + "/.secured").c_str(), &info) == 0;
}

void release_components() {}

} // namespace

const ModelLibraryReader builtin_model_library_reader = {extract_component, is_secured, release_components};
