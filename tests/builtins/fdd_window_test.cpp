// The hidden functions of frequency-domain defined devices against a
// recording device, and the spectral window outside a large-signal analysis.
#include <cmath>
#include <complex>
#include <string>

#include "builtin_fixture.h"

namespace {

// What the last request asked of the device.
struct Request {
    std::string what;
    // What a to d hold depends on `what`: "values" puts the port in b, while "event" puts the
    // event number in b, the baseband flag in c and the port in d.
    int a = 0, b = 0, c = 0, d = 0, count = 0;
    double x = 0;
    // Filled by the "values" and "event" handlers; every other request leaves all 14 at zero.
    int indices[14] = {};
};
// Keeps its contents until the next request arrives, so a call that never reaches the device
// leaves the previous record standing.
Request last;

// The fixed 42 lets a test tell an answer from the device apart from a 0.0 produced without asking
// it.
int answer(ip_pvalue *result)
{
    result->type = SYM_REAL;
    result->ndims = 0;
    result->value.r = 42;
    return 1;
}

// The handlers are matched to the members by position. Several share a signature, such as "time",
// "count" and "happened", so swapping two of them would still compile and only the recorded tag
// would show it.
const FddServices recording = {
    [](ip_pvalue *r, int current, double delay, int port, int count, const int *indices) {
        last = {"values", current, port, 0, 0, count, delay};
        // Copies all 14 entries whatever count says, so the caller's array must be that long. It
        // has to follow the assignment to `last`, which zeroes the indices.
        std::copy(indices, indices + 14, last.indices);
        return answer(r);
    },
    [](ip_pvalue *r, int current, int event, int baseband, int port, int count, const int *indices) {
        last = {"event", current, event, baseband, port, count};
        std::copy(indices, indices + 14, last.indices);
        return answer(r);
    },
    [](ip_pvalue *r, int t) { return last = {"time", t}, answer(r); },
    [](ip_pvalue *r, int t) { return last = {"count", t}, answer(r); },
    [](ip_pvalue *r, int t) { return last = {"happened", t}, answer(r); },
    [](ip_pvalue *r, int port, double threshold, int direction) {
        // The zeros fill c, d and count so that the threshold lands in x; the comma operator
        // records first and then returns the answer.
        return last = {"xcross", port, direction, 0, 0, 0, threshold}, answer(r);
    },
    [](ip_pvalue *r, int t, int seed, int taps) { return last = {"lfsr", t, seed, taps}, answer(r); },
    [](ip_pvalue *r, int t, int mode, int length, int input) {
        return last = {"sreg", t, mode, length, input}, answer(r);
    },
    [](ip_pvalue *r, int t, int n, int initial) { return last = {"divn", t, n, initial}, answer(r); },
    [](ip_pvalue *r, int t1, int t2) { return last = {"phase", t1, t2}, answer(r); },
    [](ip_pvalue *r, int carrier, int harmonic) { return last = {"fnom", carrier, harmonic}, answer(r); },
};

class FddWindow : public BuiltinTest {
protected:
    void SetUp() override
    {
        BuiltinTest::SetUp();
        set_fdd_services(&recording);
    }
    // Leaves no device installed, the state in which `_tt` is refused at the end of Refusals.
    void TearDown() override { set_fdd_services(nullptr); }
};

TEST_F(FddWindow, SpectralRequestsReachTheDevice)
{
    EXPECT_EQ(real("_sv(0, 1, 1)"), 42);
    EXPECT_EQ(last.what, "values");
    EXPECT_EQ(last.a, 0);      // a voltage
    EXPECT_EQ(last.b, 1);      // port 1
    EXPECT_EQ(last.count, 1);
    EXPECT_EQ(last.indices[0], 1);
    real("_si_d(0, 2.7, 1e-9, 3, -1)");
    EXPECT_EQ(last.a, 1);
    EXPECT_EQ(last.b, 2);      // the port truncated
    EXPECT_EQ(last.x, 1e-9);
    EXPECT_EQ(last.count, 2);
    EXPECT_EQ(last.indices[1], -1);
    // A delay of zero is accepted; Refusals shows that a negative one is not.
    real("_sv_d(0, 1, 0, 1)");
    EXPECT_EQ(last.x, 0.0);
    // The event number is trunc(event + 0.1).
    real("_sv_e(0, 1, 2.95, 1)");
    EXPECT_EQ(last.what, "event");
    EXPECT_EQ(last.b, 3);
    EXPECT_EQ(last.c, 0);
    // 2.85 + 0.1 = 2.95 truncates to 2, whereas 2.95 above gives 3.05 and so 3.
    real("_sv_e(0, 1, 2.85, 1)");
    EXPECT_EQ(last.b, 2);
    real("_si_bb(0, 4, 1)");
    EXPECT_EQ(last.c, 1);      // baseband
    EXPECT_EQ(last.d, 4);
    EXPECT_EQ(last.count, 0);
}

TEST_F(FddWindow, LogicAndTriggerRequests)
{
    real("_tt(2.9, 0)");
    EXPECT_EQ(last.what, "time");
    EXPECT_EQ(last.a, 2);
    real("_lfsr(1, 5.9, 3)");
    EXPECT_EQ(last.b, 5);
    // The length 3.5 arrives as 4, so it is not truncated the way the seed 5.9 of `_lfsr` is.
    real("_shift_reg(1, 2, 3.5, 1)");
    EXPECT_EQ(last.c, 4);
    real("_xcross(1, 0.5, -1, 0)");
    EXPECT_EQ(last.x, 0.5);
    EXPECT_EQ(last.b, -1);
    // The pair (0, 2) reaches the device as carrier -2 with harmonic 1.
    real("_get_fnom_freq(0, 2)");
    EXPECT_EQ(last.a, -2);
    EXPECT_EQ(last.b, 1);
    // Cleared so that an empty `what` afterwards proves the all-zero call was answered with 0.0
    // without a request.
    last = {};
    EXPECT_EQ(real("_get_fnom_freq(0, 0)"), 0.0);
    EXPECT_EQ(last.what, "");
    EXPECT_EQ(real("_get_fund_freq_for_fdd(1, 0)"), 0.0);
}

TEST_F(FddWindow, Refusals)
{
    // Left without its closing bracket, which the table adds. After the arguments 0 and 1 come 14
    // harmonic indices, already too many.
    std::string fourteen = "_sv(0, 1";
    for (int k = 0; k < 14; ++k)
        fourteen += ", 1";
    const std::pair<std::string, std::string> cases[] = {
        {"_sv(0, 1)", "    function `_sv':  no arguments specified"},
        {fourteen + ")", "    function `_sv':  too many harmonic indices specified"},
        {"_sv(0, 1, 1.5)", "    function `_sv':  harmonic index number 1 is not an integer"},
        {"_sv_d(0, 1, -1e-9, 1)", "    function `_sv_d': delay must not be negative"},
        {"_lfsr(1, -1, 3)", "    function `_lfsr': parameter values must be between 0 and 0x7fffffff"},
        {"_get_fnom_freq(0)", "    Function `_get_fnom_freq': invalid number of parameters specified"},
        {"_get_fnom_freq(0, 'a')", "    Function `_get_fnom_freq': arguments must be integer"},
        {"window(list(1, 2), 'hann', 0.5, 1, 'src1')", "Bad parameter,\n    Component `src1': invalid window specified"},
        {"window(list(1, 2), 'ramp', 'x', 1, 'src1')",
         "Bad parameter,\n    Component `src1': invalid window constant specified"},
        {"window(3, 'ramp', 1, 1, 'src1')", "Bad parameter,\n    Component `src1': invalid harmonic array specified"},
        {"window(list(1), 'ramp', 1, 1, 5)", "    Function `window': invalid component name specified"},
        {"get_fund_freq(13)", "Function `get_fund_freq': the value of `fundamental' must be 1 <= fundamental <= 12"},
        {"get_fund_freq(1)", "Function `get_fund_freq' has been used to set a device parameter,\n"
                             "        model parameter, or analysis parameter.  It should be used only in\n"
                             "        optimization goals, yield specs, and output_vars"},
    };
    for (const auto &[text, message] : cases)
        EXPECT_EQ(failure(text), message) << text;
    // Removed only after the loop, so the cases above are refused while a device is installed.
    set_fdd_services(nullptr);
    EXPECT_EQ(failure("_tt(1, 0)"), "    function `_tt':  no frequency-domain defined device is being evaluated");
}

TEST_F(FddWindow, WindowOutsideALargeSignalAnalysisKeepsTheDcElement)
{
    // Without a large-signal analysis the order is 0: one element, unweighted.
    ip_pvalue value = evaluate("window(list(3, 5, 7), '  Hamming ', 0.54, 1, 'src1')");
    // These checks stop the test before the array is read through a result that may not hold one.
    ASSERT_EQ(gsym_status, 0) << sym_message();
    ASSERT_EQ(value.ndims, 1);
    ASSERT_EQ(value.dims[0], 1);
    EXPECT_EQ(value.type, SYM_COMPLEX);
    EXPECT_EQ(static_cast<double *>(value.value.array)[0], 3.0);
    sym_clear_result(&value);
}

} // namespace

// Declared outside the unnamed namespace, since inside it the name would refer to a different
// function with internal linkage.
double i0(double x);

TEST(BesselI0, PolynomialApproximations)
{
    // I0(0) = 1, I0(1) = 1.2660658777520082, I0(5) = 27.239871823604442.
    EXPECT_NEAR(i0(0), 1.0, 1e-7);
    EXPECT_NEAR(i0(1), 1.2660658777520082, 2e-7);
    // The tolerance is relative here, 2e-7 of the value or about 5.4e-6.
    EXPECT_NEAR(i0(5), 27.239871823604442, 27.24 * 2e-7);
    EXPECT_EQ(i0(-4), 0.0);
}
