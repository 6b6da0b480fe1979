// The derivative machinery DC and small-signal sensitivities share, on parsed
// circuits: netlist variables through the parameters computed from them,
// branch currents named by branch unknowns or by device terminals, and the
// shift of a nonlinear operating point, each against a closed form.
#include "ac_sens_fixture.h"

#include "analyses/dc/dc.h"

namespace {

using namespace ac_sens_test;

struct SensCommon : ParsedAc {
    DcAnalysisData dc{};
    Analysis analysis{};

    void TearDown() override
    {
        for (double *&results : dc.Results) {
            gmem_kv_free(results);
            results = nullptr;
        }
        ParsedAc::TearDown();
    }
    void solve_dc()
    {
        ::testing::internal::CaptureStdout();
        int status = dcFindOpPoint("dc", 0, nullptr, 0, nullptr);
        output = ::testing::internal::GetCapturedStdout();
        ASSERT_LE(status, 3) << output;
    }
    // The DC sensitivities of the request at the operating point.
    void run_dc()
    {
        solve_dc();
        analysis.name = const_cast<char *>("dc1");
        analysis.private_record = &dc;
        dc.Sensitivity = &request;
        ASSERT_EQ(dcSetUpSensitivityRequest(&dc, &analysis), 1);
        ::testing::internal::CaptureStdout();
        dcDoSensitivity(&analysis, nullptr, nullptr);
        output = ::testing::internal::GetCapturedStdout();
        ASSERT_LT(gCircuit->ErrorLevel, 4) << output;
    }
    // A terminal of a device as a request names its current.
    ceh_id terminal(const char *device, int index)
    {
        ceh_id *owner = variable(device);
        ceh_id id{};
        ceh_set_terminal_id(&id, index, static_cast<InstKnot *>(owner->owner), owner->entry);
        return id;
    }
    void ask_id(int slot, const ceh_id &id)
    {
        ceh_solution_descriptor from;
        ceh_initialize_solution_descriptor(&from);
        from.slots[slot] = {1, const_cast<ceh_id *>(&id)};
        ASSERT_TRUE(ceh_merge_solution_descriptors(&request.solution, &from));
    }
    // The current into a terminal as the hierarchy reads it (DC or AC).
    Cx current(const ceh_id &id, int flags)
    {
        AnalysisDescriptor descriptor{};
        descriptor.flags = flags;
        ip_pvalue value{};
        ceh_get_current(&value, &id, &descriptor);
        return value.type == SYM_COMPLEX ? Cx(value.value.c[0], value.value.c[1])
               : value.type == SYM_REAL  ? Cx(value.value.r, 0)
                                         : Cx(NAN, NAN);
    }
};

// A divider whose two resistors a netlist variable sets, R1 = 1k k and
// R2 = 3k / k: by the chain rule dV2/dk = V (R2' R1 - R2 R1') / (R1 + R2)^2
// with R1' = 1k and R2' = -3k / k^2, and the source current -V / (R1 + R2)
// has dI/dk = V (R1' + R2') / (R1 + R2)^2. Analytic, so exact to rounding.
TEST_F(SensCommon, DcDerivativeOfANetlistVariableSettingBothResistorsOfADivider)
{
    const double v = 5, k = 2, r1 = 1e3 * k, r2 = 3e3 / k, dr1 = 1e3, dr2 = -3e3 / (k * k), sum = r1 + r2;
    load("k = 2\n"
         "V_Source:v1 1 0 Vdc=5\n"
         "R:r1 1 2 R=1k*k\n"
         "R:r2 2 0 R=3k/k\n",
         1);
    ask_derivative("k");
    ask_sensitivity("k");
    int out = node_of("r2", 0);
    int branch = gCircuit->NumNodes + 1; // the source's, the only branch
    ceh_id plus = terminal("v1", 0);
    ask_node(5, out);
    ask_node(6, branch);
    ask_id(6, plus);
    ask_node(11, out);
    ask_id(12, plus);
    run_dc();
    ASSERT_NEAR(gCircuit->Solution[branch], -v / sum, 1e-12);
    double dv2 = v * (dr2 * r1 - r2 * dr1) / (sum * sum), di = v * (dr1 + dr2) / (sum * sum);
    EXPECT_NEAR(dc.Results[0][0], dv2, 1e-12 * std::fabs(dv2));
    EXPECT_NEAR(dc.Results[1][0], di, 1e-12 * std::fabs(di));
    // The terminal reads the branch with the sign of the current into it.
    double sign = current(plus, 0x1).real() / gCircuit->Solution[branch];
    ASSERT_NEAR(std::fabs(sign), 1.0, 1e-12);
    EXPECT_NEAR(dc.Results[1][1], sign * di, 1e-12 * std::fabs(di));
    // Normalised: k dV2/dk / V2 and k dI/dk / I, the sign cancelling.
    double v2 = v * r2 / sum;
    EXPECT_NEAR(dc.Results[2][0], k * dv2 / v2, 1e-12);
    EXPECT_NEAR(dc.Results[3][0], k * di / (-v / sum), 1e-12);
}

// A netlist variable reaching a model parameter: the sheet resistance of a
// model two resistors share, Rsh = 100 k, so R1 = 10 Rsh and Rb = 5 Rsh in
// series over R2 = 3k. V3 = V R2 / (15 Rsh + R2) and dV3/dk = -V R2 1500 /
// (15 Rsh + R2)^2: both instances of the model carry the term, and the result
// is analytic, exact to rounding.
TEST_F(SensCommon, DcDerivativeOfAModelParameterSharedByTwoInstances)
{
    const double v = 5, k = 2, rsh = 100 * k, r2 = 3e3, sum = 15 * rsh + r2;
    load("k = 2\n"
         "model sheet R_Model Rsh=100*k\n"
         "V_Source:v1 1 0 Vdc=5\n"
         "sheet:r1 1 2 Length=10 Width=1\n"
         "sheet:rb 2 3 Length=5 Width=1\n"
         "R:r2 3 0 R=3k\n",
         1);
    ask_derivative("k");
    int out = node_of("r2", 0);
    ask_node(5, out);
    run_dc();
    ASSERT_NEAR(gCircuit->Solution[out], v * r2 / sum, 1e-12);
    double dv3 = -v * r2 * 1500 / (sum * sum);
    EXPECT_NEAR(dc.Results[0][0], dv3, 1e-12 * std::fabs(dv3));
}

// The same by finite differences agrees to their truncation error, which
// the analytic result does not carry; a variable that reaches a resistor
// through another variable, m = 1k k, still goes analytically, the chain
// rule running through the expression of m.
TEST_F(SensCommon, DcNetlistVariableByFiniteDifferencesAndThroughAnIntermediateVariable)
{
    const double v = 5, k = 2, r1 = 1e3 * k, r2 = 3e3 / k, sum = r1 + r2;
    const double dv2 = v * (-3e3 / (k * k) * r1 - r2 * 1e3) / (sum * sum);
    struct Case {
        const char *first_resistor;
        int finite;
        double tolerance;
    } cases[] = {{"k = 2\nR:r1 1 2 R=1k*k\n", 1, 1e-5}, {"k = 2\nm = 1k*k\nR:r1 1 2 R=m\n", 0, 1e-12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first_resistor);
        if (&c != cases)
            restart();
        load((std::string(c.first_resistor) + "V_Source:v1 1 0 Vdc=5\nR:r2 2 0 R=3k/k\n").c_str(), 1);
        dc.UseFiniteDiff = c.finite;
        ask_derivative("k");
        ask_node(5, node_of("r2", 0));
        run_dc();
        EXPECT_NEAR(dc.Results[0][0], dv2, c.tolerance * std::fabs(dv2));
    }
}

// A source driving R in series with C: the source current is -V / Z with
// Z = R + 1 / (j w C), so dI/dR = V / Z^2, R dI/dR / I = -R / Z, and its
// group delay is that of j w C / (1 + j w R C): RC / (1 + (w R C)^2). The
// branch unknown and the source's terminal name the same current.
TEST_F(SensCommon, AcBranchCurrentDerivativeSensitivityAndGroupDelay)
{
    const double r = 1e3, c = 1e-9, f = 100e3, w = kTwoPi * f;
    load("V_Source:v1 1 0 Vac=1\n"
         "R:r1 1 2 R=1000\n"
         "C:c1 2 0 C=1e-9\n",
         1);
    ask_derivative("r1.r");
    ask_sensitivity("r1.r");
    int branch = gCircuit->NumNodes + 1;
    ceh_id plus = terminal("v1", 0);
    ask_node(6, branch);
    ask_id(6, plus);
    ask_id(12, plus);
    ask_node(18, branch);
    ask_id(18, plus);
    run(f);
    Cx z(r, -1 / (w * c));
    Cx i(gCircuit->AC_Solution[branch].re, gCircuit->AC_Solution[branch].im);
    expect_close(i, -1.0 / z, 1e-12);
    expect_close(result(6, 0), 1.0 / (z * z), 1e-12);
    Cx sign = current(plus, 0x20) / i;
    ASSERT_NEAR(std::abs(std::abs(sign) - 1.0), 0.0, 1e-12);
    expect_close(result(6, 1), sign * 1.0 / (z * z), 1e-12);
    expect_close(result(12, 0), -r / z, 1e-12);
    double tau = r * c / (1 + std::pow(w * r * c, 2));
    EXPECT_NEAR(ac.delay_results[18].at(0), tau, 1e-6 * tau);
    EXPECT_NEAR(ac.delay_results[18].at(1), tau, 1e-6 * tau);
}

// A diode equation Is (exp(v / Vt) - 1) fed from Vdc = 2 vb through R: the
// AC gain 1 / (1 + g R) moves with the bias through g = Is / Vt exp(Vd / Vt),
// so d/dvb = -2 R (g / Vt) dVd/dVdc / (1 + g R)^2 with dVd/dVdc = 1 / (1 + g R).
// The netlist variable reaches the operating point through Vdc; the shift of
// the diode's conductance comes from its analytic second derivative, whether
// the port current is explicit or an unknown of an implicit equation.
TEST_F(SensCommon, AcGainOfABiasedDiodeFollowsANetlistVariableSettingTheBias)
{
    const double is = 1e-12, vt = 0.025, r = 1e3, vdc = 0.6;
    const char *diodes[] = {"SDD:d1 2 0 I[1,0]=1e-12*(exp(_v1/0.025)-1)\n",
                            "SDD:d1 2 0 F[1,0]=_i1-1e-12*(exp(_v1/0.025)-1)\n"};
    double vd = diode_voltage(vdc, r, is, vt);
    double g = is / vt * std::exp(vd / vt), a = 1 + g * r;
    Cx expected = -2 * r * (g / vt) / a / (a * a);
    bool first = true;
    for (const char *diode : diodes) {
        Cx by_method[2];
        for (int finite : {0, 1}) {
            SCOPED_TRACE(std::string(finite ? "finite differences: " : "analytic: ") + diode);
            if (!first)
                restart();
            first = false;
            load((std::string("vb = 0.3\n"
                              "V_Source:v1 1 0 Vdc=2*vb Vac=1\n"
                              "R:r1 1 2 R=1k\n") +
                  diode)
                     .c_str(),
                 1);
            solve_dc();
            ac.UseFiniteDiff = finite;
            ask_derivative("vb");
            ask_node(5, node_of("d1", 0));
            run(1e3);
            by_method[finite] = result(5, 0);
            expect_close(by_method[finite], expected, finite ? 1e-5 : 1e-9);
        }
        expect_close(by_method[0], by_method[1], 1e-5);
    }
}

// A charge q(v) = C0 (v + v^2) across node 2 makes the capacitance
// C(v) = C0 (1 + 2 v) follow the bias V2 = Vdc R2 / (R1 + R2). The AC gain
// H = G1 / (G1 + G2 + j w C) then moves with Vdc through
// dH/dVdc = -G1 j w C' dV2/dVdc / (G1 + G2 + j w C)^2 with C' = 2 C0: the
// operating-point term of a charge carries the weight j w.
TEST_F(SensCommon, AcGainOfABiasDependentCapacitanceFollowsTheSource)
{
    const double c0 = 1e-9, r1 = 1e3, r2 = 3e3, vdc = 2, f = 50e3, w = kTwoPi * f;
    load("V_Source:v1 1 0 Vdc=2 Vac=1\n"
         "R:r1 1 2 R=1k\n"
         "R:r2 2 0 R=3k\n"
         "SDD:c1 2 0 I[1,1]=1e-9*(_v1+_v1*_v1)\n",
         1);
    solve_dc();
    ask_derivative("v1.vdc");
    int out = node_of("c1", 0);
    ask_node(5, out);
    run(f);
    double v2 = vdc * r2 / (r1 + r2), g1 = 1 / r1, g2 = 1 / r2;
    Cx d(g1 + g2, w * c0 * (1 + 2 * v2));
    expect_close(Cx(gCircuit->AC_Solution[out].re, gCircuit->AC_Solution[out].im), g1 / d, 1e-12);
    expect_close(result(5, 0), -g1 * Cx(0, w * 2 * c0) * (r2 / (r1 + r2)) / (d * d), 1e-9);
}

// S-parameters drive one port at a time: the operating-point term is formed
// against each drive's own solution. A diode biased through R and reached by
// the port through a blocking capacitor (a short at 1 MHz): S11 =
// (1 - Z0 Y) / (1 + Z0 Y) with Y = g + 1 / R, so dS11/dVdc =
// -2 Z0 dg / (1 + Z0 Y)^2 with dg = (g / Vt) / (1 + g R); re-solving the
// perturbed operating point agrees.
TEST_F(SensCommon, PortReflectionOfABiasedDiodeFollowsTheSource)
{
    const double is = 1e-12, vt = 0.025, r = 1e3, vdc = 0.6, z0 = 50;
    double vd = diode_voltage(vdc, r, is, vt);
    double g = is / vt * std::exp(vd / vt), dg = g / vt / (1 + g * r), y = g + 1 / r;
    Cx expected = -2 * z0 * dg / ((1 + z0 * y) * (1 + z0 * y));
    for (int finite : {0, 1}) {
        SCOPED_TRACE(finite ? "finite differences" : "analytic");
        if (finite)
            restart();
        load("V_Source:v1 2 0 Vdc=0.6\n"
             "R:r1 2 1 R=1k\n"
             "SDD:d1 1 0 I[1,0]=1e-12*(exp(_v1/0.025)-1)\n"
             "C:cb 3 1 C=1e3\n"
             "Port:p1 3 0 Num=1 Z=50\n",
             0);
        solve_dc();
        ac.UseFiniteDiff = finite;
        ask_derivative("v1.vdc");
        ask_pair(7, 1, 1);
        run(1e6);
        expect_close(result(7, 0), expected, finite ? 1e-5 : 1e-8);
    }
}

// A voltage-controlled switch at a quarter of its range (V1 = 1 V, V2 = 2k V,
// control 1.25 V, R1 = 10, R2 = 1000 Ohm) below 100 Ohm from 1 V:
// r = 0.25 / (2k - 1), w = 2 r^2, R = R1 (R2/R1)^w, so at k = 1
// dR/dk = R ln(R2/R1) 4 r dr/dk with dr/dk = -0.5, and the node takes
// dV2/dk = 100 dR/dk / (100 + R)^2 through the switch's parameter term. In
// AC (the control 1.25 kc with kc = 1, no bias across the switch) the gain
// R / (100 + R) follows kc through the operating-point shift of the
// conductance, dR/dkc = R ln(R2/R1) dw/dvc 1.25 with dw/dvc = 4 (vc - V1).
TEST_F(SensCommon, SwitchFollowsItsParameterAndItsControlBias)
{
    const double R = 10 * std::pow(100.0, 0.125), ln = std::log(100.0);
    load("k = 1\n"
         "V_Source:v1 1 0 Vdc=1\n"
         "R:r1 1 2 R=100\n"
         "V_Source:vc c 0 Vdc=1.25\n"
         "SwitchV:s1 2 0 c 0 R1=10 V1=1 R2=1000 V2=2*k\n",
         1);
    ask_derivative("k");
    int out = node_of("r1", 1);
    ask_node(5, out);
    run_dc();
    ASSERT_NEAR(gCircuit->Solution[out], R / (100 + R), 1e-12);
    const double dR = R * ln * 4 * 0.25 * -0.5, dv = 100 * dR / ((100 + R) * (100 + R));
    EXPECT_NEAR(dc.Results[0][0], dv, 1e-8 * std::fabs(dv));

    restart();
    load("kc = 1\n"
         "V_Source:v1 1 0 Vac=1\n"
         "R:r1 1 2 R=100\n"
         "V_Source:vc c 0 Vdc=1.25*kc\n"
         "SwitchV:s1 2 0 c 0 R1=10 V1=1 R2=1000 V2=2\n",
         1);
    solve_dc();
    ask_derivative("kc");
    ask_node(5, node_of("r1", 1));
    run(1e3);
    const double dRc = R * ln * 4 * 0.25 * 1.25;
    expect_close(result(5, 0), Cx(100 * dRc / ((100 + R) * (100 + R)), 0), 1e-8);
}

} // namespace

