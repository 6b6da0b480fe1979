// The logarithmic compression of a Newton update (dcLimitDeltaSolution in
// its modes 0, 2, 3 and 4): a step larger than half the thermal voltage
// becomes vt ln(|step|/vt + 1) with its sign, vt the threshold (the
// Options' MaxDeltaV here). With LimitingMode 3 or 4 every row is
// compressed; otherwise only the rows the kinds marked nonlinear, and none
// without a table of marks.
#include <gtest/gtest.h>

#include <cmath>

#include "../analyses/test_circuit.h"

namespace {

using UpdateCompression = test_circuit::CircuitFixture;

TEST_F(UpdateCompression, RowsCompressedFollowTheLimitingMode)
{
    circuit(3, 0, {});
    ASSERT_NE(dc_state()->nonlinear_marks, nullptr);
    data.MaxDeltaV = 0.5;
    const double vt = 0.5;
    const double large = 3.0, compressed = vt * std::log(large / vt + 1.0);
    struct Case {
        int mode, limiting_mode;
        bool marks; // rows 1 and 3 marked; a null table otherwise
        double expected[3];
        int changed;
    } cases[] = {
        {0, 0, true, {compressed, -large, -compressed}, 1},
        {2, 1, true, {compressed, -large, -compressed}, 1},
        {0, 3, true, {compressed, -compressed, -compressed}, 1},
        {4, 4, false, {compressed, -compressed, -compressed}, 1},
        {3, 0, false, {large, -large, -large}, 0},
    };
    int *table = dc_state()->nonlinear_marks;
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", LimitingMode " + std::to_string(c.limiting_mode));
        dc.LimitingMode = c.limiting_mode;
        table[1] = 1;
        table[2] = 0;
        table[3] = 1;
        dc_state()->nonlinear_marks = c.marks ? table : nullptr;
        double delta[4] = {0.0, large, -large, -large};
        EXPECT_EQ(dcLimitDeltaSolution(c.mode, delta, nullptr, &dc), c.changed);
        dc_state()->nonlinear_marks = table;
        for (int i = 1; i <= 3; ++i)
            EXPECT_NEAR(delta[i], c.expected[i - 1], 1e-15) << "row " << i;
    }
    // A small step is left as it is in every row, and nothing is reported.
    dc.LimitingMode = 3;
    double small[4] = {0.0, 0.01, -0.01, 0.005};
    EXPECT_EQ(dcLimitDeltaSolution(0, small, nullptr, &dc), 0);
    EXPECT_EQ(small[1], 0.01);
    EXPECT_EQ(small[2], -0.01);
}

} // namespace
