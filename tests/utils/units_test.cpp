// Engineering notation of ExtractUnits and the shared unit texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "utils/units.h"

namespace {

// A precision of -1 asks for the current default. A null and an empty unit both select exponent
// text instead of a prefix.
struct UnitsCase {
    double value;
    const char *unit;
    int precision;
    const char *expected;
};

class ExtractUnitsTable : public ::testing::TestWithParam<UnitsCase> {};

TEST_P(ExtractUnitsTable, Formats)
{
    UnitsCase c = GetParam();
    char text[128];
    EXPECT_STREQ(ExtractUnits(text, c.value, c.unit, c.precision), c.expected);
}

// Precision counts the digits after the first one: 999.99 at 2 rounds to 1.00e+03 and so moves up
// to "1 kOhms", and 1234.5 at 0 becomes "1 kHz". Exponents without a unit are multiples of three,
// so 12345 gives 12.345e+03. Values beyond the prefixes, such as 1e15 and 1e-19, keep the exponent
// and join the unit without a space.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractUnitsTable,
    ::testing::Values(UnitsCase{1234.5, "Hz", -1, "1.2345 kHz"}, UnitsCase{1234.5, nullptr, -1, "1.2345e+03"},
                      UnitsCase{12345, nullptr, -1, "12.345e+03"}, UnitsCase{150, nullptr, -1, "150"},
                      UnitsCase{150, "V", -1, "150 V"}, UnitsCase{0, nullptr, -1, "0"},
                      UnitsCase{0, "V", -1, "0 V"}, UnitsCase{-0.0021, "A", -1, "-2.1 mA"},
                      UnitsCase{1e15, "Hz", -1, "1e+15Hz"}, UnitsCase{1e-19, "F", -1, "100e-21F"},
                      UnitsCase{1.2e5, nullptr, 1, "120e+03"}, UnitsCase{1.2e5, "", 1, "120e+03"},
                      UnitsCase{4.7e-12, "F", -1, "4.7 pF"}, UnitsCase{1e-18, "s", -1, "1 as"},
                      UnitsCase{999.99, "Ohms", 2, "1 kOhms"}, UnitsCase{2.5e12, "Hz", -1, "2.5 THz"},
                      UnitsCase{-3.3e-7, nullptr, -1, "-330e-09"}, UnitsCase{7, "", -1, "7"},
                      UnitsCase{-0.0, "V", -1, "0 V"}, UnitsCase{1234.5, "Hz", 0, "1 kHz"}));

TEST(ExtractUnits, DefaultPrecisionIsSettableButNotNegative)
{
    char text[128];
    // A negative value is answered with -1 and leaves the default at 4.
    EXPECT_EQ(DefineDefaultPrecision(-1), -1);
    EXPECT_EQ(DefaultPrecision, 4);
    EXPECT_STREQ(ExtractUnits(text, 1.23456789, "V", -1), "1.2346 V");
    DefineDefaultPrecision(7);
    EXPECT_STREQ(ExtractUnits(text, 1.23456789, "V", -1), "1.2345679 V");
    // The default is shared by the process, and the table's -1 cases rely on it being 4.
    DefineDefaultPrecision(4);
}

TEST(ExtractUnits, NonFiniteValuesStayReadable)
{
    char text[128];
    EXPECT_STREQ(ExtractUnits(text, 1.0 / 0.0, "Hz", -1), "inf Hz");
}

TEST(UnitStrings, SharedTexts)
{
    EXPECT_STREQ(gOhms, "Ohms");
    EXPECT_STREQ(gHertz, "Hz");
    EXPECT_STREQ(gCelsius, "C");
    EXPECT_STREQ(gAmperesPerVoltSqrdPerMeterSqrd, "A/(V*m)^2");
    EXPECT_STREQ(gMicronsCentimetersSqrdPerVoltFourthPerSecond, "um*cm^2/(V^4*s)");
}

} // namespace
