// The LDFETX equations: channel current with a smooth overdrive law,
// avalanche multiplication, a forward breakdown diode and a body diode,
// temperature-dependent series resistances, three nonlinear charges and the
// dissipated power that heats the thermal node; and the stamps that hand
// them to the run-time interface in each analysis.
#include <cmath>

#include "ardent_objects/ldfetx.h"

namespace {

// Evaluates the transistor at ten pin voltages and hands the resulting currents, charges and
// derivatives to the run-time tables. ldfetx_nl_model fills rec->op, and the nonlinear, AC, noise
// and transient loads read it, so it must run before them; the linear load needs only the
// parameters and the self-heating flag. Within the evaluation the order is fixed by dependence:
// temperature first, then overdrive, channel current, breakdown and diodes, and the power only
// when all of these are known. The transient load changes rec->op, so it needs a fresh evaluation
// each time.
constexpr double kBoltzmann = 1.3806226e-23, kCharge = 1.6021918e-19, kZeroCelsius = 273.15, kT0 = 290.0,
                 kTwoPi = 6.283185307179586;
// The smallest series resistance; a smaller one (or a parameter left at 0)
// would divide by zero.
constexpr double kMinResistance = 1e-8;

double Tanh(double x) { return x > 100 ? 1.0 : x < -100 ? -1.0 : std::tanh(x); }
double Exp(double x) { return std::exp(x < -40 ? -40 : x > 40 ? 40 : x); }
double sqr(double x) { return x * x; }

// ln cosh(x) without overflow for any x.
double log_cosh(double x)
{
    // With a = |x|, cosh(x) is (e^a + e^-a) / 2, so its logarithm is a - ln 2 + ln(1 + e^-2a). At
    // 0 the last two terms cancel; at 1000 the result is about 999.3, where cosh itself would
    // overflow.
    const double a = std::fabs(x);
    return a - std::log(2.0) + std::log1p(std::exp(-2 * a));
}
// atan(sqrt(c) d) / sqrt(c), which tends to d as c goes to 0.
double atan_law(double c, double d) { return c > 0 ? std::atan(std::sqrt(c) * d) / std::sqrt(c) : d; }
// ln cosh(c x) / c, which tends to 0 as c goes to 0.
double log_cosh_law(double c, double x) { return c != 0 ? log_cosh(c * x) / c : 0.0; }

double conductance(double r) { return 1.0 / (r < kMinResistance ? kMinResistance : r); }

void calc_deltat(const LdfetxRecord *rec, const double *v, LdfetxPoint &o)
{
    const double *p = rec->p;
    if (rec->selfheat) {
        const double dT = v[3] - v[2];
        // A negative rise counts as 0, and above 250 the rise bends over towards a ceiling of 300:
        // a node at 300 gives 250 + 50 tanh(1), about 288. Value and slope both meet the straight
        // part at 250.
        double rise = dT;
        if (dT >= 250)
            rise = 250 + 50 * Tanh((dT - 250) / 50);
        else if (dT < 0)
            rise = 0;
        o.Tc = p[TSNK] + rise;
    } else {
        o.Tc = p[TSNK];
    }
    o.T = o.Tc + kZeroCelsius;
    // TNOM is subtracted from a temperature in kelvin although TSNK is in degrees Celsius: without
    // self-heating, TSNK 25 and TNOM 298.15 give a difference of 0.
    o.dTn = o.T - p[TNOM];
}

void calc_vgst(const LdfetxRecord *rec, LdfetxPoint &o)
{
    const double *p = rec->p;
    double Vth, s;
    if (o.Vdst >= 0) {
        Vth = p[VTO_0] + p[VTO_1] * o.dTn + p[GAMMA_0] * o.Vdst;
        // s is the slope of Vc - Vth over Vdst, hence the sign opposite to that of the GAMMA_0
        // term in Vth. The last line of this function uses it to get dVGST_dVds from dVGST_dVc.
        s = -p[GAMMA_0];
    } else {
        Vth = p[VTO_R] + p[VTO_1] * o.dTn - p[GAMMA_0] * o.Vdst;
        s = p[GAMMA_0];
    }
    const double u = o.Vc - Vth, vk = p[VK_0], delta = p[DELTA_0];
    const double r = std::sqrt(sqr(u - vk) + sqr(delta));
    // This follows u at low drive and levels off at VK_0, with DELTA_0 rounding the corner. With
    // VK_0 2 and DELTA_0 0, u = 1 gives (1 - 1 + 2) / 2 = 1 and u = 5 gives (5 - 3 + 2) / 2 = 2.
    // The second root makes the result exactly 0 at u = 0.
    const double vgst1 = (u - r + std::sqrt(sqr(vk) + sqr(delta))) / 2;
    // At the corner of a sharp limit (no smoothing) either side's slope
    // would do; the mean keeps it finite.
    const double d1 = r > 0 ? 0.5 - (u - vk) / (2 * r) : 0.5;
    const double e = p[VST_0] == 0 ? 40.0 : Exp(vgst1 / p[VST_0]);
    // True once e is too small to change 1 in double precision. VGST is then a tiny positive
    // number instead of 0, because calc_ids divides by it.
    if (1 + e == 1) {
        o.VGST = 1e-9;
        o.dVGST_dVc = o.dVGST_dVds = 0;
        return;
    }
    // For large e the logarithm is vgst1 / VST_0 to within a millionth, so vgst1 is used directly.
    // This also avoids the clamp in Exp, which would otherwise hold VGST at 40 * VST_0. With VST_0
    // 0.1, vgst1 = 2 gives VGST 2, while vgst1 = 0.1 takes the other branch and gives 0.1 *
    // ln(3.718), about 0.131.
    if (1 + e > 1e6) {
        o.VGST = vgst1;
        o.dVGST_dVc = d1;
    } else {
        o.VGST = p[VST_0] * std::log(1 + e);
        o.dVGST_dVc = d1 * e / (1 + e);
    }
    o.dVGST_dVds = s * o.dVGST_dVc;
}

void calc_ids(const LdfetxRecord *rec, LdfetxPoint &o)
{
    const double *p = rec->p;
    const double V = o.Vdst;
    o.Ids0 = o.Ids = 0;
    o.gds = o.gm = 1e-8;
    if (V < 0) {
        o.Ids0 = p[BR] * o.VGST * V;
        o.gds = p[BR] * V * o.dVGST_dVds + p[BR] * o.VGST;
        o.gm = p[BR] * V * o.dVGST_dVc;
    } else {
        if (o.VGST == 0) {
            o.VGST = 1e-6 * o.Vc;
            o.dVGST_dVc = 1e-6;
            o.dVGST_dVds = 1e-8;
        }
        const double vg = o.VGST, a = p[ALPHA_0], x = p[VGEXP_0];
        const double t = Tanh(a * V / vg), b = p[BETA_0] + p[BETA_1] * o.dTn, pw = std::pow(vg, x),
                     l = 1 + p[LAMBDA_0] * V;
        // With b 0.5, VGST 2, VGEXP_0 2, a saturated tanh, LAMBDA_0 0.01 and V 10 this is 0.5 * 4
        // * 1 * 1.1 = 2.2. VGST appears both in the power and inside the tanh, so gm and gds carry
        // a term for each; a change to this law must be repeated in both.
        o.Ids0 = b * pw * t * l;
        o.gm = b * l * ((x * pw / vg) * o.dVGST_dVc * t - (1 - t * t) * a * V / (vg * vg) * o.dVGST_dVc * pw);
        o.gds = b * (t * l * (x * pw / vg) * o.dVGST_dVds +
                     l * (1 - t * t) * a * (1 / vg - V / (vg * vg) * o.dVGST_dVds) * pw + p[LAMBDA_0] * t * pw);
    }
    o.Ids = o.Ids0;
}

void calc_ds_breakdown(const LdfetxRecord *rec, LdfetxPoint &o)
{
    const double *p = rec->p;
    const double V = o.Vdst;
    const double vb0 = p[VBR_0] + p[VBR_1] * o.dTn, h = Tanh(p[M1] - o.VGST * p[M2]);
    // The breakdown voltage runs between 0 and vb0 and, for positive M2, falls as VGST rises. With
    // vb0 80, M1 0 and VGST 0 it is 40. dvbr is its slope over VGST.
    const double vbr = vb0 * (h + 1) / 2, dvbr = -vb0 * p[M2] * (1 - h * h) / 2;
    if (vbr == 0 || p[K2] == 0)
        return;
    const double y = (V - vbr) / p[K2] + p[M3] * V / vbr;
    if (y <= 20) {
        const double E = Exp(y), k1e = p[K1] * E;
        // dy/dVbr, carried through VGST into both slopes.
        const double dy_dvbr = -1 / p[K2] - p[M3] * V / (vbr * vbr);
        o.Ids = o.Ids0 * (k1e + 1);
        o.gm = o.gm * (1 + k1e) + k1e * o.Ids0 * dy_dvbr * dvbr * o.dVGST_dVc;
        o.gds = o.gds * (k1e + 1) + o.Ids0 * k1e * ((1 / p[K2] + p[M3] / vbr) + dy_dvbr * dvbr * o.dVGST_dVds);
    } else {
        // Past y = 20 the exponential is dropped and the channel becomes a plain 1000 siemens
        // path, which bounds the current and its slope.
        o.Ids = 1000 * V;
        o.gds = 1000;
        o.gm = 1e-8;
    }
}

void calc_diodes(const LdfetxRecord *rec, const double *v, LdfetxPoint &o)
{
    const double *p = rec->p;
    const double V45 = v[4] - v[5], V84 = v[8] - v[4], V85 = v[8] - v[5];
    // A saturation current of 0 (a parameter left unset) is a diode that
    // carries nothing, whatever its ideality.
    if (p[ISS] != 0) {
        const double vt = p[N_F] * kBoltzmann * o.T / kCharge;
        const double E = Exp((V45 - (p[VBR_0] + p[VBR_1] * o.dTn)) / vt);
        // The current equals ISS when v[4] - v[5] reaches the breakdown voltage at this
        // temperature, and grows e-fold for each vt above it; vt is about 0.0257 V at 298.15 K
        // with N_F 1. The raw pin voltage is used here, not the limited Vdst.
        o.If = p[ISS] * E;
        o.Gf = p[ISS] * E / vt;
    }
    if (p[ISR] != 0) {
        const double vt = p[NR] * kBoltzmann * o.T / kCharge, r = o.T / p[TNOM];
        const double is = p[ISR] * std::pow(r, 3 / p[NR]) * Exp(-(1.11 / vt) * (1 - r));
        const double E = Exp(V84 / vt);
        o.Ir = is * (E - 1);
        o.Gr = is * E / vt;
    }
    o.Grd = conductance(p[RDIODE_0] + p[RDIODE_1] * o.dTn);
    o.Ird = o.Grd * V85;
}

void calc_ptherm(const LdfetxRecord *rec, const double *v, LdfetxPoint &o)
{
    const double *p = rec->p;
    const double V45 = v[4] - v[5], V84 = v[8] - v[4], V52 = v[5] - v[2], V14 = v[1] - v[4], V90 = v[9] - v[0],
                 V65 = v[6] - v[5], V74 = v[7] - v[4], V85 = v[8] - v[5];
    o.P = o.Ids * V45 + o.If * V45 + o.Ir * V84 + o.G_RS * V52 * V52 + o.G_RD * V14 * V14 + o.G_RG * V90 * V90 +
          p[GGS] * V65 * V65 + p[GGD] * V74 * V74 + o.Grd * V85 * V85;
    // Each d[k] is the derivative of P over v[k]. P depends only on voltage differences, so the
    // ten entries add up to 0, and a branch added to P must keep that. d[3] is 0 because the
    // effect of temperature on the currents is not carried.
    double *d = o.dP;
    d[0] = -2 * V90 * o.G_RG;
    d[1] = 2 * V14 * o.G_RD;
    d[2] = -2 * V52 * o.G_RS;
    d[3] = 0;
    d[4] = -2 * V14 * o.G_RD + o.Ids + o.gds * V45 - 2 * V74 * p[GGD] + o.If + o.Gf * V45 - (o.Ir + o.Gr * V84);
    d[5] = 2 * V52 * o.G_RS - 2 * V65 * p[GGS] - (o.Ids + o.gds * V45) - 2 * V85 * o.Grd - (o.If + o.Gf * V45);
    d[6] = 2 * V65 * p[GGS] - o.gm * V45;
    d[7] = 2 * V74 * p[GGD];
    d[8] = 2 * V85 * o.Grd + o.Ir + o.Gr * V84;
    d[9] = 2 * V90 * o.G_RG + o.gm * V45;
}

void calc_charges(const LdfetxRecord *rec, const double *v, LdfetxPoint &o)
{
    const double *p = rec->p;
    o.Vgd = v[9] - v[7];
    const double d = o.Vgd - p[CGD4];
    o.Cgd = p[CGD1] + p[CGD2] / (p[CGD3] * d * d + 1);
    // Each charge is the integral of its capacitance over the voltage, so the two must be changed
    // together. With CGD1 1, CGD2 4, CGD3 1 and d 1, Cgd is 1 + 4 / 2 = 3, which is also the slope
    // of Qgd there.
    o.Qgd = p[CGD1] * o.Vgd + p[CGD2] * atan_law(p[CGD3], d);

    o.Vgs = v[9] - v[6];
    const double x1 = p[CGS6] * (o.Vgs + p[CGS3]), x2 = p[CGS5] * o.Vgs;
    const double t1 = Tanh(x1), t2 = Tanh(x2);
    const double L1 = p[CGS2] * log_cosh_law(p[CGS6], o.Vgs + p[CGS3]);
    const double L2 = -p[CGS4] * log_cosh_law(p[CGS5], o.Vgs);
    o.Cgs = p[CGS1] + p[CGS2] * (1 + t1) + p[CGS4] * (1 - t2);
    o.Qgs = (p[CGS1] + p[CGS2] + p[CGS4]) * o.Vgs + L1 + L2;

    o.Cds = p[CDS1] + p[CDS2] / (p[CDS3] * o.Vdst * o.Vdst + 1);
    o.Qds = p[CDS1] * o.Vdst + p[CDS2] * atan_law(p[CDS3], o.Vdst);

    o.Cds *= 1 + o.dTn * p[CDST];
    o.Qds *= 1 + o.dTn * p[CDST];
    o.Cgs *= 1 + o.dTn * p[CGST];
    o.Qgs *= 1 + o.dTn * p[CGST];
}

// y at (a, a) and (b, b), -y at (a, b) and (b, a).
int add_y_branch(ArdentInfo *info, int a, int b, ArdentComplex y)
{
    const ArdentComplex minus{-y.real, -y.imag};
    return add_lin_y(info, a, a, y) && add_lin_y(info, b, b, y) && add_lin_y(info, a, b, minus) &&
           add_lin_y(info, b, a, minus);
}
int add_n_branch(ArdentInfo *info, int a, int b, double n)
{
    return add_lin_n(info, a, a, {n, 0}) && add_lin_n(info, b, b, {n, 0}) && add_lin_n(info, a, b, {-n, 0}) &&
           add_lin_n(info, b, a, {-n, 0});
}

int fail(LdfetxRecord *rec, const char *step)
{
    rec->message = step;
    return 0;
}

struct Entry {
    int row, column;
    double g, c;
};

// The currents and charges of the DC and harmonic-balance table at pin k.
void pin_current(const LdfetxPoint &o, int k, double *i, double *q)
{
    *q = 0;
    // A positive value flows from the pin into the element, and both the currents and the charges
    // add up to 0 over the ten pins. The power enters as a current driven out at pin 3 and back in
    // at pin 2, so the thermal resistance between them turns it into a voltage: 10 W through RTH 5
    // gives a rise of 50.
    switch (k) {
    case 0: *i = -o.I_RG; break;
    case 1: *i = -o.I_RD; break;
    case 2: *i = o.P - o.I_RS; break;
    case 3: *i = -o.P; break;
    case 4: *i = o.I_RD + o.If + o.Ids - o.Ir; *q = o.Qds; break;
    case 5: *i = o.I_RS - o.Ird - o.Ids - o.If; *q = -o.Qds; break;
    case 6: *i = 0; *q = -o.Qgs; break;
    case 7: *i = 0; *q = -o.Qgd; break;
    case 8: *i = o.Ir + o.Ird; break;
    default: *i = o.I_RG; *q = o.Qgs + o.Qgd; break;
    }
}

// The conductance and capacitance entries of the DC and harmonic-balance
// table, in their order, into `out`; their count.
int nonlinear_entries(const LdfetxPoint &o, Entry *out)
{
    const double gf = o.gds + o.Gf;
    const Entry fixed[] = {
        {7, 7, 0, o.Cgd},        {7, 9, 0, -o.Cgd},          {9, 7, 0, -o.Cgd},
        {9, 6, 0, -o.Cgs},       {6, 9, 0, -o.Cgs},          {4, 5, -gf, -o.Cds},
        {4, 6, -o.gm, 0},        {4, 9, o.gm, 0},            {8, 4, -o.Gr, 0},
        {4, 8, -o.Gr, 0},        {8, 8, o.Grd + o.Gr, 0},    {8, 5, -o.Grd, 0},
        {9, 9, o.G_RG, o.Cgd + o.Cgs},                       {4, 4, o.G_RD + gf + o.Gr, o.Cds},
        {6, 6, 0, o.Cgs},        {1, 1, o.G_RD, 0},          {0, 0, o.G_RG, 0},
        {0, 9, -o.G_RG, 0},      {9, 0, -o.G_RG, 0},         {4, 1, -o.G_RD, 0},
        {1, 4, -o.G_RD, 0},      {5, 2, -o.G_RS, 0},         {5, 4, -gf, -o.Cds},
        {5, 5, o.G_RS + o.Grd + gf, o.Cds},                  {5, 6, o.gm, 0},
        {5, 9, -o.gm, 0},        {5, 8, -o.Grd, 0},          {2, 0, o.dP[0], 0},
        {2, 1, o.dP[1], 0},      {2, 2, o.G_RS + o.dP[2], 0}, {2, 4, o.dP[4], 0},
        {2, 5, o.dP[5] - o.G_RS, 0},
    };
    int n = 0;
    for (const Entry &e : fixed)
        out[n++] = e;
    for (int k : {6, 7, 8, 9})
        out[n++] = {2, k, o.dP[k], 0};
    // Pin 3 carries -P, so its row is the negated power gradient. Column 3 is left out because
    // dP[3] is 0.
    for (int k : {0, 1, 2, 4, 5, 6, 7, 8, 9})
        out[n++] = {3, k, -o.dP[k], 0};
    return n;
}

// The currents and charges of the DC table at every pin, then its
// conductances and capacitances (in transient the transit time's
// transcapacitance Cm on the transconductance entries); 0 after naming the
// refused step.
int load_table(ArdentInfo *info, LdfetxRecord *rec, int (*iq)(ArdentInfo *, int, double, double),
               int (*gc)(ArdentInfo *, int, int, double, double), const char *iq_step, const char *gc_step,
               bool transient)
{
    const LdfetxPoint &o = rec->op;
    for (int k = 0; k < kLdfetxPins; ++k) {
        double i, q;
        pin_current(o, k, &i, &q);
        if (!iq(info, k, i, q))
            return fail(rec, iq_step);
    }
    // nonlinear_entries writes 32 + 4 + 9 = 45 entries, so a longer list there must still fit in
    // 64.
    Entry entries[64];
    const int n = nonlinear_entries(o, entries);
    for (int k = 0; k < n; ++k) {
        Entry e = entries[k];
        // The signs follow from Qds, which ldfetx_load_tr_data has reduced by tau * Ids. Its slope
        // over v[9] is -tau * gm, which is Cm; it turns over for v[6] and again for row 5.
        if (transient && ((e.row == 4 && e.column == 6) || (e.row == 5 && e.column == 9)))
            e.c = -o.Cm;
        else if (transient && ((e.row == 4 && e.column == 9) || (e.row == 5 && e.column == 6)))
            e.c = o.Cm;
        if (!gc(info, e.row, e.column, e.g, e.c))
            return fail(rec, gc_step);
    }
    return 1;
}

} // namespace

void ldfetx_nl_model(LdfetxRecord *rec, const double *v, double Vc)
{
    const double *p = rec->p;
    // A new point starts with zeros, so diodes, breakdown or power skipped below leave no values
    // from the previous evaluation.
    LdfetxPoint o;
    const double Vd = v[4] - v[5];
    calc_deltat(rec, v, o);
    // Beyond 150 V the channel voltage bends over towards 200: 200 V across the pins gives 150 +
    // 50 tanh(1), about 188.
    if (Vd < -150)
        o.Vdst = -150 - 50 * Tanh((-150 - Vd) / 50);
    else if (Vd > 150)
        o.Vdst = 150 + 50 * Tanh((Vd - 150) / 50);
    else
        o.Vdst = Vd;
    o.G_RS = conductance(p[RS_0] + p[RS_1] * o.dTn);
    o.I_RS = (v[5] - v[2]) * o.G_RS;
    o.G_RG = conductance(p[RG_0] + p[RG_1] * o.dTn);
    o.I_RG = (v[9] - v[0]) * o.G_RG;
    o.G_RD = conductance(p[RD_0] + p[RD_1] * o.dTn);
    o.I_RD = (v[4] - v[1]) * o.G_RD;
    o.Vc = Vc;
    calc_vgst(rec, o);
    calc_ids(rec, o);
    if (o.Vdst > 0)
        calc_ds_breakdown(rec, o);
    calc_diodes(rec, v, o);
    if (rec->selfheat)
        calc_ptherm(rec, v, o);
    calc_charges(rec, v, o);
    rec->op = o;
}

int ldfetx_load_lin_y(ArdentInfo *info, LdfetxRecord *rec, double w)
{
    const double *p = rec->p;
    // Without self-heating, 1e8 siemens ties the thermal node to the source, which keeps the rise
    // at practically 0. The 1e-8 branches below give node 8 its only connection in the linear
    // part.
    const ArdentComplex thermal = rec->selfheat ? ArdentComplex{1 / p[RTH], w * p[CTH]} : ArdentComplex{1e8, 0};
    if (add_y_branch(info, 6, 5, {p[GGS], 0}) && add_y_branch(info, 4, 7, {p[GGD], 0}) &&
        add_y_branch(info, 2, 3, thermal) && add_y_branch(info, 4, 8, {1e-8, 0}) &&
        add_y_branch(info, 8, 5, {1e-8, 0}) && add_y_branch(info, 3, 5, {1e-8, 0}))
        return 1;
    return fail(rec, "ldfetx_load_lin_y():add_y_branch()");
}

int ldfetx_load_nl_data(ArdentInfo *info, LdfetxRecord *rec)
{
    return load_table(info, rec, add_nl_iq, add_nl_gc, "add_nl_iq()", "add_nl_gc()", false);
}

int ldfetx_load_ac_data(ArdentInfo *info, LdfetxRecord *rec, double w)
{
    const LdfetxPoint &o = rec->op;
    const double tau = rec->p[TAU];
    // This is gm * e^(-j w tau), the transit time as a phase: at w * tau = pi / 2 the
    // transconductance has turned to -j * gm.
    const ArdentComplex ym{o.gm * std::cos(w * tau), -o.gm * std::sin(w * tau)};
    const ArdentComplex minus_ym{-ym.real, -ym.imag};
    const double gf = o.gds + o.Gf;
    struct AcEntry {
        int row, column;
        ArdentComplex y;
    } entries[] = {
        {0, 0, {o.G_RG, 0}},
        {9, 9, {o.G_RG, w * (o.Cgs + o.Cgd)}},
        {0, 9, {-o.G_RG, 0}},
        {9, 0, {-o.G_RG, 0}},
        {1, 1, {o.G_RD, 0}},
        {1, 4, {-o.G_RD, 0}},
        {4, 1, {-o.G_RD, 0}},
        {4, 4, {gf + o.Gr + o.G_RD, w * o.Cds}},
        {2, 2, {o.G_RS, 0}},
        {2, 5, {-o.G_RS, 0}},
        {5, 2, {-o.G_RS, 0}},
        {5, 5, {gf + o.G_RS + o.Grd, w * o.Cds}},
        {9, 6, {0, -w * o.Cgs}},
        {6, 9, {0, -w * o.Cgs}},
        {6, 6, {0, w * o.Cgs}},
        {7, 9, {0, -w * o.Cgd}},
        {9, 7, {0, -w * o.Cgd}},
        {7, 7, {0, w * o.Cgd}},
        {4, 5, {-gf, -w * o.Cds}},
        {5, 4, {-gf, -w * o.Cds}},
        {8, 8, {o.Gr + o.Grd, 0}},
        {4, 8, {-o.Gr, 0}},
        {8, 4, {-o.Gr, 0}},
        {8, 5, {-o.Grd, 0}},
        {5, 8, {-o.Grd, 0}},
        {5, 9, minus_ym},
        {4, 6, minus_ym},
        {5, 6, ym},
        {4, 9, ym},
    };
    for (const AcEntry &e : entries)
        if (!add_lin_y(info, e.row, e.column, e.y))
            return fail(rec, "load_ac_data()");
    return 1;
}

int ldfetx_load_ac_n_data(ArdentInfo *info, LdfetxRecord *rec, double w)
{
    const LdfetxPoint &o = rec->op;
    const double *p = rec->p;
    double channel = (2.0 / 3.0) * std::fabs(o.gm) * o.T / kT0;
    if (p[KF] != 0 && o.Ids != 0 && w > 0) {
        const double f = w / kTwoPi;
        // The current is taken per unit of area and the result multiplied back, so with AF 1 the
        // area cancels and with AF 2 doubling it halves the noise at the same current. Dividing by
        // 4 k T0 brings the term to the unit of the thermal part. The test on w above avoids a
        // division by f = 0.
        channel += p[AREA] * p[KF] * std::pow(std::fabs(o.Ids) / p[AREA], p[AF]) /
                   (std::pow(f, p[FFE]) * 4 * kBoltzmann * kT0);
    }
    if (add_n_branch(info, 5, 6, p[GGS]) && add_n_branch(info, 4, 7, p[GGD]) && add_n_branch(info, 0, 9, o.G_RG) &&
        add_n_branch(info, 1, 4, o.G_RD) && add_n_branch(info, 2, 5, o.G_RS) && add_n_branch(info, 5, 8, o.Grd) &&
        add_n_branch(info, 4, 5, channel))
        return 1;
    return fail(rec, "add_n_branch()");
}

int ldfetx_load_tr_data(ArdentInfo *info, LdfetxRecord *rec)
{
    LdfetxPoint &o = rec->op;
    double *p = rec->p;
    const double tau = p[TAU];
    // Charge -tau * Ids adds a current -tau * dIds/dt, so the total Ids - tau * dIds/dt
    // approximates Ids delayed by tau to first order. The point is changed in place, and a second
    // call without a new evaluation would subtract the term twice.
    o.Qds -= tau * o.Ids;
    o.Cds -= tau * o.gds;
    o.Cm = -tau * o.gm;
    if (!load_table(info, rec, add_tr_iq, add_tr_gc, "add_tr_iq()", "add_tr_gc()", true))
        return 0;
    // The area scaling comes after the floors and can take a value below them again: CTH 0 with
    // AREA 0.5 is floored to 1e-15 and then halved to 5e-16.
    if (p[RTH] <= 1e-8)
        p[RTH] = 1e-8;
    if (p[CTH] < 1e-15)
        p[CTH] = 1e-15;
    if (rec->selfheat) {
        if (!add_tr_capacitor(info, 2, 3, p[CTH]) || !add_tr_resistor(info, 2, 3, p[RTH]))
            return fail(rec, "Transient if selfheat!!");
    } else if (!add_tr_resistor(info, 2, 3, 1e-6)) {
        return fail(rec, "Transient if not selfheat!!");
    }
    const double rgs = p[GGS] > 0 ? 1 / p[GGS] : 1e8, rgd = p[GGD] > 0 ? 1 / p[GGD] : 1e8;
    // Transient gets its linear part here as resistors, not through ldfetx_load_lin_y. 1e8 ohms
    // matches the 1e-8 siemens used there for 4-8, 8-5 and 3-5; the branches 9-7 and 9-6 exist
    // only here and bridge the two gate capacitances.
    if (add_tr_resistor(info, 5, 6, rgs) && add_tr_resistor(info, 7, 4, rgd) && add_tr_resistor(info, 4, 8, 1e8) &&
        add_tr_resistor(info, 8, 5, 1e8) && add_tr_resistor(info, 9, 7, 1e8) && add_tr_resistor(info, 9, 6, 1e8) &&
        add_tr_resistor(info, 3, 5, 1e8))
        return 1;
    return fail(rec, "add_tr_resistor()");
}
