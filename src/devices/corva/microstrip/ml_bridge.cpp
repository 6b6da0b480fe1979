// The bridge or underpass of the elevated and bridged rectangular spirals.
// Its pieces are lines over the ground plane: a strip's inductance from its
// air capacitance (L' = mu0 eps0 / C'), a wire's from its image, each
// vertical connection a straight filament; the capacitance to the spiral
// at a crossing is that of a strip over the periodic strips of the turns,
// the share over one strip taken by conformal mapping.
#include "devices/corva/microstrip/ml_bridge.h"

#include <algorithm>
#include <cmath>

#include "ardent_objects/userdefs.h"
#include "devices/corva/lib_func.h"

namespace corva::mrindela {

namespace {

constexpr double kEps0 = 8.854e-6;   // nF/mm
constexpr double kSigmaCu = 58000.0; // S/mm
constexpr double kMu0 = 1.2566370614359172; // nH/mm
constexpr double kSqrt2 = 1.4142135623730951;

bool tiny(cplx z) { return std::fabs(z.real()) <= 1e-15 && std::fabs(z.imag()) <= 1e-15; }

// The length of one bridge piece between crossings: a pitch, or its
// diagonal at 45 degrees.
double piece_length(const Inputs &in) { return in.Ab == 45 ? kSqrt2 * in.P : in.P; }

// A capacitance or admittance v between nodes a and b.
void stamp(Mat<cplx> *yn, int a, int b, cplx v)
{
    (*yn)(a, a) += v;
    (*yn)(b, b) += v;
    (*yn)(a, b) -= v;
    (*yn)(b, a) -= v;
}

} // namespace

int brgnr(const Inputs &in, const Geometry &g)
{
    const int Ns = in.Ns;
    int Nc = in.Ab == 90 ? (Ns - 1) / 4 : Ns / 4;
    const std::vector<double> &U = g.U;
    // One crossing less where the bridge leaves the spiral before it
    // reaches the outermost segment.
    if (Ns % 4 == 0 && in.Ab == 0) {
        if (U[Ns + 1] < U[1])
            --Nc;
    } else if (Ns % 4 == 0 && in.Ab == 45) {
        if (U[1] > in.P / 4.0)
            --Nc;
    } else if ((Ns - 1) % 4 == 0 && U[Ns + 1] - U[1] < 1e-7)
        --Nc;
    return Nc;
}

bool brgloc(const char *name, const Inputs &in, Geometry *g)
{
    const int Ns = in.Ns, Nc = g->Nc, e = Ns + Nc + 3, Ab = in.Ab;
    if (Ns == 4 && Ab == 90) {
        PrintError(1, "\n<%s>: %s Ln and Ab incompatible\n", "brgloc", name);
        return false;
    }
    std::vector<double> &U = g->U, &V = g->V;
    U.resize(e + 1, 0.0);
    V.resize(e + 1, 0.0);
    g->nsb.assign(std::max(Nc, 0) + 1, 0);
    g->nbn.assign(std::max(Nc, 0) + 1, 0);
    U[Ns + 2] = U[Ns + 1];
    V[Ns + 2] = V[Ns + 1];
    // Without crossings the extension leaves from above the inner end.
    U[e] = U[Ns + 2];
    V[e] = V[Ns + 2];
    const double Be = in.Be;
    const bool ln = in.Ln > 1e-7;
    for (int c = 1; c <= Nc; ++c) {
        const int b = Ns + 2 + c, t = Ns - 4 * c + 1;
        // The crossing point, the extension's end and the crossed segment's
        // first node; Ab 0 or 45 with a last length given lays nothing (the
        // elements refuse it before).
        auto place = [&](double u, double v, int seg) {
            U[b] = u, V[b] = v;
            g->nsb[c] = seg;
            g->nbn[c] = b;
        };
        auto extend = [&](double u, double v) { U[e] = u, V[e] = v; };
        switch (Ns % 4) {
        case 3:
            if (Ab == 0 && !ln)
                place(U[t], V[Ns + 1], t), extend(U[b] - Be, V[Ns + 1]);
            else if (Ab == 45 && !ln)
                place(U[t], V[t], t), extend(U[b] - Be, V[b] + Be);
            else if (Ab == 90)
                place(U[Ns + 1], V[t], t - 1), extend(U[b], V[b] + Be);
            break;
        case 2:
            if (Ab == 0 && !ln)
                place(U[Ns + 1], V[t], t), extend(U[Ns + 1], V[t] + Be);
            else if (Ab == 45 && !ln)
                place(U[t], V[t], t), extend(U[b] + Be, V[b] + Be);
            else if (Ab == 90)
                place(U[t], V[Ns + 1], t - 1), extend(U[b] + Be, V[b]);
            break;
        case 1:
            if (Ab == 0 && !ln)
                place(U[t], V[Ns + 1], t), extend(U[b] + Be, V[Ns + 1]);
            else if (Ab == 45 && !ln)
                place(U[t], V[t], t), extend(U[b] + Be, V[b] - Be);
            else if (Ab == 90)
                place(U[Ns + 1], V[t], t - 1), extend(U[b], V[b] - Be);
            break;
        default:
            if (Ab == 0 && !ln)
                place(U[Ns + 1], V[t], t), extend(U[Ns + 1], V[b] - Be);
            else if (Ab == 45 && !ln && t == 1)
                place(0.0, 0.0, 1);
            else if (Ab == 45 && !ln)
                place(U[t], V[t], t), extend(U[b] - Be, V[b] - Be);
            else if (Ab == 90)
                place(U[t], V[Ns + 1], t - 1), extend(U[b] - Be, V[b]);
            break;
        }
    }
    return true;
}

double zowire(double h, double d)
{
    const double c = 2.0 * h / d;
    return std::log(c + std::sqrt((c - 1.0) * (c + 1.0)));
}

void zintw(double sigma, double r, double Dw, double delta, double *R, double *X)
{
    *R = *X = 0.0;
    if (r == 0.0)
        return;
    const double a = Dw / 2.0, q = a / (2.0 * delta), R0 = r / (a * a * sigma * kPi);
    *R = R0 * std::pow(1.0 + q * q * q * q, 0.25);
    // R0 q^2 is the reactance of the internal inductance mu0 / 8 pi of a
    // deep skin and R0 q that of a shallow one; R0 q alone would make the
    // internal inductance grow as 1 / sqrt(f) at low frequency.
    *X = R0 * q * q / std::sqrt(1.0 + q * q);
}

double reducf(double a, double b, double c, int *status)
{
    // The map of one half-period (half a strip and half a gap, bounded by
    // the symmetry planes) onto a parallel plate: modulus from 2a / b, as
    // the periodic strips' own capacitances take it. From the full period
    // (a / b) the share would tend to 2 where the gap is wide, twice the
    // whole line's capacitance, and the unshielded rest 1 - share would be
    // negative.
    double A, B;
    skquad(2.0 * a / b, c / b, &A, &B, status);
    return 2.0 * dkokpb(A, status) * a / b;
}

double twodiel(double w, double h, double t, double ea, double eb, double ta, double tb, double e)
{
    const double u = w / h;
    double F = 1.0 / std::sqrt(1.0 + 12.0 / u);
    if (u < 1.0)
        F += 0.04 * (1.0 - u) * (1.0 - u);
    const double r = ea * ta, s = eb * tb;
    return ((r + s) + (r - s) * (F - 2.0 * (t / h) / (4.6 * std::sqrt(u)))) / (2.0 * e);
}

int brgind(const char *name, const Inputs &in, double Hb, double Wb, double Tb, double Dw, BridgeL *L)
{
    const double P = in.P, Be = in.Be, Hs = in.Hs, Ts = in.Ts, W = in.W;
    double B = 0.0, C = 0.0;
    if (Dw > 1e-7) {
        const double per = 0.2 * zowire(Hb, Dw);
        L->Lx = per * P;
        L->Le = per * Be;
        if (Dw / 2.0 + Ts >= Hb - Hs) {
            PrintError(1, "\n<%s>: %s  WIRE BRIDGE REQUIRES (Hb - Hi) > (Ti + Dw/2)\n", "brgind", name);
            return 2;
        }
        L->Lp = rdin(Dw, Hb - Hs);
        if (in.Ab == 90) {
            B = -0.1 * (2.0 * Hb - Dw);
            C = -0.1 * (2.0 * Hs + Ts - dia(W, Ts));
        }
    } else {
        double eeff, Cn;
        zoee(Wb, Hb, Tb, 1.0, &eeff, &Cn);
        const double per = kMu0 / Cn;
        L->Lx = per * P;
        L->Le = per * Be;
        if (in.Ab == 90) {
            B = -0.1 * (2.0 * Hb + Tb - dia(Wb, Tb));
            C = -0.1 * (2.0 * Hs + Ts - dia(W, Ts));
        }
        if (Ts < Hb - Hs)
            L->Lp = rdin(dia(Wb, Tb), Hb - Hs);
        else if (Tb < Hs - Hb)
            L->Lp = rdin(dia(W, Ts), Hs - Hb);
        else {
            PrintError(1, "\n<%s>: %s  INDUCTOR/BRIDGE SPACING INCORRECTLY SPECIFIED\n", "brgind", name);
            return 1;
        }
    }
    L->Lv = C + L->Lp + B;
    if (in.Ab == 45)
        L->Lx *= kSqrt2;
    return 0;
}

bool bintern(const char *name, const Inputs &in, double f, const BridgeL &L, BridgeZ *Z)
{
    const bool wire = in.Dw > 1e-7;
    // The incremental-inductance rule: the inductance gained when every
    // surface recedes by dn gives the internal impedance.
    const double dn = 0.01 * in.Tb;
    BridgeL s;
    const int status = wire ? brgind(name, in, in.Hb, 0.0, 0.0, 0.99 * in.Dw, &s)
                            : brgind(name, in, in.Hb + dn, in.Wb - 2.0 * dn, in.Tb - 2.0 * dn, 0.0, &s);
    if (status)
        return false;
    const double delta = 0.00209 * std::sqrt(in.rb / f), hv = std::fabs(in.Hb - in.Hs), lx = piece_length(in);
    double R, X;
    if (wire) {
        zintw(kSigmaCu, in.rb, in.Dw, delta, &R, &X);
        Z->Rx = R * lx, Z->Xx = X * lx;
        Z->Re = R * in.Be, Z->Xe = X * in.Be;
        Z->Rv = Z->Rp = R * hv;
        Z->Xv = Z->Xp = X * hv;
        return true;
    }
    auto strip = [&](double gained, double length, double *Rp, double *Xp) {
        if (!zints(kSigmaCu, in.rb, delta, in.Wb, in.Tb, gained / dn / length, &R, &X))
            return false;
        *Rp = R * length, *Xp = X * length;
        return true;
    };
    if (in.Be > 1e-7) {
        if (!strip(s.Le - L.Le, in.Be, &Z->Re, &Z->Xe))
            return false;
    } else
        Z->Re = 1e-6 * in.Be, Z->Xe = 0.0;
    return strip(s.Lx - L.Lx, lx, &Z->Rx, &Z->Xx) && strip(s.Lv - L.Lv, hv, &Z->Rv, &Z->Xv) &&
           strip(s.Lp - L.Lp, hv, &Z->Rp, &Z->Xp);
}

double bridge_dc_resistance(const Inputs &in, int Nc)
{
    const double length = std::max(Nc, 0) * piece_length(in) + in.Be + 2.0 * std::fabs(in.Hb - in.Hs);
    const double area = in.Dw > 1e-7 ? kPi * in.Dw * in.Dw / 4.0 : in.Wb * in.Tb;
    return in.rb * length / (kSigmaCu * area);
}

bool brgcap(const Inputs &in, BridgeC *C)
{
    const double Hb = in.Hb, Hs = in.Hs, P = in.P, W = in.W, Tb = in.Tb, D = Hb - Hs;
    const double Er1 = in.Er1, Er2 = in.Er2, Td1 = in.Td1, Td2 = in.Td2;
    int status = 0;
    if (D > in.Ts) {
        // The bridge above the spiral: a line over the turns, of which the
        // share over the crossed strip couples to it.
        const double r = reducf(D, P, W, &status);
        cplx per;
        if (in.Dw > 1e-7)
            per = {0.0, kTwoPi / zowire(D, in.Dw)};
        else {
            double e, Cn;
            zoee(in.Wb, D, Tb, Er2, &e, &Cn);
            const double q = Er2 - 1.0 > 1e-7 ? (1.0 - 1.0 / e) * Td2 / (1.0 - 1.0 / Er2) : 0.0;
            per = Cn * e * cplx(q, 1.0);
        }
        C->Cx = per * r;
        // To ground through the gaps between the turns: the share of the
        // field from the spiral's level down that the strips do not take.
        const double Q = 1.0 - reducf(Hs, P, W, &status);
        const bool two = D > 1e-7 && std::fabs(Er1 - Er2) > 1e-7;
        const cplx g = algo3(two, D, in.Dw > 1e-7 ? 2.0 * in.Dw : in.Wb, Hb, Tb, in, &status);
        C->Cg = Q * g;
        C->Ce = g;
    } else {
        // The underpass below the spiral, in the lower layer's metal.
        if (Hs - Hb <= Tb) {
            PrintError(2, "%s: Arithmetic error occured.\n", "brgcap");
            return false;
        }
        const double r = reducf(Hs - Hb, P, W, &status), Dg = Hs - Hb - Tb;
        double eu, nu, eg, ng, ex, nx;
        zoee(in.Wb, Dg, Tb, Er2 / Er1, &eu, &nu);
        C->Cx = Er1 * eu * nu * r * cplx(twodiel(in.Wb, Dg, Tb, Er2, Er1, Td2, Td1, Er1 * eu), 1.0);
        zoee(in.Wb, Hb, Tb, Er1 / Er2, &eg, &ng);
        C->Cg = Er2 * eg * ng * cplx(twodiel(in.Wb, Hb, Tb, Er1, Er2, Td1, Td2, Er2 * eg), 1.0);
        zoee(in.Wb, Hb, Tb, Er1, &ex, &nx);
        const double fl = Er1 - 1.0 > 1e-7 ? (1.0 - 1.0 / ex) / (1.0 - 1.0 / Er1) : 1.0;
        C->Ce = ex * nx * cplx(Td1 * fl, 1.0);
    }
    const double across = in.Ab == 45 ? kSqrt2 : 1.0;
    C->Cx *= kEps0 * P * across;
    C->Cg *= kEps0 * P * across;
    C->Ce *= kEps0 * in.Be;
    return status == 0;
}

void brgckt(const Inputs &in, const BridgeC &C, Network *net)
{
    const Geometry &g = net->geo;
    const int Ns = g.Ns, Nc = g.Nc, M = g.nodes();
    const std::vector<double> &U = g.U, &V = g.V;
    Mat<cplx> &c = net->cckt;
    auto set = [&](int a, int b, cplx v) { c(a, b) = c(b, a) = v; };
    set(Ns + 1, Ns + 2, C.Cx / 2.0);
    for (int k = 1; k <= Nc; ++k) {
        const int b = g.nbn[k], s = g.nsb[k];
        if (in.Ab == 45 && k == Nc && Ns % 4 == 0 && U[1] < -in.P / 4.0) {
            // The last crossing lies on the outermost segment.
            const double d1 = U[M] - U[1], d2 = U[2] - U[M];
            set(1, M, C.Cx * d2 / g.El[1]);
            set(2, M, C.Cx * d1 / g.El[1]);
        } else if (in.Ab == 45) {
            // A crossing at a corner couples to that corner.
            set(s, b, C.Cx);
        } else {
            // Shared between the crossed segment's ends, the nearer end
            // taking more; the shares add up to Cx.
            const std::vector<double> &X = s % 2 ? U : V;
            const double d1 = std::fabs(X[b] - X[s]), d2 = std::fabs(X[s + 1] - X[b]), sum = d1 + d2;
            const double w2 = sum > 0.0 ? d2 / sum : 0.5;
            set(s, b, C.Cx * w2);
            set(s + 1, b, C.Cx * (1.0 - w2));
        }
        c(b, b) = C.Cg;
    }
}

bool brgzy(double f, const BridgeL &L, const BridgeZ &Z, BridgeY *y, BridgePorts *p)
{
    const double w = kTwoPi * f;
    bool ok = true;
    auto admittance = [&](cplx z, const char *label) {
        if (z == cplx(0.0))
            z = 1e-12;
        if (tiny(z)) {
            PrintError(1, "\n<%s>: Divide-by-zero", "brgzy");
            PrintError(1, "\n %s = (%13.6e, %13.6e)\n", label, z.real(), z.imag());
            ok = false;
            return cplx(0.0);
        }
        return 1.0 / z;
    };
    p->Ze = cplx(Z.Re, w * L.Le + Z.Xe);
    y->Yx = admittance(cplx(Z.Rx, w * L.Lx + Z.Xx), "yelp");
    y->Yv = admittance(cplx(Z.Rv, w * L.Lv + Z.Xv), "yeli");
    p->Zp = cplx(Z.Rp, w * L.Lp + Z.Xp);
    if (!ok)
        PrintError(2, "%s: Arithmetic error occured.", "brgzy");
    return ok;
}

void brgload(const Network &net, double w, const BridgeY &y, Mat<cplx> *yn)
{
    const int Ns = net.geo.Ns, M = net.geo.nodes();
    // The bridge nodes' capacitances, each between two nodes stamped on
    // both (a capacitance left off one diagonal would stand for a negative
    // one to ground there).
    for (int k = Ns + 2; k <= M; ++k)
        for (int l = 1; l <= k; ++l) {
            const cplx v = w * net.cckt(k, l);
            if (v == cplx(0.0))
                continue;
            if (l == k)
                (*yn)(k, k) += v;
            else
                stamp(yn, k, l, v);
        }
    // The vertical connection from the inner end, then the chain of pieces
    // from crossing to crossing.
    stamp(yn, Ns + 1, Ns + 2, y.Yv);
    for (int i = Ns + 2; i < M; ++i)
        stamp(yn, i, i + 1, y.Yx);
}

bool elevated_spiral(double f, cplx Ce, const BridgePorts &p, cplx y[4])
{
    const cplx det = y[0] * y[3] - y[1] * y[2];
    const cplx d = 1.0 + p.Zp * (y[0] + p.Ze * det) + p.Ze * y[3];
    if (tiny(d)) {
        PrintError(1, "\n<%s>: Divide-by-zero\n", "elevated_spiral");
        return false;
    }
    const cplx y11 = (y[0] + p.Ze * det) / d, y22 = (y[3] + p.Zp * det) / d;
    y[0] = y11;
    y[1] /= d;
    y[2] /= d;
    y[3] = y22 + kTwoPi * f * Ce;
    return true;
}

bool elevated_bridge(double f, cplx Ce, const BridgePorts &p, cplx y[4])
{
    // A series impedance z at port 2 of y.
    auto series2 = [f](cplx z, cplx y2[4]) {
        const cplx det = y2[0] * y2[3] - y2[1] * y2[2], d = 1.0 + z * y2[3];
        if (tiny(d)) {
            PrintError(1, "\n<%s>: f[GHz] = %lf, Divide-by-zero", "elevated_bridge", f);
            PrintError(1, "\n dn = (%13.6e, %13.6e)\n", d.real(), d.imag());
            return false;
        }
        y2[0] = (y2[0] + z * det) / d;
        y2[1] /= d;
        y2[2] /= d;
        y2[3] /= d;
        return true;
    };
    if (!series2(p.Ze, y))
        return false;
    y[3] += kTwoPi * f * Ce;
    return series2(p.Zp, y);
}

} // namespace corva::mrindela
