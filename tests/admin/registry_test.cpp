// The device registry, each circuit's kind anchors, circuit records and
// re-initialisation of changed models.
#include <gtest/gtest.h>

#include <iterator>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "run/circuit_data.h"
#include "admin/device_calls.h"
#include "admin/device_registry.h"
#include "devices/devices.h"
#include "admin/reinit.h"
#include "run/reset.h"
#include "run/run_sequence.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "run_program.h"

namespace {

// Checks the process-wide device registry, the anchors a circuit builds from it, the defaults and
// clean-up of a circuit record, and the queue of models waiting to be initialised again. A
// descriptor's classWord has two uses: it holds the class while no circuit is live, and the
// descriptor's registry index while one is, with the class kept in the circuit's anchor. Tests
// that register descriptors of their own therefore clean up in order, circuit first and registry
// second. The table below gives the expected registry order, so a name's position in it is its
// index.
const char *const kBuiltInKinds[] = {
    "R", "R_Model", "C", "C_Model", "L", "Mutual", "I_Source", "V_Source", "Port", "Short", "SweepPlan", "Noisecon",
    "OscPort", "S_Port", "Y_Port", "Z_Port", "Hybrid", "Chain", "Diode", "ZV_Diode", "BJT", "MextramBJT", "VBIC",
    "KV_BJT2", "JFET", "GaAs", "SDD", "FDD", "NodeSet", "InitCond", "Substrate", "CPWSUB", "MLYRSUB", "MSUB", "SSSUB",
    "SSUB", "SSUBO", "PCSUB", "FSUB", "MS2CTL", "MS3CTL", "MS4CTL", "MS5CTL", "MSBEND", "MSCRNR", "MSOBND", "MSRBND",
    "MSABND", "MSOC", "MSGAP", "MSRTL", "MSSTEP", "MSSPLC", "MSSPLS", "MSSPLR", "MSLANGE", "MSIDCF", "MSIDC", "MSSVIA",
    "MSVIA", "MSWRAP", "MSAGAP", "MSACTL", "MSSLIT", "TFR_NLQ", "TFC_NLQ", "WIRE_NLQ", "RIBBON_NLQ", "SLUTL", "SL3CTL",
    "SL4CTL", "SL5CTL", "SLUCTL", "SLGAP", "SLABND", "SLRBND", "SLOC_NLQ", "SLOBND", "SSACTL", "SS3CTL", "SS4CTL",
    "SS5CTL", "SSSPLC", "SSSPLS", "SSSPLR", "SSLANGE", "SSTFR", "CPWTLFG", "CPWDS", "ACPWDS", "BROCTL", "BR3CTL",
    "BR4CTL", "RWGTL", "FINLINE", "TL", "Goal", "Noisy2Port", "NoiseCorr2Port", "ZV_FET", "ZV_MOSFET", "ZV_FET2",
    "MOSFET", "KV_FET3", "KV_HEMT1", "KV_MOS1", "OptimGoal", "YieldSpec", "YieldSpecOld", "Amplifier", "MixerIMT",
    "Mixer", "TQFET", "TQFET2", "TQSWH", "TQRES", "TQCAP", "TQIND", "TQTL", "TQSVIA", "TQAVIA", "SwitchV",
    "SwitchV_Model", "PinDiode", "VnoiseBD", "InoiseBD", "MOS9", "Juncap",
};

// Begins each test with the process's own registry and no error, and releases whatever circuit the
// test left in new_circuit. A test that frees its circuit itself must set new_circuit to null, or
// TearDown would free it a second time.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gError = 0;
        initialize_device_descriptors();
    }
    void TearDown() override
    {
        release_run_circuit();
    }
};

TEST_F(RegistryTest, BuiltInKindsComeFirstInTheirFixedOrder)
{
    // Guards the loop below, which reads the first 128 slots without a further check.
    ASSERT_GT(gDeviceCount, 128);
    for (int i = 0; i < 128; ++i) {
        ASSERT_STREQ(gDeviceDescriptor[i]->name, kBuiltInKinds[i]) << i;
        EXPECT_EQ(gDeviceDescriptor[i]->marker, 0x12345678);
    }
    // These are class values only because no circuit has been initialised in this test; with a
    // live circuit the same fields would read 0, 7, 18 and so on.
    EXPECT_EQ(gDeviceDescriptor[0]->classWord, 0x1000);   // R: linear
    EXPECT_EQ(gDeviceDescriptor[7]->classWord, 0x2000);   // V_Source: independent source
    EXPECT_EQ(gDeviceDescriptor[18]->classWord, 0x3000);  // Diode: nonlinear
    EXPECT_EQ(gDeviceDescriptor[28]->classWord, 0);       // NodeSet: control
    EXPECT_EQ(gDeviceDescriptor[43]->classWord, 0x1001);  // MSBEND: element 1
    // The filter models follow the built-in kinds, then the 166 linear
    // models of the distributed-element table, then the model index's
    // compiled models.
    const char *const filters[] = {"Butterworth", "Chebyshev",  "Elliptic",     "Bessel",    "PoleZero", "Polynomial",
                                   "Gaussian",    "RaisedCos", "GMSK_Lowpass", "Multipath", "AntLoad"};
    const int f = static_cast<int>(std::size(filters));
    for (int i = 0; i < f; ++i)
        EXPECT_STREQ(gDeviceDescriptor[128 + i]->name, filters[i]);
    // With f = 11 the table of linear models starts at index 139 and its 166 entries end at 304.
    // The compiled models then take 305 to 309, so at least 310 kinds are registered, more than
    // 256 slots can hold.
    EXPECT_STREQ(gDeviceDescriptor[128 + f]->name, "MSCTL");
    EXPECT_STREQ(gDeviceDescriptor[128 + f + 165]->name, "vsgf_device");
    EXPECT_STREQ(gDeviceDescriptor[128 + f + 166]->name, "VETMOS");
    EXPECT_STREQ(gDeviceDescriptor[129 + f + 166]->name, "LDFETX");
    EXPECT_STREQ(gDeviceDescriptor[130 + f + 166]->name, "COUPLR2");
    EXPECT_STREQ(gDeviceDescriptor[131 + f + 166]->name, "COUPLR3");
    EXPECT_STREQ(gDeviceDescriptor[132 + f + 166]->name, "OutSelector");
    // The first kind beyond the static table moved the registry to the heap
    // (2 x 128 slots), which doubled once it held 256.
    EXPECT_EQ(gDeviceAllocatedCount, 512);
}

// The analyses start a circuit with junction kinds by source stepping and
// find the driving sources by these traits, built kinds and pending alike.
TEST_F(RegistryTest, KindTraitsMarkTheJunctionKindsAndTheIndependentSources)
{
    const std::set<std::string> limiting = {"Diode", "BJT", "KV_BJT2", "VBIC", "JFET",
                                            "MOSFET", "GaAs", "KV_FET3", "KV_HEMT1", "PinDiode", "Juncap"};
    const std::set<std::string> sources = {"V_Source", "I_Source", "Port"};
    // Walks the whole registry and not just the two sets, so a kind that carries a trait without
    // being listed fails as well.
    for (int i = 0; i < gDeviceCount; ++i) {
        const DeviceDescriptor *kind = gDeviceDescriptor[i];
        EXPECT_EQ(kind_has_trait(kind, kTraitLimitsBranches), limiting.count(kind->name) == 1) << kind->name;
        EXPECT_EQ(kind_has_trait(kind, kTraitIndependentSource), sources.count(kind->name) == 1) << kind->name;
    }
}

TEST_F(RegistryTest, HeapTableDoublesWhenFull)
{
    // The registry keeps the addresses of these entries, so the vector is sized once and never
    // grows.
    std::vector<DeviceDescriptor> extra(600);
    int before = gDeviceCount;
    const int capacity = gDeviceAllocatedCount;
    // Keeps the filling loop below entry 599, which is saved for the addition that overflows the
    // table.
    ASSERT_LT(capacity, 600);
    for (int i = 0; gDeviceCount < capacity; ++i)
        add_new_device_descriptor(&extra[(size_t)i]);
    // A table that is exactly full has not grown yet. Only the next addition doubles it, for
    // example from 512 to 1024 slots.
    EXPECT_EQ(gDeviceAllocatedCount, capacity);
    add_new_device_descriptor(&extra[599]);
    EXPECT_EQ(gDeviceCount, capacity + 1);
    EXPECT_EQ(gDeviceAllocatedCount, 2 * capacity);
    EXPECT_EQ(gDeviceDescriptor[capacity], &extra[599]);
    EXPECT_GT(gDeviceCount, before);
    // Needed before the test returns, because the registry still points into extra, which is
    // destroyed here.
    initialize_device_descriptors(); // back to the process's registry
}

TEST_F(RegistryTest, CircuitAnchorsHoldTheClassWhileDescriptorsHoldTheirIndex)
{
    ASSERT_EQ(InitializeNewCircuit(), 0);
    DeviceDescriptor *resistor = gDeviceDescriptor[0];
    ModelKnot *anchor = GetModelKnotFromDescriptor(resistor);
    ASSERT_NE(anchor, nullptr);
    // The class of R has moved into its anchor, and the descriptor now holds index 0. V_Source
    // likewise holds 7 in place of 0x2000.
    EXPECT_EQ(anchor->class_flags, 0x1000);
    EXPECT_EQ(resistor->classWord, 0);
    EXPECT_EQ(gDeviceDescriptor[7]->classWord, 7);
    EXPECT_EQ(new_circuit->ModelKnotList.used, gDeviceCount);

    // A kind registered after the circuit was set up has no anchor until AddModelToDeviceList
    // makes one. That call also swaps its class for its index, the last one in the registry.
    DeviceDescriptor late{};
    late.name = "Late";
    late.classWord = 0x3000;
    add_new_device_descriptor(&late);
    ModelKnot *lateAnchor = AddModelToDeviceList(new_circuit, &late);
    ASSERT_NE(lateAnchor, nullptr);
    EXPECT_EQ(late.classWord, gDeviceCount - 1);

    // Clean-up gives the descriptors their classes back, the late one included, but leaves the
    // record itself to be freed by the caller. The null assignment then keeps TearDown away from
    // the freed record.
    clean_up_circuit(new_circuit);
    qcl_free(new_circuit);
    new_circuit = nullptr;
    EXPECT_EQ(resistor->classWord, 0x1000);
    EXPECT_EQ(gDeviceDescriptor[7]->classWord, 0x2000);
    EXPECT_EQ(late.classWord, 0x3000);
    // late is a local variable, so the registry must drop its address before the test ends.
    initialize_device_descriptors();
}

TEST_F(RegistryTest, NewCircuitHasTheOptionDefaults)
{
    ASSERT_EQ(InitializeNewCircuit(), 0);
    CircuitData *d = gCircuit;
    ASSERT_NE(d, nullptr);
    // gCircuit is the same object as the Data of the new circuit, so a change through either is
    // seen through both.
    EXPECT_EQ(d, new_circuit->Data);
    EXPECT_DOUBLE_EQ(d->Temp, 298.15);
    // Thermal voltage kT/q at 25 degrees Celsius.
    EXPECT_NEAR(d->KT_q, 0.0256927, 5e-8);
    EXPECT_EQ(d->MaxWarnings, 10);
    EXPECT_EQ(d->GiveAllWarnings, 1);
    EXPECT_EQ(d->TopologyCheck, 0);
    EXPECT_EQ(d->NumDigits, 5);
    EXPECT_EQ(d->NumDigitsInRawfile, 15);
    EXPECT_EQ(d->ScreenWidth, 80);
    EXPECT_EQ(d->CurrentFreqIndex, -1);
    EXPECT_EQ(d->InputPortIndex, -1);
    EXPECT_EQ(d->StreamData, 1);
    EXPECT_STREQ(d->StageName, "initialization");
    EXPECT_EQ(new_circuit->OutputHandle, -1);
    for (int i = 0; i < kOutputSelectionCount; ++i)
        ASSERT_EQ(d->OutputSelection[i], 1);
    EXPECT_NE(d->ProjectDirectory, nullptr);

    // Compiled models see the circuit through the pointer table.
    EXPECT_EQ(gUserCircuitPointers[0], &d->ErrorLevel);
    // The slots hold addresses of fields inside this record, not copies of their values, so they
    // are good only as long as the record lives.
    EXPECT_EQ(gUserCircuitPointers[19], &d->Matrix);
    EXPECT_EQ(gUserCircuitPointers[43], &d->Temp);
    EXPECT_EQ(gUserCircuitPointers[45], &d->MaxDeviceStates);
    clean_up_circuit(new_circuit);
    qcl_free(new_circuit);
    new_circuit = nullptr;
    // Clean-up has to clear each slot, or the table would keep addresses inside a record that is
    // gone.
    for (void *entry : gUserCircuitPointers)
        ASSERT_EQ(entry, nullptr);
}

// An empty record beside a live circuit: its clean-up leaves the record
// empty and touches nothing of the live circuit (the current circuit, its
// kind anchors, the descriptors' indices, the compiled models' pointers).
TEST_F(RegistryTest, CleanUpOfAnEmptyRecordFreesOnlyWhatExists)
{
    ASSERT_EQ(InitializeNewCircuit(), 0);
    CircuitData *live = gCircuit;
    ASSERT_NE(live, nullptr);
    // Taken before the clean-up calls, to compare the live circuit with its earlier state
    // afterwards.
    const int anchors = new_circuit->ModelKnotList.used;
    ModelKnot *resistor = GetModelKnotFromDescriptor(gDeviceDescriptor[0]);
    ASSERT_NE(resistor, nullptr);

    // This record lives on the stack, so it is cleaned up but not passed to qcl_free. A null
    // record is accepted too.
    circuit empty{};
    clean_up_circuit(&empty);
    clean_up_circuit(nullptr);

    EXPECT_EQ(empty.SetUpDone, 0);
    EXPECT_EQ(empty.Data, nullptr);
    EXPECT_EQ(empty.FlatDesign, nullptr);
    EXPECT_EQ(empty.ModelKnotList.storage, nullptr);
    EXPECT_EQ(empty.ModelKnotList.used, 0);
    EXPECT_EQ(empty.Dependencies, nullptr);
    EXPECT_EQ(empty.DirtyList, nullptr);
    EXPECT_EQ(empty.ExpressionManager, nullptr);

    EXPECT_EQ(gCircuit, live);
    EXPECT_EQ(new_circuit->Data, live);
    EXPECT_EQ(new_circuit->ModelKnotList.used, anchors);
    EXPECT_EQ(GetModelKnotFromDescriptor(gDeviceDescriptor[0]), resistor);
    // The indices must survive. Restoring the classes here would give 0x1000 and 0x2000 while the
    // live circuit still relies on 0 and 7.
    EXPECT_EQ(gDeviceDescriptor[0]->classWord, 0);
    EXPECT_EQ(gDeviceDescriptor[7]->classWord, 7);
    EXPECT_EQ(gUserCircuitPointers[0], &live->ErrorLevel);
    EXPECT_NE(live->ProjectDirectory, nullptr);
    EXPECT_NE(live->OutputSelection, nullptr);
}

// A device kind whose Initialize entry records what it was handed.
struct Seen {
    int calls = 0;
    int mode = 0;
    int argument = 0;
    // One entry for each model record handed over, holding the number of instance copies linked to
    // it.
    std::vector<int> instancesPerRecord;
};
// Global because record_initialize is called through a plain function pointer and has no other
// place to leave its findings. ReinitTest empties it before each test.
Seen seen;

// Stands in as the Initialize entry of the test kind. It follows the list of records and, in each,
// the list of instances, so one call covers all models queued for the kind. The mode and argument
// of the latest call overwrite earlier ones, while the counts accumulate.
int record_initialize(ModelKnot *first, int mode, int argument)
{
    ++seen.calls;
    seen.mode = mode;
    seen.argument = argument;
    for (ModelKnot *record = first; record; record = record->next) {
        int n = 0;
        for (InstKnot *copy = record->first_instance; copy; copy = copy->next)
            ++n;
        seen.instancesPerRecord.push_back(n);
    }
    return 0;
}

// Builds one model with two instances by hand, under a kind that is not in the registry. They are
// fixture members, so they are still alive when TearDown releases the circuit that may refer to
// them.
class ReinitTest : public RegistryTest {
protected:
    CktDevDescriptor table{};
    DeviceDescriptor kind{};
    ModelKnot model{};
    InstKnot first{}, second{};
    int data1 = 1, data2 = 2, modelData = 0;

    void SetUp() override
    {
        // The registry must be ready before the circuit, which makes its anchors from it.
        RegistryTest::SetUp();
        ASSERT_EQ(InitializeNewCircuit(), 0);
        seen = Seen();
        table.Initialize = record_initialize;
        kind.name = "Probe";
        kind.analysisTable = &table;
        model.descriptor = &kind;
        model.model_data = &modelData;
        model.owner = new_circuit;
        first.instance_data = &data1;
        second.instance_data = &data2;
        // Links the instances as first, then second, with a null end, so a request for the whole
        // model finds two.
        first.next = &second;
        model.first_instance = &first;
    }
};

TEST_F(ReinitTest, SameInstanceTwiceGivesOneCopy)
{
    // The second request finds the instance already queued and adds nothing: one record with one
    // copy remains.
    Reinitialize(&model, &first);
    Reinitialize(&model, &first);
    EXPECT_EQ(gCircuit->ReinitPending, 1);
    int copies = 0;
    EXPECT_EQ(ReinitRecordCount(gCircuit, &kind, &copies), 1);
    EXPECT_EQ(copies, 1);
    // The 7 reaches the Initialize entry unchanged as its argument. Afterwards the pending mark
    // and the records are gone, so a second call would have nothing to do.
    ReinitializeDevices(7);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.mode, 1);
    EXPECT_EQ(seen.argument, 7);
    EXPECT_EQ(seen.instancesPerRecord, std::vector<int>{1});
    EXPECT_EQ(gCircuit->ReinitPending, 0);
    EXPECT_EQ(ReinitRecordCount(gCircuit, &kind, nullptr), 0);
}

TEST_F(ReinitTest, WholeModelReplacesTheInstanceList)
{
    Reinitialize(&model, &second);
    // A null instance asks for the whole model. The copy of second queued before is replaced, not
    // kept beside the new ones, so the count is 2 and not 3.
    Reinitialize(&model, nullptr);
    int copies = 0;
    EXPECT_EQ(ReinitRecordCount(gCircuit, &kind, &copies), 1);
    EXPECT_EQ(copies, 2);
    ReinitializeDevices(0);
    EXPECT_EQ(seen.instancesPerRecord, std::vector<int>{2});
}

TEST_F(ReinitTest, KindWithoutInitializeIsFreedWithoutACall)
{
    // Without a table there is no Initialize entry to call, yet the record must still leave the
    // queue.
    kind.analysisTable = nullptr;
    Reinitialize(&model, &first);
    ReinitializeDevices(0);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(ReinitRecordCount(gCircuit, &kind, nullptr), 0);
}

TEST_F(ReinitTest, ResetChainForgetsTheRun)
{
    // Saved because reinit_run_control sets both globals to null without freeing the circuit, and
    // these are then the only pointers this test has to it.
    circuit *run = new_circuit;
    CircuitData *data = gCircuit;
    reinit_run_control();
    EXPECT_EQ(new_circuit, nullptr);
    EXPECT_EQ(gCircuit, nullptr);
    EXPECT_EQ(gProgramName, nullptr);
    for (void *entry : gUserCircuitPointers)
        ASSERT_EQ(entry, nullptr);
    new_circuit = run; // handed back so that the fixture frees it
    gCircuit = data;
}

} // namespace
