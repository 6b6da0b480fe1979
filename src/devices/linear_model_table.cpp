// The registration table of the linear models: one line per model, in the
// order the models join the device registry. A built model's line names its
// record; a line with a null record stands for a model not built yet, which
// is registered as a kind that answers "not available in this build".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "admin/device_registry.h"
#include "ardent_objects/userdefs.h"
#include "devices/corva/corva.h"
#include "devices/corva/coplanar/cpw_lib.h"
#include "devices/corva/finline/fin_lib.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/microstrip/ml_mrindbr.h"
#include "devices/corva/microstrip/ml_mrindela.h"
#include "devices/corva/microstrip/ml_parts.h"
#include "devices/corva/pcboard/pc_lib.h"
#include "devices/corva/stripline/sl_lib.h"
#include "devices/corva/suspended/ss_lib.h"
#include "devices/device_support.h"
#include "devices/devices.h"
#include "devices/distributed/distributed.h"
#include "devices/linear_model_table.h"
#include "devices/pcb/bend.h"
#include "devices/pcb/connector.h"
#include "devices/pcb/crossover.h"
#include "devices/pcb/junction_models.h"
#include "devices/pcb/open_stub.h"
#include "devices/pcb/pad_clear.h"
#include "devices/pcb/pc_line.h"
#include "devices/pcb/taper.h"
#include "devices/usermod/substrate_link.h"
#include "utils/records.h"
#include "utils/utils.h"
#include "vsgf/vsgf.h"

// The records of the models built so far, one line each.
extern USER_MODEL u_mstls;
// These declarations stand at global scope on purpose. Inside the unnamed namespace below, the
// same extern line would declare a separate object with internal linkage, and the table would no
// longer point at the record defined elsewhere.
extern USER_MODEL u_msctls;
extern USER_MODEL u_mstees;
// A global record, although its table line MTEE stands among the corva ones; that line therefore
// carries no namespace prefix.
extern USER_MODEL u_mtee;
extern USER_MODEL u_mscrosss;
extern USER_MODEL u_mcros;
extern USER_MODEL u_mstapers;
extern USER_MODEL u_sltls;
extern USER_MODEL u_slctls;
extern USER_MODEL u_slsteps;
extern USER_MODEL u_slcrnrs;
extern USER_MODEL u_sltees;
extern USER_MODEL u_cpwtls;
extern USER_MODEL u_gcpwtls;
extern USER_MODEL u_acpwtls;
extern USER_MODEL u_cpwctls;
extern USER_MODEL u_tls;
extern USER_MODEL u_ctls;
extern USER_MODEL u_drcs;
extern USER_MODEL u_slottls;
extern USER_MODEL u_coaxs;
extern USER_MODEL u_etapers;
extern USER_MODEL u_brctls;
extern USER_MODEL u_sstls;
extern USER_MODEL u_ssctls;
extern USER_MODEL u_capp2;
extern USER_MODEL u_cind2;
extern USER_MODEL u_sagepac;
extern USER_MODEL u_sageln;
extern USER_MODEL u_pwrbounce;
extern USER_MODEL u_pgbounce;

namespace {

using distributed::LinearModelEntry;

// The name of a line does not always follow the symbol of its record, so check both when editing:
// MBEND takes u_mbendangle while MBEND2 takes u_mbend, and MICAP1 takes u_micap2p while MICAP3
// takes u_micap1p. Names are compared exactly, case included. A record may stand on one line only,
// or the first install ends the process.
const LinearModelEntry linear_models[] = {
    {"MSCTL", &u_msctls},
    {"CTL", &u_ctls},
    {"ETAPER", &u_etapers},
    {"BRCTL", &u_brctls},
    {"SLCTL", &u_slctls},
    {"SSCTL", &u_ssctls},
    {"CPWCTL", &u_cpwctls},
    {"MSTAPER", &u_mstapers},
    {"SLCRNR", &u_slcrnrs},
    {"MSTEE", &u_mstees},
    {"MSCROSS", &u_mscrosss},
    {"MCROS", &u_mcros},
    {"SLTEE", &u_sltees},
    {"TL_New", &u_tls},
    {"DRC", &u_drcs},
    {"SLOTTL", &u_slottls},
    {"COAXTL", &u_coaxs},
    {"SSTL", &u_sstls},
    {"SLTL", &u_sltls},
    {"CPWTL", &u_cpwtls},
    {"ACPWTL", &u_acpwtls},
    {"GCPWTL", &u_gcpwtls},
    {"MSTL", &u_mstls},
    {"SLSTEP", &u_slsteps},
    {"PIN", &corva::u_pin},
    {"PIN2", &corva::u_pin2},
    {"INDQ", &corva::u_indq},
    {"CAPQ", &corva::u_capq},
    {"CAPP2", &u_capp2},
    {"CIND2", &u_cind2},
    {"SAGELIN", &u_sageln},
    {"SAGEPAC", &u_sagepac},
    {"PC_Line", &pcb::u_pclin},
    {"Crossover", &pcb::u_crossover},
    {"PowerBounce", &u_pwrbounce},
    {"PowerGroundPlane", &u_pgbounce},
    {"PC_OpenStub", &pcb::u_pcopenstub},
    {"PC_Bend", &pcb::u_mlbend},
    {"PC_Taper", &pcb::u_mltaper},
    {"PC_Via", &pcb::u_pcvia},
    {"PC_Pad", &pcb::u_pcpad},
    {"PC_Clear", &pcb::u_pcclear},
    {"PC_Crossover", &pcb::u_pccrossover},
    {"PC_Slanted", &pcb::u_pcslanted},
    {"Connector", &pcb::u_connector},
    {"PC_Tee", &pcb::u_mltee},
    {"PC_CrossJunction", &pcb::u_pccrossjunc},
    {"PC_Gap", &pcb::u_pcgap},
    {"PC_Corner", &pcb::u_pccorner},
    {"PLCQ", &corva::u_plcq},
    {"SLCQ", &corva::u_slcq},
    {"DICAP", &corva::u_dicap},
    {"DILABMLC", &corva::u_dilabmlc},
    {"unicap", &corva::u_unicap},
    {"MACLIN", &corva::u_maclin},
    {"MACLIN3", &corva::u_maclin3},
    {"MBEND", &corva::u_mbendangle},
    {"MBEND2", &corva::u_mbend},
    {"MBEND3", &corva::u_mbendoptim},
    {"MBSTUB", &corva::u_mbstub},
    {"MCFIL", &corva::u_mcfil},
    {"MCLIN", &corva::u_mclin},
    {"MCORN", &corva::u_mcorn},
    {"MCROSO", &corva::u_mcroso},
    {"MCURVE", &corva::u_mcurve},
    {"MCURVE2", &corva::u_mcurve2},
    {"MGAP", &corva::u_mgap},
    {"MICAP1", &corva::u_micap2p},
    {"MICAP2", &corva::u_micap4p},
    {"MICAP3", &corva::u_micap1p},
    {"MICAP4", &corva::u_micap2p_gnd},
    {"MLANG", &corva::u_mlang},
    {"MLANG6", &corva::u_mlang6},
    {"MLANG8", &corva::u_mlang8},
    {"MLEF", &corva::u_mlef},
    {"MLIN", &corva::u_mlin},
    {"MLOC", &corva::u_mloc},
    {"MLSC", &corva::u_mlsc},
    {"MRIND", &corva::u_mrind},
    {"MRINDELA", &corva::u_mrindela},
    {"MRINDELM", &corva::u_mrindelm},
    {"MRINDNBR", &corva::u_mrindnbr},
    {"MRINDSBR", &corva::u_mrindsbr},
    {"MRINDWBR", &corva::u_mrindwbr},
    {"MRSTUB", &corva::u_mrstub},
    {"MSIND", &corva::u_msind},
    {"MSLIT", &corva::u_mslit},
    {"MSOP", &corva::u_msop},
    {"MSTEP", &corva::u_mstep},
    {"MTAPER", &corva::u_mtaper},
    {"MTEE", &u_mtee},
    {"MTEEO", &corva::u_mteeo},
    {"MTFC", &corva::u_mtfc},
    {"VIA", &corva::u_viataper},
    {"VIA2", &corva::u_viacyl},
    {"RIBBON", &corva::u_ribbon},
    {"SPIND", &corva::u_spind},
    {"TFC", &corva::u_tfc},
    {"TFR", &corva::u_tfr},
    {"WIRE", &corva::u_wire},
    {"CLIN", &corva::u_clin},
    {"CLINP", &corva::u_clinp},
    {"COAX", &corva::u_coax},
    {"RCLIN", &corva::u_rclin},
    {"TLIN", &corva::u_tlin},
    {"TLIN4", &corva::u_tlin4},
    {"TLINP", &corva::u_tlinp},
    {"TLINP4", &corva::u_tlinp4},
    {"PCBEND", &corva::u_pcbend},
    {"PCCORN", &corva::u_pccorn},
    {"PCCROS", &corva::u_pccros},
    {"PCCURVE", &corva::u_pccurve},
    {"PCILC", &corva::u_pcilc},
    {"PCLIN1", &corva::u_pclin1},
    {"PCLIN10", &corva::u_pclin10},
    {"PCLIN2", &corva::u_pclin2},
    {"PCLIN3", &corva::u_pclin3},
    {"PCLIN4", &corva::u_pclin4},
    {"PCLIN5", &corva::u_pclin5},
    {"PCLIN6", &corva::u_pclin6},
    {"PCLIN7", &corva::u_pclin7},
    {"PCLIN8", &corva::u_pclin8},
    {"PCLIN9", &corva::u_pclin9},
    {"PCSTEP", &corva::u_pcstep},
    {"PCTAPER", &corva::u_pctaper},
    {"PCTEE", &corva::u_pctee},
    {"PCTRACE", &corva::u_pctrace},
    {"SBCLIN", &corva::u_sbclin},
    {"SBEND", &corva::u_sbend},
    {"SBEND2", &corva::u_sbend2},
    {"SCLIN", &corva::u_sclin},
    {"SCROS", &corva::u_scros},
    {"SCURVE", &corva::u_scurve},
    {"SLEF", &corva::u_slef},
    {"SLIN", &corva::u_slin},
    {"SLINO", &corva::u_slino},
    {"SLOC", &corva::u_sloc},
    {"SLSC", &corva::u_slsc},
    {"SMITER", &corva::u_smiter},
    {"SOCLIN", &corva::u_soclin},
    {"SSTEP", &corva::u_sstep},
    {"STEE", &corva::u_stee},
    {"AIRIND1", &corva::u_airind1},
    {"RIND", &corva::u_rind},
    {"TAPIND1", &corva::u_tapind1},
    {"SSLIN", &corva::u_sslin},
    {"SSCLIN", &corva::u_ssclin},
    {"BFINL", &corva::u_bfinl},
    {"BFINLT", &corva::u_bfinlt},
    {"IFINL", &corva::u_ifinl},
    {"IFINLT", &corva::u_ifinlt},
    {"UFINL", &corva::u_ufinl},
    {"UFINLT", &corva::u_ufinlt},
    {"CPW", &corva::u_cpw},
    {"CPWCGAP", &corva::u_cpwcgap},
    {"CPWCPL2", &corva::u_cpwcpl2},
    {"CPWCPL4", &corva::u_cpwcpl4},
    {"CPWEF", &corva::u_cpwef},
    {"CPWEGAP", &corva::u_cpwegap},
    {"CPWG", &corva::u_cpwg},
    {"CPWOC", &corva::u_cpwoc},
    {"CPWSC", &corva::u_cpwsc},
    {"RWG", &corva::u_rwg},
    {"RWGINDF", &corva::u_rwgindf},
    {"RWGT", &corva::u_rwgt},
    {"vsgf_device", &u_vsgf_device},
};
// This checks the number of lines alone, so adding or removing a line means changing 166 as well.
// A repeated record is found at the first install, and a repeated name is passed over there
// without a message.
static_assert(std::size(linear_models) == 166, "the table holds every linear model once");

// The records of the table, by identity; built at the first install.
std::unordered_set<const USER_MODEL *> *record_set = nullptr;

// The kinds standing for models not built yet, one per table line.
DeviceDescriptor unavailable_models[std::size(linear_models)];

// Turns a model into the opaque reference that substrate_data takes back. The reference is the
// ModelKnot pointer itself, with no allocation and no ownership passed; the instance plays no
// part.
void *substrate_reference(ModelKnot *model, InstKnot *)
{
    // The null test comes first because the kind test reads the model's descriptor. A model of
    // another kind gives null, the same answer as no model.
    return model && distributed::is_substrate_kind(model->descriptor) ? model : nullptr;
}

// The cast is valid only for a pointer that began as a ModelKnot, such as the result of
// substrate_reference; a pointer to another type passed here would be read as the wrong type.
void *substrate_data(void *reference) { return distributed::substrate_of(static_cast<ModelKnot *>(reference)); }

// Looks a substrate up by name for an instance and returns it only if it passes the same kind test
// as substrate_reference, so both routes accept the same models.
ModelKnot *find_substrate_model(const char *name, InstKnot *instance)
{
    // The look-up may find nothing, or a model whose descriptor is not a substrate kind; both come
    // back as null.
    ModelKnot *model = distributed::find_substrate(name, instance);
    return model && distributed::is_substrate_kind(model->descriptor) ? model : nullptr;
}

// A plain function in the shape the link record below takes; it keeps no state and gives the
// answer of is_table_record.
bool is_record(const USER_MODEL *model) { return distributed::is_table_record(model); }

} // namespace

namespace distributed {

// The span views the static array, so it stays valid for the whole run. A position in it is a
// table line and not an index into gDeviceDescriptor, which also holds kinds from elsewhere.
std::span<const LinearModelEntry> linear_model_table() { return linear_models; }

// The set pointer is tested before it is used, so a call ahead of the first install gives false
// instead of following a null pointer. Membership goes by address: a copy of a table record with
// equal contents is not a member.
bool is_table_record(const USER_MODEL *model) { return record_set && model && record_set->count(model) > 0; }

} // namespace distributed

// Works in three steps: build the set of records, hand over the substrate hooks, then add each
// line whose name the registry lacks. The set is built once and kept for the run, while the hooks
// and the walk of the table are repeated at every call.
void install_new_tarsus_models()
{
    // The set has to be filled before the hooks are handed over, since is_record answers from it.
    if (!record_set) {
        // Start-up cannot go on without the set: exhausted memory here ends
        // the process.
        record_set = new std::unordered_set<const USER_MODEL *>;
        // Lines with a null record stay out of the set, so several of them do not count as
        // duplicates. For the others, insert reports false in its second member when the address
        // is already there: a second line with &u_mstls would stop here.
        for (const LinearModelEntry &entry : linear_models)
            if (entry.record && !record_set->insert(entry.record).second) {
                // The name printed is that of the later line, the one whose insertion failed. This
                // happens before the loop below has registered a model.
                std::fprintf(stderr, "The linear model `%s' is listed twice.\n", entry.name);
                std::exit(1);
            }
    }
    // The models read their substrates through the family's own records.
    install_substrate_link({.add_substrate_reference = substrate_reference,
                            .substrate_data = substrate_data,
                            .find_substrate_model = find_substrate_model,
                            .is_new_tarsus_model = is_record});
    // The names the registry holds, kept up with each kind this adds: one
    // look-up per model instead of a walk of the registry.
    std::unordered_set<std::string_view> names;
    // The first registry slot not looked at yet. It starts at 0 in each call, so kinds registered
    // before this function ran are noted too.
    int named = 0;
    // Captures by reference, so named and names carry over between calls. If the registry held 40
    // kinds, the first call reads slots 0 to 39; after one more kind joins, the next call reads
    // slot 40 alone. A slot with no descriptor or no name is passed over and not visited again.
    // The set holds views, not copies, of the descriptors' names.
    auto note_new_kinds = [&] {
        for (; named < gDeviceCount; ++named)
            if (gDeviceDescriptor[named] && gDeviceDescriptor[named]->name)
                names.insert(gDeviceDescriptor[named]->name);
    };
    // An index rather than a range loop, because k also picks the line's own slot in
    // unavailable_models.
    for (size_t k = 0; k < std::size(linear_models); ++k) {
        const LinearModelEntry &entry = linear_models[k];
        // Must come before the name test, as the previous turn may have added a kind. It also
        // means that the earlier holder of a name wins, be it a kind from elsewhere or a line
        // higher in the table.
        note_new_kinds();
        // A registry that already holds the name (a second call without a
        // rebuild) gets nothing twice.
        if (names.count(entry.name))
            continue;
        if (entry.record) {
            // Only the record is passed, not entry.name. The name test above recognises this model
            // at a later call only if the kind is registered under the name given in the table.
            define_linear_model(entry.record);
            continue;
        }
        // Fills the line's slot as a whole: members not named here take their defaults, so nothing
        // is left from an earlier fill. The table name serves as the description too.
        unavailable_models[k] = DeviceDescriptor{
            .name = entry.name,
            .description = entry.name,
            .classWord = kClassLinear,
            .CreateInstance = CreateUnavailableInstance,
            .CreateModel = CreateUnavailableModel,
            .ModifyParam = devices::ModifyDeviceParam,
            .Query = devices::QueryDeviceParam,
        };
        // The address passed is that of a static array element, so it stays valid after this
        // function returns; a local descriptor would not.
        add_new_device_descriptor(&unavailable_models[k]);
    }
}
