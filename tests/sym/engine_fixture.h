// The engine is one process-wide state: it starts once for the whole program
// and every test works in a directory of its own below the root.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "sym/sym.h"

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!gSym) {
            ASSERT_EQ(sym_initialize(), 0) << sym_message();
            // The decibel function's body uses the netlist's tiny real.
            sym_entry *tiny = sym_define_variable(sym_root_directory(), "tinyreal");
            ASSERT_NE(tiny, nullptr);
            sym_set_real_variable_by_value(tiny, 1e-30);
        }
    }

    void SetUp() override
    {
        static int counter = 0;
        std::string name = "t" + std::to_string(counter++);
        dir = sym_make_directory(("." + name).c_str());
        ASSERT_NE(dir, nullptr);
        gsym_status = 0;
    }

    sym_entry *variable(const char *name, double value)
    {
        sym_entry *entry = sym_define_variable(dir, name);
        EXPECT_NE(entry, nullptr) << sym_message();
        sym_set_real_variable_by_value(entry, value);
        return entry;
    }

    // Defines an expression in the test's directory and binds its names to
    // the built-ins and variables of the enclosing directories.
    sym_entry *expression(const char *name, const char *text)
    {
        sym_entry *entry = sym_define_expression(dir, name, text);
        if (entry && gsym_status == 0) {
            sym_free_reference_list(sym_resolve_references(dir));
            gsym_status = 0;
        }
        return entry;
    }

    ip_pvalue evaluate(sym_entry *entry)
    {
        ip_pvalue result{};
        sym_evaluate(&result, entry);
        return result;
    }

    double real_of(sym_entry *entry)
    {
        ip_pvalue value = evaluate(entry);
        EXPECT_EQ(gsym_status, 0) << sym_message();
        double r = value.type == SYM_INTEGER ? value.value.i : value.value.r;
        sym_clear_result(&value);
        return r;
    }

    sym_directory *dir = nullptr;
};
