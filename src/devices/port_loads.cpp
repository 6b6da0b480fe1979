// The Port in each analysis: a Norton equivalent, its admittance 1/Z between
// p+ and p- beside a source current from p- to p+.
#include <cmath>

#include "admin/load_context.h"
#include "analyses/freq_plan.h"
#include "devices/device_support.h"
#include "devices/netdevices.h"
#include "output/output.h"

using namespace devices;
using netdev::PortInstance;

namespace {

using cplx = std::complex<double>;

// The AC source: a power P into a matched load is the Norton current
// 2·sqrt(R)·sqrt(2P)/Z, so that half of it, sqrt(2P/R), flows in the load.
void refresh_ac_source(PortInstance *port)
{
    if (!(port->StaleFlags & 0x2))
        return;
    double R = port->Z.real();
    port->RootROverZ = port->Z.imag() != 0 ? std::sqrt(R) / port->Z : cplx(1 / std::sqrt(R));
    port->AcSourceCurrent = 2.0 * port->RootROverZ * port->Pac;
    port->StaleFlags &= ~0x2;
}

int InitializePorts(ModelKnot *first, int mode, int)
{
    if (mode == 1 || mode == 3)
        for_each_instance(first, [](InstKnot *instance) { refresh_ac_source(record_of<PortInstance>(instance)); });
    return 0;
}

// DC: only the resistance of Z; the open-circuit voltage Vdc drives it.
int DC_LoadPorts(ModelKnot *first, int load)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *m = device_current_scale();
    if (!x || !rhs || !m)
        return 0;
    double level = device_dc_source_level();
    for_each_instance(first, [&](InstKnot *instance) {
        PortInstance *port = record_of<PortInstance>(instance);
        int p = node_of(instance, 0), n = node_of(instance, 1);
        double R = port->Z.real();
        double I = (x[p] - x[n] - level * port->Vdc) / R;
        add_dc_current(rhs, m, p, n, I);
        if (load)
            load_template(port->Elements, 1 / R);
    });
    return 0;
}

int PWL_LoadPorts(ModelKnot *first) { return DC_LoadPorts(first, 1); }

int AC_LoadPorts(ModelKnot *first)
{
    ComplexPair *rhs = device_ac_rhs();
    for_each_instance(first, [&](InstKnot *instance) {
        PortInstance *port = record_of<PortInstance>(instance);
        // A modification since the last initialisation still takes effect.
        refresh_ac_source(port);
        cplx Y = port->Z.imag() != 0 ? 1.0 / port->Z : cplx(1 / port->Z.real());
        load_template_complex(port->Elements, Y.real(), Y.imag());
        if (!rhs)
            return;
        int p = node_of(instance, 0), n = node_of(instance, 1);
        if (p > 0) {
            rhs[p].re += port->AcSourceCurrent.real();
            rhs[p].im += port->AcSourceCurrent.imag();
        }
        if (n > 0) {
            rhs[n].re -= port->AcSourceCurrent.real();
            rhs[n].im -= port->AcSourceCurrent.imag();
        }
    });
    return 0;
}

} // namespace

// DC: a change of Vdc moves the Norton current by v/R. AC: the change is
// taken in dB of the source amplitude (the AC source scales by 10^(v/20)),
// so the Norton current moves by ln10/20·v times its value. Any other mode
// has no terms and is refused.
int PortSensitivity(InstKnot *instance, int id, const int *, int, int mode, const ip_pvalue *change)
{
    PortInstance *port = record_of<PortInstance>(instance);
    netdev::SensitivityTarget target(mode);
    if (!port || !target.valid)
        return kRefused;
    std::complex<double> v;
    if (!read_complex(change, &v))
        return 0;
    int p = node_of(instance, 0), n = node_of(instance, 1);
    double R = port->Z.real();
    cplx d;
    if (target.dc) {
        if (id != 1)
            return 0;
        d = v.real() / R;
    } else {
        cplx b = v * 2.0 * 2.302585093 / 20.0;
        d = port->Z.imag() != 0 ? b * std::sqrt(R) * port->Pac / port->Z : b * port->Pac / std::sqrt(R);
    }
    target.add(p, d);
    target.add(n, -d);
    return 0;
}

namespace {

// The port that a frequency-converting S-parameter analysis drives runs at the
// analysis frequency; under plain conversion a port with one Freq runs at it;
// every other port converts no frequency.
void PortFreqMap(InstKnot *instance, FreqPlan *plan)
{
    const PortInstance *port = record_of<PortInstance>(instance);
    int nodes[2] = {node_of(instance, 0), node_of(instance, 1)};
    int selected = load_context()->conversion_port;
    if (port && selected == -1 && port->SingleFreqGiven)
        ffpMapSource(nodes, 2, port->SingleOmega, plan);
    else if (port && selected == port->Num)
        ffpMapSource(nodes, 2, device_omega(), plan);
    else
        ffpMapNonConv(nodes, 2, plan);
}

RFS PortRFS = {PortFreqMap};

// Operating point: the current through the port's resistance, the power it
// takes and the voltage across it beyond Vdc.
const char *const PortDcopNames[] = {"Iport", "Power", "Vport"};

void dcopLoadPort(ModelKnot *, InstKnot *instance, int level, const double *x, double *values)
{
    if (level < 1 || level > 4)
        return;
    PortInstance *port = record_of<PortInstance>(instance);
    double Vd = x[node_of(instance, 0)] - x[node_of(instance, 1)] - port->Vdc;
    values[0] = Vd / port->Z.real();
    if (level >= 2)
        values[1] = values[0] * Vd;
    if (level >= 3)
        values[2] = Vd;
}

DcopDevDescriptor PortDcopDevDescriptor = {{3, 3, 2, 1}, PortDcopNames, dcopLoadPort};

} // namespace

namespace netdev {

CktDevDescriptor PortCktDevDescriptor = {
    .Initialize = InitializePorts,
    .DC_Load = DC_LoadPorts,
    .PWL_Load = PWL_LoadPorts,
    .AC_Load = AC_LoadPorts,
    .dI_dParam = netdev::dI_dParam_entry<PortSensitivity>,
    .FreqPlanTable = &PortRFS,
    .OpPointTable = &PortDcopDevDescriptor,
};

} // namespace netdev
