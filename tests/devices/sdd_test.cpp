// The symbolically defined device: equations through the symbolic engine, a
// nonlinear DC solution, small-signal stamps and the creation errors.
#include <cmath>

#include "sdd_fixture.h"

namespace {

using SddTest = SddFixture;

// The equation strings in the tests below repeat these two numbers as 1e-14 and 0.025. The
// closed-form values describe the simulated diode only while both places agree, so change them
// together.
const double kIs = 1e-14, kVt = 0.025;

// The diode voltage of 1 V through 1 kOhm into Is·(exp(v/Vt) − 1), by bisection.
double diode_voltage()
{
    // The root lies between 0 V and 1 V: at 0 V the resistor carries 1 mA and the diode nothing,
    // at 1 V the resistor carries nothing. The excess falls steadily with v, so there is one root,
    // near 0.61 V and 0.39 mA.
    double low = 0, high = 1;
    // Far fewer than 200 halvings bring the bracket down to neighbouring doubles; the rest change
    // nothing, so no stopping test is needed.
    for (int i = 0; i < 200; ++i) {
        double v = 0.5 * (low + high);
        // Resistor current minus diode current, in amperes. A positive excess means v is still too
        // low, so the midpoint becomes the lower end.
        double excess = (1 - v) / 1000 - kIs * std::expm1(v / kVt);
        (excess > 0 ? low : high) = v;
    }
    return 0.5 * (low + high);
}

TEST_F(SddTest, ExponentialDiodeLawConvergesInDC)
{
    // One diode law in three guises, which must all reach the same voltage: the current given
    // outright, the law as a residual that must vanish, and the outright current with derivatives
    // taken by differences.
    struct Variant {
        const char *name;
        bool implicit;
        bool finite_differences;
    };
    for (Variant variant : {Variant{"explicit", false, false}, Variant{"implicit", true, false},
                            Variant{"finite differences", false, true}}) {
        DeviceCircuit c(2);
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 1)});
        c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 1000)});
        std::vector<TestParam> params;
        if (variant.implicit)
            params.push_back(equation(20, "F", "_i1 - 1e-14*(exp(_v1/0.025) - 1)", {1, 0}));
        else
            params.push_back(equation(10, "I", "1e-14*(exp(_v1/0.025) - 1)", {1, 0}));
        if (variant.finite_differences)
            params.push_back(integer(40, "UseFiniteDiff", 1));
        InstKnot *d = c.add(&gSDD_Descriptor, "D1", {2, 0}, params);
        ASSERT_NE(d, nullptr) << variant.name << ": " << c.error();
        c.set_up();
        EXPECT_GT(c.solve_dc(), 0) << variant.name;
        double v = diode_voltage();
        double tolerance = variant.finite_differences ? 1e-9 : 1e-12;
        EXPECT_NEAR(c.solution[2], v, tolerance) << variant.name;
        if (variant.implicit) {
            // The port current unknown carries the diode current.
            EXPECT_NEAR(c.solution[(size_t)c.unknowns], (1 - v) / 1000, 1e-12);
            // Unknowns are the two nodes, then the current of V1, then that of D1, four in all.
            // Taking off the two nodes gives branch 2, the second name after that of V1.
            EXPECT_STREQ(c.data().BranchNames[c.unknowns - 2], "D1.i1");
        }
        // The small-signal conductance at the solution: Is·exp(v/Vt)/Vt.
        ip_pvalue g{};
        // The explicit form is asked for dI/dv and the implicit one for dF/dv. With F = _i1 - I(v)
        // the latter is the conductance with its sign turned, hence the absolute value in the
        // check.
        int id = variant.implicit ? 3 : 1;
        ASSERT_EQ(device_query(d, 2, id, 0, nullptr, 0, &g), 0) << variant.name;
        // The -1 of the law drops out of the derivative, so this is about 0.39 mA / 0.025 V =
        // 0.0156 S.
        double expected = kIs * std::exp(v / kVt) / kVt;
        // A forward difference with step 9.4e-8·v is off by about step/(2·Vt).
        double relative = variant.finite_differences ? 1e-5 : 1e-9;
        // At 0.61 V the difference error is about 9.4e-8·0.61/0.05 = 1.1e-6 of the value, which
        // leaves a margin below the 1e-5 allowed.
        EXPECT_NEAR(std::fabs(g.value.r), expected, expected * relative) << variant.name;
    }
}

TEST_F(SddTest, DiodeConvergesWithTheDC_NewtonEngine)
{
    reinit_dc();
    DeviceCircuit c(2);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 1)});
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 1000)});
    ASSERT_NE(c.add(&gSDD_Descriptor, "D1", {2, 0}, {equation(10, "I", "1e-14*(exp(_v1/0.025) - 1)", {1, 0})}),
              nullptr);
    c.set_up();
    int n = c.unknowns, iterations = 0;
    // Unknowns are numbered from 1 and slot 0 stands for ground, so each vector needs one element
    // more than there are unknowns.
    std::vector<double> delta((size_t)n + 1), previous((size_t)n + 1);
    int status = dcNewtonIteration(&iterations, 200, 0, 0, 0, 0.0, 1e-6, 1e-6, 1e-12, 1e-6, c.solution.data(),
                                   delta.data(), c.rhs.data(), c.scale.data(), previous.data(), nullptr, nullptr, 2);
    EXPECT_EQ(status, 0);
    // The engine iterates on c.solution in place, so the result is read from the vector passed in.
    // The bound is wider than the 1e-12 V asked of the fixture's own solver.
    EXPECT_NEAR(c.solution[2], diode_voltage(), 1e-6);
}

TEST_F(SddTest, SmallSignalStampsWeightEachEquation)
{
    // Port 1: I[1,0] = 2·_v1 (a conductance) and I[1,1] = 1e-12·_v1 (a
    // capacitance through jω); port 2: F[2,0] = _v2 − 3·_i2 (a 3 Ohm branch);
    // H[2] = 0.5 weights I[1,2] = _v2 into port 1.
    DeviceCircuit c(2);
    // Terminals pair up into ports: nodes 1 and 0 form port 1, nodes 2 and 0 port 2. Only port 2
    // has an F equation, so its current is the one extra unknown, number 3.
    InstKnot *d = c.add(&gSDD_Descriptor, "D1", {1, 0, 2, 0},
                        {equation(10, "I", "2*_v1", {1, 0}), equation(10, "I", "1e-12*_v1", {1, 1}),
                         equation(10, "I", "_v2", {1, 2}), real(30, "H", 0.5, {2}),
                         equation(20, "F", "_v2 - 3*_i2", {2, 0})});
    ASSERT_NE(d, nullptr) << c.error();
    c.set_up();
    auto op = gSDD_Descriptor.analysisTable->OpPoint;
    // All equations are linear, so their derivatives do not depend on the bias and no DC solution
    // is needed first.
    ASSERT_EQ(op(c.anchor(&gSDD_Descriptor)), 0);
    const double w = 1e9;
    c.load_ac(w);
    EXPECT_NEAR(c.at(1, 1).real(), 2, 1e-15);
    EXPECT_NEAR(c.at(1, 1).imag(), w * 1e-12, 1e-15);
    // The slope of _v2 is 1 and the weight 0.5, so the entry in row 1, column 2 is 0.5.
    EXPECT_NEAR(c.at(1, 2).real(), 0.5, 1e-15);
    EXPECT_NEAR(c.at(2, 3).real(), 1, 1e-15);  // the branch current leaves node 2
    EXPECT_NEAR(c.at(3, 2).real(), 1, 1e-15);  // dF/d_v2
    EXPECT_NEAR(c.at(3, 3).real(), -3, 1e-15); // dF/d_i2
    // At DC the jω equation is absent and H[2] weighs by its real part.
    c.load_dc();
    // The value is 2 again and not 4, so the DC load does not add to what the AC load left in the
    // matrix.
    EXPECT_NEAR(c.at(1, 1).real(), 2, 1e-15);
    EXPECT_NEAR(c.at(1, 1).imag(), 0, 1e-15);
    EXPECT_NEAR(c.at(1, 2).real(), 0.5, 1e-15);
}

TEST_F(SddTest, RemoteCurrentControlsAPort)
{
    // I[1,0] = 2·_c1: twice the current of the voltage source VS flows out of node 2.
    DeviceCircuit c(2);
    c.add(&gVoltageSourceDescriptor, "VS", {1, 0}, {real(1, "Vdc", 1)});
    c.add(&gResistorDescriptor, "R1", {1, 0}, {real(1, "R", 100)});
    c.add(&gResistorDescriptor, "R2", {2, 0}, {real(1, "R", 50)});
    // The index 1 of C ties _c1 to the current of the device named VS.
    InstKnot *d = c.add(&gSDD_Descriptor, "D1", {2, 0},
                        {text(95, "C", "VS", {1}), equation(10, "I", "2*_c1", {1, 0})});
    ASSERT_NE(d, nullptr) << c.error();
    c.set_up();
    EXPECT_GT(c.solve_dc(), 0);
    // The source current entering at p is −10 mA; the port draws 2·(−10 mA)
    // out of node 2, so 20 mA flows into node 2 and out through R2.
    EXPECT_NEAR(c.solution[3], -0.01, 1e-15);
    EXPECT_NEAR(c.solution[2], 0.02 * 50, 1e-12);
}

TEST_F(SddTest, RemoteCurrentOfA_ResistorFailsOnlyItsInstance)
{
    DeviceCircuit c(2);
    c.add(&gResistorDescriptor, "R1", {1, 0}, {real(1, "R", 100)});
    c.add(&gSDD_Descriptor, "GOOD", {1, 0}, {equation(10, "I", "0.01*_v1", {1, 0})});
    // BAD alone touches node 2, while GOOD shares node 1 with R1, so the matrix shows separately
    // which instance was loaded.
    c.add(&gSDD_Descriptor, "BAD", {2, 0}, {text(95, "C", "R1", {1}), equation(10, "I", "_c1", {1, 0})});
    c.set_up();
    c.load_dc();
    EXPECT_NEAR(c.at(1, 1).real(), 0.01 + 0.01, 1e-15); // R1 and GOOD
    EXPECT_EQ(c.at(2, 2), cplx(0));                     // BAD is not loaded
}

TEST_F(SddTest, CreationErrors)
{
    // The parameters are built by a function because equation() defines an entry in the test's
    // directory; this way it happens only when the case runs.
    struct Case {
        const char *name;
        std::vector<int> nodes;
        std::function<std::vector<TestParam>()> params;
        const char *message;
    };
    std::vector<Case> cases = {
        {"odd terminals", {1, 0, 2}, [&] { return std::vector<TestParam>{}; },
         "Number of terminals for an SDD must be even."},
        {"I and F on one port", {1, 0},
         [&] { return std::vector<TestParam>{equation(10, "I", "_v1", {1, 0}), equation(20, "F", "_v1", {1, 0})}; },
         "Port equation cannot be both I and F type"},
        {"only In", {1, 0}, [&] { return std::vector<TestParam>{equation(80, "In", "1e-20", {1, 0})}; },
         "Port 1 is missing a corresponding equation."},
        {"current of an explicit port", {1, 0},
         [&] { return std::vector<TestParam>{equation(10, "I", "_i1", {1, 0})}; },
         "Illegal state variable `_i1'."},
        {"port beyond the terminals", {1, 0},
         [&] { return std::vector<TestParam>{equation(10, "I", "_v1", {2, 0})}; },
         "Improper dimension for `I'.\n"},
        {"predefined weight", {1, 0},
         [&] { return std::vector<TestParam>{equation(10, "I", "_v1", {1, 0}), real(30, "H", 1, {1})}; },
         "h[0] and h[1] are predefined."},
        {"undefined weight", {1, 0},
         [&] { return std::vector<TestParam>{equation(10, "I", "_v1", {1, 2})}; },
         "Referenced H[] function not defined."},
        {"diagonal noise correlation", {1, 0, 2, 0},
         [&] {
             // Both ports have valid equations, which leaves the pair {1, 1} as the only thing to
             // refuse.
             return std::vector<TestParam>{equation(10, "I", "_v1", {1, 0}), equation(10, "I", "_v2", {2, 0}),
                                           real(90, "Nc", 0.5, {1, 1})};
         },
         "Improper dimension for `Nc'.\n"},
        {"noise correlation beyond the ports", {1, 0, 2, 0},
         [&] {
             // Four terminals make two ports, so index 3 is the first one out of range.
             return std::vector<TestParam>{equation(10, "I", "_v1", {1, 0}), equation(10, "I", "_v2", {2, 0}),
                                           real(90, "Nc", 0.5, {3, 1})};
         },
         "Improper dimension for `Nc'.\n"},
        {"remote current index", {1, 0},
         [&] { return std::vector<TestParam>{text(95, "C", "V1", {2}), equation(10, "I", "_v1", {1, 0})}; },
         "Index of `C' is too large.\n"},
    };
    for (Case &k : cases) {
        DeviceCircuit c(2);
        // The whole text is compared, including the newline that ends some of the messages.
        EXPECT_EQ(c.refusal(&gSDD_Descriptor, "X1", k.nodes, k.params()), k.message) << k.name;
    }
}

TEST_F(SddTest, UndefinedStateVariableIsRefused)
{
    // _v3 is not a variable of the engine: the instance is refused by name.
    DeviceCircuit c(6);
    // The name goes into the test's own directory, not the root where the suite put _v1 and _v2.
    // It must exist before equation() runs, which resolves references at once.
    sym_entry *v3 = sym_define_variable(dir, "_v3");
    ASSERT_NE(v3, nullptr);
    // Six terminals make three ports and each has an equation, so neither the port number nor a
    // missing equation can cause the refusal.
    EXPECT_EQ(c.refusal(&gSDD_Descriptor, "X1", {1, 0, 2, 0, 3, 0},
                        {equation(10, "I", "_v3", {1, 0}), equation(10, "I", "_v2", {2, 0}),
                         equation(10, "I", "_v1", {3, 0})}),
              "Undefined state variable `_v3'.");
}

TEST_F(SddTest, PortCountBeyondBranchNamesIsRefused)
{
    DeviceCircuit c(1);
    // Two terminals for each of 1000 ports, one port above the limit; the count is even, so the
    // odd-terminal refusal cannot come first.
    std::vector<int> nodes(2 * 1000, 0);
    nodes[0] = 1;
    // No equations are given, yet the port count is what gets reported, so that check comes ahead
    // of the one for missing equations.
    EXPECT_EQ(c.refusal(&gSDD_Descriptor, "BIG", nodes, {}), "Number of ports for an SDD must not exceed 999.");
}

} // namespace
