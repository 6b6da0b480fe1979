// The LDFETX equations evaluated directly: the slopes the stamps hand (gm,
// gds, the capacitances) against difference quotients of the currents and
// charges they belong to, the limits of the charge laws whose parameters are
// 0, and the limiters of the drain voltage and the temperature rise.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "ardent_objects/ldfetx.h"

namespace {

// A record with the square law of the netlist tests, a few avalanche,
// charge and temperature terms on top.
LdfetxRecord record()
{
    LdfetxRecord rec;
    double *p = rec.p;
    p[VTO_0] = 1, p[VST_0] = 0.2, p[VK_0] = 4, p[DELTA_0] = 0.3, p[BETA_0] = 0.01, p[VGEXP_0] = 1.5;
    p[ALPHA_0] = 2, p[LAMBDA_0] = 0.01, p[GAMMA_0] = 0.02, p[BR] = 0.05, p[VTO_R] = 0.8;
    p[VBR_0] = 30, p[K1] = 0.2, p[K2] = 3, p[M1] = 1, p[M2] = 0.3, p[M3] = 0.1;
    p[TNOM] = 300, p[TSNK] = 26.85, p[AREA] = 1, p[SFING] = 1;
    p[CGS1] = 1e-12, p[CGS2] = 0.5e-12, p[CGS3] = -2, p[CGS4] = 0.2e-12, p[CGS5] = 0.5, p[CGS6] = 1.5;
    p[CGD1] = 0.1e-12, p[CGD2] = 0.3e-12, p[CGD3] = 0.05, p[CGD4] = 1;
    p[CDS1] = 0.2e-12, p[CDS2] = 0.5e-12, p[CDS3] = 0.02;
    return rec;
}

// Pin voltages with the gate at vg, the internal drain at vd, the rest 0.
void pins(double vg, double vd, double *v)
{
    for (int k = 0; k < kLdfetxPins; ++k)
        v[k] = 0;
    v[0] = v[9] = vg;
    v[1] = v[4] = v[7] = vd;
}

LdfetxPoint at(LdfetxRecord rec, double vg, double vd)
{
    double v[kLdfetxPins];
    pins(vg, vd, v);
    ldfetx_nl_model(&rec, v, vg);
    return rec.op;
}

double slope(const std::function<double(double)> &f, double x)
{
    const double h = 1e-6 * std::max(1.0, std::fabs(x));
    return (f(x + h) - f(x - h)) / (2 * h);
}

} // namespace

TEST(LdfetxModel, TransconductanceAndOutputConductanceAreTheCurrentsSlopes)
{
    // Forward below and above the knee, in avalanche, and reverse.
    const double points[][2] = {{2, 1}, {3, 8}, {6, 20}, {3, 29}, {2.5, -3}};
    for (const auto &pt : points) {
        const double vg = pt[0], vd = pt[1];
        SCOPED_TRACE(testing::Message() << "vg " << vg << " vd " << vd);
        const LdfetxRecord rec = record();
        const LdfetxPoint o = at(rec, vg, vd);
        const double gm = slope([&](double x) { return at(rec, x, vd).Ids; }, vg);
        // Raising the drain with the gate held raises Vds; the gate control
        // is taken from the gate alone here.
        const double gds = slope([&](double x) { return at(rec, vg, x).Ids; }, vd);
        EXPECT_NEAR(o.gm, gm, 1e-6 * std::fabs(gm) + 1e-12);
        EXPECT_NEAR(o.gds, gds, 1e-6 * std::fabs(gds) + 1e-12);
    }
}

TEST(LdfetxModel, CapacitancesAreTheChargesSlopesAlsoAtTheirLimits)
{
    struct Case {
        const char *what;
        int zero; // a parameter set to 0, or -1
        double vgs;
    } cases[] = {
        {"all laws", -1, 2.5},       {"CGS6 = 0", CGS6, 2.5},     {"CGS5 = 0", CGS5, 2.5},
        {"CGD3 = 0", CGD3, 2.5},     {"CDS3 = 0", CDS3, 2.5},     {"tanh far past 100", -1, 80},
        {"tanh far below -100", -1, -90},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LdfetxRecord rec = record();
        if (c.zero >= 0)
            rec.p[c.zero] = 0;
        if (c.vgs > 50 || c.vgs < -50)
            rec.p[CGS6] = 3; // CGS6 (Vgs + CGS3) beyond +-100
        auto charges = [&](double vg, double vd) {
            double v[kLdfetxPins];
            pins(vg, vd, v);
            LdfetxRecord r = rec;
            ldfetx_nl_model(&r, v, vg);
            return r.op;
        };
        const double vd = 6;
        const LdfetxPoint o = charges(c.vgs, vd);
        for (double x : {o.Qgs, o.Qgd, o.Qds, o.Cgs, o.Cgd, o.Cds})
            EXPECT_TRUE(std::isfinite(x));
        // Cgs + Cgd is the gate charge's slope with the gate; Cds + Cgd the
        // drain's (the drain side of Cgd, pin 7, moves with the drain here).
        const double dq_gate = slope([&](double x) { const LdfetxPoint q = charges(x, vd); return q.Qgs + q.Qgd; }, c.vgs);
        const double dq_drain = slope([&](double x) { const LdfetxPoint q = charges(c.vgs, x); return q.Qds - q.Qgd; }, vd);
        EXPECT_NEAR(o.Cgs + o.Cgd, dq_gate, 1e-6 * (o.Cgs + o.Cgd));
        EXPECT_NEAR(o.Cds + o.Cgd, dq_drain, 1e-6 * (o.Cds + o.Cgd));
    }
    // The limits themselves: atan(sqrt(c) d)/sqrt(c) -> d, ln cosh(c x)/c -> 0.
    LdfetxRecord rec = record();
    rec.p[CGD3] = rec.p[CDS3] = rec.p[CGS5] = rec.p[CGS6] = 0;
    const LdfetxPoint o = at(rec, 2.5, 6);
    EXPECT_DOUBLE_EQ(o.Qgd, (0.1e-12 + 0.3e-12) * (2.5 - 6) - 0.3e-12 * 1);
    EXPECT_DOUBLE_EQ(o.Qds, (0.2e-12 + 0.5e-12) * 6);
    EXPECT_DOUBLE_EQ(o.Qgs, (1e-12 + 0.5e-12 + 0.2e-12) * 2.5);
    EXPECT_DOUBLE_EQ(o.Cgs, 1e-12 + 0.5e-12 + 0.2e-12);
}

TEST(LdfetxModel, LimitersOfTheDrainVoltageAndTheTemperatureRise)
{
    LdfetxRecord rec = record();
    for (double vd : {150.0, -150.0}) {
        const double below = at(rec, 3, vd * (1 - 1e-12)).Vdst, above = at(rec, 3, vd * (1 + 1e-12)).Vdst;
        EXPECT_NEAR(below, above, 1e-9) << vd;
    }
    const double limited = at(rec, 3, 1000).Vdst;
    EXPECT_LT(limited, 200);
    EXPECT_GT(limited, 199.99);
    rec.selfheat = true;
    rec.p[RTH] = 10;
    double v[kLdfetxPins];
    pins(3, 5, v);
    v[3] = 1000; // the thermal node 1000 K above the source
    ldfetx_nl_model(&rec, v, 3);
    EXPECT_LT(rec.op.Tc - 26.85, 300);
    EXPECT_GT(rec.op.Tc - 26.85, 299.99);
    v[3] = -5; // a cooled node does not cool the device below the sink
    ldfetx_nl_model(&rec, v, 3);
    EXPECT_DOUBLE_EQ(rec.op.Tc, 26.85);
}

TEST(LdfetxModel, ParametersLeftAtZeroGiveFiniteValues)
{
    // Every parameter 0 (the element parameters have no defaults): the series
    // resistances take 1e-8 ohm, the diodes without saturation current carry
    // nothing, the charges are 0.
    LdfetxRecord rec;
    double v[kLdfetxPins];
    pins(1, 2, v);
    ldfetx_nl_model(&rec, v, 1);
    const LdfetxPoint &o = rec.op;
    EXPECT_DOUBLE_EQ(o.G_RS, 1e8);
    EXPECT_DOUBLE_EQ(o.G_RG, 1e8);
    EXPECT_DOUBLE_EQ(o.G_RD, 1e8);
    EXPECT_DOUBLE_EQ(o.Grd, 1e8);
    for (double x : {o.Ids, o.gm, o.gds, o.If, o.Gf, o.Ir, o.Gr, o.Qgs, o.Qgd, o.Qds, o.Cgs, o.Cgd, o.Cds})
        EXPECT_TRUE(std::isfinite(x));
    EXPECT_EQ(o.If, 0.0);
    EXPECT_EQ(o.Ir, 0.0);
}
