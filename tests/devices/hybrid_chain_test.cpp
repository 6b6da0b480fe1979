// Hybrid and chain two-ports: measured S agrees with the S of their data, and
// the edge forms (no parameters, a through connection, DC real parts).
#include "analyses/ac/netparam.h"
#include "netdevices_fixture.h"

namespace {

// The converter works on flat arrays of real and imaginary pairs in column-major order. S21
// therefore comes back in s[2], s[3] and S12 in s[4], s[5], and the return statement puts them
// back into rows.
SMatrix s_from(int (*convert)(const double *, const double *, double *), const SMatrix &P, const std::vector<cplx> &z)
{
    std::vector<double> p = column_major(P), zz, s(8);
    for (cplx v : z) {
        zz.push_back(v.real());
        zz.push_back(v.imag());
    }
    EXPECT_EQ(convert(p.data(), zz.data(), s.data()), 0);
    return {{{s[0], s[1]}, {s[4], s[5]}}, {{s[2], s[3]}, {s[6], s[7]}}};
}

TEST(TwoPorts, MeasuredS_AgreesWithTheS_OfHybridAndChainData)
{
    // The references differ and one is complex, so swapping the ports or dropping an imaginary
    // part would change the expected S.
    std::vector<cplx> z = {{50, 5}, {40, 0}};
    struct Case {
        DeviceDescriptor *kind;
        const char *names[4];
        int (*convert)(const double *, const double *, double *);
        SMatrix data;
    } cases[] = {
        {&gHybridDescriptor, {"H11", "H12", "H21", "H22"}, Convert_H_To_S,
         {{{120, 15}, {0.01, -0.002}}, {{-8, 3}, {0.004, 0.0015}}}},
        {&gChainDescriptor, {"A", "B", "C", "D"}, Convert_ABCD_To_S,
         {{{1.2, 0.1}, {30, 12}}, {{0.003, 0.002}, {0.9, -0.2}}}},
    };
    // The expected S comes from the data by algebra alone, the measured one from the device's
    // stamps in a circuit. Parameter ids 1 to 4 follow the matrix row by row, and the data are
    // constant, so the expected S takes no frequency.
    for (Case &t : cases) {
        DeviceCircuit c(2);
        ASSERT_NE(c.add(t.kind, "X1", {1, 0, 2, 0},
                        {complex_value(1, t.names[0], t.data[0][0]), complex_value(2, t.names[1], t.data[0][1]),
                         complex_value(3, t.names[2], t.data[1][0]), complex_value(4, t.names[3], t.data[1][1])}),
                  nullptr)
            << c.error();
        std::vector<InstKnot *> ports = add_ports(c, z);
        c.set_up();
        expect_matrix_near(measure_s(c, ports, z, 1e9), s_from(t.convert, t.data, z), 1e-11);
    }
}

TEST(TwoPorts, DC_Forms)
{
    // Hybrid without parameters: port 1 a short, port 2 open.
    {
        DeviceCircuit c(2);
        c.add(&gCurrentSourceDescriptor, "I1", {0, 1}, {real(1, "Idc", 1e-3)});
        c.add(&gCurrentSourceDescriptor, "I2", {0, 2}, {real(1, "Idc", 1e-3)});
        c.add(&gResistorDescriptor, "R2", {2, 0}, {real(1, "R", 1000)});
        // With all four parameters zero, V1 = 0 and I2 = 0. Port 1 absorbs the first milliamp at 0
        // V, and the second flows wholly through R2: 1 mA into 1000 ohm is 1 V.
        InstKnot *h = c.add(&gHybridDescriptor, "H1", {1, 0, 2, 0}, {});
        ASSERT_NE(h, nullptr);
        c.set_up();
        ASSERT_GT(c.solve_dc(), 0);
        EXPECT_NEAR(c.solution[1], 0, 1e-15);
        EXPECT_NEAR(c.solution[2], 1.0, 1e-12);
        ip_pvalue branch{};
        ASSERT_EQ(netdev::QueryTwoPort(h, 4, 0, 1, nullptr, 0, &branch), 0);
        // The branch row follows the two nodes, so it is row 3, reported here with a minus sign.
        EXPECT_EQ(branch.value.i, -3);
    }
    // Chain with A = D = 1: a through connection; only Re B acts at DC.
    {
        DeviceCircuit c(2);
        c.add(&gCurrentSourceDescriptor, "I1", {0, 1}, {real(1, "Idc", 1e-3)});
        c.add(&gResistorDescriptor, "R2", {2, 0}, {real(1, "R", 1000)});
        // C is left out and counts as zero, so the full 1 mA reaches R2 and V2 = 1 V. Re B then
        // adds 100 ohm times 1 mA, or 0.1 V, at port 1.
        ASSERT_NE(c.add(&gChainDescriptor, "T1", {1, 0, 2, 0},
                        {real(1, "A", 1), complex_value(2, "B", {100, 40}), real(4, "D", 1)}),
                  nullptr);
        c.set_up();
        ASSERT_GT(c.solve_dc(), 0);
        EXPECT_NEAR(c.solution[2], 1.0, 1e-12);
        EXPECT_NEAR(c.solution[1], 1.1, 1e-12); // V1 = V2 + B·I2 with I2 = 1 mA out of port 2
    }
}

TEST(TwoPorts, ArrayValueIsRefusedAndAbsentParameterCannotChange)
{
    DeviceCircuit c(2);
    EXPECT_EQ(c.refusal(&gHybridDescriptor, "H1", {1, 0, 2, 0}, {real_array(1, "H11", {1, 2})}),
              "Expected a real number for parameter `H11'.\n");
    InstKnot *h = c.add(&gHybridDescriptor, "H2", {1, 0, 2, 0}, {real(1, "H11", 10)});
    ASSERT_NE(h, nullptr);
    ip_pvalue v = real_value(5);
    // H2 was created with H11 alone: changing H12 returns the error code 5, while changing H11
    // succeeds.
    EXPECT_EQ(netdev::ModifyTwoPortParam(h, 2, nullptr, 0, &v), 5);
    EXPECT_EQ(netdev::ModifyTwoPortParam(h, 1, nullptr, 0, &v), 0);
}

} // namespace

namespace {

TEST(TwoPorts, SensitivityTermsFollowTheirControllingQuantity)
{
    DeviceCircuit c(2);
    InstKnot *h = c.add(&gHybridDescriptor, "H1", {1, 0, 2, 0}, {real(3, "H21", 5)});
    InstKnot *t = c.add(&gChainDescriptor, "T1", {1, 0, 2, 0}, {real(2, "B", 5)});
    ASSERT_NE(h, nullptr);
    ASSERT_NE(t, nullptr);
    c.set_up();
    int hb = c.data().NumNodes + 1, tb = hb + 1; // branches in registry order: Hybrid before Chain
    // No solve runs here. The controlling quantities are set by hand, so each expected term is a
    // plain product.
    c.solution[2] = 3;                 // V2
    c.solution[(size_t)hb] = 0.25;     // Hybrid: I1
    c.solution[(size_t)tb] = -0.5;     // Chain: current into p2
    ip_pvalue d = complex_scalar({2, 7}); // only the real part acts at DC
    ASSERT_EQ(TwoPortSensitivity(h, 3, nullptr, 0, 0x1, &d), 0);
    EXPECT_NEAR(c.rhs[2], -2 * 0.25, 1e-15); // p2 −= d·I
    ASSERT_EQ(TwoPortSensitivity(t, 2, nullptr, 0, 0x1, &d), 0);
    EXPECT_NEAR(c.rhs[(size_t)tb], -2 * -0.5, 1e-15); // branch −= d·I
    // T1 was given only B, yet the term for A is accepted. The right-hand side is not cleared
    // between calls, so this adds 2 * 3 = 6 to the 1 left by B, giving 7; the order of the calls
    // matters to the checks.
    ASSERT_EQ(TwoPortSensitivity(t, 1, nullptr, 0, 0x1, &d), 0);
    EXPECT_NEAR(c.rhs[(size_t)tb], 1 + 2 * 3, 1e-15); // A: branch += d·V2
}

TEST(YPort, SensitivityOfAnElementIsItsCurrent)
{
    DeviceCircuit c(2);
    // With Recip set, the one element given as (1,2) also stands for (2,1), so its sensitivity
    // must reach both ports.
    InstKnot *y = c.add(&gYPortDescriptor, "Y1", {1, 0, 2, 0}, {integer(3, "Recip", 1), real(1, "Y", 0.1, {1, 2})});
    ASSERT_NE(y, nullptr);
    c.set_up();
    c.solution[1] = 2;
    c.solution[2] = -1;
    ip_pvalue d = real_value(0.5);
    // The temporary index vector lives until the end of the full expression, long enough for the
    // call. The element's own value 0.1 does not enter the result, only the derivative 0.5: the
    // rows receive 0.5 and -1.
    ASSERT_EQ(YPortSensitivity(y, 1, std::vector<int>{1, 2}.data(), 2, 0x1, &d), 0);
    EXPECT_NEAR(c.rhs[1], -0.5 * -1, 1e-15); // the (1,2) current 0.5·V2 leaves p1
    EXPECT_NEAR(c.rhs[2], -0.5 * 2, 1e-15);  // and its mirror (2,1)
}

} // namespace
