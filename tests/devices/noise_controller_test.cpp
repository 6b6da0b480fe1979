// The noise-contribution controller: its settings, and the resolution of
// sweep-plan and Noisecon names by path and by hierarchical prefix.
#include "devices/devices.h"
#include "netdevices_fixture.h"

namespace {

std::vector<std::string> paths(StimInstanceNode *list)
{
    std::vector<std::string> out;
    for (; list; list = list->next)
        out.push_back(list->instance->path);
    return out;
}

// Frees the nodes but not the instances they point at. `next` is read first because the node is
// gone after qcl_free.
void free_list(StimInstanceNode *list)
{
    while (list) {
        StimInstanceNode *next = list->next;
        qcl_free(list);
        list = next;
    }
}

// Walks the names backwards and pushes each at the head, so the list comes out in the order given:
// X1, Y stays X1, Y.
StimReference *names(std::vector<const char *> list)
{
    StimReference *head = nullptr;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        StimReference *ref = static_cast<StimReference *>(qcl_calloc(1, sizeof(StimReference)));
        ref->name = StringSave(*it);
        ref->next = head;
        head = ref;
    }
    return head;
}

int by_path(const StimInstanceNode *a, const StimInstanceNode *b)
{
    return std::strcmp(a->instance->path, b->instance->path);
}

TEST(Noisecon, SettingsAndThePhaseNoiseConflict)
{
    DeviceCircuit c(0);
    // "out ref" splits at the space into a pair, and the indices 1 and 2 become entries 0 and 1 of
    // NoiseNodes. PhaseNoise 2 leaves SortNoise at 0 although it was given as 1 just before.
    InstKnot *n = c.add(&gNoiseconDescriptor, "NC1", {},
                        {text(1, "NoiseNode", "out ref", {1}), text(1, "NoiseNode", " in", {2}),
                         integer(10, "SortNoise", 1), integer(8, "PhaseNoise", 2), real(12, "BandwidthForNoise", 1e3)});
    ASSERT_NE(n, nullptr) << c.error();
    auto *record = static_cast<netdev::NoiseconInstance *>(n->instance_data);
    EXPECT_EQ(record->SortNoise, 0); // contributions are off for that phase-noise type
    ASSERT_EQ(record->NoiseNodes.size(), 2u);
    EXPECT_EQ(record->NoiseNodes[0].first, "out");
    EXPECT_EQ(record->NoiseNodes[0].second, "ref");
    EXPECT_EQ(record->NoiseNodes[1].first, "in"); // only a second name: taken as the first
    ip_pvalue answer{};
    ASSERT_EQ(netdev::QueryNoisecon(n, 2, 12, 0, nullptr, 0, &answer), 0);
    EXPECT_EQ(answer.value.r, 1e3);
    EXPECT_EQ(c.refusal(&gNoiseconDescriptor, "NC2", {}, {real(1, "NoiseNode", 1, {1})}),
              "Expected a quoted string for parameter `NoiseNode'.\n");
}

TEST(Noisecon, NamesResolveByPathAndByPrefix)
{
    DeviceCircuit c(0);
    for (const char *path : {"X1.a", "X1.b", "X10.a", "Y"})
        ASSERT_NE(c.add(&gStimDescriptor, path, {}, {real(10, "Pt", 1)}), nullptr);
    InstKnot *nc = c.add(&gNoiseconDescriptor, "NC", {}, {});
    InstKnot *off = c.add(&gNoiseconDescriptor, "OFF", {}, {});
    ASSERT_NE(nc, nullptr);
    StimInstanceNode *list = nullptr;
    // No instance here has the path X1, so that name can match only as a prefix, while Y matches
    // as a whole path. The call uses up the reference list and leaves `plans` null.
    StimReference *plans = names({"X1", "Y"});
    NoiseconStimListToInstanceList(nc, &plans, &list, by_path);
    EXPECT_EQ(plans, nullptr);
    // X1 takes X1.a and X1.b but not X10.a, which merely continues its word.
    EXPECT_EQ(paths(list), (std::vector<std::string>{"X1.a", "X1.b", "Y"}));
    free_list(list);
    // free_list takes the pointer by value, so `list` would still hold a freed node when passed on
    // to the next call.
    list = nullptr;
    plans = names({"NOPE"});
    // A name that matches nothing leaves the list empty and sets Disabled on this controller; the
    // lookup of NC and OFF below depends on that having happened first.
    NoiseconStimListToInstanceList(off, &plans, &list, by_path);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(static_cast<netdev::NoiseconInstance *>(off->instance_data)->Disabled);
    // An analysis naming Noisecons never gets a disabled one.
    StimReference *controllers = names({"NC", "OFF"});
    NoiseconNameListToInstanceList(nullptr, "HB1", &controllers, &list, by_path);
    EXPECT_EQ(paths(list), (std::vector<std::string>{"NC"}));
    free_list(list);
}

} // namespace
