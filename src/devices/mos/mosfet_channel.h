// The channel and bulk junction currents of levels 1 to 3 and NMOD, inline
// for the Newton loads that form them for every instance at every iteration:
// the one evaluation of them that the full evaluator, the DC load and the
// transient load's initial point share; and Meyer's gate capacitances, which
// a time step forms with them.
#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "devices/mos/mosfet.h"

namespace mosfet {

inline const double kExpMinus10 = std::exp(-10.0);

// A bulk junction of levels 1-3: the exponential law continued as its tangent
// beyond Vmax (where the current reaches Imax), the straight line below
// -10 nVt, and the 1e-12 S leak.
inline void bulk_junction(double V, double Is, double nVt, double Vmax, double &I, double &G)
{
    const double V10 = -10.0 * nVt;
    double i, g;
    if (V > V10) {
        const double e = junction_exp(std::min(V, Vmax) / nVt);
        g = Is * e / nVt;
        i = V <= Vmax ? Is * (e - 1.0) : Is * (e - 1.0) + g * (V - Vmax);
    } else {
        g = Is * kExpMinus10 / nVt;
        i = Is * (kExpMinus10 - 1.0) + g * (V - V10);
    }
    G = g + kMinimumConductance;
    I = i + kMinimumConductance * V;
}

inline double junction_vmax(double Is, double nVt, double Imax) { return nVt * std::log(Imax / Is); }

// The junction currents into the record's Ibs, Gbs, Ibd, Gbd (a MosPoint or
// a MosCurrents).
template <typename Point>
inline void bulk_junctions(double Vbs, double Vbd, const MosInstance *j, const MosModel *m, Point &p)
{
    const double nVt = m->N * j->Vt;
    // Imax is read directly (a change of it does not re-initialise), so the
    // voltages kept at initialisation serve only while it is the same.
    if (j->VmaxImax == m->Imax) {
        bulk_junction(Vbs, j->SourceIsat, nVt, j->SourceVmax, p.Ibs, p.Gbs);
        bulk_junction(Vbd, j->DrainIsat, nVt, j->DrainVmax, p.Ibd, p.Gbd);
    } else {
        bulk_junction(Vbs, j->SourceIsat, nVt, junction_vmax(j->SourceIsat, nVt, m->Imax), p.Ibs, p.Gbs);
        bulk_junction(Vbd, j->DrainIsat, nVt, junction_vmax(j->DrainIsat, nVt, m->Imax), p.Ibd, p.Gbd);
    }
}

// The level 1 channel (Shichman-Hodges) in the kernel frame: the current and
// its three conductances into c (a MosKernel, a Level1Kernel or a
// MosChannel); with Threshold also the threshold and saturation voltages
// with the derivatives that the Meyer-type models read.
template <bool Threshold, typename Kernel>
inline void level1_channel(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, Kernel &c)
{
    const MosTempData *t = j->TempRec;
    const double root_phi = t->RootPhiT;
    // Above zero bulk bias the square root is continued by its tangent,
    // never below zero.
    double s, ds;
    if (Vbs > 0.0) {
        s = std::max(root_phi - Vbs / (2.0 * root_phi), 0.0);
        ds = -1.0 / (2.0 * root_phi);
    } else {
        // PhiT - 0 is PhiT: at zero bulk bias the root is the kept one.
        s = Vbs == 0.0 ? root_phi : std::sqrt(t->PhiT - Vbs);
        ds = -0.5 / s;
    }
    const double Von = s * m->Gamma + m->TypeSign * t->VbiT;
    const double vgst = Vgs - Von;
    if constexpr (Threshold) {
        c.Von = Von;
        c.Vdsat = std::max(vgst, 0.0);
        c.dVon_dVbs = m->Gamma * ds;
        c.dVdsat_dVbs = -c.dVon_dVbs;
        c.dVdsat_dVgs = 1.0;
    }
    if (vgst <= 0.0) {
        c.I = c.gm = c.gmbs = c.gds = 0.0;
        return;
    }
    const double arg = s > 0.0 ? m->Gamma / (2.0 * s) : 0.0;
    const double B = j->Beta, L = m->Lambda, betap = B * (1.0 + L * Vds);
    if (vgst > Vds) {
        c.I = betap * Vds * (vgst - Vds / 2);
        c.gm = betap * Vds;
        c.gds = betap * (vgst - Vds) + B * L * Vds * (vgst - Vds / 2);
    } else {
        c.I = betap * vgst * vgst / 2;
        c.gm = betap * vgst;
        c.gds = L * B * vgst * vgst / 2;
    }
    c.gmbs = arg * c.gm;
}

// The four channel values of a kernel, all that a load of currents and
// conductances reads of it.
struct MosChannel {
    double I, gm, gmbs, gds;
};

// A model of levels 1 to 3 or NMOD that evaluates as level 1: level 1 itself
// and the levels without a kernel of their own.
inline bool level1_kernel_of(const MosModel *m) { return m->Idsmod != 2 && m->Idsmod != 3 && m->Idsmod != 6; }

// Level 1's whole kernel result, threshold values included.
inline MosKernel level1_kernel(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m)
{
    MosKernel k;
    level1_channel<true>(Vds, Vgs, Vbs, j, m, k);
    return k;
}

// Level 1's result where Meyer's capacitances follow: the channel values and
// the threshold values they read, few enough to stay in registers (the 22
// values of a MosKernel are built in memory). Level 1's threshold and
// saturation voltages do not move with the drain voltage: those two
// derivatives are the constant zero that a MosKernel of level 1 holds.
struct Level1Kernel {
    double I, gm, gmbs, gds;
    double Von, Vdsat, dVdsat_dVbs, dVdsat_dVgs, dVon_dVbs;
    static constexpr double dVdsat_dVds = 0.0, dVon_dVds = 0.0;
};

// The drain-current kernel of the model's level in its own frame, into the
// record Kernel: its whole result (a MosKernel), its current and
// conductances alone (a MosChannel, which level 1 then forms without its
// threshold values), or level 1's result for Meyer's capacitances (a
// Level1Kernel, for a model of level1_kernel_of only). Level1 says that the
// caller knows the model to be of level 1 (or of a level without a kernel of
// its own, which evaluates as level 1). The whole result is returned as the
// kernel makes it (no copy of the 22 values).
template <typename Kernel, bool Level1 = false>
inline Kernel run_kernel(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, int request)
{
    if constexpr (std::is_same_v<Kernel, Level1Kernel>) {
        Level1Kernel k;
        level1_channel<true>(Vds, Vgs, Vbs, j, m, k);
        return k;
    } else if constexpr (std::is_same_v<Kernel, MosKernel>) {
        if constexpr (!Level1)
            switch (m->Idsmod) {
            case 2: return level2_kernel(Vds, Vgs, Vbs, j, m, request);
            case 3: return level3_kernel(Vds, Vgs, Vbs, j, m, request);
            case 6: return nmod_kernel(Vds, Vgs, Vbs, j, m, request);
            }
        return level1_kernel(Vds, Vgs, Vbs, j, m);
    } else {
        auto channel = [](const MosKernel &k) { return MosChannel{k.I, k.gm, k.gmbs, k.gds}; };
        if constexpr (!Level1)
            switch (m->Idsmod) {
            case 2: return channel(level2_kernel(Vds, Vgs, Vbs, j, m, request));
            case 3: return channel(level3_kernel(Vds, Vgs, Vbs, j, m, request));
            case 6: return channel(nmod_kernel(Vds, Vgs, Vbs, j, m, request));
            }
        MosChannel c;
        level1_channel<false>(Vds, Vgs, Vbs, j, m, c);
        return c;
    }
}

// Levels 1 to 3 and NMOD at type-normalised voltages: the two bulk
// junctions, then the kernel in the frame of the mode, its current and
// conductances placed into the device frame with the Rds shunt. Returns the
// kernel's result in the record Kernel (a MosKernel where the full
// evaluation still reads its threshold and charges). Always inlined: the
// DC load's loop per model keeps it in line.
template <typename Kernel, bool Level1 = false, typename Point>
[[gnu::always_inline]] inline Kernel spice_channel(double Vds, double Vgs, double Vbs, const MosInstance *j,
                                                   const MosModel *m, int request, Point &p)
{
    const double Vbd = Vbs - Vds, Vgd = Vgs - Vds;
    bulk_junctions(Vbs, Vbd, j, m, p);
    const bool inverse = Vds < 0.0;
    const Kernel k =
        run_kernel<Kernel, Level1>(inverse ? -Vds : Vds, inverse ? Vgd : Vgs, inverse ? Vbd : Vbs, j, m, request);
    p.Gds = k.gds + m->Grds;
    if constexpr (std::is_same_v<Point, MosCurrents>)
        p.inverse = inverse;
    if (inverse) {
        p.Ids = -k.I;
        p.Gmr = k.gm;
        p.Gmbsr = k.gmbs;
    } else {
        p.Ids = k.I;
        p.Gm = k.gm;
        p.Gmbs = k.gmbs;
    }
    p.Ids += m->Grds * Vds;
    return k;
}

// A P-type device is evaluated as N-type at negated voltages: its currents
// and charges are negated back, conductances and capacitances are not.
template <typename Point> inline void negate_currents(Point &p) { p.Ids = -p.Ids, p.Ibs = -p.Ibs, p.Ibd = -p.Ibd; }

// The currents and conductances of levels 1 to 3 and NMOD at the inner
// drain, gate and bulk voltages over the inner source (circuit polarity),
// for a model of the polarity Pmos (and of level 1 when Level1).
template <bool Pmos, bool Level1>
[[gnu::always_inline]] inline MosCurrents spice_currents(double Vds, double Vgs, double Vbs, const MosInstance *j,
                                                         const MosModel *m, int request)
{
    MosCurrents c;
    if (!j->TempRec)
        return c;
    if constexpr (Pmos) {
        spice_channel<MosChannel, Level1>(-Vds, -Vgs, -Vbs, j, m, request, c);
        negate_currents(c);
    } else {
        spice_channel<MosChannel, Level1>(Vds, Vgs, Vbs, j, m, request, c);
    }
    return c;
}

// The overlap capacitances at the kernel frame's source, drain and bulk:
// the source and drain ones trade places in inverse mode.
struct Overlaps {
    double gso, gdo, gbo;
};

inline Overlaps overlaps_of(const MosInstance *j, bool inverse)
{
    return {inverse ? j->CgdOverlap : j->CgsOverlap, inverse ? j->CgsOverlap : j->CgdOverlap, j->CgbOverlap};
}

// Where Meyer's model writes its capacitances: the device-frame fields of a
// point, Cgs and dCgs the kernel source's (the device's drain in inverse
// mode), Cgd and dCgd the kernel drain's. The point arrives cleared: a
// derivative that is zero in the bias region is not written.
struct MeyerOut {
    double &Cgs, &Cgd, &Cgb;
    double *dCgs, *dCgb, *dCgd;
};

// Meyer's model: the gate sees the bulk below threshold, the channel split
// between source and drain in the linear region, and 2/3 of the oxide on the
// source side in saturation. Capmod 0 keeps only the overlaps. k is a
// MosKernel or a Level1Kernel. Inline and straight into the point for the
// time-step evaluation, so that the kernel stays in registers and no
// capacitance record is cleared and copied.
template <typename Kernel>
inline void meyer_caps(double Vgs, double Vbs, double Vds, const Kernel &k, const MosInstance *j, const MosModel *m,
                       bool inverse, const MeyerOut &c)
{
    const double Cox = m->Capmod != 0 ? j->CoxTotal : 0.0, phi = j->TempRec->PhiT;
    const Overlaps o = overlaps_of(j, inverse);
    const double x = Vgs - k.Von, S = k.dVon_dVbs, U = k.dVon_dVds, V = inverse ? U + S : U;
    c.Cgs = o.gso, c.Cgd = o.gdo, c.Cgb = o.gbo;
    if (x <= -phi) {
        c.Cgb += Cox;
    } else if (x <= 0.0) {
        // Depletion: the gate-bulk share falls linearly to zero at x = 0.
        c.Cgb -= x * Cox / phi;
        c.dCgb[0] = -Cox / phi;
        c.dCgb[1] = S * Cox / phi;
        c.dCgb[2] = (inverse ? 1.0 - V : V) * Cox / phi;
        if (x > -phi / 2) {
            const double X = Cox / (0.75 * phi);
            c.Cgs += Cox / 1.5 + X * x;
            c.dCgs[0] = X;
            c.dCgs[1] = -S * X;
            c.dCgs[2] = inverse ? -(1.0 - V) * X : -V * X;
        }
    } else if (k.Vdsat > Vds) {
        const double Vdsat = k.Vdsat, a = 2 * Vdsat - Vds, y = Vdsat - Vds, a2 = a * a;
        c.Cgd += (1 - (Vdsat / a) * (Vdsat / a)) * Cox / 1.5;
        c.Cgs += (1 - (y / a) * (y / a)) * Cox / 1.5;
        const double W = -Cox / 0.75, dg = k.dVdsat_dVgs, db = k.dVdsat_dVbs;
        const double kd = inverse ? k.dVdsat_dVds + k.dVdsat_dVbs + k.dVdsat_dVgs : k.dVdsat_dVds, l = 2 * kd - 1;
        c.dCgs[0] = (y / a) * W * (dg * a - 2 * y * dg) / a2;
        c.dCgs[1] = (y / a) * W * (db * a - 2 * y * db) / a2;
        c.dCgs[2] = (y / a) * W * (a * (kd - 1) - y * l) / a2;
        c.dCgd[0] = (Vdsat / a) * W * (dg * a - 2 * Vdsat * dg) / a2;
        c.dCgd[1] = (Vdsat / a) * W * (db * a - 2 * Vdsat * db) / a2;
        c.dCgd[2] = (Vdsat / a) * W * (a * kd - Vdsat * l) / a2;
        if (inverse) {
            c.dCgs[2] = -c.dCgs[2];
            c.dCgd[2] = -c.dCgd[2];
        }
    } else {
        c.Cgs += Cox / 1.5;
    }
}

} // namespace mosfet
