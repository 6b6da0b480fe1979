// Whole runs of the program whose rawfiles are read back by a small parser of
// this file alone: it sizes every value by the type its variable line
// declares, as a reader that trusts the header does, so a header that says
// real over data written as pairs shows up as misread numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

struct RawVariable {
    std::string name, type_word; // type_word: the rawfile type, e.g. "frequency"
    std::string kind;            // the style's type=, e.g. "complex"
};

struct RawPlot {
    std::string name, flags;
    std::vector<RawVariable> variables;
    std::vector<std::vector<Cx>> points; // each value as read, real ones with 0 imaginary part
    std::vector<std::vector<std::string>> texts; // string values, when the plot holds them
};

bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// The style's "type=" word of a variable line ("" when the line has none).
std::string style_kind(const std::string &line)
{
    size_t at = line.find("type=");
    if (at == std::string::npos)
        return "";
    size_t end = line.find_first_of(" \t", at);
    return line.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

// The plots of a system-dialect rawfile, text or binary. Returns false on
// anything it cannot read.
bool parse_rawfile(const std::string &raw, std::vector<RawPlot> *plots)
{
    size_t pos = 0;
    auto next_line = [&](std::string *line) {
        if (pos >= raw.size())
            return false;
        size_t end = raw.find('\n', pos);
        if (end == std::string::npos)
            end = raw.size();
        *line = raw.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    std::string line;
    while (next_line(&line)) {
        if (!starts_with(line, "Plotname: "))
            continue;
        RawPlot plot;
        plot.name = line.substr(10);
        int count = 0;
        bool binary = false;
        while (next_line(&line)) {
            if (starts_with(line, "Flags: ")) {
                plot.flags = line.substr(7);
            } else if (starts_with(line, "No. Variables: ")) {
                count = std::stoi(line.substr(15));
            } else if (starts_with(line, "Variables:") || (line.size() > 2 && line[0] == '\t' && line[1] == '\t' &&
                                                           !plot.variables.empty())) {
                std::istringstream fields(line.substr(line.find('\t')));
                int index;
                RawVariable v;
                if (!(fields >> index >> v.name >> v.type_word) || index != (int)plot.variables.size())
                    return false;
                v.kind = style_kind(line);
                plot.variables.push_back(v);
            } else if (line == "Values:") {
                break;
            } else if (starts_with(line, "Binary:8:")) {
                binary = true;
                pos = pos - line.size() - 1 + 9; // back to just after "Binary:8:"
                uint64_t mark;
                std::memcpy(&mark, raw.data() + pos, 8);
                if (mark != 0x4041424344454647ULL)
                    return false;
                pos += 8;
                break;
            }
        }
        if ((int)plot.variables.size() != count || count == 0)
            return false;
        for (;;) {
            std::vector<Cx> point;
            std::vector<std::string> texts;
            if (binary) {
                if (pos >= raw.size() || raw[pos] != '\n')
                    break;
                ++pos;
                for (const RawVariable &v : plot.variables) {
                    if (v.kind == "string") {
                        if (raw[pos] != '\n')
                            return false;
                        size_t end = raw.find('\n', pos + 1);
                        texts.push_back(raw.substr(pos + 1, end - pos - 1));
                        pos = end;
                        continue;
                    }
                    double part[2] = {0.0, 0.0};
                    int parts = v.kind == "complex" ? 2 : 1;
                    if (pos + 8 * parts > raw.size())
                        return false;
                    std::memcpy(part, raw.data() + pos, 8 * parts);
                    pos += 8 * parts;
                    point.emplace_back(part[0], part[1]);
                }
            } else {
                // Text: the point number, then one token per value; a
                // complex value is "re,im", a string is quoted.
                size_t start = raw.find_first_not_of(" \t\n", pos);
                if (start == std::string::npos || raw[start] == '#')
                    break;
                pos = start;
                size_t end = raw.find_first_of(" \t\n", pos);
                std::stoi(raw.substr(pos, end - pos));
                pos = end;
                for (const RawVariable &v : plot.variables) {
                    start = raw.find_first_not_of(" \t\n", pos);
                    if (start == std::string::npos)
                        return false;
                    if (v.kind == "string") {
                        size_t close = raw.find('"', start + 1);
                        texts.push_back(raw.substr(start + 1, close - start - 1));
                        pos = close + 1;
                        continue;
                    }
                    end = raw.find_first_of(" \t\n", start);
                    std::string token = raw.substr(start, end - start);
                    pos = end;
                    size_t comma = token.find(',');
                    if ((v.kind == "complex") != (comma != std::string::npos))
                        return false; // the declared type and the written number disagree
                    point.emplace_back(std::stod(token.substr(0, comma)),
                                       comma == std::string::npos ? 0.0 : std::stod(token.substr(comma + 1)));
                }
            }
            plot.points.push_back(point);
            plot.texts.push_back(texts);
        }
        plots->push_back(plot);
    }
    return !plots->empty();
}

void expect_rc_lowpass_read_back(const char *netlist)
{
    std::string output;
    std::string raw = run_netlist(netlist, &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<RawPlot> plots;
    ASSERT_TRUE(parse_rawfile(raw, &plots)) << raw.substr(0, 800);
    const RawPlot &plot = plots[0];
    EXPECT_EQ(plot.flags, "complex ");
    // A complex plot holds pairs only: every number variable says so.
    for (const RawVariable &v : plot.variables)
        EXPECT_EQ(v.kind, "complex") << v.name;
    ASSERT_EQ(plot.variables.size(), 4u);
    EXPECT_EQ(plot.variables[0].name, "freq");
    EXPECT_EQ(plot.variables[0].type_word, "frequency");
    EXPECT_EQ(plot.variables[2].name, "2");
    const double frequencies[] = {1e4, 5.05e5, 1e6}, r = 1e3, c = 1e-9;
    ASSERT_EQ(plot.points.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<Cx> &p = plot.points[i];
        EXPECT_NEAR(p[0].real(), frequencies[i], 1e-9 * frequencies[i]);
        EXPECT_EQ(p[0].imag(), 0.0);
        Cx h = 1.0 / Cx(1.0, 2 * M_PI * frequencies[i] * r * c);
        EXPECT_NEAR(std::abs(p[2] - h), 0.0, 1e-9) << frequencies[i];
        EXPECT_NEAR(std::abs(p[1] - 1.0), 0.0, 1e-12);
    }
}

} // namespace

TEST(NoiseNetlists, AcRawfileDeclaresEveryValueOfItsComplexPlotComplex)
{
    expect_rc_lowpass_read_back("noise_ac_rawfile_rc.net");
    expect_rc_lowpass_read_back("noise_ac_rawfile_rc_binary.net");
}
