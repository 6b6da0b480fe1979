// The transit-delay filter's history across the attempts of a time point:
// a rejected attempt must leave the accepted points' currents in place.
#include <vector>

#include "../device_fixture.h"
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

} // namespace
