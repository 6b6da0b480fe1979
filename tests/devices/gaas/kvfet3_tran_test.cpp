// The transit-delay filter's history across the attempts of a time point:
// a rejected attempt must leave the accepted points' currents in place. The
// Newton-step limiting of the transient's first point and of a time step.
#include <vector>

#include "../device_fixture.h"
#include "../tran_bypass_fixture.h"
#include "admin/load_context.h"
#include "analyses/dc/dc.h"
#include "devices/gaas/kvfet3.h"
#include "tran/tran.h"

namespace {

TEST(KVFET3Tran, DelayHistoryMovesOnlyAtAnAcceptedPoint)
{
    DeviceCircuit c(2);
    ModelKnot *model = c.add_model(&gKVFET3_Descriptor, "fm", {real(1016, "Tau", 5e-12)});
    InstKnot *fet = c.add(&gKVFET3_Descriptor, "f1", {1, 2, 0}, {}, model);
    c.set_up();
    auto *d = static_cast<kvfet3::KVFET3_InstData *>(fet->instance_data);
    const auto *table = static_cast<const TranDescriptor *>(gKVFET3_Descriptor.analysisTable->TransientTable);
    ASSERT_NE(table, nullptr);
    Tran2Data tran{};
    tran.time = 1e-9;
    tran.step = 1e-11;
    tran.step_hist[1] = 1e-11;
    const double oldest = 1.0, previous = 2.0, attempt = 3.0;
    d->IdsHist[0] = oldest, d->IdsHist[1] = previous, d->IdsHist[2] = attempt;
    // Two attempts of the same point (the first rejected): the coefficients
    // are formed anew, the accepted history stays.
    for (int k = 0; k < 2; ++k) {
        if (table->TimepointSetUp) {
            ASSERT_EQ(table->TimepointSetUp(c.anchor(&gKVFET3_Descriptor), &tran), 0);
        }
        EXPECT_EQ(d->IdsHist[0], oldest) << k;
        EXPECT_EQ(d->IdsHist[1], previous) << k;
    }
    const auto *m = static_cast<const kvfet3::KVFET3_ModelData *>(model->model_data);
    EXPECT_GT(m->DelayA0, 1.0);
    // Accepted: the history moves on by one.
    ASSERT_NE(table->TimepointUpdate, nullptr);
    ASSERT_EQ(table->TimepointUpdate(c.anchor(&gKVFET3_Descriptor), &tran), 0);
    EXPECT_EQ(d->IdsHist[0], previous);
    EXPECT_EQ(d->IdsHist[1], attempt);
}

// The first point of a transient limits as the DC iteration it belongs to:
// with the load context's mode 1 the inner source starts 0.5 V above the gate
// (Vgs = -0.5 V) and the inner drain 1 V above it. A time step limits only
// against the previous iteration, whatever the context's mode: the inner
// drain stays where it is, and the gate junction's step from its last
// Vgs = -0.5 V towards 0.15 V is shortened (Vgs between the two, the inner
// source between 0.05 V and the 0.7 V of mode 1).
TEST(KVFET3Tran, FirstPointLimitsAsDcTimeStepsAgainstThePrevious)
{
    DeviceCircuit c(2);
    ModelKnot *model = c.add_model(&gKVFET3_Descriptor, "fm", {real(1042, "Rd", 2.0), real(1043, "Rs", 1.0)});
    InstKnot *fet = c.add(&gKVFET3_Descriptor, "f1", {1, 2, 0}, {}, model);
    ASSERT_NE(fet, nullptr);
    c.set_up();
    auto *d = static_cast<kvfet3::KVFET3_InstData *>(fet->instance_data);
    const int D = d->node[kvfet3::Node::DrainPrime], S = d->node[kvfet3::Node::SourcePrime];
    ASSERT_GT(D, 2);
    ASSERT_GT(S, 2);
    BypassTran run(c, &gKVFET3_Descriptor, c.anchor(&gKVFET3_Descriptor), false);
    std::vector<double> y0(4), y1(4), u0(4), u1(4);
    run.tran.rc_y0 = y0.data(), run.tran.rc_y1 = y1.data(), run.tran.rc_u0 = u0.data(), run.tran.rc_u1 = u1.data();
    const double Vg = 0.2;
    auto place = [&] {
        c.solution[1] = 3.0, c.solution[2] = Vg, c.solution[(size_t)D] = 2.9, c.solution[(size_t)S] = 0.05;
    };
    dc_state()->limiting_state = 1;
    dcPublishLoadContext();
    ASSERT_EQ(load_context()->limiting_mode, 1);
    run.tran.time = 0.0;
    place();
    run.load(1);
    EXPECT_DOUBLE_EQ(c.solution[(size_t)S], Vg + 0.5);
    EXPECT_DOUBLE_EQ(c.solution[(size_t)D], Vg + 1.0);
    run.tran.time = 1e-9;
    place();
    run.load(1);
    EXPECT_GT(c.solution[(size_t)S], 0.05 + 1e-6);
    EXPECT_LT(c.solution[(size_t)S], Vg + 0.5 - 1e-6);
    EXPECT_EQ(c.solution[(size_t)D], 2.9);
    dc_state()->limiting_state = 0;
    dcPublishLoadContext();
}

} // namespace

