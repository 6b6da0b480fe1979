// Performance goals of the older yield analysis.
#include "device_fixture.h"
#include "utils/dq.h"

namespace {

// Checks when a gPerfDescriptor specification counts as satisfied and which parameter lists are
// refused. SetUp gives a test its own variable, range variable and expression in the shared root
// directory, and the specifications name them as text. The circuit's set_up() runs before
// performance_is_satisfied(), which judges the expression's current value, so a test can change a
// variable between two judgements without building the circuit again.
class PerfTest : public ::testing::Test {
protected:
    // The symbol system is global to the process, so it is started only when gSym is not yet set.
    static void SetUpTestSuite()
    {
        if (!gSym) {
            ASSERT_EQ(sym_initialize(), 0) << sym_message();
        }
    }

    void SetUp() override
    {
        // The entries go into the root directory and nothing here removes them, so a running
        // number keeps the names of different tests apart: perf_x0, then perf_x1.
        static int counter = 0;
        suffix = std::to_string(counter++);
        gsym_status = 0;
        value = sym_define_variable(sym_root_directory(), ("perf_x" + suffix).c_str());
        range = sym_define_variable(sym_root_directory(), ("perf_r" + suffix).c_str());
        ASSERT_NE(value, nullptr);
        ASSERT_NE(range, nullptr);
        sym_set_real_variable_by_value(range, 5);
        // The variable times 1: what a test sets on perf_x is exactly the value that is judged.
        expression = sym_define_expression(sym_root_directory(), ("perf_e" + suffix).c_str(),
                                           ("perf_x" + suffix + " * 1").c_str());
        ASSERT_NE(expression, nullptr);
        sym_free_reference_list(sym_resolve_references(sym_root_directory()));
        gsym_status = 0;
    }

    std::string name(const char *stem) { return stem + suffix; }

    std::string suffix;
    sym_entry *value = nullptr, *range = nullptr, *expression = nullptr;
};

TEST_F(PerfTest, SatisfiedWithinLimitsAndOutsideTheRange)
{
    DeviceCircuit c(0);
    Analysis ac{};
    ac.name = const_cast<char *>("ac1");
    c.data().AnalysisQueue = dq_init();
    dq_put(c.data().AnalysisQueue, &ac);
    std::string e = name("perf_e"), r = name("perf_r");
    InstKnot *spec = c.add(&gPerfDescriptor, "S1", {},
                           {text(1, "Expr", e.c_str()), text(2, "SimInstanceName", "ac1"), real(3, "Min", -3)});
    InstKnot *ranged = c.add(&gPerfDescriptor, "S2", {},
                             {text(1, "Expr", e.c_str()), text(2, "SimInstanceName", "ac1"), real(4, "Max", 0),
                              text(6, "RangeVar", r.c_str()), real(7, "RangeMin", 0), real(8, "RangeMax", 1)});
    ASSERT_NE(spec, nullptr) << c.error();
    ASSERT_NE(ranged, nullptr) << c.error();
    c.set_up();
    // The limit itself still satisfies: with Min = -3 the value -3 gives 1, while -3.0001 gives 0.
    sym_set_real_variable_by_value(value, -3);
    EXPECT_EQ(performance_is_satisfied(spec), 1);
    sym_set_real_variable_by_value(value, -3.0001);
    EXPECT_EQ(performance_is_satisfied(spec), 0);
    // The range variable (5) lies outside [0, 1]: satisfied whatever the value.
    sym_set_real_variable_by_value(value, 10);
    EXPECT_EQ(performance_is_satisfied(ranged), 1);
    // 0.5 lies inside [0, 1], so the limit counts again, and 10 is above Max = 0.
    sym_set_real_variable_by_value(range, 0.5);
    EXPECT_EQ(performance_is_satisfied(ranged), 0);
    int count = 0;
    Analysis **analyses = perf_get_analyses(&count);
    // The list has one entry per specification, not per distinct analysis: both name ac1, and the
    // count is 2.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(analyses[0], &ac);
    qcl_free(analyses);
    // The queue was made by this test and points to a local Analysis, so it is freed and the
    // circuit's pointer cleared before either goes away.
    dq_free(c.data().AnalysisQueue);
    c.data().AnalysisQueue = nullptr;
}

TEST_F(PerfTest, UnresolvedNamesFailOnlyTheirSpecification)
{
    DeviceCircuit c(0);
    std::string e = name("perf_e");
    InstKnot *good = c.add(&gPerfDescriptor, "GOOD", {}, {text(1, "Expr", e.c_str()), real(3, "Min", 0)});
    // Without an analysis name the goal is refused at creation.
    EXPECT_EQ(good, nullptr);
    EXPECT_EQ(c.error(), "No analysis name specified.");
    InstKnot *bad = c.add(&gPerfDescriptor, "BAD", {},
                          {text(1, "Expr", "no_such_expression"), text(2, "SimInstanceName", "x"), real(3, "Min", 0)});
    ASSERT_NE(bad, nullptr);
    c.set_up();
    // Creation accepts names that exist nowhere; the goal then simply counts as missed.
    EXPECT_EQ(performance_is_satisfied(bad), 0);
}

TEST_F(PerfTest, CreationErrors)
{
    struct Case {
        const char *name;
        std::vector<TestParam> params;
        const char *message;
    };
    // The last case also lacks an analysis name and limits, yet the repeated RangeMin is what gets
    // reported: repetition is found before absence.
    std::vector<Case> cases = {
        {"no limits", {text(1, "Expr", "e"), text(2, "SimInstanceName", "a")}, "Neither `Min' nor `Max' specified."},
        {"no expression", {text(2, "SimInstanceName", "a"), real(3, "Min", 1)}, "No expression name specified."},
        {"numeric analysis name", {text(1, "Expr", "e"), real(2, "SimInstanceName", 1), real(3, "Min", 1)},
         "Expected a quoted string for parameter `SimInstanceName'.\n"},
        {"two RangeMin", {real(7, "RangeMin", 1), real(7, "RangeMin", 2), text(1, "Expr", "e")},
         "Expected only one occurrence of parameter 'RangeMin'.\n"},
    };
    for (Case &k : cases) {
        DeviceCircuit c(0);
        EXPECT_EQ(c.refusal(&gPerfDescriptor, "P", {}, k.params), k.message) << k.name;
    }
}

} // namespace
