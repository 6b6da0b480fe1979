// The one-parameter range warnings of the distributed elements, from whole
// runs: each case puts one instance outside the ranges its kind is valid
// for and expects every range report of that instance, in the order the
// kind issues them. The substrate is H = 0.254 mm at 1 GHz (freq*H = 0.254
// GHz*mm, inside every kind's limit), so only the values the case moves
// report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// The texts of the range reports of instance `x1' in the run's output, each
// once, in the order they first appear.
std::vector<std::string> range_reports(const std::string &out, const std::string &kind)
{
    const std::string head = "    Parameter(s) outside valid range in " + kind + " instance `x1':\n      ";
    std::vector<std::string> texts;
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        const size_t begin = at + head.size(), end = out.find(".\n", begin);
        if (end == std::string::npos)
            break;
        const std::string text = out.substr(begin, end - begin);
        if (std::find(texts.begin(), texts.end(), text) == texts.end())
            texts.push_back(text);
    }
    return texts;
}

struct RangeCase {
    const char *kind;
    const char *substrate; // the MSUB values beside H
    const char *values;    // the instance's nodes and values
    std::vector<std::string> expected;
    bool on_substrate = true;
    const char *model = "MSUB H=0.254e-3"; // the substrate's model and height
};

// H = 0.254e-3 throughout: 0.1*H = 25.4 um, 0.2*H = 50.8 um, 2*H = 0.508
// mm, 6*H = 1.524 mm, 10*H = 2.54 mm.
const RangeCase kCases[] = {
    {"MSBEND", "Er=1.5", "1 2 W=0.01e-3", {"Er < 2.0", "W < 0.2*H"}},
    {"MSBEND", "Er=20", "1 2 W=2e-3", {"Er > 13.0", "W > 6.0*H"}},
    {"MSCRNR", "Er=1.5", "1 2 W=2e-3", {"Er < 2.0", "W > 6.0*H"}},
    {"MSOBND", "Er=2", "1 2 W=0.07e-3", {"Er < 2.5", "W < 0.3*H"}},
    {"MSOBND", "Er=30", "1 2 W=1e-3", {"Er > 25.0", "W > 2.75*H"}},
    // W2/W1 = 2 stays inside the width ratio's 3.
    {"MSAGAP", "Er=4", "1 2 W1=0.01e-3 W2=0.02e-3 G=0.01e-3", {"Er < 6.0", "W1 < 0.1*H", "W2 < 0.1*H", "G < 0.2*H"}},
    {"MSAGAP", "Er=15", "1 2 W1=1e-3 W2=0.9e-3 G=0.1e-3", {"Er > 13.0", "W1 > 3.0*H", "W2 > 3.0*H"}},
    {"MSGAP", "Er=2", "1 2 W=0.1e-3 G=0.005e-3", {"G < 0.1*W", "W < 0.5*H", "Er < 2.5"}},
    {"MSGAP", "Er=20", "1 2 W=0.6e-3 G=0.7e-3", {"G > W", "W > 2*H", "Er > 15"}},
    // W1/W2 = 2 stays inside the step's ratio of 8.
    {"MSSTEP", "Er=9.6", "1 2 W1=0.01e-3 W2=0.005e-3", {"W1 < .05*H", "W2 < .05*H"}},
    {"MSSTEP", "Er=25", "1 2 W1=6e-3 W2=5.5e-3", {"W1 > 20*H", "W2 > 20*H", "Er > 20.0"}},
    {"MSOC", "Er=9.6", "1 W=0.001e-3", {"W < .01*H"}},
    {"MSOC", "Er=60", "1 W=30e-3", {"W > 100*H", "Er > 50"}},
    {"MSSLIT", "Er=60", "1 2 W=0.254e-3 L=0.05e-3 D=0.25e-3", {"Er > 50.0", "D > 0.9*W", "L > 0.1*H"}},
    // An odd finger count reports first; it is a check of the count, not a
    // range.
    {"MSIDC",
     "Er=60",
     "1 2 W=0.01e-3 S=0.01e-3 L=1e-3 G=0.0005e-3 N=2",
     {"Er > 50.0", "W < 0.1*H", "S < 0.1*H", "G < 0.1*W"}},
    {"MSIDC",
     "Er=9.6",
     "1 2 W=3e-3 S=3e-3 L=1e-3 G=4e-3 N=1",
     {"Number of Fingers is Odd", "W > 10.0*H", "S > 10.0*H", "G > 1.0*W", "N < 2"}},
    {"MSLANGE",
     "Er=20",
     "1 2 3 4 Wf=0.01e-3 S=0.01e-3 L=1e-3 N=3",
     {"Number of Fingers is Odd", "Er > 18.0", "Wf < 0.1*H", "S < 0.1*H", "N < 4"}},
    {"MSLANGE", "Er=9.6", "1 2 3 4 Wf=3e-3 S=3e-3 L=1e-3 N=22", {"Wf > 10.0*H", "S > 10.0*H", "N > 20"}},
    {"MSACTL",
     "Er=60",
     "1 2 3 4 W1=0.01e-3 W2=0.02e-3 S=0.02e-3 L=1e-3",
     {"Er > 50.0", "W1 < 0.1*H", "W2 < 0.1*H", "S < 0.1*H"}},
    {"MSACTL", "Er=9.6", "1 2 3 4 W1=2.6e-3 W2=2.6e-3 S=2.6e-3 L=1e-3", {"W1 > 10.0*H", "W2 > 10.0*H", "S > 10.0*H"}},
    {"MSVIA", "Er=60 T=0.3e-3", "1 OD=0.005e-3 W=0.1e-3", {" T >= H", "Er > 50.0", "W < 0.5*H", "OD < 0.1*W"}},
    {"MSVIA", "Er=9.6", "1 OD=1.5e-3 W=1.6e-3", {"W > 6.0*H", "OD > 0.8*W"}},
    // The through via has no ground to its dielectric: no Er range.
    {"MSSVIA", "Er=60", "1 2 OD=0.005e-3 W=0.1e-3", {"W < 0.5*H", "OD < 0.1*W"}},
    {"MSWRAP", "Er=9.6", "1 W=0.2e-3 T=0.15e-3 Cond=-1", {"T > 0.5*W", "Cond <=0.0"}},
    {"MSIDCF",
     "Er=2",
     "1 2 W=0.01e-3 S=0.01e-3 L=1e-3 G=0.0005e-3 N=2 Wt=0.1e-3 Wf=0.1e-3",
     {"Er < 2.5", "W < 0.1*H", "Wt < 0.5*H", "Wf < 0.5*H", "Wf >(N*(W+S)-S)", "S < 0.1*H", "G < 0.1*W"}},
    {"MSIDCF",
     "Er=20",
     "1 2 W=3e-3 S=0.05e-3 L=1e-3 G=0.5e-3 N=4 Wt=0.6e-3 Wf=0.6e-3",
     {"Er > 15.0", "W > 10.0*H", "Wt > 2.0*H", "Wf > 2.0*H", "Wf < (2*W+S)"}},
    {"TFC_NLQ",
     "Er=60",
     "1 2 W=0.001e-3 Wt=0.0001e-3 T=1e-3 L=-1e-3 Er=0.5",
     {"Substrate Er > 50.0", "Er < 1.0", "W < .005*T", "W < .01*H", "Wt < 0.2*W", "L <= 0.0"}},
    {"TFC_NLQ",
     "Er=9.6",
     "1 2 W=30e-3 Wt=40e-3 T=0.01e-3 L=1e-3 Er=60",
     {"Er > 50.0", "W >1000.0*T", "W >100.0*H", "Wt> W"}},
    {"MSSPLC", "Er=60", "1 2 W=0.01e-3 S=0.01e-3 OD=1.5e-3 N=2", {"Er > 50.0", "W < 0.1*H", "S < 0.1*H"}},
    // So wide a strip also leaves no room for the fringing fields: an error.
    {"MSSPLC",
     "Er=9.6",
     "1 2 W=3e-3 S=3e-3 OD=40e-3 N=2",
     {"W > 10.0*H", "S > 10.0*H", "W >= 9.68*H: no room for the fringing fields,\n      Simulation terminated"}},
    // The round spiral's spacing has no range of its own.
    {"MSSPLR", "Er=60", "1 2 W=0.01e-3 S=0.01e-3 Ro=1.5e-3 N=2", {"Er > 50.0", "W < 0.1*H"}},
    {"MSRBND", "Er=2", "1 2 W=0.01e-3 R=0.001e-3 Angle=-10", {"Er < 2.5", "W < 0.1*H", "R < (W/2.0)", "Angle <= 0.0"}},
    {"MSRBND",
     "Er=30",
     "1 2 W=3e-3 R=3e-3 Angle=400",
     {"Er > 25.0", "W > 10.0*H", "Angle>180; Please watch potential coupling between input and output ports",
      "Angle >= 360.0 "}},
    {"MSABND", "Er=60", "1 2 W=0.001e-3 Angle=45 M=0.5", {"Er > 50.0", "W < 0.01*H"}},
    {"MSABND", "Er=9.6", "1 2 W=30e-3 Angle=45 M=0.95", {"W > 100.0*H", "M > 0.9  ===>  M = 0.9 used "}},
    {"TFR_NLQ", "Er=60", "1 2 W=0.001e-3 L=1e-3", {"W < .01*H", "Er > 50"}},
    {"TFR_NLQ", "Er=9.6", "1 2 W=30e-3 L=1e-3", {"W > 100*H"}},
    {"MSRTL", "Er=9.6", "1 W=0.1e-3 Ri=2e-3 Ro=1e-3 Angle=10", {"Fatal Error: Ri >= Rl of MSRTL ", "Angle < 15 "}},
    {"MSRTL", "Er=9.6", "1 W=0.1e-3 Ri=0.5e-3 Ro=1e-3 Angle=140", {"Angle > 135 "}},
    // The finline and the waveguide take no substrate.
    {"FINLINE",
     "Er=9.6",
     "1 2 A=1e-3 B=2e-3 L=0 Er=1 G=3e-3 Dw=3e-3 Wl=2e-3 Code=4",
     {"B > A", "Er <= 1.0", "G >= B", "Dw > B", "Wl >= A", "Code > 3", "L = 0.0"},
     false},
    {"FINLINE",
     "Er=9.6",
     "1 2 A=-1e-3 B=-1e-3 L=1e-3 Er=2 G=-1e-3 Dw=-1e-3 Wl=-1e-3 Code=0",
     {"A <= 0.0", "B <= 0.0", "B > A", "G <= 0.0", "Dw <=0.0", "Wl <=0.0", "Code < 1"},
     false},
    {"RWGTL",
     "Er=9.6",
     "1 2 A=-1e-2 B=-5e-3 L=1e-2 M=-1 N=-1 Er=0.5 Mur=0.5 Cond=0",
     {"Er < 1.0", "Mur < 1.0", "Cond <= 0.0", "A <= 0.0", "B <= 0.0", "M < 0", "N < 0"},
     false},
    {"RWGTL", "Er=9.6", "1 2 A=2e-2 B=1e-2 L=1e-2 M=0 N=0", {"M = 0 and N = 0"}, false},
    // A level-5 report ends with the run's termination.
    {"MS2CTL",
     "Er=150",
     "1 2 3 4 W1=0.254e-3 W2=0.254e-3 L=1e-3 S=0.254e-3",
     {"Er > 120.0,\n      Simulation terminated"}},
    // The striplines on plates B = 1 mm apart.
    {"SLUTL", "Er=2.2 T=0.3e-3", "1 2 W=0.2e-3 L=1e-3 Hs=0.5e-3", {"T/B > 0.2", "T/W > 1"}, true, "SSUB B=1e-3"},
    {"SLUTL", "Er=2.2 T=0", "1 2 W=12e-3 L=1e-3 Hs=0.5e-3", {"W/B > 10.0", "W/Hl > 10.0"}, true, "SSUB B=1e-3"},
    // The strip off the centre reports between the metal and the widths.
    {"SLUTL",
     "Er=2.2 T=0.3e-3",
     "1 2 W=0.002e-3 L=1e-3 Hs=0.1e-3",
     {"T/B > 0.2", "T/W > 1", "|B/2-Hs|/B > 0.3", "W/B < 0.05", "W/Hl < 0.025"},
     true,
     "SSUB B=1e-3"},
    {"SLGAP", "Er=2.2 T=0", "1 2 W=1e-3 G=0.05e-3", {"G < 0.12 * W"}, true, "SSUB B=1e-3"},
    {"SLGAP", "Er=2.2 T=0", "1 2 W=0.5e-3 G=1e-3", {"G > 1.3 * W"}, true, "SSUB B=1e-3"},
    {"SLOC_NLQ", "Er=2.2 T=0", "1 W=0.1e-3 L=-1e-3", {"W < 0.15 * B", "L < 0.0"}, true, "SSUB B=1e-3"},
    {"SLOBND", "Er=2.2 T=0", "1 2 W=0.2e-3", {"W < 0.3 * B"}, true, "SSUB B=1e-3"},
    {"SLOBND", "Er=2.2 T=0", "1 2 W=4e-3", {"W > 3.1 * B"}, true, "SSUB B=1e-3"},
    // The suspended elements: a sheet H over an air gap Hl; the widths
    // count against H + Hl.
    {"SSLANGE",
     "Er=60",
     "1 2 3 4 Wf=0.1e-3 S=0.1e-3 L=-1e-3 N=3",
     {"Number of Fingers is Odd", "Er > 50.0", "L <=0.0", "N < 4"},
     true,
     "SSSUB H=0.254e-3 Hl=0.254e-3"},
    {"SSTFR", "Er=60", "1 2 W=0.01e-3 L=1e-3", {"W < 0.1*(H+Hl)", "Er > 50.0"}, true, "SSSUB H=0.254e-3 Hl=0.254e-3"},
    {"SSSPLC", "Er=60", "1 2 W=0.1e-3 S=0.1e-3 OD=2e-3 N=2", {"Er > 50.0"}, true, "SSSUB H=0.254e-3 Hl=0.254e-3"},
    // The foundry elements hold their sizes in micrometres and picofarads.
    {"TQAVIA",
     "",
     "1 2 W=1e-6 L=30e-6",
     {"W not in the range of 4.00 to 20.00 um", "L not in the range of 4.00 to 20.00 um"},
     false},
    {"TQCAP", "", "1 2 C=100e-12", {"C not in the range of 0.0275 to 68.75pF "}, false},
    {"TQRES", "", "1 2 W=1e-6", {"W not in the range of 5.0 to 50.0 um"}, false},
    {"TQFET",
     "",
     "1 2 0 W=5e-6 N=20 Xids=0.1",
     {"W not in the range of 10.0 to 100.0 um", "N not in the range of 1 to 10 ",
      "Xids not in the range of 0.15 to 1.0"},
     false},
    {"TQSWH", "", "1 2 0 Vgs=1", {"Vgs not in the range of -4.0 to 0.5 V"}, false},
    // Below the tables' drain voltages the table's own error follows.
    {"TQFET2",
     "",
     "1 2 0 Vds=0.1 W=5e-6 N=20",
     {"Vds not in the range of 0.2 to 4.0 V", "W not in the range of 10.0 to 100.0 um",
      "N not in the range of 1 to 10 ",
      "the gm table has no value at Vds = 0.8 V, Vgs = 0 V,\n      Simulation terminated"},
     false},
    // The ribbon below the substrate's surface has no model: the error
    // follows its report. Without a substrate its width counts against its
    // height above ground.
    {"RIBBON_NLQ", "Er=9.6", "1 2 W=0.1e-3 B=0.2e-3", {"B < H"}},
    {"RIBBON_NLQ", "", "1 2 W=0.001e-3 B=0.5e-3", {"W < .01*B"}, false},
    {"RIBBON_NLQ", "", "1 2 W=60e-3 B=0.5e-3", {"W > 100*B"}, false},
};

} // namespace

TEST(DistributedRangeWarnings, EachKindReportsItsRangesInOrder)
{
    for (const RangeCase &c : kCases) {
        const std::string netlist = std::string("model sub1 ") + c.model + " " + c.substrate + "\n" +
                                    "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n" + c.kind + ":x1 " +
                                    c.values + (c.on_substrate ? " Subst=\"sub1\"" : "") + "\nS_Param:sp1 Freq=1e9\n";
        NetlistRun run;
        run_netlist_text(netlist, "-N", run);
        EXPECT_EQ(range_reports(run.out, c.kind), c.expected) << c.kind << " " << c.values << "\n" << run.out;
    }
}
