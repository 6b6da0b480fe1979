#include "preprocessor_fixture.h"

#include <iterator>

#include "parser/line_input.h"
#include "parser/parser.h"
#include "utils/utils.h"

using FuzzRegressions = PreprocessorTest;

// Inputs that once hung the preprocessor or made it write without bound run
// through it and through the line reader as the fuzz target does.
TEST_F(FuzzRegressions, EveryFoundInputFinishesWithBoundedOutput)
{
    std::filesystem::path dir = std::filesystem::path(ZV_TEST_DATA_DIR) / "fuzz_regressions";
    // The fuzz target's limits: every input must stop within them quickly.
    preprocessor_set_limits(1L << 20, 50000);
    int inputs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        reinit_preprocessor();
        testing::internal::CaptureStderr();
        std::string out = run(text, {"-DVRT=1"});
        testing::internal::GetCapturedStderr();
        EXPECT_LT(out.size(), (1u << 20) + 65536u) << entry.path();

        global_input = sewer_open(1, out.c_str(), nullptr, static_cast<int>(out.size()));
        testing::internal::CaptureStdout();
        ASSERT_EQ(lex_init(), 1);
        size_t characters = 0;
        while (lex_input() != 0)
            ++characters;
        lex_uninit();
        testing::internal::GetCapturedStdout();
        ClearErrors();
        EXPECT_LE(characters, out.size());
        ++inputs;
    }
    preprocessor_set_limits(0, 0);
    EXPECT_GE(inputs, 2);
}
