// Entry of every test program: each process runs in a scratch directory of its
// own, so tests that write files with fixed names (rawfiles, "dcop.inf") never
// meet when CTest runs them in parallel.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::filesystem::path base = std::filesystem::temp_directory_path() / "zvkelvosim-tests";
    std::error_code error;
    std::filesystem::create_directories(base, error);
    std::string pattern = (base / "run-XXXXXX").string();
    char *scratch = mkdtemp(pattern.data());
    if (scratch == nullptr || chdir(scratch) != 0)
        return 2;
    int result = RUN_ALL_TESTS();
    if (chdir(base.c_str()) == 0 && result == 0)
        std::filesystem::remove_all(scratch, error);
    return result;
}
