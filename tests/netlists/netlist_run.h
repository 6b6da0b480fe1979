// Runs of the program on a netlist of this folder, and the points of the
// binary complex rawfile it writes.
#pragma once
#include <sys/wait.h>

#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "../scratch_dir.h"

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program on a netlist of this folder in a scratch directory and
// returns its rawfile (empty when the run failed).
inline std::string run_netlist(const char *netlist, std::string *output)
{
    std::string directory = make_scratch_dir("zv_netlists_");
    // `netlist` may reach outside this folder (an example); the copy runs
    // under its own file name.
    const char *slash = std::strrchr(netlist, '/');
    std::string file = slash ? slash + 1 : netlist;
    std::string command = "cd '" + directory + "' && cp '" + ZV_TEST_DATA_DIR + "/" + netlist + "' . && '" +
                          ZV_PROGRAM_PATH + "' -N -r out.raw " + file + " > out.txt 2>&1 < /dev/null";
    int raw = std::system(command.c_str());
    *output = slurp(directory + "/out.txt");
    std::string result = WIFEXITED(raw) && WEXITSTATUS(raw) == 0 ? slurp(directory + "/out.raw") : "";
    std::system(("rm -rf '" + directory + "'").c_str());
    return result;
}

// The points of a binary complex plot: each variable two doubles, one
// separator byte after each point.
inline std::vector<std::vector<std::complex<double>>> complex_points(const std::string &raw, std::vector<std::string> *names)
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
    std::vector<std::vector<std::complex<double>>> points;
    size_t size = 16 * names->size() + 1;
    for (; !names->empty() && offset + size - 1 <= raw.size(); offset += size) {
        std::vector<std::complex<double>> point;
        for (size_t i = 0; i < names->size(); ++i) {
            double pair[2];
            std::memcpy(pair, raw.data() + offset + 16 * i, sizeof pair);
            point.emplace_back(pair[0], pair[1]);
        }
        points.push_back(point);
    }
    return points;
}
