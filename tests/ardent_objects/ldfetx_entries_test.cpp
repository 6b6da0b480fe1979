// The entry functions of LDFETX as the loads call them, against stand-ins of
// the run-time stamps: the currents they hand balance (the dissipated power
// goes into the thermal node and comes out of the source), and a refused
// stamp fails the entry with its report naming the instance and the step.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ardent_objects/ldfetx.h"
#include "devices/usermod/usermod.h"

namespace {

const ARDENT_ELEMENT *booted = nullptr;
std::vector<std::string> reports;
std::vector<double> currents;
bool refuse_iq = false, refuse_n = false;

int capture(ARDENT_ELEMENT *elements, int count)
{
    for (int k = 0; k < count; ++k)
        if (std::string(elements[k].name) == "LDFETX")
            booted = &elements[k];
    return 1;
}
void info_text(const char *text) { reports.push_back(text); }
int lin_y(ArdentInfo *, int, int, ArdentComplex) { return 1; }
int nl_gc(ArdentInfo *, int, int, double, double) { return 1; }
int nl_iq(ArdentInfo *, int pin, double i, double)
{
    currents[static_cast<size_t>(pin)] += i;
    return refuse_iq ? 0 : 1;
}
int lin_n(ArdentInfo *, int, int, ArdentComplex) { return refuse_n ? 0 : 1; }
int delay_v(ArdentInfo *, int, int, double, double *) { return 0; }

class LdfetxEntries : public ::testing::Test {
protected:
    void SetUp() override
    {
        services = {capture, info_text, info_text};
        stamps.add_lin_y = lin_y;
        stamps.add_nl_gc = nl_gc;
        stamps.add_nl_iq = nl_iq;
        stamps.add_lin_n = lin_n;
        stamps.get_delay_v = delay_v;
        install_ardent_run_time_services(&services);
        install_ardent_load_services(&stamps);
        ASSERT_EQ(boot_ardent_LDFETX(), 1);
        ASSERT_NE(booted, nullptr);
        slots.assign(kLdfetxParams, ArdentParamValue{-1, 0, {0.0}});
        auto set = [&](int k, double x) { slots[static_cast<size_t>(k)] = ArdentParamValue{ARDENT_REAL, 1, {x}}; };
        set(VTO_0, 1), set(VST_0, 0.1), set(VK_0, 5), set(BETA_0, 0.01), set(VGEXP_0, 2), set(ALPHA_0, 2);
        set(TNOM, 300), set(TSNK, 26.85), set(RTH, 50), set(RS_0, 1), set(RD_0, 2), set(RG_0, 3);
        set(GGS, 1e-3), set(GGD, 1e-3), set(ISS, 1e-12), set(N_F, 1), set(VBR_0, 40);
        info = {"m1", booted, slots.data(), nullptr, nullptr, nullptr};
        reports.clear();
        currents.assign(kLdfetxPins, 0.0);
        refuse_iq = refuse_n = false;
    }
    void TearDown() override
    {
        if (info.model_data)
            booted->post_analysis(&info);
        // The framework's own services again, as the other suites of the
        // process expect them.
        install_ardent_services();
        install_ardent_interface();
    }
    ArdentRunTimeServices services{};
    ArdentLoadServices stamps{};
    std::vector<ArdentParamValue> slots;
    ArdentInfo info{};
};

} // namespace

TEST_F(LdfetxEntries, TheCurrentsBalanceWithTheHeatInTheThermalNode)
{
    // The pins of a biased, self-heated device (the internal nodes near
    // their terminals) and a delayed control the stamps cannot give (0).
    double v[kLdfetxPins] = {3, 8, 0, 12, 7.9, 0.05, 0.05, 7.9, 0.05, 3};
    ASSERT_EQ(booted->nl_def->analyze_nl(&info, v), 1);
    double sum = 0;
    for (double i : currents)
        sum += i;
    EXPECT_NEAR(sum, 0.0, 1e-15);
    const LdfetxRecord *rec = static_cast<const LdfetxRecord *>(info.model_data);
    ASSERT_NE(rec, nullptr);
    EXPECT_GT(rec->op.P, 0.0);
    EXPECT_DOUBLE_EQ(currents[3], -rec->op.P);
    EXPECT_EQ(rec->op.Vc, 0.0) << "a failed delayed control reads 0";
    EXPECT_TRUE(reports.empty());
}

TEST_F(LdfetxEntries, ARefusedStampFailsTheEntryNamingTheStep)
{
    double v[kLdfetxPins] = {3, 8, 0, 0, 8, 0, 0, 8, 0, 3};
    refuse_iq = true;
    EXPECT_EQ(booted->nl_def->analyze_nl(&info, v), 0);
    refuse_iq = false;
    refuse_n = true;
    EXPECT_EQ(booted->nl_def->analyze_ac_n(&info, v, 1e6), 0);
    const std::vector<std::string> expected = {"ldfetx_nl(m1) -> add_nl_iq(): error",
                                               "ldfetx_ac_n(m1) -> add_n_branch() error:"};
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(booted->post_analysis(&info), 1);
    EXPECT_EQ(booted->post_analysis(&info), 0) << "nothing left to free";
}
