// Names and positions of the port results in their solution slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "output/output.h"

namespace {

// Checks which names and positions the port-result definers write into numbered slots of an open
// output sweep. Each test sets the port list, calls the definers and reads the slots back as name
// and position pairs. The definers are handed neither circuit nor sweep, so the fixture puts its
// own circuit behind the global pointer and opens a data file and a sweep before the test body
// runs. Afterwards it closes the sweep, resets the output and puts the previous circuit back.
struct SpNamesFixture : ::testing::Test {
    CircuitData data{};
    CircuitData *saved = nullptr;
    int handle = -1;
    out_sweep *open = nullptr;
    void SetUp() override
    {
        saved = gCircuit;
        gCircuit = &data;
        reinit_output();
        std::string path = "sp_names.raw"; // in the test's own scratch directory
        handle = out_open_data(nullptr, path.c_str(), "names.net", 1, 15, 0);
        ASSERT_GE(handle, 0);
        out_select_handle(handle);
        open = out_open_sweep(nullptr, "names", nullptr, 1);
        ASSERT_NE(open, nullptr);
    }
    void TearDown() override
    {
        out_close_sweep(open, nullptr);
        reinit_output();
        gCircuit = saved;
    }
    // The names and positions of a defined slot.
    std::vector<std::pair<std::string, int>> slot(int index)
    {
        std::vector<std::pair<std::string, int>> values;
        sweep *head = out_sweep_head();
        // An index past the slot table and a slot with a count of 0 both give an empty list, so a
        // test cannot tell the two apart.
        if (!head || index >= head->slot_count)
            return values;
        const out_solution_descriptor &d = head->slots[index];
        for (int j = 0; j < d.count; ++j)
            values.emplace_back(d.names[j], d.indices[j]);
        return values;
    }
};

using Named = std::vector<std::pair<std::string, int>>;

TEST_F(SpNamesFixture, OneDrivenPortOfThreeGivesItsColumn)
{
    // Each pair is a port number and its driven flag. With only port 1 driven, three ports give
    // three S names, not nine.
    const OutputPort ports[] = {{1, 1}, {2, 0}, {3, 0}};
    SetOutputPorts(ports, 3);
    DefineSParameterNamesToOutput(1);
    DefineZ0_ToOutput(1);
    EXPECT_EQ(slot(2), (Named{{"S[1,1]", 0}, {"S[2,1]", 1}, {"S[3,1]", 2}}));
    EXPECT_EQ(slot(24), (Named{{"PortZ[1]", 0}, {"PortZ[2]", 1}, {"PortZ[3]", 2}}));
}

TEST_F(SpNamesFixture, AllDrivenPortsFillTheMatrixColumnMajor)
{
    const OutputPort ports[] = {{4, 1}, {7, 1}};
    SetOutputPorts(ports, 2);
    DefineYParameterNamesToOutput(3);
    GroupDelayRequest request{{1, 0, 0}};
    DefineGroupDelayNamesToOutput(&request, 9, 3);
    // The position is row + 2 * column: Y[4,7] has row 0 and column 1, hence 2, although it is
    // second in the name list.
    EXPECT_EQ(slot(3), (Named{{"Y[4,4]", 0}, {"Y[4,7]", 2}, {"Y[7,4]", 1}, {"Y[7,7]", 3}}));
    EXPECT_EQ(slot(19), (Named{{"S.delay[4,4]", 0}, {"S.delay[4,7]", 2}, {"S.delay[7,4]", 1}, {"S.delay[7,7]", 3}}));
}

TEST_F(SpNamesFixture, TwoPortNoiseNamesCountPortsFromOne)
{
    const OutputPort ports[] = {{3, 1}, {5, 1}};
    SetOutputPorts(ports, 2);
    NoiseNamesRequest request;
    request.two_port = request.correlation = request.noise_parameters = 1;
    DefineNoiseParametersToOutput(&request);
    EXPECT_EQ(slot(29), (Named{{"Sopt", 0}}));
    EXPECT_EQ(slot(30), (Named{{"Rn", 0}}));
    EXPECT_EQ(slot(31), (Named{{"NFmin", 0}}));
    EXPECT_EQ(slot(32), (Named{{"nf[1]", 0}, {"nf[2]", 1}}));
    EXPECT_EQ(slot(33), (Named{{"te[1]", 0}, {"te[2]", 1}}));
    // Unlike the Y matrix, these positions run row by row: icor[1,2] is at 1 and icor[2,1] at 2.
    EXPECT_EQ(slot(34), (Named{{"icor[1,1]", 0}, {"icor[1,2]", 1}, {"icor[2,1]", 2}, {"icor[2,2]", 3}}));
}

TEST_F(SpNamesFixture, NothingIsDefinedWhileOptimizing)
{
    const OutputPort ports[] = {{1, 1}, {2, 1}};
    SetOutputPorts(ports, 2);
    // Ports and requests are filled in as for a normal run, so the empty slots come from this
    // flag.
    data.OptimizationRunning = 1;
    DefineSParameterNamesToOutput(1);
    NoiseNamesRequest request;
    request.two_port = request.noise_parameters = 1;
    DefineNoiseParametersToOutput(&request);
    EXPECT_TRUE(slot(2).empty());
    EXPECT_TRUE(slot(29).empty());
}

} // namespace
