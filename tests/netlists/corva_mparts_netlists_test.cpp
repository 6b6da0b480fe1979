// Whole runs of the program with the older library's wires, ribbons, via
// holes and thin-film parts: their S-parameters against the series
// resistance and inductance of the conductor formulas (Grover's straight
// wire and flat strip, Goldfarb and Pucel's via, the skin-effect current in
// the conductor's surface), the thin-film capacitor's parallel plates and
// the thin-film resistor's R-L-C line; DC through each; the step response of
// the series R-L; the help tables and the refusals by instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "../devices/corva/ml_closed_forms.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;
constexpr double kMu0 = 1.256637062e-6;
constexpr double kEps0 = 8.854185331e-12;
constexpr double kGold = 2.439e-8;

SRun s_run_of(const char *netlist, size_t count)
{
    SRun run;
    const std::string raw = run_netlist(netlist, &run.output);
    EXPECT_FALSE(raw.empty()) << run.output;
    run.points = complex_points(raw, &run.names);
    EXPECT_EQ(run.points.size(), count) << run.output;
    return run;
}

// The 2 x 2 admittance matrix of the ports first, first + 1 on 50 ohm:
// Y = (I - S)(I + S)^-1 / 50.
struct Y2 {
    Cx y11, y12, y21, y22;
};
Y2 y_of(const SRun &run, size_t k, int first)
{
    const Cx s11 = run.s(k, first, first), s12 = run.s(k, first, first + 1);
    const Cx s21 = run.s(k, first + 1, first), s22 = run.s(k, first + 1, first + 1);
    const Cx a = 1.0 + s11, b = s12, c = s21, d = 1.0 + s22, det = a * d - b * c;
    const Cx ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    const Cx m11 = 1.0 - s11, m12 = -s12, m21 = -s21, m22 = 1.0 - s22;
    return {(m11 * ia + m12 * ic) / 50.0, (m11 * ib + m12 * id) / 50.0, (m21 * ia + m22 * ic) / 50.0,
            (m21 * ib + m22 * id) / 50.0};
}
// The series impedance of a series two-port: 1 / y11.
Cx series_z(const SRun &run, size_t k, int first) { return 1.0 / y_of(run, k, first).y11; }

// Every two-port of a run reciprocal, passive and finite.
void expect_reciprocal_passive(const SRun &run, int first, int last)
{
    for (size_t k = 0; k < run.points.size(); ++k)
        for (int p = first; p < last; p += 2) {
            const Cx s11 = run.s(k, p, p), s21 = run.s(k, p + 1, p), s12 = run.s(k, p, p + 1), s22 = run.s(k, p + 1, p + 1);
            EXPECT_TRUE(std::isfinite(std::abs(s11) + std::abs(s21) + std::abs(s12) + std::abs(s22))) << p;
            EXPECT_LE(std::abs(s21 - s12), 1e-9) << p << " at " << run.f(k);
            // Passive: I - S^H S has no negative eigenvalue.
            const double p11 = 1 - std::norm(s11) - std::norm(s21), p22 = 1 - std::norm(s12) - std::norm(s22);
            const Cx p12 = -(std::conj(s11) * s12 + std::conj(s21) * s22);
            EXPECT_GE(p11, -1e-9) << p << " at " << run.f(k);
            EXPECT_GE(p22, -1e-9) << p << " at " << run.f(k);
            EXPECT_GE(p11 * p22 - std::norm(p12), -1e-9) << p << " at " << run.f(k);
        }
}

// The skin depth of a metal of resistivity rho at w.
double skin_depth(double rho, double w) { return std::sqrt(2 * rho / (w * kMu0)); }

// A round wire of radius r carrying its current in an exponentially decaying
// layer under the surface: the effective area 2 pi integral_0^r x e^((x - r)
// / delta) dx = 2 pi delta (r - delta (1 - e^(-r/delta))).
double round_wire_r(double rho, double l, double r, double w)
{
    const double d = skin_depth(rho, w);
    return rho * l / (2 * kPi * d * (r - d * (1 - std::exp(-r / d))));
}
// The same for a flat strip of width W and thickness t, the current
// entering from its two broad faces: area 2 W delta (1 - e^(-t / (2 delta))).
double flat_strip_r(double rho, double l, double W, double t, double w)
{
    const double d = skin_depth(rho, w);
    return rho * l / (2 * W * d * (1 - std::exp(-t / (2 * d))));
}
// Grover: a straight round wire's self-inductance 2e-7 l (ln(2l/r) - 1), a
// flat strip's 2e-7 l (ln(2l/(W + t)) + 1/2 + 0.2235 (W + t) / l).
double grover_round(double l, double r) { return 2e-7 * l * (std::log(2 * l / r) - 1); }
double grover_strip(double l, double W, double t) { return 2e-7 * l * (std::log(2 * l / (W + t)) + 0.5 + 0.2235 * (W + t) / l); }
// The partial self-inductance of a round filament of radius r and length l,
// 2e-7 l (asinh(l/r) - sqrt(1 + (r/l)^2) + r/l).
double partial_round(double l, double r)
{
    return 2e-7 * l * (std::asinh(l / r) - std::sqrt(1 + (r / l) * (r / l)) + r / l);
}
// Goldfarb and Pucel's via of radius r through h.
double goldfarb_pucel(double r, double h)
{
    const double s = std::sqrt(r * r + h * h);
    return kMu0 / (2 * kPi) * (h * std::log((h + s) / r) + 1.5 * (r - s));
}

// WIRE at every frequency: its skin-effect resistance and, for a wire long
// against its radius, Grover's inductance; the ribbon its flat-strip skin
// resistance and the smaller of Grover's flat-strip inductance and the
// partial inductance of a round conductor of radius W/4 with the internal
// reactance R/w; the straight via (thin plating) Grover's round wire of its
// height; VIA2 Goldfarb and Pucel's inductance with the tube's resistance
// raised by sqrt(1 + (T/delta)^2). A wire shorter than it is thick stays an
// inductor (Grover's form would make it negative); one of no length is the
// 1e6 S short.
TEST(CorvaMicrostripParts, WiresAndViasAreTheirSeriesRAndL)
{
    const SRun run = s_run_of("corva_mwires_sparam.net", 3);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k), w = 2 * kPi * f;
        const std::string at = " at " + std::to_string(f);
        const Cx wire = series_z(run, k, 1);
        EXPECT_NEAR(wire.real(), round_wire_r(kGold, 1e-3, 12.5e-6, w), 1e-6 * wire.real()) << "WIRE R" << at;
        EXPECT_NEAR(wire.imag() / w, grover_round(1e-3, 12.5e-6), 2e-4 * wire.imag() / w) << "WIRE L" << at;

        const Cx ribbon = series_z(run, k, 3);
        const double rr = flat_strip_r(kGold, 1e-3, 100e-6, 5e-6, w);
        EXPECT_NEAR(ribbon.real(), rr, 1e-6 * rr) << "RIBBON R" << at;
        const double strip = grover_strip(1e-3, 100e-6, 5e-6);
        const double round = partial_round(1e-3, 25e-6) + rr / w;
        EXPECT_NEAR(ribbon.imag() / w, std::min(strip, round), 1e-3 * strip) << "RIBBON L" << at;
        EXPECT_NEAR(ribbon.imag() / w, strip, 0.03 * strip) << "RIBBON flat strip" << at;

        // The via: 1e-6 ohm in its rational form only; above DC pure L.
        const Cx via = series_z(run, k, 5);
        EXPECT_NEAR(via.real(), 0.0, 1e-9) << at;
        EXPECT_NEAR(via.imag() / w, grover_round(500e-6, 25e-6), 5e-3 * via.imag() / w) << "VIA L" << at;

        const Cx via2 = series_z(run, k, 7);
        const double rdc = kGold * 254e-6 / (kPi * 5e-6 * (200e-6 - 5e-6));
        const double t_over_delta = 5e-6 / skin_depth(kGold, w);
        EXPECT_NEAR(via2.real(), rdc * std::sqrt(1 + t_over_delta * t_over_delta), 1e-6 * via2.real()) << at;
        EXPECT_NEAR(via2.imag() / w, goldfarb_pucel(100e-6, 254e-6), 1e-9 * via2.imag() / w) << "VIA2 L" << at;

        const Cx stubby = series_z(run, k, 9);
        EXPECT_GT(stubby.real(), 0.0) << at;
        EXPECT_GT(stubby.imag(), 0.0) << "a short wire's inductance" << at;

        EXPECT_NEAR(std::abs(series_z(run, k, 13)), 1e-6, 1e-9) << "WIRE L = 0" << at;
        // The tapered via keeps the larger of its tapered and mean-diameter
        // values: never below the mean hole's straight-wire estimate's order.
        EXPECT_GT(series_z(run, k, 11).imag(), 0.0) << at;
    }
    // The skin resistance grows as sqrt(f) once the skin depth is well
    // inside the wire: 5 to 20 GHz nearly doubles it.
    EXPECT_NEAR(series_z(run, 2, 1).real() / series_z(run, 1, 1).real(), 2.0, 0.1);
    expect_reciprocal_passive(run, 1, 14);
}

// TFC is the series R-C of its parallel plates: C = eps0 Er W L / T, R the
// plates' surface resistance sqrt(w mu0 rho / 2) over two thirds of their
// length per width plus the dielectric loss TanD / (w C). TFR is the R-L-C
// line of its strip (the static impedance and the dispersive permittivity
// of the zero-thickness strip) with R' = Rs / W, scaled as sqrt(f / Freq)
// when Freq is given: at 4 GHz twice its 1 GHz value. MTFC at 10 MHz is
// its plates' capacitance CPUA W L (300 pF/mm^2 on 100 x 100 um: 3 pF)
// between its ports.
TEST(CorvaMicrostripParts, ThinFilmPartsFollowTheirPlatesAndStrips)
{
    const SRun run = s_run_of("corva_mthinfilm_sparam.net", 5);
    const double c = kEps0 * 6.5 * 100e-6 * 100e-6 / 0.2e-6;
    const double er = 12.9, h = 0.1e-3, W = 50e-6, L = 200e-6;
    const ml_paper::Static st = ml_paper::statics(W / h, 0, er);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k), w = 2 * kPi * f;
        const std::string at = " at " + std::to_string(f);
        const double rs = std::sqrt(w * kMu0 * kGold / 2);
        const Cx z = 2 * rs * 100e-6 / (3 * 100e-6) + 0.01 / (w * c) + 1.0 / (Cx(0, w * c));
        const Cx got = series_z(run, k, 1);
        EXPECT_NEAR(std::abs(got - z), 0.0, 1e-6 * std::abs(z)) << "TFC" << at;

        for (int first : {3, 5}) {
            const double scale = first == 5 ? std::sqrt(f / 1e9) : 1.0;
            const double ef = ml_paper::eeff_f(W / h, er, st.eeff, f * h * 1e-6);
            const double lp = st.z0 * std::sqrt(ef) / ml_paper::kC0, cp = std::sqrt(ef) / (st.z0 * ml_paper::kC0);
            const Cx zs(50 / W * scale, w * lp), ys(0, w * cp);
            const Cx zc = std::sqrt(zs / ys), gl = std::sqrt(zs * ys) * L;
            const two_port::S2 s =
                two_port::abcd_to_s({std::cosh(gl), zc * std::sinh(gl), std::sinh(gl) / zc, std::cosh(gl)}, 50, 50);
            const Cx want[2][2] = {{s.s11, s.s12}, {s.s21, s.s22}};
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    EXPECT_LE(std::abs(run.s(k, first + i, first + j) - want[i][j]), 1e-7)
                        << "TFR " << first << " S" << i + 1 << j + 1 << at;
        }
    }
    // 10 MHz: the resistor 200 ohm, the scaled one 200 sqrt(0.01) ohm; the
    // MIM capacitor's transfer admittance -j w 3 pF.
    EXPECT_NEAR(series_z(run, 0, 3).real(), 200.0, 0.01);
    EXPECT_NEAR(series_z(run, 0, 5).real(), 20.0, 0.01);
    EXPECT_NEAR(series_z(run, 2, 5).real() / series_z(run, 1, 5).real(), 2.0, 0.05);
    const Y2 mim = y_of(run, 0, 7);
    const double cmim = 300e-6 * 100e-6 * 100e-6, w0 = 2 * kPi * 1e7;
    EXPECT_NEAR(mim.y12.imag(), -w0 * cmim, 1e-3 * w0 * cmim);
    // The film's loss: the substrate's TanD = 0.002 on the plate capacitance.
    EXPECT_NEAR(mim.y12.real(), -0.002 * w0 * cmim, 1e-4 * w0 * cmim);
    // Its shunt parts (the bottom plate to ground, the top plate's fringe) are positive capacitances.
    EXPECT_GT((mim.y11 + mim.y12).imag(), 0.0);
    EXPECT_GT((mim.y22 + mim.y21).imag(), 0.0);
    expect_reciprocal_passive(run, 1, 8);
}

// DC: the wire rho l / (pi r^2), the ribbon rho l / (W W/20), the
// cylindrical via rho H / (pi T (D - T)), the tapered via a 1e-6 ohm short,
// both thin-film resistors Rs L / W = 200 ohm (the scaled sheet resistance
// too: the square-root law would make it a short), the capacitors open,
// the interdigital capacitors open where a strip is fed at its middle and
// 1e6 S along each strip; each node behind 1 ohm from 1 V.
TEST(CorvaMicrostripParts, DcIsTheConductorsResistance)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("corva_mparts_dc.net", &output);
    // The DC repair of the linear models puts 5e-5 ohm in series with each
    // port: 1e-4 ohm through a two-port.
    const auto divider = [](double r) { return (r + 1e-4) / (1 + r + 1e-4); };
    const struct {
        const char *node;
        double want, tolerance;
    } cases[] = {
        {"a1", divider(kGold * 1e-3 / (kPi * 12.5e-6 * 12.5e-6)), 1e-9},
        {"a2", divider(kGold * 1e-3 / (100e-6 * 5e-6)), 1e-9},
        {"a3", divider(kGold * 254e-6 / (kPi * 5e-6 * 195e-6)), 1e-9},
        {"a4", divider(1e-6), 1e-9},
        {"a5", divider(200.0), 1e-9},
        {"a6", divider(200.0), 1e-9},
        {"a7", 1.0, 1e-6},
        {"a8", 1.0, 1e-6},
        {"a9", 1.0, 1e-9},
        {"a10", 1.0, 1e-9},
        {"a11", divider(1e-6), 1e-9},
        {"a12", divider(1e-6), 1e-9},
        {"a13", divider(1e-6), 1e-9},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(dc.count(c.node)) << c.node << "\n" << output;
        EXPECT_NEAR(dc.at(c.node), c.want, c.tolerance) << c.node;
    }
}

// The rational forms 1 / (L s + R) in the transient: a 1 V step of 10 ps
// ramp behind 1 ohm into each series R-L to ground. With the total
// resistance Rt = 1 + R and tau = L / Rt the current of a ramp of length tr
// is (t - tau (1 - e^(-t/tau))) / (Rt tr) up to tr, less the same delayed
// by tr after it; the node is the source less 1 ohm times the current.
TEST(CorvaMicrostripParts, WireAndViaStepAsTheirSeriesRL)
{
    const TranPlot plot = run_tran("corva_mwires_tran.net");
    const int a = plot.column("a"), b = plot.column("b");
    ASSERT_GE(a, 0) << plot.output;
    ASSERT_GE(b, 0) << plot.output;
    const double tr = 10e-12;
    const auto node = [&](double r, double l, double t) {
        const double rt = 1 + r, tau = l / rt;
        const auto ramp = [&](double x) { return x <= 0 ? 0.0 : (x - tau * (1 - std::exp(-x / tau))) / (rt * tr); };
        const double i = ramp(t) - ramp(t - tr);
        const double v = std::min(t / tr, 1.0);
        return v - i;
    };
    const double rw = kGold * 1e-3 / (kPi * 12.5e-6 * 12.5e-6);
    const double lw = 2e-7 * 1e-3 * (std::log(1e-3 / 25e-6) + 0.386);
    EXPECT_NEAR(lw, grover_round(1e-3, 12.5e-6), 1e-4 * lw);
    const double rv = kGold * 254e-6 / (kPi * 5e-6 * 195e-6), lv = goldfarb_pucel(100e-6, 254e-6);
    for (size_t k = 0; k < plot.points.size(); ++k) {
        const double t = plot.points[k][0];
        if (t < 20e-12)
            continue;
        EXPECT_NEAR(plot.points[k][static_cast<size_t>(a)], node(rw, lw, t), 5e-3) << t;
        EXPECT_NEAR(plot.points[k][static_cast<size_t>(b)], node(rv, lv, t), 5e-3) << t;
    }
    // Five time constants after the step: within 1 % of the divider's R / (1 + R).
    EXPECT_NEAR(plot.points.back()[static_cast<size_t>(a)], rw / (1 + rw), 0.01);
}

// The n x n S matrix of ports first .. first + n - 1 at point k.
std::vector<std::vector<Cx>> s_block(const SRun &run, size_t k, int first, int n)
{
    std::vector<std::vector<Cx>> s(n, std::vector<Cx>(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            s[i][j] = run.s(k, first + i, first + j);
    return s;
}
// Passive: I - S^H S positive semidefinite (its Cholesky factorisation with
// a 1e-9 shift succeeds); reciprocal: S symmetric.
void expect_passive_n(const std::vector<std::vector<Cx>> &s, const std::string &what)
{
    const size_t n = s.size();
    std::vector<std::vector<Cx>> a(n, std::vector<Cx>(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            Cx v = i == j ? 1.0 + 1e-9 : 0.0;
            for (size_t k = 0; k < n; ++k)
                v -= std::conj(s[k][i]) * s[k][j];
            a[i][j] = v;
            EXPECT_LE(std::abs(s[i][j] - s[j][i]), 1e-9) << what << " S" << i + 1 << j + 1;
            EXPECT_TRUE(std::isfinite(std::abs(s[i][j]))) << what;
        }
    for (size_t j = 0; j < n; ++j) {
        Cx d = a[j][j];
        for (size_t k = 0; k < j; ++k)
            d -= a[j][k] * std::conj(a[j][k]);
        ASSERT_GT(d.real(), 0.0) << what << " is not passive";
        const double l = std::sqrt(d.real());
        a[j][j] = l;
        for (size_t i = j + 1; i < n; ++i) {
            Cx v = a[i][j];
            for (size_t k = 0; k < j; ++k)
                v -= a[i][k] * std::conj(a[j][k]);
            a[i][j] = v / l;
        }
    }
}
// The n-port admittance matrix (I - S)(I + S)^-1 / 50 by Gauss-Jordan.
std::vector<std::vector<Cx>> y_block(const std::vector<std::vector<Cx>> &s)
{
    const size_t n = s.size();
    std::vector<std::vector<Cx>> a(n, std::vector<Cx>(2 * n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            a[i][j] = (i == j ? 1.0 : 0.0) + s[i][j];
            a[i][n + j] = (i == j ? 1.0 : 0.0) - s[i][j];
        }
    // (I + S) X = (I - S) gives X = (I + S)^-1 (I - S), equal to (I - S)(I + S)^-1 as the two commute.
    for (size_t c = 0; c < n; ++c) {
        size_t p = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c]))
                p = r;
        std::swap(a[c], a[p]);
        const Cx d = a[c][c];
        for (Cx &v : a[c])
            v /= d;
        for (size_t r = 0; r < n; ++r)
            if (r != c) {
                const Cx m = a[r][c];
                for (size_t k = 0; k < 2 * n; ++k)
                    a[r][k] -= m * a[c][k];
            }
    }
    std::vector<std::vector<Cx>> y(n, std::vector<Cx>(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            y[i][j] = a[i][n + j] / 50.0;
    return y;
}

// K(k) by the arithmetic-geometric mean: pi / (2 agm(1, sqrt(1 - k^2))).
double agm_k(double k)
{
    double a = 1, b = std::sqrt(1 - k * k);
    for (int i = 0; i < 40; ++i) {
        const double m = (a + b) / 2;
        b = std::sqrt(a * b);
        a = m;
    }
    return kPi / (2 * a);
}

// The interdigital capacitance of Nf fingers of length L at pitch p and
// width W on a substrate much thicker than the pitch: each finger of the
// periodic array couples to its neighbours through the conformal map of
// its cell, eps0 (Er + 1)/2 K(k)/K(k') per gap and length with k =
// sin(pi W / (2 p)); the finger-pair model counts Nf such gaps.
double interdigital_c(double er, int nf, double L, double W, double p)
{
    const double k = std::sin(kPi * W / (2 * p));
    return nf * L * kEps0 * (er + 1) / 2 * agm_k(k) / agm_k(std::sqrt(1 - k * k));
}

// The interdigital capacitors at 10 MHz are the capacitance of their
// fingers between the strips (to within 10 %: the outer edges, the finger
// ends and the strips add their share, a few percent here): MICAP1 in
// series, MICAP3 to ground, MICAP4 from its strip to ground with the strip
// a through connection, MICAP2 between its two strips, each strip a through
// connection between its ends. Every arrangement is reciprocal, passive and
// finite at every frequency.
TEST(CorvaMicrostripParts, InterdigitalCapacitorsAreTheirFingerCapacitance)
{
    const SRun run = s_run_of("corva_micap_sparam.net", 4);
    const double c = interdigital_c(9.8, 10, 300e-6, 5e-6, 10e-6), w = 2 * kPi * run.f(0);
    const auto y1 = y_block(s_block(run, 0, 1, 2));
    EXPECT_NEAR(-y1[0][1].imag() / w, c, 0.1 * c);
    EXPECT_LT(std::abs(y1[0][1].real()), 1e-3 * std::abs(y1[0][1]));
    const auto y2 = y_block(s_block(run, 0, 3, 4));
    // Strip a is ports 3 and 6, strip b ports 4 and 5.
    const Cx between = y2[0][1] + y2[0][2] + y2[3][1] + y2[3][2];
    EXPECT_NEAR(-between.imag() / w, c, 0.1 * c);
    EXPECT_GT(std::abs(run.s(0, 6, 3)), 0.999);
    EXPECT_GT(std::abs(run.s(0, 5, 4)), 0.999);
    const Cx y3 = y_block(s_block(run, 0, 7, 1))[0][0];
    EXPECT_NEAR(y3.imag() / w, c, 0.1 * c);
    const auto y4 = y_block(s_block(run, 0, 8, 2));
    EXPECT_NEAR((y4[0][0] + y4[0][1]).imag() * 2 / w, c, 0.1 * c);
    EXPECT_GT(std::abs(run.s(0, 9, 8)), 0.999);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const std::string at = " at " + std::to_string(run.f(k));
        expect_passive_n(s_block(run, k, 1, 2), "MICAP1" + at);
        expect_passive_n(s_block(run, k, 3, 4), "MICAP2" + at);
        expect_passive_n(s_block(run, k, 7, 1), "MICAP3" + at);
        expect_passive_n(s_block(run, k, 8, 2), "MICAP4" + at);
    }
    // The series capacitor passes more at 5 GHz than at 1 GHz.
    EXPECT_GT(std::abs(run.s(2, 2, 1)), std::abs(run.s(1, 2, 1)));
}

// The rational forms in the transient: MICAP1 between 50 ohm and 50 ohm
// passes the step's charge, about its capacitance times 1 V, and then
// blocks; MICAP4's strip settles at the divider's 0.5 V.
TEST(CorvaMicrostripParts, InterdigitalCapacitorsStepThroughTheirRationalForms)
{
    const TranPlot plot = run_tran("corva_micap_tran.net");
    const int b = plot.column("b"), d = plot.column("d");
    ASSERT_GE(b, 0) << plot.output;
    ASSERT_GE(d, 0) << plot.output;
    double charge = 0, peak = 0;
    for (size_t k = 1; k < plot.points.size(); ++k) {
        const double dt = plot.points[k][0] - plot.points[k - 1][0];
        charge += dt * (plot.points[k][b] + plot.points[k - 1][b]) / 2 / 50;
        peak = std::max(peak, plot.points[k][b]);
    }
    const double c = interdigital_c(9.8, 10, 300e-6, 5e-6, 10e-6);
    EXPECT_NEAR(charge, c, 0.2 * c);
    EXPECT_GT(peak, 0.2);
    EXPECT_LT(std::fabs(plot.points.back()[b]), 0.01);
    EXPECT_NEAR(plot.points.back()[d], 0.5, 1e-3);
}

// The round spiral inductors: series inductors below their first
// resonance, reciprocal, passive and finite. SPIND's inductance is the flat
// coil's (Rosa and Grover: mu0 n^2 a (ln(8a/c) (1 + c^2/(24 a^2)) - 1/2 +
// 43 c^2 / (288 a^2)) over the mean radius a and the radial width c; its
// constant pi/2.54 1e-6 lies 1.6 % under mu0) and its resistance the strip's
// surface resistance over the spiral's length; MSIND's rings sum to the
// same order of inductance.
TEST(CorvaMicrostripParts, SpiralInductorsAreInductiveAndPassive)
{
    const SRun run = s_run_of("corva_mspiral_sparam.net", 4);
    const double a = (300e-6 + 100e-6) / 4, c = (300e-6 - 100e-6) / 2, n = ((300e-6 - 100e-6) / 20e-6 + 1) / 2;
    const double rosa = kMu0 * n * n * a *
                        (std::log(8 * a / c) * (1 + c * c / (24 * a * a)) - 0.5 + 43 * c * c / (288 * a * a));
    const double w0 = 2 * kPi * run.f(0);
    const Y2 y = y_of(run, 0, 5);
    const Cx series = -1.0 / y.y12;
    EXPECT_NEAR(series.imag() / w0, rosa, 0.02 * rosa);
    const double rs = std::sqrt(w0 * kMu0 * kGold / 2);
    EXPECT_NEAR(series.real(), rs * 2 * kPi * a * n / (2 * 10e-6), 1e-3 * series.real());
    // MSIND of N turns from Ri is the flat coil of mean radius Ri + N P / 2
    // and width N P, less its image in the ground plane 0.1 mm below: the
    // same order (within a factor of 1.5 either way).
    const auto flat_coil = [](double turns, double mean, double width) {
        return kMu0 * turns * turns * mean *
               (std::log(8 * mean / width) * (1 + width * width / (24 * mean * mean)) - 0.5 +
                43 * width * width / (288 * mean * mean));
    };
    const struct {
        int first;
        double turns;
    } spirals[] = {{1, 2.5}, {3, 1.5}};
    for (const auto &m : spirals) {
        const double coil = flat_coil(m.turns, 50e-6 + 20e-6 * m.turns / 2, 20e-6 * m.turns);
        const Cx z = -1.0 / y_of(run, 0, m.first).y12;
        EXPECT_GT(z.imag() / w0, coil / 1.5) << m.first;
        EXPECT_LT(z.imag() / w0, coil * 1.5) << m.first;
        EXPECT_GT((-1.0 / y_of(run, 1, m.first).y12).imag(), 0.0) << "inductive at 1 GHz " << m.first;
    }
    for (size_t k = 0; k < run.points.size(); ++k)
        for (int first : {1, 3, 5})
            expect_passive_n(s_block(run, k, first, 2), "spiral " + std::to_string(first) + " at " + std::to_string(run.f(k)));
}

// DC: the strips' resistance rho l / (W T) over the spiral's length, 2 pi N
// times the mean radius Ri + P N / 2 (MSIND), 2 pi a n (SPIND); with the
// DC repair's 1e-4 ohm.
TEST(CorvaMicrostripParts, SpiralsAtDcAreTheirStripResistance)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("corva_mspiral_dc.net", &output);
    ASSERT_TRUE(dc.count("a1") && dc.count("a2")) << output;
    const double rho = 1 / 4.1e7, W = 10e-6, T = 3e-6;
    const double msind = rho * 2 * kPi * 2.5 * (50e-6 + 20e-6 * 2.5 / 2) / (W * T);
    const double a = 100e-6, n = ((300e-6 - 100e-6) / 20e-6 + 1) / 2, spind = rho * 2 * kPi * a * n / (W * T);
    const auto divider = [](double r) { return (r + 1e-4) / (1 + r + 1e-4); };
    EXPECT_NEAR(dc.at("a1"), divider(msind), 1e-9);
    EXPECT_NEAR(dc.at("a2"), divider(spind), 1e-9);
}

// MSIND in the transient through the C-R-L-C network fitted at 50 MHz: the
// fit's line on the status output, and the step settling near the divider
// of the strip's resistance (the fit's R is the 50 MHz value, a few percent
// above DC).
TEST(CorvaMicrostripParts, SpiralStepsThroughItsFittedNetwork)
{
    const TranPlot plot = run_tran("corva_mspiral_tran.net");
    const int a = plot.column("a");
    ASSERT_GE(a, 0) << plot.output;
    EXPECT_NE(plot.output.find("Freq:5e+07 C1:"), std::string::npos) << plot.output;
    const double r = (1 / 4.1e7) * 2 * kPi * 2.5 * (50e-6 + 20e-6 * 2.5 / 2) / (10e-6 * 3e-6);
    EXPECT_NEAR(plot.points.back()[a], r / (50 + r), 0.1 * r / (50 + r));
}

// The rectangular spiral's segments as it winds inwards from the outer
// end: L2 - W, L1 - W, L2 - W, then pairs of segments each P = W + S
// shorter than the pair before.
std::vector<double> spiral_lengths(int segments, double L1, double L2, double W, double S)
{
    std::vector<double> len = {L2 - W, L1 - W, L2 - W};
    double next = L1 - W - (W + S);
    for (int k = 3; k < segments; k += 2) {
        len.push_back(next);
        len.push_back(next);
        next -= W + S;
    }
    len.resize(segments);
    return len;
}

// MRIND: 3.5 turns (14 segments) in 300 x 300 um at DC the strip's
// resistance rho sum(len) / (W T); above DC reciprocal, passive and finite,
// its series branch -1/Y12 inductive below its first self-resonance and
// capacitive above it (the fingers of the turns in parallel with the
// winding); a quarter turn is one straight strip, symmetric between its
// ends.
TEST(CorvaMicrostripParts, RectangularSpiralIsItsSegmentNetwork)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("corva_mrind_dc.net", &output);
    ASSERT_TRUE(dc.count("a1")) << output;
    double total = 0;
    for (double l : spiral_lengths(14, 300e-6, 300e-6, 10e-6, 10e-6))
        total += l;
    EXPECT_NEAR(total, 3340e-6, 1e-12);
    const double r = (1 / 4.1e7) * total / (10e-6 * 3e-6);
    EXPECT_NEAR(dc.at("a1"), (r + 1e-4) / (1 + r + 1e-4), 1e-9);

    const SRun run = s_run_of("corva_mrind_sparam.net", 7);
    // N = 1/4 is raised (by a hair) to the smallest spiral, with the warning as written.
    EXPECT_NE(run.output.find("In component `L2': N set minimum 1/4 tern."), std::string::npos) << run.output;
    std::vector<double> reactance;
    for (size_t k = 0; k < run.points.size(); ++k) {
        const std::string at = " at " + std::to_string(run.f(k));
        expect_passive_n(s_block(run, k, 1, 2), "MRIND" + at);
        expect_passive_n(s_block(run, k, 3, 2), "MRIND quarter turn" + at);
        reactance.push_back((-1.0 / y_of(run, k, 1).y12).imag());
        const Y2 q = y_of(run, k, 3);
        EXPECT_LE(std::abs(q.y11 - q.y22), 1e-9 * std::abs(q.y11)) << at;
        EXPECT_GT((-1.0 / q.y12).imag(), 0.0) << at;
    }
    // 100 MHz: the series resistance near its DC value, the inductance of
    // the order of the flat coil's (a few nH).
    const Cx z0 = -1.0 / y_of(run, 0, 1).y12;
    EXPECT_NEAR(z0.real(), r, 0.05 * r);
    EXPECT_GT(z0.imag() / (2 * kPi * run.f(0)), 1e-9);
    EXPECT_LT(z0.imag() / (2 * kPi * run.f(0)), 10e-9);
    // Inductive up to the first resonance, capacitive after it.
    size_t first = reactance.size();
    for (size_t k = 0; k < reactance.size(); ++k)
        if (reactance[k] < 0) {
            first = k;
            break;
        }
    ASSERT_LT(first, reactance.size()) << "no self-resonance up to 60 GHz";
    EXPECT_GE(first, 2u);
    for (size_t k = 0; k < first; ++k)
        EXPECT_GT(reactance[k], 0.0) << run.f(k);
    EXPECT_LT(reactance[first], 0.0);
}

// Spirals of one geometry share their reduction at each frequency. Three
// spirals: s1 and s3 alike, s2 of the swept width wv (rising, passing s1's
// 10 um and leaving it), so at each point s2 either shares s1's reduction or
// stands between s1 and s3 with its own; s4 has s1's geometry on a second
// substrate. Each point of the sweep is the run made afresh at that width,
// every S entry the same number, and s3 is s1 to the bit.
std::string spiral_sharing_netlist(const std::vector<std::string> &widths, const std::string &fixed)
{
    std::string text = "Options:opt0 ASCII_Rawfile=yes\nwv = " + (fixed.empty() ? std::string("10e-6") : fixed) +
                       "\nmodel gaas MSUB Er=12.9 Mur=1 H=0.1e-3 Hu=1000 T=3e-6 Cond=4.1e7 TanD=0.002 Rough=0\n"
                       "model alu MSUB Er=9.8 Mur=1 H=0.1e-3 Hu=1000 T=3e-6 Cond=4.1e7 TanD=0.002 Rough=0\n";
    for (int p = 1; p <= 8; ++p)
        text += "Port:p" + std::to_string(p) + " " + std::to_string(p) + " 0 Num=" + std::to_string(p) + " Z=50\n";
    const std::string rest = " N=3.5 L1=300e-6 L2=300e-6 S=10e-6\n";
    text += "MRIND:s1 1 2 Subst=\"gaas\" W=10e-6" + rest + "MRIND:s2 3 4 Subst=\"gaas\" W=wv" + rest +
            "MRIND:s3 5 6 Subst=\"gaas\" W=10e-6" + rest + "MRIND:s4 7 8 Subst=\"alu\" W=10e-6" + rest;
    text += "SweepPlan:freqs Pt=1e9 Pt=10e9 Pt=30e9\nS_Param:sp1 SweepVar=\"freq\" SweepPlan=\"freqs\"\n";
    if (fixed.empty()) {
        text += "SweepPlan:plan1";
        for (const std::string &v : widths)
            text += " Pt=" + v;
        text += "\nParamSweep:sweep1 SweepVar=\"wv\" SweepPlan=\"plan1\" SimInstanceName=\"sp1\"\n";
    }
    return text;
}

TEST(CorvaMicrostripParts, SpiralsOfOneGeometryShareTheirReductionOnly)
{
    const std::vector<std::string> widths = {"8e-6", "10e-6", "12e-6"};
    NetlistRun swept;
    run_netlist_text(spiral_sharing_netlist(widths, ""), "-N -r out.raw", swept);
    ASSERT_EQ(swept.status, 0) << swept.out;
    const std::vector<TextPlot> plots = text_plots(swept.file("out.raw"));
    ASSERT_EQ(plots.size(), widths.size()) << swept.out;
    const auto entry = [](const TextPlot &plot, size_t k, int i, int j) {
        const std::string name = "S[" + std::to_string(i) + "," + std::to_string(j) + "]";
        const auto at = std::find(plot.names.begin(), plot.names.end(), name);
        EXPECT_NE(at, plot.names.end()) << name;
        return at == plot.names.end() ? Cx(NAN, NAN) : plot.points[k][static_cast<size_t>(at - plot.names.begin())];
    };
    for (size_t p = 0; p < plots.size(); ++p) {
        NetlistRun fresh;
        run_netlist_text(spiral_sharing_netlist(widths, widths[p]), "-N -r out.raw", fresh);
        ASSERT_EQ(fresh.status, 0) << fresh.out;
        const std::vector<TextPlot> alone = text_plots(fresh.file("out.raw"));
        ASSERT_EQ(alone.size(), 1u);
        ASSERT_EQ(alone[0].names, plots[p].names);
        ASSERT_EQ(alone[0].points.size(), 3u);
        ASSERT_EQ(plots[p].points.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            for (size_t i = 0; i < alone[0].names.size(); ++i)
                EXPECT_EQ(plots[p].points[k][i], alone[0].points[k][i])
                    << "W = " << widths[p] << ", point " << k << ", " << alone[0].names[i];
            for (int i : {1, 2})
                for (int j : {1, 2}) {
                    EXPECT_EQ(entry(plots[p], k, i + 4, j + 4), entry(plots[p], k, i, j)) << "s3 against s1";
                    // Another width or another substrate is another network.
                    EXPECT_NE(entry(plots[p], k, i + 6, j + 6), entry(plots[p], k, i, j)) << "s4 against s1";
                    if (widths[p] != "10e-6")
                        EXPECT_NE(entry(plots[p], k, i + 2, j + 2), entry(plots[p], k, i, j)) << "s2 against s1";
                    else
                        EXPECT_EQ(entry(plots[p], k, i + 2, j + 2), entry(plots[p], k, i, j)) << "s2 against s1";
                }
        }
    }
}

// MRIND in the transient through the C-R-L-C network fitted at 50 MHz.
TEST(CorvaMicrostripParts, RectangularSpiralStepsThroughItsFittedNetwork)
{
    const TranPlot plot = run_tran("corva_mrind_tran.net");
    const int a = plot.column("a");
    ASSERT_GE(a, 0) << plot.output;
    EXPECT_NE(plot.output.find("Freq:5e+07 C1:"), std::string::npos) << plot.output;
    const double r = (1 / 4.1e7) * 3340e-6 / (10e-6 * 3e-6);
    EXPECT_NEAR(plot.points.back()[a], r / (50 + r), 0.1 * r / (50 + r));
}

// Each part's help listing and refusals. A wire or ribbon of negative
// length (a negative resistor and inductor), a via plating as thick as the
// hole's radius, a zero dielectric thickness, a thin-film part without its
// substrate, too few finger pairs, a gap wider than the substrate is thick,
// spirals too tight or of too many turns end the run naming the instance. A
// 100 um square spiral at 20 um pitch has room for ten segments (90, 90, 90,
// 70, 70, 50, 50, 30, 30, 10 um: a segment is laid only while the one across
// from it still has length).
const std::string kAluBoard = "model alu MSUB Er=9.8 H=0.635e-3\n";
const std::string kGaasBoard = "model gaas MSUB Er=12.9 H=0.1e-3 T=3e-6\n";
const std::vector<KindChecks> kPartKinds = {
    {"WIRE",
     {"WIRE [:Name] n1 n2", "Wire Diameter", "Metal resistivity (relative to Gold)"},
     {{"WIRE:W9 1 2 D=25e-6 L=-50e-6 Rho=1\n", "for L in W9"}, {"WIRE:W8 1 2 D=0 L=1e-3 Rho=1\n", "for D in W8"}}},
    {"RIBBON",
     {"RIBBON [:Name] n1 n2", "Conductor Width", "Metal Resistivity (relative to Gold)"},
     {{"RIBBON:R9 1 2 W=100e-6 L=-1e-3 Rho=1\n", "for L in R9"}}},
    {"VIA",
     {"VIA [:Name] n1 n2", "Diameter at pin 1", "Conductor Thickness"},
     {{"VIA:V8 1 2 D1=0 D2=50e-6 H=254e-6 T=5e-6\n", "for D1 in V8"}}},
    {"VIA2",
     {"VIA2 [:Name] n1 n2", "Width of Via pad (assumed square)", "Hole Diameter"},
     {{"VIA2:V9 1 2 D=200e-6 H=254e-6 T=100e-6 Rho=1 W=400e-6\n", "for T in V9"}}},
    {"TFC",
     {"TFC [:Name] n1 n2", "Relative Dielectric Constant", "Dielectric Loss Tangent value"},
     {{"TFC:C9 1 2 W=100e-6 L=100e-6 T=0 Er=6.5 Rho=1 TanD=0\n", "for T in C9"}}},
    {"TFR",
     {"TFR [:Name] n1 n2", "Sheet Resistivity", "Frequency for Scaling sheet resistivity", "Hz"},
     {{"R:r1 1 2 R=5\nTFR:T9 1 2 Subst=\"r1\" W=50e-6 L=200e-6 Rs=50 Freq=0\n", "T9"}}},
    {"MTFC",
     {"MTFC [:Name] n1 n2", "Capacitance per unit area", "pF/mm^2", "Bottom Conductor Overlap"},
     {{kAluBoard + "MTFC:M9 1 2 Subst=\"alu\" W=100e-6 L=100e-6 CPUA=300 T=0 RsT=0 RsB=0 TT=0 TB=0 COB=0\n",
       "for T in M9"}}},
    {"MICAP1",
     {"MICAP1 [:Name] n1 n2", "Number of Finger Pairs (an integer)", "Width of the Feedline"},
     {{kAluBoard + "MICAP1:C8 1 2 Subst=\"alu\" W=5e-6 G=5e-6 Ge=5e-6 L=300e-6 Np=0 Wt=25e-6 Wf=25e-6\n",
       "for Np in C8"}}},
    {"MICAP2", {"MICAP2 [:Name] n1 n2 n3 n4", "Length of overlapped Region"}, {}},
    {"MICAP3", {"MICAP3 [:Name] n1", "Gap at End of Fingers"}, {}},
    {"MICAP4",
     {"MICAP4 [:Name] n1 n2", "Length of Overlapped region"},
     {{kAluBoard + "MICAP4:C7 1 2 Subst=\"alu\" W=5e-6 G=1e-3 Ge=5e-6 L=300e-6 Np=3 Wt=25e-6\n", "for G in C7"}}},
    {"MSIND",
     {"MSIND [:Name] n1 n2", "Number of Turns", "Inner Radius measured to the center of the Conductor"},
     {{kGaasBoard + "MSIND:L9 1 2 Subst=\"gaas\" N=2 Ri=5e-6 W=10e-6 S=10e-6\n", "for Ri in L9"}}},
    {"SPIND",
     {"SPIND [:Name] n1 n2", "Inner Diameter (centerline to centerline)"},
     {{kGaasBoard + "SPIND:L8 1 2 Subst=\"gaas\" Di=100e-6 Do=100e-6 W=10e-6 S=10e-6\n", "for Do in L8"}}},
    {"MRIND",
     {"MRIND [:Name] n1 n2", "Number of Turns (need not be an integer)", "Length of Outermost Segment"},
     {{kGaasBoard + "MRIND:L7 1 2 Subst=\"gaas\" N=9 L1=300e-6 L2=300e-6 W=10e-6 S=10e-6\n", "for N in L7"},
      {kGaasBoard + "MRIND:L6 1 2 Subst=\"gaas\" N=5 L1=100e-6 L2=100e-6 W=10e-6 S=10e-6\n",
       "MRIND:  DIMENSIONS ALLOW 10 SEGMENTS MAX -- 20 SPECIFIED"}}},
};

TEST(CorvaMicrostripParts, HelpListsTheParts)
{
    expect_help_listings(kPartKinds);
}

TEST(CorvaMicrostripParts, RefusalsNameTheInstance)
{
    expect_refusals(kPartKinds);
}

} // namespace
