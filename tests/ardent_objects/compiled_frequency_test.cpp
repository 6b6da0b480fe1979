// A compiled nonlinear element whose linear part is written in freq, in
// harmonic balance: its conductance G = G0 f / f0 takes at each harmonic the
// value at that harmonic's frequency. A source of two harmonics behind R
// divides at each as 1 / (1 + R G(k f0)); with the cubic part at zero the
// node holds exactly that.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "../netlists/netlist_run.h"
#include "../parser/fresh_parse.h"
#include "../scratch_dir.h"
#include "../usermod/compiled_elements.h"
#include "ardent_objects/userdefs.h"
#include "run/run_sequence.h"

namespace {

using Cx = std::complex<double>;
constexpr auto param = real_param;

// UMT_HB_FOLLOW: G (linear part, real) and K (a cubic current K v³ in the
// nonlinear part) between pins 0 and 1.
ARDENT_PARAM FollowParams[] = {{"G", ARDENT_REAL}, {"K", ARDENT_REAL}};
int follow_lin(ArdentInfo *info, double, int)
{
    const double g = param(info, 0);
    return add_lin_y(info, 0, 0, {g, 0}) && add_lin_y(info, 1, 1, {g, 0}) && add_lin_y(info, 0, 1, {-g, 0}) &&
           add_lin_y(info, 1, 0, {-g, 0});
}
int follow_nl(ArdentInfo *info, double *v)
{
    const double k = param(info, 1), u = v[0] - v[1], g = 3 * k * u * u;
    return add_nl_iq(info, 0, k * u * u * u, 0) && add_nl_iq(info, 1, -k * u * u * u, 0) &&
           add_nl_gc(info, 0, 0, g, 0) && add_nl_gc(info, 1, 1, g, 0) && add_nl_gc(info, 0, 1, -g, 0) &&
           add_nl_gc(info, 1, 0, -g, 0);
}
ARDENT_NL_DEF FollowDefinition = {0, follow_lin, follow_nl, nullptr, nullptr, nullptr};
ARDENT_ELEMENT FollowElements[] = {
    {"UMT_HB_FOLLOW", 2, 2, FollowParams, nullptr, nullptr, nullptr, nullptr, &FollowDefinition, nullptr, nullptr},
};

void register_follow_elements() { ASSERT_EQ(register_elements(FollowElements), 1); }

// Runs the netlist's analyses in this process (the test's kinds registered)
// into a rawfile; its text, and what the run printed in *printed.
std::string run_in_process(const std::string &text, std::string *printed)
{
    const std::string directory = make_scratch_dir("hb_follow_"), raw = directory + "/out.raw";
    start_fresh_parse(register_follow_elements);
    testing::internal::CaptureStderr();
    std::string out;
    int status = parse_and_flatten(text.c_str(), &out, 0, false);
    testing::internal::CaptureStdout();
    if (status == 0)
        status = AnalyzeNewCircuit("-", raw.c_str(), nullptr);
    std::fflush(stdout);
    out += testing::internal::GetCapturedStdout();
    *printed = out + testing::internal::GetCapturedStderr();
    release_parsed_circuit();
    end_fresh_parse();
    const std::string result = slurp(raw);
    std::remove(raw.c_str());
    return result;
}

TEST(CompiledElementFrequency, TheLinearPartTakesEachHarmonicsFrequency)
{
    const double R = 50, G0 = 0.02, f0 = 1e9;
    const std::string netlist = "V_Source:v1 src 0 V[1]=1 V[2]=1\n"
                                "R:rs src a R=50\n"
                                "UMT_HB_FOLLOW:x1 a 0 G=0.02*freq/1e9 K=0\n"
                                "HB:hb1 Freq=1e9 Order=3\n";
    std::string printed;
    const std::string raw = run_in_process(netlist, &printed);
    ASSERT_FALSE(raw.empty()) << printed;
    EXPECT_EQ(printed.find("depends on freq"), std::string::npos) << printed;
    std::vector<std::string> names;
    const auto points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 4u) << printed;
    for (int k : {1, 2}) {
        const double g = G0 * k * f0 / f0;
        const Cx expected = 1.0 / (1.0 + R * g);
        EXPECT_NEAR(std::abs(point_value(names, points[(size_t)k], "a") - expected), 0, 1e-9) << "harmonic " << k;
    }
    EXPECT_NEAR(std::abs(point_value(names, points[3], "a")), 0, 1e-12);
}

} // namespace
