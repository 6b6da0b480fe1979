// "Short": an ideal two-terminal element with a branch equation. Mode 0 is a
// short at every frequency (the usual current probe), a positive Mode a DC
// block (open at DC only), a negative Mode a DC feed (short at DC only). The
// current entering at sink leaves at source multiplied by Gain.
#include <algorithm>
#include <cmath>

#include "devices/freq_plan.h"
#include "devices/kind_registry.h"
#include "devices/device_support.h"
#include "utils/units.h"
#include "qcl/qcl.h"
#include "sparse/block_loads.h"
#include "tran/tran.h"

using namespace devices;

namespace {

// The branch field changes meaning during set-up: PreSetUpSHORTs stores a reserved number in it,
// and SetUpSHORTs replaces that with the matrix row by which the loads and queries index. The
// response fields hold the latest iteration's filter outputs, the previous ones those of the last
// accepted time point.
struct ShortInstance {
    int mode; // +1 DC block, 0 short, -1 DC feed
    int branch;
    ElementTemplate matrix;
    SparseElement *branch_element;
    double gain;
    double wImax;
    double current_response, sink_response, source_response;
    double value; // C of a DC block or L of a DC feed (transient only)
    int save_current;
    double previous_current, previous_sink, previous_source;
    // Elements a block or feed fetches one by one.
    SparseElement *sink_row, *source_row, *row_sink, *row_source;
};

// The ids are the case labels in CreateSHORT_Instance, and the number of rows has to agree with
// instanceParamCount in gSHORT_Descriptor, which is 6.
ParamDef ShortInstParams[] = {
    {1, "Mode", 0, "0 => short, >0 => DC block, <0 => DC feed", kParamSettable, nullptr, kTypeInteger},
    {3, "C", 0, "DC block capacitance (transient analysis only)", kParamSettable, gFarads, kTypeReal},
    {4, "L", 0, "DC feed inductance (transient analysis only)", kParamSettable, gHenries, kTypeReal},
    {5, "Gain", 0, "Current gain", kParamSettable, nullptr, kTypeReal},
    {6, "SaveCurrent", 0, "Send source current to rawfile", kParamSettable | kParamReadable, nullptr, kTypeBoolean},
    {7, "wImax", 0, "Maximum current (warning)", kParamSettable, gAmperes, kTypeReal},
};

const char *SHORT_TerminalNames[] = {"sink", "source"};

constexpr double kSmallestNormal = 2.22507385850721e-308;

// Reads the assignments in list order, so a repeated parameter keeps its last acceptable value. A
// bad value is reported through error and leaves its field as it was. The return value is 0 on
// each path and says nothing about success.
int CreateSHORT_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (refuse_shorted(instance, "   Short %s is shorted.\n\n"))
        return 0;
    ShortInstance *s = new_record<ShortInstance>(instance);
    if (!s)
        return 0;
    s->gain = 1;
    s->save_current = 1;
    bool value_given = false;
    for (const DeviceParamView &p : param_views(count, params)) {
        double x;
        switch (p.id) {
        case 1:
            // Only the sign of Mode counts: 0.3 gives 1, -2 gives -1, and a magnitude no larger
            // than the smallest normal double, such as 1e-310, gives 0.
            if (!read_real(p.value, &x))
                set_error(error, kExpectedNumber, p.name);
            else
                s->mode = x > kSmallestNormal ? 1 : x < -kSmallestNormal ? -1 : 0;
            break;
        // C and L share one field, since a block uses value only as a capacitance and a feed only
        // as an inductance. If both are given the later one wins, whatever the mode.
        case 3:
        case 4:
            if (!read_real(p.value, &x))
                set_error(error, kExpectedNumber, p.name);
            else if (x <= 0)
                set_error(error, kExpectedPositive, p.name);
            else {
                s->value = x;
                value_given = true;
            }
            break;
        case 5:
        case 7:
            if (!read_real(p.value, &x))
                set_error(error, kExpectedNumber, p.name);
            else
                (p.id == 5 ? s->gain : s->wImax) = x;
            break;
        case 6: {
            long v;
            if (read_rounded(p.value, &v))
                s->save_current = v != 0;
            else
                set_error(error, kExpectedBoolean, p.name);
            break;
        }
        default:
            warn_unsupported("Warning: parameter %s for Short ", p.name, instance_path(instance));
        }
    }
    // The transient response 1/(1 + value·s) needs a positive value, so a block or feed without an
    // accepted C or L gets 1e-6. A rejected C = -1 also ends here, because value_given stays
    // false.
    if (!value_given && s->mode != 0)
        s->value = 1e-6;
    return 0;
}

// Has to run before each SetUpSHORTs, which uses the reserved number as an index and then
// overwrites it.
int PreSetUpSHORTs(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        record_of<ShortInstance>(instance)->branch = reserve_branch();
    });
    return 0;
}

int SetUpSHORTs(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    SparseMatrix *matrix = gCircuit->Matrix;
    for_each_instance(first, [&](InstKnot *instance) {
        ShortInstance *s = record_of<ShortInstance>(instance);
        int sink = node_of(instance, 0), source = node_of(instance, 1);
        // BranchFlags is indexed by the reserved number, so this has to come before branch is
        // replaced by the matrix row below. SaveCurrent has no effect here on a block or feed.
        if (s->mode == 0 && s->save_current && gCircuit->BranchFlags)
            gCircuit->BranchFlags[s->branch] = 1;
        int row = bind_branch(s->branch, instance_path(instance));
        s->branch = row;
        if (s->wImax > 0)
            mark_needs_waveform(row);
        // A block and a feed switch between the short and the open stamp, so they need each
        // element on its own, the diagonal included. Building the template from the same pointers
        // lets both stamp functions work for them.
        if (s->mode != 0) {
            s->branch_element = spGetElement(matrix, row, row);
            s->sink_row = spGetElement(matrix, sink, row);
            s->source_row = spGetElement(matrix, source, row);
            s->row_sink = spGetElement(matrix, row, sink);
            s->row_source = spGetElement(matrix, row, source);
            s->matrix = ElementTemplate{s->row_sink, s->sink_row, s->row_source, s->source_row};
        } else {
            spGetOnes(matrix, sink, source, row, &s->matrix);
            // The template's (source, row) element, asked for again because
            // the gain is written through this pointer of its own.
            s->source_row = spGetElement(matrix, source, row);
        }
        describe_topology(sink, source, s->mode > 0 ? 0 : 2);
        s->current_response = s->sink_response = s->source_response = 0;
    });
    return 0;
}

// The short's stamp with the gain: +1, +1, -1, -1 and (source, row) holding -G.
void load_short_stamp(ShortInstance *s)
{
    // The gain is a correction to the unit stamp: with G = 3 the second step adds -(3 - 1) = -2 to
    // the -1 at (source, row), giving -3. The branch equation itself never sees the gain.
    load_template(s->matrix, 1.0);
    if (s->gain != 1)
        add_real(s->source_row, -(s->gain - 1));
}

// An open branch: the equation I = 0, the current still routed with its gain.
void load_open_stamp(ShortInstance *s)
{
    // The open equation does not involve the node voltages, so only the two current entries of the
    // template are used. The diagonal 1 keeps the branch row from being empty, which would make
    // the matrix singular. A mode 0 element may not come here, as its branch_element is never
    // fetched.
    add_real(s->matrix.Plus2, 1.0);
    add_real(s->matrix.Minus2, -s->gain);
    add_real(s->branch_element, 1.0);
}

// The current entering at sink leaves at source times the gain.
void add_branch_current(ShortInstance *s, double *f, double *m, int sink, int source, double I)
{
    // f holds the negated residual, so a matrix entry of +1 at (sink, row) goes with -I here. With
    // I = 2 and G = 3, f[sink] falls by 2 and f[source] rises by 6. m collects magnitudes, which
    // cannot cancel as the signed terms can.
    f[sink] -= I;
    f[source] += s->gain * I;
    m[sink] += std::fabs(I);
    m[source] += std::fabs(I) * std::fabs(s->gain);
}

// The DC form of one instance: a block is open, a short or feed a short.
void load_dc_form(ShortInstance *s, InstKnot *instance, const double *x, double *f, double *m, int load_matrix)
{
    int sink = node_of(instance, 0), source = node_of(instance, 1), b = s->branch;
    double I = x[b];
    add_branch_current(s, f, m, sink, source, I);
    if (s->mode > 0) {
        f[b] = -I;
        m[b] += std::fabs(I);
        if (load_matrix)
            load_open_stamp(s);
    } else {
        // The branch equation is V(sink) - V(source) = 0. The current does not appear in it, so
        // its value is fixed by the circuit around the element.
        f[b] -= x[sink] - x[source];
        m[b] += std::fabs(x[sink]) + std::fabs(x[source]);
        if (load_matrix)
            load_short_stamp(s);
    }
}

int DC_LoadSHORTs(ModelKnot *first, int load_matrix)
{
    double *x = device_dc_solution(), *f = device_dc_rhs(), *m = device_current_scale();
    if (!x || !f || !m)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        load_dc_form(record_of<ShortInstance>(instance), instance, x, f, m, load_matrix);
    });
    return 0;
}

int PWL_LoadSHORTs(ModelKnot *first) { return DC_LoadSHORTs(first, 1); }

int AC_LoadSHORTs(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        ShortInstance *s = record_of<ShortInstance>(instance);
        // The choice is the reverse of the DC one: here a feed is open and a block conducts, so
        // the block shares the plain short's stamp.
        if (s->mode < 0)
            load_open_stamp(s);
        else
            load_short_stamp(s);
    });
    return 0;
}

// Harmonic balance: the short's unit stamp at the frequencies where the
// branch is a short (all of them, all but DC for a block, DC only for a
// feed) and the open equation I = 0 at the others; the current always
// leaves at source times the gain.
int SpectralLoadSHORTs(ModelKnot *first, int load_jacobian, int)
{
    CircuitData *data = gCircuit;
    const int count = data->NumFreqs;
    for_each_instance(first, [&](InstKnot *instance) {
        ShortInstance *s = record_of<ShortInstance>(instance);
        const int sink = node_of(instance, 0), source = node_of(instance, 1), b = s->branch;
        if (load_jacobian) {
            // Loads without an index cover the whole spectrum, and the Freq variants touch index 0
            // alone. For the feed the diagonal 1 is loaded everywhere and then cancelled at DC, 1
            // - 1 = 0, where the row holds the voltage equation instead. A block goes the other
            // way, from the full short stamp to I = 0 at DC.
            if (s->mode < 0) {
                spbLoadReal(1.0, s->sink_row);
                spbLoadReal(-s->gain, s->source_row);
                spbLoadRealFreq(1.0, s->row_sink, 0);
                spbLoadRealFreq(-1.0, s->row_source, 0);
                spbLoadReal(1.0, s->branch_element);
                spbLoadRealFreq(-1.0, s->branch_element, 0);
            } else {
                spbLoadOneGainQuartet(&s->matrix, s->gain);
                if (s->mode > 0) {
                    spbLoadRealFreq(-1.0, s->row_sink, 0);
                    spbLoadRealFreq(1.0, s->row_source, 0);
                    spbLoadRealFreq(1.0, s->branch_element, 0);
                }
            }
        }
        spbLoadOneGainRHS(sink, source, b, s->gain);
        SpectralVector *residual = data->RHS_SpectrumList[b];
        SpectralVector *const *x = data->SolutionSpectrumList;
        auto magnitude = [](const SpectralVector &v) { return std::fabs(v.Re) + std::fabs(v.Im); };
        double sum = 0.0;
        // With count = 5, a block is a short for k = 1 to 4 and open at 0, a feed is a short at 0
        // and open for 1 to 4, and mode 0 has an empty open range. The ranges must match the
        // matrix entries above, or the Jacobian would belong to another equation than the
        // residual.
        const int first_short = s->mode > 0 ? 1 : 0, end_short = s->mode < 0 ? std::min(count, 1) : count;
        for (int k = first_short; k < end_short; ++k) {
            const SpectralVector vs = sink ? x[sink][k] : SpectralVector{0, 0};
            const SpectralVector vo = source ? x[source][k] : SpectralVector{0, 0};
            residual[k].Re += vo.Re - vs.Re;
            residual[k].Im += vo.Im - vs.Im;
            sum += magnitude(vs) + magnitude(vo);
        }
        const int first_open = s->mode < 0 ? 1 : 0, end_open = s->mode > 0 ? 1 : s->mode < 0 ? count : 0;
        for (int k = first_open; k < end_open; ++k) {
            residual[k].Re -= x[b][k].Re;
            residual[k].Im -= x[b][k].Im;
            sum += magnitude(x[b][k]);
        }
        data->CurrentScale[b] += sum;
    });
    return 0;
}

// Makes the same choice as AC_LoadSHORTs at each index, DC included: a feed gets the open stamp
// and a block the full short stamp, without the DC corrections of SpectralLoadSHORTs.
int SSSpectralLoadSHORTs(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        ShortInstance *s = record_of<ShortInstance>(instance);
        if (s->mode < 0) {
            spbLoadReal(1.0, s->sink_row);
            spbLoadReal(-s->gain, s->source_row);
            spbLoadReal(1.0, s->branch_element);
        } else {
            spbLoadOneGainQuartet(&s->matrix, s->gain);
        }
    });
    return 0;
}

int StrangeShortDC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    return collect_strange_warnings(first, slots, next_slot, x, [x](InstKnot *instance, auto warn) {
        ShortInstance *s = record_of<ShortInstance>(instance);
        if (s->wImax > 0 && std::fabs(x[s->branch]) > s->wImax * s->gain)
            warn("Short %s maximum current exceeded");
    });
}

// Shorts, DC blocks, DC feeds and probes convert no frequency: both nodes and
// the branch row share one.
SharedRows short_rows(InstKnot *instance)
{
    const ShortInstance *s = record_of<ShortInstance>(instance);
    return two_terminal_rows(instance, s ? s->branch : 0);
}

const char *const ShortDcopNames[] = {"I"};

void dcopLoadShort(ModelKnot *, InstKnot *instance, int level, const double *x, double *values)
{
    // Each of the levels 1 to 4 gives the same single value, the branch current; any other level
    // leaves values untouched.
    if (level >= 1 && level <= 4)
        values[0] = x[record_of<ShortInstance>(instance)->branch];
}

DcopDevDescriptor ShortDcopDevDescriptor = {{1, 1, 1, 1}, ShortDcopNames, dcopLoadShort};

// The three responses of a block or feed start, at the first point, from the
// time-zero solution: 1/(1 + value·s) passes DC unchanged.
int tran2_timepoint_setup_shorts(ModelKnot *first, Tran2Data *tran)
{
    // Later points must not pass this test: the responses then carry the filter's history, and
    // setting them to the solution again would lose it.
    if (!tran->first_point || !tran->x1)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        ShortInstance *s = record_of<ShortInstance>(instance);
        s->previous_sink = s->sink_response = tran->x1[node_of(instance, 0)];
        s->previous_source = s->source_response = tran->x1[node_of(instance, 1)];
        s->previous_current = s->current_response = tran->x1[s->branch];
    });
    return 0;
}

// An accepted point commits the responses its last iteration computed.
int tran2_timepoint_update_shorts(ModelKnot *first, Tran2Data *tran)
{
    for_each_instance(first, [&](InstKnot *instance) {
        ShortInstance *s = record_of<ShortInstance>(instance);
        // The loads read the previous fields but never write them, so repeated iterations at one
        // time point all start from the same accepted state.
        s->previous_sink = s->sink_response;
        s->previous_source = s->source_response;
        s->previous_current = s->current_response;
    });
    return 0;
}

// A block realises I = C dV/dt and a feed V = L dI/dt through the response r
// of 1/(1 + value·s) to the two node voltages and the branch current:
// V - r(V) = r(I) for the block, I - r(I) = r(V) for the feed.
int tran2_load_shorts(ModelKnot *first, Tran2Data *tran)
{
    double *x = tran->x, *f = tran->rhs, *m = tran->abs_rhs;
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        ShortInstance *s = record_of<ShortInstance>(instance);
        // Mode 0 has no dynamics, and at time zero or without an earlier solution x1 there is no
        // interval to integrate over. The DC form then stands in, with a block open and a feed a
        // short.
        if (s->mode == 0 || tran->time <= 0 || !tran->x1) {
            load_dc_form(s, instance, x, f, m, tran->load_matrix);
            return;
        }
        int sink = node_of(instance, 0), source = node_of(instance, 1), b = s->branch;
        double I = x[b], G = s->gain;
        add_branch_current(s, f, m, sink, source, I);
        // Each g receives the derivative of its response with respect to the present voltage or
        // current, for the Jacobian entries below. The interval runs from t_old, with the values
        // in x1, to the present iterate.
        double t_old = tran->time - tran->step, g_sink = 0, g_source = 0, g_current = 0;
        status |= waveform_convolve_inverse_of_a_plus_bs_from_data(&s->sink_response, &g_sink, 1, s->value, t_old,
                                                                   tran->x1[sink], tran->time, x[sink],
                                                                   s->previous_sink);
        status |= waveform_convolve_inverse_of_a_plus_bs_from_data(&s->source_response, &g_source, 1, s->value,
                                                                   t_old, tran->x1[source], tran->time, x[source],
                                                                   s->previous_source);
        status |= waveform_convolve_inverse_of_a_plus_bs_from_data(&s->current_response, &g_current, 1, s->value,
                                                                   t_old, tran->x1[b], tran->time, I,
                                                                   s->previous_current);
        f[b] -= s->sink_response - s->source_response + s->current_response;
        m[b] += std::fabs(s->sink_response) + std::fabs(s->source_response) + std::fabs(s->current_response);
        if (tran->load_matrix) {
            add_real(s->row_sink, g_sink);
            add_real(s->row_source, -g_source);
            add_real(s->branch_element, g_current);
        }
        if (s->mode < 0) {
            f[b] += I;
            m[b] += std::fabs(I);
            if (tran->load_matrix)
                add_real(s->branch_element, -1.0);
        } else {
            f[b] += x[sink] - x[source];
            m[b] += std::fabs(x[sink]) + std::fabs(x[source]);
            if (tran->load_matrix) {
                add_real(s->row_sink, -1.0);
                add_real(s->row_source, 1.0);
            }
        }
        if (tran->load_matrix) {
            add_real(s->sink_row, 1.0);
            add_real(s->source_row, -G);
        }
    });
    return status ? kRefused : 0;
}

TranDescriptor ShortTranDescriptor = {.TimepointSetUp = tran2_timepoint_setup_shorts,
                                      .Load = tran2_load_shorts,
                                      .TimepointUpdate = tran2_timepoint_update_shorts};

CktDevDescriptor ShortCktDevDescriptor = {
    .PreSetUp = PreSetUpSHORTs,
    .DC_Load = DC_LoadSHORTs,
    .PWL_Load = PWL_LoadSHORTs,
    .AC_Load = AC_LoadSHORTs,
    .SpectralLoad = SpectralLoadSHORTs,
    .SSSpectralLoad = SSSpectralLoadSHORTs,
    .StrangeDC_Behavior = StrangeShortDC_Behavior,
    .TransientTable = &ShortTranDescriptor,
    .FreqPlanTable = &linear_frequency_map<short_rows>,
    .OpPointTable = &ShortDcopDevDescriptor,
};

} // namespace

namespace devices {

int QueryShort(InstKnot *instance, int what, int, int terminal, const int *, int, ip_pvalue *value)
{
    // Terminal 0 gives the row and terminal 1 its negative, the sign marking the opposite
    // direction of the current. A row of 7 gives 7 and -7, and any other terminal 0.
    if (what != kQueryBranchRow)
        return kRefused;
    int row = record_of<ShortInstance>(instance)->branch;
    set_integer_value(value, terminal == 0 ? row : terminal == 1 ? -row : 0);
    return 0;
}

} // namespace devices

DeviceDescriptor gSHORT_Descriptor = with_generic_entries({
    .name = "Short",
    .description = "Short Circuits",
    .instanceParamCount = 6,
    .instanceParams = ShortInstParams,
    .terminalCount = 2,
    .terminalNames = SHORT_TerminalNames,
    .classWord = kClassLinear,
    .CreateInstance = CreateSHORT_Instance,
    .SetUp = SetUpSHORTs,
    .analysisTable = &ShortCktDevDescriptor,
});

const devices::KindRegistration devices::kShortKind = {
    .name = "Short",
    .descriptor = &gSHORT_Descriptor,
    .query = QueryShort,
};
