// The flat design: removing devices frees the nodes nobody uses any more,
// compaction renumbers what is left densely, and replacement records rerun
// their updates in dependency order after an alteration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "utils/record_pools.h"
#include "utils/utils.h"

namespace {

// Records without a model stand for themselves: their pins are their nodes.
struct Device {
    std::vector<int> nodes;
    InstKnot knot{};
    explicit Device(std::vector<int> n) : nodes(std::move(n))
    {
        knot.node_count = static_cast<int>(nodes.size());
        knot.nodes = nodes.data();
    }
};

struct FlatDesign : ::testing::Test {
    void SetUp() override { flat = init_flat_dsn(); }
    void TearDown() override { uninit_flat_dsn(flat); }
    void make_nodes(int count)
    {
        for (int n = 0; n < count; ++n)
            ASSERT_EQ(new_node(flat, 0), n);
    }
    flat_dsn *flat = nullptr;
};

TEST_F(FlatDesign, RemovalFreesUnusedNodesAndCompactionRenumbersDensely)
{
    make_nodes(5);
    Device a({1, 0}), b({2, 3}), c({3, 0}), d({4, 2});
    for (Device *device : {&a, &b, &c, &d})
        ASSERT_EQ(insert_device(flat, &device->knot, 0), 1);
    const int callNodes[] = {1, 3, 4};
    InstKnot *call = add_subckt_call(flat, "x1", 3, callNodes);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(get_dev_by_index(flat, 2), &c.knot);

    // a was alone on node 1; ground stays in use with no pins left.
    ASSERT_EQ(delete_device(flat, &a.knot, 0), 1);
    ASSERT_EQ(delete_device(flat, &c.knot, 0), 1);
    EXPECT_EQ(delete_device(flat, &c.knot, 0), 0);
    EXPECT_EQ(num_dev_in_dsn(flat), 2);
    EXPECT_EQ(num_nodes_in_dsn(flat), 4);
    EXPECT_EQ(call->nodes[0], -999);
    EXPECT_EQ(get_dev_by_index(flat, 0), nullptr); // not compact yet

    ASSERT_EQ(random_access(flat), 1);
    // Live nodes 0, 2, 3, 4 become 0, 1, 2, 3.
    EXPECT_EQ(get_dev_by_index(flat, 0), &b.knot);
    EXPECT_EQ(get_dev_by_index(flat, 1), &d.knot);
    EXPECT_EQ(get_dev_by_index(flat, 2), nullptr);
    EXPECT_EQ(get_index_by_flat_device(flat, &d.knot), 1);
    EXPECT_EQ(get_index_by_flat_device(flat, &a.knot), -1);
    EXPECT_EQ(b.nodes, (std::vector<int>{1, 2}));
    EXPECT_EQ(d.nodes, (std::vector<int>{3, 1}));
    EXPECT_EQ(std::vector<int>(call->nodes, call->nodes + 3), (std::vector<int>{-999, 2, 3}));
    EXPECT_EQ(num_nodes_in_dsn(flat), 4);

    // Node 1 (once 2) carries pin 0 of b and pin 1 of d, newest first.
    InstKnot *small[1] = {nullptr};
    int smallPins[1] = {-1};
    InstKnot **instances = small;
    int *pins = smallPins;
    EXPECT_EQ(get_conn_dev_pins(flat, 1, 1, &instances, &pins), 2);
    EXPECT_EQ(small[0], nullptr); // too small: nothing copied
    InstKnot **made = nullptr;
    int *madePins = nullptr;
    ASSERT_EQ(get_conn_dev_pins(flat, 1, 0, &made, &madePins), 2);
    EXPECT_EQ(made[0], &d.knot);
    EXPECT_EQ(madePins[0], 1);
    EXPECT_EQ(made[1], &b.knot);
    EXPECT_EQ(madePins[1], 0);
    qcl_free(made);
    qcl_free(madePins);

    std::vector<int> visited;
    foreach_node_in_dsn(
        flat,
        [](flat_dsn *, int node, void *data) {
            static_cast<std::vector<int> *>(data)->push_back(node);
            return 1;
        },
        &visited);
    EXPECT_EQ(visited, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(new_node(flat, 0), 4);
}

TEST_F(FlatDesign, AFreedNodeIsReusedLowestFirst)
{
    make_nodes(4);
    Device a({1, 0}), b({2, 0}), c({3, 0});
    for (Device *device : {&a, &b, &c})
        insert_device(flat, &device->knot, 0);
    delete_device(flat, &c.knot, 0);
    delete_device(flat, &a.knot, 0);
    EXPECT_EQ(new_node(flat, 0), 1);
    EXPECT_EQ(new_node(flat, 0), 3);
    EXPECT_EQ(new_node(flat, 0), 4);
    // A walk stops at the first device for which the function says 0.
    int calls = 0;
    Device e({1, 0});
    insert_device(flat, &e.knot, 0);
    EXPECT_EQ(foreach_dev_in_dsn(
                  flat,
                  [](flat_dsn *, InstKnot *, void *data) {
                      ++*static_cast<int *>(data);
                      return 0;
                  },
                  &calls),
              0);
    EXPECT_EQ(calls, 1);
}

// Every update call is logged by the first output's path.
std::vector<std::string> update_log;
bool fail_updates = false;

int logging_update(int, InstKnot **, int, InstKnot **outputs)
{
    update_log.push_back(outputs[0]->path);
    return fail_updates ? 0 : 1;
}

struct Replacements : FlatDesign {
    void SetUp() override
    {
        FlatDesign::SetUp();
        update_log.clear();
        fail_updates = false;
    }
    // The keys outlive the design, which releases replaced instances.
    InstKnot a = knot("a"), b = knot("b"), c = knot("c"), d = knot("d");
    static InstKnot knot(const char *path)
    {
        InstKnot k{};
        k.path = const_cast<char *>(path);
        return k;
    }
};

TEST_F(Replacements, DirtyRecordsRerunPrerequisitesFirstAndOnlyOnce)
{
    InstKnot *pa = &a, *pb = &b, *pc = &c, *pd = &d;
    // b is made from a, c from b; d stands alone.
    ASSERT_EQ(install_rpl_knot(flat, 1, &pa, 1, &pb, logging_update), 1);
    ASSERT_EQ(install_rpl_knot(flat, 1, &pb, 1, &pc, logging_update), 1);
    ASSERT_EQ(install_rpl_knot(flat, 1, &pd, 1, &pd, logging_update), 1);
    // Without inputs, outputs or function nothing is installed.
    EXPECT_EQ(install_rpl_knot(flat, 0, &pa, 1, &pd, logging_update), 1);
    EXPECT_EQ(install_rpl_knot(flat, 1, &pa, 1, &pd, nullptr), 1);

    ASSERT_EQ(update_rpl_knots(flat), 1);
    EXPECT_TRUE(update_log.empty());

    set_rpl_dirty_flag(flat, &a);
    ASSERT_EQ(update_rpl_knots(flat), 1);
    EXPECT_EQ(update_log, (std::vector<std::string>{"b", "c"}));
    update_log.clear();
    ASSERT_EQ(update_rpl_knots(flat), 1);
    EXPECT_TRUE(update_log.empty());

    // b now leads to the record that reads it.
    set_rpl_dirty_flag(flat, &b);
    set_rpl_dirty_flag(flat, &c); // already dirty through b
    fail_updates = true;
    EXPECT_EQ(update_rpl_knots(flat), 0);
    EXPECT_EQ(update_log, (std::vector<std::string>{"c"}));
    fail_updates = false;
    update_log.clear();
    ASSERT_EQ(update_rpl_knots(flat), 1);
    EXPECT_EQ(update_log, (std::vector<std::string>{"c"}));
}

int destroyed = 0;
int create_counted(InstKnot *, int, ip_param *, char **) { return 0; }
void destroy_counted(InstKnot *instance)
{
    ++destroyed;
    qcl_free(instance->instance_data);
}

DeviceDescriptor counted_kind = {"Counted", "test", 0, nullptr, 2, nullptr, 0, nullptr, kClassLinear,
                                 create_counted, nullptr, destroy_counted, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, 0, 0, 0, 0, 0, kDeviceMarker};

TEST_F(Replacements, FreeingTheDesignReleasesTheReplacedInstancesOnce)
{
    ModelKnot anchor{};
    anchor.descriptor = &counted_kind;
    for (InstKnot *k : {&a, &b}) {
        k->model = &anchor;
        k->instance_data = qcl_calloc(1, 8);
    }
    InstKnot *pa = &a, *pb = &b, *pc = &c;
    install_rpl_knot(flat, 1, &pa, 1, &pb, logging_update);
    install_rpl_knot(flat, 1, &pb, 1, &pc, logging_update);
    destroyed = 0;
    uninit_flat_dsn(flat);
    flat = nullptr;
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(a.instance_data, nullptr);
    EXPECT_EQ(b.instance_data, nullptr);
}

} // namespace

namespace {
DeviceDescriptor terminals_only = {"Terminals", "test", 0, nullptr, 3, nullptr, 0, nullptr, kClassLinear,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, 0, 0, 0, 0, 0, kDeviceMarker};
} // namespace

TEST_F(FlatDesign, AKindWithoutInstancesHasItsTerminalsButNoNodes)
{
    ModelKnot anchor{};
    anchor.descriptor = &terminals_only;
    Device device({1, 2});
    device.knot.model = &anchor;
    EXPECT_EQ(num_dev_pins(&device.knot), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pin_to_node(&device.knot, i), -999);
    Device call({1, 2});
    EXPECT_EQ(num_dev_pins(&call.knot), 2);
    EXPECT_EQ(pin_to_node(&call.knot, 1), 2);
}

namespace {

// The allocator's live blocks and the set-up records alive, the chunks of the
// records' shared manager left out (they stay while any record lives).
long live_blocks()
{
    long active = 0;
    MM_super_paranoid(); // every live block's guards intact, or the process stops
    MMstats(&active, nullptr, nullptr, nullptr, nullptr);
    return active - record_pool_blocks() + record_count();
}

// Instance records and subcircuit calls carry their pins and path in their own
// block: every length reads back whole, and releasing the record (or the flat
// design that holds the calls) leaves no block behind.
TEST(InstanceRecords, PinsAndPathOfEverySizeReadBackAndGoWithTheRecord)
{
    struct Case {
        std::string path;
        int pins;
    };
    const Case cases[] = {{"", 0}, {"r1", 2}, {"x1.x2.q7", 3}, {std::string(100000, 'p'), 50000}};
    for (const Case &c : cases) {
        std::vector<int> pins(c.pins);
        for (int i = 0; i < c.pins; ++i)
            pins[i] = 3 * i + 1;
        long before = live_blocks();
        InstKnot *instance = CreateInstanceKnot(c.path.c_str(), nullptr, c.pins, pins.data());
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(std::string(instance->path), c.path);
        ASSERT_EQ(instance->node_count, c.pins);
        EXPECT_EQ(instance->nodes == nullptr, c.pins == 0);
        for (int i = 0; i < c.pins; ++i)
            ASSERT_EQ(instance->nodes[i], 3 * i + 1) << i;
        EXPECT_EQ(instance->instance_data, nullptr);
        EXPECT_EQ(instance->next, nullptr);
        DestroyInstanceKnot(&instance);
        EXPECT_EQ(instance, nullptr);
        EXPECT_EQ(live_blocks(), before) << c.path.size();

        flat_dsn *flat = init_flat_dsn();
        InstKnot *call = add_subckt_call(flat, c.path.c_str(), c.pins, pins.data());
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(std::string(call->path), c.path);
        for (int i = 0; i < c.pins; ++i)
            ASSERT_EQ(call->nodes[i], 3 * i + 1) << i;
        uninit_flat_dsn(flat);
        EXPECT_EQ(live_blocks(), before) << c.path.size();
    }
}

} // namespace
