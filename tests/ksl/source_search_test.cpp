// Loading Ksl code by name: which of a source and its token file is found and
// loaded, compiling on demand, folders, the search path and the directory of
// the file being loaded, and the words "load" and "file_loaded".
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <utime.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "captured_output.h"
#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "ksl/token_file.h"
#include "qcl/aerr.h"
#include "token_bytes.h"

namespace {
class SourceSearch : public ::testing::Test {
protected:
    std::string folder;
    void SetUp() override
    {
        autil_initialize(nullptr, 0, nullptr, 0, nullptr);
        autil_restart();
        autil_set_path(nullptr);
        std::string pattern = std::string(testing::TempDir()) + "ksl_search_XXXXXX";
        folder = mkdtemp(pattern.data());
        folder += "/";
    }
    void TearDown() override
    {
        autil_set_path(nullptr);
        std::filesystem::remove_all(folder);
    }
    std::string write(const std::string &name, const std::string &text, long age = 0)
    {
        std::string path = folder + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        FILE *file = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), file);
        std::fclose(file);
        if (age) {
            struct utimbuf times = {time(nullptr) - age, time(nullptr) - age};
            utime(path.c_str(), &times);
        }
        return path;
    }
    // A token file compiled from `text`, made `age` seconds old.
    void token_file(const std::string &name, const std::string &text, long age)
    {
        std::string path = folder + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(agram_compile_comd(text.c_str(), path.c_str()));
        struct utimbuf times = {time(nullptr) - age, time(nullptr) - age};
        utime(path.c_str(), &times);
    }
    int32_t value_of(const char *expression) { return evaluated_integer(expression); }
    bool exists(const std::string &name) { return std::filesystem::exists(folder + name); }
};

TEST_F(SourceSearch, FindsTheSourceOrTheTokenFileByTheirExtensions)
{
    write("both.ksl", "");
    write("both.ktf", "");
    write("only.ktf", "");
    write("util.txt", "");
    std::filesystem::create_directories(folder + "sub");
    struct Case {
        const char *name;
        int kind;
        const char *found; // relative to the folder
    } cases[] = {
        {"both", 2, "both.ksl"},       {"only", 3, "only.ktf"},   {"util.txt", 0, ""},
        {"util", 0, ""},               {"only.ksl", 0, ""},       {"both.ktf", 3, "both.ktf"},
        {"sub/", 1, "sub/"},           {"missing/", 0, ""},
    };
    autil_set_path(folder.c_str());
    for (const Case &c : cases) {
        char path[1024];
        time_t time = 0;
        EXPECT_EQ(autil_find_file(c.name, path, sizeof path, &time), c.kind) << c.name;
        EXPECT_EQ(std::string(path), c.kind ? folder + c.found : "") << c.name;
    }
}

TEST_F(SourceSearch, NewerSourceIsCompiledAgainAndTheNewTokenFileLoaded)
{
    token_file("util.ktf", "defun version() = 1;", 100);
    write("util.ksl", "defun version() = 2;", 10);
    autil_set_path(folder.c_str());
    EXPECT_TRUE(autil_load_file("KSL", "util"));
    EXPECT_EQ(value_of("version()"), 2);
    EXPECT_TRUE(autil_file_loaded("KSL", "util", nullptr));
}

TEST_F(SourceSearch, CurrentTokenFileIsLoadedWithoutCompiling)
{
    // The source is older and says something else: the token file wins.
    write("util.ksl", "defun version() = 2;", 100);
    token_file("util.ktf", "defun version() = 1;", 10);
    EXPECT_TRUE(autil_load_file_path("KSL", "util", folder.c_str()));
    EXPECT_EQ(value_of("version()"), 1);
}

// Which of a source and its token file is newer is told to the file system's
// full precision: a source saved within the second after its token file was
// written is the newer one. Only a token file that is not older is taken as it is.
TEST_F(SourceSearch, TokenFileOlderThanItsSourceWithinTheSecondIsCompiledAgain)
{
    struct Case {
        long tokenNanoseconds, sourceNanoseconds; // within the same second
        int version;
    } cases[] = {
        {100000000, 900000000, 2},
        {900000000, 100000000, 1},
        {500000000, 500000000, 1},
    };
    const time_t second = time(nullptr) - 100;
    for (const Case &c : cases) {
        token_file("util.ktf", "defun version() = 1;", 0);
        write("util.ksl", "defun version() = 2;");
        struct timespec token[2] = {{second, c.tokenNanoseconds}, {second, c.tokenNanoseconds}};
        struct timespec source[2] = {{second, c.sourceNanoseconds}, {second, c.sourceNanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, (folder + "util.ktf").c_str(), token, 0), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, (folder + "util.ksl").c_str(), source, 0), 0);
        EXPECT_TRUE(autil_load_file_path("KSL", "util", folder.c_str()));
        EXPECT_EQ(value_of("version()"), c.version) << c.tokenNanoseconds << " " << c.sourceNanoseconds;
    }
}

// A folder that takes no token file (here the token file's name is taken by a
// folder) does not keep its sources from loading: each is compiled into the
// temporary folder, loaded from there as from beside it, and nothing of it is
// left anywhere. An older token file beside the source is not loaded for it.
TEST_F(SourceSearch, SourceInAFolderThatTakesNoTokenFileIsStillLoaded)
{
    std::string temporary = folder + "temporary";
    std::filesystem::create_directories(temporary);
    const char *savedTemporary = std::getenv("TMPDIR");
    std::string saved = savedTemporary ? savedTemporary : "";
    setenv("TMPDIR", temporary.c_str(), 1);
    write("x/util.ksl", "load(\"near\"); defun version() = near + 1;");
    std::filesystem::create_directories(folder + "x/util.ktf");
    write("x/near.ksl", "decl near = 40;");
    std::filesystem::create_directories(folder + "x/near.ktf");
    write("lib/a.ksl", "decl from_a = 1;");
    std::filesystem::create_directories(folder + "lib/a.ktf");
    write("lib/b.ksl", "decl from_b = 2;");
    token_file("lib/b.ktf", "decl from_b = 20;", 100);
    chmod((folder + "lib/b.ktf").c_str(), 0444);
    write("self/self.ksl", "load(\"self\");");
    std::filesystem::create_directories(folder + "self/self.ktf");
    std::string output = captured_output([&] {
        EXPECT_TRUE(autil_load_file_path("KSL", "util", (folder + "x").c_str()));
        EXPECT_TRUE(autil_load_file("KSL", (folder + "lib/").c_str()));
        autil_load_file("KSL", (folder + "self/self").c_str());
    });
    EXPECT_EQ(value_of("version()"), 41);
    EXPECT_EQ(value_of("from_a + from_b"), 3);
    EXPECT_TRUE(autil_file_loaded("KSL", "util", (folder + "x").c_str()));
    EXPECT_TRUE(autil_file_loaded("KSL", (folder + "lib/a").c_str(), nullptr));
    // Only the self-loading file says anything: its bound on nested loads.
    EXPECT_EQ(output.find("KSL0051"), std::string::npos) << output.substr(0, 400);
    EXPECT_EQ(output.find("KSL0052"), std::string::npos) << output.substr(0, 400);
    EXPECT_NE(output.find("KSL0155"), std::string::npos) << output.substr(0, 400);
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    for (auto [sub, entries] : {std::pair{"x", 4}, {"lib", 4}, {"self", 2}})
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder + sub), {}), entries) << sub;
    if (savedTemporary)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(SourceSearch, FailedCompileWarnsAndLoadsTheOlderTokenFile)
{
    token_file("util.ktf", "defun version() = 1;", 100);
    write("util.ksl", "defun version( = 2;", 10);
    token_bytes::Bytes before = token_bytes::read(folder + "util.ktf");
    std::string output = captured_output([&] { EXPECT_TRUE(autil_load_file_path("KSL", "util", folder.c_str())); });
    EXPECT_NE(output.find("KSL0051"), std::string::npos) << output;
    EXPECT_NE(output.find("KSL0066"), std::string::npos) << output;
    EXPECT_EQ(value_of("version()"), 1);
    EXPECT_EQ(token_bytes::read(folder + "util.ktf"), before);
    // Nothing of the failed compile is left beside it.
    int entries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        entries += entry.is_regular_file();
    EXPECT_EQ(entries, 2);
}

TEST_F(SourceSearch, SourceThatDoesNotCompileWithoutTokenFileLoadsNothing)
{
    write("bad.ksl", "decl = ;");
    std::string output = captured_output([&] { EXPECT_FALSE(autil_load_file_path("KSL", "bad", folder.c_str())); });
    EXPECT_NE(output.find("KSL0052"), std::string::npos) << output;
    EXPECT_NE(output.find("KSL0055"), std::string::npos) << output;
    EXPECT_FALSE(exists("bad.ktf"));
}

TEST_F(SourceSearch, FolderCompilesEverySourceThenLoadsEveryTokenFile)
{
    write("lib/a.ksl", "decl from_a = 1;");
    write("lib/b.ksl", "decl from_b = 2;");
    token_file("lib/c.ktf", "decl from_c = 4;", 10);
    EXPECT_TRUE(autil_load_file("KSL", (folder + "lib/").c_str()));
    EXPECT_EQ(value_of("from_a + from_b + from_c"), 7);
    EXPECT_TRUE(exists("lib/a.ktf"));
    EXPECT_TRUE(exists("lib/b.ktf"));
}

TEST_F(SourceSearch, NameWithADirectoryPartIsNotLookedUpAlongThePath)
{
    write("one/util.ksl", "decl where = 1;");
    write("two/util.ksl", "decl where = 2;");
    // The path entry has no trailing separator: one is put before the name.
    autil_set_path((folder + "two").c_str());
    EXPECT_TRUE(autil_load_file("KSL", (folder + "one/util").c_str()));
    EXPECT_EQ(value_of("where"), 1);
    EXPECT_TRUE(autil_load_file("KSL", "util"));
    EXPECT_EQ(value_of("where"), 2);
    // "one/util" lies under the path entry's parent, but a name with a
    // directory part is tried only as it is (here: from the working folder).
    autil_set_path(folder.c_str());
    captured_output([&] { EXPECT_FALSE(autil_load_file("KSL", "one/util")); });
    EXPECT_EQ(value_of("where"), 2);
}

TEST_F(SourceSearch, LoadedFileFindsItsNeighboursThroughItsOwnFolder)
{
    write("a/b/x.ksl", "load(\"y\"); decl from_x = from_y + 1;");
    write("a/b/y.ksl", "decl from_y = 41;");
    EXPECT_FALSE(autil_file_loaded("KSL", (folder + "a/b/y").c_str(), nullptr));
    EXPECT_TRUE(autil_load_file("KSL", (folder + "a/b/x").c_str()));
    EXPECT_EQ(value_of("from_x"), 42);
    EXPECT_TRUE(autil_file_loaded("KSL", (folder + "a/b/y").c_str(), nullptr));
    EXPECT_TRUE(autil_file_loaded("KSL", "y", (folder + "a/b").c_str()));
}

TEST_F(SourceSearch, WordsLoadAndFileLoaded)
{
    write("w.ksl", "defun w() = 7;");
    std::string command = "fprintf(stdout, \"%s \", identify_value(file_loaded(\"w\", \"\", \"" + folder +
                          "\")));\nload(\"w\", \"KSL\", \"" + folder +
                          "\");\nfprintf(stdout, \"%s %d\\n\", identify_value(file_loaded(\"w\", \"\", \"" + folder +
                          "\")), w());\nload(\"nothing_here\", \"KSL\", \"" + folder + "\");";
    std::string output = captured_output([&] { autil_perform("KSL", command.c_str()); });
    EXPECT_EQ(output, "FALSE TRUE 7\nWARNING KSL0056 KSL file not found: nothing_here\n");
}

TEST_F(SourceSearch, SelfLoadingFileStopsAtTheNestingBound)
{
    write("self.ksl", "load(\"self\");");
    std::string output = captured_output([&] { autil_load_file_path("KSL", "self", folder.c_str()); });
    EXPECT_NE(output.find("KSL0155"), std::string::npos) << output.substr(0, 400);
}

// What autil_loading tells a built-in called from a file's top level.
std::vector<std::string> seenLoading;
Value *note_loading()
{
    const char *path = nullptr;
    time_t time = 0;
    seenLoading.push_back(autil_loading(&path, &time) && time > 0 ? path : "-");
    return nullptr;
}
const WordDef kLoadingWords[] = {{"note_loading", 0, note_loading}};
const VocDef kLoadingVocs[] = {{"KSL", nullptr, kLoadingWords, 1}};

TEST_F(SourceSearch, LoadingTellsTheInnermostFileBeingRead)
{
    static bool registered = autil_initialize(nullptr, 0, nullptr, 1, kLoadingVocs);
    (void)registered;
    seenLoading.clear();
    std::string source = write("outer.ksl", "note_loading(); load(\"inner\"); note_loading();");
    write("inner.ksl", "note_loading();");
    // Read directly, the source is the file being loaded; its "inner" is not
    // looked for in its folder (only files loaded by name move the search there).
    captured_output([&] { EXPECT_TRUE(autil_read_file("KSL", source.c_str())); });
    // Loaded by name, each token file in turn, the inner one while it runs.
    EXPECT_TRUE(autil_load_file_path("KSL", "outer", folder.c_str()));
    EXPECT_FALSE(autil_loading(nullptr, nullptr));
    std::vector<std::string> expected = {source, source, folder + "outer.ktf", folder + "inner.ktf",
                                         folder + "outer.ktf"};
    EXPECT_EQ(seenLoading, expected);
}

// A device or a folder named as a script is refused at once, not read until
// memory runs out.
TEST_F(SourceSearch, OnlyARegularFileIsReadOrCompiledAsAScript)
{
    for (const char *path : {"/dev/null", "/"}) {
        captured_output([&] { EXPECT_FALSE(autil_read_file("KSL", path)) << path; });
        captured_output([&] { EXPECT_FALSE(agram_compile_file(path, (folder + "device.ktf").c_str())) << path; });
        aerr_clear();
    }
    std::string source = write("plain.ksl", "defun plain_word() = 2;");
    captured_output([&] { EXPECT_TRUE(autil_read_file("KSL", source.c_str())); });
    EXPECT_TRUE(autil_is_function_defined("plain_word", "KSL"));
}

TEST_F(SourceSearch, RestartDropsScriptWordsAndForgetsLoadedFiles)
{
    write("r.ksl", "defun from_script() = 1;");
    ASSERT_TRUE(autil_load_file_path("KSL", "r", folder.c_str()));
    ASSERT_TRUE(autil_is_function_defined("from_script", "KSL"));
    ASSERT_TRUE(autil_file_loaded("KSL", "r", folder.c_str()));
    autil_restart();
    EXPECT_FALSE(autil_is_function_defined("from_script", "KSL"));
    EXPECT_TRUE(autil_is_function_defined("strlen", "KSL"));
    EXPECT_FALSE(autil_file_loaded("KSL", "r", folder.c_str()));
}
} // namespace
