// The MOSFET's first-iteration junction guess: each bulk junction starts
// reverse biased by 1 V, written into the node on the far side of the bulk,
// except where that node is the bulk itself (source or drain tied to bulk),
// whose junction voltage is zero whatever the guess. And the DC load's
// limiting of a junction step in each mode of the Newton iterations.
#include <cmath>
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

// A bulk-drain junction stepped from 0 to 2 V forward between two loads:
// mode 2 limits it against the last iterate to Vt ln(2 V / Vt) (the step
// from a junction at rest, above the critical voltage of Is = 1e-14 A,
// about 0.73 V) and writes the drain back; modes 0 (no limiting) and 3 (a
// solve going on from a solution) leave the solution alone. Each polarity:
// the N-type's bulk rises by 2 V, the P-type's drain.
TEST(MosfetDcLimiting, AJunctionStepIsLimitedInModeTwoAlone)
{
    const double Vt = 298.15 * 1.380658e-23 / 1.60217733e-19;
    const double limited = Vt * std::log(2.0 / Vt);
    for (bool pmos : {false, true})
        for (int mode : {0, 2, 3}) {
            SCOPED_TRACE(std::string(pmos ? "PMOS" : "NMOS") + " mode " + std::to_string(mode));
            // Nodes: 1 drain, 2 gate, 3 the shared source and bulk.
            DeviceCircuit c{3};
            std::vector<TestParam> card = {real(1004, "Vto", pmos ? -0.7 : 0.7), real(1005, "Kp", 1e-4)};
            if (pmos)
                card.push_back(integer(1002, "PMOS", 1));
            ModelKnot *model = c.add_model(&gMOSFETDescriptor, "mm", card);
            ASSERT_NE(model, nullptr) << c.error();
            const std::vector<TestParam> size = {real(1, "Length", 1e-6), real(2, "Width", 1e-5)};
            ASSERT_NE(c.add(&gMOSFETDescriptor, "m1", {1, 2, 3, 3}, size, model), nullptr) << c.error();
            c.set_up();
            // The junction at rest: a load that keeps it without limiting.
            std::fill(c.solution.begin(), c.solution.end(), 0.0);
            dc_state()->limiting_state = 3;
            c.load_dc();
            c.solution[pmos ? 1 : 3] = 2.0;
            dc_state()->limiting_state = mode;
            c.load_dc();
            dc_state()->limiting_state = 0;
            dcPublishLoadContext();
            const double drain = mode == 2 ? (pmos ? limited : 2.0 - limited) : (pmos ? 2.0 : 0.0);
            EXPECT_NEAR(c.solution[1], drain, 1e-12);
            EXPECT_EQ(c.solution[3], pmos ? 0.0 : 2.0);
        }
}

} // namespace
