// The one-argument words of numbers (mag, abs, dB, phase, real, sqrt, the
// logarithms, the trigonometric and rounding words, ...) and the words of two
// numbers (pow, atan2, max2, min2, cmplx, dBm) beside a number over dataset
// values take their formulas leaf by leaf; called with an argument more the
// same words go through the interpreter once per element. Both must give the same bits, the same result
// type and the same elements without a value, over Integer, Real and Complex
// leaves holding signed zeros, infinities, NaN, the most negative integer and
// magnitudes at the ends of the range.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "../datasetint/local_dataset.h"
#include "../scratch_dir.h"
#include "ksl/library.h"
#include "word_scripts.h"

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Two points of a swept 1 x 4 leaf per type; element 3 of point 1 without a value.
ZVvar *leaf_of(ZVdataManager *m, const char *name, const char *dep, ZVdataType type)
{
    std::string members[4];
    std::vector<Member> deps;
    for (int k = 0; k < 4; ++k) {
        members[k] = std::string(dep) + "[" + std::to_string(k + 1) + "]";
        deps.push_back({members[k].c_str(), type});
    }
    ZVvar *v = make_variable(m, name, {{"freq", ZV_REAL}}, deps);
    const int32_t ints[2][4] = {{0, -3, INT_MIN, INT_MAX}, {7, -1, 12, 0}};
    const double reals[2][4] = {{-0.0, 0.0, -2.5, 1e-300}, {kInf, -kInf, kNaN, 0}};
    const double cplx[2][4][2] = {{{0, -0.0}, {-1, 0}, {-1, -0.0}, {3, 4}},
                                  {{1e308, 1e308}, {kNaN, 1}, {-0.0, -2}, {0, 0}}};
    for (int i = 0; v && i < 2; ++i)
        write_point(v->top_node, i, i + 1.0, [&](ZVdataElement *b) {
            for (int k = 0; k < 4; ++k) {
                if (type == ZV_INTEGER) {
                    b[k].value.integer = ints[i][k];
                    b[k].assigned = 1;
                } else if (type == ZV_REAL)
                    set_real(b[k], reals[i][k]);
                else
                    set_complex(b[k], cplx[i][k][0], cplx[i][k][1]);
            }
            if (i == 1)
                b[3].assigned = 0;
        });
    return v;
}

class ElementwiseKernels : public WordScripts {
  protected:
    void SetUp() override
    {
        WordScripts::SetUp();
        variables = {[](ZVdataManager *m) { return leaf_of(m, "ints", "n", ZV_INTEGER); },
                     [](ZVdataManager *m) { return leaf_of(m, "reals", "x", ZV_REAL); },
                     [](ZVdataManager *m) { return leaf_of(m, "cplxs", "z", ZV_COMPLEX); }};
    }
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The simulator's dB epsilon (the double just above the smallest normal),
// so that dB of a zero is a number.
class EpsilonForDb {
  public:
    explicit EpsilonForDb(double e) : saved(KSL_epsilon_for_db_function) { KSL_epsilon_for_db_function = e; }
    ~EpsilonForDb() { KSL_epsilon_for_db_function = saved; }

  private:
    double saved;
};
constexpr uint64_t kSimulatorEpsilonBits = 0x0010000000000011ull;

TEST_F(ElementwiseKernels, LeafFormulasGiveTheBitsOfTheCallPerElement)
{
    double epsilon;
    std::memcpy(&epsilon, &kSimulatorEpsilonBits, sizeof epsilon);
    EpsilonForDb db(epsilon);
    // Each word over each leaf type; a second argument (the reference
    // resistance of dB, not read by the others) only takes the call per
    // element. Where a NaN makes dB give no number, both refuse alike.
    std::vector<WordResult> leaves;
    for (const char *word : {"mag", "abs", "dB", "phase"})
        for (const char *data : {"n", "x", "z"}) {
            std::string leaf_eq = std::string("r = ") + word + "(" + data + ")";
            std::string called_eq = std::string("r = ") + word + "(" + data + ", 50)";
            SCOPED_TRACE(leaf_eq);
            evaluate({leaf_eq});
            ASSERT_EQ(results.size(), 1u);
            WordResult leaf = results[0];
            std::string leaf_output = output;
            evaluate({called_eq});
            ASSERT_EQ(results.size(), 1u);
            const WordResult &called = results[0];
            leaves.push_back(leaf);
            EXPECT_EQ(leaf.present, called.present) << leaf_output << output;
            if (!called.present) {
                EXPECT_EQ(leaf_output, output);
                continue;
            }
            EXPECT_FALSE(leaf.plain);
            EXPECT_EQ(leaf.type, called.type);
            ASSERT_EQ(leaf.re.size(), 8u);
            ASSERT_EQ(called.re.size(), 8u);
            for (size_t e = 0; e < 8; ++e) {
                EXPECT_TRUE(same_bits(leaf.re[e], called.re[e]))
                    << "element " << e << ": " << leaf.re[e] << " against " << called.re[e];
                EXPECT_TRUE(same_bits(leaf.im[e], called.im[e])) << "element " << e;
            }
            EXPECT_TRUE(std::isnan(leaf.re[7])) << "the element without a value stays without one";
            expect_near_all(leaf.inner, {1, 2}, "sweep");
        }
    ASSERT_EQ(leaves.size(), 12u);
    EXPECT_FALSE(leaves[7].present) << "dB of a NaN";
    EXPECT_TRUE(leaves[6].present && leaves[11].present);
    // A few of the numbers by hand: |INT_MIN| stays itself in Integer
    // arithmetic, |3 + 4j| = 5, dB(-3) = 20 log10 3, phase(-1 - 0j) = 180
    // (the angle takes a zero imaginary part of either sign as the upper half).
    EXPECT_EQ(leaves[0].type, ZV_INTEGER);
    EXPECT_EQ(leaves[0].re[1], 3.0);
    EXPECT_EQ(leaves[0].re[2], (double)INT_MIN);
    EXPECT_EQ(leaves[2].re[3], 5.0);
    EXPECT_NEAR(leaves[6].re[1], 20 * std::log10(3.0), 1e-12);
    EXPECT_NEAR(leaves[11].re[2], 180.0, 1e-12);
    EXPECT_NEAR(leaves[11].re[4], 45.0, 1e-12);
    EXPECT_NEAR(leaves[11].re[6], -90.0, 1e-12);
    EXPECT_NEAR(leaves[11].re[1], 180.0, 1e-12);
}
// Without the epsilon dB of a zero gives no number: both paths refuse the
// whole value with the same report.
TEST_F(ElementwiseKernels, DbOfZeroWithoutEpsilonFailsOnBothPaths)
{
    EpsilonForDb db(0);
    evaluate({"r = dB(x)"});
    std::string leaf = output;
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].present);
    evaluate({"r = dB(x, 50)"});
    EXPECT_FALSE(results[0].present);
    EXPECT_EQ(leaf, output);
    EXPECT_NE(output.find("no number"), std::string::npos) << output;
}
// sqrt gives a Real where its argument is not negative and a Complex where
// it is: the whole result is Complex, each Real root with a zero imaginary
// part, and the element without a value stays without one.
TEST_F(ElementwiseKernels, ResultsOfTwoTypesTakeTheWiderOne)
{
    evaluate({"r = sqrt(x)"});
    ASSERT_EQ(results.size(), 1u);
    const WordResult &r = results[0];
    ASSERT_TRUE(r.present) << output;
    EXPECT_EQ(r.type, ZV_COMPLEX);
    ASSERT_EQ(r.re.size(), 8u);
    ASSERT_EQ(r.im.size(), 8u);
    // -0.0, 0.0, -2.5, 1e-300 | inf, -inf, NaN, (none)
    const double re[] = {-0.0, 0.0, 0.0, 1e-150, kInf}, im[] = {0.0, 0.0, std::sqrt(2.5), 0.0, 0.0};
    for (size_t e = 0; e < 5; ++e) {
        EXPECT_TRUE(same_bits(r.re[e], re[e]) || std::fabs(r.re[e] - re[e]) <= 1e-12 * std::fabs(re[e]))
            << "element " << e << ": " << r.re[e];
        EXPECT_TRUE(same_bits(r.im[e], im[e]) || std::fabs(r.im[e] - im[e]) <= 1e-12 * std::fabs(im[e]))
            << "element " << e << ": " << r.im[e];
    }
    EXPECT_TRUE(std::isnan(r.re[7])) << "the element without a value stays without one";
    expect_near_all(r.inner, {1, 2}, "sweep");
}
} // namespace

namespace {
constexpr double kSubnormal = 4.9406564584124654e-322;
constexpr int kSweepPoints = 3, kLeafPoints = 37;
// Each dependent's numbers, laid along the sweep in turn: n Integer (no
// zero), x Real, y Real without a zero, z Complex (zeros of either sign, the
// negative real axis from above and below, NaN and infinities in either
// part), w Complex with zero imaginary parts (of either sign).
const int32_t kIntegers[] = {1, -1, 7, -3, INT_MIN, INT_MAX, 2, 100};
const double kReals[] = {-0.0, 0.0, 2.5, -2.5, kSubnormal, -kSubnormal, kInf, -kInf, kNaN,
                         0.5,  -0.5, 1.5, 1e10, -1e10, 1.0, -1.0, 0.3, 12.0};
const double kNonzeroReals[] = {2.5, -2.5, kSubnormal, -kSubnormal, kInf, -kInf, kNaN, 0.5,
                                -0.5, 1e10, -1e10, 1.0, -1.0, 15.0, 30.0, 0.3};
const double kComplexes[][2] = {{0, 0},   {0, -0.0}, {-0.0, 0},   {-0.0, -0.0}, {-1, 0},    {-1, -0.0},
                                {-2, 0},  {0, 1},    {0, -1},     {3, 4},       {kNaN, 1},  {1, kNaN},
                                {kInf, 1}, {1, kInf}, {-kInf, 0}, {kSubnormal, -kSubnormal}, {0.5, -2}, {-3, -4}};
const double kRealComplexes[][2] = {{0.5, 0},    {-2.5, -0.0}, {kInf, 0},  {-0.0, 0},
                                    {1e10, -0.0}, {1.5, 0},     {-1.5, 0}, {kSubnormal, 0}};
template <class T, size_t N> const T &cycled(const T (&values)[N], int k) { return values[k % N]; }

// sw: p = 0 .. 2 outside, freq = 0 .. 36 inside; cell k = 37 p + i of each
// dependent holds its list's number k (cycled); point (1, 5) has no values.
ZVvar *two_level(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "sw", {{"p", ZV_REAL}, {"freq", ZV_REAL}},
                             {{"n", ZV_INTEGER}, {"x", ZV_REAL}, {"y", ZV_REAL}, {"z", ZV_COMPLEX}, {"w", ZV_COMPLEX}});
    for (int p = 0; v && p < kSweepPoints; ++p) {
        ZVdataNode *leaf = outer_point(v->top_node, p, p);
        for (int i = 0; leaf && i < kLeafPoints; ++i)
            write_point(leaf, i, i, [&](ZVdataElement *b) {
                int k = p * kLeafPoints + i;
                b[0].value.integer = cycled(kIntegers, k);
                b[0].assigned = 1;
                set_real(b[1], cycled(kReals, k));
                set_real(b[2], cycled(kNonzeroReals, k));
                set_complex(b[3], cycled(kComplexes, k)[0], cycled(kComplexes, k)[1]);
                set_complex(b[4], cycled(kRealComplexes, k)[0], cycled(kRealComplexes, k)[1]);
                if (p == 1 && i == 5)
                    for (int d = 0; d < 5; ++d)
                        b[d].assigned = 0;
            });
    }
    return v;
}

// Each word with a kernel and the dependents it refuses (a call at some
// element reports or gives no number): the logarithms a real zero, dB and
// dBm a NaN or a Complex infinity (whose scaled modulus is a NaN), the words
// of a real argument a Complex with an imaginary part, cot,
// coth and acot a zero, acoth a real inside [-1, 1].
const struct {
    const char *word, *refused;
} kWords[] = {
    {"mag", ""},    {"abs", ""},    {"dB", "xyzw"},    {"dBm", "xyzw"},  {"phase", ""},  {"phaserad", ""}, {"real", ""},
    {"re", ""},     {"imag", ""},   {"im", ""},       {"conj", ""},   {"sqrt", ""},     {"exp", ""},
    {"ln", "x"},    {"log", "x"},   {"log10", "x"},   {"sin", ""},    {"cos", ""},      {"tan", ""},
    {"cot", "x"},   {"asin", ""},   {"acos", ""},     {"atan", ""},   {"acot", "x"},    {"sinh", ""},
    {"cosh", ""},   {"tanh", ""},   {"coth", "x"},    {"asinh", ""},  {"acosh", ""},    {"atanh", ""},
    {"acoth", "nxy"},  {"deg", "z"},   {"rad", "z"},     {"erf", "z"},   {"erfc", "z"},    {"float", "z"},
    {"sinc", "z"},  {"step", "z"},  {"fix", "z"},     {"floor", "z"}, {"int", "z"},     {"ceil", "z"},
    {"cint", "z"},  {"sgn", "z"},   {"round", "z"},
};

class KernelWords : public WordScripts {
  protected:
    // The equations over sw held in `store` (the memory store when null).
    std::vector<WordResult> over(ZVdataManager *store, const std::vector<std::string> &equations)
    {
        variables = {[store](ZVdataManager *memory) { return two_level(store ? store : memory); }};
        evaluate(equations);
        return results;
    }
    // The taken equations and the called ones over sw, each from memory and
    // from a dataset file: each taken result against its called one (from
    // memory and from the file) and against itself from the file, cell for
    // cell, and the same output from either store. The taken results from
    // memory in `taken_results`, their output in `taken_output`.
    void against_called(const std::vector<std::string> &taken, const std::vector<std::string> &called,
                        std::vector<WordResult> &taken_results, std::string &taken_output);
};

// The same doubles bit for bit, NaN payloads and signed zeros included.
bool same_bits(const std::vector<double> &x, const std::vector<double> &y)
{
    return x.size() == y.size() &&
           std::equal(x.begin(), x.end(), y.begin(), [](double a, double b) { return same_bits(a, b); });
}

void expect_same_cells(const WordResult &x, const WordResult &y, const std::string &what)
{
    EXPECT_EQ(x.present, y.present) << what;
    EXPECT_EQ(x.type, y.type) << what;
    EXPECT_TRUE(x.cell_bytes == y.cell_bytes) << what;
    EXPECT_TRUE(same_bits(x.re, y.re)) << what;
    EXPECT_TRUE(same_bits(x.im, y.im)) << what;
}

void KernelWords::against_called(const std::vector<std::string> &taken, const std::vector<std::string> &called,
                                 std::vector<WordResult> &taken_results, std::string &taken_output)
{
    std::string dir = make_scratch_dir("kernels");
    ASSERT_FALSE(dir.empty());
    ZVdataManager *file = new_local_dataset(dir + "/taken.ds"), *called_file = new_local_dataset(dir + "/called.ds");
    ASSERT_TRUE(file && called_file);
    taken_results = over(nullptr, taken);
    taken_output = output;
    std::vector<WordResult> memory_called = over(nullptr, called);
    std::vector<WordResult> file_taken = over(file, taken);
    std::string file_output = output;
    std::vector<WordResult> file_called = over(called_file, called);
    ZVdataManager_delete(file);
    ZVdataManager_delete(called_file);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(taken_output, file_output);
    ASSERT_EQ(taken_results.size(), taken.size());
    ASSERT_EQ(memory_called.size(), taken.size());
    ASSERT_EQ(file_taken.size(), taken.size());
    ASSERT_EQ(file_called.size(), taken.size());
    for (size_t k = 0; k < taken.size(); ++k) {
        expect_same_cells(taken_results[k], memory_called[k], taken[k] + " called");
        expect_same_cells(taken_results[k], file_taken[k], taken[k] + " from the file");
        expect_same_cells(taken_results[k], file_called[k], taken[k] + " called from the file");
        EXPECT_EQ(taken_results[k].inner, file_called[k].inner) << taken[k];
    }
}

// The arguments after the first that take a word's call at each element:
// the reference resistance of 50 Ohm for dB (whose second argument has no
// kernel); for dBm, whose second has one, a third unread argument besides;
// round's 0 places; an unread second argument for the others.
std::string called_arguments(const std::string &word)
{
    return word == "round" ? ", 0)" : word == "dBm" ? ", 50, 0)" : ", 50)";
}

// Every word with a kernel over every type of a two-level sweep, from memory
// and from a dataset file: each leaf taken through the kernel (one argument)
// gives the bits of the word called at each element (called_arguments take
// that path), the same result type and the
// same refusals; and the reducers over it the bits of reducing the called
// result. The parts of a Complex and a few rounding cases are checked
// against their definitions.
TEST_F(KernelWords, EachKernelGivesTheBitsOfTheWordCalledAtEachElement)
{
    double epsilon;
    std::memcpy(&epsilon, &kSimulatorEpsilonBits, sizeof epsilon);
    EpsilonForDb db(epsilon);
    std::vector<std::string> taken, called;
    for (const auto &word : kWords)
        for (const char *data : {"n", "x", "y", "z", "w"}) {
            taken.push_back(std::string("r = ") + word.word + "(" + data + ")");
            called.push_back(std::string("r = ") + word.word + "(" + data + called_arguments(word.word));
        }
    for (const char *reducer : {"mean", "max", "min", "sum"})
        for (const char *inner : {"real(z)", "imag(z)", "sqrt(y)", "floor(x)", "exp(x)", "cos(w)", "deg(y)"}) {
            taken.push_back(std::string("r = ") + reducer + "(" + inner + ")");
            std::string two = inner;
            two.insert(two.size() - 1, ", 0");
            called.push_back(std::string("r = ") + reducer + "(" + two + ")");
        }
    std::vector<WordResult> memory_taken;
    std::string memory_output;
    ASSERT_NO_FATAL_FAILURE(against_called(taken, called, memory_taken, memory_output));
    for (size_t w = 0; w < std::size(kWords); ++w)
        for (size_t d = 0; d < 5; ++d) {
            const WordResult &r = memory_taken[w * 5 + d];
            bool refused = std::strchr(kWords[w].refused, "nxyzw"[d]) != nullptr;
            EXPECT_EQ(r.present, !refused) << taken[w * 5 + d];
            if (r.present) {
                EXPECT_TRUE(std::isnan(r.re[kLeafPoints + 5])) << taken[w * 5 + d] << ": the point without values";
            }
        }
    for (size_t k = 5 * std::size(kWords); k < taken.size(); ++k)
        EXPECT_TRUE(memory_taken[k].present && memory_taken[k].re.size() == kSweepPoints) << taken[k];
    // real, imag and conj of z by definition; round, floor, ceil and fix of
    // x at hand-picked numbers (half away from zero, saturating, NaN to 0).
    auto result_of = [&](const std::string &equation) {
        size_t k = std::find(taken.begin(), taken.end(), equation) - taken.begin();
        return k < taken.size() ? memory_taken[k] : WordResult{};
    };
    WordResult re = result_of("r = real(z)"), im = result_of("r = imag(z)"), conj = result_of("r = conj(z)");
    ASSERT_EQ(re.re.size(), (size_t)(kSweepPoints * kLeafPoints));
    ASSERT_EQ(conj.im.size(), re.re.size());
    EXPECT_EQ(re.type, ZV_REAL);
    EXPECT_EQ(conj.type, ZV_COMPLEX);
    for (int k = 0; k < kSweepPoints * kLeafPoints; ++k) {
        if (k == kLeafPoints + 5)
            continue;
        EXPECT_TRUE(same_bits(re.re[k], cycled(kComplexes, k)[0])) << k;
        EXPECT_TRUE(same_bits(im.re[k], cycled(kComplexes, k)[1])) << k;
        EXPECT_TRUE(same_bits(conj.re[k], cycled(kComplexes, k)[0])) << k;
        EXPECT_TRUE(same_bits(conj.im[k], -cycled(kComplexes, k)[1])) << k;
    }
    const struct {
        double x, rounded, floor, ceil, fix;
    } rounding[] = {{2.5, 3, 2, 3, 2},        {-2.5, -3, -3, -2, -2},
                    {-0.5, -1, -1, 0, 0},     {0.3, 0, 0, 1, 0},
                    {1e10, INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {-1e10, INT_MIN, INT_MIN, INT_MIN, INT_MIN},
                    {kNaN, 0, 0, 0, 0},       {-kInf, INT_MIN, INT_MIN, INT_MIN, INT_MIN}};
    WordResult rounded = result_of("r = round(x)"), floor = result_of("r = floor(x)"),
               ceil = result_of("r = ceil(x)"), fix = result_of("r = fix(x)");
    ASSERT_EQ(rounded.type, ZV_INTEGER);
    for (const auto &c : rounding) {
        int k = 0;
        while (!same_bits(cycled(kReals, k), c.x))
            ++k;
        EXPECT_EQ(rounded.re[k], c.rounded) << c.x;
        EXPECT_EQ(floor.re[k], c.floor) << c.x;
        EXPECT_EQ(ceil.re[k], c.ceil) << c.x;
        EXPECT_EQ(fix.re[k], c.fix) << c.x;
    }
}

// The words of two numbers with a kernel, each with numbers of each type to
// stand beside the dataset value (first or second): Integer, Real and
// Complex ones, and ones that make the word report at some element (a zero
// base under a negative exponent, a reference resistance not above zero, a
// Complex with an imaginary part where a real is fetched).
const struct {
    const char *word;
    std::vector<const char *> numbers;
} kPairWords[] = {
    {"pow", {"2", "10", "0.5", "-1", "cmplx(0.5, -1)"}},
    {"atan2", {"1", "-2.5", "0", "cmplx(1, 0)", "cmplx(0, 1)"}},
    {"max2", {"3", "0.5", "cmplx(1, 1)"}},
    {"min2", {"-5", "0", "cmplx(-1, 0)"}},
    {"cmplx", {"2", "-0.5", "cmplx(1, 0)", "cmplx(1, 1)"}},
    {"dBm", {"100", "cmplx(50, 50)", "-50", "0"}},
};

// Each two-argument kernel over every type of the two-level sweep beside a
// number, first and second, from memory and from a dataset file: the bits,
// result type and refusals of the word called at each element (a third,
// unread argument takes that path); and some of the numbers by definition.
TEST_F(KernelWords, EachPairKernelGivesTheBitsOfTheWordCalledAtEachElement)
{
    double epsilon;
    std::memcpy(&epsilon, &kSimulatorEpsilonBits, sizeof epsilon);
    EpsilonForDb db(epsilon);
    std::vector<std::string> taken, called;
    for (const auto &word : kPairWords)
        for (const char *number : word.numbers)
            for (const char *data : {"n", "x", "y", "z", "w"})
                for (bool first : {true, false}) {
                    std::string pair = first ? std::string(data) + ", " + number : std::string(number) + ", " + data;
                    taken.push_back(std::string("r = ") + word.word + "(" + pair + ")");
                    called.push_back(std::string("r = ") + word.word + "(" + pair + ", 0)");
                }
    std::vector<WordResult> memory_taken;
    std::string memory_output;
    ASSERT_NO_FATAL_FAILURE(against_called(taken, called, memory_taken, memory_output));
    size_t present = 0;
    for (size_t k = 0; k < taken.size(); ++k) {
        if (memory_taken[k].present) {
            ++present;
            EXPECT_TRUE(std::isnan(memory_taken[k].re[kLeafPoints + 5])) << taken[k] << ": the point without values";
        }
    }
    EXPECT_GT(present, taken.size() / 2);
    auto result_of = [&](const std::string &equation) {
        size_t k = std::find(taken.begin(), taken.end(), equation) - taken.begin();
        return k < taken.size() ? memory_taken[k] : WordResult{};
    };
    // The cell of the first of the list's numbers equal to `value`.
    auto cell_of = [](auto &list, auto value) {
        int k = 0;
        while (!(cycled(list, k) == value))
            ++k;
        return k;
    };
    constexpr double kPi = 3.141592653589793;
    // pow over whole numbers stays real: 2^10, (-3)^2, 7^2; a negative base
    // under a Real exponent is Complex: (-2.5)^0.5 = j sqrt(2.5); a zero base
    // under a negative exponent is the word's error.
    WordResult two_to = result_of("r = pow(2, n)"), squared = result_of("r = pow(n, 2)"),
               root = result_of("r = pow(x, 0.5)"), ten = result_of("r = pow(n, 10)");
    ASSERT_TRUE(two_to.present && squared.present && root.present && ten.present) << memory_output;
    EXPECT_EQ(squared.type, ZV_REAL);
    EXPECT_EQ(ten.re[cell_of(kIntegers, 2)], 1024.0);
    EXPECT_EQ(two_to.re[cell_of(kIntegers, 7)], 128.0);
    EXPECT_EQ(squared.re[cell_of(kIntegers, -3)], 9.0);
    EXPECT_EQ(root.type, ZV_COMPLEX);
    EXPECT_NEAR(root.re[cell_of(kReals, -2.5)], 0.0, 1e-15);
    EXPECT_NEAR(root.im[cell_of(kReals, -2.5)], std::sqrt(2.5), 1e-15);
    EXPECT_EQ(root.re[cell_of(kReals, 12.0)], std::sqrt(12.0));
    EXPECT_FALSE(result_of("r = pow(x, -1)").present) << "0^-1";
    EXPECT_TRUE(result_of("r = pow(y, -1)").present);
    // atan2 in each quadrant and on the axes: atan2(1, x) and atan2(-2.5, x).
    WordResult above = result_of("r = atan2(1, x)"), below = result_of("r = atan2(-2.5, x)");
    ASSERT_TRUE(above.present && below.present) << memory_output;
    EXPECT_NEAR(above.re[cell_of(kReals, 2.5)], std::atan(1 / 2.5), 1e-15);
    EXPECT_NEAR(above.re[cell_of(kReals, -2.5)], kPi - std::atan(1 / 2.5), 1e-15);
    EXPECT_NEAR(below.re[cell_of(kReals, -2.5)], -kPi * 3 / 4, 1e-15);
    EXPECT_NEAR(below.re[cell_of(kReals, 2.5)], -kPi / 4, 1e-15);
    EXPECT_EQ(above.re[cell_of(kReals, -0.0)], kPi / 2);
    EXPECT_EQ(below.re[cell_of(kReals, 0.0)], -kPi / 2);
    EXPECT_EQ(result_of("r = atan2(x, 1)").re[cell_of(kReals, -2.5)], std::atan2(-2.5, 1));
    EXPECT_EQ(result_of("r = atan2(y, -2.5)").re[cell_of(kNonzeroReals, 1e10)], std::atan2(1e10, -2.5));
    // dBm: 1 V over 100 Ohm (or 50 + 50j Ohm, whose resistance |z|^2 / Re z
    // is 100) is 10 - 10 log10 2 dBm (10 dBm over 50 Ohm); 100 V 40 dB more.
    WordResult over_100 = result_of("r = dBm(n, 100)"), over_z = result_of("r = dBm(n, cmplx(50, 50))");
    ASSERT_TRUE(over_100.present && over_z.present) << memory_output;
    EXPECT_NEAR(over_100.re[cell_of(kIntegers, 1)], 10 - 10 * std::log10(2.0), 1e-12);
    EXPECT_NEAR(over_100.re[cell_of(kIntegers, 100)], 50 - 10 * std::log10(2.0), 1e-12);
    EXPECT_NEAR(over_z.re[cell_of(kIntegers, 1)], 10 - 10 * std::log10(2.0), 1e-12);
    EXPECT_FALSE(result_of("r = dBm(n, -50)").present) << "a negative resistance";
    EXPECT_FALSE(result_of("r = dBm(n, 0)").present) << "a zero resistance";
    // max2 and min2 keep the wider type; cmplx makes a Complex of two reals.
    WordResult larger = result_of("r = max2(n, 3)"), smaller = result_of("r = min2(x, 0)"),
               made = result_of("r = cmplx(x, 2)");
    ASSERT_TRUE(larger.present && smaller.present && made.present) << memory_output;
    EXPECT_EQ(larger.type, ZV_INTEGER);
    EXPECT_EQ(larger.re[cell_of(kIntegers, 7)], 7.0);
    EXPECT_EQ(larger.re[cell_of(kIntegers, INT_MIN)], 3.0);
    EXPECT_EQ(smaller.type, ZV_REAL);
    EXPECT_EQ(smaller.re[cell_of(kReals, -2.5)], -2.5);
    EXPECT_EQ(smaller.re[cell_of(kReals, 2.5)], 0.0);
    EXPECT_EQ(result_of("r = max2(z, cmplx(1, 1))").type, ZV_COMPLEX);
    EXPECT_EQ(made.type, ZV_COMPLEX);
    EXPECT_EQ(made.re[cell_of(kReals, -2.5)], -2.5);
    EXPECT_EQ(made.im[cell_of(kReals, -2.5)], 2.0);
    EXPECT_FALSE(result_of("r = cmplx(z, 2)").present) << "a Complex with an imaginary part";
}
} // namespace
