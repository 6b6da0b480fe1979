// What the foundry elements share: the tolerant comparison of listed values,
// the process microstrip's permittivity and impedance, the via inductance,
// the range check of the set and the process heights. Internal to the
// folder.
#pragma once
#include "devices/distributed/distributed.h"
#include "devices/distributed/line_math.h"

namespace distributed {

// x within 1e-14 of v, relative (absolute about 0).
bool tqmeq(double x, double v);
// Effective permittivity and impedance of a zero-thickness microstrip of
// width-to-height ratio u (Hammerstad and Jensen).
double tqmser(double u, double er);
double tqmsz0(double u, double eeff);
// The inductance of a via of width W and length L (metres).
double tq_via_inductance(double W, double L);
// The warning `text' when x lies outside [lo, hi] widened by 1e-14.
void tq_range(double x, double lo, double hi, const char *text);
// The same as a range row of value `quantity' taken times `scale' (metres
// as micrometres).
constexpr RangeRow tq_range_row(int quantity, double lo, double hi, const char *text, double scale = 1)
{
    return {.quantity = quantity,
            .low = bound(RangeTest::Below, lo, text),
            .high = bound(RangeTest::Above, hi, text),
            .scale = scale};
}
// The process height H (metres) as 0, 1, 2 for 4, 7, 25 mil; -1 for another.
int tq_height_index(double H);

// (a0 + a1 z + a2 z^2 + a3 z^3) / (b0 + b1 z + b2 z^2 + b3 z^3), the form of
// the process's fitted element values.
double tq_cubic_ratio(const double *a, const double *b, double z);
// The thick-strip microstrip of width W and metal t on H of the process
// substrate: its corrected width ratio, effective permittivity and impedance.
struct ThickStrip {
    double ur, eeff, z0;
};
ThickStrip tq_thick_strip(double W, double H, double t);
// The two-port of a uniform line of per-metre series impedance zs and shunt
// admittance ys over length (impedance scale z0 for the guard that keeps a
// line of no length finite).
void tq_line(cplx zs, cplx ys, double length, double z0, cplx *Y);
// The process FET's small-signal circuit: gm (with its delay) across the
// gate branch Ri + (Cgs with Ggs across), Cgd, Rds with Cds, and the feed
// impedances of gate, drain and source. Writes the 3 x 3 Y (td, tg, ts)
// with the inner nodes eliminated; false when the circuit is singular.
struct FetCircuit {
    cplx gm;
    double Ri, Cgs, Ggs, Cgd, Rds, Cds;
    cplx zg, zd, zs;
};
bool tq_fet_network(const FetCircuit &circuit, double w, cplx *Y);

} // namespace distributed
