// Change lists: deferral of announcements, registration records, and the
// server functions that register and announce a store-kind-5 dataset's
// variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datasetint/remote_store.h"
#include "dss_scripted_peer.h"
#include "gendata/cnotify.h"

namespace {

using namespace scripted_peer;

// One entry for each callback run. What value means depends on the text in what: the number handed
// out for a registration, the kind for a send, the record's number for an unregistration.
struct Call {
    std::string what;
    int value;
};
// These three variables live outside the fixture because the callbacks are plain functions that
// get no pointer to it. SetUp resets them, so one test's calls and numbers do not carry over into
// the next.
std::vector<Call> calls;
int next_number = 10;
int unregistration_result = 1;

int record_registration(ZVdataManager *, const char *name, ZVcnotifyRecord *, void *)
{
    calls.push_back({std::string("register ") + name, next_number});
    // The list stores this return value in the record, so the first registration of a test gives
    // record number 10 and the second 11.
    return next_number++;
}
int record_send(ZVdataManager *, int kind, ZVcnotifyRecord *record, void *)
{
    calls.push_back({"send " + std::string(record->variable_name), kind});
    return 1;
}
int record_unregistration(ZVdataManager *, ZVcnotifyRecord *record, void *)
{
    calls.push_back({"unregister " + std::string(record->variable_name), record->number});
    return unregistration_result;
}

// A variable as the change list sees it: its name and its two lists.
struct TestVariable {
    ZVvar variable{};
    ZVvarControl control{};
    explicit TestVariable(const char *name)
    {
        // The field takes a non-const pointer, but the tests pass string literals. Nothing may
        // write through this name or free it, and the destructor deletes just the two lists.
        variable.name = const_cast<char *>(name);
        // The variable points into its own object. A copied TestVariable would still refer to the
        // first one's control, and both destructors would delete the same two lists.
        variable.control = &control;
        control.independents = ZVvariableList_new();
        control.dependents = ZVvariableList_new();
        // One independent and two dependent variables make three descriptions, which is where the
        // record counts of 3 and later 6 come from.
        ZVvarlist_add_variable(control.independents, "freq", ZV_REAL, 0);
        ZVvarlist_add_variable(control.dependents, "vout", ZV_REAL, 0);
        ZVvarlist_add_variable(control.dependents, "iin", ZV_REAL, 0);
    }
    ~TestVariable()
    {
        ZVvariableList_delete(control.independents);
        ZVvariableList_delete(control.dependents);
    }
};

struct ChangeLists : ::testing::Test {
    ZVdataManager *manager = nullptr;
    ZVcnotify_list *list = nullptr;
    void SetUp() override
    {
        calls.clear();
        next_number = 10;
        unregistration_result = 1;
        ZVcnotify_set_fcns(record_registration, record_send, record_unregistration, nullptr);
        // The test holds its own reference, as every other holder does.
        manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
        ASSERT_NE(manager, nullptr);
        list = ZVcnotify_list_new(manager);
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when list may still be null. The
        // list goes before the manager it was made on, and the callbacks are taken out last.
        if (list)
            ZVcnotify_list_delete(list);
        ZVdataManager_delete(manager);
        ZVcnotify_set_fcns(nullptr, nullptr, nullptr, nullptr);
    }
    std::vector<int> sent_kinds()
    {
        std::vector<int> kinds;
        // Keeps the order of the calls. The prefix test leaves out the "register" and "unregister"
        // entries, whose values are numbers and not kinds.
        for (const Call &call : calls)
            if (call.what.rfind("send ", 0) == 0)
                kinds.push_back(call.value);
        return kinds;
    }
};

TEST_F(ChangeLists, DeferredAnnouncementsGoOutOnceWhenTheOutermostBatchEnds)
{
    TestVariable a("a");
    ASSERT_EQ(list->add(list, &a.variable), 1);
    calls.clear();
    // Kind 1 covers kind 2.
    list->defer(list);
    // While deferred, send returns 1 although no callback has run yet. Kinds 2 and 1 then merge
    // into a single announcement of kind 1.
    EXPECT_EQ(list->send(list, 2), 1);
    EXPECT_EQ(list->send(list, 1), 1);
    EXPECT_TRUE(sent_kinds().empty());
    list->undefer(list);
    EXPECT_EQ(sent_kinds(), (std::vector<int>{1}));

    calls.clear();
    // Batches nest by counting: after two defers the first undefer still leaves the list deferred,
    // and the second one lets kind 3 out.
    list->defer(list);
    list->defer(list);
    list->send(list, 3);
    list->undefer(list);
    EXPECT_TRUE(sent_kinds().empty());
    EXPECT_EQ(list->is_deferred(list), 1);
    list->undefer(list);
    EXPECT_EQ(sent_kinds(), (std::vector<int>{3}));

    // Undefer when not deferred: nothing, and the counter stays at 0.
    calls.clear();
    list->undefer(list);
    EXPECT_TRUE(sent_kinds().empty());
    EXPECT_EQ(list->deferral, 0);
    EXPECT_EQ(list->send(list, 2), 1);
    EXPECT_EQ(sent_kinds(), (std::vector<int>{2}));

    // An unknown kind is refused, not fatal.
    EXPECT_EQ(list->send(list, 0), 0);
    EXPECT_EQ(list->send(list, 4), 0);
}

TEST_F(ChangeLists, RecordsCollectDescriptionsAndSlotsAreReused)
{
    TestVariable a("a"), b("b"), c("c");
    ASSERT_EQ(list->add(list, &a.variable), 1);
    // The registration runs once per add, after both lists are in the record.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "register a");
    ZVcnotifyRecord *record = list->records[0];
    EXPECT_EQ(record->number, 10);
    EXPECT_EQ(record->count, 3);
    // Adding it again appends the descriptions again and registers again.
    ASSERT_EQ(list->add(list, &a.variable), 1);
    EXPECT_EQ(list->records[0], record);
    EXPECT_EQ(record->count, 6);
    EXPECT_EQ(record->number, 11);
    ASSERT_EQ(list->add(list, &b.variable), 1);
    EXPECT_EQ(list->slot_count, 2);
    // Removal empties slot 0 without moving b down from slot 1. The next add fills the hole, so
    // slot_count stays at 2 and c lands in slot 0.
    EXPECT_EQ(list->remove(list, &a.variable), 1);
    EXPECT_EQ(list->records[0], nullptr);
    EXPECT_EQ(list->remove(list, &a.variable), 0);
    ASSERT_EQ(list->add(list, &c.variable), 1);
    EXPECT_EQ(list->slot_count, 2);
    ASSERT_NE(list->records[0], nullptr);
    EXPECT_STREQ(list->records[0]->variable_name, "c");
    // A failed unregistration fails the remove.
    unregistration_result = 0;
    // b still has its record in slot 1, so this 0 comes from the callback's result, unlike the 0
    // above for a variable that was no longer listed.
    EXPECT_EQ(list->remove(list, &b.variable), 0);
    unregistration_result = 1;

    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    ZVcnotify_dump(out, list->records[0]);
    // The stream must be closed before text is read, since open_memstream sets the pointer and
    // size on a flush or close. The buffer then belongs to the test, which frees it.
    std::fclose(out);
    EXPECT_NE(std::string(text).find("***** CNotify dump: var: \"c\" (3 vars):"), std::string::npos) << text;
    std::free(text);
}

// The server functions on a manager whose store is kind 5 (its back end
// holds the peer handle and the server's number of the dataset).
TEST(ServerChangeLists, RegistrationAndAnnouncementTexts)
{
    ScriptedPeer scripted;
    peer = &scripted;
    dss_set_transport(&kScripted);
    ZVvmDatasetParams params{};
    // store_id is the first number of the commands below, as in "D_register_var 3".
    params.handle = 7;
    params.store_id = 3;
    ZVvmControl store{};
    store.kind = ZV_STORE_SERVER;
    store.backend = &params;
    ZVdataManager manager{};
    manager.store = &store;
    ZVcnotifyRecord record{};
    record.number = -1;
    // The answer is queued before the call because the call waits for it. Its text becomes both
    // the return value and record.number.
    scripted.script.push_back({DSS_DONE, "42"});
    EXPECT_EQ(dataset_register_vars(&manager, "dc1.DC", &record, nullptr), 42);
    EXPECT_EQ(record.number, 42);
    EXPECT_EQ(scripted.sent.back().text, "D_register_var 3 \"dc1.DC\"");
    EXPECT_EQ(dataset_send_notify(&manager, 2, &record, nullptr), 1);
    EXPECT_EQ(scripted.sent.back().category, DSS_DATA);
    // An announcement goes out as data with its terminating zero byte counted in the length, so
    // the comparison needs the extra '\0'. No reply is scripted for it: the call returns 1 without
    // waiting for one.
    EXPECT_EQ(scripted.sent.back().text, std::string("D_notify 3 42 2") + '\0');
    EXPECT_EQ(dataset_send_notify(&manager, 9, &record, nullptr), 0);
    scripted.script.push_back({DSS_DONE});
    EXPECT_EQ(dataset_unregister_vars(&manager, &record, nullptr), 1);
    EXPECT_EQ(scripted.sent.back().text, "D_unregister_var 3 42");
    // An empty answer holds no number, so the registration returns -1 even though the message was
    // DONE.
    scripted.script.push_back({DSS_DONE, ""});
    EXPECT_EQ(dataset_register_vars(&manager, "x", &record, nullptr), -1);

    // A local store (kind 2 here stands for any other kind) sends nothing.
    size_t before = scripted.sent.size();
    store.kind = ZV_STORE_LOCAL_FILE;
    record.number = -1;
    // Without a server there is no number to give, so registering yields -1 and leaves the record
    // alone, while announcing and unregistering count as successful.
    EXPECT_EQ(dataset_register_vars(&manager, "dc1.DC", &record, nullptr), -1);
    EXPECT_EQ(record.number, -1);
    EXPECT_EQ(dataset_send_notify(&manager, 1, &record, nullptr), 1);
    EXPECT_EQ(dataset_unregister_vars(&manager, &record, nullptr), 1);
    EXPECT_EQ(scripted.sent.size(), before);
    // The global peer points at a local object, so it has to be cleared before this scope ends.
    dss_set_transport(nullptr);
    peer = nullptr;
}

} // namespace
