// Co-simulation steps against the plain transient: an RC low-pass
// (tau = 1 us) between a data-flow source and sink, split into a cluster
// and driven through 10^5 framework time points (0.1 us apart, values a
// bounded walk) by a framework loop in this process; then the same circuit's
// plain transient with a PWL source through the same points, run by the
// program, and the same PWL source in ngspice, in the same run. Prints the
// three times, the co-simulation's ratio to the plain transient (goal: at
// most 1.5) and the largest difference of the output between the two.
//   cosim_steps_bench PROGRAM [points] [ngspice]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "admin/device_registry.h"
#include "cosim/cosim.h"
#include "cosim/ptorr.h"
#include "devices/devices.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "run/circuit_data.h"
#include "run/main_routine.h"
#include "run/run_sequence.h"
#include "utils/utils.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr double kSpacing = 0.1e-6;
constexpr int kPeerLimit = 120; // seconds

void samples(int count, std::vector<double> *times, std::vector<double> *values)
{
    unsigned state = 12345u;
    double v = 0.0;
    for (int k = 0; k < count; ++k) {
        state = state * 1103515245u + 12345u;
        const double r = static_cast<double>((state >> 8) & 0xffff) / 65535.0;
        v = std::clamp(v + (r - 0.5), -3.0, 3.0);
        times->push_back(k * kSpacing);
        values->push_back(v);
    }
}

std::string number(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", x);
    return text;
}

// Runs `command` in `directory`; the wall time, or -1 when it failed.
double timed(const std::string &directory, const std::string &command)
{
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(("cd '" + directory + "' && " + command + " > /dev/null 2>&1 < /dev/null").c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds_since(start) : -1.0;
}

// The "out" column of a binary rawfile of doubles at its time points.
bool read_out(const std::string &path, std::vector<double> *t, std::vector<double> *v)
{
    std::ifstream in(path, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), {});
    size_t at = raw.find("\nVariables:");
    size_t body = raw.find("\nBinary:");
    if (at == std::string::npos || body == std::string::npos)
        return false;
    // "Variables:" and the first variable share a line.
    std::vector<std::string> names;
    for (size_t line = at + std::strlen("\nVariables:"); line < body;) {
        size_t next = std::min(raw.find('\n', line + 1), body);
        char index[32], name[256];
        if (std::sscanf(raw.substr(line, next - line).c_str(), "%31s %255s", index, name) == 2)
            names.push_back(name);
        line = next;
    }
    auto column = std::find(names.begin(), names.end(), "out") - names.begin();
    if (column >= static_cast<long>(names.size()))
        return false;
    size_t offset = raw.find('\n', body + 1) + 1;
    const size_t size = 8 * names.size();
    // Each point ends with a newline.
    for (; offset + size <= raw.size(); offset += size + 1) {
        double point[2];
        std::memcpy(&point[0], raw.data() + offset, 8);
        std::memcpy(&point[1], raw.data() + offset + 8 * column, 8);
        t->push_back(point[0]);
        v->push_back(point[1]);
    }
    return true;
}

double at(const std::vector<double> &t, const std::vector<double> &v, double x)
{
    size_t k = static_cast<size_t>(std::lower_bound(t.begin(), t.end(), x) - t.begin());
    if (k == 0)
        return v.front();
    if (k >= t.size())
        return v.back();
    // Two points at one time (a corner stepped onto twice): the later one.
    const double d = t[k] - t[k - 1];
    return d > 0 ? v[k - 1] + (v[k] - v[k - 1]) * (x - t[k - 1]) / d : v[k];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: cosim_steps_bench PROGRAM [points] [ngspice]\n");
        return 2;
    }
    const std::string program = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 100000;
    const std::string ngspice = argc > 3 ? argv[3] : "ngspice";
    char pattern[] = "/tmp/cosim_steps_XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string directory = pattern;
    std::vector<double> times, values;
    samples(count, &times, &values);
    const double stop = times.back();

    std::ofstream(directory + "/cosim.net") << "TSDF_Source:drive in\nR:r1 in out R=1000\nC:c1 out 0 C=1e-9\n"
                                               "TSDF_Sink:probe out\nTran:t1 StopTime=" << number(stop)
                                            << " MaxTimeStep=" << number(kSpacing) << "\nZV_Dataflow:df1\n";
    {
        std::ofstream net(directory + "/plain.net"), cir(directory + "/plain.cir");
        net << "V_Source:v1 in 0 V_Tran=pwl(time";
        cir << "pwl source\nv1 in 0 pwl(\n";
        for (int k = 0; k < count; ++k) {
            net << ", " << number(times[k]) << ", " << number(values[k]);
            cir << "+ " << number(times[k]) << " " << number(values[k]) << "\n";
        }
        net << ")\nR:r1 in out R=1000\nC:c1 out 0 C=1e-9\nTran:t1 StopTime=" << number(stop)
            << " MaxTimeStep=" << number(kSpacing) << "\n";
        cir << "+ )\nr1 in out 1000\nc1 out 0 1n\n.tran " << number(kSpacing) << " " << number(stop) << " 0 "
            << number(kSpacing) << "\n.end\n";
    }

    // The co-simulation in this process.
    const auto start = std::chrono::steady_clock::now();
    circuit *top = cosim_read_netlist((directory + "/cosim.net").c_str());
    if (!top || separate_circuit(top) != 0 || ptorr_clusters().size() != 1) {
        std::fprintf(stderr, "the co-simulation circuit did not split\n");
        return 1;
    }
    CosimCluster *cluster = ptorr_clusters()[0];
    std::vector<double> outputs(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        if (!ptorr_write_inputs(cluster, &values[k], 1) || cosim_analyze(cluster, times[k]) != 1 ||
            !ptorr_read_outputs(cluster, &outputs[k], 1)) {
            std::fprintf(stderr, "the co-simulation failed at %g\n", times[k]);
            return 1;
        }
    }
    cosim_end(cluster);
    const double cosim = seconds_since(start);

    const double plain = timed(directory, "'" + program + "' -N -r plain.raw plain.net");
    // ngspice's exit status is not its verdict: a run that wrote its rawfile
    // finished. Its source searches its points at every evaluation, so a
    // limit stops it.
    const double theirs = timed(directory, "timeout " + std::to_string(kPeerLimit) + " '" + ngspice +
                                               "' -b -r theirs.raw plain.cir; test -s theirs.raw");
    double worst = NAN;
    std::vector<double> t, v;
    if (plain >= 0 && read_out(directory + "/plain.raw", &t, &v)) {
        worst = 0.0;
        for (int k = 0; k < count; ++k)
            worst = std::max(worst, std::fabs(outputs[k] - at(t, v, times[k])));
    }
    std::string peer = "did not finish in " + std::to_string(kPeerLimit) + " s";
    if (theirs >= 0)
        peer = number(theirs) + " s";
    std::printf("%d framework points: co-simulation %.3f s, plain transient with a PWL source %.3f s "
                "(ratio %.2f, goal 1.5), ngspice PWL source %s; largest |out difference| %.3e V\n",
                count, cosim, plain, plain > 0 ? cosim / plain : NAN, peer.c_str(), worst);
    std::system(("rm -rf '" + directory + "'").c_str());
    return plain >= 0 ? 0 : 1;
}
