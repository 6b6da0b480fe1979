// The kinds' checks of a solved harmonic-balance point: a kind with a
// strange-spectral-behaviour entry sees every unknown's value at every time
// sample of the period, and the warnings it stores are printed located at
// their instances, no more than MaxWarnings of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "analyses/hb/hb_checks.h"
#include "analyses/hb/hb_solve.h"
#include "hb_plan.h"
#include "../devices/device_fixture.h"
#include "utils/instance_set.h"
#include "utils/utils.h"

namespace {

// A probe of a row's voltage against a limit: one warning per probe and
// check the first time a sample exceeds it; it keeps the largest sample and
// the number of samples it saw.
struct Probe {
    const char *name;
    int row;
    double limit;
    bool warned = false;
    double highest = -1e300;
    int samples = 0;
};
std::vector<Probe> gProbes;

int probe_check(ModelKnot *, char **slots, int remaining, const double *values)
{
    int next = remaining, stored = 0;
    for (Probe &p : gProbes) {
        ++p.samples;
        p.highest = std::max(p.highest, values[p.row]);
        if (p.warned || values[p.row] <= p.limit || next < 0)
            continue;
        p.warned = true;
        char text[128];
        std::snprintf(text, sizeof text, "Probe %s is above %g V", p.name, p.limit);
        AddStrangeWarning(text, p.name, slots, &next, &stored);
    }
    return stored;
}

CktDevDescriptor gProbeTable = {.StrangeSpectralBehavior = probe_check};
DeviceDescriptor gProbeKind = {.name = "Probe", .analysisTable = &gProbeTable};

} // namespace

// V1 = 1 + 2 cos(wt) across R1 (node 1). Probes on node 1: each sees all N
// samples, the largest being 3 V exactly (the sample at t = 0); one above
// 2.5 V warns, one at 3.5 V does not. With MaxWarnings = 1 two probes above
// their limits give one warning: the second fills the overflow slot, which
// ends the walk over the samples and is never printed.
TEST(SpectralChecks, KindsSeeEverySampleAndTheirWarningsArePrinted)
{
    struct Case {
        std::vector<Probe> probes;
        int max_warnings;
        std::vector<const char *> printed, silent;
        bool every_sample;
    } cases[] = {
        {{{"P1", 1, 2.5}}, 10, {"Probe P1 is above 2.5 V."}, {}, true},
        {{{"P2", 1, 3.5}}, 10, {}, {"Probe P2"}, true},
        {{{"P3", 1, 2.0}, {"P4", 1, 2.25}}, 1, {"Probe P3 is above 2 V."}, {"Probe P4"}, false},
    };
    for (Case &k : cases) {
        DeviceCircuit c(1);
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 1.0), real(5, "V", 2.0, {1})});
        c.add(&gResistorDescriptor, "R1", {1, 0}, {real(1, "R", 1e3)});
        c.set_up();
        c.data().OmegaList = c.data().OmegaListInUse = nullptr;
        c.data().MaxSpectralSize = 256;
        SpectralSystem system;
        ASSERT_EQ(spectral_set_up(one_tone(1000.0, 3), &system), 0);
        SpectralNewtonResult result;
        ASSERT_EQ(spectral_solve(&system, SpectralNewtonSettings{}, &result), 0);
        ASSERT_TRUE(result.converged);
        const int samples = c.data().NumTimePoints;

        // The probe kind, with an instance of its own, in the place of a kind
        // without instances.
        int slot = 0;
        while (slot < gDeviceCount && c.data().ModelKnots[slot] && c.data().ModelKnots[slot]->first_instance)
            ++slot;
        ASSERT_LT(slot, gDeviceCount);
        ModelKnot anchor{};
        anchor.descriptor = &gProbeKind;
        InstKnot probe{};
        probe.model = &anchor;
        anchor.first_instance = &probe;
        ModelKnot *unused = c.data().ModelKnots[slot];
        c.data().ModelKnots[slot] = &anchor;
        note_instance_set_change();
        c.data().MaxWarnings = k.max_warnings;
        c.data().GiveAllWarnings = 1;
        gProbes = k.probes;

        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        CheckForStrangeSpectralBehavior();
        std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
        c.data().ModelKnots[slot] = unused;
        note_instance_set_change();
        spectral_release(&system);

        for (const char *text : k.printed)
            EXPECT_NE(out.find(text), std::string::npos) << out;
        for (const char *text : k.silent)
            EXPECT_EQ(out.find(text), std::string::npos) << out;
        for (const Probe &p : gProbes) {
            EXPECT_NEAR(p.highest, 3.0, 1e-12) << p.name;
            if (k.every_sample)
                EXPECT_EQ(p.samples, samples) << p.name;
            else
                EXPECT_LT(p.samples, samples) << p.name;
        }
        EXPECT_LT(c.data().ErrorLevel, 4) << out;
    }
    gProbes.clear();
}
