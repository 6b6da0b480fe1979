// The dataset-function words in a netlist's measurement equations, run by
// the program: each saved result is read back from the run's dataset through
// the store and compared with the closed form of the circuit.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../../src/gendata/gendata.h"
#include "netlist_run.h"

namespace {

// One saved point: the innermost independent value (NaN without one) and
// every dependent as a complex number.
struct SavedPoint {
    double x = NAN;
    std::vector<std::complex<double>> values;
};

std::complex<double> element_value(ZVdataType type, const ZVdataElement &e)
{
    switch (type) {
    case ZV_INTEGER: return (double)e.value.integer;
    case ZV_REAL: return e.value.real;
    case ZV_COMPLEX: return {e.value.complex_value[0], e.value.complex_value[1]};
    default: return NAN;
    }
}

// The leaf points of a saved variable, in sweep order.
std::vector<SavedPoint> saved_points(const std::string &path, const std::string &name)
{
    std::vector<SavedPoint> points;
    ZVvmLocalParams params{};
    params.path = path.c_str();
    params.block_size = 512;
    params.read_only = 1;
    ZVdataManager *m = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
    if (!m)
        return points;
    int error = 0;
    ZVvar *v = ZVvar_new(name.c_str(), m, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &error);
    if (v) {
        const ZVvariableList *deps = v->control->dependents;
        std::vector<ZVdataNode *> pending{v->top_node};
        while (!pending.empty()) {
            ZVdataNode *node = pending.back();
            pending.pop_back();
            for (int i = node ? ZVdataNode_point_count(node) - 1 : -1; node && node->level > 0 && i >= 0; --i)
                pending.push_back(ZVdataNode_get_subnode(node, i, 0));
            if (!node || node->level > 0)
                continue;
            for (int i = 0; i < ZVdataNode_point_count(node); ++i) {
                SavedPoint p;
                if (node->independent && node->independent->type != ZV_NONEXISTENT) {
                    ZVdataElement *x = ZVdataNode_get_indepdata_offset(node, i);
                    p.x = element_value(node->independent->type, *x).real();
                }
                ZVdataElement *block = ZVdataNode_get_depdata_offset(node, i);
                for (int k = 0; k < deps->count; ++k)
                    p.values.push_back(element_value(deps->descriptions[k]->type, block[k]));
                points.push_back(p);
            }
        }
        ZVvar_delete(v);
    }
    ZVdataManager_delete(m);
    return points;
}

// The output intercept of y = a1 x + a3 x^3 under two tones of amplitude A:
// the fundamental a1 A + (9/4) a3 A^3 and the 2 f1 - f2 line (3/4) |a3| A^3,
// extrapolated at 3 : 1 slopes, 1.5 dB(fund) - 0.5 dB(im3) in dBV.
TEST(MeasurementFunctions, ThirdOrderInterceptOfACubicFromMix)
{
    NetlistRun run;
    run_netlist("meas_fun_hb_ip3.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("not available"), std::string::npos) << run.out;
    const double a1 = 1, a3 = -0.1, A = 0.5;
    const double fund = std::fabs(a1 * A + 2.25 * a3 * A * A * A), im3 = 0.75 * std::fabs(a3) * A * A * A;
    const double ip3 = 1.5 * 20 * std::log10(fund) - 0.5 * 20 * std::log10(im3);
    const struct {
        const char *variable;
        double value;
    } saved[] = {{"ksle_0.hb1.HB", fund}, {"ksle_1.hb1.HB", im3}, {"ksle_2.hb1.HB", ip3}};
    for (const auto &s : saved) {
        std::vector<SavedPoint> points = saved_points(run.directory + "/ip3.ds", s.variable);
        ASSERT_EQ(points.size(), 1u) << s.variable << "\n" << run.out;
        ASSERT_FALSE(points[0].values.empty());
        EXPECT_NEAR(points[0].values[0].real(), s.value, 1e-6 * std::fabs(s.value)) << s.variable;
    }
}

// H = 1 / (1 + j f / fc), fc = 1 kHz, at f = 500, 1000, 1500, 2000 Hz.
TEST(MeasurementFunctions, LookupAndReducersOverAnAcSweep)
{
    NetlistRun run;
    run_netlist("meas_fun_lookup.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string ds = run.directory + "/lookup.ds";
    auto gain = [](double f) { return 1 / std::sqrt(1 + f * f / 1e6); };
    // The largest gain is at 500 Hz.
    std::vector<SavedPoint> top = saved_points(ds, "ksle_0.ac1");
    ASSERT_EQ(top.size(), 1u) << run.out;
    EXPECT_NEAR(top[0].values[0].real(), 20 * std::log10(gain(500)), 1e-9);
    // 1100 Hz is nearest the point at 1 kHz.
    std::vector<SavedPoint> at = saved_points(ds, "ksle_1.ac1");
    ASSERT_EQ(at.size(), 1u) << run.out;
    EXPECT_DOUBLE_EQ(at[0].x, 1000);
    EXPECT_NEAR(at[0].values[0].real(), gain(1000), 1e-12);
    // The phase -atan(f / fc) in degrees needs no correction.
    std::vector<SavedPoint> ph = saved_points(ds, "ksle_2.ac1");
    ASSERT_EQ(ph.size(), 4u) << run.out;
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(ph[(size_t)k].values[0].real(), -std::atan(0.5 * (k + 1)) * 180 / M_PI, 1e-9);
    // 500, 1250, 2000: 1250 lies halfway between the points at 1000 and 1500.
    std::vector<SavedPoint> coarse = saved_points(ds, "ksle_3.ac1");
    ASSERT_EQ(coarse.size(), 3u) << run.out;
    const double expected[] = {gain(500), (gain(1000) + gain(1500)) / 2, gain(2000)};
    for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(coarse[(size_t)k].x, 500 + 750.0 * k);
        EXPECT_NEAR(coarse[(size_t)k].values[0].real(), expected[k], 1e-12) << k;
    }
    // -0.97 and -3.01 dB pass the -3.5 dB mask, -5.12 and -6.99 do not.
    std::vector<SavedPoint> pass = saved_points(ds, "ksle_4.ac1");
    ASSERT_EQ(pass.size(), 1u) << run.out;
    EXPECT_NEAR(pass[0].values[0].real(), 0.5, 1e-15);
}

// Z of a shunt 100 Ohm resistor seen from two ports on one node: every
// element 100 Ohm at both frequencies.
TEST(MeasurementFunctions, ImpedanceMatrixFromTheInverse)
{
    NetlistRun run;
    run_netlist("meas_fun_z_matrix.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<SavedPoint> z = saved_points(run.directory + "/zmat.ds", "ksle_0.sp1");
    ASSERT_EQ(z.size(), 2u) << run.out;
    for (const SavedPoint &p : z) {
        ASSERT_EQ(p.values.size(), 4u);
        for (const auto &value : p.values) {
            EXPECT_NEAR(value.real(), 100, 1e-9) << p.x;
            EXPECT_NEAR(value.imag(), 0, 1e-9) << p.x;
        }
    }
}

// Inline ifs whose branches index S of a shunt 100 Ohm between two 50 Ohm
// ports: S11 = (100 || 50 - 50) / (100 || 50 + 50) = -0.2, S21 = 1 + S11 =
// 0.8, at both frequencies.
TEST(MeasurementFunctions, InlineIfBranchesIndexTheSMatrix)
{
    NetlistRun run;
    run_netlist("meas_fun_inline_if.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("invalid inline if"), std::string::npos) << run.out;
    const std::string ds = run.directory + "/inlineif.ds";
    const double expected[] = {0.8, 0.2, -2.0};
    for (int k = 0; k < 3; ++k) {
        std::vector<SavedPoint> points = saved_points(ds, "ksle_" + std::to_string(k) + ".sp1");
        ASSERT_EQ(points.size(), 2u) << k << run.out;
        for (const SavedPoint &p : points) {
            ASSERT_EQ(p.values.size(), 1u);
            EXPECT_NEAR(p.values[0].real(), expected[k], 1e-9) << k << " at " << p.x;
            EXPECT_NEAR(p.values[0].imag(), 0, 1e-9) << k << " at " << p.x;
        }
    }
}

// 0.75 sin(2 pi 1e6 t) over two whole periods: 0.75 at 1 MHz, nothing at
// the other lines of the 0.5 MHz grid (resampling the transient's steps
// linearly costs about (2 pi 1e6 1e-9)^2 / 8 of the amplitude).
TEST(MeasurementFunctions, SpectrumOfATransientSine)
{
    NetlistRun run;
    run_netlist("meas_fun_tran_fs.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<SavedPoint> amp = saved_points(run.directory + "/trfs.ds", "ksle_0.tr1");
    ASSERT_EQ(amp.size(), 11u) << run.out;
    for (int k = 0; k < 11; ++k) {
        EXPECT_NEAR(amp[(size_t)k].x, 0.5e6 * k, 1e-6);
        EXPECT_NEAR(amp[(size_t)k].values[0].real(), k == 2 ? 0.75 : 0.0, 1e-3) << amp[(size_t)k].x;
    }
}

// The -3 dB corner of an RC low-pass against its resistance, traced by
// contour over the swept run: Im(vin / vout) = 2 pi f rs C (2 pi C = 1e-6)
// is linear along the grid's freq and rs edges, and along a diagonal (f and
// rs both moving, by 100 Hz and 100 Ohm) off by at most 2 pi C 100 x 100 / 4
// = 0.0025; level 1 meets the grid at (500 Hz, 2k), (1k, 1k) and (2k, 500),
// so it is traced 0.00030106 of the range (0.15 .. 4.4) higher, 0.0013: every
// traced point has 2 pi C f rs within 0.0038 of 1. The
// corner runs from 2 kHz at 500 Ohm to 500 Hz at 2 kOhm, all inside the
// grid: the traced rs cover that span. The spline, kept whole, passes through
// the same crossings and stays within the same band.
TEST(MeasurementFunctions, ContourTracesTheCornerFrequencyOverASweptResistor)
{
    NetlistRun run;
    run_netlist("meas_fun_contour.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("Unable to contour"), std::string::npos) << run.out;
    const std::string ds = run.directory + "/corner.ds";
    std::vector<SavedPoint> straight = saved_points(ds, "ksle_0.sw1.ac1");
    std::vector<SavedPoint> smooth = saved_points(ds, "ksle_1.sw1.ac1");
    ASSERT_GE(straight.size(), 16u) << run.out;
    ASSERT_GT(smooth.size(), 10 * straight.size()) << run.out;
    for (const auto *line : {&straight, &smooth}) {
        double low = INFINITY, high = -INFINITY;
        for (const SavedPoint &p : *line) {
            ASSERT_FALSE(p.values.empty());
            const double rs = p.values[0].real();
            EXPECT_NEAR(1e-6 * p.x * rs, 1, 0.0025 + 0.00030106 * 4.25) << p.x << " Hz, " << rs << " Ohm";
            low = std::min(low, rs);
            high = std::max(high, rs);
        }
        EXPECT_NEAR(low, 500, 1e-6);
        EXPECT_NEAR(high, 2000, 1e-6);
    }
}
} // namespace
