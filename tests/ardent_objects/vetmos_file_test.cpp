// The VETMOS parameter file: the header and the byte transform, the reader of
// its values, and the model index booting LDFETX and VETMOS before the
// couplers (with a registration that fails for VETMOS stopping it).
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../scratch_dir.h"
#include "ardent_objects/ldfetx.h"
#include "ardent_objects/vetmos_file.h"

namespace {

// A parameter text in the dump's form: value k is k + 0.5 (DEBUG 0).
std::string dump_text()
{
    std::string text = "# Model Parameters for Vantrix's ElectroThermal LDFETX Model\n# Filename =\t\n% Begin Model\n";
    char line[100];
    for (int k = 0; k < kLdfetxParams; ++k) {
        std::snprintf(line, sizeof line, "%-20s = \t%8.3e\n", kLdfetxParamNames[k], k == DEBUG ? 0.0 : k + 0.5);
        text += line;
    }
    return text + "% End Model\n";
}

} // namespace

TEST(VetmosFile, EncipheredTextComesBackWithItsKeyOnly)
{
    const std::string plain = dump_text();
    const std::string file = vetmos_encipher(plain, "k3y");
    EXPECT_EQ(file.rfind("ZVKELVOSIM VETMOS parameter file, format 1\n", 0), 0u);
    EXPECT_EQ(file.find("RG_0"), std::string::npos) << "the text is not in plain sight";
    std::string text, error;
    ASSERT_TRUE(vetmos_decipher(file, "k3y", "p.vet", &text, &error)) << error;
    EXPECT_EQ(text, plain);
    ASSERT_TRUE(vetmos_decipher(file, "other", "p.vet", &text, &error));
    double values[kVetmosValues];
    EXPECT_EQ(vetmos_read_values(text, "p.vet", values, &error), VetmosValues::kRefused);
}

TEST(VetmosFile, FilesWithoutTheHeaderOrOfAnotherFormatAreRefusedByName)
{
    struct Case {
        std::string contents, message;
    } cases[] = {
        {dump_text(), "`p.vet' is not a VETMOS parameter file: its first line does not name one"},
        {"ZVKELVOSIM VETMOS parameter file, format 1", "`p.vet' is not a VETMOS parameter file"},
        {"", "`p.vet' is not a VETMOS parameter file"},
        {"ZVKELVOSIM VETMOS parameter file, format 2\nxx",
         "`p.vet' is a VETMOS parameter file of format `2', which this version does not read"},
    };
    for (const Case &c : cases) {
        std::string text, error;
        EXPECT_FALSE(vetmos_decipher(c.contents, "k", "p.vet", &text, &error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    std::string text, error;
    EXPECT_TRUE(vetmos_decipher("ZVKELVOSIM VETMOS parameter file, format 1\r\n", "k", "p.vet", &text, &error));
}

TEST(VetmosFile, ValuesAreReadInTableOrderPastComments)
{
    double values[kVetmosValues];
    std::string error;
    std::string text = dump_text();
    ASSERT_EQ(vetmos_read_values(text, "p.vet", values, &error), VetmosValues::kRead) << error;
    for (int k = 0; k < DEBUG; ++k)
        EXPECT_EQ(values[k], k + 0.5) << kLdfetxParamNames[k];
    // Lines ending in CR LF read the same, and reading stops at 60 values.
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_EQ(vetmos_read_values(crlf + "\n\nnot a value\n", "p.vet", values, &error), VetmosValues::kRead)
        << error;
    EXPECT_EQ(values[58], 58.5);
}

TEST(VetmosFile, EmptyLinesShortTextsAndLinesWithoutValuesAreRefused)
{
    std::string text = dump_text();
    struct Case {
        std::string text;
        VetmosValues outcome;
        std::string message;
    } cases[] = {
        {"# head\n\nRG_0 = 1\n", VetmosValues::kEmptyLine, "load_vantrix_pars2: Bad Model File= p.vet"},
        {"# head\r\n\r\n", VetmosValues::kEmptyLine, "load_vantrix_pars2: Bad Model File= p.vet"},
        {"RG_0 = 1\nRG_1 = 2\n", VetmosValues::kRefused,
         "The VETMOS parameter file `p.vet' holds 2 of the 60 parameter values"},
        {"", VetmosValues::kRefused, "holds 0 of the 60"},
        {"RG_0 = 1\nRG_1 =\n", VetmosValues::kRefused,
         "VETMOS parameter file `p.vet', line 2: no finite value in the form `name = value'"},
        {"RG_0 = nan\n", VetmosValues::kRefused, "line 1: no finite value"},
        {"RG_0 = 1e999\n", VetmosValues::kRefused, "line 1: no finite value"},
        {"RG_0\n", VetmosValues::kRefused, "line 1: no finite value"},
        {"% x\n" + std::string(100000, 'x') + " = 1\n", VetmosValues::kRefused, "holds 1 of the 60"},
    };
    for (const Case &c : cases) {
        double values[kVetmosValues];
        std::string error;
        EXPECT_EQ(vetmos_read_values(c.text, "p.vet", values, &error), c.outcome) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(VetmosFile, FilesAreReadWholeUpToTheirLimit)
{
    const std::string dir = make_scratch_dir("vetmos_");
    ASSERT_FALSE(dir.empty());
    const std::string good = dir + "/good.vet", big = dir + "/big.vet";
    std::ofstream(good, std::ios::binary) << vetmos_encipher(dump_text(), "key");
    std::ofstream(big, std::ios::binary) << vetmos_encipher(std::string(kVetmosMaxFileBytes, '#'), "key");
    std::string text, error;
    ASSERT_TRUE(vetmos_read_file(good, "key", &text, &error)) << error;
    EXPECT_EQ(text, dump_text());
    EXPECT_FALSE(vetmos_read_file(big, "key", &text, &error));
    EXPECT_NE(error.find("`" + big + "' is longer than 1048576 bytes"), std::string::npos) << error;
    EXPECT_FALSE(vetmos_read_file(dir + "/none.vet", "key", &text, &error));
    EXPECT_NE(error.find("Cannot open the VETMOS parameter file `" + dir + "/none.vet'"), std::string::npos)
        << error;
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(VetmosFile, TheKeyComesFromItsSetting)
{
    const char *saved = std::getenv("VETMOS_KEY");
    const std::string keep = saved ? saved : "";
    unsetenv("VETMOS_KEY");
    EXPECT_EQ(vetmos_key(), "zvkelvosim");
    setenv("VETMOS_KEY", "", 1);
    EXPECT_EQ(vetmos_key(), "zvkelvosim");
    setenv("VETMOS_KEY", "plant-7", 1);
    EXPECT_EQ(vetmos_key(), "plant-7");
    if (saved)
        setenv("VETMOS_KEY", keep.c_str(), 1);
    else
        unsetenv("VETMOS_KEY");
}

TEST(LdfetxDump, InstanceNamesStayInTheWorkingFolder)
{
    EXPECT_EQ(ldfetx_dump_name("m1"), "m1.mdl");
    EXPECT_EQ(ldfetx_dump_name("x1.m1"), "x1.m1.mdl");
    EXPECT_EQ(ldfetx_dump_name("../up/m1"), "___up_m1.mdl");
    EXPECT_EQ(ldfetx_dump_name("a\\..\\b"), "a____b.mdl");
    EXPECT_EQ(ldfetx_dump_name(""), "_.mdl");
}

namespace {

std::vector<std::string> reports;
std::vector<std::string> registered;
std::string refuse;

int fake_load(ARDENT_ELEMENT *elements, int count)
{
    for (int k = 0; k < count; ++k) {
        if (refuse == elements[k].name)
            return 0;
        registered.push_back(elements[k].name);
    }
    return 1;
}
void fake_error(const char *text) { reports.push_back(std::string("error: ") + text); }
void fake_info(const char *text) { reports.push_back(std::string("info: ") + text); }

} // namespace

TEST(ModelIndex, BootsLdfetxBeforeTheCouplersAndStopsAtAFailure)
{
    const ArdentRunTimeServices fake = {fake_load, fake_error, fake_info};
    install_ardent_run_time_services(&fake);
    struct Case {
        const char *refused;
        int result;
        std::vector<std::string> kinds, texts;
    } cases[] = {
        {"",
         1,
         {"VETMOS", "LDFETX", "COUPLR2", "COUPLR3"},
         {"info: Booting of LDFETX v1.3.0900 was successful.", "info: Booting of couplr2 v1.3.1100 was successful.",
          "info: Booting of couplr3 v1.3.1100 was successful."}},
        {"VETMOS", 0, {}, {"error: Booting of LDFETX v1.3.0900 was unsuccessful!"}},
        {"LDFETX", 0, {"VETMOS"}, {"error: Booting of LDFETX v1.3.0900 was unsuccessful!"}},
        {"COUPLR2",
         0,
         {"VETMOS", "LDFETX"},
         {"info: Booting of LDFETX v1.3.0900 was successful.", "error: Booting of couplr2 v1.3.1100 was unsuccessful!"}},
    };
    for (const Case &c : cases) {
        reports.clear();
        registered.clear();
        refuse = c.refused;
        EXPECT_EQ(cui_multifile(), c.result) << c.refused;
        EXPECT_EQ(registered, c.kinds) << c.refused;
        EXPECT_EQ(reports, c.texts) << c.refused;
    }
    EXPECT_EQ(multifile(), 1);
    install_ardent_run_time_services(nullptr);
}
