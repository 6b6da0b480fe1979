// The wiring a nonlinear kind takes from the kit: an instance card read
// through its field rows with hooks for the kind's own values, and the
// analysis table filled with the kit's entries around the kind's own slots.
// A probe kind written for the tests carries the card.
#include <cmath>
#include <iterator>
#include <optional>
#include <string>

#include "device_fixture.h"
#include "devices/devices.h"
#include "devices/junction/bjt.h"
#include "devices/kind_registry.h"
#include "devices/nonlinear_kind.h"
#include "devices/nonlinear_support.h"
#include "devices/param_fields.h"

using namespace devices;

namespace {

struct Probe {
    double Area, Temp, Out;
    int Region;
    bool TempGiven, RegionGiven, Mode, pnp;
};

constexpr int kSet = kParamSettable | kParamReadable;
ParamDef ProbeParams[] = {
    {1, "Area", 0, "Area", kSet, nullptr, kTypeReal},
    {2, "Temp", 0, "Temperature", kSet, nullptr, kTypeReal},
    {3, "Region", 0, "Region", kParamSettable, nullptr, kTypeInteger},
    {4, "Mode", 0, "Mode", kParamSettable, nullptr, kTypeBoolean},
    {5, "Out", 0, "A reported value", kParamReadable, nullptr, kTypeReal},
    {6, "PNP", 0, "Gender", kParamSettable, nullptr, kTypeBoolean},
};
const ParamField kProbeRows[] = {
    ZV_FIELD(Probe, 1, Real, Area, {}, .check = FieldCheck::NonNegative, .initial = 1),
    ZV_FIELD(Probe, 2, Real, Temp, ZV_GIVEN(Probe, TempGiven), .flags = kFieldCelsius, .initial = 300),
    ZV_FIELD(Probe, 3, Integer, Region, ZV_GIVEN(Probe, RegionGiven), .initial = 1),
    ZV_FIELD(Probe, 4, Boolean, Mode, {}, .initial = 1),
    ZV_FIELD(Probe, 5, Real, Out, {}),
};

// The gender word is the kind's own: a number, nonzero for PNP.
int create_probe(InstKnot *instance, int count, ip_param *params, char **error)
{
    auto own = [](Probe *d, const DeviceParamView &p) -> std::optional<CardTake> {
        if (p.id != 6)
            return std::nullopt;
        long rounded;
        if (!read_rounded(p.value, &rounded))
            return CardTake::NotANumber;
        d->pnp = rounded != 0;
        return CardTake::Taken;
    };
    take_row_card<Probe>(kProbeRows, ProbeParams, instance, count, params, error,
                         {.format = "Warning: parameter %s for Probe "}, own);
    return 0;
}

const char *ProbeTerminals[] = {"a", "b"};
DeviceDescriptor gProbeDescriptor = with_generic_entries({
    .name = "Probe",
    .description = "Instance card probe",
    .instanceParamCount = std::size(ProbeParams),
    .instanceParams = ProbeParams,
    .terminalCount = 2,
    .terminalNames = ProbeTerminals,
    .CreateInstance = create_probe,
});
const FieldMap kProbeMap = {.instance = kProbeRows};
const KindRegistration kProbeKind = {.name = "Probe", .descriptor = &gProbeDescriptor, .fields = &kProbeMap};

class RowCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (gDeviceCount == 0)
            initialize_device_descriptors();
        install_kind(kProbeKind);
    }
    void TearDown() override
    {
        if (gDeviceCount > 0 && gDeviceDescriptor[gDeviceCount - 1] == &gProbeDescriptor)
            --gDeviceCount;
    }
    static const Probe &record(InstKnot *instance) { return *record_of<Probe>(instance); }
};

TEST_F(RowCard, ValuesGoThroughTheirRowsAndTheKindsHook)
{
    DeviceCircuit c(2);
    // Defaults: the rows' initial values, nothing marked given.
    InstKnot *plain = c.add(&gProbeDescriptor, "p0", {1, 0}, {});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(record(plain).Area, 1.0);
    EXPECT_EQ(record(plain).Temp, 300.0);
    EXPECT_FALSE(record(plain).TempGiven);
    EXPECT_EQ(record(plain).Region, 1);
    EXPECT_TRUE(record(plain).Mode);

    // 50 Celsius is 323.15 K; 2.5 rounds half away from zero to 3, -0.6 to
    // -1 (nonzero: true); the hook takes the gender word.
    InstKnot *p = c.add(&gProbeDescriptor, "p1", {1, 0},
                        {real(1, "Area", 2.5), real(2, "Temp", 50), real(3, "Region", 2.5), real(4, "Mode", -0.6),
                         integer(6, "PNP", 1)});
    ASSERT_NE(p, nullptr) << c.error();
    EXPECT_EQ(record(p).Area, 2.5);
    EXPECT_DOUBLE_EQ(record(p).Temp, 323.15);
    EXPECT_TRUE(record(p).TempGiven);
    EXPECT_EQ(record(p).Region, 3);
    EXPECT_TRUE(record(p).RegionGiven);
    EXPECT_TRUE(record(p).Mode);
    EXPECT_TRUE(record(p).pnp);

    InstKnot *q = c.add(&gProbeDescriptor, "p2", {1, 0}, {real(3, "Region", -2.5), real(4, "Mode", 0.4)});
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(record(q).Region, -3);
    EXPECT_FALSE(record(q).Mode);
}

TEST_F(RowCard, RefusalsAndUnsupportedValues)
{
    DeviceCircuit c(2);
    // A value failing its row's check, one that is no number, and one too
    // large to round into an int are refused with the row's messages.
    EXPECT_EQ(c.refusal(&gProbeDescriptor, "p1", {1, 0}, {real(1, "Area", -1)}),
              "Value of `Area' should not be negative.\n");
    EXPECT_EQ(c.refusal(&gProbeDescriptor, "p2", {1, 0}, {text(3, "Region", "r")}),
              "Expected a real number for parameter `Region'.\n");
    EXPECT_EQ(c.refusal(&gProbeDescriptor, "p3", {1, 0}, {real(3, "Region", 3e9)}),
              "Expected a real number for parameter `Region'.\n");
    EXPECT_EQ(c.refusal(&gProbeDescriptor, "p4", {1, 0}, {text(6, "PNP", "p")}),
              "Expected a real number for parameter `PNP'.\n");
    // A value the parameter table only reports is warned of, in the order
    // given, and the card goes on.
    testing::internal::CaptureStdout();
    InstKnot *p = c.add(&gProbeDescriptor, "p5", {1, 0}, {real(5, "Out", 1), real(1, "Area", 3), real(5, "Out", 2)});
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(record(p).Area, 3.0);
    EXPECT_EQ(record(p).Out, 0.0);
    const std::string warning = "Warning: parameter Out for Probe p5 is not currently supported.";
    const size_t first = said.find(warning);
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_NE(said.find(warning, first + 1), std::string::npos) << said;
}

// The kit's entries fill every load, noise and table slot the kind leaves
// open; the kind's own slots stay, and the piecewise-linear pass is the one
// the kind names (or none).
TEST(AnalysisTable, KitFillsWhatTheKindLeavesOpen)
{
    using K = bjt::KindTraits;
    static TranDescriptor own_transient{};
    static RFS own_map{};
    auto limiting = [](ModelKnot *) { return 0; };
    const CktDevDescriptor quiet = nonlinear::analysis_table<K, nonlinear::PwlPass::Quiet>(
        {.DC_Limiting = limiting}, [](CktDevDescriptor &t) {
            t.TransientTable = &own_transient;
            t.FreqPlanTable = &own_map;
        });
    EXPECT_EQ(quiet.DC_Limiting, +limiting);
    EXPECT_EQ(quiet.TransientTable, &own_transient);
    EXPECT_EQ(quiet.FreqPlanTable, &own_map);
    EXPECT_EQ(quiet.DC_Load, &nonlinear::dc_load<K>);
    EXPECT_EQ(quiet.PWL_Load, &nonlinear::pwl_load_quiet<K>);
    EXPECT_EQ(quiet.AC_Load, &nonlinear::ac_load<K>);
    EXPECT_EQ(quiet.SpectralLoad, &nonlinear::spectral_load<K>);
    EXPECT_EQ(quiet.SSSpectralLoad, &nonlinear::sideband_load<K>);
    EXPECT_EQ(quiet.OpPoint, &nonlinear::op_point<K>);
    EXPECT_EQ(quiet.LinearNoise, &nonlinear::linear_noise<K>);
    EXPECT_EQ(quiet.SpectralNoise, &nonlinear::spectral_noise<K>);
    EXPECT_EQ(quiet.FM_Noise, &nonlinear::fm_noise<K>);
    EXPECT_EQ(quiet.OpPointTable, &nonlinear::report_descriptor<K>);
    EXPECT_EQ(quiet.dI_dParam, nullptr);
    EXPECT_EQ(quiet.SpectralSetUp, nullptr);

    const CktDevDescriptor entry = nonlinear::analysis_table<K>({});
    EXPECT_EQ(entry.PWL_Load, &nonlinear::pwl_load_entry<K>);
    EXPECT_EQ(entry.TransientTable, static_cast<void *>(&nonlinear::transient_table<K>));
    EXPECT_EQ(entry.FreqPlanTable, &nonlinear::frequency_map_table<K>);
    const CktDevDescriptor none = nonlinear::analysis_table<K, nonlinear::PwlPass::None>({});
    EXPECT_EQ(none.PWL_Load, nullptr);
}

} // namespace
