/*
 * Parses short netlists and checks how parameter values and assignments are stored: their types,
 * index lists, ranges and the calls made from random variables. Each test calls the fixture's
 * parse and then reads the records it left, mostly under ip_root_def, using param for the first
 * call's parameters and expression for assignments. Messages are looked up in output. A test that
 * parses more than once calls ip_init and ClearErrors in between, so that indices and error counts
 * start again from zero.
 */
#include <string>

#include "parser_fixture.h"

namespace {
// Parsed names are compared by pointer, which works because interning gives equal texts the same
// copy.
const char *name(const char *text) { return ip_add_name(text); }

std::string render(expr_node *tree)
{
    // Works on a copy, so the tree held by the parsed definition is left alone.
    char *text = expr_to_string(expr_copy(tree));
    std::string result = text ? text : "";
    expr_free_string(text);
    return result;
}

double number(const expr_node *node)
{
    // Any node that is not EXPR_REAL is read as an integer, so pass constants only. Tests can then
    // compare with 10 whichever of the two kinds the parser chose.
    return node->kind == EXPR_REAL ? node->value.real : node->value.integer;
}
} // namespace

struct ParameterValues : ParserFixture {
    // The parameter `which` of the root's first call.
    const ip_param &param(const char *which)
    {
        // Static because a reference to it is returned when no parameter matches. ADD_FAILURE
        // records the miss but lets the test run on.
        static ip_param none{};
        ip_call *call = ip_root_def->calls[0];
        for (int i = 0; i < call->parameter_count; ++i)
            if (call->parameters[i].name == name(which))
                return call->parameters[i];
        ADD_FAILURE() << which;
        return none;
    }
    // The index is not checked: it must be below the root's expression_count.
    const ip_exprdef &expression(int i) { return ip_root_def->expressions[i]; }
};

TEST_F(ParameterValues, PlainValuesAreTypedByTheirTree)
{
    ASSERT_EQ(parse("X:x1 1 2 a=1 b=2.5 c=n d=\"s\" e=a+1 AllParams=5\n"), 0) << output;
    EXPECT_EQ(param("a").value->type, IP_INTEGER);
    EXPECT_EQ(param("b").value->type, IP_REAL);
    EXPECT_EQ(param("c").value->type, IP_NAME);
    EXPECT_EQ(param("c").value->value.text, name("n"));
    EXPECT_EQ(param("d").value->type, IP_STRING);
    EXPECT_EQ(param("e").value->type, IP_CONSTANT_EXPRESSION);
    ip_call *call = ip_root_def->calls[0];
    // AllParams stays out of the name order and comes last: a to e fill indices 0 to 4, and it
    // takes 5.
    const ip_param &last = call->parameters[call->parameter_count - 1];
    EXPECT_EQ(last.id, IP_ALLPARAMS_ID);
    EXPECT_EQ(last.value->type, IP_CONSTANT_EXPRESSION); // even for a constant
    // The other parameters are ordered by name, whatever their order in the text.
    EXPECT_EQ(call->parameters[0].name, name("a"));
    EXPECT_EQ(call->parameters[4].name, name("e"));
}

TEST_F(ParameterValues, IndexListsOfParameterNames)
{
    ASSERT_EQ(parse("X:x1 1 2 p[1, -2, n] = 3\n"), 0) << output;
    // Entry 0 holds the number of indices, 3 here, and the indices themselves start at entry 1.
    // Kind 0 marks an integer, kind 1 a name.
    ip_index_pair **list = param("p").index_list;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0]->kind, 0);
    EXPECT_EQ(list[0]->value.integer, 3);
    EXPECT_EQ(list[1]->value.integer, 1);
    EXPECT_EQ(list[2]->value.integer, -2);
    EXPECT_EQ(list[3]->kind, 1);
    EXPECT_EQ(list[3]->value.name, name("n"));
}

TEST_F(ParameterValues, OptimisationStatisticsAndExperimentRanges)
{
    const char *netlist = "X:x1 1 2 r=50 opt{ 10 to 100 } q=1 noopt{ppt +/- 5 %} u=1 opt{unconst}\n"
                          "+ c=1 pF stat{ uniform 0.9 pF to 1.1 pF } g=1 stat{gauss +/- 10 %} doe{1 to 3}\n";
    // A continuation line is joined by the line input; here the parts are on one line.
    std::string joined = netlist;
    joined.replace(joined.find("\n+"), 2, " ");
    ASSERT_EQ(parse(joined.c_str()), 0) << output;
    const ip_param &r = param("r");
    ASSERT_EQ(r.value->type, IP_OPTIMIZATION_RANGE);
    // With a range attached, the value no longer holds the number but points to an ip_exprdef,
    // which keeps the nominal 50 in definition and the limits in opt_range.
    const ip_exprdef *e = static_cast<const ip_exprdef *>(r.value->value.pointer);
    ASSERT_NE(e->opt_range, nullptr);
    EXPECT_EQ(e->opt_range->form, RANGE_LOW_HIGH);
    EXPECT_EQ(e->opt_range->range_class, 1);
    EXPECT_EQ(e->opt_range->distribution, 1);
    EXPECT_EQ(e->opt_range->enabled, 1u);
    EXPECT_EQ(number(e->opt_range->first), 10);
    EXPECT_EQ(number(e->opt_range->second), 100);
    EXPECT_EQ(number(e->definition), 50);

    const ip_exprdef *q = static_cast<const ip_exprdef *>(param("q").value->value.pointer);
    // A noopt range is stored in full like an opt one; only enabled tells them apart.
    EXPECT_EQ(q->opt_range->enabled, 0u);
    EXPECT_EQ(q->opt_range->ppt, 1u);
    EXPECT_EQ(q->opt_range->form, RANGE_PLUS_MINUS_PERCENT);
    const ip_exprdef *u = static_cast<const ip_exprdef *>(param("u").value->value.pointer);
    EXPECT_EQ(u->opt_range->form, RANGE_UNCONSTRAINED);

    const ip_exprdef *c = static_cast<const ip_exprdef *>(param("c").value->value.pointer);
    ASSERT_NE(c->stat_range, nullptr);
    EXPECT_EQ(c->stat_range->form, RANGE_LOW_HIGH);
    EXPECT_EQ(c->stat_range->distribution, 3);
    // The unit is worked into each limit, so 0.9 pF is stored as 0.9e-12.
    EXPECT_DOUBLE_EQ(number(c->stat_range->first), 0.9e-12);
    EXPECT_DOUBLE_EQ(number(c->stat_range->second), 1.1e-12);

    const ip_exprdef *g = static_cast<const ip_exprdef *>(param("g").value->value.pointer);
    EXPECT_EQ(g->stat_range->distribution, 2);
    EXPECT_EQ(g->stat_range->form, RANGE_PLUS_MINUS_PERCENT);
    // One ip_exprdef can carry several ranges at once: g has its stat and doe ranges side by side.
    ASSERT_NE(g->doe_range, nullptr);
    EXPECT_EQ(g->doe_range->range_class, 3);
    EXPECT_EQ(g->doe_range->enabled, 1u);
}

TEST_F(ParameterValues, DiscreteAndNamedDistributions)
{
    ASSERT_EQ(parse("x = 1 opt{discrete 1 to 10 by 2} stat{distcompname = mydist}\n"), 0) << output;
    const ip_exprdef &x = expression(0);
    // The step after "by" goes into third, behind the two limits.
    EXPECT_EQ(x.opt_range->form, RANGE_LOW_HIGH_STEP);
    EXPECT_EQ(x.opt_range->distribution, 4);
    EXPECT_EQ(number(x.opt_range->third), 2);
    // Distribution 5 goes with distcompname, whose component is kept in name.
    EXPECT_EQ(x.stat_range->distribution, 5);
    EXPECT_EQ(x.stat_range->name, name("mydist"));
}

TEST_F(ParameterValues, RandomVariablesBecomeCallsWithTenArguments)
{
    struct Case {
        const char *value;
        const char *call;
    };
    // After the distribution, the trial variable and the nominal value, the arguments go by
    // position: percent, low, high, low percent, high percent, deviation, factor. Those not given
    // stay blank. The place of k matters: (10 +/- 1) k scales both numbers, to 1.e+04 and 1.e+03,
    // while 10 +/- 1 k scales only the deviation and leaves 10. With 5 % the k goes to the nominal
    // value, as a percentage has no scale.
    const Case cases[] = {
        {"randvar gaussian, (10 +/- 1) k", "_randvar(gaussian,mctrial,1.e+04, , , , , ,1.e+03, )"},
        {"randvar gaussian, 10 +/- 5 % k", "_randvar(gaussian,mctrial,1.e+04,5, , , , , , )"},
        {"randvar gaussian, 10 +/- 1 k", "_randvar(gaussian,mctrial,10, , , , , ,1.e+03, )"},
        {"randtime gaussian, 1 < 2 < 3", "_randvar(gaussian,time,2, ,1,3, , , , )"},
        {"randvar g(1), 5 % < 10 < 7 %", "_randvar(g(1),mctrial,10, , , ,5,7, , )"},
        {"randvar gaussian, 4 */ 2", "_randvar(gaussian,mctrial,4, , , , , , ,2)"},
        {"randvar gaussian, 7", "_randvar(gaussian,mctrial,7, , , , , , , )"},
        {"randvar gaussian", "_randvar(gaussian,mctrial, , , , , , , , )"},
    };
    for (const Case &c : cases) {
        // Empties the root, so that expression(0) belongs to this case and not to the one before.
        ip_init();
        ClearErrors();
        std::string netlist = std::string("x = ") + c.value + "\n";
        ASSERT_EQ(parse(netlist.c_str()), 0) << netlist;
        // Checked apart from the result of parse, which is 0 even when a statement was reported as
        // wrong.
        ASSERT_EQ(ip_fatal_errors, 0) << netlist << output;
        ASSERT_EQ(ip_root_def->expression_count, 1) << netlist;
        EXPECT_EQ(render(expression(0).definition), c.call) << netlist;
        EXPECT_EQ(expression(0).nominal_range, nullptr);
    }
}

TEST_F(ParameterValues, ARangeWithoutItsCommaShowsTheRandvarSyntax)
{
    ASSERT_EQ(parse("x = randvar gaussian 10\nR 1 2\n"), 0);
    EXPECT_NE(output.find("Syntax error in randvar statement."), std::string::npos) << output;
    EXPECT_EQ(ip_fatal_errors, 2); // the randvar report and that of the statement
    // The parser picks up again at the next line, so the resistor is still stored.
    EXPECT_EQ(ip_root_def->call_count, 1);
    ip_init();
    ClearErrors();
    // The short word gauss, accepted inside stat{}, is an error after randvar.
    ASSERT_EQ(parse("x = randvar gauss\n"), 0);
    EXPECT_EQ(ip_fatal_errors, 1);
}

TEST_F(ParameterValues, FileValuesAndDefaultlessSubcircuitParameters)
{
    ASSERT_EQ(parse("define d (a)\nparameters a1= b=2 f=file{comp, 3} k\nend\n"), 0) << output;
    ip_cell *d = ip_look_cell(name("d"), IP_SUBCIRCUIT_DEFINITION);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->parameter_count, 3);
    // A parameter without a default still gets a value record, with the type IP_UNDEFINED.
    EXPECT_EQ(d->parameters[0].value->type, IP_UNDEFINED);
    EXPECT_EQ(d->parameters[1].value->type, IP_INTEGER);
    // The file reference becomes an expression, in which the trailing k multiplies the looked-up
    // value by 1.e+03.
    EXPECT_EQ(d->parameters[2].value->type, IP_CONSTANT_EXPRESSION);
    // The row is named as the component's definition writes it, folded like
    // every name of a netlist read without the case-sensitive option.
    EXPECT_EQ(render(static_cast<expr_node *>(d->parameters[2].value->value.pointer)),
              "(dep_data(comp._dac,3)*1.e+03)");
}
