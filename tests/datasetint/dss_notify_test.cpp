// Change notification of dataset expressions: uses registered per context
// and name, resolved to change entries, marked and reported when their
// variable or file changes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "datasetint/expr_contexts.h"
#include "datasetint/notify.h"
#include "fake_listings.h"
#include "qcl/qcl.h"

namespace {

using namespace fake_listings;
std::map<std::string, std::vector<Member>> &gListings = listings;

std::vector<std::pair<int, void *>> gMarked;
std::vector<int> gSent, gPre, gPost, gReset, gGeneral;
std::map<void *, int> gReferences;

void mark_changed(int context, void *value) { gMarked.push_back({context, value}); }
void send_callbacks(int context, DSnotify_callback, int flags)
{
    EXPECT_EQ(flags, 0x4000);
    gSent.push_back(context);
}
void on_word(void *) {}
// The interpreter's contexts of two interface contexts: 1 and 3.
int next_ksl_context = 1;
const DSexprIfcInterpreter kInterpreter = {
    [](const char *, const char *, DSexprIfcContext *) {
        int n = next_ksl_context;
        next_ksl_context += 2;
        return n;
    },
    nullptr,
    nullptr,
};
const DSnotifyInterpreterServices kServices = {
    [](void *v) { ++gReferences[v]; },
    [](void *v) { --gReferences[v]; },
    nullptr,
    nullptr,
    [](int context) { gReset.push_back(context); },
};

std::vector<DSexprResolverParm> parms_of(const char *text)
{
    int count = 0, capacity = 0;
    DSexprResolverParm *parms = nullptr;
    DSexpr_resolver_parse_into_resolver_parameters(nullptr, nullptr, text, &count, &parms, &capacity);
    std::vector<DSexprResolverParm> out(parms, parms + count);
    gmem_kv_free(parms); // the texts now belong to `out`
    return out;
}

void free_parms(std::vector<DSexprResolverParm> &p) { DSexpr_resolver_free_parms((int)p.size(), p.data(), 0); }

struct Notify : ::testing::Test {
    ExprResolver *resolver = nullptr;
    DSnotifyContext one{1, nullptr}, two{2, nullptr};
    int value1 = 0, value2 = 0;
    void SetUp() override
    {
        gListings = {{"dataset", {{"x", "freq", 0, ZV_REAL, 1}, {"x", "y", 1, ZV_REAL, 0}}},
                     {"two", {{"a", "v", 0, ZV_REAL, 0}}}};
        gMarked.clear();
        gSent.clear();
        gPre.clear();
        gPost.clear();
        gReset.clear();
        gGeneral.clear();
        gReferences.clear();
        resolver = ExprResolver_new(nullptr, nullptr, 0, ".", nullptr, 0, list_datasets, list_variables, nullptr);
        ASSERT_NE(resolver, nullptr);
        one.resolver = two.resolver = resolver;
        DSnotify_set_interpreter_services(&kServices);
        DSnotify_register_setup(nullptr, mark_changed, send_callbacks);
        DSnotify_set_general_callbacks([](int kind) { gGeneral.push_back(kind); });
        DSnotify_set_expr_callbacks([](int c) { gPre.push_back(c); }, on_word, [](int c) { gPost.push_back(c); });
        DSexpr_ifc_set_interpreter(&kInterpreter);
        next_ksl_context = 1;
        for (int &index : interface) {
            index = DSexpr_ifc_new_context();
            ASSERT_GE(index, 0);
            DSexpr_ifc_get_context_ptr(index)->in_use = 1;
        }
    }
    int interface[2] = {-1, -1};
    void TearDown() override
    {
        for (int index : interface)
            DSexpr_ifc_delete_context(index);
        DSexpr_ifc_set_interpreter(nullptr);
        reinit_dsnotify();
        DSnotify_set_interpreter_services(nullptr);
        DSnotify_set_general_callbacks(nullptr);
        DSnotify_set_expr_callbacks(nullptr, nullptr, nullptr);
        ExprResolver_delete(resolver);
    }
    int reg(DSnotifyContext &c, const char *text, void *value)
    {
        auto p = parms_of(text);
        int ok = DSnotify_register_parms(&c, (int)p.size(), p.data(), value);
        free_parms(p);
        return ok;
    }
    int unreg(DSnotifyContext &c, const char *text)
    {
        auto p = parms_of(text);
        int ok = DSnotify_unregister_parms(&c, (int)p.size(), p.data());
        free_parms(p);
        return ok;
    }
};

} // namespace

TEST_F(Notify, UsesPerContextAndNameShareTheirVariablesEntry)
{
    int freq = DSnotify_get_DSCEID("dataset", "x");
    ASSERT_GT(freq, 0);
    EXPECT_EQ(DSnotify_get_DSCEID("dataset", "x"), freq);
    EXPECT_EQ(DSnotify_get_notify_list_by_id(freq), 1);
    EXPECT_EQ(DSnotify_get_notify_list_by_id(0), 0);
    ASSERT_EQ(reg(one, "freq", &value1), 1);
    ASSERT_EQ(reg(one, "freq", &value1), 1); // the same use, count 2
    EXPECT_EQ(DSnotify_use_count(freq), 1);
    ASSERT_EQ(reg(two, "x.freq", &value2), 1);
    EXPECT_EQ(DSnotify_use_count(freq), 2); // both in the entry of variable x
    EXPECT_EQ(unreg(one, "freq"), 1);
    EXPECT_EQ(DSnotify_use_count(freq), 2);
    EXPECT_EQ(unreg(two, "never.registered"), 1);

    // A data change: each use marked once, the callbacks once per distinct context.
    ASSERT_EQ(DSnotify_send_notify(freq, 2), 1);
    EXPECT_EQ(gGeneral, std::vector<int>{2});
    EXPECT_EQ(gMarked, (std::vector<std::pair<int, void *>>{{1, &value1}, {2, &value2}}));
    EXPECT_EQ(gSent, (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(gPre, gSent);
    EXPECT_EQ(gPost, gSent);
    EXPECT_EQ(gReset, gSent);

    // A number never given fails after the general callback, before the others.
    gSent.clear();
    gMarked.clear();
    EXPECT_EQ(DSnotify_send_notify(0, 2), 0);
    EXPECT_EQ(DSnotify_send_notify(freq + 1000, 2), 0);
    EXPECT_EQ(gGeneral, (std::vector<int>{2, 2, 2}));
    EXPECT_TRUE(gSent.empty());

    EXPECT_EQ(unreg(one, "freq"), 1);
    EXPECT_EQ(DSnotify_use_count(freq), 1);
    EXPECT_EQ(gReferences[&value1], 0); // both references dropped
    EXPECT_EQ(DSnotify_clear_context(2), 1);
    EXPECT_EQ(DSnotify_use_count(freq), 0);
    EXPECT_EQ(gReferences[&value2], 0);
}

TEST_F(Notify, AUseThatBecomesAmbiguousIsMarkedAndAFileReportRenumbers)
{
    ASSERT_EQ(reg(one, "two.v", &value1), 1);
    int a = DSnotify_get_DSCEID("two", "a");
    EXPECT_EQ(DSnotify_use_count(a), 1);
    // b.v appears: v is shared, so the use no longer resolves; a kind-1
    // report resolves every use again and the use is marked.
    gListings["two"].push_back({"b", "v", 0, ZV_REAL, 0});
    ASSERT_EQ(DSnotify_send_notify(a, 1), 1);
    EXPECT_EQ(gMarked, (std::vector<std::pair<int, void *>>{{1, &value1}}));
    EXPECT_EQ(DSnotify_use_count(a), 0);
    gListings["two"].pop_back();

    // A file report drops the file's entries; the use resolves again into a
    // new entry with a new number.
    std::string path = "./two.ds";
    EXPECT_EQ(DSnotify_get_DSCEID("two", "a"), a);
    EXPECT_EQ(DSnotify_get_notify_list_by_name(path.c_str(), "a"), a) << path;
    DSnotify_check_and_send_notifies_by_name(path.c_str());
    EXPECT_EQ(DSnotify_get_notify_list_by_id(a), 0);
    int renumbered = DSnotify_get_DSCEID("two", "a");
    EXPECT_GT(renumbered, a);
    EXPECT_EQ(DSnotify_use_count(renumbered), 1);
    EXPECT_EQ(DSnotify_check_and_send_notifies_by_name(std::string(2000, 'p').c_str()), 0);
}

TEST_F(Notify, UnknownParameterKindsAreRefused)
{
    DSexprResolverParm bad{7, nullptr, -1};
    EXPECT_EQ(DSnotify_register_parms(&one, 1, &bad, &value1), 0);
    // Without the interpreter's conversion the name form refuses.
    DSnotify_set_interpreter_services(nullptr);
    EXPECT_EQ(DSnotify_register("x", 0, nullptr, &one, &value1), 0);
}
