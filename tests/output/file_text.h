// Reading back what the output files wrote, for the tests of this folder.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Test programs run in a scratch directory of their own, so a bare name is private to the process.
inline std::string temp_path(const char *name) { return std::string(name); }
