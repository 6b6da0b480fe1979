// A data manager of store kind 5 in this process, talking through the
// messaging library to a zvkelvodss child: a variable written remotely is
// read back through a read-only open of the same dataset, and the file the
// server kept is the local database file a local store reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../scratch_dir.h"
#include "datasetint/remote_store.h"
#include "dss/dss_client.h"
#include "dss_peer.h"
#include "gendata/cnotify.h"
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

// The messages the client sends, recorded on their way to the server.
const DssTransport *forward = nullptr;
std::vector<std::string> sent;
int recording_send(int handle, int category, const char *text, int length)
{
    // A length of 0 sends the text up to its NUL.
    sent.emplace_back(text ? text : "", text && length > 0 ? (size_t)length : text ? std::strlen(text) : 0);
    return forward->send(handle, category, text, length);
}
int forward_wait(int handle, int wanted, int *category, const char **text, int *length)
{
    return forward->wait(handle, wanted, category, text, length);
}
int forward_put_back(int handle, int category, const char *text, int length)
{
    return forward->put_back(handle, category, text, length);
}
int forward_error_number() { return forward->error_number(); }
const char *forward_error_text(int number) { return forward->error_text(number); }
int forward_invoke() { return forward->dataset_invoke(); }
const DssTransport kRecording{recording_send, forward_wait, forward_put_back, forward_error_number,
                              forward_error_text, forward_invoke};

// Where the first message starting with `prefix` was sent, or -1.
int sent_at(const std::string &prefix)
{
    for (size_t i = 0; i < sent.size(); ++i)
        if (sent[i].rfind(prefix, 0) == 0)
            return (int)i;
    return -1;
}
int sent_count(const std::string &prefix)
{
    int n = 0;
    for (const std::string &text : sent)
        n += text.rfind(prefix, 0) == 0;
    return n;
}

// Variables created and changed through a kind-5 manager's variable control
// are registered with the server and announced when they close: kind 1 for
// a created one (which covers its changes), kind 2 for changed data of an
// existing one, each after the data it announces was flushed.
void check_change_lists(DataServer &client, const std::string &folder)
{
    forward = dss_set_transport(&kRecording);
    ZVcnotify_set_fcns(dataset_register_vars, dataset_send_notify, dataset_unregister_vars, nullptr);
    ZVdataManager *m = ZVdataManager_assign_debug(dataset_open(&client, folder.c_str(), "watched", 0x30, 8192, 512));
    ASSERT_NE(m, nullptr);
    int store = static_cast<ZVvmDatasetParams *>(m->store->backend)->store_id;
    std::string ds = std::to_string(store);

    // Created: registered at once (the server numbers its registrations from 0),
    // announced only when it closes, once, as kind 1.
    sent.clear();
    write_variable(m);
    int registered = sent_at("D_register_var ");
    ASSERT_GE(registered, 0);
    EXPECT_EQ(sent[registered], "D_register_var " + ds + " \"sweep.AC\"");
    EXPECT_EQ(sent_count("D_notify "), 1);
    int notified = sent_at("D_notify ");
    ASSERT_GE(notified, 0);
    EXPECT_EQ(sent[notified], "D_notify " + ds + " 0 1" + std::string(1, '\0'));
    EXPECT_GT(notified, registered);
    ASSERT_GE(sent_at("D_flush "), 0);
    EXPECT_GT(notified, sent_at("D_flush "));
    int unregistered = sent_at("D_unregister_var ");
    EXPECT_EQ(sent[unregistered], "D_unregister_var " + ds + " 0");
    EXPECT_GT(unregistered, notified);

    // An existing variable opened for writing: its change goes out as kind 2
    // under its new registration; nothing while it is still open.
    sent.clear();
    int error = 0;
    ZVvar *v = ZVvar_new("sweep.AC", m, 0, nullptr, nullptr, 1, &error);
    ASSERT_NE(v, nullptr) << error;
    ASSERT_EQ(sent_count("D_register_var "), 1);
    EXPECT_EQ(sent[sent_at("D_register_var ")], "D_register_var " + ds + " \"sweep.AC\"");
    ZVdataNode *leaf = v->top_node;
    ASSERT_EQ(ZVvar_start_change(leaf), 1);
    ZVdataElement *cell = ZVdataNode_get_depdata_offset(leaf, 7);
    ASSERT_NE(cell, nullptr);
    cell->value.real = 42.0;
    cell->assigned = 1;
    ASSERT_EQ(ZVvar_end_change(leaf), 1);
    EXPECT_EQ(sent_count("D_notify "), 0);
    ZVvar_delete(v);
    ASSERT_EQ(sent_count("D_notify "), 1);
    EXPECT_EQ(sent[sent_at("D_notify ")], "D_notify " + ds + " 1 2" + std::string(1, '\0'));
    EXPECT_EQ(sent[sent_at("D_unregister_var ")], "D_unregister_var " + ds + " 1");

    // Only opened for reading: registered, announced nothing.
    sent.clear();
    v = ZVvar_new("sweep.AC", m, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &error);
    ASSERT_NE(v, nullptr) << error;
    ZVdataElement *reread = ZVdataNode_get_depdata_offset(v->top_node, 7);
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->value.real, 42.0);
    ZVvar_delete(v);
    EXPECT_EQ(sent_count("D_register_var "), 1);
    EXPECT_EQ(sent_count("D_notify "), 0);
    EXPECT_EQ(sent_count("D_unregister_var "), 1);
    EXPECT_EQ(ZVdataManager_commit(m, 1), 1);
    dataset_close(m);

    // A local store with the same functions installed sends the server nothing.
    std::string path = folder + "/local.ds";
    ZVvmLocalParams params{};
    params.path = path.c_str();
    params.block_size = 512;
    params.create = 1;
    ZVdataManager *local = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
    ASSERT_NE(local, nullptr);
    sent.clear();
    write_variable(local);
    check_variable(local);
    EXPECT_TRUE(sent.empty());
    ZVdataManager_delete(local);
    ZVcnotify_set_fcns(nullptr, nullptr, nullptr, nullptr);
    dss_set_transport(forward);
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
    check_change_lists(client, folder);
    dss_set_transport(nullptr);
}

} // namespace
