// The KV_MOS1 kind (kvmos1.cpp): an empirical three-terminal MOS transistor
// with a DC and a high-frequency parameter set joined by a dispersion
// branch, gate charges on two internal nodes and a drain-source body diode.
// Internal to the devices library.
#pragma once

struct DeviceDescriptor;
extern DeviceDescriptor gKVMOS1_Descriptor;

namespace devices::kvmos1 {

// The channel, dispersion and body-diode values at one bias (what bits: 1
// currents, 2 conductances, 4 charges, 8 capacitances).
struct Point {
    double Ids = 0, Idb = 0, Qgc = 0, Qgy = 0, Qds = 0;
    double gds = 0, gm = 0, gmr = 0;
    double dIdb_dVgs = 0, dIdb_dVgd = 0, dIdb_dVds = 0;
    double Cgc = 0, Cgy = 0, Cgcgy = 0, Cgygc = 0, Cds = 0;
};

// One parameter set of the channel function.
struct ChannelSet {
    double Gmmax, Vbreak, Delt, Vgo, Vsatm, Vgm, Lambda;
};

// The channel current I of one set at gate drive Vg and drain voltage
// Vd >= 0, with gd = dI/dVd and gg = dI/dVg.
void channel_current(double Vg, double Vd, double Vto, double Gamma, const ChannelSet &s, double *I, double *gd,
                     double *gg);

} // namespace devices::kvmos1
