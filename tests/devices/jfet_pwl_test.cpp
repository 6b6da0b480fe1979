// The JFET's piecewise-linear load: the device is its series resistances
// alone, scaled by Area, with nothing of its junctions or channel. And its DC
// load with the series resistances: each internal node sums the channel and
// gate currents, the resistances add theirs.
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

// Drain 1 at 5 V, gate 2 at -1 V, source grounded, the internal drain at
// 4.9 V and source at 0.1 V (Vgs = -1.1 V, Vgd = -5.9 V): saturation with
// Vgst = 0.9 V, so Ids = Area Beta Vgst^2 = 1.62 mA and gm = 2 Area Beta Vgst
// = 3.6 mS; Rd/Area = 25 Ohm carries 4 mA from the drain in, Rs/Area = 10 Ohm
// 10 mA out to ground. The gate junctions (Is Area = 2e-14 A below -10 Vt on
// their tangent line, with the 1e-12 S shunt) carry almost nothing.
TEST(JfetSeriesResistances, DcLoadSumsEachNodesCurrents)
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
    const int Di = j->node[jfet::kDi], Si = j->node[jfet::kSi];
    ASSERT_GT(Di, 2);
    ASSERT_GT(Si, 2);
    c.solution[1] = 5, c.solution[2] = -1, c.solution[(size_t)Di] = 4.9, c.solution[(size_t)Si] = 0.1;
    c.load_dc();
    const double Vt = 1.380658e-23 * 298.15 / 1.60217733e-19, Is = 2e-14;
    auto gate = [&](double V) {
        return Is * (std::exp(-10.0) - 1) + (V + 10 * Vt) * Is * std::exp(-10.0) / Vt + 1e-12 * V;
    };
    const double Igs = gate(-1.1), Igd = gate(-5.9), Ids = 2e-3 * 0.81, gm = 2 * 2e-3 * 0.9;
    const double Ird = 0.04 * (5 - 4.9), Irs = 0.1 * (0.1 - 0);
    EXPECT_NEAR(c.rhs[1], -Ird, 1e-15);
    EXPECT_NEAR(c.rhs[2], -(Igs + Igd), 1e-18);
    EXPECT_NEAR(c.rhs[(size_t)Di], Ird - (Ids - Igd), 1e-15);
    EXPECT_NEAR(c.rhs[(size_t)Si], Ids + Igs - Irs, 1e-15);
    EXPECT_DOUBLE_EQ(c.at(1, 1).real(), 0.04);
    EXPECT_DOUBLE_EQ(c.at(1, Di).real(), -0.04);
    // The source node: the source resistance, gm and the gate-source junction.
    EXPECT_NEAR(c.at(Si, Si).real(), 0.1 + gm, 1e-11);
    EXPECT_NEAR(c.at(Di, 2).real(), gm, 1e-11);
}

} // namespace
