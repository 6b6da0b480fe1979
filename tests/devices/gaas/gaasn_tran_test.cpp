// The GaAs MESFET in the transient, on a hand-made transient context.
//
// The series leads: the gate lead Rg with its inductance Lg is 1/(R + sL) of
// the voltage across it. At the first point the lead carries its resistive
// current; at the next, with that voltage ramped from 0 to V over the step
// h, the lead's current is the R-L ramp response
//   i(h) = (V/R) [1 - (L/(R h)) (1 - exp(-R h/L))]
// and its conductance the slope of that current in the voltage at the end
// of the step, i(h)/V. Without Lg the lead stays the resistor V/R. The
// outer gate node carries the lead alone, so its row shows the lead's
// current and conductance as they are.
//
// The Bessel transit delay: its coefficients per step, and its history
// across a rejected attempt of a time point.
#include <cmath>
#include <vector>

#include "../device_fixture.h"
#include "devices/gaas/gaasn.h"
#include "tran/tran.h"

namespace {

// One MESFET, drain 1, gate 2, source grounded, of a model card, with the
// transient's state arrays.
struct TranCircuit {
    static constexpr int kStates = 16;
    DeviceCircuit c{2};
    ModelKnot *model = nullptr;
    InstKnot *fet = nullptr;
    const TranDescriptor *table = nullptr;
    Tran2Data tran{};
    std::vector<std::vector<double>> q = std::vector<std::vector<double>>(kTranHistory, std::vector<double>(kStates));
    std::vector<std::vector<double>> v = std::vector<std::vector<double>>(kTranHistory, std::vector<double>(kStates));
    std::vector<double> iq0 = std::vector<double>(kStates), iq1 = std::vector<double>(kStates),
                        dv0 = std::vector<double>(kStates), dv1 = std::vector<double>(kStates);
    std::vector<double> rc_y0 = std::vector<double>(kStates), rc_y1 = std::vector<double>(kStates),
                        rc_u0 = std::vector<double>(kStates), rc_u1 = std::vector<double>(kStates);

    explicit TranCircuit(std::vector<TestParam> card)
    {
        model = c.add_model(&gGaAsNDescriptor, "gm", std::move(card));
        EXPECT_EQ(c.error(), "");
        fet = c.add(&gGaAsNDescriptor, "f1", {1, 2, 0}, {}, model);
        EXPECT_NE(fet, nullptr) << c.error();
        c.set_up();
        table = static_cast<const TranDescriptor *>(gGaAsNDescriptor.analysisTable->TransientTable);
        for (int k = 0; k < kTranHistory; ++k)
            tran.q[k] = q[(size_t)k].data(), tran.v[k] = v[(size_t)k].data();
        tran.iq0 = iq0.data(), tran.iq1 = iq1.data(), tran.dv0 = dv0.data(), tran.dv1 = dv1.data();
        tran.rc_y0 = rc_y0.data(), tran.rc_y1 = rc_y1.data(), tran.rc_u0 = rc_u0.data(), tran.rc_u1 = rc_u1.data();
        tran.x = c.solution.data();
        tran.rhs = c.rhs.data();
        tran.abs_rhs = c.scale.data();
        tran.order = 1;
        tran.load_matrix = 1;
        EXPECT_EQ(table->SetUp(c.anchor(&gGaAsNDescriptor), &tran), 0);
        EXPECT_LE(tran.n_rc_states, kStates);
        EXPECT_LE(tran.n_charge_states, kStates);
    }
    const gaasn::GaAsN_InstData *instance() const
    {
        return static_cast<const gaasn::GaAsN_InstData *>(fet->instance_data);
    }
    int inner_gate() const { return instance()->node[gaasn::Node::GatePrime]; }
};

// Rg = 50 Ohm with Lg.
struct LeadCircuit : TranCircuit {
    explicit LeadCircuit(double Lg)
        : TranCircuit({real(1064, "Vto", -2), real(1065, "Beta", 1e-2), real(1012, "Rg", 50), real(1015, "Lg", Lg)})
    {
    }
    // One load at `time` (the step from 0) with the inner gate at -1 V and
    // the outer gate at -1 - V.
    void load(double time, double V)
    {
        tran.time = tran.step = tran.step_hist[0] = time;
        if (time > 0)
            compute_integration_coef(&tran);
        std::fill(c.solution.begin(), c.solution.end(), 0.0);
        c.solution[(size_t)inner_gate()] = -1.0;
        c.solution[2] = -1.0 - V;
        spClear(c.data().Matrix);
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        std::fill(c.scale.begin(), c.scale.end(), 0.0);
        ASSERT_EQ(table->Load(c.anchor(&gGaAsNDescriptor), &tran), 0);
    }
};

TEST(GaAsNTransient, GateLeadIsItsSeriesRL)
{
    constexpr double R = 50, V = 0.8, h = 1e-11;
    struct Case {
        double L, current; // the lead's current at h
    };
    const double L = 1e-9, x = R * h / L;
    const Case cases[] = {{L, V / R * (1 - (1 - std::exp(-x)) / x)}, {0.0, V / R}};
    for (const Case &k : cases) {
        LeadCircuit lead(k.L);
        EXPECT_EQ(lead.tran.n_rc_states, k.L != 0 ? 1 : 0) << k.L;
        // The first point at 0 V across the lead: no current.
        lead.load(0, 0);
        EXPECT_EQ(lead.c.rhs[2], 0.0) << k.L;
        EXPECT_NEAR(lead.c.at(2, 2).real(), 1 / R, 1e-15) << k.L;
        // The current flows from the inner to the outer gate: into the
        // outer gate's row, out of the inner's.
        lead.load(h, V);
        EXPECT_NEAR(lead.c.rhs[2], k.current, 1e-12 * k.current) << k.L;
        EXPECT_NEAR(lead.c.scale[2], k.current, 1e-12 * k.current) << k.L;
        EXPECT_NEAR(lead.c.at(2, 2).real(), k.current / V, 1e-12 * k.current / V) << k.L;
        EXPECT_NEAR(lead.c.at(2, lead.inner_gate()).real(), -k.current / V, 1e-12 * k.current / V) << k.L;
    }
    // The ramp response lies below the resistor's current: the inductance
    // holds the lead back.
    EXPECT_LT(cases[0].current, 0.3 * cases[1].current);
}

// The Bessel delay of the drain current, y + tau y' + (tau^2/3) y'' = Ids,
// in backward differences over the step h after the step p:
//   y'  ~ (y0 - y1)/h,  y'' ~ 2/(h + p) [(y0 - y1)/h - (y1 - y2)/p],
// so with equal steps (r = tau/h) the coefficients of y0, y1 and y2 are
// 1 + r + r^2/3, -r - 2r^2/3 and r^2/3. For any steps they sum to 1 (a
// constant current passes unchanged). The first step after time zero has
// no previous step and takes p = h; at time zero nothing is formed.
TEST(GaAsNTransient, BesselDelayCoefficientsOfTheStep)
{
    const double tau = 10e-12;
    DeviceCircuit c(2);
    ModelKnot *model = c.add_model(&gGaAsNDescriptor, "gm",
                                   {real(1064, "Vto", -2), real(1065, "Beta", 1e-2), real(1047, "Tau", tau),
                                    integer(1045, "Taumdl", 1)});
    ASSERT_EQ(c.error(), "");
    ASSERT_NE(c.add(&gGaAsNDescriptor, "f1", {1, 2, 0}, {}, model), nullptr) << c.error();
    c.set_up();
    const auto *table = static_cast<const TranDescriptor *>(gGaAsNDescriptor.analysisTable->TransientTable);
    ASSERT_NE(table->TimepointSetUp, nullptr);
    auto *m = static_cast<gaasn::GaAsN_ModelData *>(model->model_data);
    Tran2Data tran{};
    m->DelayA0 = m->DelayA1 = m->DelayA2 = -7;
    ASSERT_EQ(table->TimepointSetUp(model, &tran), 0);
    EXPECT_EQ(m->DelayA0, -7);
    EXPECT_EQ(m->DelayA2, -7);
    struct Case {
        double h, p;
    };
    for (Case k : {Case{1e-12, 1e-12}, Case{4e-12, 0}, Case{2e-12, 5e-12}, Case{3e-11, 1e-13}}) {
        tran.time = 1e-9;
        tran.step = tran.step_hist[0] = k.h;
        tran.step_hist[1] = k.p;
        ASSERT_EQ(table->TimepointSetUp(model, &tran), 0);
        const double a0 = m->DelayA0, a1 = m->DelayA1, a2 = m->DelayA2;
        EXPECT_NEAR(a0 + a1 + a2, 1.0, 1e-12 * a0) << k.h << " " << k.p;
        if (k.p == 0 || k.p == k.h) {
            const double r = tau / k.h;
            EXPECT_NEAR(a0, 1 + r + r * r / 3, 1e-12 * a0) << k.h;
            EXPECT_NEAR(a1, -r - 2 * r * r / 3, 1e-12 * a0) << k.h;
            EXPECT_NEAR(a2, r * r / 3, 1e-12 * a0) << k.h;
        }
    }
}

// A quadratic channel (Curtice with Lambda = 0: Ids = Beta (Vgs - Vto)^2
// tanh(Alpha Vds)) at Vds = 3 V behind the Bessel delay, Tau = 20 ps. Time
// zero at Vgs = -1.5 V starts the history at rest, y0 = y1 = y2 = I0; the
// gate then steps to -1 V (I1). From rest the first step h gives
//   y = I0 + (I1 - I0)/c0,  c0 = 1 + r + r^2/3,  r = tau/h,
// the coefficients summing to 1. An attempt over 5 ps that the step control
// rejects must leave the retry over 1 ps at exactly that value, as though
// it had never been tried. Once the retry is accepted its current is the
// history of the next step: over a second 1 ps (p = h) the filter gives
//   y(2h) = (I1 + (r + 2r^2/3) y(h) - (r^2/3) I0)/c0.
TEST(GaAsNTransient, RejectedAttemptLeavesTheBesselHistory)
{
    const double tau = 20e-12, Vto = -2, Beta = 1e-2, Vd = 3;
    TranCircuit fet({integer(1003, "Idsmod", 1), real(1064, "Vto", Vto), real(1065, "Beta", Beta),
                     real(1066, "Lambda", 0), real(1067, "Alpha", 2), real(1047, "Tau", tau),
                     integer(1045, "Taumdl", 1)});
    ASSERT_NE(fet.table->TimepointSetUp, nullptr);
    const int branch = fet.instance()->node[gaasn::Node::Branch];
    ASSERT_GT(branch, 2);
    auto channel = [&](double Vg) { return Beta * (Vg - Vto) * (Vg - Vto) * std::tanh(2 * Vd); };
    const double I0 = channel(-1.5), I1 = channel(-1.0);
    ModelKnot *anchor = fet.c.anchor(&gGaAsNDescriptor);
    // One attempt at `time` over the step h after the accepted step p, the
    // branch's own unknown at zero, so that its row carries the delayed
    // current alone.
    auto attempt = [&](double time, double h, double p, double Vg) {
        Tran2Data &tran = fet.tran;
        tran.time = time;
        tran.step = tran.step_hist[0] = h;
        tran.step_hist[1] = p;
        EXPECT_EQ(fet.table->TimepointSetUp(anchor, &tran), 0);
        if (time > 0)
            compute_integration_coef(&tran);
        std::fill(fet.c.solution.begin(), fet.c.solution.end(), 0.0);
        fet.c.solution[1] = Vd;
        fet.c.solution[2] = Vg;
        spClear(fet.c.data().Matrix);
        std::fill(fet.c.rhs.begin(), fet.c.rhs.end(), 0.0);
        std::fill(fet.c.scale.begin(), fet.c.scale.end(), 0.0);
        EXPECT_EQ(fet.table->Load(anchor, &tran), 0);
        return -fet.c.rhs[(size_t)branch];
    };
    auto accept = [&] {
        if (fet.table->TimepointUpdate) {
            EXPECT_EQ(fet.table->TimepointUpdate(anchor, &fet.tran), 0);
        }
    };
    EXPECT_NEAR(attempt(0, 0, 0, -1.5), I0, 1e-12 * I0);
    accept();
    const double h = 1e-12, r = tau / h, c0 = 1 + r + r * r / 3;
    const double first = I0 + (I1 - I0) / c0;
    const double rejected = attempt(5e-12, 5e-12, 0, -1.0);
    EXPECT_GT(rejected, first);
    EXPECT_NEAR(attempt(h, h, 0, -1.0), first, 1e-12 * I1);
    // A second rejection of the same point changes nothing either.
    attempt(3e-12, 3e-12, 0, -1.0);
    EXPECT_NEAR(attempt(h, h, 0, -1.0), first, 1e-12 * I1);
    accept();
    const double second = (I1 + (r + 2 * r * r / 3) * first - (r * r / 3) * I0) / c0;
    EXPECT_NEAR(attempt(2 * h, h, h, -1.0), second, 1e-12 * I1);
    EXPECT_GT(second, first);
}

} // namespace
