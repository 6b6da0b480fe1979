// The microstrip cross junction shared by MSCROSS and MCROS: four strips
// meeting at a point, arms 1 and 3 facing, arms 2 and 4 facing, as a
// lossless lumped circuit (arm inductances, a centre inductance split in
// two, port and centre capacitances) whose values come from curve fits in
// the normalised width, the width ratio and the effective permittivity;
// solved in closed form for Y.
#include "devices/distributed/microstrip/ms_cross.h"

#include <algorithm>
#include <cmath>

#include "devices/distributed/microstrip/ms_formulas.h"
#include "devices/distributed/microstrip/ms_models.h"

namespace distributed {

namespace {

// The permittivity of free space in F/m, for the parallel-plate capacitances that scale the fits.
constexpr double kEps0 = 8.854187817620389e-12;

// The fits' coefficients. Capacitance of the symmetric cross's ports (F, B,
// A, E, C, D), by region: high e (e >= 7.20597388) for x > 4, 2.125 to 4,
// 0.7 to 2.125 and below, then the same four of low e.
constexpr double kSc1[8][6] = {
    {-0.028120794, -0.00023487941, 1.6302763e-05, 0.0032736719, -0.00014851846, -0.010872322},
    {-0.20165614, 0.00031637654, -1.7191043e-06, 0.084384021, -7.1492767e-05, -0.020781402},
    {-0.22473474, 0.00037776992, -6.829351e-06, 0.099235831, 3.1907591e-06, -0.023037265},
    {-0.14301359, -0.00019262983, 2.8522185e-07, -0.14848846, 0.00042392587, 0.16823748},
    {-0.1293852, -0.0019254562, 0.0020912397, 0.030539268, -0.0040866467, -0.010639121},
    {-0.27985693, 0.031740492, -0.0026807238, 0.087336907, -0.0016371176, -0.018822337},
    {-0.24346774, 0.02786683, -0.0034162702, 0.049010294, 0.0035270846, -0.011241007},
    {-0.11370174, -0.00028456609, -0.00045683937, -0.25895403, 0.0096283385, 0.22289923},
};
// Arm inductances of unequal pairs (F, B, C, A, E, D): l1 for x > 3.16228,
// 1 to 3.16228, 0.632456 to 1 and below, then l2 the same.
constexpr double kL1L2[8][6] = {
    {0.70452543, 0.02693126, 0.0080126179, -0.10508913, -0.010298865, 0.011853676},
    {0.70750407, 0.0072278944, 0.0093763703, -0.072523395, -0.0055675543, 0.0041316987},
    {0.14327774, 0.89514851, -0.3433675, -0.010163414, -0.050668507, 0.0021746464},
    {-0.057002177, 1.0470411, -0.29683507, 0.16180858, -0.18526437, -0.01581568},
    {1.0018653, -0.13908188, 0.0099536508, -0.36839696, 0.13384698, 0.034233824},
    {0.79281379, -0.12758405, 0.014006485, -0.11775208, 0.10205123, 0.0013810756},
    {-0.10987687, 1.6062232, -0.8709989, -0.079355733, 0.079635948, 0.00051223495},
    {0.15881062, 1.0627602, -0.85283656, -0.20275138, 0.35803478, -0.0030214577},
};
// Port capacitances of the narrow (func1) and wide (func2) pair (J, B, A, E,
// D, C, I, G, H, F): three e regions (from 8.59367 up, from 1.94542, below)
// in each of four x regions (from 2.44949 up, 1.32288 to 2.44949, 0.632456
// to 1.32288, below).
constexpr double kFunc1[12][10] = {
    {-0.46707345, 0.00027460554, -7.6490211e-06, -0.028512443, -2.8233773e-05, -0.010637357, 0.42571676, 4.9124406e-05, 0.042001214, -0.043065661},
    {-0.56675209, 0.0046408155, -0.00030134982, -0.0043781377, -0.001165834, -0.009652908, 0.48593812, 0.003950465, 0.023423556, -0.049563092},
    {5.1008541, -8.2386811, 2.737661, 0.08706964, -0.086435612, -0.0057084785, 0.53601095, 0.0094721275, 0.0017246535, -0.049208472},
    {0.96272213, 0.0030738135, -2.3383816e-05, -0.74082107, -0.0012533495, 0.11109476, -0.57137912, 0.0007488062, 0.22924646, 0.032001953},
    {1.1885011, 0.014390773, -0.00073776178, -0.89537695, -0.0022686897, 0.13175108, -0.70661793, 0.0023839465, 0.27764526, 0.033427845},
    {-1.2123356, 3.253055, -1.0843199, -0.77313753, 0.043794405, 0.091811012, -0.73725818, -0.0036054019, 0.29107004, 0.034713377},
    {0.42446546, -0.0030633372, -4.7691801e-05, -1.1307212, 0.005620472, 0.4412624, -0.13284585, 8.4529266e-05, 0.17746146, 0.0014175581},
    {0.34677694, -0.013073769, 0.00013069144, -0.99906385, 0.018561731, 0.41229171, -0.087241541, -0.0014261672, 0.10195245, 0.0049793095},
    {3.2951573, -3.8147389, 1.2823602, -1.8960754, 0.075529799, 0.86435239, -0.004095131, -0.02994189, 0.021401859, 0.0096076596},
    {-0.10617003, -7.2423397e-05, 1.152122e-06, -0.17470024, 0.00089331383, 0.12407677, -0.049080735, -0.00031664749, 0.059829063, 0.0060192657},
    {-0.1241326, -0.0043934823, 0.00031213665, -0.18381224, 0.011282135, 0.12068533, -0.0076376826, -0.0030131774, 0.017005422, 0.0058979373},
    {0.6794594, -1.383273, 0.48977793, -0.052130491, 0.0077227417, 0.13374475, 0.12538952, -0.038703892, -0.10292063, 0.0040791531},
};
// Rows and columns run as in kFunc1, since pair_capacitance indexes both tables the same way.
constexpr double kFunc2[12][10] = {
    {-0.029637482, -0.00060592371, 4.0833874e-05, 0.17391958, -0.00026514095, -0.015057264, -0.11741004, -0.00031636761, -0.12872049, 0.021403132},
    {-0.036101307, 0.0087652664, 0.0012729612, 0.16151392, -0.0039375816, -0.014253854, -0.184549, -0.0085483779, -0.098932219, 0.029799732},
    {-9.2789412, 13.363214, -4.3903133, 0.033723499, 0.10870045, -0.018833871, -0.31393635, -0.035998489, -0.050679701, 0.036656458},
    {-1.5714263, -0.0022029913, 2.0566989e-05, 1.0389632, 0.0010740001, -0.17148501, 0.67156653, -0.00090549694, -0.26353685, -0.042402755},
    {-1.8670639, 0.0026086634, 0.00047457461, 1.1907292, -0.00047892891, -0.18795782, 0.80756056, -0.0052313323, -0.30920665, -0.041282649},
    {0.58848666, -3.2873841, 1.1243329, 1.0197816, -0.055646865, -0.13650768, 0.82802944, -0.013080593, -0.31720954, -0.038487805},
    {-0.89480589, 0.0026168438, 5.5989066e-05, 1.3521006, -0.005194272, -0.49076766, 0.16405711, -0.00019818134, -0.19953251, -0.0019716338},
    {-0.8031196, 0.0080158915, 0.00017758536, 1.1389084, -0.0099616972, -0.44994649, 0.1436303, -0.00075079973, -0.12728506, -0.0060382089},
    {-2.3011561, 1.8035515, -0.59267443, 1.7330623, -0.063689966, -0.76071138, 0.10898303, 0.012882343, -0.057172113, -0.011641976},
    {-0.22738174, -0.00039779757, 1.3453309e-05, -0.041917022, -0.00013336277, 0.14764579, 0.081404819, -6.7328688e-05, -0.068958257, -0.0067812842},
    {-0.20717854, -0.00041909524, 0.00020912031, -0.19854501, 0.0044610909, 0.24512197, 0.096168666, -0.0028338684, -0.049709918, -0.0072195237},
    {3.5969404, -5.5882869, 1.9597604, -0.18658814, -0.26663854, 0.47684607, 0.060387569, 0.0062128063, 0.0020193961, -0.008883006},
};

// Keeps the arguments within the span given for a fit, because a polynomial can run off quickly
// outside it. A width ratio of 20, for example, is treated as 15.
double clamp(double x, double low, double high) { return std::min(std::max(x, low), high); }

// The centre inductance and capacitance factors.
void funm1cm(double x, double *m1, double *cm)
{
    // Both factors depend on the normalised width alone. At x = 1, m1 is about -0.552 and cm about
    // 0.550. m1 is negative over its whole span, so the centre inductance built from it is
    // negative too.
    x = clamp(x, 0.1, 10);
    if (x >= 6)
        *m1 = -0.33874416;
    else if (x <= 0.25)
        *m1 = -0.64617919;
    else
        *m1 = 0.0015644772 * x * x * x + 0.1733553 * x - 0.69876238 - 0.028290946 * x * x;
    *m1 = clamp(*m1, -0.64617919, -0.33874416);
    *cm = x >= 8 ? 2.27 : 0.04508865 * x + 0.02389595 * x * x + 0.48168916 - 0.00032217307 * x * x * x;
    *cm = clamp(*cm, 0.46, 2.27);
}

double funsl1(double x)
{
    // The factor for the symmetric cross's arm inductance: flat up to 0.25, then two cubics that
    // meet at x = 1. At x = 1 the first of them applies and gives about 0.633.
    x = clamp(x, 0.15, 9.5);
    double l;
    if (x <= 0.25)
        l = 0.22;
    else if (x <= 1)
        l = 0.13528879 * x + 1.0228499 * x * x + 0.20908202 - 0.73468095 * x * x * x;
    else
        l = 0.026338105 * x * x + 0.70019055 - 0.056939693 * x - 0.0014068452 * x * x * x;
    // The result is limited as well as the argument, so neither cubic can leave the range 0.22 to
    // 1.35.
    return clamp(l, 0.22, 1.35);
}

double funsc1(double x, double e)
{
    // The symmetric cross's port capacitance factor; x is the normalised width and e the effective
    // permittivity.
    x = clamp(x, 0.15, 9.5);
    e = clamp(e, 1.025, 40);
    const bool high = e >= 7.20597388;
    int region;
    // The two halves treat their borders differently: x = 2.125 belongs to the upper region for
    // high e and to the lower one for low e, and x = 0.7 likewise. Merging the tests would change
    // the row at those points.
    if (high)
        region = x > 4 ? 0 : x >= 2.125 ? 1 : x >= 0.7 ? 2 : 3;
    else
        region = x > 4 ? 4 : x > 2.125 ? 5 : x > 0.7 ? 6 : 7;
    const double *k = kSc1[region];
    // The table's columns are the factors of 1, e, e squared, x, e x and x squared, in that order.
    return k[0] + k[1] * e + k[2] * e * e + k[3] * x + k[4] * e * x + k[5] * x * x;
}

void funl1l2(double x, double y, double *l1, double *l2)
{
    // x is the normalised mean width and y the wide-to-narrow ratio, which is at least 1 when the
    // caller passes the narrow pair first.
    x = clamp(x, 0.15, 9.5);
    y = clamp(y, 1, 15);
    // Picks the l1 row; the l2 row for the same region lies four further down.
    const int region = x > 3.16228 ? 0 : x > 1 ? 1 : x > 0.632456 ? 2 : 3;
    // The terms are 1, x, x squared, y, x y and y squared.
    auto fit = [&](const double *k) { return k[0] + k[1] * x + k[2] * x * x + k[3] * y + k[4] * x * y + k[5] * y * y; };
    *l1 = fit(kL1L2[region]);
    *l2 = fit(kL1L2[region + 4]);
}

// The full quadratic of func1 and func2 in its region.
double pair_capacitance(const double (*table)[10], double x, double e, double y)
{
    // Serves both pairs, as the tables differ only in their numbers. The three arguments are
    // limited first, so a region is found for each and the row index stays within 0 to 11.
    x = clamp(x, 0.15, 9.5);
    e = clamp(e, 1.025, 40);
    y = clamp(y, 1, 15);
    int xr, er;
    if (x >= 2.44949)
        xr = 0;
    else if (x > 1.32288)
        xr = 1;
    else if (x > 0.632456)
        xr = 2;
    else
        xr = 3;
    // In the third x region a value of e exactly on a border falls to the lower-e row, in the
    // other regions to the higher-e row.
    if (xr == 2)
        er = e > 8.59367 ? 0 : e > 1.94542 ? 1 : 2;
    else
        er = e >= 8.59367 ? 0 : e >= 1.94542 ? 1 : 2;
    // Three e rows to each x region: x = 1 and e = 5 give xr = 2 and er = 1, hence row 7.
    const double *k = table[3 * xr + er];
    return k[0] + k[1] * e + k[2] * e * e + k[3] * x + k[4] * e * x + k[5] * x * x + k[6] * y + k[7] * e * y +
           k[8] * x * y + k[9] * y * y;
}

// With the dielectric taken as air, the impedance divided by the speed of light is the line's
// inductance per metre, which is how the callers use it.
double air_impedance(double W, double H) { return Zmicrostrip(W, H, 1.0); }

// The symmetric cross of width W.
void scrosspar(double W, double H, double Er, double *L, double *Lm, double *C, double *Cc)
{
    // e is the effective permittivity of the line and Z its impedance with that permittivity.
    const double e = ExRel(W, H, Er), Z = Zmicrostrip(W, H, e), r = W / H;
    // The inductance of a line half a strip width long: 120 ohm in air and W = 0.5 mm give 120 *
    // 5e-4 / 6e8, or 0.1 nH.
    const double Lu = air_impedance(W, H) * W / (2 * kLightSpeed);
    // D is the width of the parallel-plate line that has the same impedance, height and
    // permittivity; Cu is the capacitance of a D by D plate. The fits supply dimensionless factors
    // on Lu and Cu.
    const double D = kEta0 * H / (std::sqrt(e) * Z), Cu = kEps0 * e * D * D / H;
    double m1, cm;
    funm1cm(r, &m1, &cm);
    *L = funsl1(r) * Lu;
    *Lm = m1 * Lu;
    *C = funsc1(r, e) * Cu;
    *Cc = cm * Cu;
}

// A cross of a narrow pair Wa and a wide pair Wb.
void crosspar(double Wa, double Wb, double H, double Er, double *La, double *Lb, double *Lm, double *Ca, double *Cb,
              double *Cc)
{
    // The suffix a is the narrow pair and b the wide one throughout. Wa must not exceed Wb: the
    // ratio y would drop below 1 and be held at 1 by the fits.
    const double ea = ExRel(Wa, H, Er), eb = ExRel(Wb, H, Er);
    const double Za = Zmicrostrip(Wa, H, ea), Zb = Zmicrostrip(Wb, H, eb);
    const double Da = kEta0 * H / (std::sqrt(ea) * Za), Db = kEta0 * H / (std::sqrt(eb) * Zb);
    // An arm crosses the junction over the width of the other pair, so the narrow line's
    // inductance is taken over half of Wb and the wide line's over half of Wa.
    const double La0 = air_impedance(Wa, H) * Wb / (2 * kLightSpeed), Lb0 = air_impedance(Wb, H) * Wa / (2 * kLightSpeed);
    // Geometric means stand for the two pairs together. With Wa = Wb these units reduce to those
    // of scrosspar, with y = 1.
    const double x = std::sqrt(Wa * Wb) / H, y = Wb / Wa, em = std::sqrt(ea * eb);
    // The plate is now Da by Db, the overlap of the two equivalent strips.
    const double Cu = kEps0 * em * Da * Db / H;
    double l1, l2, m1, cm;
    funl1l2(x, y, &l1, &l2);
    funm1cm(x, &m1, &cm);
    *La = l1 * La0;
    *Lb = l2 * Lb0;
    *Lm = m1 * std::sqrt(La0 * Lb0);
    *Ca = pair_capacitance(kFunc1, x, em, y) * Cu;
    *Cb = pair_capacitance(kFunc2, x, em, y) * Cu;
    *Cc = cm * Cu;
}

// The arms i and k of a pair: L each when their widths matched, else 2 L
// shared in proportion to their air impedances.
void share(bool matched, double L, double Wi, double Wk, double H, double *Li, double *Lk)
{
    // Both branches keep the pair's total at 2 L, so only its division between the arms changes.
    if (matched) {
        *Li = *Lk = L;
        return;
    }
    // The narrower arm has the higher impedance and gets the larger part: L = 0.1 nH with 60 and
    // 40 ohm gives 0.12 and 0.08 nH.
    const double zi = air_impedance(Wi, H), zk = air_impedance(Wk, H);
    *Li = 2 * L * zi / (zi + zk);
    *Lk = 2 * L * zk / (zi + zk);
}

// True when a lies strictly within 1 percent of b; it is meant for positive widths, as a negative
// b would reverse the bounds.
bool within(double a, double b) { return 0.99 * b < a && a < 1.01 * b; }

} // namespace

// Turns the four widths into the lumped circuit. The fits know just one width per facing pair, so
// each pair is replaced by its geometric mean and the difference within a pair is restored through
// the inductances alone; its two ports share one capacitance. The widths must be positive, which
// evaluate_cross checks beforehand. Both return paths fill the whole struct.
CrossCircuit cross_circuit(const double W[4], const SubstrateData *s)
{
    const double H = getsubstdata(s, kH), Er = getsubstdata(s, kEr);
    const double g13 = std::sqrt(W[0] * W[2]), g24 = std::sqrt(W[1] * W[3]);
    const bool match13 = within(W[0], W[2]), match24 = within(W[1], W[3]);
    CrossCircuit c;
    // Pairs within 1 percent of each other take the symmetric fits, with the fourth root of the
    // product of the four widths as the common width.
    if (within(g13, g24)) {
        double L, C;
        scrosspar(std::sqrt(g13 * g24), H, Er, &L, &c.Lm, &C, &c.Cc);
        c.C13 = c.C24 = C;
        share(match13, L, W[0], W[2], H, &c.L[0], &c.L[2]);
        share(match24, L, W[1], W[3], H, &c.L[1], &c.L[3]);
        return c;
    }
    // crosspar wants the narrow pair first, so the pairs may be swapped on the way in, and the
    // results must be swapped back to their ports below.
    const bool narrow13 = g13 < g24;
    double La, Lb, Ca, Cb;
    crosspar(narrow13 ? g13 : g24, narrow13 ? g24 : g13, H, Er, &La, &Lb, &c.Lm, &Ca, &Cb, &c.Cc);
    // If arms 2 and 4 are the narrow pair, their values came back as La and Ca, so arms 1 and 3
    // take Lb and Cb.
    share(match13, narrow13 ? La : Lb, W[0], W[2], H, &c.L[0], &c.L[2]);
    share(match24, narrow13 ? Lb : La, W[1], W[3], H, &c.L[1], &c.L[3]);
    c.C13 = narrow13 ? Ca : Cb;
    c.C24 = narrow13 ? Cb : Ca;
    return c;
}

// Fills the 4 by 4 matrix a column at a time: port k is driven, the other three are shorted, and
// the currents at the ports give that column. The shorted arms can then be reduced as inductances
// to ground.
void cross_admittance(double w, const CrossCircuit &c, cplx *Y)
{
    // The terms divide by w, so w is held at 1 rad/s or more and a point at zero frequency stays
    // finite.
    w = std::max(w, 1.0);
    // Port k, its opposite arm and its two side arms.
    const int opposite[4] = {2, 3, 0, 1}, side_c[4] = {1, 0, 1, 0}, side_e[4] = {3, 2, 3, 2};
    for (int k = 0; k < 4; ++k) {
        // b is the driven arm, d the opposite one, cc and e the two side arms. The four row
        // indices differ for each k, so the 16 entries are each written once.
        const double b = c.L[k], d = c.L[opposite[k]], cc = c.L[side_c[k]], e = c.L[side_e[k]];
        // Even k are ports 1 and 3, odd k ports 2 and 4. f is one half of the split centre
        // inductance and h the capacitance at its midpoint.
        const double g = k % 2 == 0 ? c.C13 : c.C24, f = c.Lm, h = c.Cc;
        // Works back from the far end: P is the two side arms in parallel, u adds one half of the
        // centre inductance, division by v accounts for the centre capacitance across u, and u2
        // adds the other half. v changes sign where that capacitance resonates with u.
        const double P = cc * e / (cc + e), u = f + P, v = 1 - w * w * u * h, u2 = f + u / v;
        // The inductance seen at the driven port: its own arm in series with the opposite arm and
        // the centre branch in parallel.
        const double B = b + u2 * d / (u2 + d);
        // The port capacitance appears in the diagonal alone, as a shorted port has no voltage
        // across its own.
        at(Y, k, k) = {0, w * g - 1 / (w * B)};
        // The current divides between d and u2, and the opposite port takes the part u2 / (u2 +
        // d). It leaves the circuit there, hence the sign opposite to the inductive term above.
        at(Y, opposite[k], k) = {0, u2 / (w * B * (u2 + d))};
        // The part entering the centre is d / (u2 + d); 1 / v of it passes the centre capacitance,
        // and the side arms split that inversely to their inductances, so the numerator holds the
        // other side arm.
        at(Y, side_c[k], k) = {0, e * d / (w * B * (cc + e) * v * (u2 + d))};
        at(Y, side_e[k], k) = {0, cc * d / (w * B * (cc + e) * v * (u2 + d))};
    }
}

// Entry point for the two cross elements: returns 1 on success, and 5 when the evaluation cannot
// start or a width is not positive. The circuit is kept in the saved block and refitted when the
// parameters change; the admittance is formed at each call.
int evaluate_cross(const char *instance, const char *model, int mode, double w, double *out, int n,
                   UserParamValue *values, void *data, void **saved)
{
    EvaluationStart start;
    // The block is requested as 8 doubles below and then read as a CrossCircuit, so a field added
    // to the struct needs both numbers changed.
    static_assert(sizeof(CrossCircuit) == 8 * sizeof(double));
    if (!start_evaluation(instance, model, mode, data, saved, 8, &start))
        return 5;
    CrossCircuit &circuit = *reinterpret_cast<CrossCircuit *>(start.block);
    if (start.recompute) {
        const double W[4] = {real_value(values, 0), real_value(values, 1), real_value(values, 2), real_value(values, 3)};
        // Written as a negated comparison so that a NaN width is refused too. The check precedes
        // the fit, so a refused set of widths leaves the stored circuit unwritten.
        for (int k = 0; k < 4; ++k)
            if (!(W[k] > 0)) {
                // The fits take square roots and logarithms of the widths.
                PrintError(2, "In component `%s': W%d <= 0.0", instance, k + 1);
                return 5;
            }
        circuit = cross_circuit(W, start.substrate);
    }
    cplx Y[kRow * 4] = {};
    cross_admittance(w, circuit, Y);
    write_matrix(Y, n, out);
    return 1;
}

// The order matters: evaluate_cross reads W1 to W4 as values 0 to 3, and the substrate follows
// them.
ModelParamDef u_mscrosss_params[5] = {
    {"W1", "Width of microstrip line 1", "m", kModelValueAttributes, USER_REAL, 1e-10, 0.000254, 0, nullptr, nullptr},
    {"W2", "Width of microstrip line 2", "m", kModelValueAttributes, USER_REAL, 1e-10, 0.000254, 0, nullptr, nullptr},
    {"W3", "Width of microstrip line 3", "m", kModelValueAttributes, USER_REAL, 1e-10, 0.000254, 0, nullptr, nullptr},
    {"W4", "Width of microstrip line 4", "m", kModelValueAttributes, USER_REAL, 1e-10, 0.000254, 0, nullptr, nullptr},
    {"Subst", nullptr, nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

} // namespace distributed
