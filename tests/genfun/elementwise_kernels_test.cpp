// mag, abs, dB and phase over dataset values take their formulas leaf by
// leaf; called with a second argument the same words go through the
// interpreter once per element. Both must give the same bits, the same result
// type and the same elements without a value, over Integer, Real and Complex
// leaves holding signed zeros, infinities, NaN, the most negative integer and
// magnitudes at the ends of the range.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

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
