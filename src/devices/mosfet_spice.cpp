// The MOSFET's SPICE-level drain-current kernels, each in the kernel frame
// (Vds >= 0): level 1, the Shichman-Hodges square law with body effect and
// channel-length modulation.
#include <algorithm>
#include <cmath>

#include "devices/mosfet.h"

namespace mosfet {

MosKernel level1_kernel(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m)
{
    const MosTempData *t = j->TempRec;
    const double root_phi = std::sqrt(t->PhiT);
    // Above zero bulk bias the square root is continued by its tangent,
    // never below zero.
    double s, ds;
    if (Vbs > 0.0) {
        s = std::max(root_phi - Vbs / (2.0 * root_phi), 0.0);
        ds = -1.0 / (2.0 * root_phi);
    } else {
        s = std::sqrt(t->PhiT - Vbs);
        ds = -0.5 / s;
    }
    MosKernel c;
    c.Von = s * m->Gamma + m->TypeSign * t->VbiT;
    const double vgst = Vgs - c.Von;
    c.Vdsat = std::max(vgst, 0.0);
    c.dVon_dVbs = m->Gamma * ds;
    c.dVdsat_dVbs = -c.dVon_dVbs;
    c.dVdsat_dVgs = 1.0;
    const double arg = s > 0.0 ? m->Gamma / (2.0 * s) : 0.0;
    if (vgst <= 0.0)
        return c;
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
    return c;
}

} // namespace mosfet
