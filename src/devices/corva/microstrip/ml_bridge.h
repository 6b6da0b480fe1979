// The bridge (or underpass) that leads the inner end of the elevated and
// bridged rectangular spirals out to their second port: its route over
// the turns, its inductances, resistances and capacitances, its place in
// the node network and its attachment at the ports. Units as in
// lib_mrindela: mm, nH, nF, GHz, ohm and S.
#pragma once
#include "devices/corva/microstrip/lib_mrindela.h"

namespace corva::mrindela {

// The crossing count of the bridge leaving the inner end at in.Ab degrees
// (the corners of g filled by nodes).
int brgnr(const Inputs &in, const Geometry &g);
// The bridge's nodes: the point above the inner end, the crossings and the
// far end of the extension, and the crossing table (g->Nc set by brgnr);
// false after the message naming the instance for a route that cannot be
// laid (four segments at 90 degrees).
bool brgloc(const char *name, const Inputs &in, Geometry *g);

// ln(c + sqrt(c^2 - 1)) with c = 2h/d: a round wire of diameter d with its
// centre h above a ground plane has L' = 0.2 zowire nH/mm.
double zowire(double h, double d);
// The round wire's internal impedance per length (ohm/mm) at skin depth
// delta (mm): the DC resistance r / (sigma pi a^2) and internal
// inductance mu0 / 8 pi when the skin is deep, the surface impedance
// (1 + j) r / (sigma 2 pi a delta) when it is shallow.
void zintw(double sigma, double r, double Dw, double delta, double *R, double *X);
// The share of a crossing at gap a over strips of width c at pitch b that
// couples to the strip under it (2 K(A)/K'(A) a/b, A from the half-period
// map): c / b plus the fringe where the gap is narrow, towards 1 where it
// is wide.
double reducf(double a, double b, double c, int *status);
// The effective loss tangent of a strip between two dielectrics.
double twodiel(double w, double h, double t, double ea, double eb, double ta, double tb, double e);

// The bridge's inductances (nH): one piece between crossings Lx, the
// extension Le, the vertical connection at the inner end Lv and at the port
// end Lp.
struct BridgeL {
    double Lx = 0, Le = 0, Lv = 0, Lp = 0;
};
// The bridge at level Hb of width Wb and thickness Tb, or a wire of
// diameter Dw; 0, else 1 (a strip bridge or underpass that meets the
// spiral) or 2 (a wire bridge that does) after the message naming the
// instance.
int brgind(const char *name, const Inputs &in, double Hb, double Wb, double Tb, double Dw, BridgeL *L);

// The bridge's resistances and internal reactances (ohm) of the same four
// pieces at f GHz.
struct BridgeZ {
    double Rx = 0, Xx = 0, Re = 0, Xe = 0, Rv = 0, Xv = 0, Rp = 0, Xp = 0;
};
bool bintern(const char *name, const Inputs &in, double f, const BridgeL &L, BridgeZ *Z);
// The bridge's resistance at DC (ohm): its metal over the pieces between
// crossings, the extension and the two vertical connections.
double bridge_dc_resistance(const Inputs &in, int Nc);

// The bridge's capacitances (loss part, capacitance in nF): Cx to the
// spiral at one crossing, Cg of one crossing piece to ground and Ce of the
// extension to ground.
struct BridgeC {
    cplx Cx, Cg, Ce;
};
bool brgcap(const Inputs &in, BridgeC *C);
// The bridge's capacitances into the node matrix net->cckt (M x M).
void brgckt(const Inputs &in, const BridgeC &C, Network *net);
// The pieces' impedances and admittances at f GHz.
struct BridgePorts {
    cplx Ze, Zp; // the extension and the vertical connection at the port
};
bool brgzy(double f, const BridgeL &L, const BridgeZ &Z, BridgeY *y, BridgePorts *p);
// The bridge's nodes Ns + 2 .. M into the nodal matrix yn at w (Grad/s).
void brgload(const Network &net, double w, const BridgeY &y, Mat<cplx> *yn);
// The reduced two-port y with the extension Ze (its capacitance Ce at the
// port end) and the vertical connection Zp at the ports: the underpass
// below the spiral has Zp at port 1 and Ze at port 2; the bridge above it
// has both at port 2, Ze first. False after the message on a zero
// denominator.
bool elevated_spiral(double f, cplx Ce, const BridgePorts &p, cplx y[4]);
bool elevated_bridge(double f, cplx Ce, const BridgePorts &p, cplx y[4]);

} // namespace corva::mrindela
