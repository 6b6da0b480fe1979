// The system mixer's parameters (rejections, impedances, the order rules of
// the compression inputs, queries and refused changes), its compression
// polynomial and its gain-table interpolation, against values worked by
// hand.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <set>
#include <string>

#include "../device_fixture.h"
#include "devices/devices.h"
#include "devices/network/behavioural_block.h"

extern DeviceDescriptor gMixerDescriptor;

namespace {

using cplx = std::complex<double>;

ip_pvalue queried(InstKnot *instance, int id)
{
    ip_pvalue value{};
    EXPECT_EQ(device_query(instance, kQueryParamValue, id, 0, nullptr, 0, &value), 0) << id;
    return value;
}
cplx queried_complex(InstKnot *instance, int id)
{
    ip_pvalue value = queried(instance, id);
    EXPECT_EQ(value.type, SYM_COMPLEX) << id;
    return {value.value.c[0], value.value.c[1]};
}
double queried_real(InstKnot *instance, int id)
{
    ip_pvalue value = queried(instance, id);
    EXPECT_EQ(value.type, SYM_REAL) << id;
    return value.value.r;
}

// A rejection r dB is the ratio 10^(-|r|/20), its sign ignored; a complex
// value converts part by part, an imaginary part of 0 staying 0.
TEST(MixerParameters, RejectionsBecomeLinearRatios)
{
    struct Case {
        int id;
        const char *name;
        cplx given, entry;
    } cases[] = {
        {11, "RF_Rej", 30.0, {0.0316227766016838, 0}},
        {11, "RF_Rej", -30.0, {0.0316227766016838, 0}},
        {14, "LO_Rej1", 0.0, {1, 0}},
        {13, "LO_Rej2", cplx(20, 0), {0.1, 0}},
        {13, "LO_Rej2", cplx(20, -40), {0.1, 0.01}},
    };
    for (const Case &c : cases) {
        DeviceCircuit circuit(3);
        InstKnot *m = circuit.add(&gMixerDescriptor, "MX1", {1, 2, 3}, {complex_value(c.id, c.name, c.given)});
        ASSERT_NE(m, nullptr) << circuit.error();
        const cplx entry = queried_complex(m, c.id);
        EXPECT_NEAR(std::abs(entry - c.entry), 0.0, 1e-9) << c.name << " " << c.given;
    }
}

TEST(MixerParameters, ImpedancesGainsAndTheirChecks)
{
    DeviceCircuit circuit(3);
    EXPECT_EQ(circuit.refusal(&gMixerDescriptor, "MX1", {1, 2, 3}, {complex_value(15, "Zref", 0.0)}),
              "Value of `Zref' should be nonzero.\n");
    EXPECT_EQ(circuit.refusal(&gMixerDescriptor, "MX2", {1, 2, 3}, {complex_value(37, "Z1", 0.0)}), "(created)");
    EXPECT_EQ(circuit.refusal(&gMixerDescriptor, "MX3", {1, 2, 3}, {real(16, "NF", -1)}),
              "Value of `NF' should not be negative.\n");
    EXPECT_EQ(circuit.refusal(&gMixerDescriptor, "MX4", {1, 2, 3}, {real(0, "SideBand", 1)}),
              "Expected an integer for parameter `SideBand'.\n");
    // A later Zref overwrites the port impedances set before it.
    InstKnot *m = circuit.add(&gMixerDescriptor, "MX5", {1, 2, 3},
                              {complex_value(38, "Z2", 75.0), complex_value(15, "Zref", cplx(25, 5)),
                               complex_value(39, "Z3", 100.0), real(23, "LOtoIF_ConvGain", 20)});
    ASSERT_NE(m, nullptr) << circuit.error();
    EXPECT_EQ(queried_complex(m, 37), cplx(25, 5));
    EXPECT_EQ(queried_complex(m, 38), cplx(25, 5));
    EXPECT_EQ(queried_complex(m, 39), cplx(100, 0));
    // LOtoIF_ConvGain is held as the ratio 10 and answers in dB.
    EXPECT_NEAR(queried_real(m, 23), 20.0, 1e-9);
}

// GainCompType = 1 ignores the compression inputs after it, not those
// before; a change of a figure the compression does not hold is refused
// (and kept), as is a change of SideBand.
TEST(MixerParameters, OrderOfTheCompressionInputsAndRefusedChanges)
{
    DeviceCircuit circuit(3);
    InstKnot *before = circuit.add(&gMixerDescriptor, "MX1", {1, 2, 3}, {real(5, "TOI", 20), integer(32, "GainCompType", 1)});
    InstKnot *after = circuit.add(&gMixerDescriptor, "MX2", {1, 2, 3}, {integer(32, "GainCompType", 1), real(5, "TOI", 20)});
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(queried_real(before, 5), 20.0);
    EXPECT_EQ(queried_real(after, 5), 3077.06);

    InstKnot *p1 = circuit.add(&gMixerDescriptor, "MX3", {1, 2, 3}, {real(2, "GainCompPower", 10)});
    ASSERT_NE(p1, nullptr);
    ip_pvalue value = real_number(25);
    EXPECT_EQ(device_modify(p1, 5, nullptr, 0, &value), kRefused);
    EXPECT_EQ(queried_real(p1, 5), 25.0);
    EXPECT_EQ(device_modify(p1, 2, nullptr, 0, &value), 0);
    ip_pvalue one = real_number(1);
    EXPECT_EQ(device_modify(p1, 0, nullptr, 0, &one), kRefused);
    // SideBand and GainCompType are not answered; the LO has no branch
    // equation to give.
    ip_pvalue unanswered{};
    EXPECT_EQ(device_query(p1, kQueryParamValue, 0, 0, nullptr, 0, &unanswered), kRefused);
    ip_pvalue row{};
    ASSERT_EQ(device_query(p1, kQueryBranchRow, 0, 2, nullptr, 0, &row), 0);
    EXPECT_EQ(row.value.i, 0);
}

// The four internal unknowns are named after the instance.
TEST(MixerParameters, UnknownsAreNamedAfterTheInstance)
{
    DeviceCircuit circuit(3);
    ASSERT_NE(circuit.add(&gMixerDescriptor, "MX1", {1, 2, 3}, {}), nullptr);
    circuit.set_up();
    std::set<std::string> names;
    for (int b = 1; b <= gCircuit->NumBranches; ++b)
        if (gCircuit->BranchNames && gCircuit->BranchNames[b])
            names.insert(gCircuit->BranchNames[b]);
    for (const char *name : {"MX1.iRF", "MX1.iIF", "MX1.iLO", "MX1.vLO"})
        EXPECT_EQ(names.count(name), 1u) << name;
}

double watts(double dbm) { return std::pow(10.0, (dbm - 30) / 10); }

// The mixer's polynomial: without compression the linear term is K = |G|
// (not 1); TOI gives the amplifier's cubic; SOI with a compression point is
// one of the combinations the mixer does not support.
TEST(MixerCompression, PolynomialOfTheConversionGain)
{
    const double none = 3077.06;
    double figures[6] = {none, 1.0, none, 30.0, 0.0, 5.0};
    PolyCoefData p;
    ASSERT_TRUE(ComputeMixerPolynomial("MX1", 0, 5.0, figures, false, &p));
    EXPECT_EQ(p.c[1], 5.0);
    double y, dy, q, dq;
    EvaluateSysAmplifier(0.3, &y, &dy, &q, &dq, &p, 3);
    EXPECT_DOUBLE_EQ(y, 1.5);
    // TOI 30 dBm (1 W), K = 10: c3 = -(4/3) 1000/2.
    ASSERT_TRUE(ComputeMixerPolynomial("MX1", kTOI, 10.0, figures, false, &p));
    EXPECT_NEAR(p.c[3], -4.0 / 3 * 1000 / 2, 1e-9);
    EXPECT_NEAR(p.x_hi, std::sqrt(10.0 / 2000), 1e-12);
    figures[0] = 10;
    EXPECT_FALSE(ComputeMixerPolynomial("MX1", kSOI | kTOI | kP1dB, 10.0, figures, false, &p));
    EXPECT_FALSE(ComputeMixerPolynomial("MX1", kSOI, 10.0, figures, false, &p));
    EXPECT_EQ(p.c[1], 10.0);
    // A compression point that raises the gain (GainComp < 0) never
    // saturates: refused rather than clipped at NaN.
    figures[1] = -1;
    EXPECT_FALSE(ComputeMixerPolynomial("MX1", kP1dB, 10.0, figures, false, &p));
    EXPECT_FALSE(std::isnan(p.x_hi));
}

// The gain table: below the first point the gain is K; between points gain
// (dB) and phase (degrees) follow the input power linearly; above the last
// the output power holds. The slopes agree with central differences.
TEST(MixerCompression, GainTableIsInterpolatedInInputPower)
{
    const std::vector<Gcomp7Point> table = {{-20, 0, 0}, {-10, -1, 10}, {0, -3, 30}};
    const double K = 2;
    auto at = [&](double x, double *q = nullptr) {
        double y, dy, qq, dq;
        EvaluateMixerGCData(x, &y, &dy, &qq, &dq, table, K, 1);
        if (q)
            *q = qq;
        return y;
    };
    // -30 dBm: below the table.
    const double below = std::sqrt(watts(-30));
    EXPECT_DOUBLE_EQ(at(below), K * below);
    // -15 dBm: half way between the first two points: -0.5 dB at 5 degrees.
    const double mid = std::sqrt(watts(-15)), u = K * std::pow(10.0, -0.5 / 20), phi = 5 * M_PI / 180;
    double q;
    EXPECT_NEAR(at(mid, &q), mid * u * std::cos(phi), 1e-12);
    EXPECT_NEAR(q, mid * u * std::sin(phi), 1e-12);
    // +10 dBm: the output power of the last point (0 dBm in, -3 dB, K).
    const double above = std::sqrt(watts(10)), out = at(above, &q);
    const double last = std::sqrt(watts(0)) * K * std::pow(10.0, -3.0 / 20);
    EXPECT_NEAR(std::hypot(out, q), last, 1e-12);
    for (double x : {std::sqrt(watts(-17)), std::sqrt(watts(-4))}) {
        double y, dy, qq, dq;
        EvaluateMixerGCData(x, &y, &dy, &qq, &dq, table, K, 3);
        const double h = 1e-7 * x;
        double yp, yn, qp, qn, unused;
        EvaluateMixerGCData(x + h, &yp, &unused, &qp, &unused, table, K, 1);
        EvaluateMixerGCData(x - h, &yn, &unused, &qn, &unused, table, K, 1);
        EXPECT_NEAR(dy, (yp - yn) / (2 * h), 1e-6 * std::fabs(dy)) << x;
        EXPECT_NEAR(dq, (qp - qn) / (2 * h), 1e-6 * std::fabs(dy)) << x;
    }
}

} // namespace
