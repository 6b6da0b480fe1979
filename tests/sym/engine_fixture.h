// The engine is one process-wide state: it starts once for the whole program
// and every test works in a directory of its own below the root.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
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

    // The decoded text of an entry with the test's directory and the root's
    // leading dots taken out, so that expectations read as written.
    std::string text_of(sym_entry *entry)
    {
        char buffer[1024];
        if (!entry)
            return std::string("no entry: ") + sym_message();
        if (sym_decode_expression(buffer, sizeof buffer, entry) != 0)
            return std::string("error: ") + sym_message();
        std::string text = buffer, prefix = sym_get_pathname(nullptr, reinterpret_cast<sym_entry *>(dir));
        for (size_t at; (at = text.find(prefix)) != std::string::npos;)
            text.erase(at, prefix.size());
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            bool name_dot = text[i] == '.' && i + 1 < text.size() && std::isalpha((unsigned char)text[i + 1]) &&
                            (i == 0 || !std::isalnum((unsigned char)text[i - 1]));
            if (!name_dot)
                out += text[i];
        }
        return out;
    }

    sym_directory *dir = nullptr;
};
