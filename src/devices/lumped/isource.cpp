// Independent current source "I_Source": the value leaves the first node
// ("sink") and is delivered into the second ("source"); no unknown of its own.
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

// Injects a known current between two nodes in the DC, AC, harmonic-balance, sideband, noise and
// transient analyses. The analysis table near the end selects a loader for each of them. The DC,
// transient and spectral loads are shared source templates given this kind's row rule and a value
// reader, while the AC load, the noise placement and the sensitivity are written out here. The
// sign rule joins them: the value is added at terminal 1 and subtracted at terminal 0, and a
// change to it has to reach each of these places.
ParamDef I_SourceInstParams[] = {
    {1, "Idc", 0, "DC current",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC, gAmperes, kTypeReal},
    {2, "Iac", 0, "AC current (Complex)", kParamSettable | kParamModifiable | kParamReadable, gAmperes, kTypeComplex},
    {5, "I", 0, "Large signal current at given harmonic",
     kParamSettable | kParamModifiable, gAmperes, kTypeComplex | kTypeOneIndex | kTypeTwoIndices | kTypeThreeIndices},
    {4, "I_All", 0, "Large signal current at all harmonics",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeComplex},
    {6, "I_USB", 0, "Small signal current at given upper sideband",
     kParamSettable | kParamModifiable, gAmperes, kTypeComplex | kTypeOneIndex | kTypeTwoIndices | kTypeThreeIndices},
    {7, "I_LSB", 0, "Small signal current at given lower sideband",
     kParamSettable | kParamModifiable, gAmperes, kTypeComplex | kTypeOneIndex | kTypeTwoIndices | kTypeThreeIndices},
    {3, "FundIndex", 0, "Single fundamental index for this source",
     kParamSettable | kParamModifiable, nullptr, kTypeInteger},
    {8, "I_Noise", 0, "Noise current", kParamSettable | kParamModifiable | kParamReadable, gAmperes, kTypeReal},
    {12, "I_Tran", 0, "Transient current", kParamSettable | kParamModifiable | kParamReadable, gAmperes, kTypeReal},
    {10, "Freq", 0, "Actual n'th frequency value", kParamSettable | kParamModifiable, gHertz, kTypeReal},
    {9, "HarmList", 0, "Array of large signal harmonics", kParamSettable | kParamModifiable, gAmperes, kTypeComplex},
};

// The order fixes the terminal numbers: node_of(instance, 0) is the sink and node_of(instance, 1)
// the source, which the signs of the loads rely on.
const char *I_SourceTerminalNames[] = {"sink", "source"};

int SetUpI_Sources(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        int s = node_of(instance, 0), o = node_of(instance, 1);
        if (gCircuit && gCircuit->RHS_SpectrumList) {
            // The value -1 is a mark, not an address, so whoever reads this list has to test for
            // it before following the pointer.
            gCircuit->RHS_SpectrumList[o] = reinterpret_cast<SpectralVector *>(-1);
            gCircuit->RHS_SpectrumList[s] = reinterpret_cast<SpectralVector *>(-1);
        }
        describe_topology(s, o, 4);
    });
    return 0;
}

constexpr auto DC_LoadI_Sources = dc_load_sources<SourceInstance, current_source_rows, source_dc_value>;

// Runs the DC load with its second argument fixed at 1, so a change to the DC load carries over to
// this one.
int PWL_LoadI_Sources(ModelKnot *first) { return DC_LoadI_Sources(first, 1); }

TranDescriptor I_SourceTranDescriptor = {
    .Init = tran2_init_sources,
    .TimepointSetUp = tran2_timepointsetup_sources,
    .Load = tran_load_sources<SourceInstance, current_source_rows, source_time_value>,
};

int AC_LoadI_Sources(ModelKnot *first)
{
    // Without a complex right-hand side there is nothing to load into, and that counts as success.
    ComplexPair *r = device_ac_rhs();
    if (!r)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        SourceInstance *src = record_of<SourceInstance>(instance);
        int s = node_of(instance, 0), o = node_of(instance, 1);
        // The matrix stays untouched because the current depends on no solved voltage. For Iac = 1
        // + 2j the source row gains (1, 2) and the sink row (-1, -2); if both terminals share a
        // node the two cancel.
        r[o].re += src->ac.real();
        r[o].im += src->ac.imag();
        r[s].re -= src->ac.real();
        r[s].im -= src->ac.imag();
    });
    return 0;
}

// The source's noise, a current of density I_Noise² from its sink to its
// source terminal (taken at each sideband's own frequency when it is written
// in freq).
NoiseSource i_source_noise(const InstKnot *instance, const SourceInstance &s)
{
    // The source terminal comes first and the sink second, as in follow_i_source_noise. Squaring
    // turns a current of 2 into a density of 4 and drops the sign of I_Noise.
    return {node_of(instance, 1), node_of(instance, 0), s.noise * s.noise, true};
}
bool follow_i_source_noise(InstKnot *instance, SourceInstance &s, SpectralVector ***adjoint,
                           ComplexPair **correlation, int count, int *status)
{
    return follow_source_noise(instance, &s, node_of(instance, 1), node_of(instance, 0), adjoint, correlation, count,
                               status);
}


// These names label values[0] to values[2] of dcopLoadIsource, so both must keep the same order.
const char *const IsourceDcopNames[] = {"Is", "Power", "Vs"};

// The source's value (unscaled), the power it takes and its voltage sink − source.
void dcopLoadIsource(ModelKnot *, InstKnot *instance, int level, const double *x, double *values)
{
    // Levels 1, 2 and 3 fill one, two and three values, and level 4 the same three. Any other
    // level leaves the array as it was.
    if (level < 1 || level > 4)
        return;
    // Current enters at the sink, so a positive product is power taken up. With 2 A, 1 V at the
    // sink and 3 V at the source, Vs is -2 V and Power -4 W: the source delivers.
    double Vs = x[node_of(instance, 0)] - x[node_of(instance, 1)];
    values[0] = source_dc_load_value(record_of<SourceInstance>(instance));
    if (level >= 2)
        values[1] = Vs * values[0];
    if (level >= 3)
        values[2] = Vs;
}

// Read from level 4 down to level 1, the numbers equal the count of values dcopLoadIsource writes.
DcopDevDescriptor IsourceDcopDevDescriptor = {{3, 3, 2, 1}, IsourceDcopNames, dcopLoadIsource};

// A change d of Idc (DC) or Iac (small-signal) is delivered into the source
// node and taken from the sink node.
int I_SourceSensitivity(InstKnot *instance, int id, const int *, int, int mode, const ip_pvalue *change)
{
    netdev::SensitivityTarget target(mode);
    if (!record_of<SourceInstance>(instance) || !target.valid)
        return kRefused;
    std::complex<double> d;
    if (!read_complex(change, &d))
        return 0;
    // Ids are those in the first column of the parameter table, not positions. Idc acts in the DC
    // mode and Iac in the others; any other pairing adds nothing and still returns 0.
    if ((target.dc && id == 1) || (!target.dc && id == 2)) {
        if (target.dc)
            d = d.real();
        target.add(node_of(instance, 1), d);
        target.add(node_of(instance, 0), -d);
    }
    return 0;
}

// All three noise entries take their nodes and density from i_source_noise, so an edit there
// reaches them together.
CktDevDescriptor CurrentSourceCktDevDescriptor = {
    .DC_Load = DC_LoadI_Sources,
    .PWL_Load = PWL_LoadI_Sources,
    .AC_Load = AC_LoadI_Sources,
    .SpectralLoad = spectral_load_sources<SourceInstance, current_source_rows, source_drive_spectrum,
                                          source_dc_value>,
    .SSSpectralLoad = sideband_load_sources<SourceInstance, current_source_rows, source_drive_spectrum>,
    .dI_dParam = netdev::dI_dParam_entry<I_SourceSensitivity>,
    .LinearNoise = linear_noise_sources<SourceInstance, i_source_noise>,
    .SpectralNoise = spectral_noise_sources<SourceInstance, i_source_noise, follow_i_source_noise>,
    .FM_Noise = fm_noise_sources<SourceInstance, i_source_noise, follow_i_source_noise>,
    .TransientTable = &I_SourceTranDescriptor,
    .FreqPlanTable = &source_frequency_map<terminal_rows, source_frequencies>,
    .OpPointTable = &IsourceDcopDevDescriptor,
};

} // namespace

// The count 11 is a literal and has to follow the rows of I_SourceInstParams when one is added or
// removed.
DeviceDescriptor gCurrentSourceDescriptor = with_generic_entries({
    .name = "I_Source",
    .description = "Independent Current Source",
    .instanceParamCount = 11,
    .instanceParams = I_SourceInstParams,
    .terminalCount = 2,
    .terminalNames = I_SourceTerminalNames,
    .classWord = kClassSource,
    .CreateInstance = CreateSourceInstance,
    .DestroyInstance = DestroySourceInstance,
    .SetUp = SetUpI_Sources,
    .analysisTable = &CurrentSourceCktDevDescriptor,
});

// The bias-dependent noise sources recognise this kind by the name "I_Source" and read its
// parameter 1 as the DC current, so neither can change alone.
const devices::KindRegistration devices::kCurrentSourceKind = {
    .name = "I_Source",
    .descriptor = &gCurrentSourceDescriptor,
    .fields = &kCurrentSourceFieldMap,
    .query = QuerySource,
    .modify = ModifySourceParam,
};
