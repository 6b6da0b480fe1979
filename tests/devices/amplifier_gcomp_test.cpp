// The gain-compression blocks of a data file: each block form's figures and
// the polynomial they make, the section chosen by frequency, and the GCOMP7
// gain table fitted by odd polynomials, against values worked by hand.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../tran/message_circuit.h"
#include "devices/network/behavioural_block.h"
#include "dio/dio.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNone = 3077.06;

double watts(double dbm) { return std::pow(10.0, (dbm - 30) / 10); }

// One S2D text read into a chain of its own data manager.
struct Chain {
    ZVdataManager *manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    ZVvar *first = nullptr;
    int error = 0;

    explicit Chain(const std::string &text)
    {
        dio_tabf_options options;
        dio_default_tabf_options(&options, 7);
        char stem[] = "amp";
        dio_file_desc file{};
        file.path = stem;
        file.kind = DIO_FILE_TABF;
        file.options = &options;
        dio_context ctx;
        dio_memory_stream stream;
        dio_memory_context(&ctx, &file, &stream, text.data(), long(text.size()));
        error = dio_read_data(&ctx, &first, manager);
    }
    ~Chain()
    {
        dio_free_chain(first);
        ZVdataManager_delete(manager);
    }
};

struct Figures {
    double values[8] = {kNone, 1.0, kNone, kNone, 0, 5.0, 0, 0};
    double &power() { return values[0]; }
    double &comp() { return values[1]; }
    double &toi() { return values[3]; }
    double &psat() { return values[4]; }
    double &comp_sat() { return values[5]; }
};

double P(const PolyCoefData &p, double x)
{
    double y, dy, q, dq;
    EvaluateSysAmplifier(x, &y, &dy, &q, &dq, &p, 3);
    return y;
}

class GainCompFile : public ::testing::Test {
protected:
    MessageCircuit messages;
    void SetUp() override { messages.open(); }
    void TearDown() override { messages.close(); }

    // What a call prints through the message store.
    template <typename Call> std::string shown(Call call)
    {
        ::testing::internal::CaptureStdout();
        FlushWarningMessages();
        call();
        FlushWarningMessages();
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

// A block of one section per frequency (GHz), the columns given by name.
std::string block(int number, const char *columns, const std::vector<std::pair<double, const char *>> &sections)
{
    std::string text = "BEGIN GCOMP" + std::to_string(number) + "\n# GHz S MA R 50\n";
    for (const auto &[ghz, values] : sections)
        text += "% F\n" + std::to_string(ghz) + "\n% " + columns + "\n" + values + "\n";
    return text + "END\n";
}

TEST_F(GainCompFile, EachBlockGivesItsFigures)
{
    struct Case {
        const char *what;
        std::string text;
        unsigned spec;
        double power, toi, psat, comp_sat;
    } cases[] = {
        {"GCOMP1", block(1, "IP3", {{1, "30"}}), kTOI, kNone, 30, 0, 5},
        {"GCOMP2", block(2, "1DBC", {{1, "20"}}), kP1dB, 20, kNone, 0, 5},
        {"GCOMP3", block(3, "1DBC IP3", {{1, "20 35"}}), kP1dB | kTOI, 20, 35, 0, 5},
        // An intercept less than 10.6 dB above the compression point is
        // raised to 10.6 dB above it.
        {"GCOMP3 close intercept", block(3, "1DBC IP3", {{1, "20 25"}}), kP1dB | kTOI, 20, 30.6, 0, 5},
        {"GCOMP4", block(4, "IP3 PS GCS", {{1, "40 30 3"}}), kTOI | kPsat, kNone, 40, 30, 3},
        {"GCOMP5", block(5, "1DBC PS GCS", {{1, "25 30 4"}}), kP1dB | kPsat, 25, kNone, 30, 4},
        {"GCOMP6", block(6, "IP3 1DBC PS GCS", {{1, "40 25 30 4"}}), kTOI | kP1dB | kPsat, 25, 40, 30, 4},
        // The columns may come in any order; the names place them.
        {"GCOMP6 reordered", block(6, "GCS PS 1DBC IP3", {{1, "4 30 25 40"}}), kTOI | kP1dB | kPsat, 25, 40, 30,
         4},
    };
    for (Case &c : cases) {
        Chain chain(c.text);
        ASSERT_EQ(chain.error, 0) << c.what;
        Figures f;
        unsigned spec = 0;
        EXPECT_EQ(ReadGainCompBlocks(chain.first, 0.0, &spec, f.values), GainCompBlocks::kAccepted) << c.what;
        EXPECT_EQ(spec, c.spec) << c.what;
        EXPECT_EQ(f.power(), c.power) << c.what;
        EXPECT_EQ(f.toi(), c.toi) << c.what;
        EXPECT_EQ(f.psat(), c.psat) << c.what;
        EXPECT_EQ(f.comp_sat(), c.comp_sat) << c.what;
        EXPECT_EQ(f.comp(), 1.0) << c.what;
    }
}

// The figures of a block make the polynomial that the same figures given on
// the instance make: GCOMP1 with IP3 = 30 dBm and |S21| = 10 gives
// c1 = 10, c3 = -(4/3) 10^3/(2 W(30)) = -666.67; GCOMP4 saturates at
// x_s = (pi/4) sqrt(2 Psat)/(K 10^(-GCS/20)) with P'(x_s) = 0.
// The polynomial of a file's one block for gain K.
PolyCoefData polynomial_of(const std::string &text, double K)
{
    Chain chain(text);
    Figures f;
    unsigned spec = 0;
    PolyCoefData p;
    EXPECT_EQ(ReadGainCompBlocks(chain.first, 0.0, &spec, f.values), GainCompBlocks::kAccepted);
    EXPECT_TRUE(ComputeAmplifierPolynomial("a1", spec, K, f.values, false, &p));
    return p;
}

TEST_F(GainCompFile, BlockFiguresMakeTheirPolynomials)
{
    const double K = 10;
    PolyCoefData p = polynomial_of(block(1, "IP3", {{1, "30"}}), K);
    EXPECT_NEAR(p.c[1], 10, 1e-12);
    EXPECT_NEAR(p.c[3], -4.0 / 3 * 1000 / 2, 1e-6);
    EXPECT_NEAR(p.x_hi, std::sqrt(10.0 / 2000), 1e-12);

    p = polynomial_of(block(4, "IP3 PS GCS", {{1, "40 30 3"}}), K);
    const double y_sat = kPi / 4 * std::sqrt(2 * watts(30)), x_s = y_sat / (K * std::pow(10.0, -3.0 / 20));
    EXPECT_NEAR(p.c[3], -4.0 / 3 * K * K * K / (2 * watts(40)), 1e-9);
    EXPECT_NEAR(p.x_hi, x_s, 1e-12);
    EXPECT_NEAR(P(p, x_s), y_sat, 1e-9);
    double d1, d2;
    EvaluateDerivPoly(x_s, &p, &d1, &d2);
    EXPECT_NEAR(d1, 0.0, 1e-9);
}

// Sections at 1 and 2 GHz: GainCompFreq picks its own, a frequency the file
// does not hold the first.
TEST_F(GainCompFile, SectionChosenByFrequency)
{
    Chain chain(block(1, "IP3", {{1, "30"}, {2, "27"}}));
    ASSERT_EQ(chain.error, 0);
    struct Case {
        double frequency, toi;
    } cases[] = {{1e9, 30}, {2e9, 27}, {0, 30}, {3e9, 30}, {2e9 * (1 + 1e-9), 27}};
    for (const Case &c : cases) {
        Figures f;
        unsigned spec;
        ASSERT_EQ(ReadGainCompBlocks(chain.first, c.frequency, &spec, f.values), GainCompBlocks::kAccepted);
        EXPECT_EQ(f.toi(), c.toi) << c.frequency;
    }
}

TEST_F(GainCompFile, RedundantAndMissingBlocks)
{
    Figures f;
    unsigned spec = 99;
    {
        Chain chain(block(1, "IP3", {{1, "30"}}) + block(2, "1DBC", {{1, "20"}}));
        ASSERT_EQ(chain.error, 0);
        EXPECT_EQ(ReadGainCompBlocks(chain.first, 0.0, &spec, f.values), GainCompBlocks::kRedundant);
    }
    {
        // Network data alone holds no block: told apart from blocks without
        // usable values, so that the amplifier can refuse the file.
        Chain chain("BEGIN ACDATA\n# AC( GHz S RI R 50 )\n% F N11x N11y N21x N21y N12x N12y N22x N22y\n"
                    "1 0 0 3 0 0 0 0 0\nEND\n");
        ASSERT_EQ(chain.error, 0);
        EXPECT_EQ(ReadGainCompBlocks(chain.first, 0.0, &spec, f.values), GainCompBlocks::kNoBlock);
        EXPECT_EQ(spec, 0u);
    }
}

// A GCOMP7 table whose complex gain is a polynomial in the input power p:
// G(p) = 1 - a p + j b p, times K. The fit of degree 2 through three points
// is exact: in phase g = (K, -K a, 0), in quadrature h = (0, K b, 0); odd
// coefficients c_(2k+1) = g_k/(F_k 2^k) give c1 = K, c3 = -(2/3) K a,
// q3 = (2/3) K b. Written as real and imaginary parts, as magnitude and
// angle, and in dB (the last two without quadrature).
TEST_F(GainCompFile, GainTableFitsItsPolynomial)
{
    const double K = 10, a = 200, b = 300;
    const double pins[3] = {-20, -10, -5};
    struct Case {
        const char *format;
        double b;
    } cases[] = {{"RI", b}, {"MA", 0}, {"DB", 0}};
    for (const Case &c : cases) {
        std::string text = std::string("BEGIN GCOMP7\n# GHz S ") + c.format + " DBM R 50\n% F\n1\n% PIN n21x n21y\n";
        for (double pin : pins) {
            const double p = watts(pin), re = 1 - a * p, im = c.b * p;
            char line[200];
            if (c.format[0] == 'R')
                std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", pin, re, im);
            else if (c.format[0] == 'M')
                std::snprintf(line, sizeof line, "%.17g %.17g 0\n", pin, re);
            else
                std::snprintf(line, sizeof line, "%.17g %.17g 0\n", pin, 20 * std::log10(re));
            text += line;
        }
        Chain chain(text + "END\n");
        ASSERT_EQ(chain.error, 0) << c.format;
        Figures f;
        unsigned spec;
        ASSERT_EQ(ReadGainCompBlocks(chain.first, 1e9, &spec, f.values), GainCompBlocks::kAccepted);
        EXPECT_EQ(spec, kGcomp7);
        std::vector<Gcomp7Point> table;
        ASSERT_TRUE(ReadGcomp7Table("a1", "amplifier", chain.first, 1e9, &table)) << c.format;
        ASSERT_EQ(table.size(), 3u);
        PolyCoefData p;
        ASSERT_TRUE(FitGcomp7DataToPoly(table, K, false, &p)) << c.format;
        EXPECT_EQ(p.order, 6);
        EXPECT_EQ(p.quadrature_order, 6);
        EXPECT_NEAR(p.c[1], K, 1e-8) << c.format;
        EXPECT_NEAR(p.c[3], -2.0 / 3 * K * a, 1e-5 * K * a) << c.format;
        EXPECT_NEAR(p.c[5], 0.0, 1e-4 * K * a * a) << c.format;
        EXPECT_NEAR(p.q[1], 0.0, 1e-8) << c.format;
        EXPECT_NEAR(p.q[3], 2.0 / 3 * K * c.b, 1e-5 * K * b) << c.format;
        // Unclipped: the polynomial holds at every amplitude.
        EXPECT_EQ(p.x_hi, DBL_MAX);
        const double x = 0.05;
        EXPECT_NEAR(P(p, x), p.c[1] * x + p.c[3] * x * x * x + p.c[5] * std::pow(x, 5), 1e-12);
        // Clipped at the amplitude of the last point, sqrt(2 W(-5 dBm)).
        PolyCoefData clipped;
        ASSERT_TRUE(FitGcomp7DataToPoly(table, K, true, &clipped));
        // (The program's dBm conversion takes ln 10 as 2.302585093.)
        const double x_last = std::sqrt(2 * watts(-5));
        EXPECT_NEAR(clipped.x_hi, x_last, 1e-10 * x_last);
        EXPECT_EQ(clipped.x_lo, -clipped.x_hi);
        EXPECT_NEAR(clipped.y_hi, P(p, clipped.x_hi), 1e-12);
        EXPECT_EQ(P(clipped, 2 * x_last), clipped.y_hi);
        EXPECT_EQ(P(clipped, -2 * x_last), -clipped.y_hi);
    }
}

// Ten points are fitted with degree 4 (order 10); one point with degree 0,
// the constant gain K |G|.
TEST_F(GainCompFile, FitDegreeFollowsThePointCount)
{
    std::vector<Gcomp7Point> table;
    for (int i = 0; i < 10; ++i)
        table.push_back({-30.0 + 3 * i, 0.0, 0.0});
    PolyCoefData p;
    ASSERT_TRUE(FitGcomp7DataToPoly(table, 4, false, &p));
    EXPECT_EQ(p.order, 10);
    EXPECT_NEAR(p.c[1], 4, 1e-9);
    for (int k = 3; k <= 9; k += 2)
        EXPECT_NEAR(p.c[k] * std::pow(0.1, k - 1), 0.0, 1e-6) << k;
    ASSERT_TRUE(FitGcomp7DataToPoly({{0.0, 6.0206, 0.0}}, 4, false, &p));
    EXPECT_EQ(p.order, 2);
    EXPECT_NEAR(p.c[1], 4 * std::pow(10.0, 6.0206 / 20), 1e-9);
}

TEST_F(GainCompFile, GainTableWarnings)
{
    std::vector<Gcomp7Point> table;
    // No GCOMP7 variable in the chain.
    Chain other(block(1, "IP3", {{1, "30"}}));
    std::string text = shown([&] { EXPECT_FALSE(ReadGcomp7Table("x1.a1", "amplifier", other.first, 0, &table)); });
    EXPECT_NE(text.find("The amplifier `x1.a1' S2D has too many variables for GCOMP7"), std::string::npos) << text;
    // A table whose second gain cannot be read.
    Chain unreadable("BEGIN GCOMP7\n# GHz S RI DBM R 50\n% F\n1\n% PIN n21x n21y\n-20 1 0\n-10 0.9 0\nEND\n");
    ASSERT_EQ(unreadable.error, 0);
    ZVvar *gain = get_zvvar(unreadable.first, "GCOMP7");
    ASSERT_NE(gain, nullptr);
    ZVdataNode *section = ZVdataNode_get_subnode(gain->top_node, 0, 0);
    ASSERT_NE(section, nullptr);
    ZVdataNode_get_depdata_offset(section, 1)->assigned = 0;
    text = shown([&] { EXPECT_FALSE(ReadGcomp7Table("x1.a1", "amplifier", unreadable.first, 0, &table)); });
    EXPECT_NE(text.find("The amplifier `x1.a1' S2D has read error for GCOMP7"), std::string::npos) << text;
    EXPECT_TRUE(table.empty());
}

} // namespace

// The odd polynomials P = 2x - x^3/2 + x^5/16 and Q = x/4 - x^3 and their
// slopes, at points where every power and sum is exact in binary (so the
// values are worked by hand to the bit), at x = 0 where the slopes are the
// linear coefficients alone, and beyond the clip points, where both hold
// with slope 0. Flag 1 asks for the values alone, 2 for the slopes alone,
// and what is not asked for is left as it was.
TEST(SysAmplifierPolynomial, ValuesAndSlopesOfTheOddPolynomials)
{
    PolyCoefData p;
    p.order = 5;
    p.c[1] = 2.0;
    p.c[3] = -0.5;
    p.c[5] = 0.0625;
    p.quadrature_order = 3;
    p.q[1] = 0.25;
    p.q[3] = -1.0;
    p.x_hi = 1.5;
    p.x_lo = -1.5;
    p.y_hi = 1.7;
    p.y_lo = -1.7;
    p.q_hi = 0.3;
    p.q_lo = -0.3;
    struct Case {
        double x, y, dy, q, dq;
    };
    const Case cases[] = {
        {0.5, 0.939453125, 1.64453125, 0.0, -0.5},
        {-0.5, -0.939453125, 1.64453125, 0.0, -0.5},
        {0.0, 0.0, 2.0, 0.0, 0.25},
        {1.0, 1.5625, 0.8125, -0.75, -2.75},
        {2.0, 1.7, 0.0, 0.3, 0.0},
        {-2.0, -1.7, 0.0, -0.3, 0.0},
    };
    const double kept = 7.0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        for (int flags : {1, 2, 3}) {
            SCOPED_TRACE(flags);
            double y = kept, dy = kept, q = kept, dq = kept;
            EvaluateSysAmplifier(c.x, &y, &dy, &q, &dq, &p, flags);
            EXPECT_EQ(y, flags & 1 ? c.y : kept);
            EXPECT_EQ(q, flags & 1 ? c.q : kept);
            EXPECT_EQ(dy, flags & 2 ? c.dy : kept);
            EXPECT_EQ(dq, flags & 2 ? c.dq : kept);
        }
    }
}
