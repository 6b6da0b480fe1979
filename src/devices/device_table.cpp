// The 128 built-in device kinds in the registry's fixed order. Kinds whose
// subsystems do not exist yet stand as placeholders (name and class word only);
// each device subsystem puts its descriptors in their places (the
// element-library kinds also get their element numbers in the class word), and
// the model families register their own kinds through the install calls.
#include "admin/admin.h"
#include "admin/load_context.h"
#include "devices/device_support.h"

namespace {

#define PLACEHOLDER(kindName, classWord)                                                            \
    DeviceDescriptor{kindName, kindName, 0, nullptr, 0, nullptr, 0, nullptr, classWord, nullptr,     \
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,  \
                     kDeviceMarker}

DeviceDescriptor placeholders[] = {
    PLACEHOLDER("C", 0x1000),
    PLACEHOLDER("C_Model", 0x1000),
    PLACEHOLDER("Port", 0x2000),
    PLACEHOLDER("Noisecon", 0x1000),
    PLACEHOLDER("OscPort", 0x1000),
    PLACEHOLDER("S_Port", 0x1000),
    PLACEHOLDER("Y_Port", 0x1000),
    PLACEHOLDER("Hybrid", 0x1000),
    PLACEHOLDER("Chain", 0x1000),
    PLACEHOLDER("Diode", 0x3000),
    PLACEHOLDER("ZV_Diode", 0x3000),
    PLACEHOLDER("BJT", 0x3000),
    PLACEHOLDER("MextramBJT", 0x3000),
    PLACEHOLDER("VBIC", 0x3000),
    PLACEHOLDER("KV_BJT2", 0x3000),
    PLACEHOLDER("JFET", 0x3000),
    PLACEHOLDER("GaAs", 0x3000),
    PLACEHOLDER("FDD", 0x3000),
    PLACEHOLDER("Substrate", 0x1000),
    PLACEHOLDER("CPWSUB", 0x1000),
    PLACEHOLDER("MLYRSUB", 0x1000),
    PLACEHOLDER("MSUB", 0x1000),
    PLACEHOLDER("SSSUB", 0x1000),
    PLACEHOLDER("SSUB", 0x1000),
    PLACEHOLDER("SSUBO", 0x1000),
    PLACEHOLDER("PCSUB", 0x1000),
    PLACEHOLDER("FSUB", 0x1000),
    PLACEHOLDER("MS2CTL", 0x100C),
    PLACEHOLDER("MS3CTL", 0x1000),
    PLACEHOLDER("MS4CTL", 0x1000),
    PLACEHOLDER("MS5CTL", 0x1000),
    PLACEHOLDER("MSBEND", 0x1001),
    PLACEHOLDER("MSCRNR", 0x1000),
    PLACEHOLDER("MSOBND", 0x1000),
    PLACEHOLDER("MSRBND", 0x1000),
    PLACEHOLDER("MSABND", 0x1000),
    PLACEHOLDER("MSOC", 0x1000),
    PLACEHOLDER("MSGAP", 0x1000),
    PLACEHOLDER("MSRTL", 0x1000),
    PLACEHOLDER("MSSTEP", 0x1000),
    PLACEHOLDER("MSSPLC", 0x1000),
    PLACEHOLDER("MSSPLS", 0x1000),
    PLACEHOLDER("MSSPLR", 0x1000),
    PLACEHOLDER("MSLANGE", 0x1000),
    PLACEHOLDER("MSIDCF", 0x1000),
    PLACEHOLDER("MSIDC", 0x1000),
    PLACEHOLDER("MSSVIA", 0x1000),
    PLACEHOLDER("MSVIA", 0x1000),
    PLACEHOLDER("MSWRAP", 0x1000),
    PLACEHOLDER("MSAGAP", 0x1000),
    PLACEHOLDER("MSACTL", 0x1000),
    PLACEHOLDER("MSSLIT", 0x1000),
    PLACEHOLDER("TFR_NLQ", 0x1000),
    PLACEHOLDER("TFC_NLQ", 0x1000),
    PLACEHOLDER("WIRE_NLQ", 0x1000),
    PLACEHOLDER("RIBBON_NLQ", 0x1000),
    PLACEHOLDER("SLUTL", 0x1000),
    PLACEHOLDER("SL3CTL", 0x1000),
    PLACEHOLDER("SL4CTL", 0x1000),
    PLACEHOLDER("SL5CTL", 0x1000),
    PLACEHOLDER("SLUCTL", 0x1000),
    PLACEHOLDER("SLGAP", 0x1000),
    PLACEHOLDER("SLABND", 0x1000),
    PLACEHOLDER("SLRBND", 0x1000),
    PLACEHOLDER("SLOC_NLQ", 0x1000),
    PLACEHOLDER("SLOBND", 0x1000),
    PLACEHOLDER("SSACTL", 0x1000),
    PLACEHOLDER("SS3CTL", 0x1000),
    PLACEHOLDER("SS4CTL", 0x1000),
    PLACEHOLDER("SS5CTL", 0x1000),
    PLACEHOLDER("SSSPLC", 0x1000),
    PLACEHOLDER("SSSPLS", 0x1000),
    PLACEHOLDER("SSSPLR", 0x1000),
    PLACEHOLDER("SSLANGE", 0x1000),
    PLACEHOLDER("SSTFR", 0x1000),
    PLACEHOLDER("CPWTLFG", 0x1000),
    PLACEHOLDER("CPWDS", 0x1000),
    PLACEHOLDER("ACPWDS", 0x1000),
    PLACEHOLDER("BROCTL", 0x1000),
    PLACEHOLDER("BR3CTL", 0x1000),
    PLACEHOLDER("BR4CTL", 0x1000),
    PLACEHOLDER("RWGTL", 0x1000),
    PLACEHOLDER("FINLINE", 0x1000),
    PLACEHOLDER("TL", 0x1000),
    PLACEHOLDER("Goal", 0),
    PLACEHOLDER("Noisy2Port", 0x1000),
    PLACEHOLDER("ZV_FET", 0x3000),
    PLACEHOLDER("ZV_MOSFET", 0x3000),
    PLACEHOLDER("ZV_FET2", 0x3000),
    PLACEHOLDER("MOSFET", 0x3000),
    PLACEHOLDER("KV_FET3", 0x3000),
    PLACEHOLDER("KV_HEMT1", 0x3000),
    PLACEHOLDER("KV_MOS1", 0x3000),
    PLACEHOLDER("OptimGoal", 0),
    PLACEHOLDER("YieldSpec", 0),
    PLACEHOLDER("Amplifier", 0x3000),
    PLACEHOLDER("MixerIMT", 0x3000),
    PLACEHOLDER("Mixer", 0x3000),
    PLACEHOLDER("TQFET", 0x1000),
    PLACEHOLDER("TQFET2", 0x1000),
    PLACEHOLDER("TQSWH", 0x1000),
    PLACEHOLDER("TQRES", 0x1000),
    PLACEHOLDER("TQCAP", 0x1000),
    PLACEHOLDER("TQIND", 0x1000),
    PLACEHOLDER("TQTL", 0x1000),
    PLACEHOLDER("TQSVIA", 0x1000),
    PLACEHOLDER("TQAVIA", 0x1045),
    PLACEHOLDER("SwitchV", 0x3000),
    PLACEHOLDER("SwitchV_Model", 0x3000),
    PLACEHOLDER("PinDiode", 0x3000),
    PLACEHOLDER("VnoiseBD", 0x2000),
    PLACEHOLDER("InoiseBD", 0x2000),
    PLACEHOLDER("MOS9", 0x3000),
    PLACEHOLDER("Juncap", 0x3000),
};

#undef PLACEHOLDER

} // namespace

DeviceDescriptor *gQuorixDeviceDescriptor[gQuorixDeviceCount] = {
    &gResistorDescriptor,
    &gResistorWithModelDescriptor,
    &placeholders[0], // C
    &placeholders[1], // C_Model
    &gInductorDescriptor,
    &gMutIndDescriptor,
    &gCurrentSourceDescriptor,
    &gVoltageSourceDescriptor,
    &placeholders[2], // Port
    &gSHORT_Descriptor,
    &gStimDescriptor,
    &placeholders[3], // Noisecon
    &placeholders[4], // OscPort
    &placeholders[5], // S_Port
    &placeholders[6], // Y_Port
    &gZPortDescriptor,
    &placeholders[7], // Hybrid
    &placeholders[8], // Chain
    &placeholders[9], // Diode
    &placeholders[10], // ZV_Diode
    &placeholders[11], // BJT
    &placeholders[12], // MextramBJT
    &placeholders[13], // VBIC
    &placeholders[14], // KV_BJT2
    &placeholders[15], // JFET
    &placeholders[16], // GaAs
    &gSDD_Descriptor,
    &placeholders[17], // FDD
    &gNodesetDescriptor,
    &gICDescriptor,
    &placeholders[18], // Substrate
    &placeholders[19], // CPWSUB
    &placeholders[20], // MLYRSUB
    &placeholders[21], // MSUB
    &placeholders[22], // SSSUB
    &placeholders[23], // SSUB
    &placeholders[24], // SSUBO
    &placeholders[25], // PCSUB
    &placeholders[26], // FSUB
    &placeholders[27], // MS2CTL
    &placeholders[28], // MS3CTL
    &placeholders[29], // MS4CTL
    &placeholders[30], // MS5CTL
    &placeholders[31], // MSBEND
    &placeholders[32], // MSCRNR
    &placeholders[33], // MSOBND
    &placeholders[34], // MSRBND
    &placeholders[35], // MSABND
    &placeholders[36], // MSOC
    &placeholders[37], // MSGAP
    &placeholders[38], // MSRTL
    &placeholders[39], // MSSTEP
    &placeholders[40], // MSSPLC
    &placeholders[41], // MSSPLS
    &placeholders[42], // MSSPLR
    &placeholders[43], // MSLANGE
    &placeholders[44], // MSIDCF
    &placeholders[45], // MSIDC
    &placeholders[46], // MSSVIA
    &placeholders[47], // MSVIA
    &placeholders[48], // MSWRAP
    &placeholders[49], // MSAGAP
    &placeholders[50], // MSACTL
    &placeholders[51], // MSSLIT
    &placeholders[52], // TFR_NLQ
    &placeholders[53], // TFC_NLQ
    &placeholders[54], // WIRE_NLQ
    &placeholders[55], // RIBBON_NLQ
    &placeholders[56], // SLUTL
    &placeholders[57], // SL3CTL
    &placeholders[58], // SL4CTL
    &placeholders[59], // SL5CTL
    &placeholders[60], // SLUCTL
    &placeholders[61], // SLGAP
    &placeholders[62], // SLABND
    &placeholders[63], // SLRBND
    &placeholders[64], // SLOC_NLQ
    &placeholders[65], // SLOBND
    &placeholders[66], // SSACTL
    &placeholders[67], // SS3CTL
    &placeholders[68], // SS4CTL
    &placeholders[69], // SS5CTL
    &placeholders[70], // SSSPLC
    &placeholders[71], // SSSPLS
    &placeholders[72], // SSSPLR
    &placeholders[73], // SSLANGE
    &placeholders[74], // SSTFR
    &placeholders[75], // CPWTLFG
    &placeholders[76], // CPWDS
    &placeholders[77], // ACPWDS
    &placeholders[78], // BROCTL
    &placeholders[79], // BR3CTL
    &placeholders[80], // BR4CTL
    &placeholders[81], // RWGTL
    &placeholders[82], // FINLINE
    &placeholders[83], // TL
    &placeholders[84], // Goal
    &placeholders[85], // Noisy2Port
    &gNcorDescriptor,
    &placeholders[86], // ZV_FET
    &placeholders[87], // ZV_MOSFET
    &placeholders[88], // ZV_FET2
    &placeholders[89], // MOSFET
    &placeholders[90], // KV_FET3
    &placeholders[91], // KV_HEMT1
    &placeholders[92], // KV_MOS1
    &placeholders[93], // OptimGoal
    &placeholders[94], // YieldSpec
    &gPerfDescriptor,
    &placeholders[95], // Amplifier
    &placeholders[96], // MixerIMT
    &placeholders[97], // Mixer
    &placeholders[98], // TQFET
    &placeholders[99], // TQFET2
    &placeholders[100], // TQSWH
    &placeholders[101], // TQRES
    &placeholders[102], // TQCAP
    &placeholders[103], // TQIND
    &placeholders[104], // TQTL
    &placeholders[105], // TQSVIA
    &placeholders[106], // TQAVIA
    &placeholders[107], // SwitchV
    &placeholders[108], // SwitchV_Model
    &placeholders[109], // PinDiode
    &placeholders[110], // VnoiseBD
    &placeholders[111], // InoiseBD
    &placeholders[112], // MOS9
    &placeholders[113], // Juncap
};

void define_sml_linear_models() {}
void install_new_tarsus_models() {}
void install_ardent_devices() {}
void install_linear_user_devices() {}
void install_special_devices() {}

void reinit_devices(int)
{
    reinit_sdd();
    devices::reinit_netlist_listing();
    gNodesetFlags = NodesetFlags{};
    // Node-set set-up switched their loading on.
    load_context()->nodeset_loading = 0;
    load_context()->initial_condition_loading = 0;
}

namespace devices {

const KindAccess kKindAccess[] = {
    {&gResistorDescriptor, QueryResistor, ModifyResistorParam, nullptr, nullptr},
    {&gResistorWithModelDescriptor, QueryResistor, ModifyResistorParam, QueryResistorModel, ModifyResistorModelParam},
    {&gInductorDescriptor, QueryInductor, ModifyInductorParam, nullptr, nullptr},
    {&gMutIndDescriptor, QueryMutInd, ModifyMutIndParam, nullptr, nullptr},
    {&gCurrentSourceDescriptor, QuerySource, ModifySourceParam, nullptr, nullptr},
    {&gVoltageSourceDescriptor, QuerySource, ModifySourceParam, nullptr, nullptr},
    {&gSHORT_Descriptor, QueryShort, nullptr, nullptr, nullptr},
    {&gNodesetDescriptor, QueryNodeset, ModifyNodesetParam, nullptr, nullptr},
    {&gICDescriptor, QueryNodeset, ModifyNodesetParam, nullptr, nullptr},
    {&gNcorDescriptor, QueryNcor, ModifyNcorParam, nullptr, nullptr},
    {&gSDD_Descriptor, QuerySDD, ModifySDD_Param, nullptr, nullptr},
    {&gZPortDescriptor, QueryZPort, ModifyZPortParam, nullptr, nullptr},
    {&gStimDescriptor, QueryStim, ModifyStimParam, nullptr, nullptr},
};
const int kKindAccessCount = (int)(sizeof kKindAccess / sizeof kKindAccess[0]);

} // namespace devices

