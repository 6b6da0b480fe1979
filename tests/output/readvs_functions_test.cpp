// The netlist functions readraw, readdata and readlib as the expression
// engine calls them once they are registered: a pointer to the tree read, or
// the reader's own message as the engine's report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "builtins/builtins.h"
#include "file_text.h"
#include "output/rawfile.h"
#include "sym/sym.h"

namespace {

// Evaluates text as an expression of the engine's root directory.
int evaluate(const std::string &name, const std::string &text, ip_pvalue *result)
{
    sym_entry *entry = sym_define_expression(gSym->root, name.c_str(), text.c_str());
    if (!entry)
        return gsym_status;
    return sym_evaluate(result, entry);
}

} // namespace

TEST(RawfileFunctions, TheEngineCallsThemByName)
{
    if (!gSym) {
        ASSERT_EQ(sym_initialize(), 0) << sym_message();
    }
    if (!sym_get_existing_function(gSym->root, "readraw")) {
        ASSERT_EQ(define_built_ins(), nullptr);
    }
    reinit_rawfile_reader();
    // y = -2 x at x = 1 and 2.
    std::string path = temp_path("functions.raw");
    FILE *file = std::fopen(path.c_str(), "w");
    std::fputs("File Format: NLQ\nTitle: t\nDate: now\nPlotname: DC1[1]\nFlags: real\nNo. Sweep Variables: 0\n"
               "Sweep Variables:\nNo. Variables: 2\nNo. Points: 2\nVariables:\t0\tx\tnone\n\t1\ty\tnone\n"
               "Values:\n0\t1\t-2\n1\t2\t-4\n#\n",
               file);
    std::fclose(file);

    // The engine's own text writes strings in single quotes.
    for (const std::string &call : {"readraw('" + path + "', 'DC1', 'y')", "readdata('DC1', 'y', '" + path + "')"}) {
        SCOPED_TRACE(call);
        ip_pvalue result{};
        ASSERT_EQ(evaluate("read_" + std::to_string(call.size()), call, &result), 0) << sym_message();
        ASSERT_EQ(result.type, SYM_POINTER);
        auto *tree = static_cast<VectorSet *>(result.value.p);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->kind, kVectorSetKind);
        ASSERT_EQ(tree->count, 2);
        EXPECT_EQ(tree->independent[1], 2.0);
        EXPECT_EQ(tree->data[0][1], -4.0);
    }

    ip_pvalue missing{};
    EXPECT_EQ(evaluate("missing", "readraw('" + path + ".none', 'DC1', 'y')", &missing), SYM_REPORTED);
    ip_pvalue short_call{};
    EXPECT_EQ(evaluate("short_call", "readdata('DC1', 'y')", &short_call), SYM_REPORTED);
    EXPECT_NE(std::string(sym_message()).find("Function `readdata': not enough arguments specified."),
              std::string::npos)
        << sym_message();
    ip_pvalue not_text{};
    EXPECT_EQ(evaluate("not_text", "readraw(1, 'DC1', 'y')", &not_text), SYM_MISMATCHED_ARGUMENT);
    reinit_rawfile_reader();
}
