// Noise entries: thermal noise of resistors and inductors with their
// temperature handling, source noise, and the correlation of two sources
// checked against a hand-solved divider.
#include <cmath>

#include "device_fixture.h"

namespace {

const double k4 = 5.522632e-23;

// Runs every kind's LinearNoise with the given transfer vectors; returns the
// correlation matrix.
std::vector<std::vector<cplx>> linear_noise(DeviceCircuit &c, std::vector<std::vector<cplx>> transfers)
{
    int count = (int)transfers.size();
    std::vector<std::vector<ComplexPair>> z((size_t)count), rows((size_t)count);
    std::vector<ComplexPair *> z_rows, c_rows;
    for (int i = 0; i < count; ++i) {
        for (cplx v : transfers[(size_t)i])
            z[(size_t)i].push_back({v.real(), v.imag()});
        rows[(size_t)i].assign((size_t)count, ComplexPair{0, 0});
        z_rows.push_back(z[(size_t)i].data());
        c_rows.push_back(rows[(size_t)i].data());
    }
    call_linear_noise(z_rows.data(), c_rows.data(), count);
    std::vector<std::vector<cplx>> out((size_t)count, std::vector<cplx>((size_t)count));
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j)
            out[(size_t)i][(size_t)j] = {rows[(size_t)i][(size_t)j].re, rows[(size_t)i][(size_t)j].im};
    return out;
}

std::vector<std::pair<int, cplx>> gContributions;
int record_contribution(int index, double re, double im, const char *, const char *, int)
{
    gContributions.push_back({index, {re, im}});
    return 0;
}

TEST(DeviceNoise, ThermalNoiseFollowsTemperatureAndSwitches)
{
    struct Case {
        const char *name;
        std::vector<TestParam> params;
        double circuit_temperature;
        double expected; // density seen through transfer z[1] = 1
    };
    std::vector<Case> cases = {
        {"conductance at circuit temperature", {real(1, "R", 50)}, 300, k4 * 300 / 50},
        {"own temperature wins", {real(1, "R", 50), real(2, "Temp", 100)}, 300, k4 * 373.15 / 50},
        {"noise switched off", {real(1, "R", 50), integer(6, "Noise", 0)}, 300, 0},
        {"below absolute zero clamps to 0 K", {real(1, "R", 50), real(2, "Temp", -300)}, 300, 0},
        // The temperature-scaled total resistance sets the density.
        {"scaled resistance", {real(1, "R", 50), real(4, "TC1", 0.01), real(2, "Temp", 125)}, 300,
         k4 * 398.15 / 100},
    };
    for (const Case &k : cases) {
        DeviceCircuit c(1);
        c.data().Temp = k.circuit_temperature;
        ASSERT_NE(c.add(&gResistorDescriptor, "R1", {1, 0}, k.params), nullptr) << k.name;
        c.set_up();
        auto C = linear_noise(c, {{0, 1}});
        EXPECT_NEAR(C[0][0].real(), k.expected, 1e-30) << k.name;
    }
}

TEST(DeviceNoise, BranchFormResistorAndInductorNoiseIsA_Voltage)
{
    DeviceCircuit c(2);
    c.data().Temp = 290;
    c.add(&gResistorDescriptor, "R0", {1, 0}, {real(1, "R", 0.001)});
    c.add(&gInductorDescriptor, "L1", {2, 0}, {real(1, "L", 1e-9), real(2, "R", 4), real(3, "Temp", 16.85)});
    c.set_up();
    // R0 (kind R is numbered first) has branch row 3, L1 branch row 4.
    auto C = linear_noise(c, {{0, 0, 0, 1, 0}, {0, 0, 0, 0, 2}});
    EXPECT_NEAR(C[0][0].real(), k4 * 290 * 0.001, 1e-30);
    EXPECT_NEAR(C[1][1].real(), k4 * (16.85 + 273.15) * 4 * 4, 1e-30); // |z|² = 4
    EXPECT_NEAR(C[0][1].real(), 0, 1e-40);
}

// Two correlated sources driving a divider: V1 (noise e) at node 1, R1 from 1
// to 2, R2 from 2 to ground and I1 (noise i) delivering into node 2. The
// output v2 = a·e + b·i with a = R2/(R1+R2) and b = R1·R2/(R1+R2); fully
// correlated sources (coefficient 1) give (a·|e| + b·|i|)².
TEST(DeviceNoise, CorrelatedSourcesMatchHandCalculation)
{
    const double R1 = 100, R2 = 300, e = 2e-9, i = 3e-12;
    for (cplx coefficient : {cplx(1, 0), cplx(0, 0), cplx(-0.5, 0.25)}) {
        DeviceCircuit c(2);
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(8, "V_Noise", e)});
        c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", R1), integer(6, "Noise", 0)});
        c.add(&gResistorDescriptor, "R2", {2, 0}, {real(1, "R", R2), integer(6, "Noise", 0)});
        c.add(&gCurrentSourceDescriptor, "I1", {0, 2}, {real(8, "I_Noise", i)});
        ASSERT_NE(c.add(&gNcorDescriptor, "NC", {},
                        {complex_value(1, "CorrCoeff", coefficient), text(2, "Source1", "V1"),
                         text(3, "Source2", "I1")}),
                  nullptr)
            << c.error();
        c.set_up();
        // The transfer vector of output v2: z = A^-T e_2 (the adjoint solve).
        c.load_ac(0);
        auto a = c.dense();
        int n = c.unknowns;
        std::vector<std::vector<cplx>> transposed = a;
        for (int r = 1; r <= n; ++r)
            for (int col = 1; col <= n; ++col)
                transposed[(size_t)r][(size_t)col] = a[(size_t)col][(size_t)r];
        std::vector<cplx> unit((size_t)n + 1, 0.0);
        unit[2] = 1;
        std::vector<cplx> z = DeviceCircuit::solve(transposed, unit);
        gContributions.clear();
        auto kept = gDeviceServices.noise_contribution;
        gDeviceServices.noise_contribution = record_contribution;
        auto C = linear_noise(c, {z});
        gDeviceServices.noise_contribution = kept;
        double ga = R2 / (R1 + R2), gb = R1 * R2 / (R1 + R2);
        double expected = ga * ga * e * e + gb * gb * i * i + 2 * (coefficient * e * i).real() * ga * gb;
        EXPECT_NEAR(C[0][0].real(), expected, expected * 1e-12) << coefficient;
        EXPECT_NEAR(C[0][0].imag(), 0, expected * 1e-12);
        // Each of the three noisy devices records its one pair, the zero
        // coefficient included.
        EXPECT_EQ(gContributions.size(), 3u);
    }
}

TEST(DeviceNoise, CorrelationNamingA_ResistorTakesNoPart)
{
    DeviceCircuit c(1);
    c.add(&gResistorDescriptor, "R1", {1, 0}, {real(1, "R", 1), integer(6, "Noise", 0)});
    c.add(&gCurrentSourceDescriptor, "I1", {0, 1}, {real(8, "I_Noise", 1)});
    c.add(&gNcorDescriptor, "NC", {},
          {complex_value(1, "CorrCoeff", 1), text(2, "Source1", "R1"), text(3, "Source2", "I1")});
    c.set_up();
    auto C = linear_noise(c, {{0, 1}});
    EXPECT_DOUBLE_EQ(C[0][0].real(), 1.0); // the current source alone
}

} // namespace
