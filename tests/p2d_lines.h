// Reading a P2D file back: the numbers of one data line.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// Every number of the file is followed by a blank, so a data line ends with
// one.
inline std::vector<double> p2d_numbers(const std::string &line)
{
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.empty() ? ' ' : line.back(), ' ') << "\"" << line << "\"";
    std::vector<double> values;
    std::istringstream in(line);
    for (std::string token; in >> token;)
        values.push_back(std::strtod(token.c_str(), nullptr));
    return values;
}
