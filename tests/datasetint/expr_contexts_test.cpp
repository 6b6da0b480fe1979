// Dataset expression interface contexts: their vocabulary names and slots,
// the default dataset, the shared cache of read-only dataset files, and a
// name the interpreter cannot resolve found through the context's dataset.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "../scratch_dir.h"
#include "local_dataset.h"
#include "datasetint/expr_contexts.h"
#include "qcl/qcl.h"

namespace {

struct Made {
    std::string variable;
    DSexprKey key;
};
std::vector<Made> gMade;
int gNextContext = 100;

const DSexprIfcInterpreter kInterpreter = {
    [](const char *, const char *parent, DSexprIfcContext *) {
        EXPECT_STREQ(parent, "KSL");
        return gNextContext++;
    },
    nullptr,
    [](ZVvar *variable, const DSexprKey *key) -> void * {
        gMade.push_back({variable->name, *key});
        return &gMade;
    },
};

// A dataset file "sp.ds" in the directory: variable sp with freq and the
// dependents S[1,1] .. S[2,3], and variable other with gain.
void write_dataset(const std::string &path)
{
    ZVdataManager *m = new_local_dataset(path);
    ASSERT_NE(m, nullptr);
    for (const char *name : {"sp", "other"}) {
        ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
        ZVvarlist_add_variable(ind, "freq", ZV_REAL, 0);
        if (std::string(name) == "sp") {
            for (const char *s : {"S[1,1]", "S[1,2]", "S[1,3]", "S[2,1]", "S[2,2]", "S[2,3]"})
                ZVvarlist_add_variable(dep, s, ZV_COMPLEX, 0);
        } else {
            ZVvarlist_add_variable(dep, "gain", ZV_REAL, 0);
        }
        int error = 0;
        ZVvar *v = ZVvar_new(name, m, 0, ind, dep, 1, &error);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(ZVvar_start_change(v->top_node), 1);
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(v->top_node, 0);
        x->value.real = 1e9;
        x->assigned = 1;
        ZVvar_end_change(v->top_node);
        EXPECT_EQ(ZVvar_flush(v), 1);
        ZVvar_delete(v);
    }
    EXPECT_EQ(ZVdataManager_commit(m, 1), 1);
    ZVdataManager_delete(m);
}

struct Contexts : ::testing::Test {
    void SetUp() override
    {
        DSexpr_ifc_set_interpreter(&kInterpreter);
        gMade.clear();
    }
    void TearDown() override { DSexpr_ifc_set_interpreter(nullptr); }
};

} // namespace

TEST_F(Contexts, VocabularyNamesAndSlots)
{
    testing::internal::CaptureStderr(); // the missing alias file is reported
    int a = DSexpr_ifc_new_context();
    ASSERT_GE(a, 0);
    DSexprIfcContext *first = DSexpr_ifc_get_context_ptr(a);
    std::string name_a = first->vocabulary;
    int number = std::stoi(name_a.substr(9));
    EXPECT_EQ(name_a, "exprvocab" + std::to_string(number));
    EXPECT_EQ(first->messaging_handle, -1);
    EXPECT_EQ(DSexpr_ifc_context_is_valid(a), 0); // free until its owner takes it
    // Not yet in use: the next new context reuses the slot.
    int again = DSexpr_ifc_new_context();
    EXPECT_EQ(again, a);
    first->in_use = 1;
    int b = DSexpr_ifc_new_context();
    ASSERT_GE(b, 0);
    EXPECT_NE(b, a);
    DSexpr_ifc_get_context_ptr(b)->in_use = 1;
    EXPECT_EQ(std::string(DSexpr_ifc_get_context_ptr(b)->vocabulary), "exprvocab" + std::to_string(number + 2));
    testing::internal::GetCapturedStderr();

    int *numbers = nullptr;
    ASSERT_EQ(DSexpr_ifc_get_ksl_contexts(&numbers), 2);
    EXPECT_EQ(numbers[0], first->ksl_context);
    gmem_kv_free(numbers);
    DSexpr_ifc_dataset_change_notification(first, 1);
    DSexpr_ifc_dataset_change_notification(DSexpr_ifc_get_context_ptr(b), 1);
    first->messaging_handle = DSexpr_ifc_get_context_ptr(b)->messaging_handle = 4;
    int count = 0, *handles = nullptr;
    ASSERT_EQ(DSexpr_ifc_get_ORRX_handles_for_changed_datasets(&count, &handles), 1);
    EXPECT_EQ(count, 1); // distinct handles only
    gmem_kv_free(handles);

    // A file is not a directory: refused, the context unchanged.
    { std::ofstream("plain.txt") << "x"; }
    EXPECT_EQ(DSexpr_ifc_change_default_dataset(first, "plain.txt", "sp"), 0);
    EXPECT_EQ(first->directory, nullptr);
    EXPECT_EQ(first->resolver, nullptr);
    EXPECT_EQ(DSexpr_ifc_delete_context(a), 1);
    EXPECT_EQ(DSexpr_ifc_delete_context(a), 0);
    EXPECT_EQ(DSexpr_ifc_delete_context(b), 1);
    EXPECT_EQ(DSexpr_ifc_get_ksl_contexts(&numbers), 0);
}

TEST_F(Contexts, ArrayKeysFollowTheirBounds)
{
    DSnameInfo info{};
    info.array = ZVdataArrayInfo_new();
    ASSERT_NE(info.array, nullptr);
    ASSERT_EQ(ZVdataArrayInfo_update_dimension(info.array, 0, 1, 2), 1);
    ASSERT_EQ(ZVdataArrayInfo_update_dimension(info.array, 1, 1, 3), 1);
    info.array->first_index = 0;
    info.array->element_count = 6;
    DSexprKey key;
    ASSERT_EQ(DSexpr_ifc_key_of(&info, &key), 1);
    EXPECT_EQ(key.kind, 200);
    EXPECT_EQ(key.count, 6);
    EXPECT_EQ(key.dimensions, 2);
    EXPECT_EQ(key.extent[0], 1);
    EXPECT_EQ(key.extent[1], 2);
    EXPECT_EQ(key.lower[0], 1);
    EXPECT_EQ(key.lower[1], 1);
    ZVdataArrayInfo_delete(info.array);
    DSnameInfo plain{};
    plain.offset = 3;
    plain.independent = 1;
    ASSERT_EQ(DSexpr_ifc_key_of(&plain, &key), 1);
    EXPECT_EQ(key.kind, 100);
    EXPECT_EQ(key.index, 3);
    EXPECT_EQ(key.count, 1);
}

TEST_F(Contexts, UnknownNamesResolveThroughTheDatasetAndFilesAreCachedOnce)
{
    std::string folder = make_scratch_dir("ifc");
    write_dataset(folder + "/sp.ds");
    testing::internal::CaptureStderr();
    int index = DSexpr_ifc_new_context();
    testing::internal::GetCapturedStderr();
    ASSERT_GE(index, 0);
    DSexprIfcContext *c = DSexpr_ifc_get_context_ptr(index);
    c->in_use = 1;
    ASSERT_EQ(DSexpr_ifc_change_default_dataset(c, folder.c_str(), "sp"), 1);
    ASSERT_NE(c->resolver, nullptr);

    DSexpr_ifc_init_dm_db();
    int count = 0, capacity = 0;
    DSexprResolverParm *parms = nullptr;
    ASSERT_EQ(DSexpr_resolver_parse_into_resolver_parameters(c->resolver, nullptr, "S", &count, &parms, &capacity), 1);
    void *value = nullptr;
    ASSERT_EQ(DSexpr_ifc_resolve(c, count, parms, &value), 1);
    EXPECT_EQ(value, &gMade);
    ASSERT_EQ(gMade.size(), 1u);
    EXPECT_EQ(gMade[0].variable, "sp");
    EXPECT_EQ(gMade[0].key.kind, 200);
    EXPECT_EQ(gMade[0].key.count, 6);
    EXPECT_EQ(gMade[0].key.extent[1], 2);
    DSexpr_resolver_free_parms(count, parms, 1);
    int ambiguous = -1;
    EXPECT_EQ(DSexpr_ifc_get_kslzvvar_kludge(c->resolver, nullptr, "nothing", nullptr, &ambiguous), 0);
    EXPECT_EQ(ambiguous, 0);
    EXPECT_EQ(DSexpr_ifc_get_kslzvvar_kludge(c->resolver, nullptr, "gain", nullptr, &ambiguous), 1);

    // One file opened once for two variables; released, the next lookup drops it.
    ZVvar *sp = DSexpr_ifc_get_ZVvar(folder.c_str(), "sp", "sp");
    ZVvar *other = DSexpr_ifc_get_ZVvar(folder.c_str(), "sp", "other");
    ASSERT_NE(sp, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(DSexpr_ifc_cached_managers(), 1);
    ZVvar_delete(sp);
    ZVvar_delete(other);
    EXPECT_EQ(DSexpr_ifc_get_ZVvar(folder.c_str(), "missing", "x"), nullptr);
    EXPECT_EQ(DSexpr_ifc_cached_managers(), 0);
    // A changed file is forgotten by the cache.
    sp = DSexpr_ifc_get_ZVvar(folder.c_str(), "sp", "sp");
    ASSERT_NE(sp, nullptr);
    DSexpr_ifc_invalidate_filename((folder + "/sp.ds").c_str());
    EXPECT_EQ(DSexpr_ifc_cached_managers(), 0);
    ZVvar_delete(sp);
    DSexpr_ifc_deinit_dm_db();
    EXPECT_EQ(DSexpr_ifc_delete_context(index), 1);
}
