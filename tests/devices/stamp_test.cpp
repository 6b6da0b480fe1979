// Each kind stamped into a small matrix and compared, entry by entry, with the
// modified-nodal-analysis stamp derived by hand.
#include <cmath>
#include <functional>

#include "device_fixture.h"
#include "utils/record_pools.h"

namespace {

struct Entry {
    int row, col;
    cplx value;
};

struct StampCase {
    const char *name;
    int nodes;
    std::function<void(DeviceCircuit &)> build;
    std::vector<double> solution; // entries 1.. of the DC solution
    std::vector<Entry> matrix;    // every nonzero entry expected
    std::vector<double> rhs;      // entries 1.. expected
};

void expect_stamp(DeviceCircuit &c, const std::vector<Entry> &expected, const char *name)
{
    auto a = c.dense();
    for (int r = 1; r <= c.unknowns; ++r)
        for (int col = 1; col <= c.unknowns; ++col) {
            cplx want = 0;
            for (const Entry &e : expected)
                if (e.row == r && e.col == col)
                    want += e.value;
            EXPECT_NEAR(a[(size_t)r][(size_t)col].real(), want.real(), 1e-12 * (1 + std::abs(want)))
                << name << " entry (" << r << "," << col << ")";
            EXPECT_NEAR(a[(size_t)r][(size_t)col].imag(), want.imag(), 1e-12 * (1 + std::abs(want)))
                << name << " entry (" << r << "," << col << ")";
        }
}

double G(double R) { return 1 / R; }

const double kV1 = 0.7, kV2 = -0.2, kI3 = 0.01;

std::vector<StampCase> dc_cases()
{
    std::vector<StampCase> cases;
    // Conductance form: I = G·(V1 − V2) out of node 1 into node 2.
    cases.push_back({"resistor", 2,
                     [](DeviceCircuit &c) { c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 50)}); },
                     {kV1, kV2},
                     {{1, 1, G(50)}, {2, 2, G(50)}, {1, 2, -G(50)}, {2, 1, -G(50)}},
                     {-G(50) * (kV1 - kV2), G(50) * (kV1 - kV2)}});
    // TC1 = 0.001 with Temp 100 K above Tnom scales R by 1.1.
    cases.push_back({"resistor TC1", 2,
                     [](DeviceCircuit &c) {
                         c.add(&gResistorDescriptor, "R1", {1, 0},
                               {real(1, "R", 100), real(4, "TC1", 1e-3), real(2, "Temp", 125),
                                real(3, "Tnom", 25)});
                     },
                     {kV1, kV2},
                     {{1, 1, G(110)}},
                     {-G(110) * kV1, 0}});
    // Second-order coefficient: 1 + TC2·dT² with dT = 10 K.
    cases.push_back({"resistor TC2", 2,
                     [](DeviceCircuit &c) {
                         c.add(&gResistorDescriptor, "R1", {0, 2},
                               {real(1, "R", 10), real(5, "TC2", 0.01), real(2, "Temp", 35)});
                     },
                     {kV1, kV2},
                     {{2, 2, G(20)}},
                     {0, G(20) * (0 - kV2)}});
    // Exactly MinNodalR stays a conductance (strict test).
    cases.push_back({"resistor at MinNodalR", 2,
                     [](DeviceCircuit &c) { c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 0.01)}); },
                     {kV1, kV2},
                     {{1, 1, 100.0}, {2, 2, 100.0}, {1, 2, -100.0}, {2, 1, -100.0}},
                     {-100 * (kV1 - kV2), 100 * (kV1 - kV2)}});
    // Below MinNodalR: branch row 3, V1 − V2 − R·I = 0.
    cases.push_back({"resistor branch form", 2,
                     [](DeviceCircuit &c) { c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 0.005)}); },
                     {kV1, kV2, kI3},
                     {{3, 1, 1.0}, {1, 3, 1.0}, {3, 2, -1.0}, {2, 3, -1.0}, {3, 3, -0.005}},
                     {-kI3, kI3, 0.005 * kI3 - (kV1 - kV2)}});
    // Sheet resistor: Rsh·(L − 2·Narrow)/(W − 2·Narrow) = 100·9 = 900, plus R = 50.
    cases.push_back({"sheet resistor", 2,
                     [](DeviceCircuit &c) {
                         ModelKnot *m = c.add_model(&gResistorWithModelDescriptor, "sheet",
                                                    {real(1002, "Rsh", 100), real(1003, "Length", 10e-6),
                                                     real(1004, "Width", 2e-6), real(1005, "Narrow", 0.5e-6)});
                         c.add(&gResistorWithModelDescriptor, "R1", {1, 2}, {real(1, "R", 50)}, m);
                     },
                     {kV1, kV2},
                     {{1, 1, G(950)}, {2, 2, G(950)}, {1, 2, -G(950)}, {2, 1, -G(950)}},
                     {-G(950) * (kV1 - kV2), G(950) * (kV1 - kV2)}});
    // Inductor at DC: its series resistance in the branch equation.
    cases.push_back({"inductor", 2,
                     [](DeviceCircuit &c) {
                         c.add(&gInductorDescriptor, "L1", {1, 2}, {real(1, "L", 1e-9), real(2, "R", 2)});
                     },
                     {kV1, kV2, kI3},
                     {{3, 1, 1.0}, {1, 3, 1.0}, {3, 2, -1.0}, {2, 3, -1.0}, {3, 3, -2.0}},
                     {-kI3, kI3, 2 * kI3 - (kV1 - kV2)}});
    // Voltage source: V1 − V2 = Vdc, current x[3] entering at p.
    cases.push_back({"voltage source", 2,
                     [](DeviceCircuit &c) { c.add(&gVoltageSourceDescriptor, "V1", {1, 2}, {real(1, "Vdc", 1.5)}); },
                     {kV1, kV2, kI3},
                     {{3, 1, 1.0}, {1, 3, 1.0}, {3, 2, -1.0}, {2, 3, -1.0}},
                     {-kI3, kI3, 1.5 - kV1 + kV2}});
    // A DC tone V[0] counts in the DC value at twice its stored half value.
    cases.push_back({"voltage source with DC tone", 1,
                     [](DeviceCircuit &c) {
                         c.add(&gVoltageSourceDescriptor, "V1", {1, 0},
                               {real(1, "Vdc", 1), real(5, "V", 2, {0}), real(5, "V", 3, {1})});
                     },
                     {kV1, kI3},
                     {{2, 1, 1.0}, {1, 2, 1.0}},
                     {-kI3, 3 - kV1}});
    // Current source: 1 mA from sink (ground) into source (node 1).
    cases.push_back({"current source", 1,
                     [](DeviceCircuit &c) { c.add(&gCurrentSourceDescriptor, "I1", {0, 1}, {real(1, "Idc", 1e-3)}); },
                     {kV1},
                     {},
                     {1e-3}});
    // Harmonic array: element 0 is the DC term, at twice its half value.
    cases.push_back({"current source harmonic array", 2,
                     [](DeviceCircuit &c) {
                         c.add(&gCurrentSourceDescriptor, "I1", {1, 2},
                               {real(1, "Idc", 1e-3), real_array(9, "HarmList", {2e-3, 1, 1})});
                     },
                     {kV1, kV2},
                     {},
                     {-3e-3, 3e-3}});
    // Short with gain 2: sink loses I, source gains 2·I; V(sink) = V(source).
    cases.push_back({"short with gain", 2,
                     [](DeviceCircuit &c) { c.add(&gSHORT_Descriptor, "S1", {1, 2}, {real(5, "Gain", 2)}); },
                     {kV1, kV2, kI3},
                     {{3, 1, 1.0}, {1, 3, 1.0}, {3, 2, -1.0}, {2, 3, -2.0}},
                     {-kI3, 2 * kI3, -(kV1 - kV2)}});
    // DC block: open at DC, the branch equation is I = 0.
    cases.push_back({"DC block", 2,
                     [](DeviceCircuit &c) { c.add(&gSHORT_Descriptor, "S1", {1, 2}, {real(1, "Mode", 0.5)}); },
                     {kV1, kV2, kI3},
                     {{1, 3, 1.0}, {2, 3, -1.0}, {3, 3, 1.0}},
                     {-kI3, kI3, -kI3}});
    // DC feed: a short at DC.
    cases.push_back({"DC feed", 2,
                     [](DeviceCircuit &c) { c.add(&gSHORT_Descriptor, "S1", {1, 2}, {integer(1, "Mode", -3)}); },
                     {kV1, kV2, kI3},
                     {{3, 1, 1.0}, {1, 3, 1.0}, {3, 2, -1.0}, {2, 3, -1.0}},
                     {-kI3, kI3, -(kV1 - kV2)}});
    return cases;
}

TEST(DeviceStamps, DC_LoadsMatchHandStamps)
{
    for (const StampCase &k : dc_cases()) {
        DeviceCircuit c(k.nodes);
        k.build(c);
        c.set_up();
        ASSERT_EQ(c.unknowns, (int)k.solution.size()) << k.name;
        for (size_t i = 0; i < k.solution.size(); ++i)
            c.solution[i + 1] = k.solution[i];
        c.load_dc();
        expect_stamp(c, k.matrix, k.name);
        for (size_t i = 0; i < k.rhs.size(); ++i)
            EXPECT_NEAR(c.rhs[i + 1], k.rhs[i], 1e-15) << k.name << " rhs " << i + 1;
    }
}

// A resistor's load reads the nodes its record took at set-up: set up again
// on renumbered nodes (node 1 now ground, node 2 its positive end), it
// stamps G at (2,2) alone and draws G·V2 out of node 2.
TEST(DeviceStamps, ResistorSetUpAgainOnOtherNodesLoadsTheNewNodes)
{
    DeviceCircuit c(2);
    InstKnot *r = c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 50)});
    ASSERT_NE(r, nullptr);
    c.set_up();
    r->nodes[0] = 2;
    r->nodes[1] = 0;
    gResistorDescriptor.SetUp(c.anchor(&gResistorDescriptor));
    c.solution[1] = kV1;
    c.solution[2] = kV2;
    c.load_dc();
    expect_stamp(c, {{2, 2, G(50)}}, "renumbered resistor");
    EXPECT_EQ(c.rhs[1], 0.0);
    EXPECT_NEAR(c.rhs[2], -G(50) * kV2, 1e-15);
}

// Resistor and inductor records come from the set-up records' shared block
// manager: each instance holds one record there (a shorted resistor none),
// the records stamp as the hand stamp says, and the circuit's end gives every
// record back to that manager (not to the allocator, which would refuse it).
TEST(DeviceStamps, ResistorAndInductorRecordsGoBackToTheSharedManager)
{
    long before = record_count();
    {
        DeviceCircuit c(2);
        ASSERT_NE(c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 50)}), nullptr);
        ASSERT_NE(c.add(&gInductorDescriptor, "L1", {1, 0}, {real(1, "L", 1e-9)}), nullptr);
        // The fixture's knots are its own; the shorted resistor makes no record.
        EXPECT_EQ(c.add(&gResistorDescriptor, "R2", {2, 2}, {real(1, "R", 10)}), nullptr);
        EXPECT_EQ(record_count() - before, 2);
        c.set_up();
        c.solution[1] = kV1;
        c.solution[2] = kV2;
        c.load_dc();
        // 50 ohm between 1 and 2; the inductor a branch with no series resistance.
        expect_stamp(c, {{1, 1, G(50)}, {2, 2, G(50)}, {1, 2, -G(50)}, {2, 1, -G(50)}, {1, 3, 1}, {3, 1, 1}},
                     "pooled records");
    }
    EXPECT_EQ(record_count(), before);
}

TEST(DeviceStamps, DC_SourceLevelScalesSourcesOnly)
{
    // A 1 V source on node 1 at dcSourceLevel 0.5 forces V(1) = 0.5 through a
    // 1 kOhm load; the resistor is not scaled.
    DeviceCircuit c(1);
    c.source_level = 0.5;
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 1)});
    c.add(&gResistorDescriptor, "R1", {1, 0}, {real(1, "R", 1000)});
    c.set_up();
    EXPECT_GT(c.solve_dc(), 0);
    EXPECT_NEAR(c.solution[1], 0.5, 1e-12);
    EXPECT_NEAR(c.solution[2], -0.5e-3, 1e-15); // the current enters the source at p
}

TEST(DeviceStamps, AC_LoadsMatchHandStamps)
{
    const double w = 2e9;
    DeviceCircuit c(4);
    c.add(&gInductorDescriptor, "L1", {1, 0}, {real(1, "L", 1e-6), real(2, "R", 3)});
    c.add(&gInductorDescriptor, "L2", {2, 0}, {real(1, "L", 4e-6)});
    c.add(&gMutIndDescriptor, "K1", {}, {real(1, "K", 1), text(3, "Inductor1", "L1"), text(4, "Inductor2", "L2")});
    c.add(&gSHORT_Descriptor, "BLOCK", {3, 4}, {real(1, "Mode", 1)});
    c.add(&gSHORT_Descriptor, "FEED", {3, 0}, {real(1, "Mode", -1), real(5, "Gain", 3)});
    c.add(&gVoltageSourceDescriptor, "V1", {4, 0}, {complex_value(2, "Vac", {0.5, -0.25})});
    c.set_up();
    c.load_ac(w);
    // Rows 5..9 are the branches in registry order: the inductors (newest
    // first), V1, then the two shorts (newest first).
    int l1 = 6, l2 = 5, v1 = 7;
    int feed = 8, block = 9;
    // M = K·√(L1·L2) = 2 µH couples the two branch equations.
    expect_stamp(c,
                 {{l1, 1, 1.0}, {1, l1, 1.0}, {l1, l1, cplx(-3, -w * 1e-6)},
                  {l2, 2, 1.0}, {2, l2, 1.0}, {l2, l2, cplx(0, -w * 4e-6)},
                  {l1, l2, cplx(0, -w * 2e-6)}, {l2, l1, cplx(0, -w * 2e-6)},
                  {v1, 4, 1.0}, {4, v1, 1.0},
                  // DC block: a short at any AC frequency.
                  {block, 3, 1.0}, {3, block, 1.0}, {block, 4, -1.0}, {4, block, -1.0},
                  // DC feed: open, the gain still routes the (zero) current.
                  {3, feed, 1.0}, {feed, feed, 1.0}},
                 "AC");
    EXPECT_DOUBLE_EQ(c.ac_rhs[(size_t)v1].re, 0.5);
    EXPECT_DOUBLE_EQ(c.ac_rhs[(size_t)v1].im, -0.25);
    EXPECT_STREQ(c.data().BranchNames[1], "L2.i"); // the newest inductor is numbered first
}

TEST(DeviceStamps, MutualAtZeroFrequencyLoadsNothingAndGivenM_Wins)
{
    DeviceCircuit c(2);
    c.add(&gInductorDescriptor, "L1", {1, 0}, {real(1, "L", 1e-6)});
    c.add(&gInductorDescriptor, "L2", {2, 0}, {real(1, "L", 4e-6)});
    InstKnot *m = c.add(&gMutIndDescriptor, "K1", {},
                        {real(1, "K", 0.9), real(2, "M", 1e-6), text(3, "Inductor1", "L1"),
                         text(4, "Inductor2", "L2")});
    c.set_up();
    c.load_ac(0);
    EXPECT_EQ(c.at(3, 4), cplx(0)); // L1 and L2 rows are 3 and 4 in some order
    EXPECT_EQ(c.at(4, 3), cplx(0));
    ip_pvalue value{};
    ASSERT_EQ(device_query(m, 2, 1, 0, nullptr, 0, &value), 0);
    EXPECT_DOUBLE_EQ(value.value.r, 0.5); // K = M/√(L1·L2)
}

TEST(DeviceStamps, MutualNamingA_ResistorFailsOnlyItself)
{
    DeviceCircuit c(3);
    c.add(&gInductorDescriptor, "L1", {1, 0}, {real(1, "L", 1e-6)});
    c.add(&gInductorDescriptor, "L2", {2, 0}, {real(1, "L", 1e-6)});
    c.add(&gResistorDescriptor, "R1", {3, 0}, {real(1, "R", 1)});
    // The later instance in chain order is the bad one, so the good one is set
    // up after the failure.
    c.add(&gMutIndDescriptor, "K_good", {}, {text(3, "Inductor1", "L1"), text(4, "Inductor2", "L2")});
    c.add(&gMutIndDescriptor, "K_bad", {}, {text(3, "Inductor1", "L1"), text(4, "Inductor2", "R1")});
    c.set_up();
    c.load_ac(1e6);
    // K defaults to 0.5: M = 0.5 µH.
    EXPECT_NEAR(c.at(4, 5).imag(), -1e6 * 0.5e-6, 1e-18);
    EXPECT_NEAR(c.at(5, 4).imag(), -1e6 * 0.5e-6, 1e-18);
}

} // namespace
