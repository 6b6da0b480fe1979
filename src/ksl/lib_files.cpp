// Streams held in file values, whole-file and directory operations, file status,
// and the words through which a script raises its own errors and warnings.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ksl/library.h"
#include "qcl/aerr.h"
#include "qcl/qcl.h"

// Carries script calls on streams, paths and error reports to the C library and the support layer.
// Words fetch their arguments by index and answer a value or null. A stream lives as a FILE
// pointer inside a file value; fclose and a failed freopen null that pointer, and the words that
// take a stream test it before use. Success is not signalled uniformly: fflush, remove and rename
// answer true on failure, mkdir and chdir answer true on success. The error and warning words
// share one argument reader and then consult AfnlibErrorLevel.
FILE *afnlib_stream_arg(int index)
{
    TYPE_DEFINITION *t;
    Value *v;
    if (!arun_get_parm(index, &t, &v))
        return nullptr;
    FILE *stream = afnlib_file_stream(v);
    aval_free_value(v);
    if (!stream)
        arun_parm_error(304, index, "wrong type of parameter");
    return stream;
}

Value *afnlib_file_value(int which);

namespace {
std::string lower(std::string text)
{
    for (char &c : text)
        c = (char)std::tolower((unsigned char)c);
    return text;
}

// The standard library's modes without '+': a read, write or append letter with
// an optional 'b'; anything else is refused before it reaches the library.
bool plain_mode(const std::string &mode)
{
    return (mode == "r" || mode == "w" || mode == "a" || mode == "rb" || mode == "wb" || mode == "ab");
}

bool write_all(FILE *stream, const std::string &text)
{
    return text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

// Peeks at the type first, so a non-string is turned away before the typed fetch is attempted.
bool string_only(int index, std::string &out)
{
    if (arun_peek_parm(index) != AvalString)
        return false;
    return afnlib_string_arg(index, out);
}

Value *truth(bool b) { return b ? AvalTrue : AvalFalse; }

// Status of argument 0, a file value or a file name.
bool status_of(struct stat *status)
{
    TYPE_DEFINITION *t = arun_peek_parm(0);
    if (t == AvalFile) {
        TYPE_DEFINITION *type;
        Value *v;
        if (!arun_get_parm(0, &type, &v))
            return false;
        FILE *stream = afnlib_file_stream(v);
        aval_free_value(v);
        // An emptied file value has no descriptor; -1 makes the test below fail before fstat is
        // reached.
        int descriptor = stream ? fileno(stream) : -1;
        return descriptor >= 0 && fstat(descriptor, status) == 0;
    }
    std::string name;
    return afnlib_string_arg(0, name) && qcl_stat(name.c_str(), status) == 0;
}
} // namespace

Value *afnlib_fopen()
{
    if (arun_num_parm() < 2)
        return nullptr;
    std::string name, mode;
    if (!afnlib_string_arg(0, name) || !afnlib_string_arg(1, mode))
        return nullptr;
    // Lowercasing comes before the check, so "RB" is accepted as "rb", while "r+" is still
    // refused.
    mode = lower(mode);
    if (!plain_mode(mode))
        return nullptr;
    FILE *stream = std::fopen(name.c_str(), mode.c_str());
    return stream ? afnlib_new_file(stream) : nullptr;
}

// Closing empties the value, so a later use of any copy of it is refused
// instead of reaching a closed stream. The three standard streams are only
// flushed: in server mode standard input and output carry the packets.
Value *afnlib_fclose()
{
    TYPE_DEFINITION *t;
    Value *v;
    if (!arun_get_parm(0, &t, &v))
        return nullptr;
    FILE *stream = afnlib_file_stream(v);
    if (!stream)
        arun_parm_error(304, 0, "wrong type of parameter");
    else if (v == afnlib_file_value(0) || v == afnlib_file_value(1) || v == afnlib_file_value(2))
        std::fflush(stream);
    else {
        std::fclose(stream);
        *static_cast<FILE **>(aval_value_data(v)) = nullptr;
    }
    aval_free_value(v);
    return nullptr;
}

Value *afnlib_fprintf()
{
    FILE *stream = afnlib_stream_arg(0);
    std::string format, out;
    int next;
    // The stream is argument 0 and the format argument 1, so conversions consume arguments from
    // index 2 on. `next` comes back as the index of the first argument the format did not use.
    if (!stream || !afnlib_string_arg(1, format) || !afnlib_build_string(format, 2, out, &next))
        return nullptr;
    // A leftover argument is tolerated when it is a boolean. With a format of "%d" and the
    // arguments 5 and true, `next` is 3 and argument 3 passes; an integer there would be an error
    // and nothing would be written.
    if (next < arun_num_parm() && arun_peek_parm(next) != AvalBoolean) {
        arun_parm_error(304, next, "wrong type of parameter");
        return nullptr;
    }
    // Flushing at once brings a write error that buffering would hide into this call, where it can
    // still be reported.
    if (!write_all(stream, out) || std::fflush(stream) != 0)
        aerr_set("KSL", 304, "error writing file", nullptr);
    return nullptr;
}

Value *afnlib_fputs()
{
    FILE *stream = afnlib_stream_arg(0);
    std::string text;
    // The line end is added unless a third argument of 0 turns it off.
    int32_t newline = 1;
    if (!stream || !afnlib_string_arg(1, text) || (arun_num_parm() > 2 && !arun_get_int_parm(2, &newline)))
        return nullptr;
    bool ok = write_all(stream, text);
    // `ok` stands last in both expressions so that the line end and the flush are still attempted
    // after an earlier failure, while that failure is kept in the answer.
    if (newline)
        ok = std::fputs("\n", stream) != EOF && ok;
    ok = std::fflush(stream) == 0 && ok;
    return aval_create_raw_integer(ok ? 1 : 0);
}

// One line of any length, without its line end.
Value *afnlib_fgets()
{
    FILE *stream = afnlib_stream_arg(0);
    if (!stream)
        return nullptr;
    char *line = nullptr;
    size_t capacity = 0;
    // getline allocates and grows the buffer itself, so it must be freed even when it returns -1
    // at end of file; that case answers null.
    ssize_t n = getline(&line, &capacity, stream);
    Value *result = nullptr;
    if (n >= 0) {
        std::string text(line, (size_t)n);
        // The newline is removed before the carriage return because they are stored in the order
        // "\r\n": "ab\r\n" is read as 4 characters and becomes "ab". A last line without a newline
        // is kept whole.
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        result = afnlib_new_string(text);
    }
    std::free(line);
    return result;
}

Value *afnlib_fflush()
{
    TYPE_DEFINITION *t;
    Value *v;
    if (!arun_get_parm(0, &t, &v))
        return nullptr;
    FILE *stream = afnlib_file_stream(v);
    aval_free_value(v);
    // Answers true when flushing failed or the value holds no stream, following the non-zero
    // result of the C function.
    return truth(!stream || std::fflush(stream) != 0);
}

// Takes the name, the mode and then the file value, and answers that same value with its new
// stream.
Value *afnlib_freopen()
{
    std::string name, mode;
    if (!afnlib_string_arg(0, name) || !afnlib_string_arg(1, mode))
        return nullptr;
    TYPE_DEFINITION *t;
    Value *v;
    if (!arun_get_parm(2, &t, &v))
        return nullptr;
    FILE *stream = afnlib_file_stream(v);
    mode = lower(mode);
    FILE *reopened = stream && plain_mode(mode) ? std::freopen(name.c_str(), mode.c_str(), stream) : nullptr;
    if (!reopened) {
        // freopen closes the old stream even when it cannot open the new file, so the pointer must
        // not survive in the value.
        if (stream)
            *static_cast<FILE **>(aval_value_data(v)) = nullptr;
        aval_free_value(v);
        return nullptr;
    }
    *static_cast<FILE **>(aval_value_data(v)) = reopened;
    // The reference fetched above is handed to the caller, which is why it is not released on this
    // path.
    return v;
}

Value *afnlib_remove()
{
    std::string name;
    // True means that nothing was removed; an argument that is not a string counts as such a
    // failure.
    return truth(!string_only(0, name) || std::remove(name.c_str()) != 0);
}

Value *afnlib_rename()
{
    std::string from, to;
    if (!string_only(0, from) || !string_only(1, to))
        return AvalTrue;
    return truth(std::rename(from.c_str(), to.c_str()) != 0);
}

Value *afnlib_mkdir()
{
    std::string path;
    int32_t mode = 0777;
    if (!afnlib_string_arg(0, path) || (arun_num_parm() > 1 && !arun_get_int_parm(1, &mode)))
        return nullptr;
    return truth(qcl_mkdir(path.c_str(), mode) == 0);
}

Value *afnlib_chdir()
{
    std::string path;
    if (!afnlib_string_arg(0, path))
        return nullptr;
    return truth(::chdir(path.c_str()) == 0);
}

Value *afnlib_chmod()
{
    std::string path;
    int32_t mode;
    if (!afnlib_string_arg(0, path) || !arun_get_int_parm(1, &mode))
        return nullptr;
    // Only the low 16 bits of the mode are passed on. Failure answers null here, not AvalFalse.
    return ::chmod(path.c_str(), (mode_t)(mode & 0xffff)) == 0 ? AvalTrue : nullptr;
}

Value *afnlib_is_dir()
{
    std::string path;
    if (!afnlib_string_arg(0, path))
        return nullptr;
    // The test is an actual opendir, so a directory this process may not read answers false as
    // well.
    DIR *directory = opendir(path.c_str());
    if (directory)
        closedir(directory);
    return truth(directory != nullptr);
}

Value *afnlib_get_dir_files()
{
    std::string path, extension;
    if (!afnlib_string_arg(0, path) || (arun_num_parm() > 1 && !afnlib_string_arg(1, extension)))
        return nullptr;
    DIR *directory = opendir(path.c_str());
    if (!directory)
        return nullptr;
    // Null is also the empty list, so a directory without matching entries answers the same as one
    // that cannot be opened.
    Value *list = nullptr;
    while (dirent *entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (!extension.empty()) {
            size_t n = extension.size();
            // The extension is given without its dot. For "a.ds" and "ds", n is 2 and name[1] must
            // be the dot; the length test keeps that index from going below 0. Without an
            // extension the entries "." and ".." are listed too.
            if (name.size() <= n || name[name.size() - n - 1] != '.' ||
                qcl_strcmp(name.c_str() + name.size() - n, extension.c_str()) != 0)
                continue;
        }
        Value *text = afnlib_new_string(name);
        // Each name goes to the front, so the list runs opposite to the order readdir delivers.
        // The old list and the text are released only once the longer list has been built.
        Value *longer = aval_insert_list_item(list, text);
        aval_free_value(text);
        aval_free_value(list);
        list = longer;
    }
    closedir(directory);
    return list;
}

// The name is made by creating the file with mkstemp, so no other process can
// take the name between this word and the script's use of it.
Value *afnlib_tmpnam()
{
    const char *folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/kslXXXXXX";
    // mkstemp needs the six X's at the very end and overwrites them in place, so `pattern` holds
    // the real name afterwards. The empty file stays on disk for the script to use or remove.
    int descriptor = mkstemp(pattern.data());
    if (descriptor < 0)
        return nullptr;
    close(descriptor);
    return afnlib_new_string(pattern);
}

Value *afnlib_filestat()
{
    struct stat status;
    // The integer carries file type and permission bits together: on Linux a regular file with
    // mode 0644 gives octal 100644, which is 33188.
    return status_of(&status) ? aval_create_raw_integer((int32_t)status.st_mode) : nullptr;
}

Value *afnlib_filedate()
{
    struct stat status;
    return status_of(&status) ? aval_create_raw_integer((int32_t)status.st_mtime) : nullptr;
}

Value *afnlib_sleep()
{
    int32_t seconds;
    if (!arun_get_int_parm(0, &seconds))
        return nullptr;
    // Negative counts become 0 before the unsigned conversion, which would otherwise turn them
    // into enormous waits. The answer is the number of seconds left when a signal cut the sleep
    // short.
    return aval_create_raw_integer((int32_t)::sleep(seconds > 0 ? (unsigned)seconds : 0u));
}

namespace {
struct ScriptError {
    std::string source = "KSL", message, detail;
    int32_t number = 0;
};

// Reads [source], number, message [, detail [, arguments...]]; false when an
// argument was refused (the parameter layer has reported it).
bool script_error(ScriptError &e)
{
    // A leading integer is the error number itself; otherwise argument 0 is the source and the
    // rest moves up by one. A null in the source position keeps "KSL".
    int offset = arun_peek_parm(0) == AvalInteger ? 0 : 1;
    if (offset && arun_peek_parm(0) && !afnlib_string_arg(0, e.source))
        return false;
    if (!arun_get_int_parm(offset, &e.number) || !afnlib_string_arg(offset + 1, e.message))
        return false;
    if (arun_num_parm() <= offset + 2)
        return true;
    std::string detail;
    if (!afnlib_string_arg(offset + 2, detail))
        return false;
    // Detail without arguments is taken literally, so ("SRC", 7, "msg", "50%") keeps its percent
    // sign. With ("SRC", 7, "msg", "at %d", 5) it becomes a format whose arguments start at index
    // 4.
    if (arun_num_parm() <= 4) {
        e.detail = detail;
        return true;
    }
    int next;
    return afnlib_build_string(detail, 4, e.detail, &next);
}
} // namespace

Value *afnlib_error()
{
    ScriptError e;
    // Arguments are read and checked even when the level mutes the report. Level 1 mutes warnings
    // alone, level 2 errors as well. The detail goes through "%s" so that a percent sign in it is
    // not interpreted again.
    if (script_error(e) && AfnlibErrorLevel < 2)
        aerr_set(e.source.c_str(), e.number, e.message.c_str(), "%s", e.detail.c_str());
    return nullptr;
}

Value *afnlib_warning()
{
    ScriptError e;
    if (script_error(e) && AfnlibErrorLevel < 1)
        aerr_process_warning(e.source.c_str(), e.number, e.message.c_str(), "%s", e.detail.c_str());
    return nullptr;
}
