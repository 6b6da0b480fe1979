// The design calculus of the design-of-experiments controller: the designs a
// type, mode and factor count choose, their run counts and the coded values,
// checked against the properties each design must have.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analyses/doe_designs.h"

namespace {

DoeDesign choose(int type, int mode, int factors, int center = 0, std::string *message = nullptr)
{
    DoeDesign design;
    double scale = 0;
    std::string text;
    bool ok = doe_choose_design(type, mode, factors, center, &design, &scale, &text);
    if (message)
        *message = text;
    if (!ok)
        design.kind = kDoeNoDesign;
    return design;
}

// The columns of a two-level design are balanced (as many +1 as -1) and
// pairwise orthogonal: what makes each main effect estimable on its own.
void expect_orthogonal(const DoeDesign &design, int factors, int runs, const std::string &what)
{
    for (int a = 1; a <= factors; ++a) {
        double sum = 0;
        for (int r = 1; r <= runs; ++r) {
            double x = doeGetFactorValue(r, a, design);
            ASSERT_TRUE(x == 1 || x == -1) << what << " run " << r << " factor " << a;
            sum += x;
        }
        EXPECT_EQ(sum, 0) << what << " factor " << a;
        for (int b = a + 1; b <= factors; ++b) {
            double dot = 0;
            for (int r = 1; r <= runs; ++r)
                dot += doeGetFactorValue(r, a, design) * doeGetFactorValue(r, b, design);
            EXPECT_EQ(dot, 0) << what << " factors " << a << "," << b;
        }
    }
}

TEST(DoeDesigns, FullFactorialOfTwoFactorsRunsEveryCorner)
{
    DoeDesign design = choose(kDoeScreening, 1, 2);
    ASSERT_EQ(design.kind, kDoeFactorial);
    ASSERT_EQ(doeGetNumberOfRuns(design), 4);
    // Factor A alternates fastest.
    const double expected[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int run = 1; run <= 4; ++run)
        for (int factor = 1; factor <= 2; ++factor)
            EXPECT_EQ(doeGetFactorValue(run, factor, design), expected[run - 1][factor - 1]) << run << "," << factor;
    EXPECT_EQ(doeGetDesignTypeAsString(design), "Full factorial (2^2)");
    EXPECT_STREQ(doeGetResolutionAsString(design), "All effects");
    EXPECT_EQ(doeGetResolution(design), 0);
}

TEST(DoeDesigns, FractionalFactorialsFollowTheirGenerators)
{
    // Mode 4, 7 factors: the 2^(7-3) design with E = ABC, F = BCD, G = ACD.
    DoeDesign design = choose(kDoeScreening, 4, 7);
    ASSERT_EQ(design.kind, kDoeFactorial);
    EXPECT_EQ(design.fraction, 3);
    EXPECT_EQ(doeGetNumberOfRuns(design), 16);
    EXPECT_EQ(doeGetResolution(design), 4);
    for (int run = 1; run <= 16; ++run) {
        auto x = [&](int f) { return doeGetFactorValue(run, f, design); };
        EXPECT_EQ(x(5), x(1) * x(2) * x(3)) << run;
        EXPECT_EQ(x(6), x(2) * x(3) * x(4)) << run;
        EXPECT_EQ(x(7), x(1) * x(3) * x(4)) << run;
    }
    expect_orthogonal(design, 7, 16, "2^(7-3)");
    EXPECT_EQ(doeGetDesignTypeAsString(design), "Fractional factorial (2^(7-3))");
    EXPECT_STREQ(doeGetResolutionAsString(design), "IV (one-factor effects)");
}

TEST(DoeDesigns, ScreeningChoices)
{
    struct Case {
        int mode, factors;
        int kind, runs, resolution;
    };
    const Case cases[] = {
        // Mode 3: the first factorial of resolution 3 or more is taken at once.
        {3, 11, kDoeFactorial, 16, 3},
        {3, 9, kDoeFactorial, 16, 3},
        // 15 factors: no factorial table entry; the 16-run Plackett-Burman design.
        {3, 15, kDoePlackettBurman, 16, 3},
        {1, 15, kDoeFactorial, 32768, 0},
        {2, 15, kDoeFactorial, 32768, 0},
        {5, 8, kDoeFactorial, 64, 5},
        {4, 3, kDoeFactorial, 8, 0}, // the full 2^3 (resolution 5) is the first of resolution 4
    };
    for (const Case &c : cases) {
        DoeDesign design = choose(kDoeScreening, c.mode, c.factors);
        std::string what = "mode " + std::to_string(c.mode) + ", " + std::to_string(c.factors) + " factors";
        EXPECT_EQ(design.kind, c.kind) << what;
        EXPECT_EQ(doeGetNumberOfRuns(design), c.runs) << what;
        EXPECT_EQ(doeGetResolution(design), c.resolution) << what;
    }
    std::string message;
    for (int mode : {4, 5}) {
        EXPECT_EQ(choose(kDoeScreening, mode, 15, 0, &message).kind, kDoeNoDesign);
        EXPECT_EQ(message, "    No resolution=" + std::to_string(mode) + " screening design exists for 15 factors.\n");
    }
    EXPECT_EQ(choose(kDoeScreening, 6, 2, 0, &message).kind, kDoeNoDesign);
    EXPECT_EQ(message.rfind("    Unknown mode (Mode=6) for screening design.  The modes are\n\t1:  all effects\n", 0), 0u)
        << message;
}

TEST(DoeDesigns, PlackettBurmanDesignsAreOrthogonal)
{
    // Cyclic designs and the doubled ones built from half their runs.
    for (int runs : {4, 8, 12, 16, 20, 24, 32, 40, 44, 48, 64}) {
        DoeDesign design = choose(kDoeScreening, 3, runs - 1);
        // A factorial may win on the run count; only the Plackett-Burman ones are checked.
        if (design.kind != kDoePlackettBurman)
            continue;
        ASSERT_EQ(design.runs, runs);
        EXPECT_EQ(design.doubled, runs == 40 || runs == 64) << runs;
        expect_orthogonal(design, runs - 1, runs, "PB" + std::to_string(runs));
        EXPECT_STREQ(doeGetResolutionAsString(design), "III (main effects only)");
    }
    // The 12-run design: its first row is the generating row, its last all minus.
    DoeDesign design = choose(kDoeScreening, 3, 11);
    ASSERT_EQ(design.kind, kDoeFactorial); // 2^(11-7) is taken at once
    DoeDesign pb;
    pb.kind = kDoePlackettBurman;
    pb.runs = 12;
    pb.row = "++-+++---+-";
    for (int f = 1; f <= 11; ++f) {
        EXPECT_EQ(doeGetFactorValue(1, f, pb), pb.row[f - 1] == '+' ? 1 : -1) << f;
        EXPECT_EQ(doeGetFactorValue(12, f, pb), -1) << f;
    }
    expect_orthogonal(pb, 11, 12, "PB12");
}

TEST(DoeDesigns, CentralCompositeAddsAxialAndCenterRuns)
{
    DoeDesign design = choose(kDoeCentralComposite, 1, 3, 2);
    ASSERT_EQ(design.kind, kDoeFactorial);
    EXPECT_TRUE(design.central_composite);
    ASSERT_EQ(doeGetNumberOfRuns(design), 8 + 6 + 2);
    double alpha = std::pow(8.0, 0.25);
    expect_orthogonal(design, 3, 8, "cube");
    for (int m = 1; m <= 6; ++m)
        for (int f = 1; f <= 3; ++f) {
            double expected = f == (m + 1) / 2 ? (m % 2 ? alpha : -alpha) : 0;
            EXPECT_DOUBLE_EQ(doeGetFactorValue(8 + m, f, design), expected) << m << "," << f;
        }
    for (int run : {15, 16, 17})
        for (int f = 1; f <= 3; ++f)
            EXPECT_EQ(doeGetFactorValue(run, f, design), 0) << run;
    EXPECT_EQ(doeGetDesignTypeAsString(design), "Full factorial (2^3) central-composite (with 2 center points)");
    // At least one center point.
    EXPECT_EQ(choose(kDoeCentralComposite, 1, 2).center_points, 1);
}

TEST(DoeDesigns, SensitivitiesMoveOneFactorAtATime)
{
    DoeDesign design;
    double scale = 0;
    std::string message;
    ASSERT_TRUE(doe_choose_design(kDoeSensitivities, 1, 3, 0, &design, &scale, &message));
    EXPECT_EQ(scale, 9.4e-8);
    ASSERT_EQ(doeGetNumberOfRuns(design), 6);
    for (int run = 1; run <= 6; ++run)
        for (int f = 1; f <= 3; ++f)
            EXPECT_EQ(doeGetFactorValue(run, f, design), run == 2 * f - 1 ? -1 : run == 2 * f ? 1 : 0);
    ASSERT_TRUE(doe_choose_design(kDoeSensitivities, 2, 3, 0, &design, &scale, &message));
    EXPECT_EQ(scale, 1);
    EXPECT_STREQ(doeGetResolutionAsString(design), "Not applicable");
    EXPECT_FALSE(doe_choose_design(kDoeSensitivities, 3, 3, 0, &design, &scale, &message));
    EXPECT_EQ(message, "    Unknown mode (Mode=3) for sensitivity design.  The modes are\n\t1:  small-epsilon "
                       "sensitivities\n\t2:  large-epsilon sensitivities\n");
    EXPECT_FALSE(doe_choose_design(kDoeCustom, 1, 3, 0, &design, &scale, &message));
    EXPECT_EQ(message, "    Design type 4 is not currently supported.\n");
}

TEST(DoeDesigns, NamesAndMagicNumber)
{
    EXPECT_EQ(doe_code_name(1), "Acode");
    EXPECT_EQ(doe_code_name(26), "Zcode");
    EXPECT_EQ(doe_code_name(27), "A2code");
    EXPECT_EQ(doe_code_name(52), "Z2code");
    EXPECT_EQ(doe_code_name(53), "A3code");
    EXPECT_STREQ(doeConvertResolutionToString(5), "V (one- and two-factor effects)");
    EXPECT_STREQ(doeConvertResolutionToString(15), "XV or greater");
    // Factor 1 ("ab"): the word {0, 'a', 'b', 3}; factor 2 ("xyz"): {'x', 0, 'y', 'z'}.
    auto word = [](unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
        unsigned char bytes[4] = {a, b, c, d};
        unsigned value;
        std::memcpy(&value, bytes, 4);
        return value;
    };
    EXPECT_EQ(doe_magic_number({"ab"}, {1}), word(0, 'a', 'b', 3));
    EXPECT_EQ(doe_magic_number({"ab", "xyz"}, {1, 2}), word(0, 'a', 'b', 3) ^ word('x', 0, 'y', 'z'));
    // Five characters as factor 3: {'a','b',0,'c'} then {'d','e',0,3}.
    EXPECT_EQ(doe_magic_number({"abcde"}, {3}), word('a', 'b', 0, 'c') ^ word('d', 'e', 0, 3));
}

} // namespace
