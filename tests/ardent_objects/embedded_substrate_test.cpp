// An embedded linear device whose kind names a substrate: the compiled
// element hands the substrate's name (an MTRL value) to kv_pre_analysis,
// which resolves it from the element's place in the circuit; the embedded
// model then reads the substrate's values at every kv_compute_y, and its
// substrate slot holds the reference, never the text. A name that is no
// substrate model leaves the device without one, with the warning.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../parser/fresh_parse.h"
#include "../usermod/compiled_elements.h"
#include "ardent_objects/model_services.h"
#include "ardent_objects/userdefs.h"
#include "devices/distributed/distributed.h"

namespace {

using Cx = std::complex<double>;
constexpr int kAll = USER_SETTABLE | USER_MODIFIABLE | USER_READABLE;

// What the embedded model saw at its last evaluation.
struct Seen {
    bool data = false;      // a substrate's data was handed
    double er = 0, h = 0;   // its Er and H
    bool slot_is_reference = false;
    int evaluations = 0;
} seen;

// UMT_KVSUB: a one-port of Y = Er / (1000 H) S from the substrate it names
// (0 without one).
int kvsub_eval(const char *, int, double, double *out, int, UserParamValue *values, void *data, void **)
{
    ++seen.evaluations;
    const auto *s = static_cast<const distributed::SubstrateData *>(data);
    seen.data = s != nullptr;
    seen.er = s ? s->values[distributed::kEr] : 0;
    seen.h = s ? s->values[distributed::kH] : 0;
    seen.slot_is_reference = values[0].type == USER_SUBSTRATE && values[0].value.substrate && s &&
                             distributed::substrate_of(static_cast<ModelKnot *>(values[0].value.substrate)) == s;
    const double y = s ? seen.er / (1000 * seen.h) : 0;
    out[0] = y;
    out[1] = 0;
    return 0;
}
ModelParamDef KvSubParams[] = {{"Subst", nullptr, nullptr, kAll, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr}};
USER_MODEL KvSubModel = {1, "UMT_KVSUB", nullptr, 1, KvSubParams, 1, USER_Y_PARAMETERS, kvsub_eval, nullptr,
                         nullptr, nullptr};

// UMT_SUBEMBED: a compiled element embedding UMT_KVSUB on the substrate its
// SUB names; its pre_analysis evaluates the device once at 1 GHz.
ARDENT_PARAM SubEmbedParams[] = {{"SUB", ARDENT_MTRL}};
Cx evaluated;
int subembed_pre(ArdentInfo *info)
{
    ArdentParamValue v = info->params[0];
    v.type = ARDENT_MTRL;
    info->model_data = kv_pre_analysis("UMT_KVSUB", &v);
    double y[4] = {0, 0, 0, 0};
    if (!info->model_data || !kv_compute_y(static_cast<kvElemInst *>(info->model_data), &v, 6.283e9, y))
        return 0;
    evaluated = Cx(y[0], y[1]);
    return 1;
}
int subembed_y(ArdentInfo *, double, double *Y)
{
    Y[0] = evaluated.real();
    Y[1] = evaluated.imag();
    return 1;
}
int subembed_post(ArdentInfo *info)
{
    kv_post_analysis(static_cast<kvElemInst *>(info->model_data));
    info->model_data = nullptr;
    return 1;
}
ARDENT_ELEMENT SubEmbedElements[] = {
    {"UMT_SUBEMBED", 1, 1, SubEmbedParams, subembed_pre, subembed_y, nullptr, subembed_post, nullptr, nullptr,
     nullptr},
};

void register_substrate_kinds()
{
    if (gDeviceCount == 0)
        initialize_device_descriptors();
    if (!registered_kind("UMT_KVSUB")) {
        ASSERT_EQ(define_linear_model(&KvSubModel), 0);
    }
    ASSERT_EQ(register_elements(SubEmbedElements), 1);
}

std::string set_up_netlist(const char *text, int *status)
{
    seen = Seen{};
    evaluated = 0;
    start_fresh_parse(register_substrate_kinds);
    testing::internal::CaptureStderr();
    std::string out;
    *status = parse_and_flatten(text, &out, 1, true);
    out += testing::internal::GetCapturedStderr();
    release_parsed_circuit();
    end_fresh_parse();
    return out;
}

TEST(EmbeddedSubstrate, TheEmbeddedDeviceReadsTheSubstrateItsElementNames)
{
    int status = 0;
    const std::string out = set_up_netlist("model alu MSUB Er=9.8 Mur=1 H=0.635e-3 T=0 Cond=1e12 TanD=0\n"
                                           "R:r1 a 0 R=50\n"
                                           "UMT_SUBEMBED:x1 a SUB=\"alu\"\n",
                                           &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_GE(seen.evaluations, 1) << out;
    EXPECT_TRUE(seen.data) << out;
    EXPECT_DOUBLE_EQ(seen.er, 9.8);
    EXPECT_DOUBLE_EQ(seen.h, 0.635e-3);
    EXPECT_TRUE(seen.slot_is_reference);
    EXPECT_NEAR(std::abs(evaluated - Cx(9.8 / 0.635, 0)), 0, 1e-12);
}

TEST(EmbeddedSubstrate, ANameThatIsNoSubstrateLeavesTheDeviceWithoutOne)
{
    int status = 0;
    const std::string out = set_up_netlist("R:r1 a 0 R=50\n"
                                           "UMT_SUBEMBED:x1 a SUB=\"nowhere\"\n",
                                           &status);
    EXPECT_NE(out.find("    Cannot find reference `nowhere'"), std::string::npos) << out;
    ASSERT_GE(seen.evaluations, 1) << out;
    EXPECT_FALSE(seen.data);
    EXPECT_FALSE(seen.slot_is_reference);
    EXPECT_EQ(evaluated, Cx(0, 0));
}

} // namespace
