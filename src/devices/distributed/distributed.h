// The distributed-element family: one generic device (the bridge) behind
// every element kind, the substrate models the elements read, and the
// contract between the bridge and the element evaluators. Internal to the
// folder; the registry reaches the kinds through devices/kind_registry.h.
#pragma once
#include <array>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/distributed/line_math.h"
#include "utils/param_words.h"
#include "utils/records.h"
#include "utils/utils.h"

struct ArbConv;
struct UserParamValue;
struct InstKnot;
struct ModelKnot;
struct DeviceDescriptor;

namespace distributed {

// ---- Substrates ---------------------------------------------------------------------

// The scalar values of a substrate, in the order of their parameter ids
// 1001-1009 and 1013-1018.
enum SubstrateValue { kEr, kMur, kH, kHu, kHl, kT, kCond, kTanD, kRough, kSigma, kW, kFa, kFb, kFdw, kS, kSubstrateValues };

enum SubstrateKind { kSubGeneric, kSubCpw, kSubFin, kSubMicrostrip, kSubMultilayer, kSubPcb, kSubStrip, kSubStripOffset, kSubSuspended };

struct SubstrateData {
    std::string name;
    int kind = kSubGeneric;
    double values[kSubstrateValues] = {};
    int layer_count = 0;                       // N, 0 when not given
    std::vector<int> layer_flags, layer_types; // per layer
    std::vector<double> layers[kSubstrateValues];
    std::vector<InstKnot *> users; // the element instances bound to it
};

// The substrate model named `name` as seen from the instance (its own
// subcircuit first, then the levels above); null after the warning
// "    Cannot find reference `%s'" or "    Subst `%s' is not a model.".
ModelKnot *find_substrate(const char *name, InstKnot *instance);
SubstrateData *substrate_of(ModelKnot *model);
bool is_substrate_kind(const DeviceDescriptor *kind);
// Binds and unbinds an element instance, so a changed substrate value marks
// it for recomputation.
void add_substrate_user(SubstrateData *substrate, InstKnot *instance);
void remove_substrate_user(SubstrateData *substrate, InstKnot *instance);
// Tells the bridge that the substrate changed or went away.
void substrate_changed(InstKnot *instance);
void substrate_removed(InstKnot *instance);

// ---- The element evaluators ---------------------------------------------------------

// What an evaluator is handed: the angular frequency (never 0), the values
// by parameter id, the substrate (null only for kinds that allow none), the
// computed block and whether it must be recomputed, and the n x n block of Y
// (rows of 10, zeroed before the call) to fill; for the transient's
// request of a line kind's line form, in place of Y, the line record.
struct Evaluation {
    double w;
    const double *values;
    const SubstrateData *substrate;
    double *computed;
    bool recompute;
    cplx *Y;
    InstKnot *instance;
    ArbConv *line = nullptr;
};
using Evaluator = void (*)(Evaluation &e);

// The line kinds' last step: the two-port of the uniform line (tl_two_port)
// into e.Y, or, when the transient asks for the line form, the line's
// impedance, propagation term -gamma length and delay length / (v c0) into
// e.line (lossless: Z and -j w delay at e.w; lossy: at 1 rad/s for
// |w| <= 1).
void line_two_port(Evaluation &e, double length, double z, double v, double r, double freq, double g);

// The id of an element's `Subst' row. The front end marks an assignment of
// no known parameter with id -1, so the substrate takes an id of its own
// above every value id.
constexpr int kSubstParamId = 999;
// The rows every element table shares: its substrate (required, or optional
// for the kinds that also evaluate without one) and the attributes of a value.
constexpr int kElementValueAttributes = kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable;
constexpr ParamDef kRequiredSubstRow{kSubstParamId, "Subst", 0, "Substrate label",
                                     kParamSettable | kParamModifiable | kParamRequired, nullptr, kTypeString};
constexpr ParamDef kOptionalSubstRow{kSubstParamId, "Subst", 0, "Substrate label", kParamSettable | kParamModifiable,
                                     nullptr, kTypeString};

// Kind flag bits.
constexpr unsigned kFlagAdmittance = 0x2;
constexpr unsigned kFlagSubstrate = 0x4;
constexpr unsigned kFlagAdmittanceInTransient = 0x1000;
constexpr unsigned kFlagRational = 0x10000;
constexpr unsigned kFlagLine = 0x20000;
constexpr unsigned kFlagApproximate = 0x40000;
// Coupled lines from the cross-section solver: in a transient they run on
// the modes of their per-length matrices (convert_block's line form).
constexpr unsigned kFlagCoupledLine = 0x80000;

// One parameter of an element kind: its table row and the value a fresh
// instance holds.
struct ElementParam {
    ParamDef row;
    double initial = 0;
};

// The id of the parameter `name` among a kind's rows; a name the rows do not
// hold does not compile.
template <size_t N> consteval int value_id(const ElementParam (&params)[N], std::string_view name)
{
    for (const ElementParam &p : params)
        if (name == p.row.name)
            return p.row.id;
    throw "no parameter of that name";
}

// The table rows of a kind's parameters, as its descriptor lists them.
template <const auto &Params>
inline constinit std::array<ParamDef, std::size(Params)> kParamRows = [] {
    std::array<ParamDef, std::size(Params)> rows{};
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = Params[i].row;
    return rows;
}();

// One element kind: its code, flags, computed-block size, evaluator, its
// parameters (a fresh instance holds each one's initial value) and
// descriptor.
struct ElementKind {
    int code;
    unsigned flags;
    int computed_size;
    Evaluator evaluate;
    std::span<const ElementParam> params;
    DeviceDescriptor *descriptor;
    bool four_terminal_line = false; // the TL: a two-port between inner and outer conductors
    bool substrate_optional = false; // evaluates also without a substrate
};

// A lumped kind's rational admittance for the transient: the c x c
// numerators row by row over one denominator, every array highest power
// first.
struct RationalForm {
    std::vector<std::vector<double>> numerators;
    std::vector<double> denominator;
};
// The rational admittance of the ground strap or the shunt via at the run's
// frequency w (rad/s), from the computed block its last evaluation filled;
// false for every other kind and where no stable form exists.
bool lumped_rational_form(int code, const double *computed, double w, RationalForm *form);

// Makes the kind known to the bridge (the kind files call it from their
// registration records' static initialisation).
const ElementKind *register_element_kind(const ElementKind *kind);

// Range reports of the element being evaluated: level 5 always (with
// "Simulation terminated."), any other level only with GiveAllWarnings.
void enterwarninfo(int level, const char *text);
void entererrorinfo(int code, const char *text, int number);
// Clears the element being evaluated (between runs).
void reinit_evaltarsus();

// The substrate's value; evaluators read their substrate only through it.
inline double getsubstdata(const SubstrateData *s, SubstrateValue v) { return s->values[v]; }

// A lower bound b is passed when x >= b widened by a relative 1e-14, an upper
// bound when x <= b widened the same way: a value exactly at a bound passes.
inline bool below(double x, double b) { return x < b * (b >= 0 ? 0.99999999999999 : 1.00000000000001); }
inline bool above(double x, double b) { return x > b * (b >= 0 ? 1.00000000000001 : 0.99999999999999); }

// The range rows of a kind: one per value it holds to a range, in the order
// of its reports, each with a low and a high bound (their test, bound and
// text), the level of both reports, and a scale the value is taken in (an
// angle in radians). A bound is a number, or measured in another value of
// the element or of its substrate: the value divided by that one against
// the bound (W < 0.2*H as W/H < 0.2), or the value against the bound times
// that one (R < W/2), as the kind's own comparison is written.
// A quantity of a row: an element value by id, or from kSubstrateQuantity
// on a value of the substrate.
constexpr int kSubstrateQuantity = 2000;
constexpr int substrate_quantity(SubstrateValue v) { return kSubstrateQuantity + v; }
constexpr int kNoQuantity = -1;
constexpr int kSubstrateEr = substrate_quantity(kEr), kSubstrateH = substrate_quantity(kH),
              kSubstrateT = substrate_quantity(kT);

// Below and Above widen the bound by a relative 1e-14 (below(), above());
// the others compare as they stand (NotGreater and NotAtLeast also take a
// value that is not a number as outside).
enum class RangeTest { None, Below, Above, Less, Greater, AtMost, AtLeast, Equal, NotGreater, NotAtLeast };

struct RangeBound {
    RangeTest test = RangeTest::None;
    double bound = 0;
    const char *text = nullptr;
    int per = kNoQuantity; // the quantity the bound is measured in
    bool ratio = true;     // value / per against bound; else value against bound * per
};
struct RangeRow {
    int quantity;
    RangeBound low = {}, high = {};
    int level = 1;
    double scale = 1;
    bool magnitude = false; // the value's magnitude is tested
};

// A bound of the value itself, in units of quantity `per` (ratio), and as a
// multiple of quantity `per`.
constexpr RangeBound bound(RangeTest test, double b, const char *text) { return {test, b, text}; }
constexpr RangeBound bound_per(RangeTest test, double b, int per, const char *text) { return {test, b, text, per}; }
constexpr RangeBound bound_times(RangeTest test, double b, int per, const char *text)
{
    return {test, b, text, per, false};
}

// Issues the range reports of the element being evaluated, row by row in
// the rows' order, the low bound's before the high one's.
void check_ranges(const Evaluation &e, std::span<const RangeRow> rows);

// The level-1 range reports of a derived value (a ratio to a sum, as to the
// suspended H + Hl) with a lower and an upper bound.
inline void warn_outside(double x, double low, const char *low_text, double high, const char *high_text)
{
    if (below(x, low))
        enterwarninfo(1, low_text);
    if (above(x, high))
        enterwarninfo(1, high_text);
}

// The line form of a uniform RC line (r ohm and c farad per metre over
// `length` metres: DRC, RCLIN) for envelope analysis, into `record`: the
// line fitted to the element's own response at w (fn evaluated as
// FitTwoPortLineForm does) around the RC line's group delay; at the
// envelope's baseband the real line of its DC resistance, so that a bias
// through it sees that resistance (the baseband record of a fitted line
// keeps magnitudes, which for an RC line above its corner miss it by up to
// sqrt 2); and no modes at all, the kind then keeping its response at each
// carrier, where the line settles within one step of the run (r c length^2
// below the step), so that its delay is not resolved. 1, or 5 after a
// message naming the instance.
int RcLineForm(int (*fn)(const char *, int, double, double *, int, UserParamValue *, void *, void **),
               const char *name, const char *model, int mode, double w, ArbConv *record, UserParamValue *values,
               void **saved, double r, double c, double length);

} // namespace distributed
