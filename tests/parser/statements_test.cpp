#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "parser_fixture.h"

namespace {
const ip_param model_params[] = {
    {2, nullptr, nullptr, nullptr, {}}, // kp
    {1, nullptr, nullptr, nullptr, {}}, // vto
};
ip_param sorted_params[2];
ip_prim mos;

// Models of the test primitive are only checked here, never built.
char *no_model_record(const char *, ModelKnot *, int, ip_param *, ModelKnot **) { return nullptr; }

// A primitive that takes models with the parameters kp and vto.
void register_mos()
{
    sorted_params[0] = model_params[0];
    sorted_params[0].name = ip_add_name("kp");
    sorted_params[1] = model_params[1];
    sorted_params[1].name = ip_add_name("vto");
    mos.name = ip_add_name("mos");
    mos.model_instantiation = no_model_record;
    mos.model_parameter_count = 2;
    mos.model_parameters = sorted_params;
    ip_ins_prim(&mos);
}

const char *name(const char *text) { return ip_add_name(text); }
} // namespace

struct Statements : ParserFixture {
    void SetUp() override
    {
        ParserFixture::SetUp();
        register_mos();
    }
};

TEST_F(Statements, AWholeNetlistBecomesCellCallAndDefinitionRecords)
{
    const char *netlist = "; an amplifier\n"
                          "globalnode vcc\n"
                          "\n"
                          "define amp (in out)\n"
                          "parameters gain=10 r=\n"
                          "R:r1 in mid r=r\n"
                          "C:c1 mid out c=1 pF\n"
                          "end amp\n"
                          "x = 2\n"
                          "f(a, b) = a + b\n"
                          "model nch mos vto=0.7 kp=1e-4\n"
                          "amp:a1 1 2 gain=20\n"
                          "R 2 0 r=50\n"
                          "ksle a=1; b=2\n";
    ASSERT_EQ(parse(netlist), 0) << output;
    EXPECT_EQ(ip_fatal_errors, 0) << output;
    ip_cell *root = ip_root_def;
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->call_count, 2);
    ip_call *a1 = root->calls[0];
    EXPECT_EQ(a1->instance_name, name("a1"));
    EXPECT_EQ(a1->cell_name, name("amp"));
    ASSERT_EQ(a1->node_count, 2);
    // Ground is -1 and vcc -2; the first plain top-level nodes continue downwards.
    EXPECT_EQ(a1->nodes[0], -3);
    EXPECT_EQ(a1->nodes[1], -4);
    ip_call *r = root->calls[1];
    EXPECT_EQ(r->instance_name[0], '_');
    EXPECT_EQ(r->nodes[0], -4);
    EXPECT_EQ(r->nodes[1], -1);
    ASSERT_EQ(r->parameter_count, 1);
    EXPECT_EQ(r->parameters[0].value->type, IP_INTEGER);
    EXPECT_EQ(r->parameters[0].value->value.integer, 50);
    EXPECT_EQ(root->internal_node_count, 4);
    EXPECT_EQ(root->internal_node_names[1], name("vcc"));

    ip_cell *amp = ip_look_cell(name("amp"), IP_SUBCIRCUIT_DEFINITION);
    ASSERT_NE(amp, nullptr);
    EXPECT_EQ(amp->terminal_count, 2);
    ASSERT_EQ(amp->parameter_count, 2);
    EXPECT_EQ(amp->parameters[0].name, name("gain"));
    EXPECT_EQ(amp->parameters[1].name, name("r"));
    EXPECT_EQ(amp->parameters[1].value->type, IP_UNDEFINED);
    ASSERT_EQ(amp->internal_node_count, 1);
    EXPECT_EQ(amp->internal_node_names[0], name("mid"));
    ASSERT_EQ(amp->call_count, 2);
    // Connectors follow the two globals (3, 4); the body's node continues (5).
    EXPECT_EQ(amp->calls[0]->nodes[0], 3);
    EXPECT_EQ(amp->calls[0]->nodes[1], 5);
    EXPECT_EQ(amp->calls[1]->nodes[1], 4);
    EXPECT_EQ(amp->calls[1]->parameters[0].value->type, IP_REAL);
    EXPECT_DOUBLE_EQ(amp->calls[1]->parameters[0].value->value.real, 1e-12);

    ASSERT_EQ(root->expression_count, 1);
    EXPECT_EQ(root->expressions[0].name, name("x"));
    EXPECT_EQ(root->expressions[0].scope, 0);
    EXPECT_EQ(root->expressions[0].definition->kind, EXPR_INTEGER);
    ASSERT_EQ(root->function_count, 1);
    EXPECT_EQ(root->functions[0].argument_count, 2);
    EXPECT_EQ(root->functions[0].argument_names[1], name("b"));
    ASSERT_EQ(root->model_count, 1);
    ip_cell *nch = root->models[0];
    EXPECT_EQ(nch->flags, 0x18);
    ASSERT_EQ(nch->parameter_count, 2);
    EXPECT_EQ(nch->parameters[0].name, name("vto"));
    EXPECT_EQ(nch->parameters[0].id, 1);
    EXPECT_EQ(nch->parameters[1].id, 2);
    ASSERT_EQ(root->ksle_count, 1);
    ASSERT_EQ(root->ksle_definitions[0]->count, 2);
    EXPECT_STREQ(root->ksle_definitions[0]->texts[1], " b=2");
}

TEST_F(Statements, ASyntaxErrorShowsFileLineAndCaretAndParsingGoesOn)
{
    ASSERT_EQ(parse("R:r1 1 2 r=(3\nC:c1 1 2 c=1\n"), 0);
    EXPECT_EQ(ip_fatal_errors, 1);
    // The caret stands under the column after the start of the newline token
    // that revealed the error: the line has 13 characters, so 14 blanks.
    EXPECT_NE(output.find("  In file `<input netlist>' at, or just before, line 2.\n"
                          "        Syntax error in component call.\n"
                          "    R:r1 1 2 r=(3\n"
                          "    " + std::string(14, ' ') + "^"),
              std::string::npos)
        << output;
    ASSERT_EQ(ip_root_def->call_count, 1);
    EXPECT_EQ(ip_root_def->calls[0]->instance_name, name("c1"));
}

TEST_F(Statements, EachFaultyStatementCostsOneReportOfItsKind)
{
    struct Case {
        const char *netlist;
        const char *message;
        int errors;
        int calls; // calls of the root that survive
    };
    const Case cases[] = {
        {"R 1 2\nglobalnode a\nC 1 2\n", "    Syntax error.", 1, 2},
        {"ground + \nR 1 2\n", "Syntax error in ground statement.", 1, 1},
        {"model m mos vto=(\nR 1 2\n", "Syntax error in model statement.", 1, 1},
        {"global 3\nR 1 2\n", "Syntax error in global statement.", 1, 1},
        {"global x = (\n", "Syntax error in global expression.", 1, 0},
        {"global f(x) = \n", "Syntax error in global function.", 1, 0},
        {"f(x = 2\n", "Syntax error in function.", 1, 0},
        {"define a b c\nR 1 2\nend\nC 1 2\n", "Syntax error in subcircuit definition.", 1, 1},
        {"define a (b)\nparameters 3\nR 1 2\nend\n", "Syntax error in subcircuit parameter statement.", 1, 0},
        {"R:model 1 2\n", "A reserved word was found where a component name was expected.", 1, 1},
        {"R:r1 1 define\n", "A reserved word was found where a node name was expected.", 1, 1},
        {"R:r1 1 2.5\n", "A real number was found where a node name was expected.", 1, 1},
        {"R:r1 1 _$1\n", "Illegal alias argument specification.", 2, 0},
    };
    for (const Case &c : cases) {
        ip_init();
        register_mos();
        ClearErrors();
        ASSERT_EQ(parse(c.netlist), 0) << c.netlist;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.netlist << output;
        EXPECT_EQ(ip_fatal_errors, c.errors) << c.netlist << output;
        EXPECT_EQ(ip_root_def->call_count, c.calls) << c.netlist;
    }
}

TEST_F(Statements, DefinitionsDoNotNestAndEndNeedNotRepeatTheName)
{
    const char *netlist = "define outer (a)\n"
                          "R 1 a\n"
                          "define inner (b)\n"
                          "C 1 b\n"
                          "end\n"
                          "end\n"
                          "define second (p)\n"
                          "L p 0\n"
                          "end other\n";
    ASSERT_EQ(parse(netlist), 0);
    EXPECT_EQ(ip_fatal_errors, 2) << output;
    EXPECT_NE(output.find("Syntax error in component call."), std::string::npos) << output;
    ip_cell *outer = ip_look_cell(name("outer"), IP_SUBCIRCUIT_DEFINITION);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->call_count, 2); // the line after the nested define belongs to outer
    ip_cell *second = ip_look_cell(name("second"), IP_SUBCIRCUIT_DEFINITION);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->call_count, 1);
}

TEST_F(Statements, NodesOfDefinitionsAreLocalUnlessGlobal)
{
    const char *netlist = "globalnode vdd\n"
                          "ground gnd\n"
                          "R top 0\n"
                          "define cell (p)\n"
                          "R top vdd\n"
                          "R gnd \"bias!\"\n"
                          "end\n"
                          "C \"bias!\" top\n";
    ASSERT_EQ(parse(netlist), 0) << output;
    ip_cell *cell = ip_look_cell(name("cell"), IP_SUBCIRCUIT_DEFINITION);
    ASSERT_NE(cell, nullptr);
    // vdd stays global (-2); top inside the cell is a new local node (globals 2 + connector 1 -> 4).
    EXPECT_EQ(cell->calls[0]->nodes[0], 4);
    EXPECT_EQ(cell->calls[0]->nodes[1], -2);
    EXPECT_EQ(cell->calls[1]->nodes[0], -1); // the ground alias
    int bias = cell->calls[1]->nodes[1];
    EXPECT_LT(bias, 0);
    ASSERT_EQ(ip_root_def->call_count, 2);
    EXPECT_EQ(ip_root_def->calls[1]->nodes[0], bias); // the same node at the top level
    EXPECT_EQ(ip_root_def->calls[1]->nodes[1], ip_root_def->calls[0]->nodes[0]);
}

TEST_F(Statements, NamesAreCheckedAgainstReservedWordsAndRedefinitions)
{
    struct Case {
        const char *netlist;
        const char *message;
    };
    const Case cases[] = {
        {"R:noise 1 2\n", "Illegal device name:  `noise' is reserved for noise analysis output."},
        {"R:pi 1 2\n", "Illegal device name:  `pi' is reserved for 3.14159..."},
        {"R:r1 1 2\nR:r1 2 3\n", "Redefinition of `r1'"},
        {"x = 1\nx = 2\n", "Redefinition of `x'"},
        {"_tt = 1\n", "`_tt' is reserved for"},
        {"define delay (a)\nend\n", "Illegal subcircuit name:  `delay' is reserved for group delay output."},
        {"define c (a a)\nend\n", "In subcircuit `c':  two connectors named `a'."},
        {"model m nosuch\n", "`nosuch' is an undefined primitive device."},
        {"model m mos w=1\n", "`w' is not a valid parameter for mos models."},
        {"R mix_12 0\n", "`mix_12' is reserved for mixer indices."},
        {"x = 1 opt{1 to 2} opt{3 to 4}\n", "Redefinition of opt range"},
    };
    for (const Case &c : cases) {
        ip_init();
        register_mos();
        ClearErrors();
        ASSERT_EQ(parse(c.netlist), 0) << c.netlist;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.netlist << output;
    }
}

TEST_F(Statements, ModelStatementsAndVersions)
{
    const char *netlist = "model m mos vto=1\n"
                          "model m mos kp=2\n"
                          "% _VER = 1.0\n"
                          "model bad mos w=1\n";
    ASSERT_EQ(parse(netlist), 0);
    ASSERT_EQ(ip_root_def->model_count, 1); // the second statement updated the first record
    EXPECT_EQ(ip_root_def->models[0]->parameters[0].name, name("kp"));
    EXPECT_DOUBLE_EQ(get_version(), 1.0);
    ip_init();
    ClearErrors();
    ASSERT_EQ(parse("R 1 2\n% _VER = 2.5\n"), 0);
    EXPECT_NE(output.find("Netlist version 2.5 in `top-level' (sub)circuit is greater than allowed maximum 1"),
              std::string::npos)
        << output;
    EXPECT_EQ(ip_warnings, 1);
    ip_init();
    ClearErrors();
    ASSERT_EQ(parse("R 1 2\n% _VER = 1\n"), 0);
    EXPECT_EQ(ip_fatal_errors, 1);
}

TEST_F(Statements, GeneratedNamesCountUpAndNeverRepeat)
{
    std::string first = ip_get_unique_name();
    std::string second = ip_get_unique_name();
    int a = std::atoi(first.c_str() + 1), b = std::atoi(second.c_str() + 1);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(second, "_" + std::to_string(b) + "_");
}

namespace {

// Bytes the program's allocator holds for the parse of `count` resistor
// statements with `extra` parameters beyond R each.
long bytes_kept_by_statements(const char *prefix, int count, int extra, ParserFixture &fixture)
{
    std::string text;
    for (int k = 0; k < count; ++k) {
        text += "R:" + std::string(prefix) + std::to_string(k) + " a b R=1";
        for (int e = 0; e < extra; ++e)
            text += " P" + std::to_string(e) + "=" + std::to_string(e + 2);
        text += "\n";
    }
    long before = 0, after = 0;
    MMstats(nullptr, nullptr, &before, nullptr, nullptr);
    EXPECT_EQ(fixture.parse(text.c_str()), 0) << fixture.output;
    MMstats(nullptr, nullptr, &after, nullptr, nullptr);
    return after - before;
}

} // namespace

// A statement keeps one array of its parameters and one value record per
// parameter; the assignment records the grammar made on the way are given
// back as they are copied into the array. Each further parameter therefore
// costs at most its array entry and its value record with an 8-byte pool
// header each (88 bytes); while every assignment record was left behind, each
// parameter also kept that 56-byte record with its header.
TEST_F(Statements, ParametersOfAStatementKeepNoCopiesBehind)
{
    constexpr int kStatements = 3000;
    long one = bytes_kept_by_statements("r", kStatements, 0, *this);
    long four = bytes_kept_by_statements("s", kStatements, 3, *this);
    double per_parameter = double(four - one) / (3.0 * kStatements);
    EXPECT_LE(per_parameter, double(sizeof(ip_param) + sizeof(ip_param_value) + 2 * 8));
}

namespace {

// What a parse made of the calls of a definition (the top level when null),
// as text that names every field the call records carry.
std::string calls_of(const char *definition)
{
    ip_cell *cell = definition ? ip_look_cell(name(definition), IP_SUBCIRCUIT_DEFINITION) : ip_root_def;
    if (!cell)
        return "<no cell>";
    std::string text;
    for (int c = 0; c < cell->call_count; ++c) {
        const ip_call *call = cell->calls[c];
        text += std::string(call->cell_name) + ":" + call->instance_name + " kind " +
                std::to_string(call->requested_kind) + " line " + std::to_string(call->line) + " nodes";
        for (int n = 0; n < call->node_count; ++n)
            text += " " + std::to_string(call->nodes[n]);
        for (int p = 0; p < call->parameter_count; ++p) {
            const ip_param &param = call->parameters[p];
            text += std::string(" ") + param.name + " id " + std::to_string(param.id) + " type " +
                    std::to_string(param.value->type) + " = ";
            char value[64];
            if (param.value->type == IP_INTEGER)
                std::snprintf(value, sizeof value, "%d", param.value->value.integer);
            else if (param.value->type == IP_NAME)
                std::snprintf(value, sizeof value, "%s", param.value->value.text);
            else
                std::snprintf(value, sizeof value, "%.17g", param.value->value.real);
            text += value;
        }
        text += "\n";
    }
    return text;
}

} // namespace

// A line of the plainest call shape is handed to the grammar whole; a comment
// at its end makes the same statement read token by token. Both build the
// same records, messages and node numbers: ground is -1, and the top level's
// new nodes count down from -2 in the order they are first named.
TEST_F(Statements, PlainCallLinesBuildWhatTheirTokensWould)
{
    struct Case {
        std::vector<std::string> lines;
        const char *definition;
        std::string expected; // the top level's calls, worked out by hand; empty: not checked
    };
    const Case cases[] = {
        {{"R:R1 a 0 R=50 Tc1=1e-3 N=40000 X=.5 Y=2.5e+2"}, nullptr,
         // 40000 is past the integers' range and a real; names fold to lower case.
         "r:r1 kind 0 line 1 nodes -2 -1 n id 0 type 2 = 40000 r id 0 type 1 = 50 tc1 id 0 type 2 = 0.001 "
         "x id 0 type 2 = 0.5 y id 0 type 2 = 250\n"},
        {{"C:c1 n1 n2", "   L:l1   n2    7  L=1e-9  ", "V:v1 n1 0"}, nullptr,
         "c:c1 kind 0 line 1 nodes -2 -3\nl:l1 kind 0 line 2 nodes -3 -4 l id 0 type 2 = 1.0000000000000001e-09\n"
         "v:v1 kind 0 line 3 nodes -2 -1\n"},
        {{"define cell (p q)", "R:r1 p m R=1", "R:r2 m q R=2", "end", "cell:x1 a b"}, "cell", ""},
        // An integer node is named by its value: "08" and "8" are one node,
        // "0" is ground and "10" a new node.
        {{"R:r1 08 8", "R:r2 0 10"}, nullptr, "r:r1 kind 0 line 1 nodes -2 -2\nr:r2 kind 0 line 2 nodes -1 -3\n"},
        // A redefinition is reported at the same line either way.
        {{"R:r1 1 2", "R:r1 2 3"}, nullptr, ""},
        // Shapes read token by token whatever their end: a scale word, an
        // expression, a parameter name that is not followed by a number.
        {{"R:r3 1 2 R=1 k", "R:r4 1 2 R=-1", "R:r5 1 2 R=(2)", "R:r6 2 1 R=r"}, nullptr,
         "r:r3 kind 0 line 1 nodes -2 -3 r id 0 type 2 = 1000\nr:r4 kind 0 line 2 nodes -2 -3 r id 0 type 1 = -1\n"
         "r:r5 kind 0 line 3 nodes -2 -3 r id 0 type 1 = 2\nr:r6 kind 0 line 4 nodes -3 -2 r id 0 type " +
             std::to_string(IP_NAME) + " = r\n"},
    };
    for (const Case &c : cases) {
        std::string results[2], messages[2];
        for (int commented = 0; commented < 2; ++commented) {
            std::string text;
            for (const std::string &line : c.lines)
                text += line + (commented ? " ; note\n" : "\n");
            ip_init();
            register_mos();
            ClearErrors();
            ASSERT_EQ(parse(text.c_str()), 0) << text;
            results[commented] = (c.definition ? calls_of(c.definition) + "top:\n" : "") + calls_of(nullptr);
            messages[commented] = output;
        }
        EXPECT_EQ(results[0], results[1]) << c.lines[0];
        EXPECT_EQ(messages[0], messages[1]) << c.lines[0];
        if (!c.expected.empty()) {
            EXPECT_EQ(calls_of(nullptr), c.expected) << c.lines[0];
        }
    }
    // A last line without its newline ends the text the same way in both
    // forms (the scanner reads no further than the text's end).
    std::string results[2];
    int parsed[2];
    for (int commented = 0; commented < 2; ++commented) {
        ip_init();
        register_mos();
        ClearErrors();
        parsed[commented] = parse(commented ? "R:r1 1 2\nR:r2 2 0 R=1 ; note" : "R:r1 1 2\nR:r2 2 0 R=1");
        results[commented] = calls_of(nullptr) + std::to_string(ip_fatal_errors);
    }
    EXPECT_EQ(parsed[0], parsed[1]);
    EXPECT_EQ(results[0], results[1]);
}
