// Rational collection: rational functions of s handed over by a device
// update become canonic-controller kernels laid out as the convolution reads
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_circuit.h"
#include "sym/sym.h"
#include "tran/rational_collection.h"
#include "tran/tran.h"

namespace {

// c0 + c1 s (+ c2 s^2) as a rational function with denominator 1.
Rat *polynomial(std::vector<double> ascending)
{
    // `power` holds the current power of s and `result` the sum so far. For {2, 1} the first pass
    // adds 2 * 1 and moves `power` to s, the second adds 1 * s, giving 2 + s. An empty list yields
    // the constant zero.
    Rat *s = nullptr, *result = nullptr, *power = nullptr;
    const double zero[2] = {0.0, 0.0}, one[2] = {1.0, 0.0};
    CpxToRat(&result, zero);
    CpxToRat(&power, one);
    VarToRat(&s);
    for (double c : ascending) {
        Rat *term = nullptr;
        // Scaling works in place, so it is done on a copy; scaling `power` itself would carry c
        // into every later term.
        CopyRat(&term, power);
        const double scale[2] = {c, 0.0};
        ScaleRat(term, scale);
        AddRat(result, term);
        FreeRat(term);
        MpyRat(power, s);
    }
    FreeRat(s);
    FreeRat(power);
    return result;
}

// Both lists are in ascending powers of s. The quotient is formed as n times the inverse of d, in
// n's own storage, so the caller frees only the returned rational.
Rat *ratio(std::vector<double> numerator, std::vector<double> denominator)
{
    Rat *n = polynomial(std::move(numerator)), *d = polynomial(std::move(denominator));
    InvertRat(d);
    MpyRat(n, d);
    FreeRat(d);
    return n;
}

TEST(RationalCollection, KernelsOfCollectedRationals)
{
    // values: denominator, q0, remainder aligned at the constant term, w0.
    struct Case {
        const char *what;
        std::vector<double> numerator, denominator;
        std::vector<double> values;
        // The coefficient of s left by the division: s^2/(s + 1) = s - 1 + 1/(s + 1) gives 1 here,
        // with q0 = -1 and remainder 1 in `values`. A denominator is scaled to a leading 1 first,
        // so 1/(2 s + 2) is held as 0.5/(s + 1).
        double derivative;
    } cases[] = {
        {"1/(s + 1)", {1}, {1, 1}, {1, 1, 0, 1, 1}, 0},
        {"(s + 2)/(s + 1)", {2, 1}, {1, 1}, {1, 1, 1, 1, 1}, 0},
        {"s^2/(s + 1)", {0, 0, 1}, {1, 1}, {1, 1, -1, 1, 1}, 1},
        {"1/(2 s + 2)", {1}, {2, 2}, {1, 1, 0, 0.5, 1}, 0},
    };
    for (const Case &c : cases) {
        Rat *rat = ratio(c.numerator, c.denominator);
        Waveform *kernel = rational_kernel_from_rat(rat);
        ASSERT_NE(kernel, nullptr) << c.what;
        EXPECT_EQ(kernel->kind, 3) << c.what;
        ASSERT_EQ(kernel->count, 2) << c.what;
        for (size_t k = 0; k < c.values.size(); ++k)
            EXPECT_DOUBLE_EQ(kernel->values[k], c.values[k]) << c.what << " value " << k;
        EXPECT_DOUBLE_EQ(kernel->derivative_term, c.derivative) << c.what;
        waveform_close(kernel);
        FreeRat(rat);
    }
}

// Filled before the collection starts, because the update callback ignores its argument and reads
// the rationals from here.
std::vector<Rat *> gEntries;
int update_two_port(void *)
{
    // A reciprocal two-port: (1, 1) and (1, 2) given, (2, 2) refused.
    int status = StoreRat(gEntries[0], 2, 0, 0, true, "x1.y1");
    // Indices count from zero, so (0, 1) is the response the warning calls (1,2). Or-ing the
    // statuses keeps a failure of either call.
    status |= StoreRat(gEntries[1], 2, 0, 1, true, "x1.y1");
    return status;
}

TEST(RationalCollection, StoreRatDuringACollection)
{
    MessageCircuit messages;
    messages.open();
    gEntries = {ratio({1}, {1, 1}), ratio({2, 1}, {1, 1})};
    // The negative delay provokes the warning checked below, and the kernel's `tbound` comes out
    // as 0.
    gEntries[1]->delay = -1e-12;
    // Outside a collection nothing is stored.
    EXPECT_EQ(StoreRat(gEntries[0], 2, 0, 0, true, "x1.y1"), 5);
    // One slot for each of (1,1), (1,2) and (2,2); the last is never stored and must stay null.
    std::vector<Waveform *> kernels(3, nullptr);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ImpRats(&kernels, update_two_port, nullptr), 0);
    // Stored messages and then the stdio buffer are emptied before the capture ends, or the text
    // could miss `shown`.
    FlushWarningMessages();
    std::fflush(stdout);
    const std::string shown = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(shown.find("Element x1.y1 wants to model the (1,2) response with"), std::string::npos) << shown;
    ASSERT_NE(kernels[0], nullptr);
    ASSERT_NE(kernels[1], nullptr);
    EXPECT_EQ(kernels[2], nullptr);
    EXPECT_EQ(kernels[1]->tbound, 0.0);
    // q0 of (s + 2)/(s + 1) = 1 + 1/(s + 1).
    EXPECT_DOUBLE_EQ(kernels[1]->values[2], 1.0);
    // A value that is not a rational function is refused.
    int not_rational = 7;
    EXPECT_EQ(StoreIndexRat(reinterpret_cast<Rat *>(&not_rational), 0), 5);
    for (Waveform *w : kernels)
        waveform_close(w);
    for (Rat *r : gEntries)
        FreeRat(r);
    messages.close();
}

} // namespace
