// Runs the preprocessor over netlist text held in memory, with files that a
// test writes into a scratch directory of its own.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "preprocessor/preprocessor.h"
#include "utils/sewer.h"

// Preprocessor state is reset before and after each test but not between calls of run, so macros
// and inserted libraries carry over within a test unless it calls reinit_preprocessor itself.
class PreprocessorTest : public testing::Test {
protected:
    std::filesystem::path scratch;

    void SetUp() override
    {
        reinit_preprocessor();
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test name together keep directories apart, as in
        // zvpp_Library_NamesMayComeFromMacros.
        scratch = std::filesystem::current_path() /
                  (std::string("zvpp_") + info->test_suite_name() + "_" + info->name());
        // Clears what an interrupted earlier run may have left behind.
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch);
    }

    void TearDown() override
    {
        std::filesystem::remove_all(scratch);
        reinit_preprocessor();
    }

    std::string path(const std::string &name) const { return (scratch / name).string(); }

    void write_file(const std::string &name, const std::string &text) const
    {
        std::filesystem::path file = scratch / name;
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a run reads it. Binary mode keeps line ends as given.
        std::ofstream(file, std::ios::binary) << text;
    }

    std::string run(const std::string &text, const std::vector<std::string> &options = {})
    {
        std::vector<std::string> words = {"cpp", "-E"};
        words.insert(words.end(), options.begin(), options.end());
        // The pointers refer into the strings of words, so words must be complete before this and
        // stay unchanged until preprocess returns.
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        // The length is passed along because the text may contain zero bytes.
        Sewer *input = sewer_open(1, text.c_str(), nullptr, static_cast<int>(text.size()));
        Sewer *output = preprocess(argv.data(), static_cast<int>(argv.size()), input);
        // The result is copied out before the sewer is closed. A null output becomes a visible
        // word that text comparisons can report.
        std::string result = output ? std::string(sewer_buffer(output), sewer_length(output)) : "<null>";
        sewer_fclose(output);
        sewer_fclose(input);
        return result;
    }

    // The output without line markers, message blocks and empty lines. A block
    // may start inside a line; the text on both sides of it is one line.
    static std::string text_only(const std::string &full)
    {
        std::string output;
        for (size_t at = 0; at < full.size();) {
            // npos is the largest size_t, so min picks the nearer opener, or npos when neither is
            // left.
            size_t begin = std::min(full.find("#BE\n", at), full.find("#BW\n", at));
            if (begin == std::string::npos) {
                output += full.substr(at);
                break;
            }
            output += full.substr(at, begin - at);
            // The letter E or W selects the matching closer, #EE or #EW.
            char kind = full[begin + 2];
            size_t end = full.find(std::string("\n#E") + kind + "\n", begin);
            // Five characters cover the closer with both its newlines, so "x #BW\nmsg\n#EW\ny"
            // becomes "x y". A block without a closer swallows the rest.
            at = end == std::string::npos ? full.size() : end + 5;
        }
        std::string result;
        size_t start = 0;
        bool inBlock = false;
        while (start < output.size()) {
            size_t end = output.find('\n', start);
            if (end == std::string::npos)
                end = output.size();
            std::string line = output.substr(start, end - start);
            start = end + 1;
            if (line == "#BE" || line == "#BW") {
                inBlock = true;
                continue;
            }
            if (line == "#EE" || line == "#EW") {
                inBlock = false;
                continue;
            }
            // Line markers have a blank after the '#', so "# 3" goes while "#BL" stays.
            if (inBlock || line.empty() || line.rfind("# ", 0) == 0)
                continue;
            result += line + "\n";
        }
        return result;
    }

    static bool has(const std::string &output, const std::string &piece)
    {
        return output.find(piece) != std::string::npos;
    }

    static int count(const std::string &output, const std::string &piece)
    {
        int n = 0;
        // The search resumes one character after each match, so overlapping pieces count: "aa"
        // occurs twice in "aaa".
        for (size_t at = output.find(piece); at != std::string::npos; at = output.find(piece, at + 1))
            ++n;
        return n;
    }
};
