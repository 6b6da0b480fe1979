// The Y-parameter n-port: measured S agrees with the S of its Y data,
// reciprocal sharing, the whole-matrix form, DC and thermal noise.
#include "analyses/ac/netparam.h"
#include "netdevices_fixture.h"

namespace {

SMatrix s_of_y(const SMatrix &Y, const std::vector<cplx> &z)
{
    size_t n = Y.size();
    std::vector<double> y = column_major(Y), zz, s(2 * n * n);
    for (cplx v : z) {
        zz.push_back(v.real());
        zz.push_back(v.imag());
    }
    EXPECT_EQ(Convert_Y_To_S((int)n, y.data(), zz.data(), s.data()), 0);
    SMatrix S(n, std::vector<cplx>(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            S[i][j] = {s[2 * (j * n + i)], s[2 * (j * n + i) + 1]};
    return S;
}

const SMatrix kY = {{{0.02, 0.005}, {-0.001, 0.0002}}, {{0.08, -0.03}, {0.004, 0.001}}};

TEST(YPort, MeasuredS_AgreesWithTheS_OfItsY)
{
    std::vector<cplx> z = {{50, 0}, {75, 20}};
    DeviceCircuit c(2);
    ASSERT_NE(c.add(&gYPortDescriptor, "Y1", {1, 0, 2, 0},
                    {complex_value(1, "Y", kY[0][0], {1, 1}), complex_value(1, "Y", kY[0][1], {1, 2}),
                     complex_value(1, "Y", kY[1][0], {2, 1}), complex_value(1, "Y", kY[1][1], {2, 2})}),
              nullptr)
        << c.error();
    std::vector<InstKnot *> ports = add_ports(c, z);
    c.set_up();
    expect_matrix_near(measure_s(c, ports, z, 3e9), s_of_y(kY, z), 1e-12);
}

TEST(YPort, WholeMatrixAfterOneEntryAndReciprocalPairs)
{
    std::vector<cplx> z = {50, 50};
    DeviceCircuit c(2);
    InstKnot *y = c.add(&gYPortDescriptor, "Y1", {1, 0, 2, 0},
                        {integer(3, "Recip", 1), complex_value(1, "Y", {0.01, 0.002}, {1, 2})});
    ASSERT_NE(y, nullptr) << c.error();
    ip_pvalue answer{};
    ASSERT_EQ(netdev::QueryYPort(y, 2, 1, 0, std::vector<int>{2, 1}.data(), 2, &answer), 0);
    EXPECT_EQ(answer.value.c[1], 0.002); // one shared entry
    // The whole matrix arrives while only the (1,2) pair exists.
    std::vector<double> storage;
    int size;
    ip_pvalue all = complex_array(storage, size, {kY[0][0], kY[0][1], kY[1][1], 0.0});
    ASSERT_EQ(netdev::ModifyYPortParam(y, 4, nullptr, 0, &all), 0);
    std::vector<InstKnot *> ports = add_ports(c, z);
    c.set_up();
    SMatrix symmetric = {{kY[0][0], kY[0][1]}, {kY[0][1], kY[1][1]}};
    expect_matrix_near(measure_s(c, ports, z, 1e9), s_of_y(symmetric, z), 1e-12);
}

TEST(YPort, CreationErrors)
{
    struct Case {
        std::vector<TestParam> params;
        std::vector<int> nodes;
        std::string message;
    } cases[] = {
        {{}, {1, 0, 2}, "Number of terminals for a Y_Port must be even."},
        {{integer(3, "Recip", 1), real(1, "Y", 1, {1, 2}), real(1, "Y", 1, {2, 1})},
         {1, 0, 2, 0},
         "Duplicate reciprocal parameter `Y[2,1]'.\n"},
        {{real_array(4, "All", {1, 2, 3, 4}), real(1, "Y", 1, {1, 1})}, {1, 0, 2, 0}, "Duplicate parameter `Y[1,1]'.\n"},
        {{integer(110, "Domain", 0)}, {1, 0, 2, 0}, "Parameter Domain not supported with domain set to frequency.\n"},
        {{real(1, "Y", 1, {1})}, {1, 0, 2, 0}, "Expected a pair of numbers for parameter `Y[1]'.\n"},
    };
    for (Case &t : cases) {
        DeviceCircuit c(2);
        EXPECT_EQ(c.refusal(&gYPortDescriptor, "Y1", t.nodes, t.params), t.message);
    }
}

TEST(YPort, DC_ConductsOnlyTheRealPart)
{
    DeviceCircuit c(1);
    c.add(&gCurrentSourceDescriptor, "I1", {0, 1}, {real(1, "Idc", 1e-3)});
    ASSERT_NE(c.add(&gYPortDescriptor, "Y1", {1, 0}, {complex_value(1, "Y", {0.01, 5})}), nullptr);
    c.set_up();
    ASSERT_GT(c.solve_dc(), 0);
    EXPECT_NEAR(c.solution[1], 0.1, 1e-12);
}

TEST(YPort, ThermalNoiseIsFourKT_ReY)
{
    DeviceCircuit c(1);
    InstKnot *y = c.add(&gYPortDescriptor, "Y1", {1, 0}, {complex_value(1, "Y", {0.02, 0.3}), real(5, "Temp", 16.85)});
    ASSERT_NE(y, nullptr);
    c.add(&gYPortDescriptor, "COLD", {1, 0}, {real(1, "Y", 1)}); // no Temp: noiseless
    c.set_up();
    ComplexPair t[2] = {{0, 0}, {1, 0}};
    ComplexPair row[1] = {};
    ComplexPair *transfer[1] = {t}, *correlation[1] = {row};
    c.linear_noise(&gYPortDescriptor, transfer, correlation, 1);
    EXPECT_NEAR(row[0].re, 4 * 1.380658e-23 * 290 * 0.02, 1e-30);
    EXPECT_NEAR(row[0].im, 0, 1e-35);
    ip_pvalue answer{};
    ASSERT_EQ(netdev::QueryYPort(y, 2, 5, 0, nullptr, 0, &answer), 0);
    EXPECT_NEAR(answer.value.r, 16.85, 1e-12);
}

// A set-up circuit holding the S-domain form 1e-3/(1 + 1e-6 s) from node 1
// to ground; null when it was refused.
InstKnot *add_low_pass_form(DeviceCircuit &c)
{
    InstKnot *y = c.add(&gYPortDescriptor, "Y1", {1, 0},
                        {integer(110, "Domain", 1), real_array(1, "Y", {1e-3}), real_array(116, "Denom", {1, 1e-6})});
    if (y)
        c.set_up();
    return y;
}

} // namespace

// The S-domain form 1e-3/(1 + 1e-6 s): its AC admittance follows the form,
// and changes of the frequency scale, a numerator and the delay take effect;
// the domain itself and a scale that is not positive are refused.
TEST(YPort, RationalFormChanges)
{
    DeviceCircuit c(1);
    InstKnot *y = add_low_pass_form(c);
    ASSERT_NE(y, nullptr) << c.error();
    const double w = 2e6;
    auto admittance = [&]() {
        c.load_ac(w);
        return c.at(1, 1);
    };
    EXPECT_NEAR(std::abs(admittance() - 1e-3 / cplx(1, w * 1e-6)), 0.0, 1e-15);
    ip_pvalue two{};
    two.type = SYM_REAL;
    two.value.r = 2.0;
    ASSERT_EQ(netdev::ModifyYPortParam(y, 114, nullptr, 0, &two), 0);
    EXPECT_NEAR(std::abs(admittance() - 1e-3 / cplx(1, w * 1e-6 / 2)), 0.0, 1e-15);
    std::vector<double> storage;
    int size;
    ip_pvalue numerator = complex_array(storage, size, {2e-3, 0.0});
    const int one_one[] = {1, 1};
    ASSERT_EQ(netdev::ModifyYPortParam(y, 1, one_one, 2, &numerator), 0);
    EXPECT_NEAR(std::abs(admittance() - 2e-3 / cplx(1, w * 1e-6 / 2)), 0.0, 1e-15);
    ip_pvalue delay{};
    delay.type = SYM_REAL;
    delay.value.r = 1e-7;
    ASSERT_EQ(netdev::ModifyYPortParam(y, 113, nullptr, 0, &delay), 0);
    EXPECT_NEAR(std::abs(admittance() - 2e-3 / cplx(1, w * 1e-6 / 2) * std::polar(1.0, -w * 1e-7)), 0.0, 1e-15);
    ip_pvalue zero{};
    zero.type = SYM_REAL;
    EXPECT_EQ(netdev::ModifyYPortParam(y, 114, nullptr, 0, &zero), kRefused);
    ip_pvalue domain{};
    domain.type = SYM_INTEGER;
    domain.value.i = 2;
    EXPECT_EQ(netdev::ModifyYPortParam(y, 110, nullptr, 0, &domain), kRefused);
}

// Sensitivities of the S-domain form N/D with N = 1e-3 and D = 1 + 1e-6 s at
// w = 2e6 and V1 = 2 + j: a numerator change dN = 0.5e-3 + 2e-9 s moves Y
// by dN/D, a denominator change dD = 3e-7 s by -N dD/D^2; each carries the
// current dY V1 out of node 1. At DC only dN(0)/D(0) = 0.5e-3 acts.
TEST(YPort, RationalFormSensitivities)
{
    DeviceCircuit c(1);
    InstKnot *y = add_low_pass_form(c);
    ASSERT_NE(y, nullptr) << c.error();
    const double w = 2e6;
    const cplx s(0, w), V(2, 1), D = 1.0 + 1e-6 * s;
    c.load_ac(w);
    std::vector<ComplexPair> x = {{0, 0}, {V.real(), V.imag()}};
    c.data().AC_Solution = x.data();
    struct Case {
        int id;
        std::vector<double> change; // ascending powers of s
        cplx dY;
    } cases[] = {{1, {0.5e-3, 2e-9}, (0.5e-3 + 2e-9 * s) / D}, {116, {0.0, 3e-7}, -1e-3 * 3e-7 * s / (D * D)}};
    const int one_one[] = {1, 1};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.id);
        std::fill(c.ac_rhs.begin(), c.ac_rhs.end(), ComplexPair{0, 0});
        std::vector<double> values = k.change;
        int size;
        ip_pvalue change = real_values(values, size);
        ASSERT_EQ(YPortSensitivity(y, k.id, k.id == 1 ? one_one : nullptr, k.id == 1 ? 2 : 0, 0x20, &change), 0);
        const cplx expected = -k.dY * V, got(c.ac_rhs[1].re, c.ac_rhs[1].im);
        EXPECT_NEAR(std::abs(got - expected), 0.0, 1e-12 * std::abs(expected));
    }
    c.data().AC_Solution = nullptr;
    c.solution[1] = 2;
    std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
    std::vector<double> values = {0.5e-3, 2e-9};
    int size;
    ip_pvalue change = real_values(values, size);
    ASSERT_EQ(YPortSensitivity(y, 1, one_one, 2, 0x1, &change), 0);
    EXPECT_NEAR(c.rhs[1], -0.5e-3 * 2, 1e-18);
}
