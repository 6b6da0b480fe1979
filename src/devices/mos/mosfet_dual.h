// Forward-mode differentiation for the MOSFET kernels: a value carried with
// its derivatives with respect to three voltages, so that conductances and
// capacitances are the exact derivatives of the currents and charges.
#pragma once

#include <cmath>

#include "devices/mos/mosfet.h"

namespace mosfet {

// A value with its derivatives with respect to (Vds, Vgs, Vbs).
struct Dual {
    double v = 0, d[3] = {0, 0, 0};
    Dual() = default;
    Dual(double value) : v(value) {}
    Dual(double value, int which) : v(value) { d[which] = 1.0; }
};

inline Dual operator+(const Dual &a, const Dual &b)
{
    Dual r(a.v + b.v);
    for (int k = 0; k < 3; ++k)
        r.d[k] = a.d[k] + b.d[k];
    return r;
}
inline Dual operator-(const Dual &a, const Dual &b)
{
    Dual r(a.v - b.v);
    for (int k = 0; k < 3; ++k)
        r.d[k] = a.d[k] - b.d[k];
    return r;
}
inline Dual operator-(const Dual &a)
{
    Dual r(-a.v);
    for (int k = 0; k < 3; ++k)
        r.d[k] = -a.d[k];
    return r;
}
inline Dual operator*(const Dual &a, const Dual &b)
{
    Dual r(a.v * b.v);
    for (int k = 0; k < 3; ++k)
        r.d[k] = a.d[k] * b.v + a.v * b.d[k];
    return r;
}
inline Dual operator/(const Dual &a, const Dual &b)
{
    Dual r(a.v / b.v);
    for (int k = 0; k < 3; ++k)
        r.d[k] = (a.d[k] - r.v * b.d[k]) / b.v;
    return r;
}
inline Dual operator+(const Dual &a, double b) { return a + Dual(b); }
inline Dual operator+(double a, const Dual &b) { return Dual(a) + b; }
inline Dual operator-(const Dual &a, double b) { return a - Dual(b); }
inline Dual operator-(double a, const Dual &b) { return Dual(a) - b; }
inline Dual operator*(const Dual &a, double b)
{
    Dual r(a.v * b);
    for (int k = 0; k < 3; ++k)
        r.d[k] = a.d[k] * b;
    return r;
}
inline Dual operator*(double a, const Dual &b) { return b * a; }
inline Dual operator/(const Dual &a, double b) { return a * (1.0 / b); }
inline Dual operator/(double a, const Dual &b) { return Dual(a) / b; }

inline Dual scaled(const Dual &a, double value, double slope)
{
    Dual r(value);
    for (int k = 0; k < 3; ++k)
        r.d[k] = slope * a.d[k];
    return r;
}
inline Dual sqrt(const Dual &a)
{
    const double s = std::sqrt(a.v);
    return scaled(a, s, 0.5 / s);
}
inline Dual exp(const Dual &a)
{
    const double e = std::exp(a.v);
    return scaled(a, e, e);
}
inline Dual log(const Dual &a) { return scaled(a, std::log(a.v), 1.0 / a.v); }
inline Dual pow(const Dual &a, double n)
{
    const double p = std::pow(a.v, n);
    return scaled(a, p, n * p / a.v);
}

inline Dual atan(const Dual &a) { return scaled(a, std::atan(a.v), 1.0 / (1.0 + a.v * a.v)); }

// The inversion charge of a channel with gate drive X, bulk factor A and
// drain voltage Vd (at most X/A), with the extra bulk charge it induces and
// the source share by the partition: 0/100 above Xpart 0.5, 50/50 at it,
// 40/60 (the exact integral of the position-weighted charge) below.
struct ChannelCharge {
    Dual inversion, bulk, source; // inversion and source are negative for electrons
};
inline ChannelCharge channel_charge(const Dual &X, const Dual &A, const Dual &Vd, double CoxWL, double Xpart)
{
    const Dual a = A * Vd;
    const Dual Y = X - 0.5 * a + 1e-20;
    ChannelCharge c;
    c.inversion = -CoxWL * (X - 0.5 * a + a * a / (12.0 * Y));
    c.bulk = CoxWL * (1.0 - A) * (0.5 * Vd - A * Vd * Vd / (12.0 * Y));
    if (Xpart > 0.5)
        c.source = -CoxWL * (0.5 * X + 0.25 * a - a * a / (24.0 * Y));
    else if (Xpart < 0.5)
        c.source = c.inversion +
                   CoxWL * (0.5 * X * X * X - (5.0 / 6.0) * X * X * a + 0.5 * X * a * a - 0.1 * a * a * a) / (Y * Y);
    else
        c.source = 0.5 * c.inversion;
    return c;
}

// x limited to [lo, hi] with zero slope outside.
inline Dual clamp(const Dual &x, double lo, double hi) { return x.v < lo ? Dual(lo) : x.v > hi ? Dual(hi) : x; }
inline Dual at_least(const Dual &x, double lo) { return x.v < lo ? Dual(lo) : x; }
inline Dual at_most(const Dual &x, double hi) { return x.v > hi ? Dual(hi) : x; }

// What the BSIM1 and BSIM2 kernels return in their frame: the drain current
// and the gate, bulk and drain charges with their derivatives, the threshold
// and saturation voltage.
struct BsimKernel {
    Dual Ids, Qg, Qb, Qd;
    double Von = 0, Vdsat = 0;
};
BsimKernel bsim2_kernel(double vds, double vgs, double vbs, const MosInstance *j, const MosModel *m, int request);
// The charge-sheet charges of BSIM1 and BSIM2 over the oxide capacitance C
// of the channel: accumulation, depletion and the inverted channel with
// threshold Vth0 and body factor A, Xpart selecting the partition as in
// channel_charge, the channel saturating at Vdsat; sqrtVpb is the body term
// sqrt(Phi - Vbs) of the kernel.
void bsim_charges(const Dual &Vgs, const Dual &Vbs, const Dual &Vds, const Dual &Vth0, const Dual &Vdsat,
                  const Dual &sqrtVpb, const Dual &A, const BsimSize *r, double C, double Xpart, BsimKernel &k);

// The kernel frame of a bias point, whose drain is the more positive
// channel terminal: in inverse mode (Vds < 0) drain and source trade places.
struct KernelFrame {
    bool inverse;
    double Vds, Vgs, Vbs;
};
inline KernelFrame kernel_frame(double Vds, double Vgs, double Vbs)
{
    if (Vds >= 0.0)
        return {false, Vds, Vgs, Vbs};
    return {true, -Vds, Vgs - Vds, Vbs - Vds};
}

// The kernel frame's drain current with its derivatives into the device
// frame: the transconductances of the two modes kept apart.
void place_kernel_current(MosPoint &p, const Dual &Ids, bool inverse);
// Kernel-frame charges with their derivatives into the device frame's
// charges and twelve capacitances (mosfet_bsim3.cpp).
void place_kernel_charges(MosPoint &p, const Dual &Qg, const Dual &Qb, const Dual &Qd, bool inverse);
// Gate overlap charges and capacitances of the drain, source and bulk sides.
void add_overlaps(MosPoint &p, double qgd, double cgd, double qgs, double cgs, double qgb, double cgb);
// The bulk junctions' charges and capacitances of the BSIM family.
void bsim_junction_charges(double Vbs, double Vbd, const MosInstance *j, const MosModel *m, MosPoint &p);
// The bulk junctions' currents of levels 1-3 (the forward exponential
// continued linearly beyond Imax, the reverse tangent, the 1e-12 S leak).
void spice_bulk_junctions(double Vbs, double Vbd, const MosInstance *j, const MosModel *m, MosPoint &p);

} // namespace mosfet
