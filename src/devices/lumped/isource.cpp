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
#include "devices/lumped/source_tones.h"
#include "utils/units.h"
#include "tran/tran.h"

using namespace devices;

namespace {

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

const char *I_SourceTerminalNames[] = {"sink", "source"};

int SetUpI_Sources(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        int s = node_of(instance, 0), o = node_of(instance, 1);
        if (gCircuit && gCircuit->RHS_SpectrumList) {
            gCircuit->RHS_SpectrumList[o] = reinterpret_cast<SpectralVector *>(-1);
            gCircuit->RHS_SpectrumList[s] = reinterpret_cast<SpectralVector *>(-1);
        }
        describe_topology(s, o, 4);
    });
    return 0;
}

// The source current I = value(s) out of the sink into the source node, on
// the residual r and magnitudes m; DC and transient differ only in the value
// and the vectors.
template <typename Value> void load_currents(ModelKnot *first, double *r, double *m, Value value)
{
    for_each_instance(first, [&](InstKnot *instance) {
        SourceInstance *src = record_of<SourceInstance>(instance);
        int s = node_of(instance, 0), o = node_of(instance, 1);
        double I = value(src);
        r[o] += I;
        r[s] -= I;
        m[o] += std::fabs(I);
        m[s] += std::fabs(I);
    });
}

int DC_LoadI_Sources(ModelKnot *first, int)
{
    double *r = device_dc_rhs(), *m = device_current_scale();
    if (!r || !m)
        return 0;
    const double level = device_dc_source_level();
    load_currents(first, r, m, [&](const SourceInstance *src) { return level * source_dc_load_value(src); });
    return 0;
}

int PWL_LoadI_Sources(ModelKnot *first) { return DC_LoadI_Sources(first, 1); }

int tran2_load_isources(ModelKnot *first, Tran2Data *tran)
{
    const double level = device_dc_source_level();
    load_currents(first, tran->rhs, tran->abs_rhs,
                  [&](const SourceInstance *src) { return source_transient_value(src, tran->time, level); });
    return 0;
}

TranDescriptor I_SourceTranDescriptor = {
    .Init = tran2_init_sources, .TimepointSetUp = tran2_timepointsetup_sources, .Load = tran2_load_isources};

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

// The source's noise, a current of density I_Noise² from its sink to its
// source terminal (taken at each sideband's own frequency when it is written
// in freq).
NoiseSource i_source_noise(const InstKnot *instance, const SourceInstance &s)
{
    return {node_of(instance, 1), node_of(instance, 0), s.noise * s.noise, true};
}
bool follow_i_source_noise(InstKnot *instance, SourceInstance &s, SpectralVector ***adjoint,
                           ComplexPair **correlation, int count, int *status)
{
    return follow_source_noise(instance, &s, node_of(instance, 1), node_of(instance, 0), adjoint, correlation, count,
                               status);
}


const char *const IsourceDcopNames[] = {"Is", "Power", "Vs"};

// The source's value (unscaled), the power it takes and its voltage sink − source.
void dcopLoadIsource(ModelKnot *, InstKnot *instance, int level, const double *x, double *values)
{
    if (level < 1 || level > 4)
        return;
    double Vs = x[node_of(instance, 0)] - x[node_of(instance, 1)];
    values[0] = source_dc_load_value(record_of<SourceInstance>(instance));
    if (level >= 2)
        values[1] = Vs * values[0];
    if (level >= 3)
        values[2] = Vs;
}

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
    if ((target.dc && id == 1) || (!target.dc && id == 2)) {
        if (target.dc)
            d = d.real();
        target.add(node_of(instance, 1), d);
        target.add(node_of(instance, 0), -d);
    }
    return 0;
}

// Harmonic balance: the source's spectrum flows from its first node through
// the source into its second, as at DC.
int HB_LoadI_Sources(ModelKnot *first, int, int)
{
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        SourceInstance *src = record_of<SourceInstance>(instance);
        if (status)
            return;
        const SpectralVector *followed = followed_source_spectrum(instance, src, &status);
        if (status || (!followed && (status = source_spectrum(instance, src, SpareVector3))))
            return;
        spbLoadScaleRHS(load_context()->spectral_source_level, followed ? followed : SpareVector3,
                        source_dc_load_value(src), node_of(instance, 0), node_of(instance, 1));
    });
    return status;
}

// The sideband system: the source's small-signal tones, in the same
// direction as its large-signal current.
int SSLoadI_Sources(ModelKnot *first)
{
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        SourceInstance *src = record_of<SourceInstance>(instance);
        const SpectralVector *followed = status ? nullptr : followed_source_spectrum(instance, src, &status);
        if (status)
            return;
        spbLoadRHS(followed ? followed : small_signal_tones(instance, src->tones, src->explicit_omega, SpareVector3),
                   node_of(instance, 0), node_of(instance, 1), 0);
    });
    return status;
}

CktDevDescriptor CurrentSourceCktDevDescriptor = {
    .DC_Load = DC_LoadI_Sources,
    .PWL_Load = PWL_LoadI_Sources,
    .AC_Load = AC_LoadI_Sources,
    .SpectralLoad = HB_LoadI_Sources,
    .SSSpectralLoad = SSLoadI_Sources,
    .dI_dParam = netdev::dI_dParam_entry<I_SourceSensitivity>,
    .LinearNoise = linear_noise_sources<SourceInstance, i_source_noise>,
    .SpectralNoise = spectral_noise_sources<SourceInstance, i_source_noise, follow_i_source_noise>,
    .FM_Noise = fm_noise_sources<SourceInstance, i_source_noise, follow_i_source_noise>,
    .TransientTable = &I_SourceTranDescriptor,
    .FreqPlanTable = &source_frequency_map<terminal_rows, source_frequencies>,
    .OpPointTable = &IsourceDcopDevDescriptor,
};

} // namespace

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

const devices::KindRegistration devices::kCurrentSourceKind = {
    .name = "I_Source",
    .descriptor = &gCurrentSourceDescriptor,
    .fields = &kCurrentSourceFieldMap,
    .query = QuerySource,
    .modify = ModifySourceParam,
};
