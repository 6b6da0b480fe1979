// The AC load of a sweep replayed from a program of linear stamps. A kind
// whose AC stamps are values of its records, or such values times omega
// (resistors, capacitors, inductors), hands them to the program once
// (AC_LinearStamps); at every point the program adds them into the compiled
// value array in one pass over a flat list, instead of walking the instance
// knots and their templates. The program reads the records at every point, so
// a changed value is taken up as the kind's own load would take it.
//
// The numbers are those of the kinds' loads: every value is formed by the
// same product and negation, and every position receives its additions in the
// order of the loads (the list is sorted by position with a stable sort, and
// kinds keep their registry order, the kinds that load themselves being
// called between the runs of the others). The load's additions of an absent
// real part (+0 and -0) are left out: a position starts at +0 and a sum of
// additions from +0 is never -0, and adding a zero to anything else leaves it
// unchanged.
//
// In the first run, when it is replayed, the additions of terms without
// omega that open a position's additions (a resistor's conductance, an
// inductor's branch ones) are summed once from +0, and the sum is written to
// the position instead. The load is called right after the clear, which
// leaves every value at +0, and nothing is loaded before the first run: so
// the position holds +0 when the run begins, and the sum formed from +0 by
// the same additions in the same order is the very number those additions
// leave there (a NaN or a -0 addend included). The position's other
// additions follow in their order. The sums hold while their sources hold the
// same bits: at every point those sources are compared bit for bit with the
// bits the sums were formed from, and on any change (a swept or altered
// value) the addends and the sums are formed again.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "admin/device_calls.h"
#include "analyses/ac/ac.h"
#include "devices/device_support.h"
#include "devices/devices.h"
#include "sparse/sparse.h"
#include "utils/instance_set.h"
#include "utils/records.h"

namespace {

// One addition: values[index] += scale[form] * x, the scales being 1, -1,
// omega and -omega and x the number at the addition's source as read for the
// point. A product with 1 or -1 is exact, and (-omega) x is -(omega x), so
// each addend is the number the kind's load adds. While the program is made,
// an addition holds its source's address. The program names a term (a source
// and whether omega scales it) and a sign in one word (term * 2 + negate): at
// every point each term's two addends, s x and (-s) x, are formed once, the
// very products the additions would form, and the additions only add them.
struct LinearOp {
    int index;
    int form;
    const double *source;
};
struct PackedOp {
    int index;
    unsigned code;
};
struct Term {
    const double *source;
    bool omega;
};
constexpr size_t kMostTerms = size_t{1} << 30;
constexpr int kNegate = 1, kTimesOmega = 2;

// A kind with an AC load, in registry order, and a run of consecutive kinds
// that are all replayed (with their operations [first_op, last_op)) or all
// loaded by their own entry.
struct LoadedKind {
    ModelKnot *anchor;
    bool replayed;
    size_t last_op; // the end of its operations
};
struct Run {
    size_t first_kind, last_kind;
    size_t first_op, last_op;
    // The positions whose opening additions are summed once, in
    // [first_fixed, last_fixed) of the fixed list (only in the first run).
    size_t first_fixed, last_fixed;
    bool replayed;
};

class LinearProgram final : public AcLinearSink {
public:
    bool stamp(const ElementTemplate &t, const AcTerm &re, const AcTerm &im) override;
    int load();

private:
    bool build(SparseMatrix *matrix);
    bool make(SparseMatrix *matrix);
    bool current(const SparseMatrix *matrix) const
    {
        const StampSlots &slots = matrix->Slots;
        return slots.Active && slots.Complex && slots.Values == values_ && slots.Epoch == epoch_;
    }
    static int form_of(const AcTerm &term, bool minus)
    {
        return (term.negate != minus ? kNegate : 0) | (term.omega ? kTimesOmega : 0);
    }

    CircuitData *circuit_ = nullptr;
    SparseMatrix *matrix_ = nullptr;
    double *values_ = nullptr;
    unsigned epoch_ = 0;
    // The instance lists the program was made from (it holds only the kinds
    // that had instances then).
    unsigned long long instances_ = 0;
    bool built_ = false;
    // A build that failed is not tried again under the same slots.
    bool refused_ = false;
    std::vector<LinearOp> ops_;
    // The first walk only counts the additions, so that the record of them
    // is made at its size (it lives beside the program while it is packed).
    bool counting_ = false;
    size_t counted_ = 0;
    std::vector<PackedOp> program_;
    // The terms (those times omega from first_omega_ on), and their addends
    // at the present point (two a term: plus, then minus).
    std::vector<Term> terms_;
    size_t first_omega_ = 0;
    std::vector<double> addends_;
    // The positions of the first run whose additions open with terms without
    // omega: each position, the codes of those opening additions (the
    // position's end in fixed_end_) and their sum from +0, formed from the
    // sources' bits in fixed_bits_ (one a term without omega); fixed_formed_
    // is false until the sums are formed.
    std::vector<int> fixed_index_;
    std::vector<unsigned> fixed_code_;
    std::vector<size_t> fixed_end_;
    std::vector<double> fixed_value_;
    std::vector<std::uint64_t> fixed_bits_;
    bool fixed_formed_ = false;
    void refresh_fixed();
    std::vector<LoadedKind> kinds_;
    std::vector<Run> runs_;
};

// The addends of terms [first, last) at the point, s x and (-s) x for each
// term's source x. The records lie apart from each other: their lines are
// asked for a few reads ahead (up to `count`, the end of all terms).
void read_terms(const Term *terms, double *addend, size_t first, size_t last, size_t count, double s)
{
    constexpr size_t kAhead = 64;
    double minus = -s;
    for (size_t j = first; j < last; ++j) {
        if (j + kAhead < count)
            __builtin_prefetch(terms[j + kAhead].source);
        double x = *terms[j].source;
        addend[2 * j] = s * x;
        addend[2 * j + 1] = minus * x;
    }
}

std::uint64_t bits_of(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

LinearProgram *gProgram = nullptr;
long gReplayedLoads = 0;

bool LinearProgram::stamp(const ElementTemplate &t, const AcTerm &re, const AcTerm &im)
{
    SparseElement *elements[4] = {t.Plus1, t.Plus2, t.Minus1, t.Minus2};
    if (counting_) {
        for (SparseElement *e : elements)
            if (e && e != &matrix_->TrashCanElement)
                counted_ += (re.source ? 1 : 0) + (im.source ? 1 : 0);
        return true;
    }
    StampSlots *slots = t.Slots;
    if (!slots || slots != &matrix_->Slots || !current(matrix_))
        return false;
    if (t.Epoch != slots->Epoch)
        spcResolveTemplate(t);
    // Resolving may end the slot mode; a position written directly has none.
    if (!current(matrix_) || t.Epoch != epoch_ || t.Mixed)
        return false;
    for (int i = 0; i < 4; ++i) {
        // Ground's trash can and a missing element go to the scratch slot, which nothing reads.
        if (!elements[i] || elements[i] == &matrix_->TrashCanElement)
            continue;
        bool minus = i >= 2;
        if (re.source)
            ops_.push_back({t.Slot[i], form_of(re, minus), re.source});
        if (im.source)
            ops_.push_back({t.Slot[i] + 1, form_of(im, minus), im.source});
    }
    return true;
}

bool LinearProgram::build(SparseMatrix *matrix)
{
    try {
        return make(matrix);
    } catch (const std::bad_alloc &) {
        // Without room for the program the kinds load themselves.
        counting_ = false;
        built_ = false;
        refused_ = true;
        return false;
    }
}

bool LinearProgram::make(SparseMatrix *matrix)
{
    circuit_ = gCircuit;
    matrix_ = matrix;
    values_ = matrix->Slots.Values;
    epoch_ = matrix->Slots.Epoch;
    instances_ = gInstanceSetEpoch;
    built_ = refused_ = false;
    ops_.clear();
    kinds_.clear();
    runs_.clear();
    counting_ = true;
    counted_ = 0;
    each_kind_with_instances([&](ModelKnot *anchor, const CktDevDescriptor *entries) {
        if (entries && entries->AC_Load && entries->AC_LinearStamps)
            entries->AC_LinearStamps(anchor, this);
        return 0;
    });
    counting_ = false;
    ops_.reserve(counted_);
    each_kind_with_instances([&](ModelKnot *anchor, const CktDevDescriptor *entries) {
        if (!entries || !entries->AC_Load)
            return 0;
        size_t first = ops_.size();
        bool replayed = entries->AC_LinearStamps && entries->AC_LinearStamps(anchor, this) == 0;
        if (!replayed)
            ops_.resize(first);
        kinds_.push_back({anchor, replayed, ops_.size()});
        return 0;
    });
    if (!current(matrix)) {
        refused_ = true;
        return false;
    }
    // The terms read at every point, those without omega first, each kind in
    // the order of their sources' addresses (the records stream through the
    // cache instead of being reached in the scattered order of the
    // positions), each once. The additions are still in stamp order, where
    // a stamp's additions share their source: a term like the one before is
    // not listed again, and the sort makes the same list from fewer entries.
    auto term_before = [](const Term &a, const Term &b) {
        return a.omega != b.omega ? b.omega : std::less<const double *>()(a.source, b.source);
    };
    auto same_term = [](const Term &a, const Term &b) { return a.source == b.source && a.omega == b.omega; };
    auto term_of = [](const LinearOp &o) { return Term{o.source, (o.form & kTimesOmega) != 0}; };
    terms_.clear();
    terms_.reserve(ops_.size());
    for (const LinearOp &o : ops_)
        if (terms_.empty() || !same_term(terms_.back(), term_of(o)))
            terms_.push_back(term_of(o));
    std::sort(terms_.begin(), terms_.end(), term_before);
    terms_.erase(std::unique(terms_.begin(), terms_.end(), same_term), terms_.end());
    terms_.shrink_to_fit();
    first_omega_ = static_cast<size_t>(
        std::find_if(terms_.begin(), terms_.end(), [](const Term &t) { return t.omega; }) - terms_.begin());
    if (terms_.size() >= kMostTerms) {
        refused_ = true;
        return false;
    }
    // The program in stamp order (an addition from the term of the one
    // before takes that term without a search), then sorted below.
    program_.resize(ops_.size());
    size_t term = 0;
    for (size_t k = 0; k < ops_.size(); ++k) {
        Term key = term_of(ops_[k]);
        if (k == 0 || !same_term(key, term_of(ops_[k - 1])))
            term = static_cast<size_t>(std::lower_bound(terms_.begin(), terms_.end(), key, term_before) -
                                       terms_.begin());
        program_[k] = {ops_[k].index, static_cast<unsigned>(term * 2 + ((ops_[k].form & kNegate) ? 1 : 0))};
    }
    ops_.clear();
    ops_.shrink_to_fit();
    // Runs of consecutive kinds alike. Only replayed kinds record operations,
    // in kind order, so a replayed run owns one stretch of them, sorted by
    // position (stably: a position keeps the order of its additions) so that
    // the pass streams through the value array.
    // In the first run, each position's opening additions of terms without
    // omega then move to the fixed list; the others close up in the program
    // in their order.
    fixed_index_.clear();
    fixed_code_.clear();
    fixed_end_.clear();
    size_t op = 0, kept = 0;
    auto fixed_term = [this](unsigned code) { return code / 2 < first_omega_; };
    for (size_t k = 0; k < kinds_.size();) {
        size_t end = k;
        while (end < kinds_.size() && kinds_[end].replayed == kinds_[k].replayed)
            ++end;
        Run run{k, end, kept, kept, fixed_index_.size(), fixed_index_.size(), kinds_[k].replayed};
        if (run.replayed) {
            size_t last = kinds_[end - 1].last_op;
            std::stable_sort(program_.begin() + static_cast<std::ptrdiff_t>(op),
                             program_.begin() + static_cast<std::ptrdiff_t>(last),
                             [](const PackedOp &a, const PackedOp &b) { return a.index < b.index; });
            for (size_t j = op; j < last;) {
                size_t next = j;
                if (k == 0 && fixed_term(program_[j].code)) {
                    fixed_index_.push_back(program_[j].index);
                    while (next < last && program_[next].index == program_[j].index &&
                           fixed_term(program_[next].code))
                        fixed_code_.push_back(program_[next++].code);
                    fixed_end_.push_back(fixed_code_.size());
                }
                while (next < last && program_[next].index == program_[j].index)
                    program_[kept++] = program_[next++];
                j = next;
            }
            op = last;
            run.last_op = kept;
            run.last_fixed = fixed_index_.size();
        }
        runs_.push_back(run);
        k = end;
    }
    program_.resize(kept);
    program_.shrink_to_fit();
    fixed_index_.shrink_to_fit();
    fixed_code_.shrink_to_fit();
    fixed_end_.shrink_to_fit();
    fixed_value_.assign(fixed_index_.size(), 0.0);
    fixed_bits_.assign(first_omega_, 0);
    fixed_formed_ = false;
    addends_.assign(2 * terms_.size(), 0.0);
    built_ = true;
    return true;
}

// Compares the sources of the terms without omega with the bits their
// addends were formed from; on a change (or before the first point) forms
// those addends again and the sums of the fixed list from them.
void LinearProgram::refresh_fixed()
{
    const Term *terms = terms_.data();
    std::uint64_t *bits = fixed_bits_.data();
    size_t n = first_omega_;
    std::uint64_t changed = fixed_formed_ ? 0 : 1;
    constexpr size_t kAhead = 64;
    size_t j = 0;
    for (; j + kAhead + 2 <= n; j += 2) {
        __builtin_prefetch(terms[j + kAhead].source);
        __builtin_prefetch(terms[j + kAhead + 1].source);
        changed |= (bits_of(*terms[j].source) ^ bits[j]) | (bits_of(*terms[j + 1].source) ^ bits[j + 1]);
    }
    for (; j < n; ++j)
        changed |= bits_of(*terms[j].source) ^ bits[j];
    if (!changed)
        return;
    for (size_t j = 0; j < n; ++j)
        bits[j] = bits_of(*terms[j].source);
    read_terms(terms, addends_.data(), 0, n, n, 1.0);
    const double *addend = addends_.data();
    size_t code = 0;
    for (size_t k = 0; k < fixed_index_.size(); ++k) {
        double sum = 0.0;
        for (; code < fixed_end_[k]; ++code)
            sum += addend[fixed_code_[code]];
        fixed_value_[k] = sum;
    }
    fixed_formed_ = true;
}

int LinearProgram::load()
{
    CircuitData *c = gCircuit;
    SparseMatrix *matrix = c ? c->Matrix : nullptr;
    if (!matrix || !matrix->Slots.Active || !matrix->Slots.Complex || !matrix->Slots.Values)
        return call_ac_loads();
    // A program belongs to the circuit whose kinds made it.
    if (!built_ || c != circuit_ || matrix != matrix_ || !current(matrix) || instances_ != gInstanceSetEpoch) {
        bool tried = refused_ && c == circuit_ && matrix == matrix_ && matrix->Slots.Values == values_ &&
                     matrix->Slots.Epoch == epoch_ && instances_ == gInstanceSetEpoch;
        if (tried || !build(matrix))
            return call_ac_loads();
    }
    // Every source is read before anything is loaded: a kind loading itself
    // changes no record of the replayed kinds.
    double omega = device_omega();
    const Term *terms = terms_.data();
    double *addend = addends_.data();
    size_t n = terms_.size();
    refresh_fixed();
    read_terms(terms, addend, first_omega_, n, n, omega);
    const int *__restrict fixed_index = fixed_index_.data();
    const double *__restrict fixed_value = fixed_value_.data();
    for (const Run &run : runs_) {
        if (run.replayed && current(matrix)) {
            double *v = values_;
            // The sums written over the cleared positions, then the additions.
            size_t f = run.first_fixed;
            for (; f + 4 <= run.last_fixed; f += 4) {
                v[fixed_index[f]] = fixed_value[f];
                v[fixed_index[f + 1]] = fixed_value[f + 1];
                v[fixed_index[f + 2]] = fixed_value[f + 2];
                v[fixed_index[f + 3]] = fixed_value[f + 3];
            }
            for (; f < run.last_fixed; ++f)
                v[fixed_index[f]] = fixed_value[f];
            const PackedOp *op = program_.data();
            // Four additions a turn, in their order (two may go to one position).
            size_t k = run.first_op;
            for (; k + 4 <= run.last_op; k += 4) {
                v[op[k].index] += addend[op[k].code];
                v[op[k + 1].index] += addend[op[k + 1].code];
                v[op[k + 2].index] += addend[op[k + 2].code];
                v[op[k + 3].index] += addend[op[k + 3].code];
            }
            for (; k < run.last_op; ++k)
                v[op[k].index] += addend[op[k].code];
            continue;
        }
        for (size_t k = run.first_kind; k < run.last_kind; ++k)
            if (int status = call_ac_load_of_kind(kinds_[k].anchor))
                return status;
    }
    ++gReplayedLoads;
    return 0;
}

} // namespace

AcLinearLoadScope::AcLinearLoadScope() : program(new (std::nothrow) LinearProgram), before(gProgram)
{
    if (program)
        gProgram = static_cast<LinearProgram *>(program);
}

AcLinearLoadScope::~AcLinearLoadScope()
{
    if (program)
        gProgram = static_cast<LinearProgram *>(before);
    delete static_cast<LinearProgram *>(program);
}

int ac_device_loads() { return gProgram ? gProgram->load() : call_ac_loads(); }

long ac_replayed_loads() { return gReplayedLoads; }
