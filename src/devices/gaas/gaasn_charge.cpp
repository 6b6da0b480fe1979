// The GaAs MESFET's gate charge options: depletion junctions, symbolic
// charges, the Statz charge and capacitance models and the TOM charge,
// evaluated inside EvaluateGaAsN in the N-type normal frame.
#include <algorithm>
#include <cmath>

#include "devices/device_support.h"
#include "devices/gaas/gaasn.h"

namespace gaasn {

namespace {

double voltage_tolerance() { return gCircuit && gCircuit->V_AbsTol > 0 ? gCircuit->V_AbsTol : 1e-6; }

// A depletion junction of one side: charge and capacitance at V.
void junction_charge(double V, double CT, double CJ, double QJ0, const GaAsN_InstData *d, const GaAsN_ModelData *m,
                     double *Q, double *C)
{
    if (V > d->FcVbi) {
        // Above Fc*Vbi the capacitance continues as a straight line.
        *C = ((V - d->FcVbi) * d->CapSlope + 1) * CJ;
        *Q = V * ((V / 2 - d->FcVbi) * d->CapSlope + 1) * CJ - QJ0;
        return;
    }
    const double u = d->VbiT - V;
    if (m->MGiven && m->M != 1) {
        *C = CT * std::pow(u / d->VbiT, -m->M);
        *Q = -*C * u / (1 - m->M);
    } else if (m->MGiven) {
        *C = d->VbiT * CT / u;
        *Q = QJ0 - std::log(u) * d->VbiT * CT;
    } else {
        *C = CT / std::sqrt(u / d->VbiT);
        *Q = -2 * *C * u;
    }
}

// The smoothing of the Statz capacitance and TOM charge models.
struct StatzShape {
    double R, Ve, S, Vn, K1, K2, K3, Vlim;
};

StatzShape statz_shape(double Vgs, double Vgd, const GaAsN_InstData *d, const GaAsN_ModelData *m)
{
    StatzShape s;
    const double delta2 = m->Delta1Given ? m->Delta1 * m->Delta1 : 1 / (m->Alpha * m->Alpha);
    const double Vds = Vgs - Vgd;
    s.R = std::sqrt(Vds * Vds + delta2);
    s.Ve = (Vgs + Vgd + s.R) / 2;
    s.S = std::sqrt((s.Ve - m->Vto) * (s.Ve - m->Vto) + m->Delta * m->Delta);
    s.Vn = (s.Ve + m->Vto + s.S) / 2;
    s.K1 = ((s.Ve - m->Vto) / s.S + 1) / 2;
    s.K2 = (Vds / s.R + 1) / 2;
    s.K3 = (1 - Vds / s.R) / 2;
    s.Vlim = std::min(m->Vmax, m->Fc * d->VbiT);
    if (d->VbiT < s.Vlim)
        PrintErrorMessages(kLevelError, "GaAsn", "    For Statz or Tom model, 'Vmax' must be less than 'Vbi'(pb).\n\n");
    return s;
}

void statz_capacitances(double Vgs, double Vgd, const GaAsN_InstData *d, const GaAsN_ModelData *m, double *Cgs,
                        double *Cgd)
{
    const StatzShape s = statz_shape(Vgs, Vgd, d, m);
    const double D = std::sqrt(1 - std::min(s.Vn, s.Vlim) / d->VbiT);
    *Cgs = s.K1 * s.K2 * d->CgsTq / D + s.K3 * d->CgdTq;
    *Cgd = s.K1 * s.K3 * d->CgsTq / D + s.K2 * d->CgdTq;
}

void statz_capacitance_model(double Vgs, double Vgd, GaAsN_EvalData *out, const GaAsN_InstData *d,
                             const GaAsN_ModelData *m, int request)
{
    double Cgs, Cgd;
    statz_capacitances(Vgs, Vgd, d, m, &Cgs, &Cgd);
    out->dQgs_dVgsc = Cgs;
    out->dQgd_dVgdc = Cgd;
    if (!(request & kWantCapDerivatives))
        return;
    const double h = voltage_tolerance();
    const double hs = std::max(std::fabs(Vgs * 9.4e-8), h), hd = std::max(std::fabs(Vgd * 9.4e-8), h);
    double Cgs1, Cgd1, Cgs2, Cgd2;
    statz_capacitances(Vgs + hs, Vgd, d, m, &Cgs1, &Cgd1);
    statz_capacitances(Vgs, Vgd + hd, d, m, &Cgs2, &Cgd2);
    out->dCgs_dVgs = (Cgs1 - Cgs) / hs;
    out->dCgd_dVgs = (Cgd1 - Cgd) / hs;
    out->dCgs_dVgd = (Cgs2 - Cgs) / hd;
    out->dCgd_dVgd = (Cgd2 - Cgd) / hd;
}

void tom_charge(double Vgs, double Vgd, GaAsN_EvalData *out, const GaAsN_InstData *d, const GaAsN_ModelData *m)
{
    const StatzShape s = statz_shape(Vgs, Vgd, d, m);
    const double Ve2 = (Vgs + Vgd - s.R) / 2;
    double F;
    if (s.Vn >= s.Vlim) {
        F = std::sqrt(1 - s.Vlim / d->VbiT);
        out->Qgs = ((s.Vn - s.Vlim) / F + (1 - F) * d->VbiT * 2) * d->CgsT;
    } else {
        F = std::sqrt(1 - s.Vn / d->VbiT);
        out->Qgs = (1 - F) * d->CgsT * d->VbiT * 2;
    }
    out->Qgd = Ve2 * d->CgdT;
    // Each field the partial derivative of its own charge, as the loads
    // stamp them: Qgs follows Vn through Ve, Qgd follows Ve2.
    out->dQgs_dVgsc = s.K1 * s.K2 * d->CgsT / F;
    out->dQgs_dVgdc = s.K1 * s.K3 * d->CgsT / F;
    out->dQgd_dVgsc = s.K3 * d->CgdT;
    out->dQgd_dVgdc = s.K2 * d->CgdT;
}

// The junction part of one side of the Statz charge (both sides use CgsT).
void statz_side(double Vc, const GaAsN_InstData *d, const GaAsN_ModelData *m, double *Q, double *C)
{
    const double y = Vc - m->Vto, K = std::sqrt(y * y + m->Delta * m->Delta);
    const double Vn = (K + m->Vto + Vc) / 2, w = (y / K + 1) / 2;
    double s;
    if (Vn >= d->FcVbi) {
        s = d->SqrtOneMinusFc;
        *Q = ((Vn - d->FcVbi) / s + (1 - s) * d->VbiT * 2) * d->CgsT;
    } else {
        s = std::sqrt(1 - Vn / d->VbiT);
        *Q = (1 - s) * d->CgsT * d->VbiT * 2;
    }
    *C = w * d->CgsT / s;
}

void statz_charge(double Vgsc, double Vgdc, double Vds, GaAsN_EvalData *out, const GaAsN_InstData *d,
                  const GaAsN_ModelData *m)
{
    double Qs, Cs, Qd, Cd;
    statz_side(Vgsc, d, m, &Qs, &Cs);
    statz_side(Vgdc, d, m, &Qd, &Cd);
    const double Ls = Vgsc * d->CgdT, Ld = Vgdc * d->CgdT, V = std::fabs(Vds);
    if (V >= 1 / m->Alpha) {
        out->Qgs = Qs;
        out->Qgd = Ld;
        out->dQgs_dVgsc = Cs;
        out->dQgd_dVgdc = d->CgdT;
        out->dQgs_dVgdc = out->dQgd_dVgsc = 0;
        return;
    }
    const double x = m->Alpha * V, p = (3 * x + 2 - x * x * x) / 4, q = 1 - p;
    out->Qgs = q * Ls + p * Qs;
    out->Qgd = q * Qd + p * Ld;
    // The blend follows |Vds|: its slope in Vgs has the sign of Vds.
    const double direction = Vds < 0 ? -1.0 : 1.0;
    const double mix = m->Transcap ? direction * 0.75 * m->Alpha * (1 - x * x) : 0.0;
    out->dQgs_dVgdc = (Ls - Qs) * mix;
    out->dQgd_dVgsc = (Ld - Qd) * mix;
    out->dQgs_dVgsc = q * d->CgdT + p * Cs - out->dQgs_dVgdc;
    out->dQgd_dVgdc = q * Cd + p * d->CgdT - out->dQgd_dVgsc;
}

} // namespace

void evaluate_charges(double Vgs, double Vgd, double Vgsc, double Vgdc, GaAsN_EvalData *out,
                      const GaAsN_InstData *d, const GaAsN_ModelData *m, int request)
{
    clear_charges(out);
    if (m->Gscap == 2)
        junction_charge(Vgsc, d->CgsT, d->CgsJ, d->QgsJ0, d, m, &out->Qgs, &out->dQgs_dVgsc);
    if (m->Gdcap == 2)
        junction_charge(Vgdc, d->CgdT, d->CgdJ, d->QgdJ0, d, m, &out->Qgd, &out->dQgd_dVgdc);
    const double h = voltage_tolerance();
    const bool capacitances = (request & kWantCapacitances) != 0;
    if (m->Gscap == 4) {
        out->Qgs = expression_at(m->QgsExpr, Vgsc, Vgdc);
        if (capacitances) {
            out->dQgs_dVgsc = (expression_at(m->QgsExpr, Vgsc + h, Vgdc) - out->Qgs) / h;
            out->dQgs_dVgdc = (expression_at(m->QgsExpr, Vgsc, Vgdc + h) - out->Qgs) / h;
        }
    }
    if (m->Gdcap == 4) {
        out->Qgd = expression_at(m->QgdExpr, Vgdc, Vgsc);
        if (capacitances) {
            out->dQgd_dVgdc = (expression_at(m->QgdExpr, Vgdc + h, Vgsc) - out->Qgd) / h;
            out->dQgd_dVgsc = (expression_at(m->QgdExpr, Vgdc, Vgsc + h) - out->Qgd) / h;
        }
    }
    if (m->Gscap == 5)
        statz_capacitance_model(Vgs, Vgd, out, d, m, request);
    // The TOM charge sits behind the charging resistors as every other
    // charge does, so its current and its slopes are those of one charge.
    if (m->Gscap == 6)
        tom_charge(Vgsc, Vgdc, out, d, m);
    if (m->Gscap == 3)
        statz_charge(Vgsc, Vgdc, Vgs - Vgd, out, d, m);
}

} // namespace gaasn
