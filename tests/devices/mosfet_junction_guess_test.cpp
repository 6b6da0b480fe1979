// The MOSFET's first-iteration junction guess: each bulk junction starts
// reverse biased by 1 V, written into the node on the far side of the bulk,
// except where that node is the bulk itself (source or drain tied to bulk),
// whose junction voltage is zero whatever the guess.
#include <vector>

#include "admin/load_context.h"
#include "analyses/dc/dc.h"
#include "device_fixture.h"

extern DeviceDescriptor gMOSFETDescriptor;

namespace {

TEST(MosfetJunctionGuess, SourceTiedToBulkKeepsTheBulkNode)
{
    // Nodes: 1 drain, 2 gate, 3 the shared source and bulk; two instances of
    // each polarity share node 3, as a row of inverters shares its supply.
    struct Case {
        bool pmos;
        double bulk, drain; // bulk voltage, and the drain guess Vb -/+ 1 V
    } cases[] = {{true, 3.3, 3.3 - 1.0}, {false, -1.5, -1.5 + 1.0}};
    for (const Case &k : cases) {
        DeviceCircuit c{3};
        std::vector<TestParam> card = {real(1004, "Vto", k.pmos ? -0.7 : 0.7), real(1005, "Kp", 1e-4)};
        if (k.pmos)
            card.push_back(integer(1002, "PMOS", 1));
        ModelKnot *model = c.add_model(&gMOSFETDescriptor, "mm", card);
        ASSERT_NE(model, nullptr) << c.error();
        const std::vector<TestParam> size = {real(1, "Length", 1e-6), real(2, "Width", 1e-5)};
        ASSERT_NE(c.add(&gMOSFETDescriptor, "m1", {1, 2, 3, 3}, size, model), nullptr) << c.error();
        ASSERT_NE(c.add(&gMOSFETDescriptor, "m2", {1, 2, 3, 3}, size, model), nullptr) << c.error();
        c.set_up();
        c.solution[1] = 0.0;
        c.solution[2] = 0.0;
        c.solution[3] = k.bulk;
        dc_state()->limiting_state = 1;
        c.load_dc();
        dc_state()->limiting_state = 0;
        dcPublishLoadContext();
        EXPECT_DOUBLE_EQ(c.solution[3], k.bulk) << (k.pmos ? "PMOS" : "NMOS");
        EXPECT_DOUBLE_EQ(c.solution[1], k.drain) << (k.pmos ? "PMOS" : "NMOS");
    }
}

} // namespace
