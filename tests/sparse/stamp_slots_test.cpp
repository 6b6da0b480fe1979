// Stamps into the compiled values: while a sweep or a Newton loop promises
// that every load follows a clear, the templates add straight into the
// compiled value array and a clear zeroes that array, with no pass over the
// elements. Every factor and solution must stay those of the plain element
// path bit for bit, on complex and on real matrices.
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "sparse/sparse_internal.h"

namespace {

using Complex = std::complex<double>;

// One stamp of a circuit-like load: a template (admittance, transadmittance,
// branch ones or a single element) or an element written through its own
// pointer. Its value at angular frequency w is g + j w c; a real stamp
// writes g alone.
struct Stamp {
    enum Kind { Admittance, Quartet, Ones, Single, Direct } kind;
    int a, b, c, d;
    double g, cap;
    bool real_only;
    ElementTemplate stamp{};
    SparseElement *direct = nullptr;
};

// The same set-up calls on any matrix give the same numbering and elements.
void set_up(SparseMatrix *matrix, Stamp &s)
{
    switch (s.kind) {
    case Stamp::Admittance: ASSERT_EQ(spGetAdmittance(matrix, s.a, s.b, &s.stamp), spOKAY); break;
    case Stamp::Quartet: ASSERT_EQ(spGetQuartet(matrix, s.a, s.b, s.c, s.d, &s.stamp), spOKAY); break;
    case Stamp::Ones: ASSERT_EQ(spGetOnes(matrix, s.a, s.b, s.c, &s.stamp), spOKAY); break;
    case Stamp::Single: ASSERT_EQ(spGetSingle(matrix, s.a, s.b, &s.stamp), spOKAY); break;
    case Stamp::Direct: s.direct = spGetElement(matrix, s.a, s.b); ASSERT_NE(s.direct, nullptr); break;
    }
}

// A real load as a Newton iteration makes it: every conductance scaled by
// the iteration's factor (the devices' slopes at the new solution).
void load_real(const std::vector<Stamp> &stamps, double scale)
{
    for (const Stamp &s : stamps) {
        if (s.kind == Stamp::Ones)
            spLoadTemplate(s.stamp, 1.0);
        else if (s.kind == Stamp::Direct)
            s.direct->Real += s.g * scale;
        else
            spLoadTemplate(s.stamp, s.g * scale);
    }
}

void load(const std::vector<Stamp> &stamps, double w)
{
    for (const Stamp &s : stamps) {
        if (s.kind == Stamp::Ones) {
            spLoadTemplate(s.stamp, 1.0);
        } else if (s.kind == Stamp::Direct) {
            s.direct->Real += s.g;
            s.direct->Imag += w * s.cap;
        } else if (s.real_only) {
            spLoadTemplate(s.stamp, s.g);
        } else {
            spLoadTemplate(s.stamp, s.g, w * s.cap);
        }
    }
}

// A lossy network of `nodes` nodes (every node tied to ground), couplings,
// branch equations with their series impedance, and elements written
// directly, some of them on positions that templates stamp as well, one on
// ground's row.
std::vector<Stamp> network(int nodes, int branches, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> node(0, nodes);
    std::uniform_real_distribution<double> value(0.1, 2.0);
    std::vector<Stamp> stamps;
    auto add = [&](Stamp::Kind kind, int a, int b, int c = 0, int d = 0) {
        stamps.push_back({kind, a, b, c, d, value(generator), value(generator) * 1e-9, false});
    };
    for (int k = 1; k <= nodes; k++)
        add(Stamp::Admittance, k, 0);
    for (int k = 0; k < 3 * nodes; k++) {
        int a = node(generator), b = node(generator);
        if (a != b)
            add(Stamp::Admittance, a, b);
        if (k % 7 == 0)
            stamps.back().real_only = true;
    }
    // The nodes drawn last to first, each in a statement of its own: the
    // arguments of one call are evaluated in an order each compiler chooses.
    for (int k = 0; k < nodes / 3; k++) {
        int d = node(generator), c = node(generator), b = node(generator), a = node(generator);
        add(Stamp::Quartet, a, b, c, d);
    }
    for (int k = 1; k <= branches; k++) {
        int eqn = nodes + k, a = node(generator), b = node(generator);
        add(Stamp::Ones, a, b == a ? 0 : b, eqn);
        add(Stamp::Single, eqn, eqn);
        stamps.back().g = -stamps.back().g;
    }
    for (int k = 0; k < nodes / 5; k++) {
        int a = 1 + node(generator) % nodes;
        add(Stamp::Direct, a, a);
        add(Stamp::Direct, a, 1 + node(generator) % nodes);
    }
    add(Stamp::Direct, 0, 1 + node(generator) % nodes);
    return stamps;
}

// The same network on a matrix that takes its loads into the compiled values
// and on one that factors on the element lists (the reference).
struct SlotsAndPlain {
    SparseMatrix *slots = nullptr, *plain = nullptr;
    std::vector<Stamp> slot_stamps, plain_stamps;
    explicit SlotsAndPlain(const std::vector<Stamp> &stamps, int complex = 1)
        : slot_stamps(stamps), plain_stamps(stamps)
    {
        int status;
        slots = spCreate(0, complex, &status);
        plain = spCreate(0, complex, &status);
        plain->UseCompiledFactor = 0;
        spSetLoadsFollowClears(slots, 1);
        for (size_t k = 0; k < stamps.size(); k++) {
            set_up(slots, slot_stamps[k]);
            set_up(plain, plain_stamps[k]);
        }
    }
    ~SlotsAndPlain()
    {
        spDestroy(slots);
        spDestroy(plain);
    }
    // One point as the AC sweep runs it: clear, load, factor in the kept
    // order; a failed factorisation loads again and orders afresh.
    // Returns the status of the first factorisation of each matrix.
    std::pair<int, int> point(double w)
    {
        int first[2];
        SparseMatrix *matrices[2] = {slots, plain};
        std::vector<Stamp> *lists[2] = {&slot_stamps, &plain_stamps};
        for (int m = 0; m < 2; m++) {
            SparseMatrix *matrix = matrices[m];
            spSetComplex(matrix);
            spClear(matrix);
            load(*lists[m], w);
            first[m] = spFactor(matrix, nullptr);
            if (first[m] == spSINGULAR) {
                spClear(matrix);
                load(*lists[m], w);
                EXPECT_LE(spOrderAndFactor(matrix, nullptr, 0.0, 0.0, 1), spSMALL_PIVOT);
            }
        }
        return {first[0], first[1]};
    }
    // One Newton solve as the DC and transient loops run it on the real
    // matrix: a clear, then per iteration a load, a factorisation (the first
    // `reorderings` through spOrderAndFactor, which keeps the order while
    // its pivots pass, then spFactor), solves with the factors and the solve
    // that clears for the next load. Solutions and statuses must agree at
    // every iteration; returns the statuses of the slot matrix.
    std::vector<int> newton(int iterations, int reorderings, double scale0, unsigned seed)
    {
        std::vector<int> statuses;
        SparseMatrix *matrices[2] = {slots, plain};
        std::vector<Stamp> *lists[2] = {&slot_stamps, &plain_stamps};
        int n = spGetSize(plain, 1);
        std::mt19937 generator(seed);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        for (SparseMatrix *matrix : matrices) {
            spSetReal(matrix);
            spClear(matrix);
        }
        for (int k = 0; k < iterations; k++) {
            double scale = scale0 * (1.0 + 0.37 * k);
            std::vector<double> rhs(n + 1, 0.0), solutions[2][3];
            for (int i = 1; i <= n; i++)
                rhs[i] = value(generator);
            int status[2];
            for (int m = 0; m < 2; m++) {
                SparseMatrix *matrix = matrices[m];
                spSetReal(matrix);
                load_real(*lists[m], scale);
                status[m] = k < reorderings ? spOrderAndFactor(matrix, rhs.data(), 0.0, 0.0, 1)
                                            : spFactor(matrix, rhs.data());
                for (auto &x : solutions[m])
                    x.assign(n + 1, 0.0);
                if (status[m] >= 4) {
                    spClear(matrix);
                    continue;
                }
                spSolve(matrix, rhs.data(), solutions[m][0].data());
                spSolveTransposed(matrix, rhs.data(), solutions[m][1].data());
                std::vector<double> b = rhs;
                spSolveAndClearMatrix(matrix, b.data(), solutions[m][2].data());
            }
            EXPECT_EQ(status[0], status[1]) << "iteration " << k;
            for (int j = 0; j < 3; j++)
                EXPECT_EQ(0, std::memcmp(solutions[0][j].data(), solutions[1][j].data(), (n + 1) * sizeof(double)))
                    << "iteration " << k << ", solve " << j;
            statuses.push_back(status[0]);
        }
        return statuses;
    }
    void expect_same_solutions(unsigned seed)
    {
        int n = spGetSize(plain, 1);
        std::mt19937 generator(seed);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        std::vector<double> rhs(2 * (n + 1), 0.0), a(rhs.size(), 0.0), b(rhs.size(), 0.0);
        for (size_t k = 2; k < rhs.size(); k++)
            rhs[k] = value(generator);
        spSolve(slots, rhs.data(), a.data());
        spSolve(plain, rhs.data(), b.data());
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double)));
        spSolveTransposed(slots, rhs.data(), a.data());
        spSolveTransposed(plain, rhs.data(), b.data());
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double)));
    }
};

// True when no element other than the directly written ones holds a value:
// the templates' stamps went into the compiled values.
bool templates_left_the_elements_alone(SparseMatrix *matrix, const std::vector<Stamp> &stamps)
{
    std::vector<const SparseElement *> direct;
    for (const Stamp &s : stamps)
        if (s.kind == Stamp::Direct)
            direct.push_back(s.direct);
    for (int col = 1; col <= matrix->Size; col++)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
            bool is_direct = false;
            for (const SparseElement *d : direct)
                is_direct = is_direct || d == e;
            if (!is_direct && (e->Real != 0.0 || e->Imag != 0.0))
                return false;
        }
    return true;
}

// A sweep: the first point orders, the second compiles, from the third on
// the loads go into the compiled values. Factors and solutions equal the
// plain path's at every point, and after a load the elements that only
// templates reach are untouched.
TEST(StampSlots, SweepMatchesThePlainPathBitForBit)
{
    for (unsigned seed : {3u, 17u, 40u}) {
        SCOPED_TRACE(seed);
        SlotsAndPlain pair(network(60, 8, seed));
        for (int point = 0; point < 6; point++) {
            double w = 2e6 * (point + 1);
            auto [slots_status, plain_status] = pair.point(w);
            ASSERT_EQ(slots_status, plain_status) << "point " << point;
            pair.expect_same_solutions(seed + point);
        }
        EXPECT_EQ(pair.slots->Slots.Active, 1);
        spSetComplex(pair.slots);
        spClear(pair.slots);
        load(pair.slot_stamps, 1e6);
        EXPECT_EQ(pair.slots->LoadInSlots, 1);
        EXPECT_TRUE(templates_left_the_elements_alone(pair.slots, pair.slot_stamps));
        // Withdrawing the promise moves the load into the elements: they then
        // hold what the plain path's elements hold (ground's trash can is
        // no position: what it holds is never read).
        spClear(pair.plain);
        load(pair.plain_stamps, 1e6);
        spSetLoadsFollowClears(pair.slots, 0);
        EXPECT_EQ(pair.slots->Slots.Active, 0);
        for (size_t k = 0; k < pair.slot_stamps.size(); k++) {
            const ElementTemplate &s = pair.slot_stamps[k].stamp, &p = pair.plain_stamps[k].stamp;
            for (auto [x, y] : {std::pair{s.Plus1, p.Plus1}, {s.Plus2, p.Plus2}, {s.Minus1, p.Minus1},
                                {s.Minus2, p.Minus2}})
                if (x && x != &pair.slots->TrashCanElement) {
                    EXPECT_EQ(x->Real, y->Real);
                    EXPECT_EQ(x->Imag, y->Imag);
                }
        }
    }
}

// What moves the values back to the elements mid-sweep: a product with the
// loaded matrix (read from the elements), a new element (the structure
// changes, the compiled arrays are made again and the templates look their
// positions up anew), and an element handed out for direct writes on a
// position that templates stamp. The sweep goes on bit for bit.
TEST(StampSlots, ValuesFollowEveryChangeOfWhereTheyLive)
{
    SlotsAndPlain pair(network(40, 5, 9));
    for (int point = 0; point < 3; point++)
        pair.point(1e6 * (point + 1));
    ASSERT_EQ(pair.slots->Slots.Active, 1);
    unsigned epoch = pair.slots->Slots.Epoch;

    // A product between load and factorisation, as a budget takes it.
    int n = spGetSize(pair.plain, 1);
    std::vector<double> x(2 * (n + 1)), a(x.size()), b(x.size());
    for (size_t k = 2; k < x.size(); k++)
        x[k] = 0.25 * static_cast<double>(k % 7) - 0.5;
    SparseMatrix *matrices[2] = {pair.slots, pair.plain};
    std::vector<Stamp> *lists[2] = {&pair.slot_stamps, &pair.plain_stamps};
    for (int m = 0; m < 2; m++) {
        spClear(matrices[m]);
        load(*lists[m], 4e6);
    }
    spMultiply(pair.slots, a.data(), x.data());
    spMultiply(pair.plain, b.data(), x.data());
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double)));
    EXPECT_EQ(pair.slots->Slots.Active, 0);
    for (int m = 0; m < 2; m++)
        ASSERT_EQ(spFactor(matrices[m], nullptr), spOKAY);
    pair.expect_same_solutions(1);

    // The product moved the load, not the positions: the templates keep
    // their slots.
    pair.point(5e6);
    EXPECT_EQ(pair.slots->Slots.Active, 1);
    EXPECT_EQ(pair.slots->Slots.Epoch, epoch);

    // A new admittance between nodes that had none: new elements, a new order.
    Stamp extra{Stamp::Admittance, 7, 31, 0, 0, 0.7, 3e-9, false};
    for (std::vector<Stamp> *list : lists)
        list->push_back(extra);
    set_up(pair.slots, pair.slot_stamps.back());
    set_up(pair.plain, pair.plain_stamps.back());
    for (int point = 0; point < 3; point++) {
        pair.point(6e6 + 1e6 * point);
        pair.expect_same_solutions(10 + point);
    }
    EXPECT_EQ(pair.slots->Slots.Active, 1);

    // A template's diagonal handed out for direct writes while the sweep
    // runs: from then on its stamps go to the element as well.
    auto handed_out = [&](int node) {
        for (const Stamp &s : pair.plain_stamps)
            if (s.kind == Stamp::Direct && s.a == node && s.b == node)
                return true;
        return false;
    };
    int node = 1;
    while (handed_out(node))
        node++;
    Stamp direct{Stamp::Direct, node, node, 0, 0, 0.3, 1e-9, false};
    for (std::vector<Stamp> *list : lists)
        list->push_back(direct);
    set_up(pair.slots, pair.slot_stamps.back());
    set_up(pair.plain, pair.plain_stamps.back());
    EXPECT_EQ(pair.slots->Slots.Active, 0);
    for (int point = 0; point < 3; point++) {
        pair.point(9e6 + 1e6 * point);
        pair.expect_same_solutions(20 + point);
    }
    EXPECT_EQ(pair.slots->Slots.Active, 1);
    // The network's first stamps tie node k to ground: the same element.
    EXPECT_EQ(pair.slot_stamps.back().direct, pair.slot_stamps[node - 1].stamp.Plus1);
}

// The templates' positions stay resolved while nothing can move them: the
// slot mode ending and starting again (a Newton solve's promise withdrawn and
// declared anew, as between the steps of a source stepping), a factorisation
// and the solve that clears after it resolve no template again, and the
// numbers stay the plain path's. What does move positions makes every
// template look again: a change of kind (the stride of the values), a
// template's position handed out for direct writes (its stamps go to the
// element from then on) and a new element (the arrays are made again).
TEST(StampSlots, ResolvedSlotsLastUntilAPositionCanMove)
{
    std::vector<Stamp> stamps = network(50, 6, 27);
    for (Stamp &s : stamps)
        s.real_only = true;
    size_t templates = 0;
    for (const Stamp &s : stamps)
        templates += s.kind != Stamp::Direct;
    SlotsAndPlain pair(stamps, 0);
    SparseMatrix *slots = pair.slots;
    pair.newton(3, 1, 1.0, 1);
    ASSERT_EQ(slots->Slots.Active, 1);
    long resolved = slots->TemplatesResolved, taken = slots->SlotLoadsTaken;
    EXPECT_GE(resolved, static_cast<long>(templates));
    unsigned epoch = slots->Slots.Epoch;
    for (int solve = 0; solve < 3; solve++) {
        spSetLoadsFollowClears(slots, 0);
        EXPECT_EQ(slots->Slots.Active, 0);
        spSetLoadsFollowClears(slots, 1);
        for (int status : pair.newton(4, solve == 1 ? 1 : 0, 1.0 + solve, 10 + solve))
            EXPECT_LE(status, spSMALL_PIVOT);
    }
    EXPECT_EQ(slots->TemplatesResolved, resolved);
    EXPECT_EQ(slots->Slots.Epoch, epoch);
    EXPECT_EQ(slots->SlotLoadsTaken, taken + 12);

    // Complex values lie in pairs: every template resolves again, and once
    // more back on the real matrix.
    pair.point(1e6);
    pair.point(2e6);
    pair.expect_same_solutions(3);
    EXPECT_EQ(slots->TemplatesResolved, resolved + static_cast<long>(templates));
    pair.newton(3, 0, 1.0, 20);
    EXPECT_EQ(slots->TemplatesResolved, resolved + 2 * static_cast<long>(templates));
    resolved = slots->TemplatesResolved;

    // The diagonal of a node not yet written directly, the Plus1 of the
    // network's template from that node to ground, handed out for direct
    // writes: the next load resolves again and that template stamps the
    // element.
    int node = 1;
    auto handed_out = [&](int k) {
        for (const Stamp &s : stamps)
            if (s.kind == Stamp::Direct && s.a == k && s.b == k)
                return true;
        return false;
    };
    while (handed_out(node))
        node++;
    ASSERT_GE(pair.slot_stamps[node - 1].stamp.Slot[0], 0);
    Stamp direct{Stamp::Direct, node, node, 0, 0, 0.3, 0.0, true};
    for (std::vector<Stamp> *list : {&pair.slot_stamps, &pair.plain_stamps})
        list->push_back(direct);
    set_up(pair.slots, pair.slot_stamps.back());
    set_up(pair.plain, pair.plain_stamps.back());
    const ElementTemplate &grounded = pair.slot_stamps[node - 1].stamp;
    ASSERT_EQ(pair.slot_stamps.back().direct, grounded.Plus1);
    pair.newton(3, 0, 1.0, 30);
    EXPECT_EQ(grounded.Slot[0], -1);
    EXPECT_EQ(slots->TemplatesResolved, resolved + static_cast<long>(templates));
    resolved = slots->TemplatesResolved;

    // A new node tied to ground (after the network's 50 nodes and 6 branch
    // equations): a new element, ordered afresh and compiled again, so the
    // templates look their positions up in the new arrays.
    Stamp extra{Stamp::Admittance, 57, 0, 0, 0, 0.7, 0.0, true};
    for (std::vector<Stamp> *list : {&pair.slot_stamps, &pair.plain_stamps})
        list->push_back(extra);
    set_up(pair.slots, pair.slot_stamps.back());
    set_up(pair.plain, pair.plain_stamps.back());
    pair.newton(4, 1, 1.0, 40);
    EXPECT_EQ(slots->TemplatesResolved, resolved + static_cast<long>(templates) + 1);
    EXPECT_NE(slots->Slots.Epoch, epoch);
}

// A kept-order factorisation that meets a zero pivot hands the load back to
// the elements; the new load and ordering follow the plain path, and the
// next points stamp into the new compiled arrays. The arrow
// [[5, 1, 1], [1, a, 0], [1, 0, 2]] is ordered with node 1 last (its
// Markowitz product is 4, the others' 1); with a = 0 node 2's pivot is 0
// (nothing updates it), though the matrix is regular: x = (1, 2, 3) gives
// the right-hand side (10, 1, 7).
TEST(StampSlots, ZeroPivotReordersAndTheSlotsFollow)
{
    std::vector<Stamp> stamps;
    for (auto [row, col, value] : {std::tuple{1, 1, 5.0}, {1, 2, 1.0}, {2, 1, 1.0}, {2, 2, 3.0}, {1, 3, 1.0},
                                   {3, 1, 1.0}, {3, 3, 2.0}})
        stamps.push_back({Stamp::Single, row, col, 0, 0, value, 0.0, true});
    SlotsAndPlain pair(stamps);
    for (int point = 0; point < 3; point++)
        ASSERT_EQ(pair.point(1.0).first, spOKAY);
    ASSERT_EQ(pair.slots->Slots.Active, 1);
    unsigned epoch = pair.slots->Slots.Epoch;
    pair.slot_stamps[3].g = pair.plain_stamps[3].g = 0.0;
    auto [slots_status, plain_status] = pair.point(1.0);
    EXPECT_EQ(slots_status, spSINGULAR);
    EXPECT_EQ(plain_status, spSINGULAR);
    pair.expect_same_solutions(2);
    for (int point = 0; point < 3; point++) {
        ASSERT_EQ(pair.point(1.0).first, spOKAY);
        pair.expect_same_solutions(3 + point);
    }
    EXPECT_EQ(pair.slots->Slots.Active, 1);
    EXPECT_NE(pair.slots->Slots.Epoch, epoch);
    std::vector<double> rhs = {0, 0, 10, 0, 1, 0, 7, 0}, x(8, 0.0);
    spSolve(pair.slots, rhs.data(), x.data());
    EXPECT_NEAR(x[2], 1.0, 1e-14);
    EXPECT_NEAR(x[4], 2.0, 1e-14);
    EXPECT_NEAR(x[6], 3.0, 1e-14);
}

// Newton solves on a real matrix: the first solve orders, the next compile
// and from then on every load goes into the compiled values (real values,
// one per position), through the kept-order factorisation as well as
// spFactor. Solutions equal the plain path's at every iteration, the
// templates leave the elements alone, and withdrawing the promise hands a
// pending load back to the elements as the plain path holds it.
TEST(StampSlots, RealNewtonMatchesThePlainPathBitForBit)
{
    for (unsigned seed : {5u, 21u, 38u}) {
        SCOPED_TRACE(seed);
        std::vector<Stamp> stamps = network(70, 9, seed);
        for (Stamp &s : stamps)
            s.real_only = true;
        SlotsAndPlain pair(stamps, 0);
        pair.newton(3, 1, 1.0, seed);
        long taken = pair.slots->SlotLoadsTaken;
        for (int solve = 0; solve < 4; solve++)
            for (int status : pair.newton(4, solve % 2 ? 2 : 0, 1.0 + solve, seed + solve))
                EXPECT_LE(status, spSMALL_PIVOT);
        // Every factorisation after the first compiled one took the slots.
        EXPECT_GE(pair.slots->SlotLoadsTaken, taken + 14);
        EXPECT_EQ(pair.plain->SlotLoadsTaken, 0);
        EXPECT_EQ(pair.slots->Slots.Active, 1);
        EXPECT_EQ(pair.slots->Slots.Complex, 0);

        // A load left in the slots, as a converged iteration leaves it.
        load_real(pair.slot_stamps, 2.5);
        load_real(pair.plain_stamps, 2.5);
        EXPECT_EQ(pair.slots->LoadInSlots, 1);
        EXPECT_TRUE(templates_left_the_elements_alone(pair.slots, pair.slot_stamps));
        spSetLoadsFollowClears(pair.slots, 0);
        for (size_t k = 0; k < pair.slot_stamps.size(); k++) {
            const ElementTemplate &s = pair.slot_stamps[k].stamp, &p = pair.plain_stamps[k].stamp;
            for (auto [x, y] : {std::pair{s.Plus1, p.Plus1}, {s.Plus2, p.Plus2}, {s.Minus1, p.Minus1},
                                {s.Minus2, p.Minus2}})
                if (x && x != &pair.slots->TrashCanElement) {
                    EXPECT_EQ(x->Real, y->Real);
                }
        }
    }
}

// The first solve with a factorisation's factors zeroes the load they came
// from, so that the next clear has nothing to zero; a clear after a point
// without that solve (none, a transposed one only) still zeroes it, and
// further solves with the same factors change nothing. Any stale value left
// in the compiled values would add to the next load and part the slot
// matrix's numbers from the plain path's. The loads alternate between the
// network and the network with every value doubled, on complex and on real
// matrices, the kinds taking turns.
TEST(StampSlots, TheFirstSolveClearsTheLoadForTheNextClear)
{
    enum Solves { None, Once, TransposedOnly, Twice, Count };
    std::vector<Stamp> stamps = network(50, 6, 27);
    SlotsAndPlain pair(stamps, 0);
    SparseMatrix *matrices[2] = {pair.slots, pair.plain};
    std::vector<Stamp> *lists[2] = {&pair.slot_stamps, &pair.plain_stamps};
    int n = spGetSize(pair.plain, 1);
    std::vector<double> rhs(2 * (n + 1), 0.0);
    for (int i = 2; i < 2 * (n + 1); i++)
        rhs[i] = 1.0 / (i + 3);
    for (int point = 0; point < 24; point++) {
        SCOPED_TRACE(point);
        bool complex = point / 6 % 2 == 1;
        Solves solves = static_cast<Solves>(point % Count);
        // The first solve, the transposed one, the second solve.
        std::vector<double> x[2][3];
        for (int m = 0; m < 2; m++) {
            SparseMatrix *matrix = matrices[m];
            complex ? spSetComplex(matrix) : spSetReal(matrix);
            spClear(matrix);
            for (Stamp &s : *lists[m])
                s.g = (point % 2 ? 2.0 : 1.0) * std::abs(s.g) * (s.kind == Stamp::Single ? -1.0 : 1.0);
            complex ? load(*lists[m], 1e6 * (point + 1)) : load_real(*lists[m], 1.0);
            int status = point < 2 ? spOrderAndFactor(matrix, nullptr, 0.0, 0.0, 1) : spFactor(matrix, nullptr);
            ASSERT_LE(status, spSMALL_PIVOT);
            for (auto &solution : x[m])
                solution.assign(rhs.size(), 0.0);
            if (solves == Once || solves == Twice)
                spSolve(matrix, rhs.data(), x[m][0].data());
            if (solves == Twice || solves == TransposedOnly)
                spSolveTransposed(matrix, rhs.data(), x[m][1].data());
            if (solves == Twice)
                spSolve(matrix, rhs.data(), x[m][2].data());
        }
        for (int j = 0; j < 3; j++)
            EXPECT_EQ(0, std::memcmp(x[0][j].data(), x[1][j].data(), rhs.size() * sizeof(double))) << j;
        if (solves == Twice) {
            EXPECT_EQ(0, std::memcmp(x[0][0].data(), x[0][2].data(), rhs.size() * sizeof(double)));
        }
    }
    // The first point orders and compiles, the second factors in the kept
    // order on the arrays; every later load went into the compiled values.
    EXPECT_EQ(pair.slots->SlotLoadsTaken, 22);
}

// A real kept-order factorisation whose pivot fails the threshold test:
// the arrow [[5, 1, 1], [1, a, 0], [1, 0, 2]] orders node 1 last; when a
// drops from 3 to 1e-6 node 2's pivot is far below the 1 under it in its
// column, so spOrderAndFactor orders again from that step, on both paths
// alike, and the next loads go into the slots of the new arrays. With the
// pivot back at 3, x = (1, 2, 3) gives the right-hand side (10, 7, 7).
TEST(StampSlots, RealPivotFailingTheThresholdReorders)
{
    std::vector<Stamp> stamps;
    for (auto [row, col, value] : {std::tuple{1, 1, 5.0}, {1, 2, 1.0}, {2, 1, 1.0}, {2, 2, 3.0}, {1, 3, 1.0},
                                   {3, 1, 1.0}, {3, 3, 2.0}})
        stamps.push_back({Stamp::Single, row, col, 0, 0, value, 0.0, true});
    SlotsAndPlain pair(stamps, 0);
    pair.newton(4, 4, 1.0, 1);
    long taken = pair.slots->SlotLoadsTaken;
    ASSERT_GE(taken, 2);
    ASSERT_EQ(pair.slots->Slots.Active, 1);
    unsigned epoch = pair.slots->Slots.Epoch;
    pair.slot_stamps[3].g = pair.plain_stamps[3].g = 1e-6;
    for (int status : pair.newton(3, 3, 1.0, 2))
        EXPECT_EQ(status, spOKAY);
    EXPECT_NE(pair.slots->Slots.Epoch, epoch);
    pair.slot_stamps[3].g = pair.plain_stamps[3].g = 3.0;
    pair.newton(4, 1, 1.0, 3);
    EXPECT_GT(pair.slots->SlotLoadsTaken, taken + 2);
    SparseMatrix *matrix = pair.slots;
    spClear(matrix);
    load_real(pair.slot_stamps, 1.0);
    ASSERT_EQ(spFactor(matrix, nullptr), spOKAY);
    std::vector<double> rhs = {0, 10, 7, 7}, x(4, 0.0);
    spSolve(matrix, rhs.data(), x.data());
    EXPECT_NEAR(x[1], 1.0, 1e-14);
    EXPECT_NEAR(x[2], 2.0, 1e-14);
    EXPECT_NEAR(x[3], 3.0, 1e-14);
}

// One matrix serving a DC solve, an AC sweep and a DC solve again (a swept
// analysis does so): every change of kind hands the slots' load over in its
// own layout, a complex stamp into the real matrix keeps its imaginary part
// in the elements as the plain path does, and the numbers stay the plain
// path's throughout.
TEST(StampSlots, ChangesOfKindKeepThePlainPathsNumbers)
{
    std::vector<Stamp> stamps = network(30, 4, 12);
    SlotsAndPlain pair(stamps, 0);
    pair.newton(4, 1, 1.0, 1);
    for (int point = 0; point < 3; point++) {
        pair.point(1e6 * (point + 1));
        pair.expect_same_solutions(point);
    }
    EXPECT_EQ(pair.slots->Slots.Complex, 1);
    pair.newton(4, 1, 2.0, 4);
    EXPECT_EQ(pair.slots->Slots.Complex, 0);
    EXPECT_EQ(pair.slots->Slots.Active, 1);
    // A complex stamp while the real matrix takes its load in the slots.
    SparseMatrix *matrices[2] = {pair.slots, pair.plain};
    std::vector<Stamp> *lists[2] = {&pair.slot_stamps, &pair.plain_stamps};
    int n = spGetSize(pair.plain, 1);
    std::vector<double> rhs(n + 1), x[2];
    for (int i = 1; i <= n; i++)
        rhs[i] = 1.0 / i;
    for (int m = 0; m < 2; m++) {
        spClear(matrices[m]);
        load(*lists[m], 3e6);
        ASSERT_EQ(spFactor(matrices[m], nullptr), spOKAY);
        x[m].assign(n + 1, 0.0);
        spSolve(matrices[m], rhs.data(), x[m].data());
    }
    EXPECT_EQ(0, std::memcmp(x[0].data(), x[1].data(), (n + 1) * sizeof(double)));
    pair.newton(3, 0, 1.5, 6);
}

} // namespace
