// The generic device behind every distributed-element kind. It keeps each
// instance's values, computed block and substrate, evaluates the element at
// an angular frequency into its admittance matrix, adds the optional
// reference terminal, and stamps that matrix into the DC, AC, harmonic-
// balance and noise analyses. The element physics is the kinds' evaluators.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "admin/device_calls.h"
#include "devices/device_support.h"
#include "devices/devices.h"
#include "devices/distributed/bridge.h"
#include "devices/distributed/bridge_tran.h"
#include "devices/symbolic/env_select.h"
#include "devices/distributed/distributed.h"
#include "devices/envelope_lines.h"
#include "devices/fm_noise.h"
#include "devices/kind_registry.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"
#include "devices/symbolic/hb_modelsyn.h"
#include "devices/usermod/dc_repair.h"
#include "parser/parse_records.h"
#include "qcl/qcl.h"
#include "sparse/block_loads.h"
#include "sparse/sparse.h"
#include "utils/param_messages.h"

using namespace devices;

namespace distributed {

namespace {

constexpr double kBoltzmann2 = 2.761316e-23; // 2k
// The stride of the element matrices, which are kRow x kRow arrays on the stack. A terminal beyond
// this count would have no row, so create_element refuses a reference terminal that would exceed
// it.
constexpr int kMaxTerminals = kRow;

// The list is a function-local static, constructed on the first call, so a kind registered from
// another unit's static initialiser finds a live vector whatever the order of initialisation.
std::vector<const ElementKind *> &element_kinds()
{
    static std::vector<const ElementKind *> kinds;
    return kinds;
}

// A linear search by descriptor address. Null means the descriptor was never registered, and
// create_element then leaves the instance without a record.
const ElementKind *kind_of_descriptor(const DeviceDescriptor *descriptor)
{
    for (const ElementKind *kind : element_kinds())
        if (kind->descriptor == descriptor)
            return kind;
    return nullptr;
}

// The element being evaluated, named by the range reports.
InstKnot *gCurrentInstance = nullptr;

} // namespace

// Everything one instance carries between calls. create_element attaches it to the instance,
// pre_set_up_elements and set_up_elements fill the matrix part, the loads read it, and
// destroy_element deletes it. The values are the input, while the computed block and the two
// spectral responses are derived from them and must be invalidated when a value or the substrate
// changes.
struct ElementRecord {
    const ElementKind *kind = nullptr;
    int value_count = 0;
    int terminal_count = 0; // c: the ports, plus the reference terminal when connected
    int port_count = 0;     // n
    // Indexed directly by parameter id, from 0 to value_count - 1. The substrate parameter has no
    // slot here.
    std::vector<double> values;
    // Working storage of the kind's evaluator, sized by the kind and passed to it at each
    // evaluation, so results that do not depend on frequency can be kept from one frequency to the
    // next.
    std::vector<double> computed;
    // Starts true so that the first evaluation fills the computed block. It is cleared only after
    // an evaluation succeeds, so a failed one is followed by a full recomputation.
    bool parameters_changed = true;
    ModelKnot *substrate_model = nullptr;
    SubstrateData *substrate = nullptr;
    bool substrate_given = false;
    // The side of this table is the length of unknowns(): c in the admittance form and 2c in the
    // wave form. An element with two terminals therefore holds 4 or 16 templates.
    std::vector<ElementTemplate> templates; // c x c, element (i, k) between node_i and node_k
    std::vector<SparseElement *> elements;  // the same elements alone, null on ground
    // The wave form (S at 50 ohm, one branch unknown per terminal carrying
    // the current into the element): 0 undecided, 1 wave form, 2 admittance.
    int load_mode = 0;
    // Holds reserved numbers after pre_set_up_elements and the bound matrix rows after
    // set_up_elements; the loads may index the solution with them only after the second step.
    std::vector<int> branches;                   // the rows of the branch unknowns
    std::vector<SparseElement *> node_branch;    // (node_k, b_k)
    std::vector<SparseElement *> branch_node;    // (b_k, node_i) at k c + i
    std::vector<SparseElement *> branch_branch;  // (b_k, b_i) at k c + i
    // Two tables are kept because the large-signal load and the sideband load each build and reuse
    // their own. An empty response replaces both when a parameter changes.
    SpectralResponse spectral, sidebands;
    InstKnot *instance = nullptr;
    // The value -1 means undecided: load_table settles it at the first load after a set-up, and
    // set_up_elements puts it back to -1.
    int tabled = -1; // whether the harmonic-balance table follows freq
    // Withdraws the instance from the substrate's users, so the substrate does not keep a pointer
    // to a deleted instance. If the substrate went first, substrate_removed has already set the
    // pointer to null and nothing is touched here.
    ~ElementRecord()
    {
        if (substrate)
            remove_substrate_user(substrate, instance);
    }
};

// Stores the pointer, not a copy, so the kind must live as long as the process uses the list.
// Handing the same pointer back lets a registration serve as an initialiser.
const ElementKind *register_element_kind(const ElementKind *kind)
{
    element_kinds().push_back(kind);
    return kind;
}

void reinit_evaltarsus() { gCurrentInstance = nullptr; }

// Y has a fixed stride of kRow, while the repair routine takes a dense n x n array of real and
// imaginary pairs, so the block is packed, repaired in place and unpacked. With n = 2, entry (1,
// 0) travels in packed[4] and packed[5].
void fixup_dc_y(cplx *Y, int n)
{
    double packed[2 * kRow * kRow];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            packed[2 * (i * n + j)] = at(Y, i, j).real();
            packed[2 * (i * n + j) + 1] = at(Y, i, j).imag();
        }
    um_fixup_dc_y_parameters(packed, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            at(Y, i, j) = {packed[2 * (i * n + j)], packed[2 * (i * n + j) + 1]};
}

namespace {

const char *current_name()
{
    return gCurrentInstance ? instance_path(gCurrentInstance) : "";
}

// The cast to unsigned char is needed because std::toupper is undefined for negative arguments,
// which a plain char above 127 can give.
std::string current_kind_upper()
{
    std::string name = gCurrentInstance ? kind_name(gCurrentInstance) : "";
    for (char &ch : name)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return name;
}

} // namespace

// Level 5 is reported as an error unconditionally; other levels are printed only when the circuit
// asks for all warnings. Either way control returns to the caller, so the evaluator itself has to
// abandon the evaluation.
void enterwarninfo(int level, const char *text)
{
    if (level == 5) {
        PrintErrorMessages(kLevelError, nullptr,
                           "    Parameter(s) outside valid range in %s instance `%s':\n      %s,\n      %s\n",
                           current_kind_upper().c_str(), current_name(), text, "Simulation terminated.");
        return;
    }
    if (gCircuit && gCircuit->GiveAllWarnings)
        PrintErrorMessages(kLevelWarning, nullptr, "    Parameter(s) outside valid range in %s instance `%s':\n      %s.\n",
                           current_kind_upper().c_str(), current_name(), text);
}

// The two unnamed arguments are ignored. The instance comes from gCurrentInstance, which
// evaluate_element sets before it calls the kind.
void entererrorinfo(int, const char *text, int)
{
    PrintErrorMessages(kLevelError, nullptr, "    Error %s at %s.\n", text, current_name());
}

// The substrate's values enter both the computed block and the tabulated responses, so all of them
// are dropped together. An instance without a record is skipped.
void substrate_changed(InstKnot *instance)
{
    if (ElementRecord *r = record_of<ElementRecord>(instance)) {
        r->parameters_changed = true;
        r->spectral = SpectralResponse{};
        r->sidebands = SpectralResponse{};
    }
}

// Clearing the pointers keeps later evaluations and the record's destructor away from the removed
// substrate. A kind that needs one then fails in evaluate_element with a report.
void substrate_removed(InstKnot *instance)
{
    if (ElementRecord *r = record_of<ElementRecord>(instance)) {
        r->substrate = nullptr;
        r->substrate_model = nullptr;
        r->parameters_changed = true;
    }
}

// ---- Creation ---------------------------------------------------------------------------

int create_element(InstKnot *instance, int count, ip_param *params, char **error)
{
    *error = nullptr;
    const DeviceDescriptor *descriptor = instance->model ? instance->model->descriptor : nullptr;
    const ElementKind *kind = kind_of_descriptor(descriptor);
    // No record is attached here, which is why several entries below test record_of for null.
    if (!kind)
        return 0;
    ElementRecord *r = new (std::nothrow) ElementRecord;
    if (!r) {
        raise_memory_error();
        return 0;
    }
    // Attached before the steps that can fail, so the record belongs to the instance from now on
    // and destroy_element can free it after an unsuccessful creation.
    instance->instance_data = r;
    r->kind = kind;
    r->instance = instance;
    const bool has_substrate = kind->flags & kFlagSubstrate;
    // A kind with a substrate declares one parameter more than it has real values. With 6 declared
    // parameters, one of them the substrate, ids 0 to 4 are real values.
    r->value_count = descriptor->instanceParamCount - (has_substrate ? 1 : 0);
    r->port_count = std::abs(descriptor->terminalCount);
    const int m = instance->node_count;
    // A negative terminal count marks a kind with an optional reference terminal: -2 accepts 2
    // nodes, or 3 with the last as reference. A reference tied to ground is dropped again, since
    // the n-port matrix is already taken against ground, which saves a row and a column.
    if (descriptor->terminalCount < 0) {
        if (m == r->port_count)
            r->terminal_count = m;
        else if (m == r->port_count + 1 && r->port_count + 1 <= kMaxTerminals)
            r->terminal_count = instance->nodes[m - 1] > 0 ? m : r->port_count;
        else
            r->terminal_count = -1;
    } else {
        r->terminal_count = m == r->port_count ? m : -1;
    }
    // The count goes back to 0 so that loops over the terminals of the rejected instance do
    // nothing.
    if (r->terminal_count < 0) {
        r->terminal_count = 0;
        set_error_text(error, "Incorrect number of terminals given.");
        return 0;
    }
    try {
        r->values.assign(r->value_count, 0.0);
        r->computed.assign(kind->computed_size, 0.0);
    } catch (const std::bad_alloc &) {
        raise_memory_error();
        return 0;
    }
    // The defaults go in before the given parameters, so a parameter left out keeps its initial
    // value. Rows whose id lies outside the value block, such as the substrate's, are passed over.
    for (const ElementParam &p : kind->params)
        if (p.row.id >= 0 && p.row.id < r->value_count)
            r->values[p.row.id] = p.initial;
    // A bad value records an error but does not stop the loop, so the remaining parameters are
    // still applied before the error is tested.
    for (const DeviceParamView &p : param_views(count, params)) {
        if (p.id >= 0 && p.id < r->value_count) {
            double x;
            if (p.value && p.value->ndims == 0 && read_real(p.value, &x))
                r->values[p.id] = x;
            else
                set_error(error, "Expected a real number for parameter `%s'.\n", p.name);
        } else if (p.id == kSubstParamId && has_substrate) {
            const char *name = p.value && p.value->ndims <= 1 ? read_string(p.value) : nullptr;
            ModelKnot *model = name ? find_substrate(name, instance) : nullptr;
            // If the substrate parameter is given twice, the first substrate must lose this user
            // before the second gains it; otherwise it would go on notifying an instance that no
            // longer uses it.
            if (r->substrate)
                remove_substrate_user(r->substrate, instance);
            r->substrate_model = model;
            r->substrate = model ? substrate_of(model) : nullptr;
            if (r->substrate)
                add_substrate_user(r->substrate, instance);
            r->substrate_given = true;
            if (!r->substrate)
                set_error(error, "Expected a substrate model for parameter `%s'.\n", p.name);
        } else if (gCircuit && gCircuit->GiveAllWarnings) {
            status_printf("Warning:  parameter `%s' for device ", p.name);
            status_printf("`%s' is not currently supported.\n", instance_path(instance));
        }
    }
    if (*error)
        return 0;
    // Only a kind whose descriptor marks the substrate as required reports its absence. For the
    // others a missing substrate is left to evaluate_element, which knows whether it is optional.
    if (has_substrate && !r->substrate_given)
        for (int i = 0; i < descriptor->instanceParamCount; ++i)
            if (descriptor->instanceParams[i].id == kSubstParamId &&
                (descriptor->instanceParams[i].attributes & kParamRequired)) {
                set_error(error, "Required parameter `Subst' missing in model %s.\n", descriptor->name);
                break;
            }
    // The result is 0 on every path; a failure shows in the error text or in the raised memory
    // error.
    return 0;
}

namespace {

// ---- Evaluation -------------------------------------------------------------------------

// The element's own evaluation at w > 0 into the n x n block (or, with
// `line`, its line form into that record). An escape, an exhausted memory
// or a floating-point fault that left a non-finite entry gives false, after
// the instance report; Y is then zero.
bool evaluate_element(InstKnot *instance, ElementRecord *r, double w, cplx *Y, ArbConv *line = nullptr)
{
    gCurrentInstance = instance;
    const int n = r->port_count, c = r->terminal_count;
    // The clearing covers c terminals, not just n ports, so the entries an evaluator does not
    // write, and those of the reference terminal, start at zero.
    for (int i = 0; i < c; ++i)
        std::fill(Y + i * kRow, Y + i * kRow + c, cplx(0.0));
    // Taken once before the call: the evaluator learns from it whether to refill the computed
    // block, and the same value later decides whether the flag may be cleared.
    const bool recompute = r->parameters_changed;
    bool ok = true;
    Evaluation e{w, r->values.data(), r->substrate, r->computed.data(), recompute, Y, instance, line};
    // Checked before the call so that an evaluator whose substrate is not optional can read it
    // without testing for null.
    if ((r->kind->flags & kFlagSubstrate) && !r->kind->substrate_optional && !r->substrate) {
        PrintErrorMessages(kLevelError, nullptr, "    Substrate of instance `%s' is not defined.\n",
                           instance_path(instance));
        ok = false;
    } else {
        try {
            r->kind->evaluate(e);
        } catch (const ElementEscape &) {
            ok = false;
        } catch (const std::bad_alloc &) {
            raise_memory_error();
            ok = false;
        }
        // Floating-point faults do not throw, so a division by zero or an overflow is detected by
        // its infinite or NaN entry.
        for (int i = 0; ok && i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (!std::isfinite(at(Y, i, j).real()) || !std::isfinite(at(Y, i, j).imag()))
                    ok = false;
        if (!ok)
            PrintErrorMessages(kLevelError, nullptr, "    An error occurred in instance `%s' of model `%s'\n",
                               instance_path(instance), r->kind->descriptor->name);
    }
    // The zeroed matrix matters because the loads ignore the result: in the admittance form a
    // failed element stamps an open circuit instead of spreading NaN through the solution.
    if (!ok) {
        for (int i = 0; i < c; ++i)
            std::fill(Y + i * kRow, Y + i * kRow + c, cplx(0.0));
        return false; // the computed block stays to be recomputed
    }
    if (recompute)
        r->parameters_changed = false;
    // The evaluator gave a 2 x 2 block between two ports, each a pair of terminals; this spreads
    // it over the four terminals. The port voltage is the difference within a pair and the current
    // returns through the second terminal. With 3 V and 1 V on the first pair and 0 on the second,
    // the first two currents are 2a and -2a.
    if (r->kind->four_terminal_line) {
        const cplx a = at(Y, 0, 0), b = at(Y, 0, 1), cc = at(Y, 1, 0), d = at(Y, 1, 1);
        const cplx rows[4][4] = {{a, -a, b, -b}, {-a, a, -b, b}, {cc, -cc, d, -d}, {-cc, cc, -d, d}};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                at(Y, i, j) = rows[i][j];
    }
    return true;
}

// The c x c matrix of the instance at w (rad/s, either sign; 0 is DC).
bool evaluate_device(InstKnot *instance, ElementRecord *r, double w, cplx *Y)
{
    const int n = r->port_count;
    bool ok;
    // Evaluators are not asked for w = 0, where many expressions divide by the frequency. The
    // matrix is taken at 1 rad/s and then turned into a DC one by the repair.
    if (w == 0) {
        ok = evaluate_element(instance, r, 1.0, Y);
        if (ok)
            fixup_dc_y(Y, n);
    } else {
        // A real time response requires Y(-w) to be the conjugate of Y(w), so the kinds need to
        // handle positive frequencies only.
        ok = evaluate_element(instance, r, std::fabs(w), Y);
        if (ok && w < 0)
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    at(Y, i, j) = std::conj(at(Y, i, j));
    }
    // Adds the reference terminal so that each row and column sums to zero: equal voltages on all
    // terminals drive no current, and the currents add up to nothing. A one-port of admittance y
    // becomes y, -y in the first row and -y, y in the second. This follows the conjugation, so the
    // new entries take the right sign at negative frequencies.
    if (ok && r->terminal_count == n + 1) {
        cplx corner = 0;
        for (int i = 0; i < n; ++i) {
            cplx row = 0, column = 0;
            for (int j = 0; j < n; ++j) {
                row += at(Y, i, j);
                column += at(Y, j, i);
                corner += at(Y, i, j);
            }
            at(Y, i, n) = -row;
            at(Y, n, i) = -column;
        }
        at(Y, n, n) = corner;
    }
    return ok;
}

} // namespace

// ---- Loads ----------------------------------------------------------------------------

// The unknowns an instance's matrix acts on: its terminal nodes, then in the
// wave form its branch rows.
std::vector<int> unknowns(InstKnot *instance, const ElementRecord *r)
{
    // Voltages first, then branch currents: the templates and the right-hand side rows use this
    // order, and element_response must lay out its wave-form matrix in the same one.
    std::vector<int> rows;
    for (int k = 0; k < r->terminal_count; ++k)
        rows.push_back(node_of(instance, k));
    if (r->load_mode == 1)
        rows.insert(rows.end(), r->branches.begin(), r->branches.end());
    return rows;
}

// The load form is decided once: the wave form when the circuit asks for S
// wherever possible and the kind's admittance form is not marked to stay.
int pre_set_up_elements(ModelKnot *first)
{
    const bool force_s = gCircuit && gCircuit->ForceS_Params;
    // A transient convolves waves where it can: only a kind marked to keep
    // its admittance form in a transient stays in it, unless it is a line.
    const bool transient = gCircuit && gCircuit->TransientCreated;
    // In a circuit with an envelope analysis a line (a kind with a line
    // form, or one named like a line without a rational form) takes the wave
    // form unless EnvUseY_ForTL asks for the admittance form.
    const bool envelope = gCircuit && gCircuit->EnvelopeCreated && !gCircuit->EnvUseY_ForTL;
    for_each_instance(first, [&](InstKnot *instance) {
        ElementRecord *r = record_of<ElementRecord>(instance);
        // A form once chosen stays with the record through later set-ups, even if the circuit's
        // switches change in between.
        if (r->load_mode == 0) {
            // A kind keeps the admittance form against ForceS_Params or a transient only if it
            // carries all three of these flags; one or two are not enough.
            const unsigned stays = kFlagRational | kFlagAdmittanceInTransient | kFlagAdmittance;
            const unsigned flags = r->kind->flags;
            const char *kind = kind_name(instance);
            const bool envelope_line =
                envelope && ((flags & kFlagLine) || (!(flags & kFlagRational) && IsThisAnEnvTL(kind ? kind : "")));
            // A line overrides the three flags in a transient but not under ForceS_Params alone. A
            // kind with all four flags thus takes waves in a transient circuit and stays in the
            // admittance form in a circuit that only forces S.
            const bool wave = ((force_s || transient) && (flags & stays) != stays) ||
                              (transient && (flags & kFlagLine)) || envelope_line;
            r->load_mode = wave ? 1 : 2;
        }
        // Row numbers belong to one set-up of the matrix, so the old ones are discarded and new
        // ones reserved. This has to precede set_up_elements, which binds them.
        r->branches.clear();
        if (r->load_mode == 1)
            for (int k = 0; k < r->terminal_count; ++k)
                r->branches.push_back(reserve_branch());
    });
    return 0;
}

int set_up_elements(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    for_each_instance(first, [](InstKnot *instance) {
        ElementRecord *r = record_of<ElementRecord>(instance);
        const int c = r->terminal_count;
        if (r->load_mode == 1 && (int)r->branches.size() == c) {
            SparseMatrix *m = gCircuit->Matrix;
            r->node_branch.assign((size_t)c, nullptr);
            r->branch_node.assign((size_t)(c * c), nullptr);
            r->branch_branch.assign((size_t)(c * c), nullptr);
            // All branches are bound before the next loop starts, because that loop pairs each row
            // with every branch of the element and needs their final numbers.
            for (int k = 0; k < c; ++k)
                r->branches[(size_t)k] = bind_branch(r->branches[(size_t)k], instance_path(instance), k + 1);
            for (int k = 0; k < c; ++k) {
                const int node = node_of(instance, k), row = r->branches[(size_t)k];
                // Ground has no row or column, so the pointer stays null for a grounded terminal
                // and the loads pass that null on to the stamping helpers.
                if (node > 0)
                    r->node_branch[(size_t)k] = spGetElement(m, node, row);
                for (int i = 0; i < c; ++i) {
                    if (node_of(instance, i) > 0)
                        r->branch_node[(size_t)(k * c + i)] = spGetElement(m, row, node_of(instance, i));
                    r->branch_branch[(size_t)(k * c + i)] = spGetElement(m, row, r->branches[(size_t)i]);
                }
            }
        }
        // Without a reference terminal the element connects each terminal to ground; with one it
        // connects the terminals among themselves, and no path to ground may be declared.
        if (c == r->port_count)
            for (int i = 0; i < c; ++i)
                describe_topology(node_of(instance, i), 0, 1);
        else
            for (int i = 0; i < c; ++i)
                for (int k = i + 1; k < c; ++k)
                    describe_topology(node_of(instance, i), node_of(instance, k), 1);
        // The node-to-node elements are obtained in both forms, but the wave-form branches of the
        // loads return before they would use them.
        r->elements.assign((size_t)c * (size_t)c, nullptr);
        for (int i = 0; i < c; ++i)
            for (int k = 0; k < c; ++k) {
                const int row = node_of(instance, i), column = node_of(instance, k);
                if (row > 0 && column > 0)
                    r->elements[(size_t)(i * c + k)] = spGetElement(gCircuit->Matrix, row, column);
            }
        // Harmonic balance stamps the whole matrix over the unknowns, so these templates include
        // the branch rows and columns in the wave form. Ground terminals appear as 0.
        const std::vector<int> rows = unknowns(instance, r);
        const size_t m = rows.size();
        r->templates.assign(m * m, ElementTemplate{});
        for (size_t i = 0; i < m; ++i)
            for (size_t k = 0; k < m; ++k)
                spGetQuartet(gCircuit->Matrix, rows[i], 0, rows[k], 0, &r->templates[i * m + k]);
        // Whether the instance follows freq is asked again at the next harmonic-balance load,
        // since the answer may differ after a new set-up.
        r->tabled = -1;
    });
    return 0;
}

namespace {

// The coefficients of the wave-form equation of terminal k on V_i and I_i,
// from S at the common reference z: V_k - z I_k - sum_i S_ki (V_i + z I_i) = 0.
void wave_coefficients(const cplx *S, int k, int i, double z, cplx *on_v, cplx *on_i)
{
    const cplx s = at(S, k, i);
    *on_v = (i == k ? 1.0 : 0.0) - s;
    *on_i = -z * ((i == k ? 1.0 : 0.0) + s);
}

// The conversion to S and the wave equations must use the same reference. Its choice scales the
// equations without altering the solution they describe.
constexpr double kWaveReference = 50.0;

// S at the wave form's reference from the element's matrix.
void wave_matrix(const cplx *Y, int c, cplx *S)
{
    // Each of the c terminals gets the same real reference, including the reference terminal when
    // there is one, as Y has already been extended by evaluate_device.
    cplx z0[kRow];
    std::fill(z0, z0 + c, cplx(kWaveReference));
    YtoS(Y, S, z0, c);
}

// Adds the element's residual on each call and, when load is nonzero, its Jacobian too. The result
// of the evaluation is not tested, since a failure has been reported and leaves a zero matrix.
int dc_load_elements(ModelKnot *first, int load)
{
    // The solver's arrays and the element matrix only once there is an element.
    if (!first_instance_of_kind(first))
        return 0;
    double *rhs = device_dc_rhs(), *scale = device_current_scale(), *x = device_dc_solution();
    if (!rhs || !scale || !x)
        return 0;
    cplx Y[kRow * kRow];
    for_each_instance(first, [&](InstKnot *instance) {
        ElementRecord *r = record_of<ElementRecord>(instance);
        evaluate_device(instance, r, 0.0, Y);
        const int c = r->terminal_count;
        if (r->load_mode == 1) {
            cplx S[kRow * kRow];
            wave_matrix(Y, c, S);
            for (int k = 0; k < c; ++k) {
                const int node = node_of(instance, k), row = r->branches[(size_t)k];
                // In the wave form the current into the terminal is itself an unknown, so the node
                // equation takes x[row] directly and its derivative is the constant 1 stamped
                // next.
                add_dc_current(rhs, scale, node, 0, x[row]);
                if (load)
                    add_real(r->node_branch[(size_t)k], 1.0);
                double residual = 0;
                for (int i = 0; i < c; ++i) {
                    cplx on_v, on_i;
                    wave_coefficients(S, k, i, kWaveReference, &on_v, &on_i);
                    // A grounded terminal reads x[0], so the solution's entry for ground has to be
                    // zero. The real parts suffice at DC.
                    residual += on_v.real() * x[node_of(instance, i)] + on_i.real() * x[r->branches[(size_t)i]];
                    if (load) {
                        add_real(r->branch_node[(size_t)(k * c + i)], on_v.real());
                        add_real(r->branch_branch[(size_t)(k * c + i)], on_i.real());
                    }
                }
                // The right-hand side takes the residual negated, as a Newton step needs, and the
                // scale collects its magnitude for the row.
                rhs[row] -= residual;
                scale[row] += std::fabs(residual);
            }
            return;
        }
        for (int i = 0; i < c; ++i) {
            double current = 0;
            for (int k = 0; k < c; ++k) {
                // The conductances are both the factors of the current and its derivatives, so one
                // number serves the residual and the matrix.
                const double g = at(Y, i, k).real();
                current += g * x[node_of(instance, k)];
                if (load)
                    add_real(r->elements[(size_t)(i * c + k)], g);
            }
            add_dc_current(rhs, scale, node_of(instance, i), 0, current);
        }
    });
    return 0;
}

// The element is linear, so the piecewise-linear load is the DC load with the matrix always
// stamped.
int pwl_load_elements(ModelKnot *first) { return dc_load_elements(first, 1); }

int ac_load_elements(ModelKnot *first)
{
    if (!first_instance_of_kind(first))
        return 0;
    // Only the matrix is stamped below; the element holds no source, so the AC right-hand side is
    // left alone.
    const double omega = device_omega();
    cplx Y[kRow * kRow];
    for_each_instance(first, [&](InstKnot *instance) {
        ElementRecord *r = record_of<ElementRecord>(instance);
        evaluate_device(instance, r, omega, Y);
        const int c = r->terminal_count;
        if (r->load_mode == 1) {
            cplx S[kRow * kRow];
            wave_matrix(Y, c, S);
            for (int k = 0; k < c; ++k) {
                add_real(r->node_branch[(size_t)k], 1.0);
                for (int i = 0; i < c; ++i) {
                    cplx on_v, on_i;
                    wave_coefficients(S, k, i, kWaveReference, &on_v, &on_i);
                    add_complex(r->branch_node[(size_t)(k * c + i)], on_v.real(), on_v.imag());
                    add_complex(r->branch_branch[(size_t)(k * c + i)], on_i.real(), on_i.imag());
                }
            }
            return;
        }
        for (int i = 0; i < c; ++i)
            for (int k = 0; k < c; ++k)
                add_complex(r->elements[(size_t)(i * c + k)], at(Y, i, k).real(), at(Y, i, k).imag());
    });
    return 0;
}

// The c x c matrix at `hz` for the harmonic-balance tables (freq follows
// when the instance depends on it).
int element_response(void *device, double hz, cplx *matrix)
{
    ElementRecord *r = static_cast<ElementRecord *>(device);
    // Sets the circuit's freq before the evaluation, so values written in freq are current when Y
    // is computed. Any nonzero state counts, but load_table has settled it to 0 or 1 style truth
    // before this is called.
    if (r->tabled)
        netdev::set_frequency_variable(hz);
    cplx Y[kRow * kRow];
    evaluate_device(r->instance, r, kTwoPi * hz, Y);
    const int c = r->terminal_count;
    if (r->load_mode == 1) {
        // Over [V, I]: the node rows take the branch currents, the branch rows
        // the wave equations.
        cplx S[kRow * kRow];
        wave_matrix(Y, c, S);
        // The matrix here is dense with stride 2c, unlike Y. For c = 2 the stride is 4: the ones
        // that put the branch currents into the node rows sit at 2 and 7, and the first wave
        // equation starts at 8 with its current coefficients from 10.
        const int m = 2 * c;
        std::fill(matrix, matrix + m * m, cplx(0.0));
        for (int k = 0; k < c; ++k) {
            matrix[(size_t)(k * m + c + k)] = 1.0;
            for (int i = 0; i < c; ++i)
                wave_coefficients(S, k, i, kWaveReference, &matrix[(size_t)((c + k) * m + i)],
                                  &matrix[(size_t)((c + k) * m + c + i)]);
        }
        // Only an error at memory level stops the table. A lesser failure has been reported
        // already, and the table takes the zeroed admittance at that frequency.
        return gCircuit && gCircuit->ErrorLevel >= kLevelMemory ? kLevelMemory : 0;
    }
    for (int i = 0; i < c; ++i)
        for (int k = 0; k < c; ++k)
            matrix[(size_t)(i * c + k)] = at(Y, i, k);
    return gCircuit && gCircuit->ErrorLevel >= kLevelMemory ? kLevelMemory : 0;
}

int load_table(ModelKnot *first, int load_jacobian, bool sidebands)
{
    SpectralVector *Y = spectral_scratch(4);
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        // The iteration cannot be broken off, so after a failure the remaining instances are
        // passed over and the first status is returned.
        if (status)
            return;
        ElementRecord *r = record_of<ElementRecord>(instance);
        if (r->tabled < 0)
            r->tabled = depends_on_frequency(instance);
        const std::vector<int> rows = unknowns(instance, r);
        const int m = (int)rows.size();
        SpectralResponse &table = sidebands ? r->sidebands : r->spectral;
        // When element_response moves freq, the variant that restores it must be used, or later
        // devices would see the last tabulated frequency. The table is kept in the record and
        // handed in again at the next load.
        status = r->tabled ? HBModelSynRestoringFrequency(element_response, r, m, 0, &table)
                           : HBModelSyn(element_response, r, m, 0, &table);
        if (status)
            return;
        for (int i = 0; i < m; ++i)
            for (int k = 0; k < m; ++k) {
                // The load routines receive a scratch copy, so the cached table stays as built for
                // the next iteration.
                std::copy(table.element(i, k), table.element(i, k) + table.count, Y);
                if (load_jacobian)
                    spbLoadComplexQuartet(Y, &r->templates[(size_t)(i * m + k)]);
                // The sideband load is for small signals around a solved state and contributes to
                // the matrix alone, with no residual.
                if (!sidebands)
                    spbLoadComplexRHS(Y, rows[(size_t)i], 0, rows[(size_t)k], 0);
            }
    });
    return status;
}

// The last argument is not used, as a linear element's load does not depend on it.
int spectral_load_elements(ModelKnot *first, int load_jacobian, int) { return load_table(first, load_jacobian, false); }
int sideband_load_elements(ModelKnot *first) { return load_table(first, 1, true); }

// Thermal noise of a passive n-port at the circuit temperature: the terminal
// currents correlate as 2kT (Y + Y^H).
cplx noise_correlation(const cplx *Y, int m, int v, double temperature)
{
    // Adding the conjugate transpose makes the matrix Hermitian and leaves just the dissipative
    // part: a pure reactance gives no noise. A conductance of 0.02 S at 300 K gives 2k x 300 x
    // 0.04, about 3.3e-22 A²/Hz, the usual 4kTG.
    return kBoltzmann2 * temperature * (at(Y, m, v) + std::conj(at(Y, v, m)));
}

int linear_noise_elements(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double temperature = circuit_temperature();
    cplx Y[kRow * kRow];
    for_each_instance(first, [&](InstKnot *instance) {
        ElementRecord *r = record_of<ElementRecord>(instance);
        evaluate_device(instance, r, device_omega(), Y);
        const int c = r->terminal_count;
        add_noise_correlation(correlation, count, instance_path(instance), r->kind->descriptor->name,
                              [&](int o, int p) {
                                  // A double sum over the terminals, because the noise currents of
                                  // one element are correlated with each other. Each source runs
                                  // from its node to ground, and the admittance is used whatever
                                  // the load form, so no branch row appears.
                                  cplx sum = 0;
                                  for (int m = 0; m < c; ++m)
                                      for (int v = 0; v < c; ++v)
                                          sum += entry(transfer[o], node_of(instance, m)) *
                                                 noise_correlation(Y, m, v, temperature) *
                                                 std::conj(entry(transfer[p], node_of(instance, v)));
                                  return sum;
                              });
    });
    return 0;
}

int spectral_noise_elements(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int,
                            int)
{
    const double temperature = circuit_temperature();
    cplx Y[kRow * kRow];
    for_each_instance(first, [&](InstKnot *instance) {
        ElementRecord *r = record_of<ElementRecord>(instance);
        const int c = r->terminal_count, sidebands = gCircuit->NumSmallSignalFreqs;
        const size_t block = (size_t)c * (size_t)c;
        netdev::SidebandCorrelation noise;
        noise.sources = c;
        for (int k = 0; k < c; ++k) {
            // Each terminal is one noise current source from its node to ground; the correlation
            // matrices below are indexed in this same order.
            noise.plus.push_back(node_of(instance, k));
            noise.minus.push_back(0);
        }
        // One c x c block per small-signal frequency, stored one after another. For c = 2, the
        // entry (1, 0) at sideband 3 is at 4 x 3 + 2 = 14. The passive element mixes no
        // frequencies, so no blocks between different sidebands are needed.
        noise.matrices.assign(block * (size_t)sidebands, 0.0);
        for (int s = 0; s < sidebands; ++s) {
            const double w = gCircuit->OmegaList ? gCircuit->OmegaList[s] : 0.0;
            evaluate_device(instance, r, w, Y);
            for (int m = 0; m < c; ++m)
                for (int v = 0; v < c; ++v)
                    noise.matrices[block * (size_t)s + (size_t)(m * c + v)] = noise_correlation(Y, m, v, temperature);
        }
        add_noise_correlation(correlation, count, instance_path(instance), r->kind->descriptor->name,
                              [&](int i, int k) { return noise.pair(adjoint, i, k); });
    });
    return 0;
}

} // namespace

// The change of the terminal currents when parameter id moves: ids below
// the value count are the element's own values, 1001-1018 those of its
// substrate. dY/dp comes from a central difference of the element's own
// matrix with a relative step of 6e-6 (the cube root of the rounding
// error): a line's matrix carries rounding of about 1e-12 of itself where
// its hyperbolic functions cancel, which a forward step of 1e-8 would turn
// into errors of 1e-4. The computed block is kept aside, so the nominal
// evaluation is left as it was.
int element_sensitivity(InstKnot *instance, int id, const int *, int, int mode, const ip_pvalue *change)
{
    ElementRecord *r = record_of<ElementRecord>(instance);
    netdev::SensitivityTarget target(mode);
    double scale;
    // Refusing before anything is changed leaves the record and the substrate as they were.
    if (!r || !target.valid || !read_real(change, &scale))
        return kRefused;
    double *value = nullptr;
    // The substrate ids map in two runs: 1001 to 1009 onto its values 0 to 8, and 1013 to 1018
    // onto the six from kSigma. Ids 1010 to 1012 are refused, as is any substrate id when the
    // instance has none.
    if (id >= 0 && id < r->value_count)
        value = &r->values[(size_t)id];
    else if (r->substrate && ((id >= 1001 && id <= 1009) || (id >= 1013 && id <= 1018)))
        value = &r->substrate->values[id <= 1009 ? id - 1001 : id - 1013 + kSigma];
    if (!value)
        return kRefused;
    const double w = target.dc ? 0.0 : device_omega();
    const double nominal = *value;
    // A nominal value of 50 moves by 3e-4 either way. Around zero a relative step would vanish and
    // the quotient would divide by zero, so a tiny absolute step is taken.
    const double delta = std::fabs(nominal) > 1e-100 ? 6e-6 * std::fabs(nominal) : 8.9e-15;
    const std::vector<double> kept = r->computed;
    const bool changed = r->parameters_changed;
    cplx Yplus[kRow * kRow], Yminus[kRow * kRow];
    *value = nominal + delta;
    // Without the flag the evaluator could reuse the computed block of the nominal value, and the
    // difference would miss the parameter's effect. It is raised again for the second step because
    // a successful evaluation clears it.
    r->parameters_changed = true;
    bool ok = evaluate_device(instance, r, w, Yplus);
    *value = nominal - delta;
    r->parameters_changed = true;
    // The call stands before the test of ok, so the second evaluation runs even if the first
    // failed.
    ok = evaluate_device(instance, r, w, Yminus) && ok;
    *value = nominal;
    // The nominal value goes back first, then the block and the flag that describe it. For a
    // substrate parameter this matters beyond this instance, since the substrate's values are
    // shared and its other users are not told of the trial steps.
    r->computed = kept;
    r->parameters_changed = changed;
    // An evaluation that failed has been reported, so the request counts as handled and
    // contributes nothing.
    if (!ok)
        return 0;
    const int c = r->terminal_count;
    for (int i = 0; i < c; ++i) {
        cplx current = 0;
        for (int k = 0; k < c; ++k)
            current += (at(Yplus, i, k) - at(Yminus, i, k)) / (2 * delta) * target.value(node_of(instance, k));
        // The change of current at fixed voltages acts as an extra source at each terminal node
        // and is negated to move it to the right-hand side. Placed at the nodes, it holds in both
        // load forms.
        target.add(node_of(instance, i), -scale * current);
    }
    return 0;
}

namespace {

// All terminals of an element share one frequency.
void element_frequency_map(InstKnot *instance, FreqPlan *plan)
{
    const ElementRecord *r = record_of<ElementRecord>(instance);
    // In the wave form the group also contains the branch rows, whose currents are at the same
    // frequency as the terminal voltages.
    if (r)
        map_linked_groups(plan, {unknowns(instance, r)});
}

RFS gElementRFS = {element_frequency_map};

} // namespace

// The one analysis table behind the distributed kinds. Its address also identifies them, as
// is_element_kind compares against it, so a kind given a copy of the table would not be
// recognised.
CktDevDescriptor gTarsusCktDevDescriptor = {
    .PreSetUp = pre_set_up_elements,
    .DC_Load = dc_load_elements,
    .PWL_Load = pwl_load_elements,
    .AC_Load = ac_load_elements,
    .SpectralLoad = spectral_load_with_envelope<spectral_load_elements>,
    .SSSpectralLoad = sideband_load_elements,
    .dI_dParam = netdev::dI_dParam_entry<element_sensitivity>,
    .LinearNoise = linear_noise_elements,
    .SpectralNoise = spectral_noise_elements,
    .FM_Noise = FM_NoiseFromSpectralNoise,
    .TransientTable = &gTarsusTranDevDescriptor,
    .FreqPlanTable = &gElementRFS,
};

// Deleting the record runs its destructor, which also withdraws the instance from its substrate.
void destroy_element(InstKnot *instance) { delete_record<ElementRecord>(instance); }

bool is_element_kind(const DeviceDescriptor *kind) { return kind && kind->analysisTable == &gTarsusCktDevDescriptor; }

// Entry p of the map, counted row by row, names the entry of the n x n matrix that has the same
// value; an entry that names itself is independent. The map is empty when the name is not listed
// or n does not fit the listed kind.
std::vector<int> symmetry_map(const char *kind_name, int n)
{
    // These two-ports look the same from both ends, so the map 0, 1, 1, 0 makes the second
    // diagonal entry repeat the first and the two transfer entries equal.
    static const char *const two_ports[] = {
        "MSBEND", "MSCRNR", "MSOBND",     "MSRBND", "MSABND", "MSSVIA", "MSGAP",  "TFR_NLQ", "SSTFR",  "RIBBON_NLQ",
        "CPWTLFG", "CPWDS", "ACPWDS",     "SLUTL",  "SLGAP",  "SLABND", "SLRBND", "SLOBND",  "WIRE_NLQ", "MSIDCF",
        "MSIDC",  "MSSLIT", "RWGTL",      "FINLINE", "TQRES", "TQIND",  "TQTL",   "TQAVIA"};
    // Turning these four-ports by half a turn exchanges terminal i with 3 - i. The last two rows
    // therefore repeat the first two read backwards: entry (2, 0) names entry (1, 3), index 7.
    static const char *const point_symmetric[] = {"MSLANGE", "SSLANGE", "MSACTL"};
    // A group of coupled lines has its left ends first and then its right ends, so it needs n = 2
    // x lines. For two lines, entry (2, 0) names (0, 2), index 2, and entry (3, 3) names (1, 1),
    // index 5.
    static const struct {
        const char *name;
        int lines;
    } coupled[] = {{"BROCTL", 2}, {"SLUCTL", 2}, {"MS3CTL", 3}, {"BR3CTL", 3}, {"SS3CTL", 3}, {"SL3CTL", 3},
                   {"MS4CTL", 4}, {"BR4CTL", 4}, {"SS4CTL", 4}, {"SL4CTL", 4}, {"MS5CTL", 5}, {"SS5CTL", 5},
                   {"SL5CTL", 5}};
    auto is = [&](const char *name) { return kind_name && std::strcmp(kind_name, name) == 0; };
    std::vector<int> map;
    if (n == 2 && std::any_of(std::begin(two_ports), std::end(two_ports), is))
        map = {0, 1, 1, 0};
    else if (n == 3 && is("TQSWH"))
        map = {0, 1, 2, 1, 4, 1, 2, 1, 0};
    else if (n == 4 && std::any_of(std::begin(point_symmetric), std::end(point_symmetric), is))
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                map.push_back(i >= 2 ? (3 - i) * 4 + (3 - j) : i * 4 + j);
    else
        for (const auto &c : coupled)
            if (is(c.name) && n == 2 * c.lines)
                // The right ends' rows repeat the left ends' with the column
                // halves exchanged.
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j)
                        map.push_back(i < c.lines ? i * n + j : (i - c.lines) * n + (j + c.lines) % n);
    return map;
}

int query_element(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    ElementRecord *r = record_of<ElementRecord>(instance);
    // Cleared first, so a refused query leaves no stale value with the caller.
    clear_value(value);
    if (!r)
        return kRefused;
    switch (what) {
    case kQueryTerminalCount:
        // Answers with the ports alone; a connected reference terminal is not counted here or
        // reachable through the terminal node query below.
        set_integer_value(value, r->port_count);
        return 0;
    case kQueryParamValue:
        if (id < 0 || id >= r->value_count)
            return kRefused;
        set_real_value(value, r->values[(size_t)id]);
        return 0;
    case kQueryTerminalNode:
        if (terminal < 0 || terminal >= r->port_count)
            return kRefused;
        set_integer_value(value, node_of(instance, terminal));
        return 0;
    case 6: { // the symmetry map
        // Kinds without a map leave the value undefined.
        const std::vector<int> map = symmetry_map(r->kind->descriptor->name, r->port_count);
        const int count = (int)map.size();
        if (!count)
            return 0;
        // On success the array is handed over to the value. The dimensions are set before the type
        // and the pointer, so if either step fails the block can be freed and the value cleared
        // without the two sharing it.
        auto *block = static_cast<int *>(MMalloc(sizeof(int) * (size_t)count));
        if (!block || sym_set_dimensions(value, 1, &count) != 0) {
            MMfree(block);
            clear_value(value);
            raise_memory_error();
            return kLevelMemory;
        }
        std::copy(map.begin(), map.end(), block);
        value->type = SYM_INTEGER;
        value->value.array = block;
        return 0;
    }
    default:
        return kRefused;
    }
}

int modify_element(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    does_param_depend_on_time("device", instance_path(instance));
    ElementRecord *r = record_of<ElementRecord>(instance);
    if (!r)
        return kRefused;
    // Outside the real values just the substrate parameter can be changed, and only for a kind
    // that has one.
    if (id < 0 || id >= r->value_count) {
        if (id != kSubstParamId || !(r->kind->flags & kFlagSubstrate))
            return kRefused;
        const char *name = value ? read_string(value) : nullptr;
        ModelKnot *model = name ? find_substrate(name, instance) : nullptr;
        // The old substrate loses this user before the new one is taken, the same order as at
        // creation.
        if (r->substrate)
            remove_substrate_user(r->substrate, instance);
        r->substrate_model = model;
        r->substrate = model ? substrate_of(model) : nullptr;
        if (!r->substrate)
            return kRefused; // left without a substrate: its evaluation reports it
        add_substrate_user(r->substrate, instance);
    } else {
        double x;
        // Arrays and values that are not real numbers are refused before the store, so the former
        // value stays in force.
        if (!value || value->ndims != 0 || !read_real(value, &x))
            return kRefused;
        r->values[(size_t)id] = x;
    }
    // While freq is being moved, an instance that does not depend on it gets the value it already
    // had; keeping its computed block avoids needless recomputation, and the solutions stay valid.
    if (gCircuit && gCircuit->AlteringFrequency && !depends_on_frequency(instance))
        return 0;
    r->parameters_changed = true;
    // A move of freq must leave the tables alone, since element_response causes one while a table
    // is being filled. An ordinary change makes both tables stale.
    if (!gCircuit || !gCircuit->AlteringFrequency) {
        r->spectral = SpectralResponse{};
        r->sidebands = SpectralResponse{};
    }
    if (gCircuit) {
        // The DC solution is invalidated only by a parameter whose descriptor marks it as
        // affecting DC, which lets a change without DC effect keep the operating point.
        if (!gCircuit->AlteringFrequency && id >= 0 && id < instance->model->descriptor->instanceParamCount) {
            const DeviceDescriptor *d = instance->model->descriptor;
            for (int i = 0; i < d->instanceParamCount; ++i)
                if (d->instanceParams[i].id == id && (d->instanceParams[i].attributes & kParamAffectsDC))
                    gCircuit->DC_SolutionValid = 0;
        }
        gCircuit->HB_SolutionValid = 0;
    }
    return 0;
}

bool evaluate_instance_for_test(InstKnot *instance, double w, cplx *Y)
{
    ElementRecord *r = record_of<ElementRecord>(instance);
    return r && evaluate_device(instance, r, w, Y);
}

bool evaluate_line_form(InstKnot *instance, double w, ArbConv *line)
{
    ElementRecord *r = record_of<ElementRecord>(instance);
    cplx Y[kRow * kRow];
    // Tests the flags first, so a kind without a line form is never evaluated with a line record.
    // The frequency goes through unchanged and must be positive, since this path skips the DC and
    // negative-frequency handling of evaluate_device.
    return r && (r->kind->flags & (kFlagLine | kFlagCoupledLine)) && evaluate_element(instance, r, w, Y, line);
}

bool element_transient_view(InstKnot *instance, ElementTransientView *view)
{
    const ElementRecord *r = record_of<ElementRecord>(instance);
    if (!r || !r->kind)
        return false;
    // Equals the length of unknowns(): the terminals, doubled in the wave form by the branch
    // currents.
    const int m = r->terminal_count + (r->load_mode == 1 ? r->terminal_count : 0);
    // A mismatch means set_up_elements has not built the templates for the present form, so no
    // view is given. The view borrows pointers into the record's vectors and lasts only until the
    // next set-up or the record's deletion.
    if (r->templates.size() != (size_t)m * (size_t)m)
        return false;
    *view = {instance,         r->terminal_count, r->port_count,
             r->load_mode == 1, r->kind->flags,   r->kind->code,
             r->values.data(), r->computed.data(), r->branches.data(), r->templates.data(),
             r->kind->four_terminal_line, r->kind->descriptor->name};
    return true;
}

// Counts a connected reference terminal, unlike the terminal count that query_element answers; 0
// when the instance has no record.
int element_terminal_count(InstKnot *instance)
{
    const ElementRecord *r = record_of<ElementRecord>(instance);
    return r ? r->terminal_count : 0;
}

} // namespace distributed
