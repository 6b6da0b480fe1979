// Noise outputs and the hand-over of their contribution lists.
#include <cmath>
#include <string>

#include "ac_fixture.h"
#include "analyses/noise/noise_contrib.h"
#include "output/output.h"

using namespace ac_test;

namespace {

constexpr double k = 1.380658e-23;

} // namespace

TEST(GeneratedNodeNames, NetAndNodeEndingsAsAWholePathComponent)
{
    struct Case {
        const char *name;
        int generated;
    } cases[] = {
        {"top.X1._net12", 1}, {"_NODE", 1}, {"x._Node7", 1}, {"_net", 1},  {"a_net", 0},
        {"_NET_A", 0},        {"_NOD", 0},  {"out", 0},      {"x.y_node3", 0}, {nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsNLQ_NodeName(c.name), c.generated) << (c.name ? c.name : "(null)");
}

// Two nodes each held to ground by their own resistor: the voltage between
// them carries both thermal noises, 4kT (Ra + Rb).
TEST_F(AcFixture, DifferentialNoiseOutputAddsBothSidesNoisePowers)
{
    const double ra = 1e3, rb = 4e3;
    circuit(2, 0, {R(1, 0, ra), R(2, 0, rb)});
    AcAnalysisData ac;
    ac.CalcNoise = 1;
    ac.noise_nodes = {1, 1};
    ac.noise_minus_nodes = {0, 2};
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    ASSERT_EQ(acSolvePoint(&ac, 1e6), 0);
    EXPECT_NEAR(ac.node_noise[0], std::sqrt(4 * k * 290 * ra), 1e-9 * std::sqrt(4 * k * 290 * ra));
    double both = std::sqrt(4 * k * 290 * (ra + rb));
    EXPECT_NEAR(ac.node_noise[1], both, 1e-9 * both);
}

// Without tables (SortNoise 0), or for a generated node name under the budget
// flag, the lists are released and nothing is written.
TEST(NoiseContributionHandOver, ListsWithoutATableAreOnlyReleased)
{
    int index = 0;
    for (int budget : {0, 1}) {
        ASSERT_EQ(noiseContrib_init(1, 0), 0);
        noiseContrib_add2(0, 1e-18, 0, "R1", "R", 0);
        int sort = budget ? 1 : 0;
        EXPECT_EQ(SendNoiseContribToRawfileLin(0, nullptr, sort, 0.0, "NC AC1", "X1._net3", nullptr, 0, 1, &index, 0,
                                               0, budget),
                  0);
        EXPECT_EQ(NoiseContribData, nullptr) << budget;
        EXPECT_EQ(NoiseContribNumPorts, 0);
    }
    EXPECT_EQ(index, 0);
}
