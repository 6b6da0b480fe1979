// Fill-in records freed once the compiled arrays hold the structure. A large
// ordering makes several fill-ins per circuit element, and the compiled
// refactorisation and solves never read their records, so a matrix whose
// fill-ins nobody outside the package holds lets them go after the compile
// and makes them again only for a reader of the whole lists: a reordering
// after a failed pivot, the plain factor, a lookup of a fill-in position, a
// dump, a product, a strip. Each must see exactly the lists, order and values
// of a matrix that kept its fill-ins (the oracle here: FreeFillinsFrom = 0).
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "sparse/sparse_internal.h"
#include "sparse_test_support.h"

namespace {

using Complex = std::complex<double>;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Two matrices stamped, loaded and ordered alike: `freed` may free its
// fill-ins, `kept` never does. Both refactor on the compiled arrays.
struct FreedAndKept {
    SparseMatrix *freed = nullptr, *kept = nullptr;
    std::vector<SparseElement *> freed_elements, kept_elements;
    DenseMatrix dense;
    bool complex;

    FreedAndKept(const DenseMatrix &d, bool c) : dense(d), complex(c)
    {
        int status;
        freed = spCreate(d.n, c, &status);
        kept = spCreate(d.n, c, &status);
        kept->FreeFillinsFrom = 0;
        freed_elements = stamp_structure(freed, dense);
        kept_elements = stamp_structure(kept, dense);
        reload();
        EXPECT_LE(order(), 2);
    }
    ~FreedAndKept()
    {
        spDestroy(freed);
        spDestroy(kept);
    }
    FreedAndKept(const FreedAndKept &) = delete;
    FreedAndKept &operator=(const FreedAndKept &) = delete;

    void reload()
    {
        spClear(freed);
        spClear(kept);
        load_values(freed_elements, dense);
        load_values(kept_elements, dense);
    }
    // spOrderAndFactor on both, which must agree on the status.
    int order(double threshold = 1e-3)
    {
        int status = spOrderAndFactor(freed, nullptr, threshold, 0, 1);
        EXPECT_EQ(status, spOrderAndFactor(kept, nullptr, threshold, 0, 1));
        return status;
    }
    // The next Newton iteration on new values: the compile frees the fill-ins.
    void iterate(unsigned seed)
    {
        revalue(dense, complex, seed);
        reload();
        ASSERT_EQ(order(), 0);
    }
};

// The circuit's own elements in the lists of a matrix whose fill-ins are freed.
int elements_in_columns(const SparseMatrix *matrix)
{
    int count = 0;
    for (int col = 1; col <= matrix->Size; col++)
        for (const SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
            count++;
    return count;
}

// Every list of both matrices holds the same positions in the same order with
// the same values and fields, and the diagonals and numbering agree.
void expect_same_lists(const SparseMatrix *a, const SparseMatrix *b)
{
    ASSERT_EQ(a->Size, b->Size);
    EXPECT_EQ(a->FillinCount, b->FillinCount);
    EXPECT_EQ(a->ElementCount, b->ElementCount);
    auto same = [](const SparseElement *x, const SparseElement *y) {
        return x->Row == y->Row && x->Col == y->Col && bits(x->Real) == bits(y->Real) &&
               bits(x->Imag) == bits(y->Imag) && x->ConversionMatrix == y->ConversionMatrix &&
               x->Bandwidth == y->Bandwidth && x->FrameNumber == y->FrameNumber;
    };
    for (int k = 1; k <= a->Size; k++) {
        const SparseElement *x = a->ColHeads[k], *y = b->ColHeads[k];
        for (; x && y; x = x->ColNext, y = y->ColNext)
            ASSERT_TRUE(same(x, y)) << "column " << k << " row " << x->Row << " / " << y->Row;
        EXPECT_TRUE(!x && !y) << "column " << k << " lengths differ";
        x = a->RowHeads[k], y = b->RowHeads[k];
        for (; x && y; x = x->RowNext, y = y->RowNext)
            ASSERT_TRUE(same(x, y)) << "row " << k << " column " << x->Col << " / " << y->Col;
        EXPECT_TRUE(!x && !y) << "row " << k << " lengths differ";
        // A strip takes fill-in diagonals away.
        ASSERT_EQ(!a->DiagElems[k], !b->DiagElems[k]);
        if (a->DiagElems[k]) {
            EXPECT_TRUE(same(a->DiagElems[k], b->DiagElems[k]));
        }
        EXPECT_EQ(a->IntToExtRow[k], b->IntToExtRow[k]);
        EXPECT_EQ(a->IntToExtCol[k], b->IntToExtCol[k]);
    }
}

std::vector<double> packed_rhs(int n, bool complex, unsigned seed)
{
    std::vector<double> rhs((complex ? 2 : 1) * (n + 1), 0.0);
    for (size_t i = complex ? 2 : 1; i < rhs.size(); i++)
        rhs[i] = std::sin(0.37 * static_cast<double>(i) + seed);
    return rhs;
}

std::vector<double> solve(SparseMatrix *matrix, const std::vector<double> &rhs)
{
    std::vector<double> x(rhs.size(), 0.0);
    std::vector<double> b = rhs;
    spSolve(matrix, b.data(), x.data());
    return x;
}

void expect_same_solution(SparseMatrix *a, SparseMatrix *b, unsigned seed)
{
    auto rhs = packed_rhs(a->Size, a->IsComplex, seed);
    auto x = solve(a, rhs), y = solve(b, rhs);
    EXPECT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(double)));
}

// A circuit-like pattern that fills in well: a grid with every fifth node
// tied to a far one, some diagonals weak.
DenseMatrix filling_matrix(bool complex) { return random_sparse(70, 0.05, complex, 41); }

// After the compile the records are gone: the lists hold the circuit's own
// elements, the fill-in runs are all freed, and the compiled path factors and
// solves as the matrix that kept them. A reordering made to happen by a small
// pivot brings them back first and then orders, fills and factors exactly as
// the kept matrix does; the next iteration frees them again.
TEST(FreedFillins, GoneAfterTheCompileAndBackForAReordering)
{
    for (bool complex : {false, true}) {
        SCOPED_TRACE(complex ? "complex" : "real");
        FreedAndKept pair(filling_matrix(complex), complex);
        SparseMatrix *freed = pair.freed, *kept = pair.kept;
        ASSERT_GT(spFillinCount(freed), 50);
        pair.iterate(3);
        EXPECT_EQ(freed->FillinsDetached, 1);
        EXPECT_EQ(kept->FillinsDetached, 0);
        EXPECT_EQ(freed->FirstFillinBlock, nullptr);
        EXPECT_EQ(elements_in_columns(freed), spElementCount(freed) - spFillinCount(freed));
        EXPECT_EQ(spFillinCount(freed), spFillinCount(kept));
        expect_same_solution(freed, kept, 1);
        pair.iterate(4);
        EXPECT_EQ(freed->FillinsDetached, 1);
        expect_same_solution(freed, kept, 2);

        // A pivot that fails the relative test: with threshold 1 almost every
        // kept pivot has a larger entry below it.
        revalue(pair.dense, complex, 5);
        pair.reload();
        ASSERT_LE(pair.order(1.0), 2);
        EXPECT_EQ(freed->FillinsDetached, 0);
        EXPECT_NE(freed->FactorsInElements, 0) << "the threshold did not send the matrix to the ordering";
        expect_same_lists(freed, kept);
        expect_same_solution(freed, kept, 3);

        // Freed again at the next compile, and the new order serves.
        pair.iterate(6);
        EXPECT_EQ(freed->FillinsDetached, 1);
        expect_same_solution(freed, kept, 4);
    }
}

// The lists the free leaves are the kept matrix's lists with its fill-ins
// taken out: every column and row holds the same circuit elements (the
// handles stamped alike in both) in the same order, and a diagonal that is a
// fill-in is gone.
TEST(FreedFillins, ListsHoldTheCircuitElementsInTheirOrder)
{
    for (bool complex : {false, true}) {
        SCOPED_TRACE(complex ? "complex" : "real");
        FreedAndKept pair(filling_matrix(complex), complex);
        pair.iterate(3);
        ASSERT_EQ(pair.freed->FillinsDetached, 1);
        std::unordered_map<const SparseElement *, size_t> freed_index, kept_index;
        for (size_t i = 0; i < pair.freed_elements.size(); i++)
            if (pair.freed_elements[i]) {
                freed_index[pair.freed_elements[i]] = i;
                kept_index[pair.kept_elements[i]] = i;
            }
        // The stamp handles of a list, fill-ins (no handle) left out.
        auto handles = [](const SparseElement *e, SparseElement *SparseElement::*next,
                          const std::unordered_map<const SparseElement *, size_t> &index, bool *fillin_seen) {
            std::vector<size_t> out;
            for (; e; e = e->*next) {
                auto found = index.find(e);
                if (found == index.end())
                    *fillin_seen = true;
                else
                    out.push_back(found->second);
            }
            return out;
        };
        int fillin_diagonals = 0;
        for (int k = 1; k <= pair.freed->Size; k++) {
            bool kept_fillin = false, freed_fillin = false;
            EXPECT_EQ(handles(pair.freed->ColHeads[k], &SparseElement::ColNext, freed_index, &freed_fillin),
                      handles(pair.kept->ColHeads[k], &SparseElement::ColNext, kept_index, &kept_fillin))
                << "column " << k;
            EXPECT_EQ(handles(pair.freed->RowHeads[k], &SparseElement::RowNext, freed_index, &freed_fillin),
                      handles(pair.kept->RowHeads[k], &SparseElement::RowNext, kept_index, &kept_fillin))
                << "row " << k;
            EXPECT_FALSE(freed_fillin) << "line " << k;
            bool diagonal_is_fillin = kept_index.find(pair.kept->DiagElems[k]) == kept_index.end();
            fillin_diagonals += diagonal_is_fillin;
            if (diagonal_is_fillin)
                EXPECT_EQ(pair.freed->DiagElems[k], nullptr) << "diagonal " << k;
            else
                EXPECT_EQ(freed_index.at(pair.freed->DiagElems[k]), kept_index.at(pair.kept->DiagElems[k]))
                    << "diagonal " << k;
            EXPECT_EQ(pair.freed->ColHint[k], nullptr);
        }
        EXPECT_EQ(elements_in_columns(pair.freed), spElementCount(pair.freed) - spFillinCount(pair.freed));
        expect_same_solution(pair.freed, pair.kept, 8);
        EXPECT_GT(fillin_diagonals, 0) << "no pivot of the fixture is a fill-in";
    }
}

// Every reader of the whole lists sees them as the kept matrix has them, and
// leaves both matrices alike for the iterations after it.
TEST(FreedFillins, EveryReaderOfTheListsSeesThemWhole)
{
    struct Reader {
        const char *name;
        // The matrix, its element handles and the loaded values; what the
        // reader gives back goes to `out`.
        std::function<void(SparseMatrix *, const std::vector<SparseElement *> &, const DenseMatrix &,
                           std::string *)>
            read;
    };
    using Elements = const std::vector<SparseElement *> &;
    using Dense = const DenseMatrix &;
    auto dump = [](SparseMatrix *m, std::string *out, int data) {
        std::remove("freed_fillins_dump.txt");
        ASSERT_EQ(spFileMatrix(m, "freed_fillins_dump.txt", "m", 1, data, 1), 1);
        ASSERT_EQ(spFileStats(m, "freed_fillins_dump.txt", "m"), 1);
        *out = ReadFile("freed_fillins_dump.txt");
        std::remove("freed_fillins_dump.txt");
    };
    const Reader readers[] = {
        {"factors to the elements", [](SparseMatrix *m, Elements, Dense, std::string *) { spcFactorsToElements(m); }},
        {"pattern and statistics dump", [&](SparseMatrix *m, Elements, Dense, std::string *out) { dump(m, out, 0); }},
        {"values dump", [&](SparseMatrix *m, Elements, Dense, std::string *out) { dump(m, out, 1); }},
        {"norm and condition",
         [](SparseMatrix *m, Elements, Dense, std::string *out) {
             int error = 0;
             double norm = spNorm(m);
             double condition = spCondition(m, norm, &error);
             char text[80];
             std::snprintf(text, sizeof text, "%a %a %d", norm, condition, error);
             *out = text;
         }},
        {"product after a load",
         [](SparseMatrix *m, Elements elements, Dense dense, std::string *out) {
             spClear(m);
             load_values(elements, dense);
             auto input = packed_rhs(m->Size, m->IsComplex, 8);
             std::vector<double> result(input.size(), 0.0);
             spMultiply(m, result.data(), input.data());
             out->assign(reinterpret_cast<const char *>(result.data()), result.size() * sizeof(double));
         }},
        {"lookup of every position",
         [](SparseMatrix *m, Elements, Dense, std::string *out) {
             // Fill-in positions among them: handed out, they stay records.
             for (int i = 1; i <= m->Size; i++)
                 for (int j = 1; j <= m->Size; j++)
                     if (spGetElement(m, i, j) == nullptr)
                         *out += "missing ";
         }},
        {"index frame",
         [](SparseMatrix *m, Elements, Dense, std::string *out) {
             ASSERT_EQ(spiCreateIntFrame(m), spOKAY);
             *out = std::to_string(spiGetFrameMatVecLen(m));
         }},
        {"plain factor",
         [](SparseMatrix *m, Elements elements, Dense dense, std::string *out) {
             m->UseCompiledFactor = 0;
             spClear(m);
             load_values(elements, dense);
             *out = std::to_string(spFactor(m));
         }},
        {"conjugate", [](SparseMatrix *m, Elements, Dense, std::string *) { spConjugate(m); }},
        {"complex load of a real matrix",
         [](SparseMatrix *m, Elements elements, Dense dense, std::string *out) {
             // The compiled complex refactorisation needs no fill-in records;
             // the factors taken into the elements do.
             spSetComplex(m);
             spClear(m);
             load_values(elements, dense);
             for (SparseElement *e : elements)
                 if (e)
                     e->Imag += 0.25 * e->Real;
             *out = std::to_string(spFactor(m));
             EXPECT_EQ(m->FillinsDetached, m->FreeFillinsFrom > 0 ? 1 : 0);
             spcFactorsToElements(m);
         }},
        {"strip", [](SparseMatrix *m, Elements, Dense, std::string *) { spStripFills(m); }},
        {"row and column deleted", [](SparseMatrix *m, Elements, Dense, std::string *) { spDeleteRowAndCol(m, 7, 7); }},
    };
    for (bool complex : {false, true})
        for (const Reader &reader : readers) {
            SCOPED_TRACE(std::string(reader.name) + (complex ? ", complex" : ", real"));
            FreedAndKept pair(filling_matrix(complex), complex);
            pair.iterate(3);
            ASSERT_EQ(pair.freed->FillinsDetached, 1);
            std::string from_freed, from_kept;
            reader.read(pair.freed, pair.freed_elements, pair.dense, &from_freed);
            reader.read(pair.kept, pair.kept_elements, pair.dense, &from_kept);
            EXPECT_EQ(from_freed, from_kept);
            EXPECT_EQ(pair.freed->FillinsDetached, 0);
            expect_same_lists(pair.freed, pair.kept);
            // Both go on alike: a new load, the kept order or a new one.
            if (pair.kept->Size == pair.dense.n) {
                revalue(pair.dense, complex, 9);
                pair.reload();
                ASSERT_LE(pair.order(), 2);
                expect_same_solution(pair.freed, pair.kept, 5);
                spcFactorsToElements(pair.freed);
                spcFactorsToElements(pair.kept);
                expect_same_lists(pair.freed, pair.kept);
            }
        }
}

// A row with at least three elements (the filling matrix has many).
int long_row(const SparseMatrix *matrix)
{
    for (int i = 1; i <= matrix->Size; i++) {
        const SparseElement *e = matrix->RowHeads[i];
        if (e && e->RowNext && e->RowNext->RowNext)
            return i;
    }
    ADD_FAILURE() << "no row of three elements";
    return 1;
}

// The records stay where a fill-in is not blank or may be held outside the
// package, below the matrix's own bound, and where the row lists are not the
// rows as the columns give them.
TEST(FreedFillins, KeptWhereTheyMayBeHeldOrHoldAValue)
{
    struct Case {
        const char *name;
        std::function<void(FreedAndKept &)> before_compile;
        int detached;
    };
    const Case cases[] = {
        {"blank and free", [](FreedAndKept &) {}, 1},
        {"a fill-in position handed out",
         [](FreedAndKept &p) {
             for (int k = 1; k <= p.freed->Size; k++)
                 for (SparseElement *e = p.freed->ColHeads[k]; e; e = e->ColNext)
                     if (p.dense.at(p.freed->IntToExtRow[e->Row], p.freed->IntToExtCol[k]) == 0.0) {
                         spGetElement(p.freed, p.freed->IntToExtRow[e->Row], p.freed->IntToExtCol[k]);
                         return;
                     }
         },
         0},
        {"fewer fill-ins than the bound", [](FreedAndKept &p) { p.freed->FreeFillinsFrom = p.freed->FillinCount + 1; },
         0},
        {"bound at the count", [](FreedAndKept &p) { p.freed->FreeFillinsFrom = p.freed->FillinCount; }, 1},
        // Rows linked again from the columns would not give back these lists:
        // the first two elements of a row in the wrong order, a row's last
        // element left out of its list, the last elements of two rows traded.
        {"a row out of column order",
         [](FreedAndKept &p) {
             SparseElement *first = p.freed->RowHeads[long_row(p.freed)], *second = first->RowNext;
             first->RowNext = second->RowNext;
             second->RowNext = first;
             p.freed->RowHeads[long_row(p.freed)] = second;
         },
         0},
        {"a row cut short",
         [](FreedAndKept &p) {
             SparseElement *e = p.freed->RowHeads[long_row(p.freed)];
             while (e->RowNext->RowNext)
                 e = e->RowNext;
             e->RowNext = nullptr;
         },
         0},
        {"two rows' ends traded",
         [](FreedAndKept &p) {
             int a = long_row(p.freed), b = a;
             while (b == a || !p.freed->RowHeads[b] || !p.freed->RowHeads[b]->RowNext)
                 b = b % p.freed->Size + 1;
             SparseElement *x = p.freed->RowHeads[a], *y = p.freed->RowHeads[b];
             while (x->RowNext->RowNext)
                 x = x->RowNext;
             while (y->RowNext->RowNext)
                 y = y->RowNext;
             std::swap(x->RowNext, y->RowNext);
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreedAndKept pair(filling_matrix(false), false);
        c.before_compile(pair);
        pair.iterate(3);
        EXPECT_EQ(pair.freed->FillinsDetached, c.detached);
        expect_same_solution(pair.freed, pair.kept, 6);
    }
    // A fill-in holding a value when the compile comes (spFactor straight
    // after the ordering reads the factors left in the elements as its load).
    FreedAndKept pair(filling_matrix(false), false);
    ASSERT_EQ(spFactor(pair.freed), spFactor(pair.kept));
    EXPECT_EQ(pair.freed->FillinsDetached, 0);
    expect_same_solution(pair.freed, pair.kept, 7);
}

// The loop of a Newton iteration with its promise that every load follows a
// clear: the loads go to the compiled values through the templates while the
// fill-ins are freed, and a clear, a solve-and-clear and the end of the
// promise leave them freed.
TEST(FreedFillins, NewtonLoopWithStampSlotsKeepsThemFreed)
{
    const int side = 12, n = side * side;
    auto build = [&](SparseMatrix *matrix, std::vector<ElementTemplate> *stamps) {
        for (int i = 1; i <= n; i++) {
            ElementTemplate t{};
            ASSERT_EQ(spGetAdmittance(matrix, i, 0, &t), spOKAY);
            stamps->push_back(t);
            for (int j : {i + 1, i + side})
                if ((j == i + 1 && i % side != 0 && j <= n) || (j == i + side && j <= n)) {
                    ASSERT_EQ(spGetAdmittance(matrix, i, j, &t), spOKAY);
                    stamps->push_back(t);
                }
        }
    };
    int status;
    SparseMatrix *freed = spCreate(n, 0, &status), *kept = spCreate(n, 0, &status);
    kept->FreeFillinsFrom = 0;
    std::vector<ElementTemplate> freed_stamps, kept_stamps;
    build(freed, &freed_stamps);
    build(kept, &kept_stamps);
    {
        SpLoadsFollowClears a(freed), b(kept);
        for (int iteration = 0; iteration < 5; iteration++) {
            for (SparseMatrix *m : {freed, kept}) {
                spClear(m);
                auto &stamps = m == freed ? freed_stamps : kept_stamps;
                for (size_t k = 0; k < stamps.size(); k++)
                    spLoadTemplate(stamps[k], 1.0 + 0.01 * static_cast<double>((k * 7 + iteration) % 13));
                ASSERT_EQ(spOrderAndFactor(m, nullptr, 1e-3, 0, 1), 0);
            }
            EXPECT_EQ(freed->FillinsDetached, iteration > 0 ? 1 : 0);
            auto rhs = packed_rhs(n, false, iteration);
            std::vector<double> x(rhs.size()), y(rhs.size()), b1 = rhs, b2 = rhs;
            spSolveAndClearMatrix(freed, b1.data(), x.data());
            spSolveAndClearMatrix(kept, b2.data(), y.data());
            EXPECT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(double)));
        }
        EXPECT_GT(freed->SlotLoadsTaken, 0);
    }
    EXPECT_EQ(freed->FillinsDetached, 1);
    spDestroy(freed);
    spDestroy(kept);
}

} // namespace
