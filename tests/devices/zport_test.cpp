// The Z-parameter N-port: stamps, a current-controlled term, noise and the
// creation errors.
#include <cmath>

#include "device_fixture.h"

namespace {

// The source pushes 1 mA into node 1, so the port must settle at 50 Ohm x 1 mA = 0.05 V. The 7 Ohm
// of reactance would spoil the 1e-15 match if it leaked into the DC stamp.
TEST(ZPort, OnePortIsV_EqualsZ_TimesI)
{
    DeviceCircuit c(1);
    c.add(&gCurrentSourceDescriptor, "I1", {0, 1}, {real(1, "Idc", 1e-3)});
    ASSERT_NE(c.add(&gZPortDescriptor, "Z1", {1, 0}, {complex_value(1, "Z", {50, 7})}), nullptr) << c.error();
    c.set_up();
    EXPECT_GT(c.solve_dc(), 0);
    EXPECT_NEAR(c.solution[1], 50 * 1e-3, 1e-15); // only Re Z at DC
    EXPECT_STREQ(c.data().BranchNames[1], "Z1.i1");
    // No Temp: the port is noiseless.
    ComplexPair z[3] = {{0, 0}, {0, 0}, {1, 0}};
    // Entry 0 of the transfer is ground, entry 1 the node and entry 2 the branch current of the
    // port. The 1 sits on the branch, where the noise of a Z port would enter, so a zero result
    // means that no noise was added and not that it was missed.
    ComplexPair row[1] = {{0, 0}};
    ComplexPair *transfer[1] = {z}, *correlation[1] = {row};
    c.linear_noise(&gZPortDescriptor, transfer, correlation, 1);
    EXPECT_EQ(row[0].re, 0);
}

TEST(ZPort, TwoPortAC_StampAndReciprocalSharing)
{
    DeviceCircuit c(4);
    InstKnot *zp = c.add(&gZPortDescriptor, "Z2", {1, 0, 2, 3},
                         {integer(3, "Recip", 1), complex_value(1, "Z", {10, 1}, {1, 1}),
                          complex_value(1, "Z", {2, -3}, {1, 2}), real(1, "Z", 20, {2, 2})});
    ASSERT_NE(zp, nullptr) << c.error();
    c.set_up();
    c.load_ac(1e9);
    // The circuit has four nodes, so the two branch currents of the port take the next unknowns:
    // row 5 for port 1 and row 6 for port 2.
    int r1 = 5, r2 = 6;
    EXPECT_EQ(c.at(r1, 1), cplx(1));
    EXPECT_EQ(c.at(1, r1), cplx(1));
    EXPECT_EQ(c.at(r2, 2), cplx(1));
    EXPECT_EQ(c.at(r2, 3), cplx(-1));
    EXPECT_EQ(c.at(3, r2), cplx(-1));
    // The branch row states V(p) - V(n) - sum of Z·I = 0, so the impedances appear in the matrix
    // with their sign turned.
    EXPECT_EQ(c.at(r1, r1), cplx(-10, -1));
    EXPECT_EQ(c.at(r1, r2), cplx(-2, 3));
    EXPECT_EQ(c.at(r2, r1), cplx(-2, 3)); // the reciprocal place shares the entry
    EXPECT_EQ(c.at(r2, r2), cplx(-20));
    // A change of Z[2,1] reaches both places.
    ip_pvalue value{};
    value.type = SYM_REAL;
    value.value.r = 4;
    int pair[] = {2, 1};
    ASSERT_EQ(device_modify(zp, 1, pair, 2, &value), 0);
    ip_pvalue answer{};
    int other[] = {1, 2};
    // The value was written through [2,1] and is read here through [1,2]. With Recip set the two
    // indices name one entry, so a copy kept for one place alone would still answer 2.
    ASSERT_EQ(device_query(zp, 2, 1, 0, other, 2, &answer), 0);
    EXPECT_EQ(answer.value.c[0], 4);
    ASSERT_EQ(device_query(zp, 4, 0, 3, nullptr, 0, &answer), 0);
    EXPECT_EQ(answer.value.i, -r2); // the second terminal of port 2
}

TEST(ZPort, RemoteCurrentGivesA_CurrentControlledVoltage)
{
    // V1 drives 1 V into 100 Ohm; port 1 of Z reads V = 10·I(V1) into a 1 kOhm load.
    DeviceCircuit c(2);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 1)});
    c.add(&gResistorDescriptor, "R1", {1, 0}, {real(1, "R", 100)});
    c.add(&gResistorDescriptor, "R2", {2, 0}, {real(1, "R", 1000)});
    ASSERT_NE(c.add(&gZPortDescriptor, "Z1", {2, 0}, {text(2, "C", "V1", {2}), real(1, "Z", 10, {1, 2})}),
              nullptr)
        << c.error();
    // Index 2 is the first one past the single port, so C[2] names V1 as the controlling current
    // and Z[1,2] = 10 multiplies it. Z[1,1] is not given, so the 1 kOhm load does not pull the
    // voltage down: 10 x -0.01 = -0.1 V.
    c.set_up();
    EXPECT_GT(c.solve_dc(), 0);
    EXPECT_NEAR(c.solution[2], 10 * -0.01, 1e-14); // I(V1) enters at p: −10 mA
}

TEST(ZPort, ThermalNoiseIsFourKT_ReZ)
{
    DeviceCircuit c(1);
    c.add(&gZPortDescriptor, "Z1", {1, 0}, {complex_value(1, "Z", {50, 30}), real(5, "Temp", 16.85)});
    c.add(&gZPortDescriptor, "COLD", {1, 0}, {real(1, "Z", 50), real(5, "Temp", -300)});
    c.set_up();
    // Rows 2 and 3 are the branches; the transfer reads both.
    ComplexPair z[4] = {{0, 0}, {0, 0}, {1, 0}, {1, 0}};
    ComplexPair row[1] = {{0, 0}};
    ComplexPair *transfer[1] = {z}, *correlation[1] = {row};
    c.linear_noise(&gZPortDescriptor, transfer, correlation, 1);
    // The factor is 4 x 1.380658e-23, and 16.85 °C is 290 K. The transfer weighs both branches
    // with 1, so the match also shows that COLD, whose -300 °C lies below absolute zero, adds
    // nothing.
    EXPECT_NEAR(row[0].re, 5.522632e-23 * 290 * 50, 1e-30);
    EXPECT_NEAR(row[0].im, 0, 1e-40);
}

TEST(ZPort, CreationErrors)
{
    struct Case {
        const char *name;
        std::vector<int> nodes;
        std::vector<TestParam> params;
        const char *message;
    };
    // A 2-port with one C parameter has columns 1 and 2 for its ports and 3 for the control. That
    // makes C[1] too small and C[4] too large, and All needs four values where the case gives
    // three.
    std::vector<Case> cases = {
        {"odd terminals", {1, 0, 2}, {real(1, "Z", 1)}, "Number of terminals for a Z_Port must be even."},
        {"reciprocal pair twice", {1, 0, 2, 0},
         {integer(3, "Recip", 1), real(1, "Z", 1, {1, 2}), real(1, "Z", 2, {2, 1})},
         "Duplicate reciprocal parameter `Z[2,1]'.\n"},
        {"entry with All", {1, 0}, {real(1, "Z", 1, {1, 1}), real(4, "All", 5)}, "Duplicate parameter `Z[1,1]'.\n"},
        {"index beyond the matrix", {1, 0}, {real(1, "Z", 1, {1, 2})}, "Index of `Z[1,2]' should be positive.\n"},
        {"one index", {1, 0}, {real(1, "Z", 1, {1})}, "Expected a pair of numbers for parameter `Z[1]'.\n"},
        {"control on a port", {1, 0, 2, 0}, {text(2, "C", "V1", {1})}, "Index of `C[1]' is too small.\n"},
        {"control beyond", {1, 0, 2, 0}, {text(2, "C", "V1", {4})}, "Index of `C[4]' is too large.\n"},
        {"All of the wrong size", {1, 0, 2, 0}, {real_array(4, "All", {1, 2, 3})},
         "Array of `All' does not match the number of ports and currents.\n"},
        {"real Recip", {1, 0}, {real(3, "Recip", 1)}, "Expected an integer for parameter `Recip'.\n"},
    };
    for (Case &k : cases) {
        DeviceCircuit c(2);
        EXPECT_EQ(c.refusal(&gZPortDescriptor, "X1", k.nodes, k.params), k.message) << k.name;
    }
    // C[3] on a 2-port with one C parameter is accepted; All as four values fills the matrix.
    DeviceCircuit c(2);
    EXPECT_NE(c.add(&gZPortDescriptor, "OK", {1, 0, 2, 0}, {text(2, "C", "V1", {3})}), nullptr) << c.error();
    InstKnot *all = c.add(&gZPortDescriptor, "ALL", {1, 0, 2, 0}, {real_array(4, "All", {1, 2, 3, 4})});
    ASSERT_NE(all, nullptr) << c.error();
    ip_pvalue answer{};
    int position[] = {2, 1};
    ASSERT_EQ(device_query(all, 2, 1, 0, position, 2, &answer), 0);
    // All is read by rows: 1 2 fill row 1 and 3 4 fill row 2, so Z[2,1] is 3. Reading by columns
    // would give 2.
    EXPECT_EQ(answer.value.c[0], 3);
}

TEST(ZPort, PortCountBeyondBranchNamesIsRefused)
{
    DeviceCircuit c(1);
    // Two terminals make a port, so 2000 nodes are 1000 ports, one more than the limit of 999.
    std::vector<int> nodes(2 * 1000, 0);
    nodes[0] = 1;
    EXPECT_EQ(c.refusal(&gZPortDescriptor, "BIG", nodes, {}), "Number of ports for a Z_Port must not exceed 999.");
}

} // namespace
