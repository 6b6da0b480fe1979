// A data manager of store kind 5 in this process, talking through the
// messaging library to a zvkelvodss child: a variable written remotely is
// read back through a read-only open of the same dataset, and the file the
// server kept is the local database file a local store reads.
#include <gtest/gtest.h>

#include <string>

#include "../scratch_dir.h"
#include "datasetint/remote_store.h"
#include "dss/dss_client.h"
#include "dss_peer.h"
#include "gendata/gendata.h"
#include "orrx/orrx.h"

namespace {

constexpr int kPoints = 5000; // 5000 x (8 + 8) bytes: more than one 64 KB window

double value_at(int j) { return 0.5 * j - 3.0 / (j + 1); }

void write_variable(ZVdataManager *m)
{
    ZVvariableList *ind = ZVvariableList_new();
    ZVvarlist_add_variable(ind, "freq", ZV_REAL, 0);
    ZVvariableList *dep = ZVvariableList_new();
    ZVvarlist_add_variable(dep, "vout", ZV_REAL, 0);
    int error = 0;
    ZVvar *v = ZVvar_new("sweep.AC", m, 0, ind, dep, 1, &error);
    ASSERT_NE(v, nullptr) << error;
    ZVdataNode *leaf = ZVvar_get_data_node(v, v->top_node->level, ind, 1, &error, 1);
    ASSERT_NE(leaf, nullptr);
    ASSERT_EQ(ZVvar_start_change(leaf), 1);
    for (int j = 0; j < kPoints; j++) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, j);
        ASSERT_NE(x, nullptr);
        x->value.real = 1e6 * j;
        x->assigned = 1;
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, j);
        ASSERT_NE(cells, nullptr);
        cells[0].value.real = value_at(j);
        cells[0].assigned = 1;
    }
    ASSERT_EQ(ZVvar_end_change(leaf), 1);
    EXPECT_EQ(ZVvar_flush(v), 1);
    ZVvar_delete(v);
}

void check_variable(ZVdataManager *m)
{
    int error = 0;
    ZVvar *v = ZVvar_new("sweep.AC", m, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &error);
    ASSERT_NE(v, nullptr) << error;
    ZVdataNode *leaf = v->top_node;
    ASSERT_NE(leaf, nullptr);
    ASSERT_EQ(ZVdataNode_point_count(leaf), kPoints);
    int wrong = 0;
    for (int j = 0; j < kPoints; j++) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, j);
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, j);
        if (!x || !cells || x->value.real != 1e6 * j || cells[0].value.real != value_at(j))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    ZVvar_delete(v);
}

TEST(RemoteDataManager, WrittenThroughTheServerAndReadBackReadOnly)
{
    std::string folder = make_scratch_dir("dss_manager");
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    DssProcess server(folder, {}, std::to_string(getpid()) + "@" + host);
    ASSERT_EQ(server.next().payload, "IDLE");
    // This process is the server's parent and speaks to it on the pipes.
    orrx_set_channel_descriptors(server.from, server.to);
    std::string name = "dss_manager_test", option = "-zoz_parentid", address = server.address;
    char *argv[] = {name.data(), option.data(), address.data(), nullptr};
    int argc = 3, handle = -1;
    ASSERT_EQ(orrx_init(&argc, argv, &handle), 1);
    ASSERT_GE(handle, 0);
    dss_install_orrx_transport();
    DataServer client{handle};

    // Held as output holds its manager, so that the variables' release does not end it.
    ZVdataManager *written =
        ZVdataManager_assign_debug(dataset_open(&client, folder.c_str(), "remote", 0x30, 8192, 512));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->store->kind, ZV_STORE_SERVER);
    write_variable(written);
    EXPECT_EQ(ZVdataManager_commit(written, 1), 1);
    dataset_close(written);

    // A name that already ends in ".ds" (any case) takes no second extension.
    ZVdataManager *reread = dataset_open(&client, folder.c_str(), "remote.DS", 0x1, 8192, 512);
    EXPECT_EQ(reread, nullptr); // the file is remote.ds: another name on this file system
    reread = ZVdataManager_assign_debug(dataset_open(&client, folder.c_str(), "remote.ds", 0x1, 8192, 512));
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(ZVdataManager_is_read_only(reread), 1);
    check_variable(reread);
    dataset_close(reread);

    char **names = nullptr;
    int count = 0;
    EXPECT_EQ(dataset_list(&client, folder.c_str(), &names, &count), 1);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(names[0], "remote");
    dataset_free_name_list(names, count);
    EXPECT_EQ(dataset_p(&client, folder.c_str(), "remote"), 1);

    // The server's file is the one a local store opens.
    std::string path = folder + "/remote.ds";
    ZVvmLocalParams params{};
    params.path = path.c_str();
    params.block_size = 512;
    params.read_only = 1;
    ZVdataManager *local = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
    ASSERT_NE(local, nullptr);
    check_variable(local);
    ZVdataManager_delete(local);

    // The names the server lists for the dataset: members with their types
    // and the independent flag, or the variables alone.
    __dataset_name_info *info = dataset_list_names(&client, path.c_str(), "", 2);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->count, 2);
    for (int i = 0; i < 2; ++i) {
        bool independent = std::string(info->names[i]) == "sweep.AC.freq";
        EXPECT_TRUE(independent || std::string(info->names[i]) == "sweep.AC.vout") << info->names[i];
        EXPECT_EQ(info->types[i], ZV_REAL);
        EXPECT_EQ(info->flags[i], independent ? 1 : 0);
    }
    dataset_free_name_info(info);
    info = dataset_list_names(&client, path.c_str(), "", 1);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->count, 1);
    EXPECT_STREQ(info->names[0], "sweep.AC");
    dataset_free_name_info(info);
    EXPECT_EQ(dataset_list_names(&client, (folder + "/../outside.ds").c_str(), "", 1), nullptr);

    EXPECT_EQ(dataset_rename(&client, folder.c_str(), "remote", "kept"), 1);
    EXPECT_EQ(dataset_p(&client, folder.c_str(), "kept.ds"), 1);
    EXPECT_EQ(dataset_delete(&client, folder.c_str(), "kept"), 1);
    EXPECT_EQ(dataset_p(&client, folder.c_str(), "kept"), 0);
    dss_set_transport(nullptr);
}

} // namespace
