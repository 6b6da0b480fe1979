// access_data, access_all_data, dep_data and the navigation functions over
// small data files the tests write: a two-level table g(bias, freq) =
// freq^3 + 10 bias, whose values, interpolants and lookups are worked out by
// hand below, and an S-parameter file checked against its own numbers.
#include <cmath>
#include <fstream>
#include <string>

#include "builtin_fixture.h"
#include "../scratch_dir.h"
#include "utils/table_extrapolation.h"

namespace {

double g(double bias, double freq) { return freq * freq * freq + 10 * bias; }

class DataAccessTest : public BuiltinTest {
protected:
    void SetUp() override
    {
        BuiltinTest::SetUp();
        folder = make_scratch_dir("data_access");
        ASSERT_FALSE(folder.empty());
        // Three bias blocks of the same name make one variable of two levels
        // (bias outermost); the block "flat" holds one point at each level.
        std::ofstream table(folder + "/table.gtabf");
        for (int bias = 0; bias <= 2; ++bias) {
            table << "VAR bias(real) = " << bias << "\nBEGIN gain\n# note(string) = \"b" << bias
                  << "\"\n# count(string) = \"" << 3 + bias << "\"\n% freq(real) g(real)\n";
            for (int f = 1; f <= 4; ++f)
                table << f << " " << g(bias, f) << "\n";
            table << "END\n";
        }
        table << "VAR bias(real) = 7\nBEGIN flat\n% freq(real) g(real)\n5 42\nEND\n";
        table.close();
        std::ofstream(folder + "/amp.s2p") << "# GHz S RI R 50\n"
                                              "1 0.1 0.2 3 0.5 0.01 0 0.3 -0.1\n"
                                              "2 0.2 0.4 2 1.5 0.02 0 0.5 -0.3\n";
        data = "read_data('file', '" + folder + "/table.gtabf', 'gtabf')";
        sparam = "read_data('FILE', '" + folder + "/amp.s2p', 'OPTLINE')";
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    std::string access(const std::string &method, const std::string &point, const std::string &v = "")
    {
        return "access_data(" + method + ", " + (v.empty() ? data : v) + point + ")";
    }

    std::string folder, data, sparam;
};

// The natural cubic spline through (1,1) (2,8) (3,27) (4,64): with unit
// spacing its second derivatives M solve 4 M1 + M2 = 72, M1 + 4 M2 = 108
// (M0 = M3 = 0), so M1 = 12 and M2 = 24.
double natural_spline(double x)
{
    const double y[] = {1, 8, 27, 64}, M[] = {0, 12, 24, 0};
    if (x >= 4) // the end slope (y3 - y2) + (M2 + 2 M3) / 6 carries the line on
        return 64 + (37 + 24.0 / 6) * (x - 4);
    int i = x < 2 ? 0 : x < 3 ? 1 : 2;
    double B = x - (i + 1), A = 1 - B;
    return A * y[i] + B * y[i + 1] + ((A * A * A - A) * M[i] + (B * B * B - B) * M[i + 1]) / 6;
}

TEST_F(DataAccessTest, MethodsAgainstHandValues)
{
    struct Case {
        const char *method;
        double bias, freq, expected;
        bool extrapolates;
    } cases[] = {
        // Linear: bilinear between the stored points, a line on outside.
        {"'linear'", 1, 2.5, (8 + 27) / 2.0 + 10, false},
        {"0", 0.5, 2.5, (8 + 27) / 2.0 + 5, false},
        {"'linear'", 0, 5, 64 + 37, true},
        {"'linear'", -1, 1, 1 - 10, true},
        // Cubic: central slopes m0 = (27 - 1)/2, m1 = (64 - 8)/2 on [2,3]
        // reproduce the cube there; bias has only end intervals (a line).
        {"'cubic'", 0.5, 2.5, 15.625 + 5, false},
        {"2", 1.5, 1.5, (1 + 8) / 2.0 + 15, false},
        // The last stored point itself counts as reached from outside.
        {"2", 2, 1.5, (1 + 8) / 2.0 + 20, true},
        // Spline: the natural spline along freq; across bias the Hermite
        // step with difference slopes is exact on the straight line.
        {"'spline'", 0.5, 2.5, natural_spline(2.5) + 5, false},
        {"'Spline '", 1, 1.25, natural_spline(1.25) + 10, false},
        {"1", 0, 5, natural_spline(5), true},
        {"1", 3, 2, 8 + 30, true},
    };
    for (const Case &c : cases) {
        clear_table_extrapolation();
        std::string text = access(c.method, ", 'bias', " + std::to_string(c.bias) + ", 'freq', " +
                                                std::to_string(c.freq));
        EXPECT_NEAR(real(text), c.expected, 1e-9) << text;
        EXPECT_EQ(table_extrapolation_raised(), c.extrapolates) << text;
    }
    // Position 1 is the innermost independent (freq), 2 the outer (bias).
    EXPECT_NEAR(real(access("0", ", 2, 1, 1, 2.5")), 27.5, 1e-12);
    // A level with one point gives that point everywhere.
    std::string flat = "get_block(" + data + ", 'FLAT')";
    for (const char *method : {"0", "1", "2"})
        EXPECT_NEAR(real(access(method, ", 'freq', 9, 'bias', -4", flat)), 42, 1e-12) << method;
}

// Two variables of the same name from two files, with other points: the
// spline slopes of one never serve the other, in either order.
TEST_F(DataAccessTest, SplineSlopesServeOnlyTheirOwnData)
{
    std::ofstream(folder + "/other.gtabf") << "VAR bias(real) = 0\nBEGIN gain\n% freq(real) g(real)\n"
                                              "1 2\n2 4\n3 6\nEND\n";
    const std::string other = "read_data('file', '" + folder + "/other.gtabf', 'gtabf')";
    for (int round = 0; round < 2; ++round) {
        EXPECT_NEAR(real(access("'spline'", ", 'freq', 2.5", other)), 5, 1e-12) << round;
        EXPECT_NEAR(real(access("'spline'", ", 'bias', 0, 'freq', 2.5")), natural_spline(2.5), 1e-12) << round;
    }
}

// A misspelt storage word or file type leaves the result undefined and is
// said once per call site: the same expression evaluated again at every
// sweep point stays quiet, another expression that writes it warns again.
TEST_F(DataAccessTest, MisspeltKeywordsWarnOncePerCallSite)
{
    const std::string calls[] = {"read_data('flie', '" + folder + "/table.gtabf', 'gtabf')",
                                 "read_data('file', '" + folder + "/table.gtabf', 'gtabx')"};
    for (const std::string &call : calls)
        for (int site = 0; site < 2; ++site) {
            gsym_status = 0;
            sym_entry *entry = sym_define_expression(dir, ("w" + std::to_string(expressions++)).c_str(), call.c_str());
            ASSERT_NE(entry, nullptr) << call;
            sym_free_reference_list(sym_resolve_references(dir));
            for (int point = 0; point < 3; ++point) {
                sym_warning = 0;
                gsym_status = 0;
                ip_pvalue result{};
                sym_evaluate(&result, entry);
                EXPECT_EQ(gsym_status, 0) << call;
                EXPECT_EQ(result.type, SYM_UNDEFINED) << call;
                EXPECT_EQ(sym_warning != 0, point == 0) << call << " site " << site << " point " << point;
                sym_clear_result(&result);
            }
        }
    sym_warning = 0;
}

TEST_F(DataAccessTest, LookupsByIndexAndValue)
{
    EXPECT_EQ(real(access("'index_lookup'", ", 'bias', 2, 'freq', 1")), g(2, 2));
    // Indexes outside the data select the end points.
    EXPECT_EQ(real(access("3", ", 'bias', -3, 'freq', 99")), g(0, 4));
    EXPECT_EQ(real(access("'value_lookup'", ", 'freq', 3, 'bias', 1")), g(1, 3));
    // Within 9.4e-8 relative of a stored value matches it, further does not.
    EXPECT_EQ(real(access("4", ", 'freq', 3.00000027, 'bias', 1")), g(1, 3));
    EXPECT_NE(failure(access("4", ", 'freq', 3.0000003, 'bias', 1")), "succeeded");
    EXPECT_EQ(failure(access("4", ", 'freq', 2.5, 'bias', 1")), "Lookup value 2.5 for `freq' not found");
}

TEST_F(DataAccessTest, UnsetLevelsWarnAndTakeTheirFirstValue)
{
    // Neither level given: bias 0 and freq 1, with a warning naming each.
    EXPECT_EQ(real(access("'linear'", "")), g(0, 1));
    std::string warnings = sym_warning_message();
    EXPECT_NE(warnings.find("Access value not specified for \"freq\""), std::string::npos) << warnings;
    // An unknown independent is ignored, its level then takes the first value.
    EXPECT_EQ(real(access("0", ", 'nothing', 3, 'freq', 2")), g(0, 2));
    // An unknown method is the spline, with a warning.
    EXPECT_NEAR(real(access("7", ", 'bias', 0, 'freq', 2.5")), natural_spline(2.5), 1e-12);
    warnings = sym_warning_message();
    EXPECT_NE(warnings.find("Invalid access type `7' in function `access_data'; using Spline interpolation"),
              std::string::npos)
        << warnings;
}

TEST_F(DataAccessTest, DerivativesAgainstCentralDifferences)
{
    for (const char *method : {"0", "1", "2"}) {
        expect_derivative_matches_difference(access(method, ", 'bias', 0.5, 'freq', x"), 2.3, 1e-5);
        expect_derivative_matches_difference(access(method, ", 'bias', x, 'freq', 2.5"), 0.4, 1e-5);
        expect_derivative_matches_difference(access(method, ", 'bias', x, 'freq', 2 * x"), 0.7, 1e-5);
    }
    expect_derivative_matches_difference("dep_data(access_all_data('cubic', " + data +
                                             ", 'bias', x, 'freq', 3 - x), 'g')",
                                         0.6, 1e-5);
}

TEST_F(DataAccessTest, AccessRecordsAndDependents)
{
    std::string record = "access_all_data('linear', " + data + ", 'bias', 1, 'freq', 2.5)";
    EXPECT_EQ(real("dep_data(" + record + ", 1)"), 27.5);
    EXPECT_EQ(real("dep_data(" + record + ", 'G')"), 27.5);
    EXPECT_EQ(failure("dep_data(" + record + ", 'G', 1)"), "illegal argument type");
    EXPECT_EQ(failure("dep_data(" + record + ", 0)"), "illegal argument type");
    EXPECT_EQ(failure("dep_data(" + record + ", 2)"), "illegal argument type");
    // A record passed on as the variable of another access.
    EXPECT_EQ(real(access("0", ", 'bias', 2, 'freq', 1", record)), g(2, 1));
    // The S-parameter file: four complex dependents and the two real port
    // impedances, halfway between the file's two frequencies.
    std::string s = access("'linear'", ", 'freq', 1.5e9", sparam);
    ip_pvalue v = evaluate(s);
    ASSERT_EQ(gsym_status, 0) << sym_message();
    ASSERT_EQ(v.type, SYM_COMPLEX);
    ASSERT_EQ(v.ndims, 1);
    ASSERT_EQ(v.dims[0], 6);
    const double *c = static_cast<const double *>(v.value.array);
    EXPECT_NEAR(c[0], 0.15, 1e-12); // S11
    EXPECT_NEAR(c[1], 0.3, 1e-12);
    EXPECT_NEAR(c[2], 0.015, 1e-12); // S12, the file's third pair
    EXPECT_NEAR(c[4], 2.5, 1e-12);   // S21, its second
    EXPECT_NEAR(c[5], 1.0, 1e-12);
    EXPECT_EQ(c[8], 50);
    EXPECT_EQ(c[9], 0);
    sym_clear_result(&v);
    v = evaluate("dep_data(access_all_data('value_lookup', " + sparam + ", 'freq', 2e9), 's[2,1]')");
    ASSERT_EQ(v.type, SYM_COMPLEX) << sym_message();
    EXPECT_EQ(v.value.c[0], 2);
    EXPECT_EQ(v.value.c[1], 1.5);
}

TEST_F(DataAccessTest, Navigation)
{
    EXPECT_EQ(real("get_max_points(" + data + ", 'freq')"), 4);
    EXPECT_EQ(real("get_max_points(" + data + ", 1)"), 3); // the outermost: bias
    EXPECT_EQ(real("get_max_points(" + data + ", 'none')"), 0);
    EXPECT_EQ(real("get_max_points(get_block(" + data + ", 2), 'freq')"), 1);
    ip_pvalue none = evaluate("get_block(" + data + ", 3)");
    EXPECT_EQ(gsym_status, 0);
    EXPECT_TRUE(none.type == SYM_POINTER && none.value.p == nullptr);
    // Attributes of the leaf chosen by bias: as text, as an integer, a real.
    std::string at = ", 'bias', 'value', 2)";
    ip_pvalue note = evaluate("get_attribute(" + data + ", 'NOTE', 'string'" + at);
    ASSERT_EQ(gsym_status, 0) << sym_message();
    ASSERT_TRUE(sym_is_string(&note));
    EXPECT_STREQ(static_cast<const char *>(note.value.array), "b2");
    sym_clear_result(&note);
    EXPECT_EQ(real("get_attribute(" + data + ", 'count', 1, 'bias', 'index', 1)"), 4);
    EXPECT_EQ(failure("get_attribute(" + data + ", 'count', 1, 'bias', 'value', 5)"), "illegal argument type");
    EXPECT_EQ(failure("get_attribute(" + data + ", 'count', 1, 'bias')"), "incorrect # of arguments");
    // names and index.
    EXPECT_EQ(real("index(names(" + data + ", 1), 'bias')"), 1);
    EXPECT_EQ(real("index(names(" + data + ", 2), 'g')"), 3);
    EXPECT_EQ(real("index(names(" + data + ", 0), 'G')"), -1);
    EXPECT_EQ(real("index(names(" + data + ", 0), 'G', 0)"), 1);
    EXPECT_EQ(real("index(names(" + data + ", 1), 'frequency', 1, 4)"), 2);
    EXPECT_EQ(real("index(list(1, 2), 'bias')"), -1);
    // dstoarray: one dependent of a one-level variable, reals with zero
    // imaginary parts; a two-level variable is refused.
    ip_pvalue s21 = evaluate("dstoarray(" + sparam + ", 'S[2,1]')");
    ASSERT_EQ(gsym_status, 0) << sym_message();
    ASSERT_TRUE(s21.type == SYM_COMPLEX && s21.ndims == 1 && s21.dims[0] == 2);
    EXPECT_EQ(static_cast<const double *>(s21.value.array)[2], 2);
    sym_clear_result(&s21);
    ip_pvalue port = evaluate("dstoarray(" + sparam + ", 5)");
    ASSERT_TRUE(port.type == SYM_COMPLEX && port.ndims == 1) << sym_message();
    EXPECT_EQ(static_cast<const double *>(port.value.array)[0], 50);
    EXPECT_EQ(static_cast<const double *>(port.value.array)[1], 0);
    sym_clear_result(&port);
    EXPECT_EQ(failure("dstoarray(" + data + ")"), "\ndstoarray() requires single-dimensional data");
    // No dataset of that name in the dataset directory.
    EXPECT_NE(failure("dsexpr('max(x)', 'nosuchrun')").find("Dataset nosuchrun is not accessible"),
              std::string::npos);
}

} // namespace
