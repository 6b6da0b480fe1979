// Linear noise by adjoint solves against the thermal-noise closed forms.
#include <cmath>

#include "ac_fixture.h"
#include "analyses/noise/noise_contrib.h"

using namespace ac_test;

namespace {

constexpr double k = 1.380658e-23;

// Every term that a device records while a pass runs, by row.
std::vector<std::pair<int, double>> gRecorded;
int record_term(int row, double re, double im, const char *name, const char *kind, int link)
{
    gRecorded.push_back({row, re});
    return noiseContrib_add2(row, re, im, name, kind, link);
}

} // namespace

TEST_F(AcFixture, ResistorDividerNoiseIsThatOfTheParallelResistance)
{
    const double r1 = 1e3, r2 = 3e3;
    circuit(2, 1, {V(1, 0, 1.0, 3), R(1, 2, r1), R(2, 0, r2)});
    AcAnalysisData ac;
    ac.name = "Noise1";
    ac.CalcNoise = 1;
    ac.BandwidthForNoise = 1e6;
    ac.noise_nodes = {2, 1};
    ac.noise_branches = {1};
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    for (double f : {1.0, 1e6, 1e9}) {
        ASSERT_EQ(acSolvePoint(&ac, f), 0);
        double parallel = r1 * r2 / (r1 + r2);
        EXPECT_NEAR(ac.node_noise[0], std::sqrt(4 * k * 290 * parallel * 1e6), 1e-9 * ac.node_noise[0]);
        // The source holds node 1: it has no noise voltage.
        EXPECT_NEAR(ac.node_noise[1], 0.0, 1e-20);
        // The source's branch carries the noise currents of both resistors
        // seen through the divider: R1's short-circuit current only.
        double in = std::sqrt(4 * k * 290 / (r1 + r2) * 1e6);
        EXPECT_NEAR(ac.branch_noise[0], in, 1e-9 * in);
    }
}

TEST_F(AcFixture, NoiseFigureOfAMatchedAttenuatorEqualsItsLoss)
{
    const double loss_db = 6.0, kk = std::pow(10.0, loss_db / 20), z0 = 50;
    const double rshunt = z0 * (kk + 1) / (kk - 1), rseries = z0 * (kk * kk - 1) / (2 * kk);
    circuit(2, 0, {R(1, 0, rshunt), R(1, 2, rseries), R(2, 0, rshunt), P(1, 0, 1, z0), P(2, 0, 2, z0)});
    AcAnalysisData ac;
    ac.is_ac = 0;
    ac.CalcS = ac.CalcNoise = 1;
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    ASSERT_EQ(acSolvePoint(&ac, 1e9), 0);
    double L = kk * kk; // power loss ratio
    for (int port = 0; port < 2; ++port) {
        EXPECT_NEAR(ac.NF[port], loss_db, 1e-9 * loss_db);
        EXPECT_NEAR(ac.Te[port], (L - 1) * 290, 1e-9 * (L - 1) * 290);
    }
    // A matched passive two-port: the best source is the reference itself and
    // its minimum noise figure is again the loss.
    EXPECT_LT(std::abs(ac.Sopt), 1e-9);
    EXPECT_NEAR(ac.NFmin, loss_db, 1e-9 * loss_db);
    // Port noise voltage at port 2: the attenuator's own thermal noise into
    // the matched termination, kT(1 - 1/L) of available power, times 4 z0 / 4.
    double c22 = 4 * k * 290 * z0 / 4 * (1 - 1 / L);
    EXPECT_NEAR(ac.noise_correlation[3].real(), c22, 1e-9 * c22);
    // The loaded port voltages come from the network's short-circuit noise
    // currents through Yt = Y + 1/z0, so Yt C Yt^H is that current
    // correlation: 4kT Re Y for a passive network at one temperature.
    double y11 = 1 / rshunt + 1 / rseries, y21 = -1 / rseries;
    EXPECT_NEAR(ac.current_correlation[0].real(), 4 * k * 290 * y11, 1e-9 * 4 * k * 290 * y11);
    EXPECT_NEAR(ac.current_correlation[1].real(), 4 * k * 290 * y21, 1e-9 * 4 * k * 290 * std::fabs(y21));
    EXPECT_NEAR(ac.current_correlation[1].imag(), 0.0, 1e-12 * 4 * k * 290 * std::fabs(y21));
}

TEST_F(AcFixture, NoiseContributionsAreRecordedPerDeviceTerm)
{
    circuit(2, 1, {V(1, 0, 1.0, 3), R(1, 2, 1e3), R(2, 0, 1e3)});
    gRecorded.clear();
    auto saved = gDeviceServices.noise_contribution;
    gDeviceServices.noise_contribution = record_term;
    AcAnalysisData ac;
    ac.CalcNoise = 1;
    ac.noise_nodes = {2};
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    ASSERT_EQ(acSolvePoint(&ac, 1e3), 0);
    gDeviceServices.noise_contribution = saved;
    // Each resistor adds a quarter of its own 4kTR at the midpoint.
    ASSERT_EQ(gRecorded.size(), 2u);
    for (auto [row, value] : gRecorded) {
        EXPECT_EQ(row, 0);
        EXPECT_NEAR(value, k * 290 * 1e3, 1e-9 * k * 290 * 1e3);
    }
    // The lists are released after the output.
    EXPECT_EQ(NoiseContribNumPorts, 0);
}

TEST(TwoPortNoiseParameters, ZeroTransmissionUsesTheLargeSubstituteInsteadOfDividing)
{
    std::complex<double> C[4] = {1e-18, 0.0, 0.0, 1e-18}, S[4] = {0.5, 0.0, 0.0, 0.5}, z[2] = {50.0, 50.0};
    std::complex<double> sopt;
    double nfmin = -1, rn = -1;
    DoTwoPortNpar(C, S, z, &sopt, &nfmin, &rn);
    EXPECT_TRUE(std::isfinite(nfmin));
    EXPECT_TRUE(std::isfinite(rn));
    EXPECT_TRUE(std::isfinite(sopt.real()) && std::isfinite(sopt.imag()));
}

// A resistor R across a port of reference R: alone it gives kTR at the node
// (4kTR halved in voltage by the port's load); with the port's own noise the
// node sees the Nyquist noise of R || R, 2kTR.
TEST_F(AcFixture, IncludePortNoiseAddsTheTerminationsThermalNoise)
{
    const double r = 50;
    circuit(1, 0, {R(1, 0, r), P(1, 0, 1, r)});
    for (int include : {0, 1}) {
        AcAnalysisData ac;
        ac.CalcNoise = 1;
        ac.IncludePortNoise = include;
        ac.noise_nodes = {1};
        ASSERT_EQ(acPrepareAnalysis(&ac), 0);
        ASSERT_EQ(acSolvePoint(&ac, 1e6), 0);
        double expected = std::sqrt((include ? 2 : 1) * k * 290 * r);
        EXPECT_NEAR(ac.node_noise[0], expected, 1e-9 * expected) << include;
    }
}
