// The GaAs MESFET: the drain-current models chosen by Idsmod, the gate
// forward conduction, breakdown and symbolic gate currents, the bias of a
// solution and the one evaluation every analysis stamps from, and the
// operating-point entry.
#include <algorithm>
#include <cmath>

#include "devices/device_support.h"
#include "devices/gaas/gaasn.h"
#include "devices/gaas/gaasn_branches.h"
#include "parser/hierarchy.h"

namespace gaasn {

// The two symbols through which every user expression of the model receives its voltages. They are
// globals, so their values hold only until the next expression_at call.
extern sym_entry *V1Sym_Ptr, *V2Sym_Ptr;

// Keeps a large exponent finite and smooth to first order: at x0, about 11.51, both pieces equal
// 1e5 with slope 1e5. At x = x0 + 1 the line gives 2e5 where the exponential would give about
// 2.72e5.
double SoftExp(double x)
{
    static const double x0 = std::log(1e5);
    // Past x0 the exponential continues as its tangent there.
    return x >= x0 ? (x + 1 - x0) * 1e5 : std::exp(x);
}

// Sets the two shared symbols and then evaluates, so the meaning of v1 and v2 is fixed by the
// caller: IdsExpr gets (V, Vgc), while a gate expression gets its own junction's voltage first and
// the other junction's second. A null expression gives 0 and leaves the symbols alone.
double expression_at(sym_entry *expression, double v1, double v2)
{
    if (!expression)
        return 0;
    if (V1Sym_Ptr)
        sym_set_real_variable_by_value(V1Sym_Ptr, v1);
    if (V2Sym_Ptr)
        sym_set_real_variable_by_value(V2Sym_Ptr, v2);
    double value = 0;
    sym_evaluate_get_real(&value, expression);
    return value;
}

namespace {

// The derivative of SoftExp. It must switch at the same point, ln(1e5), or the slopes would no
// longer belong to the value.
double soft_exp_slope(double x) { return x >= std::log(1e5) ? 1e5 : std::exp(x); }

// The step of the finite differences taken over symbolic expressions. It is used as a divisor, so
// a tolerance that is absent, zero or negative is replaced by 1e-6.
double voltage_tolerance() { return gCircuit && gCircuit->V_AbsTol > 0 ? gCircuit->V_AbsTol : 1e-6; }
double current_tolerance() { return gCircuit ? gCircuit->I_AbsTol : 1e-12; }

// A square law in Vgc - VtoT when Ucrit is 0, otherwise a power law with exponent Vgexp and the
// divisor 1 + Ucrit * Vx. At or below threshold it returns the Channel as constructed, as the
// other models with a pinch-off test do.
Channel curtice_quadratic(const GaAsN_ModelData *m, double VtoT, double BetaT, double Vgc, double V)
{
    Channel c;
    const double t = std::tanh(m->Alpha * V), sech2 = 1 - t * t, R = 1 + m->Lambda * V;
    if (m->Ucrit == 0) {
        const double Vx = Vgc - VtoT;
        if (Vx <= 0)
            return c;
        c.Ids = BetaT * Vx * Vx * R * t;
        c.gm = 2 * BetaT * Vx * R * t;
        c.gds = BetaT * Vx * Vx * (m->Lambda * t + R * sech2 * m->Alpha);
        return c;
    }
    // Here the threshold moves with V, so Vx falls by Gamds for each volt of V. That is where the
    // last term of gds, -gm * Gamds, comes from.
    const double Vx = Vgc - (m->Vto + m->Gamds * V);
    if (Vx <= 0)
        return c;
    const double P = std::exp(m->Vgexp * std::log(Vx + 1e-40)), U = 1 + m->Ucrit * Vx;
    c.Ids = m->Beta * P / U * R * t;
    // The logarithmic derivative of P / U times the current. It divides by Vx, which the test
    // above keeps positive.
    c.gm = c.Ids * (m->Vgexp / Vx - m->Ucrit / U);
    c.gds = m->Beta * P / U * (R * sech2 * m->Alpha + t * m->Lambda) - c.gm * m->Gamds;
    return c;
}

// A cubic polynomial in V1, the control voltage scaled by the drain voltage, times tanh(Alpha *
// V). With Vds0 = 2, Beta2 = 0.1 and V = 4, R is 0.8, so Vgc = -1 enters the polynomial as V1 =
// -0.8.
Channel curtice_cubic(const GaAsN_ModelData *m, const GaAsN_InstData *d, double Vgc, double V)
{
    Channel c;
    const double R = 1 - (V - m->Vds0) * m->Beta2, V1 = Vgc * R, t = std::tanh(m->Alpha * V);
    // The output conductance term is dropped unless Rds0 was given and is not zero, which also
    // keeps the division defined.
    const double G0 = m->Rds0 != 0 && m->Rds0Given ? 1 / m->Rds0 : 0;
    const double P = d->A3T * V1 * V1 * V1 + d->A2T * V1 * V1 + d->A1T * V1 + d->A0T + (V - m->Vdsdc) * G0;
    const double Ids = P * t;
    // The polynomial is used only from CubicVmin upwards and while its current is not negative.
    // Further down a cubic may turn and rise again.
    if (V1 >= d->CubicVmin && Ids >= 0) {
        const double S = 3 * d->A3T * V1 * V1 + 2 * d->A2T * V1 + d->A1T;
        c.Ids = Ids;
        c.gm = t * S * R;
        c.gds = G0 + P * (1 - t * t) * m->Alpha - t * S * Vgc * m->Beta2;
        return c;
    }
    // Below CubicVmin the polynomial is replaced by CubicImin, so the current no longer depends on
    // Vgc and gm keeps its initial value. The truncated flag lets EvaluateGaAsN issue its warning.
    const double It = t * ((V - m->Vdsdc) * G0 + d->CubicImin);
    if (Ids > 0 && It > 0) {
        c.Ids = It;
        c.gds = G0 + (1 - t * t) * d->CubicImin * m->Alpha;
        c.truncated = true;
    }
    return c;
}

// U is the saturated current, a square law softened by 1 + B * Vx, and gu is its slope in Vgc. The
// factor g carries the linear region and R the channel length modulation.
Channel statz(const GaAsN_ModelData *m, double VtoT, double BetaT, double Vgc, double V)
{
    Channel c;
    const double Vx = Vgc - VtoT;
    if (Vx <= 0)
        return c;
    const double den = 1 + m->B * Vx, U = BetaT * Vx * Vx / den, R = 1 + m->Lambda * V;
    const double gu = BetaT * Vx * (2 + m->B * Vx) / (den * den);
    // A cubic stands in for tanh up to V = 3 / Alpha. With Alpha = 2 and V = 0.75, k is 0.5 and g
    // is 0.875; at V = 1.5, k is 0 and g is 1. As the slope of g contains k squared, it also
    // reaches zero there, so Ids and gds join without a step.
    if (V < 3 / m->Alpha) {
        const double k = 1 - m->Alpha * V / 3, g = 1 - k * k * k;
        c.Ids = U * g * R;
        c.gm = gu * g * R;
        c.gds = U * (R * k * k * m->Alpha + g * m->Lambda);
    } else {
        c.Ids = U * R;
        c.gm = gu * R;
        c.gds = U * m->Lambda;
    }
    return c;
}

Channel materka(const GaAsN_ModelData *m, double Vgc, double V)
{
    Channel c;
    const double Vp = m->Vto + m->Beta2 * V, Vx = Vgc - Vp;
    // Vp is a divisor below and must be negative; a pinch-off voltage that V has moved to zero or
    // above gives no current.
    if (Vx <= 0 || Vp >= 0)
        return c;
    const double a = std::fabs(m->Alpha * V), R = 1 + m->Lambda * V, u = Vx / Vp;
    // Once a / Vx reaches 709 the tanh is 1 to double precision, so t is set to 1 and its
    // derivatives to 0 without dividing by a very small Vx.
    const bool tanh_region = 709 * Vx > a;
    const double t = tanh_region ? std::tanh(a / Vx) : 1.0;
    c.Ids = m->Idss * u * u * t * R;
    // The exact partial derivatives: u depends on Vgc and, through Vp, on V.
    const double du_dVgc = 1 / Vp, du_dV = -m->Beta2 * Vgc / (Vp * Vp);
    const double s = tanh_region ? 1 - t * t : 0.0;
    const double dt_dVgc = tanh_region ? -s * a / (Vx * Vx) : 0.0;
    const double da_dV = m->Alpha * V >= 0 ? m->Alpha : -m->Alpha;
    const double dt_dV = tanh_region ? s * (da_dV / Vx + a * m->Beta2 / (Vx * Vx)) : 0.0;
    c.gm = m->Idss * R * (2 * u * du_dVgc * t + u * u * dt_dVgc);
    c.gds = m->Idss * (R * (2 * u * du_dV * t + u * u * dt_dV) + u * u * t * m->Lambda);
    return c;
}

// Here w is the normalised gate drive: -1 at Vgc = VbiT, rising to 0 at pinch-off, since Vp is
// negative. S decays with V from 1 towards 0 and gives the saturation, while H gives the gate
// dependence.
Channel tajima(const GaAsN_ModelData *m, const GaAsN_InstData *d, double Vgc, double V)
{
    Channel c;
    const double Vp = m->Vto - m->Beta2 * V - d->VbiT, w = (Vgc - d->VbiT - Vp) / Vp;
    if (w >= 0 || Vp >= 0)
        return c;
    const double x = V / m->Vdss, S = std::exp(-x - m->Ta * x * x - m->Tb * x * x * x);
    const double E = std::exp(m->Tm * w), H = ((E - 1) / m->Tm - w) / m->TajimaK;
    c.Ids = m->Idss * (1 - S) * H;
    c.gm = m->Idss * (1 - S) * (E - 1) / (Vp * m->TajimaK);
    // The first term is the slope of 1 - S in V. The second is the movement of Vp with V, written
    // through gm because both go through the same derivative of H in w.
    c.gds = m->Idss * S * (1 + 2 * m->Ta * x + 3 * m->Tb * x * x) / m->Vdss * H +
            (Vgc - d->VbiT) * c.gm * m->Beta2 / Vp;
    return c;
}

Channel symbolic(const GaAsN_ModelData *m, double Vgc, double V, bool conductances)
{
    Channel c;
    const double I = expression_at(m->IdsExpr, V, Vgc);
    // Slightly negative results are kept as noise around zero: with a current tolerance of 1e-12,
    // values above -1e-11 pass through and anything lower gives no current.
    if (I <= -10 * current_tolerance())
        return c;
    c.Ids = I;
    // The forward differences cost two more evaluations of the expression, so they are made only
    // when the caller asks for conductances.
    if (conductances) {
        const double h = voltage_tolerance();
        c.gds = (expression_at(m->IdsExpr, V + h, Vgc) - I) / h;
        c.gm = (expression_at(m->IdsExpr, V, Vgc + h) - I) / h;
    }
    return c;
}

// The current I0 is divided by D, which grows with the power V * I0. With Tqdelta = 0.2, V = 5 and
// I0 = 0.1, D is 1.1 and Ids about 0.0909. The threshold has an area term, so it is computed here
// and not taken from the cached VtoT.
Channel tom(const GaAsN_ModelData *m, const GaAsN_InstData *d, double BetaT, double dT, double Vgc, double V)
{
    Channel c;
    const double VtoT = m->Vto + m->Vtosc / d->Area + m->Vtotc * dT;
    const double Vg = Vgc - VtoT + m->Tqgamma * V;
    if (Vg <= 0)
        return c;
    const double J = m->Q == 2 ? Vg * Vg : std::pow(Vg, m->Q);
    const bool saturated = m->Alpha * V >= 3;
    const double k = saturated ? 0.0 : 1 - m->Alpha * V / 3, g = saturated ? 1.0 : 1 - k * k * k;
    const double I0 = BetaT * J * g, D = 1 + m->Tqdelta * V * I0;
    c.Ids = I0 / D;
    // From Ids = I0 / (1 + Tqdelta * V * I0), the slope of I0 in Vgc is divided by D squared. The
    // gds below follows the same rule, with -Tqdelta * I0 * I0 for the explicit V in D.
    c.gm = I0 * m->Q / (Vg * D * D);
    c.gds = (BetaT * J * g * m->Q * m->Tqgamma / Vg + (saturated ? 0.0 : BetaT * J * k * k * m->Alpha) -
             m->Tqdelta * I0 * I0) /
            (D * D);
    return c;
}

Channel modified_materka(const GaAsN_ModelData *m, double Vgc, double V)
{
    Channel c;
    const double Vp = m->Vto + m->Beta2 * V;
    if (Vgc - Vp <= 0 || Vp >= 0)
        return c;
    // The test above guarantees b > 0, so the power and the logarithm are defined: with Vp = -2, b
    // is 0.5 at Vgc = -1 and 1 at Vgc = 0. The exponent e itself varies with Vgc, hence the log(b)
    // term in dIsG.
    const double Idss = m->Idss, e = m->Ee + m->Ke * Vgc, b = 1 - Vgc / Vp, Isat = Idss * std::pow(b, e);
    const double cg = 1 - m->Kg * Vgc, t = std::tanh(m->Sl * V / (cg * Idss)), r = 1 + m->Ss * V / Idss;
    c.Ids = Isat * t * r;
    const double be1 = std::pow(b, e - 1);
    const double dIsV = Idss * e * be1 * Vgc * m->Beta2 / (Vp * Vp);
    const double dIsG = Isat * m->Ke * std::log(b) - Idss * e * be1 / Vp;
    const double dtV = m->Sl * (1 - t * t) / (cg * Idss), dtG = (1 - t * t) * V * m->Kg * m->Sl / (cg * cg * Idss);
    c.gds = (t * dIsV + Isat * dtV) * r + Isat * t * m->Ss / Idss;
    c.gm = (dIsG * t + Isat * dtG) * r;
    return c;
}

// The modified Materka current without a hard cut-off: the factor sigma fades it out instead of an
// early return. At Vgc = Vp, E is 1 and sigma 0.5. L adds a part linear in V that does not
// saturate.
Channel soft_materka(const GaAsN_ModelData *m, double Vgc, double V)
{
    Channel c;
    const double Idss = m->Idss, Vp = m->Vto + m->Beta2 * V, e = m->Ee + m->Ke * Vgc, b = 1 - Vgc / Vp;
    const double lb = std::log(std::fabs(b)), P = SoftExp(e * lb), cg = 1 - m->Kg * Vgc;
    const double t = std::tanh(m->Sl * V / (cg * Idss)), L = (m->Ss0 + m->Ss1 * Vgc) * V;
    const double E = SoftExp(-m->Kd * (Vgc - Vp)), sigma = 1 / (1 + E);
    c.Ids = (t * P + L) * Idss * sigma;
    // The exact slopes of P = SoftExp(e ln|b|): below pinch-off b is
    // negative and on the straight part the slope is SoftExp's, not P's.
    const double slope = soft_exp_slope(e * lb);
    const double dPV = slope * e * (Vgc * m->Beta2 / (Vp * Vp)) / b;
    const double dPG = slope * (m->Ke * lb - e / (Vp * b));
    const double dtV = m->Sl * (1 - t * t) / (cg * Idss), dtG = (1 - t * t) * V * m->Kg * m->Sl / (cg * cg * Idss);
    const double dsV = -E * sigma * sigma * m->Kd * m->Beta2, dsG = E * sigma * sigma * m->Kd;
    c.gds = Idss * ((t * dPV + P * dtV + m->Ss0 + m->Ss1 * Vgc) * sigma + (t * P + L) * dsV);
    c.gm = Idss * ((t * dPG + P * dtG + m->Ss1 * V) * sigma + (t * P + L) * dsG);
    return c;
}

// Vto and Beta at the instance's temperature: made again only when the
// model's values or the temperatures changed (a power per evaluation else).
const ChannelTemperature &channel_temperature(const GaAsN_ModelData *m, const GaAsN_InstData *d)
{
    // The cache lives in the instance and is written through a const pointer. The returned
    // reference is into that cache, so a later call for the same instance may change it.
    ChannelTemperature &t = d->ChannelT;
    if (!t.made || t.Vto != m->Vto || t.Vtotc != m->Vtotc || t.Beta != m->Beta || t.Betatce != m->Betatce ||
        t.Tnom != m->Tnom || t.Temp != d->Temp) {
        const double dT = d->Temp - m->Tnom;
        // Each input is stored beside the results as the key of the next comparison; a new input
        // to VtoT or BetaT must be added to both. For Beta, Betatce = -0.5 and dT = 20 give
        // 1.01^-10, about 0.905.
        t = {m->Vto, m->Vtotc, m->Beta, m->Betatce, m->Tnom, d->Temp, m->Vto + m->Vtotc * dT,
             m->Beta * std::pow(1.01, m->Betatce * dT), true};
    }
    return t;
}

} // namespace

// Expects N-type voltages with V not negative, as EvaluateGaAsN prepares them, and returns values
// per unit area. Only the symbolic model looks at the conductances flag; an Idsmod without a case
// yields an empty Channel.
Channel channel_current(const GaAsN_ModelData *m, const GaAsN_InstData *d, double Vgc, double V, bool conductances)
{
    const ChannelTemperature &t = channel_temperature(m, d);
    const double VtoT = t.VtoT, BetaT = t.BetaT;
    switch (m->Idsmod) {
    case 1: return curtice_quadratic(m, VtoT, BetaT, Vgc, V);
    case 2: return curtice_cubic(m, d, Vgc, V);
    case 3: return statz(m, VtoT, BetaT, Vgc, V);
    case 4: return materka(m, Vgc, V);
    case 5: return tajima(m, d, Vgc, V);
    case 6: return symbolic(m, Vgc, V, conductances);
    case 7: return tom(m, d, BetaT, d->Temp - m->Tnom, Vgc, V);
    case 8: return modified_materka(m, Vgc, V);
    case -100: return soft_materka(m, Vgc, V);
    default: return {};
    }
}

// The charge voltages Vgsc and Vgdc start equal to the junction voltages. Everything stays in the
// circuit's polarity here; EvaluateGaAsN applies the sign for a P-type.
GaAsN_Bias bias_from(const GaAsN_ModelData *m, double Ib, double Vgs, double Vgd)
{
    GaAsN_Bias bias;
    bias.Ids = Ib;
    bias.Vgs = bias.Vgsc = Vgs;
    bias.Vgd = bias.Vgdc = Vgd;
    const double Vds = Vgs - Vgd;
    bias.AbsVds = std::fabs(Vds);
    bias.Vgc = control_voltage(m, Vgs, Vgd, Vds);
    return bias;
}

// For a P-type with Vgs = 1 and Vgd = 3, Vds is -2 and the source side is chosen: control = Vcf -
// 2 * Bgf. Negated in EvaluateGaAsN it equals the N-type result at Vgs = -1 and Vgd = -3.
double control_voltage(const GaAsN_ModelData *m, double Vgs, double Vgd, double Vds)
{
    // The control follows the terminal that acts as the source in the
    // device's own polarity, and the backgate term is mirrored with it, so a
    // P-type device is the N-type one at negated voltages.
    const double p = m->PType ? -1.0 : 1.0;
    double control = (p * Vds >= 0 ? Vgs : Vgd) * m->Vcf.real();
    if (m->BgfGiven)
        control += p * std::fabs(Vds) * m->Bgf.real();
    return control;
}

// Ids is read from the branch unknown of the solution and not computed from the voltages; the
// breakdown terms depend on it.
void ComputeDCV(GaAsN_Bias *bias, const GaAsN_ModelData *m, const GaAsN_InstData *d, const double *x)
{
    const double Vg = voltage(x, d->node[Node::GatePrime]);
    *bias = bias_from(m, voltage(x, d->node[Node::Branch]), Vg - voltage(x, d->node[Node::SourcePrime]),
                      Vg - voltage(x, d->node[Node::DrainPrime]));
}

namespace {

// Forward conduction of one gate junction into (I, G). Inlined at both
// junctions: a call of its own costs a tenth of its work.
[[gnu::always_inline]] inline void forward_gate(int option, double V, const GaAsN_InstData *d, const GaAsN_ModelData *m, double *I, double *G)
{
    if (option == 1) {
        if (V - d->VbiT > 0) {
            *G += 1 / m->Rf;
            *I += (V - d->VbiT) / m->Rf;
        }
    } else if (option == 2) {
        if (V >= d->FwdVmax) {
            *G += d->FwdSlope;
            *I += V * d->FwdSlope + d->FwdIntercept;
        } else if (V > d->NVtFloor) {
            // The diode law IsT * (exp(V * InvNVt) - 1). At or below NVtFloor the exponential is
            // dropped, leaving -IsT with no conductance, and from FwdVmax on a straight line
            // bounds it.
            const double e = d->IsT * std::exp(V * d->InvNVt);
            *G += e * d->InvNVt;
            *I += e - d->IsT;
        } else {
            *I -= d->IsT;
        }
    }
}

// Breakdown of one gate junction at V, with the drain current Ib moving the
// breakdown voltage by R2; returns its conductance.
[[gnu::always_inline]] inline double breakdown_gate(int option, double V, double Ib, const GaAsN_ModelData *m, double *I)
{
    // Breakdown begins when Vb turns negative. With Vbr = 10, R2 = 5, Ib = 0.2 and V = -12, Vb is
    // -1, and option 1 with R1 = 100 adds -0.01 with a conductance of 0.01.
    const double Vb = m->R2 * Ib + m->Vbr + V;
    double G = 0;
    if (option == 1) {
        if (Vb < 0) {
            G = 1 / m->R1;
            *I += Vb / m->R1;
        }
    } else if (option == 2) {
        const double y = -Vb;
        if (y >= m->RevVmax) {
            G = m->RevSlope;
            *I -= y * m->RevSlope + m->RevIntercept;
        } else if (y > m->RevVmin) {
            const double e = m->Ir * std::exp(y * m->InvVjr);
            G = e * m->InvVjr;
            *I -= e - m->Ir;
        } else {
            *I += m->Ir;
        }
    }
    return G;
}

} // namespace

// Works on an N-type device with a non-negative drain voltage: the bias is negated for a P-type,
// and a reversed channel is evaluated at -Vds. Channel and gate currents are then built per unit
// area, and only at the end are the polarity undone and the area applied. A new contribution must
// be added before those last two steps.
void EvaluateGaAsN(const GaAsN_Bias &bias, GaAsN_EvalData *out, const GaAsN_InstData *d, const GaAsN_ModelData *m,
                   int request)
{
    const double p = m->PType ? -1.0 : 1.0;
    const double Vgs = p * bias.Vgs, Vgd = p * bias.Vgd, Vgsc = p * bias.Vgsc, Vgdc = p * bias.Vgdc;
    const double Vgc = p * bias.Vgc, Vds = Vgs - Vgd;
    const bool reverse = Vds < 0;
    const double V = reverse ? -Vds : Vds;
    // The branch current in the frame of the evaluation; ib_sign carries the
    // frame back to the circuit's branch unknown for its derivatives.
    const double ib_sign = p * (reverse ? -1.0 : 1.0);
    const double Ib = ib_sign * bias.Ids;

    Channel c = channel_current(m, d, Vgc, V, (request & kWantConductances) != 0);
    if (c.truncated && model_warnings_on())
        PrintErrorMessages(kLevelWarning, "GaAsn",
                           "    Curtice cubic model does not pinch off, Ids truncated at minimum.\n\n");
    // The linear temperature factor applies only when Betatce is 0, so the two corrections are not
    // combined. Current and slopes take the same factor: Idstc = -0.001 at 50 degrees above Tnom
    // gives 0.95.
    if (m->Idstc != 0 && m->Betatce == 0) {
        const double f = 1 + m->Idstc * (d->Temp - m->Tnom);
        c.Ids *= f, c.gm *= f, c.gds *= f;
    }
    out->Ids = reverse ? -c.Ids : c.Ids;
    // Exactly one of Gm and Gmr carries the transconductance, depending on which terminal acts as
    // the source, while dIds_dVgb holds it with its sign in both cases. Gds keeps its sign because
    // current and Vds reverse together.
    out->Gm = reverse ? 0 : c.gm;
    out->Gmr = reverse ? -c.gm : 0;
    out->dIds_dVgb = reverse ? -c.gm : c.gm;
    out->Gds = c.gds;

    // The gate functions below accumulate into these fields, so they must be cleared before the
    // first call.
    out->Igs = out->Ggs = out->Igd = out->Ggd = out->dIgs_dVgd = out->dIgd_dVgs = 0;
    out->dIgs_dIds = out->dIgd_dIds = 0;
    forward_gate(m->Gsfwd, Vgs, d, m, &out->Igs, &out->Ggs);
    forward_gate(m->Gdfwd, Vgd, d, m, &out->Igd, &out->Ggd);
    const double Gd = breakdown_gate(m->Gdrev, Vgd, Ib, m, &out->Igd);
    out->Ggd += Gd;
    // Through R2 the breakdown current also depends on the branch unknown. ib_sign converts Ib
    // back to that unknown, and p accounts for the later negation of the gate current in a P-type.
    if (m->R2Given && (m->Gdrev == 1 || m->Gdrev == 2))
        out->dIgd_dIds = Gd * m->R2 * ib_sign * p;
    const double Gs = breakdown_gate(m->Gsrev, Vgs, Ib, m, &out->Igs);
    out->Ggs += Gs;
    if (m->R2Given && (m->Gsrev == 1 || m->Gsrev == 2))
        out->dIgs_dIds = Gs * m->R2 * ib_sign * p;
    const bool conductances = (request & kWantConductances) != 0;
    // One expression serves both options, so it is added once even when Gsfwd and Gsrev are both
    // 3.
    if (m->Gsfwd == 3 || m->Gsrev == 3) {
        const double h = voltage_tolerance();
        const double I = expression_at(m->IgsExpr, Vgs, Vgd);
        out->Igs += I;
        if (conductances) {
            out->Ggs += (expression_at(m->IgsExpr, Vgs + h, Vgd) - I) / h;
            out->dIgs_dVgd = (expression_at(m->IgsExpr, Vgs, Vgd + h) - I) / h;
        }
    }
    if (m->Gdfwd == 3 || m->Gdrev == 3) {
        const double h = voltage_tolerance();
        const double I = expression_at(m->IgdExpr, Vgd, Vgs);
        out->Igd += I;
        if (conductances) {
            out->Ggd += (expression_at(m->IgdExpr, Vgd + h, Vgs) - I) / h;
            out->dIgd_dVgs = (expression_at(m->IgdExpr, Vgd, Vgs + h) - I) / h;
        }
    }

    if (request & (kWantCharges | kWantCapacitances))
        evaluate_charges(Vgs, Vgd, Vgsc, Vgdc, out, d, m, request);
    else
        clear_charges(out);
    out->Qds = out->dQds_dVgs = out->dQds_dVds = 0;
    out->Cds = d->N != 0 ? m->Cds : 0;

    // Only currents and charges change sign. A slope is a negated quantity over a negated voltage,
    // so it is already right for the circuit.
    if (m->PType) {
        out->Igs = -out->Igs, out->Igd = -out->Igd, out->Ids = -out->Ids;
        out->Qds = -out->Qds, out->Qgs = -out->Qgs, out->Qgd = -out->Qgd;
    }
    const double A = d->Area;
    // Each group is scaled by the area only if it was requested. With kWantConductances alone, for
    // instance, Ids stays per unit area, so a caller should read only the groups it asked for.
    if (request & kWantCurrents)
        out->Ids *= A, out->Igs *= A, out->Igd *= A;
    if (request & kWantCharges)
        out->Qds *= A, out->Qgd *= A, out->Qgs *= A;
    // Each slope scaled in place (a list of their addresses would be walked
    // at every evaluation).
    if (request & kWantConductances) {
        out->Gds *= A, out->Ggs *= A, out->Ggd *= A, out->Gm *= A, out->Gmr *= A, out->dIds_dVgb *= A;
        out->dIgs_dVgd *= A, out->dIgs_dIds *= A, out->dIgd_dIds *= A, out->dIgd_dVgs *= A;
    }
    if (request & kWantCapacitances) {
        out->Cds *= A, out->dQds_dVds *= A, out->dQds_dVgs *= A, out->dQgs_dVgsc *= A, out->dQgs_dVgdc *= A;
        out->dQgd_dVgdc *= A, out->dQgd_dVgsc *= A, out->dCgs_dVgs *= A, out->dCgs_dVgd *= A, out->dCgd_dVgd *= A;
        out->dCgd_dVgs *= A;
    }
}

// The values are matched to the fields of GaAsN_SmallSignal by position, so this list must follow
// that struct's order. Cgs and Cgd are passed in because a linear capacitor does not come from the
// evaluated charge slopes.
GaAsN_SmallSignal small_signal_from(const GaAsN_EvalData &e, double Cgs, double Cgd)
{
    return {e.Gds,       e.Gm, e.Gmr,        e.Cds, e.dQds_dVds, e.dQds_dVgs, e.dIds_dVgb, e.Ggs,       e.dIgs_dIds,
            e.dIgs_dVgd, Cgs,  e.dQgs_dVgdc, e.Ggd, e.dIgd_dIds, e.dIgd_dVgs, Cgd,         e.dQgd_dVgsc};
}

// evaluate_charges has no branch for option 1, so the constant capacitance is supplied here. The
// area is applied only to that case, since the evaluated value was already scaled in
// EvaluateGaAsN.
double linear_gate_capacitance(const GaAsN_ModelData *m, const GaAsN_InstData *d, bool source, double evaluated)
{
    // The linear capacitors scale with the device as every other part does.
    if (source)
        return m->Gscap == 1 ? d->CgsT * d->Area : evaluated;
    return m->Gdcap == 1 ? d->CgdT * d->Area : evaluated;
}

GaAsN_SmallSignal small_signal_at(const GaAsN_Bias &bias, const GaAsN_InstData *d, GaAsN_ModelData *m)
{
    GaAsN_EvalData e{};
    EvaluateGaAsN(bias, &e, d, m, kWantConductances | kWantCapacitances);
    return small_signal_from(e, linear_gate_capacitance(m, d, true, e.dQgs_dVgsc),
                             linear_gate_capacitance(m, d, false, e.dQgd_dVgdc));
}

// Reads the device's voltages from the solution x, evaluates slopes, charges and charge slopes in
// one pass and stores the small-signal values in the instance.
void op_point_of(InstKnot *, GaAsN_ModelData *m, GaAsN_InstData *d, const double *x)
{
    namespace nl = devices::nonlinear;
    double v[Kind::kVarCount];
    nl::variables_at<Kind>(d, x, v);
    Kind::Results r;
    Kind::evaluate(v, &r, d, m, nl::kWantSlopes | nl::kWantCharges | nl::kWantChargeSlopes);
    nl::store_small_signal<Kind>(d, r);
}

} // namespace gaasn
