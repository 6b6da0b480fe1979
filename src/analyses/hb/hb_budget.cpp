// The budget under harmonic balance. A component's terminal spectra come from
// loading that component alone at the solved spectra: the right-hand side of
// the load is the negated current each terminal node gives the component, so
// the current flowing from the node into the component is its negation.
//
// Linearisation replaces chosen nonlinear instances by their small-signal
// stamps at every analysis frequency. At DC the stamp is taken about the
// operating point, I_op + G (V - V_op), so the rest of the circuit keeps its
// bias and only the signal sees the linear model.
#include "analyses/hb/hb_budget.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "admin/device_calls.h"
#include "devices/freq_plan.h"
#include "devices/spectral_support.h"
#include "parser/hierarchy.h"
#include "sparse/block_loads.h"
#include "sparse/sparse.h"
#include "utils/run_control_hooks.h"
#include "utils/utils.h"

namespace {

// An instance's load into the right-hand side for its terminal currents: a
// linearised one by its linearisation, the others by their own load.
int budLoadForBudget(InstKnot *instance);

// The spectra a budget load overwrites, kept so that the solve's state is as
// it was afterwards.
struct SavedSpectra {
    std::vector<SpectralVector> values;
    std::vector<double> scale;
    void save(SpectralVector **rows, int unknowns, int count, const double *current_scale)
    {
        values.assign((size_t)(unknowns + 1) * count, SpectralVector{0.0, 0.0});
        for (int i = 0; i <= unknowns; ++i)
            if (rows[i])
                std::copy(rows[i], rows[i] + count, values.begin() + (ptrdiff_t)i * count);
        if (current_scale)
            scale.assign(current_scale, current_scale + unknowns + 1);
    }
    void restore(SpectralVector **rows, int unknowns, int count, double *current_scale) const
    {
        for (int i = 0; i <= unknowns; ++i)
            if (rows[i])
                std::copy(values.begin() + (ptrdiff_t)i * count, values.begin() + (ptrdiff_t)(i + 1) * count,
                          rows[i]);
        if (current_scale && !scale.empty())
            std::copy(scale.begin(), scale.end(), current_scale);
    }
};

void clear_rhs(CircuitData *c)
{
    for (int i = 0; i <= c->NumUnknowns; ++i)
        if (SpectralVector *row = c->RHS_SpectrumList[i])
            std::fill(row, row + c->NumFreqs, SpectralVector{0.0, 0.0});
    if (c->CurrentScale)
        std::fill(c->CurrentScale, c->CurrentScale + c->NumUnknowns + 1, 0.0);
}

int spectral_load_alone(InstKnot *instance, int load_jacobian, int full_bandwidth)
{
    return call_spectral_load_alone(instance->model, instance, load_jacobian, full_bandwidth, AloneForm::Copies);
}

void collect(InstKnot *instance, void *context) { static_cast<std::vector<InstKnot *> *>(context)->push_back(instance); }

} // namespace

int budHB_EvalEntryList(BudgetComponentList *list)
{
    CircuitData *c = gCircuit;
    if (!list || !c || !c->SolutionSpectrumList || !c->RHS_SpectrumList)
        return 0;
    int count = c->NumFreqs, unknowns = c->NumUnknowns;
    SavedSpectra saved;
    try {
        list->spectrum_count = count;
        list->hb_voltage.assign((size_t)list->entry_count * count, 0.0);
        list->hb_current.assign((size_t)list->entry_count * count, 0.0);
        saved.save(c->RHS_SpectrumList, unknowns, count, c->CurrentScale);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    // The time samples of the solved spectra, which the nonlinear loads read.
    devices::spectral_waveforms_from_spectra();
    int entry = 0, status = 0;
    for (const BudgetComponentEntry &component : list->components) {
        clear_rhs(c);
        for (InstKnot *instance : component.instances) {
            run_control_check_for_interrupt_kill();
            if ((status = budLoadForBudget(instance)) != 0 || c->ErrorLevel >= 4)
                break;
        }
        if (status || c->ErrorLevel >= 4)
            break;
        for (size_t t = 0; t < component.nodes.size(); ++t, ++entry) {
            const SpectralVector *rhs = c->RHS_SpectrumList[component.nodes[t]];
            const SpectralVector *x = c->SolutionSpectrumList[component.nodes[t]];
            for (int k = 0; k < count; ++k) {
                list->hb_voltage[(size_t)entry * count + k] = {x[k].Re, x[k].Im};
                list->hb_current[(size_t)entry * count + k] = rhs ? -std::complex<double>(rhs[k].Re, rhs[k].Im) : 0.0;
            }
        }
    }
    saved.restore(c->RHS_SpectrumList, unknowns, count, c->CurrentScale);
    if (status || c->ErrorLevel >= 4)
        return 0;
    return ffpSetupHB_BudMap(list) == 9 ? 0 : 1;
}

void budHB_Phasors(const BudgetComponentList *list, int k, double omega, std::vector<ComplexPair> &voltage,
                   std::vector<ComplexPair> &current, std::vector<double> &maps)
{
    int entries = list->entry_count, count = list->spectrum_count;
    double scale = k == 0 ? 1.0 : 2.0, sign = omega < 0 ? -1.0 : 1.0;
    voltage.assign((size_t)entries, ComplexPair{0.0, 0.0});
    current.assign((size_t)entries, ComplexPair{0.0, 0.0});
    for (int e = 0; e < entries && k < count; ++e) {
        std::complex<double> v = list->hb_voltage[(size_t)e * count + k], i = list->hb_current[(size_t)e * count + k];
        voltage[(size_t)e] = {scale * v.real(), sign * scale * v.imag()};
        current[(size_t)e] = {scale * i.real(), sign * scale * i.imag()};
    }
    int sets = list->map_sets;
    maps.assign((size_t)entries * sets, 0.0);
    for (size_t m = 0; m < maps.size(); ++m)
        if (k < list->map_frequency_count)
            maps[m] = list->masks[m * (size_t)list->map_frequency_count + k];
}

namespace {

// Every combination of the listed instances' states, each a plan of its own.
// `visit` gets each plan that was generated without a conflict.
template <class Visit> void cycle_states(FreqPlan *plan, size_t position, Visit &visit)
{
    if (position < plan->states.size()) {
        for (int s = 0; s < plan->states[position].count; ++s) {
            plan->states[position].current = s;
            cycle_states(plan, position + 1, visit);
        }
        return;
    }
    SimCheck();
    ffpReInitFreqPlan(plan, gCircuit->NumUnknowns);
    plan->mode = 2;
    if (ffpGeneratePlan(plan) == 0)
        visit(*plan);
}

} // namespace

int ffpSetupHB_BudMap(BudgetComponentList *list)
{
    CircuitData *c = gCircuit;
    // Before the run's frequency list is made (the names alone are wanted
    // then) there are no frequencies to mask; an earlier run's count stays
    // in the circuit after its list was freed.
    int n = c->NumUnknowns, count = c->OmegaList ? c->NumFreqs : 0;
    list->map_sets = 0;
    if (!list->plan && !(list->plan = ffpAllocFreqPlan(n)))
        return 9;
    FreqPlan *plan = list->plan;
    ffpReInitFreqPlan(plan, n);
    int combinations = 1;
    int built = ffpConstructHB_StateList(plan, &combinations);
    if (built == 9)
        return 9;
    if (built != 0)
        return 4;
    list->combinations = combinations;
    std::vector<std::vector<double>> masks;     // per map set, entry-major
    std::vector<std::vector<double>> frequencies; // per map set, per unknown
    bool exhausted = false;
    auto visit = [&](const FreqPlan &generated) {
        if (exhausted)
            return;
        try {
            frequencies.emplace_back(generated.freq.begin(), generated.freq.begin() + n + 1);
            std::vector<double> &mask = masks.emplace_back((size_t)list->entry_count * count, 0.0);
            for (int e = 0; e < list->entry_count; ++e) {
                double planned = std::fabs(generated.freq[(size_t)list->node_numbers[(size_t)e]]);
                for (int k = 0; k < count; ++k)
                    mask[(size_t)e * count + k] = std::fabs(planned - std::fabs(c->OmegaList[k])) < 1e-5 ? 1.0 : 0.0;
            }
        } catch (const std::bad_alloc &) {
            exhausted = true;
        }
    };
    // A combination whose plan conflicts is skipped; its warnings stand.
    cycle_states(plan, 0, visit);
    if (exhausted) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the budget frequency plans.\n");
        return 9;
    }
    int sets = (int)masks.size();
    if (sets == 0)
        PrintErrorMessages(3, nullptr, "    Budget frequency plans could not be generated for this topology.\n");
    try {
        // Entry by entry: all map sets of entry 0 first. A map's name is its
        // entry's voltage name with the final 'v' made 'f', indexed by set.
        list->map_names.clear();
        list->masks.assign((size_t)list->entry_count * sets * count, 0.0);
        for (int e = 0; e < list->entry_count; ++e)
            for (int s = 0; s < sets; ++s) {
                std::string name = list->voltage_names[(size_t)e];
                if (!name.empty())
                    name.back() = 'f';
                list->map_names.push_back(name + "[" + std::to_string(s + 1) + "]");
                std::copy(masks[(size_t)s].begin() + (ptrdiff_t)e * count,
                          masks[(size_t)s].begin() + (ptrdiff_t)(e + 1) * count,
                          list->masks.begin() + ((ptrdiff_t)e * sets + s) * count);
            }
        list->map_node_frequencies = std::move(frequencies);
    } catch (const std::bad_alloc &) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the budget frequency plans.\n");
        return 9;
    }
    list->map_sets = sets;
    list->map_frequency_count = count;
    return 0;
}

int budGetNumOfMapSets(const BudgetComponentList *list) { return list ? list->map_sets : 0; }

double budGetFreqAtMapSetNode(const BudgetComponentList *list, int set, int node)
{
    if (!list || set < 0 || set >= list->map_sets || node < 0 ||
        node >= (int)list->map_node_frequencies[(size_t)set].size())
        return 0.0;
    return list->map_node_frequencies[(size_t)set][(size_t)node];
}

// ---- Linearisation ---------------------------------------------------------------------

namespace {

struct LinearizationInfo {
    bool active = false;
    std::string name; // the linearised element of the present run, "None" for none
    std::vector<InstKnot *> instances; // of every kind with a harmonic-balance load
    std::vector<char> linear;          // per instance
    // Per marked instance, per unknown: the DC term that keeps its operating
    // point, -I_op + G V_op, made at the first load of a run.
    bool offsets_made = false;
    std::vector<std::vector<double>> dc_offset;
};
LinearizationInfo *gInfo = nullptr;

bool nonlinear(const InstKnot *instance)
{
    return instance->model && (instance->model->class_flags & kClassNonlinear) == kClassNonlinear;
}

int make_info()
{
    if (gInfo)
        return 0;
    try {
        auto info = std::make_unique<LinearizationInfo>();
        each_kind_with_instances([&](ModelKnot *anchor, const CktDevDescriptor *entries) {
            if (entries && entries->SpectralLoad)
                for (ModelKnot *model = anchor; model; model = model->next)
                    for (InstKnot *instance = model->first_instance; instance; instance = instance->next)
                        info->instances.push_back(instance);
            return 0;
        });
        info->linear.assign(info->instances.size(), 0);
        info->dc_offset.resize(info->instances.size());
        gInfo = info.release();
    } catch (const std::bad_alloc &) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the budget linearisation.\n");
        return 9;
    }
    return 0;
}

// The position of a marked instance in the info, or -1.
int marked(const InstKnot *instance)
{
    if (!gInfo || !gInfo->active)
        return -1;
    for (size_t i = 0; i < gInfo->instances.size(); ++i)
        if (gInfo->instances[i] == instance)
            return gInfo->linear[i] ? (int)i : -1;
    return -1;
}

// The small-signal stamps of one instance at the present frequency index, in
// the circuit matrix's values (the block form keeps its own).
void load_ac_alone(CircuitData *c, InstKnot *instance)
{
    SparseMatrix *matrix = c->Matrix;
    for (int col = 1; col <= matrix->Size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
            e->Real = e->Imag = 0.0;
    call_ac_load_alone(instance->model, instance, AloneForm::Copies);
}

// The DC term of each marked instance: its own load at the operating point
// gives -I_op, and G V_op comes from its stamps at DC.
int make_dc_offsets(CircuitData *c)
{
    int unknowns = c->NumUnknowns, count = c->NumFreqs;
    gInfo->offsets_made = true;
    for (std::vector<double> &offset : gInfo->dc_offset)
        offset.clear();
    if (!c->DC_SolutionValid || !c->Solution)
        return 0;
    SavedSpectra solution;
    solution.save(c->SolutionSpectrumList, unknowns, count, nullptr);
    for (int i = 1; i <= unknowns; ++i) {
        std::fill(c->SolutionSpectrumList[i], c->SolutionSpectrumList[i] + count, SpectralVector{0.0, 0.0});
        c->SolutionSpectrumList[i][0].Re = c->Solution[i];
    }
    devices::spectral_waveforms_from_spectra();
    int status = 0;
    int saved_index = c->CurrentFreqIndex;
    for (size_t m = 0; m < gInfo->instances.size() && !status; ++m) {
        if (!gInfo->linear[m])
            continue;
        InstKnot *instance = gInfo->instances[m];
        clear_rhs(c);
        if ((status = spectral_load_alone(instance, 0, 1)) != 0)
            break;
        std::vector<double> &offset = gInfo->dc_offset[m];
        offset.assign((size_t)unknowns + 1, 0.0);
        for (int i = 1; i <= unknowns; ++i)
            offset[(size_t)i] = c->RHS_SpectrumList[i] ? c->RHS_SpectrumList[i][0].Re : 0.0;
        // The small-signal stamps read what the kind keeps of its operating
        // point, which its harmonic-balance load may have overwritten with
        // the values of a time sample: evaluated afresh at the DC solution.
        status = call_op_point_alone(instance->model, instance, AloneForm::Copies);
        c->CurrentFreqIndex = 0;
        load_ac_alone(c, instance);
        SparseMatrix *matrix = c->Matrix;
        for (int col = 1; col <= matrix->Size; ++col)
            for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
                int row = matrix->IntToExtRow[e->Row], column = matrix->IntToExtCol[col];
                if (e->Real != 0.0 && row <= unknowns && column <= unknowns)
                    offset[(size_t)row] += e->Real * c->Solution[column];
            }
    }
    c->CurrentFreqIndex = saved_index;
    solution.restore(c->SolutionSpectrumList, unknowns, count, nullptr);
    devices::spectral_waveforms_from_spectra();
    clear_rhs(c);
    return status;
}

// A marked instance's load: its small-signal stamps at every analysis
// frequency into the blocks (with load_jacobian) and, as currents at the
// present spectra, into the right-hand side, plus its DC term.
void load_linearized(CircuitData *c, size_t m, int load_jacobian)
{
    int saved_index = c->CurrentFreqIndex;
    for (int k = 0; k < c->NumFreqs; ++k) {
        c->CurrentFreqIndex = k;
        load_ac_alone(c, gInfo->instances[m]);
        spbLoadFromAC(k, load_jacobian);
    }
    c->CurrentFreqIndex = saved_index;
    const std::vector<double> &offset = gInfo->dc_offset[m];
    for (int i = 1; i < (int)offset.size() && i <= c->NumUnknowns; ++i)
        if (offset[(size_t)i] != 0.0 && c->RHS_SpectrumList[i]) {
            c->RHS_SpectrumList[i][0].Re += offset[(size_t)i];
            c->CurrentScale[i] += std::fabs(offset[(size_t)i]);
        }
}

int budLoadForBudget(InstKnot *instance)
{
    int m = marked(instance);
    if (m < 0)
        return spectral_load_alone(instance, 0, 1);
    load_linearized(gCircuit, (size_t)m, 0);
    return 0;
}

} // namespace

int budMarkComponentAsLinear(const sym_directory *entry)
{
    if (make_info() != 0)
        return 9;
    std::vector<InstKnot *> instances;
    budLoadSymDir(entry, collect, &instances);
    for (InstKnot *instance : instances) {
        if (!nonlinear(instance))
            continue;
        auto found = std::find(gInfo->instances.begin(), gInfo->instances.end(), instance);
        if (found == gInfo->instances.end())
            continue;
        gInfo->linear[(size_t)(found - gInfo->instances.begin())] = 1;
        status_printf("Linearizing %s\n", instance->path ? instance->path : "?");
    }
    return 0;
}

int budSetActiveHB_LinList(int active, const char *name)
{
    if (!active) {
        if (gInfo) {
            gInfo->active = false;
            gInfo->name.clear();
            std::fill(gInfo->linear.begin(), gInfo->linear.end(), 0);
            gInfo->offsets_made = false;
        }
        return 0;
    }
    if (make_info() != 0)
        return 9;
    gInfo->active = true;
    gInfo->name = name ? name : "";
    gInfo->offsets_made = false;
    // The small-signal stamps need the kinds' AC element pointers, taken now
    // while the matrix still has its scalar form.
    acSetUp();
    return gCircuit->ErrorLevel >= 4 ? gCircuit->ErrorLevel : 0;
}

bool budLinearizationActive() { return gInfo && gInfo->active; }
const char *budLinearizedElementName() { return gInfo && gInfo->active ? gInfo->name.c_str() : ""; }

int budSpectralLoad(int load_jacobian, int full_bandwidth)
{
    CircuitData *c = gCircuit;
    if (!c->AC_SetUpDone) {
        PrintErrorMessages(5, nullptr, "    The linearised components have no small-signal set-up.\n");
        return 5;
    }
    if (!gInfo->offsets_made)
        if (int status = make_dc_offsets(c))
            return status;
    for (size_t m = 0; m < gInfo->instances.size(); ++m) {
        if (gInfo->linear[m])
            load_linearized(c, m, load_jacobian);
        else if (int status = spectral_load_alone(gInfo->instances[m], load_jacobian, full_bandwidth))
            return status;
        if (c->ErrorLevel >= 4)
            return c->ErrorLevel;
    }
    return 0;
}

void reinit_hb_budget()
{
    delete gInfo;
    gInfo = nullptr;
}
