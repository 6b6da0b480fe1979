// The S-parameter n-port: measured S reproduces the data, the sound handling
// of entries given one by one and as a whole, the DC form and noise.
#include "netdevices_fixture.h"

namespace {

const SMatrix kData = {{{0.2, -0.1}, {0.05, 0.02}}, {{1.8, 0.9}, {-0.3, 0.25}}};

TEST(SPort, MeasuredS_ReproducesEntriesWithComplexReferenceImpedances)
{
    DeviceCircuit c(2);
    std::vector<cplx> z = {{50, 10}, {30, -5}};
    InstKnot *s = c.add(&gSPortDescriptor, "S1", {1, 0, 2, 0},
                        {complex_value(1, "Z", z[0], {1}), complex_value(1, "Z", z[1], {2}),
                         complex_value(2, "S", kData[0][0], {1, 1}), complex_value(2, "S", kData[0][1], {1, 2}),
                         complex_value(2, "S", kData[1][0], {2, 1}), complex_value(2, "S", kData[1][1], {2, 2})});
    ASSERT_NE(s, nullptr) << c.error();
    std::vector<InstKnot *> ports = add_ports(c, z);
    c.set_up();
    expect_matrix_near(measure_s(c, ports, z, 2e9), kData, 1e-12);
}

TEST(SPort, WholeMatrixAfterSingleEntriesFillsEveryEntry)
{
    // Only S[2,1] exists; a whole-matrix change must not write through the
    // missing entries, and afterwards the device follows the new matrix.
    DeviceCircuit c(2);
    std::vector<cplx> z = {50, 50};
    InstKnot *s = c.add(&gSPortDescriptor, "S1", {1, 0, 2, 0}, {real(2, "S", 0.5, {2, 1})});
    ASSERT_NE(s, nullptr) << c.error();
    std::vector<InstKnot *> ports = add_ports(c, z);
    std::vector<double> storage;
    int size;
    ip_pvalue all = complex_array(storage, size, {kData[0][0], kData[0][1], kData[1][0], kData[1][1]});
    ASSERT_EQ(netdev::ModifySPortParam(s, 4, nullptr, 0, &all), 0);
    // A single entry changed afterwards lands in the new block.
    ip_pvalue s22 = complex_scalar(kData[1][1] * 2.0);
    ASSERT_EQ(netdev::ModifySPortParam(s, 2, std::vector<int>{2, 2}.data(), 2, &s22), 0);
    c.set_up();
    SMatrix want = kData;
    want[1][1] *= 2.0;
    expect_matrix_near(measure_s(c, ports, z, 1e9), want, 1e-12);
}

TEST(SPort, ReciprocalUpperTriangleAndRefusedShapeLeavesMatrix)
{
    DeviceCircuit c(2);
    std::vector<cplx> z = {50, 50};
    InstKnot *s = c.add(&gSPortDescriptor, "S1", {1, 0, 2, 0}, {integer(3, "Recip", 1), real(2, "S", 0.9, {1, 2})});
    ASSERT_NE(s, nullptr) << c.error();
    ip_pvalue answer{};
    ASSERT_EQ(netdev::QuerySPort(s, 2, 2, 0, std::vector<int>{2, 1}.data(), 2, &answer), 0);
    EXPECT_EQ(answer.value.c[0], 0.9);
    // Three values cannot fill a two-port: refused before anything is written.
    std::vector<double> storage;
    int size;
    ip_pvalue short_array = complex_array(storage, size, {0.1, 0.2, 0.3});
    EXPECT_EQ(netdev::ModifySPortParam(s, 4, nullptr, 0, &short_array), 5);
    ASSERT_EQ(netdev::QuerySPort(s, 2, 2, 0, std::vector<int>{1, 2}.data(), 2, &answer), 0);
    EXPECT_EQ(answer.value.c[0], 0.9);
    // Reciprocal whole matrix: S11, S12, S22 (the fourth value is not read).
    ip_pvalue upper = complex_array(storage, size, {0.1, 0.4, 0.3, 99});
    ASSERT_EQ(netdev::ModifySPortParam(s, 4, nullptr, 0, &upper), 0);
    std::vector<InstKnot *> ports = add_ports(c, z);
    c.set_up();
    expect_matrix_near(measure_s(c, ports, z, 1e9), {{0.1, 0.4}, {0.4, 0.3}}, 1e-12);
    // A change of one reciprocal entry keeps the pair equal.
    ip_pvalue s12 = real_value(0.6);
    ASSERT_EQ(netdev::ModifySPortParam(s, 2, std::vector<int>{1, 2}.data(), 2, &s12), 0);
    ASSERT_EQ(netdev::QuerySPort(s, 2, 2, 0, std::vector<int>{2, 1}.data(), 2, &answer), 0);
    EXPECT_EQ(answer.value.c[0], 0.6);
}

TEST(SPort, CreationErrorsNameTheParameter)
{
    struct Case {
        std::vector<TestParam> params;
        std::vector<int> nodes;
        std::string message;
    } cases[] = {
        {{}, {1, 0, 2}, "Number of terminals for an S_Port must be even."},
        {{integer(3, "Recip", 1), real(2, "S", 0.9, {1, 2}), real(2, "S", 0.9, {2, 1})},
         {1, 0, 2, 0},
         "Duplicate reciprocal parameter `S[2,1]'.\n"},
        {{real(1, "Z", 50, {1}), real(1, "Z", 75)}, {1, 0, 2, 0}, "Improper port impedance specification `Z'.\n"},
        {{integer(3, "Recip", 1), real(1, "Z", 50, {1}), real(1, "Z", 75, {2})},
         {1, 0, 2, 0},
         "Different port impedance specifications given when `Recip' equals `yes' `Z[2]'.\n"},
        {{real(2, "S", 0.1, {3, 1})}, {1, 0, 2, 0}, "Index of `S[3,1]' should be positive.\n"},
        {{real(1, "Z", 0)}, {1, 0, 2, 0}, "Value of `Z' should be nonzero.\n"},
        {{complex_value(1, "Z", {0, 50})}, {1, 0, 2, 0}, "Value of `Z' should be nonzero.\n"},
        {{real(2, "S", 0.1), real_array(4, "All", {0.1, 0.2, 0.3, 0.4})},
         {1, 0, 2, 0},
         "Duplicate parameter `S'.\n"},
        {{real_array(4, "All", {0.1, 0.2, 0.3})}, {1, 0, 2, 0}, "Improper dimension for `All'.\n"},
        {{real(6, "NFmin", -1)}, {1, 0, 2, 0}, "Value of `NFmin' should not be negative.\n"},
    };
    for (Case &t : cases) {
        DeviceCircuit c(2);
        EXPECT_EQ(c.refusal(&gSPortDescriptor, "S1", t.nodes, t.params), t.message);
    }
}

TEST(SPort, DC_UsesRealPartsOfTheEquations)
{
    // A matched attenuator S21 = S12 = 0.5 between 50-ohm terminations, driven
    // by Vdc = 2 V behind 50 ohms: a1 = 1/(2√50)·2 V... V2 = b2·√50 = 0.5 V.
    DeviceCircuit c(2);
    c.add(&gPortDescriptor, "P1", {1, 0}, {real(1, "Vdc", 2), integer(16, "Num", 1)});
    c.add(&gPortDescriptor, "P2", {2, 0}, {integer(16, "Num", 2)});
    ASSERT_NE(c.add(&gSPortDescriptor, "S1", {1, 0, 2, 0},
                    {complex_value(2, "S", {0.5, 0.3}, {2, 1}), real(2, "S", 0.5, {1, 2})}),
              nullptr)
        << c.error();
    c.set_up();
    ASSERT_GT(c.solve_dc(), 0);
    EXPECT_NEAR(c.solution[1], 1.0, 1e-12); // matched input: half of Vdc
    EXPECT_NEAR(c.solution[2], 0.5, 1e-12);
    EXPECT_STREQ(c.data().BranchNames[2], "S1.i2");
}

TEST(SPort, PassiveNoiseOfAMatchedPortIsFourKT0R)
{
    DeviceCircuit c(2);
    InstKnot *s = c.add(&gSPortDescriptor, "S1", {1, 0, 2, 0}, {real(9, "Temp", 16.85), real(1, "Z", 75)});
    ASSERT_NE(s, nullptr);
    c.set_up();
    ip_pvalue branch{};
    ASSERT_EQ(netdev::QuerySPort(s, 4, 0, 2, nullptr, 0, &branch), 0);
    std::vector<ComplexPair> t0(c.unknowns + 1), t1(c.unknowns + 1);
    t0[(size_t)branch.value.i] = {1, 0};
    t1[(size_t)branch.value.i] = {0, 1};
    ComplexPair row0[2] = {}, row1[2] = {};
    ComplexPair *transfer[2] = {t0.data(), t1.data()}, *correlation[2] = {row0, row1};
    c.linear_noise(&gSPortDescriptor, transfer, correlation, 2);
    double expected = 4 * 1.380658e-23 * 290 * 75;
    EXPECT_NEAR(row0[0].re, expected, 1e-6 * expected);
    EXPECT_NEAR(row0[1].re, 0, 1e-6 * expected); // transfer 1 is j·transfer 0: C01 = −j·C00
    EXPECT_NEAR(row0[1].im, -expected, 1e-6 * expected);
    // A lossless through line is noiseless.
    DeviceCircuit d(2);
    d.add(&gSPortDescriptor, "S2", {1, 0, 2, 0}, {real(2, "S", 1, {1, 2}), real(2, "S", 1, {2, 1})});
    d.set_up();
    ComplexPair row[1] = {};
    ComplexPair *corr[1] = {row};
    d.linear_noise(&gSPortDescriptor, transfer, corr, 1);
    EXPECT_EQ(row[0].re, 0);
}

TEST(SPort, NoiseParametersGiveTheAmplifierNoiseWaves)
{
    // Sopt = 0 and S11 = 0 at 50 ohms: the input wave carries k·(t − Tmin)
    // and the output wave k·Tmin·|S21|², the input noise of a device whose
    // noise figure is Fmin, amplified.
    DeviceCircuit c(2);
    InstKnot *s = c.add(&gSPortDescriptor, "AMP", {1, 0, 2, 0},
                        {real(2, "S", 10, {2, 1}), real(6, "NFmin", 3), real(7, "Rn", 20), real(8, "Sopt", 0)});
    ASSERT_NE(s, nullptr) << c.error();
    c.set_up();
    std::vector<ComplexPair> t0(c.unknowns + 1), t1(c.unknowns + 1);
    t0[(size_t)c.data().NumNodes + 1] = {1, 0};
    t1[(size_t)c.data().NumNodes + 2] = {1, 0};
    ComplexPair row0[2] = {}, row1[2] = {};
    ComplexPair *transfer[2] = {t0.data(), t1.data()}, *correlation[2] = {row0, row1};
    c.linear_noise(&gSPortDescriptor, transfer, correlation, 2);
    double k = 1.380658e-23, tmin = (std::pow(10, 0.3) - 1) * 290, t = 1160.0 * 20 / 50;
    EXPECT_NEAR(row0[0].re, 4 * 50 * k * (t - tmin), 1e-30);
    EXPECT_NEAR(row1[1].re, 4 * 50 * k * tmin * 100, 1e-28);
    EXPECT_NEAR(std::abs(cplx(row0[1].re, row0[1].im)), 0, 1e-35); // Sopt = 0: uncorrelated
}

TEST(SPort, SensitivityTermsOfS_AndZ)
{
    DeviceCircuit c(2);
    InstKnot *s = c.add(&gSPortDescriptor, "S1", {1, 0, 2, 0}, {integer(3, "Recip", 1), real(2, "S", 0.3, {1, 2})});
    ASSERT_NE(s, nullptr);
    c.set_up();
    int b1 = c.data().NumNodes + 1, b2 = b1 + 1;
    c.solution[1] = 0.7;  // v1
    c.solution[2] = -0.2; // v2
    c.solution[(size_t)b1] = 0.004;
    c.solution[(size_t)b2] = -0.001;
    double a1 = 0.7 + 50 * 0.004, a2 = -0.2 + 50 * -0.001;
    // S[1,2] under Recip changes both places: branch 1 gets 0.1·a2, branch 2 0.1·a1.
    ip_pvalue change = real_value(0.1);
    ASSERT_EQ(SPortSensitivity(s, 2, std::vector<int>{1, 2}.data(), 2, 0x1, &change), 0);
    EXPECT_NEAR(c.rhs[(size_t)b1], 0.1 * a2, 1e-15);
    EXPECT_NEAR(c.rhs[(size_t)b2], 0.1 * a1, 1e-15);
    // An unindexed Z of a matched port adds conj(dZ)·i_k to each branch, and
    // with S12 = S21 = 0.3 the cross terms √(R_i/R_k)·S_ik·dZ·i_k.
    std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
    ip_pvalue dZ = real_value(2);
    ASSERT_EQ(SPortSensitivity(s, 1, nullptr, 0, 0x1, &dZ), 0);
    EXPECT_NEAR(c.rhs[(size_t)b1], 2 * 0.004 + 2 * 0.3 * -0.001, 1e-15);
    EXPECT_NEAR(c.rhs[(size_t)b2], 2 * -0.001 + 2 * 0.3 * 0.004, 1e-15);
    // A mode with no terms is refused.
    EXPECT_EQ(SPortSensitivity(s, 1, nullptr, 0, 0x24, &dZ), 5);
}

} // namespace

namespace {

// Infinite or undefined numbers are refused at creation (naming the
// parameter) and in changes (an error naming the instance).
TEST(NetworkDevices, NonFiniteValuesAreRefused)
{
    double nan = std::nan("");
    struct Case {
        DeviceDescriptor *kind;
        std::vector<int> nodes;
        TestParam bad;
        std::string message;
    } cases[] = {
        {&gSPortDescriptor, {1, 0, 2, 0}, complex_value(2, "S", {nan, 0}, {2, 1}),
         "Value of `S[2,1]' should be a finite number.\n"},
        {&gYPortDescriptor, {1, 0, 2, 0}, real_array(4, "All", {1, 2, HUGE_VAL, 4}),
         "Value of `All' should be a finite number.\n"},
        {&gHybridDescriptor, {1, 0, 2, 0}, real(1, "H11", nan), "Value of `H11' should be a finite number.\n"},
        {&gNtportDescriptor, {1, 2, 0}, real(2, "Rn", HUGE_VAL), "Value of `Rn' should be a finite number.\n"},
        {&gPortDescriptor, {1, 0}, real(14, "Z", nan), "Value of `Z' should be a finite number.\n"},
        {&gCapacitorDescriptor, {1, 0}, real(1, "C", nan), "Value of `C' should be a finite number.\n"},
    };
    for (Case &t : cases) {
        DeviceCircuit c(2);
        EXPECT_EQ(c.refusal(t.kind, "X1", t.nodes, {t.bad}), t.message);
    }
    DeviceCircuit c(2);
    InstKnot *s = c.add(&gSPortDescriptor, "S1", {1, 0, 2, 0}, {real(2, "S", 0.5, {2, 1})});
    ASSERT_NE(s, nullptr);
    ip_pvalue bad = real_value(nan), good = real_value(0.25);
    int pair[] = {2, 1};
    EXPECT_EQ(ModifyNetDeviceParam(s, 2, pair, 2, &bad), 5);
    EXPECT_EQ(ModifyNetDeviceParam(s, 2, pair, 2, &good), 0);
    ip_pvalue answer{};
    ASSERT_EQ(QueryNetDevice(s, 2, 2, 0, pair, 2, &answer), 0);
    EXPECT_EQ(answer.value.c[0], 0.25);
}

} // namespace
