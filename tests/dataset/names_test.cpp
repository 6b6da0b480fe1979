/*
 * Checks how dataset files, stored variables and array elements are named. The first two tests
 * work on real files in scratch directories: one lists a directory, the other stores variables
 * through a data manager and reads their names back. The last passes heap strings to the array
 * scan, which changes them in place.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "datasetint/datasetint.h"
#include "qcl/qcl.h"
#include "../scratch_dir.h"

TEST(DatasetNames, FileNamesBaseNamesAndListings)
{
    EXPECT_STREQ(DS_get_dataset_filename(nullptr, "run1"), "./run1.ds");
    // An extension in either case counts, so nothing is added to this path.
    EXPECT_STREQ(DS_get_dataset_filename(nullptr, "/tmp/run1.DS"), "/tmp/run1.DS");
    EXPECT_STREQ(DS_get_dataset_basename("a.DS", 0), "a");
    EXPECT_STREQ(DS_get_dataset_basename("ds", 0), "ds");
    EXPECT_EQ(DS_is_regexp_char('['), 1);
    EXPECT_EQ(DS_is_regexp_char('a'), 0);

    std::string dir = make_scratch_dir("zvdsnames");
    // Only two of the four count: ".ds" has no base name and "notes.txt" has another extension.
    for (const char *f : {".ds", "x.DS", "amp.ds", "notes.txt"}) {
        FILE *out = std::fopen((dir + "/" + f).c_str(), "w");
        std::fclose(out);
    }
    int count = 0;
    char **names = nullptr;
    ASSERT_EQ(DS_list_datasets(dir.c_str(), 1, &count, &names), 1);
    ASSERT_EQ(count, 2);
    std::string a = names[0], b = names[1];
    // A directory has no fixed reading order, so both orders are accepted. "x.DS" keeps its
    // extension while "amp" loses it.
    EXPECT_TRUE((a == "x.DS" && b == "amp") || (a == "amp" && b == "x.DS")) << a << " " << b;
    ZV_free_character_array(names, count);
}

TEST(DatasetNames, VariableListingLeavesOutExpressionTemporaries)
{
    std::string dir = make_scratch_dir("zvdsvars");
    std::string path = dir + "/sim.ds";
    ZVvmLocalParams params{};
    params.path = path.c_str();
    params.block_size = 8192;
    params.create = 1;
    ZVdataManager *m = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
    ASSERT_NE(m, nullptr);
    for (const char *name : {"amp.AC", "ksle_3"}) {
        ZVvariableList *ind = ZVvariableList_new();
        ZVvarlist_add_variable(ind, "freq", ZV_REAL, 0);
        ZVvariableList *dep = ZVvariableList_new();
        ZVvarlist_add_variable(dep, "y", ZV_COMPLEX, 0);
        ZVvar *v = ZVvar_new(name, m, 0, ind, dep, 1, nullptr);
        ASSERT_NE(v, nullptr);
        ZVvar_delete(v);
    }
    // The manager is closed before the dataset is opened again by directory and name.
    ZVdataManager_delete(m);
    ZVdataManagerNamePair *pairs = nullptr;
    int count = 0;
    ASSERT_EQ(DS_list_variables(dir.c_str(), "sim", nullptr, &pairs, &count), 1);
    std::string joined;
    for (int i = 0; i < count; i++)
        joined += std::string(pairs[i].joined_name) + " ";
    // Four members were stored; only ksle_3.freq is left out.
    EXPECT_EQ(joined, "amp.AC.freq amp.AC.y ksle_3.y ");
    EXPECT_EQ(pairs[1].analysis_guess, 8); // a dependent of an ".AC" variable
    // This call frees what the pairs hold; the array itself is freed separately.
    ZVdataManager_free_name_pairs(count, pairs);
    gmem_kv_free(pairs);
}

namespace {

// The scan replaces entries and the test frees them, so they must be heap copies, not literals.
std::vector<char *> heap_names(std::initializer_list<const char *> list)
{
    std::vector<char *> names;
    for (const char *n : list)
        names.push_back(ZV_stringcopy(n));
    return names;
}

} // namespace

TEST(DatasetNames, CompleteArraysAreKnownByTheirBaseName)
{
    std::vector<char *> names = heap_names({"S[1,1]", "S[1,2]", "S[2,1]", "S[2,2]", "freq"});
    int values[] = {0, 1, 2, 3, 0};
    int *flags = nullptr;
    ZVstringDB *db = nullptr;
    ASSERT_EQ(DS_scan_for_arrays(nullptr, names.data(), values, nullptr, 5, &flags, &db), 1);
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < 4; i++) {
        // Elements taken into the array leave null entries, so the other names keep their
        // positions.
        EXPECT_EQ(names[size_t(i)], nullptr);
        EXPECT_EQ(flags[i], 0);
    }
    EXPECT_STREQ(names[4], "freq");
    ZVdataArrayInfo *info = static_cast<ZVdataArrayInfo *>(*db->get(db, "S"));
    EXPECT_EQ(info->element_count, 4);
    EXPECT_EQ(info->dimensions[1], 2);
    for (char *n : names)
        gmem_kv_free(n);
    gmem_kv_free(flags);
    db->delete_tree(db);

    // Here [2,2] comes before [1,2] and [2,1] is absent, so no array is formed. Each name is
    // rewritten as a plain one, and "S" stays in the table marked not valid.
    std::vector<char *> disordered = heap_names({"S[1,1]", "S[2,2]", "S[1,2]"});
    flags = nullptr;
    db = nullptr;
    ASSERT_EQ(DS_scan_for_arrays(nullptr, disordered.data(), values, nullptr, 3, &flags, &db), 1);
    EXPECT_STREQ(disordered[0], "_S_1_1_");
    EXPECT_STREQ(disordered[1], "_S_2_2_");
    EXPECT_STREQ(disordered[2], "_S_1_2_");
    EXPECT_EQ(static_cast<ZVdataArrayInfo *>(*db->get(db, "S"))->valid, 0);
    for (char *n : disordered)
        gmem_kv_free(n);
    gmem_kv_free(flags);
    db->delete_tree(db);
}
