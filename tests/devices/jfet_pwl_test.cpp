// The JFET's piecewise-linear load: the device is its series resistances
// alone, scaled by Area, with nothing of its junctions or channel.
#include <cmath>
#include <vector>

#include "device_fixture.h"
#include "devices/junction/jfet.h"

namespace {

// Drain 1, gate 2, source grounded; Rd = 50 and Rs = 20 Ohm at Area 2 give
// 0.04 S from the drain to its internal node and 0.1 S from the internal
// source node to ground. The junctions and the channel stamp nothing, and
// the right-hand side stays empty, whatever the bias.
TEST(JfetPiecewiseLinear, SeriesResistancesAlone)
{
    DeviceCircuit c(2);
    ModelKnot *model = c.add_model(&gJFETDescriptor, "jm",
                                   {real(1003, "Vto", -2), real(1004, "Beta", 1e-3), real(1006, "Rd", 50),
                                    real(1007, "Rs", 20)});
    ASSERT_NE(model, nullptr) << c.error();
    InstKnot *jfet = c.add(&gJFETDescriptor, "j1", {1, 2, 0}, {real(1, "Area", 2)}, model);
    ASSERT_NE(jfet, nullptr) << c.error();
    c.set_up();
    const auto *j = static_cast<const jfet::JfetInstance *>(jfet->instance_data);
    ASSERT_GT(j->node[jfet::kDi], 2);
    ASSERT_GT(j->node[jfet::kSi], 2);
    // Forward-biased gate and a channel in saturation.
    const int Di = j->node[jfet::kDi], Si = j->node[jfet::kSi];
    c.solution[1] = 5, c.solution[2] = 0.5, c.solution[(size_t)Di] = 4.9, c.solution[(size_t)Si] = 0.1;
    spClear(c.data().Matrix);
    std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
    EXPECT_EQ(gJFETDescriptor.analysisTable->PWL_Load(c.anchor(&gJFETDescriptor)), 0);
    EXPECT_DOUBLE_EQ(c.at(1, 1).real(), 0.04);
    EXPECT_DOUBLE_EQ(c.at(1, Di).real(), -0.04);
    EXPECT_DOUBLE_EQ(c.at(Di, Di).real(), 0.04);
    EXPECT_DOUBLE_EQ(c.at(Si, Si).real(), 0.1);
    for (int col : {1, 2, Di, Si})
        EXPECT_EQ(c.at(2, col).real(), 0.0) << col;
    EXPECT_EQ(c.at(Di, Si).real(), 0.0);
    EXPECT_EQ(c.at(Di, 2).real(), 0.0);
    for (double value : c.rhs)
        EXPECT_EQ(value, 0.0);
}

} // namespace
