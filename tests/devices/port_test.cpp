// The Port: power conversions, the Norton source of AC, DC with Vdc, the
// numbering of ports and the creation errors.
#include "netdevices_fixture.h"
#include "output/output.h"

namespace {

// Exercises the port from its bare power conversions up to its place in a circuit. The circuit
// tests add a port, with a resistor where a load is needed, call set_up(), and then compare matrix
// entries, right-hand sides, solutions or query answers with values worked out by hand. The
// numbering tests read the ports through the circuit's PortList instead, which
// OrderPortsAndCheckSeq() rearranges. Refused parameters are tried on a fresh circuit for each
// case, so one error cannot colour the next.
TEST(Port, PowerConversions)
{
    EXPECT_NEAR(dbm_to_linear(30), std::sqrt(2.0), 1e-12); // 1 W: amplitude √2
    EXPECT_NEAR(linear_to_dbm(std::sqrt(2.0)), 30, 1e-12);
    // The magnitude of the argument is the power and its angle is the amplitude's phase: 1 W at 90
    // degrees becomes √2 at pi/2, the angle not being halved by the square root.
    cplx a = watts_to_linear_with_phase({0, 1}, 1.0);
    EXPECT_NEAR(std::abs(a), std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(std::arg(a), M_PI / 2, 1e-15);
    EXPECT_LT(std::abs(linear_to_watts_with_phase(a) - cplx(0, 1)), 1e-15);
    // Zero power has no direction to take a phase from; the result must be exactly 0, not a NaN.
    EXPECT_EQ(watts_to_linear_with_phase(0.0, 1.0), cplx(0));
    // Here the pair is dBm and degrees, and the second argument scales the amplitude: 30 dBm gives
    // √2, times 0.5 is √2/2. Doubling it again below brings back 30 and 45.
    cplx d = dbm_to_linear_with_phase({30, 45}, 0.5);
    EXPECT_NEAR(std::abs(d), std::sqrt(2.0) / 2, 1e-12);
    cplx back = linear_to_dbm_with_phase(d * 2.0, 1.0);
    EXPECT_NEAR(back.real(), 30, 1e-12);
    EXPECT_NEAR(back.imag(), 45, 1e-12);
}

TEST(Port, OneWattIntoA_MatchedLoad)
{
    // 2/√50·√2 = 0.4 A Norton amplitude; the matched load carries 0.2 A peak.
    DeviceCircuit c(1);
    InstKnot *port = c.add(&gPortDescriptor, "P1", {1, 0}, {real(2, "Pac", 1)});
    ASSERT_NE(port, nullptr) << c.error();
    c.add(&gResistorDescriptor, "RL", {1, 0}, {real(1, "R", 50)});
    c.set_up();
    c.load_ac(1e9);
    EXPECT_NEAR(c.ac_rhs[1].re, 0.4, 1e-15);
    // Entry 0 is ground. The port's own 50 ohm beside the load makes 25 ohm, so 0.4 A gives 10 V:
    // 0.2 A peak in the load and 10² / 50 / 2 = 1 W.
    std::vector<cplx> x = DeviceCircuit::solve(c.dense(), {0.0, {c.ac_rhs[1].re, c.ac_rhs[1].im}});
    EXPECT_NEAR(std::abs(x[1]) / 50, 0.2, 1e-15);
    EXPECT_NEAR(std::norm(x[1]) / 50 / 2, 1.0, 1e-12);
    ip_pvalue answer{};
    // Parameter 2 (Pac) reads back as the power that was given, not as the amplitude derived from
    // it.
    ASSERT_EQ(netdev::QueryPort(port, 2, 2, 0, nullptr, 0, &answer), 0);
    EXPECT_NEAR(answer.value.c[0], 1, 1e-15);
}

TEST(Port, DC_DrivesVdcThroughItsResistance)
{
    DeviceCircuit c(1);
    ASSERT_NE(c.add(&gPortDescriptor, "P1", {1, 0}, {real(1, "Vdc", 3), complex_value(14, "Z", {100, 40})}), nullptr);
    c.add(&gResistorDescriptor, "RL", {1, 0}, {real(1, "R", 200)});
    c.set_up();
    ASSERT_GT(c.solve_dc(), 0);
    // Only the real part of Z counts at DC: 3 V * 200 / (100 + 200) = 2 V. The magnitude of 100 +
    // 40j would give about 1.95 V.
    EXPECT_NEAR(c.solution[1], 2.0, 1e-12);
    // Operating point: 10 mA out of p+, −20 mW taken, −1 V beyond Vdc.
    auto *op = static_cast<const DcopDevDescriptor *>(gPortDescriptor.analysisTable->OpPointTable);
    double values[3] = {};
    op->load(c.anchor(&gPortDescriptor), c.anchor(&gPortDescriptor)->first_instance, 4, c.solution.data(), values);
    EXPECT_STREQ(op->names[0], "Iport");
    // (2 V - 3 V) / 100 ohm = -10 mA.
    EXPECT_NEAR(values[0], -0.01, 1e-14);
    EXPECT_NEAR(values[1], 0.01, 1e-14);
    EXPECT_NEAR(values[2], -1, 1e-12);
}

TEST(Port, SensitivitiesOfVdcAndTheAC_Level)
{
    DeviceCircuit c(1);
    InstKnot *port = c.add(&gPortDescriptor, "P1", {1, 0}, {real(2, "Pac", 1), real(14, "Z", 50)});
    ASSERT_NE(port, nullptr);
    c.set_up();
    ip_pvalue dv = real_value(0.5);
    ASSERT_EQ(PortSensitivity(port, 1, nullptr, 0, 0x1, &dv), 0);
    // A change of Vdc enters as a Norton current through the 50 ohm: 0.5 / 50 = 0.01 A.
    EXPECT_NEAR(c.rhs[1], 0.5 / 50, 1e-15);
    // 1 dB more source: the 0.4 A Norton current grows by ln10/20 per dB.
    std::vector<ComplexPair> x(2);
    c.data().AC_Solution = x.data();
    ip_pvalue db = real_value(1);
    ASSERT_EQ(PortSensitivity(port, 2, nullptr, 0, 0x20, &db), 0);
    EXPECT_NEAR(c.ac_rhs[1].re, 0.4 * 2.302585093 / 20, 1e-12);
    // The same request with the bit 0x4 added is refused with 5.
    EXPECT_EQ(PortSensitivity(port, 2, nullptr, 0, 0x24, &db), 5);
    c.data().AC_Solution = nullptr;
}

TEST(Port, NumberingFillsGapsAndReportsMissingNumbers)
{
    struct Case {
        std::vector<int> numbers; // 0: not numbered
        std::vector<int> expected;
        bool unnumbered, single;
    } cases[] = {
        {{1, 0, 3}, {1, 2, 3}, true, false},
        {{0}, {1}, true, true},
        {{4, 1, 3}, {1, 3, 4}, false, false},
    };
    for (const Case &t : cases) {
        DeviceCircuit c((int)t.numbers.size());
        for (size_t k = 0; k < t.numbers.size(); ++k) {
            std::vector<TestParam> params;
            // 0 stands for leaving Num out; passing it on would be refused, since Num must be
            // positive.
            if (t.numbers[k])
                params.push_back(integer(16, "Num", t.numbers[k]));
            std::string name = "P" + std::to_string(k + 1);
            ASSERT_NE(c.add(&gPortDescriptor, name.c_str(), {(int)k + 1, 0}, params), nullptr);
        }
        c.set_up();
        EXPECT_EQ(DuplicatePortNum(), nullptr);
        // The duplicate check comes first, on the numbers as given; this call then fills in and
        // sorts.
        OrderPortsAndCheckSeq();
        std::vector<int> got;
        for (InstKnot *p = static_cast<InstKnot *>(c.data().PortList); p; p = p->next)
            got.push_back(port_number(p));
        EXPECT_EQ(got, t.expected);
        EXPECT_EQ(c.data().UnnumberedPortsMessage != nullptr, t.unnumbered);
        if (t.unnumbered) {
            EXPECT_EQ(c.data().UnnumberedPortsSingle, t.single ? 1 : 0);
        }
        // The message is released by the test, and the pointer cleared so that the circuit keeps
        // no freed memory.
        qcl_free(c.data().UnnumberedPortsMessage);
        c.data().UnnumberedPortsMessage = nullptr;
    }
}

TEST(Port, DuplicateNumbersAreFound)
{
    DeviceCircuit c(2);
    c.add(&gPortDescriptor, "P1", {1, 0}, {integer(16, "Num", 1)});
    InstKnot *second = c.add(&gPortDescriptor, "P2", {2, 0}, {integer(16, "Num", 1)});
    c.set_up();
    // The second of the two, as they were made, is the one that repeats.
    EXPECT_EQ(DuplicatePortNum(), second);
}

// In the order the ports were made, the first one whose number an earlier
// port has (0: no number given, never a repeat).
TEST(Port, TheRepeatingPortIsTheFirstThatRepeatsInNetlistOrder)
{
    // In 2, 1, 1, 2 the second 1 (index 2) is named, though the 2 stands first in the list: what
    // counts is where the repeat occurs, not where its original does.
    struct Case {
        std::vector<int> numbers;
        int expected; // index of the port named, -1 for none
    } cases[] = {
        {{1, 2, 1}, 2}, {{2, 1, 1, 2}, 2}, {{3, 1, 2, 3, 1}, 3}, {{1, 0, 0}, -1}, {{1, 2, 3}, -1},
    };
    for (const Case &t : cases) {
        DeviceCircuit c((int)t.numbers.size());
        std::vector<InstKnot *> made;
        for (size_t k = 0; k < t.numbers.size(); ++k) {
            std::vector<TestParam> params;
            if (t.numbers[k])
                params.push_back(integer(16, "Num", t.numbers[k]));
            std::string name = "P" + std::to_string(k + 1);
            made.push_back(c.add(&gPortDescriptor, name.c_str(), {(int)k + 1, 0}, params));
        }
        c.set_up();
        EXPECT_EQ(DuplicatePortNum(), t.expected < 0 ? nullptr : made[(size_t)t.expected]) << t.numbers.size();
    }
}

// A port the netlist gives nothing but its nodes is a 50 ohm, noisy,
// unmodulated port on the first fundamental without a number (numbered 1
// when it is the circuit's only port): its queries answer those defaults, its
// DC load is 1/50 S, and Num is not readable.
TEST(Port, DefaultsStandInItsQueriesAndLoads)
{
    DeviceCircuit c(1);
    InstKnot *port = c.add(&gPortDescriptor, "P1", {1, 0}, {});
    ASSERT_NE(port, nullptr) << c.error();
    // Asked before set_up(), while the port still has no number of its own.
    EXPECT_EQ(port_number(port), netdev::kUnnumberedPort);
    c.set_up();
    c.load_dc();
    EXPECT_DOUBLE_EQ(c.at(1, 1).real(), 1.0 / 50);
    struct Case {
        int id;
        int type;
        cplx value;
    } cases[] = {
        {14, SYM_COMPLEX, 50}, {22, SYM_COMPLEX, 1}, {3, SYM_INTEGER, 1}, {21, SYM_REAL, 1}, {1, SYM_REAL, 0},
    };
    for (const Case &k : cases) {
        ip_pvalue value{};
        ASSERT_EQ(device_query(port, 2, k.id, 0, nullptr, 0, &value), 0) << k.id;
        EXPECT_EQ(value.type, k.type) << k.id;
        // The type, checked just above, tells which member of the answer is filled; all three
        // forms become complex so that one comparison serves them.
        cplx got = value.type == SYM_COMPLEX   ? cplx(value.value.c[0], value.value.c[1])
                   : value.type == SYM_INTEGER ? cplx(value.value.i)
                                               : cplx(value.value.r);
        EXPECT_EQ(got, k.value) << k.id;
    }
    ip_pvalue value{};
    // Id 16 is Num: the query returns 5 even though set_up() has run.
    EXPECT_EQ(device_query(port, 2, 16, 0, nullptr, 0, &value), 5);
}

TEST(Port, CreationErrors)
{
    // FundIndex is accepted from 1 to 12. A Z of 0 + 50j is refused as zero because its real part
    // is. Spectral indices 1 and -1 count as the same source, and a P with index 3 needs three
    // frequencies. Freq excludes FundIndex even when that only repeats the default of 1.
    struct Case {
        std::vector<TestParam> params;
        std::string message;
    } cases[] = {
        {{integer(3, "FundIndex", 13)}, "Value of `FundIndex' should not be greater than 12"},
        {{integer(3, "FundIndex", 0)}, "Value of `FundIndex' should be positive.\n"},
        {{real(14, "Z", 0)}, "Value of `Z' should be nonzero.\n"},
        // The first value refused ends the reading.
        {{complex_value(14, "Z", {0, 50}), integer(16, "Num", 0)}, "Value of `Z' should be nonzero.\n"},
        {{integer(16, "Num", 0)}, "Value of `Num' should be positive.\n"},
        {{real(10, "Freq", -1)}, "Value of `Freq' should not be negative.\n"},
        {{real(10, "Freq", 1e9, {1}), real(10, "Freq", 2e9, {2}), real(5, "P", 1, {3})},
         "Source index exceeds number of given frequencies.\n"},
        {{real(5, "P", 1, {1}), real(5, "P", 1, {-1})}, "Spectral Source duplicated.\n"},
        {{real_array(9, "HarmList", {})}, "Expected a non-empty array for parameter `HarmList'\n"},
        {{real(10, "Freq", 1e9, {1}), integer(3, "FundIndex", 1), real(5, "P", 1, {1})},
         "Frequency used with FundIndex or multi-dimensions.\n"},
    };
    for (Case &t : cases) {
        DeviceCircuit c(1);
        // The whole message is compared, including whether it ends in a newline.
        EXPECT_EQ(c.refusal(&gPortDescriptor, "P1", {1, 0}, t.params), t.message);
    }
}

} // namespace
