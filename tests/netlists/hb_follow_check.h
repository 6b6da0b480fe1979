// The check shared by the harmonic-balance netlists whose elements follow
// freq: a linear circuit driven at harmonics 0..2 of 100 MHz and on the five
// sidebands of a 1 mV tone at 30 MHz, read back against its phasor
// solution with every element at each frequency.
#pragma once
#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"
#include "plot_columns.h"

// Expected values of named columns at f hertz under a source of phasor
// `drive`.
using FollowedSolution = std::function<std::map<std::string, std::complex<double>>(double f, std::complex<double> drive)>;

// Checks the large-signal plot at harmonics 0..2 of 100 MHz with drives
// (dc, 1, 0.5) and the sideband plot at 30, 70, 130, 170 and 230 MHz with
// 1 mV each against `solve`, to `tolerance` of the drive (a hundredth of it
// for the source's current "v1.i").
inline void expect_harmonics_and_sidebands(const char *netlist, double dc, const FollowedSolution &solve,
                                           double tolerance = 1e-9)
{
    using cplx = std::complex<double>;
    NetlistRun run;
    run_netlist(netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 2u) << run.out;
    struct Expected {
        const TextPlot &plot;
        std::vector<double> hertz;
        std::vector<cplx> drives;
    } sets[] = {
        {plots[0], {0.0, 100e6, 200e6}, {dc, 1.0, 0.5}},
        {plots[1], {30e6, 70e6, 130e6, 170e6, 230e6}, {1e-3, 1e-3, 1e-3, 1e-3, 1e-3}},
    };
    for (const Expected &e : sets) {
        ASSERT_EQ(e.plot.points.size(), e.hertz.size()) << e.plot.name;
        for (size_t k = 0; k < e.hertz.size(); ++k) {
            SCOPED_TRACE(e.plot.name + " at " + std::to_string(e.hertz[k]) + " Hz");
            EXPECT_NEAR(e.plot.points[k][column(e.plot, "freq")].real(), e.hertz[k], 1e-3);
            const double scale = std::abs(e.drives[k]) + 1e-30;
            for (const auto &[name, value] : solve(e.hertz[k], e.drives[k])) {
                const double within = name == "v1.i" ? tolerance / 100 : tolerance;
                EXPECT_NEAR(std::abs(e.plot.points[k][column(e.plot, name)] - value), 0.0, within * scale) << name;
            }
        }
    }
}
