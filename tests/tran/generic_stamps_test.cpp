// The elementary branch stamps of model instances on a hand-built context:
// currents into the right-hand side and derivatives into the element table,
// checked against the branch equations with backward Euler (i = C dv / h).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qcl/qcl.h"
#include "tran/tran.h"

namespace {

// Six local indices on unknowns 1..6 and a dense matrix of 7 x 7 (row and
// column 0 are ground), with two integration states.
struct StampFixture {
    static constexpr int kLocals = 6, kSize = 7;
    Tran2Data tran{};
    std::vector<int> node_map{1, 2, 3, 4, 5, 6};
    std::vector<double> matrix = std::vector<double>(kSize * kSize, 0.0);
    std::vector<double *> elements;
    std::vector<double> x = std::vector<double>(kSize, 0.0), rhs = std::vector<double>(kSize, 0.0),
                        abs_rhs = std::vector<double>(kSize, 0.0);
    std::vector<std::vector<double>> q = std::vector<std::vector<double>>(kTranHistory, std::vector<double>(2));
    std::vector<double> iq0 = std::vector<double>(2), iq1 = std::vector<double>(2);
    std::vector<char> kinds = std::vector<char>(2, 'C');
    GenericStampInstance instance{};

    StampFixture()
    {
        tran2_data_initialize(&tran, "tran1");
        for (int r = 0; r < kLocals; ++r)
            for (int c = 0; c < kLocals; ++c)
                elements.push_back(&matrix[(size_t)(node_map[(size_t)r] * kSize + node_map[(size_t)c])]);
        instance = {node_map.data(), kLocals, elements.data()};
        tran.x = x.data();
        tran.rhs = rhs.data();
        tran.abs_rhs = abs_rhs.data();
        for (int k = 0; k < kTranHistory; ++k)
            tran.q[k] = q[(size_t)k].data();
        tran.iq0 = iq0.data();
        tran.iq1 = iq1.data();
        tran.state_kind = kinds.data();
        tran.n_charge_states = 2;
        tran.load_matrix = 1;
    }
    ~StampFixture()
    {
        for (int k = 0; k < kTranHistory; ++k)
            tran.q[k] = nullptr;
        tran.iq0 = tran.iq1 = nullptr;
        tran.state_kind = nullptr;
        tran.x = tran.rhs = tran.abs_rhs = nullptr;
        tran2_exit_run(0, &tran);
        qcl_free(tran.name);
    }
    // A backward-Euler step of h at time t past the first point.
    void step(double t, double h)
    {
        tran.time = t;
        tran.use_trapezoidal = 0;
        tran.order = 1;
        tran.first_point = 0;
        tran.iteration = 2;
        for (double &s : tran.step_hist)
            s = h;
        tran.step = h;
        compute_integration_coef(&tran);
    }
    double &at(int row, int column) { return matrix[(size_t)(row * kSize + column)]; }
};

TEST(GenericStamps, ResistorAndTheMatrixSwitch)
{
    StampFixture f;
    f.x[1] = 2.0;
    f.x[2] = 0.5;
    // 100 ohm from local 0 to local 1: 15 mA from unknown 1 to unknown 2.
    utran2_generic_resistor(&f.instance, &f.tran, 0, 1, 100.0);
    EXPECT_DOUBLE_EQ(f.rhs[1], -0.015);
    EXPECT_DOUBLE_EQ(f.rhs[2], 0.015);
    EXPECT_DOUBLE_EQ(f.abs_rhs[1], 0.015);
    EXPECT_DOUBLE_EQ(f.at(1, 1), 0.01);
    EXPECT_DOUBLE_EQ(f.at(2, 2), 0.01);
    EXPECT_DOUBLE_EQ(f.at(1, 2), -0.01);
    EXPECT_DOUBLE_EQ(f.at(2, 1), -0.01);
    // 0 ohm to ground is 1/8.9e-15 S; ground takes nothing. Without the
    // matrix only the right-hand side changes.
    f.tran.load_matrix = 0;
    utran2_generic_resistor(&f.instance, &f.tran, 2, -1, 0.0);
    f.x[3] = 1e-3;
    utran2_generic_resistor(&f.instance, &f.tran, 2, -1, 0.0);
    EXPECT_DOUBLE_EQ(f.rhs[3], -1e-3 / 8.9e-15);
    EXPECT_EQ(f.at(3, 3), 0.0);
    EXPECT_EQ(f.rhs[0], 0.0);
}

TEST(GenericStamps, CapacitorOpenAtTimeZeroThenIntegrated)
{
    StampFixture f;
    f.x[1] = 1.0;
    utran2_generic_capacitor(&f.instance, &f.tran, 0, -1, 0, 1e-9);
    EXPECT_EQ(f.rhs[1], 0.0);
    EXPECT_EQ(f.at(1, 1), 0.0);
    // From 0.25 V to 1 V over 1 ns on 1 nF: 0.75 A, geq = C/h = 1 S.
    f.step(1e-9, 1e-9);
    f.q[1][0] = 1e-9 * 0.25;
    utran2_generic_capacitor(&f.instance, &f.tran, 0, -1, 0, 1e-9);
    EXPECT_NEAR(f.rhs[1], -0.75, 1e-12);
    EXPECT_NEAR(f.at(1, 1), 1.0, 1e-12);
}

TEST(GenericStamps, InductorShortAtTimeZeroAndMutualCoupling)
{
    StampFixture f;
    // Inductor from local 0 to ground carrying local 4's current.
    f.x[1] = 0.3;
    f.x[5] = 2e-3;
    utran2_generic_inductor(&f.instance, &f.tran, 0, -1, 4, 0, 1e-6);
    EXPECT_DOUBLE_EQ(f.rhs[1], -2e-3);
    EXPECT_DOUBLE_EQ(f.rhs[5], -0.3); // a short: v(a) - v(b) = 0 is its equation
    EXPECT_EQ(f.at(1, 5), 1.0);
    EXPECT_EQ(f.at(5, 1), 1.0);
    EXPECT_EQ(f.at(5, 5), 0.0);
    // 1 uH from 1 mA to 2 mA over 1 ns: e = 1 V, req = L/h = 1000.
    f.rhs.assign(f.rhs.size(), 0.0);
    f.step(1e-9, 1e-9);
    f.q[1][0] = 1e-6 * 1e-3;
    utran2_generic_inductor(&f.instance, &f.tran, 0, -1, 4, 0, 1e-6);
    EXPECT_NEAR(f.rhs[5], -(0.3 - 1.0), 1e-12);
    EXPECT_NEAR(f.at(5, 5), -1000.0, 1e-9);
    // M = 2 uH to branch 1 (local 4) from branch 2 (local 5) whose current
    // went from 0 to 1 mA: e = 2 V into branch 1, -M/h at (branch 1, branch 2).
    f.rhs.assign(f.rhs.size(), 0.0);
    f.x[6] = 1e-3;
    utran2_generic_mutinductor(&f.instance, &f.tran, 4, 5, 1, 2e-6);
    EXPECT_NEAR(f.rhs[5], 2.0, 1e-12);
    EXPECT_NEAR(f.at(5, 6), -2000.0, 1e-9);
    f.tran.time = 0.0;
    f.rhs.assign(f.rhs.size(), 0.0);
    utran2_generic_mutinductor(&f.instance, &f.tran, 4, 5, 1, 2e-6);
    EXPECT_EQ(f.rhs[5], 0.0);
}

TEST(GenericStamps, LineTransparentAtTimeZeroThenDelayed)
{
    // Port 1 at local 0, port 2 at local 1 (both returns ground), internal
    // nodes 2 and 3, branches 4 and 5; 50 ohm, lossless.
    StampFixture f;
    LineRecord line{};
    line.port1_pos = 0;
    line.port1_neg = -1;
    line.port2_pos = 1;
    line.port2_neg = -1;
    line.internal1 = 2;
    line.internal2 = 3;
    line.branch1 = 4;
    line.branch2 = 5;
    line.Z0 = 50;
    line.attenuation = 1;
    line.delay = 1e-9;
    line.wave1_delayed = 0.7;
    line.wave2_delayed = 0.2;
    f.x[1] = 1.0;  // P1
    f.x[3] = 0.4;  // M1
    f.x[6] = 0.01; // J2
    utran2_generic_tline(&f.instance, &f.tran, &line);
    // Lossless: the series resistance is 50 (1 - ln 1) = 50 ohm, 12 mA from P1
    // into M1; at time zero the branch equations couple the ports directly.
    EXPECT_DOUBLE_EQ(f.rhs[1], -0.012);
    EXPECT_DOUBLE_EQ(f.rhs[5], -(0.4 - 0.0 + 0.0 - 0.0 - 50 * 0.01));
    EXPECT_EQ(f.at(5, 2), -1.0);
    EXPECT_EQ(f.at(5, 6), -50.0);
    EXPECT_DOUBLE_EQ(f.at(1, 1), 1.0 / 50);
    // Later the branch sees the other port's delayed wave.
    f.rhs.assign(f.rhs.size(), 0.0);
    f.matrix.assign(f.matrix.size(), 0.0);
    f.tran.time = 2e-9;
    utran2_generic_tline(&f.instance, &f.tran, &line);
    EXPECT_DOUBLE_EQ(f.rhs[5], -(0.4 - 0.0 - 0.2));
    EXPECT_EQ(f.at(5, 2), 0.0);
    EXPECT_EQ(f.at(3, 5), 1.0);
    // New line records join the run's list.
    LineRecord *added = utran2_linehistory_add(&f.tran, 2);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(f.tran.lines, added);
    EXPECT_NE(added->next, nullptr);
    EXPECT_EQ(utran2_linehistory_add(&f.tran, 0), nullptr);
}

} // namespace
