// Feeds arbitrary bytes through the netlist preprocessor and then through the
// netlist line reader. An input whose first line begins with '-' gives the
// preprocessor options, separated by blanks, from that line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parser/line_input.h"
#include "parser/parser.h"
#include "preprocessor/preprocessor.h"
#include "utils/sewer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> words = {"cpp", "-E", "-DVRT=1"};
    if (!text.empty() && text[0] == '-') {
        size_t end = text.find('\n');
        std::string line = text.substr(0, end);
        text = end == std::string::npos ? "" : text.substr(end + 1);
        size_t start = 0;
        while (start < line.size() && words.size() < 16) {
            size_t blank = line.find(' ', start);
            if (blank == std::string::npos)
                blank = line.size();
            if (blank > start)
                words.push_back(line.substr(start, blank - start));
            start = blank + 1;
        }
    }
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());

    // Every input starts from a fresh preprocessor, so a failure reproduces
    // from its own bytes.
    reinit_preprocessor();
    Sewer *input = sewer_open(1, text.c_str(), nullptr, static_cast<int>(text.size()));
    Sewer *output = preprocess(argv.data(), static_cast<int>(argv.size()), input);
    sewer_fclose(input);
    if (!output)
        return 0;
    global_input = output;
    if (lex_init()) {
        while (lex_input() != 0)
            ;
    }
    lex_uninit();
    return 0;
}
