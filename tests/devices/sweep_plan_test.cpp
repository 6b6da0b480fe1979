// Sweep plans: ranges, points, references between plans and their expansion.
#include <cmath>

#include "device_fixture.h"

namespace {

// Expands the plans named (in order, with their indices) as an analysis would.
std::vector<double> expand(std::vector<std::pair<const char *, int>> names, bool *failed = nullptr)
{
    // ParseStimParameter adds to one list through the pointer it is handed, so that pointer starts
    // null and is carried across all the names before NameListToInstanceList turns the list into
    // plan nodes.
    StimReference *references = nullptr;
    for (auto &[name, index] : names) {
        ip_pvalue value{};
        // The name goes in as a one-dimensional character array whose length counts the
        // terminating zero: "LOW" has length 4.
        int length = (int)std::strlen(name) + 1;
        value.type = SYM_CHARACTER;
        value.ndims = 1;
        value.dims = &length;
        value.value.array = const_cast<char *>(name);
        // Callers of expand count groups from 0, while the parameter's own index counts from 1, so
        // group 0 is passed as 1.
        int one_based = index + 1;
        EXPECT_EQ(ParseStimParameter(&references, &value, 1, &one_based), nullptr);
    }
    StimInstanceNode *plans = nullptr;
    NameListToInstanceList(nullptr, "", &references, &plans);
    int count = 0;
    double *values = CreateStimArray(plans, &count);
    // The node list is freed here node by node, and next has to be read before its node is
    // released.
    while (plans) {
        StimInstanceNode *next = plans->next;
        qcl_free(plans);
        plans = next;
    }
    if (failed)
        *failed = values == nullptr;
    // A null result from CreateStimArray means the expansion failed. The count is then ignored and
    // the vector comes out empty, so callers that need to tell failure from an empty plan pass the
    // failed flag.
    std::vector<double> out(values, values + (values ? count : 0));
    qcl_free(values);
    return out;
}

// The count and both end values are checked for every case; expected adds the values in between
// where they are short enough to list.
struct RangeCase {
    const char *name;
    std::vector<TestParam> params;
    std::vector<double> expected; // empty: check count and ends only
    size_t count;
    double first, last;
};

TEST(SweepPlans, RangesExpandAsSpecified)
{
    // Ten points per decade put a factor of 10^(1/10), about 1.259, between neighbours. From 1 to
    // 1000 is three decades, hence 3 * 10 + 1 = 31 points.
    const double ratio = std::pow(10.0, 0.1);
    // Some expected values worked out: step 0.3 from 0 reaches 0.9 and Stop is then added as a
    // shorter last step; center 5 with span 2 gives 5 - 1 to 5 + 1 and overrides Start; of the
    // five single points, the repeated -1 and the pair 1 and 1 + 1e-13 each collapse into one,
    // leaving three in ascending order.
    std::vector<RangeCase> cases = {
        {"default linear", {real(1, "Start", 1), real(2, "Stop", 10)}, {}, 50, 1, 10},
        {"default logarithmic, sorted", {real(1, "Start", 1000), real(2, "Stop", 1)}, {}, 50, 1, 1000},
        {"per decade", {real(1, "Start", 1), real(2, "Stop", 1000), integer(7, "Dec", 10)}, {}, 31, 1, 1000},
        {"by step 0.3", {real(1, "Start", 0), real(2, "Stop", 1), real(5, "Step", 0.3)}, {0, 0.3, 0.6, 0.9, 1}, 5, 0, 1},
        {"by step 0.25", {real(1, "Start", 0), real(2, "Stop", 1), real(5, "Step", 0.25)},
         {0, 0.25, 0.5, 0.75, 1}, 5, 0, 1},
        {"logarithmic through 0", {real(1, "Start", 0), real(2, "Stop", 1), integer(8, "Log", 5)},
         {0, 0.25, 0.5, 0.75, 1}, 5, 0, 1},
        {"center and span win over start", {real(3, "Center", 5), real(4, "Span", 2), real(1, "Start", 1), integer(6, "Lin", 3)},
         {4, 5, 6}, 3, 4, 6},
        {"points only", {real(10, "Pt", 3), real(10, "Pt", -1), real(10, "Pt", -1), real(10, "Pt", 1),
                         real(10, "Pt", 1 + 1e-13)},
         {-1, 1, 3}, 3, -1, 3},
        {"step type without limits is dropped", {integer(6, "Lin", 4), real(10, "Pt", 2)}, {2}, 1, 2, 2},
        {"reverse", {real(1, "Start", 1), real(2, "Stop", 3), integer(6, "Lin", 3), integer(11, "Reverse", 1)},
         {3, 2, 1}, 3, 3, 1},
    };
    for (const RangeCase &k : cases) {
        DeviceCircuit c(0);
        ASSERT_NE(c.add(&gStimDescriptor, "P", {}, k.params), nullptr) << k.name << ": " << c.error();
        c.set_up();
        std::vector<double> values = expand({{"P", 0}});
        // This has to be fatal, because front() and back() below are undefined on an empty vector.
        ASSERT_EQ(values.size(), k.count) << k.name;
        EXPECT_NEAR(values.front(), k.first, 1e-12) << k.name;
        EXPECT_NEAR(values.back(), k.last, 1e-9) << k.name;
        for (size_t i = 0; i < k.expected.size(); ++i)
            EXPECT_NEAR(values[i], k.expected[i], 1e-12) << k.name << " value " << i;
        // The name is a plain character pointer, so it is wrapped in a std::string to compare the
        // text and not the address.
        if (std::string(k.name) == "per decade") {
            EXPECT_NEAR(values[1] / values[0], ratio, 1e-12);
        }
        if (std::string(k.name) == "default linear") {
            // Fifty points leave 49 equal gaps over the range of 9.
            EXPECT_NEAR(values[1] - values[0], 9.0 / 49, 1e-12);
        }
    }
}

TEST(SweepPlans, ReferencedPlansMergeByIndex)
{
    DeviceCircuit c(0);
    c.add(&gStimDescriptor, "A", {}, {real(10, "Pt", 5), real(10, "Pt", 1)});
    c.add(&gStimDescriptor, "B", {}, {real(10, "Pt", 3), real(10, "Pt", 0)});
    c.add(&gStimDescriptor, "C", {}, {real(10, "Pt", -7)});
    // The -7 staying last shows that sorting works within an index group and not across groups.
    c.set_up();
    // A and B share index 0: one sorted group; C (index 1) follows.
    EXPECT_EQ(expand({{"A", 0}, {"B", 0}, {"C", 1}}), (std::vector<double>{0, 1, 3, 5, -7}));
    // A plan that names others appends their points.
    DeviceCircuit d(0);
    d.add(&gStimDescriptor, "INNER", {}, {real(10, "Pt", 2)});
    d.add(&gStimDescriptor, "OUTER", {}, {real(10, "Pt", 1), text(9, "SweepPlan", "INNER")});
    d.set_up();
    EXPECT_EQ(expand({{"OUTER", 0}}), (std::vector<double>{1, 2}));
}

TEST(SweepPlans, PointsForAnAnalysisFollowTheNamesInOrder)
{
    DeviceCircuit c(0);
    c.add(&gStimDescriptor, "LOW", {}, {real(10, "Pt", 2), real(10, "Pt", 1)});
    c.add(&gStimDescriptor, "HIGH", {}, {real(10, "Pt", -5)});
    c.set_up();
    // The name lists hold non-const char pointers, to which string literals do not convert, so the
    // names live in writable arrays.
    char low[] = "LOW", high[] = "HIGH", none[] = "NONE";
    char *names[] = {low, high};
    double *points = nullptr;
    int count = 0;
    // LOW comes back sorted as 1, 2, and the smaller -5 of HIGH still follows it because HIGH is
    // named second.
    ASSERT_EQ(SweepPlanPoints("dc1", names, 2, &points, &count), 1);
    EXPECT_EQ(std::vector<double>(points, points + count), (std::vector<double>{1, 2, -5}));
    // The points belong to the caller and go back through gmem_kv_free, unlike the array in
    // expand, which is released with qcl_free.
    gmem_kv_free(points);
    char *missing[] = {none};
    // points still holds the released address here, so the null check that follows proves that the
    // failing call itself resets it.
    EXPECT_EQ(SweepPlanPoints("dc1", missing, 1, &points, &count), 0);
    EXPECT_EQ(points, nullptr);
}

TEST(SweepPlans, CyclesAndOverflowsStopWithAnError)
{
    DeviceCircuit c(0);
    c.add(&gStimDescriptor, "A", {}, {real(10, "Pt", 1), text(9, "SweepPlan", "B")});
    c.add(&gStimDescriptor, "B", {}, {real(10, "Pt", 2), text(9, "SweepPlan", "A")});
    c.add(&gStimDescriptor, "SELF", {}, {real(10, "Pt", 3), text(9, "SweepPlan", "SELF")});
    c.set_up();
    bool failed = false;
    // Only the flag matters: A leads to B and B back to A, which has to end in a null array and
    // not in endless expansion.
    expand({{"A", 0}}, &failed);
    EXPECT_TRUE(failed);
    // A self reference is refused at set-up; the plan keeps its own points.
    EXPECT_EQ(expand({{"SELF", 0}}), (std::vector<double>{3}));

    DeviceCircuit d(0);
    // A step of 1e-12 over a range of 1 asks for about 1e12 points, far above the limit named in
    // the message.
    EXPECT_EQ(d.add(&gStimDescriptor, "HUGE", {}, {real(1, "Start", 0), real(2, "Stop", 1), real(5, "Step", 1e-12)}),
              nullptr);
    EXPECT_EQ(d.error(), "Sweep requires more than 2147483646 points.\n");
    EXPECT_EQ(d.add(&gStimDescriptor, "ZERO", {}, {integer(6, "Lin", 0), real(1, "Start", 1)}), nullptr);
    EXPECT_EQ(d.error(), "Value of `Lin' should be positive.\n");
    // A zero step never reaches Stop, and a range of two finite ends can
    // still be wider than any double: both would expand into one point.
    EXPECT_EQ(d.add(&gStimDescriptor, "FLAT", {}, {real(1, "Start", 1), real(2, "Stop", 3), real(5, "Step", 0)}),
              nullptr);
    EXPECT_EQ(d.error(), "`Step' is zero.\n");
    // Each end is a finite double, but their difference of 2e308 exceeds the largest double, about
    // 1.8e308, and becomes infinite.
    EXPECT_EQ(d.add(&gStimDescriptor, "WIDE", {}, {real(1, "Start", -1e308), real(2, "Stop", 1e308)}), nullptr);
    EXPECT_EQ(d.error(), "the sweep range is not finite.\n");
    // An infinite end is reported against Stop itself, not as a range that is not finite.
    EXPECT_EQ(d.add(&gStimDescriptor, "HUGESTOP", {}, {real(1, "Start", 0), real(2, "Stop", HUGE_VAL)}), nullptr);
    EXPECT_EQ(d.error(), "Value of `Stop' should be a finite number.\n");
    // A point plan with Start = Stop and no step is one point, as asked.
    EXPECT_NE(d.add(&gStimDescriptor, "ONE", {}, {real(1, "Start", 2), real(2, "Stop", 2), real(5, "Step", 0)}),
              nullptr)
        << d.error();
}

TEST(SweepPlans, ChangesKeepCenterOrSpan)
{
    DeviceCircuit c(0);
    InstKnot *p = c.add(&gStimDescriptor, "P", {}, {real(1, "Start", 0), real(2, "Stop", 10), integer(6, "Lin", 11)});
    ASSERT_NE(p, nullptr);
    ip_pvalue value{};
    value.type = SYM_REAL;
    value.value.r = 20;
    // Start 0 and Stop 10 have center 5 and span 10. Moving the center to 20 gives 15 to 25, so
    // the query for Start below expects 15.
    ASSERT_EQ(device_modify(p, 3, nullptr, 0, &value), 0); // Center 20 keeps the span of 10
    ip_pvalue answer{};
    ASSERT_EQ(device_query(p, 2, 1, 0, nullptr, 0, &answer), 0);
    EXPECT_DOUBLE_EQ(answer.value.r, 15);
    ASSERT_EQ(device_query(p, 2, 6, 0, nullptr, 0, &answer), 0);
    EXPECT_EQ(answer.value.i, 11);
    value.value.r = 1e12;
    // A refused change returns 5, where an accepted one returns 0.
    EXPECT_EQ(device_modify(p, 6, nullptr, 0, &value), 5); // too many points
    value.value.r = 0;
    // The range is still 10 wide at this point, so a zero step is refused just as it is when a
    // plan is created.
    EXPECT_EQ(device_modify(p, 5, nullptr, 0, &value), 5); // a zero step
}

} // namespace
