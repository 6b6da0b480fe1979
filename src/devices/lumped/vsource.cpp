// Independent voltage source "V_Source": a branch equation V(p) - V(n) = value
// whose unknown is the source current, entering at p.
#include <cmath>
#include <vector>

#include "admin/load_context.h"
#include "devices/freq_plan.h"
#include "devices/kind_registry.h"
#include "devices/spectral_support.h"
#include "sparse/block_loads.h"
#include "devices/fm_noise.h"
#include "devices/network/netdevices.h"
#include "devices/sideband_noise.h"
#include "devices/source_tones.h"
#include "utils/units.h"
#include "devices/source_support.h"
#include "tran/tran.h"

using namespace devices;

namespace {

// The id in the first column, not the row position, identifies a parameter: V_SourceSensitivity
// tests for 1 and 2, the two rows marked differentiable. SaveCurrent carries no modifiable flag;
// SetUpV_Sources copies it into the branch flags. Adding or removing a row means changing
// instanceParamCount, now 12, in gVoltageSourceDescriptor.
ParamDef V_SourceInstParams[] = {
    {1, "Vdc", 0, "DC voltage",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable, gVolts, kTypeReal},
    {2, "Vac", 0, "AC voltage",
     kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable, gVolts, kTypeComplex},
    {5, "V", 0, "Large signal voltage at a given harmonic",
     kParamSettable | kParamModifiable | kParamReadable,
     gVolts, kTypeComplex | kTypeOneIndex | kTypeTwoIndices | kTypeThreeIndices},
    {4, "V_All", 0, "Large signal voltage at all harmonics",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeComplex},
    {6, "V_USB", 0, "Small signal voltage at a given upper sideband",
     kParamSettable | kParamModifiable, gVolts, kTypeComplex | kTypeOneIndex | kTypeTwoIndices | kTypeThreeIndices},
    {7, "V_LSB", 0, "Small signal voltage at a given lower sideband",
     kParamSettable | kParamModifiable, gVolts, kTypeComplex | kTypeOneIndex | kTypeTwoIndices | kTypeThreeIndices},
    {3, "FundIndex", 0, "Single fundamental index for this source",
     kParamSettable | kParamModifiable, nullptr, kTypeInteger},
    {8, "V_Noise", 0, "Noise Voltage", kParamSettable | kParamModifiable | kParamReadable, gVolts, kTypeReal},
    {12, "V_Tran", 0, "Transient voltage", kParamSettable | kParamModifiable | kParamReadable, gVolts, kTypeReal},
    {9, "HarmList", 0, "Array of large signal harmonics", kParamSettable | kParamModifiable, gVolts, kTypeComplex},
    {10, "Freq", 0, "Actual n'th frequency value", kParamSettable | kParamModifiable, gHertz, kTypeReal},
    {14, "SaveCurrent", 0, "Send source current to rawfile", kParamSettable | kParamReadable, nullptr, kTypeBoolean},
};

const char *V_SourceTerminalNames[] = {"p", "n"};

// Reserves one branch unknown per source and parks its number in the record. It has to run before
// SetUpV_Sources, which reads that number to set the save flag and to bind the branch.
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
        // BranchFlags is indexed by the reserved number, so this comes before s->branch is
        // replaced by the result of bind_branch.
        if (gCircuit->BranchFlags)
            gCircuit->BranchFlags[s->branch] = s->save_current;
        s->branch = bind_branch(s->branch, instance_path(instance));
        // Takes the matrix elements that hold +1 and -1: p and n in the branch row give V(p) -
        // V(n), and the branch column carries the current into the two node equations. This needs
        // the bound branch number. AC_LoadV_Sources later writes through the same s->matrix.
        spGetOnes(gCircuit->Matrix, p, n, s->branch, &s->matrix);
        if (double *rhs = device_dc_rhs())
            rhs[s->branch] = s->dc;
        describe_topology(p, n, 3);
    });
    return 0;
}

// The DC, transient and spectral loads share voltage_source_rows and differ in the function that
// supplies the value, here source_dc_value.
constexpr auto DC_LoadV_Sources = dc_load_sources<SourceInstance, voltage_source_rows, source_dc_value>;

int PWL_LoadV_Sources(ModelKnot *first) { return DC_LoadV_Sources(first, 1); }

TranDescriptor V_SourceTranDescriptor = {
    .Init = tran2_init_sources,
    .TimepointSetUp = tran2_timepointsetup_sources,
    .Load = tran_load_sources<SourceInstance, voltage_source_rows, source_time_value>,
};

int AC_LoadV_Sources(ModelKnot *first)
{
    ComplexPair *r = device_ac_rhs();
    for_each_instance(first, [&](InstKnot *instance) {
        SourceInstance *s = record_of<SourceInstance>(instance);
        // The ones are loaded even when there is no right-hand side. A source with zero ac still
        // imposes V(p) - V(n) = 0, so it acts as a short in small-signal analysis instead of
        // dropping out.
        load_template(s->matrix, 1.0);
        if (r) {
            r[s->branch].re = s->ac.real();
            r[s->branch].im = s->ac.imag();
        }
    });
    return 0;
}

// The source's noise, a voltage of density V_Noise² in the branch row (taken
// at each sideband's own frequency when it is written in freq).
NoiseSource v_source_noise(const InstKnot *, const SourceInstance &s)
{
    // A noise value of 2e-9 gives a density of 4e-18. The pair (branch, 0) sets where the noise
    // enters, and follow_v_source_noise has to name the same pair.
    return {s.branch, 0, s.noise * s.noise, true};
}
bool follow_v_source_noise(InstKnot *instance, SourceInstance &s, SpectralVector ***adjoint,
                           ComplexPair **correlation, int count, int *status)
{
    return follow_source_noise(instance, &s, s.branch, 0, adjoint, correlation, count, status);
}

// The terminals and the branch row.
SharedRows v_source_rows(InstKnot *instance)
{
    const SourceInstance *s = record_of<SourceInstance>(instance);
    return two_terminal_rows(instance, s ? s->branch : 0);
}

const char *const VsourceDcopNames[] = {"Is", "Power", "Vs"};

void dcopLoadVsource(ModelKnot *, InstKnot *instance, int level, const double *x, double *values)
{
    SourceInstance *s = record_of<SourceInstance>(instance);
    // Other levels leave values untouched. From 1 to 3 each level adds one entry, in the order of
    // VsourceDcopNames; level 4 fills the same three as level 3.
    if (level < 1 || level > 4)
        return;
    double value = source_dc_load_value(s);
    values[0] = x[s->branch];
    // The current enters at p, so the product is the power the source absorbs: 5 V with -2 mA
    // gives -10 mW, a source delivering power.
    if (level >= 2)
        values[1] = value * values[0];
    if (level >= 3)
        values[2] = value;
}

// Read from the end, the counts 1, 2, 3, 3 match what dcopLoadVsource writes at levels 1 to 4, so
// the two change together.
DcopDevDescriptor VsourceDcopDevDescriptor = {{3, 3, 2, 1}, VsourceDcopNames, dcopLoadVsource};

// The source value sits in its branch row: a change d of Vdc (DC) or of Vac
// (small-signal) adds d there.
int V_SourceSensitivity(InstKnot *instance, int id, const int *, int, int mode, const ip_pvalue *change)
{
    netdev::SensitivityTarget target(mode);
    SourceInstance *s = record_of<SourceInstance>(instance);
    if (!s || !target.valid)
        return kRefused;
    std::complex<double> d;
    if (!read_complex(change, &d))
        return 0;
    // Id and analysis have to agree: Vac in a DC run, or Vdc in a small-signal run, adds nothing
    // and still returns 0. In DC the imaginary part is dropped, so a change of 2 + 3i adds 2.
    if ((target.dc && id == 1) || (!target.dc && id == 2))
        target.add(s->branch, target.dc ? std::complex<double>(d.real()) : d);
    return 0;
}

// The three noise entries all draw on v_source_noise, so a change to its density or rows reaches
// each of them.
CktDevDescriptor V_SourceCktDevDescriptor = {
    .PreSetUp = PreSetUpV_Sources,
    .DC_Load = DC_LoadV_Sources,
    .PWL_Load = PWL_LoadV_Sources,
    .AC_Load = AC_LoadV_Sources,
    .SpectralLoad = spectral_load_sources<SourceInstance, voltage_source_rows, source_drive_spectrum,
                                          source_dc_value>,
    .SSSpectralLoad = sideband_load_sources<SourceInstance, voltage_source_rows, source_drive_spectrum>,
    .dI_dParam = netdev::dI_dParam_entry<V_SourceSensitivity>,
    .LinearNoise = linear_noise_sources<SourceInstance, v_source_noise>,
    .SpectralNoise = spectral_noise_sources<SourceInstance, v_source_noise, follow_v_source_noise>,
    .FM_Noise = fm_noise_sources<SourceInstance, v_source_noise, follow_v_source_noise>,
    .TransientTable = &V_SourceTranDescriptor,
    .FreqPlanTable = &source_frequency_map<v_source_rows, source_frequencies>,
    .OpPointTable = &VsourceDcopDevDescriptor,
};

} // namespace

DeviceDescriptor gVoltageSourceDescriptor = with_generic_entries({
    .name = "V_Source",
    .description = "Independent Voltage Source",
    .instanceParamCount = 12,
    .instanceParams = V_SourceInstParams,
    .terminalCount = 2,
    .terminalNames = V_SourceTerminalNames,
    .classWord = kClassSource,
    .CreateInstance = CreateSourceInstance,
    .DestroyInstance = DestroySourceInstance,
    .SetUp = SetUpV_Sources,
    .analysisTable = &V_SourceCktDevDescriptor,
});

const devices::KindRegistration devices::kVoltageSourceKind = {
    .name = "V_Source",
    .descriptor = &gVoltageSourceDescriptor,
    .fields = &kVoltageSourceFieldMap,
    .query = QuerySource,
    .modify = ModifySourceParam,
};
