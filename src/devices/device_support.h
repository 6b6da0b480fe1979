// Shared pieces of the device kinds in this folder: reading parameter values,
// the parameter-value messages, model cards, walking a kind's instances,
// branch rows, load, noise and warning bookkeeping (with the template stamps
// and a kind's own elements that load where templates do, ElementSlots),
// and the sweep-plan lists. Internal to the folder.
#pragma once
#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "admin/circuit_lookups.h"
#include "admin/param_fields.h"
#include "utils/param_messages.h"
#include "utils/records.h"
#include "output/output.h"
#include "devices/devices.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sparse/sparse.h"
#include "sym/sym.h"

// The AC stamps of a linear kind, written once for its load and for the
// analysis that replays them at every frequency. A term is the value held at
// `source` (read when the stamp is made), times the angular frequency when
// `omega`, negated when `negate`; a term without a source is absent.
struct AcTerm {
    const double *source = nullptr;
    bool omega = false;
    bool negate = false;
};
inline constexpr double kAcUnit = 1.0;
// -(w x) is the same number as (-w) x and w (-x): a negation is exact and a
// product rounds the same for either sign.
inline double ac_term_value(const AcTerm &term, double omega)
{
    double x = term.omega ? omega * *term.source : *term.source;
    return term.negate ? -x : x;
}
// Takes the stamps of a kind's linear AC entry (the analysis's program of
// linear stamps); false when it cannot.
struct AcLinearSink {
    // `re` and `im` into the template's positions, +value and -value, as
    // load_template (no imaginary term) or load_template_complex would add them.
    virtual bool stamp(const ElementTemplate &t, const AcTerm &re, const AcTerm &im) = 0;

protected:
    ~AcLinearSink() = default;
};

namespace devices {

// The value readers and the field rows are shared with the analyses.
using namespace fields;

// A frequency-map hook of a kind that converts no frequency: each group of
// unknowns shares one frequency, and the first non-ground unknown of every
// group is linked with the others'.
void map_linked_groups(FreqPlan *plan, const std::vector<std::vector<int>> &groups);

constexpr double kBoltzmann4 = 5.522632e-23; // 4k, J/K
constexpr double kCelsiusToKelvin = 273.15;
constexpr double kDefaultTnom = 298.15;
constexpr double kTwoPi = 6.283185307179586;

// The assignment list of a CreateInstance call as views.
std::vector<DeviceParamView> param_views(int count, ip_param *params);

// The same views held in place for the usual short lists: an instance line
// rarely assigns more than a handful of parameters, so creation asks the heap
// for nothing unless the list is longer than the inline room.
class ParamViews {
public:
    ParamViews(int count, ip_param *params);
    ParamViews(const ParamViews &) = delete;
    ParamViews &operator=(const ParamViews &) = delete;
    std::span<const DeviceParamView> views() const { return {data_, size_}; }
    operator std::span<const DeviceParamView>() const { return views(); }

private:
    static constexpr size_t kInline = 16;
    DeviceParamView inline_[kInline];
    std::unique_ptr<DeviceParamView[]> heap_;
    DeviceParamView *data_ = inline_;
    size_t size_ = 0;
};

// A scalar integer, or a real rounded half away from zero.
bool read_rounded(const ip_pvalue *value, long *out);
// A scalar string value; null when the value is not one.
const char *read_string(const ip_pvalue *value);

// A heap text (released with qcl_free) of a message format filled with the
// parameter name, cut to 100 bytes as the front end expects.
char *format_param_message(const char *format, const char *name);
// Replaces *error with a new message (the previous one is released).
void set_error(char **error, const char *format, const char *name);

inline constexpr const char *kGenderConflict = "Value of `%s' conflicts with gender already specified.\n";
inline constexpr const char *kGenderOfModel = "Value of `%s' conflicts with gender of model.\n";

// A gender word given to an instance: a second word must agree with the
// first, and the first with the model's gender (when there is a model).
void take_instance_gender(bool pnp, const bool *model_pnp, bool *given, bool *current, const char *name,
                          char **error);

// The circuit record; loads and set-up do nothing without one.
inline CircuitData *circuit_data() { return gCircuit; }
void raise_memory_error();
inline int node_of(const InstKnot *instance, int terminal)
{
    return instance->nodes && terminal < instance->node_count ? instance->nodes[terminal] : 0;
}
const char *instance_path(const InstKnot *instance);

// A new branch unknown: increments the circuit's branch count, returns it.
int reserve_branch();
// Names branch `branch` "<path>.i" ("<path>.i<port>" for a port of an
// N-port) and gives its row (node count + branch); the row's spectral-table
// entry is set to await its spectra.
int bind_branch(int branch, const char *path, int port = 0);
void describe_topology(int a, int b, int kind);
// The branches of an n-port's ports (rows[k] for port k + 1, reserved at
// pre-set-up) bound and named "<path>.i<k>", and each port described to the
// topology check as a branch between its two terminals.
void bind_port_branches(InstKnot *instance, int *rows, int ports);
void mark_needs_waveform(int node);

// The temperature polynomial 1 + TC1·dT + TC2·dT² that scales the linear
// elements' values, and its slope in dT.
inline double temperature_factor(double TC1, double TC2, double dT) { return 1 + TC1 * dT + TC2 * dT * dT; }
inline double temperature_slope(double TC1, double TC2, double dT) { return TC1 + 2 * TC2 * dT; }

// DestroyModel of a model card made by create_model_card.
template <typename Record> void destroy_model_card(ModelKnot *model)
{
    Record *m = static_cast<Record *>(model->model_data);
    if (m)
        qcl_free(m->name);
    qcl_free(m);
    DestroyGenericModel(model);
}

template <typename Record> Record *record_of(InstKnot *instance)
{
    return static_cast<Record *>(instance->instance_data);
}

// Calls visit(instance) for every instance of one model that has its record.
// A visit that returns a status stops the walk at the first nonzero one,
// which the walk returns.
template <typename Visit> int for_each_instance_of(const ModelKnot *model, Visit visit)
{
    for (InstKnot *instance = model->first_instance; instance; instance = instance->next) {
        if (!instance->instance_data)
            continue;
        if constexpr (std::is_void_v<decltype(visit(instance))>)
            visit(instance);
        else if (int status = visit(instance))
            return status;
    }
    return 0;
}
// Calls visit(instance) for every instance of every model of the chain that
// starts at first.
template <typename Visit> void for_each_instance(ModelKnot *first, Visit visit)
{
    for (ModelKnot *model = first; model; model = model->next)
        for_each_instance_of(model, [&](InstKnot *instance) { visit(instance); });
}
// Calls visit(model knot, kind index) for every model knot of every kind of
// the present circuit, in registry order (the anchors first in each chain).
template <typename Visit> void for_each_circuit_model(Visit visit)
{
    for (int kind = 0; gCircuit && gCircuit->ModelKnots && kind < gDeviceCount; ++kind)
        for (ModelKnot *model = gCircuit->ModelKnots[kind]; model; model = model->next)
            visit(model, kind);
}
// Calls visit(instance) for every instance with its record of the models of
// one kind in the present circuit.
template <typename Visit> void for_each_instance_of_kind(const DeviceDescriptor *kind, Visit visit)
{
    for_each_circuit_model([&](ModelKnot *model, int) {
        if (model->descriptor == kind)
            for_each_instance_of(model, [&](InstKnot *instance) { visit(instance); });
    });
}
// Calls visit(knot, model) for every model knot of the chain with its Model
// record (knots without one are skipped). A visit that returns a status stops
// the walk at the first nonzero one, which the walk returns.
template <typename Model, typename Visit> int for_each_model(ModelKnot *first, Visit visit)
{
    for (ModelKnot *knot = first; knot; knot = knot->next) {
        Model *model = static_cast<Model *>(knot->model_data);
        if (!model)
            continue;
        if constexpr (std::is_void_v<decltype(visit(knot, model))>)
            visit(knot, model);
        else if (int status = visit(knot, model))
            return status;
    }
    return 0;
}
// Tells the circuit that it holds a nonlinear device when a model of the
// chain (one with its Model record) has an instance.
template <typename Model> void mark_nonlinear_models(ModelKnot *first)
{
    for_each_model<Model>(first, [](ModelKnot *knot, Model *) {
        if (knot->first_instance && gCircuit)
            gCircuit->HasNonlinearDevices = 1;
    });
}
// visit(instance knot, model, instance) for every instance of every model of
// the chain whose model and instance records exist.
template <typename Model, typename Instance, typename Visit>
void for_each_model_instance(ModelKnot *first, Visit visit)
{
    for_each_model<Model>(first, [&](ModelKnot *knot, Model *model) {
        for_each_instance_of(knot, [&](InstKnot *instance) {
            visit(instance, model, static_cast<Instance *>(instance->instance_data));
        });
    });
}

// The vectors of a DC load: load(x, rhs, scale) with the DC solution, the
// right-hand side and the current scale of the load context, returning its
// status (0 for a load that returns none); nothing is loaded, and 0
// returned, while one of them is missing.
template <typename Load> int with_dc_vectors(Load load)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *scale = device_current_scale();
    if (!x || !rhs || !scale)
        return 0;
    if constexpr (std::is_void_v<decltype(load(x, rhs, scale))>) {
        load(x, rhs, scale);
        return 0;
    } else {
        return load(x, rhs, scale);
    }
}

// The walk of a DC_Load entry: visit(instance, x, rhs, scale) for every
// instance, with the vectors of with_dc_vectors.
template <typename Visit> int for_each_dc_instance(ModelKnot *first, Visit visit)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        for_each_instance(first, [&](InstKnot *instance) { visit(instance, x, rhs, scale); });
    });
}

// The same walks handing each instance's record as a Record.
template <typename Record, typename Visit> void for_each_record(ModelKnot *first, Visit visit)
{
    for_each_instance(first, [&](InstKnot *instance) { visit(*record_of<Record>(instance), instance); });
}
template <typename Record, typename Visit> int for_each_dc_record(ModelKnot *first, Visit visit)
{
    return for_each_dc_instance(first, [&](InstKnot *instance, const double *x, double *rhs, double *scale) {
        visit(*record_of<Record>(instance), instance, x, rhs, scale);
    });
}

// The record type behind a pointer to one of its members, and behind the
// function of a record that a kind hands the entries below.
template <typename> struct record_type_of;
template <typename Record, typename Member> struct record_type_of<Member Record::*> {
    using type = Record;
};
template <typename Record, typename Result> struct record_type_of<Result (*)(const Record &)> {
    using type = Record;
};
template <auto Thing> using record_type = typename record_type_of<decltype(Thing)>::type;

// The name of an instance's kind, "" without one.
const char *kind_name(const InstKnot *instance);



// A zero-filled record attached to the instance as its device data; null
// (error level 9) when memory is exhausted.
void *attach_record(InstKnot *instance, size_t size);
template <typename Record> Record *new_record(InstKnot *instance)
{
    return static_cast<Record *>(attach_record(instance, sizeof(Record)));
}
// DestroyInstance of kinds whose record owns nothing else.
void destroy_record(InstKnot *instance);
// The same from the set-up records' shared block manager, for the kinds that
// large circuits hold by the ten thousand (resistors, inductors): a block there
// carries 8 bytes of header where the allocator's carries 40. Such a record
// goes back only through destroy_pooled_record.
void *attach_pooled_record(InstKnot *instance, size_t size);
template <typename Record> Record *new_pooled_record(InstKnot *instance)
{
    return static_cast<Record *>(attach_pooled_record(instance, sizeof(Record)));
}
void destroy_pooled_record(InstKnot *instance);
// DestroyInstance of kinds whose record is an object made with new (its
// destructor releases what it owns).
template <typename Record> void delete_record(InstKnot *instance)
{
    delete record_of<Record>(instance);
    instance->instance_data = nullptr;
}
// A two-terminal element whose terminals share a node is not created; it is
// reported (unless IgnoreShorts) with the format naming the instance.
bool refuse_shorted(const InstKnot *instance, const char *format);

// Adds a value to an element (null-safe: a failed fetch at set-up leaves none).
inline void add_real(SparseElement *element, double value)
{
    if (element)
        element->Real += value;
}
inline void add_complex(SparseElement *element, double re, double im)
{
    if (element) {
        element->Real += re;
        element->Imag += im;
    }
}
// A current I through an element from node p to node n, into the DC
// right-hand side (it leaves p, enters n) and both nodes' current scale.
// The current scale may take a magnitude of its own (a sum of magnitudes of
// the parts that make I).
inline void add_dc_current(double *rhs, double *scale, int p, int n, double I, double magnitude)
{
    rhs[p] -= I;
    rhs[n] += I;
    scale[p] += magnitude;
    scale[n] += magnitude;
}
inline void add_dc_current(double *rhs, double *scale, int p, int n, double I)
{
    add_dc_current(rhs, scale, p, n, I, std::fabs(I));
}
// A conductance into an admittance template: +g, +g, -g, -g.
inline void load_template(const ElementTemplate &t, double g) { spLoadTemplate(t, g); }
inline void load_template_complex(const ElementTemplate &t, double re, double im) { spLoadTemplate(t, re, im); }

// An element looked up as a template's is (take_slotted_element), not as
// one written through its own pointer: its position takes its load where
// the templates on it put theirs, in the matrix's compiled values while the
// matrix takes its load there. `slots` receives the matrix's stamp slots.
SparseElement *take_slotted_element(SparseMatrix *matrix, int row, int column, StampSlots **slots);

// A kind's own elements of that kind (the MOSFET's sixteen among its inner
// nodes, which it adds into one by one or as sums of a whole load), with
// where each takes its load: cells(elements) gives, for element k, the
// place a real addition to it goes, its slot of the compiled values while
// the matrix takes its load there, else its own value. The places are
// looked up again once the slot mode or the epoch changed (as a template's
// positions are); a position that something writes through a pointer of
// its own keeps its value in its element. add(elements, k, ...) adds a real
// or complex value as spLoadTemplate would (a complex value for a real
// matrix leaves the slots first). with_adds(elements, stamp) hands stamp
// one pass of real adds (adds.add(k, value), as add(elements, k, value)):
// the places looked up once for the pass, and for an instance whose
// elements were all had at set-up (bind notes it) no test of an element.
// A pass holds real adds into these elements and into elements of their
// own alone: nothing in it can move the places (a template's stamp can end
// the slot mode), so the places of its first add serve its last.
template <int Count> struct ElementSlots {
    static_assert(Count % 4 == 0, "looked up four at a time");
    StampSlots *slots = nullptr;
    // The compiled values and the epoch the places were taken for (null:
    // the elements').
    double *values = nullptr;
    unsigned epoch = 0;
    // Every element had (none null), noted at set-up.
    bool present = false;
    double *cell[Count];

    // After the elements were taken: their own values until the slots are
    // looked up.
    void bind(StampSlots *matrix_slots, SparseElement *const *elements)
    {
        slots = matrix_slots;
        present = std::all_of(elements, elements + Count, [](const SparseElement *e) { return e != nullptr; });
        place_in_elements(elements);
    }
    template <bool Present> struct Adds {
        SparseElement *const *elements;
        double *const *cell;
        [[gnu::always_inline]] void add(int k, double value) const
        {
            if (Present || elements[k])
                *cell[k] += value;
        }
    };
    template <typename Stamp> [[gnu::always_inline]] void with_adds(SparseElement *const *elements, Stamp stamp)
    {
        double *const *at = cells(elements);
        if (present)
            stamp(Adds<true>{elements, at});
        else
            stamp(Adds<false>{elements, at});
    }
    [[gnu::always_inline]] double *const *cells(SparseElement *const *elements)
    {
        double *now = slots && slots->Active ? slots->Values : nullptr;
        if (now != values || (now && epoch != slots->Epoch))
            place(elements);
        return cell;
    }
    void add(SparseElement *const *elements, int k, double value)
    {
        if (elements[k])
            *cells(elements)[k] += value;
    }
    void add(SparseElement *const *elements, int k, double re, double im)
    {
        if (!elements[k])
            return;
        if (slots && slots->Active && !slots->Complex)
            spcEndSlots(slots->Matrix);
        double *at = cells(elements)[k];
        if (at == &elements[k]->Real) {
            add_complex(elements[k], re, im);
        } else {
            at[0] += re;
            at[1] += im;
        }
    }

private:
    void place_in_elements(SparseElement *const *elements)
    {
        values = nullptr;
        for (int k = 0; k < Count; ++k)
            cell[k] = elements[k] ? &elements[k]->Real : nullptr;
    }
    // Out of line: once per instance after each change of where values live.
    [[gnu::noinline]] void place(SparseElement *const *elements)
    {
        int slot[Count];
        bool resolved = true;
        for (int k = 0; k < Count && resolved; k += 4) {
            const ElementTemplate t{elements[k], elements[k + 1], elements[k + 2], elements[k + 3], slots, 0,
                                    {-1, -1, -1, -1}, 1};
            spcResolveTemplate(t);
            // The slot mode ends where a position cannot be had.
            resolved = t.Epoch == slots->Epoch && slots->Active;
            for (int i = 0; i < 4; ++i)
                slot[k + i] = t.Slot[i];
        }
        if (!resolved || !slots->Values) {
            place_in_elements(elements);
            return;
        }
        values = slots->Values;
        epoch = slots->Epoch;
        for (int k = 0; k < Count; ++k)
            cell[k] = slot[k] >= 0 ? values + slot[k] : &elements[k]->Real;
    }
};

// The small-signal stamps of a linear kind are written once per record as
//   template <typename Stamps>
//   bool <kind>_stamps(const InstKnot *, const Record &, const Stamps &stamps)
// in three shapes, which every analysis that loads a linear kind reads:
//   stamps.admittance(t, p, n, re, im): re + j·im between nodes p and n (t from spGetAdmittance(p, n));
//   stamps.ones(t, p, n, b): the ones of branch row b between p and n (t from spGetOnes(p, n, b));
//   stamps.diagonal(t, b, re, im) / stamps.diagonal(e, b, re): re + j·im on the diagonal of
//   branch row b, through a template from spGetSingle(b, b) or an element of its own.
// A shape an analysis cannot take returns false, and the instance is refused.
// The stamps made at once at the angular frequency `omega`.
struct AcDirectStamps {
    double omega;
    bool stamp(const ElementTemplate &t, const AcTerm &re, const AcTerm &im) const
    {
        if (!im.source)
            load_template(t, ac_term_value(re, omega));
        else
            load_template_complex(t, re.source ? ac_term_value(re, omega) : 0.0, ac_term_value(im, omega));
        return true;
    }
    bool admittance(const ElementTemplate &t, int, int, const AcTerm &re, const AcTerm &im) const
    {
        return stamp(t, re, im);
    }
    bool ones(const ElementTemplate &t, int, int, int) const { return stamp(t, {&kAcUnit}, {}); }
    bool diagonal(const ElementTemplate &t, int, const AcTerm &re, const AcTerm &im) const
    {
        return stamp(t, re, im);
    }
    bool diagonal(SparseElement *e, int, const AcTerm &re) const
    {
        add_real(e, ac_term_value(re, omega));
        return true;
    }
};
// The stamps handed to a sink; an element written through its own pointer
// has no template position, so such an instance is refused.
struct AcSinkStamps {
    AcLinearSink *sink;
    bool stamp(const ElementTemplate &t, const AcTerm &re, const AcTerm &im) const { return sink->stamp(t, re, im); }
    bool admittance(const ElementTemplate &t, int, int, const AcTerm &re, const AcTerm &im) const
    {
        return stamp(t, re, im);
    }
    bool ones(const ElementTemplate &t, int, int, int) const { return stamp(t, {&kAcUnit}, {}); }
    bool diagonal(const ElementTemplate &t, int, const AcTerm &re, const AcTerm &im) const
    {
        return stamp(t, re, im);
    }
    bool diagonal(SparseElement *, int, const AcTerm &) const { return false; }
};

// AC_Load and AC_LinearStamps of a linear kind from its stamps: the direct
// stamps at the analysis's angular frequency, or the same stamps handed to
// the replaying analysis (1 at the first instance it cannot take, which then
// loads itself).
template <typename Record, auto Stamp> int ac_load_stamps(ModelKnot *first)
{
    const AcDirectStamps stamps{device_omega()};
    for_each_instance(first, [&](InstKnot *instance) { Stamp(instance, *record_of<Record>(instance), stamps); });
    return 0;
}
template <typename Record, auto Stamp> int ac_linear_stamps(ModelKnot *first, AcLinearSink *sink)
{
    int status = 0;
    const AcSinkStamps stamps{sink};
    for_each_instance(first, [&](InstKnot *instance) {
        if (!status && !Stamp(instance, *record_of<Record>(instance), stamps))
            status = 1;
    });
    return status;
}

// The rows that share one frequency in the frequency map of a kind that
// converts none (its terminals and branch rows); at most six (a coupling's
// two branches and four terminals). Ground rows are passed over.
struct SharedRows {
    int row[6] = {};
    int count = 0;
};
// The rows of a two-terminal instance: its terminals, and branch row
// `branch` when it is not 0.
inline SharedRows two_terminal_rows(const InstKnot *instance, int branch = 0)
{
    SharedRows rows{{node_of(instance, 0), node_of(instance, 1), branch}, 3};
    return rows;
}
inline SharedRows terminal_rows(InstKnot *instance) { return two_terminal_rows(instance); }
void map_shared_rows(const SharedRows &rows, FreqPlan *plan);
// The frequency-map record of a linear kind whose rows Rows(instance) share
// one frequency.
template <auto Rows> void map_rows_entry(InstKnot *instance, FreqPlan *plan) { map_shared_rows(Rows(instance), plan); }
template <auto Rows> inline RFS linear_frequency_map = {map_rows_entry<Rows>};

// The frequencies an independent source (a voltage or current source, a
// port) runs at: one harmonic-balance state per frequency of its Freq list
// (radians per second), and outside the harmonic-balance budget plans the
// one it drives, when it drives one.
struct SourceFrequencies {
    const double *list = nullptr;
    int count = 0;
    bool drives = false;
    double omega = 0;
};
// The frequency map of a source's rows: the budget plans count its states
// and run it at the frequency of its present one (none without a list); the
// other plans run its rows at the frequency it drives, or convert none.
void map_source_rows(const InstKnot *instance, const SharedRows &rows, const SourceFrequencies &frequencies,
                     FreqPlan *plan);
// The frequency-map record of a source whose rows Rows(instance) run at the
// frequencies Frequencies(instance, &frequencies) gives (false: no record, nothing mapped).
template <auto Rows, auto Frequencies> void map_source_entry(InstKnot *instance, FreqPlan *plan)
{
    SourceFrequencies frequencies;
    if (Frequencies(instance, &frequencies))
        map_source_rows(instance, Rows(instance), frequencies, plan);
}
template <auto Rows, auto Frequencies> inline RFS source_frequency_map = {map_source_entry<Rows, Frequencies>};

// Noise of one instance: every pair of outputs (p, q) gets term(p, q), into
// the correlation rows and the contribution record.
template <typename Term>
void add_noise_correlation(ComplexPair **correlation, int count, const char *instance, const char *kind, Term term)
{
    for (int p = 0; p < count; ++p)
        for (int q = 0; q < count; ++q) {
            std::complex<double> c = term(p, q);
            correlation[p][q].re += c.real();
            correlation[p][q].im += c.imag();
            if (gDeviceServices.noise_contribution)
                gDeviceServices.noise_contribution(p * count + q, c.real(), c.imag(), instance, kind, 0);
        }
}
// Noise of one source with density S and transfer a(Z_i): every pair of
// outputs gets S·a_i·conj(a_k).
template <typename Transfer>
void add_noise_pairs(ComplexPair **transfer, ComplexPair **correlation, int count, double density,
                     Transfer transfer_of, const char *instance, const char *kind)
{
    add_noise_correlation(correlation, count, instance, kind, [&](int i, int k) {
        return density * transfer_of(transfer[i]) * std::conj(transfer_of(transfer[k]));
    });
}
inline std::complex<double> entry(const ComplexPair *vector, int row)
{
    return row > 0 ? std::complex<double>(vector[row].re, vector[row].im) : 0.0;
}
// Noise of a current source of density S between nodes p and n (thermal
// noise of a conductance, shot noise of a junction): its transfer is
// Z_p − Z_n.
inline void add_noise_current(ComplexPair **transfer, ComplexPair **correlation, int count, double density,
                              int p, int n, const char *instance, const char *kind)
{
    add_noise_pairs(transfer, correlation, count, density,
                    [p, n](const ComplexPair *z) { return entry(z, p) - entry(z, n); }, instance, kind);
}

// Entries of a linear two-terminal kind whose record keeps the admittance
// template of its terminals p, n in the member `Matrix` and whose conductance
// is Conductance(record). SetUp resolves the template once; a DC load adds g
// and the current g·(V(p) − V(n)), an AC load adds g; the noise entry adds a
// current source of density Density(record) between the terminals, except
// where the density is 0 (noise switched off).
template <auto Matrix> int set_up_admittances(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    for_each_record<record_type<Matrix>>(first, [](auto &record, InstKnot *instance) {
        spGetAdmittance(gCircuit->Matrix, node_of(instance, 0), node_of(instance, 1), &(record.*Matrix));
    });
    return 0;
}
template <auto Matrix, auto Conductance> int dc_load_conductances(ModelKnot *first, int load_matrix)
{
    return for_each_dc_record<record_type<Matrix>>(
        first, [&](const auto &record, InstKnot *instance, const double *x, double *rhs, double *scale) {
            int p = node_of(instance, 0), n = node_of(instance, 1);
            double g = Conductance(record);
            if (load_matrix)
                load_template(record.*Matrix, g);
            add_dc_current(rhs, scale, p, n, g * (x[p] - x[n]));
        });
}
template <auto Matrix, auto Conductance> int ac_load_conductances(ModelKnot *first)
{
    for_each_record<record_type<Matrix>>(
        first, [](const auto &record, InstKnot *) { load_template(record.*Matrix, Conductance(record)); });
    return 0;
}
template <auto Density>
int current_noise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    for_each_record<record_type<Density>>(first, [&](const auto &record, InstKnot *instance) {
        double density = Density(record);
        if (density != 0)
            add_noise_current(transfer, correlation, count, density, node_of(instance, 0), node_of(instance, 1),
                              instance_path(instance), kind_name(instance));
    });
    return 0;
}

// One white noise current of a kind's record: density S (A²/Hz, or V²/Hz in
// a branch row) from row `plus` to row `minus`; a source that is not
// `present` (its noise switched off) adds nothing, not even a zero
// contribution.
struct NoiseSource {
    int plus = 0, minus = 0;
    double density = 0;
    bool present = false;
};
// LinearNoise of a kind whose noise is one such source per instance,
// Source(instance, record).
template <typename Record, auto Source>
int linear_noise_sources(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    for_each_instance(first, [&](InstKnot *instance) {
        const NoiseSource source = Source(instance, *record_of<Record>(instance));
        if (source.present)
            add_noise_current(transfer, correlation, count, source.density, source.plus, source.minus,
                              instance_path(instance), kind_name(instance));
    });
    return 0;
}

// Clears a query result (arrays and pointers are released).
void clear_value(ip_pvalue *value);

// The place of a message ("device `%s'" and the like) filled with a name.
std::string place(const char *format, const char *name);

// The branch row that carries the current of a named element (a remote
// current); 0 after the level-5 report "Current `%s' does not exist." at
// "device `<instance>'". A negative polarity is reported and ignored.
int remote_current_row(InstKnot *instance, InstKnot *element, const char *name);

// Stores an operating-point warning (a format naming the instance) in the
// next free slot and counts it.
void add_strange_warning(const char *format, const InstKnot *instance, char **slots,
                         int *next_slot, int *count);
// The StrangeDC_Behavior entry's walk at the DC solution x: check(instance,
// warn) for every instance, where warn(format) stores a warning naming that
// instance. Returns the number stored (none without a solution).
template <typename Check>
int collect_strange_warnings(ModelKnot *first, char **slots, int *next_slot, const double *x, Check check)
{
    int stored = 0;
    if (!x)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        check(instance,
              [&](const char *format) { add_strange_warning(format, instance, slots, next_slot, &stored); });
    });
    return stored;
}

// Reports an unsupported parameter on the status output (when GiveAllWarnings).
void warn_unsupported(const char *first_format, const char *parameter, const char *instance);
// The same report naming the kind: "Warning: parameter <parameter> for <kind> ...".
void warn_unsupported_by_kind(const char *kind, const char *parameter, const char *instance);

// The ModifyParam and Query entries of the descriptors: the hierarchy's
// identifier is read through gDeviceServices.id_view.
int ModifyDeviceParam(ceh_id *id, ip_pvalue *value);
int QueryDeviceParam(ip_pvalue *result, int what, ceh_id *id, void *extra);
void destroy_record(InstKnot *instance);

// A descriptor whose entries left null take the generic ones: models without
// a card, an instance record that owns nothing else, and parameter access
// through the registry's query and modify adapters.
constexpr DeviceDescriptor with_generic_entries(DeviceDescriptor kind)
{
    if (!kind.CreateModel)
        kind.CreateModel = CreateGenericModel;
    if (!kind.DestroyModel)
        kind.DestroyModel = DestroyGenericModel;
    if (!kind.DestroyInstance)
        kind.DestroyInstance = destroy_record;
    if (!kind.ModifyParam)
        kind.ModifyParam = ModifyDeviceParam;
    if (!kind.Query)
        kind.Query = QueryDeviceParam;
    return kind;
}

// The sweep-plan name and plan lists of analyses, plans and Noisecons: nodes
// (and names) are qcl_calloc blocks owned by their list.
void free_stim_references(StimReference *list);
void free_stim_nodes(StimInstanceNode *list);
// Pushes a plan at the head of the list; false after the memory error.
bool push_stim_node(StimInstanceNode **list, InstKnot *instance, int index);
// Relinks the list in a stable order of `compare` (negative: a first); a
// null compare keeps the order.
void sort_stim_nodes(StimInstanceNode **list, int (*compare)(const StimInstanceNode *, const StimInstanceNode *));
// Plans by their parameter index.
int compare_stim_index(const StimInstanceNode *a, const StimInstanceNode *b);

// Empties the line buffer of the netlist listing.
void reinit_netlist_listing();

} // namespace devices

namespace devices {
// Parameter access of the kinds (device_query, device_modify).
int QueryResistor(InstKnot *instance, int what, int id, int terminal, const int *indices,
                  int index_count, ip_pvalue *value);
int QueryResistorModel(ModelKnot *model, int id, ip_pvalue *value);
int ModifyResistorModelParam(ModelKnot *model, int id, ip_pvalue *value);
int ModifyResistorParam(InstKnot *instance, int id, const int *indices, int count, ip_pvalue *value);
int QueryInductor(InstKnot *instance, int what, int id, int terminal, const int *indices,
                  int index_count, ip_pvalue *value);
int ModifyInductorParam(InstKnot *instance, int id, const int *indices, int count, ip_pvalue *value);
int QuerySource(InstKnot *instance, int what, int id, int terminal, const int *indices,
                  int index_count, ip_pvalue *value);
int ModifySourceParam(InstKnot *instance, int id, const int *indices, int count, ip_pvalue *value);
int QueryShort(InstKnot *instance, int what, int id, int terminal, const int *indices,
                  int index_count, ip_pvalue *value);
int QueryMutInd(InstKnot *instance, int what, int id, int terminal, const int *indices,
                  int index_count, ip_pvalue *value);
int ModifyMutIndParam(InstKnot *instance, int id, const int *indices, int count, ip_pvalue *value);
int QueryNodeset(InstKnot *instance, int what, int id, int terminal, const int *indices,
                  int index_count, ip_pvalue *value);
int ModifyNodesetParam(InstKnot *instance, int id, const int *indices, int count, ip_pvalue *value);
int QueryNcor(InstKnot *instance, int what, int id, int terminal, const int *indices,
                  int index_count, ip_pvalue *value);
int ModifyNcorParam(InstKnot *instance, int id, const int *indices, int count, ip_pvalue *value);
int QueryZPort(InstKnot *instance, int what, int id, int terminal, const int *indices,
               int index_count, ip_pvalue *value);
int ModifyZPortParam(InstKnot *instance, int id, const int *indices, int count, ip_pvalue *value);
int QueryStim(InstKnot *instance, int what, int id, int terminal, const int *indices,
              int index_count, ip_pvalue *value);
int ModifyStimParam(InstKnot *instance, int id, const int *indices, int count, ip_pvalue *value);
int QuerySDD(InstKnot *instance, int what, int id, int terminal, const int *indices,
             int index_count, ip_pvalue *value);
int ModifySDD_Param(InstKnot *instance, int id, const int *indices, int count, ip_pvalue *value);

// The source record's view used by the noise-correlation device.
double source_noise(InstKnot *instance);
int voltage_source_branch(InstKnot *instance);
// An instance of a kind whose path, seen from the scope of `from`, is `name`;
// null when there is none.
InstKnot *find_instance_in_scope(const char *from, const char *name, DeviceDescriptor **kind);
// The inductor's working inductance, series resistance and branch row.
bool inductor_values(InstKnot *inductor, double *L, double *R, int *row);
} // namespace devices
