// The frequency plan: classes, sources, mixers and the converting load.
#include <cmath>

#include "ac_fixture.h"

using namespace ac_test;

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Angular, in rad/s: the plan's freq entries are compared in this unit, freq_hz in hertz.
constexpr double GHz = 1e9 * kTwoPi;

// A test calls make() before it touches the plan, because the node count sizes it.
struct PlanFixture : AcFixture {
    FreqPlan *plan = nullptr;
    void make(int n)
    {
        data.NumNodes = data.NumNetlistNodes = data.NumUnknowns = n;
        plan = ffpAllocFreqPlan(n);
    }
    void TearDown() override
    {
        // The pointer is not cleared, so a test that tears down midway has to call make() again
        // before the next teardown.
        ffpFreeFreqPlan(plan);
        AcFixture::TearDown();
    }
    // As the tests below show, a positive index is the number of a class whose frequency is still
    // open, and -1 marks a node whose frequency is fixed.
    int index(int node) const { return plan->FreqIndxAtNode[node]; }
};

} // namespace

TEST_F(PlanFixture, NonConvertingDevicesShareOneClassUntilASourceFixesIt)
{
    make(4);
    int r12[] = {1, 2}, r34[] = {3, 4}, r23[] = {2, 3};
    ffpMapNonConv(r12, 2, plan);
    ffpMapNonConv(r34, 2, plan);
    EXPECT_EQ(plan->VarFreqCnt, 2);
    EXPECT_EQ(index(3), 2);
    // Joining the two classes merges them into the first one's number.
    ffpMapNonConv(r23, 2, plan);
    EXPECT_EQ(plan->VarFreqCnt, 1);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(index(n), 1);
    // Only node 4 is driven (0 is ground); nodes 1 to 3 get the frequency through the class they
    // share with it.
    int source[] = {4, 0};
    ffpMapSource(source, 2, GHz, plan);
    EXPECT_EQ(plan->VarFreqCnt, 0);
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(index(n), -1);
        EXPECT_EQ(plan->freq[n], GHz);
    }
}

TEST_F(PlanFixture, TwoSourcesAtDifferentFrequenciesConflict)
{
    make(2);
    // The first source fixes node 1 at 1 GHz, the two-node device carries that to node 2, and the
    // second source then asks for 2 GHz there.
    int a[] = {1, 0}, r[] = {1, 2}, b[] = {2, 0};
    ffpMapSource(a, 2, GHz, plan);
    ffpMapNonConv(r, 2, plan);
    ffpMapSource(b, 2, 2 * GHz, plan);
    EXPECT_EQ(plan->status, 1);
}

TEST_F(PlanFixture, MixerSidebandsFixTheIntermediateFrequency)
{
    // With usb set the IF is RF + LO (1.0 + 0.9 = 1.9), otherwise RF - LO (1.0 - 0.9 = 0.1). The
    // sign is kept: 1.0 - 1.2 gives -0.2, not 0.2.
    struct Case {
        int usb;
        double rf, lo, expected_if;
    } cases[] = {
        {1, 1.0, 0.9, 1.9},
        {0, 1.0, 0.9, 0.1},
        {0, 1.0, 1.2, -0.2}, // the IF runs on the conjugate side
    };
    for (const Case &c : cases) {
        // Mappings accumulate in a plan, so each case needs a new one. Tearing down first keeps
        // the calls paired with the SetUp and TearDown that gtest makes around the test body.
        TearDown();
        SetUp();
        make(3);
        int rf[] = {1}, lo[] = {3};
        ffpMapSource(rf, 1, c.rf * GHz, plan);
        ffpMapSource(lo, 1, c.lo * GHz, plan);
        ffpMapMixer(1, 2, 3, c.usb, plan);
        EXPECT_EQ(plan->status, 0);
        EXPECT_NEAR(plan->freq[2], c.expected_if * GHz, 1e-6 * GHz);
    }
}

TEST_F(PlanFixture, UsbMixerWithTheLoAboveTheIfConflicts)
{
    make(3);
    // Here the RF is the open node: IF = RF + LO would put it at 1 - 2 = -1 GHz, and the plan
    // reports a conflict.
    int ifn[] = {2}, lo[] = {3};
    ffpMapSource(ifn, 1, 1 * GHz, plan);
    ffpMapSource(lo, 1, 2 * GHz, plan);
    ffpMapMixer(1, 2, 3, 1, plan);
    EXPECT_EQ(plan->status, 1);
}

namespace {

// A mapping hook for the fixture's kind: the source fixes its nodes at the
// analysis frequency, everything else is non-converting.
void map_all(InstKnot *, FreqPlan *plan)
{
    // Ignores its instance and maps the whole circuit in one call, so a single instance is enough
    // to trigger it. The branch row goes along with the terminals, so the source's current unknown
    // gets a frequency too.
    for (const Element &e : gElements) {
        int nodes[] = {e.a, e.b, e.branch};
        if (e.kind == Element::VoltageSource)
            ffpMapSource(nodes, 3, device_omega(), plan);
        else
            ffpMapNonConv(nodes, 3, plan);
    }
}
RFS gMapAll = {map_all};
int gFirstNode[] = {1};

} // namespace

TEST_F(AcFixture, ConversionOnALinearCircuitChangesNothing)
{
    const double r = 1e3, c = 1e-9, f = 3e5;
    circuit(3, 1, {V(1, 0, 1.0, 4), R(1, 2, r), C(2, 0, c), R(2, 3, r), C(3, 0, c)});
    InstKnot instance{};
    Element token{};
    instance.instance_data = &token;
    instance.node_count = 1;
    instance.nodes = gFirstNode;
    anchor.first_instance = &instance;
    table.FreqPlanTable = &gMapAll;
    AcAnalysisData ac;
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    ASSERT_EQ(acSolvePoint(&ac, f), 0);
    // Reference solution, taken before conversion is switched on.
    Cx plain = v(3);
    set_ac_frequency_conversion(1);
    ASSERT_EQ(acSolvePoint(&ac, f), 0);
    expect_close(v(3), plain);
    ASSERT_NE(data.CurrentFreqPlan, nullptr);
    EXPECT_EQ(data.CurrentFreqPlan->MappingComplete, 1);
    EXPECT_NEAR(data.CurrentFreqPlan->freq_hz[3], f, 1e-6);
    // A node that no device maps stops the load with the plan's error.
    data.NumNodes = data.NumNetlistNodes = 4;
    // Four nodes plus the source's branch current, which moves from row 4 to row 5 because row 4
    // now belongs to the unconnected node.
    data.NumUnknowns = 5;
    gElements[0].branch = 5;
    spDestroy(data.Matrix);
    int status = 0;
    data.Matrix = spCreate(5, 1, &status);
    MMfree(data.ComplexWork);
    MMfree(data.AC_Solution);
    // Matrix, work arrays and set-up flag all belong to the four-unknown circuit; they are renewed
    // or cleared together so that the next prepare starts over with five.
    data.ComplexWork = data.AC_Solution = nullptr;
    data.AC_SetUpDone = 0;
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    EXPECT_GE(acSolvePoint(&ac, f), 4);
    EXPECT_EQ(data.CurrentFreqPlan->status, 3);
    // The switch outlives this test, and the anchor would otherwise still point at a local
    // instance during teardown.
    set_ac_frequency_conversion(0);
    anchor.first_instance = nullptr;
}
