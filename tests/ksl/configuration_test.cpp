// The start-up configuration script: the environment's ZVKELVOSIM_KSL names it,
// and the language version it announces reaches the simulator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "admin/ksl_startup.h"
#include "ksl/ksl.h"

namespace {
std::string write_script(const char *name, const char *text)
{
    std::string path = std::string(testing::TempDir()) + name;
    FILE *file = std::fopen(path.c_str(), "w");
    std::fputs(text, file);
    std::fclose(file);
    return path;
}

TEST(KslConfiguration, ShippedScriptAnnouncesTheLanguageVersion)
{
    unsetenv("ZVKELVOSIM_KSL");
    ksl_version = 0;
    ksl_load_configuration();
    EXPECT_DOUBLE_EQ(ksl_version, kBuiltinKslVersion);
    EXPECT_NE(std::string(ksl_configuration_name()).find("zvkelvosim.ksl"), std::string::npos);
}

TEST(KslConfiguration, EnvironmentNamesAnotherScript)
{
    struct Case {
        const char *text;
        double version; // 0: the script fails before announcing one
    } cases[] = {
        {"decl v = 2;\nSetSimulatorKSLversion(v + 0.5);\n", 2.5},
        {"SetSimulatorKSLversion(1 / 0);\n", 0},
        {"SetSimulatorKSLversion(\n", 0},
    };
    for (const Case &c : cases) {
        std::string path = write_script("zv_config.ksl", c.text);
        setenv("ZVKELVOSIM_KSL", path.c_str(), 1);
        ksl_version = 0;
        ksl_load_configuration();
        EXPECT_DOUBLE_EQ(ksl_version, c.version) << c.text;
        EXPECT_EQ(std::string(ksl_configuration_name()), path);
    }
    setenv("ZVKELVOSIM_KSL", "/nonexistent/zv_config.ksl", 1);
    ksl_version = 0;
    ksl_load_configuration();
    EXPECT_EQ(ksl_version, 0);
    unsetenv("ZVKELVOSIM_KSL");
}
} // namespace
