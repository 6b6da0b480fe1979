// The parameter tables of a registered kind as the parser checks statements
// against them: interned, in name order, a name that folds onto an earlier
// one keeping the earlier parameter, under the case rule in force when the
// kinds were declared, and made only when the kind is first looked up.
#include <gtest/gtest.h>

#include <string>

#include "admin/device_registry.h"
#include "fresh_parse.h"

namespace {

// Instance parameters out of name order, two of them folding onto "len";
// model parameters likewise onto "is".
ParamDef folding_instance_params[] = {
    {.id = 1, .name = "W"},
    {.id = 2, .name = "Len"},
    {.id = 3, .name = "LEN"},
    {.id = 4, .name = "alpha"},
    {.id = 5, .name = "len"},
};
ParamDef folding_model_params[] = {
    {.id = 1001, .name = "N"},
    {.id = 1002, .name = "Is"},
    {.id = 1003, .name = "IS"},
};
const char *folding_terminals[] = {"p", "n"};
DeviceDescriptor folding_kind{
    .name = "Folding",
    .description = "A kind whose parameter names fold together",
    .instanceParamCount = 5,
    .instanceParams = folding_instance_params,
    .terminalCount = 2,
    .terminalNames = folding_terminals,
    .modelParamCount = 3,
    .modelParams = folding_model_params,
};

std::string names_and_ids(const ip_param *table, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += std::string(table[i].name) + "=" + std::to_string(table[i].id) + " ";
    return out;
}

struct PrimitiveTables : ::testing::Test {
    void TearDown() override
    {
        release_parsed_circuit();
        end_fresh_parse();
        initialize_device_descriptors();
    }
};

TEST_F(PrimitiveTables, FoldedSortedAndTheEarlierOfEqualNamesKept)
{
    ASSERT_NO_FATAL_FAILURE(start_fresh_parse([] { add_new_device_descriptor(&folding_kind); }));
    // The rule is the one the kinds were declared under, not the one in
    // force when the tables are first asked for.
    gCaseSensitive = 1;
    const ip_prim *prim = ip_look_prim(ip_add_name("folding"));
    ASSERT_NE(prim, nullptr);
    EXPECT_EQ(names_and_ids(prim->instance_parameters, prim->instance_parameter_count), "alpha=4 len=2 w=1 ");
    EXPECT_EQ(names_and_ids(prim->model_parameters, prim->model_parameter_count), "is=1002 n=1001 ");
    // A second look-up finds the same tables.
    const ip_prim *again = ip_look_prim(ip_add_name("folding"));
    EXPECT_EQ(again, prim);
    EXPECT_EQ(again->instance_parameters, prim->instance_parameters);
    gCaseSensitive = 0;
}

// A model statement is checked against the model table made on the kind's
// first look-up: the folded names are taken, a name the kind lacks is
// refused.
TEST_F(PrimitiveTables, StatementsAreCheckedAgainstTheTablesMadeOnFirstUse)
{
    ASSERT_NO_FATAL_FAILURE(start_fresh_parse([] { add_new_device_descriptor(&folding_kind); }));
    std::string output;
    ::testing::internal::CaptureStdout();
    int status = ip_parse_text("model fm Folding IS=1e-14 n=1.5\n");
    output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("not a valid parameter"), std::string::npos) << output;
    release_parsed_circuit();
    end_fresh_parse();

    ASSERT_NO_FATAL_FAILURE(start_fresh_parse([] { add_new_device_descriptor(&folding_kind); }));
    ::testing::internal::CaptureStdout();
    ip_parse_text("model fm Folding Vt=1\n");
    output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("`vt' is not a valid parameter for"), std::string::npos) << output;
}

} // namespace
