// The client of the server's expressions against a scripted peer: the
// commands it sends, the reply layouts with their string tables, the walk of
// a result's sweep tree, and replies whose counts do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datasetint/dataset_expressions.h"
#include "dss_scripted_peer.h"
#include "qcl/qcl.h"

namespace {

using namespace scripted_peer;

// The peer sends cells as the raw memory of ZVdataElement, so a block is the array's bytes and its
// length a multiple of the element size.
std::string cells_of(const std::vector<ZVdataElement> &cells)
{
    return std::string(reinterpret_cast<const char *>(cells.data()), cells.size() * sizeof(ZVdataElement));
}

ZVdataElement real_cell(double x)
{
    ZVdataElement e{};
    e.value.real = x;
    e.assigned = 1;
    return e;
}

// In a reply a string cell carries no text, but a 32-bit index into the string table sent ahead of
// the cells, stored in bytes 4 to 7 of the value. The client replaces it with the string itself.
ZVdataElement string_cell(int32_t index)
{
    ZVdataElement e{};
    std::memcpy(e.value.bytes + 4, &index, sizeof index);
    e.assigned = 1;
    return e;
}

// The server's numbers and the client's own are kept apart here: the peer calls the context 4,
// while context holds whatever the client returned for it.
struct DexprClient : ::testing::Test {
    ScriptedPeer scripted;
    DataServer server{7};
    int context = -1;
    void SetUp() override
    {
        peer = &scripted;
        dss_set_transport(&kScripted);
        // Queued before the call, which waits for it. The same holds for the replies throughout
        // these tests.
        reply(DSS_DONE, "4");
        context = dexpr_create_context(&server, "/data", "run");
        ASSERT_GE(context, 0);
        EXPECT_EQ(scripted.sent.back().text, "E_create_context \"/data\" \"run.ds\"");
    }
    void TearDown() override
    {
        // Deleting the context is a command with a reply of its own. The script should be empty by
        // now, or a leftover message would be read in place of this DONE.
        reply(DSS_DONE);
        dexpr_delete_context(context);
        dss_set_transport(nullptr);
        peer = nullptr;
    }
    void reply(int category, const std::string &text = "") { scripted.script.push_back({category, text}); }
    void lines(std::initializer_list<std::string> texts)
    {
        for (const std::string &t : texts)
            reply(DSS_DATA, t);
    }
    // Creates an expression that the peer knows as number, which is the number the commands sent
    // for it then carry.
    __dexpr_expression *expression(int number, const char *text = "mag(S[1,1])")
    {
        reply(DSS_DONE, std::to_string(number));
        return dexpr_create_expression(context, text);
    }
    void drop(__dexpr_expression *e)
    {
        reply(DSS_DONE);
        EXPECT_EQ(dexpr_delete_expression(e), 1);
    }
};

} // namespace

TEST_F(DexprClient, ContextsAndExpressionsMapTheServersNumbers)
{
    EXPECT_EQ(dataset_get_context_from_handle(4), context);
    // A number the client was never given yields -1; the lookup for expressions returns null
    // instead.
    EXPECT_EQ(dataset_get_context_from_handle(99), -1);
    __dexpr_expression *e = expression(12, "db(\"a b\")");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(scripted.sent.back().text, "E_create_expression 4 \"db(\\\"a b\\\")\"");
    EXPECT_EQ(e->number, 12);
    // -1 stands for a depth not yet known; the info reply fills it in.
    EXPECT_EQ(e->leaf_depth, -1);
    EXPECT_EQ(dataset_get_expression_from_handle(12), e);
    EXPECT_EQ(dataset_get_expression_from_handle(13), nullptr);
    reply(DSS_DONE);
    EXPECT_EQ(dexpr_update_expression(e, "x"), 1);
    EXPECT_EQ(scripted.sent.back().text, "E_change_expression 12 \"x\"");
    reply(DSS_DONE);
    EXPECT_EQ(dexpr_evaluate_expression(e), 1);
    EXPECT_EQ(scripted.sent.back().text, "E_evaluate 12");
    reply(DSS_ERROR, "evaluation failed");
    EXPECT_EQ(dexpr_evaluate_expression(e), 0);
    reply(DSS_DONE);
    EXPECT_EQ(dexpr_dataset_change_notification(context, 1), 1);
    EXPECT_EQ(scripted.sent.back().text, "E_dataset_change_notifies 4 1");
    reply(DSS_DONE);
    EXPECT_EQ(dexpr_change_default_dataset(context, "/d2", "other.DS"), 1);
    // The name already has its extension, in capitals, and goes out unchanged, unlike "run" in
    // SetUp.
    EXPECT_EQ(scripted.sent.back().text, "E_change_dataset 4 \"/d2\" \"other.DS\"");
    EXPECT_EQ(dexpr_change_context_notification(context + 100, 1), 0);
    EXPECT_EQ(dexpr_get_number_of_points2d(e), -1);
    drop(e);
    EXPECT_EQ(scripted.sent.back().text, "E_delete_expression 12");
    EXPECT_EQ(dataset_get_expression_from_handle(12), nullptr);
    // A handle that is no longer live is refused without a command.
    size_t sent = scripted.sent.size();
    // It has a live context and the number of the expression just dropped, so it can be refused
    // only because no live expression matches. No reply is queued, and the count of sent messages
    // shows that none was needed.
    __dexpr_expression stale{context, 12, -1, -1};
    EXPECT_EQ(dexpr_delete_expression(&stale), 0);
    EXPECT_EQ(dexpr_delete_expression(nullptr), 0);
    EXPECT_EQ(scripted.sent.size(), sent);
}

TEST_F(DexprClient, InvalidAnswersAreReported)
{
    testing::internal::CaptureStderr();
    // A number below zero is as invalid as no number at all. The message quotes the answer as
    // received and then the value read from it, which is -1 for an empty text.
    reply(DSS_DONE, "-3");
    EXPECT_EQ(dexpr_create_context(&server, ".", "x"), -1);
    reply(DSS_DONE, "");
    EXPECT_EQ(dexpr_create_context(&server, ".", "x"), -1);
    reply(DSS_DONE, "");
    EXPECT_EQ(dexpr_create_expression(context, "x"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\nInvalid expression context \"-3\" (-3)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\nInvalid expression context \"\" (-1)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\nInvalid expression id \"\" (-1)\n"), std::string::npos) << err;
}

TEST_F(DexprClient, InfoReplyWithListsAttributesAndArray)
{
    __dexpr_expression *e = expression(3);
    ASSERT_NE(e, nullptr);
    // Read in order: leaf depth 1; one attribute, unit = dB; two independents, each with name,
    // type, attribute count and pairs, so that freq has type 3 and one attribute, u = Hz; two
    // dependents in the same form; then two array dimensions with a line of lower and upper bound
    // for each, 1 to 2 and 1 to 3.
    lines({"1", "1", "unit", "dB", "2", "temp", "3", "0", "freq", "3", "1", "u", "Hz", "2", "S", "4", "0", "", "0",
           "0", "2", std::string(19, ' ') + "1" + std::string(19, ' ') + "2",
           std::string(19, ' ') + "1" + std::string(19, ' ') + "3"});
    reply(DSS_DONE);
    __dexpr_expression_info *info = dexpr_get_expression_info(e);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(scripted.sent.back().text, "E_get_info 3");
    EXPECT_EQ(info->leaf_depth, 1);
    // The info call also stores the depth and the number of dependents in the expression itself,
    // so they remain there after info is freed.
    EXPECT_EQ(e->leaf_depth, 1);
    EXPECT_EQ(e->dependents, 2);
    EXPECT_STREQ(ZVattribute_get_variable(&info->attributes, "unit"), "dB");
    ASSERT_EQ(info->independents->count, 2);
    EXPECT_STREQ(info->independents->descriptions[1]->name, "freq");
    EXPECT_EQ(info->independents->descriptions[1]->type, ZV_REAL);
    EXPECT_STREQ(ZVattribute_get_variable(&info->independents->descriptions[1]->attributes, "u"), "Hz");
    EXPECT_EQ(info->dependents->descriptions[0]->type, ZV_COMPLEX);
    EXPECT_EQ(info->dependents->descriptions[1]->name, nullptr); // an empty name: no such variable
    EXPECT_EQ(info->dependents->descriptions[1]->type, ZV_NONEXISTENT);
    ASSERT_NE(info->array, nullptr);
    EXPECT_EQ(info->array->element_count, 6); // (2 - 1 + 1) x (3 - 1 + 1)
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    dexpr_dump_expression_info(out, info);
    // A null info is accepted and leaves a note in the output.
    dexpr_dump_expression_info(out, nullptr);
    std::fclose(out);
    std::string dumped = text;
    std::free(text);
    EXPECT_NE(dumped.find("\n***** expression info *****\n"), std::string::npos);
    EXPECT_NE(dumped.find("\n* list of dependent variable(s):\n"), std::string::npos);
    EXPECT_NE(dumped.find("\t(Expression info pointer is NULL)\n"), std::string::npos);
    dexpr_free_expression_info(info);

    // Counts that do not fit end the exchange; its rest is read off.
    struct Bad {
        // Each list is valid up to its last line, so it shows how far the client gets. In the
        // third, depth, attributes and both variable lists pass as 0 before 65 dimensions are
        // refused. In the fifth, either dimension of 2,000,000,001 elements fits an int by itself,
        // but their product does not.
        std::vector<std::string> lines;
    } bad[] = {
        {{"0", "-1"}},                                  // a negative attribute count
        {{"0", "0", "1", "x", "3", "0", "0", ""}},      // an empty array-block line
        {{"0", "0", "0", "0", "65"}},                   // more dimensions than taken
        {{"0", "0", "0", "0", "1", "          5         1"}}, // upper bound below the lower
        {{"0", "0", "0", "0", "2", std::string(19, ' ') + "0" + std::string(9, ' ') + "2000000000",
          std::string(19, ' ') + "0" + std::string(9, ' ') + "2000000000"}}, // a product past int
        {{"x"}},
    };
    for (const Bad &b : bad) {
        for (const std::string &l : b.lines)
            reply(DSS_DATA, l);
        // Stands for lines the peer had already sent when the client gave up. They must be read up
        // to the DONE, or the next command would find them.
        reply(DSS_DATA, "trailing");
        reply(DSS_DONE);
        EXPECT_EQ(dexpr_get_expression_info(e), nullptr) << b.lines.back();
        EXPECT_TRUE(scripted.script.empty()) << b.lines.back();
        // Keeps a failed case from passing its leftover messages on to the next one.
        scripted.script.clear();
    }
    drop(e);
}

TEST_F(DexprClient, ReadsWithStringTablesAndBadCounts)
{
    __dexpr_expression *e = expression(5);
    ASSERT_NE(e, nullptr);
    // Two rows of (string, real): strings "ab" + "cdef" in two pieces and "x";
    // row 1's string cell names index 7, outside the table.
    std::vector<ZVdataElement> cells = {string_cell(0), real_cell(1.5), string_cell(7), real_cell(-2)};
    // The header says two rows, two columns and one string column, at position 0. The table
    // follows with two strings: one of 6 bytes in two pieces, one of 1 byte. Then comes a block of
    // 4 cells, and a count of 0 ends the blocks.
    lines({"2 2 1 0", "2", "6", "ab", "cdef", "1", "x", "4", cells_of(cells), "0"});
    reply(DSS_DONE);
    std::vector<ZVdataElement> out(10);
    // The first entry is how many outer indices follow, here one with the value 2. Both go at the
    // end of the command; a null pointer sends a count of 0.
    int indexing[] = {1, 2};
    // The result counts rows, while the capacity passed in counts cells: two rows of two columns
    // use 4 of the 10.
    ASSERT_EQ(dexpr_read_dependent_data(e, indexing, 0, 2, out.data(), (long)out.size()), 2);
    EXPECT_EQ(scripted.sent.back().text, "E_read_dep 5 0 2 1 2 ");
    EXPECT_EQ(e->dependents, 2);
    ASSERT_TRUE(out[0].assigned);
    EXPECT_STREQ(ZVstring_load(&out[0].value.string), "abcdef");
    EXPECT_EQ(out[1].value.real, 1.5);
    EXPECT_FALSE(out[2].assigned); // its index lies outside the table
    EXPECT_EQ(out[3].value.real, -2);
    // The loaded string belongs to the caller, who has to release it. The other string cell was
    // left unassigned and holds none.
    ZVstring_cleanup(&out[0].value.string, 0);

    // Rows 0: nothing read; the rest of that reply is dropped.
    lines({"0 0 0", "stray"});
    reply(DSS_DONE);
    // 0 means that there were no rows and is not an error; a refused reply gives -1.
    EXPECT_EQ(dexpr_read_independent_data(e, nullptr, 0, 2, out.data(), (long)out.size()), 0);
    EXPECT_EQ(scripted.sent.back().text, "E_read_indep 5 0 2 0 ");
    EXPECT_TRUE(scripted.script.empty());

    std::vector<ZVdataElement> one = {real_cell(1), real_cell(2), real_cell(3)};
    struct Bad {
        const char *what;
        std::vector<std::string> lines;
        // In cells, not rows. The second case needs 2 x 2 = 4 cells and offers 3, so the reply is
        // turned down although its row count is the one asked for.
        long capacity;
    } bad[] = {
        {"more rows than asked", {"3 1 0", "3", cells_of(one), "0"}, 10},
        {"more cells than the buffer", {"2 2 0", "4", cells_of({one[0], one[1], one[2], one[0]}), "0"}, 3},
        {"a block past its header", {"1 1 0", "3", cells_of(one), "0"}, 10},
        {"a block shorter than its count", {"2 1 0", "2", cells_of({one[0]}), "0"}, 10},
        {"a string column outside the row", {"1 1 1 4", "0", "1", cells_of({one[0]}), "0"}, 10},
        {"a string longer than its pieces", {"1 1 1 0", "1", "2", "abc", "1", cells_of({one[0]}), "0"}, 10},
        {"a missing column position", {"1 1 1", "1", cells_of({one[0]}), "0"}, 10},
    };
    for (const Bad &b : bad) {
        for (const std::string &l : b.lines)
            reply(DSS_DATA, l);
        reply(DSS_DONE);
        // All cases ask for 2 rows, so the first one's 3 are too many. Whatever the reason for the
        // refusal, the reply is read to its DONE.
        EXPECT_EQ(dexpr_read_dependent_data(e, nullptr, 0, 2, out.data(), b.capacity), -1) << b.what;
        EXPECT_TRUE(scripted.script.empty()) << b.what;
        scripted.script.clear();
    }
    reply(DSS_ERROR, "no such expression");
    EXPECT_EQ(dexpr_read_dependent_data(e, nullptr, 0, 2, out.data(), 10), -1);
    drop(e);
}

TEST_F(DexprClient, WholeResultWalksTheSweepTree)
{
    __dexpr_expression *e = expression(9);
    ASSERT_NE(e, nullptr);
    // Leaf depth 1: temp outside (three points), freq inside (two points).
    lines({"1", "0", "2", "temp", "3", "0", "freq", "3", "0", "1", "v", "3", "0", "0"});
    reply(DSS_DONE);
    // From here the replies follow the order of the walk: point count and values of temp, then for
    // each temp the point count of freq, its values and the dependent's. The peer hands them out
    // in sequence, so a request out of order would get another one's answer.
    reply(DSS_DONE, "3");
    lines({"3 1 0", "3", cells_of({real_cell(25), real_cell(50), real_cell(75)}), "0"});
    reply(DSS_DONE);
    for (int t = 0; t < 3; ++t) {
        reply(DSS_DONE, "2");
        lines({"2 1 0", "2", cells_of({real_cell(1), real_cell(2)}), "0"});
        reply(DSS_DONE);
        // The value tells its place: 100 times the temp index plus the freq position counted from
        // 1, so the last one is 202. A leaf hung under the wrong point would show.
        lines({"2 1 0", "2", cells_of({real_cell(100.0 * t + 1), real_cell(100.0 * t + 2)}), "0"});
        reply(DSS_DONE);
    }
    ZVdataManager *m = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    ZVvar *v = dexpr_read_data_into_ZVvar(e, "result", m);
    ASSERT_NE(v, nullptr);
    std::vector<std::string> commands;
    for (const Message &s : scripted.sent)
        commands.push_back(s.text);
    // At the outer level there is no E_read_dep, because dependents are read at the leaves alone.
    std::vector<std::string> expected = {"E_get_info 9", "E_get_number_of_points 9 0 ", "E_read_indep 9 0 3 0 "};
    for (int t = 0; t < 3; ++t)
        for (const std::string &c :
             {std::string("E_get_number_of_points 9 1 ") + std::to_string(t) + " ",
              "E_read_indep 9 0 2 1 " + std::to_string(t) + " ", "E_read_dep 9 0 2 1 " + std::to_string(t) + " "})
            expected.push_back(c);
    // Checked first because the erase counts back from the end and would otherwise step before the
    // beginning.
    ASSERT_GE(commands.size(), expected.size());
    // Drops the commands that created the context and the expression, leaving the 3 + 3 x 3 = 12
    // of the walk.
    commands.erase(commands.begin(), commands.end() - (long)expected.size());
    EXPECT_EQ(commands, expected);
    ZVdataNode *top = v->top_node;
    ASSERT_EQ(ZVdataNode_point_count(top), 3);
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(ZVdataNode_get_indepdata_offset(top, t)->value.real, 25.0 * (t + 1));
        // The leaf for temp number t hangs below point t of the top node.
        ZVdataNode *leaf = ZVdataNode_get_subnode(top, t, 0);
        ASSERT_NE(leaf, nullptr);
        ASSERT_EQ(ZVdataNode_point_count(leaf), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(ZVdataNode_get_indepdata_offset(leaf, i)->value.real, i + 1.0);
            EXPECT_EQ(ZVdataNode_get_depdata_offset(leaf, i)->value.real, 100.0 * t + i + 1);
        }
    }
    // The variable goes before the manager it was created in.
    ZVvar_delete(v);
    ZVdataManager_delete(m);
    drop(e);
}

TEST_F(DexprClient, WholeResultRefusesCellsMarkedAsStringsItDoesNotExpect)
{
    __dexpr_expression *e = expression(11);
    ASSERT_NE(e, nullptr);
    // One level: freq and a real dependent, but the dependent read marks its
    // column as strings (with a cell claiming index 0 of a one-entry table).
    lines({"0", "0", "1", "freq", "3", "0", "1", "v", "3", "0", "0"});
    reply(DSS_DONE);
    reply(DSS_DONE, "1");
    lines({"1 1 0", "1", cells_of({real_cell(1)}), "0"});
    reply(DSS_DONE);
    // The reply is consistent in itself: one row, one column, string column 0, and index 0 names
    // the table's one entry, "x". It clashes only with the info reply, which gave v type 3, a
    // real. Accepted, a string would sit in a cell that readers take for a number.
    lines({"1 1 1 0", "1", "1", "x", "1", cells_of({string_cell(0)}), "0"});
    reply(DSS_DONE);
    ZVdataManager *m = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    // The whole result is refused, not just the one cell, so there is no variable to delete here.
    EXPECT_EQ(dexpr_read_data_into_ZVvar(e, "result", m), nullptr);
    EXPECT_TRUE(scripted.script.empty()); // the refused reply was read to its end
    ZVdataManager_delete(m);
    drop(e);
}
