// The AC load replayed from the program of linear stamps: at every frequency
// the factored matrix and the solution are the very numbers of the kinds' own
// loads (the plain path is the oracle), record values changed between points
// are taken up, a kind that cannot hand its stamps over loads itself in its
// turn, and the solution of a divider is its closed form.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <utility>
#include <vector>

#include "../devices/device_fixture.h"
#include "admin/device_calls.h"
#include "analyses/ac/ac.h"
#include "devices/network/netdevices.h"
#include "sparse/sparse.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// One point on the compiled path with stamps in the slots: clear, load (by
// the kinds or through the program), factor, solve.
std::vector<ComplexPair> solve_point(DeviceCircuit &c, double omega, bool replay)
{
    c.data().OmegaList[0] = omega;
    SparseMatrix *m = c.data().Matrix;
    spClear(m);
    std::fill(c.ac_rhs.begin(), c.ac_rhs.end(), ComplexPair{0, 0});
    EXPECT_EQ(replay ? ac_device_loads() : call_ac_loads(), 0);
    EXPECT_EQ(spFactor(m), spOKAY);
    std::vector<ComplexPair> x(c.ac_rhs.size());
    spSolve(m, reinterpret_cast<double *>(c.ac_rhs.data()), reinterpret_cast<double *>(x.data()));
    return x;
}

bool same_bits(const std::vector<ComplexPair> &a, const std::vector<ComplexPair> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(ComplexPair)) == 0;
}

// A lossy LC ladder driven through 50 ohm: sections of series R and L into a
// shunt C, a current source at its far end; `tiny` puts a resistor below the
// smallest nodal resistance (a branch unknown of its own) in the last section.
void build_ladder(DeviceCircuit &c, int sections, bool tiny)
{
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 0), real(2, "Vac", 1)});
    c.add(&gResistorDescriptor, "RS", {1, 2}, {real(1, "R", 50)});
    int node = 2;
    for (int k = 0; k < sections; ++k) {
        int middle = node + 1, next = node + 2;
        double r = tiny && k == sections - 1 ? 1e-3 : 0.5 + 0.1 * k;
        c.add(&gResistorDescriptor, "R", {node, middle}, {real(1, "R", r)});
        c.add(&gInductorDescriptor, "L", {middle, next}, {real(1, "L", 10e-9 * (1 + 0.3 * k))});
        c.add(&gCapacitorDescriptor, "C", {next, 0}, {real(1, "C", 4e-12 * (1 + 0.2 * k))});
        node = next;
    }
    c.add(&gResistorDescriptor, "RL", {node, 0}, {real(1, "R", 50)});
    c.add(&gCurrentSourceDescriptor, "I1", {node, 0}, {real(1, "Idc", 0), real(2, "Iac", 1e-3)});
    ASSERT_EQ(c.error(), "");
}

// Sets the circuit up, orders its matrix once (which compiles the structure
// the slots live in) and promises that loads follow clears, as a sweep does.
void order_once(DeviceCircuit &c)
{
    c.set_up();
    SparseMatrix *m = c.data().Matrix;
    spSetLoadsFollowClears(m, 1);
    c.load_ac(kTwoPi * 1e6);
    ASSERT_EQ(spOrderAndFactor(m, nullptr, 0.0, 0.0, 1), spOKAY);
}

// Runs both paths over a sweep of one circuit; the program is made once.
void expect_same_numbers(DeviceCircuit &c)
{
    order_once(c);
    SparseMatrix *m = c.data().Matrix;
    AcLinearLoadScope scope;
    long before = ac_replayed_loads();
    for (int k = 0; k < 12; ++k) {
        double omega = kTwoPi * (1e6 + 9e6 * k);
        std::vector<ComplexPair> own = solve_point(c, omega, false);
        std::vector<ComplexPair> replayed = solve_point(c, omega, true);
        EXPECT_TRUE(same_bits(own, replayed)) << "point " << k;
    }
    EXPECT_EQ(ac_replayed_loads() - before, 12);
    EXPECT_GT(m->SlotLoadsTaken, 0);
}

} // namespace

TEST(AcLinearLoads, LadderSolvesToTheNumbersOfTheKindsOwnLoads)
{
    DeviceCircuit c(2 + 2 * 6);
    build_ladder(c, 6, false);
    expect_same_numbers(c);
}

// A resistor in branch form writes its element through its own pointer: the
// resistors load themselves between the replayed kinds around them.
TEST(AcLinearLoads, KindThatCannotHandItsStampsOverLoadsItselfInItsTurn)
{
    DeviceCircuit c(2 + 2 * 4);
    build_ladder(c, 4, true);
    expect_same_numbers(c);
}

// An addition that is not times omega (a conductance) is read from its
// record at every point as well: a series resistance of a ladder changed
// between two points at the same frequency is in the next point, bit for bit
// as in the kinds' own loads, and moves the solution; the point after it
// keeps those numbers, and the old value brings the old numbers back.
TEST(AcLinearLoads, ConductanceChangedBetweenPointsIsTakenUp)
{
    DeviceCircuit c(2 + 2 * 6);
    build_ladder(c, 6, false);
    order_once(c);
    AcLinearLoadScope scope;
    double omega = kTwoPi * 3e8;
    std::vector<ComplexPair> first = solve_point(c, omega, true);
    EXPECT_TRUE(same_bits(first, solve_point(c, omega, false)));
    // Instances are listed newest first: the load, then the last section's series resistor.
    InstKnot *series = c.anchor(&gResistorDescriptor)->first_instance->next;
    ASSERT_NE(series, nullptr);
    // The record begins with the value in branch form, then the conductance stamped.
    double &conductance = static_cast<double *>(series->instance_data)[1];
    conductance *= 0.25;
    std::vector<ComplexPair> second = solve_point(c, omega, true);
    EXPECT_TRUE(same_bits(second, solve_point(c, omega, false)));
    EXPECT_FALSE(same_bits(first, second));
    EXPECT_TRUE(same_bits(second, solve_point(c, omega, true)));
    conductance *= 4.0;
    EXPECT_TRUE(same_bits(solve_point(c, omega, true), first));
}

// The records are read at every point: a capacitance changed between two
// points is in the next one, as in the kinds' own load, and the divider
// 50 ohm into 1/(j w C) gives its closed form.
TEST(AcLinearLoads, ValueChangedBetweenPointsIsTakenUp)
{
    DeviceCircuit c(2);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 0), real(2, "Vac", 1)});
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 50)});
    InstKnot *cap = c.add(&gCapacitorDescriptor, "C1", {2, 0}, {real(1, "C", 4e-12)});
    ASSERT_NE(cap, nullptr) << c.error();
    order_once(c);
    AcLinearLoadScope scope;
    double omega = kTwoPi * 1e9;
    std::vector<ComplexPair> first = solve_point(c, omega, true);
    // The record begins with C, the model's term and C_eff, the value stamped.
    static_cast<double *>(cap->instance_data)[2] = 1e-12;
    std::vector<ComplexPair> second = solve_point(c, omega, true);
    EXPECT_TRUE(same_bits(second, solve_point(c, omega, false)));
    for (auto [x, C] : {std::pair{first, 4e-12}, std::pair{second, 1e-12}}) {
        std::complex<double> expected = 1.0 / std::complex<double>(1.0, omega * 50 * C);
        EXPECT_NEAR(std::abs(std::complex<double>(x[2].re, x[2].im) - expected), 0.0, 1e-12) << C;
    }
}

// The conductances and branch ones that open a position's additions are
// summed once and kept while their sources hold the same bits: a sweep of
// the series resistances around the AC sweeps (every series resistor
// altered before each sweep, back to its first value in the last one) gives
// at every point the numbers of the kinds' own loads, and an altered sweep
// moves the solution.
TEST(AcLinearLoads, ResistancesAlteredBetweenSweepsAreTakenUpAtEveryPoint)
{
    DeviceCircuit c(2 + 2 * 5);
    build_ladder(c, 5, false);
    order_once(c);
    AcLinearLoadScope scope;
    std::vector<double *> conductances;
    for (InstKnot *i = c.anchor(&gResistorDescriptor)->first_instance; i; i = i->next)
        conductances.push_back(&static_cast<double *>(i->instance_data)[1]);
    std::vector<double> first_values;
    for (double *g : conductances)
        first_values.push_back(*g);
    const double scales[] = {1.0, 0.5, 3.0, 1.0};
    std::vector<ComplexPair> first_sweep_end, altered_sweep_end;
    for (int sweep = 0; sweep < 4; ++sweep) {
        for (size_t j = 0; j < conductances.size(); ++j)
            *conductances[j] = first_values[j] * scales[sweep];
        for (int k = 0; k < 5; ++k) {
            double omega = kTwoPi * (1e6 + 2e7 * k);
            std::vector<ComplexPair> replayed = solve_point(c, omega, true);
            EXPECT_TRUE(same_bits(replayed, solve_point(c, omega, false))) << "sweep " << sweep << " point " << k;
            if (k == 4 && sweep == 0)
                first_sweep_end = replayed;
            if (k == 4 && sweep == 1)
                altered_sweep_end = replayed;
            if (k == 4 && sweep == 3) {
                EXPECT_TRUE(same_bits(replayed, first_sweep_end));
            }
        }
    }
    EXPECT_FALSE(same_bits(first_sweep_end, altered_sweep_end));
}
