#include <map>
#include <string>
#include <vector>

#include "parser_fixture.h"

namespace {
const char *name(const char *text) { return ip_add_name(text); }
} // namespace

struct NameTables : ParserFixture {
    // A resistor primitive with the one instance parameter r.
    void register_resistor()
    {
        table[0] = ip_param{};
        table[0].id = 1;
        table[0].name = name("r");
        resistor = ip_prim{};
        resistor.name = name("r");
        resistor.instance_parameter_count = 1;
        resistor.instance_parameters = table;
        ip_ins_prim(&resistor);
        cell = ip_cell{};
        cell.name = resistor.name;
        cell.flags = IP_CELL_PRIMITIVE;
        ip_ins_cell(&cell, IP_INSTANCE);
    }
    ip_param table[1];
    ip_prim resistor;
    ip_cell cell;
};

TEST_F(NameTables, BindingsStackAndTheNewestHidesTheOlder)
{
    const char *x = name("x");
    int first = 1, second = 2;
    ip_ins_var(x, IP_PARAMETER, &first, 3);
    ip_ins_var(x, IP_EXPRESSION, &second, 4);
    int type = IP_PARAMETER, level = 0;
    EXPECT_EQ(ip_look_var(x, &type, &level), &first);
    EXPECT_EQ(level, 3);
    type = 0;
    EXPECT_EQ(ip_look_var(x, &type, nullptr), &second);
    EXPECT_EQ(type, IP_EXPRESSION);
    ip_del_var(x);
    type = 0;
    EXPECT_EQ(ip_look_var(x, &type, nullptr), &first);
    ip_del_var(x);
    type = 0;
    EXPECT_EQ(ip_look_var(x, &type, nullptr), nullptr);
    char buffer[] = "x";
    EXPECT_EQ(ip_add_name(buffer), x);
    EXPECT_EQ(ip_look_name("never-seen"), nullptr);
}

// Enough names to grow the table several times, most of them differing only
// in their last digits; forgetting every third keeps all the others found
// (a removal that broke a probe run would lose the names behind it).
TEST_F(NameTables, InterningKeepsOneCopyPerTextThroughGrowthAndRemoval)
{
    constexpr int kCount = 5000;
    std::vector<const char *> copies;
    for (int i = 0; i < kCount; ++i)
        copies.push_back(name(("n" + std::to_string(i)).c_str()));
    for (int i = 0; i < kCount; ++i) {
        std::string text = "n" + std::to_string(i);
        ASSERT_STREQ(copies[i], text.c_str());
        ASSERT_EQ(name(text.c_str()), copies[i]) << text;
    }
    // A text without a terminator interns its first bytes only.
    EXPECT_EQ(ip_add_name_length("n42xyz", 3), copies[42]);
    EXPECT_EQ(ip_add_name_length("", 0), ip_add_name(""));
    for (int i = 0; i < kCount; i += 3)
        ip_free_name(copies[i]);
    for (int i = 0; i < kCount; ++i) {
        std::string text = "n" + std::to_string(i);
        if (i % 3 == 0)
            EXPECT_EQ(ip_look_name(text.c_str()), nullptr) << text;
        else
            EXPECT_EQ(ip_look_name(text.c_str()), copies[i]) << text;
    }
    // A forgotten text interns again, as a new copy the look-up finds.
    const char *again = name("n0");
    EXPECT_STREQ(again, "n0");
    EXPECT_EQ(ip_look_name("n0"), again);
}

// A name's bindings belong to its interned copy: the name interned next to a
// bound one sees none of them, and the copy made after the text was
// forgotten starts with none while the old copy keeps its own.
TEST_F(NameTables, BindingsBelongToTheInternedCopy)
{
    const char *a = name("bound_a");
    const char *b = name("bound_b");
    int datum = 7;
    ip_ins_var(a, IP_NODE, &datum, 0);
    int type = 0;
    EXPECT_EQ(ip_look_var(b, &type, nullptr), nullptr);
    ip_free_name(a);
    const char *again = name("bound_a");
    ASSERT_NE(again, a);
    type = 0;
    EXPECT_EQ(ip_look_var(again, &type, nullptr), nullptr);
    type = 0;
    EXPECT_EQ(ip_look_var(a, &type, nullptr), &datum);
    EXPECT_EQ(type, IP_NODE);
    ip_del_var(a);
    type = 0;
    EXPECT_EQ(ip_look_var(a, &type, nullptr), nullptr);
}

// Bindings of thousands of names (the table grows several times), two on
// every fifth, removed in an order unlike the order they were made: after each
// round every name answers its newest remaining binding or none, as a plain
// stack per name says. A removal that unlinked the wrong entry would lose the
// names behind it; a growth that dropped an entry would lose that name.
TEST_F(NameTables, VariableBindingsSurviveGrowthAndRemovalInAnyOrder)
{
    constexpr int kCount = 6000;
    std::vector<const char *> names;
    std::vector<int> data(2 * kCount);
    std::map<const char *, std::vector<int *>> model;
    for (int i = 0; i < kCount; ++i) {
        names.push_back(name(("v" + std::to_string(i)).c_str()));
        ip_ins_var(names[i], IP_NODE, &data[i], 0);
        model[names[i]].push_back(&data[i]);
    }
    for (int i = 0; i < kCount; i += 5) {
        ip_ins_var(names[i], IP_INSTANCE, &data[kCount + i], 1);
        model[names[i]].push_back(&data[kCount + i]);
    }
    auto check = [&](const char *round) {
        for (int i = 0; i < kCount; ++i) {
            int type = 0;
            void *found = ip_look_var(names[i], &type, nullptr);
            const std::vector<int *> &stack = model[names[i]];
            ASSERT_EQ(found, stack.empty() ? nullptr : stack.back()) << round << " " << names[i];
        }
    };
    check("made");
    // Every third name loses its newest binding, from the last name down.
    for (int i = kCount - 1; i >= 0; i -= 3) {
        ip_del_var(names[i]);
        model[names[i]].pop_back();
    }
    check("first removal");
    // A typed look-up passes over a newer binding of another type.
    int type = IP_NODE;
    EXPECT_EQ(ip_look_var(names[5], &type, nullptr), &data[5]);
    // Then everything goes, stepping through the names with a stride.
    for (int start = 0; start < 7; ++start)
        for (int i = start; i < kCount; i += 7)
            while (!model[names[i]].empty()) {
                ip_del_var(names[i]);
                model[names[i]].pop_back();
            }
    check("all removed");
    // Removing what is not bound changes nothing.
    ip_del_var(names[0]);
    ip_ins_var(names[0], IP_NODE, &data[0], 0);
    type = 0;
    EXPECT_EQ(ip_look_var(names[0], &type, nullptr), &data[0]);
}

// Thousands of variable names, most of them then removed, as closing a large
// definition does: the table gives back its room on the way down (several
// times over), and every name left, with the older binding under it, is
// still found while every removed one is not.
TEST_F(NameTables, VariableBindingsLeftAfterMostAreRemovedAreStillFound)
{
    constexpr int kCount = 20000;
    std::vector<const char *> names;
    std::vector<int> data(kCount + 1);
    for (int i = 0; i < kCount; ++i) {
        names.push_back(name(("w" + std::to_string(i)).c_str()));
        ip_ins_var(names[i], IP_NODE, &data[i], 0);
    }
    // The kept names get a second binding that hides the first.
    for (int i = 0; i < kCount; i += 97)
        ip_ins_var(names[i], IP_INSTANCE, &data[kCount], 1);
    for (int i = kCount - 1; i >= 0; --i)
        if (i % 97 != 0)
            ip_del_var(names[i]);
    for (int i = 0; i < kCount; ++i) {
        int type = 0, level = -1;
        void *found = ip_look_var(names[i], &type, &level);
        if (i % 97 != 0) {
            ASSERT_EQ(found, nullptr) << names[i];
            continue;
        }
        ASSERT_EQ(found, &data[kCount]) << names[i];
        EXPECT_EQ(type, IP_INSTANCE);
        EXPECT_EQ(level, 1);
        ip_del_var(names[i]);
        type = 0;
        ASSERT_EQ(ip_look_var(names[i], &type, &level), &data[i]) << names[i];
        EXPECT_EQ(type, IP_NODE);
        EXPECT_EQ(level, 0);
    }
}

// Cell bindings of thousands of names, every fourth hidden by a second cell
// bound under the same name, then the hiding ones and every third name
// removed: a look-up answers the newest binding left or none, and the walk
// over the cells visits the newest cell of each name still bound once and
// no cell of a removed name.
TEST_F(NameTables, CellBindingsAnswerTheNewestThroughGrowthRemovalAndTheWalk)
{
    constexpr int kCount = 3000;
    std::vector<ip_cell> cells(2 * kCount);
    std::vector<const char *> names;
    for (int i = 0; i < kCount; ++i) {
        names.push_back(name(("cell" + std::to_string(i)).c_str()));
        cells[i].name = names[i];
        ip_ins_cell(&cells[i], IP_SUBCIRCUIT_DEFINITION);
    }
    for (int i = 0; i < kCount; i += 4)
        ip_ins_cell_as(names[i], &cells[kCount + i], IP_MODEL);
    for (int i = 0; i < kCount; ++i) {
        ip_cell *newest = i % 4 == 0 ? &cells[kCount + i] : &cells[i];
        ASSERT_EQ(ip_look_cell(names[i], 0), newest) << names[i];
        // A typed look-up passes over a newer binding of another kind.
        ASSERT_EQ(ip_look_cell(names[i], IP_SUBCIRCUIT_DEFINITION), &cells[i]) << names[i];
    }
    for (int i = 0; i < kCount; i += 4)
        ip_del_cell_as(names[i]);
    for (int i = 0; i < kCount; i += 3)
        ip_del_cell(&cells[i]);
    std::map<const ip_cell *, int> expected;
    for (int i = 0; i < kCount; ++i) {
        ip_cell *left = i % 3 == 0 ? nullptr : &cells[i];
        ASSERT_EQ(ip_look_cell(names[i], 0), left) << names[i];
        if (left)
            expected[left] = 0;
    }
    static std::map<const ip_cell *, int> *visits = nullptr;
    static const ip_cell *first = nullptr, *last = nullptr;
    std::map<const ip_cell *, int> seen;
    visits = &seen;
    first = cells.data();
    last = cells.data() + cells.size();
    ip_foreach_cell([](ip_cell *cell) {
        if (cell >= first && cell < last)
            ++(*visits)[cell];
    });
    visits = nullptr;
    ASSERT_EQ(seen.size(), expected.size());
    for (const auto &[cell, count] : seen) {
        EXPECT_EQ(count, 1) << cell->name;
        EXPECT_TRUE(expected.count(cell)) << cell->name;
    }
    // A name bound again after its removal is found again.
    ip_ins_cell(&cells[0], IP_SUBCIRCUIT_DEFINITION);
    EXPECT_EQ(ip_look_cell(names[0], 0), &cells[0]);
}

// A primitive is registered once under its name: a second record of that
// name is refused and the first one keeps answering.
TEST_F(NameTables, APrimitiveNameIsRegisteredOnce)
{
    ip_prim first{}, second{};
    first.name = second.name = name("test_only_primitive");
    EXPECT_EQ(ip_look_prim(first.name), nullptr);
    EXPECT_EQ(ip_ins_prim(&first), 1);
    EXPECT_EQ(ip_ins_prim(&second), 0);
    EXPECT_EQ(ip_look_prim(first.name), &first);
    EXPECT_EQ(ip_look_prim(name("test_only_primitivf")), nullptr);
    EXPECT_EQ(ip_look_prim(nullptr), nullptr);
}

// A name forgotten just after it was interned (while the interning still
// remembers it among the recent ones) interns again as a new copy the table
// finds, and names that share no text never answer for each other.
TEST_F(NameTables, AForgottenRecentNameInternsAgain)
{
    const char *first = name("recent_name");
    ip_free_name(first);
    EXPECT_EQ(ip_look_name("recent_name"), nullptr);
    const char *again = name("recent_name");
    EXPECT_STREQ(again, "recent_name");
    EXPECT_EQ(ip_look_name("recent_name"), again);
    EXPECT_EQ(name("recent_name"), again);
    EXPECT_NE(name("recent_namf"), again);
    EXPECT_EQ(ip_add_name_length("recent_name_longer", 11), again);
}

// The reserved-name answers: the built-in words, a name reserved later, the
// mixer-index rule, and an ordinary name (which a quick filter answers).
TEST_F(NameTables, ReservedNamesAreFoundBesideTheQuickAnswerForOthers)
{
    EXPECT_NE(is_reserved_expression_name(name("pi")), nullptr);
    EXPECT_NE(is_reserved_instance_name(name("noise")), nullptr);
    EXPECT_EQ(is_reserved_name(name("noise")), nullptr);
    EXPECT_STREQ(is_reserved_expression_name(name("mix_12")), "mixer indices");
    EXPECT_STREQ(is_reserved_name(name("mix_3")), "mixer indices");
    EXPECT_EQ(is_reserved_name(name("mix_")), nullptr);
    const char *later = name("later_reserved");
    EXPECT_EQ(is_reserved_expression_name(later), nullptr);
    ASSERT_EQ(ip_reserve_expression_name("later_reserved", "a test reason"), 1);
    EXPECT_STREQ(is_reserved_expression_name(later), "a test reason");
    EXPECT_EQ(is_reserved_instance_name(later), nullptr);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(is_reserved_expression_name(name(("plain" + std::to_string(i)).c_str())), nullptr) << i;
    EXPECT_EQ(is_reserved_expression_name(nullptr), nullptr);
}

TEST_F(NameTables, NodeNumbersAndHierarchicalNamesConvertBothWays)
{
    register_resistor();
    const char *netlist = "define sub (p)\n"
                          "R p q r=1\n"
                          "end\n"
                          "R a b r=1\n"
                          "R b c r=2\n"
                          "sub:i1 a\n"
                          "sub:i2 b\n";
    ASSERT_EQ(parse(netlist), 0) << output;
    ip_cell *sub = ip_look_cell(name("sub"), IP_SUBCIRCUIT_DEFINITION);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(ip_patch_param_ids(sub, 1), 1) << output;
    EXPECT_EQ(ip_patch_param_ids(ip_root_def, 1), 1) << output;
    ip_build_names();
    // The root's nodes are the ground "0", a, b and c; each sub adds its q.
    EXPECT_EQ(ip_root_def->width, 6);
    EXPECT_STREQ(ip_number_to_name(0), "0");
    EXPECT_STREQ(ip_number_to_name(3), "c");
    EXPECT_STREQ(ip_number_to_name(4), "i1.q");
    EXPECT_STREQ(ip_number_to_name(5), "i2.q");
    EXPECT_EQ(ip_number_to_name(6), nullptr);
    EXPECT_EQ(ip_number_to_name(-1), nullptr);
    EXPECT_EQ(ip_name_to_number("i2.q"), 5);
    EXPECT_EQ(ip_name_to_number("#4.q"), 5); // the fourth instance by position
    EXPECT_EQ(ip_name_to_number("#0.q"), -1);
    EXPECT_EQ(ip_name_to_number("b"), 2);
    EXPECT_EQ(ip_name_to_number("i3.q"), -1);
}

TEST_F(NameTables, PatchingReportsUnknownCellsAndParameters)
{
    register_resistor();
    ASSERT_EQ(parse("R:r3 a b w=1 r=2\n"), 0);
    ClearErrors();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ip_patch_param_ids(ip_root_def, 1), 0);
    std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("    File `<input netlist>':  instance `r3':\n        `w' is not a valid parameter for an "
                        "instance of `r'."),
              std::string::npos)
        << text;
    EXPECT_EQ(ip_root_def->calls[0]->parameters[0].id, 1); // r, ordered before w
    ip_init();
    ASSERT_EQ(parse("x:x9 a b\n"), 0);
    ClearErrors();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ip_patch_param_ids(ip_root_def, 1), 0);
    text = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("`x9' is an instance of an undefined model `x'."), std::string::npos) << text;
}

// Calls of two kinds in turn, whose tables give the same parameter name
// different ids: each call's parameters take the ids of its own kind's table,
// however often the pair has been looked up before, and an unknown name takes
// no id.
TEST_F(NameTables, PatchedParameterIdsComeFromEachCallsOwnTable)
{
    register_resistor();
    ip_param capacitorTable[2] = {};
    capacitorTable[0].id = 3;
    capacitorTable[0].name = name("c");
    capacitorTable[1].id = 7;
    capacitorTable[1].name = name("r"); // sorted by name: c, r
    ip_prim capacitor{};
    capacitor.name = name("c");
    capacitor.instance_parameter_count = 2;
    capacitor.instance_parameters = capacitorTable;
    ip_ins_prim(&capacitor);
    ip_cell capacitorCell{};
    capacitorCell.name = capacitor.name;
    capacitorCell.flags = IP_CELL_PRIMITIVE;
    ip_ins_cell(&capacitorCell, IP_INSTANCE);
    std::string netlist;
    for (int k = 0; k < 40; ++k)
        netlist += "R:r" + std::to_string(k) + " a b r=1\nC:c" + std::to_string(k) + " b 0 c=2 r=3\n";
    netlist += "R:rw a 0 w=1\nC:cw b 0 w=1\n";
    ASSERT_EQ(parse(netlist.c_str()), 0) << output;
    ClearErrors();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ip_patch_param_ids(ip_root_def, 1), 0);
    std::string text = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ip_root_def->call_count, 82);
    for (int i = 0; i < 80; i += 2) {
        const ip_call *r = ip_root_def->calls[i];
        const ip_call *c = ip_root_def->calls[i + 1];
        ASSERT_EQ(r->parameter_count, 1);
        EXPECT_EQ(r->parameters[0].id, 1) << i;
        ASSERT_EQ(c->parameter_count, 2);
        EXPECT_EQ(c->parameters[0].id, 3) << i; // c
        EXPECT_EQ(c->parameters[1].id, 7) << i; // r of the capacitor's table
    }
    EXPECT_EQ(ip_root_def->calls[80]->parameters[0].id, -1);
    EXPECT_EQ(ip_root_def->calls[81]->parameters[0].id, -1);
    // The test's capacitor is no kind of this build: its instance is refused
    // elsewhere, and only the resistor's unknown name is reported here.
    EXPECT_NE(text.find("instance `rw':\n        `w' is not a valid parameter"), std::string::npos) << text;
    EXPECT_EQ(text.find("instance `cw'"), std::string::npos) << text;
}
