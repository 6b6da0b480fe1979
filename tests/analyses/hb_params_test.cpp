// The harmonic-balance record: parameter defaults, checks and messages, the
// fundamentals' tables, and the changes and queries of swept parameters.
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analysis_params.h"
#include "analyses/hb/hb.h"
#include "param_values.h"
#include "qcl/qcl.h"
#include "sym/sym.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// One assignment as the parser would deliver it. Index 0 stands for a parameter written without an
// index, and indexed ones count from 1.
struct Param {
    int id;
    const char *name;
    ip_pvalue value;
    int index = 0;
};

// Creates from the assignments; the error text (empty when none) is returned too.
SpectralAnalysis *create(std::vector<Param> params, std::string *message = nullptr)
{
    // The views point at the values inside params. Taking params by value keeps these alive
    // through the call, and the loop must bind by reference, since a pointer into a loop copy
    // would dangle.
    std::vector<AnalysisParamView> views;
    for (Param &p : params)
        views.push_back({p.id, p.name, &p.value, p.index});
    char *error = nullptr;
    SpectralAnalysis *hb =
        CreateSpectralAnalysisFromViews("HB1", static_cast<int>(views.size()), views.data(), &error);
    if (message)
        *message = error ? error : "";
    // The text is copied into the string first, then freed here. The returned record belongs to
    // the caller, who passes it to SpectralFree().
    qcl_free(error);
    return hb;
}

// The frequency is given in hertz, as in a netlist; the record holds it in rad/s.
Param freq(double hertz, int index = 0) { return {2, "Freq", real_value(hertz), index}; }

} // namespace

TEST(HbParams, TableHasEveryParameterOnce)
{
    // With 94 rows the last one has index 93, which is the row checked at the end of this test.
    EXPECT_EQ(gSpectralDescriptor.paramCount, 94);
    EXPECT_STREQ(gSpectralDescriptor.name, "HB");
    EXPECT_EQ(gSpectralDescriptor.flags, 0x8564);
    // Aliases share an id and stand next to their main name.
    EXPECT_STREQ(GetAnalysisParamName(&gSpectralDescriptor, 30), "Oversample");
    // The number here is a parameter id, not a row index: 102 lies beyond the 94 rows. Where
    // aliases share an id, the lookup has to answer with the main name.
    EXPECT_STREQ(GetAnalysisParamName(&gSpectralDescriptor, 102), "InputFreqForMixer");
    EXPECT_STREQ(SpectralParams[93].name, "SaveToDataset");
}

TEST(HbParams, DefaultsAndFrequenciesInRadiansOnce)
{
    SpectralAnalysis *hb = create({freq(1e6)});
    ASSERT_NE(hb, nullptr);
    EXPECT_EQ(hb->NumFunds, 1);
    EXPECT_EQ(hb->MaxOrder, 8);
    // Without an Order of its own, the fundamental takes MaxOrder, here the default of 8.
    EXPECT_EQ(hb->Funds[0].Order, 8);
    EXPECT_DOUBLE_EQ(hb->Funds[0].Oversample, 1.0);
    // 1 MHz is 2 pi 1e6 rad/s: converted once, not twice.
    EXPECT_DOUBLE_EQ(hb->Funds[0].Omega, kTwoPi * 1e6);
    // The small-signal frequency defaults to 1000 Hz and is held in rad/s like the fundamentals.
    EXPECT_DOUBLE_EQ(hb->SS_Freq, kTwoPi * 1000.0);
    EXPECT_EQ(hb->MaxIters, 10);
    EXPECT_EQ(hb->NestLevel, 32767);
    EXPECT_EQ(hb->Restart, 1);
    EXPECT_EQ(hb->PackFFT, 1);
    EXPECT_EQ(hb->AWHB_WindowSize, -1);
    EXPECT_DOUBLE_EQ(hb->TempForNoise, 290.0);
    EXPECT_EQ(hb->SmallSignal, 0);
    // A new record starts with its four low change flags raised. The tests of single changes
    // therefore clear the field first, or they could not tell which flags a change sets.
    EXPECT_EQ(hb->ChangeFlags, 0xf);
    SpectralFree(hb);
}

TEST(HbParams, FundamentalsOrdersAndOversampling)
{
    // Order[1]=5, Order[2]=3 and no MaxOrder: MaxOrder 5, which a third
    // fundamental without its own Order takes; Order[5] has no fundamental.
    SpectralAnalysis *hb = create({freq(1e9, 3), freq(2e9, 1), freq(3e9, 2),
                                   {3, "Order", integer_value(5), 1}, {3, "Order", real_value(2.5), 2},
                                   {3, "Order", integer_value(7), 5}, {30, "Oversample", real_value(2)},
                                   {30, "Oversample", real_value(4), 2}});
    // The frequencies were given in the order 3, 1, 2 and must land by index, not by position in
    // the list.
    ASSERT_NE(hb, nullptr);
    EXPECT_EQ(hb->NumFunds, 3);
    EXPECT_EQ(hb->MaxOrder, 7); // the largest Order given, counted even where ignored
    EXPECT_EQ(hb->Funds[0].Order, 5);
    EXPECT_EQ(hb->Funds[1].Order, 3); // 2.5 rounds half away from zero
    // The third fundamental has no Order of its own and so takes MaxOrder. That is 7, from
    // Order[5], although no fifth fundamental exists to use that value directly.
    EXPECT_EQ(hb->Funds[2].Order, 7);
    // An Oversample without an index applies to the fundamentals in general, and one with an index
    // overrides it for its own: 2, 4, 2.
    EXPECT_DOUBLE_EQ(hb->Funds[0].Oversample, 2.0);
    EXPECT_DOUBLE_EQ(hb->Funds[1].Oversample, 4.0);
    EXPECT_DOUBLE_EQ(hb->Funds[2].Oversample, 2.0);
    EXPECT_DOUBLE_EQ(hb->Funds[0].Omega, kTwoPi * 2e9);
    SpectralFree(hb);

    SpectralAnalysis *given = create({freq(1e9), {3, "Order", integer_value(5), 1}, {4, "MaxOrder", integer_value(3)}});
    ASSERT_NE(given, nullptr);
    // A MaxOrder that is given stands as it is: the larger Order[1]=5 does not raise it, nor is
    // that Order cut down to 3.
    EXPECT_EQ(given->MaxOrder, 3);
    EXPECT_EQ(given->Funds[0].Order, 5);
    SpectralFree(given);
}

// Many cases sit right at a limit: index 13 is the first above the 12 fundamentals, and a
// MaxStepRatio of exactly 1 is already refused. A frequency given only at index 3 leaves the first
// fundamental at zero, so it gets the same message as no frequency at all.
TEST(HbParams, RefusedValuesNameTheParameter)
{
    struct Case {
        std::vector<Param> params;
        // The whole text is compared, line breaks included; some messages end in a newline and
        // others do not.
        const char *message;
    } cases[] = {
        {{}, "Fundamental frequency 0 or not given."},
        {{freq(1e9, 3)}, "Fundamental frequency 0 or not given."},
        {{freq(-1)}, "Value of `Freq' should be positive.\n"},
        {{freq(1e9, 13)}, "Index of `Freq' is above the 12 fundamentals an analysis may have.\n"},
        {{freq(1e9), {30, "Oversample", real_value(2), 13}},
         "Index of `Oversample' is above the 12 fundamentals an analysis may have.\n"},
        {{freq(1e9), {30, "Oversample", real_value(0.5)}}, "Value of `Oversample' must be greater than or equal to one.\n"},
        {{freq(1e9), {3, "Order", integer_value(-1)}}, "Value of `Order' should not be negative.\n"},
        {{freq(1e9), {68, "KrylovSolver", integer_value(4)}}, "Parameter 'KrylovSolver' is out of range.\n"},
        {{freq(1e9), {68, "KrylovSolver", real_value(1.0)}}, "Expected a real number for parameter `KrylovSolver'.\n"},
        {{freq(1e9), {39, "UseKrylov", integer_value(2)}}, "Expected a `yes'  or `no' for parameter `UseKrylov'.\n"},
        {{freq(1e9), {17, "MaxStepRatio", real_value(1)}}, "Value of `MaxStepRatio' must be greater than one.\n"},
        {{freq(1e9), {18, "MaxShrinkage", real_value(1)}}, "Value of `MaxShrinkage' should fall between zero and one.\n"},
        {{freq(1e9), {72, "DevOpPtLevel", real_value(6)}}, "Parameter 'DevOpPtLevel' is out of range.\n"},
        {{freq(1e9), {63, "OutFile", real_value(1)}}, "Expected a quoted string for parameter `OutFile'.\n"},
        {{freq(1e9), {5, "MaxIters", integer_value(0)}}, "Value of `MaxIters' should be positive.\n"},
        // A not-a-number passes no range check; it was stored as the compression.
        {{freq(1e9), {201, "GC_XdB", real_value(NAN)}}, "Value of `GC_XdB' should be positive.\n"},
        {{freq(1e9), {71, "LSSP_FreqAtPort", real_value(1e9)}},
         "Expected only one dimension for parameter `LSSP_FreqAtPort'.\n"},
        // Parsing goes on after a refusal; the last one is reported.
        {{freq(1e9), {8, "StatusLevel", integer_value(-1)}, {39, "UseKrylov", integer_value(3)}},
         "Expected a `yes'  or `no' for parameter `UseKrylov'.\n"},
        {{freq(1e9), {11, "SweepVar", text_value("Vdd")}}, "`SweepPlan' and `SweepVar' parameters must both be given.\n"},
        {{freq(1e9), {24, "ArcMinValue", real_value(2)}, {25, "ArcMaxValue", real_value(1)}},
         "Value of `ArcMinValue' is not less than value of `ArcMaxValue'.\n"},
        {{freq(1e9), {11, "SweepVar", text_value("FREQ")}, {10, "SweepPlan", text_value("Plan1")}},
         "The value of `SweepVar' cannot depend upon the `freq' variable.\n        This is a reserved dependent "
         "variable used to evaluate\n        the frequency-dependent devices.\n"},
        {{freq(1e9), {47, "CalcS_Params", integer_value(1)}, {200, "DoGainComp", integer_value(1)}},
         "Cannot perform both XdB gain compression and large-signal \n        S-parameter simulations.\n"},
        {{freq(1e9), {47, "CalcS_Params", integer_value(1)}, {13, "SS_Freq", real_value(1e3)}},
         "Cannot perform both small-signal mixer and large-signal \n        S-parameter simulations.\n"},
        {{freq(1e9), {48, "P2D_FileName", text_value("a.p2d")}, {49, "LSSP_FreqPlan", text_value("F")}},
         "No power sweep specified.  A power sweep must be specified\n        to create a P2D file.\n"},
        {{freq(1e9), {200, "DoGainComp", integer_value(1)}, {204, "GC_InputFreq", real_value(1e9)}},
         "GC_OutputFreq must be specified for XdB gain compression analysis."},
    };
    for (Case &c : cases) {
        std::string message;
        SpectralAnalysis *hb = create(c.params, &message);
        // The loop has no case number, so the expected message is printed to tell which row
        // failed.
        EXPECT_EQ(hb, nullptr) << c.message;
        EXPECT_EQ(message, c.message);
        // A refused case hands null to SpectralFree(); the call also releases the record if a case
        // is accepted against expectation.
        SpectralFree(hb);
    }
}

TEST(HbParams, AcceptedEdgeValues)
{
    SpectralAnalysis *hb = create({freq(1e9), {65, "GMRES_Thresh", real_value(-1.0)}, {15, "Restart", integer_value(2)},
                                   {66, "KrylovLooseIters", integer_value(5)}, {107, "TempForNoise", real_value(16.85)},
                                   {46, "EnvNoise", integer_value(1)}, {19, "SaveResults", integer_value(0)},
                                   {16, "OutputAllSolns", integer_value(1)}, {71, "LSSP_FreqAtPort", real_value(2e9), 2},
                                   {32, "PackFFT", integer_value(7)}});
    ASSERT_NE(hb, nullptr);
    // A negative threshold counts as given and is held as zero, while a plain 0.0, tested further
    // down, counts as not given. GMRES_ThreshGiven is what tells the two apart.
    EXPECT_EQ(hb->GMRES_ThreshGiven, 1);
    EXPECT_DOUBLE_EQ(hb->GMRES_Thresh, 0.0);
    EXPECT_EQ(hb->Restart, 2);
    EXPECT_EQ(hb->KrylovLooseIters, 5);
    // KrylovConvRatio is not among the assignments, so 0.9 is what the record holds when it is
    // left out.
    EXPECT_DOUBLE_EQ(hb->KrylovConvRatio, 0.9);
    // 16.85 degrees Celsius is 16.85 + 273.15 = 290 K. The sum may round, hence the tolerance.
    EXPECT_NEAR(hb->TempForNoise, 290.0, 1e-12);
    EXPECT_EQ(hb->OutputAllSolns, 0); // SaveResults=no forces it off
    // PackFFT takes 7 and stores 1, whereas UseKrylov refuses a 2 in the test above.
    EXPECT_EQ(hb->PackFFT, 1);
    // The list holds an entry for the port that was named and is not padded for port 1.
    ASSERT_EQ(hb->PortFreqList.size(), 1u);
    EXPECT_EQ(hb->PortFreqList[0].port, 2);
    SpectralFree(hb);

    // The same parameter at exactly zero is accepted, but is not marked as given.
    SpectralAnalysis *zero = create({freq(1e9), {65, "GMRES_Thresh", real_value(0.0)}});
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->GMRES_ThreshGiven, 0);
    SpectralFree(zero);

    // Large-signal S-parameters without a frequency run at 1 GHz.
    SpectralAnalysis *lssp = create({{47, "CalcS_Params", integer_value(1)}, {16, "OutputAllSolns", integer_value(1)}});
    ASSERT_NE(lssp, nullptr);
    // This is the exception to the refusal of a missing frequency: CalcS_Params supplies one. It
    // also turns OutputAllSolns off, here without SaveResults=no.
    EXPECT_DOUBLE_EQ(lssp->Funds[0].Omega, kTwoPi * 1e9);
    EXPECT_EQ(lssp->OutputAllSolns, 0);
    SpectralFree(lssp);
}

TEST(HbParams, ChangesAndQueriesOfSweptParameters)
{
    SpectralAnalysis *hb = create({freq(1e9), freq(2e9, 2)});
    ASSERT_NE(hb, nullptr);
    // Creation leaves 0xf here; starting from zero shows just the flags that the change raises.
    hb->ChangeFlags = 0;
    ip_pvalue f = real_value(3e9);
    // Parameter indices count from 1 and the Funds array from 0, so index 2 changes Funds[1]. The
    // value comes in hertz and is converted as at creation. Status 0 means taken and 5 refused.
    EXPECT_EQ(SpectralChangeParam(hb, 2, 2, &f), 0);
    EXPECT_DOUBLE_EQ(hb->Funds[1].Omega, kTwoPi * 3e9);
    EXPECT_EQ(hb->ChangeFlags, 0x3);
    EXPECT_EQ(SpectralChangeParam(hb, 2, 3, &f), 5); // no third fundamental
    ip_pvalue negative = real_value(-1);
    EXPECT_EQ(SpectralChangeParam(hb, 2, 1, &negative), 5);
    ip_pvalue order = real_value(4.5);
    // Order takes a real number and rounds it half away from zero, 4.5 to 5. Index 0, meaning no
    // index, reaches the first fundamental.
    EXPECT_EQ(SpectralChangeParam(hb, 3, 0, &order), 0);
    EXPECT_EQ(hb->Funds[0].Order, 5);
    ip_pvalue temp = real_value(25);
    EXPECT_EQ(SpectralChangeParam(hb, 107, 0, &temp), 0);
    EXPECT_EQ(SpectralChangeParam(hb, 5, 0, &temp), 5); // MaxIters is not changeable
    ip_pvalue text = text_value("x");
    // A string is refused where a number is expected, even though id and index are valid.
    EXPECT_EQ(SpectralChangeParam(hb, 2, 1, &text), 5);
    hb->FreqDrivenByGuess = 1;
    // While FreqDrivenByGuess is set, the frequency may not be changed from outside: the same 3e9
    // that was taken above is now refused.
    EXPECT_EQ(SpectralChangeParam(hb, 2, 1, &f), 5);
    hb->FreqDrivenByGuess = 0;

    ip_pvalue result{};
    // Queries answer in the user's units, so the stored 2 pi 3e9 rad/s comes back as 3e9 Hz.
    SpectralQueryParam(hb, 2, 2, &result);
    EXPECT_EQ(result.type, SYM_REAL);
    EXPECT_DOUBLE_EQ(result.value.r, 3e9);
    SpectralQueryParam(hb, 3, 1, &result);
    // The order was set from the real 4.5 but is answered as the integer it is stored as.
    EXPECT_EQ(result.type, SYM_INTEGER);
    EXPECT_EQ(result.value.i, 5);
    SpectralQueryParam(hb, 107, 0, &result);
    // The 25 degrees set above are held as 298.15 K and converted back, which may round.
    EXPECT_NEAR(result.value.r, 25.0, 1e-12);
    // The result still holds the temperature from the previous query, so a type of 0 shows that a
    // failed query clears it and does not leave the old answer standing.
    SpectralQueryParam(hb, 2, 7, &result); // a bad index gives nothing
    EXPECT_EQ(result.type, 0);
    // MaxIters is a valid parameter, yet it can be neither changed nor queried.
    SpectralQueryParam(hb, 5, 0, &result);
    EXPECT_EQ(result.type, 0);
    SpectralFree(hb);
    EXPECT_EQ(GetDefaultWinSize(3), 3);
    // The default steps up between 16 and 17, from 4 to 8, so both sides of that boundary are
    // checked.
    EXPECT_EQ(GetDefaultWinSize(16), 4);
    EXPECT_EQ(GetDefaultWinSize(17), 8);
}

// The changeable parameters without an index change through their rows:
// each stores its value (a temperature given in Celsius held in kelvin, a
// frequency for the mixer marked given), raises the row's change flags (a
// noise frequency makes the noise sidebands anew, 0x4) and answers its
// query. A compression target below zero or not a number, which creation
// refuses, is refused by a change as well (a NaN used to be taken).
TEST(HbParams, UnindexedChangesGoThroughTheRows)
{
    struct Case {
        int id;
        double value;
        int status;
        int flags;
        // What the query must answer after the change. For the refused rows this is the 1 that
        // creation stored for GC_XdB, which shows that a refusal leaves the old value alone.
        double answer;
    } cases[] = {
        {100, 1e3, 0, 0, 1e3},  {101, 2e6, 0, 0x4, 2e6}, {107, -40, 0, 0, -40}, {102, 1.5e9, 0, 0, 1.5e9},
        {201, 2, 0, 0, 2},      {201, -1, 5, 0, 1},      {201, NAN, 5, 0, 1},   {204, 1e9, 0, 0, 1e9},
        {205, 1.1e9, 0, 0, 1.1e9},
    };
    for (const Case &k : cases) {
        // Each case gets a new record, so neither values nor flags carry over. GC_XdB is given so
        // that the refused rows have a known value to keep.
        SpectralAnalysis *hb = create({freq(1e9), {201, "GC_XdB", real_value(1)}});
        ASSERT_NE(hb, nullptr);
        hb->ChangeFlags = 0;
        ip_pvalue v = real_value(k.value);
        EXPECT_EQ(SpectralChangeParam(hb, k.id, 0, &v), k.status) << k.id;
        // A refused change must raise no flag either, or it would announce a change that did not
        // happen.
        EXPECT_EQ(hb->ChangeFlags, k.flags) << k.id;
        ip_pvalue result{};
        SpectralQueryParam(hb, k.id, 0, &result);
        EXPECT_EQ(result.type, SYM_REAL) << k.id;
        // Frequencies and temperatures pass through a conversion and back, so the comparison is
        // relative to the answer. A row whose answer is zero would get a tolerance of zero.
        EXPECT_NEAR(result.value.r, k.answer, 1e-12 * std::fabs(k.answer)) << k.id;
        if (k.id == 102) {
            EXPECT_EQ(hb->InputFreqGiven, 1);
        }
        if (k.id == 107) {
            // -40 degrees Celsius is held as -40 + 273.15 = 233.15 K.
            EXPECT_NEAR(hb->TempForNoise, 233.15, 1e-12);
        }
        SpectralFree(hb);
    }
}

// The shared reader of ranged analysis numbers: each range's boundary, an
// integer taken as a number, a string refused as no number, and a value
// outside the range leaving the field as it was.
TEST(AnalysisNumberReader, RangesAndTheirMessages)
{
    // The reader returns the message as a format with %s still in it, since it is not told the
    // parameter's name. Filling in the name is left to its caller.
    const char *expect_real = "Expected a real number for parameter `%s'.\n";
    const char *positive = "Value of `%s' should be positive.\n";
    const char *not_negative = "Value of `%s' should not be negative.\n";
    const char *above_one = "Value of `%s' must be greater than one.\n";
    const char *at_least_one = "Value of `%s' must be greater than or equal to one.\n";
    const char *open_unit = "Value of `%s' should fall between zero and one.\n";
    struct Case {
        AnalysisRange range;
        ip_pvalue value;
        // EXPECT_STREQ takes two null pointers as equal and null against a text as different, so
        // accepted and refused rows share one check.
        const char *message; // null: accepted
        // The value expected in the field afterwards. For refused rows it is 0, the value the
        // field starts with.
        double stored;
    } cases[] = {
        {AnalysisRange::Any, real_value(-3.5), nullptr, -3.5},
        {AnalysisRange::Any, integer_value(7), nullptr, 7},
        {AnalysisRange::Any, text_value("x"), expect_real, 0},
        {AnalysisRange::Positive, real_value(1e-300), nullptr, 1e-300},
        {AnalysisRange::Positive, real_value(0), positive, 0},
        {AnalysisRange::NotNegative, real_value(0), nullptr, 0},
        {AnalysisRange::NotNegative, integer_value(-1), not_negative, 0},
        {AnalysisRange::NotNegative, real_value(NAN), not_negative, 0},
        {AnalysisRange::AboveOne, real_value(1), above_one, 0},
        {AnalysisRange::AboveOne, real_value(1.5), nullptr, 1.5},
        {AnalysisRange::AtLeastOne, integer_value(1), nullptr, 1},
        {AnalysisRange::AtLeastOne, real_value(0.999), at_least_one, 0},
        {AnalysisRange::OpenUnit, real_value(0), open_unit, 0},
        {AnalysisRange::OpenUnit, real_value(1), open_unit, 0},
        {AnalysisRange::OpenUnit, real_value(0.25), nullptr, 0.25},
    };
    // The rows separate ranges that differ in one point: zero is refused by Positive but taken by
    // NotNegative, one is refused by AboveOne but taken by AtLeastOne, and OpenUnit refuses both
    // ends. The NaN row matters for how a check is written: "value < 0" is false for a NaN and
    // would let it through, so the test must ask for value >= 0.
    for (Case &c : cases) {
        double field = 0;
        const char *message = read_analysis_number(&c.value, c.range, &field);
        EXPECT_STREQ(message, c.message) << static_cast<int>(c.range) << " " << c.stored;
        // Exact comparison is right here, because the reader stores the number without converting
        // units; even 1e-300 must arrive unchanged.
        EXPECT_EQ(field, c.stored) << static_cast<int>(c.range);
    }
}
