// Derivatives, sensitivities and group delays of AC and S-parameter results
// on parsed circuits of the device library, against closed forms.
#include "ac_sens_fixture.h"

using namespace ac_sens_test;

namespace {

using AcSens = ParsedAc;

const char *const kSeriesR = "Port:p1 1 0 Num=1 Z=50\n"
                             "Port:p2 2 0 Num=2 Z=50\n"
                             "R:r1 1 2 R=30\n";

} // namespace

// S21 = 2 Z0 / (2 Z0 + R) for a series R between two Z0 ports, so
// dS21/dR = -2 Z0 / (2 Z0 + R)^2, dS11/dR = 2 Z0 / (2 Z0 + R)^2 and the
// normalised sensitivity of S21 is -R / (2 Z0 + R). Y21 = -1/R gives dY21/dR = 1/R^2.
TEST_F(AcSens, SeriesResistorBetweenTwoPortsAnalyticAndByFiniteDifferences)
{
    const double R = 30, z0 = 50;
    for (int finite : {0, 1}) {
        SCOPED_TRACE(finite ? "finite differences" : "analytic");
        if (finite)
            restart();
        load(kSeriesR, 0);
        ac.UseFiniteDiff = finite;
        ask_derivative("r1.r");
        ask_sensitivity("r1.r");
        ask_pair(7, 2, 1);
        ask_pair(7, 1, 1);
        ask_pair(8, 2, 1);
        ask_pair(13, 2, 1);
        run(1e6);
        double tolerance = finite ? 1e-6 : 1e-12;
        expect_close(result(7, 0), -2 * z0 / std::pow(2 * z0 + R, 2), tolerance);
        expect_close(result(7, 1), 2 * z0 / std::pow(2 * z0 + R, 2), tolerance);
        expect_close(result(8, 0), 1 / (R * R), tolerance);
        expect_close(result(13, 0), -R / (2 * z0 + R), tolerance);
    }
}

// Two ports on one node across a shunt R: every Z entry is R, so dZ21/dR = 1
// and the normalised sensitivity R dZ21/dR / Z21 = 1. A port's reference
// impedance moves the measured (port-loaded) impedances but not Z itself.
TEST_F(AcSens, ShuntResistorImpedanceParameterDerivative)
{
    load("Port:p1 1 0 Num=1 Z=50\n"
         "Port:p2 1 0 Num=2 Z=50\n"
         "R:r1 1 0 R=100\n",
         0);
    ask_derivative("r1.r");
    ask_derivative("p2.z");
    ask_sensitivity("r1.r");
    ask_pair(9, 2, 1);
    ask_pair(9, 1, 1);
    ask_pair(15, 2, 1);
    run(1e6);
    expect_close(result(9, 0), 1.0, 1e-12);
    expect_close(result(9, 1), 1.0, 1e-12);
    expect_close(result(15, 0), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(result(9, 2)), 0.0, 1e-6);
    EXPECT_NEAR(std::abs(result(9, 3)), 0.0, 1e-6);
}

// A netlist variable reaches the resistors through their expressions,
// R1 = 2*rhalf and R2 = rhalf^2/5: analytic by the chain rule through the
// symbolic derivatives of the expressions, and the same by finite differences. With R = R1 + R2, dS21/drhalf = -100 / (100 + R)^2 (2 + 2 rhalf / 5).
TEST_F(AcSens, NetlistVariableActsThroughTheParametersThatDependOnIt)
{
    const char *netlist = "rhalf = 15\n"
                          "Port:p1 1 0 Num=1 Z=50\n"
                          "Port:p2 3 0 Num=2 Z=50\n"
                          "R:r1 1 2 R=2*rhalf\n"
                          "R:r2 2 3 R=rhalf*rhalf/5\n";
    const double rhalf = 15, R = 2 * rhalf + rhalf * rhalf / 5;
    for (int finite : {0, 1}) {
        SCOPED_TRACE(finite ? "finite differences" : "analytic");
        if (finite)
            restart();
        load(netlist, 0);
        ac.UseFiniteDiff = finite;
        ask_derivative("rhalf");
        ask_pair(7, 2, 1);
        run(1e6);
        expect_close(result(7, 0), -100.0 / std::pow(100.0 + R, 2) * (2 + 2 * rhalf / 5), finite ? 1e-6 : 1e-12);
    }
}

// The power-wave S21 of a series R between real references Z1 and Z2 is
// 2 sqrt(Z1 Z2) / (Z1 + Z2 + R); changing Z2 moves both the termination and
// the wave normalisation.
TEST_F(AcSens, DerivativeWithRespectToAPortReferenceImpedance)
{
    load(kSeriesR, 0);
    ask_derivative("p2.z");
    ask_pair(7, 2, 1);
    ask_pair(7, 2, 2);
    run(1e6);
    const double z1 = 50, z2 = 50, R = 30, sum = z1 + z2 + R;
    double dS21 = 2 * std::sqrt(z1) * (sum / (2 * std::sqrt(z2)) - std::sqrt(z2)) / (sum * sum);
    // S22 = (Z1 + R - Z2) / (Z1 + R + Z2).
    double dS22 = -2 * (z1 + R) / (sum * sum);
    expect_close(result(7, 0), dS21, 1e-6);
    expect_close(result(7, 1), dS22, 1e-6);
}

// V(out) = 1 / (1 + j w R C) for an RC low-pass driven by 1 V:
// dV/dC = -j w R / (1 + j w R C)^2, the sensitivity C dV/dC / V = -j w R C / (1 + j w R C),
// and the group delay RC / (1 + (w R C)^2).
TEST_F(AcSens, RcLowPassDerivativeSensitivityAndGroupDelayOfTheOutputNode)
{
    const double r = 1e3, c = 1e-9, f = 100e3, w = kTwoPi * f;
    load("V_Source:v1 1 0 Vac=1\n"
         "R:r1 1 2 R=1000\n"
         "C:c1 2 0 C=1e-9\n",
         1);
    int out = node_of("c1", 0);
    ask_derivative("c1.c");
    ask_derivative("r1.r");
    ask_sensitivity("c1.c");
    ask_node(5, out);
    ask_node(11, out);
    ask_node(17, out);
    run(f);
    Cx d(1.0, w * r * c);
    expect_close(result(5, 0), Cx(0, -w * r) / (d * d), 1e-12);
    expect_close(result(5, 1), Cx(0, -w * c) / (d * d), 1e-12);
    expect_close(result(11, 0), Cx(0, -w * r * c) / d, 1e-12);
    double tau = r * c / (1 + std::pow(w * r * c, 2));
    EXPECT_NEAR(ac.delay_results[17].at(0), tau, 1e-6 * tau);
    // The point's own solution is untouched by the derivatives.
    Cx v(gCircuit->AC_Solution[out].re, gCircuit->AC_Solution[out].im);
    expect_close(v, 1.0 / d, 1e-12);
}

// V(2) = Vac R / (R + Rl + j w L) for an inductor with series resistance Rl
// feeding R: the inductor's L and R and the sources' AC values each have
// their own closed-form derivative; Iac is not marked differentiable and goes
// by finite differences.
TEST_F(AcSens, InductorAndSourceParametersOfAnRlDivider)
{
    const double vac = 2, r = 50, rl = 5, l = 1e-6, f = 10e6, w = kTwoPi * f;
    load("V_Source:v1 1 0 Vac=2\n"
         "L:l1 1 2 L=1e-6 R=5\n"
         "R:r1 2 0 R=50\n"
         "I_Source:i1 0 3 Iac=1e-3\n"
         "R:r3 3 0 R=75\n",
         1);
    for (const char *name : {"l1.l", "l1.r", "v1.vac", "i1.iac"})
        ask_derivative(name);
    ask_node(5, node_of("r1", 0));
    ask_node(5, node_of("r3", 0));
    run(f);
    Cx z(r + rl, w * l);
    expect_close(result(5, 0), -vac * r * Cx(0, w) / (z * z), 1e-12);
    expect_close(result(5, 2), -vac * r / (z * z), 1e-12);
    expect_close(result(5, 4), r / z, 1e-12);
    expect_close(result(5, 7), 75.0, 1e-6);
    // Each source reaches only its own side.
    EXPECT_EQ(result(5, 5), 0.0);
    EXPECT_EQ(result(5, 6), 0.0);
}

// A shunt capacitor between two Z0 ports: S21 = 2 / (2 + j w C Z0), so the
// group delay of S21 and S12 is (C Z0 / 2) / (1 + (w C Z0 / 2)^2); Y21 = 0
// has no delay, and a zero derivative of S11's magnitude is no failure.
TEST_F(AcSens, ShuntCapacitorGroupDelayOfTheTransmission)
{
    const double c = 2e-12, z0 = 50, f = 1e9, w = kTwoPi * f;
    load("Port:p1 1 0 Num=1 Z=50\n"
         "Port:p2 1 0 Num=2 Z=50\n"
         "C:c1 1 0 C=2e-12\n",
         0);
    ask_pair(19, 2, 1);
    ask_pair(19, 1, 2);
    ask_pair(20, 2, 1);
    run(f);
    double a = c * z0 / 2, tau = a / (1 + std::pow(w * a, 2));
    // The forward difference over a millionth of the frequency.
    EXPECT_NEAR(ac.delay_results[19].at(0), tau, 1e-5 * tau);
    EXPECT_NEAR(ac.delay_results[19].at(1), tau, 1e-5 * tau);
    EXPECT_NEAR(ac.delay_results[20].at(0), 0.0, 1e-5 * tau);
}

// A diode equation Is (exp(v / Vt) - 1) fed from Vdc through R: the AC
// output 1 / (1 + g R) with g = Is / Vt exp(Vd / Vt) moves with the bias, so
// its derivative by Vdc carries the shift of the operating point:
// d/dVdc = -R (g / Vt) dVd/dVdc / (1 + g R)^2 with dVd/dVdc = 1 / (1 + g R).
// Each variable starts from the same operating point.
TEST_F(AcSens, BiasDerivativeInANonlinearCircuitFollowsTheOperatingPoint)
{
    const double is = 1e-12, vt = 0.025, r = 1e3, vdc = 0.6;
    load("V_Source:v1 1 0 Vdc=0.6 Vac=1\n"
         "R:r1 1 2 R=1k\n"
         "SDD:d1 2 0 I[1,0]=1e-12*(exp(_v1/0.025)-1)\n",
         1);
    ASSERT_TRUE(gCircuit->HasNonlinearDevices);
    ::testing::internal::CaptureStdout();
    int dc = dcFindOpPoint("dc", 0, nullptr, 0, nullptr);
    output = ::testing::internal::GetCapturedStdout();
    ASSERT_LE(dc, 3) << output;
    ask_derivative("v1.vdc");
    ask_derivative("r1.r");
    int out = node_of("d1", 0);
    ask_node(5, out);
    run(1e3);
    double vd = diode_voltage(vdc, r, is, vt);
    double g = is / vt * std::exp(vd / vt), a = 1 + g * r;
    Cx v(gCircuit->AC_Solution[out].re, gCircuit->AC_Solution[out].im);
    expect_close(v, 1 / a, 1e-6);
    expect_close(result(5, 0), -r * (g / vt) / a / (a * a), 1e-5);
    // By R: V = 1 / (1 + g R) with dVd/dR = -(Vdc - Vd) / (R (1 + g R)).
    double dg = g / vt * -(vdc - vd) / (r * a);
    expect_close(result(5, 1), -(g + r * dg) / (a * a), 1e-5);
}

// temp goes by finite differences: the resistor with TC1 follows the circuit
// temperature, R1 = R0 (1 + TC1 (T - Tnom)), so in the divider
// V2 = R2 / (R1 + R2) the derivative is -R2 R0 TC1 / (R1 + R2)^2 at Tnom.
TEST_F(AcSens, TemperatureDerivativeThroughATemperatureCoefficient)
{
    const double r0 = 1000, r2 = 3000, tc1 = 0.01;
    load("V_Source:v1 1 0 Vac=1\n"
         "R:r1 1 2 R=1000 TC1=0.01 Tnom=25\n"
         "R:r2 2 0 R=3000\n",
         1);
    ask_derivative("temp");
    ask_node(5, node_of("r2", 0));
    run(1e3);
    expect_close(result(5, 0), -r2 * r0 * tc1 / std::pow(r0 + r2, 2), 1e-5);
}

// A zero quantity has no normalised sensitivity: the value is 1e300 with a
// warning, and the other nodes still get theirs (V2 = R2 / (R1 + R2), so
// R1 dV2/dR1 / V2 = -R1 / (R1 + R2)).
TEST_F(AcSens, ZeroValuedQuantityGivesTheMarkerValueAndAWarning)
{
    load("V_Source:v1 1 0 Vac=1\n"
         "R:r1 1 2 R=1000\n"
         "R:r2 2 0 R=3000\n"
         "R:r3 3 0 R=50\n",
         1);
    ask_sensitivity("r1.r");
    ask_node(11, node_of("r3", 0));
    ask_node(11, node_of("r2", 0));
    run(1e3);
    EXPECT_EQ(result(11, 0), Cx(1e300, 1e300));
    EXPECT_NE(output.find("has zero value.\n    Its sensitivity cannot be calculated."), std::string::npos) << output;
    EXPECT_NEAR(result(11, 1).real(), -0.25, 1e-12);
    EXPECT_NEAR(result(11, 1).imag(), 0.0, 1e-12);
}

TEST_F(AcSens, RequestWithoutVariablesOrDelaysAsksForNothing)
{
    EXPECT_EQ(acSensitivityAnalysisIsRequired(nullptr), 0);
    EXPECT_EQ(acSensitivityAnalysisIsRequired(&request), 0);
    ask_node(17, 1);
    EXPECT_EQ(acSensitivityAnalysisIsRequired(&request), 1);
}

// Derivative names join the quantity, the variable's full name and ".deriv";
// sensitivities use ".sens"; group delays ".delay"; positions count values
// variable by variable.
TEST_F(AcSens, NamesOfDerivativesSensitivitiesAndDelays)
{
    load(kSeriesR, 1);
    reinit_output();
    std::string path = "sens_names.raw"; // in the test's own scratch directory
    int handle = out_open_data(nullptr, path.c_str(), "sens.net", 1, 15, 0);
    ASSERT_GE(handle, 0);
    out_select_handle(handle);
    out_sweep *open = out_open_sweep(nullptr, "names", nullptr, 1);
    ASSERT_NE(open, nullptr);
    ask_derivative("r1.r");
    ask_derivative("p2.z");
    ask_sensitivity("r1.r");
    ask_node(5, node_of("r1", 1));
    ask_pair(7, 2, 1);
    ask_pair(13, 2, 1);
    ask_pair(19, 2, 1);
    ask_node(17, node_of("r1", 1));
    EXPECT_EQ(DefineSensitivityNamesToOutput(&request, 10, 1), 0);
    EXPECT_EQ(DefineRequestedGroupDelayNamesToOutput(&request, 9, 1), 0);
    auto names = [](int index) {
        std::vector<std::pair<std::string, int>> values;
        const out_solution_descriptor &d = out_sweep_head()->slots[index];
        for (int j = 0; j < d.count; ++j)
            values.emplace_back(d.names[j], d.indices[j]);
        return values;
    };
    using Named = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(names(5), (Named{{"2r1.R.deriv", 0}, {"2p2.Z.deriv", 1}}));
    EXPECT_EQ(names(7), (Named{{"Sr1.R.deriv[2,1]", 0}, {"Sp2.Z.deriv[2,1]", 1}}));
    EXPECT_EQ(names(13), (Named{{"Sr1.R.sens[2,1]", 0}}));
    EXPECT_EQ(names(17), (Named{{"2.delay", 0}}));
    EXPECT_EQ(names(19), (Named{{"S.delay[2,1]", 0}}));
    out_close_sweep(open, nullptr);
    reinit_output();
}

// CalcGroupDelay asks for the delays of every output pair (each port against
// each driven port) of the matrices computed, and keeps the caller's requests.
TEST_F(AcSens, GroupDelayRequestCoversTheOutputPairsAndKeepsTheCallers)
{
    load(kSeriesR, 0);
    ac.CalcS = 1;
    ac.CalcY = 1;
    ask_derivative("r1.r");
    ask_pair(7, 2, 1);
    ceh_sensitivity_descriptor *own = acGroupDelayRequest(&ac, &request);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->solution.slots[19].count, 4);
    EXPECT_EQ(own->solution.slots[20].count, 4);
    EXPECT_EQ(own->solution.slots[21].count, 0);
    EXPECT_EQ(own->solution.slots[7].count, 1);
    ASSERT_EQ(own->lists[1].count, 1);
    EXPECT_EQ(own->lists[1].ids[0], variables[0]);
    // Row port, then the driven column port, rows outermost.
    const ceh_id &second = own->solution.slots[19].ids[1];
    EXPECT_EQ(second.indices[0], 1);
    EXPECT_EQ(second.indices[1], 2);
    acFreeGroupDelayRequest(own);
}
