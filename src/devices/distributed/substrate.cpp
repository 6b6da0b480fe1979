// The nine substrate kinds: model cards without instances that describe the
// dielectric and metal stack under planar elements. They share one record
// and one set of entries; each kind lists the parameters that apply to it.
// Elements bind a substrate by name and are marked for recomputation when
// one of its values changes.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "devices/device_support.h"
#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/kind_registry.h"
#include "parser/hierarchy.h"
#include "qcl/qcl.h"
#include "utils/units.h"

using namespace devices;

namespace distributed {

namespace {

constexpr int kSubstrateAttributes = kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable;
// Both ids lie between the two ranges that slot_of accepts (1001 to 1009 and 1013 to 1018), so
// read_card has to deal with them by id before it looks for a slot.
constexpr int kIdN = 1011, kIdLayerType = 1012;

#define SUBSTRATE_ROW(id, name, text, unit) {id, name, 0, text, kSubstrateAttributes, unit, kTypeReal}
#define ER_ROW SUBSTRATE_ROW(1001, "Er", "Relative dielectric constant", nullptr)
#define MUR_ROW SUBSTRATE_ROW(1002, "Mur", "Relative permeability", nullptr)
#define H_ROW SUBSTRATE_ROW(1003, "H", "Substrate thickness", gMeters)
// B has the same id as H and so lands in the same slot: for the stripline kinds, code that reads
// kH gets the ground plane spacing. The generic Substrate table lists both names, and if a card
// gives both, the later assignment wins.
#define B_ROW SUBSTRATE_ROW(1003, "B", "Stripline groundplane plate spacing", gMeters)
#define HU_ROW SUBSTRATE_ROW(1004, "Hu", "Cover height", gMeters)
#define HL_ROW SUBSTRATE_ROW(1005, "Hl", "Ground plane/substrate separation", gMeters)
#define T_ROW SUBSTRATE_ROW(1006, "T", "Conductor thickness", gMeters)
#define COND_ROW SUBSTRATE_ROW(1007, "Cond", "Conductor conductivity", gSiemensPerMeter)
#define TAND_ROW SUBSTRATE_ROW(1008, "TanD", "Dielectric Loss Tangent", nullptr)
#define ROUGH_ROW SUBSTRATE_ROW(1009, "Rough", "Conductor surface roughness", nullptr)
#define SIGMA_ROW SUBSTRATE_ROW(1013, "Sigma", "Dielectric Conductivity", gSiemensPerMeter)
#define W_ROW SUBSTRATE_ROW(1014, "W", "Distance between sidewalls", nullptr)
#define FA_ROW SUBSTRATE_ROW(1015, "Fa", "Finline enclosure inside width", nullptr)
#define FB_ROW SUBSTRATE_ROW(1016, "Fb", "Finline enclosure inside height", nullptr)
#define FDW_ROW SUBSTRATE_ROW(1017, "Fdw", "Finline dielectric width", nullptr)
#define S_ROW SUBSTRATE_ROW(1018, "S", "Stripline inter-layer spacing", nullptr)
#define N_ROW {kIdN, "N", 0, "Number of metal layers", kParamSettable, nullptr, kTypeInteger}
#define LAYERTYPE_ROW {kIdLayerType, "LayerType", 0, "Layer type", kParamSettable, nullptr, kTypeInteger}

ParamDef SubstrateModelParams[] = {ER_ROW, MUR_ROW, H_ROW, B_ROW, HU_ROW, HL_ROW, T_ROW, COND_ROW, TAND_ROW,
                                   ROUGH_ROW, SIGMA_ROW, W_ROW, FA_ROW, FB_ROW, FDW_ROW, S_ROW, N_ROW, LAYERTYPE_ROW};
ParamDef MsubModelParams[] = {ER_ROW, MUR_ROW, H_ROW, HU_ROW, T_ROW, COND_ROW, TAND_ROW, ROUGH_ROW};
ParamDef FsubModelParams[] = {ER_ROW, COND_ROW, FA_ROW, FB_ROW, FDW_ROW};
ParamDef MlyrsubModelParams[] = {ER_ROW, H_ROW, T_ROW, COND_ROW, TAND_ROW, N_ROW, LAYERTYPE_ROW};
ParamDef PcsubModelParams[] = {ER_ROW, H_ROW, HU_ROW, HL_ROW, T_ROW, COND_ROW, SIGMA_ROW, W_ROW, N_ROW};
ParamDef SsubModelParams[] = {ER_ROW, MUR_ROW, B_ROW, T_ROW, COND_ROW, TAND_ROW};
ParamDef SsuboModelParams[] = {ER_ROW, MUR_ROW, B_ROW, T_ROW, S_ROW, COND_ROW, TAND_ROW};
ParamDef SssubModelParams[] = {ER_ROW, MUR_ROW, H_ROW, HU_ROW, HL_ROW, T_ROW, COND_ROW, TAND_ROW, ROUGH_ROW};

const char *SubstrateTerminalNames[] = {nullptr};

constexpr double kMil = 2.54e-5;
// In slot order, the same order as in name_of_slot. H is 10 mil, or 2.54e-4 m, while Hu is 1000 m,
// in effect no cover. A slot whose row is left out of a kind's table still exists in the record
// and keeps the value given here.
constexpr double kDefaults[kSubstrateValues] = {9.6, 1, 10 * kMil, 1000, 10 * kMil, 0, kDefaultConductivity, 0, 0, 0,
                                                500 * kMil, 900 * kMil, 400 * kMil, 62.5 * kMil, 31.25 * kMil};

// The value slot of a parameter id, -1 for N, LayerType and unknown ids.
int slot_of(int id)
{
    if (id >= 1001 && id <= 1009)
        return id - 1001;
    // The second run of ids continues at kSigma: 1013 is Sigma itself and 1018 is kSigma + 5, the
    // last slot, S.
    if (id >= 1013 && id <= 1018)
        return id - 1013 + kSigma;
    return -1;
}

const char *name_of_slot(int slot)
{
    static const char *const names[kSubstrateValues] = {"Er", "Mur", "H", "Hu", "Hl", "T", "Cond", "TanD",
                                                        "Rough", "Sigma", "W", "Fa", "Fb", "Fdw", "S"};
    return slot >= 0 && slot < kSubstrateValues ? names[slot] : "(unknown)";
}

// The layer flag bit of a per-layer value (LayerType is 0x1).
unsigned layer_bit(int slot) { return slot <= kRough ? 1u << (slot + 1) : 0; }

// Takes a scalar and refuses null and arrays; *x may be used only when this returns true.
bool number_of(const ip_pvalue *value, double *x) { return value && value->ndims == 0 && read_real(value, x); }

// Gives 0 for blank, 1 for the plane names and 2 for signal, ignoring case, or -1 when the text is
// null, has 100 characters or more, or is unknown. Digits in a string work too: "2" means the same
// as "Signal".
int layer_from_name(const char *text)
{
    if (!text || std::strlen(text) >= 100)
        return -1;
    std::string name = text;
    for (char &ch : name)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (name == "blank" || name == "0")
        return 0;
    if (name == "plane" || name == "ground" || name == "gnd" || name == "power" || name == "1")
        return 1;
    if (name == "signal" || name == "2")
        return 2;
    return -1;
}

// A layer type: 0, 1 or 2, or a name of one; null, or the message format.
const char *read_layer_type(const ip_pvalue *value, int *type)
{
    // A string is tried first, then a scalar as an integer, so the range test sees the rounded
    // number. *type is written only on success; a refused value leaves the layer's type as it was.
    long number;
    if (const char *text = read_string(value)) {
        number = layer_from_name(text);
        if (number < 0)
            return "Unknown layer type name for `%s'.\n";
    } else if (value && value->ndims == 0 && read_rounded(value, &number)) {
        if (number < 0 || number > 2)
            return "Value for `%s' must be 0, 1, or 2.\n";
    } else {
        return "Expected a real number for parameter `%s'.\n";
    }
    *type = static_cast<int>(number);
    return nullptr;
}

// The check of a scalar value when it is stored: a message format, or null.
const char *scalar_check(int slot, double x)
{
    // The tests state the condition to pass, so a NaN fails them too. The default branch takes Hu,
    // Hl, T, TanD, Rough, Sigma and S, where zero is allowed; kind_check later refuses a zero Hu
    // for CPWSUB and MSUB.
    switch (slot) {
    case kEr:
        return x >= 1 ? nullptr : "Value of `%s' must be greater than one.\n";
    case kMur:
    case kH:
    case kCond:
    case kW:
    case kFa:
    case kFb:
    case kFdw:
        return x > 0 ? nullptr : "Value of `%s' should be greater than zero.\n";
    default:
        return x >= 0 ? nullptr : "Value of `%s' should not be negative.\n";
    }
}

// The warnings every kind but FSUB and PCSUB gets.
void generic_check(const SubstrateData *s)
{
    if (s->values[kT] >= s->values[kH])
        PrintErrorMessages(kLevelWarning, "Substrate model",
                           "    Conductor Thickness T >= Substrate Height H in `%s'.\n", s->name.c_str());
    if (s->values[kT] <= 1e-150 && s->values[kCond] < 1e150)
        PrintErrorMessages(kLevelWarning, "Substrate model",
                           "    Simulations referencing substrate `%s' will not include metal loss\n"
                           "    because metal thickness is zero.\n",
                           s->name.c_str());
}

// The kind's own checks: null, or the message format with the name of the
// offending parameter in *name. With report, the level-5 and warning
// reports are printed.
const char *kind_check(const SubstrateData *s, bool report, const char **name)
{
    // create_substrate asks for the reports; modify_substrate does not and prints its own refusal,
    // so a sweep does not repeat the warnings at its points. *name is written only together with a
    // returned message.
    const double *v = s->values;
    switch (s->kind) {
    case kSubCpw:
    case kSubMicrostrip:
        if (report)
            generic_check(s);
        // A negative Hu has already been refused by the range tests of the callers, so zero is the
        // case left over for these two kinds.
        if (v[kHu] == 0) {
            *name = "Hu";
            return "Value of `%s' should be greater than zero.\n";
        }
        return nullptr;
    case kSubFin:
        // The first test that fails decides the name. With the default Fa of 900 mil, Fdw may run
        // from 900 / 64 = 14.0625 mil to 900 / 4 = 225 mil, both ends included, and its default of
        // 62.5 mil fits.
        if (v[kEr] >= 3.75) {
            if (report)
                PrintErrorMessages(kLevelError, "Fsub model", "    Expected Value: Er < 3.75 in '%s'.\n", s->name.c_str());
            *name = "Er";
        } else if (v[kFb] > v[kFa]) {
            if (report)
                PrintErrorMessages(kLevelError, "Fsub model", "    Expected Values: Fb <= Fa in '%s'.\n", s->name.c_str());
            *name = "Fb";
        } else if (v[kFdw] < v[kFa] / 64 || v[kFdw] > v[kFa] / 4) {
            if (report)
                PrintErrorMessages(kLevelError, "Fsub model", "    Expected Values: Fa/4 >= Fdw >= Fa/64 in '%s'.\n",
                                   s->name.c_str());
            *name = "Fdw";
        } else {
            return nullptr;
        }
        return "Parameter '%s' is out of range.\n";
    case kSubPcb:
        return nullptr;
    case kSubStripOffset:
        if (report)
            generic_check(s);
        // kH holds B here. With B = 62 mil and T = 1 mil, S has to stay below 60 mil. The defaults
        // do not meet this (S is 31.25 mil and B 10 mil), so an SSUBO card must set at least one
        // of the two.
        if (v[kS] >= v[kH] - 2 * v[kT]) {
            if (report)
                PrintErrorMessages(kLevelError, "Ssubo model", "    Expected Values: S < B - 2 * T in '%s'.\n",
                                   s->name.c_str());
            *name = "S";
            return "Parameter '%s' is out of range.\n";
        }
        if (report && v[kS] > 0.9 * v[kH])
            PrintErrorMessages(kLevelWarning, "Substrate model",
                               "    Inter-layer Spacing S > 0.9 * Substrate Height B in `%s'.\n", s->name.c_str());
        return nullptr;
    default:
        if (report)
            generic_check(s);
        return nullptr;
    }
}

// The index in the table is returned as the kind, so its order must match the kSub enumerators.
// Null or an unlisted name gives the generic kind, which has no refusals of its own in kind_check.
int kind_from_name(const char *name)
{
    static const char *const names[] = {"Substrate", "CPWSUB", "FSUB", "MSUB", "MLYRSUB", "PCSUB", "SSUB", "SSUBO", "SSSUB"};
    for (int k = 0; k < 9; ++k)
        if (name && std::strcmp(name, names[k]) == 0)
            return k;
    return kSubGeneric;
}

// The three passes over a model card's assignments (number of layers,
// scalar values, layer values); the first refused assignment stops them
// with its message.
const char *read_card(SubstrateData *s, std::span<const DeviceParamView> views, const char **name, bool *fixed)
{
    *fixed = false;
    // N is read first because the later passes need the layer arrays, and a card may list an
    // indexed value before N.
    bool n_seen = false;
    for (const DeviceParamView &p : views) {
        if (p.id != kIdN)
            continue;
        *name = p.name;
        // This message has no %s in it, and fixed tells create_substrate to pass it on as plain
        // text.
        if (n_seen) {
            *fixed = true;
            return "Number of layers specified multiple times.";
        }
        n_seen = true;
        long n;
        if (!p.value || p.value->ndims != 0 || !read_rounded(p.value, &n))
            return "Expected a real number for parameter `%s'.\n";
        if (n < 1)
            return "Value of `%s' should be positive.\n";
        if (n > 100000)
            return "Index too large for parameter `%s'.\n";
        s->layer_count = static_cast<int>(n);
        s->layer_flags.assign((size_t)n, 0);
        s->layer_types.assign((size_t)n, 0);
    }
    bool tand_given = false, sigma_given = false;
    for (const DeviceParamView &p : views) {
        *name = p.name;
        if (p.id == kIdN)
            continue;
        // An indexed value is stored in the third pass, after the scalar values have been spread
        // over the layers; stored now, it would be overwritten. Here it is only checked that N was
        // given.
        if (p.index_count > 0) {
            if (s->layer_count == 0)
                return "Layer value for `%s' specified, but number of layers not given.\n";
            continue;
        }
        // Without an index, LayerType is the default for the whole stack. It is parked in the
        // first layer and copied to the others after this pass.
        if (p.id == kIdLayerType) {
            if (s->layer_count == 0)
                return "Layer value for `%s' specified, but number of layers not given.\n";
            if (const char *message = read_layer_type(p.value, &s->layer_types[0]))
                return message;
            continue;
        }
        const int slot = slot_of(p.id);
        if (slot < 0) {
            if (gCircuit && gCircuit->GiveAllWarnings) {
                status_printf("Warning: parameter %s for substrate model ", p.name);
                status_printf("%s is not currently supported.\n", s->name.c_str());
            }
            continue;
        }
        double x;
        if (!number_of(p.value, &x))
            return "Expected a real number for parameter `%s'.\n";
        s->values[slot] = x;
        if (const char *message = scalar_check(slot, x))
            return message;
        // The two flags catch the pair in either order. TanD given twice is no conflict, and the
        // later value stays.
        if (slot == kTanD || slot == kSigma) {
            if ((slot == kTanD ? sigma_given : tand_given))
                return "Either Tand or Sigma, but not both, can be specified.\n";
            (slot == kTanD ? tand_given : sigma_given) = true;
        }
    }
    // Every layer starts from the scalar values, which has to happen between the second and the
    // third pass. With N = 3, a scalar Er of 4.4 and an Er of 3.5 for layer 2, the array is 4.4,
    // 4.4, 4.4 here and 4.4, 3.5, 4.4 at the end.
    if (s->layer_count > 0) {
        for (int v = 0; v < kSubstrateValues; ++v)
            s->layers[v].assign((size_t)s->layer_count, s->values[v]);
        std::fill(s->layer_types.begin() + 1, s->layer_types.end(), s->layer_types[0]);
    }
    for (const DeviceParamView &p : views) {
        if (p.index_count == 0 || p.id == kIdN)
            continue;
        *name = p.name;
        if (p.index_count != 1)
            return "Expected only a single index for `%s'.\n";
        const int index = p.indices[0];
        if (index < 1)
            return "Index of `%s' should be positive.\n";
        if (index > s->layer_count)
            return "Index too large for parameter `%s'.\n";
        const size_t layer = (size_t)index - 1;
        if (p.id == kIdLayerType) {
            s->layer_flags[layer] |= 0x1;
            if (const char *message = read_layer_type(p.value, &s->layer_types[layer]))
                return message;
            continue;
        }
        const int slot = slot_of(p.id);
        if (slot < 0)
            continue;
        if (slot > kRough)
            return "Layer-specific value for `%s' not supported.\n";
        // N metal layers have N - 1 dielectrics between them, so a dielectric value with index N
        // has nothing to describe. With N = 4, Er may go up to index 3, while T, Cond and Rough
        // may go up to 4.
        const bool dielectric = slot == kEr || slot == kMur || slot == kH || slot == kHu || slot == kHl || slot == kTanD;
        if (dielectric && index == s->layer_count)
            return "Index too large for parameter `%s'.\n";
        double x;
        if (!number_of(p.value, &x))
            return "Expected a real number for parameter `%s'.\n";
        s->layers[slot][layer] = x;
        // The flag protects this value in modify_substrate, which spreads a new scalar over the
        // layers without it. Er sets 0x2 and Rough 0x200.
        s->layer_flags[layer] |= layer_bit(slot);
        // These rules are not those of scalar_check: Hu and Hl may be negative as long as they are
        // not zero, and T is taken as it comes.
        switch (slot) {
        case kEr:
            if (x < 1)
                return "Value of `%s' must be greater than one.\n";
            break;
        case kMur:
        case kH:
        case kCond:
            if (x <= 0)
                return "Value of `%s' should be greater than zero.\n";
            break;
        case kHu:
        case kHl:
            if (x == 0)
                return "Value of `%s' should be nonzero.\n";
            break;
        case kTanD:
            if (x < 0)
                return "Value of `%s' should not be negative.\n";
            // Layers cannot have a Sigma of their own, so the one conflict left is a TanD for a
            // layer beside a scalar Sigma. sigma_given is final by now, as the second pass is
            // over.
            if (sigma_given)
                return "Either Tand or Sigma, but not both, can be specified.\n";
            break;
        case kRough:
            if (x < 0)
                return "Value of `%s' should not be negative.\n";
            break;
        default:
            break;
        }
    }
    return nullptr;
}

// A refused card still returns the model, with the reason in *error. Null comes back when the
// record or the generic model could not be created, so the caller has to look at both results.
ModelKnot *create_substrate(const char *path, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    *error = nullptr;
    SubstrateData *s = new (std::nothrow) SubstrateData;
    if (!s) {
        raise_memory_error();
        return nullptr;
    }
    ModelKnot *model = CreateGenericModel(path, anchor, count, params, error);
    if (!model) {
        delete s;
        return nullptr;
    }
    // From here on destroy_substrate frees the record, also after a refused card or a failed
    // allocation in read_card.
    model->model_data = s;
    s->name = path ? path : "";
    s->kind = kind_from_name(anchor && anchor->descriptor ? anchor->descriptor->name : nullptr);
    std::copy(std::begin(kDefaults), std::end(kDefaults), s->values);
    // The common default of 9.6 would fail the FSUB limit Er < 3.75, so a card without Er needs
    // this lower start value. It must be set before read_card, which overwrites it when Er is
    // given.
    if (s->kind == kSubFin)
        s->values[kEr] = 2.2;
    const char *name = nullptr;
    bool fixed = false;
    const char *message = nullptr;
    try {
        message = read_card(s, param_views(count, params), &name, &fixed);
    } catch (const std::bad_alloc &) {
        raise_memory_error();
        return model;
    }
    // Relations between values are checked once the card is complete, so the order of its
    // assignments does not matter to them.
    if (!message)
        message = kind_check(s, true, &name);
    if (message) {
        if (fixed)
            set_error_text(error, message);
        else
            set_error(error, message, name);
    }
    return model;
}

void destroy_substrate(ModelKnot *model)
{
    // The users are told while the record still exists, and then it is freed. The loop walks the
    // list itself, so substrate_removed must not add or erase users.
    if (SubstrateData *s = substrate_of(model)) {
        for (InstKnot *user : s->users)
            substrate_removed(user);
        delete s;
        model->model_data = nullptr;
    }
    DestroyGenericModel(model);
}

// Reads the scalar value of a slot; values given for single layers cannot be reached here. On
// refusal, value has already been cleared.
int query_substrate(ModelKnot *model, int id, ip_pvalue *value)
{
    clear_value(value);
    const SubstrateData *s = substrate_of(model);
    const int slot = slot_of(id);
    if (!s || slot < 0)
        return kRefused;
    set_real_value(value, s->values[slot]);
    return 0;
}

// A swept, optimised or altered value; 5 refuses it and says why, so a sweep
// does not go on with the old value unnoticed.
int modify_substrate(ModelKnot *model, int id, ip_pvalue *value)
{
    SubstrateData *s = substrate_of(model);
    if (!s)
        return kRefused;
    does_param_depend_on_time("model", s->name.c_str());
    double x;
    const int slot = slot_of(id);
    // The lambda prints x, so it may be called only after number_of has set it; the first exit
    // below therefore returns without it.
    auto refuse = [&](const char *why) {
        PrintErrorMessages(kLevelError, place("Substrate model \"%s\"", s->name.c_str()).c_str(),
                           "    Value %g refused for parameter `%s' of substrate `%s'%s.\n", x, name_of_slot(slot),
                           s->name.c_str(), why);
        return kRefused;
    };
    if (slot < 0 || !number_of(value, &x))
        return kRefused;
    bool valid;
    // The limits are not those of scalar_check: Hl and Cond only need to be nonzero, and T is not
    // limited. The default branch covers Hu, TanD, Rough, Sigma and S.
    switch (slot) {
    case kEr:
        valid = x >= 1;
        break;
    case kMur:
    case kH:
    case kW:
    case kFa:
    case kFb:
    case kFdw:
        valid = x > 0;
        break;
    case kHl:
    case kCond:
        valid = x != 0;
        break;
    case kT:
        valid = true;
        break;
    default:
        valid = x >= 0;
    }
    if (!valid)
        return refuse("");
    // kind_check reads the whole record, so the new value goes in first and the old one is put
    // back if a relation breaks. For an SSUBO with B = 62 mil and T = 1 mil, a sweep of S is
    // refused from 60 mil on, and the record keeps the last accepted value.
    const double before = s->values[slot];
    s->values[slot] = x;
    const char *name;
    if (kind_check(s, false, &name)) {
        s->values[slot] = before;
        return refuse(" (out of range for this substrate)");
    }
    // Layers with a value of their own keep it. With N = 3 and an Er given for layer 2, a new
    // scalar Er reaches layers 1 and 3.
    if (slot <= kRough)
        for (int layer = 0; layer < s->layer_count; ++layer)
            if (!(s->layer_flags[(size_t)layer] & layer_bit(slot)))
                s->layers[slot][(size_t)layer] = x;
    for (InstKnot *user : s->users)
        substrate_changed(user);
    if (gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
    return 0;
}

// A substrate value moves every element bound to the substrate.
int substrate_sensitivity(ceh_id *param, int mode, ip_pvalue *change)
{
    DeviceIdView view{};
    if (!gDeviceServices.id_view || !gDeviceServices.id_view(param, &view) || !view.model)
        return kRefused;
    SubstrateData *s = substrate_of(view.model);
    if (!s)
        return kRefused;
    // Runs over a copy of the list, so a change to users during the calls does not disturb the
    // loop. The first nonzero status ends it, and a substrate without users gives 0.
    for (InstKnot *user : std::vector<InstKnot *>(s->users))
        if (int status = element_sensitivity(user, view.number, view.indices, view.index_count, mode, change))
            return status;
    return 0;
}

// The address of this object also marks a substrate: is_substrate_kind compares analysisTable with
// it, so the nine descriptors must share it and no other kind may use it.
CktDevDescriptor SubstrateCktDevDescriptor = {.dI_dParam = substrate_sensitivity};

// The kinds differ in name, text and parameter table alone. create_substrate tells them apart by
// the descriptor's name, so a new name must be added to kind_from_name as well.
constexpr DeviceDescriptor substrate_descriptor(const char *name, const char *description, ParamDef *params, int count)
{
    return {.name = name,
            .description = description,
            .terminalNames = SubstrateTerminalNames,
            .modelParamCount = count,
            .modelParams = params,
            .classWord = kClassLinear,
            .CreateModel = create_substrate,
            .DestroyModel = destroy_substrate,
            .ModifyParam = ModifyDeviceParam,
            .Query = QueryDeviceParam,
            .analysisTable = &SubstrateCktDevDescriptor};
}

} // namespace

// name must not be null, as it initialises a std::string. Both failures print a warning and return
// null: the name is unknown, or it belongs to something other than a substrate model.
ModelKnot *find_substrate(const char *name, InstKnot *instance)
{
    std::string text = name;
    ceh_id id;
    ceh_name_to_id(nullptr, text.data(), &id);
    if (id.kind == 0) {
        PrintErrorMessages(kLevelWarning, nullptr, "    Cannot find reference `%s'\n", name);
        return nullptr;
    }
    ModelKnot *model = id.kind == CEH_MODEL ? static_cast<ModelKnot *>(id.owner) : nullptr;
    if (!model || !is_substrate_kind(model->descriptor)) {
        PrintErrorMessages(kLevelWarning, nullptr, "    Subst `%s' is not a model.\n", name);
        return nullptr;
    }
    (void)instance;
    return model;
}

bool is_substrate_kind(const DeviceDescriptor *kind) { return kind && kind->analysisTable == &SubstrateCktDevDescriptor; }

// Gives null for a null model and for models of other kinds, so callers can pass what they have
// and test the result. The cast relies on create_substrate having stored a SubstrateData in
// model_data.
SubstrateData *substrate_of(ModelKnot *model)
{
    return model && is_substrate_kind(model->descriptor) ? static_cast<SubstrateData *>(model->model_data) : nullptr;
}

// There is no test for duplicates: an element added twice is notified twice when a value changes,
// but one call of remove_substrate_user drops both entries.
void add_substrate_user(SubstrateData *substrate, InstKnot *instance) { substrate->users.push_back(instance); }

void remove_substrate_user(SubstrateData *substrate, InstKnot *instance)
{
    auto &users = substrate->users;
    users.erase(std::remove(users.begin(), users.end(), instance), users.end());
}

DeviceDescriptor gSubstrateDescriptor = substrate_descriptor("Substrate", "Substrate Parameter Definition", SubstrateModelParams, (int)std::size(SubstrateModelParams));
// CPWSUB takes the table of MSUB, so a row added there appears in both kinds.
DeviceDescriptor gCpwsubDescriptor = substrate_descriptor("CPWSUB", "Coplanar Waveguide Substrate Parameter Definition", MsubModelParams, (int)std::size(MsubModelParams));
DeviceDescriptor gFsubDescriptor = substrate_descriptor("FSUB", "Finline Substrate Parameter Definition", FsubModelParams, (int)std::size(FsubModelParams));
DeviceDescriptor gMsubDescriptor = substrate_descriptor("MSUB", "Microstrip Substrate Parameter Definition", MsubModelParams, (int)std::size(MsubModelParams));
DeviceDescriptor gMlyrsubDescriptor = substrate_descriptor("MLYRSUB", "Multi-layer Substrate Parameter Definition", MlyrsubModelParams, (int)std::size(MlyrsubModelParams));
DeviceDescriptor gPcsubDescriptor = substrate_descriptor("PCSUB", "Kelvo PC Board Substrate Parameter Definition", PcsubModelParams, (int)std::size(PcsubModelParams));
DeviceDescriptor gSsubDescriptor = substrate_descriptor("SSUB", "Stripline Substrate Parameter Definition", SsubModelParams, (int)std::size(SsubModelParams));
DeviceDescriptor gSsuboDescriptor = substrate_descriptor("SSUBO", "Offset Stripline Substrate Parameter Definition", SsuboModelParams, (int)std::size(SsuboModelParams));
DeviceDescriptor gSssubDescriptor = substrate_descriptor("SSSUB", "Suspended Substrate Parameter Definition", SssubModelParams, (int)std::size(SssubModelParams));

constexpr KindRegistration substrate_kind(const char *name, DeviceDescriptor *descriptor)
{
    return {.name = name, .descriptor = descriptor, .query_model = query_substrate,
            .modify_model = modify_substrate};
}

} // namespace distributed

// constinit guarantees that the registration is set up at compile time, so static initialisers
// elsewhere can read it whatever their order.
constinit const KindRegistration devices::kSubstrateKind = distributed::substrate_kind("Substrate", &distributed::gSubstrateDescriptor);
constinit const KindRegistration devices::kCpwsubKind = distributed::substrate_kind("CPWSUB", &distributed::gCpwsubDescriptor);
constinit const KindRegistration devices::kFsubKind = distributed::substrate_kind("FSUB", &distributed::gFsubDescriptor);
constinit const KindRegistration devices::kMsubKind = distributed::substrate_kind("MSUB", &distributed::gMsubDescriptor);
constinit const KindRegistration devices::kMlyrsubKind = distributed::substrate_kind("MLYRSUB", &distributed::gMlyrsubDescriptor);
constinit const KindRegistration devices::kPcsubKind = distributed::substrate_kind("PCSUB", &distributed::gPcsubDescriptor);
constinit const KindRegistration devices::kSsubKind = distributed::substrate_kind("SSUB", &distributed::gSsubDescriptor);
constinit const KindRegistration devices::kSsuboKind = distributed::substrate_kind("SSUBO", &distributed::gSsuboDescriptor);
constinit const KindRegistration devices::kSssubKind = distributed::substrate_kind("SSSUB", &distributed::gSssubDescriptor);
