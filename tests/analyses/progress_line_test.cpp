// The progress line of a sweeping analysis: its composition from the title
// line and the sweep, its compression to the status width, and what a swept
// DC or AC run keeps in its circuit and sends to the status window.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "admin/device_registry.h"
#include "devices/devices.h"
#include "run/main_routine.h"
#include "admin/reinit.h"
#include "run/reset.h"
#include "run/run_sequence.h"
#include "analyses/sweep_variables.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "sym/sym.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

std::string composed(const char *line, const SweepVariable *sweep, int outermost)
{
    char buffer[512];
    return ComposeStatusLine(buffer, sizeof buffer, line, sweep, outermost);
}

// A stepped sweep of "v" over 0, 1, 2 standing at point `current`; without an
// identifier its values print plainly.
SweepVariable voltage_sweep(int current)
{
    static double points[] = {0.0, 1.0, 2.0};
    SweepVariable sweep{};
    sweep.count = 3;
    sweep.current = current;
    sweep.points = points;
    std::strcpy(sweep.formatted_name, "v");
    return sweep;
}

TEST(ProgressLine, CompositionFromTitleLineAndSweep)
{
    SweepVariable at_two = voltage_sweep(1);
    SweepVariable at_three = voltage_sweep(2);
    struct Case {
        const char *line;
        const SweepVariable *sweep;
        int outermost;
        const char *expected;
    } cases[] = {
        // A top analysis: its name and where its own sweep stands.
        {"DC dc1[1] <amp.net>   v=(0->2)", &at_two, 0, "dc1[2/3] v=1"},
        // Inside a parameter sweep without a sweep of its own: the enclosing
        // point with its equation; the dot of the netlist name is not a path.
        {"DC sweep1[1].dc1[2/3] <amp.net>  rl=2000 ", nullptr, 0, "sweep1[1].dc1[2/3] rl=2000"},
        // Both: the enclosing point, then the running sweep.
        {"DC sweep1[1].dc1[2/3] <amp.net>  rl=2000  v=(0->2)", &at_three, 0,
         "sweep1[1].dc1[2/3] rl=2000  dc1[3/3] v=2"},
        // The outermost caller shows the enclosing points only.
        {"DC sweep1[1].dc1[2/3] <amp.net>  rl=2000  v=(0->2)", &at_three, 1, "sweep1[1].dc1[2/3] rl=2000"},
        // A top analysis that sweeps nothing shows its name.
        {"DC .dc1[1] <amp.net>  ", nullptr, 0, "dc1"},
        // Equation values with units hold blanks.
        {"AC sweep1[1].ac1[1/4] <amp.net>  Rload=1 kOhm ", nullptr, 0, "sweep1[1].ac1[1/4] Rload=1 kOhm"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(composed(c.line, c.sweep, c.outermost), c.expected) << c.line;
}

TEST(ProgressLine, LongLinesLoseEquationsThenAnalyses)
{
    SweepVariable first = voltage_sweep(0);
    // Uncompressed: "outer_sweep_a[1].inner_sweep_b[2/4] temperature=25 >
    // dc_analysis[3/5] resistance=2000 >dc_analysis[1/3] v=0", 90 characters.
    // Both enclosing equations go (72 characters), the running figure stays,
    // and the leading analysis becomes "- " (39 characters).
    std::string text = composed("DC outer_sweep_a[1].inner_sweep_b[2/4].dc_analysis[3/5] <x.net>  temperature=25 "
                                " resistance=2000  v=(0->2)",
                                &first, 0);
    EXPECT_EQ(text, "- dc_analysis[3/5] dc_analysis[1/3] v=0");
    EXPECT_LE(text.size(), (size_t)StatusWidth());
    // A line that fits keeps every equation.
    EXPECT_EQ(composed("DC a[1].b[2/4] <x.net>  t=25  v=(0->2)", &first, 0), "a[1].b[2/4] t=25  b[1/3] v=0");
}

// A circuit whose time variable stands at 0.5 ns.
ceh_id time_id{};
const ceh_id *time_builtin(const char *name) { return std::strcmp(name, "time") == 0 ? &time_id : nullptr; }
int time_value(const ceh_id *, ip_pvalue *value)
{
    value->type = SYM_REAL;
    value->value.r = 0.5e-9;
    return 1;
}
const char *time_name(const ceh_id *, char *buffer, int size)
{
    std::snprintf(buffer, size, "time");
    return buffer;
}
const char *time_number(const ceh_id *, double value, char *buffer, int size)
{
    std::snprintf(buffer, size, "%g nsec", value * 1e9);
    return buffer;
}

TEST(ProgressLine, TimeSweepShowsItsShareOfTheStopTime)
{
    static double points[] = {0.0, 1e-9, 2e-9};
    SweepVariable sweep{};
    sweep.count = 3;
    sweep.points = points;
    sweep.is_time = 1;
    std::strcpy(sweep.formatted_name, "time");
    CircuitVariableServices fake{};
    fake.builtin = time_builtin;
    fake.get_value = time_value;
    fake.format_name = time_name;
    fake.format_number = time_number;
    const CircuitVariableServices *saved = circuit_variable_services();
    set_circuit_variable_services(&fake);
    // 0.5 ns of a 2 ns stop time.
    EXPECT_EQ(composed("TR tran1[1] <amp.net>  ", &sweep, 0), "tran1[25.00%] time=0.5 nsec");
    set_circuit_variable_services(saved);
}

struct Sent {
    int kind;
    std::string text;
    std::string kept; // the circuit's copy when the line left
};
std::vector<Sent> sent;

int record_send(int, int kind, const char *text, const char *, const char *, const char *)
{
    sent.push_back({kind, text, gCircuit && gCircuit->LastStatusText ? gCircuit->LastStatusText : ""});
    return 1;
}

// Every reading is far from the last, so neither throttle ever holds back.
time_t seconds = 1000;
time_t racing_clock() { return seconds += 100; }

// Runs a netlist in process with the status window as destination; gives
// the progress lines sent and whether the line was cleared after the last.
std::vector<Sent> progress_of_run(const char *text, bool *cleared_after)
{
    std::string netlist = "progress_dc.net"; // in the test's own scratch directory
    std::ofstream(netlist) << text;
    SetQuorixDefaults();
    gRawFileName = nullptr;
    gProgramName = "ZVKELVOSIM";
    initialize_device_descriptors();
    reinit_status();
    sent.clear();
    status_clock = racing_clock;
    status_set_sender(record_send);
    enable_status(2);
    ss_set_channel(5);

    EXPECT_EQ(simulate_netlist_file(netlist.c_str(), 0), 0);

    reinit_status();
    status_set_sender(nullptr);
    status_clock = nullptr;
    reinitialize_simulator(0);
    gProgramName = nullptr;

    std::vector<Sent> progress;
    *cleared_after = false;
    for (const Sent &s : sent) {
        if (s.kind == 2 && !s.text.empty())
            progress.push_back(s);
        *cleared_after = s.kind == 2 ? s.text.empty() : *cleared_after;
    }
    return progress;
}

TEST(ProgressLine, SweptRunsSendOneLinePerPoint)
{
    const char *circuit = "rl = 1000\n"
                          "V_Source:v1 1 0 Vdc=1 Vac=1\n"
                          "R:r1 1 2 R=1000\n"
                          "R:rl 2 0 R=rl\n"
                          "SweepPlan:plan1 Start=1000 Stop=3000 Step=1000\n";
    struct Case {
        const char *analyses;
        const char *prefix; // of point k (from 1), before its number
    } cases[] = {
        // The DC sweeps the resistor itself: its own figure.
        {"DC:dc1 SweepVar=\"rl\" SweepPlan=\"plan1\"\n", "dc1[%d/3] rl="},
        // A parameter sweep around a single-point DC: the enclosing point.
        {"DC:dc1\nParamSweep:sweep1 SweepVar=\"rl\" SweepPlan=\"plan1\" SimInstanceName=\"dc1\"\n",
         "sweep1[1].dc1[%d/3] rl="},
        // An AC frequency sweep over the same three values.
        {"AC:ac1 SweepVar=\"freq\" SweepPlan=\"plan1\"\n", "ac1[%d/3] freq="},
    };
    for (const Case &c : cases) {
        bool cleared_after = false;
        std::vector<Sent> progress = progress_of_run((std::string(circuit) + c.analyses).c_str(), &cleared_after);
        ASSERT_EQ(progress.size(), 3u) << c.analyses;
        for (int k = 0; k < 3; ++k) {
            const std::string &line = progress[k].text;
            char prefix[64];
            std::snprintf(prefix, sizeof prefix, c.prefix, k + 1);
            EXPECT_EQ(line.find(prefix), 0u) << line;
            EXPECT_EQ(progress[k].kept, line);
            EXPECT_LE(line.size(), (size_t)StatusWidth());
        }
        // The end of the run clears the line.
        EXPECT_TRUE(cleared_after) << c.analyses;
    }
}

} // namespace
