// Linear models (USER_MODEL records) written only for the tests and
// registered as kinds: a Y one-port conductance, S one-ports (matched,
// active), a noiseless model and one with array, integer, required and
// temperature parameters, checked against hand-solved dividers and the
// parameter rules; and records the registration must refuse or correct.
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../devices/device_fixture.h"
#include "admin/help.h"
#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/freq_plan.h"
#include "devices/kind_registry.h"
#include "devices/usermod/dc_repair.h"
#include "devices/usermod/substrate_link.h"
#include "devices/usermod/usermod.h"
#include "coupling_record.h"

namespace {

// In J/K. The noise checks allow 1e-36 on values near 3.2e-22, so these digits have to agree with
// the constant the noise code uses; 1.380649e-23 would be off by about 6.5 parts per million and
// fail them.
constexpr double kBoltzmann = 1.380658e-23;
constexpr int kAll = USER_SETTABLE | USER_MODIFIABLE | USER_READABLE;

// Shared by the evaluation functions that bump it and not reset between tests, so a test compares
// a snapshot with a later reading instead of expecting an absolute count.
int evaluations = 0;
std::vector<double> seen_array; // the array parameter as the last evaluation saw it
// In degrees Celsius, as the temperature parameter hands it over, while the circuits' Temp is in
// kelvin.
double seen_temperature = 0.0;

// Another type tag gives 0.0 instead of reading a member that the value does not hold.
double real_of(const UserParamValue &v) { return v.type == USER_REAL ? v.value.real : 0.0; }

// Fills the 1 x 1 Y matrix as one real and imaginary pair and ignores the frequency, so the
// expected AC voltages hold at whatever frequency a test picks. UM_LAPLACE and UM_LINE carry it
// without having a values[0]; the tests register them and print their help but place no instance.
int conductance_eval(const char *, int, double, double *out, int, UserParamValue *values, void *, void **)
{
    ++evaluations;
    out[0] = real_of(values[0]);
    out[1] = 0.0;
    return 0;
}

// S = S11 against the reference Z0 (complex), written in the row after S.
int one_port_s_eval(const char *, int, double, double *out, int, UserParamValue *values, void *, void **)
{
    ++evaluations;
    // values[] follows the order of the parameter table: 0 is Z0 and 1 is S11 in both
    // OnePortSParams and ActiveSParams, so the two tables have to keep the same order.
    out[0] = real_of(values[1]);
    out[1] = 0.0;
    // Z0 starts right after the n * n complex entries of S: for one port S fills out[0] and
    // out[1], so the reference goes to out[2] and out[3].
    out[2] = values[0].value.complex_value[0];
    out[3] = values[0].value.complex_value[1];
    return 0;
}

// G = the sum of the array A; remembers A and the temperature.
int array_eval(const char *, int, double, double *out, int, UserParamValue *values, void *, void **)
{
    ++evaluations;
    const UserParamArray *a = values[0].value.array;
    // The values arrive untyped and are doubles because `A' is a real array. The elements are
    // copied so that a test can compare them after the evaluation has returned.
    seen_array.assign(static_cast<const double *>(a->values), static_cast<const double *>(a->values) + a->count);
    // Index 4 is `T' in ArrayParams; moving an entry of that table means changing this index and
    // the ids in the tests.
    seen_temperature = real_of(values[4]);
    double sum = 0.0;
    for (double x : seen_array)
        sum += x;
    out[0] = sum;
    out[1] = 0.0;
    return 0;
}

// The number after the type is the minimum and the next one the default: an instance that sets no
// G gets 0.02 S. UM_Y_G, UM_NOISELESS and UM_MEMBER share this table.
ModelParamDef ConductanceParams[] = {{"G", "Conductance", "S", kAll, USER_REAL, 0, 0.02, 0, nullptr, nullptr}};
ModelParamDef OnePortSParams[] = {
    {"Z0", "Reference impedance", "Ohm", kAll, USER_COMPLEX, 0, 50, 0, nullptr, nullptr},
    {"S11", "Reflection", nullptr, kAll, USER_REAL, 0, 0, 0, nullptr, nullptr},
};
// Same order as OnePortSParams, but with S11 = 2 by default, so an instance without parameters
// reflects more than it receives.
ModelParamDef ActiveSParams[] = {
    {"Z0", nullptr, nullptr, kAll, USER_COMPLEX, 0, 50, 0, nullptr, nullptr},
    {"S11", nullptr, nullptr, kAll, USER_REAL, 0, 2, 0, nullptr, nullptr},
};
// The 4 is the element count: an unset `A' becomes four elements of its default 0.5, and index 5
// is refused as too large.
const UserParamSizing FixedFour = {16 | 1, 4};
// With 0 as the count, the length comes from the USER_ARRAY_LENGTH parameter `N'. Leaving `N' out
// keeps its default 0, and creation is refused because `B' then has no positive length.
const UserParamSizing ByLength = {32, 0};
// The position in this table is the parameter id that the tests pass: A 0, N 1, B 2, K 3, T 4, Req
// 5. USER_REQUIRED belongs to the attributes, whereas the length and temperature roles are flags
// of the type.
ModelParamDef ArrayParams[] = {
    {"A", nullptr, nullptr, kAll, USER_REAL_ARRAY | USER_ARRAY_AT_CREATION, 0, 0.5, 0, nullptr, &FixedFour},
    {"N", nullptr, nullptr, kAll, USER_INTEGER | USER_ARRAY_LENGTH, 0, 0, 0, nullptr, nullptr},
    {"B", nullptr, nullptr, kAll, USER_REAL_ARRAY | USER_ARRAY_AT_CREATION, 0, 1, 0, nullptr, &ByLength},
    {"K", nullptr, nullptr, kAll, USER_INTEGER, 0, 1, 0, nullptr, nullptr},
    {"T", nullptr, nullptr, kAll, USER_REAL | USER_TEMPERATURE, 0, 25, 0, nullptr, nullptr},
    {"Req", nullptr, nullptr, kAll | USER_REQUIRED, USER_REAL, 0, 0, 0, nullptr, nullptr},
};

// The count after the table must equal the number of its entries. A null description is allowed;
// registration fills in a default text.
USER_MODEL YConductance = {2, "UM_Y_G", nullptr, 1, ConductanceParams, 1, USER_Y_PARAMETERS, conductance_eval};
USER_MODEL SMatched = {2, "UM_S_MATCHED", nullptr, 1, OnePortSParams, 2, USER_S_PARAMETERS, one_port_s_eval};
USER_MODEL SActive = {2, "UM_S_ACTIVE", nullptr, 1, ActiveSParams, 2, USER_S_PARAMETERS, one_port_s_eval};
// Differs from YConductance in the USER_NOISELESS flag alone, so a noise of zero can be put down
// to that flag and not to the evaluation.
USER_MODEL Noiseless = {2, "UM_NOISELESS", nullptr, 1, ConductanceParams, 1, USER_Y_PARAMETERS | USER_NOISELESS,
                        conductance_eval};
USER_MODEL Arrays = {2, "UM_ARRAY", nullptr, 1, ArrayParams, 6, USER_Y_PARAMETERS, array_eval};
// A filter-like internal model with a Laplace form, and an approximate line.
USER_MODEL LaplaceFilter = {2, "UM_LAPLACE", "Test filter", 2, nullptr, 0, 0x10121, conductance_eval};
USER_MODEL ApproximateLine = {2, "UM_LINE", nullptr, 2, nullptr, 0, USER_Y_PARAMETERS | USER_LINE | USER_APPROXIMATE,
                              conductance_eval};

// Linear search of the global kind table. Null means not registered, which the tests use both as
// the guard before a registration and as the proof that a bad record was refused.
DeviceDescriptor *registered(const char *name)
{
    for (int k = 0; k < gDeviceCount; ++k)
        if (std::strcmp(gDeviceDescriptor[k]->name, name) == 0)
            return gDeviceDescriptor[k];
    return nullptr;
}

// Kinds stay in the global table after a test ends, so the fixture shares registrations between
// tests and keeps no state of its own; the circuits are local to each test.
class LinearModelKinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The built-in kinds, among them the voltage source and resistor of the dividers, have to
        // be in the table before a circuit is built. The count tells whether an earlier test has
        // done this.
        if (gDeviceCount == 0)
            initialize_device_descriptors();
        for (USER_MODEL *m : {&YConductance, &SMatched, &SActive, &Noiseless, &Arrays, &LaplaceFilter, &ApproximateLine})
            if (!registered(m->name)) {
                // SetUp runs before each test of the fixture, so the lookup above keeps a record
                // from being registered a second time. A failure here skips the test body.
                ASSERT_EQ(define_linear_model(m), 0) << m->name;
            }
    }

    // V1 at node 1 (Vdc = Vac = V), R1 (noiseless) to node 2, the model from
    // node 2 to ground.
    InstKnot *divider(DeviceCircuit &c, const char *kind, double V, double R1, std::vector<TestParam> params = {})
    {
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", V), real(2, "Vac", V)});
        // With the resistor's noise switched off, the model under test is the one thermal source
        // of the divider.
        c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", R1), integer(6, "Noise", 0)});
        InstKnot *x = c.add(registered(kind), "x1", {2}, std::move(params));
        // An ASSERT macro needs a function returning void, so a refused instance is reported here
        // and the null pointer goes back to the caller.
        EXPECT_NE(x, nullptr) << c.error();
        // Set-up follows the last add because it settles the unknowns, including the extra branch
        // row of an S-form port. Settings that influence this, such as ForceS_Params, must be in
        // place before divider() is called.
        c.set_up();
        return x;
    }

    static cplx ac_node(DeviceCircuit &c, double omega, int node)
    {
        // Loads matrix and right-hand side at omega in rad/s, then solves the dense system; the
        // result is indexed by node number directly.
        c.load_ac(omega);
        std::vector<cplx> b;
        for (const ComplexPair &r : c.ac_rhs)
            b.emplace_back(r.re, r.im);
        return DeviceCircuit::solve(c.dense(), b)[node];
    }

    // The kind's noise seen through a transfer vector with `at` at one row.
    static double noise_through(DeviceCircuit &c, const char *kind, int row, double at)
    {
        // Rows count from 1, hence the extra element for index 0.
        std::vector<ComplexPair> z(static_cast<size_t>(c.unknowns) + 1, ComplexPair{0, 0});
        z[row] = {at, 0};
        ComplexPair out[1] = {{0, 0}};
        ComplexPair *transfer[1] = {z.data()}, *correlation[1] = {out};
        // One transfer vector gives a 1 x 1 correlation matrix. With a unit entry at `row' and
        // zeros elsewhere, its real part is the noise density the kind puts into that equation.
        c.linear_noise(registered(kind), transfer, correlation, 1);
        return out[0].re;
    }
};

TEST_F(LinearModelKinds, YOnePortIsAConductanceWithItsThermalNoise)
{
    const double V = 2, R1 = 100, G = 0.02;
    DeviceCircuit c(2);
    // Kelvin. The model has no temperature parameter, so the circuit's value is the T in 4kTG.
    c.data().Temp = 290;
    divider(c, "UM_Y_G", V, R1, {real(0, "G", G)});
    ASSERT_GT(c.solve_dc(), 0);
    // DC: evaluated at 1 rad/s, repaired with 5e-5 ohm at the port.
    const double Gdc = G / (1 + kDcRepairPatchResistance * G);
    // The patch resistance cannot be dropped from the expectation: with R1 * G = 2 it moves V2
    // from 0.66666667 to 0.66666711, about 4e-7, far above the tolerance of 1e-12.
    EXPECT_NEAR(c.solution[2], V / (1 + R1 * Gdc), 1e-12);
    // No repair in AC: V2 = 2 / (1 + 100 * 0.02) = 0.6667 V with the plain G.
    EXPECT_NEAR(std::abs(ac_node(c, 1e7, 2) - V / (1 + R1 * G)), 0.0, 1e-12);
    // 4 * 1.380658e-23 * 290 * 0.02 is about 3.2e-22, seen as a current source at node 2, the
    // model's own terminal.
    EXPECT_NEAR(noise_through(c, "UM_Y_G", 2, 1.0), 4 * kBoltzmann * 290 * G, 1e-36);
}

TEST_F(LinearModelKinds, MatchedSOnePortIsItsReferenceImpedance)
{
    // S = 0 gives V - conj(Z0) I = 0 on the port: a 50 ohm resistor in DC,
    // the impedance conj(Z0) in AC, with the open-circuit noise 4kT Re Z0
    // at its branch equation.
    struct Case {
        cplx Z0;
    } cases[] = {{50.0}, {cplx(50.0, 30.0)}};
    // The second reference has the same real part, so the DC voltage and the noise must come out
    // equal for both cases while the AC voltage differs.
    for (const Case &k : cases) {
        const double V = 1, R1 = 150;
        DeviceCircuit c(2);
        c.data().Temp = 290;
        InstKnot *x = divider(c, "UM_S_MATCHED", V, R1, {complex_value(0, "Z0", k.Z0)});
        ASSERT_GT(c.solve_dc(), 0);
        // 1 * 50 / (150 + 50) = 0.25 V for both references: DC sees the real part of Z0, and here
        // no patch resistance enters the expectation.
        EXPECT_NEAR(c.solution[2], V * 50 / (R1 + 50), 1e-12);
        const cplx Z = std::conj(k.Z0);
        EXPECT_NEAR(std::abs(ac_node(c, 1e6, 2) - V * Z / (R1 + Z)), 0.0, 1e-12) << k.Z0;
        // The port's branch row: a unit transfer there sees 4kT Re Z0.
        ASSERT_GT(c.unknowns, 3);
        // Rows start at 1, so 0 can stand for "not found".
        int branch = 0;
        // Rows 1 and 2 are the nodes; the branch equations follow. BranchNames is indexed by the
        // row less the number of nodes, and the search by name tells the model's branch from the
        // one of the voltage source.
        for (int row = 3; row <= c.unknowns; ++row)
            if (c.data().BranchNames && c.data().BranchNames[row - c.data().NumNodes] &&
                std::string(c.data().BranchNames[row - c.data().NumNodes]) == "x1.i1")
                branch = row;
        ASSERT_GT(branch, 0);
        // About 8.0e-19, where neighbouring doubles lie roughly 1e-34 apart. A tolerance of 1e-35
        // therefore demands equality to the last bit, and even reordering the factors could break
        // it.
        EXPECT_NEAR(noise_through(c, "UM_S_MATCHED", branch, 1.0), 4 * kBoltzmann * 290 * k.Z0.real(), 1e-35);
        (void)x;
    }
}

TEST_F(LinearModelKinds, ActiveAndNoiselessModelsAddNoNoise)
{
    DeviceCircuit c(2);
    divider(c, "UM_S_ACTIVE", 1, 100);
    // A passive one-port's noise goes with 1 - |S|^2, which is 1 - 4 = -3 for S11 = 2. A negative
    // power has no meaning, so exactly 0 is expected in the node rows and the branch rows alike.
    for (int row = 1; row <= c.unknowns; ++row)
        EXPECT_EQ(noise_through(c, "UM_S_ACTIVE", row, 1.0), 0.0) << row;
    DeviceCircuit quiet(2);
    divider(quiet, "UM_NOISELESS", 1, 100, {real(0, "G", 0.01)});
    // Taken after divider() so that evaluations made while building the circuit do not count
    // against the noise call.
    const int before = evaluations;
    EXPECT_EQ(noise_through(quiet, "UM_NOISELESS", 2, 1.0), 0.0);
    EXPECT_EQ(evaluations, before); // nothing evaluated
}

TEST_F(LinearModelKinds, ArrayParametersFollowTheirIndexAndFillRules)
{
    // The braces in a parameter hold its 1-based index: {3} sets the third element and a value
    // without index fills the others, whichever comes first. With `error' set the instance must be
    // refused and `A' is not looked at. 3e10 is integral, but larger than 2147483647, the largest
    // 32-bit integer.
    struct Case {
        const char *name;
        std::vector<TestParam> params;
        std::vector<double> A;
        const char *error;
    } cases[] = {
        {"fill then index", {real(0, "A", 2), real(0, "A", 7, {3})}, {2, 2, 7, 2}, nullptr},
        {"index then fill", {real(0, "A", 7, {3}), real(0, "A", 2)}, {2, 2, 7, 2}, nullptr},
        {"defaults", {}, {0.5, 0.5, 0.5, 0.5}, nullptr},
        {"index too large", {real(0, "A", 7, {5})}, {}, "Index too large for parameter `A'.\n"},
        {"index not positive", {real(0, "A", 7, {0})}, {}, "Index of `A' should be positive.\n"},
        {"integer", {real(3, "K", 3.5)}, {}, "Expected an integer for parameter `K'.\n"},
        {"too big an integer", {real(3, "K", 3e10)}, {}, "Expected an integer for parameter `K'.\n"},
    };
    for (Case &k : cases) {
        DeviceCircuit c(2);
        std::vector<TestParam> params = k.params;
        // `N' and `Req' are added to each case, so the parameter named in the case is the one
        // reason left for a refusal.
        params.push_back(integer(1, "N", 2));
        params.push_back(real(5, "Req", 1));
        InstKnot *x = c.add(registered("UM_ARRAY"), "x1", {2}, params);
        if (k.error) {
            EXPECT_EQ(c.error(), k.error) << k.name;
            continue;
        }
        ASSERT_NE(x, nullptr) << k.name << ": " << c.error();
        c.set_up();
        // The load evaluates the model, which refreshes seen_array; without it the comparison
        // would see the array of an earlier case.
        c.load_ac(1e3);
        EXPECT_EQ(seen_array, k.A) << k.name;
    }
    // An integral real stores as an integer; the length parameter missing
    // leaves the sized array without a length; the required one missing is
    // named.
    DeviceCircuit c(2);
    // 3.0 is accepted for the integer `K', in contrast to 3.5 in the table above.
    EXPECT_NE(c.add(registered("UM_ARRAY"), "x1", {2}, {real(3, "K", 3.0), integer(1, "N", 2), real(5, "Req", 1)}),
              nullptr)
        << c.error();
    // `Req' is given here, so the missing `N' is what stops the creation, reported at `B', the
    // array that needs the length.
    EXPECT_EQ(c.refusal(registered("UM_ARRAY"), "x2", {2}, {real(5, "Req", 1)}),
              "Value of `B' should be positive.\n");
    // With `N' = 2 the array `B' has its length, and the check for required parameters is the one
    // that fails.
    EXPECT_EQ(c.refusal(registered("UM_ARRAY"), "x3", {2}, {integer(1, "N", 2)}),
              "Required parameter `Req' missing in model UM_ARRAY.\n");
}

TEST_F(LinearModelKinds, TheTemperatureParameterSetsTheNoiseTemperature)
{
    // 16.85 degrees Celsius is 290 K; not given, the model sees the circuit's.
    const double G = 0.5 * 4; // four elements of 0.5
    DeviceCircuit c(2);
    c.data().Temp = 300;
    // T = 16.85 must win over the circuit's 300 K; taking the circuit's temperature instead would
    // raise the noise by 3.4 per cent.
    divider(c, "UM_ARRAY", 1, 100, {integer(1, "N", 2), real(5, "Req", 1), real(4, "T", 16.85)});
    c.load_ac(1e3);
    EXPECT_NEAR(noise_through(c, "UM_ARRAY", 2, 1.0), 4 * kBoltzmann * 290.0 * G, 1e-33);
    DeviceCircuit d(2);
    d.data().Temp = 300;
    divider(d, "UM_ARRAY", 1, 100, {integer(1, "N", 2), real(5, "Req", 1)});
    // Evaluates the model for this circuit; seen_temperature would otherwise still hold the 16.85
    // of the first one.
    d.load_ac(1e3);
    // The model is given 26.85, not the table's default of 25: an unset temperature parameter
    // follows the circuit.
    EXPECT_NEAR(seen_temperature, 300 - 273.15, 1e-12);
    EXPECT_NEAR(noise_through(d, "UM_ARRAY", 2, 1.0), 4 * kBoltzmann * 300.0 * G, 1e-33);
}

TEST_F(LinearModelKinds, HelpNamesTheFrameworkAndTheTimeDomainForm)
{
    struct Case {
        const char *kind, *synopsis;
    } cases[] = {
        {"UM_Y_G", "UM_Y_G [:Name] n1 <parameter=value> ... ; (corva)\n"},
        {"UM_LAPLACE", "UM_LAPLACE [:Name] n1 n2 ; (usermod) Exact Laplace\n"},
        {"UM_LINE", "UM_LINE [:Name] n1 n2 ; (corva) ~TL\n"},
    };
    for (const Case &k : cases) {
        testing::internal::CaptureStdout();
        HelpTopic(k.kind);
        std::string out = testing::internal::GetCapturedStdout();
        // A substring search, so the rest of the help text may change without touching this test.
        EXPECT_NE(out.find(k.synopsis), std::string::npos) << out;
    }
}

// One entry for each rule: a minimum of 0 and one below 0 are both raised to 1e-100, a complex
// parameter loses the differentiable mark, an integer keeps it without a message. Registration
// writes the new minimum back into this table, so it cannot be const.
ModelParamDef DifferentiableParams[] = {
    {"R0", nullptr, nullptr, kAll | USER_DIFFERENTIABLE, USER_REAL, 0.0, 1, 0, nullptr, nullptr},
    {"Rneg", nullptr, nullptr, kAll | USER_DIFFERENTIABLE, USER_REAL, -5.0, 1, 0, nullptr, nullptr},
    {"C", nullptr, nullptr, kAll | USER_DIFFERENTIABLE, USER_COMPLEX, 0, 1, 0, nullptr, nullptr},
    {"I", nullptr, nullptr, kAll | USER_DIFFERENTIABLE, USER_INTEGER, 0, 1, 0, nullptr, nullptr},
};
ModelParamDef TwoSubstrates[] = {
    {"Subst", nullptr, nullptr, kAll, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
    {"Subst2", nullptr, nullptr, kAll, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

// A plain TEST without the fixture, so it has to fill the kind table itself before it registers
// anything.
TEST(LinearModelRegistration, BadRecordsAreRefusedWithTheirMessages)
{
    if (gDeviceCount == 0)
        initialize_device_descriptors();
    static USER_MODEL version3 = {3, "UM_V3", nullptr, 1, nullptr, 0, USER_Y_PARAMETERS, conductance_eval};
    static USER_MODEL neither = {2, "UM_NEITHER", nullptr, 1, nullptr, 0, 0, conductance_eval};
    static USER_MODEL both = {2, "UM_BOTH", nullptr, 1, nullptr, 0, USER_Y_PARAMETERS | USER_S_PARAMETERS,
                              conductance_eval};
    static USER_MODEL substrates = {2, "UM_SUBSTRATES", nullptr, 1, TwoSubstrates, 2, USER_Y_PARAMETERS,
                                    conductance_eval};
    static USER_MODEL negative = {2, "UM_NEGATIVE", nullptr, 1, TwoSubstrates, -1, USER_Y_PARAMETERS,
                                  conductance_eval};
    struct Case {
        USER_MODEL *model;
        const char *text;
    } cases[] = {
        {&version3, "This device contains a version 3 data structure definition, and this\n    simulator only knows "
                    "about versions up to 2."},
        {&neither, "However, it is marked as computing neither S- nor Y-parameters."},
        {&both, "This device is marked as computing both S- and Y-parameters."},
        {&substrates, "This device has more than one parameter for specifying substrates"},
        {&negative, "The parameter count -1 of this device is not a count of its parameter table."},
    };
    for (const Case &k : cases) {
        // The reporter prints the first error of a run only.
        gError = 0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(define_linear_model(k.model), 5) << k.model->name;
        // Both streams are joined, so it does not matter which of them the reporter writes to.
        std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(k.text), std::string::npos) << out;
        // A refused record must leave no entry behind, or a netlist could still name the kind.
        EXPECT_EQ(registered(k.model->name), nullptr);
    }
    // Cleared so that the errors provoked above do not silence the reporter or count as errors in
    // later tests.
    gError = 0;
    // An internal model that returns S when asked passes with both bits.
    static USER_MODEL asked = {2, "UM_ASKED", nullptr, 1, nullptr, 0,
                               USER_Y_PARAMETERS | USER_S_PARAMETERS | USER_INTERNAL | USER_S_WHEN_ASKED,
                               conductance_eval};
    EXPECT_EQ(define_linear_model(&asked), 0);
}

TEST(LinearModelRegistration, DifferentiableParametersAreCorrected)
{
    if (gDeviceCount == 0)
        initialize_device_descriptors();
    // Four parameters of its own; USER_CONVOLUTION_PARAMS makes registration append the
    // convolution settings to the descriptor's list.
    static USER_MODEL m = {2, "UM_DIFF", nullptr, 1, DifferentiableParams, 4, USER_Y_PARAMETERS | USER_CONVOLUTION_PARAMS,
                           conductance_eval};
    gError = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(define_linear_model(&m), 0);
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Real parameter `R0' cannot have a nominally-minimal\n    value less than 1e-100.  It is being "
                       "set to 1e-100."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Real parameter `Rneg' cannot have a nominally-minimal\n    value less than 0.  It is being set "
                       "to 1e-100."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Complex parameter `C' cannot be marked as"), std::string::npos) << out;
    // The integer entry must pass silently, so its quoted name may not occur anywhere in the
    // output.
    EXPECT_EQ(out.find("`I'"), std::string::npos) << out;
    // The correction shows in the caller's own table, not merely in the printed text.
    EXPECT_EQ(DifferentiableParams[0].min_value, 1e-100);
    EXPECT_EQ(DifferentiableParams[1].min_value, 1e-100);
    const DeviceDescriptor *d = registered("UM_DIFF");
    ASSERT_NE(d, nullptr);
    // The eight convolution settings follow the own parameters.
    ASSERT_EQ(d->instanceParamCount, 4 + 8);
    // The mark is gone from the complex parameter but stays on the integer one checked next.
    EXPECT_EQ(d->instanceParams[2].attributes & USER_DIFFERENTIABLE, 0);
    EXPECT_NE(d->instanceParams[3].attributes & USER_DIFFERENTIABLE, 0);
    EXPECT_STREQ(d->instanceParams[4].name, "ImpNoncausalLength");
    // The appended settings continue the numbering: id equals position, so the first one after
    // four own parameters has id 4 and the last, 4 + 8 - 1, has 11.
    EXPECT_EQ(d->instanceParams[4].id, 4);
    EXPECT_STREQ(d->instanceParams[11].name, "ImpAbsTrunc");
    // Null texts in the record are replaced by these defaults, so code that prints a descriptor
    // finds a string.
    EXPECT_STREQ(d->instanceParams[0].description, "User device parameter");
    EXPECT_STREQ(d->instanceParams[0].unit, "unknown");
    EXPECT_STREQ(d->description, "User-defined model");
}

} // namespace

namespace {

// A stand-in for the distributed-element family: one substrate model named
// "sub1" whose data is a conductance.
ModelKnot FakeSubstrate{};
double FakeSubstrateData = 0.04;
// Counts the references taken through the link, to show that an instance takes one and that a
// refused name takes none.
int fake_references = 0;
// Null for an unknown name is what turns into the "Expected a substrate model" refusal.
ModelKnot *find_fake_substrate(const char *name, InstKnot *) { return std::strcmp(name, "sub1") == 0 ? &FakeSubstrate : nullptr; }
// The reference handed back is the model's own address, which fake_data then recognises. The path
// is name to model, model to reference, reference to data, and that data arrives as the `data'
// argument of substrate_eval.
void *add_fake_reference(ModelKnot *model, InstKnot *)
{
    ++fake_references;
    return model == &FakeSubstrate ? &FakeSubstrate : nullptr;
}
void *fake_data(void *reference) { return reference == &FakeSubstrate ? &FakeSubstrateData : nullptr; }
// Marks the ordinary resistor as a distributed kind, so that the help text for R can be tested
// without a real one.
bool resistor_is_distributed(const DeviceDescriptor *d) { return d == &gResistorDescriptor; }

// Takes its conductance from the substrate data. Without data the port is open and node 2 would
// sit at the full 1 V, so a lost link shows up in the divider voltage.
int substrate_eval(const char *, int, double, double *out, int, UserParamValue *, void *data, void **)
{
    out[0] = data ? *static_cast<double *>(data) : 0.0;
    out[1] = 0.0;
    return 0;
}

ModelParamDef SubstrateParams[] = {{"Subst", nullptr, nullptr, kAll, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr}};
USER_MODEL OnSubstrate = {2, "UM_ON_SUBSTRATE", nullptr, 1, SubstrateParams, 1, USER_Y_PARAMETERS, substrate_eval};

} // namespace

TEST_F(LinearModelKinds, ASubstrateParameterHandsTheModelItsSubstrateData)
{
    // This kind is not in the fixture's list, so the test registers it on first use.
    if (!registered("UM_ON_SUBSTRATE")) {
        ASSERT_EQ(define_linear_model(&OnSubstrate), 0);
    }
    // Without the distributed-element family no name is a substrate.
    {
        DeviceCircuit c(2);
        EXPECT_EQ(c.refusal(registered("UM_ON_SUBSTRATE"), "x1", {2}, {text(0, "Subst", "sub1")}),
                  "Expected a substrate model for parameter `Subst'.\n");
    }
    // The link is global: from here on substrate names are looked up through the fakes, until the
    // empty link is installed again below.
    install_substrate_link({add_fake_reference, fake_data, find_fake_substrate, resistor_is_distributed, nullptr,
                            nullptr});
    DeviceCircuit c(2);
    // This refusal happens in the same circuit that is then used for the divider; the reference
    // count of 1 below shows that the failed name took no reference.
    EXPECT_EQ(c.refusal(registered("UM_ON_SUBSTRATE"), "x0", {2}, {text(0, "Subst", "nosuch")}),
              "Expected a substrate model for parameter `Subst'.\n");
    divider(c, "UM_ON_SUBSTRATE", 1, 100, {text(0, "Subst", "sub1")});
    EXPECT_EQ(fake_references, 1);
    // 1 / (1 + 100 * 0.04) = 0.2 V.
    EXPECT_NEAR(std::abs(ac_node(c, 1e6, 2) - 1.0 / (1 + 100 * FakeSubstrateData)), 0.0, 1e-12);
    // A distributed kind's help says so.
    testing::internal::CaptureStdout();
    HelpTopic("R");
    std::string out = testing::internal::GetCapturedStdout();
    // Put back before the last check, so that later tests find no substrate family, whatever this
    // check yields.
    install_substrate_link({});
    EXPECT_NE(out.find("R [:Name] p n <parameter=value> ... ; (tarsus)\n"), std::string::npos) << out;
}

TEST_F(LinearModelKinds, AYModelInSFormConvertsAtFiftyOhms)
{
    // With S-parameters forced the Y one-port takes a port branch: its S at
    // 50 ohm, from the repaired DC conductance at DC, gives the same divider.
    const double V = 2, R1 = 100, G = 0.01;
    DeviceCircuit c(2);
    // Must be set before divider() runs the set-up, where the instance gets its unknowns.
    c.data().ForceS_Params = 1;
    divider(c, "UM_Y_G", V, R1, {real(0, "G", G)});
    EXPECT_GT(c.unknowns, 2); // the port branch
    ASSERT_GT(c.solve_dc(), 0);
    const double Gdc = G / (1 + kDcRepairPatchResistance * G);
    EXPECT_NEAR(c.solution[2], V / (1 + R1 * Gdc), 1e-12);
    // With G = 0.01, S = (1 - 0.5) / (1 + 0.5) = 1/3 at 50 ohm, which stands for 100 ohm again, so
    // V2 = 2 / (1 + 1) = 1 V.
    EXPECT_NEAR(std::abs(ac_node(c, 1e7, 2) - V / (1 + R1 * G)), 0.0, 1e-12);
    // G = -1/50 has no S at 50 ohm: the conversion fails the load.
    DeviceCircuit bad(2);
    bad.data().ForceS_Params = 1;
    divider(bad, "UM_Y_G", V, R1, {real(0, "G", -0.02)});
    // The reporter prints the first error of a run only, so an earlier one would hide the message
    // expected here.
    gError = 0;
    bad.data().ErrorLevel = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bad.load_ac(1e6); // sets the analysis frequency: I + 50 Y is exactly 0 there
    // Called directly on the kind's table because the status of the load is what matters here.
    int status = registered("UM_Y_G")->analysisTable->AC_Load(bad.anchor(registered("UM_Y_G")));
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("Fatal error (Y->S) occurred while evaluating model `UM_Y_G', instance `x1'."),
              std::string::npos)
        << out;
    gError = 0;
}

namespace {

// The DC solution at node 2 of the divider with the model's parameter at
// `value`.
double divider_output(const char *kind, TestParam parameter)
{
    // A fresh circuit per call, so nothing of one parameter value carries over to the next point
    // of the difference.
    DeviceCircuit c(2);
    InstKnot *x = nullptr;
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 2.0)});
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 100.0), integer(6, "Noise", 0)});
    x = c.add(registered(kind), "x1", {2}, {parameter});
    EXPECT_NE(x, nullptr) << c.error();
    c.set_up();
    EXPECT_GT(c.solve_dc(), 0);
    return c.solution[2];
}

} // namespace

TEST_F(LinearModelKinds, DcSensitivitiesEqualACentralDifferenceOfTheSolution)
{
    auto saved_view = gDeviceServices.id_view;
    // The id built below is a FakeId, which fake_id_view can read; the service in use before is
    // saved and put back after the loop.
    gDeviceServices.id_view = fake_id_view;
    struct Case {
        const char *kind, *name;
        int id;
        double value;
    } cases[] = {{"UM_Y_G", "G", 0, 0.01}, {"UM_S_MATCHED", "S11", 1, 0.2}};
    for (const Case &k : cases) {
        DeviceCircuit c(2);
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 2.0)});
        c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 100.0), integer(6, "Noise", 0)});
        InstKnot *x = c.add(registered(k.kind), "x1", {2}, {real(k.id, k.name, k.value)});
        ASSERT_NE(x, nullptr) << c.error();
        c.set_up();
        ASSERT_GT(c.solve_dc(), 0);
        // J dx = the right-hand side the entry leaves for a unit change.
        c.load_dc();
        // The matrix is copied before the sensitivity entry runs; the same Jacobian then solves
        // for dx.
        std::vector<std::vector<cplx>> J = c.dense();
        // Clears the load's own right-hand side, so that what remains afterwards is the
        // contribution of the parameter alone.
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        FakeId id{{x, x->model, k.id, 0, nullptr}};
        ip_pvalue unit{};
        unit.type = SYM_REAL;
        unit.value.r = 1.0;
        // 0x1 goes with the DC solution and c.rhs; the AC test passes 0x20 and reads c.ac_rhs.
        ASSERT_EQ(registered(k.kind)->analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&id), 0x1, &unit), 0);
        std::vector<cplx> b(c.rhs.begin(), c.rhs.end());
        const double slope = DeviceCircuit::solve(J, b)[2].real();
        // Relative to the value: 1e-7 for G = 0.01 and 2e-6 for S11 = 0.2. The difference is then
        // far above rounding, while its error, of second order in the step, stays far below the
        // tolerance.
        const double step = 1e-5 * k.value;
        const double expected = (divider_output(k.kind, real(k.id, k.name, k.value + step)) -
                                 divider_output(k.kind, real(k.id, k.name, k.value - step))) /
                                (2 * step);
        EXPECT_NEAR(slope, expected, 1e-5 * std::fabs(expected)) << k.kind;
        // Two zero slopes would satisfy the relative comparison above, so a sensitivity that does
        // nothing is caught here.
        EXPECT_NE(slope, 0.0);
    }
    gDeviceServices.id_view = saved_view;
}

namespace {

// A terminal count of -1 leaves the number open: the instance takes its terminals from the members
// it couples.
USER_MODEL Coupler = {2, "UM_COUPLER", nullptr, -1, CouplerParams, 4, USER_Y_PARAMETERS | USER_COUPLED, coupler_eval};
// Flagged as disableable so that another coupler gets past that condition and meets the refusal of
// recursive coupling instead.
USER_MODEL DisableableCoupler = {2, "UM_COUPLER_MEMBER", nullptr, -1, CouplerParams, 4,
                                 USER_Y_PARAMETERS | USER_COUPLED | USER_DISABLEABLE, coupler_eval};
// The same conductance as UM_Y_G plus USER_DISABLEABLE, the flag that lets a coupler take the
// instance over.
USER_MODEL Member = {2, "UM_MEMBER", nullptr, 1, ConductanceParams, 1, USER_Y_PARAMETERS | USER_DISABLEABLE,
                     conductance_eval};

} // namespace

TEST_F(LinearModelKinds, ACouplingDeviceTakesOverItsMembers)
{
    for (USER_MODEL *m : {&Coupler, &Member})
        if (!registered(m->name)) {
            ASSERT_EQ(define_linear_model(m), 0) << m->name;
        }
    // V1 = 2 V behind 100 ohm at node 2, V2 = 1 V behind 50 ohm at node 3;
    // members a (node 2) and b (node 3) with a large G of their own that must
    // not count; the coupler stands on their terminals.
    DeviceCircuit c(4);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 2.0), real(2, "Vac", 2.0)});
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 100.0), integer(6, "Noise", 0)});
    c.add(&gVoltageSourceDescriptor, "V2", {4, 0}, {real(1, "Vdc", 1.0), real(2, "Vac", 1.0)});
    c.add(&gResistorDescriptor, "R2", {4, 3}, {real(1, "R", 50.0), integer(6, "Noise", 0)});
    ASSERT_NE(c.add(registered("UM_MEMBER"), "a", {2}, {real(0, "G", 1.0)}), nullptr) << c.error();
    ASSERT_NE(c.add(registered("UM_MEMBER"), "b", {3}, {real(0, "G", 1.0)}), nullptr) << c.error();
    // No nodes are given. The index of `Parts' sets the order of the terminals: a's node 2 becomes
    // port 1 and b's node 3 port 2.
    InstKnot *k = c.add(registered("UM_COUPLER"), "k1", {}, {text(0, "Parts", "a", {1}), text(0, "Parts", "b", {2})});
    ASSERT_NE(k, nullptr) << c.error();
    c.set_up();
    // Read after set_up(), because that is where the members are looked up and the terminals
    // assigned.
    EXPECT_EQ(k->node_count, 2);
    // Nodal equations at 2 and 3 with the coupler's Y.
    const double G1 = 0.01, G2 = 0.02, g = 0.005;
    // Solves the two nodal equations by Cramer's rule. `y' is the 2 x 2 Y in row order, and the
    // sources enter as Norton currents, 2 V / 100 ohm and 1 V / 50 ohm, both 0.02 A.
    auto solve = [](const cplx y[4]) {
        cplx a = 1.0 / 100 + y[0], b = y[1], cc = y[2], d = 1.0 / 50 + y[3];
        cplx r1 = 2.0 / 100, r2 = 1.0 / 50, det = a * d - b * cc;
        return std::pair<cplx, cplx>{(r1 * d - b * r2) / det, (a * r2 - cc * r1) / det};
    };
    // k1 sets nothing but `Parts', so these numbers have to match the defaults in CouplerParams.
    // They give V2 = 0.001 / 0.0011 = 0.909 V and V3 = 0.0006 / 0.0011 = 0.545 V; the members' own
    // 1 S would pull both nodes close to zero.
    const cplx y[4] = {G1 + g, -g, -g, G2 + g};
    auto [v2, v3] = solve(y);
    c.load_ac(1e6);
    std::vector<cplx> b;
    for (const ComplexPair &r : c.ac_rhs)
        b.emplace_back(r.re, r.im);
    std::vector<cplx> x = DeviceCircuit::solve(c.dense(), b);
    EXPECT_NEAR(std::abs(x[2] - v2), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(x[3] - v3), 0.0, 1e-12);
    // DC: the same with the repair's 5e-5 ohm in series with each terminal,
    // Y' = Y (I + R Y)^-1.
    const double R = kDcRepairPatchResistance;
    // I + R Y in row order; inv is its 2 x 2 inverse and patched the product Y * inv.
    const cplx A[4] = {1.0 + R * y[0], R * y[1], R * y[2], 1.0 + R * y[3]};
    const cplx det = A[0] * A[3] - A[1] * A[2];
    const cplx inv[4] = {A[3] / det, -A[1] / det, -A[2] / det, A[0] / det};
    const cplx patched[4] = {y[0] * inv[0] + y[1] * inv[2], y[0] * inv[1] + y[1] * inv[3],
                             y[2] * inv[0] + y[3] * inv[2], y[2] * inv[1] + y[3] * inv[3]};
    auto [d2, d3] = solve(patched);
    ASSERT_GT(c.solve_dc(), 0);
    EXPECT_NEAR(c.solution[2], d2.real(), 1e-12);
    EXPECT_NEAR(c.solution[3], d3.real(), 1e-12);
}

TEST_F(LinearModelKinds, FrequencyPlansMapTheTerminalsAndTheSFormBranches)
{
    // A source fixing 2 pi 1 MHz at the terminal: the plan gives every
    // equation of the instance that frequency, the S form's port branch too
    // (unmapped, the converting AC analysis would stop there).
    const double w = 2 * M_PI * 1e6;
    for (const char *kind : {"UM_Y_G", "UM_S_MATCHED"}) {
        // One node and no source device: the frequency comes from ffpMapSource below. The Y form
        // has one equation, the S form a second one for its port.
        DeviceCircuit c(1);
        InstKnot *x = c.add(registered(kind), "x1", {1}, {});
        ASSERT_NE(x, nullptr) << c.error();
        c.set_up();
        // Sized by the unknowns, which exist after set_up(). The order is to map the instance, fix
        // the source frequency, generate, and then read.
        FreqPlan *plan = ffpAllocFreqPlan(c.unknowns);
        registered(kind)->analysisTable->FreqPlanTable->FreqMap(x, plan);
        const int node = 1;
        ffpMapSource(&node, 1, w, plan);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = ffpGeneratePlan(plan);
        const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 0) << kind << said;
        // Goes up to c.unknowns rather than the node count, so the branch row of the S form is
        // covered. Equality is exact because w has to arrive unchanged.
        for (int row = 1; row <= c.unknowns; ++row)
            EXPECT_EQ(ffpGetFreqAtNode(row, plan), w) << kind << " row " << row;
        ffpFreeFreqPlan(plan);
    }
}

TEST_F(LinearModelKinds, AcSensitivitiesFollowTheClosedFormInBothForms)
{
    // Behind R1 = 100 ohm from V = 2: the conductance gives V2 = V / (1 + R1 G),
    // dV2/dG = -V R1 / (1 + R1 G)^2; the S one-port is Z = Z0 (1 + S) / (1 - S)
    // (real Z0 = 50), V2 = V Z / (R1 + Z), dV2/dS = V R1 / (R1 + Z)^2 * 2 Z0 / (1 - S)^2.
    auto saved_view = gDeviceServices.id_view;
    gDeviceServices.id_view = fake_id_view;
    // With these numbers dV2/dG = -200 / 4 = -50. For the S form Z = 50 * 1.2 / 0.8 = 75 ohm and
    // dV2/dS = 200 / 175^2 * 100 / 0.64 = 1.02.
    const double V = 2, R1 = 100, G = 0.01, S = 0.2, Z0 = 50, Z = Z0 * (1 + S) / (1 - S);
    struct Case {
        const char *kind, *name;
        int id;
        double value, slope;
    } cases[] = {
        {"UM_Y_G", "G", 0, G, -V * R1 / ((1 + R1 * G) * (1 + R1 * G))},
        {"UM_S_MATCHED", "S11", 1, S, V * R1 / ((R1 + Z) * (R1 + Z)) * 2 * Z0 / ((1 - S) * (1 - S))},
    };
    for (const Case &k : cases) {
        DeviceCircuit c(2);
        InstKnot *x = divider(c, k.kind, V, R1, {real(k.id, k.name, k.value)});
        ASSERT_NE(x, nullptr);
        c.load_ac(2 * M_PI * 1e6);
        std::vector<cplx> b;
        for (const ComplexPair &r : c.ac_rhs)
            b.emplace_back(r.re, r.im);
        std::vector<std::vector<cplx>> A = c.dense();
        std::vector<ComplexPair> solution;
        for (const cplx &v : DeviceCircuit::solve(A, b))
            solution.push_back({v.real(), v.imag()});
        // The sensitivity depends on the voltages at the operating point, which it finds through
        // this pointer. The vector has to stay alive and unchanged during the call.
        c.data().AC_Solution = solution.data();
        // Drops the source's excitation, which must not enter the derivative system; A was copied
        // before and serves for both solutions.
        std::fill(c.ac_rhs.begin(), c.ac_rhs.end(), ComplexPair{0, 0});
        FakeId id{{x, x->model, k.id, 0, nullptr}};
        ip_pvalue unit = real_number(1.0);
        ASSERT_EQ(registered(k.kind)->analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&id), 0x20, &unit), 0);
        std::vector<cplx> d;
        for (const ComplexPair &r : c.ac_rhs)
            d.emplace_back(r.re, r.im);
        EXPECT_NEAR(std::abs(DeviceCircuit::solve(A, d)[2] - k.slope), 0.0, 1e-6 * std::fabs(k.slope)) << k.kind;
        // The vector ends with this iteration, so the pointer must not be left in the circuit
        // data.
        c.data().AC_Solution = nullptr;
    }
    gDeviceServices.id_view = saved_view;
}

namespace {

// A coupling model in S form over two one-port members: a matched
// attenuator, S = [[0, S21], [S21, 0]] against 50 ohm at both ports.
int attenuator_eval(const char *, int, double, double *out, int n, UserParamValue *values, void *, void **)
{
    // The output below is laid out for two ports; with another number of members the evaluation
    // fails instead of filling a matrix of the wrong size.
    if (n != 2)
        return 5;
    const double s21 = real_of(values[1]);
    const double S[4] = {0, s21, s21, 0};
    // S in row order as real and imaginary pairs, out[0] to out[7].
    for (int k = 0; k < 4; ++k) {
        out[2 * k] = S[k];
        out[2 * k + 1] = 0.0;
    }
    // One reference per port follows the four entries of S: pairs 4 and 5, that is out[8] to
    // out[11].
    for (int k = 4; k < 6; ++k) {
        out[2 * k] = 50.0;
        out[2 * k + 1] = 0.0;
    }
    return 0;
}

// The list of parts comes first, so S21 has id 1, the index attenuator_eval reads.
ModelParamDef AttenuatorParams[] = {
    {"Parts", nullptr, nullptr, kAll, USER_STRING_ARRAY | USER_COUPLING_LIST, 0, 0, 0, nullptr, &kTwoParts},
    {"S21", nullptr, nullptr, kAll, USER_REAL, 0, 0.5, 0, nullptr, nullptr},
};
USER_MODEL SAttenuator = {2, "UM_S_COUPLER", nullptr, -1, AttenuatorParams, 2, USER_S_PARAMETERS | USER_COUPLED,
                          attenuator_eval};
USER_MODEL SMember = {2, "UM_S_MEMBER", nullptr, 1, OnePortSParams, 2, USER_S_PARAMETERS | USER_DISABLEABLE,
                      one_port_s_eval};

} // namespace

TEST_F(LinearModelKinds, ACouplingDeviceTakesOverMembersInTheirSForm)
{
    for (USER_MODEL *m : {&SAttenuator, &SMember})
        if (!registered(m->name)) {
            ASSERT_EQ(define_linear_model(m), 0) << m->name;
        }
    // 1 V behind 50 ohm at member a (node 2), member b (node 3) into 50 ohm;
    // the members' own S11 = 0.9 must not count. With incident waves
    // V + 50 I: at port 1 it is the source's 1 V and V1 - 50 I1 = 0, so
    // V1 = 1/2; at port 2 it is 0 (V2 = -50 I2) and V2 - 50 I2 = S21, so
    // V2 = S21 / 2 -- in DC and AC alike.
    const double s21 = 0.4;
    DeviceCircuit c(3);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 1.0), real(2, "Vac", 1.0)});
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 50.0), integer(6, "Noise", 0)});
    c.add(&gResistorDescriptor, "R2", {3, 0}, {real(1, "R", 50.0), integer(6, "Noise", 0)});
    // A member still acting on its own would be 50 * 1.9 / 0.1 = 950 ohm and hold node 2 near 0.95
    // V instead of 0.5 V, so the result shows clearly whether it was taken over.
    ASSERT_NE(c.add(registered("UM_S_MEMBER"), "a", {2}, {real(1, "S11", 0.9)}), nullptr) << c.error();
    ASSERT_NE(c.add(registered("UM_S_MEMBER"), "b", {3}, {real(1, "S11", 0.9)}), nullptr) << c.error();
    InstKnot *k = c.add(registered("UM_S_COUPLER"), "k1", {},
                        {text(0, "Parts", "a", {1}), text(0, "Parts", "b", {2}), real(1, "S21", s21)});
    ASSERT_NE(k, nullptr) << c.error();
    c.set_up();
    EXPECT_EQ(k->node_count, 2);
    ASSERT_GT(c.solve_dc(), 0);
    EXPECT_NEAR(c.solution[2], 0.5, 1e-12);
    // 0.4 / 2 = 0.2 V.
    EXPECT_NEAR(c.solution[3], s21 / 2, 1e-12);
    EXPECT_NEAR(std::abs(ac_node(c, 1e6, 2) - 0.5), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(ac_node(c, 1e6, 3) - s21 / 2), 0.0, 1e-12);
}

TEST_F(LinearModelKinds, CouplingRefusesMembersItCannotTake)
{
    for (USER_MODEL *m : {&Coupler, &Member, &DisableableCoupler})
        if (!registered(m->name)) {
            ASSERT_EQ(define_linear_model(m), 0) << m->name;
        }
    // `second' is the name given as the second part of k1; the first part is a member that can be
    // coupled, so the second decides the message.
    struct Case {
        const char *second, *text;
    } cases[] = {
        {"nosuch", "Coupled component not found: `nosuch'"},
        {"plain", "Component `plain' cannot be coupled."},
        {"k0", "Recursive coupling components are not supported.  The recursive\n        coupling component is `k0'."},
    };
    for (const Case &k : cases) {
        gError = 0;
        DeviceCircuit c(2);
        c.add(registered("UM_MEMBER"), "a", {1}, {real(0, "G", 1.0)});
        // UM_Y_G lacks USER_DISABLEABLE, which makes `plain' an existing component that cannot be
        // taken over.
        c.add(registered("UM_Y_G"), "plain", {2}, {real(0, "G", 1.0)});
        c.add(registered("UM_COUPLER_MEMBER"), "k0", {}, {text(0, "Parts", "a", {1})});
        c.add(registered("UM_COUPLER"), "k1", {}, {text(0, "Parts", "a", {1}), text(0, "Parts", k.second, {2})});
        // Capturing starts after the adds: the part names are resolved in set_up(), so an unknown
        // or unsuitable member is reported there and not when k1 is created.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        c.set_up();
        std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("In model `UM_COUPLER', instance `k1':\n        "), std::string::npos) << out;
        EXPECT_NE(out.find(k.text), std::string::npos) << out;
        c.data().ErrorLevel = 0;
    }
    gError = 0;
}

namespace {

// Leaves out USER_MODIFIABLE; both kinds below use this table, so the convolution flag is their
// one difference in behaviour.
ModelParamDef FixedParams[] = {{"G", nullptr, nullptr, USER_SETTABLE | USER_READABLE, USER_REAL, 0, 0.02, 0, nullptr,
                                nullptr}};
USER_MODEL Fixed = {2, "UM_FIXED", nullptr, 1, FixedParams, 1, USER_Y_PARAMETERS, conductance_eval};
USER_MODEL FixedWithConvolution = {2, "UM_FIXED_CONV", nullptr, 1, FixedParams, 1,
                                   USER_Y_PARAMETERS | USER_CONVOLUTION_PARAMS, conductance_eval};

} // namespace

TEST_F(LinearModelKinds, ChangesFollowTheModifiableAttribute)
{
    // Without 0x2 a parameter cannot change, unless the model takes the
    // convolution settings (whose table is then the guide); a change marks
    // the parameters changed for the next evaluation and reaches the model.
    for (USER_MODEL *m : {&Fixed, &FixedWithConvolution})
        if (!registered(m->name)) {
            ASSERT_EQ(define_linear_model(m), 0) << m->name;
        }
    struct Case {
        const char *kind;
        int status;
    } cases[] = {{"UM_FIXED", 5}, {"UM_FIXED_CONV", 0}, {"UM_Y_G", 0}};
    for (const Case &k : cases) {
        DeviceCircuit c(2);
        InstKnot *x = divider(c, k.kind, 1, 100);
        ip_pvalue value{};
        value.type = SYM_REAL;
        value.value.r = 0.05;
        // Gives access to the kind's modify entry, which is called here directly so that its
        // status can be checked.
        const devices::KindRegistration *kind = devices::registration_of(registered(k.kind));
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind->modify(x, 0, nullptr, 0, &value), k.status) << k.kind;
        c.load_ac(1e6);
        std::vector<cplx> b;
        for (const ComplexPair &r : c.ac_rhs)
            b.emplace_back(r.re, r.im);
        // A refused change must leave the default in force: 1 / (1 + 100 * 0.02) = 0.333 V,
        // against 1 / (1 + 100 * 0.05) = 0.167 V once the new value is accepted.
        const double G = k.status == 0 ? 0.05 : 0.02;
        EXPECT_NEAR(std::abs(DeviceCircuit::solve(c.dense(), b)[2] - 1.0 / (1 + 100 * G)), 0.0, 1e-12) << k.kind;
        // An id past the table is refused.
        EXPECT_EQ(kind->modify(x, 99, nullptr, 0, &value), 5);
    }
}

namespace {

// A computed output (readable, not modifiable) answered by the model: the
// conductance's resistance.
int resistance_query(int id, int, UserParamValue *values, void *, void **, void *result)
{
    UserQueryResult *answer = static_cast<UserQueryResult *>(result);
    // 1 is the place of `R' in QueriedParams. For another id the nonzero return says that the
    // model has no answer.
    if (id != 1)
        return 1;
    // The type tag has to be set along with the value, since the caller receives a result that can
    // hold several types.
    answer->type = USER_REAL;
    answer->value.real = 1.0 / real_of(values[0]);
    return 0;
}

// `R' is readable but not settable, so its slot holds no useful value and the query must go to the
// model.
ModelParamDef QueriedParams[] = {
    {"G", nullptr, nullptr, kAll, USER_REAL, 0, 0.02, 0, nullptr, nullptr},
    {"R", nullptr, nullptr, USER_READABLE, USER_REAL, 0, 0, 0, nullptr, nullptr},
};
// The query function is the last member of the record; the other records in these tests stop
// before it, which leaves it null.
USER_MODEL Queried = {2, "UM_QUERIED", nullptr, 1, QueriedParams, 2, USER_Y_PARAMETERS, conductance_eval,
                      resistance_query};

} // namespace

TEST_F(LinearModelKinds, QueriesReadSlotsAndAskTheModelForComputedOutputs)
{
    if (!registered("UM_QUERIED")) {
        ASSERT_EQ(define_linear_model(&Queried), 0);
    }
    DeviceCircuit c(2);
    InstKnot *x = divider(c, "UM_QUERIED", 1, 100, {real(0, "G", 0.04)});
    const devices::KindRegistration *kind = devices::registration_of(registered("UM_QUERIED"));
    ip_pvalue answer{};
    ASSERT_EQ(kind->query(x, kQueryParamValue, 0, 0, nullptr, 0, &answer), 0);
    // Exact equality: the stored slot comes back without any arithmetic.
    EXPECT_EQ(answer.value.r, 0.04);
    ASSERT_EQ(kind->query(x, kQueryParamValue, 1, 0, nullptr, 0, &answer), 0);
    // 1 / 0.04 = 25 ohm, computed by resistance_query from the instance's current G.
    EXPECT_NEAR(answer.value.r, 25.0, 1e-12);
    ASSERT_EQ(kind->query(x, kQueryTerminalNode, 0, 0, nullptr, 0, &answer), 0);
    // Terminals count from 0 here, and divider() connects the model's first one to node 2.
    EXPECT_EQ(answer.value.i, 2);
    // The table has entries 0 and 1, so index 2 is the first one past its end and must be refused.
    EXPECT_NE(kind->query(x, kQueryParamValue, 2, 0, nullptr, 0, &answer), 0);
}
