// The S entries of a run by port pair, at each of its frequencies.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

struct SRun {
    std::vector<std::string> names;
    std::vector<std::vector<std::complex<double>>> points;
    std::string output;
    double f(size_t k) const { return points[k][0].real(); }
    std::complex<double> s(size_t k, int i, int j) const
    {
        const std::string name = "S[" + std::to_string(i) + "," + std::to_string(j) + "]";
        const auto at = std::find(names.begin(), names.end(), name);
        if (at == names.end()) {
            ADD_FAILURE() << "no " << name << "\n" << output;
            return {NAN, NAN};
        }
        return points[k][static_cast<size_t>(at - names.begin())];
    }
};
