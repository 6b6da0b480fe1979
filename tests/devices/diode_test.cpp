// The junction diode against the Shockley law and its continuations written
// out here: the DC stamp at chosen voltages, operating points of a diode fed
// through a resistor solved by bisection in the test, the small-signal
// admittance, the noise densities, the parameter sensitivities against a
// central difference of the whole solution, and the messages.
#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "devices/junction/junction.h"
#include "devices/network/netdevices.h"
#include "tran_bypass_fixture.h"

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19;
constexpr double kT = 298.15; // the fixture's circuit temperature (25 C, the default Tnom)
const double kVt = kK * kT / kQ;

// The root of f on [lo, hi] (f(lo) < 0 < f(hi)) by bisection.
double bisect(const std::function<double(double)> &f, double lo, double hi)
{
    for (int k = 0; k < 200; ++k) {
        double mid = 0.5 * (lo + hi);
        (f(mid) < 0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// A diode from node 1 to ground with the model's parameters; its current and
// conductance at V read back from the DC stamp. A bench's circuit is the
// present one until the next bench is made.
struct Stamp {
    double I, G;
};

struct DiodeBench {
    DeviceCircuit c{1};
    ModelKnot *model = nullptr;
    InstKnot *diode = nullptr;

    DiodeBench(std::vector<TestParam> model_params, std::vector<TestParam> instance_params = {})
    {
        model = c.add_model(&gDiodeDescriptor, "dm", std::move(model_params));
        EXPECT_NE(model, nullptr) << c.error();
        diode = c.add(&gDiodeDescriptor, "d1", {1, 0}, std::move(instance_params), model);
        EXPECT_NE(diode, nullptr) << c.error();
        c.set_up();
    }

    Stamp at(double V)
    {
        c.solution[1] = V;
        c.load_dc();
        return {-c.rhs[1], c.at(1, 1).real()};
    }
};

TEST(Diode, CurrentLawsAtChosenVoltages)
{
    const double Is = 1e-14;
    DiodeBench plain({});
    // No recombination current: the 1e-12 S shunt takes its place.
    Stamp zero = plain.at(0.0);
    EXPECT_EQ(zero.I, 0.0);
    EXPECT_NEAR(zero.G, Is / kVt + 1e-12, 1e-25);
    Stamp forward = plain.at(0.6);
    EXPECT_NEAR(forward.I, Is * (std::exp(0.6 / kVt) - 1) + 1e-12 * 0.6, 1e-12 * forward.I);
    EXPECT_NEAR(forward.G, Is * std::exp(0.6 / kVt) / kVt + 1e-12, 1e-12 * forward.G);
    // Both branches agree at -10 emission voltages.
    Stamp above = plain.at(std::nextafter(-10 * kVt, 0.0)), below = plain.at(-10 * kVt - 1e-15);
    EXPECT_NEAR(above.I, below.I, 1e-12 * std::fabs(below.I));
    EXPECT_NEAR(above.G, below.G, 1e-12 * below.G);
    // Below them the straight line with the exponential's slope at the knee.
    auto deep_reverse = [&](double V) {
        return Stamp{Is * (std::exp(-10.0) - 1) + (V + 10 * kVt) * Is * std::exp(-10.0) / kVt + 1e-12 * V,
                     Is * std::exp(-10.0) / kVt + 1e-12};
    };
    Stamp deep = plain.at(-20.0);
    EXPECT_NEAR(deep.I, deep_reverse(-20.0).I, 1e-12 * std::fabs(deep.I));

    // Breakdown at Bv = 5: -(Ibv - Ibv·exp(-Bv/Vt)) more current and Ibv/Vt more slope.
    DiodeBench breakdown({real(1013, "Bv", 5), real(1014, "Ibv", 1e-3)});
    Stamp knee = breakdown.at(-5.0);
    Stamp ideal = deep_reverse(-5.0);
    EXPECT_NEAR(knee.I - ideal.I, -(1e-3 - 1e-3 * std::exp(-5 / kVt)), 1e-15);
    EXPECT_NEAR(knee.G - ideal.G, 1e-3 / kVt, 1e-9 * knee.G);
    // The breakdown current vanishes at zero bias.
    EXPECT_NEAR(breakdown.at(0.0).I, 0.0, 1e-30);

    // High injection at a diffusion current of Ikf: sqrt(0.5) of the current,
    // sqrt(0.5)·0.75 of the slope.
    DiodeBench injection({real(1019, "Ikf", 1e-3)});
    const double V = kVt * std::log(1e-3 / Is + 1);
    Stamp hi = injection.at(V);
    EXPECT_NEAR(hi.I, 1e-3 * std::sqrt(0.5) + 1e-12 * V, 1e-12);
    EXPECT_NEAR(hi.G, (Is + 1e-3) / kVt * std::sqrt(0.5) * 0.75 + 1e-12, 1e-9);

    // Recombination current Isr (exp(V/(Nr Vt)) - 1) replaces the shunt.
    DiodeBench recombination({real(1017, "Isr", 1e-12), real(1018, "Nr", 2)});
    Stamp r = recombination.at(0.3);
    EXPECT_NEAR(r.I, Is * (std::exp(0.3 / kVt) - 1) + 1e-12 * (std::exp(0.3 / (2 * kVt)) - 1), 1e-12 * r.I);
}

TEST(Diode, ExplosionLineIsTangentForAnyArea)
{
    // Imax = 10 mA, Area = 2: the line starts where the exponential reaches
    // Area·Imax and continues with its slope.
    const double Is = 1e-14, Imax = 1e-2, Area = 2;
    DiodeBench d({real(1016, "Imax", Imax)}, {real(1, "Area", Area)});
    const double Vmax = kVt * std::log(Imax / Is + 1);
    Stamp below = d.at(std::nextafter(Vmax, 0.0)), at = d.at(Vmax), beyond = d.at(Vmax + 0.5);
    EXPECT_NEAR(below.I, Area * Imax + 1e-12 * Vmax, 1e-9 * Imax);
    EXPECT_NEAR(at.I, below.I, 1e-9 * Imax);
    EXPECT_NEAR(at.G, below.G, 1e-9 * at.G);
    const double slope = Area * (Is + Imax) / kVt;
    EXPECT_NEAR(beyond.I, Area * Imax + slope * 0.5 + 1e-12 * (Vmax + 0.5), 1e-9 * beyond.I);
    EXPECT_NEAR(beyond.G, slope + 1e-12, 1e-9 * slope);
}

// Instances of one model whose neighbours in the chain differ in area or
// temperature (set-up derives each from the one before it where both agree)
// carry their own Is(T) and Vt(T): every junction at 0.55 V against the
// temperature law of the saturation current written out here. One of them
// loaded alone afterwards (its chain cut for the call) stamps only itself.
TEST(Diode, NeighboursOfOtherAreaOrTemperatureKeepTheirOwnValues)
{
    const double Is = 1e-14, Eg = 1.11, Xti = 3, V = 0.55;
    struct Case {
        double area, celsius; // celsius < -300: the circuit's temperature
    } cases[] = {{1, -400}, {1, -400}, {2, -400}, {2, 75}, {1, 75}, {1, -400}, {1, 25}, {3, 25}, {3, 25}};
    const int count = (int)std::size(cases);
    DeviceCircuit c(count);
    ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm", {});
    std::vector<InstKnot *> instances;
    for (int k = 0; k < count; ++k) {
        std::vector<TestParam> params{real(1, "Area", cases[k].area)};
        if (cases[k].celsius > -300)
            params.push_back(real(5, "Temp", cases[k].celsius));
        const std::string name = "d" + std::to_string(k + 1);
        instances.push_back(c.add(&gDiodeDescriptor, name.c_str(), {k + 1, 0}, params, model));
    }
    c.set_up();
    auto expected = [&](const Case &t) {
        const double T = t.celsius > -300 ? t.celsius + 273.15 : kT;
        const double Vt = kK * T / kQ, ratio = T / kT;
        const double IsT = Is * std::exp((ratio - 1) * Eg / Vt + Xti * std::log(ratio));
        const double e = std::exp(V / Vt);
        return Stamp{t.area * IsT * (e - 1) + 1e-12 * V, t.area * IsT * e / Vt + 1e-12};
    };
    for (int k = 1; k <= count; ++k)
        c.solution[(size_t)k] = V;
    c.load_dc();
    for (int k = 0; k < count; ++k) {
        const Stamp want = expected(cases[k]);
        EXPECT_NEAR(-c.rhs[(size_t)k + 1], want.I, 1e-11 * want.I) << k;
        EXPECT_NEAR(c.at(k + 1, k + 1).real(), want.G, 1e-11 * want.G) << k;
    }
    spClear(c.data().Matrix);
    std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
    std::fill(c.scale.begin(), c.scale.end(), 0.0);
    EXPECT_EQ(call_dc_load_alone(model, instances[3], 1, AloneForm::InPlace), 0);
    for (int k = 0; k < count; ++k)
        EXPECT_EQ(c.rhs[(size_t)k + 1] != 0.0, k == 3) << k;
    EXPECT_NEAR(-c.rhs[4], expected(cases[3]).I, 1e-11 * expected(cases[3]).I);
}

// Junctions of one model at one temperature take their temperature values
// from the one derived before them: a change of one instance's temperature
// moves only that junction, a change of the model reaches all of them, and
// a junction brought back to the others' temperature reads their values
// again. Each junction is read at 0.9 V, above its explosion voltage
// Vmax = Vt ln(Imax/Is(T) + 1), on the line Imax + (Is(T) + Imax)/Vt
// (V - Vmax), with the temperature law of the saturation current written
// out here.
TEST(Diode, ChangesOfOneJunctionOrOfTheModelReachOnlyWhatTheyChange)
{
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    const double Eg = 1.11, Xti = 3, Imax = 1e-3, V = 0.9;
    DeviceCircuit c(3);
    ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm", {real(1016, "Imax", Imax)});
    std::vector<InstKnot *> diodes;
    for (int k = 1; k <= 3; ++k)
        diodes.push_back(c.add(&gDiodeDescriptor, ("d" + std::to_string(k)).c_str(), {k, 0}, {}, model));
    c.set_up();
    auto current = [&](double Is, double celsius) {
        const double T = celsius + 273.15, Vt = kK * T / kQ, ratio = T / kT;
        const double IsT = Is * std::exp((ratio - 1) * Eg / Vt + Xti * std::log(ratio));
        const double Vmax = Vt * std::log(Imax / IsT + 1);
        return Imax + (IsT + Imax) / Vt * (V - Vmax) + 1e-12 * V;
    };
    struct Step {
        int diode;    // the junction whose Temp changes, or 0 for the model's Is
        double value; // Celsius, or amperes
        double Is, celsius[3];
    } steps[] = {
        {0, 1e-14, 1e-14, {25, 25, 25}}, // Is as it was: the set-up's values
        {2, 75, 1e-14, {25, 75, 25}},
        {0, 2e-14, 2e-14, {25, 75, 25}},
        {2, 25, 2e-14, {25, 25, 25}},
        {3, -20, 2e-14, {25, 25, -20}},
    };
    for (const Step &step : steps) {
        if (step.diode) {
            ASSERT_EQ(change_and_initialize(diodes[(size_t)step.diode - 1], {5, "Temp", step.value, true}), 0);
        } else {
            ip_pvalue is = real_number(step.value);
            FakeId id{DeviceIdView{nullptr, model, 1001, 0, nullptr}};
            ASSERT_EQ(gDiodeDescriptor.ModifyParam(reinterpret_cast<ceh_id *>(&id), &is), 0);
            gDiodeDescriptor.analysisTable->Initialize(c.anchor(&gDiodeDescriptor), 1, 0);
        }
        for (int k = 1; k <= 3; ++k)
            c.solution[(size_t)k] = V;
        c.load_dc();
        for (int k = 0; k < 3; ++k) {
            const double want = current(step.Is, step.celsius[k]);
            EXPECT_NEAR(-c.rhs[(size_t)k + 1], want, 1e-10 * want) << "d" << k + 1 << " after " << step.value;
        }
    }
    gDeviceServices = kept;
}

// 5 V through 1 kOhm (and Rs) into the diode: the operating point solved by
// Newton on the device loads against the junction law solved by bisection.
TEST(Diode, OperatingPointThroughResistor)
{
    struct Case {
        const char *what;
        std::vector<TestParam> model, instance;
        double Is_at_T, Rs, T;
    } cases[] = {
        {"plain", {}, {}, 1e-14, 0, kT},
        {"series resistance", {real(1002, "Rs", 100)}, {}, 1e-14, 100, kT},
        // Is(T) = Is exp((T/Tnom - 1) Eg/Vt(T)) (T/Tnom)^Xti at 75 C.
        {"hot", {}, {real(5, "Temp", 75)}, 0, 0, 348.15},
    };
    for (Case &t : cases) {
        DeviceCircuit c(2);
        ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm", t.model);
        ASSERT_NE(c.add(&gVoltageSourceDescriptor, "v1", {1, 0}, {real(1, "Vdc", 5)}), nullptr) << c.error();
        ASSERT_NE(c.add(&gResistorDescriptor, "r1", {1, 2}, {real(1, "R", 1000)}), nullptr) << c.error();
        ASSERT_NE(c.add(&gDiodeDescriptor, "d1", {2, 0}, t.instance, model), nullptr) << c.error();
        c.set_up();
        ASSERT_GT(c.solve_dc(), 0) << t.what;
        const double Vt = kK * t.T / kQ;
        double Is = t.Is_at_T;
        if (Is == 0) {
            const double r = t.T / kT;
            Is = 1e-14 * std::exp((r - 1) * 1.11 / Vt + 3 * std::log(r));
        }
        const double R = 1000 + t.Rs;
        // 5 = R I + Vj, I = Is (exp(Vj/Vt) - 1) + 1e-12 Vj.
        auto current = [&](double Vj) { return Is * (std::exp(Vj / Vt) - 1) + 1e-12 * Vj; };
        const double Vj = bisect([&](double v) { return R * current(v) + v - 5; }, 0, 1);
        EXPECT_NEAR(c.solution[2], Vj + t.Rs * current(Vj), 1e-6) << t.what;
        if (t.Rs > 0) {
            ASSERT_EQ(c.unknowns, 4); // the internal anode node after the two netlist nodes and the source branch
            EXPECT_NEAR(c.solution[3], Vj, 1e-6) << t.what;
        }
    }
}

TEST(Diode, SmallSignalAdmittance)
{
    const double Is = 1e-14, Tt = 1e-9, Cjo = 2e-12, Vj = 0.8, M = 0.4, Fc = 0.5;
    DiodeBench d({real(1004, "Tt", Tt), real(1005, "Cjo", Cjo), real(1006, "Vj", Vj), real(1007, "M", M),
                  real(1012, "Fc", Fc)});
    const double omega = 2 * M_PI * 1e8;
    struct Case {
        double V;
        double G, C;
    } cases[] = {
        // Forward, above Fc·Vj: transit time plus the linearised depletion law
        // Cjo/(1-Fc)^M (1 + M (V - Fc Vj)/((1-Fc) Vj)).
        {0.65, Is * std::exp(0.65 / kVt) / kVt + 1e-12,
         Tt * Is * std::exp(0.65 / kVt) / kVt +
             Cjo / std::pow(1 - Fc, M) * (1 + M * (0.65 - Fc * Vj) / ((1 - Fc) * Vj))},
        // Reverse: Cjo (1 - V/Vj)^-M.
        {-3.0, Is * std::exp(-10.0) / kVt + 1e-12, Cjo * std::pow(1 + 3.0 / Vj, -M)},
    };
    for (const Case &t : cases) {
        d.c.solution[1] = t.V;
        d.c.data().DC_SolutionValid = 1;
        gDiodeDescriptor.analysisTable->OpPoint(d.c.anchor(&gDiodeDescriptor));
        d.c.load_ac(omega);
        EXPECT_NEAR(d.c.at(1, 1).real(), t.G, 1e-9 * t.G) << t.V;
        EXPECT_NEAR(d.c.at(1, 1).imag(), omega * t.C, 1e-9 * omega * t.C) << t.V;
        // The same values read by query (Gd id 3, Cd id 4).
        ip_pvalue value{};
        ASSERT_EQ(device_query(d.diode, kQueryParamValue, 3, 0, nullptr, 0, &value), 0);
        EXPECT_NEAR(value.value.r, t.G, 1e-9 * t.G);
        ASSERT_EQ(device_query(d.diode, kQueryParamValue, 4, 0, nullptr, 0, &value), 0);
        EXPECT_NEAR(value.value.r, t.C, 1e-9 * t.C);
    }
}

TEST(Diode, ShotFlickerAndSeriesNoise)
{
    const double Kf = 1e-16, Af = 1.2, Ffe = 0.9, Rs = 50, f = 1e3;
    DiodeBench d({real(1010, "Kf", Kf), real(1011, "Af", Af), real(1023, "Ffe", Ffe), real(1002, "Rs", Rs)});
    // The junction at 0.6 V between the internal node 2 and ground.
    d.c.solution[1] = d.c.solution[2] = 0.6;
    d.c.data().OmegaList[0] = 2 * M_PI * f;
    const double I = 1e-14 * (std::exp(0.6 / kVt) - 1) + 1e-12 * 0.6;
    // One output whose transfer is 1 from node 1 and 2 from node 2.
    std::vector<ComplexPair> transfer{{0, 0}, {1, 0}, {2, 0}};
    std::vector<ComplexPair> row(1, {0, 0});
    ComplexPair *t[] = {transfer.data()}, *r[] = {row.data()};
    gDiodeDescriptor.analysisTable->LinearNoise(d.c.anchor(&gDiodeDescriptor), t, r, 1);
    const double junction = 2 * kQ * I + Kf * std::pow(I, Af) / std::pow(f, Ffe);
    const double series = 4 * kK * kT / Rs;
    // Transfers: junction 2 - 0, series resistance 1 - 2.
    EXPECT_NEAR(row[0].re, junction * 4 + series * 1, 1e-9 * (junction * 4 + series));
    EXPECT_EQ(row[0].im, 0.0);
}

TEST(Diode, ParameterSensitivityMatchesCentralDifference)
{
    // 2 V through 1 kOhm into a diode with Rs, breakdown off: dV(node)/dp
    // from the loaded right-hand side against re-solved circuits at p ± dp.
    struct Case {
        int id;
        const char *name;
        double value;
    } cases[] = {{1001, "Is", 2e-14}, {1003, "N", 1.3}, {1002, "Rs", 30}, {1017, "Isr", 1e-12}};
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    for (const Case &p : cases) {
        auto solve_at = [&](double value, std::vector<double> *rhs_sensitivity) {
            DeviceCircuit c(2);
            ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm",
                                           {real(1002, "Rs", 30), real(1017, "Isr", 1e-12), real(p.id, p.name, value)});
            c.add(&gVoltageSourceDescriptor, "v1", {1, 0}, {real(1, "Vdc", 2)});
            c.add(&gResistorDescriptor, "r1", {1, 2}, {real(1, "R", 1000)});
            c.add(&gDiodeDescriptor, "d1", {2, 0}, {}, model);
            c.set_up();
            EXPECT_GT(c.solve_dc(), 0);
            std::vector<double> x = c.solution;
            if (rhs_sensitivity) {
                c.load_dc();
                std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
                FakeId id{DeviceIdView{nullptr, model, p.id, 0, nullptr}};
                ip_pvalue one{};
                one.type = SYM_REAL;
                one.value.r = 1.0;
                EXPECT_EQ(gDiodeDescriptor.analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&id), 1, &one), 0);
                std::vector<cplx> b(c.rhs.begin(), c.rhs.end());
                std::vector<cplx> dx = DeviceCircuit::solve(c.dense(), b);
                rhs_sensitivity->clear();
                for (cplx z : dx)
                    rhs_sensitivity->push_back(z.real());
                // The model is left as it was: the same solution loads no residual.
                c.load_dc();
                for (int k = 1; k <= c.unknowns; ++k)
                    EXPECT_NEAR(c.rhs[(size_t)k], 0.0, 1e-12) << p.name;
            }
            return x;
        };
        std::vector<double> analytic;
        solve_at(p.value, &analytic);
        const double step = 1e-4 * p.value;
        std::vector<double> up = solve_at(p.value + step, nullptr), down = solve_at(p.value - step, nullptr);
        for (size_t k = 2; k < up.size(); ++k) {
            const double central = (up[k] - down[k]) / (2 * step);
            EXPECT_NEAR(analytic[k], central, 1e-4 * std::fabs(central) + 1e-9 * std::fabs(up[k] / p.value))
                << p.name << " unknown " << k;
        }
    }
    gDeviceServices = kept;
}

TEST(Diode, CreationMessagesAndTransforms)
{
    DeviceCircuit c(2);
    ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm", {real(1013, "Bv", 0), real(1012, "Fc", 2)});
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(c.error(), "");
    ip_pvalue value{};
    ASSERT_EQ(device_query_model(model, 1013, &value), 0);
    EXPECT_EQ(value.value.r, 1.79769313486231e308);
    ASSERT_EQ(device_query_model(model, 1012, &value), 0);
    EXPECT_EQ(value.value.r, 0.99);
    ASSERT_EQ(device_query_model(model, 1015, &value), 0);
    EXPECT_NEAR(value.value.r, 25.0, 1e-12);
    struct Refusal {
        TestParam param;
        const char *message;
    } refusals[] = {
        {real(1012, "Fc", -0.1), "Value of `Fc' should fall between zero and one.\n"},
        {real(1001, "Is", 0), "Value of `Is' should be positive.\n"},
        {real(1003, "N", 0), "Value of `N' should be nonzero.\n"},
        {real(1010, "Kf", -1), "Value of `Kf' should not be negative.\n"},
        {text(1016, "Imax", "big"), "Expected a real number for parameter `Imax'.\n"},
    };
    for (Refusal &r : refusals) {
        EXPECT_NE(c.add_model(&gDiodeDescriptor, "bad", {r.param}), nullptr);
        EXPECT_EQ(c.error(), r.message);
    }
    // An instance needs a model record; a shorted one is dropped.
    EXPECT_EQ(c.refusal(&gDiodeDescriptor, "d0", {1, 2}, {}), "Illegal model name.");
    EXPECT_EQ(c.refusal(&gDiodeDescriptor, "d1", {1, 1}, {}), "");
    // A secured model's parameters are not readable.
    ModelKnot *secured = c.add_model(&gDiodeDescriptor, "ds", {integer(1026, "Secured", 1)});
    EXPECT_EQ(device_query_model(secured, 1001, &value), 5);
}

// A model card and an instance that give no value read back the kind's
// defaults: the Shockley saturation current of 1e-14 A at unit emission, a
// 1 V junction potential with the square-root grading, the silicon band gap
// of 1.11 eV, no breakdown (the largest double), Tnom at 25 C, and an
// instance of unit area at the circuit's 25 C.
TEST(Diode, AnEmptyCardReadsBackTheDefaults)
{
    DiodeBench d({});
    expect_model_params(d.model, {
        {1001, 1e-14}, {1002, 0}, {1003, 1}, {1004, 0}, {1005, 0}, {1006, 1}, {1007, 0.5}, {1008, 1.11}, {1009, 3},
        {1010, 0}, {1011, 1}, {1012, 0.5}, {1013, 1.79769313486231e308}, {1014, 1e-3}, {1015, 25}, {1016, 1},
        {1017, 0}, {1018, 2}, {1019, 0}, {1020, 1}, {1021, 0}, {1022, 1}, {1023, 1}
    });
    ip_pvalue value{};
    ASSERT_EQ(device_query(d.diode, kQueryParamValue, 1, 0, nullptr, 0, &value), 0);
    EXPECT_EQ(value.value.r, 1.0);
    ASSERT_EQ(device_query(d.diode, kQueryParamValue, 5, 0, nullptr, 0, &value), 0);
    EXPECT_NEAR(value.value.r, 25.0, 1e-12);
    // The defaults hold in the current too: Is (e^(V/Vt) - 1) plus the 1e-12 S
    // shunt of a junction without recombination current.
    const Stamp at = d.at(0.6);
    EXPECT_NEAR(at.I, 1e-14 * std::expm1(0.6 / kVt) + 1e-12 * 0.6, 1e-9 * at.I);
}

TEST(Diode, TemperatureErrors)
{
    struct Case {
        const char *what;
        double circuit_kelvin, Imax;
    } cases[] = {
        // At 10 K, Is·exp((T/Tnom - 1)·Eg/Vt(T)) underflows to 0: too cold.
        {"too cold", 10.0, 1.0},
        // Is·1.8e306 below Imax: the explosion current cannot be reached.
        {"explosion current", kT, 1e300},
    };
    for (const Case &t : cases) {
        DeviceCircuit c(1);
        ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm", {real(1016, "Imax", t.Imax)});
        c.add(&gDiodeDescriptor, "d1", {1, 0}, {}, model);
        c.data().Temp = t.circuit_kelvin;
        EXPECT_EQ(gDiodeDescriptor.analysisTable->Initialize(c.anchor(&gDiodeDescriptor), 3, 0), 5) << t.what;
    }
}

} // namespace

namespace {

// The DC step limiter and the piecewise-linear start at an emission voltage
// of 25 mV (circuit temperature 0.025 q/k).
TEST(Diode, StepLimiterAndPiecewiseLinearStart)
{
    const double a = 0.025, T = a * kQ / kK;
    struct Case {
        const char *what;
        int anode, cathode; // nodes 1 and 2, or 0 for ground
        double V, anode_step, cathode_step;
        double expected_anode, expected_cathode;
    } cases[] = {
        // d = 1 beyond 10 emission voltages: e = 0.25 - 1e-4.
        {"cathode grounded", 1, 0, 0.5, 1.0, 0.0, 0.2499, 0.0},
        {"anode grounded", 0, 2, -0.5, 0.0, -1.0, 0.0, -0.2499},
        // Both nodes move: a small cathode step stays and the anode follows
        // it; otherwise the difference is split half and half.
        {"cathode keeps its step", 1, 2, 0.5, 0.9, -0.1, -0.1 + 0.2499, -0.1},
        {"split", 1, 2, 0.5, 0.8, -0.2, 0.2499 / 2, -0.2499 / 2},
        {"small step", 1, 0, 0.5, 0.1, 0.0, 0.1, 0.0},
    };
    for (const Case &t : cases) {
        DeviceCircuit c(2);
        c.data().Temp = T;
        ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm", {});
        c.add(&gDiodeDescriptor, "d1", {t.anode, t.cathode}, {}, model);
        c.set_up();
        c.solution[1] = t.anode ? t.V : 0.0;
        c.solution[2] = t.anode ? 0.0 : -t.V;
        std::vector<double> delta{0.0, t.anode_step, t.cathode_step};
        load_context()->newton_update = delta.data();
        const int limited = gDiodeDescriptor.analysisTable->DC_Limiting(c.anchor(&gDiodeDescriptor));
        load_context()->newton_update = nullptr;
        EXPECT_EQ(limited, std::string(t.what) == "small step" ? 0 : 1) << t.what;
        EXPECT_NEAR(delta[1], t.expected_anode, 1e-12) << t.what;
        EXPECT_NEAR(delta[2], t.expected_cathode, 1e-12) << t.what;
    }

    // Piecewise-linear start: hysteresis between 25 and 26 emission voltages.
    for (bool on : {true, false}) {
        DeviceCircuit c(1);
        c.data().Temp = T;
        ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm", {});
        c.add(&gDiodeDescriptor, "d1", {1, 0}, {integer(2, "Region", on ? 1 : 0)}, model);
        c.set_up();
        // Region given: the state stays; at 25.5 a either state keeps itself.
        c.solution[1] = 25.5 * a;
        spClear(c.data().Matrix);
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        gDiodeDescriptor.analysisTable->PWL_Load(c.anchor(&gDiodeDescriptor));
        const double Gmax = (1e-14 + 1.0) / a;
        EXPECT_NEAR(c.at(1, 1).real(), on ? Gmax : 0.0, 1e-9 * Gmax) << on;
        EXPECT_NEAR(c.rhs[1], on ? Gmax * 25 * a : 0.0, 1e-9 * Gmax) << on;
    }
}

TEST(Diode, LimitingActsOnlyOnJunctionsWithAnInternalNode)
{
    for (bool series : {false, true}) {
        DeviceCircuit c(1);
        std::vector<TestParam> card;
        if (series)
            card.push_back(real(1002, "Rs", 10));
        ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm", card);
        c.add(&gDiodeDescriptor, "d1", {1, 0}, {}, model);
        c.set_up();
        const int junction = series ? 2 : 1;
        c.solution[1] = c.solution[(size_t)junction] = 3.0;
        dc_state()->limiting_state = 2;
        c.load_dc();
        dc_state()->limiting_state = 0;
        dcPublishLoadContext();
        // From a previous voltage of 0 a step to 3 V is cut to Vt ln(3/Vt).
        EXPECT_NEAR(c.solution[(size_t)junction], series ? kVt * std::log(3.0 / kVt) : 3.0, 1e-12) << series;
        EXPECT_EQ(c.data().LimitingCount, series ? 1 : 0);
    }
}

// A change of Bv (which older forms left without recompute bits) moves the
// breakdown at the next re-initialisation.
TEST(Diode, BreakdownFollowsAChangeOfBv)
{
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    DeviceCircuit c(1);
    ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm", {real(1013, "Bv", 5), real(1014, "Ibv", 1e-3)});
    c.add(&gDiodeDescriptor, "d1", {1, 0}, {}, model);
    c.set_up();
    ip_pvalue seven{};
    seven.type = SYM_REAL;
    seven.value.r = 7;
    FakeId bv{DeviceIdView{nullptr, model, 1013, 0, nullptr}};
    ASSERT_EQ(gDiodeDescriptor.ModifyParam(reinterpret_cast<ceh_id *>(&bv), &seven), 0);
    gDiodeDescriptor.analysisTable->Initialize(c.anchor(&gDiodeDescriptor), 1, 0);
    // At the new knee (-7 V) the breakdown current is Ibv; beyond the
    // explosion point VmaxBv = Vt ln(Imax/Ibv) its line continues.
    c.solution[1] = -7.0;
    c.load_dc();
    EXPECT_NEAR(-c.rhs[1], -1e-3, 1e-9);
    const double beyond = -7.0 - kVt * std::log(1.0 / 1e-3) - 0.1;
    c.solution[1] = beyond;
    c.load_dc();
    EXPECT_NEAR(-c.rhs[1], -(1.0 + 1.0 / kVt * 0.1), 1e-6);
    gDeviceServices = kept;
}

} // namespace

#include "junction_sensitivity.h"

namespace {

// 2 V (and a unit AC drive) through 1 kOhm into a diode with Rs, depletion
// and transit-time charge, at 100 MHz.
TEST(Diode, DcAndAcSensitivitiesMatchCentralDifferences)
{
    struct Case {
        int id;
        const char *name;
        double value;
        bool instance;
    } cases[] = {{1001, "Is", 1e-14, false},  {1004, "Tt", 1e-9, false}, {1005, "Cjo", 2e-12, false},
                 {1002, "Rs", 30, false},     {1003, "N", 1.1, false},   {1, "Area", 1.5, true}};
    for (const Case &p : cases) {
        SensitivityBuild build = [&](DeviceCircuit &c, double value) {
            std::vector<TestParam> card = {real(1002, "Rs", 30), real(1004, "Tt", 1e-9), real(1005, "Cjo", 2e-12),
                                           real(1007, "M", 0.4)};
            std::vector<TestParam> own;
            (p.instance ? own : card).push_back(real(p.id, p.name, value));
            ModelKnot *model = c.add_model(&gDiodeDescriptor, "dm", card);
            c.add(&gVoltageSourceDescriptor, "v1", {1, 0}, {real(1, "Vdc", 2), real(2, "Vac", 1)});
            c.add(&gResistorDescriptor, "r1", {1, 2}, {real(1, "R", 1000)});
            InstKnot *diode = c.add(&gDiodeDescriptor, "d1", {2, 0}, own, model);
            return FakeId{DeviceIdView{p.instance ? diode : nullptr, model, p.id, 0, nullptr}};
        };
        expect_sensitivities(&gDiodeDescriptor, 2, build, p.value, 2 * M_PI * 1e8, p.name);
    }
}

} // namespace

// Transient bypass at a later iteration of a time point, against the same
// sequence of loads with bypass off: unmoved, the stored evaluation gives the
// very stamps; a step of 0.1 mV passes the voltage test (6e-4 V) but moves
// the predicted current G dV = 0.1 mV x 5.4 mS = 0.54 uA past 1e-3 x 0.14 mA,
// so the diode is evaluated again; a step of 1 uV is bypassed with the
// first-order current and charge (Tt = 1 ns), within (1 + Tt/h) G/(2 Vt) dV^2
// of the diode's own.
TEST(Diode, TransientBypassReusesTheLastEvaluation)
{
    struct Case {
        const char *what;
        double dV;
        bool bypassed;
    } cases[] = {
        {"unmoved", 0.0, true},
        {"moved past the current tolerance", 1e-4, false},
        {"small step", 1e-6, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<double> rhs[2];
        double G[2] = {};
        for (int run = 0; run < 2; ++run) {
            DiodeBench n({real(1004, "Tt", 1e-9)});
            BypassTran context(n.c, &gDiodeDescriptor, n.model, run == 0);
            n.c.solution[1] = 0.6;
            context.load_moved([&] { n.c.solution[1] += k.dV; });
            EXPECT_EQ(context.tran.bypassed, run == 0 && k.bypassed ? 2 : run == 0 ? 1 : 0);
            rhs[run] = n.c.rhs;
            G[run] = n.c.at(1, 1).real();
        }
        // The diffusion charge Tt I dominates: its current is Tt I / h, so the
        // second-order error of the bypass grows by Tt/h = 10.
        const double I = 1e-14 * std::exp(0.6 / kVt), error = 11 * I / (2 * kVt * kVt) * k.dV * k.dV;
        EXPECT_NEAR(rhs[0][1], rhs[1][1], 1e-15 + 1e-12 * std::fabs(rhs[1][1]) + error);
        EXPECT_NEAR(G[0], G[1], 1e-12 * G[1] + 1.01 * 11 * I / (kVt * kVt) * k.dV);
        // With bypass off the load is the diode's own at the final voltage:
        // the junction current and the backward-Euler current of its charge.
        EXPECT_NEAR(-rhs[1][1], I * std::exp(k.dV / kVt) * (1 + 1e-9 / 1e-10), 2e-3 * I)
            << "junction and diffusion-charge currents";
    }
}
