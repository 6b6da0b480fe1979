// Whole runs on netlists that give a junction device, a sheet resistor or a
// damped sine a value no device can have: an emission coefficient or beta
// below zero (the junction conducts backwards), a negative series
// resistance, junction capacitance or transit time, a negative area (the
// collector ends above the supply), a sheet resistor etched below no width, a
// sine frequency that is not a number. Each is refused with its owner and
// the parameter named, and nothing is simulated; before, each ran to a wrong
// answer, an open circuit, a failed time step or a flat 0 V.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// A source into a 1 kOhm load at node 2, and a DC analysis after the lines given.
std::string dc_circuit(const std::string &lines)
{
    return "V_Source:v1 1 0 Vdc=5\nR:rl 1 2 R=1k\n" + lines + "DC:dc1\n";
}

// A common-emitter stage with a 1 MHz base sine, run for 3 us.
std::string bjt_transient(const std::string &model)
{
    return "model qa BJT Is=1.5e-15 Bf=100 " + model +
           "\nV_Source:vb b 0 Vdc=0.7 V_Tran=damped_sin(time, 0, 1e-3, 1e6, 0, 0)\n"
           "V_Source:vcc vcc 0 Vdc=5\nR:rc vcc c R=1000\nqa:q1 c b 0\nTran:t1 StopTime=3e-6 MaxTimeStep=5e-9\n";
}

} // namespace

TEST(DeviceValueRefusals, NameTheOwnerAndTheParameter)
{
    const std::string diode = "model dm Diode Is=1e-14 ", jfet = "model jm JFET Vto=-2 Beta=1e-3 ",
                      bjt = "model qm BJT Is=1e-16 ", kv = "model km KV_BJT2 ";
    struct Case {
        std::string netlist;
        const char *message;
    } cases[] = {
        // Diode: N < 0 and the negative series resistance, capacitance and
        // transit time; the area on the instance line. N = 0 keeps its text.
        {dc_circuit(diode + "N=-1\ndm:d1 2 0\n"), "`dm':  Value of `N' should be positive."},
        {dc_circuit(diode + "N=0\ndm:d1 2 0\n"), "`dm':  Value of `N' should be nonzero."},
        {dc_circuit(diode + "Nr=-2\ndm:d1 2 0\n"), "`dm':  Value of `Nr' should be positive."},
        {dc_circuit(diode + "Rs=-10\ndm:d1 2 0\n"), "`dm':  Value of `Rs' should not be negative."},
        {dc_circuit(diode + "Cjo=-1p\ndm:d1 2 0\n"), "`dm':  Value of `Cjo' should not be negative."},
        {dc_circuit(diode + "Tt=-1n\ndm:d1 2 0\n"), "`dm':  Value of `Tt' should not be negative."},
        {dc_circuit(diode + "\ndm:d1 2 0 Area=-1\n"), "`d1':  Value of `Area' should not be negative."},
        // JFET: the same gaps, and a negative transconductance parameter.
        {dc_circuit(jfet + "Rd=-5\njm:j1 2 0 0\n"), "`jm':  Value of `Rd' should not be negative."},
        {dc_circuit(jfet + "Rs=-5\njm:j1 2 0 0\n"), "`jm':  Value of `Rs' should not be negative."},
        {dc_circuit(jfet + "Cgs=-1p\njm:j1 2 0 0\n"), "`jm':  Value of `Cgs' should not be negative."},
        {dc_circuit(jfet + "Cgd=-1p\njm:j1 2 0 0\n"), "`jm':  Value of `Cgd' should not be negative."},
        {dc_circuit(jfet + "N=-1\njm:j1 2 0 0\n"), "`jm':  Value of `N' should be positive."},
        {dc_circuit("model jn JFET Vto=-2 Beta=-1e-3\njn:j1 2 0 0\n"), "`jn':  Value of `Beta' should not be negative."},
        {dc_circuit(jfet + "\njm:j1 2 0 0 Area=-1\n"), "`j1':  Value of `Area' should not be negative."},
        // BJT: a negative beta, the collector above the supply with Area < 0,
        // negative resistances, capacitances and transit times.
        {dc_circuit(bjt + "Bf=-100\nqm:q1 2 1 0\n"), "`qm':  Value of `Bf' should be positive."},
        {dc_circuit(bjt + "Bf=0\nqm:q1 2 1 0\n"), "`qm':  Value of `Bf' should be nonzero."},
        {dc_circuit(bjt + "Nf=-1\nqm:q1 2 1 0\n"), "`qm':  Value of `Nf' should be positive."},
        {dc_circuit(bjt + "Re=-2\nqm:q1 2 1 0\n"), "`qm':  Value of `Re' should not be negative."},
        {dc_circuit(bjt + "Rc=-2\nqm:q1 2 1 0\n"), "`qm':  Value of `Rc' should not be negative."},
        {dc_circuit(bjt + "Cjs=-1p\nqm:q1 2 1 0\n"), "`qm':  Value of `Cjs' should not be negative."},
        {dc_circuit(bjt + "Tr=-1n\nqm:q1 2 1 0\n"), "`qm':  Value of `Tr' should not be negative."},
        {dc_circuit(bjt + "\nqm:q1 2 1 0 Area=-2\n"), "`q1':  Value of `Area' should not be negative."},
        {dc_circuit(kv + "Cjc=-1p\nkm:q1 2 1 0\n"), "`km':  Value of `Cjc' should not be negative."},
        {dc_circuit(kv + "\nkm:q1 2 1 0 Area=-1\n"), "`q1':  Value of `Area' should not be negative."},
        // In a transient these ended in a time step too small to go on.
        {bjt_transient("Tf=-1e-10 Ptf=30"), "`qa':  Value of `Tf' should not be negative."},
        {bjt_transient("Cje=-1e-12 Ptf=30"), "`qa':  Value of `Cje' should not be negative."},
        {bjt_transient("Cjc=-0.2e-12 Ptf=30"), "`qa':  Value of `Cjc' should not be negative."},
        // An R_Model etched below no width (Width < 2 Narrow) would have a
        // negative sheet resistance.
        {dc_circuit("model rs R_Model Rsh=10 Narrow=1u Width=1.5u Length=10u\nrs:r2 2 0\n"),
         "`r2':  Effective width (Width - 2*Narrow) must not be negative"},
        // A NaN frequency (the sine of an infinity) gave 0 V at every point
        // while the time stayed before the delay.
        {"x=1e308\nV_Source:v1 in 0 V_Tran=damped_sin(time, 0, 1, sin(x*10), 1)\nR:r1 in 0 R=50\n"
         "Tran:t1 StopTime=20e-9 MaxTimeStep=5e-9\n",
         "function `damped_sin':  `freq' should not be negative."},
        // A NaN that the front end folds from constants (infinity minus
        // infinity) failed to reach the engine: silently 0 V in a source,
        // "syntax error" in a netlist variable.
        {"V_Source:v1 in 0 V_Tran=damped_sin(time, 0, 1, 1e308*10-1e308*10, 1)\nR:r1 in 0 R=50\n"
         "Tran:t1 StopTime=20e-9 MaxTimeStep=5e-9\n",
         "function `damped_sin':  `freq' should not be negative."},
        {"f=1e308*10-1e308*10\nV_Source:v1 in 0 V_Tran=damped_sin(time, 0, 1, f, 1)\nR:r1 in 0 R=50\n"
         "Tran:t1 StopTime=20e-9 MaxTimeStep=5e-9\n",
         "function `damped_sin':  `freq' should not be negative."},
    };
    for (const Case &c : cases)
        expect_text_refused(c.netlist, c.message, c.netlist);
}

// The narrowing of an R_Model swept past the width's half is refused at that
// point, naming the instance; at exactly half the strip is gone, an open.
TEST(DeviceValueRefusals, ASheetResistorSweptBelowNoWidthIsAnError)
{
    NetlistRun run;
    run_netlist_text("nw=0.5u\nmodel rs R_Model Rsh=10 Narrow=nw Width=2u Length=10u\n"
                     "V_Source:v1 1 0 Vdc=1\nrs:r1 1 0\nSweepPlan:plan1 Start=0.5u Stop=1.5u Step=0.5u\nDC:dc1\n"
                     "ParamSweep:sweep1 SweepVar=\"nw\" SweepPlan=\"plan1\" SimInstanceName=\"dc1\"\n",
                     "-N", run);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("device `r1'"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("    Effective width (Width - 2*Narrow) must not be negative.\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Simulation finished with errors."), std::string::npos) << run.out;
}

// Width = 2 Narrow leaves no strip: the sheet part Rsh (L - 2N) / (W - 2N)
// is infinite and the resistor an open in every analysis. Between two 1k
// resistors from a source the open leaves the divider's half at node 2 in
// DC, AC, harmonic balance and transient, and the node's noise that of
// 1k || 1k alone (4 k T 500 at 290 K) where any finite sheet resistor would
// add its own.
TEST(DeviceValueRefusals, ASheetResistorEtchedToNoWidthIsAnOpen)
{
    NetlistRun run;
    run_netlist_text("Options:o1 ASCII_Rawfile=yes Temp=16.85\n"
                     "model rs R_Model Rsh=10 Narrow=1u Width=2u Length=10u TC1=0.01\n"
                     "V_Source:v1 1 0 Vdc=1 Vac=1 V[1]=0.5 V_Tran=pulse(time, 0, 1, 0, 1e-9, 1e-9, 5e-9, 10e-9)\n"
                     "R:ra 1 2 R=1k\nR:rb 2 0 R=1k\nrs:r2 2 0\nrs:r3 2 0 Temp=100\n"
                     "DC:dc1\nAC:ac1 Freq=1e6 CalcNoise=yes NoiseNode[1]=\"2\"\n"
                     "HB:hb1 Freq[1]=1e6 Order[1]=3\nTran:t1 StopTime=20e-9 MaxTimeStep=1e-9\n",
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    int checked = 0;
    for (const TextPlot &plot : plots) {
        const int in = column_index(plot, "1"), out = column_index(plot, "2");
        if (in < 0 || out < 0)
            continue;
        ASSERT_FALSE(plot.points.empty()) << plot.name;
        for (const auto &point : plot.points)
            EXPECT_NEAR(std::abs(point[(size_t)out] - 0.5 * point[(size_t)in]), 0.0, 1e-9) << plot.name;
        ++checked;
        const int noise = column_index(plot, "2.noise");
        if (noise >= 0) {
            const double expected = std::sqrt(4 * 1.380658e-23 * 290.0 * 500.0);
            EXPECT_NEAR(plot.points[0][(size_t)noise].real(), expected, 1e-6 * expected) << plot.name;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 5) << run.out;
}
