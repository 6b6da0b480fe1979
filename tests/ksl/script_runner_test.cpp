// Runs every script of scripts/ through the interpreter's interface and
// compares what it prints, errors included, with the expected text beside it.
// A script is a series of command texts separated by lines that start with
// "//--"; each text compiles and runs on its own, so an error in one leaves the
// next to run normally.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "captured_output.h"
#include "script_texts.h"
#include "genfun/genfun.h"
#include "ksl/ksl.h"
#include "ksl/library.h"
#include "ksl/token_file.h"
#include "token_bytes.h"

namespace {

// How each text reaches the interpreter: compiled and run at once, or
// compiled into a token file (optionally turned into the other byte order)
// that is then loaded.
enum class Route { Direct, TokenFile, SwappedTokenFile };

void run_through_token_file(const std::string &text, bool swapped)
{
    // One name per process: the test runner may run several scripts at once.
    std::string path = std::string(testing::TempDir()) + "script_runner." + std::to_string(getpid()) + ".ktf";
    if (agram_compile_comd(text.c_str(), path.c_str())) {
        if (swapped)
            token_bytes::write(path, token_bytes::swap(token_bytes::read(path)));
        if (!aload_file(path.c_str(), "KSL") && AerrFlag) {
            aerr_add_location();
            aerr_report();
        }
    }
    std::remove(path.c_str());
}

std::string run_script(const std::string &script, Route route = Route::Direct)
{
    autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    autil_restart();
    // Scripts see the library as it stands before the simulator's start-up (dB(0) has no value).
    genfunlib_init(1);
    return captured_output([&] {
        for (const std::string &text : split_texts(script)) {
            if (route == Route::Direct)
                autil_perform("KSL", text.c_str());
            else
                run_through_token_file(text, route == Route::SwappedTokenFile);
        }
    });
}

class KslScript : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(KslScript, PrintsTheExpectedText)
{
    std::filesystem::path script = GetParam();
    std::filesystem::path expected = script;
    expected.replace_extension(".out");
    ASSERT_TRUE(std::filesystem::exists(expected)) << expected;
    EXPECT_EQ(run_script(read_file(script)), read_file(expected)) << script.filename();
}

// Compile, write, load and run gives what compiling and running at once gives,
// in either byte order. The compile-error script is left out: compiling to a
// token file goes on after an error and reports every error of a text, where
// compiling to instructions stops at the first.
TEST_P(KslScript, PrintsTheSameFromTokenFiles)
{
    std::filesystem::path script = GetParam();
    if (script.stem() == "errors")
        GTEST_SKIP() << "compile errors are reported differently by design";
    std::filesystem::path expected = script;
    expected.replace_extension(".out");
    std::string text = read_file(script), out = read_file(expected);
    EXPECT_EQ(run_script(text, Route::TokenFile), out) << script.filename();
    EXPECT_EQ(run_script(text, Route::SwappedTokenFile), out) << script.filename();
}

INSTANTIATE_TEST_SUITE_P(Scripts, KslScript, ::testing::ValuesIn(script_files()),
                         [](const ::testing::TestParamInfo<std::filesystem::path> &info) {
                             return info.param.stem().string();
                         });
} // namespace
