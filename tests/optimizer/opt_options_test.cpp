// The older optimiser's option parser: every option id, the value each
// stores and the message of each check.
#include <gtest/gtest.h>

#include <string>

#include "optimizer/opt_options.h"

namespace {

OptOptionValue integer(long long v)
{
    OptOptionValue value;
    value.kind = OptOptionValue::kInteger;
    value.integer = v;
    return value;
}

OptOptionValue real(double v)
{
    OptOptionValue value;
    value.kind = OptOptionValue::kReal;
    value.real = v;
    return value;
}

// The return value tells whether the id belongs to the parser, and the message whether the value
// passed its check, so a rejected value still returns 1. Starting from "unset" proves that the
// parser itself writes the null on success.
const char *parse(OptOptions &o, int id, const OptOptionValue &value, int expected_return = 1)
{
    const char *message = "unset";
    EXPECT_EQ(opt_parse_optimization_options(&o, id, value, &message), expected_return) << id;
    return message;
}

TEST(OptOptions, Defaults)
{
    OptOptions o;
    // A value other than the default shows that the call really resets the field.
    o.p = 9;
    opt_set_optimization_default_options(&o);
    EXPECT_EQ(o.p, 2);
    EXPECT_EQ(o.status_level, 1);
    EXPECT_EQ(o.min_cost, 1e-6);
    EXPECT_EQ(o.gradient_num_iters, 100);
    EXPECT_EQ(o.random_num_iters, 25);
    EXPECT_EQ(o.stopping_tol, 1e-4);
    EXPECT_EQ(o.reward, 1.0);
    EXPECT_EQ(o.penalty, 1.0);
    EXPECT_EQ(o.seed_given, 0);
    // The phases are derived from the mode flags in this separate step, so it has to run after the
    // options are set.
    opt_process_optimization_options(&o);
    EXPECT_EQ(o.gradient_phase, 1); // no mode: quasi-Newton only
    EXPECT_EQ(o.random_phase, 0);
}

TEST(OptOptions, EveryIdStoresItsValue)
{
    OptOptions o;
    EXPECT_EQ(parse(o, kOptP, integer(4)), nullptr);
    EXPECT_EQ(o.p, 4);
    EXPECT_EQ(parse(o, kOptGradientNumIters, integer(7)), nullptr);
    EXPECT_EQ(o.gradient_num_iters, 7);
    EXPECT_EQ(parse(o, kOptRandomNumIters, integer(9)), nullptr);
    EXPECT_EQ(o.random_num_iters, 9);
    // Flags are normalised: 3 is stored as 1, and so is the 2 given to kOptRandom below.
    EXPECT_EQ(parse(o, kOptUseFiniteDiff, integer(3)), nullptr);
    EXPECT_EQ(o.use_finite_diff, 1);
    EXPECT_EQ(parse(o, kOptStatusLevel, integer(0)), nullptr);
    EXPECT_EQ(o.status_level, 0);
    EXPECT_EQ(parse(o, kOptRandom, integer(2)), nullptr);
    EXPECT_EQ(o.random, 1);
    EXPECT_EQ(parse(o, kOptGradient, integer(0)), nullptr);
    EXPECT_EQ(o.gradient, 0);
    EXPECT_EQ(parse(o, kOptHybrid, integer(0)), nullptr);
    EXPECT_EQ(o.hybrid, 0);
    // The sign is dropped and the magnitude kept, so -7 seeds as 7. Reward, penalty and minimum
    // cost treat negative input the same way.
    EXPECT_EQ(parse(o, kOptSeed, integer(-7)), nullptr);
    EXPECT_EQ(o.seed, 7u);
    EXPECT_EQ(o.seed_given, 1);
    // A seed wider than 16 bits keeps every bit.
    EXPECT_EQ(parse(o, kOptSeed, integer(123456789012LL)), nullptr);
    EXPECT_EQ(o.seed, 123456789012ull);
    EXPECT_EQ(parse(o, kOptReward, real(-2)), nullptr);
    EXPECT_EQ(o.reward, 2);
    // An integer is accepted where a real number is expected, whereas a real given for an integer
    // option is refused.
    EXPECT_EQ(parse(o, kOptPenalty, integer(-3)), nullptr);
    EXPECT_EQ(o.penalty, 3);
    EXPECT_EQ(parse(o, kOptMinCost, real(-0.5)), nullptr);
    EXPECT_EQ(o.min_cost, 0.5);
    EXPECT_EQ(parse(o, kOptStoppingTol, real(1e-3)), nullptr);
    EXPECT_EQ(o.stopping_tol, 1e-3);
    EXPECT_EQ(parse(o, kOptStepsPerUpdate, integer(5)), nullptr);
    EXPECT_EQ(o.steps_per_update, 5);
    // Ids outside the block are left to the component.
    for (int id : {0, 3, 16, 17, 40})
        EXPECT_EQ(parse(o, id, integer(1), 0), nullptr) << id;
}

TEST(OptOptions, ChecksAndTheirMessages)
{
    // The parser hands back the format with its %s unfilled, so the texts are compared before any
    // option name is inserted.
    const std::string positive = "Value of `%s' should be positive.\n";
    const std::string nonnegative = "Value of `%s' should not be negative.\n";
    const std::string nonzero = "Value of `%s' should be nonzero.\n";
    const std::string need_integer = "Expected an integer for parameter `%s'.\n";
    const std::string need_real = "Expected a real number for parameter `%s'.\n";
    struct Case {
        int id;
        OptOptionValue value;
        const std::string &message;
    };
    // Reward and penalty refuse only zero, since a negative value loses its sign. A
    // default-constructed value counts as neither integer nor real: it fails the integer check for
    // the seed and the real check for the minimum cost.
    const Case cases[] = {
        {kOptP, integer(0), positive},
        {kOptGradientNumIters, integer(-1), positive},
        {kOptRandomNumIters, integer(0), positive},
        {kOptStatusLevel, integer(-1), nonnegative},
        {kOptStepsPerUpdate, integer(-2), nonnegative},
        {kOptReward, real(0), nonzero},
        {kOptPenalty, integer(0), nonzero},
        {kOptStoppingTol, real(0), positive},
        {kOptP, real(2.5), need_integer},
        {kOptSeed, OptOptionValue{}, need_integer},
        {kOptMinCost, OptOptionValue{}, need_real},
    };
    for (const Case &c : cases) {
        // Fresh options for each case keep a rejected but stored value from reaching the next one.
        OptOptions o;
        const char *message = parse(o, c.id, c.value);
        // This must stop the test on null, because the comparison below reads the message as a C
        // string.
        ASSERT_NE(message, nullptr) << c.id;
        EXPECT_EQ(message, c.message) << c.id;
    }
    // The value is kept all the same, except a stopping tolerance.
    OptOptions o;
    // A message therefore does not mean the options are unchanged: P is now -4. The rejected
    // tolerance leaves the initial 1e-4 in place.
    parse(o, kOptP, integer(-4));
    EXPECT_EQ(o.p, -4);
    parse(o, kOptStoppingTol, real(0));
    EXPECT_EQ(o.stopping_tol, 1e-4);
}

TEST(OptOptions, ModesChooseThePhases)
{
    struct Case {
        int gradient, random, hybrid, gradient_phase, random_phase;
    };
    // Columns follow the struct: three modes, then the two expected phases. The random phase runs
    // if random or hybrid is set. The gradient phase is skipped only when random is set alone, so
    // {0, 1, 0} gives {0, 1} while {0, 0, 0} falls back to {1, 0}.
    const Case cases[] = {
        {0, 0, 0, 1, 0}, {1, 0, 0, 1, 0}, {0, 1, 0, 0, 1}, {1, 1, 0, 1, 1}, {0, 0, 1, 1, 1}, {0, 1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        OptOptions o;
        o.gradient = c.gradient;
        o.random = c.random;
        o.hybrid = c.hybrid;
        opt_process_optimization_options(&o);
        EXPECT_EQ(o.gradient_phase, c.gradient_phase);
        EXPECT_EQ(o.random_phase, c.random_phase);
    }
}

} // namespace
