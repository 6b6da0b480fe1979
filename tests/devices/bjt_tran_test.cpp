// The bipolar transient entries on a hand-made transient context: the
// excess-phase recursion's coefficients against their closed forms, its
// start from the operating point, and the refusal of an unusable leading
// coefficient as an error of the instance.
#include <cmath>
#include <string>

#include "device_fixture.h"
#include "tran_bypass_fixture.h"
#include "devices/junction/bjt.h"
#include "tran/tran.h"

using namespace devices::bjt;

namespace {

// The transient table the kind's analysis table gives the run.
const TranDescriptor &bjt_table()
{
    return *static_cast<const TranDescriptor *>(gBJT_Descriptor.analysisTable->TransientTable);
}

struct ExcessPhaseCircuit : DeviceCircuit {
    ExcessPhaseCircuit() : DeviceCircuit(2)
    {
        data().KT_q = 1.380658e-23 * 298.15 / 1.60217733e-19;
        knot = add_model(&gBJT_Descriptor, "Q", {real(1033, "Tf", 1e-9), real(1037, "Ptf", 60)});
        add(&gVoltageSourceDescriptor, "vb", {1, 0}, {real(1, "Vdc", 0.7)});
        add(&gVoltageSourceDescriptor, "vc", {2, 0}, {real(1, "Vdc", 3)});
        q = add(&gBJT_Descriptor, "q1", {2, 1, 0}, {}, knot);
        set_up();
        tran.x = solution.data();
        bjt_table().SetUp(knot, &tran);
        bjt_table().Init(knot, &tran);
    }
    Model *model() { return model_of(knot); }
    ModelKnot *knot;
    InstKnot *q;
    Tran2Data tran{};
};

// td = Ptf pi/180 Tf. With equal steps (e = td/h): c0 = 1 + e + e^2/3,
// c1 = -e - 2e^2/3, c2 = e^2/3; for any steps c0 + c1 + c2 = 1, so a constant
// current passes unchanged. The first point after time zero (no previous
// step, h0 = 0) takes the equal-step values instead of dividing by zero; at
// time zero, with no step, nothing is formed.
TEST(BjtTransient, ExcessPhaseCoefficients)
{
    ExcessPhaseCircuit c;
    const double td = 60 * M_PI / 180 * 1e-9;
    EXPECT_NEAR(c.model()->ExcessTd, td, 1e-15 * td);
    struct Case {
        double h, h0;
        bool equal;
    };
    // At time zero there is no step: the coefficients are left as they were.
    c.model()->ExcessC0 = c.model()->ExcessC1 = c.model()->ExcessC2 = -7;
    c.tran.time = c.tran.step = 0;
    ASSERT_EQ(bjt_table().TimepointSetUp(c.knot, &c.tran), 0);
    EXPECT_EQ(c.model()->ExcessC0, -7);
    EXPECT_EQ(c.model()->ExcessC2, -7);
    for (Case k : {Case{1e-11, 1e-11, true}, Case{1e-11, 0, true}, Case{2e-11, 6e-11, false}, Case{5e-10, 1e-11, false}}) {
        c.tran.time = 1e-9;
        c.tran.step = k.h;
        c.tran.step_hist[1] = k.h0;
        ASSERT_EQ(bjt_table().TimepointSetUp(c.knot, &c.tran), 0);
        const Model *m = c.model();
        ASSERT_TRUE(std::isfinite(m->ExcessC0) && std::isfinite(m->ExcessC1) && std::isfinite(m->ExcessC2)) << k.h0;
        EXPECT_NEAR(m->ExcessC0 + m->ExcessC1 + m->ExcessC2, 1.0, 1e-12 * m->ExcessC0) << k.h0;
        if (k.equal) {
            double e = td / k.h;
            EXPECT_NEAR(m->ExcessC0, 1 + e + e * e / 3, 1e-12 * m->ExcessC0);
            EXPECT_NEAR(m->ExcessC1, -e - 2 * e * e / 3, 1e-12 * m->ExcessC0);
            EXPECT_NEAR(m->ExcessC2, e * e / 3, 1e-12 * m->ExcessC0);
        }
    }
}

// At time zero the history holds the operating point's collector current,
// so the first step with the same current gives it back, with gm and
// dIc/dVbc divided by c0. An accepted point moves the history on by one.
TEST(BjtTransient, ExcessPhaseHistoryStartsAtTheOperatingPoint)
{
    ExcessPhaseCircuit c;
    ASSERT_GT(c.solve_dc(), 0);
    c.tran.x = c.solution.data();
    c.tran.time = 0;
    bjt_table().TimepointUpdate(c.knot, &c.tran);
    Instance *b = instance_of(c.q);
    const double I0 = b->excessPhaseHist[0];
    EXPECT_GT(I0, 1e-6);
    EXPECT_EQ(b->excessPhaseHist[1], I0);
    EXPECT_EQ(b->excessPhaseHist[2], I0);
    c.tran.time = c.tran.step = 1e-11;
    c.tran.step_hist[1] = 0;
    bjt_table().TimepointSetUp(c.knot, &c.tran);
    double Ic = I0, dIc = 2e-9, gm = 4e-3;
    ASSERT_TRUE(excess_phase_current(c.q, b, c.model(), true, &Ic, &dIc, &gm));
    EXPECT_NEAR(Ic, I0, 1e-12 * I0);
    EXPECT_NEAR(gm, 4e-3 / c.model()->ExcessC0, 1e-15);
    EXPECT_NEAR(dIc, 2e-9 / c.model()->ExcessC0, 1e-20);
    // A doubled current enters through 1/c0 only: y = I0 + (2 I0 - I0)/c0.
    Ic = 2 * I0;
    ASSERT_TRUE(excess_phase_current(c.q, b, c.model(), false, &Ic, &dIc, &gm));
    EXPECT_NEAR(Ic, I0 + I0 / c.model()->ExcessC0, 1e-12 * I0);
    EXPECT_EQ(gm, 0.0);
    bjt_table().TimepointUpdate(c.knot, &c.tran);
    EXPECT_EQ(b->excessPhaseHist[0], I0);
    EXPECT_EQ(b->excessPhaseHist[1], Ic);
}

// A zero leading coefficient (no positive step can give one) fails the
// instance with the excess-phase message at error level 5 and leaves the
// process running; the load reports the failure to the time loop.
TEST(BjtTransient, UnusableExcessPhaseCoefficientIsAnErrorOfTheInstance)
{
    ExcessPhaseCircuit c;
    c.model()->ExcessC0 = 0;
    c.model()->ExcessC1 = c.model()->ExcessC2 = 0;
    c.data().ErrorLevel = 0;
    Instance *b = instance_of(c.q);
    b->excessStarted = true;
    b->excessPhaseHist[0] = b->excessPhaseHist[1] = 1e-3;
    double Ic = 1e-3, dIc = 0, gm = 1e-2;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = excess_phase_current(c.q, b, c.model(), true, &Ic, &dIc, &gm);
    std::string said = testing::internal::GetCapturedStdout();
    said += testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_GE(c.data().ErrorLevel, 5);
    EXPECT_NE(said.find("Unexpected thing happened in computing excess phase for device q1."), std::string::npos)
        << said;
    EXPECT_TRUE(std::isfinite(Ic));
}

} // namespace

// Device bypass on a time step, collector at node 1, base at node 2, emitter
// grounded, Vbe = 0.7 V, Vce = 3 V. Unmoved, the second and third loads reuse
// the first. A base step of 1 mV passes the voltage test (1e-3 x 0.7 V + 1 uV)
// but predicts gm dV = Ic/Vt x 1 mV, about 4 % of Ic, past the current
// tolerance, so the device is evaluated; a step of 1 uV is bypassed with the
// first-order currents and charges. The diffusion charge Tf Ic (Tf/h = 10)
// makes the load's second derivative 11 Ic/Vt^2, which bounds the bypass
// error by 11 Ic/(2 Vt^2) dV^2. The PNP mirror takes the same path.
TEST(BjtTransient, BypassReusesTheLastEvaluation)
{
    constexpr double kVt = 1.380658e-23 * 298.15 / 1.60217733e-19;
    struct Case {
        const char *what;
        bool pnp;
        double dVb;
        bool bypassed;
    } cases[] = {
        {"unmoved", false, 0.0, true},
        {"base moved", false, 1e-3, false},
        {"small base step", false, 1e-6, true},
        {"PNP unmoved", true, 0.0, true},
        {"PNP small base step", true, -1e-6, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<double> rhs[2];
        double gm[2] = {};
        const double s = k.pnp ? -1 : 1;
        for (int run = 0; run < 2; ++run) {
            DeviceCircuit c(2);
            c.data().KT_q = kVt;
            std::vector<TestParam> params = {real(1033, "Tf", 1e-9), real(1006, "Vaf", 50)};
            if (k.pnp)
                params.push_back(integer(1002, "PNP", 1));
            ModelKnot *model = c.add_model(&gBJT_Descriptor, "Q", params);
            ASSERT_NE(model, nullptr) << c.error();
            ASSERT_NE(c.add(&gBJT_Descriptor, "q1", {1, 2, 0}, {}, model), nullptr) << c.error();
            c.set_up();
            BypassTran context(c, &gBJT_Descriptor, model, run == 0);
            c.solution[1] = s * 3.0, c.solution[2] = s * 0.7;
            context.load_moved([&] { c.solution[2] += k.dVb; });
            EXPECT_EQ(context.tran.bypassed, run == 0 && k.bypassed ? 2 : run == 0 ? 1 : 0);
            rhs[run] = c.rhs;
            gm[run] = c.at(1, 2).real();
        }
        const double Ic = std::fabs(rhs[1][1]), error = 11 * Ic / (2 * kVt * kVt) * k.dVb * k.dVb;
        EXPECT_GT(Ic, 1e-6) << "the transistor conducts";
        for (int row : {1, 2})
            EXPECT_NEAR(rhs[0][row], rhs[1][row], 1e-18 + 1e-12 * std::fabs(rhs[1][row]) + error) << "row " << row;
        EXPECT_NEAR(gm[0], gm[1], 1e-12 * std::fabs(gm[1]) + 1.01 * 11 * Ic / (kVt * kVt) * std::fabs(k.dVb));
    }
}
