// The dataset functions read and write a leaf's cells as one span where a
// memory store holds the leaf, and a window of points at a time through the
// store's windows otherwise (a dataset file's store). The same values in both stores
// give the same bits, and the numbers their closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <string>
#include <vector>

#include "../datasetint/local_dataset.h"
#include "../scratch_dir.h"
#include "genfun/leaf_cells.h"
#include "genfun/operators.h"
#include "ksl/element_kernels.h"
#include "word_scripts.h"

namespace {
constexpr int kOuter = 3, kInner = 300;

double a_re(int p, int i) { return std::cos(0.05 * i + p); }
double a_im(int p, int i) { return std::sin(0.13 * i) * (p + 1); }
// Steps of 71 degrees wrapped into (-180, 180]: unwrap(r) is 71 i - 180 + 10 p.
double r_of(int p, int i)
{
    double x = std::fmod(71.0 * i + 10.0 * p, 360.0) - 180.0;
    return x;
}

// sw: p = 0, 1, 2 outside, freq = 0 .. kInner - 1 inside; a Complex, r Real.
ZVvar *swept(ZVdataManager *manager, const char *name = "sw")
{
    ZVvar *v = make_variable(manager, name, {{"p", ZV_REAL}, {"freq", ZV_REAL}}, {{"a", ZV_COMPLEX}, {"r", ZV_REAL}});
    for (int p = 0; v && p < kOuter; ++p) {
        ZVdataNode *leaf = outer_point(v->top_node, p, p);
        for (int i = 0; leaf && i < kInner; ++i)
            write_point(leaf, i, i, [&](ZVdataElement *b) {
                set_complex(b[0], a_re(p, i), a_im(p, i));
                set_real(b[1], r_of(p, i));
            });
    }
    return v;
}

const std::vector<std::string> kEquations = {
    "e1 = mean(mag(a))", "e2 = max(dB(a * a + a))", "e3 = unwrap(r)", "e4 = fft(a)",   "e5 = fft(r)",
    "e6 = cum_sum(r)",   "e7 = min_index(r)",      "e8 = a * r + a", "e9 = phase(a)", "e10 = sum(a)",
    // The operators' operand orders, one-point operands, a zero divisor and
    // the powers.
    "e11 = 2 - r",       "e12 = r / (r - r)",      "e13 = -a",       "e14 = r ** 2",  "e15 = a ./ r",
    "e16 = 3 / a",
    // The comparisons and logical operators: a Complex operand by its
    // modulus, a constant on either side, a missing value, not.
    "e17 = a > 0.5",     "e18 = 0.5 < r",          "e19 = r >= -r",  "e20 = !(r > 0)", "e21 = a == a",
    "e22 = r != 2 - r",  "e23 = (r > 0) && (a > 0.5)", "e24 = (r > 0) || (a > 0.9)", "e25 = r / (r - r) > 0",
    "e26 = 0.5 >= a",    "e27 = r <= 1",
};

class LeafRuns : public WordScripts {
  protected:
    std::vector<WordResult> run_in(ZVdataManager *store)
    {
        variables = {[store](ZVdataManager *memory) { return swept(store ? store : memory); }};
        evaluate(kEquations);
        return results;
    }
};

bool same_bits(const std::vector<double> &x, const std::vector<double> &y)
{
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
}

TEST_F(LeafRuns, FileStoreGivesTheBitsOfTheMemoryStoreAndTheClosedForms)
{
    std::vector<WordResult> memory = run_in(nullptr);
    std::string dir = make_scratch_dir("leafruns");
    ASSERT_FALSE(dir.empty());
    ZVvmLocalParams params{};
    std::string path = dir + "/sw.ds";
    params.path = path.c_str();
    params.block_size = 8192;
    params.create = 1;
    ZVdataManager *file = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
    ASSERT_NE(file, nullptr);
    std::vector<WordResult> stored = run_in(file);
    // The memory store hands out a leaf as one span, the file store does not.
    for (ZVdataManager *m : {aexpr_dm(), file}) {
        ZVvar *v = swept(m, "layout");
        ASSERT_NE(v, nullptr);
        ZVdataNode *leaf = ZVdataNode_get_subnode(v->top_node, 1, 0);
        EXPECT_EQ(LeafCells(leaf, kInner, 0).contiguous(), m != file);
        ZVvar_delete(v);
    }
    ZVdataManager_delete(file);
    std::filesystem::remove_all(dir);
    // Operands in the interpreter's own store: results share their input's
    // independent runs instead of copying them, with the same bits.
    std::vector<WordResult> shared = run_in(aexpr_dm());
    ASSERT_EQ(shared.size(), kEquations.size()) << output;
    for (size_t k = 0; k < kEquations.size(); ++k) {
        ASSERT_TRUE(shared[k].present) << kEquations[k] << "\n" << output;
        EXPECT_TRUE(same_bits(memory[k].re, shared[k].re)) << kEquations[k];
        EXPECT_TRUE(same_bits(memory[k].im, shared[k].im)) << kEquations[k];
        EXPECT_TRUE(same_bits(memory[k].inner, shared[k].inner)) << kEquations[k];
        EXPECT_TRUE(same_bits(memory[k].outer, shared[k].outer)) << kEquations[k];
    }

    ASSERT_EQ(memory.size(), kEquations.size()) << output;
    ASSERT_EQ(stored.size(), kEquations.size()) << output;
    for (size_t k = 0; k < kEquations.size(); ++k) {
        ASSERT_TRUE(memory[k].present && stored[k].present) << kEquations[k] << "\n" << output;
        EXPECT_EQ(memory[k].type, stored[k].type) << kEquations[k];
        EXPECT_TRUE(same_bits(memory[k].re, stored[k].re)) << kEquations[k];
        EXPECT_TRUE(same_bits(memory[k].im, stored[k].im)) << kEquations[k];
        EXPECT_TRUE(same_bits(memory[k].inner, stored[k].inner)) << kEquations[k];
    }

    // mean |a| over each inner sweep; the largest |a^2 + a| in dB; r
    // unwrapped; bin 3 of the transforms against the direct sum; the
    // running sum of r; the index of the least r; a r + a; the sum of a.
    for (int p = 0; p < kOuter; ++p) {
        double mean = 0, largest = 0, least = 1e300, sum_re = 0, sum_im = 0;
        int least_index = 0;
        double bin_re = 0, bin_im = 0, rbin_re = 0, rbin_im = 0;
        for (int i = 0; i < kInner; ++i) {
            double x = a_re(p, i), y = a_im(p, i);
            mean += std::hypot(x, y) / kInner;
            largest = std::max(largest, std::hypot(x * x - y * y + x, 2 * x * y + y));
            if (r_of(p, i) < least) {
                least = r_of(p, i);
                least_index = i;
            }
            sum_re += x;
            sum_im += y;
            double w = -2 * M_PI * 3 * i / kInner;
            bin_re += x * std::cos(w) - y * std::sin(w);
            bin_im += x * std::sin(w) + y * std::cos(w);
            rbin_re += r_of(p, i) * std::cos(w);
            rbin_im += r_of(p, i) * std::sin(w);
        }
        EXPECT_NEAR(memory[0].re[(size_t)p], mean, 1e-12);
        EXPECT_NEAR(memory[1].re[(size_t)p], 20 * std::log10(largest), 1e-10);
        EXPECT_EQ(memory[6].re[(size_t)p], least_index);
        EXPECT_NEAR(memory[9].re[(size_t)p], sum_re, 1e-10);
        EXPECT_NEAR(memory[9].im[(size_t)p], sum_im, 1e-10);
        size_t complex_bin = (size_t)p * kInner + 3, real_bin = (size_t)p * (kInner / 2 + 1) + 3;
        EXPECT_NEAR(memory[3].re[complex_bin], bin_re, 1e-9);
        EXPECT_NEAR(memory[3].im[complex_bin], bin_im, 1e-9);
        EXPECT_NEAR(memory[4].re[real_bin], rbin_re, 1e-8);
        EXPECT_NEAR(memory[4].im[real_bin], rbin_im, 1e-8);
        double running = 0;
        for (int i = 0; i < kInner; ++i) {
            size_t at = (size_t)p * kInner + (size_t)i;
            running += r_of(p, i);
            EXPECT_NEAR(memory[2].re[at], 71.0 * i - 180.0 + 10.0 * p, 1e-9) << "unwrap " << p << " " << i;
            EXPECT_NEAR(memory[5].re[at], running, 1e-8);
            EXPECT_NEAR(memory[7].re[at], a_re(p, i) * r_of(p, i) + a_re(p, i), 1e-12);
            EXPECT_NEAR(memory[7].im[at], a_im(p, i) * r_of(p, i) + a_im(p, i), 1e-12);
            EXPECT_NEAR(memory[8].re[at], std::atan2(a_im(p, i), a_re(p, i)) * 180 / M_PI, 1e-10);
            EXPECT_EQ(memory[10].re[at], 2 - r_of(p, i));
            EXPECT_TRUE(std::isnan(memory[11].re[at])) << "a zero divisor leaves no value";
            EXPECT_EQ(memory[12].re[at], -a_re(p, i));
            EXPECT_EQ(memory[12].im[at], -a_im(p, i));
            EXPECT_NEAR(memory[13].re[at], r_of(p, i) * r_of(p, i), 1e-9);
            double m2 = a_re(p, i) * a_re(p, i) + a_im(p, i) * a_im(p, i);
            EXPECT_NEAR(memory[15].re[at], 3 * a_re(p, i) / m2, 1e-9 * std::max(1.0, 3 / std::sqrt(m2)));
            double r = r_of(p, i), mag = std::sqrt(m2);
            std::vector<std::pair<double, bool>> truths = {
                {memory[16].re[at], mag > 0.5}, {memory[17].re[at], r > 0.5},
                {memory[18].re[at], r >= -r},   {memory[19].re[at], !(r > 0)},
                {memory[20].re[at], true},      {memory[21].re[at], r != 2 - r},
                {memory[22].re[at], r > 0 && mag > 0.5}, {memory[23].re[at], r > 0 || mag > 0.9},
                {memory[25].re[at], 0.5 >= mag},  {memory[26].re[at], r <= 1},
            };
            for (size_t t = 0; t < truths.size(); ++t)
                EXPECT_EQ(truths[t].first, truths[t].second ? 1.0 : 0.0) << "truth " << t << " at " << p << " " << i;
            EXPECT_TRUE(std::isnan(memory[24].re[at])) << "a comparison with a missing value has none";
        }
    }
}

// Leaves larger than one window of a file store (3000 points of two cells,
// 144 kB, against windows of 64 kB), for the walks that take a file's
// windows a run of points at a time.
constexpr int kLong = 3000;

// The bytes of a cell beside its number and flag (which nothing reads) set,
// so that a window of a file store that held the cell and then serves a
// fresh result shows any of them a loop over the result leaves unwritten.
void mark_spare_bytes(ZVdataElement &e)
{
    e.unused = 0x5a5a5a5a;
    std::memset(e.padding, 0x5a, sizeof e.padding);
}

// With gap_leaf and gap_point, the a of that one point holds no value.
ZVvar *long_swept(ZVdataManager *manager, int gap_leaf = -1, int gap_point = -1)
{
    ZVvar *v = make_variable(manager, "lw", {{"p", ZV_REAL}, {"freq", ZV_REAL}}, {{"a", ZV_COMPLEX}, {"r", ZV_REAL}});
    for (int p = 0; v && p < kOuter; ++p) {
        ZVdataNode *leaf = outer_point(v->top_node, p, p);
        for (int i = 0; leaf && i < kLong; ++i)
            write_point(leaf, i, i, [&](ZVdataElement *b) {
                set_complex(b[0], a_re(p, i), a_im(p, i));
                b[0].assigned = p != gap_leaf || i != gap_point;
                set_real(b[1], r_of(p, i));
                mark_spare_bytes(b[0]);
                mark_spare_bytes(b[1]);
            });
    }
    return v;
}

// mean(mag(a)) and max(dB(...)) reduce a value the equation does not keep;
// a * r + a keeps its sum and drops the product; a > 0.5 keeps Integer cells.
const std::vector<std::string> kWindowEquations = {"k1 = mean(mag(a))", "k2 = a * r + a",
                                                   "k3 = max(dB(a * a + a))", "k4 = a > 0.5"};

// A file store for the tests of file stores: 8 kB blocks, 64 kB windows;
// with `removed`, a scratch file as the measurement layer makes for a large
// sweep's results (removed at its close, its holes left unwritten).
ZVdataManager *file_manager(const std::string &path, bool removed = false)
{
    ZVvmLocalParams params{};
    params.path = path.c_str();
    params.block_size = 8192;
    params.size_hint = 1 << 16;
    params.create = 1;
    params.truncate = 1;
    params.delete_on_close = removed ? 1 : 0;
    return ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
}

// Streams of a file store that hold every buffer of the file stores' shared
// pool (64 windows), each filled with the byte 0xA5, for as long as they
// live: a window another stream takes from them starts with those bytes, so
// a loop that skips the zeros of a fresh window but leaves a byte of a cell
// unwritten shows it.
class DirtyWindows {
  public:
    explicit DirtyWindows(ZVdataManager *store)
    {
        for (int k = 0; store && k < 64; ++k) {
            std::string name = "dirt" + std::to_string(k);
            ZVvm *stream = ZVvm_new(store->store, name.c_str(), 0, nullptr, 0, nullptr);
            if (!stream)
                break;
            streams.push_back(stream);
            void *window = ZVvm_get_pointer(stream, 0, 1 << 16);
            if (window) {
                std::memset(window, 0xA5, 1 << 16);
                ZVvm_mark_modified(stream);
            }
        }
    }
    ~DirtyWindows()
    {
        for (ZVvm *stream : streams)
            ZVvm_delete(stream);
    }
    DirtyWindows(const DirtyWindows &) = delete;
    DirtyWindows &operator=(const DirtyWindows &) = delete;

  private:
    std::vector<ZVvm *> streams;
};

// Two results alike to the bit: types, values, both sweeps and every byte of
// each cell.
void expect_same_cells(const WordResult &x, const WordResult &y, const std::string &what)
{
    EXPECT_EQ(x.type, y.type) << what;
    EXPECT_TRUE(same_bits(x.re, y.re)) << what;
    EXPECT_TRUE(same_bits(x.im, y.im)) << what;
    EXPECT_TRUE(same_bits(x.inner, y.inner)) << what;
    EXPECT_TRUE(same_bits(x.outer, y.outer)) << what;
    EXPECT_TRUE(x.cell_bytes == y.cell_bytes) << what;
}

class WindowedLeaves : public WordScripts {
  protected:
    // The equations over lw held in `data` (the memory store when null),
    // their results and what they make on the way built in `results_in`
    // (the interpreter's memory store when null), as the measurement layer
    // builds a large sweep's results in a scratch file.
    std::vector<WordResult> run_in(ZVdataManager *data, ZVdataManager *results_in)
    {
        variables = {[data](ZVdataManager *memory) { return long_swept(data ? data : memory); }};
        return evaluate_in(results_in, kWindowEquations);
    }
    // The equations evaluated with their results built in `results_in`.
    std::vector<WordResult> evaluate_in(ZVdataManager *results_in, const std::vector<std::string> &equations)
    {
        ZVdataManager *before = results_in ? aexpr_use_dm(results_in) : nullptr;
        evaluate(equations);
        if (results_in)
            aexpr_use_dm(before);
        return results;
    }
    // The results of `run(data, results_in)` with everything in memory, then
    // with the results built in a file store, then with data and results in
    // one file store (their windows share the store's buffers and move one
    // another's), then with the results built in scratch files (whose fresh
    // windows are not zeroed where a loop writes every cell whole) beside
    // data in memory and in a file store; every file run must give the
    // memory run's cells to the bit: types, values, both sweeps and every
    // byte of each cell.
    template <class Run> std::vector<WordResult> same_from_files(const std::vector<std::string> &equations, Run run)
    {
        std::string dir = make_scratch_dir("windows");
        EXPECT_FALSE(dir.empty());
        std::vector<WordResult> memory = run(nullptr, nullptr);
        ZVdataManager *scratch = file_store(dir + "/scratch.ds");
        ZVdataManager *both = file_store(dir + "/both.ds");
        ZVdataManager *removed = file_manager(dir + "/removed.ds", true);
        ZVdataManager *data = file_store(dir + "/data.ds");
        ZVdataManager *removed_beside = file_manager(dir + "/beside.ds", true);
        EXPECT_TRUE(scratch && both && removed && data && removed_beside);
        std::vector<WordResult> built_in_file = scratch ? run(nullptr, scratch) : std::vector<WordResult>{};
        std::vector<WordResult> all_in_file = both ? run(both, both) : std::vector<WordResult>{};
        ZVdataManager *dirt = file_store(dir + "/dirt.ds");
        std::vector<WordResult> in_scratch, file_and_scratch;
        if (removed) {
            DirtyWindows dirty(dirt);
            in_scratch = run(nullptr, removed);
        }
        if (data && removed_beside) {
            DirtyWindows dirty(dirt);
            file_and_scratch = run(data, removed_beside);
        }
        for (ZVdataManager *m : {scratch, both, removed, data, removed_beside, dirt})
            ZVdataManager_delete(m);
        std::filesystem::remove_all(dir);
        EXPECT_EQ(memory.size(), equations.size()) << output;
        for (const std::vector<WordResult> *other : {&built_in_file, &all_in_file, &in_scratch, &file_and_scratch}) {
            EXPECT_EQ(other->size(), equations.size()) << output;
            for (size_t k = 0; k < equations.size() && k < memory.size() && k < other->size(); ++k) {
                EXPECT_TRUE(memory[k].present && (*other)[k].present) << equations[k] << "\n" << output;
                expect_same_cells(memory[k], (*other)[k], equations[k]);
            }
        }
        return memory;
    }
    ZVdataManager *file_store(const std::string &path) { return file_manager(path); }
};

TEST_F(WindowedLeaves, ResultsBuiltInAFileGiveTheCellsOfTheMemoryStore)
{
    std::vector<WordResult> memory = same_from_files(
        kWindowEquations, [this](ZVdataManager *data, ZVdataManager *results_in) { return run_in(data, results_in); });
    ASSERT_EQ(memory.size(), kWindowEquations.size()) << output;

    // The closed forms of the data written above, every point of every leaf.
    ASSERT_EQ(memory[1].re.size(), (size_t)(kOuter * kLong));
    ASSERT_EQ(memory[3].re.size(), (size_t)(kOuter * kLong));
    EXPECT_EQ(memory[3].type, ZV_INTEGER);
    for (int p = 0; p < kOuter; ++p) {
        double mean = 0, largest = 0;
        for (int i = 0; i < kLong; ++i) {
            double x = a_re(p, i), y = a_im(p, i), r = r_of(p, i);
            mean += std::hypot(x, y) / kLong;
            largest = std::max(largest, std::hypot(x * x - y * y + x, 2 * x * y + y));
            size_t at = (size_t)p * kLong + (size_t)i;
            EXPECT_NEAR(memory[1].re[at], x * r + x, 1e-12) << p << " " << i;
            EXPECT_NEAR(memory[1].im[at], y * r + y, 1e-12) << p << " " << i;
            EXPECT_EQ(memory[1].inner[at], i);
            EXPECT_EQ(memory[3].re[at], std::hypot(x, y) > 0.5 ? 1.0 : 0.0) << p << " " << i;
        }
        EXPECT_NEAR(memory[0].re[(size_t)p], mean, 1e-12);
        EXPECT_NEAR(memory[2].re[(size_t)p], 20 * std::log10(largest), 1e-10);
        EXPECT_EQ(memory[0].inner[(size_t)p], p) << "the reduced value keeps the outer sweep";
    }
}

// A value the interpreter drops after an operator carries the operator's
// result in its own cells; a value a word keeps is never written, a dropped
// value on the right or of another type gets a fresh result. w0 is kept and
// read by w1; w2 and w3 build each result in the product before it; w4 drops
// its sum on the right; w5 adds Complex to a dropped Real product.
const std::vector<std::string> kDroppedEquations = {"k0 = a * r",   "k1 = w0 + a",      "k2 = (a * r + a) * 2 - a",
                                                    "k3 = -(a * r)", "k4 = a * (r + a)", "k5 = r * r + a"};

TEST_F(WindowedLeaves, ADroppedOperandCarriesTheResultAndAKeptOneStays)
{
    std::vector<WordResult> memory =
        same_from_files(kDroppedEquations, [this](ZVdataManager *data, ZVdataManager *results_in) {
            variables = {[data](ZVdataManager *m) { return long_swept(data ? data : m); }};
            return evaluate_in(results_in, kDroppedEquations);
        });
    ASSERT_EQ(memory.size(), kDroppedEquations.size()) << output;
    for (const WordResult &w : memory) {
        ASSERT_EQ(w.re.size(), (size_t)(kOuter * kLong)) << output;
        EXPECT_EQ(w.type, ZV_COMPLEX);
    }
    for (int p = 0; p < kOuter; ++p)
        for (int i = 0; i < kLong; ++i) {
            double x = a_re(p, i), y = a_im(p, i), r = r_of(p, i);
            // (x + iy)(r + x + iy) = x (r + x) - y y + i (x y + y (r + x)).
            const double expected[6][2] = {{x * r, y * r},
                                           {x * r + x, y * r + y},
                                           {(x * r + x) * 2 - x, (y * r + y) * 2 - y},
                                           {-x * r, -y * r},
                                           {x * (r + x) - y * y, x * y + y * (r + x)},
                                           {r * r + x, y}};
            size_t at = (size_t)p * kLong + (size_t)i;
            for (size_t k = 0; k < 6; ++k) {
                EXPECT_NEAR(memory[k].re[at], expected[k][0], 1e-9) << kDroppedEquations[k] << " " << p << " " << i;
                EXPECT_NEAR(memory[k].im[at], expected[k][1], 1e-9) << kDroppedEquations[k] << " " << p << " " << i;
                EXPECT_EQ(memory[k].inner[at], i) << kDroppedEquations[k];
            }
        }
}

// The modulus by its definition: larger * sqrt(1 + (smaller / larger)^2),
// the parts' absolute values, one of them when the other is zero.
double defined_modulus(double re, double im)
{
    double a = std::fabs(re), b = std::fabs(im);
    if (a == 0 || b == 0)
        return a == 0 ? b : a;
    double larger = std::max(a, b), smaller = std::min(a, b);
    return larger * std::sqrt(1 + std::pow(smaller / larger, 2));
}

// Complex values whose moduli lie within a few units in the last place of
// 0.5 on both sides (0.3 + 0.4i moved by steps of one unit in its real part,
// and its multiples by powers of two), others far from it, and parts that
// are zero, infinite, NaN, huge or tiny: the orderings of a Complex
// operand's modulus give, at every point, the ordering of the modulus by
// its definition.
TEST_F(LeafRuns, OrderingsOfAModulusNearTheOtherSideFollowTheModulusDefinition)
{
    std::vector<std::pair<double, double>> zs;
    for (double scale : {1.0, 0.5, 2.0})
        for (int k = -12; k <= 12; ++k) {
            double re = 0.3 * scale;
            for (int s = 0; s < std::abs(k); ++s)
                re = std::nextafter(re, k < 0 ? 0.0 : 1.0);
            zs.push_back({re, 0.4 * scale});
            zs.push_back({0.4 * scale, -re});
        }
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    for (auto z : std::vector<std::pair<double, double>>{{3, 4},        {0.03, 0.04}, {0, 0.5},     {0.5, 0},
                                                         {0, 0},        {inf, 1},     {inf, inf},   {nan, 0.1},
                                                         {1e300, 1e300}, {1e-300, 0.5}, {1e-310, 1e-310}, {-0.5, -1e-17}})
        zs.push_back(z);
    variables = {[&zs](ZVdataManager *m) {
        ZVvar *v = make_variable(m, "nz", {{"freq", ZV_REAL}}, {{"a", ZV_COMPLEX}});
        for (size_t i = 0; v && i < zs.size(); ++i)
            write_point(v->top_node, (int)i, (double)i,
                        [&](ZVdataElement *b) { set_complex(b[0], zs[i].first, zs[i].second); });
        return v;
    }};
    const std::vector<std::string> orderings = {"n1 = a > 0.5", "n2 = a >= 0.5", "n3 = 0.5 < a", "n4 = a <= 0.5",
                                                "n5 = 0.5 >= a", "n6 = a < 1e300"};
    evaluate(orderings);
    ASSERT_EQ(results.size(), orderings.size()) << output;
    for (size_t i = 0; i < zs.size(); ++i) {
        double m = defined_modulus(zs[i].first, zs[i].second);
        const bool expected[] = {m > 0.5, m >= 0.5, 0.5 < m, m <= 0.5, 0.5 >= m, m < 1e300};
        for (size_t k = 0; k < orderings.size(); ++k) {
            ASSERT_EQ(results[k].re.size(), zs.size()) << orderings[k] << "\n" << output;
            EXPECT_EQ(results[k].re[i], expected[k] ? 1.0 : 0.0)
                << orderings[k] << " at " << zs[i].first << " " << zs[i].second << " (modulus " << m << ")";
        }
    }
}

// Two Complex operands whose moduli lie within a few units in the last place
// of each other (0.3 + 0.4i against 0.4 + 0.3i, the first's real part moved
// by steps of one unit), at scales whose squared moduli lie inside and just
// outside the range the near squares are trusted over, and a Real operand on
// the left at the second's modulus moved the same way, negative, a zero of
// either sign, tiny, NaN and infinite: the orderings between them give, at
// every point, the orderings of the moduli by their definition, a real on
// the left entering with its sign.
TEST_F(LeafRuns, OrderingsBetweenModuliAndOfASignedRealAgainstAModulusFollowTheDefinition)
{
    struct Case {
        double are, aim, bre, bim, r;
    };
    std::vector<Case> cases;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    for (double scale : {1.0, 1e-149, 1e-151, 1e149, 1e151})
        for (int k = -6; k <= 6; ++k) {
            double re = 0.3 * scale, r = defined_modulus(0.4 * scale, 0.3 * scale);
            for (int s = 0; s < std::abs(k); ++s) {
                re = std::nextafter(re, k < 0 ? 0.0 : inf);
                r = std::nextafter(r, k < 0 ? 0.0 : inf);
            }
            cases.push_back({re, 0.4 * scale, 0.4 * scale, 0.3 * scale, r});
        }
    for (double bim : {0.7, 1e-160})
        for (double r : {-2.0, -0.5, -0.0, 0.0, 1e-160, -1e300, nan, inf, -inf})
            cases.push_back({0.3, 0.4, 0.0, bim, r});
    cases.push_back({nan, 0.4, 0.4, 0.3, 0.5});
    cases.push_back({inf, 0.0, 1e300, 1e300, 0.5});
    variables = {[&cases](ZVdataManager *m) {
        ZVvar *v = make_variable(m, "cz", {{"freq", ZV_REAL}}, {{"a", ZV_COMPLEX}, {"b", ZV_COMPLEX}, {"r", ZV_REAL}});
        for (size_t i = 0; v && i < cases.size(); ++i)
            write_point(v->top_node, (int)i, (double)i, [&](ZVdataElement *c) {
                set_complex(c[0], cases[i].are, cases[i].aim);
                set_complex(c[1], cases[i].bre, cases[i].bim);
                set_real(c[2], cases[i].r);
            });
        return v;
    }};
    const std::vector<std::string> orderings = {"o1 = a > b", "o2 = a <= b", "o3 = b < a", "o4 = b >= a",
                                                "o5 = r < b",  "o6 = r >= b", "o7 = r > a", "o8 = r <= a"};
    evaluate(orderings);
    ASSERT_EQ(results.size(), orderings.size()) << output;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        double ma = defined_modulus(c.are, c.aim), mb = defined_modulus(c.bre, c.bim), r = c.r;
        const bool expected[] = {ma > mb, ma <= mb, mb < ma, mb >= ma, r < mb, r >= mb, r > ma, r <= ma};
        for (size_t k = 0; k < orderings.size(); ++k) {
            ASSERT_EQ(results[k].re.size(), cases.size()) << orderings[k] << "\n" << output;
            EXPECT_EQ(results[k].re[i], expected[k] ? 1.0 : 0.0)
                << orderings[k] << " at point " << i << ": a " << c.are << " " << c.aim << ", b " << c.bre << " "
                << c.bim << ", r " << r;
        }
    }
}

// A second variable on lw's sweep but for the inner frequencies of every
// 97th point, moved by a half: b = p - i / 1000.
ZVvar *other_swept(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "ow", {{"p", ZV_REAL}, {"freq", ZV_REAL}}, {{"b", ZV_REAL}});
    for (int p = 0; v && p < kOuter; ++p) {
        ZVdataNode *leaf = outer_point(v->top_node, p, p);
        for (int i = 0; leaf && i < kLong; ++i)
            write_point(leaf, i, i % 97 == 5 ? i + 0.5 : i, [&](ZVdataElement *c) {
                set_real(c[0], p - i / 1000.0);
                mark_spare_bytes(c[0]);
            });
    }
    return v;
}

// Operands of two variables: the operators pair their independent values
// point by point (none where they differ), in memory and through a file's
// windows alike; m1 keeps its sum and drops the product, m2 reduces a
// product it does not keep, m3 pairs Real with Real, m4 compares.
const std::vector<std::string> kPairedEquations = {"m1 = a * b + a", "m2 = mean(mag(a * b))", "m3 = r + b",
                                                   "m4 = b > r"};

class PairedLeaves : public WindowedLeaves {
  protected:
    std::vector<WordResult> paired_in(ZVdataManager *data, ZVdataManager *results_in)
    {
        variables = {[data](ZVdataManager *memory) { return long_swept(data ? data : memory); },
                     [data](ZVdataManager *memory) { return other_swept(data ? data : memory); }};
        return evaluate_in(results_in, kPairedEquations);
    }
};

TEST_F(PairedLeaves, TwoVariablesSweepsPairTheSameFromAFileAndFromMemory)
{
    std::vector<WordResult> memory =
        same_from_files(kPairedEquations, [this](ZVdataManager *data, ZVdataManager *results_in) {
            return paired_in(data, results_in);
        });
    ASSERT_EQ(memory.size(), kPairedEquations.size()) << output;
    ASSERT_EQ(memory[0].re.size(), (size_t)(kOuter * kLong));
    ASSERT_EQ(memory[2].re.size(), (size_t)(kOuter * kLong));
    ASSERT_EQ(memory[3].re.size(), (size_t)(kOuter * kLong));
    for (int p = 0; p < kOuter; ++p) {
        double mean = 0;
        for (int i = 0; i < kLong; ++i) {
            double x = a_re(p, i), y = a_im(p, i), r = r_of(p, i), b = p - i / 1000.0;
            mean += std::hypot(x * b, y * b) / kLong;
            size_t at = (size_t)p * kLong + (size_t)i;
            EXPECT_NEAR(memory[0].re[at], x * b + x, 1e-12) << p << " " << i;
            EXPECT_NEAR(memory[0].im[at], y * b + y, 1e-12) << p << " " << i;
            EXPECT_NEAR(memory[2].re[at], r + b, 1e-12) << p << " " << i;
            EXPECT_EQ(memory[3].re[at], b > r ? 1.0 : 0.0) << p << " " << i;
            for (size_t k : {0, 2, 3}) {
                if (i % 97 == 5)
                    EXPECT_TRUE(std::isnan(memory[k].inner[at])) << "sweeps differ at " << p << " " << i;
                else
                    EXPECT_EQ(memory[k].inner[at], i) << p << " " << i;
            }
        }
        EXPECT_NEAR(memory[1].re[(size_t)p], mean, 1e-12);
        EXPECT_EQ(memory[1].inner[(size_t)p], p);
    }
}

// The point of lw whose a holds no value: in the middle leaf, in its second
// window of a file store (48-byte points, 64 kB windows).
constexpr int kMissingLeaf = 1, kMissingPoint = 2500;

// The reductions stop at an element without a value and give none for its
// leaf, from memory and through a file's windows alike; the other leaves
// reduce all their points.
const std::vector<std::string> kGapEquations = {"g1 = mean(a)", "g2 = max(mag(a))", "g3 = sum(r)", "g4 = min(a)"};

TEST_F(WindowedLeaves, ReductionsOverALeafWithAMissingValueGiveNoneForIt)
{
    std::vector<WordResult> memory =
        same_from_files(kGapEquations, [this](ZVdataManager *data, ZVdataManager *results_in) {
            variables = {[data](ZVdataManager *memory) {
                return long_swept(data ? data : memory, kMissingLeaf, kMissingPoint);
            }};
            return evaluate_in(results_in, kGapEquations);
        });
    ASSERT_EQ(memory.size(), kGapEquations.size()) << output;
    for (const WordResult &r : memory)
        ASSERT_EQ(r.re.size(), (size_t)kOuter);
    for (int p = 0; p < kOuter; ++p) {
        double re = 0, im = 0, largest = 0, sum = 0;
        for (int i = 0; i < kLong; ++i) {
            re += a_re(p, i);
            im += a_im(p, i);
            largest = std::max(largest, std::hypot(a_re(p, i), a_im(p, i)));
            sum += r_of(p, i);
        }
        EXPECT_NEAR(memory[2].re[(size_t)p], sum, 1e-9) << p;
        if (p == kMissingLeaf) {
            for (size_t k : {0, 1, 3})
                EXPECT_TRUE(std::isnan(memory[k].re[(size_t)p])) << kGapEquations[k];
            continue;
        }
        EXPECT_NEAR(memory[0].re[(size_t)p], re / kLong, 1e-12) << p;
        EXPECT_NEAR(memory[0].im[(size_t)p], im / kLong, 1e-12) << p;
        EXPECT_NEAR(memory[1].re[(size_t)p], largest, 1e-12) << p;
    }
}

// nw on lw's sweep with cells the reductions treat apart: a NaN in a at point
// kNaNPoint of leaf 0 and no value at kMissingPoint of leaf 1; r a NaN at
// the first point of leaf 2; c = 0.5 + i / 1000 + p, Real, with neither. With
// `empty`, leaf 1 holds no point at all.
constexpr int kNaNPoint = 40;

ZVvar *nan_swept(ZVdataManager *manager, bool empty = false)
{
    ZVvar *v = make_variable(manager, "nw", {{"p", ZV_REAL}, {"freq", ZV_REAL}},
                             {{"a", ZV_COMPLEX}, {"r", ZV_REAL}, {"c", ZV_REAL}});
    const double nan = std::nan("");
    for (int p = 0; v && p < kOuter; ++p) {
        ZVdataNode *leaf = outer_point(v->top_node, p, p);
        for (int i = 0; leaf && i < (empty && p == 1 ? 0 : kLong); ++i)
            write_point(leaf, i, i, [&](ZVdataElement *b) {
                set_complex(b[0], p == 0 && i == kNaNPoint ? nan : a_re(p, i), a_im(p, i));
                b[0].assigned = p != 1 || i != kMissingPoint;
                set_real(b[1], p == 2 && i == 0 ? nan : r_of(p, i));
                set_real(b[2], 0.5 + i / 1000.0 + p);
            });
    }
    return v;
}

// Reducers over element-wise words with a kernel, each taken in one pass
// over the input (the kernel gives a Real number at every cell with a value).
const std::vector<std::string> kFusedEquations = {
    "f1 = mean(mag(a))", "f2 = max(mag(a))",  "f3 = min(mag(a))",  "f4 = sum(phase(a))", "f5 = max(mag(r))",
    "f6 = mean(abs(r))", "f7 = min(phase(r))", "f8 = mean(dB(c))", "f9 = max(dB(c * c))",
    "f10 = max(dB(c * c + c))", "f11 = mean(mag(a .* c - c))", "f12 = mean(dBm(c))", "f13 = max(dBm(c * c + c))",
};
// Those of them over a chain of two operators, taken from the chain's
// operands without the chain's result.
constexpr int kFusedChains = 3;
// dB meets a NaN in each: the word is called there and refuses the value.
const std::vector<std::string> kRefusedEquations = {"h1 = max(dB(a * a + a))", "h2 = sum(dB(r))",
                                                    "h3 = min(dB(c * a))"};

// The hook the interpreter hands the reducers to, counting the calls it took.
ArunFusedReduction installed_reduction = nullptr;
int reductions_taken = 0, chain_reductions_taken = 0;
VALUE_HEADER *counted_reduction(VALUE_HEADER *(*reducer)(), ElementKernel kernel, VALUE_HEADER *argument,
                                const ArunChainOperands *chain)
{
    VALUE_HEADER *result = installed_reduction(reducer, kernel, argument, chain);
    reductions_taken += result != nullptr;
    chain_reductions_taken += result && chain;
    return result;
}

class FusedReductions : public WindowedLeaves {
  protected:
    void SetUp() override
    {
        WindowedLeaves::SetUp();
        installed_reduction = arun_fused_reduction();
        ASSERT_NE(installed_reduction, nullptr);
    }
    void TearDown() override { arun_install_fused_reduction(installed_reduction); }
    // The equations over nw, each reducer call handed to the dataset layer
    // (counted) or, with `fused` false, every call made as written.
    std::vector<WordResult> over_nw(ZVdataManager *data, ZVdataManager *results_in, bool fused, bool empty,
                                    const std::vector<std::string> &equations = kFusedEquations)
    {
        arun_install_fused_reduction(fused ? counted_reduction : nullptr);
        variables = {[data, empty](ZVdataManager *memory) { return nan_swept(data ? data : memory, empty); }};
        std::vector<WordResult> r = evaluate_in(results_in, equations);
        arun_install_fused_reduction(installed_reduction);
        return r;
    }
};

// The one-pass reductions give the cells of the calls made as written, bit
// for bit, from memory and through file stores and scratch files alike: the
// same types, values (NaN cells, a leaf without a value), sweeps and bytes.
TEST_F(FusedReductions, GiveTheBitsOfTheElementwiseResultReduced)
{
    reductions_taken = chain_reductions_taken = 0;
    over_nw(nullptr, nullptr, true, false);
    EXPECT_EQ(reductions_taken, (int)kFusedEquations.size()) << output;
    EXPECT_EQ(chain_reductions_taken, kFusedChains) << output;
    std::vector<WordResult> fused = same_from_files(kFusedEquations, [this](ZVdataManager *d, ZVdataManager *r) {
        return over_nw(d, r, true, false);
    });
    std::string fused_output = output;
    std::vector<WordResult> written = same_from_files(kFusedEquations, [this](ZVdataManager *d, ZVdataManager *r) {
        return over_nw(d, r, false, false);
    });
    EXPECT_EQ(output, fused_output);
    ASSERT_EQ(fused.size(), kFusedEquations.size()) << output;
    ASSERT_EQ(written.size(), kFusedEquations.size()) << output;
    for (size_t k = 0; k < kFusedEquations.size(); ++k) {
        ASSERT_TRUE(fused[k].present && written[k].present) << kFusedEquations[k] << "\n" << output;
        EXPECT_EQ(fused[k].type, ZV_REAL) << kFusedEquations[k];
        expect_same_cells(fused[k], written[k], kFusedEquations[k]);
        ASSERT_EQ(fused[k].re.size(), (size_t)kOuter) << kFusedEquations[k];
    }
    // The closed forms: the NaN of leaf 0 makes its mean a NaN but never
    // replaces an extreme found; the missing value of leaf 1 leaves its
    // reductions without a value; r's NaN first element stays its leaf's
    // largest modulus; the mean of 20 log10(c) over each leaf.
    for (int p = 0; p < kOuter; ++p) {
        double mean = 0, largest = 0, least = 1e300, db = 0;
        for (int i = 0; i < kLong; ++i) {
            double m = std::hypot(a_re(p, i), a_im(p, i));
            mean += m / kLong;
            db += 20 * std::log10(0.5 + i / 1000.0 + p) / kLong;
            if (p == 0 && i == kNaNPoint)
                continue;
            largest = std::max(largest, m);
            least = std::min(least, m);
        }
        size_t at = (size_t)p;
        EXPECT_EQ(fused[0].inner[at], p) << "the reduced value keeps the outer sweep";
        EXPECT_NEAR(fused[7].re[at], db, 1e-10) << p;
        // dBm over 50 Ohm is 10 more than dB.
        EXPECT_NEAR(fused[11].re[at], db + 10, 1e-10) << p;
        if (p == 1) {
            for (size_t k : {0, 1, 2, 3, 10})
                EXPECT_TRUE(std::isnan(fused[k].re[at])) << kFusedEquations[k];
            continue;
        }
        if (p == 0)
            EXPECT_TRUE(std::isnan(fused[0].re[at]));
        else
            EXPECT_NEAR(fused[0].re[at], mean, 1e-12);
        EXPECT_NEAR(fused[1].re[at], largest, 1e-12) << p;
        EXPECT_NEAR(fused[2].re[at], least, 1e-12) << p;
        EXPECT_EQ(std::isnan(fused[4].re[at]), p == 2) << p;
        // The phase of a Real is 0 or 180 degrees, a NaN's 180.
        EXPECT_EQ(fused[6].re[at], 0.0) << p;
        // c grows along the leaf, and so does c^2 + c: its largest dB is the
        // last point's 20 log10(c^2 + c). |a c - c| = c |a - 1| averaged,
        // where leaf 0's NaN and leaf 1's missing value leave none.
        double last = 0.5 + (kLong - 1) / 1000.0 + p, distance = 0;
        for (int i = 0; i < kLong; ++i)
            distance += (0.5 + i / 1000.0 + p) * std::hypot(a_re(p, i) - 1, a_im(p, i)) / kLong;
        EXPECT_NEAR(fused[9].re[at], 20 * std::log10(last * last + last), 1e-10) << p;
        EXPECT_NEAR(fused[12].re[at], 20 * std::log10(last * last + last) + 10, 1e-10) << p;
        if (p == 2)
            EXPECT_NEAR(fused[10].re[at], distance, 1e-9 * distance);
        else
            EXPECT_TRUE(std::isnan(fused[10].re[at])) << p;
    }
}

// Where NaNs of both signs meet, a sum keeps the first it took: the same
// through a kernel, over a chain and over the value itself. sv's leaf p
// holds -NaN first where p is 0 and +NaN first where p is 1, then the
// other, then 1.
TEST_F(FusedReductions, SumsKeepTheFirstNaNTheyMeet)
{
    variables = {[](ZVdataManager *m) {
        ZVvar *v = make_variable(m, "sv", {{"p", ZV_REAL}, {"freq", ZV_REAL}}, {{"x", ZV_REAL}});
        for (int p = 0; v && p < 2; ++p) {
            ZVdataNode *leaf = outer_point(v->top_node, p, p);
            for (int i = 0; leaf && i < 3; ++i)
                write_point(leaf, i, i, [&](ZVdataElement *b) {
                    set_real(b[0], i == 2 ? 1.0 : std::copysign(std::nan(""), i == p ? -1.0 : 1.0));
                });
        }
        return v;
    }};
    const std::vector<std::string> sums = {"s1 = sum(real(x))", "s2 = sum(x)", "s3 = mean(real(x))",
                                           "s4 = sum(real(x * x - x))", "s5 = sum(x .* x)"};
    std::vector<WordResult> r = evaluate_in(nullptr, sums);
    ASSERT_EQ(r.size(), sums.size()) << output;
    // x * x - x and x .* x keep a NaN's sign where they meet none of the other.
    for (size_t k = 0; k < sums.size(); ++k) {
        ASSERT_EQ(r[k].re.size(), 2u) << sums[k];
        for (int p = 0; p < 2; ++p) {
            EXPECT_TRUE(std::isnan(r[k].re[(size_t)p])) << sums[k];
            EXPECT_EQ(std::signbit(r[k].re[(size_t)p]), p == 0) << sums[k] << " at " << p;
        }
    }
}

// A leaf without points, and a kernel that gives no number at a cell: the
// calls run as written and refuse the value with their own reports.
TEST_F(FusedReductions, ValuesTheCallsRefuseAreRefusedWithTheirReports)
{
    const struct {
        bool empty;
        const std::vector<std::string> &equations;
        const char *report;
    } cases[] = {{true, kFusedEquations, "the innermost sweep has no points to reduce"},
                 {false, kRefusedEquations, "the function gives no number at an element of the dataset value"}};
    for (const auto &c : cases) {
        reductions_taken = 0;
        std::vector<WordResult> fused = over_nw(nullptr, nullptr, true, c.empty, c.equations);
        std::string fused_output = output;
        EXPECT_EQ(reductions_taken, 0) << c.report;
        std::vector<WordResult> written = over_nw(nullptr, nullptr, false, c.empty, c.equations);
        EXPECT_EQ(output, fused_output);
        EXPECT_NE(output.find(c.report), std::string::npos) << output;
        ASSERT_EQ(fused.size(), c.equations.size());
        ASSERT_EQ(written.size(), c.equations.size());
        for (size_t k = 0; k < fused.size(); ++k) {
            EXPECT_FALSE(written[k].present) << c.equations[k];
            EXPECT_FALSE(fused[k].present) << c.equations[k];
        }
    }
}

// An RC low-pass (2 pi C = 1e-6) over rs = 500 .. 2000 Ohm outside and
// f = 300 .. 2200 Hz inside: vin = 1 and vout = 1 / (1 + j 1e-6 f rs), so
// Im(vin / vout) = 1e-6 f rs; a leaf of 191 points of two cells (9168 bytes)
// spans many windows of a store with blocks of 512 bytes.
constexpr int kResistors = 16, kFrequencies = 191;
double resistance(int k) { return 500.0 + 100.0 * k; }
double frequency(int i) { return 300.0 + 10.0 * i; }

ZVvar *low_pass(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "rc", {{"rs", ZV_REAL}, {"freq", ZV_REAL}},
                             {{"vin", ZV_COMPLEX}, {"vout", ZV_COMPLEX}});
    for (int k = 0; v && k < kResistors; ++k) {
        ZVdataNode *leaf = outer_point(v->top_node, k, resistance(k));
        for (int i = 0; leaf && i < kFrequencies; ++i)
            write_point(leaf, i, frequency(i), [&](ZVdataElement *b) {
                double w = 1e-6 * frequency(i) * resistance(k), d = 1 + w * w;
                set_complex(b[0], 1, 0);
                set_complex(b[1], 1 / d, -w / d);
            });
    }
    return v;
}

// A store kept as a run's output dataset is (new_local_dataset): blocks of
// 512 bytes, windows no larger than a selection asks for.
ZVdataManager *output_store(const std::string &path) { return new_local_dataset(path); }

// How a leaf's cells are reached: each point selected through the store,
// at() of LeafCells, or its stretches.
enum class Walk { kSelect, kAt, kStretch };

// One walk over the low-pass held in a store kept as a run's output
// dataset: every leaf's vout read and Im(vin / vout) written into a second
// variable, each cell reached the walk's way. Its trace: the window of the
// leaf's stream after each cell was reached (start, end, buffer size), the
// bits of the values written, then the bytes of the file once the store is
// closed.
std::vector<long> walk_trace(const std::string &path, Walk walk)
{
    std::vector<long> trace;
    ZVdataManager *m = output_store(path);
    ZVvar *in = m ? low_pass(m) : nullptr;
    ZVvar *out = in ? make_variable(m, "im", {{"rs", ZV_REAL}, {"freq", ZV_REAL}}, {{"q", ZV_REAL}}) : nullptr;
    if (!out)
        return trace;
    auto window = [&](const ZVdataNode *leaf) {
        const ZVvm *s = leaf->dependent_stream;
        bool owned = s->buffer && s->buffer->owner == s;
        trace.insert(trace.end(), {owned ? s->window_start : -1L, owned ? s->window_end : -1L,
                                   owned ? (long)s->buffer->size : -1L});
    };
    for (int k = 0; k < kResistors; ++k) {
        ZVdataNode *from = ZVdataNode_get_subnode(in->top_node, k, 0);
        ZVdataNode *to = outer_point(out->top_node, k, resistance(k));
        if (!from || !to)
            return {};
        ZVvar_start_change(to);
        LeafCells source(from, kFrequencies, 1), target(to, kFrequencies, 0);
        for (int i = 0; i < kFrequencies;) {
            const ZVdataElement *e = nullptr;
            ZVdataElement *t = nullptr;
            int n = 1, nt = 1;
            if (walk == Walk::kSelect) {
                ZVdataElement *block = ZVdataNode_get_depdata_offset(from, i);
                e = block ? block + 1 : nullptr;
                t = ZVdataNode_get_depdata_offset(to, i);
            } else if (walk == Walk::kAt) {
                e = source.at(i);
                t = target.at(i);
            } else {
                e = source.stretch(i, kFrequencies - i, n);
                t = target.stretch(i, kFrequencies - i, nt);
                n = std::min(n, nt);
                if (!source.still())
                    n = 1;
            }
            if (!e || !t)
                return {};
            for (int j = 0; j < n; ++j) {
                const ZVdataElement &v = e[(long)j * source.stride()];
                double re = v.value.complex_value[0], im = v.value.complex_value[1];
                set_real(t[(long)j * target.stride()], -im / (re * re + im * im));
                window(from);
                window(to);
            }
            if (walk == Walk::kStretch) {
                source.finish(i + n - 1);
                target.finish(i + n - 1);
            }
            i += n;
        }
        ZVvar_end_change(to);
    }
    // The values written, read back through the store, as their bits.
    for (int k = 0; k < kResistors; ++k)
        for (int i = 0; i < kFrequencies; ++i) {
            ZVdataNode *leaf = ZVdataNode_get_subnode(out->top_node, k, 0);
            ZVdataElement *q = leaf ? ZVdataNode_get_depdata_offset(leaf, i) : nullptr;
            long bits = 0;
            if (q && q->assigned)
                std::memcpy(&bits, &q->value.real, sizeof bits);
            trace.push_back(bits);
        }
    ZVvar_delete(out);
    ZVvar_delete(in);
    ZVdataManager_delete(m);
    FILE *f = std::fopen(path.c_str(), "rb");
    for (int c; f && (c = std::fgetc(f)) != EOF;)
        trace.push_back(c);
    if (f)
        std::fclose(f);
    return trace;
}

// The trace of a walk run in a child process, so that every walk starts
// from the state the store's shared window buffers are in now.
std::vector<long> walk_from_here(const std::string &path, Walk walk)
{
    std::string traced = path + ".trace";
    pid_t child = fork();
    if (child == 0) {
        std::vector<long> trace = walk_trace(path, walk);
        FILE *f = std::fopen(traced.c_str(), "wb");
        bool written = f && std::fwrite(trace.data(), sizeof(long), trace.size(), f) == trace.size();
        if (f)
            written = std::fclose(f) == 0 && written;
        _exit(written ? 0 : 1);
    }
    int status = 1;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    std::vector<long> trace;
    FILE *f = std::fopen(traced.c_str(), "rb");
    for (long x; f && std::fread(&x, sizeof x, 1, f) == 1;)
        trace.push_back(x);
    if (f)
        std::fclose(f);
    return trace;
}

// A walk of a file store's leaves through LeafCells, by at() and by
// stretches, reaches each cell with the store's window where selecting each
// point puts it (the same start, end and buffer), and leaves the file with
// the same bytes: the store reads and writes its file as it does for those
// selections. Each walk starts from the same state of the shared buffers,
// the state earlier stores in this process left.
TEST(StoreWindows, WalksOfAFileStoresCellsTakeTheWindowsOfSelectingEachPoint)
{
    std::string dir = make_scratch_dir("storewindows");
    ASSERT_FALSE(dir.empty());
    // A buffer an earlier test of this process left to a stream of a store
    // it deleted cannot be flushed, and its next taker's selection fails:
    // each buffer is taken twice here first, so the walks find only buffers
    // they can use.
    ZVdataManager *clearing = output_store(dir + "/clear.ds");
    ASSERT_NE(clearing, nullptr);
    for (int k = 0; k < 128; ++k) {
        ZVvm *s = ZVvm_new(clearing->store, ("clear" + std::to_string(k)).c_str(), 0, nullptr, 0, nullptr);
        if (s)
            ZVvm_get_pointer(s, 0, (int)sizeof(ZVdataElement));
        ZVvm_delete(s);
    }
    ZVdataManager_delete(clearing);
    // Each walk writes the same file in turn, so that the runs differ in
    // nothing but the walk.
    const std::string path = dir + "/walk.ds";
    std::vector<long> selected = walk_from_here(path, Walk::kSelect);
    std::vector<long> at = walk_from_here(path, Walk::kAt);
    std::vector<long> stretched = walk_from_here(path, Walk::kStretch);
    // Buffers grown by a store of long windows (a scratch store's 64 kB):
    // the walks still take the windows the selections take.
    ZVvmLocalParams params{};
    std::string long_windows = dir + "/long.ds";
    params.path = long_windows.c_str();
    params.block_size = 8192;
    params.size_hint = 1 << 16;
    params.create = 1;
    params.truncate = 1;
    ZVdataManager *grown = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
    ASSERT_NE(grown, nullptr);
    ZVvar *written = low_pass(grown);
    ASSERT_NE(written, nullptr);
    // Written through to its file, so that no walk writes there.
    ASSERT_EQ(ZVvar_flush(written), 1);
    ASSERT_EQ(ZVdataManager_flush(grown), 1);
    std::vector<long> selected_grown = walk_from_here(path, Walk::kSelect);
    std::vector<long> stretched_grown = walk_from_here(path, Walk::kStretch);
    ZVvar_delete(written);
    ZVdataManager_delete(grown);
    std::filesystem::remove_all(dir);

    // Per cell reached, two windows of three numbers; the values; the file.
    const size_t cells = (size_t)kResistors * kFrequencies, windows = cells * 6;
    ASSERT_GT(selected.size(), windows + cells);
    ASSERT_GT(selected_grown.size(), windows + cells);
    // -Im vout / |vout|^2 = Im(vin / vout) = w = 1e-6 f rs.
    for (int k = 0; k < kResistors; ++k)
        for (int i = 0; i < kFrequencies; ++i) {
            double q;
            std::memcpy(&q, &selected[windows + (size_t)(k * kFrequencies + i)], sizeof q);
            EXPECT_NEAR(q, 1e-6 * frequency(i) * resistance(k), 1e-13) << k << " " << i;
        }
    long largest = 0;
    for (size_t x = 2; x < windows; x += 3)
        largest = std::max(largest, selected_grown[x]);
    EXPECT_GE(largest, 1L << 16) << "the selections found a grown buffer";
    for (const auto &[walk, reference, name] :
         {std::tuple{&at, &selected, "at()"}, std::tuple{&stretched, &selected, "stretches"},
          std::tuple{&stretched_grown, &selected_grown, "stretches after long windows"}}) {
        EXPECT_EQ(walk->size(), reference->size()) << name;
        for (size_t x = 0; x < std::min(walk->size(), reference->size()); ++x)
            if ((*walk)[x] != (*reference)[x]) {
                ADD_FAILURE() << name << ": "
                              << (x < windows ? "cell " + std::to_string(x / 6) + ", window number " +
                                                    std::to_string(x % 6)
                                  : x < windows + cells ? "value " + std::to_string(x - windows)
                                                        : "file byte " + std::to_string(x - windows - cells))
                              << " is " << (*walk)[x] << " where selecting each point gives " << (*reference)[x];
                break;
            }
    }
}

// contour() reads its operand, a whole two-level value that the operators
// built, point by point. From a store kept as a run's output dataset and
// from memory it traces the same lines: every point has 1e-6 f rs within
// 10 x 100 / 4 x 1e-6 = 2.5e-4 of 1 across a cell, plus the tracer's
// offset of 0.00030106 of the range 0.15 .. 4.4 off the level, and rs runs
// from 500 to 2000.
class WholeValueReaders : public WordScripts {
  protected:
    std::vector<WordResult> run_in(ZVdataManager *data)
    {
        variables = {[data](ZVdataManager *memory) { return low_pass(data ? data : memory); }};
        evaluate({"c1 = contour(imag(vin / vout), {1})", "c2 = imag(vin / vout)"});
        return results;
    }
};

TEST_F(WholeValueReaders, AContourOverATwoLevelSweepIsTheSameFromAFileAndFromMemory)
{
    std::string dir = make_scratch_dir("wholevalue");
    ASSERT_FALSE(dir.empty());
    std::vector<WordResult> memory = run_in(nullptr);
    ZVdataManager *file = output_store(dir + "/data.ds");
    ASSERT_NE(file, nullptr);
    std::vector<WordResult> stored = run_in(file);
    ZVdataManager_delete(file);
    std::filesystem::remove_all(dir);

    ASSERT_EQ(memory.size(), 2u) << output;
    ASSERT_EQ(stored.size(), 2u) << output;
    for (size_t k = 0; k < 2; ++k) {
        ASSERT_TRUE(memory[k].present && stored[k].present) << k << "\n" << output;
        EXPECT_TRUE(same_bits(memory[k].re, stored[k].re)) << k;
        EXPECT_TRUE(same_bits(memory[k].inner, stored[k].inner)) << k;
        EXPECT_TRUE(same_bits(memory[k].outer, stored[k].outer)) << k;
    }
    const WordResult &line = memory[0];
    ASSERT_GE(line.re.size(), (size_t)kResistors) << output;
    double low = INFINITY, high = -INFINITY;
    for (size_t j = 0; j < line.re.size(); ++j) {
        EXPECT_NEAR(1e-6 * line.inner[j] * line.re[j], 1, 2.5e-4 + 0.00030106 * 4.25)
            << line.inner[j] << " Hz, " << line.re[j];
        low = std::min(low, line.re[j]);
        high = std::max(high, line.re[j]);
    }
    EXPECT_NEAR(low, 500, 1e-9);
    EXPECT_NEAR(high, 2000, 1e-9);
    ASSERT_EQ(memory[1].re.size(), (size_t)(kResistors * kFrequencies));
    for (int k = 0; k < kResistors; ++k)
        for (int i = 0; i < kFrequencies; ++i)
            EXPECT_NEAR(memory[1].re[(size_t)(k * kFrequencies + i)], 1e-6 * frequency(i) * resistance(k), 1e-13);
}

// The frequencies of leaf p of a variable, read through the store.
std::vector<double> frequencies(ZVvar *v, int p)
{
    ZVdataNode *leaf = ZVdataNode_get_subnode(v->top_node, p, 0);
    std::vector<double> f;
    for (int i = 0; leaf && i < ZVdataNode_point_count(leaf); ++i) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, i);
        f.push_back(x && x->assigned ? x->value.real : std::nan(""));
    }
    return f;
}

void set_frequency(ZVvar *v, int p, int i, double f)
{
    ZVdataNode *leaf = ZVdataNode_get_subnode(v->top_node, p, 0);
    ASSERT_NE(leaf, nullptr);
    ASSERT_EQ(ZVvar_start_change(leaf), 1);
    ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, i);
    ASSERT_NE(x, nullptr);
    x->value.real = f;
    x->assigned = 1;
    ZVvar_end_change(leaf);
}

// The variable of the dataset result of `equation` in `context`, its value
// (freed by the caller) in `value`; null when there is none.
ZVvar *evaluated(int context, const char *equation, VALUE_HEADER *&value)
{
    Value *w = aexpr_read(context, nullptr, equation, nullptr);
    value = w ? aexpr_evaluate(context, nullptr, w) : nullptr;
    aval_free_value(w);
    _KSLzvvar *k = value ? genfun_record_of(value) : nullptr;
    return k ? k->var : nullptr;
}

// A result that shares its input's frequencies takes a copy of its own at
// its first write, and the input likewise: a write on one side never shows
// on the other, and a result outliving its input keeps the values.
TEST(SharedIndependents, WritesOnEitherSideStayOnThatSide)
{
    start_interpreter();
    int context = aexpr_create_context("SHAREDINDEPS", "KSL", nullptr, nullptr, nullptr);
    ZVvar *input = swept(aexpr_dm(), "shared_in");
    ASSERT_NE(input, nullptr);
    ASSERT_GE(register_zvvar_with_ksl_express(input, context), 1);
    VALUE_HEADER *first = nullptr, *second = nullptr, *third = nullptr;
    ZVvar *doubled = evaluated(context, "d1 = a * 2", first), *magnitude = evaluated(context, "d2 = mag(a)", second);
    ZVvar *sum = evaluated(context, "d3 = a + r", third);
    ASSERT_TRUE(doubled && magnitude && sum);
    std::vector<double> expected(kInner);
    for (int i = 0; i < kInner; ++i)
        expected[(size_t)i] = i;
    for (int p = 0; p < kOuter; ++p)
        for (ZVvar *v : {input, doubled, magnitude, sum})
            EXPECT_EQ(frequencies(v, p), expected) << v->name << " leaf " << p;

    set_frequency(doubled, 1, 5, 999.0);
    EXPECT_EQ(frequencies(doubled, 1)[5], 999.0);
    EXPECT_EQ(frequencies(input, 1), expected) << "the result's write leaves the input as it was";
    EXPECT_EQ(frequencies(magnitude, 1), expected);
    set_frequency(input, 2, 7, -1.0);
    EXPECT_EQ(frequencies(input, 2)[7], -1.0);
    for (ZVvar *v : {doubled, magnitude, sum})
        EXPECT_EQ(frequencies(v, 2), expected) << v->name << ": the input's write leaves the result as it was";
    // The results outlive their input and still read, and take, writes.
    aexpr_delete_context(context);
    ZVvar_delete(input);
    EXPECT_EQ(frequencies(magnitude, 0), expected);
    set_frequency(magnitude, 0, 0, 0.5);
    set_frequency(sum, 0, 1, 1.5);
    EXPECT_EQ(frequencies(magnitude, 0)[0], 0.5);
    EXPECT_EQ(frequencies(sum, 0)[1], 1.5);
    EXPECT_EQ(frequencies(sum, 0)[0], 0.0);
    // The largest frequency grows the copied run past the shared points.
    set_frequency(sum, 1, kInner + 3, 7.0);
    EXPECT_EQ(frequencies(sum, 1)[(size_t)kInner + 3], 7.0);
    EXPECT_EQ(frequencies(magnitude, 1), expected);
    aval_free_value(first);
    aval_free_value(second);
    aval_free_value(third);
}

// Two results on one run with a NaN frequency are still compared point by
// point, so that point's frequency has no value, as for operands whose
// runs are not shared.
TEST(SharedIndependents, NaNFrequencyStillDisagreesWithItself)
{
    start_interpreter();
    int context = aexpr_create_context("SHAREDNAN", "KSL", nullptr, nullptr, nullptr);
    ZVvar *input = swept(aexpr_dm(), "shared_nan");
    ASSERT_NE(input, nullptr);
    set_frequency(input, 1, 4, std::nan(""));
    ASSERT_GE(register_zvvar_with_ksl_express(input, context), 1);
    VALUE_HEADER *value = nullptr;
    ZVvar *result = evaluated(context, "n1 = a * 2 + mag(a)", value);
    ASSERT_NE(result, nullptr);
    std::vector<double> f = frequencies(result, 1);
    ASSERT_EQ(f.size(), (size_t)kInner);
    EXPECT_TRUE(std::isnan(f[4]));
    ZVdataElement *x = ZVdataNode_get_indepdata_offset(ZVdataNode_get_subnode(result->top_node, 1, 0), 4);
    EXPECT_TRUE(x && !x->assigned) << "a NaN frequency matches no other";
    EXPECT_EQ(f[5], 5.0);
    EXPECT_EQ(frequencies(result, 0)[4], 4.0);
    aval_free_value(value);
    aexpr_delete_context(context);
    ZVvar_delete(input);
}

ZVdataNode *leaf_of(ZVvar *v, int p) { return v ? ZVdataNode_get_subnode(v->top_node, p, 0) : nullptr; }

// sw held in a file store, and the results of equations over it built in a
// second one, as the measurement layer builds a large sweep's results in its
// scratch file.
class CopiedIndependents : public ::testing::Test {
  protected:
    void SetUp() override
    {
        start_interpreter();
        dir = make_scratch_dir("copiedindeps");
        ASSERT_FALSE(dir.empty());
        data = file_manager(dir + "/data.ds");
        scratch = file_manager(dir + "/scratch.ds");
        ASSERT_TRUE(data && scratch);
        context = aexpr_create_context("COPIEDINDEPS", "KSL", nullptr, nullptr, nullptr);
        input = swept(data, "copied_in");
        ASSERT_NE(input, nullptr);
    }
    void TearDown() override
    {
        for (VALUE_HEADER *v : values)
            aval_free_value(v);
        aexpr_delete_context(context);
        ZVvar_delete(input);
        ZVdataManager_delete(scratch);
        ZVdataManager_delete(data);
        std::filesystem::remove_all(dir);
    }
    // The variable of the result of `equation`, built in the scratch store
    // (its value freed at the end of the test).
    ZVvar *result_of(const char *equation)
    {
        if (!registered)
            registered = register_zvvar_with_ksl_express(input, context) >= 1;
        ZVdataManager *before = aexpr_use_dm(scratch);
        VALUE_HEADER *value = nullptr;
        ZVvar *v = evaluated(context, equation, value);
        aexpr_use_dm(before);
        values.push_back(value);
        return v;
    }
    std::string dir;
    ZVdataManager *data = nullptr, *scratch = nullptr;
    int context = -1;
    ZVvar *input = nullptr;
    bool registered = false;
    std::vector<VALUE_HEADER *> values;
};

// A result made on its input's sweep in a file store copies the input's
// frequencies whole and records so; the record names the one leaf it was
// copied from (not another leaf, not the other way round) and ends at any
// write of either side's frequencies, even of the value already there.
TEST_F(CopiedIndependents, AWholeCopyIsKnownUntilEitherSideWrites)
{
    ZVvar *magnitude = result_of("c1 = mag(a)");
    ASSERT_NE(magnitude, nullptr);
    for (int p = 0; p < kOuter; ++p) {
        EXPECT_EQ(ZVdataNode_independents_copy_of(leaf_of(magnitude, p), leaf_of(input, p)), 1) << p;
        EXPECT_EQ(ZVdataNode_independents_copy_of(leaf_of(input, p), leaf_of(magnitude, p)), 0) << p;
        EXPECT_EQ(ZVdataNode_independents_copy_of(leaf_of(magnitude, p), leaf_of(input, (p + 1) % kOuter)), 0) << p;
    }
    EXPECT_EQ(ZVdataNode_independents_copy_of(magnitude->top_node, input->top_node), 1) << "the outer sweep too";

    set_frequency(input, 1, 5, 5.0);
    EXPECT_EQ(ZVdataNode_independents_copy_of(leaf_of(magnitude, 1), leaf_of(input, 1)), 0) << "the source wrote";
    EXPECT_EQ(ZVdataNode_independents_copy_of(leaf_of(magnitude, 0), leaf_of(input, 0)), 1);
    set_frequency(magnitude, 2, 7, 7.0);
    EXPECT_EQ(ZVdataNode_independents_copy_of(leaf_of(magnitude, 2), leaf_of(input, 2)), 0) << "the copy wrote";
    EXPECT_EQ(ZVdataNode_independents_copy_of(leaf_of(magnitude, 0), leaf_of(input, 0)), 1);
}

// The sum of a product made on the input's sweep and an operand of the input
// itself: the sum's frequencies are the input's, every point with its value;
// a NaN frequency still matches nothing, so that point's frequency has no
// value and its neighbours keep theirs, as when both runs are compared; and
// a frequency moved in the input after the product was made has no value.
TEST_F(CopiedIndependents, ASumOverACopiedSweepPairsItAsTheComparisonWould)
{
    set_frequency(input, 1, 4, std::nan(""));
    ZVvar *result = result_of("s1 = a * 2 + r");
    ASSERT_NE(result, nullptr);
    for (int p = 0; p < kOuter; ++p) {
        std::vector<double> f = frequencies(result, p);
        ASSERT_EQ(f.size(), (size_t)kInner);
        for (int i = 0; i < kInner; ++i) {
            ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf_of(result, p), i);
            ASSERT_NE(x, nullptr);
            if (p == 1 && i == 4) {
                EXPECT_FALSE(x->assigned) << "a NaN frequency matches no other";
            } else {
                EXPECT_TRUE(x->assigned) << p << " " << i;
                EXPECT_EQ(f[(size_t)i], i) << p << " " << i;
            }
        }
    }

    // The product kept in a word, then a frequency of the input moved.
    ZVvar *kept = result_of("s2 = a * 2");
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(ZVdataNode_independents_copy_of(leaf_of(kept, 0), leaf_of(input, 0)), 1);
    set_frequency(input, 0, 9, 9.5);
    ZVvar *later = result_of("s3 = s2 + r");
    ASSERT_NE(later, nullptr);
    ZVdataElement *moved = ZVdataNode_get_indepdata_offset(leaf_of(later, 0), 9);
    ASSERT_NE(moved, nullptr);
    EXPECT_FALSE(moved->assigned) << "9 against 9.5";
    EXPECT_EQ(frequencies(later, 0)[8], 8.0);
    EXPECT_EQ(frequencies(later, 2)[9], 9.0);
}
} // namespace

// A fresh leaf of a scratch file written whole under ZVdataNode_expect_whole
// (its windows' holes not zeroed first): 6,000 points, three 64 kB windows
// and a part. Halfway, other streams take every buffer of the pool (the
// leaf's window goes back to the file and comes again later): the cells
// written before must be read back from the file, not taken as fresh. Every
// byte of every cell reads back as written, and cells past the range the
// writer named read as zeros. (Only the file's holes are left unzeroed: the
// blocks written before are read.)
TEST(FreshWindows, CellsWrittenWholeReadBackAfterTheirWindowLeftAndCame)
{
    constexpr int kPoints = 6000, kWritten = 5500;
    std::string dir = make_scratch_dir("fresh");
    ASSERT_FALSE(dir.empty());
    ZVdataManager *scratch = file_manager(dir + "/fresh.ds", true);
    ZVdataManager *dirt = file_manager(dir + "/dirt.ds");
    ASSERT_TRUE(scratch && dirt);
    ZVvar *v = make_variable(scratch, "fw", {{"freq", ZV_REAL}}, {{"y", ZV_REAL}});
    ASSERT_NE(v, nullptr);
    ZVdataNode *leaf = v->top_node;
    auto cell_of = [](int i) {
        ZVdataElement c{};
        c.value.complex_value[0] = 0.25 * i - 7.0;
        c.value.complex_value[1] = -1.0 * i;
        c.unused = i;
        c.assigned = 1;
        c.padding[0] = (unsigned char)(i % 251);
        c.padding[2] = 0x33;
        return c;
    };
    {
        DirtyWindows before(dirt);
        ASSERT_EQ(ZVvar_start_change(leaf), 1);
        // The run is sized first, as the operators size a result leaf.
        ASSERT_NE(ZVdataNode_get_depdata_offset(leaf, kPoints - 1), nullptr);
        ZVdataNode_expect_whole(leaf, 0, 0, kWritten);
        for (int i = 0; i < kWritten; ++i) {
            if (i == kWritten / 2) {
                // Every buffer taken by other streams: the leaf's window
                // leaves, and the first cells, read again while the range
                // is still named, come back from the file as written.
                DirtyWindows between(dirt);
                for (int j = 0; j < 8; ++j) {
                    const ZVdataElement *e = ZVdataNode_get_depdata_offset(leaf, j);
                    ZVdataElement expected = cell_of(j);
                    ASSERT_NE(e, nullptr);
                    EXPECT_EQ(std::memcmp(e, &expected, sizeof expected), 0) << "point " << j << " read again";
                }
            }
            ZVdataElement *e = ZVdataNode_get_depdata_offset(leaf, i);
            ASSERT_NE(e, nullptr) << i;
            *e = cell_of(i);
        }
        ZVdataNode_expect_whole(leaf, 0, 0, 0);
        ZVvar_end_change(leaf);
    }
    DirtyWindows after(dirt);
    const ZVdataElement zero{};
    for (int i = 0; i < kPoints; ++i) {
        const ZVdataElement *e = ZVdataNode_get_depdata_offset(leaf, i);
        ASSERT_NE(e, nullptr) << i;
        ZVdataElement expected = i < kWritten ? cell_of(i) : zero;
        EXPECT_EQ(std::memcmp(e, &expected, sizeof expected), 0) << "point " << i;
    }
    ZVvar_delete(v);
    ZVdataManager_delete(scratch);
    ZVdataManager_delete(dirt);
    std::filesystem::remove_all(dir);
}

namespace {
// cv on lw's sweep (kOuter x kLong points, longer than a file window): n
// Integer, r and s Real, z and w Complex. Their numbers run through a table
// of ordinary values, NaN, infinities and zeros of both signs, each
// dependent at its own offset so that every pairing meets; s and w hold no
// value every 97th point, at points of their own.
const double kInf = std::numeric_limits<double>::infinity();
const double kChainValues[] = {1.5, -2.25, 0.0, -0.0, kInf, -kInf, std::nan(""), 3.0, -0.5, 1e300, 7.0};
constexpr int kChainTable = sizeof kChainValues / sizeof kChainValues[0];

double chain_number(int p, int i, int offset) { return kChainValues[(i * 3 + p + offset) % kChainTable]; }
bool chain_present(int p, int i, int offset) { return (i + p + offset) % 97 != 5; }
int32_t chain_integer(int p, int i) { return (int32_t)((i * 7 + p) % 19) - 9; }

// Point p of an Integer outer sweep, and its subnode (made).
ZVdataNode *integer_point(ZVdataNode *node, int p)
{
    EXPECT_EQ(ZVvar_start_change(node), 1);
    ZVdataElement *x = ZVdataNode_get_indepdata_offset(node, p);
    x->value.integer = p;
    x->assigned = 1;
    ZVdataNode *sub = ZVdataNode_get_subnode(node, p, 1);
    ZVvar_end_change(node);
    return sub;
}

ZVvar *chain_values(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "cv", {{"p", ZV_INTEGER}, {"freq", ZV_REAL}},
                             {{"n", ZV_INTEGER}, {"r", ZV_REAL}, {"s", ZV_REAL}, {"z", ZV_COMPLEX}, {"w", ZV_COMPLEX}});
    for (int p = 0; v && p < kOuter; ++p) {
        ZVdataNode *leaf = integer_point(v->top_node, p);
        for (int i = 0; leaf && i < kLong; ++i)
            write_point(leaf, i, i, [&](ZVdataElement *b) {
                b[0].value.integer = chain_integer(p, i);
                b[0].assigned = 1;
                set_real(b[1], chain_number(p, i, 0));
                set_real(b[2], chain_number(p, i, 1));
                b[2].assigned = chain_present(p, i, 0);
                set_complex(b[3], chain_number(p, i, 2), chain_number(p, i, 3));
                set_complex(b[4], chain_number(p, i, 4), chain_number(p, i, 5));
                b[4].assigned = chain_present(p, i, 1);
                for (int k = 0; k < 5; ++k)
                    mark_spare_bytes(b[k]);
            });
    }
    return v;
}

// A Real dependent `dependent` of a variable of its own on cv's sweep, with
// `inner` points inside; with nan_at, that point of leaf nan_leaf (the
// middle one unless named) sweeps a NaN.
ZVvar *chain_other(ZVdataManager *manager, const char *name, const char *dependent, int inner, int nan_at = -1,
                   int nan_leaf = 1)
{
    ZVvar *v = make_variable(manager, name, {{"p", ZV_INTEGER}, {"freq", ZV_REAL}}, {{dependent, ZV_REAL}});
    for (int p = 0; v && p < kOuter; ++p) {
        ZVdataNode *leaf = integer_point(v->top_node, p);
        for (int i = 0; leaf && i < inner; ++i)
            write_point(leaf, i, p == nan_leaf && i == nan_at ? std::nan("") : i,
                        [&](ZVdataElement *b) { set_real(b[0], chain_number(p, i, 6)); });
    }
    return v;
}

// Chains the interpreter hands over in one walk: every operator pair of
// the sums, differences and products, each element type on each side, a
// number on the right, a result the equation keeps and one it reduces and
// drops.
const std::vector<std::string> kChainEquations = {
    "c1 = r * z + s",  "c2 = z * w - n",   "c3 = (z + s) * r", "c4 = n * n + n",      "c5 = n .* z + r",
    "c6 = z * w + z",  "c7 = z - s + w",   "c8 = w .* z .- r", "c9 = (z - w) .* n",   "c10 = max(mag(z * w + r))",
    "c11 = r * s + n", "c12 = z .* r .+ s", "c13 = r * z + 2",  "c14 = n * n - 0.5",
    "c15 = mean(real(n * n + n))", "c16 = min(phase(z * z - r))", "c17 = sum(imag(r .* z + 2))",
    "c18 = max(sqrt(z * z + r))", "c19 = max(mag(x * x + x))"};
// Those the reducer over the chain takes from the chain's operands, without
// the chain's result (c18's root gives Complex numbers: the chain alone is
// taken, and the root and the reducer run on its result). c19's sweep has
// a NaN inside, which the sum would make no value of its sweep; the
// reducer drops the inner sweep, so the chain is taken all the same.
const std::vector<size_t> kReducedChains = {9, 14, 15, 16, 18};
// Chains it hands over that the dataset layer leaves to the two operators:
// a Complex right operand after a Real sum or product (the first result's
// cells would not carry it), a Real less a Complex (whose negated imaginary
// part, met by the second operator in one expression, a compiler may fold
// into it, which can turn a NaN's sign), operands of two variables (t of tv
// on cv's sweep) with a number after them, a right operand that is another
// equation's result (w2, read after the product as written, for reading it
// runs its code), a sweep with a NaN value (x of nv: the product's sweep
// then differs from itself there, and the sum pairs it as none), sweeps
// that do not pair (o of ov, one point fewer inside), and a right operand
// no name gives, which the interpreter reads again after the product and
// reports.
const std::vector<std::string> kUnchainedEquations = {"u1 = r * s + z", "u2 = s - z + w",  "u3 = r * t + 2",
                                                      "u4 = z * w + w2", "u5 = x * x + x", "u6 = r * s + o",
                                                      "u7 = r * s + nosuch"};

// The chain entry the interpreter is given, counting the chains it took.
int chains_taken = 0;
VALUE_HEADER *counted_chain(int first, int second, ZVdataManager *manager, VALUE_HEADER *a, VALUE_HEADER *b,
                            VALUE_HEADER *c)
{
    VALUE_HEADER *result = kslzvvar_math_chain(first, second, manager, a, b, c);
    chains_taken += result != nullptr;
    return result;
}

class OperatorChains : public WindowedLeaves {
  protected:
    // Where nv's sweep holds its NaN: the leaf and the point in it.
    int nan_leaf = 1, nan_point = 7;
    void TearDown() override { aexpr_install_dataset_chain(kslzvvar_math_chain); }
    // The equations over cv (and tv, ov beside it), the chains handed to
    // the dataset layer (counted) or, with `chained` false, every operator
    // run on its own.
    std::vector<WordResult> over_cv(ZVdataManager *data, ZVdataManager *results_in, bool chained,
                                    const std::vector<std::string> &equations)
    {
        aexpr_install_dataset_chain(chained ? counted_chain : nullptr);
        installed_reduction = arun_fused_reduction();
        arun_install_fused_reduction(chained ? counted_reduction : installed_reduction);
        variables = {[data](ZVdataManager *m) { return chain_values(data ? data : m); },
                     [data](ZVdataManager *m) { return chain_other(data ? data : m, "tv", "t", kLong); },
                     [data](ZVdataManager *m) { return chain_other(data ? data : m, "ov", "o", kLong - 1); },
                     [data, this](ZVdataManager *m) {
                         return chain_other(data ? data : m, "nv", "x", kLong, nan_point, nan_leaf);
                     }};
        std::vector<WordResult> r = evaluate_in(results_in, equations);
        aexpr_install_dataset_chain(kslzvvar_math_chain);
        arun_install_fused_reduction(installed_reduction);
        return r;
    }
    // The results chained and as written, from memory and through file
    // stores and scratch files, alike to the bit, with the same reports.
    std::vector<WordResult> chained_as_written(const std::vector<std::string> &equations)
    {
        std::vector<WordResult> chained = same_from_files(
            equations, [&](ZVdataManager *d, ZVdataManager *r) { return over_cv(d, r, true, equations); });
        std::string chained_output = output;
        std::vector<WordResult> written = same_from_files(
            equations, [&](ZVdataManager *d, ZVdataManager *r) { return over_cv(d, r, false, equations); });
        EXPECT_EQ(output, chained_output);
        EXPECT_EQ(chained.size(), equations.size());
        for (size_t k = 0; k < equations.size() && k < chained.size() && k < written.size(); ++k) {
            EXPECT_EQ(chained[k].present, written[k].present) << equations[k];
            expect_same_cells(chained[k], written[k], equations[k]);
        }
        return chained;
    }
};

// The same number bit for bit, or both NaN (a missing value reads as NaN).
void expect_number(double got, double expected, const std::string &what)
{
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
    else
        EXPECT_TRUE(got == expected && std::signbit(got) == std::signbit(expected))
            << what << ": " << got << " against " << expected;
}

TEST_F(OperatorChains, GiveTheBitsOfTheTwoOperatorsOneAfterTheOther)
{
    for (size_t k = 0; k < kChainEquations.size(); ++k) {
        chains_taken = chain_reductions_taken = 0;
        over_cv(nullptr, nullptr, true, {kChainEquations[k]});
        bool reduced = std::find(kReducedChains.begin(), kReducedChains.end(), k) != kReducedChains.end();
        EXPECT_EQ(chains_taken, reduced ? 0 : 1) << kChainEquations[k] << "\n" << output;
        EXPECT_EQ(chain_reductions_taken, reduced ? 1 : 0) << kChainEquations[k] << "\n" << output;
    }
    std::vector<WordResult> r = chained_as_written(kChainEquations);
    ASSERT_EQ(r.size(), kChainEquations.size()) << output;
    for (size_t k : {0, 1, 2, 5, 6, 7, 8, 11, 12})
        EXPECT_EQ(r[k].type, ZV_COMPLEX) << kChainEquations[k];
    for (size_t k : {3, 10, 13})
        EXPECT_EQ(r[k].type, ZV_REAL) << kChainEquations[k];
    ASSERT_EQ(r[0].re.size(), (size_t)(kOuter * kLong));
    for (size_t k : kReducedChains) {
        ASSERT_EQ(r[k].re.size(), (size_t)kOuter) << kChainEquations[k];
        EXPECT_EQ(r[k].type, ZV_REAL) << kChainEquations[k];
    }
    EXPECT_EQ(r[17].type, ZV_COMPLEX);
    // The mean of n^2 + n, whole numbers summed exactly, over each leaf.
    for (int p = 0; p < kOuter; ++p) {
        double total = 0;
        for (int i = 0; i < kLong; ++i)
            total += (double)chain_integer(p, i) * chain_integer(p, i) + chain_integer(p, i);
        EXPECT_NEAR(r[14].re[(size_t)p], total / kLong, 1e-12) << p;
    }
    const double nan = std::nan("");
    // By the operators' definitions: a 1 x 1 product is the sum of its one
    // term from +0.0, a Real meeting a Complex scales or shifts its parts
    // alone, the complex product is (ac - bd) + (ad + bc)i, and an element
    // without a value gives none.
    for (int p = 0; p < kOuter; ++p)
        for (int i = 0; i < kLong; ++i) {
            double n = chain_integer(p, i), rr = chain_number(p, i, 0), s = chain_number(p, i, 1);
            double zr = chain_number(p, i, 2), zi = chain_number(p, i, 3);
            double wr = chain_number(p, i, 4), wi = chain_number(p, i, 5);
            bool s_there = chain_present(p, i, 0), w_there = chain_present(p, i, 1);
            double zw_r = zr * wr - zi * wi, zw_i = zr * wi + zi * wr;
            const double expected[][2] = {
                {s_there ? (0.0 + rr * zr) + s : nan, s_there ? (0.0 + rr * zi) : nan},
                {w_there ? (0.0 + zw_r) - n : nan, w_there ? (0.0 + zw_i) : nan},
                {s_there ? 0.0 + (zr + s) * rr : nan, s_there ? 0.0 + zi * rr : nan},
                {(0.0 + n * n) + n, 0.0},
                {n * zr + rr, n * zi},
                {w_there ? (0.0 + zw_r) + zr : nan, w_there ? (0.0 + zw_i) + zi : nan},
                {s_there && w_there ? (zr - s) + wr : nan, s_there && w_there ? zi + wi : nan},
            };
            const double with_numbers[][2] = {{(0.0 + rr * zr) + 2, 0.0 + rr * zi}, {(0.0 + n * n) - 0.5, 0.0}};
            size_t at = (size_t)p * kLong + (size_t)i;
            for (size_t k = 0; k < sizeof expected / sizeof expected[0]; ++k) {
                std::string what = kChainEquations[k] + " at " + std::to_string(p) + ", " + std::to_string(i);
                expect_number(r[k].re[at], expected[k][0], what);
                expect_number(r[k].im[at], expected[k][1], what);
            }
            for (size_t k = 0; k < 2; ++k) {
                std::string what = kChainEquations[12 + k] + " at " + std::to_string(p) + ", " + std::to_string(i);
                expect_number(r[12 + k].re[at], with_numbers[k][0], what);
                expect_number(r[12 + k].im[at], with_numbers[k][1], what);
            }
            EXPECT_EQ(r[0].inner[at], i);
        }
}

// Where the layer leaves the chain, the two operators run one after the
// other: the same results and reports as without the chain entry, and
// sweeps that do not pair refused by the sum as always.
TEST_F(OperatorChains, OperandsOfOtherFormsGoThroughTheTwoOperators)
{
    chains_taken = 0;
    over_cv(nullptr, nullptr, true, kUnchainedEquations);
    EXPECT_EQ(chains_taken, 0) << output;
    EXPECT_NE(output.find("Operation \"+ operator\", incompatible sweep sizes"), std::string::npos) << output;
    std::vector<WordResult> r = chained_as_written({kUnchainedEquations.begin(), kUnchainedEquations.begin() + 5});
    ASSERT_EQ(r.size(), 5u);
    for (size_t k : {0, 1, 3})
        EXPECT_EQ(r[k].type, ZV_COMPLEX) << kUnchainedEquations[k];
    for (size_t k : {2, 4})
        EXPECT_EQ(r[k].type, ZV_REAL) << kUnchainedEquations[k];
    // The NaN sweep value is no value of the sum's sweep; its neighbours are.
    ASSERT_EQ(r[4].inner.size(), (size_t)(kOuter * kLong));
    EXPECT_TRUE(std::isnan(r[4].inner[(size_t)kLong + 7]));
    EXPECT_EQ(r[4].inner[(size_t)kLong + 8], 8.0);
    // Each point's cells: the sweep value's, then the element's.
    size_t cell = (size_t)(kLong + 7) * 2 * sizeof(ZVdataElement);
    ASSERT_GT(r[4].cell_bytes.size(), cell + sizeof(ZVdataElement));
    EXPECT_EQ(r[4].cell_bytes[cell + offsetof(ZVdataElement, assigned)], 0);
    for (size_t k : {5, 6}) {
        std::vector<WordResult> refused = over_cv(nullptr, nullptr, true, {kUnchainedEquations[k]});
        std::string chained_output = output;
        over_cv(nullptr, nullptr, false, {kUnchainedEquations[k]});
        EXPECT_EQ(output, chained_output);
        EXPECT_NE(output.find(k == 5 ? "incompatible sweep sizes" : "nosuch"), std::string::npos) << output;
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_FALSE(refused[0].present) << kUnchainedEquations[k];
    }
}

// A NaN sweep value leaves the chain to the two operators wherever it is:
// before the first leaf's cells, in the middle of a leaf (found in a later
// stretch of a file store's windows than the first, after part of that
// leaf's result is written and with the rest never reached), and after
// every other cell of the result (the last leaf's last point), the results
// and reports are those of the two operators from memory and from file
// stores, and the NaN is no value of the sum's sweep (a NaN equals nothing,
// so the sum pairs it as none).
TEST_F(OperatorChains, ANaNSweepValueAnywhereLeavesTheChainToTheTwoOperators)
{
    const std::pair<int, int> places[] = {{0, 0}, {1, 7}, {1, kLong / 2 + 1}, {kOuter - 1, kLong - 1}};
    for (auto [leaf, point] : places) {
        nan_leaf = leaf;
        nan_point = point;
        std::string where = std::to_string(leaf) + ", " + std::to_string(point);
        chains_taken = 0;
        over_cv(nullptr, nullptr, true, {"u5 = x * x + x"});
        EXPECT_EQ(chains_taken, 0) << where << "\n" << output;
        std::vector<WordResult> r = chained_as_written({"u5 = x * x + x"});
        ASSERT_EQ(r.size(), 1u) << where;
        ASSERT_EQ(r[0].inner.size(), (size_t)(kOuter * kLong)) << where;
        size_t at = (size_t)leaf * kLong + (size_t)point;
        EXPECT_TRUE(std::isnan(r[0].inner[at])) << where;
        size_t cell = at * 2 * sizeof(ZVdataElement);
        ASSERT_GT(r[0].cell_bytes.size(), cell + sizeof(ZVdataElement)) << where;
        EXPECT_EQ(r[0].cell_bytes[cell + offsetof(ZVdataElement, assigned)], 0) << where;
        // Its neighbour keeps its sweep value, and the sum's element there
        // is x^2 + x of that point.
        size_t next = point == 0 ? at + 1 : at - 1;
        double i = point == 0 ? 1.0 : point - 1.0;
        EXPECT_EQ(r[0].inner[next], i) << where;
        double x = chain_number(leaf, (int)i, 6);
        EXPECT_EQ(r[0].re[next], (0.0 + x * x) + x) << where;
    }
}

// iw on an Integer sweep inside an Integer one: p = 0, 1, 2 outside, k =
// 3 i - 7 inside (kLong points of 32 bytes, larger than a file window), y
// Real, with no value at kMissingPoint of leaf kMissingLeaf.
double y_of(int p, int i) { return 0.01 * i - 11.0 + p; }

ZVvar *integer_swept(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "iw", {{"p", ZV_INTEGER}, {"k", ZV_INTEGER}}, {{"y", ZV_REAL}});
    for (int p = 0; v && p < kOuter; ++p) {
        ZVdataNode *leaf = integer_point(v->top_node, p);
        EXPECT_EQ(ZVvar_start_change(leaf), 1);
        for (int i = 0; leaf && i < kLong; ++i) {
            ZVdataElement *k = ZVdataNode_get_indepdata_offset(leaf, i), *y = ZVdataNode_get_depdata_offset(leaf, i);
            EXPECT_TRUE(k && y);
            if (!k || !y)
                break;
            k->value.integer = 3 * i - 7;
            k->assigned = 1;
            set_real(*y, y_of(p, i));
            y->assigned = p != kMissingLeaf || i != kMissingPoint;
            mark_spare_bytes(*y);
        }
        ZVvar_end_change(leaf);
    }
    return v;
}

// One-argument words, and words of two numbers with a number beside the
// value, over a Real and an Integer sweep held in a file store: their sweep
// values are copied in the pass that reads the cells, and every result has
// the cells, both sweeps' values and the bytes of the memory store's, and
// the closed form of its word at every point (none where the input holds
// no value, its sweep value copied all the same).
const std::vector<std::string> kWordEquations = {"v0 = real(a)", "v1 = mag(a)",  "v2 = pow(r, 2)",
                                                 "v3 = atan2(imag(a), 0.5)", "v4 = mag(y)", "v5 = pow(y, 2)"};

TEST_F(WindowedLeaves, WordsOverAFileStoresSweepGiveTheCellsAndSweepValuesOfMemory)
{
    std::vector<WordResult> memory =
        same_from_files(kWordEquations, [this](ZVdataManager *data, ZVdataManager *results_in) {
            variables = {[data](ZVdataManager *m) { return long_swept(data ? data : m, kMissingLeaf, kMissingPoint); },
                         [data](ZVdataManager *m) { return integer_swept(data ? data : m); }};
            return evaluate_in(results_in, kWordEquations);
        });
    ASSERT_EQ(memory.size(), kWordEquations.size()) << output;
    for (const WordResult &w : memory) {
        ASSERT_EQ(w.re.size(), (size_t)(kOuter * kLong)) << output;
        ASSERT_EQ(w.inner.size(), (size_t)(kOuter * kLong));
        ASSERT_EQ(w.outer.size(), (size_t)kOuter);
        EXPECT_EQ(w.type, ZV_REAL);
    }
    const double nan = std::nan("");
    for (int p = 0; p < kOuter; ++p) {
        for (const WordResult &w : memory)
            EXPECT_EQ(w.outer[(size_t)p], p);
        for (int i = 0; i < kLong; ++i) {
            bool there = p != kMissingLeaf || i != kMissingPoint;
            double x = a_re(p, i), y = a_im(p, i), r = r_of(p, i), u = y_of(p, i);
            const double expected[] = {there ? x : nan, there ? std::hypot(x, y) : nan, r * r,
                                       there ? std::atan2(y, 0.5) : nan, there ? std::fabs(u) : nan,
                                       there ? u * u : nan};
            size_t at = (size_t)p * kLong + (size_t)i;
            for (size_t k = 0; k < kWordEquations.size(); ++k) {
                std::string what = kWordEquations[k] + " at " + std::to_string(p) + ", " + std::to_string(i);
                if (std::isnan(expected[k]))
                    EXPECT_TRUE(std::isnan(memory[k].re[at])) << what;
                else
                    EXPECT_NEAR(memory[k].re[at], expected[k], 1e-12 * std::max(1.0, std::fabs(expected[k]))) << what;
                EXPECT_EQ(memory[k].inner[at], k < 4 ? i : 3 * i - 7) << what;
            }
        }
    }
}
} // namespace
