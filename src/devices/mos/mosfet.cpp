// Metal-oxide-semiconductor transistor "MOSFET": one kind whose model level is
// chosen per model card by Idsmod. This file holds the kind's model and
// instance creation, set-up with the internal nodes of the
// series resistances, initialisation (process values, the shared temperature
// records), queries and changes and the descriptor; the parameter tables are
// in mosfet_params.cpp. The evaluation is in mosfet_eval.cpp
// with the level kernels in mosfet_spice.cpp and the gate charge models in
// mosfet_charge.cpp; the analysis entries are in mosfet_loads.cpp. The model
// record keeps every parameter of every level (BSIM1/2/3, NMOD and the power
// form) with its default, read, queried and changed like the others.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "admin/load_context.h"
#include "admin/reinit.h"
#include "devices/device_support.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/limiting.h"
#include "devices/mos/mosfet.h"
#include "devices/mos/mosfet_kind.h"
#include "devices/nonlinear_kind.h"
#include "devices/param_fields.h"
#include "utils/utils.h"
#include "output/output.h"
#include "utils/units.h"

using namespace devices;

namespace mosfet {

// Looks a model parameter up; Imax or a safe-operating limit switches the
// safe-operating checks on in every mode.
int GetMOSFETModelParamPtr(MosModel *m, int id, FieldRef *out, int mode)
{
    if (lookup_param(kMosModelRows, m, id, mode, out) != 0)
        return kRefused;
    if (id == 1504 || (id >= 2001 && id <= 2006))
        m->LimitWarnings = true;
    return 0;
}

void free_temperature_records(MosModel *m) { free_records(m->TempCache); }

// ---- Initialisation -----------------------------------------------------------------------------

// The process values a level 1-3 model derives from its card: oxide
// capacitance, and Kp, Phi, Gamma and Vto from the doping when not given.
void derive_process(MosModel *m)
{
    m->TypeSign = m->PMOS ? -1 : 1;
    m->VtNom = m->Tnom * kJunctionBoltzmann / kJunctionCharge;
    m->Grds = m->RdsGiven && m->Rds != 0.0 ? 1.0 / m->Rds : 0.0;
    m->Xd = m->Alpha = m->NarrowFactor = 0.0;
    if (bsim12(m)) {
        // BSIM1 and BSIM2 keep Tox in micrometres and Cox in F/cm^2.
        if (!m->ToxGiven)
            m->Tox = 0.02;
        m->Cox = 3.45314379969e-09 / m->Tox;
    } else if (bsim3_family(m)) {
        // The BSIM3 set-up forms its own oxide capacitance and defaults.
    } else if (m->Idsmod == 1 && !m->ToxGiven) {
        m->Cox = 0.0;
    } else {
        m->Cox = kOxideSilicon / m->Tox;
        if (!m->KpGiven)
            m->Kp = m->Cox * m->Uo * 1e-4;
        if (m->NsubGiven && m->Nsub > 0.0) {
            const double Eg = model_tscale_si_eg(m->Tnom), ni = model_tscale_si_ni(m->Tnom);
            if (!m->PhiGiven)
                m->Phi = std::max(2.0 * m->VtNom * std::log(m->Nsub / ni), 0.1);
            const double Wms = m->Tpg == 0.0 ? 3.2 : (Eg / 2 + 3.25) - m->TypeSign * m->Tpg * Eg / 2;
            if (!m->GammaGiven)
                m->Gamma = std::sqrt(3.319529227856027e-23 * m->Nsub) / m->Cox;
            if (!m->VtoGiven)
                m->Vto = m->TypeSign * (m->Gamma * std::sqrt(m->Phi) + m->Phi) + Wms -
                         (Eg / 2 + m->TypeSign * m->Phi / 2 + 3.25) - 1.60217733e-15 * m->Nss / m->Cox;
            // Depletion width per root volt: sqrt(2 eps_si/(q Nsub)), Nsub in cm^-3.
            // NMOD shares level 3's short-channel factor and length
            // modulation, so it takes the same coefficients.
            if (m->Idsmod == 2 || m->Idsmod == 3 || m->Idsmod == 6)
                m->Xd = std::sqrt(2.0718862798139998e-10 / (1.60217733e-13 * m->Nsub));
            if (m->Idsmod == 3 || m->Idsmod == 6)
                m->Alpha = m->Xd * m->Xd;
        }
        if (m->Idsmod == 3 || m->Idsmod == 6)
            m->NarrowFactor = 1.627255678934287e-10 * m->Delta / m->Cox; // (pi/2) eps_si Delta / Cox
    }
    if (bsim3_family(m))
        bsim3_model_defaults(m);
    m->Vbi = m->Vto - m->TypeSign * m->Gamma * std::sqrt(m->Phi);
    // Terminal charges with their full derivative matrix: the charge-based
    // Meyer model, and the charge partition of levels 2 and 3 with Xpart up
    // to one half.
    const bool spice23 = m->Idsmod == 2 || m->Idsmod == 3 || m->Idsmod == 6;
    m->ChargeMatrix = m->Capmod == 3 || (spice23 && m->Capmod == 1 && m->Xpart <= 0.5) || bsim3_family(m) || bsim12(m);
}

void fill_depletion_constants(double Fc, double Pb, double M, double *F1, double *F2, double *F3)
{
    const double g = std::log(1.0 - Fc);
    *F1 = (1.0 - std::exp((1.0 - M) * g)) * Pb / (1.0 - M);
    *F2 = std::exp((1.0 + M) * g);
    *F3 = 1.0 - (1.0 + M) * Fc;
}

// The temperature record of a level 1-3 model at T.
void evaluate_temperature(MosTempData *t, double T, double Vt, const MosModel *m)
{
    t->Temp = T;
    if (T == m->Tnom) {
        t->KpT = m->Kp, t->U0T = m->Uo, t->PhiT = m->Phi, t->VbiT = m->Vbi, t->VtoT = m->Vto;
        t->IsT = m->Is, t->JsT = m->Js, t->CbdT = m->Cbd, t->CbsT = m->Cbs, t->CjT = m->Cj, t->CjswT = m->Cjsw;
        t->PbT = m->Pb;
    } else {
        const double r = T / m->Tnom, r15 = r * std::sqrt(r);
        const double EgNom = model_tscale_si_eg(m->Tnom), Eg = model_tscale_si_eg(T);
        t->KpT = m->Kp / r15;
        t->U0T = m->Uo / r15;
        t->PhiT = m->Phi * r + 2.0 * Vt * std::log(model_tscale_si_ni(m->Tnom) / model_tscale_si_ni(T));
        t->VbiT = m->TypeSign * t->PhiT / 2 + (EgNom - Eg) / 2 + (m->Vbi - m->TypeSign * m->Phi / 2);
        t->VtoT = m->TypeSign * m->Gamma * std::sqrt(t->PhiT) + t->VbiT;
        const double X = std::exp(EgNom / m->VtNom - Eg / Vt);
        t->IsT = m->Is * X;
        t->JsT = m->Js * X;
        const double cj = model_tscale_cj(m->Tnom, T, m->Pb, m->Mj);
        t->CbdT = m->Cbd * cj, t->CbsT = m->Cbs * cj, t->CjT = m->Cj * cj;
        t->CjswT = m->Cjsw * model_tscale_cj(m->Tnom, T, m->Pb, m->Mjsw);
        t->PbT = m->Pb * model_tscale_pb(m->Tnom, T, m->Pb);
    }
    t->FcPbT = m->Fc * t->PbT;
    t->RootPhiT = std::sqrt(t->PhiT);
    fill_depletion_constants(m->Fc, t->PbT, m->Mj, &t->F1, &t->F2, &t->F3);
    fill_depletion_constants(m->Fc, t->PbT, m->Mjsw, &t->F1sw, &t->F2sw, &t->F3sw);
    if (gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
}

// Per-instance values: series conductances, effective size, the shared
// temperature record and the junction values it scales.
// The charge matrix's AC templates (its rows toward ground, the bulk
// column negated), on elements among the inner nodes, for a model that has
// it: at set-up, or once a change switches the model to it.
void take_charge_matrix_templates(MosInstance *j, const MosModel *m)
{
    SparseMatrix *matrix = gCircuit ? gCircuit->Matrix : nullptr;
    if (!matrix || !m->ChargeMatrix || !j->Inner[0][0] || j->tmplC[kQdg].Plus1)
        return;
    auto node = [&](int which) { return devices::nonlinear::node_at<Kind>(j, which); };
    for (int k = kQdg; k <= kQbs; ++k) {
        const devices::nonlinear::Coupling c = Kind::kChargeCouplings[k];
        spGetQuartet(matrix, node(Kind::kChargeNodes[c.branch].p), node(Kind::kChargeNodes[c.branch].n),
                     node(Kind::kVarNodes[c.var].p), node(Kind::kVarNodes[c.var].n), &j->tmplC[k]);
    }
}

namespace {
// mosfet_change_count's.
unsigned long long change_count = 1;
} // namespace

unsigned long long mosfet_change_count() { return change_count; }
void note_mosfet_change() { ++change_count; }

int initialize_instance(InstKnot *instance, MosModel *m, MosInstance *j)
{
    note_mosfet_change();
    if (!j->TempGiven)
        j->Temp = circuit_temperature();
    j->Vt = j->Temp * kJunctionBoltzmann / kJunctionCharge;
    for (int k = 0; k < kCurrentCouplingTotal; ++k)
        j->activeG[k] = Kind::coupling_active(m, k, false);
    for (int k = 0; k < kChargeCouplingTotal; ++k)
        j->activeC[k] = Kind::coupling_active(m, k, true);
    take_charge_matrix_templates(j, m);
    auto series = [&](bool given, double R, double squares) {
        if (given && R != 0.0)
            return j->M / R;
        const double r = squares * m->Rsh;
        return r != 0.0 ? j->M / r : kSeriesShortConductance;
    };
    // The BSIM3 resistances come from the sheet resistance alone.
    const bool spice = !bsim_family(m);
    j->DrainConductance = series(spice && m->RdGiven, m->Rd, j->Nrd);
    j->SourceConductance = series(spice && m->RsGiven, m->Rs, j->Nrs);
    if (m->RgGiven)
        j->GateConductance = m->Rg != 0.0 ? j->M / m->Rg : kSeriesShortConductance;
    if (bsim3_family(m))
        return bsim3_initialize_instance(instance, m, j);
    if (bsim12(m))
        return bsim_initialize_instance(m, j);
    j->Leff = j->Length - 2.0 * m->Ld;
    j->WeffM = j->M * j->Width;
    j->CoxTotal = j->WeffM * m->Cox * j->Leff;
    j->CgsOverlap = m->Cgso * j->WeffM;
    j->CgdOverlap = m->Cgdo * j->WeffM;
    j->CgbOverlap = m->Cgbo * j->Leff;
    MosTempData *t = shared_record(
        m->TempCache, [&](const MosTempData &r) { return r.Temp == j->Temp; },
        [&](MosTempData *r) { evaluate_temperature(r, j->Temp, j->Vt, m); });
    if (!t)
        return kLevelMemory;
    j->TempRec = t;
    j->Beta = j->Leff != 0.0 ? t->KpT * j->WeffM / j->Leff : 0.0;
    const bool area_law = t->JsT != 0.0 && j->Ad != 0.0 && j->As != 0.0;
    j->DrainIsat = area_law ? t->JsT * j->Ad * j->M : t->IsT * j->M;
    j->SourceIsat = area_law ? t->JsT * j->As * j->M : t->IsT * j->M;
    const double root2 = std::sqrt(2.0);
    j->DrainVcrit = pnjlim_critical(j->Vt * std::log(j->Vt / (root2 * (area_law ? t->JsT * j->Ad : t->IsT))));
    j->SourceVcrit = pnjlim_critical(j->Vt * std::log(j->Vt / (root2 * (area_law ? t->JsT * j->As : t->IsT))));
    j->CbdBottom = m->CbdGiven ? t->CbdT * j->M : m->CjGiven ? t->CjT * j->Ad * j->M : 0.0;
    j->CbsBottom = m->CbsGiven ? t->CbsT * j->M : m->CjGiven ? t->CjT * j->As * j->M : 0.0;
    j->CbdSidewall = m->CjswGiven ? t->CjswT * j->Pd * j->M : 0.0;
    j->CbsSidewall = m->CjswGiven ? t->CjswT * j->Ps * j->M : 0.0;
    keep_junction_vmax(j, m);
    return 0;
}

// Every run rebuilds the temperature list from empty; the former records
// are freed first, so long sweeps do not grow memory.
int initialize_model(ModelKnot *knot)
{
    MosModel *m = model_of(knot);
    if (!m)
        return 0;
    derive_process(m);
    free_temperature_records(m);
    free_bsim3_records(m);
    free_bsim_records(m);
    if (int status = for_each_instance_of(
            knot, [&](InstKnot *instance) { return initialize_instance(instance, m, record_of<MosInstance>(instance)); }))
        return status;
    m->ReinitMask = 0;
    return 0;
}

int InitializeMOSFETs(ModelKnot *first, int mode, int)
{
    note_mosfet_change();
    if (mode == 0)
        return 0;
    return for_each_model<MosModel>(first, [&](ModelKnot *knot, MosModel *m) {
        return mode == 1 && m->ReinitMask == 0 ? 0 : initialize_model(knot);
    });
}

// ---- Creation -----------------------------------------------------------------------------------

long rounded_of(double x) { return std::isfinite(x) ? std::lround(std::clamp(x, -2e9, 2e9)) : 0; }

// The integer selector a model id names (Idsmod, Capmod and the BSIM3
// selectors), marked given, or nullptr.
int *selector_field(MosModel *m, int id)
{
    const ParamField *row = find_field(kMosSelectorRows, id);
    if (!row)
        return nullptr;
    mark_given(*row, m);
    return reinterpret_cast<int *>(reinterpret_cast<char *>(m) + row->offset);
}

// A polarity row: NMOS with 0 or PMOS with nonzero means P.
bool p_type_of(int id, long flag) { return (id == kPmosId || id == 39) ? flag != 0 : flag == 0; }

// A grading or corner coefficient of exactly 1 divides by 1 - M (its rows
// check below one, for changes as well).
const ModelCard<MosModel> kMosCard = {
    .lookup = GetMOSFETModelParamPtr,
    .unsupported = "Warning: parameter %s for mosfet model ",
    .value_message = false,
};

ModelKnot *CreateMOSFET_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    MosModel *m = new_junction_model<MosModel>(name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    apply_defaults(kMosModelRows, m);
    apply_defaults(kMosSelectorRows, m);
    bool gender_given = false;
    take_numeric_model_card(
        kMosCard, m, count, params, error,
        [&](int id) { return selector_field(m, id) || id == kNmosId || id == kPmosId || id == kSecuredId; },
        [&](const DeviceParamView &p, double x) {
            const long rounded = rounded_of(x);
            if (int *selector_value = selector_field(m, p.id)) {
                *selector_value = (int)rounded;
                return true;
            }
            switch (p.id) {
            case kNmosId:
            case kPmosId: {
                const bool p_type = p_type_of(p.id, rounded);
                if (gender_given && p_type != m->PMOS)
                    set_error(error, kGenderConflict, p.name);
                m->PMOS = p_type;
                gender_given = true;
                return true;
            }
            case kSecuredId: m->Secured = rounded != 0; return true;
            default: return false;
            }
        });
    if (m->NsubGiven && m->Nsub < kIntrinsicDensity)
        set_error_text(error, "Substrate doping is less than ni.");
    // A level or charge model this build does not evaluate is refused here
    // instead of running with no drain current at all.
    if (const char *reason = bsim3_refusal(m)) {
        char text[200];
        std::snprintf(text, sizeof text, "MOSFET model `%s': %s.", m->name, reason);
        set_error_text(error, text);
    } else if (m->Idsmod < 1 || (m->Idsmod > 6 && !bsim3_family(m)) || m->Capmod < 0 ||
               m->Capmod > 3) {
        char text[160];
        std::snprintf(text, sizeof text, "MOSFET model `%s': Idsmod = %d with Capmod = %d is not available in this build.",
                      m->name, m->Idsmod, m->Capmod);
        set_error_text(error, text);
    }
    return knot;
}

void DestroyMOSFET_Model(ModelKnot *knot)
{
    if (MosModel *m = model_of(knot)) {
        free_temperature_records(m);
        free_bsim3_records(m);
        free_bsim_records(m);
    }
    destroy_junction_model<MosModel>(knot);
}

namespace {

// One instance value, read as a number first: a model selector given on the
// instance, the sizes, areas, perimeters, squares and multiplicity through
// their rows (which check them), the charge model, region, temperature,
// polarity words and the two switches.
CardTake take_instance_value(MosInstance *j, MosModel *m, const DeviceParamView &p, bool *gender_given,
                             bool *p_type, char **error)
{
    double x;
    if (!read_real(p.value, &x))
        return CardTake::NotANumber;
    const long rounded = rounded_of(x);
    if (int *selector_value = selector_field(m, p.id)) {
        *selector_value = (int)rounded;
        return CardTake::Taken;
    }
    if ((p.id >= 1 && p.id <= 8) || p.id == 41) {
        if (store_real(kMosInstanceRows, j, p.id, x, false) == StoreResult::Refused)
            set_error(error, check_message(find_field(kMosInstanceRows, p.id)->check), p.name);
        return CardTake::Taken;
    }
    switch (p.id) {
    case 9: j->Nqsmod = (int)rounded; break;
    case 10: j->Region = (int)rounded; break;
    case 40:
        j->Temp = x + kCelsiusToKelvin;
        j->TempGiven = true;
        break;
    case 38:
    case 39: {
        const bool type = p_type_of(p.id, rounded);
        if (*gender_given && type != *p_type)
            set_error(error, kGenderConflict, p.name);
        else if (m && type != m->PMOS)
            set_error(error, kGenderOfModel, p.name);
        *p_type = type;
        *gender_given = true;
        break;
    }
    case 42: j->ModeOn = rounded != 0; break;
    case 43: j->NoiseOn = rounded != 0; break;
    default: return CardTake::Unknown;
    }
    return CardTake::Taken;
}

} // namespace

int CreateMOSFET_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    MosModel *m = model_of(instance);
    bool gender_given = false, p_type = false;
    auto take = [&](MosInstance *record, const DeviceParamView &p) {
        return take_instance_value(record, m, p, &gender_given, &p_type, error);
    };
    MosInstance *j = take_instance_card<MosInstance>(kMosInstanceRows, instance, count, params, error, take,
                                                     {.format = "Warning: parameter %s for MOSFET"});
    if (!j)
        return 0;
    const int d = node_of(instance, 0);
    if (d == node_of(instance, 1) && d == node_of(instance, 2) && d == node_of(instance, 3))
        set_error_text(error, "Nodes must be distinct.");
    if (m && j->Nqsmod != 0 && m->Idsmod != 8) {
        // The charge node exists for BSIM3 alone (its versions before 3.2
        // lose it at initialisation).
        j->Nqsmod = 0;
        if (gCircuit && gCircuit->GiveAllWarnings) {
            status_printf("Warning: NQS Model is only supported with the BSIM3 model\n");
            status_printf("         Nqsmod will be set to 0\n");
        }
    }
    // The effective sizes divide the beta and (BSIM1 and BSIM2, whose Dl and
    // Dw are in micrometres) the binning: none may vanish. A drawn size
    // refused above keeps the message that names it. The BSIM3 family checks
    // its own at initialisation.
    auto drawn = [](int id, double x) { return passes_check(find_field(kMosInstanceRows, id)->check, x); };
    const bool drawn_length = drawn(1, j->Length), drawn_width = drawn(2, j->Width);
    if (!m) {
        set_error_text(error, "Illegal model name.");
    } else if (spice_level(m)) {
        if (drawn_length && j->Length - 2.0 * m->Ld <= 0.0)
            set_error_text(error, "Effective channel length less than zero.");
    } else if (bsim12(m)) {
        if (drawn_length && j->Length - m->Dl * 1e-6 <= 0.0)
            set_error_text(error, "Effective channel length less than zero.");
        if (drawn_width && j->Width - m->Dw * 1e-6 <= 0.0)
            set_error_text(error, "Effective channel width less than zero.");
    }
    return 0;
}

// ---- Set-up -------------------------------------------------------------------------------------

// The BSIM3 family takes its series resistances from the sheet resistance
// alone.
bool has_drain_resistance(const MosModel *m, const MosInstance *j)
{
    return (m->RdGiven && !bsim_family(m)) || (m->RshGiven && j->Nrd > 0.0);
}

bool has_source_resistance(const MosModel *m, const MosInstance *j)
{
    return (m->RsGiven && !bsim_family(m)) || (m->RshGiven && j->Nrs > 0.0);
}

int PreSetUpMOSFETs(ModelKnot *first)
{
    for_each_mosfet(first, [](InstKnot *, MosModel *m, MosInstance *j) {
        j->DrainSeries = has_drain_resistance(m, j);
        j->SourceSeries = has_source_resistance(m, j);
        j->GateSeries = m->RgGiven;
        const bool powmos = m->Idsmod == 9;
        j->internalD = j->DrainSeries || powmos ? junction_take_internal_node() : 0;
        j->internalS = j->SourceSeries ? junction_take_internal_node() : 0;
        j->internalG = j->GateSeries ? junction_take_internal_node() : 0;
        j->internalD2 = powmos ? junction_take_internal_node() : 0;
        j->internalD1 = powmos ? junction_take_internal_node() : 0;
        // The charge node of the versions from 3.2 on, among them a card's
        // unlisted version, which initialisation reads as 3.2.2.
        j->internalQ = j->Nqsmod != 0 && m->Idsmod == 8 && bsim3_version(m) >= 3.2 ? junction_take_internal_node() : 0;
    });
    return 0;
}

int SetUpMOSFETs(ModelKnot *first)
{
    mark_nonlinear_models<MosModel>(first);
    for_each_mosfet(first, [](InstKnot *instance, MosModel *m, MosInstance *j) {
        j->DrainNode = node_of(instance, 0);
        j->GateNode = node_of(instance, 1);
        j->SourceNode = node_of(instance, 2);
        j->BulkNode = node_of(instance, 3);
        const char *path = instance_path(instance);
        j->DrainPrimeNode = j->internalD ? junction_bind_internal_node(j->internalD, path, ".d") : j->DrainNode;
        j->Drain2Node = j->internalD2 ? junction_bind_internal_node(j->internalD2, path, ".d2") : 0;
        j->Drain1Node = j->internalD1 ? junction_bind_internal_node(j->internalD1, path, ".d1") : 0;
        j->SourcePrimeNode = j->SourceSeries ? junction_bind_internal_node(j->internalS, path, ".s") : j->SourceNode;
        j->GatePrimeNode = j->GateSeries ? junction_bind_internal_node(j->internalG, path, ".g") : j->GateNode;
        j->NqsNode = j->internalQ ? junction_bind_internal_node(j->internalQ, path, ".q") : 0;
        j->LinearLoad = j->DrainSeries || j->SourceSeries || j->GateSeries || j->NqsNode > 0;
        // The charge node's waveform is always needed: a linear instance
        // reads its DC value.
        if (j->NqsNode)
            mark_needs_waveform(j->NqsNode);
        // Three DC paths for the topology check: S-G, S-D and D-B.
        if (gDeviceServices.describe_topology && gCircuit && gCircuit->Topology) {
            gDeviceServices.describe_topology(j->SourceNode, 1, j->GateNode, 1, 1);
            gDeviceServices.describe_topology(j->SourceNode, 0, j->DrainNode, 0, 1);
            gDeviceServices.describe_topology(j->DrainNode, 1, j->BulkNode, 1, 1);
        }
        if (j->ModeOn) {
            mark_needs_waveform(j->DrainPrimeNode);
            mark_needs_waveform(j->GatePrimeNode);
            mark_needs_waveform(j->SourcePrimeNode);
            mark_needs_waveform(j->BulkNode);
            // The power form's charges see the external drain as well.
            if (m->Idsmod == 9) {
                mark_needs_waveform(j->Drain1Node);
                mark_needs_waveform(j->Drain2Node);
                mark_needs_waveform(j->DrainNode);
            }
        }
        SparseMatrix *matrix = gCircuit ? gCircuit->Matrix : nullptr;
        if (!matrix)
            return;
        const int d = j->DrainPrimeNode, g = j->GatePrimeNode, s = j->SourcePrimeNode, b = j->BulkNode;
        spGetAdmittance(matrix, d, s, &j->tmplG[kGds]);
        spGetAdmittance(matrix, b, d, &j->tmplG[kGbd]);
        spGetAdmittance(matrix, b, s, &j->tmplG[kGbs]);
        spGetAdmittance(matrix, g, s, &j->tmplC[kCgs]);
        spGetAdmittance(matrix, g, d, &j->tmplC[kCgd]);
        spGetAdmittance(matrix, g, b, &j->tmplC[kCgb]);
        spGetQuartet(matrix, d, s, g, s, &j->tmplG[kGm]);
        spGetQuartet(matrix, d, s, b, s, &j->tmplG[kGmbs]);
        spGetQuartet(matrix, s, d, g, d, &j->tmplG[kGmr]);
        spGetQuartet(matrix, s, d, b, d, &j->tmplG[kGmbsr]);
        if (j->DrainSeries)
            spGetAdmittance(matrix, j->DrainNode, d, &j->DrainResTemplate);
        if (j->SourceSeries)
            spGetAdmittance(matrix, j->SourceNode, s, &j->SourceResTemplate);
        if (j->GateSeries)
            spGetAdmittance(matrix, j->GateNode, g, &j->GateResTemplate);
        if (m->Idsmod == 9) {
            spGetAdmittance(matrix, j->Drain2Node, d, &j->tmplG[kGdm]);
            spGetQuartet(matrix, j->Drain2Node, d, g, s, &j->tmplG[kGmdm]);
            spGetAdmittance(matrix, j->Drain1Node, j->Drain2Node, &j->tmplG[kGjfet]);
            spGetAdmittance(matrix, j->DrainNode, j->Drain1Node, &j->tmplG[kGepi]);
            spGetQuartet(matrix, g, s, j->DrainNode, s, &j->tmplC[kPowGd]);
            spGetQuartet(matrix, j->DrainNode, s, g, s, &j->tmplC[kPowDg]);
            spGetAdmittance(matrix, j->DrainNode, s, &j->tmplC[kPowDd]);
        }
        if (bsim3_family(m))
            for (int inverse = 0; inverse < 2; ++inverse) {
                const int out = inverse ? s : d, ref = inverse ? d : s;
                spGetQuartet(matrix, out, b, g, ref, &j->tmplG[kGbgs + 3 * inverse]);
                spGetQuartet(matrix, out, b, out, ref, &j->tmplG[kGbds + 3 * inverse]);
                spGetQuartet(matrix, out, b, b, ref, &j->tmplG[kGbbs + 3 * inverse]);
            }
        spGetQuartet(matrix, g, b, g, s, &j->MeyerGB_GS);
        spGetQuartet(matrix, g, d, g, s, &j->MeyerGD_GS);
        spGetQuartet(matrix, g, b, b, s, &j->MeyerGB_BS);
        spGetQuartet(matrix, g, d, d, s, &j->MeyerGD_DS);
        spGetQuartet(matrix, g, s, b, s, &j->MeyerGS_BS);
        spGetQuartet(matrix, g, s, d, s, &j->MeyerGS_DS);
        spGetQuartet(matrix, g, b, d, s, &j->MeyerGB_DS);
        spGetQuartet(matrix, g, d, b, s, &j->MeyerGD_BS);
        const int inner[4] = {d, g, s, b};
        StampSlots *slots = nullptr;
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                j->Inner[row][column] = take_slotted_element(matrix, inner[row], inner[column], &slots);
        j->InnerSlots.bind(slots, &j->Inner[0][0]);
        j->StampForm = inner_stamp_form(j);
        if (j->NqsNode) {
            const int q = j->NqsNode;
            for (int column = 0; column < 4; ++column)
                j->QRow[column] = spGetElement(matrix, q, inner[column]);
            j->QRow[4] = spGetElement(matrix, q, q);
            j->QGround = spGetElement(matrix, q, 0);
            for (int row = 0; row < 3; ++row)
                j->QColumn[row] = spGetElement(matrix, inner[row], q);
        }
        // The couplings the AC load alone stamps through templates of their
        // own: the junction capacitances and the power form's gate charge on
        // their conductances' and Meyer's elements, the charge matrix where
        // the model has it.
        j->tmplC[kCapbs] = j->tmplG[kGbs];
        j->tmplC[kCapbd] = j->tmplG[kGbd];
        j->tmplC[kPowGg] = j->tmplC[kCgs];
        for (int k = kQdg; k <= kQbs; ++k)
            j->tmplC[k] = {};
        take_charge_matrix_templates(j, m);
    });
    return 0;
}

// ---- Queries and changes ------------------------------------------------------------------------

// A model query reads the rows alone: unlike the look-up of creation, it
// switches no safe-operating check on.
int lookup_model_row(MosModel *m, int id, FieldRef *out, int mode)
{
    return lookup_param(kMosModelRows, m, id, mode, out);
}

// The operating-point outputs (ids 11 to 37) are those of the present
// solution: an instance computes its own when the stored one is stale.
void refresh_outputs(InstKnot *instance)
{
    MosInstance *j = record_of<MosInstance>(instance);
    MosModel *m = model_of(instance);
    if (j && m && gCircuit && !gCircuit->DC_SolutionValid && device_dc_solution() && j->TempRec)
        op_point_of(instance, m, j);
}

// The DC current into a terminal (drain, gate, source, bulk) of the last DC load.
int terminal_current(InstKnot *instance, int what, int terminal, ip_pvalue *value)
{
    const MosInstance *j = record_of<MosInstance>(instance);
    if (!j || what != kQueryTerminalCurrent || terminal < 0 || terminal > 3)
        return kRefused;
    const double currents[4] = {j->IdDC, 0.0, j->IsDC, j->IbDC};
    set_real_value(value, currents[terminal]);
    return 0;
}

// Queries run over the rows: the geometry, Temp (in Celsius, the circuit's
// while the instance gives none) and M as given, the outputs after their
// refresh; the selectors and switches, read at creation only, are refused.
const JunctionParamAccess<MosModel, MosInstance> kMosModelAccess = {
    .kind = "MOSFET",
    .lookup = lookup_model_row,
    .instance_rows = kMosInstanceRows,
    .instance_params = MOSFET_InstParams,
    .model_params = MOSFET_ModelParams,
    .refresh_outputs = refresh_outputs,
    .other_query = terminal_current,
};

int QueryMOSFETModel(ModelKnot *knot, int id, ip_pvalue *value)
{
    return junction_model_query_entry<kMosModelAccess>(knot, id, value);
}

void after_change(ModelKnot *knot, MosModel *m, unsigned bits, int id)
{
    if (bits) {
        m->ReinitMask |= bits;
        m->OpPointStale |= bits;
        Reinitialize(knot, nullptr);
    }
    if (id >= 1000)
        junction_solutions_stale(MOSFET_ModelParams, (int)std::size(MOSFET_ModelParams), id);
    else
        junction_solutions_stale(MOSFET_InstParams, (int)std::size(MOSFET_InstParams), id);
}

constexpr const char *kFrequencyDependence = "    Improper frequency dependence in mosfet parameters.";

// A change of one model or instance parameter through its field row (a
// temperature is held in kelvin); the output ids 11 to 37 and the selectors
// have no row and are refused.
int modify_mosfet(ModelKnot *knot, bool model, const char *name, FieldRows rows, void *record, int id,
                  ip_pvalue *value)
{
    MosModel *m = model_of(knot);
    if (!m || !record || !junction_change_allowed(model, name, kFrequencyDependence))
        return kRefused;
    note_mosfet_change();
    unsigned bits = 0;
    if (modify_field(rows, record, id, value, &bits) != 0)
        return kRefused;
    after_change(knot, m, bits, id);
    return 0;
}

int ModifyMOSFETModel(ModelKnot *knot, int id, ip_pvalue *value)
{
    MosModel *m = model_of(knot);
    return modify_mosfet(knot, true, m ? m->name : "", kMosModelRows, m, id, value);
}

int ModifyMOSFET(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    if (id >= 1000)
        return ModifyMOSFETModel(instance->model, id, value);
    if (id > 10 && id < 40) // operating-point outputs and the gender rows
        return kRefused;
    return modify_mosfet(instance->model, false, instance_path(instance), kMosInstanceRows,
                         instance->instance_data, id, value);
}

} // namespace mosfet

using namespace mosfet;

DeviceDescriptor gMOSFETDescriptor = nonlinear_descriptor<MOSFET_InstParams, MOSFET_ModelParams, MOSFET_TerminalNames>({
    .name = "MOSFET",
    .description = "Metal Oxide Semiconductor Transistor",
    .CreateInstance = CreateMOSFET_Instance,
    .CreateModel = CreateMOSFET_Model,
    .DestroyModel = DestroyMOSFET_Model,
    .SetUp = SetUpMOSFETs,
    .analysisTable = &MOSFET_CktDevDescriptor,
});

constinit const devices::KindRegistration devices::kMOSFETKind =
    nonlinear_registration("MOSFET", &gMOSFETDescriptor, &kMosFieldMap,
                           {junction_query_entry<kMosModelAccess>, ModifyMOSFET, QueryMOSFETModel, ModifyMOSFETModel});