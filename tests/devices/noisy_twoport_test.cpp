// The noisy two-port: the correlation it stamps is the chain-representation
// matrix of its noise parameters, and that matrix gives back NFmin, Yopt and
// Rn through F(Ys) = Fmin + Rn/Gs·|Ys − Yopt|².
#include "netdevices_fixture.h"

namespace {

constexpr double kFourKT0 = 4 * 1.380658e-23 * 290;

struct Stamped {
    cplx C[2][2];
};

// Output 0 sees only the series voltage (transfer −1 at the branch), output
// 1 only the shunt current (transfer 1 at n, g on ground).
Stamped stamp(double nfmin, double rn, cplx sopt)
{
    DeviceCircuit c(2);
    InstKnot *t = c.add(&gNtportDescriptor, "N1", {1, 2, 0},
                        {real(1, "NFmin", nfmin), real(2, "Rn", rn), complex_value(3, "Sopt", sopt)});
    EXPECT_NE(t, nullptr) << c.error();
    c.set_up();
    int branch = c.unknowns;
    std::vector<ComplexPair> t0(c.unknowns + 1), t1(c.unknowns + 1);
    t0[(size_t)branch] = {-1, 0};
    t1[2] = {1, 0};
    ComplexPair row0[2] = {}, row1[2] = {};
    ComplexPair *transfer[2] = {t0.data(), t1.data()}, *correlation[2] = {row0, row1};
    c.linear_noise(&gNtportDescriptor, transfer, correlation, 2);
    Stamped s;
    for (int p = 0; p < 2; ++p)
        for (int q = 0; q < 2; ++q)
            s.C[p][q] = {correlation[p][q].re, correlation[p][q].im};
    return s;
}

TEST(Noisy2Port, StampsTheChainCorrelationOfItsNoiseParameters)
{
    struct Case {
        double nfmin, rn;
        cplx sopt;
    } cases[] = {{0, 1, 0}, {1.5, 12, {0.3, 0.4}}, {3, 40, {-0.5, 0.1}}};
    for (const Case &t : cases) {
        Stamped s = stamp(t.nfmin, t.rn, t.sopt);
        // Closed form: Yopt from Sopt at 50 ohms, C = 4kT0·[[Rn, (F−1)/2 − Rn·Yopt*], [..., Rn·|Yopt|²]].
        cplx yopt = (1.0 - t.sopt) / (1.0 + t.sopt) / 50.0;
        double fmin = std::pow(10.0, t.nfmin / 10);
        cplx want[2][2] = {{t.rn, (fmin - 1) / 2 - t.rn * std::conj(yopt)},
                           {(fmin - 1) / 2 - t.rn * yopt, t.rn * std::norm(yopt)}};
        for (int p = 0; p < 2; ++p)
            for (int q = 0; q < 2; ++q)
                EXPECT_LT(std::abs(s.C[p][q] - kFourKT0 * want[p][q]), 1e-12 * kFourKT0 * (1 + std::abs(want[p][q])));
        // The noise figure the stamped sources give a source admittance Ys:
        // the equivalent input current i + Ys·v against the source's 4kT0·Gs.
        auto F = [&](cplx ys) {
            cplx n = s.C[1][1] + std::norm(ys) * s.C[0][0] + ys * s.C[0][1] + std::conj(ys) * s.C[1][0];
            return 1 + n.real() / (kFourKT0 * ys.real());
        };
        EXPECT_NEAR(F(yopt), fmin, 1e-9);
        cplx ys(0.03, -0.01);
        EXPECT_NEAR(F(ys), fmin + t.rn / ys.real() * std::norm(ys - yopt), 1e-9);
        EXPECT_GT(F(yopt * 1.1), F(yopt));
    }
}

TEST(Noisy2Port, IsAShortAtDC_AndRefusesZeroRn)
{
    DeviceCircuit c(2);
    c.add(&gCurrentSourceDescriptor, "I1", {0, 1}, {real(1, "Idc", 1e-3)});
    c.add(&gResistorDescriptor, "R2", {2, 0}, {real(1, "R", 1000)});
    InstKnot *t = c.add(&gNtportDescriptor, "N1", {1, 2, 0}, {});
    ASSERT_NE(t, nullptr);
    c.set_up();
    ASSERT_GT(c.solve_dc(), 0);
    EXPECT_NEAR(c.solution[1], 1.0, 1e-12);
    EXPECT_NEAR(c.solution[2], 1.0, 1e-12);
    ip_pvalue zero = real_value(0);
    EXPECT_EQ(netdev::ModifyNtportParam(t, 2, nullptr, 0, &zero), 5);
    ip_pvalue answer{};
    ASSERT_EQ(netdev::QueryNtport(t, 2, 2, 0, nullptr, 0, &answer), 0);
    EXPECT_EQ(answer.value.r, 1);
    EXPECT_EQ(c.refusal(&gNtportDescriptor, "N2", {1, 2, 0}, {real(2, "Rn", 0)}),
              "Value of `Rn' should be nonzero.\n");
    // Terminals p and n on one node: no instance and no message.
    EXPECT_EQ(c.refusal(&gNtportDescriptor, "N3", {1, 1, 0}, {}), "");
}

} // namespace
