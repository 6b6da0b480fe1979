// Feeds arbitrary bytes through the netlist preprocessor and then through the
// netlist line reader. An input whose first line begins with '-' gives the
// preprocessor options, separated by blanks, from that line. The fuzzer works
// in a scratch directory of its own that holds a few files to include
// ("a.net", "self.net", "inc/b.net") and two model libraries ("lib" with the
// components A and B, the secured "safe" with the component S).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "parser/line_input.h"
#include "parser/parser.h"
#include "preprocessor/preprocessor.h"
#include "utils/sewer.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // One fixed place, rewritten at every start, so runs leave nothing behind.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "zv_fuzz_preprocessor";
    std::filesystem::create_directories(dir);
    if (chdir(dir.c_str()) != 0)
        std::abort();
    std::filesystem::create_directories("inc");
    std::filesystem::create_directories("lib");
    std::filesystem::create_directories("safe");
    std::ofstream("a.net") << "R1 1 0 50\n#include \"inc/b.net\"\n#define A_NET 1\n";
    std::ofstream("self.net") << "x\n#include \"self.net\"\n";
    std::ofstream("inc/b.net") << "#ifdef A_NET\nC1 1 0 1p\n#endif\n#uselib \"lib\", \"B\"\n";
    std::ofstream("lib/A") << "define A ( 1 2 )\nR1 1 2 R=__LINE__\nend A\n";
    std::ofstream("lib/B") << "model B Diode Is=1e-14\n#ilibrary \"lib\", \"A\"";
    std::ofstream("safe/.secured");
    std::ofstream("safe/S") << "define S ( 1 2 )\n#bad directive\nend S\n";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> words = {"cpp", "-E", "-Iinc", "-DVRT=1"};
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
    // Small limits keep inputs that multiply themselves quick to run.
    preprocessor_set_limits(1L << 20, 50000, 1000);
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
