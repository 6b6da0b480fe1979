// The sensitivity entry of a linear two-terminal kind: a change of one of its
// parameters changes its admittance between the terminals, and the current
// that change draws at the present solution goes to the right-hand side.
// Internal to the folder.
#pragma once
#include <complex>

#include "devices/device_support.h"
#include "devices/network/netdevices.h"

namespace devices {

// dI_dParam routine of a kind whose admittance between its terminals moves
// by Derivative(instance, record, id, omega) per unit change of parameter
// id (0 for a parameter that does not reach it; omega is 0 at DC): a change
// d adds the current d·dY·(V(p) − V(n)) leaving p and entering n. Hand it to
// netdev::dI_dParam_entry.
template <typename Record, auto Derivative>
int admittance_sensitivity(InstKnot *instance, int id, const int *, int, int mode, const ip_pvalue *change)
{
    netdev::SensitivityTarget target(mode);
    const Record *record = record_of<Record>(instance);
    if (!record || !target.valid)
        return kRefused;
    double d;
    if (!read_real(change, &d))
        return 0;
    const std::complex<double> dY = Derivative(instance, *record, id, target.dc ? 0.0 : device_omega());
    if (dY == 0.0)
        return 0;
    const int p = node_of(instance, 0), n = node_of(instance, 1);
    const std::complex<double> i = d * dY * (target.value(p) - target.value(n));
    target.add(p, -i);
    target.add(n, i);
    return 0;
}

} // namespace devices
