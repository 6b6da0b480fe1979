// A conductance kind "G" written only for the tests, the way a new linear kind
// is meant to be written: its record, parameter table and field map rows, the
// physics as functions of the record (its stamps, its noise source and the
// derivative of its admittance) handed to the kit's shared entries for every
// analysis (DC, AC, noise, harmonic balance, transient, sensitivities), the
// descriptor and the registration record. The tests check it against a
// hand-solved divider.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "../analyses/hb_plan.h"
#include "device_fixture.h"
#include "tran_bypass_fixture.h"
#include "devices/device_support.h"
#include "devices/devices.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/nonlinear_support.h"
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


// A nonlinear kind on the kit: the junction diode "RecipeDiode".
// Its parameters on the instance (Is, N, Tt, Imax, Kf, Af, Ffe), its evaluation
// (the ideal exponential with its explosion line and the shunt of a junction
// without recombination, the transit-time charge), its branch table (one
// current and one charge from the anode to the cathode, each coupled to the
// junction voltage, the charge folded into the current before one stamp)
// and its noise source (shot noise with flicker); every analysis slot is the
// kit's, its sensitivities the kit's pieces of the difference-quotient frame. The tests below hold its stamps bit for bit
// against those of the hand-written Diode with the same card.

struct RecipeJunction {
    double I, G, Q, C;
};

struct RecipeDiode {
    double Is, N, Tt, Imax, Kf, Af, Ffe;
    double InvNVt, nVt, Vmax, Gmax, IcptMax;
    bool noise;
    int node[2], tranState;
    double G[1], C[1];
    bool activeG[1];
    ElementTemplate tmplG[1]; // the folded charge stamps through it too
    nonlinear::Repeat<1, RecipeJunction> repeat;
};
int gRecipeEvaluations = 0;

ParamDef RecipeDiodeParams[] = {
    {1, "Is", 0, "Saturation current", kParamSettable | kParamReadable | kParamAffectsDC, gAmperes, kTypeReal},
    {2, "N", 0, "Emission coefficient", kParamSettable | kParamReadable | kParamAffectsDC, nullptr, kTypeReal},
    {3, "Tt", 0, "Transit time", kParamSettable | kParamReadable, gSeconds, kTypeReal},
    {4, "Imax", 0, "Explosion current", kParamSettable | kParamReadable | kParamAffectsDC, gAmperes, kTypeReal},
    {5, "Kf", 0, "Flicker-noise coefficient", kParamSettable | kParamReadable, nullptr, kTypeReal},
    {6, "Af", 0, "Flicker-noise exponent", kParamSettable | kParamReadable, nullptr, kTypeReal},
    {7, "Ffe", 0, "Flicker-noise frequency exponent", kParamSettable | kParamReadable, nullptr, kTypeReal},
};
const ParamField kRecipeDiodeFields[] = {
    ZV_FIELD(RecipeDiode, 1, Real, Is, {}, .check = FieldCheck::Positive, .initial = 1e-14),
    ZV_FIELD(RecipeDiode, 2, Real, N, {}, .check = FieldCheck::Positive, .initial = 1),
    ZV_FIELD(RecipeDiode, 3, Real, Tt, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(RecipeDiode, 4, Real, Imax, {}, .check = FieldCheck::Positive, .initial = 1),
    ZV_FIELD(RecipeDiode, 5, Real, Kf, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(RecipeDiode, 6, Real, Af, {}, .check = FieldCheck::NonNegative, .initial = 1),
    ZV_FIELD(RecipeDiode, 7, Real, Ffe, {}, .check = FieldCheck::Positive, .initial = 1),
};
void recipe_diode_defaults(RecipeDiode *d) { d->noise = true; }

struct RecipeDiodeKind {
    using Model = RecipeDiode; // the parameters sit on the instance
    using Instance = RecipeDiode;
    using Results = RecipeJunction;
    static constexpr const char *kName = "RecipeDiode";
    static constexpr int kVarCount = 1, kBranchCount = 1, kChargeCount = 1, kNodeCount = 2, kMarkedBranches = 1;
    static constexpr nonlinear::NodePair kVarNodes[] = {{0, 1}}, kBranchNodes[] = {{0, 1}}, kChargeNodes[] = {{0, 1}};
    static constexpr nonlinear::Coupling kCurrentCouplings[] = {{0, 0}}, kChargeCouplings[] = {{0, 0}};
    static constexpr int kFoldCharges[] = {0};
    static constexpr nonlinear::NoiseDef kNoise[] = {{"id", {0, 1}, nonlinear::NoiseKind::Shot, 0, 0, true}};

    static RecipeDiode *model_of(RecipeDiode *d) { return d; }
    static nonlinear::Repeat<1, RecipeJunction> *repeat(RecipeDiode *d) { return &d->repeat; }
    static bool ready(const RecipeDiode *) { return true; }
    static bool spectral(const RecipeDiode *) { return true; }
    static void evaluate(const double *v, RecipeJunction *r, RecipeDiode *, const RecipeDiode *d, int)
    {
        const double V = v[0];
        ++gRecipeEvaluations;
        if (V >= d->Vmax) {
            r->G = d->Gmax;
            r->I = d->Gmax * V + d->IcptMax;
        } else if (V >= -10.0 * d->nVt) {
            const double e = std::exp(V * d->InvNVt);
            r->I = d->Is * e - d->Is;
            r->G = d->Is * e * d->InvNVt;
        } else {
            r->G = d->InvNVt * d->Is * std::exp(-10.0);
            r->I = (V + 10.0 * d->nVt) * r->G + (std::exp(-10.0) - 1.0) * d->Is;
        }
        r->Q = d->Tt * r->I;
        r->C = d->Tt * r->G;
        r->G += 1e-12; // the shunt of a junction without recombination current
        r->I += 1e-12 * V;
    }
    static double current(const RecipeJunction &r, int) { return r.I; }
    static double current_slope(const RecipeJunction &r, int, int) { return r.G; }
    static double charge(const RecipeJunction &r, int) { return r.Q; }
    static double charge_slope(const RecipeJunction &r, int, int) { return r.C; }
    static bool noise_on(const RecipeDiode *d) { return d->noise; }
    static double noise_temperature(const RecipeDiode *) { return circuit_temperature(); }
    static nonlinear::Flicker flicker(const RecipeDiode *d) { return {d->Kf, d->Af, d->Ffe}; }
    static double noise_current(const RecipeJunction &r, int) { return r.I; }
    // A parameter step re-derives the values of the set-up.
    static void rederive(RecipeDiode *d, RecipeDiode *, unsigned) { derive(d); }
    static void derive(RecipeDiode *d)
    {
        const double Vt = circuit_temperature() * kJunctionBoltzmann / kJunctionCharge;
        d->InvNVt = 1.0 / (d->N * Vt);
        d->nVt = d->N * Vt;
        d->Vmax = d->nVt * std::log(d->Imax / d->Is + 1.0);
        d->Gmax = (d->Is + d->Imax) / d->nVt;
        d->IcptMax = d->Imax - d->Gmax * d->Vmax;
    }
    static constexpr int kReportCounts[4] = {2, 2, 2, 1};
    static constexpr const char *kReportNames[2] = {"Id", "Gd"};
    static void report(const RecipeDiode *, const RecipeDiode *, const RecipeJunction &r, const double *, double *out)
    {
        out[0] = r.I;
        out[1] = r.G;
    }
};

int set_up_recipe_diodes(ModelKnot *first)
{
    nonlinear::for_each_record_of<RecipeDiodeKind>(first, [](InstKnot *instance, RecipeDiode *d, RecipeDiode *) {
        d->node[0] = node_of(instance, 0);
        d->node[1] = node_of(instance, 1);
        nonlinear::set_up_templates<RecipeDiodeKind>(gCircuit->Matrix, d, d);
        RecipeDiodeKind::derive(d);
    });
    return 0;
}

// What a parameter's difference quotient steps: Is, N or Tt of the
// instance, by 9.4e-8 of its value (or of 1e-15 A, 1 and 10 ps where the
// value is smaller), reaching its one junction.
bool recipe_step(const DeviceIdView &view, ModelKnot *, ParameterStep *s)
{
    RecipeDiode *d = view.instance ? record_of<RecipeDiode>(view.instance) : nullptr;
    if (!d || view.number < 1 || view.number > 3)
        return false;
    double *fields[] = {&d->Is, &d->N, &d->Tt};
    const double floors[] = {1e-15, 1.0, 1e-11};
    s->field = fields[view.number - 1];
    s->recompute = 1;
    s->step = parameter_step(*s->field, floors[view.number - 1]);
    return true;
}

CktDevDescriptor RecipeDiodeCktDevDescriptor = {
    .SpectralSetUp = nonlinear::spectral_set_up<RecipeDiodeKind>,
    .OpPoint = nonlinear::op_point<RecipeDiodeKind>,
    .DC_Load = nonlinear::dc_load<RecipeDiodeKind>,
    .AC_Load = nonlinear::ac_load<RecipeDiodeKind>,
    .SpectralLoad = nonlinear::spectral_load<RecipeDiodeKind>,
    .SSSpectralLoad = nonlinear::sideband_load<RecipeDiodeKind>,
    .dI_dParam = parameter_difference_quotient<[](ModelKnot *knot) { return knot; }, recipe_step,
                                               nonlinear::load_sensitivities<RecipeDiodeKind>,
                                               nonlinear::rederive<RecipeDiodeKind>>,
    .dI_dOpPoint = nonlinear::d_op_point<RecipeDiodeKind>,
    .LinearNoise = nonlinear::linear_noise<RecipeDiodeKind>,
    .SpectralNoise = nonlinear::spectral_noise<RecipeDiodeKind>,
    .FM_Noise = nonlinear::fm_noise<RecipeDiodeKind>,
    .TransientTable = &nonlinear::transient_table<RecipeDiodeKind>,
    .FreqPlanTable = &nonlinear::frequency_map_table<RecipeDiodeKind>,
    .OpPointTable = &nonlinear::report_descriptor<RecipeDiodeKind>,
};
const char *RecipeDiodeTerminalNames[] = {"anode", "cathode"};
DeviceDescriptor gRecipeDiodeDescriptor = with_generic_entries({
    .name = "RecipeDiode",
    .description = "Junction diode on the nonlinear kit",
    .instanceParamCount = std::size(RecipeDiodeParams),
    .instanceParams = RecipeDiodeParams,
    .terminalCount = 2,
    .terminalNames = RecipeDiodeTerminalNames,
    .classWord = kClassNonlinear,
    .CreateInstance = create_field_entry<RecipeDiode, kRecipeDiodeFields, recipe_diode_defaults>,
    .SetUp = set_up_recipe_diodes,
    .analysisTable = &RecipeDiodeCktDevDescriptor,
});
const KindRegistration kRecipeDiodeKind = field_kind<kRecipeDiodeFields>(&gRecipeDiodeDescriptor);

// The recipe diode after the built-in kinds for the duration of a test.
class RecipeDiodeKindTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (gDeviceCount == 0)
            initialize_device_descriptors();
        install_kind(kRecipeDiodeKind);
    }
    void TearDown() override
    {
        if (gDeviceCount > 0 && gDeviceDescriptor[gDeviceCount - 1] == &gRecipeDiodeDescriptor)
            --gDeviceCount;
    }
    // V1 at node 1 through R1 into the diode at node 2: the diode either
    // the hand-written Diode (a model card) or the recipe kind (the same
    // values on the instance).
    static std::vector<TestParam> card()
    {
        return {real(1001, "Is", 2e-14), real(1003, "N", 1.3), real(1004, "Tt", 1e-9),
                real(1010, "Kf", 1e-16), real(1011, "Af", 1.2)};
    }
    // A tone of amplitude `tone` at the first fundamental rides on V.
    static InstKnot *circuit(DeviceCircuit &c, bool recipe, double V, double tone = 0)
    {
        c.data().Temp = kDefaultTnom;
        std::vector<TestParam> source = {real(1, "Vdc", V), real(2, "Vac", 1)};
        if (tone != 0)
            source.push_back(real(5, "V", tone, {1}));
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, source);
        c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 100), integer(6, "Noise", 0)});
        InstKnot *d;
        if (recipe) {
            d = c.add(&gRecipeDiodeDescriptor, "D1", {2, 0},
                      {real(1, "Is", 2e-14), real(2, "N", 1.3), real(3, "Tt", 1e-9), real(5, "Kf", 1e-16),
                       real(6, "Af", 1.2)});
        } else {
            ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm", card());
            d = c.add(&gDiodeDescriptor, "D1", {2, 0}, {}, model);
        }
        EXPECT_NE(d, nullptr) << c.error();
        c.set_up();
        return d;
    }
    // What one circuit's loads leave: the solution, the right-hand side and
    // the matrix (real and imaginary parts, row by row).
    struct Loaded {
        int iterations = 0;
        std::vector<double> solution, rhs, matrix;
        double noise = 0;
    };
    static void keep_matrix(DeviceCircuit &c, Loaded *out)
    {
        for (int r = 1; r <= c.unknowns; ++r)
            for (int k = 1; k <= c.unknowns; ++k) {
                out->matrix.push_back(c.at(r, k).real());
                out->matrix.push_back(c.at(r, k).imag());
            }
    }
    // The DC solve and load, then the operating point, the AC load at omega
    // and the linear noise through a fixed transfer vector.
    static Loaded run(bool recipe, double V, double omega)
    {
        Loaded out;
        DeviceCircuit c(2);
        circuit(c, recipe, V);
        out.iterations = c.solve_dc();
        c.load_dc();
        out.solution = c.solution;
        out.rhs = c.rhs;
        keep_matrix(c, &out);
        EXPECT_EQ(call_op_point(), 0);
        c.load_ac(omega);
        keep_matrix(c, &out);
        ComplexPair z[4] = {{0, 0}, {0, 0}, {3.5, -0.25}, {0, 0}};
        ComplexPair row[1] = {{0, 0}};
        ComplexPair *transfer[1] = {z}, *correlation[1] = {row};
        c.linear_noise(recipe ? &gRecipeDiodeDescriptor : &gDiodeDescriptor, transfer, correlation, 1);
        out.noise = row[0].re;
        return out;
    }
};

// Forward, reverse, deep reverse and beyond the explosion line: the same
// Newton path, solution, right-hand side and DC matrix, the same AC matrix
// (g + jωC of the operating point, the diode's G and Tt·G) and the same
// shot and flicker noise 2q|I| + Kf |I|^Af / f, bit for bit.
TEST_F(RecipeDiodeKindTest, LoadsAreTheHandWrittenDiodesBitForBit)
{
    for (double V : {0.9, 0.3, -2.0, -40.0, 40.0}) {
        const Loaded hand = run(false, V, 2 * M_PI * 1e8), kit = run(true, V, 2 * M_PI * 1e8);
        ASSERT_GT(hand.iterations, 0) << V;
        EXPECT_EQ(kit.iterations, hand.iterations) << V;
        EXPECT_EQ(kit.solution, hand.solution) << V;
        // Row 0 is ground, outside the system: the kit clears it.
        EXPECT_EQ(std::vector<double>(kit.rhs.begin() + 1, kit.rhs.end()),
                  std::vector<double>(hand.rhs.begin() + 1, hand.rhs.end()))
            << V;
        EXPECT_EQ(kit.matrix, hand.matrix) << V;
        EXPECT_EQ(kit.noise, hand.noise) << V;
    }
}

// The recipe's stamps against the closed form of the junction at its bias:
// G = Is/(N Vt) e^(V/(N Vt)) + gmin, C = Tt (G - gmin), and the shot noise
// 2q I plus the flicker noise Kf I^Af / f at 1 kHz through |z|².
TEST_F(RecipeDiodeKindTest, StampsFollowTheJunctionsClosedForm)
{
    const double omega = 2 * M_PI * 1e3;
    DeviceCircuit c(2);
    circuit(c, true, 0.8);
    ASSERT_GT(c.solve_dc(), 0);
    const double Vd = c.solution[2], nVt = 1.3 * kDefaultTnom * kJunctionBoltzmann / kJunctionCharge;
    const double I = 2e-14 * (std::exp(Vd / nVt) - 1), G = 2e-14 / nVt * std::exp(Vd / nVt);
    EXPECT_NEAR((0.8 - Vd) / 100, I + 1e-12 * Vd, 1e-9 * I);
    ASSERT_EQ(call_op_point(), 0);
    c.load_ac(omega);
    EXPECT_NEAR(c.at(2, 2).real(), G + 1e-12 + 1e-2, 1e-9 * G);
    EXPECT_NEAR(c.at(2, 2).imag(), omega * 1e-9 * G, 1e-9 * omega * 1e-9 * G);
    ComplexPair z[4] = {{0, 0}, {0, 0}, {3.5, -0.25}, {0, 0}};
    ComplexPair row[1] = {{0, 0}};
    ComplexPair *transfer[1] = {z}, *correlation[1] = {row};
    c.linear_noise(&gRecipeDiodeDescriptor, transfer, correlation, 1);
    const double Id = I + 1e-12 * Vd;
    const double S = 2 * 1.60217733e-19 * Id + 1e-16 * std::pow(Id, 1.2) / 1e3;
    EXPECT_NEAR(row[0].re, S * (3.5 * 3.5 + 0.25 * 0.25), 1e-9 * S * 12.3);
}

// Within one Newton solve (a non-zero epoch) a load at the same voltages
// takes the kept record, with the same stamps; a new solve or new voltages
// evaluate again, and outside a solve every load does.
TEST_F(RecipeDiodeKindTest, RepeatCacheServesOneSolve)
{
    DeviceCircuit c(2);
    circuit(c, true, 0.8);
    ASSERT_GT(c.solve_dc(), 0);
    c.load_dc();
    const std::vector<double> rhs = c.rhs;
    LoadContext *context = load_context();
    const double bias = c.solution[2];
    struct Step {
        unsigned long long epoch;
        double shift;
        int evaluations;
    } steps[] = {{0, 0, 1}, {0, 0, 1}, {5, 0, 1}, {5, 0, 0}, {5, 1e-9, 1}, {6, 1e-9, 1}, {6, 1e-9, 0}};
    for (const Step &step : steps) {
        c.solution[2] = bias + step.shift;
        c.load_dc();
        context->repeat_epoch = step.epoch; // the fixture's load publishes the context afresh
        gRecipeEvaluations = 0;
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        spClear(c.data().Matrix);
        ASSERT_EQ(gRecipeDiodeDescriptor.analysisTable->DC_Load(c.anchor(&gRecipeDiodeDescriptor), 1), 0);
        EXPECT_EQ(gRecipeEvaluations, step.evaluations) << step.epoch << " " << step.shift;
        context->repeat_epoch = 0;
    }
    c.solution[2] = bias;
    c.load_dc();
    EXPECT_EQ(c.rhs, rhs);
}

// Transient loads at a time step past the first, bypass off: the junction's
// current with its integrated charge current folded in, and its conductance
// with the companion conductance of its capacitance, at the DC solution, on
// the next iteration and after the anode moves, bit for bit the hand-written
// Diode's (whose one state the kit's state count agrees with).
TEST_F(RecipeDiodeKindTest, TransientLoadsAreTheHandWrittenDiodesBitForBit)
{
    for (double V : {0.9, 0.3, -2.0, 40.0}) {
        Loaded loaded[2];
        for (bool recipe : {false, true}) {
            DeviceCircuit c(2);
            circuit(c, recipe, V);
            ASSERT_GT(c.solve_dc(), 0) << V;
            DeviceDescriptor *kind = recipe ? &gRecipeDiodeDescriptor : &gDiodeDescriptor;
            BypassTran t(c, kind, c.anchor(kind), false);
            Loaded &out = loaded[recipe];
            for (int iteration : {1, 2, 3}) {
                if (iteration == 3)
                    c.solution[2] += 0.01;
                // The resistor's stamps go first, so that the diode adds into
                // sums that are not zero (as in a circuit's load) and the
                // order of its additions shows.
                t.tran.iteration = iteration;
                spClear(c.data().Matrix);
                std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
                std::fill(c.scale.begin(), c.scale.end(), 0.0);
                ASSERT_EQ(gResistorDescriptor.analysisTable->DC_Load(c.anchor(&gResistorDescriptor), 1), 0);
                ASSERT_EQ(t.kind->Load(t.anchor, &t.tran), 0);
                out.rhs.insert(out.rhs.end(), c.rhs.begin() + 1, c.rhs.end());
                out.rhs.insert(out.rhs.end(), c.scale.begin() + 1, c.scale.end());
                keep_matrix(c, &out);
            }
        }
        EXPECT_EQ(loaded[1].rhs, loaded[0].rhs) << V;
        EXPECT_EQ(loaded[1].matrix, loaded[0].matrix) << V;
    }
    EXPECT_EQ(nonlinear::transient_table<RecipeDiodeKind>.state_count,
              static_cast<TranDescriptor *>(gDiodeDescriptor.analysisTable->TransientTable)->state_count);
}

// A harmonic-balance solve of the circuit under a tone of 0.3 V at 100 MHz
// on 0.6 V, with eight harmonics: the junction's current and charge
// waveforms (ωTt = 0.63, the charge counts) on one template, the same Newton
// path and every harmonic of every unknown bit for bit the hand-written
// Diode's.
TEST_F(RecipeDiodeKindTest, HarmonicBalanceIsTheHandWrittenDiodesBitForBit)
{
    std::vector<double> spectra[2];
    int iterations[2] = {};
    for (bool recipe : {false, true}) {
        DeviceCircuit c(2);
        circuit(c, recipe, 0.6, 0.3);
        CircuitData &data = c.data();
        data.OmegaList = data.OmegaListInUse = nullptr;
        data.MaxSpectralSize = 64;
        data.V_RelTol = data.I_RelTol = 1e-9;
        SpectralSystem system;
        ASSERT_EQ(spectral_set_up(one_tone(2 * M_PI * 1e8, 8), &system), 0);
        SpectralNewtonResult result;
        EXPECT_EQ(spectral_solve(&system, newton_settings(100, 1e-10, 1e-14, 1e-18), &result), 0);
        EXPECT_TRUE(result.converged) << recipe;
        iterations[recipe] = result.iterations;
        for (int row = 1; row <= c.unknowns; ++row)
            for (int k = 0; k < system.count; ++k) {
                spectra[recipe].push_back(system.solution[(size_t)row][k].Re);
                spectra[recipe].push_back(system.solution[(size_t)row][k].Im);
            }
        spectral_release(&system);
    }
    EXPECT_GT(iterations[0], 2); // the tone drives the junction nonlinear
    EXPECT_EQ(iterations[1], iterations[0]);
    EXPECT_EQ(spectra[1], spectra[0]);
}

// The sensitivity terms of Is, N and Tt: the DC term (the change of the
// junction current at the DC solution), the AC term (of its g + jωC) and the
// operating-point term (g and C differenced in the junction voltage along a
// fixed dx/dp) through the kit's pieces, bit for bit the hand-written
// Diode's for the same parameter of its model card.
TEST_F(RecipeDiodeKindTest, SensitivitiesAreTheHandWrittenDiodesBitForBit)
{
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    ip_pvalue one{};
    one.type = SYM_REAL;
    one.value.r = 1.0;
    const double omega = 2 * M_PI * 1e8;
    for (int parameter : {1, 2, 3}) {
        std::vector<double> terms[2];
        for (bool recipe : {false, true}) {
            DeviceCircuit c(2);
            InstKnot *d = circuit(c, recipe, 0.8);
            DeviceDescriptor *kind = recipe ? &gRecipeDiodeDescriptor : &gDiodeDescriptor;
            // The hand-written Diode's Is, N, Tt are its model's 1001, 1003, 1004.
            const int hand_ids[] = {1001, 1003, 1004};
            FakeId id{{recipe ? d : nullptr, d->model, recipe ? parameter : hand_ids[parameter - 1], 0, nullptr}};
            ASSERT_GT(c.solve_dc(), 0);
            c.data().DC_SolutionValid = 1;
            ASSERT_EQ(call_op_point(), 0);
            c.load_dc();
            std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
            ASSERT_EQ(kind->analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&id), 1, &one), 0);
            terms[recipe] = c.rhs;
            c.load_ac(omega);
            std::vector<ComplexPair> v = {{0, 0}, {1, 0}, {0.4, -0.3}, {0, 0}};
            std::vector<double> dxdp = {0, 0, -0.02, 0};
            c.data().AC_Solution = v.data();
            c.data().SensitivityVector = dxdp.data();
            std::fill(c.ac_rhs.begin(), c.ac_rhs.end(), ComplexPair{0, 0});
            ASSERT_EQ(kind->analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&id), 0x8360, &one), 0);
            ASSERT_EQ(kind->analysisTable->dI_dOpPoint(d, 0x8360), 0);
            for (const ComplexPair &z : c.ac_rhs) {
                terms[recipe].push_back(z.re);
                terms[recipe].push_back(z.im);
            }
            c.data().AC_Solution = nullptr;
            c.data().SensitivityVector = nullptr;
        }
        EXPECT_TRUE(std::any_of(terms[0].begin(), terms[0].end(), [](double t) { return t != 0.0; })) << parameter;
        EXPECT_EQ(terms[1], terms[0]) << parameter;
    }
    gDeviceServices = kept;
}

// Every slot the analyses ask of a nonlinear kind is filled: harmonic
// balance, the transient and the frequency map take the kind as it is.
TEST_F(RecipeDiodeKindTest, HarmonicBalanceAndTransientTakeTheKind)
{
    DeviceCircuit c(2);
    circuit(c, true, 0.8);
    EXPECT_EQ(spectral_refuse_unsupported(), 0);
    std::string kind, path;
    EXPECT_FALSE(tran_instance_without_transient(&kind, &path)) << kind << " " << path;
    EXPECT_EQ(nonlinear::transient_table<RecipeDiodeKind>.state_count, 1);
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
