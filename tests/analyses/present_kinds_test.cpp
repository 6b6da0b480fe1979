// The analyses' walks over the kinds visit only kinds that have instances:
// a registered kind with none in the circuit has none of its load entries
// called, by any analysis, and an instance made later is loaded from the
// next walk on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

#include "admin/circuit_setup.h"
#include "admin/device_calls.h"
#include "admin/device_registry.h"
#include "devices/devices.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "run/main_routine.h"
#include "run/reset.h"
#include "run/run_sequence.h"
#include "tran/tran.h"
#include "utils/records.h"
#include "../admin/run_program.h"
#include "../scratch_dir.h"

namespace {

// The entries the counting kind has, each counting its calls and the
// instances the calls were given.
enum Slot {
    // The enumerators index kSlotNames, calls and instances_seen, so an entry added here needs its
    // name at the same position in kSlotNames. kSlots sizes all three and has to stay last.
    kAcSetUp, kSpectralSetUp, kSpectralInit, kOpPoint, kDcLoad, kPwlLoad, kAcLoad, kSpectralLoad, kSidebandLoad,
    kLimiting, kStrangeDc, kStrangeSpectral, kOpPointShift, kLinearNoise, kSpectralNoise, kFmNoise, kTranSetUp,
    kTranInit, kTranTimepoint, kTranLoad, kTranUpdate, kTranFree, kSlots
};
const char *const kSlotNames[kSlots] = {
    "AC_SetUp", "SpectralSetUp", "SpectralInit", "OpPoint", "DC_Load", "PWL_Load", "AC_Load", "SpectralLoad",
    "SSSpectralLoad", "DC_Limiting", "StrangeDC_Behavior", "StrangeSpectralBehavior", "dI_dOpPoint",
    "LinearNoise", "SpectralNoise", "FM_Noise", "transient SetUp", "transient Init", "transient TimepointSetUp",
    "transient Load", "transient TimepointUpdate", "transient FreeTranMemory"};

// Both arrays are shared by the whole file and grow until register_counted_kind zeroes them, which
// the fixture does before each test.
std::array<int, kSlots> calls{};
std::array<int, kSlots> instances_seen{};

// The body behind every counting entry that receives a model list. It walks each model's
// instances, so calls tells that an entry ran and instances_seen how much it was given: one model
// with two instances adds 1 to the first and 2 to the second.
int count(Slot slot, const ModelKnot *list)
{
    // Counted before the walk, so a call with an empty list, which is what the tests must rule
    // out, still shows.
    ++calls[slot];
    for (const ModelKnot *model = list; model; model = model->next)
        for (const InstKnot *instance = model->first_instance; instance; instance = instance->next)
            ++instances_seen[slot];
    return 0;
}

// Gives the instance one zeroed double of its own, which destroy_counted releases; a failed
// allocation is reported as 1. Both kinds below use this pair.
int create_counted(InstKnot *instance, int, ip_param *, char **)
{
    instance->instance_data = qcl_calloc(1, sizeof(double));
    return instance->instance_data ? 0 : 1;
}
void destroy_counted(InstKnot *instance)
{
    qcl_free(instance->instance_data);
    instance->instance_data = nullptr;
}

// Reached only through TransientTable of counted_entries. The lambdas capture nothing, as they
// must to convert to plain function pointers.
TranDescriptor counted_tran{
    .SetUp = [](ModelKnot *m, Tran2Data *) { return count(kTranSetUp, m); },
    .Init = [](ModelKnot *m, Tran2Data *) { return count(kTranInit, m); },
    .TimepointSetUp = [](ModelKnot *m, Tran2Data *) { return count(kTranTimepoint, m); },
    .Load = [](ModelKnot *m, Tran2Data *) { return count(kTranLoad, m); },
    .TimepointUpdate = [](ModelKnot *m, Tran2Data *) { return count(kTranUpdate, m); },
    .FreeTranMemory = [](ModelKnot *m, Tran2Data *) { return count(kTranFree, m); },
};

// Each entry passes on its model list and ignores its other arguments, which is why the second
// test may call the walks with null pointers and zeros. Designated initialisers must keep the
// order in which the members are declared.
CktDevDescriptor counted_entries{
    .AC_SetUp = [](ModelKnot *m) { return count(kAcSetUp, m); },
    .SpectralSetUp = [](ModelKnot *m) { return count(kSpectralSetUp, m); },
    .SpectralInit = [](ModelKnot *m, int, int) { return count(kSpectralInit, m); },
    .OpPoint = [](ModelKnot *m) { return count(kOpPoint, m); },
    .DC_Load = [](ModelKnot *m, int) { return count(kDcLoad, m); },
    .PWL_Load = [](ModelKnot *m) { return count(kPwlLoad, m); },
    .AC_Load = [](ModelKnot *m) { return count(kAcLoad, m); },
    .SpectralLoad = [](ModelKnot *m, int, int) { return count(kSpectralLoad, m); },
    .SSSpectralLoad = [](ModelKnot *m) { return count(kSidebandLoad, m); },
    .DC_Limiting = [](ModelKnot *m) { return count(kLimiting, m); },
    .StrangeDC_Behavior = [](ModelKnot *m, char **, int *, double *) { return count(kStrangeDc, m); },
    .StrangeSpectralBehavior = [](ModelKnot *m, char **, int, const double *) { return count(kStrangeSpectral, m); },
    .dI_dOpPoint = [](InstKnot *, int) {
        // This entry receives a single instance instead of a model list, so it cannot go through
        // count; each call stands for exactly one instance.
        ++calls[kOpPointShift];
        ++instances_seen[kOpPointShift];
        return 0;
    },
    .LinearNoise = [](ModelKnot *m, ComplexPair **, ComplexPair **, int) { return count(kLinearNoise, m); },
    .SpectralNoise = [](ModelKnot *m, SpectralVector ***, ComplexPair **, int, int, int) {
        return count(kSpectralNoise, m);
    },
    .FM_Noise = [](ModelKnot *m, SpectralVector **, double, double *) { return count(kFmNoise, m); },
    .TransientTable = &counted_tran,
};

const char *counted_terminals[] = {"a", "b"};
DeviceDescriptor counted_kind{
    .name = "Counted",
    .description = "A two-terminal kind that counts the calls of its entries",
    .terminalCount = 2,
    .terminalNames = counted_terminals,
    .classWord = kClassLinear,
    .CreateInstance = create_counted,
    .DestroyInstance = destroy_counted,
    .analysisTable = &counted_entries,
};

// A kind without analysis entries: it makes a circuit of a netlist
// without adding loads of its own.
DeviceDescriptor filler_kind{
    .name = "Filler",
    .description = "A two-terminal kind without analysis entries",
    .terminalCount = 2,
    .terminalNames = counted_terminals,
    .classWord = kClassLinear,
    .CreateInstance = create_counted,
    .DestroyInstance = destroy_counted,
};

// Registers both test kinds after the descriptors have been initialised. The counters are cleared
// last, so a test starts from zero whatever registration may have called.
void register_counted_kind()
{
    initialize_device_descriptors();
    add_new_device_descriptor(&counted_kind);
    add_new_device_descriptor(&filler_kind);
    calls.fill(0);
    instances_seen.fill(0);
}

// Each test runs inside a scratch directory of its own with both test kinds registered, and leaves
// the simulator's global state reset for the next one.
class PresentKindsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = make_scratch_dir("present_kinds_");
        // With a null buffer getcwd allocates the path itself, hence the free in TearDown. It must
        // be read before the chdir, or the way back is lost.
        home = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        SetQuorixDefaults();
        gRawFileName = nullptr;
        gProgramName = "ZVKELVOSIM";
        register_counted_kind();
    }
    void TearDown() override
    {
        // The circuit is released first, while the kinds its instances were made from are still
        // registered.
        release_run_circuit();
        reinitialize_simulator(0);
        initialize_device_descriptors();
        gProgramName = nullptr;
        // Leaves the scratch directory before it is deleted, and uses home before it is freed.
        EXPECT_EQ(chdir(home), 0);
        std::free(home);
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    // The temporary stream is destroyed at the end of its statement, so the text is flushed and
    // the file closed before the path is returned. A second call in the same test overwrites the
    // first netlist.
    std::string write(const char *text)
    {
        std::string path = folder + "/circuit.net";
        std::ofstream(path) << text;
        return path;
    }
    std::string folder;
    char *home = nullptr;
};

// A divider (Vout = 1 V x 3k / (1k + 3k) = 0.75 V) through every analysis
// that walks the kinds' loads: DC, AC with noise, harmonic balance and
// transient (the sensitivities' walk is the next test's). The counting kind is registered, but the
// circuit has no instance of it.
TEST_F(PresentKindsTest, NoAnalysisCallsTheEntriesOfAKindWithoutInstances)
{
    const std::string path = write("Options:opt0 ASCII_Rawfile=yes\n"
                                   "V_Source:v1 in 0 Vdc=1 Vac=1 V[1]=1\n"
                                   "R:r1 in out R=1k\n"
                                   "R:r2 out 0 R=3k\n"
                                   "C:c1 out 0 C=1p\n"
                                   "DC:dc1\n"
                                   "AC:ac1 Freq=1e5 CalcNoise=yes NoiseNode[1]=\"out\"\n"
                                   "HB:hb1 Freq[1]=1e6 Order[1]=3\n"
                                   "Tran:t1 StopTime=1e-6 MaxTimeStep=1e-7\n");
    // A relative name: the fixture has changed into the scratch directory, so the file is read
    // back from there below.
    gRawFileName = "present.raw";
    ::testing::internal::CaptureStdout();
    int status = simulate_netlist_file(path.c_str(), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    // Reset before the first assertion that can return early.
    gRawFileName = nullptr;
    ASSERT_EQ(status, 0) << out;
    // Leaving out the first letter matches both "Error" and "error".
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    for (int slot = 0; slot < kSlots; ++slot)
        EXPECT_EQ(calls[(size_t)slot], 0) << kSlotNames[slot];
    // The analyses did run: the DC solution is the divider's, v(out) =
    // 0.75 V and the source's current -1 V / 4 kOhm = -0.25 mA.
    std::string raw = read_file(folder + "/present.raw");
    EXPECT_NE(raw.find("Plotname: DC dc1"), std::string::npos) << raw;
    // Voltage and current are matched as printed text, which works because the netlist asks for an
    // ASCII raw file.
    EXPECT_NE(raw.find("7.500000000000000e-01\t-2.500000000000000e-04"), std::string::npos) << raw;
    for (const char *plot : {"Plotname: AC ac1", "Plotname: HB hb1", "Plotname: TRAN t1"})
        EXPECT_NE(raw.find(plot), std::string::npos) << plot;
}

// The instance lists change after set-up (as when an alteration makes an
// instance): the next walk of every load entry finds the new instance, and
// the kind was not called before it existed.
TEST_F(PresentKindsTest, AnInstanceMadeAfterSetUpIsLoadedFromTheNextWalkOn)
{
    // The filler instance gives the parser a circuit to build while the counting kind still has no
    // instance.
    const std::string path = write("Filler:f1 a 0\nDC:dc1\n");
    ::testing::internal::CaptureStdout();
    ip_fatal_errors = 0;
    new_circuit = nullptr;
    int status = run_steps(PreprocessFile(path.c_str(), 0));
    // If parsing fails or leaves no circuit, set-up is skipped and 9 stands in as a level that
    // cannot pass the limit of 3 below.
    int level = status == 0 && gCircuit ? SetUpCircuit(0) : 9;
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(gCircuit, nullptr);
    ASSERT_LE(level, 3) << out;

    // Every walk of the loads, with and without the instance.
    auto walk_all = [] {
        call_ac_set_up();
        call_op_point();
        call_dc_loads(1);
        call_pwl_loads();
        call_ac_loads();
        call_dc_limiting();
        call_op_point_shifts(0, nullptr);
        call_linear_noise(nullptr, nullptr, 0);
        call_spectral_set_up();
        call_spectral_init(1, 0);
        call_spectral_loads(1, 1);
        call_ss_spectral_loads();
        call_spectral_noise(nullptr, nullptr, 0, 0, 0);
        call_fm_noise(nullptr, 0.0, nullptr);
        // The callback gets each transient table untyped, and calls whichever of its six entries
        // are set with the kind's anchor.
        call_transient_tables(
            [](ModelKnot *anchor, void *table, void *) {
                const auto *t = static_cast<const TranDescriptor *>(table);
                for (TranEntry entry : {t->SetUp, t->Init, t->TimepointSetUp, t->Load, t->TimepointUpdate,
                                        t->FreeTranMemory})
                    if (entry)
                        entry(anchor, nullptr);
                return 0;
            },
            nullptr);
    };
    walk_all();
    // Every slot except kStrangeDc and kStrangeSpectral, which walk_all does not reach.
    const int walked[] = {kAcSetUp,      kOpPoint,     kDcLoad,      kPwlLoad,       kAcLoad,
                          kLimiting,     kOpPointShift, kLinearNoise, kSpectralSetUp, kSpectralInit,
                          kSpectralLoad, kSidebandLoad, kSpectralNoise, kFmNoise,      kTranSetUp,
                          kTranInit,     kTranTimepoint, kTranLoad,   kTranUpdate,    kTranFree};
    for (int slot : walked)
        EXPECT_EQ(calls[(size_t)slot], 0) << kSlotNames[slot];

    ModelKnot *anchor = GetModelKnotFromDescriptor(&counted_kind);
    ASSERT_NE(anchor, nullptr);
    // Both terminals share one node; the counting entries never look at them.
    const int nodes[] = {0, 0};
    void *slot = nullptr;
    int made = 0;
    char *error = InstantiateDevice(anchor, 2, nodes, 0, nullptr, "k1", &slot, &made);
    ASSERT_EQ(error, nullptr) << error;
    ASSERT_EQ(made, IP_INSTANCE);

    // Nothing is set up again in between, so the walks must find the instance from the lists as
    // they now stand.
    walk_all();
    // The counters were not cleared after the first walk, which left them at 0, so 1 means exactly
    // one call, given exactly one instance.
    for (int slot_index : walked) {
        EXPECT_EQ(calls[(size_t)slot_index], 1) << kSlotNames[slot_index];
        EXPECT_EQ(instances_seen[(size_t)slot_index], 1) << kSlotNames[slot_index];
    }
}

} // namespace
