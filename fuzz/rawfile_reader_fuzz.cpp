// libFuzzer target over the rawfile reader: the first line of the input holds
// the plot and vector patterns (tab-separated), the rest is the rawfile, read
// in memory as readraw reads a file. Every tree read is also copied and freed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "output/rawfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t line_end = input.find('\n');
    if (line_end == std::string::npos)
        return 0;
    std::string patterns = input.substr(0, line_end);
    size_t tab = patterns.find('\t');
    std::string plot = tab == std::string::npos ? patterns : patterns.substr(0, tab);
    std::string vector = tab == std::string::npos ? "*" : patterns.substr(tab + 1);
    if (plot.empty() || plot.back() != ']')
        plot += "[]";
    std::string contents = input.substr(line_end + 1);
    VectorSet *tree = read_vectorset("fuzz.raw", contents.data(), static_cast<long>(contents.size()), plot.c_str(),
                                     vector.c_str());
    if (tree) {
        VectorSet *copy = copy_vectorset(tree);
        free_vectorset(copy);
        free_vectorset(tree);
    }
    return 0;
}
