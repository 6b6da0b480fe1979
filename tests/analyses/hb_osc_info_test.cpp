// The oscillator states of the queued analyses: copied out in queue order
// (none for an analysis without an oscillator port), given back, freed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analyses/dc/dc.h"
#include "analyses/hb/hb.h"
#include "analyses/hb/hb_osc.h"
#include "devices/devices.h"
#include "devices/control/osc_port.h"
#include "utils/dq.h"
#include "parser/hierarchy.h"
#include "../parser/fresh_parse.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct OscInfo : ::testing::Test {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_fresh_parse()); }
    void TearDown() override
    {
        release_parsed_circuit();
        reinit_dc();
        end_fresh_parse();
    }
    std::string output;
};

SpectralAnalysis *queued_hb()
{
    for (dq_node *n = gCircuit->AnalysisQueue->head; n; n = n->next) {
        auto *analysis = static_cast<Analysis *>(n->item);
        if (analysis->descriptor == &gSpectralDescriptor)
            return static_cast<SpectralAnalysis *>(analysis->private_record);
    }
    return nullptr;
}

} // namespace

TEST_F(OscInfo, StatesOfTheQueuedAnalysesGoOutAndBack)
{
    const char *text = "L:l1 1 0 L=1u\nC:c1 1 0 C=25n\nR:r1 1 0 R=1k\nOscPort:o1 1 2 V=1.5\nR:r2 2 0 R=1k\n"
                       "DC:dc1\nHB:hb1 Freq=1e6 OscPortName=\"o1\"\n";
    ASSERT_EQ(parse_and_flatten(text, &output, 1, true), 0) << output;
    OscInfoArray *states = ip_get_osc_info();
    ASSERT_NE(states, nullptr);
    ASSERT_EQ(states->entries.size(), 2u);
    EXPECT_EQ(states->entries[0], nullptr); // the DC analysis
    OscPortInstance *state = states->entries[1];
    ASSERT_NE(state, nullptr);
    // V is the peak voltage; the level its two-sided phasor.
    EXPECT_DOUBLE_EQ(state->level, 0.75);
    EXPECT_DOUBLE_EQ(state->omega, kTwoPi * 1e6);
    // An accepted oscillation elsewhere: its frequency and level come back.
    state->omega = kTwoPi * 1.25e6;
    state->level = 0.5;
    SpectralAnalysis *hb = queued_hb();
    ASSERT_NE(hb, nullptr);
    hb->ChangeFlags = 0;
    ip_set_osc_info(states);
    EXPECT_DOUBLE_EQ(hb->Funds[0].Omega, kTwoPi * 1.25e6);
    EXPECT_EQ(hb->ChangeFlags & 0x1, 0x1);
    InstKnot *port = nullptr;
    ASSERT_EQ(osc_port_instances(&port, 1), 1);
    EXPECT_DOUBLE_EQ(osc_port_record(port)->level, 0.5);
    // The port keeps its own nodes and elements.
    EXPECT_GT(osc_port_record(port)->branch, 0);
    ip_free_osc_info(states);
    ip_free_osc_info(nullptr);
    ip_set_osc_info(nullptr);
}
