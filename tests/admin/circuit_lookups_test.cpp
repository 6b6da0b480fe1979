// Parameter names for messages, the port list and netlist variables read by
// name, over a small circuit parsed and set up in process.
#include <gtest/gtest.h>

#include "../parser/fresh_parse.h"

#include <cstring>
#include <string>

#include "admin/circuit_lookups.h"
#include "devices/network/netdevices.h"
#include "utils/records.h"
#include "devices/devices.h"
#include "devices/network/netdevices.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/sewer.h"
#include "utils/utils.h"

namespace {

TEST(ParameterName, IndexSuffixFromTheListOrTheCount)
{
    // The first entry is the number of indices that follow: {2, 3, 12} holds the two indices 3 and
    // 12, giving S[3,12]. A count argument of 0 drops the suffix even when a list is present.
    int two_indices[] = {2, 3, 12};
    int one_index[] = {1, 123456};
    struct Case {
        int *index_list;
        int count;
        const char *expected;
    } cases[] = {
        {nullptr, 2, "S[1,1]"},        // no list: count ones
        {nullptr, 1, "S[1]"},
        {nullptr, 0, "S"},             // no suffix for count 0
        {two_indices, 2, "S[3,12]"},
        {two_indices, 0, "S"},
        {one_index, 1, "S[123456]"},   // wider than the indices the buffer was sized for
    };
    for (const Case &c : cases) {
        // The lookup takes an ip_param, so the cast holds only while DeviceParamRecord keeps the
        // same layout for the fields it reads.
        DeviceParamRecord record{7, "S", nullptr, c.index_list, nullptr};
        EXPECT_STREQ(get_parameter_name(reinterpret_cast<const ip_param *>(&record), c.count), c.expected);
    }
    // A long name followed by many indices still fits the reused buffer.
    int many[41] = {40};
    // The indices run from 1000001 to 1000040, all seven digits wide, which keeps the expected
    // length easy to compute.
    for (int i = 1; i <= 40; ++i)
        many[i] = 1000000 + i;
    std::string name(300, 'n');
    DeviceParamRecord record{7, name.c_str(), nullptr, many, nullptr};
    // The result is copied into a string at once, because the returned text lives in a buffer that
    // later calls write again.
    std::string text = get_parameter_name(reinterpret_cast<const ip_param *>(&record), 40);
    // 300 characters of name, 2 brackets, 40 indices of 7 digits and 39 commas make 621.
    EXPECT_EQ(text.size(), name.size() + 2 + 40 * 7 + 39);
    // The last nine characters are a comma, seven digits and the closing bracket, so a cut at the
    // end of the buffer would show here.
    EXPECT_EQ(text.substr(text.size() - 9), ",1000040]");
}

// The circuit of a netlist parsed, flattened and set up, kept for the queries.
struct ParsedCircuit : ::testing::Test {
    void SetUp() override
    {
        // A fatal assertion inside a helper returns from that helper alone; the macro makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(start_fresh_parse());
    }
    void TearDown() override
    {
        // The circuit is released first, while the parse state it was built in still exists.
        release_parsed_circuit();
        end_fresh_parse();
    }
    void load(const char *text)
    {
        // The parser's output is printed only when the status is not 0, so a broken netlist
        // explains itself in the test log.
        std::string output;
        ASSERT_EQ(parse_and_flatten(text, &output, 1, true), 0) << output;
    }
    ceh_id id_of(const char *name) { return id_of_name(name); }
};

TEST_F(ParsedCircuit, PortListQueries)
{
    // p2 is written before p1 so that netlist order and port number disagree. Its impedance 2*zref
    // comes to 50 and makes zref a variable that a port depends on.
    load("zref = 25\n"
         "Port:p2 2 0 Num=2 Z=2*zref\n"
         "Port:p1 1 0 Num=1 Z=50\n"
         "R:r1 1 2 R=100\n"
         "R:r2 2 0 R=zref\n");
    // The ports are put in order before any query. Positions then follow Num: p1, declared second,
    // is found at 0 and p2 at 1.
    OrderPortsAndCheckSeq();
    EXPECT_EQ(GetNumberOfPorts(), 2);
    struct Case {
        int number, position;
        const char *name;
    } cases[] = {{1, 0, "p1"}, {2, 1, "p2"}, {3, -1, nullptr}};
    for (const Case &c : cases) {
        // The pointer starts as a non-null marker, so for port 3 the test passes only if the
        // lookup itself writes null.
        void *data = reinterpret_cast<void *>(1);
        EXPECT_EQ(FindPortIndex(c.number, &data), c.position) << c.number;
        EXPECT_EQ(data != nullptr, c.position >= 0) << c.number;
        const char *name = PortNumberToName(c.number);
        if (c.name) {
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, c.name);
        } else {
            EXPECT_EQ(name, nullptr);
        }
    }

    // The impedance itself, a variable it is computed from, and neither.
    ceh_id impedance = id_of("p1.Z");
    ceh_id zref = id_of("zref");
    // r1.R is the plain number 100 and feeds no port, so it is the case that must answer false.
    ceh_id resistance = id_of("r1.R");
    EXPECT_EQ(impedance.kind, CEH_DEVICE_PARAMETER);
    EXPECT_EQ(zref.kind, CEH_VARIABLE);
    EXPECT_TRUE(PortImpedanceDependsOnVariable(&impedance));
    EXPECT_TRUE(PortImpedanceDependsOnVariable(&zref));
    EXPECT_FALSE(PortImpedanceDependsOnVariable(&resistance));
}

TEST_F(ParsedCircuit, NoPortsWithoutAPortList)
{
    load("R:r1 1 0 R=50\nV_Source:v1 1 0 Vdc=1\n");
    EXPECT_EQ(GetNumberOfPorts(), 0);
    // With no ports the search reports -1, and the caller may pass null for the data pointer.
    EXPECT_EQ(FindPortIndex(1, nullptr), -1);
    EXPECT_EQ(PortNumberToName(1), nullptr);
}

TEST_F(ParsedCircuit, VariablesByName)
{
    // A whole value such as count reads both as real 3.0 and as integer 3, while 2.5 reads as real
    // only. twice is an expression and must come back evaluated: 2 * 2.5 = 5.
    load("count = 3\n"
         "gain = 2.5\n"
         "twice = 2*gain\n"
         "label = \"bias\"\n"
         "R:r1 1 0 R=50\n");
    struct Case {
        const char *name;
        bool real;
        double real_value;
        bool integer;
        int integer_value;
        const char *string;
    } cases[] = {
        {"count", true, 3.0, true, 3, nullptr},
        {"gain", true, 2.5, false, 0, nullptr},
        {"twice", true, 5.0, false, 0, nullptr},
        {"label", false, 0.0, false, 0, "bias"},
        {"missing", false, 0.0, false, 0, nullptr},
        {"r1", false, 0.0, false, 0, nullptr}, // a device, not a variable
    };
    for (const Case &c : cases) {
        // Both start at -1, which is no expected value, so a lookup that reports success without
        // storing a result fails the comparison.
        double x = -1.0;
        int i = -1;
        EXPECT_EQ(cehGetRealVar(c.name, &x) != 0, c.real) << c.name;
        if (c.real) {
            EXPECT_DOUBLE_EQ(x, c.real_value) << c.name;
        }
        EXPECT_EQ(cehGetIntegerVar(c.name, &i) != 0, c.integer) << c.name;
        if (c.integer) {
            EXPECT_EQ(i, c.integer_value) << c.name;
        }
        char *text = cehGetStringVar(c.name);
        if (c.string) {
            ASSERT_NE(text, nullptr) << c.name;
            EXPECT_STREQ(text, c.string);
        } else {
            EXPECT_EQ(text, nullptr) << c.name;
        }
        // The caller owns the returned string and frees it; this line also runs with null for the
        // names that hold no string.
        qcl_free(text);
    }
}

} // namespace
