// The built-in table as the engine holds it after registration, the shared
// argument reader, and the listing of `-h functions`.
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include "builtin_fixture.h"
#include "builtins/builtin_support.h"

namespace {

using Table = BuiltinTest;

TEST_F(Table, EveryRowIsRegisteredWithItsCountsAndFlags)
{
    ASSERT_EQ(n_built_in_descs, 154);
    std::set<std::string> names;
    for (int k = 0; k < n_built_in_descs; ++k) {
        const BuiltInDesc &row = built_in_descs[k];
        EXPECT_TRUE(names.insert(row.name).second) << "duplicate " << row.name;
        sym_entry *entry = sym_get_existing_function(sym_root_directory(), row.name);
        ASSERT_NE(entry, nullptr) << row.name;
        EXPECT_EQ(entry, row.function_entry) << row.name;
        EXPECT_NE(row.argument_names, nullptr) << row.name;
        if (row.attributes & SYM_NATIVE) {
            EXPECT_EQ(entry->argument_count, row.argument_count) << row.name;
            EXPECT_EQ(entry->optional_count, row.optional_count) << row.name;
            EXPECT_EQ(entry->descriptor, &row) << row.name;
            // A native function with a derivative has it registered too.
            EXPECT_EQ(row.derivative_entry != nullptr, static_cast<bool>(row.derivative)) << row.name;
        }
        const int copied = SYM_HIDDEN | SYM_INLINE | SYM_PLAIN | SYM_ALWAYS_DIRTY | SYM_ARGUMENT_ATTRIBUTE;
        EXPECT_EQ(entry->flags & copied, row.attributes & copied) << row.name;
    }
    // The rows that functions refer to by number hold the functions named.
    const std::pair<BuiltInRow, const char *> rows[] = {
        {kRowSetDT, "setDT"},         {kRowLimitWarn, "limit_warn"}, {kRowRem, "rem"},
        {kRowUniform, "_uniform"},    {kRowUniformTol, "_uniform_tol"}, {kRowGaussian, "_gaussian"},
        {kRowGaussianTol, "_gaussian_tol"}, {kRowRandvar, "_randvar"},  {kRowPwl, "pwl"},
        {kRowPhaseNoisePwl, "phase_noise_pwl"}, {kRowPwlr, "pwlr"}, {kRowPulse, "pulse"},
        {kRowCosPulse, "cos_pulse"},  {kRowErfPulse, "erf_pulse"},  {kRowDampedSin, "damped_sin"},
        {kRowMultiFreq, "multi_freq"}, {kRowExpPulse, "exp_pulse"}, {kRowSffm, "sffm"},
        {kRowBitseq, "bitseq"},
    };
    for (const auto &[row, name] : rows)
        EXPECT_STREQ(built_in_row(row)->name, name);
}

TEST_F(Table, ExpressionRowsEvaluateByTheirBodies)
{
    struct Case {
        const char *text;
        double expected;
    } cases[] = {
        {"arctan(1)", M_PI / 4},
        {"ctok(25)", 298.15},
        {"ktoc(300)", 26.85},
        {"ftoc(212)", 100.0},
        {"ctof(-40)", -40.0},
        {"ftok(32)", 273.15},
        {"ktof(273.15)", 32.0},
        {"dbmtow(30)", 1.0},
        {"dbwtow(20)", 100.0},
        // 1 V peak across 50 ohm: 10 mW, 10 dBm.
        {"dbm(1, 50)", 10.0},
        // The source that delivers 10 mW into a matched 50 ohm has 2 V peak
        // open-circuit voltage and 40 mA short-circuit current.
        {"dbmtov(10, 50)", 2.0},
        {"dbmtoa(10, 50)", 0.04},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(real(c.text), c.expected, 1e-9) << c.text;
}

TEST_F(Table, RegistrationStopsAtTheFirstRefusal)
{
    BuiltInDesc rows[] = {
        {"zz_first_ok", 1, nullptr, "A0*2", 0x100, nullptr, 0, "first", 0},
        // An expression body needs a fixed count.
        {"zz_refused", -1, nullptr, "A0", 0x100, nullptr, 0, "refused", 0},
        {"zz_never", 1, nullptr, "A0", 0x100, nullptr, 0, "never", 0},
    };
    EXPECT_EQ(do_define_built_ins(3, rows), SYM_VARIABLE_ARGUMENT_COUNT);
    EXPECT_NE(sym_get_existing_function(sym_root_directory(), "zz_first_ok"), nullptr);
    EXPECT_EQ(sym_get_existing_function(sym_root_directory(), "zz_never"), nullptr);
    gsym_status = 0;
    EXPECT_EQ(do_define_built_ins(0, rows), 0);
}

TEST_F(Table, RealArgumentReaderFillsSlotsAndNamesTheFailure)
{
    const BuiltInDesc *pulse = built_in_row(kRowPulse);
    ip_pvalue values[3] = {};
    values[0].type = SYM_INTEGER;
    values[0].value.i = 3;
    values[1].type = SYM_DEFAULT_ARGUMENT;
    values[2].type = SYM_REAL;
    values[2].value.r = 2.5;
    OptionalReal slots[3];
    ASSERT_EQ(process_real_arguments(3, 0, values, 3, slots, pulse), 1);
    EXPECT_TRUE(slots[0].given);
    EXPECT_EQ(slots[0].value, 3.0);
    EXPECT_FALSE(slots[1].given);
    EXPECT_EQ(slots[2].value, 2.5);
    // A slot table routes value i to the slot it names.
    const int routes[3] = {2, 1, 0};
    ASSERT_EQ(process_real_arguments(3, 0, values, 3, slots, pulse, routes), 1);
    EXPECT_EQ(slots[2].value, 3.0);
    EXPECT_EQ(slots[0].value, 2.5);
    // A complex value names the argument; with a first position of 4 it is `fall'.
    values[1].type = SYM_COMPLEX;
    EXPECT_EQ(process_real_arguments(3, 4, values, 3, slots, pulse), 0);
    EXPECT_EQ(std::string(sym_message()), "function `pulse':  argument `fall' is not a real number");
    // A row of any count has no names: the position is counted from 1.
    EXPECT_EQ(process_real_arguments(3, 4, values, 3, slots, built_in_row(kRowPwl)), 0);
    EXPECT_EQ(std::string(sym_message()), "function `pwl':  argument 6 is not a real number");
}

// Every row of the table is listed by `zvkelvosim -h functions`, with its
// description.
TEST(FunctionsHelp, ListsEveryRow)
{
    std::string command = std::string(ZV_PROGRAM_PATH) + " -h functions 2>&1";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    std::array<char, 4096> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()))
        listing += buffer.data();
    for (int k = 0; k < n_built_in_descs; ++k) {
        const BuiltInDesc &row = built_in_descs[k];
        std::string line = std::string("\n  ") + row.name + "(";
        size_t at = listing.find(line);
        ASSERT_NE(at, std::string::npos) << row.name;
        size_t end = listing.find('\n', at + 1);
        std::string text = listing.substr(at + 1, end - at - 1);
        if (row.description[0]) {
            EXPECT_NE(text.find(std::string(" -- ") + row.description), std::string::npos) << text;
        }
    }
}

} // namespace
