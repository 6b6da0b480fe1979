// Creating a transient analysis from its parameters: aliases, the fetch
// checks with their texts, and the corrections with their warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../analyses/param_values.h"
#include "analyses/analyses.h"
#include "parser/hierarchy.h"
#include "qcl/qcl.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace {

struct Param {
    int id;
    const char *name;
    ip_pvalue value;
    int index = 0;
};

// Creates the analysis; the record (null on failure), the error text and
// everything printed meanwhile.
Tran2Data *create(std::vector<Param> params, std::string *error, std::string *printed = nullptr)
{
    std::vector<AnalysisParamView> views;
    for (Param &p : params)
        views.push_back({p.id, p.name, &p.value, p.index});
    // An earlier error would silence the warnings of this creation.
    ClearErrors();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    char *text = nullptr;
    auto *tran = static_cast<Tran2Data *>(
        lbTranCreateFromViews("tran1", static_cast<int>(views.size()), views.data(), &text));
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    if (printed)
        *printed = out;
    *error = text ? text : "";
    qcl_free(text);
    return tran;
}

TEST(TranParams, DefaultsAndTheStepLimitWarning)
{
    std::string error, printed;
    Tran2Data *tran = create({{1, "StopTime", real_value(1e-6)}}, &error, &printed);
    ASSERT_NE(tran, nullptr) << error;
    EXPECT_DOUBLE_EQ(tran->MaxTimeStep, 2e-8);
    EXPECT_DOUBLE_EQ(tran->MinTimeStep, 2e-20);
    EXPECT_NE(printed.find("MaxTimeStep is not set"), std::string::npos) << printed;
    EXPECT_EQ(tran->TimeStepControl, 2);
    EXPECT_EQ(tran->use_trapezoidal, 1);
    EXPECT_EQ(tran->n_funds, 1);
    ASSERT_EQ(tran->freqs.size(), 1u);
    EXPECT_EQ(tran->freqs[0], 0.0);
    EXPECT_EQ(tran->out_vars, (std::vector<std::string>{"tranorder"}));
    EXPECT_DOUBLE_EQ(tran->ChargeTol, 1e-14);
    tran2_free_data(tran);
}

TEST(TranParams, AliasesSetTheSameFields)
{
    std::string error;
    Tran2Data *tran = create({{68, "tstop", real_value(2e-6)},
                              {53, "tstep", real_value(1e-8)},
                              {70, "tstart", real_value(1e-7)},
                              {75, "useGear", integer_value(1)},
                              {78, "chgTol", real_value(1e-15)},
                              {86, "CheckDeltaI", integer_value(1)},
                              {72, "TstepControl", integer_value(7)},
                              {10, "Freq", real_value(1e9), 2}},
                             &error);
    ASSERT_NE(tran, nullptr) << error;
    EXPECT_EQ(tran->StopTime, 2e-6);
    EXPECT_EQ(tran->MaxTimeStep, 1e-8);
    EXPECT_EQ(tran->max_step_given, 1);
    EXPECT_EQ(tran->StartTime, 1e-7);
    EXPECT_EQ(tran->use_trapezoidal, 0);
    // A real charge tolerance, though the table declares an integer.
    EXPECT_EQ(tran->ChargeTol, 1e-15);
    EXPECT_EQ(tran->check_delta_i, 1);
    EXPECT_EQ(tran->TimeStepControl, 2);
    EXPECT_EQ(tran->n_funds, 2);
    EXPECT_EQ(tran->freqs, (std::vector<double>{0.0, 1e9}));
    tran2_free_data(tran);
}

// After creation the parameters the table marks modifiable change through
// their rows, an alias as the parameter it names, and the readable ones
// answer from them. A negative StatusLevel, which creation refuses, is
// refused by a change as well (it used to be taken); StopTime, fixed once
// created, is refused.
TEST(TranParams, ChangesAndQueriesGoThroughTheRows)
{
    std::string error;
    Tran2Data *tran = create({{1, "StopTime", real_value(1e-6)}}, &error);
    ASSERT_NE(tran, nullptr) << error;
    CircuitData data{};
    Analysis analysis{};
    analysis.private_record = tran;
    data.CurrentAnalysis = &analysis;
    CircuitData *saved = gCircuit;
    gCircuit = &data;
    set_analysis_param_access(nullptr, [](const ceh_id *id) { return id->number; });
    auto change = [](int number, ip_pvalue value) {
        ceh_id id{};
        id.number = number;
        return gTranDescriptor.Modify(&id, &value);
    };
    auto query = [](int number) {
        ceh_id id{};
        id.number = number;
        ip_pvalue result{};
        gTranDescriptor.Query(&result, 2, &id);
        return result;
    };
    EXPECT_EQ(query(6).type, SYM_INTEGER);
    EXPECT_EQ(query(6).value.i, 2); // NestLevel's default
    EXPECT_EQ(change(6, real_value(3.5)), 0);
    EXPECT_EQ(tran->NestLevel, 4); // rounded half away from zero
    EXPECT_EQ(change(74, integer_value(1)), 0); // annotate, StatusLevel's old name
    EXPECT_EQ(tran->StatusLevel, 1);
    EXPECT_EQ(query(7).value.i, 1);
    EXPECT_EQ(change(7, integer_value(-1)), 5);
    EXPECT_EQ(tran->StatusLevel, 1);
    EXPECT_EQ(change(1, real_value(2e-6)), 5);
    EXPECT_EQ(tran->StopTime, 1e-6);
    EXPECT_EQ(query(1).type, 0); // StopTime is not readable
    EXPECT_EQ(change(8, text_value("v1")), 0);
    EXPECT_EQ(tran->out_vars, std::vector<std::string>{"v1"});
    set_analysis_param_access(nullptr, nullptr);
    gCircuit = saved;
    tran2_free_data(tran);
}

TEST(TranParams, FetchChecksNameTheParameter)
{
    struct Case {
        Param param;
        const char *message;
    } cases[] = {
        {{1, "StopTime", real_value(-1)}, "Value of `StopTime' should be positive.\n"},
        {{2, "MaxTimeStep", real_value(0)}, "Value of `MaxTimeStep' should be positive.\n"},
        {{3, "StartTime", real_value(-1e-9)}, "Value of `StartTime' should not be negative.\n"},
        {{9, "DevOpPtLevel", integer_value(6)}, "Parameter 'DevOpPtLevel' is out of range.\n"},
        {{13, "Mu", real_value(-0.1)}, "Value of `Mu' should not be negative.\n"},
        // c1 = 1/(h(1 - Mu)) would be infinite or negative.
        {{13, "Mu", real_value(1.0)}, "Value of `Mu' should be less than one.\n"},
        {{19, "MaxIters", integer_value(0)}, "Value of `MaxIters' should be positive.\n"},
        {{10, "Freq", real_value(1e9), -1}, "Index of `Freq' should be positive.\n"},
        // An index from the netlist never sizes an array beyond the fundamentals.
        {{10, "Freq", real_value(1e9), 2000000000}, "Index of `Freq' should not exceed 12.\n"},
        {{8, "OutVar", real_value(1)}, "Expected a quoted string for parameter `OutVar'.\n"},
        {{1, "StopTime", text_value("x")}, "Expected a real number for parameter `StopTime'.\n"},
        // A not-a-number passes no range check; each was stored before.
        {{1, "StopTime", real_value(NAN)}, "Value of `StopTime' should be positive.\n"},
        {{13, "Mu", real_value(NAN)}, "Value of `Mu' should not be negative.\n"},
        {{10, "Freq", real_value(NAN)}, "Value of `Freq' should be positive.\n"},
    };
    for (Case &c : cases) {
        std::string error;
        Tran2Data *tran = create({c.param}, &error);
        EXPECT_EQ(tran, nullptr) << c.param.name;
        EXPECT_EQ(error, c.message);
    }
}

TEST(TranParams, CrossChecksCorrectAndWarn)
{
    std::string error, printed;
    Tran2Data *tran = create({{1, "StopTime", real_value(1e-6)},
                              {3, "StartTime", real_value(2e-6)},
                              {2, "MaxTimeStep", real_value(1e-8)},
                              {62, "maxdeltav", real_value(0.1)},
                              {12, "MaxGearOrder", integer_value(8)},
                              {11, "IntegMethod", integer_value(1)},
                              {33, "ImpInterpOrder", integer_value(3)},
                              {34, "ImpMode", integer_value(5)}},
                             &error, &printed);
    ASSERT_NE(tran, nullptr) << error;
    EXPECT_EQ(tran->StartTime, 0.0);
    EXPECT_NE(printed.find("StartTime = 2e-06 is greater than or equal to StopTime = 1e-06.\n    StartTime reset to zero."),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Parameter `maxdeltav' for transient analysis `tran1' is \n    not supported."),
              std::string::npos);
    EXPECT_EQ(tran->max_order, 6);
    EXPECT_EQ(tran->ImpInterpOrder, 1);
    EXPECT_EQ(tran->ImpMode, 1);
    EXPECT_DOUBLE_EQ(tran->MinTimeStep, 1e-20);
    tran2_free_data(tran);

    // Fixed steps longer than the run are cut to StopTime.
    tran = create({{1, "StopTime", real_value(1e-6)},
                   {2, "MaxTimeStep", real_value(1e-5)},
                   {5, "TimeStepControl", integer_value(0)}},
                  &error, &printed);
    ASSERT_NE(tran, nullptr);
    EXPECT_EQ(tran->MaxTimeStep, 1e-6);
    EXPECT_NE(printed.find("is larger than StopTime"), std::string::npos) << printed;
    tran2_free_data(tran);
}

// StopTime / MaxTimeStep bounds the points a run takes from below. Beyond
// ten million written points a step-controlled run is warned of (fixed
// steps from ten thousand, as before); MinTimeStep above MaxTimeStep is
// warned of; a count beyond the 100000000 points a run may write refuses
// the run when it starts.
TEST(TranParams, PointCountsAndStepOrderAreWarned)
{
    struct Case {
        double stop, max_step, min_step;
        int control;
        const char *warning; // null: no warning beyond the defaults'
        int countable;
    } cases[] = {
        // 2e-2 / 1e-9 = 2e7 written points under step control.
        {2e-2, 1e-9, 0, 2,
         "MaxTimeStep = 1e-09 is small compared to  StopTime - StartTime = 0.02.\n    It will produce more than "
         "20000000 output points",
         1},
        // 1e-2 / 1e-9 = 1e7: not beyond ten million.
        {1e-2, 1e-9, 0, 2, nullptr, 1},
        // 1e-3 / 1e-9 = 1e6 fixed steps.
        {1e-3, 1e-9, 0, 0, "It will go through  more than 1000000 internal steps", 1},
        {1e-6, 1e-8, 1e-7, 2, "MinTimeStep = 1e-07 is larger than MaxTimeStep = 1e-08.", 1},
        {1e-6, 1e-8, 1e-7, 0, "MinTimeStep = 1e-07 is larger than MaxTimeStep = 1e-08.", 1},
        // 1e-6 / 1e-300 = 1e294 and 1e300 / 1e-9 = 1e309 points: no count at
        // creation, a refusal at the start.
        {1e-6, 1e-300, 0, 2, nullptr, 0},
        {1e300, 1e-9, 0, 0, nullptr, 0},
        // 1e-6 / 1e-15 = 1e9: a count that fits the counters, but not the
        // points a run may write.
        {1e-6, 1e-15, 0, 2, nullptr, 0},
        {1e-6, 1e-15, 0, 0, nullptr, 0},
    };
    for (const Case &c : cases) {
        std::vector<Param> params = {{1, "StopTime", real_value(c.stop)},
                                     {2, "MaxTimeStep", real_value(c.max_step)},
                                     {5, "TimeStepControl", integer_value(c.control)}};
        if (c.min_step > 0)
            params.push_back({4, "MinTimeStep", real_value(c.min_step)});
        std::string error, printed;
        Tran2Data *tran = create(params, &error, &printed);
        ASSERT_NE(tran, nullptr) << error;
        if (c.warning)
            EXPECT_NE(printed.find(c.warning), std::string::npos) << c.stop << " " << c.max_step << "\n" << printed;
        else
            EXPECT_EQ(printed, "") << c.stop << " " << c.max_step;
        ClearErrors();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(tran2_check_point_count(tran), c.countable) << c.stop << " " << c.max_step;
        printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed.find("and it cannot take more than 100000000") != std::string::npos, !c.countable)
            << printed;
        ClearErrors();
        tran2_free_data(tran);
    }
}

} // namespace
