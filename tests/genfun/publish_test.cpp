// Dataset variables published into an expression context: the words and keys
// publishing makes, and Ksl scripts (scripts/*.ksl, compared with the .out
// beside them) that read the published values' shapes and convert them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../ksl/captured_output.h"
#include "../ksl/script_texts.h"
#include "fixtures.h"
#include "genfun/functions.h"
#include "ksl/expressions.h"
#include "ksl/ksl_internal.h"
#include "qcl/qcl.h"

namespace {
const _DataKey *key_of(Value *voc, const char *word)
{
    Value *w = avoc_find_word_no_search(voc, word);
    Value *v = avoc_get_word(w);
    _KSLzvvar *record = genfun_record_of(v);
    EXPECT_NE(record, nullptr) << word;
    aval_free_value(v);
    aval_free_value(w);
    return record ? record->key : nullptr;
}

std::vector<int> shape(const _DataKey *key)
{
    std::vector<int> out{key->kind, key->index, key->leaf_index_count};
    for (int k = 0; k < key->leaf_index_count; ++k)
        out.push_back(key->last_index[k]);
    out.push_back(key->element_count);
    return out;
}

// Publishing names the whole variable by its base name, each member by the
// variable's name and the member's, and the members by their plain names
// where the context has no such word; S[i,j] dependents in row order are one
// value with their rows and columns.
TEST(Publishing, WordsAndKeys)
{
    start_interpreter();
    int context = aexpr_create_context("PUBLISHTEST", "KSL", nullptr, nullptr, nullptr);
    MemoryManager m;
    ZVvar *sp1 = s_parameters(m.manager, "sp1");
    EXPECT_EQ(register_zvvar_with_ksl_express(sp1, context), 1);
    Value *voc = avoc_find("PUBLISHTEST");
    EXPECT_EQ(key_of(voc, "sp1"), nullptr); // the whole variable
    for (const char *word : {"sp1.freq", "freq"})
        EXPECT_EQ(shape(key_of(voc, word)), (std::vector<int>{100, 0, 0, 1})) << word;
    for (const char *word : {"sp1.S", "S"})
        EXPECT_EQ(shape(key_of(voc, word)), (std::vector<int>{200, 0, 2, 1, 1, 4})) << word;
    // A 3 x 3 group has three rows and three columns (a running counter of
    // the largest index gave it 2 x 2 with nine elements); names that fill no
    // rectangle in row order stay a row of their members; one index is a row.
    ZVvar *big = make_variable(m.manager, "y3", {{"freq", ZV_REAL}},
                               {{"Y[1,1]", ZV_COMPLEX}, {"Y[1,2]", ZV_COMPLEX}, {"Y[1,3]", ZV_COMPLEX},
                                {"Y[2,1]", ZV_COMPLEX}, {"Y[2,2]", ZV_COMPLEX}, {"Y[2,3]", ZV_COMPLEX},
                                {"Y[3,1]", ZV_COMPLEX}, {"Y[3,2]", ZV_COMPLEX}, {"Y[3,3]", ZV_COMPLEX},
                                {"G[1,1]", ZV_REAL}, {"G[2,2]", ZV_REAL}, {"T[1]", ZV_REAL}, {"T[2]", ZV_REAL},
                                {"T[3]", ZV_REAL}});
    EXPECT_EQ(register_zvvar_with_ksl_express(big, context), 3);
    EXPECT_EQ(shape(key_of(voc, "y3.Y")), (std::vector<int>{200, 0, 2, 2, 2, 9}));
    EXPECT_EQ(shape(key_of(voc, "G")), (std::vector<int>{200, 9, 1, 1, 2}));
    EXPECT_EQ(shape(key_of(voc, "T")), (std::vector<int>{200, 11, 1, 2, 3}));
    // A variable named a.b takes the base word a; a non-decimal index stands
    // alone; the plain name freq is defined already, so only the dotted word is added.
    ZVvar *ab = make_variable(m.manager, "a.b", {{"freq", ZV_REAL}}, {{"gain", ZV_REAL}, {"U[x]", ZV_REAL}});
    EXPECT_EQ(register_zvvar_with_ksl_express(ab, context), 2);
    for (const char *word : {"a", "a.b.freq", "a.b.gain", "gain", "a.b.U", "U"}) {
        Value *w = avoc_find_word_no_search(voc, word);
        EXPECT_TRUE(w && !avoc_get_word_undefined(w)) << word;
        aval_free_value(w);
    }
    EXPECT_EQ(shape(key_of(voc, "U")), (std::vector<int>{200, 1, 0, 1}));
    EXPECT_EQ(register_zvvar_with_ksl_express(nullptr, context), 0);
    aval_free_value(voc);
    aexpr_delete_context(context);
    // The variables and their manager go first; the words' values keep them
    // alive until the words go.
    for (ZVvar *v : {sp1, big, ab})
        ZVvar_delete(v);
    m.release();
    avoc_clear("PUBLISHTEST");
    avoc_delete("PUBLISHTEST");
}

// shape_of(x): "kind index leaves (extents) dims points" of a dataset value.
VALUE_HEADER *shape_entry()
{
    _KSLzvvar *v = nullptr;
    TYPE_DEFINITION *type;
    VALUE_HEADER *value = nullptr;
    if (!arun_get_parm(0, &type, &value))
        return nullptr;
    v = genfun_record_of(value);
    std::string text = "not a dataset value";
    if (v && v->key) {
        text = (v->key->kind == kKeyIndependent ? "indep " : "dep ") + std::to_string(v->key->index) + " leaf";
        for (int k = 0; k < v->key->leaf_index_count; ++k)
            text += " " + std::to_string(v->key->last_index[k] + 1);
        text += " dims " + std::to_string(kslzvvar_dim(v)) + " points " +
                std::to_string(ZVdataNode_point_count(get_active_node(v)));
        long total = 0;
        if (aval_query_method(value, 7, &total))
            text += " total " + std::to_string(total);
    } else if (v) {
        text = "whole variable " + std::string(v->var->name);
    }
    aval_free_value(value);
    return aval_create_string(text.c_str());
}

// scalar_of(data): the argument as a real, or null with the layer's report.
VALUE_HEADER *scalar_entry();
const KSLfunctionDesc scalarDesc("scalar_of", 1, 1, scalar_entry);
const KSLfunctionArgumentDesc scalarArg(0, "data", 0);
VALUE_HEADER *scalar_entry()
{
    KSLStackInterface stack(&scalarDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&scalarArg);
    double x;
    if (!stack.get_value(0, x)) {
        scalarDesc.ERROR_data_scalar_only(stack.get_value(0), scalarArg);
        return nullptr;
    }
    return aval_create_raw_real(x);
}

// Argument 0 of the running word in its operand form, or null.
_KSLzvvar *operand_argument()
{
    TYPE_DEFINITION *type;
    VALUE_HEADER *value = nullptr;
    if (!arun_get_parm(0, &type, &value))
        return nullptr;
    _KSLzvvar *operand = clone_kslzvvar(aexpr_dm(), value, 1, 1);
    aval_free_value(value);
    return operand;
}

// operand_of(x): the operand form of an independent turned into a dependent,
// handed back as the interpreter sees it.
VALUE_HEADER *operand_entry() { return return_kslzvvar_to_ksl(operand_argument(), 1, 0); }

// values_of(x): the points and elements of a Real or Integer value with at most
// one sweep dimension, in order.
VALUE_HEADER *values_entry()
{
    _KSLzvvar *operand = operand_argument();
    double *values = nullptr;
    int count = 0;
    std::string text = "no vector";
    if (kslzvvar_to_vector(operand, values, count)) {
        text.clear();
        for (int k = 0; k < count; ++k)
            text += (k ? " " : "") + std::to_string(values[k]);
        gmem_kv_free(values);
    }
    delete_kslzvvar(operand);
    return aval_create_string(text.c_str());
}

// dim_of(x, d): "<result> <dimension>" of the optional dimension argument d for x.
VALUE_HEADER *dim_entry()
{
    _KSLzvvar *operand = operand_argument();
    int dim = 0;
    int result = find_user_specified_dimension(operand, 1, dim);
    delete_kslzvvar(operand);
    return aval_create_string((std::to_string(result) + " " + std::to_string(dim)).c_str());
}

const WordDef scriptWords[] = {
    {"dim_of", 0, dim_entry, nullptr, 0, nullptr, nullptr, 0},
    {"values_of", 0, values_entry, nullptr, 0, nullptr, nullptr, 0},
    {"shape_of", 0, shape_entry, nullptr, 0, nullptr, nullptr, 0},
    {"scalar_of", 0, scalar_entry, nullptr, 0, nullptr, nullptr, 0},
    {"operand_of", 0, operand_entry, nullptr, 0, nullptr, nullptr, 0},
};
const VocDef scriptVocs[] = {{"KSL", nullptr, scriptWords, 5}};


// The fixtures published into a fresh context, the script run in its vocabulary.
std::string run_script(const std::string &script)
{
    start_interpreter();
    static bool registered = autil_initialize(nullptr, 0, nullptr, 1, scriptVocs);
    EXPECT_TRUE(registered);
    static int serial = 0;
    std::string name = "DATASETSCRIPT" + std::to_string(serial++);
    int context = aexpr_create_context(name.c_str(), "KSL", nullptr, nullptr, nullptr);
    std::string output;
    {
        MemoryManager m;
        std::vector<ZVvar *> vars = {one_level_sweep(m.manager), two_level_sweep(m.manager),
                                     s_parameters(m.manager), one_point(m.manager)};
        for (ZVvar *v : vars)
            register_zvvar_with_ksl_express(v, context);
        for (ZVvar *v : vars)
            ZVvar_delete(v);
        m.release(); // the published words hold what they need
        output = captured_output([&] {
            for (const std::string &text : split_texts(script))
                autil_perform(name.c_str(), text.c_str());
        });
    }
    aexpr_delete_context(context);
    avoc_clear(name.c_str());
    avoc_delete(name.c_str());
    return output;
}

// An assignment through a range that would append a thousand million points
// stops when the program is asked to stop, with the interpreter's interrupt
// error, and the value keeps its three points.
TEST(DatasetScripts, LongAssignmentStopsOnInterrupt)
{
    static int checks = 0;
    checks = 0;
    arun_set_interrupt_check([] { return ++checks > 2 ? 1 : 0; });
    std::string output = run_script("decl big = gain;\nbig[0::1::1000000000] = 5;\n//--\n"
                                     "fputs(stdout, values_of(big));\n");
    arun_set_interrupt_check(nullptr);
    EXPECT_NE(output.find("execution interrupted"), std::string::npos) << output;
    EXPECT_NE(output.find("10.000000 20.000000 30.000000"), std::string::npos) << output;
}

class DatasetScript : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(DatasetScript, PrintsTheExpectedText)
{
    std::filesystem::path script = GetParam(), expected = script;
    expected.replace_extension(".out");
    ASSERT_TRUE(std::filesystem::exists(expected)) << expected;
    EXPECT_EQ(run_script(read_file(script)), read_file(expected)) << script.filename();
}

INSTANTIATE_TEST_SUITE_P(Scripts, DatasetScript, ::testing::ValuesIn(script_files()),
                         [](const ::testing::TestParamInfo<std::filesystem::path> &info) {
                             return info.param.stem().string();
                         });
} // namespace
