// The kit's shared entries against the stamps the kinds wrote by hand before
// they took them: the same numbers to the bit. A conductance is 1/R, a
// susceptance omega·C, a branch-form resistor the ones of its row and -R on
// its diagonal; the noise of a resistor is 4kT/R between its terminals, or
// 4kT R in its branch row.
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "device_fixture.h"
#include "devices/device_support.h"
#include "devices/devices.h"
#include "devices/freq_plan.h"
#include "devices/network/netdevices.h"
#include "devices/nonlinear_support.h"
#include "tran/tran.h"

using namespace devices;

namespace {

// The stamps an AC_LinearStamps entry hands the replaying analysis, each
// term evaluated at omega as the replay evaluates it.
struct RecordingSink : AcLinearSink {
    double omega = 0;
    struct Stamp {
        const ElementTemplate *t;
        double re, im;
    };
    std::vector<Stamp> stamps;
    bool stamp(const ElementTemplate &t, const AcTerm &re, const AcTerm &im) override
    {
        stamps.push_back({&t, re.source ? ac_term_value(re, omega) : 0.0, im.source ? ac_term_value(im, omega) : 0.0});
        return true;
    }
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct StampCase {
    const char *name;
    DeviceDescriptor *kind;
    std::vector<TestParam> params;
    // The hand-written stamps: (row, col) -> value, on nodes 1 and 2 and the
    // first branch row 3.
    std::vector<std::tuple<int, int, cplx>> expected;
    // The values handed to the replay, one per stamp; none when the kind
    // cannot be replayed and loads itself.
    std::vector<cplx> replayed;
};

std::vector<StampCase> stamp_cases(double omega)
{
    const double R = 470, C = 2.2e-9, Rb = 1e-3, L = 3.3e-6, RL = 0.25;
    const double g = 1 / R, b = omega * C;
    const cplx z(-RL, -(omega * L));
    return {
        {"nodal resistor", &gResistorDescriptor, {real(1, "R", R)},
         {{1, 1, g}, {2, 2, g}, {1, 2, -g}, {2, 1, -g}}, {g}},
        {"branch-form resistor", &gResistorDescriptor, {real(1, "R", Rb)},
         {{1, 3, 1.0}, {3, 1, 1.0}, {2, 3, -1.0}, {3, 2, -1.0}, {3, 3, -Rb}}, {}},
        {"capacitor", &gCapacitorDescriptor, {real(1, "C", C)},
         {{1, 1, cplx(0, b)}, {2, 2, cplx(0, b)}, {1, 2, cplx(0, -b)}, {2, 1, cplx(0, -b)}}, {cplx(0, b)}},
        {"inductor", &gInductorDescriptor, {real(1, "L", L), real(2, "R", RL)},
         {{1, 3, 1.0}, {3, 1, 1.0}, {2, 3, -1.0}, {3, 2, -1.0}, {3, 3, z}}, {1.0, z}},
    };
}

// AC_Load from the stamps puts the hand-written values in the matrix, bit
// for bit, and AC_LinearStamps hands the replay the same numbers.
TEST(KitEntries, AcStampsAreTheHandWrittenOnes)
{
    const double omega = 2 * M_PI * 3.7e6;
    for (StampCase &t : stamp_cases(omega)) {
        DeviceCircuit c(2);
        ASSERT_NE(c.add(t.kind, "X1", {1, 2}, t.params), nullptr) << t.name << c.error();
        c.set_up();
        c.load_ac(omega);
        for (auto [row, col, value] : t.expected) {
            EXPECT_TRUE(same_bits(c.at(row, col).real(), value.real())) << t.name << " " << row << "," << col;
            EXPECT_TRUE(same_bits(c.at(row, col).imag(), value.imag())) << t.name << " " << row << "," << col;
        }
        RecordingSink sink;
        sink.omega = omega;
        int status = t.kind->analysisTable->AC_LinearStamps(c.anchor(t.kind), &sink);
        // A branch diagonal written through its own element cannot be
        // replayed: the kind then loads itself.
        ASSERT_EQ(status, t.replayed.empty() ? 1 : 0) << t.name;
        if (t.replayed.empty())
            continue;
        ASSERT_EQ(sink.stamps.size(), t.replayed.size()) << t.name;
        for (size_t k = 0; k < t.replayed.size(); ++k) {
            EXPECT_TRUE(same_bits(sink.stamps[k].re, t.replayed[k].real())) << t.name << k;
            EXPECT_TRUE(same_bits(sink.stamps[k].im, t.replayed[k].imag())) << t.name << k;
        }
    }
}

// The shared noise entries against the hand-written forms: a resistor's
// 4kT/R between p and n through Z_p - Z_n, or 4kT R in its branch row through
// Z_b; a zero-ohm resistor still counts, with density 0. An inductor's series
// R gives 4kT R in its branch row, and none without R; the sources' noise is
// V_Noise² in the branch row and I_Noise² from sink to source. Noise switched
// off adds nothing.
TEST(KitEntries, NoiseIsTheHandWrittenSource)
{
    const double T = 300;
    struct Case {
        const char *name;
        DeviceDescriptor *kind;
        std::vector<TestParam> params;
        bool noisy;
        double density;
        int plus, minus;
    } cases[] = {
        {"nodal resistor", &gResistorDescriptor, {real(1, "R", 470)}, true, kBoltzmann4 * T / 470, 1, 2},
        {"branch-form resistor", &gResistorDescriptor, {real(1, "R", 1e-3)}, true, kBoltzmann4 * T * 1e-3, 3, 0},
        {"zero-ohm resistor", &gResistorDescriptor, {real(1, "R", 0)}, true, 0, 3, 0},
        {"quiet resistor", &gResistorDescriptor, {real(1, "R", 470), integer(6, "Noise", 0)}, false, 0, 0, 0},
        {"inductor", &gInductorDescriptor, {real(1, "L", 1e-6), real(2, "R", 0.25)}, true, kBoltzmann4 * T * 0.25, 3,
         0},
        {"lossless inductor", &gInductorDescriptor, {real(1, "L", 1e-6)}, false, 0, 0, 0},
        // A source's noise is its own value squared, recorded even when 0.
        {"voltage source", &gVoltageSourceDescriptor, {real(1, "Vdc", 1), real(8, "V_Noise", 2e-9)}, true, 2e-9 * 2e-9, 3,
         0},
        {"current source", &gCurrentSourceDescriptor, {real(1, "Idc", 1), real(8, "I_Noise", 3e-12)}, true, 3e-12 * 3e-12, 2,
         1},
    };
    for (Case &t : cases) {
        DeviceCircuit c(2);
        c.data().Temp = T;
        ASSERT_NE(c.add(t.kind, "X1", {1, 2}, t.params), nullptr) << t.name << c.error();
        c.set_up();
        ComplexPair z0[4] = {{0, 0}, {0.3, -0.7}, {-1.1, 0.2}, {2.5, 0.9}};
        ComplexPair z1[4] = {{0, 0}, {1.3, 0.4}, {0.6, -2.2}, {-0.8, 1.7}};
        ComplexPair *transfer[2] = {z0, z1};
        ComplexPair row0[2] = {}, row1[2] = {};
        ComplexPair *correlation[2] = {row0, row1};
        c.linear_noise(t.kind, transfer, correlation, 2);
        ComplexPair want0[2] = {}, want1[2] = {};
        ComplexPair *expected[2] = {want0, want1};
        if (t.noisy)
            add_noise_pairs(
                transfer, expected, 2, t.density,
                [&](const ComplexPair *z) { return t.minus ? entry(z, t.plus) - entry(z, t.minus) : entry(z, t.plus); },
                "X1", t.kind->name);
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 2; ++k) {
                EXPECT_TRUE(same_bits(correlation[i][k].re, expected[i][k].re)) << t.name << i << k;
                EXPECT_TRUE(same_bits(correlation[i][k].im, expected[i][k].im)) << t.name << i << k;
            }
    }
}

// The frequency map of a source: the budget plans (mode 1) count its states,
// one per listed frequency; in a state plan (mode 2) a source of one listed
// frequency runs at it and one without a list converts none; the other plans
// run its rows at the frequency it drives (fixed), or leave them one open
// class when it drives none. Row 0 (ground) is passed over.
TEST(KitEntries, SourceFrequencyMapCountsStatesAndFixesWhatItDrives)
{
    const double listed[1] = {2e6};
    struct Case {
        const char *name;
        int mode;
        SourceFrequencies frequencies;
        int states;   // state_count after a mode-1 plan
        double fixed; // the frequency both rows are fixed at; 0 when they stay one open class
    } cases[] = {
        {"budget count", 1, {listed, 1, false, 0}, 1, 0},
        {"state of the list", 2, {listed, 1, false, 0}, 0, 2e6},
        {"state without a list", 2, {nullptr, 0, true, 5e6}, 0, 0},
        {"driving", 0, {nullptr, 0, true, 5e6}, 0, 5e6},
        {"not driving", 0, {listed, 1, false, 5e6}, 0, 0},
    };
    for (const Case &t : cases) {
        FreqPlan plan;
        ffpReInitFreqPlan(&plan, 4);
        plan.mode = t.mode;
        const SharedRows rows{{1, 0, 3}, 3};
        map_source_rows(nullptr, rows, t.frequencies, &plan);
        if (t.mode == 1) {
            EXPECT_EQ(plan.state_count, t.states) << t.name;
            EXPECT_EQ(plan.FreqIndxAtNode[1], 0) << t.name;
            continue;
        }
        for (int row : {1, 3}) {
            if (t.fixed != 0) {
                EXPECT_EQ(plan.FreqIndxAtNode[row], -1) << t.name << row;
                EXPECT_EQ(plan.freq[row], t.fixed) << t.name << row;
            } else {
                EXPECT_EQ(plan.FreqIndxAtNode[row], 1) << t.name << row;
            }
        }
        EXPECT_EQ(plan.FreqIndxAtNode[2], 0) << t.name;
    }
}

// The sources and the port take that map with their own frequencies: a
// source with a small-signal value drives its terminals (and a voltage
// source its branch row) at the analysis frequency, one without converts
// none.
TEST(KitEntries, SourcesMapTheirRowsAtTheAnalysisFrequency)
{
    const double omega = 2 * M_PI * 1e6;
    struct Case {
        const char *name;
        DeviceDescriptor *kind;
        std::vector<TestParam> params;
        bool drives;
    } cases[] = {
        {"V with Vac", &gVoltageSourceDescriptor, {real(1, "Vdc", 1), real(2, "Vac", 1)}, true},
        {"V without", &gVoltageSourceDescriptor, {real(1, "Vdc", 1)}, false},
        {"I with Iac", &gCurrentSourceDescriptor, {real(1, "Idc", 1), real(2, "Iac", 1)}, true},
        {"I without", &gCurrentSourceDescriptor, {real(1, "Idc", 1)}, false},
    };
    for (const Case &t : cases) {
        DeviceCircuit c(2);
        InstKnot *source = c.add(t.kind, "S1", {1, 2}, t.params);
        ASSERT_NE(source, nullptr) << t.name << c.error();
        c.set_up();
        c.load_ac(omega);
        FreqPlan plan;
        ffpReInitFreqPlan(&plan, (int)c.rhs.size());
        t.kind->analysisTable->FreqPlanTable->FreqMap(source, &plan);
        for (int node : {1, 2}) {
            if (t.drives) {
                EXPECT_EQ(plan.FreqIndxAtNode[node], -1) << t.name << node;
                EXPECT_EQ(plan.freq[node], omega) << t.name << node;
            } else {
                EXPECT_EQ(plan.FreqIndxAtNode[node], 1) << t.name << node;
            }
        }
    }
}

// The sources' and the port's DC and transient loads, walked by the kit from
// their rows and values, against the hand-written stamps: V1 (Vdc, V_Tran)
// from node 1 to node 2 closes branch row 4 with v1 - v2 = level (Vdc +
// V_Tran), its current x4 leaving node 1 for node 2; I1 drives level Idc out
// of node 2 into node 3; the port P1 on node 3 is 1/R beside the current
// (v3 - level Vdc)/R leaving node 3 (the transient's start takes Vdc whole).
// The values are chosen so that every sum rounds.
TEST(KitEntries, SourceAndPortLoadsAreTheHandWrittenOnes)
{
    const double Vdc = 1.3, Vtran = 0.7, Idc = 3.1e-3, Pdc = 0.45, R = 47, level = 0.6;
    const double x1 = 0.9, x2 = -0.35, x3 = 0.123, x4 = 2.2e-3;
    for (const bool transient : {false, true}) {
        DeviceCircuit c(3);
        c.source_level = level;
        ASSERT_NE(c.add(&gVoltageSourceDescriptor, "V1", {1, 2}, {real(1, "Vdc", Vdc), real(12, "V_Tran", Vtran)}),
                  nullptr)
            << c.error();
        ASSERT_NE(c.add(&gCurrentSourceDescriptor, "I1", {2, 3}, {real(1, "Idc", Idc)}), nullptr) << c.error();
        ASSERT_NE(c.add(&gPortDescriptor, "P1", {3, 0}, {integer(16, "Num", 1), real(1, "Vdc", Pdc), real(14, "Z", R)}),
                  nullptr)
            << c.error();
        c.set_up();
        ASSERT_EQ(c.unknowns, 4);
        c.load_dc(); // publishes the level; the loads below start from cleared vectors
        spClear(c.data().Matrix);
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        std::fill(c.scale.begin(), c.scale.end(), 0.0);
        c.solution = {0.0, x1, x2, x3, x4};
        Tran2Data tran{};
        tran.x = c.solution.data();
        tran.rhs = c.rhs.data();
        tran.abs_rhs = c.scale.data();
        tran.time = 0; // the run's start: the sources at their time-zero values
        tran.load_matrix = 1;
        for (DeviceDescriptor *kind : {&gVoltageSourceDescriptor, &gCurrentSourceDescriptor, &gPortDescriptor}) {
            CktDevDescriptor *table = kind->analysisTable;
            auto *tran_table = static_cast<TranDescriptor *>(table->TransientTable);
            if (transient)
                ASSERT_EQ(tran_table->Load(c.anchor(kind), &tran), 0) << kind->name;
            else
                ASSERT_EQ(table->DC_Load(c.anchor(kind), 1), 0) << kind->name;
        }
        // The hand-written stamps, in the order they were added.
        std::vector<double> r(5, 0.0), m(5, 0.0);
        r[1] -= x4, r[2] += x4, m[1] += std::fabs(x4), m[2] += std::fabs(x4);
        const double v_value = transient ? level * (Vdc + Vtran) : level * Vdc;
        r[4] += v_value - x1 + x2, m[4] += std::fabs(x1) + std::fabs(x2);
        const double I = level * Idc;
        r[3] += I, r[2] -= I, m[3] += std::fabs(I), m[2] += std::fabs(I);
        const double Ip = transient ? (x3 - 0 - Pdc) / R : (x3 - 0 - level * Pdc) / R;
        r[3] -= Ip, m[3] += std::fabs(Ip);
        for (int row = 1; row <= 4; ++row) {
            EXPECT_TRUE(same_bits(c.rhs[(size_t)row], r[(size_t)row])) << transient << " rhs " << row;
            EXPECT_TRUE(same_bits(c.scale[(size_t)row], m[(size_t)row])) << transient << " scale " << row;
        }
        for (auto [row, col, value] : std::vector<std::tuple<int, int, double>>{
                 {1, 4, 1.0}, {4, 1, 1.0}, {2, 4, -1.0}, {4, 2, -1.0}, {3, 3, 1 / R}})
            EXPECT_TRUE(same_bits(c.at(row, col).real(), value)) << transient << " " << row << "," << col;
    }
}

// The thermal noise of a series R-L branch (the table diode's series
// branch) seen as a current between its ends: the resistor's noise voltage
// 4kT R through the branch admittance, 4kT R |1/(R + jwL)|^2 =
// 4kT Re 1/(R + jwL). At wL = R that is half the resistor's 4kT/R; without
// an inductance or at DC the resistor's own.
TEST(KitSeriesNoise, DensityIsTheResistorsNoiseThroughTheInductance)
{
    const double kT4 = 4 * 1.380649e-23 * 290;
    struct Case {
        double R, L, w, expected;
    } cases[] = {
        {50, 0, 2 * M_PI * 1e9, kT4 / 50},
        {50, 50 / (2 * M_PI * 1e9), 2 * M_PI * 1e9, kT4 / 100},
        {1e-4, 1e-9, 0, kT4 / 1e-4},
        {1000, 1e-6, 3e9, kT4 * 1000 / (1000 * 1000 + 3e9 * 1e-6 * 3e9 * 1e-6)},
    };
    for (const Case &c : cases) {
        const double density = nonlinear::series_rl_density(kT4, {1 / c.R, c.L}, c.w);
        EXPECT_NEAR(density, c.expected, 1e-13 * c.expected) << c.R << " " << c.L << " " << c.w;
        EXPECT_NEAR(density, kT4 * (1.0 / cplx(c.R, c.w * c.L)).real(), 1e-13 * c.expected);
    }
}

// Flicker noise Kf I^Af / f^Bf and burst noise Kb I^Ab / (1 + (f/Fb)^2) of
// a mean current I. With I = 2 mA, Kf = 1e-15, Kb = 1e-18 and Af = Ab = 1:
// the flicker weight is 2e-18 and the burst weight 2e-21, the burst noise
// half of it at its corner Fb and 1/(1 + 100^2) of it at 100 Fb; a
// frequency of 0 takes the burst noise alone (no flicker pole).
TEST(KitLowFrequencyNoise, FlickerAndBurstOfTheMeanCurrent)
{
    const nonlinear::Flicker flicker{1e-15, 1.0, 1.0};
    const nonlinear::Burst burst{1e-18, 1.0, 1e4};
    const nonlinear::LowFrequency low(flicker, burst, 2e-3);
    EXPECT_TRUE(low.any());
    struct Case {
        double f, expected;
    } cases[] = {
        {0.0, 2e-21},
        {1e4, 2e-21 / 2 + 2e-18 / 1e4},
        {1e2, 2e-21 / (1 + 1e-4) + 2e-18 / 1e2},
        {1e6, 2e-21 / (1 + 1e4) + 2e-18 / 1e6},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(low.at(c.f), c.expected, 1e-13 * c.expected) << c.f;
    // Bf = 2: the flicker noise falls as 1/f^2.
    const nonlinear::LowFrequency steep({1e-15, 1.0, 2.0}, {0.0, 1.0, 1e4}, 2e-3);
    EXPECT_NEAR(steep.at(1e3), 2e-18 / 1e6, 1e-13 * 2e-24);
    // No flicker law and no burst noise: nothing to add.
    EXPECT_FALSE(nonlinear::LowFrequency({0.0, 1.0, 1.0}, {0.0, 1.0, 1e4}, 2e-3).any());
    // Af = 2 squares the current: 1e-15 (2e-3)^2 = 4e-21 at 1 Hz.
    EXPECT_NEAR(nonlinear::LowFrequency({1e-15, 2.0, 1.0}, {0.0, 1.0, 1e4}, 2e-3).at(1.0), 4e-21, 1e-13 * 4e-21);
}

} // namespace

// A kind's own elements loaded where templates put their load
// (ElementSlots): one pass of real adds looks their places up once and,
// for elements all had at set-up, adds without a test of each; an element
// that could not be had takes nothing.
TEST(KitEntries, ElementSlotPassesAddWhereEachAddDoes)
{
    int status = 0;
    SparseMatrix *A = spCreate(2, 0, &status);
    ASSERT_EQ(status, 0);
    StampSlots *slots = nullptr;
    SparseElement *e[4];
    for (int k = 0; k < 4; ++k)
        e[k] = take_slotted_element(A, 1 + k / 2, 1 + k % 2, &slots);
    ElementSlots<4> all;
    all.bind(slots, e);
    EXPECT_TRUE(all.present);
    SparseElement *some[4] = {e[0], nullptr, e[2], e[3]};
    ElementSlots<4> part;
    part.bind(slots, some);
    EXPECT_FALSE(part.present);
    const double v[4] = {1.5, -0.25, 3.0, 0.125};
    all.with_adds(e, [&](const auto &adds) {
        for (int k = 0; k < 4; ++k)
            adds.add(k, v[k]);
    });
    part.with_adds(some, [&](const auto &adds) {
        for (int k = 0; k < 4; ++k)
            adds.add(k, v[k]);
    });
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(e[k]->Real, k == 1 ? v[k] : 2 * v[k]) << k;
    spDestroy(A);
}
