// A parser started over an empty input, with names folded to lower case as a
// netlist read without the case-sensitive option has them.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "parser/hierarchy.h"
#include "parser/line_input.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "parser/scanner.h"
#include "sym/sym.h"
#include "utils/sewer.h"
#include "utils/utils.h"

struct ParserFixture : ::testing::Test {
    void SetUp() override
    {
        gCaseSensitive = 0;
        ClearErrors();
        global_input = sewer_open(1, "", nullptr, 0);
        ip_init();
        ClearErrors();
    }
    // The next set-up releases what a parse left, as the run sequence relies on.
    void TearDown() override
    {
        ClearErrors();
        gCaseSensitive = 1;
    }
    // Parses a netlist text; the messages it printed are kept in `output`.
    int parse(const char *text)
    {
        ::testing::internal::CaptureStdout();
        int result = ip_parse_text(text);
        std::fflush(stdout);
        output = ::testing::internal::GetCapturedStdout();
        return result;
    }
    // Parses an expression text and renders it back (the tree is consumed).
    std::string rendered(const char *text)
    {
        int position = 0;
        expr_node *tree = ceh_encode_expr_string(text, &position);
        if (!tree)
            return "<error at " + std::to_string(position) + ">";
        char *out = expr_to_string(tree);
        std::string result = out ? out : "";
        expr_free_string(out);
        return result;
    }
    std::string output;
};

// Alters the netlist object a hierarchical name gives to a real value, as a
// sweep or the optimiser does; true when the alteration and update succeed.
inline bool alter_by_name(const char *name, double x)
{
    std::string text = name;
    ceh_id id;
    ceh_name_to_id(nullptr, text.data(), &id);
    ip_pvalue value{};
    value.type = SYM_REAL;
    value.value.r = x;
    return ceh_alter(&id, &value) == 1;
}
