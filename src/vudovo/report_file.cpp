// The files the package writes, through a temporary file renamed at the end.
#include <cstdarg>

#include "vudovo/vudovo_internal.h"

namespace opk_internal {

// Output goes to a .tmp file beside the target, and close renames it only if every step worked;
// otherwise the temporary is removed. A failure stays in ok until the next open.
bool ReportFile::open(const std::string &name)
{
    path = name;
    temporary = name + ".tmp";
    file = std::fopen(temporary.c_str(), "w");
    ok = file != nullptr;
    return ok;
}

bool ReportFile::print(const char *format, ...)
{
    if (!file)
        return false;
    va_list arguments;
    va_start(arguments, format);
    ok = std::vfprintf(file, format, arguments) >= 0 && ok;
    va_end(arguments);
    return ok;
}

bool ReportFile::close()
{
    if (!file)
        return ok;
    ok = std::fflush(file) == 0 && ok;
    // fclose stands before the && so the file is closed even after a failed flush.
    ok = std::fclose(file) == 0 && ok;
    file = nullptr;
    if (ok)
        ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        std::remove(temporary.c_str());
    return ok;
}

} // namespace opk_internal
