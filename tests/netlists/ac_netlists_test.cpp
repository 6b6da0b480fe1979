// Whole runs of the program on AC netlists: every point of the complex
// rawfile against the closed form of the circuit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Cx = std::complex<double>;

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program on a netlist of this folder in a scratch directory and
// returns its rawfile (empty when the run failed).
std::string run_ac_netlist(const char *netlist, std::string *output)
{
    char pattern[] = "/tmp/zv_ac_netlists_XXXXXX";
    std::string directory = mkdtemp(pattern);
    std::string command = "cd '" + directory + "' && cp '" + ZV_TEST_DATA_DIR + "/" + netlist + "' . && '" +
                          ZV_PROGRAM_PATH + "' -N -r out.raw " + netlist + " > out.txt 2>&1 < /dev/null";
    int raw = std::system(command.c_str());
    *output = slurp(directory + "/out.txt");
    std::string result = WIFEXITED(raw) && WEXITSTATUS(raw) == 0 ? slurp(directory + "/out.raw") : "";
    std::system(("rm -rf '" + directory + "'").c_str());
    return result;
}

// The points of a binary complex plot: each variable two doubles, one
// separator byte after each point.
std::vector<std::vector<Cx>> complex_points(const std::string &raw, std::vector<std::string> *names)
{
    std::istringstream header(raw);
    std::string line;
    size_t offset = 0;
    bool in_variables = false;
    while (std::getline(header, line)) {
        offset += line.size() + 1;
        if (line.rfind("Variables:", 0) == 0) {
            in_variables = true;
            line = line.substr(10);
        }
        if (line.rfind("Binary:", 0) == 0)
            break;
        std::istringstream fields(line);
        std::string index, name;
        if (in_variables && fields >> index >> name)
            names->push_back(name);
    }
    std::vector<std::vector<Cx>> points;
    size_t size = 16 * names->size() + 1;
    for (; !names->empty() && offset + size - 1 <= raw.size(); offset += size) {
        std::vector<Cx> point;
        for (size_t i = 0; i < names->size(); ++i) {
            double pair[2];
            std::memcpy(pair, raw.data() + offset + 16 * i, sizeof pair);
            point.emplace_back(pair[0], pair[1]);
        }
        points.push_back(point);
    }
    return points;
}

void expect_rl_lowpass(const char *netlist, double drive, const std::vector<double> &frequencies)
{
    std::string output;
    std::string raw = run_ac_netlist(netlist, &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(names, (std::vector<std::string>{"freq", "1", "2", "v1.i"}));
    ASSERT_EQ(points.size(), frequencies.size()) << output;
    const double l = 1e-3, r = 1000;
    for (size_t i = 0; i < points.size(); ++i) {
        double f = points[i][0].real();
        EXPECT_NEAR(f, frequencies[i], 1e-9 * frequencies[i]);
        Cx h = drive * r / Cx(r, 6.283185307179586 * f * l);
        EXPECT_NEAR(std::abs(points[i][2]), std::abs(h), 1e-9 * std::abs(h)) << f;
        EXPECT_NEAR(std::arg(points[i][2]), std::arg(h), 1e-9) << f;
        // The source current leaves its positive node into the inductor.
        Cx current = -h / r;
        EXPECT_NEAR(std::abs(points[i][3] - current), 0.0, 1e-9 * std::abs(current)) << f;
        EXPECT_NEAR(std::abs(points[i][1] - drive), 0.0, 1e-12) << f;
    }
}

} // namespace

TEST(AcNetlists, RlLowPassOverALinearSweep)
{
    expect_rl_lowpass("ac_rl_lowpass.net", 1.0, {1e3, 334e3, 667e3, 1e6});
}

TEST(AcNetlists, RlLowPassOverALogarithmicSweep)
{
    std::vector<double> frequencies;
    for (int k = 0; k <= 10; ++k)
        frequencies.push_back(100 * std::pow(10.0, k / 2.0));
    expect_rl_lowpass("ac_rl_lowpass_log.net", 2.0, frequencies);
}
