// Optimisation, statistics and design-of-experiment ranges of netlist
// variables: the records the optimiser reads, their bounds as engine
// expressions, and the checks on values that are not constants.
#include <gtest/gtest.h>

#include "fresh_parse.h"

#include <cmath>
#include <string>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "devices/devices.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser_fixture.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/sewer.h"
#include "utils/utils.h"

namespace {

// Each test starts on a new parser and engine, flattens one netlist and then looks at the parsed
// definitions, the engine's entries and the optimiser's records made from them.
struct Ranges : ::testing::Test {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_fresh_parse());
    }
    void TearDown() override
    {
        // The records hold pointers to engine entries, for the variable and for its bounds, so
        // they are released first, while the circuit and the engine still exist.
        ceh_free_opk_invars();
        release_parsed_circuit();
        end_fresh_parse();
    }
    // Returns 0 on success; warnings and errors land in output, which the tests search for message
    // text, so a zero status does not mean that nothing was reported.
    int flatten(const char *text) { return parse_and_flatten(text, &output); }
    // Finds the parsed form of a root-level variable, which carries the range as written. It is
    // separate from the engine entry of the same name that entry() returns. Null if the netlist
    // does not define the name.
    ip_exprdef *definition(const char *name)
    {
        // Names are compared by pointer below, which works only because the wanted name is first
        // turned into the parser's own interned copy.
        const char *interned = ip_add_name(name);
        for (int i = 0; i < ip_root_def->expression_count; ++i)
            if (ip_root_def->expressions[i].name == interned)
                return &ip_root_def->expressions[i];
        return nullptr;
    }
    sym_entry *entry(const char *name) { return sym_get_existing_entry(sym_root_directory(), name); }
    // Evaluates an entry to a plain number. A null entry, a failed evaluation, an array or a
    // non-numeric type gives NaN, which equals nothing, so a missing bound fails the comparison
    // that uses it instead of crashing the test.
    static double value_of(sym_entry *bound)
    {
        if (!bound)
            return std::nan("");
        ip_pvalue value{};
        if (sym_evaluate(&value, bound) != 0 || value.ndims != 0)
            return std::nan("");
        double x = value.type == SYM_REAL ? value.value.r : value.type == SYM_INTEGER ? value.value.i : std::nan("");
        // The number is already copied into x, so the engine's value can be let go before
        // returning.
        sym_clear_constant(&value);
        return x;
    }
    std::string output;
};

// One variable for each case: a is a constant with two kinds of range, s has a stepped range, c
// depends on a and so is no constant, g names an unknown distribution, and off carries a range
// that is switched off.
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
    // The doe range of a does not count as a statistical one.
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
    // A plain variable has no parameter behind it, hence -1; a range written on a parameter
    // assignment stores a different number here.
    EXPECT_EQ(invar->id.number, -1);
    EXPECT_EQ(invar->marker, 0);
    // Only the kinds of range the netlist gives are filled in; a has no stat clause, so that
    // pointer stays null.
    EXPECT_EQ(invar->stat, nullptr);

    ASSERT_NE(invar->opt, nullptr);
    EXPECT_EQ(invar->opt->parsed->form, RANGE_LOW_HIGH);
    EXPECT_DOUBLE_EQ(value_of(invar->opt->bounds[0]), 1);
    EXPECT_DOUBLE_EQ(value_of(invar->opt->bounds[1]), 10);
    // The third slot is the step, which a plain low-to-high range leaves null.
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
    // The record is made in spite of the error, so a failed flatten does not mean that there is
    // none to release.
    OpkInvar *invar = ceh_opk_invar(entry("b"));
    ASSERT_NE(invar, nullptr);
    EXPECT_EQ(invar->marker, 0);
    // Its bounds are still defined: 1 and 20.
    EXPECT_DOUBLE_EQ(value_of(invar->opt->bounds[1]), 20);
}

// Unlike optimisation, this is only a warning: c = a+1 still flattens with status 0, and the
// record carries the mark 9 where the others here have 0.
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
    // The range itself exists although its distribution was not found, so whoever reads it must
    // expect null bounds.
    ASSERT_NE(invar->stat, nullptr);
    EXPECT_EQ(invar->stat->distribution, nullptr);
    EXPECT_EQ(invar->stat->bounds[0], nullptr);
}

TEST_F(Ranges, DisabledRangesMakeNoRecords)
{
    ASSERT_EQ(flatten(kNetlist), 0) << output;
    // The parsed definition of off still exists, but no record is made from it, so the lookup
    // gives null.
    EXPECT_EQ(ceh_opk_invar(entry("off")), nullptr);
}

// Ranges written on parameter assignments: the value becomes a variable named
// after the parameter in the directory of its device, model or call, which the
// optimiser varies and the parameter follows.
const char *const kParameterRanges = "define cell (a)\n"
                                     "parameters k=1\n"
                                     "R:r a 0 R=k*10\n"
                                     "end cell\n"
                                     "V_Source:v1 n1 0 Vdc=1\n"
                                     "R:r1 n1 0 R=50 opt{ 10 to 100 }\n"
                                     "model mr R_Model R=20 doe{ 5 to 40 }\n"
                                     "mr:r2 n1 0\n"
                                     "cell:x1 n1 k=3 stat{ uniform 1 to 5 }\n";

// Adds the means to vary a parameter by name and to read what the device then holds, so that a
// test can tell a changed variable from a changed device.
struct ParameterRanges : Ranges {
    ceh_id id_of(const char *name)
    {
        // The lookup takes a writable buffer, so it gets a copy instead of the caller's literal.
        std::string text = name;
        ceh_id id;
        ceh_name_to_id(nullptr, text.data(), &id);
        // The text ends with this function, so the id is returned without a name that might point
        // into it.
        id.name = nullptr;
        return id;
    }
    // The resistance the device itself holds, asked through its query entry.
    double device_resistance(const char *path)
    {
        ceh_id device = id_of(path);
        if (device.kind != CEH_DEVICE)
            return std::nan("");
        ceh_id parameter;
        ceh_clear_id(&parameter);
        // Parameter 1 is the resistance, the same number the record of r1.r carries. Owner and
        // entry together pick out the one device instance.
        ceh_set_device_parameter_id(&parameter, 1, static_cast<InstKnot *>(device.owner), device.entry);
        ip_pvalue value{};
        ceh_get_parameter_value(&value, &parameter, nullptr, nullptr);
        double x = value.ndims == 0 && value.type == SYM_REAL ? value.value.r : std::nan("");
        sym_clear_constant(&value);
        return x;
    }
    bool alter(const char *name, double x) { return alter_by_name(name, x); }
};

TEST_F(ParameterRanges, DeviceModelAndCallParametersGetRecords)
{
    ASSERT_EQ(flatten(kParameterRanges), 0) << output;
    struct Case {
        const char *variable;
        int number; // the parameter id, or -1234 for a value given in a call
        int kind;   // 1 optimisation, 2 statistics, 3 design of experiment
        double nominal, low, high;
    } cases[] = {
        {"r1.r", 1, 1, 50, 10, 100},
        {"mr.r", 1001, 3, 20, 5, 40},
        {"x1.k", -1234, 2, 3, 1, 5},
    };
    // The nominal value of x1.k is the 3 of the call, not the default k=1 of the definition.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variable);
        sym_entry *variable = entry(c.variable);
        ASSERT_NE(variable, nullptr);
        EXPECT_EQ(variable->kind, SYM_KIND_VARIABLE);
        EXPECT_DOUBLE_EQ(value_of(variable), c.nominal);
        OpkInvar *invar = ceh_opk_invar(variable);
        ASSERT_NE(invar, nullptr);
        EXPECT_EQ(invar->id.kind, CEH_VARIABLE);
        EXPECT_EQ(invar->id.number, c.number);
        OpkInvarRange *range = c.kind == 1 ? invar->opt : c.kind == 2 ? invar->stat : invar->doe;
        ASSERT_NE(range, nullptr);
        EXPECT_DOUBLE_EQ(value_of(range->bounds[0]), c.low);
        EXPECT_DOUBLE_EQ(value_of(range->bounds[1]), c.high);
    }
    EXPECT_DOUBLE_EQ(device_resistance("r1"), 50);
    // The resistor inside the cell is k*10, so the call's k=3 gives 30.
    EXPECT_DOUBLE_EQ(device_resistance("x1.r"), 30);
}

// Altering the variable must reach the device, directly for r1 and through an expression for the
// resistor in the cell, where k=4 gives 4*10 = 40.
TEST_F(ParameterRanges, TheParameterFollowsItsVariedVariable)
{
    ASSERT_EQ(flatten(kParameterRanges), 0) << output;
    ASSERT_TRUE(alter("r1.r", 75));
    EXPECT_DOUBLE_EQ(device_resistance("r1"), 75);
    ASSERT_TRUE(alter("x1.k", 4));
    EXPECT_DOUBLE_EQ(device_resistance("x1.r"), 40);
}

// The range is written once, inside the definition, but each call has its own directory: x1.r.r is
// parameter r of device r in call x1. The two variables must not share a record, or varying one
// would vary the other.
TEST_F(ParameterRanges, EachCallOfADefinitionGetsItsOwnRecord)
{
    const char *netlist = "define cell (a)\n"
                          "R:r a 0 R=7 opt{ 1 to 9 }\n"
                          "end cell\n"
                          "V_Source:v1 n1 0 Vdc=1\n"
                          "cell:x1 n1\n"
                          "cell:x2 n1\n";
    ASSERT_EQ(flatten(netlist), 0) << output;
    OpkInvar *first = ceh_opk_invar(entry("x1.r.r"));
    OpkInvar *second = ceh_opk_invar(entry("x2.r.r"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_DOUBLE_EQ(value_of(second->opt->bounds[1]), 9);
}

TEST_F(ParameterRanges, OptimisingAComputedParameterIsAnError)
{
    EXPECT_NE(flatten("a = 5\nV_Source:v1 n1 0 Vdc=1\nR:r1 n1 0 R=a*2 opt{ 1 to 20 }\n"), 0);
    EXPECT_NE(output.find("`r1.r':  nominal value for optimization must be a constant."), std::string::npos)
        << output;
    // The parameter still follows what it is computed from.
    ASSERT_TRUE(alter("a", 6));
    // With a raised from 5 to 6, a*2 gives 12; the rejected range has not cut the link to a.
    EXPECT_DOUBLE_EQ(device_resistance("r1"), 12);
}

} // namespace
