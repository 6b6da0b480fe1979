// Compiled elements written only for the tests, registered as kinds the way
// the model index registers the shipped ones: a one-port conductance that
// checks the loads against a hand-solved divider, and elements that fail in
// each way a compiled model can (a result of 5, an error report, a signal),
// which must fail the load with its message and leave the process running.
#include <csignal>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../devices/device_fixture.h"
#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/usermod/dc_repair.h"
#include "devices/usermod/usermod.h"

namespace {

ARDENT_PARAM TestConductanceParams[] = {{"G", ARDENT_REAL}};

double conductance_of(const ArdentInfo *info)
{
    return info->params[0].type == ARDENT_REAL ? info->params[0].value.real : 0.0;
}
int conductance_y(ArdentInfo *info, double, double *Y)
{
    Y[0] = conductance_of(info);
    Y[1] = 0.0;
    return 1;
}
int fails_with_five(ArdentInfo *, double, double *) { return 5; }
int reports_an_error(ArdentInfo *, double, double *Y)
{
    Y[0] = 1e-3;
    send_error_to_scn("Error: the test model cannot go on.");
    return 1;
}
int raises_sigsegv(ArdentInfo *, double, double *)
{
    std::raise(SIGSEGV);
    return 1;
}
int raises_sigfpe(ArdentInfo *, double, double *)
{
    std::raise(SIGFPE);
    return 1;
}

// A conductance whose own noise function gives three times its thermal
// noise at T0 (in units of 4 k T0: 3 G, from the admittance it is handed),
// and one whose noise function fails.
int noisy_n(ArdentInfo *, double, double *Y, double *Ncor)
{
    Ncor[0] = 3 * Y[0];
    Ncor[1] = 0.0;
    return 1;
}
int failing_n(ArdentInfo *, double, double *, double *) { return 0; }

ARDENT_ELEMENT TestElements[] = {
    {"UM_TEST_NOISY", 1, 1, TestConductanceParams, nullptr, conductance_y, noisy_n, nullptr, nullptr, nullptr,
     nullptr},
    {"UM_TEST_NOISE_FAILS", 1, 1, TestConductanceParams, nullptr, conductance_y, failing_n, nullptr, nullptr,
     nullptr, nullptr},
    {"UM_TEST_G", 1, 1, TestConductanceParams, nullptr, conductance_y, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"UM_TEST_FIVE", 1, 1, TestConductanceParams, nullptr, fails_with_five, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"UM_TEST_ERROR", 1, 1, TestConductanceParams, nullptr, reports_an_error, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"UM_TEST_SEGV", 1, 1, TestConductanceParams, nullptr, raises_sigsegv, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"UM_TEST_FPE", 1, 1, TestConductanceParams, nullptr, raises_sigfpe, nullptr, nullptr, nullptr, nullptr,
     nullptr},
};

DeviceDescriptor *registered(const char *name)
{
    for (int k = 0; k < gDeviceCount; ++k)
        if (std::strcmp(gDeviceDescriptor[k]->name, name) == 0)
            return gDeviceDescriptor[k];
    return nullptr;
}

class TestElementKinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (gDeviceCount == 0)
            initialize_device_descriptors();
        if (!registered("UM_TEST_G")) {
            ASSERT_EQ(load_elements(TestElements, static_cast<int>(std::size(TestElements))), 1);
        }
    }

    // V1 (Vdc = Vac = V) at node 1, R1 from node 1 to node 2, the element
    // from node 2 to ground: V2 = V / (1 + R1 G).
    InstKnot *divider(DeviceCircuit &c, const char *kind, double V, double R1, double G)
    {
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", V), real(2, "Vac", V)});
        c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", R1), integer(6, "Noise", 0)});
        InstKnot *x = c.add(registered(kind), "x1", {2, 0}, {real(0, "G", G)});
        EXPECT_NE(x, nullptr) << c.error();
        c.set_up();
        return x;
    }

    // The kind's own DC load into cleared vectors: its status and what it
    // printed.
    static int dc_load(DeviceCircuit &c, DeviceDescriptor *kind, std::string *printed)
    {
        spClear(c.data().Matrix);
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        std::fill(c.scale.begin(), c.scale.end(), 0.0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = kind->analysisTable->DC_Load(c.anchor(kind), 1);
        *printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        return status;
    }
};

TEST_F(TestElementKinds, AConductanceElementLoadsDcAcAndNoiseOfItsMatrix)
{
    // DC: the evaluation at 1 rad/s repaired by the augmented patch, whose
    // 5e-5 ohm in series gives G' = G / (1 + 5e-5 G); AC: G itself.
    const double V = 2, R1 = 100, G = 0.01, Gdc = G / (1 + kDcRepairPatchResistance * G);
    DeviceCircuit c(2);
    c.data().Temp = 290;
    divider(c, "UM_TEST_G", V, R1, G);
    ASSERT_GT(c.solve_dc(), 0);
    EXPECT_NEAR(c.solution[2], V / (1 + R1 * Gdc), 1e-12);
    c.load_ac(2 * M_PI * 1e6);
    std::vector<cplx> b;
    for (const ComplexPair &r : c.ac_rhs)
        b.emplace_back(r.re, r.im);
    std::vector<cplx> x = DeviceCircuit::solve(c.dense(), b);
    EXPECT_NEAR(std::abs(x[2] - cplx(V / (1 + R1 * G))), 0, 1e-12);
    // Noise: a current of density 4kTG between node 2 and ground, seen
    // through the output impedance R1 || 1/G.
    const double r_out = R1 / (1 + R1 * G);
    ComplexPair z[4] = {{0, 0}, {0, 0}, {r_out, 0}, {0, 0}};
    ComplexPair row[1] = {{0, 0}};
    ComplexPair *transfer[1] = {z}, *correlation[1] = {row};
    c.linear_noise(registered("UM_TEST_G"), transfer, correlation, 1);
    EXPECT_NEAR(row[0].re, 4 * 1.380658e-23 * 290 * G * r_out * r_out, 1e-32);
}

TEST_F(TestElementKinds, SensitivitiesOfAnElementParameterInDcAndAc)
{
    // V2 = V / (1 + R1 G) in AC, and with G' = G / (1 + p G) of the repair's
    // p = 5e-5 ohm in DC, so dV2/dG = -V R1 / (1 + R1 G)^2, at DC times
    // dG'/dG = 1 / (1 + p G)^2. The entry's right-hand side for a unit change
    // solved with the Jacobian gives the slope.
    const double V = 2, R1 = 100, G = 0.01, p = kDcRepairPatchResistance, Gdc = G / (1 + p * G);
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    DeviceCircuit c(2);
    InstKnot *x = divider(c, "UM_TEST_G", V, R1, G);
    DeviceDescriptor *kind = registered("UM_TEST_G");
    FakeId id{{x, x->model, 0, 0, nullptr}};
    ip_pvalue unit = real_number(1.0);
    ASSERT_GT(c.solve_dc(), 0);
    c.load_dc();
    std::vector<std::vector<cplx>> J = c.dense();
    std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
    ASSERT_EQ(kind->analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&id), 0x1, &unit), 0);
    std::vector<cplx> b(c.rhs.begin(), c.rhs.end());
    const double dc_slope = -V * R1 / ((1 + R1 * Gdc) * (1 + R1 * Gdc)) / ((1 + p * G) * (1 + p * G));
    EXPECT_NEAR(DeviceCircuit::solve(J, b)[2].real(), dc_slope, 1e-6 * std::fabs(dc_slope));

    c.load_ac(2 * M_PI * 1e6);
    std::vector<cplx> ac_b;
    for (const ComplexPair &r : c.ac_rhs)
        ac_b.emplace_back(r.re, r.im);
    std::vector<std::vector<cplx>> A = c.dense();
    std::vector<cplx> solution = DeviceCircuit::solve(A, ac_b);
    std::vector<ComplexPair> ac_x;
    for (const cplx &v : solution)
        ac_x.push_back({v.real(), v.imag()});
    c.data().AC_Solution = ac_x.data();
    std::fill(c.ac_rhs.begin(), c.ac_rhs.end(), ComplexPair{0, 0});
    ASSERT_EQ(kind->analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&id), 0x20, &unit), 0);
    std::vector<cplx> d;
    for (const ComplexPair &r : c.ac_rhs)
        d.emplace_back(r.re, r.im);
    const double ac_slope = -V * R1 / ((1 + R1 * G) * (1 + R1 * G));
    EXPECT_NEAR(std::abs(DeviceCircuit::solve(A, d)[2] - ac_slope), 0.0, 1e-6 * std::fabs(ac_slope));
    c.data().AC_Solution = nullptr;
    gDeviceServices = kept;
}

TEST_F(TestElementKinds, AnElementsOwnNoiseFunctionGivesItsNoise)
{
    // The noise function's 3 G in units of 4 k T0 (T0 = 290 K, whatever the
    // circuit's temperature), seen through R1 || 1/G; a noise function that
    // fails fails the noise load with a message naming the instance.
    const double R1 = 100, G = 0.01, r_out = R1 / (1 + R1 * G);
    DeviceCircuit c(2);
    c.data().Temp = 400;
    divider(c, "UM_TEST_NOISY", 1, R1, G);
    c.load_ac(2 * M_PI * 1e6);
    ComplexPair z[4] = {{0, 0}, {0, 0}, {r_out, 0}, {0, 0}};
    ComplexPair row[1] = {{0, 0}};
    ComplexPair *transfer[1] = {z}, *correlation[1] = {row};
    c.linear_noise(registered("UM_TEST_NOISY"), transfer, correlation, 1);
    EXPECT_NEAR(row[0].re, 1.6015632800000003e-20 * 3 * G * r_out * r_out, 1e-32);

    const int errors_before = gError;
    DeviceCircuit bad(2);
    divider(bad, "UM_TEST_NOISE_FAILS", 1, R1, G);
    bad.load_ac(2 * M_PI * 1e6);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DeviceDescriptor *kind = registered("UM_TEST_NOISE_FAILS");
    const int status = kind->analysisTable->LinearNoise(bad.anchor(kind), transfer, correlation, 1);
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    gError = errors_before;
    EXPECT_NE(status, 0);
    EXPECT_NE(printed.find("The noise function of model `UM_TEST_NOISE_FAILS' failed for instance `x1'."),
              std::string::npos)
        << printed;
}

TEST_F(TestElementKinds, AFailingModelFailsTheLoadWithItsMessageAndTheProcessGoesOn)
{
    struct Case {
        const char *kind;
        std::vector<std::string> texts;
    } cases[] = {
        {"UM_TEST_FIVE", {"Fatal error occurred while evaluating model `UM_TEST_FIVE', instance `x1'."}},
        {"UM_TEST_ERROR",
         {"Error: the test model cannot go on.",
          "Fatal error occurred while evaluating model `UM_TEST_ERROR', instance `x1'."}},
        {"UM_TEST_SEGV",
         {"The following signal occurred while evaluating the\n    user-compiled linear model \"UM_TEST_SEGV\":"}},
        {"UM_TEST_FPE",
         {"The following signal occurred while evaluating the\n    user-compiled linear model \"UM_TEST_FPE\":"}},
    };
    // The handler in force before the guards (the default, or a sanitizer's).
    struct sigaction before {};
    sigaction(SIGSEGV, nullptr, &before);
    for (const Case &k : cases) {
        const int errors_before = gError;
        DeviceCircuit c(2);
        divider(c, k.kind, 1, 100, 0.01);
        std::string printed;
        EXPECT_NE(dc_load(c, registered(k.kind), &printed), 0) << k.kind;
        for (const std::string &text : k.texts)
            EXPECT_NE(printed.find(text), std::string::npos) << k.kind << ": no \"" << text << "\"\n" << printed;
        // The failure is the present run's: a good model evaluates after it.
        gError = errors_before;
        DeviceCircuit good(2);
        divider(good, "UM_TEST_G", 1, 100, 0.01);
        EXPECT_EQ(dc_load(good, registered("UM_TEST_G"), &printed), 0) << printed;
    }
    // The handlers in force before the guard are back after it.
    struct sigaction now {};
    sigaction(SIGSEGV, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler);
}

// An element whose parameter count cannot be a count of its table (below
// zero) is refused with a message naming it, and no kind is made for it.
TEST_F(TestElementKinds, ANegativeParameterCountIsRefused)
{
    static ARDENT_ELEMENT bad[] = {
        {"UM_TEST_NEGATIVE", 1, -1, TestConductanceParams, nullptr, conductance_y, nullptr, nullptr, nullptr,
         nullptr, nullptr},
    };
    gError = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    load_elements(bad, 1);
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    gError = 0;
    EXPECT_NE(out.find("Element `UM_TEST_NEGATIVE' gives -1 parameters, which is not a count of its parameter table."),
              std::string::npos)
        << out;
    EXPECT_EQ(registered("UM_TEST_NEGATIVE"), nullptr);
}

} // namespace
