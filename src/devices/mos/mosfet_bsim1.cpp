// BSIM1 (Idsmod 4) and what it shares with BSIM2 (Idsmod 5): the size
// record of one instance geometry (length- and width-binned process
// parameters and the beta factors), the charge-sheet charges and the
// evaluation frame; BSIM1's evaluation at one bias point: threshold with
// body effect and drain-induced lowering,
// vertical-field and velocity-saturation mobility reduction, the
// drain-voltage-dependent beta, the limited subthreshold current with its
// cubic join below Vdsmin, and the charge-sheet charges with overlaps.
// Derivatives are carried exactly through forward-mode differentiation.
#include <algorithm>
#include <cmath>

#include "devices/limiting.h"
#include "devices/mos/mosfet.h"
#include "devices/mos/mosfet_dual.h"

namespace mosfet {

namespace {

struct BinnedBsim {
    double BsimSize::*field;
    double MosModel::*value, MosModel::*length, MosModel::*width;
};
#define BIN(F, V, L, W) {&BsimSize::F, &MosModel::V, &MosModel::L, &MosModel::W}
// Binned by both models.
const BinnedBsim kBinnedBsim[] = {
    BIN(Vfb, Vfb, Lvfb, Wvfb),     BIN(Phi, Phi, Lphi, Wphi),       BIN(K1, K1, Lk1, Wk1),
    BIN(K2, K2, Lk2, Wk2),         BIN(U0, U0, Lu0, Wu0),           BIN(U1, U1, Lu1, Wu1),
    BIN(X2mz, X2mz, Lx2mz, Wx2mz), BIN(X2e, X2e, Lx2e, Wx2e),       BIN(X2u0, X2u0, Lx2u0, Wx2u0),
    BIN(X2u1, X2u1, Lx2u1, Wx2u1), BIN(Mus, Mus, Lmus, Wmus),       BIN(X2ms, X2ms, Lx2ms, Wx2ms),
    BIN(X3u1, X3u1, Lx3u1, Wx3u1), BIN(N0, N0, Ln0, Wn0),           BIN(Nb, Nb, Lnb, Wnb),
    BIN(Nd, Nd, Lnd, Wnd),
};
// BSIM1 only.
const BinnedBsim kBinnedBsim1[] = {
    BIN(Eta, Eta, Leta, Weta), BIN(X3e, X3e, Letad, Wetad), BIN(X3ms, X3ms, Lx3ms, Wx3ms),
};
// BSIM2 only: its Eta is binned from Eta0.
const BinnedBsim kBinnedBsim2[] = {
    BIN(Eta, Eta0, Leta, Weta),          BIN(Mu20, Mu20, Lmu20, Wmu20),    BIN(Mu2b, Mu2b, Lmu2b, Wmu2b),
    BIN(Mu2g, Mu2g, Lmu2g, Wmu2g),       BIN(Mu30, Mu30, Lmu30, Wmu30),    BIN(Mu3b, Mu3b, Lmu3b, Wmu3b),
    BIN(Mu3g, Mu3g, Lmu3g, Wmu3g),       BIN(Mu40, Mu40, Lmu40, Wmu40),    BIN(Mu4b, Mu4b, Lmu4b, Wmu4b),
    BIN(Mu4g, Mu4g, Lmu4g, Wmu4g),       BIN(Ub0, Ub0, Lub0, Wub0),        BIN(Ubb, Ubb, Lubb, Wubb),
    BIN(Vof0, Vof0, Lvof0, Wvof0),       BIN(Vofb, Vofb, Lvofb, Wvofb),    BIN(Vofd, Vofd, Lvofd, Wvofd),
    BIN(Ai0, Ai0, Lai0, Wai0),           BIN(Aib, Aib, Laib, Waib),        BIN(Bi0, Bi0, Lbi0, Wbi0),
    BIN(Bib, Bib, Lbib, Wbib),           BIN(Vghigh, Vghigh, Lvghigh, Wvghigh), BIN(Vglow, Vglow, Lvglow, Wvglow),
};
#undef BIN

template <size_t N>
void bin(const BinnedBsim (&table)[N], const MosInstance *j, const MosModel *m, BsimSize *r)
{
    const double inv_L = 1e-6 / j->Leff, inv_W = 1e-6 / j->WeffM;
    for (const BinnedBsim &b : table)
        r->*b.field = m->*b.value + m->*b.length * inv_L + m->*b.width * inv_W;
}

void evaluate_bsim_size(const MosInstance *j, const MosModel *m, BsimSize *r)
{
    r->Width = j->Width, r->Length = j->Length, r->M = j->M;
    bin(kBinnedBsim, j, m, r);
    // Both models take the square root of Phi - Vbs: a surface potential
    // below 0.1 V is raised to it (BSIM2 too, where a non-positive Phi would
    // give no finite threshold).
    r->Phi = std::max(r->Phi, 0.1);
    if (m->Idsmod == 4) {
        bin(kBinnedBsim1, j, m, r);
        r->K1 = std::max(r->K1, 0.0);
        r->K2 = std::max(r->K2, 0.0);
    }
    r->Vt0 = r->Vfb + r->Phi + r->K1 * std::sqrt(r->Phi) - r->K2 * r->Phi;
    const double CoxWoverL = m->Cox * j->WeffM / j->Leff;
    r->Beta0 = CoxWoverL * m->Uo;
    r->Beta0B = CoxWoverL * r->X2mz;
    if (m->Idsmod == 5) {
        bin(kBinnedBsim2, j, m, r);
        bsim2_size(j, m, r);
        return;
    }
    r->Betas0 = CoxWoverL * r->Mus;
    r->BetasB = CoxWoverL * r->X2ms;
    r->BetasD = std::max(CoxWoverL * r->X3ms, 0.0);
}

// The limited subthreshold current at (Vds, Vgs, Vbs) for threshold Vth.
Dual subthreshold(const Dual &Vds, const Dual &Vgs, const Dual &Vbs, const Dual &Vth, const BsimSize *r, double Vt)
{
    const Dual n = at_least(r->N0 + r->Nb * Vbs + r->Nd * Vds, 0.5);
    const Dual E1 = Vds.v / Vt < 709.0 ? exp(-Vds / Vt) : Dual();
    const Dual arg = (Vgs - Vth) / (n * Vt);
    const Dual Wgs = arg.v < 709.0 ? exp(arg) : Dual(std::exp(709.0));
    const double Warg = 6.04965 * Vt * Vt * r->Beta0, Ilimit = 4.5 * Vt * Vt * r->Beta0;
    const Dual Iexp = Warg * Wgs * (1.0 - E1);
    return Ilimit * Iexp / (Ilimit + Iexp);
}

// The drain current in the kernel frame and the gate, bulk and drain
// charges (charge-sheet model) when asked for.
BsimKernel bsim1_kernel(double vds, double vgs, double vbs, const MosInstance *j, const MosModel *m, int request)
{
    const BsimSize *r = j->BsimRec;
    const double Vt = j->Vt, Vdd = m->Vdd;
    const Dual Vds(vds, 0), Vgs(vgs, 1), Vbs(vbs, 2);
    BsimKernel k;
    const Dual Vpb = Vbs.v < 0.0 ? r->Phi - Vbs : Dual(r->Phi);
    const Dual Ugs = at_least(r->U0 + r->X2u0 * Vbs, 0.0);
    const Dual Uds = at_least((r->U1 + r->X2u1 * Vbs + r->X3u1 * (Vds - Vdd)) / (j->Leff * 1e6), 0.0);
    const Dual eta = clamp(r->Eta + r->X2e * Vbs + r->X3e * (Vds - Vdd), 0.0, 1.0);
    const Dual sqrtVpb = sqrt(Vpb);
    const Dual Vth = r->Vfb + r->Phi + r->K1 * sqrtVpb - r->K2 * Vpb - eta * Vds;
    const Dual G = 1.0 - 1.0 / (1.744 + 0.8364 * Vpb);
    const Dual A = at_least(1.0 + 0.5 * G * r->K1 / sqrtVpb, 1.0);
    const Dual Arg = at_least(1.0 + Ugs * (Vgs - Vth), 1.0);
    const Dual Vgst = Vgs - Vth;
    if (Vgst.v >= 0.0) {
        const Dual Beta0 = r->Beta0 + r->Beta0B * Vbs, BetaS = r->Betas0 + r->BetasB * Vbs;
        const double BetaSD = r->BetasD;
        Dual Beta = Vds.v <= Vdd ? Beta0 + (2.0 * (BetaS - Beta0) / Vdd - BetaSD) * Vds +
                                       ((BetaSD * Vdd - BetaS + Beta0) / (Vdd * Vdd)) * Vds * Vds
                                 : BetaS + BetaSD * (Vds - Vdd);
        Beta = Beta / Arg;
        const Dual Vc = at_least(Uds * Vgst / A, 0.0);
        const Dual Kk = 0.5 * (1.0 + Vc + sqrt(1.0 + 2.0 * Vc));
        const Dual Vdsat = at_least(Vgst / (A * sqrt(Kk)), 0.0);
        k.Vdsat = Vdsat.v;
        if (Vdsat.v <= Vds.v)
            k.Ids = 0.5 * Beta * Vgst * Vgst / (A * Kk);
        else
            k.Ids = Beta * (Vgst - 0.5 * A * Vds) * Vds / at_least(1.0 + Uds * Vds, 1.0);
    } else {
        k.Vdsat = Vgst.v;
    }
    if (r->N0 < 200.0) {
        if (vds >= m->Vdsmin) {
            k.Ids = k.Ids + subthreshold(Vds, Vgs, Vbs, Vth, r, Vt);
        } else {
            // Below Vdsmin a cubic in x = Vds/Vdsmin meets the value and the
            // slope of the ordinary form at Vdsmin. The slope there, with its
            // own gate and bulk dependence, is a central difference over
            // 1e-3 Vdsmin, so every derivative of the join stays consistent.
            const double Vmin = m->Vdsmin, step = 1e-3 * Vmin;
            auto ordinary = [&](double at) {
                const Dual V(at);
                const Dual eta_at = clamp(r->Eta + r->X2e * Vbs + r->X3e * (V - Vdd), 0.0, 1.0);
                const Dual Vth_at = r->Vfb + r->Phi + r->K1 * sqrtVpb - r->K2 * Vpb - eta_at * V;
                return subthreshold(V, Vgs, Vbs, Vth_at, r, Vt);
            };
            const Dual Im = ordinary(Vmin);
            const Dual Gm = (ordinary(Vmin + step) - ordinary(Vmin - step)) / (2.0 * step);
            const Dual x = Vds / Vmin;
            const Dual cubic = Im * (1.5 * x - 0.5 * x * x * x) + 0.5 * Vmin * Gm * (x * x - 1.0);
            k.Ids = k.Ids + cubic;
        }
    }
    // A negative current (the cubic's tail at Vds = 0 below threshold) is
    // cut to zero with its derivatives; a positive current keeps its exact
    // ones, whatever their sign.
    if (k.Ids.v < 0.0)
        k.Ids = Dual();
    k.Von = Vth.v;
    if (!(request & kWantCharges))
        return k;
    const Dual Vth0 = r->Vfb + r->Phi + r->K1 * sqrtVpb;
    bsim_charges(Vgs, Vbs, Vds, Vth0, at_least((Vgs - Vth0) / A, 0.0), sqrtVpb, A, r, j->CoxTotal,
                 m->Xpart < 1.0 ? 0.0 : 1.0, k);
    return k;
}

} // namespace

void bsim_charges(const Dual &Vgs, const Dual &Vbs, const Dual &Vds, const Dual &Vth0, const Dual &Vdsat,
                  const Dual &sqrtVpb, const Dual &A, const BsimSize *r, double C, double Xpart, BsimKernel &k)
{
    const Dual Vgb = Vgs - Vbs;
    if ((Vgb - r->Vfb).v < 0.0) {
        k.Qg = C * (Vgb - r->Vfb);
        k.Qb = -k.Qg;
    } else if (Vgs.v < Vth0.v) {
        const double half = 0.5 * r->K1;
        k.Qg = C * r->K1 * (sqrt(half * half + Vgb - r->Vfb) - half);
        k.Qb = -k.Qg;
    } else {
        const Dual X = Vgs - Vth0;
        const ChannelCharge c = channel_charge(X, A, Vds.v < Vdsat.v ? Vds : Vdsat, C, Xpart);
        const Dual depletion = C * r->K1 * sqrtVpb;
        k.Qg = depletion - c.inversion - c.bulk;
        k.Qb = c.bulk - depletion;
        k.Qd = c.inversion - c.source;
    }
}

void free_bsim_records(MosModel *m) { free_records(m->BsimCache); }

int bsim_initialize_instance(MosModel *m, MosInstance *j)
{
    j->Leff = j->Length - m->Dl * 1e-6;
    j->WeffM = (j->Width - m->Dw * 1e-6) * j->M;
    j->CoxTotal = j->WeffM * m->Cox * j->Leff * 1e4;
    j->CgsOverlap = m->Cgso * j->WeffM;
    j->CgdOverlap = m->Cgdo * j->WeffM;
    j->CgbOverlap = m->Cgbo * j->Leff;
    BsimSize *r = shared_record(
        m->BsimCache, [&](const BsimSize &s) { return s.Length == j->Length && s.Width == j->Width && s.M == j->M; },
        [&](BsimSize *s) { evaluate_bsim_size(j, m, s); });
    if (!r)
        return kLevelMemory;
    j->BsimRec = r;
    j->Von = r->Vt0;
    const double M = j->M;
    j->DrainIsat = std::max(m->Js * j->Ad * M, 1e-15);
    j->SourceIsat = std::max(m->Js * j->As * M, 1e-15);
    keep_junction_vmax(j, m);
    j->PbT = m->Pb, j->PbswT = m->Pbsw, j->PbswgT = m->Pbswg;
    j->CbdBottom = j->Ad * M * m->Cj;
    j->CbsBottom = j->As * M * m->Cj;
    j->CbdSidewall = j->Pd * M * m->Cjsw;
    j->CbsSidewall = j->Ps * M * m->Cjsw;
    j->CbdGateSide = j->CbsGateSide = 0.0;
    j->DrainVcrit = pnjlim_critical(j->Vt * std::log(j->Vt / (std::sqrt(2.0) * j->DrainIsat)));
    j->SourceVcrit = pnjlim_critical(j->Vt * std::log(j->Vt / (std::sqrt(2.0) * j->SourceIsat)));
    return 0;
}

void evaluate_bsim12(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, int request,
                     MosPoint &p)
{
    const double Vbd = Vbs - Vds, Vgd = Vgs - Vds;
    spice_bulk_junctions(Vbs, Vbd, j, m, p);
    if (!j->BsimRec)
        return;
    const KernelFrame f = kernel_frame(Vds, Vgs, Vbs);
    const bool inverse = p.inverse = f.inverse;
    const BsimKernel k = m->Idsmod == 5 ? bsim2_kernel(f.Vds, f.Vgs, f.Vbs, j, m, request)
                                        : bsim1_kernel(f.Vds, f.Vgs, f.Vbs, j, m, request);
    p.Von = k.Von;
    p.Vdsat = k.Vdsat;
    place_kernel_current(p, k.Ids, inverse);
    if (!(request & kWantCharges))
        return;
    place_kernel_charges(p, k.Qg, k.Qb, k.Qd, inverse);
    // Linear overlaps at the device's own voltages.
    const double cgd = j->CgdOverlap, cgs = j->CgsOverlap, cgb = j->CgbOverlap;
    add_overlaps(p, cgd * Vgd, cgd, cgs * Vgs, cgs, cgb * (Vgs - Vbs), cgb);
    bsim_junction_charges(Vbs, Vbd, j, m, p);
}

} // namespace mosfet
