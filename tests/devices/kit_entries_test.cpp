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
#include "devices/network/netdevices.h"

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
};

std::vector<StampCase> stamp_cases(double omega)
{
    const double R = 470, C = 2.2e-9, Rb = 1e-3;
    const double g = 1 / R, b = omega * C;
    return {
        {"nodal resistor", &gResistorDescriptor, {real(1, "R", R)},
         {{1, 1, g}, {2, 2, g}, {1, 2, -g}, {2, 1, -g}}},
        {"branch-form resistor", &gResistorDescriptor, {real(1, "R", Rb)},
         {{1, 3, 1.0}, {3, 1, 1.0}, {2, 3, -1.0}, {3, 2, -1.0}, {3, 3, -Rb}}},
        {"capacitor", &gCapacitorDescriptor, {real(1, "C", C)},
         {{1, 1, cplx(0, b)}, {2, 2, cplx(0, b)}, {1, 2, cplx(0, -b)}, {2, 1, cplx(0, -b)}}},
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
        if (t.expected.size() == 5) {
            // The branch diagonal is an element of its own: the replay
            // cannot take it, and the kind loads itself.
            EXPECT_EQ(status, 1) << t.name;
            continue;
        }
        ASSERT_EQ(status, 0) << t.name;
        ASSERT_EQ(sink.stamps.size(), 1u) << t.name;
        auto [row, col, value] = t.expected[0];
        EXPECT_TRUE(same_bits(sink.stamps[0].re, value.real())) << t.name;
        EXPECT_TRUE(same_bits(sink.stamps[0].im, value.imag())) << t.name;
        EXPECT_EQ(sink.stamps[0].t->Plus1, spGetElement(c.data().Matrix, row, col)) << t.name;
    }
}

// The shared noise entry of the resistor against its hand-written form:
// 4kT/R between p and n through Z_p - Z_n, or 4kT R in the branch row
// through Z_b; a zero-ohm resistor still counts, with density 0, and noise
// switched off adds nothing.
TEST(KitEntries, ResistorNoiseIsTheHandWrittenSource)
{
    const double T = 300;
    struct Case {
        const char *name;
        double R;
        int noise;
        double density;
        int plus, minus;
    } cases[] = {
        {"nodal", 470, 1, kBoltzmann4 * T / 470, 1, 2},
        {"branch form", 1e-3, 1, kBoltzmann4 * T * 1e-3, 3, 0},
        {"zero ohms", 0, 1, 0, 3, 0},
        {"noise off", 470, 0, 0, 0, 0},
    };
    for (const Case &t : cases) {
        DeviceCircuit c(2);
        c.data().Temp = T;
        ASSERT_NE(c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", t.R), integer(6, "Noise", t.noise)}),
                  nullptr)
            << t.name;
        c.set_up();
        ComplexPair z0[4] = {{0, 0}, {0.3, -0.7}, {-1.1, 0.2}, {2.5, 0.9}};
        ComplexPair z1[4] = {{0, 0}, {1.3, 0.4}, {0.6, -2.2}, {-0.8, 1.7}};
        ComplexPair *transfer[2] = {z0, z1};
        ComplexPair row0[2] = {}, row1[2] = {};
        ComplexPair *correlation[2] = {row0, row1};
        c.linear_noise(&gResistorDescriptor, transfer, correlation, 2);
        ComplexPair want0[2] = {}, want1[2] = {};
        ComplexPair *expected[2] = {want0, want1};
        if (t.noise)
            add_noise_pairs(
                transfer, expected, 2, t.density,
                [&](const ComplexPair *z) { return t.minus ? entry(z, t.plus) - entry(z, t.minus) : entry(z, t.plus); },
                "R1", "R");
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 2; ++k) {
                EXPECT_TRUE(same_bits(correlation[i][k].re, expected[i][k].re)) << t.name << i << k;
                EXPECT_TRUE(same_bits(correlation[i][k].im, expected[i][k].im)) << t.name << i << k;
            }
    }
}

} // namespace
