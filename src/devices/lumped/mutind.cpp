// "Mutual": magnetic coupling of two named inductors, acting on their branch
// equations with jωM·I of the other inductor. Given M wins over K.
#include <cmath>
#include <cstring>

#include "devices/freq_plan.h"
#include "devices/kind_registry.h"
#include "devices/device_support.h"
#include "devices/symbolic/hb_modelsyn.h"
#include "devices/spectral_support.h"
#include "utils/units.h"
#include "tran/tran.h"
#include "qcl/qcl.h"
#include "sparse/block_loads.h"

using namespace devices;

namespace {

// Ties two inductors together by writing a mutual term where the branch row of one meets the
// current column of the other; it has no terminals and no unknown of its own. Creation stores K or
// M and the two names, set-up resolves the names, fetches the matrix elements and derives
// whichever of K and M was not given. The loads skip records that set-up left unbound. When M was
// not given it is recomputed from K and the present inductances, so that a changed inductance
// reaches the coupling. A later write to K or M repeats the look-up.
struct MutIndInstance {
    // One of the two is derived from the other in couple(); M_given decides which.
    double M, K;
    int M_given, K_given;
    // Copies of the inductors' own values, refreshed by the look-up and, for L1 and L2, by
    // UpdateMutIndFromLval.
    double L1, L2, R1, R2;
    // Branch rows of the two inductors, which also index their currents in the solution vector.
    int row1, row2;
    // Owned copies, released when a name is given again and when the instance is destroyed.
    char *inductor1, *inductor2;
    // coupling12 sits at (row1, row2): the equation of the first inductor, the current of the
    // second. coupling21 is its mirror.
    SparseElement *coupling12, *coupling21;
    // Borrowed from the circuit and not freed here; they are filled by a successful look-up.
    InstKnot *record1, *record2;
    int bound; // both inductors found at set-up
    // Index of the first of two consecutive states.
    int transient_state;
    // M over the harmonic-balance frequencies when it follows freq (made at
    // the first load that needs it); follow_state as follows_frequency's.
    FollowedResponse *follow;
    // 0 until mutual_values decides, then 1 when M follows freq and 2 when it does not.
    int follow_state;
};

// Id 1 is K and id 2 is M, the reverse of the field order in the record. The two names lack
// kParamModifiable, in line with ModifyMutIndParam, which refuses them.
ParamDef MutIndInstParams[] = {
    {1, "K", 0, "Mutual inductor coupling coefficient",
     kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable, nullptr, kTypeReal},
    {2, "M", 0, "Mutual inductance",
     kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable, gHenries, kTypeReal},
    {3, "Inductor1", 0, "Inductor one name",
     kParamSettable | kParamReadable | kParamRequired, nullptr, kTypeInstance},
    {4, "Inductor2", 0, "Inductor two name",
     kParamSettable | kParamReadable | kParamRequired, nullptr, kTypeInstance},
};

int CreateMutIndInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    MutIndInstance *mi = new_record<MutIndInstance>(instance);
    if (!mi)
        return 0;
    // Holds when neither K nor M is written: two inductors of 4 nH then get M = 0.5 · 4 = 2 nH.
    mi->K = 0.5;
    for (const DeviceParamView &p : param_views(count, params)) {
        double x;
        if (p.id == 1 || p.id == 2) {
            if (!read_real(p.value, &x)) {
                set_error(error, kExpectedNumber, p.name);
            } else if (p.id == 1) {
                mi->K = x;
                mi->K_given = 1;
            } else {
                mi->M = x;
                mi->M_given = 1;
            }
        } else if (p.id == 3 || p.id == 4) {
            char *&slot = p.id == 3 ? mi->inductor1 : mi->inductor2;
            // A name given twice releases the first copy. Clearing the slot before the read leaves
            // null, not a dangling pointer, if the new value is no string.
            qcl_free(slot);
            slot = nullptr;
            if (const char *text = read_string(p.value))
                slot = StringSave(text);
            else
                set_error(error, kExpectedString, p.name);
        } else {
            warn_unsupported("Warning: parameter %s for Mutual model", p.name, instance_path(instance));
        }
    }
    return 0;
}

void DestroyMutIndInstance(InstKnot *instance)
{
    MutIndInstance *mi = record_of<MutIndInstance>(instance);
    if (mi) {
        // The followed response is a C++ object and needs delete; it has to go before the record
        // that holds its pointer is freed.
        delete mi->follow;
        qcl_free(mi->inductor1);
        qcl_free(mi->inductor2);
        qcl_free(mi);
    }
    // Cleared even when there was no record, so the instance cannot lead to freed memory.
    instance->instance_data = nullptr;
}

bool MutIndLookUpLName(InstKnot *mutual, const char *name, int *row, double *L, double *R,
                       InstKnot **record)
{
    DeviceDescriptor *kind = nullptr;
    // The search starts from the scope of the mutual instance, and an empty or missing name skips
    // it and ends in the same error as an unknown one.
    InstKnot *inductor = name && *name ? find_instance_in_scope(instance_path(mutual), name, &kind)
                                       : nullptr;
    // inductor_values doubles as the test of kind: if it refuses the element, the element counts
    // as no inductor.
    if (inductor && inductor_values(inductor, L, R, row)) {
        *record = inductor;
        return true;
    }
    PrintErrorMessages(kLevelError, place("device `%s'", instance_path(mutual)).c_str(),
                       "    Referenced component `%s' is not an inductor.", name ? name : "");
    return false;
}

bool look_up_both(InstKnot *instance, MutIndInstance *mi)
{
    // The first failure ends the expression, so with two bad names just the first is reported.
    return MutIndLookUpLName(instance, mi->inductor1, &mi->row1, &mi->L1, &mi->R1, &mi->record1) &&
           MutIndLookUpLName(instance, mi->inductor2, &mi->row2, &mi->L2, &mi->R2, &mi->record2);
}

void couple(MutIndInstance *mi)
{
    // With L1 = 1 nH and L2 = 4 nH the root is 2 nH: a given M of 1 nH yields K = 0.5, and a K of
    // 0.5 yields M = 1 nH. A zero root would divide by zero, so K is then set to 0.
    double root = std::sqrt(mi->L1 * mi->L2);
    if (mi->M_given)
        mi->K = root != 0 ? mi->M / root : 0;
    else
        mi->M = mi->K * root;
}

// A failed look-up fails only its own instance: it is left unbound (not
// loaded) and the later mutual instances are still set up.
int SetUpMutInds(ModelKnot *first)
{
    // The coupling elements live in the matrix, so without one there is nothing to bind.
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    for_each_instance(first, [](InstKnot *instance) {
        MutIndInstance *mi = record_of<MutIndInstance>(instance);
        mi->bound = look_up_both(instance, mi);
        if (!mi->bound)
            return;
        // The loads write through these two pointers without searching again, so they have to be
        // fetched anew whenever set-up runs.
        mi->coupling12 = spGetElement(gCircuit->Matrix, mi->row1, mi->row2);
        mi->coupling21 = spGetElement(gCircuit->Matrix, mi->row2, mi->row1);
        couple(mi);
    });
    return 0;
}

void UpdateMutIndFromLval(MutIndInstance *mi)
{
    // A given M does not depend on the inductances, so there is nothing to refresh. Beyond this
    // point both records must have been found.
    if (mi->M_given)
        return;
    // Despite its name, row receives the resistance and r the row number, following the argument
    // order L, R, row. Both are thrown away.
    double row;
    int r;
    inductor_values(mi->record1, &mi->L1, &row, &r);
    inductor_values(mi->record2, &mi->L2, &row, &r);
    mi->M = mi->K * std::sqrt(mi->L1 * mi->L2);
}

// The coupling converts no frequency: both inductors' rows and nodes share one.
SharedRows mutual_rows(InstKnot *instance)
{
    const MutIndInstance *mi = record_of<MutIndInstance>(instance);
    if (!mi || !mi->bound)
        return {};
    // The two branch rows, then both first terminals, then both second terminals: six entries, as
    // the count says. An unbound instance has no records to take nodes from and returns an empty
    // set above.
    return {{mi->row1, mi->row2, node_of(mi->record1, 0), node_of(mi->record2, 0), node_of(mi->record1, 1),
             node_of(mi->record2, 1)},
            6};
}

int AC_LoadMutInds(ModelKnot *first)
{
    double omega = device_omega();
    // The term is proportional to omega and vanishes at zero frequency.
    if (omega == 0)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        MutIndInstance *mi = record_of<MutIndInstance>(instance);
        if (!mi->bound)
            return;
        UpdateMutIndFromLval(mi);
        // The same value goes to both elements, as the coupling is symmetric. M = 1 nH at omega =
        // 1e9 rad/s gives -j1 ohm in each.
        add_complex(mi->coupling12, 0, -omega * mi->M);
        add_complex(mi->coupling21, 0, -omega * mi->M);
    });
    return 0;
}

// M at entry k of the list being walked: freq is set there, so K, M and
// both inductances hold their values at that frequency.
int read_mutual(void *device, int, double, std::complex<double> *matrix)
{
    // The pointer is the record that mutual_values hands to followed_value along with this
    // function.
    MutIndInstance *mi = static_cast<MutIndInstance *>(device);
    UpdateMutIndFromLval(mi);
    matrix[0] = mi->M;
    return 0;
}

// M at every frequency of the present list when it follows freq: K or M
// written in freq, or M = K sqrt(L1 L2) with an inductance written in freq;
// null otherwise (and after a failure, which raises `status`).
const SpectralVector *mutual_values(InstKnot *instance, MutIndInstance *mi, int *status)
{
    // Decided once and kept in the record. The inductors are asked only if M was not given, since
    // a given M ignores their values.
    if (mi->follow_state == 0)
        mi->follow_state = depends_on_frequency(instance) ||
                                   (!mi->M_given && (depends_on_frequency(mi->record1) ||
                                                     depends_on_frequency(mi->record2)))
                               ? 1
                               : 2;
    return followed_value(mi->follow, mi->follow_state, instance, read_mutual, mi, status);
}

// Harmonic balance: each branch equation gains -j w_k M times the other
// inductor's current at every frequency (the sidebands in small-signal mode,
// where only the matrix is loaded), with M taken at w_k when it follows freq.
int load_spectral_couplings(ModelKnot *first, int count, int load_jacobian, bool residual)
{
    // The scratch vector is shared by the instances and refilled for each, so it must be used up
    // before the next one is visited.
    SpectralVector *Y = spectral_scratch(4);
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        MutIndInstance *mi = record_of<MutIndInstance>(instance);
        // After one instance fails, the remaining ones are passed over and the status goes back to
        // the caller.
        if (!mi->bound || status)
            return;
        const SpectralVector *M = mutual_values(instance, mi, &status);
        if (status)
            return;
        // A followed M was already computed per frequency. Otherwise the large-signal pass
        // refreshes it once here, and the small-signal pass uses the value the record holds.
        if (residual && !M)
            UpdateMutIndFromLval(mi);
        // Purely imaginary, and zero for an entry at zero frequency. With M = 2 nH and w_k = 1e9
        // rad/s, Y[k] is -j2 ohm.
        for (int k = 0; k < count; ++k)
            Y[k] = {0.0, -(M ? M[k].Re : mi->M) * spbOmega(k)};
        if (load_jacobian) {
            spbLoadComplex(Y, mi->coupling12, 0);
            spbLoadComplex(Y, mi->coupling21, 0);
        }
        if (residual) {
            // The rows are crossed as in the matrix elements: the equation of each inductor takes
            // the current of the other.
            spbLoadComplexRHS(Y, mi->row1, 0, mi->row2, 0);
            spbLoadComplexRHS(Y, mi->row2, 0, mi->row1, 0);
        }
    });
    return status;
}

int SpectralLoadMutInds(ModelKnot *first, int load_jacobian, int)
{
    // The residual is loaded on each call and the matrix on request; the last argument has no
    // effect.
    return load_spectral_couplings(first, gCircuit->NumFreqs, load_jacobian, true);
}

int SSSpectralLoadMutInds(ModelKnot *first)
{
    return load_spectral_couplings(first, gCircuit->NumSmallSignalFreqs, 1, false);
}

// Two flux states per instance, M·I1 and M·I2, taken when the run starts.
int TRAN2_InitMutInds(ModelKnot *first, Tran2Data *tran)
{
    for_each_instance(first, [&](InstKnot *instance) {
        MutIndInstance *mi = record_of<MutIndInstance>(instance);
        // Unbound instances reserve their pair too, which keeps the total at the two states per
        // instance that the descriptor declares. Starting from 10, this instance gets 10 and 11
        // and the next starts at 12.
        mi->transient_state = tran->n_charge_states;
        tran->n_charge_states += 2;
        if (mi->bound)
            UpdateMutIndFromLval(mi);
    });
    return 0;
}

// Each inductor's branch equation gains d(M·I_other)/dt.
int TRAN2_LoadMutInds(ModelKnot *first, Tran2Data *tran)
{
    double *x = tran->x, *f = tran->rhs, *m = tran->abs_rhs;
    for_each_instance(first, [&](InstKnot *instance) {
        MutIndInstance *mi = record_of<MutIndInstance>(instance);
        if (!mi->bound)
            return;
        if (tran->state_kind)
            tran->state_kind[mi->transient_state] = tran->state_kind[mi->transient_state + 1] = 'L';
        const int rows[2] = {mi->row1, mi->row2};
        // d(row of the other inductor)/d(this current).
        SparseElement *couplings[2] = {mi->coupling21, mi->coupling12};
        // Pass i integrates the flux made by the current of inductor i and books its voltage in
        // the row of the other. For i = 0 the flux is M·x[row1], V goes to row2, and the
        // derivative goes to coupling21 at (row2, row1).
        for (int i = 0; i < 2; ++i) {
            double V = 0, coefficient = 0;
            // At time 0 there is no step to integrate over, so V and the coefficient stay zero and
            // the coupling adds nothing.
            if (tran->time > 0)
                V = tran_integrate(tran, mi->transient_state + i, mi->M * x[rows[i]], mi->M, &coefficient);
            f[rows[1 - i]] += V;
            // Summing magnitudes keeps the scale of the row visible even when its terms cancel.
            m[rows[1 - i]] += std::fabs(V);
            // The right-hand side gains +V while the matrix takes the derivative with the opposite
            // sign, as a Newton step needs.
            if (tran->load_matrix)
                add_real(couplings[i], -coefficient);
        }
    });
    return 0;
}

TranDescriptor MutIndTranDevDescriptor = {.state_count = 2, .Init = TRAN2_InitMutInds, .Load = TRAN2_LoadMutInds};

// There is no DC entry, because constant currents induce no voltage in each other.
CktDevDescriptor MutIndCktDevDescriptor = {
    .AC_Load = AC_LoadMutInds,
    .SpectralLoad = SpectralLoadMutInds,
    .SSSpectralLoad = SSSpectralLoadMutInds,
    .TransientTable = &MutIndTranDevDescriptor,
    .FreqPlanTable = &linear_frequency_map<mutual_rows>,
};

} // namespace

namespace devices {

int QueryMutInd(InstKnot *instance, int what, int id, int, const int *, int, ip_pvalue *value)
{
    MutIndInstance *mi = record_of<MutIndInstance>(instance);
    if (what != kQueryParamValue)
        return kRefused;
    if (id == 1 || id == 2) {
        set_real_value(value, id == 1 ? mi->K : mi->M);
        return 0;
    }
    // An unknown id and a name that was not set both end as null and are refused.
    const char *name = id == 3 ? mi->inductor1 : id == 4 ? mi->inductor2 : nullptr;
    if (!name)
        return kRefused;
    // Counts the closing zero as well, so "L1" needs 3 characters.
    int length = (int)std::strlen(name) + 1;
    char *block = static_cast<char *>(MMalloc((size_t)length));
    // The caller gets its own copy and not the string of the record. If the dimensions cannot be
    // set, the copy is released here, as nobody else holds it yet.
    if (!block || sym_set_dimensions(value, 1, &length)) {
        MMfree(block);
        return kRefused;
    }
    std::memcpy(block, name, (size_t)length);
    value->type = SYM_CHARACTER;
    value->value.array = block;
    return 0;
}

int ModifyMutIndParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    MutIndInstance *mi = record_of<MutIndInstance>(instance);
    std::complex<double> z;
    // The inductor names cannot be changed here. A complex value is accepted, but just its real
    // part is kept.
    if ((id != 1 && id != 2) || !read_complex(value, &z))
        return kRefused;
    if (id == 1) {
        mi->K = z.real();
        mi->K_given = 1;
    } else {
        mi->M = z.real();
        mi->M_given = 1;
    }
    // Also refreshes L1 and L2, which couple() needs to bring K and M back into agreement.
    if (!look_up_both(instance, mi))
        return kRefused;
    couple(mi);
    // A write made while AlteringFrequency is set leaves the stored response and both solutions
    // alone. Any other write changes the coupling itself, so the response is forgotten and the
    // solutions are marked invalid.
    if (gCircuit && !gCircuit->AlteringFrequency) {
        if (mi->follow)
            forget_followed_response(*mi->follow);
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
    return 0;
}

} // namespace devices

DeviceDescriptor gMutIndDescriptor = with_generic_entries({
    .name = "Mutual",
    .description = "Mutual Inductor",
    .instanceParamCount = 4,
    .instanceParams = MutIndInstParams,
    .terminalCount = 0,
    .classWord = kClassLinear,
    .CreateInstance = CreateMutIndInstance,
    .DestroyInstance = DestroyMutIndInstance,
    .SetUp = SetUpMutInds,
    .analysisTable = &MutIndCktDevDescriptor,
});

namespace {
// Its two inductors.
const char *mutual_inductor(const InstKnot *instance, int k)
{
    const MutIndInstance *mi = static_cast<const MutIndInstance *>(instance->instance_data);
    // An unset name becomes an empty string, while null is kept for a k beyond the two inductors.
    return k == 0 ? (mi->inductor1 ? mi->inductor1 : "") : k == 1 ? (mi->inductor2 ? mi->inductor2 : "") : nullptr;
}
} // namespace

const devices::KindRegistration devices::kMutualKind = {
    .name = "Mutual",
    .descriptor = &gMutIndDescriptor,
    .query = QueryMutInd,
    .modify = ModifyMutIndParam,
    .referred = mutual_inductor,
};
