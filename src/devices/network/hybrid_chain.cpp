// "Hybrid" and "Chain": linear two-ports given by their h-parameters and by
// their chain (ABCD) parameters. Both add one branch current: the Hybrid the
// current of port 1 (its equation V1 = H11·I1 + H12·V2), the Chain the current
// entering port 2 (its equation V1 = A·V2 + B·(−I2)). The two kinds differ
// only in their table of stamps, so one set of entries serves both. In a
// transient each parameter becomes the impulse response synthesised from its
// values over frequency, convolved with the history of the unknown it
// multiplies.
#include <cmath>
#include <memory>

#include "tran/arbconv.h"
#include "devices/kind_registry.h"
#include "devices/device_support.h"
#include "devices/symbolic/env_synthesis.h"
#include "devices/symbolic/hb_modelsyn.h"
#include "devices/network/netdevices.h"
#include "devices/param_fields.h"
#include "devices/spectral_support.h"
#include "utils/units.h"
#include "sparse/block_loads.h"
#include "tran/rational_collection.h"
#include "tran/tran.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;

// Positions of a stamp: the four terminals p1 n1 p2 n2, then the branch.
enum { P1, N1, P2, N2, BRANCH };

// One matrix entry: sign × (parameter `param`, or 1 for the incidence).
struct Stamp {
    int row, col, param;
    double sign;
};

struct TwoPortKind {
    const char *name;
    Stamp stamps[13];
    int stamp_count;
    int branch_terminal; // the terminal whose current the branch carries
    // Per parameter: the quantity it multiplies (BRANCH for I, P2 for V2).
    int controlled_by[4];
};

const TwoPortKind kHybrid = {
    "Hybrid",
    {{P1, BRANCH, -1, 1}, {N1, BRANCH, -1, -1}, {BRANCH, P1, -1, 1}, {BRANCH, N1, -1, -1},
     {BRANCH, BRANCH, 0, -1},
     {BRANCH, N2, 1, 1}, {BRANCH, P2, 1, -1},
     {P2, BRANCH, 2, 1}, {N2, BRANCH, 2, -1},
     {P2, P2, 3, 1}, {N2, N2, 3, 1}, {N2, P2, 3, -1}, {P2, N2, 3, -1}},
    13, P1, {BRANCH, P2, BRANCH, P2}};

const TwoPortKind kChain = {
    "Chain",
    {{P2, BRANCH, -1, 1}, {N2, BRANCH, -1, -1}, {BRANCH, P1, -1, 1}, {BRANCH, N1, -1, -1},
     {BRANCH, N2, 0, 1}, {BRANCH, P2, 0, -1},
     {BRANCH, BRANCH, 1, 1},
     {P1, P2, 2, 1}, {N1, N2, 2, 1}, {N1, P2, 2, -1}, {P1, N2, 2, -1},
     {N1, BRANCH, 3, 1}, {P1, BRANCH, 3, -1}},
    13, P2, {P2, BRANCH, P2, BRANCH}};

// A transient run's view of an instance: per stamp of a parameter, its own
// copy of the parameter's response, the history of the unknown of its column
// (kept by the engine), and the history part and present weight of the
// coming time point.
struct TwoPortTransient {
    Waveform *responses[13] = {};
    Waveform *inputs[13] = {};
    double history[13] = {};
    double weight[13] = {};

    ~TwoPortTransient()
    {
        for (Waveform *w : responses)
            waveform_close(w);
    }
};

struct TwoPortInstance {
    const TwoPortKind *kind;
    bool given[4] = {};
    cplx value[4];
    int unknowns[5] = {}; // p1 n1 p2 n2 branch
    SparseElement *elements[13] = {};
    ConvControlParms *convolution = nullptr;
    std::unique_ptr<TwoPortTransient> transient;
    // The four parameters over the harmonic-balance frequencies when they
    // are written in freq (2 x 2, parameter k at k / 2, k % 2);
    // follow_state as follows_frequency's.
    FollowedResponse follow;
    int follow_state = 0;
    // The time-domain records of an envelope run (parameters written in freq).
    EnvDeviceModel envelope;

    ~TwoPortInstance() { FreeConvControlParms(&convolution); }
};

// A change of a parameter may move the DC solution.
constexpr unsigned kRecomputeDC = 0x1;

// The four parameters of either kind; a parameter that was not given loads
// nothing and can neither be read nor changed.
#define TP(k)                                                                                                   \
    ZV_FIELD(TwoPortInstance, k + 1, Complex, value[k], ZV_GIVEN(TwoPortInstance, given[k]),                     \
             .recompute = kRecomputeDC, .step = 1, .flags = kFieldGivenOnly)
const ParamField kTwoPortFields[] = {TP(0), TP(1), TP(2), TP(3)};
#undef TP
const FieldMap kTwoPortFieldMap = {.instance = kTwoPortFields};

// The convolution settings act in transient analysis only.
bool convolution_param(int id) { return id >= 100 && id <= 107; }

ParamDef HybridInstParams[] = {
    {1, "H11", 0, "Input impedance",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gOhms, kTypeComplex},
    {2, "H12", 0, "Reverse voltage gain",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     nullptr, kTypeComplex},
    {3, "H21", 0, "Forward current gain",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     nullptr, kTypeComplex},
    {4, "H22", 0, "Output conductance",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gSiemens, kTypeComplex},
    NETDEV_CONVOLUTION_PARAMS,
};
ParamDef ChainInstParams[] = {
    {1, "A", 0, "Reverse voltage gain (V1/V2 with I2=0)",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     nullptr, kTypeComplex},
    {2, "B", 0, "Reverse transresistance (V1/I2 with V2=0)",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gOhms, kTypeComplex},
    {3, "C", 0, "Reverse transconductance (I1/V2 with I2=0)",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gSiemens, kTypeComplex},
    {4, "D", 0, "Reverse current gain (I1/I2 with V2=0)",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     nullptr, kTypeComplex},
    NETDEV_CONVOLUTION_PARAMS,
};
const char *TwoPortTerminalNames[] = {"p1", "n1", "p2", "n2"};

int create_two_port(const TwoPortKind *kind, InstKnot *instance, int count, ip_param *params, char **error)
{
    TwoPortInstance *t = new TwoPortInstance;
    t->kind = kind;
    instance->instance_data = t;
    std::string warning = std::string("Warning: parameter %s for ") + kind->name + " model";
    std::vector<DeviceParamView> views = param_views(count, params);
    if (!netdev::all_values_finite(views, error))
        return 0;
    create_from_params(
        kTwoPortFields, t, views, error,
        [&](const DeviceParamView &p) {
            if (!convolution_param(p.id))
                return false;
            if (const char *message = ParseConvControlParms(&t->convolution, p.id, p.value))
                set_error(error, message, p.name);
            return true;
        },
        [&](const DeviceParamView &p) { warn_unsupported(warning.c_str(), p.name, instance_path(instance)); });
    return 0;
}

int CreateHybridInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    return create_two_port(&kHybrid, instance, count, params, error);
}
int CreateChainInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    return create_two_port(&kChain, instance, count, params, error);
}

int PreSetUpTwoPorts(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        record_of<TwoPortInstance>(instance)->unknowns[BRANCH] = reserve_branch();
    });
    return 0;
}

int SetUpTwoPorts(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    for_each_instance(first, [](InstKnot *instance) {
        TwoPortInstance *t = record_of<TwoPortInstance>(instance);
        for (int k = 0; k < 4; ++k)
            t->unknowns[k] = node_of(instance, k);
        t->unknowns[BRANCH] = bind_branch(t->unknowns[BRANCH], instance_path(instance));
        describe_topology(t->unknowns[P1], t->unknowns[N1], 1);
        describe_topology(t->unknowns[P2], t->unknowns[N2], 1);
        for (int s = 0; s < t->kind->stamp_count; ++s) {
            const Stamp &stamp = t->kind->stamps[s];
            // An absent parameter loads nothing, so it takes no element.
            t->elements[s] = stamp.param < 0 || t->given[stamp.param]
                                 ? spGetElement(gCircuit->Matrix, t->unknowns[stamp.row], t->unknowns[stamp.col])
                                 : nullptr;
        }
    });
    return 0;
}

cplx stamp_value(const TwoPortInstance *t, const Stamp &stamp)
{
    if (stamp.param < 0)
        return stamp.sign;
    return t->given[stamp.param] ? stamp.sign * t->value[stamp.param] : 0.0;
}

// Residual form: every row receives minus its part of A·x on the present
// solution; only the real parts of the parameters take part in DC.
// The frequency-independent stamps on the given vectors.
int load_dc_stamps(ModelKnot *first, const double *x, double *rhs, double *m, int load)
{
    for_each_instance(first, [&](InstKnot *instance) {
        TwoPortInstance *t = record_of<TwoPortInstance>(instance);
        for (int s = 0; s < t->kind->stamp_count; ++s) {
            const Stamp &stamp = t->kind->stamps[s];
            double a = stamp_value(t, stamp).real();
            int row = t->unknowns[stamp.row];
            double term = a * x[t->unknowns[stamp.col]];
            if (row > 0) {
                rhs[row] -= term;
                m[row] += std::fabs(term);
            }
            if (load)
                add_real(t->elements[s], a);
        }
    });
    return 0;
}

int DC_LoadTwoPorts(ModelKnot *first, int load)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *m = device_current_scale();
    if (!x || !rhs || !m)
        return 0;
    return load_dc_stamps(first, x, rhs, m, load);
}

int PWL_LoadTwoPorts(ModelKnot *first) { return DC_LoadTwoPorts(first, 1); }

int AC_LoadTwoPorts(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        TwoPortInstance *t = record_of<TwoPortInstance>(instance);
        for (int s = 0; s < t->kind->stamp_count; ++s) {
            cplx a = stamp_value(t, t->kind->stamps[s]);
            add_complex(t->elements[s], a.real(), a.imag());
        }
    });
    return 0;
}

// The four parameters (0 where not given) at entry k of the list being
// walked, where those written in freq hold their values.
int read_two_port(void *device, int, double, cplx *matrix)
{
    const TwoPortInstance *t = static_cast<const TwoPortInstance *>(device);
    for (int k = 0; k < 4; ++k)
        matrix[k] = t->given[k] ? t->value[k] : 0.0;
    return 0;
}

// Each stamp over the present frequency list: its real part at DC and its
// value elsewhere (conjugated at negative entries), or over the mixer's
// `sidebands` (none of which is DC), a parameter written in freq at each
// entry's own frequency. False after a failure of the walk over freq.
template <typename Stamped>
bool for_each_stamp_spectrum(InstKnot *instance, TwoPortInstance *t, bool sidebands, Stamped stamped)
{
    SpectralVector *A = spectral_scratch(4);
    const SpectralResponse *table = nullptr;
    if (follows_frequency(t->follow_state, instance) && !(table = followed_response(t->follow, read_two_port, t, 2)))
        return false;
    for (int s = 0; s < t->kind->stamp_count; ++s) {
        const Stamp &stamp = t->kind->stamps[s];
        if (table && stamp.param >= 0) {
            const SpectralVector *values = table->element(stamp.param / 2, stamp.param % 2);
            for (int f = 0; f < table->count; ++f)
                A[f] = {stamp.sign * values[f].Re, stamp.sign * values[f].Im};
        } else if (sidebands) {
            netdev::sideband_response(stamp_value(t, stamp), A);
        } else {
            const cplx a = stamp_value(t, stamp);
            constant_response(a, a, A);
        }
        stamped(s, stamp, A);
    }
    return true;
}

// The stamps of parameter `param` form the product (row na - row nb) times
// (unknown ca - unknown cb): the unknowns of the rows the parameter's
// current enters and of the quantity it multiplies (a voltage difference
// or the branch current), 0 for ground or none.
struct ParamStamps {
    int na = 0, nb = 0, ca = 0, cb = 0;
};

ParamStamps param_stamps(const TwoPortInstance *t, int param)
{
    const TwoPortKind &kind = *t->kind;
    const Stamp *first = nullptr;
    for (int s = 0; s < kind.stamp_count && !first; ++s)
        if (kind.stamps[s].param == param)
            first = &kind.stamps[s];
    ParamStamps p;
    if (!first)
        return p;
    // sign(row, col) = r(row) c(col) with c(first col) = 1, r(first row) =
    // its sign: the stamps sharing the first one's row give the columns'
    // signs, those sharing its column the rows'.
    auto place = [&](int *plus, int *minus, int position, double sign) {
        *(sign > 0 ? plus : minus) = t->unknowns[position];
    };
    place(&p.na, &p.nb, first->row, first->sign);
    place(&p.ca, &p.cb, first->col, 1.0);
    for (int s = 0; s < kind.stamp_count; ++s) {
        const Stamp &stamp = kind.stamps[s];
        if (stamp.param != param || &stamp == first)
            continue;
        if (stamp.row == first->row)
            place(&p.ca, &p.cb, stamp.col, stamp.sign * first->sign);
        else if (stamp.col == first->col)
            place(&p.na, &p.nb, stamp.row, stamp.sign);
    }
    return p;
}

// The loaders' record of parameter `param` with its response over the
// harmonic-balance frequencies.
DeviceEnvelopeRecord param_record(TwoPortInstance *t, const SpectralResponse &table, int param)
{
    return env_element(t->envelope, param / 2, param % 2, table.element(param / 2, param % 2));
}

// The four parameters at `hz` for the envelope synthesis (2 x 2, parameter
// k at k / 2, k % 2).
int two_port_response(void *device, double hz, cplx *matrix)
{
    netdev::set_frequency_variable(hz);
    return read_two_port(device, 0, hz, matrix);
}

// The envelope model of an instance whose parameters follow freq, built
// once per envelope run at its first point, with the history each given
// parameter's records read for the quantity it multiplies.
int envelope_model(InstKnot *instance, TwoPortInstance *t, const SpectralResponse &table)
{
    const EnvSynthesisRequest request =
        env_synthesis_request(two_port_response, t, instance_path(instance), 2, false, t->convolution);
    if (int status = EnvModelSyn(request, &t->envelope))
        return status;
    for (int param = 0; param < 4; ++param) {
        if (!t->given[param])
            continue;
        const ParamStamps p = param_stamps(t, param);
        DeviceEnvelopeRecord record = param_record(t, table, param);
        if (int status = AllocateEnvHistory(&record, p.ca, p.cb))
            return status;
    }
    return 0;
}

// An envelope point: each given parameter's records drive its current once
// (one state per parameter, however many stamps it has) and give the
// admittance its stamps load.
void load_envelope(TwoPortInstance *t, const SpectralResponse &table, int load_jacobian)
{
    for (int param = 0; param < 4; ++param) {
        if (!t->given[param])
            continue;
        const ParamStamps p = param_stamps(t, param);
        DeviceEnvelopeRecord record = param_record(t, table, param);
        const SpectralVector *y = spLoadEnvRecord(load_jacobian, &record, p.na, p.nb, p.ca, p.cb);
        if (!load_jacobian)
            continue;
        for (int s = 0; s < t->kind->stamp_count; ++s)
            if (t->kind->stamps[s].param == param)
                spbLoadComplex(y, t->elements[s], t->kind->stamps[s].sign < 0);
    }
}

// Harmonic balance: the residual of each stamp's row loses the stamp times
// the unknown of its column. In an envelope run the parameters written in
// freq load through their time-domain records.
int HB_LoadTwoPorts(ModelKnot *first, int load_jacobian, int)
{
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        TwoPortInstance *t = record_of<TwoPortInstance>(instance);
        if (status)
            return;
        const SpectralResponse *table = nullptr;
        if (follows_frequency(t->follow_state, instance) && !gCircuit->SmallSignalMode) {
            if (!(table = followed_response(t->follow, read_two_port, t, 2))) {
                status = 5;
                return;
            }
            if (env_model_wanted(t->envelope) && (status = envelope_model(instance, t, *table)) != 0)
                return;
        }
        const bool envelope = table && env_model_active(t->envelope);
        if (!for_each_stamp_spectrum(instance, t, false, [&](int s, const Stamp &stamp, const SpectralVector *A) {
                if (envelope && stamp.param >= 0)
                    return; // loaded by its records below
                spbLoadComplexRHS(A, t->unknowns[stamp.row], 0, t->unknowns[stamp.col], 0);
                if (load_jacobian)
                    spbLoadComplex(A, t->elements[s], 0);
            }))
            status = 5;
        else if (envelope)
            load_envelope(t, *table, load_jacobian);
    });
    return status;
}

// The sideband system: each stamp at each sideband's own frequency.
int SSLoadTwoPorts(ModelKnot *first)
{
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        TwoPortInstance *t = record_of<TwoPortInstance>(instance);
        if (status)
            return;
        if (!for_each_stamp_spectrum(instance, t, true, [&](int s, const Stamp &, const SpectralVector *A) {
                spbLoadComplex(A, t->elements[s], 0);
            }))
            status = 5;
    });
    return status;
}

// ---- Transient ---------------------------------------------------------------

// The four parameters at a frequency in hertz: the netlist re-evaluates the
// ones that are expressions of freq.
int TwoPortResponses(double frequency, cplx *out, void *context, int)
{
    TwoPortInstance *t = record_of<TwoPortInstance>(static_cast<InstKnot *>(context));
    if (!out)
        return 0;
    netdev::set_frequency_variable(frequency);
    for (int k = 0; k < 4; ++k)
        out[k] = t->given[k] ? t->value[k] : 0.0;
    return 1;
}

int TRAN2_SetUpTwoPorts(ModelKnot *first, Tran2Data *tran)
{
    for_each_instance(first, [&](InstKnot *instance) {
        TwoPortInstance *t = record_of<TwoPortInstance>(instance);
        t->transient = std::make_unique<TwoPortTransient>();
        TRAN_SetUpImpParms(&t->convolution, tran);
    });
    return 0;
}

int TRAN2_InitTwoPorts(ModelKnot *first, Tran2Data *tran)
{
    const double frequency = netdev::frequency_variable();
    for_each_instance(first, [&](InstKnot *instance) {
        TwoPortInstance *t = record_of<TwoPortInstance>(instance);
        TwoPortTransient *run = t->transient.get();
        if (!run)
            return;
        std::vector<Waveform *> responses =
            ImpSynArb(TwoPortResponses, instance, instance_path(instance), 4, tran, t->convolution, 0, nullptr,
                      kImpTryRationals);
        if (responses.empty()) {
            if (gCircuit && gCircuit->ErrorLevel < 5)
                gCircuit->ErrorLevel = 5;
            return;
        }
        for (int s = 0; s < t->kind->stamp_count; ++s) {
            const Stamp &stamp = t->kind->stamps[s];
            if (stamp.param < 0 || !t->given[stamp.param])
                continue;
            run->responses[s] = waveform_copy(responses[(size_t)stamp.param]);
            // A parameter rising as j w (H11 = R + j w L) integrates its own state.
            if (run->responses[s] && run->responses[s]->derivative_term != 0.0)
                run->responses[s]->derivative_state = tran->n_charge_states++;
            int unknown = t->unknowns[stamp.col];
            if (unknown > 0 && (run->inputs[s] = tran2_create_voltage_waveform(tran, unknown)))
                waveform_renew_tbound(run->responses[s] ? run->responses[s]->tbound : 0.0, run->inputs[s]);
        }
        for (Waveform *w : responses)
            waveform_close(w);
    });
    // The synthesis swept freq: it goes back to where the circuit had it.
    netdev::set_frequency_variable(frequency);
    return 0;
}

int TRAN2_TimepointSetUpTwoPorts(ModelKnot *first, Tran2Data *tran)
{
    ConvolveData *data = tran->convolve;
    for_each_instance(first, [&](InstKnot *instance) {
        TwoPortTransient *run = record_of<TwoPortInstance>(instance)->transient.get();
        if (!run)
            return;
        for (int s = 0; s < 13; ++s) {
            run->history[s] = run->weight[s] = 0.0;
            if (run->responses[s] && run->inputs[s]) {
                run->history[s] = waveform_convolve_incompletely(run->responses[s], data, run->inputs[s]);
                run->weight[s] = data->derivative;
            }
        }
    });
    return 0;
}

// The stamps of DC with each parameter's constant replaced by its present
// weight in the matrix and by history + weight·unknown in the residual.
int TRAN2_LoadTwoPorts(ModelKnot *first, Tran2Data *tran)
{
    // Time zero is a DC solution: the convolution has no step there to weigh
    // the present input by, so the kind stamps its DC form.
    if (tran->time <= 0)
        return load_dc_stamps(first, tran->x, tran->rhs, tran->abs_rhs, tran->load_matrix);
    const double *x = tran->x;
    double *rhs = tran->rhs, *scale = tran->abs_rhs;
    for_each_instance(first, [&](InstKnot *instance) {
        TwoPortInstance *t = record_of<TwoPortInstance>(instance);
        TwoPortTransient *run = t->transient.get();
        if (!run)
            return;
        for (int s = 0; s < t->kind->stamp_count; ++s) {
            const Stamp &stamp = t->kind->stamps[s];
            if (stamp.param >= 0 && !t->given[stamp.param])
                continue;
            int row = t->unknowns[stamp.row], col = t->unknowns[stamp.col];
            double a = stamp.param < 0 ? stamp.sign : stamp.sign * run->weight[s];
            double term = a * x[col] + (stamp.param < 0 ? 0.0 : stamp.sign * run->history[s]);
            if (stamp.param >= 0 && run->responses[s]) {
                const double derivative = waveform2_convolve_remainder(run->responses[s], tran, col, 0);
                term += stamp.sign * derivative;
                a += stamp.sign * tran->convolve->derivative;
            }
            if (row > 0) {
                rhs[row] -= term;
                scale[row] += std::fabs(term);
            }
            if (tran->load_matrix)
                add_real(t->elements[s], a);
        }
    });
    return 0;
}

// After an accepted point: every rational kernel steps to its input.
int TRAN2_TimepointUpdateTwoPorts(ModelKnot *first, Tran2Data *tran)
{
    for_each_instance(first, [&](InstKnot *instance) {
        TwoPortInstance *t = record_of<TwoPortInstance>(instance);
        TwoPortTransient *run = t->transient.get();
        if (!run)
            return;
        for (int s = 0; s < t->kind->stamp_count; ++s)
            if (run->responses[s] && run->inputs[s])
                waveform_step_rational(run->responses[s], tran, tran->x[t->unknowns[t->kind->stamps[s].col]],
                                       run->inputs[s]);
    });
    return 0;
}

int TRAN2_FreeTranMemoryTwoPorts(ModelKnot *first, Tran2Data *)
{
    for_each_instance(first, [](InstKnot *instance) { record_of<TwoPortInstance>(instance)->transient.reset(); });
    return 0;
}

TranDescriptor TwoPortTranDescriptor = {
    .SetUp = TRAN2_SetUpTwoPorts,
    .Init = TRAN2_InitTwoPorts,
    .TimepointSetUp = TRAN2_TimepointSetUpTwoPorts,
    .Load = TRAN2_LoadTwoPorts,
    .TimepointUpdate = TRAN2_TimepointUpdateTwoPorts,
    .FreeTranMemory = TRAN2_FreeTranMemoryTwoPorts,
};

} // namespace

// The derivative of the residual: each stamp of the parameter loses
// sign·d times the unknown of its column from its row.
int TwoPortSensitivity(InstKnot *instance, int id, const int *, int, int mode, const ip_pvalue *change)
{
    TwoPortInstance *t = record_of<TwoPortInstance>(instance);
    netdev::SensitivityTarget target(mode);
    if (!t || !target.valid)
        return kRefused;
    cplx d;
    if (id < 1 || id > 4)
        return 0;
    if (!read_complex(change, &d))
        d = 0.0;
    if (target.dc)
        d = d.real();
    for (int s = 0; s < t->kind->stamp_count; ++s) {
        const Stamp &stamp = t->kind->stamps[s];
        if (stamp.param == id - 1)
            target.add(t->unknowns[stamp.row], -stamp.sign * d * target.value(t->unknowns[stamp.col]));
    }
    return 0;
}

namespace {

// The hybrid and chain two-ports convert no frequency: their four terminals
// and their branch share one.
void TwoPortFreqMap(InstKnot *instance, FreqPlan *plan)
{
    const TwoPortInstance *t = record_of<TwoPortInstance>(instance);
    if (!t)
        return;
    map_linked_groups(plan, {std::vector<int>(t->unknowns, t->unknowns + 5)});
}

RFS TwoPortRFS = {TwoPortFreqMap};

CktDevDescriptor TwoPortCktDevDescriptor = {
    .PreSetUp = PreSetUpTwoPorts,
    .DC_Load = DC_LoadTwoPorts,
    .PWL_Load = PWL_LoadTwoPorts,
    .AC_Load = AC_LoadTwoPorts,
    .SpectralLoad = HB_LoadTwoPorts,
    .SSSpectralLoad = SSLoadTwoPorts,
    .dI_dParam = netdev::dI_dParam_entry<TwoPortSensitivity>,
    .TransientTable = &TwoPortTranDescriptor,
    .FreqPlanTable = &TwoPortRFS,
};
// The two kinds keep tables of their own: the analyses walk each kind apart.
CktDevDescriptor HybridCktDevDescriptor = TwoPortCktDevDescriptor;
CktDevDescriptor ChainCktDevDescriptor = TwoPortCktDevDescriptor;

} // namespace

namespace netdev {

int QueryTwoPort(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    TwoPortInstance *t = record_of<TwoPortInstance>(instance);
    clear_value(value);
    if (what == kQueryParamValue && query_field(kTwoPortFields, t, id, value) == 0)
        return 0;
    if (what == kQueryBranchRow) {
        int b = t->unknowns[BRANCH];
        set_integer_value(value, terminal == t->kind->branch_terminal       ? b
                                 : terminal == t->kind->branch_terminal + 1 ? -b
                                                                            : 0);
        return 0;
    }
    return kRefused;
}

int ModifyTwoPortParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    TwoPortInstance *t = record_of<TwoPortInstance>(instance);
    cplx x;
    // A rational function of freq: parameter id becomes the transient kernel
    // of response id - 1, row by row.
    if (id >= 1 && id <= 4)
        if (int stored = StoreRatValue(value, 2, (id - 1) / 2, (id - 1) % 2, false, false, instance_path(instance));
            stored >= 0)
            return stored ? kRefused : 0;
    if (!read_complex(value, &x))
        return kRefused;
    does_param_depend_on_time("device", instance_path(instance));
    if (convolution_param(id)) {
        if (value->type == SYM_COMPLEX)
            return kRefused;
        ModifyConvControl(&t->convolution, x.real(), id);
        return 0;
    }
    if (modify_field(kTwoPortFields, t, id, value, nullptr) != 0)
        return kRefused;
    CircuitData *c = gCircuit;
    if (!c || c->AlteringFrequency)
        return 0;
    forget_followed_response(t->follow);
    env_model_changed(&t->envelope, instance_path(instance));
    if (c->DC_SolutionValid) {
        int by = t->kind->controlled_by[id - 1];
        double control = by == BRANCH ? netdev::dc_value(t->unknowns[BRANCH])
                                      : netdev::dc_value(t->unknowns[P2]) - netdev::dc_value(t->unknowns[N2]);
        if (std::fabs(control) > (by == BRANCH ? c->I_AbsTol : c->V_AbsTol))
            c->DC_SolutionValid = 0;
    }
    c->HB_SolutionValid = 0;
    return 0;
}

} // namespace netdev

DeviceDescriptor gHybridDescriptor = {
    .name = "Hybrid",
    .description = "User Defined Linear Hybrid Parameter 2 Port",
    .instanceParamCount = 12,
    .instanceParams = HybridInstParams,
    .terminalCount = 4,
    .terminalNames = TwoPortTerminalNames,
    .classWord = kClassLinear,
    .CreateInstance = CreateHybridInstance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = delete_record<TwoPortInstance>,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpTwoPorts,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &HybridCktDevDescriptor,
};
DeviceDescriptor gChainDescriptor = {
    .name = "Chain",
    .description = "User Defined Chain Parameter 2 Port",
    .instanceParamCount = 12,
    .instanceParams = ChainInstParams,
    .terminalCount = 4,
    .terminalNames = TwoPortTerminalNames,
    .classWord = kClassLinear,
    .CreateInstance = CreateChainInstance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = delete_record<TwoPortInstance>,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpTwoPorts,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &ChainCktDevDescriptor,
};

const devices::KindRegistration devices::kHybridKind = {
    .name = "Hybrid",
    .descriptor = &gHybridDescriptor,
    .fields = &kTwoPortFieldMap,
    .query = netdev::QueryTwoPort,
    .modify = netdev::ModifyTwoPortParam,
};
const devices::KindRegistration devices::kChainKind = {
    .name = "Chain",
    .descriptor = &gChainDescriptor,
    .fields = &kTwoPortFieldMap,
    .query = netdev::QueryTwoPort,
    .modify = netdev::ModifyTwoPortParam,
};
