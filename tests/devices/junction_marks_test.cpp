// The nonlinear marks of the junction kinds: a DC load marks the rows of the
// nodes on either side of every junction (and of a MOS channel), so that the
// DC analysis, when it limits the Newton update itself, compresses the large
// steps of exactly those rows. The outer node of a series resistance carries
// only a linear element and stays unmarked; so does a node no junction
// touches.
#include <set>
#include <vector>

#include "admin/load_context.h"
#include "analyses/dc/dc.h"
#include "device_fixture.h"

extern DeviceDescriptor gDiodeDescriptor;
extern DeviceDescriptor gJFETDescriptor;
extern DeviceDescriptor gBJT_Descriptor;
extern DeviceDescriptor gMOSFETDescriptor;

namespace {

struct MarkCase {
    const char *name;
    DeviceDescriptor *kind;
    std::vector<TestParam> card;
    std::vector<TestParam> instance;
    std::vector<int> nodes;      // terminals on the netlist nodes 1..3 (0 ground)
    std::set<int> marked;        // netlist nodes a junction or channel sits on
};

TEST(JunctionMarks, DcLoadsMarkTheRowsOfTheirJunctionNodes)
{
    const std::vector<TestParam> mos_size = {real(1, "Length", 1e-6), real(2, "Width", 1e-5)};
    const MarkCase cases[] = {
        {"diode", &gDiodeDescriptor, {}, {}, {1, 2}, {1, 2}},
        {"diode with Rs", &gDiodeDescriptor, {real(1002, "Rs", 5)}, {}, {1, 2}, {2}},
        {"BJT", &gBJT_Descriptor, {}, {}, {1, 2, 3}, {1, 2, 3}},
        {"BJT with Rc, Rb, Re", &gBJT_Descriptor, {real(1020, "Rc", 2), real(1016, "Rb", 50), real(1019, "Re", 1)},
         {}, {1, 2, 3}, {}},
        {"JFET with Rd, Rs", &gJFETDescriptor, {real(1006, "Rd", 10), real(1007, "Rs", 5)}, {}, {1, 2, 3}, {2}},
        {"MOSFET", &gMOSFETDescriptor, {real(1004, "Vto", 0.7)}, mos_size, {1, 2, 3, 0}, {1, 2, 3}},
        {"MOSFET with Rd, Rs", &gMOSFETDescriptor, {real(1004, "Vto", 0.7), real(1009, "Rd", 10), real(1010, "Rs", 5)},
         mos_size, {1, 2, 3, 0}, {2}},
    };
    for (const MarkCase &k : cases) {
        reinit_dc();
        DeviceCircuit c{3};
        ModelKnot *model = c.add_model(k.kind, "m", k.card);
        ASSERT_NE(model, nullptr) << k.name << c.error();
        ASSERT_NE(c.add(k.kind, "x1", k.nodes, k.instance, model), nullptr) << k.name << c.error();
        c.set_up();
        // A forward-biased start, as the Newton iteration may meet.
        for (int node = 1; node <= 3; ++node)
            c.solution[(size_t)node] = 0.3 * node;
        std::vector<int> marks((size_t)c.unknowns + 1, 0);
        dc_state()->nonlinear_marks = marks.data();
        dc_state()->size = c.unknowns;
        c.load_dc();
        for (int node = 1; node <= 3; ++node)
            EXPECT_EQ(marks[(size_t)node], k.marked.count(node) ? 1 : 0) << k.name << " node " << node;
        // Every internal node of these kinds lies on a junction or channel side.
        for (int node = 4; node <= c.unknowns; ++node)
            EXPECT_EQ(marks[(size_t)node], 1) << k.name << " internal node " << node;
        EXPECT_EQ(marks[0], 0) << k.name;
        dc_state()->nonlinear_marks = nullptr;
        dc_state()->size = 0;
        dcPublishLoadContext();
    }
}

// Marks reach the loads only for the circuit the DC vectors were made for: a
// table of another size is never handed out.
TEST(JunctionMarks, ATableOfAnotherCircuitIsNotPublished)
{
    reinit_dc();
    DeviceCircuit c{2};
    ModelKnot *model = c.add_model(&gDiodeDescriptor, "m", {});
    ASSERT_NE(c.add(&gDiodeDescriptor, "d1", {1, 2}, {}, model), nullptr) << c.error();
    c.set_up();
    std::vector<int> marks(2, 0);
    dc_state()->nonlinear_marks = marks.data();
    dc_state()->size = 1;
    dcPublishLoadContext();
    EXPECT_EQ(load_context()->nonlinear_marks, nullptr);
    dc_state()->size = c.unknowns;
    dcPublishLoadContext();
    EXPECT_EQ(load_context()->nonlinear_marks, marks.data());
    dc_state()->nonlinear_marks = nullptr;
    dc_state()->size = 0;
    dcPublishLoadContext();
}

} // namespace
