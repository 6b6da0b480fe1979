// Independent current source "I_Source": the value leaves the first node
// ("sink") and is delivered into the second ("source"); no unknown of its own.
#include <cmath>

#include "devices/netdevices.h"
#include "devices/source_tones.h"
#include "output/units.h"

using namespace devices;

namespace {

// The rows are not in id order. Code such as I_SourceSensitivity goes by the id in the first
// column, so a row may move but its id may not change.
ParamDef I_SourceInstParams[] = {
    {1, "Idc", 0, "DC current", 0x17, gAmperes, 0x4},
    {2, "Iac", 0, "AC current (Complex)", 0x7, gAmperes, 0x8},
    {5, "I", 0, "Large signal current at given harmonic", 0x3, gAmperes, 0x1c8},
    {4, "I_All", 0, "Large signal current at all harmonics", 0x7, nullptr, 0x8},
    {6, "I_USB", 0, "Small signal current at given upper sideband", 0x3, gAmperes, 0x1c8},
    {7, "I_LSB", 0, "Small signal current at given lower sideband", 0x3, gAmperes, 0x1c8},
    {3, "FundIndex", 0, "Single fundamental index for this source", 0x3, nullptr, 0x2},
    {8, "I_Noise", 0, "Noise current", 0x7, gAmperes, 0x4},
    {12, "I_Tran", 0, "Transient current", 0x7, gAmperes, 0x4},
    {10, "Freq", 0, "Actual n'th frequency value", 0x3, gHertz, 0x4},
    {9, "HarmList", 0, "Array of large signal harmonics", 0x3, gAmperes, 0x8},
};

// This order fixes the sign everywhere below: node 0 is the sink that loses current, node 1 the
// source that gains it.
const char *I_SourceTerminalNames[] = {"sink", "source"};

// Takes no matrix elements and no branch, as the current is known and goes to the right-hand side
// only.
int SetUpI_Sources(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        int s = node_of(instance, 0), o = node_of(instance, 1);
        if (gCircuit && gCircuit->RHS_SpectrumList) {
            // The −1 is a mark, not an address, so an entry must be compared with it before being
            // followed.
            gCircuit->RHS_SpectrumList[o] = reinterpret_cast<SpectralVector *>(-1);
            gCircuit->RHS_SpectrumList[s] = reinterpret_cast<SpectralVector *>(-1);
        }
        describe_topology(s, o, 4);
    });
    return 0;
}

// The load flag is left unnamed because there is no matrix part to switch on or off.
int DC_LoadI_Sources(ModelKnot *first, int)
{
    double *r = device_dc_rhs(), *m = device_current_scale();
    if (!r || !m)
        return 0;
    // One factor scales all the sources of the chain: at level 0.1 a 10 mA source adds 1 mA to its
    // source node and takes 1 mA from its sink.
    double level = device_dc_source_level();
    for_each_instance(first, [&](InstKnot *instance) {
        SourceInstance *src = record_of<SourceInstance>(instance);
        int s = node_of(instance, 0), o = node_of(instance, 1);
        double I = level * source_dc_load_value(src);
        // Unlike the two-port load, no row is skipped, so the arrays need an entry for each node
        // number, 0 included.
        r[o] += I;
        r[s] -= I;
        // The scale grows by |I| at both nodes. With both terminals on one node the residual
        // cancels, but the scale still gains 2·|I|.
        m[o] += std::fabs(I);
        m[s] += std::fabs(I);
    });
    return 0;
}

int PWL_LoadI_Sources(ModelKnot *first) { return DC_LoadI_Sources(first, 1); }

// Adds the complex Iac with the same signs as the DC load, but without the source level factor.
int AC_LoadI_Sources(ModelKnot *first)
{
    ComplexPair *r = device_ac_rhs();
    if (!r)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        SourceInstance *src = record_of<SourceInstance>(instance);
        int s = node_of(instance, 0), o = node_of(instance, 1);
        r[o].re += src->ac.real();
        r[o].im += src->ac.imag();
        r[s].re -= src->ac.real();
        r[s].im -= src->ac.imag();
    });
    return 0;
}

int I_SourceLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation,
                        int count)
{
    for_each_instance(first, [&](InstKnot *instance) {
        SourceInstance *src = record_of<SourceInstance>(instance);
        int s = node_of(instance, 0), o = node_of(instance, 1);
        // The noise current is squared to a power, so 2 pA enters as 4e-24. The lambda gives the
        // transfer from a current leaving s and entering o, the difference of the two entries.
        add_noise_pairs(transfer, correlation, count, src->noise * src->noise,
                        [s, o](const ComplexPair *z) { return entry(z, o) - entry(z, s); },
                        instance_path(instance), "I_Source");
    });
    return 0;
}

// dcopLoadIsource fills values in this order; the two must change together.
const char *const IsourceDcopNames[] = {"Is", "Power", "Vs"};

// The source's value (unscaled), the power it takes and its voltage sink − source.
void dcopLoadIsource(ModelKnot *, InstKnot *instance, int level, const double *x, double *values)
{
    if (level < 1 || level > 4)
        return;
    // With the sink at 0 V, the source at 5 V and 2 mA, Vs is −5 V and Power −10 mW: a negative
    // power means that the source delivers.
    double Vs = x[node_of(instance, 0)] - x[node_of(instance, 1)];
    values[0] = source_dc_load_value(record_of<SourceInstance>(instance));
    if (level >= 2)
        values[1] = Vs * values[0];
    if (level >= 3)
        values[2] = Vs;
}

// The counts fit dcopLoadIsource when read from level 4 down to level 1: 3, 3, 2 and 1 values.
DcopDevDescriptor IsourceDcopDevDescriptor = {{3, 3, 2, 1}, IsourceDcopNames, dcopLoadIsource};

// A change d of Idc (DC) or Iac (small-signal) is delivered into the source
// node and taken from the sink node.
int I_SourceSensitivity(InstKnot *instance, int id, const int *, int, int mode, const ip_pvalue *change)
{
    netdev::SensitivityTarget target(mode);
    if (!record_of<SourceInstance>(instance) || !target.valid)
        return 5;
    std::complex<double> d;
    // An unreadable change adds nothing and still returns 0; only a lacking record or an invalid
    // target returns 5.
    if (!read_complex(change, &d))
        return 0;
    // Idc matters only at DC and Iac only in small-signal modes. Any other pairing, such as Idc in
    // an AC run, has a zero derivative and succeeds without adding anything.
    if ((target.dc && id == 1) || (!target.dc && id == 2)) {
        if (target.dc)
            d = d.real();
        target.add(node_of(instance, 1), d);
        target.add(node_of(instance, 0), -d);
    }
    return 0;
}

// No PreSetUp entry is set, since there is no branch to reserve.
CktDevDescriptor CurrentSourceCktDevDescriptor = {
    .DC_Load = DC_LoadI_Sources,
    .PWL_Load = PWL_LoadI_Sources,
    .AC_Load = AC_LoadI_Sources,
    .dI_dParam = netdev::dI_dParam_entry<I_SourceSensitivity>,
    .LinearNoise = I_SourceLinearNoise,
    .OpPointTable = &IsourceDcopDevDescriptor,
};

} // namespace

DeviceDescriptor gCurrentSourceDescriptor = {
    "I_Source", "Independent Current Source", 11, I_SourceInstParams, 2, I_SourceTerminalNames, 0,
    nullptr, kClassSource, CreateSourceInstance, CreateGenericModel, DestroySourceInstance,
    DestroyGenericModel, SetUpI_Sources, ModifyDeviceParam, QueryDeviceParam, &CurrentSourceCktDevDescriptor, 0, 0, 0,
    0, 0, kDeviceMarker};
