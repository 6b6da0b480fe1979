// The DC analysis component: parameter checks, and whole runs of the driver
// on test circuits with the solution read back from the rawfile it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/dc/op_point.h"
#include "output/output.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "../output/file_text.h"
#include "dc_test_variables.h"
#include "param_values.h"
#include "test_circuit.h"

namespace {

using namespace test_circuit;

struct RawPlot {
    std::vector<std::string> names;
    std::vector<double> values; // the first point
};

// The first plot of an ASCII rawfile: its variable names and first point.
RawPlot read_first_plot(const std::string &path)
{
    std::vector<RawPlotText> plots = read_plots(path);
    RawPlot plot;
    if (plots.empty())
        return plot;
    plot.names = plots[0].names;
    for (size_t k = 0; k < plots[0].point.size(); ++k)
        plot.values.push_back(plots[0].number(k));
    return plot;
}

struct DcRunFixture : CircuitFixture {
    std::string path;
    Analysis analysis{};
    DcAnalysisData *record = nullptr;
    char *branch_names[2] = {nullptr, const_cast<char *>("V1.i")};

    void SetUp() override
    {
        CircuitFixture::SetUp();
        reinit_output();
        data.V_AbsTol = 1e-6;
        data.BranchNames = branch_names;
        data.SaveBranchCurrents = 1; // the source current is written too
        path = std::string("dc_run.raw");
        int handle = out_open_data(nullptr, path.c_str(), "divider.net", 1, 15, 0);
        ASSERT_GE(handle, 0);
        out_select_handle(handle);
        char *error = nullptr;
        record = static_cast<DcAnalysisData *>(dcCreateAnalysisFromViews("DC1", 0, nullptr, &error));
        ASSERT_NE(record, nullptr);
        analysis = {0x8245, const_cast<char *>("DC1"), &data, record, &gDcDescriptor, 0, nullptr, nullptr, 1, 0, 0};
    }
    void TearDown() override
    {
        dcFreeData(record);
        reinit_output();
        std::remove(path.c_str());
        CircuitFixture::TearDown();
    }
    RawPlot run()
    {
        dcDoAnalysis(&analysis, nullptr, "DC1[1]", "", 1);
        out_close_all_data(15);
        return read_first_plot(path);
    }
};

// 5 V across 1 kOhm and 4 kOhm in series: 4 V at the middle node and 1 mA
// out of the source's positive terminal.
TEST_F(DcRunFixture, DividerSolutionReachesTheRawfile)
{
    circuit(2, 1, {{Element::VoltageSource, 1, 0, 3, 5.0},
                   {Element::Conductance, 1, 2, 0, 1e-3},
                   {Element::Conductance, 2, 0, 0, 0.25e-3}});
    RawPlot plot = run();
    ASSERT_EQ(plot.values.size(), 3u);
    EXPECT_EQ(plot.names[2], "V1.i");
    expect_relative(plot.values[0], 5.0);
    expect_relative(plot.values[1], 4.0);
    expect_relative(plot.values[2], -1e-3);
    EXPECT_EQ(data.DC_SolutionValid, 1);
    EXPECT_LT(data.ErrorLevel, 4);
}

// A second kind whose DC load returns the status the test sets and reports
// nothing itself, beside the 5 V divider of 1 kOhm over 4 kOhm.
int gLoadStatus = 0;
int status_dc_load(ModelKnot *, int) { return gLoadStatus; }

struct StatusKindFixture : DcRunFixture {
    CktDevDescriptor status_table = {.DC_Load = status_dc_load};
    DeviceDescriptor status_kind{};
    ModelKnot status_anchor{};
    InstKnot status_instance{};
    ModelKnot *both[2] = {&anchor, &status_anchor};

    void SetUp() override
    {
        DcRunFixture::SetUp();
        status_kind.name = "Failing";
        status_kind.analysisTable = &status_table;
        status_anchor.descriptor = &status_kind;
        status_instance.model = &status_anchor;
        status_anchor.first_instance = &status_instance;
        data.ModelKnots = both;
        gDeviceCount = 2;
        circuit(2, 1, {{Element::VoltageSource, 1, 0, 3, 5.0},
                       {Element::Conductance, 1, 2, 0, 1e-3},
                       {Element::Conductance, 2, 0, 0, 0.25e-3}});
    }
    void TearDown() override
    {
        gLoadStatus = 0;
        DcRunFixture::TearDown();
    }
};

// A load's failure status reaches the driver, which reports it naming the kind
// and ends without a point, as for a load that reported its own error.
TEST_F(StatusKindFixture, FailingDeviceLoadEndsTheRunWithAnError)
{
    gLoadStatus = 3;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    RawPlot plot = run();
    std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(plot.values.empty());
    EXPECT_GE(data.ErrorLevel, 4);
    EXPECT_EQ(data.DC_SolutionValid, 0);
    EXPECT_NE(printed.find("The DC_Load entry of the `Failing' devices failed (status 3)."), std::string::npos)
        << printed;
}

// The same kind returning 0 leaves the divider's solution as it is.
TEST_F(StatusKindFixture, DeviceLoadReturningZeroKeepsTheSolution)
{
    RawPlot plot = run();
    ASSERT_EQ(plot.values.size(), 3u);
    expect_relative(plot.values[1], 4.0);
    EXPECT_EQ(data.DC_SolutionValid, 1);
    EXPECT_LT(data.ErrorLevel, 4);
}

// A diode that plain Newton overshoots: the driver's strategies reach the bias
// point where the resistor and the diode carry the same current.
TEST_F(DcRunFixture, DiodeBiasPointConverges)
{
    const double is = 1e-14;
    circuit(2, 1, {{Element::VoltageSource, 1, 0, 3, 5.0},
                   {Element::Conductance, 1, 2, 0, 1e-3},
                   {Element::Diode, 2, 0, 0, is}});
    RawPlot plot = run();
    ASSERT_EQ(plot.values.size(), 3u);
    double vd = plot.values[1];
    expect_relative((5.0 - vd) * 1e-3, diode_current(vd, is), 1e-6);
    EXPECT_EQ(data.DC_SolutionValid, 1);
}

// A node driven by 0.5 mA into an element that always carries 1 mA in the
// direction of its voltage has no operating point at all: the run ends with
// an error and writes no point.
TEST_F(DcRunFixture, CircuitWithoutSolutionIsReportedAsAFailure)
{
    circuit(1, 0, {{Element::CurrentSource, 0, 1, 0, 0.5e-3}, {Element::SignLaw, 1, 0, 0, 1e-3}});
    record->MaxIters = 40;
    RawPlot plot = run();
    EXPECT_TRUE(plot.values.empty());
    EXPECT_GE(data.ErrorLevel, 4);
    EXPECT_EQ(data.DC_SolutionValid, 0);
}

// The stepping modes (4 forward source level, 5 shunt, 6 reverse source
// level) end the circuit without an operating point as a failure as well.
TEST_F(DcRunFixture, SteppingModesFailOrConvergeAsTheCircuitAllows)
{
    for (int mode : {4, 5, 6}) {
        SCOPED_TRACE(mode);
        record->ConvMode = mode;
        record->ConvModeGiven = 1;
        record->MaxIters = 40;
        record->StatusLevel = -1; // no rawfile: one run per mode
        circuit(1, 0, {{Element::CurrentSource, 0, 1, 0, 0.5e-3}, {Element::SignLaw, 1, 0, 0, 1e-3}});
        dcDoAnalysis(&analysis, nullptr, "DC1[1]", "", 1);
        EXPECT_GE(data.ErrorLevel, 4);
        EXPECT_EQ(data.DC_SolutionValid, 0);
        dcFreeVectors(&data);
        data.ErrorLevel = 0;
    }
}

// Derivatives of the divider's unknowns with respect to g1 (element 1, the
// 1 kOhm): v2 = V g1/(g1+g2) gives dv2/dg1 = V g2/(g1+g2)^2 = 800 V/S, and
// the source current -V g1 g2/(g1+g2) gives -V g2^2/(g1+g2)^2 = -0.2 A/S.
TEST_F(DcRunFixture, DerivativesAreWrittenWithTheSolution)
{
    test_variables::Installed variables;
    char *names[] = {const_cast<char *>("g1")};
    record->DerivativeCount = 1;
    record->DerivativeNames = names;
    circuit(2, 1, {{Element::VoltageSource, 1, 0, 3, 5.0},
                   {Element::Conductance, 1, 2, 0, 1e-3},
                   {Element::Conductance, 2, 0, 0, 0.25e-3}});
    RawPlot plot = run();
    record->DerivativeCount = 0;
    record->DerivativeNames = nullptr;
    // The frequency first, then the unknowns and their derivatives.
    ASSERT_EQ(plot.values.size(), 7u);
    EXPECT_EQ(plot.names[0], "freq");
    // Unknown name, variable name, suffix (the test's nodes have no names).
    EXPECT_EQ(plot.names[4], "g1.deriv");
    EXPECT_EQ(plot.names[6], "V1.ig1.deriv");
    EXPECT_NEAR(plot.values[4], 0.0, 1e-9);
    expect_relative(plot.values[5], 800.0, 1e-5);
    expect_relative(plot.values[6], -0.2, 1e-5);
}

const char *const kCurrentName[] = {"I"};

// The test kind's one instance reports the current of the circuit's source.
void source_current(ModelKnot *, InstKnot *, int, const double *solution, double *values) { values[0] = solution[3]; }

// With DevOpPtLevel 1 every device kind gets a plot of its own after the
// main plot: one point per instance, named by "DeviceId".
TEST_F(DcRunFixture, DeviceOperatingPointPlotFollowsTheSolution)
{
    DcopDevDescriptor dcop{{1, 1, 1, 1}, kCurrentName, source_current};
    table.OpPointTable = &dcop;
    InstKnot instance{};
    instance.path = const_cast<char *>("R1");
    anchor.first_instance = &instance;
    circuit(2, 1, {{Element::VoltageSource, 1, 0, 3, 2.0},
                   {Element::Conductance, 1, 2, 0, 1e-3},
                   {Element::Conductance, 2, 0, 0, 1e-3}});
    record->DevOpPtLevel = 1;
    dcop_put_analysis(&analysis);
    run();
    std::string raw = read_file(path);
    size_t plot = raw.find("Plotname: DC_DCOP DC1[1].TestNet[1]");
    ASSERT_NE(plot, std::string::npos) << raw;
    EXPECT_NE(raw.find("DeviceId", plot), std::string::npos);
    EXPECT_NE(raw.find("table_format=no", plot), std::string::npos);
    EXPECT_NE(raw.find("R1", plot), std::string::npos) << raw;
    EXPECT_NE(raw.find("-1.000000000000000e-03", plot), std::string::npos) << raw;
    EXPECT_EQ(raw.find("File Format", plot), std::string::npos); // plots only, no second header
    anchor.first_instance = nullptr;
    table.OpPointTable = nullptr;
}

struct CreateCase {
    int id;
    const char *name;
    double value;
    const char *message;
};

TEST(DcCreate, ParameterChecks)
{
    const CreateCase cases[] = {
        {4, "MaxIters", 0, "Value of `MaxIters' should be positive.\n"},
        {19, "MaxStepRatio", 0.5, "Value of `MaxStepRatio' must be greater than or equal to one.\n"},
        {20, "MaxShrinkage", 0, "Value of `MaxShrinkage' should be positive.\n"},
        {22, "ConvMode", 8, "Expected a value between 0 and 7 for parameter `ConvMode'.\n"},
        {23, "DevOpPtLevel", 6, "Parameter 'DevOpPtLevel' is out of range.\n"},
        {3, "MaxDeltaV", -1, "Value of `MaxDeltaV' should not be negative.\n"},
        {3, "MaxDeltaV", 0, nullptr},
        // A not-a-number passes no range check; it was stored as the step limit.
        {3, "MaxDeltaV", NAN, "Value of `MaxDeltaV' should not be negative.\n"},
        {15, "ArcMaxStep", NAN, "Value of `ArcMaxStep' should not be negative.\n"},
    };
    for (const CreateCase &c : cases) {
        ip_pvalue value = real_value(c.value);
        AnalysisParamView view{c.id, c.name, &value, 0};
        char *error = nullptr;
        auto *dc = static_cast<DcAnalysisData *>(dcCreateAnalysisFromViews("DC1", 1, &view, &error));
        if (c.message) {
            EXPECT_EQ(dc, nullptr) << c.name;
            ASSERT_NE(error, nullptr) << c.name;
            EXPECT_STREQ(error, c.message);
        } else {
            ASSERT_NE(dc, nullptr) << c.name;
            EXPECT_EQ(dc->MaxDeltaVGiven, 1);
        }
        qcl_free(error);
        dcFreeData(dc);
    }
    ip_pvalue text = text_value("R1");
    AnalysisParamView sweep{1, "SweepVar", &text, 0};
    char *error = nullptr;
    EXPECT_EQ(dcCreateAnalysisFromViews("DC1", 1, &sweep, &error), nullptr);
    EXPECT_STREQ(error, "`SweepVar' and `SweepPlan' parameters must both be given.\n");
    qcl_free(error);
}

TEST(AnalysisTable, KindsInRegistrationOrder)
{
    ASSERT_EQ(gAnalysisTypeCount, 21);
    EXPECT_STREQ(gAnalysisDescriptor[0]->name, "DC");
    EXPECT_EQ(gAnalysisDescriptor[0]->flags, 0x8245);
    EXPECT_EQ(gAnalysisDescriptor[0]->paramCount, 20);
    EXPECT_STREQ(gAnalysisDescriptor[7]->name, "Options");
    EXPECT_STREQ(gAnalysisDescriptor[18]->name, "ZV_Dataflow");
    EXPECT_STREQ(gAnalysisDescriptor[20]->name, "VadoZedaTest");
    EXPECT_STREQ(GetAnalysisParamName(&gOptionsDescriptor, 30), "UseM_Params");
    EXPECT_STREQ(GetAnalysisParamName(&gDcDescriptor, 22), "ConvMode");
    for (int i = 0; i < gAnalysisTypeCount; ++i)
        EXPECT_EQ(gAnalysisDescriptor[i]->flags & 0x8000, 0x8000) << gAnalysisDescriptor[i]->name;
}

} // namespace
