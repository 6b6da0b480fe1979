// The planar solver layer and its device: the option-line file form
// (points, linear interpolation, the warnings of its range check, the
// port-count error), the fixed-matrix form, and the device over a
// scripted library: one load per file shared by its instances and
// released with the last, warnings reported and evaluated past, errors
// failing the evaluation, messages of a successful evaluation ignored.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../scratch_dir.h"
#include "devices/devices.h"
#include "utils/utils.h"
#include "vsgf/vsgf.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;

std::string write_file(const char *name, const std::string &text)
{
    static const std::string directory = make_scratch_dir("vsgf_");
    const std::string path = directory + "/" + name;
    std::ofstream(path) << text;
    return path;
}

const double kNone[vsgf::kParameterCount] = {};

// The device reports through the model reporter of the device library,
// which this suite links ahead of the layer: a reference from the suite
// itself brings it in.
void (*volatile reporter)(int, const char *, ...) = PrintError;

TEST(VsgfLibrary, FileFormInterpolatesAndChecksItsRange)
{
    const std::string path = write_file("one.s1p", "# MHz S MA R 75\n100 0.5 0\n300 0.5 90\n");
    void *handle = nullptr;
    vsgf::vsgf_initialize_saved_data(path.c_str(), &handle);
    ASSERT_NE(handle, nullptr);
    double values[4];
    vsgf::Messages messages;
    // 0.2 GHz is halfway: (0.5 + 0.5j) / 2 in real and imaginary parts.
    EXPECT_EQ(vsgf::vsgf_evaluate_model(1, handle, kNone, kNone, 0.2, values, &messages), 0);
    EXPECT_NEAR(values[0], 0.25, 1e-12);
    EXPECT_NEAR(values[1], 0.25, 1e-12);
    EXPECT_EQ(values[2], 75.0);
    EXPECT_EQ(values[3], 0.0);
    // Outside the range the nearest end, with a warning of the check.
    EXPECT_EQ(vsgf::vsgf_evaluate_model(1, handle, kNone, kNone, 1.0, values, &messages), 0);
    EXPECT_NEAR(values[1], 0.5, 1e-12);
    vsgf::vsgf_check_parameter_ranges(handle, kNone, kNone, 0.2, &messages);
    EXPECT_TRUE(messages.empty());
    double c[vsgf::kParameterCount] = {}, d[vsgf::kParameterCount] = {};
    c[3] = 2.5;
    d[9] = 1;
    vsgf::vsgf_check_parameter_ranges(handle, c, d, 0.05, &messages);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[0].text.find("outside the model file's range 0.1 to 0.3 GHz"), std::string::npos)
        << messages[0].text;
    EXPECT_NE(messages[1].text.find("continuous parameter c3"), std::string::npos) << messages[1].text;
    EXPECT_NE(messages[2].text.find("discrete parameter d9"), std::string::npos) << messages[2].text;
    for (const auto &m : messages)
        EXPECT_FALSE(m.error);
    messages.clear();
    // A two-port instance of a one-port file is an error.
    double two[12];
    EXPECT_NE(vsgf::vsgf_evaluate_model(2, handle, kNone, kNone, 0.2, two, &messages), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].error);
    vsgf::vsgf_deinitialize_saved_data(path.c_str(), handle);
    // Files that cannot be used give no handle.
    for (const std::string &bad : {write_file("empty.s2p", "! nothing\n"), std::string("/no/such/file.s2p"),
                                   write_file("backwards.s1p", "# GHz S RI R 50\n2 0.1 0\n1 0.2 0\n")}) {
        void *none = &handle;
        vsgf::vsgf_initialize_saved_data(bad.c_str(), &none);
        EXPECT_EQ(none, nullptr) << bad;
    }
}

TEST(VsgfLibrary, FixedMatrixForm)
{
    const vsgf::Library &fixed = vsgf::fixed_matrix_library();
    void *handle = nullptr;
    fixed.initialize("anything", &handle);
    ASSERT_NE(handle, nullptr);
    double values[12];
    vsgf::Messages messages;
    EXPECT_EQ(fixed.evaluate(2, handle, kNone, kNone, 1.0, values, &messages), 0);
    const double want[12] = {1, 1, 0, 0, 0, 0, 2, 1, 50, 0, 50, 0};
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(values[k], want[k]) << k;
    EXPECT_TRUE(messages.empty());
    fixed.deinitialize("anything", handle);
}

// A library that counts its loads and says what the test scripts.
struct Script {
    int loads = 0, releases = 0;
    bool load_fails = false;
    vsgf::Messages check, evaluation;
    int evaluate_result = 0;
    double asked_ghz = -1;
} script;

int token;
void fake_initialize(const char *, void **handle)
{
    ++script.loads;
    *handle = script.load_fails ? nullptr : &token;
}
void fake_check(void *, const double *, const double *, double f, vsgf::Messages *out)
{
    script.asked_ghz = f;
    *out = script.check;
}
int fake_evaluate(int n, void *handle, const double *c, const double *d, double f, double *values,
                  vsgf::Messages *out)
{
    vsgf::fixed_matrix_library().evaluate(n, handle, c, d, f, values, out);
    *out = script.evaluation;
    return script.evaluate_result;
}
void fake_deinitialize(const char *, void *) { ++script.releases; }
const vsgf::Library kFake = {fake_initialize, fake_check, fake_evaluate, fake_deinitialize};

struct Instance {
    std::vector<UserParamValue> values = std::vector<UserParamValue>(21);
    std::string file;
    void *saved = nullptr;
    explicit Instance(const char *name) : file(name)
    {
        values[0].type = USER_STRING;
        values[0].value.text = file.data();
        for (int k = 1; k < 21; ++k) {
            values[k].type = USER_REAL;
            values[k].value.real = 0;
        }
    }
    int eval(const char *name, double w, double *out) { return u_vsgf_device.eval(name, 0, w, out, 2, values.data(), nullptr, &saved); }
    void dispose() { u_vsgf_device.dispose(&saved); }
};

class VsgfDevice : public testing::Test {
protected:
    void SetUp() override
    {
        script = Script{};
        vsgf::install_library(&kFake);
        gError = 0;
    }
    void TearDown() override
    {
        vsgf::install_library(nullptr);
        gError = 0;
    }
};

TEST_F(VsgfDevice, InstancesShareOneLoadReleasedWithTheLast)
{
    Instance a("model.vsgf"), b("model.vsgf"), other("other.vsgf");
    double out[12];
    EXPECT_EQ(a.eval("A", 2 * kPi * 1e9, out), 1);
    EXPECT_EQ(b.eval("B", 2 * kPi * 1e9, out), 1);
    EXPECT_EQ(a.eval("A", 2 * kPi * 2e9, out), 1);
    EXPECT_EQ(script.loads, 1);
    EXPECT_EQ(vsgf::instances_of("model.vsgf"), 2);
    EXPECT_DOUBLE_EQ(script.asked_ghz, 2.0);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[6], 2.0);
    EXPECT_EQ(other.eval("C", 0.0, out), 1);
    EXPECT_EQ(script.asked_ghz, 0.0); // no frequency floor of its own
    EXPECT_EQ(script.loads, 2);
    // The first instance goes: the file stays loaded for the second.
    a.dispose();
    EXPECT_EQ(script.releases, 0);
    EXPECT_EQ(b.eval("B", 2 * kPi * 1e9, out), 1);
    b.dispose();
    other.dispose();
    EXPECT_EQ(script.releases, 2);
    EXPECT_EQ(vsgf::loaded_file_count(), 0);
}

TEST_F(VsgfDevice, WarningsEvaluateErrorsFail)
{
    double out[12];
    {
        Instance warned("w.vsgf");
        script.check = {{"a range warning", false}};
        EXPECT_EQ(warned.eval("W", 1e9, out), 1);
        EXPECT_LT(gError, 4);
        script.check = {{"a range error", true}, {"a warning", false}};
        EXPECT_EQ(warned.eval("W", 1e9, out), 5);
        EXPECT_GE(gError, 4);
        gError = 0;
        script.check.clear();
        // Messages of an evaluation that returns 0 are not reported.
        script.evaluation = {{"ignored", true}};
        EXPECT_EQ(warned.eval("W", 1e9, out), 1);
        EXPECT_LT(gError, 4);
        script.evaluate_result = 1;
        EXPECT_EQ(warned.eval("W", 1e9, out), 5);
        EXPECT_GE(gError, 4);
        warned.dispose();
    }
    gError = 0;
    script = Script{};
    script.load_fails = true;
    Instance failed("bad.vsgf");
    EXPECT_EQ(failed.eval("F", 1e9, out), 5);
    EXPECT_EQ(failed.eval("F", 1e9, out), 5);
    EXPECT_EQ(script.loads, 1); // the failure is kept, not retried
    failed.dispose();
    EXPECT_EQ(script.releases, 0); // nothing was loaded to release
    EXPECT_EQ(vsgf::loaded_file_count(), 0);
}

} // namespace
