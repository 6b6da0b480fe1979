/*
 * Tests how options are checked, converted and stored in the circuit. doSetOption takes an option
 * id, a value and a mode, and returns null or an error text that the caller must free. It writes
 * to global state, so the fixture puts its own CircuitData behind gCircuit for each test and
 * restores the old pointer and raw file format afterwards. Most checks go through the fixture's
 * set helper, and the last test passes a whole parameter list to SetOptionsFromViews.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "param_values.h"
#include "qcl/qcl.h"
#include "sym/sym.h"

namespace {

struct OptionsFixture : ::testing::Test {
    // Zero-initialised and new for each test, so fields that a test does not set start at 0.
    CircuitData data{};
    CircuitData *saved = nullptr;
    int saved_format = 0;
    void SetUp() override
    {
        // Both globals must be saved before anything is overwritten; option 14, for one, changes
        // gRawFileFormat.
        saved = gCircuit;
        saved_format = gRawFileFormat;
        gCircuit = &data;
        data.Temp = 298.15;
        data.MaxSpectralSize = 64;
    }
    void TearDown() override
    {
        gCircuit = saved;
        gRawFileFormat = saved_format;
    }
    // The message of a failing option, "" on success.
    std::string set(int id, ip_pvalue value, int mode = 1)
    {
        // The text is copied into a string before it is freed, so callers never hold the released
        // buffer.
        char *text = doSetOption(id, &value, mode);
        std::string result = text ? text : "";
        qcl_free(text);
        return result;
    }
};

TEST_F(OptionsFixture, TemperatureInCelsiusAndBelowAbsoluteZero)
{
    // The option is given in Celsius and stored in kelvin: 27 + 273.15 = 300.15. KT_q follows
    // along as kT/q, about 0.02587 V.
    EXPECT_EQ(set(1, real_value(27.0)), "");
    EXPECT_DOUBLE_EQ(data.Temp, 300.15);
    EXPECT_NEAR(data.KT_q, 300.15 * 1.380658e-23 / 1.60217733e-19, 1e-15);
    EXPECT_EQ(set(1, real_value(-300.0)), "Value of `Temp' must be greater than absolute zero");
    // The refused -300 C would be -26.85 K. The stored temperature does not stay at 300.15 but
    // becomes 1 K.
    EXPECT_DOUBLE_EQ(data.Temp, 1.0);
    EXPECT_EQ(set(1, real_value(30.0), 2),
              "Temperature cannot be swept on an `Options' component.\n        Instead, sweep the `temp' variable "
              "directly.\n");
}

struct RangeCase {
    int id;
    ip_pvalue value;
    const char *message;
};

TEST_F(OptionsFixture, RejectedValuesKeepTheirMessages)
{
    // Only the type and dimension are filled in, so these cases are refused for being character
    // data, whatever the content.
    ip_pvalue text{};
    text.type = SYM_CHARACTER;
    text.ndims = 1;
    const RangeCase cases[] = {
        {2, real_value(1.0), "Value of `V_RelTol' should fall between zero and one.\n"},
        {3, real_value(0.0), "Value of `V_AbsTol' should be positive.\n"},
        {9, real_value(-1.0), "Value of `PivotAbsThresh' should not be negative.\n"},
        {8, real_value(0.0), "Value of `PivotRelThresh' should fall between zero and one.\n"},
        {23, integer_value(100), "Parameter `ScreenWidth' cannot be set."},
        {39, real_value(1.0), "Expected a `yes'  or `no' for parameter `StreamData'.\n"},
        {16, text, "Expected a real number for parameter `GiveAllWarnings'.\n"},
        {13, text, "Expected a `yes'  or `no' for parameter `TopologyCheck'.\n"},
        {33, real_value(0.0), "Value of `TimeStep' should be positive.\n"},
        {35, real_value(1.0), "Expected a quoted string for parameter `TopDesignName'.\n"},
        // A not-a-number passes no range check; each was stored before, and a
        // tolerance of NaN never lets a solve converge.
        {2, real_value(NAN), "Value of `V_RelTol' should fall between zero and one.\n"},
        {3, real_value(NAN), "Value of `V_AbsTol' should be positive.\n"},
        {9, real_value(NAN), "Value of `PivotAbsThresh' should not be negative.\n"},
        {33, real_value(NAN), "Value of `TimeStep' should be positive.\n"},
        {40, real_value(NAN), "Value of `MinNodalR' should not be negative.\n"},
    };
    for (const RangeCase &c : cases)
        EXPECT_EQ(set(c.id, c.value), c.message) << "id " << c.id;
}

struct StoredCase {
    int id;
    double value;
    // A pointer to member lets a single table check different int fields of CircuitData.
    int CircuitData::*field;
    int expected;
};

TEST_F(OptionsFixture, StoredValuesAreClampedAsTheOptionsSay)
{
    // Out-of-range input is replaced, not refused: NumDigits 30 becomes 20 and -1 becomes 5. The
    // MaxSpectralSize results fit a square root rounded up to a power of two: 100 gives 10, then
    // 16; 64 gives 8; 3 gives 1.73, then 2. DC_ConvMode rounds 2.5 to 3 and turns 9 into 0.
    const StoredCase cases[] = {
        {17, 0, &CircuitData::MaxWarnings, 32767},
        {20, 30, &CircuitData::NumDigits, 20},
        {20, -1, &CircuitData::NumDigits, 5},
        {21, -3, &CircuitData::NumDigitsInRawfile, 15},
        {25, 100, &CircuitData::MaxSpectralSize, 16},
        {25, 64, &CircuitData::MaxSpectralSize, 8},
        {25, 3, &CircuitData::MaxSpectralSize, 2},
        {27, 9, &CircuitData::DC_ConvMode, 0},
        {27, 2.5, &CircuitData::DC_ConvMode, 3},
    };
    for (const StoredCase &c : cases) {
        EXPECT_EQ(set(c.id, real_value(c.value)), "");
        // Member access binds tighter than .*, so this reads the field of data selected by
        // c.field.
        EXPECT_EQ(data.*c.field, c.expected) << "id " << c.id << " value " << c.value;
    }
}

TEST_F(OptionsFixture, SwitchesThatAffectOthers)
{
    // Option 16 works inversely on IgnoreShorts: switching it off sets the field to 1.
    EXPECT_EQ(set(16, integer_value(0)), "");
    EXPECT_EQ(data.IgnoreShorts, 1);
    // Set beforehand, since the field starts at 0 and its clearing could not be seen otherwise.
    // The same goes for DC_SolutionValid below.
    data.UseM_Params = 1;
    EXPECT_EQ(set(28, integer_value(1)), "");
    EXPECT_EQ(set(34, integer_value(1)), "");
    EXPECT_EQ(data.EnvUseY_ForTL, 0);
    EXPECT_EQ(data.UseM_Params, 0);
    data.DC_SolutionValid = 1;
    // Mode 2 is accepted for a tolerance, unlike for the temperature. The new tolerance also
    // invalidates the stored DC solution.
    EXPECT_EQ(set(2, real_value(1e-3), 2), "");
    EXPECT_EQ(data.V_RelTolGiven, 1);
    EXPECT_EQ(data.DC_SolutionValid, 0);
    EXPECT_EQ(set(14, integer_value(1)), "");
    EXPECT_EQ(gRawFileFormat, 1);
    EXPECT_EQ(set(19, real_value(-2.0)), "");
    EXPECT_EQ(data.MaxDeltaV, 0.0);
}

TEST_F(OptionsFixture, CreateStopsAtTheFirstFailureKeepingEarlierOnes)
{
    ip_pvalue tolerance = real_value(1e-4);
    ip_pvalue bad = real_value(-1.0);
    // The good value comes first and the bad one second, so the test can tell that parameters are
    // applied in order and that the first is not undone when the second fails.
    AnalysisParamView params[] = {{3, "V_AbsTol", &tolerance, 0}, {5, "I_AbsTol", &bad, 0}};
    char *error = nullptr;
    // Failure shows as a null return with error set; the text then belongs to the caller, who
    // frees it with qcl_free.
    EXPECT_EQ(SetOptionsFromViews("Options1", 2, params, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "Value of `I_AbsTol' should be positive.\n");
    EXPECT_DOUBLE_EQ(data.V_AbsTol, 1e-4);
    qcl_free(error);
    EXPECT_EQ(GetOptionsFlags(1, 0x3), 0x1);
    EXPECT_STREQ(GetOptionsParamName(30), "UseM_Params");
    EXPECT_EQ(gOptionsDescriptor.paramCount, 40);
}

} // namespace
