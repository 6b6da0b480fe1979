// Optimisation, statistics and design-of-experiment ranges of netlist
// variables: the records the optimiser reads, their bounds as engine
// expressions, and the checks on values that are not constants.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "admin/admin.h"
#include "devices/devices.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/sewer.h"
#include "utils/utils.h"

namespace {

struct Ranges : ::testing::Test {
    void SetUp() override
    {
        gCaseSensitive = 0;
        initialize_device_descriptors();
        ClearErrors();
        CleanUpParser();
        global_input = sewer_open(1, "", nullptr, 0);
        ASSERT_EQ(InitializeParser(), 0);
        ASSERT_EQ(InitializeNewCircuit(), 0);
        ParseInit();
        ClearErrors();
    }
    void TearDown() override
    {
        ceh_free_opk_invars();
        clean_up_circuit(new_circuit);
        qcl_free(new_circuit);
        new_circuit = nullptr;
        CleanUpParser();
        ClearErrors();
        gCaseSensitive = 1;
    }
    int flatten(const char *text)
    {
        ::testing::internal::CaptureStdout();
        int status = ip_parse_text(text);
        if (status == 0)
            status = FlattenInput(1);
        std::fflush(stdout);
        output = ::testing::internal::GetCapturedStdout();
        return status;
    }
    ip_exprdef *definition(const char *name)
    {
        const char *interned = ip_add_name(name);
        for (int i = 0; i < ip_root_def->expression_count; ++i)
            if (ip_root_def->expressions[i].name == interned)
                return &ip_root_def->expressions[i];
        return nullptr;
    }
    sym_entry *entry(const char *name) { return sym_get_existing_entry(sym_root_directory(), name); }
    static double value_of(sym_entry *bound)
    {
        if (!bound)
            return std::nan("");
        ip_pvalue value{};
        if (sym_evaluate(&value, bound) != 0 || value.ndims != 0)
            return std::nan("");
        double x = value.type == SYM_REAL ? value.value.r : value.type == SYM_INTEGER ? value.value.i : std::nan("");
        sym_clear_constant(&value);
        return x;
    }
    std::string output;
};

const char *const kNetlist = "a = 5 opt{ 1 to 10 } doe{ 2 to 8 }\n"
                             "s = 3 opt{ discrete 1 to 9 by 2 }\n"
                             "c = a+1 stat{ uniform 4 to 8 }\n"
                             "g = 7 stat{ distcompname = nosuchdist }\n"
                             "off = 4 noopt{ 1 to 10 }\n"
                             "V_Source:v1 n1 0 Vdc=1\n"
                             "R:r1 n1 0 R=a\n";

// Optimising a value that is not a constant is an error of the netlist.
const char *const kOptimisedExpression = "a = 5\n"
                                         "b = a*2 opt{ 1 to 20 }\n"
                                         "V_Source:v1 n1 0 Vdc=1\n"
                                         "R:r1 n1 0 R=b\n";

TEST_F(Ranges, EnabledRangesAreRecognised)
{
    ASSERT_EQ(flatten(kNetlist), 0) << output;
    EXPECT_EQ(ceh_expr_has_enabled_opt_range(definition("a")), 1);
    EXPECT_EQ(ceh_expr_has_enabled_stat_range(definition("a")), 0);
    EXPECT_EQ(ceh_expr_has_enabled_stat_range(definition("c")), 1);
    EXPECT_EQ(ceh_expr_has_enabled_opt_range(definition("off")), 0);
}

TEST_F(Ranges, ConstantVariableGetsRecordsWithEvaluatedBounds)
{
    ASSERT_EQ(flatten(kNetlist), 0) << output;
    ip_exprdef *a = definition("a");
    ASSERT_NE(a, nullptr);
    sym_entry *variable = entry("a");
    ASSERT_NE(variable, nullptr);
    OpkInvar *invar = ceh_opk_invar(variable);
    ASSERT_NE(invar, nullptr);
    EXPECT_EQ(invar->id.kind, CEH_VARIABLE);
    EXPECT_EQ(invar->id.entry, variable);
    EXPECT_EQ(invar->id.number, -1);
    EXPECT_EQ(invar->marker, 0);
    EXPECT_EQ(invar->stat, nullptr);

    ASSERT_NE(invar->opt, nullptr);
    EXPECT_EQ(invar->opt->parsed->form, RANGE_LOW_HIGH);
    EXPECT_DOUBLE_EQ(value_of(invar->opt->bounds[0]), 1);
    EXPECT_DOUBLE_EQ(value_of(invar->opt->bounds[1]), 10);
    EXPECT_EQ(invar->opt->bounds[2], nullptr);
    ASSERT_NE(invar->doe, nullptr);
    EXPECT_DOUBLE_EQ(value_of(invar->doe->bounds[0]), 2);
    EXPECT_DOUBLE_EQ(value_of(invar->doe->bounds[1]), 8);
}

TEST_F(Ranges, DiscreteRangeKeepsItsStep)
{
    ASSERT_EQ(flatten(kNetlist), 0) << output;
    OpkInvar *invar = ceh_opk_invar(entry("s"));
    ASSERT_NE(invar, nullptr);
    ASSERT_NE(invar->opt, nullptr);
    EXPECT_DOUBLE_EQ(value_of(invar->opt->bounds[0]), 1);
    EXPECT_DOUBLE_EQ(value_of(invar->opt->bounds[1]), 9);
    EXPECT_DOUBLE_EQ(value_of(invar->opt->bounds[2]), 2);
}

TEST_F(Ranges, OptimisingANonConstantIsAnError)
{
    EXPECT_NE(flatten(kOptimisedExpression), 0);
    EXPECT_NE(output.find("`b':  nominal value for optimization must be a constant."), std::string::npos) << output;
    OpkInvar *invar = ceh_opk_invar(entry("b"));
    ASSERT_NE(invar, nullptr);
    EXPECT_EQ(invar->marker, 0);
    // Its bounds are still defined: 1 and 20.
    EXPECT_DOUBLE_EQ(value_of(invar->opt->bounds[1]), 20);
}

TEST_F(Ranges, PerturbingANonConstantWarnsAndMarksTheRecord)
{
    ASSERT_EQ(flatten(kNetlist), 0) << output;
    EXPECT_NE(output.find("`c':  nominal value for stat/doe is not a constant.\n"
                          "    Perturbations may get overridden and have no effect on response."),
              std::string::npos)
        << output;
    OpkInvar *invar = ceh_opk_invar(entry("c"));
    ASSERT_NE(invar, nullptr);
    EXPECT_EQ(invar->marker, 9);
    EXPECT_DOUBLE_EQ(value_of(invar->stat->bounds[0]), 4);
    EXPECT_DOUBLE_EQ(value_of(invar->stat->bounds[1]), 8);
}

TEST_F(Ranges, UnknownNamedDistributionStopsSilently)
{
    ASSERT_EQ(flatten(kNetlist), 0) << output;
    EXPECT_EQ(output.find("nosuchdist"), std::string::npos) << output;
    OpkInvar *invar = ceh_opk_invar(entry("g"));
    ASSERT_NE(invar, nullptr);
    ASSERT_NE(invar->stat, nullptr);
    EXPECT_EQ(invar->stat->distribution, nullptr);
    EXPECT_EQ(invar->stat->bounds[0], nullptr);
}

TEST_F(Ranges, DisabledRangesMakeNoRecords)
{
    ASSERT_EQ(flatten(kNetlist), 0) << output;
    EXPECT_EQ(ceh_opk_invar(entry("off")), nullptr);
}

} // namespace
