// A conductance kind "G" written only for the tests, the way a new linear kind
// is meant to be written: its record, parameter table and field map rows, the
// physics as functions of the record (its stamps, its noise source and the
// derivative of its admittance) handed to the kit's shared entries for every
// analysis (DC, AC, noise, harmonic balance, transient, sensitivities), the
// descriptor and the registration record. The tests check it against a
// hand-solved divider.
#include <cmath>
#include <iterator>

#include "device_fixture.h"
#include "devices/device_support.h"
#include "devices/devices.h"
#include "devices/kind_registry.h"
#include "devices/param_fields.h"
#include "devices/sensitivity_support.h"
#include "devices/spectral_support.h"
#include "devices/transient_support.h"
#include "utils/units.h"
#include "analyses/hb/hb_solve.h"
#include "tran/tran.h"

using namespace devices;

namespace {

struct ConductanceInstance {
    double G, Temp;
    bool noise, G_given, Temp_given;
    ElementTemplate matrix;
};

ParamDef ConductanceParams[] = {
    {1, "G", 0, "Conductance", kParamSettable | kParamModifiable | kParamReadable | kParamRequired | kParamAffectsDC,
     gSiemens, kTypeReal},
    {2, "Temp", 0, "Noise temperature in degrees Celsius", kParamSettable | kParamModifiable | kParamReadable,
     gCelsius, kTypeReal},
    {3, "Noise", 0, "Flag to enable/disable thermal noise", kParamSettable | kParamModifiable | kParamReadable,
     nullptr, kTypeBoolean},
};

const ParamField kConductanceFields[] = {
    ZV_FIELD(ConductanceInstance, 1, Real, G, ZV_GIVEN(ConductanceInstance, G_given), .check = FieldCheck::Positive,
             .missing = "Conductance not specified."),
    ZV_FIELD(ConductanceInstance, 2, Real, Temp, ZV_GIVEN(ConductanceInstance, Temp_given),
             .flags = kFieldCelsius | kFieldNotBelowZeroK),
    ZV_FIELD(ConductanceInstance, 3, Boolean, noise, {}),
};

void conductance_defaults(ConductanceInstance *g) { g->noise = true; }
double conductance(const ConductanceInstance &g) { return g.G; }
// The one stamp, G between the terminals, read by AC, its replay and the
// harmonic-balance and sideband loads.
constexpr auto conductance_stamps = [](const InstKnot *instance, const ConductanceInstance &g,
                                       const auto &stamps) -> bool {
    return stamps.admittance(g.matrix, node_of(instance, 0), node_of(instance, 1), {&g.G}, {});
};
// Thermal noise: a current source of density 4kTG between the terminals.
NoiseSource thermal_noise(const InstKnot *instance, const ConductanceInstance &g)
{
    const double T = g.Temp_given ? g.Temp : circuit_temperature();
    return {node_of(instance, 0), node_of(instance, 1), kBoltzmann4 * T * g.G, g.noise};
}
// dY/dG = 1; the temperature and the noise switch do not reach the admittance.
std::complex<double> admittance_derivative(const InstKnot *, const ConductanceInstance &, int id, double)
{
    return id == 1 ? 1.0 : 0.0;
}

constexpr auto dc_load = dc_load_conductances<&ConductanceInstance::matrix, conductance>;
TranDescriptor ConductanceTranDescriptor = {.Load = tran_load_as_dc<dc_load>};

CktDevDescriptor ConductanceCktDevDescriptor = {
    .DC_Load = dc_load,
    .AC_Load = ac_load_stamps<ConductanceInstance, conductance_stamps>,
    .SpectralLoad = spectral_load_stamps<ConductanceInstance, conductance_stamps>,
    .SSSpectralLoad = sideband_load_stamps<ConductanceInstance, conductance_stamps>,
    .dI_dParam = netdev::dI_dParam_entry<admittance_sensitivity<ConductanceInstance, admittance_derivative>>,
    .LinearNoise = linear_noise_sources<ConductanceInstance, thermal_noise>,
    .SpectralNoise = spectral_noise_sources<ConductanceInstance, thermal_noise>,
    .FM_Noise = fm_noise_sources<ConductanceInstance, thermal_noise>,
    .AC_LinearStamps = ac_linear_stamps<ConductanceInstance, conductance_stamps>,
    .TransientTable = &ConductanceTranDescriptor,
    .FreqPlanTable = &linear_frequency_map<terminal_rows>,
};
const char *ConductanceTerminalNames[] = {"p", "n"};

DeviceDescriptor gConductanceDescriptor = with_generic_entries({
    .name = "G",
    .description = "Linear Two Terminal Conductance",
    .instanceParamCount = std::size(ConductanceParams),
    .instanceParams = ConductanceParams,
    .terminalCount = 2,
    .terminalNames = ConductanceTerminalNames,
    .classWord = kClassLinear,
    .CreateInstance = create_field_entry<ConductanceInstance, kConductanceFields, conductance_defaults>,
    .SetUp = set_up_admittances<&ConductanceInstance::matrix>,
    .analysisTable = &ConductanceCktDevDescriptor,
});

const KindRegistration kConductanceKind = field_kind<kConductanceFields>(&gConductanceDescriptor);

// The same kind with its DC, AC and noise entries alone, for the checks that
// an analysis names a kind that lacks its entries; in place while it lives.
CktDevDescriptor ConductanceDcAcNoiseOnly = {
    .DC_Load = dc_load,
    .AC_Load = ac_load_stamps<ConductanceInstance, conductance_stamps>,
    .LinearNoise = linear_noise_sources<ConductanceInstance, thermal_noise>,
};
struct WithoutSpectralOrTransientEntries {
    CktDevDescriptor *full = gConductanceDescriptor.analysisTable;
    WithoutSpectralOrTransientEntries() { gConductanceDescriptor.analysisTable = &ConductanceDcAcNoiseOnly; }
    ~WithoutSpectralOrTransientEntries() { gConductanceDescriptor.analysisTable = full; }
};

constexpr double k4 = 5.522632e-23; // 4k, J/K

// Appends the kind after the built-in ones for the duration of a test, as a
// kind installed after the fixed registry is.
class ConductanceKind : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (gDeviceCount == 0)
            initialize_device_descriptors();
        install_kind(kConductanceKind);
    }
    void TearDown() override
    {
        if (gDeviceCount > 0 && gDeviceDescriptor[gDeviceCount - 1] == &gConductanceDescriptor)
            --gDeviceCount;
    }

    // V1 (Vdc, Vac) at node 1, R1 from node 1 to node 2, the conductance
    // from node 2 to ground: V2 = V / (1 + R1·G).
    InstKnot *divider(DeviceCircuit &c, double V, double R1, std::vector<TestParam> params)
    {
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", V), real(2, "Vac", V)});
        c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", R1), integer(6, "Noise", 0)});
        InstKnot *g = c.add(&gConductanceDescriptor, "G1", {2, 0}, std::move(params));
        EXPECT_NE(g, nullptr) << c.error();
        c.set_up();
        return g;
    }

    static double query(InstKnot *g, int id)
    {
        ip_pvalue answer{};
        EXPECT_EQ(device_query(g, kQueryParamValue, id, 0, nullptr, 0, &answer), 0) << id;
        return answer.value.r;
    }
};

TEST_F(ConductanceKind, DC_AndAC_DividerMatchHandSolution)
{
    const double V = 5, R1 = 1000, G = 4e-3;
    DeviceCircuit c(2);
    divider(c, V, R1, {real(1, "G", G)});
    ASSERT_GT(c.solve_dc(), 0);
    EXPECT_NEAR(c.solution[2], V / (1 + R1 * G), 1e-12);
    // AC: the same divider at any frequency, the source driving with Vac.
    c.load_ac(2 * M_PI * 1e6);
    std::vector<cplx> b;
    for (const ComplexPair &r : c.ac_rhs)
        b.emplace_back(r.re, r.im);
    std::vector<cplx> x = DeviceCircuit::solve(c.dense(), b);
    EXPECT_NEAR(std::abs(x[2] - cplx(V / (1 + R1 * G))), 0, 1e-12);
}

// The conductance's 4kTG current between node 2 and ground, seen through the
// divider: the output node's impedance is R1 ∥ 1/G = R1 / (1 + R1·G), so
// v² = 4kTG · (R1 / (1 + R1·G))². The transfer vector z is the impedance row of
// node 2, z[2] = R1 / (1 + R1·G).
TEST_F(ConductanceKind, LinearNoiseIsFourKT_G)
{
    const double R1 = 1000, G = 4e-3, r_out = R1 / (1 + R1 * G);
    struct Case {
        const char *name;
        std::vector<TestParam> params;
        double expected;
    } cases[] = {
        {"circuit temperature", {real(1, "G", G)}, k4 * 300 * G * r_out * r_out},
        {"own temperature", {real(1, "G", G), real(2, "Temp", 100)}, k4 * 373.15 * G * r_out * r_out},
        {"noise off", {real(1, "G", G), integer(3, "Noise", 0)}, 0},
    };
    for (Case &t : cases) {
        DeviceCircuit c(2);
        c.data().Temp = 300;
        divider(c, 1, R1, t.params);
        ComplexPair z[4] = {{0, 0}, {0, 0}, {r_out, 0}, {0, 0}};
        ComplexPair row[1] = {{0, 0}};
        ComplexPair *transfer[1] = {z}, *correlation[1] = {row};
        ASSERT_EQ(call_linear_noise(transfer, correlation, 1), 0);
        EXPECT_NEAR(row[0].re, t.expected, 1e-30) << t.name;
    }
}

TEST_F(ConductanceKind, QueryAndModifyRunOnTheFieldMap)
{
    const double V = 5, R1 = 1000;
    DeviceCircuit c(2);
    InstKnot *g = divider(c, V, R1, {real(1, "G", 4e-3)});
    EXPECT_EQ(query(g, 1), 4e-3);
    ip_pvalue value{};
    set_real_value(&value, 1e-3);
    c.data().DC_SolutionValid = 1;
    ASSERT_EQ(device_modify(g, 1, nullptr, 0, &value), 0);
    EXPECT_EQ(query(g, 1), 1e-3);
    EXPECT_EQ(c.data().DC_SolutionValid, 0); // the stored solution no longer holds
    ASSERT_GT(c.solve_dc(), 0);
    EXPECT_NEAR(c.solution[2], V / (1 + R1 * 1e-3), 1e-12);
    // A non-positive value fails the row's check and leaves G as it was.
    for (double bad : {0.0, -2e-3}) {
        set_real_value(&value, bad);
        EXPECT_EQ(device_modify(g, 1, nullptr, 0, &value), kRefused) << bad;
        EXPECT_EQ(query(g, 1), 1e-3);
    }
    // An id the field map does not hold is refused by both.
    EXPECT_EQ(device_modify(g, 9, nullptr, 0, &value), kRefused);
    ip_pvalue answer{};
    EXPECT_EQ(device_query(g, kQueryParamValue, 9, 0, nullptr, 0, &answer), kRefused);
}

TEST_F(ConductanceKind, CreationRefusesNonPositiveAndMissingG)
{
    DeviceCircuit c(1);
    EXPECT_EQ(c.refusal(&gConductanceDescriptor, "G1", {1, 0}, {real(1, "G", 0)}),
              "Value of `G' should be positive.\n");
    EXPECT_EQ(c.refusal(&gConductanceDescriptor, "G2", {1, 0}, {real(1, "G", -1)}),
              "Value of `G' should be positive.\n");
    EXPECT_EQ(c.refusal(&gConductanceDescriptor, "G3", {1, 0}, {}), "Conductance not specified.");
    EXPECT_EQ(c.refusal(&gConductanceDescriptor, "G4", {1, 0}, {real(1, "G", 1)}), "(created)");
}

} // namespace

// A kind that loads the DC matrix but has no transient entries is named
// before a transient starts: leaving it out of every time point would answer
// for another circuit and report success.
TEST_F(ConductanceKind, TransientNamesAKindWithoutTransientEntries)
{
    WithoutSpectralOrTransientEntries partial;
    DeviceCircuit c(2);
    divider(c, 1, 1000, {real(1, "G", 1e-3)});
    std::string kind, path;
    ASSERT_TRUE(tran_instance_without_transient(&kind, &path));
    EXPECT_EQ(kind, "G");
    EXPECT_EQ(path, "G1");
}

// Harmonic balance refuses an instance of a kind with a small-signal stamp
// but no harmonic-balance load, naming it, instead of solving without it.
TEST_F(ConductanceKind, HarmonicBalanceRefusesAKindWithoutItsLoad)
{
    WithoutSpectralOrTransientEntries partial;
    DeviceCircuit c(2);
    divider(c, 1, 1000, {real(1, "G", 1e-3)});
    EXPECT_EQ(spectral_refuse_unsupported(), 5);
    c.data().ErrorLevel = 0;
}

// With the kit's entries in every slot, harmonic balance and transient take
// the kind as they take the built-in ones.
TEST_F(ConductanceKind, HarmonicBalanceAndTransientTakeTheFullKind)
{
    DeviceCircuit c(2);
    divider(c, 1, 1000, {real(1, "G", 1e-3)});
    EXPECT_EQ(spectral_refuse_unsupported(), 0);
    std::string kind, path;
    EXPECT_FALSE(tran_instance_without_transient(&kind, &path)) << kind << " " << path;
}

// A change d of G draws the current d·V2 out of node 2 at the DC solution:
// its right-hand-side term is -d·V2, and solving the divider's matrix with it
// gives dV2 = -d·V2·R1/(1 + R1·G), the derivative of V/(1 + R1·G).
TEST_F(ConductanceKind, SensitivityIsTheCurrentOfTheChangedConductance)
{
    const double V = 5, R1 = 1000, G = 4e-3, d = 1e-6;
    DeviceCircuit c(2);
    InstKnot *g = divider(c, V, R1, {real(1, "G", G)});
    ASSERT_GT(c.solve_dc(), 0);
    const double V2 = c.solution[2];
    std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
    ip_pvalue change{};
    set_real_value(&change, d);
    ASSERT_EQ((admittance_sensitivity<ConductanceInstance, admittance_derivative>(g, 1, nullptr, 0, 0x1, &change)), 0);
    EXPECT_EQ(c.rhs[2], -(d * V2));
    EXPECT_EQ(c.rhs[1], 0.0);
    // The temperature does not reach the admittance.
    std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
    ASSERT_EQ((admittance_sensitivity<ConductanceInstance, admittance_derivative>(g, 2, nullptr, 0, 0x1, &change)), 0);
    EXPECT_EQ(c.rhs[2], 0.0);
}
