// Reading back what a run saved in its dataset file: the dump text of every
// variable, the points of one variable in it, and the dependents it names.
#pragma once
#include <gtest/gtest.h>

#include <complex>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/gendata/gendata.h"

namespace dataset_dump {

// The saved variables of a dataset file: name -> dump text.
inline std::string dump_dataset(const std::string &path)
{
    ZVvmLocalParams params{};
    params.path = path.c_str();
    params.block_size = 512;
    params.read_only = 1;
    ZVdataManager *m = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
    if (!m)
        return "no dataset " + path;
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    int count = 0;
    char **names = nullptr;
    ZVdataManager_list_vars(m, &count, &names);
    for (int i = 0; i < count; ++i) {
        int error = 0;
        ZVvar *v = ZVvar_new(names[i], m, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &error);
        if (v) {
            ZVvar_dump_variable(v, out);
            ZVvar_delete(v);
        }
    }
    ZV_free_character_array(names, count);
    std::fclose(out);
    std::string dump = text ? text : "";
    std::free(text);
    ZVdataManager_delete(m);
    return dump;
}

// The points of one variable in a dump: the independent value of each row
// and its dependents (a real as a complex with no imaginary part).
struct Point {
    double x;
    std::vector<std::complex<double>> values;
};

inline std::vector<Point> points_of(const std::string &dump, const std::string &name)
{
    std::vector<Point> points;
    size_t at = dump.find("* Name = \"" + name + "\"");
    if (at == std::string::npos)
        return points;
    size_t end = dump.find("***** ZVvar info", at);
    std::istringstream lines(dump.substr(at, end == std::string::npos ? std::string::npos : end - at));
    std::string line;
    while (std::getline(lines, line)) {
        int index = 0, used = 0;
        double x = 0;
        if (std::sscanf(line.c_str(), " %d: %lf:%n", &index, &x, &used) < 2 || used == 0)
            continue;
        Point p{x, {}};
        const char *c = line.c_str() + used;
        while (*c) {
            double re = 0, im = 0;
            int n = 0;
            if (std::sscanf(c, " (%lf, %lf)%n", &re, &im, &n) == 2 && n > 0) {
                p.values.emplace_back(re, im);
            } else if (std::sscanf(c, " %lf%n", &re, &n) == 1 && n > 0) {
                p.values.emplace_back(re, 0.0);
            } else {
                break;
            }
            c += n;
            while (*c == ',' || *c == ' ')
                ++c;
        }
        points.push_back(p);
    }
    return points;
}

// The dependents a variable's dump lists, in order.
inline bool names_dependent(const std::string &dump, const std::string &variable, const std::string &dependent)
{
    size_t at = dump.find("* Name = \"" + variable + "\"");
    size_t end = at == std::string::npos ? at : dump.find("Leaf node name", at);
    return at != std::string::npos && dump.substr(at, end - at).find("\"" + dependent + "\"") != std::string::npos;
}

} // namespace dataset_dump
