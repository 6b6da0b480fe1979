// An envelope run of a netlist: the carrier harmonic (or harmonic
// `harmonic`, 0 the DC entry) of one node at each time point of its rawfile
// (ASCII).
#pragma once
#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

struct Envelope {
    std::vector<double> times;
    std::vector<std::complex<double>> values;
};

inline Envelope run_envelope(const std::string &text, std::string *output, const char *node = "2",
                             size_t harmonic = 1)
{
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    *output = run.out;
    Envelope e;
    for (const TextPlot &plot : text_plots(run.file("out.raw"))) {
        int column = column_index(plot, node);
        if (column < 0 || plot.points.size() <= std::max<size_t>(harmonic, 1) || !plot.sweep.count("time"))
            continue;
        e.times.push_back(plot.sweep.at("time"));
        e.values.push_back(plot.points[harmonic][(size_t)column]);
    }
    return e;
}

// The same for a netlist file of this folder.
inline Envelope carrier_of(const char *file, const char *node, std::string *output, size_t harmonic = 1)
{
    return run_envelope(slurp(std::string(ZV_TEST_DATA_DIR) + "/" + file), output, node, harmonic);
}

// The carrier harmonic of nodes p1 .. p<ports> at each time point of a run
// (one point for a plain HB run), with the run's status and output; a plot
// without one of the nodes ends the points there.
struct PortRun {
    int status = -1;
    std::string out;
    std::vector<double> times;
    std::vector<std::vector<std::complex<double>>> ports; // [time][port - 1]
};

inline PortRun run_ports(const std::string &text, int ports)
{
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    PortRun r;
    r.status = run.status;
    r.out = run.out;
    for (const TextPlot &plot : text_plots(run.file("out.raw"))) {
        if (plot.points.size() < 2)
            continue;
        std::vector<std::complex<double>> row;
        for (int p = 1; p <= ports; ++p) {
            const int column = column_index(plot, "p" + std::to_string(p));
            if (column < 0)
                return r;
            row.push_back(plot.points[1][(size_t)column]);
        }
        r.times.push_back(plot.sweep.count("time") ? plot.sweep.at("time") : 0.0);
        r.ports.push_back(row);
    }
    return r;
}

// The load's envelope of an ideal line of delay T and impedance z0 between
// 50 Ohm ends driven by the source envelope v1: each wave leaving the near
// end arrives after (2n + 1) T, reflected by G = (50 - z0) / (50 + z0) at
// each end and turned by z = exp(-j wc T) per pass: v3(t) = (1 + G) z0 /
// (50 + z0) sum_n G^2n z^(2n+1) v1(t - (2n+1) T), forty round trips.
template <typename Source>
std::complex<double> line_bounce_series(double z0, double T, double wc, Source v1, double t)
{
    const double g = (50.0 - z0) / (50.0 + z0);
    const std::complex<double> z = std::exp(std::complex<double>(0.0, -wc * T));
    std::complex<double> sum = 0.0, turn = z;
    double weight = 1.0;
    for (int n = 0; n < 40; ++n, weight *= g * g, turn *= z * z)
        sum += weight * turn * v1(t - (2 * n + 1) * T);
    return (1.0 + g) * z0 / (50.0 + z0) * sum;
}

// The ideal matched coupler's ports (coupling k, r = sqrt(1 - k^2), a =
// (1 + r) / 2, b = (1 - r) / (1 + r), one delay T, z = exp(-j wc T)) for the
// incident wave v: each power of z^2 a round trip 2T, the through port
// (r / a) sum_n b^n z^(2n+1) v(t - (2n+1) T) and the coupled port
// (k / 2a) sum_n b^n z^2n (v(t - 2nT) - z^2 v(t - (2n+2) T)), twenty round
// trips.
struct CouplerPorts {
    std::complex<double> through, coupled;
};
template <typename Wave> CouplerPorts matched_coupler(double k, double T, double wc, Wave v, double t)
{
    const double r = std::sqrt(1.0 - k * k), a = (1.0 + r) / 2.0, b = (1.0 - r) / (1.0 + r);
    const std::complex<double> z = std::exp(std::complex<double>(0.0, -wc * T));
    CouplerPorts p{0.0, 0.0};
    for (int n = 0; n < 20; ++n) {
        p.through += std::pow(b, n) * std::pow(z, 2 * n + 1) * v(t - (2 * n + 1) * T);
        p.coupled += std::pow(b, n) * std::pow(z, 2 * n) * (v(t - 2 * n * T) - z * z * v(t - (2 * n + 2) * T));
    }
    p.through *= r / a;
    p.coupled *= k / (2.0 * a);
    return p;
}
