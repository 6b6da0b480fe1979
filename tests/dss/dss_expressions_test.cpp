// Expressions evaluated by a zvkelvodss child over a dataset it serves: the
// client's calls in this process, the server evaluating with the expression
// layer, the results checked against values computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "../scratch_dir.h"
#include "../datasetint/local_dataset.h"
#include "datasetint/dataset_expressions.h"
#include "dss/dss_client.h"
#include "dss_peer.h"
#include "gendata/gendata.h"
#include "orrx/orrx.h"

namespace {

// The real part depends on the row and the imaginary part on the column, so a swapped row and
// column, or a shifted point, changes the value. s_value(2, 1, 0) is 0.2 - 0.2j and s_value(1, 2,
// 0) is 0.1 - 0.4j.
std::complex<double> s_value(int r, int c, int k) { return {0.1 * (k + 1) * r, -0.2 * c + 0.05 * k}; }
double freq_of(int k) { return 1e9 * (k + 1); }

// The order of the dependents fixes the offsets in a point's row: for "vt", row[0] is v and row[1]
// is label. Independents are taken as real numbers, outermost first. The error code is dropped, so
// callers test the returned pointer.
ZVvar *make(ZVdataManager *m, const char *name, std::initializer_list<const char *> independents,
            std::initializer_list<std::pair<const char *, int>> dependents)
{
    ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
    for (const char *n : independents)
        ZVvarlist_add_variable(ind, n, ZV_REAL, 0);
    for (const auto &d : dependents)
        ZVvarlist_add_variable(dep, d.first, d.second, 0);
    int error = 0;
    return ZVvar_new(name, m, 0, ind, dep, 1, &error);
}

// sp: freq = 1, 2, 3 GHz, S[r,c] of s_value; vt: temp = 25, 75 outside,
// f = 1, 2, 3 inside, v = temp + f, label = "T<temp>".
void write_dataset(const std::string &path)
{
    ZVdataManager *m = new_local_dataset(path);
    ASSERT_NE(m, nullptr);
    ZVvar *sp = make(m, "sp", {"freq"},
                     {{"S[1,1]", ZV_COMPLEX}, {"S[1,2]", ZV_COMPLEX}, {"S[2,1]", ZV_COMPLEX}, {"S[2,2]", ZV_COMPLEX}});
    ASSERT_NE(sp, nullptr);
    // Points are written between start and end of a change on the node that holds them. The
    // elements are filled in directly, so each one also needs its assigned flag set.
    ASSERT_EQ(ZVvar_start_change(sp->top_node), 1);
    for (int k = 0; k < 3; ++k) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(sp->top_node, k);
        x->value.real = freq_of(k);
        x->assigned = 1;
        ZVdataElement *row = ZVdataNode_get_depdata_offset(sp->top_node, k);
        for (int j = 0; j < 4; ++j) {
            // j runs through the matrix row by row, in the order the dependents were listed: j = 2
            // gives r = 2, c = 1, which is S[2,1].
            std::complex<double> s = s_value(j / 2 + 1, j % 2 + 1, k);
            row[j].value.complex_value[0] = s.real();
            row[j].value.complex_value[1] = s.imag();
            row[j].assigned = 1;
        }
    }
    ZVvar_end_change(sp->top_node);
    ZVvar *vt = make(m, "vt", {"temp", "f"}, {{"v", ZV_REAL}, {"label", ZV_STRING}});
    ASSERT_NE(vt, nullptr);
    for (int t = 0; t < 2; ++t) {
        double temp = 25.0 + 50.0 * t;
        ASSERT_EQ(ZVvar_start_change(vt->top_node), 1);
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(vt->top_node, t);
        x->value.real = temp;
        x->assigned = 1;
        // The leaf under point t does not exist yet, hence the last argument 1 and the call inside
        // the top node's change; the test passes 0 to reach leaves already there. The leaf then
        // has a change of its own.
        ZVdataNode *leaf = ZVdataNode_get_subnode(vt->top_node, t, 1);
        ZVvar_end_change(vt->top_node);
        ASSERT_NE(leaf, nullptr);
        ASSERT_EQ(ZVvar_start_change(leaf), 1);
        for (int i = 0; i < 3; ++i) {
            ZVdataElement *f = ZVdataNode_get_indepdata_offset(leaf, i);
            f->value.real = i + 1.0;
            f->assigned = 1;
            ZVdataElement *row = ZVdataNode_get_depdata_offset(leaf, i);
            row[0].value.real = temp + i + 1.0;
            row[0].assigned = 1;
            // The cast to int keeps decimals out of the label: 75.0 gives "T75", not "T75.000000".
            ZVstring_set(&row[1].value.string, ("T" + std::to_string((int)temp)).c_str());
            row[1].assigned = 1;
        }
        ZVvar_end_change(leaf);
    }
    // Both variables are flushed and released before the commit, and the manager goes last. The
    // server is another process, so it sees only what has reached the file.
    EXPECT_EQ(ZVvar_flush(sp), 1);
    EXPECT_EQ(ZVvar_flush(vt), 1);
    ZVvar_delete(sp);
    ZVvar_delete(vt);
    EXPECT_EQ(ZVdataManager_commit(m, 1), 1);
    ZVdataManager_delete(m);
}

// SetUp depends on its order: the dataset is on disk before the server starts, and the client gets
// its handle only once the messaging library has taken over the server's channel.
struct ServerExpressions : ::testing::Test {
    std::string folder;
    std::unique_ptr<DssProcess> server;
    DataServer client{-1};
    void SetUp() override
    {
        folder = make_scratch_dir("dss_expr");
        write_dataset(folder + "/sp.ds");
        char host[256] = "";
        // The buffer starts zeroed and its last byte is never offered, so the name stays
        // terminated even if it is cut short.
        gethostname(host, sizeof host - 1);
        server = std::make_unique<DssProcess>(folder, std::vector<std::string>{},
                                              std::to_string(getpid()) + "@" + host);
        // The server's first packet is taken here, before the descriptors go to the messaging
        // library, which therefore starts after it.
        ASSERT_EQ(server->next().payload, "IDLE");
        orrx_set_channel_descriptors(server->from, server->to);
        std::string name = "dss_expr_test", option = "-zoz_parentid", address = server->address;
        char *argv[] = {name.data(), option.data(), address.data(), nullptr};
        int argc = 3, handle = -1;
        ASSERT_EQ(orrx_init(&argc, argv, &handle), 1);
        ASSERT_GE(handle, 0);
        dss_install_orrx_transport();
        client.handle = handle;
    }
    void TearDown() override
    {
        // The transport is set for the whole process, not per client, so it is removed before the
        // server it speaks to goes away.
        dss_set_transport(nullptr);
        server.reset();
    }
};

} // namespace

TEST_F(ServerExpressions, MagnitudeOfAnSParameterAndASweptResult)
{
    // The context is bound to the dataset file sp.ds, not to the variable of the same name; that
    // is why v and label of "vt" resolve in it further down.
    int context = dexpr_create_context(&client, folder.c_str(), "sp");
    ASSERT_GE(context, 0);
    __dexpr_expression *e = dexpr_create_expression(context, "mag(S(1,1))");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(dexpr_evaluate_expression(e), 1) << server->error_text();
    __dexpr_expression_info *info = dexpr_get_expression_info(e);
    ASSERT_NE(info, nullptr);
    // With a single independent the points lie directly in the top node, so the leaf depth is 0.
    EXPECT_EQ(info->leaf_depth, 0);
    ASSERT_EQ(info->independents->count, 1);
    EXPECT_STREQ(info->independents->descriptions[0]->name, "freq");
    ASSERT_EQ(info->dependents->count, 1);
    EXPECT_EQ(info->dependents->descriptions[0]->type, ZV_REAL);
    dexpr_free_expression_info(info);
    ASSERT_EQ(dexpr_get_number_of_points(e, nullptr), 3);
    ZVdataElement cells[8]{};
    ASSERT_EQ(dexpr_read_independent_data(e, nullptr, 0, 3, cells, 8), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(cells[k].value.real, freq_of(k));
    // Asking for more than remains is no error: five points from offset 1 of three yield two, and
    // cells[0] then holds point 1.
    ASSERT_EQ(dexpr_read_dependent_data(e, nullptr, 1, 5, cells, 8), 2); // points 1 and 2 of three
    for (int k = 1; k < 3; ++k)
        EXPECT_NEAR(cells[k - 1].value.real, std::abs(s_value(1, 1, k)), 1e-15);

    // A whole result into a variable of this process, and a changed text.
    ZVdataManager *m = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    // The same expression object takes the new text and is read without an explicit evaluation. At
    // k = 0 the product is (0.2 - 0.2j)(0.1 + 0.4j) = 0.1 + 0.06j; exchanging the two parameters
    // would flip the sign of the imaginary part.
    ASSERT_EQ(dexpr_update_expression(e, "S(2,1)*conj(S(1,2))"), 1);
    ZVvar *v = dexpr_read_data_into_ZVvar(e, "product", m);
    ASSERT_NE(v, nullptr) << server->error_text();
    ASSERT_EQ(ZVdataNode_point_count(v->top_node), 3);
    for (int k = 0; k < 3; ++k) {
        ZVdataElement *y = ZVdataNode_get_depdata_offset(v->top_node, 0 + k);
        std::complex<double> expected = s_value(2, 1, k) * std::conj(s_value(1, 2, k));
        EXPECT_NEAR(y->value.complex_value[0], expected.real(), 1e-15);
        EXPECT_NEAR(y->value.complex_value[1], expected.imag(), 1e-15);
        EXPECT_EQ(ZVdataNode_get_indepdata_offset(v->top_node, k)->value.real, freq_of(k));
    }
    ZVvar_delete(v);

    // The whole matrix: its four dependents are described as one 2 x 2 array
    // (bounds 1..2 each) in the array block; a single value has none.
    __dexpr_expression *matrix = dexpr_create_expression(context, "S");
    ASSERT_NE(matrix, nullptr);
    info = dexpr_get_expression_info(matrix);
    ASSERT_NE(info, nullptr) << server->error_text();
    ASSERT_EQ(info->dependents->count, 4);
    ASSERT_NE(info->array, nullptr) << info->dependents->descriptions[0]->name;
    // Each dimension takes two integers, lower then upper bound, so two dimensions fill four
    // entries.
    ASSERT_EQ(info->array->dimension_count, 2);
    EXPECT_EQ(std::vector<int>(info->array->dimensions, info->array->dimensions + 4),
              (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(info->array->element_count, 4);
    dexpr_free_expression_info(info);
    EXPECT_EQ(dexpr_delete_expression(matrix), 1);
    info = dexpr_get_expression_info(e);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->array, nullptr);
    dexpr_free_expression_info(info);

    // Two levels and a string dependent: temp outside, f inside.
    __dexpr_expression *swept = dexpr_create_expression(context, "v*2");
    ASSERT_NE(swept, nullptr);
    v = dexpr_read_data_into_ZVvar(swept, "swept", m);
    ASSERT_NE(v, nullptr) << server->error_text();
    ASSERT_EQ(ZVdataNode_point_count(v->top_node), 2);
    for (int t = 0; t < 2; ++t) {
        double temp = 25.0 + 50.0 * t;
        EXPECT_EQ(ZVdataNode_get_indepdata_offset(v->top_node, t)->value.real, temp);
        ZVdataNode *leaf = ZVdataNode_get_subnode(v->top_node, t, 0);
        ASSERT_NE(leaf, nullptr);
        ASSERT_EQ(ZVdataNode_point_count(leaf), 3);
        // Exact comparison works because these are small whole numbers: the last one is 2 * (75 +
        // 3) = 156.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ZVdataNode_get_depdata_offset(leaf, i)->value.real, 2 * (temp + i + 1));
    }
    ZVvar_delete(v);
    __dexpr_expression *label = dexpr_create_expression(context, "label");
    ASSERT_NE(label, nullptr);
    v = dexpr_read_data_into_ZVvar(label, "labels", m);
    ASSERT_NE(v, nullptr) << server->error_text();
    ZVdataNode *leaf = ZVdataNode_get_subnode(v->top_node, 1, 0);
    ASSERT_NE(leaf, nullptr);
    // The result has one dependent per point, so offset 2 is the third point, unlike the source
    // variable with two per row.
    ZVdataElement *s = ZVdataNode_get_depdata_offset(leaf, 2);
    ASSERT_TRUE(s && s->assigned);
    EXPECT_STREQ(ZVdata_string_text(m, s), "T75");
    ZVvar_delete(v);
    ZVdataManager_delete(m);

    // Failures: an expression the layer refuses, a dataset outside the served directories.
    __dexpr_expression *wrong = dexpr_create_expression(context, "nosuchname + 1");
    // Creating an expression does not check its names; the refusal comes with evaluation, and the
    // point count is then -1 rather than 0.
    ASSERT_NE(wrong, nullptr);
    EXPECT_EQ(dexpr_evaluate_expression(wrong), 0);
    EXPECT_EQ(dexpr_get_number_of_points(wrong, nullptr), -1);
    EXPECT_EQ(dexpr_create_context(&client, "/etc", "passwd"), -1);
    // This path begins with the served folder but names its parent, so comparing prefixes alone
    // would accept it.
    EXPECT_EQ(dexpr_create_context(&client, (folder + "/..").c_str(), "sp"), -1);
    // The refused expression still has to be deleted like the others; matrix is absent because it
    // was deleted above.
    for (__dexpr_expression *x : {e, swept, label, wrong})
        EXPECT_EQ(dexpr_delete_expression(x), 1);
    EXPECT_EQ(dexpr_resync_expressions(&client), 1);
    EXPECT_EQ(dexpr_delete_context(context), 1);
    // The first deletion ended the context, so the same number now yields 0.
    EXPECT_EQ(dexpr_delete_context(context), 0);
}
