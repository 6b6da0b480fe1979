// The one evaluation of the bipolar transistor: terminal currents, charges
// and their derivatives at four branch voltages, for the Gummel-Poon BJT and
// for KV_BJT2. Every analysis load, the sensitivities and the noise call it.
#include <cmath>

#include "devices/junction/bjt.h"
#include "devices/junction/junction.h"

namespace devices::bjt {

namespace {

// An exponential branch of a transport or leakage current: the raw
// exponential S·exp(V/nVt) cut to zero deep in reverse and continued as its
// tangent above the voltage where it reaches Area·Imax.
struct Branch {
    // raw still contains the saturation current S, so callers subtract S to get a junction current
    // that is zero at zero bias. slope is the derivative of raw with respect to V.
    double raw = 0, slope = 0;
};

// S is used as passed, whereas the line is multiplied by A. S must therefore arrive already scaled
// by area, and LinSlope and LinOff must be per unit area, or the two pieces do not meet at Vmax.
Branch exponential(double V, double Vmax, double Floor, double Exp, double LinSlope, double LinOff, double S,
                   double A)
{
    if (V >= Vmax)
        return {A * (V * LinSlope + LinOff), A * LinSlope};
    // Raw and slope both vanish here, so a caller that subtracts S is left with the constant
    // reverse current -S.
    if (V <= Floor)
        return {};
    double raw = junction_exp(V * Exp) * S;
    return {raw, raw * Exp};
}

// The leakage branch switches to its line strictly above Vmax.
Branch leakage(double V, double S, double Vmax, double Floor, double Exp, double LinSlope, double LinOff, double A)
{
    // The test on S comes first, so a device without this leakage never reaches the line
    // coefficients.
    if (S == 0 || V <= Floor)
        return {};
    if (V < Vmax) {
        double raw = junction_exp(V * Exp) * S;
        return {raw, raw * Exp};
    }
    return {A * (V * LinSlope + LinOff), A * LinSlope};
}

// C is the derivative of Q with respect to V. Both leave here unscaled; EvaluateBJT multiplies
// them by area.
struct Depletion {
    double C = 0, Q = 0;
};

// A depletion charge: the power law below Fc·Vj, the linearised capacitance
// above it; Qconst joins the two charges.
Depletion depletion(double V, double Vj, double FcV, double Slope, double CjFc, double Cj, double Qconst,
                    bool M_given, double M)
{
    if (V > FcV) {
        // At V = FcV, u is 1 and C is CjFc. Differentiating the charge gives u * CjFc, so charge
        // and capacitance stay consistent above the join.
        double u = (V - FcV) * Slope + 1;
        return {u * CjFc, u * u * CjFc / (2 * Slope)};
    }
    double dv = Vj - V;
    Depletion d;
    // Without a given exponent the grading is 1/3: the cube root replaces pow, and the charge
    // factor 1 / (1 - 1/3) becomes 1.5.
    if (!M_given) {
        d.C = Cj / std::cbrt(dv / Vj);
        d.Q = -1.5 * d.C * dv;
    } else if (M == 1) {
        // An exponent of 1 needs its own integral, a logarithm, because the general form below
        // would divide by 1 - M = 0.
        d.C = Cj * Vj / dv;
        d.Q = -std::log(dv) * Cj * Vj;
    } else if (M == 0.5) {
        d.C = Cj / std::sqrt(dv / Vj);
        d.Q = -2 * d.C * dv;
    } else {
        d.C = Cj * std::pow(dv / Vj, -M);
        d.Q = -d.C * dv / (1 - M);
    }
    d.Q += Qconst;
    return d;
}

} // namespace

// These voltages are in circuit polarity, with no sign change for a PNP or a lateral device;
// EvaluateBJT does that itself, so callers must not.
Bias bias_at(const Instance *b, const Model *m, const double *x)
{
    return {x[b->node[kB]] - x[b->node[kBI]], x[b->node[kBI]] - x[b->node[kEI]], x[b->node[kBI]] - x[b->node[kCI]],
            x[substrate_from(b, m)] - x[b->node[kS]]};
}

// The junction voltages of a PNP are mirrored on entry, the equations run in one polarity, and
// currents and charges are mirrored back. Conductances and capacitances need no such flip, since
// current or charge and voltage change sign together. mode selects the derivatives, charges and
// capacitances.
void EvaluateBJT(const Bias &in, const Instance *b, const Model *m, int mode, Result *__restrict out)
{
    Result &r = *out;
    // Clearing first matters because many fields are written only under some condition; a device
    // without a substrate junction, for example, must report zero Isub and gsub.
    r = Result{};
    const TempData *t = b->tempData;
    const double A = b->Area;
    const bool kv = m->kind == Kind::KV;
    const bool pnp = m->pnp();
    const double Vbb = in.Vbb;
    double Vbe = in.Vbe, Vbc = in.Vbc, Vsub = m->Lateral ? -in.Vsub : in.Vsub;
    // Vbb + Vbc runs from the external base to the internal collector, because the internal base
    // node cancels. That is the voltage across the outer part of a split base-collector
    // capacitance.
    double Vbx = m->has(kSplitCbc) ? in.Vbb + in.Vbc : 0;
    if (pnp) {
        Vbe = -Vbe;
        Vbc = -Vbc;
        Vsub = -Vsub;
        Vbx = -Vbx;
    }

    const double Sf = kv ? b->IsfA : b->IsA, Sr = kv ? b->IsrA : b->IsA;
    Branch fwd = exponential(Vbe, t->VmaxF, t->FloorF, t->ExpF, t->LinSlopeF, t->LinOffF, Sf, A);
    Branch rev = exponential(Vbc, t->VmaxR, t->FloorR, t->ExpR, t->LinSlopeR, t->LinOffR, Sr, A);
    const double If = fwd.raw - Sf, Ir = rev.raw - Sr, gf = fwd.slope, gr = rev.slope;
    Branch base_fwd, base_rev;
    if (kv) {
        base_fwd = exponential(Vbe, t->VmaxBF, t->FloorBF, t->ExpBF, t->LinSlopeBF, t->LinOffBF, b->IbifA, A);
        base_rev = exponential(Vbc, t->VmaxBR, t->FloorBR, t->ExpBR, t->LinSlopeBR, t->LinOffBR, b->IbirA, A);
    }
    Branch leak_be = leakage(Vbe, b->IseA, t->VmaxLeakBE, t->FloorLeakBE, t->ExpLeakBE, t->LinSlopeLeakBE,
                             t->LinOffLeakBE, A);
    Branch leak_bc = leakage(Vbc, b->IscA, t->VmaxLeakBC, t->FloorLeakBC, t->ExpLeakBC, t->LinSlopeLeakBC,
                             t->LinOffLeakBC, A);

    if (b->IssA != 0) {
        // The collector-substrate junction conducts forward at Vj = -Vsub.
        double Vj = -Vsub, nVt = m->Ns * kBoltzmann * b->Temp / kCharge, I, g, E;
        if (Vj <= -10 * nVt)
            ndiode_rev_junction_current(&I, &g, &E, Vj, b->IssA, nVt, -10 * nVt);
        else
            ndiode_fwd_junction_current(&I, &g, Vj, b->IssA, b->IssA, nVt, m->Imax);
        r.Isub = -I;
        r.gsub = g;
    }

    // Early effect: 1/q1, linear in the junction voltages unless the exact form is asked for.
    double q1inv = 1, dq1_dVbe = 0, dq1_dVbc = 0;
    // Despite their names, the dq1 and dqb variables are derivatives of the inverses 1/q1 and
    // 1/qb. With InvVaf = 0.01, Vbc = -5 and no InvVar, the linear form gives 1.05 and the other
    // 1/0.95 = 1.0526.
    if (m->has(kVafGiven) || m->has(kVarGiven)) {
        if (m->Approxqb) {
            q1inv = 1 - Vbc * m->InvVaf - Vbe * m->InvVar;
            dq1_dVbe = -m->InvVar;
            dq1_dVbc = -m->InvVaf;
        } else {
            q1inv = 1 / (1 + Vbc * m->InvVaf + Vbe * m->InvVar);
            dq1_dVbe = -q1inv * q1inv * m->InvVar;
            dq1_dVbc = -q1inv * q1inv * m->InvVaf;
        }
    }
    // High injection: qb = q1 (1 + (1 + 4 q2)^Nk) / 2.
    double qbinv = q1inv, dqb_dVbe = dq1_dVbe, dqb_dVbc = dq1_dVbc;
    if (m->has(kIkfGiven) || m->has(kIkrGiven)) {
        double q2 = If * b->InvIkfA + Ir * b->InvIkrA, a = 1 + 4 * q2;
        // For a at or below zero the root is not usable, so qbinv and its derivatives keep their
        // Early-effect values. With Nk = 0.5 and q2 = 2, a is 9, s is 3 and f is 0.5, which halves
        // the transport current.
        if (a > 0) {
            double s = m->Nk == 0.5 ? std::sqrt(a) : std::pow(a, m->Nk);
            double f = 2 / (1 + s), k = 2 * q1inv / ((2 * q2 + 1) * s + a);
            dqb_dVbe = f * dq1_dVbe - k * b->InvIkfA * gf;
            dqb_dVbc = f * dq1_dVbc - k * b->InvIkrA * gr;
            qbinv = f * q1inv;
        }
    }

    const double transport = fwd.raw - rev.raw;
    const double Ice = transport * qbinv;
    double Ibe, Ibc;
    if (kv) {
        Ibe = (base_fwd.raw - b->IbifA) + leak_be.raw - b->IseA;
        Ibc = (base_rev.raw - b->IbirA) + leak_bc.raw - b->IscA;
    } else {
        Ibe = If * t->InvBfT + leak_be.raw - b->IseA;
        Ibc = Ir * t->InvBrT + leak_bc.raw - b->IscA;
    }
    double Ic = Ice - Ibc, Ib = Ibe + Ibc;

    if (mode & kEvalDerivatives) {
        // This is the derivative at constant Vbc. Ibc does not depend on Vbe, so only the
        // transport current contributes: once through its exponential and once through the base
        // charge.
        r.gm = qbinv * gf + transport * dqb_dVbe;
        if (kv) {
            r.Gbe = leak_be.slope + base_fwd.slope;
            r.dIb_dVbc = leak_bc.slope + base_rev.slope;
            r.dIc_dVbc = transport * dqb_dVbc - qbinv * gr - base_rev.slope - leak_bc.slope;
        } else {
            r.Gbe = gf * t->InvBfT + leak_be.slope;
            r.dIb_dVbc = gr * t->InvBrT + leak_bc.slope;
            r.dIc_dVbc = transport * dqb_dVbc - (qbinv + t->InvBrT) * gr - leak_bc.slope;
        }
    }

    // The base resistance: fixed, modulated by the base charge, or crowded
    // by the base current.
    const double R = b->RbArea, Rm = b->RbmArea;
    if (m->has(kRbCrowdingGiven) && m->base_resistance()) {
        if (b->IrbA <= 0 || b->IrbA >= kInfinite) {
            r.Gb = 1 / (Rm + (R - Rm) * qbinv);
            if (mode & kEvalDerivatives) {
                // Vbb is the circuit's voltage, the junction voltages the
                // device's: a PNP's derivatives turn sign.
                double polarity = pnp ? -1 : 1;
                r.dIbx_dVbe = -(R - Rm) * r.Gb * r.Gb * dqb_dVbe * Vbb * polarity;
                r.dIbx_dVbc = -(R - Rm) * r.Gb * r.Gb * dqb_dVbc * Vbb * polarity;
            }
        } else if (Ib < 0) {
            // A negative Ib would put a negative number into the power or square root below, so
            // the resistance stays at its full value R.
            r.Gb = 1 / R;
        } else if (!m->RbModel) {
            // At Ib = IrbA, p is 1 and d is 4, so the modulated part is halved: R = 100 and Rm =
            // 20 give 60.
            double y = Ib / b->IrbA, p = std::pow(y, 0.852), d = 3 * p + 1;
            double rbb = (R - Rm) / std::sqrt(d) + Rm;
            r.Gb = 1 / rbb;
            if (mode & kEvalDerivatives) {
                // The derivative takes Vbb * Gb as equal to Ib. That removes a division by Ib,
                // which can be zero, and is why neither Vbb nor a polarity factor appears.
                double K = (R - Rm) * (2.556 / (2 * rbb)) * (p / d) / std::sqrt(d);
                r.dIbx_dVbe = K * r.Gbe;
                r.dIbx_dVbc = K * r.dIb_dVbc;
            }
        } else {
            // The floor keeps z away from zero, where the expression for rbb becomes 0/0. Near the
            // floor tz - z is about z^3/3, so rbb approaches R. Below it rbb is constant, hence
            // the derivatives are left at zero.
            double y0 = Ib / b->IrbA, y = y0 > 1e-9 ? y0 : 1e-9;
            double root = std::sqrt(1 + 14.5902504445 * y);
            double z = (root - 1) / (2.43170840742 * std::sqrt(y)), tz = std::tan(z);
            double rbb = 3 * (R - Rm) * (tz - z) / (z * tz * tz) + Rm;
            r.Gb = 1 / rbb;
            if ((mode & kEvalDerivatives) && y0 > 1e-9) {
                // P is the derivative of rbb with respect to z, and Q that of z with respect to
                // Ib.
                double P = 3 * (R - Rm) * (tz * tz - (2 * (tz * tz + 1) * z + tz) * (tz - z) / (tz * z)) / (tz * tz * z);
                double Q = (14.5902504445 / root - (root - 1) / y) / (2 * (2.43170840742 * std::sqrt(y) * b->IrbA));
                double D = r.Gb * r.Gb * Vbb * P * Q * (pnp ? -1 : 1);
                r.dIbx_dVbe = -D * r.Gbe;
                r.dIbx_dVbc = -D * r.dIb_dVbc;
            }
        }
    } else if (m->base_resistance()) {
        r.Gb = b->GbFixed;
    }
    // Vbb was never mirrored, so Ibx is already in circuit polarity and stays out of the flip
    // below.
    r.Ibx = Vbb * r.Gb;

    // The flip has to wait until here: the crowding formulas above test and divide Ib in device
    // polarity.
    if (pnp) {
        Ic = -Ic;
        Ib = -Ib;
        r.Isub = -r.Isub;
    }

    if (mode & (kEvalCharges | kEvalCapacitances)) {
        double Qde = 0, Cde = 0;
        if (m->Tf != 0) {
            double tff, dtff_dVbc, extra = 0;
            if (m->Xtf == 0) {
                tff = m->Tf;
                // dtff_dVbc holds the derivative of the product tff * qbinv, not of tff alone, so
                // multiplying it by If gives dQbe_dVbc directly.
                dtff_dVbc = m->Tf * dqb_dVbc;
            } else {
                double mod, dmod;
                double base = m->Xtf * m->Tf;
                if (!m->has(kVtfGiven)) {
                    mod = base;
                    dmod = 0;
                } else if (Vbc <= m->TfVbcFloor) {
                    mod = dmod = 0;
                } else if (Vbc > t->VmaxR) {
                    // Beyond VmaxR the exponential continues as its tangent, which keeps the
                    // transit time and its slope continuous and bounds their growth.
                    double e = std::exp(m->TfVbcFactor * t->VmaxR);
                    mod = base * (e + (Vbc - t->VmaxR) * e * m->TfVbcFactor);
                    dmod = base * e * m->TfVbcFactor;
                } else {
                    mod = base * std::exp(Vbc * m->TfVbcFactor);
                    dmod = mod * m->TfVbcFactor;
                }
                if (b->ItfA != 0) {
                    // At If = ItfA the ratio is 0.5, so only a quarter of the added transit time
                    // remains.
                    double ratio = If / (If + b->ItfA), w = ratio * ratio;
                    mod *= w;
                    dmod *= w;
                    // extra is the part of Cde that comes from w changing with Vbe. It relies on
                    // mod having been multiplied by w already, so it must follow that step.
                    extra = 2 * mod * b->ItfA * qbinv * gf / (If + b->ItfA);
                }
                tff = mod + m->Tf;
                dtff_dVbc = dmod * qbinv + tff * dqb_dVbc;
            }
            Qde = tff * qbinv * If;
            Cde = (qbinv * gf + dqb_dVbe * If) * tff + extra;
            r.dQbe_dVbc = dtff_dVbc * If;
        }
        double Qdc = m->Tr != 0 ? m->Tr * Ir : 0, Cdc = m->Tr != 0 ? m->Tr * gr : 0;
        Depletion be = depletion(Vbe, t->VjeT, t->FcVje, t->SlopeBE, t->CjeFc, t->CjeT, t->QconstBE,
                                 m->has(kMjeGiven), m->Mje);
        Depletion bc = depletion(Vbc, t->VjcT, t->FcVjc, t->SlopeBC, t->CjcFc, t->CjcT, t->QconstBC,
                                 m->has(kMjcGiven), m->Mjc);
        Depletion bx;
        if (m->has(kSplitCbc))
            bx = depletion(Vbx, t->VjcT, t->FcVjc, t->SlopeBC, t->CjcFc, t->CjcT, t->QconstBC, m->has(kMjcGiven),
                           m->Mjc);
        Depletion cs;
        bool substrate_shorted = b->node[kS] == (m->Lateral ? b->node[kB] : b->node[kC]);
        if (!substrate_shorted) {
            if (!m->has(kMjsGiven) || m->Mjs == 0) {
                cs = {t->CjsT, Vsub * t->CjsT};
            } else if (Vsub < 0) {
                // Negative Vsub is the forward direction here. The capacitance grows linearly from
                // CjsLin at zero bias, so dv below never falls under VjsT.
                double u = 1 - Vsub * t->SlopeS;
                cs = {u * t->CjsLin, -u * u * t->CjsLin / (2 * t->SlopeS)};
            } else {
                double dv = Vsub + t->VjsT;
                if (m->Mjs == 1) {
                    cs.C = t->CjsT * t->VjsT / dv;
                    cs.Q = std::log(dv) * t->CjsT * t->VjsT;
                } else if (m->Mjs == 0.5) {
                    cs.C = t->CjsT / std::sqrt(dv / t->VjsT);
                    // The charge is positive, unlike in depletion(), because dv grows with Vsub
                    // instead of shrinking with the junction voltage.
                    cs.Q = 2 * cs.C * dv;
                } else {
                    cs.C = t->CjsT * std::pow(dv / t->VjsT, -m->Mjs);
                    cs.Q = cs.C * dv / (1 - m->Mjs);
                }
                cs.Q += t->QconstS;
            }
        }
        double internal = m->Xcjc * A, external = (1 - m->Xcjc) * A;
        double sign = pnp ? -1 : 1;
        if (mode & kEvalCharges) {
            r.Qbe = sign * (A * be.Q + Qde);
            r.Qbc = sign * (internal * bc.Q + Qdc);
            r.Qbx = sign * external * bx.Q;
            r.Qcs = sign * A * cs.Q;
            // Vsub was negated on entry for a lateral device, so the charge turns back here and
            // Isub further down. Ccs keeps its sign.
            if (m->Lateral)
                r.Qcs = -r.Qcs;
        }
        if (mode & kEvalCapacitances) {
            r.Cbe = A * be.C + Cde;
            r.Cbc = internal * bc.C + Cdc;
            r.Cbcx = external * bx.C;
            r.Ccs = A * cs.C;
        } else {
            // The cross term was computed along with the diffusion charge, so it is cleared when
            // capacitances were not requested.
            r.dQbe_dVbc = 0;
        }
    }
    if (m->Lateral)
        r.Isub = -r.Isub;

    // A minimum conductance across each junction keeps a cut-off device's
    // nodes tied to the circuit.
    if (mode & kEvalDerivatives) {
        r.dIc_dVbc -= kMinConductance;
        r.dIb_dVbc += kMinConductance;
        r.Gbe += kMinConductance;
    }
    if (pnp) {
        // Vbe and Vbc are still mirrored for a PNP while Ib and Ic are back in circuit polarity,
        // hence the opposite signs in the two branches. Both agree with the conductances added
        // above.
        Ib -= (Vbe + Vbc) * kMinConductance;
        Ic += Vbc * kMinConductance;
    } else {
        Ib += (Vbe + Vbc) * kMinConductance;
        Ic -= Vbc * kMinConductance;
    }
    r.Ic = Ic;
    r.Ib = Ib;
}

} // namespace devices::bjt
