// A test fixture for symbolically defined devices: the state variables in
// the root directory and equations bound to parameters.
#pragma once
#include <string>
#include <vector>

#include "device_fixture.h"

class SddFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!gSym) {
            ASSERT_EQ(sym_initialize(), 0) << sym_message();
        }
        for (const char *name : {"_v1", "_v2", "_i1", "_i2", "_c1"}) {
            if (sym_get_existing_variable(sym_root_directory(), name))
                continue;
            gsym_status = 0;
            sym_entry *v = sym_define_variable(sym_root_directory(), name);
            ASSERT_NE(v, nullptr) << name;
            sym_set_real_variable_by_value(v, 0.0);
        }
        gsym_status = 0;
    }

    void SetUp() override
    {
        reinit_sdd();
        static int counter = 0;
        std::string name = ".sdd" + std::to_string(counter++);
        dir = sym_make_directory(name.c_str());
        ASSERT_NE(dir, nullptr);
    }

    // An expression bound to a parameter, its names resolved in the root.
    TestParam equation(int id, const char *name, const char *text_value, std::vector<int> indices)
    {
        static int counter = 0;
        std::string entry_name = "e" + std::to_string(counter++);
        sym_entry *entry = sym_define_expression(dir, entry_name.c_str(), text_value);
        EXPECT_NE(entry, nullptr) << sym_message();
        sym_free_reference_list(sym_resolve_references(dir));
        gsym_status = 0;
        TestParam p = real(id, name, 0, indices);
        p.expression = entry;
        return p;
    }

    sym_directory *dir = nullptr;
};
