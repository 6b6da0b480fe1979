// The symmetric coupled microstrip pair: Kirschning-Jansen static even- and
// odd-mode permittivities and impedances with the Hammerstad-Jensen
// thickness correction (open or under a cover), the incremental-inductance
// derivatives of the air-filled mode impedances, the modes' dispersion and
// their conductor attenuation. Widths u = W/H, gap g = S/H, thickness
// t = T/H; fn = f * H * 1e-6 in GHz mm. Pure functions.
#pragma once

namespace corva {

// The Q-functions with their partial derivatives in u and g.
struct CoupledQ {
    double q4, q10, dq4_du, dq4_dg, dq10_du, dq10_dg;
};
CoupledQ kjq4q10_d(double u, double g);

// The thickness-corrected mode widths and their derivatives.
struct ModeWidths {
    double delta_ur, ue, uo;
    double dus_du, ddur_dt, due_du, due_dg, due_dt, duo_du, duo_dg, duo_dt;
};
ModeWidths eff_wt(double er, double u, double g, double t);

// The static pair.
struct CoupledStatics {
    double u_s, ue, uo, eps_e, eps_o, ze, zo, dze, dzo;
};
// cover 1 takes the covered form when the cover is within 100 H. 1, or 0
// when the covered narrow-strip correction has no value (the cover too
// close for it).
int mclzedc(int cover, double u, double g, double t, double er, double h, double hu, CoupledStatics *out);

// Dispersion.
void mclepsf(double ue, double uo, double g, double eps_e0, double eps_o0, double er, double h, double f,
             double *eps_e, double *eps_o);
// The even-mode impedance factor; *ok false when its base is not positive
// (the factor is then not defined).
double mclzef(double u, double g, double e0, double e_f, double er, double h, double f, bool *ok);
void mclzof(double uo, double g, double eps_o0, double eps_of, double f, double er, double h, double *fz, double *fo);

// Conductor attenuation of both modes (Np/m).
void mclalphc(double dze, double dzo, double ze, double zo, double h, double rho, double rough, double w,
              double *alpha_e, double *alpha_o);

} // namespace corva
