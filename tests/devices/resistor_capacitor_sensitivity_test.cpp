// The sensitivity entries of the resistor and capacitor kinds, for instance
// and model parameters: every right-hand-side term is compared with a central
// finite difference of the resistance or capacitance written here in closed
// form, through the current's slope with respect to that value.
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "netdevices_fixture.h"

namespace {

// One instance of a layout: its kind, the node it joins to ground, the
// voltage there and the parameters it gives (Temp and Tnom in Celsius).
struct Device {
    DeviceDescriptor *kind;
    const char *path;
    int node;
    double voltage;
    std::map<int, double> given;
};

// A model card (every parameter written out) and the instances; those of
// the model kind share the card.
struct Layout {
    DeviceDescriptor *model_kind;
    std::map<int, double> model;
    std::vector<Device> devices;
};

// The value a parameter has for an instance: its own when given, else the
// card's (through model_id; 0 for none), else `otherwise`.
double in_force(const Layout &layout, const Device &device, int id, int model_id, double otherwise)
{
    if (auto own = device.given.find(id); own != device.given.end())
        return own->second;
    if (device.kind == layout.model_kind && model_id)
        return layout.model.at(model_id);
    return otherwise;
}

double temperature_polynomial(double TC1, double TC2, double dT) { return 1 + TC1 * dT + TC2 * dT * dT; }

// (R + Rsh·(L − 2N)/(W − 2N))·(1 + TC1·dT + TC2·dT²); the sheet part only
// for a positive length and width, R from the card only when it is not 0.
double total_resistance(const Layout &layout, const Device &device)
{
    bool carded = device.kind == layout.model_kind;
    double card_R = carded ? layout.model.at(1001) : 0;
    double R = in_force(layout, device, 1, 0, card_R);
    double L = in_force(layout, device, 7, 1003, 0), W = in_force(layout, device, 8, 1004, 0);
    double N = carded ? layout.model.at(1005) : 0, Rsh = carded ? layout.model.at(1002) : 0;
    double sheet = carded && L > 0 && W > 0 ? Rsh * (L - 2 * N) / (W - 2 * N) : 0;
    double dT = in_force(layout, device, 2, 0, 25) - in_force(layout, device, 3, 1008, 25);
    return (R + sheet) * temperature_polynomial(in_force(layout, device, 4, 1006, 0),
                                                in_force(layout, device, 5, 1007, 0), dT);
}

// (C + (L − 2N)(W − 2N)·Cj + 2(L + W − 4N)·Cjsw), the area and periphery
// part only for a positive length and width, scaled by the temperature
// polynomial when TC1 or TC2 is not 0.
double effective_capacitance(const Layout &layout, const Device &device)
{
    bool carded = device.kind == layout.model_kind;
    double card_C = carded ? layout.model.at(1001) : 0;
    double C = in_force(layout, device, 1, 0, card_C);
    double L = in_force(layout, device, 6, 1004, 0), W = in_force(layout, device, 7, 1005, 0);
    if (carded && L > 0 && W > 0) {
        double N = layout.model.at(1006);
        C += (L - 2 * N) * (W - 2 * N) * layout.model.at(1002) + 2 * (L + W - 4 * N) * layout.model.at(1003);
    }
    double TC1 = in_force(layout, device, 4, 1007, 0), TC2 = in_force(layout, device, 5, 1008, 0);
    double dT = in_force(layout, device, 2, 0, 25) - in_force(layout, device, 3, 1009, 25);
    return TC1 != 0 || TC2 != 0 ? C * temperature_polynomial(TC1, TC2, dT) : C;
}

// A kind under test: its closed-form value, the slope of the current from p
// to n with respect to that value at voltage V, and the analysis mode.
struct KindUnderTest {
    std::function<double(const Layout &, const Device &)> value;
    std::function<cplx(double value, double voltage)> current_slope;
    int mode;
};

constexpr double kOmega = 1e9;

const KindUnderTest kResistor = {total_resistance, [](double R, double V) { return cplx(-V / (R * R)); }, 0x1};
const KindUnderTest kCapacitor = {effective_capacitance, [](double, double V) { return cplx(0, kOmega * V); },
                                  0x20};

// The parameter a case changes: one of the card's (instance -1) or one an
// instance gives.
struct Change {
    int instance;
    int id;
};

double &parameter_of(Layout &layout, Change change)
{
    return change.instance < 0 ? layout.model.at(change.id)
                               : layout.devices[(size_t)change.instance].given.at(change.id);
}

// d(value of instance k)/d(parameter) by a central difference.
double central_difference(const KindUnderTest &kind, Layout layout, Change change, size_t k)
{
    double &x = parameter_of(layout, change);
    double x0 = x, h = x0 != 0 ? 1e-5 * std::fabs(x0) : 1e-9;
    x = x0 + h;
    double up = kind.value(layout, layout.devices[k]);
    x = x0 - h;
    double down = kind.value(layout, layout.devices[k]);
    return (up - down) / (2 * h);
}

std::vector<TestParam> assignments(const std::map<int, double> &values)
{
    std::vector<TestParam> params;
    for (const auto &[id, x] : values)
        params.push_back(real(id, std::to_string(id).c_str(), x));
    return params;
}

// Builds the layout, sets the node voltages as the DC and AC solutions, and
// checks every change: the dI_dParam entry with a derivative value d must add
// −d·(∂I/∂value)·(∂value/∂parameter) to the row of each instance's node.
void check_changes(const KindUnderTest &kind, const Layout &layout, const std::vector<Change> &changes)
{
    struct KeptServices {
        DeviceServices kept = gDeviceServices;
        ~KeptServices() { gDeviceServices = kept; }
    } kept;
    gDeviceServices.id_view = fake_id_view;
    DeviceCircuit c((int)layout.devices.size());
    ModelKnot *model = c.add_model(layout.model_kind, "card", assignments(layout.model));
    ASSERT_NE(model, nullptr) << c.error();
    std::vector<InstKnot *> instances;
    for (const Device &device : layout.devices) {
        instances.push_back(c.add(device.kind, device.path, {device.node, 0}, assignments(device.given),
                                  device.kind == layout.model_kind ? model : nullptr));
        ASSERT_NE(instances.back(), nullptr) << device.path << ": " << c.error();
    }
    c.set_up();
    c.load_ac(kOmega);
    std::vector<ComplexPair> ac_solution(c.ac_rhs.size(), ComplexPair{0, 0});
    for (const Device &device : layout.devices) {
        c.solution[(size_t)device.node] = device.voltage;
        ac_solution[(size_t)device.node] = {device.voltage, 0};
    }
    c.data().AC_Solution = ac_solution.data();
    auto entry = layout.model_kind->analysisTable->dI_dParam;
    const double d = 0.5;
    for (const Change &change : changes) {
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        std::fill(c.ac_rhs.begin(), c.ac_rhs.end(), ComplexPair{0, 0});
        InstKnot *owner = change.instance < 0 ? nullptr : instances[(size_t)change.instance];
        FakeId id{{owner, model, change.id, 0, nullptr}};
        ip_pvalue derivative{};
        derivative.type = SYM_REAL;
        derivative.value.r = d;
        ASSERT_EQ(entry(reinterpret_cast<ceh_id *>(&id), kind.mode, &derivative), 0);
        for (size_t k = 0; k < layout.devices.size(); ++k) {
            const Device &device = layout.devices[k];
            double value = kind.value(layout, device);
            cplx want = -d * kind.current_slope(value, device.voltage) * central_difference(kind, layout, change, k);
            size_t row = (size_t)device.node;
            cplx got = kind.mode & 0x1 ? cplx(c.rhs[row]) : cplx(c.ac_rhs[row].re, c.ac_rhs[row].im);
            double tolerance = 1e-6 * std::abs(want) + 1e-15;
            EXPECT_NEAR(got.real(), want.real(), tolerance)
                << "parameter " << change.id << " of " << (owner ? owner->path : "the card") << " at " << device.path;
            EXPECT_NEAR(got.imag(), want.imag(), tolerance)
                << "parameter " << change.id << " of " << (owner ? owner->path : "the card") << " at " << device.path;
        }
    }
    // A mode that is neither DC nor small-signal AC is refused for a card too.
    FakeId card{{nullptr, model, 1001, 0, nullptr}};
    ip_pvalue one{};
    one.type = SYM_REAL;
    one.value.r = 1;
    EXPECT_EQ(entry(reinterpret_cast<ceh_id *>(&card), 0x24, &one), 5);
    c.data().AC_Solution = nullptr;
}

// Every model parameter that has a derivative, as changes of the card.
std::vector<Change> card_changes(std::vector<int> ids)
{
    std::vector<Change> changes;
    for (int id : ids)
        changes.push_back({-1, id});
    return changes;
}

TEST(ResistorSensitivity, InstanceAndModelParametersMatchTheClosedForm)
{
    // R1 and R2 share the card: R1 takes everything from it, R2 gives R,
    // TC1, Length and Tnom itself (the card's values do not reach it). R3
    // gives Width 0, so it has no sheet part; R4 is a plain resistor.
    Layout layout{&gResistorWithModelDescriptor,
                  {{1001, 50},
                   {1002, 100},
                   {1003, 10e-6},
                   {1004, 2e-6},
                   {1005, 0.2e-6},
                   {1006, 3e-3},
                   {1007, 2e-5},
                   {1008, 20}},
                  {{&gResistorWithModelDescriptor, "R1", 1, 0.7, {{2, 80}}},
                   {&gResistorWithModelDescriptor, "R2", 2, 1.3, {{1, 30}, {2, 60}, {3, 35}, {4, 1e-3}, {7, 4e-6}}},
                   {&gResistorWithModelDescriptor, "R3", 3, 2.0, {{8, 0}, {2, 45}}},
                   {&gResistorDescriptor, "R4", 4, -0.4, {{1, 1000}, {2, 100}, {3, 27}, {4, -2e-3}, {5, 4e-6}}}}};
    std::vector<Change> changes = card_changes({1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008});
    std::vector<Change> own = {{0, 2}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 7}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}};
    changes.insert(changes.end(), own.begin(), own.end());
    check_changes(kResistor, layout, changes);
}

TEST(CapacitorSensitivity, InstanceAndModelParametersMatchTheClosedForm)
{
    // C1 and C2 share the card: C1 takes everything from it at 45 K above
    // Tnom, C2 gives C, Tnom, TC2 and Width. C3 gives Width 0 (no area
    // part); C4 gives TC1 = TC2 = 0, so it is not scaled at all; C5 is a
    // plain capacitor with both coefficients.
    Layout layout{&gCapacitorModelDescriptor,
                  {{1001, 1e-12},
                   {1002, 1e-3},
                   {1003, 1e-9},
                   {1004, 20e-6},
                   {1005, 10e-6},
                   {1006, 1e-6},
                   {1007, 2e-3},
                   {1008, 1e-5},
                   {1009, 25},
                   {1010, 0}},
                  {{&gCapacitorModelDescriptor, "C1", 1, 0.8, {{2, 70}}},
                   {&gCapacitorModelDescriptor, "C2", 2, 1.5, {{1, 2e-12}, {2, 50}, {3, 30}, {5, 3e-5}, {7, 5e-6}}},
                   {&gCapacitorModelDescriptor, "C3", 3, 2.0, {{7, 0}, {2, 40}}},
                   {&gCapacitorModelDescriptor, "C4", 4, 1.0, {{2, 60}, {4, 0}, {5, 0}, {6, 8e-6}}},
                   {&gCapacitorDescriptor, "C5", 5, -0.6, {{1, 3e-12}, {2, 100}, {3, 27}, {4, 1e-3}, {5, 2e-6}}}}};
    std::vector<Change> changes = card_changes({1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009});
    std::vector<Change> own = {{0, 2}, {1, 1}, {1, 2}, {1, 3}, {1, 5}, {1, 7}, {3, 2}, {3, 4},
                               {3, 5}, {3, 6}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5}};
    changes.insert(changes.end(), own.begin(), own.end());
    check_changes(kCapacitor, layout, changes);
}

} // namespace
