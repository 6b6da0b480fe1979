/*
 * Exercises the noise contribution lists, which live in global arrays with one row per port. A row
 * is opened by noiseContrib_init and filled by noiseContrib_add2, whose returned index serves as
 * the link for the members of a device group. noiseContrib_modify2 then closes the group with its
 * total, and noiseContrib_Sort_ChkThresh turns squared values into roots, orders them and cuts
 * small ones. Because the arrays outlive a test, the fixture releases them after each one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analyses/noise/noise_contrib.h"

namespace {

struct NoiseContribFixture : ::testing::Test {
    void TearDown() override
    {
        // This also runs after tests that opened no row or already released theirs, so the release
        // has to cope with empty arrays.
        deinit_NoiseContribDataArrays(NoiseContribNumPorts, nullptr, 0, NoiseContribNumPorts);
        deinit_FMNoiseContribDataArrays();
    }
};

TEST_F(NoiseContribFixture, AddWithoutOpenRowsIsIgnored)
{
    EXPECT_EQ(noiseContrib_add2(0, 1.0, 0.0, "R1", "R", 0), 0);
    EXPECT_EQ(NoiseContribData, nullptr);
}

TEST_F(NoiseContribFixture, RowStartsWithTotalAndGrowsZeroFilled)
{
    ASSERT_EQ(noiseContrib_init(1, 0), 0);
    EXPECT_EQ(NoiseContribDataSize[0], 1);
    EXPECT_STREQ(NoiseContribData[0][0].name, "_total");
    EXPECT_DOUBLE_EQ(NoiseContribData[0][0].value, 1.0);
    // Slot 0 holds _total, so 99 additions return indices 1 to 99 and fill the initial 100 slots
    // exactly. The next one lands at 100 and forces the growth to 200.
    for (int i = 1; i < 100; ++i)
        EXPECT_EQ(noiseContrib_add2(0, i, 0.0, "R", "R", 0), i);
    EXPECT_EQ(NoiseContribMallocSize[0], 100);
    EXPECT_EQ(noiseContrib_add2(0, 5.0, 0.0, "R", "R", 0), 100);
    EXPECT_EQ(NoiseContribMallocSize[0], 200);
    for (int i = 101; i < 200; ++i) {
        EXPECT_EQ(NoiseContribData[0][i].value, 0.0);
        EXPECT_EQ(NoiseContribData[0][i].name, nullptr);
    }
}

// A device with sub-sources: its group stays together behind its best member,
// sub-sources get "head.member" full names, and small terms are cut.
TEST_F(NoiseContribFixture, SortGroupsAndCutsByValue)
{
    ASSERT_EQ(noiseContrib_init(1, 0), 0);
    noiseContrib_add2(0, 4e-18, 0, "X1.R1", "R", 0);
    // Link -1 marks a group head. Its members pass the head's index and a null type, and end up
    // with the head's type BJT.
    int head = noiseContrib_add2(0, 0, 0, "X1.Q1", "BJT", -1);
    noiseContrib_add2(0, 1e-18, 0, "rb", nullptr, head);
    noiseContrib_add2(0, 9e-18, 0, "rc", nullptr, head);
    noiseContrib_modify2(0, head, 1e-17, 0, -2);
    noiseContrib_add2(0, 1e-50, 0, "tiny", "R", 0);
    NoiseContribData[0][0].value = 1.6e-17; // the analysis sets the total before sorting
    // Taken before sorting because the sort lowers the count from 6 to 5; the release below is
    // given the count from before the cut.
    int sizes[1] = {NoiseContribDataSize[0]};
    noiseContrib_Sort_ChkThresh(0, 1, 0.0, 0);
    ASSERT_EQ(NoiseContribDataSize[0], 5); // "tiny" falls below 1e-20 V/sqrt(Hz)
    // X1.R1 at 4e-18 exceeds rb at 1e-18 but still comes after it, as the group moves as one. The
    // total becomes sqrt(1.6e-17) = 4e-9.
    const NoiseContrib *e = NoiseContribData[0];
    EXPECT_STREQ(e[0].name, "_total");
    EXPECT_NEAR(e[0].value, 4e-9, 1e-21);
    EXPECT_STREQ(e[1].name, "X1.Q1");
    EXPECT_EQ(e[1].link, -1);
    EXPECT_EQ(std::string(e[2].full_name), "X1.Q1.rc");
    EXPECT_STREQ(e[2].type, "BJT");
    EXPECT_EQ(std::string(e[3].full_name), "X1.Q1.rb");
    EXPECT_STREQ(e[4].name, "X1.R1");
    deinit_NoiseContribDataArrays(1, sizes, 0, 1);
    EXPECT_EQ(NoiseContribData, nullptr);
}

TEST_F(NoiseContribFixture, ThresholdInDecibelsBelowTotalAndNameSort)
{
    ASSERT_EQ(noiseContrib_init(1, 0), 0);
    noiseContrib_add2(0, 1.0, 0, "b", "R", 0);   // 1 V/sqrt(Hz): 0 dB
    noiseContrib_add2(0, 0.01, 0, "a", "R", 0);  // 0.1: 20 dB below
    noiseContrib_add2(0, 1e-4, 0, "c", "R", 0);  // 0.01: 40 dB below
    NoiseContribData[0][0].value = 1.0;
    // 30 dB below a total of 1 is about 0.032, so 0.1 stays and 0.01 goes. By name, a precedes the
    // larger b, while _total keeps its first place.
    noiseContrib_Sort_ChkThresh(0, 2, 30.0, 0);
    ASSERT_EQ(NoiseContribDataSize[0], 3);
    EXPECT_STREQ(NoiseContribData[0][0].full_name, "_total");
    EXPECT_STREQ(NoiseContribData[0][1].full_name, "a");
    EXPECT_STREQ(NoiseContribData[0][2].full_name, "b");
}

TEST_F(NoiseContribFixture, FmGroupWithoutPositiveTotalIsDropped)
{
    ASSERT_EQ(noiseContrib_init(1, 1), 0);
    int head = noiseContrib_add2(0, 0, 0, "D1", "Diode", -1);
    noiseContrib_add2(0, 0, 0, "rs", nullptr, head);
    // Closing the group with total 0 removes head and member, leaving only _total. D2 therefore
    // takes index 1 again.
    noiseContrib_modify2(0, head, 0.0, 0.0, -1);
    EXPECT_EQ(NoiseContribFMDataSize[0], 1);
    head = noiseContrib_add2(0, 0, 0, "D2", "Diode", -1);
    noiseContrib_add2(0, 2.0, 0, "rs", nullptr, head);
    noiseContrib_modify2(0, head, 2.0, 0.0, -1);
    EXPECT_EQ(NoiseContribFMDataSize[0], 3);
    EXPECT_DOUBLE_EQ(NoiseContribFMData[0][1].value, 2.0);
}

} // namespace
