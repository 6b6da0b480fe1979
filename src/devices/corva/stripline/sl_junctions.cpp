// The stripline bend of any angle with a mitre (SBEND2), the T junction
// (STEE) and the cross junction (SCROS), in the equivalent parallel-plate
// picture: each strip is the plate of width d (and width extension e) with
// the air-filled impedance Za. SBEND2 is a pi network of the bend (its
// inductance from a table over angle and mitre depth) between two pi
// networks that move the reference planes, and, with a deep mitre, two
// short lines. The junctions are T sections of fitted frequency-dependent
// inductances and capacitances joined at internal nodes that are
// eliminated. Lengths inside the fits are millimetres, capacitances
// picofarads, inductances nanohenries; at 1 rad/s and below the bend is the
// DC through connection and the junctions ideal stars, which are also the
// junctions' time-domain forms.
#include <algorithm>
#include <cmath>

#include "devices/corva/stripline/sl_lib.h"
#include "utils/utils.h"

namespace corva {

namespace {

constexpr double kDcThrough = 1e4;
constexpr double kLightMmPerNs = 299.792654; // the bend's fits
constexpr double kJunctionLight = 299.7925;  // the junctions' fits

// The bend's normalised inductance over the angle (rows 20 ... 150 degrees)
// and the mitre depth (columns 0.0 ... 0.8).
constexpr double kBendTable[14][9] = {
    {0.08434, 0.10417, 0.19446, 0.36301, 0, 0, 0, 0, 0},
    {0.11549, 0.12745, 0.18068, 0.29089, 0.46833, 0, 0, 0, 0},
    {0.14787, 0.15393, 0.187, 0.26152, 0.39221, 0.58821, 0, 0, 0},
    {0.1779, 0.18044, 0.20147, 0.25232, 0.34774, 0.50444, 0.73175, 0, 0},
    {0.20586, 0.20586, 0.2196, 0.25411, 0.32332, 0.44397, 0.63823, 0.91749, 0},
    {0.23199, 0.23199, 0.2395, 0.26227, 0.31177, 0.40326, 0.55921, 0.81366, 1.18389},
    {0.25649, 0.25649, 0.2605, 0.27445, 0.30876, 0.37687, 0.49949, 0.71181, 1.07562},
    {0.27951, 0.27951, 0.27951, 0.28957, 0.31185, 0.36086, 0.45523, 0.62781, 0.94587},
    {0.30121, 0.30121, 0.30121, 0.30805, 0.31973, 0.35291, 0.42301, 0.56009, 0.82801},
    {0.32171, 0.32171, 0.32171, 0.32171, 0.33229, 0.35175, 0.40073, 0.50573, 0.72593},
    {0.34112, 0.34112, 0.34112, 0.34112, 0.34862, 0.3571, 0.38739, 0.46296, 0.63769},
    {0.35952, 0.35952, 0.35952, 0.35952, 0.35952, 0.37391, 0.38303, 0.4313, 0.56161},
    {0.377, 0.377, 0.377, 0.377, 0.377, 0.377, 0.39272, 0.41178, 0.4978},
    {0.39364, 0.39364, 0.39364, 0.39364, 0.39364, 0.39364, 0.39541, 0.41131, 0.44939},
};

double terplin(double y1, double y0, double x, double x1, double x0) { return y0 + (y1 - y0) * (x - x0) / (x1 - x0); }
double terplog(double y1, double y0, double x, double x1, double x0)
{
    const double g = low_limit(y0, 1e-15);
    return g * zexp((x - x0) / (x1 - x0) * xlog(y1 / g));
}

void dc_through(double *out)
{
    put(out, 2, 0, 0, kDcThrough);
    put(out, 2, 0, 1, -kDcThrough);
    put(out, 2, 1, 0, -kDcThrough);
    put(out, 2, 1, 1, kDcThrough);
}

} // namespace

double tabterp2(double A, double D)
{
    const int c = std::clamp(static_cast<int>((A + 1e-5) / 10.0), 2, 15);
    // The mitre depth is held to the table's columns: a mitre beyond 0.8
    // (legal up to 0.91) reads the last column rather than one past it.
    const double d100 = std::clamp(100.0 * D, 0.0, 80.0);
    const int e = std::clamp(static_cast<int>((d100 + 1e-5) / 10.0), 0, 8);
    const bool a_on = std::fabs(A - 10.0 * c) < 1e-5 || c == 15;
    const bool d_on = std::fabs(d100 - 10.0 * e) < 1e-5 || e == 8;
    const auto interpolate = 3 * e - c > 0 ? terplog : terplin;
    const auto at = [](int row, int column) { return kBendTable[row - 2][column]; };
    const auto in_angle = [&](int column) {
        return interpolate(at(c + 1, column), at(c, column), A, 10.0 * (c + 1), 10.0 * c);
    };
    if (a_on && d_on)
        return at(c, e);
    if (d_on)
        return in_angle(e);
    if (a_on)
        return interpolate(at(c, e + 1), at(c, e), d100, 10.0 * (e + 1), 10.0 * e);
    return interpolate(in_angle(e + 1), in_angle(e), d100, 10.0 * (e + 1), 10.0 * e);
}

namespace {

// ---- SBEND2 -------------------------------------------------------------------------

std::array<ModelParamDef, 5> u_sbend2_params = {sl_real("W", "Conductor width", 25.0),
                                                sl_real("Angle", "Angle of bend", 1.57, "deg"),
                                                sl_real("M", "Miter fraction", 0.6, nullptr), sl_subst(), sl_temp()};

struct Sbend2Block {
    double c1, l1, c2, l2, tau, z0;
};

// The bend network in millimetres, picofarads and nanohenries.
void drive2(double B, double T, double er, double W, double A, double Mp, Sbend2Block *b, double *za)
{
    const double phi = A * 0.008726646259971644;
    double d, e;
    deezee(B, T, W, &d, &e, za);
    const double cs = std::cos(phi), sn = std::sin(phi), tn = std::tan(phi);
    const double D = 1.0 - ((1.0 - Mp / 100.0) * W / cs + e * (1.0 / cs + 1.0)) / (d / cs);
    const double X = tabterp2(A, D);
    b->c1 = 500.0 * er * d * tn * (1.0 - (D / sn) * (D / sn)) / (kLightMmPerNs * *za);
    b->l1 = 2.0 * X * *za * d / kLightMmPerNs;
    const double u = e * tn;
    b->c2 = -1000.0 * er * u / (599.585308 * *za);
    b->l2 = -*za * u / kLightMmPerNs;
}

// The angle's magnitude, and the mitre's legal top: the fraction min(|A|,
// 91) / 100 of the corner.
enum Sbend2Key { kSbend2Angle = kSlDerived, kSbend2DeepestMitre = kSlDerived - 1 };
// W legal within 1e-6 to 5.7 B, |Angle| within 20 to 150 degrees, M legal
// from 0 to its top and recommended up to 0.8.
constexpr RangeRow kSbend2Ranges[] = {
    {"W", 0, 6, {}, {}, 2, {1e-6, kSlB}, 0, {5.7, kSlB}, 0},
    {"|Angle|", kSbend2Angle, 6, {}, {}, 2, {20.0}, 0, {150.0}, 0},
    {"M", 2, 1, {0.0}, {0.8}, 2, {0.0}, 0, {1.0, kSbend2DeepestMitre}, 0},
};

int sbend2_calc(const char *name, const UserParamValue *v, const SlSubstrate &s, Sbend2Block *b)
{
    const double W = real_at(v, 0), A = std::fabs(real_at(v, 1)), M = real_at(v, 2);
    const auto derived = [A](int key) { return key == kSbend2Angle ? A : std::min(A, 91.0) / 100.0; };
    if (!sl_check_ranges(name, kSbend2Ranges, s, v, derived))
        return 0;
    double za;
    drive2(1000.0 * s.b, 1000.0 * s.t, s.er, 1000.0 * W, A, 100.0 * M, b, &za);
    b->c1 *= 1e-12;
    b->c2 *= 1e-12;
    b->l1 *= 1e-9;
    b->l2 *= 1e-9;
    const double phi = A * kPi / 360.0, sn = std::sin(phi), cs = std::cos(phi);
    b->tau = 0.0;
    if (M > sn * sn)
        b->tau = std::sqrt(s.er) * (M / (cs * sn) - sn / cs) * W / 2.997925e8;
    b->z0 = za / std::sqrt(s.er);
    return 1;
}

// The pi network of shunt capacitances C at both terminals and the series
// inductance L: [[j (w C - b), j b], [j b, j (w C - b)]], b = 1/(w L).
void pi_network(double w, double C, double L, cplx *n)
{
    const double b = 1.0 / low_limit(w * L, 1e-6);
    n[0] = n[3] = cplx(0.0, w * C - b);
    n[1] = n[2] = cplx(0.0, b);
}

void sbend2_func(double w, const Sbend2Block &b, double *out)
{
    if (at_dc(w)) {
        dc_through(out);
        return;
    }
    cplx n1[4], n2[4], chain[4], t[4];
    pi_network(w, b.c1, b.l1, n1);
    pi_network(w, b.c2, b.l2, n2);
    casy2p(n2, n1, t);
    casy2p(t, n2, chain);
    if (b.tau > 0.0) {
        double theta = w * b.tau;
        if (std::fabs(theta) < 0.001)
            theta = 0.001;
        double y11r, y11i, y12r, y12i;
        temliny(b.z0, 0.0, 0.0, theta, &y11r, &y11i, &y12r, &y12i);
        const cplx line[4] = {{y11r, y11i}, {y12r, y12i}, {y12r, y12i}, {y11r, y11i}};
        casy2p(line, chain, t);
        casy2p(t, line, chain);
    }
    put(out, 2, 0, 0, cplx(0.0, chain[0].imag()));
    put(out, 2, 0, 1, cplx(0.0, chain[1].imag()));
    put(out, 2, 1, 0, cplx(0.0, chain[1].imag()));
    put(out, 2, 1, 1, cplx(0.0, chain[0].imag()));
}

int u_sbend2_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                  void **saved)
{
    return sl_evaluate<Sbend2Block>(name, "SBEND2", mode, data, saved,
                                    [&](const SlSubstrate &s, Sbend2Block &b, bool recompute) {
                                        if (recompute && !sbend2_calc(name, v, s, &b))
                                            return false;
                                        sbend2_func(w, b, out);
                                        return true;
                                    });
}

// ---- STEE and SCROS -----------------------------------------------------------------

ModelParamDef width_param(const char *name, const char *description, double def)
{
    return sl_real(name, description, def);
}
std::array<ModelParamDef, 5> u_stee_params = {width_param("W1", "Conductor width at pin 1", 25.0),
                                              width_param("W2", "Conductor width at pin 2", 50.0),
                                              width_param("W3", "Conductor width at pin 3", 25.0), sl_subst(),
                                              sl_temp()};
std::array<ModelParamDef, 6> u_scros_params = {
    width_param("W1", "Conductor width at pin 1", 25.0), width_param("W2", "Conductor width at pin 2", 50.0),
    width_param("W3", "Conductor width at pin 3", 25.0), width_param("W4", "Conductor width at pin 4", 50.0),
    sl_subst(), sl_temp()};

// The two lines of a junction: air-filled impedance, equivalent width and
// width extension (millimetres) of line a, then line b.
struct JunctionBlock {
    double za, da, ea, zb, db, eb;
};

// Each arm's width recommended within 1e-5 to 1e5 B and positive: the tee
// checks its first three rows, the cross all four.
constexpr RangeRow kJunctionRanges[] = {
    {"W1", 0, 2, {1e-5, kSlB}, {1e5, kSlB}, 0, {0.0}, 1, {0.0}, 0},
    {"W2", 1, 2, {1e-5, kSlB}, {1e5, kSlB}, 0, {0.0}, 1, {0.0}, 0},
    {"W3", 2, 2, {1e-5, kSlB}, {1e5, kSlB}, 0, {0.0}, 1, {0.0}, 0},
    {"W4", 3, 2, {1e-5, kSlB}, {1e5, kSlB}, 0, {0.0}, 1, {0.0}, 0},
};

int junction_calc(const char *name, const UserParamValue *v, int arms, const SlSubstrate &s, JunctionBlock *b)
{
    if (!sl_check_ranges(name, kJunctionRanges, arms, s, v, sl_no_derived))
        return 0;
    // The tee's main line is the geometric mean of its arms 1 and 2, its stub
    // arm 3; the cross's lines run 1-3 and 2-4.
    const double wa = arms == 3 ? std::sqrt(real_at(v, 0) * real_at(v, 1)) : std::sqrt(real_at(v, 0) * real_at(v, 2));
    const double wb = arms == 3 ? real_at(v, 2) : std::sqrt(real_at(v, 1) * real_at(v, 3));
    deezee(1000.0 * s.b, 1000.0 * s.t, 1000.0 * wa, &b->da, &b->ea, &b->za);
    deezee(1000.0 * s.b, 1000.0 * s.t, 1000.0 * wb, &b->db, &b->eb, &b->zb);
    return 1;
}

constexpr double kA1[4] = {3.14807, -0.679576, 2.269003, 2.781873};
constexpr double kA2[4] = {-0.52732, -0.151092, 6.914506, -25.14272};
constexpr double kA3[4] = {0.04015, 1.055676, -9.49638, 27.38501};
constexpr double kB1[4] = {1.0869, -0.065294, 0.4466621, -0.251246};
constexpr double kB2[4] = {-0.24373, 0.094042, 0.165375, -1.83667};
constexpr double kB3[4] = {0.02198, 0.080267, -0.592625, 4.036459};
constexpr double kP[4] = {0.4967, -0.01075, -0.32125, -0.0625};
constexpr double kQ[2] = {0.1402, 0.0085};

double polval(const double *c, double x, int n)
{
    double v = c[n - 1];
    for (int i = n - 2; i >= 0; --i)
        v = v * x + c[i];
    return v;
}

// The junction's elements o1 ... o10 (index 0 unused), in henries and farads.
struct JunctionLc {
    double o[11];
};

JunctionLc junction_lc(double w, double er, const JunctionBlock &j)
{
    JunctionLc r{};
    double *o = r.o;
    const double f = w / kTwoPi * 1e-9;
    o[1] = -j.za * j.eb / 599.585;
    o[2] = -1000.0 * er * j.eb / (j.za * kJunctionLight);
    o[3] = -j.zb * j.ea / 599.585;
    o[4] = -1000.0 * er * j.ea / (j.zb * kJunctionLight);
    const auto cubic = [](const double *c1, const double *c2, const double *c3, double Y, double r) {
        return polval(c1, Y, 4) * r + polval(c2, Y, 4) * r * r + polval(c3, Y, 4) * r * r * r;
    };
    const double Y = 2.0 * std::sqrt(er) * j.da * f / kJunctionLight, ra = j.db / j.da;
    const double A1 = j.da * j.za / 1883.6518312026362, Ac = 1000.0 * A1 * er / (j.za * j.za);
    o[5] = A1 * cubic(kA1, kA2, kA3, Y, ra);
    o[6] = -A1 * cubic(kB1, kB2, kB3, Y, ra);
    o[7] = Ac * (kTwoPi * ra + 0.5347 * ra * ra * ra * Y * Y * Y);
    o[10] = A1 / (polval(kP, Y, 4) * ra + kQ[0] + kQ[1] * Y);
    const double Yb = 2.0 * std::sqrt(er) * j.db * f / kJunctionLight, rb = j.da / j.db;
    const double A2 = j.db * j.zb / 1883.6518312026362;
    o[8] = A2 * cubic(kA1, kA2, kA3, Yb, rb);
    o[9] = -A2 * cubic(kB1, kB2, kB3, Yb, rb);
    for (int k : {1, 3, 5, 6, 8, 9, 10})
        o[k] *= 1e-9;
    for (int k : {2, 4, 7})
        o[k] *= 1e-12;
    return r;
}

// The susceptances of a T of a (terminal 1 to the node), b (terminal 2 to
// the node) and c (node to ground).
struct TeeY {
    double y11, y12, y22;
};
TeeY tee_network_to_ypar(double a, double b, double c)
{
    const double g = low_limit(a + b + c, 1e-15);
    return {a - a * a / g, -a * b / g, b - b * b / g};
}

int stee_func(double w, double er, const JunctionBlock &j, double *out)
{
    const JunctionLc lc = junction_lc(w, er, j);
    const double *o = lc.o;
    const auto s = [w](double x) { return -1.0 / low_limit(w * x, 1e-10); };
    const TeeY t = tee_network_to_ypar(s(o[1]), s(o[1] + o[5]), w * o[2]);
    const TeeY u = tee_network_to_ypar(s(o[6]), s(o[10]), w * o[7]);
    const TeeY h = tee_network_to_ypar(s(o[3]), s(o[3]), w * o[4]);
    const cplx junction[4] = {{0, u.y11}, {0, u.y12}, {0, u.y12}, {0, u.y22}};
    const cplx stub[4] = {{0, h.y11}, {0, h.y12}, {0, h.y12}, {0, h.y22}};
    cplx R[4];
    casy2p(junction, stub, R);
    const double n = low_limit(2.0 * t.y22 + R[0].imag(), 1e-10);
    const double r12 = R[1].imag();
    const cplx y11(0.0, t.y11 - t.y12 * t.y12 / n), y12(0.0, -t.y12 * t.y12 / n), y13(0.0, -t.y12 * r12 / n);
    put(out, 3, 0, 0, y11);
    put(out, 3, 1, 1, y11);
    put(out, 3, 0, 1, y12);
    put(out, 3, 1, 0, y12);
    for (int k : {0, 1}) {
        put(out, 3, k, 2, y13);
        put(out, 3, 2, k, y13);
    }
    put(out, 3, 2, 2, cplx(0.0, R[3].imag() - r12 * r12 / n));
    return 1;
}

int scros_func(double w, double er, const JunctionBlock &j, double *out)
{
    const JunctionLc lc = junction_lc(w, er, j);
    const double *o = lc.o;
    const auto s = [w](double x) { return -1.0 / low_limit(w * x, 1e-10); };
    const TeeY a = tee_network_to_ypar(s(o[1]), s(o[1] + o[5]), w * o[2]);
    const TeeY b = tee_network_to_ypar(s(o[6]), s(o[9]), w * o[7]);
    const TeeY c = tee_network_to_ypar(s(o[3]), s(o[3] + o[8]), w * o[4]);
    const double nP = 2.0 * a.y22 + b.y11, nQ = 2.0 * c.y22 + b.y22;
    const double G = 1.0 / low_limit(b.y12 * b.y12 - nP * nQ, 1e-10);
    const double y13 = G * nQ * a.y12 * a.y12, y24 = G * nP * c.y12 * c.y12, yx = -G * a.y12 * b.y12 * c.y12;
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) {
            double v;
            if ((i + k) % 2)
                v = yx;
            else if (i % 2 == 0)
                v = i == k ? a.y11 + y13 : y13;
            else
                v = i == k ? c.y11 + y24 : y24;
            put(out, 4, i, k, cplx(0.0, v));
        }
    return 1;
}

template <int arms>
int junction_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return sl_evaluate<JunctionBlock>(name, arms == 3 ? "STEE" : "SCROS", mode, data, saved,
                                      [&](const SlSubstrate &s, JunctionBlock &j, bool recompute) {
                                          if (recompute && !junction_calc(name, v, arms, s, &j))
                                              return false;
                                          if ((mode & kModeLaplace) || at_dc(w))
                                              return ideal_star(name, arms, out, mode, 2) == 1;
                                          return (arms == 3 ? stee_func(w, s.er, j, out)
                                                            : scros_func(w, s.er, j, out)) == 1;
                                      });
}

} // namespace

USER_MODEL u_sbend2 = {1,   "SBEND2", "Stripline Bend (Arbitrary Angle/Miter)", 2, u_sbend2_params.data(), 5,
                       0xe, u_sbend2_eval, element_query, element_dispose};
USER_MODEL u_stee = {1, "STEE", "Stripline T-Junction", 3, u_stee_params.data(), 5, 0x1100e, junction_eval<3>,
                     element_query, element_dispose};
USER_MODEL u_scros = {1,       "SCROS", "Stripline Cross Junction", 4, u_scros_params.data(), 6,
                      0x1100e, junction_eval<4>, element_query, element_dispose};

} // namespace corva
