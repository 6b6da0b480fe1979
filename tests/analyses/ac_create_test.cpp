// The AC and S_Param create entry: parameter checks and defaults.
#include <cmath>
#include <gtest/gtest.h>

#include "analyses/ac/ac.h"
#include "analyses/analyses.h"
#include "param_values.h"
#include "qcl/qcl.h"
#include "sym/sym.h"

// Every case hands over a single parameter, so the refusal can come only from the check on that
// parameter, and the full text is compared, closing newline included.
TEST(AcCreate, ParameterChecksNameTheParameter)
{
    struct Case {
        int id;
        const char *name;
        ip_pvalue value;
        const char *message;
    } cases[] = {
        {5, "StatusLevel", integer_value(-1), "Value of `StatusLevel' should not be negative.\n"},
        {25, "SortNoise", integer_value(3), "Parameter 'SortNoise' is out of range.\n"},
        {25, "SortNoise", real_value(1), "Expected a real number for parameter `SortNoise'.\n"},
        {27, "DevOpPtLevel", real_value(6), "Parameter 'DevOpPtLevel' is out of range.\n"},
        // A not-a-number was taken as the largest level.
        {27, "DevOpPtLevel", real_value(NAN), "Parameter 'DevOpPtLevel' is out of range.\n"},
        {20, "GroupDelayAperture", real_value(0), "Value of `GroupDelayAperture' should be positive.\n"},
        {23, "FreqConversion", integer_value(2), "Expected a `yes'  or `no' for parameter `FreqConversion'.\n"},
        {21, "FreqConversionPort", real_value(1.5), "Expected an integer for parameter `FreqConversionPort'.\n"},
        {26, "NoiseThresh", real_value(-1), "Value of `NoiseThresh' should not be negative.\n"},
        {1, "SweepVar", real_value(1), "Expected a quoted string for parameter `SweepVar'.\n"},
    };
    for (Case &c : cases) {
        // The view points at the case's own value, so the case has to outlive the create call.
        AnalysisParamView view{c.id, c.name, &c.value, 0};
        // Reset for each case, so a message left from the case before cannot pass for this one's.
        char *error = nullptr;
        AcAnalysisData *ac = acCreateAnalysisFromViews("SP1", 0, 1, &view, &error);
        EXPECT_EQ(ac, nullptr) << c.name;
        // Ends the test on a null message, before the comparison and the release below use it.
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_STREQ(error, c.message);
        // The message belongs to the caller, who releases it with qcl_free.
        qcl_free(error);
        // EXPECT_EQ above does not stop the test, so a record returned against expectation still
        // gets released here.
        acFreeData(ac);
    }
}

TEST(AcCreate, DefaultsAndTheCalcSRule)
{
    char *error = nullptr;
    // With a view count of 0 the array may be null, and every field checked below holds its
    // default.
    AcAnalysisData *plain = acCreateAnalysisFromViews("SP1", 0, 0, nullptr, &error);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->CalcS, 1); // nothing asked: S
    EXPECT_EQ(plain->SweepVar, "Freq");
    EXPECT_EQ(plain->FreqConversionPort, 1);
    EXPECT_DOUBLE_EQ(plain->GroupDelayAperture, 1e-4);
    EXPECT_DOUBLE_EQ(plain->TempForNoise, 290.0);
    acFreeData(plain);

    // CalcY alone computes Y only; TempForNoise is given in Celsius; a real
    // integer parameter is rounded half away from zero.
    ip_pvalue one = integer_value(1), temp = real_value(25), nest = real_value(2.5);
    AnalysisParamView views[] = {{9, "CalcY", &one, 0}, {18, "TempForNoise", &temp, 0}, {4, "NestLevel", &nest, 0}};
    AcAnalysisData *y = acCreateAnalysisFromViews("SP1", 0, 3, views, &error);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->CalcS, 0);
    EXPECT_EQ(y->CalcY, 1);
    // 25 + 273.15 = 298.15, while the default of 290 above is already in kelvin.
    EXPECT_DOUBLE_EQ(y->TempForNoise, 298.15);
    // 2.5 tells the rounding rules apart: half away from zero gives 3, half to even would give 2.
    EXPECT_EQ(y->NestLevel, 3);
    acFreeData(y);

    ip_pvalue text = text_value("Rload");
    AnalysisParamView sweep{1, "SweepVar", &text, 0};
    // The text has the right type, so what fails is the pairing: SweepVar is given without
    // SweepPlan. Giving neither is accepted, as the first record shows.
    EXPECT_EQ(acCreateAnalysisFromViews("AC1", 1, 1, &sweep, &error), nullptr);
    EXPECT_STREQ(error, "`SweepVar' and `SweepPlan' parameters must both be given.\n");
    qcl_free(error);
}
