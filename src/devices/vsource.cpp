// Independent voltage source "V_Source": a branch equation V(p) - V(n) = value
// whose unknown is the source current, entering at p.
#include <cmath>

#include "devices/netdevices.h"
#include "devices/source_tones.h"
#include "output/units.h"

using namespace devices;

namespace {

// The first number of a row is the parameter's id, not its position: V_SourceSensitivity tests ids
// 1 and 2 for Vdc and Vac. The number of rows, 12, is repeated by hand in
// gVoltageSourceDescriptor, so adding or removing a row means changing it there too.
ParamDef V_SourceInstParams[] = {
    {1, "Vdc", 0, "DC voltage", 0x37, gVolts, 0x4},
    {2, "Vac", 0, "AC voltage", 0x27, gVolts, 0x8},
    {5, "V", 0, "Large signal voltage at a given harmonic", 0x7, gVolts, 0x1c8},
    {4, "V_All", 0, "Large signal voltage at all harmonics", 0x7, nullptr, 0x8},
    {6, "V_USB", 0, "Small signal voltage at a given upper sideband", 0x3, gVolts, 0x1c8},
    {7, "V_LSB", 0, "Small signal voltage at a given lower sideband", 0x3, gVolts, 0x1c8},
    {3, "FundIndex", 0, "Single fundamental index for this source", 0x3, nullptr, 0x2},
    {8, "V_Noise", 0, "Noise Voltage", 0x7, gVolts, 0x4},
    {12, "V_Tran", 0, "Transient voltage", 0x7, gVolts, 0x4},
    {9, "HarmList", 0, "Array of large signal harmonics", 0x3, gVolts, 0x8},
    {10, "Freq", 0, "Actual n'th frequency value", 0x3, gHertz, 0x4},
    {14, "SaveCurrent", 0, "Send source current to rawfile", 0x5, nullptr, 0x1},
};

const char *V_SourceTerminalNames[] = {"p", "n"};

// Has to run before SetUpV_Sources, which passes the branch number reserved here to bind_branch.
int PreSetUpV_Sources(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        record_of<SourceInstance>(instance)->branch = reserve_branch();
    });
    return 0;
}

int SetUpV_Sources(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    for_each_instance(first, [](InstKnot *instance) {
        SourceInstance *s = record_of<SourceInstance>(instance);
        int p = node_of(instance, 0), n = node_of(instance, 1);
        // Indexed by the reserved branch number, so this must stay ahead of the bind_branch line,
        // which overwrites s->branch.
        if (gCircuit->BranchFlags)
            gCircuit->BranchFlags[s->branch] = s->save_current;
        s->branch = bind_branch(s->branch, instance_path(instance));
        // Obtains the four elements of the branch: +1 and -1 in its column at rows p and n (the
        // current in Kirchhoff's law), and +1 and -1 in its row at columns p and n (the voltage
        // equation). The loads then only add 1.0 through the template.
        spGetOnes(gCircuit->Matrix, p, n, s->branch, &s->matrix);
        if (double *rhs = device_dc_rhs())
            rhs[s->branch] = s->dc;
        describe_topology(p, n, 3);
    });
    return 0;
}

int DC_LoadV_Sources(ModelKnot *first, int load_matrix)
{
    // Without all three vectors nothing is stamped, not even the matrix, and the load still
    // returns 0.
    double *x = device_dc_solution(), *r = device_dc_rhs(), *m = device_current_scale();
    if (!x || !r || !m)
        return 0;
    double level = device_dc_source_level();
    for_each_instance(first, [&](InstKnot *instance) {
        SourceInstance *s = record_of<SourceInstance>(instance);
        int p = node_of(instance, 0), n = node_of(instance, 1), b = s->branch;
        double I = x[b];
        add_dc_current(r, m, p, n, I);
        // What the branch equation still lacks, zero once V(p) - V(n) equals the scaled source
        // value. With level 0.5, a value of 10, x[p] = 4 and x[n] = 0 it adds 5 - 4 = 1.
        r[b] += level * source_dc_load_value(s) - x[p] + x[n];
        // Sums magnitudes, so the scale stays large where the voltages cancel: 1000 and 999 give
        // 1999, not 1.
        m[b] += std::fabs(x[p]) + std::fabs(x[n]);
        if (load_matrix)
            load_template(s->matrix, 1.0);
    });
    return 0;
}

int PWL_LoadV_Sources(ModelKnot *first) { return DC_LoadV_Sources(first, 1); }

int AC_LoadV_Sources(ModelKnot *first)
{
    ComplexPair *r = device_ac_rhs();
    for_each_instance(first, [&](InstKnot *instance) {
        SourceInstance *s = record_of<SourceInstance>(instance);
        load_template(s->matrix, 1.0);
        if (r) {
            // Assigned rather than added, since the branch row belongs to this source alone.
            r[s->branch].re = s->ac.real();
            r[s->branch].im = s->ac.imag();
        }
    });
    return 0;
}

int V_SourceLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation,
                        int count)
{
    for_each_instance(first, [&](InstKnot *instance) {
        SourceInstance *s = record_of<SourceInstance>(instance);
        int b = s->branch;
        // The noise voltage is in series with the source, so its transfer is read at the branch
        // row; the squared value is its power, 2e-9 giving 4e-18.
        add_noise_pairs(transfer, correlation, count, s->noise * s->noise,
                        [b](const ComplexPair *z) { return entry(z, b); }, instance_path(instance),
                        "V_Source");
    });
    return 0;
}

const char *const VsourceDcopNames[] = {"Is", "Power", "Vs"};

// Level 1 gives the current, 2 adds the power, 3 and 4 add the voltage; other levels leave values
// untouched. Power uses the source's own value, not the node voltages, and is positive when the
// source absorbs it, because the current enters at p.
void dcopLoadVsource(ModelKnot *, InstKnot *instance, int level, const double *x, double *values)
{
    SourceInstance *s = record_of<SourceInstance>(instance);
    if (level < 1 || level > 4)
        return;
    double value = source_dc_load_value(s);
    values[0] = x[s->branch];
    if (level >= 2)
        values[1] = value * values[0];
    if (level >= 3)
        values[2] = value;
}

DcopDevDescriptor VsourceDcopDevDescriptor = {{3, 3, 2, 1}, VsourceDcopNames, dcopLoadVsource};

// The source value sits in its branch row: a change d of Vdc (DC) or of Vac
// (small-signal) adds d there.
int V_SourceSensitivity(InstKnot *instance, int id, const int *, int, int mode, const ip_pvalue *change)
{
    netdev::SensitivityTarget target(mode);
    SourceInstance *s = record_of<SourceInstance>(instance);
    if (!s || !target.valid)
        return 5;
    std::complex<double> d;
    if (!read_complex(change, &d))
        return 0;
    // Other parameters, or Vdc outside DC and Vac at DC, contribute nothing and still return 0.
    if ((target.dc && id == 1) || (!target.dc && id == 2))
        target.add(s->branch, target.dc ? std::complex<double>(d.real()) : d);
    return 0;
}

CktDevDescriptor V_SourceCktDevDescriptor = {
    .PreSetUp = PreSetUpV_Sources,
    .DC_Load = DC_LoadV_Sources,
    .PWL_Load = PWL_LoadV_Sources,
    .AC_Load = AC_LoadV_Sources,
    .dI_dParam = netdev::dI_dParam_entry<V_SourceSensitivity>,
    .LinearNoise = V_SourceLinearNoise,
    .OpPointTable = &VsourceDcopDevDescriptor,
};

} // namespace

DeviceDescriptor gVoltageSourceDescriptor = {
    "V_Source", "Independent Voltage Source", 12, V_SourceInstParams, 2, V_SourceTerminalNames, 0,
    nullptr, kClassSource, CreateSourceInstance, CreateGenericModel, DestroySourceInstance,
    DestroyGenericModel, SetUpV_Sources, ModifyDeviceParam, QueryDeviceParam, &V_SourceCktDevDescriptor, 0, 0, 0, 0, 0,
    kDeviceMarker};
