// Each parse starts a new expression engine and the tear-down releases it
// whole: repeated parses hold no more memory than one, the names of one
// netlist are gone in the next, and the engine's callers between two parses
// find no engine instead of a released one.
#include <gtest/gtest.h>

#include "fresh_parse.h"
#include "parser_fixture.h"

#include <cmath>
#include <string>

#include "parser/hierarchy.h"
#include "qcl/memory.h"
#include "sym/sym.h"
#include "utils/record_pools.h"

namespace {

// A netlist that gives the engine something of each kind it holds: variables,
// a user function, a subcircuit's directories and parameters, expressions
// over built-ins with derivatives, and a string parameter.
const char *const kBusyNetlist = "rm = 20\n"
                                 "sq(x) = x*x\n"
                                 "define cell (a b)\n"
                                 "parameters w=1 label=\"cell\"\n"
                                 "R:ra a b R=sq(w)*rm + sin(w)\n"
                                 "end cell\n"
                                 "V_Source:v1 1 0 Vdc=1\n"
                                 "cell:x1 1 2 w=2\n"
                                 "cell:x2 2 0 w=exp(1)\n"
                                 "R:r1 1 0 R=rm*sq(3)\n"
                                 "DC:dc1\n";

// The program allocator's live blocks and bytes, and the symbol records alive.
struct Held {
    long blocks = 0;
    long bytes = 0;
    long records = 0;
    bool operator==(const Held &) const = default;
};

Held held()
{
    Held h;
    MMstats(&h.blocks, nullptr, &h.bytes, nullptr, nullptr);
    h.records = record_count();
    return h;
}

// One run's parser life: start, parse and flatten, release the circuit and
// tear the parser down. The flatten status.
int parse_once(const char *text, std::string *output)
{
    int status = -1;
    [&] { ASSERT_NO_FATAL_FAILURE(start_fresh_parse()); }();
    if (::testing::Test::HasFatalFailure())
        return status;
    status = parse_and_flatten(text, output);
    release_parsed_circuit();
    end_fresh_parse();
    return status;
}

TEST(EngineRelease, RepeatedParsesHoldNoMoreThanOne)
{
    // The first parse may leave what lives for the process (tables filled
    // once); every later one must give back all it took, so the second and
    // the tenth leave the same.
    std::string output;
    Held after_second, after_tenth;
    for (int parse = 1; parse <= 10; ++parse) {
        ASSERT_EQ(parse_once(kBusyNetlist, &output), 0) << output;
        if (parse == 2)
            after_second = held();
        if (parse == 10)
            after_tenth = held();
    }
    EXPECT_EQ(after_tenth.blocks, after_second.blocks);
    EXPECT_EQ(after_tenth.bytes, after_second.bytes);
    // Directories and entries are such records (instance records the others).
    EXPECT_EQ(after_tenth.records, after_second.records);
    EXPECT_EQ(gSym, nullptr);
}

TEST(EngineRelease, NamesOfOneNetlistAreGoneInTheNext)
{
    std::string output;
    ASSERT_NO_FATAL_FAILURE(start_fresh_parse());
    ASSERT_EQ(parse_and_flatten(kBusyNetlist, &output), 0) << output;
    EXPECT_EQ(id_of_name("rm").kind, CEH_VARIABLE);
    EXPECT_NE(sym_get_existing_function(sym_root_directory(), "sq"), nullptr);
    release_parsed_circuit();
    end_fresh_parse();

    // The next netlist reads rm and sq without defining them: both are
    // unknown to it, while the built-ins are there again.
    ASSERT_NO_FATAL_FAILURE(start_fresh_parse());
    EXPECT_EQ(sym_get_existing_function(sym_root_directory(), "sq"), nullptr);
    gsym_status = 0;
    sym_entry *sine = sym_get_existing_function(sym_root_directory(), "sin");
    ASSERT_NE(sine, nullptr);
    EXPECT_TRUE(sine->flags & SYM_DEFINED);
    EXPECT_NE(parse_and_flatten("V_Source:v1 1 0 Vdc=1\nR:r1 1 0 R=rm\nDC:dc1\n", &output), 0);
    EXPECT_NE(parse_and_flatten("V_Source:v1 1 0 Vdc=1\nR:r1 1 0 R=sq(2)\nDC:dc1\n", &output), 0);
    release_parsed_circuit();
    end_fresh_parse();
}

TEST(EngineRelease, TuningAfterAReparseWorksOnTheNewNetlist)
{
    // The tune loop's order: a netlist is parsed and a variable altered, then
    // the parser is torn down and the same netlist parsed again, as the next
    // request does; the alteration works on the new engine's entries, and the
    // new netlist starts from its own value (20), not the one altered before.
    std::string output;
    for (double tuned : {30.0, 40.0}) {
        ASSERT_NO_FATAL_FAILURE(start_fresh_parse());
        ASSERT_EQ(parse_and_flatten(kBusyNetlist, &output), 0) << output;
        EXPECT_DOUBLE_EQ(value_of_name("r1.r"), 20 * 9.0);
        // x1.ra: sq(w)*rm + sin(w) with w = 2.
        EXPECT_DOUBLE_EQ(value_of_name("x1.ra.r"), 4 * 20.0 + std::sin(2.0));
        ASSERT_TRUE(alter_by_name("rm", tuned));
        EXPECT_DOUBLE_EQ(value_of_name("r1.r"), tuned * 9.0);
        EXPECT_DOUBLE_EQ(value_of_name("x1.ra.r"), 4 * tuned + std::sin(2.0));
        release_parsed_circuit();
        end_fresh_parse();
    }
}

TEST(EngineRelease, AKindsStateVariablesAreTakenFromTheNewEngine)
{
    // The symbolic device keeps its port variables' entries from one
    // instance to the next and differentiates its equation by them as the
    // instance is made: in the second netlist they are the second engine's
    // (the sanitizer build sees a read of the first engine's released ones).
    const char *text = "V_Source:v1 1 0 Vdc=1\nSDD:d1 1 0 I[1,0]=_v1*_v1\nDC:dc1\n";
    std::string output;
    for (int parse = 1; parse <= 2; ++parse)
        EXPECT_EQ(parse_once(text, &output), 0) << parse << ": " << output;
}

TEST(EngineRelease, BuiltInDescriptorsFollowTheEngine)
{
    ASSERT_NO_FATAL_FAILURE(start_fresh_parse());
    for (int i = 0; i < sym_n_built_in_descs; ++i) {
        const BuiltInDesc &d = sym_built_in_descs[i];
        if (!d.function_entry)
            continue;
        // Each defined descriptor names the entry its name finds now.
        gsym_status = 0;
        EXPECT_EQ(sym_get_existing_function(sym_root_directory(), d.name), d.function_entry) << d.name;
        if (d.derivative_entry) {
            EXPECT_EQ(d.derivative_entry->derivative_of, d.function_entry) << d.name;
        }
    }
    end_fresh_parse();
    // Released with the engine: nothing is left pointing into it.
    for (int i = 0; i < sym_n_built_in_descs; ++i) {
        EXPECT_EQ(sym_built_in_descs[i].function_entry, nullptr) << sym_built_in_descs[i].name;
        EXPECT_EQ(sym_built_in_descs[i].derivative_entry, nullptr) << sym_built_in_descs[i].name;
    }
}

TEST(EngineRelease, CallsBetweenTwoParsesFindNoEngine)
{
    ASSERT_NO_FATAL_FAILURE(start_fresh_parse());
    end_fresh_parse();
    ASSERT_EQ(gSym, nullptr);
    // What a tune request or an online command asks before the next netlist
    // is parsed: every answer is "nothing", none reads a released engine.
    EXPECT_EQ(sym_root_directory(), nullptr);
    EXPECT_EQ(sym_change_directory(sym_root_directory(), nullptr), nullptr);
    EXPECT_EQ(gsym_status, SYM_BAD_PATHNAME);
    EXPECT_EQ(sym_push_directory(nullptr, "x1"), nullptr);
    EXPECT_EQ(sym_pop_directory(), nullptr);
    EXPECT_EQ(gsym_status, SYM_DIRECTORY_STACK_EMPTY);
    EXPECT_EQ(sym_change_to_parent_directory(nullptr), nullptr);
    EXPECT_EQ(sym_look_up_for_existing_entry(nullptr, "rm"), nullptr);
    EXPECT_EQ(sym_get_existing_variable(nullptr, "rm"), nullptr);
    EXPECT_EQ(sym_get_existing_entry(nullptr, ".x1.rm"), nullptr);
    EXPECT_EQ(sym_define_variable(nullptr, "rm"), nullptr);
    EXPECT_EQ(id_of_name("rm").kind, CEH_UNKNOWN);
}

} // namespace
