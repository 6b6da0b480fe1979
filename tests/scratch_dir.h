// A fresh directory inside the test process's own scratch directory (the
// working directory every test program starts in), so files a test writes go
// away with that directory when the run passes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

inline std::string make_scratch_dir(const char *prefix)
{
    std::string pattern = (std::filesystem::current_path() / prefix).string() + "XXXXXX";
    const char *made = mkdtemp(pattern.data());
    return made != nullptr ? std::string(made) : std::string();
}
