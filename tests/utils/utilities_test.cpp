/*
 * Covers the general helpers: path expansion and search, string functions, two-dimensional arrays,
 * a pointer cache, a growing string, random numbers, timers and the return of zero pages to the
 * system. Helpers with process-wide state, such as the environment, the cache and the random seed,
 * are set or cleared inside the test that uses them. The page test asks the kernel through mincore
 * which pages are resident, using the residency function.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

TEST(StringSave, CopiesIntoSharedHeap)
{
    char *copy = StringSave("resistor");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "resistor");
    gmem_kv_free(copy);
}

TEST(Paths, EnvironmentVariablesExpandPerComponent)
{
    char out[256];
    setenv("ZV_TEST_DIR", "/opt/zv", 1);
    ASSERT_NE(ExpandEnvVariables(out, sizeof out, "$ZV_TEST_DIR/x"), nullptr);
    EXPECT_STREQ(out, "/opt/zv/x");
    // The path is put together again component by component, so doubled and trailing slashes
    // disappear.
    ASSERT_NE(ExpandEnvVariables(out, sizeof out, "/a//b/"), nullptr);
    EXPECT_STREQ(out, "/a/b");
    unsetenv("ZV_TEST_DIR");
    // An unset variable fails the whole expansion instead of leaving an empty component.
    EXPECT_EQ(ExpandEnvVariables(out, sizeof out, "$ZV_TEST_DIR/x"), nullptr);
    char tiny[4];
    // A result that does not fit is refused with null, not cut short.
    EXPECT_EQ(ExpandEnvVariables(tiny, sizeof tiny, "/long/path"), nullptr);
}

TEST(Paths, TildeBecomesHomeDirectory)
{
    char out[256];
    const char *saved = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string keep = saved ? saved : "";
    setenv("HOME", "/home/tester", 1);
    ASSERT_NE(ExpandTilde(out, sizeof out, "~/lib"), nullptr);
    EXPECT_STREQ(out, "/home/tester/lib");
    ASSERT_NE(ExpandTilde(out, sizeof out, "~"), nullptr);
    EXPECT_STREQ(out, "/home/tester");
    ASSERT_NE(ExpandTilde(out, sizeof out, "~root/x"), nullptr);
    // Root's home directory differs between systems, so only the end of the path is compared.
    EXPECT_EQ(std::string(out).substr(std::string(out).size() - 2), "/x");
    EXPECT_EQ(ExpandTilde(out, sizeof out, "~no_such_user_zv/x"), nullptr);
    ASSERT_NE(ExpandTilde(out, sizeof out, "plain"), nullptr);
    EXPECT_STREQ(out, "plain");
    if (saved)
        setenv("HOME", keep.c_str(), 1);
}

TEST(Paths, FindFileSearchesDirectoriesInOrder)
{
    char out[512];
    EXPECT_STREQ(find_file(out, sizeof out, nullptr, "/abs/name"), "/abs/name");
    std::string dir = ZV_TEST_DATA_DIR;
    // The list ends with a null pointer. The first folder does not exist, so the search has to go
    // on to the second.
    const char *directories[] = {"/nonexistent_zv", dir.c_str(), nullptr};
    ASSERT_NE(find_file(out, sizeof out, directories, "utilities_test.cpp"), nullptr);
    EXPECT_EQ(std::string(out), dir + "/utilities_test.cpp");
    EXPECT_EQ(find_file(out, sizeof out, directories, "missing.file"), nullptr);
    // A failed search also empties the buffer, so the path found before does not linger in it.
    EXPECT_STREQ(out, "");
}

TEST(Strings, CaseAndTrimHelpers)
{
    EXPECT_EQ(stricmp("abc", "ABD"), -1);
    EXPECT_EQ(stricmp("ABC", "abc"), 0);
    // Null sorts before any text and equals another null.
    EXPECT_EQ(stricmp(nullptr, "a"), -1);
    EXPECT_EQ(stricmp("a", nullptr), 1);
    EXPECT_EQ(stricmp(nullptr, nullptr), 0);
    EXPECT_EQ(stricmp("ab", "a"), 1);
    char text[] = "  Mixed Case \t\n";
    EXPECT_STREQ(trim_string(text), "Mixed Case");
    char lower[] = "AbC";
    EXPECT_STREQ(strtolower(lower), "abc");
    EXPECT_EQ(CountChar("x.y.z", '.'), 2);
    EXPECT_EQ(to_upper('q'), 'Q');
    EXPECT_EQ(to_lower('1'), '1');
    EXPECT_STREQ(strrstr("a.b.c", "."), ".c");
}

TEST(Names, SignalTexts)
{
    EXPECT_STREQ(signal_to_string(SIGSEGV), "Segmentation violation");
    EXPECT_STREQ(signal_to_string(SIGINT), "Interrupt signal");
    EXPECT_STREQ(signal_to_string(0), "*Unknown signal*");
    EXPECT_STREQ(signal_to_string(30), "*Unknown signal*");
}

TEST(Arrays2D, RowsAreIndependentAndFailedFlagIsHonoured)
{
    int failed = 0;
    double **table = Alloc2D_ArrayOfDouble(3, 4, &failed);
    ASSERT_NE(table, nullptr);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            table[r][c] = r * 10 + c;
    EXPECT_EQ(table[2][3], 23);
    Free2D_ArrayOfDouble(table, 3);
    // A flag that is already set makes the allocator return null at once, so a chain of
    // allocations can share one flag and be checked at the end.
    failed = 1;
    EXPECT_EQ(Alloc2D_ArrayOfChar(2, 2, &failed), nullptr);
    failed = 0;
    char **chars = Alloc2D_ArrayOfChar(2, 0, &failed);
    // Rows of zero columns still give a table, so null is left to mean failure.
    ASSERT_NE(chars, nullptr);
    Free2D_ArrayOfChar(chars, 2);
}

TEST(PointerCache, KeysCompareByValue)
{
    int a = 1, b = 2;
    const void *intKeys[] = {&a, &b};
    int marker1 = 0, marker2 = 0;
    // The size argument says how keys compare: sizeof(int) compares that many bytes behind each
    // pointer, and 0 compares them as C strings.
    ASSERT_EQ(save_pointer_in_cache(intKeys, 2, sizeof(int), &marker1), 1);
    int a2 = 1, b2 = 2;
    const void *sameValues[] = {&a2, &b2};
    EXPECT_EQ(get_pointer_in_cache(sameValues, 2, sizeof(int)), &marker1);
    const void *stringKeys[] = {"alpha", nullptr};
    ASSERT_EQ(save_pointer_in_cache(stringKeys, 2, 0, &marker2), 1);
    // An array has its own address, so a match proves that the text was compared and not the
    // pointer.
    char alpha[] = "alpha";
    const void *lookup[] = {alpha, nullptr};
    EXPECT_EQ(get_pointer_in_cache(lookup, 2, 0), &marker2);
    const void *other[] = {"beta", nullptr};
    EXPECT_EQ(get_pointer_in_cache(other, 2, 0), nullptr);
    EXPECT_EQ(save_pointer_in_cache(stringKeys, 0, 0, &marker2), 0);
    // The cache holds addresses of this test's locals, so it must be emptied before they go out of
    // scope.
    clean_up_caches();
    EXPECT_EQ(get_pointer_in_cache(sameValues, 2, sizeof(int)), nullptr);
}

TEST(DynaString, GrowsByItsLength)
{
    DynaString text{};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(add_char_to_dynastring('a' + i, &text, 4), 1);
    // Four characters fill the first 4 bytes exactly. The fifth doubles the capacity to 8, and the
    // ninth doubles it to 16.
    EXPECT_EQ(text.capacity, 4);
    add_char_to_dynastring('e', &text, 4);
    EXPECT_EQ(text.capacity, 8);
    for (int i = 0; i < 4; ++i)
        add_char_to_dynastring('x', &text, 4);
    EXPECT_EQ(text.capacity, 16);
    // Built with an explicit length, since the characters are added without a terminator.
    EXPECT_EQ(std::string(text.buffer, (size_t)text.length), "abcdexxxx");
    free_dynastring(&text);
    EXPECT_EQ(text.capacity, 0);
}

TEST(TrivialRandom, FollowsItsRecurrence)
{
    reinit_utilities();
    EXPECT_EQ(get_trivial_random_number(), 19997);                              // (0*16141 + 19997) mod 99733
    // The first result feeds the second: 16141 * 19997 + 19997 = 322791574, which leaves 55586
    // modulo 99733.
    EXPECT_EQ(get_trivial_random_number(), (int)((16141LL * 19997 + 19997) % 99733));
}

TEST(Timers, ClocksMoveForwardAndReportNeedsARequest)
{
    StartTimer();
    EXPECT_GE(ElapsedTime(), 0);
    EXPECT_GE(StopwatchTime(), 0);
    // The simulation clock may already run when an earlier test in this process
    // started a run; once started it only moves forward.
    SetSimulationStartTime();
    double first = GetSimulationTime();
    EXPECT_GE(first, 0);
    EXPECT_GE(GetSimulationTime(), first);
    ptime a{10, 5}, b{4, 1}, d;
    ptime_diff(&d, &a, &b);
    // The third argument is subtracted from the second: 10 - 4 = 6 and 5 - 1 = 4.
    EXPECT_EQ(d.user, 6);
    EXPECT_EQ(d.system, 4);
    // The 10 ticks become seconds through the system's tick rate; at 100 ticks a second that is
    // 0.1.
    EXPECT_NEAR(ptime_total_time(&d), 10.0 / sysconf(_SC_CLK_TCK), 1e-12);
    ::testing::internal::CaptureStdout();
    PrintResourceUsage(0);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

} // namespace

namespace {

// Gives 1 for a resident page and 0 for any other. On failure the result is empty, which cannot
// equal an expected list of ten.
std::vector<int> residency(const unsigned char *start, size_t pages, size_t page)
{
    std::vector<unsigned char> in(pages);
    if (mincore(const_cast<unsigned char *>(start), pages * page, in.data()) != 0)
        return {};
    std::vector<int> out;
    for (unsigned char r : in)
        out.push_back(r & 1);
    return out;
}

} // namespace

// Of eight written pages the five that hold only zeros go back (two runs,
// split by a page with one nonzero byte and ended by one whose last byte
// is set), a page never touched is not read, and every byte reads as before.
TEST(ZeroPages, OnlyResidentAllZeroPagesGoBackAndTheBytesStay)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *mapped = mmap(nullptr, 10 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto *area = static_cast<unsigned char *>(mapped);
    // Writing zeros is what makes these pages resident; a fresh anonymous mapping has no pages in
    // memory yet.
    std::memset(area, 0, 8 * page); // pages 8 and 9 stay untouched
    area[2 * page + 17] = 3;
    // The last byte of page 5, so a scan that stops short of the page's end would wrongly release
    // it.
    area[6 * page - 1] = 5;
    ASSERT_EQ(residency(area, 10, page), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));

    // From inside page 0 to inside page 9: whole pages 1..8 only.
    EXPECT_EQ(release_zero_pages(area + 100, 9 * page), 5 * page);
    EXPECT_EQ(residency(area, 10, page), (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 0, 0, 0}));
    // This loop must follow the residency check, because reading a released page brings it in
    // again.
    for (size_t k = 0; k < 10 * page; ++k)
        ASSERT_EQ(area[k], k == 2 * page + 17 ? 3 : k == 6 * page - 1 ? 5 : 0) << k;
    area[4 * page] = 1; // written again as usual
    EXPECT_EQ(area[4 * page], 1);
    EXPECT_EQ(release_zero_pages(area, 0), 0u);
    munmap(mapped, 10 * page);
}
