// The capacitor kinds: the AC stamp, the model's area and periphery term,
// temperature scaling and the creation errors.
#include "netdevices_fixture.h"
#include "qcl/memory_counts.h"

namespace {

TEST(Capacitor, AC_StampIsJ_OmegaC)
{
    DeviceCircuit c(2);
    ASSERT_NE(c.add(&gCapacitorDescriptor, "C1", {1, 2}, {real(1, "C", 2e-12)}), nullptr) << c.error();
    c.set_up();
    c.load_ac(1e9);
    EXPECT_EQ(c.at(1, 1), cplx(0, 2e-3));
    EXPECT_EQ(c.at(1, 2), cplx(0, -2e-3));
    EXPECT_EQ(c.at(2, 1), cplx(0, -2e-3));
    EXPECT_EQ(c.at(2, 2), cplx(0, 2e-3));
    c.load_dc();
    EXPECT_EQ(c.at(1, 1), cplx(0)); // open at DC
}

TEST(Capacitor, ModelTermsAndTemperature)
{
    DeviceCircuit c(2);
    ModelKnot *model = c.add_model(&gCapacitorModelDescriptor, "CM",
                                   {real(1002, "Cj", 1e-3), real(1003, "Cjsw", 1e-9), real(1006, "Narrow", 1e-6)});
    ASSERT_NE(model, nullptr) << c.error();
    struct Case {
        std::vector<TestParam> params;
        double expected;
    } cases[] = {
        {{real(7, "Width", 10e-6), real(6, "Length", 20e-6)}, 1.44e-13 + 5.2e-14},
        {{real(7, "Width", 0), real(6, "Length", 20e-6), real(1, "C", 1e-12)}, 1e-12},
        {{real(1, "C", 1e-12), real(4, "TC1", 0.01), real(2, "Temp", 35), real(3, "Tnom", 25)}, 1.1e-12},
    };
    for (Case &t : cases) {
        InstKnot *instance = c.add(&gCapacitorModelDescriptor, "C1", {1, 2}, t.params, model);
        ASSERT_NE(instance, nullptr) << c.error();
        ip_pvalue answer{};
        ASSERT_EQ(netdev::QueryCapacitor(instance, 2, 1, 0, nullptr, 0, &answer), 0);
        EXPECT_NEAR(answer.value.r, t.expected, 1e-9 * t.expected);
    }
    EXPECT_EQ(c.add_model(&gCapacitorModelDescriptor, "BAD", {real(1002, "Cj", -1)}) != nullptr, true);
    EXPECT_EQ(c.error(), "Cj must be positive");
}

// An instance line longer than the views kept in place: every assignment is
// still read, in order (a later C replaces an earlier one), and the
// temperature scaling of the last ones applies: 2 pF (1 + 0.01 (35 - 25)).
TEST(Capacitor, LongAssignmentListIsReadWhole)
{
    DeviceCircuit c(2);
    std::vector<TestParam> params;
    for (int k = 1; k <= 20; ++k)
        params.push_back(real(1, "C", k * 0.1e-12));
    params.push_back(real(4, "TC1", 0.01));
    params.push_back(real(2, "Temp", 35));
    params.push_back(real(3, "Tnom", 25));
    InstKnot *instance = c.add(&gCapacitorDescriptor, "C1", {1, 2}, params);
    ASSERT_NE(instance, nullptr) << c.error();
    ip_pvalue answer{};
    ASSERT_EQ(netdev::QueryCapacitor(instance, 2, 1, 0, nullptr, 0, &answer), 0);
    EXPECT_NEAR(answer.value.r, 2.2e-12, 1e-9 * 2.2e-12);
}

// The loads of the lumped kinds run once per frequency point and per Newton
// iteration: after the first AC and DC loads, further loads ask the
// program's allocator for no block. The capacitor's entry keeps following
// j w C to the last point.
TEST(Capacitor, RepeatedLoadsAskForNoBlocks)
{
    constexpr double kTwoPi = 6.283185307179586;
    DeviceCircuit c(3);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 1), real(2, "Vac", 1)});
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 50)});
    c.add(&gInductorDescriptor, "L1", {2, 3}, {real(1, "L", 10e-9)});
    c.add(&gCapacitorDescriptor, "C1", {3, 0}, {real(1, "C", 4e-12)});
    c.add(&gCurrentSourceDescriptor, "I1", {3, 0}, {real(1, "Idc", 1e-3), real(2, "Iac", 1e-3)});
    ASSERT_EQ(c.error(), "");
    c.set_up();
    c.load_ac(kTwoPi * 1e6);
    c.load_dc();
    long before = 0, after = 0;
    MMcounts(&before, nullptr);
    double omega = 0;
    for (int k = 1; k <= 200; ++k) {
        omega = kTwoPi * (1e6 + k * 0.5e6);
        c.load_ac(omega);
        c.load_dc();
        c.load_ac(omega);
    }
    MMcounts(&after, nullptr);
    EXPECT_EQ(after - before, 0);
    EXPECT_NEAR(c.at(3, 3).imag(), omega * 4e-12, 1e-12 * omega * 4e-12);
    EXPECT_EQ(c.at(3, 3).real(), 0.0);
}

TEST(Capacitor, CreationErrors)
{
    DeviceCircuit c(2);
    EXPECT_EQ(c.refusal(&gCapacitorDescriptor, "C1", {1, 2}, {real(4, "TC1", 0.01)}), "Capacitance not specified.");
    EXPECT_EQ(c.refusal(&gCapacitorDescriptor, "C2", {1, 2}, {real(1, "C", 1e-12), real_array(4, "TC1", {1, 2})}),
              "Expected a real number for parameter `TC1'.\n");
    EXPECT_EQ(c.refusal(&gCapacitorDescriptor, "C3", {1, 1}, {real(1, "C", 1e-12)}), "");
}

TEST(Capacitor, BreakdownVoltageWarnsAfterDC)
{
    DeviceCircuit c(2);
    c.add(&gCapacitorDescriptor, "C1", {1, 0}, {real(1, "C", 1e-12), real(10, "wBV", 5)});
    c.add(&gCapacitorDescriptor, "C2", {2, 0}, {real(1, "C", 1e-12), real(10, "wBV", 5)});
    c.set_up();
    double x[3] = {0, 6, 4};
    char *slots[4] = {};
    int next = 0;
    int stored = gCapacitorDescriptor.analysisTable->StrangeDC_Behavior(c.anchor(&gCapacitorDescriptor), slots, &next, x);
    EXPECT_EQ(stored, 1);
    EXPECT_STREQ(slots[0], "Capacitor C1 breakdown voltage exceeded");
    for (char *s : slots)
        qcl_free(s);
}

TEST(Capacitor, AC_SensitivityOfTC1IsTheCurrentOfC_TimesDeltaT)
{
    DeviceCircuit c(1);
    InstKnot *cap = c.add(&gCapacitorDescriptor, "C1", {1, 0},
                          {real(1, "C", 1e-12), real(4, "TC1", 0.01), real(2, "Temp", 35), real(3, "Tnom", 25)});
    ASSERT_NE(cap, nullptr);
    c.set_up();
    c.load_ac(1e9);
    std::vector<ComplexPair> x = {{0, 0}, {2, 0}};
    c.data().AC_Solution = x.data();
    std::fill(c.ac_rhs.begin(), c.ac_rhs.end(), ComplexPair{0, 0});
    ip_pvalue d = real_value(1e-3);
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    FakeId tc1{{cap, cap->model, 4, 0, nullptr}};
    const int status = gCapacitorDescriptor.analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&tc1), 0x20, &d);
    gDeviceServices = kept;
    ASSERT_EQ(status, 0);
    // s = d(C·(1 + TC1·ΔT))/dTC1 = C·ΔT = 1 pF · 10 K (the unscaled C, not
    // C_eff = 1.1 pF); the current j·ω·d·s·V leaves node 1.
    EXPECT_NEAR(c.ac_rhs[1].im, -1e9 * 1e-3 * 1e-12 * 10 * 2, 1e-18);
    EXPECT_EQ(c.ac_rhs[1].re, 0);
    c.data().AC_Solution = nullptr;
}

} // namespace
