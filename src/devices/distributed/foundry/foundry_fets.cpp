// The foundry's linear transistor elements as elements of the bridge: TQFET,
// the small-signal equivalent circuit of the process FETs scaled from the
// gate geometry and the bias (drain voltage and fraction of Idss), and
// TQSWH, a FET as a switch whose circuit follows the gate voltage alone.
// Terminals td, tg, ts.
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/foundry/foundry_shared.h"
#include "devices/kind_registry.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace distributed {

namespace {

constexpr ElementParam TqfetParams[] = {
    {{0, "W", 0, "Gate  Width", kElementValueAttributes, gMeters, kTypeReal}, 5e-05},
    {{1, "N", 0, "Number of Gate Fingers", kParamSettable, nullptr, kTypeReal}, 4},
    {{2, "Xids", 0, "Fraction of Idss, Xids", kElementValueAttributes, nullptr, kTypeReal}, 0.5},
    {{3, "Vds", 0, "Drain to Source Voltage", kElementValueAttributes, gVolts, kTypeReal}, 3.5},
    {{4, "Type", 0, "FET type", kParamSettable, nullptr, kTypeReal}, 1},
};
constexpr ElementParam TqswhParams[] = {
    {{0, "Vgs", 0, "Gate to Source Voltage", kElementValueAttributes, gVolts, kTypeReal}, -2},
};
const char *FetTerminals[] = {"td", "tg", "ts"};

// The process constants of one FET type (see evaluate_tqfet).
struct FetType {
    double g0, gx, gv, t0, tx, cgs0, csx, csv, cgd0, cdx, cdc, cdv, cds0, cex, cev, rds0, rdx, rdv, ri0, rix, riv,
        rg0;
};
constexpr FetType kFetTypes[3] = {
    {0.149, 0.5, 0.02, 3.8, 0.5, 1.81, 0.31, 0.16, 0.14, 0.3, 0.7, 1.9, 0.25, -0.02, 0.02, 124000, 0.25, -0.5, 1000,
     0.85, -0.14, 0.06},
    {0.162, 0.29, 0.06, 2.8, 0.45, 1.35, 0.26, 0.16, 0.12, 0.24, 0.7, 1.6, 0.265, -0.018, 0.05, 105000, 0.1, -0.37,
     880, 0.68, -0.15, 0.12},
    {0.165, 0.33, 0.08, 3.3, 0.7, 1.45, 0.26, 0.21, 0.08, 0.45, 0.65, 2.1, 0.264, 0.01, 0.06, 128000, 0.08, -0.5, 860,
     0.75, -0.25, 0.12},
};

double power(double base, double exponent) { return zexp(exponent * std::log(base)); }

// Solves the 3 x 3 system M X = B for the three columns of B in place
// (Gaussian elimination with partial pivoting); false when M is singular.
bool solve3(cplx M[3][3], cplx B[3][3])
{
    for (int c = 0; c < 3; ++c) {
        int p = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::abs(M[r][c]) > std::abs(M[p][c]))
                p = r;
        if (std::abs(M[p][c]) == 0)
            return false;
        std::swap(M[p], M[c]);
        std::swap(B[p], B[c]);
        for (int r = 0; r < 3; ++r) {
            if (r == c)
                continue;
            const cplx f = M[r][c] / M[c][c];
            for (int k = 0; k < 3; ++k) {
                M[r][k] -= f * M[c][k];
                B[r][k] -= f * B[c][k];
            }
        }
    }
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            B[r][k] /= M[r][r];
    return true;
}

// The drain voltage is checked by the evaluator, as a fraction of its 2.5 V
// unit, before these.
constexpr RangeRow kTqfetRanges[] = {
    tq_range_row(value_id(TqfetParams, "W"), 10, 100, "W not in the range of 10.0 to 100.0 um", 1e6),
    tq_range_row(value_id(TqfetParams, "N"), 1, 10, "N not in the range of 1 to 10 "),
    tq_range_row(value_id(TqfetParams, "Xids"), 0.15, 1.0, "Xids not in the range of 0.15 to 1.0"),
};
constexpr RangeRow kTqswhRanges[] = {
    tq_range_row(value_id(TqswhParams, "Vgs"), -4.0, 0.5, "Vgs not in the range of -4.0 to 0.5 V"),
};

void evaluate_tqfet(Evaluation &e)
{
    const double W = e.values[0] * 1e6, N = e.values[1], x = e.values[2], Vds = e.values[3], type = e.values[4];
    const double w = e.w, v = Vds / 2.5, dv = 1 - v, dx = 1 - x;
    tq_range(v, 0.6, 2.4, "Vds not in the range of 1.5 to 6.0 V");
    check_ranges(e, kTqfetRanges);
    int k = 0;
    if (tqmeq(type, 2))
        k = 1;
    else if (tqmeq(type, 3))
        k = 2;
    else if (!tqmeq(type, 1))
        enterwarninfo(1, "Type not 1.0, 2.0 and 3.0 "); // and type 1's values serve
    const FetType &t = kFetTypes[k];
    const double P = W * N;
    const double gm0 = t.g0 * P * power(x, t.gx) * (1 + t.gv * dv) * 1e-3, tau = t.t0 * power(x, t.tx) * 1e-12;
    const cplx gm = gm0 * cplx(std::cos(w * tau), -std::sin(w * tau));
    const double Cgs = (t.cgs0 * W + 1) * N * power(x, t.csx) * power(v, t.csv) * 1e-15;
    const double Cgd = (t.cgd0 * W + 1) * N * (1 + t.cdx * dx) * (t.cdc + (1 - t.cdc) * power(v, -t.cdv)) * 1e-15;
    const double Cds = (t.cds0 * W + 0.3) * N * (1 + t.cex * dx) * (1 + t.cev * dv) * 1e-15;
    const double Rds = t.rds0 / P * (1 + t.rdx * dx) * (1 + t.rdv * dv), Ri = t.ri0 / P * (1 + t.rix * dx) * (1 + t.riv * dv);
    const FetCircuit circuit{gm, Ri, Cgs, 1e-5, Cgd, Rds, Cds, cplx(t.rg0 * W / N, w * (5.5 * N + 0.3 * W / N) * 1e-12),
                             cplx(300 / P, w * (2.8 * N + 0.1 * W / N) * 1e-12),
                             cplx(360 / P, w * (0.5 * N + 0.01 * W / N) * 1e-12)};
    if (!tq_fet_network(circuit, w, e.Y))
        throw ElementEscape{1};
}

void evaluate_tqswh(Evaluation &e)
{
    double V = e.values[0];
    const double w = e.w;
    check_ranges(e, kTqswhRanges);
    // Above the fitted range the switch keeps its values at 0.5 V.
    V = std::fmin(V, 0.5);
    double Rds;
    if (V <= -2)
        Rds = 20000;
    else if (V < -1) {
        const double a[] = {0.0009848728, 0.02710804, 0.0001399059, 0.000249252},
                     b[] = {0.0159002, -0.0002066504, 6.148884e-06, -1.418144e-08};
        Rds = tq_cubic_ratio(a, b, zexp(-2.668509 * V));
    } else {
        const double a[] = {0.06576949, 0.03842356, 8.82556e-06, 1.062495e-06},
                     b[] = {0.009774193, 1.038947e-05, 7.436785e-06, -3.861212e-06};
        Rds = tq_cubic_ratio(a, b, zexp(-2.378251 * V));
    }
    double Cg;
    if (V < -1) {
        const double a[] = {0.2607632, -0.2049763, 1.000454e-05, 9.258857e-05},
                     b[] = {0.002484657, 6.03487e-05, 0.0007974142, 1.088028e-06};
        Cg = tq_cubic_ratio(a, b, V) * 1e-15;
    } else
        Cg = 1.11303575e-14 * V + 1.549215676e-13;
    double Rg;
    if (V <= 0) {
        const double a[] = {0.02286288, -0.003050332, 6.525883e-07, 1.292377e-05},
                     b[] = {0.007534532, 6.086556e-06, 3.979556e-05, -6.222453e-07};
        Rg = tq_cubic_ratio(a, b, V);
    } else
        Rg = 3.059658976 - 1.83443845 * V;
    const cplx yc = cplx(0, w * Cg) / cplx(1, w * Cg * Rg), yds = 1 / Rds + cplx(0, w * 8e-14);
    const cplx rows[3][3] = {{yc + yds, -yc, -yds}, {-yc, 2.0 * yc, -yc}, {-yds, -yc, yc + yds}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            at(e.Y, i, j) = rows[i][j];
}

} // namespace

bool tq_fet_network(const FetCircuit &c, double w, cplx *Y)
{
    const cplx yg = 1.0 / c.zg, yd = 1.0 / c.zd, ys = 1.0 / c.zs;
    // The gate branch: Ri in series with Cgs and the leakage across it; the
    // current source follows the voltage across that pair.
    const cplx yc(c.Ggs, w * c.Cgs), ygs = 1.0 / (c.Ri + 1.0 / yc), gme = c.gm * (1 / c.Ri) / (1 / c.Ri + yc);
    const cplx jgd(0, w * c.Cgd), yds = 1 / c.Rds + cplx(0, w * c.Cds);
    cplx M[3][3] = {{yd + yds + jgd, gme - jgd, -gme - yds},
                    {-jgd, yg + ygs + jgd, -ygs},
                    {-yds, -gme - ygs, ys + gme + ygs + yds}};
    const cplx D[3] = {yd, yg, ys};
    cplx X[3][3] = {{yd, 0.0, 0.0}, {0.0, yg, 0.0}, {0.0, 0.0, ys}};
    if (!solve3(M, X))
        return false;
    // Y = D - D M^-1 D with the inner nodes (d', g', s') eliminated.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            at(Y, i, j) = (i == j ? D[i] : cplx(0.0)) - D[i] * X[i][j];
    return true;
}

DeviceDescriptor gTQfetDescriptor =
    element_descriptor<TqfetParams>("TQFET", "Triquint GaAs FET", FetTerminals, -3, 4157);
DeviceDescriptor gTQswhDescriptor =
    element_descriptor<TqswhParams>("TQSWH", "Triquint GaAs FET Switch", FetTerminals, -3, 4159);

namespace {

const ElementKind kTqfet{4157, kFlagAdmittance, 0, evaluate_tqfet, TqfetParams, &gTQfetDescriptor};
const ElementKind kTqswh{4159, kFlagAdmittance, 0, evaluate_tqswh, TqswhParams, &gTQswhDescriptor};
const ElementKind *const kFoundryFetsRegistered[] = {register_element_kind(&kTqfet), register_element_kind(&kTqswh)};

} // namespace

} // namespace distributed

constinit const devices::KindRegistration devices::kTQFETKind =
    distributed::element_registration("TQFET", &distributed::gTQfetDescriptor);
constinit const devices::KindRegistration devices::kTQSWHKind =
    distributed::element_registration("TQSWH", &distributed::gTQswhDescriptor);
