// What each command-line option sets, read in-process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "admin/ksl_startup.h"
#include "run/main_routine.h"
#include "ksl/ksl.h"
#include "qcl/qcl.h"
#include "simksl/simksl.h"

namespace {

// Passes word lists to InterpretCommandLine and checks the globals and results it leaves behind.
// The fixture gives those globals known values, and its parse helper builds a writable argv,
// collects the results in a Parsed and frees the returned list. Only SetUp restores the globals,
// so what one parse sets is still there for the next parse in the same test. The last test uses no
// fixture and starts the KSL layer directly.
struct Parsed {
    const char *netlist;
    int count;
    std::vector<std::string> preprocessorArgs;
    int searchFlag;
};

class OptionsTest : public ::testing::Test {
protected:
    // Members rather than locals of parse, because argv points into these strings and the pointers
    // must stay valid until the next parse.
    std::vector<std::string> words;
    std::vector<char *> argv;

    void SetUp() override
    {
        SetQuorixDefaults();
        gProgramName = "ZVKELVOSIM";
        gCaseSensitive = 1;
        give_help = 0;
        help_topic = nullptr;
        ORRX_mode = 0;
        ORRX_argv_size = 20;
        // The slot count must agree with ORRX_argv_size. TearDown frees each counted entry, so the
        // first one is a StringSave copy and not a literal.
        ORRX_argv = static_cast<char **>(gmem_kv_calloc(20, sizeof(char *)));
        ORRX_argv[0] = StringSave("ZVKELVOSIM");
        ORRX_argc = 1;
    }
    void TearDown() override
    {
        for (int i = 0; i < ORRX_argc; ++i)
            gmem_kv_free(ORRX_argv[i]);
        gmem_kv_free(ORRX_argv);
        ORRX_argv = nullptr;
        ORRX_argc = 0;
        gProgramName = nullptr;
        gCaseSensitive = 1;
    }

    Parsed parse(std::vector<std::string> arguments)
    {
        words = arguments;
        words.insert(words.begin(), "zvkelvosim");
        argv.clear();
        for (std::string &w : words)
            argv.push_back(w.data());
        Parsed result{};
        char **list = nullptr;
        result.searchFlag = 1;
        result.netlist = InterpretCommandLine((int)argv.size(), argv.data(), &result.count, &list, &result.searchFlag);
        for (int i = 0; i < result.count; ++i)
            result.preprocessorArgs.push_back(list[i]);
        qcl_free(list);
        return result;
    }
};

TEST_F(OptionsTest, SettingsOfTheOptionTable)
{
    Parsed p = parse({"-q", "-r", "out.raw", "-C", "-N", "-Dx=1", "-Uy", "-Ilib", "-P-w", "-e", "top.net"});
    EXPECT_STREQ(p.netlist, "top.net");
    EXPECT_EQ(gVerbose, 0);
    EXPECT_EQ(gQuiet, 1);
    EXPECT_STREQ(gRawFileName, "out.raw");
    EXPECT_EQ(gCaseSensitive, 0);
    EXPECT_EQ(p.searchFlag, 0);
    EXPECT_EQ(p.preprocessorArgs, (std::vector<std::string>{"-Dx=1", "-Uy", "-Ilib", "-P-w"}));
    EXPECT_EQ(ORRX_mode, 0);
}

TEST_F(OptionsTest, HelpTakesATopicUnlessAnOptionFollows)
{
    parse({"-h", "R"});
    EXPECT_EQ(give_help, 1);
    EXPECT_STREQ(help_topic, "R");
    // Cleared by hand, since the topic R from the parse above would otherwise still be set.
    help_topic = nullptr;
    parse({"-h", "-q"});
    EXPECT_EQ(help_topic, nullptr);
    EXPECT_EQ(gQuiet, 1);
}

TEST_F(OptionsTest, MessagingOptionsSelectServerMode)
{
    parse({"-zoz_sleep", "3"});
    EXPECT_EQ(ORRX_mode, 2);
    // The program name plus the option and its value make 3 entries, and slot 3 holds the closing
    // null.
    ASSERT_EQ(ORRX_argc, 3);
    EXPECT_STREQ(ORRX_argv[1], "-zoz_sleep");
    EXPECT_STREQ(ORRX_argv[2], "3");
    EXPECT_EQ(ORRX_argv[3], nullptr);
    parse({"-zoz_debug"});
    EXPECT_EQ(ORRX_mode, 1);
    parse({"-G"});
    EXPECT_EQ(ORRX_mode, 1);
}

TEST_F(OptionsTest, ProgramNameGetsACapital)
{
    gProgramName = "orrery";
    parse({});
    EXPECT_STREQ(gProgramName, "Orrery");
    gProgramName = nullptr;
    parse({});
    EXPECT_STREQ(gProgramName, "Orrery");
}

TEST_F(OptionsTest, MessagingListGrowsAndStaysTerminated)
{
    // Eighteen additions to the one entry of SetUp give 19, which with the null fill all 20 slots.
    // The twentieth entry needs a 21st slot, so the size doubles to 40.
    for (int i = 1; i < 19; ++i)
        add_orrx_arg("x");
    EXPECT_EQ(ORRX_argc, 19);
    EXPECT_EQ(ORRX_argv_size, 20);
    add_orrx_arg("twentieth");
    EXPECT_EQ(ORRX_argv_size, 40);
    EXPECT_EQ(ORRX_argc, 20);
    EXPECT_EQ(ORRX_argv[20], nullptr);
}

using OptionsDeathTest = OptionsTest;

TEST_F(OptionsDeathTest, UsageForBadOptions)
{
    EXPECT_EXIT(parse({"-x"}), ::testing::ExitedWithCode(1), "Usage: ZVKELVOSIM");
    EXPECT_EXIT(parse({"a.net", "b.net"}), ::testing::ExitedWithCode(1), "Usage");
    EXPECT_EXIT(parse({"-Z"}), ::testing::ExitedWithCode(1), "Usage");
}

TEST(ConfigurationDeathTest, StartUpRefusesAMissingConfiguration)
{
    install_ksl_layer();
    // Switched off only around the child process that must exit, then on again so that init_KSL
    // succeeds here.
    ksl_builtin_configuration_enabled = 0;
    EXPECT_EXIT(init_KSL(0, nullptr, 0), ::testing::ExitedWithCode(255),
                "");
    ksl_builtin_configuration_enabled = 1;
    init_KSL(0, nullptr, 0);
    EXPECT_GT(ksl_version, 0.0001);
}

} // namespace
