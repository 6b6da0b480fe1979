/*
 * Checks that StringSave returns an equal copy, released with gmem_kv_free.
 */
#include <gtest/gtest.h>

#include "qcl/qcl.h"
#include "utils/utils.h"

TEST(StringSave, CopiesIntoSharedHeap)
{
    char *copy = StringSave("resistor");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "resistor");
    gmem_kv_free(copy);
}
