// Reading a script file and splitting it into the texts that run on their
// own: lines that start with "//--" separate them.
#pragma once
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline std::vector<std::string> split_texts(const std::string &script)
{
    std::vector<std::string> texts(1);
    std::istringstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("//--", 0) == 0)
            texts.emplace_back();
        else
            texts.back() += line + "\n";
    }
    return texts;
}

// The scripts of the suite's scripts/ folder, in name order.
inline std::vector<std::filesystem::path> script_files()
{
    std::vector<std::filesystem::path> paths;
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(ZV_TEST_DATA_DIR) / "scripts"))
        if (entry.path().extension() == ".ksl")
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}
