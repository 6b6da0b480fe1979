// The start-up configuration script: the environment's ZVKELVOSIM_KSL names it,
// it is found as any Ksl file is (its token file, or its source compiled
// beside it), and the language version it announces reaches the simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "admin/ksl_startup.h"
#include "ksl/ksl.h"
#include "ksl/token_file.h"
#include "captured_output.h"
#include "../scratch_dir.h"

namespace {
class KslConfiguration : public ::testing::Test {
protected:
    std::string folder;
    void SetUp() override
    {
        // Registers the simulator's vocabulary the configuration runs in.
        unsetenv("ZVKELVOSIM_KSL");
        ksl_load_configuration();
        folder = make_scratch_dir("ksl_configuration_") + "/";
    }
    void TearDown() override
    {
        unsetenv("ZVKELVOSIM_KSL");
        std::filesystem::remove_all(folder);
    }
    std::string write(const std::string &name, const char *text)
    {
        std::string path = folder + name;
        FILE *file = std::fopen(path.c_str(), "w");
        std::fputs(text, file);
        std::fclose(file);
        return path;
    }
    bool exists(const std::string &name) { return std::filesystem::exists(folder + name); }
};

TEST_F(KslConfiguration, ShippedScriptAnnouncesTheLanguageVersion)
{
    ksl_version = 0;
    ksl_load_configuration();
    EXPECT_DOUBLE_EQ(ksl_version, kBuiltinKslVersion);
    EXPECT_NE(std::string(ksl_configuration_name()).find("zvkelvosim.ksl"), std::string::npos);
}

TEST_F(KslConfiguration, EnvironmentNamesAnotherScript)
{
    struct Case {
        const char *name;
        const char *text;
        double version; // 0: the script fails before announcing one
    } cases[] = {
        {"runs.ksl", "decl v = 2;\nSetSimulatorKSLversion(v + 0.5);\n", 2.5},
        {"fails.ksl", "SetSimulatorKSLversion(1 / 0);\n", 0},
        {"unclosed.ksl", "SetSimulatorKSLversion(\n", 0},
    };
    for (const Case &c : cases) {
        std::string path = write(c.name, c.text);
        setenv("ZVKELVOSIM_KSL", path.c_str(), 1);
        ksl_version = 0;
        captured_output([] { ksl_load_configuration(); });
        EXPECT_DOUBLE_EQ(ksl_version, c.version) << c.text;
        EXPECT_EQ(std::string(ksl_configuration_name()), path);
    }
    setenv("ZVKELVOSIM_KSL", "/nonexistent/zv_config.ksl", 1);
    ksl_version = 0;
    captured_output([] { ksl_load_configuration(); });
    EXPECT_EQ(ksl_version, 0);
}

// A token file is a configuration as its source is; a source is compiled into
// the token file beside it. Only regular files are configurations: a device
// would never end (or never stop giving bytes) and is refused at once.
TEST_F(KslConfiguration, IsFoundAndCompiledAsAnyKslFile)
{
    ASSERT_TRUE(agram_compile_comd("SetSimulatorKSLversion(2);", (folder + "compiled.ktf").c_str()));
    write("source.ksl", "SetSimulatorKSLversion(3);");
    struct Case {
        std::string name, path;
        double version;   // 0: refused
        const char *made; // the token file the start-up leaves beside the source
    } cases[] = {
        {folder + "compiled.ktf", "", 2, nullptr},
        {folder + "compiled", "", 2, nullptr},
        {"compiled", folder, 2, nullptr},
        {"source", folder, 3, "source.ktf"},
        {"/dev/zero", "", 0, nullptr},
        {"/dev/urandom", "", 0, nullptr},
        {"zero", "/dev", 0, nullptr},
        {folder + "nothing.ksl", "", 0, nullptr},
    };
    for (const Case &c : cases) {
        ksl_version = 0;
        int loaded = 0;
        auto began = std::chrono::steady_clock::now();
        std::string output =
            captured_output([&] { loaded = ksl_read_configuration("SIM", c.name.c_str(), c.path.c_str()); });
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)) << c.name;
        EXPECT_EQ(loaded, c.version > 0) << c.name << ": " << output;
        EXPECT_DOUBLE_EQ(ksl_version, c.version) << c.name << ": " << output;
        if (c.made) {
            EXPECT_TRUE(exists(c.made)) << c.name;
        }
        if (!loaded) {
            EXPECT_NE(output.find("KSL0056 KSL file not found"), std::string::npos) << c.name << ": " << output;
        }
    }
}
} // namespace
