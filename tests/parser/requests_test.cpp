// Request descriptors merge their slots without duplicates.
#include <gtest/gtest.h>

#include "parser/hierarchy.h"
#include "qcl/qcl.h"

namespace {
ceh_id node(int number)
{
    ceh_id id;
    ceh_clear_id(&id);
    ceh_set_node_id(&id, number, CEH_NODE);
    return id;
}
} // namespace

TEST(Requests, MergingKeepsOneIdentifierPerQuantity)
{
    ceh_sensitivity_descriptor *a = ceh_new_sensitivity_descriptor();
    ceh_sensitivity_descriptor *b = ceh_new_sensitivity_descriptor();
    ASSERT_TRUE(a && b);
    // Both identifiers live on the stack of the test and the lists store their addresses, so they
    // must outlast the two descriptors freed at the end.
    ceh_id three = node(3), four = node(4);
    const ceh_id *wanted[] = {&three};
    const ceh_id *both[] = {&three, &four};
    ASSERT_EQ(ceh_merge_ceh_id_arrays(&a->lists[1].ids, wanted, &a->lists[1].count, 1), 1);
    ASSERT_EQ(ceh_merge_ceh_id_arrays(&b->lists[1].ids, both, &b->lists[1].count, 2), 1);
    // Both ask for the voltage of node 3; b also for node 4.
    ceh_request_slot slot{};
    slot.ids = static_cast<ceh_id *>(qcl_malloc(sizeof(ceh_id)));
    slot.ids[0] = three;
    slot.count = 1;
    b->solution.slots[0] = slot;
    // The slot of a gets a block of its own, so the two slots hold equal identifiers at different
    // addresses; a merge that compared addresses would end with two entries for node 3.
    ceh_id *copy = static_cast<ceh_id *>(qcl_malloc(sizeof(ceh_id)));
    copy[0] = three;
    a->solution.slots[0] = ceh_request_slot{1, copy};

    ASSERT_EQ(ceh_merge_sensitivity_descriptors(a, b), 1);
    EXPECT_EQ(a->solution.slots[0].count, 1);
    EXPECT_EQ(a->lists[1].count, 2);
    EXPECT_EQ(a->lists[1].ids[1], &four); // pointers, not copies
    // Source and target are now the same arrays. Every identifier is already present, so the
    // counts stay at 1 and 2 instead of doubling to 2 and 4.
    ASSERT_EQ(ceh_merge_sensitivity_descriptors(a, a), 1);
    EXPECT_EQ(a->solution.slots[0].count, 1);
    EXPECT_EQ(a->lists[1].count, 2);

    ceh_free_sensitivity_descriptor(a);
    ceh_free_sensitivity_descriptor(b);
    EXPECT_EQ(four.kind, CEH_NODE); // the identifiers a list pointed to stay
    EXPECT_EQ(four.number, 4);
}
