// libFuzzer target over the reader of the data-flow framework's arguments
// after -s: the input's first byte is the index where -s left off, the rest
// the command line, one argument per line (a NUL byte ends an argument too).
// The reader must stay inside the argument list, take only "name=value"
// arguments, and keep each value as given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cosim/ptorr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<std::string> words(1);
    for (size_t k = 1; k < size; ++k) {
        const char c = static_cast<char>(data[k]);
        if (c == '\n' || c == '\0')
            words.emplace_back();
        else
            words.back() += c;
    }
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    // The word after -s: at most one past the last argument.
    const int index = data[0] % (argc + 1);
    ptorr_reset();
    const int last = processZVtolemyArg(index, argc, argv.data());
    if (last < index - 1 || last >= argc)
        std::abort();
    for (int i = index; i <= last; ++i) {
        const std::string &word = words[static_cast<size_t>(i)];
        const size_t equals = word.find('=');
        if (word.empty() || word[0] == '-' || equals == std::string::npos || equals == 0)
            std::abort();
        // A later argument of the same name wins.
        bool later = false;
        for (int j = i + 1; j <= last; ++j)
            later = later || words[static_cast<size_t>(j)].compare(0, equals + 1, word, 0, equals + 1) == 0;
        if (!later && ptorr_setting(word.substr(0, equals), "\x01") != word.substr(equals + 1))
            std::abort();
    }
    ptorr_reset();
    return 0;
}
